#pragma once
// The library's numeric routines: amounts in Portuguese words (the older
// upper-case writer that builds the words group by group, and the mixed-case
// one for a three-digit group), rounding, a base-36 writer, percentages and
// compound-interest formulas.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"
#include "framework/util/funcoes_base.h"  // ArredondaCurr

namespace vyn::util {

// The platform's Currency: a fixed-point amount in ten-thousandths.
struct Currency {
  int64_t dezMilesimos = 0;

  // Rounded half to even to the ten-thousandth, as the platform stores it;
  // std::out_of_range beyond the type's range or for a value not finite.
  static Currency FromDouble(double valor);
  double ToDouble() const { return static_cast<double>(dezMilesimos) / 10000.0; }
  auto operator<=>(const Currency&) const = default;
};

// What the upper-case writer reads and builds: the words so far, the
// amount's three-digit groups of millions, thousands and units, and the
// currency (1 cruzeiro, 2 dólar, 3 real; 0 no name). The caller fills it,
// clears `cTexto`, calls Converte once per group and kind, and reads
// `cTexto`.
struct EstadoExtenso {
  std::string cTexto;
  std::string cValor1;
  std::string cPosicao1, cPosicao2, cPosicao3, cPosicao4;
  int cTipoMoeda = 0;
};

// The program-wide state scripts use. Not locked: threads that write amounts
// in words pass states of their own.
EstadoExtenso& EstadoExtensoGlobal();

enum TipoGrupo { kGrupoMilhoes = 1, kGrupoMilhares = 2, kGrupoUnidades = 3, kGrupoCentavos = 4 };

// Appends the words of a three-digit group ("000" adds nothing) and its
// suffix by kind. Throws std::invalid_argument when the group is not three
// digits or the amount's groups are not a number.
void Converte(std::string_view grupo, int tipo, EstadoExtenso& estado = EstadoExtensoGlobal());
// A three-digit group in mixed-case words, blanks as the printed forms
// expect ("011" -> "    Onze "); "" for 0, "CEM " for 100. Throws
// std::invalid_argument for a text that is not a number of three or more
// digits.
std::string Extcem(std::string_view grupo);

// Rounded to cents half to even; cut to cents toward zero.
Currency ArrumaValorReal(Currency valor);
Currency ArrumaValorRealtrunc(Currency valor);
// The smallest integer not below the value; std::out_of_range when the value
// is not finite or beyond 64 bits.
int64_t ArredondaPraCima(double valor);

// Decimals of a kind from the company settings' first row: 0 quantity
// (`precisao_deci_qtde`), 1 percentage (`precisao_deci_perc`), 2 unit value
// (`precisao_deci_valo`, at least 4); any other kind 2.
int PrecisaoDecimal(const MemTable& configuracao, int tipo);
double ArredondaPrecisaoDecimal(const MemTable& configuracao, int tipo, double valor);

// The number of the text (decimal comma allowed) in base 36, digits 0-9 and
// A-Z. Throws std::invalid_argument for a text that is no number, a negative
// one or one beyond 2^53.
std::string ConverteBase36(std::string_view numero);

// valor x percentual / 100; with markup valor / (1 - percentual / 100) -
// valor. 0 when the result is not finite.
double Percentual(double valor, double percentual, bool markup);
// (valor / base - 1) x 100; 0 for a base of 0 or a result not finite.
double PercentualInverso(double base, double valor);
// The periodic payment of a loan at `taxa` percent a period over `periodos`
// periods, paid at the end of each (or in advance); at rate 0 the present
// value split evenly. Throws std::invalid_argument for fewer than 1 period
// and std::domain_error when the result is not finite.
double PMT(double valorPresente, double taxa, int periodos, bool antecipado);
// valor / (1 + taxa / 100)^periodos.
double ValorPresente(double valor, double periodos, double taxa);
// A monthly rate in percent compounded over `dias` days (30 a month).
double TaxaMesPeriodo(double taxaMes, int dias);

}  // namespace vyn::util
