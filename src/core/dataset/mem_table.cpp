/*
 * Stores rows of variant cells in a rectangular table and converts a cell to whichever basic type
 * a caller asks for. The table keeps its rows as wide as the column list: adding columns widens
 * existing rows, and whole rows of another width are refused with an exception. Cell access checks
 * both indices first, and access by name resolves the column and then goes through the same check.
 * The conversions answer unsuitable content with zero, false or a default given by the caller.
 */
#include "core/dataset/mem_table.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/regional.h"

namespace vyn {

namespace {

struct TypeName {
  FieldType type;
  std::string_view name;
};

// The array size must match the list: extra slots would hold empty names, which a lookup of an
// empty name would match.
constexpr std::array<TypeName, 21> kTypeNames{{
    {FieldType::dtUnknown, "dtUnknown"},
    {FieldType::dtBoolean, "dtBoolean"},
    {FieldType::dtInt16, "dtInt16"},
    {FieldType::dtInt32, "dtInt32"},
    {FieldType::dtInt64, "dtInt64"},
    {FieldType::dtSingle, "dtSingle"},
    {FieldType::dtDouble, "dtDouble"},
    {FieldType::dtCurrency, "dtCurrency"},
    {FieldType::dtBCD, "dtBCD"},
    {FieldType::dtFmtBCD, "dtFmtBCD"},
    {FieldType::dtDateTime, "dtDateTime"},
    {FieldType::dtTime, "dtTime"},
    {FieldType::dtDate, "dtDate"},
    {FieldType::dtDateTimeStamp, "dtDateTimeStamp"},
    {FieldType::dtAnsiString, "dtAnsiString"},
    {FieldType::dtWideString, "dtWideString"},
    {FieldType::dtMemo, "dtMemo"},
    {FieldType::dtWideMemo, "dtWideMemo"},
    {FieldType::dtBlob, "dtBlob"},
    {FieldType::dtByteString, "dtByteString"},
    {FieldType::dtGUID, "dtGUID"},
}};

// Doubles beyond this magnitude do not fit an int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;

// Drops the fraction towards zero, so -2.7 gives -2; infinities, NaN and values out of range give
// nullopt.
std::optional<int64_t> TruncateToInt64(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  // The bounds differ because -2^63 fits an int64_t while 2^63 does not; casting an out-of-range
  // double would be undefined.
  if (t >= kInt64Limit || t < -kInt64Limit) return std::nullopt;
  return static_cast<int64_t>(t);
}

// Decimal text uses "." whatever the regional settings say.
std::optional<double> ParseDecimalText(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The integer part of decimal text, exactly; nullopt when it is no number or
// does not fit.
std::optional<int64_t> DecimalIntegerPart(std::string_view text) {
  const size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  // ".5" and "-.5" have no whole digits but count as 0; a bare sign or empty text is no number.
  if (whole.empty() || whole == "-" || whole == "+") {
    if (dot == std::string_view::npos) return std::nullopt;
    return int64_t{0};
  }
  if (whole.front() == '+') whole.remove_prefix(1);
  // Parsed as an integer because a double would turn 9007199254740993 into 9007199254740992.
  return TryStrToInt64(whole);
}

std::optional<double> TextToFloat(std::string_view text) {
  if (auto v = TryStrToFloat(text)) return v;
  return std::nullopt;
}

}  // namespace

std::string_view FieldTypeName(FieldType type) {
  for (const TypeName& t : kTypeNames)
    if (t.type == type) return t.name;
  return "dtUnknown";
}

// nullopt marks an unknown name, while "dtUnknown" itself is a match. The comparison is exact, so
// case matters here.
std::optional<FieldType> FieldTypeFromName(std::string_view name) {
  for (const TypeName& t : kTypeNames)
    if (t.name == name) return t.type;
  return std::nullopt;
}

bool IsTextType(FieldType type) {
  return type == FieldType::dtAnsiString || type == FieldType::dtWideString || type == FieldType::dtMemo ||
         type == FieldType::dtWideMemo;
}

bool IsIntegerType(FieldType type) {
  return type == FieldType::dtInt16 || type == FieldType::dtInt32 || type == FieldType::dtInt64;
}

bool IsDateType(FieldType type) {
  return type == FieldType::dtDateTime || type == FieldType::dtTime || type == FieldType::dtDate ||
         type == FieldType::dtDateTimeStamp;
}

bool IsDecimalType(FieldType type) {
  return type == FieldType::dtCurrency || type == FieldType::dtBCD || type == FieldType::dtFmtBCD;
}

// ---- Value ------------------------------------------------------------------

bool Value::AsBoolean() const {
  // One overload per alternative; a missing one would fail to compile or convert silently to
  // another type.
  struct Visitor {
    bool operator()(std::monostate) const { return false; }
    bool operator()(bool v) const { return v; }
    bool operator()(int64_t v) const { return v != 0; }
    bool operator()(double v) const { return v != 0; }
    bool operator()(const Decimal& v) const {
      const auto d = ParseDecimalText(v.text);
      return d && *d != 0;
    }
    bool operator()(const DateTimeValue& v) const { return v.value != 0; }
    // Text other than True or False is tried as a number: "2" is true, "0" and "abc" are false.
    bool operator()(const std::string& v) const {
      if (SameText(v, "True")) return true;
      if (SameText(v, "False")) return false;
      const auto d = TextToFloat(v);
      return d && *d != 0;
    }
    bool operator()(const Bytes&) const { return false; }
  };
  return std::visit(Visitor{}, v_);
}

// def stands in for content that cannot be converted, such as bytes, non-numeric text or a number
// out of range. Null and empty text give 0 instead, whatever def is.
int64_t Value::AsInteger(int64_t def) const {
  struct Visitor {
    int64_t def;
    int64_t operator()(std::monostate) const { return 0; }
    int64_t operator()(bool v) const { return v ? 1 : 0; }
    int64_t operator()(int64_t v) const { return v; }
    int64_t operator()(double v) const { return TruncateToInt64(v).value_or(def); }
    int64_t operator()(const Decimal& v) const { return DecimalIntegerPart(v.text).value_or(def); }
    int64_t operator()(const DateTimeValue& v) const { return TruncateToInt64(v.value).value_or(def); }
    int64_t operator()(const std::string& v) const {
      if (v.empty()) return 0;
      // Integer text is tried first, since going through a double could lose digits beyond 2^53.
      if (auto i = TryStrToInt64(v)) return *i;
      if (auto d = TextToFloat(v)) return TruncateToInt64(*d).value_or(def);
      return def;
    }
    int64_t operator()(const Bytes&) const { return def; }
  };
  return std::visit(Visitor{def}, v_);
}

double Value::AsFloat(double def) const {
  struct Visitor {
    double def;
    double operator()(std::monostate) const { return 0; }
    double operator()(bool v) const { return v ? 1 : 0; }
    double operator()(int64_t v) const { return static_cast<double>(v); }
    double operator()(double v) const { return v; }
    double operator()(const Decimal& v) const { return ParseDecimalText(v.text).value_or(def); }
    double operator()(const DateTimeValue& v) const { return v.value; }
    double operator()(const std::string& v) const {
      if (v.empty()) return 0;
      return TextToFloat(v).value_or(def);
    }
    double operator()(const Bytes&) const { return def; }
  };
  return std::visit(Visitor{def}, v_);
}

// Numbers are taken as date-time values as they stand. Text goes to TryStrToDateTime() first and
// is then tried as ISO 8601; failure gives 0, the same as null.
TDateTime Value::AsDateTime() const {
  struct Visitor {
    TDateTime operator()(std::monostate) const { return 0; }
    TDateTime operator()(bool) const { return 0; }
    TDateTime operator()(int64_t v) const { return static_cast<double>(v); }
    TDateTime operator()(double v) const { return v; }
    TDateTime operator()(const Decimal& v) const { return ParseDecimalText(v.text).value_or(0); }
    TDateTime operator()(const DateTimeValue& v) const { return v.value; }
    TDateTime operator()(const std::string& v) const {
      if (auto d = TryStrToDateTime(v)) return *d;
      if (auto d = TryISO8601ToDate(v)) return *d;
      return 0;
    }
    TDateTime operator()(const Bytes&) const { return 0; }
  };
  return std::visit(Visitor{}, v_);
}

std::string Value::AsString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(bool v) const { return v ? "True" : "False"; }
    std::string operator()(int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return FloatToStr(v); }
    // The digits are copied from the text, so trailing zeros survive: "12.50" gives "12,50".
    std::string operator()(const Decimal& v) const {
      std::string out = v.text;
      for (char& c : out)
        if (c == '.') c = ',';
      return out;
    }
    std::string operator()(const DateTimeValue& v) const { return DateTimeToStr(v.value); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Bytes& v) const { return v.data; }
  };
  return std::visit(Visitor{}, v_);
}

