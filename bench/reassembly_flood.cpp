// The server under a flood of chunked messages, as a hostile or broken peer
// on the broker could send them. The server runs as its own process, with a
// settings file against a private PostgreSQL and the router stand-in, as a
// local run starts it.
//
//   latency: "versao"/"get" -> "get.result" round trips, one at a time,
//            before and after 80,000 chunked messages left unfinished (the
//            server then holds as many as its bound lets it); median ratio.
//   memory:  VmRSS at the start, before a flood of 256 MB of chunked
//            messages (128 messages of two chunks, all first chunks before
//            any last one), at its peak, and a minute after it.
//
// Prints the figures with their goals; only a wrong or missing answer fails.
//
//   reassembly_flood [--count N] [--unfinished N] [--settle SECONDS]
//
// --settle shortens the minute after the flood for local runs.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ratio.h"
#include "common/server_process.h"
#include "common/terminal.h"
#include "messaging/chunk_reassembly.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Failure;
using vyn::bench::Terminal;
using namespace std::chrono_literals;

constexpr const char* kHost = "127.0.0.1";
constexpr auto kRoundTripLimit = 10s;
constexpr int kWarmup = 200;
constexpr int kLargeMessages = 128;     // 128 x 2,048,001 bytes: 256 MB
constexpr int kUnfinishedPerStep = 1000;  // between two round trips
constexpr int kLargePerStep = 8;
constexpr double kLatencyGoal = 1.2;
constexpr double kMemoryGoalMb = 32;

using vyn::bench::Median;

// Resident memory of a process in MB, from /proc/<pid>/status.
double ResidentMb(pid_t pid) {
  const long kb = vyn::bench::ProcStatus(pid, "VmRSS");
  if (kb < 0) throw Failure("VmRSS of the server cannot be read");
  return static_cast<double>(kb) / 1024.0;
}

// Samples the resident memory of a process until stopped; the largest seen.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid) : thread_([this, pid] {
      while (!stop_) {
        const double mb = ResidentMb(pid);
        double seen = peak_.load();
        while (mb > seen && !peak_.compare_exchange_weak(seen, mb)) {
        }
        std::this_thread::sleep_for(10ms);
      }
    }) {}
  ~PeakSampler() { Stop(); }
  double Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------
// The terminal's "versao" round trips, and the flood published raw on its
// own connection, so a round trip after the flood is answered only once the
// server has read the whole flood.

// One round trip in microseconds, or nothing when no answer came in time.
std::optional<double> RoundTrip(Terminal& t, const std::string& destino) {
  const auto took = t.AskServer(destino, kRoundTripLimit);
  if (!took) return std::nullopt;
  return std::chrono::duration<double, std::micro>(*took).count();
}

std::vector<double> Series(Terminal& t, const std::string& destino, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    const auto took = RoundTrip(t, destino);
    if (!took) throw Failure("no answer to \"versao\" within 10 s");
    out.push_back(*took);
  }
  return out;
}

// One chunk straight to the server's session, past routing and chunking.
void Chunk(Terminal& t, const std::string& serverId, const std::string& id, const std::string& controle,
           std::string body) {
  vyn::ProtMsg m;
  m.Versao = "1";
  m.ID = id;
  m.IDOrigem = t.Name();
  m.IDDestino = serverId;
  m.Controle = controle;
  m.Tipo = "teste";
  m.Acao = "inundacao";
  m.Mensagem = std::move(body);
  t.Client().Publicar("/MSG/" + t.Client().SessionID() + "/" + serverId, m.ToText());
}

// ---------------------------------------------------------------------------

struct Args {
  int count = 2000;
  int unfinished = 80000;
  int settleSeconds = 60;
};

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    char* end = nullptr;
    const long n = std::strtol(argv[++i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 0 || n > 10'000'000) return false;
    if (arg == "--count" && n >= 1)
      a->count = static_cast<int>(n);
    else if (arg == "--unfinished")
      a->unfinished = static_cast<int>(n);
    else if (arg == "--settle" && n <= 3600)
      a->settleSeconds = static_cast<int>(n);
    else
      return false;
  }
  return true;
}

// Unfinished messages: a first chunk each and nothing more.
void FloodUnfinished(Terminal& peer, const std::string& serverId, const std::string& instance, int count) {
  char id[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(id, sizeof id, "UNF%012d", i);
    Chunk(peer, serverId, id, "S1:" + std::to_string(vyn::kChunkBytes), "parte " + std::to_string(i));
    if ((i + 1) % kUnfinishedPerStep == 0 && !RoundTrip(peer, instance))
      throw Failure("the server stopped answering during the flood of unfinished messages");
  }
}

