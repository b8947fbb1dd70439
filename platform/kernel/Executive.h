// Executive.h: the one scheduler of everything deferred in the kernel layer (timers, DPCs,
// work items, and the simulated USB bus's frame events, which are timers), driven by the one
// clock of Time.h. Driver code never includes this header: it uses Timer.h, Dpc.h,
// WorkItem.h, Event.h and the rest, and cannot tell the two modes apart. Tests and programs
// pick the mode.
//
// Virtual time (the default, and what every test uses):
//   - The clock moves only while some thread waits: a wait with a time-out, a delay, a
//     FlushQueuedDpcs, or Executive::Advance / RunUntilIdle. That thread runs the executive
//     itself until its own wait is over: first every DPC that is queued (at DISPATCH_LEVEL, on
//     that thread) and every timer that is due, then every queued work item, and only when
//     nothing is left at the current instant does the clock jump to the next timer's due time
//     (its DPC then runs) or to the next wait's time-out, whichever is first. Code that
//     waits 5 s or 300 s therefore runs in microseconds, and every run of a test is the same
//     run.
//   - Equal due times expire in the order the timers were set; DPCs and work items run in
//     the order they were queued; events that fall due at the very instant of a time-out run
//     before the time-out is declared.
//   - Work items run at PASSIVE_LEVEL on executive worker threads, one at a time and in step
//     with the waiting thread (the waiting thread hands over and waits until the work item
//     returns or blocks). So a work item has its own thread identity: it blocks on a mutex
//     the waiting code holds, as on the platform, instead of slipping into its critical
//     section. A work item that blocks continues when what it waits for happens and some
//     thread is driving the clock.
//   - Nothing runs while no thread waits: queued DPCs and work items wait for the test's next
//     wait, Advance or RunUntilIdle. Several test threads may wait at once; one of them
//     drives the executive at a time.
//   - A thread busy outside any wait is invisible to the executive, so a thread that paces a
//     stream (woken by its events, busy between them) says so (Executive::BeginPacing). While
//     one does, a wait whose time-out follows the clock (WaitClock::Follows, a service
//     thread's idle wait) takes no part in this: it never drives the executive and its
//     time-out is never a time the clock jumps to; it ends when its object is signalled or
//     when the clock, moved by other waits, has reached its time-out. With no pacer it is an
//     ordinary wait.
//   - A wait for a mutex moves the clock only while the mutex's owner waits too: an owner
//     at work outside any wait keeps the clock where it is until it waits or lets go.
//   - A wait that nothing can satisfy (no timer, no time-out, no queued work) blocks until
//     another thread acts; after 30 s of that it is reported as Violation::Deadlock.
//
// Real time (programs, soak runs, smoke tests), within a ScopedRealTime:
//   - A tick thread expires timers at their due times on the host's monotonic clock and runs
//     the DPCs its expiry queued itself, at DISPATCH_LEVEL, before it looks at the timers
//     again (a clock interrupt's DPCs run on its processor on the way out of it); DPC
//     threads run the DPCs other threads queue, and a DPC thread expires a timer itself
//     when the tick thread, waiting for it, has not woken kClockGrace after its due time
//     (a virtualised host can take the tick thread's processor away for tens of
//     milliseconds while the others run on); worker threads run work items at
//     PASSIVE_LEVEL, and waits block on condition variables with real time-outs.
//   - DISPATCH_LEVEL outranks every thread, so the executive's threads take the ranks of
//     RealTimeRule.h: the tick thread, which stands for the clock interrupt, the highest
//     real-time priority of the stack, the DPC threads just below it, both above any
//     streaming thread; worker threads run PASSIVE_LEVEL work just above every ordinary
//     thread and below those ranks, as the platform's system worker threads do (where the
//     process may take the ranks; else ordinary). The process's
//     memory is locked where it may be. Without permission the threads keep their ordinary
//     priority (said once). The dispatcher lock lends a waiting thread's priority to its
//     holder (DispatcherLock.h). A DPC thread that finds a spin lock held sleeps between
//     tries after a while rather than only yielding (SpinLock.cpp), since the holder may be
//     an ordinary thread it preempted.
//   - The statistics say how well time was kept: how late the tick thread woke, how long DPCs
//     waited and ran, and how often the host itself kept a ready executive thread from running
//     for kHostStall or longer (a busy or virtualised host; nothing the driver can change).
//
// Locks: the executive keeps its queues and every dispatcher object's state under one
// internal lock (the platform's dispatcher lock); no routine is ever called with it held.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

enum class ExecutiveMode { Virtual, Real };

// A delay of an executive thread this long or longer, with the thread ready to run, is counted
// as a stall of the host (100 ns units: 4 ms), unless RealTimeOptions::hostStall says less.
inline constexpr uint64_t kHostStall = 40'000;
// Real time: how long past a timer's due time a DPC thread waits for the tick thread before
// it expires the timer itself (100 ns units).
inline constexpr uint64_t kClockGrace = 20'000;

