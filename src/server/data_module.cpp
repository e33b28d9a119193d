/*
 * Brings the message service up over the databases listed in TDatabase and takes it down again.
 * IniciarServico reads the settings and tests the default database until both succeed;
 * ConectarMensageria then registers a connection definition and creates a ThreadMensageria for
 * each plant, and leaves the plants that failed to a retry worker. A stop raises a flag, waits for
 * the starts under way to end, and then tears down the worker and the clients. mutex_ guards the
 * settings, status, plant lists and retry record, while stopMutex_ guards the stop flag and the
 * count of starts.
 */
#include "server/data_module.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <optional>
#include <stdexcept>

#include "core/regional.h"
#include "core/register_log.h"
#include "runtime/factory_database.h"
#include "runtime/handler_pool.h"
#include "runtime/verificacoes_senha.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"

namespace vyn {

// The plants whose set-up failed, and the worker that tries them again.
struct DataModule::Retentativa {
  // Guards pendentes, due, stop and timer. The scheduler and the interval are set before the
  // worker starts and only read afterwards, so they need no lock.
  std::mutex mutex;
  std::condition_variable signal;
  std::vector<std::string> pendentes;
  bool due = false;   // the interval has passed
  bool stop = false;  // the plants are stopping
  Scheduler* scheduler = nullptr;  // times the interval
  std::chrono::milliseconds interval{0};
  TimerId timer = 0;
};

namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

constexpr const char* kInicioCompleto = "Todos os procedimentos de inicialização foram executados com sucesso";

std::string Seconds(std::chrono::milliseconds interval) {
  // Whole seconds, rounded down: 1500 ms is shown as "1".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(interval).count());
}

}  // namespace

DataModule::DataModule(Scheduler& loop, DataModuleSettings settings) : loop_(loop), settings_(std::move(settings)) {}

DataModule::~DataModule() {
  // Same order as PararServico, but the stop flag stays raised, so no start loop goes on while the
  // object is being destroyed.
  InterromperInicio();
  {
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait(lock, [&] { return starting_ == 0; });
  }
  PararMensageria();
}

