/*
 * Runs a private pure-ftpd on loopback for tests, with one virtual account whose files live in a
 * temporary folder. The constructor writes the account file, has pure-pw compile it into the
 * database the server logs in against, and then starts the server; a password change repeats the
 * first two steps. Tests prepare and check files directly on disk, so whatever is created there as
 * root is handed to the account's user. Stopping keeps the folder and ports, so a later start
 * serves the same files at the same address.
 */
#include "support/pure_ftpd_server.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"
#include "support/wait.h"

namespace vyn::test {

namespace fs = std::filesystem;

namespace {

// The nobody account when root (pure-ftpd refuses uid 0), else our own.
constexpr uid_t kNobody = 65534;
constexpr int kPassivePorts = 40;

std::string RandomPassword() {
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  // The last element of kChars is the terminating NUL, hence the minus one. The set has no ':' or
  // '$', which separate fields in the account line and the crypt setting.
  for (int i = 0; i < 16; ++i) p.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return p;
}

}  // namespace

// pure-pw itself hashes with argon2id at a cost that makes every login take
// seconds; SHA-512 crypt with few rounds is as real a login and quick.
void PureFtpdServer::WriteAccount() const {
  crypt_data data{};
  const std::string setting = "$6$rounds=1000$" + RandomPassword().substr(0, 12) + "$";
  const char* hash = ::crypt_r(password_.c_str(), setting.c_str(), &data);
  // crypt_r can report failure by a string starting with '*' instead of null; a real hash here
  // starts with "$6$".
  if (hash == nullptr || hash[0] != '$') throw std::runtime_error("crypt failed");
  std::ofstream out(dir_ + "/passwd");
  out << user_ << ":" << hash << ":" << uid_ << ":" << gid_ << "::" << root_ << "/./::::::::::::\n";
  if (!out) throw std::runtime_error("cannot write the FTP account file");
}

PureFtpdServer::PureFtpdServer() {
  char tmpl[] = "/tmp/vyn-pureftpd-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  ::chmod(dir_.c_str(), 0711);  // the server's user must reach the root below
  root_ = dir_ + "/root";
  fs::create_directories(root_);
  uid_ = ::getuid() == 0 ? kNobody : ::getuid();
  gid_ = ::getuid() == 0 ? kNobody : ::getgid();
  Chown(root_);
  password_ = RandomPassword();
  port_ = FreeLoopbackPort();
  passiveLow_ = FreeLoopbackPort();
  // Keeps the range below the last port: a low port of 65530 would end at 65570, so it becomes
  // 65495 to 65535.
  if (passiveLow_ + kPassivePorts > 65535) passiveLow_ = 65535 - kPassivePorts;
  passiveHigh_ = passiveLow_ + kPassivePorts;
  // A constructor that throws gets no destructor call, so the folder is removed here.
  try {
    WriteAccount();
    RunChecked({{"pure-pw", "mkdb", dir_ + "/pure.pdb", "-f", dir_ + "/passwd"}}, "pure-pw mkdb");
    Start();
  } catch (...) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

PureFtpdServer::~PureFtpdServer() {
  try {
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void PureFtpdServer::Start() {
  if (pid_ > 0) return;
  const std::string bind = "127.0.0.1," + std::to_string(port_);
  const std::string passive = std::to_string(passiveLow_) + ":" + std::to_string(passiveHigh_);
  const std::string db = "puredb:" + dir_ + "/pure.pdb";
  const std::string uid = "1";
  // Logins come from the compiled database and anonymous ones are refused (-E). The lowest uid
  // allowed in is 1 (-u), and TLS is off (-Y 0).
  pid_ = SpawnQuiet({"pure-ftpd", "-S", bind, "-l", db, "-E", "-H", "-4", "-f", "none", "-p", passive, "-u", uid, "-Y",
                     "0"},
                    true);  // its per-session children go with it
  WaitListening(pid_, port_, "pure-ftpd");
}

void PureFtpdServer::Stop() {
  // Session processes of clients still connected go too.
  StopChild(pid_, SIGTERM, true);
  pid_ = -1;
}

void PureFtpdServer::ChangePassword(const std::string& password) {
  password_ = password;
  WriteAccount();
  RunChecked({{"pure-pw", "mkdb", dir_ + "/pure.pdb", "-f", dir_ + "/passwd"}}, "pure-pw mkdb");
}

void PureFtpdServer::Pause() {
  // A negative pid signals the whole process group, sessions included. The guard matters: after
  // Stop pid_ is -1, and -pid_ would name process 1.
  if (pid_ > 0) ::kill(-pid_, SIGSTOP);
}

void PureFtpdServer::Resume() {
  if (pid_ > 0) ::kill(-pid_, SIGCONT);
}

void PureFtpdServer::Chown(const std::string& path) const {
  if (::getuid() == 0 && ::chown(path.c_str(), uid_, gid_) != 0)
    throw std::runtime_error("chown failed: " + path);
}

void PureFtpdServer::MakeDir(const std::string& relative) const {
  // Built level by level so that each new folder gets the account's owner: for "a/b", both "a" and
  // "a/b" are handed over, while existing ones are left as they are.
  fs::path p = root_;
  for (const auto& part : fs::path(relative)) {
    p /= part;
    if (!fs::exists(p)) {
      fs::create_directory(p);
      Chown(p.string());
    }
  }
}

void PureFtpdServer::WriteFile(const std::string& relative, const std::string& bytes) const {
  const fs::path p = fs::path(root_) / relative;
  if (p.has_parent_path() && p.parent_path() != fs::path(root_))
    MakeDir(fs::relative(p.parent_path(), root_).string());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, so that an error while flushing the last bytes is noticed too.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
  Chown(p.string());
}

std::string PureFtpdServer::ReadFile(const std::string& relative) const {
  std::ifstream in(fs::path(root_) / relative, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vyn::test
