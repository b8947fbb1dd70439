// ControlEditor.h: ZQ::LControlEditDlg, the skin editor's window for one control
// ("Framework.Skinning.ControlEditorDialog", the control "dialogControlEditor" of the editor's
// skin). It edits a private copy of a control descriptor (the working descriptor) on three
// pages (class, layout, look list), applies every change at once to the running control, to
// the application descriptor and to the other open editors, and keeps a baseline copy against
// which unsaved edits are seen. Several editors may be open, one per editor key (the skin that
// defines the control and its control name); the process-wide list of open editors does not
// keep them alive. When the last editor closes with unsaved edits (its own or those of editors
// closed before it), one question offers to save the skin files.
//
// The rename and branch dialog, the look-list dialog, the save of the skin files and the
// application editor belong to other parts of the skin editor: the control editor reaches them
// through IControlEditorServices, which a program (or a test) installs.
//
// Threads: the user-interface thread (the list of open editors has no lock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "zq/base/StringArray.h"
#include "zq/controls/Dialog.h"
#include "zq/editor/ControlStringPropertyPanel.h"
#include "zq/editor/FontSelectionPanel.h"
#include "zq/editor/LookEditPanel.h"
#include "zq/editor/SizeOrPositionPanel.h"
#include "zq/notification/NotificationHandler.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/MenuDescriptor.h"

namespace ZQ {

class LControlEditDlg;
class LControlFactory;

// The skin editor's other dialogs and actions, as the control editor uses them.
class IControlEditorServices {
 public:
  struct Rename {
    WideString name;
    // For skins: 0 rename all instances, 1 branch to a new skin, 2 branch and revert all
    // others; 0 for the other kinds.
    int32_t operation = 0;
  };
  virtual ~IControlEditorServices() = default;
  // The rename (or branch) dialog run modally over the editor for a component of `kind`
  // ("Skin", "Control Class", "Look") named `current`, refusing the `taken` names; the three
  // skin operations are offered when `operations` is set. Nothing when it was not confirmed.
  virtual std::optional<Rename> RunRenameDialog(LControlEditDlg& editor, const WideString& kind,
                                                const WideString& current,
                                                const WideStringArray& taken, bool operations) = 0;
  // The look-list dialog run modally over the editor with its title, the list and the running
  // control (may be null): the edited list (a new object) when confirmed, else null.
  virtual RCPtr<LookList> RunLookListDialog(LControlEditDlg& editor, const WideString& title,
                                            const RCPtr<LookList>& looks,
                                            const ControlRCPtr& runtime) = 0;
  // Saves the skin files; a successful save announces NID_APP_EDITS_EXPORTED on the
  // application notification centre. E_FAIL when nothing could save.
  virtual ZQRESULT SaveEdits() = 0;
  // Opens (or shows) the application editor.
  virtual void OpenApplicationEditor() = 0;
};

// The services the control editors use (null: none; the dialogs then confirm nothing, a save
// fails and the application editor opens through OpenSkinEditor). Not owned.
void SetControlEditorServices(IControlEditorServices* services);
IControlEditorServices* GetControlEditorServices();

class LControlEditDlg : public LDialog {
 public:
  static constexpr char16_t kTypeName[] = u"Framework.Skinning.ControlEditorDialog";
  static constexpr char16_t kDescriptorName[] = u"dialogControlEditor";

  LControlEditDlg(const ControlRCPtr& parent, const WideString& name);
  ~LControlEditDlg() override;

  // Registers the class's create function under kTypeName (S_FALSE when it is there already).
  static ZQRESULT RegisterClass(LControlFactory& factory);

  // ---- Opening, finding and closing editors.
  // The editor of the running control, opened when there is none (the open one comes to the
  // front); null for a null control or when no editor window can be made.
  static RCPtr<LControlEditDlg> OpenForControl(const ControlRCPtr& control);
  // The editor of the descriptor, opened with these ancestor names when there is none (the
  // open one is shown); null for a null descriptor or when no window can be made.
  static RCPtr<LControlEditDlg> OpenForDescriptor(const RCPtr<LControlDescriptor>& descriptor,
                                                  const WideStringArray& ancestors);
  static RCPtr<LControlEditDlg> FindForControl(const ControlRCPtr& control);
  // "<owner class or ROOT|><skin name>|<control name>" of the descriptor's control identifier;
  // empty for no descriptor.
  static WideString GetEditorKey(const LControlDescriptor* descriptor);
  // Closes every open editor, the last opened first: false at once when one has a modal
  // dialog running over it (that dialog comes to the front) or refuses to close.
  static bool CloseAll();
  static bool IsAnyOpen();
  static uint32_t GetOpenEditorCount();
  // The editors closed with unsaved edits since the last save (their keys).
  static const WideStringArray& GetEditedControls();

