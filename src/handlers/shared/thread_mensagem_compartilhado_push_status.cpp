// A machine's status pushed to the clients that watch it: terminals get the
// status and the indicator status, dashboards one machine-status row with
// its task lists. The state is read once per push and the same values go to
// every watcher.
#include <string>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/thread_mensagem_compartilhado_push.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

// The machine's state as one push shows it.
struct EstadoMaquina {
  // Kept whole because the terminals' queue figures are taken from it when their message is sent,
  // while the dashboard row has its own copies in linha.
  JUVObjects::KpiMaquina kpi;
  RStatusInfo statusProcesso;
  std::string processoEmExecucao;
  std::string infoSensor;
  push::LinhaVision linha;
};

// Read in this order, before anything is sent: a failure sends nothing.
EstadoMaquina LerEstado(data::Connection& ACon, int pCodMaquina) {
  EstadoMaquina e;
  // The indicators come first because the machine status and both queue figures of the row are
  // derived from them further down.
  JUVObjects::KpiMaquinaDB::Load(ACon, e.kpi, pCodMaquina);
  e.statusProcesso = TMC::InfoMaquinaStatusProcesso(ACon, pCodMaquina);
  // The flag is the one SendMessageParaUsuarioMaquinaStatus fills with pSupervisor. A push to all
  // watchers passes false, so supervisors among them get the same text as the terminals.
  e.processoEmExecucao = TMC::InfoMaquinaProcessoEmExecucao(ACon, pCodMaquina, false);
  e.infoSensor = TMC::InfoMaquinaInfoSensor(ACon, pCodMaquina);
  push::LinhaVision& l = e.linha;
  l.codMaquina = pCodMaquina;
  l.statusProcesso = e.statusProcesso;
  l.statusSensor = TMC::InfoMaquinaStatusSensor(ACon, pCodMaquina);
  l.statusMaquina = TMC::StatusMaquinaDoKpi(e.kpi);
  l.dentroPrazo = TMC::InfoMaquinaDentroDoPrazo(pCodMaquina);
  l.qtdeOperacoes = e.kpi.QTDE_OP_FILA_SEM_ZERO;
  l.qtdeOperacoesHoras = e.kpi.QTDE_OP_FILA_HORAS_SEM_ZERO;
  l.tipoServico = TMC::InfoMaquinaTipoServicoEmExecucao(ACon, pCodMaquina);
  l.oee = TMC::InfoMaquinaOEEHoje(ACon, pCodMaquina);
  JUVObjects::Maquina maquina;
  JUVObjects::MaquinaDB::Load(ACon, maquina, pCodMaquina);
  l.nomeMaquina = maquina.NOME;
  l.sensorizada = maquina.SENSORIZADA;
  l.apontSimult = maquina.MULT_SERVICOS;
  // Filled for every machine. TabelaLinha decides whether it is sent and blanks it unless the
  // machine takes several simultaneous services.
  l.opExecucao = e.processoEmExecucao;
  return e;
}

// Process status, "#" and its time as peers read it (local time, "Z").
std::string StatusComData(const RStatusInfo& status) { return status.Status + "#" + DateToISO8601(status.Data); }

void EnviarStatusInfo(ClientProtocol& m, const std::string& usuario, int pCodMaquina, const RStatusInfo& processo,
                      const std::string& processoEmExecucao, const std::string& infoSensor) {
  // The receiver tells the values apart by position: machine code, status with its time, process
  // in execution, sensor information. Keep the order when editing.
  TMC::SendMessage(m, usuario, "apontamento.maquina", "status.info.result", std::to_string(pCodMaquina),
                   StatusComData(processo), processoEmExecucao, infoSensor);
}

// Queue hours in the regional form with 15 significant digits.
void EnviarStatusMaquina(ClientProtocol& m, const std::string& usuario, int pCodMaquina,
                         const std::string& statusMaquina, const JUVObjects::KpiMaquina& kpi) {
  TMC::SendMessage(m, usuario, "maquina", "status.maquina", std::to_string(pCodMaquina), statusMaquina,
                   std::to_string(kpi.QTDE_OP_FILA_SEM_ZERO), FloatToStr(kpi.QTDE_OP_FILA_HORAS_SEM_ZERO));
}

