#pragma once
// The framework's combo boxes: items of a text and a stored value, an
// editable combo that stores its text, one with images, and the lookup
// combo that lists a dataset's rows and completes what is typed.
#include <QComboBox>
#include <QIcon>

#include <functional>
#include <string>

#include "framework/ui/controls/controle_dados.h"

namespace vyn::ui {

// Shows the item whose value the field holds (an editable combo: else the
// value as text); choosing an item writes its value, typing into an
// editable one writes the text.
class ComboDados : public ControleDados<QComboBox> {
 public:
  explicit ComboDados(QWidget* pai = nullptr);
  // A blank value stores the text.
  void AdicionaItem(const std::string& texto, const std::string& valor = {}, const QIcon& imagem = {});
  // The edit text.
  std::string _Text() const { return currentText().toStdString(); }
  // The stored value of the item shown ("" for none).
  std::string ValorItem() const;

 protected:
  void MostraCampo() override;
  // The user chose or typed; a refusal shows the field again.
  void Escolhido(int indice);
  void Digitado(const QString& texto);
};

class TTBComboBox : public ComboDados {
 public:
  explicit TTBComboBox(QWidget* pai = nullptr);
};

class TJUVcxDBComboBox : public ComboDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBComboBox(QWidget* pai = nullptr);
  void Loaded() { AplicaSkinEdit(this); }
  // Runs before the drop-down opens (it may fill the items).
  std::function<void()> AntesDeAbrir;
  void showPopup() override;
};

// Items with an image of the framework's list, a caption and a value.
class TJUVcxDBImageComboBox : public ComboDados, public ComLookAndFeel {
 public:
  explicit TJUVcxDBImageComboBox(QWidget* pai = nullptr) : ComboDados(pai) {}
  void Loaded() { AplicaSkinEdit(this); }
  // `imagem` indexes XListaImagens (none without a list or past its end).
  void AdicionaItemImagem(int imagem, const std::string& texto, const std::string& valor);
};

// The rows of a lookup dataset: shows `campoLista`, stores `campoChave`.
// What is typed is completed from the list (any part of a caption, any
// case); a text that names no row is told in a box on leaving, kept for
// the correction (Escape gives the value back) and stops the post.
class TTBLookupCombo : public ComboDados {
 public:
  explicit TTBLookupCombo(QWidget* pai = nullptr);
  // Reads the rows now (again after the list changes). Unknown fields:
  // a log line and an empty list.
  void SetLookup(DataSet* lista, const std::string& campoChave, const std::string& campoLista);

 protected:
  void MostraCampo() override;
  // Only a text the user typed: a field's value the list lacks is shown.
  QString TextoInvalido() const override;
  std::string TipoInvalido() const override { return "Valor fora da lista"; }

 private:
  void AoTerminar();
  QString mostrado_;  // the text the field's value showed
};

}  // namespace vyn::ui
