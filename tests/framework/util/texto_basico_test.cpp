#include "framework/util/texto_basico.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/util/notifier_spy.h"

namespace vyn::util {
namespace {

// 300 characters whose position is readable: "0123456789" thirty times,
// with an upper-case letter every ten (A at 1, B at 11, ...).
std::string Numerado(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i % 10 == 0 ? static_cast<char>('A' + (i / 10) % 26) : static_cast<char>('0' + i % 10);
  return s;
}

TEST(XBaseText, CountsAndPositionsWrapAtOneByte) {
  const std::string t256 = Numerado(256), t300 = Numerado(300);
  struct Case {
    std::string got, expected;
  } cases[] = {
      {Left("abcdef", 3), "abc"},
      {Left("abc", 10), "abc"},
      {Left(t300, 300), t300.substr(0, 44)},  // 300 is 44 in a byte
      {Left(t300, 256), ""},
      {Right("abcdef", 2), "ef"},
      {Right("abc", 3), "abc"},
      {Right("abc", 0), ""},
      {Right(t256.substr(0, 255), 5), t256.substr(250, 5)},  // 255 characters behave normally
      // 256 - 1 + 1 = 256 is 0 in a byte: the copy starts at the first character.
      {Right(t256, 1), t256.substr(0, 1)},
      // 300 - 10 + 1 = 291 is 35 in a byte.
      {Right(t300, 10), t300.substr(34, 10)},
      // 300 - 44 + 1 = 257 is 1 in a byte.
      {Right(t300, 300), t300.substr(0, 44)},
      {SubStr("abcdef", 2, 3), "bcd"},
      {SubStr("abcdef", 0, 2), "ab"},  // start 0 counts as 1
      {SubStr(t300, 256 + 3, 2), t300.substr(2, 2)},
      {SubStr("abc", 5, 2), ""},
      {Lower("ABC Déf"), "abc déf"},
      {Upper("abc déf"), "ABC DéF"},  // ASCII letters only
      {Lower(std::string(300, 'A')), std::string(44, 'a') + std::string(256, 'A')},
      {Upper(std::string(256, 'a')), std::string(256, 'a')},  // 256 mod 256 converts none
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
}

TEST(XBaseText, LengthEmptinessAndCodesAreThoseOfTheEightBitForm) {
  EXPECT_EQ(Len(""), 0);
  EXPECT_EQ(Len("ação"), 4);
  EXPECT_EQ(Len(Numerado(300)), 300);
  EXPECT_TRUE(Empty(""));
  EXPECT_TRUE(Empty("    "));
  EXPECT_FALSE(Empty("  x "));
  EXPECT_TRUE(Empty(std::string(255, ' ') + "x"));  // only the first 255 are examined
  EXPECT_FALSE(Empty(std::string(254, ' ') + "x"));
  EXPECT_EQ(ASC(""), 0);
  EXPECT_EQ(ASC("A"), 65);
  EXPECT_EQ(ASC("é"), 0xE9);
  EXPECT_EQ(ASC("€"), 0x80);   // Windows-1252, not Latin-1
  EXPECT_EQ(ASC("日本"), '?');  // not in the code page
  EXPECT_EQ(CopyChar("aç€", 2), 0xE7);
  EXPECT_EQ(CopyChar("aç€", 3), 0x80);
  EXPECT_EQ(CopyChar("abc", 0), 0);
  EXPECT_EQ(CopyChar("abc", 4), 0);
  // Characters outside the code page come back as "?" from the 8-bit routines.
  EXPECT_EQ(SubStr("a日b", 1, 3), "a?b");
}

TEST(XBaseText, StrZeroPadsWithZerosAndNeverCuts) {
  struct Case {
    double n;
    int largura, decimais;
    const char* expected;
  } cases[] = {
      {5, 4, 0, "0005"},       {12.5, 7, 2, "0012.50"}, {123456, 3, 0, "123456"},
      {-5, 4, 0, "00-5"},      {0.125, 1, 2, "0.13"},   {7, 0, 0, "7"},
      {2.5, 3, 0, "003"},      {-2.5, 1, 0, "-3"},      {1e20, 3, 0, "100000000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(StrZero(c.n, c.largura, c.decimais), c.expected) << c.n;
  EXPECT_THROW(StrZero(1, 2'000'000'000, 0), std::length_error);
}

TEST(TextCaseAndBlanks, RoutinesKeepEveryOtherCharacter) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {Maiusculo("ação çedilha ÿ œ"), "AÇÃO ÇEDILHA Ÿ Œ"},
      {Minusculo("AÇÃO ÇEDILHA Ÿ Œ × 日"), "ação çedilha ÿ œ × 日"},
      {Alltrim("  a b  c  "), "abc"},
      {Ltrim("  a b  "), "a b  "},
      {Rtrim("  a b  "), "  a b"},
      {Ltrim("   "), ""},
      {Rtrim(""), ""},
      {Replicate("*", 3), "***"},
      {Replicate("é", 2), "éé"},
      {Replicate("*", 0), ""},
      {Replicate("*", -4), ""},
      {Repete("-", 2), "--"},
      {TrocaVirgPPto("1,5;2,25"), "1.5;2.25"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  EXPECT_EQ(BuscaDireita("a", "banana"), 6);
  EXPECT_EQ(BuscaDireita("ç", "açaí ç!"), 6);
  EXPECT_EQ(BuscaDireita("x", "banana"), 0);
  EXPECT_EQ(ContaCaracter("banana", "a"), 3);
  EXPECT_EQ(ContaCaracter("ção çã", "ç"), 2);
  EXPECT_EQ(ContaCaracter("abc", ""), 0);
  EXPECT_THROW(Replicate("*", int64_t{1} << 40), std::length_error);
}

TEST(TextCaseAndBlanks, EspacosShowsItsBoxAndGivesNothing) {
  auto spy = std::make_shared<test::NotifierSpy>();
  SetNotifier(spy);
  EXPECT_EQ(Espacos(10), "");
  SetNotifier(nullptr);
  ASSERT_EQ(spy->Caixas().size(), 1u);
  EXPECT_EQ(spy->Caixas()[0].texto, "implementar funcoes.espacos");
  EXPECT_EQ(spy->Caixas()[0].altura, 396);
  EXPECT_EQ(spy->Caixas()[0].largura, 860);
}

TEST(TextLayout, CentringAndRegionalNumbers) {
  EXPECT_EQ(center("abcd", 10), "    abcd");
  EXPECT_EQ(Centra("abcd", 10), 3);
  EXPECT_EQ(Centra("abc", 10), 4);   // 3.5 rounds to the even 4
  EXPECT_EQ(Centra("abcde", 10), 2);  // 2.5 rounds to the even 2
  EXPECT_EQ(Centra("abcdefghijkl", 10), -1);
  EXPECT_EQ(center("abcdefghijk", 10), " abcdefghijk");  // -1 div 2 is 0: one blank
  EXPECT_EQ(center("abcdefghijklm", 10), "abcdefghijklm");
  EXPECT_EQ(center("çã", 4), "  çã");  // characters, not bytes
  EXPECT_EQ(d(12, 1234567.891), "1.234.567,89");
  EXPECT_EQ(d(10, -3.5), "     -3,50");
  EXPECT_EQ(d(2, 0), "0,00");
}

TEST(TextLayout, FormataJustifiesEachLineFromTheRight) {
  struct Case {
    const char* texto;
    int linhas, largura;
    const char* fill;
    const char* expected;
  } cases[] = {
      // "a b c" is 2 short: both gaps widen, the right one first.
      {"a b c", 1, 7, "*", "a  b  c"},
      // 3 short with two gaps: a second round widens the rightmost again.
      {"a b c", 1, 8, "*", "a  b   c"},
      // A line ending with "." is a paragraph's last and stays.
      {"ab cd.", 1, 10, "*", "ab cd.****"},
      // No blank: nothing to widen; the rest is fill.
      {"abc", 2, 5, "-", "abc-------"},
      // 21 or more short is left alone.
      {"a b", 1, 24, ".", "a b....................."},
      // Two lines cut at the width; each loses its trailing blanks first,
      // and a gap widens again round after round.
      {"um dois   tres", 2, 10, "#", "um    doistres######"},
      {"um dois tres quatro", 2, 10, "#", "um dois tres  quatro"},
      {"", 2, 3, "x", "xxxxxx"},
      {"abc", 0, 5, "x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Formata(c.texto, c.linhas, c.largura, c.fill), c.expected) << c.texto;
  EXPECT_THROW(Formata("a", 100000, 100000, "x"), std::length_error);
}

TEST(TextCodes, IncrementaStringCountsInLetters) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"", "A"}, {"   ", "A"}, {"A", "B"}, {"Y", "Z"}, {"Z", "AA"},
               {"AZ", "BA"}, {"ZZ", "AAA"}, {"AAZ", "ABA"}, {"ABC", "ABD"}};
  for (const Case& c : cases) EXPECT_EQ(IncrementaString(c.in), c.out) << c.in;
}

TEST(TextCodes, ArrumaValorExtensoSpacesOutAsterisks) {
  EXPECT_EQ(ArrumaValorExtenso("DEZ****"), "DEZ* * * *");
  EXPECT_EQ(ArrumaValorExtenso("*"), "*");
  EXPECT_EQ(ArrumaValorExtenso("A*B**"), "A*B* *");
  EXPECT_EQ(ArrumaValorExtenso(""), "");
}

TEST(RowLimit, EachDatabaseKindGetsItsOwnLimit) {
  using T = TTipoBanco;
  const std::string sql = "select first 10 * from t";
  struct Case {
    T tipo;
    std::string sql, expected;
  } cases[] = {
      {T::tbMySQL, sql, "select * from t limit 10"},
      {T::tbPostgreSQL, sql, "select * from t limit 10"},
      {T::tbOracle, sql, "Select *  from ( select * from t) where ROWNUM  <= 10"},
      {T::tbOracle, "select first 1 * from t", "Select *  from ( select * from t) where ROWNUM  = 1 "},
      {T::tbSQLServer, sql, "select TOP 10 * from t"},
      {T::tbInterbase, sql, sql},
      {T::tbODBC, sql, sql},
      // Any letter case; a clause at the very end.
      {T::tbSQLServer, "SELECT First 5 a FROM t", "SELECT TOP 5 a FROM t"},
      {T::tbMySQL, "select a from t where x = 1 FIRST 3", "select a from t where x = 1  limit 3"},
      // No clause: the text as it is.
      {T::tbMySQL, "select * from t", "select * from t"},
  };
  for (const Case& c : cases) EXPECT_EQ(AjustaSelectFrist(c.tipo, c.sql), c.expected) << TipoBancoNome(c.tipo);
}

TEST(RowLimit, QuotedLiteralsAreNeitherSearchedNorChanged) {
  using T = TTipoBanco;
  struct Case {
    T tipo;
    const char *sql, *expected;
  } cases[] = {
      {T::tbSQLServer, "select a || 'x||y' || b from t", "select a + 'x||y' + b from t"},
      {T::tbSQLServer, "select 'it''s || here' || b from t", "select 'it''s || here' + b from t"},
      {T::tbPostgreSQL, "select a || b from t", "select a || b from t"},  // keeps "||"
      {T::tbMySQL, "select a || b from t", "select a || b from t"},
      {T::tbMySQL, "select * from t where n = ' first 2 '", "select * from t where n = ' first 2 '"},
      {T::tbSQLServer, "select 'a first 9 b', first 2 x from t", "select 'a first 9 b', TOP 2 x from t"},
      {T::tbSQLServer, "select first 2 'a first 9 b' || c from t", "select TOP 2 'a first 9 b' + c from t"},
      {T::tbPostgreSQL, "select first 3 'x first 1 y' from t", "select 'x first 1 y' from t limit 3"},
      {T::tbOracle, "select first 2 nome from t where s = 'first 7 '",
       "Select *  from ( select nome from t where s = 'first 7 ') where ROWNUM  <= 2"},
  };
  for (const Case& c : cases) EXPECT_EQ(AjustaSelectFrist(c.tipo, c.sql), c.expected) << c.sql;
}

TEST(DatabaseKinds, PostgreSqlComesAfterTheFiveWithItsName) {
  EXPECT_EQ(static_cast<int>(TTipoBanco::tbInterbase), 0);
  EXPECT_EQ(static_cast<int>(TTipoBanco::tbODBC), 4);
  EXPECT_EQ(static_cast<int>(TTipoBanco::tbPostgreSQL), 5);
  EXPECT_EQ(TipoBancoNome(TTipoBanco::tbPostgreSQL), "tbPostgreSQL");
  EXPECT_EQ(TipoBancoNome(TTipoBanco::tbSQLServer), "tbSQLServer");
  EXPECT_EQ(TipoBancoDoNome("TBPOSTGRESQL"), TTipoBanco::tbPostgreSQL);
  EXPECT_EQ(TipoBancoDoNome("tbMySQL"), TTipoBanco::tbMySQL);
  EXPECT_EQ(TipoBancoDoNome("postgres"), std::nullopt);
}

TEST(Splitters, SeparaValorArrayStoresFromPositionOne) {
  std::vector<std::string> partes(4, "-");
  EXPECT_EQ(SeparaValorArray("a;b;c", partes, ";"), 3);
  EXPECT_EQ(partes, (std::vector<std::string>{"-", "a", "b", "c"}));
  partes.assign(3, "-");
  EXPECT_EQ(SeparaValorArray("a::b::", partes, "::"), 2);  // a trailing separator starts no part
  EXPECT_EQ(partes, (std::vector<std::string>{"-", "a", "b"}));
  partes.assign(3, "-");
  EXPECT_EQ(SeparaValorArray("x;;y;z", partes, ";"), 4);  // beyond the room: counted only
  EXPECT_EQ(partes, (std::vector<std::string>{"-", "x", ""}));
  EXPECT_EQ(SeparaValorArray("", partes, ";"), 0);
  partes.assign(2, "");
  EXPECT_EQ(SeparaValorArray("a;b", partes, ""), 1);
  EXPECT_EQ(partes[1], "a;b");
}

TEST(Splitters, SeparaValorStringTStringsCountsBlankPartsButAddsNone) {
  std::vector<std::string> lista;
  EXPECT_EQ(SeparaValorStringTStrings(" a; b ;;a", lista, false), 4);
  EXPECT_EQ(lista, (std::vector<std::string>{"A", "B"}));
  lista.clear();
  EXPECT_EQ(SeparaValorStringTStrings("a;a;ção", lista, true), 3);
  EXPECT_EQ(lista, (std::vector<std::string>{"A", "A", "ÇÃO"}));
  lista = {"X"};
  EXPECT_EQ(SeparaValorStringTStrings("x;y;  ", lista, false), 2);  // a blank rest ends the loop
  EXPECT_EQ(lista, (std::vector<std::string>{"X", "Y"}));
  lista.clear();
  EXPECT_EQ(SeparaValorStringTStrings("   ", lista, false), 0);
}

TEST(Splitters, SeparaValorPorDelimitadorNeedsEachPartClosed) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SeparaValorPorDelimitador(",", "a,b,c,"), (V{"a", "b", "c"}));
  EXPECT_EQ(SeparaValorPorDelimitador(",", "a,,b,"), (V{"a", "", "b"}));
  EXPECT_EQ(SeparaValorPorDelimitador(",", "a,b"), (V{"a"}));
  EXPECT_EQ(SeparaValorPorDelimitador("§", "x§yz§"), (V{"x", "yz"}));
  EXPECT_EQ(SeparaValorPorDelimitador(",", ""), V{});
}

TEST(Splitters, QuebraTextoCutsAtTheSeparatorToTheLeft) {
  struct Case {
    const char* texto;
    int posicao;
    const char *sep, *cabeca, *cauda;
  } cases[] = {
      {"uma frase longa", 8, " ", "uma", "frase longa"},
      {"uma frase longa", 3, " ", "uma", "frase longa"},   // the next character is the separator
      {"uma frase longa", 4, " ", "uma", "frase longa"},   // at the separator
      {"semseparador", 5, " ", "sems", "eparador"},        // none: cut at the position
      {"ação é boa", 8, " ", "ação é", "boa"},             // positions are characters
      {"a,b,c", 99, ",", "a,b", ",c"},                     // beyond the end: from the last
      {"abc", 0, " ", "", "abc"},
  };
  for (const Case& c : cases) {
    std::string texto = c.texto;
    EXPECT_EQ(QuebraTexto(texto, c.posicao, c.sep), c.cauda) << c.texto << " @" << c.posicao;
    EXPECT_EQ(texto, c.cabeca) << c.texto << " @" << c.posicao;
  }
  // The tail is at most 1,000 characters; the rest stays behind the head.
  std::string longo = "ab " + std::string(1200, 'x');
  EXPECT_EQ(QuebraTexto(longo, 3, " "), std::string(999, 'x'));
  EXPECT_EQ(longo, "ab" + std::string(201, 'x'));
}

}  // namespace
}  // namespace vyn::util
