#include "runtime/handler_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/codepage.h"
#include "core/log_file.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "framework/data/connection/connection_pool.h"
#include "messaging/output_holds.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

using Handlers = std::deque<std::unique_ptr<ThreadMensagemBase>>;

struct HandlerPool::State {
  std::mutex mutex;
  std::condition_variable idle;  // busy and waiting both 0
  std::condition_variable work;  // a handler waits, or the pool stopped
  // Waiting handlers by sender, and the senders with some waiting in the
  // order they get their next turn.
  std::map<std::string, Handlers> waiting;
  std::deque<std::string> turns;
  size_t waitingCount = 0;
  size_t maxWaiting = 10000;
  size_t maxPerSender = 500;
  size_t running = 0;  // worker threads, busy or lingering
  size_t busy = 0;     // handlers executing
  size_t lingering = 0;
  size_t maxRunning = 64;
  // Handlers of one sender executing at most, and how many each executes.
  size_t maxRunningPerSender = 0;  // 0: maxRunning
  bool shareDivided = false;       // among the senders running
  std::map<std::string, size_t> busyBySender;
  bool stopped = false;
  // Drops not yet logged, by sender, and when the last line went out.
  std::map<std::string, size_t> dropsToLog;
  size_t dropped = 0;
  std::chrono::steady_clock::time_point lastDropLog{};
  bool dropLogged = false;
  std::chrono::milliseconds dropLogInterval{60000};

  bool Empty() const { return waitingCount == 0; }

  // A sender may have its next turn: below its share of the handlers, and
  // not held for its answers filling a destination's outgoing queue.
  bool MayRun(const std::string& sender) const {
    size_t limit = maxRunningPerSender == 0 ? maxRunning : maxRunningPerSender;
    const auto it = busyBySender.find(sender);
    if (shareDivided && maxRunningPerSender > 0)
      limit = std::max<size_t>(1, limit / (busyBySender.size() + (it == busyBySender.end() ? 1 : 0)));
    if (it != busyBySender.end() && it->second >= limit) return false;
    return !OutputHolds::Instance().Held(sender);
  }
  bool Runnable() const {
    return std::any_of(turns.begin(), turns.end(), [&](const std::string& s) { return MayRun(s); });
  }

  void Push(std::unique_ptr<ThreadMensagemBase> handler, Handlers& droppedNow) {
    const std::string sender = SenderOf(*handler);
    Handlers& queue = waiting[sender];
    if (queue.empty()) turns.push_back(sender);
    queue.push_back(std::move(handler));
    ++waitingCount;
    while (queue.size() > maxPerSender) DropOldest(sender, droppedNow);
    while (waitingCount > maxWaiting) DropOldest(Largest(sender), droppedNow);
  }

  // The sender with most waiting; `arriving` on a tie, so nobody else pays
  // for the message that passed the bound.
  std::string Largest(const std::string& arriving) const {
    std::string largest = arriving;
    const auto own = waiting.find(arriving);
    size_t most = own == waiting.end() ? 0 : own->second.size();
    for (const auto& [sender, queue] : waiting)
      if (queue.size() > most) largest = sender, most = queue.size();
    return largest;
  }

  void DropOldest(const std::string& sender, Handlers& droppedNow) {
    auto it = waiting.find(sender);
    droppedNow.push_back(std::move(it->second.front()));
    it->second.pop_front();
    --waitingCount;
    ++dropped;
    ++dropsToLog[sender];
    if (it->second.empty()) Forget(it);
  }

  void Forget(std::map<std::string, Handlers>::iterator it) {
    std::erase(turns, it->first);
    waiting.erase(it);
  }

  // The next handler: the oldest of the first sender in turn that may run
  // (Runnable() holds).
  std::unique_ptr<ThreadMensagemBase> Next() {
    const auto next = std::find_if(turns.begin(), turns.end(), [&](const std::string& s) { return MayRun(s); });
    const std::string sender = std::move(*next);
    turns.erase(next);
    auto it = waiting.find(sender);
    std::unique_ptr<ThreadMensagemBase> handler = std::move(it->second.front());
    it->second.pop_front();
    --waitingCount;
    if (it->second.empty())
      waiting.erase(it);
    else
      turns.push_back(sender);
    return handler;
  }

