#pragma once
// zlib stream format (RFC 1950), as the dataset text's compression layer uses.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vyn {

// The output would grow beyond the caller's limit.
class ZlibLimitError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compresses at zlib's default level; the output starts with 0x78 0x9C.
std::string ZlibCompress(std::string_view bytes);
// The same for the pieces joined, without joining them.
std::string ZlibCompress(const std::vector<std::string_view>& pieces);

// Inflates one zlib stream; bytes after the end of the stream are ignored.
// Throws std::runtime_error on corrupt or truncated data, and ZlibLimitError
// as soon as the output would grow beyond `maxOutput` bytes. Memory grows with
// the input given and the output actually produced, never with what a header
// claims.
std::string ZlibDecompress(std::string_view compressed, size_t maxOutput);

// The same, into a buffer of its own that is never zero-filled: for the
// megabyte streams that are only read once.
struct InflatedBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view View() const { return {data.get(), size}; }
};
InflatedBytes ZlibInflate(std::string_view compressed, size_t maxOutput);

}  // namespace vyn
