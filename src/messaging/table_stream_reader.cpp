// The binary table stream ("ADBS"), as this module reads it: one pass over
// the body per guess at the widths of properties it does not know.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "core/datetime.h"
#include "messaging/table_stream_format.h"

namespace vyn {
namespace table_stream_detail {
namespace {

// The precision byte, the sign-and-places byte and up to 32 bytes of digits, two to a byte.
constexpr size_t kMaxBcdRecord = 34;
// Bounds the recursion of Object. Cells lie six levels deep (Manager, TableList, Table, RowList,
// Row, Original), so ordinary streams stay far below it.
constexpr int kMaxDepth = 32;
// Full re-reads allowed while looking for the widths of unknown properties.
constexpr int kMaxAttempts = 64;

// The caller must know that both bytes exist. The casts to uint8_t are needed because char may be
// signed, and a byte from 0x80 up would otherwise spread its sign over the upper bits.
uint16_t U16At(std::string_view stream, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(stream[at]) | static_cast<uint8_t>(stream[at + 1]) << 8);
}

// The kind fixes how many bytes a value takes: one for kBool, four for kInt32, a u32 byte length
// and UTF-16 text for kString, and a two-byte dictionary index for kEnum.
enum class PropKind : uint8_t { kBool, kInt32, kString, kEnum, kUnknown };

// Widths tried for a property this module does not know.
enum Candidate : int { kOneByte, kTwoBytes, kFourBytes, kLengthPrefixed, kCandidates };

struct PropInfo {
  PropKind kind = PropKind::kUnknown;
  int guess = kOneByte;   // the width tried first when unknown
  bool likely = false;    // a name with a likely form, not worth a log line when it fits
};

// A property in the body has neither a type tag nor a length, so its name alone tells how far to
// skip. A name missing here gets the default PropInfo and starts a search over widths. The map is
// built on the first call, and its keys view string literals, which stay valid.
PropInfo PropertyInfo(std::string_view name) {
  static const std::map<std::string_view, PropInfo, std::less<>> kKnown = [] {
    std::map<std::string_view, PropInfo, std::less<>> m;
    for (std::string_view n :
         {"UpdatesRegistry", "EnforceConstraints", "CheckNotNull", "Searchable", "AllowNull",
          "ReadOnly", "Default", "AutoInc", "Calculated", "BlobData", "FixedLen", "Base",
          "OAllowNull", "OInUpdate", "OInWhere", "OInKey", "OAfterInsChanged"})
      m[n] = {PropKind::kBool};
    for (std::string_view n :
         {"TabID", "MinimumCapacity", "SourceID", "Size", "Precision", "Scale", "SourcePrecision",
          "SourceScale", "SourceSize", "AutoIncrementSeed", "AutoIncrementStep", "RowID",
          "SavePoint"})
      m[n] = {PropKind::kInt32};
    for (std::string_view n : {"Name", "SourceName", "OriginColName"}) m[n] = {PropKind::kString};
    for (std::string_view n : {"DataType", "RowPriorState"}) m[n] = {PropKind::kEnum};
    // Not seen yet; their likely forms are tried first.
    for (std::string_view n : {"OReadOnly", "OAfterUpdChanged"})
      m[n] = {PropKind::kUnknown, kOneByte, true};
    for (std::string_view n : {"OriginTabName", "SourceGenerator"})
      m[n] = {PropKind::kUnknown, kLengthPrefixed, true};
    return m;
  }();
  const auto it = kKnown.find(name);
  return it == kKnown.end() ? PropInfo{} : it->second;
}

// Wider than ClassName on purpose: it also holds names the reader does not act on, such as
// ConstraintList, because finding any of them in the place of a property shows that an earlier
// width was wrong.
bool IsClassName(std::string_view name) {
  for (std::string_view c : {"Manager", "TableList", "Table", "ColumnList", "Column",
                             "ConstraintList", "ViewList", "RowList", "Row", "Original",
                             "Current", "RelationList", "UpdatesJournal", "Changes"})
    if (name == c) return true;
  return false;
}

// Thrown to the search over the widths of an unknown property.
struct NeedChoice {
  // Carries the property's name and the width to try first from BinaryParse up to Solve. It is a
  // type apart from TableStreamError, which Solve catches as a failed attempt.
  std::string name;
  int guess;
};
// Also apart from TableStreamError, so it passes through the handlers of all nested Solve calls
// and ends the search at once.
struct TooAmbiguous {};

// The place of an object in the tree. Properties and cells are stored according to it, so the same
// name can matter in one place and be skipped in another.
enum class Scope { kRoot, kManager, kTableList, kTable, kColumnList, kColumn, kRowList, kRow,
                   kCells, kOther };

// The class names the reader acts on, told apart once per dictionary entry
// rather than once per object.
enum class ClassName : uint8_t { kOther, kTableList, kTable, kColumnList, kColumn, kRowList, kRow,
                                 kOriginal, kCurrent };

ClassName ClassNameOf(std::string_view name) {
  static constexpr std::pair<std::string_view, ClassName> kNames[] = {
      {"TableList", ClassName::kTableList}, {"Table", ClassName::kTable},
      {"ColumnList", ClassName::kColumnList}, {"Column", ClassName::kColumn},
      {"RowList", ClassName::kRowList}, {"Row", ClassName::kRow},
      {"Original", ClassName::kOriginal}, {"Current", ClassName::kCurrent}};
  for (const auto& [text, cls] : kNames)
    if (name == text) return cls;
  return ClassName::kOther;
}

Scope ScopeOf(Scope parent, ClassName cls) {
  // The root object counts as the manager whatever its class name. Below that a class has meaning
  // under its expected parent; elsewhere it becomes kOther, and so does everything inside it. A
  // Table within UpdatesJournal is therefore walked through but not counted as a table.
  switch (parent) {
    case Scope::kRoot: return Scope::kManager;
    case Scope::kManager: return cls == ClassName::kTableList ? Scope::kTableList : Scope::kOther;
    case Scope::kTableList: return cls == ClassName::kTable ? Scope::kTable : Scope::kOther;
    case Scope::kTable:
      if (cls == ClassName::kColumnList) return Scope::kColumnList;
      return cls == ClassName::kRowList ? Scope::kRowList : Scope::kOther;
    case Scope::kColumnList: return cls == ClassName::kColumn ? Scope::kColumn : Scope::kOther;
    case Scope::kRowList: return cls == ClassName::kRow ? Scope::kRow : Scope::kOther;
    case Scope::kRow:
      return cls == ClassName::kOriginal || cls == ClassName::kCurrent ? Scope::kCells : Scope::kOther;
    default: return Scope::kOther;
  }
}

// Filled once and then shared by all passes, which only read it. dict, props and classes have one
// entry each per dictionary name and must stay in step, since one index serves all three. data is
// a view, so the caller's buffer must outlive it.
struct StreamInfo {
  std::string_view data;  // the whole stream
  size_t end = 0;         // the dictionary offset
  std::vector<std::string> dict;
  std::vector<PropInfo> props;  // per dictionary entry
  std::vector<ClassName> classes;  // per dictionary entry
  size_t cellLimit = 0;
};

// Notes are collected here instead of being logged at once, so passes that fail and are thrown
// away leave no trace in the log.
struct ParseResult {
  MemTable table;
  std::vector<std::string> notes;
};

// One pass over the body, with the widths chosen so far for unknown
// properties; a property not yet chosen stops the pass with NeedChoice.
class BinaryParse {
 public:
  BinaryParse(const StreamInfo& info, const std::map<std::string, int>& choices)
      : in_(info), choices_(choices), roles_(info.dict.size(), 0) {}

