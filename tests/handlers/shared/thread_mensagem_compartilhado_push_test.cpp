// Status and task-list pushes through the real broker and the router
// stand-in: who is served first, what each kind of watcher gets and in which
// order the server publishes it, a watcher that is gone, a database that
// fails half-way, and the state read once however many watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "handlers/shared/push_plant.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "runtime/controle.h"
#include "runtime/thread_mensagem_base.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Eventually;
using TMC = ThreadMensagemCompartilhado;

// What the server published to one destination, in publication order.
struct Sent {
  std::string destino;  // the watcher's user name
  ProtMsg msg;
};

class PushWatchers : public test::PushPlant {
 protected:
  void SetUp() override {
    PushPlant::SetUp();
    // The database's name doubles as the holding's name. The pool definition under that name is
    // what lets a handler be given the holding as its alias.
    holding_ = db_;
    ASSERT_TRUE(
        data::ConnectionManager::Instance().AddDefinition(holding_, test::PgParams(test::SharedCluster(), db_)));
    loop_.Start();
    ASSERT_TRUE(router_.Start());
    server_ = std::make_shared<ClientProtocol>(loop_, Options());
    test::AsPlantServer(*server_, holding_);
    serverLog_.Attach(*server_);
    ASSERT_TRUE(test::ConnectAndRegister(*server_, broker_.Port()));
    spy_ = std::make_unique<test::MqttSpy>(broker_.Port(), "spy-" + db_);
    // The topic contains the server's session ID, so the subscription has to come after the
    // registration. It is made before a test connects its watchers, so their pushes are seen from
    // the first message on.
    spy_->Subscribe("/MSG/" + server_->SessionID() + "/#");
  }
  void TearDown() override {
    // The watch entries are reached through static calls and outlive the fixture. Entries left
    // behind would be served by the pushes of a later test.
    for (const std::string& u : registered_) ControleMonitoramentoMaquina::DeleteByUserName(u);
    // The watchers' clients and the server go before the pool definition and the database they
    // were set up with, the reverse of the order in SetUp.
    watchers_.clear();
    server_.reset();
    data::ConnectionManager::Instance().RemoveDefinition(holding_);
    PushPlant::TearDown();
  }

  ClientProtocol::Options Options() {
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    // The server and the watchers share this one pool for their sends, so it has to outlive them
    // all.
    o.sendPool = &sends_;
    test::NoPings(o);
    return o;
  }

  // A client on the broker, known to the router and to the server's routes.
  void Connect(const std::string& user) {
    auto w = std::make_unique<Watcher>();
    w->client = std::make_unique<ClientProtocol>(loop_, Options());
    w->client->SetGrupo("TERMINAL");
    w->client->SetSubGrupo("CONNECT");
    w->client->SetNome(user);
    w->client->SetNomeInstancia(user);
    w->client->SetConexaoExterna(false);
    w->client->SetListaConexao({"127.0.0.1::"});
    // Attached before connecting, so nothing that arrives early is lost to the recorder.
    w->recorder.Attach(*w->client);
    ASSERT_TRUE(test::ConnectAndRegister(*w->client, broker_.Port()));
    ASSERT_TRUE(router_.WaitForClient(user));
    const std::string sid = w->client->SessionID();
    // The client's own registration is not enough: the server must also know the route. Without
    // this wait a push could find no route and hold its messages back, and the order seen by the
    // spy would depend on timing.
    ASSERT_TRUE(Eventually([&] { return server_->RetornarRotas().find("ID: " + sid) != std::string::npos; }));
    names_[sid] = user;
    watchers_[user] = std::move(w);
  }

  // A watch entry of machine `maquina` in the server's holding.
  void Watch(const std::string& user, int maquina, bool supervisor = false, const std::string& dispositivo = "D1") {
    // The device is part of what is registered: the same user with D1 and with D2 has two entries
    // and is served twice.
    RMonitoramentoMaquina item;
    item.UserName = user;
    item.Codigo = 7;
    item.Holding = holding_;
    item.Dispositivo = dispositivo;
    item.Maquina = std::to_string(maquina);
    item.Supervisor = supervisor;
    ControleMonitoramentoMaquina::Update(item);
    // Remembered so that TearDown can remove the entry, also for users that were never connected.
    registered_.push_back(user);
  }

