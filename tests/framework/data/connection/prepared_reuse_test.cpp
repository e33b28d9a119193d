// Statements run again on a link are prepared once there and then only
// bound and executed: what the server's session holds (pg_prepared_statements)
// against what each run answers, through lost links, resets, DDL and
// transactions that roll back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/physical_connection.h"
#include "framework/data/connection/transacao.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mqtt_spy.h"

namespace vyn::data {
namespace {

using test::PgParams;
using test::SharedCluster;

// What the link's session holds for the statements whose text has `marker`:
// how many are prepared and how many runs they had between them.
struct Held {
  int64_t prepared = 0;
  int64_t runs = 0;
};

Held HeldFor(Connection& c, const std::string& marker) {
  const MemTable t = c.Query(
      "select count(*) as N, coalesce(sum(generic_plans + custom_plans), 0) as R from pg_prepared_statements "
      "where statement like :M",
      {{"M", "%" + marker + "%"}});
  return {t.Get(0, 0).AsInteger(), t.Get(0, 1).AsInteger()};
}

class PreparedReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(SharedCluster());
    conn_ = Connection::Direct(PgParams(SharedCluster(), database_));
    conn_.Execute("create table R (K integer primary key, V varchar(20))");
  }
  Connection Other() { return Connection::Direct(PgParams(SharedCluster(), database_)); }
  std::string database_;
  Connection conn_;
};

TEST_F(PreparedReuseTest, AStatementIsPreparedOncePerLinkAcrossItsRuns) {
  const struct {
    const char* name;
    bool transaction;
  } cases[] = {{"autocommit", false}, {"in transactions", true}};
  int base = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = std::string("once_") + (c.transaction ? "t" : "a");
    const std::string insert = "insert into R (K, V) values (:K, :V) /*" + marker + "i*/";
    const std::string read = "select V, K * 2 as D from R where K = :K /*" + marker + "r*/";
    constexpr int kRuns = 20;
    for (int i = 1; i <= kRuns; ++i) {
      const int64_t k = base + i;
      if (c.transaction) conn_.StartTransaction();
      EXPECT_EQ(conn_.Execute(insert, {{"K", k}, {"V", "v" + std::to_string(k)}}), 1);
      const MemTable t = conn_.Query(read, {{"K", k}});
      if (c.transaction) conn_.Commit();
      ASSERT_EQ(t.RowCount(), 1u);
      EXPECT_EQ(t.Get(0, 0).AsString(), "v" + std::to_string(k));
      EXPECT_EQ(t.Get(0, 1).AsInteger(), 2 * k);
    }
    base += kRuns;
    // The first run went on its own; each text was prepared at its second
    // and kept for every run after.
    const Held i = HeldFor(conn_, marker + "i");
    const Held r = HeldFor(conn_, marker + "r");
    EXPECT_EQ(i.prepared, 1);
    EXPECT_EQ(i.runs, kRuns - 1);
    EXPECT_EQ(r.prepared, 1);
    EXPECT_EQ(r.runs, kRuns - 1);
  }
  EXPECT_EQ(conn_.QueryValue("select count(*) from R").AsInteger(), base);
}

TEST_F(PreparedReuseTest, TextsThatDifferAreNeverTakenForOneAnother) {
  conn_.Execute("insert into R (K, V) values (1, 'um'), (2, 'dois')");
  // Texts a byte apart, and one text with parameters of other types: each
  // answers as its own, however the runs interleave.
  const struct {
    const char* sql;
    Params params;
    std::string expected;
  } cases[] = {
      {"select V from R where K = :K", {{"K", int64_t{1}}}, "um"},
      {"select V from R where K = :K ", {{"K", int64_t{2}}}, "dois"},
      {"select V from R where K = :K + 1", {{"K", int64_t{1}}}, "dois"},
      {"select V from R where K <> :K", {{"K", int64_t{1}}}, "dois"},
      {"select :P::text as V", {{"P", int64_t{7}}}, "7"},
      {"select :P::text as V", {{"P", "sete"}}, "sete"},
      {"select :P::text as V", {{"P", int64_t{1} << 40}}, "1099511627776"},
      {"select :P::text as V", {{"P", 2.5}}, "2.5"},
      {"select coalesce(:P::text, 'nada') as V", {{"P", Value::Null()}}, "nada"},
      {"select coalesce(:P::text, 'nada') as V", {{"P", "algo"}}, "algo"},
  };
  for (int round = 0; round < 6; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.sql) + " round " + std::to_string(round));
      EXPECT_EQ(conn_.QueryValue(c.sql, c.params).AsString(), c.expected);
    }
  }
}

