// A framework connect served by the dictionary's cache file (300 tables,
// 6,000 fields, 200 of them lookups or lists) against its bare cost: the
// cache file's bytes read and the small satrib query run through the data
// layer, in the same run. The full load from the dictionary tables is
// measured beside it.
//
//   dicionario_cache_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/framework_alias.h"
#include "common/ratio.h"
#include "framework/data/connection/connection.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/util/notifier.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace data = vyn::data;

// Upper bound aimed at for connect time over bare read time: with a bare read of 4 ms, a connect
// of up to 6 ms meets it.
constexpr double kGoal = 1.5;
// Picks the fields whose lookup is refreshed and names both an archive and a return field. In
// kDicionario those are the fields where (t * 20 + f) % 60 is 0, that is f = 20 in tables 2, 5, 8
// up to 299: 100 rows, the count both sides are checked against.
constexpr const char* kSatrib =
    "select lookup_arquivo, lookup_cp_retorno, atualiza_lookup from  satrib where (atualiza_lookup = 1) and "
    "(coalesce(LOOKUP_ARQUIVO, '') <> '') and (coalesce(LOOKUP_cp_retorno, '') <> '')";

// 300 tables of 20 fields; of every 60 fields one a lookup (refreshed) and
// one a list of four values: 100 of each.
const char* const kDicionario[] = {
    "delete from SARQUIVO", "delete from SATRIB", "delete from SLOOKUP", "delete from SLISTA_CONTROLE",
    "delete from SARQ_RELACIONA_PAI", "update SISTEMA set versao = '7'",
    "insert into SARQUIVO select 'TB' || t, 1, t % 2, case when t > 1 then 'TB' || (t - 1) else '' end, 0, null, 0, "
    "'MOD', 'Tabela ' || t from generate_series(1, 300) t",
    "insert into SARQ_RELACIONA_PAI select 'TB' || (t - 1), 'TB' || t, 'CODIGO', 'COD_PAI' from generate_series(2, 300) t",
    "insert into SATRIB select 'TB' || t, 'CAMPO_' || f, f, 'Campo ' || f || ' da tabela ' || t, 'String', 60, "
    "case when f <= 2 then 1 else 0 end, null, 1, case when (t * 20 + f) % 60 = 30 then 'Lista' else 'Edit' end, "
    "null, 0, null, 0, 0, 1, case when (t * 20 + f) % 60 = 0 then 'TB1' else null end, case when (t * 20 + f) % 60 "
    "= 0 then 'CAMPO_3' else null end, f, case when (t * 20 + f) % 60 = 0 then 1 else 0 end, 'r1', null, 'Dica do "
    "campo', 2, 0, 0, 0, 'C' || f from generate_series(1, 300) t, generate_series(1, 20) f",
    "insert into SLOOKUP select arquivo, nome, 'CODIGO', 'CAMPO_1' from SATRIB where lookup_arquivo is not null",
    "insert into SLISTA_CONTROLE select arquivo, nome, 'Texto ' || v, 'V' || v from SATRIB, generate_series(1, 4) v "
    "where tipo_controle = 'Lista'",
};

// A floating-point duration keeps the fractions of a millisecond that a cast to whole milliseconds
// would drop.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One connect; the dictionary emptied first, so it loads (from the cache
// when the file is there).
double Conecta() {
  // Must come before Open and stays outside the timed part; with the tables of the previous
  // connect still in memory, the time would not be that of a load.
  data::EsvaziaTabelasSistema();
  data::TJUVConnection c("Bench");
  c.SetAlias("PG");
  // Only Open is timed: the clock stops before the checks below and before the connection is
  // destroyed.
  const auto t0 = Clock::now();
  c.Open();
  const double ms = Ms(Clock::now() - t0);
  // A connect that loaded too little would look fast, so it throws instead of giving a time.
  if (!c.Connected() || data::XTabelasSistema()->Tabelas().size() != 300 || c.CamposLookupGeral.size() != 100)
    throw std::runtime_error("the connect did not load the dictionary (" +
                             std::to_string(data::XTabelasSistema()->Tabelas().size()) + " tables, " +
                             std::to_string(c.CamposLookupGeral.size()) + " lookups)");
  return ms;
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_dic");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "framework_dicionario.sql");
  for (const char* sql : kDicionario) bare.Execute(sql);

  banco.GravaAlias();
  // The 7 matches the versao that kDicionario writes to SISTEMA; keep the two in step, or the
  // existence check below throws.
  const std::string cache = banco.pasta + "/7.tsg";

  std::vector<double> cheia, comCache, base;
  // The full load gets a third of the rounds, but at least one: 10 rounds give 3, 2 rounds still
  // give 1.
  for (int r = 0; r < std::max(rounds / 3, 1); ++r) {
    // Without the file the connect has to load from the dictionary tables. Removing a file that
    // isn't there is no error, so the first turn works too.
    fs::remove(cache);
    cheia.push_back(Conecta());
    // The cached connects and the bare reads below both depend on the file this load leaves
    // behind.
    if (!fs::exists(cache)) throw std::runtime_error("no cache file was written");
  }
  Conecta();  // warm-up
  vyn::bench::Alternate(rounds, Conecta, [&] {
    const auto t0 = Clock::now();
    // Opened at its end, so tellg gives the size for the buffer; seekg then goes back to the start
    // for the read.
    std::ifstream in(cache, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const vyn::MemTable lookups = bare.Query(kSatrib);
    const double ms = Ms(Clock::now() - t0);
    // Checked after the clock has stopped; a short read leaves the stream failed and ends the run.
    if (!in || lookups.RowCount() != 100) throw std::runtime_error("the bare read came back wrong");
    return ms;
  }, comCache, base);
  std::printf("cache file: %zu bytes\n", static_cast<size_t>(fs::file_size(cache)));
  std::printf("full load from the dictionary tables: median %.2f ms\n", vyn::bench::Median(cheia));
  // The full load's times stay out of the ratio, which sets only the cached connects against the
  // bare reads.
  vyn::bench::PrintRatio("Connect with the dictionary cache (300 tables, 6,000 fields, 200 lookups and lists)",
                         "file + satrib", base, "connect", comCache, kGoal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("dicionario_cache_bench", argc, argv, Run); }
