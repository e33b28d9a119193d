// A machine's present state read from the plant database: process, sensor
// and indicator status, service type, today's OEE and the open reports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regional.h"
#include "handlers/shared/plant_database.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"

namespace vyn {
namespace {

using test::At;
using TMC = ThreadMensagemCompartilhado;

// Checks what the status functions of one machine answer for rows written straight into the plant
// tables. SetUp adds the machines and settings, the helper methods add open reports, closed
// reports and sensor intervals, and each test then calls the static functions on the shared
// connection. Table answers come back encoded and go through Decode before their cells are
// compared. The rows depend on each other by key: an interval counts for machine 1 only after
// Sensor() has tied sensor code 10 to 'S1', and the drawing and hour columns of open reports need
// Process(). Many tests add a near miss, such as another company, machine or sensor, so that a
// lost filter changes the result.
class MachineState : public test::PlantDatabase {
 protected:
  void SetUp() override {
    PlantDatabase::SetUp();
    // Machine 1 exists in both companies with different sensors, so a query that matches on the
    // code alone would find two rows. Machine 2 has no sensor at all.
    Run("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, IDVYN_SENSOR) values "
        "(1, 1, 'Torno', 'S1'), (1, 2, 'Prensa', null), (2, 1, 'Torno da filial', 'S9')");
    // Type 7 is the setup type throughout these tests; type 5 stands for ordinary work.
    Run("insert into TCFG_SER (COD_EMPRESA, COD_MOT_PAR_SETUP, COD_FUN_MAQ_DESASSISTIDA) values (1, 7, 99)");
  }

