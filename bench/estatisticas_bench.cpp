// One statistics run of all three kinds in steady state (base date three
// years back, progress keys at the current periods: over a thousand periods
// walked, the current day, week and month calculated) against the bare cost
// of the very statements it sent, replayed through the data-access layer on
// a twin database in the same run. Then the periods calculated per second
// from an empty start (no progress keys, half a year of periods).
//
//   estatisticas_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/replay.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/dbthread_utils.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "framework/data/dictionary/tini.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::TDateTime;
using vyn::data::Connection;
using vyn::data::TracedStatement;
using vyn::dbthreads::DBThreadEstatisticas;

// Passed as the goal of both PrintRatio calls in Run, so the data-access replay and the libpq
// replay are held to the same factor. Run ignores what PrintRatio yields: its own return value
// depends on the row checks alone.
constexpr double kGoal = 1.3;
// The thread's clock is pinned to this moment, so which periods count as current doesn't change
// with the day the benchmark runs. The bases are set against it: 2021-03-13 in Run, 2023-09-13 in
// PeriodosPorSegundo. Moving it means moving them and the rows of kPlant, whose machine figures
// end on 2024-03-31.
const TDateTime kAgora = vyn::EncodeDateTime(2024, 3, 13, 10, 0, 0);

// 300 orders approved and completed over three years, 5 processes each
// with their indicators and one closed report, and the OEE of 4 machines
// for every day, week and month.
const char* const kPlant[] = {
    "insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE) values "
    "(1, 0, 0, 0)",
    "insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, COD_MOT_PAR_SETUP) values (1, 0, 9)",
    "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA, INATIVO) values (1, 1, 'Usinagem', 0, 0), "
    "(1, 7, 'Falta de material', 1, 0), (1, 9, 'Setup', 1, 0)",
    "insert into TOS (COD_EMPRESA, CODIGO, N_OS, APROVADO, CONCLUIDO, CANCELADO, DT_APROVACAO, DT_PREVISTA, "
    "DT_CONCLUSAO) select 1, g, cast(g as varchar(10)), 1, case when g % 10 = 0 then 0 else 1 end, 0, timestamp "
    "'2021-03-01' + g * interval '3 days', timestamp '2021-03-20' + g * interval '3 days', timestamp '2021-03-15' + g "
    "* interval '3 days 2 hours' from generate_series(1, 300) g",
    "insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_TEMPO_ESPERA) select 1, g, g % 17 from generate_series(1, 300) g",
    "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO) select 1, g, 1, g || '/1' from "
    "generate_series(1, 300) g",
    "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_TEMPO_ESPERA, "
    "PCP_OS_DT_PRIMEIRO_APONT) select 1, g, 1, case when g % 10 = 0 then 60 else 100 end, g % 13, timestamp "
    "'2021-03-02' + g * interval '3 days' from generate_series(1, 300) g",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, FINALIZADO, HR_ESTIMADAS, HS_REALIZADAS, "
    "DT_FINALIZACAO) select 1, o || '-' || p, o, 1, p, 1, 1 + p % 3, 1 + (o + p) % 4, timestamp '2021-03-03' + o * "
    "interval '3 days' + p * interval '3 hours' from generate_series(1, 300) o, generate_series(1, 5) p",
    "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_PRIMEIRO_APONT, "
    "PCP_DT_ULTIMO_APONT, PCP_DT_CONCLU_PP_ANTERIOR, PCP_TEMPO_ESPERA) select 1, P.COD_OS, 1, P.CODIGO, "
    "P.DT_FINALIZACAO - interval '2 hours', P.DT_FINALIZACAO, P.DT_FINALIZACAO - interval '3 hours', P.SEQ * 0.25 "
    "from TPRO_PRO P",
    "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, COD_TP_MAQUINA, TP_MAQUINA, "
    "COD_MAQUINA, MAQUINA, COD_FUNCIONARIO, FUNCIONARIO, DATA, INICIO, DATA_FIM, FIM, TOTAL_HS, TOTAL_HS_PARADA) "
    "select 1, row_number() over (), P.COD_OS, 1, P.CODIGO, case P.SEQ when 1 then 9 when 2 then 7 else 1 end, "
    "'Tipo', 1 + P.SEQ % 4, 'Maquina', 1, 'Ana', date_trunc('day', P.DT_FINALIZACAO), timestamp '1899-12-30 "
    "08:00', date_trunc('day', P.DT_FINALIZACAO), timestamp '1899-12-30 10:00', 2, P.SEQ % 3 from TPRO_PRO P",
    "insert into TOEE (COD_EMPRESA, COD_MAQUINA, NOME_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, "
    "DISPONIBILIDADE, PERFORMANCE, QUALIDADE, OEE) select 1, m, 'Maquina ' || m, 3, extract(year from d), "
    "extract(month from d), extract(week from d), extract(day from d), 0.5 + m * 0.1, 0.9 - m * 0.05, 0.99, 0.4 from "
    "generate_series(timestamp '2021-03-01', timestamp '2024-03-31', interval '1 day') d, generate_series(1, 4) m",
};

