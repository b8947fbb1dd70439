// Placement: the rectangle computation, the minimum and maximum clamps, the layout of a
// control and the operations that read and change its rules.
#include "zq/control/Layout.h"

#include <algorithm>
#include <cmath>

#include "zq/control/Control.h"
#include "zq/control/FontText.h"

namespace ZQ {

namespace {

// Turns the rules of a layout descriptor into a position and size per axis and applies them to a
// control. UpdateLayout picks the surroundings, ComputeLayoutPlacement resolves the rules against
// them, the minimum and then the maximum clamp adjust the result, and SetBounds receives the
// rounded rectangle. Relative clamps measure the control's children, so mSizeFollowsChildren
// records when a child's change must lead to a new layout. Rules are stored unscaled: the getters
// multiply absolute values by the scale factor, the setters divide by it and then lay the control
// out again. Axis 0 is horizontal, axis 1 vertical.
double Axis(const PointD& p, int axis) { return axis == 0 ? p.x : p.y; }
double& Axis(PointD& p, int axis) { return axis == 0 ? p.x : p.y; }
double Origin(const RectD& r, int axis) { return axis == 0 ? r.x : r.y; }
double Extent(const RectD& r, int axis) { return axis == 0 ? r.width : r.height; }

// What a rule is measured against on one axis. The default, origin and extent 0, leaves just the
// absolute part of the rule in effect.
struct Reference {
  double origin = 0.0;
  double extent = 0.0;
};

// A sibling's position and size on one axis, less the parent's scroll offset on `axis` when
// the sibling is docked on `dockAxis`.
Reference SiblingOnAxis(const LControl* parent, const WideString& name, int axis, int dockAxis,
                        const PointD& fallback) {
  // Without a parent there are no siblings to look up, so the fallback point stands in. Its extent
  // of 0 cancels the relative part of the rule.
  if (parent == nullptr) return {Axis(fallback, axis), 0.0};
  const ControlRCPtr& sibling = parent->GetChild(SiblingReferenceName(name));
  if (sibling.IsNull()) return {};
  Reference r{Origin(sibling->GetBounds(), axis), Extent(sibling->GetBounds(), axis)};
  const RCPtr<LLayoutDescriptor>& layout = sibling->GetLayout();
  const bool docked = !layout.IsNull() && (dockAxis == 0 ? layout->dockedX : layout->dockedY);
  // ComputeLayoutPlacement adds the scroll offset to the position of a docked control, so it is
  // taken off here. Otherwise a docked control placed against a docked sibling would carry the
  // offset twice.
  if (docked) r.origin -= Axis(parent->GetScrollOffset(), axis);
  return r;
}

}  // namespace

// Removes one leading prefix at most: "~WID~Title" gives "Title", and a text without a known
// prefix comes back as it is.
WideString SiblingReferenceName(const WideString& reference) {
  const std::u16string_view text = reference.GetView();
  for (const char16_t* prefix : {u"~POS~", u"~WID~", u"~HGT~"}) {
    const std::u16string_view p(prefix);
    if (text.substr(0, p.size()) == p) {
      return WideString(std::u16string(text.substr(p.size())).c_str());
    }
  }
  return reference;
}

// Each axis is resolved alone, in a fixed order: the anchor point p from the position rule, the
// size z, the shift of p by the anchor's share of z, then the scroll offset. The size step needs p
// before that shift. With a parent, the values of area and clientSize are replaced by the parent's
// own.
ZQRESULT ComputeLayoutPlacement(const LLayoutDescriptor* layout, const LControl* parent,
                                const RectD& area, const PointD& clientSize,
                                const PointD& fallback, double scale, PointD& position,
                                PointD& size) {
  if (layout == nullptr) return E_INVALIDARG;
  RectD parentArea = area;
  PointD client = clientSize;
  PointD scroll{0.0, 0.0};
  if (parent != nullptr) {
    const RectD clientRect = parent->GetClientRect();
    // The parent's outer rectangle seen from its client origin. With the client at (4, 20) in a
    // parent of 200 by 100 this is (-4, -20, 200, 100), so kind 0 can reach the border while kind
    // 1 starts at 0 in the client.
    parentArea = RectD{-clientRect.x, -clientRect.y, parent->GetBounds().width,
                       parent->GetBounds().height};
    client = PointD{clientRect.width, clientRect.height};
    scroll = parent->GetScrollOffset();
  }
  for (int axis = 0; axis < 2; ++axis) {
    const LLayoutDescriptor::PositionRule& ps = axis == 0 ? layout->positionX : layout->positionY;
    const LLayoutDescriptor::SizeRule& ss = axis == 0 ? layout->sizeX : layout->sizeY;
    const bool docked = axis == 0 ? layout->dockedX : layout->dockedY;
    double p = 0.0;
    switch (ps.referenceKind) {
      case 0:
        // Only the relative share is rounded here. The scaled absolute part may leave a fraction,
        // which callers round once the whole rectangle is known.
        p = RoundHalfAway(ps.relative * Extent(parentArea, axis)) + ps.absolute * scale +
            Origin(parentArea, axis);
        break;
      case 1:
        p = RoundHalfAway(ps.relative * Axis(client, axis)) + ps.absolute * scale;
        break;
      default: {
        const Reference r = SiblingOnAxis(parent, ps.referenceName, axis, axis, fallback);
        p = RoundHalfAway(ps.relative * r.extent) + r.origin + ps.absolute * scale;
        break;
      }
    }
    double z = 0.0;
    if (ss.referenceKind == 2) {
      // A size of its own, independent of p. A negative absolute value gives 0 instead of an
      // inverted rectangle.
      z = std::max(0.0, ss.absolute * scale);
    } else if (ss.referenceKind == 4 || ss.referenceKind == 5) {
      // The kind, not the axis, chooses the measure: 4 reads the sibling's width and 5 its height,
      // so a height can follow a width. Without parent or sibling the absolute part alone remains.
      z = ss.absolute * scale;
      if (parent != nullptr) {
        const ControlRCPtr& sibling = parent->GetChild(SiblingReferenceName(ss.referenceName));
        if (!sibling.IsNull()) {
          const double measure =
              ss.referenceKind == 4 ? sibling->GetBounds().width : sibling->GetBounds().height;
          z += ss.relative * measure;
        }
      }
      z = std::max(0.0, z);
    } else {
      // The remaining kinds describe an edge instead of a length. The size is whatever makes the
      // control reach from its anchor point to that edge.
      Reference r;
      if (ss.referenceKind == 0) {
        r = {Origin(parentArea, axis), Extent(parentArea, axis)};
      } else if (ss.referenceKind == 1) {
        r = {0.0, Axis(client, axis)};
      } else {
        r = SiblingOnAxis(parent, ss.referenceName, axis, axis, fallback);
        if (parent == nullptr) r.extent = 0.0;
      }
      const double e = RoundHalfAway(ss.relative * r.extent) + r.origin + ss.absolute * scale;
      const double d = e - p;
      const double a = ps.anchor;
      // The anchor a is the share of the size lying before p, so the part after p is (1 - a) * z
      // and must equal d. With p = 100, an edge at 400 and a = 0.25, z is 300 / 0.75 = 400 and the
      // control runs from 0 to 400. An anchor of 1 has nothing after p and would divide by zero,
      // so z stays 0.
      if (d > 0.0 && a >= 0.0 && a < 1.0) {
        z = d / (1.0 - a);
      } else if (d < 0.0 && a > 0.0 && a <= 1.0) {
        z = d / -a;
      }
    }
    p -= double(ps.anchor) * z;
    // Children are shown less the parent's scroll offset, so adding it keeps a docked control in
    // place while the others scroll.
    if (docked) p += Axis(scroll, axis);
    Axis(position, axis) = p;
    Axis(size, axis) = z;
  }
  return S_OK;
}

// Rounds the two edges and takes the size as their difference, so controls that share an edge also
// share it after rounding. A position of 10.4 with size 20.3 gives edges 10 and 31, hence a width
// of 21. On failure out is left untouched.
ZQRESULT ComputeLayoutRect(const LLayoutDescriptor* layout, const LControl* parent,
                           const RectD& area, const PointD& clientSize, const PointD& fallback,
                           double scale, RectD& out) {
  PointD position, size;
  const ZQRESULT result =
      ComputeLayoutPlacement(layout, parent, area, clientSize, fallback, scale, position, size);
  if (Failed(result)) return result;
  const double x = RoundHalfAway(position.x);
  const double y = RoundHalfAway(position.y);
  out = RectD{x, y, RoundHalfAway(position.x + size.x) - x, RoundHalfAway(position.y + size.y) - y};
  return S_OK;
}

// ---------------------------------------------------------------- LControl

ZQRESULT LControl::UpdateLayout() {
  // This also makes the results of ComputeLayoutPlacement below safe to ignore, since a null
  // layout is its one failure.
  if (mLayoutRCPtr.IsNull()) return E_FAIL;
  const double scale = GetScaleFactor();
  PointD position, size;
  if (!mParentRCPtr.IsNull()) {
    ComputeLayoutPlacement(mLayoutRCPtr.Get(), mParentRCPtr.Get(), RectD{}, PointD{}, PointD{},
                           scale, position, size);
  } else {
    // A created control without parent must have its own root window. One not yet created may
    // borrow the application's active window, or else the first in its list, to have something to
    // measure against.
    if (mCreated && mRootWindowRCPtr.IsNull()) return E_FAIL;
    RCPtr<LControlRootWindow> window = mRootWindowRCPtr;
    LControlApplication* app = GetControlApplication();
    if (window.IsNull() && app != nullptr) {
      window = app->GetActiveRootWindow();
      if (window.IsNull()) {
        const std::vector<RCPtr<LControlRootWindow>> windows = app->GetRootWindows();
        if (!windows.empty()) window = windows.front();
      }
    }
    if (window.IsNull()) return E_FAIL;
    const PointT<int32_t> origin = window->GetClientOrigin();
    const RectL screen = app != nullptr ? app->GetVirtualScreenRect() : RectL{};
    const RectL windowRect = window->GetWindowRect();
    const PointT<int32_t> cursor = app != nullptr ? app->GetCursorPosition() : PointT<int32_t>{};
    // Without a parent, kind 0 measures the extent of the virtual screen, kind 1 that of the
    // window rectangle, and named references use the cursor. The client origin is subtracted
    // because the result is in client coordinates.
    const RectD area{LimitCoordinate(-double(origin.x)), LimitCoordinate(-double(origin.y)),
                     LimitCoordinate(screen.width), LimitCoordinate(screen.height)};
    const PointD client{LimitCoordinate(windowRect.width), LimitCoordinate(windowRect.height)};
    const PointD fallback{LimitCoordinate(double(cursor.x) - origin.x),
                          LimitCoordinate(double(cursor.y) - origin.y)};
    ComputeLayoutPlacement(mLayoutRCPtr.Get(), nullptr, area, client, fallback, scale, position,
                           size);
  }
  // The maximum comes second and so wins a conflict of absolute limits: a minimum of 100 and a
  // maximum of 80 end at 80. Rounding follows both, because the clamps work on the unrounded
  // position and size.
  ApplyMinimumSize(position, size);
  ApplyMaximumSize(position, size);
  RectD rect{position.x, position.y, size.x, size.y};
  RoundOut(rect);
  return SetBounds(PointD{rect.x, rect.y}, PointD{rect.width, rect.height});
}

namespace {

// The extent of the children a relative limit counts: all for "Children", else the one
// named; 0 when none is counted.
double LimitExtent(const LControl& control, const LLayoutDescriptor::SizeLimitRule& limit,
                   int axis) {
  // The cast is there to call the accessors used below from a const reference; the control is only
  // read.
  LControl& self = const_cast<LControl&>(control);
  const uint32_t count = self.GetChildren().GetCount();
  if (count == 0) return 0.0;
  if (limit.referenceName == u"Children") {
    return control.GetChildrenExtent(0, int32_t(count) - 1, axis);
  }
  const ControlRCPtr& child = control.GetChild(limit.referenceName);
  if (child.IsNull()) return 0.0;
  // A range of one index makes GetChildrenExtent skip its clipToParent filter, so a child named
  // explicitly counts whatever that flag says.
  const int32_t index = self.GetChildIndex(child.Get(), 0);
  return control.GetChildrenExtent(index, index, axis);
}

}  // namespace

// The size the look needs so that its text fits, or 0 when the text sets no demand. Width is
// raised only for overflow mode 1, height for any mode but 0. It reads mLayoutRCPtr unchecked, so
// the caller must have a layout, and the width branch also changes the text's wrapping.
double LControl::TextMinimum(int32_t axis, const PointD& size, double scale) {
  const int32_t overflow = axis == 0 ? mTextOverflowX : mTextOverflowY;
  const RCPtr<LLook>& look = GetLook(-1);
  if (overflow == 0 || look.IsNull() || look->GetLabelText().IsNull() ||
      look->GetTextDescriptor().IsNull()) {
    return 0.0;
  }
  LFontText& text = *look->GetLabelText();
  // The text rectangle of the size being applied.
  const RectT<float> area = look->GetTextRect(RoundToInt32(size.x), RoundToInt32(size.y));
  const float areaWidth = std::clamp(area.width, -8388608.0f, 8388608.0f);
  const float areaHeight = std::clamp(area.height, -8388608.0f, 8388608.0f);
  if (axis == 1) {
    // ApplyMinimumSize handles the width first, so size.x already holds any widening and the
    // height is asked for the final text width of that pass.
    const int32_t height = text.GetHeightForWidth(RoundToInt32(areaWidth));
    return float(height) > areaHeight ? double(look->GetHeightForTextHeight(height)) : 0.0;
  }
  if (overflow != 1) return 0.0;
  // Wrapping must be off before measuring, so that the longest line is that of the unwrapped text.
  text.SetWrap(false);
  const int32_t width = text.GetMaxLineWidth();
  if (!(std::ceil(float(width) - areaWidth) > 0)) return 0.0;
  double bound = double(look->GetWidthForTextWidth(width));
  // Up to an absolute maximum; beyond it the text wraps.
  const LLayoutDescriptor::SizeLimitRule& maximum = mLayoutRCPtr->maximumX;
  const double most = maximum.absolute * scale;
  // A maximum of 0 means none. If the text needs 300 and the maximum is 200 at scale 1, the bound
  // becomes 200 and wrapping is switched back on, leaving the rest to the height.
  if (!maximum.relative && most > 0 && most < bound) {
    bound = most;
    text.SetWrap(true);
  }
  return bound;
}

// Grows the size where it falls below the minimum, keeping the anchor point p + a * z in place.
// Returns 1 if something changed, 0 if not, and E_FAIL when the anchor rules out the growth; by
// then the horizontal axis may already have been adjusted.
ZQRESULT LControl::ApplyMinimumSize(PointD& position, PointD& size) {
  if (mLayoutRCPtr.IsNull()) return 0;
  const double scale = GetScaleFactor();
  ZQRESULT result = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const LLayoutDescriptor::SizeLimitRule& limit = axis == 0 ? mLayoutRCPtr->minimumX
                                                              : mLayoutRCPtr->minimumY;
    const double a = axis == 0 ? mLayoutRCPtr->positionX.anchor : mLayoutRCPtr->positionY.anchor;
    const double m = limit.absolute * scale;
    double& p = Axis(position, axis);
    double& z = Axis(size, axis);
    if (!limit.relative) {
      const double bound = std::max(m, TextMinimum(axis, size, scale));
      if (bound > z) {
        // Growing from 60 to 100 with an anchor of 0.5 moves the position back by 20, so the
        // middle stays put.
        p -= RoundHalfAway(a * (bound - z));
        z = bound;
        result = 1;
      }
      continue;
    }
    const double e = LimitExtent(*this, limit, axis);
    // No counted children means no demand, and a size already equal to their extent is accepted
    // without looking at the factor or the absolute part.
    if (!(e > 0.0) || e == z) continue;
    // q is where the control would start if it had size e and the same anchor point; the limit
    // edge is measured from there. With a = 0, p = 10, z = 50, e = 80, factor 1 and m = 5, q is 10
    // and the edge 95, so the size grows to 85.
    const double q = p + a * (z - e);
    const double limitEdge = limit.relativeFactor * e + q + m;
    if (limitEdge < p) {
      // Growing towards the start is possible only if some of the size lies before the anchor
      // point. Dividing by a gives the total growth whose leading share is exactly p - limitEdge.
      if (a > 0.0 && a <= 1.0) {
        z += RoundHalfAway((p - limitEdge) / a);
        p = limitEdge;
        result = 1;
      } else {
        return E_FAIL;
      }
    } else if (limitEdge > p + z) {
      if (a >= 0.0 && a < 1.0) {
        // For the far edge to reach the limit with the anchor point fixed, the start must move
        // back too. With a = 0.5, p = 0, z = 100 and the edge at 130, t is 30, giving -30 to 130
        // around the same middle of 50.
        const double t = RoundHalfAway(a * (limitEdge - p - z) / (1.0 - a));
        p -= t;
        z = RoundHalfAway(limitEdge) - p;
        result = 1;
      } else {
        return E_FAIL;
      }
    }
  }
  return result;
}

