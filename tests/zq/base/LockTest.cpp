// Event, Mutex, FastMutex and CAutoLock. Thread hand-offs wait on observable state, never
// on time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zq/base/Event.h"
#include "zq/base/FastMutex.h"
#include "zq/base/Mutex.h"

namespace ZQ {
namespace {

template <class Predicate>
void SpinUntil(Predicate done) {
  while (!done()) std::this_thread::yield();
}

TEST(EventTest, AutoResetLetsOneWaitThroughPerSetManualResetStaysSignalled) {
  Event autoReset(true);
  EXPECT_EQ(autoReset.Wait(0), WAIT_TIMEOUT);
  EXPECT_TRUE(autoReset.Set());
  EXPECT_EQ(autoReset.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(autoReset.Wait(0), WAIT_TIMEOUT);

  Event manual(false);
  manual.Set();
  EXPECT_EQ(manual.Wait(0), WAIT_OBJECT_0);
  EXPECT_EQ(manual.Wait(INFINITE), WAIT_OBJECT_0);
}

TEST(EventTest, IsSetConsumesAnAutoResetSignalAndReadsAManualOneUntilReset) {
  Event autoReset(true);
  EXPECT_FALSE(autoReset.IsSet());
  autoReset.Set();
  EXPECT_TRUE(autoReset.IsSet());
  EXPECT_FALSE(autoReset.IsSet());

  Event manual(false);
  manual.Set();
  EXPECT_TRUE(manual.IsSet());
  EXPECT_TRUE(manual.IsSet());
  manual.Reset();
  EXPECT_FALSE(manual.IsSet());
  EXPECT_EQ(manual.Wait(0), WAIT_TIMEOUT);
}

TEST(EventTest, CountsItsWaitersAndWakesOneOnSet) {
  Event event(true);
  std::thread waiter([&] { EXPECT_EQ(event.Wait(INFINITE), WAIT_OBJECT_0); });
  SpinUntil([&] { return event.GetWaiterCount() == 1; });
  event.Set();
  waiter.join();
  EXPECT_EQ(event.GetWaiterCount(), 0);
  EXPECT_EQ(event.Wait(0), WAIT_TIMEOUT);  // the one signal was consumed
}

// A thread that gets through may destroy the event at once, while the thread that set it
// is still inside Set: Set touches nothing of the event once its lock is released. The
// waiter polls, so it often takes the lock the moment Set lets it go.
TEST(EventTest, AWaiterMayDestroyTheEventAsSoonAsItGetsThrough) {
  for (int round = 0; round < 2000; ++round) {
    auto* event = new Event(round % 2 == 0);
    std::thread setter([event] { event->Set(); });
    while (event->Wait(0) != WAIT_OBJECT_0) {
    }
    delete event;
    setter.join();
  }
}

TEST(FastMutexTest, UncontendedLockAndUnlockLeaveTheStateFree) {
  FastMutex mutex;
  mutex.Lock();
  EXPECT_EQ(mutex.GetState(), 1u);
  mutex.Unlock();
  EXPECT_EQ(mutex.GetState(), 0u);
}

TEST(FastMutexTest, ContendedHandOffMarksWaitersAndLeavesALaterLockImmediate) {
  FastMutex mutex;
  std::atomic<bool> secondHasLock{false};
  mutex.Lock();
  std::thread second([&] {
    mutex.Lock();  // finds the lock taken, marks 2 and sleeps
    secondHasLock = true;
    mutex.Unlock();  // state 2: signals once with nobody waiting
  });
  SpinUntil([&] { return mutex.GetState() == 2; });
  EXPECT_FALSE(secondHasLock);
  mutex.Unlock();
  second.join();
  EXPECT_TRUE(secondHasLock);
  EXPECT_EQ(mutex.GetState(), 0u);
  // The stale signal does not hold up the next owner.
  mutex.Lock();
  EXPECT_EQ(mutex.GetState(), 1u);
  mutex.Unlock();
}

TEST(FastMutexTest, SerialisesManyThreads) {
  FastMutex mutex;
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  long long counter = 0;  // guarded by mutex
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        CAutoLock<FastMutex> lock(&mutex);
        counter = counter + 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
  EXPECT_EQ(mutex.GetState(), 0u);
}

TEST(MutexTest, TheHoldingThreadMayLockAgainOthersWait) {
  Mutex mutex;
  std::atomic<bool> otherHasLock{false};
  std::thread other;
  {
    CAutoLock<Mutex> outer(&mutex);
    CAutoLock<Mutex> inner(&mutex);  // would block if the mutex were not re-entrant
    other = std::thread([&] {
      CAutoLock<Mutex> lock(&mutex);
      otherHasLock = true;
    });
    EXPECT_FALSE(otherHasLock);  // cannot have it while this thread holds it
  }
  other.join();
  EXPECT_TRUE(otherHasLock);
}

}  // namespace
}  // namespace ZQ
