#include "server/settings_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "server/unwritable_folder.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

class SettingsLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "settings_lock_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "etc");
    ini_ = (dir_ / "etc" / "VYNConnectServer.ini").string();
    log_ = (dir_ / "Log").string();
    std::ofstream(ini_) << "[BancoSql]\n";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_ / "etc", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  static std::string Text(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The message of a second lock on `path`, or nullopt when it was taken.
  std::optional<std::string> Refusal(const std::string& path) {
    try {
      SettingsLock again(path, log_);
      return std::nullopt;
    } catch (const SettingsInUse& e) {
      EXPECT_EQ(e.Pid(), ::getpid());
      return e.what();
    }
  }

  fs::path dir_;
  std::string ini_, log_;
};

TEST_F(SettingsLockTest, OneHolderPerSettingsFileByAnyOfItsNames) {
  const std::string link = (dir_ / "atalho.ini").string();
  fs::create_symlink(ini_, link);
  const std::string other = (dir_ / "etc" / "Outra.ini").string();
  std::ofstream(other) << "[BancoSql]\n";
  {
    SettingsLock lock(ini_, log_);
    EXPECT_EQ(lock.Path(), ini_ + ".lock");
    EXPECT_EQ(Text(lock.Path()), std::to_string(::getpid()) + "\n");
    const std::string pid = " (pid " + std::to_string(::getpid()) + ")";
    for (const std::string& path : {ini_, link, (dir_ / "etc" / ".." / "etc" / "VYNConnectServer.ini").string()})
      EXPECT_EQ(Refusal(path), "outra instância do VYNConnectServer já usa " + path + pid) << path;
    // Another plant's settings file is another lock.
    EXPECT_EQ(Refusal(other), std::nullopt);
    EXPECT_FALSE(fs::exists(log_));
  }
  // Gone with its holder; the file stays, emptied.
  EXPECT_EQ(Text(ini_ + ".lock"), "");
  EXPECT_EQ(Refusal(link), std::nullopt);
}

TEST_F(SettingsLockTest, ASettingsFileNotYetWrittenIsLockedToo) {
  fs::remove(ini_);
  SettingsLock lock(ini_, log_);
  EXPECT_EQ(lock.Path(), ini_ + ".lock");
  EXPECT_NE(Refusal(ini_), std::nullopt);
}

TEST_F(SettingsLockTest, InAFolderThatTakesNoNewFileTheLockGoesToTheLogFolder) {
  std::optional<SettingsLock> lock;
  {
    test::UnwritableFolder locked((dir_ / "etc").string());
    if (!locked.Ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
    lock.emplace(ini_, log_);
    EXPECT_EQ(fs::path(lock->Path()).parent_path(), fs::path(log_));
    EXPECT_EQ(fs::path(lock->Path()).filename().string().rfind("VYNConnectServer.ini-", 0), 0u) << lock->Path();
    EXPECT_NE(Refusal(ini_), std::nullopt);
    EXPECT_FALSE(fs::exists(ini_ + ".lock"));
  }
}

TEST_F(SettingsLockTest, NoPlaceForTheLockIsAnError) {
  std::ofstream(log_) << "a file where the folder should be";
  test::UnwritableFolder locked((dir_ / "etc").string());
  if (!locked.Ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
  try {
    SettingsLock lock(ini_, log_);
    ADD_FAILURE() << "locked at " << lock.Path();
  } catch (const SettingsInUse&) {
    ADD_FAILURE() << "in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("não foi possível criar a trava de instância para " + ini_),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace vyn
