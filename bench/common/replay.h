#pragma once
// Statements a run traced, sent again through the data layer alone: the
// baseline of the benchmarks that weigh a piece of logic against its own SQL.
#include <algorithm>
#include <cstdint>
#include <variant>
#include <vector>

#include "framework/data/connection.h"
#include "framework/data/statement_trace.h"

namespace vyn::bench {

// The traced statements again, with the report and record numbers among
// `codes` moved on by `offset`.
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
    data::Params p = s.params;
    for (const auto& e : s.params.Entries()) {
      if (e.value.IsNull() || !std::holds_alternative<int64_t>(e.value.Raw())) continue;
      const int64_t v = e.value.AsInteger();
      if (std::find(codes.begin(), codes.end(), v) != codes.end()) p.Set(e.name, v + offset);
    }
    if (s.kind == Kind::kQuery)
      c.Query(s.sql, p);
    else
      c.Execute(s.sql, p);
  }
}

}  // namespace vyn::bench