// Each call fills another fresh database, so Run gets its three equal sides by calling this three
// times. The statements must run in array order: the inserts into TKPI_PRO_PRO and TCTRL_PH select
// from TPRO_PRO and would add no rows if they came before it. Nothing here writes to TKPI, which
// is why the row counts taken later measure only what the runs wrote.
std::string Plant(vyn::test::PostgresCluster& pg) {
  const std::string db = vyn::test::FreshDatabase(pg, "bench_estat");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  for (const char* sql : kPlant) c.Execute(sql);
  return db;
}

// Puts the thread's stored progress into a known state. The whole section is deleted first, so a
// key from an earlier call can't survive, then the base date is written. It must run before the
// statistics do, and equally on every side that replays them.
void Chaves(Connection& c, TDateTime base, bool atuais) {
  vyn::VYNIni::TestIniTable(c);
  c.Execute("delete from TINI where SESSAO = 'SERVIDOR_COLETOR'");
  vyn::dbthreads::GravarDataColetor(c, "DT_BASE_ESTATI", base);
  // Stopping here leaves the three progress keys absent, which is the empty start. Otherwise they
  // are set to kAgora's own day and to the first day of its week and month, so only the current
  // periods remain to be calculated.
  if (!atuais) return;
  vyn::dbthreads::GravarDataColetor(c, "DT_ULT_CALC_ESTATISTICA_DIARIO", vyn::DateOf(kAgora));
  vyn::dbthreads::GravarDataColetor(c, "DT_ULT_CALC_ESTATISTICA_SEMANAL", vyn::dbthreads::PeriodoSemana(kAgora).inicio);
  vyn::dbthreads::GravarDataColetor(c, "DT_ULT_CALC_ESTATISTICA_MENSAL", vyn::dbthreads::PeriodoMes(kAgora).inicio);
}

// DtBaseCalculo is asked again for each kind, so its cost is part of the measured run three times
// over. All three kinds work on company 1, the one kPlant fills.
void UmaExecucao(DBThreadEstatisticas& t) {
  t.CalcularEstatisticasDiarias(1, t.DtBaseCalculo());
  t.CalcularEstatisticasSemanais(1, t.DtBaseCalculo());
  t.CalcularEstatisticasMensais(1, t.DtBaseCalculo());
}

// The alias must already be registered with the ConnectionManager; both callers call AddDefinition
// and write the keys first. The log goes to a list in memory that belongs to this thread object
// alone.
std::unique_ptr<DBThreadEstatisticas> Thread(const char* alias) {
  return std::make_unique<DBThreadEstatisticas>(alias, std::make_shared<vyn::dbthreads::ListaLogMemoria>(), nullptr,
                                                false, [] { return kAgora; });
}

// Each comparison adds 0 or 1, so only queries and executes are counted; trace entries of another
// kind are replayed but left out of the printed number.
size_t Contar(const std::vector<TracedStatement>& trace) {
  size_t n = 0;
  for (const auto& s : trace) n += s.kind == TracedStatement::Kind::kQuery || s.kind == TracedStatement::Kind::kExecute;
  return n;
}

