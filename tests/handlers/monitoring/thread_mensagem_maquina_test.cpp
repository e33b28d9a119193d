// The machine handler end to end: terminals and dashboards on a real broker,
// registered with the router stand-in, send "apontamento.maquina" to the
// server's working part, whose dispatcher runs the handler against a
// PostgreSQL plant database; every answer is read as the peers read it.
#include "handlers/monitoring/thread_mensagem_maquina.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "handlers/monitoring/register_handlers.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/view_lista_tarefa.h"
#include "messaging/dataset_transport.h"
#include "router_standin.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
#include "runtime/juv_objects.h"
#include "server/data_module.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;
using TMC = ThreadMensagemCompartilhado;

// Default type of Ask and the type most checks filter by. A few pushes arrive under other types
// ("maquina", "indicadores"), so a wait on kTipo alone would miss them.
constexpr const char* kTipo = "apontamento.maquina";
// The clock of the handlers and of the fixture's rows.
const TDateTime kAgora = EncodeDateTime(2024, 3, 5, 15, 0, 0, 0);

// Keeps the server's log in memory so tests can wait for a line or print the whole log when an
// expectation fails. Server threads write while the test thread reads, hence the mutex around each
// access.
class Lines final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    lines_.push_back(line);
  }
  // Counts lines holding the text, not occurrences: a line with the text twice still adds 1, since
  // the comparison yields 0 or 1.
  size_t Count(const std::string& text) const {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }
  std::string All() const {
    std::lock_guard l(m_);
    std::string out;
    for (const auto& line : lines_) out += line + "\n";
    return out;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// A terminal or dashboard on the broker. The recorder outlives the client.
struct Peer {
  // Members are destroyed in reverse order, so the recorder has to stay declared above the client
  // that is attached to it.
  test::ClientRecorder rec;
  std::unique_ptr<ClientProtocol> client;
  std::string name;

  std::vector<ProtMsg> Got(const std::string& tipo, const std::string& acao) const { return rec.Received(tipo, acao); }
  // What the server sent it, without the router's messages and the answers
  // to the tests' own probes.
  std::vector<ProtMsg> FromServer() const {
    // Builds a fresh copy on each call, so two calls may differ while messages are still arriving.
    // Tests that check for absence or an exact total call Settle first.
    std::vector<ProtMsg> out;
    for (const ProtMsg& m : rec.Received())
      if (m.Tipo != "islive" && m.Tipo != "sys.router") out.push_back(m);
    return out;
  }
  std::vector<std::string> Acoes() const {
    std::vector<std::string> out;
    for (const ProtMsg& m : FromServer()) out.push_back(m.Acao);
    return out;
  }
};

MemTable Decode(const std::string& text) {
  MemTable t;
  VYNFDTransport::ConvertFromString(t, text);
  return t;
}

// Keeps the row order, so comparing with a list of codes checks the sorting as well as the set. A
// table without rows gives an empty vector, and CODIGO is then never looked up.
std::vector<int64_t> Codigos(const std::string& text) {
  const MemTable t = Decode(text);
  std::vector<int64_t> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, "CODIGO").AsInteger());
  return out;
}

// Two dataset texts hold the same table: columns, types and values. A
// running task's remaining time is reckoned from the database's own clock
// by the task-list view, so moments may differ by the seconds between the
// two readings.
bool SameValue(const Value& a, const Value& b) {
  // NULLs and everything that is not a moment must match exactly; a NULL equals only what Value's
  // own comparison says it equals.
  if (a.IsNull() || b.IsNull() || !std::holds_alternative<Value::DateTimeValue>(a.Raw())) return a == b;
  // The second operand's kind is checked before it is read as a moment. Moments count in days, so
  // the five minutes allowed become 300000 ms / kMSecsPerDay, about 0.0035 of a day.
  return std::holds_alternative<Value::DateTimeValue>(b.Raw()) &&
         std::abs(a.AsDateTime() - b.AsDateTime()) < 5.0 * 60 * 1000 / kMSecsPerDay;
}

::testing::AssertionResult SameTable(const std::string& got, const std::string& want) {
  // The shapes are compared first because the loops below use a's column and row indexes on b as
  // well.
  const MemTable a = Decode(got), b = Decode(want);
  if (a.ColumnCount() != b.ColumnCount() || a.RowCount() != b.RowCount())
    return ::testing::AssertionFailure() << a.ColumnCount() << "x" << a.RowCount() << " vs " << b.ColumnCount()
                                         << "x" << b.RowCount();
  // Name and type of a column are settled before its values, so a failure names either the column
  // that differs or the exact row and both values.
  for (size_t c = 0; c < a.ColumnCount(); ++c) {
    if (a.Columns()[c].name != b.Columns()[c].name || a.Columns()[c].type != b.Columns()[c].type)
      return ::testing::AssertionFailure() << "column " << a.Columns()[c].name << " vs " << b.Columns()[c].name;
    for (size_t r = 0; r < a.RowCount(); ++r)
      if (!SameValue(a.Get(r, c), b.Get(r, c)))
        return ::testing::AssertionFailure() << a.Columns()[c].name << " row " << r << ": " << a.Get(r, c).AsString()
                                             << " vs " << b.Get(r, c).AsString();
  }
  return ::testing::AssertionSuccess();
}

// Names are raised to upper case so that expectations do not depend on the letter case the
// database reports. Their order is kept, which makes the comparisons check column order too.
std::vector<std::string> Nomes(const MemTable& t) {
  std::vector<std::string> out;
  for (const Column& c : t.Columns()) out.push_back(UpperCase(c.name));
  return out;
}

class MachineHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    monitoring::RegisterHandlers(HandlerRegistry::Instance());
    RegisterLog::SetProperties(lines_, "", "VYNConnectServer", 30);
    // Process id and test name keep parallel runs apart. The folder is emptied first because
    // leftover error files would upset the exact line counts.
    folder_ = fs::temp_directory_path() / ("vyn_maq_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ThreadMensagemBase::SetErrorFolder((folder_ / "Log").string());
    // Both clocks stand at kAgora. That is what lets tests expect the stamp "[05/03/24
    // 15:00:00.000]", an error file ending in _20240305.txt, and a fixed window of 30 days.
    ThreadMensagemBase::SetClock([] { return kAgora; });
    TMC::SetClock([] { return kAgora; });

    const std::string juvDb = test::FreshDatabase(test::SharedCluster(), "juv");
    data::Connection juv = data::Connection::Direct(test::PgParams(test::SharedCluster(), juvDb));
    plantDb_ = test::FreshDatabase(test::SharedCluster(), "maq");
    // The test's own connection to the plant, beside those of the server. It loads the rows,
    // breaks and repairs tables, and computes expected values with the same functions the
    // handler's answers are compared with.
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb_));
    for (const char* f : {"task_list_cases.sql", "machine_handler_cases.sql"}) test::LoadFixture(plant_, f);
    // The alias serves as connection definition, holding of the watches and prefix of the server's
    // client name. It depends only on the process id, so all tests of one run share it.
    alias_ = "MAQ" + std::to_string(getpid());
    const test::PostgresCluster& pg = test::SharedCluster();
    juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, 'PG', 0)",
                {{"ID", alias_}, {"DB", plantDb_}, {"U", pg.Superuser()}, {"P", pg.Password()},
                 {"S", "127.0.0.1," + std::to_string(pg.Port())}});

    loop_.Start();
    ASSERT_TRUE(router_.Start());
    DataModuleSettings s;
    s.driverName = "PG";
    s.database = juvDb;
    s.server = "127.0.0.1," + std::to_string(pg.Port());
    s.user = pg.Superuser();
    s.password = pg.Password();
    s.brokerAddress = "127.0.0.1";
    s.brokerPort = broker_.Port();
    s.brokerUser = "";
    s.statusFolder = (folder_ / "Log").string();
    // Short connect and retry intervals keep a missed first attempt from costing a test much time.
    s.client.timing.connectInterval = 100ms;
    s.retryInterval = 50ms;
    module_ = std::make_unique<DataModule>(loop_, s);
    module_->IniciarServico();
    // A fatal failure in SetUp skips the test body but TearDown still runs, so TearDown must cope
    // with no peers and a null module_.
    ASSERT_EQ(module_->Status(), StatusServico::ssConectado) << lines_->All();
    ASSERT_TRUE(router_.WaitForClient(alias_ + "_serverjuv")) << lines_->All();
    // Connect calls Registrar on this Controle, so no test may start before it exists.
    ASSERT_TRUE(Eventually([&] { return module_->Mensageria(alias_)->Controle() != nullptr; }));
  }

  void TearDown() override {
    // Watches are kept by static functions and would outlive the test. They are removed by user
    // name while the peers still hold those names.
    for (const auto& p : peers_) ControleMonitoramentoMaquina::DeleteByUserName(p->name);
    // Clients go first, then the module, and the loop stops last, because both were built on
    // loop_.
    peers_.clear();
    module_.reset();
    // The handler pool is shared by the whole process: Stop gives running handlers up to the limit
    // to finish, and Resume reopens it for the next test.
    HandlerPool::Instance().Stop(test::kWaitLimit);
    HandlerPool::Instance().Resume();
    loop_.Stop();
    // The next test uses the same two definition names with newly created databases, so
    // definitions left here would carry over to it.
    for (const std::string& name : {std::string(DataModule::kDefaultDefinition), alias_})
      data::ConnectionManager::Instance().RemoveDefinition(name);
    // Detaches the log from lines_ and clears the fixed clocks, so nothing in the process goes on
    // using this test's objects or time.
    RegisterLog::SetProperties(nullptr, "", "", 0);
    TMC::SetClock(nullptr);
    ThreadMensagemBase::SetClock(nullptr);
    ThreadMensagemBase::SetErrorFolder("");
    fs::remove_all(folder_);
  }

  // A peer registered with the router; terminals also with a session, so
  // the dispatcher does not ask them to log in again.
  Peer& Connect(const std::string& name) {
    // Identity and address are set and the recorder attached before the connection is made, so not
    // even the first messages are missed.
    auto p = std::make_unique<Peer>();
    p->name = name;
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    o.sendPool = &peerSends_;  // what a peer sends leaves in the order sent
    test::NoPings(o);
    p->client = std::make_unique<ClientProtocol>(loop_, o);
    p->client->SetGrupo("TERMINAL");
    p->client->SetSubGrupo("CONNECT");
    p->client->SetNome(name);
    p->client->SetNomeInstancia(name);
    p->client->SetConexaoExterna(false);
    p->client->SetListaConexao({"127.0.0.1::"});
    p->rec.Attach(*p->client);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a reference cannot do. A peer that failed to connect is therefore still handed back.
    EXPECT_TRUE(test::ConnectAndRegister(*p->client, broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(name));
    if (IsTerminalUser(name))
      module_->Mensageria(alias_)->Controle()->Registrar(name, alias_, "10", "Ana", "Ana", "", "", 1, 1);
    // The vector owns peers through pointers, so references returned earlier stay valid when a
    // later Connect makes it grow.
    peers_.push_back(std::move(p));
    return *peers_.back();
  }

  // `peer` watches machine `maquina` (a text, as registrations carry it) of
  // `holding` (this plant when empty).
  void Watch(const Peer& peer, const std::string& maquina, bool supervisor = false, const std::string& holding = "",
             int codigo = 10) {
    // Calls for one peer with different machines add up, as the reload test shows with a dashboard
    // on "1" and " 2 ". UserName must be the peer's name, both for the pushes to reach it and for
    // TearDown to remove the watch.
    RMonitoramentoMaquina w;
    w.UserName = peer.name;
    w.Codigo = codigo;
    w.Holding = holding.empty() ? alias_ : holding;
    w.Dispositivo = "D";
    w.Maquina = maquina;
    w.Supervisor = supervisor;
    w.Vision = true;  // kept out of TMONITORAMENTO, which the fixture seeds itself
    ControleMonitoramentoMaquina::Update(w);
  }

  // Sends and returns at once, without waiting for an answer. The message comes back so that a
  // caller can match a reply by its ID, as RoundTrip does.
  ProtMsg Ask(Peer& from, const std::string& acao, const std::string& p1 = "", const std::string& p2 = "",
              const std::string& p3 = "", const std::string& body = "", const std::string& tipo = kTipo) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = from.name;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = body;
    from.client->SendMessage(m);
    return m;
  }

  // Waits for the n-th message of that kind to `peer` and returns it.
  ProtMsg Nth(const Peer& peer, const std::string& tipo, const std::string& acao, size_t n = 1) {
    // n counts from 1 over all messages of that kind since the peer connected, not since the last
    // call. On a timeout the failure is recorded with the server's log, and an empty message is
    // returned instead of reading past the end.
    EXPECT_TRUE(Eventually([&] { return peer.Got(tipo, acao).size() >= n; }))
        << peer.name << " " << tipo << "/" << acao << "\n"
        << lines_->All();
    const auto got = peer.Got(tipo, acao);
    return got.size() >= n ? got[n - 1] : ProtMsg{};
  }

  // An "islive" round trip from the peer through the server's client.
  void RoundTrip(Peer& peer) {
    // Answers to earlier probes stay in the recorder, so only the one with this probe's ID proves
    // that the round trip is complete.
    const ProtMsg live = Ask(peer, "get", "", "", "", "", "islive");
    ASSERT_TRUE(Eventually([&] {
      for (const ProtMsg& a : peer.Got("islive", "get.result"))
        if (a.ID == live.ID) return true;
      return false;
    })) << peer.name;
  }

  // Everything the peers asked before has been handled and everything the
  // server sent them since has arrived.
  void Settle() {
    // Peers send in order, so an answered probe means the earlier requests have reached the
    // server. Next the handler pool must have nothing running or waiting, then the shared thread
    // pool must run dry. The second probe's answer travels behind what the server had sent by
    // then. Without this, a check that nothing arrived could pass merely by being early.
    for (const auto& p : peers_) RoundTrip(*p);
    ASSERT_TRUE(Eventually([] { return HandlerPool::Instance().Running() + HandlerPool::Instance().Waiting() == 0; }));
    ThreadPool::Shared().WaitIdle();
    for (const auto& p : peers_) RoundTrip(*p);
  }

  // A missing file reads as no lines, so tests that expect no errors need no file. The name joins
  // the handler, the alias and the day of kAgora.
  std::vector<std::string> ErrorLines() const {
    std::ifstream in(folder_ / "Log" / ("TThreadMensagemMaquina" + alias_ + "_20240305.txt"));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      // The lines may end in CR LF, and getline strips only the LF; a CR left in place would break
      // the exact comparisons.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) out.push_back(line);
    }
    return out;
  }

  // The name under which the plant's client registers with the router; SetUp waits for the same
  // one.
  std::string Server() const { return alias_ + "_serverjuv"; }

  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  test::MosquittoBroker broker_;
  // Declared after broker_, whose port its initializer reads.
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  fs::path folder_;
  std::string plantDb_, alias_;
  data::Connection plant_;
  std::unique_ptr<DataModule> module_;
  // One thread keeps a peer's messages in order, which Settle relies on. It is declared before
  // peers_ so that it outlives the clients pointing to it.
  ThreadPool peerSends_{1, "peer-send"};
  std::vector<std::unique_ptr<Peer>> peers_;
};

