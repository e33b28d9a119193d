// The dispatcher's duplicate filter over a burst of production operations
// spread evenly over 3 seconds (50 terminals, one in ten sent twice): each
// message parsed and tested as the dispatcher does it. The cost per message
// must not grow with the burst: 10,000 messages against 1,000. The list the
// filter replaced (every remembered message parsed again for each new one)
// runs beside it on the smaller bursts; every side takes its turn each
// round, the first one moving on every round.
//
//   filtro_duplicidade_bench [rounds]   (15 when none)
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "server/lista_antiga.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kSegundos = 3;
constexpr double kGoal = 1.5;  // per message, 10,000 against 1,000

struct Mensagem {
  std::string acao, texto;
  vyn::TDateTime data;
};

std::vector<Mensagem> Rajada(int n) {
  const char* const acoes[] = {"operacao.begin", "operacao.end", "setup.begin", "mparada.end"};
  std::vector<Mensagem> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; out.size() < static_cast<size_t>(n); ++i) {
    const int terminal = i % 50;
    Mensagem m{acoes[(i / 50) % 4],
               "1;" + std::to_string(100 + terminal) + ";" + std::to_string(terminal) + ";0;False;1:OP-" +
                   std::to_string(i) + ":1,5;2;0;0;",
               0};
    const int copies = i % 10 == 0 ? 2 : 1;
    for (int c = 0; c < copies && out.size() < static_cast<size_t>(n); ++c) out.push_back(m);
  }
  for (size_t k = 0; k < out.size(); ++k)
    out[k].data = 46000.5 + 3000.0 * static_cast<double>(k) / static_cast<double>(out.size()) / vyn::kMSecsPerDay;
  return out;
}

// Microseconds per message, and the duplicates dropped.
template <class Passa>
double PorMensagem(const std::vector<Mensagem>& burst, Passa&& passa, int* dropped) {
  const auto start = Clock::now();
  int d = 0;
  for (const Mensagem& m : burst) d += passa(m) ? 0 : 1;
  *dropped = d;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / static_cast<double>(burst.size());
}

int Run(int rounds) {
  const int sizes[] = {500, 1000, 10000};
  const int oldUpTo = 1000;  // beyond it the old list takes minutes
  std::vector<std::vector<Mensagem>> bursts;
  for (const int n : sizes) bursts.push_back(Rajada(n));
  // Every side in turns, each round starting one further on: the filter at
  // each size, the old list at the sizes it can take.
  struct Lado {
    size_t size;
    bool old;
  };
  std::vector<Lado> lados;
  for (size_t k = 0; k < 3; ++k) {
    lados.push_back({k, false});
    if (sizes[k] <= oldUpTo) lados.push_back({k, true});
  }
  std::vector<int> dropped(lados.size(), -1);
  std::vector<std::function<double()>> sides;
  for (size_t i = 0; i < lados.size(); ++i)
    sides.push_back([&, i] {
      const std::vector<Mensagem>& burst = bursts[lados[i].size];
      int d = 0;
      double us;
      if (lados[i].old) {
        vyn::test::ListaAntiga lista(kSegundos);
        us = PorMensagem(burst, [&](const Mensagem& m) { return lista.Passa(m.acao, m.texto, m.data); }, &d);
      } else {
        vyn::FiltroDuplicidade f(kSegundos);
        us = PorMensagem(burst, [&](const Mensagem& m) { return vyn::test::Passa(f, m.acao, m.texto, m.data); }, &d);
      }
      dropped[i] = d;
      return us;
    });
  const auto got = vyn::bench::Rotate(rounds, sides);
  std::vector<std::vector<double>> now(3), before(3);
  std::vector<int> droppedNew(3, -1), droppedOld(3, -1);
  for (size_t i = 0; i < lados.size(); ++i) {
    (lados[i].old ? before : now)[lados[i].size] = got[i];
    (lados[i].old ? droppedOld : droppedNew)[lados[i].size] = dropped[i];
  }
  for (size_t k = 0; k < 3; ++k)
    if (droppedOld[k] >= 0 && droppedNew[k] != droppedOld[k])
      throw std::runtime_error("the filters disagree: " + std::to_string(droppedNew[k]) + " against " +
                               std::to_string(droppedOld[k]) + " dropped");
  std::printf("duplicate filter, messages spread over 3 s, %d rounds, sides in turns, us per message\n", rounds);
  for (size_t k = 0; k < 3; ++k) {
    vyn::bench::PrintSpread("filter " + std::to_string(sizes[k]), now[k], "us");
    if (!before[k].empty()) vyn::bench::PrintSpread("old list " + std::to_string(sizes[k]), before[k], "us");
  }
  vyn::bench::PrintGoal("per message, 10000 against 1000", vyn::bench::Median(now[2]) / vyn::bench::Median(now[1]),
                        kGoal);
  vyn::bench::PrintGoal("old list per message, 1000 against 500",
                        vyn::bench::Median(before[1]) / vyn::bench::Median(before[0]), 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("filtro_duplicidade_bench", argc, argv, Run); }
