#include "messaging/table_stream.h"

// The table streams, as this module writes them.
//
// No live peer has yet loaded a stream written from these rules. "verified"
// means that a writer following them re-creates real streams of the peers'
// library byte for byte; "unverified" means no real sample has shown the
// shape, and the form below is our best guess, to be corrected here when one
// turns up.
//
// Binary cells (NULL = the column index is absent from Original):
//   dtInt16          2 bytes LE                                      verified
//   dtInt32          4 bytes LE                                      verified
//   dtDouble         8 bytes IEEE LE                                 verified
//   dtCurrency       int64 LE scaled by 10000                        verified
//   dtBoolean        2 bytes LE, 0 or 1                              verified
//   dtGUID           16 bytes in GUID memory order                   verified
//   dtAnsiString     u32 length + Windows-1252 bytes                 verified
//   dtWideString     u32 byte length + UTF-16LE                      verified
//   dtWideMemo       u32 byte length + UTF-16LE                      verified
//   dtDateTimeStamp  i16 year, u16 month day hour min sec, u32 ms    verified
//   dtDate           i32 days since 0001-01-01, plus one             verified
//   dtDateTime       double: that day number x 86400000 + ms of day  verified
//   dtBCD            u8 n + first n bytes of the BCD record, for     verified
//                    positive values with digits
//   dtBCD zero       precision 1, places 0, one zero nibble byte     UNVERIFIED
//                    (03 01 00 00)
//   dtBCD negative   sign bit 0x80 in the sign-and-places byte       UNVERIFIED
//   dtFmtBCD         as dtBCD                                        UNVERIFIED
//   dtInt64          8 bytes LE                                      UNVERIFIED
//   dtSingle         4 bytes IEEE LE                                 UNVERIFIED
//   dtTime           i32 ms since midnight                           UNVERIFIED
//   dtMemo           u32 length + Windows-1252 bytes                 UNVERIFIED
//   dtBlob           u32 length + raw bytes                          UNVERIFIED
//   dtByteString     u32 length + raw bytes                          UNVERIFIED
//
// Binary column records: the minimal records of numbers, dates, booleans,
// text, currency and BCD are verified. Also UNVERIFIED: the record of GUID
// columns (written like a number, without Size), Size/SourceSize on Blob and
// ByteString columns, BlobData on Memo, WideMemo and Blob columns, ReadOnly
// on read-only columns, AutoInc and OAfterInsChanged on auto-increment
// columns. A text column of size 0 is written with Size 255, or the longest
// value when longer (and so is a sized column whose data outgrows it): peers
// size their buffers by it. A decimal column without a precision gets 19,4
// (currency) or 18,0 (BCD); values are written with the places they have,
// not rounded to the column's Scale. Rows are written without RowPriorState;
// on reading, a row's Current values win over its Original ones.
//
// JSON values (NULL = the key is absent from Original):
//   text, GUID            string, raw UTF-8                          verified
//   integers, BCD         number; no trailing zero decimals          verified
//   dtDateTimeStamp       "yyyymmddThhnnss" (milliseconds dropped)   verified
//   dtCurrency, dtFmtBCD  number, as BCD                             UNVERIFIED
//   dtDouble, dtSingle    number; NaN and infinities as NULL         UNVERIFIED
//   dtBoolean             true / false                               UNVERIFIED
//   dtDateTime            "yyyymmddThhnnss"                          UNVERIFIED
//   dtDate                "yyyymmdd"                                 UNVERIFIED
//   dtTime                "hhnnss"                                   UNVERIFIED
//   dtBlob, dtByteString  Base64 string                              UNVERIFIED
//   NULL                  absent key                                 UNVERIFIED
// Decimals travel as JSON doubles, so beyond 15 significant digits a JSON
// value may lose its last digits; the binary form keeps them.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/codepage.h"
#include "core/datetime.h"
#include "core/regional.h"

namespace vyn {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint16_t kWriteVersion = 15;
constexpr size_t kHeaderSize = 12;
// The day number of the binary dates for day 0 of our scale (1899-12-30).
constexpr int64_t kDateDelta = 693594;
constexpr int64_t kMsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t kFirstDay = 1;
constexpr int64_t kLastDay = 3652059;
constexpr int kMaxBcdDigits = 64;
constexpr size_t kMaxBcdRecord = 34;
constexpr int kMaxDepth = 32;
// Columns read per table: the most a SQL Server query returns.
constexpr size_t kMaxColumns = 4096;
// Full re-reads allowed while looking for the widths of unknown properties.
constexpr int kMaxAttempts = 64;

[[noreturn]] void Fail(const std::string& what) { throw TableStreamError("table stream: " + what); }

// ---- decimals ---------------------------------------------------------------

struct DecimalDigits {
  bool negative = false;
  std::string whole;     // no leading zeros; empty for zero
  std::string fraction;  // no trailing zeros

  bool IsZero() const { return whole.empty() && fraction.empty(); }
  std::string Text() const {
    std::string out;
    if (negative && !IsZero()) out += '-';
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty()) out += '.' + fraction;
    return out;
  }
};

// Optional sign, digits, "." or "," and digits; at least one digit.
std::optional<DecimalDigits> ParseDecimal(std::string_view text) {
  DecimalDigits d;
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) d.negative = text[i++] == '-';
  const size_t wholeStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  std::string_view whole = text.substr(wholeStart, i - wholeStart);
  std::string_view fraction;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    const size_t fracStart = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    fraction = text.substr(fracStart, i - fracStart);
  }
  if (i != text.size() || (whole.empty() && fraction.empty())) return std::nullopt;
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  d.whole = whole;
  d.fraction = fraction;
  if (d.IsZero()) d.negative = false;
  return d;
}

std::optional<DecimalDigits> DecimalFromDouble(double v) {
  if (!std::isfinite(v)) return std::nullopt;
  std::array<char, 400> buf;
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v,
                                       std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return ParseDecimal(std::string_view(buf.data(), static_cast<size_t>(end - buf.data())));
}

