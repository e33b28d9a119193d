/*
 * Builds a dialog entirely in code, with the object names and set-up order a form resource would
 * give it, and offers one function that runs it over a data source. The constructor creates the
 * controls and lays them out while nothing is bound yet; CadatraPlugin then hands the source to
 * the navigator and the grid before the event loop starts.
 */
#include "framework/ui/documents/cad_plugin.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/documents/vyn_record_view.h"
#include "framework/ui/grid/tb_grid.h"

namespace vyn::ui {

TFMCadPlugin::TFMCadPlugin(QWidget* pai) : QDialog(pai) {
  setObjectName(QStringLiteral("FMCadPlugin"));
  setWindowTitle(QStringLiteral("FmCadastroPlugin"));
  GroupBox1 = new QGroupBox(this);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  TBNavigator1 = new TTBNavigator(GroupBox1);
  TBNavigator1->setObjectName(QStringLiteral("TBNavigator1"));
  Localizar = BotoesDeRegistro(*TBNavigator1, this);
  TBGrid1 = new TTBGrid(GroupBox1);
  TBGrid1->setObjectName(QStringLiteral("TBGrid1"));
  // As a form read from its resource: the controls' set-up after their properties.
  TBNavigator1->Loaded();
  TBGrid1->Loaded();
  TBRichEdit1 = new TTBRichEdit(GroupBox1);
  TBRichEdit1->setObjectName(QStringLiteral("TBRichEdit1"));
  auto* grupo = new QVBoxLayout(GroupBox1);
  grupo->addWidget(TBNavigator1);
  grupo->addWidget(TBGrid1, 2);
  grupo->addWidget(TBRichEdit1, 1);

  BitBtn1 = new QPushButton(QStringLiteral("Fechar"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::close);
  auto* rodape = new QHBoxLayout;
  rodape->addStretch();
  rodape->addWidget(BitBtn1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(GroupBox1, 1);
  layout->addLayout(rodape);
  resize(640, 480);
}

void CadatraPlugin(data::TDS* fonte) {
  // The form has no parent and lives on the stack, and exec blocks until it closes. The source
  // must stay alive for the whole call; the controls are gone when it returns.
  TFMCadPlugin form;
  form.TBNavigator1->SetDataSource(fonte);
  form.TBGrid1->SetDataSource(fonte);
  form.exec();
}

}  // namespace vyn::ui
