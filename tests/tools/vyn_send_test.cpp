// vyn-send as a user runs it: its command line, and a request to a stand-in
// plant server on a private broker with the router stand-in.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/dataset/mem_table.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "router_standin.h"
#include "support/child_process.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;

constexpr auto kLimit = 60s;  // far above the normal time; every wait ends when its condition holds

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run of the program.
class ToolRun {
 public:
  explicit ToolRun(const std::vector<std::string>& args) : child_(Options(args)) {}
  // Exit status, or -1 when it did not end in time.
  int Wait() { return child_.Wait(kLimit).Status(); }
  // Ctrl-C once the output holds `text`; then the exit status.
  int InterruptWhenOutputHas(const std::string& text) {
    EXPECT_TRUE(Eventually([&] { return Out().find(text) != std::string::npos; }, kLimit))
        << "output: " << Out() << "\nerrors: " << Err();
    child_.Signal(SIGINT);
    return Wait();
  }
  std::string Out() const { return child_.Out(); }
  std::string Err() const { return child_.Err(); }

 private:
  static test::ChildOptions Options(const std::vector<std::string>& args) {
    test::ChildOptions o;
    o.args = {VYN_SEND_EXE};
    o.args.insert(o.args.end(), args.begin(), args.end());
    return o;
  }
  test::ChildProcess child_;
};

class VynSend : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_send_" + std::to_string(getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(VynSend, CommandLines) {
  const std::string body = (folder_ / "body.txt").string();
  std::ofstream(body) << "corpo";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;  // text each stream must hold; empty: the stream stays empty
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: vyn-send [options] TIPO ACAO [MENSAGEM]", ""},
      {{"-h"}, 0, "  versao get ", ""},
      {{"versao", "get", "--help"}, 0, "  islive get ", ""},
      {{}, 2, "", "vyn-send: give TIPO and ACAO\nusage: "},
      {{"versao"}, 2, "", "give TIPO and ACAO"},
      {{"versao", "get", "corpo", "extra"}, 2, "",
       "vyn-send: surplus argument 'extra': a MENSAGEM with blanks goes in quotes\nusage: "},
      {{"versao", "get", "a", "b", "c"}, 2, "", "surplus argument 'b'"},
      {{"--file", body, "versao", "get", "corpo"}, 2, "",
       "surplus argument 'corpo': MENSAGEM comes from --file"},
      {{"--file", (folder_ / "none").string(), "versao", "get"}, 2, "", "cannot read "},
      {{"--bogus", "versao", "get"}, 2, "", "unknown option --bogus"},
      // Last on the line, an unknown name is still no option that wants a value.
      {{"versao", "get", "--bogus"}, 2, "", "vyn-send: unknown option --bogus\n"},
      {{"--port", "0", "versao", "get"}, 2, "", "bad port 0"},
      {{"--wait", "x", "versao", "get"}, 2, "", "bad --wait x"},
      {{"versao", "get", "--wait"}, 2, "", "--wait needs a value"},
      {{"--name", "", "versao", "get"}, 2, "", "--name cannot be empty"},
      {{"--name", "A|B", "versao", "get"}, 2, "", "'VYNCONNECT_A|B': header fields cannot hold"},
      {{"--p1", "a\nb", "versao", "get"}, 2, "", "header fields cannot hold '|' or line breaks"},
      {{"--p5", "a|b", "versao", "get"}, 2, "", "'a|b': header fields cannot hold '|' or line breaks"},
      {{"--host", "h:1", "versao", "get"}, 2, "", "cannot contain ':'"},
      {{"--table", "A", "x", "y"}, 2, "", "vyn-send: --table: 'A' is not NAME=VALUE\nusage: "},
      {{"--table", "=1", "x", "y"}, 2, "", "--table: '=1' is not NAME=VALUE"},
      {{"--table", "A=1;a=2", "x", "y"}, 2, "", "--table: column a twice in one row"},
      {{"--table", "A=1", "--file", body, "x", "y"}, 2, "", "--file and --table both give MENSAGEM"},
      {{"--table", "A=1", "x", "y", "z"}, 2, "", "surplus argument 'z': MENSAGEM comes from --table"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += " [" + a + "]";
    ToolRun run(c.args);
    EXPECT_EQ(run.Wait(), c.code) << line;
    const std::string out = run.Out(), err = run.Err();
    if (c.out.empty()) EXPECT_EQ(out, "") << line;
    else EXPECT_NE(out.find(c.out), std::string::npos) << line << "\n" << out;
    if (c.err.empty()) EXPECT_EQ(err, "") << line;
    else EXPECT_NE(err.find(c.err), std::string::npos) << line << "\n" << err;
  }
}

