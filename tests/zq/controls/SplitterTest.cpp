// Splitters: the drag range from the anchor's limits and the dependent pane's, the drag
// resizing the anchor and the pane behind following, the bar following its anchor again after
// the drag, and the pull back inside the limits after the parent shrinks.
#include "tests/zq/control/InputTestFixture.h"
#include "tests/zq/control/LookBuilder.h"
#include "zq/controls/Splitter.h"

namespace ZQ::test {
namespace {

using P = LLayoutDescriptor::PositionRule;
using S = LLayoutDescriptor::SizeRule;
using Limit = LLayoutDescriptor::SizeLimitRule;

class SplitterTest : public InputTest {
 protected:
  SplitterTest() { app.factory.Register(WideString(u"Framework.SplitterH"), &CreateControlOf<LSplitterH>); }
  // A column 200 x 300: "top" (100 high, 40 to `topMax`), the bar "split" (6 high) after it,
  // and "bottom" from the bar to the end (at least 80 high).
  void Build(double topMax) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 200, 300);
    Add(root, SkinBuilder::Control(kRecordingClass, u"top", [&](LLayoutDescriptor& l) {
      l.lOrder = 1;
      l.sizeX = S{1, WideString(), 1, 0};
      l.sizeY = S{2, WideString(), 0, 100};
      l.minimumY = Limit{false, WideString(), 0, 40};
      l.maximumY = Limit{false, WideString(), 0, topMax};
    }));
    const RCPtr<LControlDescriptor> bar = SkinBuilder::Control(u"Framework.SplitterH", u"split", [](LLayoutDescriptor& l) {
      l.lOrder = 2;
      l.positionY = P{0, 2, WideString(u"top"), 1, 0};
      l.sizeX = S{1, WideString(), 1, 0};
      l.sizeY = S{2, WideString(), 0, 6};
    });
    SkinBuilder::AddLook(bar, FillLook(0xFF808080));
    Add(root, bar);
    Add(root, SkinBuilder::Control(kRecordingClass, u"bottom", [](LLayoutDescriptor& l) {
      l.lOrder = 3;
      l.positionY = P{0, 2, WideString(u"split"), 1, 0};
      l.sizeX = S{1, WideString(), 1, 0};
      l.sizeY = S{1, WideString(), 1, 0};
      l.minimumY = Limit{false, WideString(), 0, 80};
    }));
    made = InputTest::Build(root);
    window->ProcessLayouts();
    split = RCPtr<LSplitterBase>::Downcast(made->GetChild(WideString(u"split")));
  }
  double Y(const char16_t* name) { return made->GetChild(WideString(name))->GetBounds().y; }
  double H(const char16_t* name) { return made->GetChild(WideString(name))->GetBounds().height; }
  // Drags the bar from its middle to pointer y `to`.
  void Drag(int32_t to) {
    const int32_t from = int32_t(Y(u"split")) + 3;
    window->Press(1, 50, from);
    window->Move(50, from + 1);
    window->Move(50, to);
  }

  RCPtr<RecordingControl> made;
  RCPtr<LSplitterBase> split;
};

TEST_F(SplitterTest, TheDragStaysWithinTheAnchorsAndTheDependentPanesLimits) {
  // Anchor maximum 160, the bottom pane's minimum 80 allows up to 214: 40 .. 160.
  Build(160);
  ASSERT_FALSE(split.IsNull());
  EXPECT_EQ(Y(u"split"), 100);
  EXPECT_EQ(Y(u"bottom"), 106);
  Drag(400);
  EXPECT_EQ(split->GetRangeMinimum(), 40);
  EXPECT_EQ(split->GetRangeMaximum(), 160);
  EXPECT_EQ(Y(u"split"), 160);
  EXPECT_EQ(H(u"top"), 160);
  window->ReleaseButton(1, 50, 400);
  window->ProcessLayouts();
  EXPECT_EQ(Y(u"bottom"), 166);
  EXPECT_EQ(H(u"bottom"), 134);
  Drag(-50);
  EXPECT_EQ(Y(u"split"), 40);
  window->ReleaseButton(1, 50, -50);
  window->ProcessLayouts();
  EXPECT_EQ(H(u"top"), 40);
  // After the drag the bar follows its anchor again.
  LLayoutDescriptor::PositionRule position;
  LLayoutDescriptor::SizeRule size;
  split->GetLayoutPlacement(1, position, size);
  EXPECT_EQ(position.referenceKind, 2);
  EXPECT_EQ(Narrow(position.referenceName), "top");
}

TEST_F(SplitterTest, WithoutAnAnchorMaximumTheDependentPaneLimitsTheDrag) {
  Build(0);  // no maximum
  Drag(400);
  EXPECT_EQ(split->GetRangeMaximum(), 214);  // the bottom pane keeps its 80
  EXPECT_EQ(Y(u"split"), 214);
  window->ReleaseButton(1, 50, 400);
}

TEST_F(SplitterTest, AShrunkParentPullsTheBarBackInsideTheLimits) {
  Build(0);
  Drag(240);
  window->ReleaseButton(1, 50, 240);
  window->ProcessLayouts();
  EXPECT_EQ(H(u"top"), 214);  // as far as the bottom pane's 80 allow: 220 .. 300
  // The window shrinks to 200: the bottom pane would end 20 before it starts; the bar moves up
  // to leave it its 80, the anchor shrinking with it.
  made->SetBounds(PointD{0, 0}, PointD{200, 200});
  window->ProcessLayouts();
  EXPECT_EQ(H(u"top"), 114);
  EXPECT_EQ(Y(u"split"), 114);
  EXPECT_EQ(H(u"bottom"), 80);
}

}  // namespace
}  // namespace ZQ::test
