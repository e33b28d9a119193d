#pragma once
// One live ODBC connection: what the pool keeps and a Connection borrows.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/mem_table.h"
#include "framework/data/connection_params.h"
#include "framework/data/params.h"
#include "framework/data/sql_dialect.h"

namespace vyn::data {

// psqlODBC counts its open connections with and without its communication
// log, and when the last of them closes it falls back to the driver's
// registration (Debian's says CommLog=1) and writes that close to
// /tmp/psqlodbc_*.log, whatever the connection strings said. A failed login
// stays counted, as a connection without the log, for the life of the
// process: one such login per driver keeps the log off. Every PostgreSQL
// login here does it first; code that logs in through the driver on its own
// calls it before.
void KeepPgDriverLogOff(const ConnectionParams& params);

class PhysicalConnection {
 public:
  using Clock = std::chrono::steady_clock;

  // Logs in; throws DatabaseError with the driver's message.
  explicit PhysicalConnection(const ConnectionParams& params);
  ~PhysicalConnection();
  PhysicalConnection(const PhysicalConnection&) = delete;
  PhysicalConnection& operator=(const PhysicalConnection&) = delete;

  const SqlDialect& Dialect() const { return *dialect_; }

  // Runs a statement with named parameters. With `rows`, the first result
  // that has columns is read whole into it. Returns the rows affected (-1
  // when the driver does not say).
  int64_t Run(std::string_view sql, const Params& params, MemTable* rows);

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // False once an error said the link is gone, or the driver says so.
  bool Usable() const;
  // A round trip to the server: false when it fails.
  bool Ping();

  Clock::time_point LastUsed() const { return lastUsed_; }
  void Touch() { lastUsed_ = Clock::now(); }

  // Which pool lent it (a definition dropped and added again is a new pool).
  uint64_t PoolTag() const { return poolTag_; }
  void SetPoolTag(uint64_t tag) { poolTag_ = tag; }

 private:
  void Fail(SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  const SqlDialect* dialect_;
  bool connected_ = false;
  bool broken_ = false;
  bool inTransaction_ = false;
  bool getDataAnyColumn_ = false;  // SQLGetData may skip bound columns
  Clock::time_point lastUsed_ = Clock::now();
  uint64_t poolTag_ = 0;
};

}  // namespace vyn::data