// ---- searches ----------------------------------------------------------------

TEST_F(MachineHandler, SearchesAnswerTheMachinesFoundWithTheirEchoes) {
  // Every row must be answered, even when no machine is found. For "habituais", Parametro2 "1"
  // asks for the watched machines and any other value for the reported ones: employee 20 has nine
  // of the latter and none of the former.
  Peer& t = Connect("VYNCONNECT_T1");
  const struct Case {
    std::string acao, p1, p2, p3;
    std::vector<int64_t> codigos;
  } cases[] = {
      // Active machines of company 1 that may close all their reports, by name.
      {"pesquisa", "%", "x", "y", {8, 11, 12, 13, 14, 6, 7, 1, 2, 3}},
      // Letter case is ignored; a backslash is a plain character.
      {"pesquisa", "TORNO%", "", "", {1, 2, 3}},
      {"pesquisa", "torno 1", "", "", {1}},
      {"pesquisa", "%\\%", "", "", {8}},
      {"pesquisa", "Prensa", "", "", {}},  // may not close all its reports
      {"pesquisa", "Fresa", "", "", {}},   // inactive
      {"pesquisa", "Torno da filial", "", "", {}},
      {"porcodigo", "1", "a", "b", {1}},
      {"porcodigo", " 2 ", "", "", {2}},
      {"porcodigo", "", "", "", {}},   // a blank is code 0
      {"porcodigo", "4", "", "", {}},  // may not close all its reports
      {"porcodigo", "5", "", "", {}},  // inactive
      {"porcodigo", "7", "", "", {}},  // no indicators
      {"tiposervico", "5", "p", "q", {1, 2}},
      {"tiposervico", "6", "", "", {8, 4, 3}},  // machine 7 has no indicators
      {"tiposervico", "0", "", "", {6}},        // machines without a type
      {"tiposervico", "abc", "", "", {}},       // type -1
      // Employee 10's watches of the last 30 days (to the second), or the
      // machines of their reports after the date 30 days ago.
      {"habituais", "10", "1", "z", {1, 3}},
      {"habituais", "10", "", "z", {1, 3}},
      {"habituais", "10", "2", "", {1, 3}},
      // At most nine, the first by name.
      {"habituais", "20", "", "", {8, 11, 12, 13, 14, 6, 7, 1, 2}},
      {"habituais", "20", "1", "", {}},
  };
  // Replies are counted per action because Nth counts from the start of the test. The second
  // "pesquisa" row, "TORNO%", thus waits for the second "pesquisa.result" and cannot be given the
  // first one again.
  std::map<std::string, size_t> answered;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.acao + " " + c.p1 + " / " + c.p2);
    Ask(t, c.acao, c.p1, c.p2, c.p3);
    const ProtMsg a = Nth(t, kTipo, c.acao + ".result", ++answered[c.acao]);
    EXPECT_EQ(a.IDOrigem, Server());
    EXPECT_EQ(a.IDDestino, t.client->SessionID());
    // "pesquisa" echoes only Parametro3, "habituais" nothing.
    const bool ecoa = c.acao == "porcodigo" || c.acao == "tiposervico";
    // The echo is the text as sent: " 2 " finds machine 2, yet Parametro1 must come back with its
    // blanks.
    EXPECT_EQ(a.Parametro1, ecoa ? c.p1 : "");
    EXPECT_EQ(a.Parametro2, ecoa ? c.p2 : "");
    EXPECT_EQ(a.Parametro3, c.acao == "habituais" ? "" : c.p3);
    EXPECT_EQ(a.Parametro4, "");
    EXPECT_EQ(a.Parametro5, "");
    EXPECT_EQ(Codigos(a.Mensagem), c.codigos);
  }
  Settle();
  // One answer for each row and nothing besides, checked once all traffic has come to rest.
  EXPECT_EQ(t.FromServer().size(), std::size(cases));
}

