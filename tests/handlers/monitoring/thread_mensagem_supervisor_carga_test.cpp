// The "supervisor.carga" handler against a plant database on a fixed clock:
// which nine weeks the load view lists around the turn of the year, keyed by
// the ISO week and its week-year as the planning runs store them.
#include "handlers/monitoring/thread_mensagem_supervisor_carga.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "runtime/chave_semana.h"
#include "handlers/monitoring/supervisor_plant.h"

namespace vyn {
namespace {

using H = ThreadMensagemSupervisorCarga;
constexpr const char* kTipo = "supervisor.carga";

class SupervisorCarga : public test::SupervisorPlant {
 protected:
  SupervisorCarga() : SupervisorPlant("supcarga") {}

  // Every week of the years for service type `tipo` (kind 2 unless given),
  // hours from the year and week.
  void Semanas(int tipo, int ano, int semanas, int indicador = 2, int empresa = 1) {
    Sql("insert into TKPI_TP_SERVICO (COD_EMPRESA, COD_TP_SERVICO, TIPO_INDICADOR, ANO, SEMANA, SEMANA_ANO, "
        "HRS_PREV_MINIMO, HRS_PREV_MAXIMO, HRS_PREV_TOTAL) select :E, :T, :I, :A, g, lpad(g::text, 2, '0') || '/' || "
        ":A, g, g + 0.5, :A * 100 + g from generate_series(1, :N) g",
        {{"E", empresa}, {"T", tipo}, {"I", indicador}, {"A", ano}, {"N", semanas}});
  }
  std::vector<std::pair<int64_t, int64_t>> Lista(TDateTime hoje, const std::string& tipo) {
    ThreadMensagemCompartilhado::SetClock([hoje] { return hoje; });
    const MemTable t = SupervisorPlant::Lista<H>(kTipo, {"info", tipo, "p2", "p3"});
    std::vector<std::pair<int64_t, int64_t>> out;
    for (size_t r = 0; r < t.RowCount(); ++r) out.emplace_back(t.Get(r, "ANO").AsInteger(), t.Get(r, "SEMANA").AsInteger());
    return out;
  }
  static std::vector<std::pair<int64_t, int64_t>> De(int64_t ano, int64_t semana, int n, int64_t semanasNoAno) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (int k = 0; k < n; ++k) {
      out.emplace_back(ano, semana);
      if (++semana > semanasNoAno) semana = 1, ++ano;
    }
    return out;
  }
};

TEST_F(SupervisorCarga, NineWeeksFromTheCurrentIsoWeekOfItsWeekYear) {
  Semanas(7, 2020, 53);
  Semanas(7, 2021, 52);
  Semanas(7, 2024, 52);
  Semanas(7, 2025, 52);
  // Rows the view never reads: another kind, company or service type.
  Semanas(7, 2024, 52, 1);
  Semanas(7, 2024, 52, 2, 2);
  Semanas(8, 2024, 52);
  struct Caso {
    const char* nome;
    TDateTime hoje;
    std::vector<std::pair<int64_t, int64_t>> semanas;
  };
  const Caso casos[] = {
      // Early January in the last week of the year before: that week, then on.
      {"Sat 2 Jan 2021, week 53 of 2020", EncodeDateTime(2021, 1, 2, 10, 0, 0, 0), De(2020, 53, 9, 53)},
      // Late December in week 1 of the next year: no past weeks.
      {"Mon 30 Dec 2024, week 1 of 2025", EncodeDateTime(2024, 12, 30, 0, 0, 0, 0), De(2025, 1, 9, 52)},
      {"Sun 29 Dec 2024, week 52 of 2024", EncodeDateTime(2024, 12, 29, 23, 59, 59, 999), De(2024, 52, 9, 52)},
      {"Tue 5 Mar 2024, week 10", EncodeDateTime(2024, 3, 5, 15, 0, 0, 0), De(2024, 10, 9, 52)},
      // Fewer than nine weeks left: what there is.
      {"Mon 15 Dec 2025, week 51 of 2025", EncodeDateTime(2025, 12, 15, 8, 0, 0, 0), De(2025, 51, 2, 52)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(Lista(c.hoje, "7"), c.semanas);
  }
}

TEST_F(SupervisorCarga, TheAnswerCarriesTheRowsColumnsAndRepeatsTheParameters) {
  Semanas(7, 2024, 52);
  ThreadMensagemCompartilhado::SetClock([] { return EncodeDate(2024, 3, 5); });
  const ProtMsg r = UmaResposta(Executar<H>(kTipo, {"info", "7", "p2", "p3"}), "info.result");
  EXPECT_EQ(r.Parametro1 + "|" + r.Parametro2 + "|" + r.Parametro3, "7|p2|p3");
  const MemTable t = test::Tabela(r.Mensagem);
  EXPECT_EQ(Colunas(t), (std::vector<std::string>{"COD_EMPRESA", "ANO", "SEMANA", "SEMANA_ANO", "HRS_PREV_MINIMO",
                                                  "HRS_PREV_MAXIMO", "HRS_PREV_TOTAL"}));
  ASSERT_EQ(t.RowCount(), 9u);
  EXPECT_EQ(t.Get(0, "SEMANA_ANO").AsString(), TextoSemana(ChaveSemanaDe(EncodeDate(2024, 3, 5))));
  EXPECT_DOUBLE_EQ(t.Get(8, "HRS_PREV_MAXIMO").AsFloat(), 18.5);
  EXPECT_DOUBLE_EQ(t.Get(8, "HRS_PREV_TOTAL").AsFloat(), 202418);
}

TEST_F(SupervisorCarga, AServiceTypeThatIsNoIntegerReadsAsMinusOneAndNoRowsStillAnswer) {
  Semanas(-1, 2024, 12);
  const TDateTime hoje = EncodeDate(2024, 3, 5);
  for (const char* tipo : {"", "sete", "7.0"}) {
    SCOPED_TRACE(tipo);
    EXPECT_EQ(Lista(hoje, tipo), De(2024, 10, 3, 52));
  }
  const MemTable vazia = SupervisorPlant::Lista<H>(kTipo, {"info", "99"});
  EXPECT_EQ(vazia.RowCount(), 0u);
  EXPECT_EQ(vazia.ColumnCount(), 7u);
  EXPECT_TRUE(Executar<H>(kTipo, {"Info", "7"}).empty());
  EXPECT_TRUE(Executar<H>("supervisor.servicos", {"info", "7"}).empty());
}

}  // namespace
}  // namespace vyn
