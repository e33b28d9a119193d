// Service tracking: the fixed layout with its display labels, and the rows
// of an order's requisition needs from budgets, other orders and stock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "messaging/dataset_transport.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// The table starts with a foreign column and one row, so passing means the layout routine throws
// away old columns and data rather than adding to them. The table's own name has to survive that
// reset.
TEST(RastreioLayout, ThirtyFiveFieldsWithTheirLabelsAndNoRows) {
  MemTable t("cdsRastreio");
  t.AddColumn(Column{"VELHA", FieldType::dtInt32});
  t.AppendRow({1});
  BLServico::CriarClientRastreioServico(&t);
  EXPECT_EQ(t.Name(), "cdsRastreio");
  ASSERT_EQ(t.ColumnCount(), 35u);
  EXPECT_TRUE(t.IsEmpty());
  EXPECT_FALSE(t.FindColumn("VELHA"));
  // One expected column. Size is checked too, and in the table below it is 0 for the types other
  // than strings.
  struct Caso {
    size_t posicao;
    const char* nome;
    FieldType tipo;
    int32_t tamanho;
    const char* rotulo;
  };
  // A sample of nine of the 35 positions, including the first and the last. Positions 16 and 25
  // pin that some columns carry an empty label on purpose, so a caller can't count on a title for
  // each one.
  const Caso casos[] = {
      {0, "produzido_para", FieldType::dtAnsiString, 100, "Produzido Para"},
      {1, "qtde_solicitada", FieldType::dtDouble, 0, "Qtde. Solicitada"},
      {4, "prev_entrega", FieldType::dtDateTime, 0, "Previsão de Entrega do Serviço"},
      {8, "cod_solicitacao", FieldType::dtInt32, 0, "Cód. Solicitação"},
      {16, "cod_produto", FieldType::dtInt32, 0, ""},
      {17, "n_servico", FieldType::dtAnsiString, 10, "Nº do serviço"},
      {25, "obs", FieldType::dtAnsiString, 1998, ""},
      {31, "cod_servico", FieldType::dtInt32, 0, "Código do serviço"},
      {34, "qtde_prod_total", FieldType::dtDouble, 0, "Qtde. Produzida"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The column is fetched by position and not by name, so inserting or moving a field in the
    // layout fails here even when all the names still exist.
    const Column& col = t.Columns()[c.posicao];
    EXPECT_EQ(col.name, c.nome);
    EXPECT_EQ(col.type, c.tipo);
    EXPECT_EQ(col.size, c.tamanho);
    EXPECT_EQ(col.label, c.rotulo);
  }
  // A null table must raise std::runtime_error with this exact text. An exception of another type
  // would leave the handler and fail the test as well.
  try {
    BLServico::CriarClientRastreioServico(nullptr);
    ADD_FAILURE() << "no table accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CriarClientRastreioServico: O clientdataset não está criado");
  }
}

// Labels are display data that the transport text does not carry. Whoever reads the text back gets
// the values with blank labels and must apply the layout again to have titles.
TEST(RastreioLayout, LabelsStayOutOfTheDatasetText) {
  MemTable com;
  BLServico::CriarClientRastreioServico(&com);
  com.AppendRow();
  com.Set(0, "produzido_para", Value("Estoque"));
  // The copy is taken after the row is filled and then loses its labels, which leaves labels as
  // the sole difference between the two tables. Equal texts then prove that labels are not
  // written.
  MemTable sem = com;
  for (size_t c = 0; c < sem.ColumnCount(); ++c) sem.SetColumnLabel(c, "");
  const std::string texto = VYNFDTransport::ConvertToString(com);
  EXPECT_EQ(texto, VYNFDTransport::ConvertToString(sem));
  // The second serializer is held to the same rule, with the same flag passed on both sides.
  EXPECT_EQ(VYNFDTransport::FDDataSetToString(&com, true), VYNFDTransport::FDDataSetToString(&sem, true));
  MemTable lida;
  VYNFDTransport::ConvertFromString(lida, texto);
  EXPECT_EQ(lida.Get(0, "produzido_para").AsString(), "Estoque");
  EXPECT_EQ(lida.Columns()[0].label, "");
}

