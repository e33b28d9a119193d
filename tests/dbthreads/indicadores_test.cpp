// The indicator run on a real plant database, on a clock the test holds:
// which orders a run takes, the figures of processes, sub-orders and orders,
// the planned dates copied back, the notes, and the lines it logs.
#include "dbthreads/db_thread_indicadores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
#include "dbthreads_plant.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn::dbthreads {
namespace {

using test::Dia;
using test::Hora;

// Fixture for runs made on the test's own thread: a test inserts orders, sub-orders, processes and
// work reports, calls CalcularIndicadores, then reads the figures back from the TKPI_ tables.
// SetUp builds the plant before each test, so a query without a company or order filter is enough
// where a test has inserted only one matching row.
class IndicadoresTest : public test::DBThreadsPlant {
 protected:
  IndicadoresTest() : DBThreadsPlant("indicadores") {}
  void SetUp() override { CriarPlanta(); }

  // The thread, not started: the test runs its calculation itself.
  std::unique_ptr<DBThreadIndicadores> Thread(bool fabrica = false) {
    // With no messaging client and integration off, a run here only touches the database and the
    // log. The clock function makes "now" the fixture's time, which the worked figures below
    // depend on.
    return std::make_unique<DBThreadIndicadores>(alias_, "00:20:00", log_, nullptr, false, fabrica, relogio_.Funcao());
  }
  // Gives a plain double, so a test that must tell null from a number asks Valor, KpiOs or
  // KpiProcesso, which return a Value.
  double Kpi(const std::string& coluna, int os, int osAux) {
    return Valor("select " + coluna + " from TKPI_OS_AUX where COD_EMPRESA = 1 and COD_OS = :OS and COD_OS_AUX = :X",
                 {{"OS", os}, {"X", osAux}})
        .AsFloat();
  }
  Value KpiOs(const std::string& coluna, int os) {
    return Valor("select " + coluna + " from TKPI_OS where COD_EMPRESA = 1 and COD_OS = :OS", {{"OS", os}});
  }
  Value KpiProcesso(const std::string& coluna, int os, int osAux, const std::string& processo) {
    return Valor("select " + coluna +
                     " from TKPI_PRO_PRO where COD_EMPRESA = 1 and COD_OS = :OS and COD_OS_AUX = :X and COD_PROCESSO "
                     "= :P",
                 {{"OS", os}, {"X", osAux}, {"P", processo}});
  }
  // Joins the lines with a line end after each one, so a test can search for a text without
  // knowing which entry holds it. Lines of earlier runs stay in it.
  std::string Log() const {
    std::string out;
    for (const std::string& l : log_->Linhas()) out += l + "\n";
    return out;
  }

  // Monday 4 March 2024 at 10:00. The clock moves only when a test calls Avancar, so waits and
  // spans that end "now" come out as fixed numbers.
  test::RelogioTeste relogio_{Dia(2024, 3, 4) + Hora(10, 0)};
  std::shared_ptr<ListaLogMemoria> log_ = std::make_shared<ListaLogMemoria>();
};

// Two processes of 3.5 hours, the first finished: 7 planned, 3.5 left, 3.5 / 7 = 50 %. Neither has
// a work report, and that gives the note about waiting for production to start.
TEST_F(IndicadoresTest, ASubOrderWaitingForItsFirstWork) {
  Ordem(10, "10", Dia(2024, 3, 20), Dia(2024, 3, 1));
  SubOrdem(10, 1);
  Processo(10, 1, "P1", 1, 3.5, 1);
  Processo(10, 1, "P2", 2, 3.5, 0);
  auto t = Thread();
  t->CalcularIndicadores();
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_HR_PREVISTA", 10, 1), 7);
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_HR_RESTANTES", 10, 1), 3.5);
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_PERCENTUAL", 10, 1), 50);
  // The note is stored as WIN1252 bytes, so the query decodes it before it is compared with the
  // UTF-8 text here.
  EXPECT_EQ(Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_OS_AUX").AsString(),
            "Aguardando início de produção.");
  EXPECT_NE(Log().find("\tIndicadores de 1 serviço(s) calculado(s) com êxito!"), std::string::npos) << Log();
}


// A sub-order's percentage is finished hours over planned hours, cut to a whole number and capped
// at 100. The remaining hours are the unfinished ones and may be negative: 12 finished and -2 open
// give 10 planned, 120 % capped to 100, and -2 left.
TEST_F(IndicadoresTest, SubOrderAndOrderProgress) {
  struct Caso {
    int os;
    std::vector<std::pair<double, int>> processos;  // hours, finished
    double percentual, restante;
  };
  // Orders 5 to 7 pin the cut from both sides: a quotient just under a whole number through binary
  // rounding must count as that number (29, 57), while a real 99.9 must still fall to 99. A bare
  // truncation fails the first two, rounding to nearest fails the last.
  const Caso casos[] = {
      {1, {{3.5, 1}, {3.5, 0}}, 50, 3.5},
      {2, {{3.6, 1}, {3.4, 0}}, 51, 3.4},   // 51.4 truncated
      {3, {{12, 1}, {-2, 0}}, 100, -2},     // 10 planned, 12 realised
      {4, {{2, 1}, {3, 1}}, 100, 0},
      {5, {{2.9, 1}, {7.1, 0}}, 29, 7.1},     // 2.9 / 10 x 100 is 28.999999999999996
      {6, {{0.57, 1}, {0.43, 0}}, 57, 0.43},  // 56.99999999999999
      {7, {{9.99, 1}, {0.01, 0}}, 99, 0.01},  // 99.9 is cut
  };
  // All seven orders are inserted before the single run, which works because a run takes up to
  // ten. The process codes carry the order number, so none repeats between orders.
  for (const Caso& c : casos) {
    Ordem(c.os, std::to_string(c.os), Dia(2024, 3, 20), Dia(2024, 3, 1));
    SubOrdem(c.os, 1);
    int seq = 0;
    for (const auto& [horas, fim] : c.processos) {
      ++seq;
      Processo(c.os, 1, std::to_string(c.os) + "-" + std::to_string(seq), seq, horas, fim);
    }
  }
  Thread()->CalcularIndicadores();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.os);
    EXPECT_DOUBLE_EQ(Kpi("PCP_OS_PERCENTUAL", c.os, 1), c.percentual);
    EXPECT_NEAR(Kpi("PCP_OS_HR_RESTANTES", c.os, 1), c.restante, 1e-9);
  }
  // The order's progress is neither capped nor truncated.
  EXPECT_NEAR(KpiOs("PCP_SERV_PERCENTUAL", 3).AsFloat(), 120, 1e-9);
  EXPECT_NEAR(KpiOs("PCP_SERV_HR_RESTANTES", 3).AsFloat(), -2, 1e-9);
  // The same order whose sub-order shows 51: the order keeps the fraction, about 51.43.
  EXPECT_NEAR(KpiOs("PCP_SERV_PERCENTUAL", 2).AsFloat(), 3.6 / 7 * 100, 1e-9);
}

