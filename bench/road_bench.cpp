// The operation road black-box through the server's own executable, a
// private broker, the router stand-in and PostgreSQL, each measure against
// its bare parts in the same run, the sides taking turns round by round:
//
//   begin+end     "operacao.begin" then "operacao.end" from one terminal
//                 against the same statements (pushes' included, traced
//                 in-process on a twin database) bare through libpq plus two
//                 bare echo round trips on the same broker (goal 1.3x);
//   status        "status.pormaquina" against its statements through libpq
//                 plus one echo round trip (goal 1.3x);
//   throughput    operations per second with 8 and with 50 terminals, each
//                 on its own machine, against the statements of 8 machines
//                 on 8 libpq connections (goals at least 0.8 and 0.7);
//   cold burst    50 "operacao.begin" at once after 12 s of quiet against
//                 the same right after activity (goal within 2x of warm).
//
// Prints min/median/max of every side and the ratios of the medians; only a
// wrong or missing answer, or a report left open, fails.
//
//   road_bench [--rounds N] [--seconds S] [--bursts N] [--quiet S]
#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bare_echo.h"
#include "common/operacao.h"
#include "common/operador.h"
#include "common/ratio.h"
#include "common/replay.h"
#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "router_standin.h"
#include "runtime/thread_mensagem_base.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::bench::Operador;
using vyn::bench::PqLink;
using vyn::bench::Traced;
using vyn::data::Connection;
using namespace std::chrono_literals;

constexpr int kTerminals = 50;
constexpr int kFew = 8;
constexpr int kLoops = 8;  // terminals spread over loops: one would serialise the bench's own receipts
constexpr auto kLimit = 20s;

struct Args {
  int rounds = 10;
  double seconds = 3;
  int bursts = 3;
  double quiet = 12;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<double> Ms(std::vector<double> v) {
  for (double& x : v) x *= 1000;
  return v;
}

// Lower is better for times, higher for throughput.
void PrintAtLeast(const std::string& what, double ratio, double goal) {
  std::printf("  %s: %.2f (goal at least %.1f): %s\n", what.c_str(), ratio, goal, ratio >= goal ? "met" : "NOT met");
}

class Road {
 public:
  Road(const Args& a, vyn::test::PostgresCluster& pg, int port, const std::string& destino, const std::string& alias,
       const std::string& bareDb, Connection& bare)
      : args_(a), destino_(destino) {
    for (int i = 0; i < kLoops; ++i) {
      loops_.push_back(std::make_unique<vyn::EventLoop>());
      loops_.back()->Start();
    }
    begin_ = vyn::bench::TraceBeginEnd(bare, bareDb, *loops_[0], port, 1);
    status_ = vyn::bench::TraceStatus(bareDb, *loops_[0], port);
    for (int i = 1; i <= kFew; ++i) machines_.push_back(vyn::bench::TraceBeginEnd(bare, bareDb, *loops_[0], port, 100 + i));
    for (int i = 0; i < kFew; ++i) pqs_.push_back(std::make_unique<PqLink>(pg, bareDb));
    for (int i = 0; i <= kTerminals; ++i)
      ts_.push_back(std::make_unique<Operador>(*loops_[i % kLoops], port, "VYNCONNECT_RB" + std::to_string(i)));
    for (auto& t : ts_)
      if (!vyn::test::ConnectAndRegister(t->Client(), port)) throw Failure("a terminal did not register");
    vyn::bench::Login(*ts_[0], destino_, alias, "B001");
    for (int i = 1; i <= kTerminals; ++i) vyn::bench::Login(*ts_[i], destino_, alias, "B" + std::to_string(100 + i));
    round_.assign(ts_.size(), 0);
  }
  ~Road() {
    ts_.clear();
    for (auto& l : loops_) l->Stop();
  }

  void UseEcho(const std::string& echoId) {
    echo_ = echoId;
    ts_[0]->Client().AdicionarRota(vyn::test::DirectRoute(echoId));
    for (const auto end = Clock::now() + 60s; Clock::now() < end;)
      if (ts_[0]->Send(echo_, vyn::bench::Pedido("versao", "get"), "get", 250ms, nullptr)) return;
    throw Failure("the bare echo never answered");
  }

  void BeginEnd() {
    AgainstBare("begin+end, 1 terminal", "server begin+end",
                [&] { return vyn::bench::BeginEnd(*ts_[0], destino_, 1, ++round_[0]); }, 2, begin_);
  }

  void Status() {
    vyn::ProtMsg m = vyn::bench::Pedido("apontamento.maquina", "status.pormaquina");
    m.Parametro1 = "1";
    AgainstBare("status.pormaquina", "server status", [&] {
      return Timed([&] {
        vyn::ProtMsg a;
        if (!ts_[0]->Send(destino_, m, "status.maquina", kLimit, &a) || a.Parametro1 != "1")
          throw Failure("status.pormaquina unanswered");
      });
    }, 1, status_);
  }

