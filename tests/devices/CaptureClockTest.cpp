/*
 * Tests how a capture clock turns milliseconds into whole sample frames. FramesBefore gives the
 * running total and FramesInMillisecond one step of it, and the tests hold the two to the same
 * sums under drift and after changes of rate. The last test covers the static split of a
 * millisecond's frames over its USB packets, which needs no clock.
 */
#include "devices/CaptureClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace devices {
namespace {

// 44100 Hz is 44.1 frames per millisecond, so ten of them must hold nine 44s and one 45: 396 + 45
// = 441.
TEST(CaptureClockTest, At44100EveryTenMillisecondsHold441FramesOverALongRun) {
  CaptureClock clock(44100);
  // Start far into the run: the count must not drift however long the device has been on.
  const uint64_t start = 3'000'000'000ull;
  for (uint64_t block = 0; block < 1000; ++block) {
    uint32_t frames = 0;
    for (uint64_t ms = 0; ms < 10; ++ms) {
      const uint32_t n = clock.FramesInMillisecond(start + block * 10 + ms);
      ASSERT_TRUE(n == 44 || n == 45) << n;
      frames += n;
    }
    ASSERT_EQ(frames, 441u) << "block " << block;
  }
}

TEST(CaptureClockTest, DriftScalesTheRateExactly) {
  struct Case {
    const char* what;
    uint32_t rate;
    int64_t ppb;
    uint64_t seconds;
    uint64_t frames;
  };
  // Drift is in parts per billion. -250'000 scales 48000 by 0.99975 to 47988 frames per second, or
  // 479'880 in 10 s.
  const Case cases[] = {
      {"+100 ppm at 44100 Hz", 44100, 100'000, 100, 4'410'441},  // 44104.41 per second
      {"-250 ppm at 48000 Hz", 48000, -250'000, 10, 479'880},
      {"no drift at 96000 Hz", 96000, 0, 3, 288'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(CaptureClock(c.rate, c.ppb).FramesBefore(c.seconds * 1000), c.frames);
    // Millisecond by millisecond (the running total), to the same frame.
    CaptureClock clock(c.rate, c.ppb);
    uint64_t sum = 0;
    for (uint64_t ms = 0; ms < c.seconds * 1000; ++ms) sum += clock.FramesInMillisecond(ms);
    EXPECT_EQ(sum, c.frames);
  }
}

TEST(CaptureClockTest, ChangesApplyFromTheirMillisecondWithoutLosingFrames) {
  CaptureClock clock(44100);
  const uint64_t before = clock.FramesBefore(5);  // 220.5 -> 220
  clock.SetRate(48000, 5);
  EXPECT_EQ(clock.FramesBefore(5), before);
  EXPECT_EQ(clock.FramesInMillisecond(5), 48u);
  clock.SetDriftPpb(1'000'000'000, 10);  // double speed from ms 10
  EXPECT_EQ(clock.FramesInMillisecond(10), 96u);
  // The total carries on from the old rate: 220 + 240 for milliseconds 5 to 9 + 96 = 556.
  EXPECT_EQ(clock.FramesBefore(11), before + 5 * 48 + 96);
}

// In each case the packets add up to the frame count and differ by at most one frame.
TEST(CaptureClockTest, SplitsAMillisecondOverItsPackets) {
  struct Case {
    uint32_t frames, packets;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {44, 8, {6, 5, 6, 5, 6, 5, 6, 5}},
      {45, 8, {6, 6, 6, 5, 6, 5, 6, 5}},
      {48, 8, {6, 6, 6, 6, 6, 6, 6, 6}},
      {45, 4, {11, 11, 12, 11}},
      {44, 1, {44}},
      {3, 8, {0, 0, 1, 0, 1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.frames << " frames over " << c.packets);
    // The size of the output tells SplitOverPackets how many packets to fill.
    std::vector<uint32_t> out(c.packets);
    CaptureClock::SplitOverPackets(c.frames, out);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
}  // namespace devices
