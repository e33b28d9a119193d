// Sending a dataset's changes to PostgreSQL: each change kind, a changed
// key, a record that no longer matches, a failing record among others, a
// caller's transaction, a table without key, and the reconcile answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/resolver.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::data {
namespace {

// The tests edit a dataset held in memory, send its change log through Resolver and then check
// both sides: what is still pending in the dataset and what the table holds. SetUp gives a fresh
// database with three rows; Abre reads a table, Novo and Muda log changes, and Linhas reads the
// table back. ApplyUpdates returns how many records failed, and the answer of onReconcileError
// decides what becomes of a failing change. One link serves the sends and the checks, so a read
// made while a transaction is open also sees its uncommitted rows.
class ResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(test::SharedCluster(), "tb");
    link_ = Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    test::LoadFixture(link_, "framework_dicionario.sql");
    test::LoadFixture(link_, "framework_tb.sql");
    // CODIGO 1 exists in companies 1 and 2, so a statement that matched on CODIGO alone would
    // touch two rows and show up in Linhas.
    link_.Execute(
        "insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME, VALOR) values (1, 1, 'ANA', 1.5), (1, 2, 'BETO', 2), "
        "(2, 1, 'CAIO', null)");
  }
  void TearDown() override { link_.Close(); }

  // The table as the dataset reads it, keyed (COD_EMPRESA, CODIGO).
  std::unique_ptr<DataSet> Abre(const std::string& tabela = "TCLIENTE", bool chave = true) {
    // Ordering by position works for tables with different column names and fixes which row is
    // first and last; the test without a key relies on that.
    auto ds = std::make_unique<DataSet>(link_.Query("select * from " + tabela + " order by 1, 2"));
    ds->Open();
    // The key is marked by hand. These fields make up the where clause, COD_EMPRESA as K0 and
    // CODIGO as K1; without the marks an update or delete cannot find its row.
    if (chave)
      for (const char* k : {"COD_EMPRESA", "CODIGO"}) ds->FieldByName(k).inKey = true;
    return ds;
  }
  // "empresa/codigo=nome" of every row, in key order.
  std::vector<std::string> Linhas() {
    const MemTable t = link_.Query("select COD_EMPRESA, CODIGO, NOME from TCLIENTE order by 1, 2");
    std::vector<std::string> out;
    for (size_t r = 0; r < t.RowCount(); ++r)
      out.push_back(t.Get(r, 0).AsString() + "/" + t.Get(r, 1).AsString() + "=" + t.Get(r, 2).AsString());
    return out;
  }
  // Logs an insert; nothing reaches the table until ApplyUpdates. A default Value() as nome stands
  // for null, and VALOR is left unset.
  static void Novo(DataSet& ds, int empresa, int codigo, Value nome) {
    ds.Insert();
    ds.FieldByName("COD_EMPRESA").SetValue(empresa);
    ds.FieldByName("CODIGO").SetValue(codigo);
    ds.FieldByName("NOME").SetValue(std::move(nome));
    ds.Post();
  }
  // Logs an edit of one field and leaves the dataset on that row. The ASSERT leaves only this
  // helper when the row is missing: the test is marked as failed, but its next lines still run.
  static void Muda(DataSet& ds, int empresa, int codigo, const char* campo, Value valor) {
    ASSERT_TRUE(ds.Locate("COD_EMPRESA;CODIGO", {empresa, codigo}));
    ds.Edit();
    ds.FieldByName(campo).SetValue(std::move(valor));
    ds.Post();
  }

  std::string database_;
  Connection link_;
};

// One send carries an update of 1/1, a delete of 1/2 and an insert of 3/7, while 2/1 has no change
// and must come out as it went in.
TEST_F(ResolverTest, SendsEachKindOfChangeAndMergesTheLog) {
  auto ds = Abre();
  Muda(*ds, 1, 1, "NOME", "ANA MARIA");
  ASSERT_TRUE(ds->Locate("COD_EMPRESA;CODIGO", {1, 2}));
  ds->Delete();
  Novo(*ds, 3, 7, "DIVA");
  Resolver r(link_, "TCLIENTE");
  EXPECT_EQ(r.ApplyUpdates(*ds), 0);
  EXPECT_EQ(ds->ChangeCount(), 0u);
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"1/1=ANA MARIA", "2/1=CAIO", "3/7=DIVA"}));
  // Other columns of the edited row stay as they were.
  EXPECT_EQ(link_.QueryValue("select VALOR from TCLIENTE where CODIGO = 1 and COD_EMPRESA = 1").AsFloat(), 1.5);
}

