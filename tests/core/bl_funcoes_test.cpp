#include "core/bl_funcoes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/vyn_guid.h"

namespace vyn::UBLFuncoes {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(UBLFuncoes, ArrumaHrString) {
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases = {
      {"7:5:3", "07:05:03"},
      {"10:0:125", "10:02:05"},
      {"1:75:80", "02:16:20"},
      {"0:59:60", "01:00:00"},  // the seconds' carry makes the minutes carry too
      {"100:0:0", "100:00:00"},
      {"", "00:00:00"},
      {"5", "05:00:00"},
      {"5:", "05:00:00"},
      {"1::3", "01:00:03"},
      {"1:2:3:4:5:6", "01:02:03"},
      {"a:b:c", "00:00:00"},
      {"1.5:0:0", "00:00:00"},
      {"+2:0:0", "02:00:00"},
      {" 7: 5: 3", "07:05:03"},  // leading blanks are read past
      {"7 :5", "00:05:00"},      // a trailing one is not
      {"99999999999:1:1", "00:01:01"},  // beyond 32 bits: not a number
      // 16-bit parts: numbers and carries wrap modulo 65536.
      {"70000:0:0", "4464:00:00"},
      {"-1:0:0", "65535:00:00"},
      {"65535:60:0", "00:00:00"},
      // 65535 s carries 1092 min into 65535 min, which wraps to 1091 = 18 h 11 min.
      {"0:65535:65535", "18:11:15"},
  };
  for (const Case& c : cases) EXPECT_EQ(ArrumaHrString(c.text), c.expected) << '"' << c.text << '"';
}

TEST(UBLFuncoes, ParteInteiraKeepsTheUnitABinaryErrorWouldCost) {
  struct Caso {
    double valor, esperado;
  } casos[] = {
      {2.9 / 10 * 100, 29},  // 28.999999999999996
      {1.15 * 3600, 4140},   // 4139.999999999999
      {3.6 / 7 * 100, 51},   // 51.43: a true fraction is cut
      {28.9999, 28},
      {99.999999, 99},
      {-2.9 / 10 * 100, -29},
      {-51.4, -51},
      {0, 0},
      {1e15 + 0.5, 1e15},
      {std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const Caso& c : casos) EXPECT_EQ(ParteInteira(c.valor), c.esperado) << c.valor;
}

TEST(UBLFuncoes, ConverteHoraFloatCarriesAsArrumaHrString) {
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"1:30:00", 1.5},
      {"0:0:36", 0.01},
      {"1:75:80", 2 + 16 / 60.0 + 20 / 3600.0},
      {"10:0:125", 10 + 2 / 60.0 + 5 / 3600.0},
      {"", 0},
      {"x", 0},
      {"70000", 4464},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ConverteHoraFloat(c.text), c.expected) << '"' << c.text << '"';
}

TEST(UBLFuncoes, ConverteFloatTime) {
  struct Case {
    double hours;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "00:00:00"},
      {1.5, "01:30:00"},
      {2 + 30 / 3600.0, "02:00:30"},
      {1 / 60.0, "00:01:00"},
      {25.5, "25:30:00"},
      {100.25, "100:15:00"},
      {-0.5, "00:30:00"},
      {-1.5, "-01:30:00"},
      // The time of day is rounded to the millisecond before minutes and
      // seconds are read, while the hours are truncated.
      {0.99999999, "00:00:00"},
      // A product of stored times a hair below a whole hour is that hour.
      {3 * (10 / 60.0) * 6 - 1e-15, "03:00:00"},
      {999.9999995, "1000:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(ConverteFloatTime(c.hours), c.expected) << c.hours;
  // Values that are no hours give some text, never a crash.
  for (double v : {kNaN, kInf, -kInf, 1e300}) EXPECT_FALSE(ConverteFloatTime(v).empty());
}

TEST(UBLFuncoes, ConverteTimeFloatIgnoresSecondsAndDate) {
  struct Case {
    TDateTime value;
    double expected;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {EncodeTime(10, 30, 59), 10.5},
      {EncodeDateTime(2024, 5, 1, 23, 45, 0), 23.75},
      {EncodeDateTime(1899, 12, 29, 6, 15, 0), 6.25},  // before day 0
      {EncodeTime(10, 29, 59, 999) + 0.6 / kMSecsPerDay, 10.5},  // rounds to the ms first
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ConverteTimeFloat(c.value), c.expected) << c.value;
}

TEST(UBLFuncoes, ConverteFloatDateTime) {
  struct Case {
    double hours;
    TDateTime expected;
  };
  const std::vector<Case> cases = {
      {0, 0},
      {-0.0, 0},
      {1.5, EncodeTime(1, 30, 0)},
      {1.51, EncodeTime(1, 30, 0)},     // seconds are dropped
      {2.9999, EncodeTime(2, 59, 0)},   // the minute is truncated, not rounded
      {23.9999999, EncodeTime(23, 59, 0)},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ConverteFloatDateTime(c.hours), c.expected) << c.hours;

  // A quantity times a unit time as stored: the binary error of the product
  // costs no minute.
  struct Product {
    int qtde, hora, minuto;
    TDateTime expected;
  };
  const std::vector<Product> products = {
      {3, 0, 9, EncodeTime(0, 27, 0)},   {3, 0, 21, EncodeTime(1, 3, 0)}, {7, 0, 7, EncodeTime(0, 49, 0)},
      {10, 0, 6, EncodeTime(1, 0, 0)},   {3, 1, 13, EncodeTime(3, 39, 0)}, {1, 0, 1, EncodeTime(0, 1, 0)},
      {6, 3, 59, EncodeTime(23, 54, 0)}, {0, 5, 0, 0},
  };
  for (const Product& c : products) {
    const double hours = c.qtde * ConverteTimeFloat(EncodeTime(c.hora, c.minuto, 0));
    EXPECT_DOUBLE_EQ(ConverteFloatDateTime(hours), c.expected) << c.qtde << " x " << c.hora << ":" << c.minuto;
  }
  EXPECT_THROW(ConverteFloatDateTime(24 - 1e-14), std::out_of_range) << "taken up to 24 hours";

  for (double bad : {24.0, 24.5, 1e10, -0.01, -1.0, kNaN, kInf, -kInf}) {
    try {
      ConverteFloatDateTime(bad);
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find("ConverteFloatDateTime"), std::string::npos);
    }
  }
}

