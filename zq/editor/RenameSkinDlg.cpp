#include "zq/editor/RenameSkinDlg.h"

#include "zq/controls/HandlerDispatch.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

LRenameSkinDlg::LRenameSkinDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name) {}

LRenameSkinDlg::~LRenameSkinDlg() {
  if (m_handler) m_handler->ClearOwner();
}

NHRESULT LRenameSkinDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handler, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LRenameSkinDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                               NotificationID id) {
  if (m_handler) m_handler->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

ZQRESULT LRenameSkinDlg::Initialize() {
  const ZQRESULT result = LDialog::Initialize();
  if (Failed(result)) return result;
  m_handler = std::make_unique<LNotificationHandler<LRenameSkinDlg>>(this);
  m_currentName = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxCurrentSkinName")));
  if (!m_currentName.IsNull()) m_currentName->SetReadOnly(true);
  m_newName = RCPtr<LTextBox>::Downcast(GetChild(WideString(u"textBoxNewSkinName")));
  if (!m_newName.IsNull()) {
    m_handler->RegisterForNotification(&LRenameSkinDlg::OnNewNameChange,
                                       NotificationDistributorRCPtr(m_newName.Get()),
                                       NID_TEXTBOX_TEXT_CHANGE);
  }
  m_renameAll = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonRenameAllInstances")));
  m_branch = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonBranchToNewSkin")));
  m_branchAndRevert =
      RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonBranchAndRevertAllOthers")));
  if (!m_renameAll.IsNull()) m_renameAll->SetChecked(true);
  m_ok = RCPtr<LButton>::Downcast(GetChild(WideString(u"buttonOK")));
  if (!m_ok.IsNull()) m_ok->SetEnabled(false);
  UpdateTitle();
  return 0;
}

void LRenameSkinDlg::OnRootWindowAttached() {
  UpdateTitle();
  LDialog::OnRootWindowAttached();
}

void LRenameSkinDlg::UpdateTitle() {
  const RCPtr<LControlRootWindow>& window = GetRootWindow();
  // Before Initialize (the window attaches first) there is no button to tell: the title stays.
  if (window.IsNull() || m_branch.IsNull()) return;
  const bool branching = m_branch->IsVisible(false);
  const WideString title =
      branching ? WideString(u"Rename/Branch Skin") : WideString(u"Rename ") + m_kind;
  SetText(title);
  window->SetTitle(title);
}

ZQRESULT LRenameSkinDlg::SetCurrentName(const WideString& kind, const WideString& currentName,
                                        const WideStringArray& existingNames) {
  for (const RCPtr<LButton>& button : {m_renameAll, m_branch, m_branchAndRevert}) {
    if (!button.IsNull()) button->SetVisible(false);
  }
  m_kind = kind;
  if (&existingNames != &m_existingNames) {
    m_existingNames.RemoveAll();
    for (uint32_t i = 0; i < existingNames.GetCount(); ++i)
      m_existingNames.Add(existingNames.GetAt(i));
  }
  UpdateTitle();
  // The OK button follows the names now in force.
  if (!m_ok.IsNull() && !m_newName.IsNull()) {
    m_ok->SetEnabled(IsAcceptableName(m_newName->GetLabelText()));
  }
  return m_currentName.IsNull() ? E_FAIL : m_currentName->SetText(currentName);
}

void LRenameSkinDlg::ShowBranchOptions(bool show) {
  for (const RCPtr<LButton>& button : {m_renameAll, m_branch, m_branchAndRevert}) {
    if (!button.IsNull()) button->SetVisible(show);
  }
  UpdateTitle();
}

bool LRenameSkinDlg::IsTaken(const WideString& name) const {
  for (uint32_t i = 0; i < m_existingNames.GetCount(); ++i) {
    if (m_existingNames.GetAt(i) == name) return true;
  }
  return false;
}

bool LRenameSkinDlg::IsAcceptableName(const WideString& name) const {
  return !name.IsEmpty() && !IsTaken(name);
}

NHRESULT LRenameSkinDlg::OnNewNameChange(const NotificationDistributorRCPtr&,
                                         const ConstNotificationRCPtr&) {
  if (!m_ok.IsNull() && !m_newName.IsNull()) {
    m_ok->SetEnabled(IsAcceptableName(m_newName->GetLabelText()));
  }
  return 1;
}

ZQRESULT LRenameSkinDlg::GetNewName(WideString& name) const {
  name = m_newName.IsNull() ? WideString() : m_newName->GetLabelText();
  return IsTaken(name) ? E_FAIL : 0;
}

ZQRESULT LRenameSkinDlg::GetNewNameAndChoice(WideString& name, int32_t& choice) const {
  choice = !m_branch.IsNull() && m_branch->IsOn()                     ? 1
           : !m_branchAndRevert.IsNull() && m_branchAndRevert->IsOn() ? 2
                                                                      : 0;
  const WideString entered = m_newName.IsNull() ? WideString() : m_newName->GetLabelText();
  if (IsTaken(entered)) return E_FAIL;
  name = entered;
  return 0;
}

}  // namespace ZQ
