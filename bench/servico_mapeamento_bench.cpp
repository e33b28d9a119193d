// The order dependency map of a 2,000-node tree (200 orders, each with 3
// sub-orders and 6 material lines, every order but the first making a line
// of an earlier one) through MapeamentoDeOS, which opens its own connection,
// checks the installation, adds each node's values and copies the result,
// against its own statement (the tree with every node's values) on an open
// connection, in the same run, the sides in turns; the installed table
// function queried directly beside them, for information.
//
//   servico_mapeamento_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
using vyn::data::Connection;

constexpr double kGoal = 1.2;
constexpr int kOrdens = 200;
constexpr size_t kNos = 2000;

void Planta(Connection& c) {
  c.Execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, DT_INICIO_PREVISTO, DT_PREV_CON_SERVICO)"
            " select 1, g, 'OS-' || g, 'Ordem ' || g, timestamp '2026-01-01' + g * interval '1 day',"
            " timestamp '2026-03-01' + g * interval '1 day' from generate_series(1, " + std::to_string(kOrdens) + ") g");
  c.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, OS_PAI)"
            " select 1, o, s, o || '/' || s, 'Sub', case when s = 3 then 1 else 0 end"
            " from generate_series(1, " + std::to_string(kOrdens) + ") o, generate_series(1, 3) s");
  c.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL)"
            " select COD_EMPRESA, COD_OS, CODIGO, 50 from TOS_AUX");
  c.Execute("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, GUID_LINHA, COD_INTERNO, PRODUTO, QTDE,"
            " METODO_REPO_PRODUCAO) select 1, o, 1 + (m % 3), 'L' || o || '-' || m, 'M' || m, 'Material', 2, 1"
            " from generate_series(1, " + std::to_string(kOrdens) + ") o, generate_series(1, 6) m");
  // Order o (from 2 on) makes line ((o - 2) % 6) of order (o - 2) / 6 + 1.
  c.Execute("insert into tos_solicitacao_necessidade (cod_empresa, cod_os, cod_solicitacao, guid_solicitacao)"
            " select 1, o, o, 'N' || o from generate_series(2, " + std::to_string(kOrdens) + ") o");
  c.Execute("insert into tsol_max_os (cod_empresa, codigo, guid_pai, guid_lm, modulo_origem)"
            " select 1, o, 'N' || o, 'L' || ((o - 2) / 6 + 1) || '-' || ((o - 2) % 6 + 1), 'M14'"
            " from generate_series(2, " + std::to_string(kOrdens) + ") o");
  c.Execute("analyze");  // a plant's tables have their statistics
}

std::string Parametros(const vyn::data::ConnectionParams& p) {
  return "DriverID=PG\r\nServer=" + p.server + "\r\nDatabase=" + p.database + "\r\nUser_Name=" + p.user +
         "\r\nPassword=" + p.password;
}

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  vyn::test::PostgresCluster& pg = vyn::test::SharedCluster();
  const std::string db = vyn::test::FreshDatabase(pg, "benchmap");
  const vyn::data::ConnectionParams params = vyn::test::PgParams(pg, db);
  Connection c = Connection::Direct(params);
  Planta(c);
  const std::string texto = Parametros(params);

  auto mapear = [&] {
    vyn::MemTable t;
    bool ok = false;
    std::string msg;
    vyn::BLServico::MapeamentoDeOS(texto, 1, 1, t, true, ok, msg);
    if (!ok) throw std::runtime_error(msg);
    return t;
  };
  const vyn::MemTable primeira = mapear();  // installs the functions
  const auto direto = [&] { return c.Query("select * from MAPEAMENTO_OS(1, 1)"); };
  if (primeira.RowCount() != kNos || direto().RowCount() != kNos) {
    std::fprintf(stderr, "unexpected tree: %zu nodes mapped, %zu from the function, %zu wanted\n",
                 primeira.RowCount(), direto().RowCount(), kNos);
    return 1;
  }
  // The routine's own statement (the tree with every node's values), for
  // what the routine adds around it.
  const std::string comValores = vyn::BLServico::SQLMapeamentoDeOS(c.Dialect(), true);
  const auto valores = [&] { return c.Query(comValores, {{"COD_EMPRESA", 1}, {"COD_OS", 1}}); };
  // Each side checks its size; the three take turns.
  const auto timed = [](auto&& f) {
    const auto t0 = Clock::now();
    const size_t n = f().RowCount();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (n != kNos) throw std::runtime_error("the tree changed size");
    return ms;
  };
  const auto got = vyn::bench::Rotate(
      rounds, {[&] { return timed(mapear); }, [&] { return timed(direto); }, [&] { return timed(valores); }});
  vyn::bench::PrintRatio("order dependency map of a 2,000-node tree against its own statement on an open connection",
                         "statement", got[2], "MapeamentoDeOS", got[0], kGoal);
  vyn::bench::PrintRatio("the same against its table function queried directly", "function", got[1],
                         "MapeamentoDeOS", got[0], 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("servico_mapeamento_bench", argc, argv, Run); }
