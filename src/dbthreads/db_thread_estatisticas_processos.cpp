// The production-process figures and the machines' OEE rankings of a
// statistics period row.
#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/valores_sql.h"

namespace vyn::dbthreads {
namespace {

// Processes with their indicators.
constexpr const char* kProcessos =
    " from TPRO_PRO P left join TKPI_PRO_PRO K on K.COD_EMPRESA = P.COD_EMPRESA and K.COD_OS = P.COD_OS and"
    " K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = P.CODIGO where P.COD_EMPRESA in ";
// Company 1's setup stop code, 0 when it has none.
constexpr const char* kSetup = "coalesce(C.COD_MOT_PAR_SETUP, 0)";
// Joined on a constant, not on T: the configuration row of company 1 is put beside each record so
// that kSetup can read C. As an inner join it leaves no records at all when company 1 has no row
// in TCFG_SER.
constexpr const char* kConfig = " inner join TCFG_SER C on C.COD_EMPRESA = 1";
// The period is half-open: a record that ends exactly at DT_FIM belongs to the next period, so
// adjoining periods do not count it twice. The text needs the alias T and both dates bound.
constexpr const char* kFimNoPeriodo = " and T.DATA_FIM >= :DT_INI and T.DATA_FIM < :DT_FIM";
constexpr const char* kUltimoNoPeriodo = " and K.PCP_DT_ULTIMO_APONT >= :DT_INI and K.PCP_DT_ULTIMO_APONT < :DT_FIM";

Value Primeiro(const MemTable& t, const char* coluna) { return t.IsEmpty() ? Value() : t.Get(0, coluna); }

// The best or worst ratio of realised to estimated hours, or the longest
// wait: the value and the process's codes.
struct Destaque {
  // Keeps 0, with zero codes and an empty process, when no process qualifies; those defaults are
  // then written to TKPI over the figures of an earlier run.
  double valor = 0;
  // Filled from P.COD_OS, while ordem comes from P.COD_OS_AUX: in the result columns the suffix
  // _COD_SERV stands for the first and _COD_OS for the second.
  int64_t servico = 0;
  int64_t ordem = 0;
  std::string processo;
};

Destaque LerDestaque(const MemTable& t, const std::string& prefixo) {
  Destaque r;
  if (t.IsEmpty()) return r;
  r.valor = t.Get(0, prefixo).AsFloat();
  r.servico = t.Get(0, prefixo + "_COD_SERV").AsInteger();
  r.ordem = t.Get(0, prefixo + "_COD_OS").AsInteger();
  r.processo = t.Get(0, prefixo + "_COD_OP").AsString();
  return r;
}

// Uses the same suffixes as LerDestaque. The names are also column names of TKPI, because
// SqlAtualizar builds its set list from them.
void DefinirDestaque(data::Params& p, const std::string& prefixo, const Destaque& d) {
  p.Set(prefixo, d.valor);
  p.Set(prefixo + "_COD_SERV", d.servico);
  p.Set(prefixo + "_COD_OS", d.ordem);
  p.Set(prefixo + "_COD_OP", d.processo);
}

// The ratio is realised over estimated hours, so higher is worse: 6 hours done on 4 estimated give
// 1.5, 3 on 4 give 0.75. The worst is therefore sorted descending and the best ascending. Only
// finished processes with an estimate above zero take part, which keeps zero and NULL out of the
// divisor.
std::string SqlRelacao(const data::SqlDialect& d, const std::string& empresas, bool pior) {
  const std::string alias = pior ? "PIOR_REL_TMP_PRD" : "MELH_REL_TMP_PRD";
  const std::string razao = "(P.HS_REALIZADAS / P.HR_ESTIMADAS)";
  // The row limit is asked for twice, by Top after the select and by Limit at the end, because SQL
  // dialects place it in one position or the other.
  return "select " + d.Top(1) + razao + " as " + alias + ", P.COD_OS as " + alias + "_COD_SERV, P.COD_OS_AUX as " +
         alias + "_COD_OS, P.CODIGO as " + alias + "_COD_OP" + kProcessos + empresas + kUltimoNoPeriodo +
         " and coalesce(P.FINALIZADO, 0) = 1 and " + (pior ? "P.HR_ESTIMADAS > 0" : "coalesce(P.HR_ESTIMADAS, 0) > 0") +
         " order by " + (pior ? d.SortDescending(razao) : d.SortAscending(razao)) + d.Limit(1);
}

// Both the end of the preceding process and the first report must lie in the period, so a wait
// that crosses its edge is not ranked. The TOTAL_HRS_TEMPO_ESPERA sum tests the first date alone.
std::string SqlMaiorEspera(const data::SqlDialect& d, const std::string& empresas) {
  return "select " + d.Top(1) +
         "K.PCP_TEMPO_ESPERA as MAIOR_ESPERA_OP, P.COD_OS as MAIOR_ESPERA_OP_COD_SERV, P.COD_OS_AUX as "
         "MAIOR_ESPERA_OP_COD_OS, P.CODIGO as MAIOR_ESPERA_OP_COD_OP" +
         kProcessos + empresas +
         " and K.PCP_DT_CONCLU_PP_ANTERIOR >= :DT_INI and K.PCP_DT_CONCLU_PP_ANTERIOR < :DT_FIM"
         " and K.PCP_DT_PRIMEIRO_APONT >= :DT_INI and K.PCP_DT_PRIMEIRO_APONT < :DT_FIM order by " +
         d.SortDescending("K.PCP_TEMPO_ESPERA") + d.Limit(1);
}

std::string SqlMaiorParada(const data::SqlDialect& d, const std::string& empresas) {
  return "select " + d.Top(1) +
         "T.TOTAL_HS_PARADA as MAIOR_TMPO_MP, T.CODIGO as MAIOR_TMPO_MP_COD_OP, T.DATA as "
         "MAIOR_TMPO_MP_DT_INICIO_DT, T.INICIO as MAIOR_TMPO_MP_DT_INICIO_HR, T.COD_TP_MAQUINA as "
         "MAIOR_TMPO_MP_COD_MP, T.TP_MAQUINA as MAIOR_TMPO_MP_NOME_MP, T.COD_MAQUINA as MAIOR_TMPO_MP_COD_MAQ, "
         "T.MAQUINA as MAIOR_TMPO_MP_NOME_MAQ, T.COD_FUNCIONARIO as MAIOR_TMPO_MP_COD_FUNCIO, T.FUNCIONARIO as "
         "MAIOR_TMPO_MP_NOME_FUNCIO from TCTRL_PH T" +
         std::string(kConfig) + " where T.COD_EMPRESA in " + empresas + " and T.COD_TP_MAQUINA <> " + kSetup +
         kFimNoPeriodo + " order by " + d.SortDescending("T.TOTAL_HS_PARADA") + d.Limit(1);
}

// The stop record with the longest stop: bound column by column.
void DefinirMaiorParada(data::Params& p, const MemTable& t) {
  p.Set("MAIOR_TMPO_MP", Primeiro(t, "MAIOR_TMPO_MP").AsFloat());
  const Value data = Primeiro(t, "MAIOR_TMPO_MP_DT_INICIO_DT");
  const Value hora = Primeiro(t, "MAIOR_TMPO_MP_DT_INICIO_HR");
  // Day and time sit in separate columns, so the day part of one is added to the time part of the
  // other: day 45000 and time 0.5 make 45000.5, noon of that day. With no record, or no day, the
  // value is 0.
  DefinirData(p, "MAIOR_TMPO_MP_DT_INICIO", data.IsNull() ? 0 : DateOf(data.AsDateTime()) + TimeOf(hora.AsDateTime()));
  p.Set("MAIOR_TMPO_MP_COD_OP", Primeiro(t, "MAIOR_TMPO_MP_COD_OP").AsString());
  p.Set("MAIOR_TMPO_MP_COD_MP", Primeiro(t, "MAIOR_TMPO_MP_COD_MP").AsInteger());
  p.Set("MAIOR_TMPO_MP_NOME_MP", Primeiro(t, "MAIOR_TMPO_MP_NOME_MP").AsString());
  p.Set("MAIOR_TMPO_MP_COD_MAQ", Primeiro(t, "MAIOR_TMPO_MP_COD_MAQ").AsInteger());
  p.Set("MAIOR_TMPO_MP_NOME_MAQ", Primeiro(t, "MAIOR_TMPO_MP_NOME_MAQ").AsString());
  p.Set("MAIOR_TMPO_MP_COD_FUNCIO", Primeiro(t, "MAIOR_TMPO_MP_COD_FUNCIO").AsInteger());
  p.Set("MAIOR_TMPO_MP_NOME_FUNCIO", Primeiro(t, "MAIOR_TMPO_MP_NOME_FUNCIO").AsString());
}

// "update TKPI set C = :C, ... where (company and code)".
std::string SqlAtualizar(const data::Params& p) {
  std::string sql = "update TKPI set ";
  bool primeiro = true;
  for (const data::Params::Entry& e : p.Entries()) {
    if (e.name == "COD_EMPRESA" || e.name == "CODIGO") continue;
    // Each parameter name is both column and placeholder: MELHOR_OEE and PIOR_OEE yield
    // "MELHOR_OEE = :MELHOR_OEE, PIOR_OEE = :PIOR_OEE". A name that is no column of TKPI breaks
    // the whole update.
    sql += (primeiro ? "" : ", ") + e.name + " = :" + e.name;
    primeiro = false;
  }
  return sql + " where (TKPI.COD_EMPRESA = :COD_EMPRESA) and (TKPI.CODIGO = :CODIGO)";
}

}  // namespace

std::string SqlCalcularOee(const data::SqlDialect& d, const std::string& empresas, const std::string& coluna, bool pior,
                           TipoPeriodo tipo) {
  // The column name goes into the SQL as text, since a column cannot be a bound parameter, so only
  // names in kColunasOee are let through.
  if (std::find(std::begin(kColunasOee), std::end(kColunasOee), coluna) == std::end(kColunasOee))
    throw std::invalid_argument("coluna de OEE desconhecida: \"" + coluna + "\"");
  std::string sql = "select\t" + d.Top(1) + "(TOEE." + coluna + ") as RESULTADO, TOEE.COD_MAQUINA, TOEE.NOME_MAQUINA" +
                    " from TOEE where (TOEE.COD_EMPRESA in " + empresas +
                    ") and (TOEE.TIPO_INDICADOR = :TIPO) and (TOEE.ANO = :ANO)";
  // A month is found by year and month, a week by year and week, a day by year, month, week and
  // day; another kind by year alone. CalcularOee binds its parameters under the same conditions,
  // and the two must change together.
  if (tipo == TipoPeriodo::kMes || tipo == TipoPeriodo::kDia) sql += " AND (TOEE.MES = :MES)";
  if (tipo == TipoPeriodo::kSemana || tipo == TipoPeriodo::kDia) sql += " AND (TOEE.SEMANA = :SEMANA)";
  if (tipo == TipoPeriodo::kDia) sql += " AND (TOEE.DIA = :DIA)";
  const std::string chave = "TOEE." + coluna;
  // Higher is better here, so the worst is the first row ascending, the reverse of SqlRelacao.
  return sql + " order by " + (pior ? d.SortAscending(chave) : d.SortDescending(chave)) + d.Limit(1);
}

MemTable DBThreadEstatisticas::FiguraAnunciada(const char* anuncio, const char* rotina, const std::string& sql,
                                               const data::Params& params) {
  LogMessage(anuncio);
  LogMessage("");
  return Figura(rotina, sql, params);
}

// Collects each figure in one parameter list and writes the TKPI row once at the end. To add a
// figure, set it in p under its column name; SqlAtualizar then includes it in the statement.
void DBThreadEstatisticas::CalcularEstatisticasProcessosProdutivos(int empresa, const std::string& codigo,
                                                                   TDateTime inicio, TDateTime fim) {
  const std::string L = GetListaEmpresas(SQLConnection());
  const data::SqlDialect& d = SQLConnection().Dialect();
  const data::Params periodo{{"DT_INI", Value::FromDateTime(inicio)}, {"DT_FIM", Value::FromDateTime(fim)}};
  LogMessage("\t\t\tCalculando estatísticas de processos produtivos...");
  LogMessage("");
  data::Params p;
  p.Set("QTDE_OP_CONCLU", Primeiro(FiguraAnunciada("\t\t\t\tQuantidade de processos produtivos concluídos...",
                                                   "Calcular_ProcProdutivo_QTDE_OP_CONCLU",
                                                   "select count(*) as QTDE_OP_CONCLU" + std::string(kProcessos) + L +
                                                       " and coalesce(P.FINALIZADO, 0) = 1" + kUltimoNoPeriodo,
                                                   periodo),
                                   "QTDE_OP_CONCLU")
                              .AsInteger());
  p.Set("QTDE_OP_INICIA",
        Primeiro(FiguraAnunciada(
                     "\t\t\t\tQuantidade de processos produtivos iniciados...", "Calcular_ProcProdutivo_QTDE_OP_INICIA",
                     "select count(*) as QTDE_OP_INICIA" + std::string(kProcessos) + L + kUltimoNoPeriodo, periodo),
                 "QTDE_OP_INICIA")
            .AsInteger());
  DefinirDestaque(
      p, "PIOR_REL_TMP_PRD",
      LerDestaque(FiguraAnunciada("\t\t\t\tPior relação de tempo x produção...",
                                  "Calcular_ProcProdutivo_PIOR_REL_TMP_PRD", SqlRelacao(d, L, true), periodo),
                  "PIOR_REL_TMP_PRD"));
  DefinirDestaque(
      p, "MELH_REL_TMP_PRD",
      LerDestaque(FiguraAnunciada("\t\t\t\tMelhor relação de tempo x produção...",
                                  "Calcular_ProcProdutivo_MELH_REL_TMP_PRD", SqlRelacao(d, L, false), periodo),
                  "MELH_REL_TMP_PRD"));
  CalcularHorasProcessos(p, L, periodo);
  DefinirDestaque(p, "MAIOR_ESPERA_OP",
                  LerDestaque(FiguraAnunciada("\t\t\t\tProcesso produtivo de maior tempo de espera...",
                                              "Calcular_ProcProdutivo_MAIOR_ESPERA_OP", SqlMaiorEspera(d, L), periodo),
                              "MAIOR_ESPERA_OP"));
  DefinirMaiorParada(p, FiguraAnunciada("\t\t\t\tProcesso produtivo de maior tempo em motivo de parada...",
                                        "Calcular_ProcProdutivo_MAIOR_TMPO_MP", SqlMaiorParada(d, L), periodo));
  p.Set("COD_EMPRESA", empresa);
  p.Set("CODIGO", codigo);
  Atualizar(SqlAtualizar(p), p, "\t\t\t\t\tErro ao calcular estatísticas de processo produtivo!");
}

void DBThreadEstatisticas::CalcularHorasProcessos(data::Params& p, const std::string& L, const data::Params& periodo) {
  const auto horas = [&](const char* anuncio, const char* rotina, const std::string& coluna, const char* soma,
                         const std::string& resto) {
    const std::string sql = "select sum(" + std::string(soma) + ") as " + coluna + resto;
    // In SQL a sum over no rows is one row holding NULL, not an empty result, so the conversion
    // meets a NULL Value in an empty period.
    p.Set(coluna, Primeiro(FiguraAnunciada(anuncio, rotina, sql, periodo), coluna.c_str()).AsFloat());
  };
  const std::string registros = " from TCTRL_PH T";
  const std::string tipos = " inner join TTP_MAQU M on M.COD_EMPRESA = T.COD_EMPRESA and M.CODIGO = T.COD_TP_MAQUINA";
  const std::string empresas = " where T.COD_EMPRESA in " + L + kFimNoPeriodo;
  horas("\t\t\t\tTotal de horas em setup...", "Calcular_ProcProdutivo_TOTAL_HRS_SETUP", "TOTAL_HRS_SETUP", "T.TOTAL_HS",
        registros + kConfig + empresas + " and T.COD_TP_MAQUINA = " + kSetup);
  // Production means a kind that is neither a stop reason nor inactive. Missing flags count as 0,
  // but a record whose kind is absent from TTP_MAQU is lost in the inner join.
  horas("\t\t\t\tTotal de horas em produção...", "Calcular_ProcProdutivo_TOTAL_HRS_PRODUCAO", "TOTAL_HRS_PRODUCAO",
        "T.TOTAL_HS",
        registros + tipos + empresas + " and coalesce(M.MOTIVO_PARADA, 0) = 0 and coalesce(M.INATIVO, 0) = 0");
  horas("\t\t\t\tTotal de horas em espera...", "Calcular_ProcProdutivo_TOTAL_HRS_TEMPO_ESPERA",
        "TOTAL_HRS_TEMPO_ESPERA", "coalesce(K.PCP_TEMPO_ESPERA, 0)",
        kProcessos + L + " and K.PCP_DT_CONCLU_PP_ANTERIOR >= :DT_INI and K.PCP_DT_CONCLU_PP_ANTERIOR < :DT_FIM");
  // The setup kind is taken out because its hours already go to TOTAL_HRS_SETUP; without the test
  // a setup kind flagged as a stop reason would count in both.
  horas(
      "\t\t\t\tTotal de horas em motivo de parada...", "Calcular_ProcProdutivo_TOTAL_HRS_MOTIVO_PARADA",
      "TOTAL_HRS_MOTIVO_PARADA", "T.TOTAL_HS",
      registros + tipos + kConfig + empresas + " and M.CODIGO <> " + kSetup + " and coalesce(M.MOTIVO_PARADA, 0) = 1");
}

// Returns the value and fills the machine through the reference parameters. No row and a failed
// query both give 0, machine 0 and an empty name, and the failure is told apart only by the log.
double DBThreadEstatisticas::CalcularOee(const Periodo& per, bool pior, const std::string& coluna,
                                         const std::string& empresas, int& maquina, std::string& nome) {
  maquina = 0;
  nome.clear();
  try {
    data::Params p{{"TIPO", static_cast<int>(per.tipo)}, {"ANO", per.ano}};
    if (per.tipo == TipoPeriodo::kMes || per.tipo == TipoPeriodo::kDia) p.Set("MES", per.mes);
    if (per.tipo == TipoPeriodo::kSemana || per.tipo == TipoPeriodo::kDia) p.Set("SEMANA", per.semana);
    if (per.tipo == TipoPeriodo::kDia) p.Set("DIA", per.dia);
    const MemTable t =
        SQLConnection().Query(SqlCalcularOee(SQLConnection().Dialect(), empresas, coluna, pior, per.tipo), p);
    if (t.IsEmpty()) return 0;
    maquina = static_cast<int>(t.Get(0, "COD_MAQUINA").AsInteger());
    nome = t.Get(0, "NOME_MAQUINA").AsString();
    return t.Get(0, "RESULTADO").AsFloat();
  } catch (const std::exception& e) {
    // The exception may come after maquina was read, for instance while reading the name, so both
    // outputs are cleared again to avoid a half-filled answer.
    maquina = 0;
    nome.clear();
    LogErro({"\t\tErro no cálculo: \"Calcular_Oee\" (" + NomeTipoPeriodo(static_cast<int>(per.tipo)) + ", " +
                 (pior ? "Pior" : "Melhor") + ")",
             "", std::string("\t\t") + e.what()});
    return 0;
  }
}

void DBThreadEstatisticas::CalcularEstatisticasOee(int empresa, const std::string& codigo, const Periodo& per) {
  // One ranking: coluna is the TOEE column to sort by and must be in kColunasOee, and prefixo is
  // the start of the TKPI columns that take the result.
  struct Ranking {
    const char* anuncio;
    bool pior;
    const char* coluna;
    const char* prefixo;
  };
  static constexpr Ranking kRankings[] = {
      {"\t\t\t\tMelhor performance...", false, "PERFORMANCE", "MELHOR_PERFOR"},
      {"\t\t\t\tMelhor disponibilidade...", false, "DISPONIBILIDADE", "MELHOR_DISPON"},
      {"\t\t\t\tMelhor qualidade...", false, "QUALIDADE", "MELHOR_QUALID"},
      {"\t\t\t\tMelhor OEE...", false, "OEE", "MELHOR_OEE"},
      {"\t\t\t\tPior performance...", true, "PERFORMANCE", "PIOR_PERFOR"},
      {"\t\t\t\tPior disponibilidade...", true, "DISPONIBILIDADE", "PIOR_DISPON"},
      {"\t\t\t\tPior qualidade...", true, "QUALIDADE", "PIOR_QUALID"},
      {"\t\t\t\tPior OEE...", true, "OEE", "PIOR_OEE"},
  };
  const std::string empresas = GetListaEmpresas(SQLConnection());
  LogMessage("\t\t\tCalculando estatísticas de OEE...");
  LogMessage("");
  data::Params p;
  for (const Ranking& r : kRankings) {
    LogMessage(r.anuncio);
    LogMessage("");
    int maquina = 0;
    std::string nome;
    const double valor = CalcularOee(per, r.pior, r.coluna, empresas, maquina, nome);
    const std::string prefixo = r.prefixo;
    // One prefix fills three columns: MELHOR_OEE takes the value, MELHOR_OEE_COD_MAQ the machine's
    // code and MELHOR_OEE_NOME_MAQ its name.
    p.Set(prefixo, valor);
    p.Set(prefixo + "_COD_MAQ", maquina);
    p.Set(prefixo + "_NOME_MAQ", nome);
  }
  p.Set("COD_EMPRESA", empresa);
  p.Set("CODIGO", codigo);
  Atualizar(SqlAtualizar(p), p, "\t\t\t\t\tErro ao calcular estatísticas de OEE!");
}

}  // namespace vyn::dbthreads
