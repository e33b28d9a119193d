/*
 * Turns dates, times and numbers into text and back under fixed Brazilian conventions: day before
 * month, a decimal comma, Portuguese month and day names. Date output first tries a compiled list
 * of numeric steps and falls back to a general format walker for names, quotes and composite
 * specifiers. Numbers become at most 15 decimal digits plus an exponent, which a tokenized pattern
 * then rounds and lays out. Parsing runs a small cursor over the text and succeeds only when all
 * of it is consumed. The last date format and the last number pattern are cached per thread, so
 * formatting takes no lock, but what the cache hands out lasts only until that thread uses another
 * format.
 */
#include "core/regional.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vyn {

namespace {

// ---- Brazilian regional settings --------------------------------------------

constexpr std::string_view kShortDateFormat = "dd/mm/yyyy";
// The " de " parts are quoted because a bare d would be read as the day specifier. 5 March 2024
// comes out as "terça-feira, 5 de março de 2024".
constexpr std::string_view kLongDateFormat = "dddd, d' de 'mmmm' de 'yyyy";
constexpr std::string_view kShortTimeFormat = "hh:nn";
constexpr std::string_view kLongTimeFormat = "hh:nn:ss";

// Indexed by month - 1 with no bounds check, so the month must already be 1..12.
constexpr std::string_view kShortMonthNames[12] = {"jan", "fev", "mar", "abr", "mai", "jun",
                                                   "jul", "ago", "set", "out", "nov", "dez"};
constexpr std::string_view kLongMonthNames[12] = {
    "janeiro", "fevereiro", "mar\u00e7o", "abril",   "maio",     "junho",
    "julho",   "agosto",    "setembro",   "outubro", "novembro", "dezembro"};
// Indexed by DayOfWeek - 1 (Sunday first).
constexpr std::string_view kShortDayNames[7] = {"dom", "seg", "ter",     "qua",
                                                "qui", "sex", "s\u00e1b"};
constexpr std::string_view kLongDayNames[7] = {"domingo",      "segunda-feira", "ter\u00e7a-feira",
                                               "quarta-feira", "quinta-feira",  "sexta-feira",
                                               "s\u00e1bado"};

// The decimal comma serves output and TryStrToFloat alike. The thousands point is only written:
// TryStrToFloat has no case for it and refuses "1.234,5".
constexpr char kDecimalSeparator = ',';
constexpr char kThousandSeparator = '.';

// Compared by hand because isdigit is undefined for negative char values, which the bytes of
// accented UTF-8 letters can be.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Bytes outside A..Z pass unchanged, so UTF-8 sequences stay intact.
char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// ---- date and time output ---------------------------------------------------

// Dates are written in every list row: plain digits, no printf.
void AppendNumber(std::string& out, int value, int minDigits) {
  char buf[16];
  char* end = buf + sizeof buf;
  char* p = end;
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for INT_MIN, whose positive counterpart does not
  // fit in an int.
  unsigned v = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  // As printf's "%0*d": the sign counts in the width, zeros go after it.
  const int width = static_cast<int>(end - p) + (negative ? 1 : 0);
  if (negative) out += '-';
  // Example: -5 with minDigits 4 has width 2, so two zeros go between sign and digit, giving
  // "-005".
  if (minDigits > width) out.append(static_cast<size_t>(minDigits - width), '0');
  out.append(p, end);
}

void AppendFormat(std::string& out, std::string_view format, const DateTimeParts& p);

// Midnight counts as having no time, which is why the "c" format writes such a value as a date
// alone.
bool HasTime(const DateTimeParts& p) {
  return p.hour != 0 || p.minute != 0 || p.second != 0 || p.msec != 0;
}

// DayOfWeek counts from 1 for Sunday; the tables of day names start at 0.
int WeekDayIndex(const DateTimeParts& p) {
  return DayOfWeek(static_cast<double>(DaysFromCivil(p.year, p.month, p.day))) - 1;
}

// Walks the format one run of equal letters at a time, ignoring case when choosing the field. Long
// d runs, t and c call this function again with one of the constant formats; those hold only
// simple specifiers, so the recursion ends after one level.
void AppendFormat(std::string& out, std::string_view format, const DateTimeParts& p) {
  // Letter of the previous specifier; an m right after an h means minutes.
  char lastToken = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char starter = format[i];
    char token = ToUpperAscii(starter);
    if (token >= 'A' && token <= 'Z') {
      // In "hh:mm dd/mm" the first mm is minutes and the second the month. Punctuation and quoted
      // text leave lastToken alone, so the colon does not break the link, while another letter in
      // between does.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    // Length of the run of the same character (Delphi counts it case-sensitively).
    size_t count = 1;
    while (i + count < format.size() && format[i + count] == starter) ++count;
    // The capped length only selects a form; the index still advances by the full count, so a very
    // long run is consumed whole.
    const int n = static_cast<int>(std::min<size_t>(count, 16));
    switch (token) {
      case 'Y':
        // One or two letters give two digits (2024 becomes "24"), three or more give four.
        if (n <= 2) {
          AppendNumber(out, p.year % 100, 2);
        } else {
          AppendNumber(out, p.year, 4);
        }
        i += count;
        break;
      case 'M':
        if (n <= 2) {
          AppendNumber(out, p.month, n);
        } else if (n == 3) {
          out += kShortMonthNames[p.month - 1];
        } else {
          out += kLongMonthNames[p.month - 1];
        }
        i += count;
        break;
      case 'D':
        if (n <= 2) {
          AppendNumber(out, p.day, n);
        } else if (n == 3) {
          out += kShortDayNames[WeekDayIndex(p)];
        } else if (n == 4) {
          out += kLongDayNames[WeekDayIndex(p)];
        } else if (n == 5) {
          // Five d's stand for the whole short date, six or more for the long one.
          AppendFormat(out, kShortDateFormat, p);
        } else {
          AppendFormat(out, kLongDateFormat, p);
        }
        i += count;
        break;
      case 'H':
        // The cap keeps "hhh" from padding to three digits.
        AppendNumber(out, p.hour, std::min(n, 2));
        i += count;
        break;
      case 'N':
        AppendNumber(out, p.minute, std::min(n, 2));
        i += count;
        break;
      case 'S':
        AppendNumber(out, p.second, std::min(n, 2));
        i += count;
        break;
      case 'Z':
        AppendNumber(out, p.msec, std::min(n, 3));
        i += count;
        break;
      case 'T':
        AppendFormat(out, n == 1 ? kShortTimeFormat : kLongTimeFormat, p);
        i += count;
        break;
      case 'C':
        AppendFormat(out, kShortDateFormat, p);
        if (HasTime(p)) {
          out += ' ';
          AppendFormat(out, kLongTimeFormat, p);
        }
        i += count;
        break;
      case '\'':
      case '"': {
        // Only the same quote character closes the text, so an apostrophe may stand between double
        // quotes. Without a closing quote the rest of the format is literal.
        const size_t close = format.find(starter, i + 1);
        const size_t end = close == std::string_view::npos ? format.size() : close;
        out.append(format.substr(i + 1, end - i - 1));
        i = close == std::string_view::npos ? format.size() : close + 1;
        break;
      }
      default:
        // The date and time separators are fixed, so "/" and ":" copy as is.
        out += starter;
        // Advances one character rather than the whole run, so a repeated separator is copied one
        // pass at a time.
        ++i;
        break;
    }
  }
}

// Writes `n` digits of 0 <= value < 10^n, or more when it needs them.
char* PutDigits(char* p, int value, int n) {
  // Most fields of a date: two digits, no loop.
  if (n == 2 && value >= 0 && value < 100) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
  }
  // Room for eight digits, so the value must stay below 10^8. The date fields passed here have at
  // most four, since AppendNumericFormat turns other years away.
  char digits[8];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Digits were collected lowest first, so the padding goes out before they are unwound: 7 with n
  // = 3 gives "007".
  for (int k = len; k < n; ++k) *p++ = '0';
  while (len > 0) *p++ = digits[--len];
  return p;
}

