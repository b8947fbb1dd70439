// Timer.cpp: timer objects over the executive's timer queue; see Timer.h.
#include "platform/kernel/Timer.h"

#include <atomic>

#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

using detail::Core;
using detail::TheCore;

namespace {

struct TimerInterception {
  std::atomic<ScopedTimerInterceptor::Interceptor> interceptor{nullptr};
  std::atomic<void*> context{nullptr};
};

TimerInterception& Interception() {
  static TimerInterception interception;  // trivially destructible
  return interception;
}

void Intercept(Timer* timer) {
  // The acquire load pairs with the store in the constructor: a thread that sees the interceptor
  // also sees the context stored before it.
  if (auto interceptor = Interception().interceptor.load(std::memory_order_acquire)) [[unlikely]] {
    interceptor(timer, Interception().context.load());
  }
}

}  // namespace

ScopedTimerInterceptor::ScopedTimerInterceptor(Interceptor interceptor, void* context) {
  // The context goes in first, because a non-null interceptor is what makes Intercept read it.
  Interception().context.store(context);
  Interception().interceptor.store(interceptor);
}

ScopedTimerInterceptor::~ScopedTimerInterceptor() {
  // Removal runs in the reverse order. It stores null and does not bring back an earlier
  // interceptor, hence one at a time.
  Interception().interceptor.store(nullptr);
  Interception().context.store(nullptr);
}

Timer::~Timer() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // The timer is already unlinked when the report is made, so if a capture lets the report return,
  // the queue keeps no pointer to the dying object.
  if (core.RemoveTimer(*this)) {
    ReportViolation(Violation::ObjectInUse, "timer %p destroyed while queued",
                    static_cast<void*>(this));
  }
}

void Timer::Initialize() {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  if (core.RemoveTimer(*this)) {
    ReportViolation(Violation::ObjectInUse, "timer %p initialised while queued",
                    static_cast<void*>(this));
  }
  // m_due is left as it was, since it has meaning only while the timer is queued.
  m_signalled = false;
  m_dpc = nullptr;
  m_period = 0;
}

bool Timer::SetEx(int64_t dueTime, int32_t periodMs, Dpc* dpc) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "setting a timer");
  // Called before the dispatcher lock is taken, so an interceptor that blocks this thread does not
  // stop others from using timers.
  Intercept(this);
  if (periodMs < 0) {
    ReportViolation(Violation::Other, "timer %p set with the negative period %d ms",
                    static_cast<void*>(this), periodMs);
    // Reached only under a capture. Left negative, the period would convert to a huge unsigned
    // value in the multiplication below.
    periodMs = 0;
  }
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // The timer must leave the queue before m_due changes: the queue is ordered by due time, and
  // editing a linked entry would break that order. The result also tells the caller whether this
  // call moved a pending timer.
  bool wasQueued = core.RemoveTimer(*this);
  m_due = core.DeadlineOf(dueTime);  // same convention as a wait's time-out
  // Widened before multiplying, so even the largest int32_t period fits. 10 ms becomes 100000
  // units.
  m_period = uint64_t(periodMs) * uint64_t(kHundredNsPerMillisecond);
  m_dpc = dpc;
  // Setting the timer again clears the mark of an earlier expiry, so ReadState speaks only of the
  // latest setting.
  m_signalled = false;
  core.InsertTimer(*this);
  return wasQueued;
}

// Follows the same remove, fill, insert sequence as SetEx, but takes both times unconverted and
// calls no interceptor. A period of 1250 is 125 microseconds, which SetEx cannot express in whole
// milliseconds.
bool Timer::SetAtInterruptTime(uint64_t interruptTime, uint64_t period100ns, Dpc* dpc) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "setting a timer");
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  bool wasQueued = core.RemoveTimer(*this);
  m_due = interruptTime;
  m_period = period100ns;
  m_dpc = dpc;
  m_signalled = false;
  core.InsertTimer(*this);
  return wasQueued;
}

bool Timer::Cancel() {
  AssertIrqlAtMost(DISPATCH_LEVEL, "cancelling a timer");
  Intercept(this);
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return core.RemoveTimer(*this);
}

bool Timer::IsQueued() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  // A snapshot: the timer may expire or be set by another thread as soon as the lock is released.
  return m_queued;
}

bool Timer::ReadState() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return m_signalled;
}

uint64_t Timer::DueInterruptTime() const {
  Core& core = TheCore();
  std::lock_guard<detail::DispatcherLock> guard(core.lock);
  return m_due;
}

}  // namespace kernel
