// AppEditDlg.h: LAppEditDlg, the application editor: the skin editor's main window. It edits a
// working copy of the control factory's application descriptor (each change goes to the
// factory at once, and the running windows are rebuilt when the change is in the skin they
// show); a second copy, taken at opening and after each write, tells whether there are unsaved
// changes ("(*)" in the title). Closing asks to save them; the program's exit asks the editor
// to close (IExitConsent). At most one exists.
//
// RegisterAppEditorClasses registers the application editor's dialog classes with a factory.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>

#include "zq/app/FrameworkApp.h"
#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/AppChildrenPanel.h"
#include "zq/editor/AppSkinsPanel.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

ZQRESULT RegisterAppEditorClasses(LControlFactory& factory);
// Whether the root control is one of the editor's windows that keep their skin when the
// application switches skins (the application editor).
bool IsSkinEditorWindow(const ControlRCPtr& root);

class LAppEditDlg final : public LDialog, public IExitConsent {
 public:
  static constexpr char16_t kClassName[] = u"Framework.Skinning.DialogAppSkinEditor";

  LAppEditDlg(const ControlRCPtr& parent, const WideString& name) : LDialog(parent, name) {}
  ~LAppEditDlg() override;

  // Shows the open editor and brings it to the front, or opens one on a fresh working copy of
  // the factory's descriptor; null when it cannot be made (no host, no skin).
  static RCPtr<LAppEditDlg> Open();
  // The open editor, or null.
  static RCPtr<LAppEditDlg> GetOpen();
  // WriteSkinFiles on the open editor: its result, E_FAIL when none is open.
  static ZQRESULT SaveOpenEditor();

  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  void OnDialogClosed() override;

  // Closes with result 0 (asking to save first): false when the close was refused; else the
  // window carries the close out and true.
  bool CloseForExit() override;

  // Writes the factory's descriptor to the skin folder and runs the developer code
  // generators: S_OK; on a failure E_FAIL after an error box, and the edits stay unsaved.
  ZQRESULT WriteSkinFiles();
  // Loads one skin of the working copy as the one edited; whether it is the skin the
  // application shows decides whether edits rebuild the running windows.
  void SelectSkin(const RCPtr<LAppSkin>& skin);
  // The working copy changed (a panel's edit): to the factory, the shown skin again when it
  // is the edited one, the title.
  void ApplyWorkingCopy();
  void TakeSavedSnapshot();
  void UpdateTitle();
  bool HasUnsavedChanges() const;

  const RCPtr<LApplicationDescriptor>& GetWorkingCopy() const { return m_edited; }
  const RCPtr<LAppSkin>& GetSelectedSkin() const { return m_selected; }
  const RCPtr<LAppSkinsPanel>& GetSkinsPanel() const { return m_skins; }
  const RCPtr<LAppChildrenPanel>& GetChildrenPanel() const { return m_children; }
  bool IsEditingActiveSkin() const { return m_editingActiveSkin; }
  // Set by a spreadsheet import that changed entries.
  void SetModified(bool modified) { m_modified = modified; UpdateTitle(); }

 private:
  void Load();
  NHRESULT OnAppNameValidating(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnSkinSelectionChange(const NotificationDistributorRCPtr&,
                                 const ConstNotificationRCPtr&);
  NHRESULT OnDescriptorValueChange(const NotificationDistributorRCPtr&,
                                   const ConstNotificationRCPtr&);
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);

  std::unique_ptr<LControlHandlerMap<LAppEditDlg>> m_handlers;
  RCPtr<LTextBox> m_textBox;
  RCPtr<LAppSkinsPanel> m_skins;
  RCPtr<LAppChildrenPanel> m_children;
  RCPtr<LApplicationDescriptor> m_edited;
  RCPtr<LApplicationDescriptor> m_saved;
  RCPtr<LAppSkin> m_selected;
  bool m_editingActiveSkin = false;
  bool m_modified = false;
  bool m_updating = false;
};

}  // namespace ZQ
