// The rename or branch dialog of the editor's skin, under the editor harness: OK follows the
// new name (not empty, none of the existing names, letter case counting), the choice read back
// (branch before branch-and-revert before rename), the getters' refusals, and the title, which
// follows the kind and the choices shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/zq/editor/DialogShot.h"
#include "tests/zq/editor/EditorHarness.h"
#include "zq/editor/RenameSkinDlg.h"

namespace ZQ::test {
namespace {

std::string Text(const WideString& text) { return text.ToOther().GetString(); }

WideStringArray Names(std::initializer_list<const char16_t*> names) {
  WideStringArray out;
  for (const char16_t* n : names) out.Add(WideString(n));
  return out;
}

class RenameSkinDlgTest : public ::testing::Test {
 protected:
  RenameSkinDlgTest() {
    EXPECT_EQ(InstallSkinningAppSkin(*h.app.GetControlFactory()), 0);
    dialog = RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  }
  std::string Title() const { return h.windows.back()->GetWindow()->Title(); }

  EditorHarness h;
  RCPtr<LRenameSkinDlg> dialog;
};

TEST_F(RenameSkinDlgTest, OkIsEnabledOnlyForANewName) {
  ASSERT_FALSE(dialog.IsNull());
  EXPECT_TRUE(dialog->GetCurrentNameBox()->IsReadOnly());
  EXPECT_FALSE(dialog->GetOkButton()->IsEnabled(false));
  ASSERT_EQ(dialog->SetCurrentName(WideString(u"Visual Part"), WideString(u"Knob"),
                                   Names({u"Knob", u"Knob.Dark", u"*3"})),
            0);
  EXPECT_EQ(Text(dialog->GetCurrentNameBox()->GetLabelText()), "Knob");
  const struct {
    const char16_t* typed;
    bool enabled;
  } steps[] = {{u"K", true},          {u"Knob", false}, {u"knob", true}, {u"Knob.Dark", false},
               {u"", false},          {u"*3", false},   {u"Knob.Light", true},
               {u"   ", false},       {u" \t ", false}, {u" Knob", true}};
  for (const auto& s : steps) {
    dialog->GetNewNameBox()->SetText(WideString(s.typed));
    EXPECT_EQ(dialog->GetOkButton()->IsEnabled(false), s.enabled) << Text(WideString(s.typed));
  }
  // An empty list refuses nothing but the empty name.
  ASSERT_EQ(dialog->SetCurrentName(WideString(u"Look"), WideString(u"Ring"), Names({})), 0);
  dialog->GetNewNameBox()->SetText(WideString(u"Knob"));
  EXPECT_TRUE(dialog->GetOkButton()->IsEnabled(false));
}

TEST_F(RenameSkinDlgTest, TheChoiceGoesBranchThenRevertThenRename) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetCurrentName(WideString(u"Skin"), WideString(u"Normal"),
                                   Names({u"Normal", u"Dark"})),
            0);
  dialog->GetNewNameBox()->SetText(WideString(u"Light"));
  WideString name;
  int32_t choice = -1;
  // Without the choices shown: rename, the state the dialog starts in.
  EXPECT_FALSE(dialog->GetBranchButton()->IsVisible(false));
  ASSERT_EQ(dialog->GetNewNameAndChoice(name, choice), 0);
  EXPECT_EQ(Text(name), "Light");
  EXPECT_EQ(choice, 0);

  dialog->ShowBranchOptions(true);
  EXPECT_TRUE(dialog->GetRenameAllButton()->IsOn());
  // The skin makes the three exclusive; read with any two on, the order decides.
  LButton* buttons[] = {dialog->GetRenameAllButton().Get(), dialog->GetBranchButton().Get(),
                        dialog->GetBranchAndRevertButton().Get()};
  dialog->GetBranchButton()->SetChecked(true);
  EXPECT_FALSE(dialog->GetRenameAllButton()->IsOn()) << "radio buttons";
  for (LButton* b : buttons) b->SetRadio(false);
  const struct {
    bool renameAll, branch, revert;
    int32_t choice;
  } cases[] = {{true, false, false, 0}, {false, true, false, 1}, {false, false, true, 2},
               {false, true, true, 1},  {true, false, true, 2},  {false, false, false, 0}};
  for (const auto& c : cases) {
    buttons[0]->SetChecked(c.renameAll);
    buttons[1]->SetChecked(c.branch);
    buttons[2]->SetChecked(c.revert);
    ASSERT_EQ(dialog->GetNewNameAndChoice(name, choice), 0);
    EXPECT_EQ(choice, c.choice) << c.renameAll << c.branch << c.revert;
  }

