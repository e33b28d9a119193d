// Our data-access layer (ODBC through psqlODBC) against PostgreSQL's own
// client library on the same statements to the same private cluster, in the
// same run. libpq is the least any client has to pay for a round trip and
// its rows; the libpq side here also builds the same MemTable ours delivers,
// so the ratios printed at the end are the cost of our layer and the driver
// under it.
//
// The two sides take turns round by round; min, median and max per side.
//
//   data_access_bench [rounds]
#include <libpq-fe.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ratio.h"
#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/params.h"
#include "support/database_helpers.h"
#include "support/postgres_cluster.h"

namespace {

using vyn::Column;
using vyn::FieldType;
using vyn::MemTable;
using vyn::Value;
using vyn::data::Connection;
using vyn::data::Params;

// Must equal the upper end of generate_series in kCreateTables: the select checks compare each
// result's row count with it.
constexpr int kRows = 1000;

// A production-report-like table: every column type a query result carries,
// Portuguese text, decimals with trailing zeros, timestamps whose fraction
// the server prints with one to three digits (or none), some NULLs.
constexpr const char* kCreateTables = R"(
create table apontamento (
  id_apontamento integer not null primary key,
  lote bigint not null,
  descricao varchar(60) not null,
  quantidade numeric(12,3) not null,
  peso_kg double precision not null,
  inicio timestamp(3) not null,
  data_producao date not null,
  aprovado boolean not null,
  observacao text not null,
  motivo_refugo varchar(40)
);
insert into apontamento
select i,
       9000000000 + i * 7919,
       (array['Peça injetada', 'Válvula de pressão', 'Conexão rosqueada', 'Inspeção de qualidade',
              'Manutenção do molde', 'Ação corretiva nº'])[1 + i % 6] || ' ' || i,
       round((i * 12.3457) % 100000, 3),
       i::float8 / 7,
       timestamp '2024-03-11 06:00:00' + i * interval '37.123 seconds',
       date '2024-01-01' + i % 366,
       i % 3 <> 0,
       left(repeat('Observação do turno: troca de ferramenta e calibração concluídas às ' || i % 24 || 'h; ', 4), 200),
       case when i % 4 = 0 then null else 'Refugo por injeção incompleta' end
from generate_series(1, 1000) i;
create table leitura (
  maquina integer,
  contador bigint,
  descricao varchar(60),
  valor numeric(12,3),
  momento timestamp(3),
  ativo boolean
);
)";

// The fixed order lets CheckSameTable compare the two results row by row.
constexpr const char* kSelect =
    "select id_apontamento, lote, descricao, quantidade, peso_kg, inicio, data_producao, aprovado, "
    "observacao, motivo_refugo from apontamento order by id_apontamento";

// The same statement as kInsertLibpq but for the parameter style: names here, positions there. The
// table has no key, so the same readings can be inserted again and again.
constexpr const char* kInsertOurs =
    "insert into leitura (maquina, contador, descricao, valor, momento, ativo) "
    "values (:MAQUINA, :CONTADOR, :DESCRICAO, :VALOR, :MOMENTO, :ATIVO)";
constexpr const char* kInsertLibpq =
    "insert into leitura (maquina, contador, descricao, valor, momento, ativo) "
    "values ($1, $2, $3, $4, $5, $6)";

// ---- libpq ------------------------------------------------------------------

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Null type, length and format arrays leave the parameter types to the server and send the values
// as text; the final 0 asks for text results as well. The returned pointer owns the PGresult and
// clears it. PQexecParams takes a single statement, which is why Links creates the tables through
// PQexec.
Result Exec(PGconn* pq, const char* sql, int nParams = 0, const char* const* values = nullptr) {
  return Result(PQexecParams(pq, sql, nParams, nullptr, values, nullptr, nullptr, 0), &PQclear);
}

