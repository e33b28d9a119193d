/*
 * Shows the current record of a dataset as a form with one editor per visible data field, and
 * finds records by the value of a field. The navigator and the editors share one data source, so
 * they work on the same record; OK posts a pending edit and Cancel drops it. The search runs from
 * the navigator's extra button through DialogoLocalizar to LocalizaRegistro, which posts a pending
 * edit before it moves. Post, Cancel and Locate are called through Tenta, so their errors become a
 * box and a false result.
 */
#include "framework/ui/documents/vyn_record_view.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <exception>

#include "core/dataset/dataset.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/util/notifier.h"

namespace vyn::ui {

namespace {

// The two states in which there is something to post or cancel.
bool Editando(const DataSet& ds) { return ds.State() == DataSetState::dsEdit || ds.State() == DataSetState::dsInsert; }

// The dataset's error as the navigator shows its own; false when one came.
template <class F>
bool Tenta(F&& f) {
  // Qt does not support exceptions leaving a slot, and the callers run from button clicks, so they
  // have to end here.
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    util::MsgErro(e.what(), "Erro", 385, 860);
    return false;
  }
}

}  // namespace

bool TVYNRecordView::Execute() {
  // The dialog's constructor dereferences DataSet unchecked and relies on this test. False
  // therefore means either nothing to show or a dialog that was cancelled.
  if (!DataSource || !DataSource->DataSet || !DataSource->DataSet->Active()) return false;
  TVYNRecordViewDialog dialogo(*DataSource, Caption);
  return dialogo.exec() == QDialog::Accepted;
}

