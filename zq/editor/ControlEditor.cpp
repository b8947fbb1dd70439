// ControlEditor.cpp: the control editor: opening and closing, loading and the title,
// navigation, the apply cycle, and the look-list page with the rename commands.
#include "zq/editor/ControlEditor.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <typeinfo>

#include "zq/app/FrameworkApp.h"
#include "zq/app/RootWindow.h"
#include "zq/control/ControlFactory.h"
#include "zq/controls/Button.h"
#include "zq/controls/ComboBox.h"
#include "zq/controls/HandlerDispatch.h"
#include "zq/controls/ListBox.h"
#include "zq/controls/MainMenu.h"
#include "zq/controls/PopupMenu.h"
#include "zq/controls/TabControl.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/Editor.h"
#include "zq/editor/FontResolution.h"
#include "zq/editor/SafeFormat.h"
#include "zq/editor/SkinEditing.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/skin/DescriptorQueries.h"

namespace ZQ {

namespace {

// Returns a reference to a function-local pointer, so that the setter can assign through it and
// the getter can read it. It is null until SetControlEditorServices is called, which is why the
// commands below test it before use.
IControlEditorServices*& Services() {
  static IControlEditorServices* services = nullptr;
  return services;
}

// The process-wide state of the control editors. The list holds no reference: an editor
// leaves it when it closes or is released.
struct EditorState {
  // Raw pointers in the order of opening. Open adds an editor; the destructor,
  // OnRootWindowDetached, OnDialogClosed and ReleaseInternalReferences each look for it before
  // taking it out, so it does not matter which comes first or whether several of them run.
  std::vector<LControlEditDlg*> open;
  // Set when an editor goes while its edits are still unsaved, so that the last editor asks about
  // saving even when it has no edits of its own. OnAppEditsExported clears it.
  bool editsPending = false;
  // The keys of the editors that went with unsaved edits, as listed in the closing question. A key
  // is appended without a search, so a control edited and closed twice before a save appears
  // twice.
  WideStringArray editedControls;
};
EditorState& State() {
  static EditorState state;
  return state;
}

// Inserting at the current count puts the name behind the last one; the array is used through
// InsertAt here and at the front in RebuildAncestorNames.
void Append(WideStringArray& names, const WideString& name) {
  names.InsertAt(names.GetCount(), name);
}

constexpr char16_t kNoRuntimeControl[] = u"<No Runtime Control Being Edited>";

// Null when no application runs. Open gives up in that case, and the lookups built on this answer
// null in turn.
LControlFactory* Factory() {
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetControlFactory() : nullptr;
}

RCPtr<LApplicationDescriptor> AppDescriptor() {
  LControlFactory* factory = Factory();
  return factory != nullptr ? factory->GetApplicationDescriptor() : RCPtr<LApplicationDescriptor>();
}

// Without a running application a default-constructed font description stands in, so the callers
// need no test of their own.
LDefaultFont DefaultFont() {
  LControlApplication* app = GetControlApplication();
  return app != nullptr ? app->GetDefaultFont() : LDefaultFont{};
}

// The run-time class name of a control, demangled, without a leading "class ".
WideString RuntimeClassName(const LControl& control) {
  // typeid of a reference to a polymorphic object names the object's actual class, not LControl.
  // __cxa_demangle allocates its result with malloc, hence the free after the text is copied; on
  // failure the pointer is null, the mangled name is used and freeing null does nothing.
  const char* mangled = typeid(control).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
  std::free(demangled);
  // rfind with position 0 can match only at the start, so "class " inside a longer name stays; the
  // 6 characters erased are that prefix with its space.
  if (name.rfind("class ", 0) == 0) name.erase(0, 6);
  return WideString(name.c_str());
}

// The checked conversion used wherever a field kept as a plain control is needed as its own class.
// Callers test the result for null before they use it.
template <class T>
RCPtr<T> As(const ControlRCPtr& control) {
  return RCPtr<T>::Downcast(control);
}

// A null parent gives a null child, so lookups can be chained (page, then group, then button) and
// a skin that lacks a group simply yields null for what would be inside it.
ControlRCPtr Child(const ControlRCPtr& parent, const char16_t* name) {
  return parent.IsNull() ? ControlRCPtr() : parent->GetChild(WideString(name));
}

// A child of the class T, else null.
template <class T>
ControlRCPtr Typed(const ControlRCPtr& control) {
  // Keeps the pointer's general type and uses the cast as a test alone: a child of another class
  // is treated as missing. dynamic_cast of null is null, so a missing child passes through as
  // null.
  return dynamic_cast<T*>(control.Get()) != nullptr ? control : ControlRCPtr();
}

// Null stays null, so a descriptor without strings does not gain an empty table, which would make
// the copy differ from its source.
RCPtr<LStringTable> CopyStringTable(const RCPtr<LStringTable>& table) {
  if (table.IsNull()) return {};
  RCPtr<LStringTable> copy(new LStringTable(*table));
  copy->SetLanguages(table->GetLanguage(), 9);
  return copy;
}

RCPtr<LCreateParamTable> CopyCreateParams(const RCPtr<LCreateParamTable>& table) {
  return table.IsNull() ? RCPtr<LCreateParamTable>()
                        : LCreateParamTable::Create(table->GetParams());
}

// The number is found by collecting the entries. The apply uses it to store no table at all in
// place of an empty one.
uint32_t EntryCount(const LStringTable& table) {
  Array<LStringTable::TextPair> entries;
  table.GetEntries(entries);
  return entries.GetCount();
}

// A copy of the descriptor with tables, layout and font of its own.
RCPtr<LControlDescriptor> PrivateCopy(const LControlDescriptor& source) {
  // The panels edit the string and create-parameter tables in place. Were they shared with the
  // source, an edit would reach the application's descriptor before the apply, and the baseline
  // would change along with the working copy, so that HasUnsavedEdits would miss the edit.
  RCPtr<LControlDescriptor> copy = source.CloneWithName(WideString());
  copy->SetStringTable(CopyStringTable(source.GetStringTable()));
  copy->SetCreateParams(CopyCreateParams(source.GetCreateParams()));
  if (!source.GetLayoutDescriptor().IsNull()) {
    copy->SetLayoutDescriptor(source.GetLayoutDescriptor()->Clone());
  }
  // A descriptor without a font gets a newly created one. The working copy and the baseline both
  // come from this function, so this addition alone does not make them differ.
  copy->SetFontDescriptor(source.GetFontDescriptor().IsNull()
                              ? LFontDescriptor::Create()
                              : source.GetFontDescriptor()->Clone());
  copy->SetFontInheritsFromParent(source.GetFontInheritsFromParent());
  return copy;
}

// The name queries fill a WideStringArray while the combo boxes take a vector; the order is kept,
// so row numbers match positions in the array.
std::vector<WideString> ToVector(const WideStringArray& names) {
  std::vector<WideString> out;
  for (uint32_t i = 0; i < names.GetCount(); ++i) out.push_back(names.GetAt(i));
  return out;
}

// Whether `name` is one of `taken` (exactly, as the rename dialog compares).
bool IsTaken(const WideStringArray& taken, const WideString& name) {
  for (uint32_t i = 0; i < taken.GetCount(); ++i) {
    if (taken.GetAt(i).GetView() == name.GetView()) return true;
  }
  return false;
}

// The menu item that a menu activation names; null past the items.
RCPtr<LMenuDescriptor> ActivatedItem(const ConstNotificationRCPtr& notification) {
  // The negative index is ruled out before the conversion to unsigned. A parameter of another
  // type, or one without a menu, also gives null, which CommandOf turns into an empty command
  // name.
  const auto* param = dynamic_cast<const LMenuActivationParam*>(notification->GetParameter().Get());
  if (param == nullptr || param->mMenu.IsNull() || param->mIndex < 0 ||
      uint32_t(param->mIndex) >= param->mMenu->GetItemCount()) {
    return {};
  }
  return RCPtr<LMenuDescriptor>(param->mMenu->GetItem(uint32_t(param->mIndex)).Get());
}

// A null item, or one that is no menu item, gives an empty name, which equals none of the command
// names it is compared with.
WideString CommandOf(const RCPtr<LMenuDescriptor>& item) {
  const auto* menuItem = dynamic_cast<const LMenuItemDescriptor*>(item.Get());
  return menuItem != nullptr ? menuItem->GetNotificationName() : WideString();
}

// Lights the tab button of the selected page and no other: the buttons are radio toggles,
// which a click switches but a selection made in code does not.
void MarkSelectedTab(const ControlRCPtr& control) {
  // Visits the button of each tab, clearing as well as setting: with three tabs and index 1
  // selected, buttons 0 and 2 are switched off and 1 on. A null control, or one that is no tab
  // control, is ignored.
  const RCPtr<LTabControl> tabs = As<LTabControl>(control);
  if (tabs.IsNull()) return;
  const int32_t selected = tabs->GetSelectedIndex();
  for (int32_t i = 0; i < tabs->GetTabCount(); ++i) {
    if (const RCPtr<LButton> b = As<LButton>(tabs->GetButtonAt(i)); !b.IsNull()) {
      b->SetChecked(i == selected);
    }
  }
}

}  // namespace

// Keeps the bare pointer and takes no ownership: the object must live until another one, or null,
// is set. With null, the commands that need a dialog or a save do nothing.
void SetControlEditorServices(IControlEditorServices* services) {
  Services() = services;
}
IControlEditorServices* GetControlEditorServices() {
  return Services();
}

// ---- Construction and registration ---------------------------------------------------------

LControlEditDlg::LControlEditDlg(const ControlRCPtr& parent, const WideString& name)
    : LDialog(parent, name) {}

// The handler table exists only after Initialize, hence the test. It is told that its owner is
// gone before the members are destroyed. Erasing from the open list does nothing when the editor
// has left it already.
LControlEditDlg::~LControlEditDlg() {
  if (mHandlers) mHandlers->ClearOwner();
  auto& open = State().open;
  open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

// Makes the editor creatable by its type name. Open calls this before it builds a window from the
// descriptor, since the window's root control has to come out as this class.
ZQRESULT LControlEditDlg::RegisterClass(LControlFactory& factory) {
  return factory.Register(WideString(kTypeName), &CreateControlOf<LControlEditDlg>);
}

// ---- Opening and closing -------------------------------------------------------------------

WideString LControlEditDlg::GetEditorKey(const LControlDescriptor* descriptor) {
  // The key identifies a control's definition, not a running instance: two buttons made from one
  // descriptor share a key. For a control "OK" in a skin "S" without an owner the key is
  // "ROOT|S|OK". A null descriptor gives an empty key.
  if (descriptor == nullptr) return WideString();
  const WideString owner = GetSkinOwnerName(*descriptor);
  // The owner and the skin name each end with "|": run together, ("a.b", "c") and ("a.", "bc")
  // gave one key and shared one editor.
  WideString key = owner.IsEmpty() ? WideString(u"ROOT") : owner;
  key += WideString(u"|");
  key += GetSkinName(*descriptor);
  key += WideString(u"|");
  key += descriptor->GetControlName();
  return key;
}

// Matches by key, so the editor found may have been opened for another instance of the same
// control. It only looks; nothing is shown or brought to the front.
RCPtr<LControlEditDlg> LControlEditDlg::FindForControl(const ControlRCPtr& control) {
  if (control.IsNull()) return {};
  const WideString key = GetEditorKey(control->GetControlDescriptor().Get());
  for (LControlEditDlg* editor : State().open) {
    if (editor->mEditorKey.GetView() == key.GetView()) return RCPtr<LControlEditDlg>(editor);
  }
  return {};
}

// Either reuses the open editor with the same key or builds a new window. Null means that no host
// or factory exists, that the editor skin could not be installed, or that the window or its root
// control could not be made. The descriptor must not be null; the two public ways in check that.
RCPtr<LControlEditDlg> LControlEditDlg::Open(const RCPtr<LControlDescriptor>& descriptor,
                                             const ControlRCPtr& control,
                                             const WideStringArray* ancestors) {
  IEditorHost* host = GetEditorHost();
  LControlFactory* factory = Factory();
  if (host == nullptr || factory == nullptr) return {};
  const WideString key = GetEditorKey(descriptor.Get());
  for (LControlEditDlg* found : State().open) {
    if (found->mEditorKey.GetView() != key.GetView()) continue;
    const RCPtr<LControlEditDlg> editor(found);
    // Its running control's window has closed: the control asked for now (the same control
    // in a window opened again) is the one its edits go to and repaint.
    if (!control.IsNull() && control.Get() != editor->mRuntime.Get() &&
        (editor->mRuntime.IsNull() || editor->mRuntime->GetRootWindow().IsNull())) {
      // Only a running control that is gone or has no root window is replaced. While the old one
      // is still in a window, the editor stays tied to it, even if another instance of the same
      // control was asked for.
      editor->SetRuntimeControl(control);
      if (!editor->mWorking.IsNull()) editor->FillLookListTab();  // the control's look names
    }
    host->ShowRootWindow(RCPtr<LRootWindow>::Downcast(editor->GetRootWindow()));
    return editor;
  }
  // The editor's window is created from a descriptor in this skin, so the skin has to be in place
  // first. A failure here returns before anything was created.
  if (Failed(InstallSkinningAppSkin(*factory))) return {};
  RegisterClass(*factory);
  const RCPtr<LRootWindow> window =
      CreateEditorWindow(WideString(kDescriptorName), true, true, true, false);
  if (window.IsNull()) return {};
  const RCPtr<LControlEditDlg> editor = As<LControlEditDlg>(window->GetRootControl());
  if (editor.IsNull()) {
    window->RequestEndModal(0);  // not an editor: the window goes at its next idle step
    return {};
  }
  host->ShowRootWindow(window);
  // The key comes from the descriptor asked for, the same value that the search above compares, so
  // the next request for this control finds this editor. A later load does not change it; a rename
  // does, through RefreshEditorKeys.
  editor->mEditorKey = key;
  State().open.push_back(editor.Get());
  // OpenForControl passes no list: the fonts then come from the running control's parent, and the
  // names are rebuilt from the running controls when navigation needs them.
  if (ancestors != nullptr && ancestors != &editor->mAncestorNames) {
    editor->mAncestorNames = *ancestors;
  }
  // The running control goes in before the descriptor because the load already asks it for things:
  // the names of its looks, its class name for the label and its parent's font.
  if (!control.IsNull()) editor->SetRuntimeControl(control);
  editor->SetControlDescriptor(descriptor);
  // Taken after the load, so that what the load itself changes in the working copy, such as
  // clearing the docking of a top-level control, is part of the baseline and does not count as an
  // edit.
  editor->TakeSnapshot();
  return editor;
}

// For a control that is not running. The names of the controls above it, outermost first, stand in
// for the missing parents when inherited fonts are worked out.
RCPtr<LControlEditDlg> LControlEditDlg::OpenForDescriptor(
    const RCPtr<LControlDescriptor>& descriptor, const WideStringArray& ancestors) {
  if (descriptor.IsNull()) return {};
  return Open(descriptor, {}, &ancestors);
}

// Edits the descriptor that the running control carries; a control without one cannot be edited
// and gives null.
RCPtr<LControlEditDlg> LControlEditDlg::OpenForControl(const ControlRCPtr& control) {
  if (control.IsNull() || control->GetControlDescriptor().IsNull()) return {};
  return Open(control->GetControlDescriptor(), control, nullptr);
}

// Closes the editors from the last opened to the first and stops at the first one that will not
// close. False therefore means that at least one is still open, while those closed before it stay
// closed. With none open the result is true.
bool LControlEditDlg::CloseAll() {
  IEditorHost* host = GetEditorHost();
  // A copy: closing editors take themselves out of the list.
  const std::vector<LControlEditDlg*> open = State().open;
  for (size_t i = open.size(); i-- > 0;) {
    const RCPtr<LControlEditDlg> editor(open[i]);
    const RCPtr<LRootWindow> window = RCPtr<LRootWindow>::Downcast(editor->GetRootWindow());
    // An editor with a dialog open on top of it is not closed: the dialog is brought forward for
    // the developer to finish, and the whole closing ends there.
    if (!window.IsNull() && !window->GetModalChild().IsNull()) {
      if (host != nullptr) {
        host->ShowRootWindow(RCPtr<LRootWindow>::Downcast(window->GetModalChild()));
      }
      return false;
    }
    if (!editor->Close(0)) return false;
    // A closed window goes at its next idle step. Running that step here finishes with one editor
    // before the next is closed, which matters because OnDialogClosing counts the open editors to
    // decide whether to ask.
    if (!window.IsNull()) window->OnIdle(false);
  }
  return true;
}

bool LControlEditDlg::IsAnyOpen() {
  return !State().open.empty();
}
uint32_t LControlEditDlg::GetOpenEditorCount() {
  return uint32_t(State().open.size());
}
const WideStringArray& LControlEditDlg::GetEditedControls() {
  return State().editedControls;
}

// Compares the two descriptors instead of keeping a flag, so an edit that is changed back counts
// as no edit. An editor that loaded nothing has no edits; one with a working copy but no baseline
// counts as edited.
bool LControlEditDlg::HasUnsavedEdits() const {
  if (mWorking.IsNull()) return false;
  return mBaseline.IsNull() || !(*mWorking == *mBaseline);
}

NHRESULT LControlEditDlg::OnDialogClosing(const NotificationDistributorRCPtr&,
                                          const ConstNotificationRCPtr& notification) {
  const auto* args = dynamic_cast<const LCancelArgs*>(notification->GetParameter().Get());
  if (args == nullptr) return 1;
  EditorState& state = State();
  const bool edited = HasUnsavedEdits();
  // Only the last open editor asks. With three edited editors, the first two close without a
  // question and leave their keys in editedControls at the end of this method; the third then
  // lists its own key followed by those two.
  if (state.open.size() != 1) {
    args->SetCancel(false);
  } else if (edited || state.editsPending) {
    WideString text(u"There are have been edits to this controls: ");
    // This editor's key is not in the shared list yet, since it is appended only once the closing
    // is settled, so it is added to the text separately.
    if (edited) {
      text += WideString(u"\n");
      text += mEditorKey;
    }
    for (uint32_t i = 0; i < state.editedControls.GetCount(); ++i) {
      text += WideString(u"\n");
      text += state.editedControls.GetAt(i);
    }
    text += WideString(u"Would you like to save the Skin file ? ");
    IEditorHost* host = GetEditorHost();
    // Without a host nobody can be asked, and the answer counts as No: the window closes and the
    // edits are noted as pending below.
    const int32_t answer =
        host != nullptr
            ? host->ShowMessageBox(text, WideString(u"Save Changes "), kMessageBoxYesNoCancel)
            : kAnswerNo;
    if (answer == kAnswerCancel) {
      args->SetCancel(true);
    } else if (answer == kAnswerYes) {
      IControlEditorServices* services = GetControlEditorServices();
      // Without services nothing is saved and the window still closes; the test further down then
      // finds the edits unsaved and notes them as pending.
      if (services != nullptr) services->SaveEdits();
      args->SetCancel(false);
    } else if (answer == kAnswerNo) {
      args->SetCancel(false);
    }
  }
  // A save from the question announced itself: the working descriptor is the baseline then.
  if (!args->IsCancelled() && HasUnsavedEdits()) {
    // Reached when the window will close with edits that differ from the baseline. Both pieces of
    // state outlive this editor, so the question is asked by whichever editor closes last. A
    // cancelled closing records nothing, because the editor itself still holds its edits.
    state.editsPending = true;
    Append(state.editedControls, mEditorKey);
  }
  return 1;
}

NHRESULT LControlEditDlg::OnAppEditsExported(const NotificationDistributorRCPtr&,
                                             const ConstNotificationRCPtr&) {
  // Each open editor subscribes to this notification, so each one takes a new baseline for itself.
  // The shared flag and list are cleared once per editor, which is harmless because the later
  // calls find them cleared already.
  TakeSnapshot();
  State().editsPending = false;
  State().editedControls.SetCount(0);
  return 1;
}

void LControlEditDlg::OnRootWindowDetached() {
  // The window went without a close (destroyed from outside): the editor is no longer open.
  // Left in the list, it kept the last editor from asking about unsaved edits (the question
  // comes only when one editor is open) and kept its key from opening another editor.
  auto& open = State().open;
  // The edits are recorded only if the editor was still in the list. When another way out has
  // taken it from there, the block is skipped, so a key noted while closing is not appended a
  // second time.
  if (const auto found = std::find(open.begin(), open.end(), this); found != open.end()) {
    open.erase(found);
    if (HasUnsavedEdits()) {
      State().editsPending = true;
      Append(State().editedControls, mEditorKey);
    }
  }
  LDialog::OnRootWindowDetached();
}

// Only takes the editor off the list. Its unsaved edits were noted in OnDialogClosing, while the
// closing could still be cancelled.
void LControlEditDlg::OnDialogClosed() {
  auto& open = State().open;
  const auto found = std::find(open.begin(), open.end(), this);
  if (found != open.end()) open.erase(found);
}

ZQRESULT LControlEditDlg::ReleaseInternalReferences() {
  // Undoes the count taken in Initialize when the editor became the target of the look box's menu.
  // Clearing the flag first makes sure that a second call does not decrement again. The flag is
  // set only when the box exists, so the box needs no test here.
  if (mTargetCounted) {
    mTargetCounted = false;
    DecrementInternalCount();
    mLookNameBox->SetContextMenuTarget({});
  }
  auto& open = State().open;
  const auto found = std::find(open.begin(), open.end(), this);
  if (found != open.end()) open.erase(found);
  return LDialog::ReleaseInternalReferences();
}

// ---- Initialisation and dispatch -----------------------------------------------------------

void LControlEditDlg::Register(Handlers::Handler handler, const ControlRCPtr& distributor,
                               const char16_t* id) {
  // A missing child is skipped, so a skin without one of the children loses that child's function
  // alone, and Initialize can register its whole list without testing each one.
  if (distributor.IsNull()) return;
  mHandlers->RegisterForNotification(handler, NotificationDistributorRCPtr(distributor.Get()), id,
                                     0);
}

ZQRESULT LControlEditDlg::Initialize() {
  // The base result is kept and returned at the end; the lookups and registrations below run
  // whatever it is. A child that is missing or of another class becomes null, and the code that
  // uses it later tests for that.
  const ZQRESULT result = LDialog::Initialize();
  // Must exist before the first Register call, which uses it without a test.
  mHandlers = std::make_unique<Handlers>(this);
  const ControlRCPtr self(this);
  mMainMenu = Typed<LMainMenu>(Child(self, u"mainMenu"));
  // The menu asks this updater for the state of its items; UpdateMenuItem decides there whether
  // the go-to-child item is enabled.
  if (!mMainMenu.IsNull()) As<LMainMenu>(mMainMenu)->SetItemStateUpdater(GetMenuItemUpdater());
  mInfoLabel = Child(self, u"controlInfoLabel");
  mTabControl = Typed<LTabControl>(Child(self, u"tabControl"));
  if (const RCPtr<LTabControl> tabs = As<LTabControl>(mTabControl); !tabs.IsNull()) {
    mClassPage = tabs->GetPage(WideString(u"class"));
    mLayoutPage = tabs->GetPage(WideString(u"layout"));
    mLookListPage = tabs->GetPage(WideString(u"looklist"));
  }
  const ControlRCPtr appearance = Child(mLayoutPage, u"appearance");
  // The order is clip, visible, enabled, scalable. SetControlDescriptor and ApplyLayoutPage list
  // the layout's fields in the same order and pair them by index, so the three arrays have to
  // change together.
  const char16_t* flags[] = {u"buttonClipToParent", u"buttonIsVisible", u"buttonIsEnabled",
                             u"buttonIsScaled"};
  for (int i = 0; i < 4; ++i) mFlagButtons[i] = Typed<LButton>(Child(appearance, flags[i]));
  mFontPanel = As<LFontSelectionPanel>(Child(mLayoutPage, u"font"));
  const ControlRCPtr sizes = Child(mLayoutPage, u"sizeToControls");
  // Indexes 0 to 3 are maximum, minimum, position and size for x, and 4 to 7 the same for y.
  // LoadLayoutPanels and ApplyLayoutPage rely on these numbers: 0, 1, 4 and 5 take size limits, 2
  // and 6 positions, 3 and 7 sizes.
  const ControlRCPtr sizePanels[8] = {
      Child(mLayoutPage, u"xMaxSizeToControl"), Child(mLayoutPage, u"xMinSizeToControl"),
      Child(mLayoutPage, u"xPosition"),         Child(sizes, u"xSizeToControl"),
      Child(mLayoutPage, u"yMaxSizeToControl"), Child(mLayoutPage, u"yMinSizeToControl"),
      Child(mLayoutPage, u"yPosition"),         Child(sizes, u"ySizeToControl")};
  for (int i = 0; i < 8; ++i) mSizePanels[i] = As<LSizeOrPositionPanel>(sizePanels[i]);
  mClassNameBox = Typed<LTextBox>(Child(mClassPage, u"textBoxClassName"));
  // The class name is shown only. Changing it affects the other users of the class, so it goes
  // through the rename button and its checks.
  if (!mClassNameBox.IsNull()) As<LTextBox>(mClassNameBox)->SetReadOnly(true);
  mRenameClassButton = Typed<LButton>(Child(mClassPage, u"renameClassButton"));
  mCreateParamsPanel =
      As<LControlEditStringPropertyPanel>(Child(mClassPage, u"createParamsEditPanel"));
  mStringsPanel = As<LControlEditStringPropertyPanel>(Child(mClassPage, u"strings"));
  mChildrenPanel = As<LControlEditStringPropertyPanel>(Child(mClassPage, u"panelViewChildren"));
  mSkinBox = Typed<LComboBox>(Child(mLookListPage, u"comboTextBoxSkin"));
  if (!mSkinBox.IsNull()) As<LComboBox>(mSkinBox)->SetReadOnly(true);
  mSuffixBox = Typed<LComboBox>(Child(mLookListPage, u"comboBoxShowActiveSuffixes"));
  mExternalFileButton = Typed<LButton>(Child(mLookListPage, u"buttonIsExternalFile"));
  mSelectLookPanel = Child(mLookListPage, u"panelAddRemoveSelectLook");
  mLabelNumLooks = Child(mSelectLookPanel, u"labelNumLooks");
  mSelectedLookBox = Typed<LComboBox>(Child(mSelectLookPanel, u"comboBoxSelectedLook"));
  mLookNameBox = Typed<LComboBox>(Child(mSelectLookPanel, u"comboBoxLookName"));
  mEditLookListButton = Typed<LButton>(Child(mSelectLookPanel, u"buttonEditLookList"));
  mRenameSkinButton = Typed<LButton>(Child(mLookListPage, u"buttonRenameSkin"));
  mLookTabs = Typed<LTabControl>(Child(mLookListPage, u"tabControl"));
  if (const RCPtr<LTabControl> tabs = As<LTabControl>(mLookTabs); !tabs.IsNull()) {
    mOriginalLook = As<LLookEditPanel>(tabs->GetPage(WideString(u"originalLook")));
    mOverrideLook = As<LLookEditPanel>(tabs->GetPage(WideString(u"overrideLook")));
  }

  // The panels that edit values share one handler: a change in any of them applies the whole
  // editor. OnValueChange tells the senders apart only where one needs different treatment.
  for (const RCPtr<LSizeOrPositionPanel>& panel : mSizePanels)
    Register(&LControlEditDlg::OnValueChange, ControlRCPtr(panel.Get()), NID_VALUE_CHANGE);
  for (const ControlRCPtr& button : mFlagButtons)
    Register(&LControlEditDlg::OnValueChange, button, NID_VALUE_CHANGE);
  for (const ControlRCPtr& c :
       {ControlRCPtr(mFontPanel.Get()), ControlRCPtr(mCreateParamsPanel.Get()),
        ControlRCPtr(mStringsPanel.Get()), ControlRCPtr(mChildrenPanel.Get())}) {
    Register(&LControlEditDlg::OnValueChange, c, NID_VALUE_CHANGE);
  }
  // The skin can be chosen by a validated text or from the list, and one choice may raise both
  // notifications. SwitchSkin returns when the name is already that of the working skin, so a
  // second one changes nothing.
  Register(&LControlEditDlg::OnEditorCommand, mSkinBox, NID_TEXTBOX_VALIDATED);
  Register(&LControlEditDlg::OnEditorCommand, mSkinBox, NID_SELECTION_CHANGE);
  for (const ControlRCPtr& c : {mExternalFileButton, mEditLookListButton, mRenameSkinButton}) {
    Register(&LControlEditDlg::OnEditorCommand, c, NID_LEFT_CLICK);
  }
  // Choosing which look to show is a command, not an edit, so this box does not go to
  // OnValueChange. The look name box on the next line does, because it replaces the selected
  // entry.
  Register(&LControlEditDlg::OnEditorCommand, mSelectedLookBox, NID_SELECTION_CHANGE);
  Register(&LControlEditDlg::OnValueChange, mLookNameBox, NID_SELECTION_CHANGE);
  for (const ControlRCPtr& page :
       {ControlRCPtr(mOriginalLook.Get()), ControlRCPtr(mOverrideLook.Get())}) {
    Register(&LControlEditDlg::OnValueChange, page, NID_VALUE_CHANGE);
    Register(&LControlEditDlg::OnCopyTextDescriptorRequest, page, NID_COPY_TEXT_DESCRIPTOR_REQ);
  }
  Register(&LControlEditDlg::OnEditorCommand, mRenameClassButton, NID_LEFT_CLICK);
  if (const RCPtr<LNotificationCenter> centre = GetAppNotificationCenter(); !centre.IsNull()) {
    const NotificationDistributorRCPtr d(centre.Get());
    // The notifications come through the application's centre, so each open editor receives those
    // about the others too. The sender travels as the parameter, by which OnControlEditRequest
    // tells its own from theirs.
    for (const char16_t* id : {NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ,
                               NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ,
                               NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED}) {
      mHandlers->RegisterForNotification(&LControlEditDlg::OnControlEditRequest, d, id, 0);
    }
    mHandlers->RegisterForNotification(&LControlEditDlg::OnAppEditsExported, d,
                                       NID_APP_EDITS_EXPORTED, 0);
  }
  Register(&LControlEditDlg::OnLookTabSelected, mLookTabs, NID_TAB_SELECTED);
  Register(&LControlEditDlg::OnTabSelected, mTabControl, NID_TAB_SELECTED);
  // The tab controls chose their first pages before the editor listened.
  MarkSelectedTab(mTabControl);
  MarkSelectedTab(mLookTabs);
  if (!mLookNameBox.IsNull()) {
    const RCPtr<LMenuDescriptor> menu(new LMenuDescriptor());
    menu->InsertNewItem(0, WideString(u"Rename Look..."), WideString(NID_RENAME_COMPONENT), true,
                        false);
    mLookNameBox->SetContextMenu(menu);
    // The box's reference back to the editor is one of the editor's own: counted as internal,
    // so that it does not keep the editor alive, and dropped when the editor is released.
    mLookNameBox->SetContextMenuTarget(RCPtr<LNotificationReceiver>(this));
    IncrementInternalCount();
    // Remembers that the count was raised, so that ReleaseInternalReferences lowers it exactly
    // once, and not at all when the box is missing.
    mTargetCounted = true;
    Register(&LControlEditDlg::OnRenameComponent, mLookNameBox, NID_RENAME_COMPONENT);
  }
  Register(&LControlEditDlg::OnDialogClosing, self, NID_DIALOG_CLOSING);

  // The navigation menu: go to the parent, and the go-to-child item whose sub-items are
  // filled from the working descriptor at every load and apply.
  mNavigationMenu = RCPtr<LMenuDescriptor>(new LMenuDescriptor());
  mNavigationMenu->InsertNewItem(0, WideString(u"Go To Parent"), WideString(NID_MENU_GOTO_PARENT),
                                 true, false);
  mNavigationMenu->InsertNewItem(1, WideString(u"Go To Child"), WideString(NID_MENU_GOTO_CHILD),
                                 true, false);
  return result;
}

NHRESULT LControlEditDlg::OnNotification(const NotificationDistributorRCPtr& distributor,
                                         const ConstNotificationRCPtr& notification) {
  // The look box's context menu sends its command to its target, this editor, without a
  // distributor (the subscription to the box catches none of it).
  if (distributor.IsNull() && !notification.IsNull() && IsCreated() &&
      notification->GetNotificationName().GetView() ==
          std::u16string_view(NID_RENAME_COMPONENT)) {
    return OnRenameComponent(distributor, notification);
  }
  // The handler table gets the first look. When it does not know the pair of distributor and
  // notification, the base dialog handles the notification as usual.
  NHRESULT result;
  if (DispatchToHandlers(mHandlers, IsCreated(), distributor, notification, result)) {
    return result;
  }
  return LDialog::OnNotification(distributor, notification);
}

ZQRESULT LControlEditDlg::OnDistributorDetached(const NotificationDistributorRCPtr& distributor,
                                                NotificationID id) {
  // Takes the entry out of the table before the base class is told, so that no entry is left under
  // the address of a distributor that may no longer exist.
  if (mHandlers) mHandlers->Erase(distributor.Get(), id);
  return LDialog::OnDistributorDetached(distributor, id);
}

void LControlEditDlg::OnRootWindowAttached() {
  // The menu commands and the export arrive from the root window, so they can be subscribed to
  // only once there is one, and only after Initialize has made the handler table.
  if (mHandlers) {
    if (const RCPtr<LControlRootWindow>& root = GetRootWindow(); !root.IsNull()) {
      const NotificationDistributorRCPtr d(dynamic_cast<LNotificationDistributor*>(root.Get()));
      if (!d.IsNull()) {
        mHandlers->RegisterForNotification(&LControlEditDlg::OnGotoMenuCommand, d,
                                           NID_MENU_GOTO_PARENT, 0);
        mHandlers->RegisterForNotification(&LControlEditDlg::OnGotoMenuCommand, d,
                                           NID_MENU_GOTO_CHILD, 0);
        mHandlers->RegisterForNotification(&LControlEditDlg::OnFileExport, d, NID_MENU_FILE_EXPORT,
                                           0);
      }
    }
  }
  LDialog::OnRootWindowAttached();
}

ZQRESULT LControlEditDlg::UpdateMenuItem(const RCPtr<LMenuDescriptor>&, uint32_t,
                                         const WideString& notification, MenuItemState& state) {
  // mChildNames is refilled at each load and apply, so the answer follows edits to the
  // sub-controls. The nested items carry the same command name and therefore get the same answer.
  // Other commands keep the state they came with.
  if (notification.GetView() == std::u16string_view(NID_MENU_GOTO_CHILD)) {
    state.enabled = mChildNames.GetCount() != 0;
  }
  return 0;
}

// ---- Loading, information and title -------------------------------------------------------

void LControlEditDlg::UpdateInfoLabel() {
  if (mInfoLabel.IsNull()) return;
  WideString name, className;
  // The working copy wins; the running control's descriptor serves while nothing is loaded, as
  // when Open sets the running control first. With class "Button" and a running LButton the class
  // part reads "Button  {ZQ::LButton}".
  if (!mWorking.IsNull()) {
    name = mWorking->GetControlName();
    className = mWorking->GetClassName();
  } else if (!mRuntime.IsNull() && !mRuntime->GetControlDescriptor().IsNull()) {
    name = mRuntime->GetControlDescriptor()->GetControlName();
    className = mRuntime->GetControlDescriptor()->GetClassName();
  }
  WideString classText = className;
  classText += WideString(u"  {");
  classText += mRuntime.IsNull() ? WideString(kNoRuntimeControl) : RuntimeClassName(*mRuntime);
  classText += WideString(u"}");
  mInfoLabel->SetText(FormatStrings(mInfoLabel->GetString(u"LABEL"), {name, classText}));
}

// Stores the control and redraws the label, no more. The names in the look box also depend on the
// running control, so a caller that changes it on a loaded editor must call FillLookListTab, as
// Open does.
ZQRESULT LControlEditDlg::SetRuntimeControl(const ControlRCPtr& control) {
  mRuntime = control;
  UpdateInfoLabel();
  return S_OK;
}

// Loads a control: finds its definition in the application descriptor, takes a private copy as the
// working descriptor and fills the pages from that. It also serves as the reload, called with
// mWorking itself after an apply here or in another editor. E_FAIL leaves the working descriptor
// as it was.
ZQRESULT LControlEditDlg::SetControlDescriptor(const RCPtr<LControlDescriptor>& descriptor) {
  if (descriptor.IsNull()) return E_FAIL;
  // Cleared on every way out: a failed load must not leave the change handlers disabled.
  const bool wasUpdating = mUpdating;
  mUpdating = true;
  // Puts back the earlier value, not plain false: when the load runs inside another section that
  // has the flag set, the handlers must stay disabled until that section ends.
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{mUpdating, wasUpdating};
  const RCPtr<LApplicationDescriptor> app = AppDescriptor();
  if (app.IsNull()) return E_FAIL;
  RCPtr<LControlDescriptor> found = FindDefiningDescriptor(*app, *descriptor);
  if (found.IsNull()) {
    // A descriptor the editor works on already (its own working copy) is its own definition.
    if (descriptor.Get() != mWorking.Get()) return E_FAIL;
    found = descriptor;
  }
  // On a reload the application's definition replaces the working copy, so edits must have been
  // propagated before, as the apply does. The parameter is then a reference to mWorking itself and
  // from this line on means the new copy.
  mWorking = PrivateCopy(*found);
  const bool topLevel =
      GetSkinName(*descriptor).IsEmpty() || GetSkinOwnerName(*descriptor).IsEmpty();
  // A top-level control is not docked here. The flags are cleared on a clone, which then replaces
  // the layout.
  if (topLevel && !mWorking->GetLayoutDescriptor().IsNull()) {
    RCPtr<LLayoutDescriptor> layout = mWorking->GetLayoutDescriptor()->Clone();
    layout->dockedX = false;
    layout->dockedY = false;
    mWorking->SetLayoutDescriptor(layout);
  }
  UpdateInfoLabel();
  RefreshChildNames();
  RebuildNavigationMenu();
  if (const RCPtr<LLayoutDescriptor>& layout = mWorking->GetLayoutDescriptor(); !layout.IsNull()) {
    // Same order as mFlagButtons: clip, visible, enabled, scalable.
    const bool flags[] = {layout->clipToParent, layout->visible, layout->enabled, layout->scalable};
    for (int i = 0; i < 4; ++i) {
      if (const RCPtr<LButton> b = As<LButton>(mFlagButtons[i]); !b.IsNull())
        b->SetChecked(flags[i]);
    }
  }
  LoadLayoutPanels(topLevel);
  LoadFontPanel(topLevel);
  if (!mClassNameBox.IsNull()) mClassNameBox->SetText(mWorking->GetClassName());
  // The panel needs a table to edit even when the control has none, so an empty one is made. If it
  // is still empty at the apply, the descriptor gets null again, and opening an editor does not
  // leave an empty table behind.
  mCreateParams = mWorking->GetCreateParams().IsNull() ? LCreateParamTable::Create({})
                                                       : mWorking->GetCreateParams();
  // The panel edits the editor's table in place; the apply stores it.
  if (!mCreateParamsPanel.IsNull()) mCreateParamsPanel->SetCreateParamTable(mCreateParams);
  mStringTable =
      mWorking->GetStringTable().IsNull() ? LStringTable::Create({}) : mWorking->GetStringTable();
  // The strings panel edits the editor's table in place, the children panel the working
  // descriptor's sub-controls.
  if (!mStringsPanel.IsNull()) mStringsPanel->SetStringTable(mStringTable);
  if (!mChildrenPanel.IsNull()) mChildrenPanel->SetControlDescriptor(mWorking);
  // Comes after the working descriptor is complete, because the look pages show their texts in the
  // control's effective font, which may be worked out from it.
  FillLookListTab();
  // A reload (after an apply, or another editor's) keeps the count of the last apply.
  UpdateTitle(mTitleCount);
  return S_OK;
}

// Gives the size and position panels their rules from the working layout. Without a layout the
// panels are left untouched, and ApplyLayoutPage likewise does nothing.
void LControlEditDlg::LoadLayoutPanels(bool topLevel) {
  const RCPtr<LLayoutDescriptor>& layout = mWorking->GetLayoutDescriptor();
  if (layout.IsNull()) return;
  // A sub-control's position and size may refer to the siblings laid out before it: the
  // sub-controls of the owner's skin up to the edited control. A top-level control has none.
  WideStringArray siblings;
  const RCPtr<LApplicationDescriptor> app = AppDescriptor();
  if (!topLevel && !app.IsNull()) {
    const RCPtr<LControlDescriptor> owner = FindOwnerDescriptor(*app, *mWorking);
    const RCPtr<LSkinDescriptor> skin =
        owner.IsNull() ? RCPtr<LSkinDescriptor>() : owner->GetSkinDescriptor();
    if (!skin.IsNull() && !skin->GetSubControls().IsNull()) {
      const SubControlList& subs = *skin->GetSubControls();
      // The walk stops at the edited control. For sub-controls A, B, C, D and the edited C, the
      // panels are offered A and B. A missing entry adds an empty name, so that the places in the
      // list still match those in the skin.
      for (uint32_t i = 0; i < subs.GetCount(); ++i) {
        const WideString name =
            subs.GetAt(i).IsNull() ? WideString() : subs.GetAt(i)->GetControlName();
        if (name.GetView() == mWorking->GetControlName().GetView()) break;
        Append(siblings, name);
      }
    }
  }
  const LLayoutDescriptor& l = *layout;
  // Listed as x maximum, x minimum, y maximum, y minimum, to pair with panels 0, 1, 4 and 5.
  // ApplyLayoutPage reads the rules back through the same two lists.
  const LLayoutDescriptor::SizeLimitRule* limits[] = {&l.maximumX, &l.minimumX, &l.maximumY,
                                                      &l.minimumY};
  const int limitPanels[] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) {
    if (!mSizePanels[limitPanels[i]].IsNull()) {
      mSizePanels[limitPanels[i]]->SetSizeLimitSpec(*limits[i]);
    }
  }
  // The position panels carry the docking flag too, since a docked control is placed by that and
  // not by its position rule alone.
  if (!mSizePanels[2].IsNull())
    mSizePanels[2]->SetPositionSpec(l.positionX, l.dockedX, siblings, topLevel);
  if (!mSizePanels[6].IsNull())
    mSizePanels[6]->SetPositionSpec(l.positionY, l.dockedY, siblings, topLevel);
  if (!mSizePanels[3].IsNull()) mSizePanels[3]->SetSizeSpec(l.sizeX, siblings, topLevel);
  if (!mSizePanels[7].IsNull()) mSizePanels[7]->SetSizeSpec(l.sizeY, siblings, topLevel);
}

void LControlEditDlg::LoadFontPanel(bool topLevel) {
  if (mFontPanel.IsNull()) return;
  // Needs the running control or the ancestor names to be set already, since GetInheritedFonts
  // chooses between them. The panel gets the control's own font apart from the inherited one, so
  // that it can tell an override from an inherited value.
  RCPtr<LFontDescriptor> inherited, base;
  GetInheritedFonts(inherited, base);
  const RCPtr<LFontDescriptor> font = mWorking->GetFontDescriptor().IsNull()
                                          ? LFontDescriptor::Create()
                                          : mWorking->GetFontDescriptor();
  // A top-level control has no parent to inherit from: it shows the application's font.
  mFontPanel->SetFontDescriptor(font, base, inherited,
                                !topLevel && mWorking->GetFontInheritsFromParent());
}

// Makes the present state the one that counts as saved. The baseline is a private copy, so later
// edits of the tables in place do not reach it. The count goes back to 0, and the title loses its
// mark because both descriptors are now equal.
void LControlEditDlg::TakeSnapshot() {
  if (mWorking.IsNull()) return;
  mBaseline = PrivateCopy(*mWorking);
  mTitleCount = 0;
  UpdateTitle(0);
}

ZQRESULT LControlEditDlg::UpdateTitle(uint32_t count) {
  if (mWorking.IsNull()) return E_FAIL;
  mTitleCount = count;
  WideString title;
  // The mark appears only while the working copy differs from the baseline; the count is what the
  // last propagation returned. With a count of 3, class "Button" and a root control "OK" the title
  // is "(*3) ROOT : Button : OK".
  if (HasUnsavedEdits()) title = WideString::Format(u"(*%u) ", count);
  const RCPtr<LControlIdentifier>& id = mWorking->GetControlIdentifier();
  // A top-level control of an application skin (no owner class) is a root.
  if (GetSkinOwnerName(*mWorking).IsEmpty() || id.IsNull() || id->GetSkinIdentifier().IsNull()) {
    title += WideString(u"ROOT");
  } else {
    title += id->GetSkinIdentifier()->GetText();
  }
  title += WideString(u" : ");
  title += mWorking->GetClassName();
  title += WideString(u" : ");
  title += mWorking->GetControlName();
  // Kept even when the editor has no window at the moment, so the text is there without one.
  mTitle = title;
  const RCPtr<LControlRootWindow>& root = GetRootWindow();
  if (root.IsNull()) return S_OK;
  root->SetTitle(title);
  return S_OK;
}

// The names of the working skin's direct sub-controls. A missing sub-control adds an empty name,
// so an index here is also the index in the skin. UpdateMenuItem needs just the count.
void LControlEditDlg::RefreshChildNames() {
  mChildNames.SetCount(0);
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (skin.IsNull() || skin->GetSubControls().IsNull()) return;
  const SubControlList& subs = *skin->GetSubControls();
  for (uint32_t i = 0; i < subs.GetCount(); ++i) {
    Append(mChildNames, subs.GetAt(i).IsNull() ? WideString() : subs.GetAt(i)->GetControlName());
  }
}

void LControlEditDlg::AddChildMenuItems(LMenuDescriptor& menu,
                                        const LControlDescriptor& descriptor) {
  const RCPtr<LSkinDescriptor>& skin = descriptor.GetSkinDescriptor();
  if (skin.IsNull() || skin->GetSubControls().IsNull()) return;
  const SubControlList& subs = *skin->GetSubControls();
  for (uint32_t i = 0; i < subs.GetCount(); ++i) {
    const RCPtr<LControlDescriptor>& sub = subs.GetAt(i);
    if (sub.IsNull()) continue;
    // The result is the new item's index, or negative on failure. Each item has the same command;
    // which control is meant follows from the labels on the way up through its parents, as
    // OpenChildFromMenuItem reads them.
    const ZQRESULT index = menu.InsertNewItem(menu.GetItemCount(), sub->GetControlName(),
                                              WideString(NID_MENU_GOTO_CHILD), true, false);
    const RCPtr<LSkinDescriptor>& subSkin = sub->GetSkinDescriptor();
    // Goes down only into controls that have sub-controls of their own, so the others stay plain
    // items without an empty submenu.
    if (index < 0 || uint32_t(index) >= menu.GetItemCount() || subSkin.IsNull() ||
        subSkin->GetSubControls().IsNull() || subSkin->GetSubControls()->GetCount() == 0) {
      continue;
    }
    AddChildMenuItems(*menu.GetItem(uint32_t(index)), *sub);
  }
}

void LControlEditDlg::RebuildNavigationMenu() {
  if (mWorking.IsNull()) return;
  RCPtr<LMenuDescriptor> source = mNavigationMenu;
  const RCPtr<LMainMenu> bar = As<LMainMenu>(mMainMenu);
  // The menu at index 1 of the menu bar is used when there is one, else the editor's own. Either
  // must have at least two items, because the one at index 1 is filled below.
  if (!bar.IsNull() && bar->GetTopLevelMenuCount() > 1 && !bar->GetMenuDescriptor(1).IsNull()) {
    source = bar->GetMenuDescriptor(1);
  }
  if (source.IsNull() || source->GetItemCount() < 2) return;
  const RCPtr<LMenuDescriptor> copy = source->Clone();
  // The earlier sub-items go first; without this each load and apply would add the same children
  // once more. The work is done on a clone, and the source menu stays as it is until the clone
  // replaces it.
  copy->GetItem(1)->RemoveAllItems();
  AddChildMenuItems(*copy->GetItem(1), *mWorking);
  mNavigationMenu = copy;
  if (source.Get() != mNavigationMenu.Get() && !bar.IsNull() && bar->GetTopLevelMenuCount() > 1) {
    bar->SetMenuDescriptor(1, copy);
  }
}

// ---- Navigation ----------------------------------------------------------------------------

void LControlEditDlg::RebuildAncestorNames(const ControlRCPtr& control, WideStringArray& names) {
  // Climbs from the control to its root, inserting each parent at the front, so the list runs from
  // the outermost name to the direct parent and leaves out the control itself. For a control in
  // "Panel" in "Main" it is the application skin's full name, "Main", "Panel".
  names.SetCount(0);
  if (control.IsNull()) return;
  ControlRCPtr current = control;
  while (!current->GetParent().IsNull()) {
    current = current->GetParent();
    names.InsertAt(0, current->GetControlDescriptor().IsNull()
                          ? current->GetName()
                          : current->GetControlDescriptor()->GetControlName());
  }
  const RCPtr<LApplicationDescriptor> app = AppDescriptor();
  // Without an application descriptor, or with a root that has no descriptor, the list starts at
  // the root control instead of at a skin name.
  if (app.IsNull() || current->GetControlDescriptor().IsNull()) return;
  const RCPtr<LAppSkin> skin = FindAppSkinForControl(*app, *current->GetControlDescriptor());
  if (!skin.IsNull()) names.InsertAt(0, skin->GetName().GetFullName());
}

NHRESULT LControlEditDlg::OnGotoMenuCommand(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification) {
  const RCPtr<LMenuDescriptor> item = ActivatedItem(notification);
  const WideString command = CommandOf(item);
  if (command.GetView() == std::u16string_view(NID_MENU_GOTO_CHILD)) {
    OpenChildFromMenuItem(item);
  } else if (command.GetView() == std::u16string_view(NID_MENU_GOTO_PARENT)) {
    const RCPtr<LApplicationDescriptor> app = AppDescriptor();
    // The running parent comes first, as edits there are applied to a live control; next the
    // descriptor of the owner. A control with neither is a root, above which lies the application
    // itself.
    if (!mRuntime.IsNull() && !mRuntime->GetParent().IsNull()) {
      OpenForControl(mRuntime->GetParent());
    } else if (!mWorking.IsNull() && !GetSkinOwnerName(*mWorking).IsEmpty() && !app.IsNull()) {
      // The last name in the list is the parent, which is now the control to be edited. Without it
      // the list holds the parent's own ancestors: "App", "Main", "Panel" becomes "App", "Main"
      // for the editor of "Panel".
      WideStringArray names = mAncestorNames;
      if (names.GetCount() > 0) names.SetCount(names.GetCount() - 1);
      OpenForDescriptor(FindOwnerDescriptor(*app, *mWorking), names);
    } else if (IControlEditorServices* services = GetControlEditorServices()) {
      services->OpenApplicationEditor();
    } else {
      OpenSkinEditor();
    }
  }
  return 0;
}

NHRESULT LControlEditDlg::OnFileExport(const NotificationDistributorRCPtr&,
                                       const ConstNotificationRCPtr&) {
  if (IControlEditorServices* services = GetControlEditorServices()) services->SaveEdits();
  return 0;
}

RCPtr<LControlEditDlg> LControlEditDlg::OpenChildFromMenuItem(const RCPtr<LMenuDescriptor>& item) {
  if (item.IsNull() || mWorking.IsNull()) return {};
  // The path from the chosen child up to the top-level go-to-child item, which names no control.
  WideStringArray path;
  // Collects labels from the chosen item upwards. For Go To Child, "Panel", "OK" the path is "OK",
  // "Panel", "Go To Child"; the last is dropped, and the two loops below read the rest from the
  // back, so they meet "Panel" before "OK".
  for (const LMenuDescriptor* m = item.Get(); m != nullptr;) {
    const auto* menuItem = dynamic_cast<const LMenuItemDescriptor*>(m);
    if (menuItem == nullptr) break;
    Append(path, menuItem->GetLabel());
    m = m->GetParent().Get();
  }
  if (path.GetCount() > 0) path.SetCount(path.GetCount() - 1);
  if (path.GetCount() == 0) return {};
  // Tries the running controls first. If a step is not found, as with a sub-control that has not
  // been created, the descriptors are walked instead, with the ancestor names rebuilt from the
  // running control because it may have been opened without them.
  if (!mRuntime.IsNull()) {
    ControlRCPtr current = mRuntime;
    for (uint32_t i = path.GetCount(); i-- > 0 && !current.IsNull();) {
      current = current->GetChild(path.GetAt(i));
    }
    if (!current.IsNull()) return OpenForControl(current);
    RebuildAncestorNames(mRuntime, mAncestorNames);
  }
  WideStringArray ancestors = mAncestorNames;
  Append(ancestors, mWorking->GetControlName());
  RCPtr<LControlDescriptor> current = mWorking;
  // Each step looks for the name in the skin of the control found before, and a missing name ends
  // the search with null. With ancestors "App" and the working control "Main", the path above
  // makes "App", "Main", "Panel", "OK".
  for (uint32_t i = path.GetCount(); i-- > 0;) {
    const RCPtr<LSkinDescriptor>& skin = current->GetSkinDescriptor();
    const int32_t index = skin.IsNull() ? -1 : skin->FindSubControl(path.GetAt(i));
    if (index < 0) return {};
    current = skin->GetSubControls()->GetAt(uint32_t(index));
    Append(ancestors, path.GetAt(i));
  }
  // The chosen control is not its own ancestor, so its name, appended last, comes off again:
  // "App", "Main", "Panel" remain for "OK".
  ancestors.SetCount(ancestors.GetCount() - 1);
  return OpenForDescriptor(current, ancestors);
}

// The same two ways as for a menu item, but one level deep: a running child if there is one, else
// the sub-control of that name in the working skin. The child's name was not appended, so nothing
// has to be taken off the ancestors.
RCPtr<LControlEditDlg> LControlEditDlg::OpenChildEditor(const WideString& name) {
  if (mWorking.IsNull()) return {};
  if (!mRuntime.IsNull()) {
    if (const ControlRCPtr child = mRuntime->GetChild(name); !child.IsNull()) {
      return OpenForControl(child);
    }
    RebuildAncestorNames(mRuntime, mAncestorNames);
  }
  WideStringArray ancestors = mAncestorNames;
  Append(ancestors, mWorking->GetControlName());
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  const int32_t index = skin.IsNull() ? -1 : skin->FindSubControl(name);
  if (index < 0) return {};
  return OpenForDescriptor(skin->GetSubControls()->GetAt(uint32_t(index)), ancestors);
}

// ---- Apply ---------------------------------------------------------------------------------

NHRESULT LControlEditDlg::RequestUpdate(bool reload) {
  // The request is handed straight to the handler and not sent through the application's centre.
  // This editor is its parameter, which is what makes OnControlEditRequest treat it as its own and
  // apply it.
  const ConstNotificationRCPtr request =
      LNotification::Create(reload ? NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ
                                   : NID_CONTROL_EDIT_DLG_UPDATE_AND_RESKIN_REQ,
                            ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(this)));
  return OnControlEditRequest({}, request);
}

