// ValueSteps.h: what the value controls (slider, knob) share: reading notification parameters,
// condition edges, and the arrow-key step rule with its KEY_DOWN / KEY_UP pairing.
#pragma once

#include <cstdint>

#include "zq/base/Holder.h"
#include "zq/control/Control.h"

namespace ZQ::value_steps {

template <class P>
const P* ParamOf(const ConstNotificationRCPtr& notification) {
  return notification.IsNull() ? nullptr
                               : dynamic_cast<const P*>(notification->GetParameter().Get());
}

inline bool TurnedOn(const LConditionsParam& c, uint32_t bit) {
  return (c.mNewConditions & bit) && !(c.mOldConditions & bit);
}
inline bool TurnedOff(const LConditionsParam& c, uint32_t bit) {
  return !(c.mNewConditions & bit) && (c.mOldConditions & bit);
}

// What an arrow key asks of a value control.
enum class ArrowKey { kNone, kReleased, kUp, kDown };

// Release of Left/Up/Right/Down (any modifiers); Right or Up, Left or Down pressed without
// modifiers (auto-repeats included); kNone for every other code.
inline ArrowKey ClassifyArrowKey(uint32_t code) {
  const uint32_t vk = (code >> 16) & 0xFF;
  if (vk < 0x25 || vk > 0x28) return ArrowKey::kNone;
  if ((code & (KeyCode::kKeyDownBit | KeyCode::kNoKey)) == 0) return ArrowKey::kReleased;
  if (code != (KeyCode::kKeyDownBit | (vk << 16))) return ArrowKey::kNone;
  return vk == 0x27 || vk == 0x26 ? ArrowKey::kUp : ArrowKey::kDown;
}

// Runs the arrow-key rule on `control`: KEY_UP on a release, KEY_DOWN before the first step of
// a press, then one value unit up or down. Whether the key was one of the rule's.
template <class SetNormalized>
bool StepForArrowKey(LControl& control, const RCPtr<LKeyParam>& key, bool& keyStepActive,
                     SetNormalized setNormalized) {
  if (key.IsNull()) return false;
  const ArrowKey kind = ClassifyArrowKey(key->code);
  if (kind == ArrowKey::kNone) return false;
  const ConstRCPtr<LRefCountedObject> param(key.Get());
  if (kind == ArrowKey::kReleased) {
    keyStepActive = false;
    control.DistributeOwnNotification(NID_VALUE_CHANGE_KEY_UP, param);
    return true;
  }
  if (!keyStepActive) {
    keyStepActive = true;
    control.DistributeOwnNotification(NID_VALUE_CHANGE_KEY_DOWN, param);
  }
  const double units = control.NormalizedToValue(control.GetValue()) +
                       (kind == ArrowKey::kUp ? 1.0 : -1.0);
  setNormalized(control.ValueToNormalized(units));
  return true;
}

// Sends the owed KEY_UP (no parameter) when the focus leaves during a key step.
inline void EndKeyStepOnFocusLoss(LControl& control, bool& keyStepActive) {
  if (!keyStepActive) return;
  keyStepActive = false;
  control.DistributeOwnNotification(NID_VALUE_CHANGE_KEY_UP);
}

// NID_VALUE_CHANGE_CAPTURE with the holder's state.
inline void SendCapture(LControl& control, bool on) {
  control.DistributeOwnNotification(NID_VALUE_CHANGE_CAPTURE,
                                    ConstRCPtr<LRefCountedObject>(new LHolder<bool>(on)));
}

// NID_VALUE_CHANGE with the control's current value, for the release of a drag.
inline void SendValueOnRelease(LControl& control) {
  const double v = control.GetValue();
  control.DistributeOwnNotification(
      NID_VALUE_CHANGE,
      ConstRCPtr<LRefCountedObject>(new LValueParam(v, control.NormalizedToValue(v))));
}

}  // namespace ZQ::value_steps
