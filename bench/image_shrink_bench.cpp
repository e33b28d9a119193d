// A 4000 x 3000 JPEG shrunk to 300 pixels as remote support shrinks it (the
// header test, the caps read from the header, the decode by the JPEG decoder
// alone, the resize and our bitmap file) against the same decode, resize and
// Windows bitmap encode straight through GraphicsMagick, in the same run;
// and against that with the JPEG decoder's scaling, which ours uses, to show
// what our own layers cost.
//
//   image_shrink_bench [rounds]
#include <magick/api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ratio.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLargura = 4000, kAltura = 3000, kLimite = 300;

// A photograph-like picture: smooth colour fields with fine noise, so the
// JPEG is of a realistic size.
std::string Jpeg() {
  std::vector<unsigned char> px(static_cast<size_t>(kLargura) * kAltura * 3);
  unsigned seed = 12345;
  for (int y = 0; y < kAltura; ++y)
    for (int x = 0; x < kLargura; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int n = static_cast<int>((seed >> 16) & 15) - 8;
      unsigned char* p = &px[(static_cast<size_t>(y) * kLargura + x) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(x * 255 / kLargura + n, 0, 255));
      p[1] = static_cast<unsigned char>(std::clamp(y * 255 / kAltura + n, 0, 255));
      p[2] = static_cast<unsigned char>(std::clamp(((x / 200 + y / 200) % 2) * 160 + 40 + n, 0, 255));
    }
  ExceptionInfo ex;
  GetExceptionInfo(&ex);
  Image* image = ConstituteImage(kLargura, kAltura, "RGB", CharPixel, px.data(), &ex);
  ImageInfo* info = CloneImageInfo(nullptr);
  std::strcpy(info->magick, "JPEG");
  std::strcpy(image->magick, "JPEG");
  info->quality = 90;
  size_t length = 0;
  void* blob = ImageToBlob(info, image, &length, &ex);
  std::string out(static_cast<const char*>(blob), length);
  MagickFree(blob);
  DestroyImage(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(&ex);
  return out;
}

std::string Nosso(const std::string& jpeg) {
  std::string s = jpeg;
  vyn::ThreadMensagemCompartilhado::ReduzirDimensaoImagem(s, kLimite);
  return s;
}

// Decode, resize to the same size and encode as GraphicsMagick does alone;
// with `escalar` the JPEG decoder scales down while it reads, as ours does.
std::string Direto(const std::string& jpeg, bool escalar = false) {
  ExceptionInfo ex;
  GetExceptionInfo(&ex);
  ImageInfo* info = CloneImageInfo(nullptr);
  if (escalar) CloneString(&info->size, "300x225");
  Image* image = BlobToImage(info, jpeg.data(), jpeg.size(), &ex);
  Image* resized = ResizeImage(image, kLimite, kAltura * kLimite / kLargura, UndefinedFilter, 1.0, &ex);
  std::strcpy(info->magick, "BMP3");
  std::strcpy(resized->magick, "BMP3");
  size_t length = 0;
  void* blob = ImageToBlob(info, resized, &length, &ex);
  std::string out(static_cast<const char*>(blob), length);
  MagickFree(blob);
  DestroyImage(resized);
  DestroyImage(image);
  DestroyImageInfo(info);
  DestroyExceptionInfo(&ex);
  return out;
}

int Run(int rounds) {
  {
    // Our routine sets its limits on first use; the library itself first.
    ExceptionInfo ex;
    GetExceptionInfo(&ex);
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &ex);
    DestroyExceptionInfo(&ex);
  }
  const std::string jpeg = Jpeg();
  // Checked once: both give a 300 x 225 bitmap file.
  const std::string a = Nosso(jpeg), b = Direto(jpeg);
  auto lado = [](const std::string& bmp, size_t at) {
    return bmp.size() > at + 4 ? static_cast<int>(static_cast<unsigned char>(bmp[at]) |
                                                  (static_cast<unsigned char>(bmp[at + 1]) << 8))
                               : -1;
  };
  if (a.compare(0, 2, "BM") != 0 || lado(a, 18) != kLimite || lado(a, 22) != 225 || b.compare(0, 2, "BM") != 0 ||
      lado(b, 18) != kLimite || lado(b, 22) != 225) {
    std::fprintf(stderr, "unexpected bitmaps: %zu and %zu bytes\n", a.size(), b.size());
    return 1;
  }
  auto ms = [](auto&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  const auto got = vyn::bench::Rotate(rounds, {[&] { return ms([&] { Nosso(jpeg); }); },
                                               [&] { return ms([&] { Direto(jpeg); }); },
                                               [&] { return ms([&] { Direto(jpeg, true); }); }});
  std::printf("a %d x %d JPEG (%zu bytes) shrunk to %d x 225, sides in turns\n", kLargura, kAltura, jpeg.size(),
              kLimite);
  vyn::bench::PrintRatio("  against GraphicsMagick decode, resize, BMP", "GraphicsMagick", got[1],
                         "ReduzirDimensaoImagem", got[0], 1.1);
  vyn::bench::PrintRatio("  against the same with the decoder's scaling (our layers alone)", "scaled decode", got[2],
                         "ReduzirDimensaoImagem", got[0], 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    return Run(std::max(rounds, 1));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image_shrink_bench: %s\n", e.what());
    return 1;
  }
}
