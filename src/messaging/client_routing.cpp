// The router protocol: registration, the route table, routing of every
// outgoing message and the queue of messages whose route is not known yet.
#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "core/factory_funcoes.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "messaging/client_protocol_impl.h"
#include "messaging/dataset_transport.h"
#include "messaging/output_holds.h"

namespace vyn {

// The sender's client ID from "/MSG/<sender>/<target>"; empty for other topics.
std::string SenderOf(const std::string& topic) {
  // The topic needs the prefix and a second slash after it: in "/MSG/abc/xyz" that slash is at 8,
  // so 3 characters from offset 5 give "abc". An empty sender, as in "/MSG//xyz", looks the same
  // to the caller as a foreign topic.
  constexpr std::string_view prefix = "/MSG/";
  if (!topic.starts_with(prefix)) return {};
  const size_t end = topic.find('/', prefix.size());
  if (end == std::string::npos) return {};
  return topic.substr(prefix.size(), end - prefix.size());
}

namespace {
constexpr const char* kSingleRecipient =
    "O seu tipo de comunicação permite enviar mensagem apenas para um único destinatário, sua "
    "consulta retornou mais que um!";
// The limit is applied when WorkUnroutedQueue runs, so a message can stay somewhat longer than
// this until the next walk.
constexpr int kUnroutedSeconds = 30;

// Peer-supplied text in a log line: bounded, and on one line (a name with a
// line break would forge a line of its own).
std::string Clip(const std::string& text) {
  // Counted in bytes; the three dots come on top, so a cut text has 203 before its line breaks are
  // flattened.
  constexpr size_t kMax = 200;
  return FlattenLineBreaks(text.size() <= kMax ? text : text.substr(0, kMax) + "...");
}

// A destination may be given as an instance name or as a client ID; both find the route.
bool Matches(const ProClienteDescricao& route, const std::string& name) {
  return route.NomeInstancia == name || route.ID == name;
}

// The destination "ROUTER" makes SendMessageProc go past the route table and the unrouted queue.
ProtMsg RouterMessage(const std::string& origem, const std::string& acao,
                      const std::string& mensagem) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = origem;
  msg.IDDestino = "ROUTER";
  msg.Tipo = "sys.router";
  msg.Acao = acao;
  msg.Mensagem = mensagem;
  return msg;
}
}  // namespace

void ClientProtocol::Impl::SendRouterAdd() {
  // Unconnected, nothing goes out: a task still queued when the session comes
  // up would otherwise register a descriptor without ID under the instance name.
  auto comp = Component();
  if (!comp || !comp->IsConnected()) return;
  Send("ROUTER", "sys.router", "add", Descritor().ToText());
}

void ClientProtocol::Impl::RegisterWithRouter() {
  auto comp = Component();
  if (!comp) return;
  const std::string id = comp->ClientID();
  // Both subscriptions are asked for before the registration, so that what the router sends in
  // response has a topic to arrive on. The plus sign matches any sender.
  comp->Subscribe("/MSG/+/" + id);
  comp->Subscribe("/CREDENCIAL");
  SendRouterAdd();
}

void ClientProtocol::Impl::ClearRoutes() {
  {
    // The two locks are taken one after the other. Where both are held at once, in the queue code,
    // queueMu comes first and routesMu second; the reverse order could deadlock.
    std::lock_guard l(routesMu);
    rotas.clear();
  }
  std::lock_guard l(queueMu);
  msgsSemRota.Clear();
  // Gives the bytes of the cleared messages back to their senders, who would otherwise stay
  // charged for them.
  UncountGone();
  novasRotas.clear();
}

bool ClientProtocol::Impl::ExisteRota(const std::string& name) {
  // Two routes of one name (a client that registered again before the
  // router forgot its old session): the newest is used, as told when it came.
  return AnyRouteMatches(name);
}

bool ClientProtocol::Impl::AnyRouteMatches(const std::string& name) const {
  std::lock_guard l(routesMu);
  return std::any_of(rotas.begin(), rotas.end(),
                     [&](const ProClienteDescricao& r) { return Matches(r, name); });
}

