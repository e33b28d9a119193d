#pragma once
// Pictures for the image tests, made by GraphicsMagick's own encoders, and
// the fields of the Windows bitmap files the shrinking writes.
#include <magick/api.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace vyn::test {

// A w x h picture in `formato` ("JPEG", "PNG", ...): a gradient with a red
// square in its top-left quarter; with alpha its right half is see-through.
inline std::string Imagem(const char* formato, int w, int h, bool alpha = false) {
  ExceptionInfo ex;
  GetExceptionInfo(&ex);
  InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &ex);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
      const bool quadrado = x < w / 4 && y < h / 4;
      p[0] = quadrado ? 255 : static_cast<uint8_t>(x * 255 / w);
      p[1] = quadrado ? 0 : static_cast<uint8_t>(y * 255 / h);
      p[2] = quadrado ? 0 : 128;
      p[3] = alpha && x >= w / 2 ? 0 : 255;
    }
  Image* image = ConstituteImage(w, h, alpha ? "RGBA" : "RGB", CharPixel, px.data(), &ex);
  if (!image) throw std::runtime_error("ConstituteImage");
  if (!alpha) {
    // RGB reads three bytes a pixel: pack them.
    DestroyImage(image);
    std::vector<uint8_t> rgb;
    for (size_t k = 0; k < px.size(); k += 4) rgb.insert(rgb.end(), px.begin() + k, px.begin() + k + 3);
    image = ConstituteImage(w, h, "RGB", CharPixel, rgb.data(), &ex);
  }
  ImageInfo* info = CloneImageInfo(nullptr);
  std::strcpy(info->magick, formato);
  std::strcpy(image->magick, formato);
  size_t length = 0;
  void* blob = ImageToBlob(info, image, &length, &ex);
  std::string out(static_cast<const char*>(blob), length);
  MagickFree(blob);
  DestroyImage(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(&ex);
  if (out.empty()) throw std::runtime_error(std::string("no ") + formato + " picture");
  return out;
}

// A picture of tests/fixtures/imagens.
inline std::string ImagemFixa(const std::string& nome) {
  std::ifstream in(FixturePath("imagens/" + nome), std::ios::binary);
  if (!in) throw std::runtime_error("no fixture picture " + nome);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The header fields of a Windows bitmap file.
struct Bmp {
  uint32_t tamanhoArquivo = 0, inicioPixels = 0, tamanhoCabecalho = 0, compressao = 0;
  int32_t largura = 0, altura = 0;
  uint16_t bits = 0;
  bool valido = false;
  // The pixel at x, y counted from the top: blue, green, red, alpha.
  std::vector<uint8_t> Pixel(const std::string& arquivo, int x, int y) const {
    const uint32_t porPixel = bits / 8, linha = (static_cast<uint32_t>(largura) * porPixel + 3) & ~3u;
    const size_t at = inicioPixels + static_cast<size_t>(altura - 1 - y) * linha + static_cast<size_t>(x) * porPixel;
    return std::vector<uint8_t>(arquivo.begin() + static_cast<std::ptrdiff_t>(at),
                                arquivo.begin() + static_cast<std::ptrdiff_t>(at + porPixel));
  }
};
inline Bmp LerBmp(const std::string& a) {
  auto u16 = [&a](size_t k) { return static_cast<uint16_t>(uint8_t(a[k]) | (uint8_t(a[k + 1]) << 8)); };
  auto u32 = [&](size_t k) { return static_cast<uint32_t>(u16(k) | (uint32_t{u16(k + 2)} << 16)); };
  Bmp b;
  if (a.size() < 54 || a[0] != 'B' || a[1] != 'M') return b;
  b.tamanhoArquivo = u32(2);
  b.inicioPixels = u32(10);
  b.tamanhoCabecalho = u32(14);
  b.largura = static_cast<int32_t>(u32(18));
  b.altura = static_cast<int32_t>(u32(22));
  b.bits = u16(28);
  b.compressao = u32(30);
  b.valido = true;
  return b;
}

}  // namespace vyn::test
