#pragma once
// The service-order logic the handlers use: class-wide routines without
// state, each on the caller's open connection.
#include <cstdint>
#include <functional>
#include <string>

#include "core/datetime.h"
#include "core/mem_table.h"

namespace vyn::data {
class Connection;
}

namespace vyn {

class BLServico {
 public:
  // Creates one production process in a sub-order from row `row` of
  // `pClient` (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_TP_SERVICO, TIPOSERVICO,
  // TEMPO_SETUP and TEMPO_UNITARIO as times of day, QTDE) and registers it
  // for the indicators: its TPRO_PRO and TKPI_PRO_PRO rows commit together.
  // The code comes from the generator row "TPRO_PRO" (as text), AUT_ from
  // "TPRO_PROAUT_"; a creation that fails leaves a gap in the codes, never
  // a code given twice. Creations in one sub-order take turns (its TOS_AUX
  // row is locked first), so no two get the same sequence. A total of 24
  // hours or more, a missing field or a table without rows is refused and
  // nothing is written; errors reach the caller.
  static void CriarProcessoProdutivo(data::Connection& pConnection, const MemTable& pClient, size_t row,
                                     std::string& pCodProcesso, int& pSequencia);

  // The local time the routines use (tests fix it); Now() when empty.
  static void SetClock(std::function<TDateTime()> clock);
  static TDateTime Agora();

 private:
  // 10 for an empty sub-order; else from 10 times the number of its
  // processes, on by 10 while the number is taken.
  static int ProximaSequencia(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux);
  static bool SequenciaLivre(data::Connection& pConnection, int64_t pCodEmpresa, int64_t pCodOS, int64_t pCodOSAux,
                             int pSequencia);
};

}  // namespace vyn
