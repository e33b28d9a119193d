// Record numbers of the dataset wrapper on PostgreSQL: counters per
// company, master and second field in TGENERAT, draws that never leave a
// caller's transaction or another client's number, the give-back, the
// repair, the primary key's values and the statements for SQL Server.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/dictionary/incremento.h"
#include "framework/data/tb/tb.h"
#include "framework/data/connection/transacao.h"

namespace vyn::data {
namespace {

// Seeding and reading back go through direct_, which is in use before conn_ exists, so the
// expected counter values never come from the connection under test. conn_ carries the wrapper's
// own work.
class TBIncrementoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    // The largest CODIGO of each company is relied on further down: 11 in company 1, 20 in company
    // 2 and 30 in company 0. The repair and the draws taken from the table's rows start from these
    // numbers.
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO, VALOR) values (1, 10, 'ORDEM A', 1.5), "
        "(1, 11, null, 2), (2, 20, 'ORDEM B', 4), (0, 30, 'ORDEM C', 8)");
    direct_.Execute("insert into U_NUM values (3, 1)");
    direct_.Execute("insert into TNUM_SEM_EMPRESA values (1)");
    direct_.Execute("insert into TPRO_PRO values (1, 1), (2, 1)");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    // The default connection is a plain pointer set for the whole program, and one test points it
    // at objects local to its body. Clearing it here keeps the next test from reaching an object
    // that is gone.
    SetXConexaoPadrao(nullptr);
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Open on the rows of `filtro` (all when empty).
  std::unique_ptr<TTB> Abre(const std::string& tabela, const std::string& filtro = {},
                            TJUVConnection* conexao = nullptr) {
    auto tb = std::make_unique<TTB>("tb" + tabela);
    tb->SetConnection(conexao ? conexao : conn_.get());
    tb->SetTableName(tabela);
    tb->Loaded();
    // Cleared before Open, as in the other table helpers of these tests, which count on the first
    // Open bringing rows.
    tb->_TabelaVaziaPrimeiraExecucao = false;
    // U_NUM keeps its company in U_COD_EMPRESA, so that column has to be named in the index; its
    // single row holds company 3, the company its counter is expected under.
    tb->SetIndexFieldNamesTB(tabela == "U_NUM" ? "U_COD_EMPRESA" : "");
    // The filter decides which record is current after Open, and the current record supplies the
    // company of the counter: CODIGO = 20 gives company 2.
    if (!filtro.empty()) {
      tb->SetSqlFilter(filtro);
      tb->SetSqlFiltered(true);
    }
    tb->Open();
    return tb;
  }
  // Gives -1 when the counter row is absent or its VALOR is null, so a missing row fails a
  // comparison with any number drawn here.
  int64_t Valor(int empresa, const std::string& chave) {
    const Value v = direct_.QueryValue("select VALOR from TGENERAT where COD_EMPRESA = :E and TABELA = :T",
                                       {{"E", empresa}, {"T", chave}});
    return v.IsNull() ? -1 : v.AsInteger();
  }
  std::unique_ptr<TJUVConnection> conn_;
};

