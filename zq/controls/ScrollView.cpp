/*
 * Scrolls content larger than the view and keeps three things in agreement: the content's extent,
 * the two scrollbars and the scroll offset. Changes of children or bounds update the extent and
 * then the bars' visibility, thumb and steps. A bar's value change moves the offset, and an offset
 * change is written back to the bar with its handler silenced. Bars are hidden by giving them zero
 * size, which itself causes layout, so the flags mUpdatingBars, mSettingOffset, mInBoundsChange
 * and mApplyingDescriptor keep these paths from setting each other off.
 */
#include "zq/controls/ScrollView.h"

#include <algorithm>
#include <cmath>

#include "zq/control/Geometry.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

namespace {

// Ten times the spacing of doubles at 1.0. Between extents above 16 neighbouring doubles lie
// further apart than this, so there the test in SetClientExtent amounts to equality.
constexpr double kExtentEpsilon = 2.220446049250313e-15;
constexpr uint32_t kAltBit = 0x40, kShiftBit = 0x8;

// A placement that cannot be read counts as not docked.
bool Docked(const LControl& control, int32_t axis) {
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  return Succeeded(control.GetLayoutPlacement(axis, position, size, &docked)) && docked;
}

}  // namespace

LScrollView::LScrollView(const ControlRCPtr& parent, const WideString& name)
    : LControl(parent, name) {}

LScrollView::~LScrollView() {
  if (mHandlers) mHandlers->ClearOwner();
}

ZQRESULT LScrollView::Initialize() {
  const ZQRESULT result = LControl::Initialize();
  if (Failed(result)) return result;
  // Must exist before SetupScrollbars, which registers the bars' handlers with it.
  mHandlers = std::make_unique<LNotificationHandler<LScrollView>>(this);
  mCorner = GetChild(WideString(u"corner"));
  mHBar = RCPtr<LScrollbar>::Downcast(GetChild(WideString(u"hBar")));
  mVBar = RCPtr<LScrollbar>::Downcast(GetChild(WideString(u"vBar")));
  return SetupScrollbars();
}

ZQRESULT LScrollView::ApplyCreateParams() {
  const ZQRESULT result = LControl::ApplyCreateParams();
  const RCPtr<LControlDescriptor>& d = GetControlDescriptor();
  if (d.IsNull() || d->GetCreateParams().IsNull()) return result;
  // Exactly "true": any other text (also "True") leaves the bit off.
  const auto exactlyTrue = [&](const char16_t* id) {
    WideString text;
    return d->GetCreateParams()->GetParamValue(WideString(id), text) &&
           text.GetView() == std::u16string_view(u"true");
  };
  // Bit 1 lets the content set the width and bit 2 the height; UpdateClientExtent tests the same
  // bits.
  mAutoExtentMode = (exactlyTrue(u"AUTO_CLIENT_EXTENT_X") ? 1 : 0) |
                    (exactlyTrue(u"AUTO_CLIENT_EXTENT_Y") ? 2 : 0);
  mExtraWidth = mExtraHeight = 0;
  UpdateClientExtent();
  return result;
}

ZQRESULT LScrollView::ApplyDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  // Before creation the base call alone is enough; the bars are set up by Initialize.
  if (!IsCreated()) {
    mApplyingDescriptor = true;
    const ZQRESULT result = LControl::ApplyDescriptor(descriptor);
    mApplyingDescriptor = false;
    return result;
  }
  // Holds a reference to this view until the function ends, whatever the base call releases.
  const ControlRCPtr keep(this);
  mApplyingDescriptor = true;
  // The children come and go while the base applies the skin: no bar updates until the
  // bars are set up again below.
  const int32_t mode = mAutoExtentMode;
  // Mode 0 makes UpdateClientExtent return at once, so children that are only half replaced cannot
  // set the extent. The saved mode is put back once the bars are ready.
  mAutoExtentMode = 0;
  mUpdatingBars = true;
  const ZQRESULT result = LControl::ApplyDescriptor(descriptor);
  mUpdatingBars = false;
  // Reads the thicknesses again, as the descriptor may have changed them. Handlers are not
  // registered a second time, because the view is already created.
  SetupScrollbars();
  mAutoExtentMode = mode;
  UpdateClientExtent();
  UpdateScrollbarVisibility();
  // With mApplyingDescriptor still set this only closes the bounds change; the extent and bars
  // were updated just above.
  EndBoundsChange();
  mApplyingDescriptor = false;
  return result;
}

