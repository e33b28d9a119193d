// The image shrinking of remote support: the header test row by row and at
// its 44-byte edge, each fixture picture through its own decoder into a
// Windows bitmap file, the sizes of the Part's examples, pictures that lie
// about their format or size, and both modes of the resize.
#include "handlers/shared/vyn_imaging.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/register_log.h"
#include "handlers/shared/imagens.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"

namespace vyn {
namespace {

using namespace imaging;
using test::Bmp;
using test::Imagem;
using test::ImagemFixa;
using test::LerBmp;

// Collects what the server logs so a test can search it afterwards. Both methods take the same
// mutex, so the text can be read while another thread is still logging.
class Linhas : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    linhas_.push_back(line);
  }
  std::string Todas() {
    std::lock_guard l(m_);
    std::string out;
    for (const std::string& s : linhas_) out += s + "\n";
    return out;
  }

 private:
  std::mutex m_;
  std::vector<std::string> linhas_;
};

class Imaging : public ::testing::Test {
 protected:
  // The log's properties are set through a static call and would outlast this fixture. TearDown
  // therefore passes a null mirror, so that later tests do not write into this test's lines.
  void SetUp() override { RegisterLog::SetProperties(log_, "", "VYNConnectServer", 30); }
  void TearDown() override { RegisterLog::SetProperties(nullptr, "", "VYNConnectServer", 30); }

  // The shrunk picture, or the data unchanged.
  static std::string Reduzir(std::string dados, int limite) {
    // The call changes its argument in place. Since `dados` was taken by value, the caller's
    // string stays intact for comparison, and an exception passes straight through to the test.
    ThreadMensagemCompartilhado::ReduzirDimensaoImagem(dados, limite);
    return dados;
  }

  std::shared_ptr<Linhas> log_ = std::make_shared<Linhas>();
};

// The bytes not listed stay zero, and the default length is the shortest the header test accepts.
// Nothing checks the list against `total`, so it must not be longer.
std::string Bytes(std::initializer_list<int> inicio, size_t total = 44) {
  std::string b(total, '\0');
  size_t k = 0;
  for (int v : inicio) b[k++] = static_cast<char>(v);
  return b;
}

TEST_F(Imaging, TheHeaderTestsRunInTheirOrderFromFortyFourBytesOn) {
  std::string emf = Bytes({1, 0, 0, 0});
  // The signature fills bytes 40 to 43, the very last of a 44-byte header, so a shorter buffer
  // could not hold it.
  emf.replace(40, 4, " EMF");
  std::string emfSemAssinatura = Bytes({1, 0, 0, 0});
  struct Caso {
    const char* nome;
    std::string dados;
    bool reconhecida;
    TGraphicClass formato;
  };
  using C = TGraphicClass;
  // In the rows marked false the format is only a filler, since the loop compares it for
  // recognised headers alone.
  const Caso casos[] = {
      {"TIFF little-endian", Bytes({'I', 'I', 0x2A, 0}), true, C::kTIFF},
      {"II without 42", Bytes({'I', 'I', 0x2B, 0}), false, C::kTIFF},
      {"BM", Bytes({'B', 'M'}), true, C::kBitmap},
      // Earlier rows win: a BM whose second word is 1 is no icon.
      {"BM with word 2 = 1", Bytes({'B', 'M', 1, 0}), true, C::kBitmap},
      {"TIFF big-endian", Bytes({'M', 'M', 0, 0x2A}), true, C::kTIFF},
      {"MM little-endian 42", Bytes({'M', 'M', 0x2A, 0}), false, C::kTIFF},
      {"FF D8 alone", Bytes({0xFF, 0xD8}), true, C::kJPEG},
      {"PNG signature", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), true, C::kPNG},
      {"PNG signature cut", Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}), false, C::kPNG},
      {"placeable metafile", Bytes({0xD7, 0xCD, 0xC6, 0x9A}), true, C::kMetafile},
      {"EMF", emf, true, C::kEnhMetafile},
      {"EMF record without signature", emfSemAssinatura, false, C::kEnhMetafile},
      {"GIF", Bytes({'G', 'I', 'F'}), true, C::kGIF},
      {"icon", Bytes({0, 0, 1, 0}), true, C::kIcon},
      {"a PDF", "%PDF-1.4\n" + std::string(60, 'x'), false, C::kTIFF},
      {"zeros", Bytes({}), false, C::kTIFF},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TGraphicClass formato = C::kTIFF;
    ASSERT_EQ(FindGraphicClassByHeader(c.dados.data(), c.dados.size(), formato), c.reconhecida);
    if (c.reconhecida) {
      EXPECT_EQ(formato, c.formato);
    }
    // One byte short of 44, nothing is recognised.
    EXPECT_FALSE(FindGraphicClassByHeader(c.dados.data(), 43, formato));
  }
  TGraphicClass nenhum;
  // A length of 100 is beyond the 44-byte edge, so this refusal has to come from the null pointer
  // itself.
  EXPECT_FALSE(FindGraphicClassByHeader(nullptr, 100, nenhum));
}

