#pragma once
// A compressed bomb as a peer could send it in a message body.
#include <cstddef>
#include <string>

#include "core/base64.h"
#include "core/zlib_codec.h"

namespace vyn::test {

// A dataset text whose one table is `zeros` zero bytes deflated: about a
// thousandth of that compressed, beyond the allowed ratio, so a reader
// inflates up to its bound before refusing it.
inline std::string DatasetBomb(size_t zeros) {
  std::string lines = EncodeBase64Lines(ZlibCompress(std::string(zeros, '\0')));
  for (size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos; at += 4) lines.replace(at, 2, "\\r\\n");
  return EncodeBase64Lines("{\"t\":\"" + lines + "\"}");
}

}  // namespace vyn::test
