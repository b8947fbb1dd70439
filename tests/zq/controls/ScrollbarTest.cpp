#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "zq/controls/Scrollbar.h"

namespace ZQ::test {
namespace {

constexpr char16_t kScrollbarClass[] = u"Framework.ScrollBar";

// A scroll bar at (10, 10): arrows of 20 x 20 at both ends of a 100-pixel channel holding a
// 20 x 10 thumb; vertical (140 high) or horizontal (140 wide).
class ScrollbarTest : public ButtonTest {
 protected:
  ScrollbarTest() { app.factory.Register(WideString(kScrollbarClass), &CreateControlOf<LScrollbar>); }

  static RCPtr<LControlDescriptor> Placed(const char16_t* className, const char16_t* name,
                                          double x, double y, double w, double h) {
    return SkinBuilder::Placed(className, name, x, y, w, h);
  }
  RCPtr<LScrollbar> MakeBar(bool vertical) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const auto at = [&](double along, double length) {
      return vertical ? std::array<double, 4>{0, along, 20, length}
                      : std::array<double, 4>{along, 0, length, 20};
    };
    const auto bar = at(0, 140);
    const RCPtr<LControlDescriptor> sb =
        Add(root, Placed(kScrollbarClass, u"bar", 10, 10, bar[2], bar[3]));
    const auto dec = at(0, 20), channel = at(20, 100), inc = at(120, 20), thumb = at(0, 10);
    Add(sb, Sized(ButtonAt(u"dec", dec[0], dec[1]), dec));
    const RCPtr<LControlDescriptor> ch =
        Add(sb, Box(u"channel", channel[0], channel[1], channel[2], channel[3]));
    SkinBuilder::AddLook(ch, FillLook(0xFF202020));
    SkinBuilder::AddLook(ch, FillLook(0xFF404040));
    Add(ch, Sized(ButtonAt(u"thumb", 0, 0), thumb));
    Add(sb, Sized(ButtonAt(u"inc", inc[0], inc[1]), inc));
    made = Build(root);
    window->ProcessLayouts();
    const RCPtr<LScrollbar> b = RCPtr<LScrollbar>::Downcast(made->GetChild(WideString(u"bar")));
    b->EndBoundsChange();
    window->ProcessLayouts();
    return b;
  }
  static RCPtr<LControlDescriptor> Sized(const RCPtr<LControlDescriptor>& d,
                                         const std::array<double, 4>& r) {
    d->GetLayoutDescriptor()->sizeX.absolute = r[2];
    d->GetLayoutDescriptor()->sizeY.absolute = r[3];
    return d;
  }
  // The thumb's centre in window pixels.
  PointT<int32_t> ThumbCentre(const RCPtr<LScrollbar>& b) {
    const PointD at = b->GetThumb()->GetRootPosition();
    const RectD& r = b->GetThumb()->GetBounds();
    return {int32_t(at.x + r.width / 2), int32_t(at.y + r.height / 2)};
  }
  RCPtr<RecordingControl> made;
};

TEST_F(ScrollbarTest, ThumbLengthAndPlace) {
  const RCPtr<LScrollbar> b = MakeBar(true);
  EXPECT_TRUE(b->IsVertical());
  EXPECT_EQ(b->GetTrackEnd(), 100.0);
  // Applying the skin made the thumb's cross size the minimum length.
  EXPECT_EQ(b->GetMinThumbLength(), 20.0);
  const struct {
    double proportion, value, length, position;
  } rows[] = {
      {0.05, 0.0, 20, 0},   // the minimum length (the thumb's cross size), not 5 px
      {0.05, 1.0, 20, 80},  // value 1: track end less the thumb
      {0.5, 0.5, 50, 25},   {0.333, 0.5, 33, 34},  // 33.5 rounds away from zero
      {1.0, 0.7, 100, 0},   {0.2, 0.25, 20, 20},
  };
  for (const auto& row : rows) {
    b->SetThumbProportion(row.proportion);
    b->UpdateThumbSize();
    b->SetValue(row.value);
    window->ProcessLayouts();
    EXPECT_EQ(b->GetThumbLength(), row.length) << row.proportion;
    EXPECT_EQ(b->GetThumbPosition(), row.position) << row.proportion << " " << row.value;
    EXPECT_EQ(b->GetThumb()->GetBounds().y, row.position);
    EXPECT_EQ(b->GetThumb()->GetBounds().height, row.length);
  }
}

TEST_F(ScrollbarTest, HorizontalFromTheArrowsAndValueRangeKeepsTheValue) {
  const RCPtr<LScrollbar> b = MakeBar(false);
  EXPECT_FALSE(b->IsVertical());
  b->SetValue(0.5);
  EXPECT_EQ(b->NormalizedToValue(b->GetValue()), 50.0);
  EXPECT_EQ(b->SetValueRange(0, 200, 0), S_OK);
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.25);
  EXPECT_EQ(b->SetValueRange(0, 200, 1), E_INVALIDARG);
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.25);
}

