/*
 * Keeps one client's session with an MQTT broker: it picks an endpoint, connects, watches
 * liveness, sorts arrivals and publishes. Publish and status events of the component are queued
 * under arrivalsMu and taken one per loop task; a status closes the stretch of messages that came
 * before it. Connecting, pinging and status handling share sessionMu, and a component serial tells
 * leftovers of a replaced component from current events. Outgoing messages leave through a pool
 * task, ahead of the bulk output, or in ordered lists that one thread works at a time. The public
 * class at the end forwards to Impl, which it starts after construction and shuts down before
 * destruction.
 */
#include "messaging/client_protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <utility>

#include "core/codepage.h"
#include "core/machine_identity.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "messaging/client_protocol_impl.h"
#include "messaging/output_holds.h"

namespace vyn {

using S = MqttConnectionStatus;

// Whole seconds between two times counted in days, whatever their order. Rounding to milliseconds
// comes first, so floating-point noise cannot lose a second: 59.9999999 s becomes 60000 ms and
// gives 60, while 59.999 s becomes 59999 ms and gives 59.
int64_t SecondsBetween(TDateTime a, TDateTime b) {
  return std::llround(std::fabs(a - b) * kMSecsPerDay) / 1000;
}

namespace {
// The gates the current thread is inside, innermost last.
thread_local std::vector<const EventGate*> tEnteredGates;
// Set while this thread sends ahead of the bulk output.
thread_local bool tAhead = false;
}  // namespace

// Counts one more event in progress, or refuses once the gate is closed. Only a call that returned
// true may be paired with Leave. The gate is also noted for the thread, and nested entries are
// noted once each, so that Close can tell this thread's own entries from those of others.
bool EventGate::Enter() {
  std::lock_guard l(mu_);
  if (!open_) return false;
  ++active_;
  tEnteredGates.push_back(this);
  return true;
}

// Must run on the thread that entered, and in reverse order of entry: pop_back takes the innermost
// gate without checking that it is this one.
void EventGate::Leave() {
  std::lock_guard l(mu_);
  tEnteredGates.pop_back();
  if (--active_ == 0) cv_.notify_all();
}

void EventGate::Close() {
  // A thread that closes the gate from inside one of its events must not
  // wait for itself.
  const auto own = std::count(tEnteredGates.begin(), tEnteredGates.end(), this);
  std::unique_lock l(mu_);
  // Changed under the same lock that Enter takes, so an event is either already counted in active_
  // here or finds the gate closed.
  open_ = false;
  cv_.wait(l, [&] { return active_ <= own; });
}

namespace {

struct Endpoint {
  std::string host, user, password;
};

// "host:user:password"; split at every ":", the first three parts are used.
Endpoint ParseEndpoint(const std::string& entry) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t colon = entry.find(':', start);
    // With no further colon the count is npos, which substr reads as "up to the end". An empty
    // entry therefore still gives one empty part.
    parts.push_back(entry.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // Pads a short entry with empty parts and keeps a longer one as it is, so the three indexes
  // below always exist: "host" gives the host with an empty user and password.
  parts.resize(std::max<size_t>(parts.size(), 3));
  return {parts[0], parts[1], parts[2]};
}

}  // namespace

// ---------------------------------------------------------------------------
// Impl: life cycle

ClientProtocol::Impl::Impl(ClientProtocol& o, Scheduler& l, Options opts)
    : owner(o),
      loop(l),
      options(std::move(opts)),
      pool(options.sendPool != nullptr ? *options.sendPool : ThreadPool::Shared()) {
  // The external list starts with the first set of defaults; SetConexaoExterna exchanges it for
  // the second set.
  listaConexaoExterna = options.externalDefaults1;
}

ClientProtocol::Impl::~Impl() {
  // SendOrdered counted the bytes of each waiting list to its sender, and WorkOrdered takes them
  // off when it picks a list up. Lists nobody picked up, as after a stop, give their bytes back
  // here, or the sender would go on being charged for them.
  for (const OrderedList& list : orderedQueue) MqttComponent::UncountOutput(outputLink, list.sender, list.bytes);
  msgsSemRota.Clear();
  UncountGone();
}

// Needs a component loop and an Impl already owned by a shared_ptr. The timers capture weak
// pointers: a strong one would make Impl own timers that own Impl, and it would not be destroyed.
void ClientProtocol::Impl::Start() {
  std::weak_ptr<Impl> weak = weak_from_this();
  const int connectMs = static_cast<int>(options.timing.connectInterval.count());
  const int pingMs = static_cast<int>(options.timing.pingInterval.count());
  timerConnect = std::make_unique<TimerThread>(
      loop, true, connectMs,
      [weak](TimerThread&) {
        if (auto self = weak.lock()) self->TryConnect();
      },
      false);
  timerPing = std::make_unique<TimerThread>(
      loop, true, pingMs,
      [weak](TimerThread&) {
        if (auto self = weak.lock()) self->PingStrategy();
      },
      false);
  // One call a restart, every time, paused by the callback itself: a
  // one-shot timer calls back at every interval once restarted after its
  // first callback (a client back on the broker would be dropped again each
  // minute), and pauses after that first callback even when it restarted
  // itself (a window opened then would never close).
  timerTakenName = std::make_unique<TimerThread>(
      loop, true, static_cast<int>(options.timing.takenNameRetry.count()),
      [weak](TimerThread& t) {
        // Paused before the call and not after it, so that a restart made during the call stays in
        // force.
        t.PauseThread();
        if (auto self = weak.lock()) self->RetryAfterTakenName();
      },
      false);
  timerCredencial = std::make_unique<TimerThread>(
      loop, true, static_cast<int>(options.timing.credencialInterval.count()),
      [weak](TimerThread& t) {
        t.PauseThread();
        if (auto self = weak.lock()) self->CredencialWindowClosed();
      },
      false);
  ResetComponent();
  const TDateTime now = NowTime();
  // Both times start equal. PingStrategy takes a ping as unanswered only when the response time is
  // the smaller one, so a new client is not seen as waiting for an answer.
  pingRequestTime = now;
  pingResponseTime = now;
}

// The order matters: stopping is set first so that callbacks already under way turn back, then the
// connection is dropped, the timers finish, the gate closes, and only then do the timers and the
// component go.
void ClientProtocol::Impl::Shutdown() {
  stopping = true;
  {
    std::lock_guard session(sessionMu);
    if (auto comp = Component(); comp && comp->IsConnected()) {
      autoReconnect = false;
      timerConnect->PauseThread();
      timerPing->PauseThread();
      timerTakenName->PauseThread();
      // Dropping the connection (not an MQTT DISCONNECT) lets the broker
      // publish the last will, so the router forgets this client at once.
      DropConnection();
    }
    timerConnect->FinishThreadExecution();
    timerPing->FinishThreadExecution();
    timerTakenName->FinishThreadExecution();
    timerCredencial->FinishThreadExecution();
  }
  // Closed after sessionMu is let go. An event handler still running may call Connect, which takes
  // that lock; waiting for the handler while holding it would block both.
  gate.Close();
  timerConnect.reset();
  timerPing.reset();
  timerTakenName.reset();
  timerCredencial.reset();
  std::lock_guard l(compMu);
  // Senders may still hold the component: its events must not reach the loop,
  // which may be gone once this returns.
  if (component) component->ClearEvents();
  component.reset();  // the component closes its session on its own thread
}

// A clock given in the options replaces the system one, so the ping, expiry and log intervals
// measured from here follow it.
TDateTime ClientProtocol::Impl::NowTime() const {
  return options.clock ? options.clock() : Now();
}

// Stamps the text and gives it to the owner's OnLog; with no handler set the line is lost. As this
// runs the owner's code, callers collect their lines under a lock and log them after letting it
// go.
void ClientProtocol::Impl::Log(LogType type, const std::string& text) {
  WithOwner([&](ClientProtocol& o) {
    if (o.OnLog) o.OnLog(type, FormatDateTime("dd/mm/yyyy hh:nn:ss.zzz", NowTime()) + " " + text);
  });
}

// ---------------------------------------------------------------------------
// The component

std::shared_ptr<MqttComponent> ClientProtocol::Impl::Component() const {
  // Hands out shared ownership, so a caller can finish with its component even when ResetComponent
  // puts another in its place meanwhile. Callers that need several answers to agree should keep
  // one copy and not ask again.
  std::lock_guard l(compMu);
  return component;
}

void ClientProtocol::Impl::ResetComponent() {
  std::lock_guard l(compMu);
  // Senders may still hold the old component through their own shared pointer, so it can outlive
  // the replacement; without its events it no longer speaks for this client.
  if (component) component->ClearEvents();
  if (stopping) {
    component.reset();  // a sender's late reset after shutdown makes nothing new
    return;
  }
  // Raised under compMu together with the replacement. Events already queued carry the lower
  // number, and StatusChanged and PublishReceived compare it under the same lock.
  const uint64_t serial = ++componentSerial;
  std::weak_ptr<Impl> weak = weak_from_this();
  MqttComponent::Events events;
  // Events of the network thread go to the loop; those of a replaced
  // component are recognised by their serial and dropped there.
  events.publishReceived = [weak, serial](std::string topic, std::string payload) {
    if (auto self = weak.lock()) self->Arrived(serial, std::move(topic), std::move(payload));
  };
  events.statusChanged = [weak, serial](MqttConnectionStatus status) {
    if (auto self = weak.lock()) self->StatusArrived(serial, status);
  };
  // Carries no serial and does not pass through the arrival queue: OutputDropped only writes a log
  // line and touches no session state.
  events.outputDropped = [weak](size_t messages, size_t bytes, size_t destinations) {
    if (auto self = weak.lock()) self->OutputDropped(messages, bytes, destinations);
  };
  component = std::make_shared<MqttComponent>(std::move(events), options.timing.connectTimeoutMs, outputLink);
}

// ---------------------------------------------------------------------------
// Connecting

void ClientProtocol::Impl::Attempt(const std::string& entry) {
  // TryConnect and Connect() come here with sessionMu already held, so it has to be a mutex that
  // its owner can lock again.
  std::lock_guard session(sessionMu);
  {
    std::lock_guard l(propsMu);
    // The four names are required before any attempt. Through Connect the exception reaches the
    // caller; through TryConnect it ends as a log line.
    if (nome.empty()) throw std::runtime_error("Nome Obrigatorio");
    if (nomeInstancia.empty()) throw std::runtime_error("NomeInstancia Obrigatorio");
    if (grupo.empty()) throw std::runtime_error("Grupo Obrigatorio");
    if (subGrupo.empty()) throw std::runtime_error("SubGrupo Obrigatorio");
  }
  auto comp = Component();
  if (!comp || comp->IsConnected()) return;
  // The exchange makes the warning appear once per client and not at every reconnect.
  if (options.routerIds.empty() && !routerCheckWarned.exchange(true))
    Log(LogType::ltWarning,
        "[Connect] RouterIDs não configurado: as mensagens do router não são verificadas");
  // Every attempt gets a new ID, and the topics are built from it. Routes or messages addressed to
  // the previous session's ID therefore do not belong to this one.
  const std::string id = idGenerator.Next();
  comp->SetClientID(id);
  Log(LogType::ltWarning, "[Connect] novo ID: " + id);
  const Endpoint ep = ParseEndpoint(entry);
  {
    std::lock_guard l(propsMu);
    lastAttemptHost = ep.host;
  }
  comp->SetBroker(ep.host, options.port);
  comp->SetCredentials(ep.user, ep.password);
  // Set before Connect because MQTT carries the last will inside the connect packet. It repeats
  // the ID chosen above, so the router learns exactly which session ended.
  comp->SetLastWill("/MSG/" + id + "/ROUTER", MensagemRouterDel(id, Descritor().ToText()));
  comp->Connect(true);
}

void ClientProtocol::Impl::TryConnect() {
  std::lock_guard session(sessionMu);
  // One attempt per restart of the timer. StatusChanged restarts it after a rejection or a loss,
  // and PingStrategy when it finds the client offline with the timer paused.
  timerConnect->PauseThread();
  if (stopping) return;
  // Offline the ping timer is paused: messages waiting for a route still
  // expire, or their bytes would hold their sender for the whole outage.
  ScheduleUnroutedWork();
  try {
    // Zero marks a client that has not tried yet or has just lost its connection. It then begins
    // with a new component; later attempts of the same round reuse that one.
    if (numeroConexao == 0) {
      Log(LogType::ltInfo, "Resetando componente fTTMSMQTTClient...");
      ResetComponent();
      Log(LogType::ltInfo, "Componente fTTMSMQTTClient resetado com sucesso!");
    }
    std::vector<std::string> internal, external;
    {
      std::lock_guard l(propsMu);
      internal = listaConexao;
      external = listaConexaoExterna;
    }
    std::string entry;
    // Walks the internal list, then the external one, then starts over. From zero, with internal
    // A, B and external C, the attempts go A, B, C, A: the fourth finds both counters past their
    // lists and sets them back to 1 and 0. With no internal entries only the external counter
    // decides, and C, D gives C, D, C.
    ++numeroConexao;
    if (numeroConexao <= static_cast<int>(internal.size())) {
      entry = internal[static_cast<size_t>(numeroConexao - 1)];
    } else {
      ++numeroConexaoExterna;
      if (numeroConexaoExterna <= static_cast<int>(external.size())) {
        entry = external[static_cast<size_t>(numeroConexaoExterna - 1)];
      } else if (internal.empty()) {
        if (external.empty()) throw std::runtime_error("Nenhuma conexão definida");
        numeroConexaoExterna = 1;
        entry = external.front();
      } else {
        numeroConexao = 1;
        numeroConexaoExterna = 0;
        entry = internal.front();
      }
    }
    // Reached with the entry already counted, so an attempt that throws is not repeated at the
    // next call; that one moves on to the following entry.
    Attempt(entry);
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[Try Connect] Erro: ") + e.what());
  }
}

// Runs on the loop, called by TakeArrival, so statuses are handled in the order they came and
// after the messages that preceded them.
void ClientProtocol::Impl::StatusChanged(uint64_t serial, MqttConnectionStatus status) {
  std::lock_guard session(sessionMu);
  if (stopping) return;
  {
    std::lock_guard l(compMu);
    if (serial != componentSerial) return;  // a replaced component's last word
  }
  // Each part catches its own exceptions, so a failure while reconnecting or registering is logged
  // and the owner still hears of the status at the end.
  auto guarded = [this](auto&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      Log(LogType::ltError, std::string("[StatusChanged] Erro: ") + e.what());
    }
  };
  switch (status) {
    case S::csConnectionRejected_ServerUnavailable:
      guarded([&] {
        Log(LogType::ltWarning,
            "[StatusChanged] Conexão rejeitada - servidor indisponível (ID: " + SessionID() +
                ")");
      });
      // An unavailable server differs from the other rejections only by its log line; the retry
      // below is the same.
      [[fallthrough]];
    case S::csNotConnected:
    case S::csConnectionRejected_InvalidCredentials:
    case S::csConnectionRejected_ClientNotAuthorized:
    // Rejected for protocol version or identifier: a retry with the next
    // endpoint and a new ID, rather than staying offline for good.
    case S::csConnectionRejected_InvalidProtocolVersion:
    case S::csConnectionRejected_InvalidIdentifier:
      guarded([&] {
        if (autoReconnect) timerConnect->RestartThread();
      });
      break;
    case S::csConnectionLost:
      guarded([&] {
        // Routes go first, since they were learned in the session that ended. The ping timer rests
        // until csConnected restarts it.
        ClearRoutes();
        timerPing->PauseThread();
        Log(LogType::ltWarning, "[StatusChanged] Conexão perdida, trocando ID: " + SessionID());
        if (autoReconnect) {
          if (auto comp = Component()) comp->Disconnect();
          // Makes the next TryConnect build a new component and begin again with the first
          // internal entry, rather than continue after the one that was lost.
          numeroConexao = 0;
          timerConnect->RestartThread();
        }
      });
      break;
    case S::csConnected:
      guarded([&] {
        size_t messages = 0, bytes = 0, destinations = 0;
        {
          std::lock_guard l(offlineMu);
          // Taken and zeroed in one step under the lock: a message that CountOffline adds
          // meanwhile counts either in this report or in the next, but not in both.
          messages = std::exchange(offlineMessages, 0);
          bytes = std::exchange(offlineBytes, 0);
          destinations = offlineDestinations.size();
          offlineDestinations.clear();
        }
        if (messages > 0)
          Log(LogType::ltWarning, "[StatusChanged] Sem sessão com o broker: " + std::to_string(messages) +
                                      " mensagem(ns) (" + std::to_string(bytes) + " bytes) para " +
                                      std::to_string(destinations) + " destino(s) descartada(s)");
        // The session's time starts before anyone can see it registered.
        const TDateTime now = NowTime();
        pingRequestTime = now;
        pingResponseTime = now;
        RegisterWithRouter();
        timerPing->RestartThread();
      });
      break;
    case S::csConnecting:
    case S::csReconnecting:
      break;
  }
  // Comes last, so that a handler of OnStatusChanged finds the routes, timers and registration
  // already brought in line with the new status.
  guarded([&] {
    WithOwner([&](ClientProtocol& o) {
      if (o.OnStatusChanged) o.OnStatusChanged(status);
    });
  });
}