// 128 messages of 2,048,001 + 1 bytes: every first chunk, then every last one.
void FloodLarge(Terminal& peer, const std::string& serverId, const std::string& instance) {
  const std::string first(vyn::kChunkBytes + 1, 'x');
  char id[16];
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < kLargeMessages; ++i) {
      std::snprintf(id, sizeof id, "BIG%012d", i);
      if (pass == 0)
        Chunk(peer, serverId, id, "S1:" + std::to_string(vyn::kChunkBytes), first);
      else
        Chunk(peer, serverId, id, "SFIM:" + std::to_string(vyn::kChunkBytes + 1), "y");
      if ((i + 1) % kLargePerStep == 0 && !RoundTrip(peer, instance))
        throw Failure("the server stopped answering during the 256 MB flood");
    }
  }
}

int Main(const Args& args) {
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router(kHost, broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  // The default database with one plant, and the settings file pointing at it.
  const vyn::bench::ServerSetup s(pg, "vyn_bench_flood_");
  const std::string alias = "FLOOD" + std::to_string(getpid());
  s.SetPlants({alias});
  s.WriteSettings(broker.Port(), router.ID());

  const auto server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string instance = alias + "_serverjuv";
  const std::string serverId = vyn::bench::SessionOf(router, instance);
  Terminal peer(broker.Port(), "BENCH_FLOOD");
  peer.Connect();
  peer.WaitRegistered(router, 60s);
  for (int i = 0; !RoundTrip(peer, instance); ++i)
    if (i == 20) throw Failure("the server never answered \"versao\"");
  Series(peer, instance, kWarmup);
  const double startMb = ResidentMb(server->Pid());

  // Not in turns: the unfinished messages stay with the server until they
  // expire, so the plain side comes first.
  const std::vector<double> plain = Series(peer, instance, args.count);
  const double plainUs = Median(plain);
  const size_t linesBefore = server->CountOutput("descartad");
  FloodUnfinished(peer, serverId, instance, args.unfinished);
  const std::vector<double> held = Series(peer, instance, args.count);
  const double heldUs = Median(held);
  const size_t dropLines = server->CountOutput("descartad") - linesBefore;
  const double afterUnfinishedMb = ResidentMb(server->Pid());

  const double beforeMb = ResidentMb(server->Pid());
  PeakSampler sampler(server->Pid());
  FloodLarge(peer, serverId, instance);
  std::this_thread::sleep_for(500ms);  // the last messages leave the server's hands
  const double peakMb = sampler.Stop();
  std::this_thread::sleep_for(std::chrono::seconds(args.settleSeconds));
  if (server->Exited()) throw Failure("the server ended during the flood; its output:\n" + server->Output());
  const double afterMb = ResidentMb(server->Pid());
  if (!RoundTrip(peer, instance)) throw Failure("the server does not answer after the flood");

  std::printf("server on 127.0.0.1:%d; %d round trips per measure after %d warm-up\n", broker.Port(), args.count,
              kWarmup);
  vyn::bench::PrintSpread("versao alone", plain, "us");
  vyn::bench::PrintSpread("versao, unfinished sent", held, "us");
  std::printf("\"versao\" median: %.1f us alone, %.1f us with %d unfinished chunked messages sent: %.2fx "
              "(goal within %.1fx)\n",
              plainUs, heldUs, args.unfinished, plainUs > 0 ? heldUs / plainUs : 0.0, kLatencyGoal);
  std::printf("log lines on dropped messages during that flood: %zu (goal: a few, not one per message)\n", dropLines);
  std::printf("VmRSS: %.1f MB at the start, %.1f MB after the unfinished messages\n", startMb, afterUnfinishedMb);
  std::printf("256 MB flood (%d messages of 2 MB): VmRSS %.1f MB before, %.1f MB at the peak, %.1f MB %d s after\n",
              kLargeMessages, beforeMb, peakMb, afterMb, args.settleSeconds);
  std::printf("after the flood: %+.1f MB against the start (goal within %.0f MB)%s\n", afterMb - startMb,
              kMemoryGoalMb, args.settleSeconds < 60 ? " [settle shortened: not the goal's minute]" : "");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--count N] [--unfinished N] [--settle SECONDS]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "reassembly_flood: %s\n", e.what());
    return 1;
  }
}
