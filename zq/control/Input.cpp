// Mouse input of a control: the condition word and its notifications, the press, drag
// threshold and click logic, the mouse capture, hit testing, wheel routing and cursors.
#include <cmath>

#include "zq/control/Control.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

// Turns a button bit (1, 2 or 4) into the index used by mPending and mDrag. A combined mask such
// as 3 gives -1, which callers must test before indexing.
int32_t ButtonIndex(int32_t button) {
  switch (button) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

}  // namespace

// Subtracts unsigned so that the result stays right when the tick counter wraps: from 2147483647
// to -2147483648 is 1 tick.
int32_t LControl::TicksBetween(int32_t earlier, int32_t later) {
  return int32_t(uint32_t(later) - uint32_t(earlier));
}

bool LControl::IsUsable() const {
  if (!IsVisible(true) || IsLeavingWindow()) return false;
  if (!mLayoutRCPtr.IsNull() && !mLayoutRCPtr->enabled) return false;
  return mParentRCPtr.IsNull() || mParentRCPtr->IsEnabled(true);
}

uint32_t LControl::GetConditions() const {
  uint32_t word = 0;
  if (mHasFocus) word |= kHasFocus;
  if (mContainsFocus) word |= kContainsFocus;
  if (mHover) word |= kHover;
  if (mHasCapture) word |= kCapture;
  for (int i = 0; i < 3; ++i) {
    // The shift relies on the pending bits of the three buttons being adjacent, in the order of
    // ButtonIndex; the drag bits likewise.
    if (mPending[i]) word |= kLeftPending << i;
    if (mDrag[i]) word |= kLeftDrag << i;
  }
  if (IsEnabled(true)) word |= kEnabled;
  if (IsVisible(true)) word |= kVisible;
  if (mHover || mHighlighted) word |= kHoverOrHighlighted;
  return word;
}

// Compares the current state with the word published last and notifies the difference, so callers
// change their fields first and then call this. Several fields changed before one call are
// reported together.
void LControl::UpdateConditions() {
  const uint32_t word = GetConditions();
  LConditionsParam& param = *mConditionsParamRCPtr;
  if (word == param.mNewConditions) return;
  const ControlRCPtr keep(this);
  // The parameter object is reused. A handler that changes the state enters this method again and
  // rewrites the old and new words in it, while the outer call goes on with its own copies in word
  // and changed.
  const RCPtr<LConditionsParam> conditions = mConditionsParamRCPtr;
  const uint32_t old = param.mNewConditions;
  param.mOldConditions = old;
  param.mNewConditions = word;
  param.mPressX = mPressPoint.x;
  param.mPressY = mPressPoint.y;
  const uint32_t changed = old ^ word;
  LInputRootWindow* root = GetInputRoot(*this);
  // Cursor: applied when the hover comes without a capture, put back when it goes.
  if (mCursor != 0 && root != nullptr) {
    const bool hoverGained = (changed & kHover) && (word & kHover);
    const bool hoverLost = (changed & kHover) && !(word & kHover);
    const bool captureLost = (changed & kCapture) && !(word & kCapture);
    if (hoverGained && !mHasCapture) {
      mSavedCursor = ApplyCursor();
    } else if ((hoverLost && !mHasCapture) || (captureLost && !mHover)) {
      // A drag out of the control keeps its cursor: the hover goes while the capture still holds,
      // and the cursor is put back when the capture ends outside.
      root->SetCursor(mSavedCursor);
    }
  }
  // A finished drag is closed before the handlers run, whereas a new one begins after them,
  // because a handler may choose the drag mode.
  if (mDragMode != 0 && (changed & kLeftDrag) && !(word & kLeftDrag)) EndDrag();
  OnConditionsChanged(conditions);
  const ConstRCPtr<LRefCountedObject> shared(conditions.Get());
  DistributeOwnNotification(NID_CONDITION_CHANGE, shared);
  if (changed & kHasFocus) DistributeOwnNotification(NID_HAS_FOCUS_CONDITION_CHANGE, shared);
  if (changed & kContainsFocus) {
    DistributeOwnNotification(NID_CONTAINS_FOCUS_CONDITION_CHANGE, shared);
  }
  // Tests the combined bit, so the pointer entering a control that is already highlighted sends
  // the general notification but not this one.
  if (changed & kHoverOrHighlighted) DistributeOwnNotification(NID_HOVER_CONDITION_CHANGE, shared);
  if (changed & kCapture) DistributeOwnNotification(NID_CAPTURE_CONDITION_CHANGE, shared);
  if (changed & (kLeftPending | kLeftDrag)) {
    DistributeOwnNotification(NID_LEFT_DRAG_CONDITION_CHANGE, shared);
  }
  if (changed & (kMiddlePending | kMiddleDrag)) {
    DistributeOwnNotification(NID_MIDDLE_DRAG_CONDITION_CHANGE, shared);
  }
  if (changed & (kRightPending | kRightDrag)) {
    DistributeOwnNotification(NID_RIGHT_DRAG_CONDITION_CHANGE, shared);
  }
  if (changed & kEnabled) DistributeOwnNotification(NID_ENABLED_CONDITION_CHANGE, shared);
  if (changed & kVisible) DistributeOwnNotification(NID_VISIBLITY_CONDITION_CHANGE, shared);
  // The mode a handler set above takes effect in this same call.
  if (mDragMode != 0 && (changed & kLeftDrag) && (word & kLeftDrag) && mDrag[0]) BeginDrag();
  // Fetched again because a handler may have taken the control out of its window or into another.
  root = GetInputRoot(*this);
  // The control at the pointer is looked up again when this one was hidden under it without a
  // capture, or when a capture ended with the pointer elsewhere.
  if (root != nullptr &&
      ((mHover && (changed & kVisible) && !(word & kVisible) && !mHasCapture) ||
       ((changed & kCapture) && !(word & kCapture) && !mHover))) {
    root->GetControlAtPoint(root->GetCursorPosition(), nullptr, true);
  }
  // Enabled and visible also depend on the ancestors, so the children must work out their words
  // again. A child whose word stays the same returns early, which ends the descent there.
  if (changed & (kEnabled | kVisible)) {
    const std::vector<ControlRCPtr> children = mChildren.GetChildren();
    for (size_t i = children.size(); i-- > 0;) children[i]->UpdateConditions();
  }
}

