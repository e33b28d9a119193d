/*
 * Lends out a limited number of bytes, with all state kept under one mutex. Acquire queues a
 * ticket and sleeps on the condition variable until that ticket is at the front and its bytes fit,
 * then raises the total that Release later lowers. A change of capacity, queue or total wakes
 * every sleeper, and each tests again for itself.
 */
#include "core/byte_budget.h"

#include <algorithm>

namespace vyn {

ByteBudget::ByteBudget(size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {}

void ByteBudget::SetCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = std::max<size_t>(capacity, 1);
  changed_.notify_all();
}

size_t ByteBudget::Capacity() const {
  std::lock_guard lock(mutex_);
  return capacity_;
}

size_t ByteBudget::InUse() const {
  std::lock_guard lock(mutex_);
  return inUse_;
}

size_t ByteBudget::Waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

size_t ByteBudget::Acquire(size_t bytes, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  queue_.push_back(ticket);
  // The capacity may change while waiting: what is wanted is clamped anew.
  const auto wanted = [&] { return std::clamp<size_t>(bytes, 1, capacity_); };
  // With 70 of 100 in use, a taker of 40 waits, and a later taker of 10 waits behind it although
  // it would fit.
  const auto fits = [&] { return queue_.front() == ticket && inUse_ + wanted() <= capacity_; };
  const auto since = std::chrono::steady_clock::now();
  const auto deadline = [&] { return std::max(since, lastRelease_) + wait; };
  bool ok = fits();
  while (!ok && std::chrono::steady_clock::now() < deadline()) {
    changed_.wait_until(lock, deadline());
    ok = fits();
  }
  queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
  // The next in line may fit now (or, after a refusal, be first now).
  changed_.notify_all();
  if (!ok) return 0;
  const size_t taken = wanted();
  inUse_ += taken;
  return taken;
}

void ByteBudget::Release(size_t bytes) {
  std::lock_guard lock(mutex_);
  // Capped so that the unsigned total stops at 0 instead of wrapping.
  inUse_ -= std::min(bytes, inUse_);
  if (bytes > 0) lastRelease_ = std::chrono::steady_clock::now();
  changed_.notify_all();
}

}  // namespace vyn
