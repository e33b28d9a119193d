// Report hours, break windows inside reports and the windows an employee has.
#include "production/bl_apontamento.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// Checks how BLApontamento turns a work report into hours, how much of a break window falls inside
// that report, and which six windows hold for an employee. The calculations take plain date and
// time values and run from a table of cases. DefineParadas is tested on a fresh database where two
// companies share shift and employee codes; there an employee's own windows replace those of the
// shift one by one. Both parts use day fractions, so a window is a pair of times without a date.
TDateTime Day(int d) { return EncodeDate(2024, 3, d); }
// A time is a fraction of a day, so At(12, 0) is 0.5 and can be added to a day.
TDateTime At(int h, int n, int s = 0, int ms = 0) { return EncodeTime(h, n, s, ms); }

TEST(BLApontamentoHoras, ReportHoursAndBreaksInsideThem) {
  struct Case {
    const char* what;
    TDateTime dataIni, horaIni, dataFim, horaFim;
    TDateTime paradaIni, paradaFim;
    double pecas, totalPecas;
    double horas, parada;
  };
  // Hours are the span times pecas / totalPecas, rounded to four decimals: for 10 of 40, 8 h *
  // 0.25 = 2, and the 1 h break gives 0.25. Seconds count whole: 10:00:00.100 to 10:00:59.999 is
  // 59 s, and 59 / 3600 = 0.0164. Exact halves go to the even digit: 9 s for 1 of 2 is 0.00125,
  // hence 0.0012, while 27 s is 0.00375, hence 0.0038. A window with equal ends is empty, but one
  // ending before its start crosses midnight: a report from 00:00 to 23:30 takes 1 + 0.5 = 1.5 h
  // of 23:00-01:00.
  const std::vector<Case> cases = {
      {"whole window inside the report", Day(4), At(8, 0), Day(4), At(17, 0), At(12, 0), At(13, 0), 10, 10, 9, 1},
      {"report starts inside the window", Day(4), At(12, 30), Day(4), At(14, 0), At(12, 0), At(13, 0), 10, 10, 1.5, 0.5},
      {"report is the window", Day(4), At(12, 0), Day(4), At(13, 0), At(12, 0), At(13, 0), 10, 10, 1, 1},
      {"report ends with the window", Day(4), At(11, 0), Day(4), At(13, 0), At(12, 0), At(13, 0), 10, 10, 2, 1},
      {"report inside the window", Day(4), At(12, 15), Day(4), At(12, 45), At(12, 0), At(13, 0), 10, 10, 0.5, 0.5},
      {"report starts with the window, ends inside", Day(4), At(12, 0), Day(4), At(12, 30), At(12, 0), At(13, 0), 1, 1, 0.5, 0.5},
      {"report before the window", Day(4), At(8, 0), Day(4), At(11, 0), At(12, 0), At(13, 0), 1, 1, 3, 0},
      {"report ends where the window starts", Day(4), At(8, 0), Day(4), At(12, 0), At(12, 0), At(13, 0), 1, 1, 4, 0},
      {"report after the window", Day(4), At(14, 0), Day(4), At(17, 0), At(12, 0), At(13, 0), 1, 1, 3, 0},
      {"across midnight: window on the second day only", Day(4), At(22, 0), Day(5), At(6, 0), At(2, 0), At(2, 30), 1, 1, 8, 0.5},
      {"three days: the window once a day", Day(4), At(10, 0), Day(6), At(14, 0), At(12, 0), At(13, 0), 1, 1, 52, 3},
      {"three days, window outside the first and last parts", Day(4), At(14, 0), Day(6), At(11, 0), At(12, 0), At(13, 0), 1, 1, 45, 1},
      {"10 of a group of 40", Day(4), At(8, 0), Day(4), At(16, 0), At(12, 0), At(13, 0), 10, 40, 2, 0.25},
      {"1 of 3 over one hour", Day(4), At(8, 0), Day(4), At(9, 0), At(8, 0), At(9, 0), 1, 3, 0.3333, 0.3333},
      {"no pieces at all: unweighted", Day(4), At(8, 0), Day(4), At(17, 0), At(12, 0), At(13, 0), 0, 0, 9, 1},
      {"0 of 40 counts as 1 of 40", Day(4), At(8, 0), Day(4), At(18, 0), At(12, 0), At(13, 0), 0, 40, 0.25, 0.025},
      {"window 00:00-00:00 over two days", Day(4), At(22, 0), Day(6), At(6, 0), At(0, 0), At(0, 0), 1, 1, 32, 0},
      {"milliseconds dropped", Day(4), At(10, 0, 0, 100), Day(4), At(10, 0, 59, 999), At(10, 0, 0, 500), At(10, 0, 30, 900), 1, 1, 0.0164, 0.0083},
      {"a half rounds down to even", Day(4), At(10, 0, 0), Day(4), At(10, 0, 9), At(0, 0), At(0, 0), 1, 2, 0.0012, 0},
      {"a half rounds up to even", Day(4), At(10, 0, 0), Day(4), At(10, 0, 27), At(0, 0), At(0, 0), 1, 2, 0.0038, 0},
      // Dates contribute their day only, hours their time of day only.
      {"date and time parts taken apart", Day(4) + At(23, 59), 40000 + At(8, 0), Day(4) + At(1, 0), 12 + At(17, 0),
       7 + At(12, 0), 9 + At(13, 0), 10, 10, 9, 1},
      {"end before start: no days, no break", Day(5), At(8, 0), Day(4), At(17, 0), At(12, 0), At(13, 0), 1, 1, -15, 0},
      // A window ending before it starts runs across midnight.
      {"night window inside a night report", Day(4), At(22, 0), Day(5), At(6, 0), At(23, 0), At(1, 0), 1, 1, 8, 2},
      {"night window: morning and evening of one day", Day(4), At(0, 0), Day(4), At(23, 30), At(23, 0), At(1, 0), 1, 1, 23.5, 1.5},
      {"night window: report starts in its morning part", Day(4), At(0, 30), Day(4), At(8, 0), At(23, 0), At(1, 0), 1, 1, 7.5, 0.5},
      {"window up to midnight", Day(4), At(20, 0), Day(4), At(23, 30), At(23, 0), At(0, 0), 1, 1, 3.5, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Hours are compared exactly because they are rounded to the same four decimals as the
    // literal; the break is a sum of daily shares, whose last bits may differ, so it gets the
    // small tolerance of EXPECT_DOUBLE_EQ.
    EXPECT_EQ(BLApontamento::HorasApontamento(c.dataIni, c.horaIni, c.dataFim, c.horaFim, c.pecas, c.totalPecas), c.horas);
    EXPECT_DOUBLE_EQ(BLApontamento::ParadaApontamento(c.dataIni, c.horaIni, c.dataFim, c.horaFim, c.paradaIni,
                                                      c.paradaFim, c.pecas, c.totalPecas),
                     c.parada);
  }
}

TEST(BLApontamentoHoras, EachDayShareIsRoundedOnItsOwn) {
  // 1 of 3 of a one-hour window on each of three days: three rounded shares.
  const double sum = BLApontamento::ParadaApontamento(Day(4), At(10, 0), Day(6), At(14, 0), At(12, 0), At(13, 0), 1, 3);
  // 1 / 3 is rounded to 0.3333 for a day, and 3 * 0.3333 = 0.9999; rounding the sum once would
  // give 1.
  EXPECT_DOUBLE_EQ(sum, 0.9999);  // not 1
}

class BLApontamentoParadas : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string db = test::FreshDatabase(test::SharedCluster(), "paradas");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
    // Shift 5 of company 1: windows 1 to 3; window 1 stored with a real date.
    conn_.Execute(
        "insert into TTURNOS (COD_EMPRESA, CODIGO, PARADA1_INI, PARADA1_FIM, PARADA2_INI, PARADA2_FIM, "
        "PARADA3_INI, PARADA3_FIM) values "
        "(1, 5, '2024-05-01 12:00:00', '2024-05-01 13:00:00', '1899-12-30 15:00:00', '1899-12-30 15:15:00', "
        "'1899-12-30 10:00:00', '1899-12-30 10:15:00'), "
        "(2, 5, '1899-12-30 06:00:00', '1899-12-30 06:30:00', null, null, null, null), "
        "(2, 7, '1899-12-30 07:00:00', '1899-12-30 07:30:00', null, null, null, null)");
    // PARADA1_INI and PARADA3_FIM are not in the column list. Employee 10 of company 1 therefore
    // keeps the shift's window 1, while the own window 3 replaces the shift's 10:00-10:15 as a
    // pair, without borrowing its end.
    conn_.Execute(
        "insert into TFUNCION (COD_EMPRESA, CODIGO, NOME, COD_TURNO, PARADA1_FIM, PARADA2_INI, PARADA2_FIM, "
        "PARADA3_INI, PARADA6_INI, PARADA6_FIM) values "
        // Own windows 2 and 3 (3 without end, which then reads 00:00); an end
        // alone (window 1) does not count.
        "(1, 10, 'Ana', 5, '1899-12-30 18:00:00', '1899-12-30 15:30:00', '1899-12-30 15:45:00', "
        "'1899-12-30 09:00:00', null, null), "
        // A shift that does not exist, one own window.
        "(1, 11, 'Bia', 99, null, null, null, null, '1899-12-30 20:00:00', '1899-12-30 20:10:00'), "
        // No shift at all.
        "(1, 12, 'Caio', null, null, null, null, null, null, null), "
        // Shift 7 exists only in company 2.
        "(1, 13, 'Davi', 7, null, null, null, null, null, null), "
        // Same code in company 2, other windows.
        "(2, 10, 'Eva', 5, null, null, null, null, '1899-12-30 21:00:00', '1899-12-30 21:30:00')");
  }

  ParadasDia Read(int empresa, int funcionario) {
    ParadasDia p;
    for (RParada& r : p.Parada) r = {0.7, 0.9};  // must all be overwritten
    BLApontamento::DefineParadas(conn_, empresa, funcionario, p);
    return p;
  }

  static void ExpectWindows(const ParadasDia& p, const std::vector<RParada>& want) {
    // want must have six entries, one per window, as it is indexed without a check.
    for (size_t n = 0; n < 6; ++n) {
      SCOPED_TRACE("window " + std::to_string(n + 1));
      // Compares times without a day: window 1 of shift 5 is stored on 01/05/2024 and must come
      // back as 12:00 alone, that is 0.5.
      EXPECT_EQ(p.Parada[n].Ini, want[n].Ini);
      EXPECT_EQ(p.Parada[n].Fim, want[n].Fim);
    }
  }

  data::Connection conn_;
};