TEST_F(TBIncrementoTest, DrawsPerCompanyKeyAndKind) {
  struct Caso {
    const char* tabela;
    const char* filtro;
    bool autoInc;
    bool ignoraEmpresa;
    int esperado;
    int empresa;  // of the counter row; 0: none is written
    const char* chave;
  };
  // The order of the cases matters, since the counters live on from one to the next. Company 1's
  // TNUM_OS counter goes 1, 2, then 3 for the row of company 0, then 4 for the row of company 2
  // with the company ignored.
  const Caso casos[] = {
      {"TNUM_OS", "CODIGO = 10", false, false, 1, 1, "TNUM_OS"},  // a new key starts at 1
      {"TNUM_OS", "CODIGO = 10", false, false, 2, 1, "TNUM_OS"},
      {"TNUM_OS", "CODIGO = 20", false, false, 1, 2, "TNUM_OS"},  // companies are independent
      {"TNUM_OS", "CODIGO = 30", false, false, 3, 1, "TNUM_OS"},  // company 0 counts as 1
      {"TNUM_OS", "CODIGO = 20", false, true, 4, 1, "TNUM_OS"},   // company ignored: 1
      {"TNUM_OS", "CODIGO = 20", true, true, 1, 2, "TNUM_OSSEQ"}, // second field: its own company
      {"U_NUM", "", false, false, 1, 3, "U_NUM"},                 // company in U_COD_EMPRESA
      {"TNUM_SEM_EMPRESA", "", false, false, 0, 0, ""},           // no company column
      {"TNUM_OS_ITEM", "", true, false, -1, 0, ""},               // no second field
      {"TPRO_PRO", "COD_EMPRESA = 2", false, false, 0, 0, ""},    // a missing TPRO_PRO elsewhere
      {"TPRO_PRO", "COD_EMPRESA = 1", false, false, 1, 1, "TPRO_PRO"},
      {"TPRO_PRO", "COD_EMPRESA = 2", false, false, 0, 0, ""},    // company 1's row is not 2's
  };
  // Holds the number of counter rows after the previous case. A case with empresa 0 must leave it
  // unchanged, so a draw answered with 0 or -1 may not create a row: three rows after the TNUM_OS
  // cases, four after U_NUM, five after TPRO_PRO for company 1.
  int linhas = 0;
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.tabela) + " " + c.filtro);
    auto tb = Abre(c.tabela, c.filtro);
    // Only the company of Incremento follows this flag. With it set on the row of company 2,
    // Incremento draws for company 1 while AutoInc still writes company 2's row.
    tb->_IgnoraEmpresaIncremento = c.ignoraEmpresa;
    EXPECT_EQ(c.autoInc ? tb->AutoInc() : tb->Incremento(), c.esperado);
    if (c.empresa) {
      EXPECT_EQ(Valor(c.empresa, c.chave), c.esperado);
    }
    const int agora = static_cast<int>(Conta("select count(*) from TGENERAT"));
    if (!c.empresa) {
      EXPECT_EQ(agora, linhas);
    }
    linhas = agora;
  }
  EXPECT_EQ(Abre("TNUM_OS")->NomeCampoCodEmpresa(), "COD_EMPRESA");
  EXPECT_EQ(Abre("U_NUM")->NomeCampoCodEmpresa(), "U_COD_EMPRESA");
}

TEST_F(TBIncrementoTest, DetailsAreNumberedPerMaster) {
  auto os = Abre("TNUM_OS", "COD_EMPRESA = 1");
  // The index is set and the table opened again so that order 10 is the current master and Next
  // reaches order 11; the expected counter keys depend on that order.
  os->SetIndexFieldNamesTB("CODIGO");
  os->Close();
  os->Open();
  auto item = std::make_unique<TTB>("tbItem");
  item->SetConnection(conn_.get());
  item->SetTableName("TNUM_OS_ITEM");
  item->Loaded();
  item->_TabelaVaziaPrimeiraExecucao = false;
  item->SetMasterSource(os.get());
  item->MasterFields = "COD_EMPRESA;CODIGO";
  item->Open();
  EXPECT_EQ(os->RetornaValoresIndicePrimario(), "1;10");
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(item->Incremento(), n);
  os->Next();
  EXPECT_EQ(item->Incremento(), 1);
  // The counter key is the detail table's name followed directly by the master's key values, here
  // TNUM_OS_ITEM and 1;10. Moving the master to 1;11 therefore starts a new count at 1.
  EXPECT_EQ(Valor(1, "TNUM_OS_ITEM1;10"), 3);
  EXPECT_EQ(Valor(1, "TNUM_OS_ITEM1;11"), 1);
  // With the relation ignored the key is the bare table name. The master still stands on order 11,
  // whose counter is at 1, so a draw from that counter would give 2; the 1 shows a separate
  // counter.
  item->_IngoraRelacionamentoIncremento = true;
  EXPECT_EQ(item->Incremento(), 1);
  EXPECT_EQ(Valor(1, "TNUM_OS_ITEM"), 1);
}

