#pragma once
// The company's decimal counts of the system float kinds, as the rounding
// before a post reads them. The layer that loads the company's settings
// registers where they come from; until it does, every count is 0 (the
// field's own decimals alone then apply).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::data {

enum class TipoFloatSistema { VlUnitario, Percentual, Quantidade, FatorConversao, Decimal4 };

// The system float kind of a dictionary type word (any letter case);
// nullopt for any other word.
std::optional<TipoFloatSistema> TipoFloatDoDicionario(std::string_view tipo);

using FonteCasasDecimais = std::function<int(TipoFloatSistema)>;

// Replaces the source for the whole process; an empty one unsets it.
void RegistraCasasDecimaisSistema(FonteCasasDecimais fonte);

// The registered source's count for the kind; 0 when none is registered.
int CasasDecimaisSistema(TipoFloatSistema tipo);

// The display mask of a decimal count: "#,##0." followed by the count of
// "0", the count raised to 2 and lowered to 15.
std::string MascaraCasasDecimais(int casas);

}  // namespace vyn::data