void LControl::SetHighlighted(bool highlighted) {
  if (mHighlighted == highlighted) return;
  mHighlighted = highlighted;
  UpdateConditions();
}

// A threshold of 0 makes CaptureMouse turn the press into a drag at once, without waiting for a
// move.
ZQRESULT LControl::SetDragThreshold(int32_t pixels) {
  if (pixels < 0) return E_INVALIDARG;
  mDragThreshold = pixels;
  return 0;
}

// ---------------------------------------------------------------- enter, leave, buttons

ZQRESULT LControl::MouseEnter() {
  mHover = true;
  UpdateConditions();
  return 0;
}

ZQRESULT LControl::MouseLeave() {
  mHover = false;
  UpdateConditions();
  return 0;
}

// The order is focus, button handler, notification, capture. During a capture the usability test
// and the focus change are skipped, so a second button pressed in the middle of a drag still
// arrives.
ZQRESULT LControl::MouseDown(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  const int32_t index = ButtonIndex(param->mButton);
  if (index < 0) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  if (!mHasCapture) {
    if (!IsUsable()) return 1;
    if (mNotFocusable || (!mFocusScope && IsNotFocusableInScope(true))) {
      if (!mParentRCPtr.IsNull()) {
        const ControlRCPtr parent = mParentRCPtr;
        // A control that cannot take the focus hands the request to its parent and names itself as
        // the one pressed.
        parent->FocusOnMouseDown(keep);
      }
    } else {
      SetFocus(1);
    }
  }
  switch (index) {
    case 0:
      OnLeftButtonDown(param);
      break;
    case 1:
      OnMiddleButtonDown(param);
      break;
    default:
      OnRightButtonDown(param);
      break;
  }
  DistributeOwnNotification(NID_MOUSE_DOWN, ConstRCPtr<LRefCountedObject>(param.Get()));
  // A handler above may have captured the mouse already; its capture then stands.
  if (!mHasCapture) CaptureMouse(param->mButton, param->mX, param->mY);
  return 0;
}