TEST_F(TBIncrementoTest, AfterDrawEventAndNumbersFromTheTable) {
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1");
  std::vector<int> vistos;
  tb->DepoisIncremento = [&](int n) { vistos.push_back(n); };
  EXPECT_EQ(tb->Incremento(), 1);
  // The filtered rows are 10 and 11, so the number is 11 + 1 = 12. The event fires for it as well,
  // while the row in TGENERAT stays at 1.
  tb->_AutoIncrementoRelacionado = true;  // the filtered rows' maximum + 1, no counter
  EXPECT_EQ(tb->Incremento(), 12);
  EXPECT_EQ(vistos, (std::vector<int>{1, 12}));
  EXPECT_EQ(Valor(1, "TNUM_OS"), 1);
}

// Each thread has its own connection, its own table object and its own result list, so the counter
// row in the database is all they compete for.
TEST_F(TBIncrementoTest, TwoConnectionsDrawingTogetherNeverShareANumber) {
  auto outra = Nova("DM2");
  outra->Open();
  auto a = Abre("TNUM_OS", "CODIGO = 10");
  auto b = Abre("TNUM_OS", "CODIGO = 10", outra.get());
  std::vector<int> deA, deB;
  const auto tira = [](TTB* tb, std::vector<int>* nums) {
    for (int i = 0; i < 500; ++i) nums->push_back(tb->Incremento());
  };
  std::thread ta(tira, a.get(), &deA), tb(tira, b.get(), &deB);
  // Both joins come before the lists are read, because the threads write to them until they end.
  ta.join();
  tb.join();
  std::set<int> todos(deA.begin(), deA.end());
  todos.insert(deB.begin(), deB.end());
  // 1000 distinct numbers with minimum 1 and maximum 1000 leave no room for a repeated or a
  // skipped one.
  EXPECT_EQ(todos.size(), 1000u);
  EXPECT_EQ(*todos.begin(), 1);
  EXPECT_EQ(*todos.rbegin(), 1000);
  EXPECT_EQ(Valor(1, "TNUM_OS"), 1000);
}

TEST_F(TBIncrementoTest, ADrawInARolledBackTransactionStaysUsed) {
  auto tb = Abre("TNUM_OS", "CODIGO = 10");
  EXPECT_EQ(tb->Incremento(), 1);  // the row exists
  {
    // The block ends without a commit, so the insert of order 99 is undone. It serves as proof of
    // the rollback, next to a counter that must still read 3.
    Transacao t(conn_->Link());
    conn_->Link().Execute("insert into TNUM_OS (COD_EMPRESA, CODIGO) values (1, 99)");
    EXPECT_EQ(tb->Incremento(), 2);
    EXPECT_TRUE(conn_->InTransaction());  // the caller's transaction is the caller's
    EXPECT_EQ(tb->Incremento(), 3);
  }
  EXPECT_EQ(Conta("select count(*) from TNUM_OS where CODIGO = 99"), 0);
  EXPECT_EQ(Valor(1, "TNUM_OS"), 3);
  // A new key inside a transaction too.
  {
    Transacao t(conn_->Link());
    // The first AutoInc has no counter row to raise and must create one, a different path from the
    // draws above. That new row has to outlive the rollback too.
    EXPECT_EQ(tb->AutoInc(), 1);
  }
  EXPECT_EQ(Valor(1, "TNUM_OSSEQ"), 1);
  EXPECT_EQ(tb->Incremento(), 4);
}

