/*
 * Keeps a normalised value and the place of a thumb on a track in step, in both directions. Bounds
 * or skin changes run down one path: EndBoundsChange measures the track, UpdateThumbSize derives
 * the length from it, and UpdateThumbPosition derives the place from length and value. Paging,
 * arrows and keys go up through SetValue, which clamps, stores and moves the thumb. A thumb drag
 * reverses the lead: while mDragging is set the thumb follows the pointer, the value follows the
 * thumb, and values set from elsewhere are parked until release. Paging repeats from OnIdle, which
 * needs the idle request that StopPaging gives back.
 */
#include "zq/controls/Scrollbar.h"

#include <algorithm>
#include <cmath>

#include "zq/control/ControlHost.h"
#include "zq/control/Geometry.h"
#include "zq/control/InputRoot.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/system/Region.h"

namespace ZQ {

namespace {

double Clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

// Lets a countdown that ends a rounding error above zero count as due instead of waiting for
// another idle pass.
constexpr double kDueTolerance = 1e-9;  // seconds; see the button's repeat

// Gives null both for a null notification and for a parameter of another type, so handlers need a
// single null test before they use it.
template <class P>
const P* ParamOf(const ConstNotificationRCPtr& notification) {
  return notification.IsNull() ? nullptr
                               : dynamic_cast<const P*>(notification->GetParameter().Get());
}

// Detects the change, not the state: a bit set in both old and new conditions gives false. For a
// mask of several bits, one must be set now and none before.
bool TurnedOn(const LConditionsParam& c, uint32_t bit) {
  return (c.mNewConditions & bit) && !(c.mOldConditions & bit);
}
bool TurnedOff(const LConditionsParam& c, uint32_t bit) {
  return !(c.mNewConditions & bit) && (c.mOldConditions & bit);
}

struct KeyRow {
  int32_t bit;
  uint32_t code;
  int32_t orientation;  // 1 vertical only, 0 horizontal only, -1 either
  int32_t kind;         // -1 / +1 line, -2 / +2 page, 3 home, 4 end
};
// OnSiblingKey acts on the first row whose code, enabled bit and orientation all fit. The signs of
// the step kinds match the direction of the value: negative goes toward 0, positive toward 1.
constexpr KeyRow kKeyRows[] = {
    {LScrollbar::kKeyUp, 0x20260000, 1, -1},       {LScrollbar::kKeyDown, 0x20280000, 1, 1},
    {LScrollbar::kKeyLeft, 0x20250000, 0, -1},     {LScrollbar::kKeyRight, 0x20270000, 0, 1},
    {LScrollbar::kKeyPageUp, 0x20210000, 1, -2},   {LScrollbar::kKeyPageDown, 0x20220000, 1, 2},
    {LScrollbar::kKeyHome, 0x20240000, -1, 3},     {LScrollbar::kKeyEnd, 0x20230000, -1, 4},
};

}  // namespace

LScrollbar::LScrollbar(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {
  // The base version is named explicitly because this class's override would also convert the
  // value and place the thumb, and no child has been looked up yet.
  LControl::SetValueRange(0.0, 100.0, 0);
}

LScrollbar::~LScrollbar() {
  // The map was built with a pointer to this object, so the link is cut before the members go. It
  // is null if Initialize never got past its base call.
  if (mHandlers) mHandlers->ClearOwner();
}

// Without an application the time stands at 0, so no interval elapses and no repeat comes due.
double LScrollbar::Clock() {
  const LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetElapsedSeconds() : 0.0;
}

ControlRCPtr LScrollbar::Channel() const { return GetChild(WideString(u"channel")); }

RCPtr<LButton> LScrollbar::ChildButton(const char16_t* name) const {
  return RCPtr<LButton>::Downcast(GetChild(WideString(name)));
}

// Every child is optional and tested before use. The thumb and the orientation must both be known
// before the EndBoundsChange call below, which returns early without a thumb and picks its axis
// from mVertical.
ZQRESULT LScrollbar::Initialize() {
  if (Failed(LControl::Initialize())) return E_FAIL;
  mHandlers = std::make_unique<LControlHandlerMap<LScrollbar>>(this);
  const ControlRCPtr channel = Channel();
  if (!channel.IsNull()) {
    const NotificationDistributorRCPtr from(channel.Get());
    mHandlers->RegisterForNotification(&LScrollbar::OnChannelLeftDrag, from,
                                       NID_LEFT_DRAG_CONDITION_CHANGE);
    mHandlers->RegisterForNotification(&LScrollbar::OnChannelHover, from,
                                       NID_HOVER_CONDITION_CHANGE);
    mThumbRCPtr = RCPtr<LButton>::Downcast(channel->GetChild(WideString(u"thumb")));
    if (!mThumbRCPtr.IsNull()) {
      const NotificationDistributorRCPtr thumb(mThumbRCPtr.Get());
      mHandlers->RegisterForNotification(&LScrollbar::OnThumbMouseMove, thumb, NID_MOUSE_MOVE);
      mHandlers->RegisterForNotification(&LScrollbar::OnThumbLeftDrag, thumb,
                                         NID_LEFT_DRAG_CONDITION_CHANGE);
      mThumbRCPtr->SetKeepPressedLook(true);
    }
  }
  const RCPtr<LButton> dec = ChildButton(u"dec");
  const RCPtr<LButton> inc = ChildButton(u"inc");
  for (const RCPtr<LButton>& arrow : {dec, inc}) {
    if (arrow.IsNull()) continue;
    mHandlers->RegisterForNotification(&LScrollbar::OnArrowAutoRepeat,
                                       NotificationDistributorRCPtr(arrow.Get()),
                                       NID_BUTTON_AUTOREPEAT);
    arrow->SetAutoRepeat(true);
    arrow->SetRepeating(false);
  }
  // The orientation is read from the arrows' places. With "dec" at (0, 0) and "inc" at (0, 180),
  // dx is 0 and dy is 180, so the bar is vertical; "inc" at (180, 0) makes it horizontal. A tie
  // counts as vertical, and without both arrows the default, vertical, stays.
  if (!dec.IsNull() && !inc.IsNull()) {
    const double dx = inc->GetBounds().x - dec->GetBounds().x;
    const double dy = inc->GetBounds().y - dec->GetBounds().y;
    mVertical = dx > dy ? 0 : 1;
  }
  EndBoundsChange();
  if (mSiblingKeys == 0 && !GetParent().IsNull()) {
    mHandlers->RegisterForNotification(&LScrollbar::OnSiblingKey,
                                       NotificationDistributorRCPtr(GetParent().Get()),
                                       NID_SIBLING_KEY);
    mHandlers->RegisterForNotification(&LScrollbar::OnSiblingKey, NID_SIBLING_KEY);
    mSiblingKeys = 0xFF;
  }
  return S_OK;
}

NHRESULT LScrollbar::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandlers, IsCreated(), distributor, notification, result)) return result;
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LScrollbar::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  if (mHandlers) mHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

