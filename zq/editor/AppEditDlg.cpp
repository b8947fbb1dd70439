// AppEditDlg.cpp: the application editor dialog, and the registration of the application
// editor's dialog classes.
#include "zq/editor/AppEditDlg.h"

#include <algorithm>

#include "zq/app/RootWindow.h"
#include "zq/control/ControlFactory.h"
#include "zq/editor/AddEditAppSkinDlg.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/editor/AppSkinEdit.h"
#include "zq/editor/ClassList.h"
#include "zq/editor/ControlEditor.h"
#include "zq/editor/Editor.h"
#include "zq/editor/LocalizationSheet.h"
#include "zq/editor/Skeleton.h"
#include "zq/editor/SkinEditing.h"
#include "zq/editor/SkinFolders.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/controls/PopupMenu.h"
#include "zq/skin/JsonSkinWriter.h"
#include "zq/system/AutoBusyCursor.h"

namespace ZQ {

namespace {

// The open editor, not counted: the editor's window holds it, and the editor clears this when
// it closes or goes.
LAppEditDlg*& OpenEditorSlot() {
  // Handed out by reference, so that Open can set this one pointer and the destructor and
  // OnDialogClosed can clear it.
  static LAppEditDlg* open = nullptr;
  return open;
}

RCPtr<LAppEditDlg> OpenEditor() {
  LAppEditDlg* open = OpenEditorSlot();
  // A dialog that has lost its root window counts as not open, even if the slot still points to
  // it. The result is counted, so the dialog stays alive while a caller uses it.
  if (open == nullptr || open->GetRootWindow().IsNull()) return {};
  return RCPtr<LAppEditDlg>(open);
}

LControlFactory* Factory() {
  // Null when there is no application object, so each caller tests the result.
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetControlFactory() : nullptr;
}

constexpr char16_t kTitle[] = u"Edit Application: ";
constexpr char16_t kUnsaved[] = u"(*)";
constexpr char16_t kSaveQuestion[] =
    u"The Appplication Descriptor has unsaved changes. Would you like to save ?";
constexpr char16_t kSaveCaption[] = u"Save Changes";
constexpr char16_t kSaveFailed[] =
    u"The skin files could not be written; the changes are not saved.";
constexpr char16_t kSaveFailedCaption[] = u"Write Skin Files";

int32_t AskHost(const char16_t* text, const char16_t* caption, uint32_t flags) {
  IEditorHost* host = GetEditorHost();
  // Without a host the answer is cancel. OnDialogClosing then keeps the editor open instead of
  // dropping unsaved changes.
  return host != nullptr ? host->ShowMessageBox(WideString(text), WideString(caption), flags)
                         : kAnswerCancel;
}

}  // namespace

ZQRESULT RegisterAppEditorClasses(LControlFactory& factory) {
  const std::pair<const char16_t*, LControlFactory::CreateFunction> classes[] = {
      {LAppEditDlg::kClassName, &CreateControlOf<LAppEditDlg>},
      {LAddEditAppSkinDlg::kClassName, &CreateControlOf<LAddEditAppSkinDlg>},
      {LAppSkinsPanel::kClassName, &CreateControlOf<LAppSkinsPanel>},
      {LAddEditControlDlg::kClassName, &CreateControlOf<LAddEditControlDlg>},
      {LAppChildrenPanel::kClassName, &CreateControlOf<LAppChildrenPanel>},
  };
  for (const auto& [name, create] : classes) {
    // The first failure ends the loop, and the classes registered before it are not taken back
    // here.
    if (Failed(factory.Register(WideString(name), create))) return E_FAIL;
  }
  return S_OK;
}

bool IsSkinEditorWindow(const ControlRCPtr& root) {
  // A null root gives false, because a dynamic_cast of a null pointer is null.
  return dynamic_cast<const LAppEditDlg*>(root.Get()) != nullptr;
}

LAppEditDlg::~LAppEditDlg() {
  // The slot is compared first because it may by now point to another editor, which must stay
  // registered.
  if (OpenEditorSlot() == this) OpenEditorSlot() = nullptr;
}

RCPtr<LAppEditDlg> LAppEditDlg::GetOpen() { return OpenEditor(); }

// Brings an editor that is already open to the front, with its edits as they are, or builds a new
// one. An empty result means that the host, the factory, the editor's skin, the window or the
// dialog was not to be had.
RCPtr<LAppEditDlg> LAppEditDlg::Open() {
  IEditorHost* host = GetEditorHost();
  LControlFactory* factory = Factory();
  if (host == nullptr || factory == nullptr) return {};
  CAutoBusyCursor busy(u"Loading App Edit Dialog...");
  if (const RCPtr<LAppEditDlg> open = OpenEditor(); !open.IsNull()) {
    host->ShowRootWindow(RCPtr<LRootWindow>::Downcast(open->GetRootWindow()));
    return open;
  }
  // Has to come before the working copy is cloned below, because the copy must contain this skin.
  if (Failed(InstallSkinningAppSkin(*factory))) return {};
  const RCPtr<LRootWindow> window =
      CreateEditorWindow(WideString(u"dialogAppSkinEditor"), true, true, true, false);
  if (window.IsNull()) return {};
  host->ShowRootWindow(window);
  const RCPtr<LAppEditDlg> dialog = RCPtr<LAppEditDlg>::Downcast(window->GetRootControl());
  if (dialog.IsNull()) return {};
  OpenEditorSlot() = dialog.Get();
  // The working copy holds the editor's own skin too (added when the editor opened), so the
  // factory keeps it for the editor's windows when it takes the copy; it is never written.
  dialog->m_edited = CloneApplicationDescriptor(factory->GetApplicationDescriptor().Get());
  dialog->Load();
  return dialog;
}

// Fills the controls from the working copy, selects the skin that the application shows, and takes
// the snapshot last, so that later changes are measured against the state just loaded.
void LAppEditDlg::Load() {
  // While this is set, the handlers for the name, the skin selection and value changes return at
  // once. Without it, filling the controls could be taken for edits by the developer and apply the
  // copy.
  m_updating = true;
  if (!m_textBox.IsNull()) m_textBox->SetText(m_edited->GetName());
  if (!m_skins.IsNull()) m_skins->SetApplicationDescriptor(m_edited);
  m_updating = false;
  const int32_t shown = g_FrameworkApp != nullptr ? g_FrameworkApp->GetSavedSkinIndex() : -1;
  // The index is -1 without an application object, and may lie beyond the skins of the copy. In
  // both cases no skin is selected here.
  if (shown >= 0 && size_t(shown) < m_edited->GetSkins().size()) {
    SelectSkin(m_edited->GetSkins()[size_t(shown)]);
  }
  TakeSavedSnapshot();
}

ZQRESULT LAppEditDlg::SaveOpenEditor() {
  const RCPtr<LAppEditDlg> open = OpenEditor();
  // With no editor open there is nothing to save, and the caller gets E_FAIL. Otherwise the result
  // is that of the write itself.
  return open.IsNull() ? E_FAIL : open->WriteSkinFiles();
}

ZQRESULT LAppEditDlg::Initialize() {
  const ZQRESULT result = LDialog::Initialize();
  m_handlers = std::make_unique<LControlHandlerMap<LAppEditDlg>>(this);
  // The bar asks the editor whether its items are enabled.
  m_mainMenu = RCPtr<LMainMenu>::Downcast(GetChild(WideString(u"mainMenu")));
  if (!m_mainMenu.IsNull()) m_mainMenu->SetItemStateUpdater(GetMenuItemUpdater());
  const ControlRCPtr nameHolder = GetChild(WideString(u"panelAppName"));
  // The text box is a child of the holder panel, so it takes two lookups, each of which may come
  // back null.
  if (!nameHolder.IsNull()) {
    m_textBox = RCPtr<LTextBox>::Downcast(nameHolder->GetChild(WideString(u"textBox")));
  }
  if (!m_textBox.IsNull()) {
    m_handlers->RegisterForNotification(&LAppEditDlg::OnAppNameValidating,
                                        NotificationDistributorRCPtr(m_textBox.Get()),
                                        NID_TEXTBOX_VALIDATING);
  }
  // The panels that change the working copy in place and report it.
  const ControlRCPtr skinAndFont = GetChild(WideString(u"panelSkinAndFont"));
  if (!skinAndFont.IsNull()) {
    m_skins = RCPtr<LAppSkinsPanel>::Downcast(skinAndFont->GetChild(WideString(u"panelSkins")));
  }
  if (!m_skins.IsNull()) {
    m_handlers->RegisterForNotification(&LAppEditDlg::OnSkinSelectionChange,
                                        NotificationDistributorRCPtr(m_skins.Get()),
                                        NID_SELECTION_CHANGE);
  }
  m_children = RCPtr<LAppChildrenPanel>::Downcast(GetChild(WideString(u"panelAppChildren")));
  // All three report through one handler. The string table panel is needed only for this
  // registration, so no member keeps it.
  const ControlRCPtr panels[] = {ControlRCPtr(m_skins.Get()), ControlRCPtr(m_children.Get()),
                                 GetChild(WideString(u"panelStringTable"))};
  for (const ControlRCPtr& panel : panels) {
    if (panel.IsNull()) continue;
    m_handlers->RegisterForNotification(&LAppEditDlg::OnDescriptorValueChange,
                                        NotificationDistributorRCPtr(panel.Get()),
                                        NID_VALUE_CHANGE);
  }
  // The dialog listens to itself here, which gives OnDialogClosing the chance to cancel the close.
  m_handlers->RegisterForNotification(&LAppEditDlg::OnDialogClosing,
                                      NotificationDistributorRCPtr(this), NID_DIALOG_CLOSING);
  return result;
}

NHRESULT LAppEditDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                     const ConstNotificationRCPtr& notification) {
  NHRESULT result;
  if (DispatchToHandlers(m_handlers, IsCreated(), distributor, notification, result)) return result;
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LAppEditDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                            NotificationID id) {
  // The map is created in Initialize and is null before that.
  if (m_handlers) m_handlers->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

void LAppEditDlg::OnDialogClosed() {
  // Cleared on closing and not only in the destructor, because a counted pointer such as the one
  // in CloseForExit can keep a closed dialog alive for a while.
  if (OpenEditorSlot() == this) OpenEditorSlot() = nullptr;
}

void LAppEditDlg::OnRootWindowAttached() {
  // The menu bar's commands come through the root window.
  const RCPtr<LControlRootWindow>& root = GetRootWindow();
  // A cast across to the window's distributor side. It gives null when there is no root window or
  // it is no distributor, and then only the base class call below is made.
  const NotificationDistributorRCPtr d(dynamic_cast<LNotificationDistributor*>(root.Get()));
  if (m_handlers && !d.IsNull()) {
    m_handlers->RegisterForNotification(&LAppEditDlg::OnMenuExportStrings, d,
                                        NID_MENU_GOTO_STRING_TABLE_EDITOR);
    m_handlers->RegisterForNotification(&LAppEditDlg::OnMenuImportStrings, d,
                                        NID_MENU_IMPORT_STRING_TABLES);
    m_handlers->RegisterForNotification(&LAppEditDlg::OnMenuGotoChild, d, NID_MENU_GOTO_CHILD);
    m_handlers->RegisterForNotification(&LAppEditDlg::OnMenuFileExport, d, NID_MENU_FILE_EXPORT);
  }
  LDialog::OnRootWindowAttached();
}

// Decides two commands and leaves the state of the others as it came in. The child command is
// enabled only while the selected skin has children, which covers both the holder item and the
// items in its sub-menu.
ZQRESULT LAppEditDlg::UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t,
                                     const WideString& notification, MenuItemState& state) {
  if (notification.GetView() == std::u16string_view(NID_MENU_GOTO_STRING_TABLE_EDITOR)) {
    state.enabled = true;
  } else if (notification.GetView() == std::u16string_view(NID_MENU_GOTO_CHILD)) {
    state.enabled = m_childNames.GetCount() != 0;
  }
  return 0;
}