// A cell of a decimal column, converted in the manner of the value
// conversions: what is no number counts as zero.
DecimalDigits DecimalOf(const Value& value, const Column& column) {
  std::optional<DecimalDigits> d;
  const Value::Storage& raw = value.Raw();
  if (const auto* dec = std::get_if<Value::Decimal>(&raw)) {
    d = ParseDecimal(dec->text);
    if (!d) d = DecimalFromDouble(value.AsFloat());
  } else if (const auto* i = std::get_if<int64_t>(&raw)) {
    d = ParseDecimal(std::to_string(*i));
  } else if (const auto* f = std::get_if<double>(&raw)) {
    d = DecimalFromDouble(*f);
    if (!d) Fail("column '" + column.name + "': a decimal value is not finite");
  } else if (const auto* s = std::get_if<std::string>(&raw)) {
    d = ParseDecimal(Trim(*s));
  } else if (const auto* b = std::get_if<bool>(&raw)) {
    d = ParseDecimal(*b ? "1" : "0");
  }
  return d.value_or(DecimalDigits{});
}

int64_t CurrencyUnits(const DecimalDigits& d, const Column& column) {
  // At most 922337203685477.5808 in magnitude.
  if (d.whole.size() > 15) Fail("column '" + column.name + "': " + d.Text() + " exceeds dtCurrency");
  uint64_t units = 0;
  for (char c : d.whole) units = units * 10 + static_cast<uint64_t>(c - '0');
  for (size_t k = 0; k < 4; ++k)
    units = units * 10 + (k < d.fraction.size() ? static_cast<uint64_t>(d.fraction[k] - '0') : 0);
  if (d.fraction.size() > 4 && d.fraction[4] >= '5') ++units;  // half away from zero
  const uint64_t limit = d.negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (units > limit) Fail("column '" + column.name + "': " + d.Text() + " exceeds dtCurrency");
  if (!d.negative) return static_cast<int64_t>(units);
  return units == 9223372036854775808ULL ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(units);
}

// The text DecimalDigits::Text gives for these digits (no leading zeros in
// the whole part, no trailing zeros in the fraction), built in one buffer:
// every cell of a decimal column passes here.
std::string DecimalText(bool negative, const char* digits, size_t wholeLen, size_t fracLen) {
  size_t start = 0;
  while (start < wholeLen && digits[start] == '0') ++start;
  while (fracLen > 0 && digits[wholeLen + fracLen - 1] == '0') --fracLen;
  const bool zero = start == wholeLen && fracLen == 0;
  char buf[2 * kMaxBcdDigits + 4];
  char* w = buf;
  if (negative && !zero) *w++ = '-';
  if (start == wholeLen) {
    *w++ = '0';
  } else {
    std::memcpy(w, digits + start, wholeLen - start);
    w += wholeLen - start;
  }
  if (fracLen > 0) {
    *w++ = '.';
    std::memcpy(w, digits + wholeLen, fracLen);
    w += fracLen;
  }
  return std::string(buf, static_cast<size_t>(w - buf));
}

