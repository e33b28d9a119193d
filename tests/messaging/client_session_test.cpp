// The messaging client's broker session against a real mosquitto broker.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <chrono>
#include <memory>
#include <mutex>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/mqtt_component.h"
#include "messaging/output_holds.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::MosquittoBroker;
using test::MqttSpy;
using test::DirectRoute;
using test::SpyMessage;

// The client's clock runs 100 times faster than the wall, while the timers
// tick every 100 ms (10 "seconds"). No pings: their time-out would be 0.3 s of
// wall time; the ping test moves a clock of its own.
constexpr double kScale = 100.0;

ClientProtocol::Options FastOptions(int port) {
  ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  o.timing.pingInterval = 100ms;
  o.timing.connectTimeoutMs = static_cast<int>(test::kWaitLimit.count());
  o.clock = test::ScaledClock(kScale);
  test::NoPings(o);
  return o;
}

using Recorder = test::ClientRecorder;

// A bulk message for one destination.
ProtMsg Lote(const std::string& destino, const std::string& body) {
  ProtMsg m = ProtMsg::Create();
  m.IDDestino = destino;
  m.Tipo = "teste";
  m.Acao = "lote";
  m.Mensagem = body;
  return m;
}

class ClientSession : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.Start();
    watcher.Subscribe("/MSG/+/ROUTER");
  }
  void TearDown() override {
    client.reset();
    loop.Stop();
  }

  ClientProtocol& MakeClient(std::vector<std::string> entries, ClientProtocol::Options o) {
    clientPort = o.port;
    client = std::make_unique<ClientProtocol>(loop, std::move(o));
    Describe(*client, "JUV_serverjuv", std::move(entries));
    rec.Attach(*client);
    return *client;
  }
  ClientProtocol& MakeClient() { return MakeClient({"127.0.0.1::"}, FastOptions(broker.Port())); }
  static void Describe(ClientProtocol& c, const std::string& instance, std::vector<std::string> entries) {
    c.SetGrupo("SERVER");
    c.SetSubGrupo("CONNECT");
    c.SetNome("JUV");
    c.SetNomeInstancia(instance);
    c.SetVersao("VYN Connect Server Svc ( v 1.0.121 )");
    c.SetConexaoExterna(false);
    c.SetListaConexao(std::move(entries));
  }
  // Connecting; it pings itself once a minute of `clock` and waits 30 s for
  // the answer.
  ClientProtocol& PingingClient(const test::ManualClock& clock) {
    ClientProtocol::Options o = FastOptions(broker.Port());
    o.clock = clock.Function();
    o.timing.pingEverySeconds = 60;
    o.timing.pingTimeoutSeconds = 30;
    ClientProtocol& c = MakeClient({"127.0.0.1::"}, o);
    c.Connect();
    return c;
  }

  // Connected and, on the fixture's broker, registered (its "add" seen), with
  // the route to itself that the router would give, so its pings come back.
  bool WaitConnected() {
    const bool up = clientPort == broker.Port() ? test::WaitRegistered(*client, watcher)
                                                : Eventually([&] { return client->Connected(); });
    if (up) client->AdicionarRota(DirectRoute(client->SessionID()));
    return up;
  }

  MosquittoBroker broker;
  MqttSpy watcher{broker.Port(), "watcher"};
  EventLoop loop;
  Recorder rec;
  int clientPort = 0;
  std::unique_ptr<ClientProtocol> client;
};

TEST_F(ClientSession, ConnectsSubscribesAndRegistersWithTheRouter) {
  MqttSpy spy(broker.Port());
  spy.Subscribe("/MSG/+/ROUTER");
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  EXPECT_EQ(id.size(), 15u);
  EXPECT_EQ(c.BrokerHostNameConnected(), "127.0.0.1");
  EXPECT_TRUE(rec.HasLog("[Connect] novo ID: " + id));

  // (The "add" that writing Disponibilidade at creation sends may still be in
  // the pool when the session comes up: look for the one of this session.)
  auto add = spy.WaitFor([&](const SpyMessage& m) {
    const ProtMsg p = ProtMsg::Parse(m.payload);
    return m.topic == "/MSG/" + id + "/ROUTER" && p.Acao == "add" && p.IDOrigem == id;
  });
  ASSERT_TRUE(add);
  const ProtMsg msg = ProtMsg::Parse(add->payload);
  EXPECT_EQ(msg.Tipo, "sys.router");
  EXPECT_EQ(msg.Acao, "add");
  EXPECT_EQ(msg.IDOrigem, id);
  const ProClienteDescricao d = ProClienteDescricao::Parse(msg.Mensagem);
  EXPECT_EQ(d.NomeInstancia, "JUV_serverjuv");
  EXPECT_EQ(d.ID, id);
  EXPECT_EQ(d.Disponibilidade, 50);
  EXPECT_TRUE(d.NomeDeInstanciaUnica);

  // Subscribed to everything addressed to its ID, from anyone.
  ProtMsg in = ProtMsg::Create();
  in.IDOrigem = "peer";
  in.IDDestino = id;
  in.Tipo = "apontamento";
  in.Acao = "operacao";
  in.Mensagem = "corpo|com|barras ção";
  spy.Publish("/MSG/peer/" + id, in.ToText());
  ASSERT_TRUE(Eventually([&] { return !rec.Received().empty(); }));
  EXPECT_EQ(rec.Received().front().ToText(), in.ToText());
}

TEST_F(ClientSession, LastWillAnnouncesTheDeadConnection) {
  MqttSpy spy(broker.Port());
  spy.Subscribe("/MSG/+/ROUTER");
  ClientProtocol& c = MakeClient();
  c.SetAutoReconnect(false);
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  spy.Clear();
  c.Disconnect();  // drops the socket: the broker publishes the will
  auto del = spy.WaitFor([&](const SpyMessage& m) {
    return m.topic == "/MSG/" + id + "/ROUTER" && ProtMsg::Parse(m.payload).Acao == "del";
  });
  ASSERT_TRUE(del);
  const ProtMsg msg = ProtMsg::Parse(del->payload);
  EXPECT_EQ(msg.Tipo, "sys.router");
  EXPECT_EQ(msg.IDOrigem, id);
  EXPECT_EQ(msg.IDDestino, "ROUTER");
  EXPECT_EQ(ProClienteDescricao::Parse(msg.Mensagem).ID, id);
  EXPECT_TRUE(Eventually([&] { return rec.CountLog("[StatusChanged] Conexão perdida, trocando ID: " + id) == 1; }));
}

TEST_F(ClientSession, ReconnectsAfterBrokerRestartWithAGreaterId) {
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string first = c.SessionID();
  broker.Restart();
  ASSERT_TRUE(Eventually([&] { return c.Connected() && c.SessionID() != first; }));
  EXPECT_GT(c.SessionID(), first);
  EXPECT_TRUE(rec.HasLog("Resetando componente fTTMSMQTTClient..."));
  EXPECT_TRUE(rec.HasLog("Componente fTTMSMQTTClient resetado com sucesso!"));
  // It subscribed again on the new session: a message to it arrives once the
  // subscription is in place (sent again until then; the watcher lost its
  // own with the restart).
  MqttSpy spy(broker.Port());
  EXPECT_TRUE(Eventually([&] {
    spy.Publish("/MSG/x/" + c.SessionID(), "1|ID|x|y||0|t|a|||||corpo");
    return !rec.Received().empty();
  }));
}