int32_t LControlEditDlg::PropagateEdits() {
  if (mWorking.IsNull()) return 0;
  // The baseline is left out so that it stays at the last save; if it followed the edits,
  // HasUnsavedEdits would find no difference. The working descriptor is the source. The returned
  // count covers the descriptors only, not the look lists.
  const DescriptorList excluded{mWorking, mBaseline};
  const int32_t count =
      PropagateDescriptor(mWorking->GetControlIdentifier().Get(), *mWorking, excluded);
  if (const RCPtr<LSkinDescriptor> skin = WorkingSkin(); !skin.IsNull()) {
    PropagateLookList(skin->GetSkinIdentifier().Get(), *skin, excluded);
  }
  return count;
}

NHRESULT LControlEditDlg::OnValueChange(const NotificationDistributorRCPtr& distributor,
                                        const ConstNotificationRCPtr&) {
  // Filling the panels raises the same notifications as the developer's changes. Without this test
  // a load would apply half-filled panels back to the descriptor.
  if (mUpdating) return 0;
  // Both sides are compared as LRefCountedObject: a distributor pointer may point at another part
  // of the same object, so the bare addresses need not be equal.
  const LRefCountedObject* sender = dynamic_cast<const LRefCountedObject*>(distributor.Get());
  if (!mLookNameBox.IsNull() && sender == static_cast<LRefCountedObject*>(mLookNameBox.Get())) {
    const RCPtr<LComboBox> box = As<LComboBox>(mLookNameBox);
    // The new entry is made from the shared look of that name alone, so overrides of the entry it
    // replaces do not come along.
    const RCPtr<LLookDescriptor> entry =
        LLookDescriptor::Create(LLookDescriptorBase::Find(box->GetLabelText(), true));
    if (entry.IsNull()) {
      // No look has this name, so the box goes back to its first row. The test keeps a box that is
      // there already from being set again.
      if (box->GetSelectedIndex() != 0) box->SetSelectedIndex(0);
      return 1;
    }
    const RCPtr<LSkinDescriptor> skin = WorkingSkin();
    if (!skin.IsNull() && !skin->GetLookList().IsNull() && mSelectedLook >= 0 &&
        uint32_t(mSelectedLook) < skin->GetLookList()->GetCount()) {
      skin->GetLookList()->GetAt(uint32_t(mSelectedLook)) = entry;
      // The pages show the new entry, which the apply writes back.
      LoadLookPages();
    }
    RequestUpdate(false);
    return 0;
  }
  const bool children =
      !mChildrenPanel.IsNull() && sender == static_cast<LRefCountedObject*>(mChildrenPanel.Get());
  // A change to the sub-controls asks for a reload after the apply, so that the pages are filled
  // from the definition as it then stands. For the other panels the apply is enough.
  RequestUpdate(children);
  return 0;
}

