// The whole server against a bare echo, on the same private broker in the
// same run, so the ratios are what counts (absolute numbers depend on the
// machine). The server runs as its own process, started with a settings file
// against a private PostgreSQL and the router stand-in, as a local run starts
// it.
//
//   1 client:   "versao"/"get" -> "get.result" round trips, one at a time;
//               median and p99 against the same requests to the echo.
//   50 clients: 50 terminals, each doing sequential round trips for a few
//               seconds; answers per second against the echo.
//   memory:     the server restarted with 10 plants and left idle; VmRSS.
//
// Both requester sides are our messaging client (ClientProtocol terminals);
// only the answering side differs: the server, or a bare libmosquitto client
// that republishes every message it gets to its sender. The client's own
// cost (send-pool hop, routing, chunk header, parsing on receipt, delivery on
// its loop) then weighs the same on both sides and the ratio shows what the
// server adds. A bare libmosquitto requester on the echo side would charge
// the client's cost to the server alone.
//
//   server_roundtrip [--count N] [--seconds S] [--prefix NAME]
#include <mosquitto.h>
#include <unistd.h>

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
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bare_echo.h"
#include "common/ratio.h"
#include "common/server_process.h"
#include "common/terminal.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::bench::ProcStatus;
using vyn::bench::ServerProcess;
using namespace std::chrono_literals;

constexpr int kWarmup = 200;
constexpr int kClients = 50;
constexpr int kIdlePlants = 10;
// Far above any normal time: an answer that never comes is a fault, a slow
// one on a busy machine is noise and only shows in the figures. Under the
// 50-client load an answer later than kLostAfter counts as lost (reported).
constexpr auto kRoundTripLimit = 60s;
constexpr auto kLostAfter = 2s;
constexpr auto kConnectLimit = 60s;
constexpr auto kIdleSettle = 5s;
constexpr const char* kHost = "127.0.0.1";

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

using vyn::bench::BareEcho;

// ---------------------------------------------------------------------------
// The requesters are terminals that ask "versao"/"get" and wait for the
// answer before asking again. Each has its own loop: on one shared loop the
// bench's own receive path would serialise all 50 terminals and could cap
// both measures at the same figure, hiding the server.

using Requester = vyn::bench::Terminal;

// ---------------------------------------------------------------------------

struct Target {
  const char* name;
  std::string destino;
  bool echo;
};

// The action of the answer: "get.result" from the server, "get" from the echo.
std::string AnswerAcao(const Target& t) { return t.echo ? "get" : "get.result"; }

// Outside the timed part: the answer must be what it claims to be.
void Check(const Target& t, const Requester& r, const vyn::ProtMsg& answer) {
  if (t.echo ? answer.IDOrigem != r.Name() || answer.Acao != "get"
             : answer.Acao != "get.result" || answer.Mensagem.empty())
    throw Failure(std::string(t.name) + ": the answer is not the one asked for");
}

// Until the target answers at all: routes are still being looked up.
void WaitReady(Requester& r, const Target& t) {
  for (const auto end = Clock::now() + kConnectLimit; Clock::now() < end;)
    if (r.RoundTrip(t.destino, AnswerAcao(t), 250ms)) return;
  throw Failure(std::string(t.name) + ": never answered " + r.Name());
}

void Series(Requester& r, const Target& t, int count, std::vector<double>* out) {
  for (int i = 0; i < count; ++i) {
    vyn::ProtMsg answer;
    const auto took = r.RoundTrip(t.destino, AnswerAcao(t), kRoundTripLimit, &answer);
    if (!took) throw Failure(std::string(t.name) + ": no answer within 60 s; aborted");
    Check(t, r, answer);
    if (out != nullptr) out->push_back(Micros(*took));
  }
}

struct Throughput {
  long answers = 0;
  long lost = 0;
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(answers) / seconds : 0; }
};

// Every requester on its own thread, sequential round trips until the time
// is up.
void Load(std::vector<std::unique_ptr<Requester>>& requesters, const Target& t, Clock::duration length,
          Throughput* total) {
  std::atomic<long> answers{0}, lost{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (auto& r : requesters)
    threads.emplace_back([&, req = r.get()] {
      while (!go) std::this_thread::yield();
      long mine = 0, gone = 0;
      while (Clock::now() < end) {
        if (req->RoundTrip(t.destino, AnswerAcao(t), kLostAfter))
          ++mine;
        else
          ++gone;
      }
      answers += mine;
      lost += gone;
    });
  const Clock::time_point start = Clock::now();
  end = start + length;
  go = true;
  for (auto& th : threads) th.join();
  // The last round trips end after `end`; they count, and so does their time.
  total->seconds += std::chrono::duration<double>(Clock::now() - start).count();
  total->answers += answers;
  total->lost += lost;
}

struct Args {
  int count = 2000;
  double seconds = 3;
  int turns = 4;
  // Plain clients by default: a terminal ("VYNCONNECT_" prefix) that has not
  // logged in also gets the re-login request with every answer, which a
  // terminal in use never does.
  std::string prefix = "BENCH_P";
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    if (arg == "--count") {
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 10'000'000) return false;
      a->count = static_cast<int>(n);
    } else if (arg == "--seconds") {
      const double s = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(s > 0) || s > 3600) return false;
      a->seconds = s;
    } else if (arg == "--prefix") {
      a->prefix = argv[++i];
      if (a->prefix.empty() || a->prefix.find_first_of("/+#") != std::string::npos) return false;
    } else {
      return false;
    }
  }
  return true;
}

