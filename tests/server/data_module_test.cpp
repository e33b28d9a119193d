// The working part in process: the default database and its plants set up
// on PostgreSQL, one client per plant on a real broker with the router
// stand-in, and the dispatcher seen from a terminal.
#include "server/data_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/thread_pool.h"
#include "runtime/alert_message_control.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
#include "runtime/thread_mensagem_base.h"
#include "server/settings.h"
#include "framework/data/connection/connection_pool.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;

// Every process-log line, for the tests to look at.
class Lines final : public LogMirror {
 public:
  // Lines arrive from the module's threads while the test reads them, so writing and reading both
  // take m_.
  void Show(const std::string& line, LogColor color) override {
    std::lock_guard l(m_);
    lines_.push_back({line, color});
  }
  // Counts lines, not occurrences: a line that holds the text twice adds one.
  size_t Count(const std::string& text) const {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& [line, color] : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  bool HasIn(const std::string& text, LogColor color) const {
    std::lock_guard l(m_);
    for (const auto& [line, c] : lines_)
      if (c == color && line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string All() const {
    std::lock_guard l(m_);
    std::string out;
    for (const auto& [line, color] : lines_) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::pair<std::string, LogColor>> lines_;
};

// Handlers of the test: they count the messages they were given.
struct Seen {
  std::mutex m;
  std::vector<ProtMsg> messages;
  size_t Count(const std::string& tipo) {
    std::lock_guard l(m);
    size_t n = 0;
    for (const auto& msg : messages) n += msg.Tipo == tipo;
    return n;
  }
  size_t All() {
    std::lock_guard l(m);
    return messages.size();
  }
};
// Handlers are made by the registry and know nothing of the fixture, so they share this one
// object. It outlives the tests, which is why SetUp empties it.
Seen& Handled() {
  static Seen seen;
  return seen;
}

class Recorder : public ThreadMensagemBase {
 public:
  explicit Recorder(const HandlerContext& c) : ThreadMensagemBase(nullptr, c.conDefName, c.client, c.message) {}
  std::string ClassName() const override { return "TThreadMensagemTeste"; }

 protected:
  // Runs on a thread of the handler pool. The message is copied into the list, so it stays
  // readable after the handler has gone.
  void JobExecute() override {
    std::lock_guard l(Handled().m);
    Handled().messages.push_back(FMensagem);
  }
};

class WorkingPart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry belongs to the process, not to the fixture. Only these two types record what
    // they get, so requests such as "versao" and "islive" leave no trace in Handled().
    for (const char* tipo : {"pool", "apontamento"})
      HandlerRegistry::Instance().Register(tipo, [](const HandlerContext& c) { return std::make_unique<Recorder>(c); });
    {
      // The inner block gives the lock back at once; messages left by an earlier test would
      // otherwise spoil the counts.
      std::lock_guard l(Handled().m);
      Handled().messages.clear();
    }
    RegisterLog::SetProperties(lines_, "", "VYNConnectServer", 30);
    folder_ = fs::temp_directory_path() / ("vyn_dm_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    ThreadMensagemBase::SetErrorFolder((folder_ / "Log").string());

    defaultDb_ = test::FreshDatabase(test::SharedCluster(), "juv");
    data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
    // The process id and the counter make alias and database name unique among tests that share
    // one cluster. The plant's database is only named here, not created: creating it is part of
    // what the start has to do.
    alias_ = "PLANTA" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
    plantDb_ = "planta_nova_" + std::to_string(getpid()) + "_" + std::to_string(counter_);
    AddPlant(juv, alias_, plantDb_, "PG");

    loop_.Start();
    ASSERT_TRUE(router_.Start());
    settings_.driverName = "PG";
    settings_.database = defaultDb_;
    // The server setting is written as host, comma, port, the form also used in the TDATABASE
    // rows.
    settings_.server = "127.0.0.1," + std::to_string(test::SharedCluster().Port());
    settings_.user = test::SharedCluster().Superuser();
    settings_.password = test::SharedCluster().Password();
    settings_.brokerAddress = "127.0.0.1";
    settings_.brokerPort = broker_.Port();
    settings_.brokerUser = "";
    settings_.statusFolder = (folder_ / "Log").string();
    settings_.client.timing.connectInterval = 100ms;
    // Shortens the real pause between attempts to start. The log line still speaks of 3 seconds,
    // so tests look for that text whatever interval is set.
    settings_.retryInterval = 50ms;
    // Time runs on as usual, moved by an offset in days: 1.0 / 86400 puts the module one second
    // ahead without a wait.
    settings_.clock = [this] { return Now() + offsetDays_.load(); };
  }

  void TearDown() override {
    // The order matters. Terminal and module go first, so that nothing starts new handlers; then
    // the pool is drained, and only then does the loop they all used stop. The pool is shared by
    // the whole process, so Resume makes it ready for the next test.
    terminal_.reset();
    module_.reset();
    HandlerPool::Instance().Stop(test::kWaitLimit);
    HandlerPool::Instance().Resume();
    loop_.Stop();
    // Connection definitions live in a manager of the process, so each alias a test added is taken
    // out again. Tests with further plants list them in extraDefinitions_.
    for (const char* name : {DataModule::kDefaultDefinition, alias_.c_str()})
      data::ConnectionManager::Instance().RemoveDefinition(name);
    for (const std::string& extra : extraDefinitions_) data::ConnectionManager::Instance().RemoveDefinition(extra);
    RegisterLog::SetProperties(nullptr, "", "", 0);
    ThreadMensagemBase::SetErrorFolder("");
    fs::remove_all(folder_);
  }

  // A blank server stands for the shared cluster. Tests pass another address, or a blank driver,
  // to get a plant that cannot be set up.
  void AddPlant(data::Connection& juv, const std::string& alias, const std::string& database, const std::string& driver,
                const std::string& server = "") {
    const test::PostgresCluster& pg = test::SharedCluster();
    juv.Execute(
        "insert into TDATABASE values (:ID, :DB, :U, :P, :S, :D, 0)",
        {{"ID", alias}, {"DB", database}, {"U", pg.Superuser()}, {"P", pg.Password()},
         {"S", server.empty() ? "127.0.0.1," + std::to_string(pg.Port()) : server}, {"D", driver}});
  }

  // Returns once the plant can be used: the service reports itself connected, the router knows the
  // plant's client, and its registries exist. The last two come about on other threads, so they
  // are awaited rather than checked once.
  void Start() {
    module_ = std::make_unique<DataModule>(loop_, settings_);
    module_->OnRestartRequested = [this] { ++restarts_; };
    module_->IniciarServico();
    ASSERT_EQ(module_->Status(), StatusServico::ssConectado) << lines_->All();
    ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << lines_->All();
    ASSERT_TRUE(Eventually([&] { return module_->Mensageria(alias_)->Controle() != nullptr; }));
  }

  // A terminal on the broker, registered with the router. One send worker:
  // what it sends leaves in the order sent.
  ClientProtocol& Terminal(const std::string& name = "VYNCONNECT_T1") {
    // A new call replaces the terminal, and the returned reference is good until then or until
    // TearDown. Answers already collected stay in answers_.
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    o.sendPool = &terminalSends_;
    terminal_ = std::make_unique<ClientProtocol>(loop_, o);
    terminal_->SetGrupo("TERMINAL");
    terminal_->SetSubGrupo("CONNECT");
    terminal_->SetNome(name);
    terminal_->SetNomeInstancia(name);
    terminal_->SetConexaoExterna(false);
    terminal_->SetListaConexao({"127.0.0.1::"});
    // Called from the client's threads, so answers_ is guarded by m_ here and in Answers.
    terminal_->OnReciveMsg = [this](const ProtMsg& m) {
      std::lock_guard l(m_);
      answers_.push_back(m);
    };
    EXPECT_TRUE(test::ConnectAndRegister(*terminal_, broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(name));
    return *terminal_;
  }

  // A round trip from the terminal through the client of `session` (the
  // plant's own when empty): what the terminal sent before has been
  // dispatched there, and the handlers it started have ended.
  void Settle(const std::string& session = "") {
    // The round trip has to come first: an empty handler pool alone could just mean that the
    // requests have not arrived yet.
    ProtMsg live = Request("islive", "get");
    if (!session.empty()) live.IDDestino = session;
    terminal_->SendMessage(live);
    ASSERT_TRUE(Eventually([&] {
      // Earlier round trips leave their answers in the list, so only one with this request's ID
      // counts.
      for (const ProtMsg& a : Answers("islive", "get.result"))
        if (a.ID == live.ID) return true;
      return false;
    })) << lines_->All();
    ASSERT_TRUE(Eventually([] { return HandlerPool::Instance().Running() + HandlerPool::Instance().Waiting() == 0; }));
  }

  // Needs a terminal, whose name becomes the origin. Create gives the message its ID, and the
  // destination is the fixture's plant until a test changes it.
  ProtMsg Request(const std::string& tipo, const std::string& acao, const std::string& body = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = terminal_->NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Mensagem = body;
    return m;
  }

  // Returns copies of what has come in since the test began. Nothing is taken out, so counts only
  // grow.
  std::vector<ProtMsg> Answers(const std::string& tipo, const std::string& acao) {
    std::lock_guard l(m_);
    std::vector<ProtMsg> out;
    for (const auto& a : answers_)
      if (a.Tipo == tipo && a.Acao == acao) out.push_back(a);
    return out;
  }

  static inline int counter_ = 0;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  test::MosquittoBroker broker_;
  // Members are initialised in the order they are declared, so broker_ must stay above this line,
  // which reads its port.
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  fs::path folder_;
  std::string defaultDb_, plantDb_, alias_;
  std::vector<std::string> extraDefinitions_;
  // Tests change these before they build the module from them.
  DataModuleSettings settings_;
  ManualScheduler retryClock_;  // times the plants' retries where a test sets it
  // Atomic because the clock is read on the module's threads while the test moves it.
  std::atomic<double> offsetDays_{0};
  std::atomic<int> restarts_{0};
  std::unique_ptr<DataModule> module_;
  // Declared above terminal_ so that it is destroyed after it: the terminal sends through this
  // pool.
  ThreadPool terminalSends_{1, "terminal-send"};
  std::unique_ptr<ClientProtocol> terminal_;
  std::mutex m_;
  std::vector<ProtMsg> answers_;
};

TEST_F(WorkingPart, StartsEveryPlantCreatingItsDatabaseAndAnswersTheVersion) {
  // Taken before the start, because the PING file may bear this day or the one the test ends in.
  const TDateTime startedAt = Now();
  Start();
  // The plant's database did not exist: it was created and registered.
  data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
  EXPECT_EQ(admin.QueryValue("select count(*) from pg_database where datname = :N", {{"N", plantDb_}}).AsInteger(), 1);
  EXPECT_EQ(module_->ConnectionDefs(), std::vector<std::string>{alias_});
  for (const char* line : {"Criou dicionário de conexões", "Inseriu conexão padrão", "Carregou bases",
                           "Adicionou bases no dicionario", "Ativou gerenciador de conexões",
                           "Criou dicionário de mensagerias", "Iniciou mensagerias"})
    EXPECT_EQ(lines_->Count(line), 1u) << line;
  EXPECT_TRUE(lines_->HasIn("Todos os procedimentos de inicialização foram executados com sucesso", LogColor::clGreen));
  EXPECT_EQ(lines_->Count("[TThreadMensageria.Create] " + alias_ + ": JUV Server"), 1u);

  ClientProtocol& t = Terminal();
  const ProtMsg ask = Request("versao", "get");
  t.SendMessage(ask);
  ASSERT_TRUE(Eventually([&] { return Answers("versao", "get.result").size() == 1; })) << lines_->All();
  const ProtMsg answer = Answers("versao", "get.result")[0];
  EXPECT_EQ(answer.ID, ask.ID);
  EXPECT_EQ(answer.Mensagem, "1.0.121");
  EXPECT_EQ(answer.IDOrigem, alias_ + "_serverjuv");
  // After this round trip a second answer or a stray handler would have shown, so the two counts
  // below are final.
  Settle();
  EXPECT_EQ(Answers("versao", "get.result").size(), 1u);
  EXPECT_EQ(Handled().All(), 0u);

  // The client's status lines went to its daily PING file (of the day the
  // test started or of the next, should it run across midnight).
  const auto pingOf = [&](TDateTime day) {
    return fs::path(settings_.statusFolder) / (alias_ + "_serverjuv" + FormatDateTime("yyyymmdd", day) + "PING.txt");
  };
  // The file is made before its first line is written: the whole line is waited for.
  std::string first;
  ASSERT_TRUE(Eventually([&] {
    for (const TDateTime day : {startedAt, Now()}) {
      std::ifstream in(pingOf(day));
      const std::string text(std::istreambuf_iterator<char>(in), {});
      // Only text up to a line break is taken; a file that is missing or half written gives no
      // match and is read again.
      if (const size_t end = text.find('\n'); end != std::string::npos) {
        first = text.substr(0, end);
        return true;
      }
    }
    return false;
  }));
  EXPECT_NE(first.find(alias_ + " Status MQTT Local: "), std::string::npos) << first;
}

// Holds what enters it until opened (also when the test fails on the way).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  // The thread is counted before it waits, so Inside() == 2 means two threads have entered and not
  // yet left. Once the gate is open the condition already holds, and later callers pass straight
  // through.
  void Pass() {
    std::unique_lock l(m);
    ++inside;
    cv.wait(l, [&] { return open; });
    --inside;
  }
  int Inside() {
    std::lock_guard l(m);
    return inside;
  }
  // The flag is set under the mutex, so a thread between its check and its wait cannot miss the
  // wake-up.
  void Open() {
    std::lock_guard l(m);
    open = true;
    cv.notify_all();
  }
  ~Gate() { Open(); }
};

class Held : public ThreadMensagemBase {
 public:
  Held(const HandlerContext& c, Gate& gate)
      : ThreadMensagemBase(nullptr, c.conDefName, c.client, c.message), gate_(gate) {}
  std::string ClassName() const override { return "TThreadMensagemTeste"; }

 protected:
  void JobExecute() override {
    // Output first, then the wait: the run's sends stay queued behind it.
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, "lista.result", "", "", "", std::string(64 * 1024, 'x'));
    gate_.Pass();
  }

 private:
  Gate& gate_;
};

TEST_F(WorkingPart, ThePlantsOwnPingIsAnsweredWhileEveryHandlerAndEverySendWorkerIsBusy) {
  // The client's minutes pass as the test moves its clock.
  settings_.client.clock = settings_.clock;
  settings_.client.timing.pingInterval = 100ms;
  settings_.client.timing.pingEverySeconds = 60;
  settings_.client.timing.pingTimeoutSeconds = 30;
  // The factory registered below captures nothing, so it reaches this run's gate through a static
  // pointer, set before any message can arrive.
  static Gate* gate = nullptr;
  Gate handlers, sends;
  gate = &handlers;
  HandlerRegistry::Instance().Register("indicadores", [](const HandlerContext& c) {
    return std::make_unique<Held>(c, *gate);
  });
  // The limit belongs to the shared pool. Restore puts it back to 64 on every way out, including a
  // failed assertion that returns early.
  HandlerPool::Instance().SetMaxRunning(2);
  struct Restore {
    ~Restore() { HandlerPool::Instance().SetMaxRunning(64); }
  } restore;
  Start();
  ClientProtocol& t = Terminal();
  const fs::path pingFile = fs::path(settings_.statusFolder) /
                            (alias_ + "_serverjuv" + FormatDateTime("yyyymmdd", Now()) + "PING.txt");
  const auto responses = [&] {
    std::ifstream in(pingFile);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    size_t n = 0;
    // Searching on from at + 1 finds each occurrence once. A file that does not exist yet reads as
    // empty text and counts as 0.
    for (size_t at = text.find("PING - Response"); at != std::string::npos; at = text.find("PING - Response", at + 1))
      ++n;
    return n;
  };
  // One round while idle: the route to itself is known from then on.
  offsetDays_ = offsetDays_ + 61.0 / 86400;
  ASSERT_TRUE(Eventually([&] { return responses() == 1; })) << lines_->All();

  // Every handler slot held, more waiting, and every worker of the send pool
  // held too.
  for (int i = 0; i < 10; ++i) t.SendMessage(Request("indicadores", "lista"));
  // Ten requests against a limit of two: 2 are inside the gate and 8 wait for a slot.
  ASSERT_TRUE(Eventually([&] { return handlers.Inside() == 2 && HandlerPool::Instance().Waiting() == 8; }));
  // One blocking job per worker leaves the shared send pool without a free thread. The test goes
  // on only when all of them are counted inside.
  for (size_t i = 0; i < ThreadPool::Shared().Threads(); ++i) ThreadPool::Shared().Run([&] { sends.Pass(); });
  ASSERT_TRUE(Eventually([&] { return sends.Inside() == static_cast<int>(ThreadPool::Shared().Threads()); }));

  offsetDays_ = offsetDays_ + 61.0 / 86400;
  ASSERT_TRUE(Eventually([&] { return responses() == 2; })) << lines_->All();
  // Proves that the ping was answered during the jam, not after a handler had got free.
  EXPECT_EQ(handlers.Inside(), 2) << "still saturated when the answer came";
  EXPECT_TRUE(Answers("indicadores", "lista.result").empty()) << "the handlers' output still waits";
  // "versao" is answered past them as well.
  t.SendMessage(Request("versao", "get"));
  ASSERT_TRUE(Eventually([&] { return Answers("versao", "get.result").size() == 1; }));
  EXPECT_EQ(lines_->Count("Sem resposta do ping"), 0u);

  sends.Open();
  handlers.Open();
  // All ten answers arrive after the release: output was held back, not lost.
  ASSERT_TRUE(Eventually([&] { return Answers("indicadores", "lista.result").size() == 10; }));
  Settle();
}

TEST_F(WorkingPart, ATerminalWithoutASessionIsAskedToLogInAndStillServed) {
  Start();
  ClientProtocol& t = Terminal();
  // The terminal has no session, so it is told to log in again, yet its request still reaches the
  // handler.
  t.SendMessage(Request("pool", "lista"));
  ASSERT_TRUE(Eventually([&] { return Answers("apontamento.funcionario", "autenticacao").size() == 1; }));
  const ProtMsg relogin = Answers("apontamento.funcionario", "autenticacao")[0];
  EXPECT_EQ(relogin.Parametro2, "False");
  EXPECT_EQ(relogin.Parametro3, "7");
  EXPECT_EQ(relogin.Mensagem, "Pedir login novamente por perda de conexão...");
  ASSERT_TRUE(Eventually([&] { return Handled().Count("pool") == 1; }));

  // Logging in is not asked to log in.
  t.SendMessage(Request("pool", "autenticacao"));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("pool") == 2; }));
  // A registered session is left alone.
  module_->Mensageria(alias_)->Controle()->Registrar("VYNCONNECT_T1", alias_, "1", "Ana", "Ana", "", "", 1, 5);
  t.SendMessage(Request("pool", "lista"));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("pool") == 3; }));
  Settle();
  EXPECT_EQ(Answers("apontamento.funcionario", "autenticacao").size(), 1u);

  // "status" and unknown types start nothing and log nothing.
  t.SendMessage(Request("status", "x"));
  t.SendMessage(Request("tipo.desconhecido", "x"));
  // A marker sent after the two messages that start nothing. The terminal sends in order, so once
  // the marker is handled the others have had their turn.
  t.SendMessage(Request("pool", "fim"));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("pool") == 4; }));
  Settle();
  // The four are lista, autenticacao, lista again and fim.
  EXPECT_EQ(Handled().All(), 4u);
  EXPECT_EQ(lines_->Count("Erro ReciveMsg"), 0u);
}