// Compares the ID alone: a new session under an already known instance name has to count as
// unknown, or its route would not be added.
bool ClientProtocol::Impl::KnowsRouteId(const std::string& id) const {
  std::lock_guard l(routesMu);
  return std::any_of(rotas.begin(), rotas.end(),
                     [&](const ProClienteDescricao& r) { return r.ID == id; });
}

bool ClientProtocol::Impl::HasRouteFor(const std::string& name) { return AnyRouteMatches(name); }

// Appends the route, so the table stays in order of arrival, which SendToRoutes relies on to find
// the newest. The names are then noted for the queue walk; HandleRouterMessage schedules that walk
// once the whole message is read, so a search result with many routes needs one walk.
void ClientProtocol::Impl::AdicionarRota(const std::string& info) {
  const ProClienteDescricao route = ProClienteDescricao::Parse(info);
  const bool single = [&] {
    std::lock_guard l(propsMu);
    return tipoComunicacao == ComunicationType::ctApenasPontoAPonto;
  }();
  std::string older;
  {
    std::lock_guard l(routesMu);
    // A known ID ends it here: the stored descriptor is kept as it was, and nothing is noted for
    // the walk.
    if (std::any_of(rotas.begin(), rotas.end(),
                    [&](const ProClienteDescricao& r) { return r.ID == route.ID; }))
      return;
    // The loop runs on past a hit, so the ID it ends with is the latest of the earlier routes, the
    // one that was in use until now.
    if (single && !route.NomeInstancia.empty())
      for (const auto& r : rotas)
        if (r.NomeInstancia == route.NomeInstancia) older = r.ID;
    rotas.push_back(route);
  }
  if (!older.empty())
    Log(LogType::ltWarning, "[AdicionarRota] Duas rotas para '" + Clip(route.NomeInstancia) +
                                "': as mensagens vão para a mais recente (" + Clip(route.ID) + "), não para " +
                                Clip(older));
  // The next queue walk looks at these destinations only.
  std::lock_guard l(queueMu);
  // Waiting messages are kept under the destination as the sender wrote it, so both spellings are
  // noted, once if they are equal.
  novasRotas.push_back(route.NomeInstancia);
  if (route.ID != route.NomeInstancia) novasRotas.push_back(route.ID);
}

// The answer comes back as "pesq.result" and is read by ReadSearchResult.
void ClientProtocol::Impl::PesquisaRota(const std::string& nome) {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.NomeInstancia = nome;
  SendMessageProc(RouterMessage(SessionID(), "pesq", d.ToText()), false, "");
}

// Without direct, target is ignored and the message is queued, sent to the router or handed to
// SendToRoutes; the last two come back here with direct set and the target resolved. Then it goes
// out in chunks. Exceptions end in the log, where step tells how far it got.
void ClientProtocol::Impl::SendMessageProc(ProtMsg msg, bool direct, const std::string& target) {
  std::string step = "1";
  try {
    // Without a component the message ends here, neither queued for a route nor counted as
    // offline.
    if (!Component()) return;
    if (msg.IDOrigem.empty()) msg.IDOrigem = NomeInstanciaValue();
    step = "2";
    if (!direct) {
      step = "3";
      // The router has no entry in the table. Were it not excepted, a message to it would be
      // queued and start a search, which is itself a message to the router.
      if (msg.IDDestino != "ROUTER" && !ExisteRota(msg.IDDestino)) {
        QueueUnrouted(std::move(msg));
        return;
      }
      if (msg.IDDestino == "ROUTER") {
        step = "4";
        SendMessageProc(std::move(msg), true, "ROUTER");
        step = "5";
        return;
      }
      // The route came while earlier messages waited for it: they go first.
      if (QueueBehindWaiting(msg)) return;
      step = "6";
      SendToRoutes(std::move(msg));
      return;
    }
    step = "12";
    SendChunked(msg, target);
  } catch (const std::exception& e) {
    Log(LogType::ltError, "[SendMessageProc] [trace: " + step + "] Erro: " + e.what());
  }
}

