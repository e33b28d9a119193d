/*
 * Collects permissions in memory and answers whether a module or one of its actions is allowed.
 * PermissaoUsuario finds the module by code and hands the question or the new action to that
 * PermissaoModulo, which searches its own actions. Both searches are linear and report a missing
 * entry as -1, which the callers test before indexing.
 */
#include "runtime/permissao.h"

#include <algorithm>
#include <utility>

namespace vyn {

PermissaoModulo::PermissaoModulo(std::string codModulo, std::string descModulo)
    : CodModulo(std::move(codModulo)), DescModulo(std::move(descModulo)) {}

void PermissaoModulo::AdicionarPermissao(int acao, std::string_view descricao) {
  if (IndexOf(acao) < 0) acoes_.push_back({acao, std::string(descricao)});
}

int PermissaoModulo::IndexOf(int acao) const {
  const auto it = std::find_if(acoes_.begin(), acoes_.end(), [acao](const PermissaoAcao& a) { return a.Acao == acao; });
  return it == acoes_.end() ? -1 : static_cast<int>(it - acoes_.begin());
}

bool PermissaoModulo::PossuiPermissao(int acao) const { return IndexOf(acao) >= 0; }

bool PermissaoModulo::PossuiPermissao() const {
  // Action 1000 alone does not open the module, nor does 20 alone; 1000 together with 20 does.
  if (!PossuiPermissao(kAcaoAcesso)) return false;
  return std::any_of(std::begin(kAcoesBasicas), std::end(kAcoesBasicas),
                     [this](int acao) { return PossuiPermissao(acao); });
}

void PermissaoUsuario::AdicionarPermissao(std::string_view codModulo, std::string_view descModulo, int acao,
                                          std::string_view descAcao) {
  const int i = IdexOf(codModulo);
  // A module already present keeps its description. The reference is used at once, because a later
  // append may move the modules in memory.
  PermissaoModulo& modulo =
      i >= 0 ? modulos_[static_cast<size_t>(i)]
             : modulos_.emplace_back(std::string(codModulo), std::string(descModulo));
  modulo.AdicionarPermissao(acao, descAcao);
}

int PermissaoUsuario::IdexOf(std::string_view codModulo) const {
  const auto it = std::find_if(modulos_.begin(), modulos_.end(),
                               [codModulo](const PermissaoModulo& m) { return m.CodModulo == codModulo; });
  return it == modulos_.end() ? -1 : static_cast<int>(it - modulos_.begin());
}

bool PermissaoUsuario::PossuiPermissao(std::string_view codModulo, int acao) const {
  const int i = IdexOf(codModulo);
  // The test for -1 must come first, since the cast would turn it into a huge index.
  return i >= 0 && modulos_[static_cast<size_t>(i)].PossuiPermissao(acao);
}

bool PermissaoUsuario::PossuiPermissao(std::string_view codModulo) const {
  const int i = IdexOf(codModulo);
  return i >= 0 && modulos_[static_cast<size_t>(i)].PossuiPermissao();
}

}  // namespace vyn
