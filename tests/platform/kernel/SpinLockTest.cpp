#include "platform/kernel/SpinLock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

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
  SpinLock lock("test.recursion"), inner("test.recursion.inner");
  SpinLockGuard guard(lock);
  lock.AcquireAtDpcLevel();
  EXPECT_EQ(capture.Count(Violation::LockRecursion), 1u);
  // Again under a lock of another class, whose order to it was never seen: still a
  // recursion, and nothing else.
  SpinLockGuard innerGuard(inner);
  lock.AcquireAtDpcLevel();
  EXPECT_EQ(capture.Count(Violation::LockRecursion), 2u);
  EXPECT_EQ(capture.Count(), 2u) << capture.LastText();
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

// Orders once learned are not checked again, yet an inversion after any number of them is
// reported the first time it happens.
TEST(SpinLockTest, InversionAfterALongRunOfKnownOrdersIsReported) {
  ResetLockOrderHistory();
  ScopedViolationCapture capture;
  SpinLock a("test.run.a"), b("test.run.b"), c("test.run.c");
  for (int i = 0; i < 1000; ++i) {
    SpinLockGuard ga(a);
    SpinLockGuard gb(b);
    SpinLockGuard gc(c);
  }
  EXPECT_EQ(capture.Count(), 0u);
  { SpinLockGuard gc(c); SpinLockGuard gb(b); }
  EXPECT_EQ(capture.Count(Violation::LockOrder), 1u);
  { SpinLockGuard gb(b); SpinLockGuard ga(a); }
  EXPECT_EQ(capture.Count(Violation::LockOrder), 2u);
  ResetLockOrderHistory();
}

// Releasing one of two nested instances of a class out of order leaves the class held by
// the other: what is taken next is still checked against it.
TEST(SpinLockTest, OutOfOrderReleaseKeepsAClassStillHeld) {
  ResetLockOrderHistory();
  ScopedViolationCapture capture;
  SpinLock x1("test.unordered.x"), x2("test.unordered.x"), y("test.unordered.y"),
      z("test.unordered.z");
  { SpinLockGuard gz(z); SpinLockGuard gx(x1); }  // z -> x
  { SpinLockGuard gy(y); SpinLockGuard gz(z); }   // y -> z
  {
    ScopedDispatchLevel dispatch;
    y.AcquireAtDpcLevel();
    x1.AcquireAtDpcLevel();
    x2.AcquireAtDpcLevel();
    x1.ReleaseFromDpcLevel();  // out of order: y and x2 stay held
    EXPECT_EQ(HeldSpinLockCount(), 2);
    EXPECT_EQ(capture.Count(), 0u) << capture.LastText();
    z.AcquireAtDpcLevel();  // x (by x2) held while taking z inverts z -> x
    EXPECT_EQ(capture.Count(Violation::LockOrder), 1u);
    z.ReleaseFromDpcLevel();
    x2.ReleaseFromDpcLevel();
    y.ReleaseFromDpcLevel();
  }
  EXPECT_EQ(HeldSpinLockCount(), 0);
  EXPECT_EQ(capture.Count(), 1u) << capture.LastText();
  ResetLockOrderHistory();
}

// Classes past the first few dozen have no bit of their own in the fast path's masks; their
// orders are checked all the same, among themselves and against the first classes.
TEST(SpinLockTest, OrdersOfClassesPastTheMaskedOnesAreChecked) {
  constexpr int kClasses = 70;
  static char names[kClasses][32];  // class names outlive their locks
  SpinLock anchor("test.many.anchor");
  std::vector<std::unique_ptr<SpinLock>> locks;
  for (int i = 0; i < kClasses; ++i) {
    snprintf(names[i], sizeof names[i], "test.many.%d", i);
    locks.push_back(std::make_unique<SpinLock>(names[i]));
    SpinLockGuard ga(anchor);  // numbers both classes
    SpinLockGuard gl(*locks.back());
  }
  ResetLockOrderHistory();
  ScopedViolationCapture capture;
  SpinLock& high1 = *locks[kClasses - 2];
  SpinLock& high2 = *locks[kClasses - 1];
  for (int i = 0; i < 3; ++i) {
    SpinLockGuard ga(anchor);
    SpinLockGuard g1(high1);
    SpinLockGuard g2(high2);
  }
  EXPECT_EQ(capture.Count(), 0u) << capture.LastText();
  { SpinLockGuard g2(high2); SpinLockGuard g1(high1); }
  EXPECT_EQ(capture.Count(Violation::LockOrder), 1u);
  { SpinLockGuard g1(high1); SpinLockGuard ga(anchor); }
  EXPECT_EQ(capture.Count(Violation::LockOrder), 2u);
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
