#pragma once
// Routines the handler threads share to read a machine's present state and
// build the dashboard datasets. Class-wide, without state: every routine
// works on the caller's open connection, keeps nothing between calls and
// may run on many threads at once. Nothing is caught here: database errors
// reach the calling handler, whose thread boundary logs them. Missing rows
// are no error; each routine states what it gives then.
#include <functional>
#include <string>
#include <vector>

#include "core/dataset/mem_table.h"
#include "core/datetime.h"
#include "messaging/protmsg.h"
#include "production/bl_apontamento.h"
#include "runtime/alert_message_control.h"
#include "runtime/envio_ordenado.h"

namespace vyn::data {
class Connection;
}

namespace vyn::JUVObjects {
struct KpiMaquina;
}

namespace vyn {

class ClientProtocol;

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
  // The same from indicators already loaded.
  static std::string StatusMaquinaDoKpi(const JUVObjects::KpiMaquina& pKpi);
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

  // ---- the common send (thread_mensagem_compartilhado_envio.cpp) ----

  // A new message from the client's session to ADestinatario, handed to
  // the client (or to the ordered send open on this thread).
  static void SendMessage(ClientProtocol& AMensageria, const std::string& ADestinatario, const std::string& ATipo,
                          const std::string& AAcao, const std::string& AReservado1, const std::string& AReservado2,
                          const std::string& AReservado3, const std::string& AConteudo,
                          const std::string& aParametro4 = {});

  // ---- status pushes (thread_mensagem_compartilhado_push_status.cpp) ----
  // Every push and send below reads the machine's state once and hands all
  // its messages over as one ordered send (see EnvioOrdenado). Errors leave
  // the routine; what was handed over before the error is still sent.
  // The machine's status to every watcher of it in pHolding, the requesting
  // client first: terminals "status.info.result" and "status.maquina"
  // (supervisors then the dashboard messages too), dashboards their row,
  // task lists and end mark.
  static void SendMessageParaTodosMaquinaStatus(data::Connection& ACon, ClientProtocol& AMensageria, int pCodMaquina,
                                                const std::string& pUsuarioDestino, const std::string& pHolding);
  // "status.info.result" then "status.maquina" to one user.
  static void SendMessageParaUsuarioMaquinaStatus(data::Connection& ACon, ClientProtocol& AMensageria, int pCodMaquina,
                                                  const std::string& pUserName, bool pSupervisor);
  // One machine-status row to one dashboard, then its task lists, then the
  // end mark.
  static void SendMessageVisionMaquina(data::Connection& ACon, ClientProtocol& AMensageria, const std::string& pUsuario,
                                       int pCodMaquina, const std::string& pNomeMaquina,
                                       const RStatusInfo& pStatusSensor, const RStatusInfo& pStatusProcesso,
                                       const std::string& pStatusMaquina, bool pDentroPrazo,
                                       const RTipoServico& pTipoServicoExecucao, int pQtdeOperacoes,
                                       double pQtdeOperacoesHoras, bool pSensorizada, double pOEE, bool pApontSimult);

  // ---- task-list pushes (thread_mensagem_compartilhado_push_tarefas.cpp) ----

  // The task list of machine pCodTpMaquina (it carries the machine code) to
  // every watcher of it in the client's holding (its Nome), the requesting
  // client first. pQtdeRegistros is not used. A failure while serving ends
  // the push with "8: " (operator), "9: " (supervisor) or "10: " (dashboard)
  // before the message.
  static void SendMessageListaTarefa(data::Connection& ACon, ClientProtocol& AMensageria, int pCodTpMaquina,
                                     int pQtdeRegistros, const std::string& pUsuarioDestino);
  // "tarefa.result" with the operator list, after "execucao.result" for a
  // machine of several simultaneous services.
  static void SendMessageListaTarefaOperador(data::Connection& ACon, ClientProtocol& AMensageria,
                                             const std::string& pUsuario, int pCodMaquina, int pCodFuncionario);
  // "execucao.result" with the machine's services in execution.
  static void SendMessageListaExecucao(data::Connection& ACon, ClientProtocol& AMensageria, const std::string& pUsuario,
                                       int pCodMaquina, int pCodFuncionario, int pQtdeRegistros);
  // "tarefa.result" with the supervisor list, Parametro2 = pAcaoSolicitacao.
  static void SendMessageListaTarefaSupervisor(data::Connection& ACon, ClientProtocol& AMensageria,
                                               const std::string& pUsuario, int pCodMaquina,
                                               const std::string& pAcaoSolicitacao);
  // The supervisor list as dataset text.
  static std::string GetCacheTarefaSupervisor(data::Connection& ACon, int pCodMaquina);
  // "vision.maquinas.tarefa.result" (empty Parametro1) with the dashboard
  // task lists.
  static void SendMessageVisionMaquinaTarefa(data::Connection& ACon, ClientProtocol& AMensageria, int pCodMaquina,
                                             const std::string& pUsuario);
  // The operator list and the services in execution as dataset texts.
  static std::string GetCacheTarefaOperador(data::Connection& ACon, int pCodMaquina);
  static std::string GetCacheListaExecucao(data::Connection& ACon, int pCodMaquina);

