// Lookup fields of the dataset wrapper against their bare cost on the same
// private PostgreSQL, in the same run: 1,000 changes of a feeding field
// (each filling two descriptive fields from one lookup row) against 1,000
// runs of the same bound select alone.
//
//   tb_lookup_bench [rounds]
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

constexpr double kGoal = 1.3;
constexpr int kMudancas = 1000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The edit begins before the clock starts and is cancelled after it stops, with no Post, so each
// round starts from the same stored record. The two descriptive fields are read before Cancel,
// because cancelling drops what the changes filled in.
double MudaTB(data::TTB& tb) {
  tb.Edit();
  const auto t0 = Clock::now();
  // Alternates between groups 1 and 2, so each change after the first differs from the value
  // before it. The last i is 999, which sets group 2, the one expected to read TINTAS and TIN.
  for (int i = 0; i < kMudancas; ++i) tb.FieldByName("COD_GRUPO").SetValue(int64_t{1 + i % 2});
  const double ms = Ms(Clock::now() - t0);
  const bool certo = tb.FieldByName("DESC_GRUPO").AsString() == "TINTAS" && tb.FieldByName("SIGLA_GRUPO").AsString() == "TIN";
  tb.Cancel();
  if (!certo) throw std::runtime_error("the wrapper filled the lookup wrong");
  return ms;
}

double SelectBase(data::Connection& bare) {
  const std::string sql =
      "select TGRUPO.DESCRICAO,TGRUPO.SIGLA from  TGRUPO where TGRUPO.COD_EMPRESA = :COD_EMPRESA and "
      "TGRUPO.CODIGO = :COD_GRUPO";
  std::string ultimo;
  const auto t0 = Clock::now();
  for (int i = 0; i < kMudancas; ++i) {
    // Asks for the groups in the same order as MudaTB, so the last description must be TINTAS here
    // as well. The statement text is built once before the clock, while the query, its result
    // table and the read of one value are timed on each pass.
    const vyn::MemTable t = bare.Query(sql, {{"COD_EMPRESA", 1.0}, {"COD_GRUPO", double(1 + i % 2)}});
    ultimo = t.Get(0, 0).AsString();
  }
  const double ms = Ms(Clock::now() - t0);
  if (ultimo != "TINTAS") throw std::runtime_error("bare select wrong");
  return ms;
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_tb_lookup");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "framework_dicionario.sql");
  vyn::test::LoadFixture(bare, "framework_tb_gravacao.sql");

  data::TJUVConnection c("Bench");
  banco.Conecta(c);
  data::TTB tb("tbItem");
  vyn::bench::PreparaTTB(tb, c, "TITEM");
  tb.Loaded();
  tb.Open();
  // Checked before any timing: without the two lookups registered, MudaTB would be timing plain
  // field changes.
  if (tb.XCDLookup().size() != 2) throw std::runtime_error("lookups not registered");

  std::vector<double> wrapper, base;
  MudaTB(tb), SelectBase(bare);  // warm-up
  vyn::bench::Alternate(rounds, [&] { return MudaTB(tb); }, [&] { return SelectBase(bare); }, wrapper, base);
  vyn::bench::PrintRatio("1,000 changes of a feeding field (two descriptive fields, one lookup row)",
                         "bound select", base, "TTB lookup", wrapper, kGoal);
  tb.Close();
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("tb_lookup_bench", argc, argv, Run); }