  // ---- The control's side.
  ZQRESULT Initialize() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  ZQRESULT OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                 NotificationID id) override;
  void OnRootWindowAttached() override;
  // A window that goes without a close takes the editor out of the list of open editors.
  void OnRootWindowDetached() override;
  // NID_MENU_GOTO_CHILD is enabled exactly when the edited control has sub-controls; other
  // items keep their state. 0.
  ZQRESULT UpdateMenuItem(const RCPtr<LMenuDescriptor>& menu, uint32_t item,
                          const WideString& notification, MenuItemState& state) override;
  void OnDialogClosed() override;
  ZQRESULT ReleaseInternalReferences() override;

  // ---- What is edited.
  const WideString& GetKey() const { return mEditorKey; }
  const ControlRCPtr& GetRuntimeControl() const { return mRuntime; }
  const RCPtr<LControlDescriptor>& GetWorkingDescriptor() const { return mWorking; }
  const RCPtr<LControlDescriptor>& GetBaselineDescriptor() const { return mBaseline; }
  const WideStringArray& GetAncestorNames() const { return mAncestorNames; }
  const WideStringArray& GetChildNames() const { return mChildNames; }
  bool HasUnsavedEdits() const;
  const WideString& GetTitle() const { return mTitle; }
  // The editor's navigation menu (the menu bar's second menu): item 0 goes to the parent,
  // item 1 holds one go-to-child item per sub-control, nested.
  const RCPtr<LMenuDescriptor>& GetNavigationMenu() const { return mNavigationMenu; }

