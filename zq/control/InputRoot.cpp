// The input side of a root window: event routing, hover, capture and focus owners, Tab out.
#include "zq/control/InputRoot.h"

#include <cmath>
#include <cstring>

#include "zq/control/Control.h"

namespace ZQ {

namespace {

// Rounds halves away from zero (2.5 gives 3, -2.5 gives -3) and saturates at the int32_t limits.
// The negated comparison is deliberate: NaN fails every comparison, so it lands on INT32_MIN here
// instead of reaching the cast, which is undefined for NaN.
int32_t RoundToInt(double v) {
  const double r = std::round(v);
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return int32_t(r);
}

// Converts a window point into the control's own coordinates. The control's origin is rounded
// first, so x 120 against an origin of 99.6 gives 120 - 100 = 20. The subtraction runs in 64 bits
// because two int32_t extremes would overflow in 32.
PointT<int32_t> LocalTo(const LControl& control, PointT<int32_t> point) {
  const PointD origin = control.GetRootPosition();
  return {ClampToInt32(int64_t(point.x) - RoundToInt(origin.x)),
          ClampToInt32(int64_t(point.y) - RoundToInt(origin.y))};
}

// The order matters: GetCursorByName returns the position plus one as the handle, so inserting or
// moving a name renumbers the cursors after it.
constexpr const char16_t* kCursorNames[] = {
    u"UI_CURSOR_APP_STARTING", u"UI_CURSOR_ARROW",     u"UI_CURSOR_CROSS",
    u"UI_CURSOR_DROP_COPY",    u"UI_CURSOR_DROP_MOVE", u"UI_CURSOR_HAND",
    u"UI_CURSOR_HELP",         u"UI_CURSOR_IBEAM",     u"UI_CURSOR_MAG",
    u"UI_CURSOR_MAG_MINUS",    u"UI_CURSOR_MAG_PLUS",  u"UI_CURSOR_NO_DROP",
    u"UI_CURSOR_ROTATE",       u"UI_CURSOR_SIZE_ALL",  u"UI_CURSOR_SIZE_NESW",
    u"UI_CURSOR_SIZE_NS",      u"UI_CURSOR_SIZE_NWSE", u"UI_CURSOR_SIZE_WE",
    u"UI_CURSOR_SPLIT_H",      u"UI_CURSOR_SPLIT_V",   u"UI_CURSOR_UP_ARROW",
    u"UI_CURSOR_WAIT"};

}  // namespace

WideString LMouseWheelParam::ToString() const {
  return LPointWithModifiersParam::ToString() +
         WideString(mDirection != 0 ? u"  direction: up" : u"  direction: down");
}

// The cast gives null for a root window of another class too, so callers must test the result.
LInputRootWindow* GetInputRoot(const LControl& control) {
  return dynamic_cast<LInputRootWindow*>(control.GetRootWindow().Get());
}

// The manager starts without a receiver so that mHotKeys is never null; SetHotKeyTarget later
// swaps in one that has a target.
LInputRootWindow::LInputRootWindow() : mHotKeys(new LGlobalHotKeyManager(nullptr)) {}

LInputRootWindow::~LInputRootWindow() = default;

// ---------------------------------------------------------------- entry points

void LInputRootWindow::OnMouseButton(int32_t action, int32_t button, uint32_t modifiers,
                                     PointT<int32_t> point, int32_t pointer) {
  if (!IsInputActive()) return;
  ForgetDetachedCapture();
  // A button event at a new position is first played as a move, so that hover and the stored
  // position are up to date before the control sees the button.
  if (point.x != mCursorPosition.x || point.y != mCursorPosition.y) {
    OnMouseMove(point, modifiers, pointer);
  }
  const RCPtr<LInputRootWindow> keep(this);
  HideToolTip();
  mModifiers = modifiers;
  // Only the single-bit values 1, 2 and 4 count. Another value, such as 3, gives bit 0, which
  // leaves the button masks unchanged and ends below before any MouseDown or MouseUp.
  const uint32_t bit = (button == 1 || button == 2 || button == 4) ? uint32_t(button) : 0u;
  if (action == kRelease) {
    // Cleared before the capture test, so a release that no control receives still updates the
    // held buttons. MouseUp therefore gets the remaining ones: with left and right held (5),
    // releasing left passes 4.
    mButtons &= ~bit;
    const RCPtr<LControl> target = mCapture;
    if (target.IsNull()) return;
    const PointT<int32_t> local = LocalTo(*target, point);
    // Read before the bit is cleared, since the release itself must still report the double-click
    // that its press recorded.
    const bool dbl = (mDoubleClickBits & bit) != 0;
    mDoubleClickBits &= ~bit;
    if (bit == 0) return;
    target->MouseUp(RCPtr<LMouseButtonParam>(new LMouseButtonParam(
        local.x, local.y, modifiers, pointer, button, dbl, GetMouseButtons())));
    return;
  }
  mButtons |= bit;
  RCPtr<LControl> target = mCapture;
  PointT<int32_t> local{0, 0};
  if (!target.IsNull()) {
    // The owner gets the press even when the point lies outside it, so the local coordinates can
    // be negative or exceed its size.
    local = LocalTo(*target, point);
  } else {
    target = GetControlAtPoint(point, &local, true);
    if (target.IsNull()) return;
  }
  const bool dbl = action == kDoubleClick;
  if (dbl) {
    mDoubleClickBits |= bit;
  } else {
    mDoubleClickBits &= ~bit;
  }
  if (bit == 0) return;
  target->MouseDown(RCPtr<LMouseButtonParam>(new LMouseButtonParam(
      local.x, local.y, modifiers, pointer, button, dbl, GetMouseButtons())));
}

void LInputRootWindow::OnMouseMove(PointT<int32_t> point, uint32_t modifiers, int32_t pointer) {
  if (!IsInputActive()) return;
  // Control handlers may drop the last outside reference to this window; this one keeps the
  // members valid until the method returns.
  const RCPtr<LInputRootWindow> keep(this);
  ForgetDetachedCapture();
  mCursorPosition = point;
  mModifiers = modifiers;
  PointT<int32_t> local{0, 0};
  // The hit test runs even under capture because it also updates hover. mCapture is read only
  // afterwards, so a capture taken or released by a MouseEnter or MouseLeave handler during the
  // test already decides who gets this move.
  RCPtr<LControl> target = GetControlAtPoint(point, &local, true);
  if (!mCapture.IsNull()) {
    target = mCapture;
    local = LocalTo(*target, point);
  }
  if (target.IsNull()) return;
  target->MouseMove(RCPtr<LPointWithModifiersParam>(
      new LPointWithModifiersParam(local.x, local.y, modifiers, pointer)));
}

void LInputRootWindow::OnMouseWheel(PointT<int32_t> point, uint32_t modifiers,
                                    int32_t direction) {
  if (!IsInputActive()) return;
  const RCPtr<LInputRootWindow> keep(this);
  HideToolTip();
  ForgetDetachedCapture();
  RCPtr<LControl> target = mCapture;
  if (target.IsNull()) target = GetControlAtPoint(point, nullptr, true);
  if (target.IsNull()) return;
  const RCPtr<LMouseWheelParam> param(
      new LMouseWheelParam(point.x, point.y, modifiers, direction));
  if (target->MouseWheel(param) == 1 && !mFocus.IsNull()) {
    // The local reference keeps the control alive if its handler moves the focus and so replaces
    // mFocus.
    const RCPtr<LControl> focus = mFocus;
    focus->MouseWheel(param);
  }
}

void LInputRootWindow::OnMouseLeave() {
  const RCPtr<LInputRootWindow> keep(this);
  SetHoverControl(nullptr);
}

void LInputRootWindow::DispatchKey(const RCPtr<LKeyParam>& key) {
  const RCPtr<LInputRootWindow> keep(this);
  HideToolTip();
  if (key.IsNull() || mFocus.IsNull()) return;
  const RCPtr<LControl> focus = mFocus;
  focus->KeyEvent(key);
}

void LInputRootWindow::OnCaptureLost() {
  const RCPtr<LInputRootWindow> keep(this);
  // The held buttons are forgotten along with the capture, so a release that never arrives here
  // cannot leave a button marked as down.
  mButtons = 0;
  if (!mCapture.IsNull()) {
    const RCPtr<LControl> owner = mCapture;
    owner->ReleaseMouse();
  }
}

void LInputRootWindow::OnFocusIn() {
  RestoreFocus();
}

void LInputRootWindow::OnFocusOut() {
  const RCPtr<LInputRootWindow> keep(this);
  OnCaptureLost();
  ResetHover();
}

// ---------------------------------------------------------------- services

RCPtr<LControl> LInputRootWindow::GetControlAtPoint(PointT<int32_t> point, PointT<int32_t>* local,
                                                    bool updateHover) {
  if (local != nullptr) *local = {0, 0};
  const RCPtr<LControl> root = GetRootControl();
  if (root.IsNull()) return nullptr;
  const RectD& bounds = root->GetBounds();
  const PointT<int32_t> relative{ClampToInt32(int64_t(point.x) - RoundToInt(bounds.x)),
                                 ClampToInt32(int64_t(point.y) - RoundToInt(bounds.y))};
  PointT<int32_t> found{0, 0};
  // Starts at the lowest value, so no z order can lie below it.
  int32_t z = INT32_MIN;
  const RCPtr<LControl> hit = root->GetControlAtPoint(relative, true, found, z);
  // Capture limits only the hover: the hit returned to the caller is the control found at the
  // point, even when SetHoverControl turns it down.
  if (updateHover) SetHoverControl(hit);
  if (local != nullptr) *local = found;
  return hit;
}

// Repeats the hit test at the stored pointer position, which lets hover follow a tree that changed
// under a resting pointer.
void LInputRootWindow::UpdateHitTest() {
  GetControlAtPoint(GetCursorPosition(), nullptr, true);
}

ZQRESULT LInputRootWindow::SetHoverControl(const RCPtr<LControl>& control) {
  ForgetDetachedCapture();
  RCPtr<LControl> next = control;
  // With A holding the capture, moving over B makes this null, so A gets MouseLeave; moving back
  // over A gives it MouseEnter again.
  if (!mCapture.IsNull() && next.Get() != mCapture.Get()) next = nullptr;
  if (next.Get() == mHover.Get()) return 0;
  const RCPtr<LInputRootWindow> keep(this);
  if (!mToolTipOwner.IsNull() && mToolTipOwner.Get() != next.Get()) HideToolTip();
  const RCPtr<LControl> old = mHover;
  // Stored before the handlers run, so that they see the new hover control and a nested call
  // compares against it.
  mHover = next;
  // A control with neither a parent nor a root window has been taken out of the tree and gets no
  // MouseLeave.
  if (!old.IsNull() && (!old->GetParent().IsNull() || !old->GetRootWindow().IsNull())) {
    old->MouseLeave();
  }
  // The MouseLeave handler may itself have changed the hover. The nested call has then done its
  // own notifications, and entering next now would announce a control that is no longer hovered.
  if (!next.IsNull() && mHover.Get() == next.Get()) next->MouseEnter();
  return 0;
}

// Does more than clear the hover: if the focus lies on the root control or below it, the tree
// loses the focus as well.
void LInputRootWindow::ResetHover() {
  SetHoverControl(nullptr);
  const RCPtr<LControl> root = GetRootControl();
  if (!root.IsNull() && root->HasOrContainsFocus()) {
    root->SetFocus(1);
    root->KillFocus();
  }
}

ZQRESULT LInputRootWindow::SetCaptureControl(const RCPtr<LControl>& control) {
  if (control.IsNull()) return E_INVALIDARG;
  const RCPtr<LInputRootWindow> keep(this);
  if (!mCapture.IsNull()) {
    // ReleaseMouse may lead back to ClearCaptureControl, which drops the member's reference; this
    // copy keeps the control alive through the call.
    const RCPtr<LControl> previous = mCapture;
    previous->ReleaseMouse();
    mCapture = nullptr;
  }
  mCapture = control;
  return 0;
}

void LInputRootWindow::ForgetDetachedCapture() {
  if (mCapture.IsNull() ||
      mCapture->GetRootWindow().Get() == static_cast<LControlRootWindow*>(this)) {
    return;
  }
  const RCPtr<LInputRootWindow> keep(this);
  const RCPtr<LControl> owner = mCapture;
  // Cleared before ReleaseMouse, so that a nested call finds no capture and returns at once
  // instead of releasing again.
  mCapture = nullptr;
  owner->ReleaseMouse();
  // Only the owner could change the cursor under the capture (its own, a drop drag's), and
  // detached it cannot put the one before back.
  SetCursor(0);
}

ZQRESULT LInputRootWindow::ClearCaptureControl() {
  mCapture = nullptr;
  return 0;
}

// Only records the owner; no control is notified here. Going from A to B makes A the previous
// focus, and setting B again returns early so that A is not overwritten by B.
void LInputRootWindow::SetFocusControl(const RCPtr<LControl>& control) {
  if (mFocus.Get() == control.Get()) return;
  if (!mFocus.IsNull()) mPreviousFocus = mFocus;
  mFocus = control;
}

void LInputRootWindow::ClearFocusControl() {
  // Taken over even when null: a second clear in a row empties mLastFocus, and RestoreFocus then
  // goes straight to the root, while mPreviousFocus keeps its control.
  mLastFocus = mFocus;
  if (!mFocus.IsNull()) mPreviousFocus = mFocus;
  mFocus = nullptr;
}

void LInputRootWindow::RestoreFocus() {
  const RCPtr<LInputRootWindow> keep(this);
  if (mFocus.IsNull() && !mLastFocus.IsNull() &&
      mLastFocus->GetRootWindow().Get() == static_cast<LControlRootWindow*>(this)) {
    const RCPtr<LControl> last = mLastFocus;
    last->SetFocus(1);
    // The last focus may have been hidden or disabled meanwhile and taken nothing; the root
    // then finds the control that can.
    if (!mFocus.IsNull()) return;
  }
  const RCPtr<LControl> root = GetRootControl();
  if (!root.IsNull()) root->SetFocus(1);
}

void LInputRootWindow::OnTabOut(const RCPtr<LKeyParam>& key) {
  if (!IsInputActive() || IsModalWindow() || key.IsNull()) return;
  const RCPtr<LInputRootWindow> keep(this);
  const bool backward = (key->code & KeyCode::kShiftBit) != 0;
  LControlApplication* app = GetControlApplication();
  const std::vector<RCPtr<LControlRootWindow>> windows =
      app != nullptr ? app->GetRootWindows() : std::vector<RCPtr<LControlRootWindow>>{};
  const int32_t n = int32_t(windows.size());
  if (n <= 1) {
    const RCPtr<LControl> root = GetRootControl();
    if (root.IsNull()) return;
    // With no other window to go to, Tab wraps inside this one: the focus is dropped first, then
    // the root is asked to take it again, with 0 for backward and 1 for forward.
    root->KillFocus();
    root->SetFocus(backward ? 0 : 1);
    return;
  }
  int32_t index = -1;
  for (int32_t i = n; i-- > 0;) {
    if (windows[size_t(i)].Get() == static_cast<LControlRootWindow*>(this)) {
      index = i;
      break;
    }
  }
  // Wraps at both ends: with three windows, forward from 2 gives 3, then 0, and backward from 0
  // gives -1, then 2. A window not in the list has index -1, so forward starts at 0 and backward
  // (-2) at the last one.
  int32_t next = backward ? index - 1 : index + 1;
  if (next < 0) next = n - 1;
  if (next >= n) next = 0;
  const RCPtr<LControlRootWindow>& other = windows[size_t(next)];
  // app cannot be null here, because without it the list is empty and the method has already
  // returned.
  if (app->GetActiveRootWindow().Get() == other.Get()) return;
  FocusOtherWindow(other);
}

// Asks for the key state now, unlike mModifiers, which holds what the last mouse event reported.
uint32_t LInputRootWindow::GetModifierKeys() const {
  LControlApplication* app = GetControlApplication();
  if (app == nullptr) return 0;
  uint32_t bits = 0;
  if (app->QueryKeyState(0x11)) bits |= 1;     // Ctrl
  if (app->QueryKeyState(0x10)) bits |= 8;     // Shift
  if (app->QueryKeyState(0x12)) bits |= 0x40;  // Alt
  return bits;
}

// The first call returns the initial 0; handing that back later selects the arrow, so callers can
// restore the result without a special case.
CursorHandle LInputRootWindow::SetCursor(CursorHandle cursor) {
  const CursorHandle previous = mCursor;
  mCursor = cursor == 0 ? GetCursorByName(u"UI_CURSOR_ARROW") : cursor;
  return previous;
}

// Exact, case-sensitive match. Handles are one-based to keep 0 free for unknown names:
// u"UI_CURSOR_HAND" at index 5 gives 6.
CursorHandle LInputRootWindow::GetCursorByName(const char16_t* name) const {
  if (name == nullptr) return 0;
  const std::u16string_view wanted(name);
  for (size_t i = 0; i < std::size(kCursorNames); ++i) {
    if (wanted == kCursorNames[i]) return CursorHandle(i + 1);
  }
  return 0;
}

void LInputRootWindow::InstallHotKeys() {
  // Cleared first, so that installing again does not pile up bindings and a window without a root
  // or string table ends up with none.
  mHotKeys->GetBindings().Clear();
  const RCPtr<LControl> root = GetRootControl();
  if (root.IsNull()) return;
  const RCPtr<LStringTable> table = root->GetStringTable();
  if (!table.IsNull()) {
    mHotKeys->GetBindings().LoadFromStringTable(ConstRCPtr<LStringTable>(table.Get()),
                                                WideString(u"GHK"));
  }
}

// The receiver is given at construction, so a new manager replaces the old one and takes over its
// bindings. A pointer copied from GetHotKeyManager earlier still refers to the old manager.
void LInputRootWindow::SetHotKeyTarget(const RCPtr<LNotificationReceiver>& target) {
  const RCPtr<LGlobalHotKeyManager> replacement(new LGlobalHotKeyManager(target));
  replacement->GetBindings() = mHotKeys->GetBindings();
  mHotKeys = replacement;
}

// Only drops the references: no control gets MouseLeave, ReleaseMouse or ShowToolTip. The held
// buttons, the pointer position and the cursor stay as they are.
void LInputRootWindow::ClearInputState() {
  mFocus = nullptr;
  mLastFocus = nullptr;
  mPreviousFocus = nullptr;
  mHover = nullptr;
  mCapture = nullptr;
  mToolTipOwner = nullptr;
}

void LInputRootWindow::ShowToolTipFor(const RCPtr<LControl>& owner) {
  const RCPtr<LInputRootWindow> keep(this);
  HideToolTip();
  if (owner.IsNull()) return;
  mToolTipOwner = owner;
  owner->ShowToolTip(true);
}

void LInputRootWindow::HideToolTip() {
  if (mToolTipOwner.IsNull()) return;
  const RCPtr<LControl> owner = mToolTipOwner;
  // Cleared before the call, so a handler that comes back here finds no owner and the tip is not
  // hidden twice.
  mToolTipOwner = nullptr;
  owner->ShowToolTip(false);
}

}  // namespace ZQ
