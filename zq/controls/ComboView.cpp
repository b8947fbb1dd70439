/*
 * Two drop-down controls hold one value and show it as whole-number text: LComboView drops a child
 * scroll view, LComboSlider a panel with a slider in it. Control and child carry the same
 * normalized position: SetValue writes the child, then the base; OnValueChanged pushes the
 * position to the child and rewrites the text; the child's NID_VALUE_CHANGE returns through a
 * handler map. Initialize must run before anything can open, since it finds the child, hides it
 * and registers the handler. Whether the control is open is not stored but read from the child's
 * visibility and size.
 */
#include "zq/controls/ComboView.h"

#include <algorithm>

#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/NumericUpDown.h"

namespace ZQ {

namespace {

constexpr uint32_t kKeyDown = 0x20280000, kKeyEnter = 0x200D0000, kKeyEscape = 0x201B0000;

// The position in this table is the look index, so the order must stay in step with the look
// numbers; GetLookIndexName leaves an index past the end to the base class.
const char16_t* const kViewLookNames[] = {
    u"COMBO_VIEW_CLOSED",         u"COMBO_VIEW_CLOSED_FOCUSED",
    u"COMBO_VIEW_CLOSED_HOVER",   u"COMBO_VIEW_CLOSED_HOVER_FOCUSED",
    u"COMBO_VIEW_OPEN_FOCUSED",   u"COMBO_VIEW_OPEN_HOVER_FOCUSED",
    u"COMBO_VIEW_DISABLED"};

// The test for "open" in both controls. A child that is visible but has no area, say 120 by 0,
// counts as closed.
bool ShowsBySelf(const LControl* control) {
  if (control == nullptr || !control->IsVisible(false)) return false;
  const RectD& b = control->GetBounds();
  return b.width > 0 && b.height > 0;
}

// The child's own height, capped by the room and cut to a whole number: a height of 200 in a room
// of 80.5 gives 80, a height of 60 gives 60. Without a child it is 0.
int32_t HeightWithin(const LControl* control, float room) {
  if (control == nullptr) return 0;
  return int32_t(std::min(double(room), control->GetBounds().height));
}

// Moves the drop-down's horizontal descriptor offset to `x` when it is elsewhere.
void WriteHorizontalOffset(LControl& dropDown, double x) {
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  // Read only to be handed back unchanged, so that moving the child does not alter its docking.
  bool docked = false;
  if (Failed(dropDown.GetLayoutPlacement(0, position, size, &docked))) return;
  // An exact compare is enough here: it skips the layout write when the offset is already the
  // wanted one.
  if (position.absolute == x) return;
  position.absolute = x;
  dropDown.SetLayoutPlacement(0, position, size, docked);
}

// Reads the offset from the control's descriptor, not through GetLayoutPlacement; 0 when there is
// no descriptor or it has no layout part.
double DescriptorOffsetX(const LControl& dropDown) {
  const RCPtr<LControlDescriptor>& d = dropDown.GetControlDescriptor();
  if (d.IsNull() || d->GetLayoutDescriptor().IsNull()) return 0.0;
  return d->GetLayoutDescriptor()->positionX.absolute;
}

}  // namespace

WideString FormatWholeValue(double value) { return LNumericUpDown::FormatFixed(value, 0); }

// ---- combo view ----

LComboView::LComboView(const ControlRCPtr& parent, const WideString& name)
    : LDropDownControl(parent, name) {}

LComboView::~LComboView() {
  // The map exists only if Initialize found a view, hence the test. It points back to this object,
  // so the link is cut before the object goes.
  if (mViewHandlers) mViewHandlers->ClearOwner();
}

NHRESULT LComboView::OnNotification(const NotificationDistributorRCPtr& distributor,
                                    const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The view's notifications are tried on the own handlers first; whatever they do not take goes
  // to the base class.
  if (DispatchToHandlers(mViewHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LDropDownControl::OnNotification(distributor, notification);
}

ZQRESULT LComboView::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                           NotificationID id) {
  if (mViewHandlers) mViewHandlers->Erase(distributor.Get(), id);
  return LDropDownControl::OnDistributorDetached(distributor, id);
}

WideString LComboView::GetLookIndexName(uint32_t index) const {
  if (index < sizeof kViewLookNames / sizeof kViewLookNames[0]) {
    return WideString(kViewLookNames[index]);
  }
  return LControl::GetLookIndexName(index);
}

ZQRESULT LComboView::Initialize() {
  if (Failed(LDropDownControl::Initialize())) return E_FAIL;
  // A missing child, or one that is not a scroll view, leaves mView null. Initialize still
  // succeeds, and the control then keeps its value and text but cannot open.
  mView = RCPtr<LScrollView>::Downcast(GetChild(WideString(u"view")));
  if (!mView.IsNull()) {
    OpenView(false);
    mViewHandlers = std::make_unique<LControlHandlerMap<LComboView>>(this);
    mViewHandlers->RegisterForNotification(&LComboView::OnViewValueChange,
                                           NotificationDistributorRCPtr(mView.Get()),
                                           NID_VALUE_CHANGE);
  }
  return 0;
}

// Takes a normalized position. If the view reports the change at once, OnViewValueChange re-enters
// here with the same position; the view is then already equal and stays silent, so the nesting
// stops after one level.
double LComboView::SetValue(double position) {
  const ControlRCPtr keep(this);
  if (!mView.IsNull()) mView->SetValue(position);
  return LControl::SetValue(position);
}

void LComboView::OnValueChanged() {
  if (!mView.IsNull()) mView->SetValue(GetValue());
  SetText(FormatWholeValue(NormalizedToValue(GetValue())));
}

NHRESULT LComboView::OnViewValueChange(const NotificationDistributorRCPtr& /*d*/,
                                       const ConstNotificationRCPtr& /*n*/) {
  // Equal values change and send nothing, so the two controls stop calling each other.
  if (!mView.IsNull()) SetValue(mView->GetValue());
  return 1;
}

void LComboView::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  const ControlRCPtr keep(this);
  LDropDownControl::OnConditionsChanged(conditions);
  // Chosen after the base class has handled the new conditions, so the look follows the state they
  // lead to.
  SetLook(ChooseFamilyLook());
}

// Despite the name, this tells whether the view is dropped down now, not whether it could be.
bool LComboView::CanDropDown() { return ShowsBySelf(mView.Get()); }

int32_t LComboView::GetDropDownHeight(float room) { return HeightWithin(mView.Get(), room); }

ZQRESULT LComboView::OpenView(bool open) {
  if (mView.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  if (!open) {
    mView->SetVisible(false);
    return 0;
  }
  // Sent before the view is measured and placed, so that changes a handler makes to the view can
  // still count. Closing sends nothing.
  DistributeOwnNotification(NID_DROPDOWN_OPENING);
  const double x = KeepInsideRoot(DescriptorOffsetX(*mView) * GetScaleFactor(),
                                  mView->GetBounds().width, true);
  WriteHorizontalOffset(*mView, x);
  PlaceDropDown();
  mView->SetVisible(true);
  // Focus moves only after the view has been placed and made visible.
  mView->SetFocus(1);
  return 0;
}

// ---- combo slider ----

LComboSlider::LComboSlider(const ControlRCPtr& parent, const WideString& name)
    : LDropDownControl(parent, name) {}

LComboSlider::~LComboSlider() {
  if (mSliderHandlers) mSliderHandlers->ClearOwner();
}

NHRESULT LComboSlider::OnNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mSliderHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LDropDownControl::OnNotification(distributor, notification);
}

ZQRESULT LComboSlider::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                             NotificationID id) {
  if (mSliderHandlers) mSliderHandlers->Erase(distributor.Get(), id);
  return LDropDownControl::OnDistributorDetached(distributor, id);
}

