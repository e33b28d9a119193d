/*
 * Keeps a list of registered clients and answers router-protocol messages over MQTT. Start
 * connects and then waits while libmosquitto's loop thread runs the callbacks: OnConnect empties
 * the list and subscribes, OnSubscribe broadcasts "credencial" and wakes Start, and OnMessage
 * passes texts to HandleText. That method picks a handler by Acao, the handler queues its replies,
 * and Publish sends them once mu_ is free again. The mutex guards the client list, the flags and
 * the counters, which callers' threads read too.
 */
#include "router_standin.h"

#include <mosquitto.h>

#include <algorithm>
#include <exception>
#include <iostream>

#include "core/codepage.h"
#include "core/dataset/mem_table.h"
#include "messaging/dataset_transport.h"

namespace vyn::tools {

namespace {

constexpr const char* kTipo = "sys.router";

// Swallows what the output throws, because it also runs in callbacks called from libmosquitto's C
// code and in OnMessage's own catch blocks.
void Warn(const std::string& line) {
  try {
    std::cerr << "[RouterStandIn] " << line << '\n';
  } catch (...) {
  }
}

// Routes handed out are direct, but for the clients that registered as
// behind this router (their RouterID is its ID): those are reached through it.
ProClienteDescricao AsRoute(ProClienteDescricao d, const std::string& routerId) {
  // With routerId "R1", a RouterID of "R1" stays, while "R2" or an empty one becomes "LOCAL". The
  // descriptor is a copy, so the stored one keeps what the client sent.
  if (d.RouterID != routerId) d.RouterID = "LOCAL";
  return d;
}

// The sender's client ID from "/MSG/<sender>/<target>", for texts without IDOrigem.
std::string SenderFromTopic(const std::string& topic) {
  constexpr std::string_view prefix = "/MSG/";
  if (topic.rfind(prefix, 0) != 0) return {};
  // "/MSG/C7/ROUTER" has its next slash at 7, so the result is the two characters from 5, "C7".
  // "/MSG/C7" has no further slash and gives an empty sender.
  const auto end = topic.find('/', prefix.size());
  if (end == std::string::npos) return {};
  return topic.substr(prefix.size(), end - prefix.size());
}

// The header a one-chunk text message carries: "SFIM:" and the position of
// the body's last byte in the code page the bodies travel in.
std::string LastChunkHeader(const std::string& body) {
  // Counted after conversion because the lengths differ: "ação" is 6 bytes in UTF-8 but 4 here,
  // giving "SFIM:3". An empty body gives "SFIM:0" instead of wrapping below zero.
  const size_t bytes = Utf8ToCp1252(body).size();
  return "SFIM:" + std::to_string(bytes == 0 ? 0 : bytes - 1);
}

}  // namespace

RouterStandIn::RouterStandIn(std::string host, int port, std::string id)
    : host_(std::move(host)), port_(port), id_(id.empty() ? kDefaultId : std::move(id)) {}

// The loop thread's callbacks hold a pointer to this object, so the thread has to end before the
// members go.
RouterStandIn::~RouterStandIn() { Stop(); }

bool RouterStandIn::Start(std::chrono::milliseconds wait) {
  // An existing client counts as started: a second call neither reconnects nor waits. The failure
  // paths reset mosq_ to null, so Start can be called again after them.
  if (mosq_) return true;
  mosquitto_lib_init();
  // The clean session (true) means the broker keeps no subscriptions between connections, hence
  // OnConnect subscribes each time. The last argument comes back to the callbacks as obj.
  mosq_ = mosquitto_new(id_.c_str(), true, this);
  if (!mosq_) {
    Warn("cannot create the MQTT client");
    return false;
  }
  mosquitto_connect_callback_set(mosq_, &RouterStandIn::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &RouterStandIn::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &RouterStandIn::OnMessage);
  mosquitto_reconnect_delay_set(mosq_, 1, 5, false);
  if (!user_.empty()) mosquitto_username_pw_set(mosq_, user_.c_str(), password_.c_str());
  // Success here does not mean the account was accepted: the broker's answer is read by the loop
  // thread and arrives in OnConnect.
  const int rc = mosquitto_connect(mosq_, host_.c_str(), port_, 60);
  if (rc != MOSQ_ERR_SUCCESS) {
    Warn("cannot connect to " + host_ + ":" + std::to_string(port_) + ": " + mosquitto_strerror(rc));
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return false;
  }
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    Warn("cannot start the MQTT loop thread");
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return false;
  }
  bool ready, refused;
  {
    // The lock ends with this block because Stop, called below, joins the loop thread, whose
    // callbacks may need mu_ to finish.
    std::unique_lock l(mu_);
    // A refusal also ends the wait, so ready_ is tested once more to tell the two apart.
    ready = cv_.wait_for(l, wait, [&] { return ready_ || refused_; }) && ready_;
    refused = refused_;  // the client's thread writes it under the lock
  }
  if (!ready) {
    if (!refused) Warn("the broker did not confirm the subscriptions");
    Stop();
  }
  return ready;
}