// One request and what comes back for it, as it crosses the broker: both
// targets must get the same traffic, and the server may send more than the
// answer.
struct Wire {
  size_t request = 0, answer = 0;
  size_t messagesBack = 0;  // everything sent back under the request's ID
  std::string others;       // "Tipo/Acao" of those that are not the answer
};

Wire Probe(int port, Requester& r, const Target& t, const std::string& routeId) {
  vyn::test::MqttSpy spy(port, "bench-spy");
  spy.Subscribe("/MSG/+/" + routeId);
  spy.Subscribe("/MSG/" + routeId + "/+");
  vyn::ProtMsg answer;
  if (!r.RoundTrip(t.destino, AnswerAcao(t), kRoundTripLimit, &answer))
    throw Failure(std::string(t.name) + ": no answer to the probe");
  const std::string back = "/MSG/" + routeId + "/";
  const auto req = spy.WaitFor([&](const vyn::test::SpyMessage& m) { return m.topic.ends_with("/" + routeId); });
  const auto ans = spy.WaitFor([&](const vyn::test::SpyMessage& m) {
    return m.topic.starts_with(back) && m.payload.find(answer.ID) != std::string::npos &&
           m.payload.find(t.echo ? "|get|" : "|get.result|") != std::string::npos;
  });
  if (!req || !ans) throw Failure(std::string(t.name) + ": the probe saw nothing");
  // Whatever else the request brings comes within this.
  std::this_thread::sleep_for(300ms);
  Wire w{req->payload.size(), ans->payload.size(), 0, {}};
  for (const auto& m : spy.Messages()) {
    if (!m.topic.starts_with(back) || m.payload.find(answer.ID) == std::string::npos) continue;
    ++w.messagesBack;
    const vyn::ProtMsg other = vyn::ProtMsg::Parse(m.payload);
    if (other.Tipo == "versao" && other.Acao == answer.Acao) continue;
    w.others += (w.others.empty() ? "" : ", ") + other.Tipo + "/" + other.Acao;
  }
  return w;
}

