// The dataset wrapper on PostgreSQL: the empty first open, fields from the
// dictionary, sending changes, details following their master, the trace
// and the open's errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {
namespace {

// Each test gets freshly loaded fixture tables plus three TCLIENTE rows, two of company 1 and one
// of company 2, written through direct_, while the tables under test read through conn_. Tabela
// hands out a closed table. A test sets its flags, filter and key order, opens it, and compares
// the generated statement, the rows, or what direct_ reads back. The tables get a raw pointer to
// conn_, and as locals of the test bodies they are gone before TearDown destroys it.
class TBTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
    direct_.Execute(
        "insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, VALOR, \"auto\") values (1, 1, 'ANA', 1.5, 7), "
        "(1, 2, 'BETO', 2, 8), (2, 1, 'CAIO', 3, 9)");
    conn_ = Nova("DM");
    conn_->Open();
    // A fatal failure here makes GoogleTest skip the test body but still run TearDown.
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    // The default connection is cleared before conn_ is destroyed, so that it cannot be left
    // pointing at a dead object.
    SetXConexaoPadrao(nullptr);
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Loaded comes after the connection and table name are set. The table is returned closed because
  // the tests set properties that must be in place before Open.
  std::unique_ptr<TTB> Tabela(const std::string& nome, const std::string& tabela) {
    auto tb = std::make_unique<TTB>(nome);
    tb->SetConnection(conn_.get());
    tb->SetTableName(tabela);
    tb->Loaded();
    return tb;
  }
  std::unique_ptr<TJUVConnection> conn_;
};

// The first open asks for null in every key column, which matches none of the three rows.
// Reopening the same object drops that condition and reads all three. The names given in lower
// case come out upper-cased in both statements.
TEST_F(TBTest, FirstOpenIsEmptyByTheKeyAndTheSecondReads) {
  auto tb = Tabela("tbCliente", "tcliente");
  tb->SetIndexFieldNamesTB("cod_empresa;codigo");
  tb->Open();
  EXPECT_TRUE(tb->EmTabelaVazia());
  EXPECT_EQ(tb->RecordCount(), 0u);
  EXPECT_EQ(tb->InternalQuery().CommandText(),
            "Select * from TCLIENTE where (COD_EMPRESA is null  and CODIGO is null ) order by COD_EMPRESA,CODIGO");
  tb->Close();
  tb->Open();
  EXPECT_FALSE(tb->EmTabelaVazia());
  EXPECT_EQ(tb->RecordCount(), 3u);
  EXPECT_EQ(tb->InternalQuery().CommandText(), "Select * from TCLIENTE order by COD_EMPRESA,CODIGO");
}

TEST_F(TBTest, WhichTablesReadRowsAtTheFirstOpen) {
  struct Caso {
    const char* tabela;
    bool vaziaPrimeira;
    bool filtro;
    int packetRecords;
    // Expected EmTabelaVazia, which tells whether the empty open was applied, not whether rows
    // came.
    bool vazia;
  };
  const Caso casos[] = {
      {"TCFG_SER", true, false, 1, false},   // a configuration table
      {"TCLIENTE", true, true, 1, false},    // an active filter
      {"TCLIENTE", false, false, 1, false},  // switched off
      {"TSEM_CHAVE", true, false, 1, true},  // no key: the condition is empty
      {"TCFG_SER", true, false, 0, true},    // no packets
  };
  // The row makes the keyless case meaningful: EmTabelaVazia is true there and yet IsEmpty must be
  // false.
  direct_.Execute("insert into TSEM_CHAVE values (1, 'A')");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.tabela);
    auto tb = Tabela("tb", c.tabela);
    tb->_TabelaVaziaPrimeiraExecucao = c.vaziaPrimeira;
    tb->PacketRecords = c.packetRecords;
    if (c.filtro) {
      // Matches customers (1, 1) and (2, 1), so this open has rows to return.
      tb->SetSqlFilter("CODIGO = 1");
      tb->SetSqlFiltered(true);
    }
    tb->Open();
    EXPECT_EQ(tb->EmTabelaVazia(), c.vazia);
    // Without key fields the no-rows condition is empty: the rows come anyway.
    const bool semChave = std::string(c.tabela) == "TSEM_CHAVE";
    EXPECT_EQ(tb->IsEmpty(), c.vazia && !semChave);
  }
}

