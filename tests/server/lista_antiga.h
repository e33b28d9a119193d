#pragma once
// The duplicate filter's list as it was before FiltroDuplicidade, kept as
// the reference its test and benchmark compare with; and FiltroDuplicidade
// driven the way the dispatcher drives it.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "runtime/juv_objects.h"
#include "server/filtro_duplicidade.h"

namespace vyn::test {

inline JUVObjects::Apontamento Parse(const std::string& text) {
  JUVObjects::Apontamento a;
  a.LoadFromString(text);
  return a;
}

// The list as it was: every entry's text parsed again at each scan, the
// purge walking the whole list.
class ListaAntiga {
 public:
  explicit ListaAntiga(int64_t segundos) : segundos_(segundos) {}
  bool Passa(const std::string& acao, const std::string& texto, TDateTime agora) {
    const JUVObjects::Apontamento novo = Parse(texto);
    for (const Entrada& e : lista_) {
      const JUVObjects::Apontamento antigo = Parse(e.texto);
      if (novo.Processos().empty() || antigo.Processos().empty()) continue;
      if (Mesmo(novo, antigo) && e.acao == acao && Segundos(e.data, agora) < segundos_) return false;
    }
    lista_.push_back(Entrada{texto, agora, acao});
    for (size_t k = lista_.size(); k-- > 0;)
      if (Segundos(lista_[k].data, agora) > segundos_) lista_.erase(lista_.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
  }

 private:
  struct Entrada {
    std::string texto;
    TDateTime data;
    std::string acao;
  };
  static int64_t Segundos(TDateTime then, TDateTime now) { return std::llround((now - then) * kMSecsPerDay) / 1000; }
  static bool Mesmo(const JUVObjects::Apontamento& a, const JUVObjects::Apontamento& b) {
    const auto& pa = a.Processos().front();
    const auto& pb = b.Processos().front();
    return a.Canal == b.Canal && a.FuncionarioCodigo == b.FuncionarioCodigo && a.MaquinaCodigo == b.MaquinaCodigo &&
           a.MaquinaTipo == b.MaquinaTipo && a.EmEquipe == b.EmEquipe && pa.Codigo == pb.Codigo &&
           pa.CodEmpresa == pb.CodEmpresa && pa.Qtde == pb.Qtde && a.ListaItem() == b.ListaItem() &&
           a.QtdeConforme == b.QtdeConforme && a.QtdeNaoConforme == b.QtdeNaoConforme &&
           a.CampoAdc1 == b.CampoAdc1 && a.CampoAdc2 == b.CampoAdc2 && a.CampoAdc3 == b.CampoAdc3 &&
           a.CampoAdc4 == b.CampoAdc4 && a.CampoAdc5 == b.CampoAdc5;
  }
  int64_t segundos_;
  std::vector<Entrada> lista_;
};

// One operation through the filter: false when it is a duplicate.
inline bool Passa(FiltroDuplicidade& f, const std::string& acao, const std::string& texto, TDateTime agora) {
  return f.Passa(FiltroDuplicidade::ChaveDe(acao, Parse(texto)), agora);
}

}  // namespace vyn::test
