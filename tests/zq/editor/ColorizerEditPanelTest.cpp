// The colorizer panel under the editor harness: loading solid, gradient and no colorizers
// (and the sub-editors shown for each) without notifying, reading back registered
// colorizers, the optional switch, and the two mended cases: the alpha modifier alone reaches
// the owner, and no fill type chosen reads as solid.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/ui/Png.h"
#include "tests/zq/editor/PanelFixture.h"
#include "zq/editor/ColorizerEditPanel.h"

namespace ZQ::test {
namespace {

using Panel = LColorizerEditPanel;

using Counter = ValueChangeCounter;

void SetNumber(LNumericUpDown& editor, double value) {
  editor.SetValue(editor.ValueToNormalized(value));
}

class ColorizerEditPanelTest : public ::testing::Test {
 protected:
  ColorizerEditPanelTest() {
    PrepareEditorSkin(h);
    panel = OpenPanelWindow<Panel>(h, u"panelColorizer");
    if (panel.IsNull()) return;
    counter->RegisterForNotification(NotificationDistributorRCPtr(panel.Get()), NID_VALUE_CHANGE);
  }
  // Colour selector, fill type, gradient editors shown.
  std::string Shown() const {
    std::string out;
    const LControl* shown[] = {panel->colour.Get(), panel->fillTypePanel.Get(),
                               panel->gradientPanel.Get()};
    for (const LControl* c : shown) {
      out += c->IsVisible(false) ? '1' : '0';
    }
    return out;
  }

  EditorHarness h;
  RCPtr<Panel> panel;
  RCPtr<Counter> counter{new Counter()};
};

TEST_F(ColorizerEditPanelTest, LoadsAndReadsBackColorizers) {
  ASSERT_FALSE(panel.IsNull());
  EXPECT_EQ(Shown(), "000") << "collapsed after Initialize";
  const RCPtr<LColorizer> gradient =
      LColorizer::Create(ColorF(0xFF102030u), LColorizer::kLinearGradient, ColorF(0x80FFFFFFu),
                         {0.0f, 0.25f}, {1.0f, 0.75f});
  ASSERT_EQ(panel->SetColorizer(gradient, 0.5f), 0);
  EXPECT_EQ(Shown(), "111");
  RCPtr<LColorizer> back;
  float modifier = -1.0f;
  ASSERT_EQ(panel->GetColorizer(back, modifier), 0);
  EXPECT_EQ(back.Get(), gradient.Get()) << "the registered colorizer of those values";
  EXPECT_EQ(modifier, 0.5f);

  // A solid named colour: the gradient editors close, the registry's named colorizer returns.
  const RCPtr<LColorizer> named = LColorizer::CreateNamed(
      WideString(u"Skin.Ink"), ColorF(0xFF123456u), LColorizer::kSolid, ColorF(), {}, {});
  ASSERT_EQ(panel->SetColorizer(named, 1.0f), 0);
  EXPECT_EQ(Shown(), "110");
  ASSERT_EQ(panel->GetColorizer(back, modifier), 0);
  EXPECT_EQ(back.Get(), named.Get());

  // None: the switch off, the caller's alpha modifier untouched.
  ASSERT_EQ(panel->SetColorizer(nullptr, 0.25f), 0);
  EXPECT_EQ(Shown(), "000");
  modifier = 7.0f;
  ASSERT_EQ(panel->GetColorizer(back, modifier), 0);
  EXPECT_TRUE(back.IsNull());
  EXPECT_EQ(modifier, 7.0f);
  EXPECT_EQ(counter->count, 0) << "loading notifies nobody";

  // Not optional: the switch turns on (one change) and is disabled.
  ASSERT_EQ(panel->SetOptional(false), 0);
  EXPECT_TRUE(panel->enabledButton->IsOn());
  EXPECT_FALSE(panel->enabledButton->IsEnabled(false));
  EXPECT_EQ(counter->count, 1);
}

TEST_F(ColorizerEditPanelTest, TheAlphaModifierAloneReachesTheOwner) {
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LColorizer> solid =
      LColorizer::Create(ColorF(0xFF00FF00u), LColorizer::kSolid, ColorF(), {}, {});
  ASSERT_EQ(panel->SetColorizer(solid, 1.0f), 0);
  SetNumber(*panel->alphaModifier, 0.25);
  EXPECT_EQ(counter->count, 1);
  RCPtr<LColorizer> back;
  float modifier = 0.0f;
  ASSERT_EQ(panel->GetColorizer(back, modifier), 0);
  EXPECT_EQ(modifier, 0.25f);
}

TEST_F(ColorizerEditPanelTest, NoFillTypeReadsAsSolid) {
  ASSERT_FALSE(panel.IsNull());
  const RCPtr<LColorizer> solid =
      LColorizer::Create(ColorF(0xFF0000FFu), LColorizer::kSolid, ColorF(), {}, {});
  ASSERT_EQ(panel->SetColorizer(solid, 1.0f), 0);
  panel->fillType->SetSelectedIndex(-1);
  RCPtr<LColorizer> back;
  float modifier = 0.0f;
  ASSERT_EQ(panel->GetColorizer(back, modifier), 0);
  ASSERT_FALSE(back.IsNull());
  EXPECT_EQ(back->GetType(), LColorizer::kSolid);
  EXPECT_EQ(back.Get(), solid.Get());

  // A picture of the panel with a gradient, for people to look at.
  ASSERT_EQ(panel->SetColorizer(LColorizer::Create(ColorF(0xFFFF8C00u), LColorizer::kRadialGradient,
                                                   ColorF(0xFF4169E1u), {0.5f, 0.5f}, {1.0f, 1.0f}),
                                0.75f),
            0);
  h.windows.back()->GetRootWindow()->InvalidateAll();
  h.loop.RunPending();
  std::string error;
  std::filesystem::create_directories(EDITOR_SCREENSHOT_DIR);
  EXPECT_TRUE(ui::WritePngFile(h.windows.back()->GetWindow()->Screenshot(),
                               std::string(EDITOR_SCREENSHOT_DIR) + "/Colorizer.png", error))
      << error;
}

}  // namespace
}  // namespace ZQ::test
