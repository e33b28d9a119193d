/*
 * Builds the SQL function funFonetica for SQL Server and PostgreSQL from one list of replacements,
 * and creates it through a TJUVConnection when the database lacks it. Aninha turns the list into
 * nested REPLACE calls that both creation statements share. Two further methods read the recovery
 * model and the snapshot setting of a named database from sys.databases, over a temporary
 * connection.
 */
#include "framework/data/search/fonetica.h"

#include <stdexcept>

#include "core/regional.h"

#include "framework/data/connection/connection_params.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::data {
namespace {

// The first rule ends up innermost and so runs first: REPLACE(REPLACE(x, 'ch', 'x'), 'k', 'c').
// The rule texts go between quotes as they are, so they must not hold a single quote.
std::string Aninha(std::string expressao) {
  for (const auto& [de, para] : RegrasFoneticas()) expressao = "REPLACE(" + expressao + ", '" + de + "', '" + para + "')";
  return expressao;
}

}  // namespace

// The order changes the result: "sk" becomes "sc" and then "s", because the rule for "k" comes
// before the one for "sc". "Wilson" ends as "vilsom".
const std::vector<std::pair<std::string, std::string>>& RegrasFoneticas() {
  static const std::vector<std::pair<std::string, std::string>> regras = {
      // consonant groups
      {"ch", "x"}, {"k", "c"}, {"ss", "s"}, {"sc", "s"}, {"z", "s"}, {"ç", "s"}, {"ph", "f"}, {"tt", "t"},
      {"rr", "r"}, {"y", "i"}, {"w", "v"}, {"o", "o"},
      // accented vowels
      {"á", "a"}, {"à", "a"}, {"ä", "a"}, {"â", "a"}, {"ã", "a"}, {"é", "e"}, {"è", "e"}, {"ë", "e"}, {"ê", "e"},
      {"í", "i"}, {"ì", "i"}, {"ï", "i"}, {"î", "i"}, {"ó", "o"}, {"ò", "o"}, {"ö", "o"}, {"õ", "o"}, {"ô", "o"},
      {"ú", "u"}, {"ù", "u"}, {"ü", "u"}, {"û", "u"},
      // final
      {"n", "m"}, {"e", "e"}, {"-", ""}};
  return regras;
}

std::string CriaFuncaoFoneticaSqlServer() {
  return "CREATE function funFonetica (@STRING VARCHAR(8000)) RETURNS VARCHAR(8000) AS BEGIN RETURN " +
         Aninha("LOWER(LTRIM (RTRIM (@STRING)))") + " END";
}

// Dollar quoting lets the quotes around the REPLACE arguments stand undoubled in the body.
std::string CriaFuncaoFoneticaPostgreSql() {
  return "CREATE FUNCTION funFonetica(texto varchar) RETURNS varchar LANGUAGE sql IMMUTABLE AS $$ SELECT " +
         Aninha("LOWER(LTRIM(RTRIM(texto)))") + " $$";
}

void TJUVConnection::CriaFuncaoBuscaFonetica() {
  const bool pg = Dialect().Kind() == DriverKind::kPG;
  const Value existe =
      pg ? link_.QueryValue(
               "select p.oid as existe from pg_proc p join pg_namespace n on n.oid = p.pronamespace "
               "where (lower(p.proname) = 'funfonetica') and (n.nspname = current_schema())")
         : link_.QueryValue("select object_id('funFonetica','FN' ) as existe");
  // An existing function is left alone, so a change to the rules does not reach a database that
  // already has one.
  if (!existe.IsNull()) return;
  ExecuteDirect(pg ? CriaFuncaoFoneticaPostgreSql() : CriaFuncaoFoneticaSqlServer());
}

void TJUVConnection::GaranteFuncaoBuscaFonetica() {
  if (funcaoFoneticaPronta_) return;
  CriaFuncaoBuscaFonetica();
  // Set last, so an exception during creation leaves it false and the next call tries again.
  funcaoFoneticaPronta_ = true;
}

bool TJUVConnection::ModeloDeRecuperacaoSimples(TJUVConnection& connection, std::string_view nomeBanco) {
  if (connection.Dialect().Kind() == DriverKind::kPG)
    throw std::runtime_error("ModeloDeRecuperacaoSimples não disponível para PostgreSQL");
  ConnectionParams p = connection.camada_;
  // The session SQL is changed in a copy, which leaves the settings of the connection passed in
  // untouched.
  p.sessionSql = connection.Dialect().FrameworkSessionSql();
  Connection temporaria = Connection::Direct(p);
  const MemTable t = temporaria.Query("SELECT name, recovery_model_desc FROM sys.databases  WHERE name= :pNomeBanco",
                                      {{"pNomeBanco", std::string(nomeBanco)}});
  // "SIM" is found in SIMPLE. A database that is not listed gives false.
  return !t.IsEmpty() && UpperCase(t.Get(0, "recovery_model_desc").AsString()).find("SIM") != std::string::npos;
}

bool TJUVConnection::is_read_committed_snapshot_on(TJUVConnection& connection, std::string_view nomeBanco) {
  // PostgreSQL reads committed data from a snapshot of its own accord.
  if (connection.Dialect().Kind() == DriverKind::kPG) return true;
  ConnectionParams p = connection.camada_;
  p.sessionSql = connection.Dialect().FrameworkSessionSql();
  Connection temporaria = Connection::Direct(p);
  const MemTable t =
      temporaria.Query(" SELECT is_read_committed_snapshot_on FROM sys.databases WHERE name= :pNomeBanco",
                       {{"pNomeBanco", std::string(nomeBanco)}});
  if (t.IsEmpty()) return false;
  // The flag is compared as text, so a 1 and several words for true are accepted.
  const std::string v = UpperCase(t.Get(0, 0).AsString());
  return v == "1" || v == "SIM" || v == "YES" || v == "TRUE" || v == "VERDADEIRO";
}

}  // namespace vyn::data