void Require(PGconn* pq, const Result& r, ExecStatusType want) {
  // PQresultStatus reports a fatal error for a null result, so a failed allocation or a lost
  // connection ends here too.
  if (PQresultStatus(r.get()) != want) throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(pq));
}

// Type OIDs fixed in PostgreSQL's catalogue.
enum : Oid {
  kBoolOid = 16, kInt8Oid = 20, kInt2Oid = 21, kInt4Oid = 23, kTextOid = 25, kFloat4Oid = 700,
  kFloat8Oid = 701, kBpcharOid = 1042, kVarcharOid = 1043, kDateOid = 1082, kTimestampOid = 1114,
  kNumericOid = 1700,
};

// How a cell's text is parsed. It is settled once per column by DescribeColumn, so that ReadCell
// need not look at type OIDs for every cell.
enum class Kind { kBool, kInteger, kDouble, kDecimal, kDate, kTimestamp, kText };

// The column as our layer describes the same result column.
Kind DescribeColumn(const PGresult* r, int k, Column& c) {
  c.name = PQfname(r, k);
  // The type modifier is -1 when the column declares no length or precision; the tests for at
  // least 4 below leave that case out.
  const int mod = PQfmod(r, k);
  switch (PQftype(r, k)) {
    case kBoolOid: c.type = FieldType::dtBoolean; return Kind::kBool;
    case kInt2Oid: c.type = FieldType::dtInt16; return Kind::kInteger;
    case kInt4Oid: c.type = FieldType::dtInt32; return Kind::kInteger;
    case kInt8Oid: c.type = FieldType::dtInt64; return Kind::kInteger;
    case kFloat4Oid: c.type = FieldType::dtSingle; return Kind::kDouble;
    case kFloat8Oid: c.type = FieldType::dtDouble; return Kind::kDouble;
    case kNumericOid:
      c.type = FieldType::dtBCD;
      // PostgreSQL packs precision and scale as (precision << 16 | scale) + 4. For numeric(12,3)
      // the modifier is 786439; less 4 it is 786435, whose upper half is 12 and lower half 3.
      if (mod >= 4) c.precision = ((mod - 4) >> 16) & 0xFFFF, c.scale = (mod - 4) & 0xFFFF;
      return Kind::kDecimal;
    case kDateOid: c.type = FieldType::dtDate; return Kind::kDate;
    case kTimestampOid: c.type = FieldType::dtDateTimeStamp; return Kind::kTimestamp;
    case kVarcharOid:
    case kBpcharOid:
      // The modifier is the declared length plus 4, so varchar(60) arrives as 64 and gets size 60.
      // Without a length, or with one above 4000, the column becomes a memo like text does.
      if (mod >= 4 && mod - 4 <= 4000) {
        c.type = FieldType::dtAnsiString;
        c.size = mod - 4;
        return Kind::kText;
      }
      break;
    case kTextOid:
    default: break;
  }
  c.type = FieldType::dtMemo;
  return Kind::kText;
}

int Digits(const char* p, int count) {
  // from_chars works within the given count and needs no terminator, so it can read two digits out
  // of the middle of a timestamp. Text that is not a number leaves v at 0.
  int v = 0;
  std::from_chars(p, p + count, v);
  return v;
}

// "YYYY-MM-DD[ hh:mm:ss[.fff]]" (timestamp(3): at most three fraction digits).
vyn::TDateTime ParseDateTime(const char* s, int length) {
  // The fixed positions below need the ten characters of "YYYY-MM-DD"; anything shorter would be
  // read past its end.
  if (length < 10) throw std::runtime_error(std::string("libpq: bad date '") + s + "'");
  const int year = Digits(s, 4), month = Digits(s + 5, 2), day = Digits(s + 8, 2);
  // Fewer than the 19 characters of "YYYY-MM-DD hh:mm:ss" means there is no full time of day, and
  // the value is taken as a date.
  if (length < 19) return vyn::EncodeDate(year, month, day);
  int ms = 0;
  // The server drops trailing zeros of the fraction, so the digits must be scaled up to
  // milliseconds: ".5" is read as 5 and becomes 500, ".25" becomes 250, and ".123" stays as it is.
  // The length test makes sure at least one digit follows the point.
  if (length > 20 && s[19] == '.') {
    const int digits = std::min(length - 20, 3);
    ms = Digits(s + 20, digits);
    for (int k = digits; k < 3; ++k) ms *= 10;
  }
  return vyn::EncodeDateTime(year, month, day, Digits(s + 11, 2), Digits(s + 14, 2), Digits(s + 17, 2), ms);
}

