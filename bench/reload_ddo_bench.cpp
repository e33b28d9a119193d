// "reload.ddo" as the planning side sends it: the machine handler serves
// every dashboard watching two machines their task lists and end marks,
// through a private broker and the router stand-in, from a private
// PostgreSQL. Timed from the request until the last dashboard has its last
// message, with 20 dashboards against 2 in the same run: each machine's lists
// are built once per request, so more dashboards should cost little more
// than their messages.
//
//   reload_ddo_bench [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "core/datetime.h"
#include "core/event_loop.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/monitoring/thread_mensagem_maquina.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "runtime/controle.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMaquinas[] = {1, 2};
constexpr int kMensagensPorMaquina = 2;  // the lists, then the end mark
constexpr double kGoal = 1.5;

// Plays both ends of the exchange in one process: a plant server client whose handler is called
// directly, and dashboard clients that count what reaches them through the broker. Call SetUp
// first, then AddDashboards, then Reload as often as needed, then Check and TearDown.
class Bench {
 public:
  // Reads the port of broker_, so broker_ has to stay declared before router_.
  Bench() : router_("127.0.0.1", broker_.Port()) {}

  void SetUp() {
    setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
    vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
    const std::string db = vyn::test::FreshDatabase(pg, "bench_reload");
    vyn::data::Connection c = vyn::data::Connection::Direct(vyn::test::PgParams(pg, db));
    for (const char* f : {"task_list_cases.sql", "machine_handler_cases.sql"}) vyn::test::LoadFixture(c, f);
    // A fixed clock, 15:00 on 5 March 2024, keeps the lists independent of the day the bench runs.
    // It is set for the whole process, so TearDown takes it back.
    vyn::ThreadMensagemCompartilhado::SetClock([] { return vyn::EncodeDateTime(2024, 3, 5, 15, 0, 0, 0); });
    // The connection above ends with SetUp; the handler finds the same database through this
    // alias, passed as conDefName.
    vyn::data::ConnectionManager::Instance().AddDefinition(kAlias, vyn::test::PgParams(pg, db));

    loop_.Start();
    if (!router_.Start()) throw std::runtime_error("the router stand-in did not start");
    server_ = Client(kAlias + std::string("_serverjuv"));
    vyn::test::AsPlantServer(*server_, kAlias);
    // A client hands the router's answers on only when it has a receiver.
    server_->OnReciveMsg = [](const vyn::ProtMsg&) {};
    Register(*server_);
  }

  void AddDashboards(int count) {
    for (int k = 0; k < count; ++k) {
      const std::string name = "VYN_VISION_BENCH" + std::to_string(k + 1);
      std::shared_ptr<vyn::ClientProtocol> d = Client(name);
      // Counts under the lock because the main thread reads the same counters while messages
      // arrive. Other message types, such as the router's answers, are left out so that they
      // cannot complete a request early.
      d->OnReciveMsg = [this, name](const vyn::ProtMsg& m) {
        if (m.Tipo != "indicadores") return;
        std::lock_guard l(mu_);
        ++received_[name];
        ++total_;
      };
      Register(*d);
      dashboards_.push_back({name, d});
    }
  }

  // The first `count` dashboards watch both machines; the others nothing.
  void Watch(int count) {
    // Goes through all dashboards, not just the first `count`, because watches outlive a request:
    // after a turn with 20, a turn with 2 must remove the other 18.
    for (size_t k = 0; k < dashboards_.size(); ++k)
      for (const int m : kMaquinas) {
        vyn::RMonitoramentoMaquina w;
        w.UserName = dashboards_[k].name;
        w.Holding = kAlias;
        w.Maquina = std::to_string(m);
        w.Vision = true;
        if (static_cast<int>(k) < count)
          vyn::ControleMonitoramentoMaquina::Update(w);
        else
          vyn::ControleMonitoramentoMaquina::Delete(w);
      }
  }

