// Reassembly of received chunks under its bounds: in-process cases of the
// buffers themselves, then a client on the real broker with a clock the test
// moves.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "messaging/chunk_reassembly.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"
#include "support/wait.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using Result = ChunkReassembly::Result;

constexpr double kSecond = 1.0 / 86400.0;

// A reassembly with small bounds, its log lines and its memory releases.
struct Bench {
  explicit Bench(ReassemblyLimits limits = Small())
      : r(limits, [this](const std::string& line) { logs.push_back(line); }, [this] { ++releases; }) {}

  static ReassemblyLimits Small() {
    ReassemblyLimits l;
    l.maxIdleSeconds = 300;
    l.maxBytes = 1000;
    l.maxBuffers = 3;
    l.maxDroppedIds = 100;
    l.logEverySeconds = 60;
    l.releaseAfterBytes = 500;
    return l;
  }

  // Offers a chunk at `seconds` on the test's clock; the body it ends with.
  Result Offer(const std::string& id, const std::string& controle, std::string body, double seconds = 0,
               std::string* out = nullptr) {
    const Result result = r.Offer(id, controle, body, t0 + seconds * kSecond);
    if (out != nullptr) *out = body;
    return result;
  }

  const TDateTime t0 = EncodeDateTime(2026, 3, 2, 8, 0, 0);
  std::vector<std::string> logs;
  int releases = 0;
  ChunkReassembly r;
};

TEST(ChunkReassembly, JoinsInterleavedMessagesAndPassesSingleChunks) {
  Bench b;
  std::string body;
  EXPECT_EQ(b.Offer("A", "S1:2", "abc"), Result::kHeld);
  EXPECT_EQ(b.Offer("B", "S1:2", "xyz"), Result::kHeld);
  EXPECT_EQ(b.Offer("C", "SFIM:3", "solo", 0, &body), Result::kComplete);
  EXPECT_EQ(body, "solo");
  EXPECT_EQ(b.Offer("A", "SFIM:5", "ção", 0, &body), Result::kComplete);
  EXPECT_EQ(body, "abcção");
  EXPECT_EQ(b.r.Buffers(), 1u);
  EXPECT_EQ(b.r.Bytes(), 3u);  // Windows-1252 bytes of B
  // A header that names no last chunk of its own kind still ends a buffer.
  EXPECT_EQ(b.Offer("B", "XFIM:9", "!", 0, &body), Result::kComplete);
  EXPECT_EQ(body, "xyz!");
  EXPECT_EQ(b.r.Buffers(), 0u);
  EXPECT_TRUE(b.logs.empty());
}