TEST_F(MachineHandler, SearchesCarryTheMachineColumnsWithNullsAsZero) {
  Peer& t = Connect("VYNCONNECT_T1");
  Ask(t, "porcodigo", "1");
  MemTable m = Decode(Nth(t, kTipo, "porcodigo.result").Mensagem);
  // Comparing whole vectors fixes names, number and order of the columns, so adding or moving a
  // column in the query fails here.
  EXPECT_EQ(Nomes(m), (std::vector<std::string>{"CODIGO", "NOME", "SENSORIZADA", "INFORMAR_TP_SERVICO",
                                                "MAQ_DESASSISTIDA", "APONT_SIMULT", "QTDE_OP_FILA",
                                                "QTDE_HRS_MEDIA_FILA", "TEMPO_ESPERA_MEDIO", "GARGALO",
                                                "PREVISAO_OCIOSIDADE", "FORMADOR_GARGALO", "SEQUENCIA"}));
  ASSERT_EQ(m.RowCount(), 1u);
  EXPECT_EQ(m.Get(0, "NOME").AsString(), "Torno 1");
  const struct {
    const char* column;
    double value;
  } torno1[] = {{"SENSORIZADA", 1},  {"INFORMAR_TP_SERVICO", 0}, {"MAQ_DESASSISTIDA", 1},   {"APONT_SIMULT", 0},
                {"QTDE_OP_FILA", 3}, {"QTDE_HRS_MEDIA_FILA", 2.5}, {"TEMPO_ESPERA_MEDIO", 1.5}, {"GARGALO", 1},
                {"PREVISAO_OCIOSIDADE", 0}, {"FORMADOR_GARGALO", 0}, {"SEQUENCIA", 2}};
  for (const auto& c : torno1) EXPECT_DOUBLE_EQ(m.Get(0, c.column).AsFloat(), c.value) << c.column;

  // Machine 3's indicators and settings are all NULL.
  Ask(t, "tiposervico", "6");
  // Type 6 answers machines 8, 4 and 3 in that order, so machine 3 is row 2.
  m = Decode(Nth(t, kTipo, "tiposervico.result").Mensagem);
  ASSERT_EQ(m.RowCount(), 3u);
  EXPECT_EQ(m.Get(2, "CODIGO").AsInteger(), 3);
  for (const Column& c : m.Columns()) {
    // Code and name hold real values for this machine; all other columns must read as zero.
    if (UpperCase(c.name) == "CODIGO" || UpperCase(c.name) == "NOME") continue;
    EXPECT_EQ(m.Get(2, c.name).AsFloat(), 0) << c.name;
  }

  Ask(t, "pesquisa", "Torno 2");
  m = Decode(Nth(t, kTipo, "pesquisa.result").Mensagem);
  // Each search has its own columns: this one carries the machine type but none of the queue
  // indicators that "porcodigo" returns.
  EXPECT_EQ(Nomes(m), (std::vector<std::string>{"CODIGO", "NOME", "SENSORIZADA", "APONT_SIMULT", "COD_TP_MAQUINA",
                                                "SEQUENCIA", "INFORMAR_TP_SERVICO", "MAQ_DESASSISTIDA"}));
  ASSERT_EQ(m.RowCount(), 1u);
  EXPECT_EQ(m.Get(0, "APONT_SIMULT").AsInteger(), 1);
  EXPECT_EQ(m.Get(0, "COD_TP_MAQUINA").AsInteger(), 5);
  EXPECT_EQ(m.Get(0, "INFORMAR_TP_SERVICO").AsInteger(), 1);
  EXPECT_EQ(m.Get(0, "MAQ_DESASSISTIDA").AsInteger(), 0);

  Ask(t, "habituais", "10", "1");
  m = Decode(Nth(t, kTipo, "habituais.result").Mensagem);
  EXPECT_EQ(Nomes(m), (std::vector<std::string>{"CODIGO", "NOME", "SENSORIZADA", "INFORMAR_TP_SERVICO",
                                                "MAQ_DESASSISTIDA", "APONT_SIMULT", "COD_TP_MAQUINA", "SEQUENCIA"}));
  // Employee 10's machines are 1 and 3, so row 1 is machine 3. Its type 6 agrees with the
  // "tiposervico" search, and its NULL sequence comes out as 0.
  ASSERT_EQ(m.RowCount(), 2u);
  EXPECT_EQ(m.Get(1, "NOME").AsString(), "torno manual");
  EXPECT_EQ(m.Get(1, "COD_TP_MAQUINA").AsInteger(), 6);
  EXPECT_EQ(m.Get(1, "SEQUENCIA").AsInteger(), 0);
}