TEST_F(TBIncrementoTest, TheDefaultConnectionDrawsOnlyOnTheTablesDatabase) {
  auto tb = Abre("TNUM_OS", "CODIGO = 10");
  // Walks through the conditions for drawing on the default connection: it must be set, connected
  // and on the table's own database, and _Thread must be off. Failing one of them, the table's own
  // link is used.
  EXPECT_EQ(&tb->ConexaoIncremento(), &conn_->Link());
  auto mesma = Nova("Padrao");
  SetXConexaoPadrao(mesma.get());
  EXPECT_EQ(&tb->ConexaoIncremento(), &conn_->Link());  // not connected
  mesma->Open();
  EXPECT_EQ(&tb->ConexaoIncremento(), &mesma->Link());
  tb->_Thread = true;
  EXPECT_EQ(&tb->ConexaoIncremento(), &conn_->Link());
  tb->_Thread = false;
  const std::string outroBanco = test::FreshDatabase(test::SharedCluster(), "fwb");
  EscreveAlias(ini_, "PG2", outroBanco);
  TJUVConnection longe("Longe");
  longe.SetAlias("PG2");
  longe.Open();
  ASSERT_TRUE(longe.Connected());
  SetXConexaoPadrao(&longe);
  EXPECT_EQ(&tb->ConexaoIncremento(), &conn_->Link());
  EXPECT_EQ(tb->Incremento(), 1);
}

TEST_F(TBIncrementoTest, AFailedDrawSaysWhy) {
  auto tb = Abre("TNUM_OS", "CODIGO = 10");
  // Dropping the counter table makes the draw fail inside the database. The name is searched in
  // lower case because PostgreSQL folds unquoted names to lower case in its messages.
  direct_.Execute("drop table TGENERAT");
  try {
    tb->Incremento();
    FAIL() << "no error";
  } catch (const DataSetError& e) {
    // A find position of 0 means the text starts with this prefix.
    EXPECT_EQ(std::string(e.what()).rfind("Error Message: ", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("tgenerat"), std::string::npos) << e.what();
  }
}

TEST_F(TBIncrementoTest, OnlyTheLastNumberIsGivenBack) {
  // The counter stands at 11 and the current record is order 10. Giving back 10 is refused because
  // the counter has moved past it; lowering it would hand out 11 a second time. On order 11 the
  // number equals the counter, which drops to 10.
  direct_.Execute("insert into TGENERAT values (1, 'TNUM_OS', 11)");
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1");
  tb->SetIndexFieldNamesTB("CODIGO");
  tb->Close();
  tb->Open();
  const auto antigo = tb->DevolucaoIncremento();  // number 10
  ASSERT_TRUE(antigo);
  EXPECT_EQ(antigo->numero, 10);
  EXPECT_FALSE(DevolveNumero(conn_->Link(), antigo->empresa, antigo->tabela, antigo->numero));
  EXPECT_EQ(Valor(1, "TNUM_OS"), 11);
  tb->Next();
  const auto ultimo = tb->DevolucaoIncremento();
  ASSERT_TRUE(ultimo);
  EXPECT_TRUE(DevolveNumero(conn_->Link(), ultimo->empresa, ultimo->tabela, ultimo->numero));
  EXPECT_EQ(Valor(1, "TNUM_OS"), 10);
  EXPECT_FALSE(Abre("TNUM_SEM_EMPRESA")->DevolucaoIncremento());  // no company column
}

TEST_F(TBIncrementoTest, RepairRaisesTheCounterToTheMaximumNeverBack) {
  struct Caso {
    const char* linha;  // the counter row before; empty: none
    int64_t depois;
  };
  // Company 1's largest CODIGO is 11: a counter at 5 rises to 11, one at 50 stays, and a missing
  // row is created with 11. The table is open on order 10 alone, so the maximum is not taken from
  // the filtered rows.
  const Caso casos[] = {{"5", 11}, {"50", 50}, {"", 11}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linha);
    direct_.Execute("delete from TGENERAT");
    if (*c.linha) direct_.Execute(std::string("insert into TGENERAT values (1, 'TNUM_OS', ") + c.linha + ")");
    auto tb = Abre("TNUM_OS", "CODIGO = 10");
    tb->ArrumaIncrementos();
    EXPECT_EQ(Valor(1, "TNUM_OS"), c.depois);
    EXPECT_EQ(Conta("select count(*) from TGENERAT"), 1);
  }
  // Inside the caller's transaction: written at once, the transaction left
  // open and no draw kept waiting for the counter row.
  auto tb = Abre("TNUM_OS", "CODIGO = 20");
  {
    Transacao t(conn_->Link());
    tb->ArrumaIncrementos();
    EXPECT_TRUE(conn_->InTransaction());
    EXPECT_EQ(tb->Incremento(), 21);
  }
  // Read after the block ended without a commit: the repair raised company 2 to 20 and the draw to
  // 21, and both outlast the rollback.
  EXPECT_EQ(Valor(2, "TNUM_OS"), 21);
}

