/*
 * Checks the date and hour helpers with fixed inputs: dates in words, validators of typed text,
 * differences between dates, and conversions between hour texts and numbers. Validators answer
 * false for text they cannot read, whereas DATA_EXTENSO throws. Dates are TDateTime values, whole
 * days plus a fraction of a day, so one hour is 1/24.
 */
#include "framework/util/datas.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/datetime.h"

namespace vyn::util {
namespace {

TEST(DatesInWords, DataExtensoNamesTheMonth) {
  EXPECT_EQ(DATA_EXTENSO("16/12/2026"), "16 de Dezembro de 2026");
  EXPECT_EQ(DATA_EXTENSO("04/07/1998"), "04 de Julho de 1998");
  EXPECT_EQ(DATA_EXTENSO("01/03/2000"), "01 de Março de 2000");
  // Day and month need two digits each, so "1/2/2020" is refused like a month outside 01 to 12.
  for (const char* ruim : {"01/13/2020", "01/00/2020", "01/xx/2020", "1/2/2020", ""}) {
    EXPECT_THROW(DATA_EXTENSO(ruim), std::invalid_argument) << ruim;
  }
}

TEST(DatesInWords, DataAmericanaPutsTheMonthFirst) {
  EXPECT_EQ(DataAmericana(EncodeDateTime(2026, 3, 5, 14, 30, 0)), "03/05/2026");
  EXPECT_EQ(DataAmericana(EncodeDate(1999, 12, 31)), "12/31/1999");
}

TEST(DateValidators, VdataAcceptsOnlyDatesWrittenExactly) {
  // The slashes are removed first and the remaining digits are read by position as ddmmyy or
  // ddmmyyyy. A two-digit year belongs to 19yy.
  struct Case {
    const char* texto;
    bool valida;
  } cases[] = {
      {"290220", true},       // 29/02/1920, a leap year
      {"290221", false},      // 1921 is not
      {"29/02/2024", true},   {"29022023", false},  {"31/04/2021", false},
      {"30/04/2021", true},   {"1/2/2021", false},  // 122021: month 20
      {"01/02/2021", true},   {"01022021", true},   {"0/1/022021", true},  // every "/" is removed
      {"", false},            {"abcdef", false},    {"01/02/20211", false},
      {"00/01/2020", false},  {"32/01/2020", false}, {"1a/02/2020", false},
      {" 1/02/2020", false},  {"+1/02/2020", false},
  };
  for (const Case& c : cases) EXPECT_EQ(VDATA(c.texto), c.valida) << c.texto;
  EXPECT_TRUE(VMES_ANO2("/02/2024"));
  EXPECT_TRUE(VMES_ANO2("022024"));
  EXPECT_FALSE(VMES_ANO2("13/2024"));
}

TEST(DateValidators, YearAndMonthAreComparedWithToday) {
  // Today is passed in, so the expected answers do not depend on the clock.
  const TDateTime hoje = EncodeDate(2026, 12, 16);
  struct Case {
    const char* texto;
    bool ano, mes, mesAno;
  } cases[] = {
      {"01/12/2026", true, true, true},
      {"31/12/2025", false, true, false},
      {"01/01/2026", true, false, false},
      {"161226", false, true, false},  // 1926
      {"31/11/2026", false, false, false},
  };
  // An impossible date such as 31/11/2026 fails all three checks, even though its year matches.
  for (const Case& c : cases) {
    EXPECT_EQ(VANO(c.texto, hoje), c.ano) << c.texto;
    EXPECT_EQ(VMES(c.texto, hoje), c.mes) << c.texto;
    EXPECT_EQ(VMES_ANO1(c.texto, hoje), c.mesAno) << c.texto;
  }
}

TEST(HourValidators, HoursMinutesAndSecondsHaveTheirLimits) {
  struct Case {
    // VH reads the whole text as a number and sets only an upper limit, so "-5" passes and "0000"
    // is hour 0. VHM looks at the first four digits, so "235960" is a valid hour and minute though
    // VHMS refuses its 60 seconds.
    const char* texto;
    bool h, hm, hms;
  } cases[] = {
      {"-5", true, false, false},   {"23", true, false, false},   {"24", false, false, false},
      {"1a", false, false, false},  {"", false, false, false},    {"99999999999", false, false, false},
      {"2359", false, true, false}, {"2360", false, false, false}, {"2400", false, false, false},
      {"235959", false, true, true}, {"235960", false, true, false}, {"0000", true, true, false},
      {"12ab", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VH(c.texto), c.h) << c.texto;
    EXPECT_EQ(VHM(c.texto), c.hm) << c.texto;
    EXPECT_EQ(VHMS(c.texto), c.hms) << c.texto;
  }
  EXPECT_TRUE(VNULO("1"));
  // A blank counts as a value; only the empty text and "0" are refused here.
  EXPECT_TRUE(VNULO(" "));
  EXPECT_FALSE(VNULO(""));
  EXPECT_FALSE(VNULO("0"));
}

TEST(DateDifferences, DaysAndTheYearRemainder) {
  // The span is 9 days and 22 hours, and the extra hours do not round it up to 10.
  EXPECT_EQ(dif(EncodeDateTime(2026, 1, 10, 23, 0, 0), EncodeDateTime(2026, 1, 1, 1, 0, 0)), 9);
  EXPECT_EQ(dif(EncodeDate(2026, 1, 1), EncodeDate(2026, 1, 10)), -9);
  // 28/02/2024 to 28/02/2025 is 366 days because it includes 29/02/2024, and one more day reaches
  // 1 March.
  EXPECT_EQ(dif(EncodeDate(2025, 3, 1), EncodeDate(2024, 2, 28)), 367);
  // 15 days read as a date is 14/01/1900: (30 - 14) + 30 x (12 - 1).
  EXPECT_EQ(s(EncodeDate(2025, 4, 20), EncodeDate(2025, 4, 5)), 346);
  EXPECT_EQ(s(EncodeDate(2025, 5, 20), EncodeDate(2025, 4, 5)), 0);          // a later month gives 0
  EXPECT_EQ(s(EncodeDate(2027, 1, 1), EncodeDate(2026, 6, 1)), 0);  // a later year gives 0
}

// The hours are multiplied by num / den, with a zero in either place not scaling: 1 hour x 2 / 3
// gives 0.6667. In the milliseconds case both times are cut to whole seconds, leaving 1 / 3600 =
// 0.0003; the real 2 ms would round to 0.
TEST(DateDifferences, DifHorasScalesAndRoundsToFourDecimals) {
  const TDateTime dia = EncodeDate(2026, 1, 1);
  struct Case {
    TDateTime di, hi, df, hf;
    double num, den, expected;
  } cases[] = {
      {dia, EncodeTime(8, 0, 0), dia, EncodeTime(17, 30, 0), 0, 0, 9.5},
      {dia, EncodeTime(8, 0, 0), dia + 1, EncodeTime(8, 0, 0), 1, 1, 24},
      {dia, EncodeTime(8, 0, 0), dia, EncodeTime(9, 0, 0), 2, 3, 0.6667},
      {dia, EncodeTime(8, 0, 0, 999), dia, EncodeTime(8, 0, 1, 1), 1, 1, 0.0003},  // milliseconds dropped
      {dia + EncodeTime(23, 0, 0), EncodeTime(8, 0, 0), dia, EncodeTime(7, 0, 0), 1, 0, -1},  // date part only
      {dia, EncodeTime(10, 0, 0), dia, EncodeTime(8, 0, 0), 1, 1, -2},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(DifHoras(c.di, c.hi, c.df, c.hf, c.num, c.den), c.expected);
}

TEST(DateDifferences, UtlDiaMesIsTheMonthsLastDay) {
  for (int dia : {1, 15, 29}) EXPECT_EQ(UtlDiaMes(EncodeDate(2024, 2, dia)), 29);
  EXPECT_EQ(UtlDiaMes(EncodeDate(2023, 2, 3)), 28);
  // The last second of the month must not tip over into the next one.
  EXPECT_EQ(UtlDiaMes(EncodeDateTime(2026, 4, 30, 23, 59, 59)), 30);
  EXPECT_EQ(UtlDiaMes(EncodeDate(2026, 12, 1)), 31);
}

TEST(HourTexts, DayFractionsAndHourTexts) {
  EXPECT_DOUBLE_EQ(ConverteHoraMinutoData("01:30"), 0.0625);
  // 1 hour and 90 minutes are 2.5 hours, and 2.5 / 24 equals 0.625 / 6.
  EXPECT_DOUBLE_EQ(ConverteHoraMinutoData("1:90"), 0.625 / 6.0);  // 02:30 after carrying
  EXPECT_DOUBLE_EQ(ConverteHoraMinutoData("abc"), 0);
  EXPECT_EQ(ConverteDataParaHoraMinuto(0.0625), "01:30:00");
  // Hours run past 24 instead of wrapping, so a day and a half is 36 hours.
  EXPECT_EQ(ConverteDataParaHoraMinuto(1.5), "36:00:00");
  EXPECT_EQ(ConverteDataParaHoraMinuto(EncodeTime(7, 59, 40)), "08:00:00");  // minutes rounded, then carried
  EXPECT_EQ(ConverteDataParaHoraMinuto(0), "00:00:00");
  EXPECT_THROW(ConverteDataParaHoraMinuto(1e300), std::invalid_argument);
  // 1 + 30/60 + 36/3600 = 1.51 hours; the next line goes back the same way.
  EXPECT_DOUBLE_EQ(HoraStringParaFloat("01:30:36"), 1.51);
  EXPECT_EQ(ConverteFloatTime(1.51), "01:30:36");
}

}  // namespace
}  // namespace vyn::util
