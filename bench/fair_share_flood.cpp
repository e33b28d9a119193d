// Terminals flood the server with heavy requests ("apontamento.funcionario"
// "list.get" with "%": every one of 2,008 employees, a 67 KB answer), all at
// once, while another terminal asks for one employee every 50 ms from the
// flood's first request until the flood has drained. The server runs as its own process, with a
// settings file against a private PostgreSQL and the router stand-in, as a
// local run starts it. The two sides alternate in the same run, so the
// machine's drift weighs on both:
//
//   quiet: the other terminal's light request (one employee) alone, and one
//          heavy request alone (one heavy handler run);
//   flood: --flood heavy requests sent at once by each of --flooders
//          terminals, the other terminal's light requests meanwhile.
//
// Figures: the other's answer times in the flood against its quiet time
// (goals: the median within 2 x one heavy run plus its quiet time, the
// worst within 0.2 s, the first second of the flood included), the server's peak
// resident memory (goal: under 200 MB) and the "versao" round trips of a
// third terminal during the floods (goal: p99 under 50 ms). Prints the
// figures with their goals; only a wrong or missing answer fails.
//
//   fair_share_flood [--flood N] [--flooders N] [--rounds N] [--handlers N]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/ratio.h"
#include "common/server_process.h"
#include "common/terminal.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::bench::ServerProcess;
using namespace std::chrono_literals;

constexpr auto kAnswerLimit = 120s;
constexpr auto kDrainLimit = 300s;
constexpr int kQuietRepeats = 5;
constexpr int kEmployees = 2000;  // besides the fixture's own
constexpr double kRssGoalMb = 200;
constexpr double kVersaoP99GoalMs = 50;
constexpr double kWorstGoalMs = 200;
constexpr auto kProbeEvery = 50ms;

