#pragma once
// A folder in which nothing can be created, renamed or removed, by root too:
// root passes over permissions, so it gets the immutable attribute; anyone
// else gets mode 0555. Made writable again when it goes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vyn::test {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::string path) : path_(std::move(path)) {
    struct stat st {};
    if (::stat(path_.c_str(), &st) == 0) mode_ = st.st_mode & 07777;
    ok_ = Set(true) && !CanCreateIn();
  }
  ~UnwritableFolder() { Set(false); }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // False when this machine cannot make it so (no CAP_LINUX_IMMUTABLE, or a
  // file system without the attribute); the test should then be skipped.
  bool Ok() const { return ok_; }

 private:
  bool Set(bool locked) const {
    if (::geteuid() != 0) return ::chmod(path_.c_str(), locked ? 0555 : mode_) == 0;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = locked ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }
  bool CanCreateIn() const {
    const std::string probe = path_ + "/.probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  }

  std::string path_;
  mode_t mode_ = 0700;
  bool ok_ = false;
};

}  // namespace vyn::test
