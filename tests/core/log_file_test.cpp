// The day files of the Log folder: a file for each calendar day of the time
// written, the folder made when missing, the bytes as the plant's tools read
// them, and the lines of many threads kept whole.
#include "core/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace vyn {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DayFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("vyn_dayfile_" + std::to_string(::getpid()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(DayFile, NamesItsFilesAfterTheDay) {
  const TDateTime day = EncodeDateTime(2024, 2, 13, 23, 59, 59, 999);
  struct Case {
    std::string folder, prefix, suffix, path;
  };
  const Case cases[] = {
      {"/srv/vyn/Log", "VYNConnectServer_Pendentes_", ".txt", "/srv/vyn/Log/VYNConnectServer_Pendentes_20240213.txt"},
      {"/srv/vyn/Log/", "TAPONTA_ABERTO_", ".txt", "/srv/vyn/Log/TAPONTA_ABERTO_20240213.txt"},
      {"Log", "PLANTA_serverjuv", "PING.txt", "Log/PLANTA_serverjuv20240213PING.txt"},
      {"", "OPERACAOEND", ".txt", "OPERACAOEND20240213.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(DayFileWriter(c.folder, c.prefix, c.suffix).PathOf(day), c.path);
}

TEST_F(DayFile, EachWriteGoesToTheFileOfItsOwnDayInAFolderMadeForIt) {
  const fs::path folder = folder_ / "servidor" / "Log";
  const DayFileWriter writer(folder.string(), "TThreadMensagemPoolPLANTA_");
  std::string error;
  ASSERT_TRUE(writer.Append(EncodeDateTime(2024, 2, 13, 23, 59, 59, 999), "antes\r\n", error)) << error;
  // A line in UTF-8 with control characters, and bytes as they are.
  ASSERT_TRUE(writer.AppendLine(EncodeDateTime(2024, 2, 14, 0, 0, 0, 0), "j\xC3\xA1\x1b[2J\r\nfim \xE2\x82\xAC", error))
      << error;
  ASSERT_TRUE(writer.Append(EncodeDateTime(2024, 2, 14, 8, 0, 0, 0), std::string("\x80\0\n", 3), error)) << error;
  EXPECT_EQ(ReadAll(folder / "TThreadMensagemPoolPLANTA_20240213.txt"), "antes\r\n");
  EXPECT_EQ(ReadAll(folder / "TThreadMensagemPoolPLANTA_20240214.txt"),
            "j\xE1\\x1B[2J\r\nfim \x80\r\n" + std::string("\x80\0\n", 3));
  EXPECT_EQ(fs::status(folder / "TThreadMensagemPoolPLANTA_20240214.txt").permissions(), fs::perms(0640));
}

// A run by root (by hand, or the configuration window) in the Log folder of
// the service's account: the day's file stays the account's to write.
TEST_F(DayFile, AFileRootMakesBelongsToTheOwnerOfTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root makes files for another account";
  constexpr uid_t kNobody = 65534;
  constexpr gid_t kNogroup = 65534;
  const fs::path account = folder_ / "Log";
  const fs::path own = folder_ / "root";
  fs::create_directories(account);
  fs::create_directories(own);
  ASSERT_EQ(::chown(account.c_str(), kNobody, kNogroup), 0);
  std::ofstream(account / "antigo.log") << "de antes\r\n";
  std::string error;
  ASSERT_TRUE(AppendLogLine((account / "VYNConnectServer_20240213.log").string(), "linha", error)) << error;
  ASSERT_TRUE(AppendLogLine((account / "antigo.log").string(), "linha", error)) << error;
  ASSERT_TRUE(AppendLogLine((own / "VYNConnectServer_20240213.log").string(), "linha", error)) << error;
  struct Case {
    fs::path file;
    uid_t uid;
    gid_t gid;
  };
  for (const Case& c : {Case{account / "VYNConnectServer_20240213.log", kNobody, kNogroup},
                        Case{account / "antigo.log", 0, 0},  // an existing file keeps its owner
                        Case{own / "VYNConnectServer_20240213.log", 0, 0}}) {
    struct stat st {};
    ASSERT_EQ(::stat(c.file.c_str(), &st), 0) << c.file;
    EXPECT_EQ(st.st_uid, c.uid) << c.file;
    EXPECT_EQ(st.st_gid, c.gid) << c.file;
  }
  EXPECT_EQ(fs::status(account / "VYNConnectServer_20240213.log").permissions(), fs::perms(0640));
}

// Each series keeps what the process log keeps: before a new day's file,
// all but the newest 30 earlier files of that series go, and nothing else.
TEST_F(DayFile, ANewDaysFileLeavesTheNewest30EarlierFilesOfItsSeries) {
  struct Series {
    std::string prefix, suffix;
  };
  // A handler's error files, a plant's client status (PING) files, the stop's pending messages.
  const std::vector<Series> all = {
      {"TThreadMensagemPoolPLANTA1_", ".txt"}, {"PLANTA1_serverjuv", "PING.txt"}, {"VYNConnectServer_Pendentes_", ".txt"}};
  const auto name = [](const Series& s, int day) {
    char d[16];
    std::snprintf(d, sizeof d, "2024%02d%02d", 1 + (day - 1) / 28, 1 + (day - 1) % 28);
    return s.prefix + d + s.suffix;
  };
  fs::create_directories(folder_);
  // Names of no series of these, or of another one, stay whatever their age.
  const std::vector<std::string> others = {"TThreadMensagemPoolPLANTA1_X_20240101.txt", "TThreadMensagemPoolPLANTA1_notas.txt",
                                           "VYNConnectServer_20240101.log", "PLANTA1_serverjuv20240101.txt",
                                           "PLANTA2_serverjuv20240101PING.txt"};
  for (const std::string& o : others) std::ofstream(folder_ / o) << "x";
  for (const Series& s : all)
    for (int day = 1; day <= 40; ++day) std::ofstream(folder_ / name(s, day)) << "x";
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i].prefix);
    const DayFileWriter writer(folder_.string(), all[i].prefix, all[i].suffix);
    std::string error;
    ASSERT_TRUE(writer.AppendLine(EncodeDateTime(2024, 3, 1, 8, 0, 0, 0), "novo dia", error)) << error;
    for (size_t j = 0; j < all.size(); ++j)
      for (int day = 1; day <= 40; ++day)
        EXPECT_EQ(fs::exists(folder_ / name(all[j], day)), j > i || day > 10) << name(all[j], day);
    // The same day's next line prunes nothing more.
    std::ofstream(folder_ / name(all[i], 1)) << "x";
    ASSERT_TRUE(writer.AppendLine(EncodeDateTime(2024, 3, 1, 9, 0, 0, 0), "outra", error)) << error;
    EXPECT_TRUE(fs::exists(folder_ / name(all[i], 1)));
    fs::remove(folder_ / name(all[i], 1));
  }
  for (const std::string& o : others) EXPECT_TRUE(fs::exists(folder_ / o)) << o;
}

