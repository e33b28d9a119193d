/*
 * Answers how one machine spent a recent stretch of time, either as single records with display
 * lines or as minutes summed per kind. JobExecute lets one Tipo through and the action picks the
 * method. Both methods get their period condition from CondicaoPeriodo, build the SQL around it
 * and bind the machine code; Registros takes the period from the action, Minutos from Parametro2.
 * The condition names the table by the alias P, so both statements must keep that alias.
 */
#include "handlers/monitoring/thread_mensagem_supervisor_apontamentos.h"

#include <stdexcept>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "supervisor.apontamentos";
// Bound by the minutes statement; the record list selects by machine code alone.
constexpr int kEmpresa = 1;
constexpr size_t kCorteLinha = 490;
constexpr const char* kFormatoData = "dd/mm/yy hh:nn:ss";

struct Periodo {
  const char* nome;
  int segundos;  // back from the database's clock
};
// The names serve twice: as actions of Registros and as Parametro2 of Minutos. A new period for
// the list needs a row here and one in kAcoes.
constexpr Periodo kPeriodos[] = {
    {"12horas", 12 * 3600}, {"24horas", 24 * 3600}, {"48horas", 48 * 3600}, {"168horas", 168 * 3600}};

// Date and time of day sit in separate columns, so they are joined before any comparison or
// difference. The list and the minutes share these two expressions and so measure the same span.
std::string Inicio(const data::SqlDialect& d) { return d.DatePlusTimeOfDay("P.DATA", "P.INICIO"); }
std::string Termino(const data::SqlDialect& d) { return d.DatePlusTimeOfDay("P.DATA_FIM", "P.FIM"); }

// The stop flag decides first: null or anything but 1 is "Normal", whatever the type code. With
// setup 7, a stop of type 7 gives "Setup", while type 9 or a null type gives "Motivo de Parada".
std::string Tipo(int setup, lista::Linhas& t, size_t r) {
  const Value& motivo = t(r, "MOTIVO_PARADA");
  if (motivo.IsNull() || motivo.AsInteger() != 1) return "Normal";
  const Value& tipo = t(r, "COD_TP_MAQUINA");
  return !tipo.IsNull() && tipo.AsInteger() == setup ? "Setup" : "Motivo de Parada";
}

}  // namespace

ThreadMensagemSupervisorEstatistica::ThreadMensagemSupervisorEstatistica(const HandlerContext& context)
    : ThreadMensagemLista(nullptr, context.conDefName, context.client, context.message) {}

std::optional<std::string> ThreadMensagemSupervisorEstatistica::CondicaoPeriodo(const data::SqlDialect& d,
                                                                               const std::string& periodo) {
  // The request's text is only compared, and the SQL gets the seconds of the table: "24horas" adds
  // -86400 to the database clock. A record that began before the limit but ended after it counts
  // in full.
  for (const Periodo& p : kPeriodos)
    if (periodo == p.nome) return Termino(d) + " >= " + d.AddSeconds(d.Now(), std::to_string(-p.segundos));
  return std::nullopt;
}

std::string ThreadMensagemSupervisorEstatistica::SqlRegistros(const data::SqlDialect& d, const std::string& condicao) {
  return "select P.COD_BARR, P.MOTIVO_PARADA, P.COD_TP_MAQUINA, P.TP_MAQUINA, P.COD_OS, P.COD_OS_AUX,"
         " P.COD_OS_COMPLETO, P.SUBTITULO, P.COD_FUNCIONARIO, P.FUNCIONARIO, " +
         Inicio(d) + " as DT_INICIO, " + Termino(d) +
         " as DT_TERMINO from TCTRL_PH P where P.COD_MAQUINA = :COD_MAQUINA and " + condicao;
}