// Rebuilds the name array and the sub-menu together, because OnMenuGotoChild uses an item's
// position as an index into m_childNames. A null child takes part with an empty name: children A,
// null, B give the names A, empty, B, and item 2 opens B.
void LAppEditDlg::RebuildChildrenMenu() {
  m_childNames.SetCount(0);
  if (!m_selected.IsNull()) {
    for (const RCPtr<LControlDescriptor>& child : m_selected->GetDescriptors()) {
      m_childNames.InsertAt(m_childNames.GetCount(),
                            child.IsNull() ? WideString() : child->GetControlName());
    }
  }
  // The names are already up to date at this point, even if there is no menu bar or it has no
  // second menu to fill.
  if (m_mainMenu.IsNull() || m_mainMenu->GetTopLevelMenuCount() < 2) return;
  const RCPtr<LMenuDescriptor> source = m_mainMenu->GetMenuDescriptor(1);
  // The changes are made on a clone, which is set back when it is complete, so the bar does not
  // work with a half-built menu.
  const RCPtr<LMenuDescriptor> copy =
      source.IsNull() ? RCPtr<LMenuDescriptor>(new LMenuDescriptor()) : source->Clone();
  // Pads the menu with blank items so that item 1 exists. A menu with one item gets one more, an
  // empty menu gets two.
  while (copy->GetItemCount() < 2) {
    copy->InsertNewItem(copy->GetItemCount(), WideString(), WideString(), true, false);
  }
  // The second item holds the children. It keeps its own command, so that it is disabled
  // like its items while the skin has no children (it opens its sub-menu, it sends nothing).
  const RCPtr<LMenuItemDescriptor>& holder = copy->GetItem(1);
  holder->RemoveAllItems();
  for (uint32_t i = 0; i < m_childNames.GetCount(); ++i) {
    holder->InsertNewItem(i, m_childNames.GetAt(i), WideString(NID_MENU_GOTO_CHILD), true, false);
  }
  m_mainMenu->SetMenuDescriptor(1, copy);
}