void LControlEditDlg::ApplyLayoutPage() {
  if (mWorking->GetLayoutDescriptor().IsNull()) return;
  // Starts from a clone of the present layout, so values that no panel shows, or whose panel is
  // missing, are kept.
  RCPtr<LLayoutDescriptor> layout = mWorking->GetLayoutDescriptor()->Clone();
  bool* flags[] = {&layout->clipToParent, &layout->visible, &layout->enabled, &layout->scalable};
  for (int i = 0; i < 4; ++i) {
    // The button gives its state as a number; from one half upwards it counts as on.
    if (!mFlagButtons[i].IsNull()) *flags[i] = mFlagButtons[i]->GetValue() >= 0.5;
  }
  // The rules of the size and position panels; a missing panel keeps its rule as loaded.
  LLayoutDescriptor::SizeLimitRule* limits[] = {&layout->maximumX, &layout->minimumX,
                                                &layout->maximumY, &layout->minimumY};
  const int limitPanels[] = {0, 1, 4, 5};
  for (int i = 0; i < 4; ++i) {
    if (!mSizePanels[limitPanels[i]].IsNull()) {
      mSizePanels[limitPanels[i]]->GetSizeLimitSpec(*limits[i]);
    }
  }
  if (!mSizePanels[2].IsNull()) mSizePanels[2]->GetPositionSpec(layout->positionX, layout->dockedX);
  if (!mSizePanels[6].IsNull()) mSizePanels[6]->GetPositionSpec(layout->positionY, layout->dockedY);
  if (!mSizePanels[3].IsNull()) mSizePanels[3]->GetSizeSpec(layout->sizeX);
  if (!mSizePanels[7].IsNull()) mSizePanels[7]->GetSizeSpec(layout->sizeY);
  mWorking->SetLayoutDescriptor(layout);
}

