// DirectBufferSizes.h: the direct audio client's buffer-size arithmetic, apart from any
// device: which buffer sizes are valid for given limits, and how a half buffer is cut into
// the blocks the engine delivers.
//
// The valid sizes run from the minimum in steps of the granularity (granularity 0 or less:
// doubling from the minimum) up to the maximum. A request at or below the minimum gets the
// minimum and one at or above the maximum gets the maximum; one in between gets the valid
// size nearest to it (the larger of two equally near), or 0 when no valid size lies above it
// below the maximum (the maximum itself need not be on the grid). Pure functions, any IRQL.
#pragma once

#include <cstdint>

namespace cadrel {

struct BufferSizeLimits {
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  int32_t granularity = 0;
};

// The valid size nearest to request, as above.
uint32_t NearestBufferSize(uint32_t request, const BufferSizeLimits& limits);

// Blocks of at most engineBlockFrames (0: no limit) in a buffer of bufferFrames: 1, doubled
// while half of the buffer is still above the limit.
uint32_t BlocksPerHalf(uint32_t bufferFrames, uint32_t engineBlockFrames);

}  // namespace cadrel