  // The body must be a single root object that ends exactly at the dictionary. Besides checking
  // the stream, this exact end exposes a wrong width that happened to parse. The result is moved
  // out, so an instance serves for one run.
  ParseResult Run() {
    pos_ = kHeaderSize;
    if (Peek() != 0xFF) Fail("no object at the start of the body");
    Object(1, Scope::kRoot);
    if (pos_ != in_.end) Fail("bytes between the root object and the dictionary");
    if (tables_ == 0) Fail("the stream holds no table");
    if (tables_ > 1)
      result_.notes.push_back("table stream: " + std::to_string(tables_) +
                              " tables in the stream; only the first is read");
    return std::move(result_);
  }

 private:
  // The offset is the current position, which for a bad value is usually just behind it, as the
  // value has already been read.
  [[noreturn]] void FailAt(const std::string& what) const {
    Fail(what + " at offset " + std::to_string(pos_));
  }
  void Need(size_t n) const {
    // pos_ does not pass in_.end, so the subtraction cannot wrap, whereas pos_ + n might overflow
    // with a large length on a narrow size_t. The limit is the start of the dictionary, not the
    // end of the stream.
    if (n > in_.end - pos_) FailAt("truncated");
  }
  uint8_t Peek() const {
    Need(1);
    return static_cast<uint8_t>(in_.data[pos_]);
  }
  // Little-endian, n bytes; a fixed width, so that every read is one load.
  template <size_t n>
  uint64_t Unsigned() {
    Need(n);
    uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
      // Copies n bytes into the low end of a zeroed integer, which gives the value on a
      // little-endian machine and needs no alignment. The loop below reaches the same value
      // elsewhere: bytes 34 12 give 0x1234.
      std::memcpy(&v, in_.data.data() + pos_, n);
    } else {
      for (size_t k = 0; k < n; ++k)
        v |= static_cast<uint64_t>(static_cast<uint8_t>(in_.data[pos_ + k])) << (8 * k);
    }
    pos_ += n;
    return v;
  }
  uint8_t U8() { return static_cast<uint8_t>(Unsigned<1>()); }
  uint16_t U16() { return static_cast<uint16_t>(Unsigned<2>()); }
  uint32_t U32() { return static_cast<uint32_t>(Unsigned<4>()); }
  // Returns a view into the stream without copying; the cell readers turn it into an owned value.
  std::string_view Bytes(size_t n) {
    Need(n);
    const std::string_view v = in_.data.substr(pos_, n);
    pos_ += n;
    return v;
  }
  std::string_view LengthPrefixed() { return Bytes(U32()); }
  std::string Utf16() {
    const std::string_view raw = LengthPrefixed();
    // The length counts bytes, and UTF-16 takes two per unit. An odd length is also a frequent
    // sign that an unknown property was skipped by the wrong width.
    if (raw.size() % 2) FailAt("odd UTF-16 length");
    return Utf16LeToUtf8(raw);
  }

