#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace vyn::test {

pid_t SpawnQuiet(const std::vector<std::string>& args, bool ownGroup) {
  // Built before fork: after it the child only calls what is safe there.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (ownGroup) ::setpgid(0, 0);
    const int quiet = ::open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (ownGroup) ::setpgid(pid, pid);  // either side may run first
  return pid;
}

bool LoopbackPortAccepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

void WaitListening(pid_t& pid, int port, const std::string& what, const std::string& hint) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!LoopbackPortAccepts(port)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw std::runtime_error(what + " exited at start" + hint);
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void StopChild(pid_t pid, int signal, bool group, std::chrono::milliseconds grace) {
  if (pid <= 0) return;
  const pid_t target = group ? -pid : pid;
  ::kill(target, SIGCONT);
  ::kill(target, signal);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(target, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (group) ::kill(target, SIGKILL);  // what the group leader left running
}

}  // namespace vyn::test