Value ReadCell(Kind kind, const char* s, int length) {
  switch (kind) {
    case Kind::kBool: return Value(s[0] == 't');
    // Integers of all three widths go into an int64_t; the width is kept in the column's type
    // alone.
    case Kind::kInteger: {
      int64_t v = 0;
      std::from_chars(s, s + length, v);
      return Value(v);
    }
    // strtod finds the end by itself, which works because libpq ends every text value with a zero
    // byte.
    case Kind::kDouble: return Value(std::strtod(s, nullptr));
    // Built from the text rather than through a double, which could not hold most decimal
    // fractions exactly.
    case Kind::kDecimal: return Value::FromDecimalText(std::string(s, static_cast<size_t>(length)));
    case Kind::kDate:
    case Kind::kTimestamp: return Value::FromDateTime(ParseDateTime(s, length));
    case Kind::kText: break;
  }
  return Value(std::string(s, static_cast<size_t>(length)));
}

// A text-format result read into the table our layer would give.
MemTable LibpqQuery(PGconn* pq, const char* sql) {
  // r owns all the cell text that PQgetvalue points into, so it has to live until the last row is
  // built.
  const Result r = Exec(pq, sql);
  Require(pq, r, PGRES_TUPLES_OK);
  const int columns = PQnfields(r.get()), rows = PQntuples(r.get());
  MemTable table;
  std::vector<Kind> kinds;
  kinds.reserve(static_cast<size_t>(columns));
  for (int k = 0; k < columns; ++k) {
    Column c;
    kinds.push_back(DescribeColumn(r.get(), k, c));
    table.AddColumn(std::move(c));
  }
  for (int i = 0; i < rows; ++i) {
    MemTable::Row row;
    row.reserve(kinds.size());
    // NULL is tested first because PQgetvalue returns an empty string for it, the same as for a
    // text that really is empty.
    for (int k = 0; k < columns; ++k)
      row.push_back(PQgetisnull(r.get(), i, k)
                        ? Value::Null()
                        : ReadCell(kinds[static_cast<size_t>(k)], PQgetvalue(r.get(), i, k), PQgetlength(r.get(), i, k)));
    table.AppendRow(std::move(row));
  }
  return table;
}

// ---- both sides ---------------------------------------------------------------

// One reading to insert, in the caller's own types.
struct Reading {
  int64_t machine;
  int64_t counter;
  std::string description;
  std::string value;  // decimal text
  vyn::TDateTime moment;
  bool active;
};

// Made by formula, without random numbers, so both sides insert the same 64 rows in every run.
// Reading 10, for example, has machine 11, counter 7001047290, value "370.170" and the moment
// 06:10:12.340. The 100 added to the fraction keeps it at three digits, as numeric(12,3) holds it.
std::vector<Reading> Readings() {
  const char* texts[] = {"Injetora nº 3 — ciclo normal", "Prensa hidráulica: pressão alta", "Torno CNC em manutenção",
                         "Célula de solda — inspeção", "Extrusora parada p/ troca de matéria-prima"};
  std::vector<Reading> out;
  // A TDateTime counts in days, so the step of 61234 ms per reading is divided by the milliseconds
  // of a day.
  const vyn::TDateTime start = vyn::EncodeDateTime(2024, 3, 11, 6, 0, 0, 0);
  for (int i = 0; i < 64; ++i)
    out.push_back({1 + i % 25, 7000000000LL + i * 104729LL, texts[i % 5],
                   std::to_string(i * 37 % 10000) + "." + std::to_string(100 + i * 7 % 900),
                   start + (i * 61234.0) / vyn::kMSecsPerDay, i % 2 == 0});
  return out;
}

