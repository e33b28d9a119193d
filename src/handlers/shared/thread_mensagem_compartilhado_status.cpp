// A machine's present state as the status pushes and the dashboards show
// it: process, sensor and indicator status, service type, today's OEE and
// the open reports.
#include <mutex>

#include "core/status_types.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/dataset_transport.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

// Settings and machines are read from company 1.
constexpr int kEmpresa = 1;

// Guards clock, which SetClock and Agora may touch from different threads.
std::mutex clockMutex;
// Empty means the real time from Now().
std::function<TDateTime()> clock;

// The kind of the sensor's newest interval.
std::string TipoAtualDoSensor(const data::SqlDialect& d) {
  // A correlated subquery: the statement around it has to name TSENSOR as S. Top and Limit are
  // both written because SQL dialects put the row limit at different ends of a select, and the
  // dialect object supplies the text for each place.
  return "(select " + d.Top(1) + "N.TIPO from TSEN_APONT N where N.COD_SENSOR = S.CODIGO order by N.INICIO desc" +
         d.Limit(1) + ")";
}

// Since when the sensor has shown its current kind: the first interval of
// that kind after the end of the newest interval of another kind; NULL when
// there is no interval of another kind.
std::string DesdeTipoAtual(const data::SqlDialect& d) {
  const std::string tipo = TipoAtualDoSensor(d);
  // With intervals of kind 1 from 08:00 to 09:00, then kind 2 from 09:05 to 10:00 and from 10:00
  // on, the newest kind is 2, the newest other interval ends at 09:00, and the earliest kind 2
  // start from there is 09:05. Without another kind the inner select is NULL, the comparison
  // matches nothing and min gives NULL.
  return "(select min(R.INICIO) from TSEN_APONT R where R.COD_SENSOR = S.CODIGO and R.TIPO = " + tipo +
         " and R.INICIO >= (select " + d.Top(1) +
         "O.FIM from TSEN_APONT O where O.COD_SENSOR = S.CODIGO and O.TIPO <> " + tipo + " order by O.INICIO desc" +
         d.Limit(1) + "))";
}

// When the sensor last changed kind: the latest end of an interval of
// another kind than the newest, else its first interval's start.
std::string MudancaDeTipo(const data::SqlDialect& d) {
  // Differs from DesdeTipoAtual in two cases. Where another kind ended at 09:00 and the present
  // one began at 09:05, this gives 09:00 and the other 09:05. Where the sensor has shown a single
  // kind since 07:00, this gives 07:00 and the other NULL.
  return "coalesce((select max(O.FIM) from TSEN_APONT O where O.COD_SENSOR = S.CODIGO and O.TIPO <> " +
         TipoAtualDoSensor(d) + "), (select min(R.INICIO) from TSEN_APONT R where R.COD_SENSOR = S.CODIGO))";
}

// Follows a select list and supplies the alias S that the interval subqueries rely on. Both
// parameters of MaquinaParams must be bound. More than one sensor can match a machine, so the
// callers add an order by S.CODIGO, and those that read a single row get the lowest code.
constexpr const char* kSensorDaMaquina =
    " from TSENSOR S join TMAQUINA M on S.IDVYN = M.IDVYN_SENSOR"
    " where M.COD_EMPRESA = :COD_EMPRESA and M.CODIGO = :COD_MAQUINA";

// For statements that name both parameters; those that filter by machine alone pass their own
// list.
data::Params MaquinaParams(int pCodMaquina) { return {{"COD_EMPRESA", kEmpresa}, {"COD_MAQUINA", pCodMaquina}}; }

// Service types compare as their texts, so two missing ones are equal.
std::string StatusDoApontamento(const Value& tipoServico, const Value& tipoSetup, const Value& motivoParada) {
  // Setup is tested first and wins over a stop. With setup type 5, a report of type 5 and
  // MOTIVO_PARADA 1 is spSetup, one of type 7 with 1 is spManutencao, and one of type 7 with 0 is
  // spTrabalhando.
  if (tipoServico.AsString() == tipoSetup.AsString()) return StatusProcessoHelper::ToString(EStatusProcesso::spSetup);
  if (motivoParada.AsInteger() == 1) return StatusProcessoHelper::ToString(EStatusProcesso::spManutencao);
  return StatusProcessoHelper::ToString(EStatusProcesso::spTrabalhando);
}

