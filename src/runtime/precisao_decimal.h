#pragma once
// The company's decimal precision settings and number display masks: one set
// per process, read from TCFG_SER by AjustaCasasDecimais and shared by every
// thread. Until it has run, every count is 0 and every mask empty.
#include <string>

#include "framework/data/connection/connection.h"

namespace vyn {

class PrecisaoDecimal {
 public:
  // A consistent copy of the whole set.
  struct Configuracao {
    int CasasDecimaisValor = 0;           // unit values
    int CasasDecimaisPercentual = 0;
    int CasasDecimaisQuantidade = 0;
    int CasasDecimaisFatorConversao = 0;  // unit conversion factors
    int CasasDecimaisQuatro = 0;          // the fixed four decimals
    std::string MascaraValor;
    std::string MascaraPercentual;
    std::string MascaraQuantidade;
    std::string MascaraFatorConversao;
    std::string MascaraQuatro;

    bool operator==(const Configuracao&) const = default;
  };

  // Reads PRECISAO_DECI_VALO, _PERC, _QTDE and _FATOR_CONV of the company's
  // TCFG_SER row and replaces the set: unit values take PRECISAO_DECI_VALO
  // when it is above 3, else 4; percentages, quantities and conversion
  // factors take their columns as they are; the fixed count is 4; each mask
  // is RetornaMascaraCasasDecimais of its count. A null column, or no row,
  // reads 0. Database errors reach the caller and leave the set as it was.
  static void AjustaCasasDecimais(data::Connection& connection, int codEmpresa);

  // "#,##0." followed by the count of "0", the count raised to 2 and
  // lowered to 15.
  static std::string RetornaMascaraCasasDecimais(int numCasasDecimais);

  static Configuracao Atual();
  static int CasasDecimaisValor();
  static int CasasDecimaisPercentual();
  static int CasasDecimaisQuantidade();
  static int CasasDecimaisFatorConversao();
  static int CasasDecimaisQuatro();
  static std::string MascaraValor();
  static std::string MascaraPercentual();
  static std::string MascaraQuantidade();
  static std::string MascaraFatorConversao();
  static std::string MascaraQuatro();

  // Back to the set of a process that never loaded it.
  static void Reinicia();
};

}  // namespace vyn
