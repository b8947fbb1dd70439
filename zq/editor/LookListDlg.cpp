/*
 * Edits the look list of a control as a table with one row per look index: a label and a choice of
 * look names. The caller fills it with SetLookList and fetches the result with GetLookList; the
 * list passed in is not changed in between. The rows hold only names, so m_entries keeps the
 * entries behind them, matched by row number. Insert, remove and copy, whether from a button or
 * the context menu, read the rows back with RowsToList, change that list and show it afresh with
 * ShowList, which keeps the two in step.
 */
#include "zq/editor/LookListDlg.h"

#include <algorithm>
#include <vector>

#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/ListBoxItem.h"
#include "zq/controls/PopupMenu.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

// A new entry on the same look with the same overrides; null for null.
RCPtr<LLookDescriptor> CopyEntry(const RCPtr<LLookDescriptor>& entry) {
  if (entry.IsNull()) return {};
  RCPtr<LLookDescriptor> copy = LLookDescriptor::Create(entry->GetBase());
  if (copy.IsNull()) return {};
  // Only the entry is new; the overrides are handed on as the same objects. Giving one of the two
  // entries a different override later leaves the other as it was.
  copy->SetOwnClientPart(entry->GetOwnClientPart());
  copy->SetOwnNonClientList(entry->GetOwnNonClientList());
  copy->SetOwnTextDescriptor(entry->GetOwnTextDescriptor());
  return copy;
}

// The name a row shows for an entry. RowsToList compares against it to detect a changed row, so
// display and comparison must both use this function.
WideString EntryName(const RCPtr<LLookDescriptor>& entry) {
  if (entry.IsNull() || entry->GetBase().IsNull()) return WideString(LEditLookListDlg::kNoLook);
  return entry->GetBase()->GetName();
}

}  // namespace

// Starts with an empty list rather than null, because RowsToList asks m_entries for its count
// without a check.
LEditLookListDlg::LEditLookListDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name), m_entries(LookList::Create(0, 0)) {}

