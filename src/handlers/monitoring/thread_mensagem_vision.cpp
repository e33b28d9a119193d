/*
 * Answers the requests of plant dashboards by picking a member function from the Tipo and Acao of
 * the message. Registration and the plant layout send several messages in a fixed order: each
 * opens an EnvioOrdenado and then sends through ResponderOrdenado, while the reload and login
 * answers go through Responder. Login also passes a changed copy of the request to the indicator
 * handler on the pool. The plant layout leaves a watch entry for each machine, and a reload
 * deletes the session's entries that carry the same Vision mark.
 */
#include "handlers/monitoring/thread_mensagem_vision.h"

#include <optional>
#include <stdexcept>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/controle.h"
#include "runtime/handler_pool.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

// Bound wherever a statement here has a COD_EMPRESA parameter, and also passed when a device
// number is reserved.
constexpr int kEmpresa = 1;

// The active machines placed in sectors, with every column of their place.
constexpr const char* kSqlPlanta =
    "select M.NOME, M.SENSORIZADA, M.INFORMAR_TP_SERVICO,"
    " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT, S.*"
    " from TAP_SETOR_MAQUINAS S"
    " join TMAQUINA M on M.COD_EMPRESA = S.COD_EMPRESA and M.CODIGO = S.COD_MAQUINA"
    " where S.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0";

}  // namespace

// The whole context is kept besides the parts given to the base, because Autenticacao builds a
// second handler from it.
ThreadMensagemVision::ThreadMensagemVision(const HandlerContext& context, ThreadsPeriodicas threads)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FContexto(context),
      FThreads(threads),
      FControleVision(context.controleVision) {}

// Each table belongs to one Tipo, so an Acao is looked up only among the actions of its own type:
// "planta" sent under "vision" does not reach Planta.
void ThreadMensagemVision::JobExecute() {
  static constexpr Acao<ThreadMensagemVision> kVision[] = {
      {"recarregar.configuracao", "recarregar.configuracao", &ThreadMensagemVision::RecarregarConfiguracao},
      {"autenticacao", "autenticacao", &ThreadMensagemVision::Autenticacao},
      {"registrar", "registrar", &ThreadMensagemVision::Registrar},
  };
  static constexpr Acao<ThreadMensagemVision> kPlantaFabrica[] = {
      {"planta", "planta", &ThreadMensagemVision::Planta},
  };
  if (FMensagem.Tipo == "vision") ExecutarAcoes(*this, kVision, "fim");
  if (FMensagem.Tipo == "plantafabrica") ExecutarAcoes(*this, kPlantaFabrica, "fim");
}

// ---- "recarregar.configuracao" ----------------------------------------------

void ThreadMensagemVision::RecarregarConfiguracao() {
  // Without a messaging object there is neither a session whose entries could be deleted nor a way
  // to tell the dashboards.
  if (!FMensageria) return;
  // Dashboards hold their entries under the plant's name or their own key,
  // never under the session: they keep them across a reload, and replace
  // them when they ask for their machines again.
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetAll(FMensageria->SessionID()))
    if (e.Vision) ControleMonitoramentoMaquina::Delete(e);
  // The deletion above goes by session and does not depend on this object. Parametro4 selects only
  // the dashboards that are told to reload, not the entries that are deleted.
  if (!FControleVision) return;
  for (const RAplicativo& a : FControleVision->GetAplicativos(FMensagem.Parametro4))
    Responder(a.Usuario, "vision", "programacao.fabrica", "recarregar", "", "", "");
}

// ---- "autenticacao" ---------------------------------------------------------

void ThreadMensagemVision::Autenticacao() {
  // Sent before the database check, so a request that names another database has its answer
  // already when the exception ends it.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1, "True", "", "");
  // The indicator work opens the database the request names: only this
  // plant's own, or any client could make the server open another.
  if (!SameText(FMensagem.Parametro5, FConDefName))
    throw std::runtime_error("indicadores não iniciados: a base \"" + FMensagem.Parametro5 +
                             "\" não é a desta planta");
  // Works on copies, so FMensagem keeps its own Tipo and Acao. The new handler sees "indicadores"
  // and "tkpi" in their place, with the parameters and the origin of the login request unchanged.
  HandlerContext c = FContexto;
  c.message = FMensagem;
  c.message.Tipo = "indicadores";
  c.message.Acao = "tkpi";
  HandlerPool::Instance().Start(std::make_unique<ThreadMensagemIndicadores>(c, FThreads));
}

