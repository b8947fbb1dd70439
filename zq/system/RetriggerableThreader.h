// RetriggerableThreader.h: RetriggerableThreader, one thread that runs one job each time it
// is triggered and refuses a new job while the previous one runs.
//
// The owner (the root-module engine) embeds one and hands it jobs with Trigger: a worker and a
// parameter, run once on the threader's thread. A trigger while a job runs is refused
// (E_FAIL), not queued; IsBusy tells when the next one will be taken. The thread is started
// by the first trigger and kept for the threader's life; OnThreadStart and OnThreadStop run on
// it at the start and the end of its loop.
//
// A job's worker and parameter are held from the trigger until the job has run, and released
// on the threader's thread before busy clears, so a caller that sees busy clear may trigger
// again at once and Run always sees live objects. Destruction stops the loop and waits for the
// thread (up to 60,000 ms; see Thread.h), whether or not it was ever triggered.
//
// Threads: any thread may trigger; busy is claimed atomically, so of two triggers at once one
// is taken. The job itself runs on the threader's thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "zq/base/Event.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/system/Thread.h"
#include "zq/system/ThreadWorker.h"

namespace ZQ {

class RetriggerableThreader : public IStringable {
 public:
  // The thread is created suspended with its priority boost off; nothing runs yet.
  explicit RetriggerableThreader(const WideString& name = WideString());
  RetriggerableThreader(const RetriggerableThreader&) = delete;
  RetriggerableThreader& operator=(const RetriggerableThreader&) = delete;
  virtual ~RetriggerableThreader();

  // The name given at construction.
  WideString ToString() const override { return m_name; }
  // Run on the threader's thread at the start and the end of its loop; do nothing here.
  virtual void OnThreadStart() {}
  virtual void OnThreadStop() {}

  // Hands one job to the thread at `priority`. S_OK; E_FAIL while stopping, while the previous
  // job runs (the new worker and parameter are not kept), or when the wake-up fails.
  ZQRESULT Trigger(const ConstRCPtr<LThreadWorker>& worker,
                   const ConstRCPtr<LRefCountedObject>& parameter, int32_t priority);
  // Whether a job is pending or running. A threader whose thread could not be created reports
  // idle again (its jobs never run).
  bool IsBusy();
  // The result of the latest job.
  int32_t GetLastResult() const { return m_lastResult.load(std::memory_order_acquire); }
  const Thread& GetThread() const { return m_thread; }

 private:
  static uint32_t JobLoop(void* userData);

  std::atomic<bool> m_started{false};
  Thread m_thread;
  Event m_wake{true};
  std::atomic<bool> m_busy{false};
  std::atomic<bool> m_stopping{false};
  RCPtr<LThreadWorker> m_worker;              // the job's; empty between jobs
  ConstRCPtr<LRefCountedObject> m_parameter;  // the job's; empty between jobs
  std::atomic<int32_t> m_lastResult{0};
  const WideString m_name;
};

}  // namespace ZQ
