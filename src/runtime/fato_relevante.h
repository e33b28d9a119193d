#pragma once
// A relevant event of the shop floor (a call from a terminal, a machine stop)
// as handed to the processing server: thirteen fields joined by "|".
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"

namespace vyn {

class TFatoRelevante {
 public:
  int COD_EMPRESA = 0;
  int COD_MAQUINA = 0;
  std::string NOME_MAQUINA;
  std::string DESCRICAO;
  std::string CODIGO;
  std::string CONTROLE2;
  std::string CONTROLE3;
  std::string CONTROLE1;
  std::string CONTROLE4;
  std::string CONTROLE5;
  TDateTime DATA_HORA = 0;
  std::string AREA;
  int GRAVIDADE = 0;

  // The picture's bytes; not part of the text form.
  const std::vector<uint8_t>& Imagem() const { return FImagem; }
  void SetImagem(const std::vector<uint8_t>& imagem) { FImagem = imagem; }

  // A "|" inside a text field is written as "/": the reader splits at every
  // "|", so one inside a field would shift all later fields.
  std::string ExportaParaTexto() const;
  // Twelve parts or fewer change nothing; parts after the 13th are ignored.
  // A part that is not an integer or date-time throws std::invalid_argument,
  // leaving the fields before it set.
  void ImportaDeTexto(std::string_view texto);

 private:
  std::vector<uint8_t> FImagem;
};

}  // namespace vyn
