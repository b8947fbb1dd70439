// The executive in virtual time: DPCs, timers and work items, their order, their IRQL, and
// the rules it enforces.
#include "platform/kernel/Executive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Verifier.h"
#include "platform/kernel/WorkItem.h"

namespace kernel {
namespace {

class ExecutiveTest : public ::testing::Test {
 protected:
  ScopedVirtualTime m_time;
  DriverObject m_driver;
  DeviceObject m_device;

  ExecutiveTest() { m_device.DriverObject = &m_driver; }
};

// Records what ran, when and at which IRQL.
struct Entry {
  char what;
  uint64_t time;
  KIRQL irql;
};
struct Journal {
  std::vector<Entry> entries;
  void Note(char what) { entries.push_back({what, QueryInterruptTime(), CurrentIrql()}); }
  std::string Order() const {
    std::string order;
    for (const Entry& e : entries) order += e.what;
    return order;
  }
};

// A DPC whose routine notes a letter in a journal.
struct NotingDpc {
  Journal* journal;
  char letter;
  Dpc dpc{[](Dpc*, void* context, void*, void*) {
            auto* self = static_cast<NotingDpc*>(context);
            self->journal->Note(self->letter);
          },
          this};
  NotingDpc(Journal* j, char l) : journal(j), letter(l) {}
};

TEST_F(ExecutiveTest, DpcRunsOnceAtDispatchLevelWhenTheTestLetsTimePass) {
  Journal journal;
  NotingDpc a(&journal, 'a');
  EXPECT_TRUE(a.dpc.Insert());
  EXPECT_FALSE(a.dpc.Insert());  // already queued
  EXPECT_TRUE(a.dpc.IsQueued());
  EXPECT_TRUE(journal.entries.empty());  // nothing runs until the test waits or advances
  Executive::RunUntilIdle();
  ASSERT_EQ(journal.Order(), "a");
  EXPECT_EQ(journal.entries[0].irql, DISPATCH_LEVEL);
  EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);

