/*
 * Prepares, starts and measures a real server executable against a private PostgreSQL cluster and
 * a broker. ServerSetup makes the scratch folder and default database, then writes the settings
 * file and the plant list; both must be in place before Launch, which starts the child with that
 * file and blocks until the router knows every plant. TwinnedServer chains these steps for one
 * plant and keeps a second, equally loaded database beside it. The figures come from /proc, by the
 * child's pid.
 */
#include "common/server_process.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kServerStartLimit = 90s;

// Reads to the end of the stream, since files under /proc report a size of 0. A file that cannot
// be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {

// The server writes its log into "Log" beside its executable: a link of its
// own in the benchmark's folder keeps it out of the build's, where a local
// run's server writes.
std::string OwnExecutable(const std::string& exe, const std::string& ini) {
  const fs::path dir = fs::absolute(ini).parent_path() / "servidor";
  fs::create_directories(dir);
  const fs::path own = dir / fs::path(exe).filename();
  std::error_code ec;
  // create_hard_link fails when the name exists, so a link left by an earlier start goes first. An
  // error here is dropped: the next call sets ec anew.
  fs::remove(own, ec);
  fs::create_hard_link(exe, own, ec);
  // A hard link cannot cross file systems, and the settings' folder may be on another one than the
  // build.
  if (ec) fs::copy_file(exe, own, fs::copy_options::overwrite_existing);
  return own.string();
}

vyn::test::ChildOptions ServerOptions(const std::string& ini, const std::string& out) {
  vyn::test::ChildOptions o;
  // VYN_BENCH_SERVER_EXE runs another build of the server (an earlier
  // commit's, for before/after figures) against the same benchmark.
  const char* other = std::getenv("VYN_BENCH_SERVER_EXE");
  o.args = {OwnExecutable(other != nullptr && *other != '\0' ? other : VYN_SERVER_EXE, ini), "--config", ini,
            "logtela"};
  o.outFile = o.errFile = out;
  return o;
}

}  // namespace

ServerProcess::ServerProcess(const std::string& ini, std::string out) : child_(ServerOptions(ini, out)) {}

ServerProcess::~ServerProcess() { Stop(30s); }

int ServerProcess::Stop(std::chrono::seconds limit) {
  child_.Signal(SIGTERM);
  return child_.Wait(limit).Status();
}

