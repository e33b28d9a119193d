#include "vyn_ui_demo_pedidos.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

#include "framework/ui/controls/controles_comum.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/rotinas_controles.h"

namespace vyn::demo {

namespace {

// The dictionary's captions on the fields (a new open makes new fields).
void Titulos(data::TTB& tb) {
  for (size_t i = 0; i < tb.FieldCount(); ++i) {
    Field& f = tb.FieldAt(i);
    if (const auto atrib = ui::AtributoDoCampo(tb.TableName(), f.Name()); atrib && !atrib->Descricao.empty())
      f.SetLabel(atrib->Descricao);
  }
}

std::unique_ptr<data::TTB> Tabela(const std::string& nome, data::TJUVConnection& conexao, const std::string& tabela,
                                  int empresa, const std::string& indice) {
  auto tb = std::make_unique<data::TTB>(nome);
  tb->SetConnection(&conexao);
  tb->SetTableName(tabela);
  tb->_TabelaVaziaPrimeiraExecucao = false;
  tb->SetSqlFilter("COD_EMPRESA = " + std::to_string(empresa));  // a number of ours
  tb->SetSqlFiltered(true);
  tb->SetIndexFieldNamesTB(indice);
  tb->Loaded();
  return tb;
}

}  // namespace

TFMPedidos::TFMPedidos(data::TJUVConnection& conexao, int empresa)
    : pedidos_(Tabela("tbPedido", conexao, "TPEDIDO", empresa, "COD_EMPRESA;CODIGO")),
      itens_(Tabela("tbPedidoItem", conexao, "TPEDIDO_ITEM", empresa, "COD_EMPRESA;COD_PEDIDO;ITEM")),
      pedidoAtual_("vPedido") {
  setObjectName("FMPedidos");
  setProperty(ui::kPropriedadeForm, true);  // the form its grid keeps its views under
  setWindowTitle("Pedidos");
  fontePedidos_.DataSet = pedidos_.get();
  fonteItens_.DataSet = itens_.get();
  auto* layout = new QVBoxLayout(this);
  auto* dica = new QLabel(
      "Clique com o botão direito na grade para o menu de visões; arraste um título de coluna até a faixa "
      "de agrupamento para agrupar.",
      this);
  dica->setWordWrap(true);
  layout->addWidget(dica);
  grid_ = new ui::TJUVcxGrid(this);
  grid_->setObjectName("grdPedidos");
  grid_->_NomeArquivoExportacao = "Pedidos";
  grid_->_TituloImpressao = "Pedidos";
  tvPedidos_ = grid_->AdicionaView("tvPedidos");
  tvPedidos_->SetDataSource(&fontePedidos_);
  tvPedidos_->SetFindPanelModo(ui::TFindPanelModo::fpdmAlways);
  tvItens_ = grid_->AdicionaNivel(*tvPedidos_, "tvItens");
  tvItens_->SetDataSource(&fonteItens_);
  grid_->SetTabelaPrincipal(pedidos_.get());
  layout->addWidget(grid_, 1);
  pedidoAtual_.aoMudarDados = [this] { MostraItens(); };
  // Also once an order's delete went with its items (they change no field).
  pedidos_->_AfterScrollAction = [this] { MostraItens(); };
  // Not a registered detail: a new item takes the order shown.
  itens_->events.onNewRecord = [this](DataSet& d) {
    if (!pedidoMostrado_.IsNull()) d.FieldByName("COD_PEDIDO").SetValue(pedidoMostrado_);
  };
  pedidoAtual_.SetDataField("CODIGO");
  pedidoAtual_.SetDataSource(&fontePedidos_);
}

TFMPedidos::~TFMPedidos() {
  // The grid goes (keeping the last layout) while its tables are still
  // there; as a child it would go after them.
  pedidoAtual_.SetDataSource(nullptr);
  delete grid_;
}

void TFMPedidos::closeEvent(QCloseEvent* e) {
  if (!ui::GravaAntesDeFechar({itens_.get(), pedidos_.get()})) {
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

void TFMPedidos::Loaded() {
  pedidos_->Open();
  Titulos(*pedidos_);
  MostraItens();
  // The design layout: no company columns, room for the customer, the
  // items' totals in the footer.
  grid_->RemoverCampo("COD_EMPRESA", 0);
  grid_->RemoverCampo("COD_EMPRESA", 1);
  grid_->RemoverCampo("COD_PEDIDO", 1);
  tvPedidos_->setColumnWidth(tvPedidos_->Coluna("CLIENTE"), 320);
  tvItens_->SetResumos({{"ITEM", ui::TTipoResumo::skCount}, {"QTDE", ui::TTipoResumo::skSum}});
  grid_->Loaded();
}

// The focused order's items: the detail table opened again on its number
// (bound, never pasted into the statement).
void TFMPedidos::MostraItens() {
  const Value pedido = pedidos_->Active() && !pedidos_->IsEmpty() ? pedidos_->FieldByName("CODIGO").AsValue() : Value();
  if (itens_->Active() && pedido.AsString() == pedidoMostrado_.AsString()) return;
  // Items not sent yet (deleted with their order, in its send) stay until
  // that send is over.
  if (itens_->Active() && itens_->ChangeCount() > 0) return;
  pedidoMostrado_ = pedido;
  itens_->Close();
  itens_->_Filtro2 = "COD_PEDIDO = :pPedido";
  itens_->_Filtro2Params = data::Params();
  itens_->_Filtro2Params.Set("pPedido", pedido.IsNull() ? Value(int64_t{-1}) : pedido);
  itens_->Open();
  Titulos(*itens_);
}

}  // namespace vyn::demo
