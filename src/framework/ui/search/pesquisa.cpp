/*
 * Holds the one installed maker of search components and turns stored kind names into their enum
 * values.
 */
#include "framework/ui/search/pesquisa.h"

#include <utility>

namespace vyn::ui {
namespace {

FabricaPesquisa& Fabrica() {
  // Created on first use, so a maker can be installed even during static initialization.
  static FabricaPesquisa fabrica;
  return fabrica;
}

}  // namespace

void SetFabricaPesquisaJUV(FabricaPesquisa fabrica) { Fabrica() = std::move(fabrica); }

std::unique_ptr<TPesquisaGeral> CriaPesquisaJUV(TTTelaPesquisa tipo, data::TTB* tabela) {
  return Fabrica() ? Fabrica()(tipo, tabela) : nullptr;
}

std::optional<TTTelaPesquisa> TTTelaPesquisaDeNome(std::string_view nome) {
  const int i = util::TEnum<TTTelaPesquisa>::GetEnumIndex(nome);
  return i < 0 ? std::nullopt : std::optional<TTTelaPesquisa>(static_cast<TTTelaPesquisa>(i));
}

}  // namespace vyn::ui
