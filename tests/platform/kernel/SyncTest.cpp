// Events and kernel mutexes: signal versus time-out, recursion, and waits that other work
// satisfies while the clock is virtual.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Verifier.h"
#include "platform/kernel/WorkItem.h"

namespace kernel {
namespace {

class SyncTest : public ::testing::Test {
 protected:
  // The clock is virtual, so tests can demand exact elapsed times, and a wait of 5 s costs no real
  // delay.
  ScopedVirtualTime m_time;
  DriverObject m_driver;
  DeviceObject m_device;

  // Work items are allocated for m_device, so it is tied to its driver before a test body runs.
  SyncTest() { m_device.DriverObject = &m_driver; }

  // In units of 100 ns, which is why the tests multiply milliseconds by 10'000.
  uint64_t Now() const { return QueryInterruptTime(); }
};

// Sets an event from a DPC when a timer expires.
struct TimedSetter {
  // Not owned: the event has to outlive an armed timer, or the timer must be cancelled first.
  Event* event;
  Timer timer;
  // The DPC keeps this as its context, so the object must stay at its address while the timer is
  // armed.
  Dpc dpc{[](Dpc*, void* context, void*, void*) { static_cast<TimedSetter*>(context)->event->Set(); },
          this};
  explicit TimedSetter(Event* e) : event(e) {}
  void SetAfterMs(int64_t ms) { timer.Set(RelativeMilliseconds(ms), &dpc); }
};

TEST_F(SyncTest, WaitTellsSignalFromTimeOut) {
  struct Case {
    const char* what;
    EventType type;
    bool signalledBefore;
    int64_t setAfterMs;  // < 0: nobody sets it
    int64_t timeoutMs;
    NTSTATUS expected;
    uint64_t elapsedMs;
    // A notification event stays at 1 after a satisfied wait, while a synchronization event is
    // back at 0 because the wait consumed the signal.
    int32_t stateAfter;
  };
  const Case cases[] = {
      {"already signalled: no time passes", NotificationEvent, true, -1, 5000, STATUS_SUCCESS, 0, 1},
      {"never set: times out after exactly 5 s", NotificationEvent, false, -1, 5000,
       STATUS_TIMEOUT, 5000, 0},
      {"set by a timer at 2 s: wakes at 2 s", NotificationEvent, false, 2000, 5000,
       STATUS_SUCCESS, 2000, 1},
      {"set at the very instant of the time-out: the signal wins", NotificationEvent, false, 5000,
       5000, STATUS_SUCCESS, 5000, 1},
      {"set just after the time-out", NotificationEvent, false, 5001, 5000, STATUS_TIMEOUT, 5000,
       0},
      {"synchronization event resets when the wait is satisfied", SynchronizationEvent, false, 300,
       5000, STATUS_SUCCESS, 300, 0},
      {"zero time-out polls", NotificationEvent, false, 1, 0, STATUS_TIMEOUT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Event event(c.type, c.signalledBefore);
    TimedSetter setter(&event);
    if (c.setAfterMs >= 0) setter.SetAfterMs(c.setAfterMs);
    uint64_t start = Now();
    int64_t timeout = RelativeMilliseconds(c.timeoutMs);
    EXPECT_EQ(event.Wait(&timeout), c.expected);
    EXPECT_EQ(Now() - start, c.elapsedMs * 10'000);
    EXPECT_EQ(event.ReadState(), c.stateAfter);
    // In two cases the timer is still pending: set at 5001 ms against a time-out of 5000, and at 1
    // ms against a poll. Left armed, it would later set an event that went out of scope with this
    // round.
    setter.timer.Cancel();
  }
}

TEST_F(SyncTest, NotificationReleasesEveryWaiterSynchronizationOnePerSet) {
  struct Shared {
    Event notification{NotificationEvent, false};
    Event synchronization{SynchronizationEvent, false};
    std::atomic<int> notified{0};
    std::atomic<int> synchronized{0};
  } shared;
  auto waitBoth = [](DeviceObject*, void* context) {
    auto* s = static_cast<Shared*>(context);
    (void)s->notification.Wait();
    ++s->notified;
    (void)s->synchronization.Wait();
    ++s->synchronized;
  };
  WorkItem* items[3];
  for (WorkItem*& item : items) {
    item = AllocateWorkItem(&m_device);
    ASSERT_NE(item, nullptr);
    QueueWorkItem(item, waitBoth, DelayedWorkQueue, &shared);
  }
  Executive::RunUntilIdle();
  EXPECT_EQ(shared.notified, 0);
  // Idle does not mean finished: all three routines have started and are blocked on the
  // notification event.
  EXPECT_EQ(Executive::Stats().blockedWaits, 3u);

  // One Set is enough for three waiters because the event stays signalled. They then block again
  // on the synchronization event, so synchronized is still 0.
  shared.notification.Set();
  Executive::RunUntilIdle();
  EXPECT_EQ(shared.notified, 3);
  EXPECT_EQ(shared.synchronized, 0);

  // Each Set lets one waiter through and is used up by it, so the count goes 1, 2, 3 and the state
  // reads 0 after every step.
  for (int expected = 1; expected <= 3; ++expected) {
    shared.synchronization.Set();
    Executive::RunUntilIdle();
    EXPECT_EQ(shared.synchronized, expected);
    EXPECT_EQ(shared.synchronization.ReadState(), 0);
  }
  // The last round has brought synchronized to 3, so no routine is still waiting when its item is
  // freed.
  for (WorkItem* item : items) FreeWorkItem(item);
}

TEST_F(SyncTest, MutexIsRecursiveForItsOwnerAndBlocksOthersUntilFullyReleased) {
  struct Shared {
    KMutex mutex;
    std::atomic<bool> acquired{false};
    ThreadId owner = nullptr;
  } shared;
  ASSERT_EQ(shared.mutex.Acquire(), STATUS_SUCCESS);
  ASSERT_EQ(shared.mutex.Acquire(), STATUS_SUCCESS);  // recursion: no deadlock
  EXPECT_EQ(shared.mutex.RecursionCount(), 2u);
  EXPECT_TRUE(shared.mutex.IsOwnedByCurrentThread());

  // A work item runs on a thread of its own, so it must wait for both releases.
  WorkItem* item = AllocateWorkItem(&m_device);
  ASSERT_NE(item, nullptr);
  QueueWorkItem(
      item,
      [](DeviceObject*, void* context) {
        auto* s = static_cast<Shared*>(context);
        (void)s->mutex.Acquire();
        s->acquired = true;
        s->owner = CurrentThread();
        s->mutex.Release();
      },
      DelayedWorkQueue, &shared);
  // Gives the work item time to run and block on the mutex; without this the check that it has not
  // acquired would prove nothing.
  Executive::AdvanceMilliseconds(10);
  EXPECT_FALSE(shared.acquired);
  EXPECT_EQ(shared.mutex.Release(), -1);  // previous state: owned twice
  Executive::AdvanceMilliseconds(10);
  EXPECT_FALSE(shared.acquired);
  // Release returns the state before the call, which is one minus the recursion count: 1 - 2 = -1
  // for the first release and 1 - 1 = 0 for this one, which frees the mutex.
  EXPECT_EQ(shared.mutex.Release(), 0);
  Executive::AdvanceMilliseconds(10);
  EXPECT_TRUE(shared.acquired);
  EXPECT_NE(shared.owner, CurrentThread());
  EXPECT_EQ(shared.mutex.RecursionCount(), 0u);
  FreeWorkItem(item);
}

TEST_F(SyncTest, MutexTimeOutAndReleaseByAnotherThreadAreReported) {
  KMutex mutex;
  WorkItem* item = AllocateWorkItem(&m_device);
  ASSERT_NE(item, nullptr);
  struct Shared {
    KMutex* mutex;
    NTSTATUS result = STATUS_PENDING;
    size_t violations = 0;
  } shared{&mutex};
  ASSERT_EQ(mutex.Acquire(), STATUS_SUCCESS);
  QueueWorkItem(
      item,
      [](DeviceObject*, void* context) {
        auto* s = static_cast<Shared*>(context);
        int64_t timeout = RelativeMilliseconds(50);
        // The test thread holds the mutex throughout, so this wait can only end by its time-out
        // after 50 ms.
        s->result = s->mutex->Acquire(&timeout);
        // Opened after the wait and on the thread that misuses the mutex, so the count covers the
        // wrong release and nothing before it.
        ScopedViolationCapture capture;
        s->mutex->Release();  // not the owner
        s->violations = capture.Count(Violation::Other);
      },
      DelayedWorkQueue, &shared);
  uint64_t start = Now();
  Executive::AdvanceMilliseconds(100);
  EXPECT_EQ(shared.result, STATUS_TIMEOUT);
  EXPECT_EQ(shared.violations, 1u);
  // The release by the other thread was reported and had no effect: the mutex still belongs to
  // this thread, which can release it properly.
  EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
  EXPECT_EQ(Now() - start, 100u * 10'000);
  mutex.Release();
  FreeWorkItem(item);
}

TEST_F(SyncTest, WaitUnderSpinLockIsReportedAndAnswersAsAPoll) {
  ScopedViolationCapture capture;
  SpinLock lock("test.sync.wait");
  Event event;
  uint64_t start = Now();
  {
    SpinLockGuard guard(lock);
    int64_t timeout = RelativeMilliseconds(5);
    // The 5 ms wait is reported and then treated as a poll, so it returns without the clock
    // moving. The zero time-out that follows adds no report, which keeps the count at 1.
    EXPECT_EQ(event.Wait(&timeout), STATUS_TIMEOUT);
    int64_t poll = 0;
    EXPECT_EQ(event.Wait(&poll), STATUS_TIMEOUT);  // a poll is allowed here
  }
  EXPECT_EQ(capture.Count(Violation::IrqlTooHigh), 1u);
  EXPECT_NE(std::string(capture.LastText()).find("wait"), std::string::npos);
  EXPECT_EQ(Now(), start);
}

TEST_F(SyncTest, DestroyingAnObjectSomebodyWaitsOnIsReported) {
  ScopedViolationCapture capture;
  struct Shared {
    Event* event;
    NTSTATUS result = STATUS_PENDING;
  } shared;
  // On the heap, so that the test can destroy it at a chosen moment while the work item is blocked
  // on it.
  auto* event = new Event;
  shared.event = event;
  WorkItem* item = AllocateWorkItem(&m_device);
  ASSERT_NE(item, nullptr);
  QueueWorkItem(
      item,
      [](DeviceObject*, void* context) {
        auto* s = static_cast<Shared*>(context);
        s->result = s->event->Wait();
      },
      DelayedWorkQueue, &shared);
  // Must come before the delete: the routine has to be inside Wait by then, or it would start on
  // an event that no longer exists.
  Executive::RunUntilIdle();
  delete event;
  // Lets the released waiter store its result and return before shared is read and the item is
  // freed.
  Executive::RunUntilIdle();
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 1u);
  EXPECT_EQ(shared.result, STATUS_TIMEOUT);  // the waiter is let go rather than left hanging
  FreeWorkItem(item);
}

}  // namespace
}  // namespace kernel
