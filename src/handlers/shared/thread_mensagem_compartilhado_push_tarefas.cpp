// A machine's task list pushed to the clients that watch it, in the form
// each shows: operator terminals the operator list (after the services in
// execution on a machine of several simultaneous services), supervisor
// terminals the supervisor list, dashboards their three task lists. One push
// builds each list once and sends every watcher the same text.
#include <optional>
#include <stdexcept>
#include <string>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/thread_mensagem_compartilhado_push.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "production/view_lista_tarefa.h"
#include "runtime/controle.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

// Settings are read from company 1.
constexpr int kEmpresa = 1;
// The same width as the varchar(350) that ExecucaoSql gives its empty LINHA columns, so the two
// have to change together.
constexpr size_t kTamanhoLinha = 350;

// Shortens the text to kTamanhoLinha through PrimeirosCaracteres before storing it, to keep a
// display line within its column.
void SetLinha(MemTable& t, size_t r, const char* coluna, const std::string& texto) {
  t.Set(r, coluna, Value(push::PrimeirosCaracteres(texto, kTamanhoLinha)));
}

// The display lines of the operator and supervisor lists.
std::string PreencherLinhas(MemTable t, bool exibirTempo, const std::string& mascara) {
  // The table came in by value, so its rows are filled in place. An empty list skips the loop and
  // is still converted, so the watcher gets an empty table rather than no message.
  for (size_t r = 0; r < t.RowCount(); ++r) {
    SetLinha(t, r, "LINHA_01", ViewListaTarefa::GetConnectLinha01(t, r));
    SetLinha(t, r, "LINHA_02", ViewListaTarefa::GetConnectLinha02(t, r));
    SetLinha(t, r, "LINHA_03", ViewListaTarefa::GetConnectLinha03(t, r));
    // The time setting and the mask affect the fourth line alone.
    SetLinha(t, r, "LINHA_04", ViewListaTarefa::GetConnectLinha04(t, r, exibirTempo, mascara));
  }
  return VYNFDTransport::ConvertToString(t);
}

