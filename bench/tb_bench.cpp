// The dataset wrapper against its bare cost on the same private
// PostgreSQL, in the same run: opening a 10,000-row, 12-column dictionary
// table (statement, fields, read, two-field client index) against the same
// select into a MemTable plus std::stable_sort; sending 1,000 new records
// against 1,000 bound inserts in one transaction.
//
//   tb_bench [rounds]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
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

constexpr double kGoalOpen = 1.5;
constexpr double kGoalSend = 1.3;
// Has to agree with the generate_series bound written out in kTabela, since AbreTB and AbreBase
// compare their row counts with it; changing one alone makes both throw.
constexpr int kRows = 10000;
constexpr int kNew = 1000;

// The statements run in array order: the table first, then its rows, then its dictionary entries.
// GRUPO is g % 97, so it runs from 0 to 96, and the lowest CODIGO with GRUPO 0 is 97, the value
// both readers look for in the first row. The twelve SATRIB rows match the twelve columns that
// AbreTB counts.
const char* const kTabela[] = {
    "create table TBENCH (COD_EMPRESA integer not null, CODIGO integer not null, GRUPO integer not null, "
    "NOME varchar(60), DESCRICAO varchar(200), VALOR double precision, QTDE double precision, "
    "DATA timestamp(3), SITUACAO varchar(1), COD_CLIENTE integer, OBS varchar(400), PESO double precision, "
    "constraint PK_TBENCH primary key (COD_EMPRESA, CODIGO))",
    "insert into TBENCH select 1, g, g % 97, 'Nome ' || g, 'Descrição do registro ' || g, g * 1.25, g % 13, "
    "timestamp '2026-01-01' + g * interval '1 minute', 'A', g % 500, 'Observação ' || g, g / 7.0 "
    "from generate_series(1, 10000) g",
    "insert into SARQUIVO (nome_arquivo, versao, Descricao_Tabela) values ('TBENCH', 1, 'Bancada')",
    "insert into SATRIB (arquivo, nome, sequencia, discriminacao, Tipo, tamanho, chave_de_pesquisa, Mascara, "
    "visivel) values ('TBENCH', 'COD_EMPRESA', 1, 'Empresa', 'ftInteger', 0, 1, null, 0), "
    "('TBENCH', 'CODIGO', 2, 'Código', 'ftInteger', 0, 1, null, 1), "
    "('TBENCH', 'GRUPO', 3, 'Grupo', 'ftInteger', 0, 0, null, 1), "
    "('TBENCH', 'NOME', 4, 'Nome', 'ftString', 60, 0, '*!', 1), "
    "('TBENCH', 'DESCRICAO', 5, 'Descrição', 'ftString', 200, 0, null, 1), "
    "('TBENCH', 'VALOR', 6, 'Valor', 'ftFloat', 0, 0, '#,##0.00', 1), "
    "('TBENCH', 'QTDE', 7, 'Quantidade', 'ftFloat', 0, 0, null, 1), "
    "('TBENCH', 'DATA', 8, 'Data', 'ftDateTime', 0, 0, null, 1), "
    "('TBENCH', 'SITUACAO', 9, 'Situação', 'ftString', 1, 0, null, 1), "
    "('TBENCH', 'COD_CLIENTE', 10, 'Cliente', 'ftInteger', 0, 0, null, 1), "
    "('TBENCH', 'OBS', 11, 'Observação', 'ftString', 400, 0, null, 0), "
    "('TBENCH', 'PESO', 12, 'Peso', 'ftFloat', 0, 0, null, 1)",
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The clock covers construction, setup, the choice of index, Loaded and Open. The dataset is new
// on each call, so no round gains from records an earlier one holds. The checks and the destructor
// run after the clock is read.
double AbreTB(data::TJUVConnection& c) {
  const auto t0 = Clock::now();
  data::TTB tb("tbBench");
  vyn::bench::PreparaTTB(tb, c, "TBENCH");
  tb.SetIndexFieldNamesTB("GRUPO;CODIGO");
  tb.Loaded();
  tb.Open();
  const double ms = Ms(Clock::now() - t0);
  // In GRUPO, CODIGO order the first record has CODIGO 97; in primary key order it would have
  // CODIGO 1. The last test therefore also shows that the index fields took effect.
  if (tb.RecordCount() != kRows || tb.FieldCount() != 12 || tb.FieldByName("CODIGO").AsInteger() != 97)
    throw std::runtime_error("the wrapper read the table wrong");
  return ms;
}

double AbreBase(data::Connection& bare) {
  const auto t0 = Clock::now();
  const vyn::MemTable t = bare.Query("Select * from TBENCH order by GRUPO,CODIGO");
  std::vector<size_t> ordem(t.RowCount());
  std::iota(ordem.begin(), ordem.end(), 0);
  std::stable_sort(ordem.begin(), ordem.end(), [&](size_t a, size_t b) {
    // Columns are counted from 0 in table order, so 2 is GRUPO and 1 is CODIGO; a column put
    // before them in kTabela would shift both. The sort moves row numbers only, and t stays as
    // read.
    const int64_t ga = t.Get(a, 2).AsInteger(), gb = t.Get(b, 2).AsInteger();
    return ga != gb ? ga < gb : t.Get(a, 1).AsInteger() < t.Get(b, 1).AsInteger();
  });
  const double ms = Ms(Clock::now() - t0);
  if (t.RowCount() != kRows || t.Get(ordem[0], 1).AsInteger() != 97) throw std::runtime_error("bare read wrong");
  return ms;
}

// Only ApplyUpdates is timed; the inserts and posts are done before the clock starts. These
// records go in under COD_EMPRESA 2 and those of EnviaBase under 3, so both sides can use the same
// CODIGO range without breaking the primary key.
double EnviaTB(data::TJUVConnection& c, int base) {
  data::TTB tb("tbBench");
  tb.SetConnection(&c);
  tb.SetTableName("TBENCH");
  tb.Loaded();
  tb.Open();  // empty: the first open
  tb._AplicaUpdates = false;  // posts stay in the change log until the one send
  for (int i = 0; i < kNew; ++i) {
    tb.Insert();
    tb.FieldByName("COD_EMPRESA").SetValue(2);
    tb.FieldByName("CODIGO").SetValue(base + i);
    tb.FieldByName("GRUPO").SetValue(i % 7);
    tb.FieldByName("NOME").SetValue("NOVO " + std::to_string(i));
    tb.FieldByName("VALOR").SetValue(i * 0.5);
    tb.Post();
  }
  const auto t0 = Clock::now();
  const int erros = tb.ApplyUpdates();
  const double ms = Ms(Clock::now() - t0);
  if (erros != 0 || tb.ChangeCount() != 0) throw std::runtime_error("the wrapper did not send every record");
  return ms;
}

// The clock covers the start and the commit of the transaction as well as the inserts, so the cost
// of storing the rows for good is counted.
double EnviaBase(data::Connection& bare, int base) {
  const auto t0 = Clock::now();
  bare.StartTransaction();
  for (int i = 0; i < kNew; ++i)
    bare.Execute("insert into TBENCH (COD_EMPRESA, CODIGO, GRUPO, NOME, VALOR) values (:E, :C, :G, :N, :V)",
                 {{"E", 3}, {"C", base + i}, {"G", i % 7}, {"N", "NOVO " + std::to_string(i)}, {"V", i * 0.5}});
  bare.Commit();
  return Ms(Clock::now() - t0);
}

int Run(int rounds) {
  vyn::bench::BancoDoFramework banco("bench_tb");
  data::Connection& bare = banco.bare;
  vyn::test::LoadFixture(bare, "framework_dicionario.sql");
  vyn::test::LoadFixture(bare, "framework_tb.sql");
  for (const char* sql : kTabela) bare.Execute(sql);

  data::TJUVConnection c("Bench");
  banco.Conecta(c);

  std::vector<double> tb, base, envia, enviaBase;
  AbreTB(c), AbreBase(bare);  // warm-up
  // All opens finish before the first send. The sends leave new rows in TBENCH, and AbreBase,
  // which reads the whole table, would then count more than kRows and throw.
  vyn::bench::Alternate(rounds, [&] { return AbreTB(c); }, [&] { return AbreBase(bare); }, tb, base);
  // Runs a third of the rounds but at least one: 10 gives 3, and 2 gives 1. The base moves on by
  // kNew each time, so round 0 uses codes 100000 to 100999 and round 1 starts at 101000, clear of
  // the keys already stored.
  for (int r = 0; r < std::max(rounds / 3, 1); ++r) {
    envia.push_back(EnviaTB(c, 100000 + r * kNew));
    enviaBase.push_back(EnviaBase(bare, 100000 + r * kNew));
  }
  vyn::bench::PrintRatio("Open a 10,000-row, 12-column dictionary table (client index on two fields)",
                         "select + sort", base, "TTB open", tb, kGoalOpen);
  vyn::bench::PrintRatio("Send 1,000 new records", "bound inserts", enviaBase, "ApplyUpdates", envia, kGoalSend);
  c.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("tb_bench", argc, argv, Run); }