  void Throughput() {
    const auto length = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args_.seconds));
    const int rounds = std::max(2, args_.rounds / 3);
    const auto got = vyn::bench::Rotate(rounds, {
        [&] { return Terminals(kFew, length); },
        [&] { return Terminals(kTerminals, length); },
        [&] { return Bare(length); }});
    std::printf("throughput, operations (begin+end) per second, %d turns of %.1f s each\n", rounds, args_.seconds);
    vyn::bench::PrintSpread("server, 8 terminals", got[0], "/s");
    vyn::bench::PrintSpread("server, 50 terminals", got[1], "/s");
    vyn::bench::PrintSpread("libpq, 8 connections", got[2], "/s");
    const double bare = vyn::bench::Median(got[2]);
    PrintAtLeast("8 terminals / bare", vyn::bench::Median(got[0]) / bare, 0.8);
    PrintAtLeast("50 terminals / bare", vyn::bench::Median(got[1]) / bare, 0.7);
  }

  void Burst() {
    const auto quiet = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(args_.quiet));
    std::vector<double> coldMax, warmMax, coldAll, warmAll;
    auto side = [&](bool cold, std::vector<double>& maxes, std::vector<double>& all) {
      if (cold) std::this_thread::sleep_for(quiet);
      const std::vector<double> each = Begins();
      all.insert(all.end(), each.begin(), each.end());
      maxes.push_back(*std::max_element(each.begin(), each.end()));
      return vyn::bench::Median(each);
    };
    Begins();  // every terminal's first begin out of the way
    const auto got = vyn::bench::Rotate(args_.bursts, {[&] { return side(true, coldMax, coldAll); },
                                                        [&] { return side(false, warmMax, warmAll); }});
    std::printf("50 operacao.begin at once, %d bursts each: after %.0f s of quiet against warm\n", args_.bursts,
                args_.quiet);
    vyn::bench::PrintSpread("cold, burst medians", Ms(got[0]));
    vyn::bench::PrintSpread("warm, burst medians", Ms(got[1]));
    vyn::bench::PrintSpread("cold, every begin", Ms(coldAll));
    vyn::bench::PrintSpread("warm, every begin", Ms(warmAll));
    vyn::bench::PrintGoal("cold / warm, medians", vyn::bench::Median(got[0]) / vyn::bench::Median(got[1]), 2.0);
    vyn::bench::PrintGoal("cold / warm, slowest", vyn::bench::Median(coldMax) / vyn::bench::Median(warmMax), 2.0);
  }

 private:
  template <class F>
  static double Timed(F&& f) {
    const Clock::time_point t0 = Clock::now();
    f();
    return Seconds(t0);
  }

  double Echo() {
    return Timed([&] {
      if (!ts_[0]->Send(echo_, vyn::bench::Pedido("versao", "get"), "get", kLimit, nullptr))
        throw Failure("the bare echo did not answer");
    });
  }

  // Record numbers far from the traced ones and from every other replay.
  int64_t NextOffset() { return ++replays_ * 10000; }

  // `server` against the traced statements bare through libpq plus
  // `echoes` echo round trips, in turns; both sides and the bare side's parts
  // in milliseconds, the first round left out (it warms up), and the ratio.
  void AgainstBare(const std::string& title, const std::string& serverLabel, const std::function<double()>& server,
                   int echoes, const Traced& traced) {
    std::vector<double> echo, sql;
    const auto got = vyn::bench::Rotate(args_.rounds + 1, {server, [&] {
      double e = 0;
      for (int i = 0; i < echoes; ++i) e += Echo();
      const double q = Timed([&] { pqs_[0]->Replay(traced.trace, traced.codes, NextOffset()); });
      echo.push_back(e);
      sql.push_back(q);
      return e + q;
    }});
    std::printf("%s: %zu statements, %d rounds (the first left out)\n", title.c_str(), traced.trace.size(),
                args_.rounds);
    auto rest = [](const std::vector<double>& v) { return Ms(std::vector<double>(v.begin() + 1, v.end())); };
    const std::string n = std::to_string(echoes) + (echoes == 1 ? " echo" : " echoes");
    vyn::bench::PrintSpread(serverLabel, rest(got[0]));
    vyn::bench::PrintSpread("libpq + " + n, rest(got[1]));
    vyn::bench::PrintSpread("of which " + n, rest(echo));
    vyn::bench::PrintSpread("of which libpq", rest(sql));
    vyn::bench::PrintGoal("ratio", vyn::bench::Median(rest(got[0])) / vyn::bench::Median(rest(got[1])), 1.3);
  }

  // Terminals 1..n each doing begin+end until the time is up; their
  // operations per second (the last ones end late and count, with their time).
  double Terminals(int n, Clock::duration length) {
    std::atomic<long> done{0};
    const Clock::time_point start = Clock::now(), end = start + length;
    std::vector<std::future<void>> fs;
    for (int i = 1; i <= n; ++i)
      fs.push_back(std::async(std::launch::async, [&, i] {
        while (Clock::now() < end) {
          vyn::bench::BeginEnd(*ts_[i], destino_, 100 + i, ++round_[i]);
          ++done;
        }
      }));
    for (auto& f : fs) f.get();
    return static_cast<double>(done) / Seconds(start);
  }

  // The traced begin+end of machines 101..108, each on its own libpq
  // connection in a loop until the time is up; operations per second.
  double Bare(Clock::duration length) {
    std::atomic<long> done{0};
    std::atomic<int64_t> offsets{replays_};
    const Clock::time_point start = Clock::now(), end = start + length;
    std::vector<std::future<void>> fs;
    for (int k = 0; k < kFew; ++k)
      fs.push_back(std::async(std::launch::async, [&, k] {
        while (Clock::now() < end) {
          pqs_[k]->Replay(machines_[k].trace, machines_[k].codes, ++offsets * 10000);
          ++done;
        }
      }));
    for (auto& f : fs) f.get();
    replays_ = offsets;
    return static_cast<double>(done) / Seconds(start);
  }

  // Terminals 1..50 send "operacao.begin" at once; the seconds each waited
  // for its answer. Then they end their operations, untimed.
  std::vector<double> Begins() {
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    Clock::time_point start;
    std::vector<std::future<double>> fs;
    for (int i = 1; i <= kTerminals; ++i)
      fs.push_back(std::async(std::launch::async, [&, i] {
        started.wait();
        vyn::bench::Operacao(*ts_[i], destino_, "operacao.begin", 100 + i, ++round_[i]);
        return Seconds(start);
      }));
    std::this_thread::sleep_for(200ms);  // every thread waiting
    start = Clock::now();
    go.set_value();
    std::vector<double> each;
    for (auto& f : fs) each.push_back(f.get());
    std::vector<std::future<void>> ends;
    for (int i = 1; i <= kTerminals; ++i)
      ends.push_back(std::async(std::launch::async, [&, i] {
        vyn::bench::Operacao(*ts_[i], destino_, "operacao.end", 100 + i, round_[i]);
      }));
    for (auto& f : ends) f.get();
    return each;
  }

  const Args args_;
  const std::string destino_;
  std::vector<std::unique_ptr<vyn::EventLoop>> loops_;
  Traced begin_, status_;
  std::vector<Traced> machines_;
  std::vector<std::unique_ptr<PqLink>> pqs_;
  std::vector<std::unique_ptr<Operador>> ts_;
  std::vector<int> round_;
  std::string echo_;
  int64_t replays_ = 0;
};

