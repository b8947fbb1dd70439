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
  m_startTime100ns.store(PerformanceCounterIn100ns());
  // The magnitude, whichever sign the caller used: a relative due time is negative in the
  // kernel's own convention, and a negative period would be refused.
  uint64_t magnitude = dueTime100ns < 0 ? uint64_t(-(dueTime100ns + 1)) + 1 : uint64_t(dueTime100ns);
  if (magnitude > uint64_t(INT64_MAX)) magnitude = uint64_t(INT64_MAX);
  m_interval100ns = magnitude;
  if (!m_armed.load()) {
    kernel::RemoveLock& lock = m_owner->DeviceRemoveLock();
    if (!NT_SUCCESS(lock.Acquire())) return false;
    // A start from another context may have armed it meanwhile: one acquisition per arming.
    if (m_armed.exchange(true)) lock.Release();
  }
  int64_t due = relative ? -int64_t(magnitude) : int64_t(magnitude);
  if (!periodic) return m_timer.Set(due, &m_dpc);
  uint64_t periodMs = magnitude / uint64_t(kernel::kHundredNsPerMillisecond);
  return m_timer.SetEx(due, periodMs > uint64_t(INT32_MAX) ? INT32_MAX : int32_t(periodMs), &m_dpc);
}

bool DpcTimer::Cancel() {
  // One exchange decides which of two cancels at once disarms the timer and gives its
  // acquisition back.
  if (!m_armed.exchange(false)) return false;
  m_startTime100ns.store(0);
  bool wasQueued = m_timer.Cancel();
  m_owner->DeviceRemoveLock().Release();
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
