// Geometry.h: the rounding and rectangle helpers of control layout. Geometry is held in
// doubles; conversions to integers round half away from zero and clamp to the int32 range
// (a NaN gives the lowest value).
#pragma once

#include <algorithm>
#include <cstdint>

#include "zq/render/RenderTypes.h"
#include "zq/system/Rect.h"

namespace ZQ {

using PointD = PointT<double>;
using RectD = RectT<double>;
using RectL = RectT<int32_t>;

// Values whose difference is at most this count as equal sizes; smaller extents are empty.
inline constexpr double kGeometryEpsilon = 2.220446049250313e-16;
// Limit of coordinates read from integer sources (2 to the 52nd).
inline constexpr double kCoordinateLimit = 4503599627370496.0;
// Limit of scroll offsets (2 to the 30th): a point moved by one stays within the 32-bit
// coordinates of hit tests.
inline constexpr double kScrollOffsetLimit = 1073741824.0;

// The overlap of two rectangles; width and height 0 (at the overlap's corner) when they do
// not meet by more than kGeometryEpsilon.
inline RectD IntersectRects(const RectD& a, const RectD& b) {
  const double left = std::max(a.x, b.x), top = std::max(a.y, b.y);
  const double right = std::min(a.x + a.width, b.x + b.width);
  const double bottom = std::min(a.y + a.height, b.y + b.height);
  if (!(right - left > kGeometryEpsilon) || !(bottom - top > kGeometryEpsilon)) {
    return RectD{left, top, 0, 0};
  }
  return RectD{left, top, right - left, bottom - top};
}

// No area beyond kGeometryEpsilon (NaN sizes included).
inline bool IsEmptyRect(const RectD& r) {
  return !(r.width > kGeometryEpsilon) || !(r.height > kGeometryEpsilon);
}

// Half away from zero, as a double (no clamping).
double RoundHalfAway(double value);
// Half away from zero into int32: below the range and NaN give INT32_MIN, above INT32_MAX.
int32_t RoundToInt32(double value);
// Limits to -kCoordinateLimit .. kCoordinateLimit.
double LimitCoordinate(double value);
// The value, or the int32 limit it passes (for sums of int32 coordinates taken in 64 bits).
inline int32_t ClampToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Each value rounded with RoundToInt32.
void RoundRect(const RectD& in, RectL& out);
RectD ToRectD(const RectL& in);
// Makes width and height positive by moving the origin, then snaps the four edges down to
// whole numbers with a tolerance of one unit in the last place (so 2.9999999999999996 is 3).
void RoundOut(RectD& rect);

}  // namespace ZQ
