/*
 * Serves the "apontamento.maquina" requests: machine searches for terminals, and the sending of
 * status and task lists to whoever watches a machine. The searches differ in their SQL and in the
 * parameters they echo, and share ResponderPesquisa for query and reply. The other actions work
 * from the watch entries in ControleMonitoramentoMaquina or answer the requester directly, mostly
 * through the shared functions of ThreadMensagemCompartilhado. Watchers are found by holding, so
 * Holding() must give the name under which they were registered, and DestaPlanta stops requests
 * that name another plant.
 */
#include "handlers/monitoring/thread_mensagem_maquina.h"

#include <map>
#include <optional>

#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

constexpr const char* kTipo = "apontamento.maquina";
constexpr int kEmpresa = 1;
constexpr int kDiasHabituais = 30;
// Given to both Top and Limit in SqlHabituaisApontados; the two must stay equal.
constexpr int kMaximoApontados = 9;

// A code compared with an integer column: blanks around it are ignored and
// a blank text reads as 0, as the plants' SQL Server converts it.
int CodigoComoInteiro(const std::string& text) {
  const std::string t = Trim(text);
  // A text that is neither blank nor a number makes StrToInt fail, which ends the request; it is
  // not searched as 0. So " 42 " gives 42, "" gives 0 and "abc" gets no answer.
  return t.empty() ? 0 : StrToInt(t);
}

// Active machines of company 1 that may close all their reports.
constexpr const char* kAtivas = " coalesce(M.INATIVO, 0) = 0";
// Kept apart from kAtivas because SqlTipoServico filters by active machines alone.
constexpr const char* kFechaTodos = " coalesce(M.NAO_FECHAR_TODOS_APONTAME, 0) = 0";

// Every column comes from TMAQUINA. The "select distinct" of both users depends on that: a column
// of the joined table would bring a machine back once per record.
constexpr const char* kColunasHabituais =
    "M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
    " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
    " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA,"
    " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
    " coalesce(M.COD_TP_MAQUINA, 0) as COD_TP_MAQUINA, coalesce(M.SEQUENCIA, 0) as SEQUENCIA";

// The machines with their queue indicators; one without a TKPI_MAQUINA row
// is left out.
std::string SqlComIndicadores(const std::string& condicao) {
  // The condition is placed after " and ", so it must be a complete expression, and it may use the
  // aliases M and K. The active filter is already included and callers add only their own.
  return "select M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
         " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
         " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA,"
         " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
         " coalesce(K.QTDE_OP_FILA, 0) as QTDE_OP_FILA, coalesce(K.QTDE_HRS_MEDIA_FILA, 0) as QTDE_HRS_MEDIA_FILA,"
         " coalesce(M.TEMPO_ESPERA_MEDIO, 0) as TEMPO_ESPERA_MEDIO, coalesce(K.GARGALO, 0) as GARGALO,"
         " coalesce(K.PREVISAO_OCIOSIDADE, 0) as PREVISAO_OCIOSIDADE,"
         " coalesce(K.FORMADOR_GARGALO, 0) as FORMADOR_GARGALO, coalesce(M.SEQUENCIA, 0) as SEQUENCIA"
         " from TMAQUINA M"
         " join TKPI_MAQUINA K on K.COD_EMPRESA = M.COD_EMPRESA and K.COD_MAQUINA = M.CODIGO"
         " where M.COD_EMPRESA = :COD_EMPRESA and" +
         std::string(kAtivas) + " and " + condicao + " order by M.NOME";
}

// The list of a machine, built on first use.
template <typename Build>
const std::string& Cacheada(std::map<int, std::string>& cache, int maquina, Build build) {
  // The list is built only on a miss, and a build that throws stores nothing. The returned
  // reference stays valid while other machines are added, because std::map does not move its
  // elements.
  auto it = cache.find(maquina);
  if (it == cache.end()) it = cache.emplace(maquina, build()).first;
  return it->second;
}

}  // namespace

