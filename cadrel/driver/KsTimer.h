// KsTimer.h: a periodic kernel timer whose callback runs at PASSIVE_LEVEL in a system work
// item, tied to the device's remove lock and PnP state.
//
// While armed (from a successful Start to Stop) the timer holds one acquisition of the
// device's remove lock; each firing takes one more in its DPC and gives it back when its work
// item has finished, so the device's Remove waits for every armed timer and every firing.
// A firing while the device is not Started does nothing; its work item calls the callback
// only if the timer is still armed and the device still Started.
//
// Start, Stop and SetCallback run at PASSIVE_LEVEL or DISPATCH_LEVEL. Start and Stop may
// overlap (a stop from the timer's own callback and the owner's, say): each changes the armed
// flag and sets or cancels the kernel timer under the timer's spin lock, so overlapping calls
// take effect one after the other, the timer is queued exactly while it counts itself armed,
// and the remove lock is taken once per arming and given back once per disarming.
// The callback runs at PASSIVE_LEVEL on a worker thread; it can run after Stop returned when
// its firing was already queued.
//
// Destruction (PASSIVE_LEVEL) stops the timer, flushes DPCs and waits until every firing in
// flight has finished its work item: a work item still queued for this timer must not find
// it freed. The firings in flight are counted with a bias of one that only the destructor
// removes, so the event that ends the wait is set exactly once, by whoever finishes last.
//
// Pool: one work-item block per firing, tag 'PTwk'.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/driver/RemoveLockHolder.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Timer.h"

namespace cadrel {

class KsTimer {
 public:
  using Callback = void (*)(void* context);

  KsTimer(IRemoveLockHolder* owner, uint32_t periodMs, Callback callback, void* context);
  virtual ~KsTimer();
  KsTimer(const KsTimer&) = delete;
  KsTimer& operator=(const KsTimer&) = delete;

  virtual void SetCallback(Callback callback, void* context);
  // Arms the timer (taking one remove-lock acquisition unless already armed; when that fails
  // the timer stays unarmed) and sets it to fire after periodMs and then every periodMs.
  // periodMs 0 keeps the current period. Starting an armed timer re-sets it.
  virtual void Start(uint32_t periodMs);
  // Disarms the timer, cancels it and gives back its remove-lock acquisition. Does not wait
  // for a firing already queued.
  virtual void Stop();

  bool IsArmed() const { return m_armed.load(); }
  uint32_t PeriodMs() const { return m_periodMs.load(); }

 private:
  static void TimerDpc(kernel::Dpc* dpc, void* context, void* argument1, void* argument2);
  static void WorkRoutine(kernel::DeviceObject* device, void* context);
  void FiringFinished();

  kernel::Timer m_timer;
  kernel::Dpc m_dpc;
  IRemoveLockHolder* m_owner;
  kernel::SpinLock m_lock{"KsTimer.arming"};  // armed flag, period and kernel timer change under it
  std::atomic<bool> m_armed{false};
  std::atomic<uint32_t> m_periodMs;
  Callback m_callback;
  void* m_context;
  std::atomic<int32_t> m_firingsInFlight{1};  // firings queued or running, plus the bias
  kernel::Event m_firingsDone{kernel::NotificationEvent, false};
};

}  // namespace cadrel
