// The dataset wrapper's record numbers against their bare cost on the same
// private PostgreSQL, in the same run: 1,000 draws for one key through
// TTB::Incremento against 1,000 bare updates of the counter each followed
// by a read of it.
//
//   tb_incremento_bench [rounds]
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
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

constexpr double kGoal = 1.2;
constexpr int kDraws = 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int64_t Valor(data::Connection& bare, const std::string& chave) {
  return bare.QueryValue("select VALOR from TGENERAT where COD_EMPRESA = 1 and TABELA = :T", {{"T", chave}})
      .AsInteger();
}

// Each draw has to add exactly one: with the counter at 1000 beforehand, the last of the 1,000
// numbers must be 2000, and the table must hold 2000 too. Taking the start value from the table
// lets rounds follow each other without a reset. Both reads of the table stay outside the clock.
double Sorteios(data::TTB& tb, data::Connection& bare) {
  const int64_t antes = Valor(bare, "TNUM_OS");
  const auto t0 = Clock::now();
  int ultimo = 0;
  for (int i = 0; i < kDraws; ++i) ultimo = tb.Incremento();
  const double ms = Ms(Clock::now() - t0);
  if (ultimo != antes + kDraws || Valor(bare, "TNUM_OS") != ultimo) throw std::runtime_error("draws went wrong");
  return ms;
}

// Counts on a key of its own, TBASE, so its steps do not disturb the numbers that Sorteios checks.
// The parameters are built once before the clock starts, and each pass runs two statements, 2,000
// in a round.
double Base(data::Connection& bare) {
  const data::Params p{{"E", 1}, {"T", "TBASE"}};
  const int64_t antes = Valor(bare, "TBASE");
  const auto t0 = Clock::now();
  int64_t ultimo = 0;
  for (int i = 0; i < kDraws; ++i) {
    bare.Execute("update TGENERAT set VALOR = VALOR + 1 where COD_EMPRESA = :E and TABELA = :T", p);
    ultimo = bare.QueryValue("select VALOR from TGENERAT where COD_EMPRESA = :E and TABELA = :T", p).AsInteger();
  }
  const double ms = Ms(Clock::now() - t0);
  if (ultimo != antes + kDraws) throw std::runtime_error("bare counting went wrong");
  return ms;
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_inc");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "framework_dicionario.sql");
  vyn::test::LoadFixture(bare, "framework_tb_incremento.sql");
  bare.Execute("insert into TNUM_OS (COD_EMPRESA, CODIGO) values (1, 1)");
  // Both counters start at 0. The TBASE row has to exist beforehand, because the update in Base
  // changes an existing row and adds none.
  bare.Execute("insert into TGENERAT values (1, 'TNUM_OS', 0), (1, 'TBASE', 0)");

  data::TJUVConnection c("Bench");
  banco.Conecta(c);
  data::TTB tb("tbBench");
  vyn::bench::PreparaTTB(tb, c, "TNUM_OS");
  tb.Loaded();
  // Opened once and outside the clock. The rounds all draw through this one open dataset, so their
  // times hold the calls to Incremento and not the setup.
  tb.Open();

  std::vector<double> sorteios, base;
  Sorteios(tb, bare), Base(bare);  // warm-up
  vyn::bench::Alternate(rounds, [&] { return Sorteios(tb, bare); }, [&] { return Base(bare); }, sorteios, base);
  vyn::bench::PrintRatio("1,000 record numbers for one key", "update + read", base, "TTB draws", sorteios, kGoal);
  // The dataset is closed before the connection it was set up with.
  tb.Close();
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("tb_incremento_bench", argc, argv, Run); }
