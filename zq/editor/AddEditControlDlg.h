// AddEditControlDlg.h: LAddEditControlDlg, the modal dialog in which the developer chooses the
// class, the control name (ASCII letters and digits) and the skin of a child control to add or
// change. OK is enabled while the name is not empty and no other child has it (letter case
// aside); the close with OK is refused without a class, a name, or a skin while the class has
// skins. The caller reads the result after OK and changes the descriptors itself.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/base/StringArray.h"
#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LAddEditControlDlg : public LDialog {
 public:
  static constexpr char16_t kClassName[] = u"Framework.Skinning.DialogAddEditChildControl";
  static constexpr char16_t kControlName[] = u"dialogAddEditChildControl";

  LAddEditControlDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name) {}
  ~LAddEditControlDlg() override;

  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // Edit mode for the child (class, name): the caption "LABEL_EDIT_CHILD_DIALOG", the class
  // chosen (added when the list lacks it), the name filled in. E_FAIL for an empty argument.
  ZQRESULT SetForEdit(const WideString& className, const WideString& controlName);
  // Selects the skin: S_FALSE for an empty name, E_FAIL when the list lacks it (the first
  // skin is selected), S_OK.
  ZQRESULT SelectSkin(const WideString& skinName);
  // The names of the other children; in edit mode the edited child's own name is not a clash.
  ZQRESULT SetExistingNames(const WideStringArray& names);
  // E_FAIL while the class or the name is empty.
  ZQRESULT GetNames(WideString& className, WideString& controlName) const;
  // The selected skin; S_FALSE and empty without one.
  ZQRESULT GetSkinName(WideString& skinName) const;
  // Refills the skin list with the class's skins, the first selected.
  virtual ZQRESULT FillSkinList(const WideString& className);

 private:
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnClassSelectionChange(const NotificationDistributorRCPtr&,
                                  const ConstNotificationRCPtr&);
  NHRESULT OnNameTextChange(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void UpdateOk();

  std::unique_ptr<LControlHandlerMap<LAddEditControlDlg>> m_handlers;
  RCPtr<LComboBox> m_classCombo;
  RCPtr<LTextBox> m_nameBox;
  RCPtr<LListBox> m_skinList;
  WideStringArray m_existing;
  WideString m_editedName;  // in edit mode, the child's name
};

}  // namespace ZQ