void LControlEditDlg::ApplyFontPanel() {
  if (mFontPanel.IsNull()) return;
  RCPtr<LFontDescriptor> font;
  bool inherits = mWorking->GetFontInheritsFromParent();
  // A panel that reports failure or has no font leaves both the font and the inherit flag as they
  // are.
  if (mFontPanel->GetFontDescriptor(font, inherits) < 0 || font.IsNull()) return;
  mWorking->SetFontDescriptor(font);
  // A top-level control was shown inheriting from the application (it has no parent): the
  // panel's answer says nothing about its own flag, which stays as loaded.
  const bool topLevel = GetSkinName(*mWorking).IsEmpty() || GetSkinOwnerName(*mWorking).IsEmpty();
  if (!topLevel) mWorking->SetFontInheritsFromParent(inherits);
}

// Applies the working descriptor to the live control and to its other users, then repaints its
// window. The count is an out parameter that stays at the caller's 0 when the control refuses the
// descriptor.
void LControlEditDlg::ApplyToRuntimeControl(int32_t& count) {
  // Held here: what the apply sets off may drop the editor's reference.
  const ControlRCPtr control = mRuntime;
  const RCPtr<LRootWindow> root = RCPtr<LRootWindow>::Downcast(control->GetRootWindow());
  if (root.IsNull()) {
    // The control's window has closed: from now on the descriptor alone is edited.
    mRuntime = ControlRCPtr();
    UpdateInfoLabel();
    count = PropagateEdits();
    return;
  }
  // The edits are spread only after the running control has accepted them, so a descriptor that
  // cannot be applied does not reach the application descriptor from here.
  if (control->ApplyDescriptor(mWorking) >= 0) count = PropagateEdits();
  control->UpdateLayout();
  const RectL rect = root->GetWindowRect();
  // Marks the whole window for repainting. Only the width and height are taken from the window's
  // rectangle, rounded to whole units, because the area starts at the window's own corner.
  root->InvalidateRect(RectL{0, 0, int32_t(std::lround(double(rect.width))),
                             int32_t(std::lround(double(rect.height)))});
}