TEST(ChunkReassembly, TheRestOfADroppedMessageIsNeverDelivered) {
  struct Case {
    const char* name;
    void (*drop)(Bench&);  // drops message "M" after its first chunk at t=0
    double later;          // when the rest arrives
  };
  const std::vector<Case> cases = {
      {"idle too long", [](Bench&) {}, 301},
      {"too many buffers",
       [](Bench& b) {
         for (const char* id : {"N1", "N2", "N3"}) b.Offer(id, "S1:0", "n", 1);
       },
       2},
      {"too many bytes", [](Bench& b) { b.Offer("N1", "S1:900", std::string(901, 'n'), 1); }, 2},
      {"alone too large", [](Bench& b) { b.Offer("M", "S2:1099", std::string(1000, 'm'), 1); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    ASSERT_EQ(b.Offer("M", "S1:99", std::string(100, 'm')), Result::kHeld);
    c.drop(b);
    EXPECT_EQ(b.Offer("M", "S3:2048999", "more", c.later), Result::kDiscarded);
    EXPECT_EQ(b.Offer("M", "SFIM:3000000", "end", c.later), Result::kDiscarded);
    ASSERT_EQ(b.logs.size(), 1u);
    EXPECT_EQ(b.logs[0], "[TClientProtocol] Mensagem incompleta descartada (ID: M)");
    // The last chunk ends the memory of it: the ID may come again.
    EXPECT_EQ(b.Offer("M", "SFIM:1", "ok", c.later), Result::kComplete);
  }
}

TEST(ChunkReassembly, PiecesOfAMessageWhoseStartWasNeverSeenAreDiscarded) {
  // Also when the drop is no longer remembered: the header tells a first
  // chunk and a message of one chunk from the rest of a longer one.
  Bench b;
  std::string body;
  EXPECT_EQ(b.Offer("X", "S2:4096000", "middle"), Result::kDiscarded);
  EXPECT_EQ(b.Offer("X", "SFIM:4999999", "end"), Result::kDiscarded);
  EXPECT_EQ(b.Offer("Y", "SFIM:2048000", "longest single chunk", 0, &body), Result::kComplete);
  EXPECT_EQ(b.Offer("Z", "SFIM:x", "odd header", 0, &body), Result::kComplete);
  EXPECT_EQ(body, "odd header");
  EXPECT_EQ(b.r.Buffers(), 0u);
}

TEST(ChunkReassembly, AgeCountsFromTheLatestChunk) {
  Bench b;
  std::string body;
  double t = 0;
  EXPECT_EQ(b.Offer("SLOW", "S1:0", "a", t), Result::kHeld);
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(b.Offer("SLOW", "S" + std::to_string(i) + ":0", "a", t += 299), Result::kHeld);
  EXPECT_EQ(b.Offer("SLOW", "SFIM:0", "b", t += 299, &body), Result::kComplete);
  EXPECT_EQ(body, "aaaaab");
  EXPECT_TRUE(b.logs.empty());
}

TEST(ChunkReassembly, TheLeastRecentlyActiveGoFirst) {
  Bench b;
  b.Offer("A", "S1:0", "a", 0);
  b.Offer("B", "S1:0", "b", 1);
  b.Offer("C", "S1:0", "c", 2);
  b.Offer("A", "S2:0", "a", 3);  // A is busy again: B is now the least active
  b.Offer("D", "S1:0", "d", 4);
  EXPECT_EQ(b.r.Buffers(), 3u);
  EXPECT_EQ(b.Offer("B", "SFIM:0", "b", 5), Result::kDiscarded);
  std::string body;
  EXPECT_EQ(b.Offer("A", "SFIM:0", "a", 5, &body), Result::kComplete);
  EXPECT_EQ(body, "aaa");
  // Bytes: room is made from the least active too, never from the message
  // being added to.
  Bench bytes;
  bytes.Offer("A", "S1:399", std::string(400, 'a'), 0);
  bytes.Offer("B", "S1:399", std::string(400, 'b'), 1);
  EXPECT_EQ(bytes.Offer("B", "S2:599", std::string(200, 'b'), 2), Result::kHeld);  // 1000: fits
  EXPECT_EQ(bytes.Offer("B", "S3:799", std::string(200, 'b'), 3), Result::kHeld);  // pushes A out
  EXPECT_EQ(bytes.r.Bytes(), 800u);
  EXPECT_EQ(bytes.Offer("A", "SFIM:0", "a", 4), Result::kDiscarded);
}

TEST(ChunkReassembly, DropsAreLoggedOnceAMinuteWithCountAndLargestId) {
  ReassemblyLimits limits = Bench::Small();
  limits.maxDroppedIds = 10000;
  Bench b(limits);
  // 5,000 unfinished messages through 3 buffers in 30 seconds.
  char id[16];
  for (int i = 0; i < 5000; ++i) {
    std::snprintf(id, sizeof id, "ID%05d", i);
    b.Offer(id, "S1:0", "x", i * 0.006);
  }
  ASSERT_EQ(b.logs.size(), 1u);
  EXPECT_EQ(b.logs[0], "[TClientProtocol] Mensagem incompleta descartada (ID: ID00000)");
  b.r.Tick(b.t0 + 59 * kSecond);
  EXPECT_EQ(b.logs.size(), 1u);
  b.r.Tick(b.t0 + 61 * kSecond);
  ASSERT_EQ(b.logs.size(), 2u);
  EXPECT_EQ(b.logs[1], "[TClientProtocol] Mensagens incompletas descartadas: 4996 (maior ID: ID04996)");
  b.r.Tick(b.t0 + 200 * kSecond);
  EXPECT_EQ(b.logs.size(), 2u);  // nothing new, nothing written
  EXPECT_EQ(b.r.Buffers(), 3u);
  EXPECT_EQ(b.r.RememberedDrops(), 4997u);
}

TEST(ChunkReassembly, FreedMemoryGoesBackToTheSystem) {
  Bench b;
  b.Offer("A", "S1:299", std::string(300, 'a'));
  b.r.ReleaseIfDue();
  EXPECT_EQ(b.releases, 0);
  b.Offer("A", "SFIM:599", std::string(300, 'a'));  // 600 bytes freed with the buffer
  b.r.ReleaseIfDue();
  EXPECT_EQ(b.releases, 1);
  b.r.ReleaseIfDue();
  EXPECT_EQ(b.releases, 1);
  // Whatever was freed since goes back at the next tick.
  b.Offer("B", "SFIM:0", "b");
  b.Offer("C", "S1:0", "c");
  b.Offer("C", "SFIM:1", "c");
  b.r.Tick(b.t0);
  EXPECT_EQ(b.releases, 2);
  b.r.Tick(b.t0);
  EXPECT_EQ(b.releases, 2);
}

// ---------------------------------------------------------------------------
// A client on the real broker; pings off and a clock that moves only when
// the test moves it.

class Reassembly : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.Start();
    options.port = broker.Port();
    options.timing.connectInterval = 100ms;
    options.timing.pingInterval = 100ms;
    test::NoPings(options);
    options.clock = clock.Function();
  }
  void TearDown() override {
    client.reset();
    loop.Stop();
  }

  ClientProtocol& Connect() {
    client = std::make_unique<ClientProtocol>(loop, options);
    test::AsPlantServer(*client, "JUV");
    recorder.Attach(*client);
    EXPECT_TRUE(test::ConnectAndRegister(*client, broker.Port()));
    return *client;
  }

  ProtMsg Chunk(const std::string& id, const std::string& controle, std::string body) {
    return test::ChunkFromSpy(client->SessionID(), id, controle, std::move(body));
  }
  void Inject(const ProtMsg& m) { spy.Publish("/MSG/spy/" + client->SessionID(), m.ToText()); }
  // Everything published so far has been handled by the client.
  void Barrier() { ASSERT_TRUE(test::IsLiveRoundTrip(*client, spy, "spy")); }

  test::MosquittoBroker broker;
  test::MqttSpy spy{broker.Port(), "spy"};
  EventLoop loop;
  test::ManualClock clock;
  ClientProtocol::Options options;
  std::unique_ptr<ClientProtocol> client;
  test::ClientRecorder recorder;
};

