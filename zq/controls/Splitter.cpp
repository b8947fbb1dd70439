/*
 * Shares space between the pane in front of a bar and the panes behind it by rewriting layout
 * rules. BeginDrag derives a position range from the panes' size limits and takes the bar off its
 * anchor rule, OnDragMoved feeds the displacement into the anchor's size, and EndDrag restores the
 * rule. ParentResized derives a similar range and shifts the anchor's size when the bar lies
 * outside it. Both ranges go through NarrowByDependents, which gets each pane's extent from a
 * callback. mAnchor lives from BeginDrag until the left-drag condition ends.
 */
#include "zq/controls/Splitter.h"

#include <algorithm>
#include <cmath>

#include "zq/control/InputRoot.h"
#include "zq/control/Layout.h"

namespace ZQ {

namespace {

// An absolute tolerance in layout units: ParentResized treats two extents closer than this as
// equal.
constexpr double kSameExtent = 2.220446049250313e-15;

// A pane's limits on the axis: the layout's minimum and maximum size limits (0: none); a limit
// measured on other controls is the control base's answer.
double MinimumOf(LControl& control, int32_t axis) {
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  if (Succeeded(control.GetLayoutSizeLimits(axis, minimum, maximum)) && !minimum.relative) {
    return minimum.absolute;
  }
  return control.GetMinimumSize(axis);
}

// A result of 0 means no maximum, so callers test M > 0.0 before they narrow a range with it.
double MaximumOf(LControl& control, int32_t axis) {
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  if (Succeeded(control.GetLayoutSizeLimits(axis, minimum, maximum)) && !maximum.relative) {
    return maximum.absolute;
  }
  return control.GetMaximumSize(axis);
}

}  // namespace

LSplitterBase::LSplitterBase(const ControlRCPtr& parent, const WideString& name,
                             int32_t orientation)
    : LControl(parent, name), mOrientation(orientation) {}

ZQRESULT LSplitterBase::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  // Under a root window of another type the cursor is left as it was, and the result is still that
  // of the base class.
  if (auto* root = dynamic_cast<LInputRootWindow*>(GetRootWindow().Get())) {
    SetCursor(root->GetCursorByName(mOrientation != 0 ? u"UI_CURSOR_SIZE_WE" : u"UI_CURSOR_SIZE_NS"));
  }
  return result;
}

double LSplitterBase::Position() const {
  return GetMovingAxis() == 0 ? GetBounds().x : GetBounds().y;
}

// Expects lower and upper to hold a range already and tightens it further. A pane's slack (extent
// less minimum) and room (maximum less extent) become distances the bar may travel from p.
template <class Extent>
void LSplitterBase::NarrowByDependents(double p, double& lower, double& upper,
                                       Extent&& extent) const {
  const ControlRCPtr& parent = GetParent();
  if (parent.IsNull() || GetLayout().IsNull()) return;
  const int32_t axis = GetMovingAxis();
  const int32_t order = GetLayout()->lOrder;
  for (const ControlRCPtr& child : parent->GetChildren().GetChildren()) {
    // Siblings of equal or lower layout order are passed over, even when their rules name the bar.
    if (child.Get() == this || child->GetLayout().IsNull() || child->GetLayout()->lOrder <= order) {
      continue;
    }
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    if (Failed(child->GetLayoutPlacement(axis, position, size))) continue;
    const bool sizeNames = size.referenceKind == 3 && size.referenceName == GetName();
    // A pane placed against the bar counts unless its size rule has reference kind 2, since then
    // its extent is not set by where the bar stands.
    const bool positionNames = position.referenceKind == 2 && position.referenceName == GetName() &&
                               size.referenceKind != 2;
    if (!sizeNames && !positionNames) continue;
    double e = 0.0;
    if (!extent(child, e)) continue;
    const double m = MinimumOf(*child, axis);
    const double M = MaximumOf(*child, axis);
    const double slack = e - m;
    const double room = M - e;
    const float f = sizeNames ? size.relative : position.relative;
    // With factor 0 the pane is taken to grow as the position increases, so its slack limits the
    // way back and its room the way forward. Another factor reverses this: at p = 200, extent 150
    // and minimum 50, upper becomes 300. Slack is negative for a pane below its minimum, which
    // pushes the limit past p.
    if (f == 0.0f) {
      lower = std::max(lower, p - slack);
      if (M > 0.0) upper = std::min(upper, p + room);
    } else {
      upper = std::min(upper, p + slack);
      if (M > 0.0) lower = std::max(lower, p - room);
    }
  }
}

