#pragma once
// A terminal on the broker for the benchmarks that run the server: our
// messaging client on a loop of its own, asking "versao"/"get" and waiting
// for the answer before asking again.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "router_standin.h"

namespace vyn::bench {

// A terminal's messaging client on `loop` ("127.0.0.1", group TERMINAL,
// instance `name`); its sends on `sends`, the shared pool when null.
std::unique_ptr<vyn::ClientProtocol> TerminalClient(vyn::EventLoop& loop, int port, const std::string& name,
                                                    vyn::ThreadPool* sends = nullptr);

// Until `client` is connected and known to the router as `name`, each
// within `limit`; throws otherwise.
void WaitRegistered(vyn::ClientProtocol& client, const vyn::tools::RouterStandIn& router, const std::string& name,
                    std::chrono::seconds limit);

class Terminal {
 public:
  Terminal(int port, std::string name);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const std::string& Name() const { return name_; }
  vyn::ClientProtocol& Client() { return *client_; }

  void Connect() { client_->Connect(); }
  // Until connected and known to the router, each within `limit`; throws
  // otherwise.
  void WaitRegistered(const vyn::tools::RouterStandIn& router, std::chrono::seconds limit);

  // One request; the answer is the one with the request's ID and the
  // action `acao` ("get.result" from the server). Answers that come after
  // their wait are passed over. The time to the answer, or nothing when none
  // came within `limit`.
  std::optional<Clock::duration> RoundTrip(const std::string& destino, const std::string& acao,
                                           Clock::duration limit, vyn::ProtMsg* answer = nullptr);
  // A round trip to the server's `instance`; throws when its answer is empty.
  std::optional<Clock::duration> AskServer(const std::string& instance, Clock::duration limit);

 private:
  void Received(const vyn::ProtMsg& m);

  const std::string name_;
  vyn::EventLoop loop_;
  std::unique_ptr<vyn::ClientProtocol> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string wantId_, wantAcao_;
  bool got_ = false;
  Clock::time_point arrival_;
  vyn::ProtMsg answer_;
};

}  // namespace vyn::bench
