// RetriggerableThreader.cpp: triggering, the job loop and the stopping order.
//
// Hand-over: Trigger stores the job and then signals the wake event; the loop reads the job
// only after the wait on that event returns, and empties it before it clears busy (release),
// which Trigger reads (acquire) before it stores the next job.
#include "zq/system/RetriggerableThreader.h"

#include <mutex>

#include "zq/base/Event.h"

namespace ZQ {

// The thread holds one reference from its creation to the end of its loop.
struct RetriggerableThreader::Loop : LRefCountedObject {
  explicit Loop(RetriggerableThreader* threader) : owner(threader) {}

  // Calls one of the threader's hooks, unless the threader has gone.
  void CallHook(void (RetriggerableThreader::*hook)()) {
    std::lock_guard<std::mutex> guard(hookLock);
    if (RetriggerableThreader* threader = owner.load(std::memory_order_acquire)) {
      (threader->*hook)();
    }
  }

  Event wake{true};
  std::atomic<bool> busy{false};
  std::atomic<bool> stopping{false};
  RCPtr<LThreadWorker> worker;              // the job's; empty between jobs
  ConstRCPtr<LRefCountedObject> parameter;  // the job's; empty between jobs
  std::atomic<int32_t> lastResult{0};
  // The threader whose hooks run; null once it has gone without waiting for the loop. A
  // threader that goes on another thread clears it under the lock, so no hook is running
  // on it then; one that goes on the loop's own thread clears it from there.
  std::mutex hookLock;
  std::atomic<RetriggerableThreader*> owner;
};

RetriggerableThreader::RetriggerableThreader(const WideString& name)
    : m_loop(new Loop(this)), m_thread(&JobLoop, m_loop.Address()), m_name(name) {
  m_thread.SetPriorityBoost(false);
  // The thread's reference: its loop runs once it is started, or when this threader goes,
  // unless the thread could not be created.
  if (!m_thread.HasExited()) m_loop->AddRef();
}

RetriggerableThreader::~RetriggerableThreader() {
  Loop& loop = *m_loop.Address();
  loop.stopping.store(true, std::memory_order_release);
  if (m_started.load(std::memory_order_acquire)) loop.wake.Set();
  if (m_thread.IsCurrentThread()) {
    // Destroyed by its own job (or hook): the loop ends when that returns, without hooks.
    loop.owner.store(nullptr, std::memory_order_release);
    return;
  }
  // A thread nobody started runs its loop now: it finds stopping set, calls both hooks (this
  // class's own by now) and ends.
  if (!m_thread.WaitForExit(Thread::kDefaultExitWaitMs)) {
    std::lock_guard<std::mutex> guard(loop.hookLock);
    loop.owner.store(nullptr, std::memory_order_release);
  }
}

ZQRESULT RetriggerableThreader::Trigger(const ConstRCPtr<LThreadWorker>& worker,
                                        const ConstRCPtr<LRefCountedObject>& parameter,
                                        int32_t priority) {
  Loop& loop = *m_loop.Address();
  if (loop.stopping.load(std::memory_order_acquire)) return E_FAIL;
  bool idle = false;
  if (!loop.busy.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) {
    // Busy: refused unless the thread is gone (it could not be created), which frees it.
    if (!m_thread.HasExited()) return E_FAIL;
  }
  if (!m_started.exchange(true, std::memory_order_acq_rel)) m_thread.Start();
  m_thread.SetPriority(priority);
  loop.worker = RCPtr<LThreadWorker>(worker.Address());
  loop.parameter = parameter;
  return loop.wake.Set() ? S_OK : E_FAIL;
}

bool RetriggerableThreader::IsBusy() {
  Loop& loop = *m_loop.Address();
  if (loop.busy.load(std::memory_order_acquire) && m_thread.HasExited()) {
    loop.busy.store(false, std::memory_order_release);
  }
  return loop.busy.load(std::memory_order_acquire);
}

int32_t RetriggerableThreader::GetLastResult() const {
  return m_loop->lastResult.load(std::memory_order_acquire);
}

uint32_t RetriggerableThreader::JobLoop(void* userData) {
  Loop& loop = *static_cast<Loop*>(userData);
  loop.CallHook(&RetriggerableThreader::OnThreadStart);
  while (!loop.stopping.load(std::memory_order_acquire)) {
    loop.wake.Wait(INFINITE);
    if (!loop.stopping.load(std::memory_order_acquire) && !loop.worker.IsNull()) {
      loop.lastResult.store(loop.worker->Run(loop.parameter), std::memory_order_release);
    }
    loop.parameter = nullptr;
    loop.worker = nullptr;
    loop.busy.store(false, std::memory_order_release);
  }
  loop.CallHook(&RetriggerableThreader::OnThreadStop);
  loop.Release();  // may free the record
  return 0;
}

}  // namespace ZQ