// Counterpart of ApplyMinimumSize that only shrinks. It returns 1 if something changed and
// otherwise 0; there is no anchor it rejects, because cutting needs no division by the anchor's
// share.
ZQRESULT LControl::ApplyMaximumSize(PointD& position, PointD& size) {
  if (mLayoutRCPtr.IsNull()) return 0;
  const double scale = GetScaleFactor();
  ZQRESULT result = 0;
  for (int axis = 0; axis < 2; ++axis) {
    const LLayoutDescriptor::SizeLimitRule& limit = axis == 0 ? mLayoutRCPtr->maximumX
                                                              : mLayoutRCPtr->maximumY;
    const double a = axis == 0 ? mLayoutRCPtr->positionX.anchor : mLayoutRCPtr->positionY.anchor;
    const double m = limit.absolute * scale;
    double& p = Axis(position, axis);
    double& z = Axis(size, axis);
    if (!limit.relative) {
      // A stored 0 stands for no maximum, so it must not cut the size to nothing. With an anchor
      // of 1, cutting 120 to 100 moves the position on by 20 and keeps the far edge.
      if (m != 0.0 && z > m) {
        p += RoundHalfAway(a * (z - m));
        z = m;
        result = 1;
      }
      continue;
    }
    const double e = LimitExtent(*this, limit, axis);
    if (!(e > 0.0) || e == z) continue;
    const double q = p + a * (z - e);
    const double limitEdge = limit.relativeFactor * e + q + m;
    // An edge at or before the start, or at or beyond the end, leaves the axis alone.
    if (p < limitEdge && limitEdge < p + z) {
      // The trailing edge moves to the limit; the anchor keeps its share of the cut.
      const double shift = RoundHalfAway(a * (p + z - limitEdge));
      p += shift;
      z = RoundHalfAway(limitEdge) - p;
      result = 1;
    }
  }
  return result;
}

