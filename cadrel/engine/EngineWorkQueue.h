// EngineWorkQueue.h: how the streaming engine carries a request from DISPATCH_LEVEL to
// PASSIVE_LEVEL. Each queued call is one system work item on the device's functional device
// object, holding one acquisition of the device's remove lock from queueing until its routine
// has returned, so the device's removal waits for it.
//
// The routine gets the owner and the call's kind and two arguments. Every kind has its work
// item made once, by Reserve at PASSIVE_LEVEL, so queueing allocates nothing, as code at
// DISPATCH_LEVEL must not, and the pool can refuse no call. A kind has one call waiting at
// most: queueing it again while its call still waits to run adds no call but gives its
// arguments, which the waiting call runs with (the latest asked wins); once the call runs,
// the kind can be queued again, from its own routine too. A call that cannot be queued (the
// remove lock refused: removal has begun; or its kind has no work item: Reserve has not
// succeeded) is not made, and Queue says so; the caller clears whatever it marked pending.
//
// Destruction (PASSIVE_LEVEL) waits until every call of this queue has returned: a work item
// still queued must not find its queue freed. Pool: one work item per kind (tag 'IoWk'),
// from Reserve to destruction.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/DeviceContextOps.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

class EngineWorkQueue {
 public:
  // Runs at PASSIVE_LEVEL on a system worker thread.
  using Routine = void (*)(void* owner, uint32_t kind, uint32_t argument1, uint32_t argument2);

  EngineWorkQueue(IDeviceContextOps& device, Routine routine, void* owner);
  ~EngineWorkQueue();
  EngineWorkQueue(const EngineWorkQueue&) = delete;
  EngineWorkQueue& operator=(const EngineWorkQueue&) = delete;

  static constexpr uint32_t kMaxKinds = 8;

  // Makes the work items of kinds 0 to kinds - 1 (at most kMaxKinds). PASSIVE_LEVEL, once
  // (by one caller at a time) before calls are queued. False when the pool refused (nothing
  // is reserved then); true at once when they are made already.
  [[nodiscard]] bool Reserve(uint32_t kinds);
  // Queues one call of `kind`. Up to DISPATCH_LEVEL. False when it could not be queued.
  [[nodiscard]] bool Queue(uint32_t kind, uint32_t argument1 = 0, uint32_t argument2 = 0);
  // Calls queued or running now.
  int32_t InFlight() const { return m_inFlight.load() - 1; }

 private:
  // The work item of a kind and the arguments of its waiting call. The arguments are
  // stored before the waiting mark is taken and read after it is cleared, so the call that
  // runs after a queueing sees that queueing's arguments or later ones.
  struct Reserved {
    EngineWorkQueue* queue = nullptr;
    kernel::WorkItem* item = nullptr;
    std::atomic<bool> waiting{false};  // queued and not yet running
    std::atomic<uint64_t> arguments{0};  // argument2 in the high half
  };
  static void Run(kernel::DeviceObject* device, void* context);
  void Finished();

  IDeviceContextOps& m_device;
  Routine m_routine;
  void* m_owner;
  std::atomic<int32_t> m_inFlight{1};  // calls queued or running, plus a bias the destructor drops
  kernel::Event m_drained{kernel::NotificationEvent, false};
  Reserved m_reserved[kMaxKinds];
  std::atomic<uint32_t> m_reservedKinds{0};  // set once the work items are all made
};

}  // namespace cadrel