  void Object(int depth, Scope parent) {
    // Called with pos_ on the 0xFF the caller has peeked at. An object is that marker, a one-byte
    // class index, then its items up to 0xFE. An item starting with 0xFF is a nested object; any
    // other starts with a two-byte index, of a column inside Original or Current and of a
    // dictionary name elsewhere.
    if (depth > kMaxDepth) FailAt("objects nested too deeply");
    ++pos_;  // 0xFF
    const uint8_t classIndex = U8();
    if (classIndex >= in_.dict.size()) FailAt("class index beyond the dictionary");
    const ClassName cls = in_.classes[classIndex];
    // Remembers that this entry serves as a class name, so that UnknownProperty can reject it as a
    // property later in the pass.
    roles_[classIndex] = 1;
    const Scope scope = ScopeOf(parent, cls);
    // Decided by the class and not by the scope: an Original object in an unexpected place still
    // holds cells and must be measured as such. Its target stays null, and Cell drops the values.
    const bool cells = cls == ClassName::kOriginal || cls == ClassName::kCurrent;
    std::vector<Value>* target = nullptr;
    Enter(scope, cls, target);
    for (;;) {
      const uint8_t b = Peek();
      if (b == 0xFE) {
        ++pos_;
        break;
      }
      if (b == 0xFF) {
        Object(depth + 1, scope);
        continue;
      }
      const uint16_t index = U16();
      if (cells)
        Cell(index, target);
      else
        Property(index, scope);
    }
    Leave(scope);
  }

  void Enter(Scope scope, ClassName cls, std::vector<Value>*& target) {
    switch (scope) {
      case Scope::kTable:
        // Later tables are still parsed in full, since the reader must get past them, but only the
        // first is stored. types_ starts afresh because the cells of each table are measured by
        // that table's own columns.
        ++tables_;
        storing_ = tables_ == 1;
        types_.clear();
        break;
      case Scope::kColumn:
        // Starts from a fresh column so that no attribute of the previous one carries over when
        // this one omits it.
        column_ = Column{};
        column_.allowNull = false;  // AllowNull is omitted on NOT NULL columns
        haveType_ = false;
        break;
      case Scope::kRow: EnterRow(); break;
      case Scope::kCells: target = EnterCells(cls); break;
      default: break;
    }
  }

