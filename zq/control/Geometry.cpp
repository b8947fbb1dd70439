#include "zq/control/Geometry.h"

#include <cmath>
#include <limits>

namespace ZQ {

double RoundHalfAway(double value) {
  return value >= 0.0 ? std::trunc(value + 0.5) : std::trunc(value - 0.5);
}

int32_t RoundToInt32(double value) {
  if (std::isnan(value)) return std::numeric_limits<int32_t>::min();
  const double rounded = RoundHalfAway(value);
  if (rounded < -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (rounded > 2147483647.0) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(rounded);
}

double LimitCoordinate(double value) {
  if (value < -kCoordinateLimit) return -kCoordinateLimit;
  if (value > kCoordinateLimit) return kCoordinateLimit;
  return value;
}

void RoundRect(const RectD& in, RectL& out) {
  out = RectL{RoundToInt32(in.x), RoundToInt32(in.y), RoundToInt32(in.width),
              RoundToInt32(in.height)};
}

RectD ToRectD(const RectL& in) {
  return RectD{double(in.x), double(in.y), double(in.width), double(in.height)};
}

namespace {
double SnapDown(double v) {
  // Down to a whole number with a tolerance of one unit in the last place: an edge that is
  // whole (or within the tolerance of it) stays where it is on either side of 0.
  if (v >= 0.0) return std::trunc(v + v * kGeometryEpsilon);
  return std::trunc(v - (v * kGeometryEpsilon + 1.0));
}
}  // namespace

void RoundOut(RectD& rect) {
  if (rect.width < 0.0) {
    rect.x += rect.width;
    rect.width = -rect.width;
  }
  if (rect.height < 0.0) {
    rect.y += rect.height;
    rect.height = -rect.height;
  }
  const double left = SnapDown(rect.x);
  const double right = SnapDown(rect.x + rect.width);
  const double top = SnapDown(rect.y);
  const double bottom = SnapDown(rect.y + rect.height);
  rect = RectD{left, top, right - left, bottom - top};
}

}  // namespace ZQ
