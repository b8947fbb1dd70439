// LevelMeter.h: a signal level as a bar, a peak marker and a clip light. The child panel
// "activeOverlay" is sized along the meter's axis from the level (vertical when the meter is
// taller than wide, the bar then covering the part above the level); the child "peakLo" moves
// from its own place toward "peakHi" with the peak; the optional button "clipButton" lights
// when the owner reports a new clip count and, latched, stays lit until clicked.
#pragma once

#include <memory>

#include "zq/controls/Panel.h"

namespace ZQ {

class LLevelMeter : public LControl {
 public:
  LLevelMeter(const ControlRCPtr& parent, const WideString& name);
  ~LLevelMeter() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // A value set from outside shows that level with no peak.
  void OnValueChanged() override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;

  virtual ZQRESULT SetLevel(double level, double peak);
  // Level and peak are fractions 0..1 of the travel; a clip count other than the last lights
  // the clip light. 0.
  virtual ZQRESULT SetLevelAndClip(double level, double peak, int32_t clipCount);
  // E_FAIL without a clip button; turns the light off and (un)subscribes its clicks.
  virtual ZQRESULT SetClipLatched(bool latched);
  virtual bool IsClipLit() const;
  virtual int32_t GetClipCount() const { return mClipCount; }
  virtual void SetClipCount(int32_t count) { mClipCount = count; }

  bool IsVertical() const { return mVertical != 0; }

 private:
  NHRESULT OnClipButtonClick(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  static void HideAndKeepUnfocusable(const ControlRCPtr& control);

  std::unique_ptr<LControlHandlerMap<LLevelMeter>> mHandler;
  int32_t mClipCount = 0;
  bool mClipLatched = false;
  PointD mPeakLoHome;
  PointD mPeakHiHome;
  RCPtr<LPanel> mPeakLo;
  RCPtr<LPanel> mActiveOverlay;
  ControlRCPtr mClipButton;
  bool mUpdating = false;
  int32_t mVertical = 0;
};

}  // namespace ZQ
