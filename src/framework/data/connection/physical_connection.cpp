#include "framework/data/connection/physical_connection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/column_types.h"
#include "framework/data/connection/named_params.h"
#include "framework/data/connection/odbc_support.h"
#include "framework/data/connection/server_probe.h"
#include "framework/data/connection/sql_text.h"

namespace vyn::data {
namespace {

// Cells reserved in each row beyond the result's columns.
constexpr size_t kSpareCells = 4;

// Statement handle freed on every path.
class Statement {
 public:
  explicit Statement(SQLHDBC dbc) {
    odbc::Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h_), SQL_HANDLE_DBC, dbc, "statement");
  }
  ~Statement() { SQLFreeHandle(SQL_HANDLE_STMT, h_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  SQLHSTMT get() const { return h_; }

 private:
  SQLHSTMT h_ = SQL_NULL_HSTMT;
};

// ---- parameters -------------------------------------------------------------

struct BoundParam {
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLSMALLINT sqlType = SQL_VARCHAR;
  SQLULEN columnSize = 1;
  SQLSMALLINT digits = 0;
  std::string bytes;  // text and binary data
  int64_t integer = 0;
  double real = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN indicator = 0;

  SQLPOINTER Buffer() {
    switch (cType) {
      case SQL_C_SBIGINT: return &integer;
      case SQL_C_DOUBLE: return &real;
      case SQL_C_BIT: return &bit;
      case SQL_C_TYPE_TIMESTAMP: return &timestamp;
      default: return bytes.data();
    }
  }
  SQLLEN BufferLength() const {
    return cType == SQL_C_CHAR || cType == SQL_C_BINARY ? static_cast<SQLLEN>(bytes.size()) : 0;
  }
};

SQLSMALLINT SqlTypeForNull(FieldType type) {
  switch (type) {
    case FieldType::dtBoolean: return SQL_BIT;
    case FieldType::dtInt16:
    case FieldType::dtInt32: return SQL_INTEGER;
    case FieldType::dtInt64: return SQL_BIGINT;
    case FieldType::dtSingle:
    case FieldType::dtDouble: return SQL_DOUBLE;
    case FieldType::dtCurrency:
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: return SQL_NUMERIC;
    case FieldType::dtDateTime:
    case FieldType::dtTime:
    case FieldType::dtDate:
    case FieldType::dtDateTimeStamp: return SQL_TYPE_TIMESTAMP;
    case FieldType::dtBlob:
    case FieldType::dtByteString: return SQL_VARBINARY;
    default: return SQL_VARCHAR;
  }
}

SQL_TIMESTAMP_STRUCT ToTimestamp(TDateTime value) {
  if (!std::isfinite(value)) throw DatabaseError("date-time parameter is not a number");
  const DateTimeParts p = DecodeDateTime(value);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(p.year);
  ts.month = static_cast<SQLUSMALLINT>(p.month);
  ts.day = static_cast<SQLUSMALLINT>(p.day);
  ts.hour = static_cast<SQLUSMALLINT>(p.hour);
  ts.minute = static_cast<SQLUSMALLINT>(p.minute);
  ts.second = static_cast<SQLUSMALLINT>(p.second);
  ts.fraction = static_cast<SQLUINTEGER>(p.msec) * 1000000u;
  return ts;
}

BoundParam Bind(const Params::Entry& entry) {
  BoundParam b;
  struct Visitor {
    BoundParam& b;
    const Params::Entry& entry;
    void operator()(std::monostate) const {
      b.indicator = SQL_NULL_DATA;
      b.sqlType = SqlTypeForNull(entry.nullType);
      b.cType = SQL_C_CHAR;
      if (b.sqlType == SQL_TYPE_TIMESTAMP) b.columnSize = 23, b.digits = 3;
      if (b.sqlType == SQL_NUMERIC) b.columnSize = 18, b.digits = 4;
    }
    void operator()(bool v) const {
      b.cType = SQL_C_BIT;
      b.sqlType = SQL_BIT;
      b.bit = v ? 1 : 0;
      b.indicator = 1;
    }
    void operator()(int64_t v) const {
      b.cType = SQL_C_SBIGINT;
      const bool small = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
      b.sqlType = small ? SQL_INTEGER : SQL_BIGINT;
      b.columnSize = small ? 10 : 19;
      b.integer = v;
      b.indicator = sizeof v;
    }
    void operator()(double v) const {
      if (!std::isfinite(v)) throw DatabaseError("parameter '" + entry.name + "' is not a finite number");
      b.cType = SQL_C_DOUBLE;
      b.sqlType = SQL_DOUBLE;
      b.columnSize = 15;
      b.real = v;
      b.indicator = sizeof v;
    }
    void operator()(const Value::Decimal& v) const {
      b.cType = SQL_C_CHAR;
      b.sqlType = SQL_NUMERIC;
      b.bytes = v.text;
      const size_t point = v.text.find('.');
      size_t digits = 0;
      for (const char c : v.text) digits += c >= '0' && c <= '9';
      const size_t scale = point == std::string::npos ? 0 : v.text.size() - point - 1;
      b.columnSize = std::clamp<SQLULEN>(digits, 1, 38);
      b.digits = static_cast<SQLSMALLINT>(std::min<size_t>(scale, 38));
      b.indicator = static_cast<SQLLEN>(b.bytes.size());
    }
    void operator()(const Value::DateTimeValue& v) const {
      b.cType = SQL_C_TYPE_TIMESTAMP;
      b.sqlType = SQL_TYPE_TIMESTAMP;
      b.columnSize = 23;
      b.digits = 3;
      b.timestamp = ToTimestamp(v.value);
      b.indicator = sizeof b.timestamp;
    }
    void operator()(const std::string& v) const {
      // UTF-8 both ways: FreeTDS is told so, psqlODBC speaks it natively.
      b.cType = SQL_C_CHAR;
      b.bytes = v;
      b.sqlType = v.size() > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR;
      b.columnSize = std::max<SQLULEN>(v.size(), 1);
      b.indicator = static_cast<SQLLEN>(v.size());
    }
    void operator()(const Value::Bytes& v) const {
      b.cType = SQL_C_BINARY;
      b.bytes = v.data;
      b.sqlType = v.data.size() > 8000 ? SQL_LONGVARBINARY : SQL_VARBINARY;
      b.columnSize = std::max<SQLULEN>(v.data.size(), 1);
      b.indicator = static_cast<SQLLEN>(v.data.size());
    }
  };
  std::visit(Visitor{b, entry}, entry.value.Raw());
  return b;
}

// ---- results ----------------------------------------------------------------

std::string ColumnTypeName(SQLHSTMT stmt, SQLUSMALLINT index) {
  SQLWCHAR name[128] = {};
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, index, SQL_DESC_TYPE_NAME, name, sizeof name, &length, nullptr)))
    return {};
  const size_t units = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)) / sizeof(SQLWCHAR),
                                        std::size(name) - 1);
  return LowerCase(odbc::FromUtf16(reinterpret_cast<const char16_t*>(name), units));
}

