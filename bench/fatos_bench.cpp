// One relevant-event pass over a generated plant (50 machines with their
// bottleneck flags, 25 service types, open reports running over their
// estimate on 20 machines, closed reports on the others, working sensors
// on 10, and 5,000 earlier events) against the bare cost of the very
// statements it sent, replayed through the data-access layer on a twin
// database in the same run. The clock moves a day between passes, so every
// pass passes its gates and writes its events again.
//
//   fatos_bench [rounds]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/replay.h"
#include "core/datetime.h"
#include "dbthreads/db_thread_fatos.h"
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

// Remainders spread the cases over the machines: every fifth has a sensor (10 of 50), every third
// GARGALO (16), every fourth PREVISAO_OCIOSIDADE (12) and every seventh FORMADOR_GARGALO (7), so
// some carry several at once. Machines 1 to 20 have an open report and 21 to 50 five closed ones
// each, coded m * 10 + k, which stays unique while k is below 10. Ten employees share the 20 open
// reports: reports 1 and 11 both belong to employee 1.
const char* const kPlant[] = {
    "insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE, "
    "JUV_INDUSTRIAL) values (1, 0, 0, 0, 0)",
    "insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, COD_MOT_PAR_SETUP) values (1, 0, 99)",
    "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO, MOTIVO_PARADA, DDO_GERAR_FATO_RELEVANTE) select 1, g, "
    "'Tipo ' || g, 0, 0, 1 from generate_series(1, 25) g",
    "insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO) select 1, g, "
    "g % 2, (g + 1) % 2, case when g % 5 = 0 then 1 else 0 end from generate_series(1, 25) g",
    "insert into TSENSOR (CODIGO, IDVYN, ULTIMO_REG_OPERACAO) select m, 'S' || m, 'Trabalhando' from "
    "generate_series(1, 50) m where m % 5 = 0",
    "insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, TIPO) select m, timestamp '2024-03-04 04:00', timestamp "
    "'2024-03-04 06:00', 0 from generate_series(1, 50) m where m % 5 = 0",
    "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, SENSORIZADA, COD_SENSOR, DDO_GERAR_FATO_RELEVANTE) "
    "select 1, m, 'Máquina ' || m, 0, case when m % 5 = 0 then 1 else 0 end, case when m % 5 = 0 then m else null "
    "end, 1 from generate_series(1, 50) m",
    "insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, GARGALO, PREVISAO_OCIOSIDADE, FORMADOR_GARGALO) select 1, m, "
    "case when m % 3 = 0 then 1 else 0 end, case when m % 4 = 0 then 1 else 0 end, case when m % 7 = 0 then 1 else 0 "
    "end from generate_series(1, 50) m",
    "insert into TFUNCION (COD_EMPRESA, CODIGO, NOME, APELIDO) select 1, f, 'Operador ' || f, 'Op' || f from "
    "generate_series(1, 10) f",
    "insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO) select 1, o, cast(o as varchar(10)), 'Ordem ' || o from "
    "generate_series(1, 20) o",
    "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO) select 1, o, 1, o || '/1', 'Peça' "
    "from generate_series(1, 20) o",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, TOTAL_HRS) select 1, 'P' || o, o, 1, 10, 2 "
    "from generate_series(1, 20) o",
    "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, COD_MAQUINA, "
    "COD_TP_MAQUINA, COD_FUNCIONARIO) select 1, o, o, 1, 'P' || o, timestamp '2024-03-04', timestamp '1899-12-30 "
    "06:00', o, (o - 1) % 25 + 1, (o - 1) % 10 + 1 from generate_series(1, 20) o",
    "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, DATA, INICIO, DATA_FIM, FIM) select 1, m * 10 + k, m, "
    "timestamp '2024-03-03', timestamp '1899-12-30 08:00', timestamp '2024-03-03', timestamp '1899-12-30 09:00' + "
    "k * interval '1 minute' from generate_series(21, 50) m, generate_series(1, 5) k",
    "insert into TFATOS_RELEVANTES (CODIGO, COD_EMPRESA, COD_MAQUINA, CONTROLE1, AREA, DATA_HORA, DESCRICAO, "
    "GRAVIDADE) select 'OLD' || g, 1, g % 50 + 1, g % 11 + 1, 'Produção', timestamp '2024-01-01' + g * interval '1 "
    "minute', 'antigo', 5 from generate_series(1, 5000) g",
};

// Called once per side, so all three start from equal rows. The 5,000 earlier events are marked
// 'antigo', which is how Run tells them from the events the passes write.
std::string Plant(vyn::test::PostgresCluster& pg) {
  const std::string db = vyn::test::FreshDatabase(pg, "bench_fatos");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  for (const char* sql : kPlant) c.Execute(sql);
  // Gives the planner statistics right after the bulk load. Without it, autovacuum could gather
  // them at a different moment in each database, and the sides might run the same statement with
  // different plans.
  c.Execute("analyze");
  return db;
}

