/*
 * Turns a mobile terminal's search into one parameterised query and sends the rows back as dataset
 * text. JobExecute picks the action, the action assembles its SQL from the shared machine
 * condition and the search-mode filter, and ResponderTabela sends the result, even when it has no
 * rows. Only a "pesquisa" without a fixed kind looks at the rows first, to decide whether to go on
 * from machines to processes.
 */
#include "handlers/terminal/thread_mensagem_connect_cel.h"

#include <optional>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "connectcel";
constexpr int kEmpresa = 1;
constexpr int kMaquinasListadas = 10;
constexpr int kDiasRecentes = 30;

// Starts with a space and carries no "where", so it can follow "where" or "and". A query using it
// must name TMAQUINA as M and bind COD_EMPRESA. A null flag counts as 0, so such a machine stays
// on offer.
constexpr const char* kOferecidas =
    " M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0 and coalesce(M.NAO_FECHAR_TODOS_APONTAME, 0) = 0";

// The inner joins drop a process that lacks its TOS, TOS_AUX or TKPI_OS row. Null flags count as
// 0, so a null APROVADO hides the process, while a null percentage keeps it as not yet started.
constexpr const char* kProcesso =
    "select P.COD_EMPRESA, P.CODIGO, OA.QTDE_PECAS as QTDE, O.TITULO as TITULO_SERVICO, OA.SUBTITULO as TITULO_OS,"
    " P.TIPOSERVICO as TITULO_PP, O.CLIENTE as CLIENTE_NOME, P.OBS as OBS_PP, O.DT_PREVISTA as DT_ENTREGA,"
    " P.DT_INCIO_PREVISTO as DT_INICIO_PREV, P.DT_TERMINO_PREVISTO as DT_TERMINO_PREV, OA.CROQUI as CROQUI"
    " from TPRO_PRO P"
    " join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and P.COD_OS = O.CODIGO"
    " join TOS_AUX OA on OA.COD_EMPRESA = P.COD_EMPRESA and OA.COD_OS = P.COD_OS and P.COD_OS_AUX = OA.CODIGO"
    " join TKPI_OS K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS"
    " where P.CODIGO = :CODIGO and coalesce(P.FINALIZADO, 0) = 0 and coalesce(O.APROVADO, 0) = 1"
    " and coalesce(O.CONCLUIDO, 0) = 0 and coalesce(O.CANCELADO, 0) = 0"
    " and coalesce(K.PCP_SERV_PERCENTUAL, 0) < 100";

// The comparison is case-sensitive: " fmCodigo " searches by code, but "fmcodigo" searches by
// name.
bool PorCodigo(const std::string& modo) {
  const std::string m = Trim(modo);
  return m.empty() || m == "fmCodigo";
}

// The search condition and its parameter.
std::string FiltroModo(const data::SqlDialect& d, const std::string& modo, const std::string& texto,
                       data::Params& p) {
  // Fills p as a side effect, so the SQL text must be complete before p goes to Query. Text such
  // as "12a" becomes -1 and gives an empty result instead of an error.
  if (PorCodigo(modo)) {
    p.Set("CODIGO", StrToIntDef(texto, -1));  // -1: no machine has it
    return " and M.CODIGO = :CODIGO";
  }
  // "TOR" becomes "TOR%"; an empty text becomes "%", which matches every name that is not null.
  p.Set("NOME", texto + "%");
  return " and " + d.LikeIgnoringCase("M.NOME", ":NOME");
}

}  // namespace

ThreadMensagemConnectCel::ThreadMensagemConnectCel(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {}

void ThreadMensagemConnectCel::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemConnectCel> kAcoes[] = {
      {"pesquisa", "1", &ThreadMensagemConnectCel::Pesquisa},
      {"ultimas.maquinas", "2", &ThreadMensagemConnectCel::UltimasMaquinas},
      {"pesquisa.maquinas", "3", &ThreadMensagemConnectCel::ListarMaquinas},
  };
  ExecutarAcoes(*this, kAcoes, "4");
}

void ThreadMensagemConnectCel::ResponderTabela(const std::string& p1, const std::string& p2, const std::string& p3,
                                               const MemTable& t) {
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", p1, p2, p3,
            VYNFDTransport::ConvertToString(t));
}

