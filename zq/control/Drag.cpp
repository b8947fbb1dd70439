// Drag-move of a control: the drag modes, the drop-target search, the edge auto-scroll of a
// container and the fling that a quick release of a drag-scroll starts. Time comes from the
// application's clock and advances on the idle passes only.
#include <algorithm>
#include <cmath>

#include "zq/control/Control.h"

namespace ZQ {

namespace {

constexpr double kEdgeZone = 30.0;
constexpr double kEdgeSpeedPerPixel = 15.0;

// Without an application the time stands at 0, so elapsed times are 0 and nothing scrolls.
double NowSeconds() {
  LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

int32_t NowMilliseconds() {
  LControlApplication* app = GetControlApplication();
  return app != nullptr ? int32_t(app->GetMilliseconds()) : 0;
}

// Edge reached on one axis, with its depth; direction -1 towards the lower edge.
struct Edge {
  bool reached = false;
  int32_t direction = 0;
  double depth = 0.0;
};

}  // namespace

// Mode 1 is a free move with drop targets, 2 and 3 move within bounds, 4 and 5 resize, 6 scrolls
// the control's own content; 3 and 5 also auto-scroll the parent. Flags 1 and 2 allow moving in x
// and y. For resizing, 4 is the right edge, 8 the left, 0x20 the bottom and 0x10 the top; 4 wins
// over 8, and 0x20 over 0x10.
ZQRESULT LControl::SetDragMode(int32_t mode, int32_t flags) {
  mDragMode = mode;
  mDragFlags = flags;
  return 0;
}

// Records the size, parent scroll and placement from which OnDragMove works out modes 1 to 5, so
// rounding does not pile up from move to move. The drag flag mDrag[0] must already be set,
// otherwise nothing happens and the result is 1.
ZQRESULT LControl::BeginDrag() {
  if (!mDrag[0]) return 1;
  const ControlRCPtr keep(this);
  mDragStartSize = PointD{mBounds.width, mBounds.height};
  mDragStartScroll = mParentRCPtr.IsNull() ? PointD{} : mParentRCPtr->GetScrollOffset();
  if (mDragMode == 1) {
    mDropTarget = nullptr;
    // Remembered so that EndDrag turns clipping back on just for a control that had it.
    mNoClipBeforeDrag = !mLayoutRCPtr.IsNull() && !mLayoutRCPtr->clipToParent;
    SetClipToParent(false);
    for (int32_t axis = 0; axis < 2; ++axis) {
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      bool docked = false;
      if (Failed(GetLayoutPlacement(axis, position, size, &docked))) continue;
      mDockedAtStart[axis] = docked;
      if (docked) continue;
      const double scroll = axis == 0 ? mDragStartScroll.x : mDragStartScroll.y;
      // An axis that is not docked is docked for the length of the drag, so the parent's scrolling
      // does not carry the control along. Bounds at 250 with the parent scrolled by 200 become a
      // docked position of 50; EndDrag adds the scroll again.
      position.absolute = (axis == 0 ? mBounds.x : mBounds.y) - scroll;
      SetLayoutPlacement(axis, position, size, true);
    }
  }
  if (!mLayoutRCPtr.IsNull()) {
    const double scale = GetScaleFactor();
    // Read after the docking above, so in mode 1 these are the docked positions. The scale factor
    // brings the layout's stored numbers to the units of mBounds, in which the moves are worked
    // out.
    mPlacementStart[0] = mLayoutRCPtr->positionX.absolute * scale;
    mPlacementStart[1] = mLayoutRCPtr->positionY.absolute * scale;
    mPlacementStart[2] = mLayoutRCPtr->sizeX.absolute * scale;
    mPlacementStart[3] = mLayoutRCPtr->sizeY.absolute * scale;
  }
  return 0;
}

// Starts a running drag afresh from where it stands: the press point advances by the last
// displacement and the start values are read again. With the press at 105 and a displacement of 7
// the press becomes 112, so the same pointer position now gives 0.
ZQRESULT LControl::UpdateDragOrigin() {
  mPressPoint.x += mLastDisplacement.x;
  mPressPoint.y += mLastDisplacement.y;
  mDragStartSize = PointD{mBounds.width, mBounds.height};
  mDragStartScroll = mParentRCPtr.IsNull() ? PointD{} : mParentRCPtr->GetScrollOffset();
  if (!mLayoutRCPtr.IsNull()) {
    const double scale = GetScaleFactor();
    mPlacementStart[0] = mLayoutRCPtr->positionX.absolute * scale;
    mPlacementStart[1] = mLayoutRCPtr->positionY.absolute * scale;
    mPlacementStart[2] = mLayoutRCPtr->sizeX.absolute * scale;
    mPlacementStart[3] = mLayoutRCPtr->sizeY.absolute * scale;
  }
  return 0;
}

// Runs for pointer moves and also from AdvanceAutoScroll, when content moves under a resting
// pointer. It works in stages that build on one another: displacement, limits and edges, applying
// the mode, the drop target in mode 1, and last the container's auto-scroll. The references in
// keep and parent hold both controls through the hooks called on the way.
ZQRESULT LControl::OnDragMove(const RCPtr<LPointWithModifiersParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  const ControlRCPtr parent = mParentRCPtr;
  const int32_t mode = mDragMode;
  const double pointX = LimitCoordinate(param->mX);
  const double pointY = LimitCoordinate(param->mY);
  // The event point is relative to the control, while mPressPoint is in the coordinates of
  // mBounds. A control at 100 with the press at 105 and the event at 12 gives 100 + 12 - 105 = 7.
  PointD d{mBounds.x + pointX - mPressPoint.x, mBounds.y + pointY - mPressPoint.y};
  const PointD rootPosition = GetRootPosition();
  const PointD pointer{pointX + rootPosition.x, pointY + rootPosition.y};
  const double x0 = mPlacementStart[0], y0 = mPlacementStart[1];
  const double w0 = mPlacementStart[2], h0 = mPlacementStart[3];

  // Limits (modes 2 to 5) and the edges reached (modes 3 and 5).
  Edge edges[2];
  PointD limited = d;
  RectD visible;
  RectD bounds;
  if (mode >= 2 && mode <= 5 && !parent.IsNull()) {
    const RectD size = parent->GetClientSize();
    const PointD scroll = parent->GetScrollOffset();
    visible = RectD{scroll.x, scroll.y, size.width, size.height};
    // The visible part of the parent, in content coordinates, is the default; GetDragBounds may
    // put other bounds in its place.
    bounds = visible;
    GetDragBounds(bounds);
    double low[2], high[2];
    if (mode <= 3) {
      // For a move the limits keep the whole control inside: bounds 0 to 400, start 100 and width
      // 50 allow displacements from -100 to 250.
      low[0] = bounds.x - x0;
      high[0] = bounds.x + bounds.width - (x0 + w0);
      low[1] = bounds.y - y0;
      high[1] = bounds.y + bounds.height - (y0 + h0);
      for (int a = 0; a < 2; ++a) {
        // A control larger than its bounds would turn the limits round; it is pinned to the lower
        // edge instead.
        if (!(low[a] < high[a])) high[a] = low[a];
      }
    } else {
      // For a resize the limits keep the pointer inside the bounds, not the whole control. The
      // flag cases below then leave a size of at least 1: a width of 80 pulled in from the right
      // stops at -79.
      low[0] = bounds.x - mPressPoint.x;
      high[0] = bounds.x + bounds.width - mPressPoint.x;
      low[1] = bounds.y - mPressPoint.y;
      high[1] = bounds.y + bounds.height - mPressPoint.y;
      const double sw = mDragStartSize.x, sh = mDragStartSize.y;
      if (mDragFlags & 4) {
        if (low[0] <= -sw) low[0] = 1 - sw;
      } else if (mDragFlags & 8) {
        if (high[0] >= sw) high[0] = sw - 1;
      }
      if (mDragFlags & 0x20) {
        if (low[1] <= -sh) low[1] = 1 - sh;
      } else if (mDragFlags & 0x10) {
        if (high[1] >= sh) high[1] = sh - 1;
      }
    }
    bool clamped[2];
    for (int a = 0; a < 2; ++a) {
      double& v = a == 0 ? limited.x : limited.y;
      const double before = v;
      v = std::min(std::max(v, low[a]), high[a]);
      clamped[a] = v != before;
    }
    if (mode == 3 || mode == 5) {
      const PointD inParent = parent->MapPointFromControl(this, PointD{pointX, pointY});
      const double content[2] = {inParent.x + scroll.x, inParent.y + scroll.y};
      const double vLow[2] = {visible.x, visible.y};
      const double vHigh[2] = {visible.x + visible.width, visible.y + visible.height};
      const double bLow[2] = {bounds.x, bounds.y};
      const double bHigh[2] = {bounds.x + bounds.width, bounds.y + bounds.height};
      const double press[2] = {mPressPoint.x, mPressPoint.y};
      const double dv[2] = {d.x, d.y};
      const int32_t axisFlags[2] = {1 | 4 | 8, 2 | 0x10 | 0x20};
      for (int a = 0; a < 2; ++a) {
        Edge& e = edges[a];
        // Only the edge of the half the pointer is in is tested, so a narrow view cannot report
        // both edges of an axis.
        if (content[a] > (vLow[a] + vHigh[a]) / 2) {
          // The zone narrows by as much as the drag bounds reach past the visible edge: visible to
          // 400 and bounds to 410 leave 20, bounds to 430 or beyond leave 0. Bounds that end
          // earlier keep the full 30.
          double zone = kEdgeZone + (std::trunc(vHigh[a]) - std::trunc(bHigh[a]));
          zone = std::min(std::max(zone, 0.0), kEdgeZone);
          const double at = vHigh[a] - press[a] - zone;
          if (dv[a] >= at) e = Edge{true, 1, dv[a] - at};
        } else {
          double zone = kEdgeZone + (std::trunc(bLow[a]) - std::trunc(vLow[a]));
          zone = std::min(std::max(zone, 0.0), kEdgeZone);
          const double at = vLow[a] - press[a] + zone;
          if (dv[a] <= at) e = Edge{true, -1, at - dv[a]};
        }
        // An edge is dropped when no flag drags this axis, or when the limits already hold the
        // displacement back, since scrolling would then bring the control no further.
        if ((mDragFlags & axisFlags[a]) == 0 || clamped[a]) e = Edge{};
      }
    }
    d = limited;
    mLastDisplacement = d;
  }

  // Apply.
  if (mode >= 1 && mode <= 3 && !mLayoutRCPtr.IsNull()) {
    for (int a = 0; a < 2; ++a) {
      if ((mDragFlags & (a == 0 ? 1 : 2)) == 0) continue;
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      bool docked = false;
      GetLayoutPlacement(a, position, size, &docked);
      const double scrollNow =
          parent.IsNull() ? 0.0 : (a == 0 ? parent->GetScrollOffset().x : parent->GetScrollOffset().y);
      const double scrollStart = a == 0 ? mDragStartScroll.x : mDragStartScroll.y;
      position.absolute = (a == 0 ? x0 + d.x : y0 + d.y);
      // For a docked axis the bounds, and with them d, grow as the parent scrolls. Taking out the
      // scroll since the start keeps the control under the pointer: from 0 to 40, 40 is
      // subtracted.
      if (docked) position.absolute -= scrollNow - scrollStart;
      SetLayoutPlacement(a, position, size, docked);
    }
  } else if ((mode == 4 || mode == 5) && !mLayoutRCPtr.IsNull()) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (mDragFlags & 4) {
      GetLayoutPlacement(0, position, size, &docked);
      size.absolute = mDragStartSize.x + d.x;
      if (!(size.absolute > 0)) size.absolute = 1;
      SetLayoutPlacement(0, position, size, docked);
    } else if (mDragFlags & 8) {
      GetLayoutPlacement(0, position, size, &docked);
      // Position and width change by the same amount, so the right edge stays put: 100 wide 80
      // with d = 10 becomes 110 wide 70, still ending at 180.
      position.absolute = x0 + d.x;
      if (docked && !parent.IsNull()) {
        position.absolute -= parent->GetScrollOffset().x - mDragStartScroll.x;
      }
      size.absolute = mDragStartSize.x - d.x;
      if (size.absolute < 0) size.absolute = 1;
      SetLayoutPlacement(0, position, size, docked);
    }
    if (mDragFlags & 0x20) {
      GetLayoutPlacement(1, position, size, &docked);
      size.absolute = mDragStartSize.y + d.y;
      SetLayoutPlacement(1, position, size, docked);
    } else if (mDragFlags & 0x10) {
      GetLayoutPlacement(1, position, size, &docked);
      position.absolute = y0 + d.y;
      if (docked && !parent.IsNull()) {
        position.absolute -= parent->GetScrollOffset().y - mDragStartScroll.y;
      }
      size.absolute = mDragStartSize.y - d.y;
      SetLayoutPlacement(1, position, size, docked);
    }
  } else if (mode == 6) {
    const double t = double(TicksBetween(mPreviousMoveTick, mMoveTick)) / 1000.0;
    // Two moves in the same millisecond would divide by zero. The pass is skipped with
    // mLastDisplacement unchanged, so its travel is counted in the next one.
    if (t > 0) {
      const RectD range = GetScrollRange();
      PointD offset = mScrollOffset;
      bool moved = false;
      for (int a = 0; a < 2; ++a) {
        // Last minus current, so the offset runs against the pointer and the content follows it.
        const double delta = (a == 0 ? mLastDisplacement.x - d.x : mLastDisplacement.y - d.y);
        double& velocity = a == 0 ? mDragVelocity.x : mDragVelocity.y;
        // Moves less than 0.2 s apart are smoothed half and half: 10 px in 0.05 s is 200 px/s, and
        // with 100 before gives 150. After a longer pause, or from rest, the speed is taken from
        // this move alone.
        if (velocity != 0 && t < 0.2) {
          velocity = 0.5 * delta / t + 0.5 * velocity;
        } else {
          velocity = delta / t;
        }
        const bool allowed = a == 0 ? (mDragFlags == 1 || mDragFlags == 3)
                                    : (mDragFlags == 2 || mDragFlags == 3);
        if (allowed && delta != 0) {
          double& v = a == 0 ? offset.x : offset.y;
          const double lo = a == 0 ? range.x : range.y;
          const double hi = lo + (a == 0 ? range.width : range.height);
          v = std::min(std::max(v + delta, lo), hi);
          moved = true;
        }
      }
      if (moved) SetScrollOffset(offset);
      mLastDisplacement = d;
    }
  }