void RouterStandIn::SetCredentials(std::string user, std::string password) {
  user_ = std::move(user);
  password_ = std::move(password);
}

void RouterStandIn::Stop() {
  if (!mosq_) return;
  mosquitto_disconnect(mosq_);
  // Not forced: the loop thread leaves on its own once disconnected, also
  // from a reconnection wait.
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  // Locked only after the join, since a callback waiting for mu_ would otherwise keep the loop
  // thread from ending. The client list and the counters stay readable after a stop.
  std::lock_guard l(mu_);
  ready_ = false;
  refused_ = false;
  subscribeMid_ = -1;
}

ProClienteDescricao RouterStandIn::Descricao() const {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.Grupo = "ROUTER";
  d.SubGrupo = "STANDIN";
  d.Nome = "RouterStandIn";
  d.NomeInstancia = id_;
  d.ID = id_;
  d.Versao = "1";
  d.Descricao = "Router stand-in for tests and local runs";
  d.Disponibilidade = 1;
  return d;
}

std::vector<ProClienteDescricao> RouterStandIn::Clients() const {
  std::lock_guard l(mu_);
  std::vector<ProClienteDescricao> out;
  out.reserve(clients_.size());
  for (const auto& k : clients_) out.push_back(AsRoute(k.descricao, id_));
  return out;
}

bool RouterStandIn::WaitForClient(const std::string& nomeInstancia,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  // A client already known returns true at once. Otherwise HandleAdd's notification wakes the wait
  // and the list is searched again, until the timeout gives false.
  return cv_.wait_for(l, timeout, [&] {
    return std::any_of(clients_.begin(), clients_.end(), [&](const Known& k) {
      return k.descricao.NomeInstancia == nomeInstancia;
    });
  });
}

long RouterStandIn::PesqTotal() const {
  std::lock_guard l(mu_);
  return pesqTotal_;
}

int RouterStandIn::PesqCount(const std::string& nomeInstancia) const {
  std::lock_guard l(mu_);
  // Looked up with find so that asking about a name never searched for gives 0 without adding an
  // entry.
  const auto it = pesqCount_.find(nomeInstancia);
  return it == pesqCount_.end() ? 0 : it->second;
}

void RouterStandIn::OnConnect(mosquitto* mosq, void* obj, int rc) {
  auto* self = static_cast<RouterStandIn*>(obj);
  if (rc != 0) {
    Warn("connection refused: " + std::string(mosquitto_connack_string(rc)));
    // A wrong account stays wrong: retrying would only repeat the refusal.
    if (rc == 4 || rc == 5) {
      // Other refusal codes leave refused_ unset, so Start goes on waiting, up to its limit, for a
      // later attempt to succeed.
      std::lock_guard l(self->mu_);
      self->refused_ = true;
      self->cv_.notify_all();
    }
    return;
  }
  {
    // A new connection means new client IDs everywhere: the "credencial"
    // sent once subscribed makes every client register again.
    std::lock_guard l(self->mu_);
    self->clients_.clear();
  }
  const std::string own = "/MSG/+/" + self->id_;
  int mid = 0;
  mosquitto_subscribe(mosq, nullptr, "/MSG/+/ROUTER", 0);
  mosquitto_subscribe(mosq, &mid, own.c_str(), 0);
  // Storing the ID after the call is early enough: the confirmation is handled on this same
  // thread, so OnSubscribe cannot run before this callback returns.
  std::lock_guard l(self->mu_);
  self->subscribeMid_ = mid;
}

void RouterStandIn::OnSubscribe(mosquitto*, void* obj, int mid, int, const int*) {
  auto* self = static_cast<RouterStandIn*>(obj);
  {
    std::lock_guard l(self->mu_);
    // Only the second subscription's confirmation counts; with IDs 1 and 2, the one for 1 ends
    // here.
    if (mid != self->subscribeMid_) return;
  }
  // The broker handles a client's packets in order, so both subscriptions
  // are in place before any client can answer the "credencial".
  ProtMsg m = self->NewMessage("credencial");
  m.Controle = LastChunkHeader(m.Mensagem);
  self->Publish({{"/CREDENCIAL", m.ToText()}});
  {
    // Set after the broadcast, so Start cannot return true before "credencial" was handed to
    // libmosquitto.
    std::lock_guard l(self->mu_);
    self->ready_ = true;
  }
  self->cv_.notify_all();
}