// The broker's "Outgoing messages are being dropped for client ..." lines:
// a QoS 0 message to a client whose queue is full is dropped there.
std::vector<std::string> BrokerDrops(const vyn::test::MosquittoBroker& broker) {
  std::vector<std::string> lines;
  std::ifstream in(broker.LogFile());
  for (std::string line; std::getline(in, line);)
    if (line.find("are being dropped") != std::string::npos) lines.push_back(line);
  return lines;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using vyn::bench::Median;

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A terminal that asks for employee lists: one sender's messages leave in
// order through a send worker of its own, and the answers are counted.
class Lister {
 public:
  Lister(int port, std::string name) : name_(std::move(name)) {
    loop_.Start();
    client_ = vyn::bench::TerminalClient(loop_, port, name_, &sends_);
    client_->OnReciveMsg = [this](const vyn::ProtMsg& m) {
      if (m.Acao != "list.result") return;
      {
        std::lock_guard l(mu_);
        // The one-employee answer is small; the whole list is not.
        ++(m.Mensagem.size() < 4096 ? small_ : heavy_);
        last_ = Clock::now();
      }
      cv_.notify_all();
    };
  }
  ~Lister() {
    client_.reset();
    loop_.Stop();
  }
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  void Register(const vyn::tools::RouterStandIn& router) {
    client_->Connect();
    vyn::bench::WaitRegistered(*client_, router, name_, 60s);
  }
  void Ask(const std::string& server, const std::string& pattern) {
    vyn::ProtMsg m = vyn::ProtMsg::Create();
    m.IDOrigem = name_;
    m.IDDestino = server;
    m.Tipo = "apontamento.funcionario";
    m.Acao = "list.get";
    m.Parametro1 = pattern;
    client_->SendMessage(m);
  }
  // Until everything asked has left this client.
  void WaitSent() { sends_.WaitIdle(); }
  // Until `count` small (or heavy) answers came in all; when the last came.
  Clock::time_point WaitSmall(size_t count, Clock::duration limit) { return WaitFor(small_, count, limit); }
  Clock::time_point WaitHeavy(size_t count, Clock::duration limit) { return WaitFor(heavy_, count, limit); }
  size_t Small() {
    std::lock_guard l(mu_);
    return small_;
  }
  size_t Heavy() {
    std::lock_guard l(mu_);
    return heavy_;
  }

 private:
  const std::string name_;
  vyn::EventLoop loop_;
  vyn::ThreadPool sends_{1, "lister"};
  std::unique_ptr<vyn::ClientProtocol> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  size_t small_ = 0, heavy_ = 0;
  Clock::time_point last_{};

  Clock::time_point WaitFor(const size_t& counter, size_t count, Clock::duration limit) {
    std::unique_lock l(mu_);
    if (!cv_.wait_for(l, limit, [&] { return counter >= count; }))
      throw Failure(name_ + ": " + std::to_string(counter) + " of " + std::to_string(count) + " answers");
    return last_;
  }
};

// The server's resident memory, sampled until stopped; the peak in MB.
class RssSampler {
 public:
  explicit RssSampler(pid_t pid) : thread_([this, pid] {
      while (!stop_) {
        const long kb = vyn::bench::ProcStatus(pid, "VmRSS");
        long cur = peakKb_.load();
        while (kb > cur && !peakKb_.compare_exchange_weak(cur, kb)) {
        }
        std::this_thread::sleep_for(20ms);
      }
    }) {}
  ~RssSampler() {
    stop_ = true;
    thread_.join();
  }
  double PeakMb() const { return static_cast<double>(peakKb_.load()) / 1024.0; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peakKb_{0};
  std::thread thread_;
};

struct Args {
  int flood = 10000;
  int flooders = 1;
  int rounds = 3;
  int handlers = 0;  // [Servidor] MaxHandlers; 0: the default
};

// "--flood N" and the like, each N from 1 to 10,000,000.
bool ParseArgs(int argc, char** argv, Args* a) {
  const std::pair<const char*, int*> options[] = {
      {"--flood", &a->flood}, {"--flooders", &a->flooders}, {"--rounds", &a->rounds}, {"--handlers", &a->handlers}};
  for (int i = 1; i + 1 < argc; i += 2) {
    char* end = nullptr;
    const long n = std::strtol(argv[i + 1], &end, 10);
    if (end == argv[i + 1] || *end != '\0' || n < 1 || n > 10'000'000) return false;
    const auto it = std::find_if(std::begin(options), std::end(options),
                                 [&](const auto& o) { return std::string(argv[i]) == o.first; });
    if (it == std::end(options)) return false;
    *it->second = static_cast<int>(n);
  }
  return argc % 2 == 1;
}

int Main(const Args& args) {
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  vyn::tools::RouterStandIn router("127.0.0.1", broker.Port());
  if (!router.Start()) throw Failure("the router stand-in did not start");
  // The plant: the test schema, the terminal fixture and 2,000 employees more.
  const std::string plantDb = vyn::test::FreshDatabase(pg, "fila");
  {
    vyn::data::Connection plant = vyn::data::Connection::Direct(vyn::test::PgParams(pg, plantDb));
    vyn::test::LoadFixture(plant, "terminal_cases.sql");
    plant.Execute(
        "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME, CARGO, SETOR, COD_SETOR,"
        " FUNCIONARIO_PRODUCAO, SUPERVISOR, INATIVO)"
        " select 1, 1000 + g, 'C' || g, 'Carga ' || g, 'Funcionario de carga numero ' || g, 'Operador',"
        " 'Usinagem', 10, 1, 0, 0 from generate_series(1, " + std::to_string(kEmployees) + ") g");
  }
  const vyn::bench::ServerSetup s(pg, "vyn_bench_fila_");
  const std::string alias = vyn::UpperCase(plantDb);  // its database is the alias in lower case
  s.SetPlants({alias});
  s.WriteSettings(broker.Port(), router.ID());
  if (args.handlers > 0) std::ofstream(s.Ini(), std::ios::app) << "\n[Servidor]\nMaxHandlers=" << args.handlers << "\n";
  const auto server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string instance = alias + "_serverjuv";

  std::vector<std::unique_ptr<Lister>> flooders;
  for (int i = 0; i < args.flooders; ++i)
    flooders.push_back(std::make_unique<Lister>(broker.Port(), "BENCH_FLOOD" + std::to_string(i + 1)));
  Lister other(broker.Port(), "BENCH_OTHER");
  vyn::bench::Terminal versao(broker.Port(), "BENCH_VERSAO");
  for (auto& flooder : flooders) flooder->Register(router);
  other.Register(router);
  versao.Connect();
  versao.WaitRegistered(router, 60s);
  for (int i = 0; !versao.AskServer(instance, 30s); ++i)
    if (i == 20) throw Failure("the server never answered \"versao\"");

  const long idleKb = vyn::bench::ProcStatus(server->Pid(), "VmRSS");
  RssSampler rss(server->Pid());
  // The other terminal's request (heavy or one employee) and its answer time.
  const auto ask = [&](bool heavy) {
    const size_t before = heavy ? other.Heavy() : other.Small();
    const Clock::time_point start = Clock::now();
    other.Ask(instance, heavy ? "%" : "Ana%");
    const Clock::time_point at =
        heavy ? other.WaitHeavy(before + 1, kAnswerLimit) : other.WaitSmall(before + 1, kAnswerLimit);
    return Ms(at - start);
  };
  ask(true);  // warm-up: the first run pays for the caches
  ask(false);

  std::vector<double> quiet, heavy, flooded, versaoMs, floodedAll, firstSecond;
  std::vector<double> drainS;
  // Quiet side: heavy runs alone and the other terminal, in turns.
  auto quietSide = [&] {
    vyn::bench::Alternate(kQuietRepeats, [&] { return ask(true); }, [&] { return ask(false); }, heavy, quiet);
    return 0.0;
  };
  // Flood side: the floods, each with its marker (its newest, so never
  // dropped, and handled last of its sender), and the other terminal asking
  // from the first request on until every marker came back.
  auto floodSide = [&] {
    std::vector<size_t> markers;
    for (auto& flooder : flooders) markers.push_back(flooder->Small());
    std::atomic<bool> flooding{true}, unanswered{false};
    std::thread probe([&] {
      while (flooding && !unanswered) {
        if (const auto took = versao.AskServer(instance, 30s))
          versaoMs.push_back(Ms(*took));
        else
          unanswered = true;
        std::this_thread::sleep_for(kProbeEvery);
      }
    });
    const Clock::time_point floodStart = Clock::now();
    std::vector<double> round;
    std::thread asker([&] {
      while (flooding) {
        const Clock::time_point at = Clock::now();
        const double took = ask(false);
        round.push_back(took);
        if (at - floodStart < 1s) firstSecond.push_back(took);
        std::this_thread::sleep_for(kProbeEvery);
      }
    });
    std::vector<std::thread> senders;
    for (auto& flooder : flooders)
      senders.emplace_back([&flooder, &instance, &args] {
        for (int i = 0; i < args.flood; ++i) flooder->Ask(instance, "%");
        flooder->Ask(instance, "Ana%");
        flooder->WaitSent();
      });
    for (std::thread& t : senders) t.join();
    for (size_t i = 0; i < flooders.size(); ++i) {
      try {
        flooders[i]->WaitSmall(markers[i] + 1, kDrainLimit);
      } catch (const Failure& e) {
        std::string told;
        for (const std::string& line : BrokerDrops(broker)) told += "\n  broker: " + line;
        throw Failure(std::string("marker unanswered: ") + e.what() + told);
      }
    }
    drainS.push_back(std::chrono::duration<double>(Clock::now() - floodStart).count());
    flooding = false;
    asker.join();
    probe.join();
    if (unanswered) throw Failure("\"versao\" unanswered within 30 s during the flood");
    floodedAll.insert(floodedAll.end(), round.begin(), round.end());
    return Median(round);
  };
  flooded = vyn::bench::Rotate(args.rounds, {quietSide, floodSide})[1];
  const double peakMb = rss.PeakMb();
  std::this_thread::sleep_for(60s);
  const double afterMb = static_cast<double>(vyn::bench::ProcStatus(server->Pid(), "VmRSS")) / 1024.0;
  const size_t dropLines = server->CountOutput("Mensagens descartadas por excesso na fila: ");

  const double q = Median(quiet), h = Median(heavy), f = Median(floodedAll);
  const double worst = *std::max_element(floodedAll.begin(), floodedAll.end());
  const double goal = 2 * h + q;
  std::printf("flood of %d heavy requests from each of %d terminal(s) at once, %d rounds, sides alternating"
              " (MaxHandlers %s)\n",
              args.flood, args.flooders, args.rounds,
              args.handlers > 0 ? std::to_string(args.handlers).c_str() : "default");
  vyn::bench::PrintSpread("one heavy run alone", heavy);
  vyn::bench::PrintSpread("other terminal, quiet", quiet);
  vyn::bench::PrintSpread("other terminal, flood (round medians)", flooded);
  std::printf("  one heavy run alone (median):          %8.1f ms\n", h);
  std::printf("  other terminal, quiet (median):        %8.1f ms\n", q);
  std::printf("  other terminal, in the floods: %zu requests, median %.1f ms  goal <= %.1f ms: %s\n",
              floodedAll.size(), f, goal, f <= goal ? "met" : "MISSED");
  std::printf("  other terminal, worst in the floods:   %8.1f ms  goal <= %.0f ms: %s\n", worst, kWorstGoalMs,
              worst <= kWorstGoalMs ? "met" : "MISSED");
  if (!firstSecond.empty())
    std::printf("  other terminal, first second of the floods: %zu requests, median %.1f ms, worst %.1f ms\n",
                firstSecond.size(), Median(firstSecond), *std::max_element(firstSecond.begin(), firstSecond.end()));
  std::printf("  flood drained in (median):             %8.1f s\n", Median(drainS));
  std::printf("  \"versao\" during the floods: %zu round trips, median %.1f ms, p99 %.1f ms  goal < %.0f ms: %s\n",
              versaoMs.size(), Median(versaoMs), Percentile(versaoMs, 0.99), kVersaoP99GoalMs,
              Percentile(versaoMs, 0.99) < kVersaoP99GoalMs ? "met" : "MISSED");
  std::printf("  server RSS: idle %.1f MB, peak %.1f MB (goal < %.0f MB: %s), a minute after %.1f MB\n",
              static_cast<double>(idleKb) / 1024.0, peakMb, kRssGoalMb, peakMb < kRssGoalMb ? "met" : "MISSED",
              afterMb);
  std::printf("  drop lines in the server's log: %zu\n", dropLines);
  const std::vector<std::string> brokerDrops = BrokerDrops(broker);
  std::printf("  the broker's drop lines: %zu\n", brokerDrops.size());
  for (const std::string& line : brokerDrops) std::printf("    %s\n", line.c_str());
  server->Stop(30s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: fair_share_flood [--flood N] [--flooders N] [--rounds N] [--handlers N]\n");
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fair_share_flood: %s\n", e.what());
    return 1;
  }
}
