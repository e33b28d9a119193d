// The wrapper's own search component, and the statement of next/previous
// by key as SQL Server gets it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {
namespace {

// Drives a TTB through a scripted search component and checks the neighbour statements that
// SentencaVizinho builds for two dialects. The fixture loads its rows through direct_, while the
// tables from Tabela read through conn_, so the rows are in place before a table is built. In the
// search tests the answer goes from PesquisaRoteiro::Execute to TTB::Pesquisa, which positions the
// table by the index fields given to Tabela. A counting window, registered statically on TTB,
// shows which of the two search paths ran. Because it is static, TearDown has to clear it between
// tests.
class TBPesquisaComponenteTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    test::LoadFixture(direct_, "framework_tb_navegacao.sql");
    // Order 11 is the one the component test picks; 10 and 12 lie on either side, so a wrong
    // position would show in CODIGO.
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO, VALOR) values (1, 10, 'ORDEM A', 1.5), "
        "(1, 11, null, 2), (1, 12, 'ORDEM D', 16)");
    direct_.Execute("insert into TNUM_OS_ITEM values (1, 10, 1, 2), (1, 10, 2, 3)");
    conn_ = Nova("DM");
    conn_->Open();
    // A fatal failure in SetUp skips the test body but still runs TearDown, which copes with a
    // connection that did not open.
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    TTB::SetJanelaPesquisa(nullptr);
    // Tables hold the raw pointer from conn_.get(). They are locals of the test body, so they are
    // gone before the connection is released here.
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Builds a table but does not open it explicitly. The connection, table name and index are set
  // before Loaded(), and the order of the fields in indice decides how a key such as "1;11" is
  // split.
  std::unique_ptr<TTB> Tabela(const std::string& tabela, const std::string& indice = {}) {
    auto tb = std::make_unique<TTB>("tb" + tabela);
    tb->SetConnection(conn_.get());
    tb->SetTableName(tabela);
    tb->SetIndexFieldNamesTB(indice);
    tb->Loaded();
    return tb;
  }
  std::unique_ptr<TJUVConnection> conn_;
};

// A search component that answers what the test scripts.
class PesquisaRoteiro : public TPesquisaGeral {
 public:
  std::string resposta, nome;
  // Not owned: the fixture's conn_ keeps the connection alive.
  TJUVConnection* conexao = nullptr;
  int execucoes = 0;
  void SetConnection(TJUVConnection* connection) override { conexao = connection; }
  void SetNomePesquisa(const std::string& n) override { nome = n; }
  std::string Execute() override {
    ++execucoes;
    return resposta;
  }
};

// The generic window, closed without a choice: not shown while the table
// has a component.
class JanelaProibida : public TTB::TJanelaPesquisa {
 public:
  int chamadas = 0;
  // The comma operator counts the call first and then returns the empty answer, which the table
  // treats as nothing chosen.
  TTB::TRespostaPesquisa Pesquisa(TTB&, const TTB::TPedidoPesquisa&) override { return ++chamadas, Nada(); }
  TTB::TRespostaPesquisa PesquisaAvancada(TTB&, const std::string&) override { return ++chamadas, Nada(); }
  TTB::TRespostaPesquisa Pesquisa3(TTB&, const std::string&, const std::string&, const std::string&) override {
    return ++chamadas, Nada();
  }
  static TTB::TRespostaPesquisa Nada() { return {}; }
};

TEST_F(TBPesquisaComponenteTest, ComponentChoosesTheRecordByKey) {
  auto janela = std::make_shared<JanelaProibida>();
  TTB::SetJanelaPesquisa(janela);
  PesquisaRoteiro pesquisa;
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  // Assigning the component also hands it the table's connection at once, before any search runs.
  tb->Set_Pesquisa(&pesquisa);
  EXPECT_EQ(pesquisa.conexao, conn_.get());
  ASSERT_TRUE(tb->_TabelaVaziaPrimeiraExecucao) << "a table that would open empty the first time";

  // The parts follow the index fields: 1 goes to COD_EMPRESA and 11 to CODIGO.
  pesquisa.resposta = "1;11";
  EXPECT_TRUE(tb->Pesquisa("consulta_os", 7));
  EXPECT_EQ(pesquisa.nome, "consulta_os");
  ASSERT_EQ(tb->RecordCount(), 1u) << "positioned although the first open would be empty";
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
  EXPECT_TRUE(tb->_TabelaVaziaPrimeiraExecucao) << "restored after the call";

  // An answer of spaces counts as blank, just like an empty one. Both must return false and leave
  // the table on order 11.
  for (const std::string blank : {"", "   "}) {
    pesquisa.resposta = blank;
    EXPECT_FALSE(tb->Pesquisa("consulta_os")) << "[" << blank << "]";
    ASSERT_EQ(tb->RecordCount(), 1u) << "nothing chosen: the table stays";
    EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
  }
  // One chosen key plus two blank answers make three runs. A blank answer does not fall through to
  // the generic window, so its count stays at 0.
  EXPECT_EQ(pesquisa.execucoes, 3);
  EXPECT_EQ(janela->chamadas, 0);

  // Without the component the generic window answers again.
  tb->Set_Pesquisa(nullptr);
  EXPECT_FALSE(tb->Pesquisa("consulta_os"));
  EXPECT_EQ(janela->chamadas, 1);
  EXPECT_EQ(pesquisa.execucoes, 3);
  ASSERT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
}

