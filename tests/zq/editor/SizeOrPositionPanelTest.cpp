// The size or position panel in its three forms under the editor harness: the reference
// lists by form and top level, the load and read-back of each rule (sibling references, the
// sibling measure, "Children" limits, rounding), the role refusals, and one NID_VALUE_CHANGE
// per change the developer makes, none while loading.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/editor/SizeOrPositionPanel.h"

namespace ZQ::test {
namespace {

using Panel = LSizeOrPositionPanel;
using Layout = LLayoutDescriptor;

using Counter = ValueChangeCounter;

class SizeOrPositionPanelTest : public ::testing::Test {
 protected:
  SizeOrPositionPanelTest() {
    PrepareEditorSkin(h);
    siblings.Add(WideString(u"knob"));
    siblings.Add(WideString(u"fader"));
  }
  RCPtr<Panel> Open(const char16_t* name) {
    RCPtr<Panel> panel = OpenPanelWindow<Panel>(h, name);
    if (!panel.IsNull()) {
      counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
    }
    return panel;
  }
  static std::vector<std::string> Items(LComboBox& combo) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < combo.GetItemCount(); ++i) {
      out.push_back(Text(combo.GetItemAt(int32_t(i))->ToString()));
    }
    return out;
  }
  static void SetNumber(LNumericUpDown& editor, double value) {
    editor.SetValue(editor.ValueToNormalized(value));
  }

  EditorHarness h;
  WideStringArray siblings;
  RCPtr<Counter> counter{new Counter()};
};

TEST_F(SizeOrPositionPanelTest, PositionRulesRoundTrip) {
  const RCPtr<Panel> panel = Open(u"panelPosition");
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(panel->GetRole(), Panel::kPosition);
  Layout::PositionRule rule{0.5f, 2, WideString(u"knob"), 0.25f, 12.0};
  ASSERT_EQ(panel->SetPositionSpec(rule, true, siblings, false), 0);
  EXPECT_EQ(Items(*panel->referenceCombo),
            (std::vector<std::string>{"PARENT", "CLIENT", "knob", "fader"}));
  Layout::PositionRule back;
  bool docked = false;
  ASSERT_EQ(panel->GetPositionSpec(back, docked), 0);
  EXPECT_TRUE(back == rule);
  EXPECT_TRUE(docked);

  // Top level: the screen references; docking is off and disabled.
  ASSERT_EQ(
      panel->SetPositionSpec(Layout::PositionRule{0.0f, 0, {}, 0.0f, 4.0}, true, siblings, true),
      0);
  EXPECT_EQ(Items(*panel->referenceCombo),
            (std::vector<std::string>{"SCREEN", "ACTIVE_WINDOW", "MOUSE_POSITION"}));
  EXPECT_FALSE(panel->dockedButton->IsOn());
  EXPECT_FALSE(panel->dockedButton->IsEnabled(false));
  EXPECT_EQ(counter->count, 0) << "loading notifies nobody";
  panel->referenceCombo->SetSelectedIndex(2);
  EXPECT_EQ(counter->count, 1);
  ASSERT_EQ(panel->GetPositionSpec(back, docked), 0);
  EXPECT_EQ(back.referenceKind, 2);
  EXPECT_EQ(Text(back.referenceName), "MOUSE_POSITION");
  EXPECT_FALSE(docked);

  // A picture of the panel, for people to look at.
  ASSERT_EQ(panel->SetPositionSpec(rule, true, siblings, false), 0);
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.back()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/Position.png", error))
      << error;

  // A position panel refuses the other roles.
  Layout::SizeRule size;
  EXPECT_EQ(panel->SetSizeSpec(size, siblings, false), E_FAIL);
  EXPECT_EQ(panel->GetSizeSpec(size), E_FAIL);
}

