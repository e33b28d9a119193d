#pragma once
// Alert delivery with a guarantee: an alert goes straight to the user's alert
// app and waits in the pending list until the app confirms it; one that stays
// unconfirmed for 30 seconds is handed once to the fallback server
// "VYNAlertServer" and dropped. Each alert leaves through the messaging
// client of its company (plant alias), which the data module registers when
// the plant's client starts; the registry holds the clients weakly, so it
// never keeps a stopped plant's client alive.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/event_loop.h"
#include "core/timer_thread.h"

namespace vyn {

class ClientProtocol;

// One pending alert.
struct RAlertMessage {
  std::string FatoID;   // the relevant event
  std::string Usuario;  // the user's messaging name
  std::string Holding;  // company key
  bool EntregaGarantia = false;
  std::string Tipo;
  std::string Acao;
  std::string Reservado1;  // the event again
  std::string Reservado2;
  std::string Reservado3;
  std::string Mensagem;  // the plain text, for the fallback
  TDateTime Data = 0;    // when it was first sent

  bool operator==(const RAlertMessage&) const = default;
};
using TArrayAlertMessage = std::vector<RAlertMessage>;

// An alert-app user to notify.
struct RAlertUserInfo {
  std::string UserName;  // messaging name
  std::string Holding;   // company key
  std::string Dispositivo;
  std::string UsuarioJUV;  // login in the business system

  bool operator==(const RAlertUserInfo&) const = default;
};
using TArrayAlertUserInfo = std::vector<RAlertUserInfo>;

// The process-wide pending list and client registry, locked: relevant-event
// handlers, alert-app handlers and the monitor use them at the same time.
class AlertMessageControl {
 public:
  AlertMessageControl() = delete;

  // The fallback server's instance name.
  static constexpr const char* kFallback = "VYNAlertServer";
  // Unconfirmed this many whole seconds or more, an alert goes to the fallback.
  static constexpr int64_t kSegundosEntrega = 30;

  // Stores the alert and sends it (dataset text) to the user through the
  // company's client. Nothing when an alert of the same event, user and
  // company is pending, and nothing but a log line when the company has no
  // client.
  static void SendMessage(const std::string& pFatoID, const std::string& pDestinoUsuario,
                          const std::string& pDestinoHolding, const std::string& pTipo, const std::string& pAcao,
                          const std::string& pDataSetMensagem, const std::string& pStrMensagem);
  // The app's receipt: removes the first pending alert of that event, user
  // and company (exact texts); nothing when none.
  static void Entregue(const std::string& pFatoID, const std::string& pUsuario, const std::string& pHolding);

  // One monitor cycle: every alert unconfirmed for 30 seconds or more goes
  // to the fallback, when its company's client is connected, and leaves the
  // list either way. How many left.
  static size_t EntregarVencidos();

  // The company's client from now on (replacing any earlier one).
  static void RegistrarCliente(const std::string& holding, const std::shared_ptr<ClientProtocol>& client);
  // Forgets the company's client, when it is still `client` (null: any).
  static void RemoverCliente(const std::string& holding, const ClientProtocol* client = nullptr);

  static TArrayAlertMessage Pendentes();
  static size_t QuantidadePendentes();
  // Empties the list and the registry (tests).
  static void Limpar();
  // The time of Data and of the age test; an empty function restores Now().
  static void SetClock(std::function<TDateTime()> clock);
};

// The monitor: a cycle every 10 seconds on a thread of its own (or on a
// given scheduler, for tests on a fake clock). One per process; it stops,
// joined, with its destruction, logging how many alerts were still pending.
class AlertMessageMonitor {
 public:
  static constexpr std::chrono::milliseconds kIntervalo{10000};

  // Both throw when another monitor runs.
  explicit AlertMessageMonitor(std::chrono::milliseconds interval = kIntervalo);
  AlertMessageMonitor(Scheduler& scheduler, std::chrono::milliseconds interval = kIntervalo);
  ~AlertMessageMonitor();
  AlertMessageMonitor(const AlertMessageMonitor&) = delete;
  AlertMessageMonitor& operator=(const AlertMessageMonitor&) = delete;

  // Stops the cycle; the one under way ends first. Later calls do nothing.
  void Parar();

 private:
  void Iniciar(Scheduler& scheduler, std::chrono::milliseconds interval);

  std::unique_ptr<EventLoop> ownLoop_;
  std::unique_ptr<TimerThread> timer_;
  bool stopped_ = false;
};

}  // namespace vyn
