#include "runtime/handler_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/log_file.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

struct HandlerPool::State {
  std::mutex mutex;
  std::condition_variable idle;  // busy and waiting both 0
  std::condition_variable work;  // a handler waits, or the pool stopped
  std::deque<std::unique_ptr<ThreadMensagemBase>> waiting;
  size_t running = 0;  // worker threads, busy or lingering
  size_t busy = 0;     // handlers executing
  size_t lingering = 0;
  size_t maxRunning = 64;
  bool stopped = false;
};

namespace {

using Handlers = std::deque<std::unique_ptr<ThreadMensagemBase>>;

constexpr std::chrono::seconds kLinger{5};
constexpr const char* kPendentes = "VYNConnectServer_Pendentes_";

// One message a line: its control characters as the process log writes
// them, and its line breaks too.
std::string OneLine(const std::string& text) {
  std::string out;
  for (const char ch : EscapeControls(text)) {
    if (ch == '\r')
      out += "\\x0D";
    else if (ch == '\n')
      out += "\\x0A";
    else
      out += ch;
  }
  return out;
}

std::string PendingLine(const ThreadMensagemBase& h, TDateTime now) {
  return "[" + FormatDateTime("dd/mm/yy hh:nn:ss.zzz", now) + "] " + h.ConDefName() + ": " +
         OneLine(h.Mensagem().ToText());
}

// Appends the messages to the day's pending file; returns its path. Throws
// std::runtime_error when the file cannot be written.
std::string AppendPending(const Handlers& handlers) {
  const TDateTime now = ThreadMensagemBase::Agora();
  const DayFileWriter file(ThreadMensagemBase::ErrorFolder(), kPendentes);
  std::string block;
  for (const auto& h : handlers) block += Utf8ToCp1252(PendingLine(*h, now)) + "\r\n";
  // One block: two stops never interleave their lines.
  std::string error;
  if (!file.Append(now, block, error)) throw std::runtime_error(error);
  return file.PathOf(now);
}

// Handler work the stop leaves unrun is kept, never dropped silently: in the
// pending file, or else in the process log itself.
void KeepPending(const Handlers& handlers) {
  if (handlers.empty()) return;
  const bool one = handlers.size() == 1;
  const std::string count =
      std::to_string(handlers.size()) + (one ? " mensagem não tratada" : " mensagens não tratadas");
  try {
    const std::string path = AppendPending(handlers);
    RegisterLog::Log("Servidor parando: " + count + (one ? " gravada em " : " gravadas em ") + path, LogColor::clRed);
  } catch (const std::exception& e) {
    RegisterLog::Log("Servidor parando: " + count + "; erro gravando o arquivo de pendentes: " + e.what(),
                     LogColor::clRed);
    const TDateTime now = ThreadMensagemBase::Agora();
    for (const auto& h : handlers) RegisterLog::Log("Mensagem não tratada: " + PendingLine(*h, now), LogColor::clRed);
  }
}

// One worker: runs waiting handlers, oldest first; with none waiting it
// lingers a while for the next one, since a fresh thread per message costs
// more than the short handlers themselves.
void Work(std::shared_ptr<HandlerPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->waiting.empty() && !state->stopped && state->running <= state->maxRunning) {
      ++state->lingering;
      state->work.wait_for(lock, kLinger, [&] { return !state->waiting.empty() || state->stopped; });
      --state->lingering;
    }
    if (state->waiting.empty() || state->running > state->maxRunning) {
      --state->running;
      return;
    }
    std::unique_ptr<ThreadMensagemBase> handler = std::move(state->waiting.front());
    state->waiting.pop_front();
    ++state->busy;
    lock.unlock();
    handler->Execute();
    handler.reset();
    lock.lock();
    --state->busy;
    if (state->busy == 0 && state->waiting.empty()) state->idle.notify_all();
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
  state_->work.notify_all();
  state_->idle.wait(lock, [&] { return state_->busy == 0 && state_->waiting.empty(); });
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
    Handlers refused;
    refused.push_back(std::move(handler));
    KeepPending(refused);
    return false;
  }
  state_->waiting.push_back(std::move(handler));
  if (state_->lingering >= state_->waiting.size()) {
    state_->work.notify_one();
    return true;
  }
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
  Handlers left;
  bool ended = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    state_->work.notify_all();
    ended = state_->idle.wait_for(lock, limit, [&] { return state_->busy == 0 && state_->waiting.empty(); });
    if (!ended) left.swap(state_->waiting);
  }
  KeepPending(left);
  return ended;
}

std::string HandlerPool::PendingFilePath(const std::string& folder, TDateTime day) {
  return DayFileWriter(folder, kPendentes).PathOf(day);
}

void HandlerPool::Resume() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = false;
}

size_t HandlerPool::Running() const {
  std::lock_guard lock(state_->mutex);
  return state_->busy;
}

size_t HandlerPool::Waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

}  // namespace vyn
