// Any sequence of chunks, in any order, under small bounds: the buffers stay
// within their bounds, and a message joined from chunks always begins with a
// first chunk (never delivered with its beginning missing). Each input byte
// pair is one chunk: which message, which header, how long a body, and a
// step of the clock.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "messaging/chunk_reassembly.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vyn::ReassemblyLimits limits;
  limits.maxIdleSeconds = 30;
  limits.maxBytes = 64;
  limits.maxBuffers = 4;
  limits.maxDroppedIds = 3;
  limits.releaseAfterBytes = 32;
  vyn::ChunkReassembly r(limits, [](const std::string&) {}, [] {});
  // Headers by kind: a first chunk, two later ones, the last of a message of
  // one chunk, the last of a longer message.
  static const char* const kHeaders[] = {"S1:2048000", "S2:4096000", "S3:6144000", "SFIM:9",
                                         "SFIM:4999999"};
  static const char kKinds[] = {'1', '2', '3', 'o', 'e'};
  vyn::TDateTime now = 46000;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const std::string id = "M" + std::to_string(data[i] & 7);
    const int kind = (data[i] >> 3) % 5;
    const size_t length = data[i + 1] & 31;
    now += ((data[i + 1] >> 5) * 7) / 86400.0;
    std::string body(1, kKinds[kind]);
    body.append(length, 'a' + static_cast<char>(data[i] % 26));
    const std::string sent = body;
    const auto result = r.Offer(id, kHeaders[kind], body, now);
    if (result == vyn::ChunkReassembly::Result::kComplete && body != sent && body.front() != '1') std::abort();
    if (r.Buffers() > limits.maxBuffers || r.Bytes() > limits.maxBytes) std::abort();
    if (i % 16 == 0) r.Tick(now);
    r.ReleaseIfDue();
  }
  return 0;
}
