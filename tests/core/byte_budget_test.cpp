#include "core/byte_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vyn {
namespace {

using namespace std::chrono_literals;

// Waits (with a deadline far above normal) until `pred` holds.
template <class F>
bool WaitFor(F pred) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(ByteBudget, TakesWhatFitsRefusesAtTheDeadlineAndClampsToTheCapacity) {
  ByteBudget b(100);
  EXPECT_EQ(b.Acquire(60, 0ms), 60u);
  EXPECT_EQ(b.Acquire(50, 20ms), 0u);  // does not fit: refused when the wait is over
  EXPECT_EQ(b.Waiting(), 0u);
  EXPECT_EQ(b.Acquire(40, 0ms), 40u);
  EXPECT_EQ(b.InUse(), 100u);
  b.Release(40);
  b.Release(60);
  EXPECT_EQ(b.InUse(), 0u);
  EXPECT_EQ(b.Acquire(1000, 0ms), 100u);  // more than the whole: the whole
  b.SetCapacity(50);
  b.Release(100);
  EXPECT_EQ(b.Acquire(80, 0ms), 50u);  // clamped to the new capacity
}

TEST(ByteBudget, AWaiterGetsInOnceRoomIsFreedAndTakersAreServedInOrder) {
  ByteBudget b(100);
  ASSERT_EQ(b.Acquire(100, 0ms), 100u);
  std::vector<int> order;
  std::mutex m;
  std::thread big([&] {
    if (b.Acquire(90, 60s) == 90u) {
      std::lock_guard l(m);
      order.push_back(90);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 1; }));
  std::thread small([&] {
    if (b.Acquire(5, 60s) == 5u) {
      std::lock_guard l(m);
      order.push_back(5);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 2; }));
  // With 9 in use, 5 would fit at once but waits behind 90, which fits too:
  // the large taker is not starved. 5 then no longer fits, so the order
  // shows without a race between the two threads.
  b.Release(91);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard l(m);
    return !order.empty();
  }));
  {
    std::lock_guard l(m);
    EXPECT_EQ(order, (std::vector<int>{90}));
  }
  EXPECT_EQ(b.Waiting(), 1u);
  b.Release(9);
  big.join();
  small.join();
  EXPECT_EQ(order, (std::vector<int>{90, 5}));
  EXPECT_EQ(b.InUse(), 95u);
}

TEST(ByteBudget, ARefusedWaiterLetsTheNextOneIn) {
  ByteBudget b(100);
  ASSERT_EQ(b.Acquire(50, 0ms), 50u);
  std::atomic<size_t> second{0};
  std::thread first([&] { EXPECT_EQ(b.Acquire(80, 100ms), 0u); });
  ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 1; }));
  std::thread next([&] { second = b.Acquire(30, 60s); });
  first.join();
  next.join();
  EXPECT_EQ(second.load(), 30u);
}

TEST(ByteBudget, AWaiterStaysInLineForAsLongAsRoomKeepsComingBack) {
  // Forty shares held, given back one by one well within the wait; the
  // waiter wants them all, so it is served long after one wait has passed.
  constexpr size_t kShares = 40;
  constexpr auto kWait = 1000ms;
  ByteBudget b(kShares);
  for (size_t i = 0; i < kShares; ++i) ASSERT_EQ(b.Acquire(1, 0ms), 1u);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> got{0};
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    got = b.Acquire(kShares, kWait);
    done = true;
  });
  ASSERT_TRUE(WaitFor([&] { return b.Waiting() == 1; }));
  // The longest time nothing was given back, as this thread saw it.
  auto last = start;
  std::chrono::steady_clock::duration silence{};
  for (size_t i = 0; i < kShares && !done; ++i) {
    std::this_thread::sleep_for(50ms);
    silence = std::max(silence, std::chrono::steady_clock::now() - last);
    b.Release(1);
    last = std::chrono::steady_clock::now();
  }
  waiter.join();
  // Only a machine that stalled this thread for most of a wait may have
  // made it give up.
  if (got == 0) {
    EXPECT_GE(silence, kWait / 2) << "refused while room kept coming back";
  } else {
    EXPECT_EQ(got.load(), kShares);
    EXPECT_GT(std::chrono::steady_clock::now() - start, kWait);
  }
}

}  // namespace
}  // namespace vyn
