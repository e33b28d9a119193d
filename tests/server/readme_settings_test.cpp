// The SQL Server plant's settings as README.md gives them, read back by the
// server's own parser: every key lands where the README says it does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

TEST(ReadmeSettings, TheSqlServerPlantsSettingsReadBackAsTheReadmeSays) {
  const std::string block = ReadmeBlock("MSSQL");
  ASSERT_FALSE(block.empty()) << "no [BancoSql] block with DriverName=MSSQL in README.md";
  const fs::path ini = fs::temp_directory_path() / ("vyn_readme_" + std::to_string(::getpid()) + ".ini");
  std::ofstream(ini) << block;
  const ServerSettings s = LoadSettings(ini.string());
  fs::remove(ini);
  EXPECT_EQ(s.driverName, "MSSQL");
  EXPECT_EQ(s.dataBase, "JUV");
  EXPECT_EQ(s.server, "SQLPLANTA\\SQLEXPRESS");
  EXPECT_EQ(s.user, "vyn_servidor");
  EXPECT_FALSE(s.password.empty());
  EXPECT_EQ(s.endereco, "broker.planta.local");
  EXPECT_EQ(s.porta, 1883);
  EXPECT_EQ(s.usuario, "vyn_mensageria");
  EXPECT_FALSE(s.senha.empty());
  EXPECT_EQ(s.routerIds, (std::vector<std::string>{"ROUTER_PLANTA"}));
  EXPECT_EQ(s.maxHandlers, 64);
}

}  // namespace
}  // namespace vyn
