// The JSON table document ({"FDBS":...}), both ways; the encoding table is
// in table_stream_format.h.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "messaging/table_stream_format.h"

namespace vyn {
namespace table_stream_detail {
namespace {

using Json = nlohmann::ordered_json;

// ---- reading and writing cells -----------------------------------------------

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string JsonDate(const DateTimeParts& p) {
  std::string y = std::to_string(p.year);
  // Pads the year to four digits, so year 33 gives "0033"; ParseJsonDateTime takes exactly four.
  // The length test comes before the subtraction because that is unsigned and would wrap for a
  // longer year.
  y.insert(0, y.size() < 4 ? 4 - y.size() : 0, '0');
  return y + TwoDigits(p.month) + TwoDigits(p.day);
}

std::string JsonTime(const DateTimeParts& p) {
  return TwoDigits(p.hour) + TwoDigits(p.minute) + TwoDigits(p.second);
}

// Exactly n decimal digits starting at `at`, or nothing if the text ends too soon or another
// character, a sign or blank included, turns up. Callers can therefore probe a field without
// checking the length first.
std::optional<int> Digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (size_t k = at; k < at + n; ++k) {
    if (s[k] < '0' || s[k] > '9') return std::nullopt;
    v = v * 10 + (s[k] - '0');
  }
  return v;
}

// "hhnnss", optionally followed by "zzz" or ".zzz".
std::optional<TDateTime> ParseJsonTime(std::string_view s) {
  // The three fields must be digits before the total length picks the form: "123456" has no
  // milliseconds, "123456789" and "123456.789" both give 789 of them, and any other length is
  // refused.
  const auto h = Digits(s, 0, 2), n = Digits(s, 2, 2), sec = Digits(s, 4, 2);
  if (!h || !n || !sec) return std::nullopt;
  std::optional<int> ms = 0;
  if (s.size() == 9)
    ms = Digits(s, 6, 3);
  else if (s.size() == 10 && s[6] == '.')
    ms = Digits(s, 7, 3);
  else if (s.size() != 6)
    return std::nullopt;
  // Empty only when the three characters after the seconds were not all digits; the six-character
  // form keeps the 0 set above.
  if (!ms) return std::nullopt;
  return TryEncodeTime(*h, *n, *sec, *ms);
}

// "yyyymmdd", "yyyymmddThhnnss[zzz]" or, leniently, ISO 8601.
std::optional<TDateTime> ParseJsonDateTime(std::string_view s) {
  const auto y = Digits(s, 0, 4), m = Digits(s, 4, 2), d = Digits(s, 6, 2);
  // Three filled fields prove at least eight characters, and the length test comes before s[8], so
  // that index stays inside the text. "2024-05-01" fails at its month field, which reads "-0", and
  // goes on to the ISO parser.
  if (y && m && d && (s.size() == 8 || s[8] == 'T')) {
    const auto date = TryEncodeDate(*y, *m, *d);
    if (!date) return std::nullopt;
    if (s.size() == 8) return date;
    const auto time = ParseJsonTime(s.substr(9));
    if (!time) return std::nullopt;
    // In a TDateTime the fraction counts forward from midnight whatever the sign of the day, so
    // for a negative day the time is subtracted: day -2 at 06:00 is -2.25, not -1.75.
    return *date < 0 ? *date - *time : *date + *time;
  }
  return TryISO8601ToDate(s);
}

// Whole numbers are written as JSON integers, so 12 appears as 12 and not as 12.0. The parse must
// use up the whole text; a number too large for int64 fails it and goes on as a double.
Json DecimalToJson(const DecimalDigits& d) {
  const std::string text = d.Text();
  if (d.fraction.empty()) {
    int64_t i = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (ec == std::errc() && end == text.data() + text.size()) return Json(i);
  }
  double v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return Json(v);
}

// The JSON value of a non-NULL cell; null stands for "leave the key out".
Json JsonCell(const Column& c, const Value& v) {
  // The cell may hold a wider value than its column type allows. IntegerOf and the currency check
  // fail in that case, so a number that the column could not hold is not written.
  switch (c.type) {
    case FieldType::dtBoolean: return Json(v.AsBoolean());
    case FieldType::dtInt16: return Json(IntegerOf(v, c, INT16_MIN, INT16_MAX));
    case FieldType::dtInt32: return Json(IntegerOf(v, c, INT32_MIN, INT32_MAX));
    case FieldType::dtInt64: return Json(v.AsInteger());
    case FieldType::dtSingle:
    case FieldType::dtDouble: {
      const double f = v.AsFloat();
      // JSON has no notation for NaN or infinity. The default-made Json is null, which JsonRows
      // takes as the sign to leave the key out.
      return std::isfinite(f) ? Json(f) : Json();
    }
    case FieldType::dtCurrency: {
      // Digits within four places are written as they are. Longer ones go through the scaled
      // integer and back: 1.23456 becomes 12346 units and then 1.2346, the same rounding as the
      // currency conversion uses elsewhere.
      DecimalDigits d = DecimalOf(v, c);
      CurrencyUnits(d, c);  // range check
      if (d.fraction.size() > 4) d = *ParseDecimal(CurrencyText(CurrencyUnits(d, c)));
      return DecimalToJson(d);
    }
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: return DecimalToJson(DecimalOf(v, c));
    case FieldType::dtDate: return Json(JsonDate(SplitDate(v.AsDateTime(), c).parts));
    case FieldType::dtTime: return Json(JsonTime(SplitDate(v.AsDateTime(), c).parts));
    case FieldType::dtDateTime:
    case FieldType::dtDateTimeStamp: {
      const DateTimeParts p = SplitDate(v.AsDateTime(), c).parts;
      return Json(JsonDate(p) + "T" + JsonTime(p));
    }
    case FieldType::dtBlob:
    case FieldType::dtByteString: {
      // Stored bytes are encoded as they are; a cell holding something else is turned into text
      // first and the bytes of that text are encoded.
      const auto* bytes = std::get_if<Value::Bytes>(&v.Raw());
      return Json(CodificaBase64(bytes ? bytes->data : v.AsString()));
    }
    case FieldType::dtGUID: {
      // Going through the 16 raw bytes checks the text and gives one spelling, whether the cell
      // had braces, no braces or bare digits.
      const auto raw = GuidToBytes(v.AsString());
      if (!raw) Fail("column '" + c.name + "': '" + v.AsString() + "' is no GUID");
      return Json(GuidToText(*raw));
    }
    default: return Json(v.AsString());
  }
}

// A pointer into the object, not a copy, so it lasts no longer than the unmodified document. A
// missing key and a value that is no object both give nullptr, which lets callers look up keys
// without testing the type first.
const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string gives its content without quotes, any other value its compact JSON text: 12 gives "12".
// The replace handler keeps dump from throwing on invalid UTF-8, which matters because BadCell
// uses this to build error messages.
std::string JsonText(const Json& j) {
  return j.is_string() ? j.get<std::string>()
                       : j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void BadCell(const Column& c, const Json& j) {
  Fail("column '" + c.name + "': unreadable value " + JsonText(j));
}


// Any number other than zero counts as true. Strings follow the text-to-boolean conversion of
// Value, so this reader has no list of accepted words of its own.
Value ReadJsonBoolean(const Column& c, const Json& j) {
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number()) return Value(j.get<double>() != 0);
  if (j.is_string()) return Value(Value(j.get<std::string>()).AsBoolean());
  BadCell(c, j);
}

Value ReadJsonInteger(const Column& c, const Json& j) {
  std::optional<int64_t> v;
  // The unsigned test must come first, because is_number_integer is also true for unsigned
  // numbers. One above INT64_MAX leaves v empty and ends in BadCell instead of wrapping to a
  // negative value.
  if (j.is_number_unsigned()) {
    if (j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) v = j.get<int64_t>();
  } else if (j.is_number_integer()) {
    v = j.get<int64_t>();
  } else if (j.is_number_float()) {
    const double f = j.get<double>();
    // 5.0 is taken as 5 and 5.5 is refused. The bound lies just under 2^63, so the cast to int64
    // is defined; NaN fails the first comparison.
    if (std::trunc(f) == f && std::fabs(f) < 9.2e18) v = static_cast<int64_t>(f);
  } else if (j.is_string()) {
    v = TryStrToInt64(j.get<std::string>());
  }
  // The range follows the column type: 40000 in a dtInt16 column exceeds 32767 and is refused
  // rather than cut to 16 bits.
  const int64_t lo = c.type == FieldType::dtInt16 ? INT16_MIN
                     : c.type == FieldType::dtInt32 ? INT32_MIN : INT64_MIN;
  const int64_t hi = c.type == FieldType::dtInt16 ? INT16_MAX
                     : c.type == FieldType::dtInt32 ? INT32_MAX : INT64_MAX;
  if (!v || *v < lo || *v > hi) BadCell(c, j);
  return Value(*v);
}

Value ReadJsonFloat(const Column& c, const Json& j) {
  if (j.is_number()) return Value(j.get<double>());
  if (j.is_string()) {
    const std::string s = j.get<std::string>();
    // ParseDecimal accepts a comma as the decimal sign and Text() writes a point, so "1,5" reaches
    // from_chars as "1.5", the form it can read in any locale.
    if (auto d = ParseDecimal(s)) {
      double f = 0;
      const std::string t = d->Text();
      std::from_chars(t.data(), t.data() + t.size(), f);
      return Value(f);
    }
  }
  BadCell(c, j);
}

Value ReadJsonDecimal(const Column& c, const Json& j) {
  // Integers are turned into text directly so that long ones keep all their digits; a detour
  // through double would round them past about 15 digits. A number the JSON parser already holds
  // as a double goes through DecimalFromDouble.
  std::optional<DecimalDigits> d;
  if (j.is_number_unsigned())
    d = ParseDecimal(std::to_string(j.get<uint64_t>()));
  else if (j.is_number_integer())
    d = ParseDecimal(std::to_string(j.get<int64_t>()));
  else if (j.is_number_float())
    d = DecimalFromDouble(j.get<double>());
  else if (j.is_string())
    d = ParseDecimal(j.get<std::string>());
  if (!d) BadCell(c, j);
  return Value::FromDecimalText(d->Text());
}

Value ReadJsonDate(const Column& c, const Json& j) {
  if (!j.is_string()) BadCell(c, j);
  const auto v = ParseJsonDateTime(j.get<std::string>());
  if (!v) BadCell(c, j);
  // A dtDate column drops the time of day; the other two date types keep it.
  return Value::FromDateTime(c.type == FieldType::dtDate ? DateOf(*v) : *v);
}

Value ReadJsonTime(const Column& c, const Json& j) {
  if (!j.is_string()) BadCell(c, j);
  const std::string s = j.get<std::string>();
  // A plain time is tried first, then a full date-time of which the time part is kept:
  // "20240501T123000" is too long for the first form and gives 12:30:00. A date alone gives
  // midnight.
  auto v = ParseJsonTime(s);
  if (!v) {
    v = ParseJsonDateTime(s);
    if (v) v = TimeOf(*v);
  }
  if (!v) BadCell(c, j);
  return Value::FromDateTime(*v);
}

Value ReadJsonBytes(const Column& c, const Json& j) {
  if (!j.is_string()) BadCell(c, j);
  // The decoder's exception says nothing of the column, so it is replaced by the BadCell message,
  // which names both the column and the value.
  try {
    return Value::FromBytes(DecodeBase64Text(j.get<std::string>()));
  } catch (const std::exception&) {
    BadCell(c, j);
  }
}

Value ReadJsonGuid(const Column& c, const Json& j) {
  const auto raw = j.is_string() ? GuidToBytes(j.get<std::string>()) : std::nullopt;
  if (!raw) BadCell(c, j);
  return Value(GuidToText(*raw));
}

Value ReadJsonCell(const Column& c, const Json& j) {
  // An explicit null reads the same as an absent key. Handling it here means the typed readers
  // below do not meet a null.
  if (j.is_null()) return Value();
  switch (c.type) {
    case FieldType::dtBoolean: return ReadJsonBoolean(c, j);
    case FieldType::dtInt16:
    case FieldType::dtInt32:
    case FieldType::dtInt64: return ReadJsonInteger(c, j);
    case FieldType::dtSingle:
    case FieldType::dtDouble: return ReadJsonFloat(c, j);
    case FieldType::dtCurrency:
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: return ReadJsonDecimal(c, j);
    case FieldType::dtDate:
    case FieldType::dtDateTime:
    case FieldType::dtDateTimeStamp: return ReadJsonDate(c, j);
    case FieldType::dtTime: return ReadJsonTime(c, j);
    case FieldType::dtBlob:
    case FieldType::dtByteString: return ReadJsonBytes(c, j);
    case FieldType::dtGUID: return ReadJsonGuid(c, j);
    // The text types take whatever JSON value they are given: a number 12 in a text column is read
    // as "12".
    default: return Value(JsonText(j));
  }
}

int32_t JsonInt(const Json& object, const char* key) {
  const Json* j = Member(object, key);
  // An absent attribute and one of another JSON type both count as 0, so a column entry without
  // Size, Precision or Scale is still readable.
  if (!j || !j->is_number_integer()) return 0;
  const int64_t v = j->get<int64_t>();
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

bool JsonBool(const Json& object, const char* key) {
  // Absent counts as false, which matches JsonColumn: it leaves flags such as AllowNull out when
  // they are not set.
  const Json* j = Member(object, key);
  return j && j->is_boolean() && j->get<bool>();
}

Column ReadJsonColumn(const Json& j) {
  if (!j.is_object()) Fail("column entry is not an object");
  const Json* name = Member(j, "Name");
  const Json* type = Member(j, "DataType");
  if (!name || !name->is_string()) Fail("column without a name");
  // The name is taken before DataType is checked so that the later errors can tell which column
  // they mean.
  Column c;
  c.name = name->get<std::string>();
  if (!type || !type->is_string()) Fail("column '" + c.name + "' has no DataType");
  const std::string typeName = type->get<std::string>();
  // JsonColumn writes type names without their "dt", so "Int32" is first looked up as "dtInt32".
  // The second lookup also accepts names that already carry the prefix.
  auto t = FieldTypeFromName("dt" + typeName);
  if (!t) t = FieldTypeFromName(typeName);
  if (!t || *t == FieldType::dtUnknown) Fail("unknown DataType '" + typeName + "'");
  c.type = *t;
  c.size = JsonInt(j, "Size");
  c.precision = JsonInt(j, "Precision");
  c.scale = JsonInt(j, "Scale");
  c.allowNull = JsonBool(j, "AllowNull");
  c.readOnly = JsonBool(j, "ReadOnly");
  c.autoInc = JsonBool(j, "AutoInc");
  return c;
}

// The values of a row: Current over Original; a bare object in the
// data-only form.
const Json* RowData(const Json& row) {
  // The result points into the row. When neither member is an object, the row itself comes back,
  // and callers compare the pointer with &row to know that bookkeeping keys may lie among the
  // values.
  if (const Json* current = Member(row, "Current"); current && current->is_object())
    return current;
  if (const Json* original = Member(row, "Original"); original && original->is_object())
    return original;
  return &row;
}

bool IsRowBookkeeping(const std::string& key) {
  return key == "RowID" || key == "RowPriorState" || key == "Original" || key == "Current";
}


// The first table of the document; more are reported and left unread.
const Json& FirstTable(const Json& root, const TableStreamLog& log) {
  const Json* fdbs = Member(root, "FDBS");
  if (!fdbs || !fdbs->is_object()) Fail("no FDBS object");
  const Json* manager = Member(*fdbs, "Manager");
  // TableList is expected under Manager, or directly under FDBS when there is no Manager. The
  // reference returned below points into root, which must stay alive while the table is read.
  const Json* tables = manager ? Member(*manager, "TableList") : Member(*fdbs, "TableList");
  if (!tables || !tables->is_array() || tables->empty()) Fail("the document holds no table");
  if (tables->size() > 1 && log)
    log("table stream: " + std::to_string(tables->size()) +
        " tables in the document; only the first is read");
  const Json& t = tables->front();
  if (!t.is_object()) Fail("table entry is not an object");
  return t;
}

// Row keys find their columns ignoring letter case, as FindColumn does.
using ColumnsByName = std::unordered_map<std::string, size_t>;

void ReadColumnList(const Json& columns, MemTable& table, ColumnsByName& byName) {
  if (!columns.is_array()) Fail("ColumnList is not a list");
  if (columns.size() > kMaxColumns) Fail("more than 4096 columns");
  for (const Json& c : columns) table.AddColumn(ReadJsonColumn(c));
  // emplace keeps an entry that is already there, so if two names become equal in lower case, row
  // values go to the first of the columns.
  for (size_t i = 0; i < table.ColumnCount(); ++i)
    byName.emplace(LowerCase(table.Columns()[i].name), i);
}

// The data-only form: columns in the order their keys first appear.
void ColumnsFromRows(const Json& rows, MemTable& table, ColumnsByName& byName) {
  // All rows are walked, because a later one may bring a key the earlier ones left out: {"a":1}
  // followed by {"b":2,"A":3} gives the columns a and b. Without a column list there are no types,
  // so each column becomes wide text.
  for (const Json& row : rows) {
    const Json* data = RowData(row);
    if (!data->is_object()) continue;
    for (const auto& [key, value] : data->items()) {
      if (data == &row && IsRowBookkeeping(key)) continue;
      if (byName.count(LowerCase(key))) continue;
      if (table.ColumnCount() >= kMaxColumns) Fail("more than 4096 columns");
      byName[LowerCase(key)] = table.AddColumn({.name = key, .type = FieldType::dtWideString});
    }
  }
}

void ReadRows(const Json& rows, size_t textSize, bool dataOnly, const ColumnsByName& byName, MemTable& table,
              const TableStreamLog& log) {
  std::set<std::string> unknownKeys;
  // A NULL cell takes no text, so a short document could ask for a huge table. The limit is four
  // cells per byte plus 1048576: a document of 1000 bytes may hold 1052576 cells. It is checked
  // before the first row is allocated.
  const size_t cellLimit = 4 * textSize + (size_t{1} << 20);
  if (rows.size() * std::max<size_t>(1, table.ColumnCount()) > cellLimit)
    Fail("more cells than the document can justify");
  for (const Json& row : rows) {
    if (!row.is_object()) Fail("row entry is not an object");
    const Json* data = RowData(row);
    // The row starts with one NULL per column, so a column whose key is absent needs no further
    // step.
    MemTable::Row values(table.ColumnCount());
    for (const auto& [key, value] : data->items()) {
      if (data == &row && IsRowBookkeeping(key)) continue;
      const auto found = byName.find(LowerCase(key));
      const std::optional<size_t> index =
          found == byName.end() ? std::nullopt : std::optional<size_t>(found->second);
      if (!index) {
        // The set limits the log to one line per unknown key, however many rows repeat it.
        if (unknownKeys.insert(key).second && log)
          log("table stream: row value '" + key + "' matches no column");
        continue;
      }
      const Column& c = table.Columns()[*index];
      // Columns taken from the rows are all wide text, so their values are kept as JSON text, true
      // as "true". A null still goes to ReadJsonCell to become NULL rather than the word "null".
      values[*index] = dataOnly && !value.is_null() ? Value(JsonText(value))
                                                    : ReadJsonCell(c, value);
    }
    table.AppendRow(std::move(values));
  }
}

MemTable ReadJson(std::string_view text, const TableStreamLog& log) {
  // With exceptions switched off the parser returns a discarded value on bad input, tested on the
  // next line.
  const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) Fail("invalid JSON");
  const Json& t = FirstTable(root, log);

  MemTable table;
  if (const Json* name = Member(t, "Name"); name && name->is_string())
    table.SetName(name->get<std::string>());
  const Json* columns = Member(t, "ColumnList");
  const Json* rows = Member(t, "RowList");
  if (rows && !rows->is_array()) Fail("RowList is not a list");
  // It is the absence of ColumnList that selects the data-only form. A list that is present but
  // empty gives a table without columns, and the row values are then reported as unmatched.
  const bool dataOnly = !columns;
  ColumnsByName byName;
  if (columns)
    ReadColumnList(*columns, table, byName);
  else if (rows)
    ColumnsFromRows(*rows, table, byName);
  if (!rows) return table;
  ReadRows(*rows, text.size(), dataOnly, byName, table, log);
  return table;
}

// ---- writing -----------------------------------------------------------------

Json JsonColumn(const MemTable& table, size_t i) {
  const Column& c = table.Columns()[i];
  // Stops an untyped column here, before JsonCell could write its cells as plain text under its
  // default case.
  if (c.type == FieldType::dtUnknown) Fail("column '" + c.name + "' has no type");
  const ColumnShape shape = ShapeOf(table, i);
  // ordered_json keeps keys in the order they are assigned, so the order of these lines is the
  // order in the document; moving one changes the output.
  Json j = Json::object();
  j["class"] = "Column";
  j["Name"] = c.name;
  j["SourceName"] = c.name;
  j["SourceID"] = i + 1;
  // Drops the leading "dt"; ReadJsonColumn puts it back.
  j["DataType"] = std::string(FieldTypeName(c.type).substr(2));
  if (HasPrecision(c.type)) {
    j["Precision"] = shape.precision;
    j["Scale"] = shape.scale;
  }
  if (HasSize(c.type)) j["Size"] = shape.size;
  j["Searchable"] = true;
  if (c.allowNull) j["AllowNull"] = true;
  if (IsBlobData(c.type)) j["BlobData"] = true;
  if (c.readOnly) j["ReadOnly"] = true;
  if (c.autoInc) j["AutoInc"] = true;
  j["Base"] = true;
  if (c.allowNull) j["OAllowNull"] = true;
  j["OInUpdate"] = true;
  j["OInWhere"] = true;
  if (c.autoInc) j["OAfterInsChanged"] = true;
  j["OriginColName"] = c.name;
  if (HasPrecision(c.type)) {
    j["SourcePrecision"] = shape.precision;
    j["SourceScale"] = shape.scale;
  }
  // Sized columns carry their size twice: a Size of 50 also appears as SourcePrecision 50 and
  // SourceSize 50.
  if (HasSize(c.type)) {
    j["SourcePrecision"] = shape.size;
    j["SourceSize"] = shape.size;
  }
  return j;
}

Json JsonRows(const MemTable& table) {
  Json rows = Json::array();
  for (size_t r = 0; r < table.RowCount(); ++r) {
    Json original = Json::object();
    const MemTable::Row& row = table.Rows()[r];
    for (size_t c = 0; c < row.size(); ++c) {
      // A NULL is expressed by leaving out its key. The test below does the same for values
      // JsonCell could not express.
      if (row[c].IsNull()) continue;
      Json v = JsonCell(table.Columns()[c], row[c]);
      if (!v.is_null()) original[table.Columns()[c].name] = std::move(v);
    }
    Json j = Json::object();
    j["RowID"] = r;
    j["Original"] = std::move(original);
    rows.push_back(std::move(j));
  }
  return rows;
}

// The column and row trees are taken by value and moved in, so a large table is not copied again
// on its way into the document.
Json JsonTable(const MemTable& table, Json columns, Json rows) {
  Json t = Json::object();
  t["class"] = "Table";
  t["Name"] = table.Name();
  t["SourceName"] = table.Name();
  t["SourceID"] = 1;
  t["TabID"] = 0;
  t["EnforceConstraints"] = false;
  t["MinimumCapacity"] = 50;
  t["ColumnList"] = std::move(columns);
  t["ConstraintList"] = Json::array();
  t["ViewList"] = Json::array();
  t["RowList"] = std::move(rows);
  return t;
}

// The document around the table.
Json JsonDocument(Json t) {
  Json manager = Json::object();
  manager["UpdatesRegistry"] = true;
  manager["TableList"] = Json::array();
  manager["TableList"].push_back(std::move(t));
  manager["RelationList"] = Json::array();
  Json journal = Json::object();
  journal["Changes"] = Json::array();
  manager["UpdatesJournal"] = std::move(journal);
  Json fdbs = Json::object();
  fdbs["Version"] = kWriteVersion;
  fdbs["Manager"] = std::move(manager);
  Json root = Json::object();
  root["FDBS"] = std::move(fdbs);
  return root;
}

}  // namespace
}  // namespace table_stream_detail

using namespace table_stream_detail;

std::string TableToJsonStream(const MemTable& table) {
  Json columns = Json::array();
  // Columns are built before rows, so an untyped column or a shape that fails stops the work
  // before any cell is converted.
  for (size_t i = 0; i < table.ColumnCount(); ++i) columns.push_back(JsonColumn(table, i));
  Json rows = JsonRows(table);
  const Json root = JsonDocument(JsonTable(table, std::move(columns), std::move(rows)));
  // Writes one line without indentation and leaves non-ASCII text as raw UTF-8. Invalid UTF-8 in a
  // cell is replaced by the substitute character instead of making the whole write throw.
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MemTable TableFromJsonStream(std::string_view json, const TableStreamLog& log) {
  // Errors raised by Fail pass with their own message. Other standard exceptions, from the JSON
  // library or the value conversions, are reworded through Fail, so callers have one error type to
  // handle for an unreadable document.
  try {
    return ReadJson(json, log);
  } catch (const TableStreamError&) {
    throw;
  } catch (const std::exception& e) {
    Fail(std::string("unreadable document: ") + e.what());
  }
}

}  // namespace vyn
