#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "tests/zq/controls/ScrollViewFixture.h"

namespace ZQ::test {
namespace {

class ScrollViewTest : public ButtonTest {
 protected:
  ScrollViewTest() {
    app.factory.Register(WideString(kViewBarClass), &CreateControlOf<LScrollbar>);
    app.factory.Register(WideString(kScrollViewClass), &CreateControlOf<LScrollView>);
    app.factory.Register(WideString(kTestControlClass), &CreateControlOf<LControl>);
  }
  RCPtr<LScrollView> MakeView(double w, double h, bool vertical, bool horizontal,
                              const RCPtr<LControlDescriptor>& content = {}) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> view = Add(root, ViewWithBars(0, 0, w, h, vertical, horizontal));
    if (!content.IsNull()) SkinBuilder::AddChild(view, content);
    made = Build(root);
    window->ProcessLayouts();
    return RCPtr<LScrollView>::Downcast(made->GetChild(WideString(u"view")));
  }
  RCPtr<RecordingControl> made;
};

// Extent 1000 through 250 visible: proportion 0.25, range 750, page 1/3, line 1/30; a wheel
// notch down moves by a line, 25 pixels.
TEST_F(ScrollViewTest, BarFollowsExtentAndWheelSteps) {
  const RCPtr<LScrollView> view = MakeView(200, 250, true, false);
  view->SetClientExtent(0, 1000);
  window->ProcessLayouts();
  const RCPtr<LScrollbar> bar = view->GetVerticalBar();
  ASSERT_TRUE(LScrollView::IsBarShown(bar.Get()));
  EXPECT_EQ(view->GetClientSize().height, 250.0);
  EXPECT_EQ(view->GetScrollRange().height, 750.0);
  EXPECT_EQ(view->GetScrollRange().width, LScrollView::kUnlimitedRange) << "no extent: unlimited";
  EXPECT_DOUBLE_EQ(bar->GetPageStep(), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(bar->GetLineStep(), 1.0 / 30.0);
  EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1.0), 750.0);
  EXPECT_EQ(bar->GetThumbLength(), std::floor(bar->GetTrackEnd() * 0.25 + 0.5));
  window->Move(50, 50);
  window->Wheel(50, 50, 0);
  EXPECT_EQ(view->GetScrollOffset().y, 25.0);
  window->Wheel(50, 50, 0, KeyModifier::kShift);
  EXPECT_EQ(view->GetScrollOffset().y, 275.0);
  window->Wheel(50, 50, 1);
  EXPECT_EQ(view->GetScrollOffset().y, 250.0);
  // The offset set by the program moves the bar, without echoing back.
  view->SetScrollOffset({0, 375});
  EXPECT_DOUBLE_EQ(bar->GetValue(), 0.5);
}

// Step 14, extent 140, client 50: 10 rows, 3 visible; line 1/7, page 3/7, proportion 0.3,
// range 0..7; a bar value of 0.5 scrolls to 3 rows (42 pixels).
TEST_F(ScrollViewTest, SteppedScrolling) {
  const RCPtr<LScrollView> view = MakeView(200, 50, true, false);
  view->SetStepped(1, true, 14);
  view->SetClientExtent(0, 140);
  const RCPtr<LScrollbar> bar = view->GetVerticalBar();
  ASSERT_TRUE(LScrollView::IsBarShown(bar.Get()));
  EXPECT_DOUBLE_EQ(bar->GetLineStep(), 1.0 / 7.0);
  EXPECT_DOUBLE_EQ(bar->GetPageStep(), 3.0 / 7.0);
  EXPECT_EQ(bar->GetThumbLength(), std::max(14.0, std::floor(bar->GetTrackEnd() * 0.3 + 0.5)));
  EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1.0), 7.0);
  bar->SetValue(0.5);
  EXPECT_EQ(view->GetScrollOffset().y, 42.0);
  // Fewer rows than fit: one page, nothing to scroll.
  view->SetClientExtent(0, 42);
  EXPECT_FALSE(LScrollView::IsBarShown(bar.Get()));
  EXPECT_DOUBLE_EQ(bar->NormalizedToValue(1.0), 0.0);
}

