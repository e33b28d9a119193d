#include "server/settings_lock.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace vyn {
namespace {

namespace fs = std::filesystem;

// The account a service runs under, as far as the lock goes: root passes
// over every permission, so the cases of a folder or file the server may
// not write are run by "nobody" in a child process; anyone else runs them
// as itself.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Runs `body` in a child process that is not root and returns what it
// returned, or a description of how the child failed.
std::string AsAnAccountThatIsNotRoot(const std::function<std::string()>& body) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(out[0]);
    std::string text;
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)) {
      text = "cannot become nobody";
    } else {
      try {
        text = body();
      } catch (const std::exception& e) {
        text = std::string("exception: ") + e.what();
      }
    }
    for (size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  pollfd p{out[0], POLLIN, 0};
  char buf[512];
  // Far above the few milliseconds it takes.
  while (::poll(&p, 1, 60000) > 0) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  // Its pipe closes as it exits, a moment before it can be waited for.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (ended != pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return "the child did not end";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: status " + std::to_string(status);
  return text;
}

class SettingsLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "settings_lock_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "etc");
    ini_ = (dir_ / "etc" / "VYNConnectServer.ini").string();
    std::ofstream(ini_) << "[BancoSql]\n";
    // The other account finds its way to the settings file.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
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
  // The folder of the settings file takes no new file from the other account.
  void FolderClosed() { fs::permissions(dir_ / "etc", fs::perms::owner_read | fs::perms::owner_exec |
                                                          fs::perms::group_read | fs::perms::group_exec |
                                                          fs::perms::others_read | fs::perms::others_exec); }
  // The message of a second lock on `path`, or nullopt when it was taken.
  static std::optional<std::string> Refusal(const std::string& path, pid_t holder = ::getpid()) {
    try {
      SettingsLock again(path);
      return std::nullopt;
    } catch (const SettingsInUse& e) {
      EXPECT_EQ(e.Pid(), holder);
      return e.what();
    }
  }

  fs::path dir_;
  std::string ini_;
};

TEST_F(SettingsLockTest, OneHolderPerSettingsFileByAnyOfItsNames) {
  const std::string link = (dir_ / "atalho.ini").string();
  fs::create_symlink(ini_, link);
  const std::string other = (dir_ / "etc" / "Outra.ini").string();
  std::ofstream(other) << "[BancoSql]\n";
  {
    SettingsLock lock(ini_);
    EXPECT_EQ(lock.Path(), ini_ + ".lock");
    EXPECT_EQ(Text(lock.Path()), std::to_string(::getpid()) + "\n");
    const std::string pid = " (pid " + std::to_string(::getpid()) + ")";
    for (const std::string& path : {ini_, link, (dir_ / "etc" / ".." / "etc" / "VYNConnectServer.ini").string()})
      EXPECT_EQ(Refusal(path), "outra instância do VYNConnectServer já usa " + path + pid) << path;
    // Another plant's settings file is another lock.
    EXPECT_EQ(Refusal(other), std::nullopt);
  }
  // Gone with its holder; the file stays, emptied.
  EXPECT_EQ(Text(ini_ + ".lock"), "");
  EXPECT_EQ(Refusal(link), std::nullopt);
}

// Who holds the lock, as the window asks beside a running service: found
// by looking only, so a server starting meanwhile still gets it; a pid the
// file still holds from a holder gone is none.
TEST_F(SettingsLockTest, WhoHoldsTheLockIsToldWithoutTakingIt) {
  const std::string lock = ini_ + ".lock";
  EXPECT_EQ(SettingsLockHolder(ini_), 0);
  EXPECT_FALSE(fs::exists(lock)) << "looking made the lock file";
  {
    SettingsLock mine(ini_);
    EXPECT_EQ(SettingsLockHolder(ini_), ::getpid());
    EXPECT_EQ(SettingsLockHolder((dir_ / "etc" / ".." / "etc" / "VYNConnectServer.ini").string()), ::getpid());
  }
  std::ofstream(lock, std::ios::trunc) << "4242\n";
  EXPECT_EQ(SettingsLockHolder(ini_), 0);
  // Another process: its pid, while it holds it, and the lock still its own.
  int ready[2], release[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    try {
      SettingsLock held(ini_);
      const char c = '1';
      if (::write(ready[1], &c, 1) != 1) ::_exit(3);
      char end;
      (void)::read(release[0], &end, 1);  // until the test closes it
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char c = 0;
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 60000), 0);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(SettingsLockHolder(ini_), child);
  EXPECT_NE(Refusal(ini_, child), std::nullopt);
  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(ready[0]);
  EXPECT_EQ(SettingsLockHolder(ini_), 0);
}

TEST_F(SettingsLockTest, ASettingsFileNotYetWrittenIsLockedToo) {
  fs::remove(ini_);
  SettingsLock lock(ini_);
  EXPECT_EQ(lock.Path(), ini_ + ".lock");
  EXPECT_NE(Refusal(ini_), std::nullopt);
}

// A run by root beside the service's account (or the other way round), in
// a folder the account may not write: both lock the one file beside the
// settings file, the one that may not write it through a read-only open.
TEST_F(SettingsLockTest, AnAccountThatMayOnlyReadTheLockFileSharesIt) {
  { SettingsLock first(ini_); }  // the file, made by the first run
  FolderClosed();
  fs::permissions(ini_ + ".lock", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const pid_t parent = ::getpid();
  {
    SettingsLock held(ini_);
    EXPECT_EQ(AsAnAccountThatIsNotRoot([&]() -> std::string {
                const std::optional<std::string> refused = Refusal(ini_, parent);
                return refused ? *refused : "taken while held";
              }),
              "outra instância do VYNConnectServer já usa " + ini_ + " (pid " + std::to_string(parent) + ")");
  }
  EXPECT_EQ(AsAnAccountThatIsNotRoot([&]() -> std::string {
              SettingsLock mine(ini_);
              if (mine.Path() != ini_ + ".lock") return "locked at " + mine.Path();
              // Another process of that account is refused while this one holds it.
              const std::string expected =
                  "outra instância do VYNConnectServer já usa " + ini_ + " (pid " + std::to_string(::getpid()) + ")";
              const std::string again = AsAnAccountThatIsNotRoot([&]() -> std::string {
                try {
                  SettingsLock second(ini_);
                  return "taken twice";
                } catch (const SettingsInUse& e) {
                  return e.what();
                }
              });
              return again == expected ? "refused" : again;
            }),
            "refused");
}

// No lock in some other place another process would not look at: the start
// is refused, naming the file, and nothing is left anywhere.
TEST_F(SettingsLockTest, NoLockFileBesideTheSettingsFileRefusesTheStart) {
  FolderClosed();
  const std::string refused = AsAnAccountThatIsNotRoot([&]() -> std::string {
    try {
      SettingsLock lock(ini_);
      return "locked at " + lock.Path();
    } catch (const SettingsInUse&) {
      return "in use";
    } catch (const std::runtime_error& e) {
      return e.what();
    }
  });
  EXPECT_EQ(refused.rfind("não foi possível criar nem abrir a trava de instância " + ini_ + ".lock (" +
                              std::strerror(EACCES) + ")",
                          0),
            0u)
      << refused;
  EXPECT_NE(refused.find("o VYNConnectServer não inicia sem ela"), std::string::npos) << refused;
  EXPECT_FALSE(fs::exists(ini_ + ".lock"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // etc alone
}

}  // namespace
}  // namespace vyn