TEST_F(ClientSession, EndpointsAreTriedInOrderInternalThenExternal) {
  // Nothing listens on these loopback addresses at the broker's port.
  ClientProtocol::Options o = FastOptions(broker.Port());
  o.externalDefaults1 = {"127.0.0.4:cloud:secret"};
  client = std::make_unique<ClientProtocol>(loop, o);
  ClientProtocol& c = *client;
  c.SetGrupo("SERVER");
  c.SetSubGrupo("CONNECT");
  c.SetNome("JUV");
  c.SetNomeInstancia("JUV_serverjuv");
  c.SetListaConexao({"127.0.0.2::", "127.0.0.3::"});
  EXPECT_EQ(c.ListaConexaoExterna(), std::vector<std::string>{"127.0.0.4:cloud:secret"});
  rec.Attach(c);
  c.Connect();
  ASSERT_TRUE(Eventually([&] { return rec.RejectedHosts().size() >= 7; }));
  const auto hosts = rec.RejectedHosts();
  const std::vector<std::string> expected = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2",
                                             "127.0.0.3", "127.0.0.4", "127.0.0.2"};
  EXPECT_EQ(std::vector<std::string>(hosts.begin(), hosts.begin() + 7), expected);
  EXPECT_TRUE(rec.HasLog("[StatusChanged] Conexão rejeitada - servidor indisponível (ID: "));
  // Every attempt took a fresh, greater client ID.
  std::vector<std::string> ids;
  for (const auto& [t, line] : rec.Logs()) {
    const auto pos = line.find("[Connect] novo ID: ");
    if (pos != std::string::npos) ids.push_back(line.substr(pos + 19));
  }
  ASSERT_GE(ids.size(), 7u);
  for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
}

// Where each liveness message stands among a backlog of bulk output, as a
// peer subscribed to both sees them (the broker keeps one connection's order).
TEST_F(ClientSession, PingsAndLivenessAnswersLeaveAheadOfABacklogOfOutput) {
  test::ManualClock clock;
  ClientProtocol& c = PingingClient(clock);
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  MqttSpy peer(broker.Port(), "peer");
  peer.Subscribe("/FLOOD");
  peer.Subscribe("/MSG/" + id + "/" + id);  // its pings to itself
  peer.Subscribe("/MSG/" + id + "/peer");
  c.AdicionarRota(DirectRoute("peer"));

  // The broker stops reading: what is published now piles up in the client.
  constexpr int kFlood = 300;
  broker.Pause();
  const std::string bulk(200 * 1024, 'x');
  for (int i = 0; i < kFlood; ++i) c.Publicar("/FLOOD", bulk);
  clock.Advance(61s);
  ASSERT_TRUE(Eventually([&] { return rec.CountLog(" PING") >= 1; })) << rec.AllLogs();
  ProtMsg isLive = ProtMsg::Create();
  isLive.IDOrigem = "peer";
  isLive.IDDestino = id;
  isLive.Tipo = "islive";
  isLive.Acao = "get";
  peer.Publish("/MSG/peer/" + id, isLive.ToText());
  broker.Resume();

  ASSERT_TRUE(Eventually([&] { return rec.CountLog("PING - Response") >= 1; })) << rec.AllLogs();
  ASSERT_TRUE(peer.WaitFor([](const SpyMessage& m) { return m.topic.ends_with("/peer"); }));
  ASSERT_TRUE(Eventually([&] { return peer.Messages().size() >= kFlood + 3; }));
  // Where they stand: before the backlog drained, the ping far ahead (only
  // what the sockets held was written before it).
  size_t flood = 0;
  std::optional<size_t> ping, answer;
  for (const SpyMessage& m : peer.Messages()) {
    if (m.topic == "/FLOOD") {
      ++flood;
      continue;
    }
    const ProtMsg p = ProtMsg::Parse(m.payload);
    if (p.Acao == "ping" && !ping) ping = flood;
    if (p.Acao == "get.result" && !answer) answer = flood;
  }
  ASSERT_TRUE(ping && answer);
  EXPECT_LT(*ping, kFlood / 2u);
  EXPECT_LT(*answer, size_t{kFlood});
  EXPECT_FALSE(rec.HasLog("[PingStrategy] Sem resposta do ping"));
}

// Bulk output waits per destination client: another destination's message
// leaves after one turn of a backlog, not after all of it; each
// destination's messages keep their order and none is lost; a backlog past
// its bound holds the sender whose messages fill it until it drains.
TEST_F(ClientSession, OneDestinationsBacklogDoesNotHoldAnothersMessageBehindIt) {
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  MqttSpy peer(broker.Port(), "peer");
  peer.Subscribe("/MSG/" + id + "/flood");
  peer.Subscribe("/MSG/" + id + "/quiet");
  c.AdicionarRota(DirectRoute("flood"));
  c.AdicionarRota(DirectRoute("quiet"));
  const auto message = Lote;
  constexpr int kFlood = 300;
  const std::string bulk(200 * 1024, 'x');
  // The broker stops reading: what is sent now piles up in the client.
  broker.Pause();
  {
    const OutputHolds::Scope sender("TERMINAL_FLOOD");
    std::vector<ProtMsg> flood;
    for (int i = 0; i < kFlood; ++i) flood.push_back(message("flood", std::to_string(i) + ":" + bulk));
    c.SendMessage(std::move(flood));
  }
  {
    const OutputHolds::Scope sender("TERMINAL_QUIET");
    c.SendMessage(std::vector<ProtMsg>{message("quiet", "quiet")});
  }
  EXPECT_TRUE(OutputHolds::Instance().Held("TERMINAL_FLOOD"));
  EXPECT_FALSE(OutputHolds::Instance().Held("TERMINAL_QUIET"));
  broker.Resume();

  ASSERT_TRUE(Eventually([&] { return peer.Messages().size() >= kFlood + 1u; })) << peer.Messages().size();
  std::vector<int> flood;
  std::optional<size_t> quietAt;
  for (const SpyMessage& m : peer.Messages()) {
    const ProtMsg p = ProtMsg::Parse(m.payload);
    if (m.topic.ends_with("/quiet")) {
      quietAt = flood.size();
      EXPECT_EQ(p.Mensagem, "quiet");
    } else {
      flood.push_back(std::stoi(p.Mensagem.substr(0, p.Mensagem.find(':'))));
    }
  }
  ASSERT_TRUE(quietAt);
  // Only what the sockets held and one turn left before it.
  EXPECT_LT(*quietAt, size_t{kFlood / 2});
  ASSERT_EQ(flood.size(), size_t{kFlood});
  for (int i = 0; i < kFlood; ++i) ASSERT_EQ(flood[i], i) << "out of order at " << i;
  EXPECT_TRUE(Eventually([] { return !OutputHolds::Instance().Held("TERMINAL_FLOOD"); }));
  EXPECT_FALSE(c.MQTTClientSessionHasOutgoingPackets());
}

