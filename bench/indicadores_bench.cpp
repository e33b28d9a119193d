// One indicator run (10 orders of a generated plant of 2,000 processes)
// against the bare cost of the very statements it sent, replayed through the
// data-access layer on a twin database in the same run. The ratio is what
// the calculation itself costs on top of its SQL.
//
//   indicadores_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/replay.h"
#include "core/datetime.h"
#include "dbthreads/db_thread_indicadores.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::data::Connection;
using vyn::data::TracedStatement;

constexpr double kGoal = 1.3;

// 40 orders of 5 sub-orders of 10 processes, the first half of each
// sub-order's processes finished with a closed report.
const char* const kPlant[] = {
    "insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE) values "
    "(1, 0, 0, 0)",
    "insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, DDO_ATUALI_DT_NECESSIDADE) values (1, 1, 1)",
    "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA, INATIVO, SERVICO_TERCEIRO) values "
    "(1, 1, 'Usinagem', 0, 0, 0)",
    "insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, TEMPO_TAKT, DESVIO_PADRAO, DESVIO_PADRAO_DESPERDICIO, "
    "TEMPO_DESPERDICIO) values (1, 1, 2, 1, 0.5, 1)",
    "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 1, 'Torno')",
    "insert into TOS (COD_EMPRESA, CODIGO, N_OS, DT_PREVISTA, DT_APROVACAO, PCP_CALCULA_INICIO_MINIMO) select 1, g, "
    "cast(g as varchar(10)), timestamp '2024-04-01' + g * interval '1 day', timestamp '2024-02-01', g % 2 from "
    "generate_series(1, 40) g",
    "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, PREDECESSORA1, OS_PAI) select 1, o, s, o || "
    "'/' || s, case when s > 1 then s - 1 else 0 end, case when s = 5 then 1 else 0 end from generate_series(1, 40) "
    "o, generate_series(1, 5) s",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TOTAL_HRS, FINALIZADO, COD_TP_SERVICO) "
    "select 1, o || '-' || s || '-' || p, o, s, p, 1 + p % 4, case when p <= 5 then 1 else 0 end, 1 from "
    "generate_series(1, 40) o, generate_series(1, 5) s, generate_series(1, 10) p",
    "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, DATA_FIM, FIM, "
    "COD_MAQUINA, COD_TP_MAQUINA, MOTIVO_PARADA, TOTAL_HS) select 1, row_number() over (), P.COD_OS, "
    "P.COD_OS_AUX, P.CODIGO, timestamp '2024-03-01', timestamp '1899-12-30 08:00', timestamp '2024-03-01', "
    "timestamp '1899-12-30 10:00', 1, 1, 0, 2 from TPRO_PRO P where P.SEQ <= 5",
};

std::string Plant(vyn::test::PostgresCluster& pg) {
  const std::string db = vyn::test::FreshDatabase(pg, "bench_kpi");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  for (const char* sql : kPlant) c.Execute(sql);
  return db;
}

// Every order waits again, on both sides alike.
void Reset(Connection& c) { c.Execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null"); }

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string logicDb = Plant(pg), bareDb = Plant(pg), pqDb = Plant(pg);
  auto& manager = vyn::data::ConnectionManager::Instance();
  manager.AddDefinition("BENCH_KPI", vyn::test::PgParams(pg, logicDb));
  manager.AddDefinition("BENCH_KPI_TWIN", vyn::test::PgParams(pg, bareDb));
  manager.AddDefinition("BENCH_KPI_PQ", vyn::test::PgParams(pg, pqDb));
  Connection logic("BENCH_KPI"), bare("BENCH_KPI_TWIN"), pqReset("BENCH_KPI_PQ");
  vyn::bench::PqLink pq(pg, pqDb);
  const vyn::TDateTime agora = vyn::EncodeDateTime(2024, 3, 4, 10, 0, 0);
  vyn::dbthreads::DBThreadIndicadores thread("BENCH_KPI", "00:20:00", std::make_shared<vyn::dbthreads::ListaLogMemoria>(),
                                             nullptr, false, false, [agora] { return agora; });

  // Every run after the first starts from the same reset, untimed; the
  // first inserts the rows, on every side.
  auto after = [](bool& first, Connection& c) {
    if (!first) Reset(c);
    first = false;
  };
  bool firstLogic = true, firstBare = true, firstPq = true;
  std::vector<TracedStatement> trace;
  const auto got = vyn::bench::TracedRotate(
      rounds,
      [&](vyn::bench::Trace& t) {
        after(firstLogic, logic);
        return vyn::bench::TracedMs([&] { thread.CalcularIndicadores(); }, t);
      },
      {[&](const vyn::bench::Trace& t) {
         after(firstBare, bare);
         return vyn::bench::TimedMs([&] { vyn::bench::Replay(bare, t, {}, 0); });
       },
       [&](const vyn::bench::Trace& t) {
         after(firstPq, pqReset);
         return vyn::bench::TimedMs([&] { pq.Replay(t, {}, 0); });
       }},
      &trace);
  // Ten orders calculated, every one of their processes planned: otherwise
  // the run did other work than it should and the ratio means nothing.
  const auto count = [](Connection& c, const char* sql) { return c.QueryValue(sql).AsInteger(); };
  const char* kCalculated = "select count(*) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is not null";
  const int64_t orders = count(logic, kCalculated);
  // Both replays must have done the same.
  const int64_t bareOrders = std::min(count(bare, kCalculated), count(pqReset, kCalculated));
  const int64_t planned = count(logic, "select count(*) from TKPI_PRO_PRO where DT_INCIO_PREVISTO is not null");
  if (orders != 10 || bareOrders != 10 || planned < 500) {
    std::fprintf(stderr, "unexpected rows: %lld orders calculated (%lld replayed), %lld processes planned\n",
                 static_cast<long long>(orders), static_cast<long long>(bareOrders), static_cast<long long>(planned));
    return 1;
  }
  size_t statements = 0;
  for (const auto& s : trace) statements += s.kind == TracedStatement::Kind::kQuery || s.kind == TracedStatement::Kind::kExecute;
  std::printf("one indicator run over 10 orders of a 2,000-process plant: %zu statements\n", statements);
  vyn::bench::PrintRatio("indicator run against its statements replayed", "replayed", got[1], "indicator run",
                         got[0], kGoal);
  vyn::bench::PrintRatio("the same replayed bare through libpq", "libpq replay", got[2], "indicator run", got[0],
                         kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("indicadores_bench", argc, argv, Run); }
