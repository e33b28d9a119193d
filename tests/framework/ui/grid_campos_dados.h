/*
 * The fixture builds a chain in which each link holds a raw pointer to an earlier one: connection,
 * table, data source, view. The dictionary is changed and published before the table exists, so a
 * derived fixture only overrides AjustaCampo to alter a field. TearDown takes the chain apart from
 * the form back to the connection, then puts back the process-wide notifier.
 */
#pragma once
// The grid over TJUV_CAMPOS (a field of each control kind) on PostgreSQL:
// the dictionary's fields as a test adjusts them, the wrapper open, a
// shown form holding the grid, message boxes recorded.
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/pesquisa.h"
#include "framework/util/globais.h"
#include "support/janela.h"

namespace vyn::ui {

class GridCamposBanco : public test::FrameworkDatabase {
 protected:
  // Each TJUV_CAMPOS field before the dictionary is published.
  virtual void AjustaCampo(data::TSatrib&) {}

  // The default connection, company code and dictionary are process-wide and are in place before
  // the table is created and loaded. A derived SetUp has to call this one first.
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
    test::LoadFixture(direct_, "framework_juv.sql");
    conn_ = Aberta("DM");
    data::SetXConexaoPadrao(conn_.get());
    util::Globais().XCodEmpresa = 1;
    // A local copy is edited here, because the published dictionary is const; the edited copy is
    // then moved into a new one.
    data::TArrayOfTabela tabelas = data::XTabelasSistema()->Tabelas();
    for (auto& t : tabelas)
      if (t.NomeTabela == "TJUV_CAMPOS")
        for (auto& f : t.Campos) AjustaCampo(f);
    data::PublicaTabelasSistema(std::make_shared<const data::Dicionario>(std::move(tabelas)));
    tb_ = std::make_unique<data::TTB>("tbCampos");
    tb_->SetConnection(conn_.get());
    tb_->SetTableName("TJUV_CAMPOS");
    tb_->_TabelaVaziaPrimeiraExecucao = false;
    tb_->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb_->Loaded();
    tb_->Open();
    fonte_.DataSet = tb_.get();
    fonte_.AutoEdit = true;
    form_ = std::make_unique<QWidget>();
    form_->setObjectName("FMCampos");
    grid_ = new TJUVcxGrid(form_.get());
    grid_->setObjectName("grdCampos");
    view_ = grid_->AdicionaView("tvCampos");
    view_->SetDataSource(&fonte_);
    form_->resize(900, 400);
    form_->show();
  }
  void TearDown() override {
    // The form goes first because it deletes the grid, whose view points at fonte_. The source
    // then lets go of the table before tb_ is destroyed, and conn_ outlives the table that uses
    // it.
    form_.reset();
    fonte_.DataSet = nullptr;
    tb_.reset();
    SetFabricaPesquisaJUV(nullptr);
    SetFabricaVYNWord(nullptr);
    data::SetXTBEmpresa(nullptr);
    data::SetXConexaoPadrao(nullptr);
    conn_.reset();
    util::Globais().XCodEmpresa = 0;
    util::SetNotifier(anterior_);
    FrameworkDatabase::TearDown();
  }
  // PostgreSQL names the fields in lower case.
  int Coluna(const std::string& campo) {
    // A negative index means not found: "CODIGO" is tried as written, then as "codigo". If both
    // fail, the caller gets the second lookup's negative result.
    const int c = view_->Coluna(campo);
    return c >= 0 ? c : view_->Coluna(QString::fromStdString(campo).toLower().toStdString());
  }
  std::vector<std::string> Caixas() {
    std::vector<std::string> textos;
    for (const util::Caixa& c : spy_->Caixas()) textos.push_back(c.texto);
    return textos;
  }

  std::shared_ptr<test::NotifierSpy> spy_ = std::make_shared<test::NotifierSpy>();
  std::shared_ptr<util::Notifier> anterior_;
  std::unique_ptr<data::TJUVConnection> conn_;
  std::unique_ptr<data::TTB> tb_;
  data::TDS fonte_;
  std::unique_ptr<QWidget> form_;
  // Owned by form_ through Qt's parent link, so it dangles once the form is reset.
  TJUVcxGrid* grid_ = nullptr;
  TcxGridDBTableView* view_ = nullptr;
};

}  // namespace vyn::ui
