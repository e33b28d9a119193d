/*
 * Each of the two calls opens its own connection through the shared helper, runs one statement and
 * lets the connection go on return. A failed open ends as false or as no action, while an error
 * raised by the statement itself is not caught here.
 */
#include "runtime/factory_database.h"

#include <optional>
#include <string>

#include "framework/data/connection/connection.h"

namespace vyn {
namespace {

// Open, or nothing when the database cannot be reached.
std::optional<data::Connection> Opened(std::string_view connDefName) {
  data::Connection conn{std::string(connDefName)};
  try {
    conn.Open();
  } catch (const data::DatabaseError&) {
    return std::nullopt;
  }
  return conn;
}

}  // namespace

bool IsFactoryDatabase(std::string_view connDefName, std::string_view databaseId) {
  std::optional<data::Connection> conn = Opened(connDefName);
  if (!conn) return false;
  const Value factory = conn->QueryValue("select TDatabase_Factory from TDatabase where TDatabase_Id = :ID",
                                         {{"ID", std::string(databaseId)}});
  // A null mark counts as no, and so does a number other than 1.
  return !factory.IsNull() && factory.AsInteger() == 1;
}

void ResetOpenReportCloseVersion(std::string_view connDefName) {
  std::optional<data::Connection> conn = Opened(connDefName);
  if (conn) conn->Execute("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = null");
}

}  // namespace vyn
