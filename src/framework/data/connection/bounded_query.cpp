/*
 * Keeps a statement inside a time bound and a result bound by one of two routes. On PostgreSQL the
 * text becomes a cursor in the caller's transaction, read in batches whose limits shrink by what
 * earlier batches used. On other drivers the limits are lent to the connection for a single query
 * and then put back. On both routes a timeout reported by the database turns into LimitExceeded,
 * while other database errors pass through as they came.
 */
#include "framework/data/connection/bounded_query.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/regional.h"
#include "framework/data/connection/physical_connection.h"

namespace vyn::data {
namespace {

constexpr const char* kCursor = "vyn_consulta_limitada";
constexpr size_t kBatchRows = 500;

using Clock = std::chrono::steady_clock;

// The statement the caller wrote, without the terminator a cursor refuses.
std::string Statement(std::string_view sql) {
  // The cast to unsigned keeps UTF-8 bytes of 0x80 and above from counting as blanks. "select 1 ;
  // ;" ends up as "select 1".
  std::string s = Trim(sql);
  while (!s.empty() && (s.back() == ';' || static_cast<unsigned char>(s.back()) <= ' ')) s.pop_back();
  return s;
}

bool TimedOut(const DatabaseError& e) {
  // PostgreSQL's statement timeout; the ODBC timeout of the other drivers.
  return e.SqlState() == "57014" || e.SqlState() == "HYT00" || e.SqlState() == "HYT01";
}

LimitExceeded TooLong(int seconds) {
  return LimitExceeded("the statement took more than " + std::to_string(seconds) + " s");
}

// Restores the connection's own limits however the statement ends.
class LimitsScope {
 public:
  // saved_ is filled in the initialiser list, before SetLimits overwrites the connection's limits.
  LimitsScope(Connection& con, const StatementLimits& limits) : con_(con), saved_(con.Limits()) {
    con.SetLimits(limits);
  }
  ~LimitsScope() { con_.SetLimits(saved_); }
  LimitsScope(const LimitsScope&) = delete;
  LimitsScope& operator=(const LimitsScope&) = delete;

 private:
  Connection& con_;
  StatementLimits saved_;
};

size_t TableBytes(const MemTable& t) {
  size_t bytes = 0;
  for (const MemTable::Row& row : t.Rows())
    for (const Value& v : row) bytes += ResultCellBytes(v);
  return bytes;
}

// The time left before `deadline` as the transaction's statement timeout.
void SetTimeLeft(Connection& con, Clock::time_point deadline, int seconds) {
  // PostgreSQL reads a statement_timeout of 0 as no timeout, so a spent deadline has to throw here
  // instead of being sent.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) throw TooLong(seconds);
  con.Execute("set local statement_timeout = " + std::to_string(left));
}

MemTable ThroughCursor(Connection& con, const std::string& sql, const StatementLimits& limits) {
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(limits.timeoutSeconds);
  // Set before the declare so that planning the statement counts against the deadline too.
  if (limits.timeoutSeconds > 0) SetTimeLeft(con, deadline, limits.timeoutSeconds);
  con.Execute(std::string("declare ") + kCursor + " no scroll cursor for " + sql);
  MemTable all;
  size_t bytes = 0;
  for (bool first = true;; first = false) {
    // The server times each statement by itself, so the shrinking remainder is sent again before
    // each fetch.
    if (limits.timeoutSeconds > 0) SetTimeLeft(con, deadline, limits.timeoutSeconds);
    StatementLimits batch;
    // Zero stands for no bound here, so a budget used up exactly is passed on as 1.
    if (limits.maxBytes) batch.maxBytes = std::max<size_t>(1, limits.maxBytes - bytes);
    size_t rows = kBatchRows;
    if (limits.maxRows) {
      // One row past the bound shows it is passed.
      rows = std::min(rows, limits.maxRows - all.RowCount() + 1);
      // With maxRows 600 the first batch asks for 500 rows and the second for 101: up to 100 fit,
      // and the 101st proves the bound is passed.
      batch.maxRows = limits.maxRows - all.RowCount();
    }
    MemTable part;
    {
      LimitsScope scope(con, batch);
      part = con.Query("fetch forward " + std::to_string(rows) + " from " + kCursor);
    }
    if (limits.maxRows && all.RowCount() + part.RowCount() > limits.maxRows)
      throw LimitExceeded("the result has more than " + std::to_string(limits.maxRows) + " rows");
    bytes += TableBytes(part);
    if (first) all = std::move(part);
    else
      for (const MemTable::Row& row : part.Rows()) all.AppendRow(row);
    // A short batch means the cursor is exhausted; exactly 500 rows cost one more, empty fetch. On
    // the first pass the rows have been moved into `all`, so they are counted there.
    if ((first ? all.RowCount() : part.RowCount()) < rows) break;
  }
  // Closing frees the fixed cursor name for another call in the same transaction.
  con.Execute(std::string("close ") + kCursor);
  return all;
}

}  // namespace

MemTable QueryBounded(Connection& con, std::string_view sql, const StatementLimits& limits) {
  try {
    if (con.Kind() == DriverKind::kPG) return ThroughCursor(con, Statement(sql), limits);
    LimitsScope scope(con, limits);
    return con.Query(sql);
  } catch (const LimitExceeded&) {
    throw;
  } catch (const DatabaseError& e) {
    if (TimedOut(e)) throw TooLong(limits.timeoutSeconds);
    throw;
  }
}

int64_t ExecuteBounded(Connection& con, std::string_view sql, int timeoutSeconds) {
  try {
    StatementLimits limits;
    limits.timeoutSeconds = timeoutSeconds;
    // Only the time is set; the other limits hold their defaults for this statement, whatever the
    // connection had.
    LimitsScope scope(con, limits);
    return con.Execute(sql);
  } catch (const DatabaseError& e) {
    if (TimedOut(e)) throw TooLong(timeoutSeconds);
    throw;
  }
}

}  // namespace vyn::data
