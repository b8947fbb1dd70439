// CenteredSlider.h: a slider for values shown as a deviation from a centre (balance, pitch
// offset). Two bound panels, "lowRangeBounds" and "highRangeBounds" (each with a "fill"
// child), have their edge kept at the thumb's centre on a horizontal or vertical track, so the
// skin's layout of the two panels draws the fill between the track's centre and the thumb.
#pragma once

#include <memory>

#include "zq/controls/Slider.h"

namespace ZQ {

class LCenteredSlider : public LSlider {
 public:
  LCenteredSlider(const ControlRCPtr& parent, const WideString& name);
  ~LCenteredSlider() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  ZQRESULT Initialize() override;
  double SetNormalizedValue(double position) override;
  // Throws the null-pointer error without a thumb; a diagonal track changes nothing.
  virtual void SetBoundsPosFromThumbPos();

 private:
  NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);

  std::unique_ptr<LControlHandlerMap<LCenteredSlider>> mHandler;
  ControlRCPtr mLowRangeBounds;
  ControlRCPtr mHighRangeBounds;
};

}  // namespace ZQ
