#pragma once
// Named settings of a plant or default database in the table TINI: the
// database's own ini file (section, key, value). Values are kept as the
// Windows-1252 bytes of the text, so only what that code page can hold
// survives a round trip. Database errors reach the caller.
#include <string>
#include <string_view>

#include "framework/data/connection.h"

namespace vyn {

class VYNIni {
 public:
  // Creates TINI when it does not exist.
  static void TestIniTable(data::Connection& conn);
  static void TestIniTable(std::string_view connDefName);

  // Writes the value (update or insert); does not create the table.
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