TVYNRecordViewDialog::TVYNRecordViewDialog(data::TDS& fonte, const std::string& caption, QWidget* pai)
    : QDialog(pai), fonte_(fonte) {
  setObjectName(QStringLiteral("VYNRecordView"));
  setWindowTitle(QString::fromStdString(caption));
  navegador_ = new TTBNavigator(this);
  navegador_->SetDataSource(&fonte);
  localizar_ = BotoesDeRegistro(*navegador_, this);

  auto* campos = new QWidget;
  auto* form = new QFormLayout(campos);
  DataSet& ds = *fonte.DataSet;
  for (size_t i = 0; i < ds.FieldCount(); ++i) {
    const Field& campo = ds.FieldAt(i);
    // The fields are read once, here; a change of visible later does not alter an open dialog.
    if (!campo.visible || campo.Kind() != FieldKind::fkData) continue;
    auto* edit = new TJUVcxDBTextEdit(campos);
    edit->setObjectName(QString::fromStdString(campo.Name()));
    edit->SetDataField(campo.Name());
    edit->SetDataSource(&fonte);
    form->addRow(QString::fromStdString(campo.DisplayLabel()), edit);
  }
  auto* rolagem = new QScrollArea(this);
  rolagem->setWidgetResizable(true);
  // The scroll area takes ownership of campos, created without a parent. The form layout has to be
  // in place before this call for the contents to be shown.
  rolagem->setWidget(campos);
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  botoes->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  // accept and reject are virtual, so these connections reach the overrides below.
  connect(botoes, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(navegador_);
  layout->addWidget(rolagem, 1);
  layout->addWidget(botoes);
  resize(480, 400);
}

// Outside edit and insert there is nothing to post, and OK just closes.
void TVYNRecordViewDialog::accept() {
  DataSet* ds = fonte_.DataSet;
  // A record the dataset refuses keeps the dialog open.
  if (ds && ds->Active() && Editando(*ds) && !Tenta([ds] { ds->Post(); })) return;
  QDialog::accept();
}

// Escape and the window's close button also arrive here through QDialog. The result of Tenta is
// ignored on purpose: a failing Cancel shows its error, but the dialog still closes.
void TVYNRecordViewDialog::reject() {
  DataSet* ds = fonte_.DataSet;
  if (ds && ds->Active() && Editando(*ds)) Tenta([ds] { ds->Cancel(); });
  QDialog::reject();
}

// Leaves seven record buttons visible, hides the rest and adds the search button, whose action it
// returns.
QAction* BotoesDeRegistro(TTBNavigator& navegador, QWidget* pai) {
  for (const TTBNavigator::Botao& b : navegador.Botoes()) {
    switch (b.Style) {
      case TNavButtonStyle::nbsPrior:
      case TNavButtonStyle::nbsNext:
      case TNavButtonStyle::nbsInsert:
      case TNavButtonStyle::nbsDelete:
      case TNavButtonStyle::nbsEdit:
      case TNavButtonStyle::nbsPost:
      case TNavButtonStyle::nbsCancel:
        break;
      default:
        // Hidden rather than removed; a style not listed above ends up here too.
        b.Acao->setVisible(false);
    }
  }
  // Added after the loop, so the hiding by style does not reach it.
  QAction* localizar = navegador.AdicionaBotao(QStringLiteral("Localizar..."), -1);
  // With the navigator as context, the connection ends with it and the captured reference stays
  // valid. The data source is asked for at each click, so a later change of it counts; pai must
  // still exist then.
  QObject::connect(localizar, &QAction::triggered, &navegador, [&navegador, pai] {
    if (data::TDS* fonte = navegador.DataSource()) DialogoLocalizar(*fonte, pai);
  });
  return localizar;
}

// False without a message when no dataset is open, after an error box when posting or searching
// fails, and after an information box when nothing matches.
bool LocalizaRegistro(data::TDS& fonte, const std::string& campo, const std::string& texto, bool exato) {
  DataSet* ds = fonte.DataSet;
  if (!ds || !ds->Active()) return false;
  bool achou = false;
  if (!Tenta([&] {
        // The search may leave the current record, so its edit is posted first; if the post is
        // refused, the exception skips Locate.
        if (Editando(*ds)) ds->Post();
        // exato only switches partial matching: without it "sil" may find "Silva", with it the
        // whole value is needed. Case is ignored both ways.
        achou = ds->Locate(campo, {Value(texto)}, {.caseInsensitive = true, .partialKey = !exato});
      }))
    return false;
  if (!achou) util::MsgInfo("Nenhum registro encontrado com " + campo + " = \"" + texto + "\"", 200, 500);
  return achou;
}

void DialogoLocalizar(data::TDS& fonte, QWidget* pai) {
  DataSet* ds = fonte.DataSet;
  if (!ds || !ds->Active()) return;
  QDialog dialogo(pai);
  dialogo.setObjectName(QStringLiteral("Localizar"));
  dialogo.setWindowTitle(QStringLiteral("Localizar"));
  auto* campo = new QComboBox(&dialogo);
  campo->setObjectName(QStringLiteral("Campo"));
  for (size_t i = 0; i < ds->FieldCount(); ++i) {
    const Field& f = ds->FieldAt(i);
    if (f.visible && f.Kind() == FieldKind::fkData)
      campo->addItem(QString::fromStdString(f.DisplayLabel()), QString::fromStdString(f.Name()));
  }
  auto* valor = new QLineEdit(&dialogo);
  valor->setObjectName(QStringLiteral("Valor"));
  auto* exato = new QCheckBox(QStringLiteral("Valor exato"), &dialogo);
  exato->setObjectName(QStringLiteral("Exato"));
  auto* botoes = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialogo);
  botoes->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
  QObject::connect(botoes, &QDialogButtonBox::rejected, &dialogo, &QDialog::reject);
  // The captured locals stay valid because exec() below returns only when the dialog closes. A
  // failed search leaves it open for another try, and with no field to choose OK does nothing.
  QObject::connect(botoes, &QDialogButtonBox::accepted, &dialogo, [&] {
    if (campo->currentIndex() >= 0 && LocalizaRegistro(fonte, campo->currentData().toString().toStdString(),
                                                       valor->text().toStdString(), exato->isChecked()))
      dialogo.accept();
  });
  auto* form = new QFormLayout(&dialogo);
  form->addRow(QStringLiteral("Campo"), campo);
  form->addRow(QStringLiteral("Valor"), valor);
  form->addRow(exato);
  form->addRow(botoes);
  dialogo.exec();
}

}  // namespace vyn::ui
