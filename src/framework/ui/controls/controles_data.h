#pragma once
// The framework's date and time edits: "dd/MM/yyyy", or with the time
// "dd/MM/yyyy HH:mm"; the calendar shows ISO week numbers and its years
// from 2000. A NULL date shows blank (the edit's minimum stands for it).
#include <QDateEdit>
#include <QKeyEvent>
#include <QDateTimeEdit>
#include <QTimeEdit>

#include <optional>

#include "framework/ui/controls/controle_dados.h"

namespace vyn::ui {

// A date typed by the user, in the Brazilian order, read for an edit of
// `formato` ("dd/MM/yyyy", with " HH:mm" or ":ss", or a time alone): with
// separators ("25/12/2023", "1/2/24") or digits only ("25122023",
// "251223"), a time with or without its colon ("14:30", "1430"). Two-digit
// years fall within the 50 years before this one and the 49 after. A time
// alone takes `dia`'s date. Nothing for a text that is no such date (a day
// the month lacks, a part missing or left over).
std::optional<QDateTime> LeDataDigitada(const QString& texto, const QString& formato, QDate dia = {});

// The typing of a date or time edit: the first character typed replaces
// the whole date shown, whatever the cursor's place, and the text is then
// typed freely (a Backspace or Delete first edits the date shown), read
// as a whole by LeDataDigitada when the edit is left or Enter pressed.
// Never a mix of the old date and the keys typed.
template <class Base>
class DataDigitada : public Base {
 public:
  explicit DataDigitada(QWidget* pai = nullptr) : Base(pai) {}
  // Text typed freely, not taken yet.
  bool Livre() const { return livre_; }
  // That text read as a date (nothing: none or no date).
  std::optional<QDateTime> Lido() const;

 protected:
  // A valid free text becomes the edit's value; false for an invalid one
  // (kept as typed). True without free text.
  bool AssumeLivre();
  void SaiDoLivre() { MudaLivre(false); }
  // Enter over free text that is no date: what the edit does about it.
  virtual void TextoRecusado() {}
  QValidator::State validate(QString& texto, int& pos) const override;
  void fixup(QString& texto) const override;
  // The wheel and the arrow buttons would step the old value over the text.
  void stepBy(int passos) override {
    if (!livre_) Base::stepBy(passos);
  }
  void keyPressEvent(QKeyEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  // The edit's own leave step puts its last valid value back over free
  // text: only the line's and the widget's steps run then.
  void SaiSemReverter(QFocusEvent* e);
  bool Vazio() const { return this->lineEdit()->text().trimmed().isEmpty(); }

 private:
  void MudaLivre(bool livre);
  bool livre_ = false;
};

template <class Base>
class DataDados : public ControleDados<DataDigitada<Base>> {
  using Digitada = DataDigitada<Base>;

 public:
  explicit DataDados(QWidget* pai = nullptr);
  // The first year of the calendar's pop-up.
  static constexpr int kPrimeiroAno = 2000;
  // A date being typed becomes the record's, as on leaving; one that is no
  // date puts the record in edit, for the post to tell it.
  void TomaDigitado() {
    if (!this->Livre() || this->Vazio() || this->AssumeLivre()) return;
    this->Vinculo().Edita(false);
  }

 protected:
  void MostraCampo() override;
  void AplicaSomenteLeitura(bool valor) override { Base::setReadOnly(valor); }
  bool eventFilter(QObject* objeto, QEvent* evento) override;
  // The value to store for what the edit shows; the time edit keeps the
  // field's date.
  virtual Value ValorEditado(const QDateTime& valor) const;
  void focusOutEvent(QFocusEvent* e) override;
  void TextoRecusado() override { this->AvisaSeInvalido(); }
  // A date typed freely and still in the edit is the record's before it
  // is posted.
  void AntesDoPost() override {
    if (this->Livre()) this->AssumeLivre();
    ControleDados<Digitada>::AntesDoPost();
  }
  QString TextoInvalido() const override;
  std::string TipoInvalido() const override;
  bool aceitaNulo_ = true;  // the edit's minimum stands for NULL
  // The time edit: midnight is a time, so NULL is told by a flag of its own.
  bool nuloProprio_ = false;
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

// A grid cell's date, date-and-time or time editor (`formato`): typed as
// the screens' date edits are; a NULL shows blank (the minimum stands for
// it).
class TEditDataCelula : public DataDigitada<QDateTimeEdit> {
 public:
  TEditDataCelula(const QString& formato, QWidget* pai = nullptr);
  // NULL for the blank edit.
  void MostraValor(const Value& valor);
  // What the editor holds; nothing for free text that is no date.
  std::optional<Value> Valor() const;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
};

// The date being typed in `controle`, when it is a bound date edit, taken
// before the question on closing: the record is not in edit while it is typed.
void TomaDataDigitada(QWidget* controle);

// The time of day; the field's date stays.
class TJUVcxDBTimeEdit : public DataDados<QTimeEdit>, public ComLookAndFeel {
 public:
  explicit TJUVcxDBTimeEdit(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }

 protected:
  Value ValorEditado(const QDateTime& valor) const override;
};

}  // namespace vyn::ui
