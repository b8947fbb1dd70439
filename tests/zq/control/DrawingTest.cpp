// Control drawing and invalidation: the passes of Draw (client parts of every look, then
// non-client parts, content, label text and children once per look, overlay) under each
// look's opacity, the deferred list of controls drawn outside their parent, dirty rectangles
// climbing to the root window with and without clipping at the parents, the unclipped
// counts, and the look list with its opacities.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/zq/ControlHarness.h"
#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/control/FontText.h"

namespace ZQ::test {
namespace {

using Position = LLayoutDescriptor::PositionRule;
using Size = LLayoutDescriptor::SizeRule;

// A control that records its content and overlay hooks as renderer operations.
class HookControl : public LControl {
 public:
  using LControl::LControl;
  ZQRESULT DrawContent(LRenderer& renderer) override {
    if (auto* r = dynamic_cast<RecordingRenderer*>(&renderer)) r->Record("content " + Narrow(GetName()));
    return 0;
  }
  ZQRESULT DrawOverlay(LRenderer& renderer) override {
    if (auto* r = dynamic_cast<RecordingRenderer*>(&renderer)) r->Record("overlay " + Narrow(GetName()));
    return 0;
  }
};
inline constexpr char16_t kHookClass[] = u"Test.Hook";

class DrawingTest : public ::testing::Test {
 protected:
  DrawingTest() {
    app.factory.Register(WideString(kHookClass), &CreateControlOf<HookControl>);
    window = app.AddWindow();
  }

  static RCPtr<LControlDescriptor> Describe(const char16_t* name, double x, double y, double w,
                                            double h, bool clip = true) {
    return SkinBuilder::Control(kHookClass, name, [=](LLayoutDescriptor& l) {
      l.positionX = Position{0.0f, 1, WideString(), 0.0f, x};
      l.positionY = Position{0.0f, 1, WideString(), 0.0f, y};
      l.sizeX = Size{2, WideString(), 0.0f, w};
      l.sizeY = Size{2, WideString(), 0.0f, h};
      l.clipToParent = clip;
    });
  }
  ControlRCPtr Create(const RCPtr<LControlDescriptor>& d, const ControlRCPtr& parent) {
    return app.factory.CreateControl(d, parent);
  }
  // A root control of width x height at the window's client origin.
  ControlRCPtr MakeRoot(double w, double h, const RCPtr<LLookDescriptor>& look = {}) {
    window->windowRect = RectL{0, 0, int32_t(w), int32_t(h)};
    RCPtr<LControlDescriptor> d = Describe(u"root", 0, 0, w, h);
    if (!look.IsNull()) SkinBuilder::AddLook(d, look);
    ControlRCPtr root = app.factory.CreateControl(d, {}, window);
    window->Attach(root);
    window->ProcessLayouts();
    return root;
  }
  // The whole window as the dirty region.
  static void Dirty(Region& region, int32_t w, int32_t h) { region.Union(0, 0, w, h); }
  // A paint as the root window runs it, recording only what `keep` accepts.
  std::vector<std::string> Paint(const ControlRCPtr& root, const Region& dirty,
                                 LControl::DeferredList& deferred) {
    RecordingRenderer r;
    RCPtr<LRenderContextInfo> context;
    r.InitRenderContextInfo(RectL{0, 0, 400, 300}, nullptr, false, context);
    r.RenderStart(context);
    r.PushState();
    r.Take();
    EXPECT_EQ(root->Draw(r, dirty, deferred, false), 0);
    r.PopState();
    r.RenderFinish(context);
    std::vector<std::string> kept;
    for (const std::string& op : r.Take()) {
      if (op.rfind("FillRect", 0) == 0 || op.rfind("content", 0) == 0 || op.rfind("overlay", 0) == 0) {
        kept.push_back(op);
      }
    }
    return kept;
  }