// A link killed behind the connection's back: the kept statements go with
// it, and the next run prepares them again on the new link.
TEST_F(PreparedReuseTest, ALostLinkTakesItsStatementsAndTheNextOneWorks) {
  ConnectionManager manager;
  PoolOptions o;
  o.validateAfterIdle = std::chrono::hours(1);  // lent as it is: the loss shows at the statement
  manager.AddDefinition("P", PgParams(SharedCluster(), database_), o);
  conn_.Execute("insert into R (K, V) values (1, 'um')");
  const std::string read = "select V from R where K = :K /*lost*/";
  Connection admin = Other();
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "autocommit");
    Connection c("P", &manager);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.QueryValue(read, {{"K", int64_t{1}}}).AsString(), "um");
    ASSERT_EQ(HeldFor(c, "lost").prepared, 1);
    const Value pid = c.QueryValue("select pg_backend_pid()");
    if (inTransaction) c.StartTransaction();
    admin.Query("select pg_terminate_backend(:P)", {{"P", pid}});
    ASSERT_TRUE(test::Eventually([&] {
      return admin.QueryValue("select count(*) from pg_stat_activity where pid = :P", {{"P", pid}}).AsInteger() == 0;
    }));
    try {
      c.QueryValue(read, {{"K", int64_t{1}}});
      ADD_FAILURE() << "ran on a killed link";
    } catch (const DatabaseError& e) {
      EXPECT_TRUE(e.ConnectionLost()) << e.SqlState() << " " << e.what();
    }
    if (inTransaction) {
      // The transaction's work is lost and the caller hears so until it
      // ends it: a commit too.
      EXPECT_THROW(c.QueryValue(read, {{"K", int64_t{1}}}), DatabaseError);
      EXPECT_THROW(c.Commit(), DatabaseError);
      EXPECT_FALSE(c.InTransaction());
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.QueryValue(read, {{"K", int64_t{1}}}).AsString(), "um");
    EXPECT_NE(c.QueryValue("select pg_backend_pid()"), pid);
    const Held held = HeldFor(c, "lost");
    EXPECT_EQ(held.prepared, 1);
    EXPECT_EQ(held.runs, 2);
  }
}