  // The business messages the server published, in order, once `count` came.
  std::vector<Sent> Published(size_t count) {
    std::vector<Sent> out;
    EXPECT_TRUE(Eventually([&] {
      // The spy's whole list is read again on each attempt, so the result is rebuilt from empty;
      // otherwise earlier messages would be added twice.
      out.clear();
      for (const test::SpyMessage& m : spy_->Messages()) {
        const ProtMsg msg = ProtMsg::Parse(m.payload);
        // Router traffic and the markers of ExpectNoMore pass through the same topics and are no
        // part of a push.
        if (msg.Tipo == "sys.router" || msg.Tipo == "teste") continue;
        // The last part of the topic is the receiver's session ID. It is turned back into the user
        // name, or kept as it is when no connected watcher has it.
        const std::string sid = m.topic.substr(m.topic.rfind('/') + 1);
        out.push_back({names_.count(sid) ? names_[sid] : sid, msg});
      }
      return out.size() >= count;
    })) << out.size()
        << " of " << count;
    return out;
  }
  // After every earlier ordered send: an ordered marker to each watcher.
  void ExpectNoMore(size_t count) {
    // A marker goes out behind the earlier ordered sends, so once it has arrived at each connected
    // watcher, nothing from those sends is still on its way and the count is final. Markers carry
    // no number and stay in the recorder, so a second call in the same test would find the first
    // one's and not wait.
    std::vector<ProtMsg> marks;
    for (const auto& [user, w] : watchers_) {
      ProtMsg m = ProtMsg::Create();
      m.IDDestino = user;
      m.Tipo = "teste";
      m.Acao = "marca";
      marks.push_back(m);
    }
    server_->SendMessage(marks);
    // A structured binding cannot be captured by the lambda in C++17, so the raw pointer is copied
    // into a variable of its own.
    for (const auto& [user, w] : watchers_)
      ASSERT_TRUE(Eventually([&, w = w.get()] { return !w->recorder.Received("teste", "marca").empty(); })) << user;
    EXPECT_EQ(Published(count).size(), count);
  }

  static std::vector<std::string> Order(const std::vector<Sent>& sent) {
    std::vector<std::string> out;
    for (const Sent& s : sent) out.push_back(s.destino + " " + s.msg.Acao);
    return out;
  }
  // What a watcher's client received from the server, without the markers.
  std::vector<std::string> ReceivedBy(const std::string& user) {
    // This is the receiving side, read from the client's recorder. Published shows the sending
    // side.
    std::vector<std::string> out;
    for (const ProtMsg& m : watchers_.at(user)->recorder.Received())
      if (m.Tipo != "teste" && m.Tipo != "sys.router") out.push_back(m.Acao);
    return out;
  }

  struct Watcher {
    test::ClientRecorder recorder;
    std::unique_ptr<ClientProtocol> client;  // last: goes first
  };

  test::MosquittoBroker broker_;
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  ThreadPool sends_{4, "push-send"};  // several workers: order must not hang on one
  std::string holding_;
  test::ClientRecorder serverLog_;
  std::map<std::string, std::string> names_;  // session ID -> user
  std::vector<std::string> registered_;
  std::unique_ptr<test::MqttSpy> spy_;
  std::map<std::string, std::unique_ptr<Watcher>> watchers_;
  // Declared last, so it is destroyed first if SetUp stops early and TearDown has not released it;
  // the loop and the send pool it uses are declared above.
  std::shared_ptr<ClientProtocol> server_;
};

const std::string kT1 = "VYNCONNECT_T1";
const std::string kT2 = "VYNCONNECT_T2";
const std::string kT3 = "VYNCONNECT_T3";
const std::string kSup = "VYNCONNECT_SUP";
// This user is registered exactly like a terminal, without the supervisor flag. The name alone
// makes it a dashboard.
const std::string kVision = "PLANTA_VYN_VISION_TV1";

