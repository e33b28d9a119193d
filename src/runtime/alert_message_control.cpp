/*
 * Tracks alerts from sending to receipt in one process-wide list, next to a registry of messaging
 * clients by company. Sending stores an entry and then passes the message to the client, a receipt
 * erases the entry, and a timer cycle takes out the entries that waited too long and offers them
 * to the fallback through the same registry. List, registry and clock share one mutex, which is
 * released before a message is sent or the clock is called.
 */
#include "runtime/alert_message_control.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/register_log.h"
#include "messaging/client_protocol.h"

namespace vyn {
namespace {

struct Estado {
  std::mutex mutex;
  TArrayAlertMessage pendentes;  // in the order they were raised
  std::map<std::string, std::weak_ptr<ClientProtocol>> clientes;
  std::function<TDateTime()> clock;
};

Estado& State() {
  static Estado* estado = new Estado;  // outlives every thread that may still raise an alert
  return *estado;
}

// Claimed by exchange in the monitor's constructors, so of two started at once just one gets
// through; Parar gives it back.
std::atomic<bool> monitorAtivo{false};

TDateTime Agora() {
  Estado& s = State();
  std::function<TDateTime()> clock;
  {
    std::lock_guard lock(s.mutex);
    // Copied under the lock but called outside it: the mutex is not recursive, so a clock that
    // used this class would otherwise deadlock.
    clock = s.clock;
  }
  return clock ? clock() : Now();
}

// Whole seconds from `then` to `now`, truncated; counted in milliseconds so
// that exactly 30 seconds is never read as 29.999...
int64_t WholeSeconds(TDateTime then, TDateTime now) {
  const double ms = std::round((now - then) * kMSecsPerDay);
  // Converting NaN or infinity to an integer is undefined, so such an age counts as 0. For
  // ordinary values 29,999 ms gives 29 and 30,000 ms gives 30.
  if (!std::isfinite(ms)) return 0;
  return static_cast<int64_t>(ms / 1000.0);
}

std::shared_ptr<ClientProtocol> ClienteDe(const std::string& holding) {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  const auto it = s.clientes.find(holding);
  // Null covers both a company that was not registered and a client already destroyed. A non-null
  // result keeps the client alive while the caller uses it.
  return it == s.clientes.end() ? nullptr : it->second.lock();
}

bool MesmoAlerta(const RAlertMessage& a, const std::string& fato, const std::string& usuario,
                 const std::string& holding) {
  return a.FatoID == fato && a.Holding == holding && a.Usuario == usuario;
}

// True when the alert was new and is now pending.
bool Armazenar(RAlertMessage alerta) {
  Estado& s = State();
  // The search and the insertion share one lock; otherwise two threads raising the same alert
  // could both find it absent and store it twice.
  std::lock_guard lock(s.mutex);
  for (const RAlertMessage& a : s.pendentes)
    if (MesmoAlerta(a, alerta.FatoID, alerta.Usuario, alerta.Holding)) return false;
  s.pendentes.push_back(std::move(alerta));
  return true;
}

void EntregarAoReserva(const RAlertMessage& a) {
  const std::shared_ptr<ClientProtocol> client = ClienteDe(a.Holding);
  if (!client || !client->Connected()) {
    RegisterLog::Log("Alerta " + a.FatoID + " de " + a.Usuario + " descartado sem entrega: a mensageria de " +
                         a.Holding + " não está conectada",
                     LogColor::clYellow);
    return;
  }
  // The fallback stands in the recipient's place, so the user and the company travel as further
  // arguments, with the plain text instead of the dataset text.
  client->SendMessage(AlertMessageControl::kFallback, a.Usuario, "kinvey", "enviar", "", a.Mensagem, true, a.Holding,
                      "");
}

}  // namespace

void AlertMessageControl::SendMessage(const std::string& pFatoID, const std::string& pDestinoUsuario,
                                      const std::string& pDestinoHolding, const std::string& pTipo,
                                      const std::string& pAcao, const std::string& pDataSetMensagem,
                                      const std::string& pStrMensagem) {
  // Looked up before anything is stored, so an alert for a company without a client leaves no
  // pending entry.
  const std::shared_ptr<ClientProtocol> client = ClienteDe(pDestinoHolding);
  if (!client) {
    RegisterLog::Log("Alerta " + pFatoID + " para " + pDestinoUsuario + " não enviado: nenhuma mensageria de " +
                         pDestinoHolding,
                     LogColor::clYellow);
    return;
  }
  RAlertMessage alerta;
  alerta.FatoID = pFatoID;
  alerta.Usuario = pDestinoUsuario;
  alerta.Holding = pDestinoHolding;
  alerta.Tipo = pTipo;
  alerta.Acao = pAcao;
  alerta.Reservado1 = pFatoID;
  alerta.Mensagem = pStrMensagem;
  alerta.Data = Agora();
  // Stored before it is sent, so that even an immediate receipt finds its entry; in the other
  // order the alert could stay pending and reach the fallback although confirmed. If the send
  // throws, the entry stays and ages as usual.
  if (!Armazenar(std::move(alerta))) return;
  // Queued on the send pool; the pending entry stands for the receipt.
  client->SendMessage(pDestinoUsuario, pFatoID, pTipo, pAcao, "", pDataSetMensagem, true, "", "");
}

void AlertMessageControl::Entregue(const std::string& pFatoID, const std::string& pUsuario,
                                   const std::string& pHolding) {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  for (auto it = s.pendentes.begin(); it != s.pendentes.end(); ++it) {
    if (!MesmoAlerta(*it, pFatoID, pUsuario, pHolding)) continue;
    s.pendentes.erase(it);
    return;
  }
}

size_t AlertMessageControl::EntregarVencidos() {
  // Read before the lock is taken, because Agora locks the same mutex.
  const TDateTime agora = Agora();
  TArrayAlertMessage vencidos;
  {
    Estado& s = State();
    std::lock_guard lock(s.mutex);
    // Copying out and erasing happen in one locked pass, so overlapping cycles cannot take the
    // same alert twice, and a receipt that comes later finds nothing to remove.
    std::erase_if(s.pendentes, [&](const RAlertMessage& a) {
      if (WholeSeconds(a.Data, agora) < kSegundosEntrega) return false;
      vencidos.push_back(a);
      return true;
    });
  }
  for (const RAlertMessage& a : vencidos) {
    // Caught per alert, so one failure does not keep the rest from being delivered. A failed alert
    // is not put back in the list.
    try {
      EntregarAoReserva(a);
    } catch (const std::exception& e) {
      RegisterLog::Log("Alerta " + a.FatoID + " de " + a.Usuario + " não entregue ao " + kFallback + ": " + e.what(),
                       LogColor::clRed);
    }
  }
  return vencidos.size();
}

void AlertMessageControl::RegistrarCliente(const std::string& holding, const std::shared_ptr<ClientProtocol>& client) {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  s.clientes[holding] = client;
}

void AlertMessageControl::RemoverCliente(const std::string& holding, const ClientProtocol* client) {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  const auto it = s.clientes.find(holding);
  if (it == s.clientes.end()) return;
  // A plant started again meanwhile keeps its new client.
  const std::shared_ptr<ClientProtocol> atual = it->second.lock();
  // An expired entry is erased whichever client is passed. If B replaced A and is still alive, a
  // call with A leaves B registered.
  if (client && atual && atual.get() != client) return;
  s.clientes.erase(it);
}

TArrayAlertMessage AlertMessageControl::Pendentes() {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  return s.pendentes;
}

size_t AlertMessageControl::QuantidadePendentes() {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  return s.pendentes.size();
}

void AlertMessageControl::Limpar() {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  s.pendentes.clear();
  s.clientes.clear();
}

void AlertMessageControl::SetClock(std::function<TDateTime()> clock) {
  Estado& s = State();
  std::lock_guard lock(s.mutex);
  s.clock = std::move(clock);
}

AlertMessageMonitor::AlertMessageMonitor(std::chrono::milliseconds interval) {
  // Thrown before the object is complete, so its destructor does not run and the flag stays with
  // the monitor that holds it.
  if (monitorAtivo.exchange(true)) throw std::logic_error("O monitor de alertas já está em execução");
  ownLoop_ = std::make_unique<EventLoop>();
  ownLoop_->Start();
  Iniciar(*ownLoop_, interval);
}

AlertMessageMonitor::AlertMessageMonitor(Scheduler& scheduler, std::chrono::milliseconds interval) {
  if (monitorAtivo.exchange(true)) throw std::logic_error("O monitor de alertas já está em execução");
  Iniciar(scheduler, interval);
}

AlertMessageMonitor::~AlertMessageMonitor() { Parar(); }

void AlertMessageMonitor::Iniciar(Scheduler& scheduler, std::chrono::milliseconds interval) {
  // Captures nothing, so the cycle does not depend on the monitor object; it works on the shared
  // list alone.
  const auto ciclo = [](TimerThread&) {
    try {
      AlertMessageControl::EntregarVencidos();
    } catch (const std::exception& e) {
      RegisterLog::Log(std::string("Erro no monitor de alertas: ") + e.what(), LogColor::clRed);
    }
  };
  timer_ = std::make_unique<TimerThread>(scheduler, false, static_cast<int>(interval.count()), ciclo, false);
}

// The timer goes before the loop it runs on, and the flag is cleared after both, so a new monitor
// cannot start while an old cycle is still running. A scheduler passed in by the caller is left
// running. Alerts still pending stay in the list, where a later monitor finds them.
void AlertMessageMonitor::Parar() {
  if (stopped_) return;
  stopped_ = true;
  timer_.reset();  // waits for a cycle under way
  if (ownLoop_) ownLoop_->Stop();
  ownLoop_.reset();
  monitorAtivo = false;
  if (const size_t n = AlertMessageControl::QuantidadePendentes(); n > 0)
    RegisterLog::Log("Monitor de alertas parado com " + std::to_string(n) + " alerta(s) pendente(s) de confirmação",
                     LogColor::clYellow);
}

}  // namespace vyn
