// The pool behind the connection definitions: bounds, waits, broken links
// and a server that goes away and comes back.
#include "framework/data/connection/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/connection/connection.h"
#include "support/database_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"
#include "support/threads.h"

namespace vyn::data {
namespace {

using namespace std::chrono_literals;
using test::PgParams;

PoolOptions Small(size_t max) {
  PoolOptions o;
  o.maxConnections = max;
  o.acquireTimeout = 300ms;
  o.validateAfterIdle = 0ms;
  return o;
}

TEST(ConnectionPool, DefinitionsByNameInAnyCase) {
  ConnectionManager manager;
  EXPECT_TRUE(manager.AddDefinition("Planta1", PgParams(test::SharedCluster())));
  ConnectionParams other = PgParams(test::SharedCluster());
  other.database = "elsewhere";
  EXPECT_FALSE(manager.AddDefinition("PLANTA1", other));  // the first one stays
  EXPECT_EQ(manager.Definition("planta1")->database, "postgres");
  EXPECT_FALSE(manager.HasDefinition("Planta2"));
  ConnectionParams bad = other;
  bad.driverName = "FB";
  EXPECT_THROW(manager.AddDefinition("Planta3", bad), DatabaseError);

  Connection c("planta1", &manager);
  EXPECT_EQ(c.QueryValue("select 7"), Value(int64_t{7}));
  EXPECT_EQ(manager.Stats("Planta1").inUse, 1u);
  c.Close();
  EXPECT_EQ(manager.Stats("Planta1").inUse, 0u);
  EXPECT_EQ(manager.Stats("Planta1").idle, 1u);
  // The same physical connection is lent again.
  Connection d("PLANTA1", &manager);
  const Value pid = d.QueryValue("select pg_backend_pid()");
  d.Close();
  Connection e("Planta1", &manager);
  EXPECT_EQ(e.QueryValue("select pg_backend_pid()"), pid);

  Connection unknown("nowhere", &manager);
  EXPECT_THROW(unknown.Open(), DatabaseError);
  manager.RemoveDefinition("planta1");
  EXPECT_FALSE(manager.HasDefinition("Planta1"));
  e.Close();  // comes back to no pool: closed, no crash
}

TEST(ConnectionPool, ExhaustionWaitsThenFailsAndRecovers) {
  ConnectionManager manager;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), Small(2));
  Connection a("P", &manager), b("P", &manager), c("P", &manager);
  a.Open();
  b.Open();
  const auto start = std::chrono::steady_clock::now();
  try {
    c.Open();
    ADD_FAILURE();
  } catch (const DatabaseError& err) {
    EXPECT_NE(std::string(err.what()).find("all 2 connections are in use"), std::string::npos) << err.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);

  a.Close();
  c.Open();
  EXPECT_TRUE(c.Connected());

  // A waiter gets the connection given back while it waits (a patient one:
  // the hand-over, not the time-out, is what is looked at here).
  PoolOptions patient = Small(1);
  patient.acquireTimeout = test::kWaitLimit;
  manager.AddDefinition("Q", PgParams(test::SharedCluster()), patient);
  Connection held("Q", &manager);
  const Value heldPid = held.QueryValue("select pg_backend_pid()");
  std::atomic<pid_t> waiterThread{0};
  auto waiter = std::async(std::launch::async, [&] {
    waiterThread = test::ThisThreadId();
    Connection w("Q", &manager);
    return w.QueryValue("select pg_backend_pid()");
  });
  ASSERT_TRUE(test::Eventually([&] { return waiterThread != 0 && test::WaitsOnFutex(waiterThread); }));
  held.Close();
  EXPECT_EQ(waiter.get(), heldPid);
}

// A burst beyond the idle connections does not log in once per caller: at
// most a few logins at once, the rest wait, and when a login fails the
// waiters get its error, not a time-out.
TEST(ConnectionPool, LoginsAFewAtATimeAndWaitersHearAFailedOne) {
  const int port = test::FreeLoopbackPort();
  const int listener = test::ListenLoopback(port);
  ASSERT_GE(listener, 0);
  data::ConnectionParams params = PgParams(test::SharedCluster());
  params.server = "127.0.0.1," + std::to_string(port);  // accepts, never answers
  params.loginTimeoutSeconds = 120;
  PoolOptions o = Small(10);
  o.maxOpening = 1;
  o.acquireTimeout = test::kWaitLimit;
  ConnectionManager manager;
  manager.AddDefinition("P", params, o);
  const auto borrow = [&]() -> std::string {
    try {
      manager.Acquire("P");
      return "lent";
    } catch (const DatabaseError& e) {
      return e.what();
    }
  };
  std::vector<std::future<std::string>> callers;
  for (int k = 0; k < 3; ++k) callers.push_back(std::async(std::launch::async, borrow));
  pollfd pending{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&pending, 1, static_cast<int>(test::kWaitLimit.count())), 1);
  const int login = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(login, 0);
  // The one that set the login off waits for it like the others.
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 3; }));
  pending.revents = 0;
  EXPECT_EQ(::poll(&pending, 1, 300), 0) << "a second login started";
  ::close(login);  // the login fails
  ::close(listener);
  std::vector<std::string> results;
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(test::kWaitLimit), std::future_status::ready);
    results.push_back(caller.get());
  }
  EXPECT_NE(results[0], "lent");
  for (const std::string& r : results) EXPECT_EQ(r, results[0]);
  EXPECT_EQ(results[0].find("in use"), std::string::npos) << results[0];
  EXPECT_EQ(manager.Stats("P").waiting, 0u);
}