// What the driver says of a result column, its name aside: a kept
// description is the result's only while these are the same.
using ColumnDescription = PhysicalConnection::ColumnDescription;

ColumnDescription DescribeType(SQLHSTMT stmt, SQLUSMALLINT index, std::string* columnName) {
  SQLWCHAR name[256] = {};
  SQLSMALLINT nameLength = 0;
  ColumnDescription d;
  odbc::Check(SQLDescribeColW(stmt, index, columnName ? name : nullptr,
                              columnName ? static_cast<SQLSMALLINT>(std::size(name)) : 0, &nameLength, &d.sqlType,
                              &d.size, &d.digits, &d.nullable),
              SQL_HANDLE_STMT, stmt, "describing a result column");
  if (columnName)
    *columnName = odbc::FromUtf16(
        reinterpret_cast<const char16_t*>(name),
        std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)), std::size(name) - 1));
  // Only decimals need the type's name (money is a decimal to ODBC).
  if (d.sqlType == SQL_DECIMAL || d.sqlType == SQL_NUMERIC) d.typeName = ColumnTypeName(stmt, index);
  return d;
}

ColumnShape Describe(SQLHSTMT stmt, SQLUSMALLINT index, DriverKind kind, ColumnDescription& d) {
  std::string columnName;
  d = DescribeType(stmt, index, &columnName);
  return ShapeOfColumn(kind, std::move(columnName), d.sqlType, d.size, d.digits, d.nullable != SQL_NO_NULLS,
                       d.typeName);
}

// Reads a character or binary cell whole, however long; false for NULL.
bool ReadLong(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, std::string& out) {
  out.clear();
  const size_t terminator = cType == SQL_C_CHAR ? 1 : 0;
  char buffer[8192];
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, index, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) return true;
    odbc::Check(rc, SQL_HANDLE_STMT, stmt, "reading a result cell");
    if (indicator == SQL_NULL_DATA) return false;
    const bool truncated = indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) + terminator > sizeof buffer;
    if (!truncated) {
      out.append(buffer, static_cast<size_t>(indicator));
      return true;
    }
    // A long value: the rest size is known when the driver says it, so
    // the text grows once.
    if (indicator != SQL_NO_TOTAL && out.empty()) out.reserve(static_cast<size_t>(indicator));
    out.append(buffer, sizeof buffer - terminator);
  }
}

// Decimal text as the table keeps it: "-0.5", never "-.5", "+1" or "1.".
std::string NormalDecimal(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // What drivers send is nearly always normal already.
  {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    const size_t start = i;
    while (i < text.size() && digit(text[i])) ++i;
    bool normal = i > start;
    if (normal && i < text.size() && text[i] == '.') {
      const size_t point = i++;
      while (i < text.size() && digit(text[i])) ++i;
      normal = i > point + 1;
    }
    if (normal && i == text.size()) return std::string(text);
  }
  const std::string trimmed = Trim(text);
  std::string s = trimmed;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  // A driver formatting with the C library's locale writes a decimal comma
  // when the program left it at one that has it ("2,0000").
  if (const size_t comma = s.find(','); comma != std::string::npos && s.find('.') == std::string::npos &&
                                        s.find(',', comma + 1) == std::string::npos)
    s[comma] = '.';
  if (!s.empty() && s[0] == '.') s.insert(0, "0");
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s.empty() || s.find_first_not_of("0123456789.") != std::string::npos ||
      s.find('.') != s.rfind('.'))
    throw DatabaseError("decimal value '" + trimmed + "' from the database is not a number");
  return negative ? "-" + s : s;
}

std::string GuidText(std::string text) {
  text = UpperCase(Trim(text));
  if (!text.empty() && text.front() != '{') text = "{" + text + "}";
  return text;
}

TDateTime FromTimestamp(const SQL_TIMESTAMP_STRUCT& ts, const std::string& column) {
  const int ms = static_cast<int>(std::lround(ts.fraction / 1e6));
  const auto date = TryEncodeDate(ts.year, ts.month, ts.day);
  if (!date) throw DatabaseError("column '" + column + "': date out of range");
  const double time = (ts.hour * 3600000.0 + ts.minute * 60000.0 + ts.second * 1000.0 + ms) / kMSecsPerDay;
  // Before the zero day the fraction still counts forwards in the day.
  return *date < 0 ? *date - time : *date + time;
}

// "hh:mm:ss[.fffffff]" -> time of day on the zero day.
TDateTime ParseTime(std::string_view text, const std::string& column) {
  int h = 0, m = 0, s = 0;
  double fraction = 0;
  const std::string t = Trim(text);
  if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) != 3)
    throw DatabaseError("column '" + column + "': '" + t + "' is not a time of day");
  const size_t point = t.find('.');
  if (point != std::string::npos) fraction = std::atof(("0" + t.substr(point)).c_str());
  int ms = static_cast<int>(std::lround(fraction * 1000));
  if (ms > 999) ms = 999;
  const auto v = TryEncodeTime(h, m, s, ms);
  if (!v) throw DatabaseError("column '" + column + "': '" + t + "' is not a time of day");
  return *v;
}

// A cell the driver gives as its text (or bytes), as the table keeps it.
Value FromCellText(const ColumnShape& rc, std::string text) {
  switch (rc.reader) {
    case CellReader::kTime: return Value::FromDateTime(ParseTime(text, rc.column.name));
    case CellReader::kDecimal: return Value::FromDecimalText(NormalDecimal(text));
    case CellReader::kBinary: return Value::FromBytes(std::move(text));
    case CellReader::kGuid: return Value(GuidText(std::move(text)));
    default: return Value(std::move(text));
  }
}

