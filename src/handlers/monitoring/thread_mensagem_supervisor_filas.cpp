// The queues of "supervisor.operacao": sub-orders not started, the queue of
// each service type and the machines' queue figures.
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"

#include "core/regional.h"
#include "framework/data/connection/connection.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "supervisor.operacao";
// Bound by "filas" and "filas.recurso"; the statement of "naoiniciada" has no company condition
// and lists the sub-orders of every company.
constexpr int kEmpresa = 1;
constexpr int kLinhasNaoIniciada = 20;
constexpr int kLinhasRecurso = 100;
constexpr size_t kCorteLinha = 490;

// Fills the same four lines as the other lists of this handler; the fourth has nothing to show
// here and is set to an empty text.
void LinhasNaoIniciada(lista::Linhas& t, size_t r) {
  t.Linha(r, "LINHA_01", "OS: " + t(r, "COD_OS_COMPLETO").AsString() + " - " + t(r, "SUBTITULO").AsString(),
          kCorteLinha);
  t.Linha(r, "LINHA_02", "Cliente: " + t(r, "CLIENTE").AsString(), kCorteLinha);
  t.Linha(r, "LINHA_03", "Dt. Entrega Prev.: " + lista::Data(t(r, "DT_PREVISTA"), "DD/MM/YYYY"));
  t.Linha(r, "LINHA_04", "");
}

// The last of the type's indicator flags that holds: 3 (it forms the
// bottleneck) over 2 (bottleneck) over 1 (idleness forecast) over 0.
int StatusFila(lista::Linhas& t, size_t r) {
  // Each test overwrites the result of the one before, so the order of the tests is the
  // precedence. A type with idleness forecast and bottleneck both at 1 ends at 2; with all three
  // flags at 1 it ends at 3.
  int status = 0;
  if (t(r, "PREVISAO_OCIOSIDADE").AsInteger() == 1) status = 1;
  if (t(r, "GARGALO").AsInteger() == 1) status = 2;
  if (t(r, "FORMADOR_GARGALO").AsInteger() == 1) status = 3;
  return status;
}

// The CAMPO columns carry numbers and the LINHA columns the text to show. The values are read by
// the aliases that SqlFilas gives them, so an alias must change in both places.
void LinhasFilas(lista::Linhas& t, size_t r) {
  t.Definir(r, "CAMPO_01", Value(t(r, "COD_TP_MAQU").AsInteger()));
  t.Definir(r, "CAMPO_02", Value(t(r, "QTDE_MINIMA_OP_FILA").AsInteger()));
  t.Definir(r, "CAMPO_03", Value(t(r, "QTDE_MAXIMA_OP_FILA").AsInteger()));
  t.Definir(r, "CAMPO_04", Value(StatusFila(t, r)));
  const Value& fila = t(r, "QTDE_OP_FILA");
  t.Linha(r, "LINHA_01", t(r, "NOME_TP_MAQU").AsString(), kCorteLinha);
  t.Linha(r, "LINHA_02",
          "Nº Operações Máximas por Recurso : " + t(r, "QTDE_MAXIMA_OP_FILA").AsString() +
              " - Nº Operações Médias por Recurso : " + lista::Numero(fila),
          kCorteLinha);
  t.Linha(r, "LINHA_03",
          "Qtde.Operações na Fila: " + fila.AsString() +
              " - Qtde. Horas na Fila: " + lista::Numero(t(r, "QTDE_OP_FILA_HORAS")),
          kCorteLinha);
  t.Linha(r, "LINHA_04",
          "Tempo de Ciclo : " + lista::Numero(t(r, "TEMPO_CICLO")) +
              " - Tempo de Desperdicio : " + lista::Numero(t(r, "TEMPO_DESPERDICIO")),
          kCorteLinha);
}

// The task-list rows of the type being listed, with their processes; the
// company of the type is not compared.
constexpr const char* kTarefasDoTipo =
    " from TLISTA_TAREFA L join TPRO_PRO P on P.COD_EMPRESA = L.COD_EMPRESA and P.CODIGO = L.COD_OPERACAO"
    " where L.COD_TP_SERVICO = T.CODIGO";

}  // namespace

