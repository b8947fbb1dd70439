// DirectBufferSizes.cpp: see DirectBufferSizes.h.
#include "cadrel/driver/DirectBufferSizes.h"

namespace cadrel {

uint32_t NearestBufferSize(uint32_t request, const BufferSizeLimits& limits) {
  const uint64_t minimum = limits.minimum;
  const uint64_t maximum = limits.maximum;
  if (request <= minimum) return limits.minimum;
  if (request >= maximum) return limits.maximum;
  // The candidates below and above the request. A step is computed, not walked: the limits
  // come from the device's descriptors, and a granularity of 1 under a large maximum would
  // otherwise take as many steps.
  uint64_t lower = minimum;
  uint64_t upper = 0;
  if (limits.granularity > 0) {
    const uint64_t step = uint64_t(limits.granularity);
    lower = minimum + (request - minimum) / step * step;
    upper = lower + step;
  } else {
    if (minimum == 0) return 0;  // doubling 0 never moves
    while (lower * 2 <= request) lower *= 2;
    upper = lower * 2;
  }
  if (lower == request) return request;
  if (upper > maximum) return 0;  // the grid ends below the request's upper neighbour
  return request - lower < upper - request ? uint32_t(lower) : uint32_t(upper);
}

uint32_t BlocksPerHalf(uint32_t bufferFrames, uint32_t engineBlockFrames) {
  uint32_t blocks = 1;
  if (engineBlockFrames == 0 || engineBlockFrames >= bufferFrames) return blocks;
  for (uint32_t frames = bufferFrames; frames > engineBlockFrames; frames /= 2) blocks *= 2;
  return blocks;
}

}  // namespace cadrel