TEST_F(WorkingPart, RepeatedProductionOperationsWithinThreeSecondsAreDuplicates) {
  Start();
  ClientProtocol& t = Terminal();
  // With a session in place no login request mixes with the answers.
  module_->Mensageria(alias_)->Controle()->Registrar("VYNCONNECT_T1", alias_, "1", "Ana", "Ana", "", "", 1, 5);
  const std::string report = "1;25;7;3;False;1:OP100:12;";
  t.SendMessage(Request("apontamento", "operacao.iniciar", report));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("apontamento") == 1; }));
  // The same action with the same report one second after the first is dropped and logged, so the
  // handled count stays at 1.
  offsetDays_ = 1.0 / 86400;  // one second later
  t.SendMessage(Request("apontamento", "operacao.iniciar", report));
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Operação begin DUPLICADA - > ") == 1; })) << lines_->All();
  // Another action, or no operation at all, is not filtered.
  t.SendMessage(Request("apontamento", "operacao.finalizar", report));
  t.SendMessage(Request("apontamento", "peca", report));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("apontamento") == 3; }));
  // The limit itself is already outside the window: at three seconds the report counts as new. The
  // four handled are iniciar, finalizar, peca and this iniciar.
  offsetDays_ = 3.0 / 86400;  // three whole seconds after the first: handled again
  t.SendMessage(Request("apontamento", "operacao.iniciar", report));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("apontamento") == 4; }));
  EXPECT_EQ(lines_->Count("DUPLICADA"), 1u);

  // A report that cannot be read is logged and dropped; nothing restarts.
  t.SendMessage(Request("apontamento", "operacao.iniciar", "1;2"));
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Erro ReciveMsg [trace: 18]") == 1; })) << lines_->All();
  EXPECT_EQ(restarts_.load(), 0);
  EXPECT_EQ(lines_->Count("Reiniciando serviço"), 0u);
  t.SendMessage(Request("versao", "get"));
  ASSERT_TRUE(Eventually([&] { return Answers("versao", "get.result").size() == 1; }));
}