std::string CurrencyText(int64_t units) {
  const bool negative = units < 0;
  uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(units + 1)) + 1 : static_cast<uint64_t>(units);
  // At most 19 digits; four of them are places.
  char digits[24];
  size_t n = 0;
  char reversed[24];
  do {
    reversed[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (n < 5) reversed[n++] = '0';
  for (size_t k = 0; k < n; ++k) digits[k] = reversed[n - 1 - k];
  return DecimalText(negative, digits, n - 4, 4);
}

// u8 n, then precision, sign-and-places and the digit nibbles.
std::string EncodeBcd(const DecimalDigits& d, const Column& column) {
  std::string digits = d.whole + d.fraction;
  const size_t places = d.fraction.size();
  if (digits.empty()) digits = "0";
  if (digits.size() > kMaxBcdDigits || places > 63)
    Fail("column '" + column.name + "': " + d.Text() + " has more digits than a BCD value holds");
  std::string out;
  const size_t digitBytes = (digits.size() + 1) / 2;
  out += static_cast<char>(2 + digitBytes);
  out += static_cast<char>(digits.size());
  out += static_cast<char>(places | (d.negative ? 0x80 : 0));
  for (size_t k = 0; k < digitBytes; ++k) {
    const int hi = digits[2 * k] - '0';
    const int lo = 2 * k + 1 < digits.size() ? digits[2 * k + 1] - '0' : 0;
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// The record after its length byte; digits beyond the bytes given count as 0.
std::string DecodeBcd(std::string_view record) {
  if (record.size() < 2) return "0";
  const int precision = static_cast<unsigned char>(record[0]);
  const int signPlaces = static_cast<unsigned char>(record[1]);
  const size_t places = static_cast<size_t>(signPlaces & 0x3F);
  if (precision > kMaxBcdDigits) Fail("BCD precision " + std::to_string(precision) + " too large");
  // Short of the places, the digits are led by zeros.
  char digits[kMaxBcdDigits + 64];
  const size_t count = static_cast<size_t>(precision);
  const size_t lead = count < places ? places - count : 0;
  std::memset(digits, '0', lead);
  for (size_t k = 0; k < count; ++k) {
    const size_t byte = 2 + k / 2;
    int nibble = 0;
    if (byte < record.size()) {
      const int b = static_cast<unsigned char>(record[byte]);
      nibble = k % 2 == 0 ? b >> 4 : b & 0x0F;
    }
    if (nibble > 9) Fail("BCD digit out of range");
    digits[lead + k] = static_cast<char>('0' + nibble);
  }
  const size_t total = lead + count;
  return DecimalText((signPlaces & 0x80) != 0, digits, total - places, places);
}

// ---- GUIDs ------------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional, or 32 digits.
std::optional<std::string> GuidToBytes(std::string_view text) {
  if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, text.size() - 2);
  std::string hex;
  if (text.size() == 36) {
    for (size_t i = 0; i < 36; ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (text[i] == '-')) return std::nullopt;
      if (!dash) hex += text[i];
    }
  } else if (text.size() == 32) {
    hex = text;
  } else {
    return std::nullopt;
  }
  std::string raw;
  for (size_t i = 0; i < 32; i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    raw += static_cast<char>(hi << 4 | lo);
  }
  // The first three groups are little-endian integers in memory.
  std::reverse(raw.begin(), raw.begin() + 4);
  std::reverse(raw.begin() + 4, raw.begin() + 6);
  std::reverse(raw.begin() + 6, raw.begin() + 8);
  return raw;
}

std::string GuidToText(std::string raw) {
  std::reverse(raw.begin(), raw.begin() + 4);
  std::reverse(raw.begin() + 4, raw.begin() + 6);
  std::reverse(raw.begin() + 6, raw.begin() + 8);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "{";
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    const auto b = static_cast<unsigned char>(raw[i]);
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out + "}";
}

// ---- dates ------------------------------------------------------------------

struct DayAndMs {
  int64_t day;  // days since 0001-01-01, plus one
  int64_t ms;   // of the day
  DateTimeParts parts;
};

DayAndMs SplitDate(TDateTime v, const Column& column) {
  // Day numbers 1 .. 3652059 on our scale.
  if (!std::isfinite(v) || v <= -static_cast<double>(kDateDelta) ||
      v >= static_cast<double>(kLastDay - kDateDelta + 1))
    Fail("column '" + column.name + "': date value out of range");
  const DateTimeParts p = DecodeDateTime(v);
  if (!IsValidDate(p.year, p.month, p.day))
    Fail("column '" + column.name + "': date value out of range");
  return {DaysFromCivil(p.year, p.month, p.day) + kDateDelta,
          ((p.hour * 60LL + p.minute) * 60 + p.second) * 1000 + p.msec, p};
}

TDateTime JoinDate(int64_t day, int64_t ms) {
  const double date = static_cast<double>(day - kDateDelta);
  const double time = static_cast<double>(ms) / kMSecsPerDay;
  return date < 0 ? date - time : date + time;
}

// Bytes of the Windows-1252 form of the text, as Utf8ToCp1252 writes it.
size_t Cp1252Length(std::string_view utf8) {
  // Valid UTF-8 gives one byte per character, and every character has one
  // byte that is not a continuation byte.
  if (!IsValidUtf8(utf8)) return Utf8ToCp1252(utf8).size();
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The text of a cell; no copy when it holds text or bytes.
std::string_view TextOf(const Value& value, std::string& scratch) {
  if (const auto* s = std::get_if<std::string>(&value.Raw())) return *s;
  if (const auto* b = std::get_if<Value::Bytes>(&value.Raw())) return b->data;
  scratch = value.AsString();
  return scratch;
}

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

int64_t IntegerOf(const Value& value, const Column& column, int64_t min, int64_t max) {
  const int64_t v = value.AsInteger();
  if (v < min || v > max)
    Fail("column '" + column.name + "': " + std::to_string(v) + " out of range for " +
         std::string(FieldTypeName(column.type)));
  return v;
}

// ---- writing ----------------------------------------------------------------

bool HasPrecision(FieldType type) { return IsDecimalType(type); }
bool HasSize(FieldType type) {
  return IsTextType(type) || type == FieldType::dtBlob || type == FieldType::dtByteString;
}
bool IsBlobData(FieldType type) {
  return type == FieldType::dtMemo || type == FieldType::dtWideMemo || type == FieldType::dtBlob;
}

// Length of a text or binary value in the units of the column's Size.
size_t SizeUnits(FieldType type, const Value& value) {
  if (value.IsNull()) return 0;
  std::string scratch;
  const std::string_view text = TextOf(value, scratch);
  switch (type) {
    case FieldType::dtWideString:
    case FieldType::dtWideMemo:
      return Utf16Units(text);
    case FieldType::dtAnsiString:
    case FieldType::dtMemo:
      return Cp1252Length(text);
    default:
      return text.size();
  }
}

// At least SizeUnits, without reading the text: neither form has more units
// than the UTF-8 text has bytes.
size_t SizeUnitsBound(FieldType type, const Value& value) {
  if (const auto* s = std::get_if<std::string>(&value.Raw())) return s->size();
  if (const auto* b = std::get_if<Value::Bytes>(&value.Raw())) return b->data.size();
  return SizeUnits(type, value);
}

struct ColumnShape {
  int32_t size = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  // About the bytes the column's cells take in the stream, to size it.
  size_t cellBytes = 0;
};

// Bytes of one cell of the fixed-width types; a guess for the others.
size_t CellWidth(FieldType type) {
  switch (type) {
    case FieldType::dtBoolean:
    case FieldType::dtInt16: return 2;
    case FieldType::dtInt32:
    case FieldType::dtDate:
    case FieldType::dtTime:
    case FieldType::dtSingle: return 4;
    case FieldType::dtInt64:
    case FieldType::dtDouble:
    case FieldType::dtCurrency:
    case FieldType::dtDateTime: return 8;
    case FieldType::dtDateTimeStamp: return 16;
    case FieldType::dtGUID: return 16;
    default: return 12;
  }
}

ColumnShape ShapeOf(const MemTable& table, size_t index) {
  const Column& c = table.Columns()[index];
  ColumnShape s;
  if (HasSize(c.type)) {
    const size_t unit = c.type == FieldType::dtWideString || c.type == FieldType::dtWideMemo ? 2 : 1;
    const size_t declared = c.size > 0 ? static_cast<size_t>(c.size) : size_t{255};
    // The texts are measured only when one may outgrow the column.
    size_t longest = 0;
    for (const MemTable::Row& row : table.Rows()) {
      if (row[index].IsNull()) continue;
      const size_t units = SizeUnitsBound(c.type, row[index]);
      longest = std::max(longest, units);
      s.cellBytes += 6 + units * unit;
    }
    if (longest > declared) {
      longest = 0;
      for (const MemTable::Row& row : table.Rows())
        if (!row[index].IsNull()) longest = std::max(longest, SizeUnits(c.type, row[index]));
    }
    const size_t size = std::max(declared, longest);
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      Fail("column '" + c.name + "': value too long");
    s.size = static_cast<int32_t>(size);
  }
  if (HasPrecision(c.type)) {
    const bool currency = c.type == FieldType::dtCurrency;
    s.precision = c.precision > 0 ? c.precision : (currency ? 19 : 18);
    s.scale = c.precision > 0 || c.scale > 0 ? c.scale : (currency ? 4 : 0);
  }
  if (!HasSize(c.type)) s.cellBytes = table.RowCount() * (2 + CellWidth(c.type));
  return s;
}

void EncodeCellInto(std::string& out, const Column& c, const Value& v);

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

// ---- reading ----------------------------------------------------------------

enum class PropKind : uint8_t { kBool, kInt32, kString, kEnum, kUnknown };

// Widths tried for a property this module does not know.
enum Candidate : int { kOneByte, kTwoBytes, kFourBytes, kLengthPrefixed, kCandidates };

struct PropInfo {
  PropKind kind = PropKind::kUnknown;
  int guess = kOneByte;   // the width tried first when unknown
  bool likely = false;    // a name with a likely form, not worth a log line when it fits
};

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

bool IsClassName(std::string_view name) {
  for (std::string_view c : {"Manager", "TableList", "Table", "ColumnList", "Column",
                             "ConstraintList", "ViewList", "RowList", "Row", "Original",
                             "Current", "RelationList", "UpdatesJournal", "Changes"})
    if (name == c) return true;
  return false;
}

// Thrown to the search over the widths of an unknown property.
struct NeedChoice {
  std::string name;
  int guess;
};
struct TooAmbiguous {};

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

struct StreamInfo {
  std::string_view data;  // the whole stream
  size_t end = 0;         // the dictionary offset
  std::vector<std::string> dict;
  std::vector<PropInfo> props;  // per dictionary entry
  std::vector<ClassName> classes;  // per dictionary entry
  size_t cellLimit = 0;
};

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
  [[noreturn]] void FailAt(const std::string& what) const {
    Fail(what + " at offset " + std::to_string(pos_));
  }
  void Need(size_t n) const {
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
  std::string_view Bytes(size_t n) {
    Need(n);
    const std::string_view v = in_.data.substr(pos_, n);
    pos_ += n;
    return v;
  }
  std::string_view LengthPrefixed() { return Bytes(U32()); }
  std::string Utf16() {
    const std::string_view raw = LengthPrefixed();
    if (raw.size() % 2) FailAt("odd UTF-16 length");
    return Utf16LeToUtf8(raw);
  }

  void Object(int depth, Scope parent) {
    if (depth > kMaxDepth) FailAt("objects nested too deeply");
    ++pos_;  // 0xFF
    const uint8_t classIndex = U8();
    if (classIndex >= in_.dict.size()) FailAt("class index beyond the dictionary");
    const ClassName cls = in_.classes[classIndex];
    roles_[classIndex] = 1;
    const Scope scope = ScopeOf(parent, cls);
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
        ++tables_;
        storing_ = tables_ == 1;
        types_.clear();
        break;
      case Scope::kColumn:
        column_ = Column{};
        column_.allowNull = false;  // AllowNull is omitted on NOT NULL columns
        haveType_ = false;
        break;
      case Scope::kRow:
        // NULL cells cost no bytes, so the count of cells is bounded apart.
        cellsSeen_ += std::max<size_t>(1, types_.size());
        if (cellsSeen_ > in_.cellLimit) FailAt("more cells than the stream can justify");
        // Cells are appended as they come, NULLs only filling the gaps.
        original_.clear();
        original_.reserve(types_.size());
        current_.clear();
        hasCurrent_ = false;
        break;
      case Scope::kCells:
        if (cls == ClassName::kCurrent) {
          hasCurrent_ = true;
          current_.clear();
          current_.reserve(types_.size());
          target = &current_;
        } else {
          target = &original_;
        }
        break;
      default: break;
    }
  }

  void Leave(Scope scope) {
    if (scope == Scope::kColumn) {
      if (!haveType_) FailAt("column '" + column_.name + "' has no DataType");
      if (types_.size() >= kMaxColumns) FailAt("more than 4096 columns");
      types_.push_back(column_.type);
      if (storing_) result_.table.AddColumn(column_);
    } else if (scope == Scope::kRow && storing_) {
      std::vector<Value> row = std::move(hasCurrent_ ? current_ : original_);
      row.resize(result_.table.ColumnCount());  // the trailing NULLs
      result_.table.AppendRow(std::move(row));
    }
  }

  void Cell(uint16_t index, std::vector<Value>* target) {
    if (index >= types_.size()) FailAt("cell of column " + std::to_string(index) +
                                       " beyond the column list");
    Value v = ReadCell(types_[index]);
    if (!target) return;
    // The cells of a row, as written, come in column order.
    std::vector<Value>& row = *target;
    if (index < row.size()) {
      row[index] = std::move(v);
      return;
    }
    if (index > row.size()) row.resize(index);
    row.push_back(std::move(v));
  }

  Value ReadCell(FieldType type) {
    switch (type) {
      case FieldType::dtBoolean: {
        const uint16_t v = U16();
        if (v > 1) FailAt("boolean cell neither 0 nor 1");
        return Value(v == 1);
      }
      case FieldType::dtInt16: return Value(int64_t{static_cast<int16_t>(U16())});
      case FieldType::dtInt32: return Value(int64_t{static_cast<int32_t>(U32())});
      case FieldType::dtInt64: return Value(static_cast<int64_t>(Unsigned<8>()));
      case FieldType::dtSingle:
        return Value(static_cast<double>(std::bit_cast<float>(U32())));
      case FieldType::dtDouble: return Value(std::bit_cast<double>(Unsigned<8>()));
      case FieldType::dtCurrency:
        return Value::FromDecimalText(CurrencyText(static_cast<int64_t>(Unsigned<8>())));
      case FieldType::dtBCD:
      case FieldType::dtFmtBCD: {
        const uint8_t n = U8();
        if (n > kMaxBcdRecord) FailAt("BCD record too long");
        return Value::FromDecimalText(DecodeBcd(Bytes(n)));
      }
      case FieldType::dtDateTime: {
        const double ms = std::bit_cast<double>(Unsigned<8>());
        if (!std::isfinite(ms)) FailAt("date-time cell not finite");
        const double days = std::floor(ms / kMSecsPerDay);
        if (days < kFirstDay || days > kLastDay) FailAt("date-time cell out of range");
        int64_t day = static_cast<int64_t>(days);
        int64_t msOfDay = std::llround(ms - days * kMSecsPerDay);
        if (msOfDay >= kMsPerDay) ++day, msOfDay -= kMsPerDay;
        if (msOfDay < 0) msOfDay = 0;
        if (day > kLastDay) FailAt("date-time cell out of range");
        return Value::FromDateTime(JoinDate(day, msOfDay));
      }
      case FieldType::dtTime: {
        const auto ms = static_cast<int32_t>(U32());
        if (ms < 0 || ms >= kMsPerDay) FailAt("time cell out of range");
        return Value::FromDateTime(static_cast<double>(ms) / kMSecsPerDay);
      }
      case FieldType::dtDate: {
        const auto day = static_cast<int32_t>(U32());
        if (day < kFirstDay || day > kLastDay) FailAt("date cell out of range");
        return Value::FromDateTime(JoinDate(day, 0));
      }
      case FieldType::dtDateTimeStamp: {
        const int year = static_cast<int16_t>(U16());
        const int month = U16(), day = U16(), hour = U16(), minute = U16(), second = U16();
        const uint32_t msec = U32();
        if (!IsValidDate(year, month, day) || msec > 999 ||
            !IsValidTime(hour, minute, second, static_cast<int>(msec)))
          FailAt("timestamp cell out of range");
        return Value::FromDateTime(
            EncodeDateTime(year, month, day, hour, minute, second, static_cast<int>(msec)));
      }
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

  void Property(uint16_t index, Scope scope) {
    if (index >= in_.dict.size()) FailAt("property index beyond the dictionary");
    const std::string& name = in_.dict[index];
    const PropInfo& info = in_.props[index];
    switch (info.kind) {
      case PropKind::kBool: {
        const uint8_t v = U8();
        if (v > 1) FailAt("property " + name + " neither 0 nor 1");
        if (scope == Scope::kColumn) {
          if (name == "AllowNull") column_.allowNull = v;
          if (name == "ReadOnly") column_.readOnly = v;
          if (name == "AutoInc") column_.autoInc = v;
        }
        return;
      }
      case PropKind::kInt32: {
        const auto v = static_cast<int32_t>(U32());
        if (scope == Scope::kColumn) {
          if (name == "Size") column_.size = v;
          if (name == "Precision") column_.precision = v;
          if (name == "Scale") column_.scale = v;
        }
        return;
      }
      case PropKind::kString: {
        std::string v = Utf16();
        if (name == "Name") {
          if (scope == Scope::kColumn) column_.name = std::move(v);
          if (scope == Scope::kTable && storing_) result_.table.SetName(std::move(v));
        }
        return;
      }
      case PropKind::kEnum: {
        const uint16_t v = U16();
        if (v >= in_.dict.size()) FailAt("enumeration value beyond the dictionary");
        roles_[v] = 1;
        if (scope == Scope::kColumn && name == "DataType") {
          const auto type = FieldTypeFromName(in_.dict[v]);
          if (!type || *type == FieldType::dtUnknown)
            FailAt("unknown DataType '" + in_.dict[v] + "'");
          column_.type = *type;
          haveType_ = true;
        }
        return;
      }
      case PropKind::kUnknown: break;
    }
    // A misread width shows up as a class or enumeration value name read as
    // a property; rejecting it lets the search try the next width.
    if (roles_[index] || IsClassName(name)) FailAt("'" + name + "' read as a property");
    const auto chosen = choices_.find(name);
    if (chosen == choices_.end()) throw NeedChoice{name, info.guess};
    switch (chosen->second) {
      case kOneByte: Bytes(1); break;
      case kTwoBytes: Bytes(2); break;
      case kFourBytes: Bytes(4); break;
      default: LengthPrefixed(); break;
    }
    if ((!info.likely || chosen->second != info.guess) && noted_.insert(name).second) {
      static constexpr const char* kWidths[] = {"1 byte", "2 bytes", "4 bytes",
                                                "a length-prefixed value"};
      result_.notes.push_back("table stream: unknown property '" + name + "' read as " +
                              kWidths[chosen->second]);
    }
  }

  const StreamInfo& in_;
  const std::map<std::string, int>& choices_;
  size_t pos_ = 0;
  ParseResult result_;
  int tables_ = 0;
  bool storing_ = false;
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
  if (++attempts > kMaxAttempts) throw TooAmbiguous{};
  try {
    return BinaryParse(info, choices).Run();
  } catch (const NeedChoice& need) {
    for (int k = 0; k < kCandidates; ++k) {
      const int candidate = k == 0 ? need.guess : (k <= need.guess ? k - 1 : k);
      std::map<std::string, int> next = choices;
      next[need.name] = candidate;
      try {
        return Solve(info, next, attempts);
      } catch (const TableStreamError&) {
      }
    }
    Fail("unknown property '" + need.name + "' fits none of the widths tried");
  }
}

// ---- JSON -------------------------------------------------------------------

std::string TwoDigits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

std::string JsonDate(const DateTimeParts& p) {
  std::string y = std::to_string(p.year);
  y.insert(0, y.size() < 4 ? 4 - y.size() : 0, '0');
  return y + TwoDigits(p.month) + TwoDigits(p.day);
}

std::string JsonTime(const DateTimeParts& p) {
  return TwoDigits(p.hour) + TwoDigits(p.minute) + TwoDigits(p.second);
}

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
  const auto h = Digits(s, 0, 2), n = Digits(s, 2, 2), sec = Digits(s, 4, 2);
  if (!h || !n || !sec) return std::nullopt;
  std::optional<int> ms = 0;
  if (s.size() == 9)
    ms = Digits(s, 6, 3);
  else if (s.size() == 10 && s[6] == '.')
    ms = Digits(s, 7, 3);
  else if (s.size() != 6)
    return std::nullopt;
  if (!ms) return std::nullopt;
  return TryEncodeTime(*h, *n, *sec, *ms);
}

// "yyyymmdd", "yyyymmddThhnnss[zzz]" or, leniently, ISO 8601.
std::optional<TDateTime> ParseJsonDateTime(std::string_view s) {
  const auto y = Digits(s, 0, 4), m = Digits(s, 4, 2), d = Digits(s, 6, 2);
  if (y && m && d && (s.size() == 8 || s[8] == 'T')) {
    const auto date = TryEncodeDate(*y, *m, *d);
    if (!date) return std::nullopt;
    if (s.size() == 8) return date;
    const auto time = ParseJsonTime(s.substr(9));
    if (!time) return std::nullopt;
    return *date < 0 ? *date - *time : *date + *time;
  }
  return TryISO8601ToDate(s);
}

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
  switch (c.type) {
    case FieldType::dtBoolean: return Json(v.AsBoolean());
    case FieldType::dtInt16: return Json(IntegerOf(v, c, INT16_MIN, INT16_MAX));
    case FieldType::dtInt32: return Json(IntegerOf(v, c, INT32_MIN, INT32_MAX));
    case FieldType::dtInt64: return Json(v.AsInteger());
    case FieldType::dtSingle:
    case FieldType::dtDouble: {
      const double f = v.AsFloat();
      return std::isfinite(f) ? Json(f) : Json();
    }
    case FieldType::dtCurrency: {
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
      const auto* bytes = std::get_if<Value::Bytes>(&v.Raw());
      return Json(CodificaBase64(bytes ? bytes->data : v.AsString()));
    }
    case FieldType::dtGUID: {
      const auto raw = GuidToBytes(v.AsString());
      if (!raw) Fail("column '" + c.name + "': '" + v.AsString() + "' is no GUID");
      return Json(GuidToText(*raw));
    }
    default: return Json(v.AsString());
  }
}

const Json* Member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string JsonText(const Json& j) {
  return j.is_string() ? j.get<std::string>()
                       : j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

[[noreturn]] void BadCell(const Column& c, const Json& j) {
  Fail("column '" + c.name + "': unreadable value " + JsonText(j));
}

Value ReadJsonCell(const Column& c, const Json& j) {
  if (j.is_null()) return Value();
  switch (c.type) {
    case FieldType::dtBoolean:
      if (j.is_boolean()) return Value(j.get<bool>());
      if (j.is_number()) return Value(j.get<double>() != 0);
      if (j.is_string()) return Value(Value(j.get<std::string>()).AsBoolean());
      BadCell(c, j);
    case FieldType::dtInt16:
    case FieldType::dtInt32:
    case FieldType::dtInt64: {
      std::optional<int64_t> v;
      if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) v = j.get<int64_t>();
      } else if (j.is_number_integer()) {
        v = j.get<int64_t>();
      } else if (j.is_number_float()) {
        const double f = j.get<double>();
        if (std::trunc(f) == f && std::fabs(f) < 9.2e18) v = static_cast<int64_t>(f);
      } else if (j.is_string()) {
        v = TryStrToInt64(j.get<std::string>());
      }
      const int64_t lo = c.type == FieldType::dtInt16 ? INT16_MIN
                         : c.type == FieldType::dtInt32 ? INT32_MIN : INT64_MIN;
      const int64_t hi = c.type == FieldType::dtInt16 ? INT16_MAX
                         : c.type == FieldType::dtInt32 ? INT32_MAX : INT64_MAX;
      if (!v || *v < lo || *v > hi) BadCell(c, j);
      return Value(*v);
    }
    case FieldType::dtSingle:
    case FieldType::dtDouble:
      if (j.is_number()) return Value(j.get<double>());
      if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (auto d = ParseDecimal(s)) {
          double f = 0;
          const std::string t = d->Text();
          std::from_chars(t.data(), t.data() + t.size(), f);
          return Value(f);
        }
      }
      BadCell(c, j);
    case FieldType::dtCurrency:
    case FieldType::dtBCD:
    case FieldType::dtFmtBCD: {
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
    case FieldType::dtDate:
    case FieldType::dtDateTime:
    case FieldType::dtDateTimeStamp: {
      if (!j.is_string()) BadCell(c, j);
      const auto v = ParseJsonDateTime(j.get<std::string>());
      if (!v) BadCell(c, j);
      return Value::FromDateTime(c.type == FieldType::dtDate ? DateOf(*v) : *v);
    }
    case FieldType::dtTime: {
      if (!j.is_string()) BadCell(c, j);
      const std::string s = j.get<std::string>();
      auto v = ParseJsonTime(s);
      if (!v) {
        v = ParseJsonDateTime(s);
        if (v) v = TimeOf(*v);
      }
      if (!v) BadCell(c, j);
      return Value::FromDateTime(*v);
    }
    case FieldType::dtBlob:
    case FieldType::dtByteString:
      if (!j.is_string()) BadCell(c, j);
      try {
        return Value::FromBytes(DecodeBase64Text(j.get<std::string>()));
      } catch (const std::exception&) {
        BadCell(c, j);
      }
    case FieldType::dtGUID: {
      const auto raw = j.is_string() ? GuidToBytes(j.get<std::string>()) : std::nullopt;
      if (!raw) BadCell(c, j);
      return Value(GuidToText(*raw));
    }
    default: return Value(JsonText(j));
  }
}