// Checks only the SQL text, so it needs neither fixture nor database and can cover SQL Server as
// well as PostgreSQL.
TEST(MachineHandlerSql, SearchesAreWrittenOnceForBothEngines) {
  for (const data::DriverKind kind : {data::DriverKind::kMSSQL, data::DriverKind::kPG}) {
    const data::SqlDialect& d = data::DialectFor(kind);
    const std::string like = d.LikeIgnoringCase("M.NOME", ":NOME");
    EXPECT_NE(ThreadMensagemMaquina::SqlPesquisa(d).find(like), std::string::npos);
    const std::string apontados = ThreadMensagemMaquina::SqlHabituaisApontados(d);
    if (kind == data::DriverKind::kMSSQL) {
      // rfind with position 0 tests for a prefix. SQL Server puts the row limit right after
      // "distinct" as "top 9", whereas PostgreSQL takes "limit 9" at the very end, after the
      // ordering; without that ordering the nine would not be the first by name.
      EXPECT_EQ(apontados.rfind("select distinct top 9 M.CODIGO, M.NOME,", 0), 0u) << apontados;
      EXPECT_EQ(apontados.find("limit"), std::string::npos);
    } else {
      EXPECT_EQ(apontados.rfind("select distinct M.CODIGO, M.NOME,", 0), 0u) << apontados;
      EXPECT_TRUE(apontados.ends_with(" order by M.NOME limit 9")) << apontados;
    }
    // Windows come bound from the server's clock, never from the engine's.
    for (const std::string& sql : {ThreadMensagemMaquina::SqlHabituaisMonitorados(d), apontados}) {
      // A bound :DATA makes the window follow the handler's clock, which tests can fix. The
      // engine's own "now" would let the fixture rows drift out of the 30 days.
      EXPECT_NE(sql.find(":DATA"), std::string::npos);
      EXPECT_EQ(sql.find(d.Now()), std::string::npos);
    }
  }
}

// ---- bad input -----------------------------------------------------------------

TEST_F(MachineHandler, BadNumbersEndTheRequestWithOneErrorLineAndNoReply) {
  // The terminal also watches machine 1, so a push sent by mistake would show up among its
  // messages.
  Peer& t = Connect("VYNCONNECT_T1");
  Watch(t, "1");
  const struct {
    std::string acao, p1, p2, line;  // line: "" when nothing is logged
  } cases[] = {
      {"porcodigo", "abc", "", "Bloco: porcodigo Execute Error : 'abc' is not a valid integer value"},
      {"porcodigo", "1.5", "", "Bloco: porcodigo Execute Error : '1.5' is not a valid integer value"},
      {"habituais", "1x", "1", "Bloco: habituais Execute Error : '1x' is not a valid integer value"},
      {"habituais", "", "", "Bloco: habituais Execute Error : '' is not a valid integer value"},
      {"status.monitor", "m1", "", "Bloco: status.monitor Execute Error : 'm1' is not a valid integer value"},
      {"tarefa.request", "1", "", "Bloco: tarefa.request Execute Error : '' is not a valid integer value"},
      {"execucao.request", "x", "10", "Bloco: execucao.request Execute Error : 'x' is not a valid integer value"},
      // These leave a machine that is no number alone.
      {"atualizar", "x", "", ""},
      {"status.pormaquina", "x", "", ""},
      {"status.pormaquina", "", "", ""},
      {"pesquisar", "1", "", ""},  // no such action
  };
  // The error file grows through the whole loop, so this is a running total: after the third
  // logged case the file must hold exactly 3 lines.
  size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acao + " " + c.p1);
    // "status.monitor" takes the plant in Parametro3, while "atualizar" takes it in Parametro2, so
    // Parametro3 stays blank for that action.
    Ask(t, c.acao, c.p1, c.p2, c.acao == "atualizar" ? "" : alias_);
    if (!c.line.empty()) {
      ++expected;
      // Waiting for each line before the next request keeps the file in the order of the cases.
      // The assertion is fatal because back() on an empty list is undefined.
      ASSERT_TRUE(Eventually([&] { return ErrorLines().size() == expected; })) << lines_->All();
      EXPECT_EQ(ErrorLines().back(), "[05/03/24 15:00:00.000] " + c.line);
    }
  }
  Settle();
  EXPECT_EQ(ErrorLines().size(), expected);
  // The streamed text is evaluated only when the check fails, that is when there is at least one
  // message, so front() has something to return.
  EXPECT_EQ(t.FromServer().size(), 0u) << t.Acoes().front();
  // The server goes on answering.
  Ask(t, "porcodigo", "1");
  EXPECT_EQ(Codigos(Nth(t, kTipo, "porcodigo.result").Mensagem), std::vector<int64_t>{1});
}

TEST_F(MachineHandler, AFailingDatabaseEndsTheRequestAndLeavesTheRestUnserved) {
  Peer& t = Connect("VYNCONNECT_T1");
  Peer& d = Connect("VYN_VISION_D1");
  Watch(t, "1");
  Watch(d, "1");
  // Renaming a column makes the query itself fail inside PostgreSQL. Its message gives the
  // unquoted name in lower case, hence the lower-case text searched for below.
  plant_.Execute("alter table TKPI_MAQUINA rename column QTDE_HRS_MEDIA_FILA to HORAS");
  Ask(t, "porcodigo", "1");
  ASSERT_TRUE(Eventually([&] { return ErrorLines().size() == 1; })) << lines_->All();
  EXPECT_EQ(ErrorLines()[0].rfind("[05/03/24 15:00:00.000] Bloco: porcodigo Execute Error : ", 0), 0u);
  EXPECT_NE(ErrorLines()[0].find("qtde_hrs_media_fila"), std::string::npos) << ErrorLines()[0];
  plant_.Execute("alter table TKPI_MAQUINA rename column HORAS to QTDE_HRS_MEDIA_FILA");

  // Mid-reload: the terminal, served first, gets its list and status before
  // the dashboard's lists fail; the dashboard gets nothing.
  plant_.Execute("drop table TORCAMENTO");
  // With TORCAMENTO gone, the terminal's lists can still be built but the dashboard's cannot, so
  // the failure falls in the middle of the watchers.
  Ask(t, "reload.ddo");
  ASSERT_TRUE(Eventually([&] { return ErrorLines().size() == 2; })) << lines_->All();
  EXPECT_EQ(ErrorLines()[1].rfind("[05/03/24 15:00:00.000] Bloco: reload.ddo Execute Error : ", 0), 0u);
  Settle();
  EXPECT_EQ(t.Acoes(), (std::vector<std::string>{"tarefa.result", "status.info.result", "status.maquina"}));
  EXPECT_TRUE(d.FromServer().empty());
  // The handler must still answer other searches after two failed requests, even with the table
  // missing.
  Ask(t, "pesquisa", "Serra");
  EXPECT_EQ(Codigos(Nth(t, kTipo, "pesquisa.result").Mensagem), std::vector<int64_t>{6});
}

