/*
 * Keeps a checked flag and a bitmap for each item in the list's own records and shows them in the
 * check box button of the row that displays the item. State flows two ways. Calls from the program
 * change the record, and UpdateItemControl copies it into the row. A click reaches
 * OnCheckBoxNotification through the list's handler map, which writes the record, selects the item
 * and reports it. mCheckedCount has to agree with the flags on both paths. The handler map must
 * exist before rows are made, since a row's button is subscribed to it as part of making the row.
 */
#include "zq/controls/CheckedListBox.h"

#include <cmath>
#include <typeinfo>

#include "zq/control/VisualPart.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationHandler.h"

namespace ZQ {

namespace {


// Takes exactly four characters and folds ASCII capitals only, so "TRUE" and "True" pass, while
// "1", "yes" or "true" with a trailing blank count as false.
bool IsTrueText(const WideString& text) {
  const std::u16string_view v = text.GetView();
  if (v.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    char16_t c = v[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
    if (c != u"true"[i]) return false;
  }
  return true;
}

// Halves go away from zero, so 15.5 becomes 16. The limit comes before the cast because converting
// a double outside the range of int32_t is undefined.
int32_t RoundToInt(double v) { return int32_t(LimitCoordinate(RoundHalfAway(v))); }

}  // namespace

WideString LIndexedDataParam::ToString() const {
  WideString text = WideString::Format(u"LIndexedDataParam: Index = %d, Data = ", mIndex);
  // Null data is normal: the list sends its reports without a data object, and this text then ends
  // after "Data = ".
  if (!mData.IsNull()) text += mData->ToString();
  return text;
}

WideString LIndexedDataWithValueParam::ToString() const {
  return LIndexedDataParam::ToString() + WideString(u" Value = ") +
         WideString::Format(u"%lf", mValue);
}

// ---- the row ----

LCheckedListBoxItem::LCheckedListBoxItem(const ControlRCPtr& parent, const WideString& name)
    : LListBoxItem(parent, name) {}

LCheckedListBoxItem::~LCheckedListBoxItem() {
  // The map was given this object's address, so it has to let go before the object is gone. It is
  // still null when Initialize never got past the base class.
  if (mCheckHandlers) mCheckHandlers->ClearOwner();
}

NHRESULT LCheckedListBoxItem::OnNotification(const NotificationDistributorRCPtr& distributor,
                                             const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The row's own handlers are asked first; only what they do not take goes on to the base row.
  if (DispatchToHandlers(mCheckHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LListBoxItem::OnNotification(distributor, notification);
}

ZQRESULT LCheckedListBoxItem::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                    NotificationID id) {
  // This class and the base keep separate subscriptions, so a vanished distributor is erased here
  // and then passed on.
  if (mCheckHandlers) mCheckHandlers->Erase(distributor.Get(), id);
  return LListBoxItem::OnDistributorDetached(distributor, id);
}

RCPtr<LButton> LCheckedListBoxItem::GetCheckBox() const {
  return RCPtr<LButton>::Downcast(GetChild(WideString(u"checkBox")));
}

ZQRESULT LCheckedListBoxItem::Initialize() {
  const ZQRESULT result = LListBoxItem::Initialize();
  if (Failed(result)) return result;
  mCheckHandlers = std::make_unique<LControlHandlerMap<LCheckedListBoxItem>>(this);
  const RCPtr<LButton> box = GetCheckBox();
  if (!box.IsNull()) {
    mCheckHandlers->RegisterForNotification(&LCheckedListBoxItem::OnCheckBoxHoverChange,
                                            NotificationDistributorRCPtr(box.Get()),
                                            NID_HOVER_CONDITION_CHANGE);
    // The button can be clicked but must not draw the focus to itself inside the row.
    box->SetNotFocusable(true);
  }
  const RCPtr<LControlDescriptor>& d = GetControlDescriptor();
  WideString text;
  // Without the parameter the flag keeps its default, and the button gets no text from SetItem.
  if (!d.IsNull() && !d->GetCreateParams().IsNull() &&
      d->GetCreateParams()->GetParamValue(WideString(u"SET_CHECKBOX_CONTROL_TEXT"), text)) {
    mCheckBoxShowsText = IsTrueText(text);
  }
  return result;
}

NHRESULT LCheckedListBoxItem::OnCheckBoxHoverChange(const NotificationDistributorRCPtr& /*d*/,
                                                    const ConstNotificationRCPtr& notification) {
  const auto* c = dynamic_cast<const LConditionsParam*>(notification->GetParameter().Get());
  if (c != nullptr) {
    // True only for the step from not hovered to hovered. Leaving the button gives false and so
    // takes the highlight off the row again.
    SetHighlighted((c->mNewConditions & kHover) != 0 && (c->mOldConditions & kHover) == 0);
  }
  return 0;
}

ZQRESULT LCheckedListBoxItem::SetItem(const LListItemRecord& record, bool relayout) {
  const RCPtr<LButton> box = GetCheckBox();
  // A filled record does not bring the button back here; UpdateItemControl makes it visible after
  // the row has been filled.
  if (record.IsEmpty() && !box.IsNull()) {
    box->SetLooksBitmap(RCPtr<LBitmap>(), kResizeFit, true);
    box->SetVisible(false);
  }
  const ZQRESULT result = LListBoxItem::SetItem(record, relayout);
  // Has to follow the base call, which takes in the new record; read earlier, the label would
  // still be that of the previous item.
  if (mCheckBoxShowsText && !box.IsNull()) box->SetText(GetLabelText());
  return result;
}

bool LCheckedListBoxItem::SetRowLook(uint32_t index, bool exclusive) {
  // When the row's own look fails, the check box is left alone, so the two do not drift apart.
  // Without a box to mirror to, success on the row is enough.
  if (Failed(SetLookOpacity(index, 1.0f, true))) return false;
  const RCPtr<LButton> box = GetCheckBox();
  if (IsCreated() && mMirrorLook && !box.IsNull()) {
    return Succeeded(box->SetLook(index, exclusive ? 1 : 0));
  }
  return true;
}

// Sets the look on the check box alone and ignores the mirror flag, unlike SetRowLook. It returns
// 1 and changes nothing before creation or without a check box.
ZQRESULT LCheckedListBoxItem::SetCheckBoxLook(uint32_t index, bool exclusive) {
  const RCPtr<LButton> box = GetCheckBox();
  if (!IsCreated() || box.IsNull()) return 1;
  return box->SetLook(index, exclusive ? 1 : 0);
}

// ---- the list ----

LCheckedListBox::LCheckedListBox(const ControlRCPtr& parent, const WideString& name)
    : LListBox(parent, name) {}

LCheckedListBox::~LCheckedListBox() {
  if (mCheckedHandlers) mCheckedHandlers->ClearOwner();
}

NHRESULT LCheckedListBox::OnNotification(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mCheckedHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LListBox::OnNotification(distributor, notification);
}

ZQRESULT LCheckedListBox::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                NotificationID id) {
  if (mCheckedHandlers) mCheckedHandlers->Erase(distributor.Get(), id);
  return LListBox::OnDistributorDetached(distributor, id);
}

ZQRESULT LCheckedListBox::Initialize() {
  // The map exists before the base creates the first rows, which subscribe to it.
  mCheckedHandlers = std::make_unique<LControlHandlerMap<LCheckedListBox>>(this);
  const ZQRESULT result = LListBox::Initialize();
  if (Failed(result)) return result;
  // A list with icons: the checked list itself (not a tree or a menu built on it) whose skin
  // has a fourth look keeps its icons there, one per docked part. The check boxes then only
  // show them.
  if (typeid(*this) == typeid(LCheckedListBox) && GetLookCount() > 3 && !GetLook(3).IsNull()) {
    const RCPtr<LLookDescriptor>& look = GetLook(3)->GetDescriptor();
    const RCPtr<LNonClientList> parts = look.IsNull() ? nullptr : look->GetNonClientList();
    if (!parts.IsNull()) {
      for (const RCPtr<LDockedPart>& docked : parts->GetParts()) {
        if (docked.IsNull()) continue;
        const RCPtr<LVisualPart> part = GetVisualPart(docked->GetPart());
        // Parts without a bitmap are skipped, so an image's position counts only the parts that
        // have one, in docking order.
        if (!part.IsNull() && !part->GetBitmap().IsNull()) mImageList.push_back(part->GetBitmap());
      }
    }
    SetCheckBoxesPassive(true);
    // The first rows were filled by the base before the icons were collected, so they are written
    // once more.
    RefreshRowsFrom(uint32_t(mTopItem));
  }
  return result;
}

void LCheckedListBox::InsertItemRecord(uint32_t index) {
  // An index past the end appends: index 9 in a list of three items gives position 3. The new
  // record is unchecked, so the count stays right.
  mCheckedItems.insert(mCheckedItems.begin() + std::min<size_t>(index, mCheckedItems.size()),
                       LCheckedItemRecord());
}

void LCheckedListBox::RemoveItemRecord(uint32_t index) {
  if (index >= mCheckedItems.size()) return;
  // The flag must be read before the erase, because afterwards this index holds the next item.
  if (mCheckedItems[index].checked) --mCheckedCount;
  mCheckedItems.erase(mCheckedItems.begin() + index);
}

void LCheckedListBox::SwapItems(uint32_t i, uint32_t j) {
  // Whole records change places, so flag and bitmap travel with their item and the count is
  // unaffected. Both indices must be in range, and no row is refreshed here.
  std::swap(mCheckedItems[i], mCheckedItems[j]);
}

int32_t LCheckedListBox::SetItemCount(int32_t count) {
  const int32_t result = LListBox::SetItemCount(count);
  RecountChecked();
  return result;
}

// Counts through the virtual accessors, so a derived list that keeps its records elsewhere is
// counted from those.
void LCheckedListBox::RecountChecked() {
  mCheckedCount = 0;
  for (uint32_t i = 0; i < GetItemCount(); ++i) mCheckedCount += GetCheckedItemRecord(i).checked ? 1 : 0;
}

bool LCheckedListBox::IsItemChecked(uint32_t index) {
  return index < GetItemCount() && GetCheckedItemRecord(index).checked;
}

void LCheckedListBox::SetItemChecked(uint32_t index, bool checked) {
  // Leaving early on an unchanged state protects the count: checking the same item twice adds one,
  // not two.
  if (index >= GetItemCount() || GetCheckedItemRecord(index).checked == checked) return;
  GetCheckedItemRecord(index).checked = checked;
  mCheckedCount += checked ? 1 : -1;
  int32_t unused = -1;
  // Refreshing the row is enough to show the new state. UpdateItemControl silences the button's
  // value change, so a call from the program sends no "NID_ITEM_CHECK_CHANGE".
  UpdateItemControl(index, unused);
}

RCPtr<LBitmap> LCheckedListBox::GetItemBitmap(uint32_t index) {
  if (index >= GetItemCount()) return {};
  // The image list takes precedence over the record's bitmap and repeats when it is shorter than
  // the list: with three images, item 4 shows image 1.
  if (!mImageList.empty()) return mImageList[index % mImageList.size()];
  return GetCheckedItemRecord(index).bitmap;
}

ZQRESULT LCheckedListBox::SetItemBitmap(uint32_t index, const RCPtr<LBitmap>& bitmap) {
  if (index >= GetItemCount()) return E_FAIL;
  if (mRows.empty()) return 0;
  GetCheckedItemRecord(index).bitmap = bitmap;
  int32_t unused = -1;
  UpdateItemControl(index, unused);
  return 0;
}

// Takes a position among the existing row controls, not an item index. Callers must test the
// result for null.
RCPtr<LCheckedListBoxItem> LCheckedListBox::GetCheckedItemControl(uint32_t row) const {
  return row < mRows.size() ? RCPtr<LCheckedListBoxItem>::Downcast(ControlRCPtr(mRows[row].Get()))
                            : RCPtr<LCheckedListBoxItem>();
}

void LCheckedListBox::SubscribeCheckBox(const RCPtr<LButton>& box) {
  const NotificationDistributorRCPtr d(box.Get());
  // The button is subscribed for one of the two events, never both. A click that also toggled the
  // value would otherwise be handled twice.
  if (mAutoCheck) {
    mCheckedHandlers->RegisterForNotification(&LCheckedListBox::OnItemCheckChange, d,
                                              NID_VALUE_CHANGE);
  } else {
    mCheckedHandlers->RegisterForNotification(&LCheckedListBox::OnItemCheckBoxClicked, d,
                                              NID_LEFT_CLICK);
  }
}

ZQRESULT LCheckedListBox::CreateItemControl() {
  const ZQRESULT result = LListBox::CreateItemControl();
  if (Failed(result) || mRows.empty()) return result;
  // The base appends the new row, so it is the last one.
  const RCPtr<LCheckedListBoxItem> row = GetCheckedItemControl(uint32_t(mRows.size() - 1));
  if (row.IsNull()) return result;
  row->SetMirrorLook(mMirrorRowLook);
  const RCPtr<LButton> box = row->GetCheckBox();
  if (box.IsNull()) return result;
  box->SetPassive(mPassiveCheckBoxes);
  box->SetAutoValueSet(mAutoCheck);
  SubscribeCheckBox(box);
  // The row was filled before its check box was set up: fill it again.
  int32_t unused = -1;
  // With top item 10 and four rows, the new last row shows item 13.
  UpdateItemControl(uint32_t(mTopItem) + uint32_t(mRows.size() - 1), unused);
  return result;
}

ZQRESULT LCheckedListBox::UpdateItemControl(uint32_t index, int32_t& row) {
  const ZQRESULT result = LListBox::UpdateItemControl(index, row);
  // A negative row means no control shows the item at present. Its state is safe in the record and
  // is written when a row comes to show it.
  if (Failed(result) || row < 0) return result;
  const RCPtr<LCheckedListBoxItem> control = GetCheckedItemControl(uint32_t(row));
  const RCPtr<LButton> box = control.IsNull() ? RCPtr<LButton>() : control->GetCheckBox();
  if (box.IsNull() || !mCheckedHandlers) return result;
  const bool isItem = index < GetItemCount();
  const double value = isItem && GetCheckedItemRecord(index).checked ? 1.0 : 0.0;
  const NotificationDistributorRCPtr d(box.Get());
  {
    // Without this, SetValue would come back as if the user had clicked: the count would move a
    // second time, the selection would jump to the item and a report would go out. The silence
    // ends with this block. When auto check is off the list does not listen to value changes, so
    // nothing needs silencing.
    std::unique_ptr<CAutoNotificationDisabler<LCheckedListBox>> quiet;
    if (mAutoCheck && mCheckedHandlers->HasEntry(d.Get(),
                                                 LNotification::GetNotificationID(NID_VALUE_CHANGE))) {
      quiet = std::make_unique<CAutoNotificationDisabler<LCheckedListBox>>(
          mCheckedHandlers->GetSubscriptions(), d, NID_VALUE_CHANGE);
    }
    box->SetValue(value);
  }
  // A row beyond the last item loses its bitmap and its button is hidden, so nothing of an earlier
  // item stays visible.
  box->SetLooksBitmap(isItem ? GetItemBitmap(index) : RCPtr<LBitmap>(), kResizeFit, true);
  box->SetVisible(isItem);
  return result;
}

NHRESULT LCheckedListBox::OnCheckBoxNotification(const NotificationDistributorRCPtr& distributor,
                                                 bool valueChange) {
  const auto* box = dynamic_cast<LButton*>(distributor.Get());
  if (mUpdatingRow || box == nullptr || box->GetParent().IsNull()) return 1;
  // The button knows nothing of items: its parent is the row control, and the row leads to the
  // index. A row showing no item gives an index that the next test turns away.
  const int32_t index = GetItemIndexOfRowControl(box->GetParent().Get());
  if (index < 0 || uint32_t(index) >= GetItemCount()) return 1;
  // Listeners may release the list while it is still reporting.
  const ControlRCPtr keep(this);
  const double value = box->GetValue();
  const RCPtr<LIndexedDataWithValueParam> param(
      new LIndexedDataWithValueParam(RCPtr<LTaggableObject>(), index, value));
  // The flag is set from 0.5 upwards, so a middle value of 0.5 counts as checked.
  GetCheckedItemRecord(uint32_t(index)).checked = value >= 0.5;
  // Moves by one for each value change, which relies on the value going between 0 and 1. A plain
  // click leaves the button's value alone, and so the count.
  if (valueChange) mCheckedCount += value >= 0.5 ? 1 : -1;
  OnItemCheckStored(uint32_t(index));
  SetSelection(index, index, !mMultiSelect);
  DistributeOwnNotification(valueChange ? NID_ITEM_CHECK_CHANGE : NID_ITEM_CHECKBOX_CLICKED,
                            ConstRCPtr<LRefCountedObject>(param.Get()));
  return 1;
}

NHRESULT LCheckedListBox::OnItemCheckChange(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& /*notification*/) {
  return OnCheckBoxNotification(distributor, true);
}

NHRESULT LCheckedListBox::OnItemCheckBoxClicked(const NotificationDistributorRCPtr& distributor,
                                                const ConstNotificationRCPtr& /*notification*/) {
  return OnCheckBoxNotification(distributor, false);
}

void LCheckedListBox::SetAutoCheck(bool autoCheck) {
  if (autoCheck == mAutoCheck) return;
  // Must be set before the loop, because SubscribeCheckBox picks the event from it.
  mAutoCheck = autoCheck;
  for (size_t r = mRows.size(); r-- > 0;) {
    const RCPtr<LCheckedListBoxItem> row = GetCheckedItemControl(uint32_t(r));
    const RCPtr<LButton> box = row.IsNull() ? RCPtr<LButton>() : row->GetCheckBox();
    if (box.IsNull()) continue;
    box->SetAutoValueSet(autoCheck);
    const NotificationDistributorRCPtr d(box.Get());
    // The event used up to now is the opposite of the new mode: when auto check is switched on,
    // the buttons were subscribed for clicks. It is removed from the distributor and from the map
    // before the new one is added.
    const char16_t* old = autoCheck ? NID_LEFT_CLICK : NID_VALUE_CHANGE;
    UnregisterForNotification(d, LNotification::GetNotificationID(old));
    mCheckedHandlers->UnregisterForNotification(d.Get(), old);
    SubscribeCheckBox(box);
  }
}

void LCheckedListBox::SetCheckBoxesPassive(bool passive) {
  mPassiveCheckBoxes = passive;
  for (size_t r = 0; r < mRows.size(); ++r) {
    const RCPtr<LCheckedListBoxItem> row = GetCheckedItemControl(uint32_t(r));
    const RCPtr<LButton> box = row.IsNull() ? RCPtr<LButton>() : row->GetCheckBox();
    if (!box.IsNull()) box->SetPassive(passive);
  }
}

void LCheckedListBox::SetMirrorRowLook(bool mirror) {
  mMirrorRowLook = mirror;
  for (size_t r = 0; r < mRows.size(); ++r) {
    const RCPtr<LCheckedListBoxItem> row = GetCheckedItemControl(uint32_t(r));
    if (!row.IsNull()) row->SetMirrorLook(mirror);
  }
}

ZQRESULT LCheckedListBox::GetCheckBoxSize(int32_t& width, int32_t& height) const {
  // Preset so that callers have usable numbers even on E_FAIL. A first row without a check box
  // also leaves 16 x 16, but returns 0.
  width = height = 16;
  const RCPtr<LCheckedListBoxItem> row = GetCheckedItemControl(0);
  if (row.IsNull()) return E_FAIL;
  const RCPtr<LButton> box = row->GetCheckBox();
  if (!box.IsNull()) {
    width = RoundToInt(box->GetBounds().width);
    height = RoundToInt(box->GetBounds().height);
  }
  return 0;
}

}  // namespace ZQ
