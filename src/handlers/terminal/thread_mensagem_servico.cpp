/*
 * Looks up a sub-order's materials, outsourced services and processes and shapes them into tables,
 * mostly of ready-made display lines, and creates a process from a received dataset. JobExecute
 * routes by action name. The reading methods parse the key from the message, query with it, and
 * send the tables as text together with the unchanged key. Material and IncluirProcesso turn
 * exceptions into an error answer, while the other two let them pass to the caller. The process
 * list has two layouts, and the operator's may run one more query per row to find where a process
 * is running.
 */
#include "handlers/terminal/thread_mensagem_servico.h"

#include <stdexcept>
#include <vector>

#include "core/regional.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/thread_mensagem_compartilhado_material.h"
#include "production/bl_servico.h"
#include "production/linha_exibicao.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using F = TFieldType;
using exibicao::Cortar;
using exibicao::Data;
using exibicao::Linha;
using exibicao::Numero;
using exibicao::Texto;

constexpr const char* kTipo = "apontamento.servico";
// Limit handed to Linha and Cortar for a display line; it stays below the 500 declared for the
// line columns of the service tables.
constexpr size_t kLinha = 490;
constexpr int32_t kLarguraProcesso = 350;
constexpr const char* kLinhas[] = {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"};
constexpr const char* kDataHora = "dd/mm/yy hh:nn:ss";

// LerChave fills this by position, so the order of the members matters.
struct ChaveOS {
  int empresa, os, osAux;
};

// The key reader keeps every number within 32 bits.
ChaveOS LerChave(const std::string& texto) {
  // The parts come in the order company, order, sub-order: "|1|250|3|" becomes {1, 250, 3}.
  const auto k = JUVObjects::ExtrairChaveOS(texto);
  return {static_cast<int>(k[0]), static_cast<int>(k[1]), static_cast<int>(k[2])};
}

// The names must match the placeholders of kServicosTerceiro, kProcessos and kAbertosSubOrdem,
// which are all run with this set.
data::Params Parametros(const ChaveOS& c) {
  return {{"COD_EMPRESA", c.empresa}, {"COD_OS", c.os}, {"COD_OS_AUX", c.osAux}};
}

// The order by AUT_ also decides the numbering, because ServicoTerceiro derives each service's
// ID_ST from its row position.
constexpr const char* kServicosTerceiro =
    "select COD_EMPRESA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, AUT_, FORNECEDOR, GRUPO_SERV_TER, SUB_GRUPO_SERV_TER,"
    " QTDE, UNIDADE, DESCRICAO, OPERACAO_EXECUTADA, DT_ENVIO, coalesce(ENVIADO, 0) as ENVIADO, NF_ENVIO,"
    " DT_RECEBIMENTO, coalesce(RECEBIDO, 0) as RECEBIDO, NF_RECEBIMENTO, QTDE_RECEBIDA, DT_PREVISTA_ENTREGA"
    " from TSERV_TE where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX"
    " order by AUT_";

// The inner join leaves out a process that has no TKPI_PRO_PRO row. The left joins keep one
// without a last machine or a service type, and its MAQUINA_NOME or TIPOSERVICO is then null.
constexpr const char* kProcessos =
    "select P.COD_EMPRESA, P.COD_OS, P.COD_OS_AUX, P.COD_OS_COMPLETO, P.CODIGO, P.AUT_, P.SEQ, P.OBS,"
    " P.TEMPO_SETUP_TIME, P.TEMPO_SETUP, P.ESTIMATIVA_TIME_UNI, P.ESTIMATIVA_TIME, P.TOTAL_HRS_TIME, P.FINALIZADO,"
    " T.TIPO as TIPOSERVICO, K.PCP_DT_ULTIMO_APONT, K.PCP_COD_MAQ_ULTIMO_APONT, M.NOME as MAQUINA_NOME,"
    " P.TRAVAR_MAQUINA, P.MAQUINA as MAQUINA_NOME_TRAVADA, P.DT_INCIO_PREVISTO, P.DT_TERMINO_PREVISTO,"
    " P.HS_REALIZADAS_TIME"
    " from TPRO_PRO P"
    " join TKPI_PRO_PRO K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS"
    " and K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = P.CODIGO"
    " left join TMAQUINA M on M.COD_EMPRESA = P.COD_EMPRESA and M.CODIGO = K.PCP_COD_MAQ_ULTIMO_APONT"
    " left join TTP_MAQU T on T.COD_EMPRESA = P.COD_EMPRESA and T.CODIGO = P.COD_TP_SERVICO"
    " where P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX"
    " order by P.SEQ";

// Counts open reports over the whole sub-order, not per process; ListarProcessos uses it to decide
// whether the rows need a query of their own.
constexpr const char* kAbertosSubOrdem =
    "select count(COD_EMPRESA) as QTDE from TAPONTA_ABERTO"
    " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX";

// ID_ST is the number that the events table refers back to.
MemTable TabelaServicos() {
  return CreateMemTable({{"COD_EMPRESA", F::ftInteger},
                         {"COD_OS", F::ftInteger},
                         {"COD_OS_AUX", F::ftInteger},
                         {"ID_ST", F::ftInteger},
                         {"LINHA_01", F::ftString, 500},
                         {"LINHA_02", F::ftString, 500},
                         {"LINHA_03", F::ftString, 500},
                         {"LINHA_04", F::ftString, 500}});
}

// ID_ST_PAI holds the ID_ST of the service an event belongs to. A service can have no event, one,
// or two.
MemTable TabelaEventos() {
  return CreateMemTable({{"COD_EMPRESA", F::ftInteger},
                         {"COD_OS", F::ftInteger},
                         {"COD_OS_AUX", F::ftInteger},
                         {"ID_ST_PAI", F::ftInteger},
                         {"LINHA_01", F::ftString, 500},
                         {"LINHA_02", F::ftString, 500},
                         {"LINHA_03", F::ftString, 500},
                         {"LINHA_04", F::ftString, 500}});
}

// Appends a row holding the sub-order key and the number `n` in the column named by `id`, which is
// ID_ST for services and ID_ST_PAI for events. The display lines are left to the caller, who needs
// the returned row index to write them.
size_t AnexarComChave(MemTable& t, const ChaveOS& c, const char* id, int n) {
  const size_t r = t.AppendRow();
  t.Set(r, "COD_EMPRESA", Value(c.empresa));
  t.Set(r, "COD_OS", Value(c.os));
  t.Set(r, "COD_OS_AUX", Value(c.osAux));
  t.Set(r, id, Value(n));
  return r;
}

// Exactly 1 counts as set; any other number reads as not set.
bool Vale1(const Value& v) { return v.AsInteger(0) == 1; }

}  // namespace

