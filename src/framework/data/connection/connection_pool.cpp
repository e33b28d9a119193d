#include "framework/data/connection/connection_pool.h"

#include <algorithm>
#include <utility>

#include "core/regional.h"

namespace vyn::data {

ConnectionManager& ConnectionManager::Instance() {
  static ConnectionManager manager;
  return manager;
}

ConnectionManager::~ConnectionManager() { RemoveAll(); }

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
    for (auto& [key, pool] : pools) WakeAll(*pool);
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

std::unique_ptr<PhysicalConnection> ConnectionManager::Acquire(std::string_view name) {
  const std::string key = Key(name);
  std::vector<std::unique_ptr<PhysicalConnection>> closing;
  std::unique_lock lock(mutex_);
  auto it = pools_.find(key);
  if (it == pools_.end()) throw DatabaseError("connection definition '" + std::string(name) + "' does not exist");
  std::shared_ptr<Pool> pool = it->second;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + pool->options.acquireTimeout;
  Waiter me;
  me.requester = PoolRequester::Current();
  bool queued = false;
  // Under the lock: this caller waits no more.
  const auto leave = [&] {
    if (queued) pool->waiters.remove(&me);
    queued = false;
  };
  for (;;) {
    ExpireLocked(*pool, closing);
    while (me.handed || !pool->idle.empty()) {
      std::unique_ptr<PhysicalConnection> candidate;
      if (me.handed) {
        candidate = std::move(me.handed);  // lent to this caller by the one who gave it back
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
    // keep up with this burst, so this caller logs in beside the others.
    // Before any login went well (a cold pool) the bound alone holds.
    // Not while logins fail or hang: more of them would not serve it sooner.
    // A requester that holds none while others hold some waits for the
    // next one given back, which is its own, for up to a login's time
    // rather than queue a login behind theirs; nor does it log in beside them.
    const auto now = std::chrono::steady_clock::now();
    const auto login = pool->loginTime;
    const bool loginsKeepUp = login.count() > 0 && !pool->lastLoginFailed &&
                              std::none_of(pool->loginStarts.begin(), pool->loginStarts.end(),
                                           [&](auto started) { return now - started > 4 * login; });
    const bool first = pool->inUse > 0 && pool->lentBy.count(me.requester) == 0;
    const bool waitedALogin = now >= start + login;
    const bool overdue = loginsKeepUp && !first && waitedALogin;
    if (!full && (!first || waitedALogin) && (pool->opening < pool->options.maxOpening || overdue)) break;
    const uint64_t failures = pool->loginFailures;
    if (!queued) pool->waiters.push_back(&me);
    queued = true;
    ++pool->waiting;
    // Looks again once overdue, and every login's time after that.
    me.wake.wait_until(lock, full || login.count() == 0 ? deadline
                                                         : std::min(deadline, std::max(start + login, now + login)));
    const bool timedOut = std::chrono::steady_clock::now() >= deadline;
    --pool->waiting;
    const auto again = pools_.find(key);
    if (again == pools_.end() || again->second != pool) {
      leave();
      throw DatabaseError("connection definition '" + std::string(name) + "' was removed");
    }
    if (me.handed || !pool->idle.empty()) continue;
    // A login failed while this one waited and no other is under way to
    // serve it: the same error, at once, rather than a login of its own.
    if (pool->loginFailures != failures && pool->opening == 0) {
      leave();
      throw DatabaseError(pool->loginError, pool->loginState, pool->loginNative);
    }
    if (timedOut) {
      if (pool->inUse + pool->opening >= pool->options.maxConnections) {
        leave();
        throw DatabaseError("connection definition '" + std::string(name) + "': all " +
                            std::to_string(pool->options.maxConnections) + " connections are in use");
      }
      if (pool->opening >= pool->options.maxOpening) {
        leave();
        throw DatabaseError("connection definition '" + std::string(name) +
                                "': no login to the database ended in time",
                            "HYT00");
      }
    }
  }
  leave();
  ++pool->opening;
  pool->peakOpening = std::max(pool->peakOpening, pool->opening);
  const auto loginStart = std::chrono::steady_clock::now();
  pool->loginStarts.push_back(loginStart);
  // Under the lock: this login is no longer under way.
  const auto ended = [&] {
    --pool->opening;
    pool->loginStarts.erase(std::find(pool->loginStarts.begin(), pool->loginStarts.end(), loginStart));
  };
  const ConnectionParams params = pool->params;
  const uint64_t tag = pool->generation;
  lock.unlock();
  closing.clear();
  std::unique_ptr<PhysicalConnection> fresh;
  try {
    fresh = std::make_unique<PhysicalConnection>(params);
  } catch (const DatabaseError& e) {
    lock.lock();
    ended();
    ++pool->loginFailures;
    pool->lastLoginFailed = true;
    pool->loginError = e.what();
    pool->loginState = e.SqlState();
    pool->loginNative = e.NativeCode();
    WakeAll(*pool);
    throw;
  } catch (...) {
    lock.lock();
    ended();
    WakeAll(*pool);
    throw;
  }
  fresh->SetPoolTag(tag);
  const auto loginTime = std::chrono::steady_clock::now() - loginStart;
  lock.lock();
  ended();
  pool->loginTime = loginTime;
  pool->lastLoginFailed = false;
  Lend(*pool, *fresh, me.requester);
  WakeAll(*pool);  // a waiter may start the next login
  return fresh;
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
        if (next != nullptr) {
          Lend(pool, *connection, next->requester);
          next->handed = std::move(connection);
          next->wake.notify_one();
        } else {
          pool.idle.push_back(std::move(connection));
        }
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