  TestApp app;
  RCPtr<FakeRootWindow> window;
};

TEST_F(DrawingTest, TwoLooksAtHalfOpacityDrawPartByPartThenTheChildrenOncePerLook) {
  RCPtr<LControlDescriptor> d = Describe(u"root", 0, 0, 40, 20);
  SkinBuilder::AddLook(d, FillLook(0xFFFF0000, Frame(0xFF00FF00)));
  SkinBuilder::AddLook(d, FillLook(0xFF0000FF, Frame(0xFFFFFF00)));
  RCPtr<LControlDescriptor> child = Describe(u"child", 10, 5, 8, 4);
  SkinBuilder::AddLook(child, FillLook(0xFFFFFFFF));
  SkinBuilder::AddChild(d, child);
  window->windowRect = RectL{0, 0, 40, 20};
  const ControlRCPtr root = app.factory.CreateControl(d, {}, window);
  window->Attach(root);
  window->ProcessLayouts();
  ASSERT_EQ(root->GetLookCount(), 2u);
  root->SetLookOpacity(0, 0.5f, false);
  root->SetLookOpacity(1, 0.5f, false);
  Region dirty;
  Dirty(dirty, 40, 20);
  LControl::DeferredList deferred;
  const std::vector<std::string> frame0 = {"FillRect(0,0,40,2,8000FF00,blend)", "FillRect(0,18,40,2,8000FF00,blend)",
                                           "FillRect(0,0,2,20,8000FF00,blend)", "FillRect(38,0,2,20,8000FF00,blend)"};
  std::vector<std::string> expected = {"FillRect(0,0,40,20,80FF0000,blend)",
                                       "FillRect(0,0,40,20,800000FF,blend)"};
  const std::vector<std::string> ops = Paint(root, dirty, deferred);
  ASSERT_GE(ops.size(), 12u);
  // Client parts of both looks, then the non-client parts of both (four each), then the
  // content, then the child under each look's alpha, then the overlay.
  EXPECT_EQ(ops[0], "FillRect(0,0,40,20,80FF0000,blend)");
  EXPECT_EQ(ops[1], "FillRect(0,0,40,20,800000FF,blend)");
  for (size_t i = 2; i < 6; ++i) EXPECT_NE(ops[i].find(",8000FF00,"), std::string::npos) << ops[i];
  for (size_t i = 6; i < 10; ++i) EXPECT_NE(ops[i].find(",80FFFF00,"), std::string::npos) << ops[i];
  EXPECT_EQ(std::vector<std::string>(ops.begin() + 10, ops.end()),
            (std::vector<std::string>{"content root", "FillRect(0,0,8,4,80FFFFFF,blend)",
                                      "content child", "overlay child",
                                      "FillRect(0,0,8,4,80FFFFFF,blend)", "content child",
                                      "overlay child", "overlay root"}));
  EXPECT_TRUE(deferred.empty());
  // With no look shown the control still draws content and overlay, but no children.
  root->SetLookOpacity(0, 0.0f, false);
  root->SetLookOpacity(1, 0.0f, false);
  EXPECT_EQ(Paint(root, dirty, deferred), (std::vector<std::string>{"content root", "overlay root"}));
}

TEST_F(DrawingTest, PassesHiddenControlsAndTheDeferredList) {
  // Children are drawn under the looks shown, so both have one (a clear one).
  const ControlRCPtr root = MakeRoot(100, 60, FillLook(0x00000000));
  RCPtr<LControlDescriptor> panelDescriptor = Describe(u"panel", 10, 10, 30, 20);
  SkinBuilder::AddLook(panelDescriptor, FillLook(0x00000000));
  const ControlRCPtr panel = Create(panelDescriptor, root);
  const ControlRCPtr popup = Create(Describe(u"popup", 20, 15, 50, 40, false), panel);
  const ControlRCPtr hidden = Create(Describe(u"hidden", 0, 0, 10, 10), root);
  // A hidden control hands over none of its unclipped descendants either.
  Create(Describe(u"hiddenPopup", 0, 0, 5, 5, false), hidden);
  window->ProcessLayouts();
  hidden->SetVisible(false);
  RecordingRenderer r;
  Region dirty;
  Dirty(dirty, 100, 60);
  LControl::DeferredList deferred;
  // A control is drawn in its own pass only.
  EXPECT_EQ(popup->Draw(r, dirty, deferred, false), E_INVALIDARG);
  EXPECT_EQ(panel->Draw(r, dirty, deferred, true), E_INVALIDARG);
  EXPECT_TRUE(r.Take().empty());
  // The unclipped child is handed back, not drawn; the hidden one draws nothing.
  const std::vector<std::string> ops = Paint(root, dirty, deferred);
  EXPECT_EQ(ops, (std::vector<std::string>{"content root", "content panel", "overlay panel",
                                           "overlay root"}));
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0].Get(), popup.Get());
  EXPECT_EQ(root->GetUnclippedCount(), 2);
  EXPECT_EQ(panel->GetUnclippedCount(), 1);
  // A panel entirely outside the dirty area still hands over its unclipped descendant.
  deferred.clear();
  Region corner;
  corner.Union(90, 50, 100, 60);
  EXPECT_EQ(Paint(root, corner, deferred), (std::vector<std::string>{"content root", "overlay root"}));
  ASSERT_EQ(deferred.size(), 1u);
  // The unclipped pass draws it, outside its parent.
  deferred.clear();
  EXPECT_EQ(popup->Draw(*RCPtr<RecordingRenderer>(new RecordingRenderer()), dirty, deferred, true), 0);
}

