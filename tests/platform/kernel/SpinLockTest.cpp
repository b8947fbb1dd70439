#include "platform/kernel/SpinLock.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

TEST(SpinLockTest, AcquireRaisesToDispatchAndReleaseRestores) {
  SpinLock lock("test.raise");
  ASSERT_EQ(CurrentIrql(), PASSIVE_LEVEL);
  KIRQL old = lock.Acquire();
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(CurrentIrql(), DISPATCH_LEVEL);
  EXPECT_TRUE(lock.IsHeldByCurrentThread());
  lock.Release(old);
  EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(HeldSpinLockCount(), 0);
}

TEST(SpinLockTest, WaitUnderSpinLockTripsTheIrqlCheck) {
  ScopedViolationCapture capture;
  SpinLock lock("test.wait");
  {
    SpinLockGuard guard(lock);
    AssertIrqlPassive("wait for an event");
  }
  EXPECT_EQ(capture.Count(Violation::IrqlTooHigh), 1u);
  EXPECT_NE(std::string(capture.LastText()).find("wait for an event"), std::string::npos);
}

TEST(SpinLockTest, RecursionIsReportedNotDeadlocked) {
  ScopedViolationCapture capture;
  SpinLock lock("test.recursion");
  SpinLockGuard guard(lock);
  lock.AcquireAtDpcLevel();
  EXPECT_EQ(capture.Count(Violation::LockRecursion), 1u);
}

TEST(SpinLockTest, OrderInversionIsReportedAcrossThreeClasses) {
  ResetLockOrderHistory();
  ScopedViolationCapture capture;
  SpinLock a("test.order.a"), b("test.order.b"), c("test.order.c");
  { SpinLockGuard ga(a); SpinLockGuard gb(b); }
  { SpinLockGuard gb(b); SpinLockGuard gc(c); }
  EXPECT_EQ(capture.Count(), 0u);
  { SpinLockGuard gc(c); SpinLockGuard ga(a); }  // a -> b -> c known; c -> a inverts
  EXPECT_EQ(capture.Count(Violation::LockOrder), 1u);
  ResetLockOrderHistory();
}

// A try never waits, so taking b by a try under a orders nothing: b -> a stays legal. A lock
// taken while a tried one is held still learns its order.
TEST(SpinLockTest, TryAcquisitionTeachesNoOrderButCountsAsHeld) {
  ResetLockOrderHistory();
  ScopedViolationCapture capture;
  SpinLock a("test.try.a"), b("test.try.b"), c("test.try.c");
  {
    SpinLockGuard ga(a);
    ASSERT_TRUE(b.TryAcquireAtDpcLevel());
    b.ReleaseFromDpcLevel();
  }
  { SpinLockGuard gb(b); SpinLockGuard ga(a); }
  EXPECT_EQ(capture.Count(), 0u) << capture.LastText();

  {
    ScopedDispatchLevel dispatch;
    ASSERT_TRUE(c.TryAcquireAtDpcLevel());
    { SpinLockGuard ga(a); }  // c -> a learned under the try
    c.ReleaseFromDpcLevel();
  }
  { SpinLockGuard ga(a); SpinLockGuard gc(c); }
  EXPECT_EQ(capture.Count(Violation::LockOrder), 1u);
  ResetLockOrderHistory();
}

TEST(SpinLockTest, InstancesOfOneClassMayNest) {
  ScopedViolationCapture capture;
  SpinLock first("test.slot"), second("test.slot");
  { SpinLockGuard g1(first); SpinLockGuard g2(second); }
  { SpinLockGuard g2(second); SpinLockGuard g1(first); }
  EXPECT_EQ(capture.Count(), 0u);
}

TEST(SpinLockTest, TryAcquireFailsWhileAnotherThreadHolds) {
  SpinLock lock("test.try");
  KIRQL old = lock.Acquire();
  bool taken = true;
  std::thread other([&] {
    ScopedDispatchLevel dispatch;
    taken = lock.TryAcquireAtDpcLevel();
  });
  other.join();
  EXPECT_FALSE(taken);
  lock.Release(old);
  ScopedDispatchLevel dispatch;
  EXPECT_TRUE(lock.TryAcquireAtDpcLevel());
  lock.ReleaseFromDpcLevel();
}

TEST(SpinLockTest, ExcludesOtherThreads) {
  SpinLock lock("test.counter");
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      SpinLockGuard guard(lock);
      ++counter;
    }
  };
  std::thread t1(work), t2(work);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
}  // namespace kernel