// The connection definition name is kept because IncluirProcesso builds the planning side's
// address from it.
ThreadMensagemServico::ThreadMensagemServico(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FChaveEmpresa(context.conDefName) {}

void ThreadMensagemServico::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  // Both list actions lead to the same method, which reads the action name again to pick the
  // layout. A new action needs a row here.
  static constexpr Acao<ThreadMensagemServico> kAcoes[] = {
      {"material.request", "1", &ThreadMensagemServico::Material},
      {"servicoterceiro.request", "2", &ThreadMensagemServico::ServicoTerceiro},
      {"procprod.incluir", "3", &ThreadMensagemServico::IncluirProcesso},
      {"procprod.request", "4", &ThreadMensagemServico::ListarProcessos},
      {"procprod.supervisor", "5", &ThreadMensagemServico::ListarProcessos},
  };
  ExecutarAcoes(*this, kAcoes, "6");
}

// Sends the request's Mensagem back untouched, so the receiver can tell which sub-order the answer
// is for.
void ThreadMensagemServico::ResponderChave(const std::string& acao, const std::string& p1, const std::string& p2) {
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, acao, p1, p2, "", FMensagem.Mensagem);
}

// Builds the answer without sending it, so that Material can hand over two at once. Sender and
// destination therefore have to be filled in here.
ProtMsg ThreadMensagemServico::RespostaChave(const std::string& acao, const std::string& p1) const {
  ProtMsg m = ProtMsg::Create();
  // Without a messaging object the sender stays empty instead of a null pointer being followed.
  m.IDOrigem = FMensageria ? FMensageria->NomeInstancia() : std::string();
  m.IDDestino = FMensagem.IDOrigem;
  m.Tipo = FMensagem.Tipo;
  m.Acao = acao;
  m.Parametro1 = p1;
  m.Mensagem = FMensagem.Mensagem;
  return m;
}

