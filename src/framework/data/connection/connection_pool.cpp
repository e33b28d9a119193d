#include "framework/data/connection/connection_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "core/regional.h"

namespace vyn::data {
namespace {

// Past a login's own limit, for the driver to give up and tell.
constexpr std::chrono::seconds kLoginGrace{5};

// The login threads of every manager. The process's exit joins them before
// the libraries' own exit handlers run: a login still under way would use
// what OpenSSL's handler frees (libpq hashes the password with it).
struct LoginThreads {
  std::mutex mutex;
  std::list<std::thread> threads;
  std::vector<std::thread::id> ended;  // joined at the next start or at exit
};

LoginThreads& Logins() {
  static auto* logins = new LoginThreads;  // used after static destruction began
  return *logins;
}

// Under the lock: the threads past their end, out of the list.
std::list<std::thread> TakeEndedLocked(LoginThreads& logins) {
  std::list<std::thread> ended;
  for (const std::thread::id id : logins.ended) {
    const auto t = std::find_if(logins.threads.begin(), logins.threads.end(),
                                [&](const std::thread& x) { return x.get_id() == id; });
    if (t != logins.threads.end()) ended.splice(ended.end(), logins.threads, t);
  }
  logins.ended.clear();
  return ended;
}

// A login thread's last step: it joins the ones that ended before it, so
// that at most one ended thread keeps its stack until it is joined.
void LoginThreadEnds() {
  std::list<std::thread> ended;
  {
    std::lock_guard lock(Logins().mutex);
    ended = TakeEndedLocked(Logins());
    Logins().ended.push_back(std::this_thread::get_id());
  }
  for (std::thread& t : ended) t.join();
}

void JoinLoginThreads() {
  std::list<std::thread> threads;
  {
    std::lock_guard lock(Logins().mutex);
    threads.swap(Logins().threads);
    Logins().ended.clear();
  }
  for (std::thread& t : threads) t.join();
}

// Once a login went through: the handlers the driver's libraries registered
// by then run after this one.
void JoinLoginThreadsAtExit() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(JoinLoginThreads); });
}

}  // namespace

ConnectionManager& ConnectionManager::Instance() {
  static ConnectionManager manager;
  return manager;
}

ConnectionManager::~ConnectionManager() {
  RemoveAll();
  // Each login thread uses the lock as it ends.
  std::unique_lock lock(mutex_);
  loginsEnded_.wait(lock, [this] { return logins_ == 0; });
}

std::string ConnectionManager::Key(std::string_view name) { return UpperCase(Trim(name)); }

bool ConnectionManager::AddDefinition(const std::string& name, const ConnectionParams& params,
                                      const PoolOptions& options) {
  DriverKindFromName(params.driverName);  // refuses unknown engines now, not at first use
  if (Trim(name).empty()) throw DatabaseError("a connection definition needs a name");
  std::lock_guard lock(mutex_);
  auto [it, added] = pools_.try_emplace(Key(name));
  if (!added) return false;
  it->second = std::make_shared<Pool>();
  it->second->params = params;
  it->second->options = options;
  if (it->second->options.maxConnections == 0) it->second->options.maxConnections = 1;
  if (it->second->options.maxOpening == 0) it->second->options.maxOpening = 1;
  it->second->generation = ++generations_;
  it->second->name = Trim(name);
  return true;
}

bool ConnectionManager::HasDefinition(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return pools_.count(Key(name)) > 0;
}

std::optional<ConnectionParams> ConnectionManager::Definition(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = pools_.find(Key(name));
  if (it == pools_.end()) return std::nullopt;
  return it->second->params;
}

void ConnectionManager::RemoveDefinition(std::string_view name) {
  std::vector<std::unique_ptr<PhysicalConnection>> closing;
  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(mutex_);
    const auto it = pools_.find(Key(name));
    if (it == pools_.end()) return;
    pool = it->second;
    pool->removed = true;
    closing = std::move(pool->idle);
    pools_.erase(it);
    WakeAll(*pool);  // waiters find the definition gone
  }
}

void ConnectionManager::RemoveAll() {
  std::map<std::string, std::shared_ptr<Pool>> pools;
  {
    std::lock_guard lock(mutex_);
    pools.swap(pools_);
    for (auto& [key, pool] : pools) {
      pool->removed = true;
      WakeAll(*pool);
    }
  }
  // Disconnected outside the lock: a logout can take a round trip.
  pools.clear();
}