TEST_F(DayFile, AFolderThatCannotBeMadeIsAnErrorNotAThrow) {
  fs::create_directories(folder_);
  std::ofstream(folder_ / "Log") << "a file where the folder should be";
  const DayFileWriter writer((folder_ / "Log").string(), "OPERACAOEND");
  const TDateTime day = EncodeDateTime(2024, 2, 13, 10, 0, 0, 0);
  std::string error;
  EXPECT_FALSE(writer.AppendLine(day, "linha", error));
  EXPECT_EQ(error.rfind("cannot open " + writer.PathOf(day) + ": ", 0), 0u) << error;
}

TEST_F(DayFile, ThreadsWritingAtOnceKeepEveryLineWhole) {
  // Each thread makes its writers as it goes, as the handlers do, for two
  // series; long lines would show any interleaving.
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  const TDateTime day = EncodeDateTime(2024, 2, 13, 10, 0, 0, 0);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        const DayFileWriter writer(folder_.string(), i % 2 ? "B_" : "A_");
        const std::string body(100 + (i * 997 + t * 131) % 8000, static_cast<char>('a' + t));
        std::string error;
        if (!writer.AppendLine(day, std::to_string(t) + ":" + std::to_string(i) + ":" + body, error))
          errors[t] = error;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");

  std::map<std::string, int> seen;  // "t:i" -> times
  for (const char* series : {"A_", "B_"}) {
    const std::string text = ReadAll(folder_ / (std::string(series) + "20240213.txt"));
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
      const std::string line = text.substr(start, end - start);
      const size_t a = line.find(':'), b = line.find(':', a + 1);
      ASSERT_NE(b, std::string::npos) << line.substr(0, 40);
      const int t = std::stoi(line.substr(0, a)), i = std::stoi(line.substr(a + 1, b - a - 1));
      EXPECT_EQ(series[0] == 'B', i % 2 == 1);
      EXPECT_EQ(line.substr(b + 1), std::string(100 + (i * 997 + t * 131) % 8000, static_cast<char>('a' + t)))
          << "line " << t << ":" << i << " is not whole";
      ++seen[line.substr(0, b)];
    }
    EXPECT_EQ(start, text.size()) << series << " ends in a partial line";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& [key, times] : seen) EXPECT_EQ(times, 1) << key;
}

}  // namespace
}  // namespace vyn