// What ends the session's prepared statements, run through the connection
// itself, and table changes that the kept statements' plans or result
// columns must follow.
TEST_F(PreparedReuseTest, ResetsAndTableChangesLeaveNoStaleStatement) {
  conn_.Execute("insert into R (K, V) values (1, 'um')");
  const std::string read = "select V from R where K = :K /*reset*/";
  auto warm = [&] {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(conn_.QueryValue(read, {{"K", int64_t{1}}}).AsString(), "um");
    ASSERT_EQ(HeldFor(conn_, "reset").prepared, 1);
  };
  for (const char* reset : {"discard all", "deallocate all", "DEALLOCATE PREPARE ALL"}) {
    SCOPED_TRACE(reset);
    warm();
    conn_.Execute(reset);
    EXPECT_EQ(HeldFor(conn_, "reset").prepared, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(conn_.QueryValue(read, {{"K", int64_t{1}}}).AsString(), "um");
    EXPECT_EQ(HeldFor(conn_, "reset").prepared, 1);
  }

  // DDL here, on this link or on another: the result follows the table.
  Connection other = Other();
  const struct {
    const char* name;
    Connection* on;
    const char* ddl;
    FieldType after;
  } changes[] = {
      {"this link", &conn_, "alter table R alter column V type integer using 7", FieldType::dtInt32},
      {"another link", &other, "alter table R alter column V type varchar(20)", FieldType::dtAnsiString},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 3; ++i) conn_.QueryValue(read, {{"K", int64_t{1}}});
    c.on->Execute(c.ddl);
    const MemTable t = conn_.Query(read, {{"K", int64_t{1}}});
    EXPECT_EQ(t.Columns()[0].type, c.after);
    EXPECT_EQ(t.Get(0, 0).AsString(), "7");
  }

  // A change no text run here tells of (hidden in a function): the kept
  // statement's result type changed under it; outside a transaction the run
  // is made again and answers with the table as it is now.
  conn_.Execute(
      "create function MUDA_R() returns integer language plpgsql as $f$ begin execute 'al' || 'ter table R alter "
      "column V type numeric(10,2) using V::numeric + 0.25'; return 1; end $f$");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(conn_.QueryValue(read, {{"K", int64_t{1}}}).AsString(), "7");
  other.Query("select MUDA_R()");
  // Read through the shape the result has now, not the one kept with the
  // statement that the change let go.
  const MemTable changed = conn_.Query(read, {{"K", int64_t{1}}});
  EXPECT_EQ(changed.Columns()[0].type, FieldType::dtBCD);
  EXPECT_EQ(changed.Get(0, 0).AsString(), "7,25");
  EXPECT_EQ(HeldFor(conn_, "reset").prepared, 0);  // the stale one let go
  for (int i = 0; i < 3; ++i) {
    const MemTable t = conn_.Query(read, {{"K", int64_t{1}}});
    EXPECT_EQ(t.Columns()[0].type, FieldType::dtBCD);
    EXPECT_EQ(t.Get(0, 0).AsString(), "7,25");
  }
  EXPECT_EQ(HeldFor(conn_, "reset").prepared, 1);
}

