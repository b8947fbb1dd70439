#include "tools/session/RampCheck.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace demo {
namespace {

// `count` frames of the ramp from `first` on, `channels` 24-bit samples each, in a buffer of
// exactly that size (so that a read past its end is caught).
std::vector<uint8_t> Ramp(uint32_t first, uint32_t count, uint32_t channels) {
  std::vector<uint8_t> bytes(size_t(count) * channels * 3);
  for (uint32_t f = 0; f < count; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      Write24(&bytes[(size_t(f) * channels + c) * 3], (first + f + c * kChannelOffset) & kRampMask);
    }
  }
  return bytes;
}

// Every channel count the check has a path for, each through the same faults: a clean run
// across the 24-bit wrap fed in two batches (and again as three runs at once), a jump of the
// whole stream, and one channel out of step in a middle frame and in a batch's last frame
// (read apart from the others).
TEST(RampCheckTest, FollowsTheRampAndCountsEachFaultOnEveryChannelCount) {
  enum class Fault { None, Jump, MiddleChannel, LastChannel };
  for (uint32_t channels : {1u, 2u, 3u, 4u, 6u}) {
    for (Fault fault : {Fault::None, Fault::Jump, Fault::MiddleChannel, Fault::LastChannel}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, fault " << int(fault));
      constexpr uint32_t kFrames = 12;
      const uint32_t first = kRampMask - 4;  // wraps within the first batch
      std::vector<uint8_t> a = Ramp(first, kFrames, channels);
      std::vector<uint8_t> b = Ramp(first + kFrames, kFrames, channels);
      if (fault == Fault::Jump) b = Ramp(first + kFrames + 5, kFrames, channels);
      const uint32_t channel = channels - 1;
      if (fault == Fault::MiddleChannel) Write24(&b[(5 * channels + channel) * 3], 0x123456);
      if (fault == Fault::LastChannel) Write24(&b[((kFrames - 1) * channels + channel) * 3], 0x123456);

      RampCheck check;
      check.Frames(a.data(), kFrames, channels);
      check.Frames(b.data(), kFrames, channels);
      const RampCheck::Figures f = check.Get();
      // The same frames as runs of a millisecond's packets, under one lock, count the same.
      RampCheck runs;
      const RampCheck::Run parts[] = {
          {a.data(), 5}, {a.data() + size_t(5) * channels * 3, kFrames - 5}, {b.data(), kFrames}};
      runs.Runs(parts, 3, channels);
      auto counts = [](const RampCheck::Figures& x) {
        return std::tuple(x.frames, x.rampFrames, x.silentFrames, x.discontinuities,
                          x.skippedFrames, x.inconsistentFrames, x.lastValue);
      };
      EXPECT_EQ(counts(runs.Get()), counts(f));
      EXPECT_EQ(f.frames, 2 * kFrames);
      EXPECT_EQ(f.firstValue, first);
      // With one channel the ramp's 0 is a silent frame (and a changed sample a jump).
      EXPECT_EQ(f.silentFrames, channels == 1 ? 1u : 0u);
      if (channels == 1) continue;
      EXPECT_EQ(f.rampFrames, 2 * kFrames);
      EXPECT_EQ(f.discontinuities, fault == Fault::Jump ? 1u : 0u);
      EXPECT_EQ(f.skippedFrames, fault == Fault::Jump ? 5u : 0u);
      EXPECT_EQ(f.inconsistentFrames,
                fault == Fault::MiddleChannel || fault == Fault::LastChannel ? 1u : 0u);
      EXPECT_EQ(f.lastValue,
                (first + 2 * kFrames - 1 + (fault == Fault::Jump ? 5 : 0)) & kRampMask);
    }
  }
}

// The channel counts compared 16 bytes at a time: one wrong byte anywhere (in a whole period
// of the pattern, a vector after it or the last vector, in the first run or the second, before
// or after the ramp's low byte wraps) is one bad sample, and a frame dropped anywhere is one
// jump of one frame.
TEST(RampCheckTest, FindsOneWrongByteOrOneDroppedFrameAnywhereInABlock) {
  constexpr uint32_t kFirst = 0x3456FD;  // the low byte wraps after 3 frames
  for (uint32_t channels : {1u, 2u, 4u}) {
    const uint32_t frames = 4 / channels * 5 + (channels == 4 ? 0 : 1);
    const uint32_t split = 3;  // the stream comes in two runs
    const size_t frameBytes = size_t(3) * channels;
    const std::vector<uint8_t> clean = Ramp(kFirst, frames, channels);
    for (size_t at = 0; at < clean.size(); ++at) {
      const uint32_t frame = uint32_t(at / frameBytes);
      const uint32_t channel = uint32_t(at % frameBytes / 3);
      SCOPED_TRACE(testing::Message() << channels << " channels, byte " << at);
      std::vector<uint8_t> bytes = clean;
      bytes[at] ^= 0x40;
      RampCheck check;
      const RampCheck::Run runs[] = {{bytes.data(), split},
                                     {bytes.data() + split * frameBytes, frames - split}};
      check.Runs(runs, 2, channels);
      const RampCheck::Figures f = check.Get();
      EXPECT_EQ(f.frames, frames);
      EXPECT_EQ(f.rampFrames, frames);
      // Channel 0 carries the frame's value: a changed one is a jump there and back (none
      // back from the first frame, which sets the start, or from the last).
      const uint32_t jumps = channel != 0 ? 0 : (frame != 0) + (frame + 1 < frames);
      EXPECT_EQ(f.discontinuities, jumps);
      EXPECT_EQ(f.inconsistentFrames, channels > 1 ? 1u : 0u);
    }
    for (uint32_t dropped = 1; dropped + 1 < frames; ++dropped) {
      SCOPED_TRACE(testing::Message() << channels << " channels, frame " << dropped << " dropped");
      std::vector<uint8_t> bytes = clean;
      bytes.erase(bytes.begin() + dropped * frameBytes, bytes.begin() + (dropped + 1) * frameBytes);
      RampCheck check;
      check.Frames(bytes.data(), frames - 1, channels);
      const RampCheck::Figures f = check.Get();
      EXPECT_EQ(f.rampFrames, frames - 1);
      EXPECT_EQ(f.discontinuities, 1u);
      EXPECT_EQ(f.skippedFrames, 1u);
      EXPECT_EQ(f.inconsistentFrames, 0u);
    }
  }
}

}  // namespace
}  // namespace demo
