#pragma once
// A private PostgreSQL 15 cluster for tests: a fresh data folder in a
// temporary folder (copied from a pristine initdb made once per machine, as
// initdb itself takes over a second), one postgres on a free loopback port,
// and only the process it started is stopped. The superuser has a password
// and host logins use scram-sha-256, so clients go through a real login.
//
// PostgreSQL refuses to run as root; as root the cluster runs as the
// `postgres` system user (or a dedicated one made on demand).
//
// The server is told to quit when the thread that started it exits, so a
// crashed test leaves no postgres behind; start clusters from a thread that
// outlives them (the test's main thread).
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vyn::test {

class PostgresCluster {
 public:
  // Fresh data folder and start; waits until it is ready.
  explicit PostgresCluster(int maxConnections = 100);
  ~PostgresCluster();  // stops the server and removes the folder (not an attached one)
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  int Port() const { return port_; }
  const std::string& Superuser() const { return superuser_; }
  const std::string& Password() const { return password_; }
  // Folder of the server's unix socket (local logins need no password).
  const std::string& SocketDir() const { return dir_; }

  // The cluster another process keeps for a whole test run, as that process
  // described it (WriteDescription); its start and stop are that process's.
  // Null when the file is missing or its keeper is gone.
  static std::unique_ptr<PostgresCluster> Attach(const std::string& descriptionFile);
  // Writes what Attach reads, replacing the file at once; `run` is the
  // process the keeper serves.
  void WriteDescription(const std::string& path, pid_t keeper, pid_t run) const;
  bool Attached() const { return attached_; }

  // Throw on an attached cluster.
  void Start();    // waits until the server is ready
  void Stop();     // fast shutdown (SIGINT), SIGKILL after a bound
  void Restart();  // same port, same data
  // SIGSTOP to the server's postmaster (false: SIGCONT): new connections
  // wait in its queue and their logins get no answer, as with a server that
  // hangs; the sessions already open go on, unless `sessionsToo` stops its
  // other processes as well (their statements get no answer either). Stop
  // continues them first.
  void Freeze(bool frozen, bool sessionsToo = false);

  // Creates a UTF-8 database, empty or a copy of `copyOf`; throws when
  // createdb fails.
  void CreateDatabase(const std::string& name, const std::string& copyOf = "");
  // Drops it, ending its sessions; throws when dropdb fails.
  void DropDatabase(const std::string& name);

  // A psqlODBC connection string for unixODBC, as the superuser over TCP.
  // The password is braced; the database and user names must be plain (no
  // ';' or braces): psqlODBC does not unquote them.
  std::string OdbcConnectionString(const std::string& database = "postgres") const;
  // Same, with other credentials (e.g. to check a refused login).
  std::string OdbcConnectionString(const std::string& database, const std::string& user,
                                   const std::string& password) const;

 private:
  struct AttachTag {};
  explicit PostgresCluster(AttachTag) : attached_(true) {}
  bool Launch(bool pick_port_on_failure);
  void RunTool(const std::string& tool, const std::vector<std::string>& args) const;
  std::string LogTail() const;

  std::string dir_;
  std::string superuser_ = "vyn";
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::vector<pid_t> frozenSessions_;
  uid_t run_uid_ = 0;
  gid_t run_gid_ = 0;
  bool switch_user_ = false;
  int max_connections_ = 100;
  bool attached_ = false;
};

// The psqlODBC driver as unixODBC knows it: the name registered in
// odbcinst.ini ("PostgreSQL Unicode" preferred), else the driver's .so path.
// Empty when no driver is installed.
std::string PostgresOdbcDriver();

// A value for an ODBC connection string, in braces ("}" doubled).
std::string OdbcBraced(const std::string& value);

}  // namespace vyn::test
