// A 5 MB body from one messaging client to another through a private
// mosquitto, cut into chunks on the way out and joined on the way in, against
// one raw publish of the same bytes between two bare libmosquitto clients on
// the same broker in the same run. Times run from the send call to the
// receiver's callback holding the whole body; the ratio is what counts.
//
// The two kinds take turns, one transfer each, so both see the same
// background noise.
//
//   chunk_roundtrip [--count N]
#include <mosquitto.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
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
#include "support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kBodyBytes = 5'000'000;
constexpr int kWarmup = 2;
// Far above any normal time: a transfer that never ends is a fault, a slow
// one on a busy machine is noise and only shows in the figures.
constexpr auto kTransferLimit = 60s;
constexpr auto kConnectLimit = 60s;
constexpr const char* kHost = "127.0.0.1";
constexpr const char* kRawTopic = "bench/chunk";

// Something failed to connect or a transfer never completed: the run is void.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Printable ASCII in numbered lines, so a misplaced chunk shows in the check.
std::string Body() {
  std::string body;
  body.reserve(kBodyBytes + 128);
  char line[128];
  for (unsigned n = 0; body.size() < kBodyBytes; ++n) {
    const int len = std::snprintf(line, sizeof line,
                                  "%08u;INJ-07;OP-2024-00871;TAMPA 38MM AZUL;1250;12;B;0457;"
                                  "2024-03-11T06:00:00Z\r\n",
                                  n);
    body.append(line, static_cast<size_t>(len));
  }
  body.resize(kBodyBytes);
  return body;
}

// The arrival of one awaited transfer, filled from a library thread.
class Arrival {
 public:
  void Expect(std::string key) {
    std::lock_guard l(mu_);
    key_ = std::move(key);
    got_ = false;
    payload_.clear();
  }
  // From the receiving callback: the time first, the copy after.
  void Deliver(std::string_view key, std::string_view payload) {
    const Clock::time_point now = Clock::now();
    {
      std::lock_guard l(mu_);
      if (got_ || key_.empty() || key != key_) return;
      at_ = now;
      payload_.assign(payload);
      got_ = true;
    }
    cv_.notify_all();
  }
  // The arrival time, or nullopt when nothing came within `limit`.
  std::optional<Clock::time_point> Wait(Clock::duration limit, std::string* payload) {
    std::unique_lock l(mu_);
    const bool ok = cv_.wait_for(l, limit, [&] { return got_; });
    key_.clear();
    if (!ok) return std::nullopt;
    if (payload != nullptr) *payload = std::move(payload_);
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string key_;
  bool got_ = false;
  Clock::time_point at_;
  std::string payload_;
};

// A bare libmosquitto client on its own library thread.
class RawClient {
 public:
  RawClient(int port, const char* id, Arrival* arrival) : arrival_(arrival) {
    mosq_ = mosquitto_new(id, true, this);
    if (mosq_ == nullptr) throw Failure(std::string(id) + ": mosquitto_new failed");
    mosquitto_connect_callback_set(mosq_, &RawClient::OnConnect);
    mosquitto_subscribe_callback_set(mosq_, &RawClient::OnSubscribe);
    mosquitto_message_callback_set(mosq_, &RawClient::OnMessage);
    if (mosquitto_connect(mosq_, kHost, port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
      mosquitto_destroy(mosq_);
      mosq_ = nullptr;
      throw Failure(std::string(id) + ": cannot connect to the broker");
    }
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, kConnectLimit, [&] { return connackRc_ >= 0; }) || connackRc_ != 0) {
      l.unlock();
      Close();
      throw Failure(std::string(id) + ": the broker did not accept the connection");
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Subscribe(const char* topic) {
    int mid = 0;
    std::unique_lock l(mu_);
    if (mosquitto_subscribe(mosq_, &mid, topic, 0) != MOSQ_ERR_SUCCESS ||
        !cv_.wait_for(l, kConnectLimit, [&] { return lastSubAck_ == mid; }))
      throw Failure(std::string("raw client: no subscription acknowledgement for ") + topic);
  }

  void Publish(const char* topic, const std::string& payload) {
    if (mosquitto_publish(mosq_, nullptr, topic, static_cast<int>(payload.size()), payload.data(), 0,
                          false) != MOSQ_ERR_SUCCESS)
      throw Failure("raw client: publish failed");
  }

 private:
  void Close() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }

  static void OnConnect(mosquitto*, void* obj, int rc) {
    auto* self = static_cast<RawClient*>(obj);
    {
      std::lock_guard l(self->mu_);
      self->connackRc_ = rc;
    }
    self->cv_.notify_all();
  }
  static void OnSubscribe(mosquitto*, void* obj, int mid, int, const int*) {
    auto* self = static_cast<RawClient*>(obj);
    {
      std::lock_guard l(self->mu_);
      self->lastSubAck_ = mid;
    }
    self->cv_.notify_all();
  }
  // The key of a raw transfer is its size: one publish carries it whole.
  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
    auto* self = static_cast<RawClient*>(obj);
    if (self->arrival_ == nullptr) return;
    const std::string_view payload(static_cast<const char*>(msg->payload),
                                   static_cast<size_t>(msg->payloadlen));
    self->arrival_->Deliver(std::to_string(payload.size()), payload);
  }

  mosquitto* mosq_ = nullptr;
  Arrival* arrival_;
  std::mutex mu_;
  std::condition_variable cv_;
  int connackRc_ = -1;
  int lastSubAck_ = -1;
};

std::unique_ptr<vyn::ClientProtocol> MakeClient(vyn::EventLoop& loop, int port, const std::string& name) {
  vyn::ClientProtocol::Options options;
  options.port = port;
  auto c = std::make_unique<vyn::ClientProtocol>(loop, options);
  c->SetGrupo("BENCH");
  c->SetSubGrupo("CHUNK");
  c->SetNome(name);
  c->SetNomeInstancia(name + "_bench");
  c->SetConexaoExterna(false);
  c->SetListaConexao({std::string(kHost) + "::"});
  return c;
}

// The route the router would hand out for a client on this broker.
std::string RouteTo(const vyn::ClientProtocol& peer) {
  vyn::ProClienteDescricao d = peer.GetInformacoesCliente();
  d.ID = d.NomeInstancia = peer.SessionID();
  d.RouterID = "LOCAL";
  d.Disponibilidade = 10;
  return d.ToText();
}

void WaitConnected(const vyn::ClientProtocol& c, const char* who) {
  const Clock::time_point deadline = Clock::now() + kConnectLimit;
  while (!c.Connected()) {
    if (Clock::now() > deadline) throw Failure(std::string(who) + ": not connected after 60 s");
    std::this_thread::sleep_for(5ms);
  }
}

using vyn::bench::Median;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Minor page faults of this process so far: fresh memory touched for the
// first time, which costs as much as the copying itself on some hosts.
long MinorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct Transfer {
  double ms;
  long faults;
};