  // Mode 1: the drop target under the pointer.
  ControlRCPtr container;
  if (mode == 1) {
    LInputRootWindow* root = GetInputRoot(*this);
    ControlRCPtr target;
    PointD targetPointer = pointer;
    if (root != nullptr) {
      const bool wasExcluded = mHitTestExcluded;
      // The dragged control lies under the pointer itself, so it is left out of the hit test for
      // the length of this one call.
      mHitTestExcluded = true;
      const ControlRCPtr hit = root->GetControlAtPoint(
          {RoundToInt32(pointer.x), RoundToInt32(pointer.y)}, nullptr, false);
      mHitTestExcluded = wasExcluded;
      if (!hit.IsNull()) target = hit->FindDropTarget(keep, pointer);
    }
    // Enter, leave and the cursor change happen just when the target changes. The old target's
    // auto-scroll is stopped here because the code at the end addresses the new container alone.
    // The local copy keeps the old target alive while its hook runs.
    if (target.Get() != mDropTarget.Get()) {
      if (!mDropTarget.IsNull()) {
        const ControlRCPtr old = mDropTarget;
        old->StopAutoScroll(0);
        old->StopAutoScroll(1);
        old->OnDragLeave(keep);
      }
      mDropTarget = target;
      if (root != nullptr) {
        root->SetCursor(root->GetCursorByName(target.IsNull() ? u"UI_CURSOR_NO_DROP"
                                                               : u"UI_CURSOR_DROP_MOVE"));
      }
      if (!target.IsNull()) target->OnDragEnter(keep);
    }
    if (!target.IsNull()) {
      target->OnDragOver(keep, pointer);
      // The bits name the edges that may scroll: 4 right, 8 left, 0x20 bottom, 0x10 top. Right and
      // bottom are tested first, so they win where a small client area makes the zones overlap.
      const int32_t scrollEdges = target->GetDropScrollEdges(keep);
      if (scrollEdges != 0) {
        const RectD client = target->GetClientRect();
        const PointD scroll = target->GetScrollOffset();
        const PointD origin = target->GetRootPosition();
        const double px = targetPointer.x - origin.x - client.x + scroll.x;
        const double py = targetPointer.y - origin.y - client.y + scroll.y;
        const double left = scroll.x, right = scroll.x + client.width;
        const double top = scroll.y, bottom = scroll.y + client.height;
        if (px >= right - kEdgeZone) {
          if (scrollEdges & 4) edges[0] = Edge{true, 1, px - (right - kEdgeZone)};
        } else if (px <= left + kEdgeZone) {
          if (scrollEdges & 8) edges[0] = Edge{true, -1, (left + kEdgeZone) - px};
        }
        if (py >= bottom - kEdgeZone) {
          if (scrollEdges & 0x20) edges[1] = Edge{true, 1, py - (bottom - kEdgeZone)};
        } else if (py <= top + kEdgeZone) {
          if (scrollEdges & 0x10) edges[1] = Edge{true, -1, (top + kEdgeZone) - py};
        }
      }
      container = target;
    }
  } else if (mode == 3 || mode == 5) {
    container = parent;
  }