// Seeds one small database per test: order 100 of company 1 is the order being tracked, and the
// other records are either its sources or near misses that must stay out of the result.
class Rastreio : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "servrs");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    // The statements run in turn on the one connection. Need 2 is inserted before need 1, so
    // ascending output must come from the query. Budget 200 shares its code with order 200 but has
    // customer 8, which exposes a join that mixes the two. Needs 6 and 7 belong to another company
    // and another order. Stock need 4 has 10 - 4 = 6 uncommitted, and need 5 has 3 - 3 = 0.
    for (const char* sql : {
             "insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_PREVISTA, QTDE_PROD_TOTAL) values"
             " (1, 100, 'OS-100', 'Eixo', '2026-05-20', 3),"
             " (1, 200, 'OS-200', 'Caixa', '2026-04-10', 2)",
             "update TOS set COD_CLIENTE = 9 where CODIGO = 200",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO) values"
             " (1, 200, 1, '200/1', 'Tampa')",
             "insert into tcliente (cod_empresa, codigo, nome) values (1, 9, 'ACME'), (1, 8, 'Outro')",
             "insert into torcamento (cod_empresa, codigo, n_orcamento, versao_orcamento, cod_cliente, responsavel,"
             " dt_previsao_entrega, dt_aprovacao, cliente_entrega) values"
             " (1, 500, '123', '', 9, 'Ana', '2026-06-01', null, 'ACME Sul'),"
             " (1, 501, '123', '2', 9, 'Rui', null, '2026-01-15', null),"
             " (1, 200, '999', '', 8, 'Nao', null, null, null)",
             "insert into torcamento_itens (cod_empresa, guid_linha, descricao_item_orcamento, n_pedido,"
             " n_pedido_item) values (1, 'IT1', 'Eixo longo', 'PED-1', '2')",
             // needs 1-2 from budgets, 3 from order 200, 4 and 5 from stock
             "insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao)"
             " values (1, 100, 2, 'G2'), (1, 100, 1, 'G1'), (1, 100, 3, 'G3'), (1, 100, 4, 'G4'), (1, 100, 5, 'G5'),"
             " (2, 100, 6, 'G6'), (1, 101, 7, 'G7')",
             "insert into tsol_max (guid_linha, cod_empresa, cod_produto, situacao, dt_necessidade, detalhe, obs,"
             " qtde, qtde_comprometida, qtde_entregue, qtde_entregue_compromet) values"
             " ('G1', 1, 7, 'Aberta', '2026-03-01', null, null, null, null, null, null),"
             " ('G2', 1, 8, 'Aberta', null, null, null, null, null, null, null),"
             " ('G3', 1, 9, 'Parcial', '2026-03-02', null, null, null, null, null, null),"
             " ('G4', 1, null, 'Aberta', null, 'Chapa', 'Cortar', 10, 4, 5, 2),"
             " ('G5', 1, null, 'Aberta', null, 'Tubo', null, 3, 3, 0, 0),"
             " ('G6', 2, null, 'Aberta', null, 'Outra', null, 9, 0, 0, 0),"
             " ('G7', 1, null, 'Aberta', null, 'Outra', null, 9, 0, 0, 0)",
             "insert into tsol_max_os (cod_empresa, codigo, cod_os, cod_os_aux, guid_pai, guid_lm, modulo_origem, qtde,"
             " qtde_entregue) values"
             " (1, 1, 500, null, 'G2', 'IT1', 'P88', 4, 1),"
             " (1, 2, 501, null, 'G1', 'IT2', 'P88', null, null),"
             " (1, 3, 200, 1, 'G3', 'LM9', 'M14', null, 1.5)",
         })
      conn_.Execute(sql);
  }
  // The table is handed over without any columns, so the loader has to build the layout itself.
  // The company is fixed at 1.
  MemTable Carregar(int64_t os) {
    MemTable t;
    BLServico::CarregarRastreioServico(conn_, 1, os, t);
    return t;
  }
  std::string db_;
  data::Connection conn_;
};