TEST_F(TBTest, FieldsTakeTheirDictionaryAttributes) {
  auto tb = Tabela("tbCliente", "TCLIENTE");
  tb->_TabelaVaziaPrimeiraExecucao = false;
  // Set before Open, since the display formats of VALOR and PERC are expected to carry this mask
  // once the fields exist.
  tb->Mascaras.percentual = "#,##0.00";
  tb->Open();
  EXPECT_EQ(tb->Campos().size(), 13u);
  // The column "auto" appears as field aut_, while AutoIncremento below keeps the column's own
  // name.
  EXPECT_EQ(tb->Campos()[5], "aut_");
  EXPECT_EQ(tb->_CamposVisiveis(), (std::vector<std::string>{"CODIGO", "NOME", "VALOR"}));
  EXPECT_EQ(std::count(tb->_CamposLog().begin(), tb->_CamposLog().end(), "OBS"), 0);
  EXPECT_EQ(tb->AutoIncremento, "auto");
  EXPECT_TRUE(tb->FieldByName("COD_EMPRESA").inKey);
  EXPECT_FALSE(tb->FieldByName("NOME").inKey);
  EXPECT_EQ(tb->FieldByName("VALOR").displayFormat, "#,##0.00");
  EXPECT_EQ(tb->FieldByName("PERC").displayFormat, "#,##0.00");
  EXPECT_EQ(tb->FieldByName("NOME").Label(), "Nome");
  EXPECT_EQ(tb->FieldByName("NOME").tag, -1);
  // No key order was set, so the row is located rather than assumed to be first. Customer (1, 1)
  // was inserted with 7 in "auto".
  ASSERT_TRUE(tb->Locate("COD_EMPRESA;CODIGO", {1, 1}));
  EXPECT_EQ(tb->FieldByName("aut_").AsInteger(), 7);
  // A new field list on the open table: closed, fields made again, reopened.
  tb->Set_CamposSlq("codigo, nome");
  EXPECT_TRUE(tb->Active());
  EXPECT_EQ(tb->InternalQuery().CommandText(), "Select CODIGO, NOME from TCLIENTE");
  EXPECT_EQ(tb->FieldCount(), 2u);
  EXPECT_EQ(tb->Campos(), (std::vector<std::string>{"CODIGO", "NOME"}));
  EXPECT_EQ(tb->FieldByName("NOME").Label(), "Nome");
}

TEST_F(TBTest, ChangesAreSentUpperCasedWithOneFieldChangeNotice) {
  auto tb = Tabela("tbCliente", "TCLIENTE");
  tb->_TabelaVaziaPrimeiraExecucao = false;
  int avisos = 0;
  // Counts notices for NOME alone, in either case, so other fields set below do not disturb the
  // total.
  tb->OnFieldChange = [&](TTB&, Field& f) {
    if (f.Name() == "nome" || f.Name() == "NOME") ++avisos;
  };
  tb->Open();
  ASSERT_TRUE(tb->Locate("COD_EMPRESA;CODIGO", {1, 2}));
  tb->Edit();
  tb->FieldByName("NOME").SetValue("beto ávila");
  tb->Post();
  // Storing the text upper-cased must not raise a second notice. The count is checked before the
  // insert, which sets NOME again.
  EXPECT_EQ(avisos, 1);
  tb->Insert();
  tb->FieldByName("COD_EMPRESA").SetValue(3);
  tb->FieldByName("CODIGO").SetValue(1);
  tb->FieldByName("NOME").SetValue("novo");
  tb->FieldByName("aut_").SetValue(42);
  tb->Post();
  // One call sends both the update and the insert: 0 means no errors, and no change stays pending.
  // The checks that follow read through direct_, so they see the database and not the table's own
  // memory.
  EXPECT_EQ(tb->ApplyUpdates(), 0);
  EXPECT_EQ(tb->ChangeCount(), 0u);
  EXPECT_EQ(direct_.QueryValue("select NOME from TCLIENTE where COD_EMPRESA = 1 and CODIGO = 2").AsString(),
            "BETO ÁVILA");
  EXPECT_EQ(direct_.QueryValue("select \"auto\" from TCLIENTE where COD_EMPRESA = 3").AsInteger(), 42);
}

