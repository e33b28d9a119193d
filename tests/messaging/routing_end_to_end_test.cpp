// Real clients talking to each other through a real broker and the router
// stand-in: registration, searches, pings, unique instance names, last wills
// and the queue of messages without a route, all from end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/dataset/mem_table.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::MosquittoBroker;
using test::MqttSpy;
using test::SpyMessage;
using tools::RouterStandIn;

// The clients' clock runs 100 times faster: 60 of their seconds take 0.6 s.
// No pings but in the ping test, which moves a clock of its own: at this
// speed their time-out is 0.3 s of wall time, which a busy machine can miss.
constexpr double kScale = 100.0;
// Not the default ID, so a topic built from a fixed router name would show.
constexpr const char* kRouter = "ROUTERE2E";
constexpr const char* kServerName = "JUV_serverjuv";

using Responder = std::function<void(ClientProtocol&, const ProtMsg&)>;

// One real client and what it reported.
class Peer {
 public:
  // Runs on the loop thread after the message is recorded, as a dispatcher would.
  Responder responder;

  // A configured client, not connected yet; `endpoint` is its entry of the
  // connection list ("host:user:password").
  Peer(EventLoop& loop, const ClientProtocol::Options& options, const std::string& grupo, const std::string& nome,
       const std::string& nomeInstancia, const std::string& endpoint, Responder respond)
      : responder(std::move(respond)), client(std::make_unique<ClientProtocol>(loop, options)) {
    client->SetGrupo(grupo);
    client->SetSubGrupo("CONNECT");
    client->SetNome(nome);
    client->SetNomeInstancia(nomeInstancia);
    client->SetConexaoExterna(false);
    client->SetListaConexao({endpoint});
    Attach();
  }
  ~Peer() { client.reset(); }  // no event runs after this

  // Connects once `sendPool` is idle: the creation's own "add" must have
  // gone (unconnected: nowhere) before the connection; see
  // AnAddFromBeforeTheConnectionNeverLeaves.
  void Connect(ThreadPool& sendPool) {
    sendPool.WaitIdle();
    client->Connect();
    EXPECT_TRUE(Eventually([&] { return client->Connected(); })) << AllLogs();
    id = client->SessionID();
  }

  std::vector<ProtMsg> Received() const {
    std::lock_guard l(mu_);
    return received_;
  }
  // What reached the owner other than its own liveness answers.
  std::vector<ProtMsg> Received(const std::string& tipo, const std::string& acao = "") const {
    std::vector<ProtMsg> out;
    for (const auto& m : Received())
      if (m.Tipo == tipo && (acao.empty() || m.Acao == acao)) out.push_back(m);
    return out;
  }
  size_t CountLog(const std::string& text) const {
    std::lock_guard l(mu_);
    return static_cast<size_t>(std::count_if(logs_.begin(), logs_.end(), [&](const auto& e) {
      return e.second.find(text) != std::string::npos;
    }));
  }
  bool HasLog(const std::string& text) const { return CountLog(text) > 0; }
  size_t CountLogType(LogType type) const {
    std::lock_guard l(mu_);
    return static_cast<size_t>(
        std::count_if(logs_.begin(), logs_.end(), [&](const auto& e) { return e.first == type; }));
  }
  std::string AllLogs() const {
    std::lock_guard l(mu_);
    std::string out;
    for (const auto& e : logs_) out += e.second + "\n";
    return out;
  }

  std::string id;
  std::unique_ptr<ClientProtocol> client;  // last: goes first

 private:
  void Attach() {
    // The client itself, not the member: while it is destroyed the member is
    // already empty and its last events may still run.
    client->OnReciveMsg = [this, self = client.get()](const ProtMsg& m) {
      {
        std::lock_guard l(mu_);
        received_.push_back(m);
      }
      if (responder) responder(*self, m);
    };
    client->OnLog = [this](LogType t, const std::string& line) {
      std::lock_guard l(mu_);
      logs_.emplace_back(t, line);
    };
  }

  mutable std::mutex mu_;
  std::vector<ProtMsg> received_;
  std::vector<std::pair<LogType, std::string>> logs_;
};

bool HasRouteTo(const ClientProtocol& c, const std::string& id) {
  return c.RetornarRotas().find("   ID: " + id + "\r\n") != std::string::npos;
}

ProtMsg Business(const std::string& origem, const std::string& destino, const std::string& body,
                 const std::string& tipo = "apontamento.maquina") {
  ProtMsg m = ProtMsg::Create();
  m.IDOrigem = origem;
  m.IDDestino = destino;
  m.Tipo = tipo;
  m.Acao = "status";
  m.Mensagem = body;
  return m;
}

// The clients' options on the broker at `port`: quick reconnects and polls,
// no pings of their own, router messages taken only from `routerId` (as a
// plant sets it up).
ClientProtocol::Options PeerOptions(int port, ThreadPool& sendPool, std::function<TDateTime()> clock,
                                    const std::string& routerId) {
  ClientProtocol::Options o;
  o.port = port;
  o.sendPool = &sendPool;
  o.timing.connectInterval = 100ms;
  o.timing.pingInterval = 100ms;
  o.timing.connectTimeoutMs = static_cast<int>(test::kWaitLimit.count());
  o.timing.outgoingPoll = 5ms;
  o.clock = std::move(clock);
  o.routerIds = {routerId};
  test::NoPings(o);
  return o;
}

class RoutingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router.Start());
    spy.Subscribe("/MSG/#");
    loop.Start();
    options = PeerOptions(broker.Port(), sendPool, test::ScaledClock(kScale), kRouter);
    options.timing.instanceCheckConnectMs = 3000;
  }
  void TearDown() override {
    peers.clear();
    loop.Stop();
  }

  // A configured client, not connected yet.
  Peer& Make(const std::string& grupo, const std::string& nomeInstancia, Responder responder = nullptr) {
    peers.push_back(std::make_unique<Peer>(loop, options, grupo, nomeInstancia.substr(0, nomeInstancia.find('_')),
                                           nomeInstancia, "127.0.0.1::", std::move(responder)));
    return *peers.back();
  }

  // A client registered with the stand-in under its own client ID.
  Peer& Start(const std::string& grupo, const std::string& nomeInstancia, Responder responder = nullptr) {
    Peer& peer = Make(grupo, nomeInstancia, std::move(responder));
    peer.Connect(sendPool);
    EXPECT_TRUE(Eventually([&] { return RouterKnows(peer.id); })) << peer.AllLogs();
    return peer;
  }

  bool RouterKnows(const std::string& id) const {
    const auto clients = router.Clients();
    return std::any_of(clients.begin(), clients.end(),
                       [&](const ProClienteDescricao& d) { return d.ID == id; });
  }

  // Position of the first publication seen on the broker that matches, or -1.
  long SeenAt(const std::function<bool(const std::string& topic, const ProtMsg&)>& match) const {
    const auto all = spy.Messages();
    for (size_t i = 0; i < all.size(); ++i)
      if (match(all[i].topic, ProtMsg::Parse(all[i].payload))) return static_cast<long>(i);
    return -1;
  }

  MosquittoBroker broker;
  RouterStandIn router{"127.0.0.1", broker.Port(), kRouter};
  MqttSpy spy{broker.Port(), "e2e-watcher"};
  ThreadPool sendPool{4, "e2e-send"};  // outlives the loop and the clients
  ThreadPool oneSender{1, "e2e-one"};  // a terminal's: its messages leave in the order sent
  EventLoop loop;
  ClientProtocol::Options options;
  std::vector<std::unique_ptr<Peer>> peers;  // before the loop stops
};

TEST_F(RoutingEndToEnd, AMessageToAnInstanceNameIsSearchedOnceDeliveredAndAnswered) {
  // The server answers like the dispatcher: on the loop thread, to the sender.
  Peer& server = Start("SERVER", kServerName, [](ClientProtocol& c, const ProtMsg& m) {
    if (m.Tipo == "apontamento.maquina")
      c.ReplyMessage(m.ID, m.IDOrigem, m.Tipo, m.Acao + ".result", "", "", "", "resposta " + m.Mensagem);
  });
  // Registered after the server: it got no "add" for it and must search.
  Peer& terminal = Start("TERMINAL", "TERM_01");
  ASSERT_FALSE(HasRouteTo(*terminal.client, server.id));

  const ProtMsg request = Business(terminal.id, kServerName, "primeira");
  terminal.client->SendMessage(request);
  ASSERT_TRUE(Eventually([&] { return server.Received("apontamento.maquina").size() == 1; }))
      << terminal.AllLogs();
  const ProtMsg got = server.Received("apontamento.maquina")[0];
  EXPECT_EQ(got.ID, request.ID);
  EXPECT_EQ(got.IDOrigem, terminal.id);
  EXPECT_EQ(got.IDDestino, server.id);
  EXPECT_EQ(got.Mensagem, "primeira");
  EXPECT_EQ(router.PesqCount(kServerName), 1);

  // On the broker: the search, its result, and only then the message. The
  // spy is a subscriber of its own: the broker may hand it the message after
  // the server, but in the order the broker took the three.
  const auto messageSeen = [&] {
    return SeenAt([&](const std::string& topic, const ProtMsg&) {
      return topic == "/MSG/" + terminal.id + "/" + server.id;
    });
  };
  ASSERT_TRUE(Eventually([&] { return messageSeen() >= 0; }));
  const long pesq = SeenAt([&](const std::string& topic, const ProtMsg& m) {
    return topic == "/MSG/" + terminal.id + "/ROUTER" && m.Acao == "pesq" &&
           ProClienteDescricao::Parse(m.Mensagem).NomeInstancia == kServerName;
  });
  ASSERT_GE(pesq, 0);
  const std::string pesqId = ProtMsg::Parse(spy.Messages()[static_cast<size_t>(pesq)].payload).ID;
  const long result = SeenAt([&](const std::string& topic, const ProtMsg& m) {
    return topic == std::string("/MSG/") + kRouter + "/" + terminal.id && m.Acao == "pesq.result" &&
           m.ID == pesqId;
  });
  const long message = messageSeen();
  EXPECT_LT(pesq, result);
  EXPECT_LT(result, message);
  EXPECT_TRUE(HasRouteTo(*terminal.client, server.id));

  // The reply goes back to the terminal's client ID, from the instance name.
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 1; }))
      << server.AllLogs();
  const ProtMsg reply = terminal.Received("apontamento.maquina")[0];
  EXPECT_EQ(reply.ID, request.ID);
  EXPECT_EQ(reply.Acao, "status.result");
  EXPECT_EQ(reply.IDOrigem, kServerName);
  EXPECT_EQ(reply.IDDestino, terminal.id);
  EXPECT_EQ(reply.Mensagem, "resposta primeira");

  // Known now: the next message leaves without a search.
  terminal.client->SendMessage(Business(terminal.id, kServerName, "segunda"));
  ASSERT_TRUE(Eventually([&] { return server.Received("apontamento.maquina").size() == 2; }));
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 2; }));
  EXPECT_EQ(router.PesqCount(kServerName), 1);
  EXPECT_EQ(server.CountLogType(LogType::ltError) + terminal.CountLogType(LogType::ltError), 0u)
      << server.AllLogs() << terminal.AllLogs();
}

