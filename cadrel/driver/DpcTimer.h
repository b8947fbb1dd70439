// DpcTimer.h: a one-shot or periodic kernel timer whose callback runs directly in the DPC at
// DISPATCH_LEVEL, tied to the device's remove lock and PnP state.
//
// While armed (from a successful Start to Cancel) the timer holds one acquisition of the
// device's remove lock; each firing takes one more around the callback, and calls it only
// while the device is Started.
//
// Start and Cancel run at PASSIVE_LEVEL or DISPATCH_LEVEL and may overlap: each changes the
// armed flag and sets or cancels the kernel timer under the timer's spin lock, so overlapping
// calls take effect one after the other, the timer is queued only while it counts itself
// armed, and the remove lock is taken once per arming and given back once per disarming. Cancel does not wait for a DPC that is queued or running (as the kernel's timer
// cancel does not): an owner that must know the callback has finished waits for that itself.
// Destruction cancels and, at PASSIVE_LEVEL, flushes DPCs, so a firing already queued never
// runs on a freed timer.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/RemoveLockHolder.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Timer.h"

namespace cadrel {

class DpcTimer {
 public:
  using Callback = void (*)(void* context);

  DpcTimer(IRemoveLockHolder* owner, Callback callback, void* context);
  ~DpcTimer();
  DpcTimer(const DpcTimer&) = delete;
  DpcTimer& operator=(const DpcTimer&) = delete;

  // dueTime100ns: its magnitude is the delay (relative) or the system time (absolute); the
  // sign is not looked at, so -10000 and 10000 both mean 1 ms. Periodic timers repeat every
  // |dueTime100ns| / 10000 ms. Returns false when the remove lock cannot be acquired (the
  // timer stays unarmed), else whether the timer was already queued.
  bool Start(int64_t dueTime100ns, bool relative, bool periodic);
  // When armed: disarms, cancels and gives back the remove-lock acquisition; returns whether
  // the timer was queued. Unarmed: false, and nothing is released.
  bool Cancel();

  bool IsArmed() const { return m_armed.load(); }
  // 100 ns units from the performance counter at Start; 0 after a firing or Cancel.
  uint64_t StartTime100ns() const { return m_startTime100ns.load(); }
  uint64_t Interval100ns() const { return m_interval100ns.load(); }

 private:
  static void TimerDpc(kernel::Dpc* dpc, void* context, void* argument1, void* argument2);

  IRemoveLockHolder* m_owner;
  kernel::Timer m_timer;
  kernel::Dpc m_dpc;
  kernel::SpinLock m_lock{"DpcTimer.arming"};  // armed flag and kernel timer change under it
  std::atomic<bool> m_armed{false};
  std::atomic<uint64_t> m_startTime100ns{0};
  std::atomic<uint64_t> m_interval100ns{0};  // |due time| given to Start
  Callback m_callback;
  void* m_context;
};

}  // namespace cadrel
