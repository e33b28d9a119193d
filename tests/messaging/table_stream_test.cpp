/*
 * Writes in-memory tables to the binary and the JSON stream form, reads them back and compares the
 * two tables, and pins the exact bytes or text where the layout matters. Written binary streams
 * are taken apart through the offset in their header, which leads to the name dictionary behind
 * the body. Streams the writer does not produce are put together by hand, or made by damaging a
 * good one, and must either load or fail with TableStreamError. The UTF-8 and UTF-16LE conversions
 * beneath the text cells are tested on their own at the end.
 */
#include "messaging/table_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/dataset/mem_table.h"

namespace vyn {
namespace {

using namespace std::string_literals;

using table_stream_detail::EncodeCell;
using vyn::Utf16LeToUtf8;
using vyn::Utf8ToUtf16Le;

// Two upper-case digits per byte, so that a failed comparison prints readably. The loop variable
// is unsigned because a negative char would index outside the digit table.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Reverse of Hex: "0F00" gives the bytes 0F and 00. An odd last digit is dropped, and a pair that
// starts with no hex digit makes std::stoi throw.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

// Reads four bytes, low byte first: 0F 00 00 00 gives 15. The inner cast to uint8_t keeps a byte
// above 7F from being sign-extended over the higher bits. The caller makes sure that four bytes
// exist at the position.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[at + k])) << (8 * k);
  return v;
}

// Follows the offset at byte 8 and reads names up to the end of the stream. Each name has a
// two-byte length that counts bytes, not characters: "Row" has length 6 and takes 8 bytes in all.
// A name's place in the result is the index by which the body refers to it.
std::vector<std::string> Dictionary(const std::string& stream) {
  std::vector<std::string> names;
  for (size_t pos = U32At(stream, 8); pos + 2 <= stream.size();) {
    const size_t len = static_cast<uint8_t>(stream[pos]) | static_cast<uint8_t>(stream[pos + 1]) << 8;
    names.push_back(Utf16LeToUtf8(stream.substr(pos + 2, len)));
    pos += 2 + len;
  }
  return names;
}

// Zero for size, precision or scale stands for not declared; columns accept NULL unless told
// otherwise.
Column Col(std::string name, FieldType type, int32_t size = 0, int32_t precision = 0,
           int32_t scale = 0, bool allowNull = true) {
  return {.name = std::move(name), .type = type, .size = size, .precision = precision,
          .scale = scale, .allowNull = allowNull};
}

// Built from text so that 32.38 is held as a decimal and does not pass through a double.
Value Dec(const char* text) { return Value::FromDecimalText(text); }
Value When(TDateTime v) { return Value::FromDateTime(v); }

// Every verified type, NULLs, empty and non-ASCII text. Timestamps carry no
// milliseconds, which the JSON form leaves out.
MemTable VerifiedTable() {
  MemTable t("Paradas");
  // The one column that refuses NULL, so both states of the flag go through a round trip.
  t.AddColumn(Col("Id", FieldType::dtInt32, 0, 0, 0, false));
  t.AddColumn(Col("Small", FieldType::dtInt16));
  t.AddColumn(Col("Price", FieldType::dtCurrency, 0, 19, 4));
  t.AddColumn(Col("Qty", FieldType::dtBCD, 0, 10, 2));
  t.AddColumn(Col("Ratio", FieldType::dtDouble));
  t.AddColumn(Col("Active", FieldType::dtBoolean));
  t.AddColumn(Col("Uid", FieldType::dtGUID));
  t.AddColumn(Col("Code", FieldType::dtAnsiString, 20));
  t.AddColumn(Col("Descr", FieldType::dtWideString, 50));
  t.AddColumn(Col("Notes", FieldType::dtWideMemo));
  t.AddColumn(Col("Stamp", FieldType::dtDateTimeStamp));
  t.AddColumn(Col("Day", FieldType::dtDate));
  t.AddColumn(Col("Moment", FieldType::dtDateTime));
  t.AppendRow({Value(1), Value(-32768), Dec("1234567.89"), Dec("32.38"), Value(30.0), Value(true),
               Value("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), Value("Manutenção €"),
               Value("Manutenção € 日本 😀"), Value("linha 1\r\nlinha 2"),
               When(EncodeDateTime(2025, 3, 4, 14, 47, 48)), When(EncodeDate(2016, 2, 14)),
               When(EncodeDateTime(1995, 1, 4, 23, 59, 59))});
  // NULL and empty text side by side: the three text columns hold "" and must not come back as
  // NULL, nor the NULLs as empty values.
  t.AppendRow({Value(2), Value(), Value(), Value(), Value(), Value(), Value(), Value(""),
               Value(""), Value(""), Value(), Value(), Value()});
  // Extremes of the types. The smallest Int32 is written as a subtraction because the literal
  // 2147483648 does not fit an int. The dates lie around the zero day, 30 December 1899: one
  // second after its midnight, the first day of year 1, and a moment in 1850 that has a negative
  // day number and a time part.
  t.AppendRow({Value(-2147483647 - 1), Value(32767), Dec("-0.5"), Dec("0"), Value(-1.25e-7),
               Value(false), Value("{00000000-0000-0000-0000-000000000000}"), Value("x"),
               Value(), Value(), When(EncodeDateTime(1899, 12, 30, 0, 0, 1)),
               When(EncodeDate(1, 1, 1)), When(EncodeDateTime(1850, 6, 1, 6, 0, 0))});
  return t;
}

// Compares names, types, the NULL flag and every cell. Size, precision and scale are left out
// because the writer may enlarge a size; tests that care check them separately. The ASSERTs guard
// the loops from indexing past the end, but they leave just this helper, not the calling test.
void ExpectSameData(const MemTable& got, const MemTable& want) {
  EXPECT_EQ(got.Name(), want.Name());
  ASSERT_EQ(got.ColumnCount(), want.ColumnCount());
  for (size_t c = 0; c < want.ColumnCount(); ++c) {
    EXPECT_EQ(got.Columns()[c].name, want.Columns()[c].name);
    EXPECT_EQ(got.Columns()[c].type, want.Columns()[c].type) << want.Columns()[c].name;
    EXPECT_EQ(got.Columns()[c].allowNull, want.Columns()[c].allowNull) << want.Columns()[c].name;
  }
  ASSERT_EQ(got.RowCount(), want.RowCount());
  for (size_t r = 0; r < want.RowCount(); ++r)
    for (size_t c = 0; c < want.ColumnCount(); ++c)
      EXPECT_EQ(got.Get(r, c), want.Get(r, c))
          << "row " << r << " column " << want.Columns()[c].name << ": " << got.Get(r, c).AsString()
          << " vs " << want.Get(r, c).AsString();
}

TEST(TableStreamBinary, RoundTripOfEveryVerifiedType) {
  const MemTable t = VerifiedTable();
  const MemTable back = TableFromBinaryStream(TableToBinaryStream(t));
  ExpectSameData(back, t);
  // Declared sizes survive; a memo without one gets the default.
  EXPECT_EQ(back.Columns()[7].size, 20);
  // The longest text in the column is shorter than 50, so the declared size wins.
  EXPECT_EQ(back.Columns()[8].size, 50);
  EXPECT_EQ(back.Columns()[9].size, 255);
  EXPECT_EQ(back.Columns()[2].precision, 19);
  EXPECT_EQ(back.Columns()[3].scale, 2);
}

TEST(TableStreamBinary, RoundTripOfUnverifiedTypes) {
  MemTable t("X");
  t.AddColumn(Col("Big", FieldType::dtInt64));
  t.AddColumn(Col("Single", FieldType::dtSingle));
  t.AddColumn(Col("Time", FieldType::dtTime));
  t.AddColumn(Col("Memo", FieldType::dtMemo));
  t.AddColumn(Col("Blob", FieldType::dtBlob));
  t.AddColumn(Col("Bytes", FieldType::dtByteString, 4));
  t.AddColumn(Col("Fmt", FieldType::dtFmtBCD, 0, 30, 10));
  // The values are chosen to survive exactly: 1.5 has an exact single-precision form, and the
  // 40-digit decimal would lose digits in a double. The blob holds FF and FE, the bytes that open
  // and close objects in the body, so the reader has to go by the cell's length and not by the
  // marks.
  t.AppendRow({Value(int64_t{-9223372036854775807 - 1}), Value(1.5),
               When(EncodeTime(23, 59, 59, 999)), Value("ação"),
               Value::FromBytes(std::string("\0\xFF\xFE\x01", 4)), Value::FromBytes("abcdefgh"),
               Dec("-123456789012345678901234567890.0123456789")});
  const MemTable back = TableFromBinaryStream(TableToBinaryStream(t));
  ExpectSameData(back, t);
  EXPECT_EQ(back.Columns()[5].size, 8);  // grown to the longest value
}

// A text column's Size is the larger of its own (255 without one) and its
// longest value in characters of the column's form, not in UTF-8 bytes.
TEST(TableStreamBinary, TextColumnSizeCountsCharactersOfItsForm) {
  // One column per case: the declared size, its cells, and the Size expected after writing and
  // reading back.
  struct Case {
    FieldType type;
    int32_t size;
    std::vector<Value> values;
    int32_t written;
  };
  // The expected size is a maximum: "açãoX" has 7 bytes of UTF-8 but 5 characters, so a declared 4
  // becomes 5. Without a declared size, 200 characters still give 255, while 300 give 300. A wide
  // column counts UTF-16 units, which makes one emoji 2, and a byte string counts its bytes.
  const std::vector<Case> cases = {
      {FieldType::dtAnsiString, 4, {Value("ação"), Value()}, 4},         // 6 bytes, 4 characters
      {FieldType::dtAnsiString, 4, {Value("ab"), Value("açãoX")}, 5},
      {FieldType::dtAnsiString, 4, {Value("\xFF\xFF\xFF\xFF\xFF")}, 5},  // each byte becomes '?'
      {FieldType::dtAnsiString, 3, {Value(int64_t{12345})}, 5},          // as its text
      {FieldType::dtAnsiString, 0, {Value(std::string(200, 'x'))}, 255},
      {FieldType::dtAnsiString, 0, {Value(std::string(300, 'x'))}, 300},
      {FieldType::dtMemo, 2, {Value("é日")}, 2},
      {FieldType::dtWideString, 3, {Value("€€€")}, 3},                   // 9 bytes, 3 units
      {FieldType::dtWideString, 1, {Value("😀")}, 2},                     // a surrogate pair
      {FieldType::dtWideMemo, 2, {Value("😀😀")}, 4},
      {FieldType::dtByteString, 2, {Value::FromBytes("abc")}, 3},
  };
  for (const Case& c : cases) {
    MemTable t("T");
    t.AddColumn(Col("C", c.type, c.size));
    for (const Value& v : c.values) t.AppendRow({v});
    const MemTable back = TableFromBinaryStream(TableToBinaryStream(t));
    // The first value is printed along with the type because several cases share a type.
    EXPECT_EQ(back.Columns()[0].size, c.written) << FieldTypeName(c.type) << " " << c.values[0].AsString();
  }
}

// A large table's stream comes in pieces that join into one stream: the
// header in the first piece points at the dictionary in the last, and a row
// larger than a piece stays whole.
TEST(TableStreamBinary, LargeStreamInPiecesReadsBack) {
  MemTable t("Big");
  t.AddColumn(Col("N", FieldType::dtInt32));
  t.AddColumn(Col("A", FieldType::dtAnsiString, 40));
  t.AddColumn(Col("W", FieldType::dtWideMemo));
  // Row 3000 alone carries 200,000 wide characters, 400,000 bytes in the stream, while its
  // neighbours are a few dozen bytes, so one cut has to deal with a very large row.
  for (int i = 0; i < 6000; ++i)
    t.AppendRow({Value(i), Value("ação " + std::to_string(i)), i == 3000 ? Value(std::string(200000, 'w')) : Value()});
  const std::vector<std::string> pieces = TableToBinaryStreamPieces(t);
  // More than two pieces means that at least one lies between the header's piece and the
  // dictionary's.
  ASSERT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  // Cutting must not change a byte compared with the stream written in one go.
  EXPECT_EQ(joined, TableToBinaryStream(t));
  EXPECT_EQ(joined.substr(0, 4), "ADBS");
  // Found through the header's offset, so this fails if the offset counts from the start of a
  // piece instead of the whole stream.
  EXPECT_EQ(Dictionary(joined).front(), "Manager");
  const MemTable back = TableFromBinaryStream(joined);
  ExpectSameData(back, t);
  EXPECT_EQ(back.Columns()[2].size, 200000);

  MemTable small("S");
  small.AddColumn(Col("N", FieldType::dtInt32));
  small.AppendRow({Value(1)});
  // A table that fits one piece yields exactly one, equal to the whole stream.
  EXPECT_EQ(TableToBinaryStreamPieces(small), std::vector<std::string>{TableToBinaryStream(small)});
}

// Pins the bytes of single cells, once from EncodeCell directly and once inside a written table,
// so the two paths cannot drift apart.
TEST(TableStreamBinary, CellEncodings) {
  struct Case {
    FieldType type;
    Value value;
    // In stream order, low byte first. A date counts days with 1 January 0001 as day 1: 14
    // February 2016 is day 736008, hex 0B3B08, written 083B0B00. A dtDateTime is a double with
    // that day count in milliseconds. A timestamp is six two-byte parts and a four-byte
    // millisecond part.
    std::string hex;
  };
  // The length prefix is 300, hex 012C, and counts the single-byte characters that follow, not the
  // UTF-8 bytes of the source.
  std::string longAnsi = "2C010000";  // 300 characters, 600 bytes of UTF-8
  for (int i = 0; i < 300; ++i) longAnsi += "E3";
  // Currency is the value times 10,000 as a 64-bit integer: 1234567.89 becomes 12345678900. A BCD
  // cell is a byte count, the number of digits, the scale with 80 added for a negative value, then
  // two digits per byte: 32.38 gives 04 04 02 32 38. An odd number of digits is filled up with a
  // zero on the right, as in 136, and trailing decimal zeros are dropped, so 6.40 equals 6.4.
  const std::vector<Case> cases = {
      {FieldType::dtCurrency, Dec("1234567.89"), "341CDCDF02000000"},
      {FieldType::dtCurrency, Value(1234567.89), "341CDCDF02000000"},
      {FieldType::dtBCD, Dec("32.38"), "0404023238"},
      {FieldType::dtBCD, Dec("6.4"), "03020164"},
      {FieldType::dtBCD, Dec("6.40"), "03020164"},
      {FieldType::dtBCD, Dec("0.12"), "03020212"},
      {FieldType::dtBCD, Dec("136"), "0403001360"},
      {FieldType::dtBCD, Dec("-32.38"), "0404823238"},  // unverified sign form
      {FieldType::dtBCD, Dec("0"), "03010000"},         // unverified zero form
      {FieldType::dtDateTimeStamp, When(EncodeDateTime(2025, 3, 4, 14, 47, 48, 586)),
       "E907" "0300" "0400" "0E00" "2F00" "3000" "4A020000"},
      {FieldType::dtDate, When(EncodeDate(2016, 2, 14)), "083B0B00"},
      {FieldType::dtDouble, Value(30.0), "0000000000003E40"},
      {FieldType::dtDateTime, When(EncodeDate(1995, 1, 4)), "0000DEFC6A9DCC42"},
      {FieldType::dtInt16, Value(-2), "FEFF"},
      {FieldType::dtInt32, Value(258), "02010000"},
      {FieldType::dtBoolean, Value(true), "0100"},
      {FieldType::dtGUID, Value("{00112233-4455-6677-8899-AABBCCDDEEFF}"),
       "33221100554477668899AABBCCDDEEFF"},
      {FieldType::dtAnsiString, Value("ção€"), "04000000E7E36F80"},
      {FieldType::dtAnsiString, Value(""), "00000000"},
      {FieldType::dtAnsiString, Value("a\xFF\xC3"), "03000000613F3F"},
      {FieldType::dtAnsiString, Value([] {
         std::string s;
         for (int i = 0; i < 300; ++i) s += "ã";
         return s;
       }()),
       longAnsi},
      {FieldType::dtWideString, Value("a€"), "040000006100AC20"},
  };
  for (const Case& c : cases) {
    const Column column = Col("C", c.type);
    const std::string want = Unhex(c.hex);
    EXPECT_EQ(Hex(EncodeCell(column, c.value)), Hex(want)) << FieldTypeName(c.type);
    // And the writer puts the same bytes after the column index.
    MemTable t("T");
    t.AddColumn(column);
    t.AppendRow({c.value});
    const std::string stream = TableToBinaryStream(t);
    // In the stream the cell sits between its two-byte column index, zero here, and the two FE
    // marks that close Original and Row. Searching for all three together also shows that no stray
    // byte follows the value.
    EXPECT_NE(stream.find(std::string("\0\0", 2) + want + "\xFE\xFE"), std::string::npos)
        << FieldTypeName(c.type);
  }
}

TEST(TableStreamBinary, RangeAndValueErrorsOnWrite) {
  struct Case {
    FieldType type;
    Value value;
  };
  // Each value is just a little or far out of its type's range. Currency fails on 10^15 because
  // times 10,000 it exceeds a signed 64-bit integer, and day -700000 falls before year 1, as the
  // zero day is only 693,594 days into the calendar.
  for (const Case& c : std::vector<Case>{
           {FieldType::dtInt16, Value(40000)},
           {FieldType::dtInt32, Value(int64_t{1} << 40)},
           {FieldType::dtCurrency, Dec("1000000000000000")},
           {FieldType::dtBCD, Dec(std::string(70, '9').c_str())},
           {FieldType::dtGUID, Value("not a guid")},
           {FieldType::dtDate, When(1e9)},
           {FieldType::dtDateTime, When(-700000)},
       }) {
    EXPECT_THROW(EncodeCell(Col("C", c.type), c.value), TableStreamError) << FieldTypeName(c.type);
  }
  MemTable wide("W");
  // The last of the 255 columns has index 254, whose low byte is FE, the mark that ends an object,
  // so a cell of it could not be told from an end. The table is refused although it has no rows.
  for (int i = 0; i < 255; ++i) wide.AddColumn(Col("C" + std::to_string(i), FieldType::dtInt32));
  EXPECT_THROW(TableToBinaryStream(wide), TableStreamError);
}

// The stream of a one-column table, byte for byte from the layout rules.
TEST(TableStreamBinary, HeaderDictionaryAndBodyOfOneColumnTable) {
  MemTable t("T");
  t.AddColumn(Col("C", FieldType::dtInt32));
  t.AppendRow({Value(11)});
  const std::string stream = TableToBinaryStream(t);

  ASSERT_GE(stream.size(), 12u);
  EXPECT_EQ(stream.substr(0, 4), "ADBS");
  // Version 15 in two bytes, followed by two zero bytes.
  EXPECT_EQ(Hex(stream.substr(4, 4)), "0F000000");
  const uint32_t offset = U32At(stream, 8);
  const std::vector<std::string> dict = Dictionary(stream);
  // Names stand in the order of their first use in the body and once each. "dtInt32" comes before
  // "DataType" because the value's name is entered before the property's, which is why the body
  // below has p(14) followed by p(13).
  EXPECT_THAT(dict, testing::ElementsAre(
                        "Manager", "UpdatesRegistry", "TableList", "Table", "Name", "SourceName",
                        "TabID", "EnforceConstraints", "MinimumCapacity", "CheckNotNull",
                        "ColumnList", "Column", "SourceID", "dtInt32", "DataType", "Searchable",
                        "AllowNull", "Base", "OAllowNull", "OInUpdate", "OInWhere",
                        "OriginColName", "ConstraintList", "ViewList", "RowList", "Row", "RowID",
                        "Original", "RelationList", "UpdatesJournal", "SavePoint", "Changes"));

  // A property or column index: two bytes, low byte first. The high byte is zero as the indexes
  // here stay small. The braces matter: parentheses would mean a count and a fill character.
  auto p = [](int index) { return std::string{static_cast<char>(index), 0}; };
  auto b = [&](int index, bool v) { return p(index) + static_cast<char>(v); };
  auto i32 = [&](int index, uint32_t v) {
    std::string s = p(index);
    for (int k = 0; k < 4; ++k) s += static_cast<char>(v >> (8 * k));
    return s;
  };
  // The length counts bytes, so it is twice the number of characters; that holds for the ASCII
  // texts used here.
  auto str = [&](int index, const std::string& text) {
    return i32(index, static_cast<uint32_t>(text.size() * 2)) + Utf8ToUtf16Le(text);
  };
  // An object starts with FF and a one-byte class index, unlike properties, which take two bytes.
  auto obj = [](int cls) { return std::string{'\xFF', static_cast<char>(cls)}; };
  const std::string end = "\xFE";
  // Spelled out by hand from the dictionary indexes above. A name used again keeps its index: 4 is
  // Name for the table and for the column. Each end closes the innermost open object, so the run
  // of ends after the cell closes Original, Row and RowList, then Table and TableList.
  const std::string body =
      obj(0) + b(1, true) + obj(2) + obj(3) + str(4, "T") + str(5, "T") + i32(6, 0) +
      b(7, false) + i32(8, 50) + b(9, false) + obj(10) + obj(11) + str(4, "C") + str(5, "C") +
      i32(12, 1) + p(14) + p(13) + b(15, true) + b(16, true) + b(17, true) + b(18, true) +
      b(19, true) + b(20, true) + str(21, "C") + end + end + obj(22) + end + obj(23) + end +
      obj(24) + obj(25) + i32(26, 0) + obj(27) + p(0) + Unhex("0B000000") + end + end + end +
      end + end + obj(28) + end + obj(29) + i32(30, 1) + obj(31) + end + end + end;
  // The dictionary follows the body directly, and the offset counts from the start of the stream,
  // including the 12 header bytes.
  EXPECT_EQ(offset, 12 + body.size());
  EXPECT_EQ(Hex(stream.substr(12, offset - 12)), Hex(body));
}

TEST(TableStreamBinary, ColumnRecordsPerType) {
  MemTable t("T");
  t.AddColumn(Col("N", FieldType::dtAnsiString, 4, 0, 0, false));
  t.AddColumn(Col("M", FieldType::dtBCD, 0, 12, 3, false));
  const std::vector<std::string> dict = Dictionary(TableToBinaryStream(t));
  // NOT NULL text: no AllowNull/OAllowNull; BCD brings its precision pairs.
  EXPECT_THAT(dict, testing::IsSupersetOf({"Size", "SourceSize", "Precision", "Scale",
                                           "SourcePrecision", "SourceScale", "dtAnsiString",
                                           "dtBCD"}));
  // The dictionary serves as evidence: a name enters it only when some record uses it, and both
  // columns here are NOT NULL, so a single AllowNull would show.
  EXPECT_THAT(dict, testing::Not(testing::Contains("AllowNull")));
  const MemTable back = TableFromBinaryStream(TableToBinaryStream(t));
  EXPECT_FALSE(back.Columns()[0].allowNull);
  EXPECT_EQ(back.Columns()[0].size, 4);
  EXPECT_EQ(back.Columns()[1].precision, 12);
  EXPECT_EQ(back.Columns()[1].scale, 3);
}

// Hand-made streams for what the writer never produces.
class StreamBuilder {
 public:
  // Returns the index of a name and appends it on first use, so the dictionary comes out in order
  // of first use without duplicates. The search is linear, which is fine for these few names.
  int Name(const std::string& n) {
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == n) return static_cast<int>(i);
    names_.push_back(n);
    return static_cast<int>(names_.size() - 1);
  }
  // Opens an object. The class index is cut to one byte, so a class must be among the first 256
  // names.
  StreamBuilder& Obj(const std::string& cls) {
    body_ += '\xFF';
    body_ += static_cast<char>(Name(cls));
    return *this;
  }
  // Closes the innermost open object. Nothing checks the balance, which lets a test build uneven
  // nesting on purpose.
  StreamBuilder& End() {
    body_ += '\xFE';
    return *this;
  }
  // Writes the index and then the bytes as they are. The stream holds no width for a property, so
  // the caller has to pass exactly the number of bytes its type takes.
  StreamBuilder& Prop(const std::string& name, const std::string& raw) {
    U16(Name(name));
    body_ += raw;
    return *this;
  }
  StreamBuilder& Str(const std::string& name, const std::string& text) {
    const std::string w = Utf8ToUtf16Le(text);
    return Prop(name, Le(w.size(), 4) + w);
  }
  // The value is itself a dictionary index in two bytes. It is entered before the property's name,
  // the same order the writer uses.
  StreamBuilder& Enum(const std::string& name, const std::string& value) {
    const int v = Name(value);
    return Prop(name, Le(static_cast<uint64_t>(v), 2));
  }
  // A cell has the same shape as a property, but its first two bytes are a column number; only the
  // enclosing object tells them apart.
  StreamBuilder& Cell(int column, const std::string& raw) {
    U16(column);
    body_ += raw;
    return *this;
  }
  // Adds the header in front and the dictionary behind. The two bytes after the version are filled
  // with something other than the writer's zeros, so a reader that insisted on zeros would fail.
  // It changes nothing, so it can be called again.
  std::string Build(uint16_t version = 15) const {
    std::string s = "ADBS" + Le(version, 2) + "\x34\x12" + Le(12 + body_.size(), 4) + body_;
    for (const std::string& n : names_) {
      const std::string w = Utf8ToUtf16Le(n);
      s += Le(w.size(), 2) + w;
    }
    return s;
  }
  // The low n bytes of v, lowest first: Le(258, 2) gives 02 01. Higher bytes are cut off without
  // notice.
  static std::string Le(uint64_t v, int n) {
    std::string s;
    for (int k = 0; k < n; ++k) s += static_cast<char>(v >> (8 * k));
    return s;
  }

 private:
  void U16(int v) { body_ += Le(static_cast<uint64_t>(v), 2); }
  std::vector<std::string> names_;
  std::string body_;
};

// A table with one Int32 column; extra items can go into the table and
// column records.
std::string LenientStream(uint16_t version, const std::function<void(StreamBuilder&)>& inTable,
                          const std::function<void(StreamBuilder&)>& inColumn) {
  // The hooks run at two places: inTable right after the table's name, inColumn between the
  // column's DataType and AllowNull. What follows them is known, so a reader that misjudges the
  // width of an extra property loses its place and the checks on the table fail.
  StreamBuilder s;
  s.Obj("Manager").Prop("UpdatesRegistry", "\x01").Obj("TableList").Obj("Table");
  s.Str("Name", "Lenient");
  inTable(s);
  s.Obj("ColumnList").Obj("Column").Str("Name", "A").Enum("DataType", "dtInt32");
  inColumn(s);
  s.Prop("AllowNull", "\x01").End().End();
  s.Obj("RowList");
  // The first row has just an original version, with the value 7, and carries a state property
  // that the writer's own rows lack.
  s.Obj("Row").Prop("RowID", StreamBuilder::Le(0, 4)).Enum("RowPriorState", "rsUnchanged");
  s.Obj("Original").Cell(0, StreamBuilder::Le(7, 4)).End().End();
  // The second row has no RowID and holds two versions, 8 as Original and 9 as Current.
  s.Obj("Row").Obj("Original").Cell(0, StreamBuilder::Le(8, 4)).End();
  s.Obj("Current").Cell(0, StreamBuilder::Le(9, 4)).End().End();
  s.End().End().End();
  // A journal entry for a changed row, where the writer leaves the list of changes empty. It must
  // not add a row to the table.
  s.Obj("UpdatesJournal").Obj("Changes").Obj("Change").Prop("RowID", StreamBuilder::Le(1, 4));
  // Closes Change, Changes, UpdatesJournal and Manager, in that order.
  s.End().End().End().End();
  return s.Build(version);
}

// Unknown properties must be skipped with their right width even though the stream does not state
// it. Some values contain FF or FE, so looking for the next mark is not enough to find where they
// end.
TEST(TableStreamBinary, ReadsLeniently) {
  struct Case {
    const char* what;
    uint16_t version;
    std::function<void(StreamBuilder&)> inTable, inColumn;
    // The names expected in the log, one line for each unknown property and in stream order. The
    // likely properties are skipped silently.
    std::vector<std::string> logged;
  };
  auto none = [](StreamBuilder&) {};
  const std::vector<Case> cases = {
      {"plain, version 16", 16, none, none, {}},
      {"unknown 4-byte property", 15, none,
       [](StreamBuilder& s) { s.Prop("Frobnicate", "\x01\x00\xFF\x00"s); }, {"Frobnicate"}},
      {"unknown 2-byte property", 15, none,
       [](StreamBuilder& s) { s.Prop("Twice", "\xFE\x00"s); }, {"Twice"}},
      {"unknown 1-byte property", 15, none,
       [](StreamBuilder& s) { s.Prop("Flag", "\x01"); }, {"Flag"}},
      {"unknown string property", 15,
       [](StreamBuilder& s) { s.Str("Comment", "hello"); }, none, {"Comment"}},
      {"likely properties", 15,
       [](StreamBuilder& s) { s.Str("OriginTabName", "dbo.X"); },
       [](StreamBuilder& s) { s.Prop("OReadOnly", "\x00"s); }, {}},
      {"two unknowns", 15, [](StreamBuilder& s) { s.Prop("First", "\x05\x00\x00\x00"s); },
       [](StreamBuilder& s) { s.Prop("Second", "\x01\x00"s); }, {"First", "Second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> log;
    const MemTable t = TableFromBinaryStream(LenientStream(c.version, c.inTable, c.inColumn),
                                             [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(t.Name(), "Lenient");
    ASSERT_EQ(t.ColumnCount(), 1u);
    EXPECT_EQ(t.Columns()[0].type, FieldType::dtInt32);
    ASSERT_EQ(t.RowCount(), 2u);
    EXPECT_EQ(t.Get(0, 0), Value(7));
    EXPECT_EQ(t.Get(1, 0), Value(9));  // the current version of an edited row
    // Also the guard for the loop below, which indexes both lists together.
    ASSERT_EQ(log.size(), c.logged.size()) << testing::PrintToString(log);
    for (size_t i = 0; i < log.size(); ++i) EXPECT_THAT(log[i], testing::HasSubstr(c.logged[i]));
  }
}

// Damage of every sort has to surface as TableStreamError and not as another exception or a
// half-read table.
TEST(TableStreamBinary, MalformedStreamsAreErrors) {
  MemTable t("T");
  t.AddColumn(Col("Name", FieldType::dtWideString, 10));
  t.AddColumn(Col("N", FieldType::dtBCD, 0, 5, 2));
  t.AppendRow({Value("abc"), Dec("1.5")});
  const std::string good = TableToBinaryStream(t);
  ASSERT_NO_THROW(TableFromBinaryStream(good));

  // Cuts the stream at every length from zero up to one byte short of the whole, so header, body
  // and dictionary are each broken off at every point.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(TableFromBinaryStream(good.substr(0, n)), TableStreamError) << n;

  // Overwrites in place without changing the length, so the offset and the positions of everything
  // else stay right and just the patched field is wrong.
  auto patched = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const uint32_t offset = U32At(good, 8);
  // The first "T" in UTF-16 is the text of the table's name, and its four-byte length stands right
  // before it.
  const size_t nameLength = good.find(Utf8ToUtf16Le("T")) - 4;  // the table's Name length
  std::string unknownType = good;
  const std::string wbcd = Utf8ToUtf16Le("dtBCD");
  // Searched from the back because the dictionary is at the end. The new name has as many
  // characters as the old one, which keeps the entry's length valid.
  unknownType.replace(unknownType.rfind(wbcd), wbcd.size(), Utf8ToUtf16Le("dtXYZ"));
  std::string beyond = good;
  beyond[13] = '\x7F';  // the root's class index

  // The huge length, FFFFFFF0, is even and so near the 32-bit limit that adding it to a position
  // in 32 bits would wrap round. In the case with a byte after the root, the offset is moved by
  // one as well, so the extra byte is the sole thing wrong.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"wrong magic", patched(0, "ADBX")},
      {"version 14", patched(4, "\x0E\x00"s)},
      {"offset beyond the end", patched(8, StreamBuilder::Le(good.size() + 1, 4))},
      {"offset inside the header", patched(8, StreamBuilder::Le(4, 4))},
      {"offset inside the body", patched(8, StreamBuilder::Le(offset - 3, 4))},
      {"huge string length", patched(nameLength, "\xF0\xFF\xFF\xFF")},
      {"odd string length", patched(nameLength, "\x03\x00\x00\x00"s)},
      {"class index beyond the dictionary", beyond},
      {"unknown DataType", unknownType},
      {"byte after the root object",
       (good.substr(0, offset) + "\xFE" + good.substr(offset))
           .replace(8, 4, StreamBuilder::Le(offset + 1, 4))},
      {"empty", ""},
  };
  for (const auto& [what, stream] : cases)
    EXPECT_THROW(TableFromBinaryStream(stream), TableStreamError) << what;

  // No table at all.
  StreamBuilder empty;
  empty.Obj("Manager").Obj("TableList").End().End();
  EXPECT_THROW(TableFromBinaryStream(empty.Build()), TableStreamError);
  // Nesting without end.
  StreamBuilder deep;
  // The nesting is balanced and every class is known, so it is depth alone, besides the absence of
  // a table, that marks this stream.
  for (int i = 0; i < 100; ++i) deep.Obj("Manager");
  for (int i = 0; i < 100; ++i) deep.End();
  EXPECT_THROW(TableFromBinaryStream(deep.Build()), TableStreamError);
}

// Damages one byte at a time and requires one of two outcomes: a TableStreamError, or a table that
// can be written and read again.
TEST(TableStreamBinary, NoByteFlipCrashes) {
  const std::string good = TableToBinaryStream(VerifiedTable());
  // The fuzz target goes further; this is the quick pass every test run makes.
  size_t loaded = 0, refused = 0;
  for (size_t i = 0; i < good.size(); ++i) {
    std::string s = good;
    // Alternates two kinds of damage: at odd positions the lowest bit flips, a small change that
    // often still loads, and at even positions all eight bits do.
    s[i] = static_cast<char>(s[i] ^ (i % 2 ? 0x01 : 0xFF));
    MemTable t;
    try {
      t = TableFromBinaryStream(s);
    } catch (const TableStreamError&) {
      ++refused;
      continue;
    }
    ++loaded;
    // What loads writes out, and that reads back as the same table.
    const std::string written = TableToBinaryStream(t);
    // The written stream need not equal the damaged one, because the writer puts things in its own
    // form. From there on it must be stable: reading it and writing it again gives the same bytes.
    const MemTable again = TableFromBinaryStream(written);
    ASSERT_EQ(again.RowCount(), t.RowCount()) << "byte " << i;
    ASSERT_EQ(again.ColumnCount(), t.ColumnCount()) << "byte " << i;
    ASSERT_EQ(TableToBinaryStream(again), written) << "byte " << i;
  }
  // Both kinds of flip occur, so both paths above were taken.
  EXPECT_GT(loaded, 0u);
  EXPECT_GT(refused, 0u);
}

TEST(TableStreamJson, DocumentOfTheLayoutNote) {
  MemTable t("...");
  t.AddColumn(Col("C", FieldType::dtAnsiString, 4));
  t.AppendRow({Value("11")});
  // Compared as text, so the order of the keys counts as well as their values. The declared size 4
  // is kept although "11" has two characters.
  EXPECT_EQ(
      TableToJsonStream(t),
      R"({"FDBS":{"Version":15,"Manager":{"UpdatesRegistry":true,"TableList":[)"
      R"({"class":"Table","Name":"...","SourceName":"...","SourceID":1,"TabID":0,"EnforceConstraints":false,"MinimumCapacity":50,)"
      R"("ColumnList":[{"class":"Column","Name":"C","SourceName":"C","SourceID":1,"DataType":"AnsiString","Size":4,)"
      R"("Searchable":true,"AllowNull":true,"Base":true,"OAllowNull":true,"OInUpdate":true,"OInWhere":true,)"
      R"("OriginColName":"C","SourcePrecision":4,"SourceSize":4}],)"
      R"("ConstraintList":[],"ViewList":[],)"
      R"("RowList":[{"RowID":0,"Original":{"C":"11"}}]}],)"
      R"("RelationList":[],"UpdatesJournal":{"Changes":[]}}}})");
}

TEST(TableStreamJson, ValueForms) {
  MemTable t = VerifiedTable();
  const std::string json = TableToJsonStream(t);
  // Fragments and not the whole document, so each one pins a single form. In the second row just
  // the empty texts appear: a NULL is told from "" by its missing key. Dates are digits without
  // separators, and an approximate 30.0 keeps its decimal part.
  for (const char* fragment :
       {R"("Original":{"Id":1,"Small":-32768,"Price":1234567.89,"Qty":32.38,"Ratio":30.0,)"
        R"("Active":true,"Uid":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","Code":"Manutenção €",)",
        R"("Stamp":"20250304T144748","Day":"20160214","Moment":"19950104T235959"})",
        R"("Original":{"Id":2,"Code":"","Descr":"","Notes":""})",  // NULLs left out
        R"("Price":-0.5,"Qty":0,)", R"("DataType":"DateTimeStamp")", R"("DataType":"BCD","Precision":10,"Scale":2,)"}) {
    EXPECT_THAT(json, testing::HasSubstr(fragment));
  }
  MemTable d("D");
  d.AddColumn(Col("B", FieldType::dtBCD, 0, 10, 2));
  d.AddColumn(Col("T", FieldType::dtTime));
  d.AddColumn(Col("L", FieldType::dtBlob));
  d.AppendRow({Dec("136.00"), When(EncodeTime(7, 5, 3)), Value::FromBytes("hi!")});
  // Trailing decimal zeros go, so 136.00 is written 136; a time is six digits, and the blob "hi!"
  // becomes Base64.
  EXPECT_THAT(TableToJsonStream(d), testing::HasSubstr(R"({"B":136,"T":"070503","L":"aGkh"})"));
}

TEST(TableStreamJson, RoundTrips) {
  const MemTable t = VerifiedTable();
  ExpectSameData(TableFromJsonStream(TableToJsonStream(t)), t);

  MemTable u("U");
  u.AddColumn(Col("Big", FieldType::dtInt64));
  u.AddColumn(Col("Time", FieldType::dtTime));
  u.AddColumn(Col("Blob", FieldType::dtBlob));
  u.AddColumn(Col("Fmt", FieldType::dtFmtBCD, 0, 20, 4));
  // The time has no milliseconds because this form has no place for them; with any, the comparison
  // would fail.
  u.AppendRow({Value(int64_t{-9223372036854775807 - 1}), When(EncodeTime(23, 59, 59)),
               Value::FromBytes(std::string("\0\xFF", 2)), Dec("-12.5")});
  ExpectSameData(TableFromJsonStream(TableToJsonStream(u)), u);
}

TEST(TableStreamJson, InvalidUtf8IsReplacedNotThrown) {
  // The table's name is broken as well as the cell, so both ways into the document are covered.
  MemTable t("bad\xFF");
  t.AddColumn(Col("C", FieldType::dtWideString));
  t.AppendRow({Value("a\xC3")});
  std::string json;
  ASSERT_NO_THROW(json = TableToJsonStream(t));
  const MemTable back = TableFromJsonStream(json);
  // The lone C3 starts a character that never finishes, and it becomes one U+FFFD, EF BF BD in
  // UTF-8.
  EXPECT_EQ(back.Get(0, 0), Value("a\xEF\xBF\xBD"));
}

// Without a ColumnList the columns come from the keys found in all the rows: C appears only in the
// second one and still becomes a column of the first.
TEST(TableStreamJson, DataOnlyDocument) {
  std::vector<std::string> log;
  const MemTable t = TableFromJsonStream(
      R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"Lista","RowList":[)"
      R"({"RowID":0,"Original":{"A":"x","B":5}},{"RowID":1,"Original":{"C":true,"A":null}}]}]}}})",
      [&](const std::string& l) { log.push_back(l); });
  EXPECT_EQ(t.Name(), "Lista");
  ASSERT_EQ(t.ColumnCount(), 3u);
  for (const Column& c : t.Columns()) EXPECT_EQ(c.type, FieldType::dtWideString);
  EXPECT_EQ(t.Columns()[2].name, "C");
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "A"), Value("x"));
  EXPECT_EQ(t.Get(0, "B"), Value("5"));
  // A key that a row lacks and an explicit null both read as NULL.
  EXPECT_TRUE(t.Get(0, "C").IsNull());
  EXPECT_TRUE(t.Get(1, "A").IsNull());
  EXPECT_EQ(t.Get(1, "C"), Value("true"));
  // A missing ColumnList is an accepted form, not something to report.
  EXPECT_TRUE(log.empty());
}

TEST(TableStreamJson, MalformedDocumentsAreErrors) {
  // Opens a document up to the table's name and a comma; each tail below supplies the lists and
  // closes all the brackets, so those cases are valid JSON with one wrong part.
  const std::string head = R"({"FDBS":{"Version":15,"Manager":{"TableList":[{"class":"Table","Name":"T",)";
  // The tails go wrong at different depths: an unknown or missing DataType, a value that does not
  // suit its column, such as 70000 for Int16 or month 13 in a date, and a list or row that has the
  // wrong JSON type.
  for (const std::string& doc : {
           std::string("not json"), std::string("[1,2]"), std::string(R"({"FDBS":1})"),
           std::string(R"({"FDBS":{"Manager":{"TableList":[]}}})"),
           head + R"("ColumnList":[{"class":"Column","Name":"A","DataType":"Quux"}]}]}}})",
           head + R"("ColumnList":[{"class":"Column","Name":"A"}]}]}}})",
           head + R"("ColumnList":[{"Name":"A","DataType":"Int16"}],"RowList":[{"Original":{"A":70000}}]}]}}})",
           head + R"("ColumnList":[{"Name":"A","DataType":"Int32"}],"RowList":[{"Original":{"A":"x"}}]}]}}})",
           head + R"("ColumnList":[{"Name":"A","DataType":"Date"}],"RowList":[{"Original":{"A":"20251340"}}]}]}}})",
           head + R"("ColumnList":[{"Name":"A","DataType":"Blob"}],"RowList":[{"Original":{"A":"@@"}}]}]}}})",
           head + R"("ColumnList":[{"Name":"A","DataType":"GUID"}],"RowList":[{"Original":{"A":"{x}"}}]}]}}})",
           head + R"("ColumnList":{},"RowList":[]}]}}})",
           head + R"("RowList":[1]}]}}})",
       }) {
    EXPECT_THROW(TableFromJsonStream(doc), TableStreamError) << doc;
  }
}

TEST(TableStreamUtf16, Conversions) {
  struct Case {
    std::string utf8;
    const char* hex;
    // What reading the UTF-16 back gives. It differs from the input when that was invalid, since
    // the replacement is not undone.
    std::string back;
  };
  // Invalid UTF-8 yields one U+FFFD per byte: the cut-off E2 82 gives two, and ED A0 80, a
  // surrogate encoded as UTF-8, gives three.
  for (const Case& c : std::vector<Case>{
           {"", "", ""},
           {"A€", "4100AC20", "A€"},
           {"😀", "3DD800DE", "😀"},
           {"a\xFF", "6100FDFF", "a\xEF\xBF\xBD"},
           {"\xE2\x82", "FDFFFDFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xED\xA0\x80", "FDFFFDFFFDFF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
       }) {
    const std::string wide = Utf8ToUtf16Le(c.utf8);
    EXPECT_EQ(Hex(wide), c.hex) << c.utf8;
    EXPECT_EQ(Utf16LeToUtf8(wide), c.back);
  }
  // Only the surrogate is replaced; the "A" after it must not be swallowed as the second half of a
  // pair.
  EXPECT_EQ(Utf16LeToUtf8(Unhex("00D84100")), "\xEF\xBF\xBD" "A");  // unpaired high surrogate
  EXPECT_EQ(Utf16LeToUtf8(Unhex("00DC")), "\xEF\xBF\xBD");          // lone low surrogate
  // Three bytes make one whole unit and a leftover, which turns into a single U+FFFD.
  EXPECT_EQ(Utf16LeToUtf8(std::string("A\0B", 3)), "A\xEF\xBF\xBD");  // odd byte
}

// ASCII is taken four units at a time: one other character, or a lone
// surrogate, at any offset of ASCII text, short or long, converts as it does
// alone.
TEST(TableStreamUtf16, OtherCharactersAtEveryOffsetOfAsciiText) {
  // The lengths lie around four, the size of a step, and around 256, and 600 adds a longer text.
  for (const size_t len : {0, 1, 3, 4, 5, 8, 255, 256, 257, 600}) {
    const std::string ascii(len, 'k');
    // Runs up to and including len, so the piece is also placed after the last ASCII character.
    for (size_t at = 0; at <= len; ++at) {
      const std::string head = ascii.substr(0, at), tail = ascii.substr(at);
      // One character each of two, three and four bytes in UTF-8.
      for (const std::string piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
        const std::string text = head + piece + tail;
        const std::string wide = Utf8ToUtf16Le(text);
        // The four-byte character needs a surrogate pair: with 3 ASCII characters the result is 2
        // * (3 + 2) = 10 bytes, against 8 for the other two pieces.
        ASSERT_EQ(wide.size(), 2 * (len + (piece.size() == 4 ? 2 : 1))) << len << " " << at;
        ASSERT_EQ(Utf16LeToUtf8(wide), text) << len << " " << at;
        // An odd byte at the end must add one U+FFFD and leave the text before it untouched.
        ASSERT_EQ(Utf16LeToUtf8(wide + "x"), text + "\xEF\xBF\xBD") << len << " " << at;
      }
      // The surrogate is put in as raw bytes because valid UTF-8 cannot express it. It is followed
      // by ASCII or by the end of the text, so it stays unpaired.
      const std::string lone = Utf8ToUtf16Le(head) + Unhex("00D8") + Utf8ToUtf16Le(tail);
      ASSERT_EQ(Utf16LeToUtf8(lone), head + "\xEF\xBF\xBD" + tail) << len << " " << at;
    }
  }
}

}  // namespace
}  // namespace vyn
