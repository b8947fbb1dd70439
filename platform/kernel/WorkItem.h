// WorkItem.h: the I/O manager's work items, the way driver code at DISPATCH_LEVEL gets a
// routine run at PASSIVE_LEVEL on a system worker thread.
// Implements: allocate for a device object (from the pool, tag 'IoWk', so allocation can
// fail and be injected to fail), queue with a routine and context, free. A routine may free
// its own work item, or queue it again. A queued work item holds a reference on its device
// object until its routine has returned, so the device cannot be deleted under it.
// The executive runs work items in queue order at PASSIVE_LEVEL, each on a worker thread of
// its own, so a routine has its own thread identity and may block on a mutex held by the
// code that queued it (Executive.h).
// Enforces: queueing a work item that is already queued, and freeing a queued one, are
// Violation::ObjectInUse; a routine that returns above PASSIVE_LEVEL, holding a spin lock or
// a mutex is reported.
// Leaves out: separate critical and delayed queues (one queue, in order), dynamic priority.
#pragma once

#include <cstdint>

#include "platform/kernel/ListEntry.h"

namespace kernel {

struct DeviceObject;

namespace detail {
struct Core;
struct ExecutiveAccess;
}  // namespace detail

// The platform's WORK_QUEUE_TYPE values; every type goes to the one queue.
enum WorkQueueType : uint32_t {
  CriticalWorkQueue = 0,
  DelayedWorkQueue = 1,
  HyperCriticalWorkQueue = 2,
};

class WorkItem {
 public:
  // Runs at PASSIVE_LEVEL.
  using Routine = void (*)(DeviceObject* device, void* context);

  explicit WorkItem(DeviceObject* device) : m_device(device) {}
  ~WorkItem();
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  DeviceObject* Device() const { return m_device; }
  bool IsQueued() const;

 private:
  friend struct detail::Core;
  friend struct detail::ExecutiveAccess;
  friend void QueueWorkItem(WorkItem* item, Routine routine, WorkQueueType queueType,
                            void* context);

  ListEntry m_link;  // in the executive's work queue
  DeviceObject* m_device;
  Routine m_routine = nullptr;
  void* m_context = nullptr;
  bool m_queued = false;
};

// A work item for device (which must not be null), or nullptr when the pool refuses. Up to
// DISPATCH_LEVEL.
WorkItem* AllocateWorkItem(DeviceObject* device);
// Queues item to run routine(device, context) at PASSIVE_LEVEL. Up to DISPATCH_LEVEL.
void QueueWorkItem(WorkItem* item, WorkItem::Routine routine, WorkQueueType queueType,
                   void* context);
// Frees an item that is not queued (its own routine may free it). nullptr is ignored.
void FreeWorkItem(WorkItem* item);

}  // namespace kernel
