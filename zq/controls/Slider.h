// Slider.h: the linear value control. A skin gives it two hidden markers, "thumbStart" and
// "thumbEnd", whose positions are the thumb's top-left corner at the values 0 and 1; the
// draggable "thumb" button is a copy of "thumbStart". The track is the straight segment
// between the markers (horizontal, vertical or diagonal). The value (range 0..127 unless the
// owner sets another) maps to the thumb's place, optionally through a square law; drags, track
// clicks (at most one page step, repeating while held), arrow keys and the wheel change it.
#pragma once

#include <memory>

#include "zq/controls/Button.h"
#include "zq/controls/Panel.h"

namespace ZQ {

// The slider's geometry, free of controls (the tables of the tests run on these).
namespace slider_geometry {
// The top-left of the thumb for the normalised value t on the track from s to e (each
// coordinate rounded half away from zero); square law places sqrt(t).
PointT<int32_t> PlaceForValue(double t, PointD s, PointD e, bool squareLaw);
// The value of a thumb top-left: distance from s over the track length, squared with the
// square law; not clamped. A track of length 0 gives 0.
double ValueForPlace(PointD p, PointD s, PointD e, bool squareLaw);
// Where a drag puts the thumb: the pointer less the grab offset projected on the track (the
// cross coordinate of `thumb` kept on a vertical or horizontal track), clamped to the track's
// bounding box.
PointT<int32_t> ConstrainToTrack(PointD pointer, PointT<int32_t> grab, PointD thumb,
                                 PointT<int32_t> s, PointT<int32_t> e);
}  // namespace slider_geometry

class LSlider : public LPanel {
 public:
  LSlider(const ControlRCPtr& parent, const WideString& name);
  ~LSlider() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // While a thumb drag runs the position waits as the pending value (the current value is
  // returned); otherwise SetNormalizedValue.
  double SetValue(double position) override;
  void EndBoundsChange() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  ZQRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& param) override;
  ZQRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) override;
  void OnLeftClick(const RCPtr<LMouseButtonParam>& param) override;
  ZQRESULT OnChildKey(const RCPtr<LKeyParam>& key) override;
  void OnIdle() override;
  ZQRESULT Initialize() override;
  // A child without descriptor is taken only when it is named "thumb" (it gets the thumb's
  // descriptor); others without descriptor are refused with E_FAIL.
  ZQRESULT AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) override;
  ZQRESULT OnSkinApplied() override;

  virtual double SetNormalizedValue(double position);
  virtual void SetValueFromThumbPos();
  virtual void SetThumbPosFromValue();
  virtual PointT<int32_t> ConstrainThumbPos(int32_t x, int32_t y);
  virtual double GetValueFromPos(int32_t x, int32_t y);
  virtual double GetNormalizedValue() { return GetValue(); }
  // One page step toward the point (slider coordinates), never past the value there.
  void StepTowardPoint(PointT<int32_t> point);

  // Options the owner sets.
  void SetPageStep(double step) { mPageStep = step; }
  void SetResetOnDoubleClick(bool reset, double position) {
    mResetOnDoubleClick = reset;
    mResetPosition = position;
  }
  void SetApplyPendingOnRelease(bool apply) { mApplyPendingOnRelease = apply; }
  void SetNotifyValueOnRelease(bool notify) { mNotifyValueOnRelease = notify; }
  void SetSquareLaw(bool squareLaw);

  const RCPtr<LButton>& GetThumb() const { return mThumb; }
  bool IsDragging() const { return mDragging; }
  bool IsTrackPressed() const { return mTrackPressed; }
  bool IsKeyStepActive() const { return mKeyStepActive; }
  double GetPendingValue() const { return mPendingValue; }
  PointT<int32_t> GetHotSpot() const { return mHotSpot; }
  // Whether both markers are there and apart (a skin without them has no track).
  bool HasTrack() const;

 protected:
  PointT<int32_t> ThumbPlace() const;
  void MoveThumbTo(PointT<int32_t> target);

  RCPtr<LButton> mThumb;
  ControlRCPtr mThumbStart;
  ControlRCPtr mThumbEnd;

 private:
  NHRESULT OnThumbMouseMove(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnThumbLeftClick(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnThumbDragConditionChange(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification);
  RCPtr<LControlDescriptor> ThumbDescriptor() const;
  void ResetIfAsked(const LMouseButtonParam* click);
  void StepByWheel(bool up);
  static double Clock();

  std::unique_ptr<LControlHandlerMap<LSlider>> mHandler;
  bool mDragging = false;
  PointT<int32_t> mDragOffset{0, 0};
  double mPageStep = 0.1;
  bool mTrackPressed = false;
  double mLastRepeatTime = 0.0;
  double mRepeatCountdown = 0.0;
  double mResetPosition = 0.0;
  bool mResetOnDoubleClick = false;
  double mPendingValue = -1.0;
  bool mApplyPendingOnRelease = true;
  bool mNotifyValueOnRelease = false;
  bool mKeyStepActive = false;
  bool mSquareLaw = false;
  PointT<int32_t> mHotSpot{0, 0};
};

}  // namespace ZQ
