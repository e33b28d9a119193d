/*
 * Runs statements over one physical link, either borrowed from a pool under a definition name or
 * opened from explicit settings. Query, Execute and StartTransaction get the link from Live, which
 * opens it on first use and replaces a broken one outside a transaction. While StatementTrace is
 * rendering, they only note the statement and return before needing a link. A transaction marked
 * lost stays marked in perdida_ until a rollback, a close or a new start, and Commit refuses it
 * meanwhile.
 */
#include "framework/data/connection/connection.h"
#include "framework/data/connection/statement_trace.h"

#include "core/regional.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/physical_connection.h"

namespace vyn::data {

// The cancel signal exists from construction, so Cancel also works before the first Open.
Connection::Connection() : manager_(&ConnectionManager::Instance()), cancel_(std::make_unique<CancelSignal>()) {}

Connection::Connection(std::string connectionDefName, ConnectionManager* manager)
    : defName_(std::move(connectionDefName)),
      manager_(manager ? manager : &ConnectionManager::Instance()),
      cancel_(std::make_unique<CancelSignal>()) {}

Connection::~Connection() { Close(); }

// The link holds a raw pointer to the cancel signal. Moving the unique_ptr keeps the signal at the
// same address, so that pointer stays valid.
Connection::Connection(Connection&& other) noexcept
    : defName_(std::move(other.defName_)),
      direct_(std::move(other.direct_)),
      manager_(other.manager_),
      physical_(std::move(other.physical_)),
      limits_(other.limits_),
      cancel_(std::move(other.cancel_)),
      perdida_(std::move(other.perdida_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Must come first: the old link goes back under the old name and manager, and lets go of the
    // old cancel signal before that is destroyed.
    Close();
    defName_ = std::move(other.defName_);
    direct_ = std::move(other.direct_);
    manager_ = other.manager_;
    physical_ = std::move(other.physical_);
    limits_ = other.limits_;
    cancel_ = std::move(other.cancel_);
    perdida_ = std::move(other.perdida_);
  }
  return *this;
}

Connection Connection::Direct(ConnectionParams params) {
  // Called for its exception alone, so an unsupported driver name fails here and not at the first
  // Open.
  DriverKindFromName(params.driverName);
  Connection c;
  c.direct_ = std::move(params);
  return c;
}

void Connection::SetConnectionDefName(std::string name) {
  // Close reads direct_ and defName_ to decide where the link goes. Were they changed first, a
  // direct link would be released to a pool.
  Close();
  direct_.reset();
  defName_ = std::move(name);
}

ConnectionParams Connection::Settings() const {
  if (direct_) return *direct_;
  if (defName_.empty()) throw DatabaseError("the connection has no connection definition");
  const auto params = manager_->Definition(defName_);
  if (!params) throw DatabaseError("connection definition '" + defName_ + "' does not exist");
  return *params;
}

void Connection::Open() {
  if (physical_ || StatementTrace::Rendering()) return;
  if (direct_) {
    physical_ = std::make_unique<PhysicalConnection>(*direct_);
  } else {
    if (defName_.empty()) throw DatabaseError("the connection has no connection definition");
    physical_ = manager_->Acquire(defName_);
  }
  physical_->SetCancelSignal(cancel_.get());
}

void Connection::Cancel() {
  if (cancel_) cancel_->Cancel();
}

void Connection::ResetCancel() {
  if (cancel_) cancel_->Reset();
}

void Connection::Close() {
  // Ahead of the early return, so a connection without a link drops its mark as well.
  perdida_.reset();
  if (!physical_) return;
  // The signal belongs to this object, so a link going back to the pool must not keep pointing to
  // it.
  physical_->SetCancelSignal(nullptr);
  if (direct_) {
    physical_.reset();
    return;
  }
  manager_->Release(defName_, std::move(physical_));
}

const SqlDialect& Connection::Dialect() const {
  if (const SqlDialect* rendering = StatementTrace::Rendering()) return *rendering;
  if (physical_) return physical_->Dialect();
  // Without a link the driver name in the settings is enough, so asking for the dialect opens
  // nothing.
  return DialectFor(DriverKindFromName(Settings().driverName));
}

std::string Connection::DatabaseKey() const {
  const ConnectionParams p = Settings();
  const ServerAddress a = ParseServer(p.server);
  // Driver and server parts are folded in case, the database name is kept as written. "mssql" with
  // "SRV\Fab,1433" and database "Plant" gives "MSSQL|srv|fab|1433|Plant". The user is not part of
  // the key.
  return UpperCase(Trim(p.driverName)) + "|" + LowerCase(a.host) + "|" + LowerCase(a.instance) + "|" +
         std::to_string(a.port) + "|" + p.database;
}

PhysicalConnection& Connection::Live() {
  // A link that broke is replaced, unless a transaction was on it: that
  // work is lost and the caller must hear so.
  if (physical_ && !physical_->InTransaction() && !physical_->Usable()) Close();
  Open();
  // Open leaves physical_ null while rendering, so callers must check Rendering before they come
  // here.
  return *physical_;
}

MemTable Connection::Query(std::string_view sql, const Params& params) {
  // Noted before it runs, so a statement that fails is in the trace too.
  StatementTrace::Note(TracedStatement::Kind::kQuery, sql, &params);
  MemTable table;
  if (StatementTrace::Rendering()) return table;
  Live().Run(sql, params, &table, limits_);
  return table;
}

namespace {
// One counter per thread, shared by every Connection used on it.
thread_local int64_t linhasAlteradas = 0;
}  // namespace

int64_t Connection::Execute(std::string_view sql, const Params& params) {
  StatementTrace::Note(TracedStatement::Kind::kExecute, sql, &params);
  if (StatementTrace::Rendering()) return 0;
  const int64_t n = Live().Run(sql, params, nullptr, limits_);
  // The test keeps the -1 of an unknown count out of the sum. A later rollback does not take rows
  // out again.
  if (n > 0) linhasAlteradas += n;
  return n;
}

int64_t Connection::LinhasAlteradasNestaThread() { return linhasAlteradas; }

Value Connection::QueryValue(std::string_view sql, const Params& params) {
  const MemTable table = Query(sql, params);
  // No row and a NULL in the first cell look the same to the caller.
  if (table.IsEmpty() || table.ColumnCount() == 0) return Value::Null();
  return table.Get(0, 0);
}

void Connection::StartTransaction() {
  StatementTrace::Note(TracedStatement::Kind::kStartTransaction);
  if (StatementTrace::Rendering()) return;
  Live().StartTransaction();
  perdida_.reset();
}

void Connection::Commit() {
  if (StatementTrace::Rendering()) return StatementTrace::Note(TracedStatement::Kind::kCommit);
  if (perdida_) {
    // Built before the rollback, which clears the cause it is made from.
    const DatabaseError erro = ErroTransacaoPerdida();
    try {
      Rollback();
    } catch (const std::exception&) {
      // The link may be gone too; the transaction ends with it all the same.
    }
    throw erro;
  }
  // Does not go through Live: a freshly opened link would have no transaction to commit.
  if (!physical_) throw DatabaseError("no transaction is active");
  StatementTrace::Note(TracedStatement::Kind::kCommit);
  physical_->Commit();
}

void Connection::Rollback() {
  StatementTrace::Note(TracedStatement::Kind::kRollback);
  perdida_.reset();
  if (physical_) physical_->Rollback();
}

bool Connection::InTransaction() const { return physical_ && physical_->InTransaction(); }

void Connection::MarcaTransacaoPerdida(const DatabaseError& causa) {
  // The first cause wins; later failures usually follow from it.
  if (!perdida_) perdida_ = causa;
}

DatabaseError Connection::ErroTransacaoPerdida() const {
  const DatabaseError causa = perdida_.value_or(DatabaseError("unknown cause"));
  // Whatever the cause said, the caller hears of a transaction gone.
  const bool diz = causa.DoomsTransaction();
  // A cause that does not itself doom the transaction gets state 25000, whose class 25 makes
  // TransactionGone answer true.
  return DatabaseError(std::string("the transaction was lost (a block could not be undone): ") + causa.what(),
                       diz ? causa.SqlState() : "25000", diz ? causa.NativeCode() : 0);
}

// The sibling has its own link, limits and cancel signal, so it takes no part in this object's
// transaction.
Connection Connection::Sibling() const {
  if (direct_) return Direct(*direct_);
  return Connection(defName_, manager_);
}

}  // namespace vyn::data
