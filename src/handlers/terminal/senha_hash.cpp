#include "handlers/terminal/senha_hash.h"

#include <crypt.h>

#include <memory>

namespace vyn::terminal {
namespace {

// crypt's own results for refused input begin with '*'.
bool Valido(const char* hash) { return hash != nullptr && hash[0] != '\0' && hash[0] != '*'; }

// The hash of the password under the setting (a salt or a stored hash).
std::optional<std::string> Calcular(std::string_view senha, const std::string& setting) {
  if (senha.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string texto(senha);
  auto dados = std::make_unique<crypt_data>();  // large: kept off the stack
  const char* hash = crypt_rn(texto.c_str(), setting.c_str(), dados.get(), sizeof(crypt_data));
  if (!Valido(hash)) return std::nullopt;
  return std::string(hash);
}

// Equal texts, in a time that does not depend on where they differ.
bool IguaisEmTempoConstante(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<std::string> GerarHashSenha(std::string_view senha) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!Valido(crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt))) return std::nullopt;
  return Calcular(senha, salt);
}

bool SenhaConfere(std::string_view senha, std::string_view armazenado) {
  // Only the forms crypt recognises: "$id$..." and the traditional DES ones.
  if (armazenado.empty() || armazenado.front() == '*') return false;
  const std::optional<std::string> hash = Calcular(senha, std::string(armazenado));
  return hash && IguaisEmTempoConstante(*hash, armazenado);
}

}  // namespace vyn::terminal
