/*
 * Turns a date into its ISO week key and writes that key as text, week 3 of 2025 becoming
 * "03/2025".
 */
#include "runtime/chave_semana.h"

#include <cstdio>

namespace vyn {

ChaveSemana ChaveSemanaDe(TDateTime dia) {
  ChaveSemana chave;
  chave.Semana = IsoWeekOfYear(dia, &chave.Ano);
  return chave;
}

std::string TextoSemana(const ChaveSemana& chave) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%02d/%04d", chave.Semana, chave.Ano);
  return texto;
}

}  // namespace vyn