// Once a login has gone well, callers of a burst that waited longer than it
// took log in beside the ones under way, past the bound, up to the pool's
// maximum; before that (a cold pool) the bound holds.
TEST(ConnectionPool, ABurstThatWaitedLongerThanALoginOpensMore) {
  ConnectionManager manager;
  PoolOptions o = Small(12);
  o.maxOpening = 1;
  o.acquireTimeout = test::kWaitLimit;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  // Cold: two at once log in one after the other.
  {
    std::vector<std::future<std::unique_ptr<PhysicalConnection>>> cold;
    for (int k = 0; k < 2; ++k) cold.push_back(std::async(std::launch::async, [&] { return manager.Acquire("P"); }));
    for (auto& c : cold) manager.Release("P", c.get());
  }
  EXPECT_EQ(manager.Stats("P").peakOpening, 1u);
  // A burst that holds what it gets: nothing comes back to serve the rest,
  // so each waits past a login's time and logs in itself.
  std::vector<std::unique_ptr<PhysicalConnection>> held;
  held.push_back(manager.Acquire("P"));
  held.push_back(manager.Acquire("P"));
  constexpr int kBurst = 8;
  std::vector<std::future<std::unique_ptr<PhysicalConnection>>> burst;
  for (int k = 0; k < kBurst; ++k) burst.push_back(std::async(std::launch::async, [&] { return manager.Acquire("P"); }));
  for (auto& b : burst) held.push_back(b.get());
  EXPECT_GT(manager.Stats("P").peakOpening, 1u);
  EXPECT_EQ(manager.Stats("P").inUse, 2u + kBurst);
  // Never past the maximum: with all 12 lent, the next one waits for a return.
  held.push_back(manager.Acquire("P"));
  held.push_back(manager.Acquire("P"));
  auto next = std::async(std::launch::async, [&] { return manager.Acquire("P"); });
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 1; }));
  EXPECT_EQ(manager.Stats("P").opening, 0u);
  manager.Release("P", std::move(held.back()));
  held.pop_back();
  held.push_back(next.get());
  EXPECT_EQ(manager.Stats("P").inUse, 12u);
  for (auto& c : held) manager.Release("P", std::move(c));
}

