#pragma once
// Writing a file so that readers see either the old contents or the new,
// never half of them, and a crash keeps one of the two.
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace vyn {

// Writes `content` to a temporary file beside `target`, flushes it to disk,
// renames it over `target` and flushes the folder. The new file gets `mode`
// and, when given and the process may, that owner and group. Throws
// std::runtime_error "<step>: <reason>" and leaves no temporary file.
void ReplaceFileContents(const std::string& target, std::string_view content, mode_t mode,
                         std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt);

}  // namespace vyn
