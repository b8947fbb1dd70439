// The application editor: the suffix line, skin copies, renames and removals, the working copy
// against its snapshot, the add/edit skin dialog and the editor dialog under the editor
// harness (single instance, "(*)", the name box, the close flow, writing the skin files and
// the program's exit).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/zq/editor/EditorHarness.h"
#include "zq/editor/AddEditAppSkinDlg.h"
#include "zq/editor/AddEditControlDlg.h"
#include "zq/system/KeyParam.h"
#include "zq/editor/AppChildrenPanel.h"
#include "zq/editor/AppEditDlg.h"
#include "zq/editor/AppSkinEdit.h"
#include "zq/editor/AppSkinsPanel.h"
#include "zq/editor/ControlEditor.h"
#include "zq/controls/PopupMenu.h"
#include "zq/controls/TabControl.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/editor/SkinEditing.h"
#include "zq/editor/SkinFolders.h"
#include "zq/skin/ControlDescriptor.h"
#include "zq/skin/CreateParamTable.h"
#include "zq/skin/LayoutDescriptor.h"
#include "zq/skin/FontDescriptor.h"
#include "zq/skin/JsonSkin.h"
#include "zq/skin/JsonSkinWriter.h"
#include "zq/system/StringTable.h"

namespace ZQ::test {
namespace {

namespace fs = std::filesystem;

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

WideStringArray Strings(std::initializer_list<const char16_t*> items) {
  WideStringArray out;
  for (const char16_t* item : items) out.InsertAt(out.GetCount(), WideString(item));
  return out;
}

std::vector<std::string> Texts(const WideStringArray& array) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < array.GetCount(); ++i) out.push_back(Text(array.GetAt(i)));
  return out;
}

RCPtr<LStringTable> Table(const char16_t* id, const char16_t* text) {
  LStringTable::EntryMap entries;
  entries[WideString(id)].texts[kLanguageEnglish] = WideString(text);
  return LStringTable::Create(entries);
}

// An application skin with one child "knob" keyed to it.
RCPtr<LAppSkin> MakeSkin(const char16_t* name, WideStringArray suffixes = {}) {
  const AppSkinName skinName(WideString(name), suffixes);
  const WideString full = skinName.GetFullName();
  const RCPtr<LControlDescriptor> child =
      LControlDescriptor::CreateForAppSkin(WideString(u"Framework.Button"), WideString(u"knob"), &full);
  child->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"Knob"), WideString(u"Framework.Button"),
                                                   child->GetControlIdentifier()));
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  return LAppSkin::Create(skinName, font, Table(u"TITLE", name), {child});
}

TEST(AppSkinEditTest, SuffixLineSplitAndJoin) {
  const struct {
    const char16_t* line;
    std::vector<std::string> suffixes;
    const char* joined;  // the line the suffixes give back
  } cases[] = {
      {u"", {}, ""},
      {u"a", {"a"}, "a"},
      {u"a.b", {"a", "b"}, "a.b"},
      {u"a..b", {"a", "", "b"}, "a..b"},
      {u".a", {"", "a"}, ".a"},
      {u"a.", {"a"}, "a"},      // a "." at the end adds nothing
      {u".", {""}, "."},        // an empty last suffix is shown by one more "."
      {u"a..", {"a", ""}, "a.."},
  };
  for (const auto& c : cases) {
    WideStringArray out = Strings({u"stale"});
    EXPECT_EQ(SplitSkinSuffixes(WideString(c.line), out), S_OK);
    EXPECT_EQ(Texts(out), c.suffixes) << Text(WideString(c.line));
    EXPECT_EQ(Text(JoinSkinSuffixes(out)), c.joined) << Text(WideString(c.line));
    // The edit dialog shows the joined line: read back, it names the same skin.
    WideStringArray again;
    SplitSkinSuffixes(JoinSkinSuffixes(out), again);
    EXPECT_EQ(Texts(again), c.suffixes) << Text(WideString(c.line));
  }
}

TEST(AppSkinEditTest, ACopyHasItsOwnPartsKeyedToItsNameAndARenameReKeys) {
  const RCPtr<LAppSkin> original = MakeSkin(u"Normal");
  RCPtr<LAppSkin> copy = LAppSkin::Create(AppSkinName(), {}, {}, {});
  CopyAppSkin(*copy, *original);
  SetAppSkinName(*copy, AppSkinName(WideString(u"Dark"), Strings({u"a", u"b"})));
  ASSERT_EQ(copy->GetDescriptors().size(), 1u);
  const RCPtr<LControlDescriptor>& child = copy->GetDescriptors()[0];
  EXPECT_NE(child.Get(), original->GetDescriptors()[0].Get());
  EXPECT_EQ(Text(child->GetControlIdentifier()->GetText()), "-App-:Dark--a_b:knob");
  EXPECT_EQ(Text(child->GetSkinDescriptor()->GetControlIdentifier()->GetText()), "-App-:Dark--a_b:knob");
  EXPECT_EQ(Text(original->GetDescriptors()[0]->GetControlIdentifier()->GetText()),
            "-App-:Normal:knob");
  EXPECT_NE(copy->GetDefaultFont().Get(), original->GetDefaultFont().Get());
  EXPECT_TRUE(*copy->GetDefaultFont() == *original->GetDefaultFont());
  // The strings are a copy: an edit of the copy's leaves the original's alone.
  ASSERT_NE(copy->GetStringTable().Get(), original->GetStringTable().Get());
  LStringTable::Entry entry;
  entry.texts[kLanguageEnglish] = WideString(u"Changed");
  copy->GetStringTable()->SetEntry(u"TITLE", entry);
  WideString title;
  original->GetStringTable()->GetString(u"TITLE", title);
  EXPECT_EQ(Text(title), "Normal");
  EXPECT_EQ(FindAppSkinChild(*copy, WideString(u"knob")), 0);
  EXPECT_EQ(FindAppSkinChild(*copy, WideString(u"Knob")), -1);
}

