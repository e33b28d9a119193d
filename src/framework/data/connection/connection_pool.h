#pragma once
// Connection definitions by name, and the pool of live connections behind
// each, shared by every thread of the process.
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/connection_params.h"
#include "framework/data/connection/physical_connection.h"

namespace vyn::data {

struct PoolOptions {
  size_t maxConnections = 100;                         // live connections per definition
  std::chrono::milliseconds expireTimeout{10000};      // an idle connection older than this is closed
  // The most recently used idle connections, up to this many, stay past the
  // expiry, so a burst after a pause does not pay one login per request.
  size_t keepIdle = 0;
  std::chrono::milliseconds acquireTimeout{30000};     // wait for a free one before giving up
  // Idle longer: one round trip before lending it. Also checked whatever
  // the time: one whose last statement failed, and one with no statement
  // gone well since another connection of the definition lost its link
  // (the server went away), even when it was in use and given back since.
  std::chrono::milliseconds validateAfterIdle{1000};
  // Logins under way at once. A caller that finds no idle connection sets
  // one off and takes whichever comes first, a connection given back or a
  // finished login: statements are short, logins are costly to the server
  // and (psqlODBC's) take turns in the process, so a burst is served by the
  // returns while the pool grows beside it. Once a caller has waited longer
  // than the last login took, more logins start beside these (up to
  // maxConnections): what comes back does not serve the burst in time.
  size_t maxOpening = 4;
};

struct PoolStats {
  size_t idle = 0;
  size_t inUse = 0;
  size_t waiting = 0;  // callers of Acquire waiting for a connection
  size_t opening = 0;  // logins under way (each for whoever waits when it ends)
  size_t peakOpening = 0;  // the most logins under way at once so far
};

// What a caller of Acquire that found nothing to lend sees of its pool. The
// pool's waits are decided from it alone (PlanWait), so a test can drive them.
struct PoolView {
  using Clock = std::chrono::steady_clock;
  Clock::time_point now;
  Clock::time_point callerStart;  // when this caller's Acquire began
  // When the first login this caller set off started; empty before one.
  std::optional<Clock::time_point> ownLogin;
  size_t inUse = 0;
  size_t opening = 0;
  size_t waiting = 0;  // the other callers waiting
  std::vector<Clock::time_point> loginStarts;  // of the logins under way
  Clock::duration loginTime{};  // the last good login's; zero before one
  bool lastLoginFailed = false;
  // A login set off while the definition was suspect has not ended yet.
  bool suspectLoginUnderWay = false;
};

enum class WaitReason {
  kFull,            // every connection lent or logging in: waits for one back
  kLoginStarted,    // set a login off, waits for it or for one back
  kLoginsAtBound,   // as many logins under way as it may have: waits for them
  kSuspect,         // the last login failed or one hangs: one more at most until one ends
  kGaveUp,          // its deadline passed
};

struct WaitPlan {
  WaitReason reason = WaitReason::kLoginsAtBound;
  bool startLogin = false;
  bool suspect = false;  // the login it sets off counts as the one more
  PoolView::Clock::time_point until;     // looks again then at the latest
  PoolView::Clock::time_point deadline;  // gives up then
  bool full = false;  // the deadline's error: all connections in use
};

// A login under way longer than this makes its definition suspect.
inline constexpr std::chrono::seconds kSuspectLogin{1};

// The next step of a caller that found nothing to lend.
WaitPlan PlanWait(const PoolView& view, const PoolOptions& options, int loginTimeoutSeconds);

// Whom the calling thread borrows for while it lives (the handler pool names
// the client whose request runs): a connection given back goes to the
// waiter whose requester holds the fewest, so one client's burst does not
// keep another client's single request waiting behind it.
class PoolRequester {
 public:
  explicit PoolRequester(std::string requester);
  ~PoolRequester();
  PoolRequester(const PoolRequester&) = delete;
  PoolRequester& operator=(const PoolRequester&) = delete;
  // Outside any, a name of the thread's own: each database thread or other
  // borrower is a requester of its own.
  static const std::string& Current();

 private:
  std::string previous_;
};

class ConnectionManager {
 public:
  // The process's manager, as the data module, handlers and routines share it.
  static ConnectionManager& Instance();

