// Starting and ending one operation ("operacao.begin" then "operacao.end")
// through the server's own executable, a private broker, the router
// stand-in and PostgreSQL, against two bare "versao" round trips on the same
// broker plus the handler's statements for the same start and end (pushes
// included), traced in-process and replayed alone on a twin database, in the
// same run. Then the same with 8 terminals on 8 machines at once.
//
// Prints the medians and their ratio with the goal (1.3x); only a wrong or
// missing answer, or a report left open, fails.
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
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/operador.h"
#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "framework/data/connection.h"
#include "framework/data/statement_trace.h"
#include "common/replay.h"
#include "framework/data/connection_pool.h"
#include "production/bl_apontamento.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace {

using vyn::bench::Clock;
using vyn::bench::Failure;
using vyn::data::Connection;
using vyn::data::TracedStatement;
using namespace std::chrono_literals;

constexpr int kMachines = 8;
constexpr double kGoal = 1.3;
constexpr auto kLimit = 20s;

const char* const kFixtures[] = {"monitor_cases.sql", "terminal_cases.sql"};

// Employee 1 on machine 1, process 1001, copied as employees, machines and
// processes 101..108 for the terminals that work at once.
void LoadPlant(Connection& c) {
  for (const char* f : kFixtures) vyn::test::LoadFixture(c, f);
  c.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 1, 'Torneamento', 0)");
  c.Execute("update TMAQUINA set TEMPO_MINIMO_PERG_PARADA = 0 where CODIGO = 1");
  for (int i = 101; i < 101 + kMachines; ++i) {
    const std::string n = std::to_string(i);
    c.Execute("create temp table M as select * from TMAQUINA where CODIGO = 1;"
              "update M set CODIGO = " + n + "; insert into TMAQUINA select * from M; drop table M;"
              "create temp table F as select * from TFUNCION where CODIGO = 1;"
              "update F set CODIGO = " + n + ", INDENTIFICACAO = 'B" + n + "'; insert into TFUNCION select * from F;"
              "drop table F; create temp table P as select * from TPRO_PRO where CODIGO = '1001';"
              "update P set CODIGO = 'P" + n + "'; insert into TPRO_PRO select * from P; drop table P");
  }
}

// The quantity changes each round: the server drops a report repeated
// within seconds as a duplicate.
std::string Relato(int who, int round) {
  const std::string n = std::to_string(who), q = std::to_string(5 + round);
  if (who == 1) return "1;1;1;1;False;1:1001:" + q;
  return "1;" + n + ";" + n + ";1;False;1:P" + n + ":" + q;
}

vyn::ProtMsg Pedido(const std::string& tipo, const std::string& acao) {
  vyn::ProtMsg m = vyn::ProtMsg::Create();
  m.Tipo = tipo;
  m.Acao = acao;
  return m;
}

using vyn::bench::Operador;

void Login(Operador& t, const std::string& destino, const std::string& alias, const std::string& cracha) {
  vyn::ProtMsg m = Pedido("apontamento.funcionario", "autenticacao");
  m.Mensagem = "125";
  m.Parametro1 = cracha;
  m.Parametro3 = "0.9.3";
  m.Parametro4 = alias;
  vyn::ProtMsg a;
  if (!t.Send(destino, m, "autenticacao", kLimit, &a) || a.Parametro2 != "True")
    throw Failure("login refused for " + cracha + ": " + a.ToText());
}

