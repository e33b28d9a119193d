#include "runtime/utilitarios.h"

#include "core/regional.h"

namespace vyn {

std::string Utilitarios::TextoDesenho(std::string_view numero, std::string_view revisao, std::string_view posicao) {
  return "[" + Trim(numero) + "(" + Trim(revisao) + ")(" + Trim(posicao) + ")]";
}

}  // namespace vyn