// A control whose content hook throws (a subclass's drawing that fails).
class ThrowingControl : public LControl {
 public:
  using LControl::LControl;
  ZQRESULT DrawContent(LRenderer&) override { throw std::runtime_error("content failed"); }
};

TEST_F(DrawingTest, AnExceptionOutOfADrawLeavesTheStateStackAsItWas) {
  app.factory.Register(WideString(u"Test.Throwing"), &CreateControlOf<ThrowingControl>);
  const ControlRCPtr root = MakeRoot(100, 60, FillLook(0xFF000000, Frame(0xFFFFFFFF)));
  RCPtr<LControlDescriptor> panel = Describe(u"panel", 10, 10, 30, 20);
  SkinBuilder::AddLook(panel, FillLook(0xFF0000FF));
  const ControlRCPtr panelControl = Create(panel, root);
  RCPtr<LControlDescriptor> bad = SkinBuilder::Control(u"Test.Throwing", u"bad", [](LLayoutDescriptor& l) {
    l.positionX = Position{0.0f, 1, WideString(), 0.0f, 5};
    l.positionY = Position{0.0f, 1, WideString(), 0.0f, 5};
    l.sizeX = Size{2, WideString(), 0.0f, 8};
    l.sizeY = Size{2, WideString(), 0.0f, 8};
  });
  Create(bad, panelControl);
  window->ProcessLayouts();
  root->SetLookOpacity(0, 0.5f, false);
  RecordingRenderer r;
  RCPtr<LRenderContextInfo> context;
  r.InitRenderContextInfo(RectL{0, 0, 400, 300}, nullptr, false, context);
  r.RenderStart(context);
  r.PushState();
  const size_t depth = context->GetSavedStates().size();
  Region dirty;
  Dirty(dirty, 100, 60);
  LControl::DeferredList deferred;
  EXPECT_THROW(root->Draw(r, dirty, deferred, false), std::runtime_error);
  // Every state the root, the panel and the looks pushed on the way down is popped again, so
  // the window's next paint starts from its own state, not from the failed control's clip.
  EXPECT_EQ(context->GetSavedStates().size(), depth);
  EXPECT_EQ(context->GetState().origin.x, 0.0);
  EXPECT_EQ(context->GetState().origin.y, 0.0);
  EXPECT_EQ(context->GetState().alpha, 1.0f);
  r.PopState();
  r.RenderFinish(context);
}

