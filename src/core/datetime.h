#pragma once
// The suite's date scale: a day count from 30 December 1899 with the time of
// day as the fraction. Every stored or exchanged moment uses it, in local
// wall-clock time.
#include <cstdint>
#include <optional>

namespace vyn {

using TDateTime = double;

inline constexpr double kMSecsPerDay = 86400000.0;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Whole days from 1899-12-30 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int year, int month, int day);
bool IsValidDate(int year, int month, int day);
bool IsValidTime(int hour, int minute, int second, int msec);
int DaysInMonth(int year, int month);

std::optional<TDateTime> TryEncodeDate(int year, int month, int day);
std::optional<TDateTime> TryEncodeTime(int hour, int minute, int second, int msec);
// Encoders for values known to be valid; an invalid one gives 0.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec = 0);

// Splits a value into its civil parts, rounding to the millisecond. Negative
// values follow the suite's convention: the integer part is the day, the
// absolute fraction the time of day.
DateTimeParts DecodeDateTime(TDateTime value);

// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// ISO 8601 week number (1..53) of the date and the year that week belongs to.
int IsoWeekOfYear(TDateTime value, int* isoYear = nullptr);

TDateTime DateOf(TDateTime value);   // the date at 00:00
TDateTime TimeOf(TDateTime value);   // the time of day on day 0

// Local wall-clock time now.
TDateTime Now();

// A day count in whole milliseconds (rounded): spans counted this way carry
// none of the binary fraction of the day scale (18:00 - 08:00 is 10 hours,
// not 9.99999999994).
int64_t EmMilissegundos(TDateTime value);
// The whole hours from `de` to `ate`, truncated toward zero (negative when
// `ate` comes first).
int64_t HorasInteirasEntre(TDateTime de, TDateTime ate);

}  // namespace vyn