// Both connections stay open for the whole run, as a handler's would.
struct Links {
  explicit Links(vyn::test::PostgresCluster& cluster) : readings(Readings()) {
    cluster.CreateDatabase("bench");
    const std::string port = std::to_string(cluster.Port());
    // Two parallel arrays, entry by entry, each closed by a null pointer. With sslmode "disable"
    // the libpq side carries no encryption cost.
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char* values[] = {"127.0.0.1", port.c_str(), "bench", cluster.Superuser().c_str(),
                            cluster.Password().c_str(), "disable", nullptr};
    pq = PQconnectdbParams(keys, values, 0);
    if (PQstatus(pq) != CONNECTION_OK) throw std::runtime_error(std::string("libpq: ") + PQerrorMessage(pq));
    // PQexec accepts several statements in one string, stops at the first that fails and returns
    // the last result, so one check covers the whole script. It runs before our own connection
    // opens, which then finds the tables ready.
    Require(pq, Result(PQexec(pq, kCreateTables), &PQclear), PGRES_COMMAND_OK);
    ours = Connection::Direct(vyn::test::PgParams(cluster, "bench"));
    ours.Open();
  }
  ~Links() { PQfinish(pq); }
  Links(const Links&) = delete;
  Links& operator=(const Links&) = delete;

  void Truncate() { Require(pq, Exec(pq, "truncate leitura"), PGRES_COMMAND_OK); }

  PGconn* pq = nullptr;
  Connection ours;
  const std::vector<Reading> readings;
};

// Both sides must deliver the same table, or the ratio compares different
// work. Nullability is left out: the wire protocol does not carry it.
void CheckSameTable(const MemTable& ours, const MemTable& theirs) {
  auto fail = [](const std::string& what) { throw std::runtime_error("the two tables differ: " + what); };
  // The sizes are compared first because the loops below take their bounds from our table and
  // index the other one with them; fail throws, so they are not reached after a mismatch.
  if (ours.ColumnCount() != theirs.ColumnCount() || ours.RowCount() != theirs.RowCount())
    fail(std::to_string(ours.RowCount()) + "x" + std::to_string(ours.ColumnCount()) + " against " +
         std::to_string(theirs.RowCount()) + "x" + std::to_string(theirs.ColumnCount()));
  for (size_t c = 0; c < ours.ColumnCount(); ++c) {
    const Column &a = ours.Columns()[c], &b = theirs.Columns()[c];
    if (a.name != b.name || a.type != b.type || a.size != b.size || a.precision != b.precision || a.scale != b.scale)
      fail("column " + a.name + " " + std::string(vyn::FieldTypeName(a.type)) + "(" + std::to_string(a.size) + "," +
           std::to_string(a.precision) + "," + std::to_string(a.scale) + ") against " + b.name + " " +
           std::string(vyn::FieldTypeName(b.type)) + "(" + std::to_string(b.size) + "," +
           std::to_string(b.precision) + "," + std::to_string(b.scale) + ")");
  }
  // Stops at the first cell that differs and names it with both values.
  for (size_t r = 0; r < ours.RowCount(); ++r)
    for (size_t c = 0; c < ours.ColumnCount(); ++c)
      if (!(ours.Get(r, c) == theirs.Get(r, c)))
        fail("row " + std::to_string(r) + " column " + ours.Columns()[c].name + ": '" + ours.Get(r, c).AsString() +
             "' against '" + theirs.Get(r, c).AsString() + "'");
}