// A caller that finds no idle connection sets a login off and takes the
// first connection there is: one given back while the login is still under
// way; the login's own waits idle for the next caller. A login that ends
// after its definition or its manager went is closed, and the manager's end
// waits for it.
TEST(ConnectionPool, AWaiterTakesAReturnedConnectionWhileItsLoginIsUnderWay) {
  constexpr const char* kName = "pool_login_held";
  Connection admin = Connection::Direct(PgParams(test::SharedCluster()));
  ConnectionParams params = PgParams(test::SharedCluster());
  // A login ends only once it gets the lock the test holds.
  params.sessionSql = {std::string("set application_name = '") + kName + "'", "select pg_advisory_lock_shared(7001)",
                       "select pg_advisory_unlock_shared(7001)"};
  const auto backends = [&](const char* state) {
    return admin
        .QueryValue(std::string("select count(*) from pg_stat_activity where application_name = :N") +
                        (std::string(state) == "blocked" ? " and wait_event = 'advisory'" : ""),
                    {{"N", kName}})
        .AsInteger();
  };
  bool locked = false;
  const std::function<void(bool)> lock = [&](bool on) {
    admin.Query(on ? "select pg_advisory_lock(7001)" : "select pg_advisory_unlock(7001)");
    locked = on;
  };
  PoolOptions o = Small(4);
  o.maxOpening = 1;
  o.acquireTimeout = test::kWaitLimit;
  o.validateAfterIdle = 1h;
  auto manager = std::make_unique<ConnectionManager>();
  manager->AddDefinition("P", params, o);
  std::future<std::unique_ptr<PhysicalConnection>> waiter;
  std::future<void> gone;
  // Gone first when the test stops half-way: the logins and so the rest end.
  struct Unlock {
    const std::function<void(bool)>& lock;
    const bool& locked;
    ~Unlock() {
      if (locked) lock(false);
    }
  } unlockAtEnd{lock, locked};
  // Sets a login off that stays in the server until the lock goes.
  const auto heldLogin = [&] {
    lock(true);
    waiter = std::async(std::launch::async, [&] { return manager->Acquire("P"); });
    EXPECT_TRUE(test::Eventually([&] {
      const PoolStats s = manager->Stats("P");
      return s.waiting == 1 && s.opening == 1 && backends("blocked") == 1;
    }));
  };

  std::unique_ptr<PhysicalConnection> first = manager->Acquire("P");
  heldLogin();
  PhysicalConnection* given = first.get();
  manager->Release("P", std::move(first));
  ASSERT_EQ(waiter.wait_for(test::kWaitLimit), std::future_status::ready) << "the caller waited for its login";
  std::unique_ptr<PhysicalConnection> second = waiter.get();
  EXPECT_EQ(second.get(), given);
  EXPECT_EQ(manager->Stats("P").opening, 1u);
  lock(false);
  ASSERT_TRUE(test::Eventually([&] {
    const PoolStats s = manager->Stats("P");
    return s.opening == 0 && s.idle == 1 && s.inUse == 1;
  }));
  std::unique_ptr<PhysicalConnection> third = manager->Acquire("P");  // the login's, lent at once
  EXPECT_EQ(manager->Stats("P").opening, 0u);

  // The definition goes while a login is under way: its waiter hears so, and
  // the connection it brings is closed.
  heldLogin();
  manager->RemoveDefinition("P");
  ASSERT_EQ(waiter.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_THROW(waiter.get(), DatabaseError);
  lock(false);
  ASSERT_TRUE(test::Eventually([&] { return backends("any") == 2; }));  // second and third
  manager->Release("P", std::move(second));
  manager->Release("P", std::move(third));
  ASSERT_TRUE(test::Eventually([&] { return backends("any") == 0; }));

  // The manager ends while a login is under way for nobody: the end waits
  // for it, and its connection is closed.
  manager->AddDefinition("P", params, o);
  first = manager->Acquire("P");
  heldLogin();
  manager->Release("P", std::move(first));
  manager->Release("P", waiter.get());
  std::atomic<pid_t> ending{0};
  gone = std::async(std::launch::async, [&] {
    ending = test::ThisThreadId();
    manager.reset();
  });
  ASSERT_TRUE(test::Eventually([&] { return ending != 0 && test::WaitsOnFutex(ending); }));
  EXPECT_EQ(backends("blocked"), 1);
  lock(false);
  ASSERT_EQ(gone.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(test::Eventually([&] { return backends("any") == 0; }));
}

// The wait for a free connection does not cut a login short: a caller whose
// login takes longer than that wait gets its connection, and gives up only
// past the login's own limit, telling so.
TEST(ConnectionPool, ALoginOutlivesTheWaitForAFreeConnectionUpToItsOwnLimit) {
  constexpr const char* kName = "pool_login_slow";
  Connection admin = Connection::Direct(PgParams(test::SharedCluster()));
  ConnectionParams params = PgParams(test::SharedCluster());
  params.sessionSql = {std::string("set application_name = '") + kName + "'", "select pg_advisory_lock_shared(7002)",
                       "select pg_advisory_unlock_shared(7002)"};
  PoolOptions o = Small(4);
  o.acquireTimeout = 100ms;
  // Before the lock's guard: a test that stops half-way unlocks first, so
  // the logins end and the manager's end does not wait for them forever.
  ConnectionManager manager;
  manager.AddDefinition("P", params, o);  // the default limit, far above the test's waits
  ConnectionParams quick = params;
  quick.loginTimeoutSeconds = 1;
  manager.AddDefinition("Q", quick, o);
  bool locked = false;
  const auto lock = [&](bool on) {
    admin.Query(on ? "select pg_advisory_lock(7002)" : "select pg_advisory_unlock(7002)");
    locked = on;
  };
  struct Unlock {
    const decltype(lock)& lock;
    const bool& locked;
    ~Unlock() {
      if (locked) lock(false);
    }
  } unlockAtEnd{lock, locked};
  const auto blocked = [&] {
    return admin
               .QueryValue("select count(*) from pg_stat_activity where application_name = :N and "
                           "wait_event = 'advisory'",
                           {{"N", kName}})
               .AsInteger() == 1;
  };

  lock(true);
  const auto start = std::chrono::steady_clock::now();
  auto waiter = std::async(std::launch::async, [&] { return manager.Acquire("P"); });
  ASSERT_TRUE(test::Eventually(blocked));
  // Well past the wait for a free one, still within the login's limit.
  ASSERT_TRUE(test::Eventually([&] { return std::chrono::steady_clock::now() - start > 500ms; }));
  ASSERT_EQ(waiter.wait_for(0ms), std::future_status::timeout) << "gave up on a login under way";
  lock(false);
  ASSERT_EQ(waiter.wait_for(test::kWaitLimit), std::future_status::ready);
  std::unique_ptr<PhysicalConnection> got = waiter.get();
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->Usable());
  manager.Release("P", std::move(got));

  // A login that never ends: the caller hears so once the login's limit and
  // the driver's grace are past, not before.
  lock(true);
  const auto again = std::chrono::steady_clock::now();
  try {
    manager.Acquire("Q");
    ADD_FAILURE() << "a connection without a login";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no login to the database ended in time"), std::string::npos) << e.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - again, 1s);
  lock(false);
}

// A connection given back wakes a waiter of its own definition, never only
// one of another that cannot use it.
TEST(ConnectionPool, AReturnWakesAWaiterOfItsOwnDefinition) {
  ConnectionManager manager;
  PoolOptions patient = Small(1);
  patient.acquireTimeout = test::kWaitLimit;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), patient);
  manager.AddDefinition("Q", PgParams(test::SharedCluster()), patient);
  auto p = manager.Acquire("P");
  auto q = manager.Acquire("Q");
  const auto borrowAndGiveBack = [&](const char* name) {
    auto c = manager.Acquire(name);
    const bool lent = c != nullptr;
    manager.Release(name, std::move(c));
    return lent;
  };
  auto onQ = std::async(std::launch::async, borrowAndGiveBack, "Q");
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("Q").waiting == 1; }));
  auto onP = std::async(std::launch::async, borrowAndGiveBack, "P");
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 1; }));
  manager.Release("P", std::move(p));
  ASSERT_EQ(onP.wait_for(test::kWaitLimit / 2), std::future_status::ready) << "P's waiter slept on";
  EXPECT_TRUE(onP.get());
  manager.Release("Q", std::move(q));
  EXPECT_TRUE(onQ.get());
}

