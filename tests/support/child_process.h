#pragma once
// The outside servers the tests start (broker, FTP server, ...) as child
// processes: started quiet, waited for until they listen, stopped for good.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vyn::test {

// Runs `args` (found on PATH) with standard output and error discarded; in
// a process group of its own when `ownGroup`, so that its children can be
// signalled with it. With a `deathSignal` the child gets it when the
// spawning thread ends, so a crashed test leaves nothing running. Throws
// when fork fails.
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

// The exit status of child `pid` (128 + the signal that ended it) once it
// ends within `limit`; nullopt when it still runs then, and with `killLate`
// it is killed and reaped.
std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit, bool killLate = false);

// Sends `signal` (after SIGCONT, in case the test paused it), waits up to
// `grace`, then kills. With `group` the whole process group is signalled,
// and killed at the end whatever is left of it.
void StopChild(pid_t pid, int signal, bool group = false,
               std::chrono::milliseconds grace = std::chrono::seconds(5));

}  // namespace vyn::test