std::string ServerProcess::OutputTail(size_t bytes) const {
  const std::string text = Output();
  return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

size_t ServerProcess::CountOutput(const std::string& text) const {
  const std::string all = Output();
  size_t n = 0;
  // The search resumes one character after the start of each hit, so overlapping hits count too:
  // "aa" is found twice in "aaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------

long ProcStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // The colon is part of the comparison, so a key that is just the start of a longer name does not
  // match. strtol skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120.
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
  return -1;
}

double CpuSeconds(pid_t pid) {
  const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  // The second field is the program's name in parentheses and may itself hold blanks or ')', so
  // counting starts after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) throw Failure("the server's CPU time cannot be read");
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  // Field 3 follows the name; eleven fields are skipped, which leaves utime (14) and stime (15)
  // next.
  for (int i = 3; i < 14; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  // Both are in clock ticks: at 100 ticks a second, 250 user and 50 system ticks give 3.0 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---------------------------------------------------------------------------

ServerSetup::ServerSetup(vyn::test::PostgresCluster& pg, const std::string& folderPrefix)
    : pg_(pg), folder_(fs::temp_directory_path() / (folderPrefix + std::to_string(getpid()))) {
  // The fixtures' folder, unless the caller points elsewhere.
  setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
  fs::create_directories(folder_);
  try {
    juv_ = vyn::test::FreshDatabase(pg_, "juv");
    vyn::data::Connection juv = vyn::data::Connection::Direct(vyn::test::PgParams(pg_, juv_));
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder has to be removed
    // here.
    std::error_code ec;
    fs::remove_all(folder_, ec);
    throw;
  }
  ini_ = (folder_ / "VYNConnectServer.ini").string();
}

ServerSetup::~ServerSetup() {
  std::error_code ec;
  fs::remove_all(folder_, ec);
}

void ServerSetup::WriteSettings(int brokerPort, const std::string& routerId) const {
  std::ofstream ini(ini_, std::ios::trunc);
  ini << "[BancoSql]\nDriverName=PG\nDataBase=" << juv_ << "\nServer=127.0.0.1," << pg_.Port()
      << "\nUser=" << pg_.Superuser() << "\nPassword=" << pg_.Password()
      << "\n\n[Mensageria]\nEndereco=127.0.0.1\nPorta=" << brokerPort << "\nUsuario=\nSenha=\n";
  if (!routerId.empty()) ini << "RouterIDs=" << routerId << "\n";
}

void ServerSetup::SetPlants(const std::vector<std::string>& aliases) const {
  vyn::data::Connection juv = vyn::data::Connection::Direct(vyn::test::PgParams(pg_, juv_));
  juv.Execute("delete from TDATABASE");
  for (const std::string& alias : aliases)
    juv.Execute("insert into TDATABASE values (:ID, :DB, :U, :P, :S, 'PG', 0)",
                {{"ID", alias},
                 {"DB", vyn::LowerCase(alias)},
                 {"U", pg_.Superuser()},
                 {"P", pg_.Password()},
                 {"S", "127.0.0.1," + std::to_string(pg_.Port())}});
}

// ---------------------------------------------------------------------------

std::unique_ptr<ServerProcess> Launch(const ServerSetup& s, const vyn::tools::RouterStandIn& router,
                                      const std::vector<std::string>& aliases, const std::string& out) {
  auto server = std::make_unique<ServerProcess>(s.Ini(), (s.Folder() / out).string());
  // One deadline for all plants, not one each: if the first takes 60 s, 30 s are left for the
  // rest. On a Failure the output's tail is read first, then unwinding stops the child.
  const Clock::time_point end = Clock::now() + kServerStartLimit;
  for (const std::string& alias : aliases) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left <= 0ms || !router.WaitForClient(alias + "_serverjuv", left) || server->Exited())
      throw Failure("the server did not register " + alias + "_serverjuv; its output:\n" + server->OutputTail());
  }
  return server;
}

std::string SessionOf(const vyn::tools::RouterStandIn& router, const std::string& instance) {
  for (const auto& c : router.Clients())
    if (c.NomeInstancia == instance) return c.ID;
  throw Failure(instance + " is not known to the router");
}

namespace {

data::Connection Loaded(vyn::test::PostgresCluster& pg, const std::string& db,
                        const std::function<void(data::Connection&)>& load) {
  data::Connection c = data::Connection::Direct(vyn::test::PgParams(pg, db));
  load(c);
  return c;
}

}  // namespace

// Members are built in the order of their declaration, and this relies on it: the broker exists
// before its port is read, and both databases are filled before the body starts the server.
// SetPlants lower-cases the alias to name the plant's database, so db must be all lower case to
// come back unchanged.
TwinnedServer::TwinnedServer(const std::string& name, const std::function<void(data::Connection&)>& load)
    : pg(vyn::test::SharedCluster()),
      port(broker.Port()),
      router("127.0.0.1", port),
      setup(pg, "vyn_bench_" + name + "_"),
      db(vyn::test::FreshDatabase(pg, name)),
      bareDb(vyn::test::FreshDatabase(pg, name + "_bare")),
      alias(UpperCase(db)),
      destino(alias + "_serverjuv"),
      plant(Loaded(pg, db, load)),
      bare(Loaded(pg, bareDb, load)) {
  if (!router.Start()) throw Failure("the router stand-in did not start");
  setup.WriteSettings(port);
  setup.SetPlants({alias});
  server = Launch(setup, router, {alias}, "server.out");
}

TwinnedServer::~TwinnedServer() {
  if (server && !server->Exited()) server->Stop(std::chrono::seconds(30));
}

}  // namespace vyn::bench
