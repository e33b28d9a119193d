/*
 * Checks the one-line text form of TFatoRelevante: thirteen parts joined by "|". Most tests build
 * a full record or parse kTexto, then compare the export with that same constant, so writer and
 * reader are held to one layout. Other tests cover bad input: a short text is ignored, surplus
 * parts are dropped, and a part that does not convert throws after the fields before it are
 * already set.
 */
#include "runtime/fato_relevante.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/datetime.h"

namespace vyn {
namespace {

// Every text field gets a different value, so two swapped fields cannot cancel out in a
// comparison.
TFatoRelevante Exemplo() {
  TFatoRelevante f;
  f.COD_EMPRESA = 1;
  f.COD_MAQUINA = 7;
  f.NOME_MAQUINA = "Torno 1";
  f.DESCRICAO = "Parada longa";
  f.CODIGO = "A1";
  f.CONTROLE1 = "c1";
  f.CONTROLE2 = "c2";
  f.CONTROLE3 = "c3";
  f.CONTROLE4 = "c4";
  f.CONTROLE5 = "c5";
  f.DATA_HORA = EncodeDateTime(2026, 12, 14, 15, 4, 5, 0);
  f.AREA = "Usinagem";
  f.GRAVIDADE = 2;
  return f;
}

// The control fields are not in numeric order: c2, c3, c1, c4, c5. Reader and writer must change
// together.
constexpr const char* kTexto = "1|7|Torno 1|Parada longa|A1|c2|c3|c1|c4|c5|14/12/2026 15:04:05|Usinagem|2";

TEST(FatoRelevanteTest, ExportsFieldsInRecordOrder) { EXPECT_EQ(Exemplo().ExportaParaTexto(), kTexto); }

TEST(FatoRelevanteTest, MidnightLeavesTheTimeOut) {
  auto f = Exemplo();
  f.DATA_HORA = EncodeDate(2026, 12, 14);
  EXPECT_NE(f.ExportaParaTexto().find("|c5|14/12/2026|Usinagem|"), std::string::npos);
}

TEST(FatoRelevanteTest, ImportRestoresEveryField) {
  TFatoRelevante f;
  f.ImportaDeTexto(kTexto);
  EXPECT_EQ(f.ExportaParaTexto(), kTexto);
  EXPECT_EQ(f.CONTROLE1, "c1");
  EXPECT_EQ(f.CONTROLE4, "c4");
  EXPECT_DOUBLE_EQ(f.DATA_HORA, EncodeDateTime(2026, 12, 14, 15, 4, 5, 0));
  EXPECT_EQ(f.GRAVIDADE, 2);
}

TEST(FatoRelevanteTest, TwelvePartsChangeNothing) {
  TFatoRelevante f;
  f.NOME_MAQUINA = "antes";
  f.ImportaDeTexto("1|7|Torno 1|Parada longa|A1|c2|c3|c1|c4|c5|14/12/2026 15:04:05|Usinagem");
  EXPECT_EQ(f.NOME_MAQUINA, "antes");
  EXPECT_EQ(f.COD_EMPRESA, 0);
}

TEST(FatoRelevanteTest, PartsAfterTheThirteenthAreIgnored) {
  TFatoRelevante f;
  f.ImportaDeTexto(std::string(kTexto) + "|extra|9");
  EXPECT_EQ(f.ExportaParaTexto(), kTexto);
}

// A separator inside a field would shift every later field for the reader.
TEST(FatoRelevanteTest, BarInsideATextFieldIsWrittenAsSlash) {
  auto f = Exemplo();
  f.DESCRICAO = "Parada|longa";
  f.AREA = "A|B";
  const auto texto = f.ExportaParaTexto();
  EXPECT_NE(texto.find("|Parada/longa|"), std::string::npos);
  TFatoRelevante lido;
  lido.ImportaDeTexto(texto);
  EXPECT_EQ(lido.CODIGO, "A1");
  EXPECT_EQ(lido.AREA, "A/B");
  EXPECT_EQ(lido.GRAVIDADE, 2);
}

TEST(FatoRelevanteTest, ShiftedTextFailsAtTheFirstBadPartKeepingEarlierFields) {
  TFatoRelevante f;
  // A raw "|" in the description moves the date into the area's place.
  EXPECT_THROW(f.ImportaDeTexto("1|7|Torno 1|Parada|longa|A1|c2|c3|c1|c4|c5|14/12/2026 15:04:05|Usinagem|2"),
               std::invalid_argument);
  EXPECT_EQ(f.DESCRICAO, "Parada");
  EXPECT_EQ(f.CODIGO, "longa");
  // Each part lands one field late, so CONTROLE5 takes "c4" and the date field gets "c5", which
  // throws.
  EXPECT_EQ(f.CONTROLE5, "c4");
  EXPECT_THROW(f.ImportaDeTexto("x|7|a|b|c|d|e|f|g|h|14/12/2026|i|2"), std::invalid_argument);
}

TEST(FatoRelevanteTest, PictureIsCopiedAndNotInTheText) {
  auto f = Exemplo();
  std::vector<uint8_t> bytes{1, 2, 3};
  f.SetImagem(bytes);
  // Changing the caller's buffer afterwards shows that the record holds its own bytes.
  bytes[0] = 9;
  EXPECT_EQ(f.Imagem(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(f.ExportaParaTexto(), kTexto);
}

}  // namespace
}  // namespace vyn
