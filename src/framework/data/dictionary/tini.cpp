/*
 * Keeps text settings as rows of the table TINI, found by section and key. The functions in
 * vyn::data supply the statements, the key parameters and the conversion between UTF-8 text and
 * Windows-1252 bytes; VYNIni runs them on a connection. Reading creates the table first when it is
 * missing, while writing expects it to exist, so code that writes before it has read calls
 * TestIniTable itself. The overloads that take a definition name build a connection for that one
 * call and pass on to the others.
 */
#include "framework/data/dictionary/tini.h"

#include "core/codepage.h"

namespace vyn {

namespace data {

TiniSql TiniStatements(const SqlDialect& dialect) {
  // The dialect decides how the parameter is written as binary, and update and insert share that
  // expression so both store the same bytes.
  const std::string valor = dialect.TextToBinary(":pVALOR");
  const std::string where = " WHERE\n CHAVE = :pCHAVE AND SESSAO =:pSESSAO";
  return {"Update TINI set SESSAO = :pSESSAO, CHAVE = :pCHAVE, VALOR = " + valor + where,
          "INSERT INTO TINI(SESSAO ,CHAVE ,VALOR) VALUES (:pSESSAO,:pCHAVE, " + valor + ")",
          "select VALOR from tini" + where};
}

Params TiniChave(std::string_view section, std::string_view key) {
  return {{"pSESSAO", std::string(section)}, {"pCHAVE", std::string(key)}};
}

Value TiniValor(std::string_view value) { return Value::FromBytes(Utf8ToCp1252(value)); }

std::string TiniTexto(const Value& valor) {
  if (valor.IsNull()) return {};
  // Only a value held as bytes is decoded from Windows-1252; a value of another type goes through
  // AsString and is not converted again.
  if (std::holds_alternative<Value::Bytes>(valor.Raw())) return Cp1252ToUtf8(std::get<Value::Bytes>(valor.Raw()).data);
  return valor.AsString();
}

}  // namespace data

namespace {

bool IniTableExists(data::Connection& conn) {
  const MemTable t = conn.Query(conn.Dialect().TableExistsSql(), {{"TABLE_NAME", "TINI"}});
  // No row and a count of zero both mean that the table is missing.
  return !t.IsEmpty() && t.Get(0, "CONTAGEM").AsInteger() > 0;
}

data::TableDefinition IniTable() {
  using Kind = data::FieldDefinition::Kind;
  data::TableDefinition t;
  t.name = "TINI";
  t.fields = {{"SESSAO", Kind::kString, 1000, true}, {"CHAVE", Kind::kString, 1000, true}, {"VALOR", Kind::kBlob, 0, false}};
  t.primaryKeyName = "PK_TINI";
  // The pair is unique, so the database refuses a second row for it and GetValue needs to look at
  // row 0 only.
  t.primaryKey = {"SESSAO", "CHAVE"};
  return t;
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
  const data::TiniSql sql = data::TiniStatements(conn.Dialect());
  data::Params params = data::TiniChave(session, key);
  params.Set("pVALOR", data::TiniValor(value));
  // Zero rows updated means the pair is new; the insert then takes the same three parameters.
  if (conn.Execute(sql.update, params) == 0) conn.Execute(sql.insert, params);
}

void VYNIni::SetValue(std::string_view connDefName, std::string_view session, std::string_view key,
                      std::string_view value) {
  data::Connection conn{std::string(connDefName)};
  SetValue(conn, session, key, value);
}

std::string VYNIni::GetValue(data::Connection& conn, std::string_view session, std::string_view key,
                             std::string_view def) {
  TestIniTable(conn);
  const MemTable t = conn.Query(data::TiniStatements(conn.Dialect()).select, data::TiniChave(session, key));
  if (!t.IsEmpty()) {
    const std::string value = data::TiniTexto(t.Get(0, "VALOR"));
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