  void EnterRow() {
    // NULL cells cost no bytes, so the count of cells is bounded apart.
    cellsSeen_ += std::max<size_t>(1, types_.size());
    // The sum runs over the rows of all tables, including those not stored, and is checked before
    // room for the row is reserved. A row without columns counts as one.
    if (cellsSeen_ > in_.cellLimit) FailAt("more cells than the stream can justify");
    // Cells are appended as they come, NULLs only filling the gaps.
    original_.clear();
    original_.reserve(types_.size());
    current_.clear();
    // Reset per row, so that a row without a Current object takes its Original values.
    hasCurrent_ = false;
  }

  // Where the cells of an Original or Current object go.
  std::vector<Value>* EnterCells(ClassName cls) {
    if (cls != ClassName::kCurrent) return &original_;
    // The presence of the object decides, not its content: an empty Current still wins over
    // Original and gives a row of NULLs.
    hasCurrent_ = true;
    current_.clear();
    current_.reserve(types_.size());
    return &current_;
  }

  void Leave(Scope scope) {
    // A column is complete only when its object closes, as name, type and flags arrive as separate
    // properties. types_ grows for unstored tables too, because it gives the widths of their
    // cells. ColumnList must therefore come before RowList; otherwise Cell finds no column for its
    // index.
    if (scope == Scope::kColumn) {
      if (!haveType_) FailAt("column '" + column_.name + "' has no DataType");
      if (types_.size() >= kMaxColumns) FailAt("more than 4096 columns");
      types_.push_back(column_.type);
      if (storing_) result_.table.AddColumn(column_);
    } else if (scope == Scope::kRow && storing_) {
      // Current replaces Original as a whole; a cell missing from Current becomes NULL and is not
      // filled from Original.
      std::vector<Value> row = std::move(hasCurrent_ ? current_ : original_);
      row.resize(result_.table.ColumnCount());  // the trailing NULLs
      result_.table.AppendRow(std::move(row));
    }
  }

  void Cell(uint16_t index, std::vector<Value>* target) {
    if (index >= types_.size()) FailAt("cell of column " + std::to_string(index) +
                                       " beyond the column list");
    // Read even when there is no target, because reading is what moves the position past the cell.
    Value v = ReadCell(types_[index]);
    if (!target) return;
    // The cells of a row, as written, come in column order.
    std::vector<Value>& row = *target;
    // A repeated or late cell overwrites the value or the NULL already at its index.
    if (index < row.size()) {
      row[index] = std::move(v);
      return;
    }
    // Fills the gap before this cell with NULLs: after cell 0, a cell for column 3 resizes the row
    // to 3 and is then appended as index 3.
    if (index > row.size()) row.resize(index);
    row.push_back(std::move(v));
  }

  Value ReadCell(FieldType type) {
    // Cells carry no type of their own; the column type alone decides how many bytes are taken, so
    // one wrong width here would shift everything after it. Small integers pass through their
    // signed type first: FF FF is 65535 as read and -1 as dtInt16.
    switch (type) {
      case FieldType::dtBoolean: return ReadBoolean();
      case FieldType::dtInt16: return Value(int64_t{static_cast<int16_t>(U16())});
      case FieldType::dtInt32: return Value(int64_t{static_cast<int32_t>(U32())});
      case FieldType::dtInt64: return Value(static_cast<int64_t>(Unsigned<8>()));
      case FieldType::dtSingle:
        return Value(static_cast<double>(std::bit_cast<float>(U32())));
      case FieldType::dtDouble: return Value(std::bit_cast<double>(Unsigned<8>()));
      case FieldType::dtCurrency:
        return Value::FromDecimalText(CurrencyText(static_cast<int64_t>(Unsigned<8>())));
      case FieldType::dtBCD:
      case FieldType::dtFmtBCD: return ReadBcd();
      case FieldType::dtDateTime: return ReadDateTime();
      case FieldType::dtTime: return ReadTime();
      case FieldType::dtDate: return ReadDate();
      case FieldType::dtDateTimeStamp: return ReadTimestamp();
      case FieldType::dtAnsiString:
      case FieldType::dtMemo: return Value(Cp1252ToUtf8(LengthPrefixed()));
      case FieldType::dtWideString:
      case FieldType::dtWideMemo: return Value(Utf16());
      case FieldType::dtBlob:
      case FieldType::dtByteString: return Value::FromBytes(std::string(LengthPrefixed()));
      case FieldType::dtGUID: return Value(GuidToText(std::string(Bytes(16))));
      case FieldType::dtUnknown: break;
    }
    FailAt("cell of unknown type");
  }