// How long something took, over many events, as a histogram with doubling bucket limits.
struct LatencyFigures {
  static constexpr size_t kBuckets = 8;
  // Bucket b holds the events shorter than kLimits[b] and not shorter than kLimits[b - 1]; the
  // last bucket holds those of 16 ms or more. 100 ns units: 0.25, 0.5, 1, 2, 4, 8 and 16 ms.
  static constexpr uint64_t kLimits[kBuckets - 1] = {2'500,  5'000,  10'000, 20'000,
                                                     40'000, 80'000, 160'000};

  uint64_t counts[kBuckets] = {};
  uint64_t longest = 0;  // 100 ns units

  void Add(uint64_t duration);
  uint64_t Events() const;
  // Events that took `limit` or longer; limit is one of kLimits.
  uint64_t AtLeast(uint64_t limit) const;
};

struct ExecutiveStats {
  uint64_t interruptTime = 0;    // now, 100 ns units since boot
  size_t queuedTimers = 0;
  size_t queuedDpcs = 0;
  size_t queuedWorkItems = 0;
  size_t blockedWaits = 0;       // threads waiting on an object, a delay or a flush
  uint64_t timersExpired = 0;    // since the last ScopedVirtualTime or ScopedRealTime began
  uint64_t dpcsRun = 0;
  uint64_t workItemsRun = 0;
  // Real time: DPCs run by the tick thread right after the expiry that queued them (every
  // timer DPC not taken by a DPC thread first), of dpcsRun.
  uint64_t dpcsRunByClock = 0;
  // Real time: expiries a DPC thread made because the tick thread had not woken kClockGrace
  // after a timer fell due (see StandInForClock in Executive.cpp).
  uint64_t expiriesStoodIn = 0;

  // Real time only; empty in virtual time.
  LatencyFigures tickLateness;  // per wake of the tick thread for a due timer: how late it woke
  LatencyFigures dpcLatency;    // per DPC: from its insertion to the start of its routine
  LatencyFigures dpcRunTime;    // per DPC: processor time its routine took
  // Real time: per wake of a pacing thread (BeginPacing) in a real-time rank
  // (RealTimeRule.h, the rank it was in when it began pacing) whose wait another thread
  // satisfied, from then to the thread's return from the wait. An ordinary thread's wake (the
  // host program's thread that holds the ASIO driver object) is late by the ordinary
  // scheduler's measure, which costs the stream nothing and says nothing of a stall.
  LatencyFigures pacerWakeLateness;
  // Times the host kept a ready executive thread from running for hostStallThreshold or
  // longer (the tick thread past a due time, a DPC thread signalled for a DPC or in the middle
  // of one, a pacing thread in a real-time rank whose wait was satisfied); delays that overlap
  // count once (a delay noted late that reaches over stalls counted apart makes them one, and
  // the count goes down). A delay the driver's own long routine made (below) is recorded here
  // all the same: the executive cannot tell who held a processor, the report can.
  uint64_t hostStallThreshold = kHostStall;  // 100 ns units
  uint64_t hostStalls = 0;
  uint64_t longestHostStall = 0;  // 100 ns units
  // The latest kStallRecords of them, oldest first, when each began and ended (interrupt
  // time), so that a session can tell which of its stops followed one (a minute of 32-frame
  // buffers on a busy machine, counted from 0.73 ms, found over a thousand). Once full, each
  // new stall drops the oldest: a long-running executive (the kernel host daemon, whose
  // statistics nobody resets) still holds the stalls of the last minutes, not those of its
  // first ones. They hold every stall counted from StallRecordsFrom() until interruptTime.
  struct HostStall {
    uint64_t begin = 0;
    uint64_t end = 0;
  };
  static constexpr size_t kStallRecords = 4096;
  HostStall stallRecords[kStallRecords] = {};
  size_t stallRecordsKept = 0;
  // Real time: the driver's own DPC routines (a timer's DPC among them) that took
  // hostStallThreshold or more of processor time, when each ran (interrupt time) and how much
  // processor time it took. Its thread, and a processor at a rank above the streaming thread,
  // were the driver's own meanwhile, so the delays recorded over it (the tick thread's next
  // wake, a pacing thread woken on that processor) are the driver's doing, not a wait imposed
  // from outside. The latest kLongRoutineRecords are kept, oldest first, in the order they
  // ended; longRoutines counts them all. They hold every routine counted that ended after
  // LongRoutineRecordsFrom().
  struct LongRoutine {
    uint64_t begin = 0;
    uint64_t end = 0;
    uint64_t processorTime = 0;  // 100 ns units
  };
  static constexpr size_t kLongRoutineRecords = 1024;
  LongRoutine longRoutineRecords[kLongRoutineRecords] = {};
  size_t longRoutineRecordsKept = 0;
  uint64_t longRoutines = 0;