ZQRESULT LScrollbar::OnSkinApplied() {
  SetNotFocusable(true);
  for (const char16_t* name : {u"dec", u"inc", u"channel"}) {
    const ControlRCPtr child = GetChild(WideString(name));
    if (!child.IsNull()) child->SetNotFocusable(true);
  }
  if (!mThumbRCPtr.IsNull()) {
    mThumbRCPtr->SetNotFocusable(true);
    const RectD& b = mThumbRCPtr->GetBounds();
    // The thumb's size across the axis becomes its minimum length, so however small the proportion
    // gets, it stays at least about as long as it is thick.
    mMinThumbLength = mVertical ? b.width : b.height;
  }
  // A new minimum can change the thumb's length and with it the travel, so the whole geometry is
  // worked out again.
  EndBoundsChange();
  return 0;
}

void LScrollbar::EndBoundsChange() {
  LControl::EndBoundsChange();
  const ControlRCPtr channel = Channel();
  // Without a thumb or channel the previous track values are left as they were.
  if (mThumbRCPtr.IsNull() || channel.IsNull()) return;
  const RectD client = channel->GetClientRect();
  const RectD& at = channel->GetBounds();
  // Track coordinates begin at 0 at the edge of the channel's client area, so the track's end
  // equals the client length along the axis.
  mTrackStart = 0.0;
  mTrackOrigin = mVertical ? at.y + client.y : at.x + client.x;
  mTrackEnd = mVertical ? client.height : client.width;
  UpdateThumbSize();
}

void LScrollbar::UpdateThumbSize() {
  // Rounds to whole pixels after applying the minimum. A track of 200 with proportion 0.1 gives
  // 20; with proportion 0.02 it would give 4, which a minimum of 10 raises to 10.
  mThumbLength = std::floor(std::max(mMinThumbLength, (mTrackEnd - mTrackStart) * mThumbProportion) + 0.5);
  if (!mThumbRCPtr.IsNull()) {
    const int32_t axis = mVertical ? 1 : 0;
    LLayoutDescriptor::PositionRule position;
    LLayoutDescriptor::SizeRule size;
    bool docked = false;
    // The placement is read first and only the absolute length replaced, so the skin's other rules
    // and the docking flag are written back unchanged.
    if (Succeeded(mThumbRCPtr->GetLayoutPlacement(axis, position, size, &docked))) {
      size.absolute = mThumbLength;
      mThumbRCPtr->SetLayoutPlacement(axis, position, size, docked);
    }
  }
  // The travel is the track less the thumb's length, so a new length moves the thumb even when the
  // value is the same.
  UpdateThumbPosition();
}