// Button 0 captures without a press: nothing becomes pending and the press point is kept. Answers
// 1 when the control is not usable, has the capture already, or the named button is no longer
// down.
ZQRESULT LControl::CaptureMouse(int32_t button, int32_t x, int32_t y) {
  if (!IsUsable() || mHasCapture) return 1;
  LInputRootWindow* root = GetInputRoot(*this);
  const int32_t index = ButtonIndex(button);
  if (button != 0) {
    if (index < 0 || root == nullptr || (root->GetMouseButtons() & uint32_t(button)) == 0) {
      return 1;
    }
    // Kept relative to the parent, so a control that moves under a resting pointer does not start
    // a drag. Pressed at 20 with bounds x 100, this stores 120; after a move to 110 the pointer
    // reads 10, and so does the press point.
    mPressPoint = PointD{mBounds.x + LimitCoordinate(x), mBounds.y + LimitCoordinate(y)};
    mLastDisplacement = PointD{0, 0};
  }
  const ControlRCPtr keep(this);
  for (int32_t axis = 0; axis < 2; ++axis) {
    // Capturing the mouse halts a scroll that is still running out from an earlier release; other
    // automatic scrolling goes on.
    if (mAutoScroll[axis].decelerating) StopAutoScroll(axis);
  }
  mHasCapture = true;
  LControlApplication* app = GetControlApplication();
  mPreviousMoveTick = app != nullptr ? int32_t(app->GetMilliseconds()) : 0;
  mDragVelocity = PointD{0, 0};
  if (root != nullptr) root->SetCaptureControl(keep);
  if (index >= 0) {
    mPending[index] = true;
    // The drag mode holds for one left press. A handler has to choose it anew each time, at the
    // latest when the drag condition is notified.
    if (index == 0) mDragMode = 0;
  }
  UpdateConditions();
  // With threshold 0 the pending state is still published before the drag, so listeners see both
  // steps. mPending is tested again because a handler may have released the mouse in between.
  if (index >= 0 && mDragThreshold == 0 && mPending[index]) {
    mPending[index] = false;
    mDrag[index] = true;
    UpdateConditions();
    if (mDrag[0] && mDragMode != 0) {
      OnDragMove(RCPtr<LPointWithModifiersParam>(new LPointWithModifiersParam(x, y, 0, 0)));
    }
  }
  return 0;
}

ZQRESULT LControl::MouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  const ControlRCPtr keep(this);
  LControlApplication* app = GetControlApplication();
  mMoveTick = app != nullptr ? int32_t(app->GetMilliseconds()) : 0;
  if (mPending[0] || mPending[1] || mPending[2]) {
    const int32_t px = RoundToInt32(mPressPoint.x - mBounds.x);
    const int32_t py = RoundToInt32(mPressPoint.y - mBounds.y);
    // Taken in 64 bits because the difference of two int32 coordinates can exceed the int32 range.
    const int64_t dx = std::llabs(int64_t(param->mX) - px);
    const int64_t dy = std::llabs(int64_t(param->mY) - py);
    // A move of no distance never starts the drag: the move delivered at the press point below
    // would otherwise start it again, endlessly, once the threshold is 0 (lowered while the
    // press was pending).
    const int64_t distance = std::max(dx, dy);
    // The distance is the larger of the two axes, not the diagonal: with a threshold of 5, a move
    // by (4, 4) stays a press and one by (5, 0) starts the drag.
    if (distance > 0 && distance >= mDragThreshold) {
      // Delivers a move at the press point first, so listeners get the starting position before
      // the drag begins. Its distance is 0, so it does not come back here.
      MouseMove(RCPtr<LPointWithModifiersParam>(
          new LPointWithModifiersParam(px, py, param->mModifiers, 0)));
      // One button starts the drag, the left before the middle before the right, and other pending
      // presses are dropped. If a handler of the move above released the mouse, nothing is pending
      // and no drag starts.
      for (int i = 0; i < 3; ++i) {
        if (mPending[i]) {
          mDrag[i] = true;
          break;
        }
      }
      mPending[0] = mPending[1] = mPending[2] = false;
      UpdateConditions();
    }
  }
  OnMouseMove(param);
  DistributeOwnNotification(NID_MOUSE_MOVE, ConstRCPtr<LRefCountedObject>(param.Get()));
  if (mDrag[0] && mDragMode != 0) OnDragMove(param);
  // MouseUp measures from this tick how long the pointer rested before the release.
  mPreviousMoveTick = mMoveTick;
  return 0;
}

