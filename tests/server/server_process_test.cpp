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
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;

class ServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_srv_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    const test::PostgresCluster& pg = test::SharedCluster();
    juv_ = test::FreshDatabase(test::SharedCluster(), "juv");
    data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juv_));
    test::LoadFixture(juv, "manufacturing.sql");
    alias_ = "PLANTA" + std::to_string(getpid());
    plantDb_ = "planta_proc_" + std::to_string(getpid());
    juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, 'PG', 0)",
                {{"ID", alias_}, {"DB", plantDb_}, {"U", pg.Superuser()}, {"P", pg.Password()},
                 {"S", "127.0.0.1," + std::to_string(pg.Port())}});
    ini_ = (folder_ / "VYNConnectServer.ini").string();
    std::ofstream(ini_) << "[BancoSql]\nDriverName=PG\nDataBase=" << juv_ << "\nServer=127.0.0.1," << pg.Port()
                        << "\nUser=" << pg.Superuser() << "\nPassword=" << pg.Password()
                        << "\n\n[Mensageria]\nEndereco=127.0.0.1\nPorta=" << broker_.Port()
                        << "\nUsuario=\nSenha=\n";
    ASSERT_TRUE(router_.Start());
    loop_.Start();
  }
  void TearDown() override {
    terminal_.reset();
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    loop_.Stop();
    fs::remove_all(folder_);
  }

  void Launch() {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const std::string out = (folder_ / "server.out").string();
      std::freopen(out.c_str(), "w", stdout);
      execl(VYN_SERVER_EXE, VYN_SERVER_EXE, "--config", ini_.c_str(), "logtela", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  std::string Output() const {
    std::ifstream in(folder_ / "server.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Exit status, or -1 when it did not end in time.
  int WaitExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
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
    terminal_->Connect();
    EXPECT_TRUE(Eventually([&] { return terminal_->Connected(); }));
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

  fs::path folder_;
  std::string juv_, alias_, plantDb_, ini_;
  test::MosquittoBroker broker_;
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  std::unique_ptr<ClientProtocol> terminal_;
  std::mutex m_;
  std::vector<ProtMsg> answers_;
  pid_t pid_ = -1;
};

TEST_F(ServerProcess, ServesAPlantAndStopsCleanlyOnSigterm) {
  Launch();
  ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv", 30s)) << Output();
  // The settings file no longer holds the database password in the clear.
  std::ifstream ini(ini_);
  const std::string text((std::istreambuf_iterator<char>(ini)), {});
  EXPECT_EQ(text.find("Password=" + test::SharedCluster().Password()), std::string::npos);
  EXPECT_NE(text.find("Password=protegido:"), std::string::npos) << text;

  ClientProtocol& t = Terminal();
  t.SendMessage(Ask("versao", "get"));
  t.SendMessage(Ask("islive", "get"));
  ASSERT_TRUE(Eventually([&] { return Count("versao", "get.result") == 1 && Count("islive", "get.result") == 1; }, 10s))
      << Output();
  // The plant's database was created by the server.
  data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
  EXPECT_EQ(admin.QueryValue("select count(*) from pg_database where datname = :N", {{"N", plantDb_}}).AsInteger(), 1);

  ASSERT_EQ(kill(pid_, SIGTERM), 0);
  EXPECT_EQ(WaitExit(30s), 0) << Output();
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
  ASSERT_TRUE(Eventually([&] { return Output().find("Serviço tentará iniciar novamente em 3 segundos...") != std::string::npos; }, 20s))
      << Output();
  ASSERT_EQ(kill(pid_, SIGINT), 0);
  EXPECT_EQ(WaitExit(20s), 0) << Output();
}

}  // namespace
}  // namespace vyn
