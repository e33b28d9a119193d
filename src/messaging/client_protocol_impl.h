#pragma once
// Inside of ClientProtocol, shared by its session, routing and chunking parts.
// Not for other code.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/timer_thread.h"
#include "messaging/chunk_reassembly.h"
#include "messaging/client_protocol.h"
#include "messaging/client_routing_queue.h"
#include "messaging/ids.h"

namespace vyn {

// Lets owner events run until shutdown, and makes shutdown wait for the ones
// running on other threads (re-entrant: a thread inside an event may shut down).
class EventGate {
 public:
  bool Enter();
  void Leave();
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int active_ = 0;
};

ReassemblyLimits ReassemblyLimitsOf(const ClientProtocolTiming& timing);

struct ClientProtocol::Impl : std::enable_shared_from_this<Impl> {
  Impl(ClientProtocol& owner, Scheduler& loop, Options options);

  ~Impl();          // lists still waiting no longer count to the output bound
  void Start();     // timers and the first component; after construction
  void Shutdown();  // the destructor's work

  // --- session (loop thread unless said otherwise) ---
  void ResetComponent();  // any thread
  std::shared_ptr<MqttComponent> Component() const;
  void Attempt(const std::string& entry);  // any thread, under sessionMu
  void TryConnect();
  void StatusChanged(uint64_t serial, MqttConnectionStatus status);
  void PingStrategy();
  void PublishReceived(uint64_t serial, const std::string& topic, const std::string& payload);
  // Network thread: a publication or status change waits for the loop,
  // liveness questions and answers ahead of the rest (see TakeArrival).
  void Arrived(uint64_t serial, std::string topic, std::string payload);
  void StatusArrived(uint64_t serial, MqttConnectionStatus status);
  void OutputDropped(size_t messages, size_t bytes, size_t destinations);
  struct Arrival;
  void TakeArrival();
  void PostTaker();  // under arrivalsMu: the loop takes the next arrival
  std::vector<std::string> ArrivalDropLines(TDateTime now);  // under arrivalsMu: the lines, when due
  void AnswerIsLive(ProtMsg msg);
  void ExternarMensagem(const ProtMsg& msg);
  void SendMessageLocal(const ProtMsg& msg, const std::string& pDestino);  // any thread
  void Log(LogType type, const std::string& text);                         // any thread
  TDateTime NowTime() const;

  // What pool tasks and timers need of the client: never through `owner`,
  // which may already be gone while a task still runs.
  std::string SessionID() const;
  std::string NomeInstanciaValue() const;
  ProClienteDescricao Descritor() const;
  void Send(const ProtMsg& msg);
  void Send(const std::string& destino, const std::string& tipo, const std::string& acao,
            const std::string& mensagem);
  void SendOrdered(std::vector<ProtMsg> msgs);  // any thread
  // Where the sends of a thread start: a sender past its share of the
  // process's output bound waits (MqttComponent::WaitForOutputRoom).
  void WaitForOutputRoom();
  // Routed and published on the calling thread, ahead of the bulk output
  // waiting to be written (pings and their answers, liveness answers).
  void SendAhead(ProtMsg msg);
  void WorkOrdered();                           // the pool task of the ordered sends
  void SendInOrder(std::vector<ProtMsg>& msgs);
  void DropConnection();
  // A send dropped because no session is up: counted for the next session's line.
  void CountOffline(const ProtMsg& msg);
  // Runs fn with the owner's events unless shutting down.
  template <class Fn>
  void WithOwner(Fn&& fn) {
    if (!gate.Enter()) return;
    struct Leave {
      EventGate& g;
      ~Leave() { g.Leave(); }
    } leave{gate};
    fn(owner);
  }