// ---------------------------------------------------------------------------
// Liveness

void ClientProtocol::Impl::PingStrategy() {
  // Keeps status changes and connection attempts out while the tick decides, so the component
  // cannot be judged offline in the middle of an attempt made by Connect.
  std::lock_guard session(sessionMu);
  if (stopping) return;
  // Messages without a route also expire when no router message comes to
  // work the queue (a router that never answers must not let it grow).
  ScheduleUnroutedWork();
  // Unfinished messages expire, and their drops are logged, when nothing comes.
  MaintainReassembly();
  // Arrivals dropped for a sender's bound whose line was not due yet.
  std::vector<std::string> dropLines;
  {
    std::lock_guard l(arrivalsMu);
    // Only collected under arrivalsMu. The logging below runs the owner's handler, and Arrived on
    // the network thread should not have to wait for it.
    dropLines = ArrivalDropLines(NowTime());
  }
  for (const std::string& line : dropLines) Log(LogType::ltWarning, line);
  try {
    auto comp = Component();
    if (comp && comp->IsConnected()) {
      const TDateTime now = NowTime();
      // With whole seconds, "more than N - 1" means N or later: an interval of 60 sends at the
      // first tick where 60 full seconds have passed.
      if (SecondsBetween(now, pingRequestTime) > options.timing.pingEverySeconds - 1) {
        Log(LogType::ltStatus, "PING");
        pingRequestTime = now;
        // Not through the send pool nor behind queued output: a busy server
        // must not take itself for disconnected.
        ProtMsg ping = ProtMsg::Create();
        ping.IDOrigem = SessionID();
        ping.IDDestino = ping.IDOrigem;
        ping.ConfirmacaoEntrega = false;
        ping.Tipo = "sys.router";
        ping.Acao = "ping";
        SendAhead(std::move(ping));
      }
      // The time-out has to be shorter than the ping interval, because a new ping moves
      // pingRequestTime to now just above. With an interval of 60 and a time-out of 30, a ping
      // sent at second 0 with no later response is given up at the first tick from second 30 on.
      // Equal times count as answered.
      if (SecondsBetween(now, pingRequestTime) > options.timing.pingTimeoutSeconds - 1 &&
          pingResponseTime.load() < pingRequestTime.load()) {
        Log(LogType::ltWarning, "[PingStrategy] Sem resposta do ping, forçando desconexão...");
        try {
          comp->Disconnect();
          Log(LogType::ltWarning, "[PingStrategy] Sem resposta do ping, desconexão forçada com sucesso!");
        } catch (...) {
          Log(LogType::ltError,
              "[PingStrategy] Sem resposta do ping, desconexão forçada com erro, forçando destruição "
              "do componente...");
        }
      }
      return;
    }
    // An attempt still waiting for the broker's answer is left alone (it
    // ends by itself, at the latest by the connect time-out); dropping it
    // here would abort every attempt whose start falls just before a tick.
    if (comp && comp->ConnectionStatus() == S::csConnecting) return;
    Log(LogType::ltWarning, "[PingStrategy] Forçando desconexão...");
    try {
      if (comp) comp->Disconnect();
      Log(LogType::ltWarning, "[PingStrategy] desconexão forçada com sucesso!");
    } catch (...) {
      Log(LogType::ltError,
          "[PingStrategy] desconexão forçada com erro, forçando destruição do componente...");
    }
    // A timer that is not paused already has an attempt ahead of it, and restarting it at every
    // tick could push that attempt back.
    if (timerConnect->Paused() && autoReconnect) {
      Log(LogType::ltWarning, "[PingStrategy] efetuando restart na thread FTimerConnect...");
      timerConnect->RestartThread();
      Log(LogType::ltWarning, "[PingStrategy] efetuado restart na thread FTimerConnect com sucesso!");
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[PingStrategy] Erro: ") + e.what());
  }
}

// ---------------------------------------------------------------------------
// Receiving

namespace {

// The fields of a message text that say where it goes on arrival, read
// without parsing the rest.
struct ArrivalHeader {
  // Views into the text passed to HeaderOf, valid only while that string stays in place. Arrived
  // reads them before it moves the payload into the queue.
  std::string_view idOrigem, tipo, acao;
  bool complete = false;
};

// Each of the first eight fields must be closed by a bar; with fewer bars the result is empty and
// not complete. In "a|b|c|d|e|f|g|h|rest" the origin is c, the type g and the action h. Nothing is
// copied, so the cost does not grow with the body behind these fields.
ArrivalHeader HeaderOf(std::string_view text) {
  std::string_view field[8];
  for (std::string_view& f : field) {
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return {};
    f = text.substr(0, bar);
    text.remove_prefix(bar + 1);
  }
  return {field[2], field[6], field[7], true};
}

// Whether a message is a liveness question or answer.
bool IsLiveness(const ArrivalHeader& h) {
  if (!h.complete) return false;
  if (h.tipo == "versao") return h.acao == "get";
  // Compared through SameText because PublishReceived lowers both fields of an islive request
  // before it compares them; the other questions are matched exactly.
  if (SameText(h.tipo, "islive")) return SameText(h.acao, "get");
  return h.tipo == "sys.router" && (h.acao == "ping" || h.acao == "ping.result");
}

// A key holds no more of a peer's own text than this.
constexpr size_t kMaxOrigem = 256;

}  // namespace

// Sorts one message into the newest stretch. Liveness messages go to the urgent line; the rest
// wait per sender and are taken in turns, so one sender's burst does not hold up the others. The
// work is kept short, as this is called on the network thread.
void ClientProtocol::Impl::Arrived(uint64_t serial, std::string topic, std::string payload) {
  const ArrivalHeader h = HeaderOf(payload);
  const bool urgent = IsLiveness(h);
  // Whom it counts to, as the handler pool names senders: a client behind a
  // router by the origin it gave; the router's own protocol keeps one line.
  std::string sender = SenderOf(topic);
  const auto& routers = options.routerIds;
  const bool fromRouter = !sender.empty() && std::find(routers.begin(), routers.end(), sender) != routers.end();
  // Clients behind one router would otherwise share a single line. A message from origin c7
  // through router r1 waits under "c7 via r1", while r1's own sys.router messages wait under "r1".
  if (fromRouter && h.tipo != "sys.router" && !h.idOrigem.empty())
    sender = std::string(h.idOrigem.substr(0, kMaxOrigem)) + " via " + sender;
  // The bound applies only to named senders that are not configured routers, and not to sys.router
  // messages.
  const bool bounded = !fromRouter && !sender.empty() && h.tipo != "sys.router";
  std::vector<std::string> lines;
  struct Lines {
    Impl& impl;
    std::vector<std::string>& lines;
    ~Lines() {
      for (const std::string& line : lines) impl.Log(LogType::ltWarning, line);
    }
  } logged{*this, lines};  // written once the lock is let go
  std::lock_guard l(arrivalsMu);
  ++arrivalsUnhandled;
  ArrivalStretch& stretch = stretches.back();
  Arrival a{serial, std::nullopt, std::move(topic), std::move(payload), sender};
  if (urgent) {
    stretch.urgent.push_back(std::move(a));
  } else {
    auto [it, added] = stretch.bySender.try_emplace(sender);
    // A sender stands in turns exactly once while it has messages waiting, so it is added only
    // when its line was empty. A second entry would give it two turns and leave TakeArrival a name
    // without a line.
    if (it->second.empty()) stretch.turns.push_back(sender);
    it->second.push_back(std::move(a));
    const size_t bound = options.maxEsperaPorRemetente;
    // The oldest message gives way to the newest: with a bound of 3, the fourth arrival pushes out
    // the first. The line stays non-empty, so the sender's place in turns remains valid. The bound
    // counts one stretch only.
    if (bounded && bound > 0 && it->second.size() > bound) {
      it->second.pop_front();
      --arrivalsUnhandled;
      ++arrivalDrops[sender];
      lines = ArrivalDropLines(NowTime());
    }
  }
  PostTaker();
}

void ClientProtocol::Impl::StatusArrived(uint64_t serial, MqttConnectionStatus status) {
  std::lock_guard l(arrivalsMu);
  ++arrivalsUnhandled;
  // Closes the current stretch and opens the next. Messages that arrive later go into the new one,
  // so not even an urgent message overtakes the status. The list therefore keeps at least one
  // stretch, which Arrived and TakeArrival rely on.
  stretches.back().status = Arrival{serial, status, {}, {}, {}};
  stretches.emplace_back();
  PostTaker();
}

// Call with arrivalsMu held. Gives one line per sender and clears the counts, or gives nothing and
// keeps them when the last lines are too recent. With an interval of 60 s and lines at second 0,
// drops at seconds 10 and 40 are summed and come out at the first call from second 60 on.
std::vector<std::string> ClientProtocol::Impl::ArrivalDropLines(TDateTime now) {
  std::vector<std::string> lines;
  if (arrivalDrops.empty()) return lines;
  if (arrivalDropLog != 0 && SecondsBetween(now, arrivalDropLog) < options.timing.logEverySeconds) return lines;
  arrivalDropLog = now;
  for (const auto& [sender, count] : arrivalDrops)
    lines.push_back("Mensagens descartadas por excesso na fila: " + std::to_string(count) + " de " +
                    CutForLog(sender));
  arrivalDrops.clear();
  return lines;
}

// Call with arrivalsMu held. At most one taker is posted or running at a time, which keeps the
// messages in order on the loop; the weak pointer makes a late task do nothing once Impl is gone.
void ClientProtocol::Impl::PostTaker() {
  if (takerPosted) return;
  takerPosted = true;
  loop.Post([weak = weak_from_this()] {
    if (auto s = weak.lock()) s->TakeArrival();
  });
}

void ClientProtocol::Impl::OutputDropped(size_t messages, size_t bytes, size_t destinations) {
  Log(LogType::ltWarning, "[StatusChanged] Fim da sessão com saída na fila: " + std::to_string(messages) +
                              " mensagem(ns) (" + std::to_string(bytes) + " bytes) para " +
                              std::to_string(destinations) + " destino(s) descartada(s)");
}

// Includes the message being handled right now, as the count falls only after its handler has
// returned.
size_t ClientProtocol::MensagensAguardando() const { return impl_->arrivalsUnhandled.load(); }

void ClientProtocol::Impl::TakeArrival() {
  Arrival a;
  std::vector<std::string> lines;
  bool took = true;
  {
    std::lock_guard l(arrivalsMu);
    ArrivalStretch& stretch = stretches.front();
    // Urgent messages first, then one message of the sender whose turn it is, then the status that
    // closes the stretch. With a1, a2 waiting from A and b1 from B, the order is a1, b1, a2: A
    // goes back to the end of the turns after a1.
    if (!stretch.urgent.empty()) {
      a = std::move(stretch.urgent.front());
      stretch.urgent.pop_front();
    } else if (!stretch.turns.empty()) {
      std::string sender = std::move(stretch.turns.front());
      stretch.turns.pop_front();
      auto it = stretch.bySender.find(sender);
      a = std::move(it->second.front());
      it->second.pop_front();
      if (it->second.empty())
        stretch.bySender.erase(it);
      else
        stretch.turns.push_back(std::move(sender));
    } else if (stretch.status) {
      a = std::move(*stretch.status);
      // The stretch is empty by now, and StatusArrived added its successor together with the
      // status, so front() stays valid.
      stretches.pop_front();
    } else {
      takerPosted = false;
      took = false;
      lines = ArrivalDropLines(NowTime());  // the drops of a burst that ended
    }
  }
  if (!took) {
    for (const std::string& line : lines) Log(LogType::ltWarning, line);
    return;
  }
  // The next one gets a loop task of its own, whatever this one does.
  struct Next {
    Impl& impl;
    ~Next() {
      // Runs also when the handler throws. takerPosted stayed true during the handling, so
      // arrivals meanwhile posted nothing; it is cleared here and set again by PostTaker if work
      // remains. More than one stretch means that at least a status is still waiting in the first.
      --impl.arrivalsUnhandled;
      std::lock_guard l(impl.arrivalsMu);
      impl.takerPosted = false;
      const ArrivalStretch& front = impl.stretches.front();
      if (impl.stretches.size() > 1 || !front.urgent.empty() || !front.turns.empty()) impl.PostTaker();
    }
  } next{*this};
  // What the loop sends for it (a login request, a route search) counts to
  // its sender, as its handler's answers do.
  const OutputHolds::Scope scope(a.sender);
  if (a.status)
    StatusChanged(a.serial, *a.status);
  else
    PublishReceived(a.serial, a.topic, a.payload);
}

void ClientProtocol::Impl::PublishReceived(uint64_t serial, const std::string& topic,
                                           const std::string& payload) {
  if (stopping) return;
  bool hasReceiver = false;
  // Without an OnReciveMsg handler the message ends here, router messages included, even when
  // OnReciveMsg2 or listeners are set.
  WithOwner([&](ClientProtocol& o) { hasReceiver = static_cast<bool>(o.OnReciveMsg); });
  if (!hasReceiver) return;
  {
    std::lock_guard l(compMu);
    if (serial != componentSerial) return;
  }
  ProtMsg msg;
  try {
    // Invalid UTF-8 reads as replacement characters, as peers decode it.
    msg.FromText(IsValidUtf8(payload) ? payload : SanitizeUtf8(payload));
    msg.RemetenteTopico = SenderOf(topic);
    if (msg.Tipo != "sys.router") {
      const TDateTime now = NowTime();
      // Traffic from anyone but the router also shows that the connection works. Moving both times
      // together counts as an answered ping and puts the next one off by a full interval.
      pingRequestTime = now;
      pingResponseTime = now;
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + e.what());
    return;
  }
  // Answered before the route lookup and the chunk handling. If the answer fails, the error is
  // logged and the message goes on below like any other.
  if (LowerCase(msg.Tipo) == "islive" && LowerCase(msg.Acao) == "get") {
    try {
      AnswerIsLive(msg);
      return;
    } catch (const std::exception& e) {
      Log(LogType::ltError,
          std::string("[TClientProtocol.ClientePublishReceived.islive.get] ") + e.what());
    }
  }
  try {
    if (msg.Tipo == "sys.router") {
      // Router messages end here whether accepted or not, so one that FromRouter refuses cannot
      // reach the application as an ordinary message.
      if (FromRouter(topic, msg)) HandleRouterMessage(msg);
      return;
    }
    const bool lookUpSender = [&] {
      std::lock_guard l(propsMu);
      return conhecerRota;
    }();
    if (lookUpSender && !KnowsRouteId(msg.IDOrigem)) PesquisaRota(msg.IDOrigem);
    HandleChunk(std::move(msg));
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + e.what());
  }
}