// Dragging the thumb sets the value from its place; values from outside wait for the drag's
// end. A thumb that fills the track (the content fits) has no travel: the value stays.
TEST_F(ScrollbarTest, ThumbDragAndPendingValues) {
  const RCPtr<LScrollbar> b = MakeBar(true);
  b->SetThumbProportion(0.2);
  b->UpdateThumbSize();
  window->ProcessLayouts();
  const PointT<int32_t> c = ThumbCentre(b);  // thumb at 0, 20 long: (20, 40)
  window->Move(c.x, c.y);
  window->Press(1, c.x, c.y);
  window->Move(c.x, c.y + 20);
  EXPECT_TRUE(b->IsDragging());
  EXPECT_EQ(b->GetThumbPosition(), 20.0);
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.25);
  window->Move(c.x, c.y + 200);  // clamped at the end
  EXPECT_EQ(b->GetThumbPosition(), 80.0);
  EXPECT_DOUBLE_EQ(b->GetValue(), 1.0);
  b->SetValue(0.5);  // waits
  EXPECT_DOUBLE_EQ(b->GetValue(), 1.0);
  EXPECT_EQ(b->GetThumbPosition(), 80.0);
  window->ReleaseButton(1, c.x, c.y + 200);
  EXPECT_FALSE(b->IsDragging());
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.5);
  EXPECT_EQ(b->GetThumbPosition(), 40.0);
  window->ProcessLayouts();

  const struct {
    bool apply;
    double pending, expected;
  } rows[] = {{false, 0.1, 1.0}, {true, 1.5, 1.0}, {true, 0.1, 0.1}};
  for (const auto& row : rows) {
    b->SetApplyPendingValue(row.apply);
    b->SetValue(0.5);
    window->ProcessLayouts();
    const PointT<int32_t> t = ThumbCentre(b);
    window->Move(t.x, t.y);
    window->Press(1, t.x, t.y);
    window->Move(t.x, t.y + 200);
    b->SetValue(row.pending);
    window->ReleaseButton(1, t.x, t.y + 200);
    EXPECT_DOUBLE_EQ(b->GetValue(), row.expected) << row.apply << " " << row.pending;
  }
}

// The owner makes the thumb fill the track during a drag (the content now fits): the next
// move must leave the value as it was, not divide by the zero travel.
TEST_F(ScrollbarTest, DragWithoutTravelKeepsTheValue) {
  const RCPtr<LScrollbar> b = MakeBar(true);
  b->SetThumbProportion(0.5);
  b->UpdateThumbSize();
  b->SetValue(0.6);  // thumb at 30
  window->ProcessLayouts();
  const PointT<int32_t> c = ThumbCentre(b);
  window->Move(c.x, c.y);
  window->Press(1, c.x, c.y);
  window->Move(c.x, c.y + 5);
  ASSERT_TRUE(b->IsDragging());
  const double before = b->GetValue();
  b->SetThumbProportion(1.0);
  b->UpdateThumbSize();
  window->Move(c.x, c.y + 10);
  EXPECT_FALSE(std::isnan(b->GetValue()));
  EXPECT_DOUBLE_EQ(b->GetValue(), before);
  window->ReleaseButton(1, c.x, c.y + 10);
}

// A press before the thumb pages towards the start at once, again after 0.4 s, then every
// 0.2 s while the pointer stays there; a press on the thumb pages nothing.
TEST_F(ScrollbarTest, PagingTimeline) {
  const RCPtr<LScrollbar> b = MakeBar(true);
  b->SetThumbProportion(0.1);
  b->UpdateThumbSize();
  b->SetSteps(0.02, 0.1);
  b->SetValue(1.0);  // thumb at 90..100
  window->ProcessLayouts();
  const RCPtr<TimeLogger> changes = TimeLogger::Watch(&app, b, NID_VALUE_CHANGE);
  const PointT<int32_t> t = ThumbCentre(b);
  window->Move(t.x, t.y);
  window->Press(1, t.x, t.y);
  EXPECT_EQ(b->GetPagingZone(), 0);
  window->ReleaseButton(1, t.x, t.y);
  EXPECT_TRUE(changes->times.empty());

  const int64_t t0 = app.milliseconds;
  const int32_t y = 10 + 20 + 45;  // channel pixel 45
  window->Move(20, y);
  window->Press(1, 20, y);
  EXPECT_EQ(b->GetPagingZone(), 1);
  // The channel highlights the paging side (look 1 over look 0, clipped to it).
  const ControlRCPtr channel = b->GetChild(WideString(u"channel"));
  EXPECT_EQ(channel->GetLookOpacity(0), 1.0f);
  EXPECT_EQ(channel->GetLookOpacity(1), 1.0f);
  for (int i = 0; i < 30; ++i) Tick(50);  // 1.5 s
  // 0.9 -> 0.8 -> 0.7 -> 0.6 -> 0.5 (thumb at 45: the pointer is on it, paging stops)
  EXPECT_EQ(changes->times, (std::vector<int64_t>{t0, t0 + 400, t0 + 600, t0 + 800, t0 + 1000}));
  EXPECT_DOUBLE_EQ(b->GetValue(), 0.5);
  window->ReleaseButton(1, 20, y);
  EXPECT_EQ(b->GetPagingZone(), 0);
  EXPECT_EQ(channel->GetLookOpacity(1), 0.0f);
  EXPECT_EQ(b->GetIdleRequestCount(), 0);
}