int32_t JsonInt(const Json& object, const char* key) {
  const Json* j = Member(object, key);
  if (!j || !j->is_number_integer()) return 0;
  const int64_t v = j->get<int64_t>();
  return v < INT32_MIN || v > INT32_MAX ? 0 : static_cast<int32_t>(v);
}

bool JsonBool(const Json& object, const char* key) {
  const Json* j = Member(object, key);
  return j && j->is_boolean() && j->get<bool>();
}

Column ReadJsonColumn(const Json& j) {
  if (!j.is_object()) Fail("column entry is not an object");
  const Json* name = Member(j, "Name");
  const Json* type = Member(j, "DataType");
  if (!name || !name->is_string()) Fail("column without a name");
  Column c;
  c.name = name->get<std::string>();
  if (!type || !type->is_string()) Fail("column '" + c.name + "' has no DataType");
  const std::string typeName = type->get<std::string>();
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
  if (const Json* current = Member(row, "Current"); current && current->is_object())
    return current;
  if (const Json* original = Member(row, "Original"); original && original->is_object())
    return original;
  return &row;
}

bool IsRowBookkeeping(const std::string& key) {
  return key == "RowID" || key == "RowPriorState" || key == "Original" || key == "Current";
}

MemTable ReadJson(std::string_view text, const TableStreamLog& log) {
  const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) Fail("invalid JSON");
  const Json* fdbs = Member(root, "FDBS");
  if (!fdbs || !fdbs->is_object()) Fail("no FDBS object");
  const Json* manager = Member(*fdbs, "Manager");
  const Json* tables = manager ? Member(*manager, "TableList") : Member(*fdbs, "TableList");
  if (!tables || !tables->is_array() || tables->empty()) Fail("the document holds no table");
  if (tables->size() > 1 && log)
    log("table stream: " + std::to_string(tables->size()) +
        " tables in the document; only the first is read");
  const Json& t = tables->front();
  if (!t.is_object()) Fail("table entry is not an object");

  MemTable table;
  if (const Json* name = Member(t, "Name"); name && name->is_string())
    table.SetName(name->get<std::string>());
  const Json* columns = Member(t, "ColumnList");
  const Json* rows = Member(t, "RowList");
  if (rows && !rows->is_array()) Fail("RowList is not a list");
  const bool dataOnly = !columns;
  // Row keys find their columns ignoring letter case, as FindColumn does.
  std::unordered_map<std::string, size_t> byName;
  if (columns) {
    if (!columns->is_array()) Fail("ColumnList is not a list");
    if (columns->size() > kMaxColumns) Fail("more than 4096 columns");
    for (const Json& c : *columns) table.AddColumn(ReadJsonColumn(c));
    for (size_t i = 0; i < table.ColumnCount(); ++i)
      byName.emplace(LowerCase(table.Columns()[i].name), i);
  } else if (rows) {
    // Columns in the order their keys first appear.
    for (const Json& row : *rows) {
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
  if (!rows) return table;

  std::set<std::string> unknownKeys;
  const size_t cellLimit = 4 * text.size() + (size_t{1} << 20);
  if (rows->size() * std::max<size_t>(1, table.ColumnCount()) > cellLimit)
    Fail("more cells than the document can justify");
  for (const Json& row : *rows) {
    if (!row.is_object()) Fail("row entry is not an object");
    const Json* data = RowData(row);
    MemTable::Row values(table.ColumnCount());
    for (const auto& [key, value] : data->items()) {
      if (data == &row && IsRowBookkeeping(key)) continue;
      const auto found = byName.find(LowerCase(key));
      const std::optional<size_t> index =
          found == byName.end() ? std::nullopt : std::optional<size_t>(found->second);
      if (!index) {
        if (unknownKeys.insert(key).second && log)
          log("table stream: row value '" + key + "' matches no column");
        continue;
      }
      const Column& c = table.Columns()[*index];
      values[*index] = dataOnly && !value.is_null() ? Value(JsonText(value))
                                                    : ReadJsonCell(c, value);
    }
    table.AppendRow(std::move(values));
  }
  return table;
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
    case FieldType::dtDateTime: {
      const DayAndMs d = SplitDate(v.AsDateTime(), c);
      PutU64(out, std::bit_cast<uint64_t>(static_cast<double>(d.day * kMsPerDay + d.ms)));
      break;
    }
    case FieldType::dtTime:
      PutU32(out, static_cast<uint32_t>(SplitDate(v.AsDateTime(), c).ms));
      break;
    case FieldType::dtDate:
      PutU32(out, static_cast<uint32_t>(SplitDate(v.AsDateTime(), c).day));
      break;
    case FieldType::dtDateTimeStamp: {
      const DateTimeParts p = SplitDate(v.AsDateTime(), c).parts;
      for (int part : {p.year, p.month, p.day, p.hour, p.minute, p.second})
        PutU16(out, static_cast<uint16_t>(part));
      PutU32(out, static_cast<uint32_t>(p.msec));
      break;
    }
    case FieldType::dtAnsiString:
    case FieldType::dtMemo: {
      // Converted straight into the stream; its length before it is filled
      // in once known.
      std::string scratch;
      const size_t at = out.size();
      PutU32(out, 0);
      AppendCp1252(out, TextOf(v, scratch));
      const size_t length = out.size() - at - 4;
      if (length > std::numeric_limits<uint32_t>::max()) Fail("value too long");
      for (size_t k = 0; k < 4; ++k) out[at + k] = static_cast<char>((length >> (8 * k)) & 0xFF);
      break;
    }
    case FieldType::dtWideString:
    case FieldType::dtWideMemo: {
      std::string scratch;
      PutUtf16String(out, TextOf(v, scratch));
      break;
    }
    case FieldType::dtBlob:
    case FieldType::dtByteString: {
      std::string scratch;
      const std::string_view data = TextOf(v, scratch);
      PutLength(out, data.size());
      out += data;
      break;
    }
    case FieldType::dtGUID: {
      const auto raw = GuidToBytes(v.AsString());
      if (!raw) Fail("column '" + c.name + "': '" + v.AsString() + "' is no GUID");
      out += *raw;
      break;
    }
    case FieldType::dtUnknown: Fail("column '" + c.name + "' has no type");
  }
}

}  // namespace

