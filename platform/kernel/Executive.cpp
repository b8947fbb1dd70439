// Executive.cpp: the scheduler of everything deferred, in virtual and in real time; see
// Executive.h for the model and ExecutiveCore.h for the state.
//
// Virtual time in one paragraph: a thread that must wait registers a Waiter and, if nobody
// holds the baton, takes it and runs RunLoop until its own Waiter is resolved. RunLoop does,
// in this order, whatever can happen at the current instant: run one queued DPC inline,
// expire the timers that are due, resume a worker whose wait has ended, hand one queued work
// item to an idle worker. A worker
// runs only while it holds the baton and gives it back when its routine returns or blocks, so
// exactly one strand runs at a time and every run is the same. When nothing can happen now,
// the clock jumps to the next timer due time (expiring the timers) or, failing that, to the
// earliest time-out of any waiter (resolving it).
#include "platform/kernel/Executive.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/RealTimeRule.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Verifier.h"

namespace kernel::detail {
namespace {

thread_local Strand* t_virtualWorker = nullptr;  // set on executive worker threads
thread_local bool t_realExecutiveThread = false;  // tick, DPC and worker threads of real time
thread_local int t_mutexAcquisitions = 0;
thread_local int t_pacing = 0;  // BeginPacing calls of this thread not yet ended
// The thread was in a real-time rank when it last began pacing: its wakes are timed. Read
// then rather than at each wake, which would take the thread library's lock on the streaming
// path.
thread_local bool t_pacingRanked = false;

Waiter* WaiterOf(ListEntry* entry) { return KERNEL_CONTAINING_RECORD(entry, Waiter, link); }
Waiter* WaiterOfObjectLink(ListEntry* entry) {
  return KERNEL_CONTAINING_RECORD(entry, Waiter, objectLink);
}

size_t CountList(const ListEntry* head) {
  size_t n = 0;
  for (const ListEntry* e = head->Flink; e != head; e = e->Flink) ++n;
  return n;
}

// Time a wait on the host's clock may sleep before virtual time is declared stuck.
constexpr auto kDeadlockReportAfter = std::chrono::seconds(30);

// Processor time the calling thread has used, in 100 ns units.
uint64_t ThreadCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return uint64_t(t.tv_sec) * 10'000'000 + uint64_t(t.tv_nsec) / 100;
}

}  // namespace

int& MutexAcquisitionsOfThisThread() { return t_mutexAcquisitions; }

}  // namespace kernel::detail

namespace kernel {

void LatencyFigures::Add(uint64_t duration) {
  size_t bucket = 0;
  while (bucket < kBuckets - 1 && duration >= kLimits[bucket]) ++bucket;
  ++counts[bucket];
  if (duration > longest) longest = duration;
}

uint64_t LatencyFigures::Events() const {
  uint64_t n = 0;
  for (uint64_t count : counts) n += count;
  return n;
}

uint64_t LatencyFigures::AtLeast(uint64_t limit) const {
  uint64_t n = 0;
  for (size_t bucket = 1; bucket < kBuckets; ++bucket) {
    if (kLimits[bucket - 1] >= limit) n += counts[bucket];
  }
  return n;
}

}  // namespace kernel

