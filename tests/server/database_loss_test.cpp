// The server as a process when a plant database goes away: the journal (the
// log on standard output) names the plant and its server, once an outage,
// and says when it answers again; a plant server that keeps the set-up
// login waiting is named before the wait.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "server/server_process_fixture.h"
#include "support/database_helpers.h"
#include "support/silent_server.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Eventually;

class DatabaseLoss : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_dbloss_" + pid, "PERDA" + pid, "planta_perda_" + pid);
  }
  void TearDown() override {
    AllowConnections(true);
    terminal_.reset();
    Finish();
  }
  void AllowConnections(bool allow) {
    if (!changed_ && allow) return;
    changed_ = true;
    data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster()));
    admin.Execute("alter database " + plantDb_ + (allow ? " allow_connections true" : " allow_connections false"));
    // The pooled connections the server holds go too, as in a restart of the database.
    if (!allow)
      admin.Query("select pg_terminate_backend(pid) from pg_stat_activity where datname = :N", {{"N", plantDb_}});
  }
  size_t Occurrences(const std::string& part) const {
    const std::string out = Output();
    size_t n = 0;
    for (size_t at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++n;
    return n;
  }
  // A login request, which its handler serves from the plant database.
  void Ask() { SendToServer(*terminal_, "apontamento.funcionario", "autenticacao", "0001"); }
  // Asks again every quarter second until the log holds `part` (or the server ended).
  bool AskUntilTheLogHas(const std::string& part) {
    auto next = std::chrono::steady_clock::now();
    return Eventually([&] {
      if (std::chrono::steady_clock::now() >= next) {
        Ask();
        next = std::chrono::steady_clock::now() + 250ms;
      }
      return Occurrences(part) > 0 || !ServerRunning();
    }) && ServerRunning();
  }
  // The error lines the plant's handlers wrote to their files in the Log folder.
  size_t HandlerErrors() const {
    const std::filesystem::path log = std::filesystem::path(VYN_SERVER_EXE).parent_path() / "Log";
    size_t n = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(log, ec)) {
      const std::string name = f.path().filename().string();
      if (name.find(alias_ + "_") == std::string::npos || name.find("PING") != std::string::npos) continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);) n += line.find("Execute Error") != std::string::npos;
    }
    return n;
  }

  std::unique_ptr<test::Peer> terminal_;
  bool changed_ = false;
};

TEST_F(DatabaseLoss, APlantDatabaseLostMidRunIsToldInTheJournalOnceAndWhenItIsBack) {
  Launch();
  ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
  terminal_ = ConnectPeer("VYNCONNECT_P1", "TERMINAL");
  const std::string where =
      "(servidor 127.0.0.1," + std::to_string(test::SharedCluster().Port()) + ", banco " + plantDb_ + ")";
  const std::string lost = "Base " + alias_ + ": o banco de dados não responde " + where +
                           "; as mensagens desta base falham até ele voltar: ";
  AllowConnections(false);
  // A connection the pool still took for live fails at its first statement; the next is refused.
  ASSERT_TRUE(AskUntilTheLogHas(lost)) << Output();
  // Every other request of the outage fails alike, in its handler's file only.
  const size_t errors = HandlerErrors();
  for (int i = 0; i < 3; ++i) Ask();
  // Meanwhile the pool holds each of them for a login until its limit.
  ASSERT_TRUE(Eventually([&] { return HandlerErrors() >= errors + 3; }, 3 * test::kWaitLimit)) << Output();
  EXPECT_EQ(Occurrences(lost), 1u) << Output();
  AllowConnections(true);
  const std::string back = "Base " + alias_ + ": o banco de dados voltou a responder " + where;
  ASSERT_TRUE(AskUntilTheLogHas(back)) << Output();
  EXPECT_EQ(Occurrences(back), 1u);
  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
  EXPECT_EQ(Output().find(test::SharedCluster().Password()), std::string::npos) << "a secret reached the log";
}

// The set-up login of a plant whose server takes the connection and never
// answers: the log says what it waits for before the driver's minute.
TEST_F(DatabaseLoss, APlantServerThatDoesNotAnswerIsNamedBeforeTheWait) {
  test::SilentServer database;
  data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juv_));
  juv.Execute("update TDATABASE set TDatabase_DriverID = 'MSSQL', TDatabase_Server = :S",
              {{"S", "127.0.0.1," + std::to_string(database.Port())}});
  std::ofstream(ini_, std::ios::app) << "\n[Servidor]\nStopTimeoutSeconds=1\n";
  Launch();
  ASSERT_TRUE(database.WaitConnected([&] { return !ServerRunning(); })) << Output();
  const std::string named = "Base " + alias_ + ": conectando ao servidor 127.0.0.1," + std::to_string(database.Port()) +
                            " (banco " + plantDb_ + ", driver MSSQL; até 60 s sem resposta)...";
  EXPECT_TRUE(Eventually([&] { return Occurrences(named) == 1; })) << Output();
  ASSERT_TRUE(server_->Signal(SIGTERM)) << "the server ended";
  EXPECT_EQ(WaitExit(), 0) << Output();
}

}  // namespace
}  // namespace vyn