TEST_F(Reassembly, ASlowLargeMessageIsDeliveredWhole) {
  // 5 MB in three chunks, four minutes apart: ten minutes from first to last.
  Connect();
  spy.Subscribe("/MSG/" + client->SessionID() + "/spy");
  const std::string a(2048001, 'a'), b(2048000, 'b'), c(903999, 'c');
  Inject(Chunk("SLOW00000000001", "S1:2048000", a));
  Barrier();
  EXPECT_EQ(client->MensagensParciais(), 1u);
  EXPECT_EQ(client->BytesParciais(), a.size());
  clock.Advance(240s);
  Inject(Chunk("SLOW00000000001", "S2:4096000", b));
  Barrier();
  clock.Advance(240s);
  Inject(Chunk("SLOW00000000001", "SFIM:4999999", c));
  ASSERT_TRUE(test::Eventually([&] { return !recorder.Received("teste").empty(); }, test::kWaitLimit));
  const ProtMsg got = recorder.Received("teste").front();
  EXPECT_EQ(got.ID, "SLOW00000000001");
  ASSERT_EQ(got.Mensagem.size(), 5000000u);
  EXPECT_TRUE(got.Mensagem == a + b + c);
  EXPECT_FALSE(recorder.HasLog("descartad"));
  EXPECT_EQ(client->MensagensParciais(), 0u);
}

TEST_F(Reassembly, AChunkedMessageWhoseBufferWasDroppedIsNeverDelivered) {
  Connect();
  spy.Subscribe("/MSG/" + client->SessionID() + "/spy");
  Inject(Chunk("LATE00000000001", "S1:2048000", std::string(2048001, 'a')));
  Barrier();
  clock.Advance(301s);
  Inject(Chunk("LATE00000000001", "S2:4096000", std::string(2048000, 'b')));
  Inject(Chunk("LATE00000000001", "SFIM:4999999", std::string(903999, 'c')));
  Inject(Chunk("NEXT00000000001", "SFIM:3", "next"));
  ASSERT_TRUE(test::Eventually([&] { return !recorder.Received("teste").empty(); }, test::kWaitLimit));
  Barrier();
  ASSERT_EQ(recorder.Received("teste").size(), 1u);
  EXPECT_EQ(recorder.Received("teste")[0].ID, "NEXT00000000001");
  EXPECT_EQ(recorder.CountLog("Mensagem incompleta descartada (ID: LATE00000000001)"), 1u);
  EXPECT_EQ(client->MensagensParciais(), 0u);
}

TEST_F(Reassembly, EightyThousandUnfinishedMessagesHoldOnlyTheBoundedBuffers) {
  Connect();
  spy.Subscribe("/MSG/" + client->SessionID() + "/spy");
  constexpr int kMessages = 80000;
  constexpr int kBatch = 500;
  char id[16];
  for (int i = 0; i < kMessages; ++i) {
    std::snprintf(id, sizeof id, "FLOOD%010d", i);
    Inject(Chunk(id, "S1:2048000", "parte " + std::to_string(i)));
    // The broker drops messages a slow subscriber leaves queued: a round
    // trip now and then keeps the client in step.
    if ((i + 1) % kBatch == 0) Barrier();
  }
  EXPECT_EQ(client->MensagensParciais(), 1000u);
  // Ordinary messages pass as before.
  Inject(Chunk("PLAIN0000000001", "SFIM:4", "comum"));
  ASSERT_TRUE(test::Eventually([&] { return recorder.Received("teste").size() == 1; }, test::kWaitLimit));
  // One line for the first drop; the others wait for the minute to pass.
  EXPECT_EQ(recorder.CountLog("descartad"), 1u) << recorder.AllLogs();
  // A minute on, the client's next tick writes the rest in one line, though
  // nothing more arrives: the flood dropped 79,000, the first logged alone.
  clock.Advance(60s);
  EXPECT_TRUE(test::Eventually([&] { return recorder.CountLog("descartad") == 2; }, test::kWaitLimit));
  EXPECT_TRUE(recorder.HasLog("Mensagens incompletas descartadas: 78999 (maior ID: FLOOD0000078999)"))
      << recorder.AllLogs();
  Barrier();
  EXPECT_EQ(recorder.CountLog("descartad"), 2u) << recorder.AllLogs();
  EXPECT_EQ(client->MensagensParciais(), 1000u);
}

}  // namespace
}  // namespace vyn
