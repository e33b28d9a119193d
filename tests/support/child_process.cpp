#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/wait.h"

namespace vyn::test {

namespace {

// The child's descriptors are put in place from 3 up, so that none is in
// the way of another.
int AboveStandard(int fd, const std::string& what) {
  if (fd < 0) throw std::runtime_error("cannot open " + what);
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  if (moved < 0) throw std::runtime_error("cannot open " + what);
  return moved;
}

// Readable by us as well, so that what the child wrote can be read back.
int OpenOutput(const std::string& path, bool append) {
  if (path.empty()) return AboveStandard(::memfd_create("child-output", MFD_CLOEXEC), "a memory file");
  return AboveStandard(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644),
                       path);
}

int InputOf(const std::string& text) {
  const int fd = AboveStandard(::memfd_create("child-input", MFD_CLOEXEC), "a memory file");
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write a child's input");
    }
    at += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string ReadBack(int fd) {
  std::string text;
  char buf[65536];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) text.append(buf, static_cast<size_t>(n));
  return text;
}

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> names;
  for (const std::string& e : extra) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos || eq == 0) throw std::invalid_argument("not NAME=VALUE: " + e);
    names.push_back(e.substr(0, eq + 1));
  }
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return entry.starts_with(n); }))
      env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Only async-signal-safe calls from here: we may have other threads.
[[noreturn]] void ChildFails(const char* what, const char* name) {
  const char* error = ::strerrorname_np(errno);
  for (const char* part : {what, name, ": ", error ? error : "error", "\n"}) (void)!::write(2, part, std::strlen(part));
  ::_exit(127);
}

}  // namespace

std::string ChildExit::Describe() const {
  if (late) return "still running at the deadline, killed";
  if (signal != 0) return "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exit code " + std::to_string(code);
}

ChildProcess::ChildProcess(const ChildOptions& o) : group_(o.ownGroup) {
  if (o.args.empty()) throw std::invalid_argument("a child needs a program");
  // Everything the child needs is made before fork.
  std::vector<char*> argv;
  for (const std::string& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = Environment(o.env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int in = -1;
  try {
    in = InputOf(o.input);
    out_ = OpenOutput(o.outFile, o.append);
    err_ = !o.outFile.empty() && o.errFile == o.outFile ? ::fcntl(out_, F_DUPFD_CLOEXEC, 3)
                                                        : OpenOutput(o.errFile, o.append);
    if (err_ < 0) throw std::runtime_error("cannot open " + o.errFile);
  } catch (...) {
    for (const int fd : {in, out_, err_})
      if (fd >= 0) ::close(fd);
    throw;
  }
  // The child's death signal counts only once it is set: the starter waits
  // for it (the pipe closes at exec or exit), or a thread that ends at once
  // could leave a child that outlives it.
  int ready[2] = {-1, -1};
  if (o.deathSignal != 0 && ::pipe2(ready, O_CLOEXEC) != 0) {
    for (const int fd : {in, out_, err_})
      if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot make a pipe for the child");
  }
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    if (o.ownGroup) ::setpgid(0, 0);
    ::dup2(in, 0);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    if (o.user && (::setgroups(1, &o.user->gid) != 0 || ::setgid(o.user->gid) != 0 || ::setuid(o.user->uid) != 0))
      ChildFails("cannot switch the user to run ", argv[0]);
    if (!o.dir.empty() && ::chdir(o.dir.c_str()) != 0) ChildFails("cannot enter ", o.dir.c_str());
    // After the user switch, which clears it.
    if (o.deathSignal != 0) {
      ::prctl(PR_SET_PDEATHSIG, o.deathSignal);
      if (::getppid() != parent) ::_exit(0);  // the parent died before the call
    }
    ::close_range(3, ~0U, 0);  // the tests' own sockets stay theirs
    ::execvpe(argv[0], argv.data(), envp.data());
    ChildFails("cannot run ", argv[0]);
  }
  ::close(in);
  if (ready[1] >= 0) {
    ::close(ready[1]);
    char c;
    if (pid_ > 0)
      while (::read(ready[0], &c, 1) < 0 && errno == EINTR) {
      }
    ::close(ready[0]);
  }
  if (pid_ < 0) {
    ::close(out_);
    ::close(err_);
    throw std::runtime_error("fork failed");
  }
  if (o.ownGroup) ::setpgid(pid_, pid_);  // either side may run first
}

ChildProcess::~ChildProcess() {
  if (!released_ && !Reaped(false)) {
    Kill();
    Reaped(true);
  }
  for (const int fd : {out_, err_})
    if (fd >= 0) ::close(fd);
}

bool ChildProcess::Reaped(bool block) {
  if (exit_) return true;
  int status = 0;
  if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  exit_.emplace();
  if (WIFEXITED(status))
    exit_->code = WEXITSTATUS(status);
  else
    exit_->signal = WTERMSIG(status);
  return true;
}

void ChildProcess::Kill() { ::kill(group_ ? -pid_ : pid_, SIGKILL); }

bool ChildProcess::Running() { return !released_ && !Reaped(false); }

bool ChildProcess::Signal(int signal) { return Running() && ::kill(group_ ? -pid_ : pid_, signal) == 0; }

ChildExit ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (released_) throw std::logic_error("a released child is waited for by its pid");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!Reaped(false)) {
    if (std::chrono::steady_clock::now() > deadline) {
      Kill();
      Reaped(true);
      exit_->late = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return *exit_;
}

std::string ChildProcess::Out() const { return ReadBack(out_); }
std::string ChildProcess::Err() const { return ReadBack(err_); }

pid_t ChildProcess::Release() {
  released_ = true;
  return pid_;
}

ChildRun RunChild(const ChildOptions& options, std::chrono::milliseconds limit) {
  ChildProcess child(options);
  ChildRun run;
  static_cast<ChildExit&>(run) = child.Wait(limit);
  run.pid = child.Pid();
  run.out = child.Out();
  run.err = child.Err();
  return run;
}

ChildRun RunChecked(const ChildOptions& options, const std::string& what, std::chrono::milliseconds limit) {
  ChildRun run = RunChild(options, limit);
  if (run.Status() != 0) {
    std::string text = run.out + run.err;
    if (text.size() > 4000) text = "..." + text.substr(text.size() - 4000);
    throw std::runtime_error(what + " failed (" + run.Describe() + "):\n" + text);
  }
  return run;
}

pid_t SpawnQuiet(const std::vector<std::string>& args, bool ownGroup, int deathSignal) {
  ChildOptions o;
  o.args = args;
  o.outFile = o.errFile = "/dev/null";
  o.deathSignal = deathSignal;
  o.ownGroup = ownGroup;
  return ChildProcess(o).Release();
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
