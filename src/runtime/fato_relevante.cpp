/*
 * Turns an event into one text of thirteen parts and back. Writer and reader agree through nothing
 * but the position of each part, so a change to one list needs the same change in the other.
 */
#include "runtime/fato_relevante.h"

#include <algorithm>
#include <stdexcept>

#include "core/regional.h"

namespace vyn {

namespace {

std::string Campo(std::string texto) {
  std::replace(texto.begin(), texto.end(), '|', '/');
  return texto;
}

// Empty parts are kept, so later positions hold: "a||b" gives three parts, and an empty text gives
// one empty part.
std::vector<std::string> Partes(std::string_view texto) {
  std::vector<std::string> partes;
  size_t inicio = 0;
  for (;;) {
    size_t fim = texto.find('|', inicio);
    partes.emplace_back(texto.substr(inicio, fim == std::string_view::npos ? fim : fim - inicio));
    if (fim == std::string_view::npos) return partes;
    inicio = fim + 1;
  }
}

TDateTime DataHora(const std::string& texto) {
  auto valor = TryStrToDateTime(texto);
  if (!valor) throw std::invalid_argument("'" + texto + "' is not a valid date and time");
  return *valor;
}

}  // namespace

std::string TFatoRelevante::ExportaParaTexto() const {
  // CONTROLE1 stands after CONTROLE3, at index 7, where the reader expects it; putting the names
  // in numeric order here alone would mix up the values.
  const std::string campos[] = {std::to_string(COD_EMPRESA),
                                std::to_string(COD_MAQUINA),
                                Campo(NOME_MAQUINA),
                                Campo(DESCRICAO),
                                Campo(CODIGO),
                                Campo(CONTROLE2),
                                Campo(CONTROLE3),
                                Campo(CONTROLE1),
                                Campo(CONTROLE4),
                                Campo(CONTROLE5),
                                DateTimeToStr(DATA_HORA),
                                Campo(AREA),
                                std::to_string(GRAVIDADE)};
  std::string texto;
  for (const auto& campo : campos) {
    // Comparing addresses finds the first element, the one that gets no bar before it.
    if (&campo != campos) texto += '|';
    texto += campo;
  }
  return texto;
}

void TFatoRelevante::ImportaDeTexto(std::string_view texto) {
  const auto p = Partes(texto);
  if (p.size() <= 12) return;
  COD_EMPRESA = StrToInt(p[0]);
  COD_MAQUINA = StrToInt(p[1]);
  NOME_MAQUINA = p[2];
  DESCRICAO = p[3];
  CODIGO = p[4];
  CONTROLE2 = p[5];
  CONTROLE3 = p[6];
  CONTROLE1 = p[7];
  CONTROLE4 = p[8];
  CONTROLE5 = p[9];
  DATA_HORA = DataHora(p[10]);
  AREA = p[11];
  GRAVIDADE = StrToInt(p[12]);
}

}  // namespace vyn