// Tries three targets in turn: a live root control of that name, a control newly created in its
// own window, and last the bare descriptor. The result is empty when no skin is selected or the
// skin has no child of that name.
RCPtr<LControlEditDlg> LAppEditDlg::OpenControlEditor(const WideString& name, bool showControl) {
  // The control editors work on the factory's descriptor: the working copy, so that their
  // edits are the editor's edits (seen in "(*)" and saved with the rest).
  if (LControlFactory* factory = Factory();
      factory != nullptr && !m_edited.IsNull() &&
      factory->GetApplicationDescriptor().Get() != m_edited.Get()) {
    factory->SetApplicationDescriptor(m_edited);
  }
  // Live windows are searched only while the selected skin is the one shown, since otherwise a
  // control of the same name would belong to a different skin. A match is used whether or not
  // showControl is set.
  if (m_editingActiveSkin && g_FrameworkApp != nullptr) {
    for (const RCPtr<LRootWindow>& window : g_FrameworkApp->GetRootWindowList()) {
      const ControlRCPtr control = window.IsNull() ? ControlRCPtr() : window->GetRootControl();
      if (!control.IsNull() && control->GetName().GetView() == name.GetView()) {
        return LControlEditDlg::OpenForControl(control);
      }
    }
  }
  if (m_selected.IsNull()) return {};
  const int32_t index = FindAppSkinChild(*m_selected, name);
  if (index < 0) return {};
  const RCPtr<LControlDescriptor> child = m_selected->GetDescriptors()[size_t(index)];
  WideStringArray ancestors;
  ancestors.InsertAt(0, m_selected->GetName().GetFullName());
  // A missing host, or a window without a root control, is not an error: the call falls through
  // and opens the editor on the descriptor.
  if (showControl) {
    if (IEditorHost* host = GetEditorHost()) {
      const RCPtr<LRootWindow> window = host->CreateRootWindow(child, true, true, true, false);
      const ControlRCPtr control = window.IsNull() ? ControlRCPtr() : window->GetRootControl();
      if (!control.IsNull()) {
        host->ShowRootWindow(window);
        return LControlEditDlg::OpenForControl(control);
      }
    }
  }
  return LControlEditDlg::OpenForDescriptor(child, ancestors);
}