TEST_F(BLApontamentoParadas, ShiftWindowsWithTheEmployeesOwnOnTop) {
  const RParada none{0, 0};
  ExpectWindows(Read(1, 10), {{At(12, 0), At(13, 0)},
                              {At(15, 30), At(15, 45)},
                              {At(9, 0), At(0, 0)},
                              none,
                              none,
                              none});
  // Employee 10 and shift 5 exist in both companies, so this fails if either lookup leaves out the
  // company: 06:00 comes from the shift row of company 2 and 21:00 from its employee row.
  ExpectWindows(Read(2, 10), {{At(6, 0), At(6, 30)}, none, none, none, none, {At(21, 0), At(21, 30)}});
}

TEST_F(BLApontamentoParadas, WithoutAShiftOnlyTheEmployeesOwnWindows) {
  const RParada none{0, 0};
  // Shift 99 has no row, yet the employee's own window 6 must still be returned.
  ExpectWindows(Read(1, 11), {none, none, none, none, none, {At(20, 0), At(20, 10)}});
  ExpectWindows(Read(1, 12), {none, none, none, none, none, none});
  // The shift is looked up in the employee's company.
  ExpectWindows(Read(1, 13), {none, none, none, none, none, none});
  // Nobody by that code.
  ExpectWindows(Read(1, 999), {none, none, none, none, none, none});
  ExpectWindows(Read(3, 10), {none, none, none, none, none, none});
}

TEST_F(BLApontamentoParadas, DatabaseErrorsReachTheCaller) {
  // Employee 10 has a shift, so the missing table is needed; swallowing the error would give empty
  // windows, which look the same as an employee without breaks.
  conn_.Execute("drop table TTURNOS");
  ParadasDia p;
  EXPECT_THROW(BLApontamento::DefineParadas(conn_, 1, 10, p), data::DatabaseError);
}

}  // namespace
}  // namespace vyn
