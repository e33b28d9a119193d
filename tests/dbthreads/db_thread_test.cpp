// The database-thread bases: where log lines go, the connection of each
// thread, the polling loop's runs on an injected clock, the shared flag, the
// send switch, and stopping within the bound while sleeping, waiting or
// running a statement.
#include "dbthreads/db_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "dbthreads_plant.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn::dbthreads {
namespace {

using Clock = std::chrono::steady_clock;
using test::Dia;
using test::Hora;

// A database thread whose run body the test gives.
class ThreadTeste final : public DBMsgThread {
 public:
  ThreadTeste(const std::string& def, std::shared_ptr<ListaLog> log, Relogio relogio,
              std::shared_ptr<ClientProtocol> cliente = nullptr, bool integracao = true,
              Ciclo::Reserva reserva = Ciclo::Reserva::kNenhuma)
      : DBMsgThread(def, std::move(log), std::move(cliente), integracao, std::move(relogio)) {
    // The polling loop builds its log entries from these fragments. Tests below compare them
    // literally, for example "Iniciando teste em " followed by the quoted date and time.
    ciclo_.reserva = reserva;
    ciclo_.textoTransacao = "Transação em Teste";
    ciclo_.textoInicio = "Iniciando teste em ";
    ciclo_.textoErro = "\t\tERRO no teste!";
    ciclo_.textoFim = "Terminando teste em ";
    ciclo_.textoAguardando = "hrs. para o próximo teste...";
    // Without a list to write to, log lines go to a file with this name plus the clock's date,
    // such as <def>.ThreadTeste20240304.txt.
    SetNomeArquivo(def + ".ThreadTeste");
  }
  // The thread has to end here and not in a base destructor: Execute uses corpo and ciclo_, which
  // are destroyed as soon as this destructor's body is done.
  ~ThreadTeste() override { Encerrar(); }

  // Nothing guards this member, so a test may replace it only before Start or while no run can be
  // due or requested.
  std::function<void(ThreadTeste&)> corpo = [](ThreadTeste&) {};
  using DBThread::AguardarEvento;
  using DBMsgThread::Ciclo;

 protected:
  void Execute() override {
    // The lambda looks corpo up at each call instead of copying it, so a body replaced between two
    // runs takes effect in the next one.
    ciclo_.corpo = [this] { corpo(*this); };
    ExecutarCiclo(ciclo_);
  }

 private:
  Ciclo ciclo_;
};

class DBThreadTest : public test::DBThreadsPlant {
 protected:
  DBThreadTest() : DBThreadsPlant("bases") {}
  void SetUp() override { CriarPlanta(); }

  // A null log means the fixture's shared list, not "no list"; a test that wants the file calls
  // SetLogMessages(nullptr) afterwards.
  std::unique_ptr<ThreadTeste> Nova(std::shared_ptr<ListaLog> log = nullptr) {
    return std::make_unique<ThreadTeste>(alias_, log ? log : log_, relogio_.Funcao());
  }
  // Stops it and tells how long that took.
  static std::chrono::milliseconds Parar(ThreadTeste& t) {
    // The measured time covers both the request to stop and the wait until the thread has really
    // ended.
    const auto inicio = Clock::now();
    t.Terminate();
    t.WaitFor();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - inicio);
  }
  std::string LogTexto() const {
    std::string out;
    // The newline after each entry lets a searched text run across the end of an entry.
    for (const std::string& l : log_->Linhas()) out += l + "\n";
    return out;
  }

  // Threads read this clock through a function that points back to it. They are locals of the
  // tests, so they are gone before the fixture's clock is.
  test::RelogioTeste relogio_{Dia(2024, 3, 4) + Hora(8, 0)};
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
};

// ---- log lines ------------------------------------------------------------------

TEST_F(DBThreadTest, AListOfMoreThan500LinesIsEmptiedBeforeTheNextLine) {
  auto t = Nova();
  for (int k = 0; k < 501; ++k) t->LogMessage("linha " + std::to_string(k));
  ASSERT_EQ(log_->Count(), 501u);
  t->LogMessage("a 502ª");
  EXPECT_EQ(log_->Linhas(), std::vector<std::string>{"a 502ª"});
}

