// RenderTypes.h: the small types that pass through the renderer interface besides rectangles
// (zq/system/Rect.h) and colours (zq/system/ColorF.h): points, the stencil object that the
// look drawing hands down, and the point and coloured-rectangle lists of looks.
//
// The renderers only store stencils and read the lists; the control base that builds them
// sits above this library, so their minimal form lives here, where both can see it.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/system/Rect.h"

namespace ZQ {

template <class T>
struct PointT {
  T x{};
  T y{};

  bool operator==(const PointT&) const = default;
};

// The handle of the window a render context draws into; opaque below the application
// layer, null for an off-screen context.
using WindowHandle = void*;

// A mask of the look drawing code: a counted object holding a rectangle. No renderer masks
// with it; they keep the current one in their state.
class LStencil : public virtual LRefCountedObject {
 public:
  // A new stencil of that size at (0, 0).
  static RCPtr<LStencil> Create(int32_t width, int32_t height) {
    return RCPtr<LStencil>(new LStencil(RectT<int32_t>{0, 0, width, height}));
  }
  const RectT<int32_t>& GetRect() const { return m_rect; }

 private:
  explicit LStencil(const RectT<int32_t>& rect) : m_rect(rect) {}
  RectT<int32_t> m_rect;
};

// A look's point list. `changed` tells a caching renderer that the points changed since it
// last drew the list; the renderer clears it when it takes the new points.
template <class T>
struct PolylineT {
  std::vector<PointT<T>> points;
  T lineWidth{1};
  bool changed = true;
};

// A look's coloured rectangles, each with its packed 0xAARRGGBB colour, and a scale.
template <class T>
struct ColorRectListT {
  std::vector<RectT<T>> rects;
  std::vector<uint32_t> colors;  // one per rectangle
  T scaleX{1};
  T scaleY{1};
  bool changed = true;
};

}  // namespace ZQ
