#pragma once
// Where handlers run: each on a worker thread of its own, at most a set
// number at once; messages beyond that wait their turn in arrival order and
// none is dropped. Stopping the server waits for them up to a time limit.
#include <chrono>
#include <cstddef>
#include <memory>

namespace vyn {

class ThreadMensagemBase;

class HandlerPool {
 public:
  // The server's pool.
  static HandlerPool& Instance();

  explicit HandlerPool(size_t maxRunning = 64);
  // Waits for the handlers still there (they hold only shared state).
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  void SetMaxRunning(size_t maxRunning);
  // Runs the handler's Execute. False, and the handler freed unrun, while
  // the pool is stopped.
  bool Start(std::unique_ptr<ThreadMensagemBase> handler);
  // Takes no new handlers and waits up to `limit` for the running and
  // waiting ones; true when all of them ended. Those still waiting at the
  // limit are freed unrun and logged.
  bool Stop(std::chrono::milliseconds limit);
  // Takes handlers again (the server started again).
  void Resume();

  size_t Running() const;
  size_t Waiting() const;

  struct State;  // shared with the workers, which may outlive a stop

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vyn