// Looked up by name on each call instead of being cached; callers must expect null, either without
// a panel or without a slider in it.
RCPtr<LSlider> LComboSlider::GetSlider() const {
  if (mDropDownPanel.IsNull()) return {};
  return RCPtr<LSlider>::Downcast(mDropDownPanel->GetChild(WideString(u"slider")));
}

ZQRESULT LComboSlider::Initialize() {
  if (Failed(LDropDownControl::Initialize())) return E_FAIL;
  // The downcast serves as a type check: a child of that name that is not a panel is treated as
  // absent, and ShowPanel then answers E_FAIL.
  mDropDownPanel = ControlRCPtr(
      RCPtr<LPanel>::Downcast(GetChild(WideString(u"dropDownPanel"))).Get());
  if (!mDropDownPanel.IsNull()) {
    mDropDownPanel->SetVisible(false);
    mSliderHandlers = std::make_unique<LControlHandlerMap<LComboSlider>>(this);
    if (const RCPtr<LSlider> slider = GetSlider(); !slider.IsNull()) {
      mSliderHandlers->RegisterForNotification(&LComboSlider::OnSliderValueChange,
                                               NotificationDistributorRCPtr(slider.Get()),
                                               NID_VALUE_CHANGE);
      // Makes the slider report once more when a drag ends; OnSliderValueChange relies on this to
      // pass the end of the drag on.
      slider->SetNotifyValueOnRelease(true);
    }
  }
  return 0;
}

