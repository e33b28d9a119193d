// The operation lists of "supervisor.operacao": a service type's tasks in
// execution and scheduled, and the urgent operations that start or end late.
#include <algorithm>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"
#include "runtime/utilitarios.h"

namespace vyn {
namespace {

constexpr int kEmpresa = 1;
constexpr int kLinhasAtrasadas = 20;
// The two numbers work together in OperacaoProgramado: the minimum holds up to 10 machines, and
// from 11 on the count per machine decides.
constexpr int kMinimoProgramado = 30;
constexpr int kProgramadoPorMaquina = 3;

// Joins the names with ", " and puts none at either end, so the caller writes the comma before
// whatever follows. An empty list gives an empty text.
std::string Colunas(const std::vector<const char*>& colunas) {
  std::string out;
  for (const char* c : colunas) out += std::string(out.empty() ? "" : ", ") + c;
  return out;
}

// The columns both task lists open with, up to the machine's name.
std::string ColunasTarefa() {
  // TAREFA_TRAVADA has no source here and goes out as a null typed as integer, which keeps the
  // column in the answer. The service type's code and name each go out under two aliases.
  return Colunas({"L.COD_EMPRESA",
                  "L.CODIGO as TAREFA_CODIGO",
                  "L.SEQUENCIA as TAREFA_SEQUENCIA",
                  "cast(null as integer) as TAREFA_TRAVADA",
                  "L.COD_OPERACAO as CODIGO",
                  "L.SEQ_OPERACAO as OPERACAO_CODIGO",
                  "L.NOME_OPERACAO as OPERACAO_NOME",
                  "L.COD_OS",
                  "L.COD_OS_AUX",
                  "L.COD_OS_COMPLETO",
                  "L.SUBTITULO",
                  "L.QTDE_PECAS",
                  "L.TITULO",
                  "L.OBS_OPERACAO as OBS",
                  "L.COD_TP_SERVICO",
                  "L.TIPO_SERVICO as TIPOSERVICO",
                  "L.COD_TP_SERVICO as TP_MAQUINA_ID",
                  "L.TIPO_SERVICO as TP_MAQUINA_NOME",
                  "P.TRAVAR_MAQUINA as MAQUINA_TRAVADA",
                  "L.COD_MAQUINA as MAQUINA_TRAVADA_CODIGO",
                  "L.NOME_MAQUINA"});
}

// LinhasTarefa reads these three columns to build the drawing text, so both task statements must
// include them.
constexpr const char* kColunasDesenho = "L.N_DESENHO, L.POSICAO_DESENHO, L.REVISAO_DESENHO";

// The type's tasks of company 1 with their processes; `aberto` says whether
// an open report of the process must exist or must not.
std::string TarefasDoTipo(bool aberto) {
  // Two conditions must agree, the sequence and the open report. A task with sequence 0 but no
  // open report, or with another sequence and an open one, is in neither list, nor is one with a
  // null sequence. The text ends inside the where clause, so the caller can go straight on with
  // its ordering.
  return std::string(
             " from TLISTA_TAREFA L join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and P.CODIGO = L.COD_OPERACAO"
             " where L.COD_EMPRESA = :COD_EMPRESA and L.COD_TP_SERVICO = :COD_TP_SERVICO and ") +
         (aberto ? "L.SEQUENCIA = 0 and exists" : "L.SEQUENCIA <> 0 and not exists") +
         " (select 1 from TAPONTA_ABERTO A where A.COD_EMPRESA = L.COD_EMPRESA and A.COD_BARR = L.COD_OPERACAO)";
}

// The column with the previous machine's name comes in as a parameter because the two statements
// give it different aliases; each caller must pass the one its own statement uses.
void LinhasTarefa(lista::Linhas& t, size_t r, const char* maquinaAnterior) {
  t.Linha(r, "LINHA_01",
          "OS: " + t(r, "COD_OS_COMPLETO").AsString() + "-" + t(r, "SUBTITULO").AsString() +
              "-Qtde.: " + lista::Numero(t(r, "QTDE_PECAS")));
  t.Linha(r, "LINHA_02",
          "OP:" + lista::Inteiro(t(r, "OPERACAO_CODIGO")) + "-" +
              Utilitarios::TextoDesenho(t(r, "N_DESENHO").AsString(), t(r, "REVISAO_DESENHO").AsString(),
                                        t(r, "POSICAO_DESENHO").AsString()) +
              "-" + t(r, "TIPOSERVICO").AsString() + "-Nº Proc.:" + lista::Inteiro(t(r, "CODIGO")));
  const Value& fim = t(r, "TAPONTAMENTO_FIM_DATA");
  // Null is tested first, so no date is taken from an empty value. A date before the year 2000
  // also counts as no report: 30/12/1899 gives "Sem Apontamento ", while 01/01/2000 is shown.
  const bool apontada = !fim.IsNull() && DecodeDateTime(DateOf(fim.AsDateTime())).year >= 2000;
  t.Linha(r, "LINHA_03",
          apontada ? "Ultimo Apontamento: " + lista::Data(fim, "dd/mm/yy hh:mm") +
                         " Maquina: " + t(r, maquinaAnterior).AsString()
                   : "Sem Apontamento ");
  t.Linha(r, "LINHA_04", "Máquina: " + t(r, "NOME_MAQUINA").AsString());
}

// The statement selects just one of the two planned dates, so `termino` must be the value that was
// given to SqlAtrasadas; otherwise the row has no such column. DT_INCIO_PREVISTO is spelled as in
// the table.
void LinhasAtrasadas(lista::Linhas& t, size_t r, bool termino) {
  t.Linha(r, "LINHA_01", "OS : " + t(r, "COD_OS_COMPLETO").AsString() + " - " + t(r, "SUBTITULO").AsString());
  t.Linha(r, "LINHA_02",
          "Nº Proc.: " + t(r, "CODIGO").AsString() + " - Seq.: " + t(r, "SEQ").AsString() + " - " +
              t(r, "TIPOSERVICO").AsString());
  t.Linha(r, "LINHA_03",
          termino ? "Dt. Término Previsto : " + lista::Data(t(r, "DT_TERMINO_PREVISTO"), "dd/mm/yyyy hh:mm:ss")
                  : "Dt. Inicio Previsto : " + lista::Data(t(r, "DT_INCIO_PREVISTO"), "dd/mm/yyyy hh:mm:ss"));
  t.Linha(r, "LINHA_04",
          "Último Apontamento : " + lista::Data(t(r, "DT_CONCLU_PP_ANTERIOR"), "dd/mm/yyyy hh:mm:ss") + " - " +
              t(r, "NOME_MAQ_PP_ANTERIOR").AsString());
}

}  // namespace

// The dialect stays unnamed because this statement has no row cap and no dialect-made ordering.
// All matching tasks in execution are returned.
std::string ThreadMensagemServicoSupervisorFilas::SqlOperacaoExecucao(const data::SqlDialect&) {
  return "select " + ColunasTarefa() +
         ", L.COD_MAQ_PP_ANTERIOR as COD_MAQUINA_PP_ANTERIOR, L.NOME_MAQ_PP_ANTERIOR,"
         " L.APONTAMENTO_DATA_INI as TAPONTAMENTO_INI_DATA, L.DT_CONCLU_PP_ANTERIOR as TAPONTAMENTO_FIM_DATA, " +
         kColunasDesenho + TarefasDoTipo(true) + " order by L.SEQUENCIA";
}

// The same `linhas` goes to Top and to Limit, and the ordering decides which tasks survive the
// cut: those with the lowest sequence.
std::string ThreadMensagemServicoSupervisorFilas::SqlOperacaoProgramado(const data::SqlDialect& d, int linhas) {
  return "select " + lista::Top(d, linhas) + ColunasTarefa() +
         ", L.APONTAMENTO_DATA_INI as TAPONTAMENTO_INI_DATA, L.COD_MAQ_PP_ANTERIOR as COD_MAQUINA_PP_ANTERIOR,"
         " L.NOME_MAQ_PP_ANTERIOR as NOME_MAQUINA_PP_ANTERIOR, L.DT_CONCLU_PP_ANTERIOR as TAPONTAMENTO_FIM_DATA, " +
         kColunasDesenho + TarefasDoTipo(false) + " order by " + d.SortAscending("L.SEQUENCIA") +
         lista::Limit(d, linhas);
}

// No clock takes part: the rows are picked by urgency level 1 or 2, by not being finished (null
// counts as unfinished) and by whether a start was reported. Level 2 comes before level 1, and the
// earliest planned date first within a level. There is no company condition.
std::string ThreadMensagemServicoSupervisorFilas::SqlAtrasadas(const data::SqlDialect& d, bool termino) {
  // Used both in the select list and in the ordering; with "select distinct" the sort columns have
  // to be selected too, which also holds for NIVEL_URGENCIA.
  const char* previsto = termino ? "P.DT_TERMINO_PREVISTO" : "P.DT_INCIO_PREVISTO";
  // A start after :DIA_1000 counts as made and one before it as not made, so the two lists cannot
  // share a row.
  const std::string inicio = d.DateTimeOrZero("L.APONTAMENTO_DATA_INI");
  return "select distinct " + lista::Top(d, kLinhasAtrasadas) +
         "L.COD_EMPRESA, L.COD_OPERACAO as CODIGO, L.SEQ_OPERACAO as SEQ, L.COD_OS, L.COD_OS_AUX,"
         " L.COD_OS_COMPLETO, L.TIPO_SERVICO as TIPOSERVICO, L.TITULO, L.SUBTITULO, L.NIVEL_URGENCIA,"
         " L.DT_CONCLU_PP_ANTERIOR, L.NOME_MAQ_PP_ANTERIOR, " +
         previsto +
         " from TLISTA_TAREFA L join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and P.CODIGO = L.COD_OPERACAO"
         " where " +
         (termino ? "L.APONTAMENTO_DATA_INI is not null and " + inicio + " > :DIA_1000" : inicio + " < :DIA_1000") +
         " and L.NIVEL_URGENCIA in (1, 2) and coalesce(P.FINALIZADO, 0) = 0"
         " order by " +
         d.SortDescending("L.NIVEL_URGENCIA") + ", " + d.SortAscending(previsto) + lista::Limit(d, kLinhasAtrasadas);
}

void ThreadMensagemServicoSupervisorFilas::OperacaoExecucao() {
  // A Parametro2 that is no integer becomes -1, and the list is still answered, empty as long as
  // no type has that code.
  const int tipo = StrToIntDef(FMensagem.Parametro2, -1);
  ResponderLista(SqlOperacaoExecucao(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}, {"COD_TP_SERVICO", tipo}},
                 {false, 350}, [](lista::Linhas& t, size_t r) { LinhasTarefa(t, r, "NOME_MAQ_PP_ANTERIOR"); });
}

