// One scheduling pass over a generated plant (50 machines, 2,000 open
// processes on two or three capable machines each, dependencies between
// sub-orders, pending materials, open reports and pins) against the bare
// cost of the very statements it sent, replayed through the data-access
// layer on a twin database in the same run. The ratio is what the
// scheduling logic costs on top of its SQL.
//
//   ddo_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "common/replay.h"
#include "core/datetime.h"
#include "dbthreads/db_thread_ddo.h"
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

// 25 service types; machine m has type ((m - 1) % 25) + 1 and machines 1 to
// 25 also the next type: every type has three capable machines. 100 orders
// of 4 sub-orders of 5 processes; sub-orders 2 to 4 depend on the one
// before; every third sub-order waits for material; ten machines run an
// operation; five machines have a pinned task.
const char* const kPlant[] = {
    "insert into TEMPRESA (CODIGO, MANTER_SINC_MAQUINA, MANTER_SINC_FUNCIONARIO, MANTER_SINC_CLIENTE_FORNE, "
    "JUV_INDUSTRIAL) values (1, 0, 0, 0, 0)",
    "insert into TCFG_SER (COD_EMPRESA, DDO_ATIVO, DDO_METODO_DISTR_OP, DDO_CONSID_DT_ENTREGA_MAT, "
    "PRECISAO_DECI_QTDE, COD_MOT_PAR_SETUP) values (1, 1, 1, 1, 2, 99)",
    "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, INATIVO) select 1, g, 'Tipo ' || g, 0 from "
    "generate_series(1, 25) g",
    "insert into TCFG_FILA_DDO (COD_EMPRESA, COD_TP_MAQU, TEMPO_TAKT) select 1, g, 2 from generate_series(1, 25) g",
    "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, INATIVO, COD_TP_MAQUINA, DDO_CONSID_INI_MAIS_CEDO, "
    "DDO_CONSID_DT_ENTREGA_MAT, DDO_CONSID_DEPEND_ORDENS, DDO_AGUARDAR_OP_ANTERIOR) select 1, m, 'Máquina ' || m, 0, "
    "(m - 1) % 25 + 1, 1, 1, 1, 0 from generate_series(1, 50) m",
    "insert into TMAQUINA_TS_ALTERNATIVO (COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO, TIPO_SERVICO) select 1, m, m % 25 "
    "+ 1, 'Tipo' from generate_series(1, 25) m",
    "insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, APROVADO, PRIORIDADE, DDO_CONSID_DT_ENTREGA_MAT) select 1, "
    "o, cast(o as varchar(10)), 'Ordem ' || o, 1, o % 3, 1 from generate_series(1, 100) o",
    "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, PREDECESSORA1, "
    "PREDECESSORA2, OS_PAI, IGNORAR_PREV_ENTREGA_MAT) select 1, o, s, o || '/' || s, 'Peça ' || s, 5, s - 1, 0, 0, 0 "
    "from generate_series(1, 100) o, generate_series(1, 4) s",
    "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_DT_INICIO_MINIMO, PCP_OS_PERCENTUAL) select 1, o, "
    "s, current_timestamp - interval '2 days', 0 from generate_series(1, 100) o, generate_series(1, 4) s",
    "insert into TKPI_OS (COD_EMPRESA, COD_OS) select 1, o from generate_series(1, 100) o",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ, COD_TP_SERVICO, TIPOSERVICO, COD_MAQUINA, "
    "TOTAL_HRS, TOTAL_HRS_TIME, TEMPO_SETUP, HR_ESTIMADAS_UNI, DT_INCIO_PREVISTO, DT_TERMINO_PREVISTO, FINALIZADO, "
    "AUT_, HS_REALIZADAS) select 1, o || '-' || s || '-' || p, o, s, p, (o * 4 + s * 5 + p) % 25 + 1, 'Tipo', "
    "(o * 4 + s * 5 + p) % 25 + 1, 2, '02:00:00', timestamp '1899-12-30 00:10:00', 0.4, current_timestamp - "
    "interval '1 day', current_timestamp + interval '3 days', 0, (o * 4 + s) * 5 + p, 0 from generate_series(1, 100) "
    "o, generate_series(1, 4) s, generate_series(1, 5) p",
    "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) select COD_EMPRESA, COD_OS, COD_OS_AUX, "
    "CODIGO from TPRO_PRO",
    "insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, GUID_LINHA, COD_INTERNO, PRODUTO, AGUARDAR_REC_PROD, "
    "TIPO_CONTROLE, QTDE, QTDE_RESERVADA) select 1, o, s, o || '-' || s, 'MP-' || s, 'Barra', 1, 1, 10, 5 from "
    "generate_series(1, 100) o, generate_series(1, 4) s where (o + s) % 3 = 0",
    "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_BARR, DATA, INICIO, COD_MAQUINA, "
    "COD_TP_MAQUINA, MOTIVO_PARADA) select 1, P.AUT_, P.COD_OS, P.COD_OS_AUX, P.CODIGO, current_date, timestamp "
    "'1899-12-30 06:00:00', P.COD_MAQUINA, P.COD_TP_SERVICO, 0 from TPRO_PRO P where P.COD_OS <= 10 and P.COD_OS_AUX = "
    "1 and P.SEQ = 1",
    "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, COD_OS_AUX) select "
    "1, o, o + 30, '90-1-' || o, 1, 90, 1 from generate_series(1, 5) o",
    "insert into TLISTA_TAREFA_TRAVA (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_MAQUINA, COD_OPERACAO) select 1, 90, 1, o "
    "+ 30, '90-1-' || o from generate_series(1, 5) o",
};