TEST_F(WorkingPart, ARouterRemovalDropsTheSessionAndABrokerRestartEmptiesTheRegistries) {
  Start();
  const std::shared_ptr<ThreadMensageria> plant = module_->Mensageria(alias_);
  plant->Controle()->Registrar("VYNCONNECT_T9", alias_, "1", "Rui", "Rui", "", "", 1, 3);
  // Holding the old registries keeps their memory in use, so new ones cannot appear at the same
  // address and the comparison of pointers below can be relied on.
  const auto before = plant->Controle();
  ASSERT_TRUE(before->EstaAutenticado("VYNCONNECT_T9", alias_, "3"));
  broker_.Restart();
  // The new registries are in place before their line is logged: both are waited for.
  const std::string criados = alias_ + " [DestroyComponents(pForceRecreate=-1)] Controles criados!";
  ASSERT_TRUE(Eventually([&] {
    // Two lines are expected because the start logged the first one and the broker's return brings
    // the second.
    return plant->Controle() && plant->Controle() != before && lines_->Count(criados) >= 2;
  })) << lines_->All();
  EXPECT_FALSE(plant->Controle()->EstaAutenticado("VYNCONNECT_T9", alias_, "3"));
  EXPECT_GE(lines_->Count(criados), 2u);
  // The plant's client must be known to the router again before a terminal can reach it.
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv"));

  ClientProtocol& t = Terminal("VYNCONNECT_T9");
  // The first registration went with the old registries, so the session is entered again before
  // its removal is tried.
  plant->Controle()->Registrar("VYNCONNECT_T9", alias_, "1", "Rui", "Rui", "", "", 1, 3);
  ProClienteDescricao gone = ProClienteDescricao::Create();
  gone.NomeInstancia = "VYNCONNECT_T9";
  // The terminal plays the router's part here: the body is the description of the client that
  // left, and its instance name decides which session is dropped.
  ProtMsg del = Request("sys.router", "del", gone.ToText());
  t.SendMessage(del);
  ASSERT_TRUE(Eventually([&] { return !plant->Controle()->EstaAutenticado("VYNCONNECT_T9", alias_, "3"); }));
}