  // --- routing and router protocol ---
  void RegisterWithRouter();
  // Whether a router message comes from where the router publishes (always,
  // without configured router IDs); others are dropped with a log line.
  bool FromRouter(const std::string& topic, const ProtMsg& msg);
  void HandleRouterMessage(const ProtMsg& msg);
  void Credencial();
  void CredencialWindowClosed();
  // Stopped by the router for a taken unique name: back on the broker later.
  void StopForTakenName(const ProtMsg& msg);
  void RetryAfterTakenName();
  void SendMessageProc(ProtMsg msg, bool direct, const std::string& target);  // any thread
  void SendToRoutes(ProtMsg msg);  // to the routes the table holds for its destination
  void ClearRoutes();  // routes and the unrouted queue
  void SendRouterAdd();
  void PesquisaRota(const std::string& nome);
  // Whether a route matches the name; with point-to-point delivery a second
  // match is an error.
  bool ExisteRota(const std::string& name);
  bool AnyRouteMatches(const std::string& name) const;
  bool KnowsRouteId(const std::string& id) const;
  void AdicionarRota(const std::string& info);
  void ReadSearchResult(const ProtMsg& msg);
  // False when the client was stopped for good by the router.
  bool HandleDel(const ProtMsg& msg);
  void WorkUnroutedQueue();
  void ScheduleUnroutedWork();  // one queue walk on the pool, unless one waits already
  void QueueUnrouted(ProtMsg msg);
  // A routed message whose destination still has messages waiting (or being
  // sent by a walk) queues behind them; false when none wait.
  bool QueueBehindWaiting(ProtMsg& msg);
  // Under queueMu: the count, when a line is due, and the last destination.
  size_t UnroutedDropsToLog(TDateTime now, std::string& last);
  void LogUnroutedDropped(size_t count, const std::string& last);
  // Under queueMu: queued as the current sender's, counted in the output bound.
  bool PushUnrouted(ProtMsg msg, TDateTime now);
  void UncountGone();  // under queueMu: what left the queue untaken

  // --- chunking ---
  void SendChunked(const ProtMsg& msg, const std::string& target);  // any thread
  void SendTextChunks(const ProtMsg& msg, const std::string& target);
  void SendFileChunks(ProtMsg msg, const std::string& target);
  // Waits for the acknowledgement of the chunk just published; false when
  // the transfer ends here (cancelled or timed out).
  bool WaitForAcknowledgement(ProtMsg& msg);
  bool ExistemPacotesPendentes();
  bool HasRouteFor(const std::string& name);
  void HandleChunk(ProtMsg msg);
  void MaintainReassembly();  // now and then, on the loop thread

  ClientProtocol& owner;
  Scheduler& loop;
  const Options options;
  ThreadPool& pool;
  EventGate gate;
  std::atomic<bool> stopping{false};

  // Descriptor properties and endpoint lists.
  mutable std::mutex propsMu;
  std::string grupo, subGrupo, nome, nomeInstancia, versao, descricao, propriedades, dominio,
      metodos, eventos;
  int32_t disponibilidade = 50;
  ComunicationType tipoComunicacao = ComunicationType::ctApenasPontoAPonto;
  bool conhecerRota = false;
  bool nomeDeInstanciaUnica = true;
  std::vector<std::string> listaConexao;
  std::vector<std::string> listaConexaoExterna;
  bool conexaoExterna = true;
  std::atomic<bool> autoReconnect{true};
  std::string lastAttemptHost;

  // Publications and status changes not yet handled on the loop. Each
  // status change ends a stretch: what came before it is handled before it,
  // what came after, after it. Within a stretch liveness messages come
  // first, so "versao", "islive" and pings never wait behind a flood's
  // requests; the rest wait per sender (as the handler pool counts them)
  // and are taken from the senders in turn, each sender's in its order, so
  // a quiet client's request waits for one message of each other sender,
  // not for a flood's thousands. One loop task at a time takes one of them.
  struct Arrival {
    uint64_t serial = 0;
    std::optional<MqttConnectionStatus> status;
    std::string topic, payload, sender;
  };
  struct ArrivalStretch {
    std::deque<Arrival> urgent;
    std::map<std::string, std::deque<Arrival>> bySender;
    std::deque<std::string> turns;
    std::optional<Arrival> status;  // the change that ends the stretch
  };
  std::mutex arrivalsMu;
  std::deque<ArrivalStretch> stretches{1};
  bool takerPosted = false;
  std::map<std::string, size_t> arrivalDrops;  // per sender, not yet logged
  TDateTime arrivalDropLog = 0;
  std::atomic<size_t> arrivalsUnhandled{0};  // waiting or being handled