ZQRESULT LSplitterBase::BeginDrag() {
  const ControlRCPtr keep(this);
  const int32_t axis = GetMovingAxis();
  mRangeMin = 0.0;
  mRangeMax = kNoLimit;
  mAnchor = nullptr;
  const double p = Position();
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Succeeded(GetLayoutPlacement(axis, position, size, &docked)) && position.referenceKind == 2 &&
      !GetParent().IsNull()) {
    mAnchor = GetParent()->GetChild(position.referenceName);
  }
  // Without an anchor the range comes from the dependent panes alone, and OnDragMoved and EndDrag
  // leave the layout rules untouched.
  if (!mAnchor.IsNull()) {
    mSavedOffset = position.absolute;
    mSavedRelative = position.relative;
    // The drag moves the bar by its absolute offset in the client area.
    LLayoutDescriptor::PositionRule absolute = position;
    // If the rule still named the anchor, each resize in OnDragMoved would also move the bar
    // through the layout. The reference name stays in the rule because EndDrag relies on it.
    absolute.referenceKind = 1;
    absolute.relative = 0.0f;
    absolute.absolute = p;
    SetLayoutPlacement(axis, absolute, size, docked);
    LLayoutDescriptor::PositionRule anchorPosition;
    LLayoutDescriptor::SizeRule anchorSize;
    mAnchor->GetLayoutPlacement(axis, anchorPosition, anchorSize);
    mAnchorStart = anchorSize.absolute;
    const double m = MinimumOf(*mAnchor, axis);
    const double M = MaximumOf(*mAnchor, axis);
    // The bar's travel equals the change in the anchor's size. With p and the starting size both
    // 200, minimum 50 and maximum 300, the range is 50 to 300.
    mRangeMin = std::max(mRangeMin, p - (mAnchorStart - m));
    if (M > 0.0) mRangeMax = std::min(mRangeMax, p + (M - mAnchorStart));
  }
  // Accepts each dependent pane with its present bounds, unlike the callback in ParentResized,
  // which skips panes that are within their limits.
  NarrowByDependents(p, mRangeMin, mRangeMax, [axis](const ControlRCPtr& child, double& e) {
    e = axis == 0 ? child->GetBounds().width : child->GetBounds().height;
    return true;
  });
  return LControl::BeginDrag();
}

void LSplitterBase::GetDragBounds(RectD& bounds) {
  // The drag machinery keeps the whole bar inside these bounds.
  const double thickness = GetMovingAxis() == 0 ? GetBounds().width : GetBounds().height;
  // For a range of 50 to 300 and a bar 6 thick the bounds run from 50 to 306, so the leading edge
  // stops at 300. An inverted range leaves room for the bar alone, at mRangeMin.
  const double extent = std::max(0.0, mRangeMax - mRangeMin) + thickness;
  if (GetMovingAxis() == 0) {
    bounds.x = mRangeMin;
    bounds.width = extent;
  } else {
    bounds.y = mRangeMin;
    bounds.height = extent;
  }
}

void LSplitterBase::OnDragMoved(const RCPtr<LPointWithModifiersParam>& /*param*/) {
  if (mAnchor.IsNull()) return;
  const int32_t axis = GetMovingAxis();
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(mAnchor->GetLayoutPlacement(axis, position, size, &docked))) return;
  // Starts from the size saved at the beginning of the drag, not the current one, so successive
  // moves do not add up: 200 with a displacement of 35 gives 235.
  size.absolute = mAnchorStart + (axis == 0 ? mLastDisplacement.x : mLastDisplacement.y);
  mAnchor->SetLayoutPlacement(axis, position, size, docked);
}

ZQRESULT LSplitterBase::EndDrag() {
  if (!mAnchor.IsNull()) {
    const int32_t axis = GetMovingAxis();
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (Succeeded(GetLayoutPlacement(axis, position, size, &docked))) {
      position.referenceKind = 2;  // the reference name was kept
      position.absolute = mSavedOffset;
      position.relative = mSavedRelative;
      SetLayoutPlacement(axis, position, size, docked);
    }
  }
  return LControl::EndDrag();
}

void LSplitterBase::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (!conditions.IsNull()) {
    const bool was = (conditions->mOldConditions & kLeftDrag) != 0;
    const bool is = (conditions->mNewConditions & kLeftDrag) != 0;
    if (is && !was) SetDragMode(3, mOrientation != 0 ? 1 : 2);
    // EndDrag needs mAnchor to restore the bar's rule, so it has to run before this releases it.
    if (was && !is) mAnchor = nullptr;
  }
  // Looks: 0 normal, 1 hover, 2 pressed, 3 focused, 4 focused hover, 5 focused pressed,
  // 6 disabled.
  uint32_t look = 0;
  const uint32_t c = GetConditions();
  const bool focused = (c & kHasFocus) != 0;
  if (!IsEnabled(true)) {
    look = 6;
  } else if ((c & kCapture) && (c & kLeftDrag)) {
    look = focused ? 5 : 2;
  } else if ((c & kHover) && !(c & kCapture)) {
    look = focused ? 4 : 1;
  } else {
    look = focused ? 3 : 0;
  }
  // A bar with fewer looks keeps the one it has when the wanted index does not exist.
  if (look < GetLookCount()) SetLook(look, 0);
}