NHRESULT LAppEditDlg::OnMenuGotoChild(const NotificationDistributorRCPtr&,
                                      const ConstNotificationRCPtr& notification) {
  const auto* param = notification.IsNull() ? nullptr
                                            : dynamic_cast<const LMenuActivationParam*>(
                                                  notification->GetParameter().Get());
  // Only an item of the children's sub-menu names a child (the holder opens, it sends nothing).
  if (param == nullptr || param->mMenu.IsNull() || param->mIndex < 0 ||
      dynamic_cast<const LMenuItemDescriptor*>(param->mMenu.Get()) == nullptr ||
      uint32_t(param->mIndex) >= param->mMenu->GetItemCount() ||
      uint32_t(param->mIndex) >= m_childNames.GetCount()) {
    return 0;
  }
  // The position alone is not enough, because items of other sub-menus have positions too. The
  // item must also carry the child command before its index is looked up in m_childNames.
  const RCPtr<LMenuItemDescriptor>& item = param->mMenu->GetItem(uint32_t(param->mIndex));
  if (item.IsNull() ||
      item->GetNotificationName().GetView() != std::u16string_view(NID_MENU_GOTO_CHILD)) {
    return 0;
  }
  OpenControlEditor(m_childNames.GetAt(uint32_t(param->mIndex)), false);
  return 0;
}