TEST_F(RoutingEndToEnd, AnIdleClientPingsItselfThroughTheStandIn) {
  // Its minutes pass only when the test moves its clock: an answer slow in
  // wall time is never taken for a missing one.
  test::ManualClock clock;
  options.clock = clock.Function();
  options.timing.pingEverySeconds = 60;
  Peer& idle = Start("SERVER", kServerName);
  // Four answered pings are four ping periods of 60 client seconds.
  for (size_t round = 1; round <= 4; ++round) {
    clock.Advance(61s);
    ASSERT_TRUE(Eventually([&] { return idle.CountLog("PING - Response") >= round; })) << idle.AllLogs();
  }
  EXPECT_FALSE(idle.HasLog("[PingStrategy] Sem resposta")) << idle.AllLogs();
  EXPECT_TRUE(idle.client->Connected());
  EXPECT_EQ(idle.client->SessionID(), idle.id);  // never reconnected
  EXPECT_EQ(idle.CountLog("[Connect] novo ID: "), 1u);
  // The first ping searched its own ID; the route it got served all the others.
  EXPECT_EQ(router.PesqCount(idle.id), 1);
  EXPECT_TRUE(HasRouteTo(*idle.client, idle.id));
}

TEST_F(RoutingEndToEnd, ASecondHolderOfAUniqueInstanceNameStopsTheFirst) {
  Peer& first = Start("SERVER", kServerName);
  Peer& second = Start("SERVER", kServerName);
  ASSERT_TRUE(second.client->NomeDeInstanciaUnica());

  ASSERT_TRUE(Eventually([&] { return first.HasLog(std::string("Router: ") + kRouter); }))
      << first.AllLogs();
  // Each line is waited for: a client's lines of one event need not arrive together.
  EXPECT_TRUE(Eventually([&] {
    return first.HasLog("Outra aplicação se conectou com o mesmo nome instância e esta possui a "
                        "configuração para nome de instância único!");
  })) << first.AllLogs();
  EXPECT_TRUE(Eventually([&] { return first.HasLog("Meu ID: '" + first.id + "' // Rota que ocasionou: " + second.id); }))
      << first.AllLogs();
  ASSERT_TRUE(Eventually([&] {
    return second.HasLog("Você ocasionou a derrubada de uma rota com o mesmo nome instância, "
                         "verifique se está tudo funcionando normalmente!");
  })) << second.AllLogs();
  EXPECT_TRUE(Eventually([&] { return second.HasLog("Meu ID: '" + second.id + "' // Rota que ocasionou: " + second.id); }))
      << second.AllLogs();

  // Many connect intervals later the first is still down, on its old ID.
  ASSERT_TRUE(test::PassConnectIntervals(loop, options, 6));
  EXPECT_FALSE(first.client->Connected());
  EXPECT_FALSE(first.client->AutoReconnect());
  EXPECT_EQ(first.CountLog("[Connect] novo ID: "), 1u) << first.AllLogs();
  EXPECT_TRUE(first.Received("sys.router", "del").empty());  // stopped, not delivered
  EXPECT_FALSE(RouterKnows(first.id));

  EXPECT_TRUE(second.client->Connected());
  EXPECT_EQ(second.client->SessionID(), second.id);
  EXPECT_EQ(second.Received("sys.router", "del").size(), 1u);
  EXPECT_TRUE(RouterKnows(second.id));
}

TEST_F(RoutingEndToEnd, TheLastWillOfADroppedClientRemovesItsRouteAtTheOthers) {
  Peer& server = Start("SERVER", kServerName);
  Peer& terminal = Start("TERMINAL", "TERM_01");
  // The terminal registered second: the server learnt its route from the "add".
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*server.client, terminal.id); }));

  terminal.client->SetAutoReconnect(false);
  terminal.client->Disconnect();
  ASSERT_TRUE(Eventually([&] {
    for (const auto& m : server.Received("sys.router", "del"))
      if (m.IDOrigem == terminal.id) return true;
    return false;
  })) << server.AllLogs();
  EXPECT_FALSE(HasRouteTo(*server.client, terminal.id));
  EXPECT_FALSE(RouterKnows(terminal.id));
  EXPECT_TRUE(RouterKnows(server.id));
  EXPECT_TRUE(server.client->Connected());
  // The broker may publish the will before the terminal's own thread has seen its socket close.
  EXPECT_TRUE(Eventually([&] { return !terminal.client->Connected(); }));
}

