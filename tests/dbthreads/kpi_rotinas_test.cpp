// The routines the indicator and scheduling threads share: indicator rows,
// planning notes, the predecessor table, scheduling settings, urgency, and
// when a process could start, ended and how long it took.
#include "dbthreads/kpi_rotinas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads_plant.h"

namespace vyn::dbthreads {
namespace {

using test::Dia;
using test::Hora;

// A blank piece, an empty one and a word are left out rather than turned into 0, and the order of
// the rest is kept. Spaces around a number and its minus sign do no harm, and empty text gives an
// empty list.
TEST(KpiRotinas, TextToIntegerListKeepsTheIntegerParts) {
  EXPECT_EQ(TextoParaListaInteiros("3; ;x;7;;12"), (std::vector<int>{3, 7, 12}));
  EXPECT_EQ(TextoParaListaInteiros("  4;-2"), (std::vector<int>{4, -2}));
  EXPECT_TRUE(TextoParaListaInteiros("").empty());
}

// Before the first report the level depends on the slack, the window less the hours of work, cut
// in thirds: level 1 after one third, level 2 after two. With 1.5 hours in a window of 3 the slack
// is 90 minutes, so the steps fall at 08:30 and 09:00. The last check guards the rounding: 10802 s
// less 4140 s leave 6662 s, a third is 2220 s, and 08:37 is exactly 2220 s in. With 4139 s the
// third would be 2221 s and the level still 0.
TEST(KpiRotinas, UrgencyFollowsThirdsOfThePlannedWindow) {
  const TDateTime d = Dia(2024, 3, 4);
  struct Caso {
    TDateTime agora;
    TDateTime primeiro;  // first report; 0 = not started
    double horas;        // the operation's total hours
    int nivel;
  };
  const Caso casos[] = {
      // Not started, planned 08:00-11:00, no duration: thirds of an hour.
      {d + Hora(8, 59, 59), 0, 0, 0},
      {d + Hora(9, 0), 0, 0, 1},
      {d + Hora(9, 59, 59), 0, 0, 1},
      {d + Hora(10, 0), 0, 0, 2},
      // 1.5 hours of work leave a third of 30 minutes.
      {d + Hora(8, 29, 59), 0, 1.5, 0},
      {d + Hora(8, 30), 0, 1.5, 1},
      {d + Hora(9, 0), 0, 1.5, 2},
      // Started: urgent in the last third before the planned end, late after.
      {d + Hora(9, 59, 59), d + Hora(8, 5), 0, 0},
      {d + Hora(10, 0), d + Hora(8, 5), 0, 1},
      {d + Hora(11, 0), d + Hora(8, 5), 0, 2},
      // Longer work than the window: late from the planned start on.
      {d + Hora(8, 0), 0, 5, 2},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(FormatDateTime("hh:nn:ss", c.agora) + " horas " + std::to_string(c.horas));
    EXPECT_EQ(CalcularNivelUrgencia(d + Hora(8, 0), d + Hora(11, 0), c.primeiro, 0, c.horas, c.agora), c.nivel);
  }
  // Stored decimal hours: 1.15 h is 4140 s (not 4139), a third of the 6662 s left is 2220 s.
  EXPECT_EQ(CalcularNivelUrgencia(d + Hora(8, 0), d + Hora(11, 0, 2), 0, 0, 1.15, d + Hora(8, 37)), 1);
}

// SetUp builds the plant before each test, so tests may count whole tables, update without a
// filter or even drop a column without disturbing one another.
class KpiRotinasTest : public test::DBThreadsPlant {
 protected:
  KpiRotinasTest() : DBThreadsPlant("kpi") {}
  void SetUp() override { CriarPlanta(); }
  // The note is decoded from WIN1252 on the server, so accented text can be compared with the
  // literals here. Both arguments go into the SQL as they are, and the condition has to pick a
  // single row. Cleared notes are checked with IsNull on the column instead.
  std::string Nota(const std::string& tabela, const std::string& onde) {
    return Valor("select convert_from(PCP_INFORMACOES_DDO, 'WIN1252') from " + tabela + " where " + onde).AsString();
  }
  // A fixed "now" handed to the routines that measure time, so results do not depend on the clock
  // of the machine running the tests.
  const TDateTime agora_ = Dia(2024, 3, 4) + Hora(10, 0);
};

TEST_F(KpiRotinasTest, IndicatorRowsAreMadeOnce) {
  GarantirKpiMaquina(conn_, 1, 7);
  // The same keys again must neither fail nor add a row; the counts below have no filter and would
  // show a second one.
  GarantirKpiMaquina(conn_, 1, 7);
  GarantirKpiTipoMaquina(conn_, 1, 3);
  GarantirKpiTipoMaquina(conn_, 1, 3);
  EXPECT_EQ(Valor("select count(*) from TKPI_MAQUINA").AsInteger(), 1);
  EXPECT_EQ(Valor("select count(*) from TKPI_TP_MAQU").AsInteger(), 1);
  EXPECT_TRUE(ExisteKpiMaquina(conn_, 1, 7));
  // The company is part of the key: machine 7 exists for company 1 only.
  EXPECT_FALSE(ExisteKpiMaquina(conn_, 2, 7));
}

TEST_F(KpiRotinasTest, PlanningNotes) {
  // One finished sub-order and one at 40 per cent, because both writing and clearing a note treat
  // 100 per cent differently.
  conn_.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_PERCENTUAL) values "
                "(1, 10, 1, 100), (1, 10, 2, 40)");
  conn_.Execute("insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) values (1, 10, 2, 'P1')");
  // At 100 per cent the note says so whatever was given; the flag is written.
  GravarInformacaoDDOOSAux(conn_, true, 1, 10, 1, "Aguardando", true, true);
  EXPECT_EQ(Nota("TKPI_OS_AUX", "COD_OS_AUX = 1"), "Ordem de serviço concluída");
  EXPECT_EQ(Valor("select PCP_OS_COM_PROBLEMA from TKPI_OS_AUX where COD_OS_AUX = 1").AsInteger(), 1);
  GravarInformacaoDDOOSAux(conn_, true, 1, 10, 2, "Sem máquina", false, false);
  GravarInformacaoDDOOSAux(conn_, true, 1, 10, 2, "Outra", false, false);  // kept: not overwritten
  EXPECT_EQ(Nota("TKPI_OS_AUX", "COD_OS_AUX = 2"), "Sem máquina");

