#include "core/zlib_codec.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {
namespace {

std::string Sample() {
  std::string s;
  for (int i = 0; i < 20000; ++i) s += "row " + std::to_string(i * 7919 % 1000) + ";";
  return s;
}

TEST(ZlibCodec, RoundTripWithDefaultLevelHeader) {
  for (const std::string& bytes : {std::string(), std::string("a"), std::string(100000, '\0'), Sample()}) {
    const std::string packed = ZlibCompress(bytes);
    ASSERT_GE(packed.size(), 2u);
    EXPECT_EQ(packed.substr(0, 2), "\x78\x9C");  // zlib header of the default level
    EXPECT_EQ(ZlibDecompress(packed, bytes.size()), bytes);
  }
}

// Peers compare nothing but bytes: however the input is cut into pieces,
// the output is zlib's one-call compression of it, also when it compresses
// badly and outgrows the first guess of its size.
TEST(ZlibCodec, PiecesCompressAsTheirJoinedBytes) {
  std::string noise;
  uint32_t x = 12345;
  for (int i = 0; i < 300000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
  for (const std::string& bytes : {std::string(), std::string("a"), Sample().substr(0, 20000), Sample(), noise}) {
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::string reference(length, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(reference.data()), &length,
                        reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                        Z_DEFAULT_COMPRESSION),
              Z_OK);
    reference.resize(length);
    EXPECT_EQ(ZlibCompress(bytes), reference) << bytes.size();
    for (const size_t piece : {1, 7, 4096, 65536, 1 << 20}) {
      if (piece < 4096 && bytes.size() > 100000) continue;
      std::vector<std::string_view> pieces = {std::string_view()};
      for (size_t at = 0; at < bytes.size(); at += piece) {
        pieces.push_back(std::string_view(bytes).substr(at, piece));
        if (at % (3 * piece) == 0) pieces.push_back({});
      }
      EXPECT_EQ(ZlibCompress(pieces), reference) << bytes.size() << " in pieces of " << piece;
    }
  }
  EXPECT_EQ(ZlibCompress(std::vector<std::string_view>{}), ZlibCompress(""));
}

TEST(ZlibCodec, StopsAtTheOutputLimit) {
  const std::string bytes(1 << 20, 'z');
  const std::string packed = ZlibCompress(bytes);
  EXPECT_EQ(ZlibDecompress(packed, bytes.size()).size(), bytes.size());  // exactly the limit
  EXPECT_THROW(ZlibDecompress(packed, bytes.size() - 1), ZlibLimitError);
  EXPECT_THROW(ZlibDecompress(packed, 0), ZlibLimitError);
  EXPECT_EQ(ZlibDecompress(ZlibCompress(""), 0), "");
}

// 4 MiB of zeros flushed to a byte boundary, then a block of a type that
// does not exist: inflating past the zeros fails as corrupt data.
std::string ZerosThenCorruptBlock() {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, Z_DEFAULT_COMPRESSION), Z_OK);
  const std::string zeros(size_t{4} << 20, '\0');
  std::string out(compressBound(static_cast<uLong>(zeros.size())) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  zs.avail_in = static_cast<uInt>(zeros.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out + std::string(16, '\xFF');
}

TEST(ZlibCodec, StopsInflatingAsSoonAsTheLimitIsPassed) {
  const std::string data = ZerosThenCorruptBlock();
  // Under a 1 MiB limit the corrupt block is never reached.
  EXPECT_THROW(ZlibDecompress(data, size_t{1} << 20), ZlibLimitError);
  try {
    ZlibDecompress(data, size_t{8} << 20);
    ADD_FAILURE() << "corrupt data accepted";
  } catch (const ZlibLimitError&) {
    ADD_FAILURE() << "the limit was not reached";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "zlib: corrupt data");
  }
}

TEST(ZlibCodec, IgnoresBytesAfterTheStream) {
  EXPECT_EQ(ZlibDecompress(ZlibCompress("abc") + "tail", 100), "abc");
}

TEST(ZlibCodec, RejectsCorruptAndTruncatedData) {
  const std::string packed = ZlibCompress(Sample());
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x55;
  std::string badChecksum = packed;
  badChecksum.back() ^= 1;
  const std::vector<std::string> bad = {
      "",
      "not zlib at all",
      std::string("\x78\x9C", 2),
      packed.substr(0, packed.size() / 2),
      packed.substr(0, packed.size() - 1),
      flipped,
      badChecksum,
      std::string("\x1F\x8B\x08\x00", 4),  // a gzip header is not a zlib stream
  };
  for (const std::string& data : bad)
    EXPECT_THROW(ZlibDecompress(data, 1 << 24), std::runtime_error) << data.size();
}

}  // namespace
}  // namespace vyn
