/*
 * Identifies a picture by its leading bytes, measures or decodes it with GraphicsMagick, scales it
 * and writes it out as an uncompressed BMP. The format found by the header check picks the decoder
 * for PingGraphic, which reads the dimensions, and for LoadGraphic, which reads the pixels; both
 * start the library on first use. The decoded picture then goes through GraphicToBitmap for an RGB
 * copy, and optionally ResizeBitmap, before SaveBitmapFile. Image handles are held by TBitmap and
 * freed with it. Library failures surface as ImageError or ImageTooLarge, an empty picture as
 * std::invalid_argument.
 */
#include "handlers/shared/vyn_imaging.h"

#include <magick/api.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vyn::imaging {
namespace {

// Bounds of GraphicsMagick itself, a backstop behind the callers' own
// checks before decoding: in memory only, one thread.
constexpr magick_int64_t kMaxSide = 10000;
// Tighter than the side limit for large squares: 5000 x 5000 just fits, while 10000 x 10000 would
// be 100 million pixels.
constexpr magick_int64_t kMaxPixels = 25'000'000;
// 768 MiB, written as a 64-bit shift.
constexpr magick_int64_t kMaxMemory = magick_int64_t{768} << 20;

void Initialize() {
  static std::once_flag once;
  // Threads that arrive together wait here until the first has finished, so none decodes before
  // the limits below are set.
  std::call_once(once, [] {
    ExceptionInfo ex;
    GetExceptionInfo(&ex);
    // The server takes its signals itself.
    InitializeMagickEx(nullptr, MAGICK_OPT_NO_SIGNAL_HANDER, &ex);
    DestroyExceptionInfo(&ex);
    SetMagickResourceLimit(WidthResource, kMaxSide);
    SetMagickResourceLimit(HeightResource, kMaxSide);
    SetMagickResourceLimit(PixelsResource, kMaxPixels);
    SetMagickResourceLimit(MemoryResource, kMaxMemory);
    // With no mapped memory or disk to fall back on, a picture that exceeds the memory limit fails
    // instead of spilling into files.
    SetMagickResourceLimit(MapResource, 0);
    SetMagickResourceLimit(DiskResource, 0);
    SetMagickResourceLimit(ThreadsResource, 1);
  });
}

// Reads little-endian whatever the host: the bytes 0x42 0x4D give 0x4D42. The caller ensures that
// at + 1 is inside the buffer.
uint16_t Word(const uint8_t* b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
// Each byte is widened to 32 bits before its shift, as shifting a promoted int by 24 could reach
// the sign bit.
uint32_t DWord(const uint8_t* b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Owns one ExceptionInfo for the length of a library call. Copying is barred because two copies
// would free the same texts.
class Exception {
 public:
  Exception() { GetExceptionInfo(&info_); }
  ~Exception() { DestroyExceptionInfo(&info_); }
  Exception(const Exception&) = delete;
  Exception& operator=(const Exception&) = delete;
  // Lets &ex be passed where the C functions expect an ExceptionInfo pointer; it does not give the
  // address of the wrapper.
  ExceptionInfo* operator&() { return &info_; }

  // What the library said, as our error; a warning alone is no failure.
  [[noreturn]] void Throw(const char* what) const {
    std::string text = what;
    if (info_.reason) text += std::string(": ") + info_.reason;
    if (info_.description) text += std::string(" (") + info_.description + ")";
    // A limit set in Initialize gets its own type, so callers can tell an oversized picture from
    // an unreadable one.
    if (info_.severity == ResourceLimitError) throw ImageTooLarge(text);
    throw ImageError(text);
  }

 private:
  ExceptionInfo info_;
};

// Settings that name the decoder outright: the data is never inspected for
// another format, and only the first frame is read.
struct Info {
  explicit Info(TGraphicClass format) : info(CloneImageInfo(nullptr)) {
    const char* name = GraphicClassName(format);
    // strncpy fills the rest of the field with zeros, so the short name ends properly.
    std::strncpy(info->magick, name, MaxTextExtent - 1);
    // The prefix form, such as "PNG:", names the format in the file name as well, with no actual
    // file behind it.
    std::snprintf(info->filename, MaxTextExtent, "%s:", name);
    info->affirm = 1;
    info->subimage = 0;
    info->subrange = 1;
  }
  ~Info() { DestroyImageInfo(info); }
  Info(const Info&) = delete;
  Info& operator=(const Info&) = delete;
  ImageInfo* info;
};

// The first frame alone.
_Image* First(_Image* image) {
  // Null passes through, so a failed read can be wrapped directly. Both links are cut before the
  // rest is destroyed, or the list walk could reach the frame being kept.
  if (image && image->next) {
    _Image* rest = image->next;
    image->next = nullptr;
    rest->previous = nullptr;
    DestroyImageList(rest);
  }
  return image;
}

}  // namespace

const char* GraphicClassName(TGraphicClass c) {
  // These are the library's own format names, which Info hands to it to select the decoder.
  switch (c) {
    case TGraphicClass::kTIFF:
      return "TIFF";
    case TGraphicClass::kBitmap:
      return "BMP";
    case TGraphicClass::kJPEG:
      return "JPEG";
    case TGraphicClass::kPNG:
      return "PNG";
    case TGraphicClass::kMetafile:
      return "WMF";
    case TGraphicClass::kEnhMetafile:
      return "EMF";
    case TGraphicClass::kGIF:
      return "GIF";
    case TGraphicClass::kIcon:
      return "ICO";
  }
  return "";
}

bool FindGraphicClassByHeader(const void* buffer, size_t size, TGraphicClass& found) {
  // The farthest read is the EMF mark, bytes 40 to 43, so kMinHeaderBytes must be at least 44.
  // found stays untouched whenever the result is false.
  if (!buffer || size < kMinHeaderBytes) return false;
  const auto* b = static_cast<const uint8_t*>(buffer);
  static constexpr uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr uint8_t kWmf[] = {0xD7, 0xCD, 0xC6, 0x9A};
  static constexpr uint8_t kEmf[] = {0x20, 0x45, 0x4D, 0x46};
  using C = TGraphicClass;
  // Word swaps the bytes as read, so a JPEG's FF D8 is compared as 0xD8FF, and TIFF appears twice,
  // once for each byte order. The icon test looks at two bytes alone and is the weakest, so it
  // comes last.
  if (Word(b, 0) == 0x4949 && Word(b, 2) == 0x002A)
    found = C::kTIFF;
  else if (Word(b, 0) == 0x4D42)
    found = C::kBitmap;
  else if (Word(b, 0) == 0x4D4D && Word(b, 2) == 0x2A00)
    found = C::kTIFF;
  else if (Word(b, 0) == 0xD8FF)
    found = C::kJPEG;
  else if (std::memcmp(b, kPng, sizeof kPng) == 0)
    found = C::kPNG;
  else if (std::memcmp(b, kWmf, sizeof kWmf) == 0)
    found = C::kMetafile;
  else if (DWord(b, 0) == 1 && std::memcmp(b + 40, kEmf, sizeof kEmf) == 0)
    found = C::kEnhMetafile;
  else if (std::memcmp(b, "GIF", 3) == 0)
    found = C::kGIF;
  else if (Word(b, 2) == 1)
    found = C::kIcon;
  else
    return false;
  return true;
}

// Takes ownership of the image; null makes an empty bitmap.
TBitmap::TBitmap(_Image* image) : image_(image) {}

void TBitmap::Destroy::operator()(_Image* image) const { DestroyImageList(image); }

int TBitmap::Width() const { return image_ ? static_cast<int>(image_->columns) : 0; }
int TBitmap::Height() const { return image_ ? static_cast<int>(image_->rows) : 0; }
bool TBitmap::HasAlpha() const { return image_ && image_->matte; }

Dimensoes PingGraphic(TGraphicClass format, std::string_view data) {
  Initialize();
  Info info(format);
  Exception ex;
  // Wrapped at once, so the header image is freed on return and also when something throws.
  TBitmap header(First(PingBlob(info.info, data.data(), data.size(), &ex)));
  if (header.Empty()) ex.Throw("cabeçalho ilegível");
  return {header.Width(), header.Height()};
}

TGraphic LoadGraphic(TGraphicClass format, std::string_view data, Dimensoes minimo) {
  Initialize();
  Info info(format);
  std::string size;
  // The hint needs both sides; if either is 0 the picture is decoded at full size.
  if (format == TGraphicClass::kJPEG && minimo.Width > 0 && minimo.Height > 0) {
    // The decoder scales down while it reads, never below this.
    size = std::to_string(minimo.Width) + "x" + std::to_string(minimo.Height);
    // The library's own allocation, because DestroyImageInfo will free this string.
    CloneString(&info.info->size, size.c_str());
  }
  Exception ex;
  TGraphic graphic(First(BlobToImage(info.info, data.data(), data.size(), &ex)));
  if (graphic.Empty()) ex.Throw("imagem ilegível");
  return graphic;
}

TBitmap GraphicToBitmap(const TGraphic& graphic) {
  if (graphic.Empty()) throw std::invalid_argument("no picture");
  Exception ex;
  // Zero columns and rows ask for a copy at the original size with its own pixels, so the
  // conversion below does not alter the caller's picture.
  TBitmap copy(CloneImage(graphic.Handle(), 0, 0, 1, &ex));
  if (copy.Empty()) ex.Throw("cópia da imagem");
  _Image* image = const_cast<_Image*>(copy.Handle());
  // SaveBitmapFile reads the channels as red, green and blue, which holds only in an RGB colour
  // space.
  if (image->colorspace != RGBColorspace && !TransformColorspace(image, RGBColorspace))
    throw ImageError("conversão da imagem para RGB");
  return copy;
}

TBitmap ResizeBitmap(const TBitmap& bitmap, int width, int height, bool exact) {
  if (bitmap.Empty()) throw std::invalid_argument("no picture");
  if (!exact) {
    // In 64 bits, so that the products below do not overflow an int.
    const int64_t w = bitmap.Width(), h = bitmap.Height();
    // The longer side takes the requested value and the other follows, with the fraction dropped.
    // 4000 x 3000 asked for as 800 x 800 becomes 800 x 600, and 3000 x 4000 becomes 600 x 800. A
    // square uses the second branch.
    if (w > h)
      height = static_cast<int>(width * h / w);
    else if (h > 0)
      width = static_cast<int>(height * w / h);
  }
  // Also catches proportions that round down to nothing: 10000 x 5 at width 100 gives height 0.
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("a bitmap of " + std::to_string(width) + " x " + std::to_string(height));
  Exception ex;
  TBitmap resized(ResizeImage(bitmap.Handle(), static_cast<unsigned long>(width), static_cast<unsigned long>(height),
                              UndefinedFilter, 1.0, &ex));
  if (resized.Empty()) ex.Throw("redimensionamento da imagem");
  return resized;
}

std::string SaveBitmapFile(const TBitmap& bitmap) {
  if (bitmap.Empty()) throw std::invalid_argument("no picture");
  const uint32_t w = static_cast<uint32_t>(bitmap.Width()), h = static_cast<uint32_t>(bitmap.Height());
  const bool alpha = bitmap.HasAlpha();
  const uint32_t bytesPerPixel = alpha ? 4 : 3;
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes make 15, which becomes 16.
  const uint32_t stride = (w * bytesPerPixel + 3) & ~3u;
  const uint32_t pixelBytes = stride * h;
  // The zero fill provides the row padding and the header fields not written below, among them
  // compression, where 0 means uncompressed.
  std::string out(54 + static_cast<size_t>(pixelBytes), '\0');
  auto put16 = [&out](size_t at, uint32_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  };
  auto put32 = [&put16](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B', out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header.
  put32(10, 54);
  put32(14, 40);  // BITMAPINFOHEADER
  put32(18, w);
  put32(22, h);  // positive: bottom-up
  put16(26, 1);
  put16(28, bytesPerPixel * 8);
  put32(34, pixelBytes);
  Exception ex;
  for (uint32_t y = 0; y < h; ++y) {
    const PixelPacket* p = AcquireImagePixels(bitmap.Handle(), 0, static_cast<long>(y), w, 1, &ex);
    if (!p) ex.Throw("leitura dos pixels");
    // The top row of the picture goes last in the file: with h = 3, y = 0 lands in row 2.
    auto* row = reinterpret_cast<uint8_t*>(out.data()) + 54 + static_cast<size_t>(h - 1 - y) * stride;
    for (uint32_t x = 0; x < w; ++x, ++p) {
      *row++ = ScaleQuantumToChar(p->blue);
      *row++ = ScaleQuantumToChar(p->green);
      *row++ = ScaleQuantumToChar(p->red);
      // The library stores opacity with 0 as opaque, while the file wants 255 for opaque.
      if (alpha) *row++ = static_cast<uint8_t>(255 - ScaleQuantumToChar(p->opacity));
    }
  }
  return out;
}

}  // namespace vyn::imaging