void DataModule::SetStatusService(StatusServico status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

StatusServico DataModule::Status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::vector<std::string> DataModule::ConnectionDefs() const {
  std::lock_guard lock(mutex_);
  return FConnectionDefs;
}

std::shared_ptr<ThreadMensageria> DataModule::Mensageria(const std::string& pDBAlias) const {
  std::lock_guard lock(mutex_);
  const auto it = FMensagerias.find(pDBAlias);
  return it == FMensagerias.end() ? nullptr : it->second;
}

std::shared_ptr<ClientProtocol> DataModule::GetMensageria(const std::string& pDBAlias) const {
  // The lookup releases mutex_ before the thread object is asked for its client; the shared
  // pointer keeps that object alive meanwhile.
  const std::shared_ptr<ThreadMensageria> t = Mensageria(pDBAlias);
  return t ? t->Mensageria() : nullptr;
}

std::vector<std::string> DataModule::BasesPendentes() const {
  // The record is taken under mutex_ and read under its own mutex, one after the other, so the two
  // locks are not held together here.
  std::shared_ptr<Retentativa> r;
  {
    std::lock_guard lock(mutex_);
    r = retry_;
  }
  if (!r) return {};
  std::lock_guard lock(r->mutex);
  return r->pendentes;
}

DataModuleSettings DataModule::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

bool DataModule::LerConfiguracao() {
  // Copied out so that the callback runs without mutex_ held.
  std::function<DataModuleSettings()> reread = Settings().reread;
  if (!reread) return true;
  DataModuleSettings fresh;
  try {
    fresh = reread();
  } catch (const std::exception& e) {
    // The settings code never puts a password in its messages.
    RegisterLog::Log(std::string("Erro lendo a configuração: ") + e.what(), LogColor::clRed);
    return false;
  }
  // Carried over whatever the callback left in this field, so the next attempt can read the file
  // again.
  fresh.reread = std::move(reread);
  std::lock_guard lock(mutex_);
  // Replaced as a whole and only after a successful read; a failed one keeps the previous
  // settings.
  settings_ = std::move(fresh);
  return true;
}

bool DataModule::Interrompido() {
  std::lock_guard lock(stopMutex_);
  return stopping_;
}

std::vector<std::string> DadosDeConexaoEmBranco(const DataModuleSettings& s) {
  std::vector<std::string> chaves;
  // The order here is the order of the names in the message, and a value of blanks alone counts as
  // missing.
  for (const auto& [chave, valor] : {std::pair{"DataBase", &s.database}, std::pair{"Server", &s.server},
                                     std::pair{"User", &s.user}, std::pair{"Password", &s.password}})
    if (Trim(*valor).empty()) chaves.emplace_back(chave);
  return chaves;
}

std::string FaltamDadosDeConexao(const DataModuleSettings& s) {
  // An empty result means nothing is missing. With user and password blank the message ends in
  // "User, Password".
  const std::vector<std::string> chaves = DadosDeConexaoEmBranco(s);
  if (chaves.empty()) return {};
  std::string lista;
  for (const std::string& c : chaves) lista += (lista.empty() ? "" : ", ") + c;
  return "É necessário informar os dados para a conexão com o banco de dados. Em branco em [BancoSql]: " + lista;
}

namespace {

// Includes attempts that a stop has abandoned, until their threads end.
std::atomic<int> tentativasEmCurso{0};

// One connection test on a thread of its own; what it found, for whoever
// still waits for it.
struct Tentativa {
  std::mutex mutex;
  std::condition_variable fim;
  bool acabou = false;
  std::string erro;  // empty: connected
};

}  // namespace

int DataModule::TentativasDeConexaoEmCurso() { return tentativasEmCurso.load(); }

// A login that gets no answer (a SQL Server instance name nobody resolves
// waits for the driver's own time-out) must not hold up a stop: the attempt
// runs on a thread of its own, and a stop leaves it to end by itself.
bool DataModule::TentarConexao(const data::ConnectionParams& p) {
  // Shared by the waiter and the thread: an abandoned attempt can still store its result after
  // this function has returned.
  auto t = std::make_shared<Tentativa>();
  // Raised before the thread exists, so the count already covers it when the thread starts.
  ++tentativasEmCurso;
  // Captures copies and not this, because the detached thread may outlive the DataModule.
  std::thread([t, p] {
    std::string erro;
    try {
      data::Connection test = data::Connection::Direct(p);
      test.Open();
    } catch (const std::exception& e) {
      erro = e.what();
      // An empty text means connected, so a failure without a message needs one.
      if (erro.empty()) erro = "erro desconhecido";
    }
    {
      std::lock_guard lock(t->mutex);
      t->acabou = true;
      t->erro = std::move(erro);
    }
    t->fim.notify_all();
    --tentativasEmCurso;
  }).detach();
  std::unique_lock lock(t->mutex);
  // Wakes every 100 ms because a stop signals stopSignal_ and not this condition; a silent server
  // thus delays a stop by about that long.
  while (!t->fim.wait_for(lock, std::chrono::milliseconds(100), [&] { return t->acabou; })) {
    if (Interrompido()) {
      RegisterLog::Log("Teste de conexão ao banco de dados abandonado pela parada do serviço", LogColor::clRed);
      return false;
    }
  }
  if (t->erro.empty()) return true;
  // Raised again on the caller's thread, since an exception cannot leave the attempt's own thread;
  // TestConnection logs it.
  throw std::runtime_error(t->erro);
}

bool DataModule::TestConnection() {
  const DataModuleSettings s = Settings();
  if (const std::string falta = FaltamDadosDeConexao(s); !falta.empty()) {
    RegisterLog::Log(falta, LogColor::clRed);
    return false;
  }
  try {
    // The configured engine's own driver: a default database on PostgreSQL
    // is tested as PostgreSQL.
    data::ConnectionParams p;
    p.driverName = s.driverName;
    p.server = s.server;
    p.database = s.database;
    p.user = s.user;
    p.password = s.password;
    return TentarConexao(p);
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("Não conectou ao banco de dados. ") + e.what(), LogColor::clRed);
    return false;
  }
}