// The help names every type the dispatcher hands to a handler: read from its
// type table, so that a type added there and not here is caught.
TEST_F(VynSend, HelpListsEveryTypeTheDispatcherServes) {
  const std::string source = ReadAll(fs::path(VYN_SOURCE_DIR) / "src/server/thread_mensageria.cpp");
  const size_t begin = source.find("kTypes[] = {");
  const size_t end = source.find("};", begin);
  ASSERT_NE(begin, std::string::npos) << "the dispatcher's type table moved: update this test";
  std::set<std::string> types{"suporte"};  // started before the table is walked
  const std::string table = source.substr(begin, end - begin);
  const std::regex entry(R"re(\{"[0-9]+",\s*"([a-z.]+)"\})re");
  for (std::sregex_iterator it(table.begin(), table.end(), entry), last; it != last; ++it) types.insert((*it)[1]);
  ASSERT_GT(types.size(), 20u) << table;

  ToolRun run({"--help"});
  ASSERT_EQ(run.Wait(), 0);
  const std::string help = run.Out();
  const size_t handled = help.find("Message types handed to the plant's handler");
  ASSERT_NE(handled, std::string::npos) << help;
  std::set<std::string> listed;
  const std::string tail = help.substr(handled, help.find("Exits 0") - handled);
  const std::regex word(R"(\s([a-z]+(\.[a-z]+)*)(?=\s))");
  for (std::sregex_iterator it(tail.begin(), tail.end(), word), last; it != last; ++it) {
    if (types.count((*it)[1])) listed.insert((*it)[1]);
  }
  EXPECT_EQ(listed, types) << help;
  EXPECT_NE(help.find("  versao get "), std::string::npos);
  EXPECT_NE(help.find("  islive get "), std::string::npos);
}

// A one-row table as a dataset text, as pushes carry them in parameters.
std::string Tabela() {
  MemTable t;
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  t.AppendRow({Value(1)});
  return VYNFDTransport::ConvertToString(t);
}

// The sample broker ACL with accounts, as the README sets it up, tried with
// the router stand-in and vyn-send logged in to it.
TEST_F(VynSend, TheRouterStandInAndVynSendUseBrokerAccounts) {
  test::MosquittoBroker broker({{"vyn_router", "senha-router"}, {"vyn_terminal_p1", "senha-terminal"}},
                               std::string(VYN_SOURCE_DIR) + "/packaging/mosquitto/vyn.acl");
  const std::string port = std::to_string(broker.Port());
  const std::vector<std::string> standIn = {VYN_ROUTER_STANDIN_EXE, "--port", port, "--id", "ROUTER_PLANTA"};
  // A refused account ends the stand-in at once.
  for (const std::vector<std::string>& account : std::vector<std::vector<std::string>>{
           {}, {"--user", "vyn_router", "--password", "errada"}}) {
    test::ChildOptions o;
    o.args = standIn;
    o.args.insert(o.args.end(), account.begin(), account.end());
    const test::ChildRun run = test::RunChild(o);
    EXPECT_EQ(run.Status(), 1) << run.err;
    EXPECT_NE(run.err.find("[RouterStandIn] connection refused: "), std::string::npos) << run.err;
  }
  test::ChildOptions o;
  o.args = standIn;
  o.args.insert(o.args.end(), {"--user", "vyn_router", "--password", "senha-router"});
  test::ChildProcess router(o);
  ASSERT_TRUE(Eventually(
      [&] { return router.Err().find("vyn-router-standin: ROUTER_PLANTA on 127.0.0.1:" + port + " as vyn_router\n") !=
                   std::string::npos; },
      kLimit))
      << router.Err();
  // The route search goes through the ACL both ways.
  ToolRun send({"--port", port, "--user", "vyn_terminal_p1", "--password", "senha-terminal", "--to",
                "NINGUEM_serverjuv", "--all", "--wait", "120", "--connect-timeout", "60", "versao", "get"});
  EXPECT_EQ(send.InterruptWhenOutputHas("(no route found)"), 0);
  EXPECT_NE(send.Out().find("the router knows no client by that name"), std::string::npos) << send.Out();
  router.Signal(SIGTERM);
  EXPECT_EQ(router.Wait(kLimit).Status(), 0);
}