std::string ApontamentosAbertosSql(const data::SqlDialect& d) {
  // The common head of three hour totals. It ends in "and ", so each use has to add a last
  // condition and the closing parenthesis. It refers to A of the outer select and yields 0 when no
  // hours match.
  const std::string horas =
      "select coalesce(sum(coalesce(H.TOTAL_HS, 0)), 0) from TCTRL_PH H"
      " where H.COD_EMPRESA = A.COD_EMPRESA and H.COD_BARR = A.COD_BARR and ";
  // The three totals split the process's hours into work without a stop, setup, and other stops;
  // without a TCFG_SER row the last two compare with NULL and stay 0. The planned time is hours
  // per unit times pieces: 0.5 for 20 pieces gives 10. DT_ULTIMA_OP and DT_ULTIMO_TIPO_SERNSOR
  // take a date column here just to exist with a date type, as TIPO_APONTAMENTO does with its null
  // cast; InfoMaquinaProcessoEmExecucao overwrites all three.
  return "select A.COD_EMPRESA, A.CODIGO, A.COD_FUNCIONARIO, A.ID_FUNCIONARIO, A.FUNCIONARIO, A.COD_MAQUINA,"
         " A.COD_OS, A.COD_OS_AUX, A.COD_OS_COMPLETO, A.SUBTITULO, A.COD_BARR, A.SEQ_PROCESSO_PROD,"
         " A.COD_TP_MAQUINA, A.QTDE, A.TP_MAQUINA, A.MOTIVO_PARADA, C.COD_MOT_PAR_SETUP,"
         " C.COD_FUN_MAQ_DESASSISTIDA, cast(null as varchar(20)) as TIPO_APONTAMENTO,"
         " K.DT_PREV_CON_OP_ABERTO as DT_TERMINO_PREVISTO, X.N_DESENHO, X.POSICAO_DESENHO, X.REVISAO_DESENHO,"
         " K.DT_PREV_CON_OP_ABERTO as DT_ULTIMA_OP, P.QTDE_PECA_CONFORME, P.TEMPO_SETUP,"
         " P.HR_ESTIMADAS_UNI * X.QTDE_PECAS as PRODUCAO_TEMPO_PREV,"
         " (" +
         horas +
         "coalesce(H.MOTIVO_PARADA, 0) = 0) as PRODUCAO_TEMPO_REAL,"
         " (" +
         horas +
         "H.COD_TP_MAQUINA = C.COD_MOT_PAR_SETUP and H.MOTIVO_PARADA = 1) as PRODUCAO_TEMPO_REAL_SETUP,"
         " (" +
         horas +
         "H.COD_TP_MAQUINA <> C.COD_MOT_PAR_SETUP and H.MOTIVO_PARADA = 1)"
         " as PRODUCAO_TEMPO_REAL_MOT_PARADA, " +
         d.DatePlusTimeOfDay("A.DATA", "A.INICIO") +
         " as DT_INICIO, K.DT_PREV_CON_OP_ABERTO as DT_ULTIMO_TIPO_SERNSOR"
         " from TAPONTA_ABERTO A"
         " join TPRO_PRO P on P.COD_EMPRESA = A.COD_EMPRESA and P.CODIGO = A.COD_BARR"
         " join TOS_AUX X on X.COD_EMPRESA = A.COD_EMPRESA and X.COD_OS = A.COD_OS and X.CODIGO = A.COD_OS_AUX"
         " left join TCFG_SER C on C.COD_EMPRESA = :COD_EMPRESA"
         " left join TKPI_MAQUINA K on K.COD_EMPRESA = A.COD_EMPRESA and K.COD_MAQUINA = A.COD_MAQUINA"
         " where A.COD_MAQUINA = :COD_MAQUINA"
         " order by A.CODIGO, A.COD_EMPRESA";
}

