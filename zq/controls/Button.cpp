/*
 * Ties a button's value, look and timed behaviour together. Condition, value and enabled changes
 * all lead to UpdateButtonLook, which derives the look from the current state. Two timed runs
 * share OnIdle: a simulated press, begun by BeginSimulatedPress and ended with a click, and an
 * auto-repeat run, begun and ended by OnConditionsChanged. Both take their time from Clock, and
 * UpdateIdleRequest turns their two flags into a single idle request.
 */
#include "zq/controls/Button.h"

#include "zq/control/ControlHost.h"
#include "zq/control/InputRoot.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

namespace {

constexpr uint32_t kEnterKeyDown = 0x200D0000;  // Enter, key-down bit, no modifier
constexpr double kDueTolerance = 1e-9;          // seconds

// "true" in any letter case; every other text (the empty one included) is false.
bool ParamIsTrue(const WideString& text) {
  const std::u16string_view v = text.GetView();
  if (v.size() != 4) return false;
  const char16_t* word = u"true";
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = v[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Gives false when the control has no descriptor or no parameter table; Initialize then leaves the
// member at its default.
bool ReadCreateParam(const LControl& control, const char16_t* id, WideString& value) {
  const RCPtr<LControlDescriptor>& d = control.GetControlDescriptor();
  if (d.IsNull() || d->GetCreateParams().IsNull()) return false;
  return d->GetCreateParams()->GetParamValue(WideString(id), value);
}

// Indexed by the kLook constants, so the order is fixed: seven off looks, then the same seven on
// looks. Entry 7 + 2 = 9 is BUTTON_ON_PRESSED.
const char16_t* const kLookNames[] = {
    u"BUTTON_OFF",        u"BUTTON_OFF_HOVER",          u"BUTTON_OFF_PRESSED",
    u"BUTTON_OFF_FOCUSED", u"BUTTON_OFF_FOCUSED_HOVER", u"BUTTON_OFF_FOCUSED_PRESSED",
    u"BUTTON_OFF_DISABLED", u"BUTTON_ON",               u"BUTTON_ON_HOVER",
    u"BUTTON_ON_PRESSED",  u"BUTTON_ON_FOCUSED",        u"BUTTON_ON_FOCUSED_HOVER",
    u"BUTTON_ON_FOCUSED_PRESSED", u"BUTTON_ON_DISABLED"};

}  // namespace

LButton::LButton(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LButton::~LButton() {
  if (mButtonHandlers) mButtonHandlers->ClearOwner();
}

// Without an application the time stands at 0.0, so differences are 0 and a running press or
// repeat does not advance.
double LButton::Clock() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

ZQRESULT LButton::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  if (Failed(result)) return result;
  mButtonHandlers = std::make_unique<LControlHandlerMap<LButton>>(this);
  if (Failed(mButtonHandlers->RegisterForNotification(&LButton::OnSimulateClickNotification,
                                                      NID_SIMULATE_CLICK))) {
    throw FailedResultException("ZQ::LButton::Initialize");
  }
  WideString text;
  if (ReadCreateParam(*this, u"AUTO_VALUE_SET", text)) SetAutoValueSet(ParamIsTrue(text));
  if (ReadCreateParam(*this, u"IS_RADIO", text)) SetRadio(ParamIsTrue(text));
  return S_OK;
}

NHRESULT LButton::OnNotification(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mButtonHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LButton::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                        NotificationID id) {
  if (mButtonHandlers) mButtonHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

NHRESULT LButton::OnSimulateClickNotification(const NotificationDistributorRCPtr& /*distributor*/,
                                              const ConstNotificationRCPtr& /*notification*/) {
  if (IsEnabled(true)) SimulateClick();
  return 1;
}

ZQRESULT LButton::SetAutoValueSet(bool autoValueSet) {
  mAutoValueSet = autoValueSet;
  return S_OK;
}

ZQRESULT LButton::SetRadio(bool radio) {
  mIsRadio = radio;
  return S_OK;
}

bool LButton::SetChecked(bool checked) {
  SetValue(checked ? 1.0 : 0.0);
  return IsOn();
}

WideString LButton::GetLookIndexName(uint32_t index) const {
  if (index < sizeof kLookNames / sizeof kLookNames[0]) return WideString(kLookNames[index]);
  return LControl::GetLookIndexName(index);
}

// The first test that applies decides: a passive button shows only its two normal looks, a pending
// simulated press keeps the look already set, and a disabled button gets offset 6. Otherwise the
// conditions build the offset: an on button that is pressed, hovered and focused gives 7 + 2 + 3 =
// 12, kLookOnFocusedPressed.
ZQRESULT LButton::UpdateButtonLook() {
  const uint32_t base = IsOn() ? kLookOn : kLookOff;
  if (mPassive) return SetLook(base);
  if (mSimulatedPress) return S_OK;
  if (!IsEnabled(true)) return SetLook(base + 6);
  const uint32_t c = GetConditions();
  const bool hover = (c & kHover) != 0;
  const bool capture = (c & kCapture) != 0;
  const bool pressing = capture && (c & (kLeftPending | kLeftDrag)) != 0;
  uint32_t offset = 0;
  if (pressing) {
    // A press dragged off the button falls back to the hover look, unless mKeepPressedLook holds
    // it down.
    offset = (hover || mKeepPressedLook) ? 2 : 1;
  } else if (hover && !capture) {
    offset = 1;
  }
  if (c & kHasFocus) offset += 3;
  return SetLook(base + offset);
}

void LButton::OnValueChanged() {
  if (mIsRadio && IsOn() && !GetParent().IsNull()) {
    // Works on its own list of references, so handlers run by SetValue may change the parent's
    // children meanwhile. A sibling switched off fails the IsOn test above in its own
    // OnValueChanged, which ends the chain.
    const std::vector<ControlRCPtr> siblings = GetParent()->GetChildren().GetChildren();
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
      auto* button = dynamic_cast<LButton*>(it->Get());
      if (button != nullptr && button != this && button->mIsRadio) button->SetValue(0.0);
    }
  }
  UpdateButtonLook();
}

void LButton::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (mAutoRepeat && !conditions.IsNull()) {
    const uint32_t before = conditions->mOldConditions;
    const uint32_t after = conditions->mNewConditions;
    const auto turnedOn = [&](uint32_t bit) { return (after & bit) && !(before & bit); };
    if (turnedOn(kHoverOrHighlighted)) {
      // Time spent outside the button does not count.
      mRepeatLastTime = Clock();
    } else {
      // The first notification goes out at the press itself; the clock is read after it, so time
      // spent in its handlers does not shorten the delay. With the default times, notifications
      // fall due at 0, 0.3, 0.4 and 0.5 s.
      if (turnedOn(kLeftPending) && IsEnabled(true) && !mRepeating) {
        SendAutoRepeat();
        mRepeating = true;
        mRepeatLastTime = Clock();
        mRepeatRemaining = mRepeatDelay;
        UpdateIdleRequest();
      }
      // Losing the capture ends the run; leaving the button with the capture held only pauses it
      // in OnIdle.
      if (mRepeating && (before & kCapture) && !(after & kCapture)) {
        mRepeating = false;
        UpdateIdleRequest();
      }
    }
  }
  UpdateButtonLook();
}

void LButton::OnIdle() {
  if (mSimulatedPress && Clock() - mClickPressStart >= mClickPressDuration - kDueTolerance) {
    // Cleared first: UpdateButtonLook keeps the pressed look while the flag is set, and a click
    // handler that calls SimulateClick must start a new press without completing this one again.
    mSimulatedPress = false;
    mClickPressStart = 0.0;
    UpdateButtonLook();
    if (mAutoRepeat) SendAutoRepeat();
    SendClick();
  }
  if (mRepeating && IsHovered() && IsEnabled(true)) {
    const double now = Clock();
    mRepeatRemaining -= now - mRepeatLastTime;
    mRepeatLastTime = now;
    // Due within a nanosecond: the clock's seconds are sums of decimal steps, and 0.1 less two
    // idle gaps of 0.05 s must count as reached.
    if (mRepeatRemaining <= kDueTolerance) {
      // Restarts from the full interval instead of carrying over the overshoot, so a late idle
      // call sends one notification, not a burst.
      mRepeatRemaining = mRepeatInterval;
      SendAutoRepeat();
      mRepeatLastTime = Clock();
    }
  }
  UpdateIdleRequest();
}

// mHoldsIdle records whether a request is out, so requests and releases stay paired: a press
// starting during a repeat run asks for no second one.
void LButton::UpdateIdleRequest() {
  const bool wanted = mSimulatedPress || mRepeating;
  if (wanted == mHoldsIdle) return;
  mHoldsIdle = wanted;
  if (wanted) {
    RequestIdle();
  } else {
    ReleaseIdle();
  }
}

ZQRESULT LButton::SetEnabled(bool enabled) {
  const ZQRESULT result = LControl::SetEnabled(enabled);
  UpdateButtonLook();
  return result;
}

void LButton::OnLeftClick(const RCPtr<LMouseButtonParam>& /*param*/) {
  if (!mAutoValueSet) return;
  if (mIsRadio) {
    // A click only turns a radio button on; switching it off is left to a sibling's
    // OnValueChanged.
    SetValue(1.0);
  } else {
    SetValue(IsOn() ? 0.0 : 1.0);
  }
}

bool LButton::ContainsPoint(PointT<int32_t> point) const {
  return !mPassive && LControl::ContainsPoint(point);
}

ZQRESULT LButton::OnKey(const RCPtr<LKeyParam>& key) {
  if (!key.IsNull() && key->code == kEnterKeyDown) {
    SimulateClick();
    return 0;
  }
  return 1;
}

WideString LButton::GetToolTipText() const {
  auto* self = const_cast<LButton*>(this);
  if (!GetLabelText().IsEmpty() && self->IsLabelTextClipped()) return GetLabelText();
  return LControl::GetToolTipText();
}

void LButton::SendClick() {
  uint32_t buttons = 0;
  if (const auto* root = dynamic_cast<const LInputRootWindow*>(GetRootWindow().Get())) {
    buttons = root->GetMouseButtons();
  }
  NotifyLeftClick(RCPtr<LMouseButtonParam>(new LMouseButtonParam(0, 0, 0, 0, 1, false, buttons)));
}

// Sends now what OnIdle would have sent at the end of the press, so a second Enter 0.05 s after
// the first still yields two clicks.
void LButton::CompleteSimulatedPress() {
  if (!mSimulatedPress) return;
  if (mAutoRepeat) SendAutoRepeat();
  SendClick();
}

void LButton::ShowSimulatedPressLook() { SetLook(IsOn() ? kLookOnPressed : kLookOffPressed); }

void LButton::BeginSimulatedPress() {
  CompleteSimulatedPress();
  // Set before SetFocus, so a look update caused by the focus change cannot replace the pressed
  // look.
  mSimulatedPress = true;
  SetFocus(1);
  mClickPressStart = Clock();
  ShowSimulatedPressLook();
  Invalidate(RectD{0, 0, GetBounds().width, GetBounds().height}, true);
  UpdateIdleRequest();
}

void LButton::SimulateClick() { BeginSimulatedPress(); }

}  // namespace ZQ
