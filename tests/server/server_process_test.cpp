// The server as a process, started the way the README's local run starts
// it: a settings file, a private broker, PostgreSQL and the router stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"
#include "support/postgres_cluster.h"
#include "support/silent_server.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;

class ServerProcess : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_srv_" + pid, "PLANTA" + pid, "planta_proc_" + pid);
  }
  void TearDown() override {
    terminal_.reset();
    Finish();
  }

  ClientProtocol& Terminal() {
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    terminal_ = std::make_unique<ClientProtocol>(loop_, o);
    terminal_->SetGrupo("TERMINAL");
    terminal_->SetSubGrupo("CONNECT");
    terminal_->SetNome("VYNCONNECT_P1");
    terminal_->SetNomeInstancia("VYNCONNECT_P1");
    terminal_->SetConexaoExterna(false);
    terminal_->SetListaConexao({"127.0.0.1::"});
    terminal_->OnReciveMsg = [this](const ProtMsg& m) {
      std::lock_guard l(m_);
      answers_.push_back(m);
    };
    EXPECT_TRUE(test::ConnectAndRegister(*terminal_, broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient("VYNCONNECT_P1"));
    return *terminal_;
  }
  size_t Count(const std::string& tipo, const std::string& acao) {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& a : answers_) n += a.Tipo == tipo && a.Acao == acao;
    return n;
  }
  ProtMsg Ask(const std::string& tipo, const std::string& acao) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = "VYNCONNECT_P1";
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    return m;
  }

  std::unique_ptr<ClientProtocol> terminal_;
  std::mutex m_;
  std::vector<ProtMsg> answers_;
};

TEST_F(ServerProcess, ServesAPlantAndStopsCleanlyOnSigterm) {
  Launch();
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << Output();
  // The settings file no longer holds the database password in the clear.
  std::ifstream ini(ini_);
  const std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_EQ(text.find("Password=" + test::SharedCluster().Password()), std::string::npos);
  EXPECT_NE(text.find("Password=protegido:"), std::string::npos) << text;

  ClientProtocol& t = Terminal();
  t.SendMessage(Ask("versao", "get"));
  t.SendMessage(Ask("islive", "get"));
  ASSERT_TRUE(Eventually([&] { return Count("versao", "get.result") == 1 && Count("islive", "get.result") == 1; }))
      << Output();
  // The plant's database was created by the server.
  data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
  EXPECT_EQ(admin.QueryValue("select count(*) from pg_database where datname = :N", {{"N", plantDb_}}).AsInteger(), 1);

  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("Parando serviço..."), std::string::npos) << out;
  EXPECT_NE(out.find("Serviço parado"), std::string::npos) << out;
  EXPECT_EQ(out.find(test::SharedCluster().Password()), std::string::npos) << "a secret reached the log";
}

TEST_F(ServerProcess, WaitsForItsDatabaseAndStillStopsOnSigint) {
  // A default database that does not exist: the start retries every 3 s.
  std::ofstream(ini_, std::ios::trunc) << "[BancoSql]\nDriverName=PG\nDataBase=nao_existe\nServer=127.0.0.1,"
                                       << test::SharedCluster().Port() << "\nUser=x\nPassword=y\n";
  Launch();
  ASSERT_TRUE(Eventually([&] { return Output().find("Serviço tentará iniciar novamente em 3 segundos...") != std::string::npos; }))
      << Output();
  ASSERT_TRUE(server_->Signal(SIGINT)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
}

// A plant on a SQL Server that takes the connection and never answers (as a
// host\instance name nobody resolves keeps the driver waiting): its set-up
// login would hold the stop for the driver's minute; the stop ends within
// its bound.
TEST_F(ServerProcess, SigtermWhileAPlantsLoginGetsNoAnswerEndsWithinTheStopBound) {
  test::SilentServer database;
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juv_));
  juv.Execute("update TDATABASE set TDatabase_DriverID = 'MSSQL', TDatabase_Server = :S",
              {{"S", "127.0.0.1," + std::to_string(database.Port())}});
  std::ofstream(ini_, std::ios::app) << "\n[Servidor]\nStopTimeoutSeconds=2\n";
  Launch();
  ASSERT_TRUE(database.WaitConnected([&] { return !ServerRunning(); })) << Output();
  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("A parada ainda espera um banco de dados após 2 segundos; o serviço para sem esperar mais"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Serviço parado"), std::string::npos) << out;
  EXPECT_EQ(out.find("Erro tentando conectar com instância"), std::string::npos) << "the login was waited for";
}

