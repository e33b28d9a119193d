#pragma once
// The scheduling arithmetic behind the sub-order indicators, as pure
// functions over one order's sub-orders: a process's transit time, the hours
// of a sub-order's chain of successors and parents, the chain's due limit,
// the latest starts, and the processes laid end to end.
//
// Ordinary databases link a sub-order to up to two predecessors of the same
// order and to a parent; factory databases to the task numbers of its
// predecessors, without parents. Every walk keeps the sub-orders it visited,
// so none is counted twice and cycles end.
#include <map>
#include <vector>

#include "core/datetime.h"

namespace vyn::dbthreads {

// One sub-order of the order (record TOS_AUX) with what the walks read.
struct SubOrdem {
  int osAux = 0;
  int osPai = 0;
  int predecessora1 = 0;
  int predecessora2 = 0;
  TDateTime dtPrevista = 0;  // its due date (the order's when it has none)
  double horasPrevistas = 0;  // PCP_OS_HR_PREVISTA as the last calculation stored it
  double horasTerceiros = 0;  // hours of its outsourced processes
  int taskIndex = 0;                // factory databases
  std::vector<int> predecessoras;   // factory databases: task numbers
};

// What the due limit needs of the order itself.
struct DadosOrdem {
  TDateTime dtPrevista = 0;
  TDateTime dtAprovacao = 0;
  bool calculaInicioMinimo = false;  // PCP_CALCULA_INICIO_MINIMO = 1
};

// A process as its transit time sees it.
struct ProcessoTransito {
  bool comoTerceiro = false;  // TP_SERVICO_COMO_SER_TER = 1
  bool finalizado = false;
  double totalHrs = 0;
  double takt = 0, desvio = 0, desvioDesperdicio = 0, tempoDesperdicio = 0;  // TCFG_FILA_DDO
  double taktSubGrupo = 0, desvioSubGrupo = 0;                               // TSUB_GRUPO_SERV_TER
};

struct Horas {
  double total = 0;
  double restante = 0;
};

// Total and remaining transit hours of one process for the transit-time
// kind (0: takt and deviation; other: waste and total) and the factor.
Horas TempoAtravessamento(const ProcessoTransito& p, int tipo, double fator);

// Sum of planned and outsourced hours of the sub-order, every successor and
// its parents, each once.
double HorasAcumuladasCadeia(const std::vector<SubOrdem>& tabela, int osAux);

// By when the sub-order's chain must be done.
TDateTime LimiteEntrega(const std::vector<SubOrdem>& tabela, int osAux, const DadosOrdem& ordem, bool fabrica);

// Hours of the sub-order's processes plus its longest successor branch (and,
// on ordinary databases, its parents'). `somas` holds each sub-order's
// process sums.
Horas HorasCadeia(const std::vector<SubOrdem>& tabela, const std::map<int, Horas>& somas, int osAux, bool fabrica);

struct InicioMinimo {
  TDateTime cadeia = 0;  // PCP_DT_INICIO_MINIMO
  TDateTime resto = 0;   // PCP_DT_INI_MINIMO_PP_REST
};
// Both equal the due limit unless the switch is on; then the limit less the
// chain's total and remaining hours.
InicioMinimo CalcularInicioMinimo(TDateTime limite, bool calcula, const Horas& cadeia);

// Start and end of each process laid end to end from `inicio`.
std::vector<std::pair<TDateTime, TDateTime>> PlanejarProcessos(TDateTime inicio,
                                                               const std::vector<double>& horasTransito);

}  // namespace vyn::dbthreads
