#pragma once
// One live ODBC connection: what the pool keeps and a Connection borrows.
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/column_types.h"
#include "framework/data/connection/connection_params.h"
#include "framework/data/connection/params.h"
#include "framework/data/connection/sql_dialect.h"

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

// Every connection describes its statements' result columns again: for
// a change of the tables that no statement run here shows (one run here
// that creates, alters, drops or renames does the same by itself).
void ForgetColumnDescriptions();

// What a cell counts towards StatementLimits::maxBytes.
size_t ResultCellBytes(const Value& v);

// Lets another thread stop what a connection runs: the statement under way
// (its Run throws the driver's cancel error) and every one that starts
// after, until Reset. Safe from any thread.
class CancelSignal {
 public:
  void Cancel();
  void Reset();
  bool Cancelled() const;
  // For PhysicalConnection::Run: the statement now running (Enter throws
  // when cancelled), and its end.
  void Enter(SQLHSTMT statement);
  void Leave();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  SQLHSTMT running_ = SQL_NULL_HSTMT;
};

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
  // when the driver does not say). Past `limits` it throws LimitExceeded.
  int64_t Run(std::string_view sql, const Params& params, MemTable* rows, const StatementLimits& limits = {});

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }

  // False once an error said the link is gone, or the driver says so.
  bool Usable() const;
  // A round trip to the server: false when it fails.
  bool Ping();

  // Whether the last statement run failed (its link may be gone with it).
  bool LastFailed() const { return lastFailed_; }
  Clock::time_point LastUsed() const { return lastUsed_; }
  void Touch() { lastUsed_ = Clock::now(); }
  // When a statement last went well on it (or it logged in): the link was
  // known good then.
  Clock::time_point LastSucceeded() const { return lastSucceeded_; }

  // Which pool lent it (a definition dropped and added again is a new pool).
  uint64_t PoolTag() const { return poolTag_; }
  void SetPoolTag(uint64_t tag) { poolTag_ = tag; }

  // The borrower's signal, which Run honours; null while in the pool.
  void SetCancelSignal(CancelSignal* signal) { cancel_ = signal; }

  // How many savepoints were set before kept statements (for tests).
  uint64_t KeptSavepoints() const { return keptSavepoints_; }

  // A result column as the driver describes it, its name aside.
  struct ColumnDescription {
    SQLSMALLINT sqlType = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
    std::string typeName;  // decimals only
    bool operator==(const ColumnDescription&) const = default;
  };
  // The columns a statement text's result had the last time it ran here.
  struct KnownResult {
    std::vector<ColumnShape> shapes;
    std::vector<ColumnDescription> types;
  };

 private:
  void Fail(SQLSMALLINT type, SQLHANDLE handle, std::string_view what);
  // Run; `mayKeep` false runs the text on a statement of its own whatever
  // ran before.
  int64_t RunStatement(std::string_view sql, const Params& params, MemTable* rows, const StatementLimits& limits,
                       bool mayKeep);

  // The result columns of a statement text (and its parameters' types) as
  // described the last time it ran here, while no DDL ran meanwhile and
  // only when the result on `stmt` still has those types.
  const KnownResult* KnownColumns(const std::string& key, SQLHSTMT stmt, SQLSMALLINT columns);
  void KeepColumns(const std::string& key, KnownResult described);
  void EndOfTransaction();

  // A statement text (with its parameters' types) that ran here before,
  // prepared once and kept on this link: the driver reads its text and the
  // server parses it once, each later run binds and executes.
  struct Prepared {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    uint64_t lastRun = 0;
    SQLULEN timeout = 0;
    uint64_t transaction = 0;  // the last one it ran in (transactions_)
    bool answers = false;      // its last run had a result with columns
  };
  // The kept statement for `key`, prepared now when the text ran here once
  // already; null when it runs on a statement of its own.
  Prepared* Reuse(const std::string& key, const std::string& text);
  void Remember(const std::string& key, const std::string& text);
  void DropPrepared(const std::string& key);
  // The link's statement for the texts that run unprepared, kept between
  // them: the driver manager walks every live statement of the process
  // when one is freed, and the kept ones make that walk long.
  SQLHSTMT Scratch();
  void DropScratch();
  void DropAllPrepared();
  // Drops every kept statement once a table changed (ForgetColumnDescriptions).
  void CheckPrepared();
  // A statement of the link's own (a savepoint's) on the scratch statement;
  // its error, if it failed.
  std::optional<DatabaseError> RunOwn(const std::string& sql);

  SQLHDBC dbc_ = SQL_NULL_HDBC;
  const SqlDialect* dialect_;
  bool connected_ = false;
  bool broken_ = false;
  bool inTransaction_ = false;
  bool getDataAnyColumn_ = false;  // SQLGetData may skip bound columns
  bool lastFailed_ = false;
  bool fetchInBlocks_ = false;     // many rows per SQLFetch, every column bound
  // SQL Server declares each text parameter with its value's length, and a
  // result column taken from one has that size: its descriptions are kept
  // per length (PostgreSQL's parameters are unsized).
  bool sizedParameters_ = false;
  Clock::time_point lastUsed_ = Clock::now();
  Clock::time_point lastSucceeded_ = lastUsed_;
  uint64_t poolTag_ = 0;
  CancelSignal* cancel_ = nullptr;
  std::unordered_map<std::string, KnownResult> columns_;
  uint64_t columnsGeneration_ = 0;
  bool ddlInTransaction_ = false;  // a rollback takes that DDL back
  bool reusePrepared_ = false;     // PostgreSQL, whose statements outlive a commit
  std::unordered_map<std::string, Prepared> prepared_;
  std::unordered_set<std::string> ranOnce_;  // keys run once, prepared at their next run
  uint64_t runs_ = 0;
  SQLHSTMT scratch_ = SQL_NULL_HSTMT;
  SQLULEN scratchTimeout_ = 0;
  uint64_t preparedGeneration_ = 0;
  bool keptFailed_ = false;  // the last run failed on a kept statement
  uint64_t transactionRuns_ = 0;  // statements run since the transaction began
  uint64_t transactions_ = 0;     // transactions begun on the link
  uint64_t keptSavepoints_ = 0;
};

}  // namespace vyn::data