// Applying a skin closes the panel, whatever visibility it had before.
ZQRESULT LComboSlider::OnSkinApplied() {
  if (!mDropDownPanel.IsNull()) mDropDownPanel->SetVisible(false);
  return 0;
}

double LComboSlider::SetValue(double position) {
  const ControlRCPtr keep(this);
  // The slider goes first on purpose. A report it sends at once then finds the control's value
  // still different and takes the SetValue branch of OnSliderValueChange; in the other order the
  // values would be equal and an extra NID_VALUE_CHANGE would go out.
  if (const RCPtr<LSlider> slider = GetSlider(); !slider.IsNull()) slider->SetValue(position);
  return LControl::SetValue(position);
}

void LComboSlider::OnValueChanged() {
  if (const RCPtr<LSlider> slider = GetSlider(); !slider.IsNull()) slider->SetValue(GetValue());
  SetText(FormatWholeValue(NormalizedToValue(GetValue())));
}

NHRESULT LComboSlider::OnSliderValueChange(const NotificationDistributorRCPtr& /*d*/,
                                           const ConstNotificationRCPtr& /*n*/) {
  const RCPtr<LSlider> slider = GetSlider();
  if (slider.IsNull()) return 1;
  const ControlRCPtr keep(this);
  const double p = slider->GetValue();
  // Dragging from 0.2 to 0.3 arrives with p = 0.3 against 0.2 and goes through SetValue. The
  // report on release brings 0.3 again; SetValue would send nothing for an equal value, so the
  // notification is sent by hand, with both the normalized and the converted value.
  if (p != GetValue()) {
    SetValue(p);
  } else {
    // The slider's extra report at the end of a drag: passed on all the same, one for one.
    DistributeOwnNotification(NID_VALUE_CHANGE, ConstRCPtr<LRefCountedObject>(
                                                    new LValueParam(p, NormalizedToValue(p))));
  }
  return 1;
}

void LComboSlider::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
  const ControlRCPtr keep(this);
  LDropDownControl::OnConditionsChanged(conditions);
  SetLook(ChooseFamilyLook());
}

ZQRESULT LComboSlider::OnKey(const RCPtr<LKeyParam>& key) {
  if (key.IsNull()) return 1;
  const ControlRCPtr keep(this);
  // CanDropDown answers whether the panel is showing, so Down and Enter act only while it is
  // closed and Escape only while it is open. Other cases return 1, as not handled here.
  const bool open = CanDropDown();
  if (!open && (key->code == kKeyDown || key->code == kKeyEnter)) {
    ShowDropDown(true);
    return 0;
  }
  if (open && key->code == kKeyEscape) {
    ShowDropDown(false);
    return 0;
  }
  return 1;
}

ZQRESULT LComboSlider::OnChildKey(const RCPtr<LKeyParam>& key) {
  if (!key.IsNull() && key->code == kKeyEscape) {
    const ControlRCPtr keep(this);
    ShowDropDown(false);
  }
  // Returned for every key, null included, so a key from the panel or slider goes no further up;
  // only Escape has an effect.
  return 0;
}

bool LComboSlider::CanDropDown() { return ShowsBySelf(mDropDownPanel.Get()); }

int32_t LComboSlider::GetDropDownHeight(float room) {
  return HeightWithin(mDropDownPanel.Get(), room);
}

ZQRESULT LComboSlider::ShowPanel(bool show) {
  if (mDropDownPanel.IsNull()) return E_FAIL;
  const ControlRCPtr keep(this);
  // Offset and place are settled while the panel is still hidden, so it appears where it belongs.
  // Unlike OpenView, this sends no NID_DROPDOWN_OPENING and does not move the focus.
  if (show) {
    const double x = KeepInsideRoot(DescriptorOffsetX(*mDropDownPanel),
                                    mDropDownPanel->GetBounds().width, false);
    WriteHorizontalOffset(*mDropDownPanel, x);
    PlaceDropDown();
  }
  mDropDownPanel->SetVisible(show);
  return 0;
}

}  // namespace ZQ