namespace kernel::detail {


Core::Core() {
  InitializeListHead(&timers);
  InitializeListHead(&dpcs);
  InitializeListHead(&workItems);
  InitializeListHead(&waiters);
}

// ---- Clock ----

constinit Clock g_clock;

uint64_t RealInterruptTime() {
  int64_t elapsedNs = SteadyClockNs() - g_clock.realEpochNs.load(std::memory_order_acquire);
  return g_clock.realBase.load(std::memory_order_acquire) +
         uint64_t(elapsedNs < 0 ? 0 : elapsedNs / 100);
}

std::chrono::steady_clock::time_point Core::SteadyTimeOf(uint64_t interruptTime) const {
  uint64_t base = realBase.load();
  int64_t offsetNs = interruptTime >= base ? int64_t((interruptTime - base) * 100)
                                           : -int64_t((base - interruptTime) * 100);
  return std::chrono::steady_clock::time_point(
      std::chrono::nanoseconds(realEpochNs.load() + offsetNs));
}

uint64_t Core::DeadlineOf(int64_t timeout) const {
  uint64_t now = Now();
  if (timeout < 0) {
    uint64_t span = uint64_t(-(timeout + 1)) + 1;  // |timeout| without overflow at INT64_MIN
    return span >= kNever - now ? kNever - 1 : now + span;
  }
  int64_t sinceBoot = timeout - kBootSystemTime;  // an absolute system time
  return sinceBoot <= 0 ? 0 : uint64_t(sinceBoot);
}

// ---- Queues ----

void Core::NoteActivity() {
  ++activity;
  if (idleRunner != nullptr) idleRunner->cv.notify_all();
}

bool Core::LinkDpc(Dpc& dpc, void* argument1, void* argument2) {
  if (dpc.m_queued) return false;
  dpc.m_argument1 = argument1;
  dpc.m_argument2 = argument2;
  dpc.m_sequence = ++dpcSequence;
  dpc.m_queued = true;
  InsertTailList(&dpcs, &dpc.m_link);
  return true;
}

bool Core::InsertDpc(Dpc& dpc, void* argument1, void* argument2) {
  if (!LinkDpc(dpc, argument1, argument2)) return false;
  if (mode.load() == ExecutiveMode::Real) {
    dpc.m_insertedAt = Now();
    dpcCv.notify_one();
  } else {
    NoteActivity();
  }
  return true;
}

bool Core::RemoveDpc(Dpc& dpc) {
  if (!dpc.m_queued) return false;
  RemoveEntryList(&dpc.m_link);
  dpc.m_queued = false;
  EvaluateFlushes();
  return true;
}

void Core::LinkTimer(Timer& timer) {
  // From the tail: most timers are set later than those already queued. Stopping at the
  // first entry due no later than this one keeps equal due times in the order they were set.
  ListEntry* position = timers.Blink;
  while (position != &timers && TimerOf(position)->m_due > timer.m_due) position = position->Blink;
  InsertAfterEntry(position, &timer.m_link);
  timer.m_queued = true;
}

void Core::InsertTimer(Timer& timer) {
  LinkTimer(timer);
  if (mode.load() == ExecutiveMode::Real) {
    if (timers.Flink == &timer.m_link) {
      tickCv.notify_one();
      dpcCv.notify_all();  // the DPC threads watch the new first due time too
    }
  } else {
    NoteActivity();
  }
}

bool Core::RemoveTimer(Timer& timer) {
  if (!timer.m_queued) return false;
  RemoveEntryList(&timer.m_link);
  timer.m_queued = false;
  return true;
}

bool Core::ExpireTimers(uint64_t now) {
  if (IsListEmpty(&timers) || TimerOf(timers.Flink)->m_due > now) return false;
  // Only the thread that runs what falls due expires timers (the virtual-time runner, the
  // real-time tick thread): it looks at the queues again when this returns, and wakes
  // whoever must run the DPCs queued here, so nothing here wakes anyone.
  const uint64_t systemTime = uint64_t(kBootSystemTime) + now;
  void* const systemLow = reinterpret_cast<void*>(uintptr_t(systemTime & 0xFFFFFFFFu));
  void* const systemHigh = reinterpret_cast<void*>(uintptr_t(systemTime >> 32));
  do {
    Timer* timer = TimerOf(RemoveHeadList(&timers));
    timer->m_queued = false;
    timer->m_signalled = true;
    ++stats.timersExpired;
    if (timer->m_period != 0) {
      // Next due time from the previous one, so a periodic timer never drifts; a real-time
      // tick that came late skips the periods it missed instead of firing them in a burst.
      uint64_t next = timer->m_due + timer->m_period;
      if (next <= now) next += ((now - next) / timer->m_period + 1) * timer->m_period;
      timer->m_due = next;
      LinkTimer(*timer);
    }
    Dpc* dpc = timer->m_dpc;
    if (dpc != nullptr && LinkDpc(*dpc, systemLow, systemHigh)) dpc->m_insertedAt = now;
  } while (!IsListEmpty(&timers) && TimerOf(timers.Flink)->m_due <= now);
  return true;
}

void Core::QueueWork(WorkItem& item) {
  item.m_queued = true;
  InsertTailList(&workItems, &item.m_link);
  if (item.m_device != nullptr) item.m_device->ReferenceCount.fetch_add(1);
  if (mode.load() == ExecutiveMode::Real) {
    workCv.notify_one();
  } else {
    NoteActivity();
  }
}

bool Core::RemoveWork(WorkItem& item) {
  if (!item.m_queued) return false;
  RemoveEntryList(&item.m_link);
  item.m_queued = false;
  if (item.m_device != nullptr) DropDeviceReference(*item.m_device);
  return true;
}

size_t Core::RemoveWorkFor(DeviceObject& device) {
  size_t removed = 0;
  for (ListEntry* entry = workItems.Flink; entry != &workItems;) {
    WorkItem* item = WorkItemOf(entry);
    entry = entry->Flink;
    if (item->m_device == &device && RemoveWork(*item)) ++removed;
  }
  return removed;
}

void Core::DropDeviceReference(DeviceObject& device) {
  if (device.ReferenceCount.fetch_sub(1) == 1 && device.DeletePending) FreeDeviceObject(&device);
}

void Core::PopWork(WorkItem::Routine& routine, DeviceObject*& device, void*& context) {
  // The call is copied out now: once dequeued the item may be freed or queued again.
  WorkItem* item = WorkItemOf(RemoveHeadList(&workItems));
  item->m_queued = false;
  routine = item->m_routine;
  device = item->m_device;
  context = item->m_context;
}

size_t Core::PurgeQueues() {
  size_t purged = 0;
  while (!IsListEmpty(&timers)) {
    TimerOf(RemoveHeadList(&timers))->m_queued = false;
    ++purged;
  }
  while (!IsListEmpty(&dpcs)) {
    DpcOf(RemoveHeadList(&dpcs))->m_queued = false;
    ++purged;
  }
  while (!IsListEmpty(&workItems)) {
    RemoveWork(*WorkItemOf(workItems.Flink));
    ++purged;
  }
  return purged;
}

void Core::ResetStats() {
  stats = ExecutiveStats{};
  stats.hostStallThreshold = hostStallThreshold.load(std::memory_order_relaxed);
  hostStallBegin = hostStallEnd = 0;
  stallRecordsOldest = longRoutineRecordsOldest = 0;
}

namespace {

// The slot of a new record in a ring of `slots` records, `kept` of them in use, the oldest at
// `oldest`: the next free one, or the oldest's, which then moves on. A ring that went round
// may have free slots again (stalls made one), after its newest.
size_t TakeRecordSlot(size_t slots, size_t& kept, size_t& oldest) {
  if (kept < slots) return (oldest + kept++) % slots;
  const size_t slot = oldest;
  oldest = (oldest + 1) % slots;
  return slot;
}

}  // namespace

void Core::NoteHostStall(uint64_t begin, uint64_t end) {
  constexpr size_t kSlots = ExecutiveStats::kStallRecords;
  if (end < begin + hostStallThreshold.load(std::memory_order_relaxed)) return;
  size_t slot = (stallRecordsOldest + stats.stallRecordsKept + kSlots - 1) % kSlots;
  if (end < hostStallBegin && stats.stallRecordsKept != 0) {
    NoteEarlierHostStall(begin, end);
    return;
  }
  bool reachedBack = false;
  if (begin >= hostStallEnd) {
    ++stats.hostStalls;
    hostStallBegin = begin;
    slot = TakeRecordSlot(kSlots, stats.stallRecordsKept, stallRecordsOldest);
  } else if (begin < hostStallBegin) {
    hostStallBegin = begin;  // the stall counted last, seen by another thread too
    reachedBack = true;
  }
  if (end > hostStallEnd) hostStallEnd = end;
  // The newest record: the stall counted last, as far as the delays that overlap it reach,
  // with the earlier ones it reaches back over.
  stats.stallRecords[slot] = {hostStallBegin, hostStallEnd};
  if (reachedBack) {
    hostStallBegin = StallRecord(FoldOverlappedStalls(stats.stallRecordsKept - 1)).begin;
  }
  if (hostStallEnd - hostStallBegin > stats.longestHostStall) {
    stats.longestHostStall = hostStallEnd - hostStallBegin;
  }
}

// A stall that ended before the newest record began, noted after it: a client's late wake,
// which reaches the daemon only with the client's next request, or a thread that took the lock
// after one that woke later. It is a stall of its own, put in its place among the records
// (kept oldest first, in the order they ended), or widens the record it overlaps; one older
// than every record of a full ring is counted and not kept, as it would have been dropped.
void Core::NoteEarlierHostStall(uint64_t begin, uint64_t end) {
  constexpr size_t kSlots = ExecutiveStats::kStallRecords;
  // The place after the last record that does not begin after this one ends.
  size_t place = stats.stallRecordsKept;
  while (place != 0 && StallRecord(place - 1).begin > end) --place;
  if (place != 0 && StallRecord(place - 1).end >= begin) {
    ExecutiveStats::HostStall& overlapped = StallRecord(place - 1);
    overlapped.begin = std::min(overlapped.begin, begin);
    overlapped.end = std::max(overlapped.end, end);
    const ExecutiveStats::HostStall& widened = StallRecord(FoldOverlappedStalls(place - 1));
    stats.longestHostStall = std::max(stats.longestHostStall, widened.end - widened.begin);
    return;
  }
  ++stats.hostStalls;
  stats.longestHostStall = std::max(stats.longestHostStall, end - begin);
  if (stats.stallRecordsKept == kSlots) {
    if (place == 0) return;
    --place;  // the oldest goes to make room
  }
  (void)TakeRecordSlot(kSlots, stats.stallRecordsKept, stallRecordsOldest);
  for (size_t order = stats.stallRecordsKept - 1; order > place; --order) {
    StallRecord(order) = StallRecord(order - 1);
  }
  StallRecord(place) = {begin, end};
}

ExecutiveStats::HostStall& Core::StallRecord(size_t order) {
  return stats.stallRecords[(stallRecordsOldest + order) % ExecutiveStats::kStallRecords];
}

// The record at `order` was widened back: the records before it that it now reaches were the
// same stall, seen apart until a delay over the time between them came in. They become part
// of it and leave the records and the count, so that the records stay apart and the count
// above the records kept still says how many were dropped. Returns the record's order now.
size_t Core::FoldOverlappedStalls(size_t order) {
  size_t first = order;
  while (first != 0 && StallRecord(first - 1).end >= StallRecord(order).begin) --first;
  if (first == order) return order;
  const size_t folded = order - first;
  StallRecord(order).begin = std::min(StallRecord(order).begin, StallRecord(first).begin);
  StallRecord(first) = StallRecord(order);
  for (size_t later = order + 1; later < stats.stallRecordsKept; ++later) {
    StallRecord(later - folded) = StallRecord(later);
  }
  stats.stallRecordsKept -= folded;
  stats.hostStalls -= folded;
  return first;
}

void Core::NoteLongRoutine(uint64_t begin, uint64_t end, uint64_t processorTime) {
  ++stats.longRoutines;
  const size_t slot = TakeRecordSlot(ExecutiveStats::kLongRoutineRecords,
                                     stats.longRoutineRecordsKept, longRoutineRecordsOldest);
  stats.longRoutineRecords[slot] = {begin, end, processorTime};
}

// ---- Dispatcher objects and waiters ----

bool Core::TrySatisfy(DispatcherObject& object, const void* thread) {
  switch (object.m_kind) {
    case DispatcherObject::Kind::NotificationEvent:
      return object.SignalState() > 0;
    case DispatcherObject::Kind::SynchronizationEvent: {
      // Taken with one exchange: an event nobody waits on may be set or cleared without the
      // dispatcher lock meanwhile.
      uint64_t word = object.m_word.load(std::memory_order_acquire);
      do {
        if (DispatcherObject::StateOf(word) <= 0) return false;
      } while (!object.m_word.compare_exchange_weak(word, DispatcherObject::WithState(word, 0)));
      return true;
    }
    case DispatcherObject::Kind::Mutex: {
      // Signal state 1 is free; each acquisition by the owner takes it one lower.
      const int32_t state = object.SignalState();
      if (state > 0) {
        object.m_owner = thread;
      } else if (object.m_owner != thread) {
        return false;
      }
      object.StoreSignalState(state - 1);
      return true;
    }
  }
  return false;
}

void Core::SignalWaiters(DispatcherObject& object) {
  ListEntry* entry = object.m_waitList.Flink;
  while (entry != &object.m_waitList && object.SignalState() > 0) {
    ListEntry* next = entry->Flink;
    Waiter* waiter = WaiterOfObjectLink(entry);
    if (TrySatisfy(object, waiter->thread)) Resolve(*waiter, STATUS_SUCCESS);
    entry = next;
  }
}

void Core::Resolve(Waiter& waiter, NTSTATUS result) {
  if (waiter.objectLink.IsLinked()) {
    RemoveEntryList(&waiter.objectLink);
    // The wait counts on its object no more (see WaitForSingleObject).
    waiter.object->m_word.fetch_sub(DispatcherObject::kOneWait);
  }
  if (waiter.link.IsLinked()) RemoveEntryList(&waiter.link);
  waiter.resolved = true;
  waiter.result = result;
  if (mode.load(std::memory_order_relaxed) == ExecutiveMode::Real) waiter.readyAt = Now();
  if (waiter.strand->isWorker) {
    // A worker continues only when a runner hands it the baton.
    readyWorkers[(readyHead + readyCount) % kMaxVirtualWorkers] = waiter.strand;
    ++readyCount;
  } else {
    waiter.strand->cv.notify_all();
    batonFree.notify_all();
  }
  NoteActivity();
}

void Core::AbandonWaiters(DispatcherObject& object) {
  while (!IsListEmpty(&object.m_waitList)) {
    Resolve(*WaiterOfObjectLink(object.m_waitList.Flink), STATUS_TIMEOUT);
  }
}

bool Core::FlushDone(uint64_t target) const {
  if (!IsListEmpty(&dpcs) && DpcOf(dpcs.Flink)->m_sequence <= target) return false;
  for (uint64_t running : runningDpcs) {
    if (running != 0 && running <= target) return false;
  }
  return true;
}

void Core::EvaluateFlushes() {
  if (flushWaiters == 0) return;
  ListEntry* entry = waiters.Flink;
  while (entry != &waiters) {
    ListEntry* next = entry->Flink;
    Waiter* waiter = WaiterOf(entry);
    if (waiter->isFlush && FlushDone(waiter->flushTarget)) Resolve(*waiter, STATUS_SUCCESS);
    entry = next;
  }
}

NTSTATUS Core::Block(DispatcherHeld& held, Waiter& waiter) {
  waiter.strand = nullptr;
  if (mode.load() == ExecutiveMode::Real) return BlockReal(held, waiter);
  return BlockVirtual(held, waiter);
}

NTSTATUS Core::BlockReal(DispatcherHeld& held, Waiter& waiter) {
  Strand self;
  waiter.strand = &self;
  if (waiter.object != nullptr) InsertTailList(&waiter.object->m_waitList, &waiter.objectLink);
  InsertTailList(&waiters, &waiter.link);
  if (waiter.deadline == kNever) {
    self.cv.wait(held, [&] { return waiter.resolved; });
  } else {
    auto until = SteadyTimeOf(waiter.deadline);
    if (!self.cv.wait_until(held, until, [&] { return waiter.resolved; })) {
      Resolve(waiter, STATUS_TIMEOUT);
      return waiter.result;
    }
  }
  // A thread that paces a stream (the ASIO driver's streaming thread) was ready from the
  // moment its wait was satisfied: a wake that long after is a stall of the driver's threads,
  // as the tick thread's late wake is. On a virtual machine whose host takes one processor
  // away, the bare reference thread on another one does not see it. Only a thread in a
  // real-time rank: an ordinary one (the host program's thread that holds the driver object
  // paces too) waits its turn behind the machine's other work by design, and its late wake
  // would excuse a gap it had no part in.
  if (t_pacing > 0 && t_pacingRanked) {
    if (pacerHoldForTest != 0) [[unlikely]] {
      const uint64_t hold = std::exchange(pacerHoldForTest, 0);
      held.unlock();
      std::this_thread::sleep_for(std::chrono::nanoseconds(hold * 100));
      held.lock();
    }
    const uint64_t woke = Now();
    if (woke > waiter.readyAt) {
      stats.pacerWakeLateness.Add(woke - waiter.readyAt);
      NoteHostStall(waiter.readyAt, woke);
    }
  }
  return waiter.result;
}

NTSTATUS Core::BlockVirtual(DispatcherHeld& held, Waiter& waiter) {
  Strand* worker = t_virtualWorker;
  Strand outside;
  waiter.strand = worker != nullptr ? worker : &outside;
  if (waiter.object != nullptr) InsertTailList(&waiter.object->m_waitList, &waiter.objectLink);
  InsertTailList(&waiters, &waiter.link);
  NoteActivity();  // a runner asleep must now consider this waiter's time-out

  if (worker != nullptr) {
    waiter.followsClock = false;  // a work item's wait keeps the executive moving
    // A worker runs only with the baton; it gives it back and is handed it again once its
    // wait has ended (a runner picks it from the ready ring).
    GiveBatonBack(*worker);
    worker->cv.wait(held, [&] { return baton == worker; });
    return waiter.result;
  }
  while (!waiter.resolved) {
    // While a thread paces the clock, a wait that follows it neither runs the executive nor
    // moves the clock: a runner resolves it when its object is signalled or the clock has
    // reached its time-out.
    if (baton == nullptr && !(waiter.followsClock && pacers != 0)) {
      baton = &outside;
      RunLoop(held, outside, waiter);  // returns early when a pacer begins meanwhile
      baton = nullptr;
      batonFree.notify_all();
      continue;
    }
    batonFree.wait(held);
  }
  return waiter.result;
}

void Core::RunLoop(DispatcherHeld& held, Strand& runner, Waiter& waiter) {
  // At one instant: DPCs first (they preempt everything at PASSIVE_LEVEL), then timers that
  // are due, then workers whose wait has ended, then new work items; only then the clock.
  while (!waiter.resolved) {
    if (!IsListEmpty(&dpcs)) {
      RunQueuedDpcs(held, waiter);
      continue;
    }
    if (!IsListEmpty(&timers) && TimerOf(timers.Flink)->m_due <= virtualNow.load() &&
        ExpireTimers(virtualNow.load())) {
      NoteActivity();
      continue;
    }
    if (readyCount != 0) {
      Strand* ready = readyWorkers[readyHead];
      readyHead = (readyHead + 1) % kMaxVirtualWorkers;
      --readyCount;
      HandTo(held, *ready, runner);
      continue;
    }
    if (!IsListEmpty(&workItems)) {
      Strand* worker = TakeIdleWorker();
      if (worker == nullptr) {
        ReportViolation(Violation::Deadlock, "more than %zu work items blocked at once",
                        kMaxVirtualWorkers);
        IdleWait(held, runner);
        continue;
      }
      PopWork(worker->routine, worker->device, worker->context);
      HandTo(held, *worker, runner);
      continue;
    }
    uint64_t next = NextEventTime();
    if (waiter.followsClock && pacers != 0) return;  // the clock is the pacer's to move
    if (OwnerIsBusy(waiter)) {
      // The mutex's owner is working outside any wait: time passes when it waits or lets
      // go, not while a thread queues behind it (a thread held up on the host's scheduler
      // would otherwise see the bus run on for as long as the host kept it off a processor).
      const uint64_t seen = activity;
      idleRunner = &runner;
      runner.cv.wait(held, [&] { return waiter.resolved || activity != seen; });
      if (idleRunner == &runner) idleRunner = nullptr;
      continue;
    }
    if (next != kNever) {
      uint64_t now = virtualNow.load();
      if (next > now) {
        now = next;
        virtualNow.store(now);
      }
      if (ExpireTimers(now)) {
        NoteActivity();
        continue;
      }
      ResolveTimeouts(now);
      continue;
    }
    IdleWait(held, runner);
  }
}

void Core::HandTo(DispatcherHeld& held, Strand& to, Strand& runner) {
  to.returnTo = &runner;
  baton = &to;
  to.cv.notify_all();
  runner.cv.wait(held, [&] { return baton == &runner; });
}

void Core::GiveBatonBack(Strand& worker) {
  Strand* runner = std::exchange(worker.returnTo, nullptr);
  baton = runner;
  if (runner != nullptr) {
    runner->cv.notify_all();
  } else {
    batonFree.notify_all();
  }
}

Strand* Core::TakeIdleWorker() {
  if (idleCount != 0) return idleWorkers[--idleCount];
  if (workerCount == kMaxVirtualWorkers) return nullptr;
  auto* strand = new Strand;
  strand->isWorker = true;
  workerStrands[workerCount++] = strand;
  std::thread(&Core::VirtualWorkerMain, this, strand).detach();
  return strand;
}

void Core::VirtualWorkerMain(Strand* self) {
  t_virtualWorker = self;
  DispatcherHeld held(lock);
  for (;;) {
    self->cv.wait(held, [&] { return baton == self && self->routine != nullptr; });
    WorkItem::Routine routine = std::exchange(self->routine, nullptr);
    RunWork(held, routine, self->device, self->context);
    idleWorkers[idleCount++] = self;
    GiveBatonBack(*self);
  }
}

bool Core::OwnerIsBusy(const Waiter& waiter) const {
  const DispatcherObject* object = waiter.object;
  if (object == nullptr || object->m_kind != DispatcherObject::Kind::Mutex || object->m_owner == nullptr) {
    return false;
  }
  for (const ListEntry* e = waiters.Flink; e != &waiters; e = e->Flink) {
    const Waiter* other = KERNEL_CONTAINING_RECORD(const_cast<ListEntry*>(e), Waiter, link);
    if (other->thread == object->m_owner) return false;  // the owner waits: time may pass
  }
  return true;
}

uint64_t Core::NextEventTime() const {
  uint64_t next = IsListEmpty(&timers) ? kNever : TimerOf(timers.Flink)->m_due;
  const uint64_t now = virtualNow.load();
  for (const ListEntry* e = waiters.Flink; e != &waiters; e = e->Flink) {
    const Waiter* waiter = KERNEL_CONTAINING_RECORD(const_cast<ListEntry*>(e), Waiter, link);
    // While a thread paces the clock, a time-out that follows it counts once the clock has
    // reached it, never before.
    if (waiter->followsClock && pacers != 0 && waiter->deadline > now) continue;
    if (waiter->deadline < next) next = waiter->deadline;
  }
  return next;
}

void Core::ResolveTimeouts(uint64_t now) {
  ListEntry* entry = waiters.Flink;
  while (entry != &waiters) {
    ListEntry* next = entry->Flink;
    Waiter* waiter = WaiterOf(entry);
    if (waiter->deadline <= now) Resolve(*waiter, STATUS_TIMEOUT);
    entry = next;
  }
}

void Core::IdleWait(DispatcherHeld& held, Strand& runner) {
  // Nothing is queued and nothing will fall due: only another thread can change that.
  uint64_t seen = activity;
  idleRunner = &runner;
  while (activity == seen) {
    if (!runner.cv.wait_for(held, kDeadlockReportAfter, [&] { return activity != seen; })) {
      idleRunner = nullptr;
      ReportViolation(Violation::Deadlock,
                      "a wait at virtual time %llu can never end: no timer is set, no time-out "
                      "is pending and nothing is queued",
                      static_cast<unsigned long long>(virtualNow.load()));
      idleRunner = &runner;
    }
  }
  idleRunner = nullptr;
}

Core::DpcCall Core::PopDpc() {
  // The call is copied out now: once dequeued the DPC may be queued again or freed.
  Dpc* dpc = DpcOf(RemoveHeadList(&dpcs));
  dpc->m_queued = false;
  return DpcCall{dpc, dpc->m_routine, dpc->m_context, dpc->m_argument1, dpc->m_argument2,
                 dpc->m_sequence};
}

size_t Core::TakeRunningSlot(uint64_t sequence) {
  size_t slot = 0;
  while (slot < kMaxRunningDpcs && runningDpcs[slot] != 0) ++slot;
  if (slot < kMaxRunningDpcs) runningDpcs[slot] = sequence;
  return slot;
}

inline void Core::DpcCall::Invoke() const {
  const int locksBefore = HeldSpinLockCount();
  if (routine == nullptr) {
    ReportViolation(Violation::Other, "DPC %p queued without a routine", static_cast<void*>(dpc));
  } else {
    routine(dpc, context, argument1, argument2);  // may free or queue the DPC again
  }
  if (CurrentIrql() != DISPATCH_LEVEL) [[unlikely]] {
    ReportViolation(Violation::IrqlNotLowered, "DPC routine returned at IRQL %u", CurrentIrql());
  }
  if (HeldSpinLockCount() != locksBefore) [[unlikely]] {
    ReportViolation(Violation::LockNotHeld, "DPC routine returned holding %d spin locks",
                    HeldSpinLockCount() - locksBefore);
  }
}

void Core::RunQueuedDpcs(DispatcherHeld& held, const Waiter& waiter) {
  // One raise for the whole batch: between two DPCs the runner only takes the next one off
  // the queue. A routine that returned at another level was reported; the next one starts
  // at DISPATCH_LEVEL all the same.
  // The lock is dropped and taken again around each routine as the executive's own, which
  // is what held owns at every point where anyone could look at it.
  (void)held;
  const KIRQL old = RaiseIrql(DISPATCH_LEVEL);
  do {
    const DpcCall call = PopDpc();
    const size_t slot = TakeRunningSlot(call.sequence);
    lock.unlock();
    call.Invoke();
    if (CurrentIrql() != DISPATCH_LEVEL) [[unlikely]] {
      LowerIrql(old);
      (void)RaiseIrql(DISPATCH_LEVEL);
    }
    lock.lock();
    if (slot < kMaxRunningDpcs) runningDpcs[slot] = 0;
    ++stats.dpcsRun;
    if (flushWaiters != 0) EvaluateFlushes();
    // A DPC that ended the runner's own wait leaves the rest queued for the next wait, as
    // DPCs queued while nobody waits are.
  } while (!IsListEmpty(&dpcs) && !waiter.resolved);
  LowerIrql(old);
}

void Core::RunOneDpc(DispatcherHeld& held, bool woken) {
  const DpcCall call = PopDpc();
  const uint64_t started = Now();
  const uint64_t insertedAt = call.dpc->m_insertedAt;
  const uint64_t inserted = insertedAt < started ? insertedAt : started;
  stats.dpcLatency.Add(started - inserted);
  // A thread that slept until this DPC came was ready from the insertion on.
  if (woken) NoteHostStall(inserted, started);
  const uint64_t cpuBefore = ThreadCpuTime();
  const size_t slot = TakeRunningSlot(call.sequence);
  held.unlock();

  const KIRQL old = RaiseIrql(DISPATCH_LEVEL);
  call.Invoke();
  LowerIrql(old);
  // The processor time is read within the run's span (after its start, before its end), and
  // bounded by it: the two clocks tick apart, and a routine cannot have had more processor
  // time than the time it ran.
  const uint64_t cpuAfter = ThreadCpuTime();
  const uint64_t ran = Now() - started;
  const uint64_t cpu = std::min(cpuAfter - cpuBefore, ran);

  held.lock();
  if (slot < kMaxRunningDpcs) runningDpcs[slot] = 0;
  ++stats.dpcsRun;
  stats.dpcRunTime.Add(cpu);
  // Time the routine took beyond its processor time: the host ran something else.
  if (ran > cpu) NoteHostStall(started + cpu, started + ran);
  // A routine that itself took a stall's worth of processor time held this thread and its
  // processor: the report must not take the delays it made for the host's.
  if (cpu >= hostStallThreshold.load(std::memory_order_relaxed)) NoteLongRoutine(started, started + ran, cpu);
  if (flushWaiters != 0) EvaluateFlushes();
}

void Core::RunWork(DispatcherHeld& held, WorkItem::Routine routine,
                   DeviceObject* device, void* context) {
  held.unlock();
  int mutexesBefore = t_mutexAcquisitions;
  if (routine == nullptr) {
    ReportViolation(Violation::Other, "work item queued without a routine");
  } else {
    routine(device, context);  // may free or queue its work item again
  }
  if (CurrentIrql() != PASSIVE_LEVEL) {
    ReportViolation(Violation::IrqlNotLowered, "work item routine returned at IRQL %u",
                    CurrentIrql());
    LowerIrql(PASSIVE_LEVEL);
  }
  if (HeldSpinLockCount() != 0) {
    ReportViolation(Violation::LockNotHeld, "work item routine returned holding %d spin locks",
                    HeldSpinLockCount());
  }
  if (t_mutexAcquisitions != mutexesBefore) {
    ReportViolation(Violation::Other, "work item routine returned holding %d mutex acquisitions",
                    t_mutexAcquisitions - mutexesBefore);
  }
  held.lock();
  if (device != nullptr) {
    DropDeviceReference(*device);
    deviceReleased.notify_all();
  }
  ++stats.workItemsRun;
}

// ---- Real-time threads ----

void Core::TickMain() {
  t_realExecutiveThread = true;
  const bool raised = EnterRealTimeRank(ThreadRank::Clock);
  DispatcherHeld held(lock);
  stats.tickPriorityRaised = raised;
  while (!stopTick) {
    const uint64_t sequenceBefore = dpcSequence;
    ExpireTimers(Now());
    // The DPCs the expiry queued run here, before the next expiry, as a clock interrupt's
    // DPCs run on its processor on the way out of it: handed to a DPC thread, every timer
    // DPC (the bus's frame among them) waited for a second wake-up of a real-time thread,
    // which this machine delays by as much as the first (1-4 ms often, traced), so the
    // frame came twice as late as the clock. The queue is taken in order: DPCs queued
    // before them by other threads run first, as they would on a DPC thread. Only while no
    // DPC thread is in a routine, and the DPC threads start none meanwhile, so that DPCs
    // still run one at a time (with one DPC thread) as the driver has always seen them: run
    // beside a DPC thread's, a capture completion's DPC and the next frame's overtook each
    // other through the kernel host daemon (frames came back two packets out of place).
    const uint64_t lastQueued = dpcSequence;
    if (lastQueued != sequenceBefore && dpcThreadsRunning == 0) {
      clockRunsDpcs = true;
      while (!stopTick && !IsListEmpty(&dpcs) && DpcOf(dpcs.Flink)->m_sequence <= lastQueued) {
        ++stats.dpcsRunByClock;
        RunOneDpc(held, false);
        realIdleCv.notify_all();
      }
      clockRunsDpcs = false;
      if (!IsListEmpty(&dpcs)) dpcCv.notify_one();  // queued by other threads meanwhile
    } else {
      // A DPC thread for each DPC the expiry queued.
      for (uint64_t queued = lastQueued - sequenceBefore; queued != 0; --queued) {
        dpcCv.notify_one();
      }
    }
    if (IsListEmpty(&timers)) {
      tickCv.wait(held);
      continue;
    }
    const uint64_t due = TimerOf(timers.Flink)->m_due;
    tickWaiting = true;
    const bool timedOut = tickCv.wait_until(held, SteadyTimeOf(due)) == std::cv_status::timeout;
    if (tickHoldForTest != 0) {
      // A test takes the processor away from this thread: it stays in its wait meanwhile.
      const uint64_t hold = std::exchange(tickHoldForTest, 0);
      held.unlock();
      std::this_thread::sleep_for(std::chrono::nanoseconds(hold * 100));
      held.lock();
    }
    tickWaiting = false;
    standingIn = false;
    if (timedOut) {
      const uint64_t woke = Now();
      if (woke >= due) {
        stats.tickLateness.Add(woke - due);
        NoteHostStall(due, woke);
      }
    }
  }
}

// A DPC thread with nothing to run watches the clock for the tick thread: when a timer is
// kClockGrace past its due time and the tick thread is still in its wait for it, the host has
// kept that thread from running (on a virtualised host a processor is taken away for tens of
// milliseconds while the others run on), and this thread expires the timer itself; the DPCs
// the expiry queued are then its to run. Only while no DPC runs: a tick thread held up inside
// a DPC holds the next expiry back, as a clock interrupt's long DPC does. Traced on the
// development machine, the tick thread woke 11-27 ms late while the other executive threads
// ran, the bus's frames and completions waited for it, and the transport's next requests
// were then refused for frames the bus had passed (a restart of the stream each time).
// Returns false when there is no timer to watch (the caller waits to be woken).
bool Core::StandInForClock(DispatcherHeld& held) {
  if (stopTick || IsListEmpty(&timers)) return false;
  const uint64_t now = Now();
  // Once it stands in, it keeps the due times themselves until the tick thread is back: a
  // grace at every period would run the bus's frames in bursts of three.
  const uint64_t overdue = TimerOf(timers.Flink)->m_due + (standingIn ? 0 : kClockGrace);
  if (overdue > now) {
    // Not yet: look again then, or when woken.
    (void)dpcCv.wait_until(held, SteadyTimeOf(overdue));
    return true;
  }
  if (!tickWaiting || clockRunsDpcs || dpcThreadsRunning != 0) {
    // The tick thread is at work (its expiry, or a DPC, which holds the next expiry back):
    // look again a grace later rather than at once, which would spin.
    (void)dpcCv.wait_until(held, SteadyTimeOf(now + kClockGrace));
    return true;
  }
  if (ExpireTimers(now)) {
    ++stats.expiriesStoodIn;
    standingIn = true;
  }
  return true;
}

void Core::DpcMain() {
  t_realExecutiveThread = true;
  (void)EnterRealTimeRank(ThreadRank::Dispatch);
  DispatcherHeld held(lock);
  for (;;) {
    bool woken = false;
    while (!stopThreads && IsListEmpty(&dpcs)) {
      woken = true;
      if (!StandInForClock(held)) dpcCv.wait(held);
    }
    if (clockRunsDpcs) {
      // The tick thread is running DPCs: it wakes this thread when it is done.
      dpcCv.wait(held);
      continue;
    }
    if (IsListEmpty(&dpcs)) break;
    ++dpcThreadsRunning;
    RunOneDpc(held, woken);
    --dpcThreadsRunning;
    realIdleCv.notify_all();
  }
}

void Core::RealWorkerMain() {
  t_realExecutiveThread = true;
  (void)EnterWorkItemPriority();
  DispatcherHeld held(lock);
  for (;;) {
    workCv.wait(held, [&] { return stopThreads || !IsListEmpty(&workItems); });
    if (IsListEmpty(&workItems)) break;
    WorkItem::Routine routine;
    DeviceObject* device;
    void* context;
    PopWork(routine, device, context);
    ++busyRealWorkers;
    RunWork(held, routine, device, context);
    --busyRealWorkers;
    realIdleCv.notify_all();
  }
}

}  // namespace kernel::detail

