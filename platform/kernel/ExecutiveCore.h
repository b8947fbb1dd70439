// ExecutiveCore.h: the executive's internal state, shared by the kernel layer's own source
// files (Executive.cpp, Dpc.cpp, Timer.cpp, WorkItem.cpp, DispatcherObject.cpp, Time.cpp).
// Driver code and tests never include it.
//
// Everything here is guarded by Core::lock (the dispatcher lock), except the clock fields,
// which are atomics so that time can be read at any IRQL without it. No DPC, work item or
// completion routine is ever called with the lock held.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/DispatcherLock.h"
#include "platform/kernel/DispatcherObject.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Status.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/WorkItem.h"

namespace kernel::detail {

inline constexpr uint64_t kNever = UINT64_MAX;
inline constexpr size_t kMaxVirtualWorkers = 64;
inline constexpr size_t kMaxRealThreads = 32;
// DPCs run on the one virtual-time runner or on real-time DPC threads, so at most one per
// executive thread runs at once: every running DPC has a slot, and a flush sees them all.
inline constexpr size_t kMaxRunningDpcs = kMaxRealThreads;

// A thread that can be handed the right to run in virtual time (the baton): an outside
// thread while it waits, or an executive worker.
struct Strand {
  DispatcherCondition cv;
  bool isWorker = false;
  Strand* returnTo = nullptr;  // worker: the strand to give the baton back to
  // Worker: the work item call it was handed (copied out of the item when it was dequeued).
  WorkItem::Routine routine = nullptr;
  DeviceObject* device = nullptr;
  void* context = nullptr;
};

// One blocked wait: on an object, on a predicate (a DPC flush), or only on a deadline.
struct Waiter {
  ListEntry objectLink;  // on object->m_waitList
  ListEntry link;        // on Core::waiters
  DispatcherObject* object = nullptr;
  uint64_t flushTarget = 0;  // predicate wait: DPCs up to this sequence have run
  bool isFlush = false;
  uint64_t deadline = kNever;  // interrupt time
  bool followsClock = false;   // WaitClock::Follows from an outside thread
  const void* thread = nullptr;
  Strand* strand = nullptr;
  bool resolved = false;
  NTSTATUS result = STATUS_TIMEOUT;
  uint64_t readyAt = 0;  // real time: when another thread resolved it (the waiter was ready)
};

struct Core {
  Core();

  DispatcherLock lock;

  // Clock (Time.h's detail::g_clock, which time is read from without the lock).
  std::atomic<ExecutiveMode>& mode = g_clock.mode;
  std::atomic<uint64_t>& virtualNow = g_clock.virtualNow;
  std::atomic<int64_t>& frequency = g_clock.frequency;
  std::atomic<uint64_t>& realBase = g_clock.realBase;
  std::atomic<int64_t>& realEpochNs = g_clock.realEpochNs;
  uint64_t Now() const { return InterruptTime(); }
  std::chrono::steady_clock::time_point SteadyTimeOf(uint64_t interruptTime) const;
  // Deadline (interrupt time) of a non-zero time-out in the platform's convention.
  uint64_t DeadlineOf(int64_t timeout) const;

