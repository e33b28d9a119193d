// The indicator and OEE handlers run against a plant database, with what
// they send seen on a real broker: a dashboard's machine panel, the
// recalculation request, the KPI and OEE figures around New Year, and the
// week key they are looked up by.
#include "handlers/monitoring/thread_mensagem_indicadores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "handlers/monitoring/dashboard_plant.h"
#include "handlers/monitoring/thread_mensagem_oee.h"
#include "runtime/controle.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Tabela;

// The year paired with a week is the one that holds the week's Thursday, so it can differ from the
// calendar year on either side of New Year. For Friday 1 January 2027 that Thursday is 31 December
// 2026, which gives week 53 of 2026. The cases cover both directions of that shift as well as
// dates where the two years agree.
TEST(WeekKey, IsTheIsoWeekWithItsIsoYear) {
  struct Case {
    int y, m, d;
    ChaveSemana want;
    const char* texto;
  };
  const Case cases[] = {
      {2027, 1, 1, {53, 2026}, "53/2026"},  // a Friday: the last week of 2026
      {2026, 12, 31, {53, 2026}, "53/2026"},
      {2027, 1, 4, {1, 2027}, "01/2027"},
      {2024, 12, 31, {1, 2025}, "01/2025"},  // a Tuesday: week 1 of 2025
      {2025, 12, 29, {1, 2026}, "01/2026"},  // a Monday whose Thursday is in 2026
      {2024, 1, 1, {1, 2024}, "01/2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    // Any time of the day gives the day's week.
    for (const TDateTime t : {EncodeDate(c.y, c.m, c.d), EncodeDateTime(c.y, c.m, c.d, 23, 59, 59, 999)}) {
      // Both midnight and the last millisecond of the day must give the same key, so the fraction
      // of a TDateTime may not push the result into the next day.
      EXPECT_EQ(ChaveSemanaDe(t), c.want);
      // The text form pads the week to two digits: {1, 2027} reads "01/2027", not "1/2027".
      EXPECT_EQ(TextoSemana(ChaveSemanaDe(t)), c.texto);
    }
  }
}

// Periodic threads as a test sees them.
struct FakeDdo : DBThreadDdo {
  // Counts the call without running anything, so a test can tell one wake-up from two.
  void ExecultarAposThreadIndicadores() override { ++chamadas; }
  // Keeps only the address, which a test compares with its own thread object. Nothing is owned
  // here.
  void VincularIndicadores(DBThreadIndicadores& i) override { vinculada = &i; }
  int chamadas = 0;
  DBThreadIndicadores* vinculada = nullptr;
};

// Execute() is called directly on the test's own thread, so a handler has finished by the time a
// test reads what reached the broker.
class IndicatorHandler : public test::DashboardPlant {
 protected:
  IndicatorHandler() : DashboardPlant("indicadores") {}

  // Without a second argument the handler gets no periodic threads, which is the case where a
  // recalculation request has to travel over the broker.
  void Executar(const ProtMsg& m, ThreadsPeriodicas threads = {}) {
    ThreadMensagemIndicadores(ContextoDe(m), threads).Execute();
  }
  void Oee(const ProtMsg& m) { ThreadMensagemOEE(ContextoDe(m)).Execute(); }

  // The figures of around New Year 2027: a week row under the ISO year and,
  // as a trap, one under the calendar year; the month and day rows; today's
  // OEE of the lathe.
  void FigurasDeAnoNovo() {
    // TIPO_INDICADOR tells the kinds of row apart: 1 is a month, 2 a week and 3 a day. The trap
    // rows keep week 53 but carry ANO 2027, with figures such as 0.001 that no test expects, so a
    // lookup by calendar year shows up as a wrong number. Machine 2 also gets a day row, while
    // machine 3 gets none.
    for (const char* sql : {
             "insert into TKPI (COD_EMPRESA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
             "PERFORMANCE, QUALIDADE, OEE) values "
             "(1, 2, 2026, 12, 53, 0, 0.9, 0.8, 0.95, 0.684), (1, 2, 2027, 1, 53, 0, 0.1, 0.1, 0.1, 0.001), "
             "(1, 1, 2027, 1, 0, 0, 0.8, 0.7, 0.9, 0.504), (1, 3, 2027, 1, 53, 1, 0.7, 0.6, 1, 0.42), "
             "(1, 3, 2026, 12, 53, 31, 0.5, 0.5, 0.5, 0.125)",
             "insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
             "PERFORMANCE, QUALIDADE, OEE) values "
             "(1, 1, 2, 2026, 12, 53, 0, 0.91, 0.81, 0.96, 0.7077), (1, 1, 2, 2027, 1, 53, 0, 0, 0, 0, 0), "
             "(1, 1, 3, 2027, 1, 53, 1, 0.75, 0.8, 1, 0.6), (1, 2, 3, 2027, 1, 53, 1, 0.5, 0.5, 0.5, 0.125)",
         })
      conn_.Execute(sql);
  }
};

// ---- "vision.maquinas" ------------------------------------------------------

TEST_F(IndicatorHandler, ADeviceWithoutConfigurationWatchesEveryActiveMachineInTheirOrder) {
  // Device 8 is registered but has no row in TCFG_VISION_VISIONS, which makes it the "row without
  // configuration" case of the loop below.
  conn_.Execute("insert into TVISION (COD_EMPRESA, CODIGO, IDENTIFICACAO, ID_DISPOSITIVO) values (1, 8, 'TV', 8)");
  // Only the lathe has a figure for today, so the OEE table must hold one row although three
  // machines are shown.
  conn_.Execute(
      "insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
      "PERFORMANCE, QUALIDADE, OEE) values (1, 1, 3, 2027, 1, 53, 1, 0.75, 0.8, 1, 0.6)");
  // No row, a row without configuration, no number at all: every machine.
  for (const std::string dispositivo : {"77", "8", "painel"}) {
    SCOPED_TRACE(dispositivo);
    // A leftover entry from another holding is planted before each request. The check at the end
    // of the loop body fails if the handler adds its entries without first removing this one.
    Observando(kPainel, "OUTRA", "99");
    spy_.Clear();
    // The device text travels as the third parameter.
    Executar(Mensagem(kPainel, "indicadores", "vision.maquinas", {"", "", dispositivo}));

    const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
    std::vector<std::string> acoes;
    for (const ProtMsg& m : got) acoes.push_back(m.Tipo + " " + m.Acao);
    // Three active machines give five messages: the panel itself, one task list for each machine,
    // and the closing "fim".
    EXPECT_EQ(acoes, (std::vector<std::string>{
                         "indicadores vision.maquinas.result", "indicadores vision.maquinas.tarefa.result",
                         "indicadores vision.maquinas.tarefa.result", "indicadores vision.maquinas.tarefa.result",
                         "indicadores vision.maquinas.fim"}));
    // The checks below index up to got[4], so a wrong count has to stop the test here.
    ASSERT_EQ(got.size(), 5u);
    // The first message carries two tables: the OEE rows in Parametro1 and the machine status rows
    // in the message body.
    const MemTable oee = Tabela(got[0].Parametro1);
    ASSERT_EQ(oee.RowCount(), 1u);
    EXPECT_EQ(oee.Get(0, "COD_MAQUINA").AsInteger(), 1);
    const MemTable status = Tabela(got[0].Mensagem);
    ASSERT_EQ(status.RowCount(), 3u);
    // TMAQUINA.SEQUENCIA order; inactive, "never close all" and company 2 left out.
    EXPECT_EQ(status.Get(0, "NOME_MAQUINA").AsString(), "Solda MIG");
    EXPECT_EQ(status.Get(1, "NOME_MAQUINA").AsString(), "Torno CNC");
    EXPECT_EQ(status.Get(2, "NOME_MAQUINA").AsString(), "Prensa");
    for (const ProtMsg& m : got) {
      // Joining the four parameters checks in one comparison that each of them is empty.
      EXPECT_EQ(m.Parametro2 + m.Parametro3 + m.Parametro4 + m.Parametro5, "");
      if (m.Acao != "vision.maquinas.result") {
        EXPECT_EQ(m.Parametro1, "");
      }
    }
    EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(got[4].Mensagem, "");

    // Only the new entries are left, one per machine, under the plant's name.
    std::vector<std::string> maquinas;
    for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(kPainel)) {
      EXPECT_EQ(e.Holding, alias_);
      EXPECT_EQ(e.Dispositivo, dispositivo);
      // The code is -1 for all three device texts, even for "8", whose TVISION row has CODIGO 8.
      EXPECT_EQ(e.Codigo, -1);
      EXPECT_TRUE(e.Vision);
      EXPECT_FALSE(e.Supervisor);
      maquinas.push_back(e.Maquina);
    }
    // These are the codes of Solda MIG, Torno CNC and Prensa, so the watch entries follow the same
    // order as the status rows. The planted machine 99 is gone.
    EXPECT_EQ(maquinas, (std::vector<std::string>{"2", "1", "3"}));
  }
  // The waits add up over the whole loop: three devices times three machines makes nine pauses of
  // 100 ms.
  EXPECT_EQ(Esperas(), std::vector<std::chrono::milliseconds>(9, 100ms));
}

