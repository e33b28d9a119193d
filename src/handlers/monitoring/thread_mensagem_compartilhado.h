#pragma once
// Routines the handler threads share to read a machine's present state and
// build the dashboard datasets. Class-wide, without state: every routine
// works on the caller's open connection, keeps nothing between calls and
// may run on many threads at once. Nothing is caught here: database errors
// reach the calling handler, whose thread boundary logs them. Missing rows
// are no error; each routine states what it gives then.
#include <functional>
#include <string>

#include "core/datetime.h"
#include "core/mem_table.h"

namespace vyn::data {
class Connection;
}

namespace vyn {

// A machine's process or sensor status text and the moment it refers to.
struct RStatusInfo {
  std::string Status;
  TDateTime Data = 0;
};

// The service type (machine-type code and name) running on a machine.
struct RTipoServico {
  int Codigo = 0;
  std::string Nome;
};

class ThreadMensagemCompartilhado {
 public:
  // ---- machine status records (thread_mensagem_compartilhado_status.cpp) ----

  // The service type that means setup (TCFG_SER of company 1); -1 when the
  // row or the value is missing.
  static int GetCodSetup(data::Connection& ACon);
  // "wsIdle" at the current time without an open report; otherwise the
  // report with the lowest code decides, from its start: "wsSetup" when its
  // service type reads as the same text as the setup type (two missing ones
  // are equal), else "wsMaintenance" for a stop report, else "wsWorking".
  static RStatusInfo InfoMaquinaStatusProcesso(data::Connection& ACon, int pCodMaquina);
  // The sensor's last operation text and the time its current kind began
  // (0 when it has no record of another kind); an empty text at the
  // current time when the machine has no sensor row.
  static RStatusInfo InfoMaquinaStatusSensor(data::Connection& ACon, int pCodMaquina);
  // "smNormal", "smPrevisaoOciosidade", "smGargalo" or "smGargaloGerador":
  // the last of the indicator flags that holds.
  static std::string InfoMaquinaStatusMaquina(data::Connection& ACon, int pCodMaquina);
  // The greatest service type among the machine's open reports, with its
  // name; code 0 and an empty name when there is none.
  static RTipoServico InfoMaquinaTipoServicoEmExecucao(data::Connection& ACon, int pCodMaquina);
  // Today's OEE of the machine; 0 without a row.
  static double InfoMaquinaOEEHoje(data::Connection& ACon, int pCodMaquina);
  static bool InfoMaquinaDentroDoPrazo(int pCodMaquina);
  // The sensor's last readings as a dataset text; empty without a sensor row.
  static std::string InfoMaquinaInfoSensor(data::Connection& ACon, int pCodMaquina);
  // The machine's open reports with the status of each as a dataset text.
  // An idle machine gives one row with its last report end and sensor
  // change time; with pSupervisor that row carries the task in progress
  // instead, and there is no row when there is no such task.
  static std::string InfoMaquinaProcessoEmExecucao(data::Connection& ACon, int pCodMaquina, bool pSupervisor);

  // ---- dashboard datasets (thread_mensagem_compartilhado_dashboard.cpp) ----

  // The empty machine-status table of one dashboard row.
  static MemTable CriarDataSetMaquinas();
  // Today's OEE parts of every machine of every company.
  static MemTable InfoMaquinaOEECompleto(data::Connection& ACon);
  // The machine's previous ("ANT"), current ("ATU") and upcoming ("FUT")
  // tasks with their forecast start and end, as a dataset text. Upcoming
  // tasks follow one another from the end of the current work, or from now.
  static std::string GetCacheTarefaVision(data::Connection& ACon, int pCodMaquina);
  // The dashboard table itself, for callers that add to it.
  static MemTable TarefaVision(data::Connection& ACon, int pCodMaquina);

  // How long an upcoming task lasts, in days, from its "hh:nn:ss" text:
  // empty is 1 minute; hours that are no integer count 0, minutes that are
  // missing or no integer count 1; seconds are not used.
  static TDateTime DuracaoTarefa(const std::string& pTotalHrsTime);

  // The local time the routines use (tests fix it); the real time when empty.
  static void SetClock(std::function<TDateTime()> clock);
  static TDateTime Agora();
};

}  // namespace vyn
