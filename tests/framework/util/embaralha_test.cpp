/*
 * Pins down a reversible scrambling of text and the stored form of connection passwords built on
 * it. User and password are each turned into Base64, scrambled with cripto_e and interleaved
 * character by character; decoding gives back the password alone. The key is shared by the whole
 * process, so a text can be read back only under the key that scrambled it.
 */
#include "framework/util/embaralha.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/base64.h"

namespace vyn::util {
namespace {

class Scrambling : public ::testing::Test {
 protected:
  // Puts the default key back, since a key left by one test would change the results of the next.
  void TearDown() override { SetChaveEmbaralhamento(""); }
};

TEST_F(Scrambling, KeepsLengthRotatesOnlyPrintableAsciiAndReverses) {
  // "~" and "!" are the two ends of the range 33 to 126, so reversing them covers the wrap-around.
  const std::string texto = "Abc xyz~!\t={}é";
  const std::string e = cripto_e(texto);
  EXPECT_EQ(e.size(), texto.size());
  EXPECT_NE(e, texto);
  EXPECT_EQ(e[3], ' ');
  EXPECT_EQ(e[9], '\t');
  EXPECT_EQ(e.substr(e.size() - 2), "é");
  for (const char c : e.substr(0, 3)) EXPECT_TRUE(c >= 33 && c <= 126) << int(c);
  EXPECT_EQ(cripto_d(e), texto);
  // Every Base64 character stays above 32, at every key position.
  const std::string alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  // The growing prefix moves the alphabet along the key, so each Base64 character meets each key
  // position. None may turn into a blank, because blanks pad the stored password and are trimmed
  // on reading.
  for (size_t desloca = 0; desloca < kTamanhoChaveEmbaralhamento; ++desloca) {
    const std::string s = cripto_e(std::string(desloca, 'A') + alfabeto);
    for (const char c : s) EXPECT_GT(static_cast<unsigned char>(c), 32u);
  }
}

TEST_F(Scrambling, TheKeyCyclesAndDecidesTheResult) {
  const std::string texto(120, 'a');
  const std::string e = cripto_e(texto);
  EXPECT_EQ(e.substr(0, 50), e.substr(50, 50));  // the key's 50 letters cycle
  SetChaveEmbaralhamento(std::string(50, 'z'));
  EXPECT_EQ(ChaveEmbaralhamento(), std::string(50, 'z'));
  EXPECT_NE(cripto_e(texto), e);
  EXPECT_EQ(cripto_d(cripto_e(texto)), texto);
  SetChaveEmbaralhamento("");
  EXPECT_EQ(ChaveEmbaralhamento(), ChaveEmbaralhamentoPadrao());
  EXPECT_EQ(cripto_e(texto), e);
}

TEST_F(Scrambling, AKeyThatIsNotFiftyLettersIsRefused) {
  for (const std::string& chave : {std::string(49, 'a'), std::string(51, 'a'), std::string(49, 'a') + "1",
                                   std::string(49, 'a') + "ç"}) {
    EXPECT_THROW(SetChaveEmbaralhamento(chave), std::invalid_argument) << chave;
  }
  // A refused key leaves the one in use unchanged.
  EXPECT_EQ(ChaveEmbaralhamento(), ChaveEmbaralhamentoPadrao());
}

TEST_F(Scrambling, OverTwoHundredFiftyFiveCharactersIsAnErrorNotACut) {
  EXPECT_EQ(cripto_d(cripto_e(std::string(255, 'x'))), std::string(255, 'x'));
  EXPECT_THROW(cripto_e(std::string(256, 'x')), std::invalid_argument);
  EXPECT_THROW(cripto_d(std::string(300, 'x')), std::invalid_argument);
  // Counted in 8-bit characters: 255 "é" are 510 bytes of UTF-8.
  std::string acentos;
  for (int i = 0; i < 255; ++i) acentos += "é";
  EXPECT_EQ(cripto_d(cripto_e(acentos)), acentos);
}

TEST_F(Scrambling, ConnectionPasswordsRoundTripUpTo189Characters) {
  // Base64 makes 4 characters of every 3 bytes begun: 189 bytes give 252, within the limit of 255,
  // while 190 give 256 and throw.
  for (size_t n = 0; n <= 189; ++n) {
    std::string senha;
    // 7 and 94 share no factor, so 94 steps visit every character from 33 to 126 once.
    for (size_t i = 0; i < n; ++i) senha.push_back(static_cast<char>(33 + (i * 7) % 94));
    const std::string gravado = CriptografaSenhaConnection("usuario", senha);
    EXPECT_EQ(DescriptografaSenhaConnection(gravado), senha) << n;
  }
  EXPECT_THROW(CriptografaSenhaConnection("u", std::string(190, 's')), std::invalid_argument);
}

TEST_F(Scrambling, TheStoredTextInterleavesUserAndPassword) {
  EXPECT_EQ(CriptografaSenhaConnection("", ""), "");
  EXPECT_EQ(DescriptografaSenhaConnection(""), "");
  const std::string gravado = CriptografaSenhaConnection("administrador", "pw");
  const std::string u = cripto_e(CodificaBase64("administrador"));
  const std::string s = cripto_e(CodificaBase64("pw"));
  // "administrador" gives 20 Base64 characters and "pw" gives 4. The stored text has 40, with
  // blanks filling the odd positions from 9 on.
  ASSERT_EQ(gravado.size(), 2 * u.size());
  for (size_t i = 0; i < u.size(); ++i) {
    EXPECT_EQ(gravado[2 * i], u[i]);
    EXPECT_EQ(gravado[2 * i + 1], i < s.size() ? s[i] : ' ');
  }
  EXPECT_EQ(DescriptografaSenhaConnection(gravado), "pw");  // shorter than the user: blanks trimmed
  // Here the password is the longer one, and its own blank survives because Base64 hides it from
  // the trimming.
  EXPECT_EQ(DescriptografaSenhaConnection(CriptografaSenhaConnection("a", "senha çá")), "senha çá");
}

}  // namespace
}  // namespace vyn::util
