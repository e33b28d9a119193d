// Round trips through a private mosquitto: a bare libmosquitto echo against
// the messaging client's echo, on the same broker in the same run, so the
// ratio is what counts (absolute numbers depend on the machine).
//
// One driver, driven from the main thread without a library thread, sends a
// message and waits for its answer before sending the next; the echoes take
// turns round trip by round trip so all see the same background noise. The
// client echo answers in two ways, in turn: (b) with SendMessage, which
// publishes on a send-pool task, and (c) with an ordered send, as a handler's
// answers leave (from the answering thread itself when no other ordered send
// is under way).
//
//   broker_roundtrip [--count N]
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ratio.h"
#include "core/event_loop.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWarmup = 200;
// Far above any normal time: an answer that never comes is a fault, a slow
// one on a busy machine is noise and only shows in the figures.
constexpr auto kRoundTripLimit = 60s;
constexpr auto kConnectLimit = 60s;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kBareIn = "bench/in";
constexpr const char* kBareOut = "bench/out";

// Something failed to connect or an answer never came: the run is void.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Republishes every payload of kBareIn on kBareOut from libmosquitto's own
// thread: the least any client can do per message.
class BareEcho {
 public:
  explicit BareEcho(int port) {
    mosq_ = mosquitto_new("bare-echo", true, this);
    if (mosq_ == nullptr) throw Failure("bare echo: mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &BareEcho::OnConnect);
    mosquitto_subscribe_callback_set(mosq_, &BareEcho::OnSubscribe);
    mosquitto_message_callback_set(mosq_, &BareEcho::OnMessage);
    if (mosquitto_connect(mosq_, kHost, port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(mosq_);
      throw Failure("bare echo: cannot connect to the broker");
    }
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kConnectLimit, [&] { return subscribed_; })) {
      l.unlock();
      Close();
      throw Failure("bare echo: no subscription acknowledgement from the broker");
    }
  }
  ~BareEcho() { Close(); }
  BareEcho(const BareEcho&) = delete;
  BareEcho& operator=(const BareEcho&) = delete;

 private:
  void Close() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }

  static void OnConnect(mosquitto* m, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(m, nullptr, kBareIn, 0);
  }
  static void OnSubscribe(mosquitto*, void* obj, int, int, const int*) {
    auto* self = static_cast<BareEcho*>(obj);
    {
      std::lock_guard l(self->mu_);
      self->subscribed_ = true;
    }
    self->cv_.notify_all();
  }
  static void OnMessage(mosquitto* m, void*, const mosquitto_message* msg) {
    mosquitto_publish(m, nullptr, kBareOut, msg->payloadlen, msg->payload, 0, false);
  }

  mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool subscribed_ = false;
};

// The sending side of both measures: single-threaded, so a publish is written
// to the socket at once and the wait is a plain select on it.
class Driver {
 public:
  explicit Driver(int port) {
    mosq_ = mosquitto_new("driver", true, this);
    if (mosq_ == nullptr) throw Failure("driver: mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &Driver::OnConnect);
    mosquitto_subscribe_callback_set(mosq_, &Driver::OnSubscribe);
    mosquitto_message_callback_set(mosq_, &Driver::OnMessage);
    if (mosquitto_connect(mosq_, kHost, port, 60) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(mosq_);
      mosq_ = nullptr;
      throw Failure("driver: cannot connect to the broker");
    }
    if (!Drive([&] { return connackRc_ >= 0; }, kConnectLimit) || connackRc_ != 0)
      throw Failure("driver: the broker did not accept the connection");
  }
  ~Driver() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop(mosq_, 10, 1);
    mosquitto_destroy(mosq_);
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void Subscribe(const std::string& topic) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 0) != MOSQ_ERR_SUCCESS ||
        !Drive([&] { return lastSubAck_ == mid; }, kConnectLimit))
      throw Failure("driver: no subscription acknowledgement for " + topic);
  }

  // Publishes `payload` and drives the socket until a message holding
  // `token` arrives on `replyTopic`. Answers to earlier, abandoned requests
  // carry other tokens and are passed over.
  std::optional<Clock::duration> RoundTrip(const std::string& topic, const std::string& payload,
                                           const std::string& replyTopic, const std::string& token,
                                           Clock::duration limit, std::string* reply) {
    expectTopic_ = &replyTopic;
    expectToken_ = token;
    got_ = false;
    const Clock::time_point start = Clock::now();
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), 0, false) != MOSQ_ERR_SUCCESS)
      throw Failure("driver: publish failed (connection lost?)");
    const bool ok = Drive([&] { return got_; }, limit);
    expectTopic_ = nullptr;
    if (!ok) return std::nullopt;
    if (reply != nullptr) *reply = std::move(reply_);
    return arrival_ - start;
  }

 private:
  template <class Pred>
  bool Drive(Pred done, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return false;
      const int rc = mosquitto_loop(mosq_, static_cast<int>(std::min<long long>(left.count() + 1, 100)), 1);
      if (rc != MOSQ_ERR_SUCCESS) throw Failure(std::string("driver: ") + mosquitto_strerror(rc));
    }
    return true;
  }

  static void OnConnect(mosquitto*, void* obj, int rc) { static_cast<Driver*>(obj)->connackRc_ = rc; }
  static void OnSubscribe(mosquitto*, void* obj, int mid, int, const int*) {
    static_cast<Driver*>(obj)->lastSubAck_ = mid;
  }
  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
    const Clock::time_point now = Clock::now();
    auto* self = static_cast<Driver*>(obj);
    if (self->expectTopic_ == nullptr || self->got_ || *self->expectTopic_ != msg->topic) return;
    const std::string_view payload(static_cast<const char*>(msg->payload),
                                   static_cast<size_t>(msg->payloadlen));
    if (payload.find(self->expectToken_) == std::string_view::npos) return;
    self->arrival_ = now;
    self->reply_.assign(payload);
    self->got_ = true;
  }

  mosquitto* mosq_ = nullptr;
  int connackRc_ = -1;
  int lastSubAck_ = -1;
  const std::string* expectTopic_ = nullptr;
  std::string expectToken_;
  bool got_ = false;
  Clock::time_point arrival_;
  std::string reply_;
};