  // Every waiting handler, sender after sender, each in arrival order.
  Handlers TakeAll() {
    Handlers all;
    for (const std::string& sender : turns)
      for (auto& h : waiting[sender]) all.push_back(std::move(h));
    waiting.clear();
    turns.clear();
    waitingCount = 0;
    return all;
  }

  // The lines due about dropped messages (the first drop after a quiet
  // while at once, then at most one round per interval).
  std::vector<std::string> DropLinesDue(std::chrono::steady_clock::time_point now) {
    std::vector<std::string> lines;
    if (dropsToLog.empty() || (dropLogged && now - lastDropLog < dropLogInterval)) return lines;
    for (const auto& [sender, count] : dropsToLog)
      lines.push_back("Mensagens descartadas por excesso na fila: " + std::to_string(count) + " de " + sender);
    dropsToLog.clear();
    lastDropLog = now;
    dropLogged = true;
    return lines;
  }

  // When the next round of drop lines is due, if any waits.
  std::optional<std::chrono::steady_clock::time_point> DropLogDue() const {
    if (dropsToLog.empty()) return std::nullopt;
    return lastDropLog + dropLogInterval;
  }
};

namespace {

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

void LogDrops(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) RegisterLog::Log(line, LogColor::clRed);
}

// One worker: runs waiting handlers, the senders in turn; with none waiting
// it lingers a while for the next one, since a fresh thread per message
// costs more than the short handlers themselves. A worker also writes the
// drop lines that fall due, so none waits for the next drop.
void Work(std::shared_ptr<HandlerPool::State> state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    // Messages wait whose senders may not run now: stay for them (a handler
    // that ends, or a drained destination, wakes the workers).
    while (!state->Empty() && !state->Runnable() && state->running <= state->maxRunning) {
      ++state->lingering;
      state->work.wait_for(lock, kLinger);
      --state->lingering;
    }
    if (state->Empty() && !state->stopped && state->running <= state->maxRunning) {
      ++state->lingering;
      auto until = std::chrono::steady_clock::now() + kLinger;
      if (const auto due = state->DropLogDue()) until = std::min(until, *due);
      state->work.wait_until(lock, until, [&] { return !state->Empty() || state->stopped; });
      --state->lingering;
    }
    if (auto lines = state->DropLinesDue(std::chrono::steady_clock::now()); !lines.empty()) {
      lock.unlock();
      LogDrops(lines);
      lock.lock();
    }
    if (state->Empty() && state->DropLogDue() && !state->stopped && state->running <= state->maxRunning)
      continue;  // lines still to come: stay for them
    if (state->Empty() || state->running > state->maxRunning) {
      --state->running;
      return;
    }
    if (!state->Runnable()) continue;  // changed while the lines were written
    std::unique_ptr<ThreadMensagemBase> handler = state->Next();
    const std::string sender = HandlerPool::SenderOf(*handler);
    ++state->busy;
    ++state->busyBySender[sender];
    lock.unlock();
    {
      const OutputHolds::Scope scope(sender);
      const data::PoolRequester requester(sender);
      handler->Execute();
    }
    handler.reset();
    lock.lock();
    --state->busy;
    if (--state->busyBySender[sender] == 0) state->busyBySender.erase(sender);
    // A sender at its share may run again: another worker may take it.
    if (!state->Empty()) state->work.notify_one();
    if (state->busy == 0 && state->Empty()) state->idle.notify_all();
  }
}

}  // namespace

HandlerPool& HandlerPool::Instance() {
  static HandlerPool* pool = new HandlerPool();  // workers may outlive static destruction
  return *pool;
}

HandlerPool::HandlerPool(size_t maxRunning) : state_(std::make_shared<State>()) {
  state_->maxRunning = maxRunning == 0 ? 1 : maxRunning;
  // A destination that drained lets its senders run again.
  holdsToken_ = OutputHolds::Instance().Listen([weak = std::weak_ptr<State>(state_)] {
    if (const auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      state->work.notify_all();
    }
  });
}

HandlerPool::~HandlerPool() {
  OutputHolds::Instance().Unlisten(holdsToken_);
  std::unique_lock lock(state_->mutex);
  state_->stopped = true;
  state_->work.notify_all();
  state_->idle.wait(lock, [&] { return state_->busy == 0 && state_->Empty(); });
}

