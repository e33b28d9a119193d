#include "core/log_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "core/codepage.h"
#include "core/regional.h"
#include "core/text_utils.h"

namespace vyn {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A file root makes in a folder of the service's account belongs to that
// account, or the service could not write that day's file after a root run.
void OwnAsTheFolder(int fd, const std::string& path) {
  if (::geteuid() != 0) return;
  const std::string folder = std::filesystem::path(path).parent_path().string();
  struct stat st {};
  if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0 || (st.st_uid == 0 && st.st_gid == 0)) return;
  const int ignored = ::fchown(fd, st.st_uid, st.st_gid);  // root's file is still a file to write to
  (void)ignored;
}

// An existing file is opened for appending as it is; a new one gets the log
// mode exactly (the umask may take bits away from open's mode, never add).
int OpenForAppend(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kLogFileMode);
    if (fd >= 0) {
      OwnAsTheFolder(fd, path);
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

// One lock a series for the whole process: writers are cheap to make where
// they are needed, and the series are few (a handler class and plant each).
std::shared_ptr<std::mutex> SeriesLock(const std::string& folder, const std::string& prefix,
                                       const std::string& suffix) {
  static std::mutex registryMutex;
  static std::map<std::string, std::shared_ptr<std::mutex>> registry;
  std::string key = folder;
  key.append(1, '\0').append(prefix).append(1, '\0').append(suffix);
  std::lock_guard lock(registryMutex);
  std::shared_ptr<std::mutex>& m = registry[key];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::string LogLineBytes(std::string_view utf8Line) { return Utf8ToCp1252(EscapeControls(utf8Line)) + "\r\n"; }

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
    return AppendToLogFile(path, LogLineBytes(utf8Line), error);
  } catch (...) {
    SetOutOfMemory(error);
    return false;
  }
}

DayFileWriter::DayFileWriter(std::string folder, std::string prefix, std::string suffix, int keep)
    : folder_(std::move(folder)),
      prefix_(std::move(prefix)),
      suffix_(std::move(suffix)),
      keep_(keep),
      lock_(SeriesLock(folder_, prefix_, suffix_)) {}

// The series' files are prefix + eight digits + suffix, so another series
// whose prefix begins with this one's is never taken for it.
void DayFileWriter::Prune() const {
  std::vector<std::string> files;
  std::error_code ec;
  const std::string folder = folder_.empty() ? "." : folder_;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix_.size() + 8 + suffix_.size() || !name.starts_with(prefix_) || !name.ends_with(suffix_))
      continue;
    const std::string_view day = std::string_view(name).substr(prefix_.size(), 8);
    if (!std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::error_code e;
    if (it->is_regular_file(e)) files.push_back(name);
  }
  if (static_cast<long>(files.size()) <= keep_) return;
  // The names sort by their day.
  std::sort(files.begin(), files.end());
  for (size_t k = 0; k + static_cast<size_t>(std::max(keep_, 0)) < files.size(); ++k) {
    std::error_code e;
    std::filesystem::remove(std::filesystem::path(folder) / files[k], e);
  }
}

std::string DayFileWriter::PathOf(TDateTime day) const {
  std::string path = folder_;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + prefix_ + FormatDateTime("yyyymmdd", day) + suffix_;
}

bool DayFileWriter::Append(TDateTime when, std::string_view bytes, std::string& error) const noexcept {
  try {
    const std::string path = PathOf(when);
    std::lock_guard lock(*lock_);
    // A folder that cannot be made shows as the file's open error.
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::create_directories(folder_, ec);
    if (!std::filesystem::exists(path, ec) && !ec) Prune();
    return AppendToLogFile(path, bytes, error);
  } catch (...) {
    SetOutOfMemory(error);
    return false;
  }
}

bool DayFileWriter::AppendLine(TDateTime when, std::string_view utf8Line, std::string& error) const noexcept {
  try {
    return Append(when, LogLineBytes(utf8Line), error);
  } catch (...) {
    SetOutOfMemory(error);
    return false;
  }
}

}  // namespace vyn