TEST_F(RoutingEndToEnd, ExisteNomeInstanciaAsksTheRouter) {
  Start("SERVER", kServerName);
  Peer& terminal = Start("TERMINAL", "TERM_01");
  EXPECT_TRUE(terminal.client->ExisteNomeInstancia(kServerName));
  // The search itself did go out from the temporary client and was answered
  // with the server's route (the spy may hear the broker's copies a little
  // after the client had its answer).
  std::string checker;
  ASSERT_TRUE(Eventually([&] {
    for (const auto& s : spy.Messages()) {
      const ProtMsg m = ProtMsg::Parse(s.payload);
      if (m.Acao == "add" && s.topic.ends_with("/ROUTER") &&
          ProClienteDescricao::Parse(m.Mensagem).NomeInstancia == "TERM_01CheckName")
        checker = m.IDOrigem;
    }
    return !checker.empty();
  }));
  EXPECT_TRUE(Eventually([&] {
    return SeenAt([&](const std::string& topic, const ProtMsg& m) {
             if (topic != std::string("/MSG/") + kRouter + "/" + checker || m.Acao != "pesq.result")
               return false;
             MemTable rows;
             VYNFDTransport::ConvertFromString(rows, m.Mensagem);
             return rows.RowCount() == 1 &&
                    ProClienteDescricao::Parse(rows.Get(0, 0).AsString()).NomeInstancia == kServerName;
           }) >= 0;
  }));

  EXPECT_FALSE(terminal.client->ExisteNomeInstancia("NINGUEM_TEM"));
  EXPECT_TRUE(terminal.client->Connected());
  // The temporary clients are gone from the router again.
  EXPECT_TRUE(Eventually([&] { return !router.WaitForClient("TERM_01CheckName", 0ms); }));
}

TEST_F(RoutingEndToEnd, AFloodToAnUnknownNameExpiresFromTheQueue) {
  constexpr int kFlood = 200;
  constexpr const char* kGhost = "TERM_FANTASMA";
  // No pings here: at this clock speed their 30-second deadline is 0.3 s of
  // wall time, which a loaded machine can miss while 200 searches are being
  // answered. Pings have their own test; this one is about the queue.
  options.timing.pingEverySeconds = 1000000;
  options.timing.searchSeconds = 1000000;  // at this clock speed 30 s pass while they go in
  Peer& sender = Start("SERVER", kServerName);
  for (int i = 0; i < kFlood; ++i)
    sender.client->SendMessage(Business(sender.id, kGhost, "velha " + std::to_string(i), "flood"));
  // One search for all of them (its answer finds no route); the others only
  // wait. The search is not repeated within the test.
  ASSERT_TRUE(Eventually([&] { return router.PesqCount(kGhost) == 1; })) << sender.AllLogs();
  sendPool.WaitIdle();  // every one of them queued
  const TDateTime queued = options.clock();
  ASSERT_TRUE(Eventually([&] { return (options.clock() - queued) * 86400.0 > 31.0; }));

  // A router message after the 30 client seconds: the "add" of a newcomer.
  Peer& other = Start("SERVER", "JUV_outro");
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*sender.client, other.id); }))
      << sender.AllLogs();
  // Now the name exists; its route reaches the sender with the next "add".
  Peer& ghost = Start("TERMINAL", kGhost);
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*sender.client, ghost.id); }));

  sender.client->SendMessage(Business(sender.id, kGhost, "nova", "flood"));
  ASSERT_TRUE(Eventually([&] { return !ghost.Received("flood").empty(); })) << sender.AllLogs();
  // A stale copy would have left before a marker sent once the sender's
  // pool is idle, and the broker keeps their order.
  sendPool.WaitIdle();
  sender.client->SendMessage(Business(sender.id, kGhost, "marca", "flood.fim"));
  ASSERT_TRUE(Eventually([&] { return !ghost.Received("flood.fim").empty(); })) << sender.AllLogs();
  const auto got = ghost.Received("flood");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Mensagem, "nova");
  EXPECT_EQ(router.PesqCount(kGhost), 1);

  EXPECT_TRUE(sender.client->Connected());
  EXPECT_EQ(sender.client->SessionID(), sender.id) << sender.AllLogs();
  EXPECT_EQ(sender.CountLogType(LogType::ltError), 0u) << sender.AllLogs();
}

// A route that comes while a message waits for it: what the sender sent
// meanwhile leaves after the waiting one, never ahead of it (the receiver's
// bound per sender drops the oldest, so an overtaken message can be lost).
TEST_F(RoutingEndToEnd, MessagesSentAsTheRouteCameLeaveBehindTheOneThatWaitedForIt) {
  options.clock = nullptr;  // real time: the waiting message must not expire
  options.sendPool = &oneSender;
  Peer& terminal = Make("TERMINAL", "TERM_01");
  terminal.Connect(oneSender);
  ASSERT_TRUE(Eventually([&] { return RouterKnows(terminal.id); })) << terminal.AllLogs();
  options.sendPool = &sendPool;

  // No server yet: the first message waits for a route.
  terminal.client->SendMessage(Business(terminal.id, kServerName, "0"));
  ASSERT_TRUE(Eventually([&] { return router.PesqCount(kServerName) >= 1; })) << terminal.AllLogs();
  oneSender.WaitIdle();
  ASSERT_EQ(terminal.client->MensagensSemRota(), 1u);
  // The next ones are still in the terminal's send queue when the route comes.
  std::promise<void> release;
  oneSender.Run([gate = release.get_future().share()] { gate.wait(); });
  for (int i = 1; i <= 5; ++i) terminal.client->SendMessage(Business(terminal.id, kServerName, std::to_string(i)));
  Peer& server = Start("SERVER", kServerName);
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*terminal.client, server.id); })) << terminal.AllLogs();
  release.set_value();

  ASSERT_TRUE(Eventually([&] { return server.Received("apontamento.maquina").size() == 6; }))
      << terminal.AllLogs();
  std::vector<std::string> order;
  for (const ProtMsg& m : server.Received("apontamento.maquina")) order.push_back(m.Mensagem);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  // Known now, and nothing waits: the next one leaves at once.
  oneSender.WaitIdle();
  EXPECT_EQ(terminal.client->MensagensSemRota(), 0u);
  terminal.client->SendMessage(Business(terminal.id, kServerName, "6"));
  ASSERT_TRUE(Eventually([&] { return server.Received("apontamento.maquina").size() == 7; }));
  EXPECT_EQ(server.Received("apontamento.maquina").back().Mensagem, "6");
  EXPECT_EQ(terminal.CountLogType(LogType::ltError), 0u) << terminal.AllLogs();
}

