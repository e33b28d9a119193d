#include "support/postgres_cluster.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"  // FreeLoopbackPort
#include "support/wait.h"

namespace vyn::test {

namespace fs = std::filesystem;

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
constexpr auto kStartWait = vyn::test::kWaitLimit;
constexpr auto kStopWait = std::chrono::seconds(10);

struct RunAs {
  bool switch_user = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// In `cwd`, as the server account when we are root.
ChildOptions InCluster(std::vector<std::string> args, const std::string& cwd, const RunAs& as) {
  ChildOptions o;
  o.args = std::move(args);
  o.dir = cwd;
  if (as.switch_user) o.user = ChildOptions::User{as.uid, as.gid};
  return o;
}

std::string Tail(const std::string& path, size_t max_bytes = 2000) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return s.size() > max_bytes ? s.substr(s.size() - max_bytes) : s;
}

// The account postgres runs under when we are root.
RunAs ServerAccount() {
  RunAs as{false, ::geteuid(), ::getegid()};
  if (as.uid != 0) return as;
  // The Debian package makes `postgres`; without it, an account of our own.
  const passwd* pw = ::getpwnam("postgres");
  if (pw == nullptr) pw = ::getpwnam("vyn-postgres");
  if (pw == nullptr) {
    // Another test may be creating it at the same moment; look again after.
    RunChild({{"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
               "/usr/sbin/nologin", "vyn-postgres"}});
    pw = ::getpwnam("vyn-postgres");
  }
  if (pw == nullptr) throw std::runtime_error("no user account to run postgres under");
  as.switch_user = true;
  as.uid = pw->pw_uid;
  as.gid = pw->pw_gid;
  return as;
}

std::string RandomHex(size_t n) {
  std::random_device rd;
  std::string s;
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) s += digits[rd() % 16];
  return s;
}

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Section name -> Driver= value of unixODBC's driver registry.
std::map<std::string, std::string> RegisteredDrivers() {
  std::string path = "/etc/odbcinst.ini";
  if (const char* dir = std::getenv("ODBCSYSINI"); dir != nullptr && *dir != '\0') {
    const char* name = std::getenv("ODBCINSTINI");
    path = std::string(dir) + "/" + (name != nullptr && *name != '\0' ? name : "odbcinst.ini");
  }
  std::map<std::string, std::string> drivers;
  std::ifstream in(path);
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    const auto eq = line.find('=');
    if (eq != std::string::npos && !section.empty() && Lower(Trim(line.substr(0, eq))) == "driver")
      drivers[section] = Trim(line.substr(eq + 1));
  }
  return drivers;
}

std::string FindPostgresOdbcDriver() {
  const auto drivers = RegisteredDrivers();
  // Unicode first: our strings are UTF-8 and the production drivers are wide.
  for (const char* name : {"PostgreSQL Unicode", "PostgreSQL ANSI"})
    if (drivers.count(name) != 0) return name;
  for (const char* so : {"psqlodbcw.so", "psqlodbca.so"})
    for (const auto& [name, lib] : drivers)
      if (lib.ends_with(so)) return name;
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/odbc/", "/usr/lib/aarch64-linux-gnu/odbc/",
                          "/usr/lib/odbc/", "/usr/lib64/", "/usr/local/lib/"})
    for (const char* so : {"psqlodbcw.so", "psqlodbca.so"})
      if (fs::exists(std::string(dir) + so)) return std::string(dir) + so;
  return "";
}