TEST_F(WorkingPart, AClientAHandlerStillHoldsReachesNothingAfterTheStop) {
  Start();
  std::shared_ptr<ClientProtocol> kept = module_->GetMensageria(alias_);  // as a running handler holds it
  module_->PararMensageria();
  // Stopping the plant does not disconnect a client that somebody still holds, so requests can
  // still get to it.
  ASSERT_TRUE(kept->Connected());
  ClientProtocol& t = Terminal();
  ProtMsg ask = Request("versao", "get");
  ask.IDDestino = kept->SessionID();
  // The terminal addresses the held client over a direct route, without relying on the router to
  // find it.
  t.AdicionarRota(test::DirectRoute(kept->SessionID()));
  t.SendMessage(ask);
  // The client still answers IsLive itself: asked after the request, over
  // the same path, its answer shows the request did reach it.
  Settle(kept->SessionID());
  EXPECT_TRUE(Answers("versao", "get.result").empty());
  // Let go here, before TearDown stops the loop the client runs on.
  kept.reset();
}

TEST_F(WorkingPart, APlantThatCannotBeSetUpIsSkippedAndTheOthersStart) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  const std::string noDriver = "SEMDRIVER" + std::to_string(getpid());
  const std::string noServer = "SEMSERVIDOR" + std::to_string(getpid());
  // Two ways to fail: a blank driver name, and below it an address where nothing listens.
  AddPlant(juv, noDriver, "x", "");
  AddPlant(juv, noServer, "y", "PG", "127.0.0.1,1");
  extraDefinitions_ = {noDriver, noServer};
  // Start asserts ssConectado, so two plants that fail do not keep the service from counting as
  // connected.
  Start();
  EXPECT_EQ(module_->ConnectionDefs(), std::vector<std::string>{alias_});
  // The driver's own message follows the address after two carriage returns, and the whole is kept
  // as one log line.
  EXPECT_TRUE(lines_->HasIn("Base " + noDriver + " não iniciada: Erro tentando conectar com instância de banco de dados em: " +
                                settings_.server + ".\r\rdriver '' is not supported",
                            LogColor::clRed))
      << lines_->All();
  EXPECT_TRUE(lines_->HasIn("Base " + noServer + " não iniciada: Erro tentando conectar com instância de banco de dados em: 127.0.0.1,1.", LogColor::clRed));
}