Value ReadCell(SQLHSTMT stmt, SQLUSMALLINT index, const ColumnShape& rc, std::string& scratch) {
  SQLLEN indicator = 0;
  auto get = [&](SQLSMALLINT cType, void* target, SQLLEN length) {
    const SQLRETURN r = SQLGetData(stmt, index, cType, target, length, &indicator);
    if (!SQL_SUCCEEDED(r)) throw odbc::ErrorFrom(SQL_HANDLE_STMT, stmt, "reading column '" + rc.column.name + "'");
    return indicator != SQL_NULL_DATA;
  };
  switch (rc.reader) {
    case CellReader::kBit: {
      unsigned char v = 0;
      return get(SQL_C_BIT, &v, sizeof v) ? Value(v != 0) : Value::Null();
    }
    case CellReader::kInteger: {
      int64_t v = 0;
      return get(SQL_C_SBIGINT, &v, sizeof v) ? Value(v) : Value::Null();
    }
    case CellReader::kDouble: {
      double v = 0;
      return get(SQL_C_DOUBLE, &v, sizeof v) ? Value(v) : Value::Null();
    }
    case CellReader::kDate:
    case CellReader::kTimestamp: {
      SQL_TIMESTAMP_STRUCT ts{};
      if (!get(SQL_C_TYPE_TIMESTAMP, &ts, sizeof ts)) return Value::Null();
      return Value::FromDateTime(FromTimestamp(ts, rc.column.name));
    }
    case CellReader::kText:
    case CellReader::kBinary: {
      std::string data;  // read straight into the cell's own string
      if (!ReadLong(stmt, index, rc.reader == CellReader::kText ? SQL_C_CHAR : SQL_C_BINARY, data))
        return Value::Null();
      return FromCellText(rc, std::move(data));
    }
    case CellReader::kTime:
    case CellReader::kDecimal:
    case CellReader::kGuid:
      if (!ReadLong(stmt, index, SQL_C_CHAR, scratch)) return Value::Null();
      return FromCellText(rc, scratch);
  }
  return Value::Null();
}

// A fixed-size cell fetched into a bound buffer: no call per cell.
struct BoundCell {
  SQLSMALLINT cType = 0;
  int64_t integer = 0;
  double real = 0;
  unsigned char bit = 0;
  SQL_TIMESTAMP_STRUCT timestamp{};
  SQLLEN indicator = 0;
};

bool Bindable(CellReader reader) {
  switch (reader) {
    case CellReader::kBit:
    case CellReader::kInteger:
    case CellReader::kDouble:
    case CellReader::kDate:
    case CellReader::kTimestamp: return true;
    default: return false;
  }
}

Value FromBound(const BoundCell& b, const ColumnShape& shape) {
  if (b.indicator == SQL_NULL_DATA) return Value::Null();
  switch (shape.reader) {
    case CellReader::kBit: return Value(b.bit != 0);
    case CellReader::kInteger: return Value(b.integer);
    case CellReader::kDouble: return Value(b.real);
    default: return Value::FromDateTime(FromTimestamp(b.timestamp, shape.column.name));
  }
}

// One row more, its cells from `cell(k)`; past `limits` nothing of the
// result is kept.
template <typename Cell>
void AppendWithinLimits(MemTable& table, size_t columns, const StatementLimits& limits, size_t& bytes, Cell&& cell) {
  if (limits.maxRows && table.RowCount() >= limits.maxRows) {
    table.EmptyRows();
    throw LimitExceeded("the result has more than " + std::to_string(limits.maxRows) + " rows");
  }
  MemTable::Row row;
  // A few spare cells: lists append their display columns to every row
  // and would otherwise move each row once more.
  row.reserve(columns + kSpareCells);
  for (size_t k = 0; k < columns; ++k) {
    row.push_back(cell(k));
    bytes += ResultCellBytes(row.back());
  }
  if (limits.maxBytes && bytes > limits.maxBytes) {
    table.EmptyRows();
    throw LimitExceeded("the result has more than " + std::to_string(limits.maxBytes) + " bytes");
  }
  table.AppendRow(std::move(row));
}

// Rows per call when the driver fetches in blocks: one call into the driver
// manager and the driver per block instead of one per row and per cell.
// A wide result gets fewer rows a block, so that no block's buffers pass
// kBlockBytes.
constexpr SQLULEN kBlockRows = 64;
constexpr SQLLEN kBlockBytes = 128 * 1024;
// Bytes bound per character or binary cell; a longer value is read whole
// after its block arrives.
constexpr SQLLEN kMaxBoundWidth = 1024;
constexpr SQLLEN kUnsizedWidth = 512;

// One column of a block: `width` bytes per row, side by side.
struct BlockColumn {
  SQLSMALLINT cType = SQL_C_CHAR;
  SQLLEN width = 0;
  // Left unset: the driver writes every cell it reports (a block can be
  // 128 KB, a statement often one row).
  std::unique_ptr<char[]> data;
  std::vector<SQLLEN> indicators;
};

BlockColumn BlockColumnFor(const ColumnShape& shape) {
  BlockColumn b;
  switch (shape.reader) {
    case CellReader::kBit: b.cType = SQL_C_BIT, b.width = sizeof(unsigned char); break;
    case CellReader::kInteger: b.cType = SQL_C_SBIGINT, b.width = sizeof(int64_t); break;
    case CellReader::kDouble: b.cType = SQL_C_DOUBLE, b.width = sizeof(double); break;
    case CellReader::kDate:
    case CellReader::kTimestamp: b.cType = SQL_C_TYPE_TIMESTAMP, b.width = sizeof(SQL_TIMESTAMP_STRUCT); break;
    case CellReader::kTime: b.width = 32; break;
    case CellReader::kGuid: b.width = 40; break;
    case CellReader::kDecimal: b.width = 64; break;
    case CellReader::kBinary: b.cType = SQL_C_BINARY, b.width = kUnsizedWidth; break;
    case CellReader::kText:
      // UTF-8 takes up to four bytes a character, and the terminator.
      b.width = shape.column.size > 0 ? std::min<SQLLEN>(SQLLEN{shape.column.size} * 4 + 1, kMaxBoundWidth)
                                      : kUnsizedWidth;
      break;
  }
  return b;
}

template <typename T>
T CellAt(const BlockColumn& b, size_t row) {
  T v;
  std::memcpy(&v, b.data.get() + row * static_cast<size_t>(b.width), sizeof v);
  return v;
}

