// Connections leave no psqlODBC communication log (psqlodbc_*.log) in /tmp,
// although Debian registers the driver with CommLog=1: not while they are
// open, not when the last of them closes, not when the program ends.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/data/connection/connection.h"
#include "support/child_process.h"
#include "support/database_helpers.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

// Set in the child run: the cluster's port, user and password, one a line.
constexpr const char* kChildRun = "VYN_DRIVER_LOG_CHILD";

// psqlODBC names its log psqlodbc_<program>_<user><pid>.log. Files of an
// earlier process with the same pid may be there already: a log counts only
// when it is new or has grown since `before`.
using LogSizes = std::map<std::string, std::uintmax_t>;

LogSizes DriverLogs() {
  LogSizes found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/tmp", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("psqlodbc_") && name.ends_with(".log")) found[entry.path().string()] = entry.file_size(ec);
  }
  return found;
}

std::vector<std::string> DriverLogsOf(pid_t pid, const LogSizes& before) {
  const passwd* user = ::getpwuid(::geteuid());
  const std::string suffix = "_" + std::string(user ? user->pw_name : "") + std::to_string(pid) + ".log";
  std::vector<std::string> written;
  for (const auto& [path, size] : DriverLogs()) {
    if (!path.ends_with(suffix)) continue;
    const auto old = before.find(path);
    if (old == before.end() || old->second != size) written.push_back(path);
  }
  return written;
}

// Two rounds of the process's only connection: each close is the last.
void ConnectQueryClose(const ConnectionParams& params) {
  for (int round = 0; round < 2; ++round) {
    Connection c = Connection::Direct(params);
    EXPECT_EQ(c.QueryValue("select 41 + 1").AsInteger(), 42);
    c.Close();
  }
}

ConnectionParams ChildParams(const std::string& text) {
  std::istringstream in(text);
  std::string port, user, password;
  std::getline(in, port);
  std::getline(in, user);
  std::getline(in, password);
  ConnectionParams p;
  p.driverName = "PG";
  p.server = "127.0.0.1," + port;
  p.database = "postgres";
  p.user = user;
  p.password = password;
  p.loginTimeoutSeconds = test::kWaitLimitSeconds;
  return p;
}

// Runs this very test in a fresh process that only connects and ends.
test::ChildRun RunHere(const test::PostgresCluster& pg) {
  test::ChildOptions o;
  o.args = {fs::read_symlink("/proc/self/exe").string(),
            "--gtest_filter=" + std::string(testing::UnitTest::GetInstance()->current_test_suite()->name()) + "." +
                testing::UnitTest::GetInstance()->current_test_info()->name()};
  o.env = {std::string(kChildRun) + "=" + std::to_string(pg.Port()) + "\n" + pg.Superuser() + "\n" + pg.Password()};
  return test::RunChild(o, std::chrono::seconds(120));
}

TEST(DriverLog, ConnectionsAndRunsLeaveNoCommunicationLog) {
  if (const char* child = std::getenv(kChildRun)) {
    ConnectQueryClose(ChildParams(child));
    return;
  }
  test::PostgresCluster& pg = test::SharedCluster();
  const LogSizes before = DriverLogs();
  ConnectQueryClose(test::PgParams(pg));
  EXPECT_EQ(DriverLogsOf(::getpid(), before), std::vector<std::string>{});

  const LogSizes beforeRun = DriverLogs();
  const test::ChildRun run = RunHere(pg);
  EXPECT_EQ(run.Status(), 0) << "the child run failed: " << run.Describe() << "\n" << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test."), std::string::npos) << "the child ran no test:\n" << run.out;
  EXPECT_EQ(DriverLogsOf(run.pid, beforeRun), std::vector<std::string>{});
}

}  // namespace
}  // namespace vyn::data