// A relative maximum is answered with the content's own extent on that axis, and limits that
// cannot be read with 0.
double LScrollView::GetMaximumSize(int32_t axis) {
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  if (Failed(GetLayoutSizeLimits(axis, minimum, maximum))) return 0.0;
  if (!maximum.relative) return maximum.absolute;
  const PointT<int32_t> content = GetContentExtent();
  return axis == 0 ? content.x : content.y;
}

NHRESULT LScrollView::OnNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mHandlers, IsCreated(), distributor, notification, result)) return result;
  return LControl::OnNotification(distributor, notification);
}

ZQRESULT LScrollView::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                            NotificationID id) {
  if (mHandlers) mHandlers->Erase(distributor.Get(), id);
  return LControl::OnDistributorDetached(distributor, id);
}

// Finds how thick each bar is when shown, from the corner's size if there is one and otherwise
// from the bar's own layout, and registers the bars' value handlers before creation. The
// thicknesses are kept unscaled; UpdateScrollbarVisibility applies the scale factor.
ZQRESULT LScrollView::SetupScrollbars() {
  mVBarThickness = mHBarThickness = 0.0;
  if (!mCorner.IsNull()) {
    const auto thickness = [&](int32_t axis, double& out) {
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      if (Failed(mCorner->GetLayoutPlacement(axis, position, size))) return false;
      if (size.referenceKind == 2) {
        out = size.absolute;
        return true;
      }
      // The corner's size is taken from another child here: a relative part of 1 and an absolute
      // part of 0 against a child 17 high give 17. If that child is not found the thickness stays
      // 0 and the bar's own size is tried below.
      if (size.referenceKind == 4 || size.referenceKind == 5) {
        const ControlRCPtr& ref = GetChild(size.referenceName);
        if (!ref.IsNull()) {
          const RectD& b = ref->GetBounds();
          out = size.relative * (size.referenceKind == 4 ? b.width : b.height) + size.absolute;
        }
        return true;
      }
      return false;
    };
    if (!thickness(0, mVBarThickness)) return E_FAIL;
    // The result may be ignored: a thickness left at 0 is filled in from the horizontal bar below.
    thickness(1, mHBarThickness);
  }
  for (const RCPtr<LScrollbar>& bar : {mHBar, mVBar}) {
    if (bar.IsNull()) continue;
    const bool vertical = bar.Get() == mVBar.Get();
    // Only on the first setup, so that a later ApplyDescriptor does not register the same handler
    // twice.
    if (!IsCreated() && mHandlers) {
      mHandlers->RegisterForNotification(&LScrollView::OnScrollbarValueChange,
                                         NotificationDistributorRCPtr(bar.Get()),
                                         NID_VALUE_CHANGE);
    }
    double& thickness = vertical ? mVBarThickness : mHBarThickness;
    if (thickness == 0.0) {
      LLayoutDescriptor::PositionRule position;
      LLayoutDescriptor::SizeRule size;
      // A vertical bar's thickness is its width, on axis 0, and a horizontal bar's its height, on
      // axis 1.
      if (Succeeded(bar->GetLayoutPlacement(vertical ? 0 : 1, position, size))) {
        thickness = std::fabs(size.absolute);
      }
    }
  }
  UpdateScrollbarVisibility();
  return 0;
}

void LScrollView::SetAutoClientExtent(int32_t mode, int32_t extraWidth, int32_t extraHeight) {
  mAutoExtentMode = mode;
  mExtraWidth = extraWidth;
  mExtraHeight = extraHeight;
  UpdateClientExtent();
}

// Answers 1 when nothing changed and 0 when the new extent was stored and reported. The early
// return also ends the chain of updates once the extent has settled.
int32_t LScrollView::SetClientExtent(double width, double height) {
  if (std::fabs(width - mExtentWidth) <= kExtentEpsilon &&
      std::fabs(height - mExtentHeight) <= kExtentEpsilon) {
    return 1;
  }
  mExtentWidth = width;
  mExtentHeight = height;
  OnClientExtentChanged();
  DistributeOwnNotification(NID_CLIENT_EXTENT_CHANGE);
  return 0;
}

