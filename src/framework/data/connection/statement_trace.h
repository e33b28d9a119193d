#pragma once
// What one thread sent through its connections while a trace is alive:
// benchmarks replay it to weigh a routine against its bare statements.
#include <string>
#include <vector>

#include "framework/data/connection/params.h"

namespace vyn::data {

class SqlDialect;

struct TracedStatement {
  enum class Kind { kQuery, kExecute, kStartTransaction, kCommit, kRollback };
  Kind kind = Kind::kExecute;
  std::string sql;
  Params params;
};

// Records the statements of the thread that created it until destroyed;
// traces do not nest.
class StatementTrace {
 public:
  StatementTrace();
  // Renders instead of running: the thread's connections speak `dialect`,
  // run nothing and answer with no rows, so that the statements of an
  // engine absent here can be read.
  explicit StatementTrace(const SqlDialect& dialect);
  ~StatementTrace();
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<TracedStatement>& Statements() const { return statements_; }

  // Called by Connection; does nothing without a trace on this thread.
  static void Note(TracedStatement::Kind kind, std::string_view sql = {}, const Params* params = nullptr);
  // The dialect of this thread's rendering trace; null when none.
  static const SqlDialect* Rendering();

 private:
  std::vector<TracedStatement> statements_;
  const SqlDialect* rendering_ = nullptr;
};

}  // namespace vyn::data
