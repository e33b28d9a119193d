// The statistics thread on a real plant database and a clock the test
// holds: period keys, the schedule of the three kinds, the period walks and
// their progress keys, the figures of services, orders, processes and OEE
// rankings, and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads_plant.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/dictionary/tini.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::dbthreads {
namespace {

using namespace std::chrono_literals;
using test::Dia;
using test::Hora;

// Checks the statistics thread at three levels: the pure helpers for periods and SQL text, the
// scheduled thread running on a hand-moved clock, and direct calls to its calculation methods. The
// database tests share one flow: progress keys, source rows and the clock are set first, then the
// thread calculates, and the resulting TKPI rows, stored keys and log lines are read back. The
// sample plant test at the end uses real time instead of the held clock. Waits on a running thread
// count finished passes, bounded by this limit, so no test relies on a fixed sleep for a run to
// complete.
constexpr auto kLimite = std::chrono::seconds(60);

// ---- periods and statements (no database) -----------------------------------------------

TEST(PeriodosEstatisticas, WeekRowsAreKeyedByTheIsoWeekYear) {
  // One day and the week row it must land in. ano and semana follow the ISO week while mes is the
  // month of the Monday, so the two can disagree: 31 December 2024 belongs to year 2025, week 1,
  // month 12.
  struct Caso {
    TDateTime dia;
    TDateTime segunda;
    int ano, semana, mes;
  };
  const Caso casos[] = {
      {Dia(2024, 1, 3), Dia(2024, 1, 1), 2024, 1, 1},
      {Dia(2024, 12, 31), Dia(2024, 12, 30), 2025, 1, 12},  // the Monday's year would merge it with 1 Jan 2024
      {Dia(2025, 12, 29), Dia(2025, 12, 29), 2026, 1, 12},
      {Dia(2027, 1, 1), Dia(2026, 12, 28), 2026, 53, 12},
      {Dia(2027, 1, 10), Dia(2027, 1, 4), 2027, 1, 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(FormatDateTime("dd/mm/yyyy", c.dia));
    // The afternoon hour checks that the time of day is dropped before the Monday is found. The
    // end is the following Monday itself, so a period runs from inicio up to but not including
    // fim.
    const Periodo p = PeriodoSemana(c.dia + Hora(15, 30));
    EXPECT_EQ(p.inicio, c.segunda);
    EXPECT_EQ(p.fim, c.segunda + 7);
    EXPECT_EQ(p.ano, c.ano);
    EXPECT_EQ(p.semana, c.semana);
    EXPECT_EQ(p.mes, c.mes);
    EXPECT_EQ(p.ano, ChaveSemanaDe(c.dia).Ano);  // the key the dashboards read by
  }
}

// Unlike week rows, day and month rows take their year from the calendar, so 31 December 2024
// keeps year 2024 even though its week number is already 1 of the next ISO year.
TEST(PeriodosEstatisticas, DaysAndMonthsKeepTheCalendarYear) {
  const Periodo d = PeriodoDia(Dia(2024, 12, 31) + Hora(23, 59));
  EXPECT_EQ(d.inicio, Dia(2024, 12, 31));
  EXPECT_EQ(d.fim, Dia(2025, 1, 1));
  // Packs the three key parts into one number so a single comparison checks them all: 2024 * 10000
  // + 12 * 100 + 31 = 20241231.
  EXPECT_EQ(d.ano * 10000 + d.mes * 100 + d.dia, 20241231);
  EXPECT_EQ(d.semana, 1);
  const Periodo m = PeriodoMes(Dia(2024, 12, 15));
  EXPECT_EQ(m.inicio, Dia(2024, 12, 1));
  EXPECT_EQ(m.fim, Dia(2025, 1, 1));
  EXPECT_EQ(m.ano * 100 + m.mes, 202412);
  // A leap February must still end on 1 March, so the month's end cannot come from a fixed number
  // of days.
  EXPECT_EQ(PeriodoMes(Dia(2024, 2, 10)).fim, Dia(2024, 3, 1));
}

// The flag picks the direction: false orders descending and gives the best machine, true orders
// ascending and gives the worst. The texts are compared whole, including the tab after select, so
// a change in spacing fails here too.
TEST(PeriodosEstatisticas, OeeLookupTextOnSqlServer) {
  const data::SqlDialect& ms = data::DialectFor(data::DriverKind::kMSSQL);
  EXPECT_EQ(SqlCalcularOee(ms, "(1, 3)", "OEE", false, TipoPeriodo::kDia),
            "select\ttop 1 (TOEE.OEE) as RESULTADO, TOEE.COD_MAQUINA, TOEE.NOME_MAQUINA from TOEE where "
            "(TOEE.COD_EMPRESA in (1, 3)) and (TOEE.TIPO_INDICADOR = :TIPO) and (TOEE.ANO = :ANO) AND (TOEE.MES = "
            ":MES) AND (TOEE.SEMANA = :SEMANA) AND (TOEE.DIA = :DIA) order by TOEE.OEE desc");
  // The weekly filter leaves MES out because year and week already identify the row, whereas the
  // daily one uses all four parts. The monthly text below filters on MES and then goes straight to
  // the ordering.
  EXPECT_EQ(SqlCalcularOee(ms, "(1)", "QUALIDADE", true, TipoPeriodo::kSemana),
            "select\ttop 1 (TOEE.QUALIDADE) as RESULTADO, TOEE.COD_MAQUINA, TOEE.NOME_MAQUINA from TOEE where "
            "(TOEE.COD_EMPRESA in (1)) and (TOEE.TIPO_INDICADOR = :TIPO) and (TOEE.ANO = :ANO) AND (TOEE.SEMANA = "
            ":SEMANA) order by TOEE.QUALIDADE asc");
  const std::string mes = SqlCalcularOee(ms, "(1)", "PERFORMANCE", true, TipoPeriodo::kMes);
  EXPECT_NE(mes.find("AND (TOEE.MES = :MES) order by"), std::string::npos) << mes;
  // The column name is built into the statement text and cannot be a bound parameter, so a name
  // that is not an indicator column must throw before any SQL is returned.
  EXPECT_THROW(SqlCalcularOee(ms, "(1)", "OEE; drop table TKPI", false, TipoPeriodo::kDia), std::invalid_argument);
  // Codes 0 to 3 map to yearly, monthly, weekly and daily. A code outside that range, 9 here,
  // falls back to the daily name.
  EXPECT_EQ(NomeTipoPeriodo(0) + NomeTipoPeriodo(1) + NomeTipoPeriodo(2) + NomeTipoPeriodo(3) + NomeTipoPeriodo(9),
            "AnualMensalSemanalDiárioDiário");
}

// ---- on a plant database -----------------------------------------------------------------

// Keeps every line (never emptied) and counts the statistics runs in
// progress across every thread logging into it.
class ListaTeste final : public ListaLog {
 public:
  // Reports zero to whoever writes into it, so a test that waits for lines to arrive has to use
  // Tamanho, which gives the real number.
  size_t Count() const override { return 0; }
  void Clear() override {}
  void Add(const std::string& linha) override {
    // The prefix without "de" marks a run that really starts; the schedule notices say "Iniciando
    // cálculo de estatísticas" and must not match, or they would count as runs that never end. Two
    // overlapping runs would take ativos_ to 2, and maximo_ keeps that peak after both have
    // finished.
    if (linha.rfind("Iniciando cálculo estatísticas ", 0) == 0) maximo_ = std::max(maximo_, ++ativos_);
    if (linha.rfind("Terminando cálculo de estatísticas ", 0) == 0) --ativos_;
    linhas_.Add(linha);
  }
  std::vector<std::string> Linhas() const { return linhas_.Linhas(); }
  size_t Tamanho() const { return linhas_.Count(); }
  int Maximo() const { return maximo_; }

 private:
  ListaLogMemoria linhas_;
  int ativos_ = 0;  // under the threads' log lock
  int maximo_ = 0;
};

// Base for the tests on a plant database: one company, a clock that moves only when a test sets
// it, and a log list that outlives each thread so its lines can be checked afterwards.
class EstatisticasTest : public test::DBThreadsPlant {
 protected:
  EstatisticasTest() : DBThreadsPlant("estatisticas") {}
  void SetUp() override {
    CriarPlanta();
    // Makes stop type 9 the setup reason of company 1. The process figures rely on it: hours
    // logged on type 9 go to the setup total and stay out of the stop totals.
    conn_.Execute("update TCFG_SER set COD_MOT_PAR_SETUP = 9 where COD_EMPRESA = 1");
  }

  void Chave(const std::string& chave, TDateTime data) { GravarDataColetor(conn_, chave, data); }
  // Returns a thread object whose calculation methods the test calls itself, on its own thread.
  // Tests of the schedule use Iniciar instead. Without an explicit log the fixture's log_ receives
  // the lines.
  std::unique_ptr<DBThreadEstatisticas> Thread(std::shared_ptr<ListaLog> log = nullptr) {
    return std::make_unique<DBThreadEstatisticas>(alias_, log ? log : log_, nullptr, false, relogio_.Funcao());
  }
  std::string Log() const {
    std::string out;
    for (const std::string& l : log_->Linhas()) out += l + "\n";
    return out;
  }
  // Compares whole lines, leading tabs included, so the indentation of the log is part of what the
  // tests fix.
  bool Logou(const std::string& linha) const {
    const std::vector<std::string> linhas = log_->Linhas();
    return std::find(linhas.begin(), linhas.end(), linha) != linhas.end();
  }
  // The row of the period: TIPO_INDICADOR, ANO, MES, SEMANA, DIA.
  MemTable Linha(int tipo, int ano, int mes, int semana, int dia) {
    // The whole key is matched, so the parts a kind does not use must be given as 0: a month row
    // has week 0 and day 0, a week row has day 0. January 2021 is therefore (1, 2021, 1, 0, 0).
    return conn_.Query(
        "select * from TKPI where COD_EMPRESA = 1 and TIPO_INDICADOR = :T and ANO = :A and MES = :M and SEMANA = :S "
        "and DIA = :D",
        {{"T", tipo}, {"A", ano}, {"M", mes}, {"S", semana}, {"D", dia}});
  }
  // Counts the rows of one kind over the whole table, which also reveals rows written under a
  // wrong period key that Linha would miss.
  int64_t Linhas(int tipo) {
    return Valor("select count(*) from TKPI where TIPO_INDICADOR = :T", {{"T", tipo}}).AsInteger();
  }
  TDateTime LerChave(const std::string& chave) { return LerDataColetor(conn_, chave); }

  // Tuesday 5 March 2024, in ISO week 10. Tests that do not move the clock treat this day as
  // today, so a walk based on it covers exactly one day.
  test::RelogioTeste relogio_{Dia(2024, 3, 5) + Hora(10, 0)};
  std::shared_ptr<ListaTeste> log_ = std::make_shared<ListaTeste>();
};

TEST_F(EstatisticasTest, SettingsAndBadIntervals) {
  auto t = Thread();
  EXPECT_EQ(t->IntervaloExecDiario() + " " + t->IntervaloExecSemanal() + " " + t->IntervaloExecMensal(),
            "01:00:00 03:00:00 04:00:00");
  EXPECT_EQ(t->DtBaseCalculo(), Dia(2021, 1, 11));  // the default date
  EXPECT_EQ(t->NomeArquivo(), alias_ + ".TDBThreadEstatisticas");
  // A rejected interval must leave the earlier one in force, which the next line confirms.
  EXPECT_THROW(t->SetIntervaloExecSemanal("meia hora"), std::invalid_argument);
  EXPECT_EQ(t->IntervaloExecSemanal(), "03:00:00");
  t->SetIntervaloExecMensal("00:30:00");
  EXPECT_EQ(t->IntervaloExecMensal(), "00:30:00");
  t.reset();

  Chave("DT_BASE_ESTATI", Dia(2023, 6, 14) + Hora(9, 30));
  // The stored date carries 09:30, but walks step by whole days, so only the date part may come
  // back.
  EXPECT_EQ(Thread()->DtBaseCalculo(), Dia(2023, 6, 14));
  VYNIni::SetValue(conn_, kSecaoColetor, "INTERVALO_ESTA_MENSAL", "25:99");
  try {
    // A bad interval in the database stops construction, and the message must name both the key
    // and the text found. The explicit failure after this call matters because otherwise a
    // constructor that accepted the value would let the test pass.
    Thread();
    ADD_FAILURE() << "constructed";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("INTERVALO_ESTA_MENSAL inválido: \"25:99\""), std::string::npos) << e.what();
  }
}

TEST_F(EstatisticasTest, EachKindRunsFirstOneIntervalAfterTheStart) {
  Chave("DT_BASE_ESTATI", Dia(2024, 3, 5));
  const TDateTime inicio = Dia(2024, 3, 5) + Hora(10, 0);
  auto t = Iniciar<DBThreadEstatisticas>(alias_, log_, nullptr, false, relogio_.Funcao());
  // The clock may move only after the thread has written its schedule from the 10:00 start. Moving
  // it earlier would shift the first due times that the following lines check.
  ASSERT_TRUE(test::Eventually([&] { return log_->Tamanho() >= 12; }));
  EXPECT_TRUE(Logou("\tPróxima execução às 11:00:00 (Daqui a 01:00:00hrs).")) << Log();
  EXPECT_TRUE(Logou("\tPróxima execução às 13:00:00 (Daqui a 03:00:00hrs).")) << Log();
  EXPECT_TRUE(Logou("\tPróxima execução às 14:00:00 (Daqui a 04:00:00hrs).")) << Log();
  EXPECT_TRUE(Logou("Iniciando cálculo de estatísticas semanais...")) << Log();
  // A clock position and the total runs per kind expected once that pass is over. Missed intervals
  // are not made up: after the 11:00:01 run the daily kind is due at 12:00:01, yet the jump to
  // 13:00:01 adds one run, not two. That run moves it on again, so 14:00:01 brings only the
  // monthly kind and 15:00:02 the third daily run.
  struct Passo {
    TDateTime hora;
    uint64_t diarias, semanais, mensais;
  };
  // Each run restarts its kind's interval from its own end.
  const Passo passos[] = {
      {Hora(11, 0, 1), 1, 0, 0},
      {Hora(13, 0, 1), 2, 1, 0},
      {Hora(14, 0, 1), 2, 1, 1},
      {Hora(15, 0, 2), 3, 1, 1},
  };
  // Counts passes of the loop, not runs of a kind: the second pass runs both the daily and the
  // weekly statistics but raises this by one.
  uint64_t passes = 0;
  for (const Passo& p : passos) {
    SCOPED_TRACE(FormatDateTime("hh:nn:ss", p.hora));
    // Subtracting ten hours from the start gives midnight of the same day, to which the step's
    // time of day is added.
    relogio_.Definir(inicio - Hora(10, 0) + p.hora);
    ASSERT_TRUE(t->AguardarExecucoes(++passes, kLimite)) << Log();
    EXPECT_EQ(t->ExecucoesDiarias(), p.diarias);
    EXPECT_EQ(t->ExecucoesSemanais(), p.semanais);
    EXPECT_EQ(t->ExecucoesMensais(), p.mensais);
    EXPECT_EQ(t->UltimoErro(), "");
  }
  // Only the weekly kind, before its interval.
  t->ForceExecuteSemanal = true;
  ASSERT_TRUE(t->AguardarExecucoes(++passes, kLimite));
  // Reads the three totals as digits: 3 daily, 2 weekly and 1 monthly give 321, so only the weekly
  // count moved. After the full forced pass each digit rises by one, giving 432.
  EXPECT_EQ(t->ExecucoesDiarias() * 100 + t->ExecucoesSemanais() * 10 + t->ExecucoesMensais(), 321u);
  // The run must clear the flag itself; if it stayed set, every later pass would be forced again.
  EXPECT_FALSE(t->ForceExecuteSemanal.load());
  // All three.
  t->ForceExecute = true;
  ASSERT_TRUE(t->AguardarExecucoes(++passes, kLimite));
  EXPECT_EQ(t->ExecucoesDiarias() * 100 + t->ExecucoesSemanais() * 10 + t->ExecucoesMensais(), 432u);
  EXPECT_FALSE(t->ForceExecute.load());
  EXPECT_TRUE(Logou("Iniciando cálculo estatísticas Mensais em \"05/03/2024 15:00:02\"")) << Log();
  EXPECT_TRUE(Logou("Aguardando 03:00:00hrs. para próximo cálculo de estatísticas Semanais...")) << Log();
  // The elapsed time is zero because it is measured on the test's clock, which stands still during
  // a run.
  EXPECT_TRUE(Logou("\tTempo decorrido: 00:00:00.000 hrs.")) << Log();
  EXPECT_TRUE(Logou("Terminando cálculo de estatísticas diarias em \"05/03/2024 15:00:02\"")) << Log();
}

TEST_F(EstatisticasTest, TwoStatisticsThreadsNeverRunTogether) {
  Chave("DT_BASE_ESTATI", Dia(2024, 2, 20));
  // Both threads write into the same list, since only a shared count of active runs can show an
  // overlap between them.
  auto lista = std::make_shared<ListaTeste>();
  auto a = Iniciar<DBThreadEstatisticas>(alias_, lista, nullptr, false, relogio_.Funcao());
  auto b = Iniciar<DBThreadEstatisticas>(alias_, lista, nullptr, false, relogio_.Funcao());
  a->ForceExecute = true;
  b->ForceExecute = true;
  ASSERT_TRUE(a->AguardarExecucoes(1, kLimite));
  ASSERT_TRUE(b->AguardarExecucoes(1, kLimite));
  // A kind that found the flag taken still ran once the other was done; a
  // thread's kinds need not run in one pass, so each count is waited for.
  ASSERT_TRUE(test::Eventually([&] {
    // The condition lets the daily total pass 2 so that the exact check after the wait, not a
    // timeout, reports a surplus run.
    return b->ExecucoesMensais() == 1 && a->ExecucoesMensais() == 1 &&
           a->ExecucoesDiarias() + b->ExecucoesDiarias() >= 2;
  }));
  EXPECT_EQ(a->ExecucoesDiarias() + b->ExecucoesDiarias(), 2u);
  EXPECT_EQ(lista->Maximo(), 1);
}

// With no progress keys, the default date of 11 January 2021 acts as the point already reached,
// even though the base date is earlier. The walks start in December 2020, log each earlier period
// as already calculated and store rows only from the default on.
TEST_F(EstatisticasTest, WalksWithoutProgressKeysStartAtTheDefaultDate) {
  Chave("DT_BASE_ESTATI", Dia(2020, 12, 30));
  relogio_.Definir(Dia(2021, 1, 20) + Hora(8, 0));
  auto t = Thread();
  t->CalcularEstatisticasDiarias(1, t->DtBaseCalculo());
  t->CalcularEstatisticasSemanais(1, t->DtBaseCalculo());
  t->CalcularEstatisticasMensais(1, t->DtBaseCalculo());
  // Days 11 to 20 of January; the weeks of 11 and 18 January; January.
  EXPECT_EQ(Linhas(3), 10);
  EXPECT_EQ(Linha(3, 2021, 1, 2, 11).RowCount(), 1u);
  EXPECT_EQ(Linha(3, 2021, 1, 1, 10).RowCount(), 0u);
  // 11 January 2021 is a Monday, so the default date opens week 2; the clock's day, the 20th,
  // falls in week 3.
  EXPECT_EQ(Linhas(2), 2);
  EXPECT_EQ(Linha(2, 2021, 1, 2, 0).RowCount(), 1u);
  EXPECT_EQ(Linhas(1), 1);
  EXPECT_EQ(Linha(1, 2021, 1, 0, 0).RowCount(), 1u);
  EXPECT_EQ(LerChave("DT_ULT_CALC_ESTATISTICA_DIARIO"), Dia(2021, 1, 20));
  // Each key holds the first day of the last period walked, not the day of the run: Monday the
  // 18th for weeks and the 1st for months.
  EXPECT_EQ(LerChave("DT_ULT_CALC_ESTATISTICA_SEMANAL"), Dia(2021, 1, 18));
  EXPECT_EQ(LerChave("DT_ULT_CALC_ESTATISTICA_MENSAL"), Dia(2021, 1, 1));
  EXPECT_TRUE(Logou("\t\t\tDia \"07/01/2021\" já calculado anteriormente, seguindo para o próximo dia...")) << Log();
  EXPECT_TRUE(Logou("\t\tCalculando estatísticas diárias da empresa para o dia \"14/01/2021\"")) << Log();
  EXPECT_TRUE(Logou("\t\t\tSemana \"53/2020\" já calculada anteriormente, seguindo para a próxima semana...")) << Log();
  EXPECT_TRUE(Logou("\t\tCalculando estatísticas para o mês da empresa \"12/2020\"")) << Log();
  EXPECT_TRUE(Logou("\t\t\tMês \"12/2020\" já calculado anteriormente, seguindo para o próximo mês...")) << Log();
  EXPECT_TRUE(Logou("\tCalculo de estatísticas mensais para a empresa terminado com sucesso!")) << Log();

  // A restart resumes from the keys: only the last period of each kind again.
  const std::string codigo = Linha(3, 2021, 1, 2, 12).Get(0, "CODIGO").AsString();
  // Day 20 is where the daily key stands and day 15 lies before it. Deleting both shows where the
  // walk resumes: the 20th is calculated again, the 21st is new, and the gap on the 15th stays.
  conn_.Execute("delete from TKPI where TIPO_INDICADOR = 3 and DIA in (15, 20)");
  relogio_.Definir(Dia(2021, 1, 21) + Hora(8, 0));
  auto outra = Thread();
  outra->CalcularEstatisticasDiarias(1, outra->DtBaseCalculo());
  EXPECT_EQ(Linha(3, 2021, 1, 3, 15).RowCount(), 0u);
  EXPECT_EQ(Linha(3, 2021, 1, 3, 20).RowCount(), 1u);
  EXPECT_EQ(Linha(3, 2021, 1, 3, 21).RowCount(), 1u);
  // The same code proves that the row of the 12th was neither deleted nor created anew by the
  // second walk.
  EXPECT_EQ(Linha(3, 2021, 1, 2, 12).Get(0, "CODIGO").AsString(), codigo);
  EXPECT_EQ(codigo.size(), 15u);
}

TEST_F(EstatisticasTest, WeeksAcrossYearEndsEachGetTheirOwnRow) {
  Chave("DT_BASE_ESTATI", Dia(2024, 12, 25));  // mid-week: the walk starts at its Monday
  relogio_.Definir(Dia(2025, 1, 8) + Hora(8, 0));
  auto t = Thread();
  t->CalcularEstatisticasSemanais(1, t->DtBaseCalculo());
  // The Mondays are 23 December, 30 December and 6 January, which are week 52 of 2024 and weeks 1
  // and 2 of 2025. Keying by the Monday's calendar year would file the middle one under 2024.
  EXPECT_EQ(Linhas(2), 3);
  EXPECT_EQ(Linha(2, 2024, 12, 52, 0).RowCount(), 1u);
  EXPECT_EQ(Linha(2, 2025, 12, 1, 0).RowCount(), 1u);  // Monday 30 December
  EXPECT_EQ(Linha(2, 2025, 1, 2, 0).RowCount(), 1u);
  EXPECT_TRUE(Logou("\t\tCalculando estatísticas da empresa para a semana \"1/2025\"")) << Log();

  // A key past today: the weeks before are walked, the current one still
  // calculated, by its ISO week-year (28 December 2026 to 3 January 2027).
  conn_.Execute("delete from TKPI");
  Chave("DT_ULT_CALC_ESTATISTICA_SEMANAL", Dia(2027, 2, 1));
  relogio_.Definir(Dia(2027, 1, 1) + Hora(8, 0));
  // The walk starts on Monday 21 December 2026, week 52, which is skipped because the key is
  // later. Week 53 holds today and is calculated in spite of the key, so exactly one row results.
  t->CalcularEstatisticasSemanais(1, Dia(2026, 12, 21));
  EXPECT_EQ(Linhas(2), 1);
  EXPECT_EQ(Linha(2, 2026, 12, 53, 0).RowCount(), 1u);
  EXPECT_TRUE(Logou("\t\t\tSemana \"52/2026\" já calculada anteriormente, seguindo para a próxima semana...")) << Log();
}

TEST_F(EstatisticasTest, AnExistingRowWithoutACodeIsAdoptedNotDuplicated) {
  // A month row for March 2024 with a figure already in it but no usable code. Looking up the
  // period's code must fill in this row and keep its 0.5.
  conn_.Execute(
      "insert into TKPI (COD_EMPRESA, CODIGO, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, OEE) values "
      "(1, '', 1, 2024, 3, 0, 0, 0.5)");
  auto t = Thread();
  const std::string codigo = t->ObterCodigoKpi(1, PeriodoMes(Dia(2024, 3, 5)));
  EXPECT_EQ(codigo.size(), 15u);
  // Another day of the same month leads to the same period and must return the stored code, not
  // generate a second one.
  EXPECT_EQ(t->ObterCodigoKpi(1, PeriodoMes(Dia(2024, 3, 20))), codigo);
  EXPECT_EQ(Linhas(1), 1);
  EXPECT_DOUBLE_EQ(Linha(1, 2024, 3, 0, 0).Get(0, "OEE").AsFloat(), 0.5);
  EXPECT_NE(t->ObterCodigoKpi(1, PeriodoDia(Dia(2024, 3, 5))), codigo);
}

// ---- figures --------------------------------------------------------------------------------

class FigurasTest : public EstatisticasTest {
 protected:
  // Inserts an approved service. Its waiting time goes to a separate table and only when it is
  // zero or more, so the default of -1 leaves the service without an indicator row. Callers pass 0
  // for a date the service does not have.
  void Servico(int os, int concluido, int cancelado, TDateTime conclusao, TDateTime prevista, TDateTime aprovacao,
               double espera = -1) {
    data::Params p{{"OS", os}, {"C", concluido}, {"X", cancelado}};
    DefinirData(p, "DC", conclusao);
    DefinirData(p, "DP", prevista);
    DefinirData(p, "DA", aprovacao);
    conn_.Execute(
        "insert into TOS (COD_EMPRESA, CODIGO, N_OS, CONCLUIDO, CANCELADO, APROVADO, DT_CONCLUSAO, "
        "DT_PREVISTA, DT_APROVACAO) values (1, :OS, 'x', :C, :X, 1, :DC, :DP, :DA)",
        p);
    if (espera >= 0)
      conn_.Execute("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_TEMPO_ESPERA) values (1, :OS, :E)",
                    {{"OS", os}, {"E", espera}});
  }
  // Creates the sub-order and then its indicator row, whose percentage tells a finished order from
  // one still open.
  void Ordem(int os, int osAux, double percentual, double espera, TDateTime primeiro) {
    SubOrdem(os, osAux);
    data::Params p{{"OS", os}, {"X", osAux}, {"P", percentual}, {"E", espera}};
    DefinirData(p, "D", primeiro);
    conn_.Execute(
        "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL, PCP_TEMPO_ESPERA, "
        "PCP_OS_DT_PRIMEIRO_APONT) values (1, :OS, :X, :P, :E, :D)",
        p);
  }
  // Writes a process in two places: hours and state in TPRO_PRO, dates and waiting time in
  // TKPI_PRO_PRO, joined by order, sub-order and code. It does not create the sub-order, so Ordem
  // or SubOrdem has to be called first.
  void Proc(int os, int osAux, const std::string& codigo, int finalizado, double estimadas, double realizadas,
            TDateTime ultimo, TDateTime finalizacao = 0, TDateTime concluAnterior = 0, TDateTime primeiro = 0,
            double espera = 0) {
    data::Params p{{"OS", os}, {"X", osAux}, {"C", codigo}, {"F", finalizado}, {"HE", estimadas}, {"HR", realizadas}};
    DefinirData(p, "DF", finalizacao);
    conn_.Execute(
        "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, FINALIZADO, HR_ESTIMADAS, "
        "HS_REALIZADAS, DT_FINALIZACAO) values (1, :C, :OS, :X, :F, :HE, :HR, :DF)",
        p);
    data::Params k{{"OS", os}, {"X", osAux}, {"C", codigo}, {"E", espera}};
    DefinirData(k, "U", ultimo);
    DefinirData(k, "A", concluAnterior);
    DefinirData(k, "P", primeiro);
    conn_.Execute(
        "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO, PCP_DT_ULTIMO_APONT, "
        "PCP_DT_CONCLU_PP_ANTERIOR, PCP_DT_PRIMEIRO_APONT, PCP_TEMPO_ESPERA) values (1, :OS, :X, :C, :U, "
        ":A, :P, :E)",
        k);
  }
  // Splits start and end into separate date and time columns, which the calculation has to join
  // again. Machine 4 and employee 12 are fixed, and the type's name is built from its code, so
  // type 7 is stored as "Tipo 7".
  void Registro(int codigo, int tipo, TDateTime inicio, TDateTime fim, double horas, double parada) {
    conn_.Execute(
        "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_TP_MAQUINA, TP_MAQUINA, COD_MAQUINA, MAQUINA, "
        "COD_FUNCIONARIO, FUNCIONARIO, DATA, INICIO, DATA_FIM, FIM, TOTAL_HS, TOTAL_HS_PARADA) values (1, "
        ":C, :T, 'Tipo ' || :T, 4, 'Torno', 12, 'Ana', :D, :I, :DF, :F, :H, :P)",
        {{"C", codigo},
         {"T", tipo},
         {"D", test::Data(DateOf(inicio))},
         {"I", test::Data(TimeOf(inicio))},
         {"DF", test::Data(DateOf(fim))},
         {"F", test::Data(TimeOf(fim))},
         {"H", horas},
         {"P", parada}});
  }
  // Stores one machine's figures under the key of the chosen kind, with week 0 for months and day
  // 0 for anything but days. The figures are Values so that a test can leave one null.
  void Oee(int maquina, TipoPeriodo tipo, const Periodo& p, Value perf, Value disp, Value qual, Value oee) {
    conn_.Execute(
        "insert into TOEE (COD_EMPRESA, COD_MAQUINA, NOME_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, "
        "PERFORMANCE, DISPONIBILIDADE, QUALIDADE, OEE) values (1, :M, :N, :T, :A, :ME, :S, :D, :PF, "
        ":DS, :Q, :O)",
        {{"M", maquina},
         {"N", "Maq " + std::to_string(maquina)},
         {"T", static_cast<int>(tipo)},
         {"A", p.ano},
         {"ME", p.mes},
         {"S", tipo == TipoPeriodo::kMes ? 0 : p.semana},
         {"D", tipo == TipoPeriodo::kDia ? p.dia : 0},
         {"PF", perf},
         {"DS", disp},
         {"Q", qual},
         {"O", oee}});
  }
  // Calculates each day from base up to the day on the clock, so a test that wants more than one
  // day must move the clock first.
  void CalcularDias(TDateTime base) {
    auto t = Thread();
    t->CalcularEstatisticasDiarias(1, base);
  }
};

TEST_F(FigurasTest, ServiceAndServiceOrderFiguresOfADay) {
  const TDateTime d5 = Dia(2024, 3, 5), d6 = Dia(2024, 3, 6);
  Servico(1, 1, 0, d5 + Hora(23, 59, 59) + EncodeTime(0, 0, 0, 999), d6, 0);  // last moment of the 5th, on time
  Servico(2, 1, 0, d6, d6, 0);                                                // first moment of the 6th
  Servico(3, 1, 0, d5, Dia(2024, 3, 4), 0);                                   // late
  Servico(4, 1, 1, d5 + Hora(10, 0), d6, 0);                                  // cancelled
  Servico(5, 0, 0, 0, d6 + 10, d5 + Hora(8, 0), 2.75);
  Servico(6, 0, 0, 0, d6 + 10, Dia(2024, 3, 1), 1.5);
  Ordem(5, 1, 100, 0.5, d5 + Hora(9, 0));
  Ordem(5, 2, 90, 3.25, 0);
  Proc(5, 1, "A", 1, 2, 3, d5, d5 + Hora(9, 0));
  Proc(5, 1, "B", 1, 4, 4, d5, d5 + Hora(11, 0));
  Proc(5, 2, "C", 1, 0, 1, d5, d5 + Hora(12, 0));
  relogio_.Definir(d6 + Hora(10, 0));
  CalcularDias(d5);
  const MemTable dia5 = Linha(3, 2024, 3, 10, 5);
  ASSERT_EQ(dia5.RowCount(), 1u) << Log();
  // Services 1 and 3 count. Service 2 finishes at midnight, which already belongs to the 6th, and
  // service 4 is cancelled. Service 3 was due on the 4th, so one of two was on time and the next
  // figure is 50.
  EXPECT_EQ(dia5.Get(0, "QTDE_SERVICOS_CONCLU").AsInteger(), 2);
  EXPECT_DOUBLE_EQ(dia5.Get(0, "PERC_SERV_CONC_DT_ENTREGA").AsFloat(), 50);
  EXPECT_EQ(dia5.Get(0, "QTDE_SERVICOS_INICIA").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(dia5.Get(0, "MAIOR_ESPERA_SERV").AsFloat(), 2.75);
  EXPECT_EQ(dia5.Get(0, "MAIOR_ESPERA_SERV_CODIGO").AsInteger(), 5);
  // Sub-order 2 also has a process finished on the 5th but stands at 90 percent, so only sub-order
  // 1 counts.
  EXPECT_EQ(dia5.Get(0, "QTDE_ORDEM_SERVICO_CONCLU").AsInteger(), 1);  // two processes, one order
  EXPECT_EQ(dia5.Get(0, "QTDE_ORDEM_SERVICO_INICIA").AsInteger(), 1);
  EXPECT_DOUBLE_EQ(dia5.Get(0, "MAIOR_ESPERA_OS").AsFloat(), 3.25);
  EXPECT_EQ(dia5.Get(0, "MAIOR_ESPERA_OS_COD_SERV").AsInteger(), 5);
  EXPECT_EQ(dia5.Get(0, "MAIOR_ESPERA_OS_COD_OS").AsInteger(), 2);
  const MemTable dia6 = Linha(3, 2024, 3, 10, 6);
  ASSERT_EQ(dia6.RowCount(), 1u);
  EXPECT_EQ(dia6.Get(0, "QTDE_SERVICOS_CONCLU").AsInteger(), 1);
  // Service 2 is due on the 6th and finishes on that same date, which counts as on time.
  EXPECT_DOUBLE_EQ(dia6.Get(0, "PERC_SERV_CONC_DT_ENTREGA").AsFloat(), 100);
  EXPECT_EQ(dia6.Get(0, "QTDE_ORDEM_SERVICO_CONCLU").AsInteger(), 0);
  EXPECT_TRUE(Logou("\t\t\t\tQuantidade de serviços concluídos dentro da data de entrega...")) << Log();
  EXPECT_EQ(Log().find("Erro"), std::string::npos) << Log();
}

TEST_F(FigurasTest, ProcessFiguresOfADay) {
  const TDateTime d5 = Dia(2024, 3, 5);
  // The two flags are stop reason and inactive: type 1 is active production, type 2 is inactive,
  // and types 7 and 9 are stops, 9 being the setup reason set by the fixture.
  conn_.Execute(
      "insert into TTP_MAQU (COD_EMPRESA, CODIGO, MOTIVO_PARADA, INATIVO) values (1, 1, 0, 0), "
      "(1, 2, 0, 1), (1, 7, 1, 0), (1, 9, 1, 0)");
  Servico(5, 0, 0, 0, 0, 0);
  SubOrdem(5, 1);
  SubOrdem(5, 2);
  Proc(5, 1, "P1", 1, 2, 3, d5 + Hora(9, 0));
  Proc(5, 1, "P2", 1, 4, 4, d5 + Hora(16, 0), 0, d5 + Hora(9, 0), d5 + Hora(10, 0), 1.25);
  Proc(5, 2, "P3", 1, 0, 1, d5 + Hora(12, 0));
  Proc(5, 2, "P4", 0, 4, 1, d5 + Hora(12, 0), 0, d5 + Hora(8, 0), Dia(2024, 3, 4), 5);
  Proc(5, 2, "P5", 1, 1, 9, Dia(2024, 3, 4));  // another day
  Registro(1, 1, d5 + Hora(8, 0), d5 + Hora(10, 0), 2, 0);
  Registro(2, 2, d5 + Hora(8, 0), d5 + Hora(9, 0), 1, 0);
  Registro(3, 7, d5 + Hora(13, 14, 15) + EncodeTime(0, 0, 0, 678), d5 + Hora(13, 44), 0.5, 0.5);
  Registro(4, 9, d5 + Hora(14, 0), d5 + Hora(14, 45), 0.75, 0.9);
  Registro(5, 1, Dia(2024, 3, 6) + Hora(8, 0), Dia(2024, 3, 6) + Hora(16, 0), 8, 3);
  CalcularDias(d5);
  const MemTable r = Linha(3, 2024, 3, 10, 5);
  ASSERT_EQ(r.RowCount(), 1u) << Log();
  // P1, P2 and P3 are finished with their last entry on the 5th. P4 is still open, so it appears
  // only in the started count of 4, and P5's last entry was the day before.
  EXPECT_EQ(r.Get(0, "QTDE_OP_CONCLU").AsInteger(), 3);
  EXPECT_EQ(r.Get(0, "QTDE_OP_INICIA").AsInteger(), 4);
  // The ratio is hours worked over hours estimated: 3 / 2 = 1.5 for P1 and 4 / 4 = 1 for P2. P3
  // has no estimate to divide by, and the open P4 does not take the best place with its 1 / 4.
  EXPECT_DOUBLE_EQ(r.Get(0, "PIOR_REL_TMP_PRD").AsFloat(), 1.5);
  EXPECT_EQ(r.Get(0, "PIOR_REL_TMP_PRD_COD_SERV").AsInteger() * 10 + r.Get(0, "PIOR_REL_TMP_PRD_COD_OS").AsInteger(),
            51);
  EXPECT_EQ(r.Get(0, "PIOR_REL_TMP_PRD_COD_OP").AsString(), "P1");
  EXPECT_DOUBLE_EQ(r.Get(0, "MELH_REL_TMP_PRD").AsFloat(), 1);  // exactly on estimate
  EXPECT_EQ(r.Get(0, "MELH_REL_TMP_PRD_COD_OP").AsString(), "P2");
  // Taken from the total hours of record 4, not from its 0.9 stop hours. Production likewise has
  // only the 2 hours of record 1, since record 2 is of an inactive type and record 5 falls on the
  // next day.
  EXPECT_DOUBLE_EQ(r.Get(0, "TOTAL_HRS_SETUP").AsFloat(), 0.75);
  EXPECT_DOUBLE_EQ(r.Get(0, "TOTAL_HRS_PRODUCAO").AsFloat(), 2);
  EXPECT_DOUBLE_EQ(r.Get(0, "TOTAL_HRS_MOTIVO_PARADA").AsFloat(), 0.5);
  // The total adds 1.25 from P2 and 5 from P4. The largest wait is still P2's, because P4 enters
  // the sum but not the ranking.
  EXPECT_DOUBLE_EQ(r.Get(0, "TOTAL_HRS_TEMPO_ESPERA").AsFloat(), 6.25);
  EXPECT_DOUBLE_EQ(r.Get(0, "MAIOR_ESPERA_OP").AsFloat(), 1.25);
  EXPECT_EQ(r.Get(0, "MAIOR_ESPERA_OP_COD_OP").AsString(), "P2");
  EXPECT_DOUBLE_EQ(r.Get(0, "MAIOR_TMPO_MP").AsFloat(), 0.5);
  // The start is joined from its date and time columns and must keep the milliseconds.
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_DT_INICIO").AsDateTime(), d5 + Hora(13, 14, 15) + EncodeTime(0, 0, 0, 678));
  // For the longest stop this column holds the code of the time record, 3, as text and not a
  // process code.
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_COD_OP").AsString(), "3");
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_COD_MP").AsInteger(), 7);
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_NOME_MP").AsString(), "Tipo 7");
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_COD_MAQ").AsInteger(), 4);
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_NOME_MAQ").AsString(), "Torno");
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_COD_FUNCIO").AsInteger(), 12);
  EXPECT_EQ(r.Get(0, "MAIOR_TMPO_MP_NOME_FUNCIO").AsString(), "Ana");
  EXPECT_EQ(Log().find("Erro"), std::string::npos) << Log();
}

TEST_F(FigurasTest, OeeRankingsPerPeriodKind) {
  const TDateTime d5 = Dia(2024, 3, 5);
  const Periodo dia = PeriodoDia(d5), semana = PeriodoSemana(d5), mes = PeriodoMes(d5);
  Oee(1, TipoPeriodo::kDia, dia, 0.9, 0.8, Value(), 0.7);
  Oee(2, TipoPeriodo::kDia, dia, 0.7, 0.95, 0.99, 0.6);
  Oee(3, TipoPeriodo::kSemana, semana, 0.5, 0.5, 0.5, 0.25);
  Oee(2, TipoPeriodo::kMes, mes, 0.8, 0.8, 0.8, 0.512);
  Oee(3, TipoPeriodo::kDia, PeriodoDia(Dia(2024, 3, 4)), 1, 1, 1, 1);  // another day
  auto t = Thread();
  // ObterCodigoKpi has to come first, because it makes sure the period's row exists for the
  // ranking to update. Calling the ranking directly leaves out the walks and the other figures.
  for (const Periodo* p : {&dia, &semana, &mes}) t->CalcularEstatisticasOee(1, t->ObterCodigoKpi(1, *p), *p);
  const MemTable d = Linha(3, 2024, 3, 10, 5);
  ASSERT_EQ(d.RowCount(), 1u);
  struct Caso {
    const char* prefixo;
    double valor;
    int maquina;
  };
  // Expected machine and value for each column prefix. Machine 1 has no quality figure, yet it
  // ranks worst: its null sorts first, and what is stored is 0 with that machine's code and name.
  const Caso casos[] = {
      {"MELHOR_PERFOR", 0.9, 1}, {"PIOR_PERFOR", 0.7, 2},    {"MELHOR_DISPON", 0.95, 2},
      {"PIOR_DISPON", 0.8, 1},   {"MELHOR_QUALID", 0.99, 2},  // NULLs last when descending
      {"PIOR_QUALID", 0, 1},                                  // and first when ascending
      {"MELHOR_OEE", 0.7, 1},    {"PIOR_OEE", 0.6, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.prefixo);
    const std::string p = c.prefixo;
    EXPECT_DOUBLE_EQ(d.Get(0, p).AsFloat(), c.valor);
    EXPECT_EQ(d.Get(0, p + "_COD_MAQ").AsInteger(), c.maquina);
    EXPECT_EQ(d.Get(0, p + "_NOME_MAQ").AsString(), "Maq " + std::to_string(c.maquina));
  }
  const MemTable s = Linha(2, 2024, 3, 10, 0);
  ASSERT_EQ(s.RowCount(), 1u);
  // With a single machine in the week, the same machine is both best and worst.
  EXPECT_EQ(s.Get(0, "MELHOR_OEE_COD_MAQ").AsInteger(), 3);
  EXPECT_EQ(s.Get(0, "PIOR_OEE_NOME_MAQ").AsString(), "Maq 3");
  const MemTable m = Linha(1, 2024, 3, 0, 0);
  ASSERT_EQ(m.RowCount(), 1u);
  EXPECT_DOUBLE_EQ(m.Get(0, "MELHOR_OEE").AsFloat(), 0.512);
  EXPECT_EQ(m.Get(0, "MELHOR_OEE_COD_MAQ").AsInteger(), 2);
}

TEST_F(FigurasTest, AnEmptyDayStoresZerosAndEmptyTexts) {
  CalcularDias(Dia(2024, 3, 5));
  const MemTable r = Linha(3, 2024, 3, 10, 5);
  ASSERT_EQ(r.RowCount(), 1u) << Log();
  for (const char* c : {"QTDE_SERVICOS_CONCLU", "PERC_SERV_CONC_DT_ENTREGA", "MAIOR_ESPERA_SERV",
                        "MAIOR_ESPERA_SERV_CODIGO", "QTDE_ORDEM_SERVICO_CONCLU", "MAIOR_ESPERA_OS_COD_OS",
                        "QTDE_OP_CONCLU", "PIOR_REL_TMP_PRD", "PIOR_REL_TMP_PRD_COD_SERV", "TOTAL_HRS_SETUP",
                        "MAIOR_TMPO_MP", "MAIOR_TMPO_MP_COD_MAQ", "MELHOR_OEE", "PIOR_OEE_COD_MAQ"}) {
    SCOPED_TRACE(c);
    // Each column must hold a stored zero, which is different from a column that was never
    // written.
    EXPECT_FALSE(r.Get(0, c).IsNull());
    EXPECT_EQ(r.Get(0, c).AsFloat(), 0);
  }
  for (const char* c : {"PIOR_REL_TMP_PRD_COD_OP", "MAIOR_TMPO_MP_NOME_FUNCIO", "MELHOR_OEE_NOME_MAQ"})
    EXPECT_EQ(r.Get(0, c).AsString(), "") << c;
  // An absent date has no zero form here, so this column alone stays null.
  EXPECT_TRUE(r.Get(0, "MAIOR_TMPO_MP_DT_INICIO").IsNull());
  EXPECT_EQ(Log().find("Erro"), std::string::npos) << Log();
}

TEST_F(FigurasTest, FailingFiguresAndUpdatesAreLoggedAndTheNextGroupsRun) {
  Servico(1, 1, 0, Dia(2024, 3, 5) + Hora(9, 0), Dia(2024, 3, 6), 0);
  // Three different failures: this missing column breaks the update of the whole process group,
  // dropping TOEE makes the ranking lookups fail, and the missing waiting time spoils a single
  // figure of the order group.
  conn_.Execute("alter table TKPI drop column TOTAL_HRS_SETUP");
  conn_.Execute("drop table TOEE");
  conn_.Execute("alter table TKPI_OS_AUX drop column PCP_TEMPO_ESPERA");
  CalcularDias(Dia(2024, 3, 5));
  const MemTable r = Linha(3, 2024, 3, 10, 5);
  ASSERT_EQ(r.RowCount(), 1u) << Log();
  EXPECT_EQ(r.Get(0, "QTDE_SERVICOS_CONCLU").AsInteger(), 1);
  EXPECT_TRUE(r.Get(0, "QTDE_OP_CONCLU").IsNull());  // its update failed
  // A failed lookup is replaced by 0 and still stored, whereas a failed update leaves its whole
  // group null, as with QTDE_OP_CONCLU above.
  EXPECT_EQ(r.Get(0, "MELHOR_OEE").AsFloat(), 0);
  EXPECT_FALSE(r.Get(0, "MELHOR_OEE").IsNull());
  EXPECT_TRUE(Logou("\t\t\t\t\tErro ao calcular estatísticas de processo produtivo!")) << Log();
  EXPECT_TRUE(Logou("\t\tErro no cálculo: \"Calcular_Oee\" (Diário, Melhor)")) << Log();
  EXPECT_TRUE(Logou("\t\tErro no cálculo: \"Calcular_Oee\" (Diário, Pior)")) << Log();
  EXPECT_TRUE(Logou("\t\tErro no cálculo: \"Calcular_OrdemServico_MAIOR_ESPERA_OS\"")) << Log();
  EXPECT_EQ(r.Get(0, "MAIOR_ESPERA_OS").AsFloat(), 0);
  EXPECT_TRUE(Logou("\tCalculo de estatísticas diárias para a empresa terminado com sucesso!")) << Log();
  // Errors in single figures do not hold the walk back, so the day counts as done and a restart
  // goes on from it.
  EXPECT_EQ(LerChave("DT_ULT_CALC_ESTATISTICA_DIARIO"), Dia(2024, 3, 5));
}

TEST_F(EstatisticasTest, ARunThatFailsLogsItsErrorAndIsNotRetriedAtOnce) {
  Chave("DT_BASE_ESTATI", Dia(2024, 3, 5));
  conn_.Execute("drop table TKPI");
  auto t = Iniciar<DBThreadEstatisticas>(alias_, log_, nullptr, false, relogio_.Funcao());
  t->ForceExecute = true;
  // A failed run still counts as a pass; otherwise this wait would run into its limit.
  ASSERT_TRUE(t->AguardarExecucoes(1, kLimite));
  EXPECT_NE(t->UltimoErro(), "");
  EXPECT_TRUE(Logou("\t\tERRO ao executar cálculo de estatísticas diarias!")) << Log();
  EXPECT_TRUE(Logou("\t\tERRO ao executar cálculo de estatísticas Mensais!")) << Log();
  EXPECT_FALSE(t->ForceExecute.load());
  // The key still moved to the period that failed.
  EXPECT_EQ(LerChave("DT_ULT_CALC_ESTATISTICA_DIARIO"), Dia(2024, 3, 5));
  // The flag is cleared and the clock stands still, so nothing is due and no second pass may
  // begin. A thread that retried in a loop would complete one within this time.
  EXPECT_FALSE(t->AguardarExecucoes(2, 300ms));
}

TEST_F(EstatisticasTest, TerminateStopsAWalkWithinASecond) {
  Chave("DT_BASE_ESTATI", Dia(2000, 1, 1));
  Chave("DT_ULT_CALC_ESTATISTICA_DIARIO", Dia(2000, 1, 1));
  // From 2000 to 2030 the walk has nearly 11,000 days ahead of it, so fewer than 10,000 rows at
  // the end show that it stopped midway.
  relogio_.Definir(Dia(2030, 1, 1));
  auto t = Iniciar<DBThreadEstatisticas>(alias_, log_, nullptr, false, relogio_.Funcao());
  t->ForceExecute = true;
  // Waiting for a few rows makes sure that the stop arrives during the walk and not before it
  // begins.
  ASSERT_TRUE(test::Eventually([&] { return Linhas(3) >= 3; })) << Log();
  // Real time is needed here, since the test's clock does not advance.
  const auto inicio = std::chrono::steady_clock::now();
  t->Terminate();
  t->WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, test::kWaitLimit);
  EXPECT_LT(Linhas(3), 10000);
  EXPECT_EQ(Log().find("ERRO ao executar"), std::string::npos) << Log();
}

// The sample plant as local runs load it: a statistics run fills this
// week's row, the one the dashboards read.
TEST(EstatisticasAmostra, TheSamplePlantGetsThisWeeksFigures) {
  const std::string db = test::FreshDatabase(test::SharedCluster(), "estat_amostra");
  data::Connection c = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(c, f);
  const std::string alias = "DBT_ESTAT_AMOSTRA_" + std::to_string(getpid());
  // The thread opens its database by alias, so the alias must be registered before it is built.
  // The process id keeps it apart from that of another run on the same machine.
  data::ConnectionManager::Instance().AddDefinition(alias, test::PgParams(test::SharedCluster(), db));
  auto log = std::make_shared<ListaTeste>();
  {
    // Built without a clock, so it works on the real date. The enclosing block destroys it before
    // its connection definition is removed.
    DBThreadEstatisticas t(alias, log, nullptr, false);
    // The base is the first day of the previous month: on 5 March, the month's start less one day
    // is in February, whose period begins on 1 February.
    EXPECT_EQ(t.DtBaseCalculo(), PeriodoMes(PeriodoMes(Now()).inicio - 1).inicio);
    t.CalcularEstatisticasDiarias(1, t.DtBaseCalculo());
    t.CalcularEstatisticasSemanais(1, t.DtBaseCalculo());
    t.CalcularEstatisticasMensais(1, t.DtBaseCalculo());
  }
  data::ConnectionManager::Instance().RemoveDefinition(alias);
  std::string texto;
  for (const std::string& l : log->Linhas()) texto += l + "\n";
  EXPECT_EQ(texto.find("ERRO"), std::string::npos) << texto;
  EXPECT_EQ(texto.find("Erro"), std::string::npos) << texto;
  const ChaveSemana semana = ChaveSemanaDe(Now());
  const MemTable k =
      c.Query("select K.* from TKPI K where K.TIPO_INDICADOR = 2 and K.ANO = :ANO and K.SEMANA = :SEMANA",
              {{"ANO", semana.Ano}, {"SEMANA", semana.Semana}});
  // The query leaves out the month, so a second row for this week under another month would make
  // the count 2 and fail.
  ASSERT_EQ(k.RowCount(), 1u);
  EXPECT_GE(k.Get(0, "QTDE_SERVICOS_CONCLU").AsInteger(), 1);
  EXPECT_GE(k.Get(0, "QTDE_OP_CONCLU").AsInteger(), 1);
  EXPECT_GT(k.Get(0, "TOTAL_HRS_PRODUCAO").AsFloat(), 0);
  EXPECT_EQ(k.Get(0, "MELHOR_OEE_NOME_MAQ").AsString(), "Torno CNC Romi GL 240");
  EXPECT_DOUBLE_EQ(k.Get(0, "OEE").AsFloat(), 0.6580);  // the chart figure stays as the suite wrote it
  EXPECT_EQ(c.QueryValue("select count(*) from TKPI where CODIGO is null or CODIGO = ''").AsInteger(), 0);
}

}  // namespace
}  // namespace vyn::dbthreads