// The block's cell; a character or binary value longer than its binding is
// read again whole, the row positioned first.
Value BlockCell(SQLHSTMT stmt, const BlockColumn& b, size_t row, SQLUSMALLINT index, const ColumnShape& shape) {
  const SQLLEN indicator = b.indicators[row];
  if (indicator == SQL_NULL_DATA) return Value::Null();
  switch (shape.reader) {
    case CellReader::kBit: return Value(CellAt<unsigned char>(b, row) != 0);
    case CellReader::kInteger: return Value(CellAt<int64_t>(b, row));
    case CellReader::kDouble: return Value(CellAt<double>(b, row));
    case CellReader::kDate:
    case CellReader::kTimestamp:
      return Value::FromDateTime(FromTimestamp(CellAt<SQL_TIMESTAMP_STRUCT>(b, row), shape.column.name));
    default: break;
  }
  const SQLLEN terminator = b.cType == SQL_C_CHAR ? 1 : 0;
  std::string text;
  if (indicator != SQL_NO_TOTAL && indicator >= 0 && indicator + terminator <= b.width) {
    text.assign(b.data.get() + row * static_cast<size_t>(b.width), static_cast<size_t>(indicator));
  } else {
    odbc::Check(SQLSetPos(stmt, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION, SQL_LOCK_NO_CHANGE),
                SQL_HANDLE_STMT, stmt, "reading column '" + shape.column.name + "'");
    if (!ReadLong(stmt, index, b.cType, text)) return Value::Null();
  }
  return FromCellText(shape, std::move(text));
}

// The result read a block of rows at a time, every column bound: for drivers
// that read bound columns again with SQLGetData and position within a block.
void ReadResultInBlocks(SQLHSTMT stmt, const std::vector<ColumnShape>& described, MemTable& table,
                        const StatementLimits& limits) {
  std::vector<BlockColumn> columns;  // sized once: the driver keeps the addresses
  columns.reserve(described.size());
  SQLLEN rowWidth = 0;
  for (const ColumnShape& shape : described) {
    columns.push_back(BlockColumnFor(shape));
    rowWidth += columns.back().width;
  }
  const SQLULEN blockRows = std::clamp<SQLULEN>(static_cast<SQLULEN>(kBlockBytes / std::max<SQLLEN>(rowWidth, 1)), 1,
                                                kBlockRows);
  for (BlockColumn& b : columns) {
    b.data = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(b.width) * blockRows);
    b.indicators.resize(blockRows);
  }
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> status(blockRows);
  // The statement outlives these buffers: it lets go of them on every path.
  struct Unbind {
    SQLHSTMT stmt;
    ~Unbind() {
      SQLFreeStmt(stmt, SQL_UNBIND);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
      SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(SQLULEN{1}), 0);
    }
  } unbind{stmt};
  odbc::Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(blockRows), 0),
              SQL_HANDLE_STMT, stmt, "fetching a result row");
  odbc::Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_HANDLE_STMT, stmt,
              "fetching a result row");
  odbc::Check(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status.data(), 0), SQL_HANDLE_STMT, stmt,
              "fetching a result row");
  for (size_t k = 0; k < columns.size(); ++k) {
    BlockColumn& b = columns[k];
    odbc::Check(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(k + 1), b.cType, b.data.get(), b.width,
                           b.indicators.data()),
                SQL_HANDLE_STMT, stmt, "reading column '" + described[k].column.name + "'");
  }
  size_t bytes = 0;
  for (;;) {
    fetched = 0;
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    odbc::Check(rc, SQL_HANDLE_STMT, stmt, "fetching a result row");
    for (size_t r = 0; r < std::min(fetched, blockRows); ++r) {
      if (status[r] == SQL_ROW_ERROR) throw odbc::ErrorFrom(SQL_HANDLE_STMT, stmt, "fetching a result row");
      AppendWithinLimits(table, columns.size(), limits, bytes, [&](size_t k) {
        return BlockCell(stmt, columns[k], r, static_cast<SQLUSMALLINT>(k + 1), described[k]);
      });
    }
  }
}

PhysicalConnection::KnownResult DescribeAll(SQLHSTMT stmt, SQLSMALLINT columns, DriverKind kind) {
  PhysicalConnection::KnownResult r;
  r.shapes.reserve(static_cast<size_t>(columns));
  r.types.resize(static_cast<size_t>(columns));
  for (SQLSMALLINT k = 1; k <= columns; ++k)
    r.shapes.push_back(Describe(stmt, static_cast<SQLUSMALLINT>(k), kind, r.types[static_cast<size_t>(k - 1)]));
  return r;
}

// Whether the result now on `stmt` has the columns `known` was made from:
// a table another program altered answers with its new types even on a
// text that ran here before.
bool SameColumns(SQLHSTMT stmt, const PhysicalConnection::KnownResult& known, SQLSMALLINT columns) {
  if (known.types.size() != static_cast<size_t>(columns)) return false;
  for (SQLSMALLINT k = 1; k <= columns; ++k)
    if (DescribeType(stmt, static_cast<SQLUSMALLINT>(k), nullptr) != known.types[static_cast<size_t>(k - 1)])
      return false;
  return true;
}

// `bindFixed`: the driver lets SQLGetData read any unbound column, so the
// fixed-size ones can be bound.
// `inBlocks`: it can read them a block at a time (ReadResultInBlocks).
void ReadResult(SQLHSTMT stmt, const std::vector<ColumnShape>& described, bool bindFixed, bool inBlocks,
                MemTable& table, const StatementLimits& limits) {
  table.Clear();
  for (const ColumnShape& shape : described) table.AddColumn(shape.column);
  if (inBlocks) return ReadResultInBlocks(stmt, described, table, limits);
  std::vector<BoundCell> bound(described.size());  // sized once: the driver keeps the addresses
  std::vector<bool> isBound(described.size(), false);
  if (bindFixed) {
    for (size_t k = 0; k < described.size(); ++k) {
      if (!Bindable(described[k].reader)) continue;
      BoundCell& b = bound[k];
      SQLPOINTER target = nullptr;
      SQLLEN length = 0;
      switch (described[k].reader) {
        case CellReader::kBit: b.cType = SQL_C_BIT, target = &b.bit, length = sizeof b.bit; break;
        case CellReader::kInteger: b.cType = SQL_C_SBIGINT, target = &b.integer, length = sizeof b.integer; break;
        case CellReader::kDouble: b.cType = SQL_C_DOUBLE, target = &b.real, length = sizeof b.real; break;
        default: b.cType = SQL_C_TYPE_TIMESTAMP, target = &b.timestamp, length = sizeof b.timestamp; break;
      }
      if (SQL_SUCCEEDED(SQLBindCol(stmt, static_cast<SQLUSMALLINT>(k + 1), b.cType, target, length, &b.indicator)))
        isBound[k] = true;
    }
  }
  std::string scratch;
  size_t bytes = 0;
  for (;;) {
    const SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    odbc::Check(rc, SQL_HANDLE_STMT, stmt, "fetching a result row");
    AppendWithinLimits(table, described.size(), limits, bytes, [&](size_t k) {
      return isBound[k] ? FromBound(bound[k], described[k])
                        : ReadCell(stmt, static_cast<SQLUSMALLINT>(k + 1), described[k], scratch);
    });
  }
  SQLFreeStmt(stmt, SQL_UNBIND);
}

