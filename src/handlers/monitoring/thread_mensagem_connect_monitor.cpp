/*
 * Keeps the list of machines each terminal or dashboard watches and answers its requests for
 * attachments and machine rows. JobExecute picks one method by the message's action. The
 * registering actions drop old entries, then store one entry per row of the message body in
 * ControleMonitoramentoMaquina, which is shared by all handlers, and push each machine's status.
 * ProgramacaoFabrica later reads those entries back, so it sends nothing to a sender that has not
 * registered. FBlocoErro holds the step under way throughout.
 */
#include "handlers/monitoring/thread_mensagem_connect_monitor.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "core/regional.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

constexpr const char* kTipo = "apontamento.monitor";
// Spent once per status push on the thread that runs the handler, so registering 10 machines waits
// at least 500 ms in all.
constexpr std::chrono::milliseconds kPausaAntesDoStatus{50};

// The attachments of the process, and those of the process it was copied
// from. The second part's sub-order join compares the order code with both
// the order and the sub-order columns of TOS_AUX, as plants have it.
constexpr const char* kInstrucoesSql =
    "select A.COD_OS, A.COD_OS_AUX, P.CODIGO as COD_PROCESSO, A.CODIGO, A.NOME_ARQUIVO"
    " from TPRO_PRO_ANEXOS A"
    " join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX"
    " and A.COD_PROCESSO = P.AUT_"
    " where P.CODIGO = :CODIGO"
    " union"
    " select A.COD_OS, A.COD_OS_AUX, P.CODIGO as COD_PROCESSO, A.CODIGO, A.NOME_ARQUIVO"
    " from TPRO_PRO_ANEXOS A"
    " join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.COD_OS_AUX"
    " and A.COD_PROCESSO = P.AUT_"
    " join TOS_AUX X on X.COD_EMPRESA = A.COD_EMPRESA and X.COD_OS = A.COD_OS and X.CODIGO = A.COD_OS"
    " and X.COD_OS_AUX_ORIG > 0"
    " where P.CODIGO in (select O.COD_PRO_PRO_ORIG from TPRO_PRO O where O.CODIGO = :CODIGO)";

// The drawings of the sub-order, and those of the sub-order it was copied
// from.
constexpr const char* kDesenhosSql =
    "select D.COD_EMPRESA, D.COD_OS, D.COD_OS_AUX, D.CODIGO, D.NOME_ARQUIVO"
    " from TOS_AUX_DESENHOS D"
    " where D.COD_EMPRESA = :COD_EMPRESA and D.COD_OS = :COD_OS and D.COD_OS_AUX = :COD_OS_AUX"
    " union"
    " select D.COD_EMPRESA, D.COD_OS, D.COD_OS_AUX, D.CODIGO, D.NOME_ARQUIVO"
    " from TOS_AUX_DESENHOS D"
    " join TOS_AUX X on X.COD_EMPRESA = D.COD_EMPRESA and X.COD_OS_ORIG = D.COD_OS"
    " and X.COD_OS_AUX_ORIG = D.COD_OS_AUX"
    " where X.COD_EMPRESA = :COD_EMPRESA and X.COD_OS = :COD_OS and X.CODIGO = :COD_OS_AUX"
    " order by CODIGO";

}  // namespace

ThreadMensagemConnectMonitor::ThreadMensagemConnectMonitor(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {}

void ThreadMensagemConnectMonitor::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  // The middle text continues the step numbers of FBlocoErro: "10" stands just before the "11"
  // that RegistrarFuncionario sets first. A new action needs numbers that no other step uses, or
  // an error line no longer tells where it arose.
  static constexpr Acao<ThreadMensagemConnectMonitor> kAcoes[] = {
      {"registrar", "1", &ThreadMensagemConnectMonitor::Registrar},
      {"registrar.funcionario", "10", &ThreadMensagemConnectMonitor::RegistrarFuncionario},
      {"stop", "19", &ThreadMensagemConnectMonitor::Stop},
      {"instrucao.lista", "24", &ThreadMensagemConnectMonitor::ListaInstrucoes},
      {"desenho.lista", "28", &ThreadMensagemConnectMonitor::ListaDesenhos},
      {"programacao.fabrica", "34", &ThreadMensagemConnectMonitor::ProgramacaoFabrica},
  };
  ExecutarAcoes(*this, kAcoes, "45");
}

std::string ThreadMensagemConnectMonitor::Holding() const {
  // Registrations are stored and later filtered with this same text. If one side took the name
  // from elsewhere, ProgramacaoFabrica would skip the sender's own entries.
  return FMensageria ? FMensageria->Nome() : FConDefName;
}

MemTable ThreadMensagemConnectMonitor::LinhasDaMensagem() const {
  MemTable linhas;
  VYNFDTransport::ConvertFromString(linhas, FMensagem.Mensagem);
  return linhas;
}

