#pragma once
// Named settings of a plant or default database in the table TINI: the
// database's own ini file (section, key, value). Values are kept as the
// Windows-1252 bytes of the text, so only what that code page can hold
// survives a round trip. Database errors reach the caller.
//
// The statements are shared by VYNIni and the framework's GravaTINI and
// LeTINI, so both read and write the same rows the same way.
#include <string>
#include <string_view>

#include "framework/data/connection/connection.h"

namespace vyn {

namespace data {

// TINI's statements on one engine. Each takes :pSESSAO and :pCHAVE;
// `update` and `insert` also :pVALOR (TiniValor), `select` gives VALOR as
// stored (TiniTexto reads it).
struct TiniSql {
  std::string update;
  std::string insert;
  std::string select;
};
TiniSql TiniStatements(const SqlDialect& dialect);
Params TiniChave(std::string_view section, std::string_view key);
// The value as TINI stores it (its Windows-1252 bytes).
Value TiniValor(std::string_view value);
// VALOR as selected, read as its bytes: the text they hold, every byte
// taken (another program's binary value is never an error); NULL is empty.
std::string TiniTexto(const Value& valor);

}  // namespace data

class VYNIni {
 public:
  // Creates TINI when it does not exist.
  static void TestIniTable(data::Connection& conn);
  static void TestIniTable(std::string_view connDefName);

  // Writes the value (update, else insert); does not create the table.
  static void SetValue(data::Connection& conn, std::string_view session, std::string_view key,
                       std::string_view value);
  static void SetValue(std::string_view connDefName, std::string_view session, std::string_view key,
                       std::string_view value);

  // Creates the table when missing; the stored value, or `def` when there is
  // no row or the value is empty.
  static std::string GetValue(data::Connection& conn, std::string_view session, std::string_view key,
                              std::string_view def);
  static std::string GetValue(std::string_view connDefName, std::string_view session, std::string_view key,
                              std::string_view def);
};

}  // namespace vyn