  const ChaveProcesso p{1, 10, 2, "P1"};
  GravarInformacaoDDOProcesso(conn_, true, p, "Primeira", false);
  GravarInformacaoDDOProcesso(conn_, true, p, "Segunda", false);
  EXPECT_EQ(Nota("TKPI_PRO_PRO", "COD_PROCESSO = 'P1'"), "Primeira");
  // Only the last argument differs from the call before, so it alone decides whether a note
  // already there is replaced.
  GravarInformacaoDDOProcesso(conn_, true, p, "Terceira", true);
  EXPECT_EQ(Nota("TKPI_PRO_PRO", "COD_PROCESSO = 'P1'"), "Terceira");

  LimparInformacoesDDOProcessos(conn_);
  EXPECT_TRUE(Valor("select PCP_INFORMACOES_DDO from TKPI_PRO_PRO").IsNull());
  // Clearing is not the same for every row: the sub-order at 100 per cent gets a fixed text,
  // worded differently from the one written above, while the one at 40 per cent goes back to null.
  LimparInformacoesDDOOSAux(conn_, true);
  EXPECT_EQ(Nota("TKPI_OS_AUX", "COD_OS_AUX = 1"), "Ordem de serviço já concluída");
  EXPECT_TRUE(Valor("select PCP_INFORMACOES_DDO from TKPI_OS_AUX where COD_OS_AUX = 2").IsNull());
}

