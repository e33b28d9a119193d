/*
 * Drives begin and end requests in two ways: over the wire through an Operador, which blocks until
 * the answer arrives, and in-process, by running the handlers directly under a StatementTrace.
 * Both ways build their begin and end messages with the same helper, so the traced statements
 * belong to the same kind of request as the timed ones. LoadPlant must have filled the database
 * before reports of terminals 101 and up can name existing rows. A wrong or absent answer is
 * thrown as a Failure, so no time is returned for it.
 */
#include "common/operacao.h"

#include <chrono>

#include "common/server_process.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "framework/data/connection/connection_pool.h"
#include "handlers/monitoring/thread_mensagem_maquina.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::bench {

using namespace std::chrono_literals;
using data::Connection;

namespace {

constexpr auto kLimit = 20s;

// An end differs from a begin in its action, three more fields after the report and a time in
// Parametro1, where a begin sends "0". Dates count in days, hence the division: a delay of 2
// seconds adds 2 / 86400, about 0.000023.
ProtMsg OperacaoMsg(const std::string& acao, int who, int round, double endDelaySeconds) {
  ProtMsg m = Pedido("apontamento", acao);
  const bool fim = acao == "operacao.end";
  m.Mensagem = Relato(who, round) + (fim ? ";3;0;0" : "");
  m.Parametro1 = fim ? FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'.000Z'", Now() + endDelaySeconds / 86400) : "0";
  m.Parametro3 = "2.5.0";
  return m;
}

// A client of the twin database's alias, as the server's own would be, for
// the pushes of the traced handler; `run` with it.
template <class Run>
void WithTracingClient(const std::string& alias, const std::string& bareDb, EventLoop& loop, int port, Run run) {
  data::ConnectionManager::Instance().AddDefinition(alias, vyn::test::PgParams(vyn::test::SharedCluster(), bareDb));
  // Declared before the client, so it outlives it: the options hold only a pointer to this pool.
  ThreadPool sends{1, "bench-trace"};
  ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  o.sendPool = &sends;
  auto client = std::make_shared<ClientProtocol>(loop, o);
  vyn::test::AsPlantServer(*client, alias);
  if (!vyn::test::ConnectAndRegister(*client, port)) throw Failure("the tracing client did not register");
  run(client);
  // Lets go of the client while its alias is still defined; the definition is removed only
  // afterwards.
  client.reset();
  data::ConnectionManager::Instance().RemoveDefinition(alias);
}

// Takes the message by value because it overwrites both addresses; TraceStatus can therefore pass
// the same message for each run.
HandlerContext Context(const std::string& alias, const std::shared_ptr<ClientProtocol>& client, ProtMsg m) {
  m.IDOrigem = "VYNCONNECT_OBTRACE";
  m.IDDestino = alias + "_serverjuv";
  HandlerContext c;
  c.conDefName = alias;
  c.client = client;
  c.message = std::move(m);
  return c;
}

}  // namespace

// The fixtures come first, since they supply the rows that are copied. The update of machine 1
// also precedes the loop, so that each copy inherits the zero. With `machines` 3 the loop adds
// 101, 102 and 103.
void LoadPlant(Connection& c, int machines) {
  for (const char* f : {"monitor_cases.sql", "terminal_cases.sql"}) vyn::test::LoadFixture(c, f);
  c.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 1, 'Torneamento', 0)");
  c.Execute("update TMAQUINA set TEMPO_MINIMO_PERG_PARADA = 0 where CODIGO = 1");
  for (int i = 101; i < 101 + machines; ++i) {
    const std::string n = std::to_string(i);
    // Going through a temporary table copies every column without naming it and changes just the
    // key, plus the badge for an employee ("B101"). Each table is dropped at once because the next
    // pass creates it again under the same name.
    c.Execute("create temp table M as select * from TMAQUINA where CODIGO = 1;"
              "update M set CODIGO = " + n + "; insert into TMAQUINA select * from M; drop table M;"
              "create temp table F as select * from TFUNCION where CODIGO = 1;"
              "update F set CODIGO = " + n + ", INDENTIFICACAO = 'B" + n + "'; insert into TFUNCION select * from F;"
              "drop table F; create temp table P as select * from TPRO_PRO where CODIGO = '1001';"
              "update P set CODIGO = 'P" + n + "'; insert into TPRO_PRO select * from P; drop table P");
  }
}

