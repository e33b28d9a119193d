// What a production report costs its machine's watchers: the status push,
// then the task-list push, to 100 operator terminals against 1, in the same
// run, through a private broker from a private PostgreSQL. Timed from the
// first push until a spy on the broker has the last message (the pushes
// leave in order, so the last one handed over arrives last). The machine's
// state and lists are read once per push, so 100 watchers should cost
// little more than their messages.
//
//   push_watchers_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "core/datetime.h"
#include "core/event_loop.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "runtime/controle.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vyn::ThreadMensagemCompartilhado;

constexpr int kMaquina = 1;            // the sample plant's lathe: one service at a time
constexpr int kMensagensPorTerminal = 3;  // status, indicator status, operator list
constexpr int kMuitos = 100;
constexpr double kGoal = 3.0;
constexpr const char* kAlias = "BENCHPUSH";

std::string Terminal(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "VYNCONNECT_B%03d", k);
  return name;
}

class Bench {
 public:
  void SetUp() {
    setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
    vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
    const std::string db = vyn::test::FreshDatabase(pg, "bench_push");
    con_ = vyn::data::Connection::Direct(vyn::test::PgParams(pg, db));
    vyn::test::LoadFixture(con_, "sample_plant.sql");
    vyn::data::ConnectionManager::Instance().AddDefinition(kAlias, vyn::test::PgParams(pg, db));

    loop_.Start();
    vyn::ClientProtocol::Options o;
    o.port = broker_.Port();
    vyn::test::NoPings(o);
    server_ = std::make_unique<vyn::ClientProtocol>(loop_, o);
    vyn::test::AsPlantServer(*server_, kAlias);
    server_->OnLog = [](vyn::LogType t, const std::string& line) {
      if (t == vyn::LogType::ltError) std::fprintf(stderr, "%s\n", line.c_str());
    };
    if (!vyn::test::ConnectAndRegister(*server_, broker_.Port())) throw std::runtime_error("the server did not connect");
    // The terminals' routes as the router hands them out; the spy hears
    // what is published to them.
    for (int k = 0; k < kMuitos; ++k) server_->AdicionarRota(vyn::test::DirectRoute(Terminal(k)));
    spy_ = std::make_unique<vyn::test::MqttSpy>(broker_.Port(), "bench-push-spy");
    spy_->Subscribe("/MSG/" + server_->SessionID() + "/#");
  }

  // The first `count` terminals watch the lathe, the others nothing.
  void Watch(int count) {
    for (int k = 0; k < kMuitos; ++k) {
      vyn::RMonitoramentoMaquina w;
      w.UserName = Terminal(k);
      w.Holding = kAlias;
      w.Maquina = std::to_string(kMaquina);
      if (k < count)
        vyn::ControleMonitoramentoMaquina::Update(w);
      else
        vyn::ControleMonitoramentoMaquina::Delete(w);
    }
  }

  // Both pushes until the last message is on the broker; milliseconds.
  double Push(int count) {
    Watch(count);
    spy_->Clear();
    // Served last: the first watcher's task list.
    const std::string ultimo = "/" + Terminal(0);
    const auto t0 = Clock::now();
    ThreadMensagemCompartilhado::SendMessageParaTodosMaquinaStatus(con_, *server_, kMaquina, "", kAlias);
    ThreadMensagemCompartilhado::SendMessageListaTarefa(con_, *server_, kMaquina, 0, "");
    const auto last = spy_->WaitFor([&](const vyn::test::SpyMessage& m) {
      return m.topic.ends_with(ultimo) && m.payload.find("|tarefa.result|") != std::string::npos;
    });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!last) throw std::runtime_error("the last task list never came");
    size_t business = 0;
    for (const auto& m : spy_->Messages())
      if (m.topic.find("/VYNCONNECT_B") != std::string::npos) ++business;
    const size_t expected = static_cast<size_t>(count) * kMensagensPorTerminal;
    if (business != expected)
      throw std::runtime_error(std::to_string(business) + " messages, not " + std::to_string(expected));
    return ms;
  }

  void TearDown() {
    for (int k = 0; k < kMuitos; ++k) vyn::ControleMonitoramentoMaquina::DeleteByUserName(Terminal(k));
    spy_.reset();
    server_.reset();
    loop_.Stop();
    vyn::data::ConnectionManager::Instance().RemoveDefinition(kAlias);
  }

 private:
  vyn::test::MosquittoBroker broker_;
  vyn::EventLoop loop_;
  vyn::data::Connection con_;
  std::unique_ptr<vyn::ClientProtocol> server_;
  std::unique_ptr<vyn::test::MqttSpy> spy_;
};

int Run(int rounds) {
  Bench bench;
  bench.SetUp();
  for (int i = 0; i < 3; ++i) bench.Push(kMuitos), bench.Push(1);  // plans and caches warm
  std::vector<double> one, many;
  vyn::bench::Alternate(rounds, [&] { return bench.Push(1); }, [&] { return bench.Push(kMuitos); }, one, many);
  bench.TearDown();
  vyn::bench::PrintRatio("status and task-list push of one machine, its state and lists read once per push",
                         "1 terminal", one, std::to_string(kMuitos) + " terminals", many, kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("push_watchers_bench", argc, argv, Run); }
