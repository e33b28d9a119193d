#pragma once
// The plug-in registry form: a navigator, the older grid and a rich-text
// edit in a group box, and "Fechar". CadatraPlugin binds it to a data
// source and shows it modally. GUI thread only.
#include <QDialog>

#include "framework/data/tb/componentes.h"

class QAction;
class QGroupBox;
class QPushButton;

namespace vyn::ui {

class TTBGrid;
class TTBNavigator;
class TTBRichEdit;

class TFMCadPlugin : public QDialog {
 public:
  explicit TFMCadPlugin(QWidget* pai = nullptr);

  QGroupBox* GroupBox1 = nullptr;
  TTBNavigator* TBNavigator1 = nullptr;
  TTBGrid* TBGrid1 = nullptr;
  TTBRichEdit* TBRichEdit1 = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "Fechar"
  QAction* Localizar = nullptr;    // the navigator's locate dialog
};

// Shows the registry form modally over the data source (none: unbound).
void CadatraPlugin(data::TDS* fonte);

}  // namespace vyn::ui