// Statements whose text changes what a table looks like (or takes such a
// change back); a word that only looks so costs a description again.
struct SchemaWords {
  bool ddl = false;
  bool rollback = false;
  bool dropsPrepared = false;  // DISCARD, DEALLOCATE: the session's prepared statements go
};

SchemaWords ScanSchemaWords(std::string_view sql) {
  SchemaWords found;
  const auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = 0; i < sql.size();) {
    if (!wordChar(sql[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < sql.size() && wordChar(sql[end])) ++end;
    if (end - i <= 10) {
      const std::string word = LowerCase(sql.substr(i, end - i));
      if (word == "create" || word == "alter" || word == "drop" || word == "truncate" || word == "rename" ||
          word == "sp_rename")
        found.ddl = true;
      else if (word == "rollback")
        found.rollback = true;
      else if (word == "discard" || word == "deallocate")
        found.dropsPrepared = true;
    }
    i = end;
  }
  return found;
}

// A statement whose result is told by its text and the tables alone: one
// that fetches from a cursor, runs a procedure or a prepared statement
// answers with whatever that holds, and is described each time.
bool ShapeFollowsText(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (std::isspace(static_cast<unsigned char>(sql[i])) || sql[i] == '(')) ++i;
  size_t end = i;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
  const std::string first = LowerCase(sql.substr(i, end - i));
  if (first != "select" && first != "with" && first != "insert" && first != "update" && first != "delete")
    return false;
  // A star in the select list ("*", "A.*") takes whatever columns the table
  // has now, and another program may have altered it since.
  for (size_t star = sql.find('*'); star != std::string_view::npos; star = sql.find('*', star + 1)) {
    size_t next = star + 1;
    while (next < sql.size() && std::isspace(static_cast<unsigned char>(sql[next]))) ++next;
    if (next == sql.size() || sql[next] == ',' || LowerCase(sql.substr(next, 5)) == "from" ||
        (next + 4 < sql.size() && LowerCase(sql.substr(next, 4)) == "from" &&
         !std::isalnum(static_cast<unsigned char>(sql[next + 4])) && sql[next + 4] != '_'))
      return false;
  }
  return true;
}

// Bumped by every DDL: each connection drops its descriptions when it
// next finds the number moved.
std::atomic<uint64_t> columnsGeneration{1};

// Past this many statement texts a connection starts its descriptions over
// (texts built with values in them would otherwise pile up).
constexpr size_t kMaxKnownStatements = 512;

// Statements kept prepared per connection (each holds its plan in the
// server's session). When all are taken, one is let go only when it has not
// run for kIdleRuns statements: a working set larger than the bound runs
// the rest unprepared instead of preparing again and again.
constexpr size_t kMaxPrepared = 64;
constexpr uint64_t kIdleRuns = 1000;
// Set by the link alone, and named apart from any block's (Transacao).
constexpr std::string_view kKeptSavepoint = "vyn_preparada";

std::string ColumnsKey(std::string_view text, const std::vector<BoundParam>& bound, bool sizes) {
  std::string key(text);
  key += '\0';
  for (const BoundParam& b : bound) {
    key += std::to_string(b.sqlType);
    if (sizes && (b.cType == SQL_C_CHAR || b.cType == SQL_C_BINARY)) key += ':' + std::to_string(b.columnSize);
    key += ',';
  }
  return key;
}

// psqlODBC sets the process locale while it logs in, under libpq's feet in
// another thread's login: its logins take turns.
std::timed_mutex& PgLoginTurn() {
  static std::timed_mutex turn;
  return turn;
}

// Once per driver, with the logins' turn held.
void KeepPgDriverLogOffLocked(const ConnectionParams& params) {
  static std::set<std::string> done;
  const std::string connectionString = FailingLoginString(params);
  if (!done.insert(connectionString).second) return;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, odbc::Environment(), &dbc))) return;
  const std::u16string wide = odbc::ToUtf16(connectionString);
  if (SQL_SUCCEEDED(SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(wide.c_str())),
                                      static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT)))
    SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

}  // namespace

size_t ResultCellBytes(const Value& v) {
  constexpr size_t kCell = 16;
  if (const auto* text = std::get_if<std::string>(&v.Raw())) return kCell + text->size();
  if (const auto* bytes = std::get_if<Value::Bytes>(&v.Raw())) return kCell + bytes->data.size();
  if (const auto* decimal = std::get_if<Value::Decimal>(&v.Raw())) return kCell + decimal->text.size();
  return kCell;
}

void ForgetColumnDescriptions() { columnsGeneration.fetch_add(1, std::memory_order_relaxed); }

void KeepPgDriverLogOff(const ConnectionParams& params) {
  std::lock_guard turn(PgLoginTurn());
  KeepPgDriverLogOffLocked(params);
}

void CancelSignal::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  // The handle stays valid: Leave waits for this lock before it is freed.
  if (running_ != SQL_NULL_HSTMT) SQLCancel(running_);
}

void CancelSignal::Reset() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

bool CancelSignal::Cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

void CancelSignal::Enter(SQLHSTMT statement) {
  std::lock_guard lock(mutex_);
  if (cancelled_) throw DatabaseError("the statement was cancelled", "HY008");
  running_ = statement;
}

void CancelSignal::Leave() {
  std::lock_guard lock(mutex_);
  running_ = SQL_NULL_HSTMT;
}

