// Opening and closing one production report through the production logic,
// against the bare cost of the very statements it sent, replayed directly
// through the data-access layer and bare through libpq on a twin database in
// the same run, the sides in turns (same texts, same parameters, same
// transactions; only the report and record numbers are moved on so that each
// replay writes rows of its own). The ratios are what the logic itself costs
// on top of its SQL, and the data layer's share of it. Then reports
// closed per second on one machine group with 8 terminals opening and
// closing at once.
//
//   production_close_bench [rounds] [seconds of the group run]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"
#include "runtime/bl_funcoes_db.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/statement_trace.h"
#include "common/replay.h"
#include "production/bl_apontamento.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::BLApontamento;
using vyn::TDateTime;
using vyn::Value;
using vyn::data::Connection;
using vyn::data::TracedStatement;

constexpr int kBlock = 25;  // reports per timed block

const char* const kPlant[] = {
    "insert into TTURNOS (COD_EMPRESA, CODIGO, PARADA1_INI, PARADA1_FIM) values (1, 1, '1899-12-30 12:00', "
    "'1899-12-30 13:00')",
    "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME, COD_TURNO) values (1, 25, 'F025', 'José da "
    "Silva', 1)",
    "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, EXECUTA_VARIOS_SERVICOS, NAO_FECHAR_TODOS_APONTAME, INATIVO) "
    "values (1, 7, 'Torno CNC 7', 0, 0, 0), (1, 8, 'Centro 8', 1, 0, 0)",
    "insert into TTP_MAQU values (1, 3, 'Usinagem', 0)",
    "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, POSICAO_DESENHO, SUBTITULO, N_DESENHO, "
    "COD_TP_HORA) values (1, 100, 2, '100-2', 'P12', 'Eixo', 'D-778', 5)",
    "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, COD_TP_SERVICO, "
    "AUT_) values (1, 'OP100', 2.5, 100, 2, 10, 0, 3, 1)",
    "insert into TTP_HORA values (1, 5, 85.5)",
    "insert into TTP_HRAX values (1, 5, 3)",
    "insert into TCFG_SER (COD_EMPRESA, COD_FUN_MAQ_DESASSISTIDA, COD_MOT_PAR_SETUP) values (1, 99, 90)",
    "insert into TESTI_HS values (1, 100, 2, 1, 3, 0, 'Usinagem', 0)",
    // Report and record numbers far from every other integer the
    // statements carry, so the replay can tell them apart.
    "insert into TGENERAT values (1, 'TAPONTA_ABERTO', 50000000), (1, 'TCTRL_PH', 70000000), (1, 'TESTI_HS', 10)",
};

std::string Plant(vyn::test::PostgresCluster& pg) {
  const std::string db = vyn::test::FreshDatabase(pg, "bench_fecha");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  for (const char* sql : kPlant) c.Execute(sql);
  return db;
}

TDateTime Start(int n) { return vyn::EncodeDateTime(2024, 3, 4, 6, 0, 0, 0) + n / 1440.0; }

void OpenAndClose(Connection& c, int n, int funcionario = 25, int maquina = 7) {
  BLApontamento::Iniciar(c, nullptr, vyn::EOrigemApontamento::oaListaTarefa, "OP100", funcionario, maquina, 3, 10,
                         Start(n), {}, "2.4.1", "");
  BLApontamento::FecharTodos(c, nullptr, "OP100", funcionario, maquina, Start(n) + 1.0 / 24, 0, "", 10, 0, -1, {},
                             "2.5.0", "");
}

using vyn::bench::Replay;