// The farthest trailing edge among the children first to last, not the sum of their sizes, so a
// gap before a child counts as well. An invalid range gives 0.
double LControl::GetChildrenExtent(int32_t first, int32_t last, int32_t axis) const {
  if (first < 0 || last < 0 || last < first) return 0.0;
  const std::vector<ControlRCPtr>& children = mChildren.GetChildren();
  if (size_t(last) >= children.size()) return 0.0;
  const RectD client = GetClientRect();
  double extent = 0.0;
  for (int32_t i = last; i >= first; --i) {
    const LControl& child = *children[size_t(i)];
    const RCPtr<LLayoutDescriptor>& layout = child.GetLayout();
    // Over several children, those with clipToParent off do not influence the extent. Children
    // without a layout always count.
    if (first != last && !layout.IsNull() && !layout->clipToParent) continue;
    // Adding the client origin converts the edge to the control's outer coordinates, so a leading
    // border is part of the extent.
    double edge = Origin(child.GetBounds(), axis) - Axis(mScrollOffset, axis) + Origin(client, axis);
    const bool docked = !layout.IsNull() && (axis == 0 ? layout->dockedX : layout->dockedY);
    if (docked) edge -= Axis(mScrollOffset, axis);
    edge += Extent(child.GetBounds(), axis);
    extent = std::max(extent, edge);
  }
  // Tiny remainders become a plain 0, which the clamps take as nothing to measure.
  if (extent <= kGeometryEpsilon) return 0.0;
  return extent;
}

