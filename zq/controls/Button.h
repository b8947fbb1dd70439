// Button.h: the push, toggle and radio button of the framework.
//
// The on/off state is the control value (on from a normalised 0.5 up). The button shows one of
// fourteen looks, look = 7 x state + offset (offset 0 normal, 1 hover, 2 pressed, 3 to 5 the
// same with focus, 6 disabled). It can repeat "NID_BUTTON_AUTOREPEAT" while held (0 s, then
// after the delay, then every interval) and can play a click without the mouse (Enter,
// "NID_SIMULATE_CLICK"), showing the pressed look for a moment on the application clock.
#pragma once

#include <memory>

#include "zq/control/Control.h"
#include "zq/control/ControlHandlerMap.h"

namespace ZQ {

class LButton : public LControl {
 public:
  static constexpr uint32_t kLookOff = 0, kLookOffHover = 1, kLookOffPressed = 2,
                            kLookOffFocused = 3, kLookOffFocusedHover = 4,
                            kLookOffFocusedPressed = 5, kLookOffDisabled = 6, kLookOn = 7,
                            kLookOnHover = 8, kLookOnPressed = 9, kLookOnFocused = 10,
                            kLookOnFocusedHover = 11, kLookOnFocusedPressed = 12,
                            kLookOnDisabled = 13;
  static constexpr uint32_t kLooksPerState = 7;

  LButton(const ControlRCPtr& parent, const WideString& name);
  ~LButton() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  void OnValueChanged() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  WideString GetLookIndexName(uint32_t index) const override;
  ZQRESULT SetEnabled(bool enabled) override;
  void OnLeftClick(const RCPtr<LMouseButtonParam>& param) override;
  bool ContainsPoint(PointT<int32_t> point) const override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  void OnIdle() override;
  WideString GetToolTipText() const override;

  virtual ZQRESULT SetAutoValueSet(bool autoValueSet);
  virtual ZQRESULT SetRadio(bool radio);
  // Value 1.0 for true, 0.0 for false; whether the button is now on.
  virtual bool SetChecked(bool checked);
  virtual ZQRESULT UpdateButtonLook();
  virtual void SimulateClick();

  bool IsOn() const { return GetValue() >= 0.5; }
  bool IsRadio() const { return mIsRadio; }
  bool GetAutoValueSet() const { return mAutoValueSet; }
  bool IsRepeating() const { return mRepeating; }
  bool IsSimulatedPress() const { return mSimulatedPress; }
  // Members owning controls set directly.
  void SetAutoRepeat(bool autoRepeat) { mAutoRepeat = autoRepeat; }
  void SetRepeating(bool repeating) { mRepeating = repeating; }
  void SetPassive(bool passive) { mPassive = passive; }
  void SetKeepPressedLook(bool keep) { mKeepPressedLook = keep; }
  void SetRepeatTimes(double delay, double interval) {
    mRepeatDelay = delay;
    mRepeatInterval = interval;
  }
  bool IsPassive() const { return mPassive; }
  bool KeepsPressedLook() const { return mKeepPressedLook; }

 protected:
  NHRESULT OnSimulateClickNotification(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);
  static double Clock();
  // The pending simulated press ends at once (auto-repeat notification, then the click).
  void CompleteSimulatedPress();
  void SendClick();
  void SendAutoRepeat() { DistributeOwnNotification(NID_BUTTON_AUTOREPEAT); }
  // Holds one idle request while a simulated press or a repeat run is in progress.
  void UpdateIdleRequest();
  // Starts a simulated press (a pending one completes first) showing the pressed look.
  void BeginSimulatedPress();
  virtual void ShowSimulatedPressLook();

  bool mAutoValueSet = false;
  bool mIsRadio = false;
  bool mAutoRepeat = false;
  bool mPassive = false;
  bool mRepeating = false;
  bool mKeepPressedLook = false;
  double mRepeatInterval = 0.1;
  double mRepeatDelay = 0.3;
  double mRepeatLastTime = 0.0;
  double mRepeatRemaining = 0.0;
  double mClickPressDuration = 0.15;
  double mClickPressStart = 0.0;
  bool mSimulatedPress = false;
  bool mHoldsIdle = false;

 private:
  std::unique_ptr<LControlHandlerMap<LButton>> mButtonHandlers;
};

}  // namespace ZQ
