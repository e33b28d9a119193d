// vyn-dbthreads on a file that is no settings file, or one with a value a
// start refuses: refused with exit 2 before it connects to anything, the
// file left as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbthreads_host.h"
#include "support/invalid_settings.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

TEST(DbThreadsHostSettings, AFileThatIsNoSettingsFileIsRefusedBeforeConnecting) {
  const fs::path folder = fs::temp_directory_path() / ("vyn_dbthreads_ini_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string ini = (folder / "VYNConnectServer.ini").string();
  std::vector<test::InvalidSettings> casos = test::InvalidSettingsFiles();
  for (test::InvalidSettings& c : test::RefusedSettingsFiles()) casos.push_back(std::move(c));
  for (const test::InvalidSettings& c : casos) {
    SCOPED_TRACE(c.name);
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.bytes;
    auto host = test::StartDbThreadsHost(ini, "PLANTA1", "indicadores", {"--once"}, folder / "out.txt");
    EXPECT_EQ(test::WaitDbThreadsHost(*host), 2);
    const std::string out = test::FileText(folder / "out.txt");
    EXPECT_NE(out.find("vyn-dbthreads: " + test::InvalidSettingsMessage(ini, c) + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("messaging"), std::string::npos) << out;
    std::ifstream in(ini, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes);
  }
  fs::remove_all(folder);
}

// A mistake it gets past is told before it goes on (here to a database
// nobody answers on).
TEST(DbThreadsHostSettings, AMistakeInTheSettingsIsToldBeforeItGoesOn) {
  const fs::path folder = fs::temp_directory_path() / ("vyn_dbthreads_warn_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string ini = (folder / "VYNConnectServer.ini").string();
  std::ofstream(ini) << "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n"
                        "[Mensageria]\nMaxSemRota=muitas\n";
  auto host = test::StartDbThreadsHost(ini, "PLANTA1", "indicadores", {"--once", "--no-messaging"}, folder / "out.txt");
  EXPECT_NE(test::WaitDbThreadsHost(*host), 0);
  const std::string out = test::FileText(folder / "out.txt");
  EXPECT_NE(out.find("vyn-dbthreads: arquivo de configuração " + ini +
                     ": [Mensageria] MaxSemRota: \"muitas\" não é um número de 1 a 10000000; usado 10000\n"),
            std::string::npos)
      << out;
  fs::remove_all(folder);
}

// A wrong option is told before the database or the broker is asked: the
// settings file names a database that would answer with an error.
TEST(DbThreadsHostSettings, AWrongIntervalIsRefusedBeforeConnecting) {
  const fs::path folder = fs::temp_directory_path() / ("vyn_dbthreads_interval_" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string ini = (folder / "VYNConnectServer.ini").string();
  std::ofstream(ini) << "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n"
                        "[Mensageria]\nEndereco=127.0.0.1\nPorta=1\n";
  for (const std::string interval : {"99:xx", "abc", ""}) {
    SCOPED_TRACE(interval);
    auto host = test::StartDbThreadsHost(ini, "PLANTA1", "indicadores", {"--once", "--interval", interval},
                                         folder / "out.txt");
    EXPECT_EQ(test::WaitDbThreadsHost(*host), 2);
    const std::string out = test::FileText(folder / "out.txt");
    EXPECT_EQ(out, "vyn-dbthreads: --interval '" + interval + "' is not a time of the form hh:nn:ss\n");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace vyn
