// Timer.h: the kernel's timers: one-shot or periodic, each with an optional DPC that is
// queued when it expires.
// Implements: initialise, set with a due time (negative: relative, in 100 ns units;
// positive: an absolute system time) and an optional period in milliseconds, cancel, and
// whether it is queued. Setting a queued timer moves it and answers true. Cancel takes the
// timer off the timer queue and answers whether it was there; it does NOT wait for a DPC
// that is already queued or running (as on the platform, a DPC queued by an expiry still
// runs): code that must know the DPC has finished calls FlushQueuedDpcs (Dpc.h) or waits on
// its own event. A periodic timer's next expiry is its previous due time plus the period,
// so it does not drift.
// The record is the caller's (a KTIMER embedded in its owner); the executive links it into
// its time-ordered queue and never allocates. Timers due at the same time expire in the
// order they were set.
// Enforces: destroying or re-initialising a queued timer is Violation::ObjectInUse (the timer
// is taken off the queue); a negative period is Violation::Other (the timer is set one-shot).
// Adds: SetAtInterruptTime, a due time on the interrupt-time clock with a period in 100 ns
// units, for simulated hardware that schedules events at exact instants (a USB frame every
// millisecond, a completion at a given microframe).
// Adds, for tests that must show a race deterministically: ScopedTimerInterceptor, called on
// the calling thread at the start of every SetEx (and Set) and Cancel, before the timer
// changes state. It may block that thread while another one runs, which stands for a thread
// preempted (or a slower processor) right before it sets or cancels a timer.
// Leaves out: waiting on a timer, tolerable delay, high-resolution timers.
#pragma once

#include <cstdint>

#include "platform/kernel/Dpc.h"
#include "platform/kernel/ListEntry.h"

namespace kernel {

class Timer {
 public:
  Timer() = default;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Initialize();

  // One-shot. Returns true when the timer was queued before the call. Any IRQL up to
  // DISPATCH_LEVEL.
  bool Set(int64_t dueTime, Dpc* dpc = nullptr) { return SetEx(dueTime, 0, dpc); }
  // periodMs 0: one-shot; otherwise the timer expires again every periodMs milliseconds.
  bool SetEx(int64_t dueTime, int32_t periodMs, Dpc* dpc = nullptr);
  // Due at an interrupt time (QueryInterruptTime units); period100ns 0: one-shot.
  bool SetAtInterruptTime(uint64_t interruptTime, uint64_t period100ns, Dpc* dpc);

  // Returns true when the timer was queued. Never waits.
  bool Cancel();

  bool IsQueued() const;
  // True once the timer has expired since it was last set (the platform's signal state).
  bool ReadState() const;
  // When it is due next, in interrupt time (meaningful while queued).
  uint64_t DueInterruptTime() const;

 private:
  friend struct detail::Core;
  friend struct detail::ExecutiveAccess;

  ListEntry m_link;  // in the executive's timer queue, by due time
  uint64_t m_due = 0;     // interrupt time
  uint64_t m_period = 0;  // 100 ns units, 0 for one-shot
  Dpc* m_dpc = nullptr;
  bool m_queued = false;
  bool m_signalled = false;
};

// Installs an interceptor for its lifetime (one at a time; install and remove it while no
// other thread sets or cancels timers). The interceptor runs at the caller's IRQL with no
// kernel lock held by the kernel layer; it must not set or cancel timers itself.
class ScopedTimerInterceptor {
 public:
  using Interceptor = void (*)(Timer* timer, void* context);
  ScopedTimerInterceptor(Interceptor interceptor, void* context);
  ~ScopedTimerInterceptor();
  ScopedTimerInterceptor(const ScopedTimerInterceptor&) = delete;
  ScopedTimerInterceptor& operator=(const ScopedTimerInterceptor&) = delete;
};

}  // namespace kernel
