#pragma once
// Statements a run traced, sent again through the data layer alone, or bare
// through libpq: the baselines of the benchmarks that weigh a piece of logic
// against its own SQL, and the data layer against the least a client pays.
#include <algorithm>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "framework/data/connection.h"
#include "framework/data/statement_trace.h"

struct pg_conn;

namespace vyn::test {
class PostgresCluster;
}

namespace vyn::bench {

// The parameters with the report and record numbers among `codes` moved on
// by `offset`, so that a replay does not collide with the traced run.
inline data::Params Shifted(const data::Params& params, const std::vector<int64_t>& codes, int64_t offset) {
  data::Params p = params;
  for (const auto& e : params.Entries()) {
    if (e.value.IsNull() || !std::holds_alternative<int64_t>(e.value.Raw())) continue;
    const int64_t v = e.value.AsInteger();
    if (std::find(codes.begin(), codes.end(), v) != codes.end()) p.Set(e.name, v + offset);
  }
  return p;
}

// The traced statements again, with the codes moved on by `offset`.
inline void Replay(data::Connection& c, const std::vector<data::TracedStatement>& trace,
                   const std::vector<int64_t>& codes, int64_t offset) {
  using Kind = data::TracedStatement::Kind;
  for (const data::TracedStatement& s : trace) {
    switch (s.kind) {
      case Kind::kStartTransaction: c.StartTransaction(); continue;
      case Kind::kCommit: c.Commit(); continue;
      case Kind::kRollback: c.Rollback(); continue;
      default: break;
    }
    const data::Params p = Shifted(s.params, codes, offset);
    if (s.kind == Kind::kQuery)
      c.Query(s.sql, p);
    else
      c.Execute(s.sql, p);
  }
}

// A libpq connection to a database of the cluster, open for its lifetime,
// as a handler's pooled one would be.
class PqLink {
 public:
  PqLink(const vyn::test::PostgresCluster& pg, const std::string& database);
  ~PqLink();
  PqLink(const PqLink&) = delete;
  PqLink& operator=(const PqLink&) = delete;

  // The traced statements bare: names turned into "$n", values sent as
  // text, every row fetched; throws on the database's error.
  void Replay(const std::vector<data::TracedStatement>& trace, const std::vector<int64_t>& codes, int64_t offset);

 private:
  void Run(const std::string& sql, const data::Params& params);

  pg_conn* pq_ = nullptr;
};

}  // namespace vyn::bench
