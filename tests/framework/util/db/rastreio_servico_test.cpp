// Service-order tracing into a client dataset on PostgreSQL, and which money
// columns of a quotation search view are taken off for a quotation
// technician.
#include "framework/util/db/rastreio_servico.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/util/db/orcamento_colunas.h"

namespace vyn::util {
namespace {

// Loads one service order, 100, with four material requests that lead to different origins, and
// opens a program connection to that database. direct_ prepares the data, conn_ is the connection
// under test, and d_ receives the trace.
class RastreioDb : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    // The plant's schema first: it creates TINI without asking.
    FrameworkFolder::SetUp();
    // The database is made anew for the test, so one of them may drop a column without harming the
    // others.
    database_ = test::FreshDatabase(test::SharedCluster(), "rastreio");
    direct_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    test::LoadFixture(direct_, "framework_dicionario.sql");
    ini_ = programa_ + "/VYN.ini";
    // The program connection finds its database through this alias, so the file must be written
    // before conn_ is created and opened.
    EscreveAlias(ini_, "PG", database_);
    // Requests G1 and G2 point to quotations 500 and 501, G3 points to service 200, and G4 has no
    // link and so counts as stock. The date 1899-12-30 is the zero of TDateTime and stands for an
    // unset date. IT2 has no quotation item row, so the second quotation is traced without item
    // data.
    for (const char* sql : {
             "insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_PREVISTA, QTDE_PROD_TOTAL, COD_CLIENTE) values"
             " (1, 100, 'OS-100', 'Eixo', '2026-05-20', 3, null), (1, 200, 'OS-200', 'Caixa', '2026-04-10', 2, 9)",
             "insert into tcliente (cod_empresa, codigo, nome) values (1, 9, 'ACME')",
             "insert into torcamento (cod_empresa, codigo, n_orcamento, versao_orcamento, cod_cliente, responsavel,"
             " dt_previsao_entrega, dt_aprovacao) values (1, 500, '123', '', 9, 'Ana', '2026-06-01', null),"
             " (1, 501, '124', '3', 9, 'Rui', null, '1899-12-30')",
             "insert into torcamento_itens (cod_empresa, guid_linha, descricao_item_orcamento, n_pedido,"
             " n_pedido_item, obs_para_producao) values (1, 'IT1', 'Eixo longo', 'PED-1', '2', 'polir')",
             "insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao)"
             " values (1, 100, 1, 'G1'), (1, 100, 2, 'G2'), (1, 100, 3, 'G3'), (1, 100, 4, 'G4')",
             "insert into tsol_max (guid_linha, cod_empresa, cod_produto, situacao, dt_necessidade, detalhe, obs,"
             " qtde, qtde_comprometida, qtde_entregue, qtde_entregue_compromet) values"
             " ('G1', 1, 7, 'Aberta', '2026-03-01', null, null, null, null, null, null),"
             " ('G2', 1, 8, 'Aberta', '1899-12-30', null, null, null, null, null, null),"
             " ('G3', 1, 9, 'Parcial', null, null, null, null, null, null, null),"
             " ('G4', 1, null, 'Aberta', null, 'Chapa', 'Cortar', 10, 4.25, 5, 2)",
             "insert into tsol_max_os (cod_empresa, codigo, cod_os, cod_os_aux, guid_pai, guid_lm, modulo_origem, qtde,"
             " qtde_entregue) values (1, 1, 500, null, 'G1', 'IT1', 'P88', 4, 1),"
             " (1, 2, 501, null, 'G2', 'IT2', 'P88', null, null), (1, 3, 200, null, 'G3', 'LM9', 'M14', 2, 0.5)",
         })
      direct_.Execute(sql);
    conn_ = Nova("DM");
    conn_->Open();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a closed
    // connection.
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    // Lets go of the connection before the base class takes down what it rests on.
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Reads the table by row number, counted from 0, and leaves the dataset's cursor where it is.
  // That matters because one test checks the position in which the routine left it.
  std::string S(size_t r, const char* c) { return d_.Table().Get(r, c).AsString(); }
  bool Nulo(size_t r, const char* c) { return d_.Table().Get(r, c).IsNull(); }
  std::unique_ptr<data::TJUVConnection> conn_;
  DataSet d_;
};

TEST_F(RastreioDb, QuotationServiceAndStockRowsByTheFrameworksRules) {
  const TRetornoPadrao r = RastreioServico(*conn_, 1, 100, &d_);
  ASSERT_TRUE(r.Result) << r.msg_retorno;
  EXPECT_EQ(r.msg_retorno, "");
  // Fatal, because the checks below read rows 0 to 3 by number. The quotation rows come first,
  // then the service row, then the stock row.
  ASSERT_EQ(d_.RecordCount(), 4u);
  EXPECT_EQ(d_.RecNo(), 0u) << "left on its first row";
  EXPECT_EQ(S(0, "produzido_para"), "Orçamento: 123-ACME") << "no version, no \"/\"";
  EXPECT_EQ(S(0, "numero_versao_orc"), "123");
  EXPECT_EQ(S(0, "obs_para_producao"), "polir");
  EXPECT_EQ(S(0, "pedido"), "PED-1");
  EXPECT_EQ(S(0, "pedido_item"), "2");
  EXPECT_EQ(S(0, "cliente"), "ACME");
  EXPECT_EQ(S(0, "responsavel"), "Ana");
  EXPECT_EQ(S(0, "qtde_solicitada"), "4");
  EXPECT_DOUBLE_EQ(d_.Table().Get(0, "dt_necessidade").AsDateTime(), EncodeDate(2026, 3, 1));
  // A filled version is put after the number with a slash: 124 and 3 give 124/3. The first
  // quotation has an empty version and shows 123 alone.
  EXPECT_EQ(S(1, "produzido_para"), "Orçamento: 124/3-ACME");
  EXPECT_TRUE(Nulo(1, "dt_necessidade")) << "a date of value 0 stays empty";
  EXPECT_TRUE(Nulo(1, "data_aprovacao_orc"));
  // The link row of G2 has a null quantity, which is shown as 0 rather than left empty.
  EXPECT_EQ(S(1, "qtde_solicitada"), "0");

  EXPECT_EQ(S(2, "origem"), "Serviço");
  EXPECT_EQ(S(2, "produzido_para"), "Serviço: 200 Caixa");
  EXPECT_EQ(S(2, "numero_serv_solicitante"), "OS-200") << "the order's number";
  EXPECT_EQ(S(2, "cliente"), "ACME");
  EXPECT_DOUBLE_EQ(d_.Table().Get(2, "prev_entrega").AsDateTime(), EncodeDate(2026, 4, 10));
  EXPECT_TRUE(Nulo(2, "obs_para_producao"));

  EXPECT_EQ(S(3, "origem"), "Estoque");
  EXPECT_EQ(S(3, "produzido_para"), "Estoque");
  EXPECT_DOUBLE_EQ(d_.Table().Get(3, "qtde_solicitada_comprometida").AsFloat(), 4.25);
  // G4 asks for 10, of which 4.25 are committed, so 5.75 are available. Of the 5 delivered, 2
  // belong to commitments, which leaves 3 as the delivered quantity.
  EXPECT_DOUBLE_EQ(d_.Table().Get(3, "qtde_solicitada_disponivel").AsFloat(), 5.75);
  EXPECT_DOUBLE_EQ(d_.Table().Get(3, "qtde_entregue").AsFloat(), 3);
  EXPECT_TRUE(Nulo(3, "prev_entrega"));
}

TEST_F(RastreioDb, OrderZeroAnswersSuccessWithTheEmptyLayout) {
  // Gives the dataset another layout with one row, to show that the routine replaces both columns
  // and data, even for order 0, which has nothing to trace.
  MemTable velha;
  velha.AddColumn(Column{"VELHA", FieldType::dtInt32});
  velha.AppendRow({1});
  d_.SetData(std::move(velha));
  d_.Open();
  const TRetornoPadrao r = RastreioServico(*conn_, 1, 0, &d_);
  EXPECT_TRUE(r.Result) << r.msg_retorno;
  EXPECT_TRUE(d_.Active());
  EXPECT_TRUE(d_.IsEmpty());
  // Fatal, because the checks below address the fields by position. The order of
  // CamposRastreioServico is thus part of the layout, together with name, label and type.
  ASSERT_EQ(d_.FieldCount(), 36u);
  EXPECT_FALSE(d_.FindField("VELHA"));
  const auto& campos = CamposRastreioServico();
  for (size_t i = 0; i < campos.size(); ++i) {
    EXPECT_EQ(d_.FieldAt(i).Name(), campos[i].nome);
    EXPECT_EQ(d_.FieldAt(i).Label(), campos[i].rotulo);
    EXPECT_EQ(d_.FieldAt(i).DataType(), campos[i].tipo);
  }
  EXPECT_EQ(d_.FieldAt(35).Label(), "Obs Para Produção");
  EXPECT_EQ(d_.FieldAt(25).Size(), 1998);
}

TEST_F(RastreioDb, AFailingServiceQueryKeepsTheQuotationRowsAndStops) {
  // Breaks the second of the three queries: the quotation query has already filled its two rows,
  // and the stock query must not add its own.
  direct_.Execute("alter table TOS drop column COD_CLIENTE");  // the service query's customer
  const TRetornoPadrao r = RastreioServico(*conn_, 1, 100, &d_);
  EXPECT_FALSE(r.Result);
  // Searching backwards from position 0 can match just at the start, so this is a starts-with
  // test. The prefix takes 49 bytes in UTF-8, and the size check below thus demands that the
  // database's own message follows it.
  EXPECT_EQ(r.msg_retorno.rfind("Erro ao realizar rastreio de serviço. Mensagem: ", 0), 0u) << r.msg_retorno;
  EXPECT_GT(r.msg_retorno.size(), 50u);
  ASSERT_EQ(d_.RecordCount(), 2u) << "the stock query ran not";
  EXPECT_EQ(S(0, "origem"), "Orçamento");
  EXPECT_EQ(S(1, "origem"), "Orçamento");
  // The controls must be enabled again on the failure path too, or a grid bound to the dataset
  // would stop updating.
  EXPECT_FALSE(d_.ControlsDisabled());
}

TEST_F(RastreioDb, NoDatasetIsAnOutcomeNotAnException) {
  const TRetornoPadrao r = RastreioServico(*conn_, 1, 100, nullptr);
  EXPECT_FALSE(r.Result);
  EXPECT_EQ(r.msg_retorno, "O clientdataset não está criado");
}

// Needs no database: it publishes a small system dictionary of three tables, from which the column
// functions learn the fields and their types. The third table is not a quotation table and serves
// as the counterexample.
class ColunasOrcamento : public ::testing::Test {
 protected:
  void SetUp() override {
    data::TArrayOfTabela t(3);
    t[0].NomeTabela = "TORCAMENTO";
    t[0].Campos = {Campo("DESCRICAO", "ftString"), Campo("VALOR_TOTAL", "ftCurrency"),
                   Campo("MARGEM_LUCRO", "ftFloat")};
    t[1].NomeTabela = "TORCAMENTO_ITENS";
    t[1].Campos = {Campo("QTDE", "ftFloat"), Campo("VALOR_UNITARIO", "ftCurrency"),
                   Campo("PERCENTUAL_COMISSAO", "ftFloat")};
    t[2].NomeTabela = "TOUTRA";
    t[2].Campos = {Campo("PRECO", "ftCurrency")};
    data::PublicaTabelasSistema(std::make_shared<data::Dicionario>(t));
    dono_ = std::make_shared<DonoConexao>();
  }
  void TearDown() override {
    // The owner is registered for this connection and the dictionary is shared by the process, so
    // both are cleared here to keep them from reaching later tests.
    SetDonoConexao(conn_, nullptr);
    data::EsvaziaTabelasSistema();
  }
  static data::TSatrib Campo(const char* nome, const char* tipo) {
    data::TSatrib a;
    a.Campo = nome;
    a.Tipo = tipo;
    return a;
  }
  data::TJUVConnection conn_{"DM"};
  std::shared_ptr<DonoConexao> dono_;
};

TEST_F(ColunasOrcamento, MoneyAndCommissionColumnsGoByEitherNamingScheme) {
  // The names have the form table, two underscores, field. The list includes an unknown field, a
  // money field of another table, a field in lower case and a table prefix in lower case.
  const std::vector<std::string> comTabela = {
      "TORCAMENTO__DESCRICAO",      "TORCAMENTO__VALOR_TOTAL",           "TORCAMENTO__MARGEM_LUCRO",
      "TORCAMENTO_ITENS__QTDE",     "TORCAMENTO_ITENS__VALOR_UNITARIO",  "TORCAMENTO_ITENS__percentual_comissao",
      "TORCAMENTO__INEXISTENTE",    "TOUTRA__PRECO",                     "torcamento__VALOR_TOTAL"};
  // The positions come in descending order, so a caller can erase them one after another without
  // shifting those still to come. Position 5 is found despite its lower-case field name, while
  // position 8 is left out for its lower-case table. Margin and commission are of type ftFloat, so
  // the currency type alone does not decide.
  EXPECT_EQ(ColunasValorOrcamento(comTabela, true), (std::vector<size_t>{5, 4, 2, 1}))
      << "the prefix compares letter case; other tables stay";
  const std::vector<std::string> pesquisa = {"TBGridPesqDESCRICAO", "TBGridPesqVALOR_TOTAL", "TBGridPesqQTDE",
                                             "TBGridPesqPERCENTUAL_COMISSAO", "TBGridPesqNADA", "VALOR_UNITARIO"};
  // Without table names the field is looked up in both quotation tables. A plain VALOR_UNITARIO,
  // lacking the grid prefix, is recognized as well.
  EXPECT_EQ(ColunasValorOrcamento(pesquisa, false), (std::vector<size_t>{5, 3, 1}));
  EXPECT_EQ(ColunasValorOrcamento(comTabela, false), (std::vector<size_t>{}));
}

TEST_F(ColunasOrcamento, OnlyATechnicianOwnerHasColumnsTakenOff) {
  std::vector<std::string> colunas = {"TBGridPesqDESCRICAO", "TBGridPesqVALOR_TOTAL"};
  // Written as try and catch because the message text is checked too, not just the exception type.
  try {
    RemoveColunasValorOrcamento(colunas, conn_, false);
    ADD_FAILURE() << "no owner accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Owner do connection não atribuído!");
  }
  SetDonoConexao(conn_, dono_);
  RemoveColunasValorOrcamento(colunas, conn_, false);
  EXPECT_EQ(colunas.size(), 2u) << "an owner without the method";
  // The lambda below captures this variable by reference, so changing it later changes the owner's
  // answer without a new registration.
  bool tecnico = false;
  dono_->Registra("VerificaSeOrcamentistaTecnico", [&] { return tecnico; });
  RemoveColunasValorOrcamento(colunas, conn_, false);
  EXPECT_EQ(colunas.size(), 2u);
  tecnico = true;
  RemoveColunasValorOrcamento(colunas, conn_, false);
  EXPECT_EQ(colunas, (std::vector<std::string>{"TBGridPesqDESCRICAO"}));
  // Registering the same name again replaces the former method. An exception thrown by the owner
  // must reach the caller instead of being taken for a no.
  dono_->Registra("VerificaSeOrcamentistaTecnico", [] () -> bool { throw std::logic_error("falhou"); });
  EXPECT_THROW(RemoveColunasValorOrcamento(colunas, conn_, false), std::logic_error);
}

}  // namespace
}  // namespace vyn::util
