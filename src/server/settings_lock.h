#pragma once
// One server per settings file: two working parts on one plant would take
// the plant's client ID on the broker from each other in turn.
//
// The lock is flock(2) on "<settings file>.lock" beside the settings file
// (the file the path resolves to, so a link to it is the same file), opened
// for reading when it may not be written, so a root run and the service's
// account lock the same file. There is no other place: where it can be
// neither created nor opened, the start is refused. The holder writes its
// pid into it. The kernel drops the lock with the process, however it ends;
// the file itself stays, empty.
#include <sys/types.h>

#include <stdexcept>
#include <string>

namespace vyn {

// Another process holds the lock: "outra instância do VYNConnectServer já usa
// <settings file> (pid N)".
class SettingsInUse : public std::runtime_error {
 public:
  SettingsInUse(const std::string& settingsPath, pid_t pid);
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The pid of the process that holds the lock of that settings file, as the
// kernel's lock table has it (this process's own when it holds it); 0 when
// none does. Looks only: never takes the lock, which a starting server
// would then find taken.
pid_t SettingsLockHolder(const std::string& settingsPath);

class SettingsLock {
 public:
  // Takes the lock. Throws SettingsInUse, or std::runtime_error naming the
  // lock file when it can be neither created nor opened.
  explicit SettingsLock(const std::string& settingsPath);
  ~SettingsLock();
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace vyn