// ---- rounds -------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// The client's own CPU time, which a busy machine's other work leaves
// nearly alone (the server's share of a statement is the same for both).
double ThreadCpuMs() {
  // Counts the calling thread alone: CPU time that a side spent on other threads would not appear
  // in the figures.
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Timing {
  double wallMs, cpuMs;  // per call
};

// Wall and client CPU time per call of `work` over `calls` calls.
template <typename Work>
Timing TimePerCall(int calls, Work&& work) {
  // The calls are timed as one block and the total divided, which keeps the cost of reading the
  // clocks small: 10 calls in 25 ms give 2.5 ms each. `calls` must be above zero.
  const auto start = Clock::now();
  const double cpu = ThreadCpuMs();
  for (int i = 0; i < calls; ++i) work(i);
  return {std::chrono::duration<double, std::milli>(Clock::now() - start).count() / calls,
          (ThreadCpuMs() - cpu) / calls};
}

// The unused int gives the function the signature Alternate expects. Building and freeing the
// table are both part of the measured time.
void SelectOurs(Links& l, int) {
  MemTable t = l.ours.Query(kSelect);
  if (t.RowCount() != static_cast<size_t>(kRows)) throw std::runtime_error("our select lost rows");
}

void SelectLibpq(Links& l, int) {
  MemTable t = LibpqQuery(l.pq, kSelect);
  if (t.RowCount() != static_cast<size_t>(kRows)) throw std::runtime_error("the libpq select lost rows");
}

void InsertOurs(Links& l, int i) {
  // Calls beyond the 64 readings start over: call 70 inserts reading 6 again.
  const Reading& r = l.readings[static_cast<size_t>(i) % l.readings.size()];
  Params p;
  // Each name must match a placeholder of kInsertOurs. Building the parameters is timed too, as
  // the conversion to text is in InsertLibpq.
  p.Set("MAQUINA", r.machine)
      .Set("CONTADOR", r.counter)
      .Set("DESCRICAO", r.description)
      .Set("VALOR", Value::FromDecimalText(r.value))
      .Set("MOMENTO", Value::FromDateTime(r.moment))
      .Set("ATIVO", r.active);
  if (l.ours.Execute(kInsertOurs, p) != 1) throw std::runtime_error("the insert affected no row");
}

void InsertLibpq(Links& l, int i) {
  const Reading& r = l.readings[static_cast<size_t>(i) % l.readings.size()];
  // An int64_t takes at most 20 characters with its sign, so 24 bytes leave room for the zero byte
  // added after to_chars, which writes none. A moment with a four-digit year takes 23 characters.
  char machine[24], counter[24], moment[32];
  *std::to_chars(machine, machine + sizeof machine - 1, r.machine).ptr = '\0';
  *std::to_chars(counter, counter + sizeof counter - 1, r.counter).ptr = '\0';
  const vyn::DateTimeParts t = vyn::DecodeDateTime(r.moment);
  std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.msec);
  // The order is that of $1 to $6 in kInsertLibpq. These are bare pointers, so the buffers and r
  // must stay unchanged until Exec returns.
  const char* values[] = {machine, counter, r.description.c_str(), r.value.c_str(), moment, r.active ? "t" : "f"};
  const Result res = Exec(l.pq, kInsertLibpq, 6, values);
  Require(l.pq, res, PGRES_COMMAND_OK);
  // libpq gives the number of affected rows as text, hence the comparison with "1".
  if (std::string_view(PQcmdTuples(res.get())) != "1") throw std::runtime_error("the insert affected no row");
}

// The same index in all four vectors is the same round; PrintSeries relies on that when it divides
// round by round.
struct Series {
  std::vector<double> ours, libpq, oursCpu, libpqCpu;
  void Add(const Timing& o, const Timing& l) {
    ours.push_back(o.wallMs), libpq.push_back(l.wallMs);
    oursCpu.push_back(o.cpuMs), libpqCpu.push_back(l.cpuMs);
  }
};

