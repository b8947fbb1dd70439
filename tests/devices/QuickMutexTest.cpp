#include "devices/QuickMutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace devices {
namespace {

// Threads that keep taking the lock, each holding it across a read and a later write of a
// plain counter, lose no increment; a held lock cannot be taken again, a free one can.
TEST(QuickMutexTest, ExcludesOtherThreadsAndWakesThoseThatWait) {
  QuickMutex mutex;
  uint64_t counter = 0;
  constexpr uint32_t kThreads = 4;
  constexpr uint32_t kRounds = 20000;
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < kRounds; ++i) {
        std::lock_guard guard(mutex);
        const uint64_t seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // others find it held and sleep
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, uint64_t(kThreads) * kRounds);

  std::unique_lock held(mutex);
  EXPECT_FALSE(mutex.try_lock());
  held.unlock();
  EXPECT_TRUE(mutex.try_lock());
  mutex.unlock();
}

}  // namespace
}  // namespace devices
