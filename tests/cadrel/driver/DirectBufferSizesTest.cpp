// The direct client's buffer-size arithmetic: the nearest valid size on a granular grid and
// on a doubling one, the ends of the range, limits from a device that would make a walk
// endless, and how a half is cut into blocks.
#include <gtest/gtest.h>

#include <string>

#include "cadrel/driver/DirectBufferSizes.h"

namespace cadrel {
namespace {

TEST(DirectBufferSizesTest, NearestSizeOnTheGridOrTheEnds) {
  struct Case {
    uint32_t request;
    BufferSizeLimits limits;
    uint32_t nearest;
  };
  const BufferSizeLimits at48k{16, 4096, 16};
  const BufferSizeLimits doubling{64, 4096, 0};
  const Case cases[] = {
      {100, at48k, 96},    // nearer below
      {104, at48k, 112},   // a tie goes up
      {112, at48k, 112},   // on the grid
      {10, at48k, 16},     // below the minimum
      {16, at48k, 16},
      {5000, at48k, 4096}, // above the maximum
      {4096, at48k, 4096},
      {100, doubling, 128},
      {96, doubling, 128},  // 64 and 128 are equally near
      {80, doubling, 64},
      {256, doubling, 256},
      {3000, doubling, 2048},
      // A half of 100 frames bounds the range off the grid: below it the grid answers, past
      // the last grid step below the maximum nothing does.
      {90, {16, 100, 16}, 96},
      {99, {16, 100, 16}, 0},
      {100, {16, 100, 16}, 100},
      // The grid may start off a power of two, and a negative granularity doubles.
      {50, {24, 4096, -1}, 48},
      // A minimum of 0 cannot double.
      {50, {0, 4096, 0}, 0},
      {0, {0, 4096, 0}, 0},
      // While streaming without a size of its own the range is empty.
      {1, {1, 0, 0}, 1},
      {64, {1, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("request " + std::to_string(c.request) + ", minimum " +
                 std::to_string(c.limits.minimum) + ", maximum " + std::to_string(c.limits.maximum) +
                 ", granularity " + std::to_string(c.limits.granularity));
    EXPECT_EQ(NearestBufferSize(c.request, c.limits), c.nearest);
  }
}

TEST(DirectBufferSizesTest, AGranularityOfOneUnderAHugeMaximumAnswersAtOnce) {
  // Limits from a device's descriptors: the answer is computed, not walked.
  EXPECT_EQ(NearestBufferSize(0xFFFFFFF0, {1, 0xFFFFFFFF, 1}), 0xFFFFFFF0u);
  EXPECT_EQ(NearestBufferSize(0xFFFFFFFE, {2, 0xFFFFFFFF, 0x7FFFFFFF}), 0u);
  EXPECT_EQ(NearestBufferSize(0x60000000, {1, 0xFFFFFFFF, 0}), 0x80000000u);
}

TEST(DirectBufferSizesTest, BlocksPerHalfStayWithinTheEngineBlock) {
  struct Case {
    uint32_t bufferFrames;
    uint32_t engineBlock;
    uint32_t blocks;
  };
  const Case cases[] = {
      {2048, 512, 4}, {512, 512, 1}, {96, 512, 1}, {1536, 512, 4},  // 4 blocks of 384
      {513, 512, 2},  {4096, 512, 8}, {0, 512, 1}, {2048, 0, 1},     // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bufferFrames) + " frames");
    EXPECT_EQ(BlocksPerHalf(c.bufferFrames, c.engineBlock), c.blocks);
  }
}

}  // namespace
}  // namespace cadrel
