// The microsecond clock and the stopwatch on it.
#include "zq/system/Stopwatch.h"

#include <gtest/gtest.h>

namespace ZQ {
namespace {

// Spins until the clock has moved past `after`; the clock ticks every microsecond.
int64_t NextMicrosecond(int64_t after) {
  int64_t now = GetMicroseconds();
  while (now <= after) now = GetMicroseconds();
  return now;
}

TEST(StopwatchTest, ElapsedGrowsWhileRunningAndHoldsStillOnceStopped) {
  EXPECT_GE(GetMicroseconds(), 0);
  LStopwatch watch;
  EXPECT_FALSE(watch.IsRunning());
  EXPECT_EQ(watch.GetElapsed(), 0);
  watch.Start();
  EXPECT_TRUE(watch.IsRunning());
  const int64_t first = watch.GetElapsed();
  NextMicrosecond(GetMicroseconds());
  EXPECT_GT(watch.GetElapsed(), first);
  watch.Stop();
  const int64_t stopped = watch.GetElapsed();
  NextMicrosecond(GetMicroseconds());
  EXPECT_EQ(watch.GetElapsed(), stopped);
  EXPECT_GE(stopped, 1);
}

}  // namespace
}  // namespace ZQ
