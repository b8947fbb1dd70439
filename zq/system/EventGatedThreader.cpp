// EventGatedThreader.cpp: the gated loop and the stopping order.
#include "zq/system/EventGatedThreader.h"

#include <cstdio>

namespace ZQ {

LEventGatedThreader::LEventGatedThreader(const ConstRCPtr<LEvent>& gate,
                                         const ConstRCPtr<LThreadWorker>& worker,
                                         const ConstRCPtr<LRefCountedObject>& parameter,
                                         int32_t priority)
    : m_thread(&GatedLoop, this), m_gate(gate), m_worker(worker.Address()), m_parameter(parameter) {
  m_thread.SetPriority(priority);
  m_thread.SetPriorityBoost(false);
  m_thread.Start();
}

LEventGatedThreader::~LEventGatedThreader() {
  m_stop.store(true, std::memory_order_release);
  if (!m_gate.IsNull()) m_gate.Address()->Set();
  if (m_thread.IsCurrentThread()) {
    std::fprintf(stderr,
                 "ZQ::LEventGatedThreader: released on its own thread (by its worker); its "
                 "loop runs on after Run returns\n");
  } else {
    m_thread.WaitForExit(Thread::kDefaultExitWaitMs);
  }
  // The members go in reverse order: the parameter, the worker and the gate, then the thread,
  // whose destructor reports a thread that is still running.
}

uint32_t LEventGatedThreader::GatedLoop(void* userData) {
  auto& self = *static_cast<LEventGatedThreader*>(userData);
  LThreadWorker* const worker = self.m_worker.Get();
  if (worker != nullptr) worker->OnThreadStart();
  // Without a gate there is nothing to wait on: the loop ends instead of running the worker
  // back to back.
  while (!self.m_gate.IsNull() && !self.m_stop.load(std::memory_order_acquire)) {
    const uint32_t result = self.m_gate.Address()->Wait(self.m_waitTimeoutMs);
    self.m_lastWaitResult.store(result, std::memory_order_release);
    if (self.m_stop.load(std::memory_order_acquire)) break;
    if (worker != nullptr) {
      self.m_inRun.store(true, std::memory_order_release);
      worker->Run(self.m_parameter);
      self.m_inRun.store(false, std::memory_order_release);
    }
  }
  if (worker != nullptr) worker->OnThreadStop();
  return 0;
}

}  // namespace ZQ
