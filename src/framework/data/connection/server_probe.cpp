#include "framework/data/connection/server_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vyn::data {
namespace {

using Clock = std::chrono::steady_clock;

enum class Outcome { kAnswered, kSilent, kUnreachable };

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// True when `events` came before the deadline.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // let the driver find out
  }
}

Outcome Ask(int family, const sockaddr* address, socklen_t length, bool postgres, Clock::time_point deadline) {
  const Socket s(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return Outcome::kAnswered;  // no socket to ask with: the driver tells
  if (::connect(s.get(), address, length) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return Outcome::kUnreachable;
    if (!WaitFor(s.get(), POLLOUT, deadline)) return Outcome::kSilent;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return Outcome::kUnreachable;
  }
  if (!postgres) return Outcome::kAnswered;
  // SSLRequest: length 8, code 1234.5679. The server answers one byte ("S"
  // or "N") and takes the close that follows without a complaint.
  static constexpr unsigned char kSslRequest[8] = {0, 0, 0, 8, 0x04, 0xd2, 0x16, 0x2f};
  if (::send(s.get(), kSslRequest, sizeof kSslRequest, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kSslRequest))
    return Outcome::kAnswered;  // a link already closed: the driver's login says so
  return WaitFor(s.get(), POLLIN, deadline) ? Outcome::kAnswered : Outcome::kSilent;
}

}  // namespace

std::string ServerSilence(const ConnectionParams& params, Clock::time_point deadline) {
  const DriverKind kind = DriverKindFromName(params.driverName);
  const ServerAddress address = ParseServer(params.server);
  if (kind == DriverKind::kMSSQL && !address.instance.empty()) return {};  // its port is the browser's to tell
  // A bare name may be a freetds.conf entry with its own host and port.
  if (kind == DriverKind::kMSSQL && address.port == 0) return {};
  const bool postgres = kind == DriverKind::kPG;
  const int port = address.port != 0 ? address.port : postgres ? 5432 : 1433;
  const std::string where = address.host + ":" + std::to_string(port);
  const auto silent = [&] { return "the server at " + where + " does not answer"; };
  if (postgres && address.host.front() == '/') {
    // libpq's socket folder.
    sockaddr_un un{};
    un.sun_family = AF_UNIX;
    const std::string path = address.host + "/.s.PGSQL." + std::to_string(port);
    if (path.size() >= sizeof un.sun_path) return {};
    std::memcpy(un.sun_path, path.c_str(), path.size() + 1);
    return Ask(AF_UNIX, reinterpret_cast<const sockaddr*>(&un), sizeof un, true, deadline) == Outcome::kSilent
               ? silent()
               : std::string();
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(address.host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return {};  // the driver resolves it itself and tells
  // As the driver does: the first address that takes the connection. A
  // silent one used up the time: the addresses left are the driver's to try.
  bool anySilent = false;
  Outcome outcome = Outcome::kUnreachable;
  for (const addrinfo* a = found; a != nullptr && outcome != Outcome::kAnswered; a = a->ai_next) {
    outcome = Ask(a->ai_family, a->ai_addr, a->ai_addrlen, postgres, deadline);
    anySilent = anySilent || outcome == Outcome::kSilent;
    if (outcome == Outcome::kSilent && a->ai_next != nullptr) {
      ::freeaddrinfo(found);
      return {};
    }
  }
  ::freeaddrinfo(found);
  return outcome != Outcome::kAnswered && anySilent ? silent() : std::string();
}

}  // namespace vyn::data