void DataModule::IniciarServico() {
  {
    std::lock_guard lock(stopMutex_);
    // PararServico and the destructor wait for this count to return to zero before they tear
    // anything down.
    ++starting_;
  }
  // Lowers the count on every way out, including an exception from ConectarMensageria; otherwise a
  // stop would wait forever.
  struct Ended {
    DataModule& dm;
    ~Ended() {
      {
        std::lock_guard lock(dm.stopMutex_);
        --dm.starting_;
      }
      dm.stopSignal_.notify_all();
    }
  } ended{*this};
  while (!Interrompido()) {
    RegisterLog::Log("Iniciando serviço...");
    // The file is read at every attempt: an admin who corrects it while the
    // service waits needs no restart.
    if (LerConfiguracao() && TestConnection()) {
      ConectarMensageria();
      return;
    }
    RegisterLog::Log("Serviço tentará iniciar novamente em 3 segundos...");
    const std::chrono::milliseconds interval = Settings().retryInterval;
    std::unique_lock lock(stopMutex_);
    // True means a stop, which ends the start at once; a time-out loops. The lock ends with this
    // pass, before Interrompido takes the same mutex.
    if (stopSignal_.wait_for(lock, interval, [&] { return stopping_; })) return;
  }
}

void DataModule::InterromperInicio() {
  {
    std::lock_guard lock(stopMutex_);
    // Set under the lock that the waiters use, so one that has just tested the flag cannot miss
    // the signal.
    stopping_ = true;
  }
  stopSignal_.notify_all();
}

void DataModule::PararServico() {
  InterromperInicio();
  RegisterLog::Log("Parando serviço...", LogColor::clRed);
  {
    // A start under way ends after its statement in flight.
    std::unique_lock lock(stopMutex_);
    stopSignal_.wait(lock, [&] { return starting_ == 0; });
  }
  // Only after the start has ended: a start still running could add clients to the map just
  // emptied.
  PararMensageria();
  std::lock_guard lock(stopMutex_);
  // Lowered last, so that a later IniciarServico can run.
  stopping_ = false;
}

void DataModule::CriarBancoSeNaoExiste(const std::string& driver, const std::string& server,
                                       const std::string& password, const std::string& user,
                                       const std::string& database) {
  // No database is named: the login goes to the server instance, because the database may not
  // exist yet.
  data::ConnectionParams p;
  p.driverName = driver;
  p.server = server;
  p.user = user;
  p.password = password;
  // AdicionarBase quotes this limit in its log line; change both together.
  p.loginTimeoutSeconds = 60;
  data::Connection instance;
  try {
    instance = data::Connection::Direct(p);
    instance.Open();
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro tentando conectar com instância de banco de dados em: " + server + ".\r\r" +
                             e.what());
  }
  const data::SqlDialect& dialect = instance.Dialect();
  bool exists = false;
  try {
    exists = instance.QueryValue(dialect.DatabaseExistsSql(), {{"pDataBase", database}}).AsInteger() > 0;
  } catch (const std::exception& e) {
    throw std::runtime_error("Erro ao verificar existência do banco de dados: " + database + ".\r\r" + e.what());
  }
  if (exists) return;
  // Run one by one in the dialect's order; the first failure ends the loop, and nothing here
  // undoes the statements before it.
  const std::vector<std::string> statements = dialect.CreateDatabaseSql(database);
  for (const std::string& sql : statements) {
    try {
      instance.Execute(sql);
    } catch (const std::exception& e) {
      throw std::runtime_error("Erro ao executar comando de criação de banco de dados: " + database + ".\r\r" +
                               e.what());
    }
  }
}

void DataModule::AdicionarConexao(const std::string& name, const std::string& driver, const std::string& server,
                                  bool ensure, const std::string& password, const std::string& user,
                                  const std::string& database) {
  // Comes first because it throws when the server cannot be used: a plant that fails here adds no
  // definition, and a retry can register corrected data.
  if (ensure) CriarBancoSeNaoExiste(driver, server, password, user, database);
  data::ConnectionManager& manager = data::ConnectionManager::Instance();
  if (manager.HasDefinition(name)) return;  // a second start reuses the first one's
  data::ConnectionParams p;
  p.driverName = driver;
  p.server = server;
  p.database = database;
  p.user = user;
  p.password = password;
  data::PoolOptions pool;
  pool.maxConnections = 10000;
  pool.expireTimeout = std::chrono::milliseconds(10000);
  pool.keepIdle = Settings().conexoesOciosas;
  // Only the ones kept past the expiry are checked for their age; one in
  // steady use is checked after a failure alone.
  pool.validateAfterIdle = pool.expireTimeout;
  manager.AddDefinition(name, p, pool);
}

