// The non-client list panel under the editor harness: the plain and override contexts (none
// read as null or as the empty list), the sections, a docking edit yielding a new anonymous
// list with the edited docked part still shown, an edit in the embedded part panel, adding
// and removing docked parts (each notifying), and the rename command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/controls/PopupMenu.h"
#include "zq/editor/NonClientListEditPanel.h"
#include "zq/editor/RenameSkinDlg.h"

namespace ZQ::test {
namespace {

using Panel = LNonClientListEditPanel;

// SetValue takes a position on the editor's normalized scale, so a number in the editor's own
// units has to pass through ValueToNormalized first.
void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

// Each test gets a fresh panel in its own harness window, a counter of the panel's value-change
// notifications, and two docked parts built on one 4 by 4 part. If the panel cannot be opened, the
// constructor stops early and leaves the window and the lists null, which is why each test first
// asserts that the panel exists.
class NonClientListEditPanelTest : public ::testing::Test {
 protected:
  NonClientListEditPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelNonClientList");
    if (panel.IsNull()) return;
    window = h.windows.back().get();
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    edge = LVisualPartDescriptor::CreateNamedColorizerPart(
        WideString(u"Test.NC.Edge"),
        LColorizer::Create(ColorF(0xFFCC3300u), LColorizer::kSolid, ColorF(), {}, {}), {4, 4},
        LVisualPartDescriptor::kStretch, 1.0f, {});
    // Held at the left, top and bottom but not the right, with its own width of 5. That width
    // differs from the part's 4, so a test can tell which of the two the panel shows.
    LDockedPart::Placement side;
    side.offsetFlags = LDockedPart::kLeft | LDockedPart::kTop | LDockedPart::kBottom;
    side.top = 2;
    side.bottom = 3;
    side.hasWidth = true;
    side.width = 5;
    LDockedPart::Placement cap;
    cap.offsetFlags = LDockedPart::kAllOffsets;
    cap.left = cap.top = cap.right = 1;
    cap.hasHeight = true;
    cap.height = 6;
    left = LDockedPart::Create(edge, side);
    top = LDockedPart::Create(edge, cap);
    // Both lists share the object `left`. Adding to and removing from `single` can therefore be
    // checked by comparing pointers.
    frame = LNonClientList::Create(WideString(u"Test.NC.Frame"), {left, top});
    single = LNonClientList::Create(WideString(u"Test.NC.Single"), {left});
  }
  // A null list is a valid answer here and comes with the same return code 0, so callers must
  // check for null before using the result.
  RCPtr<LNonClientList> Read() const {
    RCPtr<LNonClientList> list;
    EXPECT_EQ(panel->GetNonClientList(list), 0);
    return list;
  }
  // The docked part the panel shows, by its index in the stored list.
  void Select(const RCPtr<LDockedPart>& docked) {
    const auto& parts = Read()->GetParts();
    // Searched by object identity, because the list may hold its docked parts in another order
    // than the one given to Create.
    const auto at = std::find_if(parts.begin(), parts.end(),
                                 [&](const RCPtr<LDockedPart>& d) { return d.Get() == docked.Get(); });
    // A failed assertion leaves only this helper, not the calling test, which then goes on with
    // the selection unchanged.
    ASSERT_NE(at, parts.end());
    panel->dockedPartBox->SetSelectedIndex(int32_t(at - parts.begin()));
  }
  bool Visible(const ControlRCPtr& c) const { return c->IsVisible(false); }
  // Joins three states into one string, such as "of 2|Docked Part 1|hidden": the count, the docked
  // part chosen, and whether the named child of the docking panel is visible.
  std::string Label(const char16_t* name) const {
    return Text(panel->countLabel->GetLabelText()) + "|" +
           Text(panel->dockedPartBox->GetLabelText()) + "|" +
           (Visible(panel->dockingPanel->GetChild(WideString(name))) ? "shown" : "hidden");
  }

