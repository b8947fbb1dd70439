/*
 * Moves a thumb along the straight line between two hidden marker children and converts between
 * its place on that line and the normalised value. The functions in slider_geometry do the
 * arithmetic; the class feeds them places in its content area. A value change goes through
 * SetNormalizedValue to SetThumbPosFromValue, while a drag goes the other way, from the
 * constrained thumb place to the value. SetValue parks its argument while mDragging is set, and
 * the release applies it. Clicks and a held press on the track both end in StepTowardPoint.
 * Without two markers at different places there is no track, and the thumb is left where it is.
 */
#include "zq/controls/Slider.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "zq/control/ControlFactory.h"
#include "zq/control/ControlHost.h"
#include "zq/control/Geometry.h"
#include "zq/control/InputRoot.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/ValueSteps.h"

namespace ZQ {

using namespace value_steps;

namespace {

// Lets a countdown that ends a rounding error above zero count as due.
constexpr double kDueTolerance = 1e-9;  // seconds; see the button's repeat
// A held press on the track first repeats after 0.3 s, then every 0.1 s at most, depending on how
// often OnIdle runs.
constexpr double kRepeatDelay = 0.3, kRepeatInterval = 0.1;

// Converting a double outside the int32_t range is undefined in C++, so large values saturate
// (1e12 gives INT32_MAX) and NaN gives INT32_MIN.
int32_t RoundToInt(double v) {
  if (std::isnan(v)) return INT32_MIN;
  const double r = RoundHalfAway(v);
  if (r > double(INT32_MAX)) return INT32_MAX;
  if (r < double(INT32_MIN)) return INT32_MIN;
  return int32_t(r);
}

// Toward zero, saturating as RoundToInt does.
int32_t TruncToInt(double v) { return RoundToInt(std::trunc(v)); }

PointT<int32_t> RoundPoint(PointD p) { return {RoundToInt(p.x), RoundToInt(p.y)}; }

PointD PositionOf(const ControlRCPtr& c) { return {c->GetBounds().x, c->GetBounds().y}; }

double Distance(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

}  // namespace

namespace slider_geometry {

// Expects t in 0..1; it isn't clamped here, and a negative t has no square root. From x = 10 to x
// = 110, t = 0.25 gives 10 + 25 = 35, or with the square law 10 + 0.5 * 100 = 60.
PointT<int32_t> PlaceForValue(double t, PointD s, PointD e, bool squareLaw) {
  if (squareLaw) t = std::sqrt(t);
  const PointT<int32_t> S = RoundPoint(s), E = RoundPoint(e);
  // In doubles: markers far apart are more than 32 bits apart.
  return {RoundToInt(S.x + RoundHalfAway(t * (double(E.x) - S.x))),
          RoundToInt(S.y + RoundHalfAway(t * (double(E.y) - S.y)))};
}

// Undoes PlaceForValue up to pixel rounding: x = 60 between 10 and 110 gives 0.5, or 0.25 with the
// square law. The distance has no sign, so a place before the start also gives a positive value,
// and one beyond the end gives more than 1.
double ValueForPlace(PointD p, PointD s, PointD e, bool squareLaw) {
  const double length = Distance(e.x - s.x, e.y - s.y);
  // Written as a negation so that a NaN length is caught along with zero, before the division.
  if (!(length > 0.0)) return 0.0;
  const double t = Distance(p.x - s.x, p.y - s.y) / length;
  return squareLaw ? t * t : t;
}

PointT<int32_t> ConstrainToTrack(PointD pointer, PointT<int32_t> grab, PointD thumb,
                                 PointT<int32_t> s, PointT<int32_t> e) {
  // Taking off the grip point turns the pointer's place into the place wanted for the thumb's
  // corner.
  const double px = pointer.x - grab.x, py = pointer.y - grab.y;
  PointT<int32_t> r;
  // Vertical and horizontal tracks are handled apart because the general case divides by the run
  // and by the slope, and one of them would be zero.
  if (e.x == s.x) {
    r = {TruncToInt(thumb.x), RoundToInt(py)};
  } else if (e.y == s.y) {
    r = {RoundToInt(px), TruncToInt(thumb.y)};
  } else {
    // The foot of the perpendicular from the pointer to the track's line, in single precision.
    const float m = float(double(e.y) - s.y) / float(double(e.x) - s.x);
    const float c = float(s.y) - float(s.x) * m;
    const float n = -1.0f / m;
    // Intersects the track, y = m * x + c, with the line of slope n through the wanted place. For
    // a track from (0, 0) to (100, 100) and a wanted place of (60, 20), m is 1, n is -1 and c is
    // 0, so x = (20 + 60) / 2 = 40, and y is 40 too.
    const float x = ((float(py) - float(px) * n) - c) / (m - n);
    const int32_t X = RoundToInt(x);
    r = {X, RoundToInt(float(X) * m + c)};
  }
  // Limits the result to the box spanned by the markers, whichever of them comes first. On a
  // straight track that box has no width on one axis, which also pulls the thumb's unchanged
  // coordinate onto the track.
  r.x = std::clamp(r.x, std::min(s.x, e.x), std::max(s.x, e.x));
  r.y = std::clamp(r.y, std::min(s.y, e.y), std::max(s.y, e.y));
  return r;
}

}  // namespace slider_geometry

LSlider::LSlider(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}

LSlider::~LSlider() {
  // The map holds a pointer to this object, so the link is cut before the members go.
  if (mHandler) mHandler->ClearOwner();
}

double LSlider::Clock() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

// Callers use this as the guard before any conversion: markers at the same place give no direction
// and a length of zero.
bool LSlider::HasTrack() const {
  if (mThumbStart.IsNull() || mThumbEnd.IsNull()) return false;
  const PointD s = PositionOf(mThumbStart), e = PositionOf(mThumbEnd);
  return s.x != e.x || s.y != e.y;
}

// The thumb takes its descriptor from the start marker, with a changed copy of the layout. Null if
// the application, its factory, the marker or the marker's layout is absent, and then Initialize
// makes no thumb.
RCPtr<LControlDescriptor> LSlider::ThumbDescriptor() const {
  const LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  if (factory == nullptr || mThumbStart.IsNull()) return nullptr;
  const RCPtr<LControlDescriptor>& from = mThumbStart->GetControlDescriptor();
  if (from.IsNull() || from->GetLayoutDescriptor().IsNull()) return nullptr;
  RCPtr<LLayoutDescriptor> layout = from->GetLayoutDescriptor()->Clone();
  // Docking, anchors and relative parts are cleared so that the absolute position alone decides
  // the place, which is the one part MoveThumbTo writes.
  layout->dockedX = layout->dockedY = false;
  layout->tabStop = 0;
  layout->positionX.anchor = layout->positionY.anchor = 0.0f;
  layout->positionX.relative = layout->positionY.relative = 0.0f;
  return factory->CloneControlDescriptor(from, layout, WideString(u"thumb"));
}

ZQRESULT LSlider::Initialize() {
  if (Failed(LPanel::Initialize())) return E_FAIL;
  mHandler = std::make_unique<LControlHandlerMap<LSlider>>(this);
  // The markers are looked up before ThumbDescriptor is called, since it copies the start marker.
  mThumbEnd = GetChild(WideString(u"thumbEnd"));
  mThumbStart = GetChild(WideString(u"thumbStart"));
  const RCPtr<LControlDescriptor> descriptor = ThumbDescriptor();
  if (!descriptor.IsNull()) {
    const LControlApplication* app = GetControlApplication();
    const ControlRCPtr made =
        app->GetControlFactory()->CreateControl(descriptor, ControlRCPtr(this));
    mThumb = RCPtr<LButton>::Downcast(made);
  }
  if (!mThumb.IsNull()) {
    mThumb->SetVisible(true);
    mThumb->SetKeepPressedLook(true);
    const NotificationDistributorRCPtr thumb(mThumb.Get());
    mHandler->RegisterForNotification(&LSlider::OnThumbMouseMove, thumb, NID_MOUSE_MOVE);
    mHandler->RegisterForNotification(&LSlider::OnThumbLeftClick, thumb, NID_LEFT_CLICK);
    mHandler->RegisterForNotification(&LSlider::OnThumbDragConditionChange, thumb,
                                      NID_LEFT_DRAG_CONDITION_CHANGE);
  }
  EndBoundsChange();
  // With this range one wheel notch, a single value unit, is 1/127 of the track on a linear scale.
  SetValueRange(0.0, 127.0, 0);
  SetDragThreshold(0);
  return 0;
}

// A child without a descriptor is accepted only under the name "thumb", and it gets the one
// derived from the start marker. A null child, or one with its own descriptor, goes to the panel
// unchanged.
ZQRESULT LSlider::AddChild(const ControlRCPtr& child, const RCPtr<LControlDescriptor>& descriptor) {
  if (child.IsNull() || !descriptor.IsNull()) return LPanel::AddChild(child, descriptor);
  if (child->GetName() != WideString(u"thumb")) return E_FAIL;
  const ZQRESULT result = LPanel::AddChild(child, ThumbDescriptor());
  child->SetVisible(true);
  return result;
}

NHRESULT LSlider::OnNotification(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LSlider::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                        NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

ZQRESULT LSlider::OnSkinApplied() {
  // The markers only give the ends of the track by their places, so they are not shown.
  if (!mThumbEnd.IsNull()) mThumbEnd->SetVisible(false);
  if (!mThumbStart.IsNull()) {
    mThumbStart->SetVisible(false);
    const RectD& b = mThumbStart->GetBounds();
    // The hot spot is the point of the thumb that StepTowardPoint aims at the pointer. It is the
    // centre by default, (10, 5) for a marker of 20 by 10; a nonzero anchor replaces it per axis,
    // so 0.25 across a width of 20 gives 5.
    mHotSpot = {RoundToInt(b.width / 2), RoundToInt(b.height / 2)};
    const RCPtr<LLayoutDescriptor>& layout = mThumbStart->GetLayout();
    if (!layout.IsNull()) {
      if (layout->positionX.anchor != 0.0f) mHotSpot.x = RoundToInt(layout->positionX.anchor * b.width);
      if (layout->positionY.anchor != 0.0f) mHotSpot.y = RoundToInt(layout->positionY.anchor * b.height);
    }
  }
  EndBoundsChange();
  return 0;
}

void LSlider::EndBoundsChange() {
  mBoundsChanging = false;
  // Picks up a thumb that was added as a child after Initialize had made none.
  if (mThumb.IsNull()) mThumb = RCPtr<LButton>::Downcast(GetChild(WideString(u"thumb")));
  if (mThumb.IsNull()) return;
  SetThumbPosFromValue();
}

PointT<int32_t> LSlider::ThumbPlace() const {
  return mThumb.IsNull() ? PointT<int32_t>{0, 0} : RoundPoint(PositionOf(ControlRCPtr(mThumb.Get())));
}

// Callers must have checked mThumb. Each axis is read and written by itself with only the absolute
// part replaced, so a failure on one axis doesn't stop the other.
void LSlider::MoveThumbTo(PointT<int32_t> target) {
  for (int32_t axis = 0; axis < 2; ++axis) {
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    if (Failed(mThumb->GetLayoutPlacement(axis, position, size, &docked))) continue;
    position.absolute = axis == 0 ? target.x : target.y;
    mThumb->SetLayoutPlacement(axis, position, size, docked);
  }
}

void LSlider::SetSquareLaw(bool squareLaw) {
  if (mSquareLaw == squareLaw) return;
  mSquareLaw = squareLaw;
  // The value stays as it is; only its place on the track differs under the other law.
  SetThumbPosFromValue();
}

void LSlider::SetThumbPosFromValue() {
  // During a drag the thumb leads, so it must not be moved back to the place computed from the
  // value.
  if (mDragging || mThumb.IsNull() || !HasTrack()) return;
  const PointT<int32_t> target = slider_geometry::PlaceForValue(
      GetNormalizedValue(), PositionOf(mThumbStart), PositionOf(mThumbEnd), mSquareLaw);
  if (!(target == ThumbPlace())) MoveThumbTo(target);
}

// Takes the place of the thumb's corner, not of the pointer. Without a track the current value is
// returned, so storing the result changes nothing.
double LSlider::GetValueFromPos(int32_t x, int32_t y) {
  if (!HasTrack()) return GetNormalizedValue();
  return slider_geometry::ValueForPlace(PointD{double(x), double(y)}, PositionOf(mThumbStart),
                                        PositionOf(mThumbEnd), mSquareLaw);
}

PointT<int32_t> LSlider::ConstrainThumbPos(int32_t x, int32_t y) {
  if (!HasTrack() || mThumb.IsNull()) return ThumbPlace();
  return slider_geometry::ConstrainToTrack(PointD{double(x), double(y)}, mDragOffset,
                                           PositionOf(ControlRCPtr(mThumb.Get())),
                                           RoundPoint(PositionOf(mThumbStart)),
                                           RoundPoint(PositionOf(mThumbEnd)));
}

double LSlider::SetValue(double position) {
  if (mDragging) {
    // The latest call wins. The value is kept unclamped, and OnThumbDragConditionChange applies it
    // only if it lies in 0..1.
    mPendingValue = position;
    return GetNormalizedValue();
  }
  SetNormalizedValue(position);
  return GetNormalizedValue();
}

// Bypasses the parking in SetValue, which lets the drag itself store values. The thumb then stays
// put, because SetThumbPosFromValue returns early while dragging.
double LSlider::SetNormalizedValue(double position) {
  LControl::SetValue(position);
  SetThumbPosFromValue();
  return GetNormalizedValue();
}

void LSlider::SetValueFromThumbPos() {
  if (mThumb.IsNull()) return;
  const PointT<int32_t> t = ThumbPlace();
  SetNormalizedValue(GetValueFromPos(t.x, t.y));
}

void LSlider::StepTowardPoint(PointT<int32_t> point) {
  if (!HasTrack()) return;
  // Shifts the target so that the hot spot, not the thumb's corner, goes toward the point.
  const PointT<int32_t> target{RoundToInt(double(point.x) - mHotSpot.x),
                               RoundToInt(double(point.y) - mHotSpot.y)};
  const PointT<int32_t> S = RoundPoint(PositionOf(mThumbStart)), T = ThumbPlace();
  const double dT = Distance(double(T.x) - S.x, double(T.y) - S.y);
  const double dP = Distance(double(target.x) - S.x, double(target.y) - S.y);
  const double v = GetValueFromPos(target.x, target.y);
  const double c = GetNormalizedValue();
  // Distance from the start marker gives the direction, and the step stops at the target. On a
  // linear track with the value at 0.5 and a page step of 0.2, a target at 0.1 leads to 0.3, while
  // one at 0.6 is reached directly because 0.7 would overshoot.
  SetNormalizedValue(dT > dP ? std::max(v, c - mPageStep) : std::min(v, c + mPageStep));
}

void LSlider::ResetIfAsked(const LMouseButtonParam* click) {
  if (!mResetOnDoubleClick || click == nullptr) return;
  // Modifier bit 1 asks for the reset just as a double click does; both count only if
  // mResetOnDoubleClick is set.
  if (click->mDoubleClick || (click->mModifiers & 1)) SetNormalizedValue(mResetPosition);
}

void LSlider::OnLeftClick(const RCPtr<LMouseButtonParam>& param) {
  if (param.IsNull()) return;
  // The click is relative to the slider's frame; the markers live in its content area.
  const RectD client = GetClientRect();
  StepTowardPoint({RoundToInt(param->mX - client.x + mScrollOffset.x),
                   RoundToInt(param->mY - client.y + mScrollOffset.y)});
  // Comes after the step so that a reset has the last word on the value.
  ResetIfAsked(param.Get());
}

NHRESULT LSlider::OnThumbLeftClick(const NotificationDistributorRCPtr& /*distributor*/,
                                   const ConstNotificationRCPtr& notification) {
  // A click on the thumb never steps the value; it can only reset it.
  ResetIfAsked(ParamOf<LMouseButtonParam>(notification));
  return NH_FORWARD_TO_BASE;
}

NHRESULT LSlider::OnThumbDragConditionChange(const NotificationDistributorRCPtr& /*distributor*/,
                                             const ConstNotificationRCPtr& notification) {
  const auto* c = ParamOf<LConditionsParam>(notification);
  if (c == nullptr || mThumb.IsNull()) return NH_FORWARD_TO_BASE;
  if (TurnedOn(*c, kLeftDrag)) {
    mDragging = true;
    const PointD at = PositionOf(ControlRCPtr(mThumb.Get()));
    // Where the thumb was gripped, which ConstrainToTrack takes off the pointer's place on each
    // move.
    mDragOffset = RoundPoint(PointD{c->mPressX - at.x, c->mPressY - at.y});
    mPendingValue = -1.0;
    SendCapture(*this, true);
  } else if (TurnedOff(*c, kLeftDrag)) {
    // Must be cleared before the parked value is applied, or the thumb would not move to it. The
    // final value is reported last, so it already includes the parked one.
    mDragging = false;
    if (mApplyPendingOnRelease && mPendingValue >= 0.0 && mPendingValue <= 1.0) {
      SetNormalizedValue(mPendingValue);
    }
    mPendingValue = -1.0;
    SendCapture(*this, false);
    if (mNotifyValueOnRelease) SendValueOnRelease(*this);
  }
  return 1;
}

NHRESULT LSlider::OnThumbMouseMove(const NotificationDistributorRCPtr& distributor,
                                   const ConstNotificationRCPtr& notification) {
  const auto* p = ParamOf<LPointWithModifiersParam>(notification);
  if (p == nullptr || !mDragging || mThumb.IsNull() ||
      distributor.Get() != static_cast<LNotificationDistributor*>(mThumb.Get())) {
    return NH_FORWARD_TO_BASE;
  }
  // The pointer relative to the thumb, moved into the content area the markers live in.
  const PointD at = PositionOf(ControlRCPtr(mThumb.Get()));
  const PointT<int32_t> pointer = RoundPoint(PointD{p->mX + at.x, p->mY + at.y});
  const PointT<int32_t> target = ConstrainThumbPos(pointer.x, pointer.y);
  // The value is read back from the thumb's rounded, constrained place and not from the pointer,
  // so it changes in whole pixels: by 0.01 on a linear track of 100. Moves that leave the thumb on
  // its pixel change nothing.
  if (!(target == ThumbPlace())) {
    MoveThumbTo(target);
    SetValueFromThumbPos();
  }
  return NH_FORWARD_TO_BASE;
}

// Looks 0 (normal), 1 (focus within) and 2 (disabled), one at a time.
void LSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  if (conditions.IsNull()) return;
  const LConditionsParam& c = *conditions;
  // A press on the track itself starts the repeat; OnIdle does the stepping, first after
  // kRepeatDelay.
  if (TurnedOn(c, kLeftDrag) && IsEnabled(true)) {
    mTrackPressed = true;
    RequestIdle();
    mLastRepeatTime = Clock();
    mRepeatCountdown = kRepeatDelay;
    return;
  }
  // Tests mTrackPressed and not the enabled state, so the idle request is given back even if the
  // slider was disabled during the press.
  if (TurnedOff(c, kLeftDrag) && mTrackPressed) {
    mTrackPressed = false;
    ReleaseIdle();
    return;
  }
  if (TurnedOn(c, kContainsFocus)) {
    SetLook(1);
  } else if (TurnedOff(c, kContainsFocus)) {
    EndKeyStepOnFocusLoss(*this, mKeyStepActive);
    // Losing the focus may come together with being disabled, so the enabled state picks the look.
    SetLook(IsEnabled(true) ? 0 : 2);
  } else if ((c.mOldConditions ^ c.mNewConditions) & kEnabled) {
    if (IsEnabled(true)) {
      SetLook(ContainsFocus() ? 1 : 0);
    } else {
      SetLook(2);
    }
  }
}

void LSlider::OnIdle() {
  // While the pointer is off the slider nothing is stepped and the clock isn't updated, so the
  // time away counts and a step may be due at once on return.
  if (!mTrackPressed || !IsEnabled(true) || !(GetConditions() & kHoverOrHighlighted)) return;
  const double now = Clock();
  mRepeatCountdown -= now - mLastRepeatTime;
  mLastRepeatTime = now;
  if (mRepeatCountdown > kDueTolerance) return;
  // Restarted, not topped up, so a long gap gives one step and not several.
  mRepeatCountdown = kRepeatInterval;
  const auto* root = dynamic_cast<const LInputRootWindow*>(GetRootWindow().Get());
  if (root == nullptr) return;
  const PointT<int32_t> cursor = root->GetCursorPosition();
  const PointD origin = GetRootPosition();
  const RectD client = GetClientRect();
  // Converts the cursor to content coordinates. Along one axis, a cursor at 250, an origin of 100,
  // a client offset of 10 and a scroll offset of 30 give 250 - 100 - (10 - 30) = 170.
  StepTowardPoint(
      {RoundToInt(double(cursor.x) - RoundToInt(origin.x) - RoundToInt(client.x - mScrollOffset.x)),
       RoundToInt(double(cursor.y) - RoundToInt(origin.y) - RoundToInt(client.y - mScrollOffset.y))});
}

ZQRESULT LSlider::OnChildKey(const RCPtr<LKeyParam>& key) {
  // The step goes through SetValue, so a key pressed during a thumb drag is parked like other
  // values set then.
  if (StepForArrowKey(*this, key, mKeyStepActive, [this](double v) { SetValue(v); })) return 0;
  return LPanel::OnChildKey(key);
}

void LSlider::StepByWheel(bool up) {
  // Goes through value units so that a notch is one unit whatever the range: on a linear 0..127
  // scale, 64 becomes 65.
  SetValue(ValueToNormalized(NormalizedToValue(GetValue()) + (up ? 1.0 : -1.0)));
}

ZQRESULT LSlider::OnMouseWheel(const RCPtr<LMouseWheelParam>& param) {
  // Only direction 1 steps up; a null parameter or another direction steps down.
  StepByWheel(!param.IsNull() && param->mDirection == 1);
  return 0;
}

ZQRESULT LSlider::OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) {
  // The horizontal wheel has its own direction code for up, 3; everything else steps down.
  StepByWheel(!param.IsNull() && param->mDirection == 3);
  return 0;
}

}  // namespace ZQ