  ConnectionManager() = default;
  // Waits for the logins under way (bounded by the login time-out). A
  // process that must end sooner asks LoginsUnderWay first and quits
  // without its exit handlers.
  ~ConnectionManager();
  ConnectionManager(const ConnectionManager&) = delete;
  ConnectionManager& operator=(const ConnectionManager&) = delete;

  // Adds a definition; false, and nothing changed, when the name (in any
  // letter case) is taken. Throws DatabaseError for a driver name neither
  // engine answers to.
  bool AddDefinition(const std::string& name, const ConnectionParams& params, const PoolOptions& options = {});
  bool HasDefinition(std::string_view name) const;
  std::optional<ConnectionParams> Definition(std::string_view name) const;
  // Drops a definition and its idle connections; borrowed ones are closed
  // when they come back.
  void RemoveDefinition(std::string_view name);
  void RemoveAll();

  // A live connection of the definition: an idle one (checked when it sat
  // long), else the first to come back or to finish logging in, a login
  // being set off while below the bound and with few under way. Throws
  // DatabaseError when the name is unknown, the login it waits on fails or
  // the wait runs out.
  std::unique_ptr<PhysicalConnection> Acquire(std::string_view name);
  // Gives a borrowed connection back: kept when still good (handed at once
  // to the waiter whose requester holds the fewest, the oldest of those
  // first), else closed.
  void Release(std::string_view name, std::unique_ptr<PhysicalConnection> connection);

  // Closes idle connections past their expiry (Acquire does it too, for
  // its definition alone); returns how many.
  size_t CloseExpired();
  PoolStats Stats(std::string_view name) const;
  // The logins still running, by definition (one removed by its last name).
  std::map<std::string, size_t> LoginsUnderWay() const;

 private:
  struct Waiter {
    std::string requester;
    std::condition_variable wake;
    std::unique_ptr<PhysicalConnection> handed;  // given back by another, lent to this one
  };
  struct Pool {
    ConnectionParams params;
    PoolOptions options;
    std::vector<std::unique_ptr<PhysicalConnection>> idle;  // most recent last
    size_t inUse = 0;
    size_t opening = 0;
    size_t peakOpening = 0;
    size_t waiting = 0;
    uint64_t generation = 0;
    // How long the last login that went well took; zero before the first.
    std::chrono::steady_clock::duration loginTime{};
    bool lastLoginFailed = false;
    std::vector<std::chrono::steady_clock::time_point> loginStarts;  // of the logins under way
    bool suspectLoginUnderWay = false;  // see PoolView
    std::string name;
    // Failed logins so far, and the last one's error: who waited on a
    // login hears why it failed, not a time-out.
    uint64_t loginFailures = 0;
    std::string loginError;
    std::string loginState;
    long loginNative = 0;
    // Callers waiting, oldest first, each woken on its own: a connection
    // given back to it, a login ended or the definition went.
    std::list<Waiter*> waiters;
    // Connections lent, by requester, and whom each went to.
    std::map<std::string, size_t> lentBy;
    std::map<const PhysicalConnection*, std::string> lentTo;
    // When a connection last came back with its link lost.
    PhysicalConnection::Clock::time_point linkLost{};
    bool removed = false;  // a login that ends after this closes its connection
  };
  static std::string Key(std::string_view name);
  static void Lend(Pool& pool, const PhysicalConnection& connection, const std::string& requester);
  static void Unlend(Pool& pool, const PhysicalConnection& connection);
  static void WakeAll(Pool& pool);
  // Under the lock: a good connection to the waiter whose requester holds
  // the fewest (the oldest of those), else to the idle ones.
  static void GiveLocked(Pool& pool, std::unique_ptr<PhysicalConnection> connection);
  void ExpireLocked(Pool& pool, std::vector<std::unique_ptr<PhysicalConnection>>& closing);
  // Under the lock: one more login for the pool, on a thread of its own.
  void StartLoginLocked(const std::shared_ptr<Pool>& pool);
  void Login(const std::shared_ptr<Pool>& pool, ConnectionParams params, uint64_t tag,
             std::chrono::steady_clock::time_point started);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Pool>> pools_;
  uint64_t generations_ = 0;
  size_t logins_ = 0;  // login threads still running, in every pool
  std::map<std::string, size_t> loginsBy_;  // the same, by definition
  std::condition_variable loginsEnded_;
};

}  // namespace vyn::data
