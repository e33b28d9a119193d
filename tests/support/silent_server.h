#pragma once
// A TCP server on a free loopback port that takes connections and never
// answers: a database that keeps a login waiting (as a SQL Server instance
// name nobody resolves keeps the driver waiting for its time-out).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "support/mqtt_spy.h"

namespace vyn::test {

class SilentServer {
 public:
  SilentServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("no silent server");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    if (taken_ >= 0) ::close(taken_);
    if (fd_ >= 0) ::close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  int Port() const { return port_; }
  // True once a client has connected (and waits); false when `gaveUp`
  // answers true first or the wait's limit passes.
  bool WaitConnected(const std::function<bool()>& gaveUp) {
    Eventually([&] {
      if (taken_ < 0) taken_ = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      return taken_ >= 0 || gaveUp();
    });
    return taken_ >= 0;
  }

 private:
  int fd_ = -1;
  int taken_ = -1;
  int port_ = 0;
};

}  // namespace vyn::test
