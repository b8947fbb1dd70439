#include "tools/session/SchedulerSentinel.h"

#include <gtest/gtest.h>

namespace demo {
namespace {

// The histogram's percentiles and the stall list, fed wakes of known lateness: 1 us
// resolution below 10 ms, 1 ms above, the maximum exact, stalls kept with their due times.
TEST(SchedulerSentinelTest, PercentilesAndStallsOfKnownWakes) {
  SchedulerSentinel sentinel(std::chrono::milliseconds(1), false);
  for (int64_t i = 0; i < 1000; ++i) sentinel.Record(i * 1'000'000, i * 1'000);  // 0..999 us
  sentinel.Record(5'000'000'000, 37'400'000);     // a 37.4 ms stall
  sentinel.Record(6'000'000'000, 3'000'000'000);  // past the histogram's last bucket
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.wakes, 1002u);
  EXPECT_EQ(f.p50Ns, 500'000);
  EXPECT_EQ(f.p99Ns, 991'000);
  EXPECT_EQ(f.p999Ns, 37'000'000);  // the 1001st of 1002 wakes, in its 1 ms bucket
  EXPECT_EQ(f.maxNs, 3'000'000'000);
  ASSERT_EQ(f.stallCount, 2u);
  ASSERT_EQ(f.stalls.size(), 2u);
  EXPECT_EQ(f.stalls[0].dueNs, 5'000'000'000);
  EXPECT_EQ(f.stalls[0].lateNs, 37'400'000);
  EXPECT_FALSE(f.realTimePriority);  // no thread ran
}

TEST(SchedulerSentinelTest, KeepsCountingStallsPastTheListsBound) {
  SchedulerSentinel sentinel(std::chrono::milliseconds(1), false);
  for (size_t i = 0; i < SchedulerSentinel::kMaxStalls + 5; ++i) {
    sentinel.Record(int64_t(i) * 10'000'000, SchedulerSentinel::kStallNs);
  }
  sentinel.Record(0, SchedulerSentinel::kStallNs - 1);  // just under: not a stall
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.stallCount, SchedulerSentinel::kMaxStalls + 5);
  EXPECT_EQ(f.stalls.size(), SchedulerSentinel::kMaxStalls);
}

// A sentinel beside short buffers counts stalls from the threshold it is given.
TEST(SchedulerSentinelTest, CountsStallsFromItsThreshold) {
  SchedulerSentinel sentinel(std::chrono::microseconds(1451), false, std::chrono::microseconds(1451));
  sentinel.Record(0, 1'450'999);          // just under
  sentinel.Record(10'000'000, 1'451'000);  // at the threshold
  sentinel.Record(20'000'000, 3'000'000);  // under the default 4 ms, a stall here
  const SchedulerSentinel::Figures f = sentinel.Get();
  EXPECT_EQ(f.stallNs, 1'451'000);
  EXPECT_EQ(f.stallCount, 2u);
  ASSERT_EQ(f.stalls.size(), 2u);
  EXPECT_EQ(f.stalls[1].lateNs, 3'000'000);
}

}  // namespace
}  // namespace demo