  // An existing name: both getters refuse; GetNewName hands it out all the same, the other
  // leaves the name alone but sets the choice.
  dialog->GetNewNameBox()->SetText(WideString(u"Dark"));
  name = WideString(u"before");
  choice = -1;
  EXPECT_EQ(dialog->GetNewNameAndChoice(name, choice), E_FAIL);
  EXPECT_EQ(Text(name), "before");
  EXPECT_EQ(choice, 0);
  EXPECT_EQ(dialog->GetNewName(name), E_FAIL);
  EXPECT_EQ(Text(name), "Dark");
  dialog->GetNewNameBox()->SetText(WideString(u"dark"));
  EXPECT_EQ(dialog->GetNewName(name), 0);
}

// The title follows the kind and whether the choices show, set up after the window opened.
TEST_F(RenameSkinDlgTest, TheTitleFollowsTheKindAndTheChoices) {
  ASSERT_FALSE(dialog.IsNull());
  EXPECT_EQ(Title(), "Rename/Branch Skin");  // created with the choices visible
  for (const char16_t* kind : {u"Visual Part", u"NonClientList", u"Control Class", u"Look"}) {
    ASSERT_GE(dialog->SetCurrentName(WideString(kind), WideString(u"x"), Names({})), 0);
    EXPECT_EQ(Title(), "Rename " + Text(WideString(kind)));
    EXPECT_EQ(Text(dialog->GetLabelText()), Title());
  }
  dialog->ShowBranchOptions(true);
  EXPECT_EQ(Title(), "Rename/Branch Skin");
  dialog->ShowBranchOptions(false);
  EXPECT_EQ(Title(), "Rename Look");
}

// Without the choices the window leaves out their band: the buttons below move up to where the
// choices began and the window shrinks by as much; showing the choices gives both back.
TEST_F(RenameSkinDlgTest, TheWindowFitsTheChoicesShownOrNot) {
  ASSERT_FALSE(dialog.IsNull());
  const auto height = [](const LRenameSkinDlg& d) {
    return d.GetRootWindow()->GetWindowRect().height;
  };
  const auto top = [](const RCPtr<LButton>& b) { return int32_t(b->GetBounds().y); };
  const int32_t fullHeight = height(*dialog);
  const int32_t okTop = top(dialog->GetOkButton());
  const int32_t band = okTop - top(dialog->GetRenameAllButton());
  ASSERT_GT(band, 0);
  const RCPtr<LButton> cancel =
      RCPtr<LButton>::Downcast(dialog->GetChild(WideString(u"buttonCancel")));
  for (int round = 0; round < 2; ++round) {
    ASSERT_GE(dialog->SetCurrentName(WideString(u"Visual Part"), WideString(u"Knob"), Names({})),
              0);
    dialog->ShowBranchOptions(false);  // hidden twice: moved once
    EXPECT_EQ(height(*dialog), fullHeight - band);
    EXPECT_EQ(top(dialog->GetOkButton()), okTop - band);
    EXPECT_EQ(top(cancel), okTop - band);
    EXPECT_EQ(Text(dialog->GetNewNameBox()->GetLabelText()), "");
    dialog->ShowBranchOptions(true);
    EXPECT_EQ(height(*dialog), fullHeight);
    EXPECT_EQ(top(dialog->GetOkButton()), okTop);
  }
  // The skin is left as it was: another dialog starts at the full height.
  dialog->ShowBranchOptions(false);
  const RCPtr<LRenameSkinDlg> other =
      RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  ASSERT_FALSE(other.IsNull());
  EXPECT_EQ(height(*other), fullHeight);
}

