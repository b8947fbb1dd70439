// ProgressBar.h: the progress of a task (value range 0..100) as a bar, optionally with the
// percentage as text and an estimate of the time remaining from how fast the value rises.
// Children: the panel "activeOverlay" whose width follows the value, and optionally the labels
// "percentCompleteLabel" and "timeRemainingLabel". The remaining-time texts are the framework
// strings of the hour, minute and second units and "remaining", in the table's language.
#pragma once

#include <memory>

#include "zq/controls/Label.h"
#include "zq/controls/Panel.h"

namespace ZQ {

class LProgressBar : public LControl {
 public:
  LProgressBar(const ControlRCPtr& parent, const WideString& name);
  ~LProgressBar() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  void OnValueChanged() override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;

  // Shows the remaining time on the label; E_FAIL without the label.
  virtual ZQRESULT SetRemainingTime(int32_t seconds);
  virtual void SetEstimateRemainingTime(bool on);

  bool IsEstimating() const { return mEstimating; }
  // The remaining-time text of `seconds` with the unit texts given (tests and the label).
  struct UnitTexts {
    WideString hour, hours, minute, minutes, second, seconds, remaining;
  };
  static WideString FormatRemainingTime(int32_t seconds, const UnitTexts& texts);

 private:
  static double Clock();

  std::unique_ptr<LControlHandlerMap<LProgressBar>> mHandler;
  RCPtr<LPanel> mActiveOverlay;
  RCPtr<LLabel> mTimeRemainingLabel;
  RCPtr<LLabel> mPercentCompleteLabel;
  UnitTexts mTexts;
  double mStartTime = 0.0;
  double mStartValue = 0.0;
  double mLastTime = 0.0;
  double mLastValue = 0.0;
  bool mEstimating = false;
};

}  // namespace ZQ