// A production-report-like body of about 200 bytes.
std::string Body() {
  std::string body =
      R"({"Maquina":"INJ-07","Ordem":"OP-2024-00871","Produto":"TAMPA 38MM AZUL",)"
      R"("Quantidade":1250,"Refugo":12,"Turno":"B","Operador":"0457",)"
      R"("Inicio":"2024-03-11T06:00:00Z","Fim":"2024-03-11T14:00:00Z"})";
  body.resize(200, ' ');
  return body;
}

struct Series {
  const char* name;
  std::vector<double> us;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

class Bench {
 public:
  Bench(Driver& driver, std::string echoId) : driver_(driver), echoId_(std::move(echoId)) {
    base_ = vyn::ProtMsg::Create();
    base_.IDOrigem = "driver";
    base_.IDDestino = echoId_;
    base_.Tipo = "bench";
    base_.Acao = "echo";
    base_.Mensagem = Body();
    clientTopic_ = "/MSG/driver/" + echoId_;
    clientReply_ = "/MSG/" + echoId_ + "/driver";
  }

  size_t PayloadSize() const { return payloadSize_; }

  // Until the echo answers at all: its subscription may still be on its way.
  bool WaitReady(bool bare) {
    for (const auto end = Clock::now() + kConnectLimit; Clock::now() < end;)
      if (Once(bare, 250ms, nullptr)) return true;
    return false;
  }

  void Run(bool bare, int count, Series* out) {
    for (int i = 0; i < count; ++i) {
      const std::optional<double> us = Once(bare, kRoundTripLimit, out);
      if (!us)
        throw Failure(std::string(bare ? "bare echo" : "client echo") +
                      ": no answer within 60 s; aborted");
    }
  }

 private:
  // The text for the next request and the token that identifies its answer.
  std::pair<std::string, std::string> Next() {
    char seq[16];
    std::snprintf(seq, sizeof seq, "rt%08u", ++seq_);
    vyn::ProtMsg m = base_;
    m.Parametro1 = seq;
    return {m.ToText(), "|" + std::string(seq) + "|"};
  }

  std::optional<double> Once(bool bare, Clock::duration limit, Series* out) {
    const auto [text, token] = Next();
    payloadSize_ = text.size();
    std::string reply;
    const auto took = bare ? driver_.RoundTrip(kBareIn, text, kBareOut, token, limit, &reply)
                           : driver_.RoundTrip(clientTopic_, text, clientReply_, token, limit, &reply);
    if (!took) return std::nullopt;
    Check(bare, text, reply);
    const double us = std::chrono::duration<double, std::micro>(*took).count();
    if (out != nullptr) out->us.push_back(us);
    return us;
  }

  // Outside the timed part: the answer must be the echo it claims to be.
  void Check(bool bare, const std::string& sent, const std::string& reply) const {
    if (bare) {
      if (reply != sent) throw Failure("bare echo: the answer differs from the request");
      return;
    }
    const vyn::ProtMsg req = vyn::ProtMsg::Parse(sent);
    const vyn::ProtMsg ans = vyn::ProtMsg::Parse(reply);
    if (ans.IDOrigem != echoId_ || ans.IDDestino != "driver" || ans.ID != req.ID ||
        ans.Parametro1 != req.Parametro1 || ans.Mensagem != req.Mensagem)
      throw Failure("client echo: the answer is not the echo of the request");
  }