// The share is the hours worked over the whole hours of the span, times 100. Order 1 works 2 + 2
// hours in 10, so 40; order 2 works 1.5 hours in a span of 3.5 cut to 3, so 50; order 3 has a span
// of 45 minutes, zero whole hours, and gets 0 rather than a division by zero.
TEST_F(IndicadoresTest, TheValueShareCountsTheWholeHoursOfItsSpan) {
  // The reports below pass 2, the code of this row, as their last argument. The row is neither
  // outsourced work nor a stop, so their hours count as production.
  conn_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, SERVICO_TERCEIRO, MOTIVO_PARADA) values "
                "(1, 2, 'Usinagem', 0, 0)");
  struct Caso {
    int os;
    int finalizado;  // finished: the span ends at the last work, else now (10:00)
    std::vector<std::pair<TDateTime, TDateTime>> relatos;
    double agregado;
  };
  const TDateTime d = Dia(2024, 3, 1), hoje = Dia(2024, 3, 4);
  const Caso casos[] = {
      // 08:00 to 18:00 is 10 hours, however the day fractions subtract.
      {1, 1, {{d + Hora(8, 0), d + Hora(10, 0)}, {d + Hora(16, 0), d + Hora(18, 0)}}, 40},
      // 06:30 to now is 3.5 hours: 3 whole ones.
      {2, 0, {{hoje + Hora(6, 30), hoje + Hora(8, 0)}}, 50},
      // Less than an hour: no share.
      {3, 0, {{hoje + Hora(9, 15), hoje + Hora(9, 45)}}, 0},
  };
  for (const Caso& c : casos) {
    Ordem(c.os, std::to_string(c.os), Dia(2024, 3, 20), Dia(2024, 2, 1));
    SubOrdem(c.os, 1);
    // The 10 planned hours are not the divisor of the share: order 2 would then give 15, not 50.
    Processo(c.os, 1, "V" + std::to_string(c.os), 1, 10, c.finalizado);
    for (const auto& [inicio, fim] : c.relatos) Fechado(c.os, 1, "V" + std::to_string(c.os), inicio, fim, 0, 0, 2);
  }
  Thread()->CalcularIndicadores();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.os);
    EXPECT_NEAR(Kpi("PCP_PERC_VL_AGREGADO", c.os, 1), c.agregado, 1e-6);
  }
}

