#pragma once
// The rich-text editor of a blob field: a modal word-processor form over a
// copy of the field's RTF. Nothing reaches the field unless the dataset was
// editing, the document was changed and the user left with "Gravar e Sair".
// GUI thread only.
#include <QDialog>

#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/ui/controls/juv_controle.h"

class QAction;
class QTabWidget;
class QTextEdit;
class QToolBar;

namespace vyn::ui {

class TFMVYNWordEditor : public QDialog {
 public:
  explicit TFMVYNWordEditor(QWidget* pai = nullptr);

  // Set by "Gravar e Sair".
  bool XOK = false;
  QAction* acSair = nullptr;
  QAction* acCancelar = nullptr;
  QTextEdit* Editor() const { return editor_; }
  // The ribbon: a tool bar per tab.
  QTabWidget* Faixa() const { return faixa_; }
  // Editing commands are off while read-only.
  void SetSomenteLeitura(bool valor);
  // "Cancelar", Escape and the close button: a modified document is left
  // only after the user agrees.
  void reject() override;

 private:
  QToolBar* Aba(const QString& nome);
  void MontaPrincipal();
  void MontaInserir();
  void MontaTabela();
  void MontaDesenhoTabela();
  void MontaFormatacao();
  bool PodeFechar();

  QTextEdit* editor_ = nullptr;
  QTabWidget* faixa_ = nullptr;
};

// The editor open now (one at a time), or nullptr.
TFMVYNWordEditor* FMVYNWordEditor();

// The component screens drop on a form; also the field control's editor.
class VYNWord final : public TVYNWord {
 public:
  data::TDS* DataSource = nullptr;
  std::string DataField;

  // True when the field was written.
  bool Execute();
  void Executa(data::TDS* fonte, const std::string& campo) override;
};

// The framework's editor for the field controls' rich-text button.
void InstalaVYNWord();

}  // namespace vyn::ui
