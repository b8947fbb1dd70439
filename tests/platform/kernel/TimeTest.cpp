/*
 * Checks the kernel time functions on virtual time, so delays of seconds cost no real waiting and
 * expected values can be exact. A test that reads a clock first creates a ScopedVirtualTime, which
 * can set the starting time in 100 ns units and the counter frequency. The timer resolution counts
 * outlive a single test, so the test that uses them resets them before and after.
 */
#include "platform/kernel/Time.h"

#include <gtest/gtest.h>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

constexpr uint64_t kThirtyDays = 30ull * 24 * 3600 * kHundredNsPerSecond;

TEST(TimeTest, CounterConvertsTo100nsWithoutOverflowAfterThirtyDays) {
  struct Case {
    const char* what;
    int64_t frequency;
  };
  const Case cases[] = {
      {"10 MHz, the usual counter", 10'000'000},
      {"3.579545 MHz, the ACPI timer", 3'579'545},
      {"24 MHz", 24'000'000},
      {"1 GHz", 1'000'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The extra 1234567 units (0.1234567 s) leave a part of a second in the counter, so the
    // conversion has a remainder to carry: about 441,918 counts at 3,579,545 Hz.
    ScopedVirtualTime time({kThirtyDays + 1234567, c.frequency});
    int64_t frequency = 0;
    int64_t counter = QueryPerformanceCounter(&frequency);
    ASSERT_EQ(frequency, c.frequency);
    // The naive counter x 10^7 / frequency would have wrapped here.
    ASSERT_GT(uint64_t(counter), UINT64_MAX / uint64_t(kHundredNsPerSecond));
    uint64_t converted = CountsTo100ns(uint64_t(counter), uint64_t(frequency));
    uint64_t now = QueryInterruptTime();
    EXPECT_LE(converted, now);
    // Rounding down twice loses less than one counter period and one unit.
    EXPECT_LT(now - converted, uint64_t(kHundredNsPerSecond / frequency) + 2);
  }
}

TEST(TimeTest, ClocksFollowVirtualTimeAndDelaysLetItPass) {
  ScopedVirtualTime time({kThirtyDays, 10'000'000});
  uint64_t start = QueryInterruptTime();
  EXPECT_EQ(QuerySystemTime(), kBootSystemTime + int64_t(start));
  EXPECT_EQ(QueryTickCount(), start / QueryTimeIncrement());

  EXPECT_EQ(DelayExecutionThread(RelativeMilliseconds(100)), STATUS_SUCCESS);
  EXPECT_EQ(QueryInterruptTime(), start + 100 * 10'000);
  // At 10 MHz one count is one 100 ns unit, so the counter equals the interrupt time without
  // conversion.
  EXPECT_EQ(QueryPerformanceCounter(), int64_t(start + 100 * 10'000));

  // An absolute delay ends at that system time.
  int64_t until = QuerySystemTime() + 5 * kHundredNsPerSecond;
  EXPECT_EQ(DelayExecutionThread(until), STATUS_SUCCESS);
  EXPECT_EQ(QuerySystemTime(), until);
}

TEST(TimeTest, DelayAtDispatchLevelIsReported) {
  ScopedVirtualTime time;
  ScopedViolationCapture capture;
  uint64_t start = QueryInterruptTime();
  {
    ScopedDispatchLevel dispatch;
    (void)DelayExecutionThread(RelativeMilliseconds(10));
  }
  EXPECT_EQ(capture.Count(Violation::IrqlTooHigh), 1u);
  // The reported delay must not let time pass either.
  EXPECT_EQ(QueryInterruptTime(), start);
}

TEST(TimeTest, TimerResolutionRequestsAreCountedInPairs) {
  ResetTimerResolutionStats();
  EXPECT_EQ(SetTimerResolution(10000, true), 10000u);
  EXPECT_EQ(GetTimerResolutionStats().outstanding, 1);
  EXPECT_EQ(SetTimerResolution(0, false), QueryTimeIncrement());
  TimerResolutionStats stats = GetTimerResolutionStats();
  EXPECT_EQ(stats.setRequests, 1u);
  EXPECT_EQ(stats.clearRequests, 1u);
  EXPECT_EQ(stats.outstanding, 0);
  // A withdrawal without a request shows up as a negative balance.
  SetTimerResolution(0, false);
  EXPECT_EQ(GetTimerResolutionStats().outstanding, -1);
  // Without this the balance of -1 would carry over into later users of the counts.
  ResetTimerResolutionStats();
}

}  // namespace
}  // namespace kernel