// A control with the capture gets the release even when it was disabled or hidden meanwhile, so
// that the press can end.
ZQRESULT LControl::MouseUp(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  const int32_t index = ButtonIndex(param->mButton);
  if (index < 0) return E_INVALIDARG;
  if (!mHasCapture && !IsUsable()) return 1;
  const ControlRCPtr keep(this);
  switch (index) {
    case 0:
      OnLeftButtonUp(param);
      break;
    case 1:
      OnMiddleButtonUp(param);
      break;
    default:
      OnRightButtonUp(param);
      break;
  }
  // Decided before the handlers and ReleaseMouse, which clears the flags read here. The pointer
  // must be over the control, and a press that became a drag still clicks while mDragMode is 0.
  const bool click = mHover && (mPending[index] || (mDrag[index] && mDragMode == 0));
  if (index == 0 && mDrag[0] && mDragMode == 6) {
    LControlApplication* app = GetControlApplication();
    const int32_t now = app != nullptr ? int32_t(app->GetMilliseconds()) : 0;
    mReleaseTick = now;
    // The scroll goes on only if the pointer was still moving at the release: a last move at tick
    // 5000 and a release at 5099 pass, a release at 5100 does not. The velocity must also reach
    // 1000 in either direction on an axis that mDragFlags allows (1 horizontal, 2 vertical, 3
    // both).
    if (TicksBetween(mPreviousMoveTick, now) < 100) {
      const RectD range = GetScrollRange();
      if ((mDragFlags == 1 || mDragFlags == 3) && std::fabs(mDragVelocity.x) >= 1000.0) {
        StartAutoScroll(0, mDragVelocity.x, range.width, 0.0, nullptr);
        mAutoScroll[0].decelerating = true;
      }
      if ((mDragFlags == 2 || mDragFlags == 3) && std::fabs(mDragVelocity.y) >= 1000.0) {
        StartAutoScroll(1, mDragVelocity.y, range.height, 0.0, nullptr);
        mAutoScroll[1].decelerating = true;
      }
    }
  }
  DistributeOwnNotification(NID_MOUSE_UP, ConstRCPtr<LRefCountedObject>(param.Get()));
  // With several buttons down the capture lasts until the last one is released. The notification
  // above therefore still finds the control captured.
  if (mHasCapture && param->mButtonState == 0) ReleaseMouse();
  // Worked out here, after the handlers, so one that disables the control or an ancestor
  // suppresses the click. Visibility is not asked for.
  const bool enabled = (mLayoutRCPtr.IsNull() || mLayoutRCPtr->enabled) &&
                       (mParentRCPtr.IsNull() || mParentRCPtr->IsEnabled(true));
  if (click && enabled) OnClick(param);
  return 0;
}

ZQRESULT LControl::ReleaseMouse() {
  if (!mHasCapture) return 1;
  const ControlRCPtr keep(this);
  // Cleared before the window is told, so a nested call returns 1 at once. The single
  // UpdateConditions below then reports the end of the capture, of the presses and of the drags
  // together.
  mHasCapture = false;
  for (int i = 0; i < 3; ++i) mPending[i] = mDrag[i] = false;
  LInputRootWindow* root = GetInputRoot(*this);
  const ZQRESULT result = root != nullptr ? root->ClearCaptureControl() : 0;
  UpdateConditions();
  return result;
}

// ---------------------------------------------------------------- leaving the window

bool LControl::IsLeavingWindow() const {
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    // The flag is set on the top control of a leaving subtree alone; this walk makes it count for
    // the controls below.
    if (c->mLeavingWindow) return true;
  }
  return false;
}

// Takes capture, hover and focus away from the subtree, in this order, while it is still attached
// to its window. It must run before the control is detached, since it needs the window and the
// parent.
void LControl::LeaveWindowInput() {
  const ControlRCPtr keep(this);
  const auto inSubtree = [this](const LControl* control) {
    for (const LControl* c = control; c != nullptr; c = c->mParentRCPtr.Get()) {
      if (c == this) return true;
    }
    return false;
  };
  // Meanwhile hit tests find nothing in the subtree and focus moves pass over it, as over a
  // hidden control: what the window picks next is what it would pick without the subtree.
  const bool wasLeaving = mLeavingWindow;
  mLeavingWindow = true;
  if (LInputRootWindow* input = GetInputRoot(*this)) {
    const RCPtr<LInputRootWindow> window(input);
    // The owner releases while it can still put back the cursor and clear the window's capture.
    const ControlRCPtr owner = window->GetCaptureControl();
    if (!owner.IsNull() && inSubtree(owner.Get())) owner->ReleaseMouse();
    // The hovered control gets its leave (and puts back a cursor it applied); what is under
    // the pointer outside the subtree gets the hover.
    if (inSubtree(window->GetControlUnderMouse().Get())) window->UpdateHitTest();
  }
  if (HasOrContainsFocus() && !mParentRCPtr.IsNull()) {
    // Where hiding the control sends the focus: a sibling, the parent or through the root.
    const ControlRCPtr parent = mParentRCPtr;
    parent->SetFocus(1);
    if (HasOrContainsFocus()) {
      // Nothing else took it: the subtree gives it up all the same, and the ancestors it
      // leaves no longer contain it.
      KillFocus();
      // Each ancestor is held by a reference while its handlers run. The walk ends at the first
      // one that does not contain the focus.
      for (ControlRCPtr a = mParentRCPtr; !a.IsNull() && a->mContainsFocus; a = a->mParentRCPtr) {
        a->mContainsFocus = false;
        a->UpdateConditions();
      }
    }
  }
  // Puts back the earlier value, so a nested call does not end the leaving state of the outer one.
  mLeavingWindow = wasLeaving;
}