void ThreadMensagemConnectMonitor::EnviarStatus(int codMaquina, bool supervisor) {
  // The pause comes before the client check, so it passes even when there is no client to send
  // through.
  std::this_thread::sleep_for(kPausaAntesDoStatus);
  if (FMensageria)
    TMC::SendMessageParaUsuarioMaquinaStatus(FConnection, *FMensageria, codMaquina, FMensagem.IDOrigem, supervisor);
}

// ---- "registrar" ----------------------------------------------------------

void ThreadMensagemConnectMonitor::Registrar() {
  // The step is set before the call it covers, because an exception leaves the last value in place
  // for the error line.
  FBlocoErro = "2";
  // Old entries go before the body is read, so the new rows replace the earlier list instead of
  // adding to it. A body without rows leaves the sender watching nothing.
  ControleMonitoramentoMaquina::DeleteByUserName(FMensagem.IDOrigem);
  FBlocoErro = "3";
  const MemTable linhas = LinhasDaMensagem();
  for (size_t r = 0; r < linhas.RowCount(); ++r) RegistrarLinha(linhas, r);
  FBlocoErro = "9";
}

void ThreadMensagemConnectMonitor::RegistrarLinha(const MemTable& linhas, size_t row) {
  FBlocoErro = "4";
  RMonitoramentoMaquina e;
  e.UserName = FMensagem.IDOrigem;
  // There is no fallback value here: a P1 that is not a number ends the request before this row is
  // stored. The conversion runs per row, so an empty body never reaches it.
  e.Codigo = StrToInt(FMensagem.Parametro1);
  e.Holding = Holding();
  e.Dispositivo = FMensagem.Parametro3;
  FBlocoErro = "5";
  e.Funcionario = linhas.Get(row, "COD_FUNCIONARIO").AsString();
  e.Maquina = linhas.Get(row, "COD_MAQUINA").AsString();
  // Blanks around the mark are ignored but letter case counts: "SP " is a supervisor, "sp" is not.
  e.Supervisor = Trim(FMensagem.Parametro2) == "SP";
  FBlocoErro = "6";
  ControleMonitoramentoMaquina::Update(e);
  FBlocoErro = "7";
  // The entry is already stored at this point. An empty or non-numeric machine becomes -1 and only
  // the status push is left out; the loop in Registrar goes on with the next row.
  const int maquina = StrToIntDef(Trim(e.Maquina), -1);
  if (maquina <= 0) return;
  FBlocoErro = "8";
  EnviarStatus(maquina, e.Supervisor);
}

// ---- "registrar.funcionario" ----------------------------------------------

void ThreadMensagemConnectMonitor::RegistrarFuncionario() {
  FBlocoErro = "11";
  // Checked before anything is deleted, so a P1 that is not a number leaves the employee's entries
  // as they were and ends without an error.
  const std::optional<int> lido = TryStrToInt(FMensagem.Parametro1);
  if (!lido) return;
  const int funcionario = *lido;
  FBlocoErro = "12";
  // Only this plant's: the same employee code means another person elsewhere.
  const std::string holding = Holding();
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByCodigo(funcionario))
    if (e.Holding == holding) ControleMonitoramentoMaquina::Delete(e);
  FBlocoErro = "13";
  const MemTable linhas = LinhasDaMensagem();
  for (size_t r = 0; r < linhas.RowCount(); ++r) RegistrarFuncionarioLinha(linhas, r, funcionario);
  FBlocoErro = "18";
}

void ThreadMensagemConnectMonitor::RegistrarFuncionarioLinha(const MemTable& linhas, size_t row, int funcionario) {
  FBlocoErro = "14";
  RMonitoramentoMaquina e;
  e.UserName = FMensagem.IDOrigem;
  // The employee comes from P1 for both Codigo and Funcionario; the row supplies only the machine.
  // Codigo is what GetByCodigo searches by when the employee registers again.
  e.Codigo = funcionario;
  e.Holding = Holding();
  e.Dispositivo = FMensagem.Parametro3;
  e.Funcionario = std::to_string(funcionario);
  FBlocoErro = "15";
  e.Maquina = linhas.Get(row, "COD_MAQUINA").AsString();
  FBlocoErro = "16";
  ControleMonitoramentoMaquina::Update(e);
  FBlocoErro = "17";
  // P2 is not read for this action, so the status is always requested in its non-supervisor form.
  EnviarStatus(CelulaInteira(linhas, row, "COD_MAQUINA"), false);
}

// ---- "stop" ---------------------------------------------------------------