void ConnectionManager::ExpireLocked(Pool& pool, std::vector<std::unique_ptr<PhysicalConnection>>& closing) {
  const auto now = PhysicalConnection::Clock::now();
  auto& idle = pool.idle;
  // Oldest first; the last keepIdle stay whatever their age.
  for (auto it = idle.begin(); it != idle.end() && idle.size() > pool.options.keepIdle;) {
    if (now - (*it)->LastUsed() > pool.options.expireTimeout) {
      closing.push_back(std::move(*it));
      it = idle.erase(it);
    } else {
      ++it;
    }
  }
}

namespace {
thread_local std::string currentRequester;
}  // namespace

PoolRequester::PoolRequester(std::string requester) : previous_(std::exchange(currentRequester, std::move(requester))) {}
PoolRequester::~PoolRequester() { currentRequester = std::move(previous_); }
const std::string& PoolRequester::Current() {
  if (!currentRequester.empty()) return currentRequester;
  // Not a name a client can have: no client's share is taken by it.
  static std::atomic<uint64_t> threads{0};
  thread_local const std::string own = "\x01thread " + std::to_string(++threads);
  return own;
}

void ConnectionManager::Lend(Pool& pool, const PhysicalConnection& connection, const std::string& requester) {
  ++pool.inUse;
  ++pool.lentBy[requester];
  pool.lentTo[&connection] = requester;
}

void ConnectionManager::Unlend(Pool& pool, const PhysicalConnection& connection) {
  if (pool.inUse > 0) --pool.inUse;
  const auto it = pool.lentTo.find(&connection);
  if (it == pool.lentTo.end()) return;
  const auto by = pool.lentBy.find(it->second);
  if (by != pool.lentBy.end() && --by->second == 0) pool.lentBy.erase(by);
  pool.lentTo.erase(it);
}

void ConnectionManager::WakeAll(Pool& pool) {
  for (Waiter* w : pool.waiters) w->wake.notify_one();
}

void ConnectionManager::GiveLocked(Pool& pool, std::unique_ptr<PhysicalConnection> connection) {
  connection->Touch();
  // The waiter whose requester holds the fewest, the oldest of those.
  Waiter* next = nullptr;
  size_t fewest = 0;
  for (Waiter* w : pool.waiters) {
    if (w->handed) continue;
    const auto by = pool.lentBy.find(w->requester);
    const size_t held = by == pool.lentBy.end() ? 0 : by->second;
    if (next == nullptr || held < fewest) next = w, fewest = held;
  }
  if (next == nullptr) {
    pool.idle.push_back(std::move(connection));
    return;
  }
  Lend(pool, *connection, next->requester);
  next->handed = std::move(connection);
  next->wake.notify_one();
}

WaitPlan PlanWait(const PoolView& v, const PoolOptions& options, int loginTimeoutSeconds) {
  WaitPlan plan;
  const auto acquireDeadline = v.callerStart + options.acquireTimeout;
  // Waiting for a login is bound by the login's own limit (the driver's,
  // and its turn among the process's logins), not by the wait for a free
  // one, counted from when this caller's own login started (from its
  // arrival while it has none).
  const auto loginDeadline = [&](PoolView::Clock::time_point from) {
    return std::max(acquireDeadline, from + std::chrono::seconds(std::max(loginTimeoutSeconds, 1)) + kLoginGrace);
  };
  const bool full = v.inUse + v.opening >= options.maxConnections;
  plan.full = full && v.opening == 0;
  plan.deadline = plan.full ? acquireDeadline : loginDeadline(v.ownLogin.value_or(v.callerStart));
  const auto login = v.loginTime;
  plan.until = full || login.count() == 0 ? plan.deadline
                                          : std::min(plan.deadline, std::max(v.callerStart + login, v.now + login));
  if (v.now >= plan.deadline) {
    plan.reason = WaitReason::kGaveUp;
    return plan;
  }
  // Waited longer than a login takes: the connections coming back do not
  // keep up with this burst, so another login starts beside the others.
  // Before any login went well (a cold pool) the bound alone holds.
  // Not while logins fail or hang: more of them would not serve it sooner.
  const auto longerThan = [&](PoolView::Clock::duration d) {
    return std::any_of(v.loginStarts.begin(), v.loginStarts.end(), [&](auto started) { return v.now - started > d; });
  };
  const bool loginsKeepUp = login.count() > 0 && !v.lastLoginFailed && !longerThan(4 * login);
  const bool overdue = loginsKeepUp && v.now >= v.callerStart + login;
  // A server that refuses or does not answer gets one login more at a
  // time, not one per caller.
  plan.suspect = v.lastLoginFailed || longerThan(kSuspectLogin);
  // No more logins under way than callers waiting for them (this one too).
  const bool mayStart = !full && v.opening <= v.waiting && (v.opening < options.maxOpening || overdue);
  if (!mayStart) {
    plan.reason = full ? WaitReason::kFull : WaitReason::kLoginsAtBound;
  } else if (plan.suspect && v.suspectLoginUnderWay) {
    plan.reason = WaitReason::kSuspect;
  } else {
    plan.reason = WaitReason::kLoginStarted;
    plan.startLogin = true;
    if (!v.ownLogin) {
      plan.deadline = loginDeadline(v.now);
      if (full || login.count() == 0) plan.until = plan.deadline;
    }
  }
  return plan;
}

