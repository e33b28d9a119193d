// The working part in process: the default database and its plants set up
// on PostgreSQL, one client per plant on a real broker with the router
// stand-in, and the dispatcher seen from a terminal.
#include "server/data_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
#include "runtime/thread_mensagem_base.h"
#include "framework/data/connection_pool.h"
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
  void Show(const std::string& line, LogColor color) override {
    std::lock_guard l(m_);
    lines_.push_back({line, color});
  }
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
};
Seen& Handled() {
  static Seen seen;
  return seen;
}

class Recorder : public ThreadMensagemBase {
 public:
  explicit Recorder(const HandlerContext& c) : ThreadMensagemBase(nullptr, c.conDefName, c.client, c.message) {}
  std::string ClassName() const override { return "TThreadMensagemTeste"; }

 protected:
  void JobExecute() override {
    std::lock_guard l(Handled().m);
    Handled().messages.push_back(FMensagem);
  }
};

class WorkingPart : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tipo : {"pool", "apontamento"})
      HandlerRegistry::Instance().Register(tipo, [](const HandlerContext& c) { return std::make_unique<Recorder>(c); });
    {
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
    test::LoadFixture(juv, "manufacturing.sql");
    alias_ = "PLANTA" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
    plantDb_ = "planta_nova_" + std::to_string(getpid()) + "_" + std::to_string(counter_);
    AddPlant(juv, alias_, plantDb_, "PG");

    loop_.Start();
    ASSERT_TRUE(router_.Start());
    settings_.driverName = "PG";
    settings_.database = defaultDb_;
    settings_.server = "127.0.0.1," + std::to_string(test::SharedCluster().Port());
    settings_.user = test::SharedCluster().Superuser();
    settings_.password = test::SharedCluster().Password();
    settings_.brokerAddress = "127.0.0.1";
    settings_.brokerPort = broker_.Port();
    settings_.brokerUser = "";
    settings_.statusFolder = (folder_ / "Log").string();
    settings_.client.timing.connectInterval = 100ms;
    settings_.retryInterval = 50ms;
    settings_.clock = [this] { return Now() + offsetDays_.load(); };
  }

  void TearDown() override {
    terminal_.reset();
    module_.reset();
    HandlerPool::Instance().Stop(10s);
    HandlerPool::Instance().Resume();
    loop_.Stop();
    for (const char* name : {DataModule::kDefaultDefinition, alias_.c_str()})
      data::ConnectionManager::Instance().RemoveDefinition(name);
    for (const std::string& extra : extraDefinitions_) data::ConnectionManager::Instance().RemoveDefinition(extra);
    RegisterLog::SetProperties(nullptr, "", "", 0);
    ThreadMensagemBase::SetErrorFolder("");
    fs::remove_all(folder_);
  }

  void AddPlant(data::Connection& juv, const std::string& alias, const std::string& database, const std::string& driver,
                const std::string& server = "") {
    const test::PostgresCluster& pg = test::SharedCluster();
    juv.Execute(
        "insert into TDATABASE values (:ID, :DB, :U, :P, :S, :D, 0)",
        {{"ID", alias}, {"DB", database}, {"U", pg.Superuser()}, {"P", pg.Password()},
         {"S", server.empty() ? "127.0.0.1," + std::to_string(pg.Port()) : server}, {"D", driver}});
  }

  void Start() {
    module_ = std::make_unique<DataModule>(loop_, settings_);
    module_->OnRestartRequested = [this] { ++restarts_; };
    module_->IniciarServico();
    ASSERT_EQ(module_->Status(), StatusServico::ssConectado) << lines_->All();
    ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv", 10s)) << lines_->All();
    ASSERT_TRUE(Eventually([&] { return module_->Mensageria(alias_)->Controle() != nullptr; }));
  }

  // A terminal on the broker, registered with the router.
  ClientProtocol& Terminal(const std::string& name = "VYNCONNECT_T1") {
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    terminal_ = std::make_unique<ClientProtocol>(loop_, o);
    terminal_->SetGrupo("TERMINAL");
    terminal_->SetSubGrupo("CONNECT");
    terminal_->SetNome(name);
    terminal_->SetNomeInstancia(name);
    terminal_->SetConexaoExterna(false);
    terminal_->SetListaConexao({"127.0.0.1::"});
    terminal_->OnReciveMsg = [this](const ProtMsg& m) {
      std::lock_guard l(m_);
      answers_.push_back(m);
    };
    terminal_->Connect();
    EXPECT_TRUE(Eventually([&] { return terminal_->Connected(); }));
    EXPECT_TRUE(router_.WaitForClient(name));
    return *terminal_;
  }

  ProtMsg Request(const std::string& tipo, const std::string& acao, const std::string& body = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = terminal_->NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Mensagem = body;
    return m;
  }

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
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  fs::path folder_;
  std::string defaultDb_, plantDb_, alias_;
  std::vector<std::string> extraDefinitions_;
  DataModuleSettings settings_;
  std::atomic<double> offsetDays_{0};
  std::atomic<int> restarts_{0};
  std::unique_ptr<DataModule> module_;
  std::unique_ptr<ClientProtocol> terminal_;
  std::mutex m_;
  std::vector<ProtMsg> answers_;
};