void ClientProtocol::Impl::SendToRoutes(ProtMsg msg) {
  std::string step = "6";
  try {
    const std::string requested = msg.IDDestino;
    // With ctParaTodos every matching route gets the message, otherwise the newest one. For a
    // table A1, B, A2, where A1 and A2 share the requested name, that is A2 and A1, or A2 alone.
    const bool toAll = [&] {
      std::lock_guard l(propsMu);
      return tipoComunicacao == ComunicationType::ctParaTodos;
    }();
    // Only the matching routes are taken out of the table, the most
    // recently added first: copying every descriptor per message costs.
    struct Target {
      std::string id, routerId;
    };
    std::vector<Target> targets;
    {
      std::lock_guard l(routesMu);
      for (auto it = rotas.rbegin(); it != rotas.rend(); ++it) {
        if (!Matches(*it, requested)) continue;
        // IDs are copied out under the lock so that the sending below runs without it.
        targets.push_back({it->ID, it->RouterID});
        if (!toAll) break;
      }
    }
    step = "7";
    for (const Target& t : targets) {
      step = "8";
      // Checked for each target, since the connection can go while earlier ones are being sent.
      if (auto comp = Component(); comp && comp->IsConnected()) {
        msg.IDDestino = t.id;
        // The message names the client, but is published to the router that client hangs on: ID
        // "c7" with RouterID "R2" goes to "R2", and with an empty RouterID or "LOCAL" straight to
        // "c7".
        const std::string via = t.routerId.empty() || t.routerId == "LOCAL" ? t.id : t.routerId;
        step = "9";
        SendMessageProc(msg, true, via);
      } else {
        CountOffline(msg);  // told when the next session is up
      }
      step = "10";
      // The next target, and CountOffline for it, start again from the destination the caller
      // asked for.
      msg.IDDestino = requested;
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, "[SendMessageProc] [trace: " + step + "] Erro: " + e.what());
  }
}

// Reads the result in two passes: the first may refuse it as a whole before the second adds a
// route.
void ClientProtocol::Impl::ReadSearchResult(const ProtMsg& msg) {
  try {
    MemTable table;
    {
      // On the event loop: never behind the handlers' texts.
      const VYNFDTransport::OutsideInflateBudget fora;
      VYNFDTransport::ConvertFromString(table, msg.Mensagem);
    }
    const bool single = [&] {
      std::lock_guard l(propsMu);
      return tipoComunicacao == ComunicationType::ctApenasPontoAPonto;
    }();
    // Without a column there is no cell 0 to parse below.
    if (table.ColumnCount() == 0) return;
    // Sessions of one name (a client that registered again before the router
    // forgot its old session) are taken as its routes are, the router's last
    // (its newest) used; several names are more than one recipient.
    std::set<std::string> names;
    // Rows named A, A, B give two names, and point-to-point mode then adds none of them; A, A
    // gives one and is accepted. Rows that the second pass leaves out as unavailable count here
    // too.
    for (size_t row = 0; row < table.RowCount(); ++row)
      names.insert(ProClienteDescricao::Parse(table.Get(row, 0).AsString()).NomeInstancia);
    if (single && names.size() > 1) {
      Log(LogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + kSingleRecipient);
      return;
    }
    // Table order is kept, so the last row added becomes the newest route. Rows with a
    // Disponibilidade of zero or less are left out.
    for (size_t row = 0; row < table.RowCount(); ++row) {
      const std::string text = table.Get(row, 0).AsString();
      if (ProClienteDescricao::Parse(text).Disponibilidade > 0) AdicionarRota(text);
    }
  } catch (const std::exception& e) {
    Log(LogType::ltError, std::string("[TClientProtocol.ClientePublishReceived] ") + e.what());
  }
}

