#pragma once
// The server's own executable started the way the README's local run starts
// it: a settings file naming a default database with one plant, a private
// broker, PostgreSQL and the router stand-in. Process tests derive from it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "support/child_process.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"
#include "support/peer.h"
#include "support/wait.h"

namespace vyn::test {

// Enough employees that listing them all is a handler run worth waiting for.
inline void InsertLoadEmployees(data::Connection& plant) {
  plant.Execute(
      "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME, CARGO, SETOR, COD_SETOR,"
      " FUNCIONARIO_PRODUCAO, SUPERVISOR, INATIVO)"
      " select 1, 1000 + g, 'C' || g, 'Carga ' || g, 'Funcionario de carga ' || g, 'Operador', 'Usinagem', 10,"
      " 1, 0, 0 from generate_series(1, 1000) g");
}

class ServerProcessTest : public ::testing::Test {
 protected:
  // Makes the folder (in the temporary folder) and a default database whose
  // TDATABASE names the plant `alias` in database `plantDb`, writes the
  // settings file (`extraIni` after the broker section) and starts the
  // router stand-in and the loop.
  void Prepare(const std::string& folderName, const std::string& alias, const std::string& plantDb,
               const std::string& extraIni = "") {
    folder_ = std::filesystem::temp_directory_path() / folderName;
    std::filesystem::create_directories(folder_);
    const PostgresCluster& pg = SharedCluster();
    juv_ = FreshDatabase(SharedCluster(), "juv");
    data::Connection juv = data::Connection::Direct(PgParams(SharedCluster(), juv_));
    alias_ = alias;
    plantDb_ = plantDb;
    juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, 'PG', 0)",
                {{"ID", alias_}, {"DB", plantDb_}, {"U", pg.Superuser()}, {"P", pg.Password()},
                 {"S", "127.0.0.1," + std::to_string(pg.Port())}});
    ini_ = (folder_ / "VYNConnectServer.ini").string();
    std::ofstream(ini_) << "[BancoSql]\nDriverName=PG\nDataBase=" << juv_ << "\nServer=127.0.0.1," << pg.Port()
                        << "\nUser=" << pg.Superuser() << "\nPassword=" << pg.Password()
                        << "\n\n[Mensageria]\nEndereco=127.0.0.1\nPorta=" << broker_.Port()
                        << "\nUsuario=\nSenha=\nRouterIDs=" << routerIds_ << "\n"
                        << extraIni;
    ASSERT_TRUE(router_.Start());
    loop_.Start();
  }
  // Kills the server when it still runs, stops the loop and removes the
  // folder. Clients on the loop must be gone first.
  void Finish() {
    if (server_) {
      // Where its unhandled errors and sanitizer reports go.
      const std::string errors = server_->Err();
      if (!errors.empty()) std::fprintf(stderr, "the server's standard error:\n%s\n", errors.c_str());
      server_.reset();
    }
    loop_.Stop();
    std::filesystem::remove_all(folder_);
  }

  // Starts the server with the settings file, its output in the folder;
  // `env` ("NAME=VALUE") over this process's environment.
  void Launch(std::vector<std::string> env = {}) {
    ChildOptions o;
    o.args = {VYN_SERVER_EXE, "--config", ini_, "logtela"};
    o.env = std::move(env);
    o.outFile = (folder_ / "server.out").string();
    server_.emplace(o);
  }
  std::string Output() const {
    std::ifstream in(folder_ / "server.out");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // True once the plant's client is registered with the router and has set
  // up its session registries, which a new connection replaces: a login
  // served before that would land in the registry that is then dropped.
  bool WaitServing(const std::string& instance) {
    return router_.WaitForClient(instance) &&
           Eventually([&] { return Output().find("Controles criados!") != std::string::npos; });
  }
  // Exit status, or -1 when it did not end in time.
  int WaitExit(std::chrono::milliseconds limit = kWaitLimit) { return server_->Wait(limit).Status(); }
  bool ServerRunning() { return server_ && server_->Running(); }

  // A suite client on the broker, connected and known to the router.
  std::unique_ptr<Peer> ConnectPeer(const std::string& nome, const std::string& grupo) {
    auto p = std::make_unique<Peer>(loop_, broker_.Port(), nome, grupo);
    EXPECT_TRUE(ConnectAndRegister(p->Client(), broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(nome));
    return p;
  }
  // A request from `de` to the plant's server.
  void SendToServer(Peer& de, const std::string& tipo, const std::string& acao, const std::string& p1,
                    const std::string& p2 = "", const std::string& p3 = "", const std::string& corpo = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = de.Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = corpo;
    de.Client().SendMessage(m);
  }
  std::filesystem::path folder_;
  std::string juv_, alias_, plantDb_, ini_;
  // The settings file's [Mensageria] RouterIDs.
  std::string routerIds_ = tools::RouterStandIn::kDefaultId;
  MosquittoBroker broker_;
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  std::optional<ChildProcess> server_;
};

}  // namespace vyn::test
