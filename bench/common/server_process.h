#pragma once
// What the benchmarks that run the server's own executable share: the
// server as a child process, its working copy (scratch folder, default
// database, settings file) and its figures from /proc.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "router_standin.h"
#include "framework/data/connection/connection.h"
#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_cluster.h"

namespace vyn::bench {

using Clock = std::chrono::steady_clock;

// A wrong or missing answer: the benchmark stops with it.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The server executable as a child process, its output in a file. Stopped
// with SIGTERM at the end, killed when it does not end within 30 s.
class ServerProcess {
 public:
  ServerProcess(const std::string& ini, std::string out);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t Pid() const { return child_.Pid(); }
  bool Exited() { return !child_.Running(); }
  // SIGTERM, as systemd stops it; the exit status, or -1 when it had to be
  // killed after `limit`.
  int Stop(std::chrono::seconds limit);

  std::string Output() const { return child_.Out(); }
  std::string OutputTail(size_t bytes = 4000) const;
  size_t CountOutput(const std::string& text) const;

 private:
  vyn::test::ChildProcess child_;
};

// A figure from /proc/<pid>/status ("VmRSS", "Threads"...), in its own
// unit; -1 when it cannot be read.
long ProcStatus(pid_t pid, const std::string& key);

// User plus system CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid);

// The working copy of everything the server needs: a scratch folder
// (removed at the end), the default database loaded from the fixtures, and
// the settings file's path in the folder.
class ServerSetup {
 public:
  ServerSetup(vyn::test::PostgresCluster& pg, const std::string& folderPrefix);
  ~ServerSetup();
  ServerSetup(const ServerSetup&) = delete;
  ServerSetup& operator=(const ServerSetup&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }
  const std::string& Ini() const { return ini_; }

  // The settings file against the cluster and the broker; "RouterIDs" only
  // when a router is named.
  void WriteSettings(int brokerPort, const std::string& routerId = "") const;
  // Replaces the plant list with `aliases`; the server creates their databases.
  void SetPlants(const std::vector<std::string>& aliases) const;

 private:
  vyn::test::PostgresCluster& pg_;
  std::filesystem::path folder_;
  std::string juv_, ini_;
};

// Starts the server with the setup's settings, its output in `out` in the
// folder, and waits (90 s at the most) until every plant's instance is known
// to the router.
std::unique_ptr<ServerProcess> Launch(const ServerSetup& s, const vyn::tools::RouterStandIn& router,
                                      const std::vector<std::string>& aliases, const std::string& out);

// The session ID under which the router knows `instance`.
std::string SessionOf(const vyn::tools::RouterStandIn& router, const std::string& instance);

// One plant's server with a twin database beside it, for the benchmarks
// that set the server against its own statements replayed: a private broker,
// the router stand-in, the working copy, the plant's database and its twin
// (both filled by `load`), and the server started on them.
struct TwinnedServer {
  TwinnedServer(const std::string& name, const std::function<void(data::Connection&)>& load);
  ~TwinnedServer();

  vyn::test::PostgresCluster& pg;
  vyn::test::MosquittoBroker broker;
  const int port;
  vyn::tools::RouterStandIn router;
  ServerSetup setup;
  const std::string db, bareDb, alias, destino;  // destino: the server's instance
  data::Connection plant, bare;
  std::unique_ptr<ServerProcess> server;
};

}  // namespace vyn::bench
