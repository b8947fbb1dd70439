// The label's look texts and focus rule, and the tool tip's timeline on the application's
// millisecond clock, its placement next to the cursor and its width limit.
#include <cstdint>
#include <vector>

#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "tests/support/zq/RecordingRenderer.h"
#include "zq/control/FontText.h"
#include "zq/controls/Label.h"
#include "zq/controls/ToolTip.h"
#include "zq/skin/ApplicationDescriptor.h"

namespace ZQ::test {
namespace {

// A look filling the control, its text box the whole look.
RCPtr<LLookDescriptor> TextLook(uint32_t argb) {
  LLookTextDescriptor::Edges e;
  e.rightRelative = 1;
  e.bottomRelative = 1;
  return LookEntry(Docked(ColourPart(argb), 0, 0, 0, 0, 0), {},
                   RCPtr<LLookTextDescriptor>(new LLookTextDescriptor(e, ColourPart(0xFF000000), nullptr)));
}

class LabelTest : public InputTest {
 protected:
  LabelTest() {
    app.factory.Register(WideString(u"Framework.Label"), &CreateControlOf<LLabel>);
    window->windowRect = RectL{0, 0, 400, 300};
    // Characters 7 px wide: the 100-px label holds 14 of them.
    SetMeasurementRendererSource([this]() -> LMeasurementRenderer* { return &measurer; });
  }
  ~LabelTest() override { SetMeasurementRendererSource({}); }
  RecordingRenderer measurer;
  // A root box holding a label of three looks with the given string entries.
  RCPtr<LLabel> MakeLabel(std::initializer_list<std::pair<const char16_t*, const char16_t*>> strings) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> label = SkinBuilder::Control(u"Framework.Label", u"label",
        [](LLayoutDescriptor& l) {
          l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
          l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, 10};
          l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 100};
          l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 20};
        });
    for (uint32_t colour : {0xFF101010u, 0xFF202020u, 0xFF303030u}) {
      SkinBuilder::AddLook(label, TextLook(colour));
    }
    for (const auto& [id, text] : strings) SkinBuilder::SetString(label, id, text);
    Add(root, label);
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"label"), found);
    return found.empty() ? RCPtr<LLabel>() : RCPtr<LLabel>::Downcast(found.front());
  }
};

TEST_F(LabelTest, LookTextsFollowTheLook) {
  const RCPtr<LLabel> label = MakeLabel({{u"LABEL", u"Start"},
                                         {u"LABEL.LOOK.1", u"Off"},
                                         {u"LABEL.LOOK.2", u"On"},
                                         {u"LABEL.LOOK.x", u"Zero"},
                                         {u"LABEL.LOOK.01", u"Early one"},
                                         {u"LABEL.LOOKS", u"Not a look text"}});
  ASSERT_FALSE(label.IsNull());
  // A new label shows look 0, so look 0's text replaces "LABEL" at creation.
  EXPECT_EQ(Narrow(label->GetLabelText()), "Zero");
  struct Case {
    uint32_t look;
    ZQRESULT result;
    const char* text;
  };
  // "LABEL.LOOK.01" and "LABEL.LOOK.1" both read as 1: the later id in order wins. An id
  // without a number reads as 0. A look index at the count changes nothing.
  const Case cases[] = {{2, 0, "On"}, {1, 0, "Off"}, {0, 0, "Zero"}, {3, E_INVALIDARG, "Zero"}};
  for (const Case& c : cases) {
    EXPECT_EQ(label->SetLook(c.look), c.result) << c.look;
    EXPECT_EQ(Narrow(label->GetLabelText()), c.text) << c.look;
  }
  EXPECT_EQ(label->GetLookOpacity(0), 1.0f);
  EXPECT_EQ(label->GetLookOpacity(2), 0.0f);
}