void RouterStandIn::OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
  auto* self = static_cast<RouterStandIn*>(obj);
  try {
    std::string text;
    if (msg->payload && msg->payloadlen > 0)
      text.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
    self->HandleText(msg->topic ? msg->topic : "", std::move(text));
  } catch (const std::exception& e) {
    Warn(std::string("message dropped: ") + e.what());
  } catch (...) {
    Warn("message dropped");
  }
}

void RouterStandIn::HandleText(const std::string& topic, std::string text) {
  if (text.empty()) {
    Warn("empty text on " + topic + " ignored");
    return;
  }
  // The replaced text is also what Forward passes on, not just what is parsed here.
  if (!IsValidUtf8(text)) text = SanitizeUtf8(text);
  const ProtMsg msg = ProtMsg::Parse(text);
  if (msg.Tipo != kTipo) {
    // The second test matters when id_ is itself "ROUTER": both subscriptions then share one
    // topic, and such texts are not forwarded.
    if (topic.ends_with("/" + id_) && !topic.ends_with("/ROUTER"))
      Forward(topic, msg, text);
    else
      Warn("not a router message on " + topic + " ignored (Tipo '" + msg.Tipo + "')");
    return;
  }
  const std::string sender = msg.IDOrigem.empty() ? SenderFromTopic(topic) : msg.IDOrigem;
  if (sender.empty()) {
    Warn("router message without sender on " + topic + " ignored");
    return;
  }

  Outgoing out;
  if (msg.Acao == "add")
    HandleAdd(sender, msg, out);
  else if (msg.Acao == "del")
    HandleDel(sender, msg, out);
  else if (msg.Acao == "pesq")
    HandlePesq(msg, false, sender, out);
  else if (msg.Acao == "pesq.lista")
    HandlePesq(msg, true, sender, out);
  else if (msg.Acao == "ping")
    HandlePing(sender, msg, out);
  else
    Warn("router action '" + msg.Acao + "' from " + sender + " ignored");
  Publish(out);
}

void RouterStandIn::Forward(const std::string& topic, const ProtMsg& msg, const std::string& text) {
  std::string clientId;
  {
    // Held for the lookup only; the ID is copied out so that publishing runs without the lock.
    std::lock_guard l(mu_);
    for (const auto& k : clients_)
      if (k.clientId == msg.IDDestino || k.descricao.NomeInstancia == msg.IDDestino) clientId = k.clientId;
  }
  if (clientId.empty()) {
    Warn("no client '" + msg.IDDestino + "' to pass a message from " + topic + " on to");
    return;
  }
  // As it came: chunks stay chunks, and the origin is the sender's own word.
  Publish({{"/MSG/" + id_ + "/" + clientId, text}});
}

