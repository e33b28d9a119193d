// The binary table stream ("ADBS"), as this module writes it; the encoding
// table is in table_stream_format.h.
#include <algorithm>
#include <bit>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "messaging/table_stream_format.h"

namespace vyn {
namespace table_stream_detail {
namespace {

// ---- binary primitives ------------------------------------------------------

// Little-endian, in one append: these run for every property and cell.
template <typename T>
void PutLittleEndian(std::string& out, T v) {
  char bytes[sizeof(T)];
  for (size_t k = 0; k < sizeof(T); ++k) bytes[k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  out.append(bytes, sizeof(T));
}

void PutU16(std::string& out, uint16_t v) { PutLittleEndian(out, v); }
void PutU32(std::string& out, uint32_t v) { PutLittleEndian(out, v); }
void PutU64(std::string& out, uint64_t v) { PutLittleEndian(out, v); }

void PutLength(std::string& out, size_t n) {
  if (n > std::numeric_limits<uint32_t>::max()) Fail("value too long");
  PutU32(out, static_cast<uint32_t>(n));
}

void PutUtf16String(std::string& out, std::string_view utf8) {
  const size_t bytes = 2 * Utf16Units(utf8);
  PutLength(out, bytes);
  const size_t at = out.size();
  out.resize(at + bytes);
  WriteUtf16Le(utf8, out.data() + at);
}


// The four date types; out of range fails.
void PutDateCell(std::string& out, const Column& c, const Value& v) {
  const DayAndMs d = SplitDate(v.AsDateTime(), c);
  switch (c.type) {
    case FieldType::dtDateTime:
      PutU64(out, std::bit_cast<uint64_t>(static_cast<double>(d.day * kMsPerDay + d.ms)));
      break;
    case FieldType::dtTime: PutU32(out, static_cast<uint32_t>(d.ms)); break;
    case FieldType::dtDate: PutU32(out, static_cast<uint32_t>(d.day)); break;
    default:  // dtDateTimeStamp
      for (int part : {d.parts.year, d.parts.month, d.parts.day, d.parts.hour, d.parts.minute, d.parts.second})
        PutU16(out, static_cast<uint16_t>(part));
      PutU32(out, static_cast<uint32_t>(d.parts.msec));
      break;
  }
}

// Converted straight into the stream; its length before it is filled in
// once known.
void PutAnsiText(std::string& out, const Value& v) {
  std::string scratch;
  const size_t at = out.size();
  PutU32(out, 0);
  AppendCp1252(out, TextOf(v, scratch));
  const size_t length = out.size() - at - 4;
  if (length > std::numeric_limits<uint32_t>::max()) Fail("value too long");
  for (size_t k = 0; k < 4; ++k) out[at + k] = static_cast<char>((length >> (8 * k)) & 0xFF);
}

void PutBytes(std::string& out, const Value& v) {
  std::string scratch;
  const std::string_view data = TextOf(v, scratch);
  PutLength(out, data.size());
  out += data;
}

void PutGuid(std::string& out, const Column& c, const Value& v) {
  const auto raw = GuidToBytes(v.AsString());
  if (!raw) Fail("column '" + c.name + "': '" + v.AsString() + "' is no GUID");
  out += *raw;
}

// Appends the bytes of a non-NULL cell to the stream being written.
void EncodeCellInto(std::string& out, const Column& c, const Value& v) {
  switch (c.type) {
    case FieldType::dtBoolean: PutU16(out, v.AsBoolean() ? 1 : 0); break;
    case FieldType::dtInt16:
      PutU16(out, static_cast<uint16_t>(IntegerOf(v, c, INT16_MIN, INT16_MAX)));
      break;
    case FieldType::dtInt32:
      PutU32(out, static_cast<uint32_t>(IntegerOf(v, c, INT32_MIN, INT32_MAX)));
      break;
    case FieldType::dtInt64: PutU64(out, static_cast<uint64_t>(v.AsInteger())); break;
    case FieldType::dtSingle:
      PutU32(out, std::bit_cast<uint32_t>(static_cast<float>(v.AsFloat())));
      break;
    case FieldType::dtDouble: PutU64(out, std::bit_cast<uint64_t>(v.AsFloat())); break;
    case FieldType::dtCurrency:
      PutU64(out, static_cast<uint64_t>(CurrencyUnits(DecimalOf(v, c), c)));
      break;
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: out += EncodeBcd(DecimalOf(v, c), c); break;
    case FieldType::dtDateTime:
    case FieldType::dtTime:
    case FieldType::dtDate:
    case FieldType::dtDateTimeStamp: PutDateCell(out, c, v); break;
    case FieldType::dtAnsiString:
    case FieldType::dtMemo: PutAnsiText(out, v); break;
    case FieldType::dtWideString:
    case FieldType::dtWideMemo: {
      std::string scratch;
      PutUtf16String(out, TextOf(v, scratch));
      break;
    }
    case FieldType::dtBlob:
    case FieldType::dtByteString: PutBytes(out, v); break;
    case FieldType::dtGUID: PutGuid(out, c, v); break;
    case FieldType::dtUnknown: Fail("column '" + c.name + "' has no type");
  }
}

// The stream is written in pieces of about this size, so that no buffer
// holds a large one whole: its consumer, the compressor, takes pieces.
constexpr size_t kPieceBytes = 64 * 1024;
// A piece is closed between rows once this close to its size.
constexpr size_t kPieceSlack = 8 * 1024;

class BinaryWriter {
 public:
  // The header is filled in by Finish, so the body never moves.
  explicit BinaryWriter(size_t expected) {
    body_.reserve(std::min(expected, kPieceBytes));
    body_.resize(kHeaderSize);
  }
  // Between two rows: closes the piece when full.
  void EndOfRow() {
    if (body_.size() < kPieceBytes - kPieceSlack) return;
    written_ += body_.size();
    pieces_.push_back(std::move(body_));
    body_ = std::string();
    body_.reserve(kPieceBytes);
  }
  void Begin(std::string_view cls) {
    const uint16_t index = NameIndex(cls);
    if (index > 0xFF) Fail("class name beyond the first 256 dictionary entries");
    body_ += '\xFF';
    body_ += static_cast<char>(index);
  }
  void End() { body_ += '\xFE'; }
  void Bool(std::string_view name, bool v) {
    Property(name);
    body_ += static_cast<char>(v ? 1 : 0);
  }
  void Int(std::string_view name, int32_t v) {
    Property(name);
    PutU32(body_, static_cast<uint32_t>(v));
  }
  void String(std::string_view name, std::string_view utf8) {
    Property(name);
    PutUtf16String(body_, utf8);
  }
  // The value name enters the dictionary before the property name.
  void Enum(std::string_view name, std::string_view value) {
    const uint16_t v = NameIndex(value);
    Property(name);
    PutU16(body_, v);
  }
  void Cell(size_t column, const Column& c, const Value& v) {
    PutU16(body_, static_cast<uint16_t>(column));
    EncodeCellInto(body_, c, v);
  }

  std::vector<std::string> Finish() && {
    const size_t offset = written_ + body_.size();
    if (offset > std::numeric_limits<uint32_t>::max()) Fail("table too large for a stream");
    std::string header = "ADBS";
    PutU16(header, kWriteVersion);
    PutU16(header, 0);
    PutU32(header, static_cast<uint32_t>(offset));
    (pieces_.empty() ? body_ : pieces_.front()).replace(0, kHeaderSize, header);
    for (const std::string& name : names_) {
      const std::string wide = Utf8ToUtf16Le(name);
      PutU16(body_, static_cast<uint16_t>(wide.size()));
      body_ += wide;
    }
    pieces_.push_back(std::move(body_));
    return std::move(pieces_);
  }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  uint16_t NameIndex(std::string_view name) {
    const auto found = index_.find(name);
    if (found != index_.end()) return found->second;
    names_.emplace_back(name);
    // An index whose low byte reads as an object marker cannot be written.
    if ((names_.size() - 1) % 256 >= 0xFE) Fail("name dictionary too large");
    const auto index = static_cast<uint16_t>(names_.size() - 1);
    index_.emplace(names_.back(), index);
    return index;
  }
  void Property(std::string_view name) { PutU16(body_, NameIndex(name)); }

  std::string body_;
  // The closed pieces, and their bytes.
  std::vector<std::string> pieces_;
  size_t written_ = 0;
  std::vector<std::string> names_;
  // Looked up for every row.
  std::unordered_map<std::string, uint16_t, NameHash, std::equal_to<>> index_;
};

void WriteColumn(BinaryWriter& w, const Column& c, const ColumnShape& shape, size_t index) {
  w.Begin("Column");
  w.String("Name", c.name);
  w.String("SourceName", c.name);
  w.Int("SourceID", static_cast<int32_t>(index + 1));
  w.Enum("DataType", FieldTypeName(c.type));
  if (HasPrecision(c.type)) {
    w.Int("Precision", shape.precision);
    w.Int("Scale", shape.scale);
  }
  if (HasSize(c.type)) w.Int("Size", shape.size);
  w.Bool("Searchable", true);
  if (c.allowNull) w.Bool("AllowNull", true);
  if (IsBlobData(c.type)) w.Bool("BlobData", true);
  if (c.readOnly) w.Bool("ReadOnly", true);
  if (c.autoInc) w.Bool("AutoInc", true);
  w.Bool("Base", true);
  if (c.allowNull) w.Bool("OAllowNull", true);
  w.Bool("OInUpdate", true);
  w.Bool("OInWhere", true);
  if (c.autoInc) w.Bool("OAfterInsChanged", true);
  w.String("OriginColName", c.name);
  if (HasPrecision(c.type)) {
    w.Int("SourcePrecision", shape.precision);
    w.Int("SourceScale", shape.scale);
  }
  if (HasSize(c.type)) w.Int("SourceSize", shape.size);
  w.End();
}


// The shape of every column, with the bytes the stream is expected to take:
// the column records and the bookkeeping of every row, then the cells.
std::vector<ColumnShape> ShapesOf(const MemTable& table, size_t& expected) {
  if (table.ColumnCount() > kMaxBinaryColumns)
    Fail("more than " + std::to_string(kMaxBinaryColumns) + " columns do not fit a binary stream");
  std::vector<ColumnShape> shapes;
  expected = 4096 + 512 * table.ColumnCount() + 16 * table.RowCount();
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    if (table.Columns()[i].type == FieldType::dtUnknown)
      Fail("column '" + table.Columns()[i].name + "' has no type");
    shapes.push_back(ShapeOf(table, i));
    expected += shapes.back().cellBytes;
  }
  return shapes;
}

// The table's own properties and its lists up to the rows.
void WriteTableHead(BinaryWriter& w, const MemTable& table, const std::vector<ColumnShape>& shapes) {
  w.String("Name", table.Name());
  w.String("SourceName", table.Name());
  w.Int("TabID", 0);
  w.Bool("EnforceConstraints", false);
  w.Int("MinimumCapacity", 50);
  w.Bool("CheckNotNull", false);
  w.Begin("ColumnList");
  for (size_t i = 0; i < table.ColumnCount(); ++i)
    WriteColumn(w, table.Columns()[i], shapes[i], i);
  w.End();
  w.Begin("ConstraintList");
  w.End();
  w.Begin("ViewList");
  w.End();
}

void WriteRows(BinaryWriter& w, const MemTable& table) {
  w.Begin("RowList");
  for (size_t r = 0; r < table.RowCount(); ++r) {
    w.Begin("Row");
    w.Int("RowID", static_cast<int32_t>(r));
    w.Begin("Original");
    const MemTable::Row& row = table.Rows()[r];
    for (size_t c = 0; c < row.size(); ++c)
      if (!row[c].IsNull()) w.Cell(c, table.Columns()[c], row[c]);
    w.End();
    w.End();
    w.EndOfRow();
  }
  w.End();
}

// The lists after the table list.
void WriteManagerTail(BinaryWriter& w, const MemTable& table) {
  w.Begin("RelationList");
  w.End();
  w.Begin("UpdatesJournal");
  // An edit counter; the row count is as good as any.
  w.Int("SavePoint", static_cast<int32_t>(std::min<size_t>(table.RowCount(), INT32_MAX)));
  w.Begin("Changes");
  w.End();
  w.End();
}

}  // namespace

std::string EncodeCell(const Column& c, const Value& v) {
  std::string out;
  EncodeCellInto(out, c, v);
  return out;
}

}  // namespace table_stream_detail

using namespace table_stream_detail;

std::vector<std::string> TableToBinaryStreamPieces(const MemTable& table) {
  size_t expected = 0;
  const std::vector<ColumnShape> shapes = ShapesOf(table, expected);
  BinaryWriter w(expected);
  w.Begin("Manager");
  w.Bool("UpdatesRegistry", true);
  w.Begin("TableList");
  w.Begin("Table");
  WriteTableHead(w, table, shapes);
  WriteRows(w, table);
  w.End();  // Table
  w.End();  // TableList
  WriteManagerTail(w, table);
  w.End();  // Manager
  return std::move(w).Finish();
}

std::string TableToBinaryStream(const MemTable& table) {
  std::vector<std::string> pieces = TableToBinaryStreamPieces(table);
  if (pieces.size() == 1) return std::move(pieces.front());
  size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  std::string stream;
  stream.reserve(size);
  for (const std::string& piece : pieces) stream += piece;
  return stream;
}

}  // namespace vyn
