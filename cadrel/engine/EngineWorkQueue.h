// EngineWorkQueue.h: how the streaming engine carries a request from DISPATCH_LEVEL to
// PASSIVE_LEVEL. Each queued call is one system work item on the device's functional device
// object, holding one acquisition of the device's remove lock from queueing until its routine
// has returned, so the device's removal waits for it.
//
// The routine gets the owner and the call's kind and two arguments. A call that cannot be
// queued (the remove lock refused: removal has begun; or the pool refused the work item) is
// not made, and Queue says so; the caller clears whatever it marked pending.
//
// Destruction (PASSIVE_LEVEL) waits until every call of this queue has returned: a work item
// still queued must not find its queue freed. Pool: one block per call, tag 'PcNw'.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/DeviceContextOps.h"
#include "platform/kernel/Event.h"

namespace cadrel {

class EngineWorkQueue {
 public:
  // Runs at PASSIVE_LEVEL on a system worker thread.
  using Routine = void (*)(void* owner, uint32_t kind, uint32_t argument1, uint32_t argument2);

  EngineWorkQueue(IDeviceContextOps& device, Routine routine, void* owner);
  ~EngineWorkQueue();
  EngineWorkQueue(const EngineWorkQueue&) = delete;
  EngineWorkQueue& operator=(const EngineWorkQueue&) = delete;

  // Queues one call. Up to DISPATCH_LEVEL. False when it could not be queued.
  [[nodiscard]] bool Queue(uint32_t kind, uint32_t argument1 = 0, uint32_t argument2 = 0);
  // Calls queued or running now.
  int32_t InFlight() const { return m_inFlight.load() - 1; }

 private:
  struct Block;
  static void Run(kernel::DeviceObject* device, void* context);
  void Finished();

  IDeviceContextOps& m_device;
  Routine m_routine;
  void* m_owner;
  std::atomic<int32_t> m_inFlight{1};  // calls queued or running, plus a bias the destructor drops
  kernel::Event m_drained{kernel::NotificationEvent, false};
};

}  // namespace cadrel