// Returns 1 only when the event counts are wrong; a ratio above kGoal is printed but doesn't
// change the result.
int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string logicDb = Plant(pg), bareDb = Plant(pg), pqDb = Plant(pg);
  auto& manager = vyn::data::ConnectionManager::Instance();
  manager.AddDefinition("BENCH_FATOS", vyn::test::PgParams(pg, logicDb));
  manager.AddDefinition("BENCH_FATOS_TWIN", vyn::test::PgParams(pg, bareDb));
  // The three aliases must be defined before the connections below, and the thread, use them by
  // name.
  manager.AddDefinition("BENCH_FATOS_PQ", vyn::test::PgParams(pg, pqDb));
  Connection logic("BENCH_FATOS"), bare("BENCH_FATOS_TWIN"), pqSide("BENCH_FATOS_PQ");
  vyn::bench::PqLink pq(pg, pqDb);
  // A date is a number of days with the time as its fraction, so 10:00 adds about 0.417. The open
  // reports began on 2024-03-04 at 06:00 with 2 hours estimated; at this first moment they have
  // run for 28 hours, well over the estimate. The thread's clock reads this variable by reference,
  // so it has to outlive the thread and is declared before it.
  std::atomic<double> agora{vyn::EncodeDate(2024, 3, 5) + vyn::EncodeTime(10, 0, 0, 0)};
  auto log = std::make_shared<vyn::dbthreads::ListaLogMemoria>();
  vyn::dbthreads::DBThreadFatosRelevantes thread("BENCH_FATOS", "00:05:00", log, nullptr, false, "BENCH",
                                                [&] { return agora.load(); });
  // The clock moves after the pass: the first sees 5 March at 10:00, the second 6 March at 10:00.
  // The replays don't read it, since the traced statements already carry their values.
  const auto pass = [&] {
    thread.GerarFatosRelevantes();
    agora = agora + 1.0;
  };
  std::vector<TracedStatement> trace;
  // The first run's rows are replayed on every side before the rounds.
  const auto got = vyn::bench::TracedRotate(
      rounds,
      [&](vyn::bench::Trace& t) {
        // Emptied before the timing starts, so the log neither grows from round to round nor adds
        // its clearing to the measured time.
        log->Clear();
        return vyn::bench::TracedMs([&] { pass(); }, t);
      },
      {[&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { vyn::bench::Replay(bare, t, {}, 0); }); },
       [&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { pq.Replay(t, {}, 0); }); }},
      &trace);
  // Both sides hold the same events, and each pass wrote its share.
  const char* kFatos = "select count(*) from TFATOS_RELEVANTES where AREA = 'Produção' and DESCRICAO <> 'antigo'";
  // The filter leaves out the preloaded events, so the count covers the passes alone.
  const int64_t fatos = logic.QueryValue(kFatos).AsInteger(), fatosBare = bare.QueryValue(kFatos).AsInteger();
  const int64_t fatosPq = pqSide.QueryValue(kFatos).AsInteger();
  // One pass runs before the rounds, hence rounds + 1. With 5 rounds there are 6 passes and at
  // least 360 events are required, 60 for each. Equal counts on the three sides show that the
  // replays wrote as much as the thread did. The message leaves out the libpq count, so two equal
  // numbers in it can still mean that side differs.
  if (fatos != fatosBare || fatos != fatosPq || fatos < 60 * (rounds + 1)) {
    std::fprintf(stderr, "unexpected rows: %lld events (%lld replayed)\n", static_cast<long long>(fatos),
                 static_cast<long long>(fatosBare));
    return 1;
  }
  // Counts only queries and executes, though the trace may hold other kinds. The events per pass
  // printed below are an average by integer division, so a remainder is dropped.
  size_t statements = 0;
  for (const auto& s : trace)
    statements += s.kind == TracedStatement::Kind::kQuery || s.kind == TracedStatement::Kind::kExecute;
  std::printf("one relevant-event pass over 50 machines and 25 service types: %zu statements, %lld events per pass\n",
              statements, static_cast<long long>(fatos / (rounds + 1)));
  // got[0] is the traced pass, got[1] the data-access replay and got[2] the libpq one, in the
  // order given to TracedRotate.
  vyn::bench::PrintRatio("relevant-event pass against its statements replayed", "replayed", got[1],
                         "relevant-event pass", got[0], kGoal);
  vyn::bench::PrintRatio("the same replayed bare through libpq", "libpq replay", got[2], "relevant-event pass",
                         got[0], kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("fatos_bench", argc, argv, Run); }
