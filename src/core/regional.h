#pragma once
// Regional formats of a Brazilian Windows host, fixed in code so that output
// never depends on the C locale: short date dd/mm/yyyy, long time hh:nn:ss,
// decimal comma and "." as thousands separator. The routines follow the
// behaviour of their Delphi namesakes under those settings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vyn {

// ---- dates and times ------------------------------------------------------

// Delphi format specifiers: d dd ddd dddd ddddd dddddd, m mm mmm mmmm, yy yyyy,
// h hh, n nn, s ss, z zzz, t tt, c, "/" and ":"; text inside '...' or "..." is
// literal and anything else is copied. Specifiers are case-insensitive, and an
// m or mm that follows an h or hh means minutes.
std::string FormatDateTime(std::string_view format, TDateTime value);
// The same, appended to `out` from the value's parts (as DecodeDateTime
// gives them), for lines built field by field.
void AppendFormatDateTime(std::string& out, std::string_view format, const DateTimeParts& parts);

std::string DateToStr(TDateTime value);      // dd/mm/yyyy
std::string TimeToStr(TDateTime value);      // hh:nn:ss
std::string DateTimeToStr(TDateTime value);  // date, then the time unless 00:00:00.000

// d/m/yy or d/m/yyyy, optionally followed by blanks and h:n, h:n:s or
// h:n:s.zzz (h:n:s,zzz); a time alone is also accepted. Two-digit years:
// 00-49 -> 20xx, 50-99 -> 19xx.
std::optional<TDateTime> TryStrToDateTime(std::string_view text);
std::optional<TDateTime> TryStrToDate(std::string_view text);
// The time of day on day 0.
std::optional<TDateTime> TryStrToTime(std::string_view text);
TDateTime StrToDateTimeDef(std::string_view text, TDateTime def);

// Peers exchange local wall-clock time marked with "Z" and no zone
// conversion: "2026-12-14T15:04:05.000Z".
std::string DateToISO8601(TDateTime value);
// yyyy-mm-ddThh:nn:ss[.fff][Z] or yyyy-mm-dd. A zone offset (+03:00, -0300,
// +03) is accepted and ignored, since every peer sends local time.
std::optional<TDateTime> TryISO8601ToDate(std::string_view text);

// ---- numbers ----------------------------------------------------------------

// Up to 15 significant digits, shortest form, decimal comma; exponent form
// ("1,5E20", "1E-5") below 0,0001 or beyond 15 integer digits.
std::string FloatToStr(double value);
// Delphi patterns: 0 # . , E+ E- ; and quoted literals. In the pattern ","
// asks for thousands separators and "." is the decimal point; the output uses
// "." and "," for them. Rounds half away from zero on the decimal value.
std::string FormatFloat(std::string_view format, double value);
// Decimal comma, optional sign and exponent, surrounding blanks allowed; no
// thousands separators.
std::optional<double> TryStrToFloat(std::string_view text);
double StrToFloatDef(std::string_view text, double def);

// Strict decimal with an optional sign; no blanks, no other characters.
std::optional<int64_t> TryStrToInt64(std::string_view text);
int64_t StrToInt64Def(std::string_view text, int64_t def);

// How every message or list field is read as an integer: the rule above,
// within 32 bits. Blanks are not part of the number; a field that may carry
// them is trimmed by its caller.
std::optional<int> TryStrToInt(std::string_view text);
// The same; anything else throws std::invalid_argument
// "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);
int StrToIntDef(std::string_view text, int def);

// ---- text -------------------------------------------------------------------

// Removes blanks and control characters (<= ' ') at both ends.
std::string Trim(std::string_view text);
// ASCII letters only; other bytes pass unchanged.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Upper case of every letter of the Windows-1252 code page (a-z, à-þ, ÿ, š,
// œ, ž), as the suite's programs upper-case display texts; other
// characters pass unchanged.
std::string AnsiUpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// The letter's upper case for a-z only, as SameText compares.
inline char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace vyn