  // An open report of machine 1 on process P1 of order 100/1.
  void Open(int codigo, const Value& tipo, const Value& motivo, const Value& data = At(2024, 3, 5, 0, 0),
            const Value& inicio = At(1899, 12, 30, 8, 0)) {
    // The start is split as in the table: DATA holds the day and INICIO the time of day, on 30
    // December 1899. That is day zero of TDateTime, so 08:00 is just the fraction 1/3 and adding
    // the two gives the moment.
    data::Params p{{"CODIGO", codigo}, {"DATA", data}, {"INICIO", inicio}};
    p.Set("TIPO", tipo).Set("MOTIVO", motivo);
    Run("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_MAQUINA, COD_TP_MAQUINA, "
        "MOTIVO_PARADA, DATA, INICIO, COD_BARR, COD_OS, COD_OS_AUX, FUNCIONARIO, QTDE) "
        "values (1, :CODIGO, 0, 1, :TIPO, :MOTIVO, :DATA, :INICIO, 'P1', 100, 1, 'Maria', 3)",
        p);
  }
  // A null end leaves the interval running. The default sensor 10 is the code that Sensor()
  // inserts.
  void Interval(int tipo, const Value& inicio, const Value& fim, int sensor = 10) {
    Run("insert into TSEN_APONT (COD_SENSOR, INICIO, FIM, TIPO) values (:S, :I, :F, :T)",
        {{"S", sensor}, {"I", inicio}, {"F", fim}, {"T", tipo}});
  }
  void Sensor() {
    Run("insert into TSENSOR (CODIGO, IDVYN, ULTIMO_REG_OPERACAO, ULTIMO_REG_TURNO, ULTIMO_REG_TEMPERATURA, "
        "ULTIMO_REG_UMIDADE, INFORMAR_MP) values (10, 'S1', 'Trabalhando', 'Turno A', 31.5, 40, 1)");
  }
  // What makes the open reports' rows: process, sub-order and indicators.
  void Process() {
    // The keys must stay equal to those written by Open: process P1, order 100, sub-order 1,
    // machine 1.
    Run("insert into TPRO_PRO (COD_EMPRESA, CODIGO, QTDE_PECA_CONFORME, TEMPO_SETUP, HR_ESTIMADAS_UNI) "
        "values (1, 'P1', 4, '1899-12-30 00:30', 0.5)");
    Run("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, N_DESENHO, POSICAO_DESENHO, REVISAO_DESENHO, "
        "QTDE_PECAS) values (1, 100, 1, 'D-1', '2', 'A', 6)");
    Run("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, DT_PREV_CON_OP_ABERTO) "
        "values (1, 1, '2024-03-06 10:00')");
  }
  void Closed(int codigo, const Value& dataFim, const Value& fim, int tipo = 5, const Value& motivo = Value(0),
              double horas = 1, const char* barr = "P1") {
    // The end is split into day and time of day like the start in Open. With the defaults the
    // report is one hour of work on P1: type 5 and no stop.
    data::Params p{{"C", codigo}, {"DF", dataFim}, {"F", fim}, {"T", tipo}, {"H", horas}, {"B", barr}};
    p.Set("M", motivo);
    Run("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_TP_MAQUINA, MOTIVO_PARADA, DATA_FIM, FIM, "
        "TOTAL_HS, COD_BARR) values (1, :C, 1, :T, :M, :DF, :F, :H, :B)",
        p);
  }
};

TEST_F(MachineState, TheSetupTypeIsMinusOneWithoutAValueOrARow) {
  EXPECT_EQ(TMC::GetCodSetup(conn_), 7);
  Run("update TCFG_SER set COD_MOT_PAR_SETUP = null");
  EXPECT_EQ(TMC::GetCodSetup(conn_), -1);
  // This moves the only row to company 2, so an answer of 3 would mean that the company filter is
  // gone.
  Run("update TCFG_SER set COD_MOT_PAR_SETUP = 3, COD_EMPRESA = 2");
  EXPECT_EQ(TMC::GetCodSetup(conn_), -1);  // only company 1 counts
}

// The setup type is tested before the stop flag: type 7 with flag 1 is wsSetup, type 5 with flag 1
// is wsMaintenance, and flag 0 or null with another type is wsWorking.
TEST_F(MachineState, TheOpenReportDecidesTheProcessStatus) {
  const struct {
    const char* name;
    Value tipo, motivo;
    bool semSetup;  // TCFG_SER has no setup type
    const char* want;
  } cases[] = {
      {"setup even as a stop", Value(7), Value(1), false, "wsSetup"},
      {"stop of another type", Value(5), Value(1), false, "wsMaintenance"},
      {"work", Value(5), Value(0), false, "wsWorking"},
      {"no stop flag", Value(5), Value::Null(), false, "wsWorking"},
      {"two missing types read as equal texts", Value::Null(), Value(1), true, "wsSetup"},
      {"a missing type is not the setup type", Value::Null(), Value(1), false, "wsMaintenance"},
      {"no setup type configured", Value(5), Value(0), true, "wsWorking"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run("delete from TAPONTA_ABERTO");
    // Both branches write the setting, so no case inherits it from the one before. The sixth case
    // needs 7 again after the fifth has set null.
    Run(c.semSetup ? "update TCFG_SER set COD_MOT_PAR_SETUP = null" : "update TCFG_SER set COD_MOT_PAR_SETUP = 7");
    Open(1, c.tipo, c.motivo, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 14, 30, 15, 250));
    const RStatusInfo s = TMC::InfoMaquinaStatusProcesso(conn_, 1);
    // The tolerance in the next check is in days: 1e-9 is under 0.1 ms, while one millisecond is
    // about 1.2e-8, so a dropped millisecond fails.
    EXPECT_EQ(s.Status, c.want);
    // The report's date plus the time of day, to the millisecond.
    EXPECT_NEAR(s.Data, EncodeDateTime(2024, 3, 4, 14, 30, 15, 250), 1e-9);
  }
  // Without a TCFG_SER row at all, both types are missing for a typeless report.
  Run("delete from TCFG_SER");
  // The report left by the last case has stop flag 0, so wsSetup can only come from the two
  // missing types being equal; otherwise it would be wsWorking.
  Run("update TAPONTA_ABERTO set COD_TP_MAQUINA = null");
  EXPECT_EQ(TMC::InfoMaquinaStatusProcesso(conn_, 1).Status, "wsSetup");
}

TEST_F(MachineState, AnIdleMachineIsIdleNowAndTheLowestReportCodeDecides) {
  RStatusInfo s = TMC::InfoMaquinaStatusProcesso(conn_, 1);
  EXPECT_EQ(s.Status, "wsIdle");
  EXPECT_EQ(s.Data, now_);

  Open(20, Value(7), Value(0));  // written first
  // Report 10 is written second and starts an hour after report 20, so neither insertion order nor
  // the earliest start could explain its being chosen.
  Open(10, Value(5), Value(1), At(2024, 3, 5, 0, 0), At(1899, 12, 30, 9, 0));
  s = TMC::InfoMaquinaStatusProcesso(conn_, 1);
  EXPECT_EQ(s.Status, "wsMaintenance");
  EXPECT_NEAR(s.Data, EncodeDateTime(2024, 3, 5, 9, 0, 0), 1e-9);
  EXPECT_EQ(TMC::InfoMaquinaStatusProcesso(conn_, 2).Status, "wsIdle");  // another machine's reports

  // A report without a date has no start.
  Run("delete from TAPONTA_ABERTO");
  // The start time is still 08:00 here. The expected 0 shows that a missing day voids the whole
  // start rather than leaving the fraction 1/3.
  Open(1, Value(5), Value(0), Value::Null());
  EXPECT_EQ(TMC::InfoMaquinaStatusProcesso(conn_, 1).Data, 0);
}

// Intervals of the sensor, each {kind, start, end}, on 5 March 2024.
struct Iv {
  int tipo;
  int ini, fim;  // hhmm, -1 for none
};

// 930 gives 930 / 100 = 9 and 930 % 100 = 30, so 09:30. Write 800 for 08:00, since a leading zero
// would make the literal octal. A negative number gives null, which as an end means still running.
Value Hhmm(int hhmm) { return hhmm < 0 ? Value::Null() : At(2024, 3, 5, hhmm / 100, hhmm % 100); }

// Two different times are checked. The status time is the first start of the current kind at or
// after the end of the newest interval of another kind; the last change is the latest end of any
// other kind. In the overlapping case kind 2 ends at 09:45, so the change is 09:45, but the kind 1
// start at 09:30 is too early and the status time becomes 10:00.
TEST_F(MachineState, TheSensorTimesFollowItsIntervals) {
  Sensor();
  Open(1, Value(5), Value(0));
  Process();
  const struct {
    const char* name;
    std::vector<Iv> intervals;
    int since;   // the current kind's start (status time), -1 for none (0)
    int change;  // the last change (open-report rows), -1 for the first start, -2 for none
  } cases[] = {
      {"back to the first kind", {{1, 800, 900}, {2, 900, 930}, {1, 930, 1000}, {1, 1000, -1}}, 930, 930},
      {"an overlapping stop", {{2, 900, 945}, {1, 930, 1000}, {1, 1000, -1}}, 1000, 945},
      // The newest other interval by start ends at 08:20; a longer older one
      // ends at 09:00, which is the latest end of another kind.
      {"the newest other interval counts", {{3, 700, 900}, {2, 800, 820}, {1, 820, 910}, {1, 910, -1}}, 820, 900},
      {"one kind only", {{1, 800, 900}, {1, 900, -1}}, -1, -1},
      {"no intervals", {}, -1, -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run("delete from TSEN_APONT");
    int first = -1;
    for (const Iv& iv : c.intervals) {
      Interval(iv.tipo, Hhmm(iv.ini), Hhmm(iv.fim));
      // Numbers in hhmm form sort in time order, so the smallest is the earliest start. With no
      // intervals it stays -1, which is never used because that case expects -2.
      if (first < 0 || iv.ini < first) first = iv.ini;
    }
    // It starts after every interval in the cases and is of kind 2, so without the sensor filter
    // it would become the newest interval and shift the expected times.
    Interval(2, Hhmm(1100), Hhmm(1130), 11);  // another sensor's
    const TDateTime since = c.since < 0 ? 0 : Hhmm(c.since).AsDateTime();
    // -2 must be caught before Hhmm, which turns any negative number into null. -1 is replaced by
    // the earliest start found above.
    const TDateTime change = c.change == -2 ? 0 : Hhmm(c.change == -1 ? first : c.change).AsDateTime();

    const RStatusInfo s = TMC::InfoMaquinaStatusSensor(conn_, 1);
    EXPECT_EQ(s.Status, "Trabalhando");
    EXPECT_NEAR(s.Data, since, 1e-9);
    const MemTable info = Decode(TMC::InfoMaquinaInfoSensor(conn_, 1));
    ASSERT_EQ(info.RowCount(), 1u);
    // Where no start is expected the column may be null, which reads as 0 here; the column test
    // below checks the null itself.
    EXPECT_NEAR(info.Get(0, "DT_ULTIMA_COMUNICACAO").AsDateTime(), since, 1e-9);
    const MemTable open = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false));
    ASSERT_EQ(open.RowCount(), 1u);
    EXPECT_NEAR(open.Get(0, "DT_ULTIMO_TIPO_SERNSOR").AsDateTime(), change, 1e-9);
  }
}

TEST_F(MachineState, TheSensorInformationHasItsColumnsInOrder) {
  Sensor();
  const MemTable info = Decode(TMC::InfoMaquinaInfoSensor(conn_, 1));
  const std::vector<std::string> want{"ULTIMO_REG_OPERACAO", "ULTIMO_REG_TURNO", "ULTIMO_REG_TEMPERATURA",
                                      "ULTIMO_REG_UMIDADE",  "INFORMAR_MP",      "DT_ULTIMA_COMUNICACAO"};
  // An assertion rather than an expectation, because the loop below indexes the columns by the
  // wanted names' count.
  ASSERT_EQ(info.ColumnCount(), want.size());
  for (size_t k = 0; k < want.size(); ++k) EXPECT_TRUE(SameText(info.Columns()[k].name, want[k])) << k;
  ASSERT_EQ(info.RowCount(), 1u);
  EXPECT_EQ(info.Get(0, "ULTIMO_REG_TURNO"), Value("Turno A"));
  EXPECT_EQ(info.Get(0, "ULTIMO_REG_TEMPERATURA"), Value(31.5));
  EXPECT_TRUE(info.Get(0, "DT_ULTIMA_COMUNICACAO").IsNull());

  // The sensor of company 2's machine 1 is not machine 1's.
  Run("update TSENSOR set IDVYN = 'S9'");
  // The answer is the empty text itself, not an encoded table without rows. 'S9' belongs to a
  // machine with the same code, but in company 2.
  EXPECT_EQ(TMC::InfoMaquinaInfoSensor(conn_, 1), "");
}

// Both situations give an empty status, and only the time tells them apart: now for a machine
// without a sensor, 0 for a sensor that has no intervals.
TEST_F(MachineState, AMachineWithoutASensorHasAnEmptyStatusNow) {
  const RStatusInfo s = TMC::InfoMaquinaStatusSensor(conn_, 2);
  EXPECT_EQ(s.Status, "");
  EXPECT_EQ(s.Data, now_);
  EXPECT_EQ(TMC::InfoMaquinaInfoSensor(conn_, 2), "");
  Sensor();
  Run("update TSENSOR set ULTIMO_REG_OPERACAO = null");
  EXPECT_EQ(TMC::InfoMaquinaStatusSensor(conn_, 1).Status, "");
  EXPECT_EQ(TMC::InfoMaquinaStatusSensor(conn_, 1).Data, 0);  // a sensor without intervals
}

// The flags are ranked: FORMADOR_GARGALO beats GARGALO, which beats PREVISAO_OCIOSIDADE. With 1,
// 0, 1 the answer is therefore smGargaloGerador even though the middle flag is not set.
TEST_F(MachineState, TheLastIndicatorFlagThatHoldsWins) {
  const struct {
    Value ocio, gargalo, formador;
    const char* want;
  } cases[] = {
      {Value(0), Value(0), Value(0), "smNormal"},         {Value(1), Value(0), Value(0), "smPrevisaoOciosidade"},
      {Value(1), Value(1), Value(0), "smGargalo"},        {Value(0), Value(1), Value(1), "smGargaloGerador"},
      {Value(1), Value(0), Value(1), "smGargaloGerador"}, {Value::Null(), Value::Null(), Value::Null(), "smNormal"},
      {Value(2), Value(0), Value(0), "smNormal"},  // a flag is set by 1 alone
  };
  EXPECT_EQ(TMC::InfoMaquinaStatusMaquina(conn_, 1), "smNormal");  // no indicator row
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // Each case needs to be the machine's only indicator row, or an earlier one could answer for
    // it.
    Run("delete from TKPI_MAQUINA");
    data::Params p;
    p.Set("O", c.ocio).Set("G", c.gargalo).Set("F", c.formador);
    Run("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, PREVISAO_OCIOSIDADE, GARGALO, FORMADOR_GARGALO) "
        "values (1, 1, :O, :G, :F)",
        p);
    EXPECT_EQ(TMC::InfoMaquinaStatusMaquina(conn_, 1), c.want);
  }
}