// ---------------------------------------------------------------- clicks

ZQRESULT LControl::OnClick(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  switch (param->mButton) {
    case 1:
      return NotifyLeftClick(param);
    case 2:
      return NotifyMiddleClick(param);
    case 4:
      return NotifyRightClick(param);
    default:
      return E_INVALIDARG;
  }
}

ZQRESULT LControl::NotifyLeftClick(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  // The control's own handler runs before the listeners are notified; the middle and right clicks
  // keep the same order.
  OnLeftClick(param);
  DistributeOwnNotification(NID_LEFT_CLICK, ConstRCPtr<LRefCountedObject>(param.Get()));
  return 0;
}

ZQRESULT LControl::NotifyMiddleClick(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  OnMiddleClick(param);
  DistributeOwnNotification(NID_MIDDLE_CLICK, ConstRCPtr<LRefCountedObject>(param.Get()));
  return 0;
}

ZQRESULT LControl::NotifyRightClick(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return E_INVALIDARG;
  // The handlers may drop the last outside reference, and the context menu is still to be shown
  // after them.
  const ControlRCPtr keep(this);
  OnRightClick(param);
  DistributeOwnNotification(NID_RIGHT_CLICK, ConstRCPtr<LRefCountedObject>(param.Get()));
  const RCPtr<LMenuDescriptor> menu = GetContextMenu();
  if (!menu.IsNull()) ShowContextMenu(menu);
  return 0;
}

// ---------------------------------------------------------------- hit testing

int32_t LControl::GetEffectiveZ() const {
  // The highest zOrder among this control and its ancestors that are not clipped to their parent;
  // INT32_MIN when all are clipped. An unclipped parent with 5 under an unclipped grandparent with
  // 3 gives 5.
  int32_t z = INT32_MIN;
  for (const LControl* c = this; c != nullptr; c = c->mParentRCPtr.Get()) {
    if (!c->mLayoutRCPtr.IsNull() && !c->mLayoutRCPtr->clipToParent) {
      z = std::max(z, c->mLayoutRCPtr->zOrder);
    }
  }
  return z;
}

bool LControl::ContainsPoint(PointT<int32_t> point) const {
  // The local point is moved by the rounded origin but compared with the exact bounds. With x 10.6
  // and width 5, the local points 0 to 4 become 11 to 15 and lie inside; 5 becomes 16 and is
  // outside.
  const double x = LimitCoordinate(double(point.x) + RoundHalfAway(mBounds.x));
  const double y = LimitCoordinate(double(point.y) + RoundHalfAway(mBounds.y));
  return mBounds.x <= x && x < mBounds.x + mBounds.width && mBounds.y <= y &&
         y < mBounds.y + mBounds.height;
}