// Registered are T1, T2, the dashboard and T3. T1 asks and goes first, then the walk runs back
// from the end: T3, the dashboard, T2. Two messages per terminal and three for the dashboard make
// 2 + 2 + 3 + 2 = 9.
TEST_F(PushWatchers, TheRequesterIsServedFirstThenEveryOtherFromTheLast) {
  for (const std::string& u : {kT1, kT2, kVision, kT3}) Connect(u);
  for (const std::string& u : {kT1, kT2, kVision, kT3}) Watch(u, kTorno);
  TMC::SendMessageParaTodosMaquinaStatus(conn_, *server_, kTorno, kT1, holding_);

  const std::vector<Sent> sent = Published(9);
  EXPECT_EQ(Order(sent),
            (std::vector<std::string>{kT1 + " status.info.result", kT1 + " status.maquina", kT3 + " status.info.result",
                                      kT3 + " status.maquina", kVision + " vision.maquinas.result",
                                      kVision + " vision.maquinas.tarefa.result", kVision + " vision.maquinas.fim",
                                      kT2 + " status.info.result", kT2 + " status.maquina"}));
  ExpectNoMore(9);
  EXPECT_EQ(ReceivedBy(kT2), (std::vector<std::string>{"status.info.result", "status.maquina"}));

  // What a terminal reads: the idle lathe since the push, its open-report
  // row, the sensor, the bottleneck and the queue of three tasks.
  const ProtMsg& info = sent[0].msg;
  EXPECT_EQ(info.IDOrigem, server_->SessionID());
  EXPECT_EQ(info.Tipo, "apontamento.maquina");
  EXPECT_EQ(info.Parametro1, "1");
  // Status and the moment it began travel in one parameter, joined by '#'.
  EXPECT_EQ(info.Parametro2, "wsIdle#2024-03-05T15:00:00.000Z");
  EXPECT_EQ(Decode(info.Parametro3).RowCount(), 1u);
  EXPECT_EQ(Decode(info.Mensagem).Get(0, "ULTIMO_REG_OPERACAO"), Value("Trabalhando"));
  const ProtMsg& kpi = sent[1].msg;
  EXPECT_EQ(kpi.Tipo, "maquina");
  EXPECT_EQ(kpi.Parametro1, "1");
  EXPECT_EQ(kpi.Parametro2, "smGargalo");
  EXPECT_EQ(kpi.Parametro3, "3");
  EXPECT_EQ(kpi.Mensagem, "3,35");
}

// A supervisor gets the terminal's two messages and the dashboard's three, so 5 + 3 = 8. The
// dashboard's part of the result starts at index 5.
TEST_F(PushWatchers, ASupervisorGetsItsStatusThenTheDashboardRowListAndEnd) {
  for (const std::string& u : {kSup, kVision}) Connect(u);
  Watch(kSup, kSolda, true);
  Watch(kVision, kSolda);
  TMC::SendMessageParaTodosMaquinaStatus(conn_, *server_, kSolda, kSup, holding_);

  const std::vector<Sent> sent = Published(8);
  EXPECT_EQ(Order(sent),
            (std::vector<std::string>{kSup + " status.info.result", kSup + " status.maquina",
                                      kSup + " vision.maquinas.result", kSup + " vision.maquinas.tarefa.result",
                                      kSup + " vision.maquinas.fim", kVision + " vision.maquinas.result",
                                      kVision + " vision.maquinas.tarefa.result", kVision + " vision.maquinas.fim"}));
  ExpectNoMore(8);
  EXPECT_EQ(ReceivedBy(kSup),
            (std::vector<std::string>{"status.info.result", "status.maquina", "vision.maquinas.result",
                                      "vision.maquinas.tarefa.result", "vision.maquinas.fim"}));

  // The bench runs two services: the row carries its open reports.
  const ProtMsg& row = sent[5].msg;
  EXPECT_EQ(row.Tipo, "indicadores");
  EXPECT_EQ(row.Parametro1, "2");
  const MemTable t = Decode(row.Mensagem);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "NOME_MAQUINA"), Value("Solda MIG"));
  EXPECT_EQ(t.Get(0, "STATUS_PROCESSO"), Value("wsWorking"));
  EXPECT_EQ(t.Get(0, "TIPO_SERVICO_EXECUCAO").AsInteger(), 9);
  EXPECT_EQ(t.Get(0, "TIPO_SERVICO_EXECUCAO_NOME"), Value("Setup"));
  EXPECT_EQ(t.Get(0, "APONT_SIMULT").AsInteger(), 1);
  EXPECT_EQ(t.Get(0, "SENSORIZADA").AsInteger(), 0);
  EXPECT_EQ(t.Get(0, "DENTRO_PRAZO"), Value("1"));
  // The column holds a whole encoded table as text, so it is decoded a second time to reach the
  // two open reports.
  EXPECT_EQ(Decode(t.Get(0, "OP_EXECUCAO").AsString()).RowCount(), 2u);
  // The task list does not name its machine. The receiver knows it from the row just before, which
  // is why the order of the three messages matters.
  EXPECT_EQ(sent[6].msg.Parametro1, "");
  EXPECT_EQ(Decode(sent[6].msg.Mensagem).RowCount(), Decode(TMC::GetCacheTarefaVision(conn_, kSolda)).RowCount());
  EXPECT_EQ(sent[7].msg.Parametro1, "2");
  EXPECT_EQ(sent[7].msg.Mensagem, "");
}

