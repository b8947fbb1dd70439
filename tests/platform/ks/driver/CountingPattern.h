// CountingPattern.h: the test driver's counting stream: 16-bit little-endian samples that
// count up from 0 (wrapping), so any byte of the stream is known from its offset alone. The
// source pin produces it and the sink checks it, in every client bitness.
#pragma once

#include <cstdint>

namespace kstest {

inline uint8_t CountingByte(uint64_t offset) {
  const uint16_t sample = uint16_t(offset / 2);
  return uint8_t((offset & 1) != 0 ? sample >> 8 : sample);
}

}  // namespace kstest