void DataModule::ConectarMensageria() {
  PararRetentativas();  // a second start without a stop begins afresh
  HandlerPool::Instance().Resume();
  PoolVerificacoesSenha().Resume();
  {
    std::lock_guard lock(mutex_);
    // Filled again by AdicionarBase, so plants of an earlier start do not linger in the list.
    FConnectionDefs.clear();
  }
  RegisterLog::Log("Criou dicionário de conexões");
  const DataModuleSettings s = Settings();
  // Must precede CarregarDatabases, which connects through this definition. A failure here is not
  // caught and ends the start.
  AdicionarConexao(kDefaultDefinition, s.driverName, s.server, true, s.password, s.user, s.database);
  RegisterLog::Log("Inseriu conexão padrão");

  // Without the list no plant is served: that is not a successful start.
  const MemTable bases = CarregarDatabases();
  RegisterLog::Log("Carregou bases");

  // Collects failures from both loops. A row that throws in the first adds nothing to
  // FConnectionDefs for the second to try.
  std::vector<std::string> pendentes;
  for (size_t r = 0; r < bases.RowCount(); ++r) {
    if (Interrompido()) break;
    try {
      AdicionarBase(bases, r);
    } catch (const std::exception& e) {
      // One plant that cannot be reached does not keep the others down.
      const std::string id = bases.Get(r, "TDatabase_Id").AsString();
      RegisterLog::Log("Base " + id + " não iniciada: " + e.what(), LogColor::clRed);
      pendentes.push_back(id);
    }
  }
  // Logs as well as tests, so a true answer must be followed by leaving.
  const auto interrompido = [this] {
    if (!Interrompido()) return false;
    RegisterLog::Log("Início interrompido pela parada do serviço", LogColor::clRed);
    return true;
  };
  if (interrompido()) return;
  RegisterLog::Log("Adicionou bases no dicionario");
  RegisterLog::Log("Ativou gerenciador de conexões");
  RegisterLog::Log("Criou dicionário de mensagerias");
  // Walks a copy of the list, as CriarMensageria takes mutex_ itself.
  for (const std::string& name : ConnectionDefs()) {
    if (interrompido()) return;
    if (!CriarMensageria(name, s.brokerAddress)) pendentes.push_back(name);
  }
  RegisterLog::Log("Iniciou mensagerias");
  // Set even with plants pending: the service counts as connected while the retries go on.
  SetStatusService(StatusServico::ssConectado);
  // Not while a plant is left out: the retries name it, and say so once all are up.
  if (pendentes.empty()) RegisterLog::Log(kInicioCompleto, LogColor::clGreen);
  IniciarRetentativas(std::move(pendentes));
}

MemTable DataModule::CarregarDatabases() {
  try {
    data::Connection conn(kDefaultDefinition);
    return conn.Query("select * from TDatabase");
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("Erro em CarregarDatabases: ") + e.what(), LogColor::clRed);
    // Thrown after logging so the caller decides: ConectarMensageria lets it end the start,
    // RetentarBases waits for the next interval.
    throw std::runtime_error(std::string("TDatabase não pôde ser lida: ") + e.what());
  }
}

void DataModule::AdicionarBase(const MemTable& bases, size_t r) {
  const std::string id = bases.Get(r, "TDatabase_Id").AsString();
  // A server that does not answer holds this up to the login's limit: the log says what it waits for.
  RegisterLog::Log("Base " + id + ": conectando ao servidor " + bases.Get(r, "TDatabase_Server").AsString() +
                   " (banco " + bases.Get(r, "TDatabase_Database").AsString() + ", driver " +
                   bases.Get(r, "TDatabase_DriverID").AsString() + "; até 60 s sem resposta)...");
  AdicionarConexao(id, bases.Get(r, "TDatabase_DriverID").AsString(), bases.Get(r, "TDatabase_Server").AsString(), true,
                   bases.Get(r, "TDatabase_Password").AsString(), bases.Get(r, "TDatabase_UserName").AsString(),
                   bases.Get(r, "TDatabase_Database").AsString());
  {
    std::lock_guard lock(mutex_);
    // Keeps an id from entering twice, as when a plant is retried after its connection worked but
    // its client did not.
    if (std::find(FConnectionDefs.begin(), FConnectionDefs.end(), id) == FConnectionDefs.end())
      FConnectionDefs.push_back(id);
  }
  // A failure here is only logged; the plant is still served.
  try {
    ResetOpenReportCloseVersion(id);
  } catch (const std::exception& e) {
    RegisterLog::Log("Base " + id + ": " + e.what(), LogColor::clRed);
  }
}