TEST_F(MachineState, TheGreatestRunningServiceTypeIsNamed) {
  Run("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (1, 3, 'Torneamento'), (1, 5, 'Fresamento'), "
      "(2, 8, 'Solda da filial')");
  RTipoServico t = TMC::InfoMaquinaTipoServicoEmExecucao(conn_, 1);
  EXPECT_EQ(t.Codigo, 0);
  EXPECT_EQ(t.Nome, "");
  Open(1, Value(5), Value(0));
  Open(2, Value(3), Value(0));
  // A report without a type is passed over: among 5, 3 and null the greatest is 5.
  Open(3, Value::Null(), Value(0));
  t = TMC::InfoMaquinaTipoServicoEmExecucao(conn_, 1);
  EXPECT_EQ(t.Codigo, 5);
  EXPECT_EQ(t.Nome, "Fresamento");
  // The greatest type is chosen before its name is looked up in company 1. Type 8 has no name
  // there, and the answer is 0 rather than a fall back to 5.
  Open(4, Value(8), Value(0));  // a type of company 2 only
  EXPECT_EQ(TMC::InfoMaquinaTipoServicoEmExecucao(conn_, 1).Codigo, 0);
}

TEST_F(MachineState, TodaysOeeIsZeroWithoutTodaysDayRow) {
  // Machine, year, month and week are fixed, so the rows below differ only in company, indicator
  // type, day and value.
  const auto oee = [this](int empresa, int tipo, int dia, const Value& valor) {
    data::Params p{{"E", empresa}, {"T", tipo}, {"D", dia}};
    p.Set("V", valor);
    Run("insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, OEE) "
        "values (:E, 1, :T, 2024, 3, 10, :D, :V)",
        p);
  };
  // Each of these three rows misses today's row by one key, and each has its own value, so a wrong
  // result shows which filter was lost.
  oee(1, 3, 4, Value(0.5));  // yesterday
  oee(1, 2, 5, Value(0.6));  // the week's row
  oee(2, 3, 5, Value(0.7));  // another company
  EXPECT_EQ(TMC::InfoMaquinaOEEHoje(conn_, 1), 0);
  // Now the right row exists but has no value, which also counts as 0. The update below fills in
  // this same row.
  oee(1, 3, 5, Value::Null());
  EXPECT_EQ(TMC::InfoMaquinaOEEHoje(conn_, 1), 0);
  Run("update TOEE set OEE = 0.83 where COD_EMPRESA = 1 and DIA = 5 and TIPO_INDICADOR = 3");
  EXPECT_DOUBLE_EQ(TMC::InfoMaquinaOEEHoje(conn_, 1), 0.83);
  EXPECT_TRUE(TMC::InfoMaquinaDentroDoPrazo(1));
}