  EditorHarness h;
  RCPtr<Panel> panel;
  OSWindow* window = nullptr;
  RCPtr<ValueChangeCounter> counter{new ValueChangeCounter()};
  RCPtr<LVisualPartDescriptor> edge;
  RCPtr<LDockedPart> left, top;
  RCPtr<LNonClientList> frame, single;
};

TEST_F(NonClientListEditPanelTest, PlainContextShowsAndReadsTheList) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_FALSE(frame.IsNull());
  // The second argument says whether the panel is in an override context, the third whether the
  // override switch starts on. Without the context the third has no effect: it is false here, yet
  // the switch reads as on.
  ASSERT_EQ(panel->SetNonClientList(frame, false, false), 0);
  EXPECT_TRUE(panel->overrideButton->IsOn()) << "outside an override context it always overrides";
  EXPECT_FALSE(Visible(panel->overrideButton));
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), "Test.NC.Frame");
  EXPECT_EQ(Text(panel->nameBox->GetItemAt(0)->ToString()), "<No NonClientList defined>");
  EXPECT_EQ(Text(panel->countLabel->GetLabelText()), "of 2");
  EXPECT_EQ(panel->dockedPartBox->GetItemCount(), 2u);
  EXPECT_EQ(Text(panel->dockedPartBox->GetItemAt(1)->ToString()), "Docked Part 2");
  EXPECT_TRUE(panel->removeButton->IsEnabled(false));
  // The same object comes back, not an equal copy, as long as nothing was edited.
  EXPECT_EQ(Read().Get(), frame.Get());
  EXPECT_FALSE(Visible(panel->dockingPanel)) << "shut until the expand button opens it";
  panel->expandButton->SetChecked(true);
  EXPECT_TRUE(Visible(panel->dockingPanel));
  EXPECT_TRUE(Visible(panel->dockedPartRow));
  EXPECT_TRUE(Visible(panel->partPanel->nameRow));
  EXPECT_EQ(counter->count, 0) << "loading and opening sections notify nobody";

  // "None" chosen: no list, and nothing to open.
  panel->nameBox->SetSelectedIndex(0);
  EXPECT_EQ(counter->count, 1);
  // Outside an override context "none" reads as null. In an override context the same choice reads
  // as the shared empty list, because null there means that nothing is overridden.
  EXPECT_TRUE(Read().IsNull());
  EXPECT_FALSE(Visible(panel->expandButton));
  EXPECT_FALSE(Visible(panel->dockingPanel));
  // Choosing it again by name.
  panel->nameBox->SetText(WideString(u"Test.NC.Frame"));
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Read().Get(), frame.Get());
}

TEST_F(NonClientListEditPanelTest, OverrideContextTellsNoOverrideFromOverrideWithNone) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetNonClientList(frame, true, false), 0);
  EXPECT_TRUE(Visible(panel->overrideButton));
  EXPECT_FALSE(panel->overrideButton->IsOn());
  EXPECT_TRUE(Read().IsNull()) << "not overriding: the base look's list";
  EXPECT_FALSE(Visible(panel->nameRow));

  // The panel kept the list it was loaded with while the switch was off, so switching on reads
  // back `frame` without a name being chosen again.
  panel->overrideButton->SetChecked(true);
  EXPECT_EQ(counter->count, 1);
  EXPECT_EQ(Read().Get(), frame.Get());
  EXPECT_TRUE(Visible(panel->nameRow));
  panel->nameBox->SetSelectedIndex(0);
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Read().Get(), LNonClientList::GetEmptyList().Get()) << "overriding with none";
  panel->overrideButton->SetChecked(false);
  EXPECT_EQ(counter->count, 3);
  EXPECT_TRUE(Read().IsNull());

  // Loading: none given is no override, the empty list an override with none.
  struct Case {
    // In the second row the empty list turns the switch on although overrideOn is false, since
    // that list itself stands for an override. In the last row a real list with overrideOn false
    // leaves the switch off and reads as null.
    RCPtr<LNonClientList> list;
    bool overrideOn;
    bool switchOn;
    const LNonClientList* read;
  } cases[] = {
      {nullptr, false, false, nullptr},
      {LNonClientList::GetEmptyList(), false, true, LNonClientList::GetEmptyList().Get()},
      {frame, true, true, frame.Get()},
      {frame, false, false, nullptr},
  };
  // One panel takes all the cases in turn, so each load must fully replace the state left by the
  // one before. The count checked after the loop is still 3, as loading sends no notification.
  for (const Case& c : cases) {
    ASSERT_EQ(panel->SetNonClientList(c.list, true, c.overrideOn), 0);
    EXPECT_EQ(panel->overrideButton->IsOn(), c.switchOn);
    EXPECT_EQ(Read().Get(), c.read);
  }
  EXPECT_EQ(counter->count, 3);
}