// The critical ratio is the remaining hours over the days left to the planned conclusion: -5 / 10
// = -0.5 and 30 / 10 = 3. A conclusion due today counts as one day, so 30 hours give 30. The
// billing ratio is the value over the remaining hours, 600 / 30 = 20, and is 0 when the hours left
// are negative or the value is 0.
TEST_F(IndicadoresTest, OrderFiguresCriticalAndBillingRatios) {
  // The time of day is dropped, so adding 10 gives a date exactly ten days ahead whatever the
  // clock's hour.
  const TDateTime hoje = DateOf(relogio_());
  struct Caso {
    int os;
    std::vector<std::pair<double, int>> processos;
    TDateTime conclusao;  // TKPI_OS.DT_PREV_CON_SERVICO left by an earlier run
    double faturamento;   // VL_FATURAMENTO, used
    double percentual, restante, critica, razaoFaturamento;
  };
  const Caso casos[] = {
      {1, {{25, 1}, {-5, 0}}, hoje + 10, 600, 125, -5, -0.5, 0},
      {2, {{30, 0}}, hoje + 10, 600, 0, 30, 3, 20},
      {3, {{30, 0}}, hoje, 0, 0, 30, 30, 0},
  };
  for (const Caso& c : casos) {
    Ordem(c.os, std::to_string(c.os), Dia(2024, 3, 20), Dia(2024, 3, 1));
    conn_.Execute("update TOS set USAR_VL_FATURAMENTO = 1, VL_FATURAMENTO = :V where CODIGO = :OS",
                  {{"V", c.faturamento}, {"OS", c.os}});
    // The row gives the run an earlier conclusion date to divide by. Its calculation stamp stays
    // null, so the order still counts as waiting and is taken.
    conn_.Execute("insert into TKPI_OS (COD_EMPRESA, COD_OS, DT_PREV_CON_SERVICO) values (1, :OS, :D)",
                  {{"OS", c.os}, {"D", test::Data(c.conclusao)}});
    SubOrdem(c.os, 1);
    int seq = 0;
    for (const auto& [horas, fim] : c.processos) {
      ++seq;
      Processo(c.os, 1, std::to_string(c.os) + "-" + std::to_string(seq), seq, horas, fim);
    }
  }
  Thread()->CalcularIndicadores();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.os);
    EXPECT_NEAR(KpiOs("PCP_SERV_PERCENTUAL", c.os).AsFloat(), c.percentual, 1e-9);
    EXPECT_NEAR(KpiOs("PCP_SERV_HR_RESTANTES", c.os).AsFloat(), c.restante, 1e-9);
    EXPECT_NEAR(KpiOs("PCP_SERV_RAZAO_CRITICA", c.os).AsFloat(), c.critica, 1e-9);
    EXPECT_NEAR(KpiOs("PCP_SERV_RAZAO_FATURAMENT", c.os).AsFloat(), c.razaoFaturamento, 1e-9);
    // Without work on the sub-orders, no first or last work, no latest start.
    EXPECT_TRUE(KpiOs("PCP_OS_DT_PRIMEIRO_APONT", c.os).IsNull());
    EXPECT_TRUE(KpiOs("PCP_OS_DT_ULTIMO_APONT", c.os).IsNull());
    // Dates are compared in days, so 1e-6 allows less than a tenth of a second.
    EXPECT_NEAR(KpiOs("PCP_DT_ULT_ATU_INDICADOR", c.os).AsDateTime(), relogio_(), 1e-6);
  }
}

// Twenty-five waiting orders leave in runs of 10, 10 and 5, and a fourth run finds none. With the
// highest codes first, run one takes 25 down to 16, which is why 15 is still without a stamp after
// it.
TEST_F(IndicadoresTest, RunsTakeTheOrdersWaitingInBoundedBatchesAndNeverThoseNumberedWithE) {
  for (int os = 1; os <= 25; ++os) {
    Ordem(os);
    SubOrdem(os, 1);
  }
  // These two have the highest codes, so the first batch would take them if the ending of the
  // order number did not keep them out. Both letter cases are covered.
  Ordem(90, "90-E");
  Ordem(91, "91-e");
  auto t = Thread();
  const auto calculadas = [&] {
    return Valor("select count(*) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is not null").AsInteger();
  };
  t->CalcularIndicadores();
  EXPECT_EQ(calculadas(), 10);
  // The highest codes first among those never calculated.
  EXPECT_FALSE(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 25).IsNull());
  EXPECT_TRUE(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 15).IsNull());
  t->CalcularIndicadores();
  EXPECT_EQ(calculadas(), 20);
  t->CalcularIndicadores();
  EXPECT_EQ(calculadas(), 25);
  EXPECT_NE(Log().find("\tIndicadores de 5 serviço(s) calculado(s) com êxito!"), std::string::npos);
  // A run with nothing to do still ends as a success and logs a count of 0.
  t->CalcularIndicadores();
  EXPECT_NE(Log().find("\tIndicadores de 0 serviço(s) calculado(s) com êxito!"), std::string::npos);
  EXPECT_TRUE(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 90).IsNull());
  EXPECT_TRUE(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 91).IsNull());
}

