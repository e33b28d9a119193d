/*
 * Answers the follow-up lists in three levels, each a query whose rows go back as text with P1 to
 * P3 echoed. ListaServico turns the key in P1 into orders, ListaOS lists the sub-orders of the
 * order in P2, and ListaPP lists the processes of the sub-order in P2 and P3. The handler keeps
 * nothing between the levels, so each request must carry its own codes.
 */
#include "handlers/monitoring/thread_mensagem_followup.h"

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos_sql.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "followup";
// Bound as the company in every query here; the message cannot choose another.
constexpr int kEmpresa = 1;

// An order the follow-up shows: not hidden, approved, neither concluded nor
// cancelled.
constexpr const char* kOrdemVisivel =
    "TOS.COD_EMPRESA = :COD_EMPRESA and coalesce(TOS.FOLLOWUP_OCULTAR, 0) <> 1"
    " and coalesce(TOS.APROVADO, 0) = 1 and coalesce(TOS.CONCLUIDO, 0) = 0 and coalesce(TOS.CANCELADO, 0) = 0";

// The left join keeps an order that has no TKPI_OS row; its percentage is then null.
constexpr const char* kColunasOrdem =
    "select TOS.CODIGO, TOS.N_OS, TOS.TITULO, TOS.DT_PREVISTA, K.PCP_SERV_PERCENTUAL"
    " from TOS left join TKPI_OS K on K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO";

// The codes of the orders of client :COD_CLIENTE through its quotations.
std::string OrdensDaCadeia() {
  using namespace supervisor_servicos;
  // The aliases S, N and ORC come from CadeiaDoPedido, so a change of names there breaks this
  // text. The result is used only inside "in (...)", so an order reached through several quotation
  // items is still listed once.
  return "select O.CODIGO" + CadeiaDoPedido() +
         " join tsol_max M on M.guid_linha = S.guid_pai"
         " join TCLIENTE CL on CL.COD_EMPRESA = ORC.cod_empresa and CL.CODIGO = ORC.cod_cliente"
         " left join torcamento_itens I on I.cod_empresa = S.cod_empresa and I.guid_linha = S.guid_lm"
         " join TOS O on O.COD_EMPRESA = N.cod_empresa and O.CODIGO = N.cod_os"
         " where " +
         std::string(kModulosCadeia) + " and CL.COD_EMPRESA = :COD_EMPRESA and CL.CODIGO = :COD_CLIENTE";
}

}  // namespace

ThreadMensagemFollowUp::ThreadMensagemFollowUp(const HandlerContext& context)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message) {}

std::string ThreadMensagemFollowUp::SqlOrdensDoCliente(const data::SqlDialect& d) {
  // A missing percentage counts as 0, so an order not yet measured is listed; one at 99 is listed
  // too, one at 100 is not. SqlOrdensDaChave has no such limit, so an order opened by its own key
  // still shows at 100.
  return std::string(kColunasOrdem) + " where " + kOrdemVisivel +
         " and coalesce(K.PCP_SERV_PERCENTUAL, 0) < 100 and TOS.CODIGO in (" + OrdensDaCadeia() + ")" +
         " order by " + d.SortAscending("TOS.DT_PREVISTA") + ", TOS.CODIGO";
}

std::string ThreadMensagemFollowUp::SqlOrdensDaChave(const data::SqlDialect&) {
  // Ordered so that both engines list the same.
  return std::string(kColunasOrdem) + " where " + kOrdemVisivel +
         " and TOS.CHAVE_FOLLOWUP = :CHAVE_FOLLOWUP order by TOS.CODIGO";
}