// Terminal 1 in round 0 gives "1;1;1;1;False;1:1001:5"; terminal 101 in round 2 gives
// "1;101;101;1;False;1:P101:7". The numbers must match the rows LoadPlant makes.
std::string Relato(int who, int round) {
  const std::string n = std::to_string(who), q = std::to_string(5 + round);
  if (who == 1) return "1;1;1;1;False;1:1001:" + q;
  return "1;" + n + ";" + n + ";1;False;1:P" + n + ":" + q;
}

ProtMsg Pedido(const std::string& tipo, const std::string& acao) {
  ProtMsg m = ProtMsg::Create();
  m.Tipo = tipo;
  m.Acao = acao;
  return m;
}

void Login(Operador& t, const std::string& destino, const std::string& alias, const std::string& cracha) {
  ProtMsg m = Pedido("apontamento.funcionario", "autenticacao");
  m.Mensagem = "125";
  m.Parametro1 = cracha;
  m.Parametro3 = "0.9.3";
  m.Parametro4 = alias;
  ProtMsg a;
  // The answer is examined only if one came in time; a timeout and a refusal both end in the same
  // Failure.
  if (!t.Send(destino, m, "autenticacao", kLimit, &a) || a.Parametro2 != "True")
    throw Failure("login refused for " + cracha + ": " + a.ToText());
}

void Operacao(Operador& t, const std::string& destino, const std::string& acao, int who, int round) {
  ProtMsg a;
  if (!t.Send(destino, OperacaoMsg(acao, who, round, 2), "operacao.processada", kLimit, &a))
    throw Failure(acao + " unanswered for " + std::to_string(who));
  if (a.Mensagem != "OK") throw Failure(acao + " answered " + a.Mensagem);
}

// The end is sent only after the begin has been answered, so the time covers two full round trips,
// one after the other.
double BeginEnd(Operador& t, const std::string& destino, int who, int round) {
  const Clock::time_point start = Clock::now();
  for (const char* acao : {"operacao.begin", "operacao.end"}) Operacao(t, destino, acao, who, round);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double AskServer(Operador& t, const std::string& destino) {
  const Clock::time_point start = Clock::now();
  if (!t.Send(destino, Pedido("versao", "get"), "get.result", kLimit, nullptr)) throw Failure("versao unanswered");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Traced TraceBeginEnd(Connection& bare, const std::string& bareDb, EventLoop& loop, int port, int who) {
  const std::string alias = "OPERBENCH_TRACE";
  auto openAndClose = [&](const std::shared_ptr<ClientProtocol>& client, int round) {
    for (const char* acao : {"operacao.begin", "operacao.end"})
      ThreadMensagemApontamento(Context(alias, client, OperacaoMsg(acao, who, round, 1))).Execute();
  };
  Traced t;
  WithTracingClient(alias, bareDb, loop, port, [&](const std::shared_ptr<ClientProtocol>& client) {
    // Rounds 100 to 104 and then 200 give quantities 105 to 109 and 205, so no report repeats an
    // earlier one. The trace object is created after the warm-up, which keeps those statements out
    // of it.
    for (int i = 0; i < 5; ++i) openAndClose(client, 100 + i);  // caches warm
    data::StatementTrace st;
    openAndClose(client, 200);
    t.trace = st.Statements();
  });
  // Collects the CODIGO of each insert that starts with one of these two texts. If 57 is
  // collected, a replay with offset 1000 sends 1057 wherever an integer parameter is 57, so later
  // statements still refer to the inserted row.
  for (const auto& s : t.trace)
    if (s.sql.rfind("insert into TAPONTA_ABERTO", 0) == 0 || s.sql.rfind("insert into TCTRL_PH", 0) == 0)
      if (const auto* f = s.params.Find("CODIGO")) t.codes.push_back(f->value.AsInteger());
  if (bare.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger() != 0)
    throw Failure("the traced handler left a report open");
  return t;
}

// Leaves `codes` empty, so a replay of this trace sends its parameters unchanged whatever the
// offset.
Traced TraceStatus(const std::string& bareDb, EventLoop& loop, int port) {
  const std::string alias = "STATUSBENCH_TRACE";
  ProtMsg m = Pedido("apontamento.maquina", "status.pormaquina");
  m.Parametro1 = "1";
  Traced t;
  WithTracingClient(alias, bareDb, loop, port, [&](const std::shared_ptr<ClientProtocol>& client) {
    for (int i = 0; i < 5; ++i) ThreadMensagemMaquina(Context(alias, client, m)).Execute();
    data::StatementTrace st;
    ThreadMensagemMaquina(Context(alias, client, m)).Execute();
    t.trace = st.Statements();
  });
  return t;
}

}  // namespace vyn::bench