  EXPECT_TRUE(a.dpc.Insert());
  EXPECT_TRUE(a.dpc.Remove());
  EXPECT_FALSE(a.dpc.Remove());
  Executive::RunUntilIdle();
  EXPECT_EQ(journal.Order(), "a");
}

TEST_F(ExecutiveTest, PeriodicTimerFiresEveryMillisecondWithoutDrift) {
  Journal journal;
  NotingDpc tick(&journal, 't');
  Timer timer;
  uint64_t start = QueryInterruptTime();
  EXPECT_FALSE(timer.SetEx(RelativeMilliseconds(1), 1, &tick.dpc));
  Executive::AdvanceMilliseconds(1000);
  ASSERT_EQ(journal.entries.size(), 1000u);
  for (size_t i = 0; i < journal.entries.size(); ++i) {
    ASSERT_EQ(journal.entries[i].time, start + (i + 1) * 10'000) << "firing " << i;
    ASSERT_EQ(journal.entries[i].irql, DISPATCH_LEVEL);
  }
  EXPECT_EQ(QueryInterruptTime(), start + 1000 * 10'000);
  EXPECT_TRUE(timer.Cancel());
  Executive::AdvanceMilliseconds(10);
  EXPECT_EQ(journal.entries.size(), 1000u);
}

TEST_F(ExecutiveTest, TimersExpireInDueOrderAndInSetOrderWhenDueTogether) {
  Journal journal;
  NotingDpc a(&journal, 'a'), b(&journal, 'b'), c(&journal, 'c'), d(&journal, 'd');
  Timer ta, tb, tc, td;
  uint64_t start = QueryInterruptTime();
  tc.Set(RelativeMilliseconds(5), &c.dpc);
  ta.Set(RelativeMilliseconds(2), &a.dpc);
  td.Set(RelativeMilliseconds(5), &d.dpc);
  tb.Set(QuerySystemTime() + 3 * 10'000, &b.dpc);  // absolute, on the system clock
  EXPECT_TRUE(ta.IsQueued());
  Executive::AdvanceMilliseconds(10);
  EXPECT_EQ(journal.Order(), "abcd");
  EXPECT_EQ(journal.entries[1].time, start + 3 * 10'000);
  EXPECT_EQ(journal.entries[3].time, start + 5 * 10'000);
  EXPECT_TRUE(ta.ReadState());
  EXPECT_FALSE(ta.IsQueued());
}

TEST_F(ExecutiveTest, CancelAnswersWhetherTheTimerWasQueuedAndSetMovesIt) {
  Journal journal;
  NotingDpc a(&journal, 'a');
  Timer timer;
  EXPECT_FALSE(timer.Cancel());  // idle
  EXPECT_FALSE(timer.Set(RelativeMilliseconds(5), &a.dpc));
  EXPECT_TRUE(timer.Set(RelativeMilliseconds(8), &a.dpc));  // was queued: moved
  Executive::AdvanceMilliseconds(6);
  EXPECT_TRUE(journal.entries.empty());
  EXPECT_TRUE(timer.Cancel());  // queued
  EXPECT_FALSE(timer.Cancel());
  Executive::AdvanceMilliseconds(10);
  EXPECT_TRUE(journal.entries.empty());
}

TEST_F(ExecutiveTest, CancelDoesNotRemoveTheDpcOfAnExpiredTimer) {
  // Both timers expire at once and queue their DPCs; the first DPC cancels the second timer,
  // which is no longer queued: cancel answers false and its DPC still runs, as on the
  // platform. FlushQueuedDpcs is how an owner waits for such a DPC.
  Journal journal;
  NotingDpc a(&journal, 'a');
  Timer timer;
  struct Canceller {
    Timer* timer;
    bool answer = true;
    Dpc dpc{[](Dpc*, void* context, void*, void*) {
              auto* self = static_cast<Canceller*>(context);
              self->answer = self->timer->Cancel();
            },
            this};
  } canceller{&timer};
  Timer first;
  first.Set(0, &canceller.dpc);  // absolute time 0: already due
  timer.Set(0, &a.dpc);
  Executive::RunUntilIdle();
  EXPECT_FALSE(canceller.answer);
  EXPECT_EQ(journal.Order(), "a");
}

TEST_F(ExecutiveTest, CancelDuringTheRunningDpcReturnsAtOnceAndTheDpcFinishes) {
  struct Shared {
    Timer timer;
    std::atomic<int> runs{0};
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    Dpc dpc{[](Dpc*, void* context, void*, void*) {
              auto* s = static_cast<Shared*>(context);
              if (++s->runs > 1) return;
              s->running = true;
              while (!s->cancelled) std::this_thread::yield();  // a long DPC
              s->finished = true;
            },
            this};
  } shared;
  shared.timer.SetEx(RelativeMilliseconds(1), 1, &shared.dpc);
  bool answer = false;
  std::thread canceller([&] {
    while (!shared.running) std::this_thread::yield();
    answer = shared.timer.Cancel();  // must not wait for the DPC, which waits for us
    shared.cancelled = true;
  });
  Executive::AdvanceMilliseconds(5);
  canceller.join();
  EXPECT_TRUE(answer);  // periodic: queued again for its next period
  EXPECT_TRUE(shared.finished);
  EXPECT_EQ(shared.runs, 1);
}

TEST_F(ExecutiveTest, FlushWaitsForEveryQueuedDpc) {
  Journal journal;
  NotingDpc a(&journal, 'a'), b(&journal, 'b');
  a.dpc.Insert();
  b.dpc.Insert();
  FlushQueuedDpcs();
  EXPECT_EQ(journal.Order(), "ab");
}

TEST_F(ExecutiveTest, WorkItemsRunAtPassiveLevelOnTheirOwnThreadInQueueOrder) {
  struct Shared {
    Journal journal;
    std::vector<ThreadId> threads;
    DeviceObject* device = nullptr;
    std::vector<DeviceObject*> devices;
  } shared;
  auto note = [](DeviceObject* device, void* context) {
    auto* s = static_cast<Shared*>(context);
    s->journal.Note(char('0' + s->journal.entries.size()));
    s->threads.push_back(CurrentThread());
    s->devices.push_back(device);
  };
  WorkItem* items[3];
  for (WorkItem*& item : items) {
    item = AllocateWorkItem(&m_device);
    ASSERT_NE(item, nullptr);
    QueueWorkItem(item, note, DelayedWorkQueue, &shared);
  }
  EXPECT_EQ(m_device.ReferenceCount.load(), 3);
  Executive::RunUntilIdle();
  ASSERT_EQ(shared.journal.Order(), "012");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(shared.journal.entries[i].irql, PASSIVE_LEVEL);
    EXPECT_NE(shared.threads[i], CurrentThread());
    EXPECT_EQ(shared.devices[i], &m_device);
  }
  EXPECT_EQ(m_device.ReferenceCount.load(), 0);
  for (WorkItem* item : items) FreeWorkItem(item);
}

// A work item that queues itself again twice, then frees itself from its own routine.
struct SelfRequeue {
  WorkItem* item = nullptr;
  int runs = 0;
  static void Routine(DeviceObject*, void* context) {
    auto* self = static_cast<SelfRequeue*>(context);
    if (++self->runs < 3) {
      QueueWorkItem(self->item, &Routine, DelayedWorkQueue, self);
    } else {
      FreeWorkItem(self->item);
    }
  }
};

TEST_F(ExecutiveTest, WorkItemMayRequeueOrFreeItselfAndAllocationCanFail) {
  constexpr PoolTag kWorkItemTag = MakePoolTag("IoWk");
  size_t liveBefore = GetPoolTagStats(kWorkItemTag).liveBlocks;
  SelfRequeue self;
  self.item = AllocateWorkItem(&m_device);
  ASSERT_NE(self.item, nullptr);
  QueueWorkItem(self.item, &SelfRequeue::Routine, DelayedWorkQueue, &self);
  Executive::RunUntilIdle();
  EXPECT_EQ(self.runs, 3);
  EXPECT_EQ(GetPoolTagStats(kWorkItemTag).liveBlocks, liveBefore);

  FailNthAllocation(kWorkItemTag, 1);
  EXPECT_EQ(AllocateWorkItem(&m_device), nullptr);
  ClearPoolFaults();
}

TEST_F(ExecutiveTest, DeletedDeviceObjectLivesUntilItsLastWorkItemReturns) {
  constexpr PoolTag kDeviceTag = MakePoolTag("Devi");
  size_t before = GetPoolTagStats(kDeviceTag).liveBlocks;
  DeviceObject* device = nullptr;
  ASSERT_EQ(CreateDevice(&m_driver, 64, FILE_DEVICE_KS, 0, &device), STATUS_SUCCESS);
  ASSERT_NE(device->DeviceExtension, nullptr);
  WorkItem* item = AllocateWorkItem(device);
  ASSERT_NE(item, nullptr);
  struct Seen {
    WorkItem* item;
    uint32_t type = 0;
  } seen{item};
  QueueWorkItem(
      item,
      [](DeviceObject* d, void* context) {
        auto* s = static_cast<Seen*>(context);
        s->type = d->DeviceType;  // the device is still there
        FreeWorkItem(s->item);
      },
      DelayedWorkQueue, &seen);
  DeleteDevice(device);
  EXPECT_EQ(GetPoolTagStats(kDeviceTag).liveBlocks, before + 1);
  Executive::RunUntilIdle();
  EXPECT_EQ(seen.type, FILE_DEVICE_KS);
  EXPECT_EQ(GetPoolTagStats(kDeviceTag).liveBlocks, before);
}

TEST_F(ExecutiveTest, DpcsBeforeWorkItemsBeforeTheClockMoves) {
  struct Shared {
    Journal journal;
    NotingDpc dpc{&journal, 'd'};
    Timer timer;
    NotingDpc timerDpc{&journal, 't'};
  } shared;
  WorkItem* item = AllocateWorkItem(&m_device);
  ASSERT_NE(item, nullptr);
  shared.timer.Set(0, &shared.timerDpc.dpc);
  QueueWorkItem(
      item,
      [](DeviceObject*, void* context) {
        auto* s = static_cast<Shared*>(context);
        s->journal.Note('w');
        s->dpc.dpc.Insert();  // runs before the work item's wait ends at the next instant
        DelayExecutionThread(RelativeMilliseconds(1));
        s->journal.Note('W');
      },
      DelayedWorkQueue, &shared);
  shared.dpc.dpc.Insert();
  Executive::AdvanceMilliseconds(2);
  EXPECT_EQ(shared.journal.Order(), "dtwdW");
  EXPECT_EQ(shared.journal.entries.back().time, shared.journal.entries[2].time + 10'000);
  FreeWorkItem(item);
}

TEST_F(ExecutiveTest, LongWaitsCostNoRealTime) {
  // Code that waits 300 s runs in virtual time: the clock jumps to the time-out.
  Event never;
  uint64_t start = QueryInterruptTime();
  for (int i = 0; i < 1000; ++i) {
    int64_t timeout = -300 * kHundredNsPerSecond;
    ASSERT_EQ(never.Wait(&timeout), STATUS_TIMEOUT);
  }
  EXPECT_EQ(QueryInterruptTime() - start, 1000ull * 300 * kHundredNsPerSecond);
}

// While a thread paces the clock, a service thread's idle wait (WaitClock::Follows) never
// moves it: time stands still while the pacer is busy outside any wait; the idle wait times
// out when other waits bring the clock to its time-out, and a signal ends it at once. With
// no pacer it is an ordinary wait again.
TEST_F(ExecutiveTest, AnIdleWaitFollowsTheClockWhileAThreadPacesIt) {
  Executive::BeginPacing();
  Event wake{SynchronizationEvent, false};
  auto waitUntilBlocked = [] {
    while (Executive::Stats().blockedWaits == 0) std::this_thread::yield();
  };
  const uint64_t start = QueryInterruptTime();
  NTSTATUS result = STATUS_PENDING;
  uint64_t endedAt = 0;
  std::thread idle([&] {
    const int64_t timeout = RelativeMilliseconds(10);
    result = wake.Wait(&timeout, WaitClock::Follows);
    endedAt = QueryInterruptTime();
  });
  waitUntilBlocked();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(QueryInterruptTime(), start) << "the idle wait moved the clock";
  Executive::AdvanceMilliseconds(4);
  EXPECT_EQ(Executive::Stats().blockedWaits, 1u) << "ended before its time-out";
  Executive::AdvanceMilliseconds(6);
  idle.join();
  EXPECT_EQ(result, STATUS_TIMEOUT);
  EXPECT_EQ(endedAt - start, 10 * kHundredNsPerMillisecond);

  std::thread signalled([&] {
    const int64_t timeout = RelativeMilliseconds(1000);
    result = wake.Wait(&timeout, WaitClock::Follows);
  });
  waitUntilBlocked();
  ASSERT_GE(wake.Set(), 0);
  signalled.join();
  EXPECT_EQ(result, STATUS_SUCCESS);
  EXPECT_EQ(QueryInterruptTime() - start, 10 * kHundredNsPerMillisecond);

  std::thread alone([&] {
    const int64_t timeout = RelativeMilliseconds(50);
    result = wake.Wait(&timeout, WaitClock::Follows);
  });
  waitUntilBlocked();
  Executive::EndPacing();
  alone.join();
  EXPECT_EQ(result, STATUS_TIMEOUT);
  EXPECT_EQ(QueryInterruptTime() - start, 60 * kHundredNsPerMillisecond) << "no pacer: the wait moves the clock";
}

// A work item's routine may release what its owner waits for (a remove lock, an event)
// before it returns; the executive drops the item's device reference after that. An owner
// that then destroys its embedded device object must not leave that drop to freed memory:
// the destructor waits for it.
// A thread queued on a mutex moves the clock only while the owner waits too: an owner at
// work outside any wait (held up on the host's scheduler, say) keeps the clock where it is,
// timers and all; an owner that waits for time lets it pass.
TEST_F(ExecutiveTest, AWaitForAMutexMovesTheClockOnlyWhileItsOwnerWaits) {
  KMutex mutex;
  Timer timer;
  timer.Set(RelativeMilliseconds(5));
  const uint64_t start = QueryInterruptTime();
  std::atomic<bool> owned{false};
  std::thread owner([&] {
    ASSERT_EQ(mutex.Acquire(), STATUS_SUCCESS);
    owned.store(true);
    while (Executive::Stats().blockedWaits == 0) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // at work, not waiting
    EXPECT_EQ(QueryInterruptTime(), start) << "the queued thread moved the clock";
    EXPECT_FALSE(timer.ReadState());
    DelayExecutionThread(RelativeMilliseconds(10));  // waiting: time passes
    mutex.Release();
  });
  while (!owned.load()) std::this_thread::yield();
  ASSERT_EQ(mutex.Acquire(), STATUS_SUCCESS);
  mutex.Release();
  owner.join();
  EXPECT_EQ(QueryInterruptTime() - start, 10 * kHundredNsPerMillisecond);
  EXPECT_TRUE(timer.ReadState());
}

TEST_F(ExecutiveTest, AnEmbeddedDeviceObjectOutlivesTheWorkItemRunningForIt) {
  struct Owner {
    std::unique_ptr<DeviceObject> device = std::make_unique<DeviceObject>();
    Event released{NotificationEvent, false};  // what the owner waits for
    Event finish{NotificationEvent, false};    // lets the routine return
  } owner;
  owner.device->DriverObject = &m_driver;
  WorkItem* item = AllocateWorkItem(owner.device.get());
  ASSERT_NE(item, nullptr);
  QueueWorkItem(
      item,
      [](DeviceObject*, void* context) {
        auto* o = static_cast<Owner*>(context);
        o->released.Set();
        (void)o->finish.Wait();
      },
      DelayedWorkQueue, &owner);

  // The owner, on its own thread: waits (running the item up to its release), then
  // destroys the device object while the routine has not returned.
  std::atomic<bool> destroying{false};
  std::thread teardown([&] {
    (void)owner.released.Wait();
    destroying = true;
    owner.device.reset();
  });
  while (!destroying) std::this_thread::yield();
  owner.finish.Set();
  Executive::RunUntilIdle();  // the routine returns and its reference drops
  teardown.join();
  EXPECT_EQ(owner.device, nullptr);
  FreeWorkItem(item);
}

TEST_F(ExecutiveTest, ObjectsFreedWhileQueuedAreReportedAndUnlinked) {
  ScopedViolationCapture capture;
  Journal journal;
  {
    NotingDpc a(&journal, 'a');
    Timer timer;
    timer.Set(RelativeMilliseconds(1), &a.dpc);
    a.dpc.Insert();
  }  // both destroyed while queued
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 2u);
  Executive::AdvanceMilliseconds(5);
  EXPECT_TRUE(journal.entries.empty());

  capture.Clear();
  WorkItem* item = AllocateWorkItem(&m_device);
  ASSERT_NE(item, nullptr);
  QueueWorkItem(item, [](DeviceObject*, void*) {}, DelayedWorkQueue, nullptr);
  QueueWorkItem(item, [](DeviceObject*, void*) {}, DelayedWorkQueue, nullptr);
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 1u);
  FreeWorkItem(item);
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 2u);
  EXPECT_EQ(m_device.ReferenceCount.load(), 0);

  // An embedded device object destroyed with a work item queued for it: reported, and the
  // item is taken off the queue instead of running on freed memory later.
  capture.Clear();
  bool ran = false;
  auto embedded = std::make_unique<DeviceObject>();
  embedded->DriverObject = &m_driver;
  WorkItem* orphan = AllocateWorkItem(embedded.get());
  ASSERT_NE(orphan, nullptr);
  QueueWorkItem(
      orphan, [](DeviceObject*, void* context) { *static_cast<bool*>(context) = true; },
      DelayedWorkQueue, &ran);
  embedded.reset();
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 1u);
  Executive::RunUntilIdle();
  EXPECT_FALSE(ran);
  FreeWorkItem(orphan);

  capture.Clear();
  Timer timer;
  timer.SetEx(RelativeMilliseconds(1), -1, nullptr);
  EXPECT_EQ(capture.Count(Violation::Other), 1u);
  timer.Cancel();
}

TEST(ExecutiveScopeTest, VirtualTimeEndingWithQueuedWorkIsReported) {
  ScopedViolationCapture capture;
  Timer* leaked = new Timer;
  {
    ScopedVirtualTime time;
    leaked->Set(RelativeMilliseconds(1));
  }
  EXPECT_EQ(capture.Count(Violation::ObjectInUse), 1u);
  EXPECT_FALSE(leaked->IsQueued());  // purged so the next test starts clean
  delete leaked;
}

// The stall and long-routine records keep the latest ones: an executive that runs for hours
// (the kernel host daemon, whose statistics nobody resets) must still hold the stalls of the
// last minutes, where a client's lost frame lies, not its first ones. Handed out oldest
// first, with the time from which they hold every one counted.
TEST(ExecutiveRecordsTest, TheLatestRecordsAreKeptOldestFirstWithTheSpanTheyCover) {
  constexpr uint64_t kMs = 10'000;
  constexpr size_t kStalls = ExecutiveStats::kStallRecords;
  constexpr size_t kRoutines = ExecutiveStats::kLongRoutineRecords;
  // Stall i from 10 i ms for 5 ms; routine i from 10 i ms for 6 ms, of 5 ms' processor time.
  // Each count in a time scope of its own, whose reset starts both rings afresh: the last
  // follows rings whose oldest slot is not 0 (a ring that went round again since would hide
  // a reset that left it there).
  const size_t counts[] = {3,           kRoutines,       kRoutines + 1, kStalls,
                           kStalls + 1, 2 * kStalls + 5, kRoutines + 1};
  for (const size_t count : counts) {
    SCOPED_TRACE(count);
    ScopedVirtualTime time;
    for (size_t i = 0; i < count; ++i) {
      Executive::NoteHostStallForTest(i * 10 * kMs, i * 10 * kMs + 5 * kMs);
      Executive::NoteLongRoutineForTest(i * 10 * kMs, i * 10 * kMs + 6 * kMs, 5 * kMs);
    }
    const auto stats = std::make_unique<ExecutiveStats>(Executive::Stats());
    ASSERT_EQ(stats->hostStalls, count);
    ASSERT_EQ(stats->stallRecordsKept, std::min(count, kStalls));
    const size_t firstStall = count - stats->stallRecordsKept;
    for (size_t j = 0; j < stats->stallRecordsKept; ++j) {
      ASSERT_EQ(stats->stallRecords[j].begin, (firstStall + j) * 10 * kMs) << j;
      ASSERT_EQ(stats->stallRecords[j].end, (firstStall + j) * 10 * kMs + 5 * kMs) << j;
    }
    EXPECT_EQ(stats->StallRecordsFrom(), firstStall == 0 ? 0 : firstStall * 10 * kMs);
    ASSERT_EQ(stats->longRoutines, count);
    ASSERT_EQ(stats->longRoutineRecordsKept, std::min(count, kRoutines));
    const size_t firstRoutine = count - stats->longRoutineRecordsKept;
    for (size_t j = 0; j < stats->longRoutineRecordsKept; ++j) {
      ASSERT_EQ(stats->longRoutineRecords[j].begin, (firstRoutine + j) * 10 * kMs) << j;
      ASSERT_EQ(stats->longRoutineRecords[j].processorTime, 5 * kMs) << j;
    }
    // The routine dropped last ended before the oldest kept ended.
    EXPECT_EQ(stats->LongRoutineRecordsFrom(),
              firstRoutine == 0 ? 0 : firstRoutine * 10 * kMs + 6 * kMs);
  }
}

// Once the records are full, a delay that overlaps the stall counted last widens the newest
// record (not the slot the ring wrote before it) and drops nothing.
TEST(ExecutiveRecordsTest, AnOverlappingDelayWidensTheNewestRecordOfAFullRing) {
  constexpr uint64_t kMs = 10'000;
  constexpr size_t kStalls = ExecutiveStats::kStallRecords;
  ScopedVirtualTime time;
  for (size_t i = 0; i < kStalls + 2; ++i) {
    Executive::NoteHostStallForTest(i * 10 * kMs, i * 10 * kMs + 5 * kMs);
  }
  const uint64_t last = (kStalls + 1) * 10 * kMs;
  Executive::NoteHostStallForTest(last - kMs, last + 9 * kMs);  // seen by another thread too
  const auto stats = std::make_unique<ExecutiveStats>(Executive::Stats());
  EXPECT_EQ(stats->hostStalls, kStalls + 2);
  ASSERT_EQ(stats->stallRecordsKept, kStalls);
  EXPECT_EQ(stats->stallRecords[0].begin, 2 * 10 * kMs);
  EXPECT_EQ(stats->stallRecords[kStalls - 2].end, last - 5 * kMs);
  EXPECT_EQ(stats->stallRecords[kStalls - 1].begin, last - kMs);
  EXPECT_EQ(stats->stallRecords[kStalls - 1].end, last + 9 * kMs);
  EXPECT_EQ(stats->longestHostStall, 10 * kMs);
}


// A stall noted after a later one (a client's late wake reaches the daemon with its next
// request): kept apart in its place, not merged with the later one and the time between.
TEST(ExecutiveRecordsTest, AStallNotedAfterALaterOneTakesItsOwnPlace) {
  constexpr uint64_t kMs = 10'000;
  constexpr size_t kStalls = ExecutiveStats::kStallRecords;
  using Span = std::pair<uint64_t, uint64_t>;  // ms
  struct Case {
    const char* what;
    size_t before;  // stalls noted first: i from 20 (i + 1) ms for 5 ms
    Span late;
    uint64_t counted;
    size_t place;  // where it stands among the records
    Span record;   // the record there
    uint64_t longest;
  };
  const Case cases[] = {
      {"between the last two", 3, {48, 53}, 4, 2, {48, 53}, 5},
      {"before every record", 3, {2, 7}, 4, 0, {2, 7}, 5},
      {"overlapping an earlier record", 3, {22, 30}, 3, 0, {20, 30}, 10},
      {"between two of a full ring", kStalls, {48, 53}, kStalls + 1, 1, {48, 53}, 5},
      {"before every record of a full ring", kStalls, {2, 7}, kStalls + 1, 0, {20, 25}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVirtualTime time;
    for (size_t i = 0; i < c.before; ++i) {
      Executive::NoteHostStallForTest((i + 1) * 20 * kMs, (i + 1) * 20 * kMs + 5 * kMs);
    }
    Executive::NoteHostStallForTest(c.late.first * kMs, c.late.second * kMs);
    const auto stats = std::make_unique<ExecutiveStats>(Executive::Stats());
    EXPECT_EQ(stats->hostStalls, c.counted);
    ASSERT_EQ(stats->stallRecordsKept, std::min<size_t>(c.counted, kStalls));
    EXPECT_EQ(stats->stallRecords[c.place].begin, c.record.first * kMs);
    EXPECT_EQ(stats->stallRecords[c.place].end, c.record.second * kMs);
    for (size_t j = 1; j < stats->stallRecordsKept; ++j) {
      ASSERT_LT(stats->stallRecords[j - 1].end, stats->stallRecords[j].begin) << j;
    }
    // The newest is the last noted in order, untouched; the next stall in order follows it.
    const uint64_t newest = c.before * 20 * kMs;
    EXPECT_EQ(stats->stallRecords[stats->stallRecordsKept - 1].end, newest + 5 * kMs);
    EXPECT_EQ(stats->longestHostStall, c.longest * kMs);
  }
}

// A delay that reaches back over stalls counted apart (a client's late wake over two of the
// daemon's, or a thread that saw the newest stall begin earlier than the others did) makes
// them one stall: one record, counted once, as long as all of it. The records stay apart.
TEST(ExecutiveRecordsTest, ADelayOverStallsCountedApartMakesThemOne) {
  constexpr uint64_t kMs = 10'000;
  using Span = std::pair<uint64_t, uint64_t>;  // ms
  struct Case {
    const char* what;
    std::vector<Span> noted;  // in the order noted
    std::vector<Span> records;
    uint64_t counted;
    uint64_t longest;  // ms
  };
  const Case cases[] = {
      {"a late stall over two earlier ones",
       {{20, 25}, {40, 45}, {60, 65}, {22, 50}}, {{20, 50}, {60, 65}}, 2, 30},
      {"a late stall over three, the last of them widened",
       {{20, 25}, {40, 45}, {60, 65}, {80, 85}, {15, 62}}, {{15, 65}, {80, 85}}, 2, 50},
      {"the newest reaching back over two",
       {{20, 25}, {40, 45}, {60, 65}, {22, 62}}, {{20, 65}}, 1, 45},
      {"the newest reaching back over one, then widened and a late stall before it",
       {{20, 25}, {40, 45}, {60, 65}, {42, 62}, {50, 70}, {30, 35}},
       {{20, 25}, {30, 35}, {40, 70}}, 3, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVirtualTime time;
    for (const Span& span : c.noted) {
      Executive::NoteHostStallForTest(span.first * kMs, span.second * kMs);
    }
    const auto stats = std::make_unique<ExecutiveStats>(Executive::Stats());
    EXPECT_EQ(stats->hostStalls, c.counted);
    EXPECT_EQ(stats->StallRecordsFrom(), 0u);  // none dropped
    std::vector<Span> records;
    for (size_t j = 0; j < stats->stallRecordsKept; ++j) {
      records.emplace_back(stats->stallRecords[j].begin / kMs, stats->stallRecords[j].end / kMs);
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(stats->longestHostStall, c.longest * kMs);
  }
}

// Stalls made one in a ring gone round (its oldest slot not 0) leave it fewer records than
// slots: the stalls counted next take the free slots after the newest, in order, and the
// records are handed out oldest first, covering what they did.
TEST(ExecutiveRecordsTest, StallsMadeOneInARingGoneRoundLeaveItInOrder) {
  constexpr uint64_t kMs = 10'000;
  constexpr size_t kStalls = ExecutiveStats::kStallRecords;
  ScopedVirtualTime time;
  // Stall i from 20 (i + 1) ms for 5 ms: the ring's oldest slot is 3, the newest stall kStalls + 2.
  const auto note = [&](size_t i) {
    Executive::NoteHostStallForTest((i + 1) * 20 * kMs, (i + 1) * 20 * kMs + 5 * kMs);
  };
  for (size_t i = 0; i < kStalls + 3; ++i) note(i);
  // Late, over stalls kStalls and kStalls + 1, in the slots the ring wrote last.
  const uint64_t over = (kStalls + 1) * 20 * kMs + 2 * kMs;
  Executive::NoteHostStallForTest(over, over + 22 * kMs);
  for (const size_t more : {size_t(1), size_t(2)}) {
    SCOPED_TRACE(more);
    note(kStalls + 2 + more);
    const auto stats = std::make_unique<ExecutiveStats>(Executive::Stats());
    // Each stall counted, less the one made part of another.
    EXPECT_EQ(stats->hostStalls, kStalls + 2 + more);
    ASSERT_EQ(stats->stallRecordsKept, std::min<size_t>(kStalls - 1 + more, kStalls));
    for (size_t j = 1; j < stats->stallRecordsKept; ++j) {
      ASSERT_LT(stats->stallRecords[j - 1].end, stats->stallRecords[j].begin) << j;
    }
    const ExecutiveStats::HostStall& newest = stats->stallRecords[stats->stallRecordsKept - 1];
    EXPECT_EQ(newest.begin, (kStalls + 3 + more) * 20 * kMs);
    const ExecutiveStats::HostStall& made = stats->stallRecords[stats->stallRecordsKept - 2 - more];
    EXPECT_EQ(made.begin, (kStalls + 1) * 20 * kMs);
    EXPECT_EQ(made.end, (kStalls + 2) * 20 * kMs + 5 * kMs);
    // The oldest kept: stall 3, then (dropped for the second stall after) stall 4.
    EXPECT_EQ(stats->stallRecords[0].begin, (3 + more) * 20 * kMs);
    EXPECT_EQ(stats->StallRecordsFrom(), stats->stallRecords[0].begin);
  }
}

}  // namespace
}  // namespace kernel
