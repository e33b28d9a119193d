// A sub-order's material list ("material.request", 20 materials each with
// its request, quotation, order and receipt) and the start of a 10-process
// group ("iniciar") through the server's own executable, a private broker,
// the router stand-in and PostgreSQL, each against a bare libmosquitto echo
// on the same broker plus the handler's statements for the same request,
// traced in-process and replayed alone on a twin database (through the data
// layer, and bare through libpq), in the same run, the sides in turns.
//
// Prints min/median/max of each side and the ratios of the medians with the
// goal (1.3x); only a wrong or missing answer fails.
//
//   terminal_services_bench [--rounds N]
#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/replay.h"
#include "common/operador.h"
#include "common/server_process.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "handlers/terminal/thread_mensagem_apontamento_lote.h"
#include "handlers/terminal/thread_mensagem_servico.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::data::Connection;
using vyn::data::TracedStatement;
using namespace std::chrono_literals;

constexpr double kGoal = 1.3;
// The longest wait for one server answer; running past it ends the whole run instead of giving a
// slow sample.
constexpr auto kLimit = 30s;
// Names the sub-order kPlanta fills: company 1, order 100, sub-order 2.
constexpr const char* kChave = "|1|100|2|";
constexpr const char* kRelato = "1;25;8;4;False;1:B01:1";
// Must match the generate_series(1, 20) of kPlanta; CheckMaterial counts on it.
constexpr int kMateriais = 20;
// Must match the rows of group 9 in kPlanta: both the traced start and the server's answer are
// checked against it.
constexpr int kProcessos = 10;

const char* const kFixtures[] = {"servicos_terminais_casos.sql"};

// 20 purchased materials of sub-order 1/100/2, each with a full chain, and
// group 9 of 10 processes for the press (machine 8). Report numbers start
// far from every other integer the statements carry.
const char* const kPlanta[] = {
    "insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PRODUTO, COD_INTERNO, PRODUTO, QTDE, QTDE_UN,"
    " QTDE_ENTREGUE) select 1, 100, 2, g, 'M-' || g, 'Material de compra ' || g, 10, 1, 0"
    " from generate_series(1, 20) g",
    "insert into TSOL_MAT select 1, 1000 + g from generate_series(1, 20) g",
    "insert into TSOL_MAX (GUID_LINHA, COD_EMPRESA, COD_SOLICITACAO, COD_PRODUTO, DT_SOLICITACAO, SOLICITANTE)"
    " select 'S' || g, 1, 1000 + g, g, '2024-03-01', 'Ana' from generate_series(1, 20) g",
    "insert into TSOL_MAX_OS (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, GUID_PAI, QTDE)"
    " select 1, g, 100, 2, 'S' || g, 10 from generate_series(1, 20) g",
    "insert into TCOTACAO select 1, 2000 + g, '2024-03-02' from generate_series(1, 20) g",
    "insert into TCOT_AUX select 'C' || g, 1, 2000 + g, g, 'Beto' from generate_series(1, 20) g",
    "insert into TCOT_AUX_OS select 'C' || g, 1, 1000 + g, 100, 2, 10 from generate_series(1, 20) g",
    "insert into TORD_COM select 1, 3000 + g, '2024-03-03', '2024-03-10', 'Fornecedor ' || g"
    " from generate_series(1, 20) g",
    "insert into TORD_AUX select 'O' || g, 1, 3000 + g, g, 'Caio' from generate_series(1, 20) g",
    "insert into TORD_AUX_OS select 'O' || g, 1, 1000 + g, 100, 2, 10 from generate_series(1, 20) g",
    "insert into TCOMPRAS select 1, 4000 + g, '2024-03-11', 1, 'Fornecedor ' || g, null"
    " from generate_series(1, 20) g",
    "insert into TCOM_AUX select 'E' || g, 1, 4000 + g, g, 'Dora' from generate_series(1, 20) g",
    "insert into TCOM_AUX_OS select 'E' || g, 1, 3000 + g, 100, 2, 10 from generate_series(1, 20) g",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TIPOSERVICO, FINALIZADO)"
    " select 1, 'B' || lpad(g::text, 2, '0'), 200, 1, 100 + g, 4, 'Prensagem', 0 from generate_series(1, 10) g",
    "insert into TAPONT_GRP (CODIGO, DESCRICAO, COD_STATUS) values (9, 'Lote de bancada', 1)",
    "insert into TAPONT_GRP_PP (GUID_LINHA, COD_TAPONT_GRP, COD_PP, QTDE, COD_TP_SERVICO)"
    " select 'G9-' || g, 9, 'B' || lpad(g::text, 2, '0'), 5, 4 from generate_series(1, 10) g",
    "delete from TAPONT_GRP_PP where COD_TAPONT_GRP <> 9",
    "insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (1, 'TAPONTA_ABERTO', 700000)",
};

