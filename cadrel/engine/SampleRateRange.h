// SampleRateRange.h: the sample rates of a USB Audio Class 2 clock source, from the reply to
// its RANGE request: a 16-bit subrange count, then per subrange the minimum, maximum and
// resolution as 32-bit values (all little-endian). A subrange with minimum equal to maximum
// or resolution 0 is one rate, its minimum; any other is minimum, minimum + resolution, ...
// up to maximum.
//
// The reply is the device's, so it is read defensively:
// - subranges are taken only as far as the bytes received hold them, whatever the count says;
// - a subrange whose minimum lies above its maximum is skipped;
// - rates above kMaxSampleRateHz are dropped (a subrange is cut at it), so a rate times a few
//   milliseconds still fits in 32 bits wherever the driver sizes buffers from it;
// - a subrange that would expand to more than kMaxRangeExpansion rates (8000 to 192000 Hz in
//   steps of 1 Hz would be 184001) keeps only the standard rates on its grid;
// - the list holds at most kMaxSampleRates rates; further rates are dropped.
// Each subrange, the count and each rate added are printed to the debugger; so is each repair.
//
// Any IRQL up to DISPATCH_LEVEL (non-paged pool).
#pragma once

#include <cstdint>

#include "cadrel/engine/PoolArray.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

// Tag of the rate list the engine hands out.
inline constexpr kernel::PoolTag kEngineRateListTag = kernel::MakePoolTag("Trpt");

// Bytes the engine asks for in a RANGE request: the count and 21 subranges.
inline constexpr uint32_t kRangeReplyBytes = 256;
// Most rates one list holds.
inline constexpr uint32_t kMaxSampleRates = 64;
// Highest rate taken from a device: the most a class 1 format descriptor can state (24 bits),
// so devices of every class share one ceiling.
inline constexpr uint32_t kMaxSampleRateHz = 0xFFFFFF;
// Most rates one subrange expands to before only its standard rates are kept.
inline constexpr uint32_t kMaxRangeExpansion = 32;

// The rate list of a reply of `length` bytes (tag kEngineRateListTag); empty when the reply
// holds no rate or the pool refuses.
PoolArray<uint32_t> ExpandRangeReply(const uint8_t* reply, uint32_t length);

}  // namespace cadrel
