#pragma once
// Plain business routines shared by the production-report and service-order
// logic and by the utility library, which forwards to them: times <-> decimal
// hours, time-text normalisation, padding, splitting, rounding, replacement
// and the time-based code. None of these touches the database.
#include <array>
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"

namespace vyn::UBLFuncoes {

// ---- times and decimal hours -------------------------------------------------

// Hour + minute / 60 of the time of day (rounded to the millisecond first);
// seconds are ignored.
double ConverteTimeFloat(TDateTime value);

// The time of day (day 0) with hour = integer part of `hours` and minute =
// integer part of (fraction x 60); seconds 0. Throws std::out_of_range for
// 24 hours or more, for negative hours and for a value that is not finite.
TDateTime ConverteFloatDateTime(double hours);

// "hh:nn:ss" of the time of day.
std::string ConverteTimeString(TDateTime value);

// Normalises "h:m:s" (any number of digits per part): each part is read as an
// integer (0 when missing or not a number), seconds above 59 carry into the
// minutes, then minutes above 59 into the hours; each part is written with at
// least two digits. "1:75:80" -> "02:16:20".
// Parts are held as unsigned 16-bit values, as the suite's programs hold
// them: a number beyond 0..65535 wraps modulo 65536 ("70000" reads as 4464,
// "-1" as 65535), and so does a carry that overflows a part. A number that
// does not fit in 32 bits reads as 0. Leading blanks before a number are
// allowed; anything else that is not a plain decimal integer reads as 0.
std::string ArrumaHrString(std::string_view text);

// "HH:MM:SS": the whole hours (truncated toward zero, at least two digits,
// may exceed 24 or be negative), then the minute and second of hours / 24
// read as a date-time (rounded to the millisecond, then milliseconds dropped).
std::string ConverteFloatTime(double hours);

// Parses and carries as ArrumaHrString, then hours + minutes/60 + seconds/3600.
double ConverteHoraFloat(std::string_view text);

// ---- values and texts --------------------------------------------------------

// A copy of `whenTrue` when the condition holds, else a copy of `whenFalse`.
Value IIf(bool condition, const Value& whenTrue, const Value& whenFalse);

// Pads `text` with `fill` (a fill blank after trimming becomes one blank)
// until it has at least `length` characters: in front when `side` is "E" in
// any letter case, at the end otherwise. A fill of several characters may
// overshoot; with `cut` the result then keeps only its first `length`
// characters (none for a length of 0 or less). Characters are code points when
// both texts are valid UTF-8, bytes otherwise.
std::string CompletaTexto(std::string_view text, std::string_view side, std::string_view fill,
                          int length, bool cut);

// Room for the parts SeparaValorArray stores. Index 0 holds part 1.
using PartesArray = std::array<std::string, 5>;

// Splits `text` at each `separator` from the left and returns the number of
// parts. Part n goes to parts[n - 1]; parts beyond the fifth are counted but
// not stored, and elements not reached keep what they held. A trailing
// separator does not start another part ("a:" is one part, "" none); an
// empty separator never occurs, so the whole text is one part.
int SeparaValorArray(std::string_view text, PartesArray& parts, std::string_view separator);

// A 15-character time-ordered code, the same as VYNGuid::New() (waits 1 ms).
std::string GeraCodigoTempo();

// Replaces every occurrence of `search`, byte for byte and case-sensitively,
// scanning from the left and resuming after each inserted replacement, so a
// replacement is never searched again. An empty search changes nothing.
std::string BuscaTroca(std::string_view text, std::string_view search,
                       std::string_view replacement);

// ---- numbers -----------------------------------------------------------------

// Rounds half away from zero to `decimals` places (taken as an unsigned byte,
// 0..255, so other numbers wrap). The value first goes through its text with
// 15 decimals, then is nudged 1E-15 away from zero before rounding (so
// -2.345 gives -2.35 as 2.345 gives 2.35). Never throws: an error, or a
// result that is not finite, gives 0.
double ArredondaCurr(int decimals, double value) noexcept;

// The whole part (toward zero) of a figure computed from stored decimals: a
// value within 1E-9 (relative) of a whole number is that number, so the
// binary error of a product or quotient does not cost a unit
// (2.9 / 10 x 100 = 28.999999999999996 gives 29; 51.4 gives 51). Not finite: 0.
double ParteInteira(double value) noexcept;

// Quantity of material of a format from its formula (AvaliaFormula of
// core/formula.h) over D1 to D5, PESO_ESPECIFICO and QTDE_FORMATO; 0 for a
// blank formula. An invalid formula throws std::invalid_argument.
double CalculaFormulaFormato(std::string_view formula, double d1, double d2, double d3, double d4,
                             double d5, double pesoEspecifico, double qtdeFormato);

// Specific weight from a formula over DIMENSAO_1 to DIMENSAO_4, QTDE_FORMATO
// and PESO_ESPECIFICO; 0 for a blank formula, invalid ones throw as above.
double PesoEspecifico(std::string_view formula, double dimensao1, double dimensao2,
                      double dimensao3, double dimensao4, double qtdeFormato,
                      double pesoEspecifico);

}  // namespace vyn::UBLFuncoes
