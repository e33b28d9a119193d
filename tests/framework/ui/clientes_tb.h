/*
 * Base for tests that need customers on screen: SetUp loads the tables and two rows, and
 * AbreClientes returns an open table the caller owns. The connection passed in must outlive that
 * table.
 */
#pragma once
// Two customers of company 1 on PostgreSQL, and the wrapper over them in
// code order.
#include <memory>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"
#include "support/janela.h"

namespace vyn::test {

class ClientesTB : public FrameworkDatabase {
 protected:
  void SetUp() override {
    Aplicacao();
    FrameworkDatabase::SetUp();
    LoadFixture(direct_, "framework_tb.sql");
    direct_.Execute("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, VALOR) values (1, 1, 'ANA', 1.5), (1, 2, 'BETO', 2)");
  }
  static std::unique_ptr<data::TTB> AbreClientes(data::TJUVConnection& conexao) {
    auto tb = std::make_unique<data::TTB>("tbCliente");
    tb->SetConnection(&conexao);
    tb->SetTableName("TCLIENTE");
    // The table is opened just once, and a first open would otherwise bring no rows.
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    tb->Open();
    return tb;
  }
};

}  // namespace vyn::test