TEST(DadosDeConexao, TheLineNamesTheBlankKeys) {
  struct Case {
    std::string database, server, user, password;
    std::string blank;  // empty: nothing is missing
  };
  // Blank includes white space, as in the user " " and the server "\t". Missing keys are named in
  // a fixed order: DataBase, Server, User, Password.
  const Case cases[] = {
      {"JUV", "db", "sa", "p", ""},
      {"JUV", "db", "sa", "", "Password"},
      {"JUV", "db", " ", "", "User, Password"},
      {"", "\t", "sa", "p", "DataBase, Server"},
      {"", "", "", "", "DataBase, Server, User, Password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blank);
    DataModuleSettings s;
    s.database = c.database;
    s.server = c.server;
    s.user = c.user;
    s.password = c.password;
    EXPECT_EQ(FaltamDadosDeConexao(s),
              c.blank.empty() ? "" : "É necessário informar os dados para a conexão com o banco de dados. Em branco em "
                                     "[BancoSql]: " + c.blank);
  }
}

TEST_F(WorkingPart, WithoutTDatabaseTheStartDoesNotReportSuccess) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  juv.Execute("drop table TDATABASE");
  module_ = std::make_unique<DataModule>(loop_, settings_);
  // A missing plant list stops the start with an exception, unlike a single plant that fails,
  // which is only skipped.
  EXPECT_THROW(module_->IniciarServico(), std::runtime_error);
  EXPECT_EQ(lines_->Count("Erro em CarregarDatabases: "), 1u);
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 0u);
  EXPECT_NE(module_->Status(), StatusServico::ssConectado);
}