std::unique_ptr<PhysicalConnection> ConnectionManager::Acquire(std::string_view name) {
  const std::string key = Key(name);
  std::vector<std::unique_ptr<PhysicalConnection>> closing;
  std::unique_lock lock(mutex_);
  auto it = pools_.find(key);
  if (it == pools_.end()) throw DatabaseError("connection definition '" + std::string(name) + "' does not exist");
  std::shared_ptr<Pool> pool = it->second;
  PoolView view;
  view.callerStart = std::chrono::steady_clock::now();
  Waiter me;
  me.requester = PoolRequester::Current();
  bool queued = false;
  // Under the lock: this caller waits no more.
  const auto leave = [&] {
    if (queued) pool->waiters.remove(&me);
    queued = false;
  };
  // Whatever ends the wait by a throw (a login thread that cannot start, a
  // time-out) leaves no pointer to it behind; the lock is held wherever it waits.
  struct Leaves {
    const decltype(leave)& run;
    ~Leaves() { run(); }
  } leaves{leave};
  std::optional<uint64_t> failures;  // the pool's count as this caller went to wait
  for (;;) {
    // What comes back or logs in while this one waits is lent whatever its age.
    if (!failures) ExpireLocked(*pool, closing);
    while (me.handed || !pool->idle.empty()) {
      std::unique_ptr<PhysicalConnection> candidate;
      if (me.handed) {
        candidate = std::move(me.handed);  // lent to this caller as it was given back
      } else {
        candidate = std::move(pool->idle.back());
        pool->idle.pop_back();
        Lend(*pool, *candidate, me.requester);
      }
      leave();
      const bool check = PhysicalConnection::Clock::now() - candidate->LastUsed() > pool->options.validateAfterIdle ||
                         candidate->LastFailed() || candidate->LastSucceeded() <= pool->linkLost;
      lock.unlock();
      closing.clear();
      bool good = false;
      try {
        good = candidate->Usable() && (!check || candidate->Ping());
      } catch (...) {
        lock.lock();
        Unlend(*pool, *candidate);
        WakeAll(*pool);
        lock.unlock();
        throw;  // the candidate is closed on the way out
      }
      if (good) return candidate;
      lock.lock();
      Unlend(*pool, *candidate);
      lock.unlock();
      candidate.reset();  // a dead link, e.g. the server restarted
      lock.lock();
      pool->linkLost = PhysicalConnection::Clock::now();
      WakeAll(*pool);  // room for a login
    }
    // A login failed while this one waited and no other is under way to
    // serve it: the same error, at once, rather than a login of its own.
    if (failures && pool->loginFailures != *failures && pool->opening == 0)
      throw DatabaseError(pool->loginError, pool->loginState, pool->loginNative);
    view.now = std::chrono::steady_clock::now();
    view.inUse = pool->inUse;
    view.opening = pool->opening;
    view.waiting = pool->waiting;
    view.loginStarts = pool->loginStarts;
    view.loginTime = pool->loginTime;
    view.lastLoginFailed = pool->lastLoginFailed;
    view.suspectLoginUnderWay = pool->suspectLoginUnderWay;
    const WaitPlan plan = PlanWait(view, pool->options, pool->params.loginTimeoutSeconds);
    if (plan.reason == WaitReason::kGaveUp) {
      if (plan.full)
        throw DatabaseError("connection definition '" + std::string(name) + "': all " +
                            std::to_string(pool->options.maxConnections) + " connections are in use");
      throw DatabaseError("connection definition '" + std::string(name) + "': no login to the database ended in time",
                          "HYT00");
    }
    if (plan.startLogin) {
      StartLoginLocked(pool);
      if (plan.suspect) pool->suspectLoginUnderWay = true;
      if (!view.ownLogin) view.ownLogin = view.now;
    }
    failures = pool->loginFailures;
    if (!queued) pool->waiters.push_back(&me);
    queued = true;
    ++pool->waiting;
    me.wake.wait_until(lock, plan.until);
    --pool->waiting;
    const auto again = pools_.find(key);
    if (again == pools_.end() || again->second != pool) {
      // Closed once the lock is let go, as the rest of what it leaves.
      if (me.handed) {
        Unlend(*pool, *me.handed);
        closing.push_back(std::move(me.handed));
      }
      throw DatabaseError("connection definition '" + std::string(name) + "' was removed");
    }
  }
}

