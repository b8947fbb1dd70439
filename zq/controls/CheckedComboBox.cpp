/*
 * Joins a combo box to a list whose rows can be checked and mirrors that list in a check box of
 * its own. A three-state box shows how much of the list is checked; any other takes the state of
 * the row passed to SetSelectedIndex. Check changes arrive by the list's notification or through
 * SetItemChecked, and both paths refresh the box first and then the look.
 */
#include "zq/controls/CheckedComboBox.h"

#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/MultiStateButton.h"

namespace ZQ {

namespace {

// Seven plain looks, then the same seven signaled in the same order, since UpdateLook adds one
// fixed offset to the plain index: entries 2 and 9 are both the closed hover look.
const char16_t* const kLookNames[] = {
    u"CHECKED_COMBO_CLOSED",
    u"CHECKED_COMBO_CLOSED_FOCUSED",
    u"CHECKED_COMBO_CLOSED_HOVER",
    u"CHECKED_COMBO_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_OPEN_FOCUSED",
    u"CHECKED_COMBO_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_DISABLED",
    u"CHECKED_COMBO_SIGNALED_CLOSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER",
    u"CHECKED_COMBO_SIGNALED_CLOSED_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_OPEN_HOVER_FOCUSED",
    u"CHECKED_COMBO_SIGNALED_DISABLED"};

}  // namespace

LCheckedComboBox::LCheckedComboBox(const ControlRCPtr& parent, const WideString& name)
    : LComboBox(parent, name) {}

LCheckedComboBox::~LCheckedComboBox() {
  if (mCheckedHandlers) mCheckedHandlers->ClearOwner();
}

NHRESULT LCheckedComboBox::OnNotification(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(mCheckedHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LComboBox::OnNotification(distributor, notification);
}

ZQRESULT LCheckedComboBox::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                 NotificationID id) {
  if (mCheckedHandlers) mCheckedHandlers->Erase(distributor.Get(), id);
  return LComboBox::OnDistributorDetached(distributor, id);
}

WideString LCheckedComboBox::GetLookIndexName(uint32_t index) const {
  if (index < sizeof kLookNames / sizeof kLookNames[0]) return WideString(kLookNames[index]);
  // Goes straight to LControl, passing over LComboBox, so an index past this table does not get a
  // plain combo box name.
  return LControl::GetLookIndexName(index);
}

RCPtr<LButton> LCheckedComboBox::GetCheckBox() const {
  return RCPtr<LButton>::Downcast(GetChild(WideString(u"checkBox")));
}

bool LCheckedComboBox::IsCheckBoxMultiState() const {
  return dynamic_cast<const LMultiStateButton*>(GetChild(WideString(u"checkBox")).Get()) != nullptr;
}

bool LCheckedComboBox::IsCheckBoxTriState() const {
  const RCPtr<LButton> box = GetCheckBox();
  // Normalised 1.0 maps to the highest state number, so adding one gives the number of states: 2.0
  // + 1.0 = 3.0. The multi-state test runs first and is false for a missing child, which keeps a
  // null box from being used.
  return IsCheckBoxMultiState() && box->NormalizedToValue(1.0) + 1.0 == 3.0;
}

ZQRESULT LCheckedComboBox::GetCheckBoxSize(int32_t& width, int32_t& height) const {
  if (mCheckedListBox.IsNull()) {
    width = height = 16;
    return E_FAIL;
  }
  return mCheckedListBox->GetCheckBoxSize(width, height);
}

ZQRESULT LCheckedComboBox::Initialize() {
  // Looked up before the base initialisation, so overrides called from there can already reach the
  // list. A missing list still fails the method, but only after the base has run.
  mCheckedListBox = RCPtr<LCheckedListBox>::Downcast(GetChild(WideString(u"listBox")));
  if (Failed(LComboBox::Initialize()) || mCheckedListBox.IsNull()) return E_FAIL;
  const RCPtr<LButton> box = GetCheckBox();
  if (!box.IsNull()) box->SetUseParentToolTip(true);
  mCheckedListBox->SetHoverSelect(true);
  if (mCheckedListBox->HasImageList()) {
    mCheckBoxShowsImage = true;
    // With an image list the box serves to display the row's picture; as a passive button it takes
    // no part in hit testing.
    if (!box.IsNull()) box->SetPassive(true);
  }
  mCheckedHandlers = std::make_unique<LControlHandlerMap<LCheckedComboBox>>(this);
  mCheckedHandlers->RegisterForNotification(&LCheckedComboBox::OnItemCheckChange,
                                            NotificationDistributorRCPtr(mCheckedListBox.Get()),
                                            NID_ITEM_CHECK_CHANGE);
  return 0;
}

void LCheckedComboBox::SetCheckBoxBitmap(const RCPtr<LBitmap>& bitmap) {
  const RCPtr<LButton> box = GetCheckBox();
  // Resize mode 0 (stretch), in place of the client part; an empty bitmap removes the part.
  if (!box.IsNull()) box->SetLooksBitmap(bitmap, 0, true);
}

ZQRESULT LCheckedComboBox::OnSkinApplied() {
  RCPtr<LBitmap> bitmap;
  if (!mCheckedListBox.IsNull() && mSelectedIndex >= 0 &&
      uint32_t(mSelectedIndex) < mCheckedListBox->GetItemCount()) {
    bitmap = mCheckedListBox->GetItemBitmap(uint32_t(mSelectedIndex));
  }
  SetCheckBoxBitmap(bitmap);
  return LComboBox::OnSkinApplied();
}

int32_t LCheckedComboBox::SetSelectedIndex(int32_t index) {
  // Holds a reference for the whole call, because handlers run by SetValue could release the combo
  // box.
  const ControlRCPtr keep(this);
  const RCPtr<LButton> box = GetCheckBox();
  if (!box.IsNull()) {
    RCPtr<LBitmap> bitmap;
    if (!mCheckedListBox.IsNull() && index >= 0 &&
        uint32_t(index) < mCheckedListBox->GetItemCount()) {
      // A three-state box shows the whole list's count, not the selected row.
      if (!IsCheckBoxTriState()) {
        box->SetValue(mCheckedListBox->IsItemChecked(uint32_t(index)) ? 1.0 : 0.0);
      }
      bitmap = mCheckedListBox->GetItemBitmap(uint32_t(index));
    }
    SetCheckBoxBitmap(bitmap);
  }
  return LComboBox::SetSelectedIndex(index);
}

ZQRESULT LCheckedComboBox::UpdateLook() {
  const bool signaled = !mCheckedListBox.IsNull() && mCheckedListBox->GetCheckedCount() > 0;
  SetLook(ChooseFamilyLook() + (signaled ? kSignaledLooks : 0));
  return 0;
}

int32_t LCheckedComboBox::SetItemCount(int32_t count) {
  const int32_t result = LComboBox::SetItemCount(count);
  // The new count can take checked rows away, which may end the signaled state.
  UpdateLook();
  return result;
}

void LCheckedComboBox::ShowCheckedCount() {
  const RCPtr<LButton> box = GetCheckBox();
  if (box.IsNull() || mCheckedListBox.IsNull() || !IsCheckBoxTriState()) return;
  const int32_t checked = mCheckedListBox->GetCheckedCount();
  const int32_t rows = int32_t(mCheckedListBox->GetItemCount());
  // Of 5 rows, 0 checked gives 0.0, 2 give 0.5 and 5 give 1.0. Zero is tested first, so an empty
  // list shows unchecked rather than full.
  box->SetValue(checked == 0 ? 0.0 : checked < rows ? 0.5 : 1.0);
}

void LCheckedComboBox::SetItemChecked(int32_t index, bool checked) {
  if (mCheckedListBox.IsNull() || index < 0 ||
      uint32_t(index) >= mCheckedListBox->GetItemCount()) {
    return;
  }
  const ControlRCPtr keep(this);
  const int32_t before = mCheckedListBox->GetCheckedCount();
  mCheckedListBox->SetItemChecked(uint32_t(index), checked);
  // An unchanged count means the row already had that state, so there is nothing to refresh.
  if (mCheckedListBox->GetCheckedCount() == before) return;
  ShowCheckedCount();
  UpdateLook();
}

NHRESULT LCheckedComboBox::OnItemCheckChange(const NotificationDistributorRCPtr& /*d*/,
                                             const ConstNotificationRCPtr& notification) {
  const ControlRCPtr keep(this);
  ShowCheckedCount();
  UpdateLook();
  // Sent last, so listeners find the box and the look up to date; the list's parameter is passed
  // on with it.
  DistributeOwnNotification(NID_ITEM_CHECK_CHANGE, notification->GetParameter());
  return 1;
}

}  // namespace ZQ