TEST_F(Imaging, EachFixturePictureIsDecodedByItsOwnFormatIntoABitmapFile) {
  struct Caso {
    const char* arquivo;
    TGraphicClass formato;
    int largura, altura;  // shrunk to 32
    uint16_t bits;
  };
  using C = TGraphicClass;
  const Caso casos[] = {
      {"imagem_tiff_le.tif", C::kTIFF, 32, 24, 24}, {"imagem_bmp.bmp", C::kBitmap, 32, 24, 24},
      {"imagem_tiff_be.tif", C::kTIFF, 32, 24, 24}, {"imagem_jpeg.jpg", C::kJPEG, 32, 24, 24},
      {"imagem_png.png", C::kPNG, 32, 24, 32},      {"imagem_wmf.wmf", C::kMetafile, 32, 24, 24},
      {"imagem_gif.gif", C::kGIF, 32, 24, 24},      {"imagem_ico.ico", C::kIcon, 32, 32, 32},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    const std::string dados = ImagemFixa(c.arquivo);
    TGraphicClass formato;
    ASSERT_TRUE(FindGraphicClassByHeader(dados.data(), dados.size(), formato));
    EXPECT_EQ(formato, c.formato);
    const std::string bmp = Reduzir(dados, 32);
    const Bmp b = LerBmp(bmp);
    ASSERT_TRUE(b.valido);
    EXPECT_EQ(b.largura, c.largura);
    EXPECT_EQ(b.altura, c.altura);
    EXPECT_EQ(b.bits, c.bits);
    EXPECT_EQ(b.tamanhoCabecalho, 40u);
    EXPECT_EQ(b.compressao, 0u);
    EXPECT_EQ(b.inicioPixels, 54u);
    EXPECT_EQ(b.tamanhoArquivo, bmp.size());
    // Rows of a bitmap file are padded to a multiple of 4 bytes. At 32 pixels, 24 bits give 96
    // bytes a row and 32 bits give 128, so the 32 x 24 files have 54 + 2304 = 2358 and 54 + 3072 =
    // 3126 bytes.
    EXPECT_EQ(bmp.size(), 54u + static_cast<size_t>((c.largura * c.bits / 8 + 3) / 4 * 4) * c.altura);
  }
  // The fixtures' red square (top left) and blue background (the metafile).
  const std::string png = Reduzir(ImagemFixa("imagem_png.png"), 64);
  // Pixel values come in the file's order of blue, green, red and, with 32 bits, alpha. The red
  // square therefore has its 0xC0 in third place, and the metafile's blue has it first.
  const std::vector<uint8_t> vermelho = LerBmp(png).Pixel(png, 12, 12);
  EXPECT_EQ(vermelho, (std::vector<uint8_t>{0x20, 0x20, 0xC0, 0xFF}));
  const std::string wmf = Reduzir(ImagemFixa("imagem_wmf.wmf"), 64);
  EXPECT_EQ(LerBmp(wmf).Pixel(wmf, 60, 44), (std::vector<uint8_t>{0xC0, 0x60, 0x20}));
}