  // Auto-scroll of the container, or none.
  if (!container.IsNull()) {
    const RectD range = container->GetScrollRange();
    const double lower[2] = {range.x, range.y};
    const double upper[2] = {range.x + range.width, range.y + range.height};
    for (int32_t a = 0; a < 2; ++a) {
      if (edges[a].reached) {
        // Deeper means faster: depth 0 gives 15 px/s and depth 9 gives 150, negative towards the
        // lower edge. The dragged control goes along so that AdvanceAutoScroll can move it as the
        // content scrolls.
        const double speed = (edges[a].depth + 1.0) * kEdgeSpeedPerPixel * edges[a].direction;
        container->StartAutoScroll(a, speed, upper[a], lower[a], keep);
      } else {
        container->StopAutoScroll(a);
      }
    }
  } else if (!parent.IsNull()) {
    parent->StopAutoScroll(0);
    parent->StopAutoScroll(1);
  }
  OnDragMoved(param);
  return 0;
}

// In mode 1 it takes back what BeginDrag changed (clipping and docking) and then drops the control
// on its target. The other modes stop the parent's auto-scroll and close the bounds change.
ZQRESULT LControl::EndDrag() {
  const ControlRCPtr keep(this);
  if (mDragMode == 1) {
    LInputRootWindow* root = GetInputRoot(*this);
    if (root != nullptr) root->SetCursor(root->GetCursorByName(u"UI_CURSOR_ARROW"));
    if (!mNoClipBeforeDrag) SetClipToParent(true);
    for (int32_t axis = 0; axis < 2; ++axis) {
      if (mDockedAtStart[axis]) continue;
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      if (Failed(GetLayoutPlacement(axis, position, size))) continue;
      if (!mParentRCPtr.IsNull()) {
        // The reverse of the docking in BeginDrag: a docked position of 50 with the parent now
        // scrolled by 200 becomes 250 in its content.
        position.absolute +=
            axis == 0 ? mParentRCPtr->GetScrollOffset().x : mParentRCPtr->GetScrollOffset().y;
      }
      SetLayoutPlacement(axis, position, size, false);
    }
    if (!mDropTarget.IsNull()) {
      // The drop comes after the undocking, which needs the scroll of the parent the control had
      // during the drag; AcceptDrop may give it another one. The local copy holds the target until
      // both hooks have returned.
      const ControlRCPtr target = mDropTarget;
      target->StopAutoScroll(0);
      target->StopAutoScroll(1);
      target->AcceptDrop(keep);
      target->OnDragLeave(keep);
      mDropTarget = nullptr;
    }
    return 0;
  }
  if (!mParentRCPtr.IsNull()) {
    const ControlRCPtr parent = mParentRCPtr;
    parent->StopAutoScroll(0);
    parent->StopAutoScroll(1);
  }
  EndBoundsChange();
  return 0;
}

// Starts at the control that was hit and climbs through the parents until one accepts the drop. A
// control that is not clipped may show outside its parent, so the parent need not be under the
// point; there the search hides the candidate with its subtree and hit-tests the same point again.
// Gives null when nobody accepts.
ControlRCPtr LControl::FindDropTarget(const ControlRCPtr& dragged, PointD rootPoint) {
  ControlRCPtr candidate(this);
  std::vector<ControlRCPtr> visited;
  LInputRootWindow* root = GetInputRoot(*this);
  while (!candidate.IsNull()) {
    if (candidate->CanAcceptDrop(dragged)) return candidate;
    if (candidate->mLayoutRCPtr.IsNull() || candidate->mLayoutRCPtr->clipToParent) {
      candidate = candidate->mParentRCPtr;
      continue;
    }
    for (const ControlRCPtr& v : visited) {
      // Climbing can lead back to a control already left out; the search ends there and does not
      // go round in circles.
      if (v.Get() == candidate.Get()) return nullptr;
    }
    // The candidate and everything below it are left out of the next hit test.
    const size_t first = visited.size();
    visited.push_back(candidate);
    // The list grows while it is walked, which gathers the whole subtree. Indexes are used because
    // an insert may move the elements, and starting at first keeps earlier subtrees from being
    // expanded again.
    for (size_t i = first; i < visited.size(); ++i) {
      const std::vector<ControlRCPtr> children = visited[i]->mChildren.GetChildren();
      visited.insert(visited.end(), children.begin(), children.end());
    }
    if (root == nullptr) return nullptr;
    std::vector<bool> marks;
    marks.reserve(visited.size() + 1);
    for (const ControlRCPtr& v : visited) {
      marks.push_back(v->mHitTestExcluded);
      v->mHitTestExcluded = true;
    }
    const bool draggedMark = dragged.IsNull() ? false : dragged->mHitTestExcluded;
    if (!dragged.IsNull()) dragged->mHitTestExcluded = true;
    const ControlRCPtr next = root->GetControlAtPoint(
        {RoundToInt32(rootPoint.x), RoundToInt32(rootPoint.y)}, nullptr, true);
    // Undone from back to front because a control can be in the list twice. Its second mark was
    // saved after the first entry had set it to true, so the mark saved first must be written
    // last.
    for (size_t i = visited.size(); i-- > 0;) visited[i]->mHitTestExcluded = marks[i];
    if (!dragged.IsNull()) dragged->mHitTestExcluded = draggedMark;
    if (next.IsNull()) return nullptr;
    for (const ControlRCPtr& v : visited) {
      if (v.Get() == next.Get()) return nullptr;
    }
    candidate = next;
  }
  return nullptr;
}

// Called again on each drag move near an edge. An axis that is already running takes the new speed
// and limits but keeps its clock and carried fractions, so the motion does not stutter.
// RequestIdle is called once per start, to match the one ReleaseIdle in StopAutoScroll.
ZQRESULT LControl::StartAutoScroll(int32_t axis, double speed, double upper, double lower,
                                   const ControlRCPtr& tracked) {
  if (axis != 0 && axis != 1) return E_INVALIDARG;
  AutoScrollAxis& a = mAutoScroll[axis];
  a.speed = speed;
  a.upper = upper;
  a.lower = lower;
  a.tracked = tracked;
  if (!a.active) {
    a.active = true;
    a.lastTime = NowSeconds();
    a.carry = 0.0;
    a.slowdownCarry = 0.0;
    RequestIdle();
  }
  return 0;
}

ZQRESULT LControl::StopAutoScroll(int32_t axis) {
  if (axis != 0 && axis != 1) return E_INVALIDARG;
  AutoScrollAxis& a = mAutoScroll[axis];
  // Cleared even when the axis is not running, so the container does not keep the dragged control
  // alive.
  a.tracked = nullptr;
  if (!a.active) return 1;
  a.active = false;
  a.decelerating = false;
  ReleaseIdle();
  return 0;
}

// Moves each running axis by the time since its last pass, so the distance depends on the speed
// and not on how often passes come. It serves both the edge scroll of a drag, which has a tracked
// control, and the fling, which slows down until it stops.
void LControl::AdvanceAutoScroll() {
  const ControlRCPtr keep(this);
  for (int32_t axis = 0; axis < 2; ++axis) {
    AutoScrollAxis& a = mAutoScroll[axis];
    if (!a.active) continue;
    // A drag ends by stopping its container's auto-scroll, but a dragged control that left its
    // parent mid-drag ends it with no parent to stop: the axis stops once its drag is over.
    if (!a.tracked.IsNull() && !a.tracked->mDrag[0]) {
      StopAutoScroll(axis);
      continue;
    }
    const double now = NowSeconds();
    const double elapsed = now - a.lastTime;
    // What a pass rounds off is owed to the next one, so frequent passes of a fraction of a
    // pixel each still add up to the speed.
    const double travel = elapsed * a.speed + a.carry;
    // At 100 px/s and 4 ms a pass, the first travel of 0.4 gives no step and carries 0.4; the
    // second, 0.8, steps 1 and carries -0.2.
    const double step = RoundHalfAway(travel);
    a.carry = travel - step;
    // Set even when the step is 0, because the carry already holds that time's travel and it would
    // count twice.
    a.lastTime = now;
    if (step != 0) {
      PointD offset = mScrollOffset;
      double& v = axis == 0 ? offset.x : offset.y;
      v += step;
      bool atLimit = false;
      if (v < a.lower) {
        v = a.lower;
        atLimit = true;
      } else if (v > a.upper) {
        v = a.upper;
        atLimit = true;
      }
      SetScrollOffset(offset);
      // A fling that has carried the content to the end of its range has nothing left to do;
      // waiting for it to slow down would hold the idle passes for as long as its speed lasts
      // (minutes after a quick flick).
      if (atLimit && a.decelerating) {
        StopAutoScroll(axis);
        continue;
      }
      // A copy, because the OnDragMove below can stop this axis, which clears a.tracked during the
      // call.
      const ControlRCPtr tracked = a.tracked;
      LInputRootWindow* root = GetInputRoot(*this);
      if (!tracked.IsNull() && root != nullptr) {
        const PointT<int32_t> cursor = root->GetCursorPosition();
        const PointD origin = tracked->GetRootPosition();
        // The pointer may be resting while the content moves, so a move is made up from the cursor
        // position, turned into the tracked control's coordinates. It keeps the control under the
        // pointer and works out the edges and the speed anew.
        tracked->OnDragMove(RCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(
            cursor.x - RoundToInt32(origin.x), cursor.y - RoundToInt32(origin.y),
            root->GetModifierKeys(), 0)));
      }
    }
    // The move above may have stopped the axis, hence the second test of active. A fling keeps its
    // full speed for the first second after the release and slows down after that.
    if (a.active && a.decelerating && TicksBetween(mReleaseTick, NowMilliseconds()) > 1000) {
      // The speed drops in whole px/s; what a pass rounds off is owed to the next one, so
      // passes less than half a millisecond apart still slow the fling down.
      const double slowdown = elapsed * mDeceleration + a.slowdownCarry;
      const double dec = RoundHalfAway(slowdown);
      a.slowdownCarry = slowdown - dec;
      // With a deceleration of 2000 and a pass of 16 ms the speed drops by 32, from 500 to 468.
      // Once no more than one such drop is left the axis stops, so the fling cannot turn round.
      if (a.speed > dec) {
        a.speed -= dec;
      } else if (a.speed < -dec) {
        a.speed += dec;
      } else {
        StopAutoScroll(axis);
      }
    }
  }
}

}  // namespace ZQ