int32_t LScrollView::UpdateClientExtent() {
  if (mAutoExtentMode == 0) return 1;
  if (mAutoExtentMode > 3) return 0;
  const PointT<int32_t> content = GetContentExtent();
  // An axis whose bit is off keeps its present extent. With mode 2, content of 300 by 800 and an
  // extra height of 10, the width stays and the height becomes 810.
  const double width = (mAutoExtentMode & 1) ? content.x + mExtraWidth : mExtentWidth;
  const double height = (mAutoExtentMode & 2) ? content.y + mExtraHeight : mExtentHeight;
  return SetClientExtent(width, height);
}

// The furthest right and bottom edges of the content, rounded to whole units and never below 0.
// The bars and the corner are not content. A child docked on an axis is left out on that axis
// only.
PointT<int32_t> LScrollView::GetContentExtent() const {
  PointT<int32_t> extent{0, 0};
  for (const ControlRCPtr& child : const_cast<LScrollView*>(this)->GetChildren().GetChildren()) {
    if (child.Get() == mHBar.Get() || child.Get() == mVBar.Get() || child.Get() == mCorner.Get()) {
      continue;
    }
    const RectD& b = child->GetBounds();
    if (!Docked(*child, 0)) extent.x = std::max(extent.x, int32_t(RoundHalfAway(b.x + b.width)));
    if (!Docked(*child, 1)) extent.y = std::max(extent.y, int32_t(RoundHalfAway(b.y + b.height)));
  }
  return extent;
}

// The corner, when present, answers for both bars, since ShowScrollbar then resizes the corner and
// not the bars.
PointD LScrollView::GetScrollbarThickness() const {
  if (!mCorner.IsNull()) return {mCorner->GetBounds().width, mCorner->GetBounds().height};
  return {mVBar.IsNull() ? 0.0 : mVBar->GetBounds().width,
          mHBar.IsNull() ? 0.0 : mHBar->GetBounds().height};
}

bool LScrollView::IsBarShown(const LControl* bar) {
  if (bar == nullptr) return false;
  const bool layoutVisible = bar->GetLayout().IsNull() || bar->GetLayout()->visible;
  // ShowScrollbar hides a bar by size, so the layout's visible flag alone would not tell.
  return layoutVisible && bar->GetBounds().width > 0 && bar->GetBounds().height > 0;
}

// The client rectangle less the bars now shown, so its result changes as ShowScrollbar works.
RectD LScrollView::GetClientSize() const {
  RectD c = GetClientRect();
  const PointD thickness = GetScrollbarThickness();
  if (IsBarShown(mVBar.Get())) c.width = std::max(0.0, c.width - thickness.x);
  if (IsBarShown(mHBar.Get())) c.height = std::max(0.0, c.height - thickness.y);
  return c;
}

RectD LScrollView::GetScrollRange() const {
  const RectD c = GetClientSize();
  const auto range = [](double extent, double visible) {
    // An extent of 0 means no limit is set. Otherwise 500 of content in 200 of view can scroll by
    // 300, and content that fits by 0.
    return extent > 0.0 ? std::max(0.0, extent - visible) : kUnlimitedRange;
  };
  return RectD{0, 0, range(mExtentWidth, c.width), range(mExtentHeight, c.height)};
}

RectD LScrollView::GetVisibleClientRect() const {
  const RCPtr<LLook>& look = GetLook(-1);
  double w = GetBounds().width, h = GetBounds().height;
  if (!look.IsNull()) {
    const RectD client = GetClientRect();
    w = client.width;
    h = client.height;
  }
  // The content is at least as large as its minimum, and half of what exceeds the view is taken
  // off the offset. With a view 200 wide, a minimum of 300 and an offset of 80, the left edge is
  // 80 - 50 = 30. Width and height stay at 1 or more.
  const double a = std::max(mMinContentWidth, w), b = std::max(mMinContentHeight, h);
  const RectD r = GetChildrenBounds();
  return RectD{std::max(0.0, GetScrollOffset().x - (a - w) * 0.5),
               std::max(0.0, GetScrollOffset().y - (b - h) * 0.5),
               std::max(1.0, std::min(r.x + r.width, a)), std::max(1.0, std::min(r.y + r.height, b))};
}

