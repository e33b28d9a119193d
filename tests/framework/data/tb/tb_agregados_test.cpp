// Aggregates and set statements of the dataset wrapper on PostgreSQL: the
// conditions each copies from the table, the master link, transactions
// that stay the caller's, the wait cursor; and the record description,
// the optimised mode and the field reset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"
#include "framework/data/connection/transacao.h"

namespace vyn::data {
namespace {

// The tests run the dataset wrapper's aggregates and set statements on a few known rows and
// compare the results with figures worked out by hand. SetUp inserts the rows, installs this
// notifier, which records the wait cursor going on (true) and off (false), and opens the
// connection. Abre then opens a table on that connection with an optional filter. From there the
// tests vary the filter, the extra condition, the master row or the surrounding transaction, and
// check the returned value, the table's own rows or a count made by a separate query.
class Cursores : public test::NotifierSpy {
 public:
  void CursorEsperaSql(bool esperando) override { mudancas.push_back(esperando); }
  std::vector<bool> mudancas;
};

class TBAgregadosTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    // No two sets of these VALOR figures add up to the same total, so a sum tells which rows went
    // into it: 18 can only be 2 + 16, orders 11 and 12.
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO, VALOR) values (1, 10, 'ORDEM A', 1.5), "
        "(1, 11, null, 2), (1, 12, 'ORDEM D', 16), (2, 20, 'ORDEM B', 4), (0, 30, 'ORDEM C', 8)");
    // Order 10 has quantities 2 and 3, order 11 a single item with 7; the master and detail test
    // reads 5 and then 7 from them.
    direct_.Execute("insert into TNUM_OS_ITEM values (1, 10, 1, 2), (1, 10, 2, 3), (1, 11, 1, 7)");
    cursores_ = std::make_shared<Cursores>();
    util::SetNotifier(cursores_);
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  // Tables opened by a test are its locals and hold a plain pointer to conn_. They are gone by the
  // time this runs, so the connection can be released here.
  void TearDown() override {
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Filter and flag are set while the table is closed, so the first open already reads only the
  // matching rows.
  std::unique_ptr<TTB> Abre(const std::string& tabela, const std::string& filter = {}, bool filtered = false) {
    auto tb = std::make_unique<TTB>("tb" + tabela);
    tb->SetConnection(conn_.get());
    tb->SetTableName(tabela);
    tb->Loaded();
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->SetSqlFilter(filter);
    tb->SetSqlFiltered(filtered);
    tb->Open();
    return tb;
  }
  std::unique_ptr<TJUVConnection> conn_;
  std::shared_ptr<Cursores> cursores_;
};

TEST_F(TBAgregadosTest, WhichConditionsEachAggregateCopies) {
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1", true);
  // Set after the open and without rereading: the aggregates query the database and obey it, while
  // the open table keeps its three rows, as checked after the loop.
  tb->_Filtro2 = "VALOR > 1.5";
  struct Caso {
    const char* nome;
    double esperado;
    double obtido;
  };
  // The filter leaves orders 10, 11 and 12, and _Filtro2 drops 10 for its 1.5. That gives sum 18,
  // maximum 12, minimum 11 and count 2. Without filters the five rows add up to 31.5, and orders
  // 10 and 20 alone to 1.5 + 4 = 5.5. With _Filtro2 alone four rows remain, since only order 10
  // fails it. The calls run while this array is built, before the first comparison.
  const Caso casos[] = {
      {"soma filtrada", 18, tb->Soma("VALOR").AsFloat()},
      {"soma sem filtros", 31.5, tb->Soma("VALOR", "", true).AsFloat()},
      {"soma sem filtros, com condição", 5.5, tb->Soma("VALOR", " CODIGO in (10, 20) ", true).AsFloat()},
      {"soma sem linhas", 0, tb->Soma("VALOR", "CODIGO = 999").AsFloat()},
      {"máximo", 12, static_cast<double>(tb->Maximo("CODIGO").AsInteger())},
      {"mínimo", 11, static_cast<double>(tb->Minimo("CODIGO").AsInteger())},
      {"mínimo sem filtros", 10, static_cast<double>(tb->Minimo("CODIGO", "", true).AsInteger())},
      {"máximo sem linhas", 0, static_cast<double>(tb->Maximo("CODIGO", "CODIGO = 999").AsInteger())},
      {"contar", 2, static_cast<double>(tb->Contar())},
      // Filter ignored, _Filtro2 still applied while Filtered.
      {"contar sem Filter", 4, static_cast<double>(tb->Contar("", true, false))},
      {"contar sem _Filtro2", 3, static_cast<double>(tb->Contar("", false, true))},
      {"contar sem nada, com condição", 2, static_cast<double>(tb->Contar("CODIGO >= 20", true, true))},
  };
  for (const Caso& c : casos) EXPECT_DOUBLE_EQ(c.obtido, c.esperado) << c.nome;
  EXPECT_EQ(tb->RecordCount(), 3u);  // the table itself is untouched
  tb->SetSqlFiltered(false);
  EXPECT_EQ(tb->Contar(), 5);  // _Filtro2 only with Filtered
}

