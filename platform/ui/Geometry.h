// Integer points and rectangles in pixels (windows, dirty areas) and real-valued rectangles
// for drawing.
#pragma once

#include <algorithm>
#include <vector>

namespace ui {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
  bool Empty() const { return width <= 0 || height <= 0; }
  bool Contains(Point p) const { return p.x >= x && p.x < Right() && p.y >= y && p.y < Bottom(); }
  bool Contains(const Rect& r) const {
    return r.x >= x && r.y >= y && r.Right() <= Right() && r.Bottom() <= Bottom();
  }
  // The common part, or an empty rectangle at (0, 0) when there is none.
  Rect Intersect(const Rect& r) const {
    const int left = std::max(x, r.x), top = std::max(y, r.y);
    const int right = std::min(Right(), r.Right()), bottom = std::min(Bottom(), r.Bottom());
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
  }
  // The smallest rectangle holding both; an empty side does not count.
  Rect Union(const Rect& r) const {
    if (r.Empty()) return *this;
    if (Empty()) return r;
    const int left = std::min(x, r.x), top = std::min(y, r.y);
    return {left, top, std::max(Right(), r.Right()) - left, std::max(Bottom(), r.Bottom()) - top};
  }
  bool operator==(const Rect&) const = default;
};

struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  RectF() = default;
  RectF(double x_, double y_, double w, double h) : x(x_), y(y_), width(w), height(h) {}
  RectF(const Rect& r) : x(r.x), y(r.y), width(r.width), height(r.height) {}  // NOLINT
};

// Adds a window's dirty rectangle (already cut to the window) to its list: nothing when a
// listed rectangle holds it; the listed rectangles it holds are dropped.
inline void AddDirtyRect(std::vector<Rect>& dirty, const Rect& rect) {
  if (rect.Empty()) return;
  for (const Rect& r : dirty)
    if (r.Contains(rect)) return;
  std::erase_if(dirty, [&rect](const Rect& r) { return rect.Contains(r); });
  dirty.push_back(rect);
}

}  // namespace ui
