#include "framework/data/connection/connection_pool.h"

#include <algorithm>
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
const std::string& PoolRequester::Current() { return currentRequester; }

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

std::unique_ptr<PhysicalConnection> ConnectionManager::Acquire(std::string_view name) {
  const std::string key = Key(name);
  std::vector<std::unique_ptr<PhysicalConnection>> closing;
  std::unique_lock lock(mutex_);
  auto it = pools_.find(key);
  if (it == pools_.end()) throw DatabaseError("connection definition '" + std::string(name) + "' does not exist");
  std::shared_ptr<Pool> pool = it->second;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + pool->options.acquireTimeout;
  // Waiting for a login is bound by the login's own limit (the driver's, and
  // its turn among the process's logins), not by the wait for a free one.
  const auto loginDeadline =
      std::max(deadline, start + std::chrono::seconds(std::max(pool->params.loginTimeoutSeconds, 1)) + kLoginGrace);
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
    const decltype(leave)& leave;
    ~Leaves() { leave(); }
  } leaves{leave};
  for (bool waited = false;; waited = true) {
    // What comes back or logs in while this one waits is lent whatever its age.
    if (!waited) ExpireLocked(*pool, closing);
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
      const bool good = candidate->Usable() && (!check || candidate->Ping());
      if (good) return candidate;
      lock.lock();
      Unlend(*pool, *candidate);
      lock.unlock();
      candidate.reset();  // a dead link, e.g. the server restarted
      lock.lock();
      pool->linkLost = PhysicalConnection::Clock::now();
      WakeAll(*pool);  // room for a login
    }
    const bool full = pool->inUse + pool->opening >= pool->options.maxConnections;
    // Waited longer than a login takes: the connections coming back do not
    // keep up with this burst, so another login starts beside the others.
    // Before any login went well (a cold pool) the bound alone holds.
    // Not while logins fail or hang: more of them would not serve it sooner.
    const auto now = std::chrono::steady_clock::now();
    const auto login = pool->loginTime;
    const bool loginsKeepUp = login.count() > 0 && !pool->lastLoginFailed &&
                              std::none_of(pool->loginStarts.begin(), pool->loginStarts.end(),
                                           [&](auto started) { return now - started > 4 * login; });
    const bool overdue = loginsKeepUp && now >= start + login;
    // No more logins under way than callers waiting for them (this one too).
    if (!full && pool->opening <= pool->waiting && (pool->opening < pool->options.maxOpening || overdue))
      StartLoginLocked(pool);
    const uint64_t failures = pool->loginFailures;
    if (!queued) pool->waiters.push_back(&me);
    queued = true;
    ++pool->waiting;
    // Looks again once overdue, and every login's time after that.
    const auto until = full ? deadline : loginDeadline;
    me.wake.wait_until(lock, full || login.count() == 0 ? until
                                                         : std::min(until, std::max(start + login, now + login)));
    const bool timedOut =
        std::chrono::steady_clock::now() >=
        (pool->inUse + pool->opening >= pool->options.maxConnections ? deadline : loginDeadline);
    --pool->waiting;
    const auto again = pools_.find(key);
    if (again == pools_.end() || again->second != pool)
      throw DatabaseError("connection definition '" + std::string(name) + "' was removed");
    if (me.handed || !pool->idle.empty()) continue;
    // A login failed while this one waited and no other is under way to
    // serve it: the same error, at once, rather than a login of its own.
    if (pool->loginFailures != failures && pool->opening == 0)
      throw DatabaseError(pool->loginError, pool->loginState, pool->loginNative);
    if (timedOut) {
      if (pool->inUse + pool->opening >= pool->options.maxConnections)
        throw DatabaseError("connection definition '" + std::string(name) + "': all " +
                            std::to_string(pool->options.maxConnections) + " connections are in use");
      throw DatabaseError("connection definition '" + std::string(name) + "': no login to the database ended in time",
                          "HYT00");
    }
  }
}

void ConnectionManager::StartLoginLocked(const std::shared_ptr<Pool>& pool) {
  ++pool->opening;
  pool->peakOpening = std::max(pool->peakOpening, pool->opening);
  const auto started = std::chrono::steady_clock::now();
  pool->loginStarts.push_back(started);
  ++logins_;
  try {
    std::lock_guard threads(Logins().mutex);
    Logins().threads.emplace_back([this, pool = pool, params = pool->params, tag = pool->generation, started]() mutable {
      Login(pool, std::move(params), tag, started);
      pool.reset();
      LoginThreadEnds();
    });
  } catch (const std::system_error&) {
    --logins_;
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

PoolStats ConnectionManager::Stats(std::string_view name) const {
  std::lock_guard lock(mutex_);
  const auto it = pools_.find(Key(name));
  if (it == pools_.end()) return {};
  const Pool& pool = *it->second;
  return PoolStats{pool.idle.size(), pool.inUse, pool.waiting, pool.opening, pool.peakOpening};
}

}  // namespace vyn::data