RectD LControl::GetChildrenBounds() const {
  bool any = false;
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (const ControlRCPtr& child : mChildren.GetChildren()) {
    const RCPtr<LLayoutDescriptor>& layout = child->GetLayout();
    // Docked children move along with the scroll offset, so they would distort the bounds of the
    // scrolled content.
    if (!layout.IsNull() && (layout->dockedX || layout->dockedY)) continue;
    RectL r;
    RoundRect(child->GetBounds(), r);
    left = std::min(left, r.x);
    top = std::min(top, r.y);
    right = std::max(right, r.x + r.width);
    bottom = std::max(bottom, r.y + r.height);
    any = true;
  }
  // Without undocked children the bounds are empty rather than the unreplaced extremes.
  if (!any) return RectD{};
  // The subtraction is done in double, since the distance between two int32 edges may not fit an
  // int32.
  return RectD{double(left), double(top), double(right) - left, double(bottom) - top};
}

double LControl::GetMaximumSize(int32_t axis) {
  if (mLayoutRCPtr.IsNull()) return 0.0;
  const LLayoutDescriptor::SizeLimitRule& limit = axis == 0 ? mLayoutRCPtr->maximumX
                                                            : mLayoutRCPtr->maximumY;
  if (!limit.relative) return limit.absolute * GetScaleFactor();
  // A relative maximum depends on the children, so the size from the last layout is given instead
  // of a computed limit.
  return Extent(mBounds, axis);
}