// Writing Disponibilidade before the session exists sends nothing, so a send
// pool that lags past the connection cannot register a descriptor without ID
// under the instance name (which, with a unique name, removed the real client).
TEST_F(RoutingEndToEnd, AnAddFromBeforeTheConnectionNeverLeaves) {
  // A send pool that lags, as on a loaded machine: its one worker is busy
  // until the client is connected.
  ThreadPool slow(1, "e2e-slow");
  std::promise<void> release;
  slow.Run([ready = release.get_future().share()] { ready.wait(); });
  options.sendPool = &slow;
  Peer& late = Make("TERMINAL", "TERM_01");
  late.client->Connect();
  ASSERT_TRUE(Eventually([&] { return late.client->Connected(); })) << late.AllLogs();
  late.id = late.client->SessionID();
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return RouterKnows(late.id); })) << late.AllLogs();
  slow.WaitIdle();
  // The registration is the client's last "add"; the spy sees its texts in order.
  ASSERT_TRUE(spy.WaitFor([&](const SpyMessage& s) {
    const ProtMsg m = ProtMsg::Parse(s.payload);
    return m.Acao == "add" && m.IDOrigem == late.id;
  }));

  std::vector<std::string> origins;
  for (const auto& s : spy.Messages()) {
    const ProtMsg m = ProtMsg::Parse(s.payload);
    if (s.topic == "/MSG/" + late.id + "/ROUTER" && m.Acao == "add") origins.push_back(m.IDOrigem);
  }
  EXPECT_EQ(origins, std::vector<std::string>{late.id});
  const auto clients = router.Clients();
  EXPECT_EQ(std::count_if(clients.begin(), clients.end(),
                          [](const ProClienteDescricao& d) { return d.NomeInstancia == "TERM_01"; }),
            1);
  late.client.reset();  // before the pool it uses
}

// ---------------------------------------------------------------------------
// A hostile or broken peer on the broker.

constexpr const char* kEvil = "EVIL00000000001";

// A router message published on any topic, whatever sender it claims.
std::string Forged(const std::string& destino, const std::string& acao, const std::string& body,
                   const std::string& origem, const std::string& p1 = "", const std::string& p2 = "",
                   const std::string& p3 = "") {
  return test::RouterMessage(destino, acao, body, origem, p1, p2, p3).ToText();
}

// The terminal's route as a hijacker would announce it: reached through its own ID.
std::string Hijacked(const ClientProtocol& terminal) {
  ProClienteDescricao d = terminal.GetInformacoesCliente();
  d.RouterID = kEvil;
  return d.ToText();
}

void AnswerLikeTheDispatcher(ClientProtocol& c, const ProtMsg& m) {
  if (m.Tipo == "apontamento.maquina")
    c.ReplyMessage(m.ID, m.IDOrigem, m.Tipo, m.Acao + ".result", "", "", "", "resposta " + m.Mensagem);
}

TEST_F(RoutingEndToEnd, ForgedRouterMessagesFromAPeerChangeNothing) {
  // The router's own "credencial" (after a reconnection of its under load)
  // is taken, and rightly: only those may make the server register again.
  spy.Subscribe("/CREDENCIAL");
  Peer& server = Start("SERVER", kServerName, AnswerLikeTheDispatcher);
  Peer& terminal = Start("TERMINAL", "TERM_01");
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*server.client, terminal.id); }));
  const std::string fromEvil = std::string("/MSG/") + kEvil + "/" + server.id;
  spy.Publish(fromEvil, Forged(server.id, "credencial", "", kRouter));
  spy.Publish(fromEvil, Forged(server.id, "del", terminal.client->GetInformacoesCliente().ToText(), terminal.id));
  spy.Publish(fromEvil, Forged(server.id, "add", Hijacked(*terminal.client), terminal.id));
  spy.Publish(fromEvil, Forged(server.id, "del", server.client->GetInformacoesCliente().ToText(), server.id,
                               "permanente", kEvil, kRouter));
  // Published after them by the same client: handled after them.
  ASSERT_TRUE(test::IsLiveRoundTrip(*server.client, spy, "e2e-watcher")) << server.AllLogs();

  terminal.client->SendMessage(Business(terminal.id, kServerName, "depois"));
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 1; }))
      << server.AllLogs();
  EXPECT_EQ(terminal.Received("apontamento.maquina")[0].Mensagem, "resposta depois");
  EXPECT_TRUE(HasRouteTo(*server.client, terminal.id));
  EXPECT_TRUE(server.client->Connected());
  EXPECT_EQ(server.client->SessionID(), server.id);
  // The spy may hear the last credential after the server logged it.
  EXPECT_TRUE(Eventually([&] {
    const auto seen = spy.Messages();
    const auto genuine =
        std::count_if(seen.begin(), seen.end(), [](const auto& m) { return m.topic == "/CREDENCIAL"; });
    return server.CountLog("Enviando credencial...") <= static_cast<size_t>(genuine);
  }));
  EXPECT_FALSE(server.HasLog("Outra aplicação se conectou"));
  EXPECT_TRUE(server.HasLog("mensagem(ns) do router ignorada(s): remetente fora de RouterIDs"));
  EXPECT_FALSE(server.HasLog("RouterIDs não configurado"));
  EXPECT_TRUE(server.Received("sys.router", "del").empty());
  EXPECT_LT(SeenAt([&](const std::string& topic, const ProtMsg&) {
              return topic == "/MSG/" + server.id + "/" + kEvil;
            }),
            0);
}

