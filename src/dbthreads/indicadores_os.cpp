// The indicator row of one service order (TKPI_OS), computed last, from its
// processes and the sub-order rows just written.
#include <array>
#include <cmath>

#include "dbthreads/db_thread_indicadores.h"
#include "dbthreads/valores_sql.h"

namespace vyn::dbthreads {
namespace {

// A query that appends this must alias its table as K and bind both keys; the leading space parts
// it from the "where" before it.
constexpr const char* kDoServico = " K.COD_EMPRESA = :COD_EMPRESA and K.COD_OS = :COD_OS";

}  // namespace

// The first source that applies wins: the part's sale price when the company has JUV_INDUSTRIAL =
// 1, then the order's own VL_FATURAMENTO when its flag is 1, and last the sum over its sub-orders.
double DBThreadIndicadores::ValorServico(data::Connection& c, int empresa, int os) {
  const data::Params chaves{{"COD_EMPRESA", empresa}, {"COD_OS", os}};
  return Consultar("TOS_GetValorServico", TextoChaves(empresa, os), 0.0, [&] {
    if (c.QueryValue("select JUV_INDUSTRIAL from TEMPRESA where CODIGO = :COD_EMPRESA", chaves).AsInteger() == 1)
      return c
          .QueryValue(
              "select R.PRECO_VENDA_SEM_ICMS from TOS O join TPRODUTO R on R.COD_EMPRESA = O.COD_EMPRESA and "
              "R.CODIGO_INTERNO = O.COD_PECAS where O.COD_EMPRESA = :COD_EMPRESA and O.CODIGO = :COD_OS",
              chaves)
          .AsFloat();
    const MemTable o = c.Query(
        "select USAR_VL_FATURAMENTO, VL_FATURAMENTO from TOS where COD_EMPRESA = :COD_EMPRESA and CODIGO = :COD_OS",
        chaves);
    if (!o.IsEmpty() && o.Get(0, "USAR_VL_FATURAMENTO").AsInteger() == 1) return o.Get(0, "VL_FATURAMENTO").AsFloat();
    return c
        .QueryValue(
            "select sum(coalesce(VL_FATURAMENTO_TOTAL, 0)) from TOS_AUX where COD_EMPRESA = :COD_EMPRESA and COD_OS "
            "= :COD_OS",
            chaves)
        .AsFloat();
  });
}

// Updates only, so the TKPI_OS row must already exist. The sub-order rows must be current, since
// the dates are aggregated from them.
void DBThreadIndicadores::GravarOS(data::Connection& c, int empresa, int os, TDateTime agora,
                                   const std::array<double, 7>& valores) {
  const data::Params chaves{{"COD_EMPRESA", empresa}, {"COD_OS", os}};
  // The forecasts, first and last work and latest start of the sub-order
  // rows just written.
  const MemTable sub = c.Query(
      std::string("select max(K.PCP_DT_PREVIS_ENTREGA_DDO) as ENTREGA, max(K.PCP_DT_PREVIS_ENT_PP_REST) as RESTO, "
                  "max(K.PCP_OS_DT_ULTIMO_APONT) as ULTIMO, min(K.PCP_OS_DT_PRIMEIRO_APONT) as PRIMEIRO, "
                  "min(K.PCP_DT_INICIO_MINIMO) as INICIO_MINIMO from TKPI_OS_AUX K where") +
          kDoServico,
      chaves);
  data::Params p = chaves;
  // Matched to valores by position: valores[3] is bound as PERCENTUAL. Reordering this list or the
  // braces in CalcularOS alone would write figures to the wrong columns without any error.
  const char* const nomes[] = {"PREVISTA", "REALIZADA", "RESTANTE", "PERCENTUAL",
                               "RAZAO_CRITICA", "RAZAO_FATURAMENTO", "ESPERA"};
  for (size_t k = 0; k < valores.size(); ++k) p.Set(nomes[k], valores[k]);
  p.Set("AGORA", Value::FromDateTime(agora));
  // Each name serves both as the alias in the select above and as the parameter of the update.
  for (const char* coluna : {"ENTREGA", "RESTO", "ULTIMO", "PRIMEIRO", "INICIO_MINIMO"})
    DefinirData(p, coluna, DataOuSem(sub.IsEmpty() ? Value() : sub.Get(0, coluna)));
  try {
    c.Execute(
        "update TKPI_OS set PCP_SERV_HR_PREVISTA = :PREVISTA, PCP_SERV_HR_REALIZADA = :REALIZADA, "
        "PCP_SERV_HR_RESTANTES = :RESTANTE, PCP_SERV_PERCENTUAL = :PERCENTUAL, PCP_SERV_RAZAO_CRITICA = "
        ":RAZAO_CRITICA, PCP_SERV_RAZAO_FATURAMENT = :RAZAO_FATURAMENTO, PCP_TEMPO_ESPERA = :ESPERA, "
        "PCP_DT_PREVIS_ENTREGA_DDO = :ENTREGA, PCP_DT_PREVIS_ENT_PP_REST = :RESTO, PCP_DT_ULT_ATU_INDICADOR = :AGORA, "
        "PCP_OS_DT_ULTIMO_APONT = :ULTIMO, PCP_OS_DT_PRIMEIRO_APONT = :PRIMEIRO, PCP_DT_INICIO_MINIMO = "
        ":INICIO_MINIMO where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS",
        p);
  } catch (const std::exception& e) {
    Falhou("\t\tErro atualizando indicadores da tabela de Serviços (TOS)!", e);
  }
}

void DBThreadIndicadores::CalcularOS(data::Connection& c, int empresa, int os) {
  const TDateTime agora = Agora();
  const data::Params chaves{{"COD_EMPRESA", empresa}, {"COD_OS", os}};
  const std::string texto = TextoChaves(empresa, os);
  // The left join and the coalesce keep a process whose service type has no TTP_MAQU row and count
  // it as in-house. The text ends inside its where clause, so that further conditions can be
  // appended.
  const std::string horas =
      "select sum(coalesce(K.TOTAL_HRS, 0)) from TPRO_PRO K left join TTP_MAQU T on T.COD_EMPRESA = K.COD_EMPRESA "
      "and T.CODIGO = K.COD_TP_SERVICO where" +
      std::string(kDoServico) + " and coalesce(T.SERVICO_TERCEIRO, 0) = 0";
  const auto soma = [&](const char* nome, const std::string& sql) {
    return Consultar(nome, texto, 0.0, [&] { return c.QueryValue(sql, chaves).AsFloat(); });
  };
  const double prevista = soma("TOS_GetHorasPrevistas", horas);
  const double realizada = soma("TOS_GetHorasRealizadas", horas + " and K.FINALIZADO = 1");
  const double restante = prevista - realizada;
  // With 40 hours planned and 10 finished, 30 remain and the progress is 25. With nothing planned
  // the divisor becomes 1, which gives 0.
  const double percentual = realizada / (prevista == 0 ? 1 : prevista) * 100;
  // The planned conclusion the last calculation left; none counts as -1.
  const TDateTime conclusao = Consultar("TOS_GetRazaoCritica.ObterDataPrevisaoEntregaServico", texto, kSemData, [&] {
    return DataOuSem(c.QueryValue(std::string("select K.DT_PREV_CON_SERVICO from TKPI_OS K where") + kDoServico,
                                  chaves));
  });
  // Days rounded half to even, as the suite rounds.
  const double dias = std::nearbyint(conclusao - DateOf(agora));
  // 30 hours left and 3 days to go give 10; due today, the divisor becomes 1 and gives 30; 3 days
  // overdue gives -10. Without a date the days are a large negative number, so the ratio ends up
  // close to zero.
  const double razaoCritica = restante / (dias == 0 ? 1 : dias);
  const double valor = ValorServico(c, empresa, os);
  // Value per remaining hour: 9000 over 30 hours gives 300. A finished order gets 0 instead of a
  // division by zero.
  const double razaoFaturamento = restante > 0 ? valor / restante : 0;
  const double espera = soma("TOS_GetTempoEspera",
                             std::string("select sum(K.PCP_TEMPO_ESPERA) from TKPI_PRO_PRO K where") + kDoServico);
  GravarOS(c, empresa, os, agora, {prevista, realizada, restante, percentual, razaoCritica, razaoFaturamento, espera});
  // Without the scheduling the planned dates stay as they are. With it, the order spans from the
  // earliest start to the latest conclusion of its sub-orders, so CalcularOSAux has to have stored
  // theirs first.
  if (!DDOAtivo()) return;
  data::Params d = chaves;
  d.Set("AGORA", Value::FromDateTime(agora));
  c.Execute(
      "update TKPI_OS set DT_INICIO_PREVISTO = (select min(K.DT_INICIO_PRESVISTO) from TKPI_OS_AUX K where" +
          std::string(kDoServico) + "), DT_PREV_CON_SERVICO = (select max(K.DT_PREV_CON_OS) from TKPI_OS_AUX K where" +
          kDoServico + "), PCP_DT_ULT_ATU_INDICADOR = :AGORA where COD_EMPRESA = :COD_EMPRESA and COD_OS = :COD_OS",
      d);
}

}  // namespace vyn::dbthreads