  // Queues (intrusive, caller-owned records).
  ListEntry timers;     // Timer::m_link, by due time, FIFO among equals
  ListEntry dpcs;       // Dpc::m_link, FIFO
  ListEntry workItems;  // WorkItem::m_link, FIFO
  ListEntry waiters;    // Waiter::link, every blocked wait
  size_t flushWaiters = 0;  // waits of FlushQueuedDpcs among them
  uint64_t dpcSequence = 0;
  uint64_t runningDpcs[kMaxRunningDpcs] = {};  // sequences of DPCs running now (0: slot free)
  // Real time: the tick thread is running the DPCs its expiry queued (DPC threads wait), and
  // how many DPC threads are in a routine (the tick thread then leaves its DPCs to them).
  bool clockRunsDpcs = false;
  uint32_t dpcThreadsRunning = 0;
  // Real time: the tick thread is in its wait for the next due time (from before it drops the
  // lock until it has it again), and how long its next wake is held (a test's stand-in for a
  // processor the host takes away from it).
  bool tickWaiting = false;
  uint64_t tickHoldForTest = 0;
  uint64_t pacerHoldForTest = 0;  // the same for a pacing thread's next wake from a wait
  // Real time: a DPC thread has expired timers in the tick thread's place since the tick
  // thread last woke (it then keeps the due times themselves, no grace).
  bool standingIn = false;
  ExecutiveStats stats;
  uint64_t activity = 0;  // bumped by anything that may let a waiting runner progress
  bool virtualScope = false;
  size_t pacers = 0;  // threads between Executive::BeginPacing and EndPacing

  // Virtual-time baton: the strand allowed to run; nullptr when nobody is.
  Strand* baton = nullptr;
  Strand* idleRunner = nullptr;  // the runner sleeping because nothing can happen
  DispatcherCondition batonFree;
  Strand* readyWorkers[kMaxVirtualWorkers] = {};  // FIFO ring of workers whose wait ended
  size_t readyHead = 0, readyCount = 0;
  Strand* idleWorkers[kMaxVirtualWorkers] = {};
  size_t idleCount = 0;
  Strand* workerStrands[kMaxVirtualWorkers] = {};
  size_t workerCount = 0;

  // Real time.
  std::thread realThreads[kMaxRealThreads];
  size_t realThreadCount = 0;
  bool stopTick = false, stopThreads = false;
  size_t busyRealWorkers = 0;
  uint64_t hostStallBegin = 0, hostStallEnd = 0;  // the last host stall counted (interrupt times)
  // RealTimeOptions::hostStall of the scope; written under the lock, read without it by a late
  // wake's check (Executive::NoteLateWake), which takes the lock only for a stall.
  std::atomic<uint64_t> hostStallThreshold{kHostStall};
  // stats' stall and long-routine records are rings once full: the slot of the oldest record
  // (0 until then; the stall ring may have free slots again once it went round, when stalls
  // were made one). Executive::Stats hands them out oldest first.
  size_t stallRecordsOldest = 0, longRoutineRecordsOldest = 0;
  DispatcherCondition tickCv, dpcCv, workCv, realIdleCv;
  DispatcherCondition deviceReleased;  // a work item dropped its device reference

  static Dpc* DpcOf(ListEntry* entry) { return KERNEL_CONTAINING_RECORD(entry, Dpc, m_link); }
  static Timer* TimerOf(ListEntry* entry) {
    return KERNEL_CONTAINING_RECORD(entry, Timer, m_link);
  }
  static WorkItem* WorkItemOf(ListEntry* entry) {
    return KERNEL_CONTAINING_RECORD(entry, WorkItem, m_link);
  }

