#pragma once
// What the server does between requests, every few seconds: closes the
// database connections past their expiry, and once a burst is over (no
// handler left running) hands the memory it freed back to the system, so
// the process shrinks again after load.
#include <cstddef>
#include <functional>

namespace vyn {

class Manutencao {
 public:
  struct Acoes {
    std::function<size_t()> handlersRodando;    // workers busy or lingering
    std::function<size_t()> fecharExpiradas;    // closes; how many
    std::function<void()> liberarMemoria;
  };
  // The server's own: the handler pool, the connection manager, ReleaseFreeMemory.
  Manutencao();
  explicit Manutencao(Acoes acoes) : acoes_(std::move(acoes)) {}

  // One pass. The memory goes back once per burst: at the first pass with
  // no handler running after one that saw handlers or closed connections.
  void Ciclo();

 private:
  Acoes acoes_;
  bool apos_ = false;  // work was seen since the last release
};

}  // namespace vyn
