/*
 * Writes numbers out in Portuguese words, rounds money and quantities, and computes percentages,
 * instalments and base 36 text. Converte handles one three-digit group per call and appends to the
 * EstadoExtenso it is given, so groups must come in reading order, with the position fields filled
 * before the units and cents groups. Extcem writes a single group and keeps no state. Malformed
 * text raises std::invalid_argument, and values too large for the integer results raise
 * std::out_of_range.
 */
#include "framework/util/numeros.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/regional.h"

namespace vyn::util {
namespace {

using Palavras = std::array<std::string_view, 9>;

// The upper-case writer's words, blanks as the printed forms expect.
constexpr Palavras kUnidades = {"UM ", "DOIS ", " TRES ", " QUATRO ", " CINCO ", " SEIS ", " SETE ", " OITO ", " NOVE "};
// Indexed by the last two digits less 10, so "DEZ " itself is entry 0; the nine-word tables are
// indexed by the digit less 1.
constexpr std::array<std::string_view, 10> kDez = {"DEZ ",      "ONZE ",      " DOZE ",    "TREZE ",  "QUATORZE ",
                                                   "QUINZE ",   "DEZESSEIS ", "DEZESSETE ", "DEZOITO ", "DEZENOVE "};
constexpr Palavras kDezenas = {"DEZ ",      "VINTE ",   "TRINTA ",  "QUARENTA ", "CINQUENTA ",
                               "SESSENTA ", "SETENTA ", "OITENTA ", "NOVENTA "};
// "CENTO " serves 101 to 199; Converte writes an exact 100 as "CEM ".
constexpr Palavras kCentenas = {"CENTO ",      "DUZENTOS ",   "TREZENTOS ",  "QUATROCENTOS ", "QUINHENTOS ",
                                "SEISCENTOS ", "SETECENTOS ", "OITOCENTOS ", "NOVECENTOS "};
constexpr std::array<std::string_view, 4> kMoedaSingular = {"", "CRUZEIRO ", "DOLAR ", "REAL "};
constexpr std::array<std::string_view, 4> kMoedaPlural = {"", "CRUZEIROS ", "DOLARES ", "REAIS "};

// The mixed-case writer's words.
constexpr Palavras kCentenasMisto = {"Cento",      "Duzentos",   "Trezentos",  "Quatrocentos", "Quinhentos",
                                     "Seiscentos", "Setecentos", "Oitocentos", "Novecentos"};
constexpr Palavras kDezenasMisto = {"Dez",      "Vinte",   "Trinta",  "Quarenta", "Cinquenta",
                                    "Sessenta", "Setenta", "Oitenta", "Noventa"};
// Starts at eleven, so the units digit less 1 is the index and ten comes from the tens table.
constexpr Palavras kOnzeMisto = {"Onze",      "Doze",      "Treze",   "Quatorze", "Quinze",
                                 "Dezesseis", "Dezessete", "Dezoito", "Dezenove"};
constexpr Palavras kUnidadesMisto = {"Um", "Dois", "Tres", "Quatro", "Cinco", "Seis", "Sete", "Oito", "Nove"};

int64_t Numero(std::string_view texto) {
  const auto v = TryStrToInt64(texto);
  if (!v) throw std::invalid_argument("'" + std::string(texto) + "' não é um número inteiro");
  return *v;
}

// Keeps the result within 0 to 9, which the word tables rely on when they are indexed by it.
int Digito(char c) {
  if (c < '0' || c > '9') throw std::invalid_argument(std::string("'") + c + "' não é um dígito");
  return c - '0';
}

// Trims the text so far and adds one blank, so a word that opens a group is not preceded by a run
// of blanks.
void Apara(EstadoExtenso& e, std::string_view palavra) { e.cTexto = Trim(e.cTexto) + " " + std::string(palavra); }

// Type 0 has an empty word, and a type outside 0 to 3 also gives none instead of indexing past the
// tables.
std::string_view Moeda(int tipo, bool singular) {
  if (tipo < 0 || tipo > 3) return {};
  return singular ? kMoedaSingular[static_cast<size_t>(tipo)] : kMoedaPlural[static_cast<size_t>(tipo)];
}

void Sufixo(EstadoExtenso& e, int tipo, int64_t grupo, int64_t total) {
  switch (tipo) {
    case kGrupoMilhoes: e.cTexto += grupo == 1 ? "MILHAO " : "MILHOES "; break;
    case kGrupoMilhares: if (grupo > 0) e.cTexto += "MIL "; break;
    // Singular or plural follows the whole amount, not this group: in 1001 the units group is 1,
    // yet the word is "REAIS ".
    case kGrupoUnidades: e.cTexto += Moeda(e.cTipoMoeda, total == 1); break;
    case kGrupoCentavos: e.cTexto += grupo == 1 ? "CENTAVO" : "CENTAVOS"; break;
    default: break;
  }
}

}  // namespace

Currency Currency::FromDouble(double valor) {
  const double escala = std::nearbyint(valor * 10000.0);
  // The bound lies just under the int64_t limit, so the cast that follows is defined; NaN and
  // infinities fail the first test. A value of 1.23456 scales to 12345.6 and is stored as 12346.
  if (!std::isfinite(escala) || std::fabs(escala) >= 9.2e18)
    throw std::out_of_range("valor fora do intervalo de Currency");
  return Currency{static_cast<int64_t>(escala)};
}

// Every caller gets the same object. Converte only appends, so text left in it by one number stays
// until a caller clears it.
EstadoExtenso& EstadoExtensoGlobal() {
  static EstadoExtenso estado;
  return estado;
}

// Appends the words of one group and its suffix; "000" appends nothing at all. With an empty text,
// "121" as the units group and currency 3 give "CENTO ", "E VINTE ", "E UM " and then "REAIS ".
void Converte(std::string_view grupo, int tipo, EstadoExtenso& e) {
  if (grupo.size() != 3) throw std::invalid_argument("grupo '" + std::string(grupo) + "' não tem três dígitos");
  const int c = Digito(grupo[0]), d = Digito(grupo[1]), u = Digito(grupo[2]);
  if (c == 0 && d == 0 && u == 0) return;
  const bool precisaTotal = tipo == kGrupoUnidades || tipo == kGrupoCentavos;
  // Only units and cents use the total, so the position fields need not hold a number for the
  // other groups.
  const int64_t total = precisaTotal ? Numero(e.cPosicao1 + e.cPosicao2 + e.cPosicao3) : 0;
  const int du = d * 10 + u;
  // 10 to 19 are one word covering both digits, so the units step below must skip them.
  const bool dezena1 = du >= 10 && du <= 19;
  // The joining " E " is left out when there is no whole amount before the cents.
  if (tipo == kGrupoCentavos && total != 0) e.cTexto += " E ";
  if (c != 0) e.cTexto += (c == 1 && du == 0) ? std::string_view("CEM ") : kCentenas[c - 1];
  if (dezena1) {
    if (c != 0) e.cTexto += "E ";
    e.cTexto += kDez[static_cast<size_t>(du - 10)];
  }
  if (d >= 2) {
    if (c != 0)
      e.cTexto += "E " + std::string(kDezenas[d - 1]);
    else
      Apara(e, kDezenas[d - 1]);
  }
  if (u != 0 && !dezena1) {
    if (c != 0 || d != 0)
      e.cTexto += "E " + std::string(kUnidades[u - 1]);
    else
      Apara(e, kUnidades[u - 1]);
  }
  Sufixo(e, tipo, c * 100 + du, total);
}

std::string Extcem(std::string_view grupo) {
  const int64_t n = Numero(grupo);
  if (grupo.size() < 3) throw std::invalid_argument("grupo '" + std::string(grupo) + "' não tem três dígitos");
  const int c = Digito(grupo[0]), d = Digito(grupo[1]), u = Digito(grupo[2]);
  if (n <= 0) return {};
  // Must come before the hundreds table, which would give "Cento".
  if (n == 100) return "CEM ";
  std::string out;
  if (c > 0) out += std::string(kCentenasMisto[c - 1]) + (d + u > 0 ? " e " : " ");
  // 11 to 19 take one word; 10 has no units digit and goes through the tens table below.
  if (d == 1 && u > 0) {
    out += "    " + std::string(kOnzeMisto[u - 1]);
  } else {
    if (d > 0) out += "    " + std::string(kDezenasMisto[d - 1]) + (u > 0 ? " e " : "");
    out += u > 0 ? " " + std::string(kUnidadesMisto[u - 1]) : std::string("  ");
  }
  return out + " ";
}

// Rounds to two decimals, with exact halves going to the even cent: 12350 (1.2350) has quotient
// 123, which is odd, and becomes 12400, while 12450 has 124 and also becomes 12400. Working on
// integers avoids binary fractions.
Currency ArrumaValorReal(Currency valor) {
  const int64_t v = valor.dezMilesimos;
  int64_t q = v / 100;
  const int64_t r = v % 100;  // same sign as v
  if (r > 50 || (r == 50 && q % 2 != 0)) ++q;
  if (r < -50 || (r == -50 && q % 2 != 0)) --q;
  return Currency{q * 100};
}

// Integer division drops the digits toward zero: 12399 becomes 12300 and -12399 becomes -12300.
Currency ArrumaValorRealtrunc(Currency valor) { return Currency{valor.dezMilesimos / 100 * 100}; }

int64_t ArredondaPraCima(double valor) {
  const double r = std::nearbyint(valor);
  if (!std::isfinite(r) || std::fabs(r) >= 9.2e18) throw std::out_of_range("valor fora do intervalo inteiro");
  // Adds 1 only when rounding went below the value: 2.3 rounds to 2 and becomes 3, 2.7 is already
  // 3, and -2.3 stays -2.
  return static_cast<int64_t>(r) + (valor > r ? 1 : 0);
}

// Reads the first row only, and an empty table counts as 0. Type 2 yields at least 4 whatever is
// configured, and an unknown type yields 2 without reading the table.
int PrecisaoDecimal(const MemTable& configuracao, int tipo) {
  auto campo = [&configuracao](std::string_view nome) -> int {
    const size_t coluna = configuracao.ColumnIndex(nome);
    return configuracao.IsEmpty() ? 0 : static_cast<int>(configuracao.Get(0, coluna).AsInteger());
  };
  switch (tipo) {
    case 0: return campo("precisao_deci_qtde");
    case 1: return campo("precisao_deci_perc");
    case 2: return std::max(campo("precisao_deci_valo"), 4);
    default: return 2;
  }
}

double ArredondaPrecisaoDecimal(const MemTable& configuracao, int tipo, double valor) {
  return ArredondaCurr(PrecisaoDecimal(configuracao, tipo), valor);
}

std::string ConverteBase36(std::string_view numero) {
  static constexpr std::string_view kDigitos = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const auto v = TryStrToFloat(numero);
  // Up to 2^53 a double holds every integer exactly, so no digit is lost.
  if (!v || !std::isfinite(*v) || *v < 0 || *v > 9007199254740992.0)
    throw std::invalid_argument("'" + std::string(numero) + "' não é um número de 0 a 2^53");
  double n = *v;
  std::string out;
  // Produces the last digit first and inserts each one in front: 71 gives "Z" (35), then 1, so
  // "1Z". The body runs at least once, which makes 0 come out as "0".
  for (;;) {
    const auto digito = static_cast<int64_t>(std::nearbyint(n)) % 36;
    out.insert(out.begin(), kDigitos[static_cast<size_t>(digito)]);
    const bool ultimo = n < 36;
    n = std::trunc(n / 36);
    if (ultimo) return out;
  }
}

double Percentual(double valor, double percentual, bool markup) {
  // With markup the percentage is taken of the resulting price: 100 at 20 gives 100 / 0.8 - 100 =
  // 25, against 20 without it. A markup of 100 divides by zero, and the non-finite result becomes
  // 0.
  const double r = markup ? valor / (1 - percentual / 100) - valor : valor * percentual / 100;
  return std::isfinite(r) ? r : 0;
}

double PercentualInverso(double base, double valor) {
  if (base == 0) return 0;
  // The percentage by which `valor` exceeds `base`: 80 and 100 give 25.
  const double r = (valor / base - 1) * 100;
  return std::isfinite(r) ? r : 0;
}

double PMT(double valorPresente, double taxa, int periodos, bool antecipado) {
  if (periodos < 1) throw std::invalid_argument("PMT: o número de períodos deve ser ao menos 1");
  const double i = taxa / 100;
  double r;
  // A zero rate would make the formula below 0 / 0, so the value is simply split evenly.
  if (i == 0) {
    r = valorPresente / periodos;
  } else {
    const double fator = std::pow(1 + i, periodos);
    r = valorPresente * i * fator / (fator - 1);
    // Paying at the start of each period saves one period of interest: 1000 at 10% over 2 periods
    // is about 576.19, or 523.81 in advance.
    if (antecipado) r /= 1 + i;
  }
  if (!std::isfinite(r)) throw std::domain_error("PMT: a taxa não dá uma prestação finita");
  return r;
}

// Discounts with compound interest: 121 over 2 periods at 10% gives 100.
double ValorPresente(double valor, double periodos, double taxa) { return valor / std::pow(1 + taxa / 100, periodos); }

// Compounds over months of 30 days: 10% for 60 days gives 21%. Dividing by 30.0 keeps part months,
// so 15 days count as half a month.
double TaxaMesPeriodo(double taxaMes, int dias) { return (std::pow(1 + taxaMes / 100, dias / 30.0) - 1) * 100; }

}  // namespace vyn::util