// A connection given back goes to the waiter whose requester holds the
// fewest, the oldest of those first: one client's single request is served
// before the burst of another that holds every connection, though the
// burst came first.
TEST(ConnectionPool, AConnectionGivenBackGoesToTheRequesterHoldingFewest) {
  ConnectionManager manager;
  PoolOptions o = Small(2);
  o.acquireTimeout = test::kWaitLimit;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  std::vector<std::unique_ptr<PhysicalConnection>> held;
  {
    const PoolRequester burst("A");
    held.push_back(manager.Acquire("P"));
    held.push_back(manager.Acquire("P"));
  }
  std::mutex mu;
  std::vector<std::string> served;
  const auto wait = [&](std::string requester, std::string label) {
    auto f = std::async(std::launch::async, [&, requester, label] {
      const PoolRequester r(requester);
      auto c = manager.Acquire("P");
      std::lock_guard l(mu);
      served.push_back(label);
      return c;
    });
    return f;
  };
  const auto servedNow = [&] {
    std::lock_guard l(mu);
    return served;
  };
  auto a1 = wait("A", "a1");
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 1; }));
  auto a2 = wait("A", "a2");
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 2; }));
  auto b = wait("B", "b");
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 3; }));

  manager.Release("P", std::move(held.back()));
  held.pop_back();
  held.push_back(b.get());
  EXPECT_EQ(servedNow(), (std::vector<std::string>{"b"}));
  EXPECT_EQ(manager.Stats("P").waiting, 2u);
  // B holds one now, A one: the oldest waiter of A's.
  manager.Release("P", std::move(held.back()));
  held.pop_back();
  held.push_back(a1.get());
  manager.Release("P", std::move(held.front()));
  held.erase(held.begin());
  held.push_back(a2.get());
  EXPECT_EQ(servedNow(), (std::vector<std::string>{"b", "a1", "a2"}));
  EXPECT_EQ(manager.Stats("P").inUse, 2u);
  for (auto& c : held) manager.Release("P", std::move(c));
  EXPECT_EQ(manager.Stats("P").inUse, 0u);
  EXPECT_EQ(manager.Stats("P").idle, 2u);
}

TEST(ConnectionPool, ManyThreadsShareABoundedPool) {
  ConnectionManager manager;
  PoolOptions o = Small(4);
  o.acquireTimeout = 20s;
  o.validateAfterIdle = 1s;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        Connection c("P", &manager);
        if (c.QueryValue("select :N + 1", {{"N", int64_t{t * 100 + i}}}) == Value(int64_t{t * 100 + i + 1})) ++done;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(done.load(), 16 * 20);
  EXPECT_LE(manager.Stats("P").idle, 4u);
  EXPECT_EQ(manager.Stats("P").inUse, 0u);
}

TEST(ConnectionPool, IdleConnectionsExpire) {
  ConnectionManager manager;
  PoolOptions o = Small(3);
  o.expireTimeout = 0ms;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  {
    Connection a("P", &manager), b("P", &manager);
    a.Open();
    b.Open();
  }
  EXPECT_EQ(manager.Stats("P").idle, 2u);
  std::this_thread::sleep_for(5ms);
  manager.CloseExpired();
  EXPECT_EQ(manager.Stats("P").idle, 0u);
}