TEST_F(TBAgregadosTest, TheFirstMaximumAfterASearchReadsPastTheFilters) {
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1", true);
  tb->_Filtro2 = "VALOR > 1.5";
  const int64_t todos = tb->Maximo("CODIGO", "", true).AsInteger();
  // The unfiltered maximum is 30, from company 0. If it were 12 as well, the checks below could
  // not tell the two readings apart.
  ASSERT_NE(todos, 12);
  // A mark for one call: the next Maximo ignores the filters and clears it, without switching
  // Filtered off.
  tb->XverificaPesquisa = true;
  EXPECT_EQ(tb->Maximo("CODIGO").AsInteger(), todos);
  EXPECT_FALSE(tb->XverificaPesquisa);
  EXPECT_TRUE(tb->SqlFiltered());
  EXPECT_EQ(tb->Maximo("CODIGO").AsInteger(), 12);  // the mark is spent
}

// In SQL, max, min and sum over no rows give null and only count gives 0; the wrapper must hand
// back a real 0 for all of them.
TEST_F(TBAgregadosTest, EmptyTableAndNullsGiveZero) {
  direct_.Execute("delete from TNUM_OS_ITEM");
  auto item = Abre("TNUM_OS_ITEM");
  EXPECT_TRUE(item->Maximo("ITEM").IsNull() == false);
  EXPECT_EQ(item->Maximo("ITEM").AsInteger(), 0);
  EXPECT_EQ(item->Minimo("ITEM").AsInteger(), 0);
  EXPECT_EQ(item->Soma("QTDE").AsFloat(), 0.0);
  EXPECT_EQ(item->Contar(), 0);
}

TEST_F(TBAgregadosTest, ADetailsAggregatesFollowItsMaster) {
  auto os = Abre("TNUM_OS", "COD_EMPRESA = 1", true);
  // The test needs order 10 first and order 11 next, so the master is reopened to read its rows by
  // CODIGO.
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
  // The first two fields pair with the master's COD_EMPRESA and CODIGO by position; ITEM has no
  // partner there.
  item->SetIndexFieldNamesTB("COD_EMPRESA;COD_OS;ITEM");
  item->Open();
  EXPECT_EQ(item->Soma("QTDE").AsFloat(), 5.0);
  EXPECT_EQ(item->Contar(), 2);
  os->Next();
  // The detail is not reopened by hand: moving the master to order 11 is enough for the aggregates
  // to change.
  EXPECT_EQ(item->Soma("QTDE").AsFloat(), 7.0);
  EXPECT_EQ(item->Maximo("ITEM").AsInteger(), 1);
}

TEST_F(TBAgregadosTest, DeleteTBDeletesWhatTheTableWouldShowAndRereads) {
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1", true);
  // The condition is joined to the table's filter, so only orders 11 and 12 go. Orders 20 and 30
  // also exceed 1.5 but belong to other companies and must survive, leaving three rows.
  tb->DeleteTB("VALOR > 1.5");
  EXPECT_EQ(Conta("select count(*) from TNUM_OS"), 3);
  EXPECT_EQ(Conta("select count(*) from TNUM_OS where COD_EMPRESA = 1"), 1);
  EXPECT_TRUE(tb->Active());
  EXPECT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 10);
  EXPECT_FALSE(conn_->InTransaction());
}

