#include "server/data_module.h"

#include <stdexcept>

#include "core/regional.h"
#include "core/register_log.h"
#include "runtime/factory_database.h"
#include "runtime/handler_pool.h"
#include "framework/data/connection.h"
#include "framework/data/connection_pool.h"

namespace vyn {

DataModule::DataModule(Scheduler& loop, DataModuleSettings settings) : loop_(loop), settings_(std::move(settings)) {}

DataModule::~DataModule() { PararMensageria(); }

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

ThreadMensageria* DataModule::Mensageria(const std::string& pDBAlias) const {
  std::lock_guard lock(mutex_);
  const auto it = FMensagerias.find(pDBAlias);
  return it == FMensagerias.end() ? nullptr : it->second.get();
}

std::shared_ptr<ClientProtocol> DataModule::GetMensageria(const std::string& pDBAlias) const {
  const ThreadMensageria* t = Mensageria(pDBAlias);
  return t ? t->Mensageria() : nullptr;
}

bool DataModule::TestConnection() {
  const DataModuleSettings& s = settings_;
  if (Trim(s.database).empty() || Trim(s.server).empty() || Trim(s.user).empty() || Trim(s.password).empty()) {
    RegisterLog::Log("É necessário informar os dados para a conexão com o banco de dados.", LogColor::clRed);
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
    data::Connection test = data::Connection::Direct(p);
    test.Open();
    return true;
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("Não conectou ao banco de dados. ") + e.what(), LogColor::clRed);
    return false;
  }
}

void DataModule::IniciarServico() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = false;
  }
  for (;;) {
    RegisterLog::Log("Iniciando serviço...");
    if (TestConnection()) {
      ConectarMensageria();
      return;
    }
    RegisterLog::Log("Serviço tentará iniciar novamente em 3 segundos...");
    std::unique_lock lock(stopMutex_);
    if (stopSignal_.wait_for(lock, settings_.retryInterval, [&] { return stopping_; })) return;
  }
}

void DataModule::InterromperInicio() {
  {
    std::lock_guard lock(stopMutex_);
    stopping_ = true;
  }
  stopSignal_.notify_all();
}

void DataModule::PararServico() {
  InterromperInicio();
  RegisterLog::Log("Parando serviço...", LogColor::clRed);
  PararMensageria();
}

void DataModule::CriarBancoSeNaoExiste(const std::string& driver, const std::string& server,
                                       const std::string& password, const std::string& user,
                                       const std::string& database) {
  data::ConnectionParams p;
  p.driverName = driver;
  p.server = server;
  p.user = user;
  p.password = password;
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
  manager.AddDefinition(name, p, pool);
}

void DataModule::ConectarMensageria() {
  HandlerPool::Instance().Resume();
  {
    std::lock_guard lock(mutex_);
    FConnectionDefs.clear();
  }
  RegisterLog::Log("Criou dicionário de conexões");
  const DataModuleSettings& s = settings_;
  AdicionarConexao(kDefaultDefinition, s.driverName, s.server, true, s.password, s.user, s.database);
  RegisterLog::Log("Inseriu conexão padrão");

  MemTable bases;
  try {
    data::Connection conn(kDefaultDefinition);
    bases = conn.Query("select * from TDatabase");
  } catch (const std::exception& e) {
    RegisterLog::Log(std::string("Erro em CarregarDatabases: ") + e.what(), LogColor::clRed);
    // Without the list no plant is served: that is not a successful start.
    throw std::runtime_error(std::string("TDatabase não pôde ser lida: ") + e.what());
  }
  RegisterLog::Log("Carregou bases");

  for (size_t r = 0; r < bases.RowCount(); ++r) {
    const std::string id = bases.Get(r, "TDatabase_Id").AsString();
    try {
      AdicionarConexao(id, bases.Get(r, "TDatabase_DriverID").AsString(), bases.Get(r, "TDatabase_Server").AsString(),
                       true, bases.Get(r, "TDatabase_Password").AsString(),
                       bases.Get(r, "TDatabase_UserName").AsString(), bases.Get(r, "TDatabase_Database").AsString());
    } catch (const std::exception& e) {
      // One plant that cannot be reached does not keep the others down.
      RegisterLog::Log("Base " + id + " não iniciada: " + e.what(), LogColor::clRed);
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      FConnectionDefs.push_back(id);
    }
    try {
      ResetOpenReportCloseVersion(id);
    } catch (const std::exception& e) {
      RegisterLog::Log("Base " + id + ": " + e.what(), LogColor::clRed);
    }
  }
  RegisterLog::Log("Adicionou bases no dicionario");
  RegisterLog::Log("Ativou gerenciador de conexões");
  RegisterLog::Log("Criou dicionário de mensagerias");
  for (const std::string& name : ConnectionDefs()) CriarMensageria(name, s.brokerAddress);
  RegisterLog::Log("Iniciou mensagerias");
  SetStatusService(StatusServico::ssConectado);
  RegisterLog::Log("Todos os procedimentos de inicialização foram executados com sucesso", LogColor::clGreen);
}

void DataModule::CriarMensageria(const std::string& alias, const std::string& broker) {
  if (Trim(alias).empty()) return;
  {
    std::lock_guard lock(mutex_);
    if (FMensagerias.count(alias)) return;
  }
  ThreadMensageriaOptions options;
  options.brokerUser = settings_.brokerUser;
  options.brokerPassword = settings_.brokerPassword;
  options.client = settings_.client;
  options.client.port = settings_.brokerPort;
  options.statusFolder = settings_.statusFolder;
  options.clock = settings_.clock;
  options.requestRestart = [this] {
    if (OnRestartRequested) OnRestartRequested();
  };
  bool factory = false;
  try {
    factory = IsFactoryDatabase(kDefaultDefinition, alias);
  } catch (const std::exception& e) {
    RegisterLog::Log("Base " + alias + ": " + e.what(), LogColor::clRed);
  }
  std::unique_ptr<ThreadMensageria> thread;
  try {
    thread = std::make_unique<ThreadMensageria>(loop_, alias, broker, factory, std::move(options));
  } catch (const std::exception& e) {
    RegisterLog::Log(alias + " não conectou à mensageria: " + e.what(), LogColor::clRed);
    return;
  }
  std::lock_guard lock(mutex_);
  FMensagerias.emplace(alias, std::move(thread));
}

void DataModule::PararMensageria() {
  SetStatusService(StatusServico::ssServicoParado);
  std::map<std::string, std::unique_ptr<ThreadMensageria>> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(FMensagerias);
    FConnectionDefs.clear();
  }
  threads.clear();  // each frees its client, then its registries
  // Idle connections go; the definitions stay for the next start.
  data::ConnectionManager::Instance().CloseExpired();
}

}  // namespace vyn
