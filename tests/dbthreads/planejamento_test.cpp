// The scheduling arithmetic as pure functions: transit times, the chain's
// hours, the due limit, latest starts and the processes laid end to end.
#include "dbthreads/planejamento.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace vyn::dbthreads {
namespace {

// Links of an ordinary database: predecessors and parent are named by sub-order number, and 0
// means none.
SubOrdem S(int osAux, int pred1 = 0, int pred2 = 0, int pai = 0) {
  SubOrdem s;
  s.osAux = osAux;
  s.predecessora1 = pred1;
  s.predecessora2 = pred2;
  s.osPai = pai;
  return s;
}

// Links of a factory database: predecessors are named by task index, not by sub-order number.
// Lists built this way go with the true flag of HorasCadeia and LimiteEntrega.
SubOrdem F(int osAux, int task, std::vector<int> preds, TDateTime prevista = 0) {
  SubOrdem s;
  s.osAux = osAux;
  s.taskIndex = task;
  s.predecessoras = std::move(preds);
  s.dtPrevista = prevista;
  return s;
}

TEST(Planejamento, TransitTimeOfAProcess) {
  struct Caso {
    const char* nome;
    ProcessoTransito p;
    int tipo;
    Horas esperado;
  };
  ProcessoTransito desperdicio;
  desperdicio.totalHrs = 5;
  desperdicio.tempoDesperdicio = 1;
  desperdicio.desvioDesperdicio = 0.5;
  ProcessoTransito takt;
  takt.totalHrs = 5;
  takt.takt = 3;
  takt.desvio = 1;
  // Copied once the waste fields are filled in, so it differs from that case by the finished flag
  // alone.
  ProcessoTransito finalizado = desperdicio;
  finalizado.finalizado = true;
  ProcessoTransito terceiro;
  terceiro.comoTerceiro = true;
  terceiro.totalHrs = 0.5;  // days: 12 hours
  terceiro.taktSubGrupo = 20;
  terceiro.desvioSubGrupo = 1;
  terceiro.tempoDesperdicio = 99;  // not used for an outsourced one
  // With factor 2, waste gives 5 + 1 + 2 * 0.5 = 7. The takt gives 3 + 2 * 1 = 5, no more than the
  // work, so 5 stays. Outsourced work of half a day is 12 hours; kind 0 takes the larger 20 + 2 *
  // 1 = 22, while kind 1 keeps the 12.
  const Caso casos[] = {
      {"waste, kind 1", desperdicio, 1, {7, 7}},
      {"takt no longer than the work, kind 0", takt, 0, {5, 5}},
      {"finished: nothing remains", finalizado, 1, {7, 0}},
      {"outsourced, sub-group takt", terceiro, 0, {22, 22}},
      {"outsourced, kind 1", terceiro, 1, {12, 12}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Horas h = TempoAtravessamento(c.p, c.tipo, 2.0);
    EXPECT_DOUBLE_EQ(h.total, c.esperado.total);
    EXPECT_DOUBLE_EQ(h.restante, c.esperado.restante);
  }
}

TEST(Planejamento, TheLongestSuccessorBranchCountsNotTheirSum) {
  // B and C follow A; C has a parent D.
  const std::vector<SubOrdem> t = {S(1), S(2, 1), S(3, 1, 0, 4), S(4)};
  // Each pair is total and remaining hours. C with its parent D comes to 4 and 3, less than B's 10
  // and 6.
  const std::map<int, Horas> somas = {{1, {1, 1}}, {2, {10, 6}}, {3, {2, 2}}, {4, {2, 1}}};
  const Horas h = HorasCadeia(t, somas, 1, false);
  EXPECT_DOUBLE_EQ(h.total, 1 + 10);         // B's 10, not 10 + 4
  EXPECT_DOUBLE_EQ(h.restante, 1 + 6);       // B's 6 against C's 2 + 1
  EXPECT_DOUBLE_EQ(HorasCadeia(t, somas, 3, false).total, 2 + 2);  // then its parent
}

TEST(Planejamento, ChainsThatLoopAreWalkedOnce) {
  // Each is the other's predecessor; a walk that did not remember where it had been would never
  // end.
  std::vector<SubOrdem> t = {S(1, 2), S(2, 1)};
  t[0].horasPrevistas = 3;
  t[1].horasPrevistas = 4;
  t[1].horasTerceiros = 24;
  // Hours at third parties are added on top of the planned ones, and each sub-order counts once.
  EXPECT_DOUBLE_EQ(HorasAcumuladasCadeia(t, 1), 3 + 4 + 24);
  const Horas h = HorasCadeia(t, {{1, {3, 3}}, {2, {4, 4}}}, 1, false);
  EXPECT_DOUBLE_EQ(h.total, 7);
  const std::vector<SubOrdem> f = {F(1, 10, {20}), F(2, 20, {10})};
  EXPECT_DOUBLE_EQ(HorasCadeia(f, {{1, {3, 3}}, {2, {4, 4}}}, 1, true).total, 7);
}

TEST(Planejamento, AccumulatedHoursAddEverySuccessorAndTheParent) {
  // 2 follows 1 through its first predecessor, 3 through its second, and 5 is the parent of 1. 6
  // has no link to the chain and must stay out.
  std::vector<SubOrdem> t = {S(1, 0, 0, 5), S(2, 1), S(3, 0, 1), S(5), S(6)};
  for (SubOrdem& s : t) s.horasPrevistas = s.osAux;  // 1, 2, 3, 5, 6
  EXPECT_DOUBLE_EQ(HorasAcumuladasCadeia(t, 1), 1 + 2 + 3 + 5);
  // 0 is the mark for "no link", so asking for it must not gather the sub-orders that have no
  // predecessor.
  EXPECT_DOUBLE_EQ(HorasAcumuladasCadeia(t, 0), 0);
}

TEST(Planejamento, FactoryBranchesLoseTheSlackOfALaterDueDate) {
  const TDateTime d = EncodeDate(2024, 3, 10);
  // 2 and 3 follow 1; 3 is due a day after 1.
  const std::vector<SubOrdem> t = {F(1, 10, {}, d), F(2, 20, {10}, d), F(3, 30, {10}, d + 1)};
  // A day of slack takes 24 hours off the branch of 3. Its total of 30 becomes 6 and still beats
  // 5; its remaining 20 falls below zero, so the 5 of sub-order 2 counts instead.
  const std::map<int, Horas> somas = {{1, {1, 1}}, {2, {5, 5}}, {3, {30, 20}}};
  const Horas h = HorasCadeia(t, somas, 1, true);
  EXPECT_DOUBLE_EQ(h.total, 1 + 6);  // 30 - 24 against 5: 6
  EXPECT_DOUBLE_EQ(h.restante, 1 + 5);
}

TEST(Planejamento, TheDueLimitEndsTheDayOnOrdinaryDatabasesOnly) {
  const TDateTime limite = EncodeDate(2024, 3, 10) + EncodeTime(15, 0, 0);
  DadosOrdem ordem;
  ordem.calculaInicioMinimo = true;
  // Late enough not to matter at first: the order's own limit would be 31 March, well after the
  // sub-orders' dates.
  ordem.dtPrevista = EncodeDate(2024, 4, 1);
  std::vector<SubOrdem> t = {S(1), S(2, 1)};
  t[0].dtPrevista = EncodeDate(2024, 3, 20);
  t[1].dtPrevista = limite;
  // The successor's 10 March is earlier than the sub-order's own 20 March, and its 15:00 is moved
  // to the end of that day. The factory variant below keeps 15:00.
  EXPECT_DOUBLE_EQ(LimiteEntrega(t, 1, ordem, false), EncodeDate(2024, 3, 10) + EncodeTime(23, 59, 59));
  std::vector<SubOrdem> f = {F(1, 10, {}, EncodeDate(2024, 3, 20)), F(2, 20, {10}, limite)};
  EXPECT_DOUBLE_EQ(LimiteEntrega(f, 1, ordem, true), limite);
  // The order's own limit, a day before its due date, when earlier.
  ordem.dtPrevista = EncodeDate(2024, 3, 5);
  // 5 March less a day, left at midnight: the order's own limit is not stretched to the end of the
  // day.
  EXPECT_DOUBLE_EQ(LimiteEntrega(t, 1, ordem, false), EncodeDate(2024, 3, 4));
  // Without the switch the approval date stands for every due date.
  ordem.calculaInicioMinimo = false;
  ordem.dtAprovacao = EncodeDate(2024, 2, 1) + EncodeTime(9, 0, 0);
  EXPECT_DOUBLE_EQ(LimiteEntrega(t, 1, ordem, true), EncodeDate(2024, 2, 1) + EncodeTime(9, 0, 0));
}

TEST(Planejamento, LatestStartsAndProcessWindows) {
  const TDateTime limite = EncodeDate(2024, 3, 10);
  // With the switch off the hours are ignored and both starts equal the limit.
  const InicioMinimo sem = CalcularInicioMinimo(limite, false, {48, 24});
  EXPECT_DOUBLE_EQ(sem.cadeia, limite);
  EXPECT_DOUBLE_EQ(sem.resto, limite);
  // Total hours set the start of the chain, remaining hours that of the rest, counted in days of
  // 24 hours: 48 are two days, 12 half a day.
  const InicioMinimo com = CalcularInicioMinimo(limite, true, {48, 12});
  EXPECT_DOUBLE_EQ(com.cadeia, limite - 2);
  EXPECT_DOUBLE_EQ(com.resto, limite - 0.5);

  const TDateTime inicio = EncodeDate(2024, 3, 1);
  // Each window opens where the one before closed: from midnight, 8 hours end at 08:00, 16 more at
  // midnight of 2 March, and the last 4 at 04:00.
  const auto janelas = PlanejarProcessos(inicio, {8, 16, 4});
  ASSERT_EQ(janelas.size(), 3u);
  EXPECT_DOUBLE_EQ(janelas[0].first, inicio);
  EXPECT_NEAR(janelas[0].second, inicio + 8.0 / 24, 1e-12);
  EXPECT_NEAR(janelas[1].second, EncodeDate(2024, 3, 2), 1e-12);
  EXPECT_NEAR(janelas[2].first, EncodeDate(2024, 3, 2), 1e-12);
  EXPECT_NEAR(janelas[2].second, EncodeDate(2024, 3, 2) + 4.0 / 24, 1e-12);
}

}  // namespace
}  // namespace vyn::dbthreads