// The paging highlight (channel look 1) is clipped to the channel between its edge and the
// thumb on the paging side; the release clears the clip. Thumb 20 long at 40 (value 0.5).
TEST_F(ScrollbarTest, PagingHighlightIsClippedToThePagingSide) {
  const struct {
    bool vertical;
    int32_t press;  // channel pixel along the track
    int32_t left, top, right, bottom;
  } rows[] = {
      {true, 10, 0, 0, 20, 40},  {true, 80, 0, 60, 20, 100},
      {false, 10, 0, 0, 40, 20}, {false, 80, 60, 0, 100, 20},
  };
  for (const auto& row : rows) {
    const RCPtr<LScrollbar> b = MakeBar(row.vertical);
    b->SetThumbProportion(0.2);
    b->UpdateThumbSize();
    b->SetSteps(0.02, 0.0);  // no page: the thumb stays where the clip is measured
    b->SetValue(0.5);
    window->ProcessLayouts();
    ASSERT_EQ(b->GetThumbPosition(), 40.0);
    const int32_t x = row.vertical ? 20 : 30 + row.press, y = row.vertical ? 30 + row.press : 20;
    window->Move(x, y);
    window->Press(1, x, y);
    const ControlRCPtr channel = b->GetChild(WideString(u"channel"));
    const Region& clip = channel->GetLook(1)->GetClipRegion();
    int32_t l = 0, t = 0, r = 0, bottom = 0;
    ASSERT_TRUE(clip.GetBounds(&l, &t, &r, &bottom)) << row.vertical << " " << row.press;
    EXPECT_EQ(clip.GetRectCount(), 1u);
    EXPECT_EQ((std::array<int32_t, 4>{l, t, r, bottom}),
              (std::array<int32_t, 4>{row.left, row.top, row.right, row.bottom}))
        << row.vertical << " " << row.press;
    window->ReleaseButton(1, x, y);
    EXPECT_TRUE(channel->GetLook(1)->GetClipRegion().IsEmpty());
    window->Detach();
  }
}

TEST_F(ScrollbarTest, ArrowsStepWithTheButtonRepeat) {
  const RCPtr<LScrollbar> b = MakeBar(true);
  const RCPtr<TimeLogger> changes = TimeLogger::Watch(&app, b, NID_VALUE_CHANGE);
  const int64_t t0 = app.milliseconds;
  window->Move(20, 140);  // "inc"
  window->Press(1, 20, 140);
  for (int i = 0; i < 9; ++i) Tick(50);
  window->ReleaseButton(1, 20, 140);
  EXPECT_EQ(changes->times, (std::vector<int64_t>{t0, t0 + 300, t0 + 400}));
  EXPECT_NEAR(b->GetValue(), 0.06, 1e-12);
  window->Move(20, 20);  // "dec"
  window->Press(1, 20, 20);
  window->ReleaseButton(1, 20, 20);
  EXPECT_NEAR(b->GetValue(), 0.04, 1e-12);
}

TEST_F(ScrollbarTest, SiblingKeysFollowTheOrientation) {
  const struct {
    bool vertical;
    uint8_t key;
    double expected;  // from 0.5, line 0.02, page 0.2
  } rows[] = {
      {true, 0x26, 0.48},  {true, 0x28, 0.52},  {true, 0x25, 0.5},   {true, 0x27, 0.5},
      {true, 0x21, 0.3},   {true, 0x22, 0.7},   {true, 0x24, 0.0},   {true, 0x23, 1.0},
      {false, 0x26, 0.5},  {false, 0x28, 0.5},  {false, 0x25, 0.48}, {false, 0x27, 0.52},
      {false, 0x21, 0.5},  {false, 0x22, 0.5},  {false, 0x24, 0.0},  {false, 0x23, 1.0},
  };
  for (const auto& row : rows) {
    const RCPtr<LScrollbar> b = MakeBar(row.vertical);
    b->SetValue(0.5);
    const RCPtr<LSiblingKeyParam> param(
        new LSiblingKeyParam(KeyCode(row.key, true, 0, 0), ControlRCPtr()));
    made->DistributeOwnNotification(NID_SIBLING_KEY, ConstRCPtr<LRefCountedObject>(param.Get()));
    EXPECT_NEAR(b->GetValue(), row.expected, 1e-12) << row.vertical << " key " << int(row.key);
    EXPECT_EQ(param->mResult, row.expected == 0.5 ? -1 : 0);
    window->Detach();
  }
}

}  // namespace
}  // namespace ZQ::test
