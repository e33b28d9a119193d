// The SQL Server plant's settings as README.md gives them, read back by the
// server's own parser: every key lands where the README says it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "server/settings.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

// The indented block of README.md that opens with "[BancoSql]" and names
// `driver`, without its indent.
std::string ReadmeBlock(const std::string& driver) {
  std::ifstream in(std::string(VYN_SOURCE_DIR) + "/README.md");
  std::string line, block;
  size_t indent = 0;
  const auto found = [&] { return block.find("DriverName=" + driver + "\n") != std::string::npos; };
  while (std::getline(in, line)) {
    if (indent == 0) {
      const size_t at = line.find("[BancoSql]");
      if (at != std::string::npos && at >= 4 && line.find_first_not_of(' ') == at) {
        indent = at;
        block = "[BancoSql]\n";
      }
      continue;
    }
    if (!line.empty() && line.find_first_not_of(' ') < indent) {
      if (found()) return block;
      indent = 0;
      continue;
    }
    block += (line.empty() ? "" : line.substr(indent)) + "\n";
  }
  return indent != 0 && found() ? block : "";
}

// The SQL Server plant's block and the PostgreSQL plant's.
TEST(ReadmeSettings, EachPlantsSettingsReadBackAsTheReadmeSays) {
  struct Case {
    std::string driver, database, server;
  };
  for (const Case& c : {Case{"MSSQL", "JUV", "SQLPLANTA\\SQLEXPRESS"}, Case{"PG", "juv", "pgplanta.local,5432"}}) {
    SCOPED_TRACE(c.driver);
    const std::string block = ReadmeBlock(c.driver);
    ASSERT_FALSE(block.empty()) << "no [BancoSql] block with DriverName=" << c.driver << " in README.md";
    const fs::path ini = fs::temp_directory_path() / ("vyn_readme_" + std::to_string(::getpid()) + ".ini");
    std::ofstream(ini) << block;
    const ServerSettings s = LoadSettings(ini.string());
    fs::remove(ini);
    EXPECT_EQ(s.driverName, c.driver);
    EXPECT_EQ(s.dataBase, c.database);
    EXPECT_EQ(s.server, c.server);
    EXPECT_EQ(s.user, "vyn_servidor");
    EXPECT_FALSE(s.password.empty());
    EXPECT_EQ(s.endereco, "broker.planta.local");
    EXPECT_EQ(s.porta, 1883);
    EXPECT_EQ(s.usuario, "vyn_mensageria");
    EXPECT_FALSE(s.senha.empty());
    EXPECT_EQ(s.routerIds, (std::vector<std::string>{"ROUTER_PLANTA"}));
    EXPECT_EQ(s.maxHandlers, 64);
  }
}

// The lines of the indented block that follows `heading` in README.md.
std::vector<std::string> ReadmeCommands(const std::string& heading) {
  std::ifstream in(std::string(VYN_SOURCE_DIR) + "/README.md");
  std::string line;
  while (std::getline(in, line) && line != heading) {
  }
  std::vector<std::string> block;
  while (std::getline(in, line)) {
    if (line.rfind("    ", 0) == 0) block.push_back(line.substr(4));
    else if (!block.empty()) break;
  }
  return block;
}

std::string FileText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The install block of "Installing as a service", its file copies run in a
// scratch root: run again for an upgrade, it keeps the plant's settings.
TEST(ReadmeSettings, TheInstallBlockRunTwiceKeepsTheEditedSettings) {
  const std::vector<std::string> block = ReadmeCommands("### Installing as a service");
  ASSERT_FALSE(block.empty()) << "no install block in README.md";
  const fs::path root = fs::temp_directory_path() / ("vyn_readme_install_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "build/deploy/src/server");
  for (const char* exe : {"VYNConnectServer", "VYNConnectServerCfg"})
    std::ofstream(root / "build/deploy/src/server" / exe) << "#!/bin/sh\n";
  fs::create_symlink(fs::path(VYN_SOURCE_DIR) / "packaging", root / "packaging");
  // The copies, with the system's folders moved under the scratch root; the
  // unit and the service are other tests' (service_host, the process tests).
  std::string script = "set -e\ncd '" + root.string() + "'\n";
  size_t copies = 0;
  for (std::string command : block) {
    if (command.find("install ") == std::string::npos || command.find("/install") != std::string::npos) continue;
    for (const std::string folder : {"/etc/vyn/", "/opt/vyn/"})
      for (size_t at = command.find(" " + folder); at != std::string::npos; at = command.find(" " + folder, at + 1))
        command.replace(at + 1, 1, root.string() + "/");
    script += command + "\n";
    ++copies;
  }
  EXPECT_EQ(copies, 3u) << script;
  const fs::path ini = root / "etc/vyn/VYNConnectServer.ini";
  std::ofstream(root / "install.sh") << script;
  const auto run = [&] { return std::system(("bash '" + (root / "install.sh").string() + "'").c_str()); };
  ASSERT_EQ(run(), 0) << script;
  EXPECT_EQ(FileText(ini), FileText(fs::path(VYN_SOURCE_DIR) / "packaging/VYNConnectServer.ini"));
  EXPECT_EQ(fs::status(ini).permissions(), fs::perms(0600));
  // The plant's settings, as step 4 has them edited, then the upgrade.
  const std::string edited = "[BancoSql]\nDriverName=MSSQL\nServer=SQLPLANTA\\SQLEXPRESS\nPassword=protegido:x\n";
  std::ofstream(ini, std::ios::trunc) << edited;
  ASSERT_EQ(run(), 0) << script;
  EXPECT_EQ(FileText(ini), edited);
  EXPECT_EQ(fs::status(ini).permissions(), fs::perms(0600));
  EXPECT_TRUE(fs::exists(root / "opt/vyn/VYNConnectServer"));
  EXPECT_TRUE(fs::exists(root / "opt/vyn/VYNConnectServerCfg"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vyn
