/*
 * Maps dictionary type words to the system float kinds, asks a process-wide registered function
 * for the decimals of a kind, and builds display masks. The function is shared by all threads
 * behind one mutex.
 */
#include "framework/data/dictionary/precisao_sistema.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/regional.h"

namespace vyn::data {

namespace {

std::mutex& Guard() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by Guard(); registered once at start-up, read by every post.
FonteCasasDecimais& Fonte() {
  static FonteCasasDecimais fonte;
  return fonte;
}

}  // namespace

std::optional<TipoFloatSistema> TipoFloatDoDicionario(std::string_view tipo) {
  if (SameText(tipo, "ftSistemaFloatVlUnitario")) return TipoFloatSistema::VlUnitario;
  if (SameText(tipo, "ftSistemaFloatPercentual")) return TipoFloatSistema::Percentual;
  if (SameText(tipo, "ftSistemaFloatQuantidade")) return TipoFloatSistema::Quantidade;
  if (SameText(tipo, "ftSistemaFatorConversao")) return TipoFloatSistema::FatorConversao;
  if (SameText(tipo, "ftSistemaFloatDecimal4")) return TipoFloatSistema::Decimal4;
  return std::nullopt;
}

void RegistraCasasDecimaisSistema(FonteCasasDecimais fonte) {
  const std::lock_guard lock(Guard());
  Fonte() = std::move(fonte);
}

int CasasDecimaisSistema(TipoFloatSistema tipo) {
  FonteCasasDecimais fonte;
  {
    // Only the copy happens under the lock; the source runs after it, so it may be slow or
    // register another without blocking on this mutex.
    const std::lock_guard lock(Guard());
    fonte = Fonte();
  }
  return fonte ? fonte(tipo) : 0;
}

std::string MascaraCasasDecimais(int casas) {
  // Clamped before the cast, since a negative count would become a huge size: 0 gives "#,##0.00",
  // 4 gives "#,##0.0000".
  return "#,##0." + std::string(static_cast<size_t>(std::clamp(casas, 2, 15)), '0');
}

}  // namespace vyn::data