// The inner select gives each record its kind and minutes, the outer one sums them per kind. The
// left join keeps the records when the company has no TCFG_SER row; the setup code is then null,
// equals nothing, and every stop falls to kind 2. A kind without records gives no row.
std::string ThreadMensagemSupervisorEstatistica::SqlMinutos(const data::SqlDialect& d, const std::string& condicao) {
  // A null MOTIVO_PARADA is no work here: it falls to the stop kinds.
  return "select X.TIPO, cast(sum(X.MINUTOS) as float) as QTDE_MINUTOS from (select"
         " cast(case when P.MOTIVO_PARADA = 0 then 0 when P.COD_TP_MAQUINA = C.COD_MOT_PAR_SETUP then 1 else 2 end"
         " as integer) as TIPO, " +
         d.DiffMinutes(Inicio(d), Termino(d)) +
         " as MINUTOS from TCTRL_PH P left join TCFG_SER C on C.COD_EMPRESA = :COD_EMPRESA"
         " where P.COD_EMPRESA = :COD_EMPRESA and P.COD_MAQUINA = :COD_MAQUINA and " +
         condicao + ") X group by X.TIPO order by X.TIPO";
}

void ThreadMensagemSupervisorEstatistica::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  using S = ThreadMensagemSupervisorEstatistica;
  static constexpr Acao<S> kAcoes[] = {
      {"12horas", "12horas", &S::Registros},
      {"24horas", "24horas", &S::Registros},
      {"48horas", "48horas", &S::Registros},
      {"168horas", "168horas", &S::Registros},
      {"apont.estatisticas", "apont.estatisticas", &S::Minutos},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

// Every action bound to this method must be a name in kPeriodos, because the optional is read
// without a test. For a code that is no integer, "1 = 0" empties the result but keeps its columns,
// and the 0 bound in its place has no effect.
void ThreadMensagemSupervisorEstatistica::Registros() {
  const data::SqlDialect& d = FConnection.Dialect();
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro1);
  // Read once before the rows and captured by value, so the row function needs no query of its
  // own.
  const int setup = ThreadMensagemCompartilhado::GetCodSetup(FConnection);
  // A code that is no integer matches no record.
  const std::string condicao = *CondicaoPeriodo(d, FMensagem.Acao) + (maquina ? "" : " and 1 = 0");
  ResponderLista(
      SqlRegistros(d, condicao), {{"COD_MAQUINA", maquina.value_or(0)}}, {false, 350},
      [setup](lista::Linhas& t, size_t r) {
        t.Linha(r, "LINHA_01", "OS : " + t(r, "COD_OS_COMPLETO").AsString() + " - " + t(r, "SUBTITULO").AsString(),
                kCorteLinha);
        t.Linha(r, "LINHA_02", "Proc.: " + t(r, "COD_BARR").AsString() + " - " + t(r, "TP_MAQUINA").AsString(),
                kCorteLinha);
        t.Linha(r, "LINHA_03",
                "Dt. Inicio : " + lista::Data(t(r, "DT_INICIO"), kFormatoData) +
                    " - Dt. Fim : " + lista::Data(t(r, "DT_TERMINO"), kFormatoData),
                kCorteLinha);
        t.Linha(r, "LINHA_04", Tipo(setup, t, r), kCorteLinha);
      },
      FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

void ThreadMensagemSupervisorEstatistica::Minutos() {
  const data::SqlDialect& d = FConnection.Dialect();
  const std::optional<std::string> periodo = CondicaoPeriodo(d, FMensagem.Parametro2);
  // No statement goes out without its period.
  if (!periodo) throw std::runtime_error("Período inválido: " + FMensagem.Parametro2);
  const std::optional<int> maquina = TryStrToInt(FMensagem.Parametro1);
  ResponderTabela(FConnection.Query(SqlMinutos(d, *periodo + (maquina ? "" : " and 1 = 0")),
                                    {{"COD_EMPRESA", kEmpresa}, {"COD_MAQUINA", maquina.value_or(0)}}),
                  FMensagem.Parametro1, FMensagem.Parametro2, FMensagem.Parametro3);
}

}  // namespace vyn
