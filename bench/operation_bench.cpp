// Starting and ending one operation ("operacao.begin" then "operacao.end")
// through the server's own executable, a private broker, the router
// stand-in and PostgreSQL, against two "versao" round trips to the same
// server (its least answer; road_bench sets the operation against a bare
// echo instead) plus the handler's statements for the same start and end
// (pushes included), traced in-process and replayed alone on a twin
// database, in the same run. Then the same with 8 terminals on 8 machines
// at once.
//
// The sides take turns round by round; prints min/median/max of each and the
// ratios of the medians with the goal (1.3x), the statements replayed both
// through the data layer and bare through libpq. Only a wrong or missing
// answer, or a report left open, fails.
//
//   operation_bench [--rounds N]
#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/operacao.h"
#include "common/operador.h"
#include "common/ratio.h"
#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/statement_trace.h"
#include "common/replay.h"
#include "framework/data/connection/connection_pool.h"
#include "production/bl_apontamento.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::bench::Operador;
using vyn::bench::Traced;
using vyn::data::Connection;
using namespace std::chrono_literals;

constexpr int kMachines = 8;
constexpr double kGoal = 1.3;

void Report(const char* what, const char* base, double op, double versao, double sql) {
  // Two requests, so two round trips.
  const double ratio = op / (2 * versao + sql);
  std::printf("%s: begin+end %.2f ms; 2 x versao %.2f ms + %s %.2f ms; ratio %.2fx, goal %.1fx: %s\n", what,
              op * 1000, versao * 1000, base, sql * 1000, ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
}

void Measure(std::vector<std::unique_ptr<Operador>>& ts, const std::string& destino, Connection& bare,
             vyn::bench::PqLink& pq, const Traced& traced, int rounds);

int Main(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  mosquitto_lib_init();
  vyn::bench::TwinnedServer w("operbench", [](Connection& c) { vyn::bench::LoadPlant(c, kMachines); });
  const int port = w.port;
  const std::string& destino = w.destino;
  const std::string& alias = w.alias;
  Connection& bare = w.bare;

  vyn::EventLoop loop;
  loop.Start();
  vyn::ThreadMensagemBase::SetErrorFolder((std::filesystem::temp_directory_path() / "vyn_operbench_log").string());
  const Traced traced = vyn::bench::TraceBeginEnd(bare, w.bareDb, loop, port, 1);
  vyn::bench::PqLink pq(w.pg, w.bareDb);
  std::vector<std::unique_ptr<Operador>> ts;
  for (int i = 0; i <= kMachines; ++i)
    ts.push_back(std::make_unique<Operador>(loop, port, "VYNCONNECT_OB" + std::to_string(i)));
  for (auto& t : ts)
    if (!vyn::test::ConnectAndRegister(t->Client(), port) || !w.router.WaitForClient(t->Client().NomeInstancia()))
      throw Failure("a terminal did not register");
  using vyn::bench::Login;
  Login(*ts[0], destino, alias, "B001");
  for (int i = 1; i <= kMachines; ++i) Login(*ts[i], destino, alias, "B" + std::to_string(100 + i));

  try {
    Measure(ts, destino, bare, pq, traced, rounds);
  } catch (const Failure&) {
    std::fprintf(stderr, "server output:\n%s\n", w.server->OutputTail().c_str());
    throw;
  }
  const int64_t open = w.plant.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger();
  if (open != 0) throw Failure(std::to_string(open) + " reports left open");
  ts.clear();
  loop.Stop();
  return 0;
}

void Measure(std::vector<std::unique_ptr<Operador>>& ts, const std::string& destino, Connection& bare,
             vyn::bench::PqLink& pq, const Traced& traced, int rounds) {
  using vyn::bench::AskServer;
  using vyn::bench::BeginEnd;
  int64_t replays = 0;
  int round = 0, round8 = 0;
  auto seconds = [](auto&& f) {
    const Clock::time_point t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  // The slowest of 8 terminals doing `f` at once.
  auto slowest = [&](auto f) {
    std::vector<std::future<double>> fs;
    for (int i = 1; i <= kMachines; ++i) fs.push_back(std::async(std::launch::async, [&, i] { return f(i); }));
    double m = 0;
    for (auto& x : fs) m = std::max(m, x.get());
    return m;
  };
  const std::vector<std::function<double()>> sides = {
      [&] { return BeginEnd(*ts[0], destino, 1, ++round); },
      [&] { return AskServer(*ts[0], destino); },
      [&] { return seconds([&] { vyn::bench::Replay(bare, traced.trace, traced.codes, ++replays * 1000); }); },
      [&] { return seconds([&] { pq.Replay(traced.trace, traced.codes, ++replays * 1000); }); },
      [&] {
        ++round8;
        return slowest([&](int i) { return BeginEnd(*ts[i], destino, 100 + i, round8); }); },
      [&] { return slowest([&](int i) { return AskServer(*ts[i], destino); }); },
  };
  vyn::bench::Rotate(1, sides);  // warms up
  const auto got = vyn::bench::Rotate(rounds, sides);
  auto ms = [](std::vector<double> v) {
    for (double& x : v) x *= 1000;
    return v;
  };
  std::printf("%zu statements per begin+end, %d rounds, sides in turns\n", traced.trace.size(), rounds);
  const char* labels[] = {"begin+end, 1 terminal", "versao", "data-layer replay", "libpq replay",
                          "begin+end, 8 terminals", "versao, 8 at once"};
  for (size_t k = 0; k < got.size(); ++k) vyn::bench::PrintSpread(labels[k], ms(got[k]));
  using vyn::bench::Median;
  Report("1 terminal", "data-layer replay", Median(got[0]), Median(got[1]), Median(got[2]));
  Report("1 terminal", "libpq replay", Median(got[0]), Median(got[1]), Median(got[3]));
  // 8 at once: the slowest terminal against the slowest versao plus the
  // statements of 8 reports run one after the other.
  Report("8 terminals on 8 machines", "data-layer replay x 8", Median(got[4]), Median(got[5]), Median(got[2]) * kMachines);
  Report("8 terminals on 8 machines", "libpq replay x 8", Median(got[4]), Median(got[5]), Median(got[3]) * kMachines);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "operation_bench: %s\n", e.what());
    return 1;
  }
}
