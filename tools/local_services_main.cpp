// vyn-local-services --ini PATH [--ready FILE] [--fixtures DIR] [--database NAME]
//                    [--plant ALIAS] [--broker-user U --broker-password P] [--router-id ID]
//
// The services a local run of the server needs, each private to this process:
// a mosquitto broker and a PostgreSQL 15 cluster on free loopback ports, the
// default database (TDATABASE, TINI) with one plant row, and the plant's
// database with the fixture schemas and the sample plant. Writes the settings
// file the server reads and, beside it, the desktop framework's VYN.ini with
// an alias for the plant's database, reports the ports, then runs until
// SIGINT, SIGTERM or SIGHUP and stops exactly the two services it started.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/inifile.h"
#include "framework/data/connection/connection.h"
#include "framework/data/facade/juv_connection.h"
#include "router_standin.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/postgres_cluster.h"

#ifndef VYN_FIXTURES_DIR
#define VYN_FIXTURES_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgram = "vyn-local-services";

struct Options {
  std::string ini;
  std::string ready;
  std::string fixtures = VYN_FIXTURES_DIR;
  std::string database = "JUV";
  std::string plant = "PLANTA1";
  std::string brokerUser;
  std::string brokerPassword;
  // The client ID the router stand-in of the local run publishes under.
  std::string routerId = vyn::tools::RouterStandIn::kDefaultId;
};

int Usage() {
  std::cerr << "usage: " << kProgram
            << " --ini PATH [--ready FILE] [--fixtures DIR] [--database NAME] [--plant ALIAS]\n"
               "       [--broker-user USER --broker-password PASSWORD] [--router-id ID]\n"
               "  --ini PATH       settings file to write for the server (replaced)\n"
               "  --ready FILE     written once everything is up: KEY=value lines with the ports\n"
               "  --fixtures DIR   the schema and sample files (default: the source tree's)\n"
               "  --database NAME  the default database (default JUV)\n"
               "  --plant ALIAS    the plant's alias; its database is the alias in lower case\n"
               "                   (default PLANTA1)\n"
               "  --broker-user, --broker-password\n"
               "                   an account on the broker; anonymous clients are refused then\n"
               "  --router-id ID   the router's client ID, written as [Mensageria] RouterIDs\n"
               "                   (default: the router stand-in's, "
            << vyn::tools::RouterStandIn::kDefaultId << ")\n";
  return 2;
}

// Database names go to createdb and into connection strings unquoted.
bool PlainName(const std::string& s) {
  return !s.empty() && s.size() <= 63 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_';
  });
}

std::optional<Options> Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--ini") {
      o.ini = value;
    } else if (arg == "--ready") {
      o.ready = value;
    } else if (arg == "--fixtures") {
      o.fixtures = value;
    } else if (arg == "--database") {
      o.database = value;
    } else if (arg == "--plant") {
      o.plant = value;
    } else if (arg == "--broker-user") {
      o.brokerUser = value;
    } else if (arg == "--broker-password") {
      o.brokerPassword = value;
    } else if (arg == "--router-id") {
      o.routerId = value;
    } else {
      return std::nullopt;
    }
  }
  if (o.ini.empty() || !PlainName(o.database) || !PlainName(o.plant)) return std::nullopt;
  // A client ID is one topic level; a comma would split the setting.
  if (o.routerId.empty() || o.routerId.find_first_of("/+#,") != std::string::npos) return std::nullopt;
  // The clients' endpoint entries are "host:user:password".
  if (o.brokerUser.empty() != o.brokerPassword.empty() ||
      o.brokerUser.find_first_of(":'") != std::string::npos ||
      o.brokerPassword.find_first_of(":'") != std::string::npos)
    return std::nullopt;
  return o;
}

// A stop request is a flag and a byte on a pipe: the main thread checks the
// flag between the set-up steps and waits on the pipe once everything runs.
// Handlers rather than sigwait: a blocked mask would pass on to the services
// started here.
volatile sig_atomic_t gStop = 0;
int gWakeFd = -1;

void OnStopSignal(int) {
  gStop = 1;
  const int saved = errno;
  const char b = 1;
  if (gWakeFd >= 0) (void)!::write(gWakeFd, &b, 1);
  errno = saved;
}