NHRESULT LControlEditDlg::OnControlEditRequest(const NotificationDistributorRCPtr&,
                                               const ConstNotificationRCPtr& notification) {
  // The parameter is the editor that sent the request. An editor acts only on its own requests and
  // uses those of others merely as a sign to reload.
  const bool mine = notification->GetParameter().Get() == static_cast<LRefCountedObject*>(this);
  const NotificationID id = notification->GetID();
  const NotificationID updated =
      LNotification::GetNotificationID(NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED);
  if (!mine) {
    // Another editor has changed the application descriptor, perhaps this control's definition
    // too. Loading the working descriptor again fetches the definition as it is now.
    if (id == updated && !mWorking.IsNull()) SetControlDescriptor(mWorking);
    return 0;
  }
  // This editor's own announcement comes back to it through the centre. Answering it with another
  // apply would announce again without end.
  if (id == updated || mWorking.IsNull()) return 0;
  // The pages are written into the working descriptor before anything is propagated, because the
  // running control and the other users receive what it holds at that moment.
  ApplyLayoutPage();
  ApplyFontPanel();
  ApplyLookPages();
  // An empty table is stored as null, which matches a control that had none when it was loaded, so
  // an untouched control does not count as edited.
  mWorking->SetStringTable(!mStringTable.IsNull() && EntryCount(*mStringTable) > 0
                               ? mStringTable
                               : RCPtr<LStringTable>());
  mWorking->SetCreateParams(!mCreateParams.IsNull() && !mCreateParams->GetParams().empty()
                                ? mCreateParams
                                : RCPtr<LCreateParamTable>());
  int32_t count = 0;
  if (mRuntime.IsNull()) {
    count = PropagateEdits();
  } else {
    ApplyToRuntimeControl(count);
  }
  RefreshChildNames();
  RebuildNavigationMenu();
  // The conversion to unsigned would turn a negative count into a huge number in the title, hence
  // the lower bound of 0.
  UpdateTitle(uint32_t(std::max(0, count)));
  // The reload follows the propagation, since it reads the definition that the propagation has
  // just updated; the other way round it would bring back the old values.
  if (id == LNotification::GetNotificationID(NID_CONTROL_EDIT_DLG_UPDATE_RESKIN_AND_RELOAD_REQ)) {
    SetControlDescriptor(mWorking);
  }
  // Announced last, when the application descriptor holds the new values: the other editors answer
  // by loading from it.
  if (const RCPtr<LNotificationCenter> centre = GetAppNotificationCenter(); !centre.IsNull()) {
    centre->PostNotification(LNotification::Create(
        NID_CONTROL_EDIT_DLG_DESCRIPTOR_UPDATED,
        ConstRCPtr<LRefCountedObject>(static_cast<LRefCountedObject*>(this))));
  }
  return 0;
}