ThreadMensagemServicoSupervisorFilas::ThreadMensagemServicoSupervisorFilas(const HandlerContext& context)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message) {}

// A sub-order is listed while both its own percentage and that of its order are below 100. The
// coalesce calls settle the nulls: no percentage counts as 0 and so as open, no approval as not
// approved, and an unset conclusion, cancellation or NAO_ENVIAR_PARA_PREACTOR flag does not
// exclude. The joins to TKPI_OS and TKPI_OS_AUX are inner, so a sub-order without its indicator
// rows does not appear.
std::string ThreadMensagemServicoSupervisorFilas::SqlNaoIniciada(const data::SqlDialect& d) {
  return "select " + lista::Top(d, kLinhasNaoIniciada) +
         "A.COD_EMPRESA, A.COD_OS, A.CODIGO as COD_OS_AUX, KA.PCP_OS_DT_ULTIMO_APONT, TOS.TITULO, TOS.CLIENTE,"
         " TOS.DT_APROVACAO, TOS.DT_PREVISTA, TOS.TITULO, A.COD_OS_COMPLETO, A.SUBTITULO"
         " from TOS_AUX A"
         " join TOS on TOS.COD_EMPRESA = A.COD_EMPRESA and TOS.CODIGO = A.COD_OS"
         " join TKPI_OS K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = A.COD_OS"
         " join TKPI_OS_AUX KA on KA.COD_EMPRESA = A.COD_EMPRESA and KA.COD_OS = A.COD_OS"
         " and KA.COD_OS_AUX = A.CODIGO"
         " where coalesce(KA.PCP_OS_PERCENTUAL, 0) < 100 and coalesce(TOS.APROVADO, 0) = 1"
         " and coalesce(K.PCP_SERV_PERCENTUAL, 0) < 100 and coalesce(TOS.CONCLUIDO, 0) = 0"
         " and coalesce(TOS.CANCELADO, 0) = 0"
         " and (KA.PCP_OS_DT_ULTIMO_APONT is null or KA.PCP_OS_DT_ULTIMO_APONT < :DATA_INICIAL)"
         " and coalesce(TOS.NAO_ENVIAR_PARA_PREACTOR, 0) <> 1"
         " order by " +
         d.SortAscending("KA.PCP_OS_DT_ULTIMO_APONT") + lista::Limit(d, kLinhasNaoIniciada);
}

std::string ThreadMensagemServicoSupervisorFilas::SqlFilas(const data::SqlDialect& d) {
  return std::string(
             "select T.CODIGO as COD_TP_MAQU, T.TIPO as NOME_TP_MAQU, F.QTDE_MAXIMA_OP_FILA,"
             " F.QTDE_MINIMA_OP_FILA, F.QTDE_MAXIMA_HRS_FILA,"
             " (select cast(count(*) as integer)") +
         kTarefasDoTipo + ") as QTDE_OP_FILA, (select sum(coalesce(P.TOTAL_HRS, 0))" + kTarefasDoTipo +
         ") as QTDE_OP_FILA_HORAS,"
         " F.TEMPO_TAKT as TEMPO_CICLO, F.TEMPO_DESPERDICIO, T.TEMPO_ESPERA_MEDIO, K.QTDE_HRS_MEDIA_FILA,"
         " K.PREVISAO_OCIOSIDADE, K.GARGALO, K.FORMADOR_GARGALO"
         " from TTP_MAQU T"
         " join TKPI_TP_MAQU K on K.COD_EMPRESA = T.COD_EMPRESA and K.COD_TP_MAQU = T.CODIGO"
         " left join TCFG_FILA_DDO F on F.COD_EMPRESA = T.COD_EMPRESA and F.COD_TP_MAQU = T.CODIGO"
         " where T.COD_EMPRESA = :COD_EMPRESA and coalesce(T.INATIVO, 0) = 0 and coalesce(T.MOTIVO_PARADA, 0) = 0"
         " and coalesce(T.SERVICO_TERCEIRO, 0) = 0"
         " and exists (select 1 from TMAQUINA M"
         " join TKPI_MAQUINA KM on KM.COD_EMPRESA = M.COD_EMPRESA and KM.COD_MAQUINA = M.CODIGO"
         " where M.COD_EMPRESA = T.COD_EMPRESA and M.COD_TP_MAQUINA = T.CODIGO)"
         " order by " +
         d.SortAscending("F.SEQUENCIA");
}