// Turns its own copy of the question into the answer, so the fields not set here go back as they
// came. With no OnIsLiveRequest handler the answer is "True" with an empty text.
void ClientProtocol::Impl::AnswerIsLive(ProtMsg msg) {
  msg.Parametro1 = "True";
  std::string mensagem;
  WithOwner([&](ClientProtocol& o) {
    if (!o.OnIsLiveRequest) return;
    bool isLive = true;
    o.OnIsLiveRequest(mensagem, isLive);
    msg.Parametro1 = isLive ? "True" : "False";
  });
  // The destination is taken from the origin before the next line overwrites it. The action "get"
  // goes back as "get.result".
  msg.IDDestino = msg.IDOrigem;
  msg.IDOrigem = SessionID();
  msg.Acao += ".result";
  nlohmann::ordered_json info = nlohmann::ordered_json::object();
  try {
    info["Usuario"] = GetUserNameText();
    info["Computador"] = GetComputerNameText();
    info["IP"] = GetLocalIPAddress();
    info["MacAddress"] = GetMacAddress();
  } catch (const std::exception& e) {
    // Values read before the failure stay in the answer, with the error text beside them; the
    // asker still gets its reply.
    info["Erro"] = e.what();
  }
  // A user or computer name may hold bytes that are not valid UTF-8. With the default error
  // handler dump would throw on them; this one writes replacement characters.
  msg.Parametro2 = info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  msg.Mensagem = mensagem;
  SendAhead(std::move(msg));
}