// Each round times both sides, the one that goes first changing every round,
// so that a busy machine's drift falls on both alike.
Series Alternate(Links& l, int rounds, int calls, void (*ours)(Links&, int), void (*libpq)(Links&, int)) {
  Series s;
  // Two calls a side go untimed, so that first-use costs stay out of round 0. For the inserts they
  // still add rows to the table.
  for (int k = 0; k < 2; ++k) ours(l, k), libpq(l, k);  // warm both
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      // Kept in a variable to fix the order: C++ does not say which argument of a call is
      // evaluated first, so two TimePerCall calls inside Add could run either way round. The other
      // branch does the same with libpq, and Add still gets our timing first.
      const Timing o = TimePerCall(calls, [&](int i) { ours(l, i); });
      s.Add(o, TimePerCall(calls, [&](int i) { libpq(l, i); }));
    } else {
      const Timing b = TimePerCall(calls, [&](int i) { libpq(l, i); });
      s.Add(TimePerCall(calls, [&](int i) { ours(l, i); }), b);
    }
  }
  return s;
}

void PrintSeries(const char* title, const char* unit, double scale, const Series& s, double goal) {
  // Takes its vector by value, so the sorting leaves the series in round order. At least one round
  // is needed, as front and back have no meaning on an empty vector.
  auto line = [&](const char* label, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-6s min %9.1f  median %9.1f  max %9.1f %s\n", label, v.front() * scale,
                vyn::bench::Median(v) * scale, v.back() * scale, unit);
  };
  std::vector<double> perRound;
  // Both timings of a round were taken close together, so a slow spell of the machine largely
  // cancels out in their quotient. Ours at 1.2 ms against 1.0 ms for libpq gives 1.20; above 1 our
  // layer is the slower one.
  for (size_t i = 0; i < s.ours.size(); ++i) perRound.push_back(s.ours[i] / s.libpq[i]);
  std::sort(perRound.begin(), perRound.end());
  std::printf("%s\n", title);
  line("ours:", s.ours);
  line("libpq:", s.libpq);
  // The goal is printed for the reader alone; missing it changes neither the flow nor the result
  // of Run.
  std::printf("  ratio of medians %.2fx; per round min %.2fx median %.2fx max %.2fx (goal %.1fx)\n",
              vyn::bench::Median(s.ours) / vyn::bench::Median(s.libpq), perRound.front(),
              vyn::bench::Median(perRound), perRound.back(), goal);
  std::printf("  client CPU: ours median %.1f us, libpq median %.1f us, %.2fx\n",
              vyn::bench::Median(s.oursCpu) * scale, vyn::bench::Median(s.libpqCpu) * scale,
              vyn::bench::Median(s.oursCpu) / vyn::bench::Median(s.libpqCpu));
}

int Run(int rounds) {
  // Started from the main thread, which outlives every round.
  vyn::test::PostgresCluster cluster;
  // Declared after the cluster, so both connections close before the cluster goes.
  Links links(cluster);
  // Runs ahead of the timing and throws on a difference, so no ratio is printed for sides that did
  // unequal work.
  CheckSameTable(links.ours.Query(kSelect), LibpqQuery(links.pq, kSelect));
  std::printf("select: %d rows x 10 columns, the same table from both sides; %d rounds\n", kRows, rounds);
  PrintSeries("select (per query)", "us", 1000, Alternate(links, rounds, 10, SelectOurs, SelectLibpq), 1.2);
  links.Truncate();
  // An insert is much shorter than the select of 1000 rows, so a turn has 200 calls instead of 10.
  // Five rounds leave 2004 rows: 1000 per side and two warm-up rows each.
  PrintSeries("insert (per row)", "us", 1000, Alternate(links, rounds, 200, InsertOurs, InsertLibpq), 1.5);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("data_access_bench", argc, argv, Run); }