// When a key field itself changes, the two values part: V0 carries the new 9 and K1 the old 2.
// Binding 9 in the where clause would look for 1/9, which does not exist yet.
TEST_F(ResolverTest, StatementsCarryOnlyChangedFieldsAndBindTheKeysOldValues) {
  auto ds = Abre();
  Muda(*ds, 1, 2, "CODIGO", 9);
  Resolver r(link_, "TCLIENTE");
  const std::vector<RowChange> changes = ds->Changes();
  ASSERT_EQ(changes.size(), 1u);
  // Monta builds the command without running it: the row is still 1/2 when ApplyUpdates sends the
  // same change below.
  const Resolver::Comando c = r.Monta(*ds, changes[0]);
  EXPECT_EQ(c.sql, "update TCLIENTE set codigo = :V0 where cod_empresa = :K0 and codigo = :K1");
  ASSERT_NE(c.params.Find("K1"), nullptr);
  EXPECT_EQ(c.params.Find("K1")->value.AsInteger(), 2);
  EXPECT_EQ(c.params.Find("V0")->value.AsInteger(), 9);
  EXPECT_EQ(r.ApplyUpdates(*ds), 0);
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"1/1=ANA", "1/9=BETO", "2/1=CAIO"}));
}

// An update that matches no row is no error to PostgreSQL, so the resolver itself has to turn it
// into a reconcile error. The change to 2/1 is logged after the failing one and must still be
// sent.
TEST_F(ResolverTest, RecordNoLongerInTheTableStaysPendingWithItsError) {
  auto ds = Abre();
  link_.Execute("delete from TCLIENTE where COD_EMPRESA = 1 and CODIGO = 2");
  Muda(*ds, 1, 2, "NOME", "OUTRO");
  Muda(*ds, 2, 1, "NOME", "CAIO II");
  Resolver r(link_, "TCLIENTE");
  std::vector<ReconcileError> erros;
  r.onReconcileError = [&](DataSet& d, const ReconcileError& e) {
    EXPECT_EQ(d.FieldByName("CODIGO").AsInteger(), 2);  // on the failing record
    erros.push_back(e);
    // raSkip keeps the change in the log, which is why one change is still counted after the send.
    return ReconcileAction::raSkip;
  };
  EXPECT_EQ(r.ApplyUpdates(*ds), 1);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0].message, "Record not found or changed by another user");
  EXPECT_EQ(erros[0].state, RowState::rsModified);
  EXPECT_EQ(ds->ChangeCount(), 1u);  // the failing one, still pending
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"1/1=ANA", "2/1=CAIO II"}));
}

// PostgreSQL refuses further statements in a transaction after an error until it is rolled back,
// wholly or to a savepoint. The two bad inserts sit between two good ones, so FABIO arrives only
// if each failure is undone on its own.
TEST_F(ResolverTest, FailingRecordUndoesOnlyItselfWhileTheOthersCommit) {
  auto ds = Abre();
  Novo(*ds, 5, 1, "EVA");
  Novo(*ds, 5, 2, Value());  // NOME is required by the table
  Novo(*ds, 1, 1, "DUPLICADO");
  Novo(*ds, 5, 3, "FABIO");
  Resolver r(link_, "TCLIENTE");
  std::vector<std::string> estados;
  r.onReconcileError = [&](DataSet&, const ReconcileError& e) {
    estados.push_back(e.sqlState);
    return ReconcileAction::raSkip;
  };
  EXPECT_EQ(r.ApplyUpdates(*ds), 2);
  // 23502 is PostgreSQL's not-null violation, from the missing NOME, and 23505 its unique
  // violation, from the second 1/1. They come in the order the records were logged.
  EXPECT_EQ(estados, (std::vector<std::string>{"23502", "23505"}));
  EXPECT_EQ(ds->ChangeCount(), 2u);
  EXPECT_FALSE(link_.InTransaction());
  EXPECT_EQ(Linhas(), (std::vector<std::string>{"1/1=ANA", "1/2=BETO", "2/1=CAIO", "5/1=EVA", "5/3=FABIO"}));
  // Sending again retries only what failed.
  EXPECT_EQ(r.ApplyUpdates(*ds), 2);
  // Three original rows plus EVA and FABIO make 5. Had those two stayed in the log, sending them
  // again would have collided with their own rows and raised the failure count above 2.
  EXPECT_EQ(link_.QueryValue("select count(*) from TCLIENTE").AsInteger(), 5);
}