TEST_F(TBIncrementoTest, PrimaryKeyAndItsValues) {
  auto tb = Abre("TNUM_OS", "CODIGO = 10");
  EXPECT_EQ(tb->IndicePrimario(), "COD_EMPRESA;CODIGO");
  struct Caso {
    const char* indice;
    const char* valores;
  };
  // An empty or blank list stands for the primary key. A single unknown field empties the whole
  // result, so a caller never gets a key with a part missing.
  const Caso casos[] = {
      {"", "1;10"}, {"  ", "1;10"}, {"CODIGO;DESCRICAO", "10;ORDEM A"}, {"CODIGO;NAO_EXISTE", ""}};
  for (const Caso& c : casos) EXPECT_EQ(tb->RetornaValoresIndicePrimario(c.indice), c.valores) << c.indice;
  TTB fechada;
  fechada.SetTableName("TNUM_OS");
  EXPECT_EQ(fechada.RetornaValoresIndicePrimario(), "");
  fechada.SetTableName("TDESCONHECIDA");
  EXPECT_EQ(fechada.IndicePrimario(), "");
}

TEST_F(TBIncrementoTest, ReservationWithoutCreatingAMissingRow) {
  const ChaveContador chave{1, "TNOVA"};
  // With false as last argument a missing row is not created and the call yields no number.
  EXPECT_FALSE(ReservaNumeros(conn_->Link(), chave, 1, false));
  EXPECT_EQ(Conta("select count(*) from TGENERAT"), 0);
  // The result is the last number of the block: five numbers on a new key are 1 to 5 and give 5,
  // so the next single draw gives 6.
  EXPECT_EQ(ReservaNumeros(conn_->Link(), chave, 5), 5);
  EXPECT_EQ(ReservaNumeros(conn_->Link(), chave, 1, false), 6);
  // The business routines' keys match in any letter case.
  EXPECT_EQ(ReservaNumeros(conn_->Link(), {1, "tnova", true}, 1), 7);
}

TEST(TextosReservaTest, SqlServerAndPostgreSQL) {
  // Both dialects raise the counter and return the new value in one statement, with an output
  // clause here and returning on PostgreSQL, so no other client can come between the update and
  // the read.
  const TextosContador ms = TextosReserva(DialectFor(DriverKind::kMSSQL), {1, "TNUM_OS"});
  EXPECT_EQ(ms.sobe,
            "update TGENERAT set VALOR = VALOR + :PASSO output inserted.VALOR where TABELA = :TABELA and "
            "COD_EMPRESA = :COD_EMPRESA");
  EXPECT_EQ(ms.trava, "select count(*) from TGENERAT with (tablockx, holdlock)");
  EXPECT_EQ(ms.insere, "insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (:COD_EMPRESA, :TABELA, :PASSO)");
  // Without a company the update does not filter by one, and a newly inserted row gets the literal
  // company 1. The third member switches both sides of the key comparison to upper case.
  const TextosContador semEmpresa = TextosReserva(DialectFor(DriverKind::kMSSQL), {std::nullopt, "TOS", true});
  EXPECT_EQ(semEmpresa.sobe,
            "update TGENERAT set VALOR = VALOR + :PASSO output inserted.VALOR where upper(TABELA) = upper(:TABELA)");
  EXPECT_EQ(semEmpresa.insere, "insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (1, :TABELA, :PASSO)");
  const TextosContador pg = TextosReserva(DialectFor(DriverKind::kPG), {1, "TNUM_OS"});
  EXPECT_EQ(pg.sobe,
            "update TGENERAT set VALOR = VALOR + :PASSO where TABELA = :TABELA and COD_EMPRESA = :COD_EMPRESA "
            "returning VALOR");
  EXPECT_EQ(pg.trava, "lock table TGENERAT in share row exclusive mode");
}

}  // namespace
}  // namespace vyn::data