TEST(UBLFuncoes, ConverteTimeString) {
  EXPECT_EQ(ConverteTimeString(EncodeTime(7, 5, 3)), "07:05:03");
  EXPECT_EQ(ConverteTimeString(EncodeDateTime(2024, 1, 2, 23, 59, 59, 999)), "23:59:59");
  EXPECT_EQ(ConverteTimeString(0), "00:00:00");
}

TEST(UBLFuncoes, IIfCopiesTheChosenValue) {
  const Value a = std::string("texto");
  const Value b = 42;
  EXPECT_EQ(IIf(true, a, b), a);
  EXPECT_EQ(IIf(false, a, b), b);
  EXPECT_TRUE(IIf(false, a, Value::Null()).IsNull());
}

TEST(UBLFuncoes, CompletaTexto) {
  struct Case {
    std::string text, side, fill;
    int length;
    bool cut;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"5", "E", "0", 2, false, "05"},
      {"5", "e", "0", 3, false, "005"},
      {"5", "D", "0", 3, false, "500"},
      {"5", "E ", "0", 3, false, "500"},  // only "E" itself means the left
      {"abc", "E", "0", 2, false, "abc"},
      {"abc", "E", "0", 2, true, "ab"},
      {"abc", "D", "", 5, false, "abc  "},   // empty fill: blanks
      {"abc", "E", "   ", 5, false, "  abc"}, // blank fill: one blank at a time
      {"a", "E", "xy", 4, false, "xyxya"},   // a long fill overshoots
      {"a", "E", "xy", 4, true, "xyxy"},
      {"a", "D", "xy", 4, true, "axyx"},
      {"", "E", "0", 3, false, "000"},
      {"abc", "E", "0", 0, true, ""},
      {"abc", "E", "0", -3, false, "abc"},
      // Valid UTF-8 counts characters, not bytes.
      {"ção", "D", ".", 5, false, "ção.."},
      {"ção", "E", "0", 2, true, "çã"},
      {"a", "E", "é", 3, false, "ééa"},
      // Invalid UTF-8 counts bytes; a lone lead byte as fill must not stall.
      {"\xA7", "E", "\xC3", 3, false, "\xC3\xC3\xA7"},
      {"\xFF\xFE\xFD", "E", "0", 2, true, "\xFF\xFE"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompletaTexto(c.text, c.side, c.fill, c.length, c.cut), c.expected)
        << '"' << c.text << "\" \"" << c.side << "\" \"" << c.fill << "\" " << c.length;
}

TEST(UBLFuncoes, SeparaValorArray) {
  struct Case {
    std::string text, separator;
    int count;
    PartesArray parts;
  };
  const std::vector<Case> cases = {
      {"a:b:c", ":", 3, {"a", "b", "c", "", ""}},
      {"", ":", 0, {}},
      {"abc", ":", 1, {"abc"}},
      {"a:", ":", 1, {"a"}},  // a trailing separator starts no part
      {":", ":", 1, {""}},
      {"a::b", ":", 3, {"a", "", "b"}},
      {":a", ":", 2, {"", "a"}},
      {"1:2:3:4:5:6:7", ":", 7, {"1", "2", "3", "4", "5"}},  // counted, not stored
      {"a--b--c", "--", 3, {"a", "b", "c"}},
      {"a:b", "", 1, {"a:b"}},
  };
  for (const Case& c : cases) {
    PartesArray parts;
    EXPECT_EQ(SeparaValorArray(c.text, parts, c.separator), c.count) << '"' << c.text << '"';
    EXPECT_EQ(parts, c.parts) << '"' << c.text << '"';
  }

  PartesArray held{"x", "x", "x", "x", "x"};
  EXPECT_EQ(SeparaValorArray("a:b", held, ":"), 2);
  EXPECT_EQ(held, (PartesArray{"a", "b", "x", "x", "x"}));
}