// The working copy against its snapshot: a change of a skin's strings is a change (with the
// tables shared by the copies, it changed the snapshot too and was never seen).
TEST(AppSkinEditTest, TheWorkingCopyDiffersFromItsSnapshotAfterAStringEdit) {
  const RCPtr<LApplicationDescriptor> app =
      LApplicationDescriptor::Create(WideString(u"App"), {MakeSkin(u"Normal")});
  const RCPtr<LApplicationDescriptor> edited = CloneApplicationDescriptor(app.Get());
  const RCPtr<LApplicationDescriptor> saved = CloneApplicationDescriptor(edited.Get());
  EXPECT_TRUE(*saved == *edited);
  LStringTable::Entry entry;
  entry.texts[kLanguageEnglish] = WideString(u"Renamed");
  edited->GetSkins()[0]->GetStringTable()->SetEntry(u"TITLE", entry);
  EXPECT_FALSE(*saved == *edited);
  EXPECT_TRUE(*saved == *app);
  EXPECT_TRUE(CloneApplicationDescriptor(nullptr).IsNull());
}

// A child of a copied skin has its own layout, create parameters, font and strings: an edit of
// the working copy's child is a change against the snapshot and leaves the original alone
// (shared, the snapshot changed with it and the edit was never seen as unsaved).
TEST(AppSkinEditTest, AnEditOfACopiedChildLeavesTheOriginalAlone) {
  const RCPtr<LAppSkin> skin = MakeSkin(u"Normal");
  LControlDescriptor& knob = *skin->GetDescriptors()[0];
  knob.SetLayoutDescriptor(RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
  knob.SetCreateParams(LCreateParamTable::Create({}));
  knob.GetCreateParams()->SetParam(WideString(u"STEPS"), WideString(u"4"), 1);
  knob.SetFontDescriptor(LFontDescriptor::Create());
  knob.SetStringTable(Table(u"LABEL", u"Knob"));
  const RCPtr<LApplicationDescriptor> app = LApplicationDescriptor::Create(WideString(u"App"), {skin});
  const auto knobOf = [](const RCPtr<LApplicationDescriptor>& a) {
    return a->GetSkins()[0]->GetDescriptors()[0];
  };
  const struct {
    const char* what;
    std::function<void(LControlDescriptor&)> edit;
  } edits[] = {
      {"layout", [](LControlDescriptor& c) { c.GetLayoutDescriptor()->visible = false; }},
      {"create parameters",
       [](LControlDescriptor& c) {
         c.GetCreateParams()->SetParam(WideString(u"STEPS"), WideString(u"8"), 1);
       }},
      {"font", [](LControlDescriptor& c) { c.GetFontDescriptor()->size = 31.0f; }},
      {"strings",
       [](LControlDescriptor& c) {
         LStringTable::Entry entry;
         entry.texts[kLanguageEnglish] = WideString(u"Dial");
         c.GetStringTable()->SetEntry(u"LABEL", entry);
       }},
  };
  for (const auto& e : edits) {
    const RCPtr<LApplicationDescriptor> edited = CloneApplicationDescriptor(app.Get());
    const RCPtr<LApplicationDescriptor> saved = CloneApplicationDescriptor(edited.Get());
    ASSERT_TRUE(*knobOf(saved) == *knobOf(edited)) << e.what;
    e.edit(*knobOf(edited));
    EXPECT_FALSE(*knobOf(saved) == *knobOf(edited)) << e.what;
    EXPECT_FALSE(*saved == *edited) << e.what;
    EXPECT_TRUE(*knobOf(saved) == knob) << e.what;
    EXPECT_TRUE(*saved == *app) << e.what;
  }
}

TEST(AppSkinEditTest, RemovingKeepsTheSkinInUseAndNeverTheLastSkin) {
  const auto app = [] {
    return LApplicationDescriptor::Create(
        WideString(u"App"), {MakeSkin(u"A"), MakeSkin(u"B"), MakeSkin(u"C")});
  };
  const struct {
    int32_t removed;
    int32_t inUseBefore;
    ZQRESULT result;
    int32_t inUseAfter;
  } cases[] = {
      {0, 2, S_OK, 1},    // before the skin in use: it moves down
      {1, 2, S_OK, 1},
      {2, 1, S_OK, 1},    // after it: unchanged
      {3, 1, E_FAIL, 1},  // no such skin
      {-1, 1, E_FAIL, 1},
  };
  for (const auto& c : cases) {
    const RCPtr<LApplicationDescriptor> a = app();
    int32_t inUse = c.inUseBefore;
    EXPECT_EQ(RemoveAppSkin(*a, c.removed, inUse), c.result) << c.removed;
    EXPECT_EQ(inUse, c.inUseAfter) << c.removed;
    EXPECT_EQ(a->GetSkins().size(), c.result == S_OK ? 2u : 3u);
  }
  const RCPtr<LApplicationDescriptor> single =
      LApplicationDescriptor::Create(WideString(u"App"), {MakeSkin(u"A")});
  int32_t inUse = 0;
  EXPECT_EQ(RemoveAppSkin(*single, 0, inUse), E_FAIL);
  EXPECT_EQ(single->GetSkins().size(), 1u);
}

class AppEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Factory().SetApplicationDescriptor(LApplicationDescriptor::Create(
        WideString(u"Panel"), {MakeSkin(u"Normal"), MakeSkin(u"Dark", Strings({u"hi"}))}));
  }
  void TearDown() override {
    // Control editors are process-wide: the ones a test left go, their edits forgotten.
    GetAppNotificationCenter()->DistributeNotification(
        LNotification::Create(NID_APP_EDITS_EXPORTED));
    EXPECT_TRUE(LControlEditDlg::CloseAll());
    h.app.OnIdle(true);
    h.loop.RunPending();
    SkinUtils::SetSkinFolder(WideString());
    if (!folder.empty()) fs::remove_all(folder);
  }
  LControlFactory& Factory() { return *h.app.GetControlFactory(); }
  RCPtr<LAddEditAppSkinDlg> SkinDialog() {
    return RCPtr<LAddEditAppSkinDlg>::Downcast(
        CreateEditorDialog(WideString(LAddEditAppSkinDlg::kControlName)));
  }
  static RCPtr<LTextBox> Box(LControl& parent, const char16_t* name) {
    return RCPtr<LTextBox>::Downcast(parent.GetChild(WideString(name)));
  }
  static RCPtr<LTextBox> NameBox(LAppEditDlg& editor) {
    return Box(*editor.GetChild(WideString(u"panelAppName")), u"textBox");
  }
  std::string Title(LAppEditDlg& editor) { return Text(editor.GetLabelText()); }
  void UseSkinFolder() {
    char pattern[] = "/tmp/app_editor_XXXXXX";
    folder = mkdtemp(pattern);
    fs::create_directories(folder / "AppSkins");
    fs::create_directories(folder / "GeneratedCode");
    SkinUtils::SetSkinFolder(WideString(folder.c_str()));
  }

  static std::vector<std::string> Labels(const RCPtr<LMenuDescriptor>& menu) {
    std::vector<std::string> out;
    for (uint32_t i = 0; menu && i < menu->GetItemCount(); ++i) {
      out.push_back(Text(menu->GetItem(i)->GetLabel()));
    }
    return out;
  }
  // The newest control editor (its window is the newest).
  RCPtr<LControlEditDlg> NewestControlEditor() {
    for (size_t i = h.windows.size(); i-- > 0;) {
      const RCPtr<LControlEditDlg> editor =
          RCPtr<LControlEditDlg>::Downcast(h.windows[i]->GetRootWindow()->GetRootControl());
      if (!editor.IsNull()) return editor;
    }
    return {};
  }

  EditorHarness h;
  fs::path folder;
};

