/*
 * Runs a mosquitto process for a test and offers small loopback socket helpers. The constructor
 * makes a temporary folder, writes the password file if there are accounts, then writes the
 * configuration and starts the broker on a free port. The process id is the state the other
 * methods share: above zero there is a process to signal or stop, -1 means none. The folder lives
 * as long as the object, so a restart reuses the same configuration and port.
 */
#include "support/mosquitto_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.h"
#include "support/wait.h"

namespace vyn::test {

namespace fs = std::filesystem;

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then reads its choice. Once the socket is closed,
  // another process may take the port.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int ListenLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets the bind succeed while old connections of the same port are still in TIME_WAIT. The
  // caller closes the returned socket.
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on the loopback port");
  }
  return fd;
}

int AcceptWithin(int listener, std::chrono::milliseconds wait) {
  pollfd p{listener, POLLIN, 0};
  // Zero is a timeout and a negative value an error; both give -1.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return -1;
  return ::accept(listener, nullptr, nullptr);
}

std::string SampleBrokerTuning() {
  std::ifstream in(VYN_BROKER_SAMPLE);
  if (!in) throw std::runtime_error(std::string("cannot read ") + VYN_BROKER_SAMPLE);
  std::string lines;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("set_tcp_nodelay ")) lines += line + "\n";
  return lines;
}

namespace {
std::string CurrentUser() {
  // A mosquitto started by root switches to another account unless told a user, and that account
  // could not enter the 0700 folder mkdtemp makes.
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr ? pw->pw_name : "root";
}
}  // namespace

MosquittoBroker::MosquittoBroker(std::vector<Account> accounts, std::string aclFile) {
  char tmpl[] = "/tmp/vyn-mosquitto-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  std::string access;
  if (accounts.empty()) {
    access = "allow_anonymous true\n";
  } else {
    access = "allow_anonymous false\npassword_file " + dir_ + "/passwd\n";
    for (size_t i = 0; i < accounts.size(); ++i) {
      std::vector<std::string> args = {"mosquitto_passwd", "-b"};
      // -c creates the file anew, so it goes with the first account only; on a later one it would
      // wipe those before.
      if (i == 0) args.push_back("-c");
      args.insert(args.end(), {dir_ + "/passwd", accounts[i].user, accounts[i].password});
      RunChecked({args}, "mosquitto_passwd");
    }
  }
  if (!aclFile.empty()) access += "acl_file " + aclFile + "\n";
  try {
    // The port is part of the configuration, so the file is written inside the callback, from the
    // current port_.
    StartOnFreePort(port_, [&] {
      std::ofstream conf(dir_ + "/mosquitto.conf");
      conf << SampleBrokerTuning() << "listener " << port_ << " 127.0.0.1\n"
           << "user " << CurrentUser() << "\n"
           << "persistence false\n"
           << "log_dest file " << dir_ << "/mosquitto.log\n"
           << "log_type error\nlog_type warning\nlog_type notice\n"
           << access;
      // Flushes the text to disk before the broker reads it.
      conf.close();
      Start();
    });
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder is removed here.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    throw;
  }
}

MosquittoBroker::~MosquittoBroker() {
  try {
    // A paused process would not act on SIGTERM until continued.
    Resume();
    Stop();
  } catch (...) {
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void MosquittoBroker::Start() {
  if (pid_ > 0) return;
  // SIGKILL: it reaches a paused broker too.
  pid_ = SpawnQuiet({"mosquitto", "-c", dir_ + "/mosquitto.conf"}, false, SIGKILL);
  WaitListening(pid_, port_, "mosquitto", " (see " + dir_ + "/mosquitto.log)");
}

void MosquittoBroker::Stop() {
  StopChild(pid_, SIGTERM);
  // Lets Start launch again, and keeps Pause and Resume from signalling a process that is gone;
  // their check matters, as kill with -1 would reach every process the user may signal.
  pid_ = -1;
}

void MosquittoBroker::Restart() {
  Stop();
  Start();
}

void MosquittoBroker::Pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void MosquittoBroker::Resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

}  // namespace vyn::test