TEST_F(RoutingEndToEnd, WithoutRouterIdsAForgedDelAndAddTakeTheAnswers) {
  options.routerIds.clear();
  Peer& server = Start("SERVER", kServerName, AnswerLikeTheDispatcher);
  Peer& terminal = Start("TERMINAL", "TERM_01");
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*server.client, terminal.id); }));
  EXPECT_TRUE(server.HasLog("[Connect] RouterIDs não configurado: as mensagens do router não são verificadas"));
  const std::string fromEvil = std::string("/MSG/") + kEvil + "/" + server.id;
  spy.Publish(fromEvil, Forged(server.id, "del", terminal.client->GetInformacoesCliente().ToText(), terminal.id));
  spy.Publish(fromEvil, Forged(server.id, "add", Hijacked(*terminal.client), terminal.id));
  ASSERT_TRUE(test::IsLiveRoundTrip(*server.client, spy, "e2e-watcher")) << server.AllLogs();

  // Today's protocol: the answer for the terminal goes the hijacker's way.
  terminal.client->SendMessage(Business(terminal.id, kServerName, "depois"));
  ASSERT_TRUE(Eventually([&] {
    return SeenAt([&](const std::string& topic, const ProtMsg& m) {
             return topic == "/MSG/" + server.id + "/" + kEvil && m.IDDestino == terminal.id;
           }) >= 0;
  })) << server.AllLogs();
  EXPECT_TRUE(terminal.Received("apontamento.maquina").empty());
}

TEST_F(RoutingEndToEnd, AForgedTakenNameCostsTheServerAMinute) {
  options.routerIds.clear();
  options.timing.takenNameRetry = 600ms;  // one of the clients' minutes
  Peer& server = Start("SERVER", kServerName, AnswerLikeTheDispatcher);
  Peer& terminal = Start("TERMINAL", "TERM_01");
  terminal.client->SendMessage(Business(terminal.id, kServerName, "antes"));
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 1; }));
  ASSERT_TRUE(HasRouteTo(*terminal.client, server.id));

  spy.Publish(std::string("/MSG/") + kEvil + "/" + server.id,
              Forged(server.id, "del", server.client->GetInformacoesCliente().ToText(), server.id,
                     "permanente", kEvil, kRouter));
  ASSERT_TRUE(Eventually([&] { return server.HasLog("Outra aplicação se conectou"); })) << server.AllLogs();
  // Its last will tells the router, and the router the terminal.
  ASSERT_TRUE(Eventually([&] { return !HasRouteTo(*terminal.client, server.id); }));
  ASSERT_TRUE(Eventually([&] {
    return server.HasLog("Nova tentativa de conexão após a derrubada pelo nome de instância único...");
  })) << server.AllLogs();
  ASSERT_TRUE(Eventually([&] {
    return server.client->Connected() && RouterKnows(server.client->SessionID());
  })) << server.AllLogs();
  EXPECT_NE(server.client->SessionID(), server.id);

  terminal.client->SendMessage(Business(terminal.id, kServerName, "depois"));
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 2; }))
      << server.AllLogs() << terminal.AllLogs();
  EXPECT_EQ(terminal.Received("apontamento.maquina")[1].Mensagem, "resposta depois");
}