// Returns false when this very session was taken down; HandleRouterMessage then stops, without a
// queue walk or passing the message on. The route of the sending ID is removed in either case.
bool ClientProtocol::Impl::HandleDel(const ProtMsg& msg) {
  {
    std::lock_guard l(routesMu);
    std::erase_if(rotas, [&](const ProClienteDescricao& r) { return r.ID == msg.IDOrigem; });
  }
  if (msg.Parametro1 != "permanente") return true;
  const ProClienteDescricao d = ProClienteDescricao::Parse(msg.Mensagem);
  const std::string ownName = NomeInstanciaValue();
  const std::string ownId = SessionID();
  // With the own name but a foreign ID, the other session is the one that fell: this one stays
  // connected and just warns.
  if (d.NomeInstancia != ownName) return true;
  if (d.ID == ownId) {
    StopForTakenName(msg);
    return false;
  }
  const std::string who = "Meu ID: '" + ownId + "' // Rota que ocasionou: " + CutForLog(msg.Parametro2);
  Log(LogType::ltWarning,
      "Você ocasionou a derrubada de uma rota com o mesmo nome instância, verifique se está tudo "
      "funcionando normalmente!");
  Log(LogType::ltWarning, who);
  Log(LogType::ltWarning, "Router: " + CutForLog(msg.Parametro3));
  return true;
}

void ClientProtocol::Impl::StopForTakenName(const ProtMsg& msg) {
  // Another program took the unique instance name. Off the broker for a
  // while, not for good: a forged message costs a minute, and a real
  // duplicate makes the router say the same again.
  const bool reconnects = autoReconnect.exchange(false);
  {
    std::lock_guard session(sessionMu);
    // Paused before the connection is dropped, so that neither timer brings it back. The retry
    // timer starts only if automatic reconnection was on; a client that had it off stays off.
    if (timerPing) timerPing->PauseThread();
    if (timerConnect) timerConnect->PauseThread();
    if (reconnects && timerTakenName) timerTakenName->RestartThread();
  }
  // Taken before the connection goes, for the log line below.
  const std::string ownId = SessionID();
  DropConnection();
  Log(LogType::ltError,
      "Outra aplicação se conectou com o mesmo nome instância e esta possui a configuração para "
      "nome de instância único!");
  Log(LogType::ltError, "Meu ID: '" + ownId + "' // Rota que ocasionou: " + CutForLog(msg.Parametro2));
  Log(LogType::ltError, "Router: " + CutForLog(msg.Parametro3));
  if (reconnects)
    Log(LogType::ltWarning,
        "Nova tentativa de conexão em " +
            std::to_string(options.timing.takenNameRetry.count() / 1000) + " segundos");
}

void ClientProtocol::Impl::RetryAfterTakenName() {
  std::lock_guard session(sessionMu);
  // Checked under sessionMu, which stays held through TryConnect.
  if (stopping) return;
  if (auto comp = Component(); comp && comp->IsConnected()) return;  // nothing to take back
  Log(LogType::ltWarning,
      "Nova tentativa de conexão após a derrubada pelo nome de instância único...");
  // StopForTakenName turned this off; without setting it again a later loss would not reconnect by
  // itself.
  autoReconnect = true;
  numeroConexao = 0;  // a fresh component and the first entry
  TryConnect();
}

// Queues first and checks for the route afterwards. AdicionarRota fills the table before it takes
// queueMu to note the names, so a route arriving in between is either seen by the check here or
// noted after the message is in the queue.
void ClientProtocol::Impl::QueueUnrouted(ProtMsg msg) {
  // Copied because the message is moved into the queue below.
  const std::string destino = msg.IDDestino;
  const TDateTime now = NowTime();
  bool ask = false;
  bool routed = false;
  size_t dropped = 0;
  std::string last;
  {
    std::lock_guard l(queueMu);
    ask = PushUnrouted(std::move(msg), now);
    // A route that came after the check: its walk may be over already.
    routed = AnyRouteMatches(destino);
    // A walk looks at noted names only; scheduling one without this would pass the message by.
    if (routed) novasRotas.push_back(destino);
    dropped = UnroutedDropsToLog(now, last);
  }
  if (dropped > 0) LogUnroutedDropped(dropped, last);
  if (routed)
    ScheduleUnroutedWork();
  else if (ask)
    PesquisaRota(destino);  // one search per destination; later messages only wait
}

