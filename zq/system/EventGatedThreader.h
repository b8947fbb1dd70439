// EventGatedThreader.h: LEventGatedThreader, a thread that runs its worker once every time
// a shared event lets it through.
//
// The owner (the device-communication object) creates it with its auto-reset LEvent, its
// worker and a parameter, and wakes it by signalling the event. Each signal that arrives while
// the worker waits or runs gives at most one further run: the event does not count signals,
// so three signals during a run give one run after it. A wait that times out or fails counts
// as a signal; a threader made without a gate runs nothing. The worker's OnThreadStart runs once
// before the first wait and OnThreadStop once after the last run, on the threader's thread.
//
// Destruction sets the stop flag, signals the event and waits for the thread (up to 60,000 ms;
// see Thread.h for a thread that does not finish). The owner should release the threader from
// another thread than the threader's own, and first, if the worker or the parameter holds the
// owner. A worker that releases the threader's last reference from inside Run is reported; the
// loop keeps what it uses (the gate, the worker, the parameter and its flags) in a record of
// its own that the thread holds too, so it then ends safely when Run returns: OnThreadStop
// runs, and the worker, the parameter and the gate are released on the threader's thread.
#pragma once

#include <cstdint>

#include "zq/base/Event.h"
#include "zq/base/RefCountedObject.h"
#include "zq/system/LEvent.h"
#include "zq/system/Thread.h"
#include "zq/system/ThreadWorker.h"

namespace ZQ {

class LEventGatedThreader : public virtual LRefCountedObject {
 public:
  // Stores the three references, waits without time-out, sets the thread's priority, turns
  // its priority boost off and starts it at once.
  LEventGatedThreader(const ConstRCPtr<LEvent>& gate, const ConstRCPtr<LThreadWorker>& worker,
                      const ConstRCPtr<LRefCountedObject>& parameter, int32_t priority);
  ~LEventGatedThreader() override;

  // Set while the worker's Run executes.
  bool IsInRun() const;
  // The result of the latest wait on the gate (WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED).
  uint32_t GetLastWaitResult() const;
  const Thread& GetThread() const { return m_thread; }

 private:
  struct Loop;  // what the loop uses; held by the threader and by its running thread
  static uint32_t GatedLoop(void* loop);

  const ConstRCPtr<Loop> m_loop;  // before the thread, which runs on it
  Thread m_thread;
};

}  // namespace ZQ
