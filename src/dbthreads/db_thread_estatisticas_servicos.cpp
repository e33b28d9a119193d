// The service and service-order figures of a statistics period row.
#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/dbthread_utils.h"

namespace vyn::dbthreads {
namespace {

// The open approved services, whatever the period.
constexpr const char* kServicosAbertos =
    " from TKPI_OS K inner join TOS O on O.COD_EMPRESA = K.COD_EMPRESA and O.CODIGO = K.COD_OS"
    " where coalesce(O.CONCLUIDO, 0) = 0 and coalesce(O.CANCELADO, 0) = 0 and coalesce(O.APROVADO, 0) = 1"
    " and O.COD_EMPRESA in ";

// The service orders of the open approved services.
constexpr const char* kOrdensAbertas =
    " from TOS_AUX A inner join TOS O on O.COD_EMPRESA = A.COD_EMPRESA and O.CODIGO = A.COD_OS"
    " left join TKPI_OS_AUX K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO"
    " where coalesce(O.CONCLUIDO, 0) = 0 and coalesce(O.APROVADO, 0) = 1 and coalesce(O.CANCELADO, 0) = 0"
    " and A.COD_EMPRESA in ";

// The bounds for the queries that test ">= :DT_INI and < :DT_FIM", so a moment equal to fim falls
// in the next period. The longest-wait queries take no period.
data::Params PeriodoParams(TDateTime inicio, TDateTime fim) {
  return {{"DT_INI", Value::FromDateTime(inicio)}, {"DT_FIM", Value::FromDateTime(fim)}};
}

// The first row's column; NULL without rows.
Value Primeiro(const MemTable& t, const char* coluna) { return t.IsEmpty() ? Value() : t.Get(0, coluna); }

// With noPrazo the same count gets one more condition, so its result is a subset of the other and
// the percentage cannot pass 100. A service without DT_PREVISTA is never on time, since the
// comparison with NULL is not true.
std::string SqlServicosConcluidos(const std::string& empresas, bool noPrazo) {
  return std::string("select count(O.CODIGO) as ") +
         (noPrazo ? "QTDE_SERVICOS_CONCLU_DT_ENTREGA" : "QTDE_SERVICOS_CONCLU") +
         " from TOS O where O.COD_EMPRESA in " + empresas +
         " and coalesce(O.CONCLUIDO, 0) = 1 and coalesce(O.CANCELADO, 0) = 0"
         " and O.DT_CONCLUSAO >= :DT_INI and O.DT_CONCLUSAO < :DT_FIM" +
         (noPrazo ? " and O.DT_CONCLUSAO <= O.DT_PREVISTA" : "");
}

// Goes by the approval date and does not look at CONCLUIDO or CANCELADO, so a service approved and
// concluded in the same period counts in both figures.
std::string SqlServicosIniciados(const std::string& empresas) {
  return "select count(O.CODIGO) as QTDE_SERVICOS_INICIA from TOS O where O.COD_EMPRESA in " + empresas +
         " and O.DT_APROVACAO >= :DT_INI and O.DT_APROVACAO < :DT_FIM";
}

// The longest wait of an open service; with `d`, the service that has it.
std::string SqlEsperaServico(const std::string& empresas, const data::SqlDialect* d = nullptr) {
  // The maximum comes first and alone; the value then goes back as :MAIOR_ESPERA_SERV to find its
  // owner in a second query.
  if (!d)
    return "select max(coalesce(K.PCP_TEMPO_ESPERA, 0)) as MAIOR_ESPERA_SERV" + std::string(kServicosAbertos) +
           empresas;
  // The coalesce has to match the one in the maximum, or the equality would compare different
  // values. When several services share the longest wait, the row limit keeps one of them, in no
  // stated order.
  return "select " + d->Top(1) + "O.CODIGO as MAIOR_ESPERA_SERV_CODIGO" + kServicosAbertos + empresas +
         " and coalesce(K.PCP_TEMPO_ESPERA, 0) = :MAIOR_ESPERA_SERV" + d->Limit(1);
}

// Each complete order with a process finished in the period counts once.
std::string SqlOrdensConcluidas(const std::string& empresas) {
  // The join yields a row per finished process, and the grouping folds them: an order with three
  // processes finished in the period gives three rows and counts 1. An order without a TKPI_OS_AUX
  // row has a percentage of 0 here and is left out.
  return "select count(*) as QTDE_ORDEM_SERVICO_CONCLU from (select A.COD_OS_COMPLETO from TOS_AUX A"
         " inner join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.COD_OS = A.COD_OS and P.COD_OS_AUX = A.CODIGO"
         " left join TKPI_OS_AUX K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO"
         " where A.COD_EMPRESA in " +
         empresas +
         " and coalesce(K.PCP_OS_PERCENTUAL, 0) = 100 and P.DT_FINALIZACAO >= :DT_INI and P.DT_FINALIZACAO < :DT_FIM"
         " group by A.COD_OS_COMPLETO) Q";
}

// The left join keeps orders without a TKPI_OS_AUX row, but their NULL first-report date fails the
// period test, so they are not counted.
std::string SqlOrdensIniciadas(const std::string& empresas) {
  return "select count(A.CODIGO) as QTDE_ORDEM_SERVICO_INICIA from TOS_AUX A left join TKPI_OS_AUX K on"
         " K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS and K.COD_OS_AUX = A.CODIGO where A.COD_EMPRESA in " +
         empresas + " and K.PCP_OS_DT_PRIMEIRO_APONT >= :DT_INI and K.PCP_OS_DT_PRIMEIRO_APONT < :DT_FIM";
}

// The longest wait of an order of an open service; with `d`, its codes.
std::string SqlEsperaOrdem(const std::string& empresas, const data::SqlDialect* d = nullptr) {
  if (!d)
    return "select max(coalesce(K.PCP_TEMPO_ESPERA, 0)) as MAIOR_ESPERA_OS" + std::string(kOrdensAbertas) + empresas;
  // Names both codes because an order is identified by its service and its own code;
  // SqlEsperaServico needs just one.
  return "select " + d->Top(1) + "A.COD_OS as MAIOR_ESPERA_OS_COD_SERV, A.CODIGO as MAIOR_ESPERA_OS_COD_OS" +
         kOrdensAbertas + empresas + " and coalesce(K.PCP_TEMPO_ESPERA, 0) = :MAIOR_ESPERA_OS" + d->Limit(1);
}

void Anunciar(DBThreadEstatisticas& t, const char* linha) {
  t.LogMessage(linha);
  t.LogMessage("");
}

}  // namespace

// Reads the figures one by one, then writes them to the TKPI row in a single update, so they
// change together.
void DBThreadEstatisticas::CalcularEstatisticasServicos(int empresa, const std::string& codigo, TDateTime inicio,
                                                        TDateTime fim) {
  const std::string L = GetListaEmpresas(SQLConnection());
  const data::Params periodo = PeriodoParams(inicio, fim);
  const auto contar = [&](const char* anuncio, const char* rotina, const char* coluna, const std::string& sql) {
    Anunciar(*this, anuncio);
    return Primeiro(Figura(rotina, sql, periodo), coluna).AsInteger();
  };
  Anunciar(*this, "\t\t\tCalculando estatísticas de serviços...");
  const int64_t concluidos =
      contar("\t\t\t\tQuantidade de serviços concluídos...", "Calcular_Serv_QTDE_SERVICOS_CONCLU",
             "QTDE_SERVICOS_CONCLU", SqlServicosConcluidos(L, false));
  const int64_t noPrazo = contar("\t\t\t\tQuantidade de serviços concluídos dentro da data de entrega...",
                                 "Calcular_Serv_QTDE_SERVICOS_CONCLU_DT_ENTREGA", "QTDE_SERVICOS_CONCLU_DT_ENTREGA",
                                 SqlServicosConcluidos(L, true));
  Anunciar(*this, "\t\t\t\tPercentual de conclusão de entrega...");
  // With 8 services concluded and 6 on time the result is 75. The casts prevent an integer
  // division, which would give 0, and the test avoids dividing by zero in a period without
  // conclusions.
  const double percentual = concluidos > 0 ? static_cast<double>(noPrazo) / static_cast<double>(concluidos) * 100 : 0;
  const int64_t iniciados = contar("\t\t\t\tQuantidade de serviços iniciados...", "Calcular_Serv_QTDE_SERVICOS_INICIA",
                                   "QTDE_SERVICOS_INICIA", SqlServicosIniciados(L));
  Anunciar(*this, "\t\t\t\tMaior espera...");
  // Bound back as read, so the lookup finds a fractional maximum.
  const Value espera =
      Primeiro(Figura("Calcular_Serv_MAIOR_ESPERA_SERV", SqlEsperaServico(L), {}), "MAIOR_ESPERA_SERV");
  Anunciar(*this, "\t\t\t\tServiço de maior espera...");
  int64_t codigoEspera = 0;
  // Looked up only for a real wait: with a maximum of 0, each open service without a wait would
  // match and one of them would be named for no reason. Without a lookup the code stays 0.
  if (espera.AsFloat() > 0)
    codigoEspera = Primeiro(Figura("Calcular_Serv_MAIOR_ESPERA_SERV_CODIGO",
                                   SqlEsperaServico(L, &SQLConnection().Dialect()), {{"MAIOR_ESPERA_SERV", espera}}),
                            "MAIOR_ESPERA_SERV_CODIGO")
                       .AsInteger();
  // The count of services concluded on time is not written; it reaches TKPI only through the
  // percentage.
  Atualizar(
      "update TKPI set QTDE_SERVICOS_CONCLU = :QTDE_SERVICOS_CONCLU, PERC_SERV_CONC_DT_ENTREGA = "
      ":PERC_SERV_CONC_DT_ENTREGA, QTDE_SERVICOS_INICIA = :QTDE_SERVICOS_INICIA, MAIOR_ESPERA_SERV = "
      ":MAIOR_ESPERA_SERV, MAIOR_ESPERA_SERV_CODIGO = :MAIOR_ESPERA_SERV_CODIGO where  (TKPI.COD_EMPRESA = "
      ":COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)",
      {{"QTDE_SERVICOS_CONCLU", concluidos},
       {"PERC_SERV_CONC_DT_ENTREGA", percentual},
       {"QTDE_SERVICOS_INICIA", iniciados},
       {"MAIOR_ESPERA_SERV", espera.AsFloat()},
       {"MAIOR_ESPERA_SERV_CODIGO", codigoEspera},
       {"COD_EMPRESA", empresa},
       {"CODIGO", codigo}},
      "\t\t\t\t\tErro ao calcular estatísticas de serviços!");
}

// Follows the same steps as CalcularEstatisticasServicos for orders: counts in the period, then
// the longest wait over the open approved services whatever the period, then one update.
void DBThreadEstatisticas::CalcularEstatisticasOrdensServico(int empresa, const std::string& codigo, TDateTime inicio,
                                                             TDateTime fim) {
  const std::string L = GetListaEmpresas(SQLConnection());
  const data::Params periodo = PeriodoParams(inicio, fim);
  Anunciar(*this, "\t\t\tCalculando estatísticas de ordens de serviços...");
  Anunciar(*this, "\t\t\t\tQuantidade de ordens de serviço concluídas...");
  const int64_t concluidas =
      Primeiro(Figura("Calcular_OrdemServico_QTDE_ORDEM_SERVICO_CONCLU", SqlOrdensConcluidas(L), periodo),
               "QTDE_ORDEM_SERVICO_CONCLU")
          .AsInteger();
  Anunciar(*this, "\t\t\t\tQuantidade de ordens de serviço iniciadas...");
  const int64_t iniciadas =
      Primeiro(Figura("Calcular_OrdemServico_QTDE_ORDEM_SERVICO_INICIA", SqlOrdensIniciadas(L), periodo),
               "QTDE_ORDEM_SERVICO_INICIA")
          .AsInteger();
  Anunciar(*this, "\t\t\t\tMaior tempo de espera...");
  // Kept as a Value and bound back unconverted, since the second query compares for equality and a
  // rounded number might match no row.
  const Value espera =
      Primeiro(Figura("Calcular_OrdemServico_MAIOR_ESPERA_OS", SqlEsperaOrdem(L), {}), "MAIOR_ESPERA_OS");
  Anunciar(*this, "\t\t\t\tOrdem de serviço de maior espera...");
  // Stays empty when there is no wait to look up; Primeiro then gives NULL Values, and the update
  // still binds both codes.
  MemTable codigos;
  if (espera.AsFloat() > 0)
    codigos = Figura("Calcular_OrdemServico_MAIOR_ESPERA_OS_COD", SqlEsperaOrdem(L, &SQLConnection().Dialect()),
                     {{"MAIOR_ESPERA_OS", espera}});
  Atualizar(
      "update TKPI set QTDE_ORDEM_SERVICO_CONCLU = :QTDE_ORDEM_SERVICO_CONCLU, QTDE_ORDEM_SERVICO_INICIA = "
      ":QTDE_ORDEM_SERVICO_INICIA, MAIOR_ESPERA_OS = :MAIOR_ESPERA_OS, MAIOR_ESPERA_OS_COD_SERV = "
      ":MAIOR_ESPERA_OS_COD_SERV, MAIOR_ESPERA_OS_COD_OS = :MAIOR_ESPERA_OS_COD_OS where  (TKPI.COD_EMPRESA = "
      ":COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)",
      {{"QTDE_ORDEM_SERVICO_CONCLU", concluidas},
       {"QTDE_ORDEM_SERVICO_INICIA", iniciadas},
       {"MAIOR_ESPERA_OS", espera.AsFloat()},
       {"MAIOR_ESPERA_OS_COD_SERV", Primeiro(codigos, "MAIOR_ESPERA_OS_COD_SERV").AsInteger()},
       {"MAIOR_ESPERA_OS_COD_OS", Primeiro(codigos, "MAIOR_ESPERA_OS_COD_OS").AsInteger()},
       {"COD_EMPRESA", empresa},
       {"CODIGO", codigo}},
      "\t\t\t\t\tErro ao calcular estatísticas de ordens de serviço!");
}

}  // namespace vyn::dbthreads