// The machine's open reports of unfinished processes, with their tasks.
std::string ExecucaoSql(const data::SqlDialect& d) {
  // TOS and TOS_AUX both have columns CAMPO_ADICIONAL1 to 10, so the aliases carry different
  // prefixes to stay apart. For k = 3 the loops add TOS.CAMPO_ADICIONAL3 as
  // SERVICO_CAMPO_ADICIONAL_3 and TOS_AUX.CAMPO_ADICIONAL3 as OS_CAMPO_ADICIONAL_3. Each piece
  // ends in a comma, so another column has to follow it in the select.
  std::string campos;
  for (int k = 1; k <= 10; ++k)
    campos += " TOS.CAMPO_ADICIONAL" + std::to_string(k) + " as SERVICO_CAMPO_ADICIONAL_" + std::to_string(k) + ",";
  for (int k = 1; k <= 10; ++k)
    campos += " TOS_AUX.CAMPO_ADICIONAL" + std::to_string(k) + " as OS_CAMPO_ADICIONAL_" + std::to_string(k) + ",";
  std::string linhas;
  // Null casts reserve LINHA_01 to LINHA_04 in the result with a text type; PreencherExecucao
  // writes the real lines into them.
  for (int k = 1; k <= 4; ++k) linhas += " cast(null as varchar(350)) as LINHA_0" + std::to_string(k) + ",";
  // The left join keeps a report whose task is not in TLISTA_TAREFA, with the T columns null,
  // while the inner joins drop a report without its TOS or TOS_AUX row. A process not found in
  // TPRO_PRO counts as unfinished through the coalesce. COD_EMPRESA binds the two settings tables
  // alone: reports are chosen by machine and may belong to any company, which is why the other
  // joins use A.COD_EMPRESA. Company and code at the end of the ordering settle ties in SEQUENCIA.
  return "select A.COD_EMPRESA, A.CODIGO as COD_APONTAMENTO, T.CODIGO as TAREFA_CODIGO,"
         " T.SEQUENCIA as TAREFA_SEQUENCIA, cast(null as integer) as TAREFA_TRAVADA, A.COD_BARR as CODIGO,"
         " T.SEQ_OPERACAO as OPERACAO_CODIGO, T.NOME_OPERACAO as OPERACAO_NOME, A.COD_OS, A.COD_OS_AUX,"
         " A.COD_OS_COMPLETO, A.SUBTITULO, A.QTDE as QTDE_PECAS, T.TITULO, T.OBS_OPERACAO as OBS,"
         " A.COD_TP_MAQUINA as COD_TP_SERVICO, A.TP_MAQUINA as TIPOSERVICO, T.COD_TP_SERVICO as TP_MAQUINA_ID,"
         " T.TIPO_SERVICO as TP_MAQUINA_NOME, P.TRAVAR_MAQUINA as MAQUINA_TRAVADA,"
         " A.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO, A.MAQUINA as MAQUINA_NOME,"
         " T.APONTAMENTO_DATA_INI as TAPONTAMENTO_INI_DATA, T.COD_MAQ_PP_ANTERIOR as COD_MAQUINA_PP_ANTERIOR,"
         " T.NOME_MAQ_PP_ANTERIOR as NOME_MAQUINA_PP_ANTERIOR, T.DT_CONCLU_PP_ANTERIOR as TAPONTAMENTO_FIM_DATA,"
         " A.N_DESENHO, A.POSICAO_DESENHO, T.TEMPO_SETUP_TIME, T.ESTIMATIVA_TIME_UNI, T.TOTAL_HRS_TIME,"
         " T.REVISAO_DESENHO," +
         campos +
         " A.MOTIVO_PARADA, A.COD_FUNCIONARIO, A.ID_FUNCIONARIO, A.FUNCIONARIO, A.MOTIVO_PARADA as MOTIVO_PARADA_1,"
         " cast(null as varchar(20)) as TIPO_APONTAMENTO, coalesce(T.NIVEL_URGENCIA, 0) as IMG_INDEX, " +
         d.DateTimeOrZero("T.DT_CONCLU_PP_ANTERIOR") +
         " as DT_CONCLU_PP_ANTERIOR, F.TEMPO_TAKT_CONFIANCA, T.DT_PREV_CON_OP_ABERTO,"
         " cast(null as integer) as REALIZADO_PRESET, cast(null as integer) as REALIZADO_INSPECAO," +
         linhas +
         " C.CONNECT_TAREFA_LINHA4, C.COD_FUN_MAQ_DESASSISTIDA"
         " from TAPONTA_ABERTO A"
         " left join TLISTA_TAREFA T on T.COD_EMPRESA = A.COD_EMPRESA and T.COD_OPERACAO = A.COD_BARR"
         " and T.COD_MAQUINA = A.COD_MAQUINA"
         " join TOS on TOS.COD_EMPRESA = A.COD_EMPRESA and TOS.CODIGO = A.COD_OS"
         " join TOS_AUX on TOS_AUX.COD_EMPRESA = A.COD_EMPRESA and TOS_AUX.COD_OS = A.COD_OS"
         " and TOS_AUX.CODIGO = A.COD_OS_AUX"
         " left join TCFG_FILA_DDO F on F.COD_EMPRESA = :COD_EMPRESA and F.COD_TP_MAQU = A.COD_TP_MAQUINA"
         " left join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.CODIGO = A.COD_BARR"
         " left join TCFG_SER C on C.COD_EMPRESA = :COD_EMPRESA"
         " where A.COD_MAQUINA = :COD_MAQUINA and coalesce(P.FINALIZADO, 0) = 0"
         " order by " +
         d.SortAscending("T.SEQUENCIA") + ", A.COD_EMPRESA, A.CODIGO";
}

// The date at the start of a field's text; 0 when it reads as none.
TDateTime DataDoTexto(const Value& v) {
  // Tries the whole text as date and time first, then just the part before the first space, so a
  // readable date followed by an unreadable time still counts. Without a space, find returns npos
  // and substr keeps the whole text.
  const std::string texto = Trim(v.AsString());
  if (auto d = TryStrToDateTime(texto)) return *d;
  return TryStrToDate(texto.substr(0, texto.find(' '))).value_or(0);
}

// The setup test comes first, so a setup row with MOTIVO_PARADA 1 is wsSetup and not
// wsMaintenance. The type compared is the task's (T.COD_TP_SERVICO), not the report's own
// COD_TP_MAQUINA.
std::string TipoApontamento(const MemTable& t, size_t r, int codSetup) {
  if (t.Get(r, "TP_MAQUINA_ID").AsInteger() == codSetup) return "wsSetup";
  if (t.Get(r, "MOTIVO_PARADA").AsInteger() == 1) return "wsMaintenance";
  return "wsWorking";
}