TEST_F(Imaging, AnEnhancedMetafileStaysAsItIsWithALogLine) {
  const std::string emf = ImagemFixa("imagem_emf.emf");
  // The header test does recognise this format, yet the data must come back byte for byte and
  // without an exception. The log line is the only sign that nothing was shrunk.
  EXPECT_EQ(Reduzir(emf, 32), emf);
  EXPECT_NE(log_->Todas().find("EMF"), std::string::npos) << log_->Todas();
}

TEST_F(Imaging, ThePartsSizesAndAPictureWithinTheLimitIsStillConverted) {
  struct Caso {
    const char* formato;
    int w, h, limite, largura, altura;
  };
  // The longer side becomes the limit and the other follows, rounded down: 1080 * 300 / 1920 =
  // 168.75 gives 168, and 300 * 300 / 301 gives 299. The 200 x 100 picture keeps its size but
  // still comes out as a bitmap.
  const Caso casos[] = {
      {"JPEG", 1920, 1080, 300, 300, 168}, {"PNG", 600, 800, 300, 225, 300}, {"PNG", 500, 500, 300, 300, 300},
      {"JPEG", 200, 100, 300, 200, 100},   {"GIF", 301, 300, 300, 300, 299}, {"BMP", 300, 300, 300, 300, 300},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.formato) + " " + std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string bmp = Reduzir(Imagem(c.formato, c.w, c.h), c.limite);
    const Bmp b = LerBmp(bmp);
    ASSERT_TRUE(b.valido);
    EXPECT_EQ(b.largura, c.largura);
    EXPECT_EQ(b.altura, c.altura);
    EXPECT_EQ(b.bits, 24);
    // The red square of the top-left quarter survives the resize.
    const std::vector<uint8_t> p = b.Pixel(bmp, c.largura / 16, c.altura / 16);
    // Index 2 is red and index 1 is green. Bounds are used instead of exact values because JPEG
    // compression shifts the colours a little.
    EXPECT_GT(p[2], 200);
    EXPECT_LT(p[1], 60);
  }
  // Transparency has to survive both the decoding and the resize. In the 100 x 50 result the point
  // near the top left is opaque and the one near the bottom right is fully transparent.
  const std::string alpha = Reduzir(Imagem("PNG", 400, 200, true), 100);
  const Bmp b = LerBmp(alpha);
  EXPECT_EQ(b.bits, 32);
  EXPECT_EQ(b.Pixel(alpha, 5, 5)[3], 255);
  EXPECT_EQ(b.Pixel(alpha, 95, 45)[3], 0);
}

TEST_F(Imaging, DataThatIsNoneOfTheFormatsIsLeftUntouched) {
  // Cut to 43 bytes, this PNG keeps its valid signature but falls one byte short of the header
  // test. It is then treated like the PDF and the empty string: returned as it is, with no
  // exception.
  const std::string png = Imagem("PNG", 40, 40);
  for (const std::string& dados :
       {png.substr(0, 43), std::string("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n") + std::string(200, 'x'), std::string()}) {
    EXPECT_EQ(Reduzir(dados, 10), dados);
  }
}

TEST_F(Imaging, APictureThatDoesNotDecodeThrowsAndKeepsTheData) {
  const std::string png = Imagem("PNG", 64, 64);
  std::string soJpegNoNome = Bytes({0xFF, 0xD8}, 400);
  // Each case gets past the header test by its leading bytes, so the failure comes later and must
  // throw. Data that is not recognised at all would be returned quietly instead.
  const std::string casos[] = {
      png.substr(0, png.size() / 2),  // truncated
      soJpegNoNome,                   // FF D8 and nothing of a JPEG
      "GIF89a" + std::string(100, '\x7F'),
      Bytes({'B', 'M'}, 60),
  };
  for (const std::string& dados : casos) {
    std::string s = dados;
    EXPECT_ANY_THROW(ThreadMensagemCompartilhado::ReduzirDimensaoImagem(s, 10));
    // The string was handed over by reference, so it may be replaced only once the whole
    // conversion has succeeded.
    EXPECT_EQ(s, dados);
  }
  // A PNG given to the JPEG decoder is not read as a PNG.
  EXPECT_THROW(LoadGraphic(TGraphicClass::kJPEG, png), ImageError);
  EXPECT_THROW(PingGraphic(TGraphicClass::kGIF, png), ImageError);
}