// Another program alters the table while this one reads it: nothing run in
// this process tells of the change (the DDL reaches the server as a value),
// so only the results themselves can. A text that ran once (described, and
// prepared at its next run) and one kept prepared on the link, read
// outside a transaction, as a transaction's first statement, and after a
// transaction's other work under a plain guard, alone or in a block of its
// own (the statement runs again within the same transaction).
TEST_F(PreparedReuseTest, ReadsFollowATableAnotherProgramChanged) {
  Connection other = Other();
  other.Execute("create function ALHEIO(S text) returns integer language plpgsql as $f$ begin execute S; return 1; "
                "end $f$");
  enum class Where { kAutocommit, kFirstInTransaction, kAfterOtherWork, kInABlock };
  const struct {
    const char* name;
    int warmRuns;
    Where where;
  } cases[] = {
      {"described, autocommit", 1, Where::kAutocommit},
      {"kept, autocommit", 3, Where::kAutocommit},
      {"described, first in a transaction", 1, Where::kFirstInTransaction},
      {"kept, first in a transaction", 3, Where::kFirstInTransaction},
      {"described, after other work", 1, Where::kAfterOtherWork},
      {"kept, after other work", 3, Where::kAfterOtherWork},
      {"kept, in a block after other work", 3, Where::kInABlock},
  };
  int n = 0;
  int64_t done = 0;  // keys of the transactions' own rows
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table = "S" + std::to_string(++n);
    conn_.Execute("create table " + table + " (K integer primary key, C integer)");
    conn_.Execute("insert into " + table + " values (1, 2)");
    // The integer becomes a decimal with a fraction, then a text that is
    // no number at all.
    const struct {
      std::string ddl;
      FieldType type;
      std::string value;
    } steps[] = {
        {"alter table " + table + " alter column C type numeric(10,2) using 2.5", FieldType::dtBCD, "2,50"},
        {"alter table " + table + " alter column C type varchar(20) using 'A-7'", FieldType::dtAnsiString, "A-7"},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.ddl);
      const std::string marker = "alheio" + std::to_string(n) + "_" + std::to_string(&step - steps) + "*/";
      const std::string read = "select C from " + table + " where K = :K /*" + marker;
      for (int i = 0; i < c.warmRuns; ++i) ASSERT_FALSE(conn_.Query(read, {{"K", int64_t{1}}}).Get(0, 0).IsNull());
      ASSERT_EQ(HeldFor(conn_, marker).prepared, c.warmRuns > 1 ? 1 : 0);
      other.Query("select ALHEIO(:S)", {{"S", step.ddl}});
      MemTable t;
      const auto work = [&] { conn_.Execute("insert into R (K, V) values (:K, 'feito')", {{"K", ++done}}); };
      switch (c.where) {
        case Where::kAutocommit: t = conn_.Query(read, {{"K", int64_t{1}}}); break;
        case Where::kFirstInTransaction:
          conn_.StartTransaction();
          t = conn_.Query(read, {{"K", int64_t{1}}});
          work();
          conn_.Commit();
          break;
        case Where::kAfterOtherWork: {
          Transacao transacao(conn_);
          work();
          t = conn_.Query(read, {{"K", int64_t{1}}});
          work();
          transacao.Commit();
          break;
        }
        case Where::kInABlock: {
          Transacao transacao(conn_);
          work();
          {
            Transacao bloco(conn_, Transacao::Modo::kSavepointSeAberta);
            t = conn_.Query(read, {{"K", int64_t{1}}});
            work();
            bloco.Commit();
          }
          work();
          transacao.Commit();
          break;
        }
      }
      ASSERT_EQ(t.RowCount(), 1u);
      EXPECT_EQ(t.Columns()[0].type, step.type);
      EXPECT_EQ(t.Get(0, 0).AsString(), step.value);
      if (step.type == FieldType::dtBCD) {
        EXPECT_NE(std::get_if<Value::Decimal>(&t.Get(0, 0).Raw()), nullptr);
        EXPECT_EQ(t.Columns()[0].scale, 2);
      }
      // What the transaction did besides is there once.
      const int64_t perStep = c.where == Where::kAutocommit         ? 0
                              : c.where == Where::kFirstInTransaction ? 1
                              : c.where == Where::kAfterOtherWork     ? 2
                                                                      : 3;
      EXPECT_EQ(conn_.QueryValue("select count(*) from R where V = 'feito'").AsInteger(),
                perStep * (&step - steps + 1));
      // The stale statement is gone from the session.
      EXPECT_EQ(HeldFor(conn_, marker).prepared, c.warmRuns > 1 ? 0 : 1);
    }
    conn_.Execute("delete from R where V = 'feito'");
  }
}

// A column another program renamed, its type the same, reads by its new
// name after one run of the text or several: a text that names its columns
// fails on a rename, and a star is described on each run.
TEST_F(PreparedReuseTest, ReadsFollowAColumnAnotherProgramRenamed) {
  Connection other = Other();
  other.Execute("create function RENOMEIA(S text) returns integer language plpgsql as $f$ begin execute S; return 1; "
                "end $f$");
  for (const int warmRuns : {1, 3}) {
    SCOPED_TRACE(warmRuns);
    const std::string table = "N" + std::to_string(warmRuns);
    conn_.Execute("create table " + table + " (K integer primary key, C integer)");
    conn_.Execute("insert into " + table + " values (1, 2)");
    const std::string read = "select * from " + table + " where K = :K /*renomeia" + std::to_string(warmRuns) + "*/";
    for (int i = 0; i < warmRuns; ++i) ASSERT_EQ(conn_.Query(read, {{"K", int64_t{1}}}).Columns()[1].name, "c");
    other.Query("select RENOMEIA(:S)", {{"S", "alter table " + table + " rename column C to D"}});
    const MemTable t = conn_.Query(read, {{"K", int64_t{1}}});
    ASSERT_EQ(t.RowCount(), 1u);
    ASSERT_EQ(t.Columns().size(), 2u);
    EXPECT_EQ(t.Columns()[1].name, "d");
    EXPECT_EQ(t.Get(0, 1).AsInteger(), 2);
  }
}