ControlRCPtr LControl::GetControlAtPoint(PointT<int32_t> point, bool acceptClipped,
                                         PointT<int32_t>& local, int32_t& z) {
  // On entry z is the height that an unclipped control must exceed; after a hit it is the height
  // of the control found. The point is relative to this control, and local receives it relative to
  // the control found.
  local = {0, 0};
  if (mLeavingWindow || (!mLayoutRCPtr.IsNull() && !mLayoutRCPtr->visible) ||
      !(mBounds.width > 0) || !(mBounds.height > 0)) {
    return nullptr;
  }
  const bool contains = ContainsPoint(point);
  // Outside the bounds the search goes on only if mUnclippedCount says that something below may
  // reach beyond them.
  if (!contains && mUnclippedCount == 0) return nullptr;
  const int32_t ownZ = GetEffectiveZ();
  ControlRCPtr result;
  int32_t resultZ = INT32_MIN;
  // The children are examined once for each look shown (opacity above 0), against that
  // look's client rectangle; a control without looks has one pass over its whole area.
  std::vector<int32_t> passes;
  for (uint32_t i = 0; i < GetLookCount(); ++i) {
    if (GetLookOpacity(i) > 0) passes.push_back(int32_t(i));
  }
  if (GetLookCount() == 0) passes.push_back(-1);
  const uint32_t count = mChildren.GetCount();
  std::vector<ControlRCPtr> order;
  order.reserve(count);
  for (uint32_t i = 0; i < count; ++i) order.push_back(mChildren.GetAt(i, 1));
  for (const int32_t look : passes) {
    RectL clientL;
    RoundRect(GetClientRect(look), clientL);
    const bool inside = point.x >= clientL.x && point.x < clientL.x + clientL.width &&
                        point.y >= clientL.y && point.y < clientL.y + clientL.height;
    // Into scrolled client coordinates: point 30, client x 5 and scroll offset 100 give 125, so a
    // child at 120 is asked about 5.
    const PointT<int32_t> inClient{
        ClampToInt32(int64_t(point.x) - clientL.x + RoundToInt32(mScrollOffset.x)),
        ClampToInt32(int64_t(point.y) - clientL.y + RoundToInt32(mScrollOffset.y))};
    for (size_t i = order.size(); i-- > 0;) {
      const ControlRCPtr& child = order[i];
      const bool childClips = child->mLayoutRCPtr.IsNull() || child->mLayoutRCPtr->clipToParent;
      const bool docked = !child->mLayoutRCPtr.IsNull() && child->mLayoutRCPtr->dockedX &&
                          child->mLayoutRCPtr->dockedY;
      // A clipped child matters only until something is found, and needs the point inside the
      // client rectangle unless it is docked or this control lies in an unclipped branch.
      // Unclipped children are examined even after a hit, as they may lie higher.
      const bool examine =
          (result.IsNull() &&
           (ownZ > INT32_MIN || (contains && acceptClipped && (docked || inside)))) ||
          !childClips || child->mUnclippedCount > 0;
      if (!examine) continue;
      const PointT<int32_t> childPoint{
          ClampToInt32(int64_t(inClient.x) - RoundToInt32(child->mBounds.x)),
          ClampToInt32(int64_t(inClient.y) - RoundToInt32(child->mBounds.y))};
      PointT<int32_t> childLocal{0, 0};
      int32_t childZ = z;
      const ControlRCPtr found =
          child->GetControlAtPoint(childPoint, acceptClipped && contains, childLocal, childZ);
      if (found.IsNull()) continue;
      const int32_t foundZ = found->GetEffectiveZ();
      // The list is walked from its end and a later find must be strictly higher, so at equal
      // height the child nearer the end wins.
      if (result.IsNull() || foundZ > resultZ) {
        result = found;
        resultZ = foundZ;
        local = childLocal;
      }
    }
  }
  if (!result.IsNull()) {
    z = resultZ;
    return result;
  }
  bool parentTest = true;
  if (!mParentRCPtr.IsNull() && !mLayoutRCPtr.IsNull() && mLayoutRCPtr->clipToParent &&
      !(mLayoutRCPtr->dockedX && mLayoutRCPtr->dockedY)) {
    const RectD parentClient = mParentRCPtr->GetClientRect();
    const double px = double(point.x) + RoundHalfAway(mBounds.x) - mParentRCPtr->mScrollOffset.x;
    const double py = double(point.y) + RoundHalfAway(mBounds.y) - mParentRCPtr->mScrollOffset.y;
    parentTest = px >= parentClient.x && px < parentClient.x + parentClient.width &&
                 py >= parentClient.y && py < parentClient.y + parentClient.height;
  }
  // Reached when no descendant was hit. A control in a fully clipped chain needs acceptClipped;
  // one in an unclipped branch must lie strictly above z.
  if (!IsTransparentAt(point) && !mHitTestExcluded && contains && parentTest &&
      ((ownZ == INT32_MIN && acceptClipped) || ownZ > z)) {
    local = point;
    z = ownZ;
    return ControlRCPtr(this);
  }
  return nullptr;
}