int Run(int rounds, double groupSeconds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string logicDb = Plant(pg), bareDb = Plant(pg);
  Connection logic = Connection::Direct(vyn::test::PgParams(pg, logicDb));
  Connection bare = Connection::Direct(vyn::test::PgParams(pg, bareDb));

  int n = 0;
  for (int i = 0; i < 20; ++i) OpenAndClose(logic, n++);  // numbers reserved, caches warm
  std::vector<TracedStatement> trace;
  {
    vyn::data::StatementTrace t;
    OpenAndClose(logic, n++);
    trace = t.Statements();
  }
  std::vector<int64_t> codes;
  size_t statements = 0;
  for (const auto& s : trace) {
    if (s.kind == TracedStatement::Kind::kQuery || s.kind == TracedStatement::Kind::kExecute) ++statements;
    if (s.sql.rfind("insert into TAPONTA_ABERTO", 0) == 0 || s.sql.rfind("insert into TCTRL_PH", 0) == 0)
      codes.push_back(s.params.Find("CODIGO")->value.AsInteger());
  }
  if (codes.size() != 2) {
    std::fprintf(stderr, "the trace holds %zu numbered inserts, not 2\n", codes.size());
    return 1;
  }
  int64_t replays = 0;
  for (int i = 0; i < 20; ++i) Replay(bare, trace, codes, ++replays * 1000);

  vyn::bench::PqLink pq(pg, bareDb);
  for (int i = 0; i < 20; ++i) pq.Replay(trace, codes, ++replays * 1000);
  // Microseconds per report over a block of kBlock.
  auto perReport = [](auto&& f) {
    return vyn::bench::TimedMs([&] {
             for (int i = 0; i < kBlock; ++i) f();
           }) * 1000 / kBlock;
  };
  const auto got = vyn::bench::Rotate(
      rounds, {[&] { return perReport([&] { OpenAndClose(logic, n++); }); },
               [&] { return perReport([&] { Replay(bare, trace, codes, ++replays * 1000); }); },
               [&] { return perReport([&] { pq.Replay(trace, codes, ++replays * 1000); }); }});
  const int64_t records = logic.QueryValue("select count(*) from TCTRL_PH").AsInteger();
  const int64_t bareRecords = bare.QueryValue("select count(*) from TCTRL_PH").AsInteger();
  // One record per closed report on both sides, none left open: otherwise
  // the two sides did different work and the ratio means nothing.
  if (records != n || bareRecords != replays || logic.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger()) {
    std::fprintf(stderr, "unexpected rows: %lld records of %d reports, %lld replayed of %lld\n",
                 static_cast<long long>(records), n, static_cast<long long>(bareRecords),
                 static_cast<long long>(replays));
    return 1;
  }
  std::printf("open + close of one report: %zu statements and %zu transactions\n", statements,
              static_cast<size_t>(std::count_if(trace.begin(), trace.end(), [](const TracedStatement& s) {
                return s.kind == TracedStatement::Kind::kStartTransaction;
              })));
  vyn::bench::PrintRatio("  against the same statements replayed, in turns", "replayed", got[1],
                         "production logic", got[0], 1.3, "us");
  vyn::bench::PrintRatio("  against them bare through libpq", "libpq replay", got[2], "production logic", got[0], 1.3,
                         "us");

  // One machine group, 8 terminals: each opens its report and closes it,
  // which closes whatever the group holds at that moment.
  const std::string def = "BENCH_FECHA_" + std::to_string(getpid());
  vyn::data::ConnectionManager::Instance().AddDefinition(def, vyn::test::PgParams(pg, logicDb));
  const int64_t before = records;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> terminals;
  const auto g0 = Clock::now();
  for (int t = 0; t < 8; ++t)
    terminals.emplace_back([&, t] {
      Connection c(def);
      for (int i = 0; !stop; ++i) {
        try {
          OpenAndClose(c, 100000 + opened++, 200 + t, 8);
        } catch (const std::exception& e) {
          if (failures++ == 0) std::fprintf(stderr, "terminal %d: %s\n", t, e.what());
        }
      }
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(groupSeconds));
  stop = true;
  for (auto& t : terminals) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - g0).count();
  const int64_t closed = logic.QueryValue("select count(*) from TCTRL_PH").AsInteger() - before;
  const int64_t left = logic.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger();
  std::printf("machine group, 8 terminals: %lld reports closed in %.1f s: %.0f reports/s (%d opened, %lld left "
              "open, %d failures)\n",
              static_cast<long long>(closed), elapsed, closed / elapsed, opened.load(), static_cast<long long>(left),
              failures.load());
  vyn::data::ConnectionManager::Instance().RemoveDefinition(def);
  return closed + left == opened && failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 12;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
    return Run(std::max(rounds, 1), seconds > 0 ? seconds : 5);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "production_close_bench: %s\n", e.what());
    return 1;
  }
}