TEST_F(MachineState, OpenReportsCarryTheirStatusStartAndHours) {
  Sensor();
  Interval(1, At(2024, 3, 5, 8, 0), At(2024, 3, 5, 9, 0));
  // The current kind is 2, running since 09:00. The latest end of another kind is therefore 09:00,
  // the change time expected below.
  Interval(2, At(2024, 3, 5, 9, 0), Value::Null());
  Process();
  // Written before report 1 so that the order by code is really tested. It also carries a stop
  // flag, yet must show as setup because of its type 7.
  Open(2, Value(7), Value(1), At(2024, 3, 5, 0, 0), At(1899, 12, 30, 10, 15, 0, 125));
  Open(1, Value(5), Value(0), At(2024, 3, 5, 0, 0), At(1899, 12, 30, 8, 0));
  // Closed hours of P1: work (one without a stop flag), setup, stops.
  Closed(1, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 9, 0), 5, Value(0), 1.5);
  Closed(2, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 10, 0), 5, Value::Null(), 0.25);
  Closed(3, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 11, 0), 7, Value(1), 0.75);
  Closed(4, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 12, 0), 5, Value(1), 2);
  Closed(5, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 13, 0), 5, Value(0), 9, "P2");  // another process

  const MemTable t = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false));
  const std::vector<std::string> columns{"COD_EMPRESA",
                                         "CODIGO",
                                         "COD_FUNCIONARIO",
                                         "ID_FUNCIONARIO",
                                         "FUNCIONARIO",
                                         "COD_MAQUINA",
                                         "COD_OS",
                                         "COD_OS_AUX",
                                         "COD_OS_COMPLETO",
                                         "SUBTITULO",
                                         "COD_BARR",
                                         "SEQ_PROCESSO_PROD",
                                         "COD_TP_MAQUINA",
                                         "QTDE",
                                         "TP_MAQUINA",
                                         "MOTIVO_PARADA",
                                         "COD_MOT_PAR_SETUP",
                                         "COD_FUN_MAQ_DESASSISTIDA",
                                         "TIPO_APONTAMENTO",
                                         "DT_TERMINO_PREVISTO",
                                         "N_DESENHO",
                                         "POSICAO_DESENHO",
                                         "REVISAO_DESENHO",
                                         "DT_ULTIMA_OP",
                                         "QTDE_PECA_CONFORME",
                                         "TEMPO_SETUP",
                                         "PRODUCAO_TEMPO_PREV",
                                         "PRODUCAO_TEMPO_REAL",
                                         "PRODUCAO_TEMPO_REAL_SETUP",
                                         "PRODUCAO_TEMPO_REAL_MOT_PARADA",
                                         "DT_INICIO",
                                         "DT_ULTIMO_TIPO_SERNSOR"};
  ASSERT_EQ(t.ColumnCount(), columns.size());
  for (size_t k = 0; k < columns.size(); ++k) EXPECT_TRUE(SameText(t.Columns()[k].name, columns[k])) << columns[k];
  // The status column has a fixed text size of 20; the longest status used here, wsMaintenance,
  // takes 13.
  const Column& tipo = t.Columns()[t.ColumnIndex("TIPO_APONTAMENTO")];
  EXPECT_TRUE(IsTextType(tipo.type));
  EXPECT_EQ(tipo.size, 20);

  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "CODIGO"), Value(int64_t{1}));  // by report code
  EXPECT_EQ(t.Get(0, "TIPO_APONTAMENTO"), Value("wsWorking"));
  EXPECT_EQ(t.Get(1, "TIPO_APONTAMENTO"), Value("wsSetup"));
  EXPECT_NEAR(t.Get(1, "DT_INICIO").AsDateTime(), EncodeDateTime(2024, 3, 5, 10, 15, 0, 125), 1e-9);
  // For a running report the last operation time is its own start; only an idle machine shows the
  // end of a closed report.
  EXPECT_EQ(t.Get(1, "DT_ULTIMA_OP"), t.Get(1, "DT_INICIO"));
  EXPECT_NEAR(t.Get(0, "DT_ULTIMO_TIPO_SERNSOR").AsDateTime(), EncodeDateTime(2024, 3, 5, 9, 0, 0), 1e-9);
  EXPECT_NEAR(t.Get(0, "DT_TERMINO_PREVISTO").AsDateTime(), EncodeDateTime(2024, 3, 6, 10, 0, 0), 1e-9);
  EXPECT_EQ(t.Get(0, "COD_FUN_MAQ_DESASSISTIDA").AsInteger(), 99);
  EXPECT_EQ(t.Get(0, "N_DESENHO"), Value("D-1"));
  // 3.0 matches 0.5 estimated hours per unit times the 6 pieces of the sub-order. The report's own
  // quantity of 3 would give 1.5.
  EXPECT_DOUBLE_EQ(t.Get(0, "PRODUCAO_TEMPO_PREV").AsFloat(), 3.0);
  // 1.5 + 0.25: the report with a null stop flag counts as work, and the 9 hours of P2 stay out.
  EXPECT_DOUBLE_EQ(t.Get(0, "PRODUCAO_TEMPO_REAL").AsFloat(), 1.75);
  EXPECT_DOUBLE_EQ(t.Get(0, "PRODUCAO_TEMPO_REAL_SETUP").AsFloat(), 0.75);
  // Only the 2 hours of report 4. The setup report has a stop flag too, but its 0.75 hours belong
  // to setup alone; 2.75 would mean they were counted twice.
  EXPECT_DOUBLE_EQ(t.Get(0, "PRODUCAO_TEMPO_REAL_MOT_PARADA").AsFloat(), 2.0);

  // Without settings and indicators the rows stay; no type is the setup type.
  Run("delete from TCFG_SER");
  Run("delete from TKPI_MAQUINA");
  const MemTable bare = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false));
  ASSERT_EQ(bare.RowCount(), 2u);
  // Type 7 means nothing without the setting, so this report falls through to its stop flag.
  EXPECT_EQ(bare.Get(1, "TIPO_APONTAMENTO"), Value("wsMaintenance"));
  EXPECT_TRUE(bare.Get(0, "DT_TERMINO_PREVISTO").IsNull());
  EXPECT_DOUBLE_EQ(bare.Get(0, "PRODUCAO_TEMPO_REAL_SETUP").AsFloat(), 0.0);
  // Without a settings row the stop hours are 0 as well, not 2 or 2.75, although the closed
  // reports are still there.
  EXPECT_DOUBLE_EQ(bare.Get(0, "PRODUCAO_TEMPO_REAL_MOT_PARADA").AsFloat(), 0.0);
}