// The fixture goes first because kPlanta builds on its tables, and the order within kPlanta
// matters too: its delete leaves group 9 as the only group with processes.
void LoadPlant(Connection& c) {
  for (const char* f : kFixtures) vyn::test::LoadFixture(c, f);
  for (const char* sql : kPlanta) c.Execute(sql);
}

// Republishes every payload of "bench/in" on "bench/out" from libmosquitto's
// own thread; `Ask` publishes and waits for its payload to come back.
class BareEcho {
 public:
  // Connect already starts each client's network thread, but the callbacks are set in the body,
  // once mu_, cv_ and got_ exist. Subscribing comes after that, so no message arrives before there
  // is a callback to take it.
  explicit BareEcho(int port) : echo_(Connect(port, "bench-echo", this)), driver_(Connect(port, "bench-driver", this)) {
    mosquitto_message_callback_set(echo_, [](mosquitto* m, void*, const mosquitto_message* msg) {
      mosquitto_publish(m, nullptr, "bench/out", msg->payloadlen, msg->payload, 0, false);
    });
    // Runs on the driver's network thread, hence the lock: Ask reads got_ from the caller's
    // thread.
    mosquitto_message_callback_set(driver_, [](mosquitto*, void* self, const mosquitto_message* msg) {
      auto* e = static_cast<BareEcho*>(self);
      std::lock_guard l(e->mu_);
      e->got_.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
      e->cv_.notify_all();
    });
    mosquitto_subscribe(echo_, nullptr, "bench/in", 0);
    mosquitto_subscribe(driver_, nullptr, "bench/out", 0);
    // Subscribing does not wait for the broker, so early publications may reach nobody. Repeats a
    // round trip until one comes back, 100 tries of up to 1 s each.
    for (int i = 0; i < 100 && !Ask("ready"); ++i) {
    }
  }
  // Each network thread is stopped before its client is destroyed, so no callback can run on a
  // freed client or on members already gone.
  ~BareEcho() {
    for (mosquitto* m : {echo_, driver_}) {
      mosquitto_disconnect(m);
      mosquitto_loop_stop(m, true);
      mosquitto_destroy(m);
    }
  }
  // The seconds of one round trip of `payload`; nothing when it did not return.
  std::optional<double> Ask(const std::string& payload) {
    // The lock is held from before the publish until wait_for releases it, so the callback cannot
    // store the echo and notify before this thread is waiting.
    std::unique_lock l(mu_);
    // Rounds repeat the same payload, so without clearing, the previous echo would count as this
    // one's. For the same reason the payload must not be empty: it would match at once.
    got_.clear();
    const Clock::time_point start = Clock::now();
    mosquitto_publish(driver_, nullptr, "bench/in", static_cast<int>(payload.size()), payload.data(), 0, false);
    if (!cv_.wait_for(l, 1s, [&] { return got_ == payload; })) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

 private:
  // `self` becomes the user data that the callbacks receive. Throws when the client cannot be
  // made, connected or given its network thread.
  static mosquitto* Connect(int port, const char* id, void* self) {
    mosquitto* m = mosquitto_new(id, true, self);
    if (m == nullptr || mosquitto_connect(m, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
        mosquitto_loop_start(m) != MOSQ_ERR_SUCCESS)
      throw Failure(std::string(id) + ": cannot connect to the broker");
    return m;
  }
  mosquitto* echo_;
  mosquitto* driver_;
  std::mutex mu_;
  std::condition_variable cv_;
  // The last payload the driver got back; guarded by mu_.
  std::string got_;
};

using vyn::bench::Operador;

// Sends `m` and waits for the answer with action `acao`: the seconds it took.
double Enviar(Operador& t, const std::string& destino, const vyn::ProtMsg& m, const std::string& acao,
              vyn::ProtMsg* answer) {
  // The clock covers the send and the wait together. A missing answer throws, so it never enters
  // the medians as a time.
  const Clock::time_point start = Clock::now();
  if (!t.Send(destino, m, acao, kLimit, answer)) throw Failure(m.Tipo + " " + m.Acao + ": no " + acao);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

vyn::ProtMsg Pedido(const std::string& tipo, const std::string& acao, const std::string& mensagem,
                    const std::string& p1 = "") {
  vyn::ProtMsg m = vyn::ProtMsg::Create();
  m.Tipo = tipo;
  m.Acao = acao;
  m.Mensagem = mensagem;
  m.Parametro1 = p1;
  m.Parametro3 = "2.5.0";
  return m;
}

vyn::ProtMsg PedidoMaterial() { return Pedido("apontamento.servico", "material.request", kChave); }
// The "9" is the group that kPlanta creates with its 10 processes.
vyn::ProtMsg PedidoIniciar() { return Pedido("apontamento.lote", "iniciar", kRelato, "9"); }

// What the handler of `pedido` sends to the database, run here on the twin.
template <class Handler>
std::vector<TracedStatement> Trace(const std::string& alias, const vyn::ProtMsg& pedido, Connection& bare) {
  // Each call builds a fresh context and handler, so the second run starts as a new request would
  // and shares only what the process itself keeps.
  auto run = [&] {
    vyn::HandlerContext c;
    c.conDefName = alias;
    c.message = pedido;
    Handler(c).Execute();
  };
  run();  // caches warm
  // Removes the reports a warm-up start opened, so the traced run finds the same state as the
  // first. `bare` must therefore be connected to the database behind `alias`.
  bare.Execute("delete from TAPONTA_ABERTO");
  // Created only after the warm-up and the delete, so neither is among the statements returned.
  vyn::data::StatementTrace st;
  run();
  return st.Statements();
}

// Picks the CODIGO of every traced insert into TAPONTA_ABERTO; the replays receive these codes
// together with an offset. A start that did not open exactly 10 reports throws, since its trace
// would not stand for the request being measured.
std::vector<int64_t> CodigosAbertos(const std::vector<TracedStatement>& trace) {
  std::vector<int64_t> codes;
  for (const auto& s : trace)
    if (s.sql.rfind("insert into TAPONTA_ABERTO", 0) == 0)
      if (const auto* f = s.params.Find("CODIGO")) codes.push_back(f->value.AsInteger());
  if (codes.size() != kProcessos) throw Failure("the traced start opened " + std::to_string(codes.size()));
  return codes;
}

void Report(const char* what, size_t statements, const char* through, const std::vector<double>& server,
            const std::vector<double>& echo, const std::vector<double>& sql) {
  // The ideal cost is one echo plus the statements alone. With medians of 12 ms for the server, 1
  // ms for the echo and 9 ms for the statements, the ratio is 12 / (1 + 9) = 1.20x and the goal is
  // met; at 14 ms it is 1.40x and is not. The inputs are in seconds, and the verdict only changes
  // the printed text.
  const double s = vyn::bench::Median(server), e = vyn::bench::Median(echo), q = vyn::bench::Median(sql);
  const double ratio = s / (e + q);
  std::printf("%s (%zu statements): server %.2f ms; bare echo %.2f ms + statements through %s %.2f ms; ratio "
              "%.2fx, goal %.1fx: %s\n",
              what, statements, s * 1000, e * 1000, through, q * 1000, ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
}

// Each material brings four tracking rows (request, quotation, order, receipt), so 20 materials
// need 80. Without this check, a short answer would pass as a fast one.
void CheckMaterial(const vyn::ProtMsg& material, const vyn::ProtMsg& rastreio) {
  vyn::MemTable m, r;
  vyn::VYNFDTransport::ConvertFromString(m, material.Parametro1);
  vyn::VYNFDTransport::ConvertFromString(r, rastreio.Parametro1);
  if (m.RowCount() != kMateriais || r.RowCount() != 4 * kMateriais)
    throw Failure("material.request answered " + std::to_string(m.RowCount()) + " materials and " +
                  std::to_string(r.RowCount()) + " tracking rows");
}

int Main(int rounds) {
  // The final 0 keeps a value already set in the environment.
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  mosquitto_lib_init();
  // Declared first so that it outlives the clients and connections below, which are destroyed
  // before it.
  vyn::bench::TwinnedServer w("servsbench", LoadPlant);
  vyn::test::PostgresCluster& pg = w.pg;
  const int port = w.port;
  const std::string& bareDb = w.bareDb;
  const std::string& destino = w.destino;
  Connection& plant = w.plant;
  Connection& bare = w.bare;

  vyn::ThreadMensagemBase::SetErrorFolder((std::filesystem::temp_directory_path() / "vyn_servsbench_log").string());
  // This alias exists only for the two traces and points the in-process handlers at the twin
  // database, not at the server's own.
  const std::string traceAlias = "SERVSBENCH_TRACE";
  vyn::data::ConnectionManager::Instance().AddDefinition(traceAlias, vyn::test::PgParams(pg, bareDb));
  const std::vector<TracedStatement> material = Trace<vyn::ThreadMensagemServico>(traceAlias, PedidoMaterial(), bare);
  const std::vector<TracedStatement> iniciar =
      Trace<vyn::ThreadMensagemApontamentoLote>(traceAlias, PedidoIniciar(), bare);
  const std::vector<int64_t> codigos = CodigosAbertos(iniciar);
  // The traced start left its ten reports open; the replays must begin without them.
  bare.Execute("delete from TAPONTA_ABERTO");
  vyn::data::ConnectionManager::Instance().RemoveDefinition(traceAlias);

  vyn::EventLoop loop;
  loop.Start();
  BareEcho echo(port);
  // Held by pointer so it can be destroyed before the loop is stopped.
  auto t = std::make_unique<Operador>(loop, port, "VYNCONNECT_SB1");
  if (!vyn::test::ConnectAndRegister(t->Client(), port) || !w.router.WaitForClient(t->Client().NomeInstancia()))
    throw Failure("the terminal did not register");

  vyn::bench::PqLink pq(pg, bareDb);
  const std::string payload(600, 'x');
  // Shared by both kinds of start replay and never reset: the offsets run 1000, 2000, 3000 and so
  // on, through the warm-up too, so no two replays use the same one.
  int64_t replays = 0;
  auto seconds = [](auto&& f) { return vyn::bench::TimedMs(f) / 1000; };
  auto ask = [&] {
    const std::optional<double> e = echo.Ask(payload);
    if (!e) throw Failure("the bare echo did not answer");
    return *e;
  };
  // The start's replays leave no report open for the next.
  auto iniciarAlone = [&](auto&& replay) {
    // Timed before the delete, which stays out of the figure.
    const double q = seconds(replay);
    bare.Execute("delete from TAPONTA_ABERTO");
    return q;
  };
  // The order is a contract: the labels and the got[] indexes in the Report calls below follow it,
  // so a side added or moved here must be changed there too.
  const std::vector<std::function<double()>> sides = {
      [&] {
        vyn::ProtMsg b;
        // Both tables leave in one ordered send: the tracking comes last.
        const double ms = Enviar(*t, destino, PedidoMaterial(), "rastreio.result", &b);
        // Checked after the time was taken, so decoding the tables does not count against the
        // server.
        CheckMaterial(t->Recebida("material.result"), b);
        return ms;
      },
      ask,
      [&] { return seconds([&] { vyn::bench::Replay(bare, material, {}, 0); }); },
      [&] { return seconds([&] { pq.Replay(material, {}, 0); }); },
      [&] {
        // Clears the previous round's reports from the server's database before the clock starts,
        // so every start meets the same state.
        plant.Execute("delete from TAPONTA_ABERTO");
        vyn::ProtMsg a;
        const double is = Enviar(*t, destino, PedidoIniciar(), "iniciar.result", &a);
        // The answer carries the number of processes started, so it must read "10".
        if (a.Mensagem != std::to_string(kProcessos)) throw Failure("iniciar answered " + a.Mensagem);
        return is;
      },
      [&] { return iniciarAlone([&] { vyn::bench::Replay(bare, iniciar, codigos, ++replays * 1000); }); },
      [&] { return iniciarAlone([&] { pq.Replay(iniciar, codigos, ++replays * 1000); }); },
  };
  std::vector<std::vector<double>> got;
  try {
    // One full round whose times are dropped.
    vyn::bench::Rotate(1, sides);  // warms up
    got = vyn::bench::Rotate(rounds, sides);
  } catch (const Failure&) {
    // Shows the server's last output, then lets main report the failure itself.
    std::fprintf(stderr, "server output:\n%s\n", w.server->OutputTail().c_str());
    throw;
  }
  std::printf("%d rounds, sides in turns\n", rounds);
  const char* labels[] = {"material, server", "bare echo", "material, data layer", "material, libpq",
                          "iniciar, server", "iniciar, data layer", "iniciar, libpq"};
  for (size_t k = 0; k < got.size(); ++k) {
    // A copy, because the Report calls still need got in seconds.
    std::vector<double> ms = got[k];
    for (double& x : ms) x *= 1000;
    vyn::bench::PrintSpread(labels[k], ms);
  }
  // Both requests are set against the same echo times, got[1]; only the server and statement sides
  // differ.
  Report("material.request, 20 materials with full chains", material.size(), "data layer", got[0], got[1], got[2]);
  Report("material.request, 20 materials with full chains", material.size(), "libpq", got[0], got[1], got[3]);
  Report("iniciar, a group of 10 processes", iniciar.size(), "data layer", got[4], got[1], got[5]);
  Report("iniciar, a group of 10 processes", iniciar.size(), "libpq", got[4], got[1], got[6]);
  // The terminal was built on the loop, so it goes first.
  t.reset();
  loop.Stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  // Text that is not a number reads as 0 and is raised to 1, so at least one round is always
  // measured.
  if (argc == 3 && std::string(argv[1]) == "--rounds") rounds = std::max(1, std::atoi(argv[2]));
  else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--rounds N]\n", argv[0]);
    return 2;
  }
  try {
    return Main(rounds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "terminal_services_bench: %s\n", e.what());
    return 1;
  }
}
