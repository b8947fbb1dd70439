// EventGatedThreader.cpp: the gated loop and the stopping order.
#include "zq/system/EventGatedThreader.h"

#include <atomic>
#include <cstdio>

namespace ZQ {

// The thread holds one reference from its start to the end of its loop, so the loop never
// depends on the threader, which a worker may release from inside Run.
struct LEventGatedThreader::Loop : LRefCountedObject {
  Loop(const ConstRCPtr<LEvent>& gate, const ConstRCPtr<LThreadWorker>& worker,
       const ConstRCPtr<LRefCountedObject>& parameter)
      : gate(gate), worker(worker.Address()), parameter(parameter) {}

  const ConstRCPtr<LEvent> gate;
  const RCPtr<LThreadWorker> worker;
  const ConstRCPtr<LRefCountedObject> parameter;
  const uint32_t waitTimeoutMs = INFINITE;
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> lastWaitResult{WAIT_OBJECT_0};
  std::atomic<bool> inRun{false};
};

LEventGatedThreader::LEventGatedThreader(const ConstRCPtr<LEvent>& gate,
                                         const ConstRCPtr<LThreadWorker>& worker,
                                         const ConstRCPtr<LRefCountedObject>& parameter,
                                         int32_t priority)
    : m_loop(new Loop(gate, worker, parameter)), m_thread(&GatedLoop, m_loop.Address()) {
  m_thread.SetPriority(priority);
  m_thread.SetPriorityBoost(false);
  m_loop->AddRef();                          // the thread's reference, released when its loop ends
  if (!m_thread.Start()) m_loop->Release();  // the thread could not be created: no loop
}

LEventGatedThreader::~LEventGatedThreader() {
  m_loop.Address()->stop.store(true, std::memory_order_release);
  if (!m_loop->gate.IsNull()) m_loop->gate.Address()->Set();
  if (m_thread.IsCurrentThread()) {
    std::fprintf(stderr,
                 "ZQ::LEventGatedThreader: released on its own thread (by its worker); its "
                 "loop ends when Run returns\n");
  } else {
    m_thread.WaitForExit(Thread::kDefaultExitWaitMs);
  }
  // Then the thread, whose destructor reports a thread that is still running, and this
  // threader's reference to the loop's record.
}

bool LEventGatedThreader::IsInRun() const {
  return m_loop->inRun.load(std::memory_order_acquire);
}

uint32_t LEventGatedThreader::GetLastWaitResult() const {
  return m_loop->lastWaitResult.load(std::memory_order_acquire);
}

uint32_t LEventGatedThreader::GatedLoop(void* userData) {
  Loop& loop = *static_cast<Loop*>(userData);
  LThreadWorker* const worker = loop.worker.Address();
  if (worker != nullptr) worker->OnThreadStart();
  // Without a gate there is nothing to wait on: the loop ends instead of running the worker
  // back to back.
  while (!loop.gate.IsNull() && !loop.stop.load(std::memory_order_acquire)) {
    const uint32_t result = loop.gate.Address()->Wait(loop.waitTimeoutMs);
    loop.lastWaitResult.store(result, std::memory_order_release);
    if (loop.stop.load(std::memory_order_acquire)) break;
    if (worker != nullptr) {
      loop.inRun.store(true, std::memory_order_release);
      worker->Run(loop.parameter);
      loop.inRun.store(false, std::memory_order_release);
    }
  }
  if (worker != nullptr) worker->OnThreadStop();
  loop.Release();  // may free the record, and with it the worker, the parameter and the gate
  return 0;
}

}  // namespace ZQ
