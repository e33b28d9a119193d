#pragma once
// What the grid tests share: a small order table, a form holding a grid
// over it, and a fixture that records message boxes instead of showing them.
#include <QDialog>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/util/globais.h"
#include "support/janela.h"

namespace vyn::ui {

inline MemTable Pedidos() {
  MemTable t("TPEDIDO");
  t.AddColumn({"CODIGO", FieldType::dtInt32});
  t.AddColumn({"CLIENTE", FieldType::dtAnsiString, 40});
  t.AddColumn({"VALOR", FieldType::dtDouble});
  const std::vector<std::tuple<int, std::string, double>> linhas = {
      {3, "ANA SILVA", 10.5}, {1, "BETO", 200}, {2, "CARLA SOUZA", 3}, {4, "DANI SILVA", 42}};
  for (const auto& [c, n, v] : linhas) t.AppendRow({Value(c), Value(n), Value(v)});
  return t;
}

inline std::string Celula(TcxGridDBTableView& v, int linha, int coluna) {
  return v.model()->index(linha, coluna).data().toString().toStdString();
}

// A form holding a grid with view tvPedidos over an open dataset.
struct Tela {
  explicit Tela(bool abre = true) : dados(Pedidos()) {
    form.setObjectName("FMPedido");
    grid = new TJUVcxGrid(&form);
    grid->setObjectName("grdPedidos");
    view = grid->AdicionaView("tvPedidos");
    if (abre) dados.Open();
    view->SetDataSource(&fonte);
  }
  QDialog form;
  DataSet dados;
  data::TDS fonte{&dados, false};
  TJUVcxGrid* grid;
  TcxGridDBTableView* view;
};

// A box a test did not expect is recorded, never shown.
class GridSemCaixas : public ::testing::Test {
 protected:
  void SetUp() override {
    test::Aplicacao();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
  }
  void TearDown() override { util::SetNotifier(anterior_); }
  // The texts of the boxes recorded so far.
  std::vector<std::string> Caixas() {
    std::vector<std::string> textos;
    for (const util::Caixa& c : spy_->Caixas()) textos.push_back(c.texto);
    return textos;
  }
  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::shared_ptr<util::Notifier> anterior_;
};

// The grid on PostgreSQL: TINI there, the default connection on it.
class GridNoBanco : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    anterior_ = util::Globais();
    util::Globais().XCodEmpresa = 1;
    conexao_ = Aberta("DM");
    anteriorConexao_ = data::XConexaoPadrao();
    data::SetXConexaoPadrao(conexao_.get());
  }
  void TearDown() override {
    data::SetXConexaoPadrao(anteriorConexao_);
    conexao_.reset();
    util::Globais() = anterior_;
    FrameworkDatabase::TearDown();
  }
  // The grid as user `usuario` opens it.
  std::unique_ptr<Tela> Abre(int usuario) {
    util::Globais().XCodUsuario = usuario;
    auto t = std::make_unique<Tela>();
    t->grid->Loaded();
    return t;
  }
  std::vector<std::string> Lista(Tela& t) {
    std::vector<std::string> nomes;
    t.grid->VisaoViewListar(*t.view, &nomes, false);
    return nomes;
  }
  std::unique_ptr<data::TJUVConnection> conexao_;
  data::TJUVConnection* anteriorConexao_ = nullptr;
  util::GlobaisFramework anterior_;
};

}  // namespace vyn::ui