TEST_F(AppEditorTest, AddAndEditSkinDialog) {
  ASSERT_EQ(InstallSkinningAppSkin(Factory()), 0);
  const std::vector<AppSkinName> names = {AppSkinName(WideString(u"Normal"), {}),
                                          AppSkinName(WideString(u"Dark"), Strings({u"a", u"b"}))};
  // Add: the skin's caption, and OK with an empty name (or with a name another skin has,
  // letter case aside) does not close.
  RCPtr<LAddEditAppSkinDlg> add = SkinDialog();
  ASSERT_FALSE(add.IsNull());
  EXPECT_EQ(add->SetAppSkinNames(names, -1), E_FAIL);
  EXPECT_EQ(h.titles.back(), "Add Skin");
  AppSkinName typed;
  // (OK is Close(1), which answers whether the dialog closed.)
  EXPECT_EQ(h.RunModal(add, [&](LDialog& d) {
    EXPECT_FALSE(d.Close(1)) << "no name";
    Box(d, u"textBoxSkinName")->SetText(WideString(u"dark"));
    Box(d, u"textBoxSkinSuffixes")->SetText(WideString(u"A.b"));
    EXPECT_FALSE(d.Close(1)) << "the name of another skin";
    // Other splits of another skin's full name ("Dark--a_b") are the same skin too.
    for (const auto& [name, suffixes] : {std::pair{u"Dark", u"a_B"}, std::pair{u"dark--A_b", u""}}) {
      Box(d, u"textBoxSkinName")->SetText(WideString(name));
      Box(d, u"textBoxSkinSuffixes")->SetText(WideString(suffixes));
      EXPECT_FALSE(d.Close(1)) << Text(WideString(name)) << " " << Text(WideString(suffixes));
    }
    Box(d, u"textBoxSkinName")->SetText(WideString(u"dark"));
    Box(d, u"textBoxSkinSuffixes")->SetText(WideString(u"a.c"));
    EditorHarness::Click(d, u"buttonOK");
  }), 1);
  ASSERT_EQ(add->GetAppSkinName(typed), S_OK);
  EXPECT_EQ(Text(typed.GetFullName()), "dark--a_c");

  // Edit: the edit caption and the skin's line; OK unchanged gives the same name back (the
  // skin's own name is no clash).
  RCPtr<LAddEditAppSkinDlg> edit = SkinDialog();
  ASSERT_FALSE(edit.IsNull());
  EXPECT_EQ(edit->SetAppSkinNames(names, 1), S_OK);
  EXPECT_EQ(Text(edit->GetLabelText()), "Edit Skin");
  EXPECT_EQ(Text(Box(*edit, u"textBoxSkinSuffixes")->GetLabelText()), "a.b");
  EXPECT_EQ(h.RunModal(edit, [](LDialog& d) { EditorHarness::Click(d, u"buttonOK"); }), 1);
  ASSERT_EQ(edit->GetAppSkinName(typed), S_OK);
  EXPECT_TRUE(SameAppSkinName(typed, names[1]));
  EXPECT_EQ(SkinDialog()->SetAppSkinNames(names, 2), E_FAIL);
}

TEST_F(AppEditorTest, OneEditorOnAWorkingCopyWithItsTitle) {
  EXPECT_EQ(LAppEditDlg::SaveOpenEditor(), E_FAIL);  // none open
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  EXPECT_EQ(LAppEditDlg::Open().Get(), editor.Get());
  EXPECT_EQ(h.windows.size(), 1u);
  EXPECT_EQ(h.shown, 2);
  EXPECT_EQ(Title(*editor), "Edit Application: Panel");
  EXPECT_EQ(Text(NameBox(*editor)->GetLabelText()), "Panel");
  // The shown skin (0) is the one selected at opening, and edits of it rebuild the windows.
  ASSERT_FALSE(editor->GetSelectedSkin().IsNull());
  EXPECT_EQ(Text(editor->GetSelectedSkin()->GetName().GetName()), "Normal");
  EXPECT_TRUE(editor->IsEditingActiveSkin());
  editor->SelectSkin(editor->GetWorkingCopy()->GetSkins()[1]);
  EXPECT_FALSE(editor->IsEditingActiveSkin());
  EXPECT_NE(editor->GetWorkingCopy().Get(), Factory().GetApplicationDescriptor().Get());

  // A new name goes to the factory and marks the title; an empty one is refused.
  const RCPtr<LTextBox> name = NameBox(*editor);
  name->SetText(WideString(u"Console"));
  name->Validate();
  EXPECT_EQ(Title(*editor), "Edit Application: Console(*)");
  EXPECT_EQ(Text(Factory().GetApplicationDescriptor()->GetName()), "Console");
  name->SetText(WideString());
  name->Validate();
  EXPECT_EQ(Text(name->GetLabelText()), "Console");
  EXPECT_EQ(Title(*editor), "Edit Application: Console(*)");
  name->SetText(WideString(u"Panel"));
  name->Validate();
  EXPECT_EQ(Title(*editor), "Edit Application: Panel");  // back to what was saved
}