  Value ReadBoolean() {
    const uint16_t v = U16();
    // Stricter than a test for non-zero, so that a misread position is noticed here instead of
    // yielding a plausible value.
    if (v > 1) FailAt("boolean cell neither 0 nor 1");
    return Value(v == 1);
  }

  Value ReadBcd() {
    const uint8_t n = U8();
    // Limits the record before its bytes are taken.
    if (n > kMaxBcdRecord) FailAt("BCD record too long");
    return Value::FromDecimalText(DecodeBcd(Bytes(n)));
  }

  Value ReadDateTime() {
    const double ms = std::bit_cast<double>(Unsigned<8>());
    // Must come before the range test: comparisons with NaN are false, so NaN would pass it and
    // reach the integer cast.
    if (!std::isfinite(ms)) FailAt("date-time cell not finite");
    // Splits the number into day and milliseconds: 194400000 / 86400000 is 2.25, so day 2 with
    // 21600000 ms left, which is 06:00. The range is tested while the day is still a double, which
    // keeps the cast below defined.
    const double days = std::floor(ms / kMSecsPerDay);
    if (days < kFirstDay || days > kLastDay) FailAt("date-time cell out of range");
    int64_t day = static_cast<int64_t>(days);
    int64_t msOfDay = std::llround(ms - days * kMSecsPerDay);
    // Rounding can reach a full day: 86399999.7 becomes 86400000, which is midnight of the next
    // day. The next line covers a division that rounded up and left a slightly negative rest.
    if (msOfDay >= kMsPerDay) ++day, msOfDay -= kMsPerDay;
    if (msOfDay < 0) msOfDay = 0;
    // Tested again because the carry above may have moved the last permitted day one further.
    if (day > kLastDay) FailAt("date-time cell out of range");
    return Value::FromDateTime(JoinDate(day, msOfDay));
  }

  Value ReadTime() {
    const auto ms = static_cast<int32_t>(U32());
    if (ms < 0 || ms >= kMsPerDay) FailAt("time cell out of range");
    // A time is stored as a fraction of a day: 21600000 ms gives 0.25.
    return Value::FromDateTime(static_cast<double>(ms) / kMSecsPerDay);
  }

  Value ReadDate() {
    const auto day = static_cast<int32_t>(U32());
    if (day < kFirstDay || day > kLastDay) FailAt("date cell out of range");
    return Value::FromDateTime(JoinDate(day, 0));
  }

  Value ReadTimestamp() {
    const int year = static_cast<int16_t>(U16());
    // The declarators of one declaration are evaluated from left to right, so the fields are read
    // in stream order. Moving the U16() calls into the arguments of a function would leave that
    // order open.
    const int month = U16(), day = U16(), hour = U16(), minute = U16(), second = U16();
    const uint32_t msec = U32();
    // The milliseconds are compared while still unsigned; the cast to int further on then sees at
    // most 999.
    if (!IsValidDate(year, month, day) || msec > 999 ||
        !IsValidTime(hour, minute, second, static_cast<int>(msec)))
      FailAt("timestamp cell out of range");
    return Value::FromDateTime(
        EncodeDateTime(year, month, day, hour, minute, second, static_cast<int>(msec)));
  }

  // The value is read according to its kind in any scope, because the position has to move past
  // it; the scope then decides whether it is kept.
  void Property(uint16_t index, Scope scope) {
    if (index >= in_.dict.size()) FailAt("property index beyond the dictionary");
    const std::string& name = in_.dict[index];
    const PropInfo& info = in_.props[index];
    switch (info.kind) {
      case PropKind::kBool: return BoolProperty(name, scope);
      case PropKind::kInt32: return IntProperty(name, scope);
      case PropKind::kString: return StringProperty(name, scope);
      case PropKind::kEnum: return EnumProperty(name, scope);
      case PropKind::kUnknown: break;
    }
    UnknownProperty(index, name, info);
  }