// ---- relays and pushes -----------------------------------------------------------

TEST_F(MachineHandler, StatusMonitorRelaysTheReportedStatusToEveryWatcher) {
  Peer& device = Connect("VYNCONNECT_SENSOR");
  Peer& t = Connect("VYNCONNECT_T1");
  Peer& d = Connect("VYN_VISION_D1");
  Peer& other = Connect("VYNCONNECT_T2");
  Watch(t, "1");
  Watch(d, "1");
  Watch(other, "2");
  // Parametro1 is the machine, Parametro2 the status, Parametro3 the plant and the body a free
  // text. All four are passed on, and the handler adds the sensor information as Parametro4.
  Ask(device, "status.monitor", "1", "Parada", alias_, "Sem material");
  // Required to be non-empty, since otherwise the comparison of Parametro4 would also pass for a
  // handler that never filled it.
  const std::string sensor = TMC::InfoMaquinaInfoSensor(plant_, 1);
  ASSERT_FALSE(sensor.empty());
  for (Peer* p : {&t, &d}) {
    SCOPED_TRACE(p->name);
    const ProtMsg m = Nth(*p, kTipo, "status.result");
    EXPECT_EQ(m.IDDestino, p->client->SessionID());
    EXPECT_EQ(m.IDOrigem, Server());
    EXPECT_EQ(m.Parametro1, "1");
    EXPECT_EQ(m.Parametro2, "Parada");
    EXPECT_EQ(m.Parametro3, alias_);
    EXPECT_EQ(m.Parametro4, sensor);
    EXPECT_EQ(m.Parametro5, "");
    EXPECT_EQ(m.Mensagem, "Sem material");
  }
  Settle();
  EXPECT_TRUE(device.FromServer().empty());  // the reporter, not a watcher
  EXPECT_TRUE(other.FromServer().empty());
  EXPECT_EQ(t.FromServer().size(), 1u);
}

TEST_F(MachineHandler, AtualizarPushesTheStatusToEveryWatcherOfThePlant) {
  Peer& t = Connect("VYNCONNECT_T1");
  Peer& s = Connect("VYNCONNECT_S1");
  Peer& d = Connect("VYN_VISION_D1");
  Watch(t, "1");
  Watch(s, "1", true);
  Watch(d, "1");
  Ask(t, "atualizar", "1", alias_);
  // A terminal gets 2 status messages and a dashboard 3 dashboard messages. The supervisor's
  // terminal gets both sets, 2 + 3 = 5, the status first.
  ASSERT_TRUE(Eventually([&] {
    return t.FromServer().size() == 2 && d.FromServer().size() == 3 && s.FromServer().size() == 5;
  }))
      << lines_->All() << ::testing::PrintToString(d.Acoes()) << ::testing::PrintToString(s.Acoes());
  Settle();
  EXPECT_EQ(t.Acoes(), (std::vector<std::string>{"status.info.result", "status.maquina"}));
  EXPECT_EQ(s.Acoes(), (std::vector<std::string>{"status.info.result", "status.maquina", "vision.maquinas.result",
                                                 "vision.maquinas.tarefa.result", "vision.maquinas.fim"}));
  EXPECT_EQ(d.Acoes(),
            (std::vector<std::string>{"vision.maquinas.result", "vision.maquinas.tarefa.result", "vision.maquinas.fim"}));
  const ProtMsg info = t.FromServer()[0];
  EXPECT_EQ(info.Tipo, kTipo);
  EXPECT_EQ(info.Parametro1, "1");
  // Machine 1's open report has no service type and the plant no setup type:
  // both are blank, so it counts as setup, since its start.
  EXPECT_EQ(info.Parametro2, "wsSetup#2024-03-05T07:15:30.250Z");
  EXPECT_EQ(info.Parametro3, TMC::InfoMaquinaProcessoEmExecucao(plant_, 1, false));
  EXPECT_EQ(info.Mensagem, TMC::InfoMaquinaInfoSensor(plant_, 1));
  // Compared as tables and not as text, because remaining times are worked out anew at each
  // reading and move by seconds.
  EXPECT_TRUE(SameTable(d.FromServer()[1].Mensagem, TMC::GetCacheTarefaVision(plant_, 1)));
  EXPECT_EQ(Decode(d.FromServer()[0].Mensagem).Get(0, "COD_MAQUINA").AsInteger(), 1);
}

