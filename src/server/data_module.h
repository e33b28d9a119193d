#pragma once
// The server's working part: the default database and every plant database
// listed in its TDatabase become pooled connection definitions (databases
// that do not exist yet are created), and each plant gets its messaging
// client with the dispatcher. Also the start and stop actions with the
// connection test that guards the start.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "server/thread_mensageria.h"

namespace vyn {

enum class StatusServico { ssIndefinido, ssServicoParado, ssConectando, ssConectado };

struct DataModuleSettings {
  // [BancoSql]
  std::string driverName = "MSSQL";
  std::string database = "JUV";
  std::string server = "LOCALHOST\\SQLEXPRESS";
  std::string user = "sa";
  std::string password;
  // [Mensageria]
  std::string brokerAddress;
  int brokerPort = 1883;
  std::string brokerUser = "vyn_mensageria";
  std::string brokerPassword;
  // Where the clients' PING status files go.
  std::string statusFolder = "Log";
  // Client timings and clock (tests run them fast).
  ClientProtocol::Options client;
  std::chrono::milliseconds retryInterval{3000};
  std::function<TDateTime()> clock;  // the dispatchers' local time; Now() when empty
};

class DataModule {
 public:
  DataModule(Scheduler& loop, DataModuleSettings settings);
  ~DataModule();
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;

  // Start action: tests the default database every 3 seconds until it
  // answers (or Stop is called), then ConectarMensageria. Errors of
  // ConectarMensageria reach the caller.
  void IniciarServico();
  // Ends a start that waits for the database (it returns at once).
  void InterromperInicio();
  // Stop action: ends a start still waiting, then PararMensageria.
  void PararServico();
  bool TestConnection();

  void ConectarMensageria();
  void PararMensageria();
  void SetStatusService(StatusServico status);
  StatusServico Status() const;

  // The client of a plant, or null.
  std::shared_ptr<ClientProtocol> GetMensageria(const std::string& pDBAlias) const;
  std::vector<std::string> ConnectionDefs() const;
  ThreadMensageria* Mensageria(const std::string& pDBAlias) const;

  // Called when a dispatcher fault needs the process restarted.
  std::function<void()> OnRestartRequested;

  // The fixed name of the default database's connection definition.
  static constexpr const char* kDefaultDefinition = "DBDatabases";

 private:
  void AdicionarConexao(const std::string& name, const std::string& driver, const std::string& server,
                        bool ensure, const std::string& password, const std::string& user,
                        const std::string& database);
  void CriarBancoSeNaoExiste(const std::string& driver, const std::string& server, const std::string& password,
                             const std::string& user, const std::string& database);
  void CriarMensageria(const std::string& alias, const std::string& broker);

  Scheduler& loop_;
  DataModuleSettings settings_;
  mutable std::mutex mutex_;
  StatusServico status_ = StatusServico::ssIndefinido;
  std::vector<std::string> FConnectionDefs;
  std::map<std::string, std::unique_ptr<ThreadMensageria>> FMensagerias;
  // A start that waits for the database is ended by the stop.
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
};

}  // namespace vyn
