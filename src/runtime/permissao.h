#pragma once
// A user's permissions held in memory: the modules the user may open and the
// actions permitted in each. The suite's desktop programs fill them; the
// server keeps them for those programs' shared code.
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

struct PermissaoAcao {
  int Acao = 0;  // action code
  std::string Descricao;

  bool operator==(const PermissaoAcao&) const = default;
};

class PermissaoModulo {
 public:
  // Action that opens a module, and the actions of which it needs one more.
  static constexpr int kAcaoAcesso = 1000;
  static constexpr int kAcoesBasicas[] = {10, 20, 30, 40, 50};

  PermissaoModulo() = default;
  PermissaoModulo(std::string codModulo, std::string descModulo);

  std::string CodModulo;
  std::string DescModulo;

  const std::vector<PermissaoAcao>& Acoes() const { return acoes_; }
  std::vector<PermissaoAcao>& Acoes() { return acoes_; }

  // Appends the action unless one with that code exists; then nothing
  // changes, the description included.
  void AdicionarPermissao(int acao, std::string_view descricao);
  // Position of the action code, -1 when absent.
  int IndexOf(int acao) const;
  bool PossuiPermissao(int acao) const;
  // The module can be opened at all: it has the access action and at least
  // one of the basic actions.
  bool PossuiPermissao() const;

 private:
  std::vector<PermissaoAcao> acoes_;
};

class PermissaoUsuario {
 public:
  const std::vector<PermissaoModulo>& Modulos() const { return modulos_; }
  std::vector<PermissaoModulo>& Modulos() { return modulos_; }

  // Finds the module by its code (exact comparison) or appends a new one
  // with code and description, then adds the action to it.
  void AdicionarPermissao(std::string_view codModulo, std::string_view descModulo, int acao,
                          std::string_view descAcao);
  // Position of the module, -1 when absent (the name is the suite's own).
  int IdexOf(std::string_view codModulo) const;
  // False for an unknown module, else the module's answer.
  bool PossuiPermissao(std::string_view codModulo, int acao) const;
  bool PossuiPermissao(std::string_view codModulo) const;

 private:
  std::vector<PermissaoModulo> modulos_;
};

}  // namespace vyn
