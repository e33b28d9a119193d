// An order of 2,000 sub-orders, as "lista.os" of the supervisor view serves
// it: the handler's whole work (the query, the four display lines of every
// row and the dataset text) against the bare query read into a table and
// turned into its dataset text, in the same run on the same database. The
// ratio is what the display lines cost on top of the rest.
//
//   supervisor_lists_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"
#include "messaging/dataset_transport.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::MemTable;
using vyn::ThreadMensagemServicoSupervisor;
using vyn::Value;
using vyn::data::Connection;

constexpr int kSubOrdens = 2000;
constexpr int kOrdem = 500;
constexpr int kBlock = 5;  // calls per timed block

void Plant(Connection& c) {
  c.Execute(
      "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, REVISAO_DESENHO, "
      "POSICAO_DESENHO, QTDE_PECAS, DT_INICIO_PRESVISTO, DT_PREV_CON_OS) "
      "select 1, :OS, g, '500/' || g, 'Eixo de transmissão' || chr(13) || chr(10) || 'usinado', 'DES-' || g, 'B', "
      "'2', 12, timestamp '2024-03-06 07:00' + g * interval '1 hour', timestamp '2024-03-07 16:30' + g * interval "
      "'1 hour' from generate_series(1, :N) g",
      {{"OS", kOrdem}, {"N", kSubOrdens}});
  c.Execute(
      "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_HR_RESTANTES, PCP_OS_HR_PREVISTA, "
      "PCP_DT_INICIO_MINIMO, PCP_DT_PREVIS_ENT_PP_REST, PCP_INFORMACOES_DDO, PCP_OS_PERCENTUAL) "
      "select 1, :OS, g, 3.5, 8, timestamp '2024-03-06 06:45' + g * interval '1 hour', "
      "case when g % 2 = 0 then timestamp '2024-03-07 18:00' end, convert_to('Aguardando matéria-prima', "
      "'WIN1252'), g % 100 from generate_series(1, :N) g",
      {{"OS", kOrdem}, {"N", kSubOrdens}});
  // Two tasks per sub-order; the first is the one with the lowest position.
  c.Execute(
      "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, NOME_MAQUINA, COD_OS, "
      "COD_OS_AUX) select 1, g, 1 + g % 4, cast(1000 + g as varchar(20)), g % 7, 'Torno CNC', :OS, 1 + (g - 1) / 2 "
      "from generate_series(1, :N) g",
      {{"OS", kOrdem}, {"N", 2 * kSubOrdens}});
  c.Execute("create index IX_TLISTA_TAREFA_OS on TLISTA_TAREFA (COD_OS, COD_OS_AUX, SEQUENCIA)");
  c.Execute("analyze");
}

std::string Handler(Connection& c) {
  return vyn::VYNFDTransport::ConvertToString(ThreadMensagemServicoSupervisor::ListaOS(c, kOrdem, 1));
}

std::string Bare(Connection& c) {
  return vyn::VYNFDTransport::ConvertToString(
      c.Query(ThreadMensagemServicoSupervisor::SqlListaOS(c.Dialect()), {{"COD_EMPRESA", 1}, {"COD_OS", kOrdem}}));
}

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string db = vyn::test::FreshDatabase(pg, "bench_supervisor");
  Connection c = Connection::Direct(vyn::test::PgParams(pg, db));
  Plant(c);

  // The work is checked once: every row with its lines and first task.
  MemTable t;
  vyn::VYNFDTransport::ConvertFromString(t, Handler(c));
  if (t.RowCount() != kSubOrdens || t.Get(0, "LINHA_02").AsString().empty() ||
      t.Get(0, "SEQUENCIA").AsString().empty()) {
    std::fprintf(stderr, "unexpected list: %zu rows\n", t.RowCount());
    return 1;
  }

  for (int i = 0; i < 3; ++i) Handler(c), Bare(c);  // plans and caches warm
  // Microseconds per list over a block of kBlock.
  auto perList = [&](std::string (*f)(Connection&)) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBlock; ++i) f(c);
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / kBlock;
  };
  std::vector<double> handlerUs, bareUs;
  vyn::bench::Alternate(rounds, [&] { return perList(Handler); }, [&] { return perList(Bare); }, handlerUs, bareUs);
  vyn::bench::PrintRatio("\"lista.os\" of an order with " + std::to_string(kSubOrdens) +
                             " sub-orders, sides in turns",
                         "query into a table, dataset text", bareUs, "query, display lines, dataset text", handlerUs,
                         1.3, "us");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    return Run(std::max(rounds, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "supervisor_lists_bench: %s\n", e.what());
    return 1;
  }
}