PointD LScrollView::SetScrollOffset(const PointD& offset) {
  // While this is set OnChildBoundsChanged leaves extent and bars alone, so children moved by
  // scrolling do not count as changed content.
  mSettingOffset = true;
  const PointD result = LControl::SetScrollOffset(offset);
  mSettingOffset = false;
  return result;
}

void LScrollView::ShowScrollbar(bool vertical, bool show, double thickness) {
  const RCPtr<LScrollbar>& bar = vertical ? mVBar : mHBar;
  // A bar already in the wanted state is left alone, except while a descriptor is applied, when
  // the size may have been replaced and is written again.
  if (bar.IsNull() || (IsBarShown(bar.Get()) == show && !mApplyingDescriptor)) return;
  LControl& target = mCorner.IsNull() ? static_cast<LControl&>(*bar) : *mCorner;
  const int32_t axis = vertical ? 0 : 1;
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  bool docked = false;
  if (Failed(target.GetLayoutPlacement(axis, position, size, &docked))) return;
  // Any reference to another child is dropped, so the size is the absolute value alone. A
  // thickness of 17 at scale 1.25 is 21.25 and becomes 21.
  size.referenceKind = 2;
  size.referenceName = WideString();
  size.absolute = show ? std::trunc(thickness) : 0.0;
  target.SetLayoutPlacement(axis, position, size, docked);
  // Hidden or shown by its size; lay it out now so the sizes below see it.
  target.UpdateLayout();
  // When the corner was resized, the bar is laid out after it so that its bounds are current too.
  if (&target != bar.Get()) bar->UpdateLayout();
}

void LScrollView::UpdateScrollbarVisibility() {
  // The layouts run by ShowScrollbar can lead back here; the flag ends such a call at once.
  if (mUpdatingBars) return;
  mUpdatingBars = true;
  const double scale = GetScaleFactor();
  const double tv = mVBarThickness * scale, th = mHBarThickness * scale;
  const bool verticalBefore = !mCorner.IsNull() ? mCorner->GetBounds().width > 0
                                                : !mVBar.IsNull() && mVBar->GetBounds().width > 0;
  const double h0 = !mCorner.IsNull() ? mCorner->GetBounds().height
                                      : mHBar.IsNull() ? 0.0 : mHBar->GetBounds().height;
  const bool horizontalBefore = IsBarShown(mHBar.Get());
  const bool vShownBefore = IsBarShown(mVBar.Get());
  const RectD c = GetClientSize();
  // The room there would be with no bars: a shown bar's thickness is added back, so the decision
  // does not depend on what is visible now. A client width of 183 beside a 17 wide bar gives 200.
  const double fullWidth = c.width + (verticalBefore ? tv : 0.0);
  const double fullHeight = c.height + (h0 > 0 ? th : 0.0);
  UpdateClientExtent();
  // Each bar takes room from the other. With 200 by 200 of room, bars of 17 and content of 190 by
  // 210, the vertical bar is needed, and as 190 exceeds 183 the horizontal one is too. The last
  // test covers the reverse: content of 210 by 190 needs the horizontal bar first, and that leaves
  // 183 for a height of 190.
  bool needVertical = mExtentHeight > fullHeight;
  const bool needHorizontal = mExtentWidth > fullWidth - (needVertical ? tv : 0.0);
  if (needHorizontal && !needVertical) needVertical = mExtentHeight > fullHeight - th;
  ShowScrollbar(true, needVertical, tv);
  ShowScrollbar(false, needHorizontal, th);
  // After both bars have their final size, because thumbs and steps are worked out from the client
  // size.
  UpdateScrollbars();
  if (IsBarShown(mVBar.Get()) != vShownBefore) OnScrollbarVisibilityChanged(true);
  if (IsBarShown(mHBar.Get()) != horizontalBefore) OnScrollbarVisibilityChanged(false);
  const RectD after = GetClientSize();
  if (after.width != c.width || after.height != c.height) OnClientSizeChanged();
  // Layout may have moved children, so the extent is measured once more while the flag still holds
  // back another round.
  UpdateClientExtent();
  mUpdatingBars = false;
}

