// Report hours and the break windows deducted from them.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection.h"
#include "production/bl_apontamento.h"

namespace vyn {
namespace {

constexpr int64_t kSecsPerDay = 86400;

// The arithmetic runs on whole seconds from day 0, so that hours such as 1/3
// or 59 s come out of the rounding the same way on every machine.
int64_t DatePart(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return DaysFromCivil(p.year, p.month, p.day);
}

// Milliseconds are dropped, not rounded.
int64_t TimeOfDaySecs(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  return (p.hour * 60LL + p.minute) * 60 + p.second;
}

int64_t Point(TDateTime date, TDateTime timeOfDay) {
  return DatePart(date) * kSecsPerDay + TimeOfDaySecs(timeOfDay);
}

// Halves to even whatever the thread's floating-point rounding mode.
double RoundHalfEven(double x) {
  const double down = std::floor(x);
  const double rest = x - down;
  if (rest > 0.5) return down + 1;
  if (rest < 0.5) return down;
  return std::fmod(down, 2.0) == 0 ? down : down + 1;
}

double WeightedHours(int64_t from, int64_t to, double pieces, double totalPieces) {
  if (pieces == 0) pieces = 1;
  if (totalPieces == 0) totalPieces = 1;
  // Ten-thousandths of an hour in one division: with whole pieces a true
  // half stays an exact half.
  const double tenThousandths =
      static_cast<double>(to - from) * 10000.0 * pieces / (3600.0 * totalPieces);
  return RoundHalfEven(tenThousandths) / 10000.0;
}

// The part of the window [e, d] that a report from j to f covers on one day.
double DayShare(int64_t j, int64_t f, int64_t e, int64_t d, double pieces, double totalPieces) {
  if (e < j && f < d) return WeightedHours(j, f, pieces, totalPieces);  // inside the window
  if (j <= e && e <= f && f < d) return WeightedHours(e, f, pieces, totalPieces);
  if (j <= d && d <= f && e < f)
    return j >= e ? WeightedHours(j, d, pieces, totalPieces) : WeightedHours(e, d, pieces, totalPieces);
  return 0;
}

const char* const kWindowColumns[12] = {
    "PARADA1_INI", "PARADA1_FIM", "PARADA2_INI", "PARADA2_FIM", "PARADA3_INI", "PARADA3_FIM",
    "PARADA4_INI", "PARADA4_FIM", "PARADA5_INI", "PARADA5_FIM", "PARADA6_INI", "PARADA6_FIM"};

// The employee's own windows (columns 0..11) beside the shift's (12..23).
const std::string& WindowsSql() {
  static const std::string sql = [] {
    std::string s = "select ";
    for (const char* c : kWindowColumns) s += std::string("F.") + c + ", ";
    for (const char* c : kWindowColumns) s += std::string("T.") + c + " as TURNO_" + c + ", ";
    s.erase(s.size() - 2);
    s += " from TFUNCION F"
         " left join TTURNOS T on T.COD_EMPRESA = F.COD_EMPRESA and T.CODIGO = F.COD_TURNO"
         " where F.COD_EMPRESA = :COD_EMPRESA and F.CODIGO = :COD_FUNCIONARIO";
    return s;
  }();
  return sql;
}

}  // namespace

void BLApontamento::DefineParadas(data::Connection& connection, int codEmpresa, int codFuncionario,
                                  ParadasDia& out) {
  out = ParadasDia{};
  const MemTable t = connection.Query(
      WindowsSql(), {{"COD_EMPRESA", codEmpresa}, {"COD_FUNCIONARIO", codFuncionario}});
  if (t.IsEmpty()) return;
  for (size_t n = 0; n < out.Parada.size(); ++n) {
    const Value& ownStart = t.Get(0, 2 * n);
    // A window of the employee counts from its start; the end may be missing.
    const size_t from = !ownStart.IsNull() && !ownStart.AsString().empty() ? 0 : 12;
    out.Parada[n].Ini = TimeOf(t.Get(0, from + 2 * n).AsDateTime());
    out.Parada[n].Fim = TimeOf(t.Get(0, from + 2 * n + 1).AsDateTime());
  }
}

double BLApontamento::HorasApontamento(TDateTime pDataInicial, TDateTime pHoraInicial,
                                       TDateTime pDataFinal, TDateTime pHoraFinal,
                                       double pQtdePecas, double pQtdeTotalPecas) {
  return WeightedHours(Point(pDataInicial, pHoraInicial), Point(pDataFinal, pHoraFinal), pQtdePecas,
                       pQtdeTotalPecas);
}

double BLApontamento::ParadaApontamento(TDateTime pDataInicialApontamento,
                                        TDateTime pHoraInicialApontamento,
                                        TDateTime pDataFinalApontamento,
                                        TDateTime pHoraFinalApontamento, TDateTime pParadaInicio,
                                        TDateTime pParadaFim, double pQtdePecas,
                                        double pQtdeTotalPecas) {
  const int64_t firstDay = DatePart(pDataInicialApontamento);
  const int64_t lastDay = DatePart(pDataFinalApontamento);
  const int64_t f = Point(pDataFinalApontamento, pHoraFinalApontamento);
  const int64_t startOfDay = TimeOfDaySecs(pHoraInicialApontamento);
  const int64_t windowStart = TimeOfDaySecs(pParadaInicio);
  const int64_t windowEnd = TimeOfDaySecs(pParadaFim);
  // A window ending before it starts runs across midnight: its evening part
  // to the end of each day and its morning part from the start of each day.
  const bool acrossMidnight = windowEnd < windowStart;

  double sum = 0;
  for (int64_t day = firstDay; day <= lastDay; ++day) {
    const int64_t base = day * kSecsPerDay;
    const int64_t j = base + (day == firstDay ? startOfDay : 0);
    if (acrossMidnight) {
      sum += DayShare(j, f, base + windowStart, base + kSecsPerDay, pQtdePecas, pQtdeTotalPecas);
      sum += DayShare(j, f, base, base + windowEnd, pQtdePecas, pQtdeTotalPecas);
    } else {
      sum += DayShare(j, f, base + windowStart, base + windowEnd, pQtdePecas, pQtdeTotalPecas);
    }
  }
  return sum;
}

}  // namespace vyn