namespace table_stream_detail {

std::string EncodeCell(const Column& c, const Value& v) {
  std::string out;
  EncodeCellInto(out, c, v);
  return out;
}

}  // namespace table_stream_detail

std::vector<std::string> TableToBinaryStreamPieces(const MemTable& table) {
  if (table.ColumnCount() > table_stream_detail::kMaxBinaryColumns)
    Fail("more than " + std::to_string(table_stream_detail::kMaxBinaryColumns) +
         " columns do not fit a binary stream");
  std::vector<ColumnShape> shapes;
  // The column records and the bookkeeping of every row, then the cells.
  size_t expected = 4096 + 512 * table.ColumnCount() + 16 * table.RowCount();
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    if (table.Columns()[i].type == FieldType::dtUnknown)
      Fail("column '" + table.Columns()[i].name + "' has no type");
    shapes.push_back(ShapeOf(table, i));
    expected += shapes.back().cellBytes;
  }
  BinaryWriter w(expected);
  w.Begin("Manager");
  w.Bool("UpdatesRegistry", true);
  w.Begin("TableList");
  w.Begin("Table");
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
  w.End();  // Table
  w.End();  // TableList
  w.Begin("RelationList");
  w.End();
  w.Begin("UpdatesJournal");
  // An edit counter; the row count is as good as any.
  w.Int("SavePoint", static_cast<int32_t>(std::min<size_t>(table.RowCount(), INT32_MAX)));
  w.Begin("Changes");
  w.End();
  w.End();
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