namespace kernel {

using detail::Core;
using detail::TheCore;

ExecutiveMode Executive::Mode() { return TheCore().mode.load(); }

ExecutiveStats Executive::Stats() {
  Core& core = TheCore();
  ExecutiveStats stats;
  size_t oldestStall = 0, oldestRoutine = 0;
  {
    std::lock_guard<detail::DispatcherLock> guard(core.lock);
    stats = core.stats;
    stats.interruptTime = core.Now();
    stats.queuedTimers = detail::CountList(&core.timers);
    stats.queuedDpcs = detail::CountList(&core.dpcs);
    stats.queuedWorkItems = detail::CountList(&core.workItems);
    stats.blockedWaits = detail::CountList(&core.waiters);
    oldestStall = core.stallRecordsOldest;
    oldestRoutine = core.longRoutineRecordsOldest;
  }
  // Oldest first, put in order once the lock is given back: every wait, set and DPC takes it.
  // The stall ring may have free slots after going round (stalls made one): turned whole.
  std::rotate(stats.stallRecords, stats.stallRecords + oldestStall,
              stats.stallRecords + ExecutiveStats::kStallRecords);
  std::rotate(stats.longRoutineRecords, stats.longRoutineRecords + oldestRoutine,
              stats.longRoutineRecords + stats.longRoutineRecordsKept);
  return stats;
}

void Executive::BeginPacing() {
  Core& core = TheCore();
  const bool ranked = CurrentThreadRank().has_value();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  ++core.pacers;
  ++detail::t_pacing;
  detail::t_pacingRanked = ranked;
  core.NoteActivity();  // a runner that follows the clock hands it over
}

void Executive::NoteLateWake(uint64_t readyAt, uint64_t woke) {
  Core& core = TheCore();
  if (woke < readyAt + core.hostStallThreshold.load(std::memory_order_relaxed) ||
      core.mode.load() != ExecutiveMode::Real) {
    return;
  }
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // Real time may have ended since the check above (its scope sets virtual time under the
  // lock): a stall recorded then would stand in the stats of virtual time.
  if (core.mode.load() == ExecutiveMode::Real) core.NoteHostStall(readyAt, woke);
}

void Executive::NoteHostStallForTest(uint64_t begin, uint64_t end) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  core.NoteHostStall(begin, end);
}