TEST_F(TBTest, DetailFollowsItsMaster) {
  auto pedido = Tabela("tbPedido", "TPEDIDO");
  pedido->_TabelaVaziaPrimeiraExecucao = false;
  pedido->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  auto item = Tabela("tbItem", "TPEDIDO_ITEM");
  item->_TabelaVaziaPrimeiraExecucao = false;
  item->SetMasterSource(pedido.get());
  item->MasterFields = "COD_EMPRESA;CODIGO";
  // Master fields pair with these by position: COD_EMPRESA with COD_EMPRESA, CODIGO with
  // COD_PEDIDO. ITEM has no partner and only takes part in the ordering.
  item->SetIndexFieldNamesTB("COD_EMPRESA;COD_PEDIDO;ITEM");
  pedido->Open();
  item->Open();
  ASSERT_EQ(pedido->XDataSetRelacionadas().size(), 1u);
  EXPECT_EQ(item->InternalQuery().CommandText(),
            "Select * from TPEDIDO_ITEM where (COD_EMPRESA = :COD_EMPRESA) and COD_PEDIDO = :COD_PEDIDO order by "
            "COD_EMPRESA,COD_PEDIDO,ITEM");
  EXPECT_EQ(item->RecordCount(), 2u);
  pedido->Next();
  EXPECT_EQ(item->RecordCount(), 1u);
  EXPECT_EQ(item->FieldByName("QTDE").AsFloat(), 7.0);
  // Controls disabled by DisableControls alone: no refresh.
  pedido->DisableControls();
  // The master is back on the order with two items, but the detail still holds the single row of
  // the second order until EnableControls refreshes it.
  pedido->First();
  EXPECT_EQ(item->RecordCount(), 1u);
  pedido->EnableControls();
  EXPECT_EQ(item->RecordCount(), 2u);
  // A master without rows leaves its details empty.
  pedido->SetSqlFilter("CODIGO = 999");
  pedido->SetSqlFiltered(true);
  EXPECT_TRUE(pedido->IsEmpty());
  EXPECT_TRUE(item->IsEmpty());
  item.reset();  // deregisters
  // The entry stays in the list with a null Tabela, so code walking the list has to check for it.
  EXPECT_EQ(pedido->XDataSetRelacionadas()[0].Tabela, nullptr);
}

TEST_F(TBTest, ChildTablesTwoLevelsDeepAsNestedDatasets) {
  auto pedido = Tabela("tbPedido", "TPEDIDO");
  pedido->_TabelaVaziaPrimeiraExecucao = false;
  // Set before Open, which is what adds the cst_ fields holding the child rows.
  pedido->_CarregarTabelasFilhos = true;
  pedido->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  pedido->Open();
  ASSERT_NE(pedido->FindField("cst_TPEDIDO_ITEM"), nullptr);
  EXPECT_EQ(pedido->FieldByName("cst_TPEDIDO_ITEM").Kind(), FieldKind::fkNested);
  EXPECT_EQ(pedido->FieldByName("CODIGO").AsInteger(), 10);  // back on the first row
  DataSet& itens = pedido->Nested("cst_TPEDIDO_ITEM");
  EXPECT_EQ(itens.RecordCount(), 2u);
  ASSERT_TRUE(itens.Locate("ITEM", {1}));
  // The inner dataset follows the current item: item 1 has two grade rows, item 2 has none.
  EXPECT_EQ(itens.Nested("cst_TPEDIDO_ITEM_GRADE").RecordCount(), 2u);
  ASSERT_TRUE(itens.Locate("ITEM", {2}));
  EXPECT_EQ(itens.Nested("cst_TPEDIDO_ITEM_GRADE").RecordCount(), 0u);
  pedido->Next();
  EXPECT_EQ(pedido->Nested("cst_TPEDIDO_ITEM").RecordCount(), 1u);
  // Filling the nested datasets must not count as an edit of the master.
  EXPECT_EQ(pedido->ChangeCount(), 0u);
}

