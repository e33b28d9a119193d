/*
 * Pins down small helpers for user interfaces: a key filter, lookup tables, the refusal to run
 * scripts, and the conversion of RTF to plain text. Most cases feed literal input and compare the
 * returned value; the key filter instead changes its argument in place, and the script case reads
 * its result from a notifier spy. The RTF cases go from shared samples to plain text, size limits
 * and a memo field read through a table cursor.
 */
#include "framework/util/interface_rotinas.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/util/amostras_rtf.h"
#include "framework/util/notifier_spy.h"
#include "framework/util/rtf_texto.h"

namespace vyn::util {
namespace {

TEST(TeclaNumerica, KeepsDigitsAndEditingKeysSwallowsTheRest) {
  for (const char32_t k : {U'0', U'7', U'9', char32_t{3}, char32_t{8}, char32_t{13}, char32_t{22}, char32_t{24},
                           char32_t{127}}) {
    // The filter writes to its argument, so it gets a copy and k stays as the expected value.
    char32_t tecla = k;
    VerificaTeclaNumerica(tecla);
    EXPECT_EQ(k, tecla) << static_cast<int>(k);
  }
  // Several values sit right beside accepted ones: 9 follows 8 and 128 follows 127. The last is a
  // Unicode digit, yet only '0' to '9' count.
  for (const char32_t k : {U'a', U'-', U',', U'.', U' ', char32_t{1}, char32_t{9}, char32_t{128}, char32_t{0xE7},
                           char32_t{0x0661} /* Arabic-Indic one */}) {
    char32_t tecla = k;
    VerificaTeclaNumerica(tecla);
    EXPECT_EQ(0u, tecla) << static_cast<int>(k);
  }
}

TEST(Tabelas, FitModesBrushesAndSchedulerColours) {
  EXPECT_EQ(0, StrToModoAjusteImagem("ifmNormal"));
  EXPECT_EQ(2, StrToModoAjusteImagem("ifmProportionalStretch"));
  EXPECT_EQ(4, StrToModoAjusteImagem("ifmFill"));
  // An unknown name gives an empty optional and not 0, because 0 is the valid mode of "ifmNormal".
  EXPECT_FALSE(StrToModoAjusteImagem("ifmfit").has_value());
  EXPECT_FALSE(StrToModoAjusteImagem("").has_value());

  const std::vector<TBrushStyle> estilos = {TBrushStyle::bsSolid,     TBrushStyle::bsBDiagonal,
                                            TBrushStyle::bsFDiagonal, TBrushStyle::bsCross,
                                            TBrushStyle::bsDiagCross, TBrushStyle::bsHorizontal,
                                            TBrushStyle::bsVertical};
  // The position in the list is the index under test; outside 0 to 6 the second argument comes
  // back.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(estilos[i], RetornaEstiloBrush(i, TBrushStyle::bsClear)) << i;
  EXPECT_EQ(TBrushStyle::bsClear, RetornaEstiloBrush(7, TBrushStyle::bsClear));
  EXPECT_EQ(TBrushStyle::bsCross, RetornaEstiloBrush(-1, TBrushStyle::bsCross));

  // The colours hold blue in the high byte and red in the low one, so Azul is 0xFF0000 and
  // Vermelho 0x0000FF.
  const std::vector<std::pair<const char*, TColor>> cores = {
      {"Branco", 0xFFFFFF}, {"Azul", 0xFF0000},  {"Vermelho", 0x0000FF}, {"Rosa", 0x800080},        {"Verde", 0x008000},
      {"Ciano", 0xFFFF00},  {"Amarelo", 0x00FFFF}, {"Preto", 0x000000},   {"Cinza escuro", 0xC0C0C0}};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(cores[i].first, CorPreactor(i)) << i;
    EXPECT_EQ(cores[i].second, CorPreactorColor(i, 0x123456)) << i;
  }
  // Index -2 is a special case that answers like 0, while -1 has no name, just like 9 past the
  // end.
  EXPECT_EQ("Branco", CorPreactor(-2));
  EXPECT_EQ(0xFFFFFF, CorPreactorColor(-2, 0x123456));
  EXPECT_EQ("", CorPreactor(-1));
  EXPECT_EQ("", CorPreactor(9));
  EXPECT_EQ(0x123456, CorPreactorColor(9, 0x123456));
}

TEST(Script, ShowsItsBoxAndAnswersFalse) {
  auto spy = std::make_shared<test::NotifierSpy>();
  SetNotifier(spy);
  EXPECT_FALSE(ExecutaScript(nullptr, 3, "x"));
  // Removed before the fatal check below, which could leave the case early with the spy still
  // installed.
  SetNotifier(nullptr);
  ASSERT_EQ(1u, spy->Caixas().size());
  EXPECT_EQ("Nao executa script em utlitario", spy->Caixas()[0].texto);
  EXPECT_EQ(396, spy->Caixas()[0].altura);
  EXPECT_EQ(860, spy->Caixas()[0].largura);
}

TEST(RtfParaTexto, Samples) {
  for (const test::AmostraRtf& a : test::AmostrasRtf()) EXPECT_EQ(a.texto, RtfParaTexto(a.rtf)) << a.nome;
}

TEST(RtfParaTexto, PlainTextComesBackUnchanged) {
  // Text that does not open as an RTF document is returned byte for byte, even when it holds
  // braces or a control word such as \par.
  for (const std::string t : {"", "texto simples", "linha 1\r\nlinha 2", "{não é rtf}", "\\par", "ação € ✓"})
    EXPECT_EQ(t, RtfParaTexto(t));
  EXPECT_EQ("texto", LimpaFormatacaoTextoRTF("texto"));
  EXPECT_EQ("Peça", LimpaFormatacaoTextoRTF("{\\rtf1 Pe\\'e7a}"));
}

TEST(RtfParaTexto, DepthAndSizeAreBounded) {
  // Deep nesting costs no stack and keeps only the text above the limit.
  std::string fundo = "{\\rtf1 topo";
  // A reader that called itself for each group would need 200000 frames here. The text " fim"
  // after the closing braces shows that the depth is counted back down correctly even for skipped
  // groups.
  for (int i = 0; i < 200000; ++i) fundo += '{';
  fundo += "fundo";
  for (int i = 0; i < 200000; ++i) fundo += '}';
  fundo += " fim}";
  EXPECT_EQ("topo fim", RtfParaTexto(fundo));

  std::string raso = "{\\rtf1 ";
  // With the outer group this reaches a depth of kMaxProfundidadeRtf - 1, where text is still
  // kept. Adding 2 to i avoids the unsigned wrap that subtracting from a small limit could cause.
  for (size_t i = 0; i + 2 < kMaxProfundidadeRtf; ++i) raso += '{';
  raso += "dentro";
  for (size_t i = 0; i + 2 < kMaxProfundidadeRtf; ++i) raso += '}';
  raso += '}';
  EXPECT_EQ("dentro", RtfParaTexto(raso));

  // The size limit comes before the shortcut for plain text: one byte too many throws even without
  // any RTF.
  EXPECT_THROW(RtfParaTexto(std::string(kMaxRtf + 1, 'a')), std::length_error);
}

TEST(RtfParaTexto, FieldOfTheCurrentRecord) {
  MemTable tabela;
  tabela.AddColumn(Column{"OBS", FieldType::dtMemo});
  // The space after \par ends the control word and is not text, so the result is "linha", a line
  // break and "dois" without a leading space.
  tabela.AppendRow({Value(std::string("{\\rtf1 linha\\par dois}"))});
  tabela.AppendRow({Value()});
  MemTableCursor cursor(tabela);
  // The column is found whatever the case of its name; a null field gives empty text, but an
  // unknown column throws.
  EXPECT_EQ("linha\r\ndois", LimpaFormatacaoRichEdit(cursor, "obs"));
  cursor.Next();
  EXPECT_EQ("", LimpaFormatacaoRichEdit(cursor, "OBS"));
  EXPECT_THROW(LimpaFormatacaoRichEdit(cursor, "NADA"), std::out_of_range);
}

}  // namespace
}  // namespace vyn::util
