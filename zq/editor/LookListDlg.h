// LookListDlg.h: the editor's dialog for a control's look list: which shared look each look
// index of the control uses, how many indices there are, and copies between indices.
//
// The table shows one row per index: its label (the edited control's name for the index, or
// "Look Index %02u:" without a control) and the look's name, chosen in the row from every
// named look, "< No Look Defined >" first (an empty entry). Row 0 always names a look: it
// offers no "< No Look Defined >" and shows the first look name for an empty entry. Insert
// copies the selected entry after itself, remove takes it out (never the last one), and the
// context menu of a row (the row right-clicked becomes the selected one) copies a whole entry to
// or from another row.
//
// Entries keep what they carry: a row whose look name was not changed gives back its entry as
// it came in (overrides included); insert and copy duplicate the entry, overrides included; only
// a row given another name gets a plain entry of that look (or an empty one for "< No Look
// Defined >" or a name that names no look). The dialog never touches a skin descriptor: its
// opener reads the list after OK.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/Button.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/MenuDescriptor.h"

namespace ZQ {

class LEditLookListDlg : public LDialog {
 public:
  static constexpr char16_t kNoLook[] = u"< No Look Defined >";

  LEditLookListDlg(const ControlRCPtr& parent, const WideString& name);
  ~LEditLookListDlg() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The dialog's result when it fails; E_FAIL when the handler map cannot be made; else the
  // dialog's result.
  ZQRESULT Initialize() override;

  // Keeps the control (may be null) and shows the list (null: none). 0.
  ZQRESULT SetLookList(const RCPtr<LookList>& list, const ControlRCPtr& control);
  // Fills the list from the rows (a new list when the pointer is null). 0.
  ZQRESULT GetLookList(RCPtr<LookList>& list);
  // On the selected row: E_FAIL without one (and, for RemoveLook, with a single row).
  ZQRESULT InsertLook();
  ZQRESULT RemoveLook();
  // Entry `target` becomes a copy of entry `source`; E_INVALIDARG for an index outside.
  ZQRESULT CopyLook(int32_t source, int32_t target);
  // The row context menu; empty when no row is selected. 0.
  ZQRESULT CreateContextMenu(RCPtr<LMenuDescriptor>& menu);

  const RCPtr<LMultiColumnListBox>& GetTable() const { return m_table; }
  const RCPtr<LButton>& GetAddButton() const { return m_addButton; }
  const RCPtr<LButton>& GetRemoveButton() const { return m_removeButton; }

 private:
  NHRESULT OnButtonClick(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  NHRESULT OnItemRightClick(const NotificationDistributorRCPtr& distributor,
                            const ConstNotificationRCPtr& notification);
  NHRESULT OnMenuCommand(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  // The entries of the rows as they stand (see above).
  RCPtr<LookList> RowsToList() const;
  void ShowList(const RCPtr<LookList>& list);
  int32_t GetRowCount() const;
  int32_t GetSelectedRow() const;
  void SelectRow(int32_t row);

  std::unique_ptr<LControlHandlerMap<LEditLookListDlg>> m_handler;
  RCPtr<LButton> m_addButton;
  RCPtr<LButton> m_removeButton;
  RCPtr<LMultiColumnListBox> m_table;
  ControlRCPtr m_control;
  RCPtr<LookList> m_entries;  // what the rows show, row by row
};

}  // namespace ZQ
