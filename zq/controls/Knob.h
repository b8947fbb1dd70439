// Knob.h: the rotary value control. It draws itself by frames: looks 0 .. frames-1 are the
// knob's positions (the first empty entry of the look list ends them) and exactly one shows,
// the one whose index matches the value; the entry after the empty one, when there, is a
// focus image and the next a disabled image, which replace every frame's image while the knob
// has the focus or is disabled. It turns by dragging, linearly (right or up raises the value,
// Shift for fine steps) or radially (the pointer's angle around the centre within an arc set
// by create parameters, with a dead zone beyond it), by the arrow keys and by the wheel, and
// reports like the slider (capture, key down/up, value on release).
#pragma once

#include "zq/control/Control.h"

namespace ZQ {

// The knob's maths, free of controls (the tables of the tests run on these).
namespace knob_geometry {
// An angle in degrees brought into [0, 360).
double NormalizeAngle(double degrees);
// The frame that shows the normalised value.
int32_t FrameIndex(int32_t frames, double value);
// The pixels of travel for the whole range when the skin gives none: round(128 / frames)
// frames-widths (0 without frames).
int32_t DefaultLinearRange(int32_t frames);
// The radial value of the pointer (dx, dy) from the centre on the arc from `start` to `end`
// (degrees in [0, 360), 0 straight up, clockwise): false when the pointer is on the centre.
bool RadialValue(double dx, double dy, double start, double end, double& value);
// The linear gesture: the new value from the pointer p, the last and the previous pointer.
double LinearValue(double value, PointT<int32_t> p, PointT<int32_t> last,
                   PointT<int32_t> previous, int32_t fullRange, bool fine, double fineMultiplier);
}  // namespace knob_geometry

class LKnob : public LControl {
 public:
  LKnob(const ControlRCPtr& parent, const WideString& name);
  ~LKnob() override;

  // While the knob's drag runs the position waits as the pending value.
  double SetValue(double position) override;
  void OnValueChanged() override;
  void OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
  void OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) override;
  ZQRESULT OnMouseWheel(const RCPtr<LMouseWheelParam>& param) override;
  ZQRESULT OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) override;
  void OnLeftClick(const RCPtr<LMouseButtonParam>& param) override;
  ZQRESULT OnKey(const RCPtr<LKeyParam>& key) override;
  ZQRESULT Initialize() override;
  ZQRESULT OnSkinApplied() override;

  // The radial gesture for a point in the knob's coordinates: 1 on the centre, else 0.
  ZQRESULT SetValueFromPoint(double x, double y);

  void SetResetOnDoubleClick(bool reset, double position) {
    mResetOnDoubleClick = reset;
    mResetPosition = position;
  }
  void SetApplyPendingOnRelease(bool apply) { mApplyPendingOnRelease = apply; }
  void SetNotifyValueOnRelease(bool notify) { mNotifyValueOnRelease = notify; }
  bool IsRadial() const { return mRadial != 0; }
  int32_t GetLinearFullRange() const { return mLinearFullRange; }
  double GetStartAngle() const { return mStartAngle; }
  double GetEndAngle() const { return mEndAngle; }
  double GetFineAdjustMultiplier() const { return mFineAdjustMultiplier; }
  int32_t GetFrameCount() const { return mFrameCount; }
  int32_t GetFocusLookIndex() const { return mFocusLookIndex; }
  int32_t GetDisabledLookIndex() const { return mDisabledLookIndex; }
  PointT<int32_t> GetCentre() const { return mCentre; }

 private:
  // The focus or disabled look's image on every frame (null: the frames' own again).
  void SetFramesImage(int32_t sourceLook, bool on);
  void StepByWheel(bool up);
  bool IsDragging() const { return mDrag[0]; }

  int32_t mRadial = 0;
  int32_t mLinearFullRange = 0;
  double mStartAngle = 0.0;
  double mEndAngle = 0.0;
  double mFineAdjustMultiplier = 0.0;
  int32_t mFrameCount = 0;
  PointT<int32_t> mLastPoint{0, 0};
  PointT<int32_t> mPreviousPoint{0, 0};
  PointT<int32_t> mCentre{0, 0};
  double mResetPosition = 0.0;
  bool mResetOnDoubleClick = false;
  double mPendingValue = -1.0;
  bool mApplyPendingOnRelease = true;
  bool mNotifyValueOnRelease = false;
  int32_t mFocusLookIndex = -1;
  int32_t mDisabledLookIndex = -1;
  bool mKeyStepActive = false;
};

}  // namespace ZQ