TEST_F(LabelTest, WithoutLookTextsTheTextStays) {
  const RCPtr<LLabel> label = MakeLabel({{u"LABEL", u"Caption"}, {u"TOOLTIP", u"Help"}});
  ASSERT_FALSE(label.IsNull());
  EXPECT_EQ(label->SetLook(2), 0);
  EXPECT_EQ(label->GetLookOpacity(2), 1.0f);
  EXPECT_EQ(Narrow(label->GetLabelText()), "Caption");
  // The text fits: the tooltip is the string table's; a text wider than the look is its own
  // tooltip.
  EXPECT_EQ(Narrow(label->GetToolTipText()), "Help");
  label->SetText(WideString(u"A caption far too long"));
  EXPECT_EQ(Narrow(label->GetToolTipText()), "A caption far too long");
}

TEST_F(LabelTest, NeverTakesTheFocus) {
  const RCPtr<LLabel> label = MakeLabel({{u"LABEL", u"Caption"}});
  ASSERT_FALSE(label.IsNull());
  EXPECT_TRUE(label->IsNotFocusable());
  window->Press(1, 20, 15);
  window->ReleaseButton(1, 20, 15);
  EXPECT_NE(Focused(), "label");
  window->Tab();
  EXPECT_NE(Focused(), "label");
}

class ToolTipTest : public InputTest {
 protected:
  ToolTipTest() {
    app.factory.Register(WideString(u"Framework.ToolTip"), &CreateControlOf<LToolTip>);
    const RCPtr<LControlDescriptor> tip = SkinBuilder::Control(u"Framework.ToolTip", u"toolTip",
        [](LLayoutDescriptor& l) {
          l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, 200};
          l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, 30};
        });
    SkinBuilder::SetParam(tip, u"NOT_FOCUSABLE", u"0");
    RCPtr<LAppSkin> skin = LAppSkin::Create(
        AppSkinName(WideString(u"Main"), {}), LFontDescriptor::Create(),
        RCPtr<LStringTable>(new LStringTable(LStringTable::EntryMap())), {tip});
    app.factory.SetApplicationDescriptor(LApplicationDescriptor::Create(u"Panel", {skin}));
    app.factory.SetCurrentSkinIndex(0);
    window->windowRect = RectL{0, 0, 800, 600};
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 800, 600);
    const RCPtr<LControlDescriptor> owner = Add(root, Box(u"owner", 50, 40, 300, 200));
    SkinBuilder::SetString(owner, u"TOOLTIP", u"Help text");
    // A child of the owner placed late in its layout order.
    Add(owner, Box(u"late", 0, 0, 20, 20, [](LLayoutDescriptor& l) { l.lOrder = 1000; }));
    Build(root);
    window->ProcessLayouts();
    this->owner = Find(window->GetRootControl(), u"owner");
    LToolTip::SetLastHideTime(0);
  }

  // Shows the owner's tip with the cursor at (x, y) and answers it.
  RCPtr<LToolTip> Show(int32_t x = 100, int32_t y = 100) {
    window->Move(x, y);
    owner->ShowToolTip(true);
    return Tip();
  }
  RCPtr<LToolTip> Tip() const {
    return RCPtr<LToolTip>::Downcast(owner->GetChild(WideString(u"toolTip")));
  }
  bool Shown(const RCPtr<LToolTip>& tip) const {
    return tip->GetState() == LToolTip::kShown && tip->IsVisible(false);
  }
  void IdleAt(int64_t ms) {
    app.milliseconds = ms;
    window->Idle();
  }

  RCPtr<RecordingControl> owner;
};

TEST_F(ToolTipTest, WaitsHalfASecondAndLeavesAfterFive) {
  app.milliseconds = 10000;
  const RCPtr<LToolTip> tip = Show();
  ASSERT_FALSE(tip.IsNull());
  EXPECT_EQ(Narrow(tip->GetLabelText()), "Help text");
  EXPECT_TRUE(tip->IsNotFocusable());  // whatever its create parameters say
  EXPECT_EQ(tip->GetState(), LToolTip::kWaiting);
  EXPECT_FALSE(tip->IsVisible(false));
  IdleAt(10500);
  EXPECT_EQ(tip->GetState(), LToolTip::kWaiting);
  IdleAt(10501);
  EXPECT_TRUE(Shown(tip));
  IdleAt(15501);
  EXPECT_TRUE(Shown(tip));
  IdleAt(15502);
  EXPECT_EQ(tip->GetState(), LToolTip::kIdle);
  EXPECT_FALSE(tip->IsVisible(false));
  EXPECT_EQ(LToolTip::GetLastHideTime(), 15502u);
  IdleAt(15503);  // the deferred removal
  EXPECT_TRUE(Tip().IsNull());
}