TEST_F(TBTest, TraceGoesToTheFileTheIniNames) {
  const std::string arquivo = root_ + "/trace.txt";
  auto tb = Tabela("tbPedido", "TPEDIDO");
  tb->_TabelaVaziaPrimeiraExecucao = false;
  tb->Open();
  EXPECT_FALSE(std::filesystem::exists(arquivo));
  tb->Close();
  // Written after the first open, which left no file. The next open picks the setting up on the
  // same connection.
  conn_->INIGravaString("TB", "ArquivoTrace", arquivo);
  tb->SetSqlFilter("CODIGO > 0 or :DATAAGORA is not null");
  tb->SetSqlFiltered(true);
  tb->Open();
  const std::string texto = test::LeArquivo(arquivo);
  // Searching backwards from position 0 makes this a prefix test, because the value after
  // DATAAGORA= is not fixed. The test never sets that parameter, so the table supplies it. The
  // filter is wrapped in parentheses, which keeps its "or" together.
  EXPECT_EQ(texto.rfind(" \nSelect * from TPEDIDO where (CODIGO > 0 or :DATAAGORA is not null)\nDATAAGORA=", 0), 0u) << texto;
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  // The mask keeps the permission bits: only the owner may read or write the trace.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TBTest, OpenErrorsLeaveTheTableClosed) {
  {
    // Built without Tabela, which would have set a connection.
    TTB tb("tbSemConexao");
    tb.SetTableName("TCLIENTE");
    try {
      tb.Open();
      // Reached only if Open returns without throwing.
      ADD_FAILURE();
    } catch (const DataSetError& e) {
      EXPECT_STREQ(e.what(), "Connection não definido para tbSemConexao");
    }
    EXPECT_FALSE(tb.Active());
  }
  auto ruim = Tabela("tbRuim", "TRUIM");
  try {
    ruim->Open();
    ADD_FAILURE();
  } catch (const DataSetError& e) {
    EXPECT_STREQ(e.what(),
                 "Erro no cria campo Self.Name=tbRuim TabelaName = TRUIM campo = CODIGO Tipo = ftNada Tamanho 0");
  }
  EXPECT_FALSE(ruim->Active());
  auto tb = Tabela("tbCliente", "TCLIENTE");
  tb->_TabelaVaziaPrimeiraExecucao = false;
  tb->SetSqlFilter("NAO_EXISTE = 1");
  tb->SetSqlFiltered(true);
  // The filter names a column the table lacks, so the error is a DatabaseError, unlike the
  // DataSetError of the two cases above.
  EXPECT_THROW(tb->Open(), DatabaseError);
  EXPECT_FALSE(tb->Active());
}

TEST_F(TBTest, CallersOwnStatementGetsEveryDictionaryFieldOfItsResult) {
  auto tb = Tabela("tbCliente", "TCLIENTE");
  tb->Set_CamposSlq("codigo");
  // With this set, Open runs the statement and parameter given below instead of building its own.
  // The one-column list set above does not narrow Campos either: it holds all 13 names, as for a
  // full select.
  tb->_IgnoraQueryOnBeforeOpen = true;
  tb->InternalQuery().SetCommandText("select CODIGO, NOME from TCLIENTE where COD_EMPRESA = :E order by CODIGO");
  tb->InternalQuery().ParamByName("E", 1);
  tb->Open();
  EXPECT_EQ(tb->RecordCount(), 2u);
  EXPECT_EQ(tb->Campos().size(), 13u);
  EXPECT_EQ(tb->FieldByName("NOME").Label(), "Nome");
}

TEST_F(TBTest, UnnamedTableGetsAName) {
  auto tb = Tabela("", "TPEDIDO");
  tb->Open();
  // Only the prefix is checked, which leaves room for a suffix after the table name.
  EXPECT_EQ(tb->Name().rfind("TBTPEDIDO", 0), 0u);
  EXPECT_EQ(tb->ProviderName(), "InternalProvider");
}

}  // namespace
}  // namespace vyn::data