  void BoolProperty(const std::string& name, Scope scope) {
    const uint8_t v = U8();
    if (v > 1) FailAt("property " + name + " neither 0 nor 1");
    // Outside a column the byte has been consumed and nothing is stored, as with
    // EnforceConstraints on a table.
    if (scope == Scope::kColumn) {
      if (name == "AllowNull") column_.allowNull = v;
      if (name == "ReadOnly") column_.readOnly = v;
      if (name == "AutoInc") column_.autoInc = v;
    }
  }

  void IntProperty(const std::string& name, Scope scope) {
    const auto v = static_cast<int32_t>(U32());
    if (scope == Scope::kColumn) {
      if (name == "Size") column_.size = v;
      if (name == "Precision") column_.precision = v;
      if (name == "Scale") column_.scale = v;
    }
  }

  void StringProperty(const std::string& name, Scope scope) {
    // Read before the name is looked at, since SourceName and OriginColName must be passed over as
    // well.
    std::string v = Utf16();
    if (name == "Name") {
      if (scope == Scope::kColumn) column_.name = std::move(v);
      if (scope == Scope::kTable && storing_) result_.table.SetName(std::move(v));
    }
  }

  void EnumProperty(const std::string& name, Scope scope) {
    const uint16_t v = U16();
    // The value is itself an index into the dictionary. Marking the entry lets UnknownProperty
    // recognise it as a name that cannot be a property.
    if (v >= in_.dict.size()) FailAt("enumeration value beyond the dictionary");
    roles_[v] = 1;
    if (scope == Scope::kColumn && name == "DataType") {
      // The dictionary name is looked up as it stands; no "dt" is put in front, unlike in the JSON
      // reader.
      const auto type = FieldTypeFromName(in_.dict[v]);
      if (!type || *type == FieldType::dtUnknown)
        FailAt("unknown DataType '" + in_.dict[v] + "'");
      column_.type = *type;
      haveType_ = true;
    }
  }

  // Skipped by the width chosen for it, or NeedChoice when none is yet.
  void UnknownProperty(uint16_t index, const std::string& name, const PropInfo& info) {
    // A misread width shows up as a class or enumeration value name read as
    // a property; rejecting it lets the search try the next width.
    if (roles_[index] || IsClassName(name)) FailAt("'" + name + "' read as a property");
    // Choices are kept by name, so a property has the same width wherever it occurs in the stream.
    // The first one without a choice abandons the pass, and Solve starts again from the top of the
    // body.
    const auto chosen = choices_.find(name);
    if (chosen == choices_.end()) throw NeedChoice{name, info.guess};
    switch (chosen->second) {
      case kOneByte: Bytes(1); break;
      case kTwoBytes: Bytes(2); break;
      case kFourBytes: Bytes(4); break;
      default: LengthPrefixed(); break;
    }
    // Reports each name once per pass, and stays silent when a property with a likely form was
    // read in that form.
    if ((!info.likely || chosen->second != info.guess) && noted_.insert(name).second) {
      static constexpr const char* kWidths[] = {"1 byte", "2 bytes", "4 bytes",
                                                "a length-prefixed value"};
      result_.notes.push_back("table stream: unknown property '" + name + "' read as " +
                              kWidths[chosen->second]);
    }
  }