// ---- materials -------------------------------------------------------------------

void ThreadMensagemServico::Material() {
  try {
    // Read inside the try, so a key that cannot be parsed is answered with "Erro" as well.
    const ChaveOS c = LerChave(FMensagem.Mensagem);
    MemTable materiais = material::CriarTabelaMaterial();
    MemTable rastreio = material::CriarTabelaRastreio();
    ThreadMensagemCompartilhado::GetListaMaterialJUV5(FConnection, materiais, rastreio, c.empresa, c.os, c.osAux);
    // Without materials the tracking table is not sent either; the requester gets this single
    // answer.
    if (materiais.IsEmpty()) return ResponderChave("material.result", "False", "");
    // The terminal reads the tracking as belonging to the materials before it.
    std::vector<ProtMsg> respostas{RespostaChave("material.result", VYNFDTransport::ConvertToString(materiais)),
                                   RespostaChave("rastreio.result", VYNFDTransport::ConvertToString(rastreio))};
    // Both tables are converted before anything is sent, so a failure in the second conversion
    // does not leave the materials sent alone.
    EnviarMensagens(std::move(respostas));
  } catch (const std::exception& e) {
    // The error text takes the place of the echoed key in Mensagem.
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, "material.result", "Erro", "", "", e.what());
  }
}

// ---- outsourced services -----------------------------------------------------------

void ThreadMensagemServico::ServicoTerceiro() {
  const ChaveOS c = LerChave(FMensagem.Mensagem);
  const MemTable t = FConnection.Query(kServicosTerceiro, Parametros(c));
  if (t.IsEmpty()) return ResponderChave("servicoterceiro.result", "False", "");
  MemTable servicos = TabelaServicos();
  MemTable eventos = TabelaEventos();
  for (size_t r = 0; r < t.RowCount(); ++r) {
    // Numbering starts at 1: row 0 becomes ID_ST 1, and its events carry ID_ST_PAI 1.
    const int n = static_cast<int>(r + 1);
    auto campo = [&](const char* nome) { return Texto(t.Get(r, nome)); };
    const size_t s = AnexarComChave(servicos, c, "ID_ST", n);
    Linha(servicos, s, "LINHA_01",
          campo("GRUPO_SERV_TER") + " " + campo("SUB_GRUPO_SERV_TER") + " Quant.: " + Numero(t.Get(r, "QTDE")) + " " +
              campo("UNIDADE"),
          kLinha);
    Linha(servicos, s, "LINHA_02", TextoSemFormatacao(campo("DESCRICAO")), kLinha);
    // Sending and return are tested independently. If the third service has both flags, it gets
    // ID_ST 3 and two events with ID_ST_PAI 3, the sending first.
    if (Vale1(t.Get(r, "ENVIADO"))) {
      const size_t e = AnexarComChave(eventos, c, "ID_ST_PAI", n);
      Linha(eventos, e, "LINHA_01", "Envio : " + campo("FORNECEDOR") + " NF: " + campo("NF_ENVIO"), kLinha);
      Linha(eventos, e, "LINHA_02",
            "Data : " + Data(t.Get(r, "DT_ENVIO"), "dd/mm/yyyy") +
                " Previsão Retorno : " + Data(t.Get(r, "DT_PREVISTA_ENTREGA"), "dd/mm/yyyy"),
            kLinha);
    }
    // A service marked as received but not as sent gets this event alone.
    if (Vale1(t.Get(r, "RECEBIDO"))) {
      const size_t e = AnexarComChave(eventos, c, "ID_ST_PAI", n);
      Linha(eventos, e, "LINHA_01", "Retorno : " + campo("FORNECEDOR"), kLinha);
      Linha(eventos, e, "LINHA_02",
            "Data Retorno : " + Data(t.Get(r, "DT_RECEBIMENTO"), "dd/mm/yyyy") + " NF: " + campo("NF_RECEBIMENTO") +
                " Quant.: " + Numero(t.Get(r, "QTDE_RECEBIDA")),
            kLinha);
    }
  }
  // The events table is sent even when it has no rows, so a result with services always fills both
  // parameters.
  ResponderChave("servicoterceiro.result", VYNFDTransport::ConvertToString(servicos),
                 VYNFDTransport::ConvertToString(eventos));
}