ThreadMensagemMaquina::ThreadMensagemMaquina(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {}

// Pesquisa binds Parametro1 to :NOME as it came and adds no wildcard to it.
std::string ThreadMensagemMaquina::SqlPesquisa(const data::SqlDialect& d) {
  return "select M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
         " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
         " coalesce(M.COD_TP_MAQUINA, 0) as COD_TP_MAQUINA, coalesce(M.SEQUENCIA, 0) as SEQUENCIA,"
         " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
         " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA"
         " from TMAQUINA M where M.COD_EMPRESA = :COD_EMPRESA and" +
         std::string(kAtivas) + " and" + kFechaTodos + " and " + d.LikeIgnoringCase("M.NOME", ":NOME") +
         " order by M.NOME";
}

// An inactive machine, or one flagged NAO_FECHAR_TODOS_APONTAME, is not found even by its exact
// code; the requester then gets an empty table.
std::string ThreadMensagemMaquina::SqlPorCodigo(const data::SqlDialect&) {
  return SqlComIndicadores("M.CODIGO = :CODIGO and" + std::string(kFechaTodos));
}

// A machine without a type counts as type 0, so asking for 0 lists those too. Machines flagged
// NAO_FECHAR_TODOS_APONTAME are included here, unlike in the other searches.
std::string ThreadMensagemMaquina::SqlTipoServico(const data::SqlDialect&) {
  return SqlComIndicadores("coalesce(M.COD_TP_MAQUINA, 0) = :COD_TP_MAQUINA");
}

// Machines the employee has monitored; the monitor code means a machine only where MONITOR_TIPO is
// 'M', so that test must stay with the join.
std::string ThreadMensagemMaquina::SqlHabituaisMonitorados(const data::SqlDialect&) {
  return "select distinct " + std::string(kColunasHabituais) +
         " from TMONITORAMENTO T"
         " join TMAQUINA M on M.COD_EMPRESA = :COD_EMPRESA and M.CODIGO = T.MONITOR_CODIGO"
         " where T.FUNCIONARIO_CODIGO = :COD_FUNCIONARIO and T.MONITOR_TIPO = 'M' and T.DATA_HORA > :DATA and" +
         kFechaTodos + " and" + kAtivas + " order by M.NOME";
}

// Top and Limit let each dialect put the row limit where its SQL takes it. The limit applies after
// distinct and ordering: of 12 machines with reports, the first nine by name are returned.
std::string ThreadMensagemMaquina::SqlHabituaisApontados(const data::SqlDialect& d) {
  return "select distinct " + d.Top(kMaximoApontados) + kColunasHabituais +
         " from TCTRL_PH H"
         " join TMAQUINA M on M.COD_EMPRESA = H.COD_EMPRESA and M.CODIGO = H.COD_MAQUINA"
         " where M.COD_EMPRESA = :COD_EMPRESA and H.COD_FUNCIONARIO = :COD_FUNCIONARIO and H.DATA > :DATA and" +
         kFechaTodos + " and" + kAtivas + " order by M.NOME" + d.Limit(kMaximoApontados);
}

// The names compared are all different, so at most one action runs. Each action sets FBlocoErro
// before its first step that can fail; a new one should do the same.
void ThreadMensagemMaquina::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  const std::string& acao = FMensagem.Acao;
  if (acao == "pesquisa") Pesquisa();
  if (acao == "porcodigo") PorCodigo();
  if (acao == "habituais") Habituais();
  if (acao == "tiposervico") TipoServico();
  if (acao == "status.monitor") StatusMonitor();
  if (acao == "atualizar") Atualizar();
  if (acao == "reload.ddo") ReloadDdo();
  if (acao == "tarefa.request" || acao == "execucao.request") TarefaRequest();
  if (acao == "status.pormaquina") StatusPorMaquina();
}

// Replies even when nothing was found, so a terminal can tell "no machine" from a request that
// failed. The callers decide which parameters go back: Pesquisa returns only the third, Habituais
// none.
void ThreadMensagemMaquina::ResponderPesquisa(const std::string& sql, const data::Params& params,
                                              const std::string& p1, const std::string& p2, const std::string& p3) {
  const MemTable maquinas = FConnection.Query(sql, params);
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", p1, p2, p3,
            VYNFDTransport::ConvertToString(maquinas));
}

