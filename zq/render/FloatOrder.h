// FloatOrder.h: a three-way comparison of floats that is a strict weak order, for the sorted
// registries of the skin model. Ordered values compare numerically (so 0 and -0 are equal);
// NaNs come after every number, in the order of their bits, so a NaN equals only a NaN of the
// same bits and every sort and search stays consistent.
#pragma once

#include <bit>
#include <cstdint>

namespace ZQ {

inline int CompareFloat(float a, float b) {
  if (a < b) return -1;
  if (b < a) return 1;
  if (a == b) return 0;
  const bool aNaN = a != a;
  const bool bNaN = b != b;
  if (aNaN != bNaN) return aNaN ? 1 : -1;
  const uint32_t x = std::bit_cast<uint32_t>(a);
  const uint32_t y = std::bit_cast<uint32_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Three-way comparison of ordered values.
template <class T>
int CompareValues(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace ZQ