void Executive::NoteLongRoutineForTest(uint64_t begin, uint64_t end, uint64_t processorTime) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  core.NoteLongRoutine(begin, end, processorTime);
}

void Executive::HoldClockThreadForTest(uint64_t duration) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  core.tickHoldForTest = duration;
}

void Executive::HoldPacerWakeForTest(uint64_t duration) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  core.pacerHoldForTest = duration;
}

void Executive::EndPacing() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (core.pacers == 0) {
    ReportViolation(Violation::Other, "Executive::EndPacing without BeginPacing");
    return;
  }
  if (detail::t_pacing > 0) --detail::t_pacing;
  // Waits that follow the clock may drive it again.
  if (--core.pacers == 0) {
    core.batonFree.notify_all();
    core.NoteActivity();
  }
}

void Executive::Advance(uint64_t duration) {
  Core& core = TheCore();
  if (core.mode.load() != ExecutiveMode::Virtual) {
    ReportViolation(Violation::Other, "Executive::Advance in real time");
    return;
  }
  if (detail::t_virtualWorker != nullptr || detail::t_realExecutiveThread) {
    ReportViolation(Violation::Other, "Executive::Advance from a work item or executive thread");
    return;
  }
  AssertIrqlPassive("Executive::Advance");
  if (CurrentIrql() != PASSIVE_LEVEL) return;
  detail::DispatcherHeld held(core.lock);
  detail::Waiter waiter;
  uint64_t now = core.Now();
  waiter.deadline = duration >= detail::kNever - now ? detail::kNever - 1 : now + duration;
  waiter.thread = CurrentThreadToken();
  core.Block(held, waiter);
}

