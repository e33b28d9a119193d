#include "framework/ui/pesquisa.h"

#include <utility>

namespace vyn::ui {
namespace {

FabricaPesquisa& Fabrica() {
  static FabricaPesquisa fabrica;
  return fabrica;
}

}  // namespace

void SetFabricaPesquisaJUV(FabricaPesquisa fabrica) { Fabrica() = std::move(fabrica); }

std::unique_ptr<TPesquisaGeral> CriaPesquisaJUV(TTTelaPesquisa tipo) {
  return Fabrica() ? Fabrica()(tipo) : nullptr;
}

}  // namespace vyn::ui