  // ---- report and lookup routines (thread_mensagem_compartilhado_apontamento.cpp) ----

  // Opens one report per process of the record, in order, at pINICIO (now
  // when 0 or less), with the service type the operator chose when the
  // machine asks for it, else the machine's own. Empty when every report
  // was written; otherwise one line "Erro ao inserir um registro na
  // TAPONTA_ABERTO: processo " + code for each whose insert failed. An
  // error leaves the earlier reports open.
  static std::string ApontamentoGrupoAbrir(data::Connection& ACon, ClientProtocol* AMensageria,
                                           const JUVObjects::Apontamento& pApontamento, EOrigemApontamento pORIGEM,
                                           const BLApontamento::CamposAdc& campos, const std::string& pVersao,
                                           TDateTime pINICIO);
  // True when an open report of any company has the process.
  static bool ApontamentoAberto(data::Connection& ACon, const std::string& pCodPP);
  // The right (CNIVEIS_MODULOS.ACAO) a relevant event asks for: 110 to 200
  // for 1 to 10, 210 for 11, 60, 70, 80, 90 and 100 for themselves, else 0.
  static int AcaoDoFatoRelevante(int pCodFatoRelevante);
  // The alert-app users of company 1 with the event's right in the module
  // whose app reported in the last 40 days.
  static TArrayAlertUserInfo GetUsuariosAlert(data::Connection& ACon, const std::string& pCodModulo,
                                              int pCodFatoRelevante, const std::string& AChaveEmpresa);
  // The temporary folder with a trailing "/".
  static std::string GetTempDir();
  // Registers the user as a watcher of the machine; a new entry is sent
  // "apontamento.monitor"/"lista". Always false.
  static bool AtualizarMaquinaMonitorada(data::Connection& ACon, ClientProtocol& AMensageria,
                                         const std::string& pUsuarioMensageria, const std::string& pChaveEmpresa,
                                         const std::string& pDispositivo, int pCodFuncionario, int pCodMaquina);
  // The badge (TFUNCION.INDENTIFICACAO) of employee pCodigo of company 1;
  // empty when there is none.
  static std::string GetFuncionarioIdentificacao(data::Connection& ACon, int pCodigo);

  // ---- image shrinking (thread_mensagem_compartilhado_imagem.cpp) ----

  // A picture the header test recognises becomes a Windows bitmap file whose
  // longer side is at most pSize (the shorter side's fraction dropped); a
  // smaller one keeps its size and is converted too. Anything else, an EMF
  // (no decoder) and a picture beyond 10,000 pixels a side or 25 Mpx stay as
  // they are, the last two with a log line. Data that does not decode throws,
  // pStream untouched; so does a side that would shrink to 0 pixels. The
  // pictures of the process are shrunk one at a time.
  static void ReduzirDimensaoImagem(std::string& pStream, int pSize);

  // ---- material lists and tracking (thread_mensagem_compartilhado_material.cpp) ----
  // The tables are the caller's (layouts in thread_mensagem_compartilhado_material.h);
  // rows are appended. Nothing is written to the database; display lines are
  // cut to 490 characters.

  // The sub-order's purchased materials (those shown to the operator) and
  // materials for industrialisation, each followed by its tracking rows.
  // Always the empty text.
  static std::string GetListaMaterialJUV5(data::Connection& pConnection, MemTable& pMemMaterial, MemTable& pMemRastreio,
                                          int pCodEmpresa, int pCodOs, int pCodOsAux);
  // Request, quotation, purchase order and receipt rows of material row
  // `pLinha`, depth first.
  static void GetRastreioMaterialJUV5(data::Connection& pConnection, const MemTable& pMemMaterial, size_t pLinha,
                                      MemTable& pMemRastreio);
  // Receipt rows of material row `pLinha`, each followed by its returns.
  static void GetRastreioIndJUV5(data::Connection& pConnection, const MemTable& pMemMaterial, size_t pLinha,
                                 MemTable& pMemRastreio);
};

}  // namespace vyn
