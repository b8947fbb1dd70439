// The executive in real time: the same timers, DPCs, work items and waits on real threads.
// A smoke test: its bounds are loose on purpose, since the host may be busy.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/WorkItem.h"

namespace kernel {
namespace {

struct Ticker {
  std::atomic<int> firings{0};
  std::atomic<int> notAtDispatch{0};
  std::atomic<int> onTestThread{0};
  ThreadId testThread = CurrentThread();
  Event workDone{NotificationEvent, false};
  // The work item's thread's scheduling, and the processor it was kept to (-1: none).
  int workPolicy = -1, workPriority = -1, workKeptTo = -2;
  std::optional<ThreadRank> workRank;
  bool ranked = false;  // the tick thread took its rank
  std::atomic<bool> workAtPassive{false};
  Timer timer;
  Dpc dpc{[](Dpc*, void* context, void*, void*) {
            auto* self = static_cast<Ticker*>(context);
            ++self->firings;
            if (CurrentIrql() != DISPATCH_LEVEL) ++self->notAtDispatch;
            if (CurrentThread() == self->testThread) ++self->onTestThread;
          },
          this};
};

TEST(RealTimeTest, PeriodicTimerWorkItemAndWaitsRunOnRealThreads) {
  ScopedVirtualTime time;
  DriverObject driver;
  DeviceObject device;
  device.DriverObject = &driver;
  Ticker ticker;
  {
    ScopedRealTime real;
    EXPECT_EQ(Executive::Mode(), ExecutiveMode::Real);
    uint64_t start = QueryInterruptTime();
    ticker.timer.SetEx(RelativeMilliseconds(1), 1, &ticker.dpc);

    WorkItem* item = AllocateWorkItem(&device);
    ASSERT_NE(item, nullptr);
    QueueWorkItem(
        item,
        [](DeviceObject*, void* context) {
          auto* self = static_cast<Ticker*>(context);
          self->workAtPassive = CurrentIrql() == PASSIVE_LEVEL;
          sched_param parameter{};
          (void)pthread_getschedparam(pthread_self(), &self->workPolicy, &parameter);
          self->workPriority = parameter.sched_priority;
          self->workRank = CurrentThreadRank();
          self->workKeptTo = CurrentThreadRealTimeProcessor();
          self->workDone.Set();
        },
        DelayedWorkQueue, &ticker);
    int64_t timeout = RelativeMilliseconds(5000);
    EXPECT_EQ(ticker.workDone.Wait(&timeout), STATUS_SUCCESS);
    FreeWorkItem(item);

    // A wait that nobody satisfies ends at its time-out, on the real clock.
    Event never;
    timeout = RelativeMilliseconds(200);
    EXPECT_EQ(never.Wait(&timeout), STATUS_TIMEOUT);
    EXPECT_GE(QueryInterruptTime() - start, 200u * 10'000);

    // The 1 ms timer fires at least 20 times. The host may hold the executive's threads back
    // for tens of milliseconds at any time, so the wait for them is bounded generously and
    // only the count against the time that passed is checked.
    for (int waited = 0; ticker.firings < 20 && waited < 1000; ++waited) {
      int64_t pause = RelativeMilliseconds(10);
      (void)never.Wait(&pause);
    }
    EXPECT_TRUE(ticker.timer.Cancel());
    FlushQueuedDpcs();
    const uint64_t elapsed = QueryInterruptTime() - start;
    int firings = ticker.firings;
    EXPECT_GE(firings, 20);
    EXPECT_LE(uint64_t(firings), elapsed / 10'000 + 2);

    // Every DPC and every wake-up of the tick thread for a due timer is timed. How late they
    // were is the machine's to decide (a benchmark's figure), so only the counting is checked.
    const ExecutiveStats stats = Executive::Stats();
    EXPECT_EQ(stats.dpcLatency.Events(), stats.dpcsRun);
    // The timer's DPCs ran on the tick thread that expired the timer, each with no second
    // thread to wake (nothing else queued a DPC here), unless the host kept the tick thread
    // from waking and a DPC thread expired the timer in its place.
    EXPECT_EQ(stats.dpcsRun, uint64_t(firings));
    if (stats.expiriesStoodIn == 0) {
      EXPECT_EQ(stats.dpcsRunByClock, stats.dpcsRun);
    }
    EXPECT_EQ(stats.dpcRunTime.Events(), stats.dpcsRun);
    EXPECT_GE(stats.tickLateness.Events(), 20u);
    EXPECT_LE(stats.hostStalls, stats.tickLateness.Events() + stats.dpcsRun);
    ticker.ranked = stats.tickPriorityRaised;
  }
  EXPECT_EQ(Executive::Mode(), ExecutiveMode::Virtual);
  EXPECT_EQ(ticker.notAtDispatch, 0);
  EXPECT_EQ(ticker.onTestThread, 0);
  EXPECT_TRUE(ticker.workAtPassive);
  // A work item runs in turn, above every ordinary thread and below the ranks, where the
  // process may take the ranks (the tick thread took its own); else ordinary. Either way it
  // is kept to no processor.
  EXPECT_EQ(ticker.workPolicy, ticker.ranked ? SCHED_FIFO : SCHED_OTHER);
  EXPECT_EQ(ticker.workPriority, ticker.ranked ? kInTurnPriority : 0);
  EXPECT_EQ(ticker.workRank, std::nullopt);
  EXPECT_EQ(ticker.workKeptTo, -1);
  // Virtual time continues from where real time stopped.
  uint64_t now = QueryInterruptTime();
  Executive::AdvanceMilliseconds(1);
  EXPECT_EQ(QueryInterruptTime(), now + 10'000);
}

// With one DPC thread, DPCs run one at a time in real time as the driver has always seen them,
// also now that the tick thread runs the DPCs of its timers: a timer's DPC and DPCs that
// another thread queues never overlap.
struct Overlap {
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> runs{0};
  static void Routine(Dpc*, void* context, void*, void*) {
    auto* self = static_cast<Overlap*>(context);
    if (self->running.fetch_add(1) != 0) ++self->overlaps;
    const uint64_t until = QueryInterruptTime() + 500;  // 50 us in the routine
    while (QueryInterruptTime() < until) {
    }
    self->running.fetch_sub(1);
    ++self->runs;
  }
};

// Real time goes on from the virtual clock (never back), with its whole milliseconds on the
// steady clock's: a bus whose frames start on whole milliseconds has them at the same steady
// times in every process.
TEST(RealTimeTest, TheClocksWholeMillisecondsAreTheSteadyClocks) {
  ScopedVirtualTime time;
  Executive::Advance(12'345);  // not a whole millisecond
  const uint64_t virtualEnd = QueryInterruptTime();
  ScopedRealTime real;
  for (int read = 0; read < 3; ++read) {
    const int64_t before = SteadyClockNs();
    const uint64_t now = QueryInterruptTime();
    const int64_t after = SteadyClockNs();
    EXPECT_GE(now, virtualEnd);
    // now * 100 lies within [before, after] shifted by a whole number of milliseconds, less
    // the interrupt time's truncation to 100 ns.
    constexpr int64_t kMs = 1'000'000;
    const int64_t apart = ((int64_t(now * 100) - before) % kMs + kMs + 100) % kMs;
    EXPECT_LE(apart, after - before + 100) << "read " << read;
  }
}

TEST(RealTimeTest, TimerDpcsAndQueuedDpcsRunOneAtATime) {
  ScopedVirtualTime time;
  Overlap overlap;
  Timer timer;
  Dpc timerDpc{&Overlap::Routine, &overlap};
  Dpc queued{&Overlap::Routine, &overlap};
  {
    ScopedRealTime real;
    timer.SetEx(RelativeMilliseconds(1), 1, &timerDpc);
    Event never;
    for (int i = 0; i < 300; ++i) {
      (void)queued.Insert(nullptr, nullptr);
      int64_t pause = -1'000;  // 100 us
      (void)never.Wait(&pause);
    }
    (void)timer.Cancel();
    FlushQueuedDpcs();
  }
  EXPECT_GT(overlap.runs, 100);
  EXPECT_EQ(overlap.overlaps, 0);
}

// A host that keeps the tick thread from running (a virtualised host takes its processor away
// for tens of milliseconds while the others run on) does not stop the clock: a DPC thread
// expires the timers that are kClockGrace overdue and runs their DPCs. Before, the 1 ms
// timer stood still for as long as the tick thread was held (the simulated bus's frames and
// completions with it, and the transport's next requests came too late for the bus).
TEST(RealTimeTest, ADpcThreadExpiresTimersWhileTheTickThreadIsHeld) {
  ScopedVirtualTime time;
  Ticker ticker;
  {
    ScopedRealTime real;
    ticker.timer.SetEx(RelativeMilliseconds(1), 1, &ticker.dpc);
    Event never;
    for (int waited = 0; ticker.firings < 5 && waited < 1000; ++waited) {
      int64_t pause = RelativeMilliseconds(1);
      (void)never.Wait(&pause);
    }
    // Held from the tick thread's next wake (within a period) for 60 ms; the firings are
    // counted over 40 ms of it.
    Executive::HoldClockThreadForTest(uint64_t(-RelativeMilliseconds(60)));
    int64_t settle = RelativeMilliseconds(5);
    (void)never.Wait(&settle);
    const int before = ticker.firings;
    int64_t held = RelativeMilliseconds(40);
    (void)never.Wait(&held);
    const int during = ticker.firings - before;
    EXPECT_TRUE(ticker.timer.Cancel());
    FlushQueuedDpcs();
    EXPECT_GE(during, 1);
    EXPECT_GE(Executive::Stats().expiriesStoodIn, 1u);
  }
  EXPECT_EQ(ticker.notAtDispatch, 0);
  EXPECT_EQ(ticker.onTestThread, 0);
}

// A session of short buffers has the executive count stalls from a shorter delay: the tick
// thread held for 3 ms is a stall at a 1 ms threshold (it was never one at the fixed 4 ms,
// so a 64-frame stream could not put a loss down to it). A threshold above 4 ms is 4 ms.
TEST(RealTimeTest, HostStallsAreCountedFromTheScopesThreshold) {
  ScopedVirtualTime time;
  Ticker ticker;
  {
    RealTimeOptions options;
    options.hostStall = 10'000;  // 1 ms
    ScopedRealTime real(options);
    EXPECT_EQ(Executive::Stats().hostStallThreshold, 10'000u);
    ticker.timer.SetEx(RelativeMilliseconds(1), 1, &ticker.dpc);
    Event never;
    for (int waited = 0; ticker.firings < 5 && waited < 1000; ++waited) {
      int64_t pause = RelativeMilliseconds(1);
      (void)never.Wait(&pause);
    }
    Executive::HoldClockThreadForTest(uint64_t(-RelativeMilliseconds(3)));
    int64_t held = RelativeMilliseconds(20);
    (void)never.Wait(&held);
    EXPECT_TRUE(ticker.timer.Cancel());
    FlushQueuedDpcs();
    const ExecutiveStats stats = Executive::Stats();
    EXPECT_GE(stats.hostStalls, 1u);
    ASSERT_GE(stats.stallRecordsKept, 1u);
    bool heldStall = false;
    for (size_t i = 0; i < stats.stallRecordsKept; ++i) {
      const ExecutiveStats::HostStall& stall = stats.stallRecords[i];
      EXPECT_GE(stall.end - stall.begin, 10'000u);
      heldStall |= stall.end - stall.begin >= 25'000;
    }
    EXPECT_TRUE(heldStall);
  }
  for (const uint64_t asked : {uint64_t(0), kHostStall + 1}) {
    RealTimeOptions options;
    options.hostStall = asked;
    ScopedRealTime real(options);
    EXPECT_EQ(Executive::Stats().hostStallThreshold, kHostStall) << asked;
  }
  EXPECT_EQ(Executive::Stats().hostStallThreshold, kHostStall);
}

// A pacing thread (the ASIO driver's streaming thread) that the host keeps from running once
// its event is set is a stall of the driver's threads, counted from the set: on a virtual
// machine whose host takes that one processor away, neither the bare reference thread on
// another processor nor the tick thread sees it, and the lost buffers were put down to
// nothing. A thread that does not pace is not watched, nor one that paces at the ordinary
// priority (the host program's thread that holds the driver object): its late wake under load
// is the ordinary scheduler's normal, and was recorded as a stall that excused a gap.
TEST(RealTimeTest, APacingThreadsLateWakeIsAStallFromTheSignal) {
  ScopedVirtualTime time;
  enum class Waiter { PacingOrdinary, NotPacing, PacingRanked };
  for (const Waiter kind : {Waiter::PacingOrdinary, Waiter::NotPacing, Waiter::PacingRanked}) {
    const bool pacing = kind != Waiter::NotPacing;
    const bool timed = kind == Waiter::PacingRanked;
    SCOPED_TRACE(kind == Waiter::PacingRanked     ? "pacing, real-time rank"
                 : kind == Waiter::PacingOrdinary ? "pacing, ordinary"
                                                  : "not pacing");
    RealTimeOptions options;
    options.hostStall = 10'000;  // 1 ms
    ScopedRealTime real(options);
    Event go{SynchronizationEvent, false};
    Event ready{NotificationEvent, false};
    bool ranked = true;
    std::thread waiter([&] {
      if (timed) ranked = EnterRealTimeRank(ThreadRank::Streaming);
      if (pacing) Executive::BeginPacing();
      ready.Set();
      int64_t timeout = RelativeMilliseconds(5000);
      EXPECT_EQ(go.Wait(&timeout), STATUS_SUCCESS);
      if (pacing) Executive::EndPacing();
    });
    int64_t timeout = RelativeMilliseconds(5000);
    ASSERT_EQ(ready.Wait(&timeout), STATUS_SUCCESS);
    // The waiter is in its wait (or about to be: then the set finds nobody and no stall is
    // due, so the set waits until the wait is counted on the event).
    while (Executive::Stats().blockedWaits == 0) std::this_thread::yield();
    Executive::HoldPacerWakeForTest(uint64_t(-RelativeMilliseconds(30)));
    const uint64_t setAt = QueryInterruptTime();
    go.Set();
    waiter.join();
    Executive::HoldPacerWakeForTest(0);
    const ExecutiveStats stats = Executive::Stats();
    bool heldStall = false;
    for (size_t i = 0; i < stats.stallRecordsKept; ++i) {
      const ExecutiveStats::HostStall& stall = stats.stallRecords[i];
      heldStall |= stall.begin >= setAt && stall.end - stall.begin >= 300'000;
    }
    if (!timed) {
      EXPECT_EQ(stats.pacerWakeLateness.Events(), 0u);
      EXPECT_FALSE(heldStall);
      continue;
    }
    if (!ranked) GTEST_SKIP() << "this process may not use real-time scheduling";
    EXPECT_EQ(stats.pacerWakeLateness.Events(), 1u);
    EXPECT_GE(stats.pacerWakeLateness.longest, 300'000u);
    EXPECT_TRUE(heldStall);
  }
}

// A routine of the driver's own that runs long (a timer's DPC spinning 20 ms) holds the tick
// thread that runs it, so the next timer expires late: a delay the executive records as a
// stall like any other, since it cannot tell who held the processor. The routine is recorded
// beside it, with its processor time, so that a report can tell the driver's own delay from a
// wait imposed from outside; a short routine is not.
TEST(RealTimeTest, ADpcRoutineThatRunsAStallsWorthIsRecordedOverTheStallItMade) {
  ScopedVirtualTime time;
  struct Spin {
    uint64_t processorTime = 0;  // 100 ns units
    static void Routine(Dpc*, void* context, void*, void*) {
      auto* self = static_cast<Spin*>(context);
      const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return uint64_t(t.tv_sec) * 10'000'000 + uint64_t(t.tv_nsec) / 100;
      };
      const uint64_t until = cpu() + self->processorTime;
      while (cpu() < until) {
      }
    }
  };
  Spin longSpin{200'000};  // 20 ms
  Spin shortSpin{0};
  Timer longTimer, nextTimer;
  Dpc longDpc{&Spin::Routine, &longSpin};
  Dpc nextDpc{&Spin::Routine, &shortSpin};
  {
    RealTimeOptions options;
    options.hostStall = 10'000;  // 1 ms
    ScopedRealTime real(options);
    // The long routine runs from 2 ms on, on the tick thread; the next timer falls due 3 ms
    // into it and expires when it is over.
    longTimer.Set(RelativeMilliseconds(2), &longDpc);
    nextTimer.Set(RelativeMilliseconds(5), &nextDpc);
    Event never;
    for (int waited = 0; Executive::Stats().dpcsRun < 2 && waited < 5000; ++waited) {
      int64_t pause = RelativeMilliseconds(1);
      (void)never.Wait(&pause);
    }
    FlushQueuedDpcs();
    const ExecutiveStats stats = Executive::Stats();
    ASSERT_EQ(stats.dpcsRun, 2u);
    ASSERT_EQ(stats.longRoutines, 1u);
    ASSERT_EQ(stats.longRoutineRecordsKept, 1u);
    const ExecutiveStats::LongRoutine& routine = stats.longRoutineRecords[0];
    EXPECT_GE(routine.processorTime, 200'000u);
    EXPECT_GE(routine.end - routine.begin, routine.processorTime);
    // The next timer's late expiry, when a DPC thread did not stand in for the held tick
    // thread and expire it on time, is a stall recorded within the routine's run: the
    // routine's record lies over it, which is what lets the report take the stall out.
    bool within = stats.stallRecordsKept == 0;
    for (size_t i = 0; i < stats.stallRecordsKept; ++i) {
      const ExecutiveStats::HostStall& stall = stats.stallRecords[i];
      within |= stall.begin >= routine.begin && stall.begin < routine.end &&
                stall.end - stall.begin >= 100'000;
    }
    EXPECT_TRUE(within);
  }
}

TEST(RealTimeTest, LatencyFiguresCountEachBucketFromItsLowerLimit) {
  LatencyFigures figures;
  // 100 ns units: 0, just under 0.25 ms, 0.25 ms, 1 ms, just under 16 ms, 16 ms, 1 s.
  for (uint64_t d : {0u, 2'499u, 2'500u, 10'000u, 159'999u, 160'000u, 10'000'000u}) figures.Add(d);
  EXPECT_EQ(figures.Events(), 7u);
  EXPECT_EQ(figures.longest, 10'000'000u);
  const struct {
    uint64_t limit;
    uint64_t atLeast;
  } cases[] = {{2'500, 5},  {5'000, 4},  {10'000, 4}, {20'000, 3},
               {40'000, 3}, {80'000, 3}, {160'000, 2}};
  for (const auto& c : cases) EXPECT_EQ(figures.AtLeast(c.limit), c.atLeast) << c.limit;
  EXPECT_EQ(figures.counts[0], 2u);
  EXPECT_EQ(figures.counts[LatencyFigures::kBuckets - 1], 2u);
}

cpu_set_t ProcessorsOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(pthread_getaffinity_np(pthread_self(), sizeof set, &set), 0);
  return set;
}

TEST(RealTimeRuleTest, TheRanksShareTheHighestProcessorAllowed) {
  const struct {
    std::vector<int> allowed;
    int shared;
  } cases[] = {{{0, 1, 2, 3, 4, 5, 6, 7}, 7},
               {{2}, 2},
               {{0, 5, 3}, 5},
               {{}, -1},
               {{1, CPU_SETSIZE - 1}, CPU_SETSIZE - 1}};
  for (const auto& c : cases) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int processor : c.allowed) CPU_SET(processor, &set);
    EXPECT_EQ(RealTimeProcessorOf(set), c.shared) << c.allowed.size();
  }
}

// The two lowest processors this thread may run on (nullopt on a machine of one).
std::optional<std::pair<int, int>> TwoProcessors() {
  const cpu_set_t all = ProcessorsOfThisThread();
  int found[2];
  int count = 0;
  for (int p = 0; p < CPU_SETSIZE && count < 2; ++p) {
    if (CPU_ISSET(p, &all)) found[count++] = p;
  }
  if (count < 2) return std::nullopt;
  return std::pair<int, int>{found[0], found[1]};
}

cpu_set_t SetOf(std::initializer_list<int> processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int p : processors) CPU_SET(p, &set);
  return set;
}

struct OneProcessorForTest {
  OneProcessorForTest() { KeepRanksToOneProcessorForTest(true); }
  ~OneProcessorForTest() { KeepRanksToOneProcessorForTest(std::nullopt); }
};

// A thread kept to two processors enters a rank, moves to another, enters the reference
// priority, and leaves: ranked it runs on the higher of its two only, and it gets exactly its
// two back (not every processor, not the machine's last).
TEST(RealTimeRuleTest, ARankedThreadRunsOnTheSharedProcessorAndLeavingGivesItsOwnBack) {
  const auto two = TwoProcessors();
  if (!two) GTEST_SKIP() << "one processor";
  const OneProcessorForTest keep;
  const cpu_set_t own = SetOf({two->first, two->second});
  const cpu_set_t shared = SetOf({two->second});
  bool kept = false, entered = false, reference = false;
  cpu_set_t inRank, afterMove, inReference, after;
  std::optional<ThreadRank> rankAtReference = ThreadRank::Clock;
  std::thread probe([&] {
    kept = pthread_setaffinity_np(pthread_self(), sizeof own, &own) == 0;
    if (!kept) return;
    entered = EnterRealTimeRank(ThreadRank::Streaming);
    inRank = ProcessorsOfThisThread();
    (void)EnterRealTimeRank(ThreadRank::Dispatch);
    afterMove = ProcessorsOfThisThread();
    reference = EnterReferenceRank();
    inReference = ProcessorsOfThisThread();
    rankAtReference = CurrentThreadRank();
    (void)LeaveRealTimeRank();
    after = ProcessorsOfThisThread();
  });
  probe.join();
  ASSERT_TRUE(kept);
  if (!entered) GTEST_SKIP() << "this process may not use real-time scheduling";
  EXPECT_TRUE(CPU_EQUAL(&inRank, &shared));
  EXPECT_TRUE(CPU_EQUAL(&afterMove, &shared));
  EXPECT_TRUE(reference);
  EXPECT_TRUE(CPU_EQUAL(&inReference, &shared));
  EXPECT_EQ(rankAtReference, std::nullopt);  // above the ranks, none of them
  EXPECT_TRUE(CPU_EQUAL(&after, &own));
}

// Gives up CAP_SYS_NICE in the calling thread only (capabilities are a thread's own), so
// that the process's real-time limit applies to it. Returns whether it could.
bool GiveUpNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_SYS_NICE);
  return syscall(SYS_capset, &header, data) == 0;
}

// The process tells which processor its driver threads were kept to, so that a bare thread
// in another process can tell whether it shares it: the reference priority's thread is not one
// of them, and once a driver thread is kept elsewhere or refused its rank (it then runs
// anywhere) the process can name none.
TEST(RealTimeRuleTest, TheProcessTellsTheOneProcessorItsRankedThreadsWereKeptTo) {
  const auto two = TwoProcessors();
  if (!two) GTEST_SKIP() << "one processor";
  const OneProcessorForTest keep;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  const int first = two->first, second = two->second;
  struct Step {
    const char* what;
    cpu_set_t own;
    enum { Reference, InTurn, WorkItem, Ranked, Refused } kind;
    bool forgetFirst;
    int thread, process;  // expected: the thread's processor in its rank, the process's after
  };
  const Step steps[] = {
      {"the reference thread", SetOf({first}), Step::Reference, true, first, -1},
      {"a request's thread in turn", SetOf({first, second}), Step::InTurn, true, second, -1},
      {"a ranked thread", SetOf({first, second}), Step::Ranked, false, second, second},
      {"another kept there", SetOf({second}), Step::Ranked, false, second, second},
      // A work-item thread is kept nowhere and leaves the process's processor as it was.
      {"a work-item thread", SetOf({first, second}), Step::WorkItem, false, -1, second},
      {"one refused its rank", SetOf({first, second}), Step::Refused, false, -1, -1},
      {"a ranked thread again", SetOf({first, second}), Step::Ranked, true, second, second},
      {"one kept elsewhere", SetOf({first}), Step::Ranked, false, first, -1},
  };
  for (const Step& step : steps) {
    if (step.forgetFirst) ForgetRanksProcessorForTest();
    rlimit none = saved;  // lowering the soft limit is always allowed, and restoring it
    none.rlim_cur = 0;
    if (step.kind == Step::Refused) {
      ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    }
    bool entered = false, couldRefuse = true;
    int thread = -2, process = -2;
    std::optional<ThreadRank> rank;
    std::thread probe([&] {
      if (pthread_setaffinity_np(pthread_self(), sizeof step.own, &step.own) != 0) return;
      if (step.kind == Step::Refused) couldRefuse = GiveUpNice();
      entered = step.kind == Step::Reference  ? EnterReferenceRank()
                : step.kind == Step::InTurn   ? EnterInTurnPriority()
                : step.kind == Step::WorkItem ? EnterWorkItemPriority()
                                              : EnterRealTimeRank(ThreadRank::Streaming);
      rank = CurrentThreadRank();
      thread = CurrentThreadRealTimeProcessor();
      (void)LeaveRealTimeRank();
      process = RanksProcessor();
    });
    probe.join();
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
    if (!couldRefuse) GTEST_SKIP() << "this thread may not give up CAP_SYS_NICE";
    if (step.kind != Step::Refused && !entered) {
      GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    EXPECT_EQ(entered, step.kind != Step::Refused) << step.what;
    EXPECT_EQ(thread, step.thread) << step.what;
    EXPECT_EQ(process, step.process) << step.what;
    // The reference priority and the in-turn one are no rank.
    EXPECT_EQ(rank.has_value(), step.kind == Step::Ranked) << step.what;
  }
  EXPECT_EQ(CurrentThreadRealTimeProcessor(), -1);  // this thread never entered one
}

// A thread another thread raised (the client's socket receiver) is kept there too; a refused
// rank and a build that keeps threads where they are leave it alone.
TEST(RealTimeRuleTest, AThreadRaisedByAnotherIsKeptToTheSharedProcessor) {
  const auto two = TwoProcessors();
  if (!two) GTEST_SKIP() << "one processor";
  const OneProcessorForTest restore;  // the switch goes back to the build's on every path
  const cpu_set_t own = SetOf({two->first, two->second});
  const cpu_set_t shared = SetOf({two->second});
  // Stopped and joined on every path, a failed assertion's return included.
  std::jthread other([](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(pthread_setaffinity_np(other.native_handle(), sizeof own, &own), 0);
  auto processorsOfOther = [&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(other.native_handle(), sizeof set, &set), 0);
    return set;
  };
  KeepRanksToOneProcessorForTest(false);
  EXPECT_FALSE(KeepToRealTimeProcessor(other.native_handle()));
  cpu_set_t now = processorsOfOther();
  EXPECT_TRUE(CPU_EQUAL(&now, &own));
  KeepRanksToOneProcessorForTest(true);
  EXPECT_TRUE(KeepToRealTimeProcessor(other.native_handle()));
  now = processorsOfOther();
  EXPECT_TRUE(CPU_EQUAL(&now, &shared));
}

// A work-item thread runs in turn only where the process may take every rank: where it may
// keep a real-time priority but not take the ranks, work would run above the driver's threads
// refused theirs, so it is made ordinary, as under a limit of 0, even when it came at the
// in-turn priority from the thread that started it; and it is never left at the priority it
// asked for to learn whether the ranks would be granted, nor kept to a processor.
TEST(RealTimeRuleTest, AWorkItemThreadRunsInTurnOnlyWhereTheRanksAreAllowed) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  rlimit none = saved;  // lowering the soft limit is always allowed, and restoring it
  none.rlim_cur = 0;
  const struct {
    const char* what;
    bool limited;       // the limit lowered to 0 and CAP_SYS_NICE given up
    bool startsInTurn;  // the thread is at the in-turn priority before it asks
    bool inTurn;
  } cases[] = {
      {"the ranks allowed", false, false, true},
      {"a limit of 0", true, false, false},
      {"a limit of 0, at the in-turn priority already", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool couldRefuse = true, startedInTurn = true, entered = !c.inTurn;
    int policy = -1, keptTo = -2;
    sched_param parameter{};
    std::optional<ThreadRank> rank;
    std::thread probe([&] {
      if (c.startsInTurn) {
        sched_param inTurn{};
        inTurn.sched_priority = kInTurnPriority;
        startedInTurn = pthread_setschedparam(pthread_self(), SCHED_FIFO, &inTurn) == 0;
      }
      if (c.limited) {
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0) return;
        couldRefuse = GiveUpNice();
      }
      entered = EnterWorkItemPriority();
      (void)pthread_getschedparam(pthread_self(), &policy, &parameter);
      rank = CurrentThreadRank();
      keptTo = CurrentThreadRealTimeProcessor();
      (void)LeaveRealTimeRank();
    });
    probe.join();
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
    if (!couldRefuse) GTEST_SKIP() << "this thread may not give up CAP_SYS_NICE";
    if ((c.inTurn && !entered) || !startedInTurn) {
      GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    EXPECT_EQ(entered, c.inTurn);
    EXPECT_EQ(policy, c.inTurn ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(parameter.sched_priority, c.inTurn ? kInTurnPriority : 0);
    EXPECT_EQ(rank, std::nullopt);  // in turn is no rank
    EXPECT_EQ(keptTo, -1);
  }
}

// A thread refused the reference priority (above the process's real-time limit, no
// CAP_SYS_NICE) says nothing on stderr: that refusal is its caller's to report (the reports
// say the bare thread ran at ordinary priority), and the process's one line, that the
// driver's threads run at ordinary priority, would be false where the limit reaches their
// ranks (RLIMIT_RTPRIO 40, what an ASIO host needs through the daemon). A thread refused the
// in-turn priority says nothing either: only a thread granted a rank asks for it, and its
// caller decides where it goes. (The process says its one line at most once, so a refusal
// that spoke would show here only in a process where nothing spoke before: ctest runs each
// test in a process of its own.)
TEST(RealTimeRuleTest, AReferenceRefusedSaysNothingOfTheDriversThreads) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
  rlimit streamingOnly = saved;  // lowering the soft limit is always allowed, and restoring it
  streamingOnly.rlim_cur = rlim_t(kStreamingPriority);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < streamingOnly.rlim_cur) {
    streamingOnly.rlim_cur = saved.rlim_max;
  }
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &streamingOnly), 0);
  bool withoutNice = false, reference = true, inTurn = true, workItem = true, streaming = false;
  std::string said;
  std::thread probe([&] {
    if (!GiveUpNice()) return;
    withoutNice = true;
    testing::internal::CaptureStderr();
    reference = EnterReferenceRank();
    // Nor does a request's in turn, refused under a limit of 0: its thread's caller decides.
    rlimit none = streamingOnly;
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_RTPRIO, &none) == 0) {
      inTurn = EnterInTurnPriority();
      workItem = EnterWorkItemPriority();  // nor a work-item thread's
      (void)setrlimit(RLIMIT_RTPRIO, &streamingOnly);
    }
    said = testing::internal::GetCapturedStderr();
    streaming = EnterRealTimeRank(ThreadRank::Streaming);
    (void)LeaveRealTimeRank();
  });
  probe.join();
  ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &saved), 0);
  if (!withoutNice) GTEST_SKIP() << "this thread may not give up CAP_SYS_NICE";
  EXPECT_FALSE(reference);
  EXPECT_FALSE(inTurn);
  EXPECT_FALSE(workItem);
  EXPECT_EQ(said, "");
  // Where the limit reaches the streaming rank, the streaming thread still takes it.
  EXPECT_EQ(streaming, streamingOnly.rlim_cur == rlim_t(kStreamingPriority));
}

}  // namespace
}  // namespace kernel