// From no progress keys and a base half a year back: periods per second.
int PeriodosPorSegundo(vyn::test::PostgresCluster& pg) {
  const std::string db = Plant(pg);
  vyn::data::ConnectionManager::Instance().AddDefinition("BENCH_ESTAT_VAZIO", vyn::test::PgParams(pg, db));
  Connection c("BENCH_ESTAT_VAZIO");
  // From 2023-09-13 to kAgora there are 182 days, some 26 weeks and 7 calendar months, so roughly
  // 215 periods are expected.
  Chaves(c, vyn::EncodeDate(2023, 9, 13), false);
  auto t = Thread("BENCH_ESTAT_VAZIO");
  // The clock starts after the database is loaded and the thread built, so the figure covers the
  // calculation alone. It is a single cold run, without rounds.
  const auto t0 = Clock::now();
  UmaExecucao(*t);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  const int64_t periodos = c.QueryValue("select count(*) from TKPI").AsInteger();
  // The days alone give about 183 rows, so the limit of 200 also catches a run in which the weeks
  // and months were not written.
  if (periodos < 200) {
    std::fprintf(stderr, "unexpected rows: %lld periods from an empty start\n", static_cast<long long>(periodos));
    return 1;
  }
  std::printf("from an empty start: %lld periods calculated in %.2f s, %.1f periods/s\n",
              static_cast<long long>(periodos), s, static_cast<double>(periodos) / s);
  return 0;
}

int Run(int rounds) {
  // The last argument 0 keeps a fixtures directory already set in the environment. It comes before
  // SharedCluster and the databases made from it.
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string logicDb = Plant(pg), bareDb = Plant(pg), pqDb = Plant(pg);
  auto& manager = vyn::data::ConnectionManager::Instance();
  manager.AddDefinition("BENCH_ESTAT", vyn::test::PgParams(pg, logicDb));
  manager.AddDefinition("BENCH_ESTAT_TWIN", vyn::test::PgParams(pg, bareDb));
  manager.AddDefinition("BENCH_ESTAT_PQ", vyn::test::PgParams(pg, pqDb));
  Connection logic("BENCH_ESTAT"), bare("BENCH_ESTAT_TWIN"), pqSide("BENCH_ESTAT_PQ");
  // The libpq side has two connections to the same database: pq replays the statements, while
  // pqSide only writes the keys and counts the rows.
  vyn::bench::PqLink pq(pg, pqDb);
  const TDateTime base = vyn::EncodeDate(2021, 3, 13);
  // The three sides need the same keys before anything is traced, because the replayed statements
  // carry values worked out from the first side's state.
  Chaves(logic, base, true);
  Chaves(bare, base, true);
  Chaves(pqSide, base, true);
  auto thread = Thread("BENCH_ESTAT");
  std::vector<TracedStatement> trace;
  // The first run's rows are replayed on every side before the rounds.
  const auto got = vyn::bench::TracedRotate(
      rounds,
      [&](vyn::bench::Trace& t) { return vyn::bench::TracedMs([&] { UmaExecucao(*thread); }, t); },
      {[&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { vyn::bench::Replay(bare, t, {}, 0); }); },
       [&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { pq.Replay(t, {}, 0); }); }},
      &trace);
  // The current day, week and month calculated, nothing else: otherwise
  // the run did other work than it should and the ratio means nothing.
  const auto linhas = [](Connection& c) { return c.QueryValue("select count(*) from TKPI").AsInteger(); };
  // A weekly row could exist without its figures, so this counts only those with QTDE_OP_CONCLU
  // filled; exactly one is expected.
  const int64_t semanas = logic
                              .QueryValue(
                                  "select count(*) from TKPI where TIPO_INDICADOR = 2 and "
                                  "QTDE_OP_CONCLU is not null")
                              .AsInteger();
  // The count stays at 3 whatever the number of rounds, since each round recalculates the same
  // day, week and month. The message shows only the first two counts, so 3 and 3 there points to
  // the libpq side or to the weekly figures.
  if (linhas(logic) != 3 || linhas(bare) != 3 || linhas(pqSide) != 3 || semanas != 1) {
    std::fprintf(stderr, "unexpected rows: %lld periods written (%lld replayed)\n",
                 static_cast<long long>(linhas(logic)), static_cast<long long>(linhas(bare)));
    return 1;
  }
  std::printf("one steady-state statistics run from %s: %zu statements\n",
              vyn::FormatDateTime("dd/mm/yyyy", base).c_str(), Contar(trace));
  // got follows the order of the sides given to TracedRotate: 0 is the statistics run, 1 the
  // data-access replay, 2 the libpq replay.
  vyn::bench::PrintRatio("statistics run against its statements replayed", "replayed", got[1], "statistics run",
                         got[0], kGoal);
  vyn::bench::PrintRatio("the same replayed bare through libpq", "libpq replay", got[2], "statistics run", got[0],
                         kGoal);
  // Runs last and on a database of its own, so it can't disturb the ratio; its result becomes the
  // result of Run.
  return PeriodosPorSegundo(pg);
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("estatisticas_bench", argc, argv, Run); }