// A plant server stand-in: before answering a request it sends the requester
// a message of its own, with another ID, so that only the ID tells them apart.
class VynSendOnBroker : public VynSend {
 protected:
  void SetUp() override {
    VynSend::SetUp();
    ASSERT_TRUE(router_.Start(kLimit));
    loop_.Start();
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    server_ = std::make_unique<ClientProtocol>(loop_, o);
    test::AsPlantServer(*server_, "FALSA");
    server_->OnReciveMsg = [this](const ProtMsg& m) {
      if (m.Tipo == "sys.router") return;  // the router's answers to the client itself
      // Held while answering, so that TearDown never frees the client under it.
      std::lock_guard l(mu_);
      if (!serving_) return;
      senders_.push_back(m.IDOrigem);
      requests_.push_back(m);
      server_->ReplyMessage("OUTRO" + m.ID, m.IDOrigem, "status", "ruido", "", "", Tabela(), "nao e a resposta");
      if (onlyPushes_) return;
      server_->ReplyMessage(m.ID, m.IDOrigem, m.Tipo, m.Acao + ".result", "P1", "", "",
                            "1.0.121\x1b[2J\r\nsegunda linha");
    };
    server_->Connect();
    ASSERT_TRUE(router_.WaitForClient("FALSA_serverjuv", kLimit));
  }
  void TearDown() override {
    {
      std::lock_guard l(mu_);
      serving_ = false;
    }
    server_.reset();
    loop_.Stop();
    VynSend::TearDown();
  }
  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args{"--port", std::to_string(broker_.Port()), "--to", "FALSA_serverjuv",
                                  "--wait", "120", "--connect-timeout", "60"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::vector<std::string> Senders() {
    std::lock_guard l(mu_);
    return senders_;
  }
  std::vector<ProtMsg> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }

  test::MosquittoBroker broker_;
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  std::unique_ptr<ClientProtocol> server_;
  std::mutex mu_;
  std::vector<std::string> senders_;
  std::vector<ProtMsg> requests_;
  bool serving_ = true;
  bool onlyPushes_ = false;  // the requests are answered by the other message alone
};

constexpr const char* kAnswerBlock =
    "versao / get.result  from FALSA_serverjuv\n"
    "  Parametro1: P1\n"
    "  Mensagem:   1.0.121\\x1B[2J\n"
    "              segunda linha\n";

TEST_F(VynSendOnBroker, PrintsOnlyTheAnswerToItsRequest) {
  ToolRun run(Args({"versao", "get"}));
  // The other message came first, on the same path: had it been printed, it
  // would be there by now.
  EXPECT_EQ(run.InterruptWhenOutputHas("segunda linha\n"), 0);
  EXPECT_EQ(run.Out(), kAnswerBlock);
  EXPECT_EQ(run.Err().find("ruido"), std::string::npos) << run.Err();
  // Anonymous by default: the request left under its client ID.
  const auto senders = Senders();
  ASSERT_EQ(senders.size(), 1u);
  EXPECT_EQ(senders[0].rfind("VYNCONNECT_", 0), std::string::npos) << senders[0];
}