TEST_F(DrawingTest, AFullPaintDrawsEachUnclippedControlOnce) {
  // root > panel (clipped) > popup (unclipped) > menu (unclipped): the menu is drawn by the
  // popup's unclipped pass, whether or not the panel itself meets the dirty area.
  const ControlRCPtr root = MakeRoot(100, 60, FillLook(0x00000000));
  RCPtr<LControlDescriptor> panelDescriptor = Describe(u"panel", 10, 10, 30, 20);
  SkinBuilder::AddLook(panelDescriptor, FillLook(0x00000000));
  const ControlRCPtr panel = Create(panelDescriptor, root);
  RCPtr<LControlDescriptor> popupDescriptor = Describe(u"popup", 20, 15, 50, 40, false);
  SkinBuilder::AddLook(popupDescriptor, FillLook(0x00000000));
  const ControlRCPtr popup = Create(popupDescriptor, panel);
  Create(Describe(u"menu", 20, 20, 10, 10, false), popup);
  window->ProcessLayouts();
  struct Case {
    const char* what;
    RectL dirty;
  };
  const Case cases[] = {
      {"the whole window", {0, 0, 100, 60}},
      {"only the menu's corner, away from the panel", {45, 40, 20, 18}},
  };
  for (const Case& c : cases) {
    Region dirty;
    dirty.Union(c.dirty.x, c.dirty.y, c.dirty.x + c.dirty.width, c.dirty.y + c.dirty.height);
    RecordingRenderer r;
    RCPtr<LRenderContextInfo> context;
    r.InitRenderContextInfo(RectL{0, 0, 400, 300}, nullptr, false, context);
    r.RenderStart(context);
    r.PushState();
    LControl::DeferredList deferred;
    root->Draw(r, dirty, deferred, false);
    // The window's unclipped pass: each deferred control at its parent's content origin,
    // handing over its own unclipped children in turn.
    for (size_t i = 0; i < deferred.size(); ++i) {
      const ControlRCPtr control = deferred[i];
      const PointD at = control->GetRootPosition();
      r.PushState();
      r.Translate(PointD{at.x - control->GetBounds().x, at.y - control->GetBounds().y});
      control->Draw(r, dirty, deferred, true);
      r.PopState();
    }
    r.PopState();
    r.RenderFinish(context);
    const std::vector<std::string> ops = r.Take();
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "content menu"), 1) << c.what;
  }
}

TEST_F(DrawingTest, InvalidationClimbsToTheRootWindowCutAtClippingParents) {
  const ControlRCPtr root = MakeRoot(200, 100);
  const ControlRCPtr panel = Create(Describe(u"panel", 20, 10, 50, 40), root);
  const ControlRCPtr clipped = Create(Describe(u"clipped", 5, 5, 10, 10), panel);
  const ControlRCPtr unclipped = Create(Describe(u"unclipped", 5, 5, 10, 10, false), panel);
  window->ProcessLayouts();
  window->invalidated.clear();
  // One pixel of margin, moved to the root position and rounded.
  EXPECT_EQ(clipped->Invalidate(RectD{0, 0, 10, 10}, true), 0);
  EXPECT_EQ(clipped->Invalidate(RectD{0.4, 0.6, 2, 2}, true), 0);
  ASSERT_EQ(window->invalidated.size(), 2u);
  EXPECT_EQ(window->invalidated[0], (RectL{24, 14, 12, 12}));
  EXPECT_EQ(window->invalidated[1], (RectL{24, 15, 4, 4}));
  // Outside the parent: the clipped child's rectangle is dropped on the way, the unclipped
  // child's reaches the window uncut.
  window->invalidated.clear();
  EXPECT_EQ(clipped->Invalidate(RectD{100, 0, 10, 10}, true), 1);
  EXPECT_TRUE(window->invalidated.empty());
  EXPECT_EQ(unclipped->Invalidate(RectD{100, 0, 10, 10}, false), 0);
  ASSERT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(window->invalidated[0], (RectL{124, 14, 12, 12}));
  // A rectangle that straddles the parent's edge is cut to it.
  window->invalidated.clear();
  clipped->Invalidate(RectD{40, 0, 20, 10}, true);
  ASSERT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(window->invalidated[0], (RectL{64, 14, 6, 12}));
  // A hidden control invalidates nothing.
  window->invalidated.clear();
  clipped->SetVisible(false);
  window->invalidated.clear();
  EXPECT_EQ(clipped->Invalidate(RectD{0, 0, 10, 10}, true), 1);
  EXPECT_TRUE(window->invalidated.empty());
  // The unclipped controls of a subtree repaint themselves, uncut.
  root->InvalidateUnclippedControls();
  ASSERT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(window->invalidated[0], (RectL{24, 14, 12, 12}));
}

