// Chunked messages and file transfer through a real broker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "messaging/client_protocol.h"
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

// The client's clock runs 100 times faster; no pings, whose time-out would be
// 0.3 s of wall time (they have tests of their own).
constexpr double kScale = 100.0;

// Gives each test its own broker, event loop and client, with the client's callbacks appending to
// vectors that the tests read back. The client is built in Connect, not in SetUp, so a test can
// change `options` first. Anything that needs the session ID, such as Published, Chunk or Inject,
// must come after Connect.
class Chunking : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.Start();
    ClientProtocol::Options o;
    o.port = broker.Port();
    o.timing.connectInterval = 100ms;
    o.timing.pingInterval = 100ms;
    o.timing.fileAckPoll = 5ms;
    o.timing.outgoingPoll = 5ms;
    // At this scale the minute between two log lines about dropped messages takes 0.6 s, short
    // enough for a test to wait for the second one.
    o.clock = test::ScaledClock(kScale);
    test::NoPings(o);
    options = o;
  }
  void TearDown() override {
    // The callbacks capture `this` and use `mu` and the vectors. Those are declared after
    // `client`, so C++ would destroy them before it. Resetting the client here ends it while they
    // still exist and while the loop it refers to is still running.
    client.reset();
    loop.Stop();
  }

  ClientProtocol& Connect() {
    client = std::make_unique<ClientProtocol>(loop, options);
    client->SetGrupo("SERVER");
    client->SetSubGrupo("CONNECT");
    client->SetNome("JUV");
    client->SetNomeInstancia("JUV_serverjuv");
    client->SetConexaoExterna(false);
    client->SetListaConexao({"127.0.0.1::"});
    // The callbacks are set before Connect is called, so nothing that arrives early goes
    // unrecorded.
    client->OnReciveMsg = [this](const ProtMsg& m) {
      if (m.Acao == "ping.result") return;  // its own liveness pings
      std::lock_guard l(mu);
      received.push_back(m);
    };
    client->OnLog = [this](LogType, const std::string& line) {
      std::lock_guard l(mu);
      logs.push_back(line);
    };
    client->AoConcluirEnvioArquivo = [this](const ProtMsg& m) {
      std::lock_guard l(mu);
      concluded.push_back(m);
    };
    client->AoAbortarEnvioArquivo = [this](const ProtMsg& m) {
      std::lock_guard l(mu);
      aborted.push_back(m);
    };
    // The watcher listens before the client connects, or it could miss the registration that
    // WaitRegistered looks for. The `+` stands for the session ID, not known to the test yet.
    watcher.Subscribe("/MSG/+/ROUTER");
    client->Connect();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a reference.
    EXPECT_TRUE(test::WaitRegistered(*client, watcher));  // from then on it hears us
    // The route to itself that the router would give.
    client->AdicionarRota(test::DirectRoute(client->SessionID()));
    return *client;
  }

  // The chunks the client published towards `target`, of messages of type `tipo`.
  std::vector<ProtMsg> Published(MqttSpy& spy, const std::string& target, const std::string& tipo) {
    std::vector<ProtMsg> out;
    for (const auto& m : spy.Messages()) {
      // Topics name the sender first and the receiver second, so only what this client sent to
      // `target` gets parsed.
      if (m.topic != "/MSG/" + client->SessionID() + "/" + target) continue;
      ProtMsg p = ProtMsg::Parse(m.payload);
      if (p.Tipo == tipo) out.push_back(p);
    }
    return out;
  }

  // Returns a copy taken under the lock, so a test can inspect it while messages still arrive. Two
  // calls may therefore give different lists.
  std::vector<ProtMsg> Received() {
    std::lock_guard l(mu);
    return received;
  }
  bool HasLog(const std::string& text) {
    std::lock_guard l(mu);
    for (const auto& line : logs)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  ProtMsg Chunk(const std::string& id, const std::string& controle, const std::string& body) {
    return test::ChunkFromSpy(client->SessionID(), id, controle, body);
  }
  // Publishes straight to the broker with "spy" as the sender, so a test decides the exact header,
  // body and order of the chunks the client receives.
  void Inject(MqttSpy& spy, const ProtMsg& m) { spy.Publish("/MSG/spy/" + client->SessionID(), m.ToText()); }

  // Members are built in the order declared: the broker must be up before the watcher asks for its
  // port.
  MosquittoBroker broker;
  MqttSpy watcher{broker.Port(), "watcher"};
  EventLoop loop;
  ClientProtocol::Options options;
  std::unique_ptr<ClientProtocol> client;
  // Guards the message vectors and `logs`, which the callbacks fill and the tests read.
  std::mutex mu;
  std::vector<ProtMsg> received, concluded, aborted;
  std::vector<std::string> logs;
};

