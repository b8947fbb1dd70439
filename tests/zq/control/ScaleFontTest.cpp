// Scale factors, zoom, DPI changes and the derivation of fonts over a tree.
#include "tests/zq/control/ControlTestFixture.h"

namespace ZQ::test {
namespace {

class ScaleFontTest : public ControlTest {
 protected:
  // root (font 10) > child (1.2 x the parent's) > grandchild (the parent's), at window scale
  // `scale`.
  void Build(float scale) {
    window->scale = scale;
    RCPtr<LControlDescriptor> r = SkinBuilder::Control(kCountingClass, u"root", FillClient);
    SkinBuilder::SetFont(r, u"DejaVu Sans", 10.0f, false, false);
    RCPtr<LControlDescriptor> c = SkinBuilder::Control(kTestControlClass, u"child");
    SkinBuilder::SetFont(c, u"", 1.2f, true, true);
    RCPtr<LControlDescriptor> g = SkinBuilder::Control(kTestControlClass, u"grandchild");
    SkinBuilder::SetFont(g, u"", 0.0f, false, true);
    SkinBuilder::AddChild(c, g);
    SkinBuilder::AddChild(r, c);
    root = MakeRoot(400, 300, r);
    child = root->GetChild(WideString(u"child"));
    grandchild = child->GetChild(WideString(u"grandchild"));
  }
  float Sizes(int which) const {
    const LControl* c = which == 0 ? root.Get() : which == 1 ? child.Get() : grandchild.Get();
    return c->GetFont().IsNull() ? -1.0f : c->GetFont()->GetSize();
  }
  RCPtr<CountingControl> root;
  RCPtr<LControl> child;
  RCPtr<LControl> grandchild;
};

TEST_F(ScaleFontTest, FontsFollowScaleZoomAndTheParent) {
  Build(1.5f);
  EXPECT_FLOAT_EQ(Sizes(0), 15.0f);
  EXPECT_FLOAT_EQ(Sizes(1), 18.0f);
  EXPECT_FLOAT_EQ(Sizes(2), 18.0f);
  EXPECT_DOUBLE_EQ(child->GetScaleFactor(), 1.5);
  EXPECT_EQ(child->GetBounds().width, 24);

  // Zoom 2 on the child doubles its font and its descendants', not its parent's.
  EXPECT_EQ(child->SetZoomFactor(0.0f), E_INVALIDARG);
  EXPECT_EQ(child->SetZoomFactor(2.0f), 0);
  EXPECT_FLOAT_EQ(Sizes(0), 15.0f);
  EXPECT_FLOAT_EQ(Sizes(1), 36.0f);
  EXPECT_FLOAT_EQ(Sizes(2), 36.0f);
  EXPECT_DOUBLE_EQ(grandchild->GetScaleFactor(), 3.0);

  // A DPI change over the whole tree multiplies every size.
  window->scale = 1.875f;
  root->OnDPIChanged(1.5f, 1.875f);
  EXPECT_FLOAT_EQ(Sizes(0), 18.75f);
  EXPECT_FLOAT_EQ(Sizes(1), 45.0f);
  EXPECT_FLOAT_EQ(Sizes(2), 45.0f);
  window->ProcessLayouts();
  EXPECT_EQ(child->GetBounds().width, 60);

  // A new font on the root reaches the relative child again.
  EXPECT_EQ(root->ApplyFont(WideString(u"DejaVu Sans"), 8.0f, -1, false), 0);
  EXPECT_FLOAT_EQ(Sizes(0), 15.0f);
  EXPECT_FLOAT_EQ(Sizes(1), 18.0f);
  EXPECT_FLOAT_EQ(Sizes(2), 18.0f);
  // An equal font changes nothing.
  const RCPtr<LFont> same = LFont::FindOrCreate(root->GetFont()->GetFamily(), 15.0f,
                                                root->GetFont()->GetStyle());
  EXPECT_EQ(root->SetFont(same), 1);
  EXPECT_EQ(root->SetFont({}), E_INVALIDARG);
}

TEST_F(ScaleFontTest, UnscalableControlsAndBadScales) {
  window->scale = 2.0f;
  RCPtr<LControlDescriptor> r = SkinBuilder::Control(kCountingClass, u"root", [](LLayoutDescriptor& l) {
    FillClient(l);
    l.scalable = false;
  });
  SkinBuilder::AddChild(r, SkinBuilder::Control(kTestControlClass, u"inner"));
  root = MakeRoot(400, 300, r);
  EXPECT_EQ(root->GetScaleFactor(), 1.0);
  EXPECT_EQ(root->GetChild(WideString(u"inner"))->GetScaleFactor(), 1.0);
  EXPECT_EQ(root->GetChild(WideString(u"inner"))->GetBounds().width, 16);
  window->Detach();

  // A window that reports no scale (a failed DPI query) lays out and sizes fonts at 1.
  Build(0.0f);
  EXPECT_EQ(child->GetScaleFactor(), 1.0);
  EXPECT_EQ(child->GetBounds().width, 16);
  EXPECT_FLOAT_EQ(Sizes(0), 10.0f);
  root->OnDPIChanged(0.0f, 1.25f);
  EXPECT_FLOAT_EQ(Sizes(0), 12.5f);
  EXPECT_FLOAT_EQ(Sizes(2), 15.0f);
}

TEST(FontDescriptorTextTest, DefaultDescriptorPrintsUnsetFields) {
  EXPECT_EQ(Narrow(LFontDescriptor::Create()->ToString()), ":-1:0:0::-1:-1");
}

}  // namespace
}  // namespace ZQ::test