// Builds a table of exactly one row on the layout of CriarDataSetMaquinas, so a column named here
// must exist there as well.
MemTable TabelaLinha(const push::LinhaVision& l) {
  MemTable t = TMC::CriarDataSetMaquinas();
  const size_t r = t.AppendRow();
  t.Set(r, "COD_MAQUINA", Value(l.codMaquina));
  t.Set(r, "NOME_MAQUINA", Value(l.nomeMaquina));
  t.Set(r, "STATUS_SENSOR", Value(l.statusSensor.Status));
  t.Set(r, "STATUS_SENSOR_DATA", Value::FromDateTime(l.statusSensor.Data));
  t.Set(r, "STATUS_PROCESSO", Value(l.statusProcesso.Status));
  t.Set(r, "STATUS_PROCESSO_DATA", Value::FromDateTime(l.statusProcesso.Data));
  t.Set(r, "STATUS_MAQUINA", Value(l.statusMaquina));
  // DENTRO_PRAZO travels as the text "1" or "0", unlike SENSORIZADA and APONT_SIMULT below, which
  // are the numbers 1 and 0.
  t.Set(r, "DENTRO_PRAZO", Value(l.dentroPrazo ? "1" : "0"));
  t.Set(r, "TIPO_SERVICO_EXECUCAO", Value(l.tipoServico.Codigo));
  t.Set(r, "TIPO_SERVICO_EXECUCAO_NOME", Value(l.tipoServico.Nome));
  t.Set(r, "QTDE_OPERACOES", Value(l.qtdeOperacoes));
  t.Set(r, "QTDE_OPERACOES_HORAS", Value(l.qtdeOperacoesHoras));
  t.Set(r, "SENSORIZADA", Value(l.sensorizada ? 1 : 0));
  t.Set(r, "APONT_SIMULT", Value(l.apontSimult ? 1 : 0));
  // The open reports go out only with APONT_SIMULT at 1. Otherwise the column is an empty text,
  // even when linha holds one.
  t.Set(r, "OP_EXECUCAO", Value(l.apontSimult ? l.opExecucao : std::string()));
  t.Set(r, "OEE", Value(l.oee));
  return t;
}

}  // namespace

namespace push {

void EnviarVisionMaquina(ClientProtocol& m, const std::string& usuario, const LinhaVision& linha,
                         ListasDaMaquina& listas) {
  const std::string codigo = std::to_string(linha.codMaquina);
  TMC::SendMessage(m, usuario, "indicadores", "vision.maquinas.result", codigo, "", "",
                   VYNFDTransport::ConvertToString(TabelaLinha(linha)));
  // The list text is read the first time a dashboard needs it and reused for the next ones. This
  // message has no machine code among its parameters; the row before it and the end mark after it
  // do.
  TMC::SendMessage(m, usuario, "indicadores", "vision.maquinas.tarefa.result", "", "", "", listas.Vision());
  TMC::SendMessage(m, usuario, "indicadores", "vision.maquinas.fim", codigo, "", "", "");
}

}  // namespace push

void ThreadMensagemCompartilhado::SendMessageParaTodosMaquinaStatus(data::Connection& ACon, ClientProtocol& AMensageria,
                                                                    int pCodMaquina, const std::string& pUsuarioDestino,
                                                                    const std::string& pHolding) {
  const TArrayMonitoramentoMaquina watchers =
      ControleMonitoramentoMaquina::GetPorMaquina(pHolding, std::to_string(pCodMaquina));
  // A machine nobody watches costs no reads: every report would pay for
  // them, and twice, with the ledger's own refresh request.
  if (watchers.empty()) return;
  // The state is complete before the first message leaves, and e is const from then on, so
  // watchers served late see the same values as the first.
  const EstadoMaquina e = LerEstado(ACon, pCodMaquina);
  // Shared by the whole loop so that the task lists are read once at most. If only terminals
  // without supervisor rights are watching, they are not read at all.
  push::ListasDaMaquina listas(ACon, pCodMaquina);
  // Lives until the function returns and so spans the messages to all watchers. It is created
  // after LerEstado, which keeps the state reads outside it.
  EnvioOrdenado envio(AMensageria);
  // With watchers A, B, C and B as the requester, the order is B, C, A. If the requester is not
  // watching, it is C, B, A.
  push::RequisitantePrimeiro(watchers, pUsuarioDestino, [&](const RMonitoramentoMaquina& w) {
    // A dashboard skips this block and gets only the row and its lists. A plain terminal gets the
    // two status messages and stops, while a supervisor terminal gets those and then the dashboard
    // messages as well.
    if (!w.Vision) {
      EnviarStatusInfo(AMensageria, w.UserName, pCodMaquina, e.statusProcesso, e.processoEmExecucao, e.infoSensor);
      EnviarStatusMaquina(AMensageria, w.UserName, pCodMaquina, e.linha.statusMaquina, e.kpi);
      if (!w.Supervisor) return;
    }
    push::EnviarVisionMaquina(AMensageria, w.UserName, e.linha, listas);
  });
}

