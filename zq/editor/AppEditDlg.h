// AppEditDlg.h: LAppEditDlg, the application editor: the skin editor's main window. It edits a
// working copy of the control factory's application descriptor (each change goes to the
// factory at once, and the running windows are rebuilt when the change is in the skin they
// show); its text as the skin file would hold it, taken at opening and after each write,
// tells whether there are unsaved changes ("(*)" in the title). Closing closes the open control
// editors first, then asks to save; the program's exit asks the editor to close
// (IExitConsent). At most one exists.
//
// The menu bar ("mainMenu"): its commands come through the root window. Menu 1's second item
// holds one go-to-child item per child of the selected skin (the control editor opens on the
// child's descriptor); the other commands write the skin files and export or import the string
// tables.
//
// RegisterAppEditorClasses registers the application editor's dialog classes with a factory.
//
// Threads: the user-interface thread.
#pragma once

#include <memory>
#include <string>

#include "zq/app/FrameworkApp.h"
#include "zq/control/ControlHandlerMap.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/Dialog.h"
#include "zq/controls/MainMenu.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/AppChildrenPanel.h"
#include "zq/editor/AppSkinsPanel.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ {

class LControlEditDlg;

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
  void OnRootWindowAttached() override;
  // NID_MENU_GOTO_CHILD is enabled exactly when the selected skin has children,
  // NID_MENU_GOTO_STRING_TABLE_EDITOR always; other items keep their state. 0.
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                          const WideString& notification, MenuItemState& state) override;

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
  // Opens the control editor on the selected skin's child `name`: on its running control when
  // the shown skin is edited and a window's root control has that name; else on the child's
  // descriptor, with a window made for it first when `showControl` (edited live when the
  // window has a control). Null when the selected skin has no such child.
  RCPtr<LControlEditDlg> OpenControlEditor(const WideString& name, bool showControl);
  void UpdateTitle();
  bool HasUnsavedChanges() const;

  const RCPtr<LApplicationDescriptor>& GetWorkingCopy() const { return m_edited; }
  const RCPtr<LAppSkin>& GetSelectedSkin() const { return m_selected; }
  const RCPtr<LAppSkinsPanel>& GetSkinsPanel() const { return m_skins; }
  const RCPtr<LAppChildrenPanel>& GetChildrenPanel() const { return m_children; }
  const RCPtr<LMainMenu>& GetMainMenu() const { return m_mainMenu; }
  // The control names of the selected skin's children, in the order of the go-to-child items.
  const WideStringArray& GetChildNames() const { return m_childNames; }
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
  NHRESULT OnMenuGotoChild(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnMenuFileExport(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnMenuExportStrings(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  NHRESULT OnMenuImportStrings(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&);
  void RebuildChildrenMenu();

  std::unique_ptr<LControlHandlerMap<LAppEditDlg>> m_handlers;
  RCPtr<LTextBox> m_textBox;
  RCPtr<LAppSkinsPanel> m_skins;
  RCPtr<LAppChildrenPanel> m_children;
  RCPtr<LMainMenu> m_mainMenu;
  WideStringArray m_childNames;
  RCPtr<LApplicationDescriptor> m_edited;
  std::string m_saved;  // the working copy as written at the last save or at opening
  RCPtr<LAppSkin> m_selected;
  bool m_editingActiveSkin = false;
  bool m_modified = false;
  bool m_updating = false;
};

}  // namespace ZQ
