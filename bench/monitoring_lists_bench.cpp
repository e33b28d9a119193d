// A machine with 50 tasks, as its watchers are served: the operator list
// (the query, the four display lines of every row and the dataset text) and
// the dashboard task lists (GetCacheTarefaVision), each against the very
// statements it sent, run again through the data-access layer alone and bare
// through libpq in the same run on the same database, the sides in turns.
// The ratios are what building the lists costs on top of their SQL, and the
// data layer's share of it.
//
//   monitoring_lists_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/statement_trace.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/view_lista_tarefa.h"
#include "messaging/dataset_transport.h"
#include "common/ratio.h"
#include "common/replay.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::MemTable;
using vyn::ThreadMensagemCompartilhado;
using vyn::Value;
using vyn::ViewListaTarefa;
using vyn::data::Connection;
using vyn::data::TracedStatement;

constexpr int kTasks = 50;
constexpr int kOrders = 10;
constexpr int kBlock = 20;  // calls per timed block

// Machine 1: task 0 in progress with its open report, 49 queued over ten
// orders (half of them from a quotation), ten reports closed today.
void Plant(Connection& c, vyn::TDateTime today) {
  c.Execute("insert into TFUNCION (COD_EMPRESA, CODIGO, NOME) values (1, 1, 'João Carlos da Silva')");
  c.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (1, 1, 'Torneamento CNC')");
  for (int o = 0; o < kOrders; ++o) {
    const vyn::data::Params p{{"OS", 500 + o},
                              {"Q", 700 + o},
                              {"G", "G" + std::to_string(o)},
                              {"OC", std::to_string(500 + o) + "/1"},
                              {"N", "ORC-" + std::to_string(700 + o)}};
    c.Execute("insert into TOS (COD_EMPRESA, CODIGO, TITULO, CAMPO_ADICIONAL1) values (1, :OS, 'Eixo de "
              "transmissão', 'Pedido 8812')", p);
    c.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
              "POSICAO_DESENHO, REVISAO_DESENHO, QTDE_PECAS) values (1, :OS, 1, :OC, 'Eixo', 'DES-1020', '2', 'B', 12)", p);
    c.Execute("insert into tos_solicitacao_necessidade values (1, :OS, 1, :G)", p);
    c.Execute("insert into TSOL_MAX_OS values (1, :OS, :Q, :G, :M)",
              {{"OS", 500 + o}, {"Q", 700 + o}, {"G", "G" + std::to_string(o)}, {"M", o % 2 ? "P88" : "C10"}});
    c.Execute("insert into TORCAMENTO values (1, :Q, :N, 'Metalúrgica Vale do Aço')", p);
  }
  for (int t = 0; t < kTasks; ++t) {
    const vyn::data::Params p{{"T", t + 1}, {"OP", std::to_string(1000 + t)}, {"OS", 500 + t % kOrders}};
    c.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, HS_REALIZADAS, FINALIZADO, COD_MAQUINA) "
              "values (1, :OP, 2.5, 0.5, 0, 1)", p);
    c.Execute("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO, "
              "NOME_OPERACAO, NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, TITULO, "
              "COD_TP_SERVICO, TIPO_SERVICO, NOME_MAQ_PP_ANTERIOR, DT_CONCLU_PP_ANTERIOR, N_DESENHO, POSICAO_DESENHO, "
              "REVISAO_DESENHO, TEMPO_SETUP_TIME, ESTIMATIVA_TIME_UNI, TOTAL_HRS_TIME, NIVEL_URGENCIA) values "
              "(1, :T, 1, :OP, :T - 1, :T * 10, 'Tornear', 'Torno CNC', :OS, 1, 'OS-500', 'Eixo', 12, 'Eixo de "
              "transmissão', 1, 'Torneamento CNC', 'Serra', '2024-03-04 08:05', 'DES-1020', '2', 'B', "
              "'1899-12-30 00:20', '00:12:00', '02:30:00', 1)",
              p);
  }
  c.Execute("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, "
            "COD_BARR, COD_FUNCIONARIO, FUNCIONARIO, DATA, INICIO, COD_OS, COD_OS_AUX) values (1, 1, 0, 1, 1, '1000', "
            "1, 'João Carlos da Silva', :D, '1899-12-30 06:30', 500, 1)",
            {{"D", Value::FromDateTime(today)}});
  for (int r = 0; r < 10; ++r)
    c.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, "
              "SUBTITULO, TP_MAQUINA, DATA, INICIO, DATA_FIM, FIM) values (1, :C, 1, '0999', :OS, 1, 'OS-500', 'Eixo', "
              "'Torneamento CNC', :D, :I, :D, :F)",
              {{"C", r + 1},
               {"OS", 500 + r % kOrders},
               {"D", Value::FromDateTime(today)},
               {"I", Value::FromDateTime(vyn::EncodeTime(1 + r, 0, 0))},
               {"F", Value::FromDateTime(vyn::EncodeTime(1 + r, 30, 0))}});
}