// ---- "registrar" ------------------------------------------------------------

void ThreadMensagemVision::Registrar() {
  // Checked before anything is written: without a messaging object no number is reserved and no
  // device row is inserted. ResponderOrdenado relies on this check, as it uses FMensageria without
  // testing it.
  if (!FMensageria) return;
  // A new device hears its number before its configuration.
  EnvioOrdenado envio(*FMensageria);
  // The argument is evaluated first, so a "registrar.result" sent by NumeroDoDispositivo goes out
  // ahead of "configuracao". Both fall within the ordered send opened above.
  EnviarConfiguracao(NumeroDoDispositivo());
}

// A device is known only when its number and its identification both match one row. With the right
// number but another identification, or with a text such as "abc" as number, it falls through to
// the registration below and gets a new number.
int ThreadMensagemVision::NumeroDoDispositivo() {
  // The device number meets an integer column, which on the plants' SQL
  // Server ignores blanks around it; a text that is no number finds none.
  if (const std::optional<int> dispositivo = TryStrToInt(Trim(FMensagem.Parametro1))) {
    // The search goes by ID_DISPOSITIVO, but the number used from here on is the row's CODIGO.
    const Value codigo = FConnection.QueryValue(
        "select CODIGO from TVISION where ID_DISPOSITIVO = :ID_DISPOSITIVO and IDENTIFICACAO = :IDENTIFICACAO",
        {{"ID_DISPOSITIVO", *dispositivo}, {"IDENTIFICACAO", FMensagem.Parametro2}});
    if (!codigo.IsNull()) {
      const int numero = static_cast<int>(codigo.AsInteger());
      // One parameter set serves both updates: CODIGO is the key in TVISION and is compared with
      // COD_VISION in the configuration link, so both rows carry the identification just received.
      const data::Params chave{
          {"COD_EMPRESA", kEmpresa}, {"CODIGO", numero}, {"IDENTIFICACAO", FMensagem.Parametro2}};
      FConnection.Execute(
          "update TVISION set IDENTIFICACAO = :IDENTIFICACAO where COD_EMPRESA = :COD_EMPRESA and CODIGO = :CODIGO",
          chave);
      FConnection.Execute(
          "update TCFG_VISION_VISIONS set ID_VISION = :IDENTIFICACAO"
          " where COD_EMPRESA = :COD_EMPRESA and COD_VISION = :CODIGO",
          chave);
      return numero;
    }
  }
  // The number must be reserved before the insert, which uses it as the key of the row.
  const int numero = static_cast<int>(UBLFuncoes::ReservarNumeros(FConnection, "TVISION", 1, kEmpresa));
  // CODIGO is bound twice, so the device number equals the row's code. A device told 57 sends "57"
  // the next time with the same identification, and the lookup above finds this row.
  FConnection.Execute(
      "insert into TVISION (COD_EMPRESA, CODIGO, IDENTIFICACAO, ID_DISPOSITIVO)"
      " values (:COD_EMPRESA, :CODIGO, :IDENTIFICACAO, :CODIGO)",
      {{"COD_EMPRESA", kEmpresa}, {"CODIGO", numero}, {"IDENTIFICACAO", FMensagem.Parametro2}});
  // Only a new device gets this message; a known one returned earlier and hears only its
  // configuration.
  ResponderOrdenado(FMensagem.Acao + ".result", FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3,
                    std::to_string(numero));
  return numero;
}

void ThreadMensagemVision::EnviarConfiguracao(int numero) {
  // Two steps: the link table gives the code of the configuration assigned to the device, then
  // that code selects the row to send.
  const Value cfg = FConnection.QueryValue(
      "select COD_CFG_VISION from TCFG_VISION_VISIONS where COD_EMPRESA = :COD_EMPRESA and COD_VISION = :COD_VISION",
      {{"COD_EMPRESA", kEmpresa}, {"COD_VISION", numero}});
  std::string texto;
  if (!cfg.IsNull())
    texto = VYNFDTransport::ConvertToString(
        FConnection.Query("select C.* from TCFG_VISION C where C.COD_EMPRESA = :COD_EMPRESA and C.CODIGO = :CODIGO",
                          {{"COD_EMPRESA", kEmpresa}, {"CODIGO", cfg}}));
  // Sent even when no configuration is linked, so the device is not left waiting for an answer.
  ResponderOrdenado("configuracao", FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, texto);
}

