// The block transaction against a real PostgreSQL: what stays after each
// way out of the block, the caller's transaction left to the caller, and a
// rollback that fails kept inside the guard.
#include "framework/data/connection/transacao.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/register_log.h"
#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/log_lines.h"
#include "support/mqtt_spy.h"

namespace vyn::data {
namespace {

enum class Saida { kCommit, kErro, kRetorno };

class TransacaoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(test::SharedCluster());
    conn_ = Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    conn_.Execute("create table X (N integer)");
    admin_ = Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    linhas_ = std::make_shared<test::LinhasDoLog>();
    RegisterLog::SetProperties(linhas_, "", "", 0);
  }
  void TearDown() override { RegisterLog::SetProperties(nullptr, "", "", 0); }

  int64_t Linhas() { return admin_.QueryValue("select count(*) from X").AsInteger(); }
  // The server's side: a session of the connection still inside a transaction.
  bool AbertaNoServidor(const Value& pid) {
    return admin_
               .QueryValue("select count(*) from pg_stat_activity where pid = :P and state like 'idle in transaction%'",
                           {{"P", pid}})
               .AsInteger() > 0;
  }
  // Leaves the block the way `saida` says, after one insert.
  void Bloco(Transacao::Modo modo, Saida saida, std::string_view aviso = {}) {
    Transacao t(conn_, modo, aviso);
    conn_.Execute("insert into X values (1)");
    if (saida == Saida::kRetorno) return;
    if (saida == Saida::kErro) throw std::runtime_error("o bloco falhou");
    t.Commit();
  }
  static void Sair(const std::function<void()>& bloco, Saida saida) {
    if (saida == Saida::kErro) {
      try {
        bloco();
        ADD_FAILURE() << "the block's error did not arrive";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "o bloco falhou");  // the block's own, not a rollback's
      }
    } else {
      EXPECT_NO_THROW(bloco());
    }
  }

  std::string database_;
  Connection conn_;
  Connection admin_;
  std::shared_ptr<test::LinhasDoLog> linhas_;
};

