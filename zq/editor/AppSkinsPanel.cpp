// AppSkinsPanel.cpp: the application editor's skins panel.
#include "zq/editor/AppSkinsPanel.h"

#include <vector>

#include "zq/app/FrameworkApp.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/editor/AddEditAppSkinDlg.h"
#include "zq/editor/AppSkinEdit.h"
#include "zq/editor/Editor.h"
#include "zq/editor/SkinEditing.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

// Shows the skins of one application descriptor as list rows and turns button clicks into edits of
// that same descriptor. Row numbers double as skin indices, both in the descriptor and in the
// running application, so the list is refilled or a row removed whenever the skins change.
// Initialize finds the child controls and registers the handlers; SetApplicationDescriptor then
// supplies the data. A click reaches OnButtonClick, which calls Load, Remove or AddOrEdit, and
// each of these ends a completed change with NID_VALUE_CHANGE. While m_updating is set, selection
// changes still update the buttons but are not passed on to listeners.
LAppSkinsPanel::~LAppSkinsPanel() = default;

// The index comes from the application, not from this panel's descriptor; -1 without an
// application, which matches no row.
int32_t LAppSkinsPanel::SkinInUse() {
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetSavedSkinIndex() : -1;
}

ZQRESULT LAppSkinsPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LAppSkinsPanel>>(this);
  // Set during the setup so that a selection change raised by it is not passed on as the
  // developer's.
  m_updating = true;
  m_list = RCPtr<LMultiColumnListBox>::Downcast(GetChild(WideString(u"multiColumnListBox")));
  if (!m_list.IsNull()) {
    m_list->SetColumnHeaderText(0, WideString(u"Skin Name"));
    m_list->SetColumnHeaderText(1, WideString(u"Skin Suffixes"));
    m_handlers->RegisterForNotification(&LAppSkinsPanel::OnSelectionChange,
                                        NotificationDistributorRCPtr(m_list.Get()),
                                        NID_SELECTION_CHANGE);
  }
  // A child missing from the skin, or one that is no button, leaves a null member and gets no
  // handler; the other methods test for null before they use a button.
  const auto button = [this](const char16_t* name) {
    RCPtr<LButton> b = RCPtr<LButton>::Downcast(GetChild(WideString(name)));
    if (!b.IsNull()) {
      m_handlers->RegisterForNotification(&LAppSkinsPanel::OnButtonClick,
                                          NotificationDistributorRCPtr(b.Get()), NID_LEFT_CLICK);
    }
    return b;
  };
  m_add = button(u"buttonAddSkin");
  m_edit = button(u"buttonEditSkin");
  m_remove = button(u"buttonRemoveSkin");
  m_load = button(u"buttonLoadSelectedSkin");
  m_updating = false;
  return S_OK;
}