// Fills the columns that ExecucaoSql left null for one row. The fourth line has two sources: the
// lock text is used when the machine is locked and no mask is set; with a mask, GetConnectLinha04
// builds the line even for a locked machine.
void PreencherExecucao(MemTable& t, size_t r, int codSetup, const std::string& mascara) {
  t.Set(r, "TIPO_APONTAMENTO", Value(TipoApontamento(t, r, codSetup)));
  SetLinha(t, r, "LINHA_01",
           t.Get(r, "COD_EMPRESA").AsString() + " - OS: " + t.Get(r, "COD_OS_COMPLETO").AsString() + "-" +
               t.Get(r, "SUBTITULO").AsString() + "-Qtde.: " + FormatFloat("0.00", t.Get(r, "QTDE_PECAS").AsFloat()));
  SetLinha(t, r, "LINHA_02",
           "OP:" + std::to_string(t.Get(r, "OPERACAO_CODIGO").AsInteger()) + "-" +
               Utilitarios::TextoDesenho(t.Get(r, "N_DESENHO").AsString(), t.Get(r, "REVISAO_DESENHO").AsString(),
                                         t.Get(r, "POSICAO_DESENHO").AsString()) +
               "-" + t.Get(r, "TIPOSERVICO").AsString() + "-Nº Proc.:" + t.Get(r, "CODIGO").AsString());
  // The column holds T.DT_CONCLU_PP_ANTERIOR. An empty or unreadable date becomes 0, which
  // TDateTime places in 1899, so the year test turns it, and any date before 2000, into "Sem
  // Apontamento".
  const bool apontada = DecodeDateTime(DataDoTexto(t.Get(r, "TAPONTAMENTO_FIM_DATA"))).year > 1999;
  SetLinha(t, r, "LINHA_03", apontada ? ViewListaTarefa::GetConnectLinha03(t, r) : "Sem Apontamento ");
  // The lock line is stored whole.
  if (t.Get(r, "MAQUINA_TRAVADA").AsInteger() == 1 && mascara.empty())
    t.Set(r, "LINHA_04", Value("Travada na Máquina: " + t.Get(r, "MAQUINA_NOME").AsString()));
  else
    SetLinha(t, r, "LINHA_04", ViewListaTarefa::GetConnectLinha04(t, r, false, mascara));
}

// Builds the execution list from scratch on each call. ListasDaMaquina::Execucao keeps the result
// for one push; the other callers use it directly.
std::string ListaExecucao(data::Connection& ACon, int pCodMaquina) {
  MemTable t = ACon.Query(ExecucaoSql(ACon.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"COD_MAQUINA", pCodMaquina}});
  // With no open report the setup code is not queried and the empty table goes out as it is.
  if (!t.IsEmpty()) {
    // TCFG_SER is joined on the fixed company, not on the report's, so the first row's mask serves
    // for the whole list.
    const std::string mascara = t.Get(0, "CONNECT_TAREFA_LINHA4").AsString();
    const int codSetup = TMC::GetCodSetup(ACon);
    for (size_t r = 0; r < t.RowCount(); ++r) PreencherExecucao(t, r, codSetup, mascara);
  }
  return VYNFDTransport::ConvertToString(t);
}

// Serves one watcher of a task-list push; errors carry the list's prefix.
void ServirListaTarefa(ClientProtocol& m, const RMonitoramentoMaquina& w, push::ListasDaMaquina& listas) {
  // A watcher with a blank machine is passed over before StrToInt sees the text.
  const std::string maquina = Trim(w.Maquina);
  if (maquina.empty()) return;
  // This conversion and the loading of the machine record in the next check run before the try, so
  // an error from them leaves without a list prefix.
  const int codigo = StrToInt(maquina);
  // A machine missing from company 1 is skipped.
  if (codigo != listas.CodMaquina() || listas.Maquina().CODIGO != listas.CodMaquina()) return;
  // The prefix is changed before the list is built, so that an error raised while building or
  // sending already names the right list. "10: " stands for the dashboard case unless a terminal
  // branch replaces it.
  const char* prefixo = "10: ";
  try {
    // The Supervisor flag counts for terminal users alone; any other user falls to the last branch
    // and gets the dashboard lists.
    if (IsTerminalUser(w.UserName) && w.Supervisor) {
      prefixo = "9: ";
      TMC::SendMessage(m, w.UserName, "apontamento.maquina", "tarefa.result", std::to_string(listas.CodMaquina()), "",
                       "", listas.Supervisor());
    } else if (IsTerminalUser(w.UserName)) {
      prefixo = "8: ";
      push::EnviarListaOperador(m, w.UserName, listas);
    } else {
      // Unlike the terminal messages, this one carries no machine code in its own field.
      TMC::SendMessage(m, w.UserName, "indicadores", "vision.maquinas.tarefa.result", "", "", "", listas.Vision());
    }
  } catch (const std::exception& e) {
    // Rethrown as runtime_error with the prefix in front: a failed supervisor query arrives as "9:
    // " followed by the original text.
    throw std::runtime_error(prefixo + std::string(e.what()));
  }
}

}  // namespace

