// The indicator row of one production process (TKPI_PRO_PRO): first and
// last work, the end of its previous process and on which machines, and the
// hours it waited for its start.
#include "dbthreads/db_thread_indicadores.h"
#include "dbthreads/valores_sql.h"
#include "production/serverjuv_utils.h"

namespace vyn::dbthreads {

// An outsourced process starts with its invoice and returns early; an in-house one starts with its
// earliest time entry. If a query throws, the error is logged and kSemData is returned, so
// CalcularProcesso carries on without a first work date.
TDateTime DBThreadIndicadores::TPRO_PRO_GetDtPrimeiroApontamento(data::Connection& c, const ChaveProcesso& p,
                                                                 bool terceiro) {
  const data::Params chaves{
      {"COD_EMPRESA", p.empresa}, {"COD_OS", p.os}, {"COD_OS_AUX", p.osAux}, {"COD_PROCESSO", p.processo}};
  TDateTime data = kSemData;
  try {
    if (terceiro) {
      // The earliest authorised invoice that sent the process out.
      const Value v = c.QueryValue(
          "select min(N.DATA_ENVIO) from TSERV_TE_NF N join TSERV_TE S on S.COD_EMPRESA = N.COD_EMPRESA and S.AUT_ = "
          "N.COD_SER_AUT join TPRO_PRO P on P.COD_EMPRESA = S.COD_EMPRESA and P.COD_SERV_TERCEIRO = S.AUT_ where "
          "S.COD_EMPRESA = :COD_EMPRESA and S.COD_OS = :COD_OS and S.COD_OS_AUX = :COD_OS_AUX and P.COD_OS = :COD_OS "
          "and P.COD_OS_AUX = :COD_OS_AUX and P.CODIGO = :COD_PROCESSO and N.COD_STATUS_NFE = 100",
          chaves);
      // An aggregate over no rows yields NULL, so a process not yet sent out gives 0 here, not
      // kSemData.
      data = v.IsNull() ? 0 : v.AsDateTime();
      return data;
    }
    const data::SqlDialect& d = c.Dialect();
    const std::string doProcesso =
        " where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_BARR = "
        ":COD_PROCESSO";
    // Closed and still open entries are merged, as the first work may be in progress. The row
    // limit is written through both Top and Limit because dialects place it at different ends of
    // the statement.
    const MemTable t =
        c.Query("select " + d.Top(1) + "DATA, INICIO from (select DATA, INICIO from TCTRL_PH" + doProcesso +
                    " union all select DATA, INICIO from TAPONTA_ABERTO" + doProcesso + ") A order by " +
                    d.SortAscending("DATA") + ", " + d.SortAscending("INICIO") + d.Limit(1),
                chaves);
    // Without time entries, the end date of the process stands in for its first work.
    if (t.IsEmpty()) return data = GetDtFimProcesso(c, p, Agora());
    // The day and the time sit in separate columns: DATA on day 100 and INICIO at 06:00 combine to
    // 100.25.
    data = DateOf(t.Get(0, "DATA").AsDateTime()) + TimeOf(t.Get(0, "INICIO").AsDateTime());
  } catch (const std::exception& e) {
    LogErroConsulta("TPRO_PRO_GetDtPrimeiroApontamento", TextoChaves(p.empresa, p.os, p.osAux, p.processo), e);
  }
  return data;
}

void DBThreadIndicadores::CalcularProcesso(data::Connection& c, const ChaveProcesso& p, bool terceiro) {
  const TDateTime agora = Agora();
  const TDateTime primeiro = TPRO_PRO_GetDtPrimeiroApontamento(c, p, terceiro);
  // Left unset on purpose of the two calls below, which receive them as outputs. The machine names
  // are not stored.
  TDateTime fim, inicio;
  int maquinaFim, maquinaInicio;
  std::string nomeFim, nomeInicio;
  GetFimProcesso(c, p, terceiro, fim, maquinaFim, nomeFim, agora);
  GetInicioProcesso(c, p, inicio, maquinaInicio, nomeInicio, agora);
  // The wait from the possible start up to the first work (now while
  // there is none); the start found once serves both.
  const TDateTime referencia = TemData(primeiro) ? primeiro : agora;
  // A start at 08:00 with first work at 14:00 waits 6 hours. An unknown start, or one later than
  // the first work, counts as no wait, so the stored value isn't negative.
  const double espera = TemData(inicio) && referencia >= inicio ? HorasEntre(referencia, inicio) : 0.0;
  data::Params params{{"COD_EMPRESA", p.empresa},
                      {"COD_OS", p.os},
                      {"COD_OS_AUX", p.osAux},
                      {"COD_PROCESSO", p.processo},
                      {"MAQ_ULTIMO", maquinaFim},
                      {"MAQ_ANTERIOR", maquinaInicio},
                      {"ESPERA", espera},
                      {"AGORA", Value::FromDateTime(agora)}};
  DefinirData(params, "PRIMEIRO", primeiro);
  DefinirData(params, "ULTIMO", fim);
  DefinirData(params, "ANTERIOR", inicio);
  try {
    // Updates an existing row only. LerFigurasOSAux later aggregates the work dates and the wait
    // written here, so processes must be calculated before their sub-order.
    c.Execute(
        "update TKPI_PRO_PRO set PCP_DT_PRIMEIRO_APONT = :PRIMEIRO, PCP_DT_ULTIMO_APONT = :ULTIMO, "
        "PCP_DT_CONCLU_PP_ANTERIOR = :ANTERIOR, PCP_COD_MAQ_ULTIMO_APONT = :MAQ_ULTIMO, PCP_COD_MAQ_PP_ANTERIOR = "
        ":MAQ_ANTERIOR, PCP_TEMPO_ESPERA = :ESPERA, PCP_DT_ULT_ATU_INDICADOR = :AGORA where COD_EMPRESA = "
        ":COD_EMPRESA and COD_OS = :COD_OS and COD_OS_AUX = :COD_OS_AUX and COD_PROCESSO = :COD_PROCESSO",
        params);
  } catch (const std::exception& e) {
    Falhou("\t\tErro atualizando indicadores da tabela de Processos Produtivos (TPRO_PRO)!", e);
  }
}

}  // namespace vyn::dbthreads