TEST_F(WorkingPart, StartsEveryPlantCreatingItsDatabaseAndAnswersTheVersion) {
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
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Answers("versao", "get.result").size(), 1u);
  EXPECT_EQ(Handled().messages.size(), 0u);

  // The client's status lines went to its daily PING file.
  const auto ping = fs::path(settings_.statusFolder) / (alias_ + "_serverjuv" + FormatDateTime("yyyymmdd", Now()) + "PING.txt");
  ASSERT_TRUE(Eventually([&] { return fs::exists(ping); }));
  std::ifstream in(ping);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find(alias_ + " Status MQTT Local: "), std::string::npos) << first;
}

TEST_F(WorkingPart, ATerminalWithoutASessionIsAskedToLogInAndStillServed) {
  Start();
  ClientProtocol& t = Terminal();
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
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Answers("apontamento.funcionario", "autenticacao").size(), 1u);

  // "status" and unknown types start nothing and log nothing.
  t.SendMessage(Request("status", "x"));
  t.SendMessage(Request("tipo.desconhecido", "x"));
  t.SendMessage(Request("pool", "fim"));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("pool") == 4; }));
  EXPECT_EQ(Handled().messages.size(), 4u);
  EXPECT_EQ(lines_->Count("Erro ReciveMsg"), 0u);
}

TEST_F(WorkingPart, RepeatedProductionOperationsWithinThreeSecondsAreDuplicates) {
  Start();
  ClientProtocol& t = Terminal();
  module_->Mensageria(alias_)->Controle()->Registrar("VYNCONNECT_T1", alias_, "1", "Ana", "Ana", "", "", 1, 5);
  const std::string report = "1;25;7;3;False;1:OP100:12;";
  t.SendMessage(Request("apontamento", "operacao.iniciar", report));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("apontamento") == 1; }));
  offsetDays_ = 1.0 / 86400;  // one second later
  t.SendMessage(Request("apontamento", "operacao.iniciar", report));
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Operação begin DUPLICADA - > ") == 1; })) << lines_->All();
  // Another action, or no operation at all, is not filtered.
  t.SendMessage(Request("apontamento", "operacao.finalizar", report));
  t.SendMessage(Request("apontamento", "peca", report));
  ASSERT_TRUE(Eventually([&] { return Handled().Count("apontamento") == 3; }));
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
  ThreadMensageria* plant = module_->Mensageria(alias_);
  plant->Controle()->Registrar("VYNCONNECT_T9", alias_, "1", "Rui", "Rui", "", "", 1, 3);
  const auto before = plant->Controle();
  ASSERT_TRUE(before->EstaAutenticado("VYNCONNECT_T9", alias_, "3"));
  broker_.Restart();
  ASSERT_TRUE(Eventually([&] { return plant->Controle() && plant->Controle() != before; }, 15s)) << lines_->All();
  EXPECT_FALSE(plant->Controle()->EstaAutenticado("VYNCONNECT_T9", alias_, "3"));
  EXPECT_GE(lines_->Count(alias_ + " [DestroyComponents(pForceRecreate=-1)] Controles criados!"), 2u);
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv", 15s));

  ClientProtocol& t = Terminal("VYNCONNECT_T9");
  plant->Controle()->Registrar("VYNCONNECT_T9", alias_, "1", "Rui", "Rui", "", "", 1, 3);
  ProClienteDescricao gone = ProClienteDescricao::Create();
  gone.NomeInstancia = "VYNCONNECT_T9";
  ProtMsg del = Request("sys.router", "del", gone.ToText());
  t.SendMessage(del);
  ASSERT_TRUE(Eventually([&] { return !plant->Controle()->EstaAutenticado("VYNCONNECT_T9", alias_, "3"); }));
}

