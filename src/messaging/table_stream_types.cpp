// The column types of the table streams: decimals, GUIDs and dates in the
// forms both streams carry, and the shapes the streams give columns.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/codepage.h"
#include "core/datetime.h"
#include "core/regional.h"
#include "messaging/table_stream_format.h"

namespace vyn::table_stream_detail {

namespace {

// The day number of the binary dates for day 0 of our scale (1899-12-30).
constexpr int64_t kDateDelta = 693594;
constexpr int kMaxBcdDigits = 64;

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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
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

}  // namespace

[[noreturn]] void Fail(const std::string& what) { throw TableStreamError("table stream: " + what); }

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

}  // namespace vyn::table_stream_detail