LEditLookListDlg::~LEditLookListDlg() {
  // The map was given a plain pointer to this dialog, so the link is cut before the dialog goes
  // away.
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LEditLookListDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  // The registered handlers come first; the base class sees only what they did not take.
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LEditLookListDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                 NotificationID id) {
  // Drops the registration for a distributor that is going away, before the base class does its
  // own part.
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LEditLookListDlg::Initialize() {
  const ZQRESULT result = LDialog::Initialize();
  if (Failed(result)) return result;
  m_handler = std::make_unique<LControlHandlerMap<LEditLookListDlg>>(this);
  if (!m_handler) return E_FAIL;
  // None of the three children is required. One that is missing stays null, which is why the later
  // uses test for it.
  m_addButton = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonAddLook")));
  m_removeButton = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonRemoveLook")));
  m_table = RCPtr<LMultiColumnListBox>::Downcast(
      GetChild(WideString(u"multiColumnListBoxLooksLookNames")));
  for (const RCPtr<LButton>& button : {m_addButton, m_removeButton}) {
    if (!button.IsNull()) {
      m_handler->RegisterForNotification(&LEditLookListDlg::OnButtonClick,
                                         NotificationDistributorRCPtr(button.Get()),
                                         NID_LEFT_CLICK);
    }
  }
  if (!m_table.IsNull()) {
    m_handler->RegisterForNotification(&LEditLookListDlg::OnItemRightClick,
                                       NotificationDistributorRCPtr(m_table.Get()),
                                       NID_ITEM_RIGHT_CLICK);
  }
  // Registered by name without a distributor, unlike the buttons and the table: the menu that
  // sends these commands is created anew for each right click.
  for (const char16_t* command :
       {NID_INSERT_LOOK_REQ, NID_REMOVE_LOOK_REQ, NID_COPY_TO_LOOK_REQ, NID_COPY_FROM_LOOK_REQ}) {
    m_handler->RegisterForNotification(&LEditLookListDlg::OnMenuCommand, command);
  }
  return result;
}

int32_t LEditLookListDlg::GetRowCount() const {
  return m_table.IsNull() ? 0 : int32_t(m_table->GetItemCount());
}

int32_t LEditLookListDlg::GetSelectedRow() const {
  return m_table.IsNull() ? -1 : m_table->GetSelectedIndex();
}

void LEditLookListDlg::SelectRow(int32_t row) {
  const int32_t count = GetRowCount();
  if (m_table.IsNull() || count == 0) return;
  // The row is limited to the table, so callers may pass one that no longer exists: after removing
  // the last of three rows, row 2 becomes row 1.
  m_table->SetSelection(std::clamp(row, 0, count - 1), -1, true);
}

ZQRESULT LEditLookListDlg::SetLookList(const RCPtr<LookList>& list, const ControlRCPtr& control) {
  m_control = control;
  // A copy of the array: the caller's list stays as it is until it reads the result.
  RCPtr<LookList> shown = LookList::Create(0, 0);
  for (uint32_t i = 0; !list.IsNull() && i < list->GetCount(); ++i) shown->Add(list->GetAt(i));
  ShowList(shown);
  return 0;
}

// Rebuilds the whole table. The entries are replaced together with the rows, since RowsToList
// pairs them by index.
void LEditLookListDlg::ShowList(const RCPtr<LookList>& list) {
  m_entries = list;
  if (m_table.IsNull()) return;
  // Holds a reference so that the dialog outlives the calls below, even if one of them leads to
  // its last other reference being dropped.
  const ControlRCPtr keep(this);
  m_table->RemoveAllItems();
  WideStringArray looks;
  LLookDescriptorBase::GetAllNames(looks, false);
  std::vector<WideString> names;
  names.reserve(looks.GetCount() + 1);
  // The name for no look takes index 0, so names[1] is the first real look.
  names.push_back(WideString(kNoLook));
  for (uint32_t i = 0; i < looks.GetCount(); ++i) names.push_back(looks.GetAt(i));
  const uint32_t count = list->GetCount();
  m_table->UpdateColumns(int32_t(count));
  // Counts down without an unsigned wrap: a count of 3 visits 2, 1, 0 and a count of 0 visits
  // nothing.
  for (uint32_t i = count; i-- > 0;) {
    const WideString label = m_control.IsNull() ? WideString::Format(u"Look Index %02u:", i)
                                                : m_control->GetLookIndexName(i);
    WideString current = EntryName(list->GetAt(i));
    // Row 0 always names a look (when there is one to name).
    const bool first = i == 0 && names.size() > 1;
    // An empty first entry is shown as the first real look. Its row then differs from EntryName,
    // so RowsToList turns it into a new entry on that look even if the developer touched nothing.
    if (first && current == WideString(kNoLook)) current = names[1];
    const RCPtr<LChoiceList> choices = LChoiceList::Create(0, uint32_t(names.size()));
    // Row 0 skips index 0, so having no look cannot be chosen there.
    for (size_t n = first ? 1 : 0; n < names.size(); ++n) {
      choices->Add(CreateStringItem(names[n]));
    }
    choices->SetText(current);
    // The choice list must stay in column 1, where RowsToList reads the chosen name.
    m_table->SetRow(i, {CreateStringItem(label), RCPtr<LTaggableObject>(choices.Get())});
  }
  // Every rebuild puts the selection back on row 0, so the commands select their row again
  // afterwards.
  if (count > 0) m_table->SetSelection(0, -1, true);
  if (!m_removeButton.IsNull()) m_removeButton->SetEnabled(count > 1);
}

// Turns the rows into entries, taking in the names chosen since the last ShowList. If row 1 held
// look A with overrides and still shows A, that entry is kept; if it now shows B, it becomes a new
// entry on B without overrides.
RCPtr<LookList> LEditLookListDlg::RowsToList() const {
  RCPtr<LookList> list = LookList::Create(0, 0);
  for (int32_t i = 0; i < GetRowCount(); ++i) {
    const WideString name = m_table->GetItemText(1, uint32_t(i));
    const RCPtr<LLookDescriptor> kept = uint32_t(i) < m_entries->GetCount()
                                            ? m_entries->GetAt(uint32_t(i))
                                            : RCPtr<LLookDescriptor>();
    if (name == EntryName(kept)) {
      list->Add(kept);  // unchanged: the entry as it came, overrides and all
    } else if (name == WideString(kNoLook)) {
      list->Add(RCPtr<LLookDescriptor>());
    } else {
      list->Add(LLookDescriptor::Create(LLookDescriptorBase::Find(name, true)));
    }
  }
  return list;
}

ZQRESULT LEditLookListDlg::GetLookList(RCPtr<LookList>& list) {
  if (list.IsNull()) list = LookList::Create(0, 0);
  // Fills the caller's list in place when there is one. Emptying it does not disturb the rows, as
  // SetLookList copied the array.
  list->RemoveAll();
  const RCPtr<LookList> rows = RowsToList();
  for (uint32_t i = 0; i < rows->GetCount(); ++i) list->Add(rows->GetAt(i));
  return 0;
}

ZQRESULT LEditLookListDlg::InsertLook() {
  const int32_t s = GetSelectedRow();
  if (s < 0) return E_FAIL;
  // Read from the rows and not from m_entries, which would lose choices made since the last
  // rebuild. With rows A, B, C and row 1 selected, the result is A, B, B, C.
  const RCPtr<LookList> list = RowsToList();
  // The copy goes after the entry: the selected row keeps the entry it showed.
  list->InsertAt(uint32_t(s) + 1, CopyEntry(list->GetAt(uint32_t(s))));
  ShowList(list);
  SelectRow(s);
  return 0;
}

ZQRESULT LEditLookListDlg::RemoveLook() {
  const int32_t s = GetSelectedRow();
  // The list keeps one entry at least: a control needs its look 0.
  if (s < 0 || GetRowCount() <= 1) return E_FAIL;
  const RCPtr<LookList> list = RowsToList();
  RCPtr<LLookDescriptor> removed;
  list->RemoveItem(uint32_t(s), removed);
  ShowList(list);
  // Selects the row that moved up into the gap, or the new last row when the last one was removed.
  SelectRow(s);
  return 0;
}

ZQRESULT LEditLookListDlg::CopyLook(int32_t source, int32_t target) {
  const int32_t count = GetRowCount();
  // Also refuses the -1 that OnMenuCommand passes when nothing is selected or the notification
  // carries no index.
  if (source < 0 || target < 0 || source >= count || target >= count) return E_INVALIDARG;
  const int32_t selected = GetSelectedRow();
  const RCPtr<LookList> list = RowsToList();
  // Assigns through the reference into the list, so the target's entry and its overrides are
  // replaced as a whole. A copy is stored so that the two rows do not share one entry.
  list->GetAt(uint32_t(target)) = CopyEntry(list->GetAt(uint32_t(source)));
  ShowList(list);
  if (selected >= 0) SelectRow(selected);
  return 0;
}

ZQRESULT LEditLookListDlg::CreateContextMenu(RCPtr<LMenuDescriptor>& menu) {
  menu = RCPtr<LMenuDescriptor>(new LMenuDescriptor());
  const int32_t selected = GetSelectedRow();
  // Without a selection the menu stays empty, as each command acts on the selected row.
  if (selected < 0) return 0;
  const int32_t count = GetRowCount();
  menu->InsertNewItem(0, WideString(u"Insert After"), WideString(NID_INSERT_LOOK_REQ), true, false);
  menu->InsertNewItem(1, WideString(u"Remove Selected"), WideString(NID_REMOVE_LOOK_REQ), count > 1,
                      false);
  if (count == 0) return 0;
  menu->InsertSeparator(2);
  const struct {
    const char16_t* label;
    const char16_t* command;
  } copies[] = {{u"Copy Look To (Replaces Look)", NID_COPY_TO_LOOK_REQ},
                {u"Copy Look From (Replaces Look)", NID_COPY_FROM_LOOK_REQ}};
  // Positions 0 and 1 hold the plain commands and 2 the separator, so the submenus go to 3 and 4.
  uint32_t position = 3;
  for (const auto& c : copies) {
    const RCPtr<LMenuItemDescriptor> sub(
        new LMenuItemDescriptor(WideString(c.label), WideString(), true, false, false));
    // One item per row, in row order from 0: OnMenuCommand takes the activated item's index as the
    // row number, so leaving a row out would shift the ones after it. The selected row is
    // therefore listed but disabled.
    for (int32_t row = 0; row < count; ++row) {
      sub->InsertNewItem(uint32_t(row), m_table->GetItemText(0, uint32_t(row)),
                         WideString(c.command), row != selected, false);
    }
    menu->InsertItem(position++, sub);
  }
  return 0;
}

NHRESULT LEditLookListDlg::OnButtonClick(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr&) {
  if (!m_addButton.IsNull() && distributor.Get() == m_addButton.Get()) {
    InsertLook();
  } else if (!m_removeButton.IsNull() && distributor.Get() == m_removeButton.Get()) {
    RemoveLook();
  }
  return 1;
}

NHRESULT LEditLookListDlg::OnItemRightClick(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification) {
  // The clicked row becomes the menu's row: the list selects on a left press only, and the
  // menu acts on the selection.
  const auto* at = notification.IsNull() ? nullptr
                                         : dynamic_cast<const LColumnRowParam*>(
                                               notification->GetParameter().Get());
  // A click outside the rows keeps the current selection, and the menu opens for that.
  if (at != nullptr && at->second >= 0 && at->second < GetRowCount()) SelectRow(at->second);
  RCPtr<LMenuDescriptor> menu;
  CreateContextMenu(menu);
  ShowContextMenu(menu);
  return 1;
}

NHRESULT LEditLookListDlg::OnMenuCommand(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr& notification) {
  if (notification.IsNull()) return 1;
  const WideString& name = notification->GetNotificationName();
  const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
  // Stays -1 for a parameter of another kind. Insert and remove do not use it, and CopyLook
  // refuses it.
  const int32_t index = param != nullptr ? param->mIndex : -1;
  if (name == WideString(NID_INSERT_LOOK_REQ)) {
    InsertLook();
  } else if (name == WideString(NID_REMOVE_LOOK_REQ)) {
    RemoveLook();
  } else if (name == WideString(NID_COPY_TO_LOOK_REQ)) {
    // Copying to takes the selected row as the source; copying from, below, takes it as the
    // target. The index from the submenu is the other row.
    CopyLook(GetSelectedRow(), index);
  } else if (name == WideString(NID_COPY_FROM_LOOK_REQ)) {
    CopyLook(index, GetSelectedRow());
  }
  return 1;
}

}  // namespace ZQ