TEST_F(PushWatchers, EachKindOfWatcherGetsItsTaskList) {
  for (const std::string& u : {kT1, kSup, kVision}) Connect(u);
  Watch(kT1, kSolda);
  Watch(kSup, kSolda, true);
  Watch(kVision, kSolda);
  // The supervisor asks and is served first, although registered second. The rest follow from the
  // last entry back: the dashboard, then the terminal with its two lists.
  TMC::SendMessageListaTarefa(conn_, *server_, kSolda, 99, kSup);

  const std::vector<Sent> sent = Published(4);
  EXPECT_EQ(Order(sent), (std::vector<std::string>{kSup + " tarefa.result", kVision + " vision.maquinas.tarefa.result",
                                                   kT1 + " execucao.result", kT1 + " tarefa.result"}));
  ExpectNoMore(4);
  EXPECT_EQ(sent[0].msg.Parametro1, "2");
  EXPECT_EQ(sent[0].msg.Parametro2, "");  // no requesting action in a push
  // The message must equal the list's own text, so the push sends the encoded table without
  // altering it.
  EXPECT_EQ(sent[0].msg.Mensagem, TMC::GetCacheTarefaSupervisor(conn_, kSolda));
  EXPECT_EQ(sent[1].msg.Parametro1, "");
  EXPECT_EQ(Decode(sent[2].msg.Mensagem).RowCount(), 2u);
  EXPECT_EQ(sent[3].msg.Mensagem, TMC::GetCacheTarefaOperador(conn_, kSolda));
}

TEST_F(PushWatchers, AMachineMissingFromTheCompanyGetsNoTaskList) {
  Connect(kT1);
  Watch(kT1, kSolda);
  // The watch entry stays as it was; just the machine moves to company 2. The push then finds a
  // watcher but no machine, and must send nothing.
  Run("update TMAQUINA set COD_EMPRESA = 2 where CODIGO = 2");
  TMC::SendMessageListaTarefa(conn_, *server_, kSolda, 0, kT1);
  // Waiting for zero messages would succeed at once. It is the marker that gives a wrong message
  // the time to show up.
  ExpectNoMore(0);
}

TEST_F(PushWatchers, TheSingleUserSendsKeepTheirOrder) {
  Connect(kT1);
  // No watch entry is made here, since these calls name their user. They give 2, 2 and 1 messages,
  // and the five must come out in the order of the calls although several workers send.
  TMC::SendMessageListaTarefaOperador(conn_, *server_, kT1, kSolda, 3);
  TMC::SendMessageParaUsuarioMaquinaStatus(conn_, *server_, kSolda, kT1, true);
  TMC::SendMessageListaTarefaSupervisor(conn_, *server_, kT1, kTorno, "tarefa.travar");
  const std::vector<Sent> sent = Published(5);
  EXPECT_EQ(Order(sent),
            (std::vector<std::string>{kT1 + " execucao.result", kT1 + " tarefa.result", kT1 + " status.info.result",
                                      kT1 + " status.maquina", kT1 + " tarefa.result"}));
  EXPECT_EQ(sent[4].msg.Parametro1, "1");
  // Here an action asked for the list, and its name comes back in Parametro2. A push leaves it
  // empty.
  EXPECT_EQ(sent[4].msg.Parametro2, "tarefa.travar");
  // A supervisor also sees the task in progress of an idle machine.
  EXPECT_EQ(sent[2].msg.Parametro2.substr(0, 10), "wsWorking#");
}

TEST_F(PushWatchers, AUserRegisteredTwiceIsServedTwice) {
  for (const std::string& u : {kT1, kT2}) Connect(u);
  Watch(kT1, kTorno, false, "D1");
  Watch(kT2, kTorno);
  Watch(kT1, kTorno, false, "D2");
  TMC::SendMessageParaTodosMaquinaStatus(conn_, *server_, kTorno, kT1, holding_);
  const std::vector<Sent> sent = Published(6);
  // The requester's entry found first is the later one, D2; the walk back then meets T2 and D1.
  // Taking D1 first would give T1, T1, T2.
  EXPECT_EQ(Order(sent),
            (std::vector<std::string>{kT1 + " status.info.result", kT1 + " status.maquina", kT2 + " status.info.result",
                                      kT2 + " status.maquina", kT1 + " status.info.result", kT1 + " status.maquina"}));
  ExpectNoMore(6);
}

