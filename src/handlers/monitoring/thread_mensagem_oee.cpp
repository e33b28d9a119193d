/*
 * Looks up a machine's stored indicators for the current week and the current day and sends them
 * back as one dataset. JobExecute lets only its own Tipo through and runs Info, which takes the
 * time once, derives the day and week keys from it and queries both rows in a single statement.
 * Nothing is calculated or written here.
 */
#include "handlers/monitoring/thread_mensagem_oee.h"

#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "oee";
constexpr int kEmpresa = 1;

// The machine's week row, then its day row.
constexpr const char* kSqlOee =
    "select G.TIPO, G.DISPONIBILIDADE, G.PERFORMANCE, G.QUALIDADE, G.OEE from ("
    "select 1 as ORDEM, cast('SEM' as varchar(3)) as TIPO, O.DISPONIBILIDADE, O.PERFORMANCE, O.QUALIDADE, O.OEE"
    " from TOEE O where O.COD_EMPRESA = :COD_EMPRESA and O.COD_MAQUINA = :COD_MAQUINA and O.TIPO_INDICADOR = 2"
    " and O.ANO = :ANO_SEMANA and O.SEMANA = :SEMANA"
    " union all "
    "select 2 as ORDEM, cast('DIA' as varchar(3)) as TIPO, O.DISPONIBILIDADE, O.PERFORMANCE, O.QUALIDADE, O.OEE"
    " from TOEE O where O.COD_EMPRESA = :COD_EMPRESA and O.COD_MAQUINA = :COD_MAQUINA and O.TIPO_INDICADOR = 3"
    " and O.ANO = :ANO and O.MES = :MES and O.DIA = :DIA"
    ") G order by G.ORDEM";

}  // namespace

ThreadMensagemOEE::ThreadMensagemOEE(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message) {}

void ThreadMensagemOEE::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemOEE> kAcoes[] = {{"info", "info", &ThreadMensagemOEE::Info}};
  ExecutarAcoes(*this, kAcoes, "fim");
}

void ThreadMensagemOEE::Info() {
  const int maquina = StrToIntDef(FMensagem.Parametro1, 0);
  // Read once and used for the day, the week and the reply's date, so they agree even when
  // midnight passes during the request.
  const TDateTime hoje = ThreadMensagemCompartilhado::Agora();
  const DateTimeParts d = DecodeDateTime(hoje);
  // The week brings its own year, which can differ from the calendar's: 30 December 2024 lies in
  // week 1 of 2025. That is why ANO_SEMANA and ANO are separate parameters.
  const ChaveSemana semana = ChaveSemanaDe(hoje);
  const MemTable linhas = FConnection.Query(kSqlOee, {{"COD_EMPRESA", kEmpresa},
                                                      {"COD_MAQUINA", maquina},
                                                      {"ANO_SEMANA", semana.Ano},
                                                      {"SEMANA", semana.Semana},
                                                      {"ANO", d.year},
                                                      {"MES", d.month},
                                                      {"DIA", d.day}});
  // Sent even when the query finds no row; the requester then gets an empty dataset along with the
  // week and date.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            TextoSemana(semana), FormatDateTime("dd/mm/yyyy", hoje), VYNFDTransport::ConvertToString(linhas));
}

}  // namespace vyn