PhysicalConnection::PhysicalConnection(const ConnectionParams& params)
    : dialect_(&DialectFor(DriverKindFromName(params.driverName))) {
  const std::string connectionString = BuildConnectionString(params);
  // The login's limit covers the check that the server answers, made
  // before the turn below: a server that hangs never holds the turn.
  const int limit = std::max(params.loginTimeoutSeconds, 1);
  const auto deadline = Clock::now() + std::chrono::seconds(limit);
  if (const std::string silence = ServerSilence(params, deadline); !silence.empty())
    throw DatabaseError("cannot connect to " + DescribeConnection(params) + ": " + silence + " (waited " +
                            std::to_string(limit) + " s)",
                        "08001");
  // The wait for the turn comes out of the same limit the caller waits by.
  std::unique_lock<std::timed_mutex> turn(PgLoginTurn(), std::defer_lock);
  if (dialect_->Kind() == DriverKind::kPG) {
    if (!turn.try_lock_until(deadline))
      throw DatabaseError("cannot connect to " + DescribeConnection(params) +
                              ": the logins' turn did not come in time (waited " + std::to_string(limit) + " s)",
                          "08001");
    KeepPgDriverLogOffLocked(params);
  }
  const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
  odbc::Check(SQLAllocHandle(SQL_HANDLE_DBC, odbc::Environment(), &dbc_), SQL_HANDLE_ENV, odbc::Environment(),
              "connection");
  SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(std::max<long long>(left, 1))), 0);
  const std::u16string wide = odbc::ToUtf16(connectionString);
  const SQLRETURN rc =
      SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(wide.c_str())),
                        static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  if (turn.owns_lock()) turn.unlock();
  if (!SQL_SUCCEEDED(rc)) {
    DatabaseError error = odbc::ErrorFrom(SQL_HANDLE_DBC, dbc_, "cannot connect to " + DescribeConnection(params));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    throw error;
  }
  connected_ = true;
  SQLUINTEGER extensions = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_GETDATA_EXTENSIONS, &extensions, sizeof extensions, nullptr)))
    getDataAnyColumn_ = (extensions & SQL_GD_ANY_COLUMN) && (extensions & SQL_GD_ANY_ORDER);
  // Only psqlODBC's blocks are known here; the SQL Server path stays row by row.
  fetchInBlocks_ = getDataAnyColumn_ && dialect_->Kind() == DriverKind::kPG &&
                   (extensions & SQL_GD_BOUND) && (extensions & SQL_GD_BLOCK);
  sizedParameters_ = dialect_->Kind() == DriverKind::kMSSQL;
  // Only where a prepared statement outlives the end of a transaction.
  SQLUSMALLINT onCommit = SQL_CB_DELETE, onRollback = SQL_CB_DELETE;
  reusePrepared_ = dialect_->Kind() == DriverKind::kPG &&
                   SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_CURSOR_COMMIT_BEHAVIOR, &onCommit, sizeof onCommit, nullptr)) &&
                   SQL_SUCCEEDED(SQLGetInfo(dbc_, SQL_CURSOR_ROLLBACK_BEHAVIOR, &onRollback, sizeof onRollback,
                                            nullptr)) &&
                   onCommit != SQL_CB_DELETE && onRollback != SQL_CB_DELETE;
  try {
    for (const std::string& sql : params.sessionSql) Run(sql, {}, nullptr);
  } catch (...) {
    // No destructor runs for a constructor that throws.
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    throw;
  }
}

