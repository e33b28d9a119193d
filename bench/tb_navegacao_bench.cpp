// The dataset wrapper's positioning and client index against their bare
// cost, same run, on a private PostgreSQL: 200 TTB::Posiciona on a
// 200,000-row table against 200 bound selects of the same rows through the
// data layer; and the client index of one descending field over 100,000
// loaded rows against std::stable_sort of those rows' values.
//
//   tb_navegacao_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/framework_alias.h"
#include "common/ratio.h"
#include "framework/data/connection/connection.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/util/notifier.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace data = vyn::data;

constexpr double kGoalPosiciona = 1.3, kGoalIndice = 2.0;
constexpr int kLinhas = 200000, kPosicoes = 200, kCarregadas = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Spreads the positions over the table instead of walking it in key order. 7919 shares no factor
// with 200,000, so no code repeats while i is below kLinhas, and each lies between 1 and 200,000:
// i = 0 gives 1, i = 1 gives 7920, and i = 26 wraps round to 5895.
int64_t Codigo(int i) { return 1 + (static_cast<int64_t>(i) * 7919) % kLinhas; }

// The key is COD_EMPRESA and CODIGO joined by a semicolon, such as "1;7920". After each call the
// dataset must hold that one record alone. Building the key and checking the record are inside the
// clock.
double Posiciona(data::TTB& tb) {
  const auto t0 = Clock::now();
  for (int i = 0; i < kPosicoes; ++i) {
    tb.Posiciona("1;" + std::to_string(Codigo(i)));
    if (tb.RecordCount() != 1 || tb.FieldByName("CODIGO").AsInteger() != Codigo(i))
      throw std::runtime_error("Posiciona went wrong");
  }
  return Ms(Clock::now() - t0);
}

double Seleciona(data::Connection& bare) {
  const auto t0 = Clock::now();
  for (int i = 0; i < kPosicoes; ++i) {
    const vyn::MemTable t = bare.Query("Select * from TNUM_OS where (COD_EMPRESA = :E and CODIGO = :C)",
                                       {{"E", 1}, {"C", Codigo(i)}});
    if (t.RowCount() != 1) throw std::runtime_error("bare select went wrong");
  }
  return Ms(Clock::now() - t0);
}

double Indice(data::TTB& tb) {
  const auto t0 = Clock::now();
  tb.SetIndexFieldNamesTB("DESCRICAO DESC");
  const double ms = Ms(Clock::now() - t0);
  tb.First();
  const std::string primeiro = tb.FieldByName("DESCRICAO").AsString();
  tb.Last();
  // In descending order the first description may not be smaller than the last; equal values would
  // pass.
  if (tb.IndexName().empty() || primeiro < tb.FieldByName("DESCRICAO").AsString())
    throw std::runtime_error("the client index went wrong");
  // The index is taken out of use and then deleted, so the next round has to build it again and
  // does not find it ready. Its name is saved first, while it is still the current index.
  const std::string nome = tb.IndexName();
  tb.SetIndexFieldNamesTB("");
  tb.DeleteIndex(nome);
  return ms;
}

double Ordena(const std::vector<std::pair<std::string, int64_t>>& linhas) {
  // The copy is made before the clock starts and leaves linhas in its loaded order, so each round
  // sorts the same input.
  auto copia = linhas;
  const auto t0 = Clock::now();
  std::stable_sort(copia.begin(), copia.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return Ms(Clock::now() - t0);
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_nav");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "framework_dicionario.sql");
  vyn::test::LoadFixture(bare, "framework_tb_incremento.sql");
  // The md5 text gives descriptions whose order has nothing to do with CODIGO, so the sorts do not
  // start from rows already in order.
  bare.Execute("insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO) select 1, i, md5(i::text) from "
               "generate_series(1, " + std::to_string(kLinhas) + ") as i");
  // Gathers the planner's statistics straight after the bulk insert, so the plans for the key
  // selects do not depend on when the server would gather them itself.
  bare.Execute("analyze TNUM_OS");

  data::TJUVConnection c("Bench");
  banco.Conecta(c);
  data::TTB tb("tbBench");
  vyn::bench::PreparaTTB(tb, c, "TNUM_OS");
  tb.Loaded();
  data::TTB carregada("tbCarregada");
  vyn::bench::PreparaTTB(carregada, c, "TNUM_OS");
  // Set before Open, so this dataset loads only codes 1 to 100,000, half of the table.
  carregada.SetSqlFilter("CODIGO <= " + std::to_string(kCarregadas));
  carregada.SetSqlFiltered(true);
  carregada.Loaded();
  carregada.Open();
  std::vector<std::pair<std::string, int64_t>> linhas;
  // Takes the values from the loaded dataset itself, so Ordena sorts the same descriptions that
  // Indice puts in order.
  for (carregada.First(); !carregada.Eof(); carregada.Next())
    linhas.emplace_back(carregada.FieldByName("DESCRICAO").AsString(), carregada.FieldByName("CODIGO").AsInteger());
  if (linhas.size() != static_cast<size_t>(kCarregadas)) throw std::runtime_error("rows not loaded");

  std::vector<double> posiciona, seleciona, indice, ordena;
  // The bound selects go through the table's own link.
  data::Connection& link = c.Link();
  Posiciona(tb), Seleciona(link), Indice(carregada), Ordena(linhas);  // warm-up
  vyn::bench::Alternate(rounds, [&] { return Posiciona(tb); }, [&] { return Seleciona(link); }, posiciona, seleciona);
  vyn::bench::Alternate(rounds, [&] { return Indice(carregada); }, [&] { return Ordena(linhas); }, indice, ordena);
  vyn::bench::PrintRatio("200 positions by key on 200,000 rows", "bound select", seleciona, "TTB Posiciona",
                         posiciona, kGoalPosiciona);
  vyn::bench::PrintRatio("one descending field over 100,000 loaded rows", "stable_sort", ordena,
                         "IndexFieldNames", indice, kGoalIndice);
  tb.Close();
  carregada.Close();
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("tb_navegacao_bench", argc, argv, Run); }
