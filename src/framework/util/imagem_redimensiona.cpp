/*
 * Resizes a picture file and returns it as JPEG bytes on a white canvas of exactly the requested
 * size. The file is read into memory, decoded by the one decoder its extension selects, scaled,
 * laid on the canvas and encoded in memory. The imaging library is set up once, with limits for
 * the whole process, before the first decode. A size out of range throws, while a missing file or
 * a failed decode or resize shows a message and returns nothing.
 */
#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/regional.h"
#include "framework/util/notifier.h"
#include "framework/util/processos_arquivos.h"

namespace vyn::util {
namespace {

// The same bounds as the remote-support pictures: no disk cache, one thread.
constexpr MagickLib::magick_int64_t kMaxLado = 10000;
// Tighter than the two side limits together: 10000 x 2500 just fits, 10000 x 10000 does not.
constexpr MagickLib::magick_int64_t kMaxPixels = 25'000'000;
constexpr MagickLib::magick_int64_t kMaxMemoria = MagickLib::magick_int64_t{768} << 20;

// Must run before any other call into the imaging library. The once flag lets concurrent first
// callers wait until the limits are in place.
void Inicializa() {
  static std::once_flag once;
  std::call_once(once, [] {
    MagickLib::ExceptionInfo ex;
    MagickLib::GetExceptionInfo(&ex);
    MagickLib::InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &ex);
    MagickLib::DestroyExceptionInfo(&ex);
    MagickLib::SetMagickResourceLimit(MagickLib::WidthResource, kMaxLado);
    MagickLib::SetMagickResourceLimit(MagickLib::HeightResource, kMaxLado);
    MagickLib::SetMagickResourceLimit(MagickLib::PixelsResource, kMaxPixels);
    MagickLib::SetMagickResourceLimit(MagickLib::MemoryResource, kMaxMemoria);
    MagickLib::SetMagickResourceLimit(MagickLib::MapResource, 0);
    MagickLib::SetMagickResourceLimit(MagickLib::DiskResource, 0);
    MagickLib::SetMagickResourceLimit(MagickLib::ThreadsResource, 1);
  });
}

// Looks at the extension only, in either case; the caller decodes any other extension as BMP.
bool Jpeg(const std::string& nome) {
  const std::string ext = UpperCase(std::filesystem::path(nome).extension().string());
  return ext == ".JPG" || ext == ".JPEG";
}

// Only the named decoder reads the bytes (the C++ layer would guess the
// format from them); only the first frame. Throws when it cannot.
Magick::Image Decodifica(const std::string& bytes, const char* formato) {
  MagickLib::ImageInfo* info = MagickLib::CloneImageInfo(nullptr);
  std::strncpy(info->magick, formato, MaxTextExtent - 1);
  std::snprintf(info->filename, MaxTextExtent, "%s:", formato);
  info->affirm = 1;
  info->subimage = 0;
  info->subrange = 1;
  MagickLib::ExceptionInfo ex;
  MagickLib::GetExceptionInfo(&ex);
  MagickLib::Image* lida = MagickLib::BlobToImage(info, bytes.data(), bytes.size(), &ex);
  MagickLib::DestroyImageInfo(info);
  MagickLib::DestroyExceptionInfo(&ex);
  if (!lida) throw std::runtime_error("imagem ilegível");
  // Frees the later frames and clears the link, so the image returned does not point at released
  // memory.
  if (lida->next) MagickLib::DestroyImageList(lida->next), lida->next = nullptr;
  // The C++ image takes ownership of the raw one and releases it.
  return Magick::Image(lida);
}

// The drawn size: with proportions the longer side fills its measure.
Magick::Geometry Desenho(const Magick::Image& foto, int width, int height, bool manter) {
  const double w = foto.columns();
  const double h = foto.rows();
  if (!manter || w <= 0 || h <= 0) return {static_cast<unsigned>(width), static_cast<unsigned>(height)};
  // A 4000 x 3000 picture with width 800 becomes 800 x 600, as 3000 * 800 / 4000 = 600. The lower
  // bound of 1 keeps very thin pictures drawable: 5000 x 10 at width 100 would round to height 0.
  if (w > h) return {static_cast<unsigned>(width), static_cast<unsigned>(std::max(1.0, std::round(h * width / w)))};
  // Tall and square pictures take the full height: 3000 x 4000 at height 600 becomes 450 wide.
  return {static_cast<unsigned>(std::max(1.0, std::round(w * height / h))), static_cast<unsigned>(height)};
}

}  // namespace

std::optional<std::string> ResizeImageFromFile(const std::string& fileName, int width, int height,
                                               bool manterProporcao) {
  if (width < 1 || height < 1 || width > kMaxLado || height > kMaxLado)
    throw std::invalid_argument("tamanho de imagem inválido");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(fileName, ec)) {
    MsgInfo("Erro ao redimensionar imagem!\r\rArquivo \"" + fileName + "\" não encontrado!", 396, 860);
    return std::nullopt;
  }
  Inicializa();
  Magick::Image foto;
  try {
    std::ifstream in(fileName, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    foto = Decodifica(bytes, Jpeg(fileName) ? "JPEG" : "BMP");
  } catch (const std::exception&) {
    MsgInfo("Erro ao redimensionar imagem. Possível corrompimento do arquivo.", 396, 860);
    return std::nullopt;
  }
  try {
    Magick::Geometry tamanho = Desenho(foto, width, height, manterProporcao);
    tamanho.aspect(true);  // exactly that size
    foto.resize(tamanho);
    // The canvas has the full requested size, so a smaller drawing sits at the top left and the
    // rest stays white.
    Magick::Image tela(Magick::Geometry(static_cast<unsigned>(width), static_cast<unsigned>(height)),
                       Magick::Color("white"));
    tela.composite(foto, 0, 0, Magick::OverCompositeOp);
    tela.magick("JPEG");
    tela.quality(100);
    Magick::Blob saida;
    tela.write(&saida);
    // The length is passed explicitly because JPEG data contains zero bytes.
    return std::string(static_cast<const char*>(saida.data()), saida.length());
  } catch (const std::exception&) {
    MsgInfo("Erro ao redimensionar imagem. Possível corrompimento do arquivo.", 396, 860);
    return std::nullopt;
  }
}

}  // namespace vyn::util