// Walks the three sources in output order. Rows 0 and 1 come from budgets 501 and 500, row 2 from
// order 200 and row 3 from stock.
TEST_F(Rastreio, BudgetThenServiceThenStockEachInRequisitionOrder) {
  const MemTable t = Carregar(100);
  ASSERT_EQ(t.ColumnCount(), 35u);
  // Five needs give four rows: need 5 has its whole quantity of 3 committed, so nothing is left to
  // list for stock.
  ASSERT_EQ(t.RowCount(), 4u);
  auto s = [&](size_t r, const char* c) { return t.Get(r, c).AsString(); };
  auto nulo = [&](size_t r, const char* c) { return t.Get(r, c).IsNull(); };
  std::vector<std::string> origens, solicitacoes;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    origens.push_back(s(r, "origem"));
    solicitacoes.push_back(s(r, "cod_solicitacao"));
  }
  // The source groups follow each other as budget, service, stock, and the request codes rise
  // inside the budget group although they were inserted as 2, 1.
  EXPECT_EQ(origens, (std::vector<std::string>{"Orçamento", "Orçamento", "Serviço", "Estoque"}));
  EXPECT_EQ(solicitacoes, (std::vector<std::string>{"1", "2", "3", "4"}));

  // budget 123 version 2, then 123 without a version
  EXPECT_EQ(s(0, "produzido_para"), "Orçamento: 123/2-ACME");
  // Number and version are joined with a slash only when there is a version: '123' with '2' gives
  // 123/2, while '123' with an empty version stays 123 in the next row.
  EXPECT_EQ(s(0, "numero_versao_orc"), "123/2");
  EXPECT_EQ(t.Get(0, "qtde_solicitada").AsFloat(), 0.0) << "a null quantity is 0";
  EXPECT_FALSE(nulo(0, "qtde_solicitada"));
  EXPECT_EQ(s(0, "responsavel"), "Rui");
  EXPECT_DOUBLE_EQ(t.Get(0, "data_aprovacao_orc").AsDateTime(), EncodeDate(2026, 1, 15));
  // Budget 501 has an approval date but no delivery date, and budget 500 the reverse, so the two
  // rows together check both columns filled and null.
  EXPECT_TRUE(nulo(0, "prev_entrega_orc"));
  EXPECT_DOUBLE_EQ(t.Get(0, "dt_necessidade").AsDateTime(), EncodeDate(2026, 3, 1));

  EXPECT_EQ(s(1, "produzido_para"), "Orçamento: 123-ACME");
  EXPECT_EQ(s(1, "numero_versao_orc"), "123");
  EXPECT_EQ(s(1, "cliente"), "ACME");
  // The item data is reached through the line key: 'IT1' stands both in tsol_max_os.guid_lm and in
  // torcamento_itens.guid_linha. Row 0 carries 'IT2', which has no item record, and is still
  // listed.
  EXPECT_EQ(s(1, "pedido"), "PED-1");
  EXPECT_EQ(s(1, "pedido_item"), "2");
  EXPECT_EQ(s(1, "descricao_item_orcamento"), "Eixo longo");
  EXPECT_EQ(s(1, "cliente_entrega_orc"), "ACME Sul");
  EXPECT_EQ(t.Get(1, "cod_orcamento").AsInteger(), 500);
  EXPECT_DOUBLE_EQ(t.Get(1, "prev_entrega_orc").AsDateTime(), EncodeDate(2026, 6, 1));
  // Dates are day counts from 30/12/1899, so a null turned into 0 would show up as that day
  // instead of as blank.
  EXPECT_TRUE(nulo(1, "dt_necessidade")) << "no date is no date, not 30/12/1899";
  EXPECT_TRUE(nulo(1, "data_aprovacao_orc"));
  EXPECT_EQ(t.Get(1, "qtde_solicitada").AsFloat(), 4.0);
  EXPECT_EQ(t.Get(1, "qtde_entregue").AsFloat(), 1.0);
  EXPECT_EQ(t.Get(1, "cod_produto").AsInteger(), 8);
  EXPECT_EQ(s(1, "guid_lm"), "IT1");
  EXPECT_EQ(s(1, "guid_solicitacao"), "G2");
  EXPECT_TRUE(nulo(1, "prev_entrega"));
  EXPECT_TRUE(nulo(1, "numero_serv_solicitante"));
  EXPECT_TRUE(nulo(1, "n_servico")) << "the budget names no order";

  // order 200 needs the line; its customer is the order's
  EXPECT_EQ(s(2, "produzido_para"), "Serviço: 200 Caixa");
  EXPECT_EQ(s(2, "numero_serv_solicitante"), "200");
  // Customer 9 comes from the TOS record. Taking budget 200 by mistake would give 'Outro' here and
  // 'Nao' as the responsible person below.
  EXPECT_EQ(s(2, "cliente"), "ACME");
  EXPECT_EQ(t.Get(2, "cod_servico").AsInteger(), 200);
  EXPECT_EQ(s(2, "n_servico"), "OS-200");
  EXPECT_EQ(s(2, "titulo_servico"), "Caixa");
  EXPECT_EQ(s(2, "cod_ordem_servico"), "1");
  // Sub-order fields come from TOS_AUX, found by order 200 and sub-order 1 of the tsol_max_os
  // record.
  EXPECT_EQ(s(2, "cod_os_completo"), "200/1");
  EXPECT_EQ(s(2, "descricao_ordem_servico"), "Tampa");
  EXPECT_DOUBLE_EQ(t.Get(2, "prev_entrega").AsDateTime(), EncodeDate(2026, 4, 10));
  EXPECT_EQ(t.Get(2, "qtde_entregue").AsFloat(), 1.5);
  EXPECT_EQ(t.Get(2, "qtde_prod_total").AsFloat(), 2.0);
  EXPECT_TRUE(nulo(2, "pedido"));
  EXPECT_TRUE(nulo(2, "responsavel"));

  // stock: what is not committed
  EXPECT_EQ(s(3, "produzido_para"), "Estoque");
  EXPECT_EQ(s(3, "detalhe"), "Chapa");
  EXPECT_EQ(s(3, "obs"), "Cortar");
  // Requested and available are both the uncommitted part, 10 - 4 = 6, while the committed 4 has
  // its own column.
  EXPECT_EQ(t.Get(3, "qtde_solicitada").AsFloat(), 6.0);
  EXPECT_EQ(t.Get(3, "qtde_solicitada_comprometida").AsFloat(), 4.0);
  EXPECT_EQ(t.Get(3, "qtde_solicitada_disponivel").AsFloat(), 6.0);
  // Deliveries are netted the same way: 5 delivered less 2 delivered against commitments leaves 3.
  EXPECT_EQ(t.Get(3, "qtde_entregue").AsFloat(), 3.0);
  EXPECT_EQ(t.Get(3, "qtde_prod_total").AsFloat(), 3.0);
  // Order 100 itself is due on 2026-05-20, so a null here shows that its date is not copied to the
  // stock row.
  EXPECT_TRUE(nulo(3, "prev_entrega")) << "stock rows take no order date";
  EXPECT_TRUE(nulo(3, "cliente"));
  EXPECT_TRUE(nulo(3, "cod_servico"));
}