int Main(const Args& args) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  mosquitto_lib_init();
  vyn::bench::TwinnedServer w("roadbench", [](Connection& c) { vyn::bench::LoadPlant(c, kTerminals); });
  // The echo's ID as long as the server's session ID: requests to both are
  // the same size on the wire.
  std::string echoId = "BAREECHO";
  echoId.resize(std::max(echoId.size(), vyn::bench::SessionOf(w.router, w.destino).size()), 'X');
  vyn::bench::BareEcho echo(w.port, echoId);

  vyn::ThreadMensagemBase::SetErrorFolder((std::filesystem::temp_directory_path() / "vyn_roadbench_log").string());
  {
    Road road(args, w.pg, w.port, w.destino, w.alias, w.bareDb, w.bare);
    road.UseEcho(echoId);
    try {
      road.BeginEnd();
      road.Status();
      road.Throughput();
      road.Burst();
    } catch (const Failure&) {
      std::fprintf(stderr, "server output:\n%s\n", w.server->OutputTail().c_str());
      throw;
    }
  }
  const int64_t open = w.plant.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger();
  if (open != 0) throw Failure(std::to_string(open) + " reports left open");
  std::fflush(stdout);
  return 0;
}

bool ParseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    const std::string arg = argv[i];
    char* end = nullptr;
    const double v = std::strtod(argv[i + 1], &end);
    if (end == argv[i + 1] || *end != '\0' || !(v > 0) || v > 3600) return false;
    if (arg == "--rounds")
      a->rounds = static_cast<int>(v);
    else if (arg == "--seconds")
      a->seconds = v;
    else if (arg == "--bursts")
      a->bursts = static_cast<int>(v);
    else if (arg == "--quiet")
      a->quiet = v;
    else
      return false;
  }
  return a->rounds >= 1 && a->bursts >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s [--rounds N] [--seconds S] [--bursts N] [--quiet S]\n", argv[0]);
    return 2;
  }
  try {
    return Main(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "road_bench: %s\n", e.what());
    return 1;
  }
}
