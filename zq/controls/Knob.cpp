/*
 * Turns pointer, wheel and key input into a normalised value and shows it as one of a run of frame
 * looks. Initialize reads the create parameters and settles between the linear and the radial
 * gesture; OnSkinApplied then counts the frames and finds the centre that the radial gesture
 * measures from. During a drag OnMouseMove sends the pointer through knob_geometry and writes
 * straight to LControl::SetValue, while a position given to the knob's own SetValue waits in
 * mPendingValue until the drag ends. OnValueChanged picks the frame.
 */
#include "zq/controls/Knob.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "zq/control/ControlHost.h"
#include "zq/control/Geometry.h"
#include "zq/control/VisualPart.h"
#include "zq/controls/NumericUpDown.h"
#include "zq/controls/ValueSteps.h"

namespace ZQ {

using namespace value_steps;

namespace {

constexpr uint32_t kShiftKey = 0x10;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kCoordinateLimit = 4503599627370496.0;  // 2^52

// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined. NaN gives INT32_MIN, which FrameIndex then clamps to frame 0.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return INT32_MIN;
  const double r = RoundHalfAway(v);
  if (r > double(INT32_MAX)) return INT32_MAX;
  if (r < double(INT32_MIN)) return INT32_MIN;
  return int32_t(r);
}

int32_t TruncToInt(double v) {
  const double c = std::clamp(v, -kCoordinateLimit, kCoordinateLimit);
  if (c >= double(INT32_MAX)) return INT32_MAX;
  if (c <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(c);
}

// On false `value` is left as it was, so Initialize keeps the member's default for a parameter
// that is absent.
bool ReadParam(const LControl& control, const char16_t* id, double& value) {
  const RCPtr<LControlDescriptor>& d = control.GetControlDescriptor();
  WideString text;
  if (d.IsNull() || d->GetCreateParams().IsNull() ||
      !d->GetCreateParams()->GetParamValue(WideString(id), text)) {
    return false;
  }
  value = LNumericUpDown::ParseLeadingNumber(text);
  return true;
}

}  // namespace

namespace knob_geometry {

// -90 gives 270 and 720 gives 0. A tiny negative angle can round to exactly 360 when 360 is added,
// hence the last test, which keeps the range half open.
double NormalizeAngle(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  degrees = std::fmod(degrees, 360.0);
  if (degrees < 0.0) degrees += 360.0;
  return degrees >= 360.0 ? 0.0 : degrees;
}

// With 128 frames 0.5 gives 63.5, rounded to frame 64. -1 means there is no frame to show, and
// OnValueChanged then leaves the look alone.
int32_t FrameIndex(int32_t frames, double value) {
  if (frames <= 0) return -1;
  return std::clamp(RoundToInt((frames - 1) * value), 0, frames - 1);
}

// 31 frames give 128 / 31 = 4.13, rounded to 4 pixels a frame and so 124 in all.
int32_t DefaultLinearRange(int32_t frames) {
  if (frames <= 0) return 0;
  // Past 256 frames 128 / frames rounds to 0: every frame still gets a pixel.
  return int32_t(std::max(1.0, RoundHalfAway(128.0 / frames)) * frames);
}

// With y growing downward, the added quarter turn puts 0 straight up. For an arc from 225 to 135
// the end becomes 495; a pointer straight up is 0, raised to 360, and gives (360 - 225) / 270 =
// 0.5. In the dead zone 180 becomes 540, the middle, and gives 1, while 200 becomes 560 and gives
// 0.
bool RadialValue(double dx, double dy, double start, double end, double& value) {
  if (dx == 0.0 && dy == 0.0) return false;
  double angle = NormalizeAngle((std::atan2(dy, dx) + std::numbers::pi / 2) * kDegreesPerRadian);
  const double s = start;
  double e = end;
  if (s >= e) e += 360.0;  // the arc passes through 0
  if (s >= angle) angle += 360.0;
  if (s <= angle && angle <= e) {
    value = (angle - s) / (e - s);
  } else {
    // The dead zone: its first half (after the end) holds 1, the second (before the start) 0.
    value = angle <= e + (s + 360.0 - e) / 2 ? 1.0 : 0.0;
  }
  return true;
}

// Right and up both raise the value. With a full range of 101, ten pixels to the right move 0.5 to
// 0.6. With fine steps and a multiplier of 0.25 the same travel adds 0.025, snapped to a grid of
// 101 / 0.25 - 1 = 403 steps.
double LinearValue(double value, PointT<int32_t> p, PointT<int32_t> last,
                   PointT<int32_t> previous, int32_t fullRange, bool fine, double fineMultiplier) {
  int64_t dx = int64_t(p.x) - last.x, dy = int64_t(p.y) - last.y;
  // Horizontal less vertical travel since the previous pointer, so over the last two moves; its
  // sign tells which way the gesture is turning. It matters for right-and-down or left-and-up
  // travel, where dx - dy would cancel itself out.
  const int64_t f = (int64_t(p.x) - previous.x) - (int64_t(p.y) - previous.y);
  // Diagonal movement: the smaller component is dropped once the movement turns.
  if (dx > 0 && dy > 0) {
    if (f > 0 && dy > dx) {
      dy = 0;
    } else if (f < 0 && dx > dy) {
      dx = 0;
    }
  } else if (dx < 0 && dy < 0) {
    if (f > 0 && dy > dx) {
      dx = 0;
    } else if (f < 0 && dx > dy) {
      dy = 0;
    }
  }
  if (fullRange < 2) return value;  // no travel to divide the range over
  double t = double(dx - dy) / double(fullRange - 1);
  if (fine) t *= fineMultiplier;
  const double v = std::clamp(value + t, 0.0, 1.0);
  const double steps = fine ? fullRange / fineMultiplier - 1.0 : double(fullRange - 1);
  // Without a usable step count the value is returned unsnapped, which avoids a division by zero.
  if (!(steps > 0.0) || !std::isfinite(steps)) return v;
  return RoundHalfAway(v * steps) / steps;
}

}  // namespace knob_geometry

LKnob::LKnob(const ControlRCPtr& parent, const WideString& name) : LControl(parent, name) {}

LKnob::~LKnob() = default;

ZQRESULT LKnob::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  if (result < 0) return result;
  double number = 0.0;
  if (ReadParam(*this, u"LINEAR_GESTURE_FULL_RANGE", number)) {
    mLinearFullRange = int32_t(std::clamp(std::trunc(number), double(INT32_MIN), double(INT32_MAX)));
  }
  if (ReadParam(*this, u"RADIAL_GESTURE_START_ANGLE", number)) mStartAngle = number;
  if (ReadParam(*this, u"RADIAL_GESTURE_END_ANGLE", number)) mEndAngle = number;
  if (ReadParam(*this, u"FINE_ADJUST_MULTIPLIER", number)) mFineAdjustMultiplier = number;
  // Decided from the raw angles: an arc from 0 to 360 is radial, yet both its ends normalise to 0
  // just below.
  mRadial = mStartAngle != 0.0 || mEndAngle != 0.0 ? 1 : 0;
  mStartAngle = knob_geometry::NormalizeAngle(mStartAngle);
  mEndAngle = knob_geometry::NormalizeAngle(mEndAngle);
  // 0 (no parameter, or text that is no number) is the default quarter; so is a multiplier
  // that is no positive number: an infinite one made the fine steps NaN, a negative one
  // turned the fine drag the wrong way.
  if (!(mFineAdjustMultiplier > 0.0) || !std::isfinite(mFineAdjustMultiplier)) {
    mFineAdjustMultiplier = 0.25;
  }
  SetValueRange(0.0, 127.0, 0);
  return result;
}