void DataModule::IniciarBase(const MemTable& bases, size_t r) {
  // Does for one row what the start does in two loops; an exception from either step leaves the
  // plant pending.
  AdicionarBase(bases, r);
  const std::string id = bases.Get(r, "TDatabase_Id").AsString();
  // Turns the false result into an exception, so RetentarBases handles both kinds of failure in
  // one place.
  if (!CriarMensageria(id, Settings().brokerAddress)) throw std::runtime_error("cliente de mensageria não criado");
}

Scheduler& DataModule::RetryTimer() {
  Scheduler* timer = Settings().retryTimer;
  // Without a timer of its own in the settings, the retry uses the module's main scheduler.
  return timer ? *timer : loop_;
}

void DataModule::IniciarRetentativas(std::vector<std::string> pendentes) {
  if (pendentes.empty()) return;
  // Filled in completely before the worker and the timer can see it.
  auto r = std::make_shared<Retentativa>();
  r->pendentes = std::move(pendentes);
  r->scheduler = &RetryTimer();
  r->interval = Settings().plantRetryInterval;
  RegisterLog::Log("Bases não iniciadas: " + Joined(r->pendentes) + ". Nova tentativa em " + Seconds(r->interval) +
                       " segundos",
                   LogColor::clRed);
  {
    std::lock_guard lock(mutex_);
    retry_ = r;
    // Stored under the same lock as the record, so PararRetentativas finds both or neither. The
    // worker holds its own reference to the record.
    retryThread_ = std::thread([this, r] { Retentar(r); });
  }
  AgendarRetentativa(r);
}

void DataModule::AgendarRetentativa(const std::shared_ptr<Retentativa>& r) {
  // A weak reference, so a timer that fires after the record is gone does nothing.
  std::weak_ptr<Retentativa> weak = r;
  const TimerId id = r->scheduler->After(r->interval, [weak] {
    if (const auto due = weak.lock()) {
      {
        std::lock_guard lock(due->mutex);
        due->due = true;
      }
      due->signal.notify_all();
    }
  });
  bool stopped = false;
  {
    std::lock_guard lock(r->mutex);
    // The id is stored and the stop read under one lock: either PararRetentativas sees this id and
    // cancels it, or this call sees the stop.
    r->timer = id;
    stopped = r->stop;
  }
  if (stopped) r->scheduler->Cancel(id);  // the stop came while it was being set
}

// The retry worker: at each interval, one attempt at every plant still
// pending, until none is left or the plants stop.
void DataModule::Retentar(const std::shared_ptr<Retentativa>& r) {
  // An exception that left the thread function would end the process.
  try {
    for (;;) {
      {
        std::unique_lock lock(r->mutex);
        // The flags guard against spurious wake-ups and keep a signal sent before the wait began;
        // stop is tested first, so it wins over a due attempt.
        r->signal.wait(lock, [&] { return r->due || r->stop; });
        if (r->stop) return;
        r->due = false;
      }
      RetentarBases(*r);
      std::vector<std::string> left;
      {
        std::lock_guard lock(r->mutex);
        // Tested again because a stop may have come during the attempts, and no new timer should
        // follow it.
        if (r->stop) return;
        left = r->pendentes;
      }
      if (left.empty()) {
        RegisterLog::Log(kInicioCompleto, LogColor::clGreen);
        return;
      }
      RegisterLog::Log("Bases não iniciadas: " + Joined(left) + ". Nova tentativa em " + Seconds(r->interval) +
                           " segundos",
                       LogColor::clRed);
      // The next interval begins only when this round is over, so rounds do not overlap however
      // long the logins take.
      AgendarRetentativa(r);
    }
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("Erro nas novas tentativas de iniciar as bases: ") + e.what(), LogColor::clRed);
  }
}