// ---- a new process -------------------------------------------------------------------

void ThreadMensagemServico::IncluirProcesso() {
  // Built before the try because the success answer and the error answer share it.
  const std::string acao = FMensagem.Acao + ".result";
  try {
    MemTable entrada;
    VYNFDTransport::ConvertFromString(entrada, FMensagem.Mensagem);
    std::string codigo;
    int sequencia = 0;
    // Fills `codigo` and `sequencia`, which the messages below report. If it throws, both sends
    // are skipped, so the planning side is not told of a process that was not created.
    BLServico::CriarProcessoProdutivo(FConnection, entrada, 0, codigo, sequencia);
    // No indicator thread runs in this server: the planning side recalculates.
    Responder(FChaveEmpresa + "_ProcessamentoServer", FMensagem.Tipo, FMensagem.Acao, FMensagem.Parametro1,
              FMensagem.Parametro2, FMensagem.Parametro3, codigo);
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, acao, FMensagem.Parametro1, FMensagem.Parametro2,
              std::to_string(sequencia), codigo);
  } catch (const std::exception& e) {
    // The code of a new process and an error text both arrive in Mensagem under the same action,
    // so the "ERRO:" prefix tells them apart. The third parameter goes back unchanged, as there is
    // no sequence to report.
    Responder(FMensagem.IDOrigem, FMensagem.Tipo, acao, FMensagem.Parametro1, FMensagem.Parametro2,
              FMensagem.Parametro3, std::string("ERRO:") + e.what());
  }
}

// ---- the processes of a sub-order ---------------------------------------------------------

void ThreadMensagemServico::ListarProcessos() {
  const bool supervisor = FMensagem.Acao == "procprod.supervisor";
  const ChaveOS c = LerChave(FMensagem.Mensagem);
  MemTable t = FConnection.Query(kProcessos, Parametros(c));
  // The rows can only be filled once these columns exist, since the query does not select them.
  for (const char* l : kLinhas) t.AddColumn(Column{l, FieldType::dtAnsiString, kLarguraProcesso});
  bool emExecucao = false;
  // One count for the whole sub-order saves the operator list a query per process: with 30
  // processes and nothing open it costs 1 query instead of 30. The supervisor layout does not use
  // the result, so it is not run there.
  if (!supervisor) emExecucao = FConnection.QueryValue(kAbertosSubOrdem, Parametros(c)).AsInteger() > 0;
  for (size_t r = 0; r < t.RowCount(); ++r) {
    if (supervisor)
      LinhasSupervisor(t, r);
    else
      LinhasOperador(t, r, emExecucao);
  }
  // Both layouts answer under the same action name. A sub-order without processes gets an empty
  // table, not the "False" used for materials and services.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "procprod.result", VYNFDTransport::ConvertToString(t), "", "",
            FMensagem.Mensagem);
}

void ThreadMensagemServico::LinhasSupervisor(MemTable& t, size_t r) {
  auto campo = [&](const char* nome) { return Texto(t.Get(r, nome)); };
  Linha(t, r, "LINHA_01", campo("SEQ") + " - " + campo("CODIGO") + " - " + campo("TIPOSERVICO"), kLinha);
  std::string l2;
  if (Vale1(t.Get(r, "TRAVAR_MAQUINA"))) l2 = "Travado na Máquina: " + campo("MAQUINA_NOME_TRAVADA");
  // A last machine code of 0 means there is no last report to show.
  if (t.Get(r, "PCP_COD_MAQ_ULTIMO_APONT").AsInteger(0) > 0)
    l2 += "-Dt. Ultimo Apont.: " + Data(t.Get(r, "PCP_DT_ULTIMO_APONT"), kDataHora) + "-" + campo("MAQUINA_NOME");
  Linha(t, r, "LINHA_02", l2, kLinha);
  // Line breaks go first, so that the cut below is measured on the text as it will be shown.
  const std::string obs = RemoveLineBreaks(campo("OBS"));
  const std::string inicio = Cortar(obs, kLinha);
  Linha(t, r, "LINHA_03", inicio, kLinha);
  Linha(t, r, "LINHA_04", obs.substr(inicio.size()), kLinha);
}

