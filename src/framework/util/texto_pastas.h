#pragma once
// Text replacement and the temporary folder of the framework's utility
// library.
#include <string>
#include <string_view>

namespace vyn::util {

// Every occurrence of `search` replaced, scanning from the left and resuming
// behind each inserted replacement (the server core's routine).
std::string BuscaTroca(std::string_view text, std::string_view search, std::string_view replacement);

// The operating system's temporary folder (TMPDIR, else /tmp) with its
// trailing "/", so callers append file names directly. Unlike the 144
// characters the Windows call allowed, a longer path is returned whole.
std::string GetTempDir();

}  // namespace vyn::util