// With looks 0 to 30 filled, 31 empty and 32 and 33 filled, there are 31 frames, the focus image
// is look 32 and the disabled image look 33. A disabled image is looked for only when the focus
// image exists.
ZQRESULT LKnob::OnSkinApplied() {
  const int32_t count = int32_t(GetLookCount());
  mFrameCount = 0;
  while (mFrameCount < count && !GetLook(mFrameCount).IsNull()) ++mFrameCount;
  const auto present = [&](int32_t i) { return i < count && !GetLook(i).IsNull() ? i : -1; };
  mFocusLookIndex = mFrameCount < count ? present(mFrameCount + 1) : -1;
  mDisabledLookIndex = mFocusLookIndex > 0 ? present(mFrameCount + 2) : -1;
  // Focus first, disabled second: the later call overwrites the frames' image, so disabled wins
  // when both hold.
  if (HasFocus()) SetFramesImage(mFocusLookIndex, true);
  if (!IsEnabled(true)) SetFramesImage(mDisabledLookIndex, true);
  if (!mRadial && mLinearFullRange == 0) {
    mLinearFullRange = knob_geometry::DefaultLinearRange(mFrameCount);
  }
  if (GetActiveLookIndex() >= 0 && !GetLook(GetActiveLookIndex()).IsNull()) {
    const RectD c = GetClientRect();
    mCentre = {TruncToInt(c.x + c.width / 2), TruncToInt(c.y + c.height / 2)};
  } else {
    mCentre = {TruncToInt(mBounds.width / 2), TruncToInt(mBounds.height / 2)};
  }
  OnValueChanged();
  return 0;
}

// Turning it on without a usable source look or bitmap changes nothing; turning it off hands every
// frame a null image.
void LKnob::SetFramesImage(int32_t sourceLook, bool on) {
  if (on && sourceLook <= 0) return;
  RCPtr<LBitmap> image;
  int32_t mode = 0;
  if (on) {
    // The look descriptor's client part (its own, else its base's), built on first use.
    const RCPtr<LLook>& look = GetLook(sourceLook);
    const RCPtr<LLookDescriptor> entry = look.IsNull() ? nullptr : look->GetDescriptor();
    const RCPtr<LDockedPart> client = entry.IsNull() ? nullptr : entry->GetClientPart();
    const RCPtr<LVisualPart> part =
        client.IsNull() || client->GetPart().IsNull() ? nullptr : GetVisualPart(client->GetPart());
    if (part.IsNull() || part->GetBitmap().IsNull()) return;
    image = part->GetBitmap();
    mode = part->GetResizeMode();
  }
  for (int32_t i = mFrameCount; i-- > 0;) SetLookVisualPart(image, mode, true, i);
}

