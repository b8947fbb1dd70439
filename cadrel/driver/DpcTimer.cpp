// DpcTimer.cpp: timer with a DISPATCH_LEVEL callback; see DpcTimer.h.
#include "cadrel/driver/DpcTimer.h"

#include <climits>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {

namespace {

uint64_t PerformanceCounterIn100ns() {
  int64_t frequency = 0;
  int64_t counter = kernel::QueryPerformanceCounter(&frequency);
  return kernel::CountsTo100ns(uint64_t(counter), uint64_t(frequency));
}

}  // namespace

DpcTimer::DpcTimer(IRemoveLockHolder* owner, Callback callback, void* context)
    : m_owner(owner), m_dpc(&DpcTimer::TimerDpc, this), m_callback(callback), m_context(context) {}

DpcTimer::~DpcTimer() {
  (void)Cancel();
  if (kernel::CurrentIrql() == PASSIVE_LEVEL) kernel::FlushQueuedDpcs();
}

bool DpcTimer::Start(int64_t dueTime100ns, bool relative, bool periodic) {
  // The magnitude, whichever sign the caller used: a relative due time is negative in the
  // kernel's own convention, and a negative period would be refused.
  uint64_t magnitude = dueTime100ns < 0 ? uint64_t(-(dueTime100ns + 1)) + 1 : uint64_t(dueTime100ns);
  if (magnitude > uint64_t(INT64_MAX)) magnitude = uint64_t(INT64_MAX);
  const uint64_t startTime = PerformanceCounterIn100ns();
  // Looked up before the timer's lock: nothing of the owner's runs under it.
  kernel::RemoveLock& removeLock = m_owner->DeviceRemoveLock();
  // The armed flag and the kernel timer change together under the lock: a cancel between
  // this start's look at the flag and its setting of the timer would otherwise leave the
  // timer queued while it counts itself cancelled.
  const KIRQL irql = m_lock.Acquire();
  m_startTime100ns.store(startTime);
  m_interval100ns.store(magnitude);
  if (!m_armed.load()) {
    if (!NT_SUCCESS(removeLock.Acquire())) {
      m_lock.Release(irql);
      return false;
    }
    m_armed.store(true);
  }
  const int64_t due = relative ? -int64_t(magnitude) : int64_t(magnitude);
  bool wasQueued;
  if (periodic) {
    const uint64_t periodMs = magnitude / uint64_t(kernel::kHundredNsPerMillisecond);
    wasQueued = m_timer.SetEx(due, periodMs > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(periodMs),
                              &m_dpc);
  } else {
    wasQueued = m_timer.Set(due, &m_dpc);
  }
  m_lock.Release(irql);
  return wasQueued;
}

bool DpcTimer::Cancel() {
  // Under the lock, so that a start overlapping this cancel comes wholly before or wholly
  // after it: never a timer cancelled after a start set it, nor set after this cancel.
  const KIRQL irql = m_lock.Acquire();
  const bool wasArmed = m_armed.exchange(false);
  bool wasQueued = false;
  if (wasArmed) {
    m_startTime100ns.store(0);
    wasQueued = m_timer.Cancel();
  }
  m_lock.Release(irql);
  if (wasArmed) m_owner->DeviceRemoveLock().Release();
  return wasQueued;
}

void DpcTimer::TimerDpc(kernel::Dpc*, void* context, void*, void*) {
  auto* self = static_cast<DpcTimer*>(context);
  self->m_startTime100ns.store(0);
  IRemoveLockHolder* owner = self->m_owner;
  if (!owner->IsStarted()) return;
  kernel::RemoveLock& lock = owner->DeviceRemoveLock();
  if (!NT_SUCCESS(lock.Acquire())) return;
  if (self->m_callback != nullptr) self->m_callback(self->m_context);
  lock.Release();
}

}  // namespace cadrel