// The sensor's change time for the open-report rows; 0 without a sensor or
// an interval.
TDateTime MudancaDoSensor(data::Connection& ACon, int pCodMaquina) {
  const MemTable t =
      ACon.Query("select " + MudancaDeTipo(ACon.Dialect()) + " as MUDANCA" + kSensorDaMaquina + " order by S.CODIGO",
                 MaquinaParams(pCodMaquina));
  // The first row belongs to the sensor with the lowest code.
  return t.IsEmpty() ? 0 : t.Get(0, 0).AsDateTime();
}

// The end of the machine's latest closed report; 0 when there is none.
TDateTime FimUltimoApontamento(data::Connection& ACon, int pCodMaquina) {
  const data::SqlDialect& d = ACon.Dialect();
  // Date and time of day are separate columns, so the rows are sorted by both and joined into one
  // value for the result. The filter is the machine alone, whatever the company of the report.
  const MemTable t = ACon.Query("select " + d.Top(1) + d.DatePlusTimeOfDay("H.DATA_FIM", "H.FIM") +
                                    " as FIM_APONTAMENTO from TCTRL_PH H where H.COD_MAQUINA = :COD_MAQUINA order by " +
                                    d.SortDescending("H.DATA_FIM") + ", " + d.SortDescending("H.FIM") + d.Limit(1),
                                {{"COD_MAQUINA", pCodMaquina}});
  return t.IsEmpty() ? 0 : t.Get(0, 0).AsDateTime();
}

// An idle machine's row for a supervisor: the task in progress, if any.
void AdicionarTarefaEmAndamento(data::Connection& ACon, int pCodMaquina, MemTable& table, TDateTime fim,
                                TDateTime mudanca) {
  const data::SqlDialect& d = ACon.Dialect();
  // SEQUENCIA 0 marks the task in progress. Should several rows have it, the lowest company and
  // code are taken, so repeated calls agree.
  const MemTable t = ACon.Query(
      "select " + d.Top(1) +
          "COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, COD_OPERACAO, SUBTITULO, QTDE_PECAS"
          " from TLISTA_TAREFA where COD_MAQUINA = :COD_MAQUINA and SEQUENCIA = 0 order by COD_EMPRESA, CODIGO" +
          d.Limit(1),
      {{"COD_MAQUINA", pCodMaquina}});
  // Leaves the caller's table without rows, so a supervisor then gets an empty table, without the
  // idle dates either.
  if (t.IsEmpty()) return;
  const size_t r = table.AppendRow();
  table.Set(r, "TIPO_APONTAMENTO", Value(""));
  // These columns have the same name in the task list and in the open-report table; the ones below
  // differ in name or type.
  for (const char* name : {"COD_EMPRESA", "CODIGO", "COD_OS", "COD_OS_AUX", "COD_OS_COMPLETO", "SUBTITULO"})
    table.Set(r, name, t.Get(0, name));
  // The task's COD_OPERACAO is the same key as a report's COD_BARR.
  table.Set(r, "COD_BARR", t.Get(0, "COD_OPERACAO"));
  // Read as a whole number, then stored as a double.
  table.Set(r, "QTDE", Value(static_cast<double>(t.Get(0, "QTDE_PECAS").AsInteger())));
  table.Set(r, "DT_ULTIMA_OP", Value::FromDateTime(fim));
  table.Set(r, "DT_ULTIMO_TIPO_SERNSOR", Value::FromDateTime(mudanca));
}

}  // namespace

// An empty function brings the real time back.
void ThreadMensagemCompartilhado::SetClock(std::function<TDateTime()> c) {
  std::lock_guard lock(clockMutex);
  clock = std::move(c);
}

// The replacement clock runs while the mutex is held, so it must not call Agora or SetClock
// itself: std::mutex is not recursive and the thread would block on itself.
TDateTime ThreadMensagemCompartilhado::Agora() {
  std::lock_guard lock(clockMutex);
  return clock ? clock() : Now();
}

// -1 stands for "no setup type", whether the settings row is absent or its column is null.
int ThreadMensagemCompartilhado::GetCodSetup(data::Connection& ACon) {
  const MemTable t = ACon.Query(
      "select coalesce(COD_MOT_PAR_SETUP, -1) as COD_MOT_PAR_SETUP from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", kEmpresa}});
  return t.IsEmpty() ? -1 : static_cast<int>(t.Get(0, 0).AsInteger(-1));
}