// An order already calculated comes back in two ways: its recalculation flag is set, or it has a
// process with no figures yet. The run clears the flag, or the order would be taken again each
// time.
TEST_F(IndicadoresTest, AskedRecalculationsAndNewRowsAreTakenAgain) {
  Ordem(1);
  SubOrdem(1, 1);
  Ordem(2);
  SubOrdem(2, 1);
  auto t = Thread();
  t->CalcularIndicadores();
  // One hour forward, so the stamp of the second run differs from the first. On a still clock the
  // checks below would pass even if neither order were taken again.
  relogio_.Avancar(1.0 / 24);
  const TDateTime depois = relogio_();
  conn_.Execute("update TOS set RECALC_INDICADORES_DDO = 1 where CODIGO = 1");
  Processo(2, 1, "NOVO", 1, 4);  // a process without figures: its order is taken again
  t->CalcularIndicadores();
  EXPECT_NEAR(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 1).AsDateTime(), depois, 1e-6);
  EXPECT_NEAR(KpiOs("PCP_DT_ULT_ATU_INDICADOR", 2).AsDateTime(), depois, 1e-6);
  EXPECT_EQ(Valor("select RECALC_INDICADORES_DDO from TOS where CODIGO = 1").AsInteger(), 0);
  EXPECT_DOUBLE_EQ(Kpi("PCP_OS_HR_PREVISTA", 2, 1), 4);
  // Rows without their source go.
  conn_.Execute("delete from TPRO_PRO");
  conn_.Execute("delete from TOS_AUX where COD_OS = 2");
  t->CalcularIndicadores();
  EXPECT_EQ(Valor("select count(*) from TKPI_PRO_PRO").AsInteger(), 0);
  // The row left is that of order 1, whose sub-order still exists.
  EXPECT_EQ(Valor("select count(*) from TKPI_OS_AUX").AsInteger(), 1);
}

// With the clock at 10:00, A ends at 07:00 and B, never started, has waited 3 hours since. D works
// from 05:00 to 08:00 after a stop from 03:00 to 04:00, and E begins at 06:00, before D ends, so
// its wait is 0 and not negative.
TEST_F(IndicadoresTest, ProcessFigures) {
  const TDateTime agora = relogio_();
  Ordem(10, "10", Dia(2024, 3, 20), Dia(2024, 3, 1));
  SubOrdem(10, 1);
  conn_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, SERVICO_TERCEIRO, MOTIVO_PARADA) values "
                "(1, 2, 'Usinagem', 0, 0), (1, 3, 'Tratamento', 1, 0), (1, 8, 'Quebra', 0, 1)");
  conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 4, 'Fresa')");
  Processo(10, 1, "A", 1, 2, 1);
  Fechado(10, 1, "A", agora - 5.0 / 24, agora - 3.0 / 24, 4);  // ended three hours ago
  Processo(10, 1, "B", 2, 2);                                  // never worked on
  Processo(10, 1, "C", 3, 2, 0, 3);                            // outsourced, invoice not authorised
  // The number 55 links the three rows: the process names the outsourced service, the service
  // carries it in AUT_, and the invoice points to it through COD_SER_AUT.
  conn_.Execute("update TPRO_PRO set COD_SERV_TERCEIRO = 55 where CODIGO = 'C'");
  conn_.Execute("insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_) values (1, 10, 1, 55)");
  // The invoice was sent yesterday, but with this status its sending date must not count as the
  // first work of C, which stays null below.
  conn_.Execute("insert into TSERV_TE_NF (COD_EMPRESA, COD_SER_AUT, DATA_ENVIO, COD_STATUS_NFE) values (1, 55, :D, "
                "50)",
                {{"D", test::Data(agora - 1)}});
  SubOrdem(10, 2);
  Processo(10, 2, "D", 1, 2, 1);
  Fechado(10, 2, "D", agora - 5.0 / 24, agora - 2.0 / 24, 4, 0, 2);
  Fechado(10, 2, "D", agora - 7.0 / 24, agora - 6.0 / 24, 4, 8, 8);  // a stop: not produced
  Processo(10, 2, "E", 2, 2);
  Aberto(10, 2, "E", agora - 4.0 / 24, 8);  // began with a stop while D still ran
  Thread()->CalcularIndicadores();

  EXPECT_NEAR(KpiProcesso("PCP_TEMPO_ESPERA", 10, 1, "B").AsFloat(), 3.0, 1e-4);
  EXPECT_TRUE(KpiProcesso("PCP_DT_PRIMEIRO_APONT", 10, 1, "B").IsNull());
  EXPECT_TRUE(KpiProcesso("PCP_DT_ULTIMO_APONT", 10, 1, "B").IsNull());
  EXPECT_NEAR(KpiProcesso("PCP_DT_CONCLU_PP_ANTERIOR", 10, 1, "B").AsDateTime(), agora - 3.0 / 24, 1e-6);
  // B carries the end and the machine of the process before it in the sequence, here A on machine
  // 4.
  EXPECT_EQ(KpiProcesso("PCP_COD_MAQ_PP_ANTERIOR", 10, 1, "B").AsInteger(), 4);
  EXPECT_EQ(KpiProcesso("PCP_COD_MAQ_ULTIMO_APONT", 10, 1, "A").AsInteger(), 4);
  EXPECT_NEAR(KpiProcesso("PCP_DT_ULTIMO_APONT", 10, 1, "A").AsDateTime(), agora - 3.0 / 24, 1e-6);
  EXPECT_TRUE(KpiProcesso("PCP_DT_PRIMEIRO_APONT", 10, 1, "C").IsNull());
  // A stop counts as a first report: E has no other work, yet its date is the start of that stop.
  EXPECT_NEAR(KpiProcesso("PCP_DT_PRIMEIRO_APONT", 10, 2, "E").AsDateTime(), agora - 4.0 / 24, 1e-6);
  EXPECT_EQ(KpiProcesso("PCP_TEMPO_ESPERA", 10, 2, "E").AsFloat(), 0.0);
  // The sub-order: three hours of work produced, the stop's hour aside.
  EXPECT_NEAR(Kpi("PCP_TOTAL_HRS_PRODUCAO", 10, 2), 3.0, 1e-6);
  // Only the closed stop of D is counted. The one E still has open since 06:00 adds nothing, or
  // the figure would be 5.
  EXPECT_NEAR(Kpi("PCP_TOTAL_HRS_MP", 10, 2), 1.0, 1e-6);
  EXPECT_NEAR(Kpi("PCP_TEMPO_ESPERA", 10, 1), 3.0, 1e-4);
}