// An order without results still returns the 35 columns, so callers can bind to them without
// testing for an empty table first.
TEST_F(Rastreio, OrderZeroOrUnknownGivesTheEmptyLayout) {
  // Order 0 is given a real record and a need on G4, which has 6 uncommitted. The empty result
  // must therefore come from refusing code 0 and not from a lack of data.
  conn_.Execute("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao)"
                " values (1, 0, 9, 'G4')");
  conn_.Execute("insert into TOS (COD_EMPRESA, CODIGO) values (1, 0)");
  for (int64_t os : {0, 4242}) {
    const MemTable t = Carregar(os);
    EXPECT_EQ(t.ColumnCount(), 35u);
    EXPECT_TRUE(t.IsEmpty()) << os;
  }
}

// The string overload must replace what the caller's variable held, here 'lixo', and decode to the
// same cells as the table overload, nulls included.
TEST_F(Rastreio, TheTextEntryPointCarriesTheSameRows) {
  std::string texto = "lixo";
  BLServico::CarregarRastreioServico(conn_, 1, 100, texto);
  MemTable lida;
  VYNFDTransport::ConvertFromString(lida, texto);
  const MemTable t = Carregar(100);
  ASSERT_EQ(lida.RowCount(), t.RowCount());
  ASSERT_EQ(lida.ColumnCount(), 35u);
  for (size_t r = 0; r < t.RowCount(); ++r)
    for (size_t c = 0; c < t.ColumnCount(); ++c) EXPECT_EQ(lida.Get(r, c), t.Get(r, c)) << r << "," << c;
}

// Both overloads let the database error through instead of returning an empty layout, which would
// look like an order with no needs.
TEST_F(Rastreio, ADatabaseErrorReachesTheCaller) {
  // Dropping a column the query reads makes the statement itself fail. The change stays inside
  // this test because SetUp creates a fresh database.
  conn_.Execute("alter table tsol_max_os drop column guid_lm");
  MemTable t;
  EXPECT_THROW(BLServico::CarregarRastreioServico(conn_, 1, 100, t), data::DatabaseError);
  std::string texto = "velho";
  EXPECT_THROW(BLServico::CarregarRastreioServico(conn_, 1, 100, texto), data::DatabaseError);
  // The old text is cleared even though the call throws, so a caller that catches the error can't
  // take 'velho' for a result.
  EXPECT_EQ(texto, "");
}

}  // namespace
}  // namespace vyn