// The way back to before a kept statement costs a transaction one savepoint
// per statement that answers, at its first run after other work: not in a
// loop's later runs, not for a statement that answers nothing, not for the
// transaction's first statement. A failure of another kind leaves the
// transaction as it would without it, and no savepoint stays open.
TEST_F(PreparedReuseTest, AKeptStatementSetsOneSavepointPerTransaction) {
  PhysicalConnection link(PgParams(SharedCluster(), database_));
  const std::string insert = "insert into R (K, V) values (:K, :V) /*laco*/";
  const std::string read = "select V from R where K = :K /*laco*/";
  const std::string divide = "select 10 / :D as Q from R where K = 1 /*laco*/";
  const std::string all = "select K from R /*laco*/";
  const auto count = [&] {
    MemTable t;
    link.Run("select count(*) from R", {}, &t);
    return t.Get(0, 0).AsInteger();
  };
  int64_t k = 0;
  MemTable t;
  for (int i = 0; i < 3; ++i) {
    link.Run(insert, {{"K", ++k}, {"V", "base"}}, nullptr);
    link.Run(read, {{"K", int64_t{1}}}, &t);
    link.Run(divide, {{"D", int64_t{5}}}, &t);
    link.Run(all, {}, &t);
  }
  EXPECT_EQ(link.KeptSavepoints(), 0u);  // none outside a transaction

  const struct {
    const char* name;
    bool readFirst;
    uint64_t savepoints;
  } loops[] = {{"work first", false, 1}, {"read first", true, 0}, {"work first again", false, 1}};
  for (const auto& c : loops) {
    SCOPED_TRACE(c.name);
    const uint64_t before = link.KeptSavepoints();
    const int64_t rows = count();
    link.StartTransaction();
    if (c.readFirst) link.Run(read, {{"K", int64_t{1}}}, &t);
    for (int i = 0; i < 50; ++i) {
      link.Run(insert, {{"K", ++k}, {"V", "laco"}}, nullptr);
      link.Run(read, {{"K", k}}, &t);
      ASSERT_EQ(t.Get(0, 0).AsString(), "laco");
    }
    link.Commit();
    EXPECT_EQ(link.KeptSavepoints() - before, c.savepoints);
    EXPECT_EQ(count(), rows + 50);
  }

  // Division by zero: the transaction refuses all until its rollback.
  const int64_t rows = count();
  link.StartTransaction();
  link.Run(insert, {{"K", ++k}, {"V", "desfeito"}}, nullptr);
  try {
    link.Run(divide, {{"D", int64_t{0}}}, &t);
    ADD_FAILURE() << "divided by zero";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.SqlState(), "22012") << e.what();
  }
  try {
    link.Run(insert, {{"K", ++k}, {"V", "desfeito"}}, nullptr);
    ADD_FAILURE() << "ran in an aborted transaction";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.SqlState(), "25P02") << e.what();
  }
  link.Rollback();
  EXPECT_EQ(count(), rows);

  // Past a limit the statement went well: the transaction goes on, and no
  // savepoint of the link's is left to release.
  link.StartTransaction();
  link.Run(insert, {{"K", ++k}, {"V", "mantido"}}, nullptr);
  EXPECT_THROW(link.Run(all, {}, &t, {.maxRows = 2}), LimitExceeded);
  link.Run(insert, {{"K", ++k}, {"V", "mantido"}}, nullptr);
  try {
    link.Run("release savepoint vyn_preparada", {}, nullptr);
    ADD_FAILURE() << "a savepoint was left open";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.SqlState(), "3B001") << e.what();
  }
  link.Rollback();
  EXPECT_EQ(count(), rows);
}