TEST_F(VynSendOnBroker, AllPrintsEveryMessageInFull) {
  ToolRun run(Args({"--all", "versao", "get"}));
  EXPECT_EQ(run.InterruptWhenOutputHas("(answer)"), 0);
  const std::string out = run.Out();
  EXPECT_NE(out.find("vyn-send: connected to 127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("vyn-send: sent versao / get to FALSA_serverjuv"), std::string::npos) << out;
  const size_t noise = out.find("  status / ruido\n");
  const size_t answer = out.find("  versao / get.result   (answer)\n");
  ASSERT_NE(noise, std::string::npos) << out;
  ASSERT_NE(answer, std::string::npos) << out;
  EXPECT_LT(noise, answer);
  EXPECT_TRUE(std::regex_search(out, std::regex("\n  IDOrigem: +FALSA_serverjuv\n"))) << out;
  EXPECT_NE(out.find("1.0.121\\x1B[2J"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a raw ESC reached the terminal";
}

TEST_F(VynSendOnBroker, NameSendsAsThatTerminalAndIsAnsweredByName) {
  ToolRun run(Args({"--name", "P7", "versao", "get"}));
  EXPECT_EQ(run.InterruptWhenOutputHas("segunda linha\n"), 0);
  EXPECT_EQ(run.Out(), kAnswerBlock);
  EXPECT_EQ(Senders(), std::vector<std::string>{"VYNCONNECT_P7"});
  // The prefix is not doubled when given.
  ToolRun again(Args({"--name", "VYNCONNECT_P8", "versao", "get"}));
  EXPECT_EQ(again.InterruptWhenOutputHas("segunda linha\n"), 0);
  EXPECT_EQ(Senders().back(), "VYNCONNECT_P8");
}

TEST_F(VynSendOnBroker, NoAnswerIsAProblemOnStandardError) {
  std::vector<std::string> args = Args({"versao", "get"});
  args[3] = "NINGUEM_serverjuv";
  args[5] = "1";
  ToolRun run(args);
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Out(), "");
  EXPECT_NE(run.Err().find("NINGUEM_serverjuv"), std::string::npos) << run.Err();
  EXPECT_TRUE(Senders().empty());
}

// A name the router does not know, and no router at all, are told apart.
TEST_F(VynSendOnBroker, NoRouteAndNoRouterAreToldApart) {
  std::vector<std::string> args = Args({"--all", "versao", "get"});
  args[3] = "NINGUEM_serverjuv";
  ToolRun run(args);
  // The router's empty search result has come: the rest of the wait adds nothing.
  EXPECT_EQ(run.InterruptWhenOutputHas("(no route found)"), 0);
  // With --all the lines go to standard output, between the messages.
  EXPECT_NE(run.Out().find("vyn-send: no route to NINGUEM_serverjuv: the router knows no client by that name\n"),
            std::string::npos)
      << run.Out();

  router_.Stop();
  args = Args({"versao", "get"});
  args[5] = "1";
  ToolRun alone(args);
  EXPECT_EQ(alone.Wait(), 0);
  EXPECT_EQ(alone.Out(), "");
  EXPECT_NE(alone.Err().find("vyn-send: no router answered within 1 s, so FALSA_serverjuv could not be looked up: "
                             "is the plant's router connected to 127.0.0.1:" +
                             std::to_string(broker_.Port()) + "?\n"),
            std::string::npos)
      << alone.Err();
  EXPECT_TRUE(Senders().empty());
}

// The other messages printed as the answer is, before it since they came
// first; a parameter that holds a dataset text is shown as its table.
TEST_F(VynSendOnBroker, PushesPrintsTheOtherMessagesToo) {
  ToolRun run(Args({"--pushes", "versao", "get"}));
  EXPECT_EQ(run.InterruptWhenOutputHas("segunda linha\n"), 0);
  EXPECT_EQ(run.Out(), "status / ruido  from FALSA_serverjuv\n"
                       "  Parametro3: <dataset text, " + std::to_string(Tabela().size()) +
                       " bytes; --raw shows it>\n"
                       "    table -, 1 column(s), 1 row(s)\n"
                       "    [0] COD_MAQUINA=1\n"
                       "  Mensagem:   nao e a resposta\n"
                       "\n" + std::string(kAnswerBlock));
}

// The login is answered only by messages with IDs of their own: with
// --pushes, printed, that is an answer; no "no answer" line, status 0.
TEST_F(VynSendOnBroker, WithPushesARequestAnsweredOnlyByPushesEndsWithoutAProblem) {
  {
    std::lock_guard l(mu_);
    onlyPushes_ = true;
  }
  const std::vector<std::string> login = {"--name", "P1", "--p1", "0001", "--p3", "0.9.3", "--p4", "PLANTA1",
                                          "apontamento.funcionario", "autenticacao", "125"};
  std::vector<std::string> args = Args({"--pushes"});
  args.insert(args.end(), login.begin(), login.end());
  ToolRun run(args);
  EXPECT_EQ(run.InterruptWhenOutputHas("nao e a resposta\n"), 0);
  EXPECT_NE(run.Out().find("status / ruido  from FALSA_serverjuv\n"), std::string::npos) << run.Out();
  EXPECT_EQ(run.Err(), "");
  // Left to end by itself, the same.
  args[5] = "3";
  ToolRun done(args);
  EXPECT_EQ(done.Wait(), 0);
  if (done.Out().find("nao e a resposta") != std::string::npos) EXPECT_EQ(done.Err(), "");
}

// The body given as a small table arrives as its dataset text: integer
// columns where every value is one, text otherwise, empty values NULL.
TEST_F(VynSendOnBroker, TableGivesTheBodyAsADatasetText) {
  ToolRun run(Args({"--table", "COD_MAQUINA=1;COD_FUNCIONARIO=2", "--table",
                             "COD_FUNCIONARIO=7; NOME=Zé Roberto;COD_MAQUINA=", "apontamento.monitor", "registrar"}));
  EXPECT_EQ(run.InterruptWhenOutputHas("segunda linha\n"), 0);
  ASSERT_EQ(Requests().size(), 1u);
  MemTable t;
  VYNFDTransport::ConvertFromString(t, Requests()[0].Mensagem);
  ASSERT_EQ(t.ColumnCount(), 3u);
  EXPECT_EQ(t.Columns()[0].name, "COD_MAQUINA");
  EXPECT_EQ(t.Columns()[0].type, FieldType::dtInt32);
  EXPECT_EQ(t.Columns()[1].name, "COD_FUNCIONARIO");
  EXPECT_EQ(t.Columns()[1].type, FieldType::dtInt32);
  EXPECT_EQ(t.Columns()[2].name, "NOME");
  EXPECT_EQ(t.Columns()[2].type, FieldType::dtAnsiString);
  EXPECT_EQ(t.Columns()[2].size, 10);  // characters, not bytes
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, 0), Value(int64_t{1}));
  EXPECT_EQ(t.Get(0, 1), Value(int64_t{2}));
  EXPECT_TRUE(t.Get(0, 2).IsNull());
  EXPECT_TRUE(t.Get(1, 0).IsNull());
  EXPECT_EQ(t.Get(1, 1), Value(int64_t{7}));
  EXPECT_EQ(t.Get(1, 2).AsString(), "Zé Roberto");

  // An empty row adds none: a table without rows, as a terminal that
  // watches nothing sends it.
  ToolRun empty(Args({"--table", "", "apontamento.monitor", "registrar"}));
  EXPECT_EQ(empty.InterruptWhenOutputHas("segunda linha\n"), 0);
  ASSERT_EQ(Requests().size(), 2u);
  MemTable none;
  VYNFDTransport::ConvertFromString(none, Requests()[1].Mensagem);
  EXPECT_EQ(none.RowCount(), 0u);
}

TEST_F(VynSendOnBroker, SendsEveryParameter) {
  ToolRun run(Args({"--p1", "B001", "--p2", "dois", "--p3", "0.9.3", "--p4", "PLANTA1", "--p5", "cinco",
                             "--name", "P1", "apontamento.funcionario", "autenticacao", "125"}));
  EXPECT_EQ(run.InterruptWhenOutputHas("segunda linha\n"), 0);
  ASSERT_EQ(Requests().size(), 1u);
  const ProtMsg m = Requests()[0];
  EXPECT_EQ(m.Parametro1 + "|" + m.Parametro2 + "|" + m.Parametro3 + "|" + m.Parametro4 + "|" + m.Parametro5 + "|" +
                m.Mensagem,
            "B001|dois|0.9.3|PLANTA1|cinco|125");
}

}  // namespace
}  // namespace vyn
