#include "devices/Ramp24Blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "devices/SignalSource.h"

namespace devices {
namespace {

constexpr uint32_t kOffset = 0x100000;

// The ramp packed sample by sample, in a buffer of exactly its size (a write or read past its
// end is caught).
std::vector<uint8_t> Packed(uint32_t first, uint32_t frames, uint32_t channels) {
  std::vector<uint8_t> bytes(size_t(frames) * channels * 3);
  const AudioFormat format{channels, 3, 24};
  for (uint32_t f = 0; f < frames; ++f) {
    for (uint32_t c = 0; c < channels; ++c) {
      PackSample(RampSource::Sample(first + f, c, 24, kOffset), format,
                 &bytes[(size_t(f) * channels + c) * 3]);
    }
  }
  return bytes;
}

// Every length from 1 frame to past four periods of 48 bytes, starting 20 frames before a run
// of 256 ends (so that longer stretches cross into the next run), 3 frames before a lane
// wraps, or at the ramp's 0: the writer gives the packed samples, and the comparison finds every wrong byte at
// its own frame, whether it lies in a whole period, a vector after it, the last vector
// (which overlaps the one before) or a stretch shorter than a vector.
TEST(Ramp24BlocksTest, WritesAndComparesEveryLengthAcrossRunsAndWraps) {
  for (uint32_t channels : {1u, 2u, 4u}) {
    for (uint32_t first : {0x3456ECu, 0xFFFFFDu, 0x0FFFFDu, 0u}) {
      const uint32_t frameBytes = 3 * channels;
      Ramp24Blocks ramp(channels, kOffset);
      for (uint32_t frames = 1; frames <= 220 / frameBytes + 2; ++frames) {
        SCOPED_TRACE(testing::Message()
                     << channels << " channels, " << frames << " frames from " << first);
        const std::vector<uint8_t> expected = Packed(first, frames, channels);
        std::vector<uint8_t> written(expected.size());
        ASSERT_EQ(ramp.Write(first, written.data(), frames), frames);
        ASSERT_EQ(written, expected);
        // One channel's ramp passes 0, a silent frame to a checker: the comparison stops there.
        const uint32_t toZero = (0x1000000 - first) & 0xFFFFFF;
        const uint32_t zero = channels == 1 && toZero < frames ? toZero : frames;
        ASSERT_EQ(ramp.Match(first, expected.data(), frames), zero);
        for (size_t at = 0; at < expected.size(); ++at) {
          std::vector<uint8_t> wrong = expected;
          wrong[at] ^= 0x10;
          const uint32_t frame = uint32_t(at / frameBytes);
          ASSERT_EQ(ramp.Match(first, wrong.data(), frames), std::min(frame, zero))
              << "byte " << at;
        }
      }
    }
  }
}

// An offset whose low byte is not 0 is left to the callers' sample-by-sample paths.
TEST(Ramp24BlocksTest, LeavesOffsetsWithALowByteToTheCaller) {
  Ramp24Blocks ramp(2, 0x100001);
  std::vector<uint8_t> bytes(6 * 10);
  EXPECT_EQ(ramp.Write(5, bytes.data(), 10), 0u);
  EXPECT_EQ(ramp.Match(5, bytes.data(), 10), 0u);
}

}  // namespace
}  // namespace devices
