#pragma once
// The dispatcher's memory of the production operations it let through, for
// the duplicate test: each kept once, as the fields the test compares, with
// the time it arrived. A lookup and an addition cost the same however many
// operations the last seconds brought.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/datetime.h"
#include "runtime/juv_objects.h"

namespace vyn {

class FiltroDuplicidade {
 public:
  // What two operations must share to be duplicates: the action and the
  // report's fields the test compares (the first process only).
  struct Chave {
    std::string acao;
    int canal = 0;
    int funcionarioCodigo = 0;
    int maquinaCodigo = 0;
    int maquinaTipo = 0;
    bool emEquipe = false;
    std::string codigo;
    int codEmpresa = 0;
    double qtde = 0;
    std::string listaItem;
    int qtdeConforme = 0;
    int qtdeNaoConforme = 0;
    std::string campoAdc[5];

    bool operator==(const Chave&) const = default;
  };

  // The key of a report, or none when it can never be a duplicate nor make
  // one: no process, or a quantity that equals nothing (NaN).
  static std::optional<Chave> ChaveDe(const std::string& acao, const JUVObjects::Apontamento& report);

  // `segundos`: an operation repeated less than this many whole seconds
  // after the last one let through is a duplicate; one older than that
  // by more than a second is forgotten.
  explicit FiltroDuplicidade(int64_t segundos) : segundos_(segundos) {}

  // True when an operation with this key was let through less than the
  // limit's whole seconds before `agora`.
  bool Duplicada(const Chave& chave, TDateTime agora) const;
  // Remembers an operation let through at `agora`.
  void Registra(Chave chave, TDateTime agora);
  // Forgets the operations more than the limit's whole seconds older than `agora`.
  void Expira(TDateTime agora);
  // The dispatcher's test of one operation arriving at `agora`: false when
  // it is a duplicate; else it is remembered (a key at all) and what is
  // past the limit is forgotten.
  bool Passa(std::optional<Chave> chave, TDateTime agora);

  size_t Tamanho() const { return ultima_.size(); }

 private:
  struct Hash {
    size_t operator()(const Chave& c) const;
  };
  struct Lembranca {
    TDateTime ultima = 0;  // the latest arrival: an earlier one is never fewer seconds away
    size_t chegadas = 0;   // arrivals of the key still in chegadas_
  };
  using Mapa = std::unordered_map<Chave, Lembranca, Hash>;
  struct Chegada {
    TDateTime data;
    Mapa::value_type* chave;  // the map's nodes stay put through rehashing
  };
  // Whole seconds from `then` to `now`, truncated.
  static int64_t WholeSeconds(TDateTime then, TDateTime now);

  int64_t segundos_;
  Mapa ultima_;
  // Every arrival, oldest first, for the expiry.
  std::deque<Chegada> chegadas_;
};

}  // namespace vyn