// Settings without a broker: the plant is left out, and the start says so
// rather than that all went well.
TEST_F(WorkingPart, APlantWithoutItsBrokerIsNoSuccessfulStart) {
  settings_.brokerAddress = "";
  // Has to be set before the module is built. The retry then waits on a clock that moves only when
  // the test advances it.
  settings_.retryTimer = &retryClock_;
  module_ = std::make_unique<DataModule>(loop_, settings_);
  module_->IniciarServico();
  EXPECT_TRUE(lines_->HasIn(alias_ + " não conectou à mensageria: Nenhuma conexão definida", LogColor::clRed))
      << lines_->All();
  EXPECT_TRUE(lines_->HasIn("Bases não iniciadas: " + alias_ + ". Nova tentativa em 60 segundos", LogColor::clRed));
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 0u) << lines_->All();
  retryClock_.Advance(60s);
  // The second line shows that the attempt at 60 seconds ran, failed in the same way and said so
  // again.
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Bases não iniciadas: ") == 2; })) << lines_->All();
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 0u) << lines_->All();
  // Calls off the next retry, which would otherwise still be waiting on retryClock_.
  module_->PararServico();
}

TEST_F(WorkingPart, TheStartWaitsForTheDatabaseAndTheStopEndsTheWait) {
  // A blank password leaves the settings incomplete, so each attempt ends before a connection is
  // tried.
  settings_.password = "";
  module_ = std::make_unique<DataModule>(loop_, settings_);
  // IniciarServico does not return while it keeps retrying, so it runs beside the test.
  std::thread start([&] { module_->IniciarServico(); });
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Serviço tentará iniciar novamente em 3 segundos...") >= 2; }));
  EXPECT_TRUE(lines_->HasIn("É necessário informar os dados para a conexão com o banco de dados.", LogColor::clRed));
  module_->PararServico();
  // Returns only because the stop ended the wait; the settings are as incomplete as before.
  start.join();
  EXPECT_TRUE(lines_->HasIn("Parando serviço...", LogColor::clRed));
  EXPECT_EQ(module_->Status(), StatusServico::ssServicoParado);

  // A wrong password: the driver's message, never the password.
  settings_.password = "senha-errada-123";
  // A module of its own, used just to test the connection; the one above has already been stopped.
  DataModule wrong(loop_, settings_);
  EXPECT_FALSE(wrong.TestConnection());
  EXPECT_TRUE(lines_->HasIn("Não conectou ao banco de dados. ", LogColor::clRed));
  EXPECT_EQ(lines_->Count("senha-errada-123"), 0u);
}

// A plant whose login exists but may not create databases: its set-up fails
// until an admin creates its database.
struct LatePlant {
  std::string alias, database, role;
};

LatePlant AddLatePlant(data::Connection& juv, const std::string& tag) {
  const test::PostgresCluster& pg = test::SharedCluster();
  // PostgreSQL folds unquoted names to lower case, so the role and the database, which go unquoted
  // into the SQL, are written that way. Roles belong to the whole cluster, so the tag must differ
  // between tests.
  LatePlant p{"TARDIA" + tag, "planta_tardia_" + tag, "tardio_" + tag};
  data::Connection admin = data::Connection::Direct(test::PgParams(pg));
  // The role may log in but not create databases, so the set-up gets as far as the creation and
  // fails there.
  admin.Execute("create role " + p.role + " login nocreatedb password 'senha-tardia'");
  juv.Execute("insert into TDATABASE values (:ID, :DB, :U, 'senha-tardia', :S, 'PG', 0)",
              {{"ID", p.alias}, {"DB", p.database}, {"U", p.role}, {"S", "127.0.0.1," + std::to_string(pg.Port())}});
  return p;
}

