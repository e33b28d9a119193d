// Keeps one PostgreSQL cluster for a whole ctest run, with the test schema's
// template database, so that each test program attaches to it instead of
// starting its own:
//
//   vyn-test-cluster start FILE   starts it, writes FILE, returns when ready
//   vyn-test-cluster stop FILE    stops it and removes FILE
//
// The keeper also stops the cluster when the ctest that started it is gone
// (a run killed halfway leaves nothing behind).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/fixtures.h"
#include "support/postgres_cluster.h"
#include "support/wait.h"

namespace {

// Enough for every test program of a parallel run and their pools.
constexpr int kMaxConnections = 1000;

// Line `n` (from 1) of the description: 5 is the keeper, 6 the ctest run
// it serves.
pid_t PidOf(const std::string& file, int n) {
  std::ifstream in(file);
  std::string line;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
  }
  return static_cast<pid_t>(std::atol(line.c_str()));
}
pid_t KeeperOf(const std::string& file) { return PidOf(file, 5); }

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// In the keeper: runs the cluster until SIGTERM or until `run` is gone.
int Keep(const std::string& file, pid_t run) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int code = 0;
  try {
    vyn::test::PostgresCluster cluster(kMaxConnections);
    // Every test database is a copy of it: the schema loads once per run.
    vyn::test::CreateSchemaTemplate(cluster);
    cluster.WriteDescription(file, ::getpid(), run);
    const timespec second{1, 0};
    while (Alive(run)) {
      if (sigtimedwait(&stop, nullptr, &second) > 0) break;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vyn-test-cluster: %s\n", e.what());
    code = 1;
  }
  // Gone only once the cluster is: what the stop waits for.
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return code;
}

int Start(const std::string& file) {
  if (Alive(KeeperOf(file))) {
    // A repeated run (ctest --repeat) starts its fixture again: it keeps it.
    if (PidOf(file, 6) == ::getppid()) {
      std::printf("cluster ready (kept for this run): %s\n", file.c_str());
      return 0;
    }
    std::fprintf(stderr, "vyn-test-cluster: %s names a running cluster\n", file.c_str());
    return 1;
  }
  std::error_code ec;
  std::filesystem::remove(file, ec);
  const pid_t run = ::getppid();  // the ctest run
  const std::string log = file + ".log";
  const pid_t keeper = ::fork();
  if (keeper < 0) return 1;
  if (keeper == 0) {
    // Its own session, and none of the test's output pipes: ctest waits for
    // those to close.
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::_exit(Keep(file, run));
  }
  const auto deadline = std::chrono::steady_clock::now() + vyn::test::kWaitLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(file)) {
      std::printf("cluster ready: %s\n", file.c_str());
      return 0;
    }
    int status = 0;
    if (::waitpid(keeper, &status, WNOHANG) == keeper) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(log);
  std::fprintf(stderr, "vyn-test-cluster: the cluster did not start\n%s\n",
               std::string(std::istreambuf_iterator<char>(in), {}).c_str());
  ::kill(keeper, SIGTERM);
  return 1;
}

int Stop(const std::string& file) {
  const pid_t keeper = KeeperOf(file);
  if (!Alive(keeper)) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return 0;
  }
  // Another ctest run of the same build keeps it: not ours to stop.
  if (PidOf(file, 6) != ::getppid()) {
    std::printf("the cluster serves another run\n");
    return 0;
  }
  ::kill(keeper, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + vyn::test::kWaitLimit;
  while (std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (std::filesystem::exists(file)) {
    std::fprintf(stderr, "vyn-test-cluster: the keeper did not stop\n");
    return 1;
  }
  std::printf("cluster stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vyn-test-cluster start|stop FILE\n");
    return 2;
  }
  const std::string verb = argv[1];
  if (verb == "start") return Start(argv[2]);
  if (verb == "stop") return Stop(argv[2]);
  std::fprintf(stderr, "usage: vyn-test-cluster start|stop FILE\n");
  return 2;
}
