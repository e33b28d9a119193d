#pragma once
// One text value kept per user, where the framework kept it in the Windows
// registry: here a file of the user's own ($XDG_CONFIG_HOME/VYN/registro.ini,
// mode 0600; without a home, in the user's own temporary folder), section ChavePrimaria + "\" + Sessao, key Chave. A value with
// line breaks is stored escaped behind the mark "\:" and read back as written.
#include <string>

namespace vyn::data {

class TRegistro {
 public:
  std::string ChavePrimaria;
  std::string Sessao;
  std::string Chave;
  std::string Valor;
  bool InformacaoGlobal = false;  // stored only

  // Writes Valor. Throws std::runtime_error when the file cannot be written.
  void Write();
  void Gravar() { Write(); }
  void Grava(const std::string& zChavePrimaria, const std::string& zChave, const std::string& zSessao,
             const std::string& zValor);
  // The value; empty when it was never written. Throws std::runtime_error
  // for a file that exists but cannot be read.
  std::string Ler() const;
  std::string Ler(const std::string& zChavePrimaria, const std::string& zChave, const std::string& zSessao);

  // The file: $XDG_CONFIG_HOME/VYN/registro.ini, else ~/.config/VYN/registro.ini,
  // else registro.ini in PastaTemporariaPropria(); "" when that is refused
  // (Write then throws std::runtime_error, Ler reads nothing and logs why).
  static std::string Arquivo();
};

// The temporary folder's "VYN-<uid>" (TMPDIR, else /tmp), where the
// framework keeps its files when the user has no home.
std::string PastaTemporariaDoUsuario();
// That folder, made 0700 when missing; "" when it exists as a link, as
// another user's or open to others, which could hand over someone else's files.
std::string PastaTemporariaPropria();

}  // namespace vyn::data