// Row positions follow the machine order: row 0 is the bench, row 1 the lathe and row 2 the press.
TEST_F(IndicatorHandler, TheStatusRowsShowEachMachinesState) {
  conn_.Execute(
      "insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
      "PERFORMANCE, QUALIDADE, OEE) values (1, 1, 3, 2027, 1, 53, 1, 0.75, 0.8, 1, 0.6)");
  Executar(Mensagem(kPainel, "indicadores", "vision.maquinas", {"", "", "1"}));
  const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_FALSE(got.empty());
  const MemTable s = Tabela(got[0].Mensagem);
  ASSERT_EQ(s.RowCount(), 3u);
  // The bench (several services at once) carries its open reports.
  EXPECT_EQ(s.Get(0, "COD_MAQUINA").AsInteger(), 2);
  EXPECT_EQ(s.Get(0, "APONT_SIMULT").AsInteger(), 1);
  EXPECT_EQ(s.Get(0, "SENSORIZADA").AsInteger(), 0);
  // OP_EXECUCAO is a table packed as text inside a field, so it has to be unpacked before its rows
  // can be counted.
  EXPECT_EQ(Tabela(s.Get(0, "OP_EXECUCAO").AsString()).RowCount(), 1u);
  // A machine without an OEE row for today shows 0 rather than null.
  EXPECT_EQ(s.Get(0, "OEE").AsFloat(), 0);
  // The lathe: a bottleneck, idle since now.
  EXPECT_EQ(s.Get(1, "COD_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(s.Get(1, "STATUS_PROCESSO").AsString(), "wsIdle");
  // The idle start is the test's own clock value, so it can be compared without a tolerance for
  // elapsed time.
  EXPECT_DOUBLE_EQ(s.Get(1, "STATUS_PROCESSO_DATA").AsDateTime(), agora_);
  EXPECT_EQ(s.Get(1, "STATUS_SENSOR").AsString(), "");
  EXPECT_EQ(s.Get(1, "STATUS_MAQUINA").AsString(), "smGargalo");
  EXPECT_EQ(s.Get(1, "DENTRO_PRAZO").AsString(), "1");
  EXPECT_EQ(s.Get(1, "TIPO_SERVICO_EXECUCAO").AsInteger(), 0);
  EXPECT_EQ(s.Get(1, "QTDE_OPERACOES").AsInteger(), 0);
  EXPECT_EQ(s.Get(1, "SENSORIZADA").AsInteger(), 1);
  EXPECT_EQ(s.Get(1, "APONT_SIMULT").AsInteger(), 0);
  EXPECT_EQ(s.Get(1, "OP_EXECUCAO").AsString(), "");
  EXPECT_DOUBLE_EQ(s.Get(1, "OEE").AsFloat(), 0.6);
  // The press has no sensor flag at all.
  EXPECT_TRUE(s.Get(2, "SENSORIZADA").IsNull());
}

// The path runs from device 12 to TVISION code 3, then to configuration 40 and its machines. By
// SEQUENCIA those are 3, 4 and 1. Machine 4 drops out as inactive, which leaves 3 and 1. The row
// of configuration 41 shows that another configuration's machines stay out.
TEST_F(IndicatorHandler, AConfiguredDeviceWatchesItsMachinesInTheConfigurationsOrder) {
  for (const char* sql : {
           "insert into TVISION (COD_EMPRESA, CODIGO, IDENTIFICACAO, ID_DISPOSITIVO) values (1, 3, 'TV', 12)",
           "insert into TCFG_VISION_VISIONS (COD_EMPRESA, COD_VISION, COD_CFG_VISION) values (1, 3, 40)",
           // The inactive machine and the one of company 2 are never shown.
           "insert into TCFG_VISION_MAQUINAS (COD_EMPRESA, COD_CFG_VISION, COD_MAQUINA, SEQUENCIA) values "
           "(1, 40, 1, 3), (1, 40, 3, 1), (1, 40, 4, 2), (2, 40, 6, 0), (1, 41, 2, 0)",
       })
    conn_.Execute(sql);
  // This leftover entry is under the plant's own name, so it also checks that a new request
  // replaces the earlier watch list of the same plant.
  Observando(kPainel, alias_, "2");
  // The blanks around 12 must not keep the device from being found. If they did, all active
  // machines would be shown instead of two.
  Executar(Mensagem(kPainel, "indicadores", "vision.maquinas", {"", "", " 12 "}));
  const std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  // Two machines give four messages: the panel, two task lists and the closing one.
  ASSERT_EQ(got.size(), 4u);
  const MemTable s = Tabela(got[0].Mensagem);
  ASSERT_EQ(s.RowCount(), 2u);
  EXPECT_EQ(s.Get(0, "NOME_MAQUINA").AsString(), "Prensa");
  EXPECT_EQ(s.Get(1, "NOME_MAQUINA").AsString(), "Torno CNC");
  std::vector<std::string> maquinas;
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetByUserName(kPainel))
    maquinas.push_back(e.Maquina);
  EXPECT_EQ(maquinas, (std::vector<std::string>{"3", "1"}));
}

// ---- "indicadores.recalcular" -----------------------------------------------

TEST_F(IndicatorHandler, RecalculationIsForwardedFieldByFieldUnlessEveryThreadIsGiven) {
  // Client name under which the processing server receives forwarded requests.
  const std::string servidor = alias_ + "_ProcessamentoServer";
  // The fourth and fifth parameters are filled so that their loss can be seen, and the body holds
  // a bar and a line break to show that it arrives unchanged.
  ProtMsg pedido = Mensagem(kSupervisor, "indicadores", "indicadores.recalcular", {"a-b", "2", "três", "x4", "x5"},
                            "corpo | com\r\nlinhas");
  Executar(pedido);
  std::vector<ProtMsg> got = Para(Enviadas(servidor), servidor);
  ASSERT_EQ(got.size(), 1u);
  // The forwarded request is a new message with its own ID, not the original passed on.
  EXPECT_NE(got[0].ID, pedido.ID);
  EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(got[0].Tipo, "indicadores");
  EXPECT_EQ(got[0].Acao, "indicadores.recalcular");
  EXPECT_EQ(got[0].Parametro1, "a-b");
  EXPECT_EQ(got[0].Parametro2, "2");
  EXPECT_EQ(got[0].Parametro3, "três");
  EXPECT_EQ(got[0].Parametro4 + got[0].Parametro5, "");
  EXPECT_EQ(got[0].Mensagem, "corpo | com\r\nlinhas");
  // The requester gets no answer of its own to a recalculation.
  EXPECT_TRUE(Para(Enviadas(kSupervisor), kSupervisor).empty());

  // With the indicator and scheduling threads alone the threads are woken
  // and the request still goes on.
  DBThreadIndicadores indicadores;
  FakeDdo ddo;
  DBThreadEstatisticas estatisticas;
  spy_.Clear();
  // With the statistics thread missing, the two threads present are woken and the server still
  // gets its copy, because somebody has to do the remaining part.
  Executar(pedido, {&indicadores, &ddo, nullptr});
  EXPECT_TRUE(indicadores.ForceExecute);
  EXPECT_EQ(ddo.chamadas, 1);
  EXPECT_EQ(ddo.vinculada, &indicadores);  // the scheduling run waits for the indicator run
  EXPECT_EQ(Para(Enviadas(servidor), servidor).size(), 1u);

  // The flag would still be set from the run before, so it is cleared to make the next check prove
  // a new wake-up. The fake's counter is left running and must therefore reach 2.
  indicadores.ForceExecute = false;
  spy_.Clear();
  Executar(pedido, {&indicadores, &ddo, &estatisticas});
  EXPECT_TRUE(indicadores.ForceExecute);
  EXPECT_TRUE(estatisticas.ForceExecute);
  EXPECT_EQ(ddo.chamadas, 2);
  EXPECT_TRUE(Para(Enviadas(servidor), servidor).empty());
}

// ---- "tkpi" and "toee" ------------------------------------------------------

TEST_F(IndicatorHandler, AroundNewYearTheWeekFiguresAreThoseOfTheIsoWeek) {
  FigurasDeAnoNovo();
  vision_->Update(kPainel, "SEMANA");
  vision_->Update(kPainel2, "GRAFICO");
  vision_->Update(kPainel3, "OUTRAS");
  ProtMsg m = Mensagem(kSupervisor, "indicadores", "tkpi", {"GRAFICO", "p2", "p3"});
  m.ID = "SEMANA";
  Executar(m);

  // One capture is filtered by recipient, so the empty results and the deliveries are judged on
  // the same set of messages.
  const std::vector<test::HandlerPlant::Enviada> todas = Enviadas(kPainel3);
  EXPECT_TRUE(Para(todas, kPainel3).empty());
  EXPECT_TRUE(Para(todas, kSupervisor).empty());
  const std::vector<ProtMsg> semana = Para(todas, kPainel);
  ASSERT_EQ(semana.size(), 1u);
  EXPECT_EQ(semana[0].Tipo, "indicadores");
  EXPECT_EQ(semana[0].Acao, "tkpi.atualizar");
  EXPECT_EQ(semana[0].Parametro1 + semana[0].Parametro2 + semana[0].Parametro3, "");
  const MemTable k = Tabela(semana[0].Mensagem);
  ASSERT_EQ(k.RowCount(), 1u);
  // The year 2026 and the figure 0.684 identify the ISO row. The trap row would give 2027 and
  // 0.001.
  EXPECT_EQ(k.Get(0, "ANO").AsInteger(), 2026);
  EXPECT_DOUBLE_EQ(k.Get(0, "OEE").AsFloat(), 0.684);
  EXPECT_TRUE(k.FindColumn("COD_EMPRESA").has_value());  // every column passes

  const std::vector<ProtMsg> grafico = Para(todas, kPainel2);
  ASSERT_EQ(grafico.size(), 1u);
  EXPECT_EQ(grafico[0].Acao, "grafico.result");
  EXPECT_EQ(grafico[0].Parametro1, "");
  const MemTable g = Tabela(grafico[0].Mensagem);
  ASSERT_EQ(g.ColumnCount(), 6u);
  EXPECT_TRUE(SameText(g.Columns()[1].name, "TITULO")) << g.Columns()[1].name;
  ASSERT_EQ(g.RowCount(), 3u);
  const char* tipos[] = {"MES", "SEM", "DIA"};
  // The titles mix both calendars: month and day use the calendar year 2027, while the week uses
  // its ISO year 2026.
  const char* titulos[] = {"1/2027", "53/2026", "1/1/2027"};
  const double oees[] = {0.504, 0.684, 0.42};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g.Get(i, "TIPO").AsString(), tipos[i]);
    EXPECT_EQ(g.Get(i, "TITULO").AsString(), titulos[i]);
    EXPECT_DOUBLE_EQ(g.Get(i, "OEE").AsFloat(), oees[i]);
  }
}

