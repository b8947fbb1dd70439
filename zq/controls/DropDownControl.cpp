/*
 * Turns presses, focus changes and Tab into ShowDropDown calls and works out the side and offset
 * of the drop-down. A press passes through three methods that share two flags: SetFocus closes an
 * open drop-down and sets mClosedOnFocus, the mouse-down handler carries that over into
 * mSuppressOpen, and OnConditionsChanged either opens the drop-down or uses up the flag. They must
 * run in that order, or the press that closed the drop-down opens it again.
 */
#include "zq/controls/DropDownControl.h"

#include <algorithm>
#include <cmath>

#include "zq/control/ControlParams.h"
#include "zq/control/InputRoot.h"
#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

LDropDownControl::LDropDownControl(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LDropDownControl::~LDropDownControl() {
  // The map exists only once Initialize has run, hence the test here and in OnDistributorDetached.
  if (mDropDownHandlers) mDropDownHandlers->ClearOwner();
}

NHRESULT LDropDownControl::OnNotification(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mDropDownHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LDropDownControl::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                 NotificationID id) {
  if (mDropDownHandlers) mDropDownHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

ZQRESULT LDropDownControl::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  mDropDownHandlers = std::make_unique<LControlHandlerMap<LDropDownControl>>(this);
  mDropDownHandlers->RegisterForNotification(&LDropDownControl::OnMouseDownNotification,
                                             NotificationDistributorRCPtr(this), NID_MOUSE_DOWN);
  return result;
}

NHRESULT LDropDownControl::OnMouseDownNotification(const NotificationDistributorRCPtr& /*d*/,
                                                   const ConstNotificationRCPtr& notification) {
  // Only a left press gains the left-pending condition that clears the flag again: a middle
  // or right press that closed the drop-down would leave it set and swallow the next left
  // press's open.
  const auto* press = dynamic_cast<const LMouseButtonParam*>(notification->GetParameter().Get());
  // A parameter of another type, or none, counts as a left press.
  const bool left = press == nullptr || press->mButton == 1;
  if (mClosedOnFocus && left) mSuppressOpen = true;
  // Forwarded: LControl's own dispatch still sees the press.
  return NH_FORWARD_TO_BASE;
}

ZQRESULT LDropDownControl::SetFocus(int32_t forward) {
  const ControlRCPtr keep(this);
  const ZQRESULT result = LControl::SetFocus(forward);
  if (CanDropDown()) {
    // Closing hands the drop-down's focus back here, which runs this step again (finding
    // nothing open); the flag is set after it, for the press under way.
    ShowDropDown(false);
    mClosedOnFocus = true;
  } else {
    // Drops the record of an earlier press, so that a press on a closed control can open it.
    mClosedOnFocus = false;
  }
  return result;
}

ZQRESULT LDropDownControl::KillFocus() {
  const ControlRCPtr keep(this);
  // Called without asking CanDropDown, so a derived ShowDropDown(false) must cope with a drop-down
  // that is closed or missing.
  ShowDropDown(false);
  return LControl::KillFocus();
}

ZQRESULT LDropDownControl::OnTabKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull() || !CanDropDown()) return LControl::OnTabKey(key);
  const ControlRCPtr keep(this);
  ShowDropDown(false);
  // LControl's Tab step is bypassed, so the control enters itself in the key's list here, before
  // the parent goes on with the key.
  key->passedThrough.push_back(RCPtr<LRefCountedObject>(this));
  if (const ControlRCPtr parent = GetParent(); !parent.IsNull()) return parent->OnTabKey(key);
  if (LInputRootWindow* root = GetInputRoot(*this)) root->OnTabOut(key);
  return 0;
}

void LDropDownControl::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  // Only the change from clear to set counts; other condition changes while the button is held
  // open nothing.
  const bool pressed = (conditions->mNewConditions & kLeftPending) != 0 &&
                       (conditions->mOldConditions & kLeftPending) == 0;
  if (!pressed) return;
  if (!mSuppressOpen) {
    ShowDropDown(true);
  } else {
    mSuppressOpen = false;
  }
}

LDropDownControl::Room LDropDownControl::GetRoom() const {
  const int32_t top = int32_t(RoundHalfAway(GetRootPosition().y));
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  const int32_t windowHeight = window.IsNull() ? 0 : window->GetWindowRect().height;
  const int32_t height = int32_t(RoundHalfAway(GetBounds().height));
  Room room;
  // Top 100, height 20 and a window height of 600 give 95 above and 475 below. Either can be
  // negative, for instance close to an edge or without a window.
  room.above = top - kRoomMargin;
  room.below = windowHeight - (top + height) - kRoomMargin;
  return room;
}

bool LDropDownControl::ChooseBelow(bool preferBelow, int32_t roomAbove, int32_t roomBelow,
                                   int32_t height) {
  if (preferBelow) {
    if (roomBelow >= height) return true;
    if (roomAbove >= height) return false;
  } else {
    if (roomAbove >= height) return false;
    if (roomBelow >= height) return true;
  }
  // Neither side fits: the one with more room, below on a tie.
  return !(roomAbove > roomBelow);
}

ZQRESULT LDropDownControl::PlaceDropDown() {
  const Room room = GetRoom();
  const ControlRCPtr dropDown = GetDropDownControl();
  if (dropDown.IsNull()) return E_FAIL;
  const RCPtr<LControlDescriptor>& descriptor = dropDown->GetControlDescriptor();
  const float anchor = descriptor.IsNull() || descriptor->GetLayoutDescriptor().IsNull()
                           ? 0.0f
                           : descriptor->GetLayoutDescriptor()->positionY.anchor;
  if (anchor != 0.0f && anchor != 1.0f) return 1;
  // The height is asked for with the larger room, before the side is known. With 95 above and 475
  // below, a height of 200 goes below even when the anchor is 1.
  const int32_t height = GetDropDownHeight(float(std::max(room.above, room.below)));
  const bool below = ChooseBelow(anchor == 0.0f, room.above, room.below, height);
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  // Read for the size, which goes back unchanged; the position is replaced.
  dropDown->GetLayoutPlacement(1, position, size, &docked);
  position = LLayoutDescriptor::PositionRule{below ? 0.0f : 1.0f, 0, WideString(),
                                             below ? 1.0f : 0.0f, 0.0};
  return dropDown->SetLayoutPlacement(1, position, size, false);
}

uint32_t LDropDownControl::ChooseFamilyLook() {
  if (!IsEnabled(true)) return 6;
  const bool hover = IsHovered();
  // Tested before the focus, which therefore makes no difference while the drop-down is open.
  if (CanDropDown()) return hover ? 5 : 4;
  const bool focused = HasOrContainsFocus();
  if (hover && focused) return 3;
  if (hover) return 2;
  return focused ? 1 : 0;
}

double LDropDownControl::KeepInsideRoot(double x, double width, bool fixLeft) const {
  const ControlRCPtr root = GetRootControl();
  if (root.IsNull()) return x;
  const double xr = root->MapPointFromControl(this, PointD{x, 0}).x;
  const double rootWidth = root->GetBounds().width;
  // In a root 800 wide, a drop-down 200 wide that starts at 700 moves to 600; one wider than the
  // root starts at 0.
  if (rootWidth < xr + width) {
    const double inside = std::max(0.0, rootWidth - width);
    return MapPointFromControl(root.Get(), PointD{inside, 0}).x;
  }
  // With x -80 and xr -30 the result is -50, which is the root's left edge if nothing is scaled.
  if (fixLeft && xr < 0) return x - xr;
  return x;
}

}  // namespace ZQ
