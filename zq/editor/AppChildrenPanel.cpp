// AppChildrenPanel.cpp: the application editor's children panel.
#include "zq/editor/AppChildrenPanel.h"

#include <functional>

#include "zq/controls/ListBoxItem.h"
#include "zq/controls/PopupMenu.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/editor/AppEditDlg.h"
#include "zq/editor/ControlEditor.h"
#include "zq/editor/AppSkinEdit.h"
#include "zq/editor/Editor.h"
#include "zq/editor/SkinEditing.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/LayoutDescriptor.h"
#include "zq/skin/LookDescriptor.h"

namespace ZQ {

LAppChildrenPanel::~LAppChildrenPanel() = default;

// The base class goes first, and its failure returns before the handler map exists, so
// OnDistributorDetached has to test m_handlers. A missing list or button is no error: its pointer
// stays null, and the methods that use it test it first.
ZQRESULT LAppChildrenPanel::Initialize() {
  const ZQRESULT result = LPanel::Initialize();
  if (Failed(result)) return result;
  m_handlers = std::make_unique<LControlHandlerMap<LAppChildrenPanel>>(this);
  m_list = RCPtr<LMultiColumnListBox>::Downcast(GetChild(WideString(u"multiColumnListBox")));
  if (!m_list.IsNull()) {
    // These column numbers are a contract: SetAppSkin fills each row as class, then name, and
    // Remove, OnMenuCommand and AddOrEdit read column 1 for the name and column 0 for the class. A
    // new column order has to be carried through all of them.
    m_list->SetColumnHeaderText(0, WideString(u"Control Class"));
    m_list->SetColumnHeaderText(1, WideString(u"Control Name"));
    m_handlers->RegisterForNotification(&LAppChildrenPanel::OnSelectionChange,
                                        NotificationDistributorRCPtr(m_list.Get()),
                                        NID_SELECTION_CHANGE);
    m_handlers->RegisterForNotification(&LAppChildrenPanel::OnItemRightClick,
                                        NotificationDistributorRCPtr(m_list.Get()),
                                        NID_ITEM_RIGHT_CLICK);
  }
  // The three buttons share one handler, which tells them apart by the sending distributor. That
  // is why the pointers are kept.
  const auto button = [this](const char16_t* name) {
    RCPtr<LButton> b = RCPtr<LButton>::Downcast(GetChild(WideString(name)));
    if (!b.IsNull()) {
      m_handlers->RegisterForNotification(&LAppChildrenPanel::OnButtonClick,
                                          NotificationDistributorRCPtr(b.Get()), NID_LEFT_CLICK);
    }
    return b;
  };
  m_add = button(u"buttonAddChild");
  m_edit = button(u"buttonEditChild");
  m_remove = button(u"buttonRemoveChild");
  // The context menu of the skin's strings; its commands come to the panel without a
  // distributor (the popup is the panel's child).
  std::vector<RCPtr<LMenuDescriptor>> menus;
  BuildMenuFromStringTable(menus);
  // Exactly one menu is accepted. With none or several the panel sets no context menu here.
  if (menus.size() == 1) {
    SetContextMenu(menus[0]);
    // Walks the menu depth first and registers its leaf commands. An item with sub-items is only
    // descended into, and a leaf without a command name is passed over. The lambda is held in a
    // std::function so that it can call itself.
    const std::function<void(const LMenuDescriptor&)> commands = [&](const LMenuDescriptor& menu) {
      for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
        const RCPtr<LMenuItemDescriptor>& item = menu.GetItem(i);
        if (item.IsNull()) continue;
        if (item->GetItemCount() > 0) {
          commands(*item);
        } else if (!item->GetNotificationName().IsEmpty()) {
          m_handlers->RegisterForNotification(&LAppChildrenPanel::OnMenuCommand,
                                              item->GetNotificationName().GetString());
        }
      }
    };
    commands(*menus[0]);
  }
  return result;
}

NHRESULT LAppChildrenPanel::OnNotification(const NotificationDistributorRCPtr& distributor,
                                           const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The panel's own handlers get the first chance, and the base class sees only what they did not
  // take. The result is read only when the dispatch returns true.
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LPanel::OnNotification(distributor, notification);
}

ZQRESULT LAppChildrenPanel::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                  NotificationID id) {
  // Drops the registration held for the detached distributor before the base class hears of it.
  // The map is null if Initialize failed or has not run.
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LPanel::OnDistributorDetached(distributor, id);
}