// ---- "planta" ---------------------------------------------------------------

void ThreadMensagemVision::Planta() {
  if (!FMensageria) return;
  const data::Params empresa{{"COD_EMPRESA", kEmpresa}};
  // Both tables are read before the ordered send opens, so a database error here ends the request
  // before any part of the layout has gone out.
  const MemTable setores = FConnection.Query("select S.* from TAP_SETOR S where S.COD_EMPRESA = :COD_EMPRESA", empresa);
  const MemTable maquinas = FConnection.Query(kSqlPlanta, empresa);
  // The dashboard pairs each task list with the row before it.
  EnvioOrdenado envio(*FMensageria);
  ResponderOrdenado(FMensagem.Acao + ".result", VYNFDTransport::ConvertToString(maquinas), FMensagem.Parametro2,
                    FMensagem.Parametro3, VYNFDTransport::ConvertToString(setores));
  for (size_t i = 0; i < maquinas.RowCount(); ++i) EnviarMaquinaDaPlanta(maquinas, i);
}

// Puts the watch in place first, then gathers the machine's state and sends it. It runs inside the
// ordered send opened by Planta, once per layout row and in the order of the rows.
void ThreadMensagemVision::EnviarMaquinaDaPlanta(const MemTable& maquinas, size_t linha) {
  const int codigo = static_cast<int>(maquinas.Get(linha, "COD_MAQUINA").AsInteger());
  RMonitoramentoMaquina e;
  e.UserName = FMensagem.IDOrigem;
  e.Codigo = -1;
  e.Holding = FMensagem.Parametro5;
  e.Dispositivo = FMensagem.Parametro4;
  e.Maquina = std::to_string(codigo);
  // This mark is what RecarregarConfiguracao looks for; an entry without it would survive a
  // reload.
  e.Vision = true;
  ControleMonitoramentoMaquina::Update(e);

  // One load supplies three values of the message: the status derived from the indicators and the
  // two queue figures. The other states are asked for one by one.
  JUVObjects::KpiMaquina kpi;
  JUVObjects::KpiMaquinaDB::Load(FConnection, kpi, codigo);
  const RStatusInfo sensor = TMC::InfoMaquinaStatusSensor(FConnection, codigo);
  const RStatusInfo processo = TMC::InfoMaquinaStatusProcesso(FConnection, codigo);
  const bool dentroPrazo = TMC::InfoMaquinaDentroDoPrazo(codigo);
  const RTipoServico servico = TMC::InfoMaquinaTipoServicoEmExecucao(FConnection, codigo);
  const double oee = TMC::InfoMaquinaOEEHoje(FConnection, codigo);
  // Name and flags come from the layout row, so the machine is not read again for them. A flag is
  // true only at exactly 1; kSqlPlanta turns a NULL EXECUTA_VARIOS_SERVICOS into 0, hence false.
  TMC::SendMessageVisionMaquina(FConnection, *FMensageria, FMensagem.IDOrigem, codigo,
                                maquinas.Get(linha, "NOME").AsString(), sensor, processo, TMC::StatusMaquinaDoKpi(kpi),
                                dentroPrazo, servico, kpi.QTDE_OP_FILA_SEM_ZERO, kpi.QTDE_OP_FILA_HORAS_SEM_ZERO,
                                maquinas.Get(linha, "SENSORIZADA").AsInteger() == 1, oee,
                                maquinas.Get(linha, "APONT_SIMULT").AsInteger() == 1);
}

// Addresses the message back to the requester under the request's own Tipo, so one routine serves
// both "vision" and "plantafabrica". FMensageria must not be null here; Registrar and Planta
// return early in that case.
void ThreadMensagemVision::ResponderOrdenado(const std::string& Acao, const std::string& Parametro1,
                                             const std::string& Parametro2, const std::string& Parametro3,
                                             const std::string& Mensagem) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = FMensageria->NomeInstancia();
  msg.IDDestino = FMensagem.IDOrigem;
  msg.Tipo = FMensagem.Tipo;
  msg.Acao = Acao;
  msg.Parametro1 = Parametro1;
  msg.Parametro2 = Parametro2;
  msg.Parametro3 = Parametro3;
  msg.Mensagem = Mensagem;
  EnviarMensagem(msg);
}

}  // namespace vyn
