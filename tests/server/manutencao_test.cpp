// The server's passes between requests: when the freed memory goes back.
#include "server/manutencao.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn {
namespace {

// The callbacks hand Manutencao the test's locals, set afresh before each Ciclo, and the change in
// the release count over that one call is compared.
TEST(Manutencao, GivesMemoryBackOnceEachBurstIsOver) {
  struct Passo {
    size_t rodando, fechadas;
    bool libera;
  };
  struct Caso {
    const char* nome;
    std::vector<Passo> passos;
  };
  // The second case goes 3, 1, 0, 0 handlers: only the first 0 releases, so whether a release is
  // due is carried from pass to pass.
  const std::vector<Caso> casos = {
      {"quiet: never", {{0, 0, false}, {0, 0, false}}},
      {"handlers running: not while they run, once after",
       {{3, 0, false}, {1, 0, false}, {0, 0, true}, {0, 0, false}}},
      {"expired connections closed after the burst: once more",
       {{2, 0, false}, {0, 0, true}, {0, 4, true}, {0, 0, false}}},
      {"connections closed while handlers run: after them", {{1, 2, false}, {0, 0, true}}},
      {"a burst, a pause, another burst", {{5, 0, false}, {0, 0, true}, {0, 0, false}, {7, 0, false}, {0, 0, true}}},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    size_t rodando = 0, fechadas = 0;
    int liberacoes = 0;
    // One object serves all passes of a case, because its memory of the burst is under test; the
    // reference captures let it see each pass's new numbers.
    Manutencao m(Manutencao::Acoes{[&] { return rodando; }, [&] { return fechadas; }, [&] { ++liberacoes; }});
    for (size_t i = 0; i < caso.passos.size(); ++i) {
      SCOPED_TRACE("pass " + std::to_string(i));
      rodando = caso.passos[i].rodando;
      fechadas = caso.passos[i].fechadas;
      const int antes = liberacoes;
      m.Ciclo();
      EXPECT_EQ(liberacoes - antes, caso.passos[i].libera ? 1 : 0);
    }
  }
}

}  // namespace
}  // namespace vyn