// ---- The look-list page --------------------------------------------------------------------

RCPtr<LSkinDescriptor> LControlEditDlg::WorkingSkin() const {
  // Returns a reference of its own, so a caller can go on using the skin even if the working
  // descriptor gets another one meanwhile. Null without a descriptor or a skin.
  return mWorking.IsNull() ? RCPtr<LSkinDescriptor>() : mWorking->GetSkinDescriptor();
}

WideString LControlEditDlg::WorkingSkinName() const {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  return skin.IsNull() ? WideString() : skin->GetSkinName();
}

void LControlEditDlg::FillLookSelection() {
  // Refills the label and the list of looks without choosing a row. ShowLook has to follow, as the
  // selection refers to the new rows.
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  const uint32_t count =
      skin.IsNull() || skin->GetLookList().IsNull() ? 0 : skin->GetLookList()->GetCount();
  if (!mLabelNumLooks.IsNull()) {
    mLabelNumLooks->SetText(FormatUnsigned(mLabelNumLooks->GetString(u"LABEL"), count));
  }
  if (const RCPtr<LComboBox> box = As<LComboBox>(mSelectedLookBox); !box.IsNull()) {
    std::vector<WideString> texts;
    for (uint32_t i = 0; i < count; ++i) {
      // A running control knows names for its look indexes. Without one the number has to do:
      // index 7 is shown as "Look Index 07:".
      texts.push_back(mRuntime.IsNull() ? WideString::Format(u"Look Index %02u:", i)
                                        : mRuntime->GetLookIndexName(i));
    }
    box->SetItemStrings(texts);
  }
}