// Where the rules do not answer directly, the minimum is found by trial: the size rule is replaced
// by a fixed 0, the layout runs with its clamps, and the resulting extent is read. Calling this
// therefore changes the bounds for a moment and runs the layout twice.
double LControl::GetMinimumSize(int32_t axis) {
  if (mLayoutRCPtr.IsNull() || (axis != 0 && axis != 1)) return 0.0;
  const LLayoutDescriptor::SizeLimitRule& limit = axis == 0 ? mLayoutRCPtr->minimumX
                                                            : mLayoutRCPtr->minimumY;
  const LLayoutDescriptor::SizeRule& rule = axis == 0 ? mLayoutRCPtr->sizeX : mLayoutRCPtr->sizeY;
  if (!limit.relative && rule.referenceKind != 3 && rule.relative == 0.0f) {
    return rule.absolute * GetScaleFactor();
  }
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  GetLayoutPlacement(axis, position, size, &docked);
  LLayoutDescriptor::SizeRule self;
  self.referenceKind = 2;
  self.absolute = 0.0;
  SetLayoutPlacement(axis, position, self, docked);
  // Must be read before the old rule is put back, because that lays the control out again.
  const double answer = Extent(mBounds, axis);
  SetLayoutPlacement(axis, position, size, docked);
  return answer;
}

