// The candidates of a scheduling run and the task rows made of them.
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/db_thread_ddo_walk.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/valores_sql.h"

namespace vyn::dbthreads {
namespace {

using data::DriverKind;

// Dates the business system compares as day numbers: set is after SQL
// Server's day 0, "above 1000" after its day 1000.
TDateTime DataZero() { return EncodeDate(1900, 1, 1); }
// From day 0, the 365 days of 1900 (not a leap year), the 365 of 1901 and 270 more days of 1902
// add up to day 1000.
TDateTime DataMil() { return EncodeDate(1902, 9, 28); }

// The distinct budget codes reached from the order's purchase needs.
constexpr const char* kOrcamentos =
    "select distinct OC.CODIGO from TOS_SOLICITACAO_NECESSIDADE SN join TSOL_MAX_OS SO on SO.GUID_PAI = "
    "SN.GUID_SOLICITACAO join TSOL_MAX SM on SM.GUID_LINHA = SO.GUID_PAI join TORCAMENTO OC on OC.COD_EMPRESA = "
    "SM.COD_EMPRESA and OC.CODIGO = SM.COD_OS where SN.COD_EMPRESA = O.COD_EMPRESA and SN.COD_OS = O.CODIGO and "
    "SO.MODULO_ORIGEM = 'P88'";

// The joins every candidate row has beside its process, order, sub-order
// and machine.
constexpr const char* kJuncoesKpi =
    " left join TKPI_PRO_PRO KP on KP.COD_EMPRESA = P.COD_EMPRESA and KP.COD_OS = P.COD_OS and KP.COD_OS_AUX = "
    "P.COD_OS_AUX and KP.COD_PROCESSO = P.CODIGO"
    " left join TMAQUINA MA on MA.COD_EMPRESA = P.COD_EMPRESA and MA.CODIGO = KP.PCP_COD_MAQ_PP_ANTERIOR"
    " left join TKPI_OS_AUX KA on KA.COD_EMPRESA = P.COD_EMPRESA and KA.COD_OS = P.COD_OS and KA.COD_OS_AUX = "
    "P.COD_OS_AUX"
    " left join TKPI_OS KO on KO.COD_EMPRESA = P.COD_EMPRESA and KO.COD_OS = P.COD_OS"
    " left join TCFG_FILA_DDO F on F.COD_EMPRESA = P.COD_EMPRESA and F.COD_TP_MAQU = P.COD_TP_SERVICO"
    " left join TKPI_MAQUINA KM on KM.COD_EMPRESA = P.COD_EMPRESA and KM.COD_MAQUINA = P.COD_MAQUINA";

// Both joins are inner, so a process without its order or sub-order row is no candidate. The
// aliases P, O and A set here are the ones ColunasCandidatos, FiltrosCandidatos and the KPI joins
// refer to; the aliases TS and M have to be joined by each loader itself.
constexpr const char* kProcessoOrdem =
    " from TPRO_PRO P join TOS O on O.COD_EMPRESA = P.COD_EMPRESA and O.CODIGO = P.COD_OS join TOS_AUX A on "
    "A.COD_EMPRESA = P.COD_EMPRESA and A.COD_OS = P.COD_OS and A.CODIGO = P.COD_OS_AUX";

std::string Texto(const MemTable& t, size_t l, const char* c) { return t.Get(l, c).AsString(); }
int Inteiro(const MemTable& t, size_t l, const char* c) { return static_cast<int>(t.Get(l, c).AsInteger(0)); }
double Real(const MemTable& t, size_t l, const char* c) { return t.Get(l, c).AsFloat(0); }
// A null date becomes 0.0, so in an Operacao the value 0.0 means that there is no date.
// InserirTarefa therefore binds the report and forecast dates through DefinirData and not with the
// plain values.
TDateTime Momento(const MemTable& t, size_t l, const char* c) {
  const Value& v = t.Get(l, c);
  return v.IsNull() ? 0.0 : v.AsDateTime();
}

}  // namespace

// ---- engine forms ------------------------------------------------------------------

namespace sql_ddo {

// SQL Server recognises a session's temporary table by the leading #. On PostgreSQL the name has
// no mark, so the statements that create and drop it must say themselves that they mean the
// temporary one.
std::string TabelaTemporaria(DriverKind kind) {
  return kind == DriverKind::kMSSQL ? "#TLISTA_TAREFA_TEMP" : "TLISTA_TAREFA_TEMP";
}

// Both forms do nothing when the table does not exist. The pg_temp prefix keeps the PostgreSQL
// drop from reaching a permanent table of the same name.
std::string ApagarTabelaTemporaria(DriverKind kind) {
  if (kind == DriverKind::kMSSQL)
    return "IF OBJECT_ID('tempdb..#TLISTA_TAREFA_TEMP') IS NOT NULL DROP TABLE #TLISTA_TAREFA_TEMP;";
  return "drop table if exists pg_temp.TLISTA_TAREFA_TEMP";
}

// The statements must run in the order of the list: the drop comes first because a temporary table
// lives as long as its session, and creating it a second time on the same connection would fail.
// Both forms copy the columns of TLISTA_TAREFA without its rows, so a column added there appears
// here as well.
std::vector<std::string> CriarTabelaTemporaria(DriverKind kind) {
  if (kind == DriverKind::kMSSQL)
    return {ApagarTabelaTemporaria(kind), "SELECT * INTO #TLISTA_TAREFA_TEMP FROM TLISTA_TAREFA WHERE 1 = 0;"};
  return {ApagarTabelaTemporaria(kind), "create temporary table TLISTA_TAREFA_TEMP (like TLISTA_TAREFA)"};
}

std::string Renumerar(DriverKind kind, int n) {
  const std::string inicio = std::to_string(n);
  if (kind == DriverKind::kMSSQL)
    return "DECLARE @NewCodigo INT = " + inicio + "; UPDATE TLISTA_TAREFA SET Codigo = @NewCodigo, @NewCodigo = "
           "@NewCodigo + 1;";
  // row_number starts at 1, hence the "- 1": with n = 10 the first three rows in order of company
  // and code get 10, 11 and 12. The numbering runs on across companies and does not restart for
  // each one. Rows are matched back by company and old code, so that pair has to identify a single
  // task.
  return "update TLISTA_TAREFA set CODIGO = R.NOVO from (select COD_EMPRESA, CODIGO, " + inicio +
         " - 1 + row_number() over (order by COD_EMPRESA, CODIGO) as NOVO from TLISTA_TAREFA) R where "
         "TLISTA_TAREFA.COD_EMPRESA = R.COD_EMPRESA and TLISTA_TAREFA.CODIGO = R.CODIGO";
}

// Yields a scalar SQL expression for the select list, correlated to the order alias O. Each code
// is followed by a bar, the last one too: budgets 12 and 15 give "12|15|". An order that reaches
// no budget gives null in both engine forms.
std::string ExpressaoOrcamentos(DriverKind kind, ETipoSistema tipo) {
  // A constant takes the place of the subquery, so the column COD_ORCAMENTOS still exists for
  // CriarOperacao while the purchase and budget tables are not touched.
  if (tipo == ETipoSistema::tsJUV4) return "''";
  // "for xml path('')" is what joins the rows into one string here; the PostgreSQL form below has
  // string_agg for it. The code is cast to text before the bar is added, and the ordering still
  // uses the code itself.
  if (kind == DriverKind::kMSSQL)
    return std::string("cast((select cast(Z.CODIGO as varchar(20)) + '|' from (") + kOrcamentos +
           ") Z order by Z.CODIGO for xml path('')) as varchar(max))";
  return std::string("(select string_agg(cast(Z.CODIGO as varchar(20)) || '|', '' order by Z.CODIGO) from (") +
         kOrcamentos + ") Z)";
}

}  // namespace sql_ddo

// ---- the candidate queries ---------------------------------------------------------

std::string DBThreadDdo::ColunasCandidatos(const std::string& dataIni, const std::string& dataFim,
                                           const std::string& nomeOperacao) {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  // The three arguments are spliced in as SQL expressions, so they must be program text and not
  // data. The aliases are a contract with CriarOperacao and InserirTarefa, which read the columns
  // by name. COD_PROXIMA_OPERACAO is the process with the next higher SEQ in the same sub-order:
  // with steps 10, 20 and 30, the row of step 10 gets the code of step 20 and the row of step 30
  // gets null.
  return "P.COD_EMPRESA, P.CODIGO as COD_OPERACAO, P.SEQ as SEQ_OPERACAO, " + nomeOperacao +
         " as NOME_OPERACAO, P.OBS as OBS_OPERACAO, M.CODIGO as COD_MAQUINA, M.NOME as NOME_MAQUINA, "
         "P.COD_MASCARA_INSPECAO, P.MASCARA_INSPECAO, P.COD_TP_SERVICO, P.TIPOSERVICO as TIPO_SERVICO, "
         "P.TRAVAR_MAQUINA, P.COD_MAQUINA as COD_MAQUINA_PROCESSO_PROD, P.TOTAL_HRS, P.TEMPO_SETUP, "
         "P.HR_ESTIMADAS_UNI, P.TEMPO_SETUP_TIME, P.ESTIMATIVA_TIME_UNI, P.TOTAL_HRS_TIME, "
         "KP.PCP_COD_MAQ_PP_ANTERIOR as COD_MAQ_PP_ANTERIOR, MA.NOME as NOME_MAQ_PP_ANTERIOR, "
         "KP.PCP_DT_CONCLU_PP_ANTERIOR as DT_CONCLU_PP_ANTERIOR, KP.PCP_DT_PRIMEIRO_APONT as DT_PRIMEIRO_APONT, "
         "KA.PCP_DT_INICIO_MINIMO, P.DT_INCIO_PREVISTO, P.DT_TERMINO_PREVISTO, F.TEMPO_TAKT as "
         "TEMPO_TAKT_TP_SERVICO, KM.DT_PREV_CON_OP_ABERTO, A.COD_OS, A.CODIGO as COD_OS_AUX, A.COD_OS_COMPLETO, "
         "O.DDO_CONSID_DT_ENTREGA_MAT as DDO_CONSID_DT_ENTREGA_MAT_OS, A.IGNORAR_PREV_ENTREGA_MAT, "
         "O.DT_INICIO_MAIS_CEDO as DT_INICIO_MAIS_CEDO_OS, A.DT_INICIO_MAIS_CEDO as DT_INICIO_MAIS_CEDO_OS_AUX, "
         "O.TITULO, A.SUBTITULO, A.COD_PECAS, A.N_DESENHO, A.POSICAO_DESENHO, A.REVISAO_DESENHO, A.PREDECESSORAS, "
         "O.COD_PECAS as COD_INTERNO_PRODUTO, " +
         sql_ddo::ExpressaoOrcamentos(c.Kind(), TipoSistema()) +
         " as COD_ORCAMENTOS, A.QTDE_PECAS, (select " + d.Top(1) +
         "N.CODIGO from TPRO_PRO N where N.COD_EMPRESA = P.COD_EMPRESA and N.COD_OS = P.COD_OS and N.COD_OS_AUX = "
         "P.COD_OS_AUX and N.SEQ > P.SEQ and N.CODIGO <> P.CODIGO order by N.SEQ" +
         d.Limit(1) + ") as COD_PROXIMA_OPERACAO, " + dataIni + " as APONTAMENTO_DATA_INI, " + dataFim +
         " as APONTAMENTO_DATA_FIM, A.OS_PAI, A.PREDECESSORA1, A.PREDECESSORA2, coalesce(O.PRIORIDADE, 0) as "
         "PRIORIDADE_CALC";
}

std::string DBThreadDdo::FiltrosCandidatos() {
  data::Connection& c = SQLConnection();
  // Every caller must bind :LETRA and :DATA_ZERO and join M and TS. The coalesce calls decide what
  // null means: an unset flag counts as 0, so an order with a null APROVADO is left out while a
  // null CONCLUIDO or CANCELADO lets it through. N_OS needs its coalesce because "not" of a null
  // comparison is null and would drop orders without a number. A null planned start fails the last
  // comparison, so such processes are left out.
  return " where P.COD_EMPRESA in " + GetListaEmpresas(c) + " and not (" +
         c.Dialect().LikeIgnoringCase("coalesce(O.N_OS, '')", ":LETRA") +
         ") and coalesce(M.INATIVO, 0) = 0 and coalesce(P.FINALIZADO, 0) = 0 and "
         "coalesce(P.NAO_ENVIAR_PLANEJAMENTO, 0) = 0 and coalesce(O.APROVADO, 0) = 1 and coalesce(O.CONCLUIDO, 0) = "
         "0 and coalesce(O.CANCELADO, 0) = 0 and coalesce(O.NAO_ENVIAR_PARA_PREACTOR, 0) = 0 and "
         "coalesce(A.CONCLUIDO, 0) = 0 and coalesce(TS.INATIVO, 0) = 0 and P.DT_INCIO_PREVISTO > :DATA_ZERO";
}

namespace {

// The earliest start and latest end of the reports of the sub-order, or of
// the process alone.
std::string Apontamentos(const data::SqlDialect& d, bool doProcesso, bool inicio) {
  // The subquery is correlated to the process alias P. Without a matching report, min and max
  // return null, which Momento later turns into 0.0.
  const std::string onde =
      " from TCTRL_PH H where H.COD_EMPRESA = P.COD_EMPRESA and H.COD_OS = P.COD_OS and H.COD_OS_AUX = P.COD_OS_AUX" +
      std::string(doProcesso ? " and H.COD_BARR = P.CODIGO" : "");
  // Day and time of day are joined before min or max is taken. With reports starting on day 3 at
  // 08:00 and day 2 at 14:00 the earliest is day 2 at 14:00; separate minimums would give day 2 at
  // 08:00, a moment nobody reported.
  return inicio ? "(select min(" + d.DatePlusTimeOfDay("H.DATA", "H.INICIO") + ")" + onde + ")"
                : "(select max(" + d.DatePlusTimeOfDay("H.DATA_FIM", "H.FIM") + ")" + onde + ")";
}

}  // namespace

// Pairs a process with the machine written on it. That join is inner, so a process without a
// machine does not appear, and the report times are those of the whole sub-order.
// CarregarOperacoesDDO differs on both points.
MemTable DBThreadDdo::CarregarOperacoes() {
  const data::SqlDialect& d = SQLConnection().Dialect();
  const std::string sql =
      "select " + ColunasCandidatos(Apontamentos(d, false, true), Apontamentos(d, false, false), "TS.TIPO") +
      kProcessoOrdem +
      " join TTP_MAQU TS on TS.COD_EMPRESA = P.COD_EMPRESA and TS.CODIGO = P.COD_TP_SERVICO join TMAQUINA M on "
      "M.COD_EMPRESA = P.COD_EMPRESA and M.CODIGO = P.COD_MAQUINA" +
      kJuncoesKpi + FiltrosCandidatos() + " order by " + d.SortAscending("M.NOME") + ", " +
      d.SortAscending("P.DT_INCIO_PREVISTO") + ", " + d.SortAscending("O.PRIORIDADE");
  return AbrirCandidatos(sql, {{"LETRA", "%E%"}, {"DATA_ZERO", Value::FromDateTime(DataZero())}});
}

// Pairs a process with each active machine that has its service type as main type or as an
// alternative: two machines by main type and one by alternative give three rows for one process.
// The machine join is a left join, so a type with no machine at all still gives a row, whose null
// machine is read as code 0. Since "union all" keeps repeats, AdicionarOperacao filters by
// company, process and machine.
MemTable DBThreadDdo::CarregarOperacoesDDO(const CfgServico& cfg) {
  const data::SqlDialect& d = SQLConnection().Dialect();
  const auto asc = [&](const char* e) { return d.SortAscending(e); };
  std::string ordem;
  // This part of the order applies within one machine and one priority. Take X with minimum start
  // on day 1 and planned start on day 9, and Y with days 2 and 5: method 1 puts X first, method 2
  // puts Y first. Any value other than 1, 2 or 3 falls to the default.
  switch (cfg.DDO_METODO_DISTR_OP) {
    case 1: ordem = asc("KA.PCP_DT_INICIO_MINIMO") + ", " + asc("P.DT_INCIO_PREVISTO"); break;
    case 2: ordem = asc("P.DT_INCIO_PREVISTO") + ", " + asc("KA.PCP_DT_INICIO_MINIMO"); break;
    case 3: ordem = asc("KO.PCP_SERV_RAZAO_CRITICA"); break;
    default: ordem = asc("KO.PCP_SERV_RAZAO_FATURAMENT"); break;
  }
  // Beyond the common filters, a process with an open report is left out, and the minimum start
  // must lie after day 1000 and before the present moment. Those comparisons also reject null, so
  // a sub-order without a TKPI_OS_AUX row drops out although that join is a left join. P.AUT_
  // comes last in the order to settle ties.
  const std::string sql =
      "select " + ColunasCandidatos(Apontamentos(d, true, true), Apontamentos(d, true, false), "TS.TIPO") +
      kProcessoOrdem +
      " join TTP_MAQU TS on TS.COD_EMPRESA = P.COD_EMPRESA and TS.CODIGO = P.COD_TP_SERVICO left join (select "
      "COD_EMPRESA, CODIGO, NOME, INATIVO, COD_TP_MAQUINA as COD_TP from TMAQUINA union all select MT.COD_EMPRESA, "
      "MT.CODIGO, MT.NOME, MT.INATIVO, X.COD_TP_SERVICO from TMAQUINA_TS_ALTERNATIVO X join TMAQUINA MT on "
      "MT.COD_EMPRESA = X.COD_EMPRESA and MT.CODIGO = X.COD_MAQUINA) M on M.COD_EMPRESA = P.COD_EMPRESA and "
      "M.COD_TP = P.COD_TP_SERVICO" +
      kJuncoesKpi + FiltrosCandidatos() +
      " and not exists (select 1 from TAPONTA_ABERTO AB where AB.COD_BARR = P.CODIGO) and KA.PCP_DT_INICIO_MINIMO > "
      ":DATA_MIL and KA.PCP_DT_INICIO_MINIMO < " +
      d.Now() + " order by " + asc("M.CODIGO") + ", coalesce(O.PRIORIDADE, 0), " + ordem + ", " + asc("P.AUT_");
  // :DATA_MIL is bound only here because the other loader's statement does not contain it.
  return AbrirCandidatos(sql, {{"LETRA", "%E%"},
                               {"DATA_ZERO", Value::FromDateTime(DataZero())},
                               {"DATA_MIL", Value::FromDateTime(DataMil())}});
}

// Both loaders end here, so a failing candidate query is logged and reported the same way
// whichever of them built the statement.
MemTable DBThreadDdo::AbrirCandidatos(const std::string& sql, const data::Params& params) {
  LogMessage("\tCarregando operações do banco de dados...");
  LogMessage("");
  try {
    MemTable t = SQLConnection().Query(sql, params);
    LogMessage("\t\tOperações carregadas com sucesso!");
    LogMessage("");
    return t;
  } catch (const std::exception& e) {
    // The details go to the log first; after that only the message text travels on, inside an
    // ErroRegistrado, and the type of the caught exception is lost.
    LogErro({"---", "Erro ao carregar operações", "", std::string("\t") + e.what(), ""});
    // Without the candidates the list would lose every unpinned task.
    throw ErroRegistrado(e.what());
  }
}

// ---- operation records and task rows -----------------------------------------------

Operacao DBThreadDdo::CriarOperacao(const MemTable& t, size_t l, Walk& w) {
  Operacao op;
  // The number is only proposed: the walk does not advance until AdicionarOperacao has inserted
  // the row. With ultimoCodigo at 40 this gives 41, and if the row is skipped or its insert fails,
  // the next candidate gets 41 again.
  op.CODIGO = w.ultimoCodigo + 1;
  op.COD_EMPRESA = Inteiro(t, l, "COD_EMPRESA");
  op.COD_MAQUINA = Inteiro(t, l, "COD_MAQUINA");
  // Sequences are counted per machine and follow the order in which the candidates are walked, so
  // the "order by" of the loader decides the place in the queue. A machine whose last number is 3
  // gets 4 here.
  op.SEQUENCIA = w.ultimaSequencia[op.COD_MAQUINA] + 1;
  op.NOME_MAQUINA = Texto(t, l, "NOME_MAQUINA");
  op.COD_OPERACAO = Texto(t, l, "COD_OPERACAO");
  op.SEQ_OPERACAO = Inteiro(t, l, "SEQ_OPERACAO");
  op.NOME_OPERACAO = Texto(t, l, "NOME_OPERACAO");
  op.COD_MASCARA_INSPECAO = Inteiro(t, l, "COD_MASCARA_INSPECAO");
  op.MASCARA_INSPECAO = Texto(t, l, "MASCARA_INSPECAO");
  op.COD_TP_SERVICO = Inteiro(t, l, "COD_TP_SERVICO");
  op.TIPO_SERVICO = Texto(t, l, "TIPO_SERVICO");
  op.COD_OS = Inteiro(t, l, "COD_OS");
  op.COD_OS_AUX = Inteiro(t, l, "COD_OS_AUX");
  op.COD_OS_COMPLETO = Texto(t, l, "COD_OS_COMPLETO");
  op.TITULO = Texto(t, l, "TITULO");
  op.SUBTITULO = Texto(t, l, "SUBTITULO");
  op.COD_PECAS = Texto(t, l, "COD_PECAS");
  op.N_DESENHO = Texto(t, l, "N_DESENHO");
  op.COD_INTERNO_PRODUTO = Texto(t, l, "COD_INTERNO_PRODUTO");
  op.COD_ORCAMENTOS = Texto(t, l, "COD_ORCAMENTOS");
  op.QTDE_PECAS = Real(t, l, "QTDE_PECAS");
  op.APONTAMENTO_DATA_INI = Momento(t, l, "APONTAMENTO_DATA_INI");
  op.APONTAMENTO_DATA_FIM = Momento(t, l, "APONTAMENTO_DATA_FIM");
  // InserirTarefa writes its own constant 0 for this column and does not read the field, so a
  // change made here alone would not reach the table.
  op.DEFINIDO_MANUALMENTE = 0;
  op.COD_MAQ_PP_ANTERIOR = Inteiro(t, l, "COD_MAQ_PP_ANTERIOR");
  op.NOME_MAQ_PP_ANTERIOR = Texto(t, l, "NOME_MAQ_PP_ANTERIOR");
  op.DT_CONCLU_PP_ANTERIOR = Momento(t, l, "DT_CONCLU_PP_ANTERIOR");
  op.DT_PREV_CON_OP_ABERTO = Momento(t, l, "DT_PREV_CON_OP_ABERTO");
  op.POSICAO_DESENHO = Texto(t, l, "POSICAO_DESENHO");
  op.REVISAO_DESENHO = Texto(t, l, "REVISAO_DESENHO");
  op.COD_PROXIMA_OPERACAO = Texto(t, l, "COD_PROXIMA_OPERACAO");
  op.TEMPO_SETUP_TIME = Momento(t, l, "TEMPO_SETUP_TIME");
  op.ESTIMATIVA_TIME_UNI = Texto(t, l, "ESTIMATIVA_TIME_UNI");
  op.TOTAL_HRS_TIME = Texto(t, l, "TOTAL_HRS_TIME");
  op.TOTAL_HRS = Real(t, l, "TOTAL_HRS");
  op.HR_ESTIMADAS_UNI = Real(t, l, "HR_ESTIMADAS_UNI");
  op.TEMPO_SETUP = Momento(t, l, "TEMPO_SETUP");
  op.DT_PRIMEIRO_APONT = Momento(t, l, "DT_PRIMEIRO_APONT");
  op.DT_INCIO_PREVISTO = Momento(t, l, "DT_INCIO_PREVISTO");
  op.DT_TERMINO_PREVISTO = Momento(t, l, "DT_TERMINO_PREVISTO");
  op.TEMPO_TAKT_TP_SERVICO = Real(t, l, "TEMPO_TAKT_TP_SERVICO");
  return op;
}

// Only the value 1 counts as locked. The flag comes from TKPI_PRO_PRO, as in the queue counts of
// AtualizarFilaMaquinas, and not from the TRAVAR_MAQUINA of TPRO_PRO that the candidate query
// selects. This is one query for every candidate handled.
bool DBThreadDdo::ProcessoTravadoMaquina(int empresa, int os, int osAux, const std::string& processo) {
  return SQLConnection()
             .QueryValue("select TRAVAR_MAQUINA from TKPI_PRO_PRO where COD_EMPRESA = :E and COD_OS = :OS and "
                         "COD_OS_AUX = :X and COD_PROCESSO = :P",
                         {{"E", empresa}, {"OS", os}, {"X", osAux}, {"P", processo}})
             .AsInteger(0) == 1;
}

void DBThreadDdo::AdicionarOperacao(const Operacao& op, const MemTable& t, size_t l, Walk& w) {
  // The same process may stand in the queues of several machines, but only once in each. A
  // repeated key skips the insert, yet the status text at the end is still written.
  const auto chave = std::make_tuple(op.COD_EMPRESA, op.COD_OPERACAO, op.COD_MAQUINA);
  if (!w.linhas.count(chave)) {
    std::string tempo;
    // A time that cannot be calculated leaves this method as an exception naming the order,
    // process and sequence. A failed insert, by contrast, is only logged below, and the method
    // carries on.
    try {
      tempo = CalcularTempoOperacao(op.TOTAL_HRS_TIME, op.TEMPO_SETUP);
    } catch (const std::exception& e) {
      throw std::runtime_error("[CalcularTempoOperacao] Erro: " + std::string(e.what()) +
                               "\r\nCod OS Completo: " + op.COD_OS_COMPLETO + " Cod Operação: " + op.COD_OPERACAO +
                               " Sequência: " + std::to_string(op.SEQUENCIA));
    }
    // The insert must come before the three updates of the walk. If it throws, the key, the code
    // and the sequence all stay free, so the list gets no gap and a later row with the same key
    // can still be tried.
    try {
      InserirTarefa(op, t, l, tempo, w.tabela);
      w.linhas.insert(chave);
      w.ultimoCodigo = op.CODIGO;
      int& ultima = w.ultimaSequencia[op.COD_MAQUINA];
      // Keeps the highest number seen: if the machine already stands at 7 and this operation
      // carries 5, it stays at 7.
      ultima = std::max(ultima, op.SEQUENCIA);
    } catch (const std::exception& e) {
      LogErro({"---", "Erro ao inserir operação na lista de tarefas", "", std::string("\t") + e.what(), ""});
    }
  }
  // A locked process waits for one particular machine, so its text names that machine; otherwise
  // whichever machine of the service type is free may take it, and the text names the type.
  const std::string detalhe = ProcessoTravadoMaquina(op.COD_EMPRESA, op.COD_OS, op.COD_OS_AUX, op.COD_OPERACAO)
                                  ? "Máquina: " + op.NOME_MAQUINA
                                  : "Tipo de serviço: " + op.TIPO_SERVICO;
  // This text is written whether the row was inserted now, was already present or failed to
  // insert. Both closing flags are false here, while TratarGargalosOperacoes passes true for the
  // sub-orders it suspends.
  GravarInformacaoDDOOSAux(SQLConnection(), TipoCampoBlob() == ETipoCampoBlob::tcVarbinary, op.COD_EMPRESA,
                           op.COD_OS, op.COD_OS_AUX, "Aguardando início de produção (" + detalhe + ").", false,
                           false);
}

void DBThreadDdo::InserirTarefa(const Operacao& op, const MemTable& t, size_t l, const std::string& tempo,
                                const std::string& tabela) {
  // This one list produces both the column names and the parameter names of the insert, so each
  // entry needs a value of exactly the same name in p.
  static constexpr const char* kColunas[] = {
      "COD_EMPRESA", "CODIGO", "COD_OPERACAO", "SEQUENCIA", "SEQ_OPERACAO", "NOME_OPERACAO", "COD_MAQUINA",
      "NOME_MAQUINA", "COD_MASCARA_INSPECAO", "MASCARA_INSPECAO", "COD_TP_SERVICO", "TIPO_SERVICO", "COD_OS",
      "COD_OS_AUX", "COD_OS_COMPLETO", "TITULO", "SUBTITULO", "COD_PECAS", "N_DESENHO", "COD_INTERNO_PRODUTO",
      "COD_ORCAMENTOS", "QTDE_PECAS", "APONTAMENTO_DATA_INI", "APONTAMENTO_DATA_FIM", "DEFINIDO_MANUALMENTE",
      "OBS_OPERACAO", "COD_MAQ_PP_ANTERIOR", "NOME_MAQ_PP_ANTERIOR", "DT_CONCLU_PP_ANTERIOR",
      "DT_PREV_CON_OP_ABERTO", "NIVEL_URGENCIA", "POSICAO_DESENHO", "REVISAO_DESENHO", "COD_PROXIMA_OPERACAO",
      "TEMPO_SETUP_TIME", "ESTIMATIVA_TIME_UNI", "TOTAL_HRS_TIME"};
  // The 37 columns are the 32 values in the initialiser below, the four dates and NIVEL_URGENCIA.
  // The check stops a change to the list alone, but it does not notice a value missing from p.
  static_assert(std::size(kColunas) == 37);
  // OBS_OPERACAO and the setup time are taken from the candidate row itself and not from the
  // Operacao, whose setup fields hold 0.0 once a null has passed through Momento. TOTAL_HRS_TIME
  // gets the time worked out by AdicionarOperacao, not the text stored in op.
  data::Params p{{"COD_EMPRESA", op.COD_EMPRESA},
                 {"CODIGO", op.CODIGO},
                 {"COD_OPERACAO", op.COD_OPERACAO},
                 {"SEQUENCIA", op.SEQUENCIA},
                 {"SEQ_OPERACAO", op.SEQ_OPERACAO},
                 {"NOME_OPERACAO", op.NOME_OPERACAO},
                 {"COD_MAQUINA", op.COD_MAQUINA},
                 {"NOME_MAQUINA", op.NOME_MAQUINA},
                 {"COD_MASCARA_INSPECAO", op.COD_MASCARA_INSPECAO},
                 {"MASCARA_INSPECAO", op.MASCARA_INSPECAO},
                 {"COD_TP_SERVICO", op.COD_TP_SERVICO},
                 {"TIPO_SERVICO", op.TIPO_SERVICO},
                 {"COD_OS", op.COD_OS},
                 {"COD_OS_AUX", op.COD_OS_AUX},
                 {"COD_OS_COMPLETO", op.COD_OS_COMPLETO},
                 {"TITULO", op.TITULO},
                 {"SUBTITULO", op.SUBTITULO},
                 {"COD_PECAS", op.COD_PECAS},
                 {"N_DESENHO", op.N_DESENHO},
                 {"COD_INTERNO_PRODUTO", op.COD_INTERNO_PRODUTO},
                 {"COD_ORCAMENTOS", op.COD_ORCAMENTOS},
                 {"QTDE_PECAS", op.QTDE_PECAS},
                 {"DEFINIDO_MANUALMENTE", 0},
                 {"OBS_OPERACAO", t.Get(l, "OBS_OPERACAO")},
                 {"COD_MAQ_PP_ANTERIOR", op.COD_MAQ_PP_ANTERIOR},
                 {"NOME_MAQ_PP_ANTERIOR", op.NOME_MAQ_PP_ANTERIOR},
                 {"POSICAO_DESENHO", op.POSICAO_DESENHO},
                 {"REVISAO_DESENHO", op.REVISAO_DESENHO},
                 {"COD_PROXIMA_OPERACAO", op.COD_PROXIMA_OPERACAO},
                 {"TEMPO_SETUP_TIME", t.Get(l, "TEMPO_SETUP")},
                 {"ESTIMATIVA_TIME_UNI", op.ESTIMATIVA_TIME_UNI},
                 {"TOTAL_HRS_TIME", tempo}};
  DefinirData(p, "APONTAMENTO_DATA_INI", op.APONTAMENTO_DATA_INI);
  DefinirData(p, "APONTAMENTO_DATA_FIM", op.APONTAMENTO_DATA_FIM);
  DefinirData(p, "DT_CONCLU_PP_ANTERIOR", op.DT_CONCLU_PP_ANTERIOR);
  DefinirData(p, "DT_PREV_CON_OP_ABERTO", op.DT_PREV_CON_OP_ABERTO);
  // The urgency uses the process's own total hours, not the argument tempo, which was calculated
  // from those hours together with the setup time.
  const double horas = UBLFuncoes::ConverteHoraFloat(op.TOTAL_HRS_TIME);
  p.Set("NIVEL_URGENCIA", CalcularNivelUrgencia(op.DT_INCIO_PREVISTO, op.DT_TERMINO_PREVISTO, op.DT_PRIMEIRO_APONT,
                                                op.TEMPO_TAKT_TP_SERVICO, horas, Agora()));
  // Built from the list, the texts begin "COD_EMPRESA, CODIGO" and ":COD_EMPRESA, :CODIGO", so
  // names and values cannot get out of step.
  std::string colunas, valores;
  for (const char* c : kColunas) {
    colunas += std::string(colunas.empty() ? "" : ", ") + c;
    valores += std::string(valores.empty() ? ":" : ", :") + c;
  }
  // A table name cannot be a bound parameter, so tabela is spliced into the statement and has to
  // be a name chosen by the program.
  SQLConnection().Execute("insert into " + tabela + " (" + colunas + ") values (" + valores + ")", p);
}

}  // namespace vyn::dbthreads