// Starts from "stopped, as of now" and changes that only if there is an open report. With several
// open, the one with the lowest code decides both status and date.
RStatusInfo ThreadMensagemCompartilhado::InfoMaquinaStatusProcesso(data::Connection& ACon, int pCodMaquina) {
  RStatusInfo result{StatusProcessoHelper::ToString(EStatusProcesso::spParado), Agora()};
  const data::SqlDialect& d = ACon.Dialect();
  const MemTable t = ACon.Query(
      "select " + d.Top(1) +
          "A.COD_TP_MAQUINA as TIPO_SERVICO_EXECUCAO, C.COD_MOT_PAR_SETUP as TIPO_SERVICO_SETUP, A.MOTIVO_PARADA, " +
          d.DatePlusTimeOfDay("A.DATA", "A.INICIO") +
          " as DT_INICIO from TAPONTA_ABERTO A left join TCFG_SER C on C.COD_EMPRESA = :COD_EMPRESA"
          " where A.COD_MAQUINA = :COD_MAQUINA order by A.CODIGO, A.COD_EMPRESA" +
          d.Limit(1),
      MaquinaParams(pCodMaquina));
  if (t.IsEmpty()) return result;
  // From here the date is the start of the report, no longer the present time.
  result.Data = t.Get(0, "DT_INICIO").AsDateTime();
  result.Status =
      StatusDoApontamento(t.Get(0, "TIPO_SERVICO_EXECUCAO"), t.Get(0, "TIPO_SERVICO_SETUP"), t.Get(0, "MOTIVO_PARADA"));
  return result;
}

// Without a sensor the status is empty and the date is the present time. Otherwise the status
// comes from the sensor's own record and the date from its intervals.
RStatusInfo ThreadMensagemCompartilhado::InfoMaquinaStatusSensor(data::Connection& ACon, int pCodMaquina) {
  RStatusInfo result{"", Agora()};
  const MemTable t = ACon.Query("select S.ULTIMO_REG_OPERACAO, " + DesdeTipoAtual(ACon.Dialect()) +
                                    " as DT_ULTIMA_COMUNICACAO" + kSensorDaMaquina + " order by S.CODIGO",
                                MaquinaParams(pCodMaquina));
  if (t.IsEmpty()) return result;
  result.Status = t.Get(0, "ULTIMO_REG_OPERACAO").AsString();
  // DesdeTipoAtual is NULL for a sensor that has shown a single kind; Data is then what AsDateTime
  // makes of NULL, not the Agora() set above.
  result.Data = t.Get(0, "DT_ULTIMA_COMUNICACAO").AsDateTime();
  return result;
}

std::string ThreadMensagemCompartilhado::InfoMaquinaStatusMaquina(data::Connection& ACon, int pCodMaquina) {
  JUVObjects::KpiMaquina kpi;
  JUVObjects::KpiMaquinaDB::Load(ACon, kpi, pCodMaquina);
  return StatusMaquinaDoKpi(kpi);
}

std::string ThreadMensagemCompartilhado::StatusMaquinaDoKpi(const JUVObjects::KpiMaquina& kpi) {
  // The last flag that holds wins.
  std::string status = "smNormal";
  // Ordered from weakest to strongest: with PREVISAO_OCIOSIDADE and GARGALO both set the result is
  // smGargalo, and FORMADOR_GARGALO replaces either.
  if (kpi.PREVISAO_OCIOSIDADE) status = "smPrevisaoOciosidade";
  if (kpi.GARGALO) status = "smGargalo";
  if (kpi.FORMADOR_GARGALO) status = "smGargaloGerador";
  return status;
}

RTipoServico ThreadMensagemCompartilhado::InfoMaquinaTipoServicoEmExecucao(data::Connection& ACon, int pCodMaquina) {
  // Several open reports may have different types; max picks the highest code, which need not
  // belong to the report that InfoMaquinaStatusProcesso shows. With none open, max is NULL, the
  // comparison matches nothing and an empty result is returned.
  const MemTable t = ACon.Query(
      "select CODIGO, TIPO from TTP_MAQU where COD_EMPRESA = :COD_EMPRESA and CODIGO ="
      " (select max(COD_TP_MAQUINA) from TAPONTA_ABERTO where COD_MAQUINA = :COD_MAQUINA)",
      MaquinaParams(pCodMaquina));
  if (t.IsEmpty()) return {};
  return {static_cast<int>(t.Get(0, "CODIGO").AsInteger()), t.Get(0, "TIPO").AsString()};
}