// Hands out copies with absolute values scaled, the same units SetLayoutPlacement takes. On
// E_INVALIDARG the outputs are untouched; docked may be null.
ZQRESULT LControl::GetLayoutPlacement(int32_t axis, LLayoutDescriptor::PositionRule& position,
                                      LLayoutDescriptor::SizeRule& size, bool* docked) const {
  if ((axis != 0 && axis != 1) || mLayoutRCPtr.IsNull()) return E_INVALIDARG;
  const double scale = GetScaleFactor();
  position = axis == 0 ? mLayoutRCPtr->positionX : mLayoutRCPtr->positionY;
  size = axis == 0 ? mLayoutRCPtr->sizeX : mLayoutRCPtr->sizeY;
  position.absolute *= scale;
  size.absolute *= scale;
  if (docked != nullptr) *docked = axis == 0 ? mLayoutRCPtr->dockedX : mLayoutRCPtr->dockedY;
  return S_OK;
}

ZQRESULT LControl::GetLayoutSizeLimits(int32_t axis, LLayoutDescriptor::SizeLimitRule& minimum,
                                       LLayoutDescriptor::SizeLimitRule& maximum) const {
  if ((axis != 0 && axis != 1) || mLayoutRCPtr.IsNull()) return E_INVALIDARG;
  const double scale = GetScaleFactor();
  minimum = axis == 0 ? mLayoutRCPtr->minimumX : mLayoutRCPtr->minimumY;
  maximum = axis == 0 ? mLayoutRCPtr->maximumX : mLayoutRCPtr->maximumY;
  minimum.absolute *= scale;
  maximum.absolute *= scale;
  return S_OK;
}