void LScrollbar::PlaceThumb(double position) {
  // Recorded even if there is no thumb or its layout can't be read, because HitTestChannel and the
  // drag work from this number.
  mThumbPosition = position;
  if (mThumbRCPtr.IsNull()) return;
  const int32_t axis = mVertical ? 1 : 0;
  LLayoutDescriptor::PositionRule placement;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(mThumbRCPtr->GetLayoutPlacement(axis, placement, size, &docked))) return;
  placement.absolute = position;
  mThumbRCPtr->SetLayoutPlacement(axis, placement, size, docked);
}

void LScrollbar::UpdateThumbPosition() {
  // During a drag the pointer decides the place; moving the thumb here would pull it away from
  // under the pointer.
  if (mDragging) return;
  // With a track of 200, a thumb of 20 and a value of 0.5, the thumb starts at 180 * 0.5 = 90.
  const double position =
      RoundHalfAway((mTrackEnd - mTrackStart - mThumbLength) * GetValue() + mTrackStart);
  // Small value changes often round to the same pixel, and then the layout isn't touched.
  if (position != mThumbPosition) PlaceThumb(position);
}

double LScrollbar::SetValue(double position) {
  if (mDragging) {
    // Each call replaces the parked value, and it is kept unclamped: a parked 1.2 fails the range
    // test in OnThumbLeftDrag and is dropped, not turned into 1.
    mPendingValue = position;
    return GetValue();
  }
  const double value = LControl::SetValue(Clamp01(position));
  UpdateThumbPosition();
  return value;
}

double LScrollbar::ApplyValue(double position) {
  // Clamping before SetValue matters during a drag: the parked value then lies in 0..1 and passes
  // the test at release.
  const double value = SetValue(Clamp01(position));
  UpdateThumbPosition();
  return value;
}

ZQRESULT LScrollbar::SetValueRange(double minimum, double maximum, int32_t scale) {
  // Must be read before the base call, while the old range still applies. On a linear scale, 0.5
  // in 0..100 is kept as 50 and becomes 0.25 in 0..200. A kept value outside the new range is
  // clamped by SetValue.
  const double kept = NormalizedToValue(GetValue());
  const ZQRESULT result = LControl::SetValueRange(minimum, maximum, scale);
  if (Failed(result)) return result;
  SetValue(ValueToNormalized(kept));
  UpdateThumbPosition();
  return S_OK;
}

// Both edges of the thumb belong to the paging zones. With a track of 0..200 and a thumb of 20 at
// 90, 90 gives 1, 100 gives 0 and 110 gives 2.
int32_t LScrollbar::HitTestChannel(double p) const {
  if (mTrackStart <= p && p <= mThumbPosition) return 1;
  if (mThumbPosition + mThumbLength <= p && p <= mTrackEnd) return 2;
  return 0;
}

int32_t LScrollbar::PointerZone() const {
  const ControlRCPtr channel = Channel();
  if (channel.IsNull() || !channel->IsHovered()) return 0;
  const auto* root = dynamic_cast<const LInputRootWindow*>(GetRootWindow().Get());
  if (root == nullptr) return 0;
  // The current cursor is asked for because OnIdle has no pointer notification to take a place
  // from.
  const PointT<int32_t> cursor = root->GetCursorPosition();
  const PointD origin = channel->GetRootPosition();
  const RectD client = channel->GetClientRect();
  const double p = mVertical ? cursor.y - RoundHalfAway(origin.y) - client.y
                             : cursor.x - RoundHalfAway(origin.x) - client.x;
  return HitTestChannel(p);
}

// Paging pauses by itself once the thumb has reached the pointer, since the zone there turns to 0.
// Moving the pointer to the other side doesn't reverse it; only the zone that was pressed counts.
bool LScrollbar::IsPointerInPagingZone() const {
  return mPagingZone != 0 && PointerZone() == mPagingZone;
}