MemTable TableFromBinaryStream(std::string_view stream, const TableStreamLog& log) {
  if (stream.size() < kHeaderSize) Fail("shorter than its header");
  if (stream.substr(0, 4) != "ADBS") Fail("no ADBS signature");
  auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(stream[at]) |
                                 static_cast<uint8_t>(stream[at + 1]) << 8);
  };
  const uint16_t version = u16(4);
  if (version != 15 && version != 16) Fail("unsupported version " + std::to_string(version));
  const size_t offset = static_cast<size_t>(u16(8)) | static_cast<size_t>(u16(10)) << 16;
  if (offset < kHeaderSize || offset > stream.size()) Fail("dictionary offset outside the stream");

  StreamInfo info;
  info.data = stream;
  info.end = offset;
  // Rows times columns, over all tables: four cells per byte of stream and a
  // million more for small tables of mostly NULL cells.
  info.cellLimit = 4 * stream.size() + (size_t{1} << 20);
  for (size_t pos = offset; pos < stream.size();) {
    if (stream.size() - pos < 2) Fail("truncated dictionary");
    const size_t len = u16(pos);
    pos += 2;
    if (len % 2 || len > stream.size() - pos) Fail("truncated dictionary");
    info.dict.push_back(Utf16LeToUtf8(stream.substr(pos, len)));
    info.props.push_back(PropertyInfo(info.dict.back()));
    info.classes.push_back(ClassNameOf(info.dict.back()));
    pos += len;
  }

  int attempts = 0;
  ParseResult result;
  try {
    result = Solve(info, {}, attempts);
  } catch (const TooAmbiguous&) {
    Fail("too many unknown properties to find their widths");
  }
  if (log)
    for (const std::string& note : result.notes) log(note);
  return std::move(result.table);
}

