#pragma once
// The framework's date and time edits: "dd/MM/yyyy", or with the time
// "dd/MM/yyyy HH:mm"; the calendar shows ISO week numbers and its years
// from 2000. A NULL date shows blank (the edit's minimum stands for it).
#include <QDateEdit>
#include <QKeyEvent>
#include <QDateTimeEdit>
#include <QTimeEdit>

#include "framework/ui/controls/controle_dados.h"

namespace vyn::ui {

template <class Base>
class DataDados : public ControleDados<Base> {
 public:
  explicit DataDados(QWidget* pai = nullptr);
  // The first year of the calendar's pop-up.
  static constexpr int kPrimeiroAno = 2000;

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { Base::setReadOnly(valor); }
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  // The value to store for what the edit shows; the time edit keeps the
  // field's date.
  virtual Value ValorEditado(const QDateTime& valor) const;
  // Text that is no date (or time) of the format is kept as typed, to be
  // told and mended; an emptied edit is NULL.
  QValidator::State validate(QString& texto, int& pos) const override;
  void fixup(QString& texto) const override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  // Typing over the whole text (or into a blank edit) writes the date as
  // typed, separators and all, not section by section.
  void keyPressEvent(QKeyEvent* e) override;
  QString TextoInvalido() const override;
  std::string TipoInvalido() const override;
  bool aceitaNulo_ = true;  // the edit's minimum stands for NULL
  // The time edit: midnight is a time, so NULL is told by a flag of its own.
  bool nuloProprio_ = false;

 private:
  bool livre_ = false;  // the text is typed freely, read on leaving (mutable for validate)
  bool Vazio() const { return this->lineEdit()->text().trimmed().isEmpty(); }
};

class TTBData : public DataDados<QDateTimeEdit> {
 public:
  explicit TTBData(QWidget* pai = nullptr);
  bool _DataEHora() const { return dataEHora_; }
  void Set_DataEHora(bool valor);

 private:
  bool dataEHora_ = false;
};

// Loaded asks, through the event queue, for the skin of the edit's style.
// A date, or with Set_DataEHora a date and time.
class TJUVcxDBDateEdit : public DataDados<QDateTimeEdit>, public ComLookAndFeel {
 public:
  explicit TJUVcxDBDateEdit(QWidget* pai = nullptr);
  void Loaded();
  bool _DataEHora() const { return dataEHora_; }
  void Set_DataEHora(bool valor);

 private:
  bool dataEHora_ = false;
};

// The time of day; the field's date stays.
class TJUVcxDBTimeEdit : public DataDados<QTimeEdit>, public ComLookAndFeel {
 public:
  explicit TJUVcxDBTimeEdit(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }

 protected:
  Value ValorEditado(const QDateTime& valor) const override;
};

}  // namespace vyn::ui