// Fits one bar to the extent and client size on its axis. Continuous axes count in units of length
// and let the offset follow the bar; stepped axes count in whole steps and keep the bar on its
// current step.
void LScrollView::UpdateBar(const RCPtr<LScrollbar>& bar, int32_t axis) {
  if (bar.IsNull() || bar->GetParent().IsNull()) return;
  const RectD client = GetClientSize();
  const double extent = axis == 0 ? mExtentWidth : mExtentHeight;
  const double visible = axis == 0 ? client.width : client.height;
  if (!mStepped[axis]) {
    const double range = extent - visible;
    double proportion = 1.0, page = 1.0;
    if (extent > visible) {
      proportion = visible / extent;
      page = std::clamp(visible / range, 0.0, 1.0);
    }
    bar->SetValueRange(0.0, range, 0);
    bar->SetThumbProportion(proportion);
    bar->UpdateThumbSize();
    bar->SetSteps(page / 10.0, page);
    // The bar keeps its fraction and the offset is adapted: at 0.5 a range of 800 gives 400. It is
    // set only when different, as setting it writes back to the bar.
    const double offset = std::max(0.0, RoundHalfAway(range * bar->GetValue()));
    const PointD current = GetScrollOffset();
    if (offset != (axis == 0 ? current.x : current.y)) {
      SetScrollOffset(axis == 0 ? PointD{offset, current.y} : PointD{current.x, offset});
    }
    return;
  }
  const double step = mStep[axis] > 0 ? mStep[axis] : 1;
  // Partial steps are cut off. An extent of 1000, a step of 20 and 210 visible give 50 in total
  // and 10 rows, so a line is 1/40 and a page 10/40 of the value.
  const double total = std::trunc(extent / step);
  const double rows = std::trunc(visible / step);
  double line = 1.0, page = std::min(1.0, rows), proportion = 1.0;
  if (total > rows) {
    line = 1.0 / (total - rows);
    page = std::min(1.0, line * rows);
    proportion = rows / total;
  }
  bar->SetSteps(line, page);
  bar->SetThumbProportion(proportion);
  bar->UpdateThumbSize();
  // Read before the range is replaced, because the conversion depends on it. The same step is then
  // kept under the new range, or the last possible one: step 45 becomes 40 when the maximum falls
  // to 40.
  const double v = bar->NormalizedToValue(bar->GetValue());
  const double maximum = total > rows ? total - rows : 0.0;
  bar->SetValueRange(0.0, maximum, 0);
  bar->SetValue(bar->ValueToNormalized(std::min(maximum, v)));
}

void LScrollView::UpdateScrollbars() {
  UpdateBar(mHBar, 0);
  UpdateBar(mVBar, 1);
}

// Only stores the setting, for axis 0 or 1; the bars take it up at their next update.
void LScrollView::SetStepped(int32_t axis, bool stepped, int32_t step) {
  if (axis < 0 || axis > 1) return;
  mStepped[axis] = stepped;
  mStep[axis] = step;
}

NHRESULT LScrollView::OnScrollbarValueChange(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& /*notification*/) {
  const LControl* bar = dynamic_cast<const LControl*>(distributor.Get());
  if (bar == nullptr) return 1;
  const int32_t axis = bar == mHBar.Get() ? 0 : bar == mVBar.Get() ? 1 : -1;
  if (axis < 0) return 1;
  const double v = bar->NormalizedToValue(bar->GetValue());
  // A stepped bar's value counts steps and the fraction is cut: 3.7 with a step of 20 scrolls to
  // 60. On a continuous axis 3.7 is itself the offset and rounds to 4.
  const double at = mStepped[axis] ? std::trunc(v) * mStep[axis] : RoundHalfAway(v);
  const PointD current = GetScrollOffset();
  SetScrollOffset(axis == 0 ? PointD{at, current.y} : PointD{current.x, at});
  return 1;
}