// A failure that ends the transaction (here one the database says may pass
// on a second try) is no record's to reconcile: the send stops with it, so
// the caller's retry runs, and nothing of it stays.
TEST_F(ResolverTest, AFailureThatEndsTheTransactionStopsTheSend) {
  // SQLSTATE 40001 is PostgreSQL's serialization failure. The trigger raises it for CODIGO 2 only,
  // so 5/1 is inserted first and 5/2 then ends the send.
  link_.Execute("create function FALHA() returns trigger language plpgsql as $$ begin if new.CODIGO = 2 then "
                "raise exception 'serialização' using errcode = '40001'; end if; return new; end $$");
  link_.Execute("create trigger FALHA before insert on TCLIENTE for each row execute function FALHA()");
  auto ds = Abre();
  Novo(*ds, 5, 1, "EVA");
  Novo(*ds, 5, 2, "GUTO");
  Resolver r(link_, "TCLIENTE");
  int reconciliados = 0;
  r.onReconcileError = [&](DataSet&, const ReconcileError&) {
    ++reconciliados;
    return ReconcileAction::raSkip;
  };
  // A try block rather than EXPECT_THROW, because the exception itself must be asked whether a
  // retry makes sense.
  try {
    r.ApplyUpdates(*ds);
    ADD_FAILURE() << "the send went on";
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.Retryable()) << e.what();
  }
  EXPECT_EQ(reconciliados, 0);
  EXPECT_FALSE(link_.InTransaction());
  // EVA's insert had worked but was rolled back with the rest, so her change must still be
  // pending; otherwise a retry would lose her.
  EXPECT_EQ(ds->ChangeCount(), 2u);
  EXPECT_EQ(link_.QueryValue("select count(*) from TCLIENTE where COD_EMPRESA = 5").AsInteger(), 0);
}

TEST_F(ResolverTest, InsideTheCallersTransactionNothingIsCommittedHere) {
  for (const bool confirma : {false, true}) {
    SCOPED_TRACE(confirma ? "caller commits" : "caller rolls back");
    // Makes the passes independent of their order, since the one that commits leaves rows of
    // companies 7 and 8 behind.
    link_.Execute("delete from TCLIENTE where COD_EMPRESA >= 7");
    // Read before the caller's insert, so the dataset knows nothing of 8/1 and the collision comes
    // up only in the database.
    auto ds = Abre();
    link_.StartTransaction();
    link_.Execute("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME) values (8, 1, 'DO CHAMADOR')");
    Novo(*ds, 7, 1, "GIL");
    Novo(*ds, 8, 1, "REPETIDO");  // collides with the caller's own row
    Resolver r(link_, "TCLIENTE");
    EXPECT_EQ(r.ApplyUpdates(*ds), 1);
    ASSERT_TRUE(link_.InTransaction());
    // The caller's transaction is still usable after the failing record.
    confirma ? link_.Commit() : link_.Rollback();
    // After a commit the caller's 8/1 and the sent 7/1 remain, which makes 2. After a rollback
    // both are gone; a commit inside the send would have left rows here.
    EXPECT_EQ(link_.QueryValue("select count(*) from TCLIENTE where COD_EMPRESA >= 7").AsInteger(),
              confirma ? 2 : 0);
  }
}