// The week's row and the chart depend on different data, so a missing week row holds back
// "tkpi.atualizar" but not the chart.
TEST_F(IndicatorHandler, WithoutRowsForTheWeekOnlyTheChartIsSent) {
  agora_ = EncodeDateTime(2027, 1, 11, 8, 0, 0);  // week 2 of 2027: no week or day row
  FigurasDeAnoNovo();
  vision_->Update(kPainel, "CHAVE");
  // The same key is used for the ID and for Parametro1, so this one panel would receive both
  // messages if both were sent.
  ProtMsg m = Mensagem(kSupervisor, "indicadores", "tkpi", {"CHAVE"});
  m.ID = "CHAVE";
  Executar(m);
  std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "grafico.result");
  const MemTable g = Tabela(got[0].Mensagem);
  // Only the January row matches on 11 January: the seeded day rows are for the 1st and the 31st,
  // and the week rows are for week 53.
  ASSERT_EQ(g.RowCount(), 1u);
  EXPECT_EQ(g.Get(0, "TIPO").AsString(), "MES");

  // A month without figures sends nothing at all.
  agora_ = EncodeDateTime(2027, 2, 1, 8, 0, 0);
  spy_.Clear();
  Executar(m);
  EXPECT_TRUE(Para(Enviadas(kPainel), kPainel).empty());
}