TEST_F(Chunking, TextBodiesAreCutAfterEveryChunkSizeByteAndAfterTheLast) {
  struct Case {
    size_t size;
    std::vector<std::pair<std::string, size_t>> chunks;  // header, body bytes
  };
  // The number in a header is the zero-based position of the chunk's last byte in the whole body.
  // For 5,000,000 bytes the first chunk covers 0 to 2048000, one byte more than the second, which
  // covers 2048001 to 4096000; the last covers 4096001 to 4999999, 903,999 bytes. Bodies of zero
  // and one byte share the header SFIM:0, so only the body tells them apart.
  const std::vector<Case> cases = {
      {10, {{"SFIM:9", 10}}},
      {0, {{"SFIM:0", 0}}},
      {1, {{"SFIM:0", 1}}},
      {2048001, {{"SFIM:2048000", 2048001}}},
      {2048002, {{"S1:2048000", 2048001}, {"SFIM:2048001", 1}}},
      {5000000, {{"S1:2048000", 2048001}, {"S2:4096000", 2048000}, {"SFIM:4999999", 903999}}},
  };
  MqttSpy spy(broker.Port());
  ClientProtocol& c = Connect();
  spy.Subscribe("/MSG/" + c.SessionID() + "/ROUTER");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.size);
    spy.Clear();
    ProtMsg m = ProtMsg::Create();
    m.IDDestino = "ROUTER";
    m.Tipo = "teste";
    m.Mensagem = std::string(k.size, 'x');
    c.SendMessage(m);
    // This message's chunks only: a late copy of the previous case's may
    // still reach the spy after the Clear.
    auto ofThis = [&] {
      std::vector<ProtMsg> mine;
      for (const ProtMsg& p : Published(spy, "ROUTER", "teste"))
        if (p.ID == m.ID) mine.push_back(p);
      return mine;
    };
    // The count must match before the loop below, which uses the same index for the chunks and the
    // expected list.
    ASSERT_TRUE(Eventually([&] { return ofThis().size() == k.chunks.size(); }));
    const auto chunks = ofThis();
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].Controle, k.chunks[i].first);
      EXPECT_EQ(chunks[i].Mensagem.size(), k.chunks[i].second);
      EXPECT_EQ(chunks[i].ID, m.ID);
    }
  }
}

TEST_F(Chunking, BodiesTravelInTheWindowsRepertoire) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = Connect();
  spy.Subscribe("/MSG/" + c.SessionID() + "/ROUTER");
  ProtMsg m = ProtMsg::Create();
  m.IDDestino = "ROUTER";
  m.Tipo = "teste";
  m.Mensagem = "Manutenção € 日本";
  c.SendMessage(m);
  ASSERT_TRUE(Eventually([&] { return Published(spy, "ROUTER", "teste").size() == 1; }));
  const ProtMsg got = Published(spy, "ROUTER", "teste").front();
  // Windows-1252 has ç, ã and €, so they survive; each of the two Japanese characters becomes one
  // question mark.
  EXPECT_EQ(got.Mensagem, "Manutenção € ??");
  // The position counts Windows-1252 bytes. In UTF-8 the same text takes 19 bytes and would end at
  // 18.
  EXPECT_EQ(got.Controle, "SFIM:14");  // 15 single-byte characters
}

TEST_F(Chunking, ReceivedChunksAreJoinedBeforeDelivery) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = Connect();
  (void)c;
  // Exactly a full first chunk, positions 0 to 2048000.
  const std::string big(2048001, 'a');
  // Two messages interleaved, plus one complete in itself and one with no header.
  Inject(spy, Chunk("MSGA00000000001", "S1:2048000", big));
  Inject(spy, Chunk("MSGB00000000001", "S1:2", "xyz"));
  Inject(spy, Chunk("MSGC00000000001", "SFIM:3", "solo"));
  Inject(spy, Chunk("MSGA00000000001", "S2:4096000", std::string(2048000, 'b')));
  // Three bytes in Windows-1252, positions 3 to 5, although five in UTF-8.
  Inject(spy, Chunk("MSGB00000000001", "SFIM:5", "ção"));
  Inject(spy, Chunk("MSGD00000000001", "", "sem cabeçalho"));
  Inject(spy, Chunk("MSGA00000000001", "SFIM:4999999", std::string(903999, 'c')));
  ASSERT_TRUE(Eventually([&] { return Received().size() == 4; }));
  const auto got = Received();
  // Messages come out in the order they are completed, not started: MSGA was first to begin and is
  // last to arrive.
  EXPECT_EQ(got[0].ID, "MSGC00000000001");
  EXPECT_EQ(got[0].Mensagem, "solo");
  EXPECT_EQ(got[1].ID, "MSGB00000000001");
  EXPECT_EQ(got[1].Mensagem, "xyzção");
  EXPECT_EQ(got[2].Mensagem, "sem cabeçalho");
  EXPECT_EQ(got[3].ID, "MSGA00000000001");
  ASSERT_EQ(got[3].Mensagem.size(), 5000000u);
  EXPECT_EQ(got[3].Mensagem, big + std::string(2048000, 'b') + std::string(903999, 'c'));
  // The joined message carries the header of its last chunk.
  EXPECT_EQ(got[3].Controle, "SFIM:4999999");
}