NHRESULT LAppEditDlg::OnMenuFileExport(const NotificationDistributorRCPtr&,
                                       const ConstNotificationRCPtr&) {
  // The result can be dropped here because WriteSkinFiles shows its own message when it fails.
  WriteSkinFiles();
  return 0;
}

NHRESULT LAppEditDlg::OnMenuExportStrings(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr&) {
  if (!m_edited.IsNull()) ExportStringTables(*m_edited);
  return 1;
}

NHRESULT LAppEditDlg::OnMenuImportStrings(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr&) {
  // Only a result above zero marks the editor as modified; otherwise the title and the unsaved
  // state stay as they were.
  if (!m_edited.IsNull() && ImportStringTables(m_edited) > 0) {
    m_modified = true;
    UpdateTitle();
  }
  return 0;
}

// Makes the skin the current one for the children panel, the children menu and
// m_editingActiveSkin. It is also called with the skin already selected, to bring the last two up
// to date.
void LAppEditDlg::SelectSkin(const RCPtr<LAppSkin>& skin) {
  // The old value is put back afterwards instead of false, so that a caller which had already set
  // the flag keeps it.
  const bool updating = m_updating;
  m_updating = true;
  // The same skin is not loaded into the panel again. This matters when the panel itself reported
  // the change: AddOrEdit sends its first notification while the child is out of the skin, and
  // refills its list itself at the end.
  if (!m_children.IsNull() && !skin.IsNull() && skin.Get() != m_selected.Get()) {
    m_children->SetAppSkin(skin);
  }
  m_selected = skin;
  RebuildChildrenMenu();
  m_updating = updating;
  // Whether the selected skin is the one shown decides at once, not at the first selection
  // the developer makes: the skin selected at opening is the shown one.
  m_editingActiveSkin = false;
  const int32_t shown = g_FrameworkApp != nullptr ? g_FrameworkApp->GetSavedSkinIndex() : -1;
  if (!skin.IsNull() && !m_edited.IsNull() && shown >= 0 &&
      size_t(shown) < m_edited->GetSkins().size()) {
    // Compared by name. If the saved index is 1 and the skins are Light and Dark, selecting Dark
    // sets the flag and selecting Light leaves it false.
    m_editingActiveSkin = SameAppSkinName(skin->GetName(), m_edited->GetSkins()[size_t(shown)]->GetName());
  }
}

