#pragma once
// The process log: every start-up step, status change, client log line and
// dispatcher error becomes one time-stamped line in a daily file, in the
// plant's Windows code page, and optionally a copy on a mirror. Lines carry
// text from the network, so their control characters are escaped before they
// reach a file or a terminal. Logging never throws and never waits on the
// event loop.
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/datetime.h"

namespace vyn {

enum class LogColor { clBlack, clRed, clBlue, clYellow, clGreen };

// Receives a copy of each line. Called from any thread, so it must be
// thread-safe itself.
class LogMirror {
 public:
  virtual ~LogMirror() = default;
  virtual void Show(const std::string& line, LogColor color) = 0;
};

// Writes each line to a stream, UTF-8, its controls escaped for a terminal
// (EscapeTerminalControls). ANSI colours only when the stream is a terminal
// (black is the terminal's own colour); under systemd it is the journal.
class TerminalLogMirror final : public LogMirror {
 public:
  explicit TerminalLogMirror(std::FILE* out = stdout);
  void Show(const std::string& line, LogColor color) override;

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool colours_;
};

class RegisterLog {
 public:
  // The process-wide instance, created on first use (thread-safe).
  static RegisterLog& i();
  // Frees the instance; the next use creates a new one with no settings.
  static void myFree();

  // Mirror (may be null), folder (empty: no file), file-name prefix and the
  // number of older day files kept. The next line uses the new values.
  static void SetProperties(std::shared_ptr<LogMirror> mirror, std::string folder,
                            std::string prefix, int keepCount);
  // Writes "dd/mm HH:nn:ss" + two blanks + message, its control characters
  // escaped (EscapeControls), to today's file (folder/prefix_yyyymmdd.log,
  // created with mode 0640), then to the mirror.
  static void Log(std::string_view message, LogColor color = LogColor::clBlack) noexcept;
  // Local time source; the default is vyn::Now.
  static void SetClock(std::function<TDateTime()> clock);

  RegisterLog();
  ~RegisterLog();
  RegisterLog(const RegisterLog&) = delete;
  RegisterLog& operator=(const RegisterLog&) = delete;

 private:
  static std::shared_ptr<RegisterLog> Current();
  void Write(std::string_view message, LogColor color) noexcept;
  static bool WriteFile(const std::string& folder, const std::string& prefix, int keepCount,
                        TDateTime now, const std::string& line, std::string& error);

  std::mutex propsMu_;  // the four settings and the clock
  std::shared_ptr<LogMirror> mirror_;
  std::string folder_;
  std::string prefix_;
  int keepCount_ = 0;
  std::function<TDateTime()> clock_;

  std::mutex fileMu_;  // the file lock: rotation, create or append, write, close
  bool failing_ = false;  // a failure was reported and no line succeeded since
};

}  // namespace vyn