// The starts are worked out backwards from the limit, in clock hours of 24-hour days. From the
// 19th at 12:00, the 16 hours of sub-order 2 give the 18th at 20:00, and the 8 of sub-order 1
// before it give the 18th at 12:00. P1 then fills 12:00 to 15:00 and P2 15:00 to 20:00.
TEST_F(IndicadoresTest, LatestStartsAndPlannedWindowsOfAChain) {
  // Due at noon on the 20th; sub-order 2 follows 1; 8 and 16 hours.
  Ordem(10, "10", Dia(2024, 3, 20) + Hora(12, 0), Dia(2024, 3, 1), 1);
  SubOrdem(10, 1);
  SubOrdem(10, 2, 1);
  Processo(10, 1, "P1", 1, 3);
  Processo(10, 1, "P2", 2, 5);
  Processo(10, 2, "P3", 1, 16);
  Thread()->CalcularIndicadores();
  // The order's own limit, a day before its due date, is the earlier.
  const TDateTime limite = Dia(2024, 3, 19) + Hora(12, 0);
  EXPECT_NEAR(Kpi("PCP_DT_INICIO_MINIMO", 10, 1), limite - 1, 1e-6);
  EXPECT_NEAR(Kpi("PCP_DT_INICIO_MINIMO", 10, 2), limite - 16.0 / 24, 1e-6);
  EXPECT_NEAR(KpiProcesso("DT_INCIO_PREVISTO", 10, 1, "P1").AsDateTime(), limite - 1, 1e-6);
  EXPECT_NEAR(KpiProcesso("DT_TERMINO_PREVISTO", 10, 1, "P1").AsDateTime(), limite - 1 + 3.0 / 24, 1e-6);
  EXPECT_NEAR(KpiProcesso("DT_TERMINO_PREVISTO", 10, 1, "P2").AsDateTime(), limite - 16.0 / 24, 1e-6);
  // The forecast needs a due date of the sub-order's own.
  EXPECT_TRUE(Valor("select PCP_DT_PREVIS_ENTREGA_DDO from TKPI_OS_AUX where COD_OS_AUX = 1").IsNull());
  // Accumulated from the stored planned hours: the first run found none.
  EXPECT_EQ(Kpi("PCP_TEMPO_TOT_ACUMULADO", 10, 1), 0.0);
  Thread()->CalcularIndicadores();  // nothing waits: the figures stay
  // Clearing the stamp puts the order back among those waiting. The next run then finds the
  // planned hours stored by the first, and sub-order 1 adds its own 8 to the 16 of the one that
  // follows it.
  conn_.Execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null");
  Thread()->CalcularIndicadores();
  EXPECT_DOUBLE_EQ(Kpi("PCP_TEMPO_TOT_ACUMULADO", 10, 1), 8 + 16);
}