// The flag answers at once; otherwise the whole copy is written to text and compared with the
// snapshot. An edit that is undone by hand gives the same text again and so no longer counts,
// unless m_modified is set.
bool LAppEditDlg::HasUnsavedChanges() const {
  if (m_modified) return true;
  if (m_edited.IsNull()) return false;
  return BuildApplicationDescriptorText(m_edited) != m_saved;
}

void LAppEditDlg::TakeSavedSnapshot() {
  // Kept as the writer's text: a copy of the descriptor would be a live copy, which the control
  // editors bring in line with their edits like every other, and the edits would not show.
  m_saved = m_edited.IsNull() ? std::string() : BuildApplicationDescriptorText(m_edited);
  UpdateTitle();
}

// For an application named Demo with unsaved changes the title is "Edit Application: Demo(*)". It
// goes to the dialog and, if there is one, to its window. The check for changes may write out the
// whole descriptor, so this is no cheap call.
void LAppEditDlg::UpdateTitle() {
  WideString title(kTitle);
  if (!m_edited.IsNull()) title.Append(m_edited->GetName());
  if (HasUnsavedChanges()) title.Append(WideString(kUnsaved));
  SetText(title);
  if (const RCPtr<LControlRootWindow> window = GetRootWindow(); !window.IsNull()) {
    window->SetTitle(title);
  }
}

// Gives the working copy to the factory and, if the edited skin is the one shown, sets the saved
// skin again so that the running application takes up the change. The factory has to have the copy
// before the skin is set.
void LAppEditDlg::ApplyWorkingCopy() {
  LControlFactory* factory = Factory();
  if (factory == nullptr || m_edited.IsNull()) return;
  factory->SetApplicationDescriptor(m_edited);
  if (m_editingActiveSkin && g_FrameworkApp != nullptr) {
    g_FrameworkApp->SetSkin(g_FrameworkApp->GetSavedSkinIndex());
  }
  UpdateTitle();
}

NHRESULT LAppEditDlg::OnAppNameValidating(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification) {
  if (m_updating || m_edited.IsNull() || notification.IsNull()) return 0;
  // The parameters arrive as const, but the handler answers by writing into them: the text left
  // there is its reply to the text box. Hence the const_cast.
  auto* params = const_cast<LTextValidationParams*>(
      dynamic_cast<const LTextValidationParams*>(notification->GetParameter().Get()));
  if (params == nullptr) return 0;
  if (params->text.IsEmpty()) {
    params->text = m_edited->GetName();  // an application keeps its name
  } else {
    m_edited->SetName(params->text);
    ApplyWorkingCopy();
  }
  // Also covers an empty entry, for which ApplyWorkingCopy was not called.
  UpdateTitle();
  return 0;
}

NHRESULT LAppEditDlg::OnSkinSelectionChange(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  if (m_updating || m_skins.IsNull() || m_edited.IsNull()) return 0;
  const RCPtr<LAppSkin> skin = FindAppSkin(*m_edited, m_skins->GetSelectedSkinName());
  // A name that is not found in the working copy leaves the previous skin selected.
  if (!skin.IsNull()) SelectSkin(skin);
  return 0;
}

NHRESULT LAppEditDlg::OnDescriptorValueChange(const NotificationDistributorRCPtr&,
                                              const ConstNotificationRCPtr&) {
  if (m_updating) return 0;
  // A skin shown, removed or renamed may change which skin is the one shown.
  SelectSkin(m_selected);
  ApplyWorkingCopy();
  return 0;
}