NHRESULT LAppSkinsPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LAppSkinsPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                               NotificationID id) {
  // Drops the handler registered for this distributor and id, so the map keeps no entry for a
  // control that has detached.
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

void LAppSkinsPanel::SetApplicationDescriptor(const RCPtr<LApplicationDescriptor>& descriptor) {
  // Filling the list and selecting the skin in use are the program's doing: the flag keeps
  // OnSelectionChange from reporting them, while it still sets the buttons.
  m_updating = true;
  m_descriptor = descriptor;
  if (!m_list.IsNull()) {
    m_list->RemoveAllItems();
    const int32_t inUse = SkinInUse();
    const std::vector<RCPtr<LAppSkin>> skins =
        m_descriptor.IsNull() ? std::vector<RCPtr<LAppSkin>>() : m_descriptor->GetSkins();
    for (size_t i = 0; i < skins.size(); ++i) {
      WideString suffixes;
      const WideStringArray& list = skins[i]->GetName().GetSuffixes();
      // Each suffix gets a leading ".", so suffixes a and b show as ".a.b" and a skin without
      // suffixes shows an empty cell.
      for (uint32_t k = 0; k < list.GetCount(); ++k) {
        suffixes.Append(WideString(u"."));
        suffixes.Append(list.GetAt(k));
      }
      const uint32_t row = m_list->GetItemCount();
      // Column 0 holds the skin object itself, not its text: GetSelectedSkin and AddOrEdit get the
      // skin back by downcasting that item.
      m_list->InsertRow(row, {RCPtr<LTaggableObject>(skins[i].Get()), CreateStringItem(suffixes)});
      m_list->SetRowFlag(row, int32_t(i) == inUse);
    }
    if (skins.empty()) {
      if (!m_edit.IsNull()) m_edit->SetEnabled(false);
      if (!m_remove.IsNull()) m_remove->SetEnabled(false);
    } else {
      m_list->SetSelection(-1, -1, true);
      m_list->SetSelection(inUse, -1, true);
    }
  }
  m_updating = false;
}

int32_t LAppSkinsPanel::GetSelectedIndex() const {
  return m_list.IsNull() ? -1 : m_list->GetSelectedIndex();
}

RCPtr<LAppSkin> LAppSkinsPanel::GetSelectedSkin() const {
  const int32_t row = GetSelectedIndex();
  if (row < 0) return {};
  // A row of 0 or more also proves that m_list is set, since GetSelectedIndex gives -1 without a
  // list.
  return RCPtr<LAppSkin>::Downcast(m_list->GetItemAt(0, uint32_t(row)));
}

const AppSkinName& LAppSkinsPanel::GetSelectedSkinName() const {
  static const AppSkinName none;
  const RCPtr<LAppSkin> skin = GetSelectedSkin();
  return skin.IsNull() ? none : skin->GetName();  // the skin stays in the descriptor
}

// Runs for the developer's selections and for those made by the code. Without a selected row it
// disables edit, remove and load and tells listeners nothing; the add button is left as it is.
NHRESULT LAppSkinsPanel::OnSelectionChange(const NotificationDistributorRCPtr&,
                                           const ConstNotificationRCPtr& notification) {
  const int32_t row = GetSelectedIndex();
  if (row < 0) {
    for (LButton* b : {m_edit.Get(), m_remove.Get(), m_load.Get()}) {
      if (b != nullptr) b->SetEnabled(false);
    }
    return 0;
  }
  // Passed on with the original parameter, and only when the list is not being refilled.
  if (!m_updating) {
    DistributeOwnNotification(NID_SELECTION_CHANGE,
                              notification.IsNull() ? ConstRCPtr<LRefCountedObject>()
                                                    : notification->GetParameter());
  }
  const bool isEditorsOwn =
      m_list->GetItemText(0, uint32_t(row)).GetView() == std::u16string_view(kSkinningAppSkinName);
  // With skin 2 in use, selecting row 2 leaves only load enabled of the three, row 1 enables all
  // three, and the editor's own skin disables all three whatever its row.
  const bool inUse = row == SkinInUse();
  if (!m_edit.IsNull()) m_edit->SetEnabled(!(inUse || isEditorsOwn));
  if (!m_remove.IsNull()) m_remove->SetEnabled(!(inUse || isEditorsOwn));
  if (!m_load.IsNull()) m_load->SetEnabled(!isEditorsOwn);
  return 0;
}

// One handler serves all four buttons and tells them apart by address. Both sides are compared as
// LNotificationDistributor pointers, the type in which the sender arrives.
NHRESULT LAppSkinsPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr&) {
  const LNotificationDistributor* sender = distributor.Get();
  if (!m_load.IsNull() && sender == static_cast<LNotificationDistributor*>(m_load.Get())) {
    Load();
  } else if (!m_remove.IsNull() && sender == static_cast<LNotificationDistributor*>(m_remove.Get())) {
    Remove();
  } else if (!m_add.IsNull() && sender == static_cast<LNotificationDistributor*>(m_add.Get())) {
    AddOrEdit(true);
  } else if (!m_edit.IsNull() && sender == static_cast<LNotificationDistributor*>(m_edit.Get())) {
    AddOrEdit(false);
  }
  return 1;
}

void LAppSkinsPanel::Load() {
  const int32_t row = GetSelectedIndex();
  if (row < 0 || g_FrameworkApp == nullptr) return;
  // The row is passed as the application's skin index, so the list order must match the order of
  // the skins the application holds.
  g_FrameworkApp->SetSkin(row);
  for (uint32_t r = 0; r < m_list->GetItemCount(); ++r) m_list->SetRowFlag(r, int32_t(r) == row);
  DistributeOwnNotification(NID_VALUE_CHANGE);
}