void ThreadMensagemFollowUp::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using F = ThreadMensagemFollowUp;
  // The names are compared with the message's action, so they must stay as the clients send them.
  static constexpr Acao<F> kAcoes[] = {
      {"listaservico", "listaservico", &F::ListaServico},
      {"listaos", "listaos", &F::ListaOS},
      {"listapp", "listapp", &F::ListaPP},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

void ThreadMensagemFollowUp::ResponderJson(const MemTable& tabela) {
  // Echoing the parameters lets the client match an answer to the order or sub-order it asked for.
  ResponderTexto(VYNFDTransport::FDDataSetToString(&tabela, false), FMensagem.Parametro1, FMensagem.Parametro2,
                 FMensagem.Parametro3);
}

void ThreadMensagemFollowUp::ListaServico() {
  const data::SqlDialect& d = FConnection.Dialect();
  const std::string& chave = FMensagem.Parametro1;
  // Top and Limit both appear because the dialects place the row limit differently. Should several
  // clients hold the same key, the order by makes the lowest code win.
  const Value cliente = FConnection.QueryValue(
      "select " + d.Top(1) + "CODIGO from TCLIENTE where COD_EMPRESA = :COD_EMPRESA and CHAVE_FOLLOWUP = :CHAVE_FOLLOWUP"
      " order by CODIGO" + d.Limit(1),
      {{"COD_EMPRESA", kEmpresa}, {"CHAVE_FOLLOWUP", chave}});
  // The key is tried as a client's first. Only when no client has it is it taken as the key of a
  // single order, and a key unknown to both gives an answer without rows.
  if (!cliente.IsNull())
    ResponderJson(FConnection.Query(SqlOrdensDoCliente(d), {{"COD_EMPRESA", kEmpresa}, {"COD_CLIENTE", cliente}}));
  else
    ResponderJson(FConnection.Query(SqlOrdensDaChave(d), {{"COD_EMPRESA", kEmpresa}, {"CHAVE_FOLLOWUP", chave}}));
}

void ThreadMensagemFollowUp::ListaOS() {
  // A P2 that is not a number becomes 0 and the query still runs, so the client gets an answer
  // either way.
  ResponderJson(FConnection.Query(
      "select A.COD_OS, A.CODIGO as COD_OS_AUX, A.SUBTITULO, A.DT_PREVISTA, K.PCP_OS_PERCENTUAL from TOS_AUX A"
      " left join TKPI_OS_AUX K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO"
      " where A.COD_EMPRESA = :COD_EMPRESA and A.COD_OS = :COD_OS and coalesce(A.FOLLOWUP_OCULTAR, 0) <> 1"
      " order by A.CODIGO",
      {{"COD_EMPRESA", kEmpresa}, {"COD_OS", StrToIntDef(FMensagem.Parametro2, 0)}}));
}

void ThreadMensagemFollowUp::ListaPP() {
  // TKPI_PRO_PRO is joined without "left", unlike the indicator tables in the other lists, so a
  // process without a row there is not listed. The sort goes through the dialect because P.SEQ may
  // be null and engines place nulls differently.
  ResponderJson(FConnection.Query(
      "select P.COD_EMPRESA, P.COD_OS, P.COD_OS_AUX, P.COD_OS_COMPLETO, P.CODIGO, P.SEQ, P.COD_TP_SERVICO,"
      " P.TIPOSERVICO, P.COD_MAQUINA, P.MAQUINA, P.DT_INCIO_PREVISTO as DT_INICIO_PREVISTO,"
      " cast(case when P.FINALIZADO = 0 then 2 when K.PCP_DT_PRIMEIRO_APONT is null then 0 else 1 end as integer)"
      " as COD_STATUS"
      " from TPRO_PRO P join TKPI_PRO_PRO K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS"
      " and K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = P.CODIGO"
      " where P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX"
      " order by " + FConnection.Dialect().SortAscending("P.SEQ"),
      {{"COD_EMPRESA", kEmpresa},
       {"COD_OS", StrToIntDef(FMensagem.Parametro2, -1)},
       {"COD_OS_AUX", StrToIntDef(FMensagem.Parametro3, -1)}}));
}

}  // namespace vyn