void LScrollView::OnScrollOffsetChanged(const PointD& oldOffset, const PointD& newOffset) {
  const RectD client = GetClientSize();
  for (int32_t axis = 0; axis < 2; ++axis) {
    const RCPtr<LScrollbar>& bar = axis == 0 ? mHBar : mVBar;
    if (bar.IsNull() || !mHandlers) continue;
    const NotificationDistributorRCPtr from(bar.Get());
    if (!mHandlers->HasEntry(bar.Get(), LNotification::GetNotificationID(NID_VALUE_CHANGE))) {
      continue;
    }
    // Keeps the SetValue below from reaching OnScrollbarValueChange, which would set the offset
    // again from a rounded value.
    const CAutoNotificationDisabler<LScrollView> quiet(*mHandlers, from, NID_VALUE_CHANGE);
    const double extent = axis == 0 ? mExtentWidth : mExtentHeight;
    const double range = std::max(0.0, extent - (axis == 0 ? client.width : client.height));
    const double offset = axis == 0 ? newOffset.x : newOffset.y;
    // The bar takes a fraction of the range: an offset of 200 in 800 is 0.25. With nothing to
    // scroll it goes to 0, which also avoids dividing by zero.
    bar->SetValue(range > 0.0 ? offset / range : 0.0);
  }
  LControl::OnScrollOffsetChanged(oldOffset, newOffset);
}

void LScrollView::BeginBoundsChange() {
  // Until EndBoundsChange, children's bounds changes are not acted on one by one; the extent and
  // bars are updated once at the end.
  mInBoundsChange = true;
  LControl::BeginBoundsChange();
}

void LScrollView::EndBoundsChange() {
  LControl::EndBoundsChange();
  mInBoundsChange = false;
  // ApplyDescriptor does these updates itself once the bars are set up again.
  if (mApplyingDescriptor && IsCreated()) return;
  UpdateClientExtent();
  UpdateScrollbarVisibility();
}

bool LScrollView::OnChildBoundsChanged(const ControlRCPtr& child) {
  if (!mUpdatingBars && !mSettingOffset && !mInBoundsChange && !child.IsNull()) {
    // A child docked on both axes adds nothing to the extent, so its change calls for a look at
    // the bars; for other children the extent is measured again.
    if (Docked(*child, 0) && Docked(*child, 1)) {
      UpdateScrollbarVisibility();
    } else {
      UpdateClientExtent();
    }
  }
  return LControl::OnChildBoundsChanged(child);
}

void LScrollView::OnChildRemoved(const ControlRCPtr& child, int32_t index) {
  // A view that is in no root window does not measure its extent again as children leave.
  if (!GetRootWindow().IsNull()) UpdateClientExtent();
  LControl::OnChildRemoved(child, index);
}

void LScrollView::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  // Acts only when the left-drag condition has just appeared, not on later changes while it lasts.
  if (mDragScrolling && !conditions.IsNull() && (conditions->mNewConditions & kLeftDrag) &&
      !(conditions->mOldConditions & kLeftDrag)) {
    SetDragMode(6, 1);
  }
}

// Scrolls by changing the bar's value; the offset follows through OnScrollbarValueChange. With
// both bars shown the Alt bit picks the horizontal one, and a single bar takes the wheel either
// way. Answers 1 when there is nothing to scroll.
ZQRESULT LScrollView::OnMouseWheel(const RCPtr<LMouseWheelParam>& param) {
  const bool h = IsBarShown(mHBar.Get()), v = IsBarShown(mVBar.Get());
  if ((!h && !v) || param.IsNull()) return 1;
  const RCPtr<LScrollbar>& bar =
      h && v ? ((param->mModifiers & kAltBit) ? mHBar : mVBar) : (h ? mHBar : mVBar);
  const double step = (param->mModifiers & kShiftBit) ? bar->GetPageStep() : bar->GetLineStep();
  // Steps are fractions of the whole range: a line step of 0.025 takes the value from 0.5 to 0.525
  // for direction 0, and to 0.475 for any other.
  bar->SetValue(bar->GetValue() + (param->mDirection == 0 ? step : -step));
  return 0;
}

ZQRESULT LScrollView::OnMouseHWheel(const RCPtr<LMouseWheelParam>& param) {
  const bool h = IsBarShown(mHBar.Get()), v = IsBarShown(mVBar.Get());
  if ((!h && !v) || param.IsNull()) return 1;
  // The horizontal bar comes first whenever it is shown, whatever the Alt bit; the vertical one
  // serves only when it is alone.
  const RCPtr<LScrollbar>& bar = h ? mHBar : mVBar;
  const double step = (param->mModifiers & kShiftBit) ? bar->GetPageStep() : bar->GetLineStep();
  bar->SetValue(bar->GetValue() + (param->mDirection == 2 ? step : -step));
  return 0;
}

}  // namespace ZQ
