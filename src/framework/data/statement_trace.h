#pragma once
// What one thread sent through its connections while a trace is alive:
// benchmarks replay it to weigh a routine against its bare statements.
#include <string>
#include <vector>

#include "framework/data/params.h"

namespace vyn::data {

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
  ~StatementTrace();
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  const std::vector<TracedStatement>& Statements() const { return statements_; }

  // Called by Connection; does nothing without a trace on this thread.
  static void Note(TracedStatement::Kind kind, std::string_view sql = {}, const Params* params = nullptr);

 private:
  std::vector<TracedStatement> statements_;
};

}  // namespace vyn::data
