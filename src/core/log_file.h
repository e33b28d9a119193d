#pragma once
// Files of the Log folder (the daily process log, the handler error files and
// the other day files beside them): appended one line at a time, in the
// plant's Windows code page with CR LF, and readable only by the service
// account and its group whatever the process's umask.
#include <sys/types.h>

#include <string>
#include <string_view>

namespace vyn {

// The mode every file of the Log folder is created with.
inline constexpr mode_t kLogFileMode = 0640;

// Appends `bytes` as they are to `path`, creating the file with kLogFileMode
// when it does not exist. False, with `error` set, when it cannot; never throws.
bool AppendToLogFile(const std::string& path, std::string_view bytes, std::string& error) noexcept;

// Appends one UTF-8 line: control characters escaped (EscapeControls), turned
// into Windows-1252 and followed by CR LF. The folder must exist.
bool AppendLogLine(const std::string& path, std::string_view utf8Line, std::string& error) noexcept;

}  // namespace vyn