void InstallStopHandlers(int wakeFd) {
  gWakeFd = wakeFd;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

struct Stopped {};

void CheckStop() {
  if (gStop) throw Stopped{};
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

void Step(const std::string& text) { std::cout << kProgram << ": " << text << std::endl; }

// The default database: the test schema, of which the server reads
// TDATABASE (the plants) and TINI (its settings).
void PrepareDefaultDatabase(vyn::test::PostgresCluster& pg, const Options& o,
                            const std::string& plantDatabase) {
  pg.CreateDatabase(o.database);
  auto c = vyn::data::Connection::Direct(vyn::test::PgParams(pg, o.database));
  vyn::test::LoadSchema(c);
  c.Execute(
      "insert into TDATABASE (TDATABASE_ID, TDATABASE_DATABASE, TDATABASE_USERNAME, "
      "TDATABASE_PASSWORD, TDATABASE_SERVER, TDATABASE_DRIVERID, TDATABASE_FACTORY) "
      "values (:ID, :DATABASE, :USERNAME, :PASSWORD, :SERVER, 'PG', 0)",
      {{"ID", o.plant},
       {"DATABASE", plantDatabase},
       {"USERNAME", pg.Superuser()},
       {"PASSWORD", pg.Password()},
       {"SERVER", "127.0.0.1," + std::to_string(pg.Port())}});
  c.Close();
}

void PreparePlantDatabase(vyn::test::PostgresCluster& pg, const std::string& plantDatabase) {
  pg.CreateDatabase(plantDatabase);
  auto c = vyn::data::Connection::Direct(vyn::test::PgParams(pg, plantDatabase));
  vyn::test::LoadSchema(c);
  for (const std::string& f : vyn::test::SamplePlantFixtures()) {
    CheckStop();
    vyn::test::LoadFixture(c, f);
  }
  c.Close();
}

// Passwords in the clear: the server protects them when it next saves.
void WriteSettings(const Options& o, const vyn::test::PostgresCluster& pg, int brokerPort) {
  std::error_code ec;
  fs::remove(o.ini, ec);  // a fresh file: nothing from an earlier run survives
  vyn::IniFile ini(o.ini);
  ini.WriteString("BancoSql", "DriverName", "PG");
  ini.WriteString("BancoSql", "DataBase", o.database);
  ini.WriteString("BancoSql", "Server", "127.0.0.1," + std::to_string(pg.Port()));
  ini.WriteString("BancoSql", "User", pg.Superuser());
  ini.WriteString("BancoSql", "Password", pg.Password());
  ini.WriteString("Mensageria", "Endereco", "127.0.0.1");
  ini.WriteInteger("Mensageria", "Porta", brokerPort);
  ini.WriteString("Mensageria", "Usuario", o.brokerUser);
  ini.WriteString("Mensageria", "Senha", o.brokerPassword);
  // Router messages are taken only from the stand-in of the local run.
  ini.WriteString("Mensageria", "RouterIDs", o.routerId);
  ini.Save();
}

// The desktop programs' VYN.ini, beside the settings file: an alias named
// after the plant for its database, the password protected as the
// framework writes it.
std::string WriteFrameworkIni(const Options& o, const vyn::test::PostgresCluster& pg,
                              const std::string& plantDatabase) {
  const std::string ini = (fs::absolute(o.ini).parent_path() / "VYN.ini").string();
  std::error_code ec;
  fs::remove(ini, ec);  // the alias of an earlier run must not linger
  vyn::data::TAlias alias;
  alias.Alias = o.plant;
  alias.TipoBanco = vyn::util::TTipoBanco::tbPostgreSQL;
  alias.HostName = "127.0.0.1," + std::to_string(pg.Port());
  alias.DataBase = plantDatabase;
  alias.UserName = pg.Superuser();
  alias.Password = pg.Password();
  vyn::data::TJUVConnection("vyn-local-services").AdicionaAlias(alias, false, ini);
  return ini;
}

// Written whole under another name and renamed, so a reader polling for the
// file never sees half of it.
void WriteReady(const std::string& path, const std::vector<std::string>& lines) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  fs::rename(tmp, path);
}

void WaitForStop(int wakeFd) {
  while (!gStop) {
    pollfd p{wakeFd, POLLIN, 0};
    if (::poll(&p, 1, 1000) > 0) {
      char buf[64];
      while (::read(wakeFd, buf, sizeof buf) > 0) {
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> parsed = Parse(argc, argv);
  if (!parsed) return Usage();
  const Options& o = *parsed;

  // A process group of its own: a Ctrl-C meant for the server in the same
  // terminal must not take the database and the broker down under it; the
  // caller stops us with SIGTERM once the server is gone.
  if (::getpgrp() != ::getpid()) (void)::setpgid(0, 0);

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror(kProgram);
    return 1;
  }
  InstallStopHandlers(wake[1]);

  if (o.fixtures.empty()) {
    std::cerr << kProgram << ": no fixtures folder; pass --fixtures DIR\n";
    return 2;
  }
  for (const std::string& f : vyn::test::SamplePlantFixtures()) {
    if (!fs::is_regular_file(fs::path(o.fixtures) / f)) {
      std::cerr << kProgram << ": " << (fs::path(o.fixtures) / f).string() << " not found\n";
      return 2;
    }
  }
  // The fixture loader finds its files through the variable the tests use.
  ::setenv("VYN_TEST_FIXTURES", o.fixtures.c_str(), 1);

  const std::string plantDatabase = Lower(o.plant);
  int rc = 0;
  {
    // Declared in start order: the cluster stops first, then the broker.
    // The cluster is started on this thread, which lives as long as it does.
    std::optional<vyn::test::MosquittoBroker> broker;
    std::optional<vyn::test::PostgresCluster> pg;
    try {
      std::vector<vyn::test::MosquittoBroker::Account> accounts;
      if (!o.brokerUser.empty()) accounts.push_back({o.brokerUser, o.brokerPassword});
      broker.emplace(accounts);
      Step("broker on 127.0.0.1:" + std::to_string(broker->Port()) +
           (accounts.empty() ? " (anonymous)" : " (user " + o.brokerUser + ")"));
      CheckStop();

      pg.emplace();
      Step("PostgreSQL 15 on 127.0.0.1:" + std::to_string(pg->Port()) + ", superuser " +
           pg->Superuser() + ", socket folder " + pg->SocketDir());
      CheckStop();

      PrepareDefaultDatabase(*pg, o, plantDatabase);
      Step("default database " + o.database + ": TDATABASE row " + o.plant + " -> " +
           plantDatabase);
      CheckStop();
      PreparePlantDatabase(*pg, plantDatabase);
      Step("plant database " + plantDatabase + ": schemas and sample plant loaded");
      CheckStop();

      WriteSettings(o, *pg, broker->Port());
      Step("settings file " + o.ini);
      const std::string frameworkIni = WriteFrameworkIni(o, *pg, plantDatabase);
      Step("framework ini " + frameworkIni + ": alias " + o.plant + " -> " + plantDatabase);

      const std::vector<std::string> ready = {
          "BROKER_PORT=" + std::to_string(broker->Port()),
          "PG_PORT=" + std::to_string(pg->Port()),
          "PG_USER=" + pg->Superuser(),
          "PG_SOCKET_DIR=" + pg->SocketDir(),
          "DATABASE=" + o.database,
          "PLANT=" + o.plant,
          "PLANT_DATABASE=" + plantDatabase,
          "INI=" + o.ini,
          "FRAMEWORK_INI=" + frameworkIni,
          "ROUTER_ID=" + o.routerId,
      };
      for (const auto& l : ready) std::cout << l << '\n';
      if (!o.ready.empty()) WriteReady(o.ready, ready);
      std::cout << "READY" << std::endl;

      WaitForStop(wake[0]);
      Step("stopping");
    } catch (const Stopped&) {
      Step("stopped during set-up");
    } catch (const std::exception& e) {
      std::cerr << kProgram << ": " << e.what() << '\n';
      rc = 1;
    }
    if (!o.ready.empty()) {
      std::error_code ec;
      fs::remove(o.ready, ec);
      fs::remove(o.ready + ".tmp", ec);
    }
  }
  Step("services stopped");
  return rc;
}