// Gives a complete message, or a file chunk, first to the owner's two events on this thread and
// then to the listeners on the pool. The step text goes into the error line and shows how far it
// got.
void ClientProtocol::Impl::ExternarMensagem(const ProtMsg& msg) {
  std::string step = "1";
  try {
    WithOwner([&](ClientProtocol& o) {
      if (o.OnReciveMsg) o.OnReciveMsg(msg);
      step = "2";
      if (o.OnReciveMsg2) o.OnReciveMsg2(o, msg);
    });
    step = "3";
    std::vector<std::shared_ptr<MensageriaListenerNewMsg>> current;
    {
      // The list is copied so that no lock is held while tasks are posted. A listener removed just
      // afterwards may still get this message; the copied shared pointer keeps it alive until
      // then.
      std::lock_guard l(listenersMu);
      current = listeners;
    }
    if (!current.empty()) {
      step = "3.1";
      for (const auto& listener : current) {
        // Each listener gets a task and a copy of its own, so a slow one does not delay the loop.
        // The sender is read here, on the posting thread, and set again inside the task, so that
        // output it causes counts to the same sender.
        pool.Run([listener, copy = msg, sender = OutputHolds::Current()] {
          const OutputHolds::Scope scope(sender);
          try {
            listener->NovaMensagem(copy);
          } catch (...) {
            // A listener's failure is its own.
          }
        });
      }
      step = "3.2";
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, "[TClientProtocol.ExternarMensagem] [trace: " + step + "] " + e.what());
  }
}