void ThreadMensagemConnectMonitor::Stop() {
  FBlocoErro = "20";
  // Works by sender name alone, so entries that the same employee holds under another sender
  // remain.
  ControleMonitoramentoMaquina::DeleteByUserName(FMensagem.IDOrigem);
  FBlocoErro = "23";
}

// ---- the attachment lists ---------------------------------------------------

void ThreadMensagemConnectMonitor::ListaInstrucoes() {
  FBlocoErro = "25";
  // P1 is bound as the text received, without conversion, and the one value serves both halves of
  // the union. The union also removes a row that both halves return.
  const MemTable lista = FConnection.Query(kInstrucoesSql, {{"CODIGO", FMensagem.Parametro1}});
  FBlocoErro = "26";
  const std::string texto = VYNFDTransport::ConvertToString(lista);
  FBlocoErro = "27";
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, "", texto);
}

void ThreadMensagemConnectMonitor::ListaDesenhos() {
  FBlocoErro = "29";
  data::Params chave;
  // A part that is missing or not a number becomes -1, so the query still runs and the sender
  // still gets its ".result" message instead of silence.
  chave.Set("COD_EMPRESA", StrToIntDef(Trim(FMensagem.Parametro1), -1))
      .Set("COD_OS", StrToIntDef(Trim(FMensagem.Parametro2), -1))
      .Set("COD_OS_AUX", StrToIntDef(Trim(FMensagem.Parametro3), -1));
  FBlocoErro = "30";
  const MemTable lista = FConnection.Query(kDesenhosSql, chave);
  FBlocoErro = "31";
  const std::string texto = VYNFDTransport::ConvertToString(lista);
  FBlocoErro = "32";
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, texto);
  FBlocoErro = "33";
}

// ---- "programacao.fabrica" --------------------------------------------------

void ThreadMensagemConnectMonitor::ProgramacaoFabrica() {
  FBlocoErro = "35";
  // Must come before the ordered send, which dereferences the client.
  if (!FMensageria) return;
  const std::string holding = Holding();
  // One ordered send for every machine: a dashboard pairs each task list
  // with the row before it.
  EnvioOrdenado envio(*FMensageria);
  // Entries without a machine are stored by RegistrarLinha too, so they are filtered out here;
  // EnviarLinhaVision converts the text with no fallback. Entries of another holding are skipped
  // because their machine codes belong to a different database than FConnection.
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(FMensagem.IDOrigem))
    if (e.Holding == holding && !Trim(e.Maquina).empty()) EnviarLinhaVision(e);
}

void ThreadMensagemConnectMonitor::EnviarLinhaVision(const RMonitoramentoMaquina& e) {
  FBlocoErro = "36";
  const int codigo = StrToInt(Trim(e.Maquina));
  JUVObjects::Maquina maquina;
  // Leaves out this machine only; the caller's loop continues with the next entry.
  if (!JUVObjects::MaquinaDB::Load(FConnection, maquina, codigo)) return;  // not a machine of company 1
  FBlocoErro = "37";
  JUVObjects::KpiMaquina kpi;
  // The result is not tested, so a machine without indicator figures still gets its row.
  JUVObjects::KpiMaquinaDB::Load(FConnection, kpi, codigo);
  FBlocoErro = "38";
  // A machine without a sensor or an open report does not stop the row: the sensor text is then
  // empty and the process reads "wsIdle", both at the current time.
  const RStatusInfo sensor = TMC::InfoMaquinaStatusSensor(FConnection, maquina.CODIGO);
  FBlocoErro = "39";
  const RStatusInfo processo = TMC::InfoMaquinaStatusProcesso(FConnection, maquina.CODIGO);
  FBlocoErro = "40";
  const std::string statusMaquina = TMC::InfoMaquinaStatusMaquina(FConnection, maquina.CODIGO);
  const bool dentroPrazo = TMC::InfoMaquinaDentroDoPrazo(maquina.CODIGO);
  FBlocoErro = "41";
  const RTipoServico tipoServico = TMC::InfoMaquinaTipoServicoEmExecucao(FConnection, maquina.CODIGO);
  FBlocoErro = "42";
  const double oee = TMC::InfoMaquinaOEEHoje(FConnection, maquina.CODIGO);
  FBlocoErro = "43";
  // Sent last, once every value has been read, so a failing query above means no partial row for
  // this machine. The receiver is the entry's user, which is the sender, since the entries were
  // selected by that name.
  TMC::SendMessageVisionMaquina(FConnection, *FMensageria, e.UserName, maquina.CODIGO, maquina.NOME, sensor, processo,
                                statusMaquina, dentroPrazo, tipoServico, kpi.QTDE_OP_FILA_SEM_ZERO,
                                kpi.QTDE_OP_FILA_HORAS_SEM_ZERO, maquina.SENSORIZADA, oee, maquina.MULT_SERVICOS);
}

}  // namespace vyn