TEST_F(ScrollViewTest, NeedingTheHorizontalBarCanNeedTheVertical) {
  const struct {
    double width, height;
    bool vertical, horizontal;
  } rows[] = {
      {400, 195, true, true},    // 195 fits 200 until the horizontal bar takes 14
      {400, 180, false, true},   {286, 250, true, false}, {287, 250, true, true},
      {300, 200, false, false},  {0, 0, false, false},    // no extent: unlimited, no bar
  };
  for (const auto& row : rows) {
    const RCPtr<LScrollView> view = MakeView(300, 200, true, true);
    view->SetClientExtent(row.width, row.height);
    EXPECT_EQ(LScrollView::IsBarShown(view->GetVerticalBar().Get()), row.vertical)
        << row.width << " x " << row.height;
    EXPECT_EQ(LScrollView::IsBarShown(view->GetHorizontalBar().Get()), row.horizontal)
        << row.width << " x " << row.height;
    window->Detach();
  }
}

TEST_F(ScrollViewTest, AltWheelScrollsHorizontallyAndExtentNoticesAreForChanges) {
  const RCPtr<LScrollView> view = MakeView(300, 200, true, true);
  const RCPtr<TimeLogger> notices = TimeLogger::Watch(&app, view, NID_CLIENT_EXTENT_CHANGE);
  EXPECT_EQ(view->SetClientExtent(900, 800), 0);
  EXPECT_EQ(view->SetClientExtent(900 + 1e-15, 800), 1);
  EXPECT_EQ(notices->times.size(), 1u);
  window->Move(50, 50);
  window->Wheel(50, 50, 0, KeyModifier::kAlt);
  EXPECT_EQ(view->GetScrollOffset().y, 0.0);
  EXPECT_GT(view->GetScrollOffset().x, 0.0);
  window->Wheel(50, 50, 0);
  EXPECT_GT(view->GetScrollOffset().y, 0.0);
}

TEST_F(ScrollViewTest, AutoExtentOnlyForExactlyTrue) {
  const struct {
    const char16_t* x;
    const char16_t* y;
    int32_t mode;
  } rows[] = {{u"true", u"true", 3}, {u"True", u"true", 2}, {u"true", u"TRUE", 1}, {u"1", u"", 0}};
  for (const auto& row : rows) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> view = Add(root, ViewWithBars(0, 0, 300, 200, true, true));
    SkinBuilder::SetParam(view, u"AUTO_CLIENT_EXTENT_X", row.x);
    SkinBuilder::SetParam(view, u"AUTO_CLIENT_EXTENT_Y", row.y);
    SkinBuilder::AddChild(view, Box(u"content", 10, 20, 500, 400));
    made = Build(root);
    window->ProcessLayouts();
    const auto v = RCPtr<LScrollView>::Downcast(made->GetChild(WideString(u"view")));
    EXPECT_EQ(v->GetAutoExtentMode(), row.mode);
    if (row.mode == 3) {
      EXPECT_EQ(v->GetClientExtent().x, 510.0);
      EXPECT_EQ(v->GetClientExtent().y, 420.0);
    }
    window->Detach();
  }
}

