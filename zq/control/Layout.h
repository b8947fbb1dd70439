// Layout.h: the placement computation over a layout descriptor.
#pragma once

#include "zq/control/Geometry.h"
#include "zq/base/Result.h"
#include "zq/skin/LayoutDescriptor.h"

namespace ZQ {

class LControl;

// The rectangle of a control placed by `layout` inside `parent` (or, without parent, inside
// `area` with the client size `clientSize`, named references falling back to `fallback`),
// with absolute values multiplied by `scale`. The rectangle's edges are whole numbers.
// E_INVALIDARG without layout, else S_OK.
ZQRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent,
                           const RectD& area, const PointD& clientSize, const PointD& fallback,
                           double scale, RectD& out);

// The same before the final rounding of the edges: position and size per axis.
ZQRESULT ComputeLayoutPlacement(const LLayoutDescriptor* layout, const LControl* parent,
                                const RectD& area, const PointD& clientSize,
                                const PointD& fallback, double scale, PointD& position,
                                PointD& size);

// The sibling name of a size reference text without its "~POS~", "~WID~" or "~HGT~" prefix.
WideString SiblingReferenceName(const WideString& reference);

}  // namespace ZQ
