#pragma once
// Programs the tests and benchmarks run as child processes: one run of a
// tool or of our own executables, waited for with a deadline, and the
// outside servers (broker, FTP server, ...) started quiet, waited for until
// they listen, stopped for good.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/wait.h"

namespace vyn::test {

// How a child is started. No shell is involved: each argument reaches the
// program as it is.
struct ChildOptions {
  std::vector<std::string> args{};  // args[0]: a path, or a name looked up on PATH
  std::vector<std::string> env{};   // "NAME=VALUE", over this process's environment
  std::string dir{};                // its working folder; empty: this process's
  std::string input{};              // all of its standard input
  // Where standard output and error go; empty: kept in memory. One path for
  // both makes one stream, in the order written.
  std::string outFile{}, errFile{};
  bool append = false;  // adds to the files instead of starting them anew
  // Sent to it when the thread that started it ends, so a crashed test
  // leaves nothing running; 0: it may outlive us.
  int deathSignal = SIGKILL;
  // A process group of its own, so that what it starts is signalled (and
  // killed at the deadline) with it.
  bool ownGroup = false;
  struct User {
    uid_t uid;
    gid_t gid;
  };
  std::optional<User> user{};  // runs as this account (we are root then)
};

// How a child ended.
struct ChildExit {
  int code = -1;      // its exit code; -1 when a signal ended it
  int signal = 0;     // the signal that ended it
  bool late = false;  // it still ran at the deadline, so it was killed
  // The exit code, or 128 + the signal; -1 when it was late.
  int Status() const { return late ? -1 : signal != 0 ? 128 + signal : code; }
  std::string Describe() const;
};

// A program run as a child. When it cannot be started (no such program,
// no such folder) it exits with 127 and says why on its standard error.
class ChildProcess {
 public:
  explicit ChildProcess(const ChildOptions& options);  // throws when fork fails
  ~ChildProcess();  // kills it (its group too) if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }  // also once it ended
  bool Running();
  // Sends `signal` (to its group with ownGroup); false when it had ended.
  bool Signal(int signal);
  // Returns as soon as it ends; at the deadline it is killed (late).
  ChildExit Wait(std::chrono::milliseconds limit = kWaitLimit);
  // What it wrote so far.
  std::string Out() const;
  std::string Err() const;
  // Leaves the child to the caller, who stops and reaps it by its pid.
  pid_t Release();

 private:
  bool Reaped(bool block);
  void Kill();

  pid_t pid_ = -1;
  bool group_ = false;
  bool released_ = false;
  int out_ = -1, err_ = -1;
  std::optional<ChildExit> exit_;
};

struct ChildRun : ChildExit {
  pid_t pid = -1;
  std::string out, err;
};

// Runs it to its end (killed at the deadline).
ChildRun RunChild(const ChildOptions& options, std::chrono::milliseconds limit = kWaitLimit);
// The same, for a tool that has to succeed: unless it exits with 0, throws
// naming `what`, with the end of what it wrote.
ChildRun RunChecked(const ChildOptions& options, const std::string& what,
                    std::chrono::milliseconds limit = kWaitLimit);

// Starts `args` with standard output and error discarded (`ownGroup` and
// `deathSignal` as in ChildOptions), for the caller to stop by its pid
// (StopChild).
pid_t SpawnQuiet(const std::vector<std::string>& args, bool ownGroup = false, int deathSignal = 0);

// Whether something accepts TCP connections on that loopback port.
bool LoopbackPortAccepts(int port);

// Waits until the child `pid` itself listens on `port`. Throws naming
// `what` (and `hint`, where its log lies) when it exits first (also when
// someone else took the port: ChildExitedAtStart) or never listens; an
// exited child's pid becomes -1.
int FreeLoopbackPort();  // mosquitto_broker.h

struct ChildExitedAtStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void WaitListening(pid_t& pid, int port, const std::string& what, const std::string& hint = "");

// Runs `start` with a fresh free loopback port until its server listens
// there: another test may take a port between its choice and the server's
// bind. Up to `attempts` tries; the last failure reaches the caller.
template <typename Start>
void StartOnFreePort(int& port, Start start, int attempts = 5) {
  for (int i = 1;; ++i) {
    port = FreeLoopbackPort();
    try {
      start();
      return;
    } catch (const ChildExitedAtStart&) {
      if (i == attempts) throw;
    }
  }
}

// Sends `signal` (after SIGCONT, in case the test paused it), waits up to
// `grace`, then kills. With `group` the whole process group is signalled,
// and killed at the end whatever is left of it.
void StopChild(pid_t pid, int signal, bool group = false,
               std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace vyn::test
