#include "framework/data/connection/connection_params.h"

#include <charconv>
#include <mutex>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/odbc_support.h"

namespace vyn::data {

bool DatabaseError::ConnectionLost() const {
  // Class 08 is the standard's connection exception; 57P0x are
  // PostgreSQL's shutdowns, which psqlODBC passes on as they are.
  return sqlState_.rfind("08", 0) == 0 || sqlState_ == "57P01" || sqlState_ == "57P02" ||
         sqlState_ == "57P03";
}

bool DatabaseError::Retryable() const {
  // 40001: serialisation failure (SQL Server reports its deadlock victims
  // so); 40P01: PostgreSQL's deadlock.
  return retryable_ || sqlState_ == "40001" || sqlState_ == "40P01";
}

bool DatabaseError::TransactionGone() const {
  // Class 40 is a transaction the engine rolled back, 25 an invalid
  // transaction state (25P02: PostgreSQL's aborted one), 3B a savepoint
  // not found. SQL Server: no transaction or savepoint of that name (6401,
  // 3902, 3903), an uncommittable transaction (3930, 3998), a begin and
  // commit count that no longer match (266).
  if (sqlState_.rfind("40", 0) == 0 || sqlState_.rfind("25", 0) == 0 || sqlState_.rfind("3B", 0) == 0) return true;
  switch (nativeCode_) {
    case 266: case 3902: case 3903: case 3930: case 3998: case 6401:
      return true;
    default:
      return false;
  }
}

DriverKind DriverKindFromName(std::string_view driverName) {
  const std::string name = UpperCase(Trim(driverName));
  if (name == "MSSQL") return DriverKind::kMSSQL;
  if (name == "PG") return DriverKind::kPG;
  throw DatabaseError("driver '" + std::string(driverName) +
                      "' is not supported (use MSSQL or PG)");
}

ServerAddress ParseServer(std::string_view server) {
  ServerAddress address;
  std::string text = Trim(server);
  const size_t comma = text.rfind(',');
  if (comma != std::string::npos) {
    const std::string port = Trim(std::string_view(text).substr(comma + 1));
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 ||
        value > 65535)
      throw DatabaseError("server '" + text + "': '" + port + "' is not a port number");
    address.port = value;
    text = Trim(std::string_view(text).substr(0, comma));
  }
  const size_t slash = text.find('\\');
  if (slash != std::string::npos) {
    address.instance = text.substr(slash + 1);
    text.resize(slash);
  }
  address.host = text.empty() ? "localhost" : text;
  return address;
}