std::string TableToJsonStream(const MemTable& table) {
  Json columns = Json::array();
  for (size_t i = 0; i < table.ColumnCount(); ++i) {
    const Column& c = table.Columns()[i];
    if (c.type == FieldType::dtUnknown) Fail("column '" + c.name + "' has no type");
    const ColumnShape shape = ShapeOf(table, i);
    Json j = Json::object();
    j["class"] = "Column";
    j["Name"] = c.name;
    j["SourceName"] = c.name;
    j["SourceID"] = i + 1;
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
    if (HasSize(c.type)) {
      j["SourcePrecision"] = shape.size;
      j["SourceSize"] = shape.size;
    }
    columns.push_back(std::move(j));
  }
  Json rows = Json::array();
  for (size_t r = 0; r < table.RowCount(); ++r) {
    Json original = Json::object();
    const MemTable::Row& row = table.Rows()[r];
    for (size_t c = 0; c < row.size(); ++c) {
      if (row[c].IsNull()) continue;
      Json v = JsonCell(table.Columns()[c], row[c]);
      if (!v.is_null()) original[table.Columns()[c].name] = std::move(v);
    }
    Json j = Json::object();
    j["RowID"] = r;
    j["Original"] = std::move(original);
    rows.push_back(std::move(j));
  }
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
  return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

MemTable TableFromJsonStream(std::string_view json, const TableStreamLog& log) {
  try {
    return ReadJson(json, log);
  } catch (const TableStreamError&) {
    throw;
  } catch (const std::exception& e) {
    Fail(std::string("unreadable document: ") + e.what());
  }
}

}  // namespace vyn
