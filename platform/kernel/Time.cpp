// Time.cpp: the kernel's clocks over the executive's clock; see Time.h.
#include "platform/kernel/Time.h"

#include <mutex>

#include "platform/kernel/ExecutiveCore.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/SpinLock.h"

namespace kernel {

using detail::Core;
using detail::TheCore;

namespace {

constexpr uint32_t kTimeIncrement = 156250;     // 15.625 ms
constexpr uint32_t kFinestResolution = 5000;    // 0.5 ms

struct ResolutionState {
  std::mutex lock;
  TimerResolutionStats stats;
};

ResolutionState& Resolution() {
  // Leaking the state keeps its mutex usable for calls made during static destruction.
  static ResolutionState* state = new ResolutionState;  // never destroyed
  return *state;
}

}  // namespace


uint64_t QueryInterruptTime() { return detail::InterruptTime(); }
int64_t QuerySystemTime() { return kBootSystemTime + int64_t(TheCore().Now()); }

// Rounds down to whole ticks: interrupt time 312499 is still tick 1, and 312500 is tick 2.
uint64_t QueryTickCount() { return TheCore().Now() / kTimeIncrement; }

uint32_t QueryTimeIncrement() { return kTimeIncrement; }


NTSTATUS DelayExecutionThread(int64_t interval) {
  AssertIrqlAtMost(APC_LEVEL, "a delay");
  // When the check above reports and returns, the delay is skipped rather than blocking at a
  // raised IRQL. The caller still gets STATUS_SUCCESS.
  if (CurrentIrql() > APC_LEVEL) return STATUS_SUCCESS;
  Core& core = TheCore();
  detail::DispatcherHeld held(core.lock);
  // The waiter lives on this stack frame, so nothing may refer to it once Block has returned.
  detail::Waiter waiter;
  waiter.deadline = core.DeadlineOf(interval);
  waiter.thread = CurrentThreadToken();
  core.Block(held, waiter);
  return STATUS_SUCCESS;
}

uint32_t SetTimerResolution(uint32_t desiredTime, bool set) {
  ResolutionState& state = Resolution();
  std::lock_guard<std::mutex> guard(state.lock);
  if (set) {
    ++state.stats.setRequests;
    // Clamps the request to 5000..156250: 1000 becomes 5000, 10000 stays, 200000 becomes 156250.
    // The latest set request replaces the resolution of the one before it.
    uint32_t wanted = desiredTime < kFinestResolution ? kFinestResolution : desiredTime;
    state.stats.resolution = wanted > kTimeIncrement ? kTimeIncrement : wanted;
  } else {
    // A withdrawal ignores desiredTime; the resolution stays as it was until the balance below
    // reaches zero.
    ++state.stats.clearRequests;
  }
  // Both counts are converted to signed before subtracting, so one set and two clears give -1
  // instead of wrapping.
  state.stats.outstanding = int64_t(state.stats.setRequests) - int64_t(state.stats.clearRequests);
  if (state.stats.outstanding <= 0) state.stats.resolution = kTimeIncrement;
  return state.stats.resolution;
}

TimerResolutionStats GetTimerResolutionStats() {
  ResolutionState& state = Resolution();
  std::lock_guard<std::mutex> guard(state.lock);
  TimerResolutionStats stats = state.stats;
  // The stored resolution is 0 until the first SetTimerResolution call and again after a reset.
  // The default is filled in on the copy only, leaving the shared record alone.
  if (stats.resolution == 0) stats.resolution = kTimeIncrement;
  return stats;
}

void ResetTimerResolutionStats() {
  ResolutionState& state = Resolution();
  std::lock_guard<std::mutex> guard(state.lock);
  // Forgets outstanding requests too, so withdrawing a request made before the reset counts as -1.
  state.stats = TimerResolutionStats{};
}

}  // namespace kernel