// A Windows bitmap header of w x h with 24 bits and a few bytes of pixels.
std::string BmpMentiroso(int32_t w, int32_t h) {
  // The file really holds 54 header bytes and 64 bytes of pixels, whatever size the header claims.
  std::string b = Bytes({'B', 'M'}, 54 + 64);
  auto put = [&b](size_t at, uint32_t v) {
    // Writes the value with its lowest byte first, as the format demands: 5000 is 0x1388 and
    // becomes 88 13 00 00.
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  put(2, static_cast<uint32_t>(b.size()));
  put(10, 54);
  put(14, 40);
  put(18, static_cast<uint32_t>(w));
  put(22, static_cast<uint32_t>(h));
  // The plane count and the bits per pixel are 16-bit fields. Their high bytes are already zero,
  // as is the compression field after them, which means uncompressed.
  b[26] = 1;
  b[28] = 24;
  return b;
}

TEST_F(Imaging, APictureBeyondTheLimitsIsNotDecodedAndStaysWithALogLine) {
  // 60000 x 60000 is 3.6 billion pixels, more than a signed 32-bit product can hold. 10001 x 10
  // has few pixels, so its side alone must refuse it. 5001 x 5000 is just 5000 pixels more than
  // the 5000 x 5000 accepted below.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{60000, 60000}, {10001, 10}, {5001, 5000}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    const std::string dados = BmpMentiroso(w, h);
    EXPECT_EQ(Reduzir(dados, 300), dados);
  }
  EXPECT_NE(log_->Todas().find("Imagem mantida sem redução"), std::string::npos) << log_->Todas();
  // At the limits the header passes, and the lie is the decoder's error.
  std::string noLimite = BmpMentiroso(5000, 5000);
  // A 5000-pixel row needs 15,000 bytes and the file holds 64 in all. Unlike a picture over the
  // limits, this one ends in an exception.
  EXPECT_ANY_THROW(ThreadMensagemCompartilhado::ReduzirDimensaoImagem(noLimite, 300));
}

TEST_F(Imaging, ResizeKeepsTheAspectWithoutExactAndRefusesASideOfZero) {
  const std::string png = Imagem("PNG", 400, 100);
  const TBitmap larga = GraphicToBitmap(LoadGraphic(TGraphicClass::kPNG, png));
  const TBitmap alta = GraphicToBitmap(LoadGraphic(TGraphicClass::kPNG, Imagem("PNG", 100, 400)));
  struct Caso {
    const TBitmap* origem;
    int w, h;
    bool exact;
    int largura, altura;  // 0: refused
  };
  // Without `exact` only the value for the source's longer side counts and the other is computed,
  // so 999 is ignored: 400 x 100 at width 200 gives 100 * 200 / 400 = 50. At width 3 the height
  // would be 0.75, cut to 0 and refused. The table points at the two bitmaps, which must outlive
  // it.
  const Caso casos[] = {
      {&larga, 50, 50, true, 50, 50}, {&larga, 200, 999, false, 200, 50}, {&alta, 999, 200, false, 50, 200},
      {&larga, 0, 10, true, 0, 0},    {&larga, 10, 0, true, 0, 0},        {&larga, 3, 999, false, 0, 0},
      {&alta, 999, 3, false, 0, 0},   {&larga, -5, 5, true, 0, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + (c.exact ? " exact" : ""));
    if (!c.largura) {
      EXPECT_THROW(ResizeBitmap(*c.origem, c.w, c.h, c.exact), std::invalid_argument);
      continue;
    }
    const TBitmap r = ResizeBitmap(*c.origem, c.w, c.h, c.exact);
    EXPECT_EQ(r.Width(), c.largura);
    EXPECT_EQ(r.Height(), c.altura);
  }
  // Shrunk to a side of 0 pixels, a picture is refused and kept.
  const std::string fina = Imagem("PNG", 1000, 1);
  std::string s = fina;
  EXPECT_THROW(ThreadMensagemCompartilhado::ReduzirDimensaoImagem(s, 300), std::invalid_argument);
  EXPECT_EQ(s, fina);
}

}  // namespace
}  // namespace vyn