  // One request until its last message has arrived; milliseconds.
  double Reload(int count) {
    Watch(count);
    // With two machines and two messages for each, 20 dashboards expect 80 messages and 2 expect
    // 8.
    const long expected = static_cast<long>(count) * std::size(kMaquinas) * kMensagensPorMaquina;
    {
      // Only the total restarts with each request; received_ keeps growing for Check.
      std::lock_guard l(mu_);
      total_ = 0;
    }
    vyn::HandlerContext context;
    context.conDefName = kAlias;
    context.client = server_;
    context.message = vyn::ProtMsg::Create();
    context.message.Tipo = "apontamento.maquina";
    context.message.Acao = "reload.ddo";
    // Setting the watches and filling in the context stay outside the measured time; the handler's
    // run on this thread is inside it.
    const auto t0 = Clock::now();
    vyn::ThreadMensagemMaquina(context).Execute();
    // Waiting for "at least" lets a surplus end the wait as well, so the exact comparison below
    // reports it instead of a timeout.
    if (!vyn::test::Eventually([&] {
          std::lock_guard l(mu_);
          return total_ >= expected;
        }))
      throw std::runtime_error("the dashboards did not get their lists");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::lock_guard l(mu_);
    if (total_ != expected)
      throw std::runtime_error("the dashboards got " + std::to_string(total_) + " messages, not " +
                               std::to_string(expected));
    return ms;
  }

  // Every dashboard got its messages of every request it watched in.
  void Check(int roundsAll, int roundsFew, int few) {
    std::lock_guard l(mu_);
    for (size_t k = 0; k < dashboards_.size(); ++k) {
      // With 10 rounds, Run passes 13, 13 and 2: the first two dashboards took part in 26 requests
      // and want 104 messages, the others in 13 and want 52. This relies on each side running
      // exactly `rounds` times.
      const int rounds = roundsAll + (static_cast<int>(k) < few ? roundsFew : 0);
      const long want = static_cast<long>(rounds) * std::size(kMaquinas) * kMensagensPorMaquina;
      // A dashboard that never received anything has no entry yet; the lookup creates one at 0,
      // which is reported as a wrong count.
      if (received_[dashboards_[k].name] != want)
        throw std::runtime_error(dashboards_[k].name + " got " + std::to_string(received_[dashboards_[k].name]) +
                                 " messages, not " + std::to_string(want));
    }
  }

  // Watches, alias and clock are process-wide and would outlast this object. The clients go before
  // the loop they were built on is stopped.
  void TearDown() {
    for (const auto& d : dashboards_) vyn::ControleMonitoramentoMaquina::DeleteByUserName(d.name);
    dashboards_.clear();
    server_.reset();
    loop_.Stop();
    vyn::data::ConnectionManager::Instance().RemoveDefinition(kAlias);
    vyn::ThreadMensagemCompartilhado::SetClock(nullptr);
  }

 private:
  static constexpr const char* kAlias = "BENCHRELOAD";

  // Builds and names a client without connecting it, so the caller can set OnReciveMsg before
  // Register.
  std::shared_ptr<vyn::ClientProtocol> Client(const std::string& name) {
    vyn::ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    vyn::test::NoPings(o);
    auto c = std::make_shared<vyn::ClientProtocol>(loop_, o);
    c->SetGrupo("VISION");
    c->SetSubGrupo("CONNECT");
    c->SetNome(name);
    c->SetNomeInstancia(name);
    c->SetConexaoExterna(false);
    c->SetListaConexao({"127.0.0.1::"});
    return c;
  }

  void Register(vyn::ClientProtocol& c) {
    if (!vyn::test::ConnectAndRegister(c, broker_.Port()) || !router_.WaitForClient(c.NomeInstancia()))
      throw std::runtime_error(c.NomeInstancia() + " did not register");
  }

  struct Dashboard {
    std::string name;
    std::shared_ptr<vyn::ClientProtocol> client;
  };

  vyn::test::MosquittoBroker broker_;
  vyn::tools::RouterStandIn router_;
  vyn::EventLoop loop_;
  std::shared_ptr<vyn::ClientProtocol> server_;
  std::vector<Dashboard> dashboards_;
  std::mutex mu_;
  std::map<std::string, long> received_;
  long total_ = 0;
};

int Run(int rounds) {
  Bench bench;
  bench.SetUp();
  bench.AddDashboards(20);
  // Routes learnt, plans and caches warm.
  for (int i = 0; i < 3; ++i) bench.Reload(20), bench.Reload(2);
  std::vector<double> few, all;
  vyn::bench::Alternate(rounds, [&] { return bench.Reload(2); }, [&] { return bench.Reload(20); }, few, all);
  // The 3 added to each side are the warm-up requests, which received_ counted too.
  bench.Check(rounds + 3, rounds + 3, 2);
  bench.TearDown();
  vyn::bench::PrintRatio("reload.ddo, two machines, their lists built once per request", "2 dashboards", few,
                         "20 dashboards", all, kGoal);
  // A missed goal does not change the result; wrong or missing messages throw before this point.
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("reload_ddo_bench", argc, argv, Run); }
