// The shrinking of pictures that remote support sends out.
#include <cstdint>
#include <mutex>

#include "core/register_log.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "handlers/shared/vyn_imaging.h"

namespace vyn {
namespace {

using namespace imaging;

// Both limits must hold. A picture of 10000 x 10000 passes the side limit but has 100 million
// pixels and is refused, while 5000 x 5000 is exactly 25 million and passes. The log text in
// ReduzirDimensaoImagem spells both numbers out, so a change here must be repeated there.
constexpr int64_t kMaxLado = 10000;
constexpr int64_t kMaxPixels = 25'000'000;

// The target of a picture of w x h under a limit: the longer side becomes
// the limit, the other keeps the aspect (fraction dropped).
Dimensoes Alvo(int64_t w, int64_t h, int64_t limite) {
  // A picture already within the limit keeps its size, so nothing is enlarged. With a limit of
  // 800, 4000 x 3000 becomes 800 wide and 3000 * 800 / 4000 = 600 high. The product is formed
  // before the division, because limite / w alone would be 0 in integers.
  if (w <= limite && h <= limite) return {static_cast<int>(w), static_cast<int>(h)};
  if (w == h) return {static_cast<int>(limite), static_cast<int>(limite)};
  if (w > h) return {static_cast<int>(limite), static_cast<int>(h * limite / w)};
  return {static_cast<int>(w * limite / h), static_cast<int>(limite)};
}

bool DentroDosLimites(const Dimensoes& d) {
  return d.Width <= kMaxLado && d.Height <= kMaxLado && int64_t{d.Width} * d.Height <= kMaxPixels;
}

void Manter(const std::string& motivo) {
  RegisterLog::Log("Imagem mantida sem redução: " + motivo, LogColor::clYellow);
}

std::mutex& Turno() {
  static std::mutex turno;
  return turno;
}

}  // namespace

void ThreadMensagemCompartilhado::ReduzirDimensaoImagem(std::string& pStream, int pSize) {
  TGraphicClass formato;
  if (!FindGraphicClassByHeader(pStream.data(), pStream.size(), formato)) return;
  if (formato == TGraphicClass::kEnhMetafile) return Manter("EMF, para o qual não há decodificador");
  // The lock is held until the function returns, so one picture at a time is measured, decoded and
  // resized, whichever thread calls.
  std::lock_guard turno(Turno());
  Dimensoes origem;
  try {
    // The size is read before the decode, so a picture over the limits is refused without
    // LoadGraphic being called.
    origem = PingGraphic(formato, pStream);
  } catch (const ImageTooLarge& e) {
    return Manter(std::string(GraphicClassName(formato)) + " além dos limites de decodificação (" + e.what() + ")");
  }
  if (!DentroDosLimites(origem))
    return Manter(std::string(GraphicClassName(formato)) + " de " + std::to_string(origem.Width) + " x " +
                  std::to_string(origem.Height) + " pixels, além de 10000 por lado ou 25000000 ao todo");
  const Dimensoes alvo = Alvo(origem.Width, origem.Height, pSize);
  TBitmap reduzida;
  try {
    const TBitmap bitmap = GraphicToBitmap(LoadGraphic(formato, pStream, alvo));
    reduzida = ResizeBitmap(bitmap, alvo.Width, alvo.Height, true);
  } catch (const ImageTooLarge& e) {
    return Manter(std::string(GraphicClassName(formato)) + " além dos limites de decodificação (" + e.what() + ")");
  }
  // The caller's data changes only here, so a refusal or an exception leaves the picture as it
  // came. Afterwards it holds a bitmap file whatever the input format was, even when the size did
  // not change.
  pStream = SaveBitmapFile(reduzida);
}

}  // namespace vyn