TEST_F(KpiRotinasTest, PredecessorTableAndTaskIndexes) {
  RegistrarPredecessoraListaTarefa(conn_, 1, 10, 2, 1);
  // Registering the same pair twice leaves one row, so callers need not look first.
  RegistrarPredecessoraListaTarefa(conn_, 1, 10, 2, 1);
  EXPECT_EQ(Valor("select count(*) from TLISTA_TAREFA_PREDECESSORAS").AsInteger(), 1);
  EXPECT_TRUE(ExistePredecessoraListaTarefa(conn_, 1, 10, 2, 1));
  LimparPredecessorasListaTarefa(conn_);
  EXPECT_FALSE(ExistePredecessoraListaTarefa(conn_, 1, 10, 2, 1));
  SubOrdem(10, 4);
  conn_.Execute("update TOS_AUX set PRJ_TASKINDEXFIELD = 17 where CODIGO = 4");
  // The task index is looked up within the order and gives the sub-order's code; an index nobody
  // has gives 0, which callers must read as "not found".
  EXPECT_EQ(GetCodOSAuxPorTaskIndex(conn_, 1, 10, 17), 4);
  EXPECT_EQ(GetCodOSAuxPorTaskIndex(conn_, 1, 10, 18), 0);
}

TEST_F(KpiRotinasTest, SchedulingSettingsOfACompany) {
  // Factor and kind start at values the defaults differ from, so 2.0 and 1 below can only come
  // from the call. Without a settings row the two switches are not touched, so a caller must set
  // them beforehand.
  double fator = 0;
  int tipo = 0;
  bool autoHoras = true, autoNivel = true;
  conn_.Execute("delete from TCFG_SER");
  LerConfiguracaoDDO(conn_, 1, fator, tipo, autoHoras, autoNivel);
  EXPECT_EQ(fator, 2.0);
  EXPECT_EQ(tipo, 1);
  EXPECT_TRUE(autoHoras && autoNivel);  // left as given
  // The two switches get opposite values, which would show a mix-up: the arguments take the hours
  // switch first and the level switch second, the reverse of the columns here.
  conn_.Execute("insert into TCFG_SER (COD_EMPRESA, DDO_NIVEL_CONFIANCA, DDO_TP_TEMPO_ATRAVESSA, "
                "DDO_DEFINIR_NIV_CONF_AUTO, DDO_CALC_AUTO_HR_FILAS) values (1, 5, 0, 1, 0)");
  LerConfiguracaoDDO(conn_, 1, fator, tipo, autoHoras, autoNivel);
  EXPECT_EQ(fator, 1.65);
  EXPECT_EQ(tipo, 0);
  EXPECT_TRUE(autoNivel);
  EXPECT_FALSE(autoHoras);
  // A confidence level without a factor of its own falls back to 2.0. The variable still held
  // 1.65, so the call did write it.
  conn_.Execute("update TCFG_SER set DDO_NIVEL_CONFIANCA = 9");
  LerConfiguracaoDDO(conn_, 1, fator, tipo, autoHoras, autoNivel);
  EXPECT_EQ(fator, 2.0);
}

TEST_F(KpiRotinasTest, HoursOfAProcessLeaveStopsOut) {
  Processo(10, 1, "P1", 1, 5);
  const ChaveProcesso p{1, 10, 1, "P1"};
  Fechado(10, 1, "P1", agora_ - 3.0 / 24, agora_ - 1.0 / 24);        // 2 hours
  // Fechado takes the machine before the stop, while Aberto takes the stop right after the start;
  // hence the extra 0 here and none below.
  Fechado(10, 1, "P1", agora_ - 5.0 / 24, agora_ - 4.0 / 24, 0, 7);  // a stop
  Aberto(10, 1, "P1", agora_ - 0.5 / 24);
  Aberto(10, 1, "P1", agora_ - 2.0 / 24, 7);  // a stop
  // Closed reports only: 2 hours, where counting the stop would give 3. The open ones are summed
  // separately up to the given moment: 0.5, or 2.5 if the stop counted.
  EXPECT_NEAR(HorasControlePH(conn_, p), 2.0, 1e-6);
  EXPECT_NEAR(HorasApontamentoAberto(conn_, p, agora_), 0.5, 1e-6);
  // Reports that end before they start sum to nothing rather than less.
  Processo(10, 1, "P2", 2, 5);
  Fechado(10, 1, "P2", agora_, agora_ - 1.0 / 24);
  EXPECT_EQ(HorasControlePH(conn_, {1, 10, 1, "P2"}), 0.0);
}