  // Loads a private copy of the descriptor that defines `descriptor` into every page: E_FAIL
  // for null or when the application descriptor does not hold it (nothing loaded).
  ZQRESULT SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor);
  // The running control being edited (null: none); rewrites the information label.
  ZQRESULT SetRuntimeControl(const ControlRCPtr& control);
  // The baseline becomes a copy of the working descriptor; the title loses its mark.
  void TakeSnapshot();
  // Sets the window title: "(*n) " while there are unsaved edits, then "ROOT" or the text of
  // the descriptor's skin identifier, " : ", the class name, " : ", the control name.
  ZQRESULT UpdateTitle(uint32_t count);

  // ---- Navigation.
  NHRESULT OnGotoMenuCommand(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnFileExport(const NotificationDistributorRCPtr& distributor,
                        const ConstNotificationRCPtr& notification);
  RCPtr<LControlEditDlg> OpenChildFromMenuItem(const RCPtr<LMenuDescriptor>& item);
  RCPtr<LControlEditDlg> OpenChildEditor(const WideString& name);
  static void RebuildAncestorNames(const ControlRCPtr& control, WideStringArray& names);
  static void AddChildMenuItems(LMenuDescriptor& menu, const LControlDescriptor& descriptor);

  // ---- Apply.
  // Applies the pages (reloading them afterwards when `reload`): the handler's result.
  NHRESULT RequestUpdate(bool reload);
  // Brings every other live copy of the working descriptor (and of its skin) in line with it;
  // the number of control descriptors so updated.
  int32_t PropagateEdits();
  NHRESULT OnValueChange(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  NHRESULT OnControlEditRequest(const NotificationDistributorRCPtr& distributor,
                                const ConstNotificationRCPtr& notification);

  // ---- The look-list page and the rename commands.
  ZQRESULT FillLookListTab();
  NHRESULT OnEditorCommand(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnLookTabSelected(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  NHRESULT OnRenameComponent(const NotificationDistributorRCPtr& distributor,
                             const ConstNotificationRCPtr& notification);
  // A look page's request (the page is the parameter): its text goes to every look index,
  // as each entry's text override from the overrides page, as the text of each entry's
  // shared look from the shared-look page; then one apply. 0.
  NHRESULT OnCopyTextDescriptorRequest(const NotificationDistributorRCPtr& distributor,
                                       const ConstNotificationRCPtr& notification);
  // The commands of the page's controls.
  void SwitchSkin(const WideString& skinName);
  void EditLookList();
  void RenameOrBranchSkin();
  void RenameControlClass();
  void RenameSharedLook();
  // Copies the text of the look-list entry `from` to every entry: as a text override of each
  // entry (`asOverride`), or as the text of a new shared look per entry that keeps each
  // entry's overrides. E_INVALIDARG without a working skin or such an entry.
  ZQRESULT CopyTextToAllLooks(uint32_t from, bool asOverride);
  int32_t GetSelectedLookIndex() const { return mSelectedLook; }

  // ---- Fonts.
  void GetInheritedFonts(RCPtr<LFontDescriptor>& inherited, RCPtr<LFontDescriptor>& base) const;
  RCPtr<LFontDescriptor> GetEffectiveFont() const;

 private:
  using Handlers = LNotificationHandler<LControlEditDlg>;
  NHRESULT OnDialogClosing(const NotificationDistributorRCPtr& distributor,
                           const ConstNotificationRCPtr& notification);
  NHRESULT OnAppEditsExported(const NotificationDistributorRCPtr& distributor,
                              const ConstNotificationRCPtr& notification);
  void Register(Handlers::Handler handler, const ControlRCPtr& distributor, const char16_t* id);
  NHRESULT OnTabSelected(const NotificationDistributorRCPtr& distributor,
                         const ConstNotificationRCPtr& notification);
  void UpdateInfoLabel();
  void LoadLayoutPanels(bool topLevel);
  void LoadFontPanel(bool topLevel);
  void ApplyFontPanel();
  void RefreshChildNames();
  void RebuildNavigationMenu();
  void ApplyLayoutPage();
  void ApplyToRuntimeControl(int32_t& count);
  void ShowLook(int32_t index);
  void LoadLookPages();
  void ApplyLookPages();
  ZQRESULT CopyTextToLooks(const RCPtr<LLookTextDescriptor>& text, bool asOverride);
  void ShowSelectedLookName();
  void FillLookSelection();
  RCPtr<LSkinDescriptor> WorkingSkin() const;
  static void RefreshEditorKeys();
  WideString WorkingSkinName() const;
  static RCPtr<LControlEditDlg> Open(const RCPtr<LControlDescriptor>& descriptor,
                                     const ControlRCPtr& control, const WideStringArray* ancestors);

  std::unique_ptr<Handlers> mHandlers;
  ControlRCPtr mRuntime;
  RCPtr<LControlDescriptor> mBaseline;
  RCPtr<LControlDescriptor> mWorking;
  WideStringArray mChildNames;
  WideString mEditorKey;
  WideString mTitle;
  RCPtr<LMenuDescriptor> mNavigationMenu;
  // The pages' children found by name (null when the skin lacks one or it has another class).
  ControlRCPtr mMainMenu, mTabControl, mClassPage, mLayoutPage, mLookListPage;
  ControlRCPtr mFlagButtons[4];  // clip to parent, visible, enabled, scaled
  RCPtr<LFontSelectionPanel> mFontPanel;
  // x max, x min, x position, x size, then the same for y (null: not such a panel).
  RCPtr<LSizeOrPositionPanel> mSizePanels[8];
  ControlRCPtr mClassNameBox, mRenameClassButton;
  RCPtr<LControlEditStringPropertyPanel> mCreateParamsPanel, mStringsPanel, mChildrenPanel;
  RCPtr<LStringTable> mStringTable;
  RCPtr<LCreateParamTable> mCreateParams;
  ControlRCPtr mLabelNumLooks, mSkinBox, mSuffixBox, mExternalFileButton, mSelectLookPanel,
      mEditLookListButton, mRenameSkinButton, mSelectedLookBox, mLookNameBox, mLookTabs, mInfoLabel;
  // The look pages: the selected entry's shared look and its overrides (null: not such a
  // panel).
  RCPtr<LLookEditPanel> mOriginalLook, mOverrideLook;
  WideStringArray mAncestorNames;
  int32_t mSelectedLook = -1;  // the look index the look pages show (-1: none)
  bool mUpdating = false;
  uint32_t mTitleCount = 0;     // the count of the title's "(*n) " mark, kept across reloads
  bool mTargetCounted = false;  // the look box's context-menu target is this editor
};

}  // namespace ZQ