TEST_F(TransacaoTest, OnlyACommitKeepsTheWorkAndEveryExitEndsTheTransaction) {
  const struct {
    const char* nome;
    Transacao::Modo modo;
    Saida saida;
    int64_t ficam;
  } casos[] = {
      {"commit", Transacao::Modo::kPropria, Saida::kCommit, 1},
      {"error", Transacao::Modo::kPropria, Saida::kErro, 0},
      {"early return", Transacao::Modo::kPropria, Saida::kRetorno, 0},
      // With no transaction open, joining begins one of its own.
      {"joining, commit", Transacao::Modo::kJuntaSeAberta, Saida::kCommit, 1},
      {"joining, error", Transacao::Modo::kJuntaSeAberta, Saida::kErro, 0},
      {"joining, early return", Transacao::Modo::kJuntaSeAberta, Saida::kRetorno, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    admin_.Execute("delete from X");
    const Value pid = conn_.QueryValue("select pg_backend_pid()");
    Sair([&] { Bloco(c.modo, c.saida); }, c.saida);
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_FALSE(AbertaNoServidor(pid));
    EXPECT_EQ(Linhas(), c.ficam);
    // Back to autocommit on the same link.
    conn_.Execute("insert into X values (2)");
    EXPECT_EQ(Linhas(), c.ficam + 1);
    EXPECT_EQ(conn_.QueryValue("select pg_backend_pid()"), pid);
  }
  EXPECT_TRUE(linhas_->Linhas().empty());
}

TEST_F(TransacaoTest, InsideTheCallersTransactionJoiningLeavesItsEndToTheCaller) {
  for (const Saida saida : {Saida::kCommit, Saida::kErro, Saida::kRetorno}) {
    SCOPED_TRACE(static_cast<int>(saida));
    conn_.StartTransaction();
    Sair([&] { Bloco(Transacao::Modo::kJuntaSeAberta, saida); }, saida);
    // Neither committed nor rolled back: the insert is still the caller's.
    ASSERT_TRUE(conn_.InTransaction());
    EXPECT_EQ(conn_.QueryValue("select count(*) from X").AsInteger(), 1);
    EXPECT_EQ(Linhas(), 0);
    conn_.Rollback();
    EXPECT_EQ(Linhas(), 0);
  }
  // The caller's commit keeps what the joined block did.
  conn_.StartTransaction();
  Bloco(Transacao::Modo::kJuntaSeAberta, Saida::kCommit);
  conn_.Commit();
  EXPECT_EQ(Linhas(), 1);
}

TEST_F(TransacaoTest, ItsOwnIsRefusedInsideAnotherAndLeavesThatOneAlone) {
  conn_.StartTransaction();
  conn_.Execute("insert into X values (1)");
  EXPECT_THROW(Transacao t(conn_), DatabaseError);
  ASSERT_TRUE(conn_.InTransaction());
  conn_.Commit();
  EXPECT_EQ(Linhas(), 1);
}

TEST_F(TransacaoTest, AFailedCommitThrowsAndNothingOfTheBlockStays) {
  conn_.Execute("create table U (N integer unique deferrable initially deferred)");
  conn_.Execute("insert into U values (1)");
  try {
    Transacao t(conn_, "Rollback do teste falhou: ");
    conn_.Execute("insert into X values (1)");
    conn_.Execute("insert into U values (1)");  // refused only by the commit
    t.Commit();
    ADD_FAILURE() << "the commit did not fail";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("duplicate key"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(conn_.InTransaction());
  EXPECT_EQ(Linhas(), 0);
  EXPECT_EQ(admin_.QueryValue("select count(*) from U").AsInteger(), 1);
  conn_.Execute("insert into X values (2)");
  EXPECT_EQ(Linhas(), 1);
  EXPECT_TRUE(linhas_->Linhas().empty());
}

// The server ends the session inside the block, so the rollback at its end
// fails: with a text it is logged, without one ignored, never thrown.
TEST_F(TransacaoTest, AFailedRollbackIsLoggedOrIgnoredButNeverThrown) {
  const struct {
    const char* aviso;
    Saida saida;
  } casos[] = {
      {"Rollback do teste falhou: ", Saida::kErro},
      {"Rollback do teste falhou: ", Saida::kRetorno},
      {"", Saida::kErro},
      {"", Saida::kRetorno},
  };
  size_t avisos = 0;
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.aviso) + "/" + std::to_string(static_cast<int>(c.saida)));
    const size_t antes = linhas_->Linhas().size();
    Sair(
        [&] {
          Transacao t(conn_, Transacao::Modo::kPropria, c.aviso);
          conn_.Execute("insert into X values (1)");
          const Value pid = conn_.QueryValue("select pg_backend_pid()");
          admin_.Query("select pg_terminate_backend(:P)", {{"P", pid}});
          ASSERT_TRUE(test::Eventually([&] {
            return admin_.QueryValue("select count(*) from pg_stat_activity where pid = :P", {{"P", pid}})
                       .AsInteger() == 0;
          }));
          if (c.saida == Saida::kErro) throw std::runtime_error("o bloco falhou");
        },
        c.saida);
    const std::vector<std::string> linhas = linhas_->Linhas();
    if (*c.aviso) {
      ASSERT_EQ(linhas.size(), antes + 1);
      EXPECT_NE(linhas.back().find(c.aviso), std::string::npos) << linhas.back();
      ++avisos;
    } else {
      EXPECT_EQ(linhas.size(), antes);
    }
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_EQ(Linhas(), 0);
    // The connection carries on, on a new link.
    conn_.Execute("insert into X values (2)");
    EXPECT_EQ(Linhas(), 1);
    admin_.Execute("delete from X");
  }
  EXPECT_EQ(avisos, 2u);
}

// Inside the caller's transaction the block's savepoint undoes only the
// block, even after a statement the database refused, and the caller goes
// on and ends its own transaction.
TEST_F(TransacaoTest, ASavepointInsideTheCallersTransactionUndoesOnlyTheBlock) {
  const struct {
    const char* nome;
    bool recusada;  // a statement the database refuses inside the block
    Saida saida;
    int64_t ficam;  // of the caller's two rows and the block's one
  } casos[] = {
      {"commit", false, Saida::kCommit, 3},
      {"error", false, Saida::kErro, 2},
      {"early return", false, Saida::kRetorno, 2},
      {"refused statement, then error", true, Saida::kErro, 2},
      {"refused statement, then early return", true, Saida::kRetorno, 2},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    admin_.Execute("delete from X");
    conn_.StartTransaction();
    conn_.Execute("insert into X values (1)");
    Sair(
        [&] {
          Transacao t(conn_, Transacao::Modo::kSavepointSeAberta);
          EXPECT_FALSE(t.Propria());
          conn_.Execute("insert into X values (2)");
          if (c.recusada) EXPECT_THROW(conn_.Execute("insert into NAO_EXISTE values (1)"), DatabaseError);
          if (c.saida == Saida::kRetorno) return;
          if (c.saida == Saida::kErro) throw std::runtime_error("o bloco falhou");
          t.Commit();
        },
        c.saida);
    ASSERT_TRUE(conn_.InTransaction());
    EXPECT_EQ(Linhas(), 0) << "nothing is committed before the caller commits";
    conn_.Execute("insert into X values (3)");
    conn_.Commit();
    EXPECT_EQ(Linhas(), c.ficam);
    EXPECT_EQ(admin_.QueryValue("select count(*) from X where N = 2").AsInteger(), c.ficam == 3 ? 1 : 0);
  }
  // With no transaction open, the block's transaction is its own.
  admin_.Execute("delete from X");
  Sair([&] { Bloco(Transacao::Modo::kSavepointSeAberta, Saida::kErro); }, Saida::kErro);
  EXPECT_FALSE(conn_.InTransaction());
  Bloco(Transacao::Modo::kSavepointSeAberta, Saida::kCommit);
  EXPECT_EQ(Linhas(), 1);
  EXPECT_TRUE(linhas_->Linhas().empty());
}

