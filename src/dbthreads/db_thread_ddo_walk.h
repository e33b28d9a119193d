#pragma once
// What one scheduling run keeps while it builds the list: the temporary
// table's next code and each machine's last position (the table is the
// run's own, so they are counted here instead of asked for per row), the
// rows it holds, the per-sub-order check caches and the timing blocks.
#include <array>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "dbthreads/db_thread_ddo.h"

namespace vyn::dbthreads {

struct DBThreadDdo::Walk {
  std::string tabela;  // the temporary table's name on this engine
  int ultimoCodigo = 0;
  std::map<int, int> ultimaSequencia;                   // machine -> largest SEQUENCIA
  std::set<std::tuple<int, std::string, int>> linhas;   // company, process, machine
  CacheVerificacao materiais;
  CacheVerificacao dependencias;
  // Total and the nine blocks of the summary.
  std::array<std::chrono::steady_clock::duration, 10> blocos{};
  size_t candidatos = 0;
  bool travarIniciais = false;
};

// Adds the time since its creation to a block.
class Cronometro {
 public:
  explicit Cronometro(std::chrono::steady_clock::duration& bloco)
      : bloco_(bloco), inicio_(std::chrono::steady_clock::now()) {}
  ~Cronometro() { bloco_ += std::chrono::steady_clock::now() - inicio_; }
  Cronometro(const Cronometro&) = delete;
  Cronometro& operator=(const Cronometro&) = delete;

 private:
  std::chrono::steady_clock::duration& bloco_;
  std::chrono::steady_clock::time_point inicio_;
};

// Raised when Terminate cuts a run short: the list stays as it was.
class ListaInterrompida : public ErroRegistrado {
 public:
  ListaInterrompida() : ErroRegistrado("inclusão na lista de tarefas interrompida") {}
};

// A duration as "hh:nn:ss:zzz".
std::string FormatarDuracao(std::chrono::steady_clock::duration d);

}  // namespace vyn::dbthreads
