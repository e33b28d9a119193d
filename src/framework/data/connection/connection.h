#pragma once
// A database connection as handlers and routines use it: opened from a
// pooled connection definition (or from explicit settings), then queries
// with named parameters whose results are read whole into a MemTable.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection_params.h"
#include "framework/data/connection/params.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn::data {

class CancelSignal;
class ConnectionManager;
class PhysicalConnection;

class Connection {
 public:
  // Closed, on the process's manager.
  Connection();
  explicit Connection(std::string connectionDefName, ConnectionManager* manager = nullptr);
  ~Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;

  // A connection of its own to the given database, outside every pool.
  static Connection Direct(ConnectionParams params);

  void SetConnectionDefName(std::string name);
  const std::string& ConnectionDefName() const { return defName_; }

  // Throws DatabaseError (the database's message) when it cannot connect.
  void Open();
  // Gives the connection back to its pool (rolling back an open
  // transaction); safe to call when closed.
  void Close();
  bool Connected() const { return physical_ != nullptr; }

  // Of the engine behind the definition; usable before Open.
  const SqlDialect& Dialect() const;
  DriverKind Kind() const { return Dialect().Kind(); }
  // Which database this is (engine, server, port, database), for caches
  // that must not mix plant databases.
  std::string DatabaseKey() const;

  // A query's first result, whole. Opens the connection when closed.
  MemTable Query(std::string_view sql, const Params& params = {});
  // A statement; the rows it affected (-1 when the driver cannot tell).
  int64_t Execute(std::string_view sql, const Params& params = {});
  // The rows the statements run on the calling thread have changed since it
  // started, as their drivers told (a host's summary of a run).
  static int64_t LinhasAlteradasNestaThread();
  // The first column of the first row; NULL when there is no row.
  Value QueryValue(std::string_view sql, const Params& params = {});

  void StartTransaction();
  // Throws, rolling back instead, once the transaction is marked lost.
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // A block could not be undone (its savepoint went with the transaction):
  // what runs on the connection now is not the transaction the caller
  // began, so nothing of it may be committed. Cleared by the rollback.
  void MarcaTransacaoPerdida(const DatabaseError& causa);
  bool TransacaoPerdida() const { return perdida_.has_value(); }
  // The error a commit in the lost transaction throws.
  DatabaseError ErroTransacaoPerdida() const;

  // Another connection to the same database (same definition or settings).
  Connection Sibling() const;

  // Bounds every later statement of this object (a borrowed link does not
  // keep them). Past them a statement throws LimitExceeded.
  void SetLimits(const StatementLimits& limits) { limits_ = limits; }
  const StatementLimits& Limits() const { return limits_; }

  // From any thread: stops the statement under way (it throws the driver's
  // cancel error) and fails every later one at once, until ResetCancel.
  void Cancel();
  void ResetCancel();

 private:
  ConnectionParams Settings() const;
  PhysicalConnection& Live();

  std::string defName_;
  std::optional<ConnectionParams> direct_;
  ConnectionManager* manager_ = nullptr;
  std::unique_ptr<PhysicalConnection> physical_;
  StatementLimits limits_;
  std::unique_ptr<CancelSignal> cancel_;  // null only once moved from
  std::optional<DatabaseError> perdida_;
};

}  // namespace vyn::data