TEST(ConnectionPool, TheMostRecentlyUsedIdleOnesOutliveTheExpiry) {
  ConnectionManager manager;
  PoolOptions o = Small(4);
  o.expireTimeout = 0ms;
  o.keepIdle = 2;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  std::vector<Value> pids;
  {
    Connection a("P", &manager), b("P", &manager), c("P", &manager);
    for (Connection* x : {&a, &b, &c}) pids.push_back(x->QueryValue("select pg_backend_pid()"));
    a.Close();  // the oldest idle one
    b.Close();
  }
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(manager.CloseExpired(), 1u);
  EXPECT_EQ(manager.Stats("P").idle, 2u);
  // Still the same links: b and c, the last given back first.
  Connection d("P", &manager), e("P", &manager);
  EXPECT_EQ(d.QueryValue("select pg_backend_pid()"), pids[2]);
  EXPECT_EQ(e.QueryValue("select pg_backend_pid()"), pids[1]);
}

// Connections in steady use are lent without a round trip; the check comes
// after their own failure, or once another one found the server gone.
TEST(ConnectionPool, AnIdleLinkIsCheckedAfterAFailureNotForEveryLoan) {
  ConnectionManager manager;
  PoolOptions o = Small(3);
  o.validateAfterIdle = 1h;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  Connection admin = Connection::Direct(PgParams(test::SharedCluster()));
  const auto kill = [&](const Value& pid) {
    admin.Query("select pg_terminate_backend(:P)", {{"P", pid}});
    ASSERT_TRUE(test::Eventually([&] {
      return admin.QueryValue("select count(*) from pg_stat_activity where pid = :P", {{"P", pid}}).AsInteger() == 0;
    }));
  };
  const auto lostOnFirstUse = [&](Connection& c) {
    try {
      c.Query("select 1");
      return false;
    } catch (const DatabaseError& e) {
      return e.ConnectionLost();
    }
  };

  // Its last statement went well: lent as it is, so a link killed behind
  // its back shows at the first statement.
  Value pid;
  {
    Connection c("P", &manager);
    pid = c.QueryValue("select pg_backend_pid()");
  }
  kill(pid);
  {
    Connection c("P", &manager);
    EXPECT_TRUE(lostOnFirstUse(c));
  }

  // Its last statement failed: checked, and replaced when dead.
  {
    Connection c("P", &manager);
    pid = c.QueryValue("select pg_backend_pid()");
    EXPECT_THROW(c.Query("select no_such_column from no_such_table"), DatabaseError);
  }
  kill(pid);
  {
    Connection c("P", &manager);
    EXPECT_NE(c.QueryValue("select pg_backend_pid()"), pid);
  }

  // Two idle ones killed together: the first found dead gets the other
  // one checked before it is lent.
  Value first, second;
  {
    Connection a("P", &manager), b("P", &manager);
    first = a.QueryValue("select pg_backend_pid()");
    second = b.QueryValue("select pg_backend_pid()");
  }
  ASSERT_EQ(manager.Stats("P").idle, 2u);
  kill(first);
  kill(second);
  {
    Connection a("P", &manager);
    EXPECT_TRUE(lostOnFirstUse(a));
  }
  {
    Connection b("P", &manager);
    const Value now = b.QueryValue("select pg_backend_pid()");
    EXPECT_NE(now, first);
    EXPECT_NE(now, second);
  }

  // One in use while another found its link gone, given back with no
  // statement since: checked when lent again, though it came back later.
  manager.RemoveDefinition("P");
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  {
    Connection b("P", &manager);
    second = b.QueryValue("select pg_backend_pid()");
    {
      Connection a("P", &manager);
      first = a.QueryValue("select pg_backend_pid()");
      kill(first);
      kill(second);
      EXPECT_TRUE(lostOnFirstUse(a));
    }
  }
  Connection c("P", &manager);
  const Value now = c.QueryValue("select pg_backend_pid()");
  EXPECT_NE(now, first);
  EXPECT_NE(now, second);
}

