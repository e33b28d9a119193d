#pragma once
// Pictures stored in the database, made smaller for transfer: the format is
// told by the first bytes, only that format's decoder reads the data, and
// the result is a bitmap written as a Windows bitmap file. Decoding is
// GraphicsMagick's, bounded by its resource limits (no disk cache, one
// thread); callers keep the pictures of the process one at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct _Image;  // GraphicsMagick's picture

namespace vyn::imaging {

enum class TGraphicClass { kTIFF, kBitmap, kJPEG, kPNG, kMetafile, kEnhMetafile, kGIF, kIcon };

// "TIFF", "BMP", "JPEG", "PNG", "WMF", "EMF", "GIF", "ICO".
const char* GraphicClassName(TGraphicClass c);

// The least data a header test looks at.
inline constexpr size_t kMinHeaderBytes = 44;

// The format by the first bytes, tested in a fixed order (TIFF "II", "BM",
// TIFF "MM", FF D8, PNG, placeable metafile, EMF, "GIF", icon); false when
// none matches or there are fewer than 44 bytes.
bool FindGraphicClassByHeader(const void* buffer, size_t size, TGraphicClass& found);

// A picture's failure to decode, with the decoder's words.
class ImageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A picture beyond the decoding limits (sides, pixels, memory).
class ImageTooLarge : public ImageError {
 public:
  using ImageError::ImageError;
};

// A decoded picture. Moving leaves the source empty.
class TBitmap {
 public:
  TBitmap() = default;
  explicit TBitmap(_Image* image);  // takes it over
  int Width() const;
  int Height() const;
  bool HasAlpha() const;
  bool Empty() const { return !image_; }
  const _Image* Handle() const { return image_.get(); }

 private:
  struct Destroy {
    void operator()(_Image* image) const;
  };
  std::unique_ptr<_Image, Destroy> image_;
};
// A picture in its own format, as decoded.
using TGraphic = TBitmap;

struct Dimensoes {
  int Width = 0;
  int Height = 0;
};

// The size the header declares, without decoding the pixels. Throws
// ImageTooLarge past the decoding limits, ImageError when the header does
// not read as that format.
Dimensoes PingGraphic(TGraphicClass format, std::string_view data);

// Decodes with that format's decoder only. `minimo`: a decoder that can
// (JPEG) may give a smaller picture, never below it on either side.
// Throws ImageTooLarge or ImageError as above.
TGraphic LoadGraphic(TGraphicClass format, std::string_view data, Dimensoes minimo = {});

// A new bitmap holding a copy of the picture in red, green and blue (and
// alpha when it has it).
TBitmap GraphicToBitmap(const TGraphic& graphic);

// A new bitmap with the picture stretched into it: width x height when
// exact, else the aspect kept on the given width (a wider picture) or
// height. Throws std::invalid_argument for a side of 0 or less.
TBitmap ResizeBitmap(const TBitmap& bitmap, int width, int height, bool exact);

// The bitmap as a Windows bitmap file: BITMAPINFOHEADER, uncompressed,
// bottom-up rows, 24 bits a pixel, 32 with alpha.
std::string SaveBitmapFile(const TBitmap& bitmap);

}  // namespace vyn::imaging