  // Operations; all with `lock` held.
  void NoteActivity();
  bool InsertDpc(Dpc& dpc, void* argument1, void* argument2);
  bool RemoveDpc(Dpc& dpc);
  void InsertTimer(Timer& timer);
  // The queue operations alone, without waking anyone (InsertDpc, InsertTimer do).
  bool LinkDpc(Dpc& dpc, void* argument1, void* argument2);
  void LinkTimer(Timer& timer);
  bool RemoveTimer(Timer& timer);
  // Expires the timers due by now, setting periodic ones again and queuing their DPCs; false
  // when none was due. Wakes nobody: its caller runs or hands on what it queued.
  bool ExpireTimers(uint64_t now);
  void QueueWork(WorkItem& item);
  bool RemoveWork(WorkItem& item);
  // Takes every queued work item for device off the queue; returns how many there were.
  size_t RemoveWorkFor(DeviceObject& device);
  // A work item is done with its device; frees a device deleted meanwhile.
  void DropDeviceReference(DeviceObject& device);
  bool TrySatisfy(DispatcherObject& object, const void* thread);
  void SignalWaiters(DispatcherObject& object);
  void Resolve(Waiter& waiter, NTSTATUS result);
  void AbandonWaiters(DispatcherObject& object);
  bool FlushDone(uint64_t target) const;
  void EvaluateFlushes();
  // Blocks the calling thread until waiter is resolved; returns its result.
  NTSTATUS Block(DispatcherHeld& held, Waiter& waiter);
  void ResetStats();
  size_t PurgeQueues();
  // Real time: the host kept a ready executive thread waiting from begin to end (interrupt
  // times); counted when long enough and not overlapping the last stall counted. Each stall
  // counted and each long routine is recorded, in place of the oldest record once the
  // records are full: O(1), no allocation (the callers are the real-time threads, with the
  // lock held). A stall that ended before the newest one began is put in its place among the
  // records, moving those after it (a client's late wake, mostly within a buffer). A delay that
  // reaches back over stalls counted apart makes them one, in the records and the count.
  void NoteHostStall(uint64_t begin, uint64_t end);
  void NoteEarlierHostStall(uint64_t begin, uint64_t end);
  ExecutiveStats::HostStall& StallRecord(size_t order);  // order 0: the oldest kept
  size_t FoldOverlappedStalls(size_t order);
  void NoteLongRoutine(uint64_t begin, uint64_t end, uint64_t processorTime);

 private:
  NTSTATUS BlockVirtual(DispatcherHeld& held, Waiter& waiter);
  NTSTATUS BlockReal(DispatcherHeld& held, Waiter& waiter);
  void RunLoop(DispatcherHeld& held, Strand& runner, Waiter& waiter);
  void HandTo(DispatcherHeld& held, Strand& to, Strand& runner);
  void GiveBatonBack(Strand& worker);
  Strand* TakeIdleWorker();
  // A wait for a mutex whose owner is outside every wait (working): the clock stays.
  bool OwnerIsBusy(const Waiter& waiter) const;
  uint64_t NextEventTime() const;
  void ResolveTimeouts(uint64_t now);
  void IdleWait(DispatcherHeld& held, Strand& runner);
  // A dequeued DPC's call, copied out of the record.
  struct DpcCall {
    Dpc* dpc;
    Dpc::Routine routine;
    void* context;
    void* argument1;
    void* argument2;
    uint64_t sequence;
    // At DISPATCH_LEVEL, without the lock: calls the routine and reports a routine that
    // returned at another level or holding a spin lock.
    void Invoke() const;
  };
  DpcCall PopDpc();
  // Marks a DPC as running for FlushQueuedDpcs; returns its slot (kMaxRunningDpcs: none).
  size_t TakeRunningSlot(uint64_t sequence);
  // Virtual time: runs queued DPCs until none is left or waiter is resolved.
  void RunQueuedDpcs(DispatcherHeld& held, const Waiter& waiter);
  // Real time: runs one DPC on a DPC thread, timing it. woken: the calling DPC thread slept
  // until this DPC was inserted.
  void RunOneDpc(DispatcherHeld& held, bool woken);
  void PopWork(WorkItem::Routine& routine, DeviceObject*& device, void*& context);
  void RunWork(DispatcherHeld& held, WorkItem::Routine routine, DeviceObject* device,
               void* context);

 public:
  void VirtualWorkerMain(Strand* self);
  void TickMain();
  void DpcMain();
  bool StandInForClock(DispatcherHeld& held);
  void RealWorkerMain();
};

inline Core& TheCore() {
  // Never destroyed: worker threads and static destructors may use it up to process exit.
  static Core* const core = new Core;
  return *core;
}

// Frees a device object made by CreateDevice (DeviceObject.cpp).
void FreeDeviceObject(DeviceObject* device);

// Mutexes the current thread owns (acquisitions, recursive ones included).
int& MutexAcquisitionsOfThisThread();

}  // namespace kernel::detail