TEST_F(PushWatchers, AWatcherThatIsGoneOnlyWaitsForItsRoute) {
  const std::string gone = "VYNCONNECT_GONE";
  Connect(kT1);
  Watch(kT1, kTorno);
  Watch(gone, kTorno);  // served first, as the last one
  // An empty requester puts nobody ahead, so the walk begins with the last entry, the user without
  // a connection. Its missing route must not hold up T1.
  TMC::SendMessageParaTodosMaquinaStatus(conn_, *server_, kTorno, "", holding_);
  EXPECT_EQ(Order(Published(2)), (std::vector<std::string>{kT1 + " status.info.result", kT1 + " status.maquina"}));
  // Its two messages wait behind one search for it.
  EXPECT_TRUE(Eventually([&] { return router_.PesqCount(gone) == 1; }));
  EXPECT_EQ(server_->MensagensSemRota(), 2u);
  ExpectNoMore(2);
  // Asked again after the marker: the second waiting message started no search of its own.
  EXPECT_EQ(router_.PesqCount(gone), 1);
}

TEST_F(PushWatchers, TwoPushesAtOnceNeverInterleave) {
  // A dashboard pairs a task list with the row before it: the messages of
  // one push must not mix with another's, whatever the send workers do.
  Connect(kVision);
  constexpr int kRounds = 10;
  constexpr int kPerPush = 30;
  const auto pushes = [&](const std::string& maquina) {
    for (int r = 0; r < kRounds; ++r) {
      // The object covers one push of 30 messages and ends with the round, so the two threads can
      // take turns between rounds but not inside one.
      EnvioOrdenado envio(*server_);
      for (int k = 0; k < kPerPush; ++k)
        TMC::SendMessage(*server_, kVision, "indicadores", "vision.maquinas.result", maquina, std::to_string(k), "",
                         "");
    }
  };
  std::thread a([&] { pushes("1"); });
  pushes("2");
  a.join();
  const std::vector<Sent> sent = Published(2 * kRounds * kPerPush);
  ASSERT_EQ(sent.size(), 2u * kRounds * kPerPush);
  for (size_t k = 0; k < sent.size(); ++k) {
    // The block's first message gives the machine for the whole block. For k = 47 the block starts
    // at 30, so message 47 must have the machine of message 30 and the number 17.
    ASSERT_EQ(sent[k].msg.Parametro1, sent[k - k % kPerPush].msg.Parametro1) << k;
    ASSERT_EQ(sent[k].msg.Parametro2, std::to_string(k % kPerPush)) << k;
  }
}

// A handler that pushes the bench's task list, as the production handlers do.
class PushHandler : public ThreadMensagemBase {
 public:
  // The alias is the holding's name, and the base gets a blank message because the push takes
  // nothing from a request.
  PushHandler(std::string alias, std::shared_ptr<ClientProtocol> client, std::string requisitante)
      : ThreadMensagemBase(nullptr, std::move(alias), std::move(client), ProtMsg::Create()),
        requisitante_(std::move(requisitante)) {}
  // The name matters: the error file checked below begins with it.
  std::string ClassName() const override { return "TThreadMensagemTestePush"; }

 protected:
  // The push uses the connection held by the base class and runs inside its Execute, so a database
  // error ends up in the base's error file instead of in the test.
  void JobExecute() override { TMC::SendMessageListaTarefa(FConnection, *FMensageria, 2, 0, requisitante_); }

 private:
  std::string requisitante_;
};