TEST_F(ClientSession, ASilentBrokerIsDetectedByThePingAndLeftForANewSession) {
  // The client's minutes pass only when the test moves its clock, so an
  // answer that is slow in wall time is never taken for a missing one.
  test::ManualClock clock;
  ClientProtocol& c = PingingClient(clock);
  ASSERT_TRUE(WaitConnected());
  const auto pingsSent = [&] {
    size_t n = 0;
    for (const auto& [t, line] : rec.Logs()) n += line.ends_with(" PING");
    return n;
  };
  // Idle, it pings itself once a minute and gets the answer: no forced
  // disconnection, however long the answer takes.
  for (size_t round = 1; round <= 2; ++round) {
    clock.Advance(61s);
    ASSERT_TRUE(Eventually([&] { return rec.CountLog("PING - Response") >= round; })) << rec.AllLogs();
  }
  EXPECT_EQ(pingsSent(), 2u);
  EXPECT_FALSE(rec.HasLog("[PingStrategy] Sem resposta do ping"));
  const std::string first = c.SessionID();

  broker.Pause();
  clock.Advance(61s);
  ASSERT_TRUE(Eventually([&] { return pingsSent() == 3; })) << rec.AllLogs();
  EXPECT_FALSE(rec.HasLog("[PingStrategy] Sem resposta do ping"));  // not before its 30 seconds
  clock.Advance(31s);
  ASSERT_TRUE(Eventually(
      [&] { return rec.HasLog("[PingStrategy] Sem resposta do ping, forçando desconexão..."); }));
  EXPECT_TRUE(Eventually(
      [&] { return rec.HasLog("[PingStrategy] Sem resposta do ping, desconexão forçada com sucesso!"); }));
  EXPECT_TRUE(Eventually([&] { return !c.Connected(); }));
  broker.Resume();
  ASSERT_TRUE(Eventually([&] { return c.Connected() && c.SessionID() != first; }));
  EXPECT_GT(c.SessionID(), first);
}

TEST_F(ClientSession, IsLiveIsAnsweredWithTheMachineIdentity) {
  MqttSpy spy(broker.Port(), "asker");
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  c.AdicionarRota(DirectRoute("asker"));
  spy.Subscribe("/MSG/" + id + "/asker");
  spy.Publish("/MSG/asker/" + id, "1|REQ000000000001|asker|" + id + "|C|0|IsLive|GET|a|b|c|d|e|corpo");
  auto answer = spy.WaitFor([](const SpyMessage&) { return true; });
  ASSERT_TRUE(answer);
  const ProtMsg m = ProtMsg::Parse(answer->payload);
  EXPECT_EQ(m.ID, "REQ000000000001");
  EXPECT_EQ(m.Tipo, "IsLive");
  EXPECT_EQ(m.Acao, "GET.result");
  EXPECT_EQ(m.IDDestino, "asker");
  EXPECT_EQ(m.IDOrigem, id);
  EXPECT_EQ(m.Controle, "SFIM:0");  // the answer passed the chunker
  EXPECT_EQ(m.Parametro1, "True");
  EXPECT_EQ(m.Parametro3, "c");
  EXPECT_EQ(m.Mensagem, "");
  EXPECT_EQ(m.Parametro2.rfind("{\"Usuario\":\"", 0), 0u) << m.Parametro2;
  const auto pos = [&](const char* key) { return m.Parametro2.find(key); };
  EXPECT_LT(pos("\"Usuario\""), pos("\"Computador\""));
  EXPECT_LT(pos("\"Computador\""), pos("\"IP\""));
  EXPECT_LT(pos("\"IP\""), pos("\"MacAddress\""));
  EXPECT_TRUE(rec.Received().empty());  // answered, not delivered
}

TEST_F(ClientSession, IsLiveAnswerCanBeFilledByTheOwner) {
  MqttSpy spy(broker.Port(), "asker");
  ClientProtocol& c = MakeClient();
  c.OnIsLiveRequest = [](std::string& text, bool& live) {
    text = "ocupado";
    live = false;
  };
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  c.AdicionarRota(DirectRoute("asker"));
  spy.Subscribe("/MSG/" + c.SessionID() + "/asker");
  spy.Publish("/MSG/asker/" + c.SessionID(), "1|R|asker|x||0|islive|get||||||");
  auto answer = spy.WaitFor([](const SpyMessage&) { return true; });
  ASSERT_TRUE(answer);
  const ProtMsg m = ProtMsg::Parse(answer->payload);
  EXPECT_EQ(m.Acao, "get.result");
  EXPECT_EQ(m.Parametro1, "False");
  EXPECT_EQ(m.Mensagem, "ocupado");
}

TEST_F(ClientSession, WithoutAReceiverEveryPublicationIsIgnored) {
  // A second client, with a receiver, on the same loop and one send worker:
  // asked after the first, it answers after the first would have.
  ThreadPool oneSender(1, "session-send");
  ClientProtocol::Options o = FastOptions(broker.Port());
  o.sendPool = &oneSender;
  Recorder controlRec;
  ClientProtocol control(loop, o);
  test::AsPlantServer(control, "CONTROLE");
  controlRec.Attach(control);
  ASSERT_TRUE(test::ConnectAndRegister(control, broker.Port()));
  control.AdicionarRota(DirectRoute("asker"));

  MqttSpy spy(broker.Port(), "asker");
  ClientProtocol& c = MakeClient({"127.0.0.1::"}, o);
  c.OnReciveMsg = nullptr;
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  c.AdicionarRota(DirectRoute("asker"));
  spy.Subscribe("/MSG/+/asker");
  spy.Subscribe("/MSG/asker/" + c.SessionID());
  spy.Publish("/MSG/asker/" + c.SessionID(), "1|SILENT|asker|x||0|islive|get||||||");
  // Its own copy back: the broker has passed the request on.
  ASSERT_TRUE(spy.WaitFor([&](const SpyMessage& m) { return m.topic == "/MSG/asker/" + c.SessionID(); }));
  ASSERT_TRUE(test::IsLiveRoundTrip(control, spy, "asker"));
  for (const auto& m : spy.Messages()) EXPECT_NE(m.topic, "/MSG/" + c.SessionID() + "/asker") << m.payload;
  client.reset();
}

TEST_F(ClientSession, BadPayloadsAreDeliveredOrDroppedWithoutHarm) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string topic = "/MSG/peer/" + c.SessionID();
  spy.Publish(topic, "");
  spy.Publish(topic, "no separators at all");
  spy.Publish(topic, std::string("1|ID|peer|x||0|t|a||||||\xff\xfe bad utf8"));
  spy.Publish(topic, "1|ID|peer|x||0|t|a||||||" + std::string(6 * 1024 * 1024, 'x'));
  ASSERT_TRUE(Eventually([&] { return rec.Received().size() == 4; }));
  const auto got = rec.Received();
  EXPECT_EQ(got[1].Mensagem, " at all");  // each missing separator ate a character
  EXPECT_EQ(got[2].Mensagem, "\xEF\xBF\xBD\xEF\xBF\xBD bad utf8");
  EXPECT_EQ(got[3].Mensagem.size(), 6u * 1024 * 1024);
  EXPECT_TRUE(c.Connected());
}

// Read past one packet a loop: every message of a burst whole and in order,
// a large one among them split across reads.
TEST_F(ClientSession, ABurstArrivesWholeAndInOrder) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string topic = "/MSG/peer/" + c.SessionID();
  // Batches under the broker's queue bound for one client (1,000), which
  // it would otherwise enforce by dropping while a slow reader catches up.
  constexpr int kBatch = 500, kCount = 6 * kBatch;
  for (int k = 0; k < kCount; ++k) {
    const std::string body = k == kCount / 2 ? std::string(1024 * 1024, 'y') : std::to_string(k);
    spy.Publish(topic, "1|ID|peer|x||0|t|a||||||" + body);
    if ((k + 1) % kBatch == 0)
      ASSERT_TRUE(Eventually([&] { return rec.Received().size() == static_cast<size_t>(k + 1); })) << k + 1;
  }
  const auto got = rec.Received();
  for (int k = 0; k < kCount; ++k) {
    if (k == kCount / 2)
      EXPECT_EQ(got[k].Mensagem.size(), 1024u * 1024);
    else
      ASSERT_EQ(got[k].Mensagem, std::to_string(k)) << "message " << k;
  }
  EXPECT_TRUE(c.Connected());
}

