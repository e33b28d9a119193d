#pragma once
// A terminal on a caller's loop that keeps the answers it gets and waits for
// one by action: the benchmarks that walk a terminal through its requests.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/server_process.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"

namespace vyn::bench {

class Operador {
 public:
  Operador(EventLoop& loop, int port, const std::string& name);
  ~Operador();
  Operador(const Operador&) = delete;
  Operador& operator=(const Operador&) = delete;

  ClientProtocol& Client() { return *client_; }

  // Sends `m` to `destino` and waits up to `limit` for the first answer with
  // action `acao`; false when none came. Earlier answers are dropped first.
  bool Send(const std::string& destino, ProtMsg m, const std::string& acao, Clock::duration limit,
            ProtMsg* answer);
  // An answer with action `acao` that came since the last send; empty if none.
  ProtMsg Recebida(const std::string& acao);

 private:
  ThreadPool sends_{1, "operador"};
  std::unique_ptr<ClientProtocol> client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ProtMsg> got_;
};

}  // namespace vyn::bench