// ---------------------------------------------------------------------------
// Publishing

void ClientProtocol::Impl::SendMessageLocal(const ProtMsg& msg, const std::string& pDestino) {
  std::string step = "1";
  std::string sessionId;
  try {
    auto comp = Component();
    if (!comp || !comp->IsConnected()) {
      // A message sent without a connection is not kept for later. It is only counted, and
      // StatusChanged reports the total at the next connection.
      CountOffline(msg);
      return;
    }
    // Read from the same component that publishes below, so the topic carries that session's ID
    // even if the component is replaced in between.
    sessionId = comp->ClientID();
    step = "1.1";
    // One queue per destination client (behind a router too: IDDestino is
    // the route's ID by now).
    comp->Publish("/MSG/" + sessionId + "/" + pDestino, msg.ToText(), tAhead, msg.IDDestino);
    step = "1.2";
    WithOwner([&](ClientProtocol& o) {
      if (!o.OnSendMsg) return;
      step = "1.2.1";
      o.OnSendMsg(msg);
      step = "1.2.2";
    });
    step = "1.3";
    dtUltimoEnvio = NowTime();
    step = "2";
  } catch (const std::exception& e) {
    Log(LogType::ltError, "[SendMessageLocal] [trace: " + step + "] Parametros: (SessionID: " +
                              sessionId + ") (pDestino: " + pDestino + ") Erro: " + e.what() +
                              "\r\nmsg: " + CutForLog(msg.ToText()));
    Log(LogType::ltInfo, "[SendMessageLocal] Resetando componente fTTMSMQTTClient...");
    // The new component starts unconnected. PingStrategy finds it so at a tick and restarts the
    // connect timer if autoReconnect is set.
    ResetComponent();
    Log(LogType::ltInfo, "[SendMessageLocal] Componente fTTMSMQTTClient resetado com sucesso!");
  }
}