// Returns true when it has taken the message, which is then moved from; on false the message is
// untouched and the caller sends it.
bool ClientProtocol::Impl::QueueBehindWaiting(ProtMsg& msg) {
  const std::string destino = msg.IDDestino;
  size_t dropped = 0;
  std::string last;
  {
    std::lock_guard l(queueMu);
    // The queue alone is not enough: a walk may have taken the earlier messages out and still be
    // sending them. The destination stays in drenando for that time.
    if (!msgsSemRota.Holds(destino) && drenando.count(destino) == 0) return false;
    const TDateTime now = NowTime();
    PushUnrouted(std::move(msg), now);  // routed: no search
    novasRotas.push_back(destino);
    dropped = UnroutedDropsToLog(now, last);
  }
  if (dropped > 0) LogUnroutedDropped(dropped, last);
  ScheduleUnroutedWork();
  return true;
}

// The caller holds queueMu. The result tells whether a search for the destination is due.
bool ClientProtocol::Impl::PushUnrouted(ProtMsg msg, TDateTime now) {
  // Waiting, it is still its sender's output: counted in the bound.
  UnroutedQueue::Waiting w{std::move(msg), OutputHolds::Current(), 0};
  // Kept with the message, so that exactly the counted amount is given back later.
  w.bytes = w.msg.Mensagem.size();
  // Counted before the push: whatever the push throws out is uncounted just below, and that must
  // have been counted first.
  MqttComponent::CountOutput(outputLink, w.sender, w.bytes, true);
  const bool ask = msgsSemRota.Push(std::move(w), now, options.timing.searchSeconds);
  UncountGone();
  return ask;
}

// Has to follow each operation that discards messages: clear, push and expiry. Messages taken out
// for sending are uncounted by the walk itself.
void ClientProtocol::Impl::UncountGone() {
  for (const auto& [sender, bytes] : msgsSemRota.TakeGone())
    MqttComponent::UncountOutput(outputLink, sender, bytes, true);
}

// The caller holds queueMu and logs after releasing it. With an interval of 60 seconds, 3 drops at
// 0 s return 3, 5 more at 10 s return 0, and one more at 70 s returns 6. A result of 0 leaves last
// unchanged.
size_t ClientProtocol::Impl::UnroutedDropsToLog(TDateTime now, std::string& last) {
  semRotaDescartadas += msgsSemRota.TakeDropped();
  if (semRotaDescartadas == 0) return 0;
  if (semRotaLogData != 0 && SecondsBetween(now, semRotaLogData) < options.timing.logEverySeconds)
    return 0;  // counted for the next line
  semRotaLogData = now;
  last = msgsSemRota.LastDropped();
  return std::exchange(semRotaDescartadas, 0);
}

void ClientProtocol::Impl::LogUnroutedDropped(size_t count, const std::string& last) {
  Log(LogType::ltWarning, "[SendMessageProc] Fila de mensagens sem rota cheia (" +
                              std::to_string(msgsSemRota.MaxEntries()) + "): " + std::to_string(count) +
                              " mensagens mais antigas descartadas, cada uma a mais antiga do seu destino ou do "
                              "destino com mais na fila (a última para '" + Clip(last) + "')");
}

void ClientProtocol::Impl::ScheduleUnroutedWork() {
  if (walkScheduled.exchange(true)) return;  // the walk waiting to run sees it all
  // The task holds a weak pointer, so a waiting walk does not keep the object alive and does
  // nothing once it is gone.
  pool.Run([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->WorkUnroutedQueue();
  });
}