void HandlerPool::SetMaxRunning(size_t maxRunning) {
  std::lock_guard lock(state_->mutex);
  state_->maxRunning = maxRunning == 0 ? 1 : maxRunning;
}

bool HandlerPool::Start(std::unique_ptr<ThreadMensagemBase> handler) {
  if (!handler) return false;
  // What the bounds dropped is freed, and its lines written, off the lock.
  struct Dropped {
    Handlers handlers;
    std::vector<std::string> lines;
    ~Dropped() { LogDrops(lines); }
  } dropped;
  std::unique_lock lock(state_->mutex);
  if (state_->stopped) {
    lock.unlock();
    Handlers refused;
    refused.push_back(std::move(handler));
    KeepPending(refused);
    return false;
  }
  const std::string sender = SenderOf(*handler);
  state_->Push(std::move(handler), dropped.handlers);
  if (!dropped.handlers.empty()) dropped.lines = state_->DropLinesDue(std::chrono::steady_clock::now());
  // A sender that may not run now is taken up by the worker that ends one
  // of its handlers, or woken when its destination drains: no worker more
  // for it, but one at least, for the wake-up.
  const bool mayRun = state_->MayRun(sender);
  if (!mayRun && state_->running > 0) return true;
  // Lingering workers may wait on senders that cannot run now: one of them
  // looks whether this one can.
  if (state_->lingering > 0) state_->work.notify_one();
  if (state_->lingering >= state_->waitingCount) return true;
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
  std::vector<std::string> drops;
  bool ended = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopped = true;
    state_->work.notify_all();
    ended = state_->idle.wait_for(lock, limit, [&] { return state_->busy == 0 && state_->Empty(); });
    if (!ended) left = state_->TakeAll();
    state_->dropLogged = false;  // what is still counted is written now
    drops = state_->DropLinesDue(std::chrono::steady_clock::now());
  }
  LogDrops(drops);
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
  return state_->waitingCount;
}

size_t HandlerPool::Dropped() const {
  std::lock_guard lock(state_->mutex);
  return state_->dropped;
}

void HandlerPool::SetMaxRunningPerSender(size_t perSender, bool divided) {
  std::lock_guard lock(state_->mutex);
  state_->maxRunningPerSender = perSender;
  state_->shareDivided = divided;
  state_->work.notify_all();
}

void HandlerPool::SetMaxWaiting(size_t total, size_t perSender) {
  std::lock_guard lock(state_->mutex);
  state_->maxWaiting = std::max<size_t>(total, 1);
  state_->maxPerSender = std::max<size_t>(perSender, 1);
}

void HandlerPool::SetDropLogInterval(std::chrono::milliseconds interval) {
  std::lock_guard lock(state_->mutex);
  state_->dropLogInterval = interval;
}

namespace {

struct Routers {
  std::mutex mutex;
  std::vector<std::string> ids;
};

Routers& KnownRouters() {
  static Routers* routers = new Routers();  // read by workers that may outlive static destruction
  return *routers;
}

bool IsRouter(const std::string& clientId) {
  Routers& r = KnownRouters();
  std::lock_guard lock(r.mutex);
  return std::find(r.ids.begin(), r.ids.end(), clientId) != r.ids.end();
}

// A key holds no more of a peer's own text than this.
constexpr size_t kMaxOrigem = 256;

}  // namespace

void HandlerPool::SetRouterIds(std::vector<std::string> ids) {
  Routers& r = KnownRouters();
  std::lock_guard lock(r.mutex);
  r.ids = std::move(ids);
}

std::string HandlerPool::SenderOf(const ThreadMensagemBase& handler) {
  const ProtMsg& m = handler.Mensagem();
  if (m.RemetenteTopico.empty()) return m.IDOrigem;
  // Every client behind a router arrives on the router's topic; the router
  // is trusted to pass on the origin each of them gave. Named with the
  // router, so that no client behind it counts as one on the broker itself.
  if (!m.IDOrigem.empty() && IsRouter(m.RemetenteTopico))
    return m.IDOrigem.substr(0, kMaxOrigem) + " via " + m.RemetenteTopico;
  return m.RemetenteTopico;
}

}  // namespace vyn