// The watchers are chosen by comparing their holding with the request's ID, and each of them gets
// one message per watched machine. The messages meant for the panels' keys follow after those.
TEST_F(IndicatorHandler, ToeeSendsTodaysOeeToTheWatchersOfTheHoldingFirst) {
  FigurasDeAnoNovo();
  Observando(kPainel, "SEMANA", "1");
  // The blanks around the number are dropped: this entry is answered as machine "2".
  Observando(kPainel, "SEMANA", " 2 ");
  Observando(kPainel, "SEMANA", "x");        // no machine number: skipped
  // A supervisor's entry is served like a panel's. Machine 3 has no figure for today, so it is
  // reported as 0.
  Observando(kSupervisor, "SEMANA", "3", true);
  Observando(kPainel3, "OUTRA", "1");        // another holding
  vision_->Update(kPainel, "SEMANA");
  vision_->Update(kPainel2, "GRAFICO");
  ProtMsg m = Mensagem(kPainel2, "indicadores", "toee", {"GRAFICO"});
  m.ID = "SEMANA";
  Executar(m);

  const std::vector<test::HandlerPlant::Enviada> todas = Enviadas(kPainel3);
  EXPECT_TRUE(Para(todas, kPainel3).empty());
  const std::vector<ProtMsg> painel = Para(todas, kPainel);
  std::vector<std::string> resumo;
  // The body is added only for "toee.result", where it is a short number. The table text of
  // "toee.atualizar" would make the comparison unreadable.
  for (const ProtMsg& p : painel) resumo.push_back(p.Acao + " " + p.Parametro1 + " " + (p.Acao == "toee.result" ? p.Mensagem : ""));
  // Figures are written with a decimal comma, so 0.6 arrives as "0,6". The last entry ends in two
  // blanks because its Parametro1 and the omitted body are both empty.
  EXPECT_EQ(resumo, (std::vector<std::string>{"toee.result 1 0,6", "toee.result 2 0,125", "toee.atualizar  "}));
  const std::vector<ProtMsg> supervisor = Para(todas, kSupervisor);
  ASSERT_EQ(supervisor.size(), 1u);
  EXPECT_EQ(supervisor[0].Tipo, "indicadores");
  EXPECT_EQ(supervisor[0].Acao + " " + supervisor[0].Parametro1 + " " + supervisor[0].Mensagem, "toee.result 3 0");
  const std::vector<ProtMsg> grafico = Para(todas, kPainel2);
  ASSERT_EQ(grafico.size(), 1u);
  EXPECT_EQ(grafico[0].Acao, "grafico.result");
}

