#pragma once
// One plant database on the broker: its messaging client, its session and
// dashboard registries (new at every connection), and the dispatcher that
// hands each received message to a handler.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "messaging/client_protocol.h"
#include "messaging/protmsg.h"
#include "server/filtro_duplicidade.h"

namespace vyn {

class ControleConnect;
class ControleVision;
class HandlerPool;
class HandlerRegistry;

struct ThreadMensageriaOptions {
  std::string brokerUser;      // [Mensageria] Usuario
  std::string brokerPassword;  // [Mensageria] Senha
  ClientProtocol::Options client;
  std::string statusFolder;  // the "Log" folder of the PING status files
  HandlerPool* handlers = nullptr;        // the server's when null
  HandlerRegistry* registry = nullptr;    // the server's when null
  std::function<TDateTime()> clock;       // local time; Now() when empty
  // Asks the process to restart (a dispatcher fault that is not the
  // message's own).
  std::function<void()> requestRestart;
};

class ThreadMensageria {
 public:
  // Creates the client and makes its first connection attempt on the
  // calling thread.
  ThreadMensageria(Scheduler& loop, std::string pDBAlias, std::string pMsgServer, bool isFactory,
                   ThreadMensageriaOptions options);
  // Stops the plant (Parar) unless it was stopped already.
  ~ThreadMensageria();
  ThreadMensageria(const ThreadMensageria&) = delete;
  ThreadMensageria& operator=(const ThreadMensageria&) = delete;

  const std::string& Alias() const { return fDBAlias; }
  bool IsFactory() const { return FIsFactory; }
  // The client (shared with the caller), null once stopped.
  std::shared_ptr<ClientProtocol> Mensageria() const;
  // Lets go of the client first, so that no event of it reaches this plant
  // any more, then of the registries; waits for an event under way, so never
  // from one of the client's own events. Later calls do nothing.
  void Parar();
  // The current registries (null before the first connection).
  std::shared_ptr<ControleConnect> Controle() const;
  std::shared_ptr<ControleVision> ControleVision_() const;

  // The dispatcher: the client's receive event.
  void ReciveMsg(const ProtMsg& pMsg);
  // The message types it hands to a handler, in the order it tries them.
  static std::vector<std::string> TiposDespachados();

 private:
  void CriarComponentesMensageria();
  void CriarControles();
  void DestroyComponents(bool pForceRecreate);
  void MensageriaStatusChanged(MqttConnectionStatus status);
  void MensageriaLog(LogType type, const std::string& pLog);
  void AppendStatusLine(const std::string& pLog);
  // True when the production operation is let through to its handler.
  bool PassaFiltroDuplicidade(const ProtMsg& msg, std::string& trace);
  void StartHandler(const std::string& tipo, const ProtMsg& msg);
  TDateTime Agora() const;

  std::string fDBAlias;
  std::string fMsgServer;
  bool FIsFactory = false;
  ThreadMensageriaOptions options_;
  // Handlers may keep the client alive after this object is gone: its
  // events pass through the gate, which the destructor closes.
  struct Gate {
    std::mutex mutex;
    std::condition_variable idle;
    bool open = true;
    int inside = 0;  // events running now
    // Runs fn unless the gate is closed; never holds the lock while it runs.
    template <class Fn>
    void Pass(Fn&& fn) {
      {
        std::lock_guard lock(mutex);
        if (!open) return;
        ++inside;
      }
      struct Leave {
        Gate& g;
        ~Leave() {
          std::lock_guard lock(g.mutex);
          if (--g.inside == 0) g.idle.notify_all();
        }
      } leave{*this};
      fn();
    }
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // Set before the first event and cleared by Parar after the last one: the
  // events read it unlocked, other threads through Mensageria().
  std::shared_ptr<ClientProtocol> fMensageria;
  // The client as other threads see it, and the two registries, which are
  // swapped at every connection.
  mutable std::mutex controlsMutex_;
  std::shared_ptr<ControleConnect> FControle;
  std::shared_ptr<ControleVision> FControleVision;
  FiltroDuplicidade xListaMsg;  // the dispatcher's alone (loop thread)
};

}  // namespace vyn
