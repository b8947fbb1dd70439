/*
 * Turns a normalized value, 0 to 1, into an overlay width, a percentage text and a guess at the
 * seconds left. Initialize finds the children and the unit texts; after that OnValueChanged does
 * the work for each new value and again when a skin is applied. Estimating is a separate mode:
 * SetEstimateRemainingTime records a starting time and value, and OnValueChanged extrapolates from
 * them until the value reaches 1. Children that are absent are skipped, so the bar works with any
 * subset of them.
 */
#include "zq/controls/ProgressBar.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <string>

#include "zq/control/ControlFactory.h"
#include "zq/control/ControlHost.h"
#include "zq/control/Geometry.h"
#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

namespace {

WideString Number(int64_t n) { return WideString(std::to_string(n).c_str()); }

// The percentage as a whole number in the C form (round half to even on the binary value, as
// the C format does) whatever the process's locale.
WideString WholePercent(double percent) {
  // Rounding to even shows at exact halves: 12.5 gives "12" and 37.5 gives "38". A value too long
  // for the buffer gives an empty text, not a cut one.
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed, 0);
  // to_chars writes no terminating zero, so the text is built from the range up to `end`.
  return error == std::errc() ? WideString(std::string(buffer, end).c_str()) : WideString();
}

}  // namespace

LProgressBar::LProgressBar(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LProgressBar::~LProgressBar() {
  // The map exists only once Initialize has run, and it was given this object as its owner.
  if (mHandler) mHandler->ClearOwner();
}

// Without an application the time stands at 0, so `now > mLastTime` in OnValueChanged stays false
// and no estimate is written.
double LProgressBar::Clock() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

ZQRESULT LProgressBar::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  mHandler = std::make_unique<LControlHandlerMap<LProgressBar>>(this);
  mActiveOverlay = RCPtr<LPanel>::Downcast(GetChild(WideString(u"activeOverlay")));
  mTimeRemainingLabel = RCPtr<LLabel>::Downcast(GetChild(WideString(u"timeRemainingLabel")));
  // Hidden until SetRemainingTime has something to show.
  if (!mTimeRemainingLabel.IsNull()) mTimeRemainingLabel->SetVisible(false);
  mPercentCompleteLabel = RCPtr<LLabel>::Downcast(GetChild(WideString(u"percentCompleteLabel")));
  const LControlApplication* app = GetControlApplication();
  LControlFactory* factory = app != nullptr ? app->GetControlFactory() : nullptr;
  const RCPtr<LStringTable> strings =
      factory != nullptr ? factory->GetFrameworkStrings() : RCPtr<LStringTable>();
  // Without the framework strings the unit texts stay empty and the label shows little more than
  // numbers.
  if (!strings.IsNull()) {
    strings->GetString(u"HOURS_SINGULAR", mTexts.hour);
    strings->GetString(u"HOURS_PLURAL", mTexts.hours);
    strings->GetString(u"MINUTES_SINGULAR", mTexts.minute);
    strings->GetString(u"MINUTES_PLURAL", mTexts.minutes);
    strings->GetString(u"SECONDS_SINGULAR", mTexts.second);
    strings->GetString(u"SECONDS_PLURAL", mTexts.seconds);
    strings->GetString(u"REMAINING", mTexts.remaining);
  }
  SetValue(0.0);
  // The range is in percent, while GetValue is read as a fraction of it: OnValueChanged multiplies
  // by 100 and takes 1.0 as complete.
  SetValueRange(0.0, 100.0, 0);
  return result;
}

NHRESULT LProgressBar::OnNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LProgressBar::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                             NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

ZQRESULT LProgressBar::OnSkinApplied() {
  SetNotFocusable(true);
  // Brings overlay and percentage into line with the current value, which need not have changed.
  OnValueChanged();
  return 0;
}