  // Both references must outlive the parse; Solve runs it as a temporary while they are in scope.
  const StreamInfo& in_;
  const std::map<std::string, int>& choices_;
  size_t pos_ = 0;
  ParseResult result_;
  int tables_ = 0;
  bool storing_ = false;
  // The column types of the table being read, stored or not; a cell's index points into this list.
  std::vector<FieldType> types_;
  Column column_;
  bool haveType_ = false;
  std::vector<Value> original_, current_;
  bool hasCurrent_ = false;
  size_t cellsSeen_ = 0;
  std::set<std::string> noted_;
  // Dictionary entries seen as class or enumeration value names.
  std::vector<uint8_t> roles_;
};

// Depth-first over the widths of the unknown properties met, the likely one
// first; the first choice that reads the whole body wins.
ParseResult Solve(const StreamInfo& info, const std::map<std::string, int>& choices,
                  int& attempts) {
  // The counter is shared by the whole search and not kept per branch. Two unknown properties need
  // at most 1 + 4 + 16 = 21 passes; three could need 85, more than the limit, unless a fitting
  // choice is found sooner.
  if (++attempts > kMaxAttempts) throw TooAmbiguous{};
  try {
    return BinaryParse(info, choices).Run();
  } catch (const NeedChoice& need) {
    for (int k = 0; k < kCandidates; ++k) {
      // Puts the guess first and the others after it in rising order: a guess of 3 gives 3, 0, 1,
      // 2, and a guess of 0 gives 0, 1, 2, 3.
      const int candidate = k == 0 ? need.guess : (k <= need.guess ? k - 1 : k);
      // Works on a copy, so a failed branch leaves the caller's choices as they were.
      std::map<std::string, int> next = choices;
      next[need.name] = candidate;
      try {
        // Any read error under this choice, also one from deeper choices, counts as a misfit, and
        // the next width is tried.
        return Solve(info, next, attempts);
      } catch (const TableStreamError&) {
      }
    }
    // The errors of the single attempts are dropped, so this is the message seen even if the body
    // is damaged elsewhere. A stream without unknown properties reports its first error directly.
    Fail("unknown property '" + need.name + "' fits none of the widths tried");
  }
}

// The dictionary offset, from a header checked for signature and version.
size_t ReadHeader(std::string_view stream) {
  // Checked first because the reads below reach up to byte 11 without tests of their own.
  if (stream.size() < kHeaderSize) Fail("shorter than its header");
  if (stream.substr(0, 4) != "ADBS") Fail("no ADBS signature");
  const uint16_t version = U16At(stream, 4);
  if (version != 15 && version != 16) Fail("unsupported version " + std::to_string(version));
  // A 32-bit little-endian offset put together from its two halves, the upper one shifted by 16
  // bits.
  const size_t offset = static_cast<size_t>(U16At(stream, 8)) | static_cast<size_t>(U16At(stream, 10)) << 16;
  if (offset < kHeaderSize || offset > stream.size()) Fail("dictionary offset outside the stream");
  return offset;
}

void ReadDictionary(StreamInfo& info) {
  const std::string_view stream = info.data;
  // Entries follow one another up to the end of the stream, each a two-byte length in bytes and
  // UTF-16LE text. There is no count; an entry's position is the index the body uses.
  for (size_t pos = info.end; pos < stream.size();) {
    if (stream.size() - pos < 2) Fail("truncated dictionary");
    const size_t len = U16At(stream, pos);
    pos += 2;
    if (len % 2 || len > stream.size() - pos) Fail("truncated dictionary");
    info.dict.push_back(Utf16LeToUtf8(stream.substr(pos, len)));
    // Kind and class are worked out here, once per name, so the passes over the body need no name
    // lookup for each property or object.
    info.props.push_back(PropertyInfo(info.dict.back()));
    info.classes.push_back(ClassNameOf(info.dict.back()));
    pos += len;
  }
}

}  // namespace
}  // namespace table_stream_detail

using namespace table_stream_detail;

MemTable TableFromBinaryStream(std::string_view stream, const TableStreamLog& log) {
  StreamInfo info;
  info.end = ReadHeader(stream);
  info.data = stream;
  // Rows times columns, over all tables: four cells per byte of stream and a
  // million more for small tables of mostly NULL cells.
  info.cellLimit = 4 * stream.size() + (size_t{1} << 20);
  // Must precede Solve: the passes resolve all their indexes through the dictionary and size their
  // role marks by it.
  ReadDictionary(info);

  int attempts = 0;
  ParseResult result;
  try {
    // Starts without any choice, so a stream of known properties is read in a single pass.
    result = Solve(info, {}, attempts);
  } catch (const TooAmbiguous&) {
    Fail("too many unknown properties to find their widths");
  }
  // These are the notes of the pass that succeeded, logged after the whole body has been read.
  if (log)
    for (const std::string& note : result.notes) log(note);
  return std::move(result.table);
}

}  // namespace vyn