// Connections waiting in the accept queue of the loopback server on `port`:
// logins a server that hangs has not answered yet.
size_t QueuedConnections(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    if (state != "0A" || colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);  // a listener's: its accept queue
  }
  return 0;
}

// A plant whose PostgreSQL hangs while the server serves it: its postmaster
// stopped (the sessions open go on, a new login gets no answer), or all of
// it (a statement gets no answer either). A SIGTERM with the pool's logins
// or the handlers' statements to it under way ends within the stop's bound,
// not at the end of their limit, and the log tells what was left behind.
TEST_F(ServerProcess, SigtermWhileAPlantsServerHangsEndsWithinTheStopBound) {
  struct Case {
    const char* what;
    bool sessionsToo;
    const char* left;  // what the log says was left behind
  };
  const Case cases[] = {
      {"new logins get no answer", false, "login(s) em andamento no banco "},
      {"nothing gets an answer", true, "handler(s) em execução"},
  };
  test::PostgresCluster plantServer;
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juv_));
  juv.Execute("update TDATABASE set TDATABASE_SERVER = :S, TDATABASE_USERNAME = :U, TDATABASE_PASSWORD = :P",
              {{"S", "127.0.0.1," + std::to_string(plantServer.Port())},
               {"U", plantServer.Superuser()},
               {"P", plantServer.Password()}});
  std::ofstream(ini_, std::ios::app) << "\n[Servidor]\nStopTimeoutSeconds=2\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    ClientProtocol& t = Terminal();
    plantServer.Freeze(true, c.sessionsToo);
    // More at once than the pool holds idle: some of them log in.
    for (int k = 0; k < 4; ++k) t.SendMessage(Ask("apontamento.funcionario", "departamentos"));
    ASSERT_TRUE(Eventually([&] { return QueuedConnections(plantServer.Port()) > 0 || !ServerRunning(); }));
    ASSERT_TRUE(ServerRunning()) << Output();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
    EXPECT_EQ(WaitExit(), 0) << Output();
    // The bound is 2 s; a login waits for its answer up to 30 s.
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s) << Output();
    const std::string out = Output();
    EXPECT_NE(out.find("Parada abandona o que não terminou: "), std::string::npos) << out;
    EXPECT_NE(out.find(c.left), std::string::npos) << out;
    EXPECT_NE(out.find("Serviço parado"), std::string::npos) << out;
    terminal_.reset();
    plantServer.Freeze(false);
  }
}