TEST_F(MachineHandler, AnotherPlantsHoldingIsNeitherRelayedNorPushed) {
  Peer& t = Connect("VYNCONNECT_T1");
  Peer& elsewhere = Connect("VYNCONNECT_FILIAL");
  Watch(t, "1");
  // The same machine number under another holding: a handler matching watches by machine alone
  // would wrongly serve this peer.
  Watch(elsewhere, "1", false, "FILIAL");
  Ask(t, "atualizar", "1", "FILIAL");
  Ask(t, "status.monitor", "1", "Parada", "FILIAL", "x");
  Ask(t, "atualizar", "1", "");  // names no plant: no watcher served
  // Three requests, three refusals. The blank holding counts here but not among the two lines
  // naming "FILIAL" below.
  ASSERT_TRUE(Eventually([&] { return lines_->Count("não é desta base") == 3; })) << lines_->All();
  EXPECT_EQ(lines_->Count("[TThreadMensagemMaquina] " + alias_ + " atualizar da máquina 1 ignorado: a holding "
                          "\"FILIAL\" não é desta base"),
            1u)
      << lines_->All();
  EXPECT_EQ(lines_->Count(" status.monitor da máquina 1 ignorado: a holding \"FILIAL\""), 1u);
  Settle();
  EXPECT_TRUE(elsewhere.FromServer().empty());
  EXPECT_TRUE(t.FromServer().empty());
  // A foreign holding is reported in the log only; it is not an error of the request and leaves no
  // error file line.
  EXPECT_TRUE(ErrorLines().empty());
}

// ---- task lists ---------------------------------------------------------------------

TEST_F(MachineHandler, TaskRequestsAnswerTheOperatorListAfterTheServicesInExecution) {
  Peer& t = Connect("VYNCONNECT_T1");
  // Parametro2 has to be a number: the bad input test shows that a blank one ends this request
  // with an error.
  Ask(t, "tarefa.request", "1", "10");
  const ProtMsg lista = Nth(t, kTipo, "tarefa.result");
  EXPECT_EQ(lista.IDDestino, t.client->SessionID());
  EXPECT_EQ(lista.Parametro1, "1");
  EXPECT_EQ(lista.Parametro2, "");
  EXPECT_EQ(lista.Mensagem, TMC::GetCacheTarefaOperador(plant_, 1));
  // Guards the comparison above, which two empty lists would also satisfy.
  EXPECT_GT(Decode(lista.Mensagem).RowCount(), 0u);

  // Machine 2 runs several services at once.
  Ask(t, "execucao.request", "2", "10");
  // One answer from the first request and two from the second. For machine 2 the services in
  // execution must come before the operator's list.
  ASSERT_TRUE(Eventually([&] { return t.FromServer().size() == 3; }));
  Settle();
  EXPECT_EQ(t.Acoes(), (std::vector<std::string>{"tarefa.result", "execucao.result", "tarefa.result"}));
  EXPECT_EQ(t.FromServer()[1].Parametro1, "2");
  EXPECT_EQ(t.FromServer()[1].Mensagem, TMC::GetCacheListaExecucao(plant_, 2));
  EXPECT_EQ(t.FromServer()[2].Mensagem, TMC::GetCacheTarefaOperador(plant_, 2));
}

TEST_F(MachineHandler, StatusPorMaquinaAnswersTheStatusToTheRequester) {
  Peer& t = Connect("VYNCONNECT_T1");
  Peer& d = Connect("VYN_VISION_D1");
  Watch(d, "1");
  Ask(t, "status.pormaquina", "1");
  ASSERT_TRUE(Eventually([&] { return t.FromServer().size() == 2; }));
  Settle();
  EXPECT_EQ(t.Acoes(), (std::vector<std::string>{"status.info.result", "status.maquina"}));
  const ProtMsg kpi = t.FromServer()[1];
  // The second message has type "maquina", not kTipo, so the test picks it by position.
  EXPECT_EQ(kpi.Tipo, "maquina");
  EXPECT_EQ(kpi.Parametro1, "1");
  EXPECT_EQ(kpi.Parametro2, "smGargalo");
  JUVObjects::KpiMaquina k;
  // The expected figures are read from the same plant database, so the fixture's numbers are not
  // repeated here. The count travels in Parametro3 and the hours, as text, in the body.
  ASSERT_TRUE(JUVObjects::KpiMaquinaDB::Load(plant_, k, 1));
  EXPECT_EQ(kpi.Parametro3, std::to_string(k.QTDE_OP_FILA_SEM_ZERO));
  EXPECT_EQ(kpi.Mensagem, FloatToStr(k.QTDE_OP_FILA_HORAS_SEM_ZERO));
  EXPECT_TRUE(d.FromServer().empty());  // only the requester
}

