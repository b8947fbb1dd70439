// KsTimer.cpp: periodic timer with a PASSIVE_LEVEL callback; see KsTimer.h.
#include "cadrel/driver/KsTimer.h"

#include <climits>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

namespace {

constexpr kernel::PoolTag kWorkBlockTag = kernel::MakePoolTag("PTwk");

// One firing on its way to PASSIVE_LEVEL.
struct WorkBlock {
  kernel::WorkItem* workItem;
  KsTimer* timer;
};

}  // namespace

KsTimer::KsTimer(IRemoveLockHolder* owner, uint32_t periodMs, Callback callback, void* context)
    : m_dpc(&KsTimer::TimerDpc, this),
      m_owner(owner),
      m_periodMs(periodMs),
      m_callback(callback),
      m_context(context) {}

KsTimer::~KsTimer() {
  Stop();
  // After the flush no DPC of this timer is queued or running, so no firing starts any more;
  // then the bias goes and the wait ends when the last firing in flight has finished.
  kernel::FlushQueuedDpcs();
  if (m_firingsInFlight.fetch_sub(1) != 1) (void)m_firingsDone.Wait();
}

void KsTimer::SetCallback(Callback callback, void* context) {
  m_callback = callback;
  m_context = context;
}

void KsTimer::Start(uint32_t periodMs) {
  // Looked up before the timer's lock: nothing of the owner's runs under it.
  kernel::RemoveLock& removeLock = m_owner->DeviceRemoveLock();
  // The armed flag and the kernel timer change together under the lock: a stop between
  // this start's look at the flag and its setting of the timer would otherwise leave the
  // timer queued while it counts itself stopped.
  const KIRQL irql = m_lock.Acquire();
  if (!m_armed.load()) {
    if (!NT_SUCCESS(removeLock.Acquire())) {
      m_lock.Release(irql);
      return;
    }
    m_armed.store(true);
  }
  if (periodMs != 0) m_periodMs.store(periodMs);
  const uint32_t periodNow = m_periodMs.load();
  const int32_t period = periodNow > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(periodNow);
  (void)m_timer.SetEx(kernel::RelativeMilliseconds(period), period, &m_dpc);
  m_lock.Release(irql);
}

void KsTimer::Stop() {
  // Under the lock, so that a start overlapping this stop comes wholly before or wholly after
  // it: never a timer cancelled after a start set it, nor set after this stop cancelled it.
  const KIRQL irql = m_lock.Acquire();
  const bool wasArmed = m_armed.exchange(false);
  if (wasArmed) (void)m_timer.Cancel();
  m_lock.Release(irql);
  if (wasArmed) m_owner->DeviceRemoveLock().Release();
}

void KsTimer::TimerDpc(kernel::Dpc*, void* context, void*, void*) {
  auto* self = static_cast<KsTimer*>(context);
  IRemoveLockHolder* owner = self->m_owner;
  if (!owner->IsStarted()) return;
  kernel::RemoveLock& lock = owner->DeviceRemoveLock();
  if (!NT_SUCCESS(lock.Acquire())) return;
  auto* block = kernel::PoolNew<WorkBlock>(kWorkBlockTag);
  if (block == nullptr) {
    lock.Release();
    return;
  }
  block->timer = self;
  block->workItem = kernel::AllocateWorkItem(owner->FunctionalDeviceObject());
  if (block->workItem == nullptr) {
    kernel::PoolDelete(block, kWorkBlockTag);
    lock.Release();
    return;
  }
  self->m_firingsInFlight.fetch_add(1);
  kernel::QueueWorkItem(block->workItem, &KsTimer::WorkRoutine, kernel::DelayedWorkQueue, block);
}

void KsTimer::WorkRoutine(kernel::DeviceObject*, void* context) {
  auto* block = static_cast<WorkBlock*>(context);
  KsTimer* self = block->timer;
  IRemoveLockHolder* owner = self->m_owner;
  if (self->m_armed.load() && owner->IsStarted() && self->m_callback != nullptr) {
    self->m_callback(self->m_context);
  }
  owner->DeviceRemoveLock().Release();
  kernel::FreeWorkItem(block->workItem);
  kernel::PoolDelete(block, kWorkBlockTag);
  self->FiringFinished();  // the last touch of the timer: it may be freed right after
}

void KsTimer::FiringFinished() {
  if (m_firingsInFlight.fetch_sub(1) == 1) m_firingsDone.Set();
}

}  // namespace cadrel
