#pragma once
// The demo's order screen: the framework's grid over the plant's orders
// (TPEDIDO) with their items (TPEDIDO_ITEM) as a detail level under the
// focused order, and the views the user saves through the grid's views menu
// (a right click on the grid), kept in TINI per form, view, company and user.
#include <QWidget>

#include <memory>
#include <string>

#include "framework/data/tb/componentes.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/controls/vinculo_campo.h"

namespace vyn::demo {

// Named as a designer names a form: the class is the layouts' key.
class TFMPedidos final : public QWidget {
 public:
  TFMPedidos(data::TJUVConnection& conexao, int empresa);
  ~TFMPedidos() override;

  ui::TJUVcxGrid& Grid() { return *grid_; }
  ui::TcxGridDBTableView& Pedidos() { return *tvPedidos_; }
  ui::TcxGridDBTableView& Itens() { return *tvItens_; }
  data::TTB& TabelaPedidos() { return *pedidos_; }
  data::TTB& TabelaItens() { return *itens_; }
  // As the form finished loading: the grid sets its views up.
  void Loaded();

 protected:
  // An edit not saved (an item's, an order's) is asked about first.
  void closeEvent(QCloseEvent* e) override;

 private:
  void MostraItens();

  std::unique_ptr<data::TTB> pedidos_, itens_;
  data::TDS fontePedidos_, fonteItens_;
  ui::TJUVcxGrid* grid_ = nullptr;
  ui::TcxGridDBTableView* tvPedidos_ = nullptr;
  ui::TcxGridDBTableView* tvItens_ = nullptr;
  ui::VinculoCampo pedidoAtual_;
  Value pedidoMostrado_;
};

}  // namespace vyn::demo
