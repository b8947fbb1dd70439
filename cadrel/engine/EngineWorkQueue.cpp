// EngineWorkQueue.cpp: see EngineWorkQueue.h.
#include "cadrel/engine/EngineWorkQueue.h"

#include <algorithm>

#include "platform/kernel/Irql.h"

namespace cadrel {

EngineWorkQueue::EngineWorkQueue(IDeviceContextOps& device, Routine routine, void* owner)
    : m_device(device), m_routine(routine), m_owner(owner) {}

EngineWorkQueue::~EngineWorkQueue() {
  if (m_inFlight.fetch_sub(1) != 1) (void)m_drained.Wait();
  const uint32_t kinds = m_reservedKinds.load();
  for (uint32_t i = 0; i < kinds; ++i) kernel::FreeWorkItem(m_reserved[i].item);
}

bool EngineWorkQueue::Reserve(uint32_t kinds) {
  kernel::AssertIrqlPassive("EngineWorkQueue::Reserve");
  if (m_reservedKinds.load() != 0) return true;
  kinds = std::min(kinds, kMaxKinds);
  for (uint32_t i = 0; i < kinds; ++i) {
    m_reserved[i].queue = this;
    m_reserved[i].item = kernel::AllocateWorkItem(m_device.GetFunctionalDevice());
    if (m_reserved[i].item == nullptr) {
      for (uint32_t k = 0; k < i; ++k) {
        kernel::FreeWorkItem(m_reserved[k].item);
        m_reserved[k].item = nullptr;
      }
      return false;
    }
  }
  m_reservedKinds.store(kinds);  // Queue takes the items from now on
  return true;
}

bool EngineWorkQueue::Queue(uint32_t kind, uint32_t argument1, uint32_t argument2) {
  if (kind >= m_reservedKinds.load()) return false;
  if (!m_device.AcquireRemoveLock()) return false;
  Reserved& reserved = m_reserved[kind];
  reserved.arguments.store(uint64_t(argument2) << 32 | argument1);
  if (reserved.waiting.exchange(true)) {
    m_device.ReleaseRemoveLock();  // the call waiting runs for this one too, with its arguments
    return true;
  }
  m_inFlight.fetch_add(1);
  kernel::QueueWorkItem(reserved.item, &EngineWorkQueue::Run, kernel::DelayedWorkQueue,
                        &reserved);
  return true;
}

void EngineWorkQueue::Run(kernel::DeviceObject*, void* context) {
  auto* reserved = static_cast<Reserved*>(context);
  EngineWorkQueue* queue = reserved->queue;
  const uint32_t kind = uint32_t(reserved - queue->m_reserved);
  reserved->waiting.store(false);  // a call queued from now on runs again after this one
  const uint64_t arguments = reserved->arguments.load();
  queue->m_routine(queue->m_owner, kind, uint32_t(arguments), uint32_t(arguments >> 32));
  // The queue may be destroyed as soon as it hears this call finished; the device context
  // may not, while this call still holds its remove lock, so the lock goes last.
  IDeviceContextOps& device = queue->m_device;
  queue->Finished();
  device.ReleaseRemoveLock();
}

void EngineWorkQueue::Finished() {
  if (m_inFlight.fetch_sub(1) == 1) m_drained.Set();
}

}  // namespace cadrel