void ClientProtocol::Impl::WorkUnroutedQueue() {
  // Cleared before the queue is read. A name noted after the swap below can then schedule another
  // walk; cleared at the end, that request would be swallowed and the message left waiting.
  walkScheduled = false;
  const TDateTime now = NowTime();
  std::vector<UnroutedQueue::Waiting> ready;
  std::vector<std::string> mine;  // the destinations this walk sends to
  size_t dropped = 0, expired = 0;
  std::string last;
  {
    std::lock_guard l(queueMu);
    // Expiry comes before the taking, so a message past its time is dropped even if its route has
    // just arrived.
    semRotaExpiradas += msgsSemRota.Expire(now, kUnroutedSeconds);
    UncountGone();
    // Told as the bound's drops are: at once, then at most once per interval.
    if (semRotaExpiradas > 0 && (semRotaExpiradasLogData == 0 ||
                                 SecondsBetween(now, semRotaExpiradasLogData) >= options.timing.logEverySeconds)) {
      semRotaExpiradasLogData = now;
      expired = std::exchange(semRotaExpiradas, 0);
    }
    std::vector<std::string> names;
    // Names that have no route yet are forgotten here; AdicionarRota notes them again when one
    // comes.
    names.swap(novasRotas);
    // A destination another walk is sending to stays with it: two walks
    // would mix its messages.
    for (const auto& name : names)
      if (drenando.count(name) == 0 && msgsSemRota.Holds(name) && AnyRouteMatches(name)) {
        msgsSemRota.Take(name, ready);
        // Marked under the same lock as the taking, so QueueBehindWaiting finds the destination
        // either waiting or being sent. A name noted twice is skipped the second time.
        drenando.insert(name);
        mine.push_back(name);
      }
    dropped = UnroutedDropsToLog(now, last);
  }
  if (dropped > 0) LogUnroutedDropped(dropped, last);
  if (expired > 0)
    Log(LogType::ltWarning, "[SendMessageProc] " + std::to_string(expired) + " mensagem(ns) sem rota por mais de " +
                                std::to_string(kUnroutedSeconds) + " s descartada(s)");
  // In the order they were handed over; what queued behind them meanwhile
  // leaves next, until none waits.
  // Each leaves as its sender's, and counts to it until it is queued anew.
  while (!mine.empty()) {
    // Runs without queueMu, which QueueUnrouted takes itself.
    for (auto& w : ready) {
      {
        // PushUnrouted reads the current sender, so a message queued anew is charged to its
        // original sender and not to this pool thread.
        const OutputHolds::Scope scope(w.sender);
        if (ExisteRota(w.msg.IDDestino))
          SendToRoutes(std::move(w.msg));
        else
          QueueUnrouted(std::move(w.msg));  // the route went meanwhile
      }
      // Given back after the sending: a message queued anew is briefly counted twice rather than
      // not at all.
      MqttComponent::UncountOutput(outputLink, w.sender, w.bytes, true);
    }
    ready.clear();
    // Held over the check and the release of the destination. If m3 was queued while m1 and m2
    // went out, it is taken for the next round; when nothing is left, the destination is released
    // before a newcomer can look, and that one is sent directly.
    std::lock_guard l(queueMu);
    for (auto it = mine.begin(); it != mine.end();) {
      if (msgsSemRota.Holds(*it) && AnyRouteMatches(*it)) {
        msgsSemRota.Take(*it, ready);
        ++it;
      } else {
        // Also reached when the route has gone: the messages stay queued and the next route for
        // them starts a walk.
        drenando.erase(*it);
        it = mine.erase(it);
      }
    }
  }
}

bool ClientProtocol::Impl::FromRouter(const std::string& topic, const ProtMsg& msg) {
  const auto& ids = options.routerIds;
  // With no router IDs configured the check is off and everything is accepted.
  if (ids.empty()) return true;
  bool ok = false;
  // Judged by its topic, since "/CREDENCIAL" carries no sender.
  if (msg.Acao == "credencial") {
    ok = topic == "/CREDENCIAL";
  } else {
    const std::string sender = SenderOf(topic);
    ok = !sender.empty() && (std::find(ids.begin(), ids.end(), sender) != ids.end() ||
                             ((msg.Acao == "ping" || msg.Acao == "ping.result") &&
                              sender == SessionID()));  // its own liveness pings
  }
  if (ok) return true;
  // Counted even when no line is due, so the next line tells the total since the last one.
  ++routerDescartadas;
  const TDateTime now = NowTime();
  if (routerLogData != 0 && SecondsBetween(now, routerLogData) < options.timing.logEverySeconds)
    return false;
  Log(LogType::ltWarning, "[TClientProtocol.ClientePublishReceived] " +
                              std::to_string(std::exchange(routerDescartadas, 0)) +
                              " mensagem(ns) do router ignorada(s): remetente fora de RouterIDs "
                              "(última: ação '" + Clip(msg.Acao) + "', tópico '" + Clip(topic) +
                              "')");
  routerLogData = now;
  return false;
}