void LAppSkinsPanel::Remove() {
  const int32_t row = GetSelectedIndex();
  IEditorHost* host = GetEditorHost();
  if (row < 0 || host == nullptr) return;
  const WideString text = WideString(u"Are you sure you want to remove Skin: ") +
                          GetSelectedSkinName().GetFullName();
  if (host->ShowMessageBox(text, WideString(u"Remove Skin"), kMessageBoxYesNo) == kAnswerYes) {
    RemoveSkin(row);
  }
}

// Works without a list too, and asks nothing: the question to the developer is in Remove. The
// order is descriptor, list row, index in use, new selection, then the report to listeners.
ZQRESULT LAppSkinsPanel::RemoveSkin(int32_t index) {
  if (m_descriptor.IsNull()) return E_FAIL;
  const int32_t before = SkinInUse();
  int32_t inUse = before;
  // Works on a local copy of the index: with skin 2 in use, removing skin 0 makes it 1, and
  // removing skin 3 leaves it 2, so the block below is skipped.
  if (Failed(RemoveAppSkin(*m_descriptor, index, inUse))) return E_FAIL;
  if (!m_list.IsNull()) m_list->RemoveRow(uint32_t(index));
  // The index of the skin in use moves first: the new selection enables the buttons by it,
  // and with the old index the skin in use, one place down, could be edited and removed.
  if (inUse != before && g_FrameworkApp != nullptr) {
    // The skin in use moved down one place: it stays the one in use.
    if (LControlFactory* factory = g_FrameworkApp->GetControlFactory()) {
      // Only the number changes; the same skin stays shown, so SetSkin is not called.
      factory->SetCurrentSkinIndex(inUse);
    }
    if (IIniFileManager* store = g_FrameworkApp->GetSettingsStore();
        store != nullptr && g_FrameworkApp->GetSettingsFile() != 0) {
      store->SetInt(g_FrameworkApp->GetSettingsFile(), WideString(u"CurrentSkinIndex"), inUse);
    }
  }
  // Selects the row above the removed one: removing 3 selects 2, removing 0 selects the new row 0.
  // m_updating is not set here, so listeners hear of the new selection before NID_VALUE_CHANGE.
  if (!m_list.IsNull()) m_list->SetSelection(index > 0 ? index - 1 : 0, -1, true);
  DistributeOwnNotification(NID_VALUE_CHANGE);
  return S_OK;
}

void LAppSkinsPanel::AddOrEdit(bool add) {
  if (m_descriptor.IsNull()) return;
  const RCPtr<LAddEditAppSkinDlg> dialog = RCPtr<LAddEditAppSkinDlg>::Downcast(
      CreateEditorDialog(WideString(LAddEditAppSkinDlg::kControlName)));
  if (dialog.IsNull()) return;
  std::vector<AppSkinName> names;
  for (const RCPtr<LAppSkin>& skin : m_descriptor->GetSkins()) names.push_back(skin->GetName());
  const int32_t row = GetSelectedIndex();
  // An add copies the selected skin; without a selection there is nothing to copy.
  if (row < 0) return;
  // The dialog gets the names of all skins; -1 stands for an add, otherwise the row tells which of
  // them is being renamed.
  dialog->SetAppSkinNames(names, add ? -1 : row);
  if (dialog->DoModal() != 1) return;
  AppSkinName newName;
  if (Failed(dialog->GetAppSkinName(newName))) return;
  const RCPtr<LAppSkin> selected = RCPtr<LAppSkin>::Downcast(m_list->GetItemAt(0, uint32_t(row)));
  if (selected.IsNull()) return;
  RCPtr<LAppSkin> skin = selected;
  if (add) {
    skin = LAppSkin::Create(AppSkinName(), {}, {}, {});
    // The copy takes over the old name as well, so SetAppSkinName must follow: it sets the new
    // name and keys the copied children to it.
    CopyAppSkin(*skin, *selected);
    SetAppSkinName(*skin, newName);
    // Appended at the end, so the indices of the existing skins, the one in use among them, stay
    // valid.
    m_descriptor->GetSkins().push_back(skin);
  } else {
    SetAppSkinName(*skin, newName);
  }
  // Refills the rows to show the new name, which also moves the selection back to the skin in use;
  // listeners learn of the added or renamed skin from the notification's parameter instead.
  SetApplicationDescriptor(m_descriptor);
  DistributeOwnNotification(NID_VALUE_CHANGE, ConstRCPtr<LRefCountedObject>(skin.Get()));
}

}  // namespace ZQ
