#include "runtime/handler_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/register_log.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

struct HandlerPool::State {
  std::mutex mutex;
  std::condition_variable idle;  // running and waiting both 0
  std::deque<std::unique_ptr<ThreadMensagemBase>> waiting;
  size_t running = 0;
  size_t maxRunning = 64;
  bool stopped = false;
};

namespace {

// One worker: runs waiting handlers, oldest first, until none waits.
void Work(std::shared_ptr<HandlerPool::State> state) {
  for (;;) {
    std::unique_ptr<ThreadMensagemBase> handler;
    {
      std::lock_guard lock(state->mutex);
      if (state->waiting.empty() || state->running > state->maxRunning) {
        --state->running;
        if (state->running == 0 && state->waiting.empty()) state->idle.notify_all();
        return;
      }
      handler = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    handler->Execute();
  }
}

}  // namespace

HandlerPool& HandlerPool::Instance() {
  static HandlerPool* pool = new HandlerPool();  // workers may outlive static destruction
  return *pool;
}

HandlerPool::HandlerPool(size_t maxRunning) : state_(std::make_shared<State>()) {
  state_->maxRunning = maxRunning == 0 ? 1 : maxRunning;
}

HandlerPool::~HandlerPool() {
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->idle.wait(lock, [&] { return state_->running == 0 && state_->waiting.empty(); });
}

void HandlerPool::SetMaxRunning(size_t maxRunning) {
  std::lock_guard lock(state_->mutex);
  state_->maxRunning = maxRunning == 0 ? 1 : maxRunning;
}

bool HandlerPool::Start(std::unique_ptr<ThreadMensagemBase> handler) {
  if (!handler) return false;
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    RegisterLog::Log("Servidor parando: mensagem " + handler->Mensagem().Tipo + "." + handler->Mensagem().Acao +
                     " de " + handler->Mensagem().IDOrigem + " descartada");
    return false;
  }
  state_->waiting.push_back(std::move(handler));
  if (state_->running >= state_->maxRunning) return true;
  ++state_->running;
  lock.unlock();
  try {
    std::thread(Work, state_).detach();
  } catch (const std::system_error& e) {
    // No thread to be had now: the handler waits for a worker that ends.
    lock.lock();
    --state_->running;
    const bool stuck = state_->running == 0;
    lock.unlock();
    if (stuck) RegisterLog::Log(std::string("Sem threads para os handlers: ") + e.what(), LogColor::clRed);
  }
  return true;
}

bool HandlerPool::Stop(std::chrono::milliseconds limit) {
  std::deque<std::unique_ptr<ThreadMensagemBase>> dropped;
  bool ended = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    ended = state_->idle.wait_for(lock, limit, [&] { return state_->running == 0 && state_->waiting.empty(); });
    if (!ended) dropped.swap(state_->waiting);
  }
  if (!dropped.empty())
    RegisterLog::Log("Servidor parando: " + std::to_string(dropped.size()) + " mensagens não tratadas",
                     LogColor::clRed);
  return ended;
}

void HandlerPool::Resume() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = false;
}

size_t HandlerPool::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

size_t HandlerPool::Waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

}  // namespace vyn