TEST_F(IndicatorHandler, OtherActionsAndTypesDoNothingAndDatabaseErrorsAreLogged) {
  FigurasDeAnoNovo();
  vision_->Update(kPainel, "SEMANA");
  // Each pair misses in one respect: an unknown action, the right action in capitals, or a known
  // action under another type. Action names are thus matched case by case.
  for (const auto& [tipo, acao] : std::vector<std::pair<std::string, std::string>>{
           {"indicadores", "desconhecida"}, {"indicadores", "TKPI"}, {"vision", "tkpi"}, {"oee", "vision.maquinas"}}) {
    ProtMsg m = Mensagem(kPainel, tipo, acao, {"SEMANA", "", "1"});
    m.ID = "SEMANA";
    Executar(m);
  }
  EXPECT_EQ(Resumo(Para(Enviadas(kPainel), kPainel)), std::vector<std::string>{});
  EXPECT_TRUE(ControleMonitoramentoMaquina::GetByUserName(kPainel).empty());
  EXPECT_EQ(Erros("TThreadMensagemIndicadores"), "");

  // Removing the table makes the query of a valid request fail, so the test sees how a database
  // error is handled and not merely an ignored action.
  conn_.Execute("drop table TKPI");
  spy_.Clear();
  ProtMsg m = Mensagem(kPainel, "indicadores", "tkpi", {"SEMANA"});
  m.ID = "SEMANA";
  Executar(m);
  EXPECT_TRUE(Para(Enviadas(kPainel), kPainel).empty());
  const std::string erros = Erros("TThreadMensagemIndicadores");
  EXPECT_NE(erros.find("] Bloco: tkpi Execute Error : "), std::string::npos) << erros;
  // A single line break means one log line for the failed request.
  EXPECT_EQ(std::count(erros.begin(), erros.end(), '\n'), 1) << erros;
}