void ThreadMensagemServico::LinhasOperador(MemTable& t, size_t r, bool subOrdemEmExecucao) {
  auto campo = [&](const char* nome) { return Texto(t.Get(r, nome)); };
  Linha(t, r, "LINHA_01",
        campo("SEQ") + " - " + campo("CODIGO") + " - " + campo("TIPOSERVICO") +
            " - Dt. Inicio Prev.: " + Data(t.Get(r, "DT_INCIO_PREVISTO"), kDataHora) +
            " - Dt. Termino Prev.: " + Data(t.Get(r, "DT_TERMINO_PREVISTO"), kDataHora),
        kLinha);
  Linha(t, r, "LINHA_02",
        "Setup: " + Data(t.Get(r, "TEMPO_SETUP"), "hh:nn:ss") + " - Unitário: " + campo("ESTIMATIVA_TIME_UNI") +
            " - Total: " + campo("ESTIMATIVA_TIME") + " - Total Op.: " + campo("TOTAL_HRS_TIME") +
            " - Total Horas Realizadas: " + campo("HS_REALIZADAS_TIME"),
        kLinha);
  std::string l3;
  const bool travado = Vale1(t.Get(r, "TRAVAR_MAQUINA"));
  if (subOrdemEmExecucao) {
    l3 = LinhaExecucao(t, r);
    // Running takes precedence over the lock, which is shown only for a process without an open
    // report of its own.
    if (l3.empty() && travado) l3 = "Travado na Máquina : " + campo("MAQUINA_NOME_TRAVADA");
  } else {
    if (travado) l3 = "Travado na Máquina: " + campo("MAQUINA_NOME_TRAVADA");
    if (t.Get(r, "PCP_COD_MAQ_ULTIMO_APONT").AsInteger(0) > 0) {
      // The dash is added only after a lock text. Locked to "Torno 2" and last reported on "Torno
      // 1", the line reads "Travado na Máquina: Torno 2-Dt. Ultimo Apont.: ", then the date, then
      // "-Torno 1".
      if (!Trim(l3).empty()) l3 += "-";
      l3 += "Dt. Ultimo Apont.: " + Data(t.Get(r, "PCP_DT_ULTIMO_APONT"), kDataHora) + "-" + campo("MAQUINA_NOME");
    }
  }
  Linha(t, r, "LINHA_03", l3, kLinha);
  // The notes get a single line here and are limited to kLinha; the supervisor layout carries the
  // rest over to a second one.
  Linha(t, r, "LINHA_04", RemoveLineBreaks(campo("OBS")), kLinha);
}

// Where the process runs now; empty when it has no open report.
std::string ThreadMensagemServico::LinhaExecucao(const MemTable& t, size_t r) {
  // The key comes from the row itself, so the method needs no other input. The process code is
  // bound as text and compared with COD_BARR.
  data::Params p{{"COD_EMPRESA", t.Get(r, "COD_EMPRESA").AsInteger()},
                 {"COD_OS", t.Get(r, "COD_OS").AsInteger()},
                 {"COD_OS_AUX", t.Get(r, "COD_OS_AUX").AsInteger()},
                 {"CODIGO", Texto(t.Get(r, "CODIGO"))}};
  // Date and time of day are stored in separate columns; the dialect supplies the SQL that joins
  // them into one DT_INICIO for the database in use.
  const MemTable aberto = FConnection.Query(
      "select " + FConnection.Dialect().DatePlusTimeOfDay("DATA", "INICIO") +
          " as DT_INICIO, MAQUINA from TAPONTA_ABERTO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS"
          " and COD_OS_AUX = :COD_OS_AUX and COD_BARR = :CODIGO order by CODIGO",
      p);
  // The empty text tells LinhasOperador to fall back to the machine lock.
  if (aberto.IsEmpty()) return "";
  // With several open reports for the process, only the first by CODIGO is shown.
  std::string linha = "Em Execução na Máquina : " + Texto(aberto.Get(0, "MAQUINA")) +
                      " - Dt. Início Apont.: " + Data(aberto.Get(0, "DT_INICIO"), kDataHora);
  const Value& termino = t.Get(r, "DT_TERMINO_PREVISTO");
  // A planned end that has already passed is left out. The null test has to come first, so that a
  // missing date is not compared.
  if (!termino.IsNull() && termino.AsDateTime() > Agora())
    linha += " - Prev. Conclusão PP : " + Data(termino, kDataHora);
  return linha;
}

}  // namespace vyn
