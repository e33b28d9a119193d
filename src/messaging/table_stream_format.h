#pragma once
// What the table-stream files share: the column types' conversions and the
// shapes of columns. Internal to src/messaging; the public entries are in
// table_stream.h.
//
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

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "messaging/table_stream.h"

namespace vyn::table_stream_detail {

inline constexpr uint16_t kWriteVersion = 15;
inline constexpr size_t kHeaderSize = 12;
inline constexpr int64_t kMsPerDay = 86400000;
// Day numbers of 0001-01-01 and 9999-12-31.
inline constexpr int64_t kFirstDay = 1;
inline constexpr int64_t kLastDay = 3652059;
// Columns read per table: the most a SQL Server query returns.
inline constexpr size_t kMaxColumns = 4096;

[[noreturn]] void Fail(const std::string& what);

// ---- decimals (table_stream_types.cpp) ---------------------------------------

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
std::optional<DecimalDigits> ParseDecimal(std::string_view text);
std::optional<DecimalDigits> DecimalFromDouble(double v);
// A cell of a decimal column, converted in the manner of the value
// conversions: what is no number counts as zero.
DecimalDigits DecimalOf(const Value& value, const Column& column);
// The value scaled by 10000, rounded half away from zero; out of range fails.
int64_t CurrencyUnits(const DecimalDigits& d, const Column& column);
std::string CurrencyText(int64_t units);
// u8 n, then precision, sign-and-places and the digit nibbles.
std::string EncodeBcd(const DecimalDigits& d, const Column& column);
// The record after its length byte; digits beyond the bytes given count as 0.
std::string DecodeBcd(std::string_view record);

// ---- GUIDs -------------------------------------------------------------------

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", braces optional, or 32 digits.
std::optional<std::string> GuidToBytes(std::string_view text);
std::string GuidToText(std::string raw);

// ---- dates -------------------------------------------------------------------

struct DayAndMs {
  int64_t day;  // days since 0001-01-01, plus one
  int64_t ms;   // of the day
  DateTimeParts parts;
};
DayAndMs SplitDate(TDateTime v, const Column& column);
TDateTime JoinDate(int64_t day, int64_t ms);

// ---- cells and columns -------------------------------------------------------

// The text of a cell; no copy when it holds text or bytes.
inline std::string_view TextOf(const Value& value, std::string& scratch) {
  if (const auto* s = std::get_if<std::string>(&value.Raw())) return *s;
  if (const auto* b = std::get_if<Value::Bytes>(&value.Raw())) return b->data;
  scratch = value.AsString();
  return scratch;
}

// Inline: it runs for every integer cell.
inline int64_t IntegerOf(const Value& value, const Column& column, int64_t min, int64_t max) {
  const int64_t v = value.AsInteger();
  if (v < min || v > max)
    Fail("column '" + column.name + "': " + std::to_string(v) + " out of range for " +
         std::string(FieldTypeName(column.type)));
  return v;
}

inline bool HasPrecision(FieldType type) { return IsDecimalType(type); }
inline bool HasSize(FieldType type) {
  return IsTextType(type) || type == FieldType::dtBlob || type == FieldType::dtByteString;
}
inline bool IsBlobData(FieldType type) {
  return type == FieldType::dtMemo || type == FieldType::dtWideMemo || type == FieldType::dtBlob;
}

struct ColumnShape {
  int32_t size = 0;
  int32_t precision = 0;
  int32_t scale = 0;
  // About the bytes the column's cells take in the stream, to size it.
  size_t cellBytes = 0;
};

// The Size, Precision and Scale the stream gives the table's column.
ColumnShape ShapeOf(const MemTable& table, size_t index);

}  // namespace vyn::table_stream_detail