ZQRESULT LSplitterBase::ParentResized(int32_t width, int32_t height) {
  const ZQRESULT result = LControl::ParentResized(width, height);
  // Holds a reference to the bar while the layout calls below run.
  const ControlRCPtr keep(this);
  const ControlRCPtr parent = GetParent();
  if (parent.IsNull()) return result;
  const int32_t axis = GetMovingAxis();
  double lower = 0.0, upper = kNoLimit;
  const double p = Position();
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  ControlRCPtr anchor;
  if (Succeeded(GetLayoutPlacement(axis, position, size)) && position.referenceKind == 2) {
    anchor = parent->GetChild(position.referenceName);
  }
  double anchorSize = 0.0;
  if (!anchor.IsNull()) {
    LLayoutDescriptor::PositionRule ap;
    LLayoutDescriptor::SizeRule as;
    anchor->GetLayoutPlacement(axis, ap, as);
    anchorSize = as.absolute;
    const double m = MinimumOf(*anchor, axis);
    const double M = MaximumOf(*anchor, axis);
    lower = std::max(0.0, p - (anchorSize - m));
    if (M > 0.0) upper = std::min(kNoLimit, p + (M - anchorSize));
  }
  // Each dependent pane laid out for the parent's present size; one within its limits does
  // not narrow the range.
  NarrowByDependents(p, lower, upper, [&](const ControlRCPtr& child, double& e) {
    PointD at, extent;
    if (Failed(ComputeLayoutPlacement(child->GetLayout().Get(), parent.Get(), RectD{}, PointD{},
                                      PointD{}, child->GetScaleFactor(), at, extent))) {
      return false;
    }
    e = axis == 0 ? extent.x : extent.y;
    // The layout gives a pane that would end before it starts no size; its extent here is the
    // negative one, so the bar makes up the whole shortfall.
    const LLayoutDescriptor& l = *child->GetLayout();
    const LLayoutDescriptor::SizeRule& rule = axis == 0 ? l.sizeX : l.sizeY;
    const float anchorFactor = axis == 0 ? l.positionX.anchor : l.positionY.anchor;
    // The zero extent hides how far the pane falls short, so it is recomputed as far edge less
    // start. A far edge at 300 and a start at 320 give -20; with a minimum of 80 the bar must then
    // give way by 100 instead of 80.
    if (e == 0.0 && anchorFactor == 0.0f && (rule.referenceKind == 0 || rule.referenceKind == 1)) {
      const RectD client = parent->GetClientRect();
      const double far = rule.referenceKind == 1
                             ? std::round(rule.relative * (axis == 0 ? client.width : client.height))
                             : std::round(rule.relative * (axis == 0 ? parent->GetBounds().width
                                                                     : parent->GetBounds().height)) -
                                   (axis == 0 ? client.x : client.y);
      e = std::min(0.0, far + rule.absolute * child->GetScaleFactor() - (axis == 0 ? at.x : at.y));
    }
    PointD clampedAt = at, clamped = extent;
    child->ApplyMaximumSize(clampedAt, clamped);
    child->ApplyMinimumSize(clampedAt, clamped);
    // True only when the size limits would change the extent: 30 against a minimum of 80 counts,
    // 120 does not.
    return std::fabs(e - (axis == 0 ? clamped.x : clamped.y)) >= kSameExtent;
  });
  // Conflicting limits can cross; swapping them keeps at most one of the two tests below true.
  if (lower > upper) std::swap(lower, upper);
  double shift = 0.0;
  if (p < lower) shift = lower - p;
  if (p > upper) shift = upper - p;
  // The bar follows its anchor, so the correction goes into the anchor's size: p = 200 with upper
  // = 150 takes 50 off it. Without an anchor nothing is corrected.
  if (shift != 0.0 && !anchor.IsNull()) {
    LLayoutDescriptor::PositionRule ap;
    LLayoutDescriptor::SizeRule as;
    bool docked = false;
    anchor->GetLayoutPlacement(axis, ap, as, &docked);
    as.absolute += shift;
    anchor->SetLayoutPlacement(axis, ap, as, docked);
  }
  return result;
}

}  // namespace ZQ
