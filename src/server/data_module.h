#pragma once
// The server's working part: the default database and every plant database
// listed in its TDatabase become pooled connection definitions (databases
// that do not exist yet are created), and each plant gets its messaging
// client with the dispatcher. Also the start and stop actions with the
// connection test that guards the start.
//
// A plant whose set-up fails does not hold the others back: it is tried
// again every minute until it starts or the server stops. A stop during the
// start ends it after the statement under way.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection_params.h"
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
  // Idle connections each definition keeps past the expiry ([BancoSql]
  // ConexoesOciosas, already bounded by MaxHandlers).
  size_t conexoesOciosas = 8;
  // [Mensageria]
  std::string brokerAddress;
  int brokerPort = 1883;
  std::string brokerUser = "vyn_mensageria";
  std::string brokerPassword;
  // Where the clients' PING status files go.
  std::string statusFolder = "Log";
  // Reads the settings file again: called at every start attempt, what it
  // returns replaces these settings (this function aside). Throws when the
  // file cannot be read. Empty: the settings stay as given.
  std::function<DataModuleSettings()> reread;
  // Client timings and clock (tests run them fast).
  ClientProtocol::Options client;
  std::chrono::milliseconds retryInterval{3000};  // between attempts on the default database
  // Between attempts on the plants that did not start, timed on retryTimer
  // (the loop when null).
  std::chrono::milliseconds plantRetryInterval{60000};
  Scheduler* retryTimer = nullptr;
  std::function<TDateTime()> clock;  // the dispatchers' local time; Now() when empty
};

// The [BancoSql] keys the connection test needs that are blank, in the
// order DataBase, Server, User, Password.
std::vector<std::string> DadosDeConexaoEmBranco(const DataModuleSettings& s);
// The log line that names them ("É necessário informar os dados para a
// conexão com o banco de dados. Em branco em [BancoSql]: User, Password");
// empty when none is blank.
std::string FaltamDadosDeConexao(const DataModuleSettings& s);

class DataModule {
 public:
  DataModule(Scheduler& loop, DataModuleSettings settings);
  ~DataModule();
  DataModule(const DataModule&) = delete;
  DataModule& operator=(const DataModule&) = delete;

  // Start action: reads the settings file and tests the default database,
  // every 3 seconds until both succeed (or the start is interrupted), then
  // ConectarMensageria. Errors of ConectarMensageria reach the caller.
  void IniciarServico();
  // Interrupts a start, also one that has not begun yet: it ends after the
  // statement under way. Returns at once.
  void InterromperInicio();
  // Stop action: interrupts the start and waits for it to end, then
  // PararMensageria; a later IniciarServico starts again.
  void PararServico();
  // Tests the default database's login. A stop ends the wait for an attempt
  // that does not answer; the attempt then ends by itself.
  bool TestConnection();
  // Connection tests a stop left behind that have not ended yet; the process
  // must not run its exit handlers under them.
  static int TentativasDeConexaoEmCurso();

  // Sets up the plants; those that fail are tried again every
  // plantRetryInterval until they start or PararMensageria.
  void ConectarMensageria();
  // Ends the plants' retries (after the one under way) and every plant.
  void PararMensageria();
  void SetStatusService(StatusServico status);
  StatusServico Status() const;

  // The client of a plant, or null. The caller shares its ownership.
  std::shared_ptr<ClientProtocol> GetMensageria(const std::string& pDBAlias) const;
  std::vector<std::string> ConnectionDefs() const;
  // The messaging thread of a plant, or null; stopped (no client) once
  // PararMensageria has run.
  std::shared_ptr<ThreadMensageria> Mensageria(const std::string& pDBAlias) const;
  // The plants whose set-up failed and waits for its next attempt.
  std::vector<std::string> BasesPendentes() const;

  // Called when a dispatcher fault needs the process restarted.
  std::function<void()> OnRestartRequested;

  // The fixed name of the default database's connection definition.
  static constexpr const char* kDefaultDefinition = "DBDatabases";

 private:
  // Connects once with `p`; false when the stop came first. Throws the
  // driver's error.
  bool TentarConexao(const data::ConnectionParams& p);
  void AdicionarConexao(const std::string& name, const std::string& driver, const std::string& server,
                        bool ensure, const std::string& password, const std::string& user,
                        const std::string& database);
  void CriarBancoSeNaoExiste(const std::string& driver, const std::string& server, const std::string& password,
                             const std::string& user, const std::string& database);
  // False when the client could not be made (logged).
  bool CriarMensageria(const std::string& alias, const std::string& broker);
  // TDatabase; logged and thrown when it cannot be read.
  MemTable CarregarDatabases();
  // A plant's definition from its TDatabase row (its database created when
  // missing) and the reset of its open reports. Throws when set-up fails.
  void AdicionarBase(const MemTable& bases, size_t row);
  // The same, then its client.
  void IniciarBase(const MemTable& bases, size_t row);
  DataModuleSettings Settings() const;
  // Reads the settings file again; false (logged) when it cannot be read.
  bool LerConfiguracao();
  bool Interrompido();

  struct Retentativa;
  void IniciarRetentativas(std::vector<std::string> pendentes);
  void PararRetentativas();
  void Retentar(const std::shared_ptr<Retentativa>& r);
  void RetentarBases(Retentativa& r);
  void AgendarRetentativa(const std::shared_ptr<Retentativa>& r);
  Scheduler& RetryTimer();

  Scheduler& loop_;
  mutable std::mutex mutex_;
  DataModuleSettings settings_;
  StatusServico status_ = StatusServico::ssIndefinido;
  std::vector<std::string> FConnectionDefs;
  std::map<std::string, std::shared_ptr<ThreadMensageria>> FMensagerias;
  std::shared_ptr<Retentativa> retry_;
  std::thread retryThread_;
  // A stop interrupts the start, which ends after its statement under way.
  std::mutex stopMutex_;
  std::condition_variable stopSignal_;
  bool stopping_ = false;
  int starting_ = 0;  // IniciarServico calls under way
};

}  // namespace vyn
