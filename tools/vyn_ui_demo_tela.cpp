/*
 * Builds a product form by hand: a table opened for one company feeds a data source, and the
 * navigator and the edits all bind to that source. The constructor sets up the table completely
 * before opening it, then wires the controls, and calls FormCreate last. The form owns the table
 * through a unique_ptr, while Qt parentage owns the source and widgets, so the destructor has to
 * order their teardown itself.
 */
#include "vyn_ui_demo_tela.h"

#include <QLabel>

#include <algorithm>

#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/screens/modulos_dados.h"

namespace vyn::demo {

TFMDemoProduto::TFMDemoProduto(data::TJUVConnection& conexao, int empresa)
    : produtos_(std::make_unique<data::TTB>("tbProduto")) {
  setObjectName("FMDemoProduto");
  setWindowTitle("Produtos (tela base)");
  produtos_->SetConnection(&conexao);
  produtos_->SetTableName("TPRODUTO");
  produtos_->_TabelaVaziaPrimeiraExecucao = false;
  // A number of ours, not a typed text.
  produtos_->SetSqlFilter("COD_EMPRESA = " + std::to_string(empresa));
  produtos_->SetSqlFiltered(true);
  produtos_->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  produtos_->Loaded();
  produtos_->Open();
  fonte_ = new ui::TDataSource(this);
  fonte_->setObjectName("dsProduto");
  fonte_->SetDataSet(produtos_.get());
  fonte_->Fonte()->AutoEdit = true;  // typing edits the record shown

  auto* navegador = new ui::TTBNavigator(this);
  navegador->setObjectName("navProduto");
  navegador->SetDataSource(fonte_->Fonte());
  navegador->Loaded();
  // Wide enough for every button: none behind the tool bar's chevron.
  navegador->setGeometry(10, 10, navegador->sizeHint().width(), navegador->sizeHint().height());
  // Placed by hand: the user-defined fields go by these edits' geometry.
  int y = 60;
  struct Linha {
    const char *nome, *campo, *titulo;
  };
  for (const Linha& l : {Linha{"edCodigo", "CODIGO", "Código"}, Linha{"edNome", "NOME", "Nome"},
                         Linha{"edReferencia", "REFERENCIA", "Referência"}}) {
    auto* rotulo = new QLabel(l.titulo, this);
    rotulo->setGeometry(10, y + 4, 80, 20);
    auto* edit = new ui::TTBEdit(this);
    edit->setObjectName(l.nome);
    edit->SetDataField(l.campo);
    edit->SetDataSource(fonte_->Fonte());
    edit->setGeometry(100, y, 220, 24);
    edit->Loaded();
    edit->Ajusta();
    y += 40;
  }
  // After three rows y is 180 (60 + 3 * 40), so the height is 220; the width grows past 560 only
  // when the navigator plus 10 pixels each side needs it.
  resize(std::max(560, navegador->width() + 20), y + 40);
  FormCreate();
}

TFMDemoProduto::~TFMDemoProduto() {
  // The controls go before the table they show.
  const QObjectList filhos = children();
  // Iterates a copy, because each delete removes the widget from children().
  for (QObject* filho : filhos)
    if (auto* w = qobject_cast<QWidget*>(filho)) delete w;
  // The source is still a child here and is deleted only in the QObject base destructor, after
  // produtos_ has been freed, so it must let go of the table now.
  fonte_->SetDataSet(nullptr);
}

// findChildren descends recursively, so controls nested inside other widgets are included.
std::vector<std::string> TFMDemoProduto::CamposPersonalizados() const {
  std::vector<std::string> campos;
  for (const QWidget* w : findChildren<QWidget*>())
    if (const auto* c = dynamic_cast<const ui::TJUVControle*>(w)) campos.push_back(c->DataField());
  return campos;
}

}  // namespace vyn::demo