TEST_F(DBThreadTest, ALineBreakBecomesABlankInTheListAndTwoLinesInTheFile) {
  auto t = Nova();
  t->LogMessage("primeira\r\nsegunda\nterceira");
  // Only the \r\n pair leaves a blank. The lone \n vanishes, which joins "segunda" and "terceira".
  EXPECT_EQ(log_->Linhas().back(), "primeira segundaterceira");

  t->SetLogMessages(nullptr);
  t->LogMessage("Ação\r\nsegunda");
  // The date in the name comes from the test's clock, 4 March 2024, not from the system's.
  const std::filesystem::path arquivo = pasta_ / "Log" / (alias_ + ".ThreadTeste20240304.txt");
  // Binary mode keeps the \r\n pairs as they are on disk, so that the comparison sees them.
  std::ifstream in(arquivo, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  // Windows-1252, as the suite's programs read the files.
  EXPECT_EQ(bytes, Utf8ToCp1252("Ação\r\nsegunda\r\n"));
}

TEST_F(DBThreadTest, ALogFolderThatCannotBeMadeLosesTheLineAndRaisesNothing) {
  auto t = Nova();
  t->SetLogMessages(nullptr);
  // A regular file takes the place of the parent folder, so creating "Log" below it fails whatever
  // rights the user running the tests has.
  std::ofstream(pasta_ / "arquivo") << "x";
  LogThread::SetPastaLog((pasta_ / "arquivo" / "Log").string());
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(t->LogMessage("perdida"));
  EXPECT_NO_THROW(t->LogMessage("perdida também"));
  const std::string erro = testing::internal::GetCapturedStderr();
  // One line for the failure, not one per line lost.
  EXPECT_EQ(std::count(erro.begin(), erro.end(), '\n'), 1) << erro;
}

// ---- connection -------------------------------------------------------------------

TEST_F(DBThreadTest, AnUnknownDefinitionOrAnUnreachableDatabaseFailsTheConstructor) {
  try {
    ThreadTeste t("NAO_DEFINIDA", log_, relogio_.Funcao());
    FAIL() << "constructed";
  } catch (const data::DatabaseError& e) {
    // The message has to carry the definition's name, so that a wrong configuration can be told
    // from the error alone.
    EXPECT_NE(std::string(e.what()).find("NAO_DEFINIDA"), std::string::npos) << e.what();
  }
  data::ConnectionParams p = test::PgParams(test::SharedCluster(), db_);
  p.server = "127.0.0.1,1";  // nobody listens there
  data::ConnectionManager::Instance().AddDefinition(alias_ + "_FORA", p);
  EXPECT_THROW(ThreadTeste(alias_ + "_FORA", log_, relogio_.Funcao()), data::DatabaseError);
  // TearDown removes only alias_, so this extra definition has to be taken out by hand.
  data::ConnectionManager::Instance().RemoveDefinition(alias_ + "_FORA");
  EXPECT_TRUE(log_->Linhas().empty());
}

TEST_F(DBThreadTest, ReconnectingGivesTheLinkBackAndBorrowsAnother) {
  auto t = Nova();
  // The fixture's own conn_ is a direct connection and does not count here; the one link in use is
  // the thread's.
  EXPECT_EQ(data::ConnectionManager::Instance().Stats(alias_).inUse, 1u);
  t->Reconectar();
  // Still one: a reconnection that kept the old link would show two.
  EXPECT_EQ(data::ConnectionManager::Instance().Stats(alias_).inUse, 1u);
  EXPECT_EQ(t->SQLConnection().QueryValue("select 5").AsInteger(), 5);
  EXPECT_EQ(t->TipoCampoBlob(), ETipoCampoBlob::tcVarbinary);
  t.reset();
  EXPECT_EQ(data::ConnectionManager::Instance().Stats(alias_).inUse, 0u);
}

TEST_F(DBThreadTest, AnIntervalThatIsNoTimeIsRefusedNamingItsValue) {
  for (const char* ruim : {"abc", "25:99"}) {
    SCOPED_TRACE(ruim);
    try {
      DBThreadTest::Nova()->SetIntervaloExecucao(ruim);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("IntervaloExecucao"), std::string::npos);
      // The refused value must appear in quotes, such as "25:99".
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + ruim + "\""), std::string::npos) << e.what();
    }
  }
  auto t = Nova();
  t->SetIntervaloExecucao("01:30:00");
  EXPECT_THROW(t->SetIntervaloExecucao("abc"), std::invalid_argument);
  // A refused value leaves the interval set before it in force.
  EXPECT_EQ(t->IntervaloExecucao(), "01:30:00");
}

