/*
 * Converts a database kind to its script name and back through one table indexed by the enum
 * value, so both directions agree.
 */
#include "framework/util/tipo_banco.h"

#include <array>

#include "core/regional.h"

namespace vyn::util {
namespace {

constexpr std::array<std::string_view, 6> kNomes = {"tbInterbase", "tbMySQL", "tbOracle",
                                                    "tbSQLServer", "tbODBC",  "tbPostgreSQL"};

}  // namespace

std::string TipoBancoNome(TTipoBanco tipo) {
  const auto i = static_cast<size_t>(tipo);
  // A value outside the table, such as 6 cast to the enum, gives an empty text.
  return i < kNomes.size() ? std::string(kNomes[i]) : std::string();
}

std::optional<TTipoBanco> TipoBancoDoNome(std::string_view nome) {
  for (size_t i = 0; i < kNomes.size(); ++i)
    if (SameText(nome, kNomes[i])) return static_cast<TTipoBanco>(i);
  return std::nullopt;
}

}  // namespace vyn::util