// Blocks nested under savepoints: undoing an outer one undoes what its inner
// ones did, committed or undone, and an inner one undone leaves the outer
// block's own work.
TEST_F(TransacaoTest, NestedSavepointsEachUndoTheirOwnLevel) {
  const struct {
    const char* nome;
    bool internoDesfeito, externoDesfeito;
    std::vector<int64_t> ficam;
  } casos[] = {
      {"both kept", false, false, {1, 2, 3, 4, 5}},
      {"inner undone", true, false, {1, 2, 4, 5}},
      {"outer undone after the inner was kept", false, true, {1, 5}},
      {"both undone", true, true, {1, 5}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    admin_.Execute("delete from X");
    conn_.StartTransaction();
    conn_.Execute("insert into X values (1)");
    {
      Transacao externo(conn_, Transacao::Modo::kSoSavepoint);
      conn_.Execute("insert into X values (2)");
      {
        Transacao interno(conn_, Transacao::Modo::kSoSavepoint);
        conn_.Execute("insert into X values (3)");
        if (c.internoDesfeito)
          interno.Desfaz();
        else
          interno.Commit();
      }
      conn_.Execute("insert into X values (4)");
      if (c.externoDesfeito)
        externo.Desfaz();
      else
        externo.Commit();
    }
    conn_.Execute("insert into X values (5)");
    conn_.Commit();
    std::vector<int64_t> ficam;
    const MemTable t = admin_.Query("select N from X order by N");
    for (size_t r = 0; r < t.RowCount(); ++r) ficam.push_back(t.Get(r, 0).AsInteger());
    EXPECT_EQ(ficam, c.ficam);
  }
}

// An undo that cannot reach its savepoint (the caller's transaction is
// gone) is the caller's to know: it throws, where the end of a block only
// logs.
TEST_F(TransacaoTest, AnUndoThatCannotReachItsSavepointThrows) {
  conn_.StartTransaction();
  conn_.Execute("insert into X values (1)");
  {
    Transacao bloco(conn_, Transacao::Modo::kSoSavepoint);
    conn_.Execute("insert into X values (2)");
    conn_.Execute("rollback");  // the server's transaction ends under the guard
    EXPECT_THROW(bloco.Desfaz(), DatabaseError);
  }
  try {
    conn_.Rollback();
  } catch (const std::exception&) {
  }
  EXPECT_EQ(Linhas(), 0);
}

// The caller's transaction ends under a block (another path rolls it back,
// or the server ends the session) and the block's undo cannot reach its
// savepoint: the connection's transaction is lost, every enclosing guard's
// commit throws, the outermost one rolls back, nothing of the caller's nor
// of the block's work stays, and the loss is logged once. Both ways out of
// the block: its destructor, and Desfaz.
TEST_F(TransacaoTest, ABlockWhoseCallersTransactionEndedUnderItLeavesNothingToCommit) {
  enum class Fim { kRollback, kSessaoEncerrada };
  const struct {
    const char* nome;
    Fim fim;
    bool desfaz;
    Transacao::Modo meio;
  } casos[] = {
      {"rolled back, destructor, savepoint between", Fim::kRollback, false, Transacao::Modo::kSavepointSeAberta},
      {"rolled back, Desfaz, savepoint between", Fim::kRollback, true, Transacao::Modo::kSavepointSeAberta},
      {"rolled back, destructor, joined between", Fim::kRollback, false, Transacao::Modo::kJuntaSeAberta},
      {"session ended, destructor, savepoint between", Fim::kSessaoEncerrada, false,
       Transacao::Modo::kSavepointSeAberta},
      {"session ended, Desfaz, joined between", Fim::kSessaoEncerrada, true, Transacao::Modo::kJuntaSeAberta},
  };
  // After the end some statements fail, as they would for the caller.
  const auto insere = [&](int n) {
    try {
      conn_.Execute("insert into X values (" + std::to_string(n) + ")");
    } catch (const DatabaseError&) {
    }
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    admin_.Execute("delete from X");
    const size_t antes = linhas_->Linhas().size();
    {
      Transacao chamador(conn_);
      conn_.Execute("insert into X values (1)");
      {
        Transacao meio(conn_, c.meio);
        conn_.Execute("insert into X values (2)");
        try {
          Transacao bloco(conn_, Transacao::Modo::kSoSavepoint);
          conn_.Execute("insert into X values (3)");
          if (c.fim == Fim::kRollback) {
            conn_.Execute("rollback");
          } else {
            const Value pid = conn_.QueryValue("select pg_backend_pid()");
            admin_.Query("select pg_terminate_backend(:P)", {{"P", pid}});
            ASSERT_TRUE(test::Eventually([&] {
              return admin_.QueryValue("select count(*) from pg_stat_activity where pid = :P", {{"P", pid}})
                         .AsInteger() == 0;
            }));
          }
          insere(4);  // in a transaction the caller never began
          if (c.desfaz) {
            EXPECT_THROW(bloco.Desfaz(), DatabaseError);
            EXPECT_TRUE(conn_.TransacaoPerdida());
          }
          throw std::runtime_error("o bloco falhou");
        } catch (const std::runtime_error&) {
          // The caller that logs a block's failure and goes on.
        }
        EXPECT_TRUE(conn_.TransacaoPerdida());
        insere(5);
        EXPECT_THROW(Transacao(conn_, Transacao::Modo::kSavepointSeAberta), DatabaseError)
            << "a new block in the lost transaction";
        try {
          meio.Commit();
          ADD_FAILURE() << "the enclosing block committed";
        } catch (const DatabaseError& e) {
          EXPECT_TRUE(e.DoomsTransaction()) << e.SqlState() << " " << e.what();
        }
      }
      insere(6);
      try {
        chamador.Commit();
        ADD_FAILURE() << "the caller committed a lost transaction";
      } catch (const DatabaseError& e) {
        EXPECT_TRUE(e.DoomsTransaction()) << e.SqlState() << " " << e.what();
        EXPECT_NE(std::string(e.what()).find("the transaction was lost"), std::string::npos) << e.what();
      }
      EXPECT_FALSE(conn_.InTransaction());
      EXPECT_FALSE(conn_.TransacaoPerdida());
    }
    EXPECT_EQ(Linhas(), 0);
    const std::vector<std::string> linhas = linhas_->Linhas();
    ASSERT_EQ(linhas.size(), antes + 1) << "logged once";
    EXPECT_NE(linhas.back().find("Transação perdida"), std::string::npos) << linhas.back();
    // The connection carries on with a transaction of its own.
    {
      Transacao t(conn_);
      conn_.Execute("insert into X values (7)");
      t.Commit();
    }
    EXPECT_EQ(Linhas(), 1);
  }
}

// Each attempt of a retried block begins as the block asks: with the plain
// read, its transaction is open on the server before its first statement.
TEST_F(TransacaoTest, ARetryBeginsEachAttemptAsItsBlockAsks) {
  const Value pid = conn_.QueryValue("select pg_backend_pid()");
  std::vector<bool> abertas;
  Transacao::Repete(conn_, Transacao::Modo::kPropria, Transacao::Inicio::kComLeitura, 3, [&] {
    abertas.push_back(AbertaNoServidor(pid));
    {
      Transacao bloco(conn_, Transacao::Modo::kSavepointSeAberta);
      EXPECT_THROW(conn_.Execute("insert into NAO_EXISTE values (1)"), DatabaseError);
    }
    conn_.Execute("insert into X values (1)");
    if (abertas.size() == 1)
      conn_.Execute("do $$ begin raise exception 'serialização' using errcode = '40001'; end $$");
  });
  EXPECT_EQ(abertas, (std::vector<bool>{true, true}));
  EXPECT_EQ(Linhas(), 1);
}

// Without a transaction nothing reaches the server until the first
// statement; the plain read begins it there at once, before any savepoint.
TEST_F(TransacaoTest, APlainReadFirstBeginsTheTransactionOnTheServerAndKeepsTheSavepointsWorking) {
  const Value pid = conn_.QueryValue("select pg_backend_pid()");
  {
    Transacao t(conn_, Transacao::Modo::kPropria, Transacao::Inicio::kComLeitura);
    EXPECT_TRUE(AbertaNoServidor(pid));
    {
      Transacao bloco(conn_, Transacao::Modo::kSavepointSeAberta);
      EXPECT_THROW(conn_.Execute("insert into NAO_EXISTE values (1)"), DatabaseError);
    }
    conn_.Execute("insert into X values (1)");
    t.Commit();
  }
  EXPECT_EQ(Linhas(), 1);
  {
    Transacao t(conn_, Transacao::Modo::kPropria);
    EXPECT_FALSE(AbertaNoServidor(pid));
  }
  // Inside the caller's transaction there is nothing to begin.
  conn_.StartTransaction();
  {
    Transacao t(conn_, Transacao::Modo::kJuntaSeAberta, Transacao::Inicio::kComLeitura);
    EXPECT_FALSE(AbertaNoServidor(pid));
  }
  conn_.Rollback();
}

// A failure the database says may pass on a second try runs the whole
// block again in a new transaction; any other, and any inside the caller's
// transaction, ends it at once.
TEST_F(TransacaoTest, ARetryRunsTheWholeBlockAgainOnlyForItsOwnTransaction) {
  const std::string serializacao = "do $$ begin raise exception 'serialização' using errcode = '40001'; end $$";
  const std::string outra = "do $$ begin raise exception 'outra falha' using errcode = '23505'; end $$";
  const struct {
    const char* nome;
    bool doChamador;
    int falhas;         // attempts that end with the statement below
    const std::string* falha;
    bool segue;         // what `entre` answers
    int execucoes;
    int entres;
    bool lanca;
    int64_t ficam;
  } casos[] = {
      {"one retryable failure", false, 1, &serializacao, true, 2, 1, false, 1},
      {"two retryable failures", false, 2, &serializacao, true, 3, 2, false, 1},
      {"retryable every time", false, 99, &serializacao, true, 3, 2, true, 0},
      {"given up between", false, 99, &serializacao, false, 1, 1, true, 0},
      {"not retryable", false, 1, &outra, true, 1, 0, true, 0},
      {"inside the caller's", true, 1, &serializacao, true, 1, 0, true, 0},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    admin_.Execute("delete from X");
    if (c.doChamador) conn_.StartTransaction();
    int execucoes = 0, entres = 0;
    std::vector<int> tentativas;
    bool lancou = false;
    try {
      const int n = Transacao::Repete(
          conn_, Transacao::Modo::kJuntaSeAberta, 3,
          [&] {
            ++execucoes;
            conn_.Execute("insert into X values (1)");
            if (execucoes <= c.falhas) conn_.Execute(*c.falha);
            return execucoes;
          },
          [&](int tentativa, const DatabaseError& e) {
            ++entres;
            tentativas.push_back(tentativa);
            EXPECT_EQ(e.SqlState(), "40001");
            EXPECT_FALSE(conn_.InTransaction()) << "undone before";
            EXPECT_EQ(Linhas(), 0);
            return c.segue;
          });
      EXPECT_EQ(n, execucoes);
    } catch (const DatabaseError&) {
      lancou = true;
    }
    if (c.doChamador) conn_.Rollback();
    EXPECT_EQ(execucoes, c.execucoes);
    EXPECT_EQ(entres, c.entres);
    for (size_t k = 0; k < tentativas.size(); ++k) EXPECT_EQ(tentativas[k], static_cast<int>(k) + 1);
    EXPECT_EQ(lancou, c.lanca);
    EXPECT_FALSE(conn_.InTransaction());
    EXPECT_EQ(Linhas(), c.ficam) << "only the last run's row, and only once";
  }
}

// The driver puts no savepoint of its own around each statement: after a
// refused one the transaction refuses everything until it is undone, which
// is what a block's own savepoint is for.
TEST_F(TransacaoTest, ARefusedStatementLeavesTheTransactionRefusingUntilItIsUndone) {
  {
    Transacao t(conn_);
    conn_.Execute("insert into X values (1)");
    EXPECT_THROW(conn_.Execute("insert into NAO_EXISTE values (1)"), DatabaseError);
    try {
      conn_.Execute("insert into X values (2)");
      ADD_FAILURE() << "the transaction went on after a refused statement";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.SqlState(), "25P02") << e.what();
    }
  }
  EXPECT_EQ(Linhas(), 0);
  conn_.Execute("insert into X values (3)");
  EXPECT_EQ(Linhas(), 1);
}

}  // namespace
}  // namespace vyn::data
