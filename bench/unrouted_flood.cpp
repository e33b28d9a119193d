// The server under requests whose origin no router knows, as a hostile or
// broken peer on the broker could send them: each answer waits for a route
// that never comes. The server runs as its own process, with a settings file
// against a private PostgreSQL and the router stand-in, as a local run
// starts it.
//
//   cpu:     the server's CPU time (user + system, from /proc) for 5,000 and
//            for 50,000 such requests, each from an origin of its own; the
//            work must grow with the count, not with its square.
//   latency: a known terminal's "versao" round trip in the middle of the
//            50,000.
//
// The flood keeps at most --window requests ahead of the router's searches
// (one per request), so the broker never drops any for a slow reader and
// both counts are what the server handled. Prints the figures with their
// goals; only a wrong or missing answer fails.
//
// Small and large floods take turns for --rounds rounds (2 by default).
//
//   unrouted_flood [--small N] [--large N] [--window N] [--bound N] [--warmup N] [--rounds N]
//
// --bound sets the server's bound on messages waiting for a route; the
// warm-up (12,000 by default) fills a queue of the default bound first.
#include <mosquitto.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/ratio.h"
#include "common/server_process.h"
#include "common/terminal.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::bench::ServerProcess;
using vyn::bench::Terminal;
using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr auto kRoundTripLimit = 30s;
constexpr auto kFloodLimit = 600s;
constexpr double kRatioGoal = 12.0;  // for ten times the requests
constexpr double kLatencyGoalMs = 1000;

// A known terminal's "versao" round trip through routing like any peer's:
// milliseconds to the answer, or nothing when none came in time.
std::optional<double> RoundTrip(Terminal& t, const std::string& destino) {
  const auto took = t.AskServer(destino, kRoundTripLimit);
  if (!took) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*took).count();
}

// ---------------------------------------------------------------------------
// The flooding peer: a bare libmosquitto client publishing under its own ID.

class Flooder {
 public:
  explicit Flooder(int port) {
    mosq_ = mosquitto_new("BENCHSEMROTA", true, nullptr);
    if (mosq_ == nullptr || mosquitto_connect(mosq_, kHost, port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
      throw Failure("the flooding client cannot connect");
  }
  ~Flooder() {
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
  }
  Flooder(const Flooder&) = delete;
  Flooder& operator=(const Flooder&) = delete;

  void Ask(const std::string& serverId, const std::string& origem) {
    vyn::ProtMsg m = vyn::ProtMsg::Create();
    m.IDOrigem = origem;
    m.IDDestino = serverId;
    m.Controle = "SFIM:0";
    m.Tipo = "versao";
    m.Acao = "get";
    const std::string text = m.ToText();
    const std::string topic = "/MSG/BENCHSEMROTA/" + serverId;
    if (mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(text.size()), text.data(), 0, false) !=
        MOSQ_ERR_SUCCESS)
      throw Failure("the flooding client cannot publish");
  }

 private:
  mosquitto* mosq_ = nullptr;
};

struct Args {
  int small = 5000;
  int large = 50000;
  int window = 2000;
  int bound = 0;  // [Mensageria] MaxSemRota; 0: the server's default
  int warmup = 12000;
  int rounds = 2;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 1 || n > 10'000'000) return false;
    if (arg == "--small")
      a->small = static_cast<int>(n);
    else if (arg == "--large")
      a->large = static_cast<int>(n);
    else if (arg == "--window")
      a->window = static_cast<int>(n);
    else if (arg == "--bound")
      a->bound = static_cast<int>(n);
    else if (arg == "--warmup")
      a->warmup = static_cast<int>(n);
    else if (arg == "--rounds")
      a->rounds = static_cast<int>(n);
    else
      return false;
  }
  return true;
}

struct Run {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  std::optional<double> knownMs;  // the round trip in the middle, when asked
};

// `count` requests from origins of their own; every answer asks the router
// once for a route. Ends once the router has had all those searches.
Run Flood(ServerProcess& server, const vyn::tools::RouterStandIn& router, Flooder& flooder, Terminal* known,
          const std::string& serverId, const std::string& instance, const std::string& tag, int count,
          int window) {
  Run r;
  const long base = router.PesqTotal();
  const double cpu0 = vyn::bench::CpuSeconds(server.Pid());
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + kFloodLimit;
  const auto searched = [&] { return router.PesqTotal() - base; };
  for (int i = 0; i < count; ++i) {
    while (i - searched() >= window) {
      if (Clock::now() > end || server.Exited()) throw Failure("the server stopped searching during the flood");
      std::this_thread::sleep_for(1ms);
    }
    flooder.Ask(serverId, "SEMROTA_" + tag + "_" + std::to_string(i));
    if (known != nullptr && i == count / 2) {
      r.knownMs = RoundTrip(*known, instance);
      if (!r.knownMs) throw Failure("a known terminal got no answer during the flood");
    }
  }
  while (searched() < count) {
    if (Clock::now() > end || server.Exited())
      throw Failure("the router had " + std::to_string(searched()) + " of " + std::to_string(count) +
                    " searches; the server's output:\n" + server.Output().substr(0, 4000));
    std::this_thread::sleep_for(1ms);
  }
  if (searched() != count)
    throw Failure("the router had " + std::to_string(searched()) + " searches for " + std::to_string(count) +
                  " requests: not one each");
  r.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.cpuSeconds = vyn::bench::CpuSeconds(server.Pid()) - cpu0;
  return r;
}