TEST_F(TBAgregadosTest, SetStatementsLeaveTheCallersTransactionOpen) {
  auto tb = Abre("TNUM_OS", "COD_EMPRESA = 1", true);
  tb->Update("DESCRICAO = 'X', VALOR = VALOR * 2", "CODIGO <> 11");
  // The filter keeps company 1 and the condition leaves out order 11, so orders 10 and 12 are
  // changed.
  EXPECT_EQ(Conta("select count(*) from TNUM_OS where DESCRICAO = 'X'"), 2);
  EXPECT_FALSE(conn_->InTransaction());
  {
    // Leaving the block without a commit rolls back, which is why the counts after it find no 'Y'
    // and all five orders.
    Transacao t(conn_->Link());
    tb->Update("DESCRICAO = 'Y'");
    tb->DeleteTB("CODIGO = 11");
    EXPECT_TRUE(conn_->InTransaction());
  }
  EXPECT_EQ(Conta("select count(*) from TNUM_OS where DESCRICAO = 'Y'"), 0);
  EXPECT_EQ(Conta("select count(*) from TNUM_OS"), 5);
  // A failure rolls back only what was started here.
  EXPECT_THROW(tb->DeleteTB("NAO_EXISTE = 1"), std::exception);
  EXPECT_FALSE(conn_->InTransaction());
  Transacao t(conn_->Link());
  EXPECT_THROW(tb->Update("NAO_EXISTE = 1"), std::exception);
  // Here the transaction was the caller's, so the failing statement only throws and leaves the
  // ending to t.
  EXPECT_TRUE(conn_->InTransaction());
}

TEST_F(TBAgregadosTest, TheWaitCursorIsRestoredAlsoOnFailure) {
  auto tb = Abre("TNUM_OS");
  tb->Soma("VALOR");
  EXPECT_THROW(tb->Maximo("NAO_EXISTE"), std::exception);
  EXPECT_THROW(tb->Update("NAO_EXISTE = 1"), std::exception);
  tb->Contar();
  // Four calls make four pairs of on and off, including the two that throw. Opening the table adds
  // no entry.
  EXPECT_EQ(cursores_->mudancas, (std::vector<bool>{true, false, true, false, true, false, true, false}));
  // SomaCampo gives 0 here although the column adds up to 31.5, so it cannot stand in for Soma.
  EXPECT_EQ(tb->SomaCampo("VALOR"), 0.0);
}

TEST_F(TBAgregadosTest, RecordDescription) {
  auto tb = Abre("TNUM_OS", "CODIGO = 10", true);
  struct Caso {
    // quebra puts a carriage return instead of a space between the parts, tabela puts the table's
    // title in front, and empresa adds the company code before the order.
    bool quebra, tabela, empresa;
    const char* esperado;
  };
  const Caso casos[] = {
      {true, true, false, "Ordens numeradas\rOrdem: 10\rDescrição: ORDEM A"},
      {false, false, true, "Cód. Empresa: 1 Ordem: 10 Descrição: ORDEM A"},
      {false, false, false, "Ordem: 10 Descrição: ORDEM A"},
  };
  for (const Caso& c : casos) EXPECT_EQ(tb->DescritivoResgistro(c.quebra, c.tabela, c.empresa), c.esperado);
  auto semDescricao = Abre("TNUM_OS", "CODIGO = 11", true);  // an empty descriptive value adds nothing
  EXPECT_EQ(semDescricao->DescritivoResgistro(true, true, false), "Ordens numeradas\rOrdem: 11");
}

TEST_F(TBAgregadosTest, OptimisedModeAndFieldReset) {
  auto tb = Abre("TNUM_OS");
  tb->Optimiza(true);
  EXPECT_TRUE(tb->RetornarStatusOptimiza());
  EXPECT_FALSE(tb->_AplicaUpdates);
  EXPECT_TRUE(tb->_IgnoraCalcFields);
  EXPECT_TRUE(tb->_DesabilitaRelacionamento);
  int rolagens = 0;
  // Hooked in while the mode is on, so the count covers only what Optimiza(false) sets off.
  tb->_AfterScrollAction = [&] { ++rolagens; };
  tb->Optimiza(false);
  EXPECT_FALSE(tb->RetornarStatusOptimiza());
  EXPECT_TRUE(tb->_AplicaUpdates);
  EXPECT_FALSE(tb->_DesabilitaRelacionamento);
  EXPECT_EQ(rolagens, 1);  // the after-scroll work catches up
  // The lambda holds a reference to a local that is destroyed before tb, so it is removed once
  // counted.
  tb->_AfterScrollAction = nullptr;
  // The column appears behind the open table's back; ResetTabela has to build the fields anew to
  // find it, and CODIGO must keep its label 'Ordem'.
  direct_.Execute("alter table TNUM_OS add column EXTRA integer");
  direct_.Execute("update TNUM_OS set EXTRA = 5");
  tb->ResetTabela();
  EXPECT_TRUE(tb->Active());
  EXPECT_TRUE(tb->CamposCriados());
  ASSERT_NE(tb->FindField("EXTRA"), nullptr);
  EXPECT_EQ(tb->FieldByName("CODIGO").Label(), "Ordem");
}

}  // namespace
}  // namespace vyn::data
