/*
 * Records what a messaging client reports through its callbacks, and drives clients to known
 * points that a test can build on. The callbacks append to lists under one mutex and the getters
 * hand out copies, so a test can read while the client still runs. The waiting functions watch the
 * client's traffic from outside through an MqttSpy, or poll its state, and return false when time
 * runs out. The last two functions only fill in messages and send nothing.
 */
#include "support/client_helpers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "support/mosquitto_broker.h"

namespace vyn::test {

// The handlers keep references to this recorder and to the client, so both must still exist
// whenever one is called. Each handler is assigned, so it replaces the one set before.
void ClientRecorder::Attach(ClientProtocol& client) {
  client.OnReciveMsg = [this](const ProtMsg& m) {
    // A ping the client sent itself comes back from its own session.
    if (m.Acao == "ping.result" && m.IDOrigem == m.IDDestino) return;
    std::lock_guard l(mu_);
    received_.push_back(m);
  };
  client.OnLog = [this](LogType t, const std::string& line) {
    std::lock_guard l(mu_);
    logs_.emplace_back(t, line);
  };
  client.OnStatusChanged = [this, &client](MqttConnectionStatus s) {
    std::lock_guard l(mu_);
    statuses_.push_back(s);
    // The host is asked for inside the callback, to pair each rejection with its own attempt. The
    // call runs with mu_ held, and that mutex is not recursive: it must not lead back into a
    // handler of this recorder on the same thread.
    if (s == MqttConnectionStatus::csConnectionRejected_ServerUnavailable)
      rejectedHosts_.push_back(client.LastAttemptHost());
  };
  client.AoConcluirEnvioArquivo = [this](const ProtMsg& m) {
    std::lock_guard l(mu_);
    concluded_.push_back(m);
  };
  client.AoAbortarEnvioArquivo = [this](const ProtMsg& m) {
    std::lock_guard l(mu_);
    aborted_.push_back(m);
  };
}

std::vector<ProtMsg> ClientRecorder::Received() const {
  std::lock_guard l(mu_);
  return received_;
}

std::vector<ProtMsg> ClientRecorder::Received(const std::string& tipo, const std::string& acao) const {
  std::vector<ProtMsg> out;
  // Filters the copy made by the other overload, which takes the lock itself; locking here as well
  // would deadlock. An empty acao lets every action of the tipo through.
  for (const ProtMsg& m : Received())
    if (m.Tipo == tipo && (acao.empty() || m.Acao == acao)) out.push_back(m);
  return out;
}

std::vector<ProtMsg> ClientRecorder::Concluded() const {
  std::lock_guard l(mu_);
  return concluded_;
}

std::vector<ProtMsg> ClientRecorder::Aborted() const {
  std::lock_guard l(mu_);
  return aborted_;
}

std::vector<std::pair<LogType, std::string>> ClientRecorder::Logs() const {
  std::lock_guard l(mu_);
  return logs_;
}

bool ClientRecorder::HasLog(const std::string& text) const { return CountLog(text) > 0; }

// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// every line.
size_t ClientRecorder::CountLog(const std::string& text) const {
  std::lock_guard l(mu_);
  return static_cast<size_t>(std::count_if(logs_.begin(), logs_.end(), [&](const auto& e) {
    return e.second.find(text) != std::string::npos;
  }));
}

size_t ClientRecorder::CountLogType(LogType type) const {
  std::lock_guard l(mu_);
  return static_cast<size_t>(
      std::count_if(logs_.begin(), logs_.end(), [&](const auto& e) { return e.first == type; }));
}

std::string ClientRecorder::AllLogs() const {
  std::lock_guard l(mu_);
  std::string out;
  for (const auto& e : logs_) out += e.second + "\n";
  return out;
}

size_t ClientRecorder::CountStatus(MqttConnectionStatus status) const {
  std::lock_guard l(mu_);
  return static_cast<size_t>(std::count(statuses_.begin(), statuses_.end(), status));
}

std::vector<std::string> ClientRecorder::RejectedHosts() const {
  std::lock_guard l(mu_);
  return rejectedHosts_;
}

// Empties all the lists under one lock, so no event lands between two of them. The handlers stay
// attached and go on recording.
void ClientRecorder::Clear() {
  std::lock_guard l(mu_);
  received_.clear();
  concluded_.clear();
  aborted_.clear();
  logs_.clear();
  statuses_.clear();
  rejectedHosts_.clear();
}

bool WaitRegistered(ClientProtocol& client, MqttSpy& watcher, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!Eventually([&] { return client.Connected(); }, wait)) return false;
  // Both waits share one limit: with 5000 ms given and 2000 spent on connecting, 3000 are left for
  // the "add". A limit already used up is raised to zero below, never passed on as negative.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The session read at every look: a reconnection in between brings an
  // "add" of its own.
  return watcher
      .WaitFor(
          [&](const SpyMessage& m) {
            const std::string id = client.SessionID();
            if (id.empty() || m.topic != "/MSG/" + id + "/ROUTER") return false;
            const ProtMsg p = ProtMsg::Parse(m.payload);
            return p.Acao == "add" && p.IDOrigem == id;
          },
          std::max(left, std::chrono::milliseconds(0)))
      .has_value();
}

