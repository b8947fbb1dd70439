/*
 * Moves two panels along with the slider's thumb. Initialize finds them by name and registers for
 * the thumb's mouse moves; from then on a new value and a thumb move both lead to
 * SetBoundsPosFromThumbPos, which copies the thumb's centre into the panels' layout rules. The
 * handler map doubles as the sign that Initialize has got past the base class.
 */
#include "zq/controls/CenteredSlider.h"

#include "zq/base/Exception.h"
#include "zq/controls/HandlerDispatch.h"

namespace ZQ {

LCenteredSlider::LCenteredSlider(const ControlRCPtr& parent, const WideString& name)
    : LSlider(parent, name) {}

LCenteredSlider::~LCenteredSlider() {
  if (mHandler) mHandler->ClearOwner();
}

ZQRESULT LCenteredSlider::Initialize() {
  if (Failed(LSlider::Initialize())) return E_FAIL;
  mHandler = std::make_unique<LControlHandlerMap<LCenteredSlider>>(this);
  mLowRangeBounds = GetChild(WideString(u"lowRangeBounds"));
  mHighRangeBounds = GetChild(WideString(u"highRangeBounds"));
  // Presses on the bounds and their fills reach the slider (a track click).
  for (const ControlRCPtr& bounds : {mLowRangeBounds, mHighRangeBounds}) {
    // Either panel may be absent; here and in SetBoundsPosFromThumbPos the other one is still
    // served.
    if (bounds.IsNull()) continue;
    bounds->SetHitTestExcluded(true);
    const ControlRCPtr& fill = bounds->GetChild(WideString(u"fill"));
    if (!fill.IsNull()) fill->SetHitTestExcluded(true);
  }
  if (!mThumb.IsNull()) {
    mHandler->RegisterForNotification(&LCenteredSlider::OnThumbMouseMove,
                                      NotificationDistributorRCPtr(mThumb.Get()), NID_MOUSE_MOVE);
  }
  SetBoundsPosFromThumbPos();
  return 0;
}

NHRESULT LCenteredSlider::OnNotification(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandler, IsCreated(), distributor, notification, result)) return result;
  return LSlider::OnNotification(distributor, notification);
}

ZQRESULT LCenteredSlider::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                NotificationID id) {
  if (mHandler) mHandler->Erase(distributor.Get(), id);
  return LSlider::OnDistributorDetached(distributor, id);
}

double LCenteredSlider::SetNormalizedValue(double position) {
  // The base call comes first, so the panels take the thumb's placement as that call leaves it.
  const double result = LSlider::SetNormalizedValue(position);
  // A skin's starting value is set by the control base's initialisation, before the thumb is
  // made; the bounds follow at the end of Initialize (and throw there without a thumb).
  if (mHandler) SetBoundsPosFromThumbPos();
  return result;
}

NHRESULT LCenteredSlider::OnThumbMouseMove(const NotificationDistributorRCPtr& /*distributor*/,
                                           const ConstNotificationRCPtr& /*notification*/) {
  SetBoundsPosFromThumbPos();
  return NH_FORWARD_TO_BASE;  // the slider's drag handler runs after this one
}

void LCenteredSlider::SetBoundsPosFromThumbPos() {
  if (mThumb.IsNull()) {
    ThrowNullPointer(Here("ZQ::LCenteredSlider::SetBoundsPosFromThumbPos"),
                     "Thumb Child was not created.");
  }
  if (mThumbStart.IsNull() || mThumbEnd.IsNull()) return;
  const RectD& s = mThumbStart->GetBounds();
  const RectD& e = mThumbEnd->GetBounds();
  // Exact comparison of the track ends picks the axis: ends at (10, 5) and (90, 5) share y and
  // give 0, horizontal; a shared x gives 1, vertical. Ends that coincide count as horizontal.
  int32_t axis = -1;
  if (e.y == s.y) {
    axis = 0;
  } else if (e.x == s.x) {
    axis = 1;
  }
  if (axis < 0) return;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  if (Failed(mThumb->GetLayoutPlacement(axis, position, size))) return;
  // Position plus half the size along the axis: a thumb at 40 with size 20 puts the centre at 50.
  const double centre = position.absolute + 0.5 * size.absolute;
  for (const ControlRCPtr& bounds : {mLowRangeBounds, mHighRangeBounds}) {
    if (bounds.IsNull()) continue;
    LLayoutDescriptor::PositionRule p;
    LLayoutDescriptor::SizeRule z;
    bool docked = false;
    if (Failed(bounds->GetLayoutPlacement(axis, p, z, &docked))) continue;
    // Only the absolute position changes; the rest of the rule, the size and the docked flag are
    // written back as they were read.
    p.absolute = centre;
    bounds->SetLayoutPlacement(axis, p, z, docked);
  }
}

}  // namespace ZQ