void DataModule::RetentarBases(Retentativa& r) {
  // Works on a copy, so BasesPendentes and a stop need not wait for the lock through slow logins.
  std::vector<std::string> pendentes;
  {
    std::lock_guard lock(r.mutex);
    pendentes = r.pendentes;
  }
  MemTable bases;
  try {
    bases = CarregarDatabases();  // the rows again: an admin may have corrected one
  } catch (const std::exception&) {
    return;  // logged; the next interval tries again
  }
  for (const std::string& id : pendentes) {
    {
      std::lock_guard lock(r.mutex);
      if (r.stop) return;
    }
    RegisterLog::Log("Tentando iniciar novamente a base " + id + "...");
    std::optional<size_t> row;
    for (size_t k = 0; k < bases.RowCount() && !row; ++k)
      if (bases.Get(k, "TDatabase_Id").AsString() == id) row = k;
    bool done = false;
    if (!row) {
      RegisterLog::Log("Base " + id + " não consta mais em TDatabase", LogColor::clRed);
      // A plant removed from the table counts as done, otherwise it would be retried forever.
      done = true;
    } else {
      try {
        IniciarBase(bases, *row);
        RegisterLog::Log("Base " + id + " iniciada", LogColor::clGreen);
        done = true;
      } catch (const std::exception& e) {
        RegisterLog::Log("Base " + id + " não iniciada: " + e.what(), LogColor::clRed);
      }
    }
    // A failed plant stays in the list for the next round.
    if (!done) continue;
    std::lock_guard lock(r.mutex);
    // Removed one at a time, so BasesPendentes follows the progress: with A, B and C pending,
    // starting B leaves A and C.
    r.pendentes.erase(std::remove(r.pendentes.begin(), r.pendentes.end(), id), r.pendentes.end());
  }
}

void DataModule::PararRetentativas() {
  std::shared_ptr<Retentativa> r;
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock, so a second call finds nothing and returns. The join below runs
    // without mutex_, which the worker needs to finish its attempt.
    r = std::move(retry_);
    worker = std::move(retryThread_);
  }
  if (!r) return;
  TimerId timer = 0;
  {
    std::lock_guard lock(r->mutex);
    r->stop = true;
    timer = r->timer;
  }
  r->signal.notify_all();
  r->scheduler->Cancel(timer);
  // Not to be reached from the retry worker itself, as a thread cannot join itself.
  if (worker.joinable()) worker.join();  // after the attempt under way
}

bool DataModule::CriarMensageria(const std::string& alias, const std::string& broker) {
  // A blank alias gets no client but counts as success, so it is not put up for retry.
  if (Trim(alias).empty()) return true;
  {
    std::lock_guard lock(mutex_);
    // An alias that already has a client keeps it, so calling again is harmless.
    if (FMensagerias.count(alias)) return true;
  }
  const DataModuleSettings s = Settings();
  ThreadMensageriaOptions options;
  options.brokerUser = s.brokerUser;
  options.brokerPassword = s.brokerPassword;
  options.client = s.client;
  options.client.port = s.brokerPort;
  options.statusFolder = s.statusFolder;
  options.clock = s.clock;
  // OnRestartRequested is looked up when the request comes, so a callback assigned after this
  // point still counts.
  options.requestRestart = [this] {
    if (OnRestartRequested) OnRestartRequested();
  };
  // Stays false when the lookup fails: the error is logged and the plant is served as a
  // non-factory one.
  bool factory = false;
  try {
    factory = IsFactoryDatabase(kDefaultDefinition, alias);
  } catch (const std::exception& e) {
    RegisterLog::Log("Base " + alias + ": " + e.what(), LogColor::clRed);
  }
  std::shared_ptr<ThreadMensageria> thread;
  try {
    thread = std::make_shared<ThreadMensageria>(loop_, alias, broker, factory, std::move(options));
  } catch (const std::exception& e) {
    RegisterLog::Log(alias + " não conectou à mensageria: " + e.what(), LogColor::clRed);
    return false;
  }
  std::lock_guard lock(mutex_);
  FMensagerias.emplace(alias, std::move(thread));
  return true;
}

void DataModule::PararMensageria() {
  SetStatusService(StatusServico::ssServicoParado);
  // Before the map is emptied, because the retry worker could otherwise add a client afterwards.
  PararRetentativas();
  std::map<std::string, std::shared_ptr<ThreadMensageria>> threads;
  {
    std::lock_guard lock(mutex_);
    // Taken out of the member so that Parar runs without mutex_ held; lookups meanwhile find no
    // client.
    threads.swap(FMensagerias);
    FConnectionDefs.clear();
  }
  // Each lets go of its client, then of its registries, even where someone
  // still holds the thread object.
  for (auto& [alias, thread] : threads) thread->Parar();
  threads.clear();
  // Expired idle connections go (the warm ones stay); the definitions stay
  // for the next start.
  data::ConnectionManager::Instance().CloseExpired();
}

}  // namespace vyn
