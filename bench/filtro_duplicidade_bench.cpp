// The dispatcher's duplicate filter over a burst of production operations
// spread evenly over 3 seconds (50 terminals, one in ten sent twice): each
// message parsed and tested as the dispatcher does it. The cost per message
// must not grow with the burst: 10,000 messages against 1,000. The list the
// filter replaced (every remembered message parsed again for each new one)
// runs beside it on the smaller bursts, rounds alternated.
//
//   filtro_duplicidade_bench [rounds]   (15 when none)
#include <chrono>
#include <cstdio>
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
  std::vector<std::vector<double>> now(3), before(3);
  for (int r = 0; r < rounds; ++r) {
    for (size_t s = 0; s < 3; ++s) {
      const std::vector<Mensagem> burst = Rajada(sizes[s]);
      int droppedNew = 0, droppedOld = 0;
      const auto runNew = [&] {
        vyn::FiltroDuplicidade f(kSegundos);
        now[s].push_back(PorMensagem(burst, [&](const Mensagem& m) { return vyn::test::Passa(f, m.acao, m.texto, m.data); },
                                     &droppedNew));
      };
      const auto runOld = [&] {
        vyn::test::ListaAntiga lista(kSegundos);
        before[s].push_back(
            PorMensagem(burst, [&](const Mensagem& m) { return lista.Passa(m.acao, m.texto, m.data); }, &droppedOld));
      };
      if (sizes[s] > oldUpTo) {
        runNew();
        continue;
      }
      if (r % 2 == 0) runNew(), runOld();
      else runOld(), runNew();
      if (droppedNew != droppedOld)
        throw std::runtime_error("the filters disagree: " + std::to_string(droppedNew) + " against " +
                                 std::to_string(droppedOld) + " dropped");
    }
  }
  std::printf("duplicate filter, messages spread over 3 s, %d rounds, us per message (min / median / max)\n", rounds);
  const auto line = [](const char* what, int n, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    std::printf("  %-9s %6d: %8.2f / %8.2f / %8.2f\n", what, n, v.front(), vyn::bench::Median(v), v.back());
  };
  for (size_t s = 0; s < 3; ++s) {
    line("filter", sizes[s], now[s]);
    if (!before[s].empty()) line("old list", sizes[s], before[s]);
  }
  std::printf("  per message, 10000 against 1000: %.2fx (goal within %.1fx: linear)\n",
              vyn::bench::Median(now[2]) / vyn::bench::Median(now[1]), kGoal);
  std::printf("  old list per message, 1000 against 500: %.2fx\n",
              vyn::bench::Median(before[1]) / vyn::bench::Median(before[0]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return vyn::bench::RatioMain("filtro_duplicidade_bench", argc, argv, Run); }