TEST_F(NonClientListEditPanelTest, ADockingEditYieldsANewListAndKeepsTheDockedPartShown) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetNonClientList(frame, false, true), 0);
  panel->expandButton->SetChecked(true);
  Select(left);
  EXPECT_TRUE(panel->topOn->IsOn());
  EXPECT_FALSE(panel->rightOn->IsOn());
  EXPECT_FALSE(Visible(panel->rightOffset));
  // Rounded because the editors work in floating point, and a value that went through the
  // normalized scale need not come back as an exact integer.
  EXPECT_EQ(std::lround(panel->topOffset->GetCurrentValue()), 2);
  EXPECT_EQ(std::lround(panel->width->GetCurrentValue()), 5);
  EXPECT_EQ(counter->count, 0);

  // The top edge let go: its number and label hide; a new anonymous list holds the edit.
  panel->topOn->SetChecked(false);
  EXPECT_EQ(counter->count, 1);
  EXPECT_FALSE(Visible(panel->topOffset));
  EXPECT_EQ(Label(u"labelTopOffset"), "of 2|" +
                                          Text(panel->dockedPartBox->GetLabelText()) + "|hidden");
  const RCPtr<LNonClientList> edited = Read();
  ASSERT_FALSE(edited.IsNull());
  // An edit never changes the named list in place, since other looks may use it by name; the panel
  // builds a new list and shows its generated name.
  EXPECT_NE(edited.Get(), frame.Get());
  EXPECT_TRUE(IsAnonymousComponentName(edited->GetName()));
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), Text(edited->GetName()));
  EXPECT_EQ(frame->GetParts().size(), 2u);
  EXPECT_TRUE(frame->GetParts()[0].Get() == left.Get() || frame->GetParts()[1].Get() == left.Get())
      << "the named list is unchanged";
  // The docked part shown is still the edited one, wherever the list's order put it.
  const RCPtr<LDockedPart> shown = edited->GetParts()[size_t(panel->dockedPartBox->GetSelectedIndex())];
  // The part started with left, top and bottom. With top let go, left and bottom remain.
  EXPECT_EQ(shown->GetPlacement().offsetFlags, LDockedPart::kLeft | LDockedPart::kBottom);
  EXPECT_FALSE(panel->topOn->IsOn());

  // Without its own width the docked part takes the part's.
  panel->widthOn->SetChecked(false);
  EXPECT_EQ(counter->count, 2);
  EXPECT_FALSE(Visible(panel->width));
  // The hidden editor still follows the effective width: the docked part's own 5 is gone, so it
  // holds the 4 of the 4 by 4 part.
  EXPECT_EQ(std::lround(panel->width->GetCurrentValue()), 4);

  // An edit in the part panel: one notification, the docked part takes the new part.
  panel->partPanel->expandButton->SetChecked(true);
  SetNumber(*panel->partPanel->width, 9.0);
  // The new width means a new part, a new docked part and a new list, yet the owner hears of it
  // once: the count goes from 2 to 3.
  EXPECT_EQ(counter->count, 3);
  const RCPtr<LDockedPart> resized =
      Read()->GetParts()[size_t(panel->dockedPartBox->GetSelectedIndex())];
  EXPECT_EQ(resized->GetPart()->GetSize().width, 9);
  EXPECT_TRUE(panel->partPanel->expandButton->IsOn()) << "the part panel stays open";

  // Going back to the named list's values gives the named list again.
  panel->nameBox->SetText(WideString(u"Test.NC.Frame"));
  EXPECT_EQ(Read().Get(), frame.Get());
}