void ConnectionManager::StartLoginLocked(const std::shared_ptr<Pool>& pool) {
  ++pool->opening;
  pool->peakOpening = std::max(pool->peakOpening, pool->opening);
  const auto started = std::chrono::steady_clock::now();
  pool->loginStarts.push_back(started);
  ++logins_;
  ++loginsBy_[pool->name];
  try {
    std::lock_guard threads(Logins().mutex);
    Logins().threads.emplace_back([this, pool = pool, params = pool->params, tag = pool->generation, started]() mutable {
      Login(pool, std::move(params), tag, started);
      pool.reset();
      LoginThreadEnds();
    });
  } catch (const std::system_error&) {
    --logins_;
    if (--loginsBy_[pool->name] == 0) loginsBy_.erase(pool->name);
    --pool->opening;
    pool->loginStarts.pop_back();
    throw DatabaseError("cannot start a login to the database: no thread");
  }
}

void ConnectionManager::Login(const std::shared_ptr<Pool>& pool, ConnectionParams params, uint64_t tag,
                              std::chrono::steady_clock::time_point started) {
  std::unique_ptr<PhysicalConnection> fresh;
  std::optional<DatabaseError> error;
  try {
    fresh = std::make_unique<PhysicalConnection>(params);
    fresh->SetPoolTag(tag);
    JoinLoginThreadsAtExit();
  } catch (const DatabaseError& e) {
    error = e;
  } catch (const std::exception& e) {
    error = DatabaseError(std::string("cannot connect: ") + e.what());
  } catch (...) {
    error = DatabaseError("cannot connect: unknown error");
  }
  const auto loginTime = std::chrono::steady_clock::now() - started;
  std::unique_ptr<PhysicalConnection> closing;
  std::lock_guard lock(mutex_);
  --pool->opening;
  pool->loginStarts.erase(std::find(pool->loginStarts.begin(), pool->loginStarts.end(), started));
  pool->suspectLoginUnderWay = false;  // room for one more
  if (error) {
    ++pool->loginFailures;
    pool->lastLoginFailed = true;
    pool->loginError = error->what();
    pool->loginState = error->SqlState();
    pool->loginNative = error->NativeCode();
  } else {
    pool->loginTime = loginTime;
    pool->lastLoginFailed = false;
    if (pool->removed) {
      closing = std::move(fresh);
    } else {
      GiveLocked(*pool, std::move(fresh));
    }
  }
  // Every waiter: another may start the next login.
  WakeAll(*pool);
  // Last use of this manager: once the count is zero it may be destroyed.
  if (--loginsBy_[pool->name] == 0) loginsBy_.erase(pool->name);
  if (--logins_ == 0) loginsEnded_.notify_all();
}

void ConnectionManager::Release(std::string_view name, std::unique_ptr<PhysicalConnection> connection) {
  if (!connection) return;
  if (connection->InTransaction()) {
    try {
      connection->Rollback();
    } catch (const DatabaseError&) {
    }
  }
  std::unique_ptr<PhysicalConnection> closing;
  {
    std::lock_guard lock(mutex_);
    const auto it = pools_.find(Key(name));
    if (it == pools_.end() || it->second->generation != connection->PoolTag()) {
      closing = std::move(connection);
    } else {
      Pool& pool = *it->second;
      Unlend(pool, *connection);
      if (connection->Usable()) {
        GiveLocked(pool, std::move(connection));
      } else {
        // The others may have lost theirs too: each is checked before it is lent.
        pool.linkLost = PhysicalConnection::Clock::now();
        closing = std::move(connection);
        WakeAll(pool);  // room for a login
      }
    }
  }
}

size_t ConnectionManager::CloseExpired() {
  std::vector<std::unique_ptr<PhysicalConnection>> closing;
  {
    std::lock_guard lock(mutex_);
    for (auto& [key, pool] : pools_) ExpireLocked(*pool, closing);
  }
  return closing.size();  // disconnected here, outside the lock
}

std::map<std::string, size_t> ConnectionManager::LoginsUnderWay() const {
  std::lock_guard lock(mutex_);
  return loginsBy_;
}

PoolStats ConnectionManager::Stats(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = pools_.find(Key(name));
  if (it == pools_.end()) return {};
  const Pool& pool = *it->second;
  return PoolStats{pool.idle.size(), pool.inUse, pool.waiting, pool.opening, pool.peakOpening};
}

}  // namespace vyn::data