TEST_F(ResolverTest, TableWithoutKeyGetsInsertsButNoUpdateOrDelete) {
  link_.Execute("insert into TSEM_CHAVE (CODIGO, NOME) values (1, 'A'), (2, 'B')");
  auto ds = Abre("TSEM_CHAVE", false);
  // No Locate here: the edit falls on the first row, 'A', and the delete further down on the last,
  // 'B'. Both must still be in the table at the end.
  ds->Edit();
  ds->FieldByName("NOME").SetValue("MUDOU");
  ds->Post();
  ds->Last();
  ds->Delete();
  ds->Insert();
  ds->FieldByName("CODIGO").SetValue(3);
  ds->Post();
  Resolver r(link_, "TSEM_CHAVE");
  std::vector<std::string> erros;
  r.onReconcileError = [&](DataSet&, const ReconcileError& e) {
    erros.push_back(e.message);
    return ReconcileAction::raSkip;
  };
  EXPECT_EQ(r.ApplyUpdates(*ds), 2);
  EXPECT_EQ(erros, (std::vector<std::string>{"Unable to find record. No key specified",
                                             "Unable to find record. No key specified"}));
  const MemTable t = link_.Query("select CODIGO, NOME from TSEM_CHAVE order by 1");
  ASSERT_EQ(t.RowCount(), 3u);
  EXPECT_EQ(t.Get(0, 1).AsString(), "A");
  EXPECT_EQ(t.Get(1, 1).AsString(), "B");
  // NOME was not set on the inserted record and arrives as null.
  EXPECT_TRUE(t.Get(2, 1).IsNull());
}

TEST_F(ResolverTest, ReconcileAnswersCancelRefreshAndCorrect) {
  // One answer with its expected outcome: the changes still pending, then the name in the dataset
  // and the name in the table after the send.
  struct Caso {
    ReconcileAction acao;
    size_t pendentes;
    std::string nomeNoDataSet;
    std::string nomeNaTabela;
  };
  // The row was read as 'BETO', edited to 'NOVO' and changed by the other user to 'NA BASE'.
  // Cancel goes back to the value read, refresh takes the table's current one, skip keeps the
  // edit, and correct sends the callback's new value.
  const Caso casos[] = {
      {ReconcileAction::raSkip, 1, "NOVO", "NA BASE"},
      {ReconcileAction::raCancel, 0, "BETO", "NA BASE"},
      {ReconcileAction::raRefresh, 0, "NA BASE", "NA BASE"},
      {ReconcileAction::raCorrect, 0, "CORRIGIDO", "CORRIGIDO"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(static_cast<int>(caso.acao));
    // Puts back the row that the previous pass left as 'NA BASE', so all passes start from 'BETO'.
    link_.Execute("update TCLIENTE set NOME = 'BETO', VALOR = 2 where COD_EMPRESA = 1 and CODIGO = 2");
    auto ds = Abre();
    Muda(*ds, 1, 2, "VALOR", 99.0);
    // A second edit of the same row joins the first: raSkip ends with one pending change, not two.
    Muda(*ds, 1, 2, "NOME", "NOVO");
    // Someone else changes the row: the name now fails a check of ours.
    link_.Execute("update TCLIENTE set NOME = 'NA BASE' where COD_EMPRESA = 1 and CODIGO = 2");
    // PostgreSQL checks existing rows when a constraint is added; this works because no row holds
    // 'NOVO' yet. The resolver's update is then what breaks it.
    link_.Execute("alter table TCLIENTE add constraint CK_NOME check (NOME <> 'NOVO')");
    Resolver r(link_, "TCLIENTE");
    r.onReconcileError = [&](DataSet& d, const ReconcileError&) {
      // The dataset stands on the failing record, so the edit replaces the refused name in the
      // pending change before raCorrect has it sent again.
      if (caso.acao == ReconcileAction::raCorrect) {
        d.Edit();
        d.FieldByName("NOME").SetValue("CORRIGIDO");
        d.Post();
      }
      return caso.acao;
    };
    r.ApplyUpdates(*ds);
    // Dropped before the checks, since the next pass adds a constraint of the same name and would
    // fail if this one were still there.
    link_.Execute("alter table TCLIENTE drop constraint CK_NOME");
    EXPECT_EQ(ds->ChangeCount(), caso.pendentes);
    ASSERT_TRUE(ds->Locate("COD_EMPRESA;CODIGO", {1, 2}));
    EXPECT_EQ(ds->FieldByName("NOME").AsString(), caso.nomeNoDataSet);
    EXPECT_EQ(link_.QueryValue("select NOME from TCLIENTE where COD_EMPRESA = 1 and CODIGO = 2").AsString(),
              caso.nomeNaTabela);
  }
}

}  // namespace
}  // namespace vyn::data