namespace {

// Takes the two position rules first and then the two size rules. Numbers are compared exactly,
// without a tolerance.
bool SamePlacement(const LLayoutDescriptor::PositionRule& a, const LLayoutDescriptor::PositionRule& b,
                   const LLayoutDescriptor::SizeRule& c, const LLayoutDescriptor::SizeRule& d) {
  const bool positionEqual = a.anchor == b.anchor && a.referenceKind == b.referenceKind &&
                             a.relative == b.relative && a.absolute == b.absolute &&
                             (a.referenceKind != 2 || a.referenceName == b.referenceName);
  const bool sizeEqual = c.referenceKind == d.referenceKind && c.relative == d.relative &&
                         c.absolute == d.absolute &&
                         (c.referenceKind != 3 || c.referenceName == d.referenceName);
  return positionEqual && sizeEqual;
}

}  // namespace

// Returns 0 when the rules read back equal what was passed, else 1, which also covers a bad axis
// or no layout. A 1 does not prove that nothing was stored, since dividing and multiplying by the
// scale can change the last digits.
ZQRESULT LControl::SetLayoutPlacement(int32_t axis, const LLayoutDescriptor::PositionRule& position,
                                      const LLayoutDescriptor::SizeRule& size, bool docked) {
  if ((axis != 0 && axis != 1) || mLayoutRCPtr.IsNull()) return 1;
  bool& storedDocked = axis == 0 ? mLayoutRCPtr->dockedX : mLayoutRCPtr->dockedY;
  // The comparison has to come before the new flag is stored, or a change could no longer be seen.
  if (storedDocked != docked && !mParentRCPtr.IsNull()) mParentRCPtr->mChildren.Touch();
  storedDocked = docked;
  const double scale = GetScaleFactor();
  LLayoutDescriptor::PositionRule p = position;
  LLayoutDescriptor::SizeRule s = size;
  // Stored values are free of the scale, so a later UpdateLayout under another factor still gives
  // the right size. At scale 1.5 a passed 30 is stored as 20.
  if (scale != 1.0) {
    p.absolute /= scale;
    s.absolute /= scale;
  }
  (axis == 0 ? mLayoutRCPtr->positionX : mLayoutRCPtr->positionY) = p;
  (axis == 0 ? mLayoutRCPtr->sizeX : mLayoutRCPtr->sizeY) = s;
  UpdateLayout();
  LLayoutDescriptor::PositionRule readP;
  LLayoutDescriptor::SizeRule readS;
  GetLayoutPlacement(axis, readP, readS);
  return SamePlacement(readP, position, readS, size) ? 0 : 1;
}

// Stores both axes before a single UpdateLayout, so no layout runs with one new and one old axis.
ZQRESULT LControl::SetLayoutPlacement(const LLayoutDescriptor::PositionRule& positionX,
                                      const LLayoutDescriptor::SizeRule& sizeX, bool dockedX,
                                      const LLayoutDescriptor::PositionRule& positionY,
                                      const LLayoutDescriptor::SizeRule& sizeY, bool dockedY) {
  if (mLayoutRCPtr.IsNull()) return 1;
  if ((mLayoutRCPtr->dockedX != dockedX || mLayoutRCPtr->dockedY != dockedY) &&
      !mParentRCPtr.IsNull()) {
    mParentRCPtr->mChildren.Touch();
  }
  mLayoutRCPtr->dockedX = dockedX;
  mLayoutRCPtr->dockedY = dockedY;
  const double scale = GetScaleFactor();
  LLayoutDescriptor::PositionRule px = positionX, py = positionY;
  LLayoutDescriptor::SizeRule sx = sizeX, sy = sizeY;
  if (scale != 1.0) {
    px.absolute /= scale;
    py.absolute /= scale;
    sx.absolute /= scale;
    sy.absolute /= scale;
  }
  mLayoutRCPtr->positionX = px;
  mLayoutRCPtr->positionY = py;
  mLayoutRCPtr->sizeX = sx;
  mLayoutRCPtr->sizeY = sy;
  UpdateLayout();
  LLayoutDescriptor::PositionRule rpx, rpy;
  LLayoutDescriptor::SizeRule rsx, rsy;
  GetLayoutPlacement(0, rpx, rsx);
  GetLayoutPlacement(1, rpy, rsy);
  return SamePlacement(rpx, positionX, rsx, sizeX) && SamePlacement(rpy, positionY, rsy, sizeY)
             ? 0
             : 1;
}