std::string Plant(vyn::test::PostgresCluster& pg) {
  const std::string db = vyn::test::FreshDatabase(pg, "bench_ddo");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  for (const char* sql : kPlant) c.Execute(sql);
  c.Execute("analyze");  // the statistics a plant's database has
  return db;
}

// The candidate rows the pass walked, from its last line.
long Candidatos(const vyn::dbthreads::ListaLogMemoria& log) {
  long n = -1;
  for (const std::string& l : log.Linhas())
    if (l.find(" operação(ões) processada(s) com êxito!") != std::string::npos) n = std::atol(l.c_str() + 2);
  return n;
}

// The merge's time from the run's summary line ("Bloco 9: hh:nn:ss:zzz").
double MergeMs(const vyn::dbthreads::ListaLogMemoria& log) {
  double ms = -1;
  for (const std::string& l : log.Linhas()) {
    const size_t at = l.rfind("Bloco 9: ");
    if (at == std::string::npos) continue;
    int h = 0, m = 0, s = 0, z = 0;
    if (std::sscanf(l.c_str() + at + 9, "%d:%d:%d:%d", &h, &m, &s, &z) == 4) ms = ((h * 60 + m) * 60 + s) * 1000.0 + z;
  }
  return ms;
}

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string logicDb = Plant(pg), bareDb = Plant(pg), pqDb = Plant(pg);
  auto& manager = vyn::data::ConnectionManager::Instance();
  manager.AddDefinition("BENCH_DDO", vyn::test::PgParams(pg, logicDb));
  manager.AddDefinition("BENCH_DDO_TWIN", vyn::test::PgParams(pg, bareDb));
  manager.AddDefinition("BENCH_DDO_PQ", vyn::test::PgParams(pg, pqDb));
  Connection logic("BENCH_DDO"), bare("BENCH_DDO_TWIN"), pqSide("BENCH_DDO_PQ");
  vyn::bench::PqLink pq(pg, pqDb);
  auto log = std::make_shared<vyn::dbthreads::ListaLogMemoria>();
  vyn::dbthreads::DBThreadDdo thread("BENCH_DDO", "00:05:00", log, nullptr, false, false);
  const auto pass = [&] { thread.ProcessarListaTarefas(thread.LerMaquinasDDO(), thread.LerConfiguracaoServico()); };

  std::vector<TracedStatement> trace;
  std::vector<double> mergeMs;
  // The first run's rows are replayed on every side before the rounds.
  const auto got = vyn::bench::TracedRotate(
      rounds,
      [&](vyn::bench::Trace& t) {
        log->Clear();
        const double ms = vyn::bench::TracedMs([&] { pass(); }, t);
        mergeMs.push_back(MergeMs(*log));
        return ms;
      },
      {[&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { vyn::bench::Replay(bare, t, {}, 0); }); },
       [&](const vyn::bench::Trace& t) { return vyn::bench::TimedMs([&] { pq.Replay(t, {}, 0); }); }},
      &trace);
  // The list as it must come out on both sides: otherwise the pass did other
  // work than it should and the ratio means nothing.
  const auto count = [](Connection& c, const char* sql) { return c.QueryValue(sql).AsInteger(); };
  const char* kTarefas = "select count(*) from TLISTA_TAREFA";
  const int64_t tarefas = count(logic, kTarefas);
  const int64_t tarefasBare = count(bare, kTarefas) == count(pqSide, kTarefas) ? count(bare, kTarefas) : -1;
  const int64_t pinos = count(logic, "select count(*) from TLISTA_TAREFA_TRAVA");
  const int64_t notas = count(logic, "select count(*) from TKPI_OS_AUX where PCP_INFORMACOES_DDO is not null");
  if (tarefas != tarefasBare || tarefas < 100 || pinos != 5 || notas < 300) {
    std::fprintf(stderr, "unexpected rows: %lld tasks (%lld replayed), %lld pins, %lld notes\n",
                 static_cast<long long>(tarefas), static_cast<long long>(tarefasBare), static_cast<long long>(pinos),
                 static_cast<long long>(notas));
    return 1;
  }
  size_t statements = 0;
  for (const auto& s : trace)
    statements += s.kind == TracedStatement::Kind::kQuery || s.kind == TracedStatement::Kind::kExecute;
  const long candidatos = Candidatos(*log);
  std::printf("one scheduling pass over 50 machines and 2,000 open processes: %zu statements, %ld candidate rows, "
              "%lld tasks\n",
              statements, candidatos, static_cast<long long>(tarefas));
  std::printf("  %.1f statements per candidate row; the list transaction holds %.1f ms (median)\n",
              static_cast<double>(statements) / static_cast<double>(candidatos), vyn::bench::Median(mergeMs));
  vyn::bench::PrintRatio("scheduling pass against its statements replayed", "replayed", got[1], "scheduling pass",
                         got[0], kGoal);
  vyn::bench::PrintRatio("the same replayed bare through libpq", "libpq replay", got[2], "scheduling pass", got[0],
                         kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("ddo_bench", argc, argv, Run); }
