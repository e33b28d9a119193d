#pragma once
// The key of a week row of the indicator tables (TKPI, TOEE): the ISO 8601
// week number with its ISO week-year, the year of the week's Thursday. Every
// reader and writer of week rows keys them through here. The calendar year,
// or the year of the week's Monday, would give two different weeks one key
// when a year ends on a Monday to Wednesday (29-31 December then begin week 1
// of the next year), and early-January days of the previous year's last
// week would find nothing.
#include <string>

#include "core/datetime.h"

namespace vyn {

struct ChaveSemana {
  int Semana = 0;  // 1..53
  int Ano = 0;     // the ISO week-year

  bool operator==(const ChaveSemana&) const = default;
};

// The week `dia` lies in.
ChaveSemana ChaveSemanaDe(TDateTime dia);

// "ww/yyyy": the week with two digits, the year with four.
std::string TextoSemana(const ChaveSemana& chave);

}  // namespace vyn