// ---- the polling loop ----------------------------------------------------------------

TEST_F(DBThreadTest, TheFirstRunComesOneDelayAfterTheStartAndEachNextOneAnIntervalAfterTheLast) {
  auto t = Nova();
  t->Start();
  ASSERT_TRUE(test::Eventually([&] { return log_->Count() >= 1; }));
  // The clock stands at 08:00 and the delay is twenty minutes, hence 08:20:00.
  EXPECT_EQ(log_->Linhas()[0], "\tPróxima execução às 08:20:00 (Daqui a 00:20:00hrs).");
  relogio_.Definir(Dia(2024, 3, 4) + Hora(8, 20, 1));
  // The clock may move on only after the run is counted; moved earlier, it would change the times
  // this run writes to the log.
  ASSERT_TRUE(t->AguardarExecucoes(1, test::kWaitLimit));
  // The next run counts from the last one, not from the schedule: 08:20:01 plus twenty minutes is
  // 08:40:01, and 08:40:02 is just past it.
  relogio_.Definir(Dia(2024, 3, 4) + Hora(8, 40, 2));
  ASSERT_TRUE(t->AguardarExecucoes(2, test::kWaitLimit));
  Parar(*t);
  EXPECT_EQ(t->ExecucoesConcluidas(), 2u);
  const std::string log = LogTexto();
  EXPECT_NE(log.find("Iniciando teste em \"04/03/2024 08:20:01\"\n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Iniciando teste em \"04/03/2024 08:40:02\"\n\n"), std::string::npos) << log;
  // The elapsed time is zero because the clock stands still during the run.
  EXPECT_NE(log.find("Terminando teste em \"04/03/2024 08:20:01\"\n\n\tTempo decorrido: 00:00:00 hrs.\n\n"
                     "Aguardando 00:20:00hrs. para o próximo teste...\n\n---\n"),
            std::string::npos)
      << log;
}

TEST_F(DBThreadTest, ARequestDuringARunGivesOneMoreRun) {
  auto t = Nova();
  t->corpo = [](ThreadTeste& self) {
    // Asking only while no run is complete keeps the runs from requesting each other without end.
    if (self.ExecucoesConcluidas() == 0) self.ForceExecute = true;  // asked while running
  };
  // A request starts a run at once, although the clock stays at 08:00 and nothing is due.
  t->ForceExecute = true;
  t->Start();
  ASSERT_TRUE(t->AguardarExecucoes(2, test::kWaitLimit));
  Parar(*t);
  EXPECT_EQ(t->ExecucoesConcluidas(), 2u);
  EXPECT_FALSE(t->ForceExecute);
}

