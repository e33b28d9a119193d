// A terminal that floods the server with heavy requests and quiet ones next
// to it, end to end: the server's own executable, a private broker,
// PostgreSQL with a plant of a thousand employees and the router stand-in.
// The quiet ones must be answered while the flood still waits, and past the
// bounds only the flooder loses messages, counted in the server's log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Eventually;
using test::Peer;

constexpr const char* kDescartadas = "Mensagens descartadas por excesso na fila: ";

class FloodThroughTheServer : public test::ServerProcessTest {
 protected:
  void Start(const std::string& servidor) {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "fila");
    data::Connection plant = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant, "terminal_cases.sql");
    test::InsertLoadEmployees(plant);
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_fila_srv_" + pid, "FILA" + pid, plantDb, "\n[Servidor]\n" + servidor);
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    peers_.clear();
    Finish();
  }
  Peer& Connect(const std::string& nome) {
    auto p = std::make_unique<Peer>(loop_, broker_.Port(), nome, "TERMINAL");
    p->DescribeWith([](const ProtMsg&) { return std::string(); });
    EXPECT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(nome));
    peers_.push_back(std::move(p));
    return *peers_.back();
  }
  void Flood(Peer& p, int count) {
    for (int i = 0; i < count; ++i) SendToServer(p, "apontamento.funcionario", "list.get", "%");
  }
  // The quiet terminal's employee list (one name) and the version check.
  void AskQuietly(Peer& p) {
    SendToServer(p, "apontamento.funcionario", "list.get", "Ana%");
    SendToServer(p, "versao", "get", "");
  }
  bool AnsweredQuietly(Peer& p) {
    const auto list = p.TakeMatching([](const ProtMsg& m) { return m.Acao == "list.result"; });
    const auto versao = p.TakeMatching([](const ProtMsg& m) { return m.Tipo == "versao"; });
    if (!list || !versao) return false;
    MemTable t;
    VYNFDTransport::ConvertFromString(t, list->Mensagem);
    EXPECT_EQ(t.RowCount(), 1u);
    EXPECT_EQ(versao->Acao, "get.result");
    return true;
  }
  std::vector<std::string> DropLinesOf(const std::string& sender) {
    std::vector<std::string> lines;
    const std::string out = Output();
    for (size_t at = out.find(kDescartadas); at != std::string::npos; at = out.find(kDescartadas, at + 1)) {
      const std::string line = out.substr(at, out.find('\n', at) - at);
      if (line.ends_with(" de " + sender) || line.ends_with(" de " + sender + "\r")) lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::unique_ptr<Peer>> peers_;
};

// With few handlers by turns alone, and with more handlers than one sender
// may hold at once (the others stay free for the others).
class QuietBesideAFlood : public FloodThroughTheServer, public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Handlers, QuietBesideAFlood,
                         ::testing::Values("MaxHandlers=2\n", "MaxHandlers=6\nMaxHandlersPorRemetente=2\n"));

TEST_P(QuietBesideAFlood, AQuietTerminalIsAnsweredWhileTheFloodStillWaits) {
  Start(GetParam());
  if (HasFatalFailure()) return;
  Peer& flooder = Connect("VYNCONNECT_FLOOD1");
  Peer& quiet = Connect("VYNCONNECT_QUIET1");
  constexpr size_t kFlood = 300;
  Flood(flooder, kFlood);
  // The server is working the flood off when the quiet terminal asks.
  ASSERT_TRUE(Eventually([&] { return flooder.Count("list.result") >= 1; })) << flooder.Dump();
  AskQuietly(quiet);
  ASSERT_TRUE(AnsweredQuietly(quiet));
  EXPECT_LT(flooder.Count("list.result"), kFlood) << "answered only once the flood drained";
  // Nothing of the flood was dropped under the default bounds (two handlers
  // on a busy machine may need minutes for it: waited out while the answers
  // keep coming).
  ASSERT_TRUE(test::EventuallyReaches([&] { return flooder.Count("list.result"); }, kFlood))
      << flooder.Count("list.result");
  ASSERT_EQ(flooder.Count("list.result"), kFlood);
  EXPECT_EQ(Output().find(kDescartadas), std::string::npos);
}

TEST_F(FloodThroughTheServer, PastTheBoundsOnlyTheFloodersLoseMessagesAndTheLogCountsThem) {
  Start("MaxHandlers=1\nMaxEspera=30\nMaxEsperaPorRemetente=20\n");
  if (HasFatalFailure()) return;
  Peer& a = Connect("VYNCONNECT_FLOOD1");
  Peer& c = Connect("VYNCONNECT_FLOOD2");
  Peer& quiet = Connect("VYNCONNECT_QUIET1");
  constexpr size_t kFlood = 100;
  Flood(a, kFlood);
  // The first drop is logged at once, under the sender's client ID.
  ASSERT_TRUE(Eventually([&] { return !DropLinesOf(a.Client().SessionID()).empty(); })) << Output();
  Flood(c, kFlood);  // together past the total: the larger of the two pays
  AskQuietly(quiet);
  ASSERT_TRUE(AnsweredQuietly(quiet));
  // Both floods get some answers, never all of them.
  ASSERT_TRUE(Eventually([&] { return a.Count("list.result") >= 10 && c.Count("list.result") >= 10; }))
      << a.Count("list.result") << " " << c.Count("list.result");
  EXPECT_LT(a.Count("list.result") + c.Count("list.result"), 2 * kFlood);
  EXPECT_TRUE(DropLinesOf(quiet.Client().SessionID()).empty()) << Output();
  const std::string first = DropLinesOf(a.Client().SessionID()).front();
  EXPECT_EQ(first.find(kDescartadas), 0u);
  EXPECT_GT(std::stoi(first.substr(std::string(kDescartadas).size())), 0) << first;
}

}  // namespace
}  // namespace vyn
