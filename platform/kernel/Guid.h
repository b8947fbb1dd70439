// Guid.h: the platform's GUID record (16 bytes: a 32-bit, two 16-bit and eight 8-bit
// fields), as interface queries, property sets and device interface classes carry it.
#pragma once

#include <cstdint>
#include <cstring>

namespace kernel {

struct Guid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) { return memcmp(&a, &b, sizeof a) == 0; }
inline bool operator!=(const Guid& a, const Guid& b) { return !(a == b); }

}  // namespace kernel