void LScrollbar::UpdateChannelLook() {
  const ControlRCPtr channel = Channel();
  if (channel.IsNull()) return;
  // Look 1 is the highlight of the paged side, so a channel with fewer than two looks just gets
  // its plain look.
  if (!IsPointerInPagingZone() || channel->GetLookCount() < 2) {
    ResetChannelLook();
    return;
  }
  channel->SetLookOpacity(1, 1.0f, false);
  channel->ClearLookRegion(1);
  const RectD client = channel->GetClientRect();
  const RectD& at = channel->GetBounds();
  RectD area;
  if (mPagingZone == 1) {
    area = mVertical ? RectD{0, 0, at.width, client.y + mThumbPosition}
                     : RectD{0, 0, client.x + mThumbPosition, at.height};
  } else {
    // The region is in the channel's own frame, so the client offset is added back to the track
    // coordinates. With no offset, a thumb of 20 at 90 in a height of 200 leaves 110 to 200 for
    // zone 2.
    const double edge = (mVertical ? client.y : client.x) + mThumbPosition + mThumbLength;
    area = mVertical ? RectD{0, edge, at.width, at.height - edge}
                     : RectD{edge, 0, at.width - edge, at.height};
  }
  Region region;
  region.UnionRect(area);
  channel->SetLookClipRegion(1, region);
}

void LScrollbar::ResetChannelLook() {
  const ControlRCPtr channel = Channel();
  if (channel.IsNull()) return;
  channel->ClearLookClipRegions();
  if (channel->GetLookCount() > 0) channel->SetLookOpacity(0, 1.0f, true);
}

void LScrollbar::StopPaging() {
  mPagingZone = 0;
  ResetChannelLook();
  // The flag pairs each RequestIdle with one ReleaseIdle, however often paging is stopped.
  if (mHoldsIdle) {
    mHoldsIdle = false;
    ReleaseIdle();
  }
}

NHRESULT LScrollbar::OnChannelLeftDrag(const NotificationDistributorRCPtr& /*distributor*/,
                                       const ConstNotificationRCPtr& notification) {
  const auto* c = ParamOf<LConditionsParam>(notification);
  const ControlRCPtr channel = Channel();
  if (c == nullptr || channel.IsNull()) return NH_FORWARD_TO_BASE;
  if (TurnedOn(*c, kLeftPending)) {
    const RectD client = channel->GetClientRect();
    const RectD& at = channel->GetBounds();
    // Taking off the channel's place and its client offset brings the press point into track
    // coordinates.
    const double p = mVertical ? RoundHalfAway(c->mPressY - at.y - client.y)
                               : RoundHalfAway(c->mPressX - at.x - client.x);
    mPagingZone = HitTestChannel(p);
    if (mPagingZone != 0) {
      // The first page moves at once on the press; the repeats then wait for mPagingDelay (0.4 s)
      // and follow at mPagingRepeatInterval (0.2 s).
      SetValue(GetValue() + (mPagingZone == 1 ? -mPageStep : mPageStep));
      UpdateChannelLook();
      mPagingLastTime = Clock();
      mPagingRemaining = mPagingDelay;
      if (!mHoldsIdle) {
        mHoldsIdle = true;
        RequestIdle();
      }
    }
  }
  if (mPagingZone != 0 && TurnedOff(*c, kCapture)) StopPaging();
  return NH_FORWARD_TO_BASE;
}

NHRESULT LScrollbar::OnChannelHover(const NotificationDistributorRCPtr& /*distributor*/,
                                    const ConstNotificationRCPtr& notification) {
  const auto* c = ParamOf<LConditionsParam>(notification);
  if (c == nullptr) return NH_FORWARD_TO_BASE;
  if (TurnedOn(*c, kHoverOrHighlighted)) {
    // OnIdle leaves the clock alone while the pointer is away. Restarting it on return keeps the
    // time spent outside from counting toward the next page.
    mPagingLastTime = Clock();
    if (mPagingZone != 0) UpdateChannelLook();
  }
  // The capture can end in a hover change as well (a release outside the channel).
  if (mPagingZone != 0 && TurnedOff(*c, kCapture)) StopPaging();
  return NH_FORWARD_TO_BASE;
}

void LScrollbar::OnIdle() {
  if (!mHoldsIdle || mPagingZone == 0 || !IsPointerInPagingZone()) return;
  const double now = Clock();
  mPagingRemaining -= now - mPagingLastTime;
  mPagingLastTime = now;
  if (mPagingRemaining <= kDueTolerance) {
    // The countdown is restarted, not topped up, so a late idle pass gives one page and not a
    // burst to catch up.
    mPagingRemaining = mPagingRepeatInterval;
    SetValue(GetValue() + (mPagingZone == 1 ? -mPageStep : mPageStep));
    UpdateChannelLook();
  }
}

