/*
 * Runs a Python SMTP server as a child process and gives tests access to what it received. The
 * constructor makes a temporary folder, then the certificates, then starts the child, which needs
 * both. Messages come back only through numbered files in the mail folder: MessageCount looks for
 * them, WaitMessages polls that count and parses the summaries, and RawMessage reads the bytes.
 * Stop, Pause and Resume share pid_, where -1 means no child.
 */
#include "support/smtp_server.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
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

std::string RandomPassword() {
  std::random_device rd;
  static constexpr char kChars[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string p;
  // sizeof counts the closing NUL, so 57 - 1 gives indexes 0 to 55, and no NUL lands in the
  // password.
  for (int i = 0; i < 16; ++i) p.push_back(kChars[rd() % (sizeof kChars - 1)]);
  return p;
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

SmtpServer::SmtpServer(Tls tls) : tls_(tls) {
  // A writable array, since mkdtemp puts the real name over the X's.
  char tmpl[] = "/tmp/vyn-smtp-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  mailDir_ = dir_ + "/mail";
  fs::create_directories(mailDir_);
  password_ = RandomPassword();
  // The destructor does not run when a constructor throws, so the folder must be removed here.
  try {
    MakeCertificates();
    const std::string script = std::string(VYN_TEST_SUPPORT_DIR) + "/aiosmtpd_server.py";
    StartOnFreePort(port_, [&] {
      // Debian's interpreter, where python3-aiosmtpd is installed.
      pid_ = SpawnQuiet({"/usr/bin/python3", script, "--port", std::to_string(port_), "--tls",
                         tls_ == Tls::Implicit ? "implicit" : "starttls", "--cert", certFile_, "--key", keyFile_,
                         "--user", user_, "--password", password_, "--maildir", mailDir_});
      WaitListening(pid_, port_, "aiosmtpd", " (is python3-aiosmtpd installed?)");
    });
  } catch (...) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

SmtpServer::~SmtpServer() {
  // An exception leaving a destructor would end the test program; the folder is removed even when
  // Stop fails.
  try {
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// A CA and a server certificate for "localhost" only (no address), so a
// client that names the server by its address fails the host check.
void SmtpServer::MakeCertificates() {
  caFile_ = dir_ + "/ca.pem";
  certFile_ = dir_ + "/server.pem";
  keyFile_ = dir_ + "/server.key";
  // -nodes leaves the keys unencrypted, so that no passphrase is asked for.
  const auto request = [](std::vector<std::string> args) {
    args.insert(args.begin(), {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"});
    return args;
  };
  RunChecked({request({"-x509", "-keyout", dir_ + "/ca.key", "-out", caFile_, "-days", "2", "-subj", "/CN=VYN test CA",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"})},
             "openssl req (CA)");
  // Without -x509 this makes only a signing request, which the CA signs below.
  RunChecked({request({"-keyout", keyFile_, "-out", dir_ + "/server.csr", "-subj", "/CN=localhost"})},
             "openssl req (server)");
  {
    // The block closes the stream, so the text is on file before openssl reads it.
    std::ofstream ext(dir_ + "/ext.cnf");
    ext << "subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n";
  }
  RunChecked({{"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", caFile_, "-CAkey", dir_ + "/ca.key",
               "-CAcreateserial", "-out", certFile_, "-days", "2", "-extfile", dir_ + "/ext.cnf"}},
             "openssl x509");
}

// Counts from 1 up to the first gap: with 1.json, 2.json and 4.json it gives 2.
size_t SmtpServer::MessageCount() const {
  size_t n = 0;
  while (fs::exists(fs::path(mailDir_) / (std::to_string(n + 1) + ".json"))) ++n;
  return n;
}

std::vector<nlohmann::json> SmtpServer::WaitMessages(size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (MessageCount() < count) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("only " + std::to_string(MessageCount()) + " messages arrived");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<nlohmann::json> out;
  // Only the first `count` are returned, even if more have arrived.
  for (size_t i = 1; i <= count; ++i)
    out.push_back(nlohmann::json::parse(ReadAll(fs::path(mailDir_) / (std::to_string(i) + ".json"))));
  return out;
}

std::string SmtpServer::RawMessage(size_t n) const {
  return ReadAll(fs::path(mailDir_) / (std::to_string(n) + ".eml"));
}

void SmtpServer::Stop() {
  StopChild(pid_, SIGTERM);
  pid_ = -1;
}

void SmtpServer::Pause() {
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void SmtpServer::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

}  // namespace vyn::test