TEST_F(ServerProcess, ASettingsFileCorrectedWhileTheStartWaitsNeedsNoRestart) {
  std::string text;
  {
    std::ifstream in(ini_);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string right = "Password=" + test::SharedCluster().Password() + "\n";
  const size_t at = text.find(right);
  ASSERT_NE(at, std::string::npos);
  std::string wrong = text;
  wrong.replace(at, right.size(), "Password=senha-errada-789\n");
  std::ofstream(ini_, std::ios::trunc) << wrong;
  Launch();
  ASSERT_TRUE(Eventually([&] { return Output().find("Não conectou ao banco de dados. ") != std::string::npos; }))
      << Output();
  // The admin corrects it; the editor replaces the file whole.
  std::ofstream(ini_ + ".tmp", std::ios::trunc) << text;
  fs::rename(ini_ + ".tmp", ini_);
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << Output();
  ClientProtocol& t = Terminal();
  t.SendMessage(Ask("versao", "get"));
  ASSERT_TRUE(Eventually([&] { return Count("versao", "get.result") == 1; })) << Output();
  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
  EXPECT_EQ(Output().find("senha-errada-789"), std::string::npos) << "a secret reached the log";
}

// A peer that forges router messages on its own topic: the server, set up
// with the router's client ID, neither re-registers, nor loses or hands over
// the terminal's route, nor stops.
TEST_F(ServerProcess, RouterMessagesAreTakenOnlyFromTheRouter) {
  Launch();
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << Output();
  ProClienteDescricao server;
  for (const auto& c : router_.Clients())
    if (c.NomeInstancia == alias_ + "_serverjuv") server = c;
  ClientProtocol& t = Terminal();
  t.SendMessage(Ask("versao", "get"));
  ASSERT_TRUE(Eventually([&] { return Count("versao", "get.result") == 1; })) << Output();

  constexpr const char* kEvil = "EVIL00000000001";
  test::MqttSpy evil(broker_.Port(), kEvil);
  evil.Subscribe(std::string("/MSG/+/") + kEvil);
  const auto forge = [&](const std::string& acao, const std::string& body, const std::string& origem,
                         const std::string& p1 = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = origem;
    m.IDDestino = server.ID;
    m.Controle = "SFIM:0";
    m.Tipo = "sys.router";
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Mensagem = body;
    evil.Publish(std::string("/MSG/") + kEvil + "/" + server.ID, m.ToText());
  };
  ProClienteDescricao hijack = t.GetInformacoesCliente();
  hijack.RouterID = kEvil;
  forge("credencial", "", tools::RouterStandIn::kDefaultId);
  forge("del", t.GetInformacoesCliente().ToText(), t.SessionID());
  forge("add", hijack.ToText(), t.SessionID());
  forge("del", server.ToText(), server.ID, "permanente");
  // Asked after them on the same topic, in the terminal's name: its answer
  // goes by the terminal's route as it stands then.
  ProtMsg ask = Ask("versao", "get");
  ask.IDOrigem = t.SessionID();
  ask.IDDestino = server.ID;
  ask.Controle = "SFIM:0";
  evil.Publish(std::string("/MSG/") + kEvil + "/" + server.ID, ask.ToText());
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(m_);
    for (const auto& a : answers_)
      if (a.ID == ask.ID && a.Acao == "get.result") return true;
    return false;
  })) << Output();
  EXPECT_TRUE(evil.Messages().empty());
  EXPECT_TRUE(router_.WaitForClient(alias_ + "_serverjuv", 0ms));
  bool sameSession = false;
  for (const auto& c : router_.Clients()) sameSession = sameSession || c.ID == server.ID;
  EXPECT_TRUE(sameSession) << Output();
  const std::string out = Output();
  EXPECT_NE(out.find("mensagem(ns) do router ignorada(s): remetente fora de RouterIDs"), std::string::npos) << out;
  EXPECT_EQ(out.find("Enviando credencial..."), std::string::npos) << out;
  EXPECT_EQ(out.find("Outra aplicação se conectou"), std::string::npos) << out;
  EXPECT_EQ(out.find("RouterIDs não configurado"), std::string::npos) << out;
}

TEST_F(ServerProcess, WithoutRouterIdsTheStartWarnsThatRouterMessagesAreNotChecked) {
  std::string text;
  {
    std::ifstream in(ini_);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string line = std::string("RouterIDs=") + tools::RouterStandIn::kDefaultId + "\n";
  const size_t at = text.find(line);
  ASSERT_NE(at, std::string::npos) << text;
  text.erase(at, line.size());
  std::ofstream(ini_, std::ios::trunc) << text;
  Launch();
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << Output();
  EXPECT_TRUE(Eventually([&] {
    return Output().find("[Connect] RouterIDs não configurado: as mensagens do router não são verificadas") !=
           std::string::npos;
  })) << Output();
}

}  // namespace
}  // namespace vyn