// initdb costs over a second of CPU, and every test suite is a process of its own:
// one pristine cluster per server account and postgres build is made once
// and each cluster starts from a copy of it. The template is never started.
// Returns its data folder and sets the superuser's password.
std::string EnsureTemplate(const RunAs& as, const std::string& superuser, std::string& password) {
  struct stat st{};
  if (::stat((kBin + "postgres").c_str(), &st) != 0)
    throw std::runtime_error("PostgreSQL 15 is not installed (postgresql-15)");
  // Bump the layout tag when the initdb options below change.
  const std::string base = "/tmp/vyn-pgtemplate-1-" + std::to_string(as.uid) + "-" +
                           std::to_string(st.st_mtime) + "-" + std::to_string(st.st_size);
  const int lock = ::open((base + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    if (lock >= 0) ::close(lock);
    throw std::runtime_error("cannot lock " + base + ".lock");
  }
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};

  const std::string pwfile = base + "/password";
  if (!fs::exists(base + "/ready") || !fs::exists(base + "/data/PG_VERSION")) {
    std::error_code ec;
    fs::remove_all(base, ec);  // left half-made by a crash
    if (::mkdir(base.c_str(), 0700) != 0) throw std::runtime_error("cannot create " + base);
    if (as.switch_user && ::chown(base.c_str(), as.uid, as.gid) != 0)
      throw std::runtime_error("cannot hand " + base + " to the postgres account");
    {
      // The ';' makes clients quote the value, as a real password may need.
      std::ofstream pw(pwfile);
      pw << "vyn;" << RandomHex(12) << "\n";
    }
    ::chmod(pwfile.c_str(), 0600);
    if (as.switch_user && ::chown(pwfile.c_str(), as.uid, as.gid) != 0)
      throw std::runtime_error("cannot hand the password file to the postgres account");
    // Local (socket) logins are trusted: the socket lives in a private folder.
    try {
      RunChecked(InCluster({kBin + "initdb", "-D", base + "/data", "-U", superuser, "--pwfile=" + pwfile,
                            "--auth-host=scram-sha-256", "--auth-local=trust", "-E", "UTF8", "--locale=C",
                            "--no-sync", "--no-instructions"},
                           base, as),
                 "initdb");
    } catch (...) {
      fs::remove_all(base, ec);
      throw;
    }
    std::ofstream(base + "/ready") << "\n";
  }
  std::ifstream pw(pwfile);
  std::getline(pw, password);
  if (password.empty()) throw std::runtime_error("the cluster template has no password");
  return base + "/data";
}

}  // namespace

std::string PostgresOdbcDriver() {
  static const std::string driver = FindPostgresOdbcDriver();
  return driver;
}

