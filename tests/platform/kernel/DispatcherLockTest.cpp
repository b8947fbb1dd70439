// The executive's own lock and condition under real contention between host threads: mutual
// exclusion, no notification lost between a waiter's look and its sleep, and time-outs.
#include "platform/kernel/DispatcherLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace kernel::detail {
namespace {

// Far beyond any stall of a loaded machine: reaching it means a wake-up was lost.
constexpr auto kLostWakeup = std::chrono::seconds(60);

TEST(DispatcherLockTest, ContendingThreadsNeverOverlap) {
  DispatcherLock lock;
  uint64_t counter = 0;  // plain: only the lock keeps the increments apart
  bool inside = false;
  bool overlapped = false;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<DispatcherLock> guard(lock);
        overlapped |= inside;
        inside = true;
        ++counter;
        inside = false;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

// Two threads hand a token back and forth, each notifying right after it lets go of the lock,
// the moment a condition that read its state too late would miss.
TEST(DispatcherLockTest, HandOversAreNeverLost) {
  DispatcherLock lock;
  DispatcherCondition turnChanged;
  int turn = 0;
  constexpr int kRounds = 20'000;
  bool lost = false;
  auto player = [&](int me) {
    for (int i = 0; i < kRounds; ++i) {
      DispatcherHeld held(lock);
      const auto until = DispatcherCondition::Clock::now() + kLostWakeup;
      if (!turnChanged.wait_until(held, until, [&] { return turn == me; })) {
        lost = true;
        return;
      }
      turn = 1 - me;
      held.unlock();
      turnChanged.notify_one();
    }
  };
  std::thread other(player, 1);
  player(0);
  other.join();
  EXPECT_FALSE(lost);
}

TEST(DispatcherLockTest, AWaitWithNobodyToNotifyEndsAtItsTime) {
  DispatcherLock lock;
  DispatcherCondition never;
  DispatcherHeld held(lock);
  const auto until = DispatcherCondition::Clock::now() + std::chrono::milliseconds(2);
  EXPECT_FALSE(never.wait_until(held, until, [] { return false; }));
  EXPECT_GE(DispatcherCondition::Clock::now(), until);
  EXPECT_TRUE(held.owns_lock());
  // A time already past: no sleep at all.
  EXPECT_EQ(never.wait_until(held, until), std::cv_status::timeout);
  EXPECT_TRUE(held.owns_lock());
}

}  // namespace
}  // namespace kernel::detail