// ---- "oee" ------------------------------------------------------------------

TEST_F(IndicatorHandler, OeeInfoAnswersTheIsoWeekAndTodaysRows) {
  FigurasDeAnoNovo();
  // The second and third parameters are not echoed: the reply puts the week's text and today's
  // date in their place.
  Oee(Mensagem(kPainel, "oee", "info", {"1", "p2", "p3"}));
  std::vector<ProtMsg> got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Tipo, "oee");
  EXPECT_EQ(got[0].Acao, "info.result");
  EXPECT_EQ(got[0].Parametro1, "1");
  EXPECT_EQ(got[0].Parametro2, "53/2026");
  EXPECT_EQ(got[0].Parametro3, "01/01/2027");
  const MemTable t = Tabela(got[0].Mensagem);
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "TIPO").AsString(), "SEM");
  EXPECT_DOUBLE_EQ(t.Get(0, "OEE").AsFloat(), 0.7077);
  EXPECT_EQ(t.Get(1, "TIPO").AsString(), "DIA");
  EXPECT_DOUBLE_EQ(t.Get(1, "OEE").AsFloat(), 0.6);

  // A machine that is no number asks for machine 0: no rows.
  spy_.Clear();
  // Of these three requests only the first has both the right type and the right action, so
  // exactly one reply is expected. It returns the machine text "torno" as received, although the
  // lookup used 0.
  Oee(Mensagem(kPainel, "oee", "info", {"torno"}));
  Oee(Mensagem(kPainel, "oee", "outra", {"1"}));
  Oee(Mensagem(kPainel, "indicadores", "info", {"1"}));
  got = Para(Enviadas(kPainel), kPainel);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Parametro1, "torno");
  EXPECT_EQ(got[0].Parametro2, "53/2026");
  EXPECT_EQ(Tabela(got[0].Mensagem).RowCount(), 0u);
}

}  // namespace
}  // namespace vyn