ScopedVirtualTime::ScopedVirtualTime(const VirtualTimeOptions& options) {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (core.mode.load() != ExecutiveMode::Virtual || core.virtualScope) {
    ReportViolation(Violation::Other, "ScopedVirtualTime inside another time scope");
  }
  if (size_t left = core.PurgeQueues()) {
    ReportViolation(Violation::ObjectInUse,
                    "virtual time starts with %zu timers, DPCs or work items still queued", left);
  }
  core.virtualScope = true;
  core.virtualNow.store(options.startInterruptTime);
  core.frequency.store(options.performanceFrequency > 0 ? options.performanceFrequency
                                                        : 10'000'000);
  core.ResetStats();
}

ScopedVirtualTime::~ScopedVirtualTime() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  size_t blocked = detail::CountList(&core.waiters);
  size_t timers = detail::CountList(&core.timers);
  size_t dpcs = detail::CountList(&core.dpcs);
  size_t work = detail::CountList(&core.workItems);
  if (blocked + timers + dpcs + work != 0) {
    ReportViolation(Violation::ObjectInUse,
                    "virtual time ends with %zu timers, %zu DPCs and %zu work items queued and "
                    "%zu threads blocked; their owners must cancel them first (declare the "
                    "ScopedVirtualTime before the objects it serves)",
                    timers, dpcs, work, blocked);
    core.PurgeQueues();
  }
  core.virtualScope = false;
}