TEST_F(ToolTipTest, ComesLastAmongItsSiblings) {
  app.milliseconds = 1000;
  const RCPtr<LToolTip> tip = Show();
  ASSERT_FALSE(tip.IsNull());
  ASSERT_FALSE(tip->GetLayout().IsNull());
  EXPECT_EQ(tip->GetLayout()->lOrder, INT32_MAX);
  const std::vector<ControlRCPtr>& children = owner->GetChildren().GetChildren();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children.back().Get(), static_cast<LControl*>(tip.Get()));
  // The skin's own descriptor keeps its order.
  const RCPtr<LControlDescriptor> skinTip = app.factory.GetControlDescriptor(WideString(u"toolTip"));
  ASSERT_FALSE(skinTip.IsNull());
  EXPECT_EQ(skinTip->GetLayoutDescriptor()->lOrder, 0);
}

TEST_F(ToolTipTest, ATipSoonAfterAnotherShowsAtOnce) {
  app.milliseconds = 1000;
  RCPtr<LToolTip> tip = Show();
  IdleAt(1501);
  ASSERT_TRUE(Shown(tip));
  IdleAt(2000);
  owner->ShowToolTip(false);  // dismissed while shown: the hide time is noted
  EXPECT_EQ(LToolTip::GetLastHideTime(), 2000u);
  IdleAt(2049);
  tip = Show();
  EXPECT_TRUE(Shown(tip));  // within 50 ms: no wait
  app.milliseconds = 3000;
  owner->ShowToolTip(false);
  IdleAt(3050);
  tip = Show();
  EXPECT_EQ(tip->GetState(), LToolTip::kWaiting);  // 50 ms later: it waits
  // A tip dismissed while waiting leaves the hide time alone.
  IdleAt(3100);
  owner->ShowToolTip(false);
  EXPECT_EQ(LToolTip::GetLastHideTime(), 3000u);
  IdleAt(3101);
  EXPECT_EQ(Show()->GetState(), LToolTip::kWaiting);
}

TEST_F(ToolTipTest, SitsBelowTheCursorInsideTheWindow) {
  struct Case {
    PointT<int32_t> cursor;
    PointT<int32_t> at;
  };
  const Case cases[] = {{{100, 100}, {100, 120}}, {{700, 590}, {600, 570}}, {{-5, -40}, {0, 0}}};
  int64_t now = 100000;
  for (const Case& c : cases) {
    app.milliseconds = now;
    const RCPtr<LToolTip> tip = Show(c.cursor.x, c.cursor.y);
    ASSERT_FALSE(tip.IsNull());
    IdleAt(now + 501);  // appears, placed; the layout runs on the next pass
    IdleAt(now + 502);
    const PointD at = tip->GetRootPosition();
    EXPECT_EQ(at.x, c.at.x) << c.cursor.x;
    EXPECT_EQ(at.y, c.at.y) << c.cursor.y;
    owner->ShowToolTip(false);
    now += 1000;
    IdleAt(now);
  }
}

TEST_F(ToolTipTest, IsNeverWiderThanTheWindowLessEight) {
  const RCPtr<LToolTip> tip = Show();
  LLayoutDescriptor::SizeLimitRule minimum;
  LLayoutDescriptor::SizeLimitRule maximum;
  ASSERT_GE(tip->GetLayoutSizeLimits(0, minimum, maximum), 0);
  EXPECT_FALSE(maximum.relative);
  EXPECT_EQ(maximum.absolute, 792.0);
}

}  // namespace
}  // namespace ZQ::test
