/*
 * Guards one flag with a mutex and lets threads sleep on a condition variable until it is set,
 * their deadline passes or their own predicate gives up.
 */
#include "dbthreads/evento_manual.h"

namespace vyn::dbthreads {

void EventoManual::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    sinalizado_ = true;
  }
  cond_.notify_all();
}

void EventoManual::ResetEvent() {
  std::lock_guard lock(mutex_);
  sinalizado_ = false;
}

bool EventoManual::Sinalizado() const {
  std::lock_guard lock(mutex_);
  return sinalizado_;
}

bool EventoManual::WaitFor(std::chrono::milliseconds limite, const std::function<bool()>& desistir) {
  std::unique_lock lock(mutex_);
  // Fixed once, so repeated wake-ups can't stretch the wait.
  const auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    if (sinalizado_) return true;
    if (desistir && desistir()) return false;
    // A set that lands together with the timeout still counts as success.
    if (cond_.wait_until(lock, fim) == std::cv_status::timeout) return sinalizado_;
  }
}

void EventoManual::Acordar() {
  // Under the lock: a waiter between its test and its wait still hears it.
  std::lock_guard lock(mutex_);
  cond_.notify_all();
}

}  // namespace vyn::dbthreads