// Unlike S chunks, B chunks are not held for joining: each one reaches OnReciveMsg with its own
// header. The bodies here are far shorter than their headers say, and they are delivered all the
// same.
TEST_F(Chunking, ReceivedFileChunksAreAcknowledgedAndDeliveredOneByOne) {
  MqttSpy spy(broker.Port());
  ClientProtocol& c = Connect();
  c.AdicionarRota(test::DirectRoute("spy"));
  spy.Subscribe("/MSG/" + c.SessionID() + "/spy");
  Inject(spy, Chunk("FILE00000000001", "B1:2048000", std::string(10, '\x01')));
  // These two bytes are the UTF-8 form of ÿ, the single byte 0xFF in Windows-1252.
  Inject(spy, Chunk("FILE00000000001", "BFIM:2048010", "\xC3\xBF"));
  ASSERT_TRUE(Eventually([&] { return Received().size() == 2; }));
  EXPECT_EQ(Received()[0].Controle, "B1:2048000");
  EXPECT_EQ(Received()[0].Mensagem, std::string(10, '\x01'));
  EXPECT_EQ(Received()[1].Controle, "BFIM:2048010");
  ASSERT_TRUE(Eventually([&] { return Published(spy, "spy", "arquivo").size() == 2; }));
  for (const ProtMsg& ack : Published(spy, "spy", "arquivo")) {
    EXPECT_EQ(ack.Acao, "b.event");
    // The acknowledgement is a message with an ID of its own; the file's ID travels in Parametro1.
    EXPECT_EQ(ack.Parametro1, "FILE00000000001");
    EXPECT_EQ(ack.IDDestino, "spy");
    EXPECT_NE(ack.ID, "FILE00000000001");
    EXPECT_EQ(ProClienteDescricao::Parse(ack.Mensagem).NomeInstancia, "JUV_serverjuv");
  }
}

TEST_F(Chunking, IncompleteMessagesAreDroppedAfterTheirTime) {
  // Must be set before Connect, which hands the options to the client. The 3 s advance below then
  // exceeds the limit of 2 s.
  options.timing.reassemblySeconds = 2;
  // The client's seconds pass only when the test moves its clock, however
  // slowly the chunks travel.
  test::ManualClock clock;
  options.clock = clock.Function();
  MqttSpy spy(broker.Port());
  Connect();
  Inject(spy, Chunk("LOST00000000001", "S1:2", "abc"));
  // Held (a round trip shows the client had it), then more than its time
  // passes before the rest comes.
  spy.Subscribe("/MSG/" + client->SessionID() + "/spy");
  ASSERT_TRUE(test::IsLiveRoundTrip(*client, spy, "spy"));
  clock.Advance(3s);
  Inject(spy, Chunk("LOST00000000001", "SFIM:5", "def"));
  // Its end alone is never taken for the message: what follows it comes first.
  Inject(spy, Chunk("NEXT00000000001", "SFIM:3", "next"));
  // Waits for any message, not for NEXT: had the end of LOST been delivered, it would be first in
  // the list and the checks below would fail.
  ASSERT_TRUE(Eventually([&] { return !Received().empty(); }));
  EXPECT_TRUE(HasLog("[TClientProtocol] Mensagem incompleta descartada (ID: LOST00000000001)"));
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0].ID, "NEXT00000000001");
}

// With a bound of 100 bytes, OLD and NEW together need 120, so OLD goes and NEW completes with 60
// + 10 = 70. BIG reaches 120 by itself with no other buffer left to drop, so it is dropped too.
TEST_F(Chunking, HeldChunksStayWithinTheirByteBound) {
  options.timing.reassemblyMaxBytes = 100;
  MqttSpy spy(broker.Port());
  Connect();
  Inject(spy, Chunk("OLD000000000001", "S1:59", std::string(60, 'o')));
  Inject(spy, Chunk("NEW000000000001", "S1:59", std::string(60, 'n')));  // pushes OLD out
  Inject(spy, Chunk("NEW000000000001", "SFIM:69", std::string(10, 'n')));
  Inject(spy, Chunk("BIG000000000001", "S1:59", std::string(60, 'b')));
  Inject(spy, Chunk("BIG000000000001", "S2:119", std::string(60, 'b')));  // alone too large
  Inject(spy, Chunk("BIG000000000001", "SFIM:129", std::string(10, 'b')));  // its end: discarded
  Inject(spy, Chunk("END000000000001", "SFIM:2", "end"));
  // END was sent last, so its arrival shows that the chunks of BIG were handled before it without
  // a delivery.
  ASSERT_TRUE(Eventually([&] { return Received().size() == 2; }));
  EXPECT_EQ(Received()[0].Mensagem, std::string(70, 'n'));
  EXPECT_EQ(Received()[1].ID, "END000000000001");
  EXPECT_TRUE(HasLog("descartada (ID: OLD000000000001)"));
  // Drops are logged together, at most one line a minute.
  EXPECT_TRUE(Eventually([&] { return HasLog("descartada (ID: BIG000000000001)"); }));
}

}  // namespace
}  // namespace vyn