TEST_F(WorkingPart, APlantWhoseDatabaseAppearsTwoMinutesLaterIsServedWithoutARestart) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  const LatePlant late = AddLatePlant(juv, std::to_string(getpid()) + "_" + std::to_string(++counter_));
  extraDefinitions_ = {late.alias};
  settings_.retryTimer = &retryClock_;  // the production interval, on a clock the test moves
  Start();
  EXPECT_EQ(module_->BasesPendentes(), std::vector<std::string>{late.alias});
  EXPECT_EQ(module_->Mensageria(late.alias), nullptr);
  EXPECT_TRUE(lines_->HasIn("Bases não iniciadas: " + late.alias + ". Nova tentativa em 60 segundos", LogColor::clRed))
      << lines_->All();
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 0u) << "not all plants are up";
  const std::shared_ptr<ClientProtocol> running = module_->GetMensageria(alias_);
  const std::string session = running->SessionID();
  const std::string retry = "Tentando iniciar novamente a base " + late.alias + "...";

  // Not before the minute is up.
  retryClock_.Advance(59s);
  // One second short of the interval the timer is still pending and no attempt has been logged.
  EXPECT_EQ(retryClock_.PendingTimers(), 1u);
  EXPECT_EQ(lines_->Count(retry), 0u);
  // One minute: tried again, still no database, tried again a minute later.
  retryClock_.Advance(1s);
  const std::string failed = "Base " + late.alias + " não iniciada: Erro ao executar comando de criação de banco de dados";
  // The failure is logged after the retry line: both are waited for.
  ASSERT_TRUE(Eventually([&] {
    // The pending timer is awaited as well: the next attempt must be on the clock before the test
    // advances it, or it would fall due a minute later than the test expects. The failure count is
    // 2, one from the start and one from this retry.
    return lines_->Count(retry) == 1 && lines_->Count(failed) >= 2 && retryClock_.PendingTimers() == 1;
  })) << lines_->All();
  EXPECT_EQ(lines_->Count(failed), 2u) << lines_->All();
  EXPECT_EQ(module_->BasesPendentes(), std::vector<std::string>{late.alias});

  // The admin creates the database; at two minutes the plant starts.
  data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
  admin.Execute("create database " + late.database + " owner " + late.role);
  retryClock_.Advance(60s);
  ASSERT_TRUE(router_.WaitForClient(late.alias + "_serverjuv")) << lines_->All();
  ASSERT_TRUE(Eventually([&] { return module_->BasesPendentes().empty(); }));
  // Two attempts in all: the one at 60 seconds that failed and the one at 120 that found the
  // database.
  EXPECT_EQ(lines_->Count(retry), 2u);
  EXPECT_TRUE(lines_->HasIn("Base " + late.alias + " iniciada", LogColor::clGreen));
  // Now they all are.
  ASSERT_TRUE(Eventually([&] {
    return lines_->HasIn("Todos os procedimentos de inicialização foram executados com sucesso", LogColor::clGreen);
  })) << lines_->All();
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 1u);
  // The late plant joins the list behind the one that was already running.
  EXPECT_EQ(module_->ConnectionDefs(), (std::vector<std::string>{alias_, late.alias}));
  EXPECT_EQ(retryClock_.PendingTimers(), 0u) << "nothing left to retry";

  // Served like any plant; the one that ran was not touched.
  ClientProtocol& t = Terminal();
  ProtMsg ask = Request("versao", "get");
  ask.IDDestino = late.alias + "_serverjuv";
  t.SendMessage(ask);
  ASSERT_TRUE(Eventually([&] { return Answers("versao", "get.result").size() == 1; })) << lines_->All();
  EXPECT_EQ(Answers("versao", "get.result")[0].IDOrigem, late.alias + "_serverjuv");
  // The same client object with the same session shows that the running plant was not set up a
  // second time.
  EXPECT_EQ(module_->GetMensageria(alias_), running);
  EXPECT_EQ(running->SessionID(), session);
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(WorkingPart, AStopEndsThePlantRetries) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  const LatePlant late = AddLatePlant(juv, std::to_string(getpid()) + "_" + std::to_string(++counter_));
  extraDefinitions_ = {late.alias};
  settings_.retryTimer = &retryClock_;
  Start();
  ASSERT_EQ(retryClock_.PendingTimers(), 1u);
  module_->PararServico();
  // The timer has to be gone, not merely without effect when it fires; the list of waiting plants
  // is emptied along with it.
  EXPECT_EQ(retryClock_.PendingTimers(), 0u) << "the next attempt was called off";
  EXPECT_TRUE(module_->BasesPendentes().empty());
  // Ten times the interval, enough for any attempt left behind to show itself.
  retryClock_.Advance(10min);
  EXPECT_EQ(lines_->Count("Tentando iniciar novamente a base"), 0u);
}