// The sources are tried in order of strength: the finishing date, then an open report (which means
// now), then the end of the last closed report, then no date. Each step below adds a stronger
// source and expects it to win over those already there.
TEST_F(KpiRotinasTest, TheEndOfAProcess) {
  Processo(10, 1, "P1", 1, 5);
  const ChaveProcesso p{1, 10, 1, "P1"};
  EXPECT_EQ(GetDtFimProcesso(conn_, p, agora_), kSemData);  // nothing at all
  Fechado(10, 1, "P1", agora_ - 3.0 / 24, agora_ - 2.0 / 24, 7);
  EXPECT_NEAR(GetDtFimProcesso(conn_, p, agora_), agora_ - 2.0 / 24, 1e-6);
  Aberto(10, 1, "P1", agora_ - 1.0 / 24);
  EXPECT_EQ(GetDtFimProcesso(conn_, p, agora_), agora_);  // still open: now
  // Day and time sit in separate columns and are added together. The finishing moment wins
  // although a report is still open.
  conn_.Execute("update TPRO_PRO set DT_FINALIZACAO = :D, HR_FINALIZACAO = :H",
                {{"D", test::Data(Dia(2024, 3, 2))}, {"H", test::Data(Hora(16, 30))}});
  EXPECT_NEAR(GetDtFimProcesso(conn_, p, agora_), Dia(2024, 3, 2) + Hora(16, 30), 1e-6);

  conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 7, 'Torno')");
  TDateTime fim;
  int maquina;
  std::string nome;
  GetFimProcesso(conn_, p, false, fim, maquina, nome, agora_);
  EXPECT_EQ(maquina, 7);
  EXPECT_EQ(nome, "Torno");
  // Outsourced: the last moment of its finishing day, no machine.
  GetFimProcesso(conn_, p, true, fim, maquina, nome, agora_);
  // The stored 16:30 is ignored here. The tolerance of 1e-9 day is under a tenth of a millisecond,
  // tight enough to check the 999 milliseconds too.
  EXPECT_NEAR(fim, Dia(2024, 3, 2) + EncodeTime(23, 59, 59, 999), 1e-9);
  EXPECT_EQ(maquina, -1);
}