void ThreadMensagemServicoSupervisorFilas::OperacaoProgramado() {
  const int tipo = StrToIntDef(FMensagem.Parametro2, -1);
  // Counted before the list because the number of rows is written into the statement itself and
  // not bound as a parameter.
  const int64_t maquinas = FConnection
                               .QueryValue(
                                   "select cast(count(*) as integer) from TMAQUINA where COD_EMPRESA = :COD_EMPRESA"
                                   " and INATIVO = 0 and COD_TP_MAQUINA = :COD_TP_MAQUINA",
                                   {{"COD_EMPRESA", kEmpresa}, {"COD_TP_MAQUINA", tipo}})
                               .AsInteger();
  // With 4 machines 3 x 4 = 12 stays under the minimum, so 30 rows are asked for; with 15 machines
  // it is 45. A type without machines still gets 30.
  const int linhas = static_cast<int>(std::max<int64_t>(kMinimoProgramado, kProgramadoPorMaquina * maquinas));
  ResponderLista(SqlOperacaoProgramado(FConnection.Dialect(), linhas),
                 {{"COD_EMPRESA", kEmpresa}, {"COD_TP_SERVICO", tipo}}, {false, 350},
                 [](lista::Linhas& t, size_t r) { LinhasTarefa(t, r, "NOME_MAQUINA_PP_ANTERIOR"); });
}

void ThreadMensagemServicoSupervisorFilas::InicioAtrasado() {
  // The `false` given to the statement and to the row function must stay the same, as it chooses
  // the planned start in both.
  ResponderLista(SqlAtrasadas(FConnection.Dialect(), false), {{"DIA_1000", Value::FromDateTime(lista::Dia1000())}},
                 {true, 350}, [](lista::Linhas& t, size_t r) { LinhasAtrasadas(t, r, false); });
}

void ThreadMensagemServicoSupervisorFilas::TerminoAtrasado() {
  // Here both get `true`, which switches the statement to started operations and the third line to
  // the planned end.
  ResponderLista(SqlAtrasadas(FConnection.Dialect(), true), {{"DIA_1000", Value::FromDateTime(lista::Dia1000())}},
                 {true, 350}, [](lista::Linhas& t, size_t r) { LinhasAtrasadas(t, r, true); });
}

}  // namespace vyn