namespace push {

// The getters of this class share one pattern: the first call fills an optional member and later
// calls return it, so a value stays fixed for the object's life. That gives the watchers of one
// push the same text, and it means an object kept longer would serve old data. The references
// returned point into the object and end with it.
const JUVObjects::Maquina& ListasDaMaquina::Maquina() {
  if (!maquina_) {
    // Loaded into a local first, so a Load that throws leaves maquina_ unset and the next call
    // tries again.
    JUVObjects::Maquina m;
    JUVObjects::MaquinaDB::Load(con_, m, codMaquina_);
    maquina_ = m;
  }
  return *maquina_;
}

// Only a stored 1 turns the time on. No row, another value or a failed query all mean false.
bool ListasDaMaquina::ExibirTempo() {
  if (!exibirTempo_) {
    try {
      const MemTable t = con_.Query("select RA4_10_EXIBE_TEMPO from TCFG_RELATORIOS where COD_EMPRESA = :COD_EMPRESA",
                                    {{"COD_EMPRESA", kEmpresa}});
      exibirTempo_ = !t.IsEmpty() && t.Get(0, 0).AsInteger() == 1;
    } catch (const std::exception&) {
      // The failure is kept as the answer, so the query is not repeated for this object and the
      // list still goes out, without times.
      exibirTempo_ = false;
    }
  }
  return *exibirTempo_;
}

// Same handling as ExibirTempo: no row or a failed query gives an empty mask. The optional tells
// "read and empty" from "not read yet", so an empty mask is not queried again.
const std::string& ListasDaMaquina::Mascara() {
  if (!mascara_) {
    try {
      const MemTable t = con_.Query("select CONNECT_TAREFA_LINHA4 from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
                                    {{"COD_EMPRESA", kEmpresa}});
      mascara_ = t.IsEmpty() ? std::string() : t.Get(0, 0).AsString();
    } catch (const std::exception&) {
      mascara_ = std::string();
    }
  }
  return *mascara_;
}

// Needs the machine record for the number of operations that limits the query. An error from that
// record or from the list query goes to the caller and leaves operador_ unset, whereas the two
// settings fall back to defaults.
const std::string& ListasDaMaquina::Operador() {
  if (!operador_) {
    const int limite = Maquina().QTDE_OPERACOES;
    const bool exibirTempo = ExibirTempo();
    const std::string& mascara = Mascara();
    operador_ = PreencherLinhas(
        con_.Query(ViewListaTarefa::GetSQLListaTarefaOperador(con_.Dialect(), limite), {{"COD_MAQUINA", codMaquina_}}),
        exibirTempo, mascara);
  }
  return *operador_;
}

// Uses neither ExibirTempo nor Mascara: the execution query brings the mask itself, and its fourth
// line is built with the time off.
const std::string& ListasDaMaquina::Execucao() {
  if (!execucao_) execucao_ = ListaExecucao(con_, codMaquina_);
  return *execucao_;
}

// Unlike Operador, takes no limit from the machine record and so does not load it.
const std::string& ListasDaMaquina::Supervisor() {
  if (!supervisor_) {
    const bool exibirTempo = ExibirTempo();
    const std::string& mascara = Mascara();
    supervisor_ = PreencherLinhas(
        con_.Query(ViewListaTarefa::GetSQLListaTarefaSupervisor(con_.Dialect()), {{"COD_MAQUINA", codMaquina_}}),
        exibirTempo, mascara);
  }
  return *supervisor_;
}

// The same text that SendMessageVisionMaquinaTarefa sends, kept here for the remaining dashboards
// of the push.
const std::string& ListasDaMaquina::Vision() {
  if (!vision_) vision_ = TMC::GetCacheTarefaVision(con_, codMaquina_);
  return *vision_;
}

// The execution list goes first and the operator list after it, the order in which a terminal of a
// machine with several services receives them.
void EnviarListaOperador(ClientProtocol& m, const std::string& usuario, ListasDaMaquina& listas) {
  const std::string codigo = std::to_string(listas.CodMaquina());
  const bool multServicos = listas.Maquina().MULT_SERVICOS;
  // Called for its effect, not its result: the setting is read and kept before either list is
  // built, and Operador then reuses it.
  listas.ExibirTempo();
  if (multServicos)
    TMC::SendMessage(m, usuario, "apontamento.maquina", "execucao.result", codigo, "", "", listas.Execucao());
  // Built after the execution message was handed over, so an error here does not take that message
  // back.
  TMC::SendMessage(m, usuario, "apontamento.maquina", "tarefa.result", codigo, "", "", listas.Operador());
}

}  // namespace push