TEST_F(TBPesquisaComponenteTest, ComponentKeyWithAQuoteOrANull) {
  PesquisaRoteiro pesquisa;
  auto texto = Tabela("TNAV_TEXTO", "COD_EMPRESA;CODIGO");
  texto->Set_Pesquisa(&pesquisa);
  // The component passes the quote unescaped; the key still has to match the stored text exactly.
  pesquisa.resposta = "1;O'BRIEN";
  EXPECT_TRUE(texto->Pesquisa("x"));
  ASSERT_EQ(texto->RecordCount(), 1u);
  EXPECT_EQ(texto->FieldByName("CODIGO").AsString(), "O'BRIEN");

  // True means that something was chosen, not that a record was found: this key leaves the table
  // empty.
  pesquisa.resposta = "1;null";
  EXPECT_TRUE(texto->Pesquisa("x")) << "a non-blank answer counts as chosen";
  EXPECT_TRUE(texto->IsEmpty());
}

TEST_F(TBPesquisaComponenteTest, NextAndPreviousStatementForSqlServer) {
  const SqlDialect& ms = DialectFor(DriverKind::kMSSQL);
  auto os = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  os->_TabelaVaziaPrimeiraExecucao = false;
  // The master must stand on a record before the item statements are built, since they take their
  // link values from it.
  os->Posiciona("1;10");
  auto item = Tabela("TNUM_OS_ITEM", "COD_EMPRESA;COD_OS");
  item->SetMasterSource(os.get());
  // Paired by position with the item's index: COD_EMPRESA with COD_EMPRESA, CODIGO with COD_OS.
  item->MasterFields = "COD_EMPRESA;CODIGO";
  const Value atual(int64_t{1});

  // The first argument selects next (true) or previous (false). Of the listed fields only the
  // last, ITEM, is selected and compared; the whole list goes into the order. The dialect and
  // database kind come from the arguments, so one table can produce the texts of both databases.
  const TTBSql proximo =
      item->SentencaVizinho(true, false, "COD_EMPRESA;COD_OS;ITEM", atual, util::TTipoBanco::tbSQLServer, ms);
  EXPECT_EQ(proximo.commandText.rfind("select top 1 ITEM from TNUM_OS_ITEM", 0), 0u) << proximo.commandText;
  EXPECT_NE(proximo.commandText.find("ITEM > :XVIZINHO"), std::string::npos) << proximo.commandText;
  EXPECT_NE(proximo.commandText.find("COD_OS"), std::string::npos) << "the master link";
  EXPECT_TRUE(proximo.commandText.ends_with(" order by COD_EMPRESA,COD_OS,ITEM")) << proximo.commandText;
  EXPECT_EQ(proximo.commandText.find("limit"), std::string::npos);
  ASSERT_NE(proximo.params.Find("XVIZINHO"), nullptr);
  // The current key travels as a bound parameter and is not written into the text.
  EXPECT_EQ(proximo.params.Find("XVIZINHO")->value.AsInteger(), 1);

  // Going back needs both the < and the descending order: without desc, top 1 would return the
  // lowest item instead of the nearest one below.
  const TTBSql anterior = item->SentencaVizinho(false, false, "ITEM", atual, util::TTipoBanco::tbSQLServer, ms);
  EXPECT_EQ(anterior.commandText.rfind("select top 1 ITEM from TNUM_OS_ITEM", 0), 0u) << anterior.commandText;
  EXPECT_NE(anterior.commandText.find("ITEM < :XVIZINHO"), std::string::npos) << anterior.commandText;
  EXPECT_TRUE(anterior.commandText.ends_with(" order by ITEM desc")) << anterior.commandText;

  // The same request for PostgreSQL moves the row limit from the select list to the end of the
  // text.
  const TTBSql pg = item->SentencaVizinho(true, false, "ITEM", atual, util::TTipoBanco::tbPostgreSQL,
                                          DialectFor(DriverKind::kPG));
  EXPECT_EQ(pg.commandText.find("top 1"), std::string::npos) << pg.commandText;
  EXPECT_TRUE(pg.commandText.ends_with(" order by ITEM limit 1")) << pg.commandText;

  // A field list of blanks leaves no key to compare, so it is refused with an exception.
  EXPECT_THROW(item->SentencaVizinho(true, false, " ", atual, util::TTipoBanco::tbSQLServer, ms), DataSetError);
}

}  // namespace
}  // namespace vyn::data