void LKnob::OnValueChanged() {
  const int32_t frame = knob_geometry::FrameIndex(mFrameCount, GetValue());
  if (frame >= 0) SetLook(uint32_t(frame));
}

// The gestures call LControl::SetValue directly to get past this. The answer during a drag is the
// value still in force, not the one waiting.
double LKnob::SetValue(double position) {
  if (IsDragging()) {
    mPendingValue = position;
    return GetValue();
  }
  return LControl::SetValue(position);
}

void LKnob::OnLeftClick(const RCPtr<LMouseButtonParam>& param) {
  if (!mResetOnDoubleClick || param.IsNull()) return;
  if (param->mDoubleClick || (param->mModifiers & 8)) LControl::SetValue(mResetPosition);
}

// One step is 1.0 in the units of the value range, not of the normalised value. It goes through
// the knob's SetValue, so a wheel turn during a drag waits as pending.
void LKnob::StepByWheel(bool up) {
  SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + (up ? 1.0 : -1.0)));
}

ZQRESULT LKnob::OnMouseWheel(const RCPtr<LMouseWheelParam>& param) {
  StepByWheel(!param.IsNull() && param->mDirection == 1);
  return 0;
}

ZQRESULT LKnob::OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) {
  StepByWheel(!param.IsNull() && param->mDirection == 3);
  return 0;
}

ZQRESULT LKnob::OnKey(const RCPtr<LKeyParam>& key) {
  return StepForArrowKey(*this, key, mKeyStepActive, [this](double v) { SetValue(v); }) ? 0 : 1;
}

ZQRESULT LKnob::SetValueFromPoint(double x, double y) {
  double value = 0.0;
  if (!knob_geometry::RadialValue(x - mCentre.x, y - mCentre.y, mStartAngle, mEndAngle, value)) {
    return 1;
  }
  LControl::SetValue(value);
  return 0;
}

void LKnob::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  const LConditionsParam& c = *conditions;
  if (TurnedOn(c, kLeftDrag)) {
    // The press point is brought into the knob's own coordinates, the ones OnMouseMove and mCentre
    // use. Both remembered points start there, so the first move has no earlier direction.
    mLastPoint = mPreviousPoint = {RoundToInt(c.mPressX - mBounds.x), RoundToInt(c.mPressY - mBounds.y)};
    if (mRadial) SetValueFromPoint(mLastPoint.x, mLastPoint.y);
    mPendingValue = -1.0;
    SendCapture(*this, true);
  } else if (TurnedOff(c, kLeftDrag)) {
    // -1 stands for nothing pending. Only a position within 0 to 1 is applied, and by now the drag
    // bit may still matter to SetValue, so the base is called directly.
    if (mApplyPendingOnRelease && mPendingValue >= 0.0 && mPendingValue <= 1.0) {
      LControl::SetValue(mPendingValue);
    }
    mPendingValue = -1.0;
    SendCapture(*this, false);
    if (mNotifyValueOnRelease) SendValueOnRelease(*this);
  } else if (TurnedOff(c, kHasFocus)) {
    EndKeyStepOnFocusLoss(*this, mKeyStepActive);
  }
  // The frames show the disabled image while disabled, else the focus image while focused,
  // else their own; worked out from both bits, so one turning on never drops the other's.
  const uint32_t changed = c.mOldConditions ^ c.mNewConditions;
  if (!(changed & (kHasFocus | kEnabled))) return;
  const bool disabled = !(c.mNewConditions & kEnabled) && mDisabledLookIndex >= 0;
  const bool focused = (c.mNewConditions & kHasFocus) && mFocusLookIndex > 0;
  if (disabled) {
    SetFramesImage(mDisabledLookIndex, true);
  } else if (focused) {
    SetFramesImage(mFocusLookIndex, true);
  } else if (mFocusLookIndex > 0 || mDisabledLookIndex >= 0) {
    SetFramesImage(-1, false);
  }
}

void LKnob::OnMouseMove(const RCPtr<LPointWithModifiersParam>& param) {
  if (param.IsNull() || !IsDragging()) return;
  if (mRadial) {
    SetValueFromPoint(param->mX, param->mY);
    return;
  }
  const LControlApplication* app = GetControlApplication();
  const bool fine = app != nullptr && app->QueryKeyState(kShiftKey);
  const PointT<int32_t> p{param->mX, param->mY};
  LControl::SetValue(knob_geometry::LinearValue(GetValue(), p, mLastPoint, mPreviousPoint,
                                                mLinearFullRange, fine, mFineAdjustMultiplier));
  // The order matters: the previous point must take the last one before that is overwritten.
  mPreviousPoint = mLastPoint;
  mLastPoint = p;
}

}  // namespace ZQ