TEST_F(SizeOrPositionPanelTest, SizeRulesFollowTheSiblingMeasure) {
  const RCPtr<Panel> panel = Open(u"panelSizeToControl");
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(
      panel->SetSizeSpec(Layout::SizeRule{4, WideString(u"fader"), 1.0f, -8.0}, siblings, false),
      0);
  EXPECT_EQ(Items(*panel->referenceCombo),
            (std::vector<std::string>{"PARENT", "CLIENT", "SELF", "knob", "fader"}));
  EXPECT_EQ(panel->referenceCombo->GetSelectedIndex(), 4);
  EXPECT_TRUE(panel->siblingTypePanel->IsVisible(false));
  EXPECT_TRUE(panel->toSibWidth->IsOn());
  EXPECT_FALSE(panel->toSibLayout->IsOn()) << "radio buttons";
  Layout::SizeRule back;
  ASSERT_EQ(panel->GetSizeSpec(back), 0);
  EXPECT_TRUE(back == (Layout::SizeRule{4, WideString(u"fader"), 1.0f, -8.0}));
  EXPECT_EQ(counter->count, 0);

  // Another measure: one change, not one per button.
  panel->toSibHeight->SetChecked(true);
  EXPECT_EQ(counter->count, 1);
  ASSERT_EQ(panel->GetSizeSpec(back), 0);
  EXPECT_EQ(back.referenceKind, 5);

  // "SELF" hides the measure and drops the name.
  panel->referenceCombo->SetSelectedIndex(2);
  EXPECT_EQ(counter->count, 2);
  EXPECT_FALSE(panel->siblingTypePanel->IsVisible(false));
  ASSERT_EQ(panel->GetSizeSpec(back), 0);
  EXPECT_EQ(back.referenceKind, 2);
  EXPECT_EQ(Text(back.referenceName), "");

  // Whole pixels for the absolute amount (the skin's field shows no decimals); the relative
  // factor as a float.
  const struct {
    double typed;
    double read;
  } amounts[] = {{2.4, 2.0}, {-2.6, -3.0}, {7.0, 7.0}};
  for (const auto& a : amounts) {
    ASSERT_EQ(panel->SetSizeSpec(Layout::SizeRule{0, {}, 0.05f, a.typed}, siblings, false), 0);
    ASSERT_EQ(panel->GetSizeSpec(back), 0);
    EXPECT_EQ(back.absolute, a.read) << a.typed;
    EXPECT_EQ(back.relative, 0.05f);
  }
  // With nothing selected the rule keeps its reference (not kind -1).
  panel->referenceCombo->SetSelectedIndex(-1);
  back = Layout::SizeRule{1, {}, 0.0f, 0.0};
  ASSERT_EQ(panel->GetSizeSpec(back), 0);
  EXPECT_EQ(back.referenceKind, 1);

  // A picture of the panel, for people to look at.
  ASSERT_EQ(
      panel->SetSizeSpec(Layout::SizeRule{3, WideString(u"knob"), 0.5f, 4.0}, siblings, false), 0);
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.back()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/SizeToControl.png", error))
      << error;
}

TEST_F(SizeOrPositionPanelTest, LimitsOfferSelfAndChildren) {
  const RCPtr<Panel> panel = Open(u"panelMinMaxSize");
  ASSERT_FALSE(panel.IsNull());
  ASSERT_EQ(
      panel->SetSizeLimitSpec(Layout::SizeLimitRule{true, WideString(u"Children"), 1.0f, 20.0}), 0);
  EXPECT_EQ(Items(*panel->referenceCombo), (std::vector<std::string>{"SELF", "Children"}));
  Layout::SizeLimitRule back;
  ASSERT_EQ(panel->GetSizeLimitSpec(back), 0);
  EXPECT_TRUE(back == (Layout::SizeLimitRule{true, WideString(u"Children"), 1.0f, 20.0}));
  // Any other name loads as "SELF".
  ASSERT_EQ(panel->SetSizeLimitSpec(Layout::SizeLimitRule{true, WideString(u"knob"), 0.0f, 5.0}),
            0);
  ASSERT_EQ(panel->GetSizeLimitSpec(back), 0);
  EXPECT_FALSE(back.relative);
  EXPECT_EQ(Text(back.referenceName), "");
  // The last load chose the role: no size rule now.
  Layout::SizeRule size;
  EXPECT_EQ(panel->GetSizeSpec(size), E_FAIL);
  EXPECT_EQ(counter->count, 0);
  SetNumber(*panel->absoluteEditor, 9.0);
  EXPECT_EQ(counter->count, 1);
}

}  // namespace
}  // namespace ZQ::test
