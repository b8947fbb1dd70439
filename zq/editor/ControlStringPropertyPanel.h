// ControlStringPropertyPanel.h: ZQ::LControlEditStringPropertyPanel, the editor's list panel
// with Add, Edit and Remove buttons. Its skin chooses the role: "buttonAddCreateParam" makes
// it the panel of a control's create-parameter table (one row per parameter: id, value);
// "buttonAddStringTableEntry" the string-table panel; else the child-view panel.
//
// Built so far: the create-parameter role. The panel edits the table it was given in place
// (Add and Edit through the "dialogAddEditCreateParam" dialog, Remove after a Yes/No message
// box) and sends NID_VALUE_CHANGE (no parameter) once after each edit; loading sends nothing.
// The string-table and child-view roles are recognised but have no setters yet.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/controls/Button.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/Panel.h"
#include "zq/skin/CreateParamTable.h"

namespace ZQ {

class LControlEditStringPropertyPanel : public LPanel {
 public:
  enum Role : int32_t { kCreateParams = 0, kStringTable = 1, kChildView = 2 };

  LControlEditStringPropertyPanel(const ControlRCPtr& parent, const WideString& name);
  ~LControlEditStringPropertyPanel() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The panel's failure unchanged; E_FAIL when a control of its role is missing.
  ZQRESULT Initialize() override;

  // E_INVALIDARG for null; keeps the table (also for a wrong role), then E_FAIL unless the
  // role is create parameters; else fills the list. 0.
  ZQRESULT SetCreateParamTable(const RCPtr<LCreateParamTable>& table);
  const RCPtr<LCreateParamTable>& GetCreateParamTable() const { return m_params; }

  int32_t GetRole() const { return m_role; }
  RCPtr<LButton> addButton, editButton, removeButton;
  RCPtr<LMultiColumnListBox> list;

 private:
  NHRESULT OnButtonLeftClick(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnListSelectionChange(const NotificationDistributorRCPtr& distributor,
                                 const ConstNotificationRCPtr& notification);
  void Fill();
  void SelectRow(int32_t row);
  void Edited();
  void RemoveSelectedParam();
  void AddOrEditParam(bool edit);

  std::unique_ptr<LNotificationHandler<LControlEditStringPropertyPanel>> m_handler;
  int32_t m_role = kChildView;
  RCPtr<LCreateParamTable> m_params;
  bool m_updating = false;
};

}  // namespace ZQ