  // From when (interrupt time) the records hold every one counted: 0 while none was dropped
  // (every one since the statistics were reset); once some were, the oldest stall's begin
  // (each one dropped was over before the next began) and the oldest routine's end (each one
  // dropped had ended by then); UINT64_MAX when some were counted and none is kept.
  uint64_t StallRecordsFrom() const {
    if (hostStalls <= stallRecordsKept) return 0;
    return stallRecordsKept == 0 ? UINT64_MAX : stallRecords[0].begin;
  }
  uint64_t LongRoutineRecordsFrom() const {
    if (longRoutines <= longRoutineRecordsKept) return 0;
    return longRoutineRecordsKept == 0 ? UINT64_MAX : longRoutineRecords[0].end;
  }
  bool tickPriorityRaised = false;  // the tick thread runs at its real-time priority
};

class Executive {
 public:
  static ExecutiveMode Mode();
  static ExecutiveStats Stats();

  // Virtual time only, at PASSIVE_LEVEL, from a thread that is not a work item: lets
  // `duration` (100 ns units) pass, running everything that falls due, and returns at
  // exactly now + duration. Violation::Other in real time.
  static void Advance(uint64_t duration);
  static void AdvanceMilliseconds(uint64_t ms) { Advance(ms * 10'000); }
  // Advance(0): runs every DPC and work item that is queued and every timer due now.
  static void RunUntilIdle() { Advance(0); }

  // A thread that sets the pace of a stream (a streaming thread woken by the stream's events,
  // busy between them outside any wait) declares it for as long as it runs; calls nest across
  // threads. While any thread paces, waits that follow the clock leave it to the others. In
  // real time the wakes of a thread that begins pacing in a real-time rank are timed
  // (pacerWakeLateness): a thread enters its rank before it begins.
  static void BeginPacing();
  static void EndPacing();
  // Real time: a thread in a real-time rank that stands in for a caller's own (a kernel host's
  // thread serving a client's requests), woken by something the executive does not see (a
  // request arriving on its socket), was ready from `readyAt` and ran from `woke` (interrupt
  // times): a delay of the host stall threshold or more is counted and recorded as a pacing
  // thread's late wake is. Nothing in virtual time.
  static void NoteLateWake(uint64_t readyAt, uint64_t woke);

  // Real time, for tests: the tick thread's next wake is held back for `duration` (100 ns
  // units), as when the host takes its processor away while it waits.
  static void HoldClockThreadForTest(uint64_t duration);
  // Real time, for tests: the next wake of a pacing thread from a wait another thread
  // satisfied is held back for `duration` (100 ns units), as when the host takes its
  // processor away just as it is made ready.
  static void HoldPacerWakeForTest(uint64_t duration);
  // For tests, in either mode: records a host stall from begin to end, or a long routine,
  // (interrupt times) as the real-time threads do, under the same rules.
  static void NoteHostStallForTest(uint64_t begin, uint64_t end);
  static void NoteLongRoutineForTest(uint64_t begin, uint64_t end, uint64_t processorTime);
};

struct VirtualTimeOptions {
  uint64_t startInterruptTime = 0;          // 100 ns units since boot when the scope begins
  int64_t performanceFrequency = 10'000'000;  // counts per second of the performance counter
};

// Restarts virtual time for a test: the clock is set to options.startInterruptTime and the
// statistics to zero. On destruction anything still queued (a timer, DPC or work item whose
// owner forgot to cancel it) or a thread still blocked is Violation::ObjectInUse, and the
// queues are emptied so that the next test starts clean. Not nestable.
class ScopedVirtualTime {
 public:
  explicit ScopedVirtualTime(const VirtualTimeOptions& options = {});
  ~ScopedVirtualTime();
  ScopedVirtualTime(const ScopedVirtualTime&) = delete;
  ScopedVirtualTime& operator=(const ScopedVirtualTime&) = delete;
};

struct RealTimeOptions {
  uint32_t dpcThreads = 1;
  uint32_t workerThreads = 4;
  // The shortest delay counted as a host stall (100 ns units; 0 or more than kHostStall:
  // kHostStall). A session of short buffers loses audio to delays well under 4 ms, and can
  // only put a loss down to a stall the executive recorded.
  uint64_t hostStall = kHostStall;
};

// Runs the executive in real time for its lifetime, continuing the clock from where virtual
// time stood. On destruction the timers stop expiring, every DPC and work item already queued
// runs to its end (a work item that never returns blocks this), the threads are joined, and
// the executive is back in virtual time with the clock where real time left it. Must be
// entered and left with no thread blocked in a wait. Not nestable.
class ScopedRealTime {
 public:
  explicit ScopedRealTime(const RealTimeOptions& options = {});
  ~ScopedRealTime();
  ScopedRealTime(const ScopedRealTime&) = delete;
  ScopedRealTime& operator=(const ScopedRealTime&) = delete;
};

}  // namespace kernel