// ---------------------------------------------------------------------------
// What the parts share

std::string ClientProtocol::Impl::SessionID() const {
  auto comp = Component();
  return comp ? comp->ClientID() : std::string();
}

std::string ClientProtocol::Impl::NomeInstanciaValue() const {
  std::lock_guard l(propsMu);
  return nomeInstancia;
}

ProClienteDescricao ClientProtocol::Impl::Descritor() const {
  ProClienteDescricao d = ProClienteDescricao::Create();
  // Fetched before propsMu is taken: SessionID locks compMu, and this way the two locks are not
  // held together.
  const std::string id = SessionID();
  std::lock_guard l(propsMu);
  d.Grupo = grupo;
  d.SubGrupo = subGrupo;
  d.Nome = nome;
  d.NomeInstancia = nomeInstancia;
  d.ID = id;
  d.Versao = versao;
  d.Descricao = descricao;
  d.Propriedades = propriedades;
  d.Dominio = dominio;
  d.Metodos = metodos;
  d.Eventos = eventos;
  d.DtUltimaMsg = dtUltimoEnvio;
  d.Disponibilidade = disponibilidade;
  d.TipoComunicacao = tipoComunicacao;
  d.ConhecerRotaAoReceberMensagem = conhecerRota;
  d.NomeDeInstanciaUnica = nomeDeInstanciaUnica;
  return d;
}

void ClientProtocol::Impl::WaitForOutputRoom() {
  // Never on the loop: the session's own work, which drains the queues, runs there.
  if (!loop.InLoopThread()) MqttComponent::WaitForOutputRoom(outputLink, OutputHolds::Current());
}

// May hold the caller back until its sender has room for output. Each message becomes a pool task
// of its own, so two calls in a row may be sent in either order; SendOrdered is for messages whose
// order counts.
void ClientProtocol::Impl::Send(const ProtMsg& msg) {
  WaitForOutputRoom();
  pool.Run([weak = weak_from_this(), copy = msg, sender = OutputHolds::Current()] {
    const OutputHolds::Scope scope(sender);
    if (auto self = weak.lock()) self->SendMessageProc(copy, false, "");
  });
}

void ClientProtocol::Impl::SendAhead(ProtMsg msg) {
  // SendMessageLocal passes the flag on to Publish. The exchange tells whether this is the
  // outermost call: a nested one finds it already set and leaves the clearing to the outer one.
  const bool outer = !std::exchange(tAhead, true);
  SendMessageProc(std::move(msg), false, "");
  if (outer) tAhead = false;
}

// Keeps the lists in the order given, with one sender at a time marked by orderedRunning. If list
// 1 is leaving on its caller's thread while 2 and 3 arrive, those two queue and return, and one
// pool task then sends 2 and 3.
void ClientProtocol::Impl::SendOrdered(std::vector<ProtMsg> msgs) {
  if (msgs.empty()) return;
  WaitForOutputRoom();
  // A file transfer waits for acknowledgements: never on the caller's thread.
  const bool transfer = std::any_of(msgs.begin(), msgs.end(), [](const ProtMsg& m) {
    return !m.Controle.empty() && m.Controle.front() == 'B';
  });
  {
    std::lock_guard l(orderedMu);
    if (orderedRunning || transfer) {
      size_t bytes = 0;
      for (const ProtMsg& m : msgs) bytes += m.Mensagem.size();
      // Queued lists are counted to their sender while they wait, so a later WaitForOutputRoom
      // takes them into account; WorkOrdered removes the count.
      MqttComponent::CountOutput(outputLink, OutputHolds::Current(), bytes);
      orderedQueue.push_back({std::move(msgs), OutputHolds::Current(), bytes});
      if (orderedRunning) return;  // whoever sends now takes it next
      orderedRunning = true;
      // Only a file transfer with no other sender active gets here. The emptied list skips the
      // direct send below, and Next passes the queued one to the pool.
      msgs.clear();
    } else {
      orderedRunning = true;
    }
  }
  // Nobody else sends an ordered list: this one leaves from the caller's
  // thread (a handler's answers then skip the hand-off to the send pool);
  // the lists that queued behind it meanwhile go on on a pool task.
  struct Next {
    Impl& impl;
    ~Next() {
      {
        std::lock_guard l(impl.orderedMu);
        // orderedRunning is cleared only when nothing is handed over. Otherwise it stays true
        // until WorkOrdered is done, so a new list cannot slip in ahead of the queued ones.
        if (impl.orderedQueue.empty() || impl.stopping) {
          impl.orderedRunning = false;
          return;
        }
      }
      impl.pool.Run([weak = impl.weak_from_this()] {
        if (auto self = weak.lock()) self->WorkOrdered();
      });
    }
  } next{*this};
  if (!msgs.empty() && !stopping) SendInOrder(msgs);
}