// Two servers on copies of one settings file take the name from each other
// every minute; the second is stopped while it holds the name after taking
// it from the first a second time. The first comes back and keeps one
// session: it takes nothing from itself afterwards.
TEST_F(RoutingEndToEnd, AfterTheOtherHolderIsGoneTheServerKeepsOneSession) {
  options.timing.takenNameRetry = 600ms;  // one of the clients' minutes
  Peer& first = Start("SERVER", kServerName);
  auto second = std::make_unique<Peer>(loop, options, "SERVER", "JUV", kServerName, "127.0.0.1::", nullptr);
  second->Connect(sendPool);
  const std::string taken = "Outra aplicação se conectou com o mesmo nome instância";
  const std::string back = "Nova tentativa de conexão após a derrubada pelo nome de instância único...";
  // The first loses the name, takes it back, loses it again.
  ASSERT_TRUE(Eventually([&] { return first.CountLog(taken) == 2; })) << first.AllLogs() << second->AllLogs();
  EXPECT_EQ(first.CountLog(back), 1u);
  ASSERT_TRUE(Eventually([&] { return second->client->Connected() && RouterKnows(second->client->SessionID()); }))
      << second->AllLogs();
  second.reset();  // stopped while it holds the name
  ASSERT_TRUE(Eventually([&] { return first.CountLog(back) == 2; })) << first.AllLogs();
  ASSERT_TRUE(Eventually([&] { return first.client->Connected() && RouterKnows(first.client->SessionID()); }))
      << first.AllLogs();
  const std::string session = first.client->SessionID();
  const size_t caused = first.CountLog("Você ocasionou a derrubada");

  // Many of its minutes later: that one session, the one route of the name.
  ClientProtocol::Options minutes = options;
  minutes.timing.connectInterval = options.timing.takenNameRetry;
  ASSERT_TRUE(test::PassConnectIntervals(loop, minutes, 6));
  EXPECT_EQ(first.CountLog(back), 2u) << first.AllLogs();
  EXPECT_EQ(first.CountLog(taken), 2u) << first.AllLogs();
  EXPECT_EQ(first.CountLog("Você ocasionou a derrubada"), caused) << first.AllLogs();
  EXPECT_TRUE(first.client->Connected());
  EXPECT_EQ(first.client->SessionID(), session);
  const auto routes = router.Clients();
  EXPECT_EQ(std::count_if(routes.begin(), routes.end(),
                          [](const ProClienteDescricao& d) { return d.NomeInstancia == kServerName; }),
            1);
  EXPECT_TRUE(RouterKnows(session));
}

TEST_F(RoutingEndToEnd, AFloodFromUnknownOriginsLeavesKnownPeersAnswered) {
  constexpr size_t kFlood = 50000;
  constexpr size_t kOrigins = 100;
  constexpr size_t kBound = 5000;
  // At most this many ahead of the server: the broker drops messages for a
  // reader that lags too far, and every one of them must count here.
  constexpr size_t kWindow = 500;
  // The clients' time stands still: one search per origin, nothing expires.
  test::ManualClock clock;
  options.clock = clock.Function();
  options.maxSemRota = kBound;
  std::atomic<size_t> flooded{0};
  Peer& server = Start("SERVER", kServerName, [&](ClientProtocol& c, const ProtMsg& m) {
    if (m.Tipo != "versao") return;
    if (m.IDOrigem.starts_with("FANTASMA_")) ++flooded;
    c.ReplyMessage(m.ID, m.IDOrigem, m.Tipo, "get.result", "", "", "", "1.0.121");
  });
  Peer& terminal = Start("TERMINAL", "TERM_01");
  const auto ask = [&] {
    ProtMsg m = Business(terminal.id, kServerName, "", "versao");
    m.Acao = "get";
    terminal.client->SendMessage(m);
  };
  const auto answers = [&] { return terminal.Received("versao", "get.result").size(); };
  ask();
  ASSERT_TRUE(Eventually([&] { return answers() == 1; }));

  // Published under the spy's own topic; origins that no router knows.
  const std::string topic = "/MSG/e2e-watcher/" + server.id;
  for (size_t i = 0; i < kFlood; ++i) {
    if (i % kWindow == 0) {
      ASSERT_TRUE(Eventually([&] { return flooded.load() + kWindow >= i; }, 120s)) << server.AllLogs();
    }
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = "FANTASMA_" + std::to_string(i % kOrigins);
    m.IDDestino = server.id;
    m.Controle = "SFIM:0";
    m.Tipo = "versao";
    m.Acao = "get";
    spy.Publish(topic, m.ToText());
    if (i == kFlood / 2) ask();
  }
  // A known peer is answered in the middle of it and after it.
  ASSERT_TRUE(Eventually([&] { return answers() == 2; }, 120s)) << server.AllLogs();
  ASSERT_TRUE(Eventually([&] { return flooded.load() == kFlood; }, 120s)) << flooded.load();
  ask();
  ASSERT_TRUE(Eventually([&] { return answers() == 3; }, 120s));

  // The router heard one search per origin, nothing more.
  const auto searches = [&] {
    size_t n = 0;
    for (const auto& s : spy.Messages()) {
      if (s.topic != "/MSG/" + server.id + "/ROUTER") continue;
      const ProtMsg m = ProtMsg::Parse(s.payload);
      n += m.Acao == "pesq" && ProClienteDescricao::Parse(m.Mensagem).NomeInstancia.starts_with("FANTASMA_");
    }
    return n;
  };
  ASSERT_TRUE(Eventually([&] { return searches() >= kOrigins; }));
  EXPECT_EQ(searches(), kOrigins);
  for (size_t k = 0; k < kOrigins; ++k)
    EXPECT_TRUE(Eventually([&] { return router.PesqCount("FANTASMA_" + std::to_string(k)) == 1; })) << k;
  // The answers wait within the bound; the drops made one log line.
  EXPECT_EQ(server.client->MensagensSemRota(), kBound);
  EXPECT_EQ(server.CountLog("[SendMessageProc] Fila de mensagens sem rota cheia (5000): "), 1u);
  EXPECT_TRUE(server.client->Connected());
  EXPECT_EQ(server.client->SessionID(), server.id);
}

// ---------------------------------------------------------------------------
// The sample broker ACL, as shipped: each account writes only under its own
// client ID, only the router's writes "/CREDENCIAL".

