// Any byte string parses without fault, and a parsed record writes back the
// text it came from when that text held all thirteen separators.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/codepage.h"
#include "messaging/protmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const vyn::ProtMsg msg = vyn::ProtMsg::Parse(text);
  const std::string back = msg.ToText();
  size_t bars = 0;
  for (char c : text) bars += c == '|';
  const bool confirmation = [&] {
    // Field 6 is written back as "1" or "0" only.
    size_t pos = 0;
    for (int i = 0; i < 5 && pos != std::string::npos; ++i) pos = text.find('|', pos) + 1;
    const size_t end = text.find('|', pos);
    const std::string field = text.substr(pos, end - pos);
    return field == "1" || field == "0";
  }();
  if (bars >= 13 && confirmation && back != text) std::abort();
  if (vyn::ProtMsg::Parse(back).ToText() != back) std::abort();
  // Missing separators take whole characters: UTF-8 in, UTF-8 out.
  if (vyn::IsValidUtf8(text) && !vyn::IsValidUtf8(msg.Mensagem)) std::abort();
  return 0;
}
