// WorkItem.cpp: work items over the executive's work queue; see WorkItem.h.
#include "platform/kernel/WorkItem.h"

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

using detail::Core;
using detail::TheCore;

namespace {
// Allocation and free must both use this tag, as a pool block freed with another tag is a
// violation.
constexpr PoolTag kWorkItemTag = MakePoolTag("IoWk");
}

WorkItem::~WorkItem() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // As with timers, the item is taken off the queue before the report, so a captured violation
  // leaves no queue entry pointing at freed memory.
  if (core.RemoveWork(*this)) {
    ReportViolation(Violation::ObjectInUse, "work item %p freed while queued",
                    static_cast<void*>(this));
  }
}

bool WorkItem::IsQueued() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return m_queued;
}

WorkItem* AllocateWorkItem(DeviceObject* device) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "work item allocation");
  // Under a capture the caller gets the same nullptr as when the pool refuses, so one check covers
  // both cases.
  if (device == nullptr) {
    ReportViolation(Violation::Other, "work item allocated without a device object");
    return nullptr;
  }
  return PoolNew<WorkItem>(kWorkItemTag, device);
}

void QueueWorkItem(WorkItem* item, WorkItem::Routine routine, WorkQueueType /*queueType*/,
                   void* context) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "queueing a work item");
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // Tested under the same lock that covers QueueWork below, so the answer cannot change in
  // between. A repeated call leaves the routine and context of the pending run untouched.
  if (item->m_queued) {
    ReportViolation(Violation::ObjectInUse, "work item %p queued again while still queued",
                    static_cast<void*>(item));
    return;
  }
  // Filled in before the item is linked, and under the lock, so the item is complete by the time
  // it enters the queue.
  item->m_routine = routine;
  item->m_context = context;
  core.QueueWork(*item);
}

void FreeWorkItem(WorkItem* item) { PoolDelete(item, kWorkItemTag); }

}  // namespace kernel