// While the loop is busy, received requests wait for it; a liveness
// question is taken before every request that came ahead of it, and the
// others keep their order.
TEST_F(ClientSession, ALivenessQuestionIsTakenAheadOfWaitingRequests) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string topic = "/MSG/peer/" + c.SessionID();
  std::promise<void> release;
  loop.Post([f = release.get_future().share()] { f.wait(); });
  constexpr int kWaiting = 300;
  for (int k = 0; k < kWaiting; ++k) spy.Publish(topic, "1|ID|peer|x||0|t|a||||||" + std::to_string(k));
  spy.Publish(topic, "1|V|peer|x||0|versao|get||||||");
  spy.Publish(topic, "1|ID|peer|x||0|t|a||||||last");
  const bool allIn = Eventually([&] { return c.MensagensAguardando() == kWaiting + 2u; });
  release.set_value();
  ASSERT_TRUE(allIn) << c.MensagensAguardando();
  ASSERT_TRUE(Eventually([&] { return rec.Received().size() == kWaiting + 2u; }));
  const auto got = rec.Received();
  EXPECT_EQ(got[0].Tipo, "versao");
  for (int k = 0; k < kWaiting; ++k) ASSERT_EQ(got[k + 1].Mensagem, std::to_string(k)) << "message " << k;
  EXPECT_EQ(got.back().Mensagem, "last");
  EXPECT_EQ(c.MensagensAguardando(), 0u);
}

// Received requests wait per sender: a quiet client's request is handled
// after one message of each other sender, not behind a flood's waiting
// thousands; each sender's messages keep their order; past the per-sender
// bound a flood loses its oldest (told in one line), the quiet one nothing.
TEST_F(ClientSession, ReceivedRequestsAreTakenFromTheSendersInTurn) {
  MqttSpy spy(broker.Port());
  ClientProtocol::Options o = FastOptions(broker.Port());
  constexpr size_t kBound = 100;
  o.maxEsperaPorRemetente = kBound;
  ClientProtocol& c = MakeClient({"127.0.0.1::"}, o);
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = c.SessionID();
  std::promise<void> release;
  loop.Post([f = release.get_future().share()] { f.wait(); });
  constexpr int kFlood = 300;
  for (int k = 0; k < kFlood; ++k) spy.Publish("/MSG/flood/" + id, "1|ID|flood|x||0|t|a||||||" + std::to_string(k));
  for (int k = 0; k < 3; ++k) spy.Publish("/MSG/quiet/" + id, "1|ID|quiet|x||0|t|a||||||q" + std::to_string(k));
  spy.Publish("/MSG/flood/" + id, "1|V|flood|x||0|versao|get||||||");
  const bool allIn = Eventually([&] { return c.MensagensAguardando() == kBound + 3 + 1; });
  release.set_value();
  ASSERT_TRUE(allIn) << c.MensagensAguardando();
  ASSERT_TRUE(Eventually([&] { return rec.Received().size() == kBound + 3 + 1; }));
  const auto got = rec.Received();
  EXPECT_EQ(got[0].Tipo, "versao");
  // Flood and quiet alternate while both have some waiting.
  std::vector<std::string> quiet, flood;
  for (size_t k = 1; k < got.size(); ++k) {
    (got[k].IDOrigem == "quiet" ? quiet : flood).push_back(got[k].Mensagem);
    if (got[k].IDOrigem == "quiet") EXPECT_LE(k, 2 * quiet.size()) << "quiet message " << quiet.size();
  }
  EXPECT_EQ(quiet, (std::vector<std::string>{"q0", "q1", "q2"}));
  ASSERT_EQ(flood.size(), kBound);
  for (size_t k = 0; k < kBound; ++k) ASSERT_EQ(flood[k], std::to_string(kFlood - kBound + k)) << k;
  // Counted in lines at most one a minute (the first at once): 200 in all, all of the flood.
  const auto dropped = [&] {
    size_t n = 0;
    for (const auto& [type, line] : rec.Logs()) {
      const size_t at = line.find("Mensagens descartadas por excesso na fila: ");
      if (at == std::string::npos) continue;
      EXPECT_TRUE(line.ends_with(" de flood")) << line;
      n += std::stoul(line.substr(at + 43));
    }
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return dropped() == kFlood - kBound; })) << rec.AllLogs();
  EXPECT_EQ(c.MensagensAguardando(), 0u);
}

// A status change keeps its place: what came before it is handled before
// it, liveness questions included, and what came after, after it.
TEST_F(ClientSession, AStatusChangeIsHandledBetweenWhatCameBeforeAndAfterIt) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = MakeClient();
  // Shared with the handlers: the fixture's client outlives this body, and
  // its teardown changes status once more.
  struct Events {
    std::mutex mu;
    std::vector<std::string> seen;
  };
  const auto log = std::make_shared<Events>();
  std::mutex& mu = log->mu;
  std::vector<std::string>& events = log->seen;
  c.OnReciveMsg = [log](const ProtMsg& m) {
    std::lock_guard l(log->mu);
    log->seen.push_back(m.Tipo + ":" + m.Mensagem);
  };
  c.OnStatusChanged = [log](MqttConnectionStatus s) {
    std::lock_guard l(log->mu);
    log->seen.push_back(std::string(MqttConnectionStatusName(s)));
  };
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  // The first session's own status changes are handled a moment after it
  // connected: heard, then left out.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    return std::find(events.begin(), events.end(), "csConnected") != events.end();
  }));
  {
    std::lock_guard l(mu);
    events.clear();
  }
  const std::string topic = "/MSG/peer/" + c.SessionID();
  std::promise<void> release;
  loop.Post([f = release.get_future().share()] { f.wait(); });
  for (int k = 0; k < 3; ++k) spy.Publish(topic, "1|ID|peer|x||0|t|a||||||" + std::to_string(k));
  // The spy's messages reach the client before the spy's next one does.
  ASSERT_TRUE(Eventually([&] { return c.MensagensAguardando() == 3u; }));
  c.Disconnect();  // the session ends while they wait
  ASSERT_TRUE(Eventually([&] { return c.MensagensAguardando() >= 4u; }));
  release.set_value();
  ASSERT_TRUE(WaitConnected());
  std::vector<std::string> seen;
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard l(mu);
    seen = events;
    return std::find(seen.begin(), seen.end(), "csConnected") != seen.end();
  }));
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 4),
            (std::vector<std::string>{"t:0", "t:1", "t:2", "csConnectionLost"}));
  // The next session's status changes come after the loss, in order.
  const auto connected = std::find(seen.begin(), seen.end(), "csConnected");
  const auto connecting = std::find(seen.begin(), seen.end(), "csConnecting");
  EXPECT_TRUE(connecting != seen.end() && connecting < connected);
}