TEST(ConnectionPool, ALinkLostMidQueryFailsFastAndIsReplaced) {
  ConnectionManager manager;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), Small(2));
  Connection victim("P", &manager);
  const Value pid = victim.QueryValue("select pg_backend_pid()");
  auto slow = std::async(std::launch::async, [&]() -> std::string {
    try {
      victim.Query("select pg_sleep(120)");
      return "finished";
    } catch (const DatabaseError& e) {
      return e.ConnectionLost() ? "lost" : std::string("other: ") + e.what();
    }
  });
  // Ended once the server runs the statement, not before it got there.
  Connection admin = Connection::Direct(PgParams(test::SharedCluster()));
  ASSERT_TRUE(test::Eventually([&] {
    return admin
               .QueryValue("select count(*) from pg_stat_activity where pid = :P and state = 'active' "
                           "and query like '%pg_sleep(120)%'",
                           {{"P", pid}})
               .AsInteger() == 1;
  }));
  admin.Query("select pg_terminate_backend(:P)", {{"P", pid}});
  ASSERT_EQ(slow.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(slow.get(), "lost");
  // The same Connection carries on on a new link.
  EXPECT_NE(victim.QueryValue("select pg_backend_pid()"), pid);
  victim.Close();
  EXPECT_EQ(manager.Stats("P").inUse, 0u);
}

TEST(ConnectionPool, RecoversAfterTheServerRestartsOrWasDown) {
  test::PostgresCluster pg;  // restarted here, so not the shared one
  ConnectionManager manager;
  PoolOptions o = Small(3);
  o.validateAfterIdle = 0ms;
  manager.AddDefinition("P", PgParams(pg), o);
  Connection held("P", &manager);
  held.Open();
  {
    Connection idle("P", &manager);
    idle.Open();
  }
  ASSERT_EQ(manager.Stats("P").idle, 1u);

  pg.Restart();
  // The idle one is checked before it is lent and replaced.
  Connection fresh("P", &manager);
  EXPECT_EQ(fresh.QueryValue("select 1"), Value(int64_t{1}));
  // The one held across the restart fails once with the link lost...
  try {
    held.Query("select 1");
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_TRUE(e.ConnectionLost()) << e.SqlState() << " " << e.what();
  }
  // ...and works again on a new link.
  EXPECT_EQ(held.QueryValue("select 2"), Value(int64_t{2}));
  held.Close();
  fresh.Close();

  pg.Stop();
  Connection down("P", &manager);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(down.Open(), DatabaseError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);
  EXPECT_EQ(manager.Stats("P").inUse, 0u);  // the failed logins hold nothing
  pg.Start();
  EXPECT_EQ(down.QueryValue("select 3"), Value(int64_t{3}));
}

namespace waits {

using Clock = PoolView::Clock;
const Clock::time_point t0{};

struct PlanCase {
  const char* what;
  PoolView view;
  PoolOptions options;
  int loginSeconds;
  WaitReason reason;
  bool starts;
  Clock::duration deadline;  // from t0
};

PoolOptions Opening(size_t maxOpening, size_t maxConnections = 10) {
  PoolOptions o;
  o.maxOpening = maxOpening;
  o.maxConnections = maxConnections;
  o.acquireTimeout = 100ms;
  return o;
}

PoolView At(Clock::duration now, size_t opening = 0, size_t waiting = 0) {
  PoolView v;
  v.now = t0 + now;
  v.callerStart = t0;
  v.opening = opening;
  v.waiting = waiting;
  for (size_t k = 0; k < opening; ++k) v.loginStarts.push_back(t0);
  return v;
}

PoolView With(PoolView v, const std::function<void(PoolView&)>& change) {
  change(v);
  return v;
}

}  // namespace waits

// The pool's waits, from its state alone: when a caller sets a login off,
// how long it waits and why.
TEST(ConnectionPool, WaitsFollowFromThePoolsState) {
  using namespace waits;
  const std::vector<PlanCase> cases = {
      {"a cold pool sets a login off", At(0ms), Opening(4), 2, WaitReason::kLoginStarted, true, 7s},
      {"as many logins as it may have", At(0ms, 2, 3), Opening(2), 2, WaitReason::kLoginsAtBound, false, 7s},
      {"no more logins than waiters", At(0ms, 2, 1), Opening(4), 2, WaitReason::kLoginsAtBound, false, 7s},
      {"all lent: the wait for a free one", With(At(0ms), [](PoolView& v) { v.inUse = 10; }), Opening(4), 2,
       WaitReason::kFull, false, 100ms},
      {"gives up at its deadline", With(At(8s), [](PoolView& v) { v.inUse = 10; }), Opening(4), 2,
       WaitReason::kGaveUp, false, 100ms},
      {"a failed login: one more", With(At(0ms), [](PoolView& v) { v.lastLoginFailed = true; }), Opening(4), 2,
       WaitReason::kLoginStarted, true, 7s},
      {"a failed login and one more under way: no third",
       With(At(0ms, 1, 3), [](PoolView& v) { v.lastLoginFailed = true, v.suspectLoginUnderWay = true; }),
       Opening(4), 2, WaitReason::kSuspect, false, 7s},
      {"a login past a second: one more", At(1500ms, 1, 3), Opening(4), 2, WaitReason::kLoginStarted, true, 1500ms + 7s},
      {"a login past a second and one more under way: no third",
       With(At(1500ms, 2, 3), [](PoolView& v) { v.suspectLoginUnderWay = true; }), Opening(4), 2,
       WaitReason::kSuspect, false, 7s},
      {"a login within its second, one more under way: logins go on",
       With(At(500ms, 2, 3), [](PoolView& v) { v.suspectLoginUnderWay = true; }), Opening(4), 2,
       WaitReason::kLoginStarted, true, 500ms + 7s},
      {"the deadline counts from its own login",
       With(At(9s, 1, 0), [](PoolView& v) { v.ownLogin = t0 + 8s, v.loginStarts = {t0 + 8s}; }), Opening(1), 2,
       WaitReason::kLoginsAtBound, false, 15s},
      {"a login of its own after a wait: counted from then",
       With(At(6s, 1, 2), [](PoolView& v) { v.loginStarts = {t0 + 5900ms}; }), Opening(4), 2,
       WaitReason::kLoginStarted, true, 13s},
      {"past its deadline it starts no login", At(8s), Opening(4), 2, WaitReason::kGaveUp, false, 7s},
  };
  for (const PlanCase& c : cases) {
    const WaitPlan plan = PlanWait(c.view, c.options, c.loginSeconds);
    EXPECT_EQ(plan.reason, c.reason) << c.what;
    EXPECT_EQ(plan.startLogin, c.starts) << c.what;
    EXPECT_EQ(plan.deadline - t0, c.deadline) << c.what;
    EXPECT_LE(plan.until, plan.deadline) << c.what;
  }
}