void LProgressBar::OnValueChanged() {
  const double percent = GetValue() * 100.0;
  if (!mActiveOverlay.IsNull()) {
    // With a width of 250 and a value of 0.333 this is 83.25, so 83. A result that rounds to 0
    // hides the overlay instead of giving it no width.
    const double w = RoundHalfAway(mBounds.width * percent / 100.0);
    if (w > 0.0) {
      mActiveOverlay->SetVisible(true);
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      bool docked = false;
      // The placement is read first so that its position rule and docking survive; only the size
      // on axis 0 is replaced.
      if (Succeeded(mActiveOverlay->GetLayoutPlacement(0, position, size, &docked))) {
        size.referenceKind = 2;
        size.absolute = w;
        mActiveOverlay->SetLayoutPlacement(0, position, size, docked);
      }
    } else {
      mActiveOverlay->SetVisible(false);
    }
  }
  if (!mPercentCompleteLabel.IsNull()) mPercentCompleteLabel->SetText(WholePercent(percent));
  if (!mEstimating) return;
  const double now = Clock();
  const double v = GetValue();
  // Both comparisons must hold for the division: the last sample is never before the starting one,
  // so time and value have both risen since the start and the rate is above zero.
  if (v > mLastValue && now > mLastTime) {
    // The rate is the average since the start, not since the last sample. From 0 at 10 s to 0.25
    // at 15 s it is 0.05 per second, which leaves 0.75 / 0.05 = 15 seconds.
    const double rate = (v - mStartValue) / (now - mStartTime);
    if (now - mLastTime > 1.0) {
      mLastValue = v;
      mLastTime = now;
    }
    // A very slow rise gives more seconds than the label's count holds: it saturates.
    const double remaining = RoundHalfAway((1.0 - v) / rate);
    SetRemainingTime(remaining >= double(INT32_MAX) ? INT32_MAX : int32_t(remaining));
  }
  // Tested after the text is written, so a rise to 1 can still show zero seconds before estimating
  // stops.
  if (v >= 1.0) mEstimating = false;
}

// Splits the seconds into units and picks singular or plural for each. With English texts 3661
// gives "1 hour 1 minute 1 second remaining" and 45 gives "45 seconds remaining". A negative count
// reads like zero.
WideString LProgressBar::FormatRemainingTime(int32_t s, const UnitTexts& t) {
  const WideString space(u" ");
  if (s == 0) return WideString(u"0 ") + t.seconds + space + t.remaining;
  const int32_t hours = s >= 3600 ? s / 3600 : 0;
  const int32_t minutes = s >= 60 ? (s % 3600) / 60 : 0;
  const int32_t seconds = s > 0 ? (s % 3600) % 60 : 0;
  WideString text;
  if (hours > 0) {
    text = text + Number(hours) + space + (hours == 1 ? t.hour : t.hours) + space;
    // Zero minutes are spelled out only after hours: 7205 gives "2 hours 0 minutes 5 seconds
    // remaining".
    if (minutes == 0) text = text + WideString(u"0 ") + t.minutes + space;
  }
  if (minutes > 0) text = text + Number(minutes) + space + (minutes == 1 ? t.minute : t.minutes) + space;
  return text + Number(seconds) + space + (seconds == 1 ? t.second : t.seconds) + space + t.remaining;
}

ZQRESULT LProgressBar::SetRemainingTime(int32_t seconds) {
  if (mTimeRemainingLabel.IsNull()) return E_FAIL;
  mTimeRemainingLabel->SetVisible(true);
  return mTimeRemainingLabel->SetText(FormatRemainingTime(seconds, mTexts));
}

// Switching on twice keeps the first starting point; to measure afresh, switch off and on again.
// Switching off leaves the label as it is.
void LProgressBar::SetEstimateRemainingTime(bool on) {
  if (on == mEstimating) return;
  mEstimating = on;
  if (!on) return;
  mStartTime = mLastTime = Clock();
  mStartValue = mLastValue = GetValue();
}

}  // namespace ZQ
