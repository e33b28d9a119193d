#pragma once
// Statements a run traced, sent again through the data layer alone, or bare
// through libpq: the baselines of the benchmarks that weigh a piece of logic
// against its own SQL, and the data layer against the least a client pays.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "framework/data/connection/connection.h"
#include "framework/data/connection/statement_trace.h"
#include "common/ratio.h"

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

using Trace = std::vector<data::TracedStatement>;

// The milliseconds `f` takes.
template <class F>
double TimedMs(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The milliseconds `f` takes, what it sent in `trace`.
template <class F>
double TracedMs(F&& f, Trace& trace) {
  data::StatementTrace t;
  const double ms = TimedMs(f);
  trace = t.Statements();
  return ms;
}

// A traced routine against replays of what it sent, the sides in turns
// round by round. Each replay takes the traces in the routine's order, one
// round behind, so it can run before the routine in a round: every database
// gets the same statements in the same order. One untimed round first
// (replayed at once), one more pending; what is left is replayed untimed at
// the end. `routine` fills the trace and returns its time, each replay its
// own (both may leave preparations out); the series come back in that order,
// and `last` is the routine's final trace.
inline std::vector<std::vector<double>> TracedRotate(int rounds, const std::function<double(Trace&)>& routine,
                                                     const std::vector<std::function<double(const Trace&)>>& replays,
                                                     Trace* last = nullptr) {
  std::vector<Trace> traces;
  auto traced = [&] {
    traces.emplace_back();
    return routine(traces.back());
  };
  traced();
  for (const auto& r : replays) r(traces.back());
  traced();
  std::vector<size_t> next(replays.size(), 1);
  std::vector<std::function<double()>> sides{traced};
  for (size_t k = 0; k < replays.size(); ++k) sides.push_back([&, k] { return replays[k](traces[next[k]++]); });
  auto got = Rotate(rounds, sides);
  for (size_t k = 0; k < replays.size(); ++k)
    while (next[k] < traces.size()) replays[k](traces[next[k]++]);
  if (last) *last = traces.back();
  return got;
}

}  // namespace vyn::bench