void ClientProtocol::Impl::WorkOrdered() {
  for (;;) {
    OrderedList list;
    {
      std::lock_guard l(orderedMu);
      if (orderedQueue.empty() || stopping) {
        // Cleared under the same lock as the check for an empty queue. A list that comes at this
        // moment is either seen by this loop or finds the flag down and starts by itself.
        orderedRunning = false;
        return;
      }
      list = std::move(orderedQueue.front());
      orderedQueue.pop_front();
    }
    MqttComponent::UncountOutput(outputLink, list.sender, list.bytes);  // the queues count it from now on
    const OutputHolds::Scope scope(list.sender);
    SendInOrder(list.msgs);
  }
}

void ClientProtocol::Impl::SendInOrder(std::vector<ProtMsg>& msgs) {
  // A destination with messages waiting for its route keeps the rest behind
  // them (see QueueBehindWaiting).
  for (ProtMsg& msg : msgs) SendMessageProc(std::move(msg), false, "");
}

void ClientProtocol::Impl::Send(const std::string& destino, const std::string& tipo,
                                const std::string& acao, const std::string& mensagem) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = SessionID();
  msg.IDDestino = destino;
  msg.ConfirmacaoEntrega = false;
  msg.Tipo = tipo;
  msg.Acao = acao;
  msg.Mensagem = mensagem;
  Send(msg);
}

// Counts the body bytes only. The set of destinations stops growing at 100,000 so that a long
// outage cannot fill memory; messages and bytes are counted on past that, and the reported number
// of destinations then stays at the limit.
void ClientProtocol::Impl::CountOffline(const ProtMsg& msg) {
  std::lock_guard l(offlineMu);
  ++offlineMessages;
  offlineBytes += msg.Mensagem.size();
  if (offlineDestinations.size() < 100000) offlineDestinations.insert(msg.IDDestino);
}

void ClientProtocol::Impl::DropConnection() {
  ClearRoutes();
  if (auto comp = Component()) comp->CloseConnection();
}

// ---------------------------------------------------------------------------
// ClientProtocol

ClientProtocol::ClientProtocol(Scheduler& loop, Options options)
    : impl_(std::make_shared<Impl>(*this, loop, std::move(options))) {
  // Called here and not in Impl's constructor because weak_from_this gives an empty pointer until
  // make_shared has finished. SetDisponibilidade follows, as it also sends to the router and needs
  // the component made by Start.
  impl_->Start();
  SetDisponibilidade(50);
}

ClientProtocol::~ClientProtocol() {
  // Must run while this object still exists: Impl keeps a reference to it, and pool tasks that
  // hold Impl for a moment may outlive this call.
  impl_->Shutdown();
}

// Getter and setter pair for a text held in Impl. The getter returns a copy taken under propsMu,
// so it stays valid while another thread sets a new value. The setter tells the router nothing; a
// new text is seen when Descritor is next built.
#define VYN_TEXT_PROPERTY(Name, field)                   \
  std::string ClientProtocol::Name() const {             \
    std::lock_guard l(impl_->propsMu);                   \
    return impl_->field;                                 \
  }                                                      \
  void ClientProtocol::Set##Name(std::string v) {        \
    std::lock_guard l(impl_->propsMu);                   \
    impl_->field = std::move(v);                         \
  }

VYN_TEXT_PROPERTY(Grupo, grupo)
VYN_TEXT_PROPERTY(SubGrupo, subGrupo)
VYN_TEXT_PROPERTY(Nome, nome)
VYN_TEXT_PROPERTY(NomeInstancia, nomeInstancia)
VYN_TEXT_PROPERTY(Versao, versao)
VYN_TEXT_PROPERTY(Descricao, descricao)
VYN_TEXT_PROPERTY(Propriedades, propriedades)
VYN_TEXT_PROPERTY(Dominio, dominio)
VYN_TEXT_PROPERTY(Metodos, metodos)
VYN_TEXT_PROPERTY(Eventos, eventos)
#undef VYN_TEXT_PROPERTY

int32_t ClientProtocol::Disponibilidade() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->disponibilidade;
}

void ClientProtocol::SetDisponibilidade(int32_t v) {
  {
    std::lock_guard l(impl_->propsMu);
    impl_->disponibilidade = v;
  }
  // Sent after propsMu is let go, so that other threads reading properties do not wait for it.
  impl_->SendRouterAdd();
}

ComunicationType ClientProtocol::TipoComunicacao() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->tipoComunicacao;
}

void ClientProtocol::SetTipoComunicacao(ComunicationType v) {
  std::lock_guard l(impl_->propsMu);
  impl_->tipoComunicacao = v;
}

bool ClientProtocol::ConhecerRotaAoReceberMensagem() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->conhecerRota;
}

void ClientProtocol::SetConhecerRotaAoReceberMensagem(bool v) {
  std::lock_guard l(impl_->propsMu);
  impl_->conhecerRota = v;
}

bool ClientProtocol::NomeDeInstanciaUnica() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->nomeDeInstanciaUnica;
}

void ClientProtocol::SetNomeDeInstanciaUnica(bool v) {
  std::lock_guard l(impl_->propsMu);
  impl_->nomeDeInstanciaUnica = v;
}

std::vector<std::string> ClientProtocol::ListaConexao() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->listaConexao;
}

// Used from the next attempt on, since TryConnect copies the list each time. The position in the
// round is not set back.
void ClientProtocol::SetListaConexao(std::vector<std::string> entries) {
  std::lock_guard l(impl_->propsMu);
  impl_->listaConexao = std::move(entries);
}

std::vector<std::string> ClientProtocol::ListaConexaoExterna() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->listaConexaoExterna;
}

bool ClientProtocol::ConexaoExterna() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->conexaoExterna;
}

void ClientProtocol::SetConexaoExterna(bool v) {
  // Ignored while connected. Otherwise a real change empties the external list, entries in use
  // included, and fills it from externalDefaults2 only when turned on; setting the same value
  // again changes nothing.
  if (Connected()) return;
  std::lock_guard l(impl_->propsMu);
  if (impl_->conexaoExterna == v) return;
  impl_->conexaoExterna = v;
  impl_->listaConexaoExterna.clear();
  if (v) impl_->listaConexaoExterna = impl_->options.externalDefaults2;
}

bool ClientProtocol::AutoReconnect() const { return impl_->autoReconnect; }
void ClientProtocol::SetAutoReconnect(bool v) { impl_->autoReconnect = v; }

std::string ClientProtocol::BrokerHostNameConnected() const {
  auto comp = impl_->Component();
  return comp && comp->IsConnected() ? comp->BrokerHostName() : std::string();
}

std::string ClientProtocol::LastAttemptHost() const {
  std::lock_guard l(impl_->propsMu);
  return impl_->lastAttemptHost;
}

void ClientProtocol::Connect() {
  std::lock_guard session(impl_->sessionMu);
  // Counts the first internal entry as already tried, so that after a failure TryConnect continues
  // with the second.
  impl_->numeroConexao = 1;
  Connect(1);
}

