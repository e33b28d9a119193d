#pragma once
// A client of the suite on the broker (a terminal, a dashboard, another of
// the suite's servers) that keeps what reaches it, router messages aside,
// for the tests that talk to the server's own executable. One send worker:
// what it sends leaves in the order sent.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "support/mqtt_spy.h"

namespace vyn::test {

class Peer {
 public:
  Peer(EventLoop& loop, int port, const std::string& name, const std::string& grupo);
  virtual ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ClientProtocol& Client() { return *client_; }

  // Messages of this Tipo are not kept from now on (a terminal without a
  // session is asked to log in again and again).
  void Ignore(const std::string& tipo);
  // What a failure message shows of each message beyond its Tipo and Acao
  // (its Parametro1 unless told).
  void DescribeWith(std::function<std::string(const ProtMsg&)> describe);

  // Waits for the first message `match` accepts and takes it out; the others
  // stay for later waits (a client's separate sends may arrive in any order).
  // nullopt, and a failure naming what did arrive, when none came.
  template <class F>
  std::optional<ProtMsg> TakeMatching(F match) {
    return Wait(match, false, nullptr);
  }
  // The same, but what arrived before it is taken too (into `earlier`).
  template <class F>
  std::optional<ProtMsg> TakeThrough(F match, std::vector<ProtMsg>* earlier = nullptr) {
    return Wait(match, true, earlier);
  }
  // Everything up to and with the first message `match` accepts, taken;
  // empty when none came.
  template <class F>
  std::vector<ProtMsg> TakeAllThrough(F match) {
    std::vector<ProtMsg> earlier;
    const std::optional<ProtMsg> found = TakeThrough(match, &earlier);
    if (!found) return {};
    earlier.push_back(*found);
    return earlier;
  }
  // The first message of that Tipo and Acao, taken out; an empty one when
  // none came.
  ProtMsg Until(const std::string& tipo, const std::string& acao);
  // Waits until `count` messages have arrived; they are then all taken.
  std::vector<ProtMsg> Take(size_t count);
  // Everything received so far, taken, without waiting.
  std::vector<ProtMsg> Taken();

  // Without waiting: how many arrived, all or of that Acao, and whether one
  // of that Acao did.
  size_t Count();
  size_t Count(const std::string& acao);
  bool Has(const std::string& acao) { return Count(acao) > 0; }

  std::string Dump();

 protected:
  // Runs `f` on the messages received so far, under their lock.
  template <class F>
  auto WithReceived(F f) {
    std::lock_guard l(m_);
    return f(received_);
  }

 private:
  template <class F>
  std::optional<ProtMsg> Wait(F& match, bool withEarlier, std::vector<ProtMsg>* earlier) {
    std::optional<ProtMsg> found;
    const bool ok = Eventually([&] {
      return WithReceived([&](std::vector<ProtMsg>& received) {
        for (size_t i = 0; i < received.size(); ++i) {
          if (!match(received[i])) continue;
          found = received[i];
          const auto at = received.begin() + static_cast<std::ptrdiff_t>(i);
          if (!withEarlier) {
            received.erase(at);
          } else {
            if (earlier) earlier->insert(earlier->end(), received.begin(), at);
            received.erase(received.begin(), at + 1);
          }
          return true;
        }
        return false;
      });
    });
    EXPECT_TRUE(ok) << "nothing that matched; " << Dump();
    return found;
  }

  ThreadPool sends_{1, "peer"};
  std::unique_ptr<ClientProtocol> client_;
  std::mutex m_;
  std::vector<ProtMsg> received_;
  std::set<std::string> ignored_;
  std::function<std::string(const ProtMsg&)> describe_;
};

}  // namespace vyn::test
