#pragma once
// MD5 (RFC 1321) over bytes, on OpenSSL. Not for secrets: the suite uses it
// to name things by their content and to compare files and passwords it
// already stored that way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace vyn {

using Md5Digest = std::array<uint8_t, 16>;

// The digest of exactly these bytes (no terminator, no conversion).
Md5Digest Md5DoTexto(std::string_view bytes);
// 32 hexadecimal digits, high nibble first; lower case unless asked.
std::string Md5ParaHex(const Md5Digest& digest, bool maiusculas = false);

// The digest of data given in pieces.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, size_t size);
  // The digest of everything given; the object starts over afterwards.
  Md5Digest Final();

 private:
  evp_md_ctx_st* ctx_;
};

}  // namespace vyn
