/*
 * Shows a level, a peak and a clip state through child controls that the skin provides, each of
 * them optional. Initialize looks the children up; OnSkinApplied fixes the axis, remembers where
 * the two peak markers stand and hides the moving parts until there is something to show.
 * SetLevel, SetClipLatched's light and OnValueChanged work on that shared state, with
 * SetLevelAndClip doing the drawing work by rewriting the children's layout placement along the
 * axis. mUpdating keeps its own SetValue from coming back in through OnValueChanged.
 */
#include "zq/controls/LevelMeter.h"

#include "zq/control/Geometry.h"
#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

namespace {

// The bar's or the peak's extent on the meter's axis (half away from zero).
double Rounded(double v) { return RoundHalfAway(v); }

// NaN fails the first comparison and so becomes 0.
double Fraction(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

}  // namespace

LLevelMeter::LLevelMeter(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LLevelMeter::~LLevelMeter() {
  if (mHandler) mHandler->ClearOwner();
}

ZQRESULT LLevelMeter::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  mHandler = std::make_unique<LControlHandlerMap<LLevelMeter>>(this);
  mPeakLo = RCPtr<LPanel>::Downcast(GetChild(WideString(u"peakLo")));
  if (!mPeakLo.IsNull()) mPeakLo->SetUseParentToolTip(true);
  mActiveOverlay = RCPtr<LPanel>::Downcast(GetChild(WideString(u"activeOverlay")));
  if (!mActiveOverlay.IsNull()) mActiveOverlay->SetUseParentToolTip(true);
  mClipButton = GetChild(WideString(u"clipButton"));
  return result;
}

NHRESULT LLevelMeter::OnNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LLevelMeter::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                            NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

void LLevelMeter::HideAndKeepUnfocusable(const ControlRCPtr& control) {
  control->SetVisible(false);
  control->SetNotFocusable(true);
}

// The homes are read here because the peak's travel is the distance between the two markers as the
// skin placed them. The closing OnValueChanged draws the current value with no peak.
ZQRESULT LLevelMeter::OnSkinApplied() {
  mVertical = mBounds.height > mBounds.width ? 1 : 0;
  if (!mPeakLo.IsNull()) {
    HideAndKeepUnfocusable(ControlRCPtr(mPeakLo.Get()));
    mPeakLoHome = {mPeakLo->GetBounds().x, mPeakLo->GetBounds().y};
    const ControlRCPtr& peakHi = GetChild(WideString(u"peakHi"));
    if (!peakHi.IsNull()) {
      HideAndKeepUnfocusable(peakHi);
      mPeakHiHome = {peakHi->GetBounds().x, peakHi->GetBounds().y};
    } else {
      mPeakLo = nullptr;  // no second marker: no peak shown
    }
  }
  if (!mActiveOverlay.IsNull()) HideAndKeepUnfocusable(ControlRCPtr(mActiveOverlay.Get()));
  if (!mClipButton.IsNull()) mClipButton->SetNotFocusable(true);
  SetNotFocusable(true);
  OnValueChanged();
  return 0;
}

void LLevelMeter::OnValueChanged() {
  // Without the guard, the SetValue inside SetLevelAndClip could re-enter here with a peak of 0
  // and hide the marker.
  if (!mUpdating) SetLevelAndClip(GetValue(), 0.0, mClipCount);
}

ZQRESULT LLevelMeter::SetLevel(double level, double peak) {
  return SetLevelAndClip(level, peak, mClipCount);
}

ZQRESULT LLevelMeter::SetLevelAndClip(double level, double peak, int32_t clipCount) {
  // Fractions of the travel: beyond it the bar and the peak stop at its ends, NaN is nothing
  // (the bar's and the peak's sizes were taken from the raw numbers).
  level = Fraction(level);
  peak = Fraction(peak);
  if (!mClipButton.IsNull()) {
    // Any difference in the count lights the button, a lower count too. An unchanged count turns
    // it off again unless latched, so an unlatched light lasts until the next update with the same
    // count.
    if (clipCount != mClipCount) {
      mClipButton->SetValue(1.0);
    } else if (!mClipLatched) {
      mClipButton->SetValue(0.0);
    }
  }
  mClipCount = clipCount;
  mUpdating = true;
  SetValue(level);
  mUpdating = false;
  const int32_t axis = mVertical ? 1 : 0;
  // A skin without the overlay shows no bar.
  if (!mActiveOverlay.IsNull()) {
    // A vertical meter 100 high at level 0.7 gets an overlay of 30, the part above the level; a
    // horizontal one 200 wide at 0.25 gets 50. Less than one pixel hides the overlay.
    const double n = mVertical ? Rounded(mBounds.height * (1.0 - level))
                               : Rounded(mBounds.width * level);
    if (n < 1.0) {
      mActiveOverlay->SetVisible(false);
    } else {
      mActiveOverlay->SetVisible(true);
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      bool docked = false;
      if (Succeeded(mActiveOverlay->GetLayoutPlacement(axis, position, size, &docked))) {
        // Kind 2 goes with an absolute size here, so the pixels in `absolute` take effect whatever
        // rule the skin gave.
        size.referenceKind = 2;
        size.absolute = n;
        mActiveOverlay->SetLayoutPlacement(axis, position, size, docked);
      }
    }
  }
  if (!mPeakLo.IsNull()) {
    // The travel is signed: a peakHi above peakLo gives a negative offset, which moves the marker
    // up. An offset of 0 hides it.
    const double travel = mVertical ? mPeakHiHome.y - mPeakLoHome.y : mPeakHiHome.x - mPeakLoHome.x;
    const double p = Rounded(travel * peak);
    if (p == 0.0) {
      mPeakLo->SetVisible(false);
    } else {
      mPeakLo->SetVisible(true);
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      bool docked = false;
      if (Succeeded(mPeakLo->GetLayoutPlacement(axis, position, size, &docked))) {
        position.absolute = p;
        mPeakLo->SetLayoutPlacement(axis, position, size, docked);
      }
    }
  }
  return 0;
}

// A clip button is found only in Initialize, after mHandler is made, so past this test the handler
// map exists.
ZQRESULT LLevelMeter::SetClipLatched(bool latched) {
  if (mClipButton.IsNull()) return E_FAIL;
  mClipButton->SetValue(0.0);
  if (latched != mClipLatched) {
    mClipLatched = latched;
    const NotificationDistributorRCPtr button(mClipButton.Get());
    if (latched) {
      mHandler->RegisterForNotification(&LLevelMeter::OnClipButtonClick, button, NID_LEFT_CLICK);
    } else {
      // Both the map entry and the list of the control's own registrations are undone, the
      // counterpart of the single register call above.
      mHandler->UnregisterForNotification(mClipButton.Get(), NID_LEFT_CLICK);
      UnregisterForNotification(button, LNotification::GetNotificationID(NID_LEFT_CLICK));
    }
  }
  return 0;
}

bool LLevelMeter::IsClipLit() const { return !mClipButton.IsNull() && mClipButton->GetValue() >= 0.5; }

NHRESULT LLevelMeter::OnClipButtonClick(const NotificationDistributorRCPtr& /*distributor*/,
                                        const ConstNotificationRCPtr& /*notification*/) {
  // A click on a dark light changes nothing and sends no notification.
  if (IsClipLit()) {
    mClipButton->SetValue(0.0);
    DistributeOwnNotification(NID_CLIPLIGHT_UNLATCHED);
  }
  return 1;
}

}  // namespace ZQ
