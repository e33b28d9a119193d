/*
 * Sends traced statements straight through libpq, one connection per PqLink. Replay turns
 * transaction marks into plain commands and passes the rest to Run with their codes shifted. Run
 * parses the named parameters, converts each value to libpq's form and executes the statement
 * synchronously, so the order of the trace is kept. The first error throws and leaves the
 * remaining statements unsent.
 */
#include "common/replay.h"

#include <libpq-fe.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/connection/named_params.h"
#include "support/postgres_cluster.h"

namespace vyn::bench {

namespace {

// The "?" markers of the parsed text as libpq's "$1", "$2"...; quoted text
// is passed over.
std::string Numbered(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  int n = 0;
  char quote = 0;
  for (const char ch : text) {
    // Inside quotes only the same quote character ends the passage, so "a = ? and b = '?'" becomes
    // "a = $1 and b = '?'". A doubled quote closes and reopens at once, which leaves the state
    // right.
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (ch == '\'' || ch == '"') {
      quote = ch;
    } else if (ch == '?') {
      out += '$' + std::to_string(++n);
      continue;
    }
    out += ch;
  }
  return out;
}

// One value as libpq text with the type the server should read it as; 0
// lets the server infer it from the statement, as it does for literals.
struct PqValue {
  std::string text;
  unsigned type = 0;
  bool null = false;
  bool binary = false;
};

PqValue ToPq(const Value& v) {
  PqValue out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out.null = true;
        } else if constexpr (std::is_same_v<T, bool>) {
          // The type stays 0, so the server can read "1" or "0" as a boolean or as a number,
          // whichever the statement needs.
          out.text = x ? "1" : "0";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out.text = std::to_string(x);
          out.type = 20;  // int8
        } else if constexpr (std::is_same_v<T, double>) {
          char b[32];
          // Seventeen significant digits are enough for a double to come back unchanged.
          std::snprintf(b, sizeof b, "%.17g", x);
          out.text = b;
          out.type = 701;  // float8
        } else if constexpr (std::is_same_v<T, Value::Decimal>) {
          out.text = x.text;
          out.type = 1700;  // numeric
        } else if constexpr (std::is_same_v<T, Value::DateTimeValue>) {
          out.text = FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", x.value);
          out.type = 1114;  // timestamp
        } else if constexpr (std::is_same_v<T, std::string>) {
          out.text = x;
        } else {
          out.text = x.data;
          out.type = 17;  // bytea
          // Raw bytes may contain zeros, so they go in binary format with their length; libpq
          // ignores the length of text values.
          out.binary = true;
        }
      },
      v.Raw());
  return out;
}

}  // namespace

PqLink::PqLink(const vyn::test::PostgresCluster& pg, const std::string& database) {
  const std::string port = std::to_string(pg.Port());
  const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
  const char* values[] = {"127.0.0.1", port.c_str(), database.c_str(), pg.Superuser().c_str(),
                          pg.Password().c_str(), "disable", nullptr};
  pq_ = PQconnectdbParams(keys, values, 0);
  if (PQstatus(pq_) != CONNECTION_OK) {
    // The message is copied first because PQfinish frees it. The connection is closed here since a
    // constructor that throws gets no destructor call.
    const std::string why = PQerrorMessage(pq_);
    PQfinish(pq_);
    throw std::runtime_error("libpq: " + why);
  }
}

PqLink::~PqLink() { PQfinish(pq_); }

void PqLink::Run(const std::string& sql, const data::Params& params) {
  const data::ParsedStatement parsed = data::ParseNamedParams(sql);
  std::vector<PqValue> values;
  values.reserve(parsed.names.size());
  for (const std::string& name : parsed.names) {
    const data::Params::Entry* e = params.Find(name);
    // A name without a value stops the replay before anything is sent; a null value is different
    // and goes on as SQL null.
    if (!e) throw std::runtime_error("libpq replay: parameter '" + name + "' has no value");
    values.push_back(ToPq(e->value));
  }
  std::vector<const char*> texts;
  std::vector<unsigned> types;
  std::vector<int> lengths, formats;
  for (const PqValue& v : values) {
    // These pointers refer to strings inside `values`, which must stay unchanged until the call
    // returns. A null pointer is how libpq is told of an SQL null.
    texts.push_back(v.null ? nullptr : v.text.c_str());
    types.push_back(v.type);
    lengths.push_back(static_cast<int>(v.text.size()));
    formats.push_back(v.binary ? 1 : 0);
  }
  // Without parameters the text may hold several statements, which only
  // the simple protocol takes.
  std::unique_ptr<PGresult, decltype(&PQclear)> r(
      values.empty() ? PQexec(pq_, parsed.text.c_str())
                     : PQexecParams(pq_, Numbered(parsed.text).c_str(), static_cast<int>(values.size()), types.data(),
                                    texts.data(), lengths.data(), formats.data(), 0),
      &PQclear);
  // A null result, as when libpq runs out of memory, reads as a fatal error here and so throws
  // too.
  const ExecStatusType st = PQresultStatus(r.get());
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
    throw std::runtime_error("libpq replay: " + std::string(PQerrorMessage(pq_)) + " in " + sql);
}

void PqLink::Replay(const std::vector<data::TracedStatement>& trace, const std::vector<int64_t>& codes,
                    int64_t offset) {
  using Kind = data::TracedStatement::Kind;
  for (const data::TracedStatement& s : trace) {
    switch (s.kind) {
      case Kind::kStartTransaction: Run("begin", {}); continue;
      case Kind::kCommit: Run("commit", {}); continue;
      case Kind::kRollback: Run("rollback", {}); continue;
      // Queries and other commands take the same path, since Run accepts a result with or without
      // rows.
      default: Run(s.sql, Shifted(s.params, codes, offset));
    }
  }
}

}  // namespace vyn::bench