void RouterStandIn::HandleAdd(const std::string& sender, const ProtMsg& msg, Outgoing& out) {
  if (msg.Mensagem.empty()) {
    Warn("\"add\" without descriptor from " + sender + " ignored");
    return;
  }
  ProClienteDescricao d = ProClienteDescricao::Parse(msg.Mensagem);
  if (d.ID.empty()) d.ID = sender;

  std::unique_lock l(mu_);
  std::vector<Known> removed;
  // A client that asks for a unique name takes it over from other holders. If C1 holds "P" and C2
  // registers it, C1 leaves the list; C2's own earlier entry is spared, as registering again is no
  // conflict.
  if (d.NomeDeInstanciaUnica && !d.NomeInstancia.empty()) {
    for (auto it = clients_.begin(); it != clients_.end();) {
      if (it->clientId != sender && it->descricao.NomeInstancia == d.NomeInstancia) {
        removed.push_back(std::move(*it));
        it = clients_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Searched after the erasures, which invalidate iterators. A client that registers again keeps
  // its place in the order.
  auto self = std::find_if(clients_.begin(), clients_.end(),
                           [&](const Known& k) { return k.clientId == sender; });
  if (self == clients_.end())
    clients_.push_back({sender, d});
  else
    self->descricao = d;

  for (const auto& y : removed) {
    const std::string body = y.descricao.ToText();
    ProtMsg del = NewMessage("del");
    del.Parametro1 = "permanente";
    del.Parametro2 = sender;
    del.Parametro3 = id_;
    del.Mensagem = body;
    Queue(out, del, y.clientId);  // the older holder stops for good
    Queue(out, del, sender);      // the newcomer learns what it caused
    // Everyone else just loses the route, as after a last will.
    ProtMsg gone = NewMessage("del");
    gone.IDOrigem = y.clientId;
    gone.Mensagem = body;
    for (const auto& k : clients_)
      if (k.clientId != sender) Queue(out, gone, k.clientId);
  }

  // Queued behind the "del" messages, so the others drop the old holder's route before they learn
  // the new one.
  ProtMsg add = NewMessage("add");
  add.IDOrigem = sender;
  add.Mensagem = AsRoute(d, id_).ToText();
  for (const auto& k : clients_)
    if (k.clientId != sender) Queue(out, add, k.clientId);
  l.unlock();
  cv_.notify_all();
}

void RouterStandIn::HandleDel(const std::string& sender, const ProtMsg& msg, Outgoing& out) {
  std::lock_guard l(mu_);
  const auto it = std::find_if(clients_.begin(), clients_.end(),
                               [&](const Known& k) { return k.clientId == sender; });
  if (it == clients_.end()) return;  // never registered, or already taken over
  ProtMsg del = NewMessage("del");
  del.IDOrigem = sender;
  // Taken before the erase, which invalidates the iterator. Erasing before the loop also keeps the
  // sender from being told of its own departure.
  del.Mensagem = msg.Mensagem.empty() ? it->descricao.ToText() : msg.Mensagem;
  clients_.erase(it);
  for (const auto& k : clients_) Queue(out, del, k.clientId);
}

void RouterStandIn::HandlePesq(const ProtMsg& msg, bool porGrupo, const std::string& sender,
                               Outgoing& out) {
  const ProClienteDescricao q = ProClienteDescricao::Parse(msg.Mensagem);
  MemTable table("ROTAS");
  Column col;
  col.name = "DESCRICAO";
  col.type = FieldType::dtWideMemo;
  table.AddColumn(col);
  std::vector<std::pair<std::string, ProClienteDescricao>> found;
  {
    std::lock_guard l(mu_);
    if (!porGrupo) {
      ++pesqCount_[q.NomeInstancia];
      ++pesqTotal_;
    }
    for (const auto& k : clients_) {
      const auto& d = k.descricao;
      // Senders are often addressed by client ID, so a name matches either.
      const bool match =
          porGrupo ? d.Grupo == q.Grupo && d.SubGrupo == q.SubGrupo
                   : !q.NomeInstancia.empty() &&
                         (d.NomeInstancia == q.NomeInstancia || k.clientId == q.NomeInstancia);
      // An empty name matches nobody, or clients registered without a name would all be found. The
      // asker itself is not left out.
      if (match) {
        table.AppendRow({Value(AsRoute(d, id_).ToText())});
        found.emplace_back(k.clientId, AsRoute(d, id_));
      }
    }
  }
  // Sent even when nothing matched, with an empty table. The request's ID is copied so that the
  // asker can pair the answer with it.
  ProtMsg result = NewMessage("pesq.result");
  result.ID = msg.ID;
  result.Mensagem = VYNFDTransport::ConvertToString(table);
  Queue(out, result, sender);
  // Each route found is also introduced to the asker as an "add" from its
  // holder, which is what a client's instance-name check waits for.
  for (const auto& [clientId, d] : found) {
    ProtMsg add = NewMessage("add");
    add.IDOrigem = clientId;
    add.Mensagem = d.ToText();
    Queue(out, add, sender);
  }
}

void RouterStandIn::HandlePing(const std::string& sender, const ProtMsg& msg, Outgoing& out) {
  ProtMsg answer = NewMessage("ping.result");
  answer.ID = msg.ID;
  answer.Mensagem = Descricao().ToText();
  Queue(out, answer, sender);
}

ProtMsg RouterStandIn::NewMessage(const std::string& acao) const {
  ProtMsg m = ProtMsg::Create();
  m.IDOrigem = id_;
  m.Tipo = kTipo;
  m.Acao = acao;
  return m;
}

// Takes the message by value, so one "del" can be queued for several targets. Controle is computed
// here because the body has to be final by then.
void RouterStandIn::Queue(Outgoing& out, ProtMsg msg, const std::string& clientId) const {
  msg.IDDestino = clientId;
  msg.Controle = LastChunkHeader(msg.Mensagem);
  out.emplace_back("/MSG/" + id_ + "/" + clientId, msg.ToText());
}

void RouterStandIn::Publish(const Outgoing& out) {
  for (const auto& [topic, text] : out) {
    // Quality of service 0 and not retained: a failed text is logged and not repeated, and the
    // remaining ones are still tried.
    const int rc = mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(text.size()),
                                     text.data(), 0, false);
    if (rc != MOSQ_ERR_SUCCESS)
      Warn("publish on " + topic + " failed: " + mosquitto_strerror(rc));
  }
}

}  // namespace vyn::tools