ScopedRealTime::ScopedRealTime(const RealTimeOptions& options) {
  Core& core = TheCore();
  {
    std::lock_guard<detail::DispatcherLock> guard(core.lock);
    if (core.mode.load() != ExecutiveMode::Virtual || core.realThreadCount != 0) {
      ReportViolation(Violation::Other, "ScopedRealTime inside another real-time scope");
      return;
    }
    if (!IsListEmpty(&core.waiters)) {
      ReportViolation(Violation::Other, "real time begins while threads wait in virtual time");
    }
    // The interrupt time goes on from the virtual clock, moved ahead by less than a
    // millisecond so that its whole milliseconds fall on the steady clock's: every process on
    // the machine then sees the bus's frames (which start on whole milliseconds) at the same
    // steady times, and a client can tell which frame boundary a completion waited for.
    const uint64_t base = core.virtualNow.load();
    const int64_t steady = SteadyClockNs();
    constexpr int64_t kMillisecondNs = 1000000;
    const int64_t apart = steady - int64_t(base * 100);
    const int64_t offset = (apart % kMillisecondNs + kMillisecondNs) % kMillisecondNs;
    core.realBase.store(base);
    core.realEpochNs.store(steady - offset);
    core.stopTick = core.stopThreads = false;
    core.hostStallThreshold =
        options.hostStall == 0 || options.hostStall > kHostStall ? kHostStall : options.hostStall;
    core.ResetStats();
    core.mode.store(ExecutiveMode::Real);
  }
  (void)LockProcessMemory();
  uint32_t dpcThreads = options.dpcThreads == 0 ? 1 : options.dpcThreads;
  uint32_t workerThreads = options.workerThreads == 0 ? 1 : options.workerThreads;
  auto start = [&core](void (Core::*main)()) {
    if (core.realThreadCount < detail::kMaxRealThreads) {
      core.realThreads[core.realThreadCount++] = std::thread(main, &core);
    }
  };
  start(&Core::TickMain);
  for (uint32_t i = 0; i < dpcThreads; ++i) start(&Core::DpcMain);
  for (uint32_t i = 0; i < workerThreads; ++i) start(&Core::RealWorkerMain);
}

ScopedRealTime::~ScopedRealTime() {
  Core& core = TheCore();
  if (core.realThreadCount == 0) return;
  {
    std::lock_guard<detail::DispatcherLock> guard(core.lock);
    core.stopTick = true;
    core.tickCv.notify_all();
  }
  core.realThreads[0].join();  // the tick thread: no timer expires from here on
  {
    detail::DispatcherHeld held(core.lock);
    core.realIdleCv.wait(held, [&] {
      bool dpcRunning = false;
      for (uint64_t running : core.runningDpcs) dpcRunning |= running != 0;
      return IsListEmpty(&core.dpcs) && IsListEmpty(&core.workItems) && !dpcRunning &&
             core.busyRealWorkers == 0;
    });
    core.stopThreads = true;
    core.dpcCv.notify_all();
    core.workCv.notify_all();
  }
  for (size_t i = 1; i < core.realThreadCount; ++i) core.realThreads[i].join();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  core.virtualNow.store(core.Now());
  core.mode.store(ExecutiveMode::Virtual);
  core.realThreadCount = 0;
  core.hostStallThreshold = kHostStall;
}

}  // namespace kernel