// One step of a format of list rows: a literal character (token 0) or a
// run of `n` letters of one field.
struct NumericStep {
  // Upper-case letter of the field, with an m after an h already changed to N, so the writing loop
  // needs no context.
  char token;
  char literal;
  int n;
};

// The steps of a format of list rows (d, m, y, h, n, s, z runs and
// separators); false for any other format.
bool CompileNumericFormat(std::string_view format, std::vector<NumericStep>& steps) {
  steps.clear();
  // The limit of 32 characters also limits the steps to 32, which the fixed buffer in
  // AppendNumericFormat relies on; raise both together. An empty format is refused because
  // AppendFormatDateTime replaces it with "c".
  if (format.empty() || format.size() > 32) return false;
  char lastToken = 0;
  size_t i = 0;
  while (i < format.size()) {
    const char starter = format[i];
    char token = ToUpperAscii(starter);
    size_t count = 1;
    while (i + count < format.size() && format[i + count] == starter) ++count;
    if (token < 'A' || token > 'Z') {
      if (starter == '\'' || starter == '"') return false;
      steps.push_back({0, starter, 0});
      ++i;
      continue;
    }
    // Must follow the same minute rule as AppendFormat, or the two paths would write one format
    // differently.
    if (token == 'M' && lastToken == 'H') token = 'N';
    lastToken = token;
    const int n = static_cast<int>(std::min<size_t>(count, 16));
    // Composite specifiers such as t and c, and letters that name no field, are left to
    // AppendFormat.
    if (std::string_view("MDYHNSZ").find(token) == std::string_view::npos) return false;
    // Three or more letters ask for a name or a composite date, which a step of digits cannot
    // express.
    if ((token == 'M' || token == 'D') && n > 2) return false;
    steps.push_back({token, 0, n});
    i += count;
  }
  return true;
}

// Lists write every row in the same format: the last one is kept per thread.
const std::vector<NumericStep>* NumericFormatOf(std::string_view format) {
  // Refused formats are remembered too, so a format with month names is not compiled again for
  // each row. The returned pointer holds until the same thread asks for a different format.
  thread_local struct {
    bool known = false;
    bool numeric = false;
    std::string format;
    std::vector<NumericStep> steps;
  } last;
  if (!last.known || last.format != format) {
    // A copy is kept because the caller's view may not outlive this call.
    last.format.assign(format);
    last.numeric = CompileNumericFormat(format, last.steps);
    last.known = true;
  }
  return last.numeric ? &last.steps : nullptr;
}