TEST_F(DBThreadTest, AFailedRunIsLoggedAndTheNextDueRunReconnectsAndSucceeds) {
  auto t = Nova();
  t->corpo = [](ThreadTeste& self) { self.SQLConnection().Execute("select * from NAO_EXISTE"); };
  // The definition goes: the run's reconnection fails.
  data::ConnectionManager::Instance().RemoveDefinition(alias_);
  t->ForceExecute = true;
  t->Start();
  // A failed run counts as completed too, otherwise this wait would time out.
  ASSERT_TRUE(t->AguardarExecucoes(1, test::kWaitLimit));
  // The definition's name in the message ties the failure to the reconnection, not to the missing
  // table the body would have asked for.
  EXPECT_NE(t->UltimoErro().find(alias_), std::string::npos) << t->UltimoErro();
  EXPECT_NE(LogTexto().find("\t\tERRO no teste!\n\n\t\t"), std::string::npos) << LogTexto();
  data::ConnectionManager::Instance().AddDefinition(alias_, test::PgParams(test::SharedCluster(), db_));
  // The first run is counted, no other is requested yet and the clock has not moved, so the thread
  // does not call corpo while it is replaced. The definition is back before the next request as
  // well.
  t->corpo = [](ThreadTeste& self) { self.SQLConnection().Execute("select 1"); };
  t->ForceExecute = true;
  ASSERT_TRUE(t->AguardarExecucoes(2, test::kWaitLimit));
  // A run that succeeds clears the error of the one before.
  EXPECT_EQ(t->UltimoErro(), "");
}

TEST_F(DBThreadTest, ThreadsSharingTheCalculationFlagNeverRunTogether) {
  // Declared before the threads, whose bodies hold references to them, so the counters are
  // destroyed after the threads have ended.
  std::atomic<int> dentro{0}, maximo{0};
  auto corpo = [&](ThreadTeste& self) {
    maximo = std::max(maximo.load(), ++dentro);
    self.SQLConnection().Execute("select pg_sleep(0.05)");  // a window for the other to enter
    --dentro;
  };
  std::vector<std::unique_ptr<ThreadTeste>> threads;
  for (int k = 0; k < 2; ++k) {
    threads.push_back(std::make_unique<ThreadTeste>(alias_, std::make_shared<ListaLogMemoria>(), relogio_.Funcao(),
                                                    nullptr, true, ThreadTeste::Ciclo::Reserva::kCalculo));
    threads.back()->corpo = corpo;
  }
  for (int rodada = 1; rodada <= 3; ++rodada) {
    // Both requests are set before either thread starts, so that in the first round both want the
    // flag at the same time. In later rounds the threads already run and the request alone
    // triggers them.
    for (auto& t : threads) t->ForceExecute = true;
    for (auto& t : threads) t->Start();
    // The count waited for is the total since the start, not the runs of this round, hence the
    // round number.
    for (auto& t : threads) ASSERT_TRUE(t->AguardarExecucoes(static_cast<uint64_t>(rodada), test::kWaitLimit));
  }
  // A 2 here would mean that both bodies were inside at once.
  EXPECT_EQ(maximo, 1);
  EXPECT_FALSE(CalculoEmExecucao());
}

// ---- stopping ----------------------------------------------------------------------------

