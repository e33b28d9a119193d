#include "support/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vyn::test {

pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool WaitsOnFutex(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  // The state letter follows the name in parentheses.
  std::ifstream stat(task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'S') return false;
  // The number of the system call it sleeps in comes first.
  std::ifstream syscall(task + "/syscall");
  long number = -1;
  if (!(syscall >> number)) return true;  // not shown here: sleeping has to do
#ifdef SYS_futex_time64
  if (number == SYS_futex_time64) return true;
#endif
  return number == SYS_futex;
}

}  // namespace vyn::test
