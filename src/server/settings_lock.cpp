#include "server/settings_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vyn {

namespace {

namespace fs = std::filesystem;

std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// Open for writing when allowed, else for reading (flock works on either);
// -1 with errno when neither.
int OpenLockFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0 || errno != EACCES) return fd;
  fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Not there: the folder's refusal to make it is the reason to tell.
  if (fd < 0 && errno == ENOENT) errno = EACCES;
  return fd;
}

// The pid that holds a flock on the file, from the kernel's lock table; 0
// when none.
pid_t LockTableHolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
      std::istringstream in(line);
      std::string number, kind, mode, access, device;
      long pid = 0;
      if (!(in >> number >> kind >> mode >> access >> pid >> device) || kind != "FLOCK") continue;
      unsigned major_ = 0, minor_ = 0;
      unsigned long long inode = 0;
      if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_, &minor_, &inode) == 3 && inode == st.st_ino &&
          major_ == major(st.st_dev) && minor_ == minor(st.st_dev))
        return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

// The holder's pid: from the kernel's lock table, else what it wrote into
// the file (a stale pid may stand there until the new holder writes its own).
pid_t Holder(int fd) {
  if (const pid_t pid = LockTableHolder(fd)) return pid;
  char buf[32] = {};
  const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  const long pid = n > 0 ? std::strtol(buf, nullptr, 10) : 0;
  return pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

pid_t SettingsLockHolder(const std::string& settingsPath) {
  const int fd = ::open((Resolved(settingsPath) + ".lock").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  const pid_t pid = LockTableHolder(fd);
  ::close(fd);
  return pid;
}

SettingsInUse::SettingsInUse(const std::string& settingsPath, pid_t pid)
    : std::runtime_error("outra instância do VYNConnectServer já usa " + settingsPath + " (pid " +
                         (pid > 0 ? std::to_string(pid) : std::string("desconhecido")) + ")"),
      pid_(pid) {}

SettingsLock::SettingsLock(const std::string& settingsPath) {
  path_ = Resolved(settingsPath) + ".lock";
  fd_ = OpenLockFile(path_);
  // No second place: a lock elsewhere would be one that another install, or
  // a run under another account, does not look at.
  if (fd_ < 0)
    throw std::runtime_error("não foi possível criar nem abrir a trava de instância " + path_ + " (" +
                             std::strerror(errno) + "): o VYNConnectServer não inicia sem ela; a conta que o " +
                             "executa precisa poder criar arquivos na pasta de " + settingsPath +
                             " ou ler esse arquivo");
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    const pid_t holder = err == EWOULDBLOCK ? Holder(fd_) : 0;
    ::close(fd_);
    fd_ = -1;
    if (err == EWOULDBLOCK) throw SettingsInUse(settingsPath, holder);
    throw std::runtime_error("não foi possível travar " + path_ + ": " + std::strerror(err));
  }
  // For the next one's message and for the admin: who holds it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd_, 0) == 0) {
    const ssize_t n = ::pwrite(fd_, pid.data(), pid.size(), 0);
    (void)n;
  }
}

SettingsLock::~SettingsLock() {
  if (fd_ < 0) return;
  // Emptied first, so a stale pid is never reported for a free lock.
  const int emptied = ::ftruncate(fd_, 0);
  (void)emptied;
  ::close(fd_);
}

}  // namespace vyn