// The same plant is run with the scheduling off and then on. Off, the plant's own tables get no
// dates. On, 24 hours of work back from the 19th at 12:00 start on the 18th at 12:00, and the need
// date of the material falls one day earlier, on the 17th.
TEST_F(IndicadoresTest, PlannedAndNeedDatesAreCopiedOnlyWithTheSchedulingActive) {
  Ordem(10, "10", Dia(2024, 3, 20) + Hora(12, 0), Dia(2024, 3, 1), 1);
  SubOrdem(10, 1);
  Processo(10, 1, "P1", 1, 24);
  conn_.Execute("insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX) values (1, 10, 1)");
  conn_.Execute("insert into tsol_max (guid_linha, cod_empresa) values ('{G1}', 1)");
  // The request row has no order of its own: it is reached through this one, whose guid_pai equals
  // its guid_linha.
  conn_.Execute("insert into tsol_max_os (cod_empresa, codigo, cod_os, cod_os_aux, guid_pai) values (1, 1, 10, 1, "
                "'{G1}')");
  Thread()->CalcularIndicadores();
  // The column for the planned start is spelt differently from table to table, so a name cannot be
  // carried over from one query to another.
  for (const char* sql : {"select DT_INCIO_PREVISTO from TPRO_PRO", "select DT_INICIO_PRESVISTO from TOS_AUX",
                          "select DT_INICIO_PREVISTO from TOS", "select DT_INICIO_PREVISTO from TKPI_OS",
                          "select DT_NECESSIDADE from TLIS_MAT", "select DT_NECESSIDADE from tsol_max"})
    EXPECT_TRUE(Valor(sql).IsNull()) << sql;

  conn_.Execute("update TCFG_SER set DDO_ATIVO = 1, DDO_ATUALI_DT_NECESSIDADE = 1");
  conn_.Execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null");
  auto t = Thread();
  // Stops the test here if the setting did not reach the thread, since none of the dates below
  // would then be written.
  ASSERT_TRUE(t->DDOAtivo());
  t->CalcularIndicadores();
  const TDateTime inicio = Dia(2024, 3, 18) + Hora(12, 0);  // a day before the limit, less the day of work
  EXPECT_NEAR(Valor("select DT_INCIO_PREVISTO from TPRO_PRO").AsDateTime(), inicio, 1e-6);
  EXPECT_NEAR(Valor("select DT_TERMINO_PREVISTO from TPRO_PRO").AsDateTime(), inicio + 1, 1e-6);
  EXPECT_NEAR(Valor("select DT_INICIO_PRESVISTO from TOS_AUX").AsDateTime(), inicio, 1e-6);
  EXPECT_NEAR(Valor("select DT_PREV_CON_OS from TOS_AUX").AsDateTime(), inicio + 1, 1e-6);
  EXPECT_NEAR(Valor("select DT_INICIO_PREVISTO from TOS").AsDateTime(), inicio, 1e-6);
  EXPECT_NEAR(Valor("select DT_PREV_CON_SERVICO from TOS").AsDateTime(), inicio + 1, 1e-6);
  EXPECT_NEAR(Valor("select DT_NECESSIDADE from TLIS_MAT").AsDateTime(), inicio - 1, 1e-6);
  EXPECT_NEAR(Valor("select DT_NECESSIDADE from tsol_max").AsDateTime(), inicio - 1, 1e-6);
}

// Both sub-orders wait for their first work and would get the same note. The first already has one
// and keeps it; the second shows that the run does write the note where there was none.
TEST_F(IndicadoresTest, ANoteAlreadyWrittenIsKept) {
  Ordem(10);
  SubOrdem(10, 1);
  Processo(10, 1, "P1", 1, 4);
  SubOrdem(10, 2);
  Processo(10, 2, "P2", 1, 4);
  conn_.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_INFORMACOES_DDO) values (1, 10, 1, "
                "convert_to('Sem material', 'WIN1252'))");
  Thread()->CalcularIndicadores();
  const auto nota = [&](int osAux) {
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from TKPI_OS_AUX where COD_OS_AUX = :X",
                 {{"X", osAux}})
        .AsString();
  };
  EXPECT_EQ(nota(1), "Sem material");
  EXPECT_EQ(nota(2), "Aguardando início de produção.");
}

// The constructor checks both the stored settings and the interval, and throws before there is a
// thread to start. The message must name the key and quote the bad value, so that whoever set it
// can find it.
TEST_F(IndicadoresTest, ABadSettingFailsTheConstructionNamingKeyAndValue) {
  conn_.Execute("insert into TINI values ('SERVIDOR_COLETOR', 'QTDE_SERV_INDICADORES', convert_to('dez', 'WIN1252'))");
  try {
    Thread();
    FAIL() << "constructed";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("QTDE_SERV_INDICADORES"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("\"dez\""), std::string::npos) << e.what();
  }
  conn_.Execute("update TINI set VALOR = convert_to('3', 'WIN1252')");
  EXPECT_EQ(Thread()->QtdeServicosPorExec(), 3);
  // The stored setting is valid by now, so the exception can only come from the interval.
  EXPECT_THROW(DBThreadIndicadores(alias_, "25:99", log_, nullptr, false, false), std::invalid_argument);
}

