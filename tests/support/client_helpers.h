#pragma once
// Helpers shared by the tests that run messaging clients.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "messaging/protmsg.h"
#include "support/mqtt_spy.h"
#include "support/wait.h"

namespace vyn::test {

// A table as the handlers send it in a message.
inline MemTable Tabela(const std::string& texto) {
  MemTable t;
  VYNFDTransport::ConvertFromString(t, texto);
  return t;
}

// A local clock that runs `scale` times faster than the wall from now on, so
// the client's minute-long rules take a fraction of a second.
inline std::function<TDateTime()> ScaledClock(double scale) {
  const TDateTime start = Now();
  const auto t0 = std::chrono::steady_clock::now();
  return [start, t0, scale] {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return start + ms * scale / kMSecsPerDay;
  };
}

// A route as the router would hand it: reached directly at the client ID.
inline std::string DirectRoute(const std::string& id, int disponibilidade = 10) {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.NomeInstancia = id;
  d.ID = id;
  d.RouterID = "LOCAL";
  d.Disponibilidade = disponibilidade;
  return d.ToText();
}

// Names a client as a plant's own server client on the local broker.
inline void AsPlantServer(ClientProtocol& client, const std::string& plant) {
  client.SetNome(plant);
  client.SetNomeInstancia(plant + "_serverjuv");
  client.SetGrupo("SERVER");
  client.SetSubGrupo("CONNECT");
  client.SetConexaoExterna(false);
  client.SetListaConexao({"127.0.0.1::"});
}

// A local clock that moves only when the test moves it: a slow machine never
// makes a rule of the client's minutes fire early.
class ManualClock {
 public:
  ManualClock() : now_(std::make_shared<std::atomic<TDateTime>>(Now())) {}
  std::function<TDateTime()> Function() const {
    return [now = now_] { return now->load(); };
  }
  void Advance(std::chrono::milliseconds by) { now_->fetch_add(static_cast<double>(by.count()) / kMSecsPerDay); }

 private:
  std::shared_ptr<std::atomic<TDateTime>> now_;
};

// No liveness pings: at a scaled clock their time-out is a fraction of a
// second of wall time, which a busy machine can miss. For tests that are not
// about pings.
inline void NoPings(ClientProtocol::Options& options) { options.timing.pingEverySeconds = 1000000000; }

// What a messaging client hands its owner, each kept under one lock: the
// messages delivered (its own ping answers left out), the log lines, the
// status changes and the ends of its file transfers.
class ClientRecorder {
 public:
  // Sets the client's OnReciveMsg, OnLog, OnStatusChanged,
  // AoConcluirEnvioArquivo and AoAbortarEnvioArquivo.
  void Attach(ClientProtocol& client);

  std::vector<ProtMsg> Received() const;
  std::vector<ProtMsg> Received(const std::string& tipo, const std::string& acao = "") const;
  std::vector<ProtMsg> Concluded() const;
  std::vector<ProtMsg> Aborted() const;
  std::vector<std::pair<LogType, std::string>> Logs() const;
  bool HasLog(const std::string& text) const;
  size_t CountLog(const std::string& text) const;
  size_t CountLogType(LogType type) const;
  std::string AllLogs() const;
  size_t CountStatus(MqttConnectionStatus status) const;
  // The host of every "server unavailable" rejection, in order.
  std::vector<std::string> RejectedHosts() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<ProtMsg> received_, concluded_, aborted_;
  std::vector<std::pair<LogType, std::string>> logs_;
  std::vector<MqttConnectionStatus> statuses_;
  std::vector<std::string> rejectedHosts_;
};

// Waits until `client` is connected and `watcher` (subscribed to
// "/MSG/+/ROUTER", or wider, before the connection started) has seen its
// session's "add". The client subscribes before it sends that, so from then
// on messages to its session reach it. False when that takes longer than `wait`.
[[nodiscard]] bool WaitRegistered(ClientProtocol& client, MqttSpy& watcher,
                                  std::chrono::milliseconds wait = kWaitLimit);

// Connects `client` to the broker on `port` and waits as WaitRegistered does,
// with a watcher of its own.
[[nodiscard]] bool ConnectAndRegister(ClientProtocol& client, int port,
                                      std::chrono::milliseconds wait = kWaitLimit);

// A round trip through the broker and `client`: `peer`, connected under the
// client ID `peerId`, asks it IsLive and waits for the answer and for the
// client's loop to handle all it received. Everything `peer` published to
// the client before has then been handled on the client's loop. Adds the client's route to `peerId`; `peer` must hear
// "/MSG/<session>/<peerId>".
[[nodiscard]] bool IsLiveRoundTrip(ClientProtocol& client, MqttSpy& peer, const std::string& peerId,
                                   std::chrono::milliseconds wait = kWaitLimit);

// Waits until `count` connect intervals of `options` have passed as a
// client's timers see them, on a busy machine as on an idle one: a client of
// its own, aimed where nothing listens, counts its refused attempts. For
// checks that something does not happen on a timer.
[[nodiscard]] bool PassConnectIntervals(Scheduler& loop, ClientProtocol::Options options, size_t count,
                                        std::chrono::milliseconds wait = kWaitLimit);

// A router message ("sys.router", one chunk) to `destino`, whatever sender
// it claims: as the router sends it, or as a peer forges it.
ProtMsg RouterMessage(const std::string& destino, const std::string& acao, const std::string& body,
                      const std::string& origem, const std::string& p1 = "", const std::string& p2 = "",
                      const std::string& p3 = "");

// A chunk of a "teste"/"partes" message from the peer "spy" to the session
// `destino`, published raw, past the sender's own chunking: `controle` is
// its chunk header.
ProtMsg ChunkFromSpy(const std::string& destino, const std::string& id, const std::string& controle,
                     std::string body);

}  // namespace vyn::test
