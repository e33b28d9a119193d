#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/codepage.h"
#include "core/text_utils.h"

namespace vyn {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// An existing file is opened for appending as it is; a new one gets the log
// mode exactly (the umask may take bits away from open's mode, never add).
int OpenForAppend(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
      ::fchmod(fd, kLogFileMode);
      return fd;
    }
    if (errno != EEXIST) return -1;
    const int existing = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (existing >= 0 || errno != ENOENT) return existing;
    // Removed between the two opens (rotation elsewhere): create it again.
  }
  return -1;
}

void SetOutOfMemory(std::string& error) noexcept {
  try {
    error = "out of memory";
  } catch (...) {
  }
}

}  // namespace

bool AppendToLogFile(const std::string& path, std::string_view bytes, std::string& error) noexcept {
  try {
    const int fd = OpenForAppend(path);
    if (fd < 0) {
      error = "cannot open " + path + ": " + ErrnoText(errno);
      return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = "cannot write " + path + ": " + ErrnoText(errno);
        ::close(fd);
        return false;
      }
      done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
      error = "cannot close " + path + ": " + ErrnoText(errno);
      return false;
    }
    return true;
  } catch (...) {
    SetOutOfMemory(error);
    return false;
  }
}

bool AppendLogLine(const std::string& path, std::string_view utf8Line, std::string& error) noexcept {
  try {
    return AppendToLogFile(path, Utf8ToCp1252(EscapeControls(utf8Line)) + "\r\n", error);
  } catch (...) {
    SetOutOfMemory(error);
    return false;
  }
}

}  // namespace vyn