// The caller's protocol: set up, run modally, choose, read back after OK.
TEST_F(RenameSkinDlgTest, ACallerBranchesASkinThroughTheDialog) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetCurrentName(WideString(u"Skin"), WideString(u"Normal"),
                                   Names({u"Normal"})),
            0);
  dialog->ShowBranchOptions(true);
  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog& d) {
    dialog->GetNewNameBox()->SetText(WideString(u"Normal.Dark"));
    dialog->GetBranchAndRevertButton()->OnLeftClick({});  // the user's click
    EditorHarness::Click(d, u"buttonOK");
  });
  EXPECT_EQ(code, 1);
  WideString name;
  int32_t choice = -1;
  ASSERT_EQ(dialog->GetNewNameAndChoice(name, choice), 0);
  EXPECT_EQ(Text(name), "Normal.Dark");
  EXPECT_EQ(choice, 2);
}

// Typed keys: Tab from the new name passes the hidden choices and reaches OK once the name is
// acceptable (a disabled OK is no stop: Tab goes on to Cancel).
TEST_F(RenameSkinDlgTest, TabPassesTheHiddenChoices) {
  ASSERT_FALSE(dialog.IsNull());
  ASSERT_EQ(dialog->SetCurrentName(WideString(u"Visual Part"), WideString(u"Knob"),
                                   Names({u"Knob"})),
            0);
  const auto press = [&](uint16_t key) {
    h.system.InjectKey(key, true);
    h.system.InjectKey(key, false);
    h.loop.RunPending();
  };
  const auto focused = [&]() -> std::string {
    for (const char16_t* n : {u"buttonOK", u"buttonCancel", u"textBoxNewSkinName"}) {
      if (dialog->GetChild(WideString(n))->HasFocus()) return Text(WideString(n));
    }
    return "?";
  };
  std::string focusAfterTakenName, focusAfterNewName;
  const int32_t code = h.RunModal(RCPtr<LDialog>(dialog.Get()), [&](LDialog&) {
    dialog->GetNewNameBox()->SetFocus(1);
    h.system.InjectText(u"Knob");
    h.loop.RunPending();
    press(ui::kVkTab);
    focusAfterTakenName = focused();
    dialog->GetNewNameBox()->SetFocus(1);
    h.system.InjectText(u".Dark");
    h.loop.RunPending();
    press(ui::kVkTab);
    focusAfterNewName = focused();
    EditorHarness::Click(*dialog, u"buttonOK");
  });
  EXPECT_EQ(focusAfterTakenName, "buttonCancel");
  EXPECT_EQ(focusAfterNewName, "buttonOK");
  EXPECT_EQ(code, 1);
  WideString name;
  EXPECT_EQ(dialog->GetNewName(name), 0);
  EXPECT_EQ(Text(name), "Knob.Dark");
}

TEST_F(RenameSkinDlgTest, Screenshot) {
  h.app.SetSkin(0);  // the application's default font, which the dialog takes
  const RCPtr<LRenameSkinDlg> shown =
      RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  ASSERT_FALSE(shown.IsNull());
  shown->SetCurrentName(WideString(u"Skin"), WideString(u"Normal"), Names({u"Normal"}));
  shown->ShowBranchOptions(true);
  shown->GetNewNameBox()->SetText(WideString(u"Normal.Dark"));
  shown->GetBranchButton()->SetChecked(true);
  EXPECT_EQ(ShootDialog(h, RCPtr<LDialog>(shown.Get()), "editor_rename_skin.png").Width(), 360);

  // Without the choices (a visual part).
  const RCPtr<LRenameSkinDlg> part =
      RCPtr<LRenameSkinDlg>::Downcast(CreateEditorDialog(WideString(u"dialogRenameSkin")));
  ASSERT_FALSE(part.IsNull());
  part->SetCurrentName(WideString(u"Visual Part"), WideString(u"Knob"), Names({u"Knob"}));
  part->GetNewNameBox()->SetText(WideString(u"Knob"));
  EXPECT_EQ(ShootDialog(h, RCPtr<LDialog>(part.Get()), "editor_rename_part.png").Width(), 360);
}

}  // namespace
}  // namespace ZQ::test