// A format of list rows as AppendFormat writes it but in one append; false
// for any other format or a year outside 0..9999, which AppendFormat then
// writes.
bool AppendNumericFormat(std::string& out, std::string_view format, const DateTimeParts& p) {
  // PutDigits writes no sign, and a year of five digits would break the bound of four characters
  // per step.
  if (p.year < 0 || p.year > 9999) return false;
  const std::vector<NumericStep>* steps = NumericFormatOf(format);
  if (!steps) return false;
  // At most 32 steps of at most 4 characters each, the widest being a four-digit year.
  char buf[32 * 4];
  char* w = buf;
  for (const NumericStep& s : *steps) {
    switch (s.token) {
      case 0: *w++ = s.literal; break;
      case 'Y': w = s.n <= 2 ? PutDigits(w, p.year % 100, 2) : PutDigits(w, p.year, 4); break;
      case 'M': w = PutDigits(w, p.month, s.n); break;
      case 'D': w = PutDigits(w, p.day, s.n); break;
      case 'H': w = PutDigits(w, p.hour, std::min(s.n, 2)); break;
      case 'N': w = PutDigits(w, p.minute, std::min(s.n, 2)); break;
      case 'S': w = PutDigits(w, p.second, std::min(s.n, 2)); break;
      // Only Z is left here, since CompileNumericFormat lets through no letter outside MDYHNSZ.
      default: w = PutDigits(w, p.msec, std::min(s.n, 3)); break;
    }
  }
  out.append(buf, w);
  return true;
}

// ---- date and time input ----------------------------------------------------

