// RetriggerableThreader.cpp: triggering, the job loop and the stopping order.
//
// Hand-over: Trigger stores the job and then signals the wake event; the loop reads the job
// only after the wait on that event returns, and empties it before it clears busy (release),
// which Trigger reads (acquire) before it stores the next job.
#include "zq/system/RetriggerableThreader.h"

namespace ZQ {

RetriggerableThreader::RetriggerableThreader(const WideString& name)
    : m_thread(&JobLoop, this), m_name(name) {
  m_thread.SetPriorityBoost(false);
}

RetriggerableThreader::~RetriggerableThreader() {
  m_stopping.store(true, std::memory_order_release);
  if (m_started.load(std::memory_order_acquire)) m_wake.Set();
  // A thread nobody started runs its loop now: it finds stopping set, calls both hooks (this
  // class's own by now) and ends. Waiting here, before the members go, keeps the loop off
  // members that are already destroyed.
  if (!m_thread.IsCurrentThread()) m_thread.WaitForExit(Thread::kDefaultExitWaitMs);
}

ZQRESULT RetriggerableThreader::Trigger(const ConstRCPtr<LThreadWorker>& worker,
                                        const ConstRCPtr<LRefCountedObject>& parameter,
                                        int32_t priority) {
  if (m_stopping.load(std::memory_order_acquire)) return E_FAIL;
  bool idle = false;
  if (!m_busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    // Busy: refused unless the thread is gone (it could not be created), which frees it.
    if (!m_thread.HasExited()) return E_FAIL;
  }
  if (!m_started.exchange(true, std::memory_order_acq_rel)) m_thread.Start();
  m_thread.SetPriority(priority);
  m_worker = RCPtr<LThreadWorker>(worker.Address());
  m_parameter = parameter;
  return m_wake.Set() ? S_OK : E_FAIL;
}

bool RetriggerableThreader::IsBusy() {
  if (m_busy.load(std::memory_order_acquire) && m_thread.HasExited()) {
    m_busy.store(false, std::memory_order_release);
  }
  return m_busy.load(std::memory_order_acquire);
}

uint32_t RetriggerableThreader::JobLoop(void* userData) {
  auto& self = *static_cast<RetriggerableThreader*>(userData);
  self.OnThreadStart();
  while (!self.m_stopping.load(std::memory_order_acquire)) {
    self.m_wake.Wait(INFINITE);
    if (!self.m_stopping.load(std::memory_order_acquire) && !self.m_worker.IsNull()) {
      self.m_lastResult.store(self.m_worker->Run(self.m_parameter), std::memory_order_release);
    }
    self.m_parameter = nullptr;
    self.m_worker = nullptr;
    self.m_busy.store(false, std::memory_order_release);
  }
  self.OnThreadStop();
  return 0;
}

}  // namespace ZQ