// Borrowers that are not a client's handler (database threads, the data
// module) are each a requester of their own: one that holds nothing is not
// put behind a client's second connection because other threads hold some.
TEST(ConnectionPool, BorrowersWithoutARequesterAreEachTheirOwn) {
  ConnectionManager manager;
  PoolOptions o = Small(3);
  o.acquireTimeout = test::kWaitLimit;
  manager.AddDefinition("P", PgParams(test::SharedCluster()), o);
  const auto unnamed = [&] { return std::async(std::launch::async, [&] { return manager.Acquire("P"); }).get(); };
  std::vector<std::unique_ptr<PhysicalConnection>> held;
  held.push_back(unnamed());
  held.push_back(unnamed());
  {
    const PoolRequester a("A");
    held.push_back(manager.Acquire("P"));
  }
  std::atomic<int> order{0};
  std::atomic<int> clientTurn{0}, threadTurn{0};
  auto client = std::async(std::launch::async, [&] {
    const PoolRequester a("A");
    auto c = manager.Acquire("P");
    clientTurn = ++order;
    return c;
  });
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 1; }));
  auto thread = std::async(std::launch::async, [&] {
    auto c = manager.Acquire("P");
    threadTurn = ++order;
    return c;
  });
  ASSERT_TRUE(test::Eventually([&] { return manager.Stats("P").waiting == 2; }));
  manager.Release("P", std::move(held.front()));
  held.erase(held.begin());
  held.push_back(thread.get());
  EXPECT_EQ(threadTurn, 1) << "the thread that held nothing came after a client's second";
  manager.Release("P", std::move(held.front()));
  held.erase(held.begin());
  held.push_back(client.get());
  EXPECT_EQ(clientTurn, 2);
  for (auto& c : held) manager.Release("P", std::move(c));
}