TEST_F(WorkingPart, AClientAHandlerStillHoldsReachesNothingAfterTheStop) {
  Start();
  std::shared_ptr<ClientProtocol> kept = module_->GetMensageria(alias_);  // as a running handler holds it
  module_->PararMensageria();
  ASSERT_TRUE(kept->Connected());
  ClientProtocol& t = Terminal();
  ProtMsg ask = Request("versao", "get");
  ask.IDDestino = kept->SessionID();
  t.AdicionarRota(test::DirectRoute(kept->SessionID()));
  t.SendMessage(ask);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(Answers("versao", "get.result").empty());
  kept.reset();
}

TEST_F(WorkingPart, APlantThatCannotBeSetUpIsSkippedAndTheOthersStart) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  const std::string noDriver = "SEMDRIVER" + std::to_string(getpid());
  const std::string noServer = "SEMSERVIDOR" + std::to_string(getpid());
  AddPlant(juv, noDriver, "x", "");
  AddPlant(juv, noServer, "y", "PG", "127.0.0.1,1");
  extraDefinitions_ = {noDriver, noServer};
  Start();
  EXPECT_EQ(module_->ConnectionDefs(), std::vector<std::string>{alias_});
  EXPECT_TRUE(lines_->HasIn("Base " + noDriver + " não iniciada: Erro tentando conectar com instância de banco de dados em: " +
                                settings_.server + ".\r\rdriver '' is not supported",
                            LogColor::clRed))
      << lines_->All();
  EXPECT_TRUE(lines_->HasIn("Base " + noServer + " não iniciada: Erro tentando conectar com instância de banco de dados em: 127.0.0.1,1.", LogColor::clRed));
}

TEST_F(WorkingPart, WithoutTDatabaseTheStartDoesNotReportSuccess) {
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), defaultDb_));
  juv.Execute("drop table TDATABASE");
  module_ = std::make_unique<DataModule>(loop_, settings_);
  EXPECT_THROW(module_->IniciarServico(), std::runtime_error);
  EXPECT_EQ(lines_->Count("Erro em CarregarDatabases: "), 1u);
  EXPECT_EQ(lines_->Count("Todos os procedimentos"), 0u);
  EXPECT_NE(module_->Status(), StatusServico::ssConectado);
}

TEST_F(WorkingPart, TheStartWaitsForTheDatabaseAndTheStopEndsTheWait) {
  settings_.password = "";
  module_ = std::make_unique<DataModule>(loop_, settings_);
  std::thread start([&] { module_->IniciarServico(); });
  ASSERT_TRUE(Eventually([&] { return lines_->Count("Serviço tentará iniciar novamente em 3 segundos...") >= 2; }));
  EXPECT_TRUE(lines_->HasIn("É necessário informar os dados para a conexão com o banco de dados.", LogColor::clRed));
  module_->PararServico();
  start.join();
  EXPECT_TRUE(lines_->HasIn("Parando serviço...", LogColor::clRed));
  EXPECT_EQ(module_->Status(), StatusServico::ssServicoParado);

  // A wrong password: the driver's message, never the password.
  settings_.password = "senha-errada-123";
  DataModule wrong(loop_, settings_);
  EXPECT_FALSE(wrong.TestConnection());
  EXPECT_TRUE(lines_->HasIn("Não conectou ao banco de dados. ", LogColor::clRed));
  EXPECT_EQ(lines_->Count("senha-errada-123"), 0u);
}

}  // namespace
}  // namespace vyn
