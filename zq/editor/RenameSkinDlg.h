// RenameSkinDlg.h: the editor's dialog that asks for a new name for a named skin component (a
// visual part, a non-client list, a look, a control's skin or a control class). It shows the
// current name read-only, takes a new one, and enables OK only for a name that is not empty (nor
// blanks only) and equals none of the existing names exactly (letter case counts). On request it
// also offers three choices: rename every use (0, chosen at start), branch a copy under the new
// name (1), or branch and revert all other uses (2); the branch choice wins over the revert
// choice, which wins over the rename. The caller performs the rename or branch.
//
// The title is "Rename/Branch Skin" while the choices show, else "Rename " and the caller's
// word for the component; it follows SetCurrentName and ShowBranchOptions. While the choices
// are hidden the window leaves out their band: the controls below them move up and the window
// shrinks by as much.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <vector>

#include "zq/base/StringArray.h"
#include "zq/controls/Button.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/TextBox.h"

namespace ZQ {

class LRenameSkinDlg : public LDialog {
 public:
  LRenameSkinDlg(const ControlRCPtr& parent, const WideString& name);
  ~LRenameSkinDlg() override;

  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  // The dialog's failure unchanged; else 0 with the rename choice on and OK disabled.
  ZQRESULT Initialize() override;
  // Sets the title.
  void OnRootWindowAttached() override;

  // Hides the choices, keeps the kind and the names, shows the current name: the text box's
  // result.
  ZQRESULT SetCurrentName(const WideString& kind, const WideString& currentName,
                          const WideStringArray& existingNames);
  // Shows or hides the three choices together.
  void ShowBranchOptions(bool show);
  // The new name: 0, or E_FAIL when it is an existing name (handed out all the same).
  ZQRESULT GetNewName(WideString& name) const;
  // The choice (always set) and the new name: 0, or E_FAIL (name unchanged) when it is an
  // existing name.
  ZQRESULT GetNewNameAndChoice(WideString& name, int32_t& choice) const;
  // Whether `name` is acceptable as the new name: not empty nor only blanks, and none of the
  // existing names.
  bool IsAcceptableName(const WideString& name) const;

  const RCPtr<LTextBox>& GetCurrentNameBox() const { return m_currentName; }
  const RCPtr<LTextBox>& GetNewNameBox() const { return m_newName; }
  const RCPtr<LButton>& GetRenameAllButton() const { return m_renameAll; }
  const RCPtr<LButton>& GetBranchButton() const { return m_branch; }
  const RCPtr<LButton>& GetBranchAndRevertButton() const { return m_branchAndRevert; }
  const RCPtr<LButton>& GetOkButton() const { return m_ok; }

 private:
  NHRESULT OnNewNameChange(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  bool IsTaken(const WideString& name) const;
  void UpdateTitle();
  // Leaves the choices' band out of the window while they are hidden, gives it back when they
  // show (see FitToChoices in the source).
  void FitToChoices();

  std::unique_ptr<LNotificationHandler<LRenameSkinDlg>> m_handler;
  RCPtr<LTextBox> m_currentName;
  RCPtr<LTextBox> m_newName;
  RCPtr<LButton> m_renameAll;
  RCPtr<LButton> m_branch;
  RCPtr<LButton> m_branchAndRevert;
  RCPtr<LButton> m_ok;
  WideString m_kind;
  WideStringArray m_existingNames;
  // While the choices are hidden: the controls below them, moved up by the band.
  std::vector<ControlRCPtr> m_moved;
  double m_bandRemoved = 0.0;
};

}  // namespace ZQ
