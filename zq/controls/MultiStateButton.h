// MultiStateButton.h: a button that steps through "NUMBER_OF_STATES" states, one per click
// (0, 1, ..., n - 1, then 0). The state is the control value in the range 0 .. n - 1; each state
// has its own block of seven looks (look = 7 x state + offset, as for the button).
#pragma once

#include "zq/controls/Button.h"

namespace ZQ {

class LMultiStateButton : public LButton {
 public:
  LMultiStateButton(const ControlRCPtr& parent, const WideString& name);

  ZQRESULT Initialize() override;
  void OnValueChanged() override;
  void OnLeftClick(const RCPtr<LMouseButtonParam>& param) override;
  // Refuses true (E_FAIL): multi-state buttons form no radio groups.
  ZQRESULT SetRadio(bool radio) override;
  ZQRESULT UpdateButtonLook() override;

  // The state: the value in value units, rounded half away from zero.
  uint32_t GetState() const;
  // Reads "NUMBER_OF_STATES": a decimal integer after optional blanks and sign, 0 for any
  // other text; a count below 1 counts as 1.
  static int32_t ParseStateCount(const WideString& text);

 protected:
  void ShowSimulatedPressLook() override;

 private:
  bool mPressedLookRequest = false;
};

}  // namespace ZQ
