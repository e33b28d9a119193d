#pragma once
// The periodic database threads as the handlers see them. This server never
// starts one, so every handler gets none; the types keep the handlers'
// optional arguments and the few calls they would make on one.
#include <atomic>
#include <string>

namespace vyn {

class TFatoRelevante;

class DBThread {
 public:
  virtual ~DBThread() = default;
  // A round at the next poll instead of waiting for the interval.
  std::atomic<bool> ForceExecute{false};
};

// Virtual bases: a thread of a given kind is also a thread of the common
// database-thread base, and both see the one ForceExecute.
class DBThreadIndicadores : public virtual DBThread {};

class DBThreadDdo : public virtual DBThread {
 public:
  // The next round runs at once, after the indicator thread's recalculation.
  virtual void ExecultarAposThreadIndicadores() = 0;
  // Waits, when asked to, for the end of that thread's runs.
  virtual void VincularIndicadores(DBThreadIndicadores& indicadores) { (void)indicadores; }
};

class DBThreadEstatisticas : public virtual DBThread {};

class DBThreadFatosRelevantes : public virtual DBThread {
 public:
  // Writes the event on a connection of the caller's own and returns its
  // CODIGO (a blank one is set first); a database error reaches the caller.
  virtual std::string InserirFatoRelevante(TFatoRelevante& fato) = 0;
};

}  // namespace vyn
