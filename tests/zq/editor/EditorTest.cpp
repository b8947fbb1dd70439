// The editor's own skin and entry point through the editor harness: the skin is added to the
// running application once, its dialogs have the children the editor's code looks for, a
// dialog of it runs modally to OK (and to Cancel) with what was typed read back, and the entry
// point opens one main window.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/zq/editor/EditorHarness.h"
#include "zq/controls/TextBox.h"
#include "zq/editor/SkinEditing.h"

namespace ZQ::test {
namespace {

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

class EditorTest : public ::testing::Test {
 protected:
  LControlFactory& Factory() { return *h.app.GetControlFactory(); }
  EditorHarness h;
};

TEST_F(EditorTest, TheSkinningSkinIsAddedOnceBesideTheApplicationsSkins) {
  const RCPtr<LAppSkin> own = LAppSkin::Create(AppSkinName(WideString(u"Normal"), {}), {}, {}, {});
  Factory().SetApplicationDescriptor(LApplicationDescriptor::Create(WideString(u"App"), {own}));
  EXPECT_TRUE(GetSkinningAppSkin().IsNull());
  EXPECT_EQ(InstallSkinningAppSkin(Factory()), 0);
  EXPECT_EQ(InstallSkinningAppSkin(Factory()), 1);
  const auto& skins = Factory().GetApplicationDescriptor()->GetSkins();
  ASSERT_EQ(skins.size(), 2u);
  EXPECT_EQ(skins[0].Get(), own.Get());  // the application's skin keeps its index
  EXPECT_EQ(skins[1].Get(), GetSkinningAppSkin().Get());
}

// Each dialog of the skin has the children (name, class) its code finds by name.
TEST_F(EditorTest, TheSkinsDialogsHaveTheirNamedChildren) {
  ASSERT_EQ(InstallSkinningAppSkin(Factory()), 0);
  const struct {
    const char16_t* dialog;
    std::vector<std::pair<const char16_t*, const char16_t*>> children;
  } dialogs[] = {
      {u"dialogAppSkinEditor", {{u"buttonClose", u"Framework.Button"}}},
      {u"dialogRenameSkin",
       {{u"textBoxCurrentSkinName", u"Framework.TextBox"},
        {u"textBoxNewSkinName", u"Framework.TextBox"},
        {u"buttonRenameAllInstances", u"Framework.Button"},
        {u"buttonBranchToNewSkin", u"Framework.Button"},
        {u"buttonBranchAndRevertAllOthers", u"Framework.Button"},
        {u"buttonOK", u"Framework.Button"},
        {u"buttonCancel", u"Framework.Button"}}},
      {u"dialogAddEditStringTableEntry",
       {{u"comboTextBoxStringTableEntryID", u"Framework.ComboTextBox"},
        {u"textBoxStringTableEntryValue", u"Framework.TextBox"},
        {u"textBoxStringTableEntryHelp", u"Framework.TextBox"},
        {u"buttonOK", u"Framework.Button"},
        {u"buttonCancel", u"Framework.Button"}}},
      {u"dialogAddEditCreateParam",
       {{u"comboTextBoxParamID", u"Framework.ComboTextBox"},
        {u"comboBoxCreateParamType", u"Framework.ComboBox"},
        {u"comboBoxParamValue", u"Framework.ComboBox"},
        {u"numericUpDownParamValueInt", u"Framework.NumericUpDown"},
        {u"numericUpDownParamValueReal", u"Framework.NumericUpDown"},
        {u"textBoxParamValue", u"Framework.TextBox"},
        {u"buttonOK", u"Framework.Button"},
        {u"buttonCancel", u"Framework.Button"}}},
      {u"dialogEditLookList",
       {{u"multiColumnListBoxLooksLookNames", u"Framework.listbox2ColumnSortable"},
        {u"buttonAddLook", u"Framework.Button"},
        {u"buttonRemoveLook", u"Framework.Button"},
        {u"buttonOK", u"Framework.Button"},
        {u"buttonCancel", u"Framework.Button"}}},
  };
  for (const auto& d : dialogs) {
    const RCPtr<LControlDescriptor> descriptor = FindEditorDescriptor(WideString(d.dialog));
    ASSERT_FALSE(descriptor.IsNull()) << Text(WideString(d.dialog));
    const RCPtr<LSkinDescriptor>& own = descriptor->GetSkinDescriptor();
    ASSERT_FALSE(own.IsNull());
    for (const auto& [name, cls] : d.children) {
      const int32_t index = own->FindSubControl(WideString(name));
      ASSERT_GE(index, 0) << Text(WideString(name));
      EXPECT_EQ(Text(own->GetSubControls()->GetAt(uint32_t(index))->GetClassName()),
                Text(WideString(cls)));
    }
  }
}

TEST_F(EditorTest, ADialogOfTheSkinRunsModallyToOkAndItsEntryIsReadBack) {
  ASSERT_EQ(InstallSkinningAppSkin(Factory()), 0);
  const RCPtr<LDialog> dialog = CreateEditorDialog(WideString(u"dialogRenameSkin"));
  ASSERT_FALSE(dialog.IsNull());
  EXPECT_EQ(h.titles.back(), "Rename/Branch Skin");
  const auto box = [&](const char16_t* name) {
    return RCPtr<LTextBox>::Downcast(dialog->GetChild(WideString(name)));
  };
  ASSERT_FALSE(box(u"textBoxNewSkinName").IsNull());
  box(u"textBoxCurrentSkinName")->SetText(WideString(u"Normal"));
  const int32_t code = h.RunModal(dialog, [&](LDialog& d) {
    box(u"textBoxNewSkinName")->SetText(WideString(u"Normal.Dark"));
    EditorHarness::Click(d, u"buttonOK");
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(dialog->GetResultCode(), 1);
  EXPECT_EQ(Text(box(u"textBoxNewSkinName")->GetLabelText()), "Normal.Dark");
  EXPECT_EQ(Text(box(u"textBoxCurrentSkinName")->GetLabelText()), "Normal");
  EXPECT_TRUE(h.windows.back()->IsDestroyed());

  const RCPtr<LDialog> again = CreateEditorDialog(WideString(u"dialogRenameSkin"));
  ASSERT_FALSE(again.IsNull());
  EXPECT_EQ(h.RunModal(again, [](LDialog& d) { EditorHarness::Click(d, u"buttonCancel"); }), 2);
}

// A script that leaves its dialog open (a button missing, a close refused) fails the test
// and ends the dialog after a minute of virtual time, instead of turning the loop for ever.
TEST_F(EditorTest, ADialogItsScriptLeavesOpenFailsInsteadOfHanging) {
  ASSERT_EQ(InstallSkinningAppSkin(Factory()), 0);
  const RCPtr<LDialog> dialog = CreateEditorDialog(WideString(u"dialogRenameSkin"));
  ASSERT_FALSE(dialog.IsNull());
  int32_t code = 0;
  EXPECT_NONFATAL_FAILURE(
      code = h.RunModal(dialog, [](LDialog& d) { EditorHarness::Click(d, u"buttonMissing"); }),
      "still open");
  EXPECT_EQ(code, EditorHarness::kModalTimedOut);
  EXPECT_TRUE(h.windows.back()->IsDestroyed());
}

TEST_F(EditorTest, TheEntryPointOpensOneMainWindow) {
  SetEditorHost(nullptr);
  EXPECT_TRUE(OpenSkinEditor().IsNull());  // no host: nothing opens
  SetEditorHost(&h);
  const RCPtr<LRootWindow> window = OpenSkinEditor();
  ASSERT_FALSE(window.IsNull());
  EXPECT_EQ(Text(window->GetRootControl()->GetName()), "dialogAppSkinEditor");
  EXPECT_FALSE(GetSkinningAppSkin().IsNull());
  EXPECT_EQ(OpenSkinEditor().Get(), window.Get());  // brought to the front, not opened again
  EXPECT_EQ(h.windows.size(), 1u);
  EXPECT_EQ(h.shown, 2);
}

// A program's host forwards windows and message boxes to its application object and file
// dialogs to its dialog backend, paths converted from UTF-8.
TEST(ApplicationEditorHostTest, ForwardsToTheApplicationAndTheDialogs) {
  struct App {
    RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& d, bool unowned, bool,
                                        bool, bool) {
      calls.push_back("window " + Text(d->GetControlName()) + (unowned ? " unowned" : " owned"));
      return {};
    }
    int32_t ShowMessageBox(const WideString& text, const WideString&, uint32_t flags) {
      calls.push_back("box " + Text(text) + " " + std::to_string(flags));
      return kAnswerYes;
    }
    std::vector<std::string> calls;
  } app;
  ui::ScriptedDialogs dialogs;
  ApplicationEditorHost<App> host(app, dialogs);
  host.CreateRootWindow(LControlDescriptor::Create(WideString(u"C"), WideString(u"dialogX"),
                                                   WideString(), WideString(u"S")),
                        false, true, false, false);
  EXPECT_EQ(host.ShowMessageBox(WideString(u"Sure?"), WideString(u"Remove"), kMessageBoxYesNo),
            kAnswerYes);
  EXPECT_EQ(app.calls, (std::vector<std::string>{"window dialogX owned", "box Sure? 4"}));
  dialogs.AnswerFileDialog(std::string("/tmp/d\xc3\xa9j\xc3\xa0.ts8"));
  ui::FileDialogRequest request;
  request.save = true;
  const std::optional<WideString> path = host.ShowFileDialog(request);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->GetView(), std::u16string_view(u"/tmp/d\u00e9j\u00e0.ts8"));
  EXPECT_FALSE(host.ShowFileDialog(request).has_value());  // no answer left: cancelled
  ASSERT_EQ(dialogs.fileDialogs.size(), 2u);
  EXPECT_TRUE(dialogs.fileDialogs[0].save);
}

}  // namespace
}  // namespace ZQ::test
