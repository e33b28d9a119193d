/*
 * Refuses an operation that repeats one let through within a set number of seconds. ChaveDe
 * reduces a report to a key; Passa looks it up, remembers it if new and drops what has expired.
 * The map answers the lookup and the time-ordered queue drives the expiry. Queue entries point
 * into map nodes, so both must change together.
 */
#include "server/filtro_duplicidade.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace vyn {

std::optional<FiltroDuplicidade::Chave> FiltroDuplicidade::ChaveDe(const std::string& acao,
                                                                   const JUVObjects::Apontamento& report) {
  if (report.Processos().empty()) return std::nullopt;
  const JUVObjects::ProcessoProdutivo& p = report.Processos().front();
  // NaN differs from itself, so a key holding it could never be found again, not even by the find
  // that Expira does before its erase.
  if (std::isnan(p.Qtde)) return std::nullopt;
  Chave c;
  c.acao = acao;
  c.canal = report.Canal;
  c.funcionarioCodigo = report.FuncionarioCodigo;
  c.maquinaCodigo = report.MaquinaCodigo;
  c.maquinaTipo = report.MaquinaTipo;
  c.emEquipe = report.EmEquipe;
  c.codigo = p.Codigo;
  c.codEmpresa = p.CodEmpresa;
  c.qtde = p.Qtde;
  c.listaItem = report.ListaItem();
  c.qtdeConforme = report.QtdeConforme;
  c.qtdeNaoConforme = report.QtdeNaoConforme;
  c.campoAdc[0] = report.CampoAdc1;
  c.campoAdc[1] = report.CampoAdc2;
  c.campoAdc[2] = report.CampoAdc3;
  c.campoAdc[3] = report.CampoAdc4;
  c.campoAdc[4] = report.CampoAdc5;
  return c;
}

size_t FiltroDuplicidade::Hash::operator()(const Chave& c) const {
  size_t h = std::hash<std::string>{}(c.acao);
  const auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  mix(std::hash<int>{}(c.canal));
  mix(std::hash<int>{}(c.funcionarioCodigo));
  mix(std::hash<int>{}(c.maquinaCodigo));
  mix(std::hash<int>{}(c.maquinaTipo));
  mix(c.emEquipe);
  mix(std::hash<std::string>{}(c.codigo));
  mix(std::hash<int>{}(c.codEmpresa));
  mix(std::hash<double>{}(c.qtde == 0 ? 0.0 : c.qtde));  // -0 equals 0
  mix(std::hash<std::string>{}(c.listaItem));
  mix(std::hash<int>{}(c.qtdeConforme));
  mix(std::hash<int>{}(c.qtdeNaoConforme));
  for (const std::string& campo : c.campoAdc) mix(std::hash<std::string>{}(campo));
  return h;
}

// Rounds to milliseconds before truncating. With a limit of 10, 9.999 s gives 9, a duplicate; 10 s
// gives 10 and passes, yet Expira keeps the entry until 11 s.
int64_t FiltroDuplicidade::WholeSeconds(TDateTime then, TDateTime now) {
  return std::llround((now - then) * kMSecsPerDay) / 1000;
}

bool FiltroDuplicidade::Duplicada(const Chave& chave, TDateTime agora) const {
  const auto it = ultima_.find(chave);
  return it != ultima_.end() && WholeSeconds(it->second.ultima, agora) < segundos_;
}

void FiltroDuplicidade::Registra(Chave chave, TDateTime agora) {
  auto [it, novo] = ultima_.try_emplace(std::move(chave));
  Lembranca& l = it->second;
  l.ultima = novo ? agora : std::max(l.ultima, agora);
  ++l.chegadas;
  const Chegada chegada{agora, &*it};
  if (chegadas_.empty() || chegadas_.back().data <= agora) {
    chegadas_.push_back(chegada);
  } else {  // the clock went back: still in time order
    // Expira stops at the first unexpired entry, so a late one must not hide behind newer ones.
    const auto at = std::upper_bound(chegadas_.begin(), chegadas_.end(), agora,
                                     [](TDateTime t, const Chegada& c) { return t < c.data; });
    chegadas_.insert(at, chegada);
  }
}

void FiltroDuplicidade::Expira(TDateTime agora) {
  // Oldest first, so the expired ones are a prefix.
  while (!chegadas_.empty() && WholeSeconds(chegadas_.front().data, agora) > segundos_) {
    Mapa::value_type* node = chegadas_.front().chave;
    chegadas_.pop_front();
    // A key let through again before its older arrival expired has two queue entries; its node
    // must outlive the last one.
    if (--node->second.chegadas == 0) ultima_.erase(ultima_.find(node->first));
  }
}

bool FiltroDuplicidade::Passa(std::optional<Chave> chave, TDateTime agora) {
  // A refused repeat is not registered, so it does not extend the wait: with a limit of 10,
  // arrivals at 0, 6 and 12 s pass, fail and pass.
  if (chave && Duplicada(*chave, agora)) return false;
  if (chave) Registra(std::move(*chave), agora);
  Expira(agora);
  return true;
}

}  // namespace vyn
