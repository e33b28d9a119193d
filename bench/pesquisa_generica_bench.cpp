// The generic search window against its bare cost, same run, on a private
// PostgreSQL: a search that finds all 10,000 products of a company through
// TFMPesquisa (window built and shown once, offscreen) against the same
// bound select through the data layer on the same link.
//
//   pesquisa_generica_bench [rounds]
#include <QApplication>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/framework_alias.h"
#include "common/ratio.h"
#include "framework/data/connection/connection.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/util/notifier.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace data = vyn::data;

constexpr double kGoal = 1.2;
// Both the number of rows planted and the count each side must return; the title given to
// PrintRatio spells it out separately.
constexpr int kLinhas = 10000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Times ExecutaPesquisa alone; the row count is checked after the clock has stopped. A search with
// any other count ends the run, since its time would not compare.
double Janela(vyn::ui::TFMPesquisa& f) {
  const auto t0 = Clock::now();
  f.ExecutaPesquisa();
  const double ms = Ms(Clock::now() - t0);
  if (f.Resultado().RecordCount() != static_cast<size_t>(kLinhas)) throw std::runtime_error("the search went wrong");
  return ms;
}

// The result table outlives the second clock reading, so the time covers filling it but not
// freeing it.
double Seleciona(data::Connection& link, const data::TSentencaPesquisa& s) {
  const auto t0 = Clock::now();
  const vyn::MemTable t = link.Query(s.sql, s.params);
  const double ms = Ms(Clock::now() - t0);
  if (t.RowCount() != static_cast<size_t>(kLinhas)) throw std::runtime_error("bare select went wrong");
  return ms;
}

int Run(int rounds) {
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
  // value already in the environment wins, which lets the window be shown on a real display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QApplication keeps references to argc and argv, so they must live as long as it does; static
  // storage ensures that.
  static int argc = 1;
  static char nome[] = "pesquisa_generica_bench";
  static char* argv[] = {nome, nullptr};
  QApplication app(argc, argv);
  vyn::bench::BancoDoFramework banco("bench_pesq");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "pesquisa_generica.sql");
  // Clears any products the fixture brought, so that the table holds exactly kLinhas rows.
  bare.Execute("delete from TPRODUTO");
  // Every name starts with "Produto", the text searched for below, so the search matches all rows.
  // References repeat every 1000 rows: products 1 and 1001 both get R-1, and product 1000 gets
  // R-0.
  bare.Execute("insert into TPRODUTO (COD_EMPRESA, CODIGO, NOME, CODIGO_NA_FABRICA, REFERENCIA, INATIVO, DT_CADASTRO) "
               "select 1, i, 'Produto ' || md5(i::text), 'F-' || i, 'R-' || (i % 1000), 0, timestamp '2024-01-01' + "
               "i * interval '1 hour' from generate_series(1, " + std::to_string(kLinhas) + ") as i");
  // Gives the planner statistics for the rows just loaded instead of leaving their arrival to
  // autovacuum, which could change the plan between rounds.
  bare.Execute("analyze TPRODUTO");

  data::TJUVConnection c("Bench");
  banco.Conecta(c);
  {
    // The inner block destroys the window before c is closed, because the window was handed
    // pointers to c.
    vyn::ui::TFMPesquisa f;
    f.SetConexaoConsulta(&c);
    f.SetConexaoResultado(&c);
    f.Xtabela = "TPRODUTO";
    f.XCodEmpresa = 1;
    f.show();
    // Lets the pending show and paint events run now rather than inside the first search.
    app.processEvents();
    f.EPesquisa->setText("Produto");
    std::vector<double> janela, seleciona;
    Janela(f);  // warm-up, and the statement the bare side runs
    // Taken after a search has run, so the bare side gets the same text and parameters as the
    // window.
    const data::TSentencaPesquisa s = f.UltimaSentenca();
    // Warms up the bare side too, before the timed rounds.
    Seleciona(c.Link(), s);
    vyn::bench::Alternate(rounds, [&] { return Janela(f); }, [&] { return Seleciona(c.Link(), s); }, janela, seleciona);
    vyn::bench::PrintRatio("a search finding 10,000 products", "bound select", seleciona, "TFMPesquisa", janela,
                           kGoal);
    f.reject();
  }
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("pesquisa_generica_bench", argc, argv, Run); }