// Keeps a reference to the skin and refills the list from it. The editor calls this when another
// skin is selected, and Remove and AddOrEdit call it after a change.
ZQRESULT LAppChildrenPanel::SetAppSkin(const RCPtr<LAppSkin>& skin) {
  if (skin.IsNull()) return E_INVALIDARG;
  m_skin = skin;
  if (m_list.IsNull()) return S_OK;
  m_list->RemoveAllItems();
  for (const RCPtr<LControlDescriptor>& child : m_skin->GetDescriptors()) {
    // A null child gets no row, so row numbers and descriptor indexes can differ: with children A,
    // null, B, the row of B is 1 but its index is 2. Code that changes the skin therefore finds
    // the child by name, not by row.
    if (child.IsNull()) continue;
    m_list->InsertRow(m_list->GetItemCount(), {CreateStringItem(child->GetClassName()),
                                               CreateStringItem(child->GetControlName())});
  }
  if (m_list->GetItemCount() > 0 && m_list->GetSelectedIndex() < 0) {
    m_list->SetSelection(0, -1, true);
  }
  // Called directly because an empty list gets no selection above, and the edit and remove buttons
  // must still be disabled then.
  UpdateButtons();
  return S_OK;
}

// Edit and remove act on the selected row, so they follow the selection. The add button is left
// alone, since adding needs no row.
void LAppChildrenPanel::UpdateButtons() {
  const bool selected = !m_list.IsNull() && m_list->GetSelectedIndex() >= 0;
  if (!m_edit.IsNull()) m_edit->SetEnabled(selected);
  if (!m_remove.IsNull()) m_remove->SetEnabled(selected);
}

NHRESULT LAppChildrenPanel::OnSelectionChange(const NotificationDistributorRCPtr&,
                                              const ConstNotificationRCPtr&) {
  UpdateButtons();
  return 0;
}

NHRESULT LAppChildrenPanel::OnItemRightClick(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr& notification) {
  const auto* cell = notification.IsNull() ? nullptr
                                           : dynamic_cast<const LColumnRowParam*>(
                                                 notification->GetParameter().Get());
  // The second half of the cell is the row. The row is selected before the menu opens because
  // OnMenuCommand works on the selected row, not on the clicked position. Without a valid row the
  // selection stays as it was and the menu still opens.
  if (cell != nullptr && cell->second >= 0 && !m_list.IsNull()) {
    m_list->SetSelection(cell->second, -1, true);
  }
  if (!GetContextMenu().IsNull()) ShowContextMenu(GetContextMenu());
  return 1;
}

NHRESULT LAppChildrenPanel::OnMenuCommand(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification) {
  const auto* param = notification.IsNull() ? nullptr
                                            : dynamic_cast<const LMenuActivationParam*>(
                                                  notification->GetParameter().Get());
  // The index is signed, so it is tested for being negative before the cast: -1 as uint32_t would
  // be 4294967295.
  if (param == nullptr || param->mMenu.IsNull() || param->mIndex < 0 ||
      uint32_t(param->mIndex) >= param->mMenu->GetItemCount() || m_list.IsNull()) {
    return 1;
  }
  const RCPtr<LMenuItemDescriptor>& item = param->mMenu->GetItem(uint32_t(param->mIndex));
  const int32_t row = m_list->GetSelectedIndex();
  // The panel has no pointer to the editor and reaches it as the root control of its window. Under
  // any other root the cast gives null and the command does nothing.
  const RCPtr<LAppEditDlg> editor = RCPtr<LAppEditDlg>::Downcast(GetRootControl());
  if (item.IsNull() || row < 0 || editor.IsNull()) return 1;
  const std::u16string_view command = item->GetNotificationName().GetView();
  const WideString name = m_list->GetItemText(1, uint32_t(row));
  if (command == std::u16string_view(NID_MENU_GOTO_CHILD)) {
    editor->OpenControlEditor(name, false);
  } else if (command == std::u16string_view(NID_MENU_GOTO_CONTROL)) {
    editor->OpenControlEditor(name, true);
  }
  return 1;
}

NHRESULT LAppChildrenPanel::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr&) {
  const LNotificationDistributor* sender = distributor.Get();
  // The casts bring both sides to the same base type before the addresses are compared. Whatever
  // is neither remove nor edit counts as add, so a further button registered with this handler
  // would need its own branch.
  if (!m_remove.IsNull() && sender == static_cast<LNotificationDistributor*>(m_remove.Get())) {
    Remove();
  } else if (!m_edit.IsNull() && sender == static_cast<LNotificationDistributor*>(m_edit.Get())) {
    AddOrEdit(true);
  } else {
    AddOrEdit(false);
  }
  return 1;
}

void LAppChildrenPanel::Remove() {
  const int32_t row = m_list.IsNull() ? -1 : m_list->GetSelectedIndex();
  IEditorHost* host = GetEditorHost();
  if (row < 0 || m_skin.IsNull() || host == nullptr) return;
  const WideString name = m_list->GetItemText(1, uint32_t(row));
  // Nothing has changed up to here, and any answer but yes leaves the skin as it is.
  if (host->ShowMessageBox(WideString(u"Are you sure you want to remove Control: ") + name,
                           WideString(u"Remove Control"), kMessageBoxYesNo) != kAnswerYes) {
    return;
  }
  const int32_t index = FindAppSkinChild(*m_skin, name);
  if (index < 0) return;
  m_skin->GetDescriptors().erase(m_skin->GetDescriptors().begin() + index);
  // Sent after the erase, so that the editor rebuilds its menu and applies its copy without the
  // child. The editor does not reload this panel for a skin that is already selected, so the list
  // is refilled here.
  DistributeOwnNotification(NID_VALUE_CHANGE);
  SetAppSkin(m_skin);
}

