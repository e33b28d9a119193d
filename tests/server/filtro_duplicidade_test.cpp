// The duplicate filter's memory against the list it replaced, which parsed
// every remembered operation again for each new one: the same messages in
// the same order at the same times must meet the same decisions.
#include "server/filtro_duplicidade.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "server/lista_antiga.h"

namespace vyn {
namespace {

constexpr int64_t kSegundos = 3;
constexpr TDateTime kInicio = 46000.5;  // some day at noon

TDateTime Em(int64_t ms) { return kInicio + static_cast<double>(ms) / kMSecsPerDay; }

// The new memory driven as the dispatcher drives it.
using test::ListaAntiga;
using test::Parse;
using test::Passa;

struct Passo {
  const char* acao;
  const char* texto;
  int64_t ms;     // since the start
  bool passa;     // what the old list decided
};

struct Caso {
  const char* nome;
  std::vector<Passo> passos;
};

const char* const kA = "1;10;5;0;False;1:OP-1:2,5;";

TEST(FiltroDuplicidade, DecidesAsTheListDidCaseByCase) {
  const std::vector<Caso> casos = {
      {"a repeat within a second", {{"operacao.begin", kA, 0, true}, {"operacao.begin", kA, 1000, false}}},
      {"a repeat 2.999 s later", {{"operacao.begin", kA, 0, true}, {"operacao.begin", kA, 2999, false}}},
      {"a repeat 3 whole seconds later", {{"operacao.begin", kA, 0, true}, {"operacao.begin", kA, 3000, true}}},
      {"another action is no repeat", {{"operacao.begin", kA, 0, true}, {"operacao.end", kA, 10, true}}},
      {"the reason for rejects is not compared",
       {{"operacao.end", "1;10;5;0;False;1:OP-1:2,5#1:OP-2:1;1;0;4;", 0, true},
        {"operacao.end", "1;10;5;0;False;1:OP-1:2,5#1:OP-2:1;1;0;9;", 500, false},
        {"operacao.end", "1;10;5;0;False;1:OP-1:2,5#1:OP-2:1;2;0;9;", 600, true}}},
      {"other quantities are no repeat",
       {{"operacao.end", "1;10;5;0;False;1:OP-1:2,5;", 0, true},
        {"operacao.end", "1;10;5;0;False;1:OP-1:2,6;", 10, true}}},
      {"another machine, employee, channel or team flag is no repeat",
       {{"setup.begin", "1;10;5;0;False;1:OP-1:1;", 0, true},
        {"setup.begin", "1;10;6;0;False;1:OP-1:1;", 1, true},
        {"setup.begin", "1;11;5;0;False;1:OP-1:1;", 2, true},
        {"setup.begin", "2;10;5;0;False;1:OP-1:1;", 3, true},
        {"setup.begin", "1;10;5;0;True;1:OP-1:1;", 4, true},
        {"setup.begin", "1;10;5;1;False;1:OP-1:1;", 5, true},
        {"setup.begin", "1;10;5;0;True;1:OP-1:1;", 6, false}}},
      {"a report without a process is never a repeat nor makes one",
       {{"mparada.begin", "1;10;5;0;False;;", 0, true}, {"mparada.begin", "1;10;5;0;False;;", 100, true}}},
      {"a dropped repeat does not renew the first",
       {{"operacao.begin", kA, 0, true},
        {"operacao.begin", kA, 2500, false},
        {"operacao.begin", kA, 3100, true},
        {"operacao.begin", kA, 5900, false},
        {"operacao.begin", kA, 6200, true}}},
      {"an entry exactly 3 s old is kept yet matches nothing",
       {{"operacao.begin", kA, 0, true},
        {"operacao.end", kA, 3500, true},
        {"operacao.begin", kA, 3600, true},
        {"operacao.begin", kA, 4000, false}}},
      {"the clock going back a minute: the later entries still count",
       {{"operacao.begin", kA, 60000, true},
        {"operacao.begin", kA, 0, false},
        {"operacao.end", kA, 100, true},
        {"operacao.end", kA, 62000, true},
        {"operacao.end", kA, 1000, false}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    ListaAntiga antiga(kSegundos);
    FiltroDuplicidade nova(kSegundos);
    for (size_t i = 0; i < caso.passos.size(); ++i) {
      const Passo& p = caso.passos[i];
      SCOPED_TRACE("step " + std::to_string(i));
      ASSERT_EQ(antiga.Passa(p.acao, p.texto, Em(p.ms)), p.passa);  // the table is the old list's
      EXPECT_EQ(Passa(nova, p.acao, p.texto, Em(p.ms)), p.passa);
    }
  }
}

// A long run of operations from a few terminals, some sent twice or three
// times at random gaps, the clock stepping back now and then.
TEST(FiltroDuplicidade, DropsEveryDuplicateTheListDroppedAndNoOther) {
  std::mt19937 rng(49);
  std::uniform_int_distribution<int> maquina(1, 6), acao(0, 3), repete(0, 3), intervalo(0, 1800), volta(0, 200);
  const char* const acoes[] = {"operacao.begin", "operacao.end", "setup.begin", "mparada.end"};
  ListaAntiga antiga(kSegundos);
  FiltroDuplicidade nova(kSegundos);
  int64_t ms = 0;
  int descartadas = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::string texto = "1;" + std::to_string(maquina(rng)) + ";" + std::to_string(maquina(rng)) +
                              ";0;False;1:OP-" + std::to_string(maquina(rng)) + ":1;";
    const std::string a = acoes[acao(rng)];
    for (int vez = repete(rng) == 0 ? 3 : 1; vez > 0; --vez) {
      ms += intervalo(rng);
      if (volta(rng) == 0) ms -= 90000;  // the wall clock set back
      const bool esperado = antiga.Passa(a, texto, Em(ms));
      ASSERT_EQ(Passa(nova, a, texto, Em(ms)), esperado) << "message " << i << " at " << ms << " ms";
      descartadas += esperado ? 0 : 1;
    }
  }
  EXPECT_GT(descartadas, 500);  // the run does exercise the drops
}

TEST(FiltroDuplicidade, ForgetsWhatIsPastTheLimit) {
  FiltroDuplicidade f(kSegundos);
  for (int i = 0; i < 1000; ++i) {
    const auto chave = FiltroDuplicidade::ChaveDe("operacao.begin", Parse("1;" + std::to_string(i) + ";5;0;False;1:OP:1;"));
    ASSERT_TRUE(chave);
    f.Registra(*chave, Em(i));
  }
  f.Expira(Em(3999));  // the first is 3 whole seconds old: kept
  EXPECT_EQ(f.Tamanho(), 1000u);
  f.Expira(Em(4000));
  EXPECT_EQ(f.Tamanho(), 999u);
  f.Expira(Em(4499));
  EXPECT_EQ(f.Tamanho(), 500u);
  f.Expira(Em(60000));
  EXPECT_EQ(f.Tamanho(), 0u);
}

TEST(FiltroDuplicidade, AQuantityThatEqualsNothingIsNeverADuplicate) {
  JUVObjects::Apontamento a = Parse(kA);
  a.Processos().front().Qtde = std::nan("");
  EXPECT_FALSE(FiltroDuplicidade::ChaveDe("operacao.begin", a));
  a.Processos().front().Qtde = -0.0;
  const auto negativo = FiltroDuplicidade::ChaveDe("operacao.begin", a);
  a.Processos().front().Qtde = 0.0;
  const auto positivo = FiltroDuplicidade::ChaveDe("operacao.begin", a);
  ASSERT_TRUE(negativo && positivo);
  FiltroDuplicidade f(kSegundos);
  f.Registra(*negativo, Em(0));
  EXPECT_TRUE(f.Duplicada(*positivo, Em(10)));  // -0 == 0, as the old test compared
}

}  // namespace
}  // namespace vyn