// ---- MemTable ---------------------------------------------------------------

size_t MemTable::AddColumn(Column column) {
  columns_.push_back(Unique(std::move(column)));
  for (Row& row : rows_) row.emplace_back();
  return columns_.size() - 1;
}

// Widens each row once for the whole batch. Returns the index of the first new column, which for
// an empty batch equals the column count.
size_t MemTable::AddColumns(std::vector<Column> columns) {
  const size_t first = columns_.size();
  columns_.reserve(first + columns.size());
  // Added one by one, so that names also become unique within the batch: "A", "A" ends as "A",
  // "A_1".
  for (Column& column : columns) columns_.push_back(Unique(std::move(column)));
  for (Row& row : rows_) {
    row.reserve(columns_.size());
    row.resize(columns_.size());
  }
  return first;
}

// Names differing in case alone collide. With columns Name and name_1, a new NAME becomes NAME_2,
// since NAME_1 is taken too. Must run before the column joins columns_, or it would collide with
// itself.
Column MemTable::Unique(Column column) const {
  if (FindColumn(column.name)) {
    // One pass over the names, so that wide results with many repeats stay
    // quadratic at worst.
    std::unordered_set<std::string> taken;
    for (const Column& c : columns_) taken.insert(LowerCase(c.name));
    const std::string base = column.name;
    for (size_t n = 1;; ++n) {
      std::string candidate = base + "_" + std::to_string(n);
      if (!taken.count(LowerCase(candidate))) {
        column.name = std::move(candidate);
        break;
      }
    }
  }
  return column;
}