struct Scanner {
  // The text is viewed, not copied, so it must outlive the scanner. A failed Char, Number or
  // Digits leaves pos where it was; ScanDate and ScanTime do not, so a caller that wants to try
  // something else must restore pos itself.
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  // Returns whether any blank was skipped.
  bool SkipBlanks() {
    const size_t start = pos;
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    return pos > start;
  }
  bool Char(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  // Reads a run of digits whose length must lie in [minDigits, maxDigits].
  bool Number(int minDigits, int maxDigits, int& value, int* digits = nullptr) {
    size_t end = pos;
    while (end < s.size() && IsDigit(s[end])) ++end;
    const int len = static_cast<int>(end - pos);
    // The whole run counts, so "123" with a maximum of 2 fails instead of being read as 12 and a
    // leftover 3. The maximum also keeps the sum below from overflowing an int.
    if (len < minDigits || len > maxDigits) return false;
    value = 0;
    for (size_t k = pos; k < end; ++k) value = value * 10 + (s[k] - '0');
    if (digits) *digits = len;
    pos = end;
    return true;
  }
  // Exactly n digits, whatever follows them.
  bool Digits(int n) {
    // Everything is checked before pos moves. Unlike Number it may stop inside a longer run, which
    // lets a zone such as "0300" be read as two pairs.
    for (int k = 0; k < n; ++k)
      if (pos + static_cast<size_t>(k) >= s.size() || !IsDigit(s[pos + static_cast<size_t>(k)]))
        return false;
    pos += static_cast<size_t>(n);
    return true;
  }
};

// Reads day/month/year with a year of two or four digits. Whether the day exists is not checked
// here; the result is what TryEncodeDate returns.
std::optional<TDateTime> ScanDate(Scanner& sc) {
  int day, month, year, yearDigits;
  if (!sc.Number(1, 2, day) || !sc.Char('/') || !sc.Number(1, 2, month) || !sc.Char('/') ||
      !sc.Number(2, 4, year, &yearDigits) || yearDigits == 3)
    return std::nullopt;
  // Two digits pivot at 50: 49 means 2049 and 50 means 1950. A year typed with four digits is
  // taken as it stands, so "0050" is the year 50.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  return TryEncodeDate(year, month, day);
}

// Minutes are required and seconds optional; milliseconds are accepted only behind seconds.
std::optional<TDateTime> ScanTime(Scanner& sc) {
  int hour, minute, second = 0, msec = 0;
  if (!sc.Number(1, 2, hour) || !sc.Char(':') || !sc.Number(1, 2, minute)) return std::nullopt;
  if (sc.Char(':')) {
    if (!sc.Number(1, 2, second)) return std::nullopt;
    // As in Delphi the digits are a millisecond count, not a decimal fraction.
    if ((sc.Char('.') || sc.Char(',')) && !sc.Number(1, 3, msec)) return std::nullopt;
  }
  return TryEncodeTime(hour, minute, second, msec);
}

// Days before the zero of the scale carry the time as a positive fraction
// below the (negative) day number.
TDateTime Combine(TDateTime date, TDateTime time) { return date >= 0 ? date + time : date - time; }

// ---- numbers ----------------------------------------------------------------

// A finite value as 0.DIGITS x 10^exponent with at most 15 significant
// digits and no trailing zeros; zero has no digits.
struct Decimal {
  // Example: 1234.5 is held as "12345" with exponent 4, and 0.05 as "5" with exponent -1. An empty
  // string means zero, which the formatting code tests for.
  std::string digits;
  int exponent = 0;
  bool negative = false;
};

// The value must be finite, because the text is taken apart by position; FloatToStr and
// FormatFloat filter out the rest beforehand. Fourteen decimals after the leading digit give the
// 15 significant digits, few enough to hide binary noise such as the tail of 0.1 + 0.2.
Decimal ToDecimal(double value) {
  Decimal d;
  d.negative = std::signbit(value);
  // Negative zero leaves here with negative set and no digits, so the sign has to be dropped by
  // whoever prints it.
  if (value == 0) return d;
  char buf[40];
  // As printf's "%.14e" (to_chars is specified so), without its cost.
  *std::to_chars(buf, buf + sizeof buf - 1, std::fabs(value), std::chars_format::scientific, 14).ptr = '\0';
  // buf is "d.dddddddddddddde[+-]xx".
  d.digits.push_back(buf[0]);
  // Skips the leading digit and the point.
  const char* p = buf + 2;
  while (IsDigit(*p)) d.digits.push_back(*p++);
  // p stands on the 'e'. One is added because the point moves from behind the first digit to in
  // front of it: 5e-02 becomes 0.5 x 10^-1.
  d.exponent = std::atoi(p + 1) + 1;
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Keeps the first `keep` digits, rounding half away from zero on the rest.
void RoundDigits(Decimal& d, int keep) {
  // The first digit lies more than one place beyond the last one kept, so the value is below half
  // a unit: 0.0004 to two decimals has keep = -1 and becomes zero.
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  if (static_cast<size_t>(keep) >= d.digits.size()) return;
  // The decision uses the decimal digits, not the binary value. 1.005 is stored slightly below
  // that, yet its 15 digits are "1005", so two decimals give 1.01 where printf would give 1.00.
  const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
  d.digits.resize(static_cast<size_t>(keep));
  if (up) {
    int k = keep - 1;
    // Carries through nines: 9.99 to one decimal keeps "99", turns it into "00" and then needs a
    // new leading digit.
    while (k >= 0 && d.digits[static_cast<size_t>(k)] == '9') {
      d.digits[static_cast<size_t>(k)] = '0';
      --k;
    }
    if (k >= 0) {
      ++d.digits[static_cast<size_t>(k)];
    } else {
      // The carry ran off the left end, so the number gains a place. This also serves keep = 0:
      // 0.006 to two decimals has no digits left, receives "1" and exponent -1, and reads 0.01.
      d.digits.insert(d.digits.begin(), '1');
      ++d.exponent;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
}

// These words are output only: TryStrToFloat needs at least one digit and refuses them.
std::string SpecialValue(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// A comma matters only by being present: wherever it stands in the section, it turns on grouping
// for the whole integer part.
enum class Tok { kZero, kHash, kPoint, kComma, kExp, kLiteral };

struct FormatToken {
  Tok kind;
  std::string text;      // kLiteral
  char expLetter = 'E';  // kExp
  bool expPlus = false;  // kExp: "E+" always shows the sign
  int expDigits = 0;     // kExp
};

// Semicolons inside quotes do not split. There is at least one section even for an empty format,
// and "0.00;;0" yields three with the middle one empty. The views point into the format passed in.
std::vector<std::string_view> SplitSections(std::string_view format) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  return sections;
}

// Turns one section into tokens that own their text. Once an exponent has been read, the
// placeholder, point and comma characters count as plain literals.
std::vector<FormatToken> Tokenize(std::string_view section) {
  std::vector<FormatToken> toks;
  bool pointSeen = false, expSeen = false;
  auto literal = [&](std::string_view text) {
    // Neighbouring literals are merged, so unquoted text does not cost a token per character.
    if (!toks.empty() && toks.back().kind == Tok::kLiteral) {
      toks.back().text.append(text);
    } else {
      toks.push_back({Tok::kLiteral, std::string(text)});
    }
  };
  size_t i = 0;
  while (i < section.size()) {
    const char c = section[i];
    if (c == '\'' || c == '"') {
      const size_t close = section.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? section.size() : close;
      literal(section.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? section.size() : close + 1;
    } else if ((c == '0' || c == '#') && !expSeen) {
      toks.push_back({c == '0' ? Tok::kZero : Tok::kHash, {}});
      ++i;
    } else if (c == '.' && !expSeen) {
      // Only the first point is the decimal point; others are dropped.
      if (!pointSeen) toks.push_back({Tok::kPoint, {}});
      pointSeen = true;
      ++i;
    } else if (c == ',' && !expSeen) {
      toks.push_back({Tok::kComma, {}});
      ++i;
    } else if ((c == 'E' || c == 'e') && !expSeen && i + 1 < section.size() &&
               (section[i + 1] == '+' || section[i + 1] == '-')) {
      // An E is an exponent only with a sign right behind it; otherwise it is copied as text.
      FormatToken t{Tok::kExp, {}};
      t.expLetter = c;
      t.expPlus = section[i + 1] == '+';
      i += 2;
      // Each zero sets one more minimum digit of the exponent, up to four; further zeros fall
      // through as literals.
      while (i < section.size() && section[i] == '0' && t.expDigits < 4) {
        ++t.expDigits;
        ++i;
      }
      toks.push_back(t);
      expSeen = true;
    } else {
      literal(section.substr(i, 1));
      ++i;
    }
  }
  return toks;
}

// Works in three stages: count the placeholders, round the digits to what they can show, then walk
// the tokens again to place digits among the literals. The original value is needed only for the
// fallback to the general form.
std::string ApplySection(const std::vector<FormatToken>& toks, const Decimal& value, bool showSign,
                         double original) {
  // For "#,##0.00" these become intPlaces 4, intMin 1, decMax 2 and decMin 2. From the first 0 on,
  // each integer placeholder forces a digit, so "0##" has intMin 3.
  int intPlaces = 0, intMin = 0, decMax = 0, decMin = 0;
  bool point = false, thousands = false, scientific = false, anyPlaceholder = false;
  for (const auto& t : toks) {
    switch (t.kind) {
      case Tok::kZero:
      case Tok::kHash:
        anyPlaceholder = true;
        if (point) {
          ++decMax;
          // The last 0 after the point sets the minimum, so in "0.0#0" the # is forced as well.
          if (t.kind == Tok::kZero) decMin = decMax;
        } else {
          ++intPlaces;
          if (t.kind == Tok::kZero && intMin == 0)
            intMin = 1;
          else if (intMin > 0)
            ++intMin;
        }
        break;
      case Tok::kPoint:
        point = true;
        break;
      case Tok::kComma:
        thousands = true;
        break;
      case Tok::kExp:
        scientific = true;
        break;
      case Tok::kLiteral:
        break;
    }
  }
  std::string out;
  // A section of pure text replaces the number entirely, sign included.
  if (!anyPlaceholder) {
    for (const auto& t : toks)
      if (t.kind == Tok::kLiteral) out += t.text;
    return out;
  }

  Decimal d = value;
  int shownExponent = 0;
  std::string intDigits;
  if (scientific) {
    RoundDigits(d, std::max(1, intPlaces + decMax));
    if (!d.digits.empty()) {
      // Example: 12345 with "0.00E+00" rounds to "123", has exponent 5 and one integer place, and
      // so shows 4: "1,23E+04".
      shownExponent = d.exponent - intPlaces;
      for (int k = 0; k < intPlaces; ++k)
        intDigits +=
            static_cast<size_t>(k) < d.digits.size() ? d.digits[static_cast<size_t>(k)] : '0';
      d.exponent = intPlaces;  // the fraction now starts after intPlaces digits
    }
    thousands = false;
  } else {
    // Too many integer digits for a fixed layout: Delphi falls back to the
    // general form.
    if (d.exponent > 18) return FloatToStr(original);
    // The exponent counts the integer digits, so this keeps them plus the decimals: 1234.567 with
    // two decimals keeps 6 digits, "123457". The loop below reads the exponent afterwards because
    // a carry may have raised it.
    RoundDigits(d, d.exponent + decMax);
    for (int k = 0; k < d.exponent; ++k)
      intDigits +=
          static_cast<size_t>(k) < d.digits.size() ? d.digits[static_cast<size_t>(k)] : '0';
  }
  const bool zero = d.digits.empty();
  // Zero brings no integer digits of its own; those shown come from intMin, so "0" prints 0 while
  // "#" prints nothing.
  if (zero) intDigits.clear();
  std::string frac;
  for (int j = 0; j < decMax; ++j) {
    // A negative index stands for the zeros between the point and the first digit: 0.05 has
    // exponent -1, so j = 0 gives '0' and j = 1 gives '5'.
    const int idx = d.exponent + j;
    frac += !zero && idx >= 0 && static_cast<size_t>(idx) < d.digits.size()
                ? d.digits[static_cast<size_t>(idx)]
                : '0';
  }
  while (static_cast<int>(frac.size()) > decMin && frac.back() == '0') frac.pop_back();
  if (static_cast<int>(intDigits.size()) < intMin)
    intDigits.insert(0, static_cast<size_t>(intMin) - intDigits.size(), '0');

  // A value that rounds to zero loses its sign.
  if (showSign && !zero) out += '-';
  const int len = static_cast<int>(intDigits.size());
  // Positions count from the right, so the separator follows the digits at 3, 6 and so on, never
  // the last one. A position beyond the digits writes nothing, which is how a # stays blank.
  auto putIntDigit = [&](int posFromRight) {
    if (posFromRight >= len) return;
    out += intDigits[static_cast<size_t>(len - 1 - posFromRight)];
    if (thousands && posFromRight > 0 && posFromRight % 3 == 0) out += kThousandSeparator;
  };
  int intIndex = 0, fracIndex = 0;
  bool intWritten = false, inFraction = false;
  for (const auto& t : toks) {
    switch (t.kind) {
      case Tok::kZero:
      case Tok::kHash:
        if (!inFraction) {
          // Position of this placeholder from the right. With "00" and 1234 the first placeholder
          // writes positions 3 to 1 and the second writes position 0.
          const int r = intPlaces - 1 - intIndex;
          // The first placeholder also carries the digits the pattern has
          // no room for.
          const int from = intIndex == 0 ? std::max(len - 1, r) : r;
          for (int p = from; p >= r; --p) putIntDigit(p);
          ++intIndex;
          intWritten = true;
        } else {
          // The fraction may be shorter than its placeholders, since optional trailing zeros were
          // removed.
          if (fracIndex < static_cast<int>(frac.size()))
            out += frac[static_cast<size_t>(fracIndex)];
          ++fracIndex;
        }
        break;
      case Tok::kPoint:
        // A pattern that starts with the point has no placeholder for the integer digits, so they
        // go out here: 12.5 with ".00" gives "12,50".
        if (!intWritten) {
          for (int p = len - 1; p >= 0; --p) putIntDigit(p);
          intWritten = true;
        }
        // With no fraction left the comma goes too: 5 with "0.##" is "5".
        if (!frac.empty()) out += kDecimalSeparator;
        inFraction = true;
        break;
      case Tok::kComma:
        break;
      case Tok::kExp: {
        out += t.expLetter;
        if (shownExponent < 0) {
          out += '-';
        } else if (t.expPlus) {
          out += '+';
        }
        AppendNumber(out, std::abs(shownExponent), std::max(1, t.expDigits));
        break;
      }
      case Tok::kLiteral:
        out += t.text;
        break;
    }
  }
  return out;
}

// A number pattern split into its sections and tokens.
struct Pattern {
  struct Section {
    // Tells a section with nothing between its semicolons from one with content; FormatFloat uses
    // it to fall back to the first section.
    bool empty = true;
    std::vector<FormatToken> tokens;
  };
  std::string format;
  std::vector<Section> sections;
};

// Lists format every row with the same pattern: the last one is kept per
// thread.
const Pattern& PatternOf(std::string_view format) {
  // The returned reference holds until the same thread asks for a different pattern.
  thread_local Pattern last;
  // No sections means nothing has been cached yet, as SplitSections returns at least one.
  if (last.sections.empty() || last.format != format) {
    last.format.assign(format);
    last.sections.clear();
    for (std::string_view s : SplitSections(last.format)) last.sections.push_back({s.empty(), Tokenize(s)});
  }
  return last;
}

}  // namespace

// ---- dates and times ----------------------------------------------------------

std::string FormatDateTime(std::string_view format, TDateTime value) {
  std::string out;
  out.reserve(format.size() + 8);
  AppendFormatDateTime(out, format, DecodeDateTime(value));
  return out;
}

// Appends to what out already holds. The fast path writes nothing when it declines, so the general
// one can start over; an empty format means "c".
void AppendFormatDateTime(std::string& out, std::string_view format, const DateTimeParts& parts) {
  if (!AppendNumericFormat(out, format, parts)) AppendFormat(out, format.empty() ? std::string_view("c") : format, parts);
}

std::string DateToStr(TDateTime value) { return FormatDateTime(kShortDateFormat, value); }

std::string TimeToStr(TDateTime value) { return FormatDateTime(kLongTimeFormat, value); }

// A value at midnight comes out as the date without a time.
std::string DateTimeToStr(TDateTime value) { return FormatDateTime("c", value); }

// Accepts a date, a date and a time separated by blanks, or a time alone, with blanks around the
// whole.
std::optional<TDateTime> TryStrToDateTime(std::string_view text) {
  Scanner sc{text};
  sc.SkipBlanks();
  const size_t start = sc.pos;
  std::optional<TDateTime> result;
  if (auto date = ScanDate(sc)) {
    const bool blank = sc.SkipBlanks();
    if (sc.AtEnd()) return date;
    // Something stuck directly to the date, as in "01/02/2024x", is an error rather than a reason
    // to try a time.
    if (!blank) return std::nullopt;
    auto time = ScanTime(sc);
    if (!time) return std::nullopt;
    result = Combine(*date, *time);
  } else {
    // ScanDate may have consumed characters before failing: for "10:30" it has read the 10 and
    // stopped at the colon.
    sc.pos = start;
    result = ScanTime(sc);
    if (!result) return std::nullopt;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return std::nullopt;
  return result;
}

std::optional<TDateTime> TryStrToDate(std::string_view text) {
  Scanner sc{text};
  sc.SkipBlanks();
  auto date = ScanDate(sc);
  sc.SkipBlanks();
  // A time behind the date leaves text unread and makes the whole invalid here.
  if (!date || !sc.AtEnd()) return std::nullopt;
  return date;
}

std::optional<TDateTime> TryStrToTime(std::string_view text) {
  Scanner sc{text};
  sc.SkipBlanks();
  auto time = ScanTime(sc);
  sc.SkipBlanks();
  if (!time || !sc.AtEnd()) return std::nullopt;
  return time;
}

// Empty text also yields the default, since neither a date nor a time can be read from it.
TDateTime StrToDateTimeDef(std::string_view text, TDateTime def) {
  return TryStrToDateTime(text).value_or(def);
}

// The trailing Z is a fixed suffix and the time is written without shifting. TryISO8601ToDate
// ignores the zone in the same way, so the pair keeps the clock reading.
std::string DateToISO8601(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.year, p.month, p.day,
                p.hour, p.minute, p.second, p.msec);
  return buf;
}

// Unlike the Brazilian forms, fields have exact widths and surrounding blanks are refused. A date
// alone is valid; seconds and their fraction are optional.
std::optional<TDateTime> TryISO8601ToDate(std::string_view text) {
  Scanner sc{text};
  int year, month, day;
  if (!sc.Number(4, 4, year) || !sc.Char('-') || !sc.Number(2, 2, month) || !sc.Char('-') ||
      !sc.Number(2, 2, day))
    return std::nullopt;
  const auto date = TryEncodeDate(year, month, day);
  if (!date) return std::nullopt;
  if (sc.AtEnd()) return date;
  if (!sc.Char('T') && !sc.Char('t')) return std::nullopt;
  int hour, minute, second = 0, msec = 0;
  if (!sc.Number(2, 2, hour) || !sc.Char(':') || !sc.Number(2, 2, minute)) return std::nullopt;
  if (sc.Char(':')) {
    if (!sc.Number(2, 2, second)) return std::nullopt;
    if (sc.Char('.') || sc.Char(',')) {
      // A decimal fraction of the second; digits past the millisecond are cut.
      size_t digits = 0;
      while (!sc.AtEnd() && IsDigit(sc.s[sc.pos])) {
        if (digits < 3) msec = msec * 10 + (sc.s[sc.pos] - '0');
        ++digits;
        ++sc.pos;
      }
      if (digits == 0) return std::nullopt;
      // Scales short fractions up to milliseconds: ".5" has msec 5 after one digit and becomes
      // 500, while ".1239" stopped at 123.
      for (size_t k = digits; k < 3; ++k) msec *= 10;
    }
  }
  // The zone is not converted: peers send local time whatever they mark it.
  if (sc.Char('Z') || sc.Char('z')) {
  } else if (sc.Char('+') || sc.Char('-')) {
    if (!sc.Digits(2)) return std::nullopt;
    const bool colon = sc.Char(':');
    // Accepts "+03", "+0300" and "+03:00"; a colon must be followed by its two digits.
    if ((colon || !sc.AtEnd()) && !sc.Digits(2)) return std::nullopt;
  }
  if (!sc.AtEnd()) return std::nullopt;
  const auto time = TryEncodeTime(hour, minute, second, msec);
  if (!time) return std::nullopt;
  return Combine(*date, *time);
}

// ---- numbers ------------------------------------------------------------------

std::string FloatToStr(double value) {
  if (!std::isfinite(value)) return SpecialValue(value);
  // Whole numbers of up to 15 digits are their integer text (every list
  // row has some).
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) return std::to_string(static_cast<int64_t>(value));
  const Decimal d = ToDecimal(value);
  if (d.digits.empty()) return "0";
  std::string out;
  if (d.negative) out += '-';
  const int len = static_cast<int>(d.digits.size());
  // Plain notation covers 0.0001 up to 15 integer digits. Beyond that, 10^15 has exponent 16 and
  // prints as "1E15", and 0.00001 has exponent -4 and prints as "1E-5".
  if (d.exponent > 15 || d.exponent < -3) {
    out += d.digits[0];
    if (len > 1) {
      out += kDecimalSeparator;
      out.append(d.digits, 1);
    }
    out += 'E';
    // One less than the stored exponent, because one digit now stands before the comma.
    out += std::to_string(d.exponent - 1);
  } else if (d.exponent <= 0) {
    out += '0';
    out += kDecimalSeparator;
    // For 0.05 the exponent is -1, so one zero goes between the comma and the 5.
    out.append(static_cast<size_t>(-d.exponent), '0');
    out += d.digits;
  } else {
    // The digits can run out before the exponent does when rounding to 15 digits leaves a whole
    // number: 100.00000000000001 is held as "1" with exponent 3 and prints as "100".
    for (int k = 0; k < d.exponent; ++k) out += k < len ? d.digits[static_cast<size_t>(k)] : '0';
    if (len > d.exponent) {
      out += kDecimalSeparator;
      out.append(d.digits, static_cast<size_t>(d.exponent));
    }
  }
  return out;
}

std::string FormatFloat(std::string_view format, double value) {
  if (!std::isfinite(value)) return SpecialValue(value);
  if (format.empty()) return FloatToStr(value);
  const Pattern& pattern = PatternOf(format);
  const auto& sections = pattern.sections;
  Decimal d = ToDecimal(value);
  // Sections are positive, negative and zero, chosen on the value before rounding. A negative
  // section supplies its own marking, so no minus is added: -5 with "0.00;(0.00)" gives "(5,00)".
  size_t section = 0;
  bool showSign = d.negative;
  // Empty negative or zero sections fall back to the first one.
  if (d.digits.empty() && sections.size() >= 3 && !sections[2].empty) {
    section = 2;
    showSign = false;
  } else if (d.negative && sections.size() >= 2 && !sections[1].empty) {
    section = 1;
    showSign = false;
  }
  // Covers negative zero, whose sign bit is set.
  if (d.digits.empty()) showSign = false;
  return ApplySection(sections[section].tokens, d, showSign, value);
}

std::optional<double> TryStrToFloat(std::string_view text) {
  Scanner sc{text};
  sc.SkipBlanks();
  std::string c;  // the same number in C form, for from_chars
  if (sc.Char('-')) {
    c += '-';
  } else {
    // The plus is dropped because from_chars does not accept one in front of a number.
    sc.Char('+');
  }
  size_t digits = 0;
  while (!sc.AtEnd() && IsDigit(sc.s[sc.pos])) {
    c += sc.s[sc.pos++];
    ++digits;
  }
  if (sc.Char(kDecimalSeparator)) {
    c += '.';
    while (!sc.AtEnd() && IsDigit(sc.s[sc.pos])) {
      c += sc.s[sc.pos++];
      ++digits;
    }
  }
  // Digits on one side of the comma are enough, so "5," and ",5" are valid, but a lone sign or
  // comma is not.
  if (digits == 0) return std::nullopt;
  if (sc.Char('E') || sc.Char('e')) {
    c += 'e';
    if (sc.Char('-')) {
      c += '-';
    } else {
      sc.Char('+');
    }
    size_t expDigits = 0;
    while (!sc.AtEnd() && IsDigit(sc.s[sc.pos])) {
      c += sc.s[sc.pos++];
      ++expDigits;
    }
    if (expDigits == 0) return std::nullopt;
  }
  sc.SkipBlanks();
  if (!sc.AtEnd()) return std::nullopt;
  double result = 0;
  const auto [ptr, ec] = std::from_chars(c.data(), c.data() + c.size(), result);
  // Text of valid form but beyond the range of a double, such as "1E999", is refused as well.
  if (ec != std::errc() || ptr != c.data() + c.size() || !std::isfinite(result))
    return std::nullopt;
  return result;
}

double StrToFloatDef(std::string_view text, double def) {
  return TryStrToFloat(text).value_or(def);
}

// Takes an optional sign and digits only; unlike TryStrToFloat it does not skip blanks.
std::optional<int64_t> TryStrToInt64(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) return std::nullopt;
  // The negative side reaches one further than the positive one.
  const uint64_t limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!IsDigit(text[i])) return std::nullopt;
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests before multiplying, so magnitude * 10 + digit cannot pass the limit. For the positive
    // limit, ending in 5807, a last digit 7 still fits and an 8 is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  // The magnitude of INT64_MIN does not fit in int64_t, so it cannot be converted first and
  // negated afterwards.
  return magnitude == 9223372036854775808ULL ? INT64_MIN : -static_cast<int64_t>(magnitude);
}

std::optional<int> TryStrToInt(std::string_view text) {
  const auto v = TryStrToInt64(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return static_cast<int>(*v);
}

// For callers that treat bad input as an error: the exception message quotes the text as given,
// where StrToIntDef falls back to a default.
int StrToInt(std::string_view text) {
  const auto v = TryStrToInt(text);
  if (!v) throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return *v;
}

int StrToIntDef(std::string_view text, int def) { return TryStrToInt(text).value_or(def); }

int64_t StrToInt64Def(std::string_view text, int64_t def) {
  return TryStrToInt64(text).value_or(def);
}

// ---- text -----------------------------------------------------------------------

std::string Trim(std::string_view text) {
  // Removes control characters such as tabs and line ends along with spaces. Bytes are compared as
  // unsigned, so those of accented letters are not mistaken for values below a space.
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(b, e - b));
}

// Changes ASCII letters only; accented ones keep their case, which AnsiUpperCase handles.
std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToUpperAscii(c);
  return out;
}