TEST_F(AppEditorTest, ClosingWithUnsavedChangesAsks) {
  UseSkinFolder();
  {  // the application's descriptor as the program has it: read from its skin file
    ASSERT_EQ(WriteApplicationDescriptorFile(Factory().GetApplicationDescriptor(),
                                             WideString(folder.c_str()),
                                             WideString(u"Application.dsc")),
              S_OK);
    RCPtr<LApplicationDescriptor> start;
    ControlSkinTable skins;
    ASSERT_EQ(ReadApplicationDescriptorFile(start, skins, WideString(folder.c_str()),
                                            WideString(u"Application.dsc")),
              S_OK);
    Factory().SetApplicationDescriptor(start);
  }
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  NameBox(*editor)->SetText(WideString(u"Console"));
  NameBox(*editor)->Validate();
  // Cancel keeps it open.
  h.AnswerMessageBox(kAnswerCancel);
  EXPECT_FALSE(editor->Close(0));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].text,
            "The Appplication Descriptor has unsaved changes. Would you like to save ?");
  EXPECT_EQ(h.boxes[0].caption, "Save Changes");
  EXPECT_EQ(h.boxes[0].flags, kMessageBoxYesNoCancel);
  EXPECT_EQ(LAppEditDlg::GetOpen().Get(), editor.Get());
  // Yes writes and closes: the file holds the edit (not the editor's own skin) and loads
  // again equal to what the application has.
  h.AnswerMessageBox(kAnswerYes);
  EXPECT_TRUE(editor->Close(0));
  EXPECT_TRUE(LAppEditDlg::GetOpen().IsNull());
  RCPtr<LApplicationDescriptor> loaded;
  ControlSkinTable skins;
  ASSERT_EQ(ReadApplicationDescriptorFile(loaded, skins, WideString(folder.c_str()),
                                          WideString(u"Application.dsc")),
            S_OK)
      << GetLastSkinReadError();
  ASSERT_FALSE(loaded.IsNull());
  EXPECT_EQ(Text(loaded->GetName()), "Console");
  EXPECT_TRUE(GetSkinningAppSkin(*loaded).IsNull());
  RCPtr<LApplicationDescriptor> expected =
      CloneApplicationDescriptor(Factory().GetApplicationDescriptor().Get());
  expected->GetSkins().pop_back();  // the editor's own skin, never written
  // Equal as documents: the whole descriptor as the writer puts it.
  EXPECT_EQ(BuildApplicationDescriptorText(loaded), BuildApplicationDescriptorText(expected));

  // No closes without writing.
  const RCPtr<LAppEditDlg> again = LAppEditDlg::Open();
  ASSERT_FALSE(again.IsNull());
  EXPECT_NE(again.Get(), editor.Get());
  EXPECT_EQ(Title(*again), "Edit Application: Console");
  NameBox(*again)->SetText(WideString(u"Other"));
  NameBox(*again)->Validate();
  h.AnswerMessageBox(kAnswerNo);
  const auto written = fs::last_write_time(folder / "AppSkins" / "Application.dsc");
  EXPECT_TRUE(again->Close(0));
  EXPECT_EQ(fs::last_write_time(folder / "AppSkins" / "Application.dsc"), written);
  EXPECT_EQ(h.boxes.size(), 3u);
}

// A write that fails says so and leaves the edits unsaved: "(*)" stays, nothing is announced,
// and answering Yes at the close keeps the editor open (the edits would be lost).
TEST_F(AppEditorTest, AFailedWriteKeepsTheEditsUnsaved) {
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();  // no skin folder: writing fails
  ASSERT_FALSE(editor.IsNull());
  NameBox(*editor)->SetText(WideString(u"Console"));
  NameBox(*editor)->Validate();
  EXPECT_EQ(LAppEditDlg::SaveOpenEditor(), E_FAIL);
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].flags, kMessageBoxOk | kMessageBoxIconError);
  EXPECT_EQ(Title(*editor), "Edit Application: Console(*)");
  h.AnswerMessageBox(kAnswerYes);
  EXPECT_FALSE(editor->Close(0));
  EXPECT_EQ(LAppEditDlg::GetOpen().Get(), editor.Get());
  // After a write that works the title is clean.
  UseSkinFolder();
  EXPECT_EQ(LAppEditDlg::SaveOpenEditor(), S_OK);
  EXPECT_EQ(Title(*editor), "Edit Application: Console");
}

// The program's exit asks the open editor to close: refused while the developer cancels the
// save question, else the editor's window ends.
TEST_F(AppEditorTest, TheExitAsksTheEditor) {
  EXPECT_TRUE(h.app.CanExitWithEditor());
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  NameBox(*editor)->SetText(WideString(u"Console"));
  NameBox(*editor)->Validate();
  h.AnswerMessageBox(kAnswerCancel);
  EXPECT_FALSE(h.app.CanExitWithEditor());
  EXPECT_FALSE(h.windows.back()->IsDestroyed());
  h.AnswerMessageBox(kAnswerNo);
  EXPECT_TRUE(h.app.CanExitWithEditor());
  h.loop.RunPending();
  EXPECT_TRUE(h.windows.back()->IsDestroyed());
  EXPECT_TRUE(LAppEditDlg::GetOpen().IsNull());
}

