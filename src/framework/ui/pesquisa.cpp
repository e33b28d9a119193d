/*
 * Keeps the program's one factory for search components, answering null until a factory has been
 * set, and turns the name of a search kind into its enum value.
 */
#include "framework/ui/pesquisa.h"

#include <array>
#include <utility>

#include "core/regional.h"

namespace vyn::ui {
namespace {

FabricaPesquisa& Fabrica() {
  static FabricaPesquisa fabrica;
  return fabrica;
}

}  // namespace

void SetFabricaPesquisaJUV(FabricaPesquisa fabrica) { Fabrica() = std::move(fabrica); }

std::unique_ptr<TPesquisaGeral> CriaPesquisaJUV(TTTelaPesquisa tipo, data::TTB* tabela) {
  return Fabrica() ? Fabrica()(tipo, tabela) : nullptr;
}

std::optional<TTTelaPesquisa> TTTelaPesquisaDeNome(std::string_view nome) {
  // The index found is cast to the enum, so the names must keep the enum's order: "tpVendedor"
  // stands at index 7.
  static constexpr std::array<std::string_view, 11> kNomes = {
      "tpProduto",   "tpPlanoContasPagar", "tpPlanoContasReceber", "tpPlanoContasTodos",
      "tpProcessoProdutivo", "tpFornecedor", "tpNotaFiscal", "tpVendedor",
      "tpTransportadora", "tpFornecedorGeral", "tpFornecedorTransportadora"};
  for (size_t i = 0; i < kNomes.size(); ++i)
    if (SameText(kNomes[i], nome)) return static_cast<TTTelaPesquisa>(i);
  return std::nullopt;
}

}  // namespace vyn::ui