NHRESULT LScrollbar::OnThumbLeftDrag(const NotificationDistributorRCPtr& /*distributor*/,
                                     const ConstNotificationRCPtr& notification) {
  const auto* c = ParamOf<LConditionsParam>(notification);
  if (c == nullptr || mThumbRCPtr.IsNull()) return NH_FORWARD_TO_BASE;
  if (TurnedOn(*c, kLeftDrag)) {
    mDragging = true;
    const RectD& at = mThumbRCPtr->GetBounds();
    // The offset is the point where the thumb was gripped: a press at 95 on a thumb at 90 gives 5.
    // It stays fixed for the whole drag.
    mDragOffsetX = int32_t(RoundHalfAway(c->mPressX - at.x));
    mDragOffsetY = int32_t(RoundHalfAway(c->mPressY - at.y));
    mPendingValue = -1.0;
  } else if (TurnedOff(*c, kLeftDrag) && mDragging) {
    // Must be cleared before ApplyValue, or SetValue would park the value again. A pending value
    // of -1 means none was set during the drag.
    mDragging = false;
    if (mApplyPendingValue && mPendingValue >= 0.0 && mPendingValue <= 1.0) {
      ApplyValue(mPendingValue);
    }
    mPendingValue = -1.0;
  }
  return NH_FORWARD_TO_BASE;
}

NHRESULT LScrollbar::OnThumbMouseMove(const NotificationDistributorRCPtr& /*distributor*/,
                                      const ConstNotificationRCPtr& notification) {
  const auto* p = ParamOf<LPointWithModifiersParam>(notification);
  if (p == nullptr || !mDragging || mThumbRCPtr.IsNull()) return NH_FORWARD_TO_BASE;
  // The pointer in track coordinates: the thumb's bounds are in the channel's client area.
  const RectD& at = mThumbRCPtr->GetBounds();
  // The move is relative to the thumb, so its place is added and the grip taken off. A thumb at 90
  // gripped at 5, with the pointer now at 15 within it, goes to 105 - 5 = 100.
  const double along = mVertical ? RoundHalfAway(p->mY + at.y) - mDragOffsetY
                                 : RoundHalfAway(p->mX + at.x) - mDragOffsetX;
  // The inner maximum keeps the upper bound from falling below the lower one, which std::clamp
  // requires, when the thumb is longer than the track.
  const double position = std::clamp(along, mTrackStart, std::max(mTrackStart, mTrackEnd - mThumbLength));
  if (position == mThumbPosition) return NH_FORWARD_TO_BASE;
  PlaceThumb(position);
  // With the thumb filling the track (the content fits) there is no travel: the value stays.
  const double travel = mTrackEnd - mTrackStart - mThumbLength;
  // Calls the base directly because this class's SetValue would only park the value during a drag.
  // A position of 90 in a travel of 180 gives 0.5.
  if (travel > 0.0) LControl::SetValue(Clamp01((position - mTrackStart) / travel));
  return NH_FORWARD_TO_BASE;
}

NHRESULT LScrollbar::OnArrowAutoRepeat(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& /*notification*/) {
  const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
  if (sender == nullptr) return NH_FORWARD_TO_BASE;
  // Both arrows share this handler, so the sender's name gives the direction. SetValue clamps
  // steps past either end.
  if (sender->GetName() == WideString(u"dec")) {
    SetValue(GetValue() - mLineStep);
  } else if (sender->GetName() == WideString(u"inc")) {
    SetValue(GetValue() + mLineStep);
  }
  return 1;
}

NHRESULT LScrollbar::OnSiblingKey(const NotificationDistributorRCPtr& /*distributor*/,
                                  const ConstNotificationRCPtr& notification) {
  const auto* param = ParamOf<LSiblingKeyParam>(notification);
  // A hidden bar leaves the key alone.
  if (param == nullptr || !IsVisible(true)) return NH_FORWARD_TO_BASE;
  for (const KeyRow& row : kKeyRows) {
    if (param->mKeyCode.code != row.code || !(mSiblingKeys & row.bit)) continue;
    if (row.orientation >= 0 && row.orientation != mVertical) continue;
    double value = GetValue();
    switch (row.kind) {
      case -1: value -= mLineStep; break;
      case 1: value += mLineStep; break;
      case -2: value -= mPageStep; break;
      case 2: value += mPageStep; break;
      case 3: value = 0.0; break;
      default: value = 1.0; break;
    }
    // Steps may run past 0 or 1 here; SetValue clamps them.
    SetValue(value);
    const_cast<LSiblingKeyParam*>(param)->mResult = 0;
    break;
  }
  return NH_FORWARD_TO_BASE;
}

}  // namespace ZQ