TEST_F(DrawingTest, InvalidationOfARootAwayFromTheWindowCornerKeepsItsArea) {
  // A root control placed at (10, 20) in its window: the window's dirty rectangles are in
  // window coordinates, the clip carried up in the root's own.
  window->windowRect = RectL{0, 0, 200, 100};
  const ControlRCPtr root = app.factory.CreateControl(Describe(u"root", 10, 20, 100, 50), {}, window);
  window->Attach(root);
  const ControlRCPtr child = Create(Describe(u"child", 5, 5, 10, 10), root);
  window->ProcessLayouts();
  ASSERT_EQ(root->GetBounds().x, 10.0);
  ASSERT_EQ(root->GetBounds().y, 20.0);
  struct Case {
    const char* what;
    ControlRCPtr control;
    RectD area;
    RectL dirty;
  };
  const Case cases[] = {
      {"the whole root", root, {0, 0, 100, 50}, {9, 19, 102, 52}},
      {"a child", child, {0, 0, 10, 10}, {14, 24, 12, 12}},
      {"a child's area cut at the root's right edge", child, {90, 0, 20, 10}, {104, 24, 6, 12}},
  };
  for (const Case& c : cases) {
    window->invalidated.clear();
    EXPECT_EQ(c.control->Invalidate(c.area, true), 0) << c.what;
    ASSERT_EQ(window->invalidated.size(), 1u) << c.what;
    EXPECT_EQ(window->invalidated[0], c.dirty) << c.what;
  }
}

TEST_F(DrawingTest, UnclippedCountsFollowClipToParentUpTheTree) {
  const ControlRCPtr root = MakeRoot(200, 100);
  const ControlRCPtr panel = Create(Describe(u"panel", 20, 10, 50, 40), root);
  const ControlRCPtr leaf = Create(Describe(u"leaf", 5, 5, 10, 10), panel);
  window->ProcessLayouts();
  window->invalidated.clear();
  leaf->SetClipToParent(false);
  EXPECT_EQ(panel->GetUnclippedCount(), 1);
  EXPECT_EQ(root->GetUnclippedCount(), 1);
  // Turning unclipped invalidates with the new flag.
  ASSERT_EQ(window->invalidated.size(), 1u);
  // Moving the panel repaints the unclipped leaf where it was and where it goes: its area
  // outside the panel is not covered by the panel's own rectangles.
  window->invalidated.clear();
  panel->SetBounds(PointD{30, 10}, PointD{50, 40});
  const auto has = [&](const RectL& r) {
    return std::find(window->invalidated.begin(), window->invalidated.end(), r) != window->invalidated.end();
  };
  EXPECT_TRUE(has(RectL{24, 14, 12, 12}));
  EXPECT_TRUE(has(RectL{34, 14, 12, 12}));
  window->invalidated.clear();
  leaf->SetClipToParent(true);
  EXPECT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(panel->GetUnclippedCount(), 0);
  EXPECT_EQ(root->GetUnclippedCount(), 0);
  EXPECT_EQ(leaf->SetClipToParent(true), 1);
}

