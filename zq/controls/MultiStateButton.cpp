/*
 * Keeps the state of a multi-state button as its control value and turns that value into a look.
 * Initialize sizes the value range from the create parameter, OnLeftClick moves the value on by
 * one state, and OnValueChanged has UpdateButtonLook choose a look from the state and the button's
 * conditions. No separate state counter is kept, so GetState reads the value afresh each time.
 */
#include "zq/controls/MultiStateButton.h"

#include <cmath>
#include <limits>

#include "zq/skin/CreateParamTable.h"

namespace ZQ {

LMultiStateButton::LMultiStateButton(const ControlRCPtr& parent, const WideString& name)
    : LButton(parent, name) {}

int32_t LMultiStateButton::ParseStateCount(const WideString& text) {
  const std::u16string_view v = text.GetView();
  size_t i = 0;
  while (i < v.size() && (v[i] == u' ' || v[i] == u'\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == u'-' || v[i] == u'+')) negative = v[i++] == u'-';
  int64_t n = 0;
  for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i) {
    n = n * 10 + (v[i] - u'0');
    // Capping after each digit keeps the next multiplication by ten well inside 64 bits, however
    // long the digit string is.
    if (n > std::numeric_limits<int32_t>::max()) n = std::numeric_limits<int32_t>::max();
  }
  if (negative) n = -n;
  // No count, zero or a negative one would give the range 0 .. -1 and negative states.
  return n < 1 ? 1 : int32_t(n);
}

ZQRESULT LMultiStateButton::Initialize() {
  const ZQRESULT result = LButton::Initialize();
  if (Failed(result)) return result;
  const RCPtr<LControlDescriptor>& d = GetControlDescriptor();
  WideString text;
  if (!d.IsNull() && !d->GetCreateParams().IsNull() &&
      d->GetCreateParams()->GetParamValue(WideString(u"NUMBER_OF_STATES"), text)) {
    // States count from zero: "4" gives the range 0 .. 3. Without the parameter the range is left
    // as it was.
    SetValueRange(0.0, double(ParseStateCount(text)) - 1.0, 0);
  }
  return S_OK;
}

uint32_t LMultiStateButton::GetState() const {
  // Rounding matters because the value passes through its normalized form: a state that comes back
  // as 0.9999 must still read as 1.
  const double s = std::round(NormalizedToValue(GetValue()));
  return s > 0.0 ? uint32_t(s) : 0u;
}

void LMultiStateButton::OnLeftClick(const RCPtr<LMouseButtonParam>& /*param*/) {
  if (!mAutoValueSet) return;
  const uint32_t s = GetState();
  const double lastValue = NormalizedToValue(1.0);
  const uint32_t last = lastValue > 0.0 ? uint32_t(lastValue) : 0u;
  // With four states, 0, 1 and 2 step up by one, and 3 returns to normalized 0.0, the first state.
  SetValue(s < last ? ValueToNormalized(double(s) + 1.0) : 0.0);
}

void LMultiStateButton::OnValueChanged() { UpdateButtonLook(); }

ZQRESULT LMultiStateButton::SetRadio(bool radio) { return radio ? E_FAIL : S_OK; }

ZQRESULT LMultiStateButton::UpdateButtonLook() {
  if (mPassive) return S_OK;
  const uint32_t base = kLooksPerState * GetState();
  if (mSimulatedPress && !mPressedLookRequest) return S_OK;
  // Disabled wins over hover, press and focus, so offset 6 is never combined with another.
  if (!IsEnabled(true)) return SetLook(base + 6);
  const uint32_t c = GetConditions();
  const bool hover = (c & kHover) != 0;
  const bool capture = (c & kCapture) != 0;
  // A press counts once it has moved past the drag threshold.
  const bool pressing = capture && (c & kLeftDrag) != 0;
  uint32_t offset = 0;
  if (pressing) {
    offset = (hover || mKeepPressedLook || mPressedLookRequest) ? 2 : 1;
  } else if (mPressedLookRequest) {
    offset = 2;
  } else if (hover && !capture) {
    offset = 1;
  }
  // Focus shifts offsets 0 .. 2 to 3 .. 5. State 2, hovered and focused: 14 + 1 + 3 = look 18.
  if (c & kHasFocus) offset += 3;
  return SetLook(base + offset);
}

void LMultiStateButton::ShowSimulatedPressLook() {
  // The flag is up only during this one update: it lets the call past the simulated-press check
  // and selects offset 2.
  mPressedLookRequest = true;
  UpdateButtonLook();
  mPressedLookRequest = false;
}

}  // namespace ZQ