double ThreadMensagemCompartilhado::InfoMaquinaOEEHoje(data::Connection& ACon, int pCodMaquina) {
  // Taken from Agora, so a clock set through SetClock also moves the day looked up. The table
  // keeps year, month and day apart, hence the split.
  const DateTimeParts hoje = DecodeDateTime(Agora());
  const MemTable t = ACon.Query(
      "select OEE from TOEE where COD_EMPRESA = :COD_EMPRESA and COD_MAQUINA = :COD_MAQUINA"
      " and TIPO_INDICADOR = 3 and ANO = :ANO and MES = :MES and DIA = :DIA",
      {{"COD_EMPRESA", kEmpresa},
       {"COD_MAQUINA", pCodMaquina},
       {"ANO", hoje.year},
       {"MES", hoje.month},
       {"DIA", hoje.day}});
  // A day without a row reads the same as an OEE of 0.
  return t.IsEmpty() ? 0 : t.Get(0, 0).AsFloat();
}

bool ThreadMensagemCompartilhado::InfoMaquinaDentroDoPrazo(int) { return true; }

std::string ThreadMensagemCompartilhado::InfoMaquinaInfoSensor(data::Connection& ACon, int pCodMaquina) {
  const MemTable t = ACon.Query(
      "select S.ULTIMO_REG_OPERACAO, S.ULTIMO_REG_TURNO, S.ULTIMO_REG_TEMPERATURA, S.ULTIMO_REG_UMIDADE,"
      " S.INFORMAR_MP, " +
          DesdeTipoAtual(ACon.Dialect()) + " as DT_ULTIMA_COMUNICACAO" + kSensorDaMaquina + " order by S.CODIGO",
      MaquinaParams(pCodMaquina));
  // No sensor gives an empty string, not an empty table. Otherwise the whole result is converted,
  // with one row for each sensor matched.
  return t.IsEmpty() ? std::string() : VYNFDTransport::ConvertToString(t);
}

std::string ThreadMensagemCompartilhado::InfoMaquinaProcessoEmExecucao(data::Connection& ACon, int pCodMaquina,
                                                                       bool pSupervisor) {
  // Even without rows the result has its columns, which the idle row below relies on.
  MemTable table = ACon.Query(ApontamentosAbertosSql(ACon.Dialect()), MaquinaParams(pCodMaquina));
  // Read before the rows are examined, because the idle machine's row carries it too.
  const TDateTime mudanca = MudancaDoSensor(ACon, pCodMaquina);
  for (size_t r = 0; r < table.RowCount(); ++r) {
    table.Set(r, "TIPO_APONTAMENTO",
              Value(StatusDoApontamento(table.Get(r, "COD_TP_MAQUINA"), table.Get(r, "COD_MOT_PAR_SETUP"),
                                        table.Get(r, "MOTIVO_PARADA"))));
    // Replaces the forecast date the query put here: on a working machine this is the start of the
    // report, on an idle one the end of the last closed report.
    table.Set(r, "DT_ULTIMA_OP", table.Get(r, "DT_INICIO"));
    table.Set(r, "DT_ULTIMO_TIPO_SERNSOR", Value::FromDateTime(mudanca));
  }
  // Nobody is reporting on the machine. A supervisor gets the task in progress, if there is one;
  // others get a row with just the two dates, so their view still shows since when the machine is
  // idle.
  if (table.IsEmpty()) {
    const TDateTime fim = FimUltimoApontamento(ACon, pCodMaquina);
    if (pSupervisor) {
      AdicionarTarefaEmAndamento(ACon, pCodMaquina, table, fim, mudanca);
    } else {
      const size_t r = table.AppendRow();
      table.Set(r, "DT_ULTIMA_OP", Value::FromDateTime(fim));
      table.Set(r, "DT_ULTIMO_TIPO_SERNSOR", Value::FromDateTime(mudanca));
    }
  }
  return VYNFDTransport::ConvertToString(table);
}

}  // namespace vyn