TEST_F(DBThreadTest, StopsWithinTheBoundWhilePollingWaitingOrRunningAStatement) {
  struct Caso {
    const char* nome;
    std::function<void(ThreadTeste&)> corpo;
  };
  // Nothing signals this event, so the waiting case can end early only through the stop request.
  EventoManual evento;
  std::atomic<bool> dentro{false};
  const Caso casos[] = {
      {"polling", nullptr},
      {"waiting", [&](ThreadTeste& t) {
         dentro = true;
         t.AguardarEvento(evento, std::chrono::minutes(5));
       }},
      {"statement", [&](ThreadTeste& t) {
         dentro = true;
         t.SQLConnection().Execute("select pg_sleep(300)");
       }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    dentro = false;
    auto t = Nova(std::make_shared<ListaLogMemoria>());
    if (c.corpo) {
      t->corpo = c.corpo;
      t->ForceExecute = true;
    }
    t->Start();
    if (c.corpo) {
      // The stop must arrive while the body is running; sent earlier, it could end the thread
      // before the run begins.
      ASSERT_TRUE(test::Eventually([&] { return dentro.load(); }));
    }
    // The flag is set just before the statement is sent, so the server is asked whether it is
    // really executing. The pattern is anchored at the start, which keeps this query, where the
    // same text stands further in, from counting itself.
    if (std::string(c.nome) == "statement") {
      ASSERT_TRUE(test::Eventually([&] {
        return Valor("select count(*) from pg_stat_activity where datname = current_database() and state = 'active' "
                     "and query like 'select pg_sleep(300)%'")
                   .AsInteger() == 1;
      }));
    }
    // The bound is a second; the deadline leaves room for a busy machine,
    // while a stop that waits for the statement still fails.
    EXPECT_LT(Parar(*t), test::kWaitLimit);
    if (c.corpo) {
      // A run cut short by the stop is still counted as one.
      EXPECT_EQ(t->ExecucoesConcluidas(), 1u);
    }
  }
}

// ---- messages ---------------------------------------------------------------------------

class DBThreadMensagensTest : public DBThreadTest {
 protected:
  void SetUp() override {
    // The base goes first because it sets alias_, which the client needs below.
    DBThreadTest::SetUp();
    loop_.Start();
    ClientProtocol::Options o;
    o.port = broker_.Port();
    // The pool has a single worker, so messages leave in the order they were handed over; Acoes
    // relies on that.
    o.sendPool = &envios_;
    o.timing.connectInterval = std::chrono::milliseconds(100);
    cliente_ = std::make_shared<ClientProtocol>(loop_, o);
    test::AsPlantServer(*cliente_, alias_);
    cliente_->OnReciveMsg = [](const ProtMsg&) {};
    // The spy subscribes before anything is sent, so that no message passes unseen.
    spy_.Subscribe("/MSG/#");
    ASSERT_TRUE(test::ConnectAndRegister(*cliente_, broker_.Port()));
    cliente_->AdicionarRota(test::DirectRoute("PEER"));
  }
  void TearDown() override {
    // The client was built on loop_ and is released while the loop still runs.
    cliente_.reset();
    loop_.Stop();
    DBThreadTest::TearDown();
  }
  ProtMsg Mensagem(const std::string& acao) {
    ProtMsg m = ProtMsg::Create();
    m.IDDestino = "PEER";
    m.Tipo = "teste";
    m.Acao = acao;
    return m;
  }
  // What reached "PEER", up to a marker sent last on the same send worker.
  std::vector<std::string> Acoes() {
    cliente_->SendMessage(Mensagem("fim"));
    std::vector<std::string> out;
    EXPECT_TRUE(spy_.WaitFor([](const test::SpyMessage& m) { return ProtMsg::Parse(m.payload).Acao == "fim"; }));
    for (const test::SpyMessage& m : spy_.Messages()) {
      const ProtMsg p = ProtMsg::Parse(m.payload);
      // The spy sees everything under /MSG/, so other traffic, such as the client's registration,
      // is filtered out by Tipo.
      if (p.Tipo == "teste" && p.Acao != "fim") out.push_back(p.Acao);
    }
    return out;
  }

  // The order of these members matters: the spy needs the broker's port when it is built, and on
  // destruction the client goes before the loop and the pool it uses.
  test::MosquittoBroker broker_;
  test::MqttSpy spy_{broker_.Port(), "dbthreads-spy"};
  ThreadPool envios_{1, "dbthreads-test"};
  EventLoop loop_;
  std::shared_ptr<ClientProtocol> cliente_;
};

TEST_F(DBThreadMensagensTest, MessagingOffSendsNothingEvenWithAClient) {
  ThreadTeste ligada(alias_, log_, relogio_.Funcao(), cliente_, true);
  ThreadTeste desligada(alias_, log_, relogio_.Funcao(), cliente_, false);
  ThreadTeste semCliente(alias_, log_, relogio_.Funcao(), nullptr, true);
  // The two that must stay silent go first, so a message of theirs would arrive ahead of "ligada".
  // None of the threads is started; sending works from the caller's thread.
  desligada.EnviarProtMsg(Mensagem("desligada"));
  semCliente.EnviarProtMsg(Mensagem("sem.cliente"));
  ligada.EnviarProtMsg(Mensagem("ligada"));
  EXPECT_EQ(Acoes(), std::vector<std::string>{"ligada"});
}

}  // namespace
}  // namespace vyn::dbthreads
