// AddEditControlDlg.cpp: the add/edit child control dialog.
#include "zq/editor/AddEditControlDlg.h"

#include <vector>

#include "zq/base/TextRuntime.h"
#include "zq/controls/Button.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/editor/SkinEditing.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/DescriptorQueries.h"
#include "zq/system/StringTable.h"

namespace ZQ {

LAddEditControlDlg::~LAddEditControlDlg() = default;

// A failure of the base class doesn't stop the setup; it is kept and returned at the end. A
// missing combo box, name box or skin list does stop it, before any handler is registered.
ZQRESULT LAddEditControlDlg::Initialize() {
  const ZQRESULT result = LDialog::Initialize();
  m_handlers = std::make_unique<LControlHandlerMap<LAddEditControlDlg>>(this);
  m_classCombo = RCPtr<LComboBox>::Downcast(GetChild(WideString(u"comboTextBoxControlClassName")));
  m_nameBox = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxControlName")));
  m_skinList = RCPtr<LListBox>::Downcast(GetChild(WideString(u"listBoxSkinName")));
  if (m_classCombo.IsNull() || m_nameBox.IsNull() || m_skinList.IsNull()) return E_FAIL;
  if (m_classCombo->IsEditable()) m_classCombo->SetAddTypedText(true);
  m_nameBox->SetCharacterFilter(
      WideString(u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890"), true);
  WideStringArray classes;
  GetAllClassNames(classes);
  for (uint32_t i = 0; i < classes.GetCount(); ++i) {
    // Inserting at the current count appends, so the classes keep the order in which
    // GetAllClassNames gave them.
    m_classCombo->InsertItem(int32_t(m_classCombo->GetItemCount()),
                             CreateStringItem(classes.GetAt(i)));
  }
  m_handlers->RegisterForNotification(&LAddEditControlDlg::OnDialogClosing,
                                      NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
  m_handlers->RegisterForNotification(&LAddEditControlDlg::OnClassSelectionChange,
                                      NotificationDistributorRCPtr(m_classCombo.Get()),
                                      NID_SELECTION_CHANGE);
  m_handlers->RegisterForNotification(&LAddEditControlDlg::OnNameTextChange,
                                      NotificationDistributorRCPtr(m_nameBox.Get()),
                                      NID_TEXTBOX_TEXT_CHANGE);
  m_classCombo->SetSelectedIndex(0);
  // Filled directly, so the first skin list doesn't depend on the selection change above reaching
  // OnClassSelectionChange.
  FillSkinList(m_classCombo->GetLabelText());
  if (const ControlRCPtr ok = GetChild(WideString(u"buttonOK")); !ok.IsNull()) {
    // OK stays disabled until UpdateOk finds an acceptable name. UpdateOk runs on a text change
    // and at the end of SetForEdit and SetExistingNames.
    ok->SetEnabled(false);
  }
  return Failed(result) ? result : S_OK;
}

// Registered handlers come first; the base class gets only the notifications that the map didn't
// take.
NHRESULT LAddEditControlDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                            const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

// Removes the map's entry for this distributor and id, then lets the base class do the same for
// its own state. The map doesn't exist before Initialize.
ZQRESULT LAddEditControlDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                   NotificationID id) {
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

// The old rows go first, so a class without skins ends with an empty list and S_OK.
// OnDialogClosing relies on that: an empty list is what permits closing without a skin.
ZQRESULT LAddEditControlDlg::FillSkinList(const WideString& className) {
  if (m_skinList.IsNull()) return E_FAIL;
  m_skinList->RemoveAllItems();
  WideStringArray names;
  SkinUtils::GetSkinNames(className, names);
  std::vector<RCPtr<LTaggableObject>> items;
  for (uint32_t i = 0; i < names.GetCount(); ++i) items.push_back(CreateStringItem(names.GetAt(i)));
  const ZQRESULT result = items.empty() ? S_OK : m_skinList->SetItems(items);
  // With a row selected at once, GetSkinName has an answer even if the user never touches the
  // list.
  if (m_skinList->GetItemCount() > 0) m_skinList->SetSelection(0, -1, true);
  return result;
}

NHRESULT LAddEditControlDlg::OnClassSelectionChange(const NotificationDistributorRCPtr&,
                                                    const ConstNotificationRCPtr&) {
  if (!m_classCombo.IsNull()) FillSkinList(m_classCombo->GetLabelText());
  return 1;
}

// Decides from the typed name and m_existing whether OK is enabled. Example in edit mode: with
// m_editedName "list1" and existing names "list1" and "edit2", typing "LIST1" keeps OK enabled
// because the own entry is skipped, while "EDIT2" disables it.
void LAddEditControlDlg::UpdateOk() {
  const ControlRCPtr ok = GetChild(WideString(u"buttonOK"));
  if (ok.IsNull() || m_nameBox.IsNull()) return;
  const WideString name = m_nameBox->GetLabelText();
  bool free = !name.IsEmpty();
  // Outside edit mode there is no own entry to skip, so this starts as true and every existing
  // name is compared.
  bool ownSkipped = m_editedName.IsEmpty();
  for (uint32_t i = 0; free && i < m_existing.GetCount(); ++i) {
    const WideString& other = m_existing.GetAt(i);
    // The edited child's own entry (once) is no clash: keeping or retyping its name is fine.
    if (!ownSkipped && other.GetView() == m_editedName.GetView()) {
      ownSkipped = true;
      continue;
    }
    // The clash test ignores letter case, whereas the own entry above is recognised only by its
    // exact spelling. A second entry equal to the edited name is not skipped and does count as a
    // clash.
    if (CompareNoCase(other.GetString(), name.GetString()) == 0) free = false;
  }
  ok->SetEnabled(free);
}

NHRESULT LAddEditControlDlg::OnNameTextChange(const NotificationDistributorRCPtr&,
                                              const ConstNotificationRCPtr&) {
  UpdateOk();
  return 1;
}

// Checks only a close with result code 1; other closes pass unchecked. The refusal is reported
// through LCancelArgs, not through the return value, which is 1 either way.
NHRESULT LAddEditControlDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification) {
  if (GetResultCode() != 1 || notification.IsNull()) return 1;
  const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
  if (args == nullptr || m_nameBox.IsNull() || m_classCombo.IsNull()) return 1;
  WideString skin;
  GetSkinName(skin);
  // A missing skin blocks the close only if there was one to choose: with two skins listed and
  // none selected it is refused, with an empty list it is accepted.
  if ((skin.IsEmpty() && m_skinList->GetItemCount() > 0) ||
      m_classCombo->GetLabelText().IsEmpty() || m_nameBox->GetLabelText().IsEmpty()) {
    args->SetCancel(true);
  }
  return 1;
}

// The caption is set before the arguments are checked, so it changes even when the call returns
// E_FAIL. The controls must exist already, which means Initialize has to run first.
ZQRESULT LAddEditControlDlg::SetForEdit(const WideString& className, const WideString& controlName) {
  WideString caption;
  if (const RCPtr<LStringTable> strings = GetStringTable(); !strings.IsNull()) {
    strings->GetString(u"LABEL_EDIT_CHILD_DIALOG", caption);
  }
  SetText(caption);
  if (className.IsEmpty() || controlName.IsEmpty() || m_classCombo.IsNull()) return E_FAIL;
  // Stored before the name box is filled, because the text change can run UpdateOk, which would
  // otherwise take the child's own name for a clash.
  m_editedName = controlName;
  const RCPtr<LListBox> list = m_classCombo->GetListBox();
  int32_t index = list.IsNull() ? -1 : list->FindItemByText(className, true);
  // A class the list lacks is added and then searched for again, since its index is known only
  // after the insertion.
  if (index < 0) {
    m_classCombo->AddItem(className);
    index = list.IsNull() ? -1 : list->FindItemByText(className, true);
  }
  m_classCombo->SetSelectedIndex(index);
  FillSkinList(m_classCombo->GetLabelText());  // also when the index was selected already
  if (!m_nameBox.IsNull()) m_nameBox->SetText(controlName);
  // Run explicitly, so the state of OK is right even if setting the text brought no change
  // notification.
  UpdateOk();
  return S_OK;
}

// E_FAIL doesn't mean that nothing happened: an unknown skin name moves the selection to the first
// row, if there is one. An empty name leaves the selection alone.
ZQRESULT LAddEditControlDlg::SelectSkin(const WideString& skinName) {
  if (skinName.IsEmpty()) return S_FALSE;
  if (m_skinList.IsNull()) return E_FAIL;
  if (m_skinList->SelectItemByText(skinName, 0, true) >= 0) return S_OK;
  if (m_skinList->GetItemCount() > 0) m_skinList->SetSelection(0, -1, true);
  return E_FAIL;
}

// The OK state is worked out again because a name typed earlier may clash with the new list.
// SetForEdit does the same, so the two can be called in either order.
ZQRESULT LAddEditControlDlg::SetExistingNames(const WideStringArray& names) {
  if (&names != &m_existing) m_existing = names;
  UpdateOk();
  return S_OK;
}

// Both values are read and checked before either output is written, so E_FAIL leaves the caller's
// strings as they were.
ZQRESULT LAddEditControlDlg::GetNames(WideString& className, WideString& controlName) const {
  if (m_classCombo.IsNull() || m_nameBox.IsNull()) return E_FAIL;
  const WideString cls = m_classCombo->GetLabelText();
  const WideString name = m_nameBox->GetLabelText();
  if (cls.IsEmpty() || name.IsEmpty()) return E_FAIL;
  className = cls;
  controlName = name;
  return S_OK;
}

ZQRESULT LAddEditControlDlg::GetSkinName(WideString& skinName) const {
  skinName = WideString();
  if (!m_skinList.IsNull()) {
    // The anchor alone doesn't prove a selection. Its row counts only if it lies within the list
    // and is really selected; otherwise the name stays empty and the result is S_FALSE.
    const int32_t selected = m_skinList->GetAnchorIndex();
    if (selected >= 0 && uint32_t(selected) < m_skinList->GetItemCount() &&
        m_skinList->IsItemSelected(uint32_t(selected))) {
      skinName = m_skinList->GetItemText(uint32_t(selected));
    }
  }
  return skinName.IsEmpty() ? S_FALSE : S_OK;
}

}  // namespace ZQ
