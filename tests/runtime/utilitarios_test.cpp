// The drawing reference handlers show for an operation.
#include "runtime/utilitarios.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn {
namespace {

TEST(Utilitarios, TextoDesenho) {
  const std::string longo(400, 'D');
  const struct {
    std::string numero, revisao, posicao, want;
  } cases[] = {
      {" D-100 ", "  B", "3  ", "[D-100(B)(3)]"},
      {"", "", "", "[()()]"},
      {"   ", "\t", "\r\n", "[()()]"},
      {"\tD 100\r\n", " rev A ", "\x01" "12\x1f", "[D 100(rev A)(12)]"},  // inner blanks stay
      {"A(1)", "[B]", ")(", "[A(1)([B])()()]"},                              // nothing is escaped
      {"Peça Nº", "Ç", "º", "[Peça Nº(Ç)(º)]"},                            // UTF-8 bytes are no blanks
      {"\xC2\xA0" "D\xC2\xA0", "B", "3", "[\xC2\xA0" "D\xC2\xA0(B)(3)]"},  // nor is a no-break space
      {longo, "", "", "[" + longo + "()()]"},                               // callers cut the line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utilitarios::TextoDesenho(c.numero, c.revisao, c.posicao), c.want) << c.want;
    // Appended after what a line already holds, which stays.
    std::string linha = "OP 10 - ";
    Utilitarios::AcrescentarTextoDesenho(linha, c.numero, c.revisao, c.posicao);
    EXPECT_EQ(linha, "OP 10 - " + c.want);
  }
}

}  // namespace
}  // namespace vyn
