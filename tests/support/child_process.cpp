#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/wait.h"

namespace vyn::test {

pid_t SpawnQuiet(const std::vector<std::string>& args, bool ownGroup, int deathSignal) {
  // Built before fork: after it the child only calls what is safe there.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (deathSignal != 0) {
      ::prctl(PR_SET_PDEATHSIG, deathSignal);
      if (::getppid() != parent) ::_exit(0);  // the parent died before the call
    }
    if (ownGroup) ::setpgid(0, 0);
    ::close_range(3, ~0U, 0);  // the tests' own sockets stay theirs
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

namespace {

// Inodes of the sockets listening on 127.0.0.1 (or every IPv4 address) at
// that TCP port.
std::set<std::string> ListeningInodes(int port) {
  std::set<std::string> inodes;
  std::ifstream in("/proc/net/tcp");
  if (!in) return {"unknown"};  // nothing to tell by: see ChildListensOn
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const size_t colon = local.find(':');
    if (state != "0A" || colon != 8) continue;
    const std::string address = local.substr(0, colon);
    if ((address == "0100007F" || address == "00000000") && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
      inodes.insert(inode);
  }
  return inodes;
}

// Whether the listener on the port is the child's own: another test's
// server may have taken the port the child was given, and then the child
// exits while the port still accepts.
bool ChildListensOn(pid_t pid, int port) {
  const std::set<std::string> inodes = ListeningInodes(port);
  if (inodes.empty()) return false;
  if (inodes.count("unknown")) return true;  // no socket table: the port accepting has to do
  const std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec, ecSelf;
  // Until it runs its program the child holds copies of this process's sockets.
  const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec && exe == std::filesystem::read_symlink("/proc/self/exe", ecSelf) && !ecSelf) return false;
  std::filesystem::directory_iterator fds(proc + "/fd", ec);
  if (ec) return true;  // not ours to look at: the port accepting has to do
  for (const auto& fd : fds) {
    const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
    if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

}  // namespace

void WaitListening(pid_t& pid, int port, const std::string& what, const std::string& hint) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!LoopbackPortAccepts(port) || !ChildListensOn(pid, port)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      throw ChildExitedAtStart(what + " exited at start" + hint);
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error(what + " did not start listening");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit, bool killLate) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      if (killLate) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