// ---------------------------------------------------------------- wheel

ZQRESULT LControl::MouseWheel(const RCPtr<LMouseWheelParam>& param) {
  if (param.IsNull()) return -1;
  const bool vertical = param->mDirection == 0 || param->mDirection == 1;
  std::vector<ControlRCPtr> tried;
  ControlRCPtr candidate(this);
  // Offers the wheel to one control after another until one answers something other than 1, which
  // means not handled.
  while (!candidate.IsNull()) {
    const ZQRESULT result =
        vertical ? candidate->OnMouseWheel(param) : candidate->OnMouseHWheel(param);
    if (result != 1) return result;
    tried.push_back(candidate);
    bool allClip = true;
    for (const LControl* c = candidate.Get(); c != nullptr; c = c->mParentRCPtr.Get()) {
      if (!c->mLayoutRCPtr.IsNull() && !c->mLayoutRCPtr->clipToParent) {
        allClip = false;
        break;
      }
    }
    // In a fully clipped chain the parent is what lies behind the candidate. An unclipped one may
    // float over unrelated controls, so the window is asked what lies beneath it.
    if (allClip) {
      candidate = candidate->mParentRCPtr;
      continue;
    }
    LInputRootWindow* root = GetInputRoot(*candidate);
    if (root == nullptr) break;
    std::vector<bool> marks;
    for (const ControlRCPtr& c : tried) {
      // Excludes the controls already tried for this one hit test. The earlier marks are saved
      // because the wheel may be handled while another exclusion is in force.
      marks.push_back(c->mHitTestExcluded);
      c->mHitTestExcluded = true;
    }
    const ControlRCPtr next = root->GetControlAtPoint({param->mX, param->mY}, nullptr, true);
    for (size_t i = 0; i < tried.size(); ++i) tried[i]->mHitTestExcluded = marks[i];
    candidate = nullptr;
    bool seen = false;
    for (const ControlRCPtr& c : tried) seen = seen || c.Get() == next.Get();
    // A control that was tried before ends the loop instead of starting it over; so does finding
    // nothing.
    if (!seen) candidate = next;
  }
  return 1;
}

// ---------------------------------------------------------------- cursors and file drops

void LControl::SetCursor(CursorHandle cursor) {
  if (mCursor == cursor) return;
  const bool hadNone = mCursor == 0;
  mCursor = cursor;
  if (mHover) {
    const CursorHandle replaced = ApplyCursor();
    // Saved only when no cursor was set before. Otherwise the replaced one is this control's own,
    // and leaving would bring that back instead of the window's.
    if (hadNone) mSavedCursor = replaced;
  }
}

// Returns what the window's SetCursor answers, which callers keep as the cursor to put back. A
// control without its own cursor applies the arrow.
CursorHandle LControl::ApplyCursor() {
  LInputRootWindow* root = GetInputRoot(*this);
  if (root == nullptr) return 0;
  return root->SetCursor(mCursor != 0 ? mCursor : root->GetCursorByName(u"UI_CURSOR_ARROW"));
}

PointT<int32_t> LControl::GetCursorPositionInClient() const {
  const LInputRootWindow* root = GetInputRoot(*this);
  if (root == nullptr) return {0, 0};
  const PointT<int32_t> cursor = root->GetCursorPosition();
  const PointD origin = GetRootPosition();
  const RectD client = GetClientRect();
  const double rightInset = mBounds.width - client.x - client.width;
  const double bottomInset = mBounds.height - client.y - client.height;
  return {cursor.x - RoundToInt32(origin.x) + RoundToInt32(mScrollOffset.x) -
              RoundToInt32(client.x) + RoundToInt32(rightInset),
          cursor.y - RoundToInt32(origin.y) + RoundToInt32(mScrollOffset.y) -
              RoundToInt32(client.y) + RoundToInt32(bottomInset)};
}

bool LControl::CanDropFiles(const std::vector<WideString>& files) {
  // The question climbs the parents until an override answers; at the top without one it is no.
  // DropFiles climbs the same way and ends with 1, not handled.
  return mParentRCPtr.IsNull() ? false : mParentRCPtr->CanDropFiles(files);
}

ZQRESULT LControl::DropFiles(const std::vector<WideString>& files) {
  return mParentRCPtr.IsNull() ? 1 : mParentRCPtr->DropFiles(files);
}

}  // namespace ZQ