TEST_F(NonClientListEditPanelTest, AddAndRemoveNotify) {
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(panel->SetNonClientList(frame, false, true), 0);
  // Choosing a docked part only changes what is shown, so it sends no value change; the count is
  // still 0 when the add button is pressed below.
  panel->dockedPartBox->SetSelectedIndex(1);
  // A list with fewer docked parts than the selection shows its last one.
  ASSERT_EQ(panel->SetNonClientList(single, false, true), 0);
  EXPECT_EQ(panel->dockedPartBox->GetSelectedIndex(), 0);
  EXPECT_EQ(Text(panel->countLabel->GetLabelText()), "of 1");
  EXPECT_FALSE(panel->removeButton->IsEnabled(false)) << "the last docked part stays";

  // Sends the button's click notification directly, without a mouse event or a layout position.
  panel->addButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(counter->count, 1) << "the owner learns of the added docked part";
  const RCPtr<LNonClientList> doubled = Read();
  ASSERT_EQ(doubled->GetParts().size(), 2u);
  // The added entry is the very docked part that was shown, placed a second time in the list.
  EXPECT_EQ(doubled->GetParts()[1].Get(), left.Get());
  EXPECT_EQ(Text(panel->countLabel->GetLabelText()), "of 2");
  EXPECT_TRUE(panel->removeButton->IsEnabled(false));

  panel->dockedPartBox->SetSelectedIndex(1);
  panel->removeButton->DistributeOwnNotification(NID_LEFT_CLICK);
  EXPECT_EQ(counter->count, 2);
  // Removing one of the two leaves just `left`, the content of an already registered list, so the
  // panel returns that list instead of making another anonymous one.
  EXPECT_EQ(Read().Get(), single.Get()) << "the registered list of those docked parts";

  // Nothing chosen, or one docked part left: nothing removed, nothing sent.
  panel->RemoveDockedPart();
  // Two docked parts are loaded so that the missing selection, not the minimum of one, is what
  // stops the second removal.
  ASSERT_EQ(panel->SetNonClientList(frame, false, true), 0);
  panel->dockedPartBox->SetSelectedIndex(-1);
  panel->RemoveDockedPart();
  EXPECT_EQ(counter->count, 2);
  EXPECT_EQ(Read().Get(), frame.Get());
}

TEST_F(NonClientListEditPanelTest, RenameNamesTheListAndListsTheNewName) {
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LNonClientList> list = LNonClientList::Create(WideString(u"Test.NC.Old"), {top});
  ASSERT_FALSE(list.IsNull());
  ASSERT_EQ(panel->SetNonClientList(list, false, true), 0);
  const auto rename = [&](const char16_t* name) {
    std::string asked;
    // Posted before the rename is started, because OnRenameComponent runs the dialog's modal loop
    // and returns only once it closes. The task runs inside that loop, fills in the name and
    // presses OK; posted afterwards it would never be reached.
    h.loop.Post([&, name] {
      const auto dialog =
          RCPtr<LRenameSkinDlg>::Downcast(h.windows.back()->GetRootWindow()->GetRootControl());
      ASSERT_FALSE(dialog.IsNull());
      asked = h.windows.back()->GetWindow()->Title() + " / " +
              Text(dialog->GetCurrentNameBox()->GetLabelText());
      dialog->GetNewNameBox()->SetText(WideString(name));
      EditorHarness::Click(*dialog, u"buttonOK");
    });
    panel->OnRenameComponent(
        {}, LNotification::Create(NID_RENAME_COMPONENT,
                                  ConstRCPtr<LRefCountedObject>(new LMenuActivationParam(
                                      panel->nameBox->GetContextMenu(), 0))));
    return asked;
  };
  // The name with the leading asterisk is refused: the dialog was confirmed with OK, but the list
  // keeps its old name.
  EXPECT_EQ(rename(u"*Hidden"), "Rename NonClientList / Test.NC.Old");
  EXPECT_EQ(Text(list->GetName()), "Test.NC.Old");
  rename(u"Test.NC.New");
  EXPECT_EQ(Text(list->GetName()), "Test.NC.New");
  EXPECT_EQ(Text(panel->nameBox->GetLabelText()), "Test.NC.New");
  // Index 0 is the "none" entry and -1 would mean no selection, so the renamed list must be found
  // above 0 before its item is read.
  ASSERT_GT(panel->nameBox->GetSelectedIndex(), 0);
  EXPECT_EQ(Text(panel->nameBox->GetItemAt(panel->nameBox->GetSelectedIndex())->ToString()),
            "Test.NC.New");
  // Renaming changes the name on the list object itself and is not reported as a value change.
  EXPECT_EQ(counter->count, 0);

  // A picture of the panel opened on a list, for people to look at.
  ASSERT_EQ(panel->SetNonClientList(frame, true, true), 0);
  panel->expandButton->SetChecked(true);
  Select(left);
  panel->partPanel->expandButton->SetChecked(true);
  // Everything is marked for repainting and the pending work is run, so that the picture shows the
  // sections just opened.
  window->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(window->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/NonClientListPanel.png",
                               error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