void ThreadMensagemConnectCel::Pesquisa() {
  if (FMensagem.Parametro2 == "MAQ") {
    PesquisarMaquina(true, FMensagem.Parametro3);
  } else if (FMensagem.Parametro2 == "PP") {
    // In the last branch the empty mode forces a search by code, so a text that is no number finds
    // no machine and falls through to the processes.
    PesquisarProcesso();
  } else if (!PesquisarMaquina(false, "")) {
    PesquisarProcesso();
  }
}

bool ThreadMensagemConnectCel::PesquisarMaquina(bool sempre, const std::string& modo) {
  const data::SqlDialect& d = FConnection.Dialect();
  data::Params p{{"COD_EMPRESA", kEmpresa}};
  // The row cap is written through both Top and Limit because SQL dialects place it at different
  // ends of the statement. When several names match, the first in name order wins. A machine
  // without a TKPI_MAQUINA row is not found.
  const std::string sql =
      "select " + d.Top(1) +
      "M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
      " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
      " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
      " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA, coalesce(K.QTDE_OP_FILA, 0) as QTDE_OP_FILA,"
      " coalesce(K.QTDE_HRS_MEDIA_FILA, 0) as QTDE_HRS_MEDIA_FILA,"
      " coalesce(M.TEMPO_ESPERA_MEDIO, 0) as TEMPO_ESPERA_MEDIO, coalesce(K.GARGALO, 0) as GARGALO,"
      " coalesce(K.PREVISAO_OCIOSIDADE, 0) as PREVISAO_OCIOSIDADE"
      " from TMAQUINA M join TKPI_MAQUINA K on K.COD_EMPRESA = M.COD_EMPRESA and M.CODIGO = K.COD_MAQUINA"
      " where" +
      std::string(kOferecidas) + FiltroModo(d, modo, FMensagem.Parametro1, p) + " order by M.NOME" + d.Limit(1);
  const MemTable t = FConnection.Query(sql, p);
  // With `sempre` false nothing is sent for an empty result, which leaves the single answer to
  // PesquisarProcesso.
  if (!sempre && t.IsEmpty()) return false;
  ResponderTabela(FMensagem.Parametro1, "MAQ", "", t);
  return true;
}

void ThreadMensagemConnectCel::PesquisarProcesso() {
  ResponderTabela(FMensagem.Parametro1, "PP", "", FConnection.Query(kProcesso, {{"CODIGO", FMensagem.Parametro1}}));
}

void ThreadMensagemConnectCel::UltimasMaquinas() {
  const int funcionario = StrToInt(FMensagem.Parametro1);
  const data::SqlDialect& d = FConnection.Dialect();
  // "distinct" folds a machine's many reports into one row, so the cap counts machines. The cap
  // follows the name order: of 14 machines the first ten by name are sent.
  const std::string sql = "select distinct " + d.Top(kMaquinasListadas) +
                          "M.CODIGO, M.NOME from TCTRL_PH H"
                          " join TMAQUINA M on M.COD_EMPRESA = H.COD_EMPRESA and H.COD_MAQUINA = M.CODIGO"
                          " where H.COD_FUNCIONARIO = :COD_FUNCIONARIO and H.DATA > :DESDE and" +
                          std::string(kOferecidas) + " order by M.NOME" + d.Limit(kMaquinasListadas);
  // DateOf drops the time of day: at 15:00 on 31 March the bound is 1 March 00:00, and a report
  // must be later than that.
  const MemTable t = FConnection.Query(
      sql, {{"COD_EMPRESA", kEmpresa},
            {"COD_FUNCIONARIO", funcionario},
            {"DESDE", Value::FromDateTime(DateOf(Agora()) - kDiasRecentes)}});
  ResponderTabela(FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, t);
}

void ThreadMensagemConnectCel::ListarMaquinas() {
  const data::SqlDialect& d = FConnection.Dialect();
  data::Params p{{"COD_EMPRESA", kEmpresa}};
  // No join to TKPI_MAQUINA here, so this list can hold a machine that PesquisarMaquina does not
  // return.
  const std::string sql = "select distinct " + d.Top(kMaquinasListadas) + "M.CODIGO, M.NOME from TMAQUINA M where" +
                          std::string(kOferecidas) + FiltroModo(d, FMensagem.Parametro3, FMensagem.Parametro1, p) +
                          " order by M.NOME" + d.Limit(kMaquinasListadas);
  ResponderTabela(FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3, FConnection.Query(sql, p));
}

}  // namespace vyn
