/*
 * Builds the bracketed drawing text, either as a new string or at the end of a line under
 * construction; the first form delegates to the second.
 */
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

// Without blanks and control characters at either end, as Trim.
std::string_view Aparado(std::string_view texto) {
  // The range [b, e) shrinks from both ends; text made only of blanks ends with b equal to e and
  // gives an empty view.
  size_t b = 0, e = texto.size();
  while (b < e && static_cast<unsigned char>(texto[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(texto[e - 1]) <= ' ') --e;
  return texto.substr(b, e - b);
}

}  // namespace

std::string Utilitarios::TextoDesenho(std::string_view numero, std::string_view revisao, std::string_view posicao) {
  std::string texto;
  AcrescentarTextoDesenho(texto, numero, revisao, posicao);
  return texto;
}

void Utilitarios::AcrescentarTextoDesenho(std::string& linha, std::string_view numero, std::string_view revisao,
                                          std::string_view posicao) {
  const std::string_view n = Aparado(numero), r = Aparado(revisao), p = Aparado(posicao);
  // Six is the fixed punctuation: "12", "A" and "3" give "[12(A)(3)]", 4 + 6 characters.
  linha.reserve(linha.size() + n.size() + r.size() + p.size() + 6);
  linha += '[';
  linha += n;
  linha += '(';
  linha += r;
  linha += ")(";
  linha += p;
  linha += ")]";
}

}  // namespace vyn