TEST_F(KpiRotinasTest, TheStartOfAProcess) {
  Ordem(10, "10", Dia(2024, 3, 20), Dia(2024, 3, 1) + Hora(7, 0));
  SubOrdem(10, 1);
  Processo(10, 1, "P1", 1, 5);
  Processo(10, 1, "P2", 2, 5);
  Processo(10, 1, "P3", 3, 5);
  conn_.Execute("update TPRO_PRO set NAO_ENVIAR_PLANEJAMENTO = 1 where CODIGO = 'P2'");
  // This row has to exist before the latest start is set further down, since an update would
  // otherwise change nothing.
  conn_.Execute("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX) values (1, 10, 1)");
  EXPECT_EQ(GetCodProcessoAnterior(conn_, {1, 10, 1, "P3"}), "P1");  // P2 is left out of planning
  // A process left out of planning gets no predecessor itself, even though P1 comes before it.
  EXPECT_EQ(GetCodProcessoAnterior(conn_, {1, 10, 1, "P2"}), "");
  EXPECT_EQ(GetCodProcessoAnterior(conn_, {1, 10, 1, "P1"}), "");

  TDateTime inicio;
  int maquina;
  std::string nome;
  // The first process without reports: the order's approval.
  GetInicioProcesso(conn_, {1, 10, 1, "P1"}, inicio, maquina, nome, agora_);
  EXPECT_NEAR(inicio, Dia(2024, 3, 1) + Hora(7, 0), 1e-9);
  EXPECT_EQ(maquina, -1);
  // An earlier report of the sub-order than its latest start: the report, on its machine.
  conn_.Execute("update TKPI_OS_AUX set PCP_DT_INICIO_MINIMO = :D", {{"D", test::Data(Dia(2024, 3, 3))}});
  conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 4, 'Fresa')");
  // The report belongs to P3, yet it sets the start of P1: for the first process any report of the
  // sub-order counts. 2 March 09:00 comes before the latest start of 3 March.
  Fechado(10, 1, "P3", Dia(2024, 3, 2) + Hora(9, 0), Dia(2024, 3, 2) + Hora(11, 0), 4);
  GetInicioProcesso(conn_, {1, 10, 1, "P1"}, inicio, maquina, nome, agora_);
  EXPECT_NEAR(inicio, Dia(2024, 3, 2) + Hora(9, 0), 1e-6);
  EXPECT_EQ(maquina, 4);
  EXPECT_EQ(nome, "Fresa");
  // A later process starts when its predecessor ended.
  Fechado(10, 1, "P1", agora_ - 5.0 / 24, agora_ - 3.0 / 24, 4);
  // P1 ended three hours ago and P2 is skipped, so that is P3's start; P3's own report of 2 March
  // plays no part.
  GetInicioProcesso(conn_, {1, 10, 1, "P3"}, inicio, maquina, nome, agora_);
  EXPECT_NEAR(inicio, agora_ - 3.0 / 24, 1e-6);
  EXPECT_NEAR(HorasDesdeInicioProcesso(conn_, {1, 10, 1, "P3"}, 0, agora_), 3.0, 1e-4);
  // With 0 the hours run up to now. A moment four hours ago lies before the start three hours ago,
  // and the answer is 0 rather than -1.
  EXPECT_EQ(HorasDesdeInicioProcesso(conn_, {1, 10, 1, "P3"}, agora_ - 4.0 / 24, agora_), 0.0);

  TDateTime setup;
  double realizadas, uni, total;
  // Without a predecessor every output is still written, which matters because the variables hold
  // nothing before the call.
  GetTemposProcessoAnterior(conn_, {1, 10, 1, "P1"}, setup, realizadas, uni, total, agora_);
  EXPECT_EQ(setup, kSemData);
  EXPECT_EQ(realizadas + uni + total, 0.0);
  // The figures are those of P1: 2 hours reported, from five to three hours ago, and the 5 hours
  // it was created with.
  GetTemposProcessoAnterior(conn_, {1, 10, 1, "P3"}, setup, realizadas, uni, total, agora_);
  EXPECT_NEAR(realizadas, 2.0, 1e-6);
  EXPECT_EQ(total, 5.0);
}

TEST_F(KpiRotinasTest, APreviousProcessLookupThatFailsNamesItsKeys) {
  // The lookup orders processes by this column, so dropping it makes the query itself fail; the
  // keys asked for need not exist.
  conn_.Execute("alter table TPRO_PRO drop column SEQ");
  try {
    GetCodProcessoAnterior(conn_, {1, 10, 2, "P9"});
    FAIL();
  } catch (const std::runtime_error& e) {
    // A search backwards from position 0 finds the text only at the very start. What follows the
    // carriage return is left open, as it varies with the database error.
    EXPECT_EQ(std::string(e.what()).rfind("Erro ao obter código do processo anterior (Serviço: \"10\", OS: \"2\", "
                                          "Processo: \"P9\")\r",
                                          0),
              0u)
        << e.what();
  }
}

}  // namespace
}  // namespace vyn::dbthreads