TEST_F(WorkingPart, TheSettingsFileIsReadAgainAtEveryStartAttempt) {
  const std::string ini = (folder_ / "VYNConnectServer.ini").string();
  const auto write = [&](const std::string& password) {
    // Replaced whole, as an editor saves it.
    std::ofstream(ini + ".tmp", std::ios::trunc)
        << "[BancoSql]\nDriverName=PG\nDataBase=" << defaultDb_ << "\nServer=" << settings_.server
        << "\nUser=" << settings_.user << "\nPassword=" << password << "\n";
    // The rename puts the finished file in place in one step, so an attempt reading at that moment
    // does not find half of it.
    fs::rename(ini + ".tmp", ini);
  };
  // A protected value without its key file cannot be read at all.
  write("protegido:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  settings_.password = "";
  // Runs at each attempt, on the thread of the start. Only the five database fields come from the
  // file; broker, folders and timings stay as the fixture set them. If LoadSettings throws, the
  // attempt is logged as a failure to read the configuration and the start tries again.
  settings_.reread = [&] {
    const ServerSettings f = LoadSettings(ini);
    DataModuleSettings d = settings_;
    d.driverName = f.driverName;
    d.database = f.dataBase;
    d.server = f.server;
    d.user = f.user;
    d.password = f.password;
    return d;
  };
  module_ = std::make_unique<DataModule>(loop_, settings_);
  std::thread start([&] { module_->IniciarServico(); });
  // The retry line follows the error line: both are waited for.
  ASSERT_TRUE(Eventually([&] {
    return lines_->Count("Erro lendo a configuração: ") >= 2 &&
           lines_->Count("Serviço tentará iniciar novamente em 3 segundos...") >= 2;
  })) << lines_->All();
  // A wrong password, then the right one: each attempt uses what the file holds now.
  write("senha-errada-456");
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Não conectou ao banco de dados. ") >= 1; })) << lines_->All();
  write(test::SharedCluster().Password());
  // No stop is sent here: the start returns by itself once an attempt finds the right password in
  // the file.
  start.join();
  ASSERT_EQ(module_->Status(), StatusServico::ssConectado) << lines_->All();
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << lines_->All();
  // The wrong password was used in an attempt but must not appear in any log line.
  EXPECT_EQ(lines_->Count("senha-errada-456"), 0u);
  EXPECT_EQ(lines_->Count(test::SharedCluster().Password()), 0u);
}

// Runs the start on a thread of its own; Ended says whether it returned
// within the time.
class StartThread {
 public:
  // The thread begins while this object is still being built, so thread_ has to stay the last
  // member: mutex, condition and flag then exist before it touches them.
  explicit StartThread(DataModule& dm) : thread_([this, &dm] {
      dm.IniciarServico();
      std::lock_guard l(m_);
      ended_ = true;
      cv_.notify_all();
    }) {}
  // Waits for the start to return, so a test has to make sure that it will before the object goes
  // out of scope.
  ~StartThread() { thread_.join(); }
  // The flag is checked before the wait, so a start that has already returned gives true at once;
  // false means that the limit passed.
  bool Ended(std::chrono::seconds limit) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, limit, [&] { return ended_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::thread thread_;
};

TEST_F(WorkingPart, AStopDuringTheStartsRetriesEndsItWithinSeconds) {
  // Nothing listens there: every attempt fails at once, and the next one
  // would be ten minutes away.
  settings_.server = "127.0.0.1,1";
  // Far longer than the 60 seconds allowed below, so the test passes only if the stop cuts the
  // pause short and does not sit it out.
  settings_.retryInterval = 10min;
  module_ = std::make_unique<DataModule>(loop_, settings_);
  {
    StartThread start(*module_);
    ASSERT_TRUE(Eventually([&] { return lines_->Count("Serviço tentará iniciar novamente em 3 segundos...") == 1; }))
        << lines_->All();
    module_->PararServico();
    EXPECT_TRUE(start.Ended(60s)) << "the stop did not end the start";
  }
  // One line means that no second attempt began after the stop.
  EXPECT_EQ(lines_->Count("Iniciando serviço..."), 1u);
  EXPECT_EQ(module_->Status(), StatusServico::ssServicoParado);

  // A stop that comes before the start has begun (a signal at once) is not
  // lost: the start does not begin.
  DataModule early(loop_, settings_);
  // Given before the thread exists, so the module has to remember it until IniciarServico is
  // called.
  early.InterromperInicio();
  {
    StartThread start(early);
    EXPECT_TRUE(start.Ended(60s));
    early.InterromperInicio();  // so that a start that missed the first one still ends
  }
  // Still the one line of the first module; the second never got as far as logging its start.
  EXPECT_EQ(lines_->Count("Iniciando serviço..."), 1u);
}

TEST_F(WorkingPart, APlantHeldByACallerIsStoppedAllTheSame) {
  Start();
  // Keeps the plant object alive past the stop, so the checks below can see that the stop emptied
  // it and did not merely drop it from the module.
  const std::shared_ptr<ThreadMensageria> held = module_->Mensageria(alias_);
  std::atomic<bool> done{false};
  // Callers may ask for a client while the plants stop.
  std::thread asker([&] {
    while (!done) {
      // The returned pointer keeps the client alive for the length of the call, even if the plant
      // is stopped in between; null just means that it is already gone.
      if (const auto client = module_->GetMensageria(alias_)) (void)client->NomeInstancia();
    }
  });
  module_->PararMensageria();
  done = true;
  asker.join();
  // The object is still there for its holder, but without client and registries, and the module no
  // longer hands it out.
  EXPECT_EQ(held->Mensageria(), nullptr);
  EXPECT_EQ(held->Controle(), nullptr);
  EXPECT_EQ(module_->GetMensageria(alias_), nullptr);
  EXPECT_EQ(module_->Mensageria(alias_), nullptr);
}

TEST_F(WorkingPart, AlertsLeaveThroughTheirPlantsClientWhileItRuns) {
  Start();
  Terminal("vynalert_" + alias_ + "_ana");
  AlertMessageControl::SendMessage("F1", terminal_->NomeInstancia(), alias_, "alerta", "alertas.novo", "dados", "texto");
  ASSERT_TRUE(Eventually([&] { return Answers("alerta", "alertas.novo").size() == 1; })) << lines_->All();
  // The alert is sent by naming the plant's alias, and its origin shows that it left through that
  // plant's own client.
  EXPECT_EQ(Answers("alerta", "alertas.novo")[0].IDOrigem, module_->GetMensageria(alias_)->SessionID());
  // Marks F1 as delivered, so that it is not among the pending alerts counted at the end.
  AlertMessageControl::Entregue("F1", terminal_->NomeInstancia(), alias_);

  // Stopped, the plant takes no alerts any more.
  module_->PararMensageria();
  AlertMessageControl::SendMessage("F2", terminal_->NomeInstancia(), alias_, "alerta", "alertas.novo", "dados", "texto");
  // F2 is refused outright: it is logged once as not sent and does not stay in the list to be sent
  // later.
  EXPECT_EQ(AlertMessageControl::QuantidadePendentes(), 0u);
  EXPECT_EQ(lines_->Count("Alerta F2 para " + terminal_->NomeInstancia() + " não enviado"), 1u);
}

}  // namespace
}  // namespace vyn
