/*
 * Fixes the exact results of the numeric helpers: amounts in words, rounding of currency, base 36,
 * percentages and finance formulas. Most cases are tables of inputs and expected values, with the
 * boundary inputs beside the ordinary ones. Amounts in words are built by several calls of
 * Converte that add to one EstadoExtenso, so the order of those calls is the order of the words.
 * The other helpers take what they need as arguments, the decimal settings coming from a one-row
 * table.
 */
#include "framework/util/numeros.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace vyn::util {
namespace {

// An amount in words the way the suite's printed forms build it: the three
// groups of the whole amount, then the cents as a three-digit group.
std::string PorExtenso(const std::string& grupos9, const std::string& centavos2, int moeda) {
  // All three groups are stored before the first call because Converte looks at the whole amount,
  // not just at the group it is given. For "001234567" they are "001", "234" and "567".
  EstadoExtenso e;
  e.cPosicao1 = grupos9.substr(0, 3);
  e.cPosicao2 = grupos9.substr(3, 3);
  e.cPosicao3 = grupos9.substr(6, 3);
  e.cTipoMoeda = moeda;
  Converte(e.cPosicao1, kGrupoMilhoes, e);
  Converte(e.cPosicao2, kGrupoMilhares, e);
  Converte(e.cPosicao3, kGrupoUnidades, e);
  // Converte accepts three digits only, so cents "50" go in as "050".
  Converte("0" + centavos2, kGrupoCentavos, e);
  return e.cTexto;
}

TEST(AmountsInWords, ConverteBuildsTheWordsByteForByte) {
  // The irregular spaces belong to the result and must match exactly. In the third case 001, 234,
  // 567 and 089 give the millions, the thousands, the units with the currency name and the cents.
  struct Case {
    const char *grupos, *centavos;
    int moeda;
    const char* expected;
  } cases[] = {
      {"000000001", "00", 3, " UM REAL "},
      {"000000002", "50", 3, "DOIS REAIS  E CINQUENTA CENTAVOS"},
      {"001234567", "89", 3,
       "UM MILHAO DUZENTOS E TRINTA E  QUATRO MIL QUINHENTOS E SESSENTA E  SETE REAIS  E OITENTA E  NOVE CENTAVOS"},
      {"000000000", "01", 3, " UM CENTAVO"},
      {"000000115", "00", 2, "CENTO E QUINZE DOLARES "},
      {"000000100", "00", 1, "CEM CRUZEIROS "},
      {"000000012", "00", 3, " DOZE REAIS "},
      {"000000013", "00", 3, "TREZE REAIS "},
      {"000000003", "00", 3, "  TRES REAIS "},
      {"000000040", "00", 0, " QUARENTA "},  // currency 0 has no name
      {"002000000", "00", 3, " DOIS MILHOES "},  // no units group: no currency name either
      {"000001000", "00", 3, " UM MIL "},
      {"000000910", "10", 3, "NOVECENTOS E DEZ REAIS  E DEZ CENTAVOS"},
  };
  for (const Case& c : cases) EXPECT_EQ(PorExtenso(c.grupos, c.centavos, c.moeda), c.expected) << c.grupos;
}

TEST(AmountsInWords, ConverteUsesTheProgramsStateUnlessGivenOne) {
  EstadoExtenso& global = EstadoExtensoGlobal();
  // The state belongs to the process, so it is emptied before use and again at the end.
  global = EstadoExtenso{};
  global.cPosicao1 = "000";
  global.cPosicao2 = "000";
  global.cPosicao3 = "001";
  global.cTipoMoeda = 3;
  Converte("001", kGrupoUnidades);
  EXPECT_EQ(global.cTexto, " UM REAL ");
  EstadoExtenso proprio = global;
  // Converte appends, so the copied text must go first or " UM REAL " would appear twice.
  proprio.cTexto.clear();
  Converte("001", kGrupoUnidades, proprio);
  EXPECT_EQ(proprio.cTexto, " UM REAL ");
  EXPECT_EQ(global.cTexto, " UM REAL ");  // untouched by the caller's own state
  global = EstadoExtenso{};
}

TEST(AmountsInWords, ConverteRefusesGroupsThatAreNotThreeDigits) {
  EstadoExtenso e;
  e.cPosicao1 = e.cPosicao2 = "000";
  e.cPosicao3 = "001";
  for (const char* ruim : {"1", "12", "1234", "0a1", " 12", ""}) {
    EXPECT_THROW(Converte(ruim, kGrupoUnidades, e), std::invalid_argument) << ruim;
  }
  EstadoExtenso semGrupos;
  // The groups in the state are checked too: here the argument is valid but the stored ones are
  // empty.
  EXPECT_THROW(Converte("001", kGrupoUnidades, semGrupos), std::invalid_argument);
  EXPECT_NO_THROW(Converte("001", kGrupoMilhares, semGrupos));  // the amount is not read there
  EXPECT_EQ(semGrupos.cTexto, " UM MIL ");
}

TEST(AmountsInWords, ExtcemWritesOneGroupInMixedCase) {
  // The padding is part of the result, as is "CEM" in capitals among words in mixed case. "021" is
  // the tens word, " e ", then " Um ".
  struct Case {
    const char *grupo, *expected;
  } cases[] = {
      {"011", "    Onze "},
      {"100", "CEM "},
      {"000", ""},
      {"005", " Cinco "},
      {"010", "    Dez   "},
      {"021", "    Vinte e  Um "},
      {"120", "Cento e     Vinte   "},
      {"200", "Duzentos    "},
      {"999", "Novecentos e     Noventa e  Nove "},
      {"101", "Cento e  Um "},
      {"115", "Cento e     Quinze "},
  };
  for (const Case& c : cases) EXPECT_EQ(Extcem(c.grupo), c.expected) << c.grupo;
  for (const char* ruim : {"12", "abc", "", "1x1"}) EXPECT_THROW(Extcem(ruim), std::invalid_argument) << ruim;
}

TEST(Rounding, CentsHalfToEvenAndCut) {
  // An exact half cent goes to the even cent, so 0.125 gives 0.12 and 0.135 gives 0.14, while
  // 0.1251 is above the half and gives 0.13. The cut drops the rest toward zero: -0.1299 becomes
  // -0.12.
  struct Case {
    double valor, real, trunc;
  } cases[] = {
      {0.125, 0.12, 0.12},  {0.135, 0.14, 0.13},  {-0.125, -0.12, -0.12}, {-0.135, -0.14, -0.13},
      {0.1251, 0.13, 0.12}, {1.005, 1.00, 1.00},  {0.1299, 0.13, 0.12},   {-0.1299, -0.13, -0.12},
      {42, 42, 42},
  };
  for (const Case& c : cases) {
    // Currency counts ten-thousandths, which turns 1.005 into exactly 10050 and makes it a true
    // tie, although the double itself lies slightly below.
    const Currency v = Currency::FromDouble(c.valor);
    EXPECT_EQ(ArrumaValorReal(v), Currency::FromDouble(c.real)) << c.valor;
    EXPECT_EQ(ArrumaValorRealtrunc(v), Currency::FromDouble(c.trunc)) << c.valor;
  }
  EXPECT_EQ(Currency::FromDouble(0.125).dezMilesimos, 1250);
  // The fifth decimal is rounded, not dropped: -123456.7 becomes -123457.
  EXPECT_EQ(Currency::FromDouble(-12.34567).dezMilesimos, -123457);
  EXPECT_THROW(Currency::FromDouble(1e300), std::out_of_range);
  EXPECT_THROW(Currency::FromDouble(std::nan("")), std::out_of_range);
}

TEST(Rounding, ArredondaPraCimaIsTheCeiling) {
  struct Case {
    // Up means toward positive infinity, so negative values move toward zero: -1.5 gives -1 and
    // -0.2 gives 0.
    double valor;
    int64_t expected;
  } cases[] = {{1.2, 2}, {2.0, 2}, {2.5, 3}, {3.5, 4}, {-1.5, -1}, {-2.5, -2}, {-0.2, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(ArredondaPraCima(c.valor), c.expected) << c.valor;
  EXPECT_THROW(ArredondaPraCima(std::numeric_limits<double>::infinity()), std::out_of_range);
  EXPECT_THROW(ArredondaPraCima(1e30), std::out_of_range);
}

// Builds the settings table with one row: decimals for index 0, 1 and 2 of PrecisaoDecimal, in
// that order.
MemTable Configuracao(int qtde, int perc, int valo) {
  MemTable t;
  for (const char* nome : {"PRECISAO_DECI_QTDE", "PRECISAO_DECI_PERC", "PRECISAO_DECI_VALO"})
    t.AddColumn(Column{nome, FieldType::dtInt32});
  t.AppendRow({Value(qtde), Value(perc), Value(valo)});
  return t;
}

TEST(Rounding, DecimalsComeFromTheCompanySettings) {
  const MemTable t = Configuracao(3, 1, 2);
  EXPECT_EQ(PrecisaoDecimal(t, 0), 3);
  EXPECT_EQ(PrecisaoDecimal(t, 1), 1);
  EXPECT_EQ(PrecisaoDecimal(t, 2), 4);  // at least 4
  EXPECT_EQ(PrecisaoDecimal(Configuracao(3, 1, 6), 2), 6);
  // An index outside 0 to 2 is no error and gives 2 decimals.
  EXPECT_EQ(PrecisaoDecimal(t, 7), 2);
  EXPECT_EQ(PrecisaoDecimal(t, -1), 2);
  EXPECT_DOUBLE_EQ(ArredondaPrecisaoDecimal(t, 2, 1.234567), 1.2346);
  EXPECT_DOUBLE_EQ(ArredondaPrecisaoDecimal(t, 0, 2.0005), 2.001);  // half away from zero
  // -2.25 is exact in binary, so this is a real tie; rounding to even would have given -2.2.
  EXPECT_DOUBLE_EQ(ArredondaPrecisaoDecimal(t, 1, -2.25), -2.3);
  MemTable vazia = Configuracao(0, 0, 0);
  // The columns stay and only the row goes, and the minimum of 4 still applies. A table without
  // the columns throws instead.
  vazia.EmptyRows();
  EXPECT_EQ(PrecisaoDecimal(vazia, 2), 4);
  EXPECT_THROW(PrecisaoDecimal(MemTable(), 0), std::out_of_range);
}

TEST(Base36, DigitsAreZeroToNineThenAToZ) {
  // The input is decimal text: 71 is 1 * 36 + 35, hence "1Z". The last number is 2 to the power
  // 53, up to which a double holds every whole number exactly.
  struct Case {
    const char *numero, *expected;
  } cases[] = {{"0", "0"},    {"35", "Z"},    {"36", "10"},    {"1295", "ZZ"}, {"1296", "100"},
               {"10", "A"},   {"71", "1Z"},   {"46655", "ZZZ"}, {"9007199254740992", "2GOSA7PA2GW"}};
  for (const Case& c : cases) EXPECT_EQ(ConverteBase36(c.numero), c.expected) << c.numero;
  for (const char* ruim : {"", "abc", "-1", "1e300", "12x"})
    EXPECT_THROW(ConverteBase36(ruim), std::invalid_argument) << ruim;
}

TEST(Percentages, MarkupAndInverse) {
  EXPECT_DOUBLE_EQ(Percentual(100, 10, false), 10);
  // With true the percentage is taken from the final price: 100 / (1 - 0.10) - 100 is about 11.11.
  // At 100 percent that divisor is zero and the result is 0.
  EXPECT_NEAR(Percentual(100, 10, true), 11.1111111111, 1e-9);
  EXPECT_EQ(Percentual(100, 100, true), 0);  // division by zero
  // The product overflows to infinity, and a result that is not finite is returned as 0, as is
  // NaN.
  EXPECT_EQ(Percentual(1e308, 1e10, false), 0);
  EXPECT_EQ(Percentual(std::nan(""), 10, false), 0);
  // The change is measured against the first argument: (250 - 200) / 200 is 25 percent. A base of
  // zero, or one so small that the quotient overflows, gives 0.
  EXPECT_DOUBLE_EQ(PercentualInverso(200, 250), 25);
  EXPECT_DOUBLE_EQ(PercentualInverso(200, 100), -50);
  EXPECT_EQ(PercentualInverso(0, 5), 0);
  EXPECT_EQ(PercentualInverso(1e-320, 1e300), 0);
}

TEST(FinanceFormulas, PaymentsPresentValueAndRates) {
  EXPECT_NEAR(PMT(1000, 1, 12, false), 88.848788678, 1e-8);
  // With true the payments fall at the start of each period, which divides the amount by one
  // period's interest, 1.01.
  EXPECT_NEAR(PMT(1000, 1, 12, true), 88.848788678 / 1.01, 1e-8);
  // A zero rate would make the annuity formula divide by zero, so the amount is simply split: 1000
  // / 4.
  EXPECT_DOUBLE_EQ(PMT(1000, 0, 4, false), 250);
  EXPECT_DOUBLE_EQ(PMT(1000, 0, 4, true), 250);
  EXPECT_NEAR(PMT(1000, 5, 1, false), 1050, 1e-9);
  EXPECT_THROW(PMT(1000, 1, 0, false), std::invalid_argument);
  EXPECT_THROW(PMT(1000, 1, -3, false), std::invalid_argument);
  // A rate of -100 percent makes the growth factor zero, by which the advance payment would be
  // divided.
  EXPECT_THROW(PMT(1000, -100, 2, true), std::domain_error);
  // Here the number of periods comes before the rate, the reverse of PMT: 1100 over 1 period at 10
  // percent is 1100 / 1.1.
  EXPECT_NEAR(ValorPresente(1100, 1, 10), 1000, 1e-9);
  EXPECT_NEAR(ValorPresente(1000, 12, 1), 887.4492252651537, 1e-9);
  EXPECT_DOUBLE_EQ(ValorPresente(500, 0, 7), 500);
  EXPECT_NEAR(TaxaMesPeriodo(1, 30), 1, 1e-12);
  // The monthly rate is compounded over days / 30: 60 days give 1.01 * 1.01 - 1, or 2.01 percent,
  // and 15 days the square root.
  EXPECT_NEAR(TaxaMesPeriodo(1, 60), 2.01, 1e-12);
  EXPECT_NEAR(TaxaMesPeriodo(1, 15), (std::sqrt(1.01) - 1) * 100, 1e-12);
  EXPECT_EQ(TaxaMesPeriodo(3, 0), 0);
}

}  // namespace
}  // namespace vyn::util