bool ParseCount(int argc, char** argv, int* count) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 10000) return false;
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
  const std::string body = Body();

  Arrival rawArrival, clientArrival;
  RawClient rawReceiver(port, "raw-receiver", &rawArrival);
  rawReceiver.Subscribe(kRawTopic);
  RawClient rawSender(port, "raw-sender", nullptr);

  vyn::EventLoop loop;
  loop.Start();
  std::unique_ptr<vyn::ClientProtocol> sender = MakeClient(loop, port, "SENDER");
  std::unique_ptr<vyn::ClientProtocol> receiver = MakeClient(loop, port, "RECEIVER");
  receiver->OnReciveMsg = [&clientArrival](const vyn::ProtMsg& m) { clientArrival.Deliver(m.ID, m.Mensagem); };
  // Stops the clients before the loop whatever happens below.
  struct Teardown {
    std::unique_ptr<vyn::ClientProtocol>& a;
    std::unique_ptr<vyn::ClientProtocol>& b;
    vyn::EventLoop& loop;
    ~Teardown() {
      a.reset();
      b.reset();
      loop.Stop();
    }
  } teardown{sender, receiver, loop};

  try {
    sender->Connect();
    receiver->Connect();
  } catch (const std::exception& e) {
    throw Failure(std::string("client: ") + e.what());
  }
  WaitConnected(*sender, "sender");
  WaitConnected(*receiver, "receiver");
  // Routes by hand both ways, as the router would give them, and each to
  // itself so its liveness pings come back.
  sender->AdicionarRota(RouteTo(*receiver));
  receiver->AdicionarRota(RouteTo(*sender));
  sender->AdicionarRota(RouteTo(*sender));
  receiver->AdicionarRota(RouteTo(*receiver));
  const std::string receiverId = receiver->SessionID();

  // Until the receiver hears at all: its subscription may still be on its way.
  {
    bool ready = false;
    for (int i = 0; i < 40 && !ready; ++i) {
      vyn::ProtMsg probe = vyn::ProtMsg::Create();
      probe.IDDestino = receiverId;
      probe.Tipo = "bench";
      probe.Acao = "probe";
      probe.Mensagem = "probe";
      clientArrival.Expect(probe.ID);
      sender->SendMessage(probe);
      ready = clientArrival.Wait(250ms, nullptr).has_value();
    }
    if (!ready) throw Failure("receiver: never heard the sender");
  }

  auto raw = [&]() -> Transfer {
    rawArrival.Expect(std::to_string(body.size()));
    const long faults = MinorFaults();
    const Clock::time_point start = Clock::now();
    rawSender.Publish(kRawTopic, body);
    std::string got;
    const auto at = rawArrival.Wait(kTransferLimit, &got);
    if (!at) throw Failure("raw transfer: not received within 60 s; aborted");
    const Transfer t{Ms(*at - start), MinorFaults() - faults};
    if (got != body) throw Failure("raw transfer: the payload differs from the one sent");
    return t;
  };
  auto client = [&]() -> Transfer {
    vyn::ProtMsg m = vyn::ProtMsg::Create();
    m.IDDestino = receiverId;
    m.Tipo = "bench";
    m.Acao = "chunk";
    m.Mensagem = body;
    clientArrival.Expect(m.ID);
    const long faults = MinorFaults();
    const Clock::time_point start = Clock::now();
    sender->SendMessage(m);
    std::string got;
    const auto at = clientArrival.Wait(kTransferLimit, &got);
    if (!at) throw Failure("client transfer: not received whole within 60 s; aborted");
    const Transfer t{Ms(*at - start), MinorFaults() - faults};
    if (got != body) throw Failure("client transfer: the reassembled body differs from the one sent");
    return t;
  };

  for (int i = 0; i < kWarmup; ++i) {
    raw();
    client();
  }
  std::vector<double> a, b, aFaults, bFaults;
  auto timed = [](auto& side, std::vector<double>& faults) {
    const Transfer t = side();
    faults.push_back(static_cast<double>(t.faults));
    return t.ms;
  };
  vyn::bench::Alternate(count, [&] { return timed(raw, aFaults); }, [&] { return timed(client, bFaults); }, a, b);

  std::printf("%zu-byte body on 127.0.0.1:%d, %d transfers each, in turns, after %d warm-ups\n", body.size(), port,
              count, kWarmup);
  vyn::bench::PrintSpread("(a) raw publish", a);
  vyn::bench::PrintSpread("(b) chunked client", b);
  std::printf("ratio (b)/(a) median: %.2fx\n", Median(a) > 0 ? Median(b) / Median(a) : 0.0);
  std::printf("minor page faults per transfer in this process (median): (a) %.0f   (b) %.0f\n",
              Median(aFaults), Median(bFaults));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 20;
  if (!ParseCount(argc, argv, &count)) {
    std::fprintf(stderr, "usage: %s [--count N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(count);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chunk_roundtrip: %s\n", e.what());
    return 1;
  }
}
