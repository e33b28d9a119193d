#include "framework/ui/pesquisa.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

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
  static constexpr std::array<std::string_view, 11> kNomes = {
      "tpProduto",   "tpPlanoContasPagar", "tpPlanoContasReceber", "tpPlanoContasTodos",
      "tpProcessoProdutivo", "tpFornecedor", "tpNotaFiscal", "tpVendedor",
      "tpTransportadora", "tpFornecedorGeral", "tpFornecedorTransportadora"};
  const auto igual = [nome](std::string_view n) {
    return n.size() == nome.size() && std::equal(n.begin(), n.end(), nome.begin(), [](char a, char b) {
             return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
  };
  for (size_t i = 0; i < kNomes.size(); ++i)
    if (igual(kNomes[i])) return static_cast<TTTelaPesquisa>(i);
  return std::nullopt;
}

}  // namespace vyn::ui
