// GroupFixtures.h: short names for the sample formats and a channel group builder, shared by
// the converter, ring and run-walker tests.
#pragma once

#include <cstdint>

#include "cadrel/engine/SampleFormat.h"

namespace cadrel::testing {

inline constexpr uint32_t k16LE = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
inline constexpr uint32_t k24LE = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
inline constexpr uint32_t k32LE = SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
inline constexpr uint32_t k16BE = SAMPLE_FORMAT_16BIT_BIG_ENDIAN;
inline constexpr uint32_t k24BE = SAMPLE_FORMAT_24BIT_BIG_ENDIAN;
inline constexpr uint32_t k32BE = SAMPLE_FORMAT_32BIT_BIG_ENDIAN;
inline constexpr uint32_t kAM824 = SAMPLE_FORMAT_AM824;

// A group of `channels` channels; the masked count follows the mask.
inline ChannelGroup Group(uint32_t format, uint64_t channels, uint32_t mask = 0) {
  const uint32_t present = uint32_t((uint64_t(1) << channels) - 1);
  return {format, channels, uint64_t(__builtin_popcount(mask & present)), mask};
}

}  // namespace cadrel::testing