TEST(UBLFuncoes, BuscaTroca) {
  struct Case {
    std::string text, search, replacement, expected;
  };
  const std::vector<Case> cases = {
      {"a.b.c", ".", ",", "a,b,c"},
      {"a.b", ".", "..", "a..b"},     // the replacement is not searched again
      {"aaa", "a", "aa", "aaaaaa"},
      {"aaaa", "aa", "b", "bb"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"abc", "abc", "", ""},
      {"aXbX", "X", "", "ab"},
      {"ABC", "b", "x", "ABC"},       // case-sensitive
      {"ação", "ç", "c", "acão"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuscaTroca(c.text, c.search, c.replacement), c.expected) << '"' << c.text << '"';
}

TEST(UBLFuncoes, ArredondaCurr) {
  struct Case {
    int decimals;
    double value, expected;
  };
  const std::vector<Case> cases = {
      {2, 2.345, 2.35},
      {2, 1.005, 1.01},  // the nudge lifts values stored just below the half
      {0, 2.5, 3},
      {0, 2.4, 2},
      {3, 1.23456, 1.235},
      {0, 0, 0},
      {0, -2.6, -3},
      {2, -2.346, -2.35},
      {0, -2.4, -2},
      // Negative halves round away from zero too.
      {0, -2.5, -3},
      {2, -2.345, -2.35},
      // At 15 places the nudge itself shows.
      {15, 0.1, 0.100000000000001},
      // Beyond 15 decimals the value is gone before the rounding.
      {2, 1e-16, 0},
      {20, 4e-16, 1e-15},
      {0, 1e308, 1e308},
      // Decimals are held in a byte.
      {256, 2.345, 2},
      {-254, 2.345, 2.35},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(ArredondaCurr(c.decimals, c.value), c.expected)
        << c.decimals << ", " << c.value;

  EXPECT_FALSE(std::signbit(ArredondaCurr(0, -0.4)));
  EXPECT_NEAR(ArredondaCurr(255, 1.5), 1.5, 1e-12);
  // Errors give 0.
  for (double bad : {kNaN, kInf, -kInf}) EXPECT_EQ(ArredondaCurr(2, bad), 0) << bad;
  EXPECT_EQ(ArredondaCurr(2, 1e308), 0);  // the scaled value overflows
  EXPECT_EQ(ArredondaCurr(255, 1e60), 0);
}

TEST(UBLFuncoes, FormulasEvaluateOverTheirOwnNames) {
  for (const char* blank : {"", "   "}) {
    EXPECT_EQ(CalculaFormulaFormato(blank, 1, 2, 3, 4, 5, 7.85, 1), 0);
    EXPECT_EQ(PesoEspecifico(blank, 1, 2, 3, 4, 1, 7.85), 0);
  }
  // Each value reaches the formula under its own name.
  EXPECT_DOUBLE_EQ(CalculaFormulaFormato("D1*10000+D2*1000+D3*100+D4*10+D5", 1, 2, 3, 4, 5, 0, 0), 12345);
  EXPECT_DOUBLE_EQ(CalculaFormulaFormato("[PESO_ESPECIFICO] * qtde_formato", 1, 2, 3, 4, 5, 7.5, 2), 15);
  EXPECT_DOUBLE_EQ(PesoEspecifico("DIMENSAO_1*1000+DIMENSAO_2*100+DIMENSAO_3*10+DIMENSAO_4", 1, 2, 3, 4, 1, 0), 1234);
  EXPECT_DOUBLE_EQ(PesoEspecifico("dimensao_1 * dimensao_2 * Peso_Especifico * QTDE_FORMATO", 2, 3, 0, 0, 4, 7.85),
                   2 * 3 * 7.85 * 4);
  // The format's names and the weight's names are not interchangeable.
  EXPECT_THROW(CalculaFormulaFormato("DIMENSAO_1", 1, 2, 3, 4, 5, 7.85, 1), std::invalid_argument);
  EXPECT_THROW(PesoEspecifico("D1", 1, 2, 3, 4, 1, 7.85), std::invalid_argument);
  EXPECT_THROW(PesoEspecifico("garbage((", 1, 2, 3, 4, 1, 7.85), std::invalid_argument);
}

TEST(UBLFuncoes, GeraCodigoTempoIsTheTimeOrderedCode) {
  const TDateTime before = Now();
  const std::string a = GeraCodigoTempo();
  const std::string b = GeraCodigoTempo();
  const TDateTime after = Now();
  for (const std::string& code : {a, b}) {
    ASSERT_EQ(code.size(), kIdLength);
    EXPECT_EQ(code.find_first_not_of(kIdAlphabet), std::string::npos) << code;
  }
  // The eight time digits lie between those of the instants around the calls.
  EXPECT_LE(VYNGuid::NewAt(before).substr(0, 8), a.substr(0, 8));
  EXPECT_LT(a.substr(0, 8), b.substr(0, 8));
  EXPECT_LE(b.substr(0, 8), VYNGuid::NewAt(after + 1 / kMSecsPerDay).substr(0, 8));
}

}  // namespace
}  // namespace vyn::UBLFuncoes