// pCodTpMaquina is used as a machine code, despite its name: it selects the watchers and the
// machine whose lists are built.
void ThreadMensagemCompartilhado::SendMessageListaTarefa(data::Connection& ACon, ClientProtocol& AMensageria,
                                                         int pCodTpMaquina, int /*pQtdeRegistros: not used*/,
                                                         const std::string& pUsuarioDestino) {
  const TArrayMonitoramentoMaquina watchers =
      ControleMonitoramentoMaquina::GetPorMaquina(AMensageria.Nome(), std::to_string(pCodTpMaquina));
  // Shared by all watchers of this push. Nothing is queried yet; the first watcher that needs a
  // list causes it to be built.
  push::ListasDaMaquina listas(ACon, pCodTpMaquina);
  // Stays in scope until the function returns, so it spans the sends to all the watchers.
  EnvioOrdenado envio(AMensageria);
  push::RequisitantePrimeiro(watchers, pUsuarioDestino,
                             [&](const RMonitoramentoMaquina& w) { ServirListaTarefa(AMensageria, w, listas); });
}

// Serves one named user without consulting the watchers. The machine's MULT_SERVICOS still decides
// whether the execution list goes ahead of the task list.
void ThreadMensagemCompartilhado::SendMessageListaTarefaOperador(data::Connection& ACon, ClientProtocol& AMensageria,
                                                                 const std::string& pUsuario, int pCodMaquina,
                                                                 int /*pCodFuncionario*/) {
  push::ListasDaMaquina listas(ACon, pCodMaquina);
  EnvioOrdenado envio(AMensageria);
  push::EnviarListaOperador(AMensageria, pUsuario, listas);
}

// Sends the execution list whatever MULT_SERVICOS says, since the machine record is not read here.
void ThreadMensagemCompartilhado::SendMessageListaExecucao(data::Connection& ACon, ClientProtocol& AMensageria,
                                                           const std::string& pUsuario, int pCodMaquina,
                                                           int /*pCodFuncionario*/, int /*pQtdeRegistros*/) {
  EnvioOrdenado envio(AMensageria);
  SendMessage(AMensageria, pUsuario, "apontamento.maquina", "execucao.result", std::to_string(pCodMaquina), "", "",
              ListaExecucao(ACon, pCodMaquina));
}

void ThreadMensagemCompartilhado::SendMessageListaTarefaSupervisor(data::Connection& ACon, ClientProtocol& AMensageria,
                                                                   const std::string& pUsuario, int pCodMaquina,
                                                                   const std::string& pAcaoSolicitacao) {
  // Behind the user's earlier pushes, which leave as ordered sends.
  EnvioOrdenado envio(AMensageria);
  // pAcaoSolicitacao fills a field that the supervisor list leaves empty when it goes to watchers.
  SendMessage(AMensageria, pUsuario, "apontamento.maquina", "tarefa.result", std::to_string(pCodMaquina),
              pAcaoSolicitacao, "", GetCacheTarefaSupervisor(ACon, pCodMaquina));
}

// Nothing is kept between calls: the lists live in a local object, and the return by value copies
// the text out before that object ends.
std::string ThreadMensagemCompartilhado::GetCacheTarefaSupervisor(data::Connection& ACon, int pCodMaquina) {
  push::ListasDaMaquina listas(ACon, pCodMaquina);
  return listas.Supervisor();
}

// Also loads the machine record, through Operador, for the limit on operations.
std::string ThreadMensagemCompartilhado::GetCacheTarefaOperador(data::Connection& ACon, int pCodMaquina) {
  push::ListasDaMaquina listas(ACon, pCodMaquina);
  return listas.Operador();
}

std::string ThreadMensagemCompartilhado::GetCacheListaExecucao(data::Connection& ACon, int pCodMaquina) {
  return ListaExecucao(ACon, pCodMaquina);
}

// Goes straight to SendMessage, with no EnvioOrdenado around it, and builds the dashboard lists
// anew on each call.
void ThreadMensagemCompartilhado::SendMessageVisionMaquinaTarefa(data::Connection& ACon, ClientProtocol& AMensageria,
                                                                 int pCodMaquina, const std::string& pUsuario) {
  SendMessage(AMensageria, pUsuario, "indicadores", "vision.maquinas.tarefa.result", "", "", "",
              GetCacheTarefaVision(ACon, pCodMaquina));
}

}  // namespace vyn