// A skin change re-applies the descriptor to the live view: the bars keep their subscriptions,
// take the new skin's thickness, and are shown or hidden for the extent again (a hidden bar
// comes back from the skin at full size); the auto extent survives.
TEST_F(ScrollViewTest, ReappliedDescriptorKeepsTheBarsInLine) {
  using L = ViewLayout;
  const RCPtr<LScrollView> view = MakeView(200, 250, true, true, Box(u"content", 0, 0, 10, 1000));
  view->SetAutoClientExtent(3, 0, 0);
  window->ProcessLayouts();
  ASSERT_TRUE(LScrollView::IsBarShown(view->GetVerticalBar().Get()));
  ASSERT_FALSE(LScrollView::IsBarShown(view->GetHorizontalBar().Get()));
  view->SetScrollOffset({0, 375});

  RCPtr<LControlDescriptor> skin =
      ViewPart(kScrollViewClass, u"view", L::At(0), L::At(0), L::Fixed(200), L::Fixed(250));
  SkinBuilder::AddLook(skin, FillLook(0xFFF0F0F0));
  SkinBuilder::AddChild(skin, ViewBar(true, 20));
  SkinBuilder::AddChild(skin, ViewBar(false, 20));
  SkinBuilder::AddChild(skin, Box(u"content", 0, 0, 10, 1000));
  EXPECT_EQ(view->ApplyDescriptor(skin), 0);
  window->ProcessLayouts();

  const RCPtr<LScrollbar> v = view->GetVerticalBar(), h = view->GetHorizontalBar();
  EXPECT_EQ(v->GetParent().Get(), view.Get());
  EXPECT_EQ(view->GetAutoExtentMode(), 3);
  EXPECT_EQ(view->GetClientExtent().y, 1000.0);
  EXPECT_TRUE(LScrollView::IsBarShown(v.Get()));
  EXPECT_EQ(v->GetBounds().width, 20.0);
  EXPECT_FALSE(LScrollView::IsBarShown(h.Get())) << "10 wide content needs no horizontal bar";
  EXPECT_EQ(view->GetClientSize().width, 180.0);
  EXPECT_EQ(view->GetClientSize().height, 250.0);
  EXPECT_DOUBLE_EQ(v->NormalizedToValue(1.0), 750.0);
  EXPECT_DOUBLE_EQ(v->GetPageStep(), 250.0 / 750.0);
  // The bar still drives the view.
  v->SetValue(1.0);
  EXPECT_EQ(view->GetScrollOffset().y, 750.0);
}

// The maximum size is the layout's absolute limit, or the content extent where the limit is
// measured (on children or on a named child).
TEST_F(ScrollViewTest, MaximumSizeIsTheContentWhereTheLimitIsMeasured) {
  const RCPtr<LScrollView> view = MakeView(200, 250, true, true, Box(u"content", 5, 6, 300, 420));
  LLayoutDescriptor::SizeLimitRule minimum, maximum;
  ASSERT_EQ(view->GetLayoutSizeLimits(0, minimum, maximum), S_OK);
  maximum.relative = false;
  maximum.absolute = 640;
  view->SetLayoutSizeLimits(0, minimum, maximum);
  ASSERT_EQ(view->GetLayoutSizeLimits(1, minimum, maximum), S_OK);
  maximum.relative = true;
  maximum.referenceName = WideString(u"Children");
  maximum.relativeFactor = 1.0f;
  view->SetLayoutSizeLimits(1, minimum, maximum);
  EXPECT_EQ(view->GetMaximumSize(0), 640.0);
  EXPECT_EQ(view->GetMaximumSize(1), 426.0) << "content bottom, not the view's height";
}

// With drag scrolling on, a left drag on the view scrolls its content horizontally with the
// pointer and the bar follows; without it the drag scrolls nothing.
TEST_F(ScrollViewTest, DragScrollingFollowsThePointer) {
  for (const bool on : {true, false}) {
    const RCPtr<LScrollView> view = MakeView(300, 200, true, true);
    view->SetClientExtent(1000, 800);
    view->SetDragScrolling(on);
    window->Press(1, 150, 100);
    app.AdvanceClock(10);
    window->Move(151, 100);
    app.AdvanceClock(10);
    window->Move(100, 130);
    EXPECT_EQ(view->GetDragMode(), on ? 6 : 0) << on;
    EXPECT_EQ(view->GetScrollOffset().x, on ? 50.0 : 0.0) << on;
    EXPECT_EQ(view->GetScrollOffset().y, 0.0) << "horizontal only";
    const RCPtr<LScrollbar> h = view->GetHorizontalBar();
    EXPECT_DOUBLE_EQ(h->NormalizedToValue(h->GetValue()), on ? 50.0 : 0.0);
    app.AdvanceClock(500);
    window->ReleaseButton(1, 100, 130);
    window->Detach();
  }
}

}  // namespace
}  // namespace ZQ::test