// Also raises accented Latin letters in UTF-8. Each replacement has the same two-byte length, so
// the string is edited in place.
std::string AnsiUpperCase(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b < 0x80) {
      out[i] = ToUpperAscii(out[i]);
      continue;
    }
    // A lone non-ASCII byte at the end has no second byte to look at and is copied as it is.
    if (i + 1 >= out.size()) break;
    const auto next = static_cast<unsigned char>(out[i + 1]);
    // Within this range the capital is 0x20 lower in the second byte: ç is C3 A7 and Ç is C3 87.
    if (b == 0xC3 && next >= 0xA0 && next <= 0xBE && next != 0xB7) {
      out[i + 1] = static_cast<char>(next - 0x20);  // U+00E0..U+00FE, not the division sign
    } else if (b == 0xC3 && next == 0xBF) {
      out[i] = static_cast<char>(0xC5);  // ÿ -> Ÿ (U+0178)
      out[i + 1] = static_cast<char>(0xB8);
    } else if (b == 0xC5 && (next == 0xA1 || next == 0x93 || next == 0xBE)) {
      out[i + 1] = static_cast<char>(next - 1);  // š œ ž
    }
    ++i;
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

// Ignores case for ASCII letters only, so "AÇÃO" and "ação" differ. Comparing sizes first keeps
// the index valid in both views.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  return true;
}

}  // namespace vyn