TEST_F(MachineState, AnIdleMachineShowsItsLastReportEnd) {
  Sensor();
  Interval(1, At(2024, 3, 5, 8, 0), At(2024, 3, 5, 9, 0));
  // Sequence 0 marks the task in progress; the task with sequence 1 is there so that picking any
  // task of the machine would not be enough.
  Run("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, COD_OS_AUX, "
      "COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS) values (1, 40, 1, 'P7', 0, 100, 2, '100-2', 'Eixo', 12), "
      "(1, 41, 1, 'P8', 1, 100, 3, '100-3', 'Flange', 5)");

  // No closed report yet: the zero date.
  MemTable t = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false));
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "DT_ULTIMA_OP").AsDateTime(), 0);

  // The latest end; a report without an end date is not the latest.
  Closed(1, At(2024, 3, 4, 0, 0), At(1899, 12, 30, 17, 0));
  // Day and time have to be combined before comparing: 5 March 07:30 is later than 4 March 17:00,
  // though its time of day is smaller. Report 3 has a higher code but ends earlier, so the code
  // does not decide either.
  Closed(2, At(2024, 3, 5, 0, 0), At(1899, 12, 30, 7, 30, 0, 500));
  Closed(3, At(2024, 3, 5, 0, 0), At(1899, 12, 30, 6, 0));
  Closed(4, Value::Null(), At(1899, 12, 30, 23, 0));
  const TDateTime fim = EncodeDateTime(2024, 3, 5, 7, 30, 0, 500);
  const TDateTime mudanca = EncodeDateTime(2024, 3, 5, 8, 0, 0);  // the first start: one kind only

  t = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false));
  ASSERT_EQ(t.RowCount(), 1u);
  // Going through all columns proves that the idle row holds nothing but the two times; even the
  // machine code is null.
  for (size_t c = 0; c < t.ColumnCount(); ++c) {
    const std::string& name = t.Columns()[c].name;
    if (SameText(name, "DT_ULTIMA_OP"))
      EXPECT_NEAR(t.Get(0, c).AsDateTime(), fim, 1e-9);
    else if (SameText(name, "DT_ULTIMO_TIPO_SERNSOR"))
      EXPECT_NEAR(t.Get(0, c).AsDateTime(), mudanca, 1e-9);
    else
      EXPECT_TRUE(t.Get(0, c).IsNull()) << name;
  }

  // A supervisor sees the task in progress instead.
  t = Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, true));
  ASSERT_EQ(t.RowCount(), 1u);
  // Empty text here, whereas the idle row above has null in this column.
  EXPECT_EQ(t.Get(0, "TIPO_APONTAMENTO"), Value(""));
  EXPECT_EQ(t.Get(0, "CODIGO"), Value(int64_t{40}));
  // The task's columns land under the report's names: COD_OPERACAO becomes COD_BARR, and
  // QTDE_PECAS becomes QTDE further down.
  EXPECT_EQ(t.Get(0, "COD_BARR"), Value("P7"));
  EXPECT_EQ(t.Get(0, "COD_OS_AUX"), Value(int64_t{2}));
  EXPECT_EQ(t.Get(0, "COD_OS_COMPLETO"), Value("100-2"));
  EXPECT_EQ(t.Get(0, "SUBTITULO"), Value("Eixo"));
  EXPECT_EQ(t.Get(0, "QTDE").AsFloat(), 12);
  EXPECT_NEAR(t.Get(0, "DT_ULTIMA_OP").AsDateTime(), fim, 1e-9);
  EXPECT_NEAR(t.Get(0, "DT_ULTIMO_TIPO_SERNSOR").AsDateTime(), mudanca, 1e-9);
  EXPECT_TRUE(t.Get(0, "COD_FUNCIONARIO").IsNull());

  // Without a task in progress a supervisor gets no row.
  Run("update TLISTA_TAREFA set SEQUENCIA = 2 where CODIGO = 40");
  // Task 41 now has the lowest sequence, 1, and is still not taken: only 0 counts as in progress.
  // Unlike the plain view, which keeps one nearly empty row, this one has none.
  EXPECT_EQ(Decode(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, true)).RowCount(), 0u);
}

// The defaults seen above, such as -1, wsIdle or an empty text, stand for missing data only. A
// failing query must throw instead of being turned into one of them.
TEST_F(MachineState, DatabaseErrorsReachTheCaller) {
  Run("drop table TSENSOR");
  EXPECT_THROW(TMC::InfoMaquinaStatusSensor(conn_, 1), data::DatabaseError);
  EXPECT_THROW(TMC::InfoMaquinaProcessoEmExecucao(conn_, 1, false), data::DatabaseError);
  Run("drop table TCFG_SER");
  EXPECT_THROW(TMC::GetCodSetup(conn_), data::DatabaseError);
  EXPECT_THROW(TMC::InfoMaquinaStatusProcesso(conn_, 1), data::DatabaseError);
}

}  // namespace
}  // namespace vyn