// Flags and figures are coalesced to 0, so the receiver gets no null in them. The inner join
// leaves out a machine without a TKPI_MAQUINA row. The cap follows the name order: of 130
// machines, the first 100 by name are sent.
std::string ThreadMensagemServicoSupervisorFilas::SqlFilasRecurso(const data::SqlDialect& d) {
  return "select " + lista::Top(d, kLinhasRecurso) +
         "M.CODIGO, M.NOME, coalesce(M.SENSORIZADA, 0) as SENSORIZADA,"
         " coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
         " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA,"
         " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT,"
         " coalesce(K.QTDE_OP_FILA, 0) as QTDE_OP_FILA, coalesce(K.QTDE_HRS_MEDIA_FILA, 0) as QTDE_HRS_MEDIA_FILA,"
         " coalesce(M.TEMPO_ESPERA_MEDIO, 0) as TEMPO_ESPERA_MEDIO, coalesce(K.GARGALO, 0) as GARGALO,"
         " coalesce(K.PREVISAO_OCIOSIDADE, 0) as PREVISAO_OCIOSIDADE,"
         " coalesce(K.FORMADOR_GARGALO, 0) as FORMADOR_GARGALO, coalesce(M.SEQUENCIA, 0) as SEQUENCIA"
         " from TMAQUINA M"
         " join TKPI_MAQUINA K on K.COD_EMPRESA = M.COD_EMPRESA and K.COD_MAQUINA = M.CODIGO"
         " where M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0"
         " order by M.NOME" +
         lista::Limit(d, kLinhasRecurso);
}

void ThreadMensagemServicoSupervisorFilas::JobExecute() {
  // Other message types leave here before any database work.
  if (FMensagem.Tipo != kTipo) return;
  using S = ThreadMensagemServicoSupervisorFilas;
  // The action never changes here, so at most one matches.
  static constexpr Acao<S> kAcoes[] = {
      {"naoiniciada", "naoiniciada", &S::NaoIniciada},
      {"filas", "filas", &S::Filas},
      {"filas.recurso", "filas.recurso", &S::FilasRecurso},
      {"operacao.execucao", "operacao.execucao", &S::OperacaoExecucao},
      {"operacao.programado", "operacao.programado", &S::OperacaoProgramado},
      {"inicio.atrasado", "inicio.atrasado", &S::InicioAtrasado},
      {"termino.atrasado", "termino.atrasado", &S::TerminoAtrasado},
  };
  // The methods behind the last four actions are defined in
  // thread_mensagem_supervisor_filas_operacoes.cpp; their actions must still be entered in this
  // table to be reached.
  ExecutarAcoes(*this, kAcoes, "fim");
}

// A last report dated before this day is treated like a missing one, so an old placeholder date
// does not hide a sub-order from the list.
void ThreadMensagemServicoSupervisorFilas::NaoIniciada() {
  // Fixed: the request cannot move it.
  const TDateTime dataInicial = EncodeDate(2000, 1, 1);
  ResponderLista(SqlNaoIniciada(FConnection.Dialect()), {{"DATA_INICIAL", Value::FromDateTime(dataInicial)}},
                 {true, 350}, LinhasNaoIniciada);
}

// The statement has no row cap: its length is bounded by the number of service types, since each
// gives one row.
void ThreadMensagemServicoSupervisorFilas::Filas() {
  ResponderLista(SqlFilas(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}}, {true, 350}, LinhasFilas);
}

// Sends the query's columns as they are, with no LINHA or CAMPO columns; the column aliases of
// SqlFilasRecurso are therefore what the receiver sees.
void ThreadMensagemServicoSupervisorFilas::FilasRecurso() {
  ResponderTabela(FConnection.Query(SqlFilasRecurso(FConnection.Dialect()), {{"COD_EMPRESA", kEmpresa}}),
                  FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

}  // namespace vyn
