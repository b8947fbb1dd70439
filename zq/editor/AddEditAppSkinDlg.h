// AddEditAppSkinDlg.h: LAddEditAppSkinDlg, the modal dialog in which the developer types the
// name and the suffixes (one line, "." between them) of an application skin, new or existing.
// The skins panel hands it the names of all skins and the index of the edited one (-1: a new
// skin), runs it and, after OK, reads the name back.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <vector>

#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/TextBox.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

class LAddEditAppSkinDlg final : public LDialog {
 public:
  static constexpr char16_t kClassName[] = u"Framework.Skinning.DialogAddEditSkin";
  static constexpr char16_t kControlName[] = u"dialogAddEditSkin";

  LAddEditAppSkinDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name) {}
  ~LAddEditAppSkinDlg() override;

  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;

  // The names of all skins, and the index of the skin to edit (-1: add; the caption and the
  // texts stay the skin's, E_FAIL). Editing: the caption is the string "LABEL_EDIT_SKIN_DIALOG";
  // E_FAIL for an index outside the names, else the boxes show that skin's name and suffixes.
  ZQRESULT SetAppSkinNames(const std::vector<AppSkinName>& names, int32_t index);
  // The typed name and suffixes: E_FAIL without the boxes or for an empty name.
  ZQRESULT GetAppSkinName(AppSkinName& out) const;

 private:
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);

  std::unique_ptr<LControlHandlerMap<LAddEditAppSkinDlg>> m_handlers;
  RCPtr<LTextBox> m_nameBox;
  RCPtr<LTextBox> m_suffixBox;
  std::vector<AppSkinName> m_names;
  int32_t m_edited = -1;
};

}  // namespace ZQ