class RoutingWithBrokerAcl : public ::testing::Test {
 protected:
  static constexpr const char* kRouterId = "ROUTERACL";

  void SetUp() override {
    router.SetCredentials("vyn_router", "senha-router");
    ASSERT_TRUE(router.Start());
    loop.Start();
    options = PeerOptions(broker.Port(), sendPool, clock.Function(), kRouterId);
  }
  void TearDown() override {
    peers.clear();
    loop.Stop();
  }

  Peer& Start(const std::string& grupo, const std::string& nomeInstancia, const std::string& account,
              Responder responder = nullptr) {
    peers.push_back(std::make_unique<Peer>(loop, options, grupo, nomeInstancia, nomeInstancia,
                                           "127.0.0.1:" + account + ":senha-" + account, std::move(responder)));
    Peer& peer = *peers.back();
    peer.Connect(sendPool);
    EXPECT_TRUE(router.WaitForClient(nomeInstancia)) << peer.AllLogs();
    return peer;
  }

  MosquittoBroker broker{{{"vyn_router", "senha-router"},
                          {"vyn_mensageria", "senha-vyn_mensageria"},
                          {"terminal", "senha-terminal"},
                          {"intruso", "senha-intruso"}},
                         std::string(VYN_SOURCE_DIR) + "/packaging/mosquitto/vyn.acl"};
  RouterStandIn router{"127.0.0.1", broker.Port(), kRouterId};
  ThreadPool sendPool{4, "acl-send"};
  EventLoop loop;
  test::ManualClock clock;
  ClientProtocol::Options options;
  std::vector<std::unique_ptr<Peer>> peers;
};

TEST_F(RoutingWithBrokerAcl, AForgedRouterMessageFromAnotherAccountNeverReachesTheServer) {
  Peer& server = Start("SERVER", kServerName, "vyn_mensageria", AnswerLikeTheDispatcher);
  Peer& terminal = Start("TERMINAL", "TERM_01", "terminal");
  Peer& intruder = Start("TERMINAL", "TERM_99", "intruso");
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*server.client, terminal.id); }));
  ASSERT_TRUE(Eventually([&] { return HasRouteTo(*server.client, intruder.id); }));

  // The broadcast and the router's topic are not the intruder's to write;
  // its own topic is, and there the server does not take router messages.
  ClientProtocol& evil = *intruder.client;
  const std::string routerTopic = std::string("/MSG/") + kRouterId + "/" + server.id;
  evil.Publicar("/CREDENCIAL", Forged(server.id, "credencial", "", kRouterId));
  evil.Publicar(routerTopic, Forged(server.id, "del", terminal.client->GetInformacoesCliente().ToText(), terminal.id));
  evil.Publicar(routerTopic, Forged(server.id, "del", server.client->GetInformacoesCliente().ToText(), server.id,
                                    "permanente", intruder.id, kRouterId));
  evil.Publicar("/MSG/" + intruder.id + "/" + server.id, Forged(server.id, "credencial", "", kRouterId));
  // An IsLive after them from the same client is answered after them.
  ProtMsg isLive = ProtMsg::Create();
  isLive.IDOrigem = intruder.id;
  isLive.IDDestino = server.id;
  isLive.Controle = "SFIM:0";
  isLive.Tipo = "IsLive";
  isLive.Acao = "GET";
  evil.Publicar("/MSG/" + intruder.id + "/" + server.id, isLive.ToText());
  ASSERT_TRUE(Eventually([&] { return !intruder.Received("IsLive", "GET.result").empty(); }))
      << server.AllLogs() << intruder.AllLogs();

  EXPECT_TRUE(server.client->Connected());
  EXPECT_EQ(server.client->SessionID(), server.id);
  EXPECT_TRUE(HasRouteTo(*server.client, terminal.id));
  EXPECT_FALSE(server.HasLog("Enviando credencial..."));
  EXPECT_FALSE(server.HasLog("Outra aplicação se conectou"));
  // Only the one on its own topic got as far as the server, and was dropped there.
  EXPECT_TRUE(server.HasLog("] 1 mensagem(ns) do router ignorada(s)"));
  EXPECT_TRUE(server.HasLog("tópico '/MSG/" + intruder.id + "/" + server.id + "'"));

  terminal.client->SendMessage(Business(terminal.id, kServerName, "pergunta"));
  ASSERT_TRUE(Eventually([&] { return terminal.Received("apontamento.maquina").size() == 1; }))
      << server.AllLogs() << terminal.AllLogs();
  EXPECT_EQ(terminal.Received("apontamento.maquina")[0].Mensagem, "resposta pergunta");

  // The router's own broadcast does get through.
  router.Stop();
  ASSERT_TRUE(router.Start());
  EXPECT_TRUE(Eventually([&] { return server.HasLog("Enviando credencial..."); })) << server.AllLogs();
}

// The sample ACL as mosquitto 2.0 reads it: no warning about it at the start.
TEST_F(RoutingWithBrokerAcl, TheSampleAclStartsTheBrokerWithoutWarnings) {
  std::ifstream in(std::filesystem::path(broker.ConfigFile()).parent_path() / "mosquitto.log");
  for (std::string line; std::getline(in, line);) {
    const size_t warning = line.find("Warning:");
    EXPECT_TRUE(warning == std::string::npos || line.find("ACL", warning) == std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vyn
