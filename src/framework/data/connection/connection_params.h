#pragma once
// What it takes to reach one database: the settings of a connection
// definition, and the ODBC connection string made from them.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn::data {

// Errors of the data-access layer: the database's own message, with the
// SQLSTATE and native code of its first diagnostic when there was one.
class DatabaseError : public std::runtime_error {
 public:
  explicit DatabaseError(const std::string& message, std::string sqlState = {}, long nativeCode = 0)
      : std::runtime_error(message), sqlState_(std::move(sqlState)), nativeCode_(nativeCode) {}
  const std::string& SqlState() const { return sqlState_; }
  long NativeCode() const { return nativeCode_; }
  // The connection is gone (network, server shut down, login lost).
  bool ConnectionLost() const;
  // The engine chose this transaction as a deadlock victim or could not
  // serialise it, or it was marked so: running it again may succeed.
  bool Retryable() const;
  // For a failure that a new run of the transaction gets past (a table
  // changed under a statement kept prepared).
  void MarkRetryable() { retryable_ = true; }
  // The transaction it happened in is no more (rolled back by the engine,
  // a savepoint or the transaction not found, or already refusing all).
  bool TransactionGone() const;
  // Any of the three: the caller's transaction cannot go on after it.
  bool DoomsTransaction() const { return Retryable() || ConnectionLost() || TransactionGone(); }

 private:
  std::string sqlState_;
  long nativeCode_;
  bool retryable_ = false;
};

// Bounds on each statement of a connection: its time on the server and the
// size of the result read from it. 0 leaves a bound off.
struct StatementLimits {
  int timeoutSeconds = 0;
  size_t maxRows = 0;
  size_t maxBytes = 0;  // the cells' text and bytes, plus 16 bytes a cell
};

// A result passed StatementLimits: reading stopped there, nothing of it is kept.
class LimitExceeded : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// The engines spoken: chosen by the suite's driver names.
enum class DriverKind { kMSSQL, kPG };

// "MSSQL" is SQL Server, "PG" PostgreSQL (any letter case, blanks around
// ignored); any other name is refused with a DatabaseError naming it.
DriverKind DriverKindFromName(std::string_view driverName);

struct ConnectionParams {
  std::string driverName;  // "MSSQL" or "PG"
  std::string server;      // host, host\instance, or host,port (both engines)
  std::string database;    // empty: the login's default database
  std::string user;
  std::string password;
  int loginTimeoutSeconds = 30;
  // The ODBC driver as unixODBC knows it; empty picks the installed one of
  // the engine (FreeTDS or Microsoft's driver; psqlODBC Unicode).
  std::string odbcDriver;
  // Run by every new link right after its login, before anyone borrows it
  // (also a link the pool opens in place of a broken one).
  std::vector<std::string> sessionSql;
};

struct ServerAddress {
  std::string host;
  std::string instance;  // SQL Server named instance ("host\instance")
  int port = 0;          // 0: the engine's default (or the instance's)
};
// Throws DatabaseError for a port that is not a number in 1..65535.
ServerAddress ParseServer(std::string_view server);

// The ODBC driver name of the engine among those unixODBC has registered;
// DatabaseError when none is installed.
std::string InstalledOdbcDriver(DriverKind kind);

// The full connection string. Values are braced where the driver honours
// braces (a ";" or "}" cannot end or extend the string); a value the driver
// would misread even so is refused with a DatabaseError.
std::string BuildConnectionString(const ConnectionParams& params);

// Same, password left out: for log lines and error texts.
std::string DescribeConnection(const ConnectionParams& params);

// A login to PostgreSQL through the same driver as `params` that fails at
// once without reaching the network (a socket folder that cannot exist),
// with the driver's logs off. The PostgreSQL driver keeps its logs off for
// good after one such login (see PhysicalConnection).
std::string FailingLoginString(const ConnectionParams& params);

}  // namespace vyn::data
