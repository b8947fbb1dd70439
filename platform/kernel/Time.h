// Time.h: the kernel's clocks, all read from the executive's one clock (Executive.h), which
// is virtual in tests (it moves only when the test lets time pass) and real in programs.
// Implements: interrupt time (100 ns units since boot), system time (100 ns units since
// 1601-01-01, a fixed boot date plus interrupt time: this clock is never adjusted), tick
// count and time increment, the performance counter with its frequency, delays at
// PASSIVE_LEVEL, and timer-resolution requests.
// Enforces: a delay above APC_LEVEL is Violation::IrqlTooHigh.
// Adds: overflow-free conversions between counter ticks and 100 ns units, and counters of
// timer-resolution requests so tests can check that every request is withdrawn.
// Leaves out: time zones, time adjustments, the interrupt-time bias of a suspended machine.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Status.h"

namespace kernel {

inline constexpr int64_t kHundredNsPerSecond = 10'000'000;
inline constexpr int64_t kHundredNsPerMillisecond = 10'000;

// System time at interrupt time 0 (2025-01-01 00:00 UTC in 100 ns units since 1601).
inline constexpr int64_t kBootSystemTime = 133'801'632'000'000'000;

// The steady clock (CLOCK_MONOTONIC) in nanoseconds: the clock the real interrupt time runs
// on, and the one every process of the machine shares (the kernel host's wake page and
// records carry times on it).
inline int64_t SteadyClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Sleeps the calling thread until the steady clock reads `ns`, however often a signal wakes it:
// the real clock's absolute wait, for threads that keep a schedule beside the executive's.
inline void SleepUntilSteadyNs(int64_t ns) {
  const timespec at{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// A relative due time or time-out of `ms` milliseconds in the platform's convention
// (negative 100 ns units).
constexpr int64_t RelativeMilliseconds(int64_t ms) { return -ms * kHundredNsPerMillisecond; }

// counts at `frequency` per second to 100 ns units. Splitting whole seconds from the
// remainder keeps every product below 2^64 for frequencies up to 1.8 THz: a 10 MHz counter
// after 30 days holds 2.6e13 counts, and counts x 10^7 would be 2.6e20, past 2^64 = 1.8e19
// (the naive form overflows after about 21 days at 10 MHz, or 2 days at 100 MHz).
constexpr uint64_t CountsTo100ns(uint64_t counts, uint64_t frequency) {
  return (counts / frequency) * uint64_t(kHundredNsPerSecond) +
         (counts % frequency) * uint64_t(kHundredNsPerSecond) / frequency;
}

// The inverse: 100 ns units to counts at `frequency`, rounded down.
constexpr uint64_t HundredNsToCounts(uint64_t time, uint64_t frequency) {
  return (time / uint64_t(kHundredNsPerSecond)) * frequency +
         (time % uint64_t(kHundredNsPerSecond)) * frequency / uint64_t(kHundredNsPerSecond);
}

namespace detail {
// The executive's one clock, readable at any IRQL without the executive's lock: in virtual
// time the value the executive set, in real time the host's monotonic clock from where
// virtual time stood when real time began. Constant-initialised, so that it can be read
// before and after every static constructor and destructor.
struct Clock {
  std::atomic<ExecutiveMode> mode{ExecutiveMode::Virtual};
  std::atomic<uint64_t> virtualNow{0};
  std::atomic<int64_t> frequency{10'000'000};
  std::atomic<uint64_t> realBase{0};    // interrupt time when real time began
  std::atomic<int64_t> realEpochNs{0};  // steady clock (ns) when real time began
};
extern constinit Clock g_clock;
uint64_t RealInterruptTime();
inline uint64_t InterruptTime() {
  if (g_clock.mode.load(std::memory_order_acquire) == ExecutiveMode::Virtual) [[likely]] {
    return g_clock.virtualNow.load(std::memory_order_acquire);
  }
  return RealInterruptTime();
}
}  // namespace detail

// 100 ns units since boot. Any IRQL. (Out of line: a process that runs no executive, a
// client of the kernel host, supplies its own; code of the kernel layer's own reads
// detail::InterruptTime() inline.)
uint64_t QueryInterruptTime();
// 100 ns units since 1601-01-01 UTC. Any IRQL.
int64_t QuerySystemTime();
// Interrupt time less the steady clock's time, both in nanoseconds, for moving times from one
// clock to the other: the interrupt time is read between two readings of the steady clock,
// the closest pair of a few, so that a thread preempted between two bare reads does not shift
// every time moved with the offset by the length of the preemption. Inline, as it is for
// programs that supply their own QueryInterruptTime.
inline int64_t InterruptLessSteadyNs() {
  int64_t best = 0;
  int64_t bestSpan = INT64_MAX;
  for (int tries = 0; tries < 8 && bestSpan > 20'000; ++tries) {
    const int64_t before = SteadyClockNs();
    const int64_t interrupt = int64_t(QueryInterruptTime()) * 100;
    const int64_t after = SteadyClockNs();
    if (after - before < bestSpan) {
      bestSpan = after - before;
      best = interrupt - (before + bestSpan / 2);
    }
  }
  return best;
}

// Clock ticks since boot: interrupt time / QueryTimeIncrement(). Any IRQL.
uint64_t QueryTickCount();
// 100 ns units per clock tick (156250: 15.625 ms, the platform's default).
uint32_t QueryTimeIncrement();

// The performance counter, and its frequency in counts per second when frequency is not
// null. Any IRQL.
inline int64_t QueryPerformanceCounter(int64_t* frequency = nullptr) {
  const int64_t f = detail::g_clock.frequency.load(std::memory_order_relaxed);
  if (frequency != nullptr) *frequency = f;
  const uint64_t now = detail::InterruptTime();
  // At the default 10 MHz a count is 100 ns: no conversion.
  if (f == kHundredNsPerSecond) [[likely]] return int64_t(now);
  return int64_t(HundredNsToCounts(now, uint64_t(f)));
}

// Blocks the calling thread at PASSIVE_LEVEL (or APC_LEVEL) for `interval`: negative is
// relative in 100 ns units, positive an absolute system time. In virtual time the executive
// runs whatever falls due meanwhile. Returns STATUS_SUCCESS.
NTSTATUS DelayExecutionThread(int64_t interval);

// Asks for (set true) or withdraws (set false) a finer clock interrupt, in 100 ns units.
// Returns the resolution in effect afterwards. The clock of this layer is exact, so this
// changes nothing but the figures below.
uint32_t SetTimerResolution(uint32_t desiredTime, bool set);

struct TimerResolutionStats {
  uint64_t setRequests = 0;    // calls with set true
  uint64_t clearRequests = 0;  // calls with set false
  int64_t outstanding = 0;     // setRequests - clearRequests; 0 when every request is paired
  uint32_t resolution = 0;     // in effect now, 100 ns units
};
TimerResolutionStats GetTimerResolutionStats();
void ResetTimerResolutionStats();

}  // namespace kernel