// Two plants on two servers, one of which hangs (a socket that takes the
// connection and never answers, a stopped PostgreSQL): the hung plant's
// logins never hold the other's, and past a second the hung one sets off a
// single login more, not one per caller.
TEST(ConnectionPool, APlantWhoseServerHangsDelaysNoOtherPlantsLogins) {
  struct Frozen {
    const char* what;
    std::function<ConnectionParams()> freeze;
    std::function<void()> thaw;
  };
  int listener = -1;
  std::unique_ptr<test::PostgresCluster> cluster;
  const std::vector<Frozen> servers = {
      {"a socket that never answers",
       [&] {
         const int port = test::FreeLoopbackPort();
         listener = test::ListenLoopback(port);
         ConnectionParams p = PgParams(test::SharedCluster());
         p.server = "127.0.0.1," + std::to_string(port);
         return p;
       },
       [&] { ::close(listener); }},  // the queued connections are refused
      {"a stopped PostgreSQL",
       [&] {
         cluster = std::make_unique<test::PostgresCluster>();
         cluster->Freeze(true);
         return PgParams(*cluster);
       },
       [&] { cluster->Freeze(false); }},
  };
  for (const Frozen& server : servers) {
    SCOPED_TRACE(server.what);
    ConnectionParams frozen = server.freeze();
    // Far longer than any wait below: a login to it never ends by itself here.
    frozen.loginTimeoutSeconds = 600;
    PoolOptions o;
    o.acquireTimeout = test::kWaitLimit;
    ConnectionManager manager;
    manager.AddDefinition("FROZEN", frozen, o);
    manager.AddDefinition("HEALTHY", PgParams(test::SharedCluster()), o);
    struct Thaw {
      const std::function<void()>& thaw;
      bool done = false;
      void operator()() {
        if (!done) thaw();
        done = true;
      }
      ~Thaw() { (*this)(); }
    } thaw{server.thaw};
    const auto borrow = [&](const char* name) {
      return std::async(std::launch::async, [&manager, name]() -> std::string {
        try {
          std::unique_ptr<PhysicalConnection> c = manager.Acquire(name);
          MemTable rows;
          c->Run("select 1", {}, &rows);
          manager.Release(name, std::move(c));
          return "served";
        } catch (const DatabaseError& e) {
          return e.what();
        }
      });
    };
    std::vector<std::future<std::string>> hung;
    for (int k = 0; k < 2; ++k) hung.push_back(borrow("FROZEN"));
    ASSERT_TRUE(test::Eventually([&] {
      const PoolStats s = manager.Stats("FROZEN");
      return s.waiting == 2 && s.opening == 2;
    }));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::Eventually([&] { return std::chrono::steady_clock::now() - started > kSuspectLogin + 200ms; }));
    for (int k = 0; k < 3; ++k) hung.push_back(borrow("FROZEN"));
    ASSERT_TRUE(test::Eventually([&] { return manager.Stats("FROZEN").waiting == 5; }));
    EXPECT_EQ(manager.Stats("FROZEN").opening, 3u) << "one login more for three callers";

    // A burst on the healthy plant, every caller a login of its own.
    std::vector<std::future<std::string>> burst;
    for (int k = 0; k < 12; ++k) burst.push_back(borrow("HEALTHY"));
    for (auto& b : burst) {
      ASSERT_EQ(b.wait_for(test::kWaitLimit), std::future_status::ready) << "waited for the hung plant's logins";
      EXPECT_EQ(b.get(), "served");
    }
    EXPECT_TRUE(test::Eventually(
        [&] { return manager.LoginsUnderWay() == std::map<std::string, size_t>{{"FROZEN", 3}}; }));
    for (auto& h : hung) EXPECT_EQ(h.wait_for(0ms), std::future_status::timeout) << "the hung logins ended";

    thaw();
    for (auto& h : hung) ASSERT_EQ(h.wait_for(test::kWaitLimit), std::future_status::ready);
  }
}

// A login holding psqlODBC's logins' turn to a server that answers the
// SSL request and then nothing: another plant's login waits for the turn
// only up to its own limit and says why it gave up.
TEST(ConnectionPool, ALoginWaitsForTheLoginsTurnNoLongerThanItsLimit) {
  const int port = test::FreeLoopbackPort();
  const int listener = test::ListenLoopback(port);
  std::atomic<bool> stop{false};
  std::atomic<int> accepted{0};
  std::thread mute([&] {
    std::vector<int> taken;
    while (!stop) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      taken.push_back(fd);
      ++accepted;
      unsigned char request[8];
      pollfd q{fd, POLLIN, 0};
      if (::poll(&q, 1, 5000) > 0 && ::recv(fd, request, sizeof request, 0) == 8 && request[4] == 0x04 &&
          request[5] == 0xd2)
        ::send(fd, "N", 1, MSG_NOSIGNAL);  // no SSL; the startup that follows gets no answer
    }
    for (const int fd : taken) ::close(fd);
  });
  ConnectionParams hung = PgParams(test::SharedCluster());
  hung.server = "127.0.0.1," + std::to_string(port);
  hung.loginTimeoutSeconds = 600;
  auto holder = std::async(std::launch::async, [&] {
    try {
      PhysicalConnection c(hung);
    } catch (const DatabaseError&) {
    }
  });
  // The server check's link, then the driver's login, which holds the turn.
  const bool reached = test::Eventually([&] { return accepted >= 2; });
  ConnectionParams quick = PgParams(test::SharedCluster());
  quick.loginTimeoutSeconds = 1;
  auto second = std::async(std::launch::async, [&]() -> std::string {
    try {
      PhysicalConnection c(quick);
      return "served";
    } catch (const DatabaseError& e) {
      return e.SqlState() + " " + e.what();
    }
  });
  const bool ended = reached && second.wait_for(test::kWaitLimit) == std::future_status::ready;
  stop = true;  // the hung login sees its link closed and ends
  mute.join();
  ::close(listener);
  ASSERT_EQ(holder.wait_for(test::kWaitLimit), std::future_status::ready);
  ASSERT_TRUE(reached) << "no login reached the silent server";
  ASSERT_TRUE(ended) << "waited for the turn past its limit";
  const std::string outcome = second.get();
  EXPECT_EQ(outcome.rfind("08001 ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find("the logins' turn did not come in time"), std::string::npos) << outcome;
}

}  // namespace
}  // namespace vyn::data
