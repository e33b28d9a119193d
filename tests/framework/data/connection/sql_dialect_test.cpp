// The one rule for table and column names in statements.
#include "framework/data/connection/sql_dialect.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::data {
namespace {

// Each name goes through NomeSql under both dialects. Every name quoted for one is quoted for the
// other, so only the quote marks and the case of the letters differ between the two expectations.
TEST(NomeSql, PlainNamesAsWrittenReservedWordsAndOthersQuotedEachPartOnItsOwn) {
  const SqlDialect& pg = DialectFor(DriverKind::kPG);
  const SqlDialect& ms = DialectFor(DriverKind::kMSSQL);
  struct Caso {
    const char* nome;
    const char* pg;
    const char* ms;
  };
  // Inside quotes only the dialect's own closing mark is doubled: X"Y] gets a second " for
  // PostgreSQL and a second ] for SQL Server. Lower-casing is for PostgreSQL alone and touches A
  // to Z only, so AÇÃO gives aÇÃo; a name with a space keeps its case, since it could never have
  // been written unquoted.
  const Caso casos[] = {
      {"CODIGO", "CODIGO", "CODIGO"},
      {"U_COD_EMPRESA", "U_COD_EMPRESA", "U_COD_EMPRESA"},
      {"NOME COMPLETO", "\"NOME COMPLETO\"", "[NOME COMPLETO]"},
      {"1CAMPO", "\"1CAMPO\"", "[1CAMPO]"},
      {"A;DROP", "\"A;DROP\"", "[A;DROP]"},
      {"X\"Y]", "\"X\"\"Y]\"", "[X\"Y]]]"},
      // Letters outside ASCII: PostgreSQL folds the others, as unquoted.
      {"AÇÃO", "\"aÇÃo\"", "[AÇÃO]"},
      {"Descrição_2", "\"descrição_2\"", "[Descrição_2]"},
      {"NOME AÇÃO", "\"NOME AÇÃO\"", "[NOME AÇÃO]"},
      // Reserved: read as the engine reads the plain word (PostgreSQL folds it).
      {"ORDER", "\"order\"", "[ORDER]"},
      {"User", "\"user\"", "[User]"},
      {"key", "\"key\"", "[key]"},
      {"ORDERS", "ORDERS", "ORDERS"},
      // Dotted: each part by the same rule.
      {"vendas.TCLIENTE", "vendas.TCLIENTE", "vendas.TCLIENTE"},
      {"public.TCLIENTE", "\"public\".TCLIENTE", "[public].TCLIENTE"},
      {"dbo.ORDER", "dbo.\"order\"", "dbo.[ORDER]"},
      {"MEU ESQUEMA.TABELA X", "\"MEU ESQUEMA\".\"TABELA X\"", "[MEU ESQUEMA].[TABELA X]"},
      {"TLOOKUP.SELECT", "TLOOKUP.\"select\"", "TLOOKUP.[SELECT]"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(NomeSql(pg, c.nome), c.pg) << c.nome;
    EXPECT_EQ(NomeSql(ms, c.nome), c.ms) << c.nome;
  }
}

// Columns created unquoted with accented names are found through the rule.
TEST(NomeSql, AccentedNamesFindWhatTheirUnquotedDefinitionMade) {
  Connection c = Connection::Direct(test::PgParams(test::SharedCluster(), test::FreshDatabase(test::SharedCluster())));
  // The server folds these unquoted names itself and stores aÇÃo. A quoted name must match that
  // exactly, so a rule that also lowered Ç or Ã would make the select below fail on an unknown
  // column.
  c.Execute("create table TACENTO (AÇÃO integer, Descrição varchar(10), PLANO integer)");
  c.Execute("insert into TACENTO values (1, 'um', 2)");
  const SqlDialect& pg = c.Dialect();
  const MemTable t = c.Query("select " + NomeSql(pg, "AÇÃO") + ", " + NomeSql(pg, "Descrição") + ", " +
                             NomeSql(pg, "PLANO") + " from " + NomeSql(pg, "TACENTO"));
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, 0).AsInteger(), 1);
  EXPECT_EQ(t.Get(0, 1).AsString(), "um");
  EXPECT_EQ(t.Get(0, 2).AsInteger(), 2);
}

TEST(NomeSql, ANameNoQuotingMakesANameIsRefused) {
  // Empty parts and control characters, the two grounds for refusal here. One bad part refuses the
  // whole name: "A..B" has sound ends and an empty middle.
  for (const char* nome : {"", ".", "A.", ".B", "A..B", "A\nB", "A\tB", "\x1f"}) {
    for (const DriverKind kind : {DriverKind::kPG, DriverKind::kMSSQL}) {
      try {
        NomeSql(DialectFor(kind), nome);
        ADD_FAILURE() << "accepted: " << nome;
      } catch (const std::invalid_argument& e) {
        // The message carries the name unaltered, line break or tab included; for the empty name
        // it ends after the colon and space.
        EXPECT_EQ(std::string(e.what()), std::string("Nome inválido: ") + nome);
      }
    }
  }
}

}  // namespace
}  // namespace vyn::data
