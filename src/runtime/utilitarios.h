#pragma once
// Display helpers of the suite's shared routine library that handlers use.
#include <string>
#include <string_view>

namespace vyn {

class Utilitarios {
 public:
  // How handlers show the drawing of an operation:
  // "[" number "(" revision ")(" position ")]", each of the three trimmed
  // (blanks and control characters at both ends).
  static std::string TextoDesenho(std::string_view numero, std::string_view revisao, std::string_view posicao);
  // The same, appended to a line being built.
  static void AcrescentarTextoDesenho(std::string& linha, std::string_view numero, std::string_view revisao,
                                      std::string_view posicao);
};

}  // namespace vyn
