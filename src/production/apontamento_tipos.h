#pragma once
// The pieces the production-report logic shares between opening and
// closing: where the operator picked the process, the report record, and
// the two record-number locks.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/datetime.h"

namespace vyn {

// Stored in TAPONTA_ABERTO.CONNECT_ORIGEM as 0, 1, 2.
enum class EOrigemApontamento { oaNormal = 0, oaListaTarefa = 1, oaPesquisaFlexivel = 2 };

struct RApontamento {
  int COD_EMPRESA = 0;
  int CODIGO = 0;  // not used when opening
  std::string COD_PROCESSO;  // TPRO_PRO.CODIGO
  int COD_FUNCIONARIO = 0;
  int COD_MAQUINA = 0;
  int COD_TP_SERVICO = 0;
  double QTDE = 0;
  int COD_OS = 0;
  int COD_OS_AUX = 0;
  TDateTime INICIO = 0;
  std::array<double, 10> CAMPOADICIONALFT{};
  std::array<TDateTime, 10> CAMPOADICIONALDT{};
  std::array<std::string, 10> CAMPOADICIONALST;
  std::array<std::string, 5> CAMPOADC;
  std::string VERSAO;  // client version of the terminal that opened it
};

// Around the record numbers of "TAPONTA_ABERTO" and of "TCTRL_PH".
std::mutex& OpenReportCodeLock();
std::mutex& ProductionHourCodeLock();

}  // namespace vyn
