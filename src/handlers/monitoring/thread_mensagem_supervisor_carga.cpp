/*
 * Sends the planned hours of one service type for the coming weeks as a plain table, without
 * display lines. JobExecute filters on Tipo and leads "info" to Info, which works out the current
 * week, binds it with the service type and runs the statement of SqlCarga. The clock is read on
 * each request, so the first week moves on by itself.
 */
#include "handlers/monitoring/thread_mensagem_supervisor_carga.h"

#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "supervisor.carga";
constexpr int kEmpresa = 1;
constexpr int kSemanas = 9;
constexpr int kCargaSemanal = 2;  // TIPO_INDICADOR of the weekly load

}  // namespace

ThreadMensagemSupervisorCarga::ThreadMensagemSupervisorCarga(const HandlerContext& context)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message) {}

// The year test has two arms so that the list can cross a year end: from week 50 of 2024 it takes
// weeks 50 onward of 2024 and then week 1 of 2025, which "SEMANA >= 50" alone would drop. Sorting
// by ANO before SEMANA makes the row cap keep the nearest weeks.
std::string ThreadMensagemSupervisorCarga::SqlCarga(const data::SqlDialect& d) {
  return "select " + lista::Top(d, kSemanas) +
         "COD_EMPRESA, ANO, SEMANA, SEMANA_ANO, HRS_PREV_MINIMO, HRS_PREV_MAXIMO, HRS_PREV_TOTAL"
         " from TKPI_TP_SERVICO"
         " where COD_EMPRESA = :COD_EMPRESA and TIPO_INDICADOR = " +
         std::to_string(kCargaSemanal) +
         " and COD_TP_SERVICO = :COD_TP_SERVICO"
         " and ((SEMANA >= :SEMANA and ANO = :ANO) or ANO > :ANO)"
         " order by ANO, SEMANA" +
         lista::Limit(d, kSemanas);
}

void ThreadMensagemSupervisorCarga::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using C = ThreadMensagemSupervisorCarga;
  static constexpr Acao<C> kAcoes[] = {{"info", "info", &C::Info}};
  ExecutarAcoes(*this, kAcoes, "fim");
}

// Year and week must come from the same key: 30 December 2024 is week 1 of 2025, and pairing that
// week with 2024 would start the list a year too early.
void ThreadMensagemSupervisorCarga::Info() {
  // The week and its ISO week-year: the rows of the planning runs are keyed so.
  const ChaveSemana semana = ChaveSemanaDe(lista::Agora());
  ResponderTabela(FConnection.Query(SqlCarga(FConnection.Dialect()),
                                    {{"COD_EMPRESA", kEmpresa},
                                     {"COD_TP_SERVICO", StrToIntDef(FMensagem.Parametro1, -1)},
                                     {"ANO", semana.Ano},
                                     {"SEMANA", semana.Semana}}),
                  FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

}  // namespace vyn
