#pragma once
// The record dialog: the current record of a data source, a labelled edit
// per visible field, under a navigator of prior, next, insert, delete, edit,
// post, cancel and the locate dialog. GUI thread only.
#include <QDialog>

#include <string>

#include "framework/data/tb/componentes.h"

class QAction;

namespace vyn::ui {

class TTBNavigator;

// The record buttons of a navigator: prior, next, insert, delete, edit,
// post and cancel shown, the others hidden, and a "Localizar..." button that
// opens the locate dialog over the navigator's data source at the time.
QAction* BotoesDeRegistro(TTBNavigator& navegador, QWidget* pai);
// Locates the first record whose field starts with (or, `exato`, equals)
// the text, case ignored; false, with a message, when none does.
bool LocalizaRegistro(data::TDS& fonte, const std::string& campo, const std::string& texto, bool exato);
// The locate dialog: a field, a value and "Valor exato".
void DialogoLocalizar(data::TDS& fonte, QWidget* pai);

class TVYNRecordView {
 public:
  data::TDS* DataSource = nullptr;
  std::string Caption = "Registro";

  // Shows the dialog modally; true when it was left with "OK" (an edit
  // still pending is posted then, and cancelled on "Cancelar"). False
  // without an open dataset.
  bool Execute();
};

// The dialog Execute shows; public for screens that embed or drive it.
class TVYNRecordViewDialog : public QDialog {
 public:
  TVYNRecordViewDialog(data::TDS& fonte, const std::string& caption, QWidget* pai = nullptr);
  TTBNavigator* Navegador() const { return navegador_; }
  QAction* AcaoLocalizar() const { return localizar_; }
  bool Localiza(const std::string& campo, const std::string& texto, bool exato) {
    return LocalizaRegistro(fonte_, campo, texto, exato);
  }

  void accept() override;
  void reject() override;

 private:
  data::TDS& fonte_;
  TTBNavigator* navegador_ = nullptr;
  QAction* localizar_ = nullptr;
};

}  // namespace vyn::ui