// The number is 1-based and refers to the internal list; outside it the call throws. With only
// external entries the number is ignored and the first of them is used. Returning means only that
// the attempt was started or that a connection already existed: Connected or OnStatusChanged tells
// the outcome.
void ClientProtocol::Connect(int pNumeroConexao) {
  std::string entry;
  {
    std::lock_guard l(impl_->propsMu);
    if (impl_->listaConexao.empty() && impl_->listaConexaoExterna.empty())
      throw std::runtime_error("Nenhuma conexão definida");
    if (!impl_->listaConexao.empty()) {
      if (pNumeroConexao < 1 || pNumeroConexao > static_cast<int>(impl_->listaConexao.size()))
        throw std::out_of_range("Conexão " + std::to_string(pNumeroConexao) + " não definida");
      entry = impl_->listaConexao[static_cast<size_t>(pNumeroConexao - 1)];
    } else {
      entry = impl_->listaConexaoExterna.front();
    }
  }
  impl_->Attempt(entry);
}

bool ClientProtocol::Connected() const {
  auto comp = impl_->Component();
  return comp && comp->ConnectionStatus() == S::csConnected;
}

// Leaves autoReconnect as it is. While it is set, PingStrategy can restart the connect timer and
// bring the client back.
void ClientProtocol::Disconnect() { impl_->DropConnection(); }

std::string ClientProtocol::SessionID() const { return impl_->SessionID(); }

ProClienteDescricao ClientProtocol::GetInformacoesCliente() const { return impl_->Descritor(); }

// Publishes a raw text on the topic as given, with no message header and no route. Without a
// connection it returns silently and, unlike SendMessageLocal, counts nothing for the offline
// report.
void ClientProtocol::Publicar(const std::string& pTopico, const std::string& pMensagem) {
  std::string step = "1";
  std::string sessionId;
  try {
    auto comp = impl_->Component();
    if (!comp || !comp->IsConnected()) return;
    sessionId = comp->ClientID();
    step = "1.1";
    comp->Publish(pTopico, pMensagem);
    step = "1.2";
    step = "2";
  } catch (const std::exception& e) {
    impl_->Log(LogType::ltError, "[Publicar] [trace: " + step + "] Parametros: (SessionID: " +
                                     sessionId + ") (pTopico: " + pTopico + ") Erro: " + e.what() +
                                     "\r\nmsg: " + CutForLog(pMensagem));
    impl_->Log(LogType::ltInfo, "[Publicar] Resetando componente fTTMSMQTTClient...");
    impl_->ResetComponent();
    impl_->Log(LogType::ltInfo, "[Publicar] Componente fTTMSMQTTClient resetado com sucesso!");
  }
}

std::string ClientProtocol::GetStatusMessage(MqttConnectionStatus status) {
  switch (status) {
    case S::csNotConnected: return "Não conectado.";
    case S::csConnectionRejected_InvalidProtocolVersion:
      return "Conexão rejeitada: Versão de protocolo inválida.";
    case S::csConnectionRejected_InvalidIdentifier: return "Conexão rejeitada: Identificação inválida.";
    case S::csConnectionRejected_ServerUnavailable: return "Conexão rejeitada: Servidor indisponível.";
    case S::csConnectionRejected_InvalidCredentials: return "Conexão rejeitada: Credenciais inválidas.";
    case S::csConnectionRejected_ClientNotAuthorized:
      return "Conexão rejeitada: Cliente não autorizado.";
    case S::csConnectionLost: return "Conexão perdida.";
    case S::csConnecting: return "Conectando...";
    case S::csReconnecting: return "Reconectando...";
    case S::csConnected: return "Conectado.";
  }
  return "";
}

MqttConnectionStatus ClientProtocol::RetornarStatus() const {
  auto comp = impl_->Component();
  return comp ? comp->ConnectionStatus() : S::csNotConnected;
}

bool ClientProtocol::MQTTClientSessionHasOutgoingPackets() const {
  auto comp = impl_->Component();
  return comp && comp->HasOutgoingPackets();
}

// Null and already registered listeners are ignored, so nobody gets the same message twice. The
// shared pointer keeps the listener alive until it is unregistered.
void ClientProtocol::RegisterListener(const std::shared_ptr<MensageriaListenerNewMsg>& listener) {
  if (!listener) return;
  std::lock_guard l(impl_->listenersMu);
  auto& v = impl_->listeners;
  if (std::find(v.begin(), v.end(), listener) == v.end()) v.push_back(listener);
}

void ClientProtocol::UnregisterListener(const std::shared_ptr<MensageriaListenerNewMsg>& listener) {
  std::lock_guard l(impl_->listenersMu);
  auto& v = impl_->listeners;
  v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

// Opens a second client on the same broker list, asks for the name and watches for an "add" that
// describes it. False also covers a failed connection or an answer that came too late, so it does
// not prove that the name is free.
bool ClientProtocol::ExisteNomeInstancia(const std::string& pNome) {
  // The checker's events run on this loop. Waiting here on the loop's own thread would keep the
  // awaited answer from being handled.
  if (impl_->loop.InLoopThread())
    throw std::logic_error("ExisteNomeInstancia cannot wait on the loop thread");
  // Declared before the checker and thus destroyed after it: the handler refers to this flag for
  // as long as the checker lives.
  std::atomic<bool> found{false};
  ClientProtocol checker(impl_->loop, impl_->options);
  checker.SetGrupo(Grupo());
  checker.SetSubGrupo(SubGrupo());
  // The altered names keep the checker from appearing under the very name it is looking for.
  checker.SetNome(Nome() + "CheckName");
  checker.SetNomeInstancia(NomeInstancia() + "CheckName");
  checker.SetListaConexao(ListaConexao());
  checker.OnReciveMsg = [&found, pNome](const ProtMsg& msg) {
    if (msg.Acao == "add" && ProClienteDescricao::Parse(msg.Mensagem).NomeInstancia == pNome)
      found = true;
  };
  checker.Connect();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(impl_->options.timing.instanceCheckConnectMs);
  while (!checker.Connected()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Cleared before asking, so an answer that comes at once is not lost.
  found = false;
  checker.PesquisaRota(pNome);
  // 501 turns of 10 ms give an answer a little over five seconds to arrive.
  for (int turn = 0; turn < 501; ++turn) {
    if (found) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void ClientProtocol::SendMessage(const ProtMsg& pMensagem) { impl_->Send(pMensagem); }

// The list leaves in the given order, unlike separate calls with single messages. When no other
// list is being sent and it holds no file transfer, it is sent on the calling thread before this
// returns.
void ClientProtocol::SendMessage(std::vector<ProtMsg> pMensagens) { impl_->SendOrdered(std::move(pMensagens)); }

void ClientProtocol::SendMessage(const std::string& pIDDestino, const std::string& pTipo,
                                 const std::string& pAcao, const std::string& pMensagem) {
  impl_->Send(pIDDestino, pTipo, pAcao, pMensagem);
}

}  // namespace vyn
