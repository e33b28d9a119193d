#pragma once
// Bases of the periodic database threads.
//
// LogThread writes progress lines into a list its host supplies or, without
// one, into a daily file "Log/<NomeArquivo>yyyymmdd.txt" beside the
// executable (Windows-1252, CR LF). DBThread adds a pooled connection of its
// own, opened by connection-definition name, the request for an immediate
// run (ForceExecute, the handler-side type's flag) and the count of finished
// runs. DBMsgThread adds the messaging client and the polling loop every
// database thread runs.
//
// A thread starts only once it is whole: create it with Iniciar<T>(...),
// never start it from a constructor. Terminate stops it within a second: it
// wakes every sleep and wait and cancels the statement in flight, and the
// loops check it per element. Destroying a thread terminates it and waits
// for it first.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/evento_manual.h"
#include "framework/data/connection/connection.h"
#include "messaging/protmsg.h"
#include "runtime/db_threads.h"

namespace vyn {
class ClientProtocol;
}

namespace vyn::dbthreads {

// Local time now; vyn::Now when empty.
using Relogio = std::function<TDateTime()>;

// The host's log list (a window's lines, a terminal). Called under the
// threads' log lock, one line at a time.
class ListaLog {
 public:
  virtual ~ListaLog() = default;
  virtual size_t Count() const = 0;
  virtual void Clear() = 0;
  virtual void Add(const std::string& linha) = 0;
};

class ListaLogMemoria final : public ListaLog {
 public:
  size_t Count() const override;
  void Clear() override;
  void Add(const std::string& linha) override;
  std::vector<std::string> Linhas() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> linhas_;
};

// Process-wide flags that keep runs apart: the indicator and scheduling
// threads share the calculation flag, the statistics thread has its own.
// Reservar... tests and sets in one step; false when the flag was taken.
void DefinirCalculoEmExecucao(bool valor);
bool CalculoEmExecucao();
bool ReservarCalculo();
void DefinirEstatisticaEmExecucao(bool valor);
bool EstatisticaEmExecucao();
bool ReservarEstatistica();

// Raised by a run body that has logged its own error lines: the loop counts
// the run as failed without logging it again.
class ErroRegistrado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LogThread {
 public:
  virtual ~LogThread();
  LogThread(const LogThread&) = delete;
  LogThread& operator=(const LogThread&) = delete;

  // Runs Execute on a thread of its own; only the first call does anything.
  void Start();
  // Returns at once; the thread ends within a second.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  // Until Execute has returned (at once when never started).
  void WaitFor();

  // One line: into the list when there is one (emptied first once it holds
  // more than 500 lines; CR LF becomes a blank, other LFs go), else appended
  // to the day's file as it stands. The file never throws: a failure costs
  // the line and one line on stderr until a line gets through again.
  void LogMessage(std::string_view texto);
  // The lines of an error, one LogMessage each; none once the thread is
  // stopping: the stop cancels the statement in flight, and what fails
  // after it is no fault of the run to report.
  void LogErro(std::initializer_list<std::string_view> linhas);
  std::shared_ptr<ListaLog> LogMessages() const;
  void SetLogMessages(std::shared_ptr<ListaLog> lista);
  std::string NomeArquivo() const;
  void SetNomeArquivo(std::string nome);

  // Where the day files go: "Log" beside the executable unless set; empty
  // restores that.
  static void SetPastaLog(std::string pasta);
  static std::string PastaLog();

  TDateTime Agora() const;

 protected:
  LogThread(std::shared_ptr<ListaLog> log, Relogio relogio);
  virtual void Execute() = 0;
  // On the terminating thread, after the flag is set.
  virtual void AoTerminar() {}
  // Sleeps for the time given or until Terminate; true when terminated.
  bool Dormir(std::chrono::milliseconds tempo);
  // Each concrete destructor calls it first: Execute uses its members.
  void Encerrar();

 private:
  void Run() noexcept;
  void GravarArquivo(std::string_view texto) noexcept;

  Relogio relogio_;
  mutable std::mutex mutex_;  // lista_, nomeArquivo_, thread state
  std::condition_variable acordar_;
  std::shared_ptr<ListaLog> lista_;
  std::string nomeArquivo_;
  std::atomic<bool> terminated_{false};
  bool iniciada_ = false;
  bool concluida_ = false;
  std::thread thread_;
};

// A thread of kind T created whole, then started.
template <class T, class... A>
std::unique_ptr<T> Iniciar(A&&... args) {
  auto thread = std::make_unique<T>(std::forward<A>(args)...);
  thread->Start();
  return thread;
}

class DBThread : public LogThread, public virtual ::vyn::DBThread {
 public:
  ~DBThread() override;