// Stops the thread when it is about to log a given line.
class ParaNaLinha final : public ListaLog {
 public:
  explicit ParaNaLinha(std::string linha) : linha_(std::move(linha)) {}
  // Not owned, and null until the test sets it: the thread needs the log to be constructed, so the
  // link back can only be made afterwards, and before Start.
  DBThreadIndicadores* thread = nullptr;
  size_t Count() const override { return memoria_.Count(); }
  void Clear() override { memoria_.Clear(); }
  // Runs on the calculating thread, in the middle of its run. The whole line must match, leading
  // tab included, and the stop is asked for before the line is kept, so the log still shows where
  // the run was cut.
  void Add(const std::string& linha) override {
    if (linha == linha_ && thread) thread->Terminate();
    memoria_.Add(linha);
  }
  std::string Texto() const {
    std::string out;
    for (const std::string& l : memoria_.Linhas()) out += l + "\n";
    return out;
  }

 private:
  std::string linha_;
  ListaLogMemoria memoria_;
};

// The stop falls at the start of the first of two orders, so no order or process may end up with a
// stamp. The run still counts as completed, signals its event and clears the running mark, so
// nobody waiting on them hangs; the stop shows only in UltimoErro and in the missing success line.
TEST_F(IndicadoresTest, TerminatingDuringARunLeavesTheRestOfItButStillSignalsItsEnd) {
  for (int os : {1, 2}) {
    Ordem(os);
    SubOrdem(os, 1);
    Processo(os, 1, "P" + std::to_string(os), 1, 4);
  }
  // Order 2 comes first because the highest code is taken first. If that order or the wording of
  // the line changed, the stop would never be triggered.
  auto log = std::make_shared<ParaNaLinha>("\tCalculando indicadores do serviço : 2 (1/2)...");
  auto t = std::make_unique<DBThreadIndicadores>(alias_, "00:20:00", log, nullptr, false, false, relogio_.Funcao());
  log->thread = t.get();
  // Makes the first run start at once instead of after the interval of twenty minutes.
  t->ForceExecute = true;
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(t->EvtIndicadorRecalculado()->Sinalizado());
  EXPECT_EQ(t->ExecucoesConcluidas(), 1u);
  EXPECT_NE(t->UltimoErro(), "");
  EXPECT_FALSE(CalculoEmExecucao());
  EXPECT_EQ(Valor("select count(*) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is not null").AsInteger(), 0);
  EXPECT_EQ(Valor("select count(*) from TKPI_PRO_PRO where PCP_DT_ULT_ATU_INDICADOR is not null").AsInteger(), 0);
  EXPECT_EQ(log->Texto().find("calculado(s) com êxito!"), std::string::npos) << log->Texto();
  EXPECT_NE(log->Texto().find("Terminando cálculo de indicadores em "), std::string::npos);
  // The statements the stop cancelled are no errors of the run.
  EXPECT_EQ(log->Texto().find("ERRO"), std::string::npos) << log->Texto();
  EXPECT_EQ(log->Texto().find("cancel"), std::string::npos) << log->Texto();
}

