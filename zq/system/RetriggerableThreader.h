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
// The loop keeps what it uses (the wake event, the flags, the job) in a record of its own that
// the thread holds too, so it never touches a threader that has gone: a job that destroys the
// threader's owner (the threader destroyed on its own thread, which Thread reports) ends when
// Run returns, and its references are released on the threader's thread. The threader's own
// OnThreadStop is not called then, nor after a thread that was abandoned, since the object
// it belongs to is gone.
//
// Threads: any thread may trigger; busy is claimed atomically, so of two triggers at once one
// is taken. The job itself runs on the threader's thread only.
#pragma once

#include <atomic>
#include <cstdint>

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
  int32_t GetLastResult() const;
  const Thread& GetThread() const { return m_thread; }

 private:
  struct Loop;  // what the loop uses; held by the threader and by its thread
  static uint32_t JobLoop(void* loop);

  std::atomic<bool> m_started{false};
  const ConstRCPtr<Loop> m_loop;  // before the thread, which runs on it
  Thread m_thread;
  const WideString m_name;
};

}  // namespace ZQ