ZQRESULT LControl::SetLayoutSizeLimits(int32_t axis, const LLayoutDescriptor::SizeLimitRule& minimum,
                                       const LLayoutDescriptor::SizeLimitRule& maximum) {
  if ((axis != 0 && axis != 1) || mLayoutRCPtr.IsNull()) return 1;
  const double scale = GetScaleFactor();
  LLayoutDescriptor::SizeLimitRule mn = minimum, mx = maximum;
  if (scale != 1.0) {
    mn.absolute /= scale;
    mx.absolute /= scale;
  }
  (axis == 0 ? mLayoutRCPtr->minimumX : mLayoutRCPtr->minimumY) = mn;
  (axis == 0 ? mLayoutRCPtr->maximumX : mLayoutRCPtr->maximumY) = mx;
  // Computed from both axes, because the axis not being set may still have a relative limit that
  // follows the children.
  mSizeFollowsChildren = mLayoutRCPtr->minimumX.relative || mLayoutRCPtr->minimumY.relative ||
                         mLayoutRCPtr->maximumX.relative || mLayoutRCPtr->maximumY.relative;
  UpdateLayout();
  LLayoutDescriptor::SizeLimitRule rmn, rmx;
  GetLayoutSizeLimits(axis, rmn, rmx);
  return rmn == minimum && rmx == maximum ? 0 : 1;
}

// With a root window the layout is handed to it, so callers must not count on new bounds on
// return. Without one it runs at once.
void LControl::RequestLayout() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (!window.IsNull()) {
    window->ScheduleLayout(ControlRCPtr(this));
  } else {
    UpdateLayout();
  }
}

ZQRESULT LControl::OnChildLayoutChanged(const ControlRCPtr& child) {
  // During a layout batch the request is held back, but the notice about the child's bounds below
  // still goes out.
  if (mSizeFollowsChildren && !mLayoutBatch) RequestLayout();
  OnChildBoundsChanged(child);
  return 0;
}

ZQRESULT LControl::OnParentScrollOffsetChanged(const PointD& /*oldOffset*/,
                                               const PointD& /*newOffset*/) {
  // The scroll offset is an input only to docked axes, so other controls need no new layout here.
  if (!mLayoutRCPtr.IsNull() && (mLayoutRCPtr->dockedX || mLayoutRCPtr->dockedY)) UpdateLayout();
  return 0;
}

ZQRESULT LControl::ParentResized(int32_t width, int32_t height) {
  if (!mLayoutFollowsParent) return 0;
  const int32_t beforeW = RoundToInt32(mBounds.width);
  const int32_t beforeH = RoundToInt32(mBounds.height);
  UpdateLayout();
  if (!mParentRCPtr.IsNull()) return 0;
  const int32_t afterW = RoundToInt32(mBounds.width);
  const int32_t afterH = RoundToInt32(mBounds.height);
  // A control without parent that kept its size although the window got another one imposes its
  // own: if it stays 300 by 200 while told 400 by 300, the window is set to 300 by 200. If the
  // layout changed the size, or it already matches, the window is left alone.
  if (afterW != beforeW || afterH != beforeH) return 0;
  if (afterW == width && afterH == height) return 0;
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  if (window.IsNull()) return 0;
  const PointT<int32_t> origin = window->GetClientOrigin();
  window->SetWindowRect(RectL{origin.x, origin.y, afterW, afterH});
  return 0;
}

}  // namespace ZQ