TEST(IndicadoresAmostra, TheSamplePlantOfTheLocalRunIsCalculatedWithoutErrors) {
  const std::string db = test::FreshDatabase(test::SharedCluster(), "kpi_amostra");
  data::Connection c = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(c, f);
  // The definitions are shared by the whole process, so the alias carries the process id and is
  // removed at the end.
  const std::string alias = "DBT_AMOSTRA_" + std::to_string(getpid());
  data::ConnectionManager::Instance().AddDefinition(alias, test::PgParams(test::SharedCluster(), db));
  auto log = std::make_shared<ListaLogMemoria>();
  {
    // The inner block destroys the thread before its connection definition is removed.
    DBThreadIndicadores t(alias, "00:20:00", log, nullptr, false, false);
    t.CalcularIndicadores();
  }
  data::ConnectionManager::Instance().RemoveDefinition(alias);
  std::string texto;
  for (const std::string& l : log->Linhas()) texto += l + "\n";
  EXPECT_EQ(texto.find("ERRO"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("Erro"), std::string::npos) << texto;
  // Guards against a run that logs no error merely because it calculated nothing.
  EXPECT_GT(c.QueryValue("select count(*) from TKPI_OS where PCP_DT_ULT_ATU_INDICADOR is not null").AsInteger(), 0);
}

// ---- the notice -------------------------------------------------------------------

class IndicadoresAvisoTest : public IndicadoresTest {
 protected:
  // The spy subscribes before the client connects, so it misses none of its messages. The direct
  // route lets a notice to SERVIDOR leave without a router, and the order inserted last gives the
  // run something to calculate.
  void SetUp() override {
    IndicadoresTest::SetUp();
    loop_.Start();
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.sendPool = &envios_;
    o.timing.connectInterval = std::chrono::milliseconds(100);
    cliente_ = std::make_shared<ClientProtocol>(loop_, o);
    test::AsPlantServer(*cliente_, alias_);
    cliente_->OnReciveMsg = [](const ProtMsg&) {};
    spy_.Subscribe("/MSG/#");
    ASSERT_TRUE(test::ConnectAndRegister(*cliente_, broker_.Port()));
    cliente_->AdicionarRota(test::DirectRoute("SERVIDOR"));
    Ordem(10);
    SubOrdem(10, 1);
  }
  // The client goes first, while the loop it was built on is still running; only then is the loop
  // stopped and the plant taken down.
  void TearDown() override {
    cliente_.reset();
    loop_.Stop();
    IndicadoresTest::TearDown();
  }
  // One forced run of a started thread.
  std::unique_ptr<DBThreadIndicadores> UmaExecucao(bool integracao) {
    auto t = std::make_unique<DBThreadIndicadores>(alias_, "00:20:00", log_, cliente_, integracao, false,
                                                   relogio_.Funcao());
    t->SetInstanciaServidor("SERVIDOR");
    t->ForceExecute = true;
    t->Start();
    // Waits for one completed run, failed or not. The thread is returned still alive so the test
    // can read its error and event.
    EXPECT_TRUE(t->AguardarExecucoes(1, test::kWaitLimit));
    return t;
  }
  // Sends a marker to the same destination through the same client and waits until the spy has it.
  // A notice of an earlier run would have been sent before the marker, so an empty result means
  // none was sent, with no need for a fixed delay.
  std::vector<ProtMsg> Avisos() {
    ProtMsg fim = ProtMsg::Create();
    fim.IDDestino = "SERVIDOR";
    fim.Tipo = "teste";
    cliente_->SendMessage(fim);
    EXPECT_TRUE(spy_.WaitFor([](const test::SpyMessage& m) { return ProtMsg::Parse(m.payload).Tipo == "teste"; }));
    std::vector<ProtMsg> out;
    for (const test::SpyMessage& m : spy_.Messages())
      if (m.topic == "/MSG/" + cliente_->SessionID() + "/SERVIDOR" && ProtMsg::Parse(m.payload).Tipo == "indicadores")
        out.push_back(ProtMsg::Parse(m.payload));
    return out;
  }

  // The broker is declared before the spy, which needs its port to be built, and is destroyed
  // after it.
  test::MosquittoBroker broker_;
  test::MqttSpy spy_{broker_.Port(), "indicadores-spy"};
  ThreadPool envios_{1, "indicadores-test"};
  EventLoop loop_;
  std::shared_ptr<ClientProtocol> cliente_;
};

TEST_F(IndicadoresAvisoTest, ASuccessfulRunNoticesTheServerAndSignalsItsEnd) {
  auto t = UmaExecucao(true);
  EXPECT_TRUE(t->EvtIndicadorRecalculado()->Sinalizado());
  EXPECT_EQ(t->UltimoErro(), "");
  const std::vector<ProtMsg> avisos = Avisos();
  ASSERT_EQ(avisos.size(), 1u);
  EXPECT_EQ(avisos[0].Acao, "tkpi");
  EXPECT_EQ(avisos[0].IDOrigem, cliente_->SessionID());
  EXPECT_EQ(avisos[0].Parametro4, "SERVER");
  EXPECT_EQ(avisos[0].Parametro5, "CONNECT");
  EXPECT_EQ(avisos[0].Versao, "1");
  // The joined text is empty only if all four fields are.
  EXPECT_EQ(avisos[0].Parametro1 + avisos[0].Parametro2 + avisos[0].Parametro3 + avisos[0].Mensagem, "");
  // The next run is announced before the forced one begins: 10:00 on the test's clock plus
  // 00:20:00.
  EXPECT_EQ(log_->Linhas().front(), "\tPróxima execução às 10:20:00 (Daqui a 00:20:00hrs).");
}

TEST_F(IndicadoresAvisoTest, WithMessagingOffOrAFailedRunNoNoticeGoes) {
  // The returned thread is dropped at once; only the absence of a notice matters, and the single
  // check below covers this run and the failed one.
  UmaExecucao(false);
  // With the table gone under that name, the statements on it fail. PostgreSQL folds unquoted
  // names to lower case, hence "tkpi_os_aux" in the logged error.
  conn_.Execute("alter table TKPI_OS_AUX rename to TKPI_OS_AUX_FORA");  // the run fails
  auto falha = UmaExecucao(true);
  EXPECT_NE(falha->UltimoErro(), "");
  // A failed run signals its end as well, so a waiter must look at UltimoErro to know how it went.
  EXPECT_TRUE(falha->EvtIndicadorRecalculado()->Sinalizado());
  EXPECT_TRUE(Avisos().empty());
  EXPECT_NE(Log().find("\t\tERRO ao executar cálculo de indicadores!\n\n\t\tERROR: relation \"tkpi_os_aux\""),
            std::string::npos)
      << Log();
}

}  // namespace
}  // namespace vyn::dbthreads
