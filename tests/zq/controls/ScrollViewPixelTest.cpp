// A scroll view with both bars drawn by the 2D (cairo) renderer into a headless window, before
// and after scrolling; the scenes are written as PNG files to be looked at.
#include <gtest/gtest.h>

#include "tests/zq/controls/PixelTestFixture.h"
#include "tests/zq/controls/ScrollViewFixture.h"

namespace ZQ::test {
namespace {

constexpr int32_t kWidth = 220, kHeight = 170;
constexpr uint32_t kGrey = 0xFFEEEEEE, kRed = 0xFFE03030, kGreen = 0xFF30A040,
                   kPaper = 0xFFFFF4C0;

class ScrollViewPixelTest : public PixelTestFixture {
 protected:
  ScrollViewPixelTest() : PixelTestFixture("view", kWidth, kHeight) {}
  void SetUp() override {
    PixelTestFixture::SetUp();
    RegisterScrollViewClasses(app.factory);
  }
  static RCPtr<LControlDescriptor> Fill(const char16_t* name, double x, double y, double w,
                                        double h, uint32_t colour) {
    using L = ViewLayout;
    RCPtr<LControlDescriptor> d =
        ViewPart(kTestControlClass, name, L::At(x), L::At(y), L::Fixed(w), L::Fixed(h));
    SkinBuilder::AddLook(d, FillLook(colour));
    return d;
  }
};

// View (10, 10) 200 x 150 over content of 600 x 400 (auto extent): both bars, 14 pixels, the
// vertical one at x 196..209 down to y 145, the horizontal one at y 146..159 across to x 195.
TEST_F(ScrollViewPixelTest, BothBarsOverLargeContent) {
  const RCPtr<LControlDescriptor> root = Fill(u"root", 0, 0, kWidth, kHeight, kGrey);
  const RCPtr<LControlDescriptor> view = ViewWithBars(10, 10, 200, 150, false, false);
  SkinBuilder::SetParam(view, u"AUTO_CLIENT_EXTENT_X", u"true");
  SkinBuilder::SetParam(view, u"AUTO_CLIENT_EXTENT_Y", u"true");
  const RCPtr<LControlDescriptor> paper = Fill(u"paper", 0, 0, 600, 400, kPaper);
  SkinBuilder::AddChild(paper, Fill(u"red", 20, 20, 40, 40, kRed));
  SkinBuilder::AddChild(paper, Fill(u"green", 300, 200, 40, 40, kGreen));
  SkinBuilder::AddChild(view, paper);
  // The bars after the content, so they are drawn over it.
  SkinBuilder::AddChild(view, ViewBar(true));
  SkinBuilder::AddChild(view, ViewBar(false));
  SkinBuilder::AddChild(root, view);
  rootWindow->windowRect = RectL{0, 0, kWidth, kHeight};
  const ControlRCPtr control = app.factory.CreateControl(root, {}, rootWindow);
  rootWindow->Attach(control);
  rootWindow->ProcessLayouts();
  const auto v = RCPtr<LScrollView>::Downcast(control->GetChild(WideString(u"view")));
  ASSERT_FALSE(v.IsNull());
  EXPECT_EQ(v->GetClientExtent().x, 600.0);
  EXPECT_EQ(v->GetClientExtent().y, 400.0);
  ASSERT_TRUE(LScrollView::IsBarShown(v->GetVerticalBar().Get()));
  ASSERT_TRUE(LScrollView::IsBarShown(v->GetHorizontalBar().Get()));

  Paint(control);
  Screenshot("scroll_view_both_bars");
  EXPECT_EQ(At(40, 40), kRed);                // content at offset 0
  EXPECT_EQ(At(100, 100), kPaper);
  EXPECT_EQ(At(203, 17), kArrowColour);       // vertical bar: "dec"
  EXPECT_EQ(At(203, 30), kThumbColour);       // its thumb at the start of the channel
  EXPECT_EQ(At(203, 120), kChannelColour);    // its channel below the thumb
  EXPECT_EQ(At(17, 153), kArrowColour);       // horizontal bar: "dec"
  EXPECT_EQ(At(30, 153), kThumbColour);
  EXPECT_EQ(At(150, 153), kChannelColour);
  EXPECT_EQ(At(203, 153), kPaper);            // no corner child: the content shows there
  EXPECT_EQ(At(5, 5), kGrey);

  // Both bars to the middle: the content follows, the thumbs move along their channels.
  v->GetVerticalBar()->SetValue(0.5);
  v->GetHorizontalBar()->SetValue(0.5);
  rootWindow->ProcessLayouts();
  EXPECT_EQ(v->GetScrollOffset().x, 207.0);  // (600 - 186) / 2
  EXPECT_EQ(v->GetScrollOffset().y, 132.0);  // (400 - 136) / 2
  Paint(control);
  Screenshot("scroll_view_both_bars_scrolled");
  // The green square at (300, 200) of the content shows at (10 + 300 - 207, 10 + 200 - 132).
  EXPECT_EQ(At(103 + 20, 78 + 20), kGreen);
  EXPECT_EQ(At(40, 40), kPaper);
  EXPECT_EQ(At(203, 30), kChannelColour);
  EXPECT_EQ(At(203, 78), kThumbColour);
  EXPECT_EQ(At(203, 17), kArrowColour) << "the bars stay in place";
}

}  // namespace
}  // namespace ZQ::test