// Begin then end; the seconds to both "OK" answers.
double BeginEnd(Operador& t, const std::string& destino, int who, int round) {
  const Clock::time_point start = Clock::now();
  for (const char* acao : {"operacao.begin", "operacao.end"}) {
    vyn::ProtMsg m = Pedido("apontamento", acao);
    const bool fim = std::string(acao) == "operacao.end";
    m.Mensagem = Relato(who, round) + (fim ? ";3;0;0" : "");
    m.Parametro1 = fim ? vyn::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'.000Z'", vyn::Now() + 2.0 / 86400) : "0";
    m.Parametro3 = "2.5.0";
    vyn::ProtMsg a;
    if (!t.Send(destino, m, "operacao.processada", kLimit, &a)) throw Failure(std::string(acao) + " unanswered for " + std::to_string(who));
    if (a.Mensagem != "OK") throw Failure(std::string(acao) + " answered " + a.Mensagem);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seconds to the answer of a "versao" request.
double AskServer(Operador& t, const std::string& destino) {
  const Clock::time_point start = Clock::now();
  if (!t.Send(destino, Pedido("versao", "get"), "get.result", kLimit, nullptr)) throw Failure("versao unanswered");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The handler's begin and end of one report, run here on the twin database
// with a client of its own, so its pushes' statements are traced as well.
void OpenAndClose(const std::string& alias, const std::shared_ptr<vyn::ClientProtocol>& client, int round) {
  for (const char* acao : {"operacao.begin", "operacao.end"}) {
    vyn::ProtMsg m = Pedido("apontamento", acao);
    const bool fim = std::string(acao) == "operacao.end";
    m.IDOrigem = "VYNCONNECT_OBTRACE";
    m.IDDestino = alias + "_serverjuv";
    m.Mensagem = Relato(1, round) + (fim ? ";3;0;0" : "");
    m.Parametro1 = fim ? vyn::FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'.000Z'", vyn::Now() + 1.0 / 86400) : "0";
    m.Parametro3 = "2.5.0";
    vyn::HandlerContext c;
    c.conDefName = alias;
    c.client = client;
    c.message = m;
    vyn::ThreadMensagemApontamento(c).Execute();
  }
}

using vyn::bench::Replay;

struct Traced {
  std::vector<TracedStatement> trace;
  std::vector<int64_t> codes;
};

Traced Trace(Connection& bare, const std::string& bareDb, vyn::EventLoop& loop, int port) {
  const std::string alias = "OPERBENCH_TRACE";
  vyn::data::ConnectionManager::Instance().AddDefinition(alias, vyn::test::PgParams(vyn::test::SharedCluster(), bareDb));
  vyn::ThreadPool sends{1, "oper-trace"};
  vyn::ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  o.sendPool = &sends;
  auto client = std::make_shared<vyn::ClientProtocol>(loop, o);
  vyn::test::AsPlantServer(*client, alias);
  if (!vyn::test::ConnectAndRegister(*client, port)) throw Failure("the tracing client did not register");
  for (int i = 0; i < 5; ++i) OpenAndClose(alias, client, 100 + i);  // caches warm
  Traced t;
  {
    vyn::data::StatementTrace st;
    OpenAndClose(alias, client, 200);
    t.trace = st.Statements();
  }
  client.reset();
  vyn::data::ConnectionManager::Instance().RemoveDefinition(alias);
  for (const auto& s : t.trace)
    if (s.sql.rfind("insert into TAPONTA_ABERTO", 0) == 0 || s.sql.rfind("insert into TCTRL_PH", 0) == 0)
      if (const auto* f = s.params.Find("CODIGO")) t.codes.push_back(f->value.AsInteger());
  if (bare.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger() != 0)
    throw Failure("the traced handler left a report open");
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Report(const char* what, double op, double versao, double sql) {
  // Two requests, so two round trips.
  const double ratio = op / (2 * versao + sql);
  std::printf("%s: begin+end %.2f ms; 2 x versao %.2f ms + statements alone %.2f ms; ratio %.2fx, goal %.1fx: %s\n",
              what, op * 1000, versao * 1000, sql * 1000, ratio, kGoal, ratio <= kGoal ? "met" : "NOT met");
}

void Measure(std::vector<std::unique_ptr<Operador>>& ts, const std::string& destino, Connection& bare,
             const Traced& traced, int rounds);

int Main(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  mosquitto_lib_init();
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  vyn::test::MosquittoBroker broker;
  const int port = broker.Port();
  vyn::tools::RouterStandIn router("127.0.0.1", port);
  if (!router.Start()) throw Failure("the router stand-in did not start");
  const vyn::bench::ServerSetup s(pg, "vyn_bench_oper_");
  s.WriteSettings(port);
  const std::string db = vyn::test::FreshDatabase(pg, "operbench");
  Connection plant = Connection::Direct(vyn::test::PgParams(pg, db));
  LoadPlant(plant);
  const std::string bareDb = vyn::test::FreshDatabase(pg, "operbench_bare");
  Connection bare = Connection::Direct(vyn::test::PgParams(pg, bareDb));
  LoadPlant(bare);
  const std::string alias = vyn::UpperCase(db);
  s.SetPlants({alias});
  std::unique_ptr<vyn::bench::ServerProcess> server = vyn::bench::Launch(s, router, {alias}, "server.out");
  const std::string destino = alias + "_serverjuv";

  vyn::EventLoop loop;
  loop.Start();
  vyn::ThreadMensagemBase::SetErrorFolder((std::filesystem::temp_directory_path() / "vyn_operbench_log").string());
  const Traced traced = Trace(bare, bareDb, loop, port);
  std::vector<std::unique_ptr<Operador>> ts;
  for (int i = 0; i <= kMachines; ++i)
    ts.push_back(std::make_unique<Operador>(loop, port, "VYNCONNECT_OB" + std::to_string(i)));
  for (auto& t : ts)
    if (!vyn::test::ConnectAndRegister(t->Client(), port) || !router.WaitForClient(t->Client().NomeInstancia()))
      throw Failure("a terminal did not register");
  Login(*ts[0], destino, alias, "B001");
  for (int i = 1; i <= kMachines; ++i) Login(*ts[i], destino, alias, "B" + std::to_string(100 + i));

  try {
    Measure(ts, destino, bare, traced, rounds);
  } catch (const Failure&) {
    std::fprintf(stderr, "server output:\n%s\n", server->OutputTail().c_str());
    throw;
  }
  const int64_t open = plant.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger();
  if (open != 0) throw Failure(std::to_string(open) + " reports left open");
  ts.clear();
  loop.Stop();
  server->Stop(30s);
  return 0;
}

void Measure(std::vector<std::unique_ptr<Operador>>& ts, const std::string& destino, Connection& bare,
             const Traced& traced, int rounds) {
  int64_t replays = 0;
  std::vector<double> one, versao, sql, many, manyVersao;
  for (int r = 0; r <= rounds; ++r) {  // round 0 warms up
    const double v = AskServer(*ts[0], destino);
    const Clock::time_point q0 = Clock::now();
    Replay(bare, traced.trace, traced.codes, ++replays * 1000);
    const double q = std::chrono::duration<double>(Clock::now() - q0).count();
    const double o = BeginEnd(*ts[0], destino, 1, r);
    std::vector<std::future<double>> vs, os;
    for (int i = 1; i <= kMachines; ++i)
      vs.push_back(std::async(std::launch::async, [&, i] { return AskServer(*ts[i], destino); }));
    double mv = 0, mo = 0;
    for (auto& f : vs) mv = std::max(mv, f.get());
    for (int i = 1; i <= kMachines; ++i)
      os.push_back(std::async(std::launch::async, [&, i] { return BeginEnd(*ts[i], destino, 100 + i, r); }));
    for (auto& f : os) mo = std::max(mo, f.get());
    if (r == 0) continue;
    one.push_back(o);
    versao.push_back(v);
    sql.push_back(q);
    many.push_back(mo);
    manyVersao.push_back(mv);
  }
  std::printf("%zu statements per begin+end, median of %d rounds\n", traced.trace.size(), rounds);
  Report("1 terminal", Median(one), Median(versao), Median(sql));
  // 8 at once: the slowest terminal against the slowest versao plus the
  // statements of 8 reports run one after the other.
  Report("8 terminals on 8 machines", Median(many), Median(manyVersao), Median(sql) * kMachines);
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
