/*
 * Checks and converts dates and times held as text, and measures the distance between TDateTime
 * values. The date checks all rest on DataDigitada, and the time checks cut fixed positions out of
 * an unseparated text. A check answers false for unreadable text, while DATA_EXTENSO and
 * ConverteDataParaHoraMinuto throw std::invalid_argument. Hours go to and from text as fractions
 * of a day, with ArrumaHrString settling the text's form.
 */
#include "framework/util/datas.h"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/regional.h"

namespace vyn::util {
namespace {

constexpr std::array<std::string_view, 12> kMeses = {"Janeiro", "Fevereiro", "Março",    "Abril",
                                                     "Maio",    "Junho",     "Julho",    "Agosto",
                                                     "Setembro", "Outubro",  "Novembro", "Dezembro"};

// Delphi's Copy on bytes: an index below 1 counts as 1.
std::string_view Copy(std::string_view s, size_t index, size_t count) {
  if (index < 1) index = 1;
  // Past the end the result is empty, where substr alone could throw.
  if (index > s.size()) return {};
  return s.substr(index - 1, count);
}


// The date a typed-in text stands for, when it is written exactly as
// dd/mm/yyyy once its "/" are put back.
std::optional<TDateTime> DataDigitada(std::string_view texto) {
  // Every "/" is dropped, wherever it stands, and the digits left decide the form. Six of them
  // mean a year of the 1900s: "010224" becomes 01/02/1924.
  std::string digitos;
  for (const char c : texto)
    if (c != '/') digitos += c;
  std::string normal;
  if (digitos.size() == 6)
    normal = digitos.substr(0, 2) + "/" + digitos.substr(2, 2) + "/19" + digitos.substr(4, 2);
  else if (digitos.size() == 8)
    normal = digitos.substr(0, 2) + "/" + digitos.substr(2, 2) + "/" + digitos.substr(4, 4);
  else
    return std::nullopt;
  const auto data = TryStrToDate(normal);
  // Writing the date back and comparing refuses whatever the parser would accept in a looser form.
  if (!data || DateToStr(*data) != normal) return std::nullopt;
  return data;
}

bool AteLimite(std::string_view texto, int limite) {
  const auto v = TryStrToInt(texto);
  return v && *v <= limite;
}

// The value without its milliseconds.
TDateTime SemMilissegundos(TDateTime valor) {
  const DateTimeParts p = DecodeDateTime(valor);
  if (valor >= 0) return EncodeDateTime(p.year, p.month, p.day, p.hour, p.minute, p.second);
  // Below zero the whole part is the day and the fraction still counts forward in time: -1.25 is
  // day -1 at 06:00. The time is therefore subtracted to rebuild the value.
  const double dia = std::trunc(valor);
  return dia - EncodeTime(p.hour, p.minute, p.second);
}

}  // namespace

// "05/03/2024" gives "05 de Março de 2024". Only the month is checked; day and year are copied as
// they stand.
std::string DATA_EXTENSO(std::string_view data) {
  const auto mes = TryStrToInt(Copy(data, 4, 2));
  if (!mes || *mes < 1 || *mes > 12)
    throw std::invalid_argument("'" + std::string(Copy(data, 4, 2)) + "' não é um mês válido");
  return std::string(Copy(data, 1, 2)) + " de " + std::string(kMeses[static_cast<size_t>(*mes - 1)]) + " de " +
         std::string(Copy(data, 7, 4));
}

std::string DataAmericana(TDateTime data) { return FormatDateTime("mm/dd/yyyy", data); }

bool VDATA(std::string_view texto) { return DataDigitada(texto).has_value(); }

bool VANO(std::string_view texto, TDateTime hoje) {
  const auto data = DataDigitada(texto);
  return data && DecodeDateTime(*data).year == DecodeDateTime(hoje).year;
}

// The year is not compared: in March 2024, "15/03/2020" passes. VMES_ANO1 requires both to match.
bool VMES(std::string_view texto, TDateTime hoje) {
  const auto data = DataDigitada(texto);
  return data && DecodeDateTime(*data).month == DecodeDateTime(hoje).month;
}

bool VMES_ANO1(std::string_view texto, TDateTime hoje) {
  const auto data = DataDigitada(texto);
  if (!data) return false;
  const DateTimeParts a = DecodeDateTime(*data), b = DecodeDateTime(hoje);
  return a.month == b.month && a.year == b.year;
}

// Day 01 completes the date, so "032024", "03/2024" and "0399" can all be checked.
bool VMES_ANO2(std::string_view mesAno) { return VDATA("01" + std::string(mesAno)); }

// True when the text does hold something; empty and "0" give false, but "00" gives true.
bool VNULO(std::string_view texto) { return !texto.empty() && texto != "0"; }

bool VH(std::string_view texto) {
  const auto v = TryStrToInt(texto);
  return v && *v < 24;
}

// Takes digits without a separator, as in "2359"; VHMS expects two more for the seconds.
bool VHM(std::string_view texto) { return AteLimite(Copy(texto, 1, 2), 23) && AteLimite(Copy(texto, 3, 2), 59); }

bool VHMS(std::string_view texto) { return VHM(texto) && AteLimite(Copy(texto, 5, 2), 59); }

// Whole days, positive when data1 is the later; times of day are ignored.
int dif(TDateTime data1, TDateTime data2) {
  return static_cast<int>(std::nearbyint(DateOf(data1) - DateOf(data2)));
}

int s(TDateTime data1, TDateTime data2) {
  const DateTimeParts p1 = DecodeDateTime(data1), p2 = DecodeDateTime(data2);
  if (p1.year > p2.year || p1.month > p2.month) return 0;
  // The negative difference is read as a date counted back from 30/12/1899, day zero, which yields
  // months of 30 days. With data2 40 days after data1, -40 is 20/11/1899: 10 + 30 = 40.
  const DateTimeParts diferenca = DecodeDateTime(data1 - data2);
  return (30 - diferenca.day) + 30 * (12 - diferenca.month);
}

double DifHoras(TDateTime dataInicio, TDateTime horaInicio, TDateTime dataFim, TDateTime horaFim,
                double numerador, double denominador) {
  // Any day part in horaInicio is kept and added, so it should hold a time alone.
  const double inicio = DateOf(dataInicio) + SemMilissegundos(horaInicio);
  const double fim = DateOf(dataFim) + SemMilissegundos(horaFim);
  if (numerador == 0) numerador = 1;
  if (denominador == 0) denominador = 1;
  // The ratio scales the hours, a zero in either term counting as 1: 08:00 to 17:30 is 9.5, and
  // with 1 and 2 it is 4.75. The result is rounded to four decimals.
  const double horas = (fim - inicio) * 24 * numerador / denominador;
  return std::nearbyint(horas * 10000) / 10000;
}

// The month's last day: 29 for any date in February 2024.
int UtlDiaMes(TDateTime data) {
  const DateTimeParts p = DecodeDateTime(data);
  return DaysInMonth(p.year, p.month);
}

double HoraStringParaFloat(std::string_view hora) { return ConverteHoraFloat(hora); }

std::string ConverteDataParaHoraMinuto(double fracaoDia) {
  const double total = fracaoDia * 24;
  if (!std::isfinite(total) || std::fabs(total) > std::numeric_limits<int>::max())
    throw std::invalid_argument("fração de dia fora do intervalo das horas");
  // Whole milliseconds first: 18:00 - 08:00 is 10 hours, not 9 and 60 minutes.
  const int64_t ms = EmMilissegundos(fracaoDia);
  // 0.4375 is 37,800,000 ms: 10 hours, and the remaining 1,800,000 make 30 minutes. Seconds are
  // rounded into the minutes.
  const int64_t horas = ms / 3'600'000;
  const auto minutos = static_cast<int64_t>(std::nearbyint(static_cast<double>(ms % 3'600'000) / 60'000));
  return ArrumaHrString(std::to_string(horas) + ":" + std::to_string(minutos));
}

double ConverteHoraMinutoData(std::string_view hora) {
  const std::string normal = ArrumaHrString(hora);
  const size_t p1 = normal.find(':');
  const size_t p2 = normal.find(':', p1 + 1);
  const auto h = TryStrToInt64(std::string_view(normal).substr(0, p1));
  const auto m = TryStrToInt64(std::string_view(normal).substr(p1 + 1, p2 - p1 - 1));
  // "10:30" gives (10 + 0.5) / 24 = 0.4375. Seconds after a second ":" are ignored, and a part
  // that is no number counts as 0.
  return (static_cast<double>(h.value_or(0)) + static_cast<double>(m.value_or(0)) / 60) / 24;
}

}  // namespace vyn::util