// Writes the descriptor first and does the rest only if that worked. It starts from E_FAIL, so a
// missing factory, skin folder or descriptor ends in the same message as a failed write.
ZQRESULT LAppEditDlg::WriteSkinFiles() {
  CAutoBusyCursor busy(u"Writing Skin Files...");
  LControlFactory* factory = Factory();
  ZQRESULT saved = E_FAIL;
  if (factory != nullptr && SkinUtils::HasSkinFolder() && !factory->GetApplicationDescriptor().IsNull()) {
    // What is written is the application's descriptor, without the editor's own skin.
    RCPtr<LApplicationDescriptor> written =
        CloneApplicationDescriptor(factory->GetApplicationDescriptor().Get());
    std::vector<RCPtr<LAppSkin>>& skins = written->GetSkins();
    // Only the skin with exactly this name and no suffixes is left out; one with the same base
    // name and a suffix is still written. The erase works on the clone's list, so the factory's
    // descriptor keeps the skin for the open editor windows.
    skins.erase(std::remove_if(skins.begin(), skins.end(),
                               [](const RCPtr<LAppSkin>& s) {
                                 return s->GetName().GetSuffixes().GetCount() == 0 &&
                                        s->GetName().GetName() == WideString(kSkinningAppSkinName);
                               }),
                skins.end());
    saved = WriteApplicationDescriptorFile(written, SkinUtils::GetSkinFolder(),
                                           WideString(u"Application.dsc"));
  }
  if (Failed(saved)) {
    // A failed write says so and leaves the edits unsaved: the title keeps "(*)" and the close
    // prompt keeps the editor open.
    AskHost(kSaveFailed, kSaveFailedCaption, kMessageBoxOk | kMessageBoxIconError);
    return E_FAIL;
  }
  // Must be cleared before TakeSavedSnapshot, whose title update asks HasUnsavedChanges: with the
  // flag still set, the title would keep its mark after a good save.
  m_modified = false;
  SkinUtils::WriteControlClassList();
  SkinUtils::WriteControlClassRegistrations();
  SkinUtils::WriteSkeletonSources();
  // Posted only after the descriptor was written, so a failed save does not announce an export.
  GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EDITS_EXPORTED));
  TakeSavedSnapshot();
  return S_OK;
}

NHRESULT LAppEditDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                      const ConstNotificationRCPtr& notification) {
  if (notification.IsNull()) return 0;
  const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
  if (args == nullptr) return 0;
  // The control editors go first; one that stays (its own question cancelled, or a dialog
  // of it still open, which comes to the front) keeps this editor open, unasked.
  if (!LControlEditDlg::CloseAll() || LControlEditDlg::IsAnyOpen()) {
    args->SetCancel(true);
    return 0;
  }
  // Asked only now, because the control editors have all closed by this point and their edits are
  // part of the comparison.
  if (!HasUnsavedChanges()) return 0;
  switch (AskHost(kSaveQuestion, kSaveCaption, kMessageBoxYesNoCancel)) {
    case kAnswerYes:
      // Yes lets the dialog close only if the write succeeded, so a failed save does not lose the
      // edits. No closes without writing, and every other answer, including the one AskHost gives
      // without a host, cancels the close.
      if (Failed(WriteSkinFiles())) args->SetCancel(true);
      break;
    case kAnswerNo:
      break;
    default:
      args->SetCancel(true);
      break;
  }
  return 0;
}

bool LAppEditDlg::CloseForExit() {
  // Holds a reference for the length of the call, since closing may release the others and the
  // root window is still read through this object afterwards.
  const ControlRCPtr keep(this);
  // False means that the dialog did not close, for example because OnDialogClosing cancelled it,
  // and the caller is told so.
  if (!Close(0)) return false;
  // The window may already be gone after the close. The cast then gives null and the idle call is
  // left out.
  if (auto* window = dynamic_cast<LRootWindow*>(GetRootWindow().Get())) window->OnIdle(false);
  return true;
}

}  // namespace ZQ