PhysicalConnection::~PhysicalConnection() {
  if (connected_) {
    if (inTransaction_) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
    // The disconnect frees the kept statements after the link is closed,
    // without a DEALLOCATE each.
    if (!SQL_SUCCEEDED(SQLDisconnect(dbc_))) {
      for (auto& [key, p] : prepared_) SQLFreeHandle(SQL_HANDLE_STMT, p.handle);
      if (scratch_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, scratch_);
      SQLDisconnect(dbc_);
    }
    prepared_.clear();
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

void PhysicalConnection::Fail(SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  DatabaseError error = odbc::ErrorFrom(type, handle, what);
  if (error.ConnectionLost()) broken_ = true;
  throw error;
}

int64_t PhysicalConnection::Run(std::string_view sql, const Params& params, MemTable* rows,
                                const StatementLimits& limits) {
  return RunStatement(sql, params, rows, limits, true);
}

int64_t PhysicalConnection::RunStatement(std::string_view sql, const Params& params, MemTable* rows,
                                         const StatementLimits& limits, bool mayKeep) {
  Touch();
  if (broken_) throw DatabaseError("the connection to the database was lost", "08S01");
  lastFailed_ = true;  // until it gets to its end
  ++runs_;
  if (inTransaction_) ++transactionRuns_;
  const ParsedStatement parsed = ParseNamedParams(sql);
  std::vector<BoundParam> bound;
  bound.reserve(parsed.names.size());
  for (const std::string& name : parsed.names) {
    const Params::Entry* entry = params.Find(name);
    if (!entry) throw DatabaseError("parameter '" + name + "' has no value");
    bound.push_back(Bind(*entry));
  }
  const SchemaWords words = ScanSchemaWords(parsed.text);
  const bool shapeFollows = ShapeFollowsText(parsed.text);
  const bool reusable =
      mayKeep && reusePrepared_ && shapeFollows && !words.ddl && !words.rollback && !words.dropsPrepared;
  const std::string key = shapeFollows ? ColumnsKey(parsed.text, bound, sizedParameters_) : std::string();
  if (reusePrepared_) {
    CheckPrepared();
    // Before, not after: psqlODBC forgets the tables' column details it
    // keeps for the link when it sees DROP or ALTER TABLE, and those a
    // kept statement still holds would never be freed; the session's own
    // DISCARD or DEALLOCATE would leave the kept ones pointing at nothing.
    if (words.ddl || words.dropsPrepared) {
      DropAllPrepared();
      ranOnce_.clear();
    }
  }
  bool savepoint = false;  // set before the kept statement's run
  const auto execute = [&](bool mayReuse) -> int64_t {
    Prepared* kept = mayReuse ? Reuse(key, parsed.text) : nullptr;
    // A table another program altered fails a kept statement that answers
    // ("cached plan must not change result type"), and the failure takes
    // the transaction with it. Once the statement ran in this transaction
    // its tables are locked against that until the end, so only its first
    // run needs a way back; as the transaction's first statement nothing
    // would be lost (and psqlODBC would drop a savepoint opening it).
    if (kept && inTransaction_ && kept->transaction != transactions_) {
      kept->transaction = transactions_;
      if (kept->answers && transactionRuns_ > 1) {
        savepoint = !RunOwn(dialect_->SavepointSql(kKeptSavepoint)).has_value();
        if (savepoint) ++keptSavepoints_;
      }
    }
    // SQL Server keeps to a statement of its own per text, as it always did.
    std::optional<Statement> own;
    if (!kept && !reusePrepared_) own.emplace(dbc_);
    const SQLHSTMT stmt = kept ? kept->handle : own ? own->get() : Scratch();
    // A statement that fails is let go (the kept one, or the link's one for
    // texts run once): what state it was left in is the driver's to know.
    // Declared before Running, so it is freed after.
    struct LetGoOnFailure {
      PhysicalConnection& connection;
      const std::string* key;
      bool armed = true;
      ~LetGoOnFailure() {
        if (!armed) return;
        if (key)
          connection.DropPrepared(*key);
        else if (connection.reusePrepared_)
          connection.DropScratch();
      }
    } letGo{*this, kept ? &key : nullptr};
    keptFailed_ = kept != nullptr;
    // Cancellable from here until the handle is freed or back among the kept.
    struct Running {
      CancelSignal* signal;
      Running(CancelSignal* s, SQLHSTMT h) : signal(s) {
        if (signal) signal->Enter(h);
      }
      ~Running() {
        if (signal) signal->Leave();
      }
    } running(cancel_, stmt);
    for (size_t k = 0; k < bound.size(); ++k) {
      BoundParam& b = bound[k];
      const SQLRETURN rc =
          SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, b.cType, b.sqlType,
                           b.columnSize, b.digits, b.Buffer(), b.BufferLength(), &b.indicator);
      if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt, "binding parameter '" + parsed.names[k] + "'");
    }
    const SQLULEN timeout = limits.timeoutSeconds > 0 ? static_cast<SQLULEN>(limits.timeoutSeconds) : 0;
    if (own) {
      if (timeout > 0) SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    } else if (SQLULEN& set = kept ? kept->timeout : scratchTimeout_; set != timeout) {
      SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
      set = timeout;
    }
    // Whether it succeeds or not: a failed batch may have done part of it.
    struct SchemaChange {
      PhysicalConnection& connection;
      SchemaWords words;
      ~SchemaChange() {
        if (words.ddl) {
          ForgetColumnDescriptions();
          if (connection.inTransaction_) connection.ddlInTransaction_ = true;
        } else if (words.rollback && connection.ddlInTransaction_) {
          ForgetColumnDescriptions();
        }
      }
    } schemaChange{*this, words};
    SQLRETURN rc;
    if (kept) {
      rc = SQLExecute(stmt);
    } else {
      const std::u16string text = odbc::ToUtf16(parsed.text);
      rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                          static_cast<SQLINTEGER>(text.size()));
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt, "");
    int64_t affected = -1;
    bool read = rows == nullptr;
    bool answered = false;
    try {
      // The first result with columns is the answer; row counts of the
      // statements before it are passed over.
      for (;;) {
        SQLSMALLINT columns = 0;
        if (rc != SQL_NO_DATA) SQLNumResultCols(stmt, &columns);
        if (columns > 0) answered = true;
        if (columns > 0 && !read) {
          if (const KnownResult* known = shapeFollows ? KnownColumns(key, stmt, columns) : nullptr) {
            ReadResult(stmt, known->shapes, getDataAnyColumn_, fetchInBlocks_, *rows, limits);
          } else {
            KnownResult described = DescribeAll(stmt, columns, dialect_->Kind());
            ReadResult(stmt, described.shapes, getDataAnyColumn_, fetchInBlocks_, *rows, limits);
            if (shapeFollows) KeepColumns(key, std::move(described));
          }
          read = true;
        } else if (columns == 0 && rc != SQL_NO_DATA) {
          SQLLEN count = -1;
          if (SQL_SUCCEEDED(SQLRowCount(stmt, &count)) && count >= 0) affected = (affected < 0 ? 0 : affected) + count;
        } else if (rc == SQL_NO_DATA && affected < 0) {
          affected = 0;
        }
        rc = SQLMoreResults(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt, "");
      }
    } catch (const DatabaseError& e) {
      if (e.ConnectionLost()) broken_ = true;
      throw;
    }
    if (!read) rows->Clear();
    if (kept) kept->answers = answered;
    keptFailed_ = false;
    letGo.armed = false;
    if (!own) {
      SQLFreeStmt(stmt, SQL_CLOSE);
      if (!kept) SQLFreeStmt(stmt, SQL_RESET_PARAMS);
    }
    if (!kept && mayReuse) Remember(key, parsed.text);
    lastFailed_ = false;
    Touch();
    lastSucceeded_ = lastUsed_;
    return affected;
  };
  if (!reusable) return execute(false);
  const auto releaseSql = [&] { return dialect_->ReleaseSavepointSql(kKeptSavepoint); };
  int64_t affected;
  try {
    affected = execute(true);
  } catch (const DatabaseError& e) {
    // Never left open: what failed otherwise left the transaction as it
    // would have without it (refusing all, or going on).
    if (savepoint && !broken_ && (!keptFailed_ || e.SqlState() != "0A000")) RunOwn(releaseSql());
    // A table changed behind the kept statement's back ("cached plan must
    // not change result type"). The kept statement went with the failure;
    // its description goes too, and so do every link's kept statements and
    // descriptions: they were made for the tables as they were.
    if (!keptFailed_ || e.SqlState() != "0A000" || broken_) throw;
    columns_.erase(key);
    ForgetColumnDescriptions();
    if (inTransaction_) {
      // The failure ended the transaction. As its first statement nothing
      // was lost: it begins again with the text run on its own. After other
      // work it goes back to before the statement, or, without that, the
      // block must run again, in a new transaction.
      const bool back = savepoint && !RunOwn(dialect_->RollbackToSavepointSql(kKeptSavepoint)).has_value() &&
                        !RunOwn(releaseSql()).has_value();
      if (back) return execute(false);
      if (transactionRuns_ > 1) {
        DatabaseError again = e;
        again.MarkRetryable();
        throw again;
      }
      if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK))) {
        broken_ = true;
        Fail(SQL_HANDLE_DBC, dbc_, "rollback");
      }
    }
    return execute(false);
  } catch (...) {
    if (savepoint && !broken_) RunOwn(releaseSql());
    throw;
  }
  if (savepoint)
    if (std::optional<DatabaseError> failed = RunOwn(releaseSql())) throw *failed;
  return affected;
}