TEST_F(PushWatchers, ADatabaseFailingHalfWayEndsThePushWithOneErrorLine) {
  const fs::path folder = fs::temp_directory_path() / ("vyn_push_" + db_);
  fs::remove_all(folder);
  ThreadMensagemBase::SetErrorFolder((folder / "Log").string());
  // The clock is fixed because the log file's name contains the day, here 20240305.
  ThreadMensagemBase::SetClock([] { return EncodeDateTime(2024, 3, 5, 15, 0, 0, 0); });
  for (const std::string& u : {kVision, kSup, kT1}) Connect(u);
  Watch(kVision, kSolda);
  Watch(kSup, kSolda, true);
  Watch(kT1, kSolda);
  // The services in execution need the queue settings; the dashboard lists do not.
  Run("alter table TCFG_FILA_DDO rename to TCFG_FILA_DDO_FORA");
  PushHandler(holding_, server_, kVision).Execute();

  // The dashboard, served first, got its list; the operator's failed and the
  // supervisor after it was not served.
  EXPECT_EQ(Order(Published(1)), (std::vector<std::string>{kVision + " vision.maquinas.tarefa.result"}));
  ExpectNoMore(1);
  // The file name is built from class name, holding and day. Since the holding is this test's own
  // database, the file holds no lines of other tests.
  std::ifstream in(folder / "Log" / ("TThreadMensagemTestePush" + holding_ + "_20240305.txt"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Execute Error : 8: "), std::string::npos) << lines[0];
  // The table name is in lower case because PostgreSQL folds names written without quotes.
  EXPECT_NE(lines[0].find("tcfg_fila_ddo"), std::string::npos) << lines[0];

  // The server goes on: the next push reaches everyone.
  Run("alter table TCFG_FILA_DDO_FORA rename to TCFG_FILA_DDO");
  // The messages of the failed push are dropped, so the four expected next belong to the second
  // push alone.
  spy_->Clear();
  PushHandler(holding_, server_, kVision).Execute();
  EXPECT_EQ(Order(Published(4)),
            (std::vector<std::string>{kVision + " vision.maquinas.tarefa.result", kT1 + " execucao.result",
                                      kT1 + " tarefa.result", kSup + " tarefa.result"}));
  EXPECT_TRUE(server_->Connected());
  // Folder and clock are static settings of the base class and would otherwise stay in force for
  // later tests.
  ThreadMensagemBase::SetErrorFolder("");
  ThreadMensagemBase::SetClock(nullptr);
  fs::remove_all(folder);
}

// The statements one push runs, as text.
template <class Push>
std::vector<std::string> Statements(Push&& push) {
  // The trace is opened before the push and read while it is still alive, so the list holds the
  // statements of this one call.
  data::StatementTrace trace;
  push();
  std::vector<std::string> out;
  for (const auto& s : trace.Statements()) out.push_back(s.sql);
  return out;
}

TEST_F(PushWatchers, OnePushReadsTheStateAndEachListOnceHoweverManyWatchAndNoneForNobody) {
  const auto status = [&] { TMC::SendMessageParaTodosMaquinaStatus(conn_, *server_, kSolda, "", holding_); };
  const auto tarefas = [&] { TMC::SendMessageListaTarefa(conn_, *server_, kSolda, 0, ""); };
  // A machine nobody watches costs nothing.
  EXPECT_TRUE(Statements(status).empty());
  EXPECT_TRUE(Statements(tarefas).empty());
  // Nobody needs to be connected: the messages wait for their routes.
  Watch("VYNCONNECT_A", kSolda);
  // With one terminal registered, these lists are the yardstick. With four, the same statements
  // must come in the same order, which rules out a read per watcher.
  const std::vector<std::string> statusUm = Statements(status);
  const std::vector<std::string> tarefasUm = Statements(tarefas);
  for (const char* u : {"VYNCONNECT_B", "VYNCONNECT_C", "VYNCONNECT_D"}) Watch(u, kSolda);
  EXPECT_EQ(Statements(status), statusUm);
  EXPECT_EQ(Statements(tarefas), tarefasUm);

  // Supervisors and dashboards add their lists, once each.
  const std::vector<std::string> terminais = Statements(status);
  Watch("VYNCONNECT_SUP1", kSolda, true);
  Watch("X_VYN_VISION_1", kSolda);
  const std::vector<std::string> comUm = Statements(status);
  const std::vector<std::string> tarefasComUm = Statements(tarefas);
  Watch("VYNCONNECT_SUP2", kSolda, true);
  Watch("X_VYN_VISION_2", kSolda);
  EXPECT_EQ(Statements(status), comUm);
  EXPECT_EQ(Statements(tarefas), tarefasComUm);
  // Guards the equalities above: the supervisor and the dashboard must really have added
  // statements, or comparing one with two of them would prove nothing.
  EXPECT_GT(comUm.size(), terminais.size());
  const auto count = [](const std::vector<std::string>& v, const std::string& part) {
    return std::count_if(v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; });
  };
  EXPECT_EQ(count(comUm, "from TKPI_MAQUINA"), 1);
  EXPECT_EQ(count(tarefasComUm, "from TMAQUINA"), 1);
  EXPECT_EQ(count(tarefasComUm, "from TCFG_RELATORIOS"), 1);
}

}  // namespace
}  // namespace vyn