int Main(const Args& args) {
  mosquitto_lib_init();
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  const int port = broker.Port();
  vyn::tools::RouterStandIn router(kHost, port);
  if (!router.Start()) throw Failure("the router stand-in did not start");

  const vyn::bench::ServerSetup s(pg, "vyn_bench_srv_");
  s.WriteSettings(port);

  const std::string alias = "PLANTA" + std::to_string(getpid());
  s.SetPlants({alias});
  std::unique_ptr<ServerProcess> server = vyn::bench::Launch(s, router, {alias}, "server1.out");
  const std::string serverInstance = alias + "_serverjuv";
  const std::string serverRoute = vyn::bench::SessionOf(router, serverInstance);

  // The echo's ID as long as the server's session ID, so that requests to
  // both are the same size on the wire.
  std::string echoId = "BAREECHO";
  echoId.resize(std::max(echoId.size(), serverRoute.size()), 'X');
  BareEcho echo(port, echoId);

  std::vector<std::unique_ptr<Requester>> requesters;
  for (int i = 1; i <= kClients; ++i)
    requesters.push_back(std::make_unique<Requester>(port, args.prefix + std::to_string(i)));
  for (auto& r : requesters) r->Connect();
  for (auto& r : requesters) {
    r->WaitRegistered(router, kConnectLimit);
    r->Client().AdicionarRota(vyn::test::DirectRoute(echoId));
  }

  const Target toServer{"server", serverInstance, false};
  const Target toEcho{"bare echo", echoId, true};
  for (auto& r : requesters) {
    WaitReady(*r, toServer);
    WaitReady(*r, toEcho);
  }

  Requester& one = *requesters.front();
  const Wire serverWire = Probe(port, one, toServer, serverRoute);
  const Wire echoWire = Probe(port, one, toEcho, echoId);

  Series(one, toServer, kWarmup, nullptr);
  Series(one, toEcho, kWarmup, nullptr);
  std::vector<double> a, b;
  a.reserve(static_cast<size_t>(args.count));
  b.reserve(static_cast<size_t>(args.count));
  // One round trip each in turns (a b, b a, ...): both see the same drift.
  auto once = [&](const Target& t) {
    std::vector<double> v;
    Series(one, t, 1, &v);
    return v.back();
  };
  vyn::bench::Alternate(args.count, [&] { return once(toServer); }, [&] { return once(toEcho); }, a, b);

  // 50 clients: a short warm-up each, then turns each.
  const auto turn = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args.seconds));
  Throughput ignored, tServer, tEcho;
  Load(requesters, toServer, 500ms, &ignored);
  Load(requesters, toEcho, 500ms, &ignored);
  // Turns in alternating order, the rates of each kept.
  std::vector<double> rServer, rEcho;
  auto turnOf = [&](const Target& t, Throughput* total) {
    Throughput one;
    Load(requesters, t, turn, &one);
    total->answers += one.answers;
    total->lost += one.lost;
    total->seconds += one.seconds;
    return one.PerSecond();
  };
  vyn::bench::Alternate(
      args.turns, [&] { return turnOf(toServer, &tServer); }, [&] { return turnOf(toEcho, &tEcho); }, rServer, rEcho);
  const long rssAfterLoad = ProcStatus(server->Pid(), "VmRSS");
  const long threadsAfterLoad = ProcStatus(server->Pid(), "Threads");

  requesters.clear();
  const int firstStop = server->Stop(30s);
  if (firstStop != 0) throw Failure("the server ended with " + std::to_string(firstStop) + " on SIGTERM");

  // Memory: the same server with 10 plants and nothing to do.
  std::vector<std::string> aliases;
  for (int i = 1; i <= kIdlePlants; ++i) aliases.push_back(alias + "I" + std::to_string(i));
  s.SetPlants(aliases);
  const Clock::time_point started = Clock::now();
  server = vyn::bench::Launch(s, router, aliases, "server10.out");
  const double startSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(kIdleSettle);
  if (server->Exited()) throw Failure("the server with 10 plants ended; its output:\n" + server->OutputTail());
  const long rss = ProcStatus(server->Pid(), "VmRSS");
  const long hwm = ProcStatus(server->Pid(), "VmHWM");
  const long threads = ProcStatus(server->Pid(), "Threads");
  if (rss < 0) throw Failure("VmRSS of the server cannot be read");
  const int lastStop = server->Stop(30s);
  if (lastStop != 0) throw Failure("the server with 10 plants ended with " + std::to_string(lastStop) + " on SIGTERM");

  const double aMed = Percentile(a, 0.50), aP99 = Percentile(a, 0.99);
  const double bMed = Percentile(b, 0.50), bP99 = Percentile(b, 0.99);
  std::printf("server round trips on 127.0.0.1:%d, %d each after %d warm-up\n", port, args.count, kWarmup);
  std::printf("wire: server request %zu / answer %zu bytes, echo request %zu / answer %zu bytes\n",
              serverWire.request, serverWire.answer, echoWire.request, echoWire.answer);
  std::printf("messages back per request: server %zu%s%s%s, echo %zu\n", serverWire.messagesBack,
              serverWire.others.empty() ? "" : " (also ", serverWire.others.c_str(),
              serverWire.others.empty() ? "" : ")", echoWire.messagesBack);
  std::printf("(a) server     median %9.1f us   p99 %9.1f us\n", aMed, aP99);
  std::printf("(b) bare echo  median %9.1f us   p99 %9.1f us\n", bMed, bP99);
  vyn::bench::PrintSpread("(a) server", a, "us");
  vyn::bench::PrintSpread("(b) bare echo", b, "us");
  vyn::bench::PrintSpread("50 clients, server", rServer, "/s");
  vyn::bench::PrintSpread("50 clients, echo", rEcho, "/s");
  std::printf("50 clients, %d turns of %.1f s each: server %ld answers (%ld lost) in %.2f s, echo %ld (%ld lost) in %.2f s\n",
              args.turns, args.seconds, tServer.answers, tServer.lost, tServer.seconds, tEcho.answers, tEcho.lost, tEcho.seconds);
  std::printf("server with 1 plant after the load: VmRSS %.1f MB, %ld threads\n", rssAfterLoad / 1024.0,
              threadsAfterLoad);
  std::printf("server with 10 plants: registered in %.1f s, VmHWM %.1f MB, %ld threads\n", startSeconds, hwm / 1024.0,
              threads);
  std::printf("1 client: median server %.0f us vs echo %.0f us: %.2fx (goal within 1.3x)\n", aMed, bMed,
              bMed > 0 ? aMed / bMed : 0.0);
  std::printf("1 client: p99 server %.0f us vs echo %.0f us: %.2fx\n", aP99, bP99, bP99 > 0 ? aP99 / bP99 : 0.0);
  std::printf("50 clients: server %.0f/s vs echo %.0f/s: %.0f%% of the echo (goal at least 70%%)\n",
              tServer.PerSecond(), tEcho.PerSecond(),
              tEcho.PerSecond() > 0 ? 100.0 * tServer.PerSecond() / tEcho.PerSecond() : 0.0);
  std::printf("RSS with 10 idle plants: %.1f MB (goal under 50 MB)\n", rss / 1024.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--count N] [--seconds S] [--prefix NAME]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server_roundtrip: %s\n", e.what());
    return 1;
  }
}