std::optional<DatabaseError> PhysicalConnection::RunOwn(const std::string& sql) {
  const SQLHSTMT stmt = Scratch();
  const std::u16string text = odbc::ToUtf16(sql);
  const SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.c_str())),
                                      static_cast<SQLINTEGER>(text.size()));
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    DatabaseError error = odbc::ErrorFrom(SQL_HANDLE_STMT, stmt, "");
    if (error.ConnectionLost()) broken_ = true;
    DropScratch();
    return error;
  }
  SQLFreeStmt(stmt, SQL_CLOSE);
  return std::nullopt;
}

const PhysicalConnection::KnownResult* PhysicalConnection::KnownColumns(const std::string& key, SQLHSTMT stmt,
                                                                        SQLSMALLINT columns) {
  const uint64_t generation = columnsGeneration.load(std::memory_order_relaxed);
  if (generation != columnsGeneration_) {
    columns_.clear();
    columnsGeneration_ = generation;
    return nullptr;
  }
  const auto it = columns_.find(key);
  if (it == columns_.end()) return nullptr;
  if (!SameColumns(stmt, it->second, columns)) {
    columns_.erase(it);
    return nullptr;
  }
  return &it->second;
}

void PhysicalConnection::KeepColumns(const std::string& key, KnownResult described) {
  if (columns_.size() >= kMaxKnownStatements) columns_.clear();
  columns_[key] = std::move(described);
}

PhysicalConnection::Prepared* PhysicalConnection::Reuse(const std::string& key, const std::string& text) {
  if (const auto it = prepared_.find(key); it != prepared_.end()) {
    it->second.lastRun = runs_;
    return &it->second;
  }
  if (!ranOnce_.contains(key)) return nullptr;
  if (prepared_.size() >= kMaxPrepared) {
    auto oldest = prepared_.begin();
    for (auto it = prepared_.begin(); it != prepared_.end(); ++it)
      if (it->second.lastRun < oldest->second.lastRun) oldest = it;
    if (runs_ - oldest->second.lastRun < kIdleRuns) return nullptr;
    SQLFreeHandle(SQL_HANDLE_STMT, oldest->second.handle);
    prepared_.erase(oldest);
  }
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h))) return nullptr;
  // The driver reads the text here and asks the server at the first
  // execution; should it refuse, the text runs on its own as it always did.
  const std::u16string wide = odbc::ToUtf16(text);
  if (!SQL_SUCCEEDED(SQLPrepareW(h, reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(wide.c_str())),
                                 static_cast<SQLINTEGER>(wide.size())))) {
    SQLFreeHandle(SQL_HANDLE_STMT, h);
    ranOnce_.erase(key);
    return nullptr;
  }
  ranOnce_.erase(key);
  Prepared& p = prepared_[key];
  p.handle = h;
  p.lastRun = runs_;
  return &p;
}

void PhysicalConnection::Remember(const std::string& key, const std::string& text) {
  if (ranOnce_.contains(key)) return;
  // Several statements in one text cannot be one prepared statement.
  if (!RefusalOfStatement(text, DriverKind::kPG).empty()) return;
  if (ranOnce_.size() >= kMaxKnownStatements) ranOnce_.clear();
  ranOnce_.insert(key);
}

void PhysicalConnection::DropPrepared(const std::string& key) {
  const auto it = prepared_.find(key);
  if (it == prepared_.end()) return;
  SQLFreeHandle(SQL_HANDLE_STMT, it->second.handle);
  prepared_.erase(it);
}

SQLHSTMT PhysicalConnection::Scratch() {
  if (scratch_ == SQL_NULL_HSTMT) {
    odbc::Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &scratch_), SQL_HANDLE_DBC, dbc_, "statement");
    scratchTimeout_ = 0;
  }
  return scratch_;
}

void PhysicalConnection::DropScratch() {
  if (scratch_ == SQL_NULL_HSTMT) return;
  SQLFreeHandle(SQL_HANDLE_STMT, scratch_);
  scratch_ = SQL_NULL_HSTMT;
}

void PhysicalConnection::DropAllPrepared() {
  for (auto& [key, p] : prepared_) SQLFreeHandle(SQL_HANDLE_STMT, p.handle);
  prepared_.clear();
}

void PhysicalConnection::CheckPrepared() {
  const uint64_t generation = columnsGeneration.load(std::memory_order_relaxed);
  if (generation == preparedGeneration_) return;
  preparedGeneration_ = generation;
  DropAllPrepared();
  // A text must go well again on its own before it is prepared: psqlODBC
  // leaks what it made for a preparation the server refuses (a column
  // dropped meanwhile).
  ranOnce_.clear();
}

void PhysicalConnection::StartTransaction() {
  if (inTransaction_) throw DatabaseError("a transaction is already active");
  const SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_, "starting a transaction");
  inTransaction_ = true;
  transactionRuns_ = 0;
  ++transactions_;
}

void PhysicalConnection::Commit() {
  if (!inTransaction_) throw DatabaseError("no transaction is active");
  // The driver ends a transaction whose link is gone as if committed.
  if (broken_) {
    inTransaction_ = false;
    EndOfTransaction();
    throw DatabaseError("the connection to the database was lost", "08S01");
  }
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT);
  if (!SQL_SUCCEEDED(rc)) {
    inTransaction_ = false;
    EndOfTransaction();
    broken_ = true;  // its state is unknown: it does not go back to the pool
    Fail(SQL_HANDLE_DBC, dbc_, "commit");
  }
  inTransaction_ = false;
  EndOfTransaction();
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

// Others described the tables as they were until now.
void PhysicalConnection::EndOfTransaction() {
  if (!ddlInTransaction_) return;
  ddlInTransaction_ = false;
  ForgetColumnDescriptions();
}

void PhysicalConnection::Rollback() {
  if (!inTransaction_) return;
  inTransaction_ = false;
  EndOfTransaction();
  const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  if (!SQL_SUCCEEDED(rc)) {
    broken_ = true;
    Fail(SQL_HANDLE_DBC, dbc_, "rollback");
  }
  SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
}

bool PhysicalConnection::Usable() const {
  if (broken_ || !connected_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE)
    return false;
  return true;
}

bool PhysicalConnection::Ping() {
  try {
    MemTable scratch;
    // On a statement of its own: psqlODBC leaks the result it made for a
    // prepared statement's run on a link that turns out closed, and the
    // check is where closed links are found.
    RunStatement("select 1", {}, &scratch, {}, false);
    return true;
  } catch (const DatabaseError&) {
    broken_ = true;
    return false;
  }
}

}  // namespace vyn::data