// The operator list as a terminal receives it.
std::string OperatorList(Connection& c) {
  MemTable t = c.Query(ViewListaTarefa::GetSQLListaTarefaOperador(c.Dialect(), 0), {{"COD_MAQUINA", 1}});
  const auto cut = [](std::string s) { return Value(s.size() > 350 ? s.substr(0, 350) : s); };
  for (size_t r = 0; r < t.RowCount(); ++r) {
    t.Set(r, "LINHA_01", cut(ViewListaTarefa::GetConnectLinha01(t, r)));
    t.Set(r, "LINHA_02", cut(ViewListaTarefa::GetConnectLinha02(t, r)));
    t.Set(r, "LINHA_03", cut(ViewListaTarefa::GetConnectLinha03(t, r)));
    t.Set(r, "LINHA_04", cut(ViewListaTarefa::GetConnectLinha04(t, r, true, "")));
  }
  return vyn::VYNFDTransport::ConvertToString(t);
}

std::vector<TracedStatement> Trace(const std::function<void()>& call) {
  vyn::data::StatementTrace t;
  call();
  return t.Statements();
}

void Replay(Connection& c, const std::vector<TracedStatement>& trace) {
  for (const TracedStatement& s : trace) c.Query(s.sql, s.params);
}

// Microseconds per call of `f`, over a block of calls.
double PerCallUs(const std::function<void()>& f) {
  return vyn::bench::TimedMs([&] {
           for (int i = 0; i < kBlock; ++i) f();
         }) * 1000 / kBlock;
}

// The routine, its statements through the data layer and bare through
// libpq, in turns; read-only, so all on the same database.
void Measure(const char* what, int rounds, const std::function<void()>& routine, Connection& c,
             vyn::bench::PqLink& pq, const std::vector<TracedStatement>& trace) {
  const std::function<void()> bare = [&] { Replay(c, trace); };
  const std::function<void()> libpq = [&] { pq.Replay(trace, {}, 0); };
  for (int i = 0; i < 5; ++i) routine(), bare(), libpq();  // plans and caches warm
  const auto got = vyn::bench::Rotate(
      rounds, {[&] { return PerCallUs(routine); }, [&] { return PerCallUs(bare); }, [&] { return PerCallUs(libpq); }});
  std::printf("%s (%zu statements)\n", what, trace.size());
  vyn::bench::PrintRatio("  against the same statements replayed", "replayed", got[1], "through the routine", got[0],
                         1.3, "us");
  vyn::bench::PrintRatio("  against them bare through libpq", "libpq replay", got[2], "through the routine", got[0],
                         1.3, "us");
}

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string db = vyn::test::FreshDatabase(pg, "bench_listas");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  // A fixed hour late in the day, so that today's closed reports are all
  // before "now" whenever the benchmark runs.
  const vyn::TDateTime today = vyn::DateOf(vyn::Now());
  ThreadMensagemCompartilhado::SetClock([today] { return today + vyn::EncodeTime(23, 0, 0); });
  Plant(c, today);

  // The work is checked once: the two sides must do what the lists need.
  const MemTable op = [&] {
    MemTable t;
    vyn::VYNFDTransport::ConvertFromString(t, OperatorList(c));
    return t;
  }();
  const MemTable vision = ThreadMensagemCompartilhado::TarefaVision(c, 1);
  if (op.RowCount() != kTasks || op.Get(0, "LINHA_04").AsString().empty() || vision.RowCount() != 10 + 1 + 15) {
    std::fprintf(stderr, "unexpected lists: %zu operator rows, %zu dashboard rows\n", op.RowCount(),
                 vision.RowCount());
    return 1;
  }

  const auto opTrace = Trace([&] { OperatorList(c); });
  const auto visionTrace = Trace([&] { ThreadMensagemCompartilhado::GetCacheTarefaVision(c, 1); });
  vyn::bench::PqLink pq(pg, db);
  std::printf("machine with %d tasks, sides in turns\n", kTasks);
  Measure("operator list: query, display lines, dataset text", rounds, [&] { OperatorList(c); }, c, pq, opTrace);
  Measure("dashboard task lists (GetCacheTarefaVision)", rounds,
          [&] { ThreadMensagemCompartilhado::GetCacheTarefaVision(c, 1); }, c, pq, visionTrace);
  ThreadMensagemCompartilhado::SetClock(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    return Run(std::max(rounds, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "monitoring_lists_bench: %s\n", e.what());
    return 1;
  }
}