// Every component's queues share one bound. With the broker stopped, the
// senders whose answers fill them are held and stop adding once they hold
// more than one hand-over; a sender outside any handler's scope waits until
// it drains; a quiet sender's answer still queues at once. Nothing is lost:
// every destination gets its answers, in order, once the broker reads again.
TEST_F(ClientSession, AllOutgoingQueuesShareOneBoundThatHoldsTheirSenders) {
  MakeClient().Connect();
  ASSERT_TRUE(WaitConnected());
  ClientProtocol& c = *client;
  MqttSpy peer(broker.Port(), "peer");
  peer.Subscribe("/MSG/" + c.SessionID() + "/#");
  constexpr int kDestinations = 40, kEach = 10;
  for (int d = 0; d < kDestinations; ++d) c.AdicionarRota(DirectRoute("dest" + std::to_string(d)));
  c.AdicionarRota(DirectRoute("quiet"));
  const size_t previousBound = MqttComponent::OutputBound();
  constexpr size_t kBound = 2 * 1024 * 1024;
  constexpr size_t kHandOver = 256 * 1024;
  MqttComponent::SetOutputBound(kBound);
  struct Restore {
    size_t bound;
    ~Restore() { MqttComponent::SetOutputBound(bound); }
  } restore{previousBound};
  const auto message = Lote;
  const std::string bulk(100 * 1024, 'x');
  broker.Pause();
  // Two senders, each from a thread of its own, as two handlers would.
  size_t peak = 0;
  std::atomic<bool> sending{true};
  std::thread sampler([&] {
    while (sending) {
      peak = std::max(peak, MqttComponent::OutputBytes());
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::future<void>> senders;
  for (const std::string sender : {"TERMINAL_A", "TERMINAL_B"})
    senders.push_back(std::async(std::launch::async, [&, sender] {
      const OutputHolds::Scope scope(sender);
      for (int k = 0; k < kEach; ++k)
        for (int d = sender == "TERMINAL_A" ? 0 : 1; d < kDestinations; d += 2)
          c.SendMessage(std::vector<ProtMsg>{message("dest" + std::to_string(d), std::to_string(k) + ":" + bulk)});
    }));
  std::future<void> system = std::async(std::launch::async, [&] {
    for (int k = 0; k < 30; ++k) c.SendMessage(std::vector<ProtMsg>{message("dest0", "sistema" + std::to_string(k) + ":" + bulk)});
  });
  ASSERT_TRUE(Eventually([&] { return OutputHolds::Instance().Held("TERMINAL_A") && OutputHolds::Instance().Held("TERMINAL_B"); }));
  ASSERT_TRUE(Eventually([&] { return MqttComponent::OutputBytes() > kBound; }));
  // All three wait, with what they added past the bound about one hand-over each.
  EXPECT_EQ(system.wait_for(200ms), std::future_status::timeout);
  for (auto& f : senders) EXPECT_EQ(f.wait_for(0ms), std::future_status::timeout);
  {
    const OutputHolds::Scope scope("TERMINAL_QUIET");
    c.SendMessage(std::vector<ProtMsg>{message("quiet", "quiet")});  // returns at once
  }
  EXPECT_LE(MqttComponent::OutputBytes(), kBound + 3 * (kHandOver + bulk.size() + 200));
  broker.Resume();
  for (auto& f : senders) ASSERT_EQ(f.wait_for(test::kWaitLimit), std::future_status::ready);
  ASSERT_EQ(system.wait_for(test::kWaitLimit), std::future_status::ready);
  sending = false;
  sampler.join();
  EXPECT_LE(peak, kBound + 3 * (kHandOver + bulk.size() + 200));

  const size_t total = kDestinations * kEach + 30 + 1;
  ASSERT_TRUE(Eventually([&] { return peer.Messages().size() >= total; })) << peer.Messages().size();
  std::map<std::string, std::vector<std::string>> byDestination;
  for (const SpyMessage& m : peer.Messages()) {
    const ProtMsg p = ProtMsg::Parse(m.payload);
    byDestination[p.IDDestino].push_back(p.Mensagem.substr(0, p.Mensagem.find(':')));
  }
  EXPECT_EQ(byDestination["quiet"], std::vector<std::string>{"quiet"});
  for (int d = 0; d < kDestinations; ++d) {
    std::vector<std::string> expected;
    for (int k = 0; k < kEach; ++k) expected.push_back(std::to_string(k));
    std::vector<std::string>& got = byDestination["dest" + std::to_string(d)];
    if (d == 0) std::erase_if(got, [](const std::string& t) { return t.starts_with("sistema"); });
    EXPECT_EQ(got, expected) << "dest" << d;
  }
  EXPECT_TRUE(Eventually([] {
    return !OutputHolds::Instance().Held("TERMINAL_A") && !OutputHolds::Instance().Held("TERMINAL_B");
  }));
  EXPECT_EQ(MqttComponent::OutputBytes(), 0u);
}

// The process's output bound for one test.
struct OutputBoundFor {
  explicit OutputBoundFor(size_t bytes) : previous(MqttComponent::OutputBound()) { MqttComponent::SetOutputBound(bytes); }
  ~OutputBoundFor() { MqttComponent::SetOutputBound(previous); }
  size_t previous;
};

constexpr size_t kMiB = 1024 * 1024;

bool Held(const std::string& sender) { return OutputHolds::Instance().Held(sender); }

// A bare component on the broker at `port`, its queues counting to `link`.
std::unique_ptr<MqttComponent> BareComponent(int port, uint64_t link, const std::string& id) {
  auto c = std::make_unique<MqttComponent>(MqttComponent::Events{}, static_cast<int>(test::kWaitLimit.count()), link);
  c->SetClientID(id);
  c->SetBroker("127.0.0.1", port);
  c->Connect(true);
  EXPECT_TRUE(Eventually([&] { return c->IsConnected(); }));
  return c;
}

// The numbers of the numbered bodies ("<k>:...") the peer got, in order.
std::vector<int> Numbered(const MqttSpy& peer) {
  std::vector<int> out;
  for (const SpyMessage& m : peer.Messages()) {
    const std::string body = ProtMsg::Parse(m.payload).Mensagem;
    if (!body.empty() && std::isdigit(static_cast<unsigned char>(body[0])) != 0)
      out.push_back(std::stoi(body.substr(0, body.find(':'))));
  }
  return out;
}

std::vector<int> FirstNumbers(int n) {
  std::vector<int> out(static_cast<size_t>(n));
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Once everything is written: the sender free, nothing counted.
void ExpectAllWritten(const std::string& sender) {
  EXPECT_TRUE(Eventually([&] { return !Held(sender); })) << sender;
  EXPECT_TRUE(Eventually([] { return MqttComponent::OutputBytes() == 0; })) << MqttComponent::OutputBytes();
}

// Sends `send()` until `done()`, each time checking first (within the wait limit).
bool SendUntil(const std::function<bool()>& done, const std::function<void()>& send) {
  return Eventually([&] {
    if (done()) return true;
    send();
    return false;
  });
}

// A sender held past the bound goes as soon as its own output is written,
// though another sender keeps more than half the bound queued on a stalled
// session of the same link; that one is held once it adds more.
TEST(OutputBound, AHeldSenderGoesOnceItsOwnShareIsOutWhateverAnotherKeepsQueued) {
  MosquittoBroker fast, stalled;
  const OutputBoundFor bound(kMiB);
  const size_t before = MqttComponent::OutputBytes();
  const uint64_t link = MqttComponent::NewOutputLink();
  auto slow = BareComponent(stalled.Port(), link, "stalled-session");
  auto quick = BareComponent(fast.Port(), link, "fast-session");
  const std::string chunk(64 * 1024, 'x');
  stalled.Pause();
  {
    const OutputHolds::Scope scope("TERMINAL_B");
    ASSERT_TRUE(SendUntil([&] { return MqttComponent::OutputBytes() >= before + 600 * 1024; },
                          [&] { slow->Publish("/t/b", chunk, false, "b"); }));
  }
  EXPECT_FALSE(Held("TERMINAL_B"));
  fast.Pause();
  {
    const OutputHolds::Scope scope("TERMINAL_A");
    ASSERT_TRUE(SendUntil([&] { return Held("TERMINAL_A"); }, [&] { quick->Publish("/t/a", chunk, false, "a"); }));
  }
  {
    const OutputHolds::Scope scope("TERMINAL_B");
    slow->Publish("/t/b", chunk, false, "b");
  }
  EXPECT_TRUE(Held("TERMINAL_B"));
  fast.Resume();
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_A"); }));
  EXPECT_TRUE(Held("TERMINAL_B"));
  EXPECT_GE(MqttComponent::OutputBytes(), before + 600 * 1024);
  stalled.Resume();
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_B"); }));
  EXPECT_TRUE(Eventually([&] { return MqttComponent::OutputBytes() == before; })) << MqttComponent::OutputBytes();
}

// Past the bound, a link holds its senders only while it holds more than
// its share of the bound: the other link's stalled backlog leaves this
// one's sender free until its own output passes that share.
TEST(OutputBound, AStalledLinkHoldsOnlyTheSendersOfALinkPastItsShare) {
  MosquittoBroker fast, stalled;
  const OutputBoundFor bound(2 * kMiB);
  const uint64_t link1 = MqttComponent::NewOutputLink(), link2 = MqttComponent::NewOutputLink();
  auto plant2 = BareComponent(stalled.Port(), link2, "stalled-plant");
  auto plant1 = BareComponent(fast.Port(), link1, "other-plant");
  const std::string chunk(64 * 1024, 'x');
  stalled.Pause();
  {
    const OutputHolds::Scope scope("TERMINAL_B");
    ASSERT_TRUE(SendUntil([&] { return MqttComponent::OutputBytes(link2) > 5 * kMiB / 2; },
                          [&] { plant2->Publish("/t/b", chunk, false, "b"); }));
  }
  EXPECT_TRUE(Held("TERMINAL_B"));
  fast.Pause();
  const OutputHolds::Scope scope("TERMINAL_A");
  // More than one hand-over of its own, less than half the bound in all.
  bool everHeld = false;
  ASSERT_TRUE(SendUntil(
      [&] {
        everHeld = everHeld || Held("TERMINAL_A");
        return MqttComponent::OutputBytes(link1) >= 700 * 1024;
      },
      [&] { plant1->Publish("/t/a", chunk, false, "a"); }));
  EXPECT_FALSE(everHeld);
  ASSERT_TRUE(SendUntil([&] { return Held("TERMINAL_A"); }, [&] { plant1->Publish("/t/a", chunk, false, "a"); }));
  EXPECT_GT(MqttComponent::OutputBytes(link1), kMiB);
  fast.Resume();
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_A"); }));
  EXPECT_TRUE(Held("TERMINAL_B"));
  stalled.Resume();
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_B"); }));
  EXPECT_TRUE(Eventually([&] { return MqttComponent::OutputBytes(link1) + MqttComponent::OutputBytes(link2) == 0; }));
}

// Two plants, each on its own broker: the one whose broker stalls holds its
// own sender past the bound; the other's sender, held while its own broker
// paused, goes once its output is written, and sends on without a hold, its
// answers all delivered in order.
TEST_F(ClientSession, OnePlantsStalledLinkHoldsNoSenderOfAnotherPlant) {
  MakeClient().Connect();
  ASSERT_TRUE(WaitConnected());
  ClientProtocol& plant1 = *client;
  MosquittoBroker otherBroker;
  ClientProtocol plant2(loop, FastOptions(otherBroker.Port()));
  Describe(plant2, "JUV_planta2", {"127.0.0.1::"});
  plant2.Connect();
  ASSERT_TRUE(Eventually([&] { return plant2.Connected(); }));
  plant1.AdicionarRota(DirectRoute("dest1"));
  plant2.AdicionarRota(DirectRoute("dest2"));
  MqttSpy peer(broker.Port(), "peer");
  peer.Subscribe("/MSG/" + plant1.SessionID() + "/dest1");
  const OutputBoundFor bound(2 * kMiB);
  const std::string bulk(100 * 1024, 'x');

  otherBroker.Pause();
  std::atomic<bool> stop{false};
  std::future<void> b = std::async(std::launch::async, [&] {
    const OutputHolds::Scope scope("TERMINAL_B");
    while (!stop && !Held("TERMINAL_B")) plant2.SendMessage(std::vector<ProtMsg>{Lote("dest2", bulk)});
  });
  ASSERT_TRUE(Eventually([] { return Held("TERMINAL_B") && MqttComponent::OutputBytes() > 2 * kMiB; }));

  broker.Pause();
  std::atomic<int> sent{0};
  std::atomic<bool> heldA{false};  // seen: it stops adding, once it may send again
  std::future<void> a = std::async(std::launch::async, [&] {
    const OutputHolds::Scope scope("TERMINAL_A");
    while (!stop && !heldA && !Held("TERMINAL_A"))
      plant1.SendMessage(std::vector<ProtMsg>{Lote("dest1", std::to_string(sent++) + ":" + bulk)});
  });
  heldA = Eventually([] { return Held("TERMINAL_A"); });
  broker.Resume();
  ASSERT_TRUE(heldA);
  ASSERT_EQ(a.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_A"); }));
  EXPECT_TRUE(Held("TERMINAL_B"));
  // On: its plant's link has room, whatever the stalled one holds.
  {
    const OutputHolds::Scope scope("TERMINAL_A");
    for (int k = 0; k < 20; ++k)
      plant1.SendMessage(std::vector<ProtMsg>{Lote("dest1", std::to_string(sent++) + ":" + bulk)});
  }
  ASSERT_TRUE(Eventually([&] { return peer.Messages().size() >= static_cast<size_t>(sent.load()); }))
      << peer.Messages().size() << " of " << sent.load();
  EXPECT_EQ(Numbered(peer), FirstNumbers(sent.load()));
  EXPECT_TRUE(Eventually([] { return !Held("TERMINAL_A"); }));
  EXPECT_TRUE(Held("TERMINAL_B"));

  stop = true;
  otherBroker.Resume();
  ASSERT_EQ(b.wait_for(test::kWaitLimit), std::future_status::ready);
  ExpectAllWritten("TERMINAL_B");
}

// Answers waiting for their route are their sender's output: counted in the
// bound, so a flood of them holds its sender (its handlers end, though: the
// route is not theirs to wait for); when the route comes they leave as that
// sender's, still holding it while they fill the stalled broker link, and
// what it sends then waits for that link. All arrive, in order, once the
// broker reads again.
TEST_F(ClientSession, AFloodWaitingForItsRouteStaysItsSendersOutputWhileTheRouteDrains) {
  ThreadPool walks{2, "walks"};  // the client's, so the test sees its walk end
  struct ClientFirst {
    std::unique_ptr<ClientProtocol>& c;
    ~ClientFirst() { c.reset(); }
  } clientFirst{client};
  ClientProtocol::Options o = FastOptions(broker.Port());
  o.sendPool = &walks;
  MakeClient({"127.0.0.1::"}, o).Connect();
  ASSERT_TRUE(WaitConnected());
  ClientProtocol& c = *client;
  MqttSpy peer(broker.Port(), "peer");
  peer.Subscribe("/MSG/" + c.SessionID() + "/TERM");
  constexpr size_t kBound = 4 * kMiB;
  const OutputBoundFor bound(kBound);
  const std::string bulk(100 * 1024, 'x');
  constexpr int kFlood = 80, kMore = 5;
  const auto send = [&](int from, int to) {
    return std::async(std::launch::async, [&, from, to] {
      const OutputHolds::Scope scope("TERMINAL_A");
      for (int k = from; k < to; ++k) c.SendMessage(std::vector<ProtMsg>{Lote("TERM", std::to_string(k) + ":" + bulk)});
    });
  };
  ASSERT_EQ(send(0, kFlood).wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(Held("TERMINAL_A"));
  EXPECT_GT(MqttComponent::OutputBytes(), kFlood * bulk.size());
  EXPECT_EQ(c.MensagensSemRota(), size_t{kFlood});

  broker.Pause();
  c.AdicionarRota(DirectRoute("TERM"));
  {
    const OutputHolds::Scope scope("TERMINAL_Q");
    c.SendMessage(std::vector<ProtMsg>{Lote("TERM", "q:")});  // behind the waiting ones; its walk starts
  }
  ASSERT_TRUE(Eventually([&] { return c.MensagensSemRota() == 0; }));
  walks.WaitIdle();
  EXPECT_TRUE(Held("TERMINAL_A"));
  EXPECT_GT(MqttComponent::OutputBytes(), kBound);
  std::future<void> more = send(kFlood, kFlood + kMore);
  EXPECT_EQ(more.wait_for(200ms), std::future_status::timeout);  // its output waits for the link now
  broker.Resume();
  ASSERT_EQ(more.wait_for(test::kWaitLimit), std::future_status::ready);
  ASSERT_TRUE(Eventually([&] { return peer.Messages().size() >= kFlood + kMore + 1u; })) << peer.Messages().size();
  EXPECT_EQ(Numbered(peer), FirstNumbers(kFlood + kMore));
  ExpectAllWritten("TERMINAL_A");
}

// What a session's end drops is told: the queued output, and what was sent
// while no session was up (counted and told when the next one comes).
TEST_F(ClientSession, WhatTheEndOfASessionDropsIsTold) {
  MakeClient().Connect();
  ASSERT_TRUE(WaitConnected());
  ClientProtocol& c = *client;
  for (const char* d : {"d1", "d2", "d3"}) c.AdicionarRota(DirectRoute(d));
  const std::string bulk(200 * 1024, 'x');
  constexpr int kEach = 10;
  broker.Pause();
  {
    const OutputHolds::Scope scope("TERMINAL");
    for (int k = 0; k < kEach; ++k)
      for (const char* d : {"d1", "d2", "d3"}) c.SendMessage(std::vector<ProtMsg>{Lote(d, bulk)});
  }
  c.SetAutoReconnect(false);
  c.Disconnect();
  ASSERT_TRUE(Eventually([&] { return rec.HasLog("[StatusChanged] Fim da sessão com saída na fila: "); }))
      << rec.AllLogs();
  const std::string all = rec.AllLogs();
  const size_t at = all.find("Fim da sessão com saída na fila: ");
  size_t messages = 0, bytes = 0, destinations = 0;
  ASSERT_EQ(std::sscanf(all.c_str() + at, "Fim da sessão com saída na fila: %zu mensagem(ns) (%zu bytes) para %zu",
                        &messages, &bytes, &destinations),
            3)
      << all.substr(at, 200);
  // What the library and the socket took before the broker stopped is not counted.
  EXPECT_GE(messages, 3u * kEach - 6);
  EXPECT_LE(messages, 3u * kEach);
  EXPECT_GE(bytes, messages * bulk.size());
  EXPECT_LE(bytes, messages * (bulk.size() + 300));
  EXPECT_EQ(destinations, 3u);
  EXPECT_EQ(rec.CountLog("Fim da sessão com saída na fila"), 1u);
  EXPECT_EQ(MqttComponent::OutputBytes(), 0u);
  EXPECT_FALSE(OutputHolds::Instance().Held("TERMINAL"));

  // No session: two messages, to two destinations, told once the next is up.
  // Once the loss is handled (its routes are gone then), two routes again.
  ASSERT_TRUE(Eventually([&] { return rec.CountStatus(MqttConnectionStatus::csConnectionLost) == 1; }));
  for (const char* d : {"d1", "d2"}) c.AdicionarRota(DirectRoute(d));
  for (const char* d : {"d1", "d2"}) c.ReplyMessage("", d, "teste", "lote", "", "", "", "abc");
  broker.Resume();
  c.SetAutoReconnect(true);
  c.Connect();
  ASSERT_TRUE(Eventually([&] { return rec.HasLog("[StatusChanged] Sem sessão com o broker: "); })) << rec.AllLogs();
  EXPECT_TRUE(rec.HasLog("[StatusChanged] Sem sessão com o broker: 2 mensagem(ns) (6 bytes) para 2 destino(s) descartada(s)"))
      << rec.AllLogs();
}

TEST_F(ClientSession, RefusedCredentialsAreRetriedAtEveryInterval) {
  MosquittoBroker secured({MosquittoBroker::Account{"vyn_mensageria", "certa"}});
  MakeClient({"127.0.0.1:vyn_mensageria:errada"}, FastOptions(secured.Port()));
  client->Connect();
  ASSERT_TRUE(Eventually(
      [&] {
        return rec.CountStatus(MqttConnectionStatus::csConnectionRejected_ClientNotAuthorized) +
                   rec.CountStatus(MqttConnectionStatus::csConnectionRejected_InvalidCredentials) >=
               3;
      }));
  EXPECT_FALSE(client->Connected());
}

TEST_F(ClientSession, OnlyTheFirstThreePartsOfAnEntryCount) {
  // The password is cut at its own ":".
  MosquittoBroker secured({MosquittoBroker::Account{"vyn_mensageria", "abc"}});
  MakeClient({"127.0.0.1:vyn_mensageria:abc:def"}, FastOptions(secured.Port()));
  client->Connect();
  EXPECT_TRUE(WaitConnected());
}

TEST_F(ClientSession, AttemptChecksRaiseToTheCaller) {
  struct Case {
    const char* field;
    std::string expected;
  };
  for (const Case& k : {Case{"Nome", "Nome Obrigatorio"}, Case{"NomeInstancia", "NomeInstancia Obrigatorio"},
                        Case{"Grupo", "Grupo Obrigatorio"}, Case{"SubGrupo", "SubGrupo Obrigatorio"}}) {
    ClientProtocol& c = MakeClient();
    const std::string f = k.field;
    if (f == "Nome") c.SetNome("");
    if (f == "NomeInstancia") c.SetNomeInstancia("");
    if (f == "Grupo") c.SetGrupo("");
    if (f == "SubGrupo") c.SetSubGrupo("");
    try {
      c.Connect();
      ADD_FAILURE() << "no error for " << f;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), k.expected);
    }
    EXPECT_TRUE(c.SessionID().empty());
  }
  ClientProtocol& c = MakeClient({}, FastOptions(broker.Port()));
  EXPECT_THROW(c.Connect(), std::runtime_error);
}

TEST_F(ClientSession, PropertiesThatChangeNothingWhileConnected) {
  ClientProtocol::Options o = FastOptions(broker.Port());
  o.externalDefaults1 = {"a::"};
  o.externalDefaults2 = {"b::", "c::"};
  ClientProtocol& c = MakeClient({"127.0.0.1::"}, o);
  EXPECT_TRUE(c.ListaConexaoExterna().empty());  // switched off in MakeClient
  c.SetConexaoExterna(true);
  EXPECT_EQ(c.ListaConexaoExterna(), (std::vector<std::string>{"b::", "c::"}));
  c.SetConexaoExterna(false);
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  c.SetConexaoExterna(true);
  EXPECT_FALSE(c.ConexaoExterna());
  EXPECT_TRUE(c.ListaConexaoExterna().empty());
}

TEST_F(ClientSession, PublicarSendsRawTextOnlyWhenConnected) {
  MqttSpy spy(broker.Port());
  spy.Subscribe("/DEBUGINICIAR");
  ClientProtocol& c = MakeClient();
  c.Publicar("/DEBUGINICIAR", "antes");
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  c.Publicar("/DEBUGINICIAR", "abrindo apontamento");
  auto got = spy.WaitFor([](const SpyMessage& m) { return m.topic == "/DEBUGINICIAR"; });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->payload, "abrindo apontamento");
  EXPECT_EQ(spy.Messages().size(), 1u);
  EXPECT_FALSE(rec.HasLog("[Publicar]"));
}

TEST_F(ClientSession, DestructionWhileConnectedLetsTheRouterKnow) {
  MqttSpy spy(broker.Port());
  spy.Subscribe("/MSG/+/ROUTER");
  MakeClient().Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string id = client->SessionID();
  client.reset();
  EXPECT_TRUE(spy.WaitFor([&](const SpyMessage& m) {
    return m.topic == "/MSG/" + id + "/ROUTER" && ProtMsg::Parse(m.payload).Acao == "del";
  }));
}

TEST_F(ClientSession, APublishErrorResetsTheComponentAndTheSessionComesBack) {
  ClientProtocol& c = MakeClient();
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const std::string first = c.SessionID();
  ProtMsg bad = ProtMsg::Create();
  bad.IDOrigem = first;
  bad.IDDestino = "ROUTER";
  c.SendMessage(bad);  // a valid one first: nothing happens
  c.AdicionarRota(DirectRoute("wild+card"));
  bad.IDDestino = "wild+card";  // not a topic one may publish on
  c.SendMessage(bad);
  ASSERT_TRUE(Eventually([&] { return rec.HasLog("[SendMessageLocal] Componente fTTMSMQTTClient resetado com sucesso!"); }));
  EXPECT_TRUE(rec.HasLog("[SendMessageLocal] [trace: 1.1] Parametros: (SessionID: " + first +
                         ") (pDestino: wild+card) Erro: "));
  EXPECT_TRUE(rec.HasLog("[SendMessageLocal] Resetando componente fTTMSMQTTClient..."));
  // The fresh component is found unconnected by the ping timer, which
  // restarts the connection attempts.
  ASSERT_TRUE(Eventually([&] { return c.Connected() && c.SessionID() != first; })) << rec.AllLogs();
  EXPECT_TRUE(rec.HasLog("[PingStrategy] efetuando restart na thread FTimerConnect..."));
}

TEST_F(ClientSession, RejectionsForVersionOrIdentifierAreRetriedToo) {
  // A stand-in broker that answers every CONNECT with the given CONNACK code.
  for (const auto& [code, status] :
       {std::pair{1, MqttConnectionStatus::csConnectionRejected_InvalidProtocolVersion},
        std::pair{2, MqttConnectionStatus::csConnectionRejected_InvalidIdentifier}}) {
    const int port = test::FreeLoopbackPort();
    const int listener = test::ListenLoopback(port);
    std::atomic<bool> done{false};
    std::thread server([&, code = code] {
      while (!done) {
        const int fd = test::AcceptWithin(listener, 100ms);
        if (fd < 0) continue;
        char buf[256];
        (void)::recv(fd, buf, sizeof buf, 0);
        const unsigned char connack[] = {0x20, 0x02, 0x00, static_cast<unsigned char>(code)};
        (void)::send(fd, connack, sizeof connack, MSG_NOSIGNAL);
        ::close(fd);
      }
    });
    Recorder r;
    ClientProtocol& c = MakeClient({"127.0.0.1::"}, FastOptions(port));
    r.Attach(c);
    c.Connect();
    EXPECT_TRUE(Eventually([&, status = status] { return r.CountStatus(status) >= 3; })) << code;
    client.reset();
    done = true;
    server.join();
    ::close(listener);
  }
}

TEST_F(ClientSession, ListenersGetACopyOfEveryDeliveredMessage) {
  struct Listener : MensageriaListenerNewMsg {
    std::mutex mu;
    std::vector<std::string> got;
    void NovaMensagem(const ProtMsg& m) override {
      std::lock_guard l(mu);
      got.push_back(m.Mensagem);
    }
    size_t Count() {
      std::lock_guard l(mu);
      return got.size();
    }
  };
  auto listener = std::make_shared<Listener>();
  MqttSpy spy(broker.Port());
  ClientProtocol& c = MakeClient();
  c.RegisterListener(listener);
  c.RegisterListener(listener);  // once only
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  spy.Publish("/MSG/peer/" + c.SessionID(), "1|ID|peer|x||0|t|a||||||um");
  ASSERT_TRUE(Eventually([&] { return listener->Count() == 1; }));
  c.UnregisterListener(listener);
  spy.Publish("/MSG/peer/" + c.SessionID(), "1|ID|peer|x||0|t|a||||||dois");
  ASSERT_TRUE(Eventually([&] { return rec.Received().size() == 2; }));
  EXPECT_EQ(listener->Count(), 1u);
}

TEST_F(ClientSession, AnIdleSessionDoesNotSpin) {
  // The real clock: no ping for a minute, nothing but an idle socket.
  ClientProtocol::Options o;
  o.port = broker.Port();
  ClientProtocol& c = MakeClient({"127.0.0.1::"}, o);
  c.Connect();
  ASSERT_TRUE(WaitConnected());
  const auto cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
  };
  const double before = cpu();
  std::this_thread::sleep_for(1500ms);
  // A busy network loop would burn most of that on one core.
  EXPECT_LT(cpu() - before, 0.4);
  EXPECT_TRUE(c.Connected());
}

TEST(ClientStatusTexts, OneTextPerStatus) {
  EXPECT_EQ(ClientProtocol::GetStatusMessage(MqttConnectionStatus::csNotConnected), "Não conectado.");
  EXPECT_EQ(ClientProtocol::GetStatusMessage(MqttConnectionStatus::csConnectionRejected_ServerUnavailable),
            "Conexão rejeitada: Servidor indisponível.");
  EXPECT_EQ(ClientProtocol::GetStatusMessage(MqttConnectionStatus::csConnected), "Conectado.");
  EXPECT_EQ(ClientProtocol::GetStatusMessage(MqttConnectionStatus::csReconnecting), "Reconectando...");
}

}  // namespace
}  // namespace vyn
