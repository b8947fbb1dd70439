// The driver's time helpers: counter readings in 100 ns units and nanoseconds across the
// counters a machine reaches (against 128-bit arithmetic), and delays that wait only where
// waiting is allowed.
#include "cadrel/driver/DriverTime.h"

#include <gtest/gtest.h>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {
namespace {

// Multiplies before dividing, so the result is rounded down just once. Thirty days at 3 GHz is
// about 7.8e15 ticks, and times 1e9 that is far beyond 64 bits. The frequency must not be 0.
uint64_t Scaled(uint64_t counter, uint64_t frequency, uint64_t unitsPerSecond) {
  return uint64_t((unsigned __int128)counter * unitsPerSecond / frequency);
}

TEST(DriverTimeTest, CounterReadingsConvertWithoutOverflow) {
  constexpr uint64_t kDay = 86'400;
  struct Case {
    const char* what;
    uint64_t frequency;
    uint64_t counter;
  };
  // The added ticks leave a part of a second, at most one tick short of a whole one, so a
  // conversion that drops the remainder is caught.
  const Case cases[] = {
      {"10 MHz after 30 days", 10'000'000, 10'000'000 * 30 * kDay + 9'999'999},
      {"3.579545 MHz after a year", 3'579'545, 3'579'545 * 365 * kDay + 1'234'567},
      {"3 GHz after 30 days", 3'000'000'000, 3'000'000'000 * 30 * kDay + 2'999'999'999},
      {"1 Hz", 1, 123'456'789},
      {"a counter of one tick", 10'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QpcTo100ns(c.frequency, c.counter), Scaled(c.counter, c.frequency, 10'000'000));
    EXPECT_EQ(QpcToNanoseconds(c.frequency, c.counter), Scaled(c.counter, c.frequency, 1'000'000'000));
  }
  // A zero frequency must give 0 instead of a division by zero.
  EXPECT_EQ(QpcTo100ns(0, 42), 0u);
  EXPECT_EQ(QpcToNanoseconds(0, 42), 0u);
}

TEST(DriverTimeTest, DelaysWaitAtPassiveLevelOnly) {
  kernel::ScopedVirtualTime time;
  const uint64_t start = kernel::QueryInterruptTime();
  DelayMilliseconds(25);
  EXPECT_EQ(kernel::QueryInterruptTime() - start, 25u * 10'000);
  DelayMilliseconds(0);
  DelayMilliseconds(-5);
  {
    kernel::ScopedDispatchLevel dispatch;
    DelayMilliseconds(25);
  }
  // Still measured from the first start: the zero, negative and dispatch-level calls must add
  // nothing to the 250,000 units of the first delay.
  EXPECT_EQ(kernel::QueryInterruptTime() - start, 25u * 10'000);
}

}  // namespace
}  // namespace cadrel