void ThreadMensagemMaquina::Pesquisa() {
  FBlocoErro = "pesquisa";
  ResponderPesquisa(SqlPesquisa(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"NOME", FMensagem.Parametro1}},
                    "", "", FMensagem.Parametro3);
}

void ThreadMensagemMaquina::PorCodigo() {
  FBlocoErro = "porcodigo";
  // The number is used only for the search; the reply repeats Parametro1 as the client wrote it,
  // blanks included.
  const int codigo = CodigoComoInteiro(FMensagem.Parametro1);
  ResponderPesquisa(SqlPorCodigo(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"CODIGO", codigo}},
                    FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

void ThreadMensagemMaquina::Habituais() {
  FBlocoErro = "habituais";
  // No default here: a blank or malformed employee code ends the request without a reply.
  const int funcionario = StrToInt(FMensagem.Parametro1);
  const TDateTime agora = TMC::Agora();
  const bool monitorados = FMensagem.Parametro2 == "1";
  const data::Params params{{"COD_EMPRESA", kEmpresa},
                            {"COD_FUNCIONARIO", funcionario},
                            {"DATA", Value::FromDateTime(monitorados ? agora - kDiasHabituais
                                                                     : DateOf(agora) - kDiasHabituais)}};
  ResponderPesquisa(monitorados ? SqlHabituaisMonitorados(FConnection.Dialect())
                                : SqlHabituaisApontados(FConnection.Dialect()),
                    params, "", "", "");
}

void ThreadMensagemMaquina::TipoServico() {
  FBlocoErro = "tiposervico";
  // A type that is no number is searched as -1, so the requester still gets an answer, where
  // PorCodigo would end with an error.
  const int tipo = StrToIntDef(FMensagem.Parametro1, -1);
  ResponderPesquisa(SqlTipoServico(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"COD_TP_MAQUINA", tipo}},
                    FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

void ThreadMensagemMaquina::StatusMonitor() {
  FBlocoErro = "status.monitor";
  // Converted before the plant check, so a malformed number ends the request whichever holding it
  // names.
  const int maquina = StrToInt(FMensagem.Parametro1);
  if (!DestaPlanta(FMensagem.Parametro3)) return;
  // Read once, ahead of the loop, so all watchers get the same sensor information in Parametro4;
  // the other fields repeat the request.
  const std::string sensor = TMC::InfoMaquinaInfoSensor(FConnection, maquina);
  for (const RMonitoramentoMaquina& w :
       ControleMonitoramentoMaquina::GetPorMaquina(FMensagem.Parametro3, FMensagem.Parametro1)) {
    ProtMsg msg = ProtMsg::Create();
    msg.IDDestino = w.UserName;
    msg.Tipo = kTipo;
    msg.Acao = "status.result";
    msg.Parametro1 = FMensagem.Parametro1;
    msg.Parametro2 = FMensagem.Parametro2;
    msg.Parametro3 = FMensagem.Parametro3;
    msg.Parametro4 = sensor;
    msg.Mensagem = FMensagem.Mensagem;
    EnviarMensagem(msg);
  }
}

void ThreadMensagemMaquina::Atualizar() {
  FBlocoErro = "atualizar";
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro1);
  // The plant check comes last so that its log line appears only for a request that could
  // otherwise be served. The holding is in Parametro2 here, but in Parametro3 for StatusMonitor.
  if (!maquina || !FMensageria || !DestaPlanta(FMensagem.Parametro2)) return;
  TMC::SendMessageParaTodosMaquinaStatus(FConnection, *FMensageria, *maquina, "", FMensagem.Parametro2);
}

void ThreadMensagemMaquina::ReloadDdo() {
  FBlocoErro = "reload.ddo";
  if (!FMensageria) return;
  ClientProtocol& client = *FMensageria;
  // Peers pair a list with its machine by order alone: one send for all.
  EnvioOrdenado envio(client);
  // Each machine's dashboard and supervisor lists are built once per request.
  std::map<int, std::string> listasVision, listasSupervisor;
  for (const RMonitoramentoMaquina& w : ControleMonitoramentoMaquina::GetAll(Holding())) {
    const std::optional<int> m = TryStrToInt(Trim(w.Maquina));
    if (!m) continue;
    // Vision is tested first, so an entry with both flags is treated as a dashboard.
    if (w.Vision) {
      // Five dashboards watching machine 7 cost one call to GetCacheTarefaVision; the other four
      // reuse the text.
      const std::string& lista =
          Cacheada(listasVision, *m, [&] { return TMC::GetCacheTarefaVision(FConnection, *m); });
      TMC::SendMessage(client, w.UserName, "indicadores", "vision.maquinas.tarefa.result", "", "", "", lista);
      TMC::SendMessage(client, w.UserName, "indicadores", "vision.maquinas.fim", "", "", "", "");
    } else if (w.Supervisor) {
      // A supervisor is told that the recalculation ended before its new list arrives. That list
      // names its machine in Parametro1, which the dashboard's does not.
      TMC::SendMessage(client, w.UserName, "indicadores", "indicadores.recalcular.fim", "", "", "", "");
      const std::string& lista =
          Cacheada(listasSupervisor, *m, [&] { return TMC::GetCacheTarefaSupervisor(FConnection, *m); });
      TMC::SendMessage(client, w.UserName, kTipo, "tarefa.result", std::to_string(*m), FMensagem.Acao, "", lista);
    } else {
      // Not cached like the other two, because an operator's list depends on the employee as well
      // as on the machine.
      ReloadOperador(client, w.UserName, *m, w.Codigo);
    }
  }
}

// A terminal of a machine that runs several services at once gets nothing.
void ThreadMensagemMaquina::ReloadOperador(ClientProtocol& client, const std::string& usuario, int maquina,
                                           int funcionario) {
  JUVObjects::Maquina dados;
  JUVObjects::MaquinaDB::Load(FConnection, dados, maquina);
  if (dados.MULT_SERVICOS) return;
  TMC::SendMessageListaTarefaOperador(FConnection, client, usuario, maquina, funcionario);
  TMC::SendMessageParaUsuarioMaquinaStatus(FConnection, client, maquina, usuario, false);
}

void ThreadMensagemMaquina::TarefaRequest() {
  // Two actions share this method, so the error block takes the name of the one that was asked
  // for.
  FBlocoErro = FMensagem.Acao;
  const int maquina = StrToInt(FMensagem.Parametro1);
  const int funcionario = StrToInt(FMensagem.Parametro2);
  if (!FMensageria) return;
  TMC::SendMessageListaTarefaOperador(FConnection, *FMensageria, FMensagem.IDOrigem, maquina, funcionario);
}

// A malformed machine number is dropped quietly here, whereas TarefaRequest ends with an error.
void ThreadMensagemMaquina::StatusPorMaquina() {
  FBlocoErro = "status.pormaquina";
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro1);
  if (!maquina || !FMensageria) return;
  TMC::SendMessageParaUsuarioMaquinaStatus(FConnection, *FMensageria, *maquina, FMensagem.IDOrigem, false);
}

// Without a messenger the connection's name stands in, so the plant check still has a name to
// compare with.
std::string ThreadMensagemMaquina::Holding() const { return FMensageria ? FMensageria->Nome() : FConDefName; }

// The comparison is exact, including upper and lower case. The texts taken from the message go
// through CutForLog before they are logged.
bool ThreadMensagemMaquina::DestaPlanta(const std::string& holding) const {
  if (holding == Holding()) return true;
  RegisterLog::Log("[" + ClassName() + "] " + FConDefName + " " + CutForLog(FMensagem.Acao) + " da máquina " +
                       CutForLog(FMensagem.Parametro1) + " ignorado: a holding \"" + CutForLog(holding) +
                       "\" não é desta base",
                   LogColor::clYellow);
  return false;
}

}  // namespace vyn