ZQRESULT LControlEditDlg::FillLookListTab() {
  // The flag is held while the boxes are filled, since setting their items and texts could
  // otherwise be taken for a choice of another skin or look. The earlier value is put back at the
  // end, so the method can run inside a load.
  const bool wasUpdating = mUpdating;
  mUpdating = true;
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (const RCPtr<LComboBox> box = As<LComboBox>(mSkinBox); !box.IsNull()) {
    WideStringArray names;
    SkinUtils::GetSkinNames(mWorking->GetClassName(), names);
    box->SetItemStrings(ToVector(names));
    box->SetText(WorkingSkinName());
  }
  if (const RCPtr<LButton> b = As<LButton>(mExternalFileButton); !b.IsNull()) {
    b->SetChecked(!skin.IsNull() && skin->IsStoredSeparately());
  }
  if (const RCPtr<LComboBox> box = As<LComboBox>(mSuffixBox); !box.IsNull()) {
    const RCPtr<LApplicationDescriptor> app = AppDescriptor();
    const int32_t index = g_FrameworkApp != nullptr ? g_FrameworkApp->GetSavedSkinIndex() : -1;
    WideStringArray suffixes;
    // The suffixes are those of the skin at the saved index. With no application, a negative index
    // or one past the list, the array stays empty and the box is disabled with a text that says
    // so.
    if (!app.IsNull() && index >= 0 && size_t(index) < app->GetSkins().size()) {
      suffixes = app->GetSkins()[size_t(index)]->GetName().GetSuffixes();
    }
    if (suffixes.GetCount() == 0) {
      box->SetText(WideString(u"No Active Suffixes"));
      box->SetEnabled(false);
    } else {
      box->SetEnabled(true);
      box->SetText(box->GetString(u"LABEL"));
      box->SetItemStrings(ToVector(suffixes));
    }
  }
  FillLookSelection();
  if (const RCPtr<LComboBox> box = As<LComboBox>(mLookNameBox); !box.IsNull()) {
    WideStringArray names;
    LLookDescriptorBase::GetAllNames(names, false);
    std::vector<WideString> shown;
    for (const WideString& n : ToVector(names)) {
      // Names that start with "*" are kept out of the list, so they cannot be chosen here; the
      // rename commands for looks and classes do not accept such a name either.
      if (!n.GetView().starts_with(u"*")) shown.push_back(n);
    }
    box->SetItemStrings(shown);
  }
  const uint32_t count =
      skin.IsNull() || skin->GetLookList().IsNull() ? 0 : skin->GetLookList()->GetCount();
  // Keeps the selected look while it still exists, else goes to the first: with three looks, 2
  // stays 2 and 5 becomes 0. A skin without looks gives -1, meaning that none is selected.
  int32_t index = mSelectedLook >= 0 && uint32_t(mSelectedLook) < count ? mSelectedLook : 0;
  if (count == 0) index = -1;
  ShowLook(index);
  mUpdating = wasUpdating;
  return 0;
}

void LControlEditDlg::ShowSelectedLookName() {
  // Expects mSelectedLook to be either negative or inside the list and does not test the upper
  // end; ShowLook and ApplyLookPages have made sure of that before they call it.
  const RCPtr<LComboBox> box = As<LComboBox>(mLookNameBox);
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (box.IsNull() || skin.IsNull() || skin->GetLookList().IsNull() || mSelectedLook < 0) return;
  const RCPtr<LLookDescriptor>& entry = skin->GetLookList()->GetAt(uint32_t(mSelectedLook));
  if (entry.IsNull() || entry->GetBase().IsNull()) return;
  const bool wasUpdating = mUpdating;
  mUpdating = true;
  box->SetText(entry->GetBase()->GetName());
  mUpdating = wasUpdating;
}

void LControlEditDlg::ShowLook(int32_t index) {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  const uint32_t count =
      skin.IsNull() || skin->GetLookList().IsNull() ? 0 : skin->GetLookList()->GetCount();
  // A missing entry moves the selection back to the one before it.
  while (index >= 0 &&
         (uint32_t(index) >= count || skin->GetLookList()->GetAt(uint32_t(index)).IsNull())) {
    --index;
  }
  // Set before the pages are loaded, because LoadLookPages and ShowSelectedLookName read the
  // member, not the parameter.
  mSelectedLook = index;
  if (const RCPtr<LComboBox> box = As<LComboBox>(mSelectedLookBox); !box.IsNull()) {
    const bool wasUpdating = mUpdating;
    mUpdating = true;
    box->SetSelectedIndex(index);
    mUpdating = wasUpdating;
  }
  LoadLookPages();
  ShowSelectedLookName();
}

void LControlEditDlg::LoadLookPages() {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  RCPtr<LLookDescriptor> entry;
  if (mSelectedLook >= 0 && !skin.IsNull() && !skin->GetLookList().IsNull() &&
      uint32_t(mSelectedLook) < skin->GetLookList()->GetCount()) {
    // Stays null when no look is selected, and the pages are then given null, so they do not go on
    // showing a look of the former skin.
    entry = skin->GetLookList()->GetAt(uint32_t(mSelectedLook));
  }
  // The pages preview texts in the control's own font.
  const RCPtr<LFontDescriptor> font = mWorking.IsNull() ? nullptr : GetEffectiveFont();
  const bool wasUpdating = mUpdating;
  // Keeps the pages' own notifications from starting an apply while one page shows the new entry
  // and the other still the old one.
  mUpdating = true;
  if (!mOriginalLook.IsNull()) mOriginalLook->SetLookDescriptor(entry, false, font);
  if (!mOverrideLook.IsNull()) mOverrideLook->SetLookDescriptor(entry, true, font);
  mUpdating = wasUpdating;
}

void LControlEditDlg::ApplyLookPages() {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  // Both pages are needed: the entry is built from the shared page and then completed by the
  // overrides page. With one missing, the entry is left as it is.
  if (mSelectedLook < 0 || skin.IsNull() || skin->GetLookList().IsNull() ||
      uint32_t(mSelectedLook) >= skin->GetLookList()->GetCount() || mOriginalLook.IsNull() ||
      mOverrideLook.IsNull()) {
    return;
  }
  // A reference to the place in the list, so that the assignment below replaces the entry there.
  RCPtr<LLookDescriptor>& slot = skin->GetLookList()->GetAt(uint32_t(mSelectedLook));
  const RCPtr<LLookDescriptorBase> before = slot.IsNull() ? nullptr : slot->GetBase();
  RCPtr<LLookDescriptor> entry;
  mOriginalLook->GetLookDescriptor(entry);
  // A shared look the page did not change stays the entry's own: the registry answers the
  // page's content with the first look of that content, which may be another look of
  // another name, and a page without a client part gives no look at all.
  if (!before.IsNull() &&
      (entry.IsNull() || entry->GetBase().IsNull() || before->Equals(*entry->GetBase()))) {
    entry = LLookDescriptor::Create(before);
  }
  if (entry.IsNull()) return;
  // The overrides go on after the shared look is settled, since the entry just created does not
  // yet have those shown on the overrides page.
  mOverrideLook->ApplyOverrides(entry);
  slot = entry;
  // Compares identity, not content: true when the entry now refers to another shared look than
  // before.
  if (entry->GetBase().Get() != before.Get()) {
    // The overrides page shows the new shared look's parts where the entry has none.
    const bool wasUpdating = mUpdating;
    mUpdating = true;
    mOverrideLook->SetLookDescriptor(entry, true, GetEffectiveFont());
    mUpdating = wasUpdating;
  }
  // The content may now belong to a look of another name, so the name box is brought in line.
  ShowSelectedLookName();
}

NHRESULT LControlEditDlg::OnEditorCommand(const NotificationDistributorRCPtr& distributor,
                                          const ConstNotificationRCPtr&) {
  if (mWorking.IsNull()) return 0;
  // The commands are told apart by the control that sent them. A sender that is no control is
  // ignored.
  const auto* sender = dynamic_cast<const LControl*>(distributor.Get());
  if (sender == nullptr) return 1;
  if (sender == mSkinBox.Get()) {
    if (!mUpdating) SwitchSkin(sender->GetLabelText());
  } else if (sender == mExternalFileButton.Get()) {
    // Shows the flag only; the next fill sets it again from the skin.
  } else if (sender == mEditLookListButton.Get()) {
    EditLookList();
  } else if (sender == mSelectedLookBox.Get()) {
    ShowLook(As<LComboBox>(mSelectedLookBox)->GetSelectedIndex());
  } else if (sender == mRenameSkinButton.Get()) {
    RenameOrBranchSkin();
  } else if (sender == mRenameClassButton.Get()) {
    RenameControlClass();
  }
  return 1;
}

void LControlEditDlg::SwitchSkin(const WideString& skinName) {
  if (mWorking.IsNull()) return;
  // The name the working skin already has is no change, so nothing is copied and no apply is
  // started. This also ends a repeated notification for one choice.
  if (skinName.GetView() == WorkingSkinName().GetView()) return;
  const RCPtr<LSkinDescriptor> copy = SkinUtils::CloneSkin(mWorking->GetClassName(), skinName);
  if (!copy.IsNull()) {
    // The old index belongs to the other skin's looks. With -1 the fill below starts at the first
    // look of the new skin.
    mSelectedLook = -1;
    // The copy is the skin as it stands, its own overrides included: the overrides of the
    // old skin's entries belong to that skin, and laid over this one they went, with the
    // apply, to every other user of this skin (whose own overrides they replaced).
    mWorking->SetSkinDescriptor(copy);
    FillLookListTab();
  }
  // Runs even when no skin of that name was found: the reload then writes the working skin's name
  // back into the box in place of the one that failed.
  RequestUpdate(true);
}

void LControlEditDlg::EditLookList() {
  IControlEditorServices* services = GetControlEditorServices();
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (services == nullptr || skin.IsNull()) return;
  const WideString title = FormatStrings(WideString(u"Look List of %s : %s"),
                                         {skin->GetSkinName(), mWorking->GetControlName()});
  const RCPtr<LookList> edited =
      services->RunLookListDialog(*this, title, skin->GetLookList(), mRuntime);
  // Null means that the dialog gave no new list, so the skin keeps its own and nothing is applied.
  if (edited.IsNull()) return;
  skin->SetLookList(edited);
  int32_t index = mSelectedLook;
  // Keeps the selection inside the new list: with look 4 selected and the list cut to three, it
  // becomes 2. An empty list gives -1.
  if (index >= int32_t(edited->GetCount())) index = int32_t(edited->GetCount()) - 1;
  // The rows have to be in the box before ShowLook selects one of them.
  FillLookSelection();
  ShowLook(index);
  RequestUpdate(false);
}