int Main(const Args& args) {
  mosquitto_lib_init();
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router(kHost, broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  // The default database with one plant, and the settings file pointing at it.
  const vyn::bench::ServerSetup s(pg, "vyn_bench_unrouted_");
  const std::string alias = "SEMROTA" + std::to_string(getpid());
  s.SetPlants({alias});
  s.WriteSettings(broker.Port(), router.ID());
  if (args.bound > 0) std::ofstream(s.Ini(), std::ios::app) << "MaxSemRota=" << args.bound << "\n";

  const auto server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string instance = alias + "_serverjuv";
  const std::string serverId = vyn::bench::SessionOf(router, instance);
  Terminal terminal(broker.Port(), "BENCH_SEMROTA");
  terminal.Connect();
  terminal.WaitRegistered(router, 60s);
  for (int i = 0; !RoundTrip(terminal, instance); ++i)
    if (i == 20) throw Failure("the server never answered \"versao\"");
  Flooder flooder(broker.Port());
  std::vector<double> knownMs;

  // Warm-up: past the bound, so both measures start with the queue full.
  Flood(*server, router, flooder, nullptr, serverId, instance, "w", args.warmup, args.window);
  // Small and large floods in turns, round by round; their CPU times.
  Run small, large;
  int floods = 0;
  auto flood = [&](bool isLarge) {
    const std::string tag = (isLarge ? "g" : "p") + std::to_string(++floods);
    Run& r = isLarge ? large : small;
    r = Flood(*server, router, flooder, isLarge ? &terminal : nullptr, serverId, instance, tag,
              isLarge ? args.large : args.small, args.window);
    if (isLarge) knownMs.push_back(*r.knownMs);
    return r.cpuSeconds;
  };
  std::vector<double> smallCpu, largeCpu;
  vyn::bench::Alternate(args.rounds, [&] { return flood(false); }, [&] { return flood(true); }, smallCpu, largeCpu);
  small.cpuSeconds = vyn::bench::Median(smallCpu);
  large.cpuSeconds = vyn::bench::Median(largeCpu);
  const auto after = RoundTrip(terminal, instance);
  if (!after) throw Failure("the server does not answer a known terminal after the floods");

  const double ratio = small.cpuSeconds > 0 ? large.cpuSeconds / small.cpuSeconds : 0;
  const double times = static_cast<double>(args.large) / args.small;
  std::printf("server on 127.0.0.1:%d; requests from origins no router knows, at most %d ahead of the searches, "
              "after %d of them as warm-up\n",
              broker.Port(), args.window, args.warmup);
  std::printf("%d rounds, small and large in turns; server CPU:\n", args.rounds);
  vyn::bench::PrintSpread(std::to_string(args.small) + " requests", smallCpu, "s");
  vyn::bench::PrintSpread(std::to_string(args.large) + " requests", largeCpu, "s");
  vyn::bench::PrintSpread("known terminal in the large", knownMs, "ms");
  std::printf("%6d requests: server CPU %.2f s (median, %.1f us each), %.2f s of wall time (last)\n", args.small,
              small.cpuSeconds, 1e6 * small.cpuSeconds / args.small, small.wallSeconds);
  std::printf("%6d requests: server CPU %.2f s (median, %.1f us each), %.2f s of wall time (last)\n", args.large,
              large.cpuSeconds, 1e6 * large.cpuSeconds / args.large, large.wallSeconds);
  std::printf("CPU ratio for %.0fx the requests: %.2fx (goal within %.0fx: linear)\n", times, ratio,
              kRatioGoal * times / 10.0);
  std::printf("known terminal during the %d: answered in %.1f ms (slowest; goal under %.0f ms); after: %.1f ms\n",
              args.large, *std::max_element(knownMs.begin(), knownMs.end()), kLatencyGoalMs, *after);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--small N] [--large N] [--window N] [--bound N] [--warmup N] [--rounds N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unrouted_flood: %s\n", e.what());
    return 1;
  }
}