bool ConnectAndRegister(ClientProtocol& client, int port, std::chrono::milliseconds wait) {
  static std::atomic<int> counter{0};
  // The process ID and the counter give each watcher a name of its own, across calls and across
  // test processes running at once.
  MqttSpy watcher(port, "registration-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  watcher.Subscribe("/MSG/+/ROUTER");
  client.Connect();
  return WaitRegistered(client, watcher, wait);
}

bool IsLiveRoundTrip(ClientProtocol& client, MqttSpy& peer, const std::string& peerId,
                     std::chrono::milliseconds wait) {
  // Read once, for the question and the answer alike: if the client changes session meanwhile, the
  // answer's topic no longer matches and the wait runs out.
  const std::string session = client.SessionID();
  client.AdicionarRota(DirectRoute(peerId));
  ProtMsg ask = ProtMsg::Create();
  ask.IDOrigem = peerId;
  ask.IDDestino = session;
  ask.Controle = "SFIM:0";
  ask.Tipo = "IsLive";
  ask.Acao = "GET";
  peer.Publish("/MSG/" + peerId + "/" + session, ask.ToText());
  // The limit applies to each of the two waits separately, so a call can take up to twice `wait`.
  // Without an answer the second wait is skipped.
  const bool answered = peer
                            .WaitFor(
                                [&](const SpyMessage& m) {
                                  // Matching the question's ID keeps an answer to an earlier
                                  // question from counting for this one.
                                  return m.topic == "/MSG/" + session + "/" + peerId &&
                                         ProtMsg::Parse(m.payload).ID == ask.ID;
                                },
                                wait)
                            .has_value();
  // The question is answered ahead of what waits for the loop: what came
  // before it has been received, and is handled once nothing waits.
  return answered && Eventually([&] { return client.MensagensAguardando() == 0; }, wait);
}

bool PassConnectIntervals(Scheduler& loop, ClientProtocol::Options options, size_t count,
                          std::chrono::milliseconds wait) {
  // Changes only this function's copy of the options; the caller's port stays as it was.
  options.port = FreeLoopbackPort();
  ClientProtocol probe(loop, options);
  probe.SetGrupo("TESTE");
  probe.SetSubGrupo("RELOGIO");
  probe.SetNome("RELOGIO");
  probe.SetNomeInstancia("RELOGIO_" + std::to_string(::getpid()));
  probe.SetConexaoExterna(false);
  probe.SetListaConexao({"127.0.0.1::"});
  ClientRecorder attempts;
  attempts.Attach(probe);
  probe.Connect();
  return Eventually(
      [&] { return attempts.CountStatus(MqttConnectionStatus::csConnectionRejected_ServerUnavailable) >= count; },
      wait);
}

// The ID stays as Create made it; ChunkFromSpy takes the caller's instead, so that several chunks
// can share one.
ProtMsg RouterMessage(const std::string& destino, const std::string& acao, const std::string& body,
                      const std::string& origem, const std::string& p1, const std::string& p2,
                      const std::string& p3) {
  ProtMsg m = ProtMsg::Create();
  m.IDOrigem = origem;
  m.IDDestino = destino;
  m.Controle = "SFIM:0";
  m.Tipo = "sys.router";
  m.Acao = acao;
  m.Parametro1 = p1;
  m.Parametro2 = p2;
  m.Parametro3 = p3;
  m.Mensagem = body;
  return m;
}

ProtMsg ChunkFromSpy(const std::string& destino, const std::string& id, const std::string& controle,
                     std::string body) {
  ProtMsg m;
  m.Versao = "1";
  m.ID = id;
  m.IDOrigem = "spy";
  m.IDDestino = destino;
  m.Controle = controle;
  m.Tipo = "teste";
  m.Acao = "partes";
  m.Mensagem = std::move(body);
  return m;
}

}  // namespace vyn::test
