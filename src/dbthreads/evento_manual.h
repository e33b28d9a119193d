#pragma once
// A manual-reset event inside the process: once set it stays set, waking
// every waiter, until someone resets it. The indicator thread signals the
// end of each run with one; a scheduling thread of the same process waits on
// it. It is never shared between processes.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vyn::dbthreads {

class EventoManual {
 public:
  EventoManual() = default;
  EventoManual(const EventoManual&) = delete;
  EventoManual& operator=(const EventoManual&) = delete;

  void SetEvent();
  void ResetEvent();
  bool Sinalizado() const;

  // Waits until the event is set (true), the time runs out or `desistir`
  // answers true (false). `desistir` is asked again whenever Acordar runs.
  bool WaitFor(std::chrono::milliseconds limite, const std::function<bool()>& desistir = {});
  // Wakes the waiters so that they ask their `desistir` again.
  void Acordar();

 private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool sinalizado_ = false;
};

}  // namespace vyn::dbthreads