  const std::string& ConnectionDef() const { return connectionDef_; }
  ETipoCampoBlob TipoCampoBlob() const { return tipoCampoBlob_; }
  // The thread's own connection, for its own thread only. Throws when the
  // last reconnection failed.
  data::Connection& SQLConnection();
  // Gives the connection back to its pool and borrows another; when that
  // fails no connection is left and the error passes on.
  void Reconectar();

  // The run interval as a time text ("00:20:00"); a text that is no time
  // of day throws std::invalid_argument naming it, the last valid value
  // staying.
  std::string IntervaloExecucao() const;
  void SetIntervaloExecucao(const std::string& texto);

  // Runs finished, with or without error, and the last one's error (empty
  // when it succeeded).
  uint64_t ExecucoesConcluidas() const;
  std::string UltimoErro() const;
  // True once `n` runs have finished; false when the limit passed first.
  bool AguardarExecucoes(uint64_t n, std::chrono::milliseconds limite) const;
  // The rows the last finished run changed through its connection.
  int64_t UltimasLinhasAlteradas() const;

 protected:
  // Opens the connection: an unknown definition or an unreachable database
  // throws the database's message. ForceExecute starts false.
  DBThread(std::string connectionDef, std::shared_ptr<ListaLog> log, Relogio relogio,
           std::string intervalo = "00:20:00");
  void AoTerminar() override;
  // Waits for the event: true when it was set, false on time-out or stop.
  bool AguardarEvento(EventoManual& evento, std::chrono::milliseconds limite);
  TDateTime Intervalo() const;
  void RegistrarExecucao(std::string erro, int64_t linhasAlteradas = 0);
  // Whether the connection holds an open transaction (from any thread).
  bool ConexaoEmTransacao() const;

 private:
  const std::string connectionDef_;
  mutable std::mutex conexaoMutex_;  // conexao_ and evento_ as seen by Terminate
  std::unique_ptr<data::Connection> conexao_;
  EventoManual* evento_ = nullptr;
  ETipoCampoBlob tipoCampoBlob_ = ETipoCampoBlob::tcVarbinary;
  mutable std::mutex intervaloMutex_;
  std::string intervaloTexto_;
  TDateTime intervalo_ = 0;
  mutable std::mutex execucoesMutex_;
  mutable std::condition_variable execucoesCond_;
  uint64_t execucoes_ = 0;
  std::string ultimoErro_;
  int64_t linhasAlteradas_ = 0;
};

class DBMsgThread : public DBThread {
 public:
  std::shared_ptr<ClientProtocol> MsgConnection() const { return cliente_; }
  bool MessagingIntegration() const { return integracao_; }
  // Hands the message to the client under the send lock shared by every
  // database thread; nothing without a client or with messaging off.
  virtual void EnviarProtMsg(const ProtMsg& mensagem);
  // What the run in progress, or else the last one, handed to the client:
  // "Tipo/Acao para IDDestino", with " (xN)" when sent more than once.
  std::vector<std::string> Enviadas() const;

 protected:
  DBMsgThread(std::string connectionDef, std::shared_ptr<ListaLog> log, std::shared_ptr<ClientProtocol> cliente,
              bool integracao, Relogio relogio, std::string intervalo = "00:20:00");

  // The texts and steps of one thread's polling loop.
  struct Ciclo {
    enum class Reserva { kNenhuma, kCalculo, kEstatistica };
    Reserva reserva = Reserva::kNenhuma;
    std::string atrasoInicial = "00:20:00";  // the first run comes this long after the start
    std::string textoTransacao;              // "Transação em ..."
    std::string textoInicio;                 // "Iniciando ... em "
    std::string textoErro;
    std::string textoFim;                    // "Terminando ... em "
    std::string textoAguardando;             // after "Aguardando " + interval
    std::function<void()> corpo;
    std::function<void()> aposExecucao;      // after every run, whatever happened
    // When a run is due and allowed, before the flag is reserved; false
    // sends the loop back to its test.
    std::function<bool()> antesDaReserva;
  };
  // Polls every 100 ms until terminated: a run is due when more than the
  // interval passed since the last one (whole durations) or ForceExecute is
  // set (taken when the run starts), the execution window allows it and the
  // flag can be reserved. Each run reconnects first; its errors, a failed
  // reconnection included, are logged and the next due run tries again.
  void ExecutarCiclo(const Ciclo& ciclo);

 private:
  // Runs once; the moment it ended, from which the next run counts.
  TDateTime ExecutarUma(const Ciclo& ciclo);
  // The open-transaction report, on the client's event of its own.
  void RelatarTransacao(const std::string& texto);

  std::shared_ptr<ClientProtocol> cliente_;
  bool integracao_;
  mutable std::mutex enviadasMutex_;
  std::vector<std::pair<std::string, size_t>> enviadas_;  // in the order first sent
};

}  // namespace vyn::dbthreads