// The first request is answered at once, and further ones within the window are merged: five in
// one window give two registrations, one now and one when it closes. The second opens a window of
// its own.
void ClientProtocol::Impl::Credencial() {
  if (credencialWindow) {
    credencialDeferred = true;  // once, when the window closes
    return;
  }
  credencialWindow = true;
  timerCredencial->RestartThread();
  {
    // Unlike ClearRoutes, this leaves the waiting messages queued; they go out as the routes are
    // announced again.
    std::lock_guard l(routesMu);
    rotas.clear();
  }
  Log(LogType::ltInfo, "Enviando credencial...");
  SendRouterAdd();
}

void ClientProtocol::Impl::CredencialWindowClosed() {
  // Must come first, or the call below would find the window open and merely defer itself again.
  credencialWindow = false;
  if (std::exchange(credencialDeferred, false)) Credencial();
}

// "credencial" and "ping" are finished here. All other actions, unknown ones included, run on to
// the queue walk and ExternarMensagem, unless a removal hit this session.
void ClientProtocol::Impl::HandleRouterMessage(const ProtMsg& msg) {
  if (msg.Acao == "credencial") {
    Credencial();
    return;
  }
  if (msg.Acao == "ping") {
    // The copy keeps the remaining fields, the message ID among them, so the answer can be matched
    // to its ping.
    ProtMsg answer = msg;
    answer.IDDestino = msg.IDOrigem;
    answer.IDOrigem = SessionID();
    answer.Acao = "ping.result";
    answer.Mensagem = Descritor().ToText();
    SendAhead(std::move(answer));
    return;
  }
  if (msg.Acao == "ping.result") {
    pingResponseTime = NowTime();
    Log(LogType::ltStatus, "PING - Response");
  }
  if (msg.Acao == "pesq.result") ReadSearchResult(msg);
  if (msg.Acao == "add" && !KnowsRouteId(msg.IDOrigem)) AdicionarRota(msg.Mensagem);
  if (msg.Acao == "del" && !HandleDel(msg)) return;
  // Not just for new routes: the walk also expires old messages, so a "ping.result" is enough to
  // clear them out.
  ScheduleUnroutedWork();
  ExternarMensagem(msg);
}

// ---------------------------------------------------------------------------

void ClientProtocol::PesquisaRota(const std::string& pNome) { impl_->PesquisaRota(pNome); }

void ClientProtocol::PesquisaRota(const std::string& pGrupo, const std::string& pSubGrupo) {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.Grupo = pGrupo;
  d.SubGrupo = pSubGrupo;
  impl_->SendMessageProc(RouterMessage(SessionID(), "pesq.lista", d.ToText()), false, "");
}

void ClientProtocol::AdicionarRota(const std::string& pInfo) { impl_->AdicionarRota(pInfo); }

// Messages a walk has already taken out for sending are not included.
size_t ClientProtocol::MensagensSemRota() const {
  std::lock_guard l(impl_->queueMu);
  return impl_->msgsSemRota.Size();
}

// AdicionarRota refuses a second entry with the same ID, so the first hit is the one. Empty means
// an unknown ID or a route without a name.
std::string ClientProtocol::NomeInstanciaDaRota(const std::string& pID) const {
  std::lock_guard l(impl_->routesMu);
  for (const auto& r : impl_->rotas)
    if (r.ID == pID) return r.NomeInstancia;
  return {};
}