TEST_F(MachineHandler, ReloadDdoSendsEveryWatcherItsListsInOrder) {
  Peer& planning = Connect("PLANEJAMENTO");
  Peer& t1 = Connect("VYNCONNECT_T1");
  Peer& t2 = Connect("VYNCONNECT_T2");
  Peer& s = Connect("VYNCONNECT_S1");
  Peer& d1 = Connect("VYN_VISION_D1");
  Peer& d2 = Connect("VYN_VISION_D2");
  Watch(d1, "1");
  Watch(d1, " 2 ");  // trimmed
  Watch(s, "1", true);
  Watch(t1, "1");
  Watch(t1, "");      // an employee watch: no machine, skipped
  Watch(t2, "2");     // several services at once: nothing for an operator
  Watch(d2, "1", false, "FILIAL");
  Ask(planning, "reload.ddo");
  // The dashboard gets 2 messages for each of its 2 machines, the supervisor 2 and the terminal 3.
  // The peers that must get nothing can be checked only after Settle.
  ASSERT_TRUE(Eventually([&] {
    return d1.FromServer().size() == 4 && s.FromServer().size() == 2 && t1.FromServer().size() == 3;
  })) << lines_->All();
  Settle();
  EXPECT_TRUE(planning.FromServer().empty());
  EXPECT_TRUE(t2.FromServer().empty());
  EXPECT_TRUE(d2.FromServer().empty());
  EXPECT_TRUE(ErrorLines().empty());

  EXPECT_EQ(t1.Acoes(), (std::vector<std::string>{"tarefa.result", "status.info.result", "status.maquina"}));
  EXPECT_EQ(t1.FromServer()[0].Mensagem, TMC::GetCacheTarefaOperador(plant_, 1));

  // The supervisor is first told that the recalculation ended, with all fields blank, and then
  // gets its list, marked "reload.ddo" in Parametro2.
  const std::vector<ProtMsg> sup = s.FromServer();
  EXPECT_EQ(sup[0].Tipo, "indicadores");
  EXPECT_EQ(sup[0].Acao, "indicadores.recalcular.fim");
  for (const std::string& f : {sup[0].Parametro1, sup[0].Parametro2, sup[0].Parametro3, sup[0].Mensagem})
    EXPECT_EQ(f, "");
  EXPECT_EQ(sup[1].Tipo, kTipo);
  EXPECT_EQ(sup[1].Acao, "tarefa.result");
  EXPECT_EQ(sup[1].Parametro1, "1");
  EXPECT_EQ(sup[1].Parametro2, "reload.ddo");
  EXPECT_EQ(sup[1].Parametro3, "");
  EXPECT_EQ(sup[1].Mensagem, TMC::GetCacheTarefaSupervisor(plant_, 1));

  // Machine 1's lists, then machine 2's, each followed by its end mark.
  const std::vector<ProtMsg> dash = d1.FromServer();
  EXPECT_EQ(d1.Acoes(), (std::vector<std::string>{"vision.maquinas.tarefa.result", "vision.maquinas.fim",
                                                  "vision.maquinas.tarefa.result", "vision.maquinas.fim"}));
  EXPECT_TRUE(SameTable(dash[0].Mensagem, TMC::GetCacheTarefaVision(plant_, 1)));
  EXPECT_TRUE(SameTable(dash[2].Mensagem, TMC::GetCacheTarefaVision(plant_, 2)));
  // Shows that the two machines' lists differ, so the comparisons above could not pass with one
  // list sent twice.
  EXPECT_NE(dash[0].Mensagem, dash[2].Mensagem);
  for (const ProtMsg& m : dash) {
    EXPECT_EQ(m.Tipo, "indicadores");
    // The origin here is the session id of the server's client, while the answers in other tests
    // are checked against its name, Server().
    EXPECT_EQ(m.IDOrigem, module_->GetMensageria(alias_)->SessionID());
    for (const std::string& f : {m.Parametro1, m.Parametro2, m.Parametro3, m.Parametro4}) EXPECT_EQ(f, "");
  }
  EXPECT_EQ(dash[1].Mensagem, "");
  EXPECT_EQ(dash[3].Mensagem, "");
}

// Run on the test's own thread, so the trace sees its statements.
TEST_F(MachineHandler, ReloadDdoBuildsEachMachinesDashboardAndSupervisorListsOnce) {
  Peer& t1 = Connect("VYNCONNECT_T1");
  Peer& t3 = Connect("VYNCONNECT_T3");
  Peer& s1 = Connect("VYNCONNECT_S1");
  Peer& s2 = Connect("VYNCONNECT_S2");
  Peer& d1 = Connect("VYN_VISION_D1");
  Peer& d2 = Connect("VYN_VISION_D2");
  // Two watchers of each kind share machine 1, so a list built per watcher instead of per machine
  // would double the counts below.
  for (Peer* d : {&d1, &d2}) {
    Watch(*d, "1");
    Watch(*d, "2");
  }
  Watch(s1, "1", true);
  Watch(s2, "1", true);
  Watch(t1, "1");
  Watch(t3, "1");

  // The context is filled by hand with what the handler needs: the plant's definition, the
  // server's client and the message. This goes round the dispatcher and its pool threads.
  HandlerContext context;
  context.conDefName = alias_;
  context.client = module_->GetMensageria(alias_);
  context.message = ProtMsg::Create();
  context.message.Tipo = kTipo;
  context.message.Acao = "reload.ddo";
  const data::SqlDialect& dialect = plant_.Dialect();
  // Counts statements whose text equals the given SQL exactly, so the queries of the other lists
  // do not add to the number.
  const auto count = [](const data::StatementTrace& trace, const std::string& sql) {
    size_t n = 0;
    for (const data::TracedStatement& s : trace.Statements()) n += s.sql == sql;
    return n;
  };
  {
    data::StatementTrace trace;
    ThreadMensagemMaquina(context).Execute();
    // Two dashboards on two machines make four deliveries, but each machine's query may run only
    // once: 2, not 4.
    EXPECT_EQ(count(trace, ViewListaTarefa::GetSQLListaTarefaVisionAnterior(dialect)), 2u);  // machines 1 and 2
    EXPECT_EQ(count(trace, ViewListaTarefa::GetSQLListaTarefaVisionAtual(dialect)), 2u);
    EXPECT_EQ(count(trace, ViewListaTarefa::GetSQLListaTarefaVisionFuturas(dialect)), 2u);
    // Both supervisors watch machine 1 and share one list. The operator list below is not shared:
    // two terminals, two runs.
    EXPECT_EQ(count(trace, ViewListaTarefa::GetSQLListaTarefaSupervisor(dialect)), 1u);
    EXPECT_EQ(count(trace, ViewListaTarefa::GetSQLListaTarefaOperador(dialect, 10)), 2u);  // one per terminal
  }
  // Low statement counts mean little unless the messages also arrived, so delivery to both
  // dashboards and a terminal is checked too.
  ASSERT_TRUE(Eventually([&] {
    return d1.FromServer().size() == 4 && d2.FromServer().size() == 4 && t3.FromServer().size() == 3;
  }));
  // Equal to the last character, times included, because both dashboards are sent the one text
  // built for machine 2.
  EXPECT_EQ(d1.FromServer()[2].Mensagem, d2.FromServer()[2].Mensagem);
  EXPECT_EQ(ErrorLines().size(), 0u);

  // Another type, or no known action, reads nothing at all.
  for (const auto& [tipo, acao] : {std::pair{"apontamento.monitor", "reload.ddo"}, {kTipo, "reload"}}) {
    context.message.Tipo = tipo;
    context.message.Acao = acao;
    // A new trace for each pair, so statements of an earlier run cannot be counted here.
    data::StatementTrace trace;
    ThreadMensagemMaquina(context).Execute();
    EXPECT_TRUE(trace.Statements().empty()) << tipo << " " << acao;
  }
}

}  // namespace
}  // namespace vyn
