/*
 * Keeps text settings in the table TINI, one row per pair of SESSAO and CHAVE. GetValue creates
 * the table first when it is absent, while SetValue goes straight to its count query and needs the
 * table to be there. Values pass through the dialect's conversions between text and binary in both
 * directions. The overloads that take a definition name make a connection for the one call and
 * hand over to those that take a connection.
 */
#include "runtime/tini.h"

#include "core/codepage.h"

namespace vyn {
namespace {

bool IniTableExists(data::Connection& conn) {
  const MemTable t = conn.Query(conn.Dialect().TableExistsSql(), {{"TABLE_NAME", "TINI"}});
  // No row and a count of zero both mean that the table is absent.
  return !t.IsEmpty() && t.Get(0, "CONTAGEM").AsInteger() > 0;
}

data::TableDefinition IniTable() {
  using Kind = data::FieldDefinition::Kind;
  data::TableDefinition t;
  t.name = "TINI";
  t.fields = {{"SESSAO", Kind::kString, 1000, true}, {"CHAVE", Kind::kString, 1000, true}, {"VALOR", Kind::kBlob, 0, false}};
  t.primaryKeyName = "PK_TINI";
  // The key over both columns allows one row per pair, which is why GetValue can stop at row 0.
  t.primaryKey = {"SESSAO", "CHAVE"};
  return t;
}

data::Params Where(std::string_view session, std::string_view key) {
  return {{"SESSAO", std::string(session)}, {"CHAVE", std::string(key)}};
}

}  // namespace

void VYNIni::TestIniTable(data::Connection& conn) {
  if (IniTableExists(conn)) return;
  try {
    conn.Execute(conn.Dialect().CreateTableSql(IniTable()));
  } catch (const data::DatabaseError&) {
    // Another thread or server may have created it meanwhile.
    if (!IniTableExists(conn)) throw;
  }
}

void VYNIni::TestIniTable(std::string_view connDefName) {
  data::Connection conn{std::string(connDefName)};
  TestIniTable(conn);
}

void VYNIni::SetValue(data::Connection& conn, std::string_view session, std::string_view key,
                      std::string_view value) {
  // The same set first serves the count and then, with VALOR added, the update or insert.
  data::Params params = Where(session, key);
  const MemTable found = conn.Query(
      "select count(*) as QTD\n"
      "from   TINI\n"
      "where  (TINI.SESSAO = :SESSAO) and\n"
      "       (TINI.CHAVE  = :CHAVE)",
      params);
  const bool exists = !found.IsEmpty() && found.Get(0, "QTD").AsInteger() > 0;
  // Added after the count has run, because that statement has no :VALOR. The text goes in as
  // Windows-1252 bytes.
  params.Set("VALOR", Value::FromBytes(Utf8ToCp1252(value)));
  const std::string valor = conn.Dialect().TextToBinary(":VALOR");
  if (exists)
    conn.Execute("update TINI set\n VALOR = " + valor +
                     "\nwhere (TINI.SESSAO = :SESSAO) and\n      (TINI.CHAVE  = :CHAVE)",
                 params);
  else
    conn.Execute("insert into TINI\n (SESSAO, CHAVE, VALOR)\nvalues\n (:SESSAO, :CHAVE, " + valor + ")", params);
}

void VYNIni::SetValue(std::string_view connDefName, std::string_view session, std::string_view key,
                      std::string_view value) {
  data::Connection conn{std::string(connDefName)};
  SetValue(conn, session, key, value);
}

std::string VYNIni::GetValue(data::Connection& conn, std::string_view session, std::string_view key,
                             std::string_view def) {
  TestIniTable(conn);
  const MemTable t = conn.Query("select " + conn.Dialect().BinaryToText("TINI.VALOR") +
                                    " as VALOR\n"
                                    "from   TINI\n"
                                    "where  (TINI.SESSAO = :SESSAO) and\n"
                                    "       (TINI.CHAVE  = :CHAVE)",
                                Where(session, key));
  if (!t.IsEmpty()) {
    const std::string value = t.Get(0, "VALOR").AsString();
    // A stored empty value counts like a missing row: the caller gets def for both.
    if (!value.empty()) return value;
  }
  return std::string(def);
}

std::string VYNIni::GetValue(std::string_view connDefName, std::string_view session, std::string_view key,
                             std::string_view def) {
  data::Connection conn{std::string(connDefName)};
  return GetValue(conn, session, key, def);
}

}  // namespace vyn
