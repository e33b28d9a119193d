// Real clients talking to each other through a real broker and the router
// stand-in: registration, searches, pings, unique instance names, last wills
// and the queue of messages without a route, all from end to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/mem_table.h"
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
constexpr double kScale = 100.0;
// Not the default ID, so a topic built from a fixed router name would show.
constexpr const char* kRouter = "ROUTERE2E";
constexpr const char* kServerName = "JUV_serverjuv";

// One real client and what it reported.
class Peer {
 public:
  // Runs on the loop thread after the message is recorded, as a dispatcher would.
  std::function<void(ClientProtocol&, const ProtMsg&)> responder;

  ~Peer() { client.reset(); }  // no event runs after this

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

  void Attach() {
    client->OnReciveMsg = [this](const ProtMsg& m) {
      {
        std::lock_guard l(mu_);
        received_.push_back(m);
      }
      if (responder) responder(*client, m);
    };
    client->OnLog = [this](LogType t, const std::string& line) {
      std::lock_guard l(mu_);
      logs_.emplace_back(t, line);
    };
  }

  std::string id;
  std::unique_ptr<ClientProtocol> client;  // last: goes first

 private:
  mutable std::mutex mu_;
  std::vector<ProtMsg> received_;
  std::vector<std::pair<LogType, std::string>> logs_;
};

class RoutingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(router.Start());
    spy.Subscribe("/MSG/#");
    loop.Start();
    options.port = broker.Port();
    options.sendPool = &sendPool;
    options.timing.connectInterval = 100ms;
    options.timing.pingInterval = 100ms;
    options.timing.connectTimeoutMs = 1000;
    options.timing.instanceCheckConnectMs = 3000;
    options.timing.outgoingPoll = 5ms;
    options.clock = test::ScaledClock(kScale);
  }
  void TearDown() override {
    peers.clear();
    loop.Stop();
  }

  // A configured client, not connected yet.
  Peer& Make(const std::string& grupo, const std::string& nomeInstancia,
             std::function<void(ClientProtocol&, const ProtMsg&)> responder = nullptr) {
    auto peer = std::make_unique<Peer>();
    peer->responder = std::move(responder);
    peer->client = std::make_unique<ClientProtocol>(loop, options);
    ClientProtocol& c = *peer->client;
    c.SetGrupo(grupo);
    c.SetSubGrupo("CONNECT");
    c.SetNome(nomeInstancia.substr(0, nomeInstancia.find('_')));
    c.SetNomeInstancia(nomeInstancia);
    c.SetConexaoExterna(false);
    c.SetListaConexao({"127.0.0.1::"});
    peer->Attach();
    peers.push_back(std::move(peer));
    return *peers.back();
  }

  // A client registered with the stand-in under its own client ID.
  Peer& Start(const std::string& grupo, const std::string& nomeInstancia,
              std::function<void(ClientProtocol&, const ProtMsg&)> responder = nullptr) {
    Peer& peer = Make(grupo, nomeInstancia, std::move(responder));
    ClientProtocol& c = *peer.client;
    // The creation's own "add" must have gone (unconnected: nowhere) before
    // the connection; see AnAddQueuedBeforeTheConnectionLeavesUnderTheInstanceName.
    sendPool.WaitIdle();
    c.Connect();
    EXPECT_TRUE(Eventually([&] { return c.Connected(); })) << peer.AllLogs();
    peer.id = c.SessionID();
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

  static ProtMsg Business(const std::string& origem, const std::string& destino,
                          const std::string& body, const std::string& tipo = "apontamento.maquina") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = origem;
    m.IDDestino = destino;
    m.Tipo = tipo;
    m.Acao = "status";
    m.Mensagem = body;
    return m;
  }

  static bool HasRouteTo(const ClientProtocol& c, const std::string& id) {
    return c.RetornarRotas().find("   ID: " + id + "\r\n") != std::string::npos;
  }

  MosquittoBroker broker;
  RouterStandIn router{"127.0.0.1", broker.Port(), kRouter};
  MqttSpy spy{broker.Port(), "e2e-watcher"};
  ThreadPool sendPool{4, "e2e-send"};  // outlives the loop and the clients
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

  // On the broker: the search, its result, and only then the message.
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
  const long message = SeenAt([&](const std::string& topic, const ProtMsg&) {
    return topic == "/MSG/" + terminal.id + "/" + server.id;
  });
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
  Peer& idle = Start("SERVER", kServerName);
  // Four answered pings are four ping periods of 60 client seconds.
  ASSERT_TRUE(Eventually([&] { return idle.CountLog("PING - Response") >= 4; }, 6s))
      << idle.AllLogs();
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
  EXPECT_TRUE(first.HasLog("Outra aplicação se conectou com o mesmo nome instância e esta possui a "
                           "configuração para nome de instância único!"));
  EXPECT_TRUE(first.HasLog("Meu ID: '" + first.id + "' // Rota que ocasionou: " + second.id));
  ASSERT_TRUE(Eventually([&] {
    return second.HasLog("Você ocasionou a derrubada de uma rota com o mesmo nome instância, "
                         "verifique se está tudo funcionando normalmente!");
  })) << second.AllLogs();
  EXPECT_TRUE(second.HasLog("Meu ID: '" + second.id + "' // Rota que ocasionou: " + second.id));

  // Many connect intervals later the first is still down, on its old ID.
  std::this_thread::sleep_for(600ms);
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
  EXPECT_FALSE(terminal.client->Connected());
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
  Peer& sender = Start("SERVER", kServerName);
  for (int i = 0; i < kFlood; ++i)
    sender.client->SendMessage(Business(sender.id, kGhost, "velha " + std::to_string(i), "flood"));
  // One search each: none ever finds a route.
  ASSERT_TRUE(Eventually([&] { return router.PesqCount(kGhost) == kFlood; })) << sender.AllLogs();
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
  std::this_thread::sleep_for(200ms);  // room for any stale copy to show up
  const auto got = ghost.Received("flood");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Mensagem, "nova");
  EXPECT_EQ(router.PesqCount(kGhost), kFlood);

  EXPECT_TRUE(sender.client->Connected());
  EXPECT_EQ(sender.client->SessionID(), sender.id) << sender.AllLogs();
  EXPECT_EQ(sender.CountLogType(LogType::ltError), 0u) << sender.AllLogs();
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

}  // namespace
}  // namespace vyn