void ThreadMensagemCompartilhado::SendMessageParaUsuarioMaquinaStatus(data::Connection& ACon,
                                                                      ClientProtocol& AMensageria, int pCodMaquina,
                                                                      const std::string& pUserName, bool pSupervisor) {
  EnvioOrdenado envio(AMensageria);
  const RStatusInfo processo = InfoMaquinaStatusProcesso(ACon, pCodMaquina);
  // Unlike the push to all watchers, the text here depends on whether this one user is a
  // supervisor.
  const std::string emExecucao = InfoMaquinaProcessoEmExecucao(ACon, pCodMaquina, pSupervisor);
  const std::string infoSensor = InfoMaquinaInfoSensor(ACon, pCodMaquina);
  // This message leaves before the indicators are loaded, so if that load throws, the user has
  // already received the first of the two messages.
  EnviarStatusInfo(AMensageria, pUserName, pCodMaquina, processo, emExecucao, infoSensor);
  JUVObjects::KpiMaquina kpi;
  JUVObjects::KpiMaquinaDB::Load(ACon, kpi, pCodMaquina);
  EnviarStatusMaquina(AMensageria, pUserName, pCodMaquina, StatusMaquinaDoKpi(kpi), kpi);
}

void ThreadMensagemCompartilhado::SendMessageVisionMaquina(
    data::Connection& ACon, ClientProtocol& AMensageria, const std::string& pUsuario, int pCodMaquina,
    const std::string& pNomeMaquina, const RStatusInfo& pStatusSensor, const RStatusInfo& pStatusProcesso,
    const std::string& pStatusMaquina, bool pDentroPrazo, const RTipoServico& pTipoServicoExecucao, int pQtdeOperacoes,
    double pQtdeOperacoesHoras, bool pSensorizada, double pOEE, bool pApontSimult) {
  // The caller supplies the row's values ready made; only the open reports and the task lists are
  // read here. Fields are assigned by name, because several neighbouring parameters share a type
  // and would be easy to swap.
  push::LinhaVision l;
  l.codMaquina = pCodMaquina;
  l.nomeMaquina = pNomeMaquina;
  l.statusSensor = pStatusSensor;
  l.statusProcesso = pStatusProcesso;
  l.statusMaquina = pStatusMaquina;
  l.dentroPrazo = pDentroPrazo;
  l.tipoServico = pTipoServicoExecucao;
  l.qtdeOperacoes = pQtdeOperacoes;
  l.qtdeOperacoesHoras = pQtdeOperacoesHoras;
  l.sensorizada = pSensorizada;
  l.oee = pOEE;
  l.apontSimult = pApontSimult;
  // Read only when it will be used, since TabelaLinha sends an empty text for other machines. It
  // takes place before the first message, so a failure here sends nothing.
  if (pApontSimult) l.opExecucao = InfoMaquinaProcessoEmExecucao(ACon, pCodMaquina, false);
  push::ListasDaMaquina listas(ACon, pCodMaquina);
  EnvioOrdenado envio(AMensageria);
  push::EnviarVisionMaquina(AMensageria, pUsuario, l, listas);
}

}  // namespace vyn
