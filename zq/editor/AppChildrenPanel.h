// AppChildrenPanel.h: LAppChildrenPanel, the application editor's list of one application
// skin's child controls (class, name) with add, edit and remove. It edits the skin it is given
// in place and reports each change with NID_VALUE_CHANGE. Adding and editing go through the
// add/edit child control dialog. A right click on a row selects it and shows the panel's
// context menu (its string table's CONTEXT_MENU entries), whose commands open the control
// editor on the row's child: NID_MENU_GOTO_CHILD on its descriptor, NID_MENU_GOTO_CONTROL on
// a control made for it in a window of its own.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/Button.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/MultiColumnListBox.h"
#include "zq/controls/Panel.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

class LAppChildrenPanel final : public LPanel {
 public:
  static constexpr char16_t kClassName[] = u"Framework.AppChildrenPanel";

  LAppChildrenPanel(const ControlRCPtr& parent, const WideString& name) : LPanel(parent, name) {}
  ~LAppChildrenPanel() override;

  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // Shows the skin's children (E_INVALIDARG for null), a row selected when there are any.
  ZQRESULT SetAppSkin(const RCPtr<LAppSkin>& skin);
  const RCPtr<LMultiColumnListBox>& GetList() const { return m_list; }

 private:
  NHRESULT OnButtonClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnSelectionChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnItemRightClick(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnMenuCommand(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void UpdateButtons();
  void Remove();
  void AddOrEdit(bool edit);

  std::unique_ptr<LControlHandlerMap<LAppChildrenPanel>> m_handlers;
  RCPtr<LMultiColumnListBox> m_list;
  RCPtr<LButton> m_add, m_edit, m_remove;
  RCPtr<LAppSkin> m_skin;
};

// The skin of a new child: a copy of the class's skin `skinName`, or (empty name) a new skin
// "class:name" of the class whose look list holds the first named shared look (an empty entry
// when there is none).
RCPtr<LSkinDescriptor> MakeChildSkin(const WideString& className, const WideString& controlName,
                                     const WideString& skinName);

}  // namespace ZQ