  // Sends dropped while no session was up, told when the next one comes.
  std::mutex offlineMu;
  size_t offlineMessages = 0, offlineBytes = 0;
  std::set<std::string> offlineDestinations;

  // The component; replaced on every reset, while senders may hold the old one.
  mutable std::mutex compMu;
  std::shared_ptr<MqttComponent> component;
  uint64_t componentSerial = 0;
  // This client's share of the process's output bound, whichever component
  // carries its session.
  const uint64_t outputLink = MqttComponent::NewOutputLink();

  // Connection attempts and status handling never overlap.
  std::recursive_mutex sessionMu;
  int numeroConexao = 0;
  int numeroConexaoExterna = 0;
  ClientIdGenerator idGenerator;
  std::unique_ptr<TimerThread> timerConnect;
  std::unique_ptr<TimerThread> timerPing;
  std::unique_ptr<TimerThread> timerTakenName;   // once a restart: the retry after a taken name
  std::unique_ptr<TimerThread> timerCredencial;  // once a restart: the re-registration window
  std::atomic<bool> routerCheckWarned{false};

  std::atomic<TDateTime> pingRequestTime{0};
  std::atomic<TDateTime> pingResponseTime{0};
  std::atomic<TDateTime> dtUltimoEnvio{0};

  // Route table, in order of arrival, and messages waiting for a route.
  mutable std::mutex routesMu;
  std::vector<ProClienteDescricao> rotas;
  // Lock order: queueMu before routesMu.
  std::mutex queueMu;
  UnroutedQueue msgsSemRota{options.maxSemRota};
  std::vector<std::string> novasRotas;  // names and IDs routed since the last walk
  std::set<std::string> drenando;       // destinations a walk is sending to
  size_t semRotaDescartadas = 0;        // dropped for the bound, not yet logged
  TDateTime semRotaLogData = 0;
  size_t semRotaExpiradas = 0;  // no route came in time, not yet logged
  TDateTime semRotaExpiradasLogData = 0;
  std::atomic<bool> walkScheduled{false};

  // Re-registration after "credencial" (loop thread): at most one per
  // window; one asked for inside the window runs when it closes.
  bool credencialWindow = false;
  bool credencialDeferred = false;

  // Router messages dropped for their sender, not yet logged (loop thread).
  size_t routerDescartadas = 0;
  TDateTime routerLogData = 0;

  // Files being sent, by message ID.
  struct ArquivoEmTransf {
    TDateTime UltimoEnvio = 0;
    TDateTime UltimaConfimacao = 0;
    bool Cancelar = false;
    // Chunks sent that wait for an acknowledgement, and acknowledgements
    // received: counted, as a quick peer's answer can carry the same
    // millisecond as the send, or come before the send's time is noted.
    int enviados = 0;
    int confirmados = 0;
  };
  std::mutex transfersMu;
  std::map<std::string, ArquivoEmTransf> arquivosEmTransf;
  std::mutex outgoingMu;

  // Reassembly of received text chunks (loop thread only).
  ChunkReassembly reassembly{ReassemblyLimitsOf(options.timing),
                             [this](const std::string& line) { Log(LogType::ltWarning, line); }};

  std::mutex listenersMu;
  std::vector<std::shared_ptr<MensageriaListenerNewMsg>> listeners;

  // Ordered sends waiting, and whether one is being sent (by its caller or a pool task).
  // Each list with the sender its sends count to (OutputHolds).
  struct OrderedList {
    std::vector<ProtMsg> msgs;
    std::string sender;
    size_t bytes = 0;  // counted to the output bound while it waits
  };
  std::mutex orderedMu;
  std::deque<OrderedList> orderedQueue;
  bool orderedRunning = false;
};

// Whole seconds between two instants of the date scale.
int64_t SecondsBetween(TDateTime a, TDateTime b);
// The sender's client ID from "/MSG/<sender>/<target>"; empty for other topics.
std::string SenderOf(const std::string& topic);

}  // namespace vyn