  Driver& driver_;
  std::string echoId_;
  vyn::ProtMsg base_;
  std::string clientTopic_, clientReply_;
  unsigned seq_ = 0;
  size_t payloadSize_ = 0;
};

bool ParseCount(int argc, char** argv, int* count) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 10'000'000) return false;
      *count = static_cast<int>(n);
    } else {
      return false;
    }
  }
  return true;
}

int Main(int count) {
  mosquitto_lib_init();
  std::unique_ptr<vyn::test::MosquittoBroker> broker;
  try {
    broker = std::make_unique<vyn::test::MosquittoBroker>();
  } catch (const std::exception& e) {
    throw Failure(std::string("cannot start the private broker: ") + e.what());
  }
  const int port = broker->Port();

  BareEcho bare(port);

  vyn::EventLoop loop;
  loop.Start();
  vyn::ClientProtocol::Options options;
  options.port = port;
  auto echo = std::make_unique<vyn::ClientProtocol>(loop, options);
  echo->SetGrupo("BENCH");
  echo->SetSubGrupo("ECHO");
  echo->SetNome("ECHO");
  echo->SetNomeInstancia("ECHO_bench");
  echo->SetConexaoExterna(false);
  echo->SetListaConexao({std::string(kHost) + "::"});
  vyn::ClientProtocol* self = echo.get();
  std::atomic<bool> ordered{false};
  echo->OnReciveMsg = [self, &ordered](const vyn::ProtMsg& m) {
    vyn::ProtMsg answer = m;
    answer.IDDestino = m.IDOrigem;
    answer.IDOrigem = self->SessionID();
    if (ordered)
      self->SendMessage(std::vector<vyn::ProtMsg>{std::move(answer)});
    else
      self->SendMessage(answer);
  };
  // Stops the client before the loop whatever happens below.
  struct Teardown {
    std::unique_ptr<vyn::ClientProtocol>& echo;
    vyn::EventLoop& loop;
    ~Teardown() {
      echo.reset();
      loop.Stop();
    }
  } teardown{echo, loop};

  try {
    echo->Connect();
  } catch (const std::exception& e) {
    throw Failure(std::string("client echo: ") + e.what());
  }
  const Clock::time_point deadline = Clock::now() + kConnectLimit;
  while (!echo->Connected()) {
    if (Clock::now() > deadline) throw Failure("client echo: not connected after 60 s");
    std::this_thread::sleep_for(5ms);
  }
  const std::string echoId = echo->SessionID();
  // No router here: the echo is told how to reach the driver directly.
  echo->AdicionarRota(vyn::test::DirectRoute("driver"));

  Driver driver(port);
  driver.Subscribe(kBareOut);
  driver.Subscribe("/MSG/" + echoId + "/driver");

  Bench bench(driver, echoId);
  if (!bench.WaitReady(true)) throw Failure("bare echo: never answered");
  if (!bench.WaitReady(false)) throw Failure("client echo: never answered");
  bench.Run(true, kWarmup, nullptr);
  bench.Run(false, kWarmup, nullptr);
  ordered = true;
  bench.Run(false, kWarmup, nullptr);

  // One round trip each in turns, the first side moving on each round.
  auto once = [&](bool bare, bool emOrdem) {
    ordered = emOrdem;
    Series one{"", {}};
    bench.Run(bare, 1, &one);
    return one.us.back();
  };
  auto got = vyn::bench::Rotate(count, {[&] { return once(true, false); }, [&] { return once(false, false); },
                                        [&] { return once(false, true); }});
  Series a{"bare echo", std::move(got[0])}, b{"our client", std::move(got[1])}, c{"ordered", std::move(got[2])};

  std::printf("broker round trips on 127.0.0.1:%d, %d each after %d warm-up, payload %zu bytes, in turns\n",
              port, count, kWarmup, bench.PayloadSize());
  const double aP99 = Percentile(a.us, 0.99), bP99 = Percentile(b.us, 0.99), cP99 = Percentile(c.us, 0.99);
  vyn::bench::PrintSpread(std::string("(a) ") + a.name, a.us, "us");
  vyn::bench::PrintSpread(std::string("(b) ") + b.name, b.us, "us");
  vyn::bench::PrintSpread(std::string("(c) ") + c.name, c.us, "us");
  std::printf("  p99: (a) %.1f us, (b) %.1f us: %.2fx, (c) %.1f us: %.2fx\n", aP99, bP99, aP99 > 0 ? bP99 / aP99 : 0.0,
              cP99, aP99 > 0 ? cP99 / aP99 : 0.0);
  vyn::bench::PrintGoal("ratio (b)/(a) median", vyn::bench::Median(b.us) / vyn::bench::Median(a.us), 0);
  vyn::bench::PrintGoal("ratio (c)/(a) median", vyn::bench::Median(c.us) / vyn::bench::Median(a.us), 1.2);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 3000;
  if (!ParseCount(argc, argv, &count)) {
    std::fprintf(stderr, "usage: %s [--count N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(count);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "broker_roundtrip: %s\n", e.what());
    return 1;
  }
}