RCPtr<LSkinDescriptor> MakeChildSkin(const WideString& className, const WideString& controlName,
                                     const WideString& skinName) {
  if (!skinName.IsEmpty()) return SkinUtils::CloneSkin(className, skinName);
  // For class "Button" and control "ok" the new skin is named "Button:ok".
  const RCPtr<LSkinDescriptor> skin = LSkinDescriptor::Create(
      className + WideString(u":") + controlName, className, RCPtr<LControlIdentifier>());
  const RCPtr<LookList> looks = LookList::Create(1, 1);
  WideStringArray names;
  LLookDescriptorBase::GetAllNames(names, false);
  // Without a named shared look the one entry stays empty (there is no first name to use).
  if (names.GetCount() > 0) {
    const RCPtr<LLookDescriptorBase> base = LLookDescriptorBase::Find(names.GetAt(0), true);
    if (!base.IsNull()) looks->GetAt(0) = LLookDescriptor::Create(base);
  }
  skin->SetLookList(looks);
  return skin;
}

// Adds a child or edits the selected one through the same modal dialog. The skin is touched only
// after the dialog was accepted and its names could be read.
void LAppChildrenPanel::AddOrEdit(bool edit) {
  if (m_skin.IsNull()) return;
  const RCPtr<LAddEditControlDlg> dialog = RCPtr<LAddEditControlDlg>::Downcast(
      CreateEditorDialog(WideString(LAddEditControlDlg::kControlName)));
  if (dialog.IsNull()) return;
  WideStringArray names;
  // A null child adds an empty name, so the array keeps one entry for each descriptor.
  for (const RCPtr<LControlDescriptor>& child : m_skin->GetDescriptors()) {
    names.InsertAt(names.GetCount(), child.IsNull() ? WideString() : child->GetControlName());
  }
  // Stays empty when adding, which leads to the creating branch further down.
  WideString controlName;
  if (edit) {
    const int32_t row = m_list.IsNull() ? -1 : m_list->GetSelectedIndex();
    if (row < 0) return;
    const WideString className = m_list->GetItemText(0, uint32_t(row));
    controlName = m_list->GetItemText(1, uint32_t(row));
    WideString skinName;
    const std::vector<RCPtr<LControlDescriptor>>& children = m_skin->GetDescriptors();
    for (size_t i = children.size(); i-- > 0;) {
      if (children[i]->GetControlName().GetView() == controlName.GetView() &&
          children[i]->GetClassName().GetView() == className.GetView()) {
        if (!children[i]->GetSkinDescriptor().IsNull()) {
          skinName = children[i]->GetSkinDescriptor()->GetSkinIdentifier()->GetSkinName();
        }
        break;
      }
    }
    dialog->SetForEdit(className, controlName);
    dialog->SelectSkin(skinName);
  }
  dialog->SetExistingNames(names);
  // Only the result 1 goes on; every other way of leaving the dialog keeps the skin unchanged.
  if (dialog->DoModal() != 1) return;
  WideString newClass, newName, newSkin;
  if (Failed(dialog->GetNames(newClass, newName))) return;
  dialog->GetSkinName(newSkin);
  const WideString full = m_skin->GetName().GetFullName();
  if (controlName.IsEmpty()) {
    const RCPtr<LControlDescriptor> child =
        LControlDescriptor::CreateForAppSkin(newClass, newName, &full);
    child->SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
    child->SetSkinDescriptor(MakeChildSkin(newClass, newName, newSkin));
    m_skin->GetDescriptors().push_back(child);
  } else if (const int32_t index = FindAppSkinChild(*m_skin, controlName); index >= 0) {
    // A counted copy, not a reference into the vector: the erase on the next line destroys the
    // vector's own pointer, and the child has to outlive it to be put back.
    const RCPtr<LControlDescriptor> child = m_skin->GetDescriptors()[size_t(index)];
    m_skin->GetDescriptors().erase(m_skin->GetDescriptors().begin() + index);
    // Reports the skin while the child is out of it. The class, name and skin are changed only
    // after that, and the notification at the end reports the child in its new form.
    DistributeOwnNotification(NID_VALUE_CHANGE);
    SetDescriptorClassName(*child, newClass);
    SetDescriptorControlName(*child, newName);
    child->SetSkinDescriptor(MakeChildSkin(newClass, newName, newSkin));
    m_skin->GetDescriptors().push_back(child);  // the edited child moves to the last row
  }
  DistributeOwnNotification(NID_VALUE_CHANGE);
  SetAppSkin(m_skin);
}

}  // namespace ZQ