TEST_F(DrawingTest, TheLookListAndItsOpacities) {
  RCPtr<LControlDescriptor> d = Describe(u"root", 0, 0, 40, 20);
  for (uint32_t colour : {0xFF110000u, 0xFF220000u, 0xFF330000u}) {
    SkinBuilder::AddLook(d, FillLook(colour));
  }
  window->windowRect = RectL{0, 0, 40, 20};
  const ControlRCPtr root = app.factory.CreateControl(d, {}, window);
  window->Attach(root);
  window->ProcessLayouts();
  EXPECT_EQ(root->GetActiveLookIndex(), 0);  // ApplyDescriptor shows look 0
  window->invalidated.clear();
  EXPECT_EQ(root->SetLook(2), 0);
  EXPECT_EQ(root->GetLookOpacity(0), 0.0f);
  EXPECT_EQ(root->GetLookOpacity(1), 0.0f);
  EXPECT_EQ(root->GetLookOpacity(2), 1.0f);
  EXPECT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(root->SetLookOpacity(1, 1.5f, false), 0);
  EXPECT_EQ(root->GetLookOpacity(1), 0.0f);
  EXPECT_EQ(root->SetLookOpacity(3, 1.0f, false), E_INVALIDARG);
  EXPECT_EQ(window->invalidated.size(), 1u);
  EXPECT_EQ(root->GetLook(-1).Get(), root->GetLook(2).Get());
  root->SetLookOpacity(2, 0.0f, false);
  EXPECT_EQ(root->GetActiveLookIndex(), -1);
  EXPECT_EQ(root->GetLook(-1).Get(), root->GetLook(0).Get());
  EXPECT_EQ(Narrow(root->GetLookIndexName(3)), "Undefined Look Index 03:");
  EXPECT_EQ(Narrow(root->GetLookIndexName(1)), "Look Index 01:");
  // Hit testing reads the looks shown: none shown is transparent.
  EXPECT_TRUE(root->IsTransparentAt(PointT<int32_t>{5, 5}));
  root->SetLook(1);
  EXPECT_FALSE(root->IsTransparentAt(PointT<int32_t>{5, 5}));
  EXPECT_EQ(root->GetColorAtPoint(PointT<int32_t>{5, 5}, -1), 0xFF220000u);
  // A clip region cut to the complement of another look's region.
  Region left;
  left.Union(0, 0, 10, 20);
  EXPECT_EQ(root->SetLookClipRegion(0, left), 0);
  EXPECT_EQ(root->SetLookClipToComplement(1, 0), 0);
  int32_t l, t, r, b;
  ASSERT_TRUE(root->GetLook(1)->GetClipRegion().GetBounds(&l, &t, &r, &b));
  EXPECT_EQ((RectL{l, t, r - l, b - t}), (RectL{10, 0, 30, 20}));
  EXPECT_EQ(root->SetLookPart(nullptr, 0), E_INVALIDARG);
}

// A label whose text overflow is "expand" grows to hold its text (RecordingRenderer: 7 pixels
// a character), up to an absolute maximum, beyond which the text wraps and the height grows.
TEST_F(DrawingTest, LabelTextSetsTheMinimumSizeAndReportsClipping) {
  RecordingRenderer measure;
  SetMeasurementRendererSource([&measure]() -> LMeasurementRenderer* { return &measure; });
  SetFontMetricsSource([&measure](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
    return measure.GetFontMetrics(font, &h, &a, &d);
  });
  MakeRoot(400, 300, FillLook(0xFFFFFFFF));
  const ControlRCPtr root = window->rootControl;
  LLookTextDescriptor::Edges e;
  e.leftAbsolute = 2;
  e.rightRelative = 1;
  e.rightAbsolute = -2;
  e.bottomRelative = 1;
  const RCPtr<LLookTextDescriptor> text(new LLookTextDescriptor(e, ColourPart(0xFF000000), nullptr));
  struct Case {
    const char* what;
    int32_t overflow;
    double maximum;
    RectD bounds;
    bool clipped;
  };
  const Case cases[] = {
      {"fixed size clips", 0, 0, {0, 0, 40, 12}, true},
      {"expand holds the text: 63 + 2 + 2 + 1", 1, 0, {0, 0, 68, 12}, false},
      {"expand up to 50, then two wrapped lines", 1, 50, {0, 0, 50, 25}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::u16string name = u"label" + std::u16string(1, char16_t(u'0' + n++));
    RCPtr<LControlDescriptor> d = Describe(name.c_str(), 0, 0, 40, 12);
    d->GetLayoutDescriptor()->maximumX.absolute = c.maximum;
    SkinBuilder::SetFont(d, u"Label Minimum Sans", 10.0f, false, false);
    d->GetFontDescriptor()->xOverflow = c.overflow;
    d->GetFontDescriptor()->yOverflow = c.overflow;
    SkinBuilder::AddLook(d, LookEntry(Docked(ColourPart(0xFF808080), 0, 0, 0, 0, 0), {}, text));
    const ControlRCPtr label = Create(d, root);
    label->SetText(WideString(u"abcd efgh"));
    window->ProcessLayouts();
    EXPECT_EQ(label->GetBounds(), c.bounds) << c.what;
    EXPECT_EQ(label->IsLabelTextClipped(), c.clipped) << c.what;
  }
  SetMeasurementRendererSource({});
  SetFontMetricsSource({});
}

}  // namespace
}  // namespace ZQ::test
