// Bounds: installing a computed rectangle, scroll offsets, coordinate mapping and the expand
// and collapse animations of a control's size.
#include <algorithm>
#include <cmath>

#include "zq/control/Control.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

// Installs a control's rectangle and scroll offset, maps points between controls and animates a
// size along one axis. SetBounds repaints the old and new areas, then passes the change to looks,
// children, later siblings and the parent, or to the window for a root control. Its result 1 means
// that nothing changed, 0 that the rectangle was installed. The animations take time steps from
// AdvanceAnimations, change the layout's size rule and let UpdateLayout compute the new rectangle.
// GetRootPosition is the common base of the coordinate mapping.
ZQRESULT LControl::SetBounds(const PointD& position, const PointD& size) {
  if (mBounds.x == position.x && mBounds.y == position.y && mBounds.width == size.x &&
      mBounds.height == size.y) {
    return 1;
  }
  // The calls below reach children, siblings and the parent, which may drop their references to
  // this control, so one is held until the end.
  const ControlRCPtr keep(this);
  BeginBoundsChange();
  const bool sizeChanged = std::fabs(size.x - mBounds.width) >= 10 * kGeometryEpsilon ||
                           std::fabs(size.y - mBounds.height) >= 10 * kGeometryEpsilon;
  const bool clip = mLayoutRCPtr.IsNull() || mLayoutRCPtr->clipToParent;
  // The old area must be invalidated before mBounds changes; the matching call near the end covers
  // the new one.
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, clip);
  if (mUnclippedCount > 0) InvalidateUnclippedControls();
  mBounds = RectD{position.x, position.y, size.x, size.y};
  const float scale = float(GetScaleFactor());
  for (const RCPtr<LLook>& look : mLooks) {
    if (look.IsNull()) continue;
    look->SetScale(scale);
    look->SetSize(RoundToInt32(size.x), RoundToInt32(size.y));
  }
  // The flag stops a nested SetBounds, caused by a child or by UpdateLayout, from starting a
  // second pass over the children.
  if (sizeChanged && !mLayoutBatch) {
    mLayoutBatch = true;
    const int32_t w = RoundToInt32(size.x);
    const int32_t h = RoundToInt32(size.y);
    const std::vector<ControlRCPtr> children = mChildren.GetChildren();
    for (const ControlRCPtr& child : children) child->ParentResized(w, h);
    if (mSizeFollowsChildren) UpdateLayout();
    mLayoutBatch = false;
  }
  if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    const std::vector<ControlRCPtr> siblings = parent->mChildren.GetChildren();
    size_t i = 0;
    while (i < siblings.size() && siblings[i].Get() != this) ++i;
    // Only siblings after this one are laid out again. The walk stops at the first result other
    // than 1, because a sibling whose own bounds change runs this same loop for those behind it.
    for (++i; i < siblings.size(); ++i) {
      // The list is a copy, so a sibling may have left the parent in the meantime.
      if (siblings[i]->GetParent().Get() != parent.Get()) continue;
      if (siblings[i]->UpdateLayout() != 1) break;
    }
    parent->OnChildLayoutChanged(keep);
  } else {
    const RCPtr<LControlRootWindow>& window = mRootWindowRCPtr;
    if (!window.IsNull() && window->GetRootControl().Get() == this) {
      const PointT<int32_t> origin = window->GetClientOrigin();
      window->SetWindowRect(
          RectL{origin.x, origin.y, RoundToInt32(size.x), RoundToInt32(size.y)});
    }
  }
  // A control without area cannot keep the focus, so it goes to the parent.
  if ((size.x <= 0 || size.y <= 0) && (mHasFocus || mContainsFocus) && !mParentRCPtr.IsNull()) {
    mParentRCPtr->SetFocus(1);
  }
  Invalidate(RectD{0, 0, mBounds.width, mBounds.height}, clip);
  if (mUnclippedCount > 0) InvalidateUnclippedControls();
  EndBoundsChange();
  return 0;
}

PointD LControl::SetScrollOffset(const PointD& offset) {
  mScrollInProgress = true;
  // An offset that is no number leaves its axis where it is; one past kScrollOffsetLimit
  // (infinity included) stops there.
  const auto sane = [](double wanted, double current) {
    if (std::isnan(wanted)) return current;
    return std::clamp(RoundHalfAway(wanted), -kScrollOffsetLimit, kScrollOffsetLimit);
  };
  const PointD rounded{sane(offset.x, mScrollOffset.x), sane(offset.y, mScrollOffset.y)};
  if (rounded.x != mScrollOffset.x || rounded.y != mScrollOffset.y) {
    const ControlRCPtr keep(this);
    InvalidateUnclippedControls();
    const PointD old = mScrollOffset;
    mScrollOffset = rounded;
    const std::vector<ControlRCPtr> children = mChildren.GetChildren();
    for (const ControlRCPtr& child : children) child->OnParentScrollOffsetChanged(old, rounded);
    Invalidate(RectD{0, 0, mBounds.width, mBounds.height},
               mLayoutRCPtr.IsNull() || mLayoutRCPtr->clipToParent);
    OnScrollOffsetChanged(old, rounded);
    DistributeOwnNotification(NID_SCROLL_OFFSET_CHANGE);
    const RCPtr<LControlRootWindow> window = GetRootWindow();
    LControlApplication* app = GetControlApplication();
    // Scrolling moves content under a resting mouse, so the control under it is determined again,
    // but only if the cursor lies within this control.
    if (!window.IsNull() && app != nullptr && !window->GetControlUnderMouse().IsNull()) {
      const PointT<int32_t> origin = window->GetClientOrigin();
      const PointT<int32_t> cursor = app->GetCursorPosition();
      const ControlRCPtr root = window->GetRootControl();
      const PointD at = MapPointFromControl(
          root.Get(), PointD{double(cursor.x - origin.x), double(cursor.y - origin.y)});
      if (at.x >= 0 && at.x < mBounds.width && at.y >= 0 && at.y < mBounds.height) {
        window->UpdateHitTest();
      }
    }
  }
  mScrollInProgress = false;
  return mScrollOffset;
}