void LControlEditDlg::RenameOrBranchSkin() {
  IControlEditorServices* services = GetControlEditorServices();
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (services == nullptr || skin.IsNull()) return;
  WideStringArray taken;
  SkinUtils::GetSkinNames(mWorking->GetClassName(), taken);
  const std::optional<IControlEditorServices::Rename> answer =
      services->RunRenameDialog(*this, WideString(u"Skin"), skin->GetSkinName(), taken, true);
  // A taken name is refused here too: renamed or branched onto another skin of the class, the
  // skin's users would join that skin and its other users would take this skin's looks.
  if (!answer || answer->name.IsEmpty() || answer->operation < 0 || answer->operation > 2 ||
      IsTaken(taken, answer->name)) {
    return;
  }
  // A branch copy is held to the end of the command: while it lives it is a live skin of the
  // class under the new name, which the switch below copies.
  RCPtr<LSkinDescriptor> branch;
  // Operation 0 renames the skin for its users. 1 and 2 both make a copy under the new name for
  // this control; 2 also returns the old skin to its last saved state, so that the edits made so
  // far live on in the copy alone.
  if (answer->operation == 0) {
    RenameSkin(skin->GetSkinIdentifier(), answer->name, DescriptorList{mWorking, mBaseline});
    RefreshEditorKeys();
  } else {
    // Copied before the old skin is reset below, because the copy has to take the edits with it.
    branch = skin->CloneWithName(answer->name, false);
    if (answer->operation == 2 && !mBaseline.IsNull() && !mBaseline->GetSkinDescriptor().IsNull()) {
      // The baseline's skin goes back into the working descriptor and is applied, which undoes the
      // edits for the other users of the old skin.
      mWorking->SetSkinDescriptor(
          mBaseline->GetSkinDescriptor()->CloneWithName(WideString(), false));
      FillLookListTab();
      RequestUpdate(true);
    }
  }
  mSelectedLook = -1;
  if (const RCPtr<LComboBox> box = As<LComboBox>(mSkinBox); !box.IsNull()) {
    WideStringArray names;
    SkinUtils::GetSkinNames(mWorking->GetClassName(), names);
    const bool wasUpdating = mUpdating;
    // Setting the text would otherwise reach OnEditorCommand as a choice by the developer and
    // switch the skin before this command is ready to do so.
    mUpdating = true;
    box->SetItemStrings(ToVector(names));
    box->SetText(answer->name);
    mUpdating = wasUpdating;
  }
  // After a branch this moves the control to the new skin and applies that. If the working skin
  // has the new name already, the call returns without doing anything.
  SwitchSkin(answer->name);
}

void LControlEditDlg::RefreshEditorKeys() {
  // A rename gives the controls inside the renamed skin or class new identifiers, the open
  // editors' copies included: their keys follow, or the same control got a second editor,
  // and the two editors' applies overwrote each other's baselines.
  for (LControlEditDlg* editor : State().open) {
    // An editor that has loaded nothing has no descriptor to make a key from and keeps the one it
    // was opened with.
    if (!editor->mWorking.IsNull()) editor->mEditorKey = GetEditorKey(editor->mWorking.Get());
  }
}

void LControlEditDlg::RenameControlClass() {
  IControlEditorServices* services = GetControlEditorServices();
  if (services == nullptr || mWorking.IsNull()) return;
  const WideString current = mWorking->GetClassName();
  WideStringArray taken;
  GetAllClassNames(taken);
  const std::optional<IControlEditorServices::Rename> answer =
      services->RunRenameDialog(*this, WideString(u"Control Class"), current, taken, false);
  if (!answer || answer->name.IsEmpty() || answer->name.GetView().starts_with(u"*") ||
      IsTaken(taken, answer->name)) {
    return;
  }
  // The open editors' keys are refreshed right after the rename, before the reload below, so that
  // a search by key finds them under the new identifiers.
  RenameClass(current, answer->name, DescriptorList{});
  RefreshEditorKeys();
  if (!mClassNameBox.IsNull()) mClassNameBox->SetText(answer->name);
  SetControlDescriptor(mWorking);
  // A class rename is saved at once, without waiting for the export command or the question at
  // closing.
  services->SaveEdits();
}

void LControlEditDlg::RenameSharedLook() {
  IControlEditorServices* services = GetControlEditorServices();
  const RCPtr<LComboBox> box = As<LComboBox>(mLookNameBox);
  if (services == nullptr || box.IsNull()) return;
  // The name comes from the box, which shows the shared look of the selected entry.
  const WideString current = box->GetLabelText();
  WideStringArray taken;
  LLookDescriptorBase::GetAllNames(taken, true);
  const std::optional<IControlEditorServices::Rename> answer =
      services->RunRenameDialog(*this, WideString(u"Look"), current, taken, false);
  if (!answer || answer->name.IsEmpty() || answer->name.GetView().starts_with(u"*")) return;
  LLookDescriptorBase::Rename(current, answer->name);
  // Reads the list of look names again, so that the box offers the new name and no longer the old
  // one.
  FillLookListTab();
}

NHRESULT LControlEditDlg::OnRenameComponent(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr& notification) {
  // Reached through the subscription and through the menu target alike; the command is read from
  // the activated item, so another item of that menu would do nothing here.
  if (CommandOf(ActivatedItem(notification)).GetView() ==
      std::u16string_view(NID_RENAME_COMPONENT)) {
    RenameSharedLook();
  }
  return 0;
}

NHRESULT LControlEditDlg::OnLookTabSelected(const NotificationDistributorRCPtr&,
                                            const ConstNotificationRCPtr&) {
  const RCPtr<LTabControl> tabs = As<LTabControl>(mLookTabs);
  if (tabs.IsNull()) return 0;
  MarkSelectedTab(mLookTabs);
  // Page 0 is the shared look, where another look can be chosen and the list edited. On the
  // overrides page both controls are disabled, since overrides belong to the entry and not to a
  // named look.
  const bool shared = tabs->GetSelectedIndex() == 0;
  const ControlRCPtr header = Child(mSelectLookPanel, u"labelEditLookListHeader");
  if (!mLookNameBox.IsNull()) mLookNameBox->SetEnabled(shared);
  if (!mEditLookListButton.IsNull()) mEditLookListButton->SetEnabled(shared);
  if (!header.IsNull()) header->SetText(header->GetString(shared ? u"LABEL" : u"LABEL_OVERRIDES"));
  return 0;
}

NHRESULT LControlEditDlg::OnTabSelected(const NotificationDistributorRCPtr&,
                                        const ConstNotificationRCPtr&) {
  MarkSelectedTab(mTabControl);
  return 0;
}

NHRESULT LControlEditDlg::OnCopyTextDescriptorRequest(const NotificationDistributorRCPtr&,
                                                      const ConstNotificationRCPtr& notification) {
  const auto* page = dynamic_cast<const LLookEditPanel*>(notification->GetParameter().Get());
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  // The request is followed only if it names one of this editor's two pages and a look in range is
  // selected; otherwise there is no place to take the text from.
  if (page == nullptr || (page != mOriginalLook.Get() && page != mOverrideLook.Get()) ||
      skin.IsNull() || skin->GetLookList().IsNull() || mSelectedLook < 0 ||
      uint32_t(mSelectedLook) >= skin->GetLookList()->GetCount()) {
    return 0;
  }
  const bool asOverride = page == mOverrideLook.Get();
  // The text the page shows: the shared look's, or the entry's override; an overrides page
  // without a text override shows the shared text.
  RCPtr<LLookTextDescriptor> text = page->GetTextDescriptor();
  const RCPtr<LLookDescriptor>& entry = skin->GetLookList()->GetAt(uint32_t(mSelectedLook));
  if (asOverride && text.IsNull() && !entry.IsNull() && !entry->GetBase().IsNull()) {
    text = entry->GetBase()->GetTextDescriptor();
  }
  if (CopyTextToLooks(text, asOverride) < 0) return 0;
  // Applied at once, like every other edit: left to the next apply, the copy reached neither
  // the running control nor the application descriptor, and a save at the close lost it.
  RequestUpdate(false);
  return 0;
}

// Uses the text of the entry at the given index as the source. An index past the end or an empty
// entry gives E_INVALIDARG. It changes the working skin only; unlike the page's request it starts
// no apply.
ZQRESULT LControlEditDlg::CopyTextToAllLooks(uint32_t from, bool asOverride) {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (skin.IsNull() || skin->GetLookList().IsNull() || from >= skin->GetLookList()->GetCount() ||
      skin->GetLookList()->GetAt(from).IsNull()) {
    return E_INVALIDARG;
  }
  return CopyTextToLooks(skin->GetLookList()->GetAt(from)->GetTextDescriptor(), asOverride);
}

ZQRESULT LControlEditDlg::CopyTextToLooks(const RCPtr<LLookTextDescriptor>& text, bool asOverride) {
  const RCPtr<LSkinDescriptor> skin = WorkingSkin();
  if (skin.IsNull() || skin->GetLookList().IsNull()) return E_INVALIDARG;
  LookList& looks = *skin->GetLookList();
  for (uint32_t i = 0; i < looks.GetCount(); ++i) {
    // Held by its own reference, because the place in the list is given another entry below while
    // the old one's overrides are still being read.
    const RCPtr<LLookDescriptor> entry = looks.GetAt(i);
    if (entry.IsNull()) continue;
    if (asOverride) {
      // As an override the text is stored in the entry alone, and the shared look it refers to
      // stays unchanged.
      entry->SetOwnTextDescriptor(text);
      continue;
    }
    // The shared look is not altered, as other entries may use it. One with the same client and
    // non-client parts and the new text takes its place in this entry.
    const RCPtr<LLookDescriptorBase> base =
        LLookDescriptorBase::Create(entry->GetClientPart(), entry->GetNonClientList(), text);
    const RCPtr<LLookDescriptor> replaced = LLookDescriptor::Create(base);
    if (replaced.IsNull()) continue;
    // The new entry starts from the shared look, so the old entry's overrides are carried over one
    // by one. A text override stays too, so an entry that has one goes on showing it.
    replaced->SetOwnClientPart(entry->GetOwnClientPart());
    replaced->SetOwnNonClientList(entry->GetOwnNonClientList());
    replaced->SetOwnTextDescriptor(entry->GetOwnTextDescriptor());
    looks.GetAt(i) = replaced;
  }
  // The pages show the copied text, so that the next apply writes it back, not the old one.
  LoadLookPages();
  return 0;
}

// ---- Fonts ---------------------------------------------------------------------------------

void LControlEditDlg::GetInheritedFonts(RCPtr<LFontDescriptor>& inherited,
                                        RCPtr<LFontDescriptor>& base) const {
  // Two ways to the same pair. A running control asks its live parent; otherwise the fonts are
  // followed down the ancestor names from the application skin. Base is the font everything starts
  // from, inherited the one the control gets from above.
  const LDefaultFont defaults = DefaultFont();
  if (!mRuntime.IsNull()) {
    base = MakeFontDescriptor(defaults);
    // A running control without a parent inherits from nobody, so the base font stands for the
    // inherited one.
    inherited =
        mRuntime->GetParent().IsNull() ? base : GetControlFontDescriptor(*mRuntime->GetParent());
    return;
  }
  const RCPtr<LApplicationDescriptor> app = AppDescriptor();
  if (app.IsNull() || !ResolveAncestorFonts(*app, defaults, mAncestorNames, inherited, base)) {
    // No application skin to start from: the application's default font for both.
    base = MakeFontDescriptor(defaults);
    inherited = base;
  }
}

RCPtr<LFontDescriptor> LControlEditDlg::GetEffectiveFont() const {
  // A running control already has its font worked out. For a descriptor alone the same is done
  // here: the inherited font with the control's own settings laid over it, or just the inherited
  // one when it has no font.
  if (!mRuntime.IsNull()) return GetControlFontDescriptor(*mRuntime);
  RCPtr<LFontDescriptor> inherited, base;
  GetInheritedFonts(inherited, base);
  if (mWorking.IsNull() || mWorking->GetFontDescriptor().IsNull()) return inherited;
  return ApplyFontOverride(*mWorking->GetFontDescriptor(), *inherited);
}

}  // namespace ZQ
