// EngineWorkQueue.cpp: see EngineWorkQueue.h.
#include "cadrel/engine/EngineWorkQueue.h"

#include "platform/kernel/Pool.h"
#include "platform/kernel/WorkItem.h"

namespace cadrel {

namespace {

constexpr kernel::PoolTag kWorkBlockTag = kernel::MakePoolTag("PcNw");

}  // namespace

struct EngineWorkQueue::Block {
  kernel::WorkItem* item;
  EngineWorkQueue* queue;
  uint32_t kind;
  uint32_t argument1;
  uint32_t argument2;
};

EngineWorkQueue::EngineWorkQueue(IDeviceContextOps& device, Routine routine, void* owner)
    : m_device(device), m_routine(routine), m_owner(owner) {}

EngineWorkQueue::~EngineWorkQueue() {
  if (m_inFlight.fetch_sub(1) != 1) (void)m_drained.Wait();
}

bool EngineWorkQueue::Queue(uint32_t kind, uint32_t argument1, uint32_t argument2) {
  if (!m_device.AcquireRemoveLock()) return false;
  auto* block = kernel::PoolNew<Block>(kWorkBlockTag);
  kernel::WorkItem* item =
      block != nullptr ? kernel::AllocateWorkItem(m_device.GetFunctionalDevice()) : nullptr;
  if (item == nullptr) {
    kernel::PoolDelete(block, kWorkBlockTag);
    m_device.ReleaseRemoveLock();
    return false;
  }
  *block = Block{item, this, kind, argument1, argument2};
  m_inFlight.fetch_add(1);
  kernel::QueueWorkItem(item, &EngineWorkQueue::Run, kernel::DelayedWorkQueue, block);
  return true;
}

void EngineWorkQueue::Run(kernel::DeviceObject*, void* context) {
  auto* block = static_cast<Block*>(context);
  EngineWorkQueue* queue = block->queue;
  queue->m_routine(queue->m_owner, block->kind, block->argument1, block->argument2);
  kernel::FreeWorkItem(block->item);
  kernel::PoolDelete(block, kWorkBlockTag);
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