std::optional<size_t> MemTable::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (SameText(columns_[i].name, name)) return i;
  return std::nullopt;
}

size_t MemTable::ColumnIndex(std::string_view name) const {
  if (auto i = FindColumn(name)) return *i;
  throw std::out_of_range("column '" + std::string(name) + "' not found in table '" + name_ + "'");
}

size_t MemTable::AppendRow() {
  rows_.emplace_back(columns_.size());
  return rows_.size() - 1;
}

// The width is checked before anything is stored, so a refused row leaves the table as it was.
size_t MemTable::AppendRow(Row row) {
  if (row.size() != columns_.size())
    throw std::invalid_argument("row of " + std::to_string(row.size()) + " values for a table of " +
                                std::to_string(columns_.size()) + " columns");
  rows_.push_back(std::move(row));
  return rows_.size() - 1;
}

void MemTable::InsertRow(size_t row, Row values) {
  // row may equal the row count, which appends; DataSet::RestoreDeleted() relies on this when it
  // clamps a position to the end.
  if (row > rows_.size())
    throw std::out_of_range("row " + std::to_string(row) + " past the end of table '" + name_ + "'");
  if (values.size() != columns_.size())
    throw std::invalid_argument("row of " + std::to_string(values.size()) + " values for a table of " +
                                std::to_string(columns_.size()) + " columns");
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row), std::move(values));
}

// Later rows move down by one, so indices held elsewhere must be adjusted, as
// DataSet::RemovePhysical() does for its view.
MemTable::Row MemTable::RemoveRow(size_t row) {
  if (row >= rows_.size())
    throw std::out_of_range("row " + std::to_string(row) + " out of range in table '" + name_ + "'");
  Row values = std::move(rows_[row]);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(row));
  return values;
}

// The columns go as well, so new ones must be added before rows can hold values; the table keeps
// its name.
void MemTable::Clear() {
  rows_.clear();
  columns_.clear();
}

namespace {
// The column is checked against the column count rather than the row's own length, which is enough
// because rows are kept that wide. Indices are unsigned, so a negative one arrives as a huge value
// and is refused.
void CheckCell(const std::string& table, size_t rows, size_t columns, size_t row, size_t column) {
  if (row >= rows)
    throw std::out_of_range("row " + std::to_string(row) + " out of range in table '" + table + "' (" +
                            std::to_string(rows) + " rows)");
  if (column >= columns)
    throw std::out_of_range("column " + std::to_string(column) + " out of range in table '" + table + "' (" +
                            std::to_string(columns) + " columns)");
}
}  // namespace

// The reference points into the row storage, so adding or removing rows may leave it dangling;
// copy the value to keep it.
const Value& MemTable::Get(size_t row, size_t column) const {
  CheckCell(name_, rows_.size(), columns_.size(), row, column);
  return rows_[row][column];
}

const Value& MemTable::Get(size_t row, std::string_view column) const { return Get(row, ColumnIndex(column)); }

// Overwrites without keeping the old value, which is why DataSet::StoreBuffer() logs the row
// before it calls this.
void MemTable::Set(size_t row, size_t column, Value value) {
  CheckCell(name_, rows_.size(), columns_.size(), row, column);
  rows_[row][column] = std::move(value);
}

// An unknown name throws in ColumnIndex(), before anything is written.
void MemTable::Set(size_t row, std::string_view column, Value value) {
  Set(row, ColumnIndex(column), std::move(value));
}

}  // namespace vyn