namespace {

// The driver list is walked with a cursor kept in the shared environment,
// so one walk at a time; what is installed does not change while we run.
std::vector<std::string> RegisteredDrivers() {
  static std::mutex walk;
  static std::vector<std::string> cached;
  std::lock_guard lock(walk);
  if (!cached.empty()) return cached;
  std::vector<std::string> names;
  SQLCHAR name[256];
  SQLCHAR attributes[1024];
  SQLSMALLINT nameLength = 0, attributesLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  while (SQL_SUCCEEDED(SQLDrivers(odbc::Environment(), direction, name, sizeof name, &nameLength,
                                  attributes, sizeof attributes, &attributesLength))) {
    names.emplace_back(reinterpret_cast<const char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  cached = names;
  return names;
}

bool NeedsBraces(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == ' ' || value.back() == ' ' || value.front() == '{') return true;
  return value.find_first_of(";{}=") != std::string_view::npos;
}

std::string Braced(std::string_view value) {
  std::string out = "{";
  for (const char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// psqlODBC takes braces off the password only; other values it reads up to
// the next ";" as they are.
std::string PlainValue(std::string_view key, std::string_view value) {
  if (NeedsBraces(value) || value.find('\0') != std::string_view::npos)
    throw DatabaseError(std::string(key) + " '" + std::string(value) +
                        "' holds characters the PostgreSQL driver cannot take");
  return std::string(value);
}

void Append(std::string& out, std::string_view key, const std::string& value) {
  out += key;
  out += '=';
  out += value;
  out += ';';
}

std::string DriverOf(const ConnectionParams& p, DriverKind kind) {
  return Trim(p.odbcDriver).empty() ? InstalledOdbcDriver(kind) : Trim(p.odbcDriver);
}

}  // namespace

std::string InstalledOdbcDriver(DriverKind kind) {
  const std::vector<std::string> installed = RegisteredDrivers();
  const std::vector<std::string> preferred =
      kind == DriverKind::kMSSQL
          ? std::vector<std::string>{"ODBC Driver 18 for SQL Server", "ODBC Driver 17 for SQL Server",
                                     "FreeTDS"}
          : std::vector<std::string>{"PostgreSQL Unicode", "PostgreSQL"};
  for (const std::string& want : preferred)
    for (const std::string& have : installed)
      if (SameText(want, have)) return have;
  throw DatabaseError(kind == DriverKind::kMSSQL
                          ? "no ODBC driver for SQL Server is installed (package tdsodbc)"
                          : "no ODBC driver for PostgreSQL is installed (package odbc-postgresql)");
}

std::string BuildConnectionString(const ConnectionParams& p) {
  const DriverKind kind = DriverKindFromName(p.driverName);
  const ServerAddress address = ParseServer(p.server);
  const std::string driver = DriverOf(p, kind);
  std::string out;
  if (kind == DriverKind::kMSSQL) {
    auto value = [](std::string_view v) { return NeedsBraces(v) ? Braced(v) : std::string(v); };
    const bool freeTds = driver.find("FreeTDS") != std::string::npos;
    Append(out, "Driver", Braced(driver));
    std::string server = address.host;
    if (!address.instance.empty()) server += "\\" + address.instance;
    if (address.port != 0) {
      if (freeTds) {
        Append(out, "Server", value(address.host));
        Append(out, "Port", std::to_string(address.port));
      } else {
        Append(out, "Server", value("tcp:" + address.host + "," + std::to_string(address.port)));
      }
    } else {
      Append(out, "Server", value(server));
    }
    if (!p.database.empty()) Append(out, "Database", value(p.database));
    Append(out, "UID", value(p.user));
    Append(out, "PWD", Braced(p.password));
    if (freeTds) {
      // The plant databases' texts are Windows-1252; FreeTDS would assume
      // ISO 8859-1 unless told to hand us UTF-8.
      Append(out, "TDS_Version", "7.4");
      Append(out, "ClientCharset", "UTF-8");
    }
    Append(out, "APP", "VYNConnectServer");
  } else {
    Append(out, "Driver", driver.find('/') != std::string::npos ? driver : Braced(driver));
    Append(out, "Server", PlainValue("Server", address.host));
    Append(out, "Port", std::to_string(address.port == 0 ? 5432 : address.port));
    Append(out, "Database", PlainValue("Database", p.database.empty() ? "postgres" : p.database));
    Append(out, "UID", PlainValue("User", p.user));
    Append(out, "PWD", Braced(p.password));
    // Binary as binary, booleans as bits, long text as long text (and a
    // varchar as a varchar, whatever its length), and no driver trace files.
    Append(out, "ByteaAsLongVarBinary", "1");
    Append(out, "MaxVarcharSize", "65535");
    Append(out, "BoolsAsChar", "0");
    Append(out, "TextAsLongVarchar", "1");
    Append(out, "UseServerSidePrepare", "1");
    // Errors are the caller's to undo: by default the driver puts a
    // SAVEPOINT and a RELEASE around each statement of a transaction, two
    // round trips more apiece. A refused statement now leaves the whole
    // transaction refusing until it is rolled back; a block that goes on
    // after one takes a savepoint of its own (Transacao).
    Append(out, "Protocol", "7.4-0");
    Append(out, "CommLog", "0");
    Append(out, "Debug", "0");
  }
  return out;
}

std::string FailingLoginString(const ConnectionParams& p) {
  const std::string driver = DriverOf(p, DriverKind::kPG);
  std::string out;
  Append(out, "Driver", driver.find('/') != std::string::npos ? driver : Braced(driver));
  // libpq takes a host that starts with "/" for the folder of the server's
  // socket; under a device file there is none, whatever is installed.
  Append(out, "Server", "/dev/null");
  Append(out, "Port", "1");
  Append(out, "Database", "postgres");
  Append(out, "UID", "nobody");
  Append(out, "CommLog", "0");
  Append(out, "Debug", "0");
  return out;
}

std::string DescribeConnection(const ConnectionParams& p) {
  std::string out = Trim(p.driverName) + " " + Trim(p.server);
  if (!p.database.empty()) out += "/" + p.database;
  if (!p.user.empty()) out += " as " + p.user;
  return out;
}

}  // namespace vyn::data