std::string ClientProtocol::RetornarRotas() const {
  // Copied, so that the formatting does not hold up routing. An empty table gives an empty text.
  std::vector<ProClienteDescricao> routes;
  {
    std::lock_guard l(impl_->routesMu);
    routes = impl_->rotas;
  }
  std::string out;
  for (const auto& r : routes) {
    out += "\r\n";
    out += "   Grupo: " + r.Grupo + "\r\n";
    out += "   SubGrupo: " + r.SubGrupo + "\r\n";
    out += "   Nome: " + r.Nome + "\r\n";
    out += "   ID: " + r.ID + "\r\n";
    out += "   Versao: " + r.Versao + "\r\n";
    out += "   Descricao: " + r.Descricao + "\r\n";
    out += "   Propriedades: " + r.Propriedades + "\r\n";
    out += "   Dominio: " + r.Dominio + "\r\n";
    out += "   Metodos: " + r.Metodos + "\r\n";
    out += "   Eventos: " + r.Eventos + "\r\n";
    out += "   RouterID: " + r.RouterID + "\r\n";
    out += "   Disponibilidade: " + std::to_string(r.Disponibilidade) + "\r\n";
    // In this format nn stands for the minutes, as mm is the month.
    out += "   DtUltimaMsg: " + FormatDateTime("dd/mm/yyyy hh:nn:ss", r.DtUltimaMsg) + "\r\n";
  }
  return out;
}

bool ClientProtocol::SendMessage(const std::string& pNome, const std::string& pParametro1,
                                 const std::string& pTipo, const std::string& pAcao,
                                 const std::string& pControle, const std::string& pMensagem,
                                 bool /*pPesquisa: no effect*/, const std::string& pParametro2,
                                 const std::string& pParametro3) {
  // The message ID is discarded here, and true says nothing about delivery; callers who need the
  // ID use the other overload.
  SendMessage(pNome, pParametro1, pTipo, pAcao, pControle, pMensagem, pParametro2, pParametro3);
  return true;
}

std::string ClientProtocol::SendMessage(const std::string& pNome, const std::string& pParametro1,
                                        const std::string& pTipo, const std::string& pAcao,
                                        const std::string& pControle,
                                        const std::string& pMensagem,
                                        const std::string& pParametro2,
                                        const std::string& pParametro3) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = SessionID();
  msg.IDDestino = pNome;
  msg.Controle = pControle;
  msg.Tipo = pTipo;
  msg.Acao = pAcao;
  msg.Parametro1 = pParametro1;
  msg.Parametro2 = pParametro2;
  msg.Parametro3 = pParametro3;
  msg.Mensagem = pMensagem;
  // Passed without a move, because the ID is still read for the return value.
  impl_->Send(msg);
  return msg.ID;
}

void ClientProtocol::SendMessage(const ProtMsg&, const std::string&) {}

void ClientProtocol::ReplyMessage(const std::string& AID, const std::string& ADestinatario,
                                  const std::string& ATipo, const std::string& AAcao,
                                  const std::string& AReservado1, const std::string& AReservado2,
                                  const std::string& AReservado3, const std::string& AConteudo,
                                  bool AAFrente) {
  ProtMsg msg = ProtMsg::Create();
  // Replaces the ID from Create, so the reply carries the one the caller gave, normally that of
  // the message being answered.
  msg.ID = AID;
  msg.IDDestino = ADestinatario;
  msg.Tipo = ATipo;
  msg.Acao = AAcao;
  msg.Parametro1 = AReservado1;
  msg.Parametro2 = AReservado2;
  msg.Parametro3 = AReservado3;
  msg.Mensagem = AConteudo;
  // A reply sent ahead returns before WaitForOutputRoom; an ordinary one calls it first and then
  // takes the usual routing path.
  if (AAFrente) {
    impl_->SendAhead(std::move(msg));
    return;
  }
  impl_->WaitForOutputRoom();
  impl_->SendMessageProc(std::move(msg), false, "");
}

}  // namespace vyn
