#pragma once
// Bytes the whole process may hold at once for one kind of work, shared by
// every thread that does it. A taker that does not fit waits its turn (first
// come, first served, so large takers are not starved by small ones) for as
// long as room keeps being given back: a busy machine makes the line slow,
// not wrong. It is refused only when nothing came back for the whole wait.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace vyn {

class ByteBudget {
 public:
  explicit ByteBudget(size_t capacity);
  ByteBudget(const ByteBudget&) = delete;
  ByteBudget& operator=(const ByteBudget&) = delete;

  // A new capacity for the takers from now on (at least 1).
  void SetCapacity(size_t capacity);
  size_t Capacity() const;
  size_t InUse() const;
  size_t Waiting() const;

  // Takes `bytes` (the whole capacity when they exceed it) once they fit and
  // every earlier taker has been served. Refused when `wait` passed with
  // nothing given back (counted from the call or the last Release, whichever
  // is later). Returns the bytes taken, which Release must give back; 0 when
  // refused.
  size_t Acquire(size_t bytes, std::chrono::milliseconds wait);
  void Release(size_t bytes);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<uint64_t> queue_;  // tickets of the waiting takers, oldest first
  uint64_t nextTicket_ = 0;
  size_t capacity_;
  size_t inUse_ = 0;
  std::chrono::steady_clock::time_point lastRelease_{};
};

}  // namespace vyn
