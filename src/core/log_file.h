#pragma once
// Files of the Log folder (the daily process log, the handler error files and
// the other day files beside them): appended one line at a time, in the
// plant's Windows code page with CR LF, and readable only by the service
// account and its group whatever the process's umask.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vyn {

// The mode every file of the Log folder is created with.
inline constexpr mode_t kLogFileMode = 0640;

// Earlier day files of one series kept when a new day's file is made, as
// the process log keeps its own.
inline constexpr int kDayFilesKept = 30;

// Appends `bytes` as they are to `path`, creating the file with kLogFileMode
// when it does not exist (made by root, it gets the owner and group of its
// folder). False, with `error` set, when it cannot; never throws.
bool AppendToLogFile(const std::string& path, std::string_view bytes, std::string& error) noexcept;

// Appends one UTF-8 line: control characters escaped (EscapeControls), turned
// into Windows-1252 and followed by CR LF. The folder must exist.
bool AppendLogLine(const std::string& path, std::string_view utf8Line, std::string& error) noexcept;

// The day files of one series: folder/prefix + yyyymmdd + suffix, one per
// calendar day of the time each write is given. The folder is created when
// missing. Every writer of the same series shares one lock, so what one
// thread writes never interleaves with what another writes. Before a day's
// file is made, all but the newest `keep` earlier files of the series go.
class DayFileWriter {
 public:
  DayFileWriter(std::string folder, std::string prefix, std::string suffix = ".txt", int keep = kDayFilesKept);

  std::string PathOf(TDateTime day) const;

  // `bytes` as they are: already in the file's code page, line ends included.
  bool Append(TDateTime when, std::string_view bytes, std::string& error) const noexcept;
  // One UTF-8 line as AppendLogLine writes it.
  bool AppendLine(TDateTime when, std::string_view utf8Line, std::string& error) const noexcept;

 private:
  std::string folder_;
  std::string prefix_;
  std::string suffix_;
  int keep_;
  std::shared_ptr<std::mutex> lock_;

  void Prune() const;
};

}  // namespace vyn