// Rollbacks and failures in transactions: kept statements give the errors
// (and SQLSTATEs) a statement of its own gives, and work after the rollback.
TEST_F(PreparedReuseTest, TransactionsThatFailOrRollBackKeepTheStatementsSound) {
  const std::string insert = "insert into R (K, V) values (:K, :V) /*tx*/";
  const std::string count = "select count(*) from R where V = :V /*tx*/";
  for (int k = 1; k <= 3; ++k) conn_.Execute(insert, {{"K", int64_t{k}}, {"V", "base"}});
  ASSERT_EQ(HeldFor(conn_, "tx").prepared, 1);

  // Rolled back: the rows go, the statement stays usable.
  conn_.StartTransaction();
  for (int k = 10; k < 13; ++k) conn_.Execute(insert, {{"K", int64_t{k}}, {"V", "undone"}});
  EXPECT_EQ(conn_.QueryValue(count, {{"V", "undone"}}).AsInteger(), 3);
  conn_.Rollback();
  EXPECT_EQ(conn_.QueryValue(count, {{"V", "undone"}}).AsInteger(), 0);

  // A duplicate key on the kept insert: the same SQLSTATE as ever, then
  // every statement refused until the rollback, then all well again.
  conn_.StartTransaction();
  try {
    conn_.Execute(insert, {{"K", int64_t{1}}, {"V", "dup"}});
    ADD_FAILURE() << "a duplicate key went in";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.SqlState(), "23505") << e.what();
  }
  try {
    conn_.QueryValue(count, {{"V", "base"}});
    ADD_FAILURE() << "ran in an aborted transaction";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.SqlState(), "25P02") << e.what();
  }
  conn_.Rollback();
  EXPECT_EQ(conn_.QueryValue(count, {{"V", "base"}}).AsInteger(), 3);
  EXPECT_EQ(conn_.Execute(insert, {{"K", int64_t{4}}, {"V", "base"}}), 1);

  // Back to a savepoint after a failure: the kept statements carry on in
  // the same transaction.
  conn_.StartTransaction();
  conn_.Execute(insert, {{"K", int64_t{20}}, {"V", "kept"}});
  conn_.Execute("savepoint S");
  EXPECT_THROW(conn_.Execute(insert, {{"K", int64_t{20}}, {"V", "kept"}}), DatabaseError);
  conn_.Execute("rollback to savepoint S");
  EXPECT_EQ(conn_.Execute(insert, {{"K", int64_t{21}}, {"V", "kept"}}), 1);
  conn_.Commit();
  EXPECT_EQ(conn_.QueryValue(count, {{"V", "kept"}}).AsInteger(), 2);
  EXPECT_EQ(conn_.QueryValue(count, {{"V", "base"}}).AsInteger(), 4);
}

// Many texts on one link: the session holds a bounded number of them, and
// every text answers as its own whether kept or not.
TEST_F(PreparedReuseTest, ALinkKeepsABoundedNumberOfStatements) {
  conn_.Execute("insert into R (K, V) values (1, 'um')");
  constexpr int kTexts = 90;
  for (int round = 0; round < 3; ++round)
    for (int n = 0; n < kTexts; ++n)
      ASSERT_EQ(conn_.QueryValue("select K + " + std::to_string(n) + " from R where K = :K /*many*/",
                                 {{"K", int64_t{1}}}).AsInteger(), 1 + n);
  const Held held = HeldFor(conn_, "many");
  EXPECT_GT(held.prepared, 0);
  EXPECT_LE(held.prepared, 64);
}

// A kept statement's time limit is its run's: a later run without one is
// not cut short by an earlier limit, and a limit still cuts a long run.
TEST_F(PreparedReuseTest, TimeLimitsAreEachRunsOwn) {
  const std::string sleep = "select pg_sleep(:S) /*sleep*/";
  for (int i = 0; i < 3; ++i) conn_.Query(sleep, {{"S", 0.0}});
  ASSERT_EQ(HeldFor(conn_, "sleep").prepared, 1);
  StatementLimits limited;
  limited.timeoutSeconds = 1;
  conn_.SetLimits(limited);
  EXPECT_NO_THROW(conn_.Query(sleep, {{"S", 0.0}}));
  conn_.SetLimits({});
  EXPECT_NO_THROW(conn_.Query(sleep, {{"S", 1.5}}));
  conn_.SetLimits(limited);
  EXPECT_THROW(conn_.Query(sleep, {{"S", 30.0}}), DatabaseError);
}

}  // namespace
}  // namespace vyn::data