RectD LControl::GetScrollRange() const {
  return RectD{0, 0, kCoordinateLimit, kCoordinateLimit};
}

RectD LControl::GetClientSize() const {
  const RectD client = GetClientRect();
  return RectD{0, 0, client.width, client.height};
}

RectD LControl::GetVisibleClientRect() const {
  const RectD client = GetClientRect();
  return RectD{mScrollOffset.x, mScrollOffset.y, client.width, client.height};
}

// Sums positions up to the root, where each ancestor adds its client origin and subtracts its
// scroll offset. A control at x 10 in a parent at 100 with client x 2, scrolled by 30, gives 10 +
// 100 + 2 - 30 = 82.
PointD LControl::GetRootPosition() const {
  PointD at{mBounds.x, mBounds.y};
  for (const LControl* a = mParentRCPtr.Get(); a != nullptr; a = a->mParentRCPtr.Get()) {
    const RectD client = a->GetClientRect();
    at.x += a->mBounds.x + client.x - a->mScrollOffset.x;
    at.y += a->mBounds.y + client.y - a->mScrollOffset.y;
  }
  return at;
}

// A null `other` means that the point is already in root coordinates. Both root positions are
// rounded before use, so whole coordinates stay whole.
PointD LControl::MapPointFromControl(const LControl* other, const PointD& point) const {
  PointD out = point;
  if (other != nullptr) {
    const PointD from = other->GetRootPosition();
    out.x += RoundHalfAway(from.x);
    out.y += RoundHalfAway(from.y);
  }
  const PointD to = GetRootPosition();
  out.x -= RoundHalfAway(to.x);
  out.y -= RoundHalfAway(to.y);
  return out;
}

namespace {
int64_t NowMilliseconds() {
  LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetMilliseconds() : 0;
}
}  // namespace

// Kind 0 grows towards the maximum, kind 1 shrinks towards the minimum. Returns 1 if that
// direction already runs, and E_FAIL if the rule or limit cannot be animated.
static ZQRESULT StartAnimation(LControl& control, bool (&running)[2][2], int64_t (&step)[2][2],
                               LLayoutDescriptor* layout, int32_t axis, int kind) {
  if (axis != 0 && axis != 1) return E_FAIL;
  if (running[axis][kind]) return 1;
  if (layout == nullptr) return E_FAIL;
  LLayoutDescriptor::SizeRule& rule = axis == 0 ? layout->sizeX : layout->sizeY;
  const LLayoutDescriptor::SizeLimitRule& limit =
      kind == 0 ? (axis == 0 ? layout->maximumX : layout->maximumY)
                : (axis == 0 ? layout->minimumX : layout->minimumY);
  if (rule.referenceKind != 2 || limit.relative) return E_FAIL;
  if (kind == 0 && limit.absolute == 0.0) return E_FAIL;
  const double current = axis == 0 ? control.GetBounds().width : control.GetBounds().height;
  // Starts from the size on screen, converted to unscaled units: 250 at scale 1.5 becomes 166.
  rule.absolute = std::trunc(current / control.GetScaleFactor());
  running[axis][kind] = true;
  // Each axis holds one idle request, so reversing gives back the request of the other direction.
  if (running[axis][1 - kind]) {
    running[axis][1 - kind] = false;
    control.ReleaseIdle();
  }
  step[axis][kind] = NowMilliseconds();
  control.RequestIdle();
  return 0;
}

ZQRESULT LControl::StartExpandAnimation(int32_t axis) {
  return StartAnimation(*this, mAnimating, mAnimationStep, mLayoutRCPtr.Get(), axis, 0);
}

ZQRESULT LControl::StartCollapseAnimation(int32_t axis) {
  return StartAnimation(*this, mAnimating, mAnimationStep, mLayoutRCPtr.Get(), axis, 1);
}

void LControl::AdvanceAnimations() {
  for (int axis = 0; axis < 2; ++axis) {
    const int kind = mAnimating[axis][0] ? 0 : mAnimating[axis][1] ? 1 : -1;
    if (kind < 0 || mLayoutRCPtr.IsNull()) continue;
    const int64_t now = NowMilliseconds();
    const int64_t elapsed = now - mAnimationStep[axis][kind];
    // Without elapsed time the size would not change, and the unchanged layout would be taken for
    // the end of the animation.
    if (elapsed <= 0) continue;
    mAnimationStep[axis][kind] = now;
    LLayoutDescriptor::SizeRule& rule = axis == 0 ? mLayoutRCPtr->sizeX : mLayoutRCPtr->sizeY;
    // The speed is one unit per millisecond, so a step after 16 ms changes the size by 16.
    rule.absolute += kind == 0 ? double(elapsed) : -double(elapsed);
    if (rule.absolute < 0.0) rule.absolute = 0.0;
    // The result 1 shows that the layout no longer moves, so the axis stops and returns its idle
    // request.
    if (UpdateLayout() == 1) {
      mAnimating[axis][kind] = false;
      ReleaseIdle();
    }
  }
}

}  // namespace ZQ
