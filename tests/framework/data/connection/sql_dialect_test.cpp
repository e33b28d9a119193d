// The one rule for table and column names in statements.
#include "framework/data/connection/sql_dialect.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vyn::data {
namespace {

TEST(NomeSql, PlainNamesAsWrittenReservedWordsAndOthersQuotedEachPartOnItsOwn) {
  const SqlDialect& pg = DialectFor(DriverKind::kPG);
  const SqlDialect& ms = DialectFor(DriverKind::kMSSQL);
  struct Caso {
    const char* nome;
    const char* pg;
    const char* ms;
  };
  const Caso casos[] = {
      {"CODIGO", "CODIGO", "CODIGO"},
      {"U_COD_EMPRESA", "U_COD_EMPRESA", "U_COD_EMPRESA"},
      {"NOME COMPLETO", "\"NOME COMPLETO\"", "[NOME COMPLETO]"},
      {"1CAMPO", "\"1CAMPO\"", "[1CAMPO]"},
      {"A;DROP", "\"A;DROP\"", "[A;DROP]"},
      {"X\"Y]", "\"X\"\"Y]\"", "[X\"Y]]]"},
      {"AÇÃO", "\"AÇÃO\"", "[AÇÃO]"},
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

TEST(NomeSql, ANameNoQuotingMakesANameIsRefused) {
  for (const char* nome : {"", ".", "A.", ".B", "A..B", "A\nB", "A\tB", "\x1f"}) {
    for (const DriverKind kind : {DriverKind::kPG, DriverKind::kMSSQL}) {
      try {
        NomeSql(DialectFor(kind), nome);
        ADD_FAILURE() << "accepted: " << nome;
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), std::string("Nome inválido: ") + nome);
      }
    }
  }
}

}  // namespace
}  // namespace vyn::data