// The skins panel of the editor: rows with the suffix column, the skin in use flagged and
// selected, the buttons by row, removal, and an added skin copied from the selected one.
TEST_F(AppEditorTest, SkinsPanelRowsButtonsRemovalAndAdd) {
  Factory().GetApplicationDescriptor()->GetSkins().insert(
      Factory().GetApplicationDescriptor()->GetSkins().begin(), MakeSkin(u"First"));
  h.skins.current = 1;  // "Normal" is in use
  Factory().SetCurrentSkinIndex(1);
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LAppSkinsPanel> panel = editor->GetSkinsPanel();
  ASSERT_FALSE(panel.IsNull());
  LMultiColumnListBox& list = *panel->GetList();
  const auto rows = [&] {
    std::vector<std::string> out;
    for (uint32_t r = 0; r < list.GetItemCount(); ++r) {
      out.push_back(Text(list.GetItemText(0, r)) + "|" + Text(list.GetItemText(1, r)));
    }
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"First|", "Normal|", "Dark|.hi",
                                              "Framework.Skinning|"}));
  EXPECT_EQ(panel->GetSelectedIndex(), 1);
  EXPECT_EQ(Text(panel->GetSelectedSkinName().GetName()), "Normal");
  const auto enabled = [&](const char16_t* name) {
    return panel->GetChild(WideString(name))->IsEnabled(false);
  };
  const struct {
    int32_t row;
    bool edit, remove, load;
  } states[] = {{1, false, false, true},   // in use
                {3, false, false, false},  // the editor's own skin
                {2, true, true, true}};
  for (const auto& st : states) {
    list.SetSelection(st.row, -1, true);
    EXPECT_EQ(enabled(u"buttonEditSkin"), st.edit) << st.row;
    EXPECT_EQ(enabled(u"buttonRemoveSkin"), st.remove) << st.row;
    EXPECT_EQ(enabled(u"buttonLoadSelectedSkin"), st.load) << st.row;
  }
  // The developer's selection reaches the editor.
  EXPECT_EQ(Text(editor->GetSelectedSkin()->GetName().GetName()), "Dark");

  // Removing a skin before the skin in use: it stays the one in use, one place down; the
  // question names the full name.
  list.SetSelection(0, -1, true);
  h.AnswerMessageBox(kAnswerYes);
  h.skins.currentFrom = [&] { return Factory().GetCurrentSkinIndex(); };  // as the program's
  EditorHarness::Click(*panel, u"buttonRemoveSkin");
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].text, "Are you sure you want to remove Skin: First");
  EXPECT_EQ(h.boxes[0].flags, kMessageBoxYesNo);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Normal|", "Dark|.hi", "Framework.Skinning|"}));
  EXPECT_EQ(Factory().GetCurrentSkinIndex(), 0);
  EXPECT_EQ(Text(Factory().GetApplicationDescriptor()->GetSkins()[0]->GetName().GetName()),
            "Normal");
  EXPECT_EQ(Title(*editor), "Edit Application: Panel(*)");
  // The row selected after the removal is the skin in use: it cannot be edited or removed.
  EXPECT_EQ(panel->GetSelectedIndex(), 0);
  EXPECT_FALSE(enabled(u"buttonEditSkin"));
  EXPECT_FALSE(enabled(u"buttonRemoveSkin"));
  h.skins.currentFrom = nullptr;
  // One after it leaves the index alone.
  h.skins.current = 0;
  EXPECT_EQ(panel->RemoveSkin(1), S_OK);
  EXPECT_EQ(Factory().GetCurrentSkinIndex(), 0);
  EXPECT_EQ(panel->RemoveSkin(5), E_FAIL);

  // Add: a copy of the selected skin under the typed name, keyed to it, as the last row.
  list.SetSelection(0, -1, true);
  h.loop.Post([&] {
    auto* dialog = dynamic_cast<LAddEditAppSkinDlg*>(h.windows.back()->GetRootWindow()->GetRootControl().Get());
    ASSERT_NE(dialog, nullptr);
    Box(*dialog, u"textBoxSkinName")->SetText(WideString(u"Night"));
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  EditorHarness::Click(*panel, u"buttonAddSkin");
  EXPECT_EQ(rows().back(), "Night|");
  const RCPtr<LAppSkin> night = editor->GetWorkingCopy()->GetSkins().back();
  ASSERT_EQ(night->GetDescriptors().size(), 1u);
  EXPECT_EQ(Text(night->GetDescriptors()[0]->GetControlIdentifier()->GetText()), "-App-:Night:knob");
  EXPECT_EQ(panel->GetSelectedIndex(), 0);  // back on the skin in use

  // Rename (edit) keeps the row and re-keys the children; showing another skin moves the
  // flag, and edits are of the shown skin again when it is the selected one.
  list.SetSelection(2, -1, true);  // "Night"
  h.loop.Post([&] {
    auto* dialog = dynamic_cast<LAddEditAppSkinDlg*>(h.windows.back()->GetRootWindow()->GetRootControl().Get());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Text(Box(*dialog, u"textBoxSkinName")->GetLabelText()), "Night");
    Box(*dialog, u"textBoxSkinName")->SetText(WideString(u"Dusk"));
    Box(*dialog, u"textBoxSkinSuffixes")->SetText(WideString(u"hi"));
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  EditorHarness::Click(*panel, u"buttonEditSkin");
  EXPECT_EQ(rows()[2], "Dusk|.hi");
  const RCPtr<LAppSkin> dusk = editor->GetWorkingCopy()->GetSkins()[2];
  EXPECT_EQ(Text(dusk->GetDescriptors()[0]->GetControlIdentifier()->GetText()),
            "-App-:Dusk--hi:knob");
  list.SetSelection(2, -1, true);
  EXPECT_FALSE(editor->IsEditingActiveSkin());
  EditorHarness::Click(*panel, u"buttonLoadSelectedSkin");
  EXPECT_EQ(h.skins.current, 2);
  EXPECT_TRUE(editor->IsEditingActiveSkin());

  // The last skin is never removed.
  const RCPtr<LApplicationDescriptor> single =
      LApplicationDescriptor::Create(WideString(u"One"), {MakeSkin(u"Only")});
  panel->SetApplicationDescriptor(single);
  EXPECT_EQ(panel->RemoveSkin(0), E_FAIL);
  EXPECT_EQ(single->GetSkins().size(), 1u);
}

// The add/edit child control dialog: typed names keep to letters and digits, OK follows the
// name against the other children's names (letter case aside, the edited child's own name no
// clash), the close checks, a class added in edit mode, the skins of the chosen class.
TEST_F(AppEditorTest, ChildControlDialog) {
  ASSERT_EQ(InstallSkinningAppSkin(Factory()), 0);
  const auto make = [&] {
    return RCPtr<LAddEditControlDlg>::Downcast(
        CreateEditorDialog(WideString(LAddEditControlDlg::kControlName)));
  };
  const auto type = [](LTextBox& box, std::u16string_view text) {
    for (const char16_t c : text) {
      box.KeyEvent(RCPtr<LKeyParam>(new LKeyParam(KeyCode(c, KeyModifiers(0)), 1)));
    }
  };
  const auto okEnabled = [](LDialog& d) {
    return d.GetChild(WideString(u"buttonOK"))->IsEnabled(false);
  };
  const RCPtr<LAddEditControlDlg> add = make();
  ASSERT_FALSE(add.IsNull());
  EXPECT_EQ(h.titles.back(), "Add Child Control");
  const RCPtr<LTextBox> name = Box(*add, u"textBoxControlName");
  const RCPtr<LComboBox> cls =
      RCPtr<LComboBox>::Downcast(add->GetChild(WideString(u"comboTextBoxControlClassName")));
  const RCPtr<LListBox> skins =
      RCPtr<LListBox>::Downcast(add->GetChild(WideString(u"listBoxSkinName")));
  ASSERT_FALSE(cls.IsNull());
  ASSERT_FALSE(skins.IsNull());
  EXPECT_GT(cls->GetItemCount(), 0u);  // the classes of the live descriptors
  EXPECT_FALSE(okEnabled(*add));
  WideStringArray existing = Strings({u"knob", u"Fader"});
  add->SetExistingNames(existing);
  name->SetFocus(1);
  type(*name, u"fa-de r_1");
  EXPECT_EQ(Text(name->GetLabelText()), "fader1");
  EXPECT_TRUE(okEnabled(*add));
  name->SetText(WideString(u"fader"));
  EXPECT_FALSE(okEnabled(*add)) << "another child's name in another case";
  name->SetText(WideString());
  EXPECT_FALSE(okEnabled(*add));
  // The class "Framework.Button" has the skin "Knob" of the fixture; another class refills.
  const RCPtr<LListBox> classes = cls->GetListBox();
  cls->SetSelectedIndex(classes->FindItemByText(WideString(u"Framework.Button"), true));
  EXPECT_GE(skins->FindItemByText(WideString(u"Knob"), true), 0);
  EXPECT_TRUE(skins->IsItemSelected(0));
  WideString skin;
  EXPECT_EQ(add->GetSkinName(skin), S_OK);
  EXPECT_EQ(add->SelectSkin(WideString(u"Knob")), S_OK);
  EXPECT_EQ(add->SelectSkin(WideString(u"Missing")), E_FAIL);
  EXPECT_EQ(add->SelectSkin(WideString()), S_FALSE);
  // The close with OK: refused without a name.
  EXPECT_EQ(h.RunModal(add, [&](LDialog& d) {
    EXPECT_FALSE(d.Close(1)) << "no name";
    name->SetText(WideString(u"Pad2"));
    EXPECT_TRUE(okEnabled(d));
    EditorHarness::Click(d, u"buttonOK");
  }), 1);
  WideString className, controlName;
  ASSERT_EQ(add->GetNames(className, controlName), S_OK);
  EXPECT_EQ(Text(className), "Framework.Button");
  EXPECT_EQ(Text(controlName), "Pad2");

  // Edit: the edit caption, a class the list lacks added and chosen, the child's own name
  // (also retyped) no clash while another's still is.
  const RCPtr<LAddEditControlDlg> edit = make();
  ASSERT_FALSE(edit.IsNull());
  EXPECT_EQ(edit->SetForEdit(WideString(u"My.Class"), WideString(u"knob")), S_OK);
  EXPECT_EQ(Text(edit->GetLabelText()), "Edit Child Control");
  const RCPtr<LComboBox> editCls =
      RCPtr<LComboBox>::Downcast(edit->GetChild(WideString(u"comboTextBoxControlClassName")));
  EXPECT_EQ(Text(editCls->GetLabelText()), "My.Class");
  edit->SetExistingNames(existing);
  EXPECT_TRUE(okEnabled(*edit));
  const RCPtr<LTextBox> editName = Box(*edit, u"textBoxControlName");
  editName->SetText(WideString());
  editName->SetText(WideString(u"knob"));
  EXPECT_TRUE(okEnabled(*edit)) << "its own name, retyped";
  editName->SetText(WideString(u"FADER"));
  EXPECT_FALSE(okEnabled(*edit));
  EXPECT_EQ(edit->SetForEdit(WideString(), WideString(u"x")), E_FAIL);
  // A class without skins: no skin is needed.
  EXPECT_EQ(edit->GetSkinName(skin), S_FALSE);
  EXPECT_TRUE(skin.IsEmpty());
  EXPECT_EQ(h.RunModal(edit, [&](LDialog& d) {
    editName->SetText(WideString(u"knob2"));
    EditorHarness::Click(d, u"buttonOK");
  }), 1);
}

// The children panel of the editor: the shown skin's children, removal (the later of two
// children of one name), an edit that moves the child to the last row with two reports, and
// a new child whose skin is named after its class and name.
TEST_F(AppEditorTest, ChildrenPanelAddEditRemove) {
  const RCPtr<LAppSkin> normal = Factory().GetApplicationDescriptor()->GetSkins()[0];
  const WideString full = normal->GetName().GetFullName();
  for (const char16_t* name : {u"pad", u"knob"}) {
    normal->GetDescriptors().push_back(
        LControlDescriptor::CreateForAppSkin(WideString(u"Framework.Label"), WideString(name), &full));
  }
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  const RCPtr<LAppChildrenPanel> panel = editor->GetChildrenPanel();
  ASSERT_FALSE(panel.IsNull());
  LMultiColumnListBox& list = *panel->GetList();
  const auto rows = [&] {
    std::vector<std::string> out;
    for (uint32_t r = 0; r < list.GetItemCount(); ++r) {
      out.push_back(Text(list.GetItemText(0, r)) + "|" + Text(list.GetItemText(1, r)));
    }
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<std::string>{"Framework.Button|knob", "Framework.Label|pad",
                                              "Framework.Label|knob"}));
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  int reports = 0;
  struct Counter : LNotificationClient {
    int* count;
    NHRESULT OnNotification(const NotificationDistributorRCPtr&, const ConstNotificationRCPtr&) override {
      ++*count;
      return NH_FORWARD_TO_BASE;
    }
  };
  const RCPtr<Counter> counter(new Counter());
  counter->count = &reports;
  counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);

  // Remove "knob" (first row): the later child of that name goes.
  h.AnswerMessageBox(kAnswerYes);
  EditorHarness::Click(*panel, u"buttonRemoveChild");
  EXPECT_EQ(h.boxes.back().text, "Are you sure you want to remove Control: knob");
  EXPECT_EQ(rows(), (std::vector<std::string>{"Framework.Button|knob", "Framework.Label|pad"}));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(Title(*editor), "Edit Application: Panel(*)");

  // Edit "pad" into "drum": it moves to the last row, reported twice.
  list.SetSelection(1, -1, true);
  list.SetSelection(0, -1, true);
  h.loop.Post([&] {
    auto* dialog = dynamic_cast<LAddEditControlDlg*>(h.windows.back()->GetRootWindow()->GetRootControl().Get());
    ASSERT_NE(dialog, nullptr);
    Box(*dialog, u"textBoxControlName")->SetText(WideString(u"drum"));
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  list.SetSelection(1, -1, true);
  reports = 0;
  EditorHarness::Click(*panel, u"buttonEditChild");
  EXPECT_EQ(reports, 2);
  EXPECT_EQ(rows(), (std::vector<std::string>{"Framework.Button|knob", "Framework.Label|drum"}));

  // Add "bell" of a class without skins: a new skin "My.Widget:bell" with one look entry.
  h.loop.Post([&] {
    auto* dialog = dynamic_cast<LAddEditControlDlg*>(h.windows.back()->GetRootWindow()->GetRootControl().Get());
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->SetForEdit(WideString(u"My.Widget"), WideString(u"x")), S_OK);
    Box(*dialog, u"textBoxControlName")->SetText(WideString(u"bell"));
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  EditorHarness::Click(*panel, u"buttonAddChild");
  EXPECT_EQ(rows().back(), "My.Widget|bell");
  const RCPtr<LControlDescriptor> bell = editor->GetSelectedSkin()->GetDescriptors().back();
  ASSERT_FALSE(bell->GetSkinDescriptor().IsNull());
  EXPECT_EQ(Text(bell->GetSkinDescriptor()->GetSkinIdentifier()->GetSkinName()),
            "My.Widget:bell");
  EXPECT_EQ(bell->GetSkinDescriptor()->GetLookList()->GetCount(), 1u);
  EXPECT_EQ(Text(bell->GetControlIdentifier()->GetText()), "-App-:Normal:bell");
  // The working copy is the factory's: the children shown are the running application's.
  EXPECT_EQ(Factory().GetApplicationDescriptor().Get(), editor->GetWorkingCopy().Get());
  EXPECT_EQ(panel->SetAppSkin(RCPtr<LAppSkin>()), E_INVALIDARG);
}

// A right click on a child's row selects it and shows the panel's context menu in the editor's
// own skin (the application's skin has no popup); its items open the control editor on the
// child's descriptor, or on a control made for it in a window of its own.
TEST_F(AppEditorTest, TheChildrenPanelsContextMenuOpensTheControlEditor) {
  const RCPtr<LAppSkin> normal = Factory().GetApplicationDescriptor()->GetSkins()[0];
  const WideString full = normal->GetName().GetFullName();
  normal->GetDescriptors().push_back(
      LControlDescriptor::CreateForAppSkin(WideString(u"Framework.Label"), WideString(u"pad"), &full));
  h.app.SetSkin(0);  // the application's default font, which the editor's texts take
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  h.loop.RunPending();
  const RCPtr<LAppChildrenPanel> panel = editor->GetChildrenPanel();
  ASSERT_FALSE(panel.IsNull());
  LMultiColumnListBox& list = *panel->GetList();
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  h.ClickOn(*list.GetColumn(1)->GetItemControl(1), ui::MouseButton::Right);
  EXPECT_EQ(list.GetSelectedIndex(), 1);
  RCPtr<LPopupMenu> popup = RCPtr<LPopupMenu>::Downcast(panel->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(popup.IsNull());
  EXPECT_TRUE(popup->IsVisible(false));
  EXPECT_EQ(Labels(popup->GetMenu()),
            (std::vector<std::string>{"Edit Child...", "Show And Edit Child..."}));
  h.PointAt(*popup->GetItemControl(0));
  h.Shot(*editor, "app_editor_children_context_menu.png");

  // "Edit Child...": the control editor on the descriptor of the clicked row's child.
  const size_t windows = h.windows.size();
  h.ClickOn(*popup->GetItemControl(0));
  EXPECT_FALSE(popup->IsVisible(false));
  ASSERT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  const RCPtr<LControlEditDlg> onDescriptor = NewestControlEditor();
  ASSERT_FALSE(onDescriptor.IsNull());
  EXPECT_EQ(Text(onDescriptor->GetWorkingDescriptor()->GetControlName()), "pad");
  EXPECT_TRUE(onDescriptor->GetRuntimeControl().IsNull());
  EXPECT_EQ(h.windows.size(), windows + 1);
  EXPECT_TRUE(onDescriptor->Close(0));
  h.loop.RunPending();

  // "Show And Edit Child...": a window for the child first, whose control is edited.
  h.ClickOn(*list.GetColumn(1)->GetItemControl(0), ui::MouseButton::Right);
  EXPECT_EQ(list.GetSelectedIndex(), 0);
  popup = RCPtr<LPopupMenu>::Downcast(panel->GetChild(WideString(u"contextMenu")));
  ASSERT_FALSE(popup.IsNull());
  h.ClickOn(*popup->GetItemControl(1));
  const RCPtr<LControlEditDlg> live = NewestControlEditor();
  ASSERT_FALSE(live.IsNull());
  ASSERT_FALSE(live->GetRuntimeControl().IsNull());
  EXPECT_EQ(Text(live->GetRuntimeControl()->GetName()), "knob");
  EXPECT_EQ(h.windows.size(), windows + 3);  // the child's window and its editor's
}

// The menu bar: the second menu's second item holds the selected skin's children and is
// enabled only when there are some, the sheet's item always; "Save Skin Files" writes, and
// choosing a child through the pointer opens its control editor.
TEST_F(AppEditorTest, TheMenuBarGoesToTheChildrenAndSaves) {
  UseSkinFolder();
  h.app.SetSkin(0);
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  h.loop.RunPending();
  const RCPtr<LMainMenu> bar = editor->GetMainMenu();
  ASSERT_FALSE(bar.IsNull());
  ASSERT_EQ(bar->GetTopLevelMenuCount(), 2u);
  EXPECT_EQ(Text(bar->GetTopLevelMenu(0)->GetLabelText()), "File");
  EXPECT_EQ(Text(bar->GetTopLevelMenu(1)->GetLabelText()), "Go To");
  const auto gotoMenu = [&] { return bar->GetMenuDescriptor(1); };
  const auto enabled = [&](const char16_t* command) {
    MenuItemState state;
    state.enabled = false;
    EXPECT_EQ(bar->UpdateMenuItem(gotoMenu(), 1, WideString(command), state), 0);
    return state.enabled;
  };
  EXPECT_EQ(Labels(gotoMenu()->GetItem(1)), (std::vector<std::string>{"knob"}));
  EXPECT_EQ(Texts(editor->GetChildNames()), (std::vector<std::string>{"knob"}));
  EXPECT_TRUE(enabled(NID_MENU_GOTO_CHILD));
  // A skin without children: an empty, disabled holder.
  const RCPtr<LAppSkin> dark = editor->GetWorkingCopy()->GetSkins()[1];
  dark->GetDescriptors().clear();
  editor->SelectSkin(dark);
  EXPECT_TRUE(Labels(gotoMenu()->GetItem(1)).empty());
  EXPECT_FALSE(enabled(NID_MENU_GOTO_CHILD));
  EXPECT_TRUE(enabled(NID_MENU_GOTO_STRING_TABLE_EDITOR));
  editor->SelectSkin(editor->GetWorkingCopy()->GetSkins()[0]);

  // File > Save Skin Files.
  NameBox(*editor)->SetText(WideString(u"Console"));
  NameBox(*editor)->Validate();
  h.ClickOn(*bar->GetTopLevelMenu(0));
  const RCPtr<LPopupMenu> file = bar->GetTopLevelMenu(0)->GetPopup();
  EXPECT_EQ(Labels(file->GetMenu()), (std::vector<std::string>{"Save Skin Files", "",
                                                               "Export String Tables...",
                                                               "Import String Tables..."}));
  h.ClickOn(*file->GetItemControl(0));
  h.loop.RunPending();
  EXPECT_TRUE(fs::exists(folder / "AppSkins" / "Application.dsc"));
  EXPECT_EQ(Title(*editor), "Edit Application: Console");

  // Go To > Child > knob, with the pointer: the sub-menu opens after the hover delay.
  h.ClickOn(*bar->GetTopLevelMenu(1));
  const RCPtr<LPopupMenu> popup = bar->GetTopLevelMenu(1)->GetPopup();
  ASSERT_FALSE(popup.IsNull());
  EXPECT_TRUE(popup->IsVisible(false));
  h.PointAt(*popup->GetItemControl(1));
  h.app.ms += LPopupMenu::kHoverDelayMs + 1;  // the application's clock
  RCPtr<LRootWindow>::Downcast(editor->GetRootWindow())->OnIdle(true);
  const RCPtr<LPopupMenu> children =
      RCPtr<LPopupMenu>::Downcast(popup->GetChild(WideString(u"submenu")));
  ASSERT_FALSE(children.IsNull());
  EXPECT_TRUE(children->IsVisible(false));
  h.PointAt(*children->GetItemControl(0));
  h.Shot(*editor, "app_editor_goto_child_menu.png");
  {
    // The popup's border frames its rows, and the "Child" row carries the sub-menu mark
    // near its right end (ink, where the row's fill is a step to the left of it).
    OSWindow* window = h.WindowOf(*editor);
    ASSERT_NE(window, nullptr);
    const ui::PixelBuffer shot = window->GetWindow()->Screenshot();
    const PointD corner = popup->GetRootPosition();
    const int px = int(corner.x), py = int(corner.y) + 10;
    EXPECT_NE(shot.At(px, py), shot.At(px + 3, py));
    const LControl& row = *popup->GetItemControl(1);
    const PointD at = row.GetRootPosition();
    const int mx = int(at.x + row.GetBounds().width) - 10, my = int(at.y) + 10;
    EXPECT_NE(shot.At(mx, my), shot.At(mx - 20, my));
  }
  h.ClickOn(*children->GetItemControl(0));
  h.loop.RunPending();
  const RCPtr<LControlEditDlg> control = NewestControlEditor();
  ASSERT_FALSE(control.IsNull());
  EXPECT_EQ(Text(control->GetWorkingDescriptor()->GetControlName()), "knob");
}

// Closing the editor closes the control editors first: one that stays open (its own save
// question cancelled) keeps the editor open, and the editor asks nothing then.
TEST_F(AppEditorTest, ClosingClosesTheControlEditorsFirst) {
  Factory().GetApplicationDescriptor()->GetSkins()[0]->GetDescriptors()[0]->SetLayoutDescriptor(
      RCPtr<LLayoutDescriptor>(new LLayoutDescriptor()));
  const RCPtr<LAppEditDlg> editor = LAppEditDlg::Open();
  ASSERT_FALSE(editor.IsNull());
  EXPECT_TRUE(editor->OpenControlEditor(WideString(u"missing"), false).IsNull());
  const RCPtr<LControlEditDlg> control = editor->OpenControlEditor(WideString(u"knob"), false);
  ASSERT_FALSE(control.IsNull());
  // An edit in the control editor (the visible flag switched on its layout page).
  const RCPtr<LTabControl> tabs =
      RCPtr<LTabControl>::Downcast(control->GetChild(WideString(u"tabControl")));
  ASSERT_FALSE(tabs.IsNull());
  const RCPtr<LButton> visible = RCPtr<LButton>::Downcast(
      tabs->GetPage(WideString(u"layout"))->GetChild(WideString(u"appearance"))->GetChild(
          WideString(u"buttonIsVisible")));
  ASSERT_FALSE(visible.IsNull());
  visible->SetChecked(!visible->IsOn());
  ASSERT_TRUE(control->HasUnsavedEdits());

  h.AnswerMessageBox(kAnswerCancel);
  EXPECT_FALSE(editor->Close(0));
  ASSERT_EQ(h.boxes.size(), 1u);
  EXPECT_EQ(h.boxes[0].caption, "Save Changes ");  // the control editor's question
  EXPECT_EQ(LControlEditDlg::GetOpenEditorCount(), 1u);
  EXPECT_EQ(LAppEditDlg::GetOpen().Get(), editor.Get());
  // No to both: the control editor goes, then the editor asks about its working copy, which
  // holds the control editor's edit.
  h.AnswerMessageBox(kAnswerNo);
  h.AnswerMessageBox(kAnswerNo);
  EXPECT_TRUE(editor->Close(0));
  EXPECT_FALSE(LControlEditDlg::IsAnyOpen());
  ASSERT_EQ(h.boxes.size(), 3u);
  EXPECT_EQ(h.boxes[2].caption, "Save Changes");
  EXPECT_TRUE(LAppEditDlg::GetOpen().IsNull());
}

}  // namespace
}  // namespace ZQ::test