std::string OdbcBraced(const std::string& value) {
  std::string out = "{";
  for (const char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

PostgresCluster::PostgresCluster(int maxConnections) : max_connections_(maxConnections) {
  const RunAs as = ServerAccount();
  switch_user_ = as.switch_user;
  run_uid_ = as.uid;
  run_gid_ = as.gid;

  char tmpl[] = "/tmp/vyn-postgres-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  try {
    if (switch_user_ && ::chown(dir_.c_str(), run_uid_, run_gid_) != 0)
      throw std::runtime_error("cannot hand " + dir_ + " to the postgres account");
    const std::string source = EnsureTemplate(as, superuser_, password_);
    // Copied by the server account so that it owns every file.
    RunChecked(InCluster({"/bin/cp", "-a", source, dir_ + "/data"}, dir_, as), "copying the cluster template");
    port_ = FreeLoopbackPort();
    if (!Launch(true)) throw std::runtime_error("postgres did not start:\n" + LogTail());
  } catch (...) {
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

std::unique_ptr<PostgresCluster> PostgresCluster::Attach(const std::string& descriptionFile) {
  std::ifstream in(descriptionFile);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (lines.size() < 5) return nullptr;
  const pid_t keeper = static_cast<pid_t>(std::atol(lines[4].c_str()));
  if (keeper <= 0 || ::kill(keeper, 0) != 0) return nullptr;
  std::unique_ptr<PostgresCluster> c(new PostgresCluster(AttachTag{}));
  c->port_ = std::atoi(lines[0].c_str());
  c->superuser_ = lines[1];
  c->password_ = lines[2];
  c->dir_ = lines[3];
  const RunAs as = ServerAccount();
  c->switch_user_ = as.switch_user;
  c->run_uid_ = as.uid;
  c->run_gid_ = as.gid;
  return c;
}

void PostgresCluster::WriteDescription(const std::string& path, pid_t keeper, pid_t run) const {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << port_ << "\n" << superuser_ << "\n" << password_ << "\n" << dir_ << "\n" << keeper << "\n" << run << "\n";
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  ::chmod(tmp.c_str(), 0600);
  fs::rename(tmp, path);
}

PostgresCluster::~PostgresCluster() {
  if (attached_) return;
  try {
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string PostgresCluster::LogTail() const { return Tail(dir_ + "/postgres.log"); }

// Starts postgres and waits for "ready" in postmaster.pid (what pg_ctl -w
// watches): an open port alone may still answer "starting up". Another
// process can take the free port before we bind it; then a new one is tried.
bool PostgresCluster::Launch(bool pick_port_on_failure) {
  const RunAs as{switch_user_, run_uid_, run_gid_};
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::string data = dir_ + "/data";
    ChildOptions o = InCluster({kBin + "postgres", "-D", data, "-p", std::to_string(port_), "-k", dir_,
                                "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off",
                                "-c", "synchronous_commit=off", "-c", "full_page_writes=off",
                                "-c", "shared_buffers=16MB", "-c", "max_connections=" + std::to_string(max_connections_),
                                "-c", "autovacuum=off", "-c", "logging_collector=off"},
                               dir_, as);
    o.outFile = o.errFile = dir_ + "/postgres.log";
    o.append = true;
    o.deathSignal = SIGQUIT;  // postgres's immediate shutdown: it takes its own children down too
    pid_ = ChildProcess(o).Release();
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::ifstream lock(data + "/postmaster.pid");
      std::vector<std::string> lines;
      for (std::string l; std::getline(lock, l);) lines.push_back(Trim(l));
      if (lines.size() >= 8 && lines[0] == std::to_string(pid_) && lines[7] == "ready") return true;
      if (std::chrono::steady_clock::now() > deadline) {
        Stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!pick_port_on_failure || LogTail().find("could not bind") == std::string::npos) return false;
    port_ = FreeLoopbackPort();
  }
  return false;
}

void PostgresCluster::Start() {
  if (attached_) throw std::logic_error("the run's shared cluster is started by its keeper");
  if (pid_ > 0) return;
  if (!Launch(false)) throw std::runtime_error("postgres did not start:\n" + LogTail());
}

void PostgresCluster::Stop() {
  if (attached_) throw std::logic_error("the run's shared cluster is stopped by its keeper");
  if (pid_ <= 0) return;
  Freeze(false);  // a frozen one could not take its stop
  StopChild(pid_, SIGINT, false, kStopWait);  // fast shutdown: ends sessions, writes a checkpoint
  pid_ = -1;
}

void PostgresCluster::Freeze(bool frozen, bool sessionsToo) {
  if (attached_) throw std::logic_error("the run's shared cluster is not frozen by a test");
  if (pid_ <= 0) return;
  if (!frozen) {
    ::kill(pid_, SIGCONT);
    for (const pid_t child : frozenSessions_) ::kill(child, SIGCONT);
    frozenSessions_.clear();
    return;
  }
  ::kill(pid_, SIGSTOP);
  if (!sessionsToo) return;
  // The postmaster's children, as /proc lists them (its own is stopped: no new ones).
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != pid_) continue;
    const pid_t child = static_cast<pid_t>(std::stol(name));
    if (::kill(child, SIGSTOP) == 0) frozenSessions_.push_back(child);
  }
}

void PostgresCluster::Restart() {
  Stop();
  Start();
}

// Runs as the server account, as the cluster's other tools do.
void PostgresCluster::RunTool(const std::string& tool, const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {kBin + tool, "-h", dir_, "-p", std::to_string(port_), "-U", superuser_};
  argv.insert(argv.end(), args.begin(), args.end());
  RunChecked(InCluster(argv, dir_, {switch_user_, run_uid_, run_gid_}), tool + " " + args.back());
}

void PostgresCluster::CreateDatabase(const std::string& name, const std::string& copyOf) {
  // With fsync off a file copy is cheaper than the default WAL-logged copy.
  std::vector<std::string> args = {"-E", "UTF8", "--strategy=file_copy"};
  if (!copyOf.empty()) args.insert(args.end(), {"-T", copyOf});
  args.insert(args.end(), {"--", name});
  RunTool("createdb", args);
}

void PostgresCluster::DropDatabase(const std::string& name) { RunTool("dropdb", {"--force", "--", name}); }

std::string PostgresCluster::OdbcConnectionString(const std::string& database) const {
  return OdbcConnectionString(database, superuser_, password_);
}

std::string PostgresCluster::OdbcConnectionString(const std::string& database,
                                                  const std::string& user,
                                                  const std::string& password) const {
  const std::string driver = PostgresOdbcDriver();
  if (driver.empty()) throw std::runtime_error("psqlODBC is not installed (odbc-postgresql)");
  // psqlODBC takes braces off PWD only (an unbraced PWD is even URL-decoded);
  // UID and Database are used as written, braces included, so they go bare.
  return "Driver=" + OdbcBraced(driver) + ";Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=" + database + ";UID=" + user + ";PWD=" + OdbcBraced(password) +
         ";ByteaAsLongVarBinary=1;UseServerSidePrepare=1;CommLog=0;Debug=0;";
}

}  // namespace vyn::test
