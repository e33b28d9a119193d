#pragma once
// The in-memory table every part of the server builds, fills and sends: named,
// typed columns and rows of values or NULL. Query results are read into it
// whole; handlers build their own and fill display columns row by row; the
// table streams the suite's programs exchange are written from it and read
// into it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/datetime.h"

namespace vyn {

// The data-access library's column types, by their names in the streams.
enum class FieldType {
  dtUnknown,
  dtBoolean,
  dtInt16,
  dtInt32,
  dtInt64,
  dtSingle,
  dtDouble,
  dtCurrency,
  dtBCD,
  dtFmtBCD,
  dtDateTime,
  dtTime,
  dtDate,
  dtDateTimeStamp,
  dtAnsiString,
  dtWideString,
  dtMemo,
  dtWideMemo,
  dtBlob,
  dtByteString,
  dtGUID,
};

// "dtInt32" and back; the name read is case-sensitive, as written by peers.
std::string_view FieldTypeName(FieldType type);
std::optional<FieldType> FieldTypeFromName(std::string_view name);

bool IsTextType(FieldType type);     // AnsiString, WideString, Memo, WideMemo
bool IsIntegerType(FieldType type);  // Int16, Int32, Int64
bool IsDateType(FieldType type);     // DateTime, Time, Date, DateTimeStamp
bool IsDecimalType(FieldType type);  // Currency, BCD, FmtBCD

struct Column {
  std::string name;
  FieldType type = FieldType::dtUnknown;
  int32_t size = 0;       // characters or bytes of text and binary columns
  int32_t precision = 0;  // digits of decimal columns
  int32_t scale = 0;      // decimal places of decimal columns
  bool allowNull = true;
  bool readOnly = false;
  bool autoInc = false;
  // The caption a screen shows; kept in memory only, never written to the
  // table streams.
  std::string label{};
};

// One cell. The column's type decides which alternative it holds:
//   Boolean -> bool; Int16/32/64 -> int64_t; Single/Double -> double;
//   Currency/BCD/FmtBCD -> Decimal (exact decimal text);
//   Date/Time/DateTime/DateTimeStamp -> DateTimeValue (the suite's date scale);
//   text types -> std::string (UTF-8); Blob/ByteString -> Bytes;
//   GUID -> std::string "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
class Value {
 public:
  struct Decimal {
    std::string text;  // "-1234.5": optional sign, digits, "." and digits
    bool operator==(const Decimal&) const = default;
  };
  struct DateTimeValue {
    TDateTime value = 0;
    bool operator==(const DateTimeValue&) const = default;
  };
  struct Bytes {
    std::string data;
    bool operator==(const Bytes&) const = default;
  };
  using Storage = std::variant<std::monostate, bool, int64_t, double, Decimal, DateTimeValue, std::string, Bytes>;

  Value() = default;  // NULL
  Value(bool v) : v_(v) {}
  Value(int v) : v_(static_cast<int64_t>(v)) {}
  Value(int64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(Decimal v) : v_(std::move(v)) {}
  Value(DateTimeValue v) : v_(v) {}
  Value(Bytes v) : v_(std::move(v)) {}
  static Value Null() { return Value(); }
  static Value FromDateTime(TDateTime v) { return Value(DateTimeValue{v}); }
  static Value FromDecimalText(std::string text) { return Value(Decimal{std::move(text)}); }
  static Value FromBytes(std::string data) { return Value(Bytes{std::move(data)}); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& Raw() const { return v_; }

  // Conversions in the manner of a dataset field: NULL gives 0, empty text
  // or false; numbers convert between each other; text that is no number
  // gives the default.
  bool AsBoolean() const;
  int64_t AsInteger(int64_t def = 0) const;
  double AsFloat(double def = 0) const;
  TDateTime AsDateTime() const;
  // Text: numbers in the Brazilian regional form (decimal comma), dates as
  // dd/mm/yyyy hh:nn:ss (time left out at midnight), booleans "True"/"False".
  std::string AsString() const;

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

class MemTable {
 public:
  using Row = std::vector<Value>;

  MemTable() = default;
  explicit MemTable(std::string name) : name_(std::move(name)) {}

  // The table's component name: the key of its pair in a dataset text.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  const std::vector<Column>& Columns() const { return columns_; }
  size_t ColumnCount() const { return columns_.size(); }
  // The display label of a column (throws std::out_of_range past the end).
  void SetColumnLabel(size_t column, std::string label) { columns_.at(column).label = std::move(label); }
  // Adds a column (existing rows get NULL); a name already present, in any
  // letter case, becomes NAME_1, NAME_2, ... as query results do. Returns its
  // position.
  size_t AddColumn(Column column);
  // Adds the columns in order, as AddColumn each, growing every row once.
  // Returns the position of the first.
  size_t AddColumns(std::vector<Column> columns);
  // Position of a column by name, ignoring letter case; nullopt when absent.
  std::optional<size_t> FindColumn(std::string_view name) const;
  // As FindColumn, but throws std::out_of_range naming the column.
  size_t ColumnIndex(std::string_view name) const;

  size_t RowCount() const { return rows_.size(); }
  bool IsEmpty() const { return rows_.empty(); }
  const std::vector<Row>& Rows() const { return rows_; }
  // Appends a row of NULLs and returns its position.
  size_t AppendRow();
  // Appends a row given whole (as many values as columns, else throws).
  size_t AppendRow(Row row);
  // Places a row given whole before position `row` (at most RowCount()).
  void InsertRow(size_t row, Row values);
  // Removes one row and returns its values; later rows move up by one.
  Row RemoveRow(size_t row);
  // Removes every row; the columns stay.
  void EmptyRows() { rows_.clear(); }
  // Removes rows and columns.
  void Clear();

  const Value& Get(size_t row, size_t column) const;
  const Value& Get(size_t row, std::string_view column) const;
  void Set(size_t row, size_t column, Value value);
  void Set(size_t row, std::string_view column, Value value);

 private:
  // The column, renamed when its name is taken.
  Column Unique(Column column) const;

  std::string name_;
  std::vector<Column> columns_;
  std::vector<Row> rows_;
};

}  // namespace vyn
