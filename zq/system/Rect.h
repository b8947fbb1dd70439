// Rect.h: ZQ::RectT<T>, the framework's rectangle of origin and size: x, y, width and height
// in that order. Controls lay out in RectT<double>; RectT<int32_t> and RectT<float> serve the
// renderers. A plain value.
#pragma once

namespace ZQ {

template <class T>
struct RectT {
  T x{};
  T y{};
  T width{};
  T height{};

  bool operator==(const RectT&) const = default;
};

}  // namespace ZQ
