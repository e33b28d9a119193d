#pragma once
// The library's date and time routines: dates in Portuguese words, the
// month/day/year text of SQL literals, validators for typed-in dates and
// hours, day and hour differences and hour-text conversions.
//
// Dates are the suite's TDateTime. Every format is the fixed Brazilian one
// of core/regional.h (dd/mm/yyyy, "/"); nothing here changes a setting of
// the process, so the routines may run on any thread.
#include <string>
#include <string_view>

#include "core/datetime.h"
#include "framework/util/funcoes_base.h"  // ArrumaHrString, ConverteHoraFloat, ConverteFloatTime

namespace vyn::util {

// "dd/mm/yyyy" -> "16 de Dezembro de 2026". Throws std::invalid_argument
// when characters 4-5 are not a month number.
std::string DATA_EXTENSO(std::string_view data);
// "mm/dd/yyyy", as SQL text literals write dates.
std::string DataAmericana(TDateTime data);

// A valid day-month-year date, typed as dd/mm/yyyy, ddmmyyyy or ddmmyy
// (19yy); "/" may stand anywhere, but the digits must be two per day and
// month. Never throws.
bool VDATA(std::string_view texto);
// Valid as VDATA and in the year, the month number, or the month of the year
// of `hoje`.
bool VANO(std::string_view texto, TDateTime hoje = Now());
bool VMES(std::string_view texto, TDateTime hoje = Now());
bool VMES_ANO1(std::string_view texto, TDateTime hoje = Now());
// VDATA of "01" followed by the month and year.
bool VMES_ANO2(std::string_view mesAno);
// Neither empty nor "0".
bool VNULO(std::string_view texto);
// An integer below 24 (negative ones too); false for anything else.
bool VH(std::string_view texto);
// "HHMM": hours at most 23, minutes at most 59; "HHMMSS" also seconds.
bool VHM(std::string_view texto);
bool VHMS(std::string_view texto);

// Whole days from data2 to data1, both at 00:00.
int dif(TDateTime data1, TDateTime data2);
// 0 when data1's year or month number is greater than data2's; otherwise
// (30 - day) + 30 x (12 - month) of data1 - data2 read as a date.
int s(TDateTime data1, TDateTime data2);
// Hours from the start to the end (dates at 00:00 plus times without their
// milliseconds) x numerador / denominador (0 counting as 1), rounded to 4
// decimals half to even.
double DifHoras(TDateTime dataInicio, TDateTime horaInicio, TDateTime dataFim, TDateTime horaFim,
                double numerador, double denominador);
// The last day of the date's month.
int UtlDiaMes(TDateTime data);

// ConverteHoraFloat under its second name.
double HoraStringParaFloat(std::string_view hora);
// A day fraction as "hh:mm:00" (minutes rounded).
std::string ConverteDataParaHoraMinuto(double fracaoDia);
// "hh:mm" (normalised as ArrumaHrString does) as a day fraction.
double ConverteHoraMinutoData(std::string_view hora);

}  // namespace vyn::util
