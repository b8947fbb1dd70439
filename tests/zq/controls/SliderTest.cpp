#include <gtest/gtest.h>

#include <cmath>

#include "tests/zq/controls/ValueControlsFixture.h"

namespace ZQ::test {
namespace {

namespace sg = slider_geometry;
using P = PointT<int32_t>;

TEST(SliderGeometryTest, PlacementWithAndWithoutTheSquareLaw) {
  const struct {
    double t;
    bool square;
    PointD s, e;
    P expected;
  } rows[] = {
      {0.0, false, {20, 10}, {120, 10}, {20, 10}},   {1.0, false, {20, 10}, {120, 10}, {120, 10}},
      {0.5, false, {20, 10}, {120, 10}, {70, 10}},   {0.125, false, {20, 10}, {120, 10}, {33, 10}},
      {0.25, true, {20, 10}, {120, 10}, {70, 10}},   // sqrt(0.25): halfway
      {0.5, true, {20, 10}, {120, 10}, {91, 10}},    // 70.7 rounds to 71
      {0.5, false, {10, 110}, {10, 10}, {10, 60}},   // vertical, start at the bottom
      {0.3, false, {0, 0}, {100, 50}, {30, 15}},     // diagonal
      {0.5, false, {0.4, 0.6}, {100.5, 50}, {51, 26}},  // markers rounded first (0,1)-(101,50)
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sg::PlaceForValue(r.t, r.s, r.e, r.square), r.expected) << r.t << " " << r.square;
  }
  const struct {
    PointD p;
    bool square;
    double expected;
  } values[] = {
      {{70, 10}, false, 0.5}, {{70, 10}, true, 0.25}, {{120, 10}, true, 1.0},
      {{140, 10}, false, 1.2},                    // beyond the end: not clamped here
      {{70, 40}, false, std::sqrt(50.0 * 50 + 30 * 30) / 100},  // off the track: its distance
  };
  for (const auto& v : values) {
    EXPECT_DOUBLE_EQ(sg::ValueForPlace(v.p, {20, 10}, {120, 10}, v.square), v.expected)
        << v.p.x << "," << v.p.y;
  }
  EXPECT_EQ(sg::ValueForPlace({5, 5}, {20, 10}, {20, 10}, false), 0.0);  // no track
}

// Markers at the ends of the pixel range: the differences between them pass the 32-bit range
// and are taken in wider arithmetic (the sums overflowed).
TEST(SliderGeometryTest, MarkersAtTheEndsOfThePixelRange) {
  EXPECT_EQ(sg::PlaceForValue(0.5, {-3e9, -3e9}, {3e9, 3e9}, false), (P{0, 0}));
  EXPECT_EQ(sg::PlaceForValue(1.0, {-3e9, 0}, {3e9, 0}, false), (P{INT32_MAX, 0}));
  EXPECT_EQ(sg::ConstrainToTrack({0, 0}, {0, 0}, {0, 0}, {INT32_MIN, INT32_MIN},
                                 {INT32_MAX, INT32_MAX}),
            (P{0, 0}));
}

TEST(SliderGeometryTest, DragProjections) {
  const struct {
    const char* what;
    PointD pointer;
    P grab;
    PointD thumb;
    P s, e, expected;
  } rows[] = {
      {"vertical keeps x", {55, 80}, {5, 5}, {10.7, 50}, {10, 10}, {10, 110}, {10, 75}},
      {"vertical clamps", {10, 300}, {0, 0}, {10, 50}, {10, 10}, {10, 110}, {10, 110}},
      {"horizontal keeps y", {85.4, 99}, {10, 10}, {60, 10.9}, {20, 10}, {120, 10}, {75, 10}},
      {"horizontal clamps low", {-5, 10}, {0, 0}, {60, 10}, {20, 10}, {120, 10}, {20, 10}},
      {"horizontal clamps high", {200, 10}, {0, 0}, {60, 10}, {20, 10}, {120, 10}, {120, 10}},
      {"diagonal on the line", {50, 25}, {0, 0}, {0, 0}, {0, 0}, {100, 50}, {50, 25}},
      {"diagonal foot", {0, 50}, {0, 0}, {0, 0}, {0, 0}, {100, 50}, {20, 10}},
      {"diagonal with grab", {5, 55}, {5, 5}, {0, 0}, {0, 0}, {100, 50}, {20, 10}},
      {"diagonal past the end", {120, 80}, {0, 0}, {0, 0}, {0, 0}, {100, 50}, {100, 50}},
      {"diagonal before the start", {-30, -10}, {0, 0}, {0, 0}, {0, 0}, {100, 50}, {0, 0}},
      {"falling diagonal", {0, 0}, {0, 0}, {0, 0}, {0, 100}, {100, 0}, {50, 50}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(sg::ConstrainToTrack(r.pointer, r.grab, r.thumb, r.s, r.e), r.expected) << r.what;
  }
}

// A horizontal slider at (10, 10), 240 x 40: the thumb (20 x 20) runs from (20, 10) to
// (120, 10) of its content, a track of 100 pixels.
class SliderTest : public ValueControlsTest {
 protected:
  RCPtr<LSlider> MakeSlider(PointD start = {20, 10}, PointD end = {120, 10}, double w = 240,
                            double h = 40) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    Add(root, SliderSkin(kSliderClass, u"slider", 10, 10, w, h, start, end));
    Add(root, ButtonAt(u"other", 300, 250));
    made = Build(root);
    window->ProcessLayouts();
    return Get<LSlider>(made, u"slider");
  }
  static double ThumbX(const RCPtr<LSlider>& s) { return s->GetThumb()->GetBounds().x; }
  RCPtr<RecordingControl> made;
};

TEST_F(SliderTest, CreationClonesTheThumbAndHidesTheMarkers) {
  const RCPtr<LSlider> s = MakeSlider();
  ASSERT_FALSE(s->GetThumb().IsNull());
  EXPECT_EQ(s->GetThumb()->GetName(), WideString(u"thumb"));
  EXPECT_TRUE(s->GetThumb()->IsVisible(false));
  EXPECT_TRUE(s->GetThumb()->KeepsPressedLook());
  EXPECT_FALSE(s->GetChild(WideString(u"thumbStart"))->IsVisible(false));
  EXPECT_FALSE(s->GetChild(WideString(u"thumbEnd"))->IsVisible(false));
  EXPECT_EQ(s->NormalizedToValue(1.0), 127.0);
  EXPECT_EQ(s->GetHotSpot(), (P{10, 10}));
  EXPECT_EQ(ThumbX(s), 20.0);
  EXPECT_EQ(s->GetThumb()->GetBounds().y, 10.0);
  // Only a child named "thumb" comes in without a descriptor.
  EXPECT_EQ(s->AddChild(ControlRCPtr(new LControl(ControlRCPtr(), WideString(u"x"))), nullptr),
            E_FAIL);
}

TEST_F(SliderTest, ValuesPlaceTheThumbWithAndWithoutTheSquareLaw) {
  const RCPtr<LSlider> s = MakeSlider();
  const struct {
    bool square;
    double value, x;
  } rows[] = {{false, 0.5, 70}, {false, 1.0, 120}, {true, 0.25, 70}, {true, 0.5, 91},
              {true, 0.0, 20},  {false, 2.0, 120}};
  for (const auto& r : rows) {
    s->SetSquareLaw(r.square);
    s->SetValue(r.value);
    EXPECT_EQ(ThumbX(s), r.x) << r.square << " " << r.value;
  }
  // Switching the law re-places the thumb at once.
  s->SetSquareLaw(false);
  s->SetValue(0.25);
  EXPECT_EQ(ThumbX(s), 45.0);
  s->SetSquareLaw(true);
  EXPECT_EQ(ThumbX(s), 70.0);
}

// The thumb follows the pointer along the track; a value set during the drag waits and is
// applied at the release, which reports the capture's end and (when asked) the value.
TEST_F(SliderTest, DragAndPendingValue) {
  for (const bool square : {false, true}) {
    const RCPtr<LSlider> s = MakeSlider();
    s->SetSquareLaw(square);
    s->SetNotifyValueOnRelease(true);
    const RCPtr<ValueLogger> log = ValueLogger::Watch(
        s, {NID_VALUE_CHANGE, NID_VALUE_CHANGE_CAPTURE});
    window->Move(35, 25);  // thumb at (30, 20) in the window: grabbed at (5, 5)
    window->Press(1, 35, 25);
    window->Move(85, 25);
    EXPECT_TRUE(s->IsDragging());
    EXPECT_EQ(ThumbX(s), 70.0);
    EXPECT_DOUBLE_EQ(s->GetValue(), square ? 0.25 : 0.5);
    s->SetValue(0.9);
    EXPECT_DOUBLE_EQ(s->GetPendingValue(), 0.9);
    EXPECT_EQ(ThumbX(s), 70.0);
    window->ReleaseButton(1, 85, 25);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.9);
    EXPECT_EQ(ThumbX(s), square ? 115.0 : 110.0);
    const std::string mid = square ? "0.25" : "0.5";
    EXPECT_EQ(log->lines, (Lines{"NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE " + mid,
                                 "NID_VALUE_CHANGE 0.9", "NID_VALUE_CHANGE_CAPTURE false",
                                 "NID_VALUE_CHANGE 0.9"}))
        << square;
    window->Detach();
  }
}

TEST_F(SliderTest, VerticalAndDiagonalDrags) {
  const struct {
    PointD start, end;
    double w, h;
    P press, to, thumb;
    double value;
  } rows[] = {
      {{10, 10}, {10, 110}, 40, 140, {25, 25}, {60, 75}, {10, 60}, 0.5},
      {{0, 0}, {100, 50}, 200, 100, {15, 15}, {15, 65}, {20, 10}, 0.2},
  };
  for (const auto& r : rows) {
    const RCPtr<LSlider> s = MakeSlider(r.start, r.end, r.w, r.h);
    window->Move(r.press.x, r.press.y);
    window->Press(1, r.press.x, r.press.y);
    window->Move(r.to.x, r.to.y);
    EXPECT_EQ(s->GetThumb()->GetBounds().x, r.thumb.x);
    EXPECT_EQ(s->GetThumb()->GetBounds().y, r.thumb.y);
    EXPECT_NEAR(s->GetValue(), r.value, 1e-12);
    window->ReleaseButton(1, r.to.x, r.to.y);
    window->Detach();
  }
}

// A track click moves toward the point by at most one page step and never past it.
TEST_F(SliderTest, TrackClicksStepTowardThePoint) {
  const struct {
    double value, page;
    int32_t x;  // content x of the click (the hot spot is 10 to its left)
    double expected;
  } rows[] = {
      {0.8, 0.1, 70, 0.7},   // halfway to the start: one page
      {0.8, 0.3, 70, 0.5},   // a larger page
      {0.8, 0.3, 95, 0.65},  // the clicked value is nearer than a page
      {0.2, 0.3, 130, 0.5},  // toward the end
      {0.2, 0.3, 36, 0.06},  // the clicked value (target 26)
  };
  for (const auto& r : rows) {
    const RCPtr<LSlider> s = MakeSlider();
    s->SetPageStep(r.page);
    s->SetValue(r.value);
    Click({10 + r.x, 10 + 20});
    EXPECT_NEAR(s->GetValue(), r.expected, 1e-12) << r.value << " " << r.x;
    window->Detach();
  }
}

// Holding the button on the track: the first repeat 0.3 s after the press, then one every
// 0.1 s while the pointer stays over the slider; none while it is away.
TEST_F(SliderTest, TrackRepeatTimeline) {
  const RCPtr<LSlider> s = MakeSlider();
  const RCPtr<TimeLogger> changes = TimeLogger::Watch(&app, s, NID_VALUE_CHANGE);
  const int64_t t0 = app.milliseconds;
  window->Move(140, 30);
  window->Press(1, 140, 30);
  EXPECT_TRUE(s->IsTrackPressed());
  for (int i = 0; i < 14; ++i) Tick(50);  // 0.7 s
  window->Move(300, 200);                 // away: no repeat
  for (int i = 0; i < 10; ++i) Tick(50);
  window->Move(140, 30);  // back: the countdown ran out while away, the next idle pass steps
  for (int i = 0; i < 3; ++i) Tick(50);
  EXPECT_EQ(changes->times, (std::vector<int64_t>{t0 + 300, t0 + 400, t0 + 500, t0 + 600,
                                                  t0 + 700, t0 + 1250, t0 + 1350}));
  EXPECT_NEAR(s->GetValue(), 0.7, 1e-12);
  window->Move(300, 200);
  window->ReleaseButton(1, 300, 200);  // released away: no click
  EXPECT_FALSE(s->IsTrackPressed());
  EXPECT_EQ(s->GetIdleRequestCount(), 0);
  EXPECT_NEAR(s->GetValue(), 0.7, 1e-12);
}

// Closed while the track repeats: the idle calls and the mouse go back at once. Closed while
// its thumb is dragged: the window frees the mouse at its next event, and the slider reports
// the capture's end once, with the value waiting from the drag.
TEST_F(SliderTest, ClosedMidRepeatOrMidDrag) {
  RCPtr<LSlider> s = MakeSlider();
  window->Move(140, 30);
  window->Press(1, 140, 30);
  ASSERT_TRUE(s->IsTrackPressed());
  s->Close();
  EXPECT_FALSE(s->IsTrackPressed());
  EXPECT_EQ(s->GetIdleRequestCount(), 0);
  window->ReleaseButton(1, 140, 30);
  window->Detach();

  s = MakeSlider();
  const RCPtr<ValueLogger> log = ValueLogger::Watch(s, {NID_VALUE_CHANGE_CAPTURE});
  window->Move(35, 25);
  window->Press(1, 35, 25);
  window->Move(85, 25);
  s->SetValue(0.9);
  s->Close();
  window->Move(300, 250);
  window->ReleaseButton(1, 300, 250);
  EXPECT_FALSE(s->IsDragging());
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.9);
  EXPECT_EQ(log->lines, (Lines{"NID_VALUE_CHANGE_CAPTURE true", "NID_VALUE_CHANGE_CAPTURE false"}));
  EXPECT_EQ(window->GetControlUnderMouse()->GetName(), WideString(u"other"));
}

TEST_F(SliderTest, ArrowKeysPairKeyDownAndKeyUpAndTheWheelSteps) {
  const RCPtr<LSlider> s = MakeSlider();
  const RCPtr<ValueLogger> log = ValueLogger::Watch(
      s, {NID_VALUE_CHANGE_KEY_DOWN, NID_VALUE_CHANGE_KEY_UP});
  s->GetThumb()->SetFocus(1);
  EXPECT_EQ(s->GetActiveLookIndex(), 1);  // the focus look alone
  EXPECT_EQ(s->GetLookOpacity(0), 0.0f);
  Key(0x27, true);
  Key(0x27, true, 1);
  Key(0x27, true, 1);
  Key(0x27, false);
  EXPECT_NEAR(s->NormalizedToValue(s->GetValue()), 3.0, 1e-9);
  Key(0x25, true);  // Left: one unit down; then the focus leaves during the step
  EXPECT_NEAR(s->NormalizedToValue(s->GetValue()), 2.0, 1e-9);
  EXPECT_TRUE(s->IsKeyStepActive());
  Get<LButton>(made, u"other")->SetFocus(1);
  EXPECT_FALSE(s->IsKeyStepActive());
  EXPECT_EQ(s->GetActiveLookIndex(), 0);
  EXPECT_EQ(s->GetLookOpacity(1), 0.0f);
  EXPECT_EQ(log->lines, (Lines{"NID_VALUE_CHANGE_KEY_DOWN key", "NID_VALUE_CHANGE_KEY_UP key",
                               "NID_VALUE_CHANGE_KEY_DOWN key", "NID_VALUE_CHANGE_KEY_UP -"}));
  window->Wheel(150, 20, 1);
  window->Wheel(150, 20, 1);
  window->Wheel(150, 20, 0);
  window->Wheel(150, 20, 3);
  EXPECT_NEAR(s->NormalizedToValue(s->GetValue()), 4.0, 1e-9);
}

// A slider whose look has a 4-pixel frame: its content (where the markers are) starts 4
// pixels in. A grabbed thumb does not jump, and a track click aims at the clicked pixel.
TEST_F(SliderTest, PointerMathInTheContentArea) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  // Looks 0 to 2 (normal, focused, disabled) all framed.
  const RCPtr<LControlDescriptor> d = Add(root, Placed(kSliderClass, u"slider", 10, 10, 240, 40));
  for (int i = 0; i < 3; ++i) {
    SkinBuilder::AddLook(
        d, LookEntry(Docked(ColourPart(0xFFD8D8D8), 0, 4, 4, -4, -4), Frame(0xFF000000, 4)));
  }
  Add(d, ColouredButton(u"thumbStart", 20, 10, 20, 20, 0xFF3060C0, 0xFF2040A0));
  Add(d, ColouredButton(u"thumbEnd", 120, 10, 20, 20, 0xFF000000, 0xFF000000));
  made = Build(root);
  window->ProcessLayouts();
  const RCPtr<LSlider> s = Get<LSlider>(made, u"slider");
  ASSERT_EQ(s->GetClientRect().x, 4.0);
  const PointT<int32_t> grab = CentreOf(ControlRCPtr(s->GetThumb().Get()));
  window->Move(grab.x, grab.y);
  window->Press(1, grab.x, grab.y);
  window->Move(grab.x + 1, grab.y);
  window->Move(grab.x + 10, grab.y);
  EXPECT_EQ(ThumbX(s), 30.0);
  window->ReleaseButton(1, grab.x + 10, grab.y);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.1);
  // A click at content x 85 (hot spot 10): the value at 75, 0.55, within a page of 0.5.
  s->SetPageStep(0.5);
  const PointD origin = s->GetRootPosition();
  Click({int32_t(origin.x) + 4 + 85, int32_t(origin.y) + 4 + 20});
  EXPECT_NEAR(s->GetValue(), 0.55, 1e-12);
}

// Without an end marker, or with both markers at one place, there is no track: values are
// kept and the thumb stays where it was made.
TEST_F(SliderTest, NoTrackNoMovement) {
  for (const bool sameSpot : {false, true}) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    RCPtr<LControlDescriptor> d = Add(root, Placed(kSliderClass, u"slider", 10, 10, 240, 40, 1));
    Add(d, ColouredButton(u"thumbStart", 20, 10, 20, 20, 0xFF3060C0, 0xFF2040A0));
    if (sameSpot) Add(d, ColouredButton(u"thumbEnd", 20, 10, 20, 20, 0xFF000000, 0xFF000000));
    made = Build(root);
    window->ProcessLayouts();
    const RCPtr<LSlider> s = Get<LSlider>(made, u"slider");
    EXPECT_FALSE(s->HasTrack());
    s->SetValue(0.6);
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.6);
    EXPECT_EQ(ThumbX(s), 20.0);
    Click({200, 30});  // a track click
    window->Move(40, 30);
    window->Press(1, 40, 30);
    window->Move(90, 30);
    window->ReleaseButton(1, 90, 30);
    EXPECT_DOUBLE_EQ(s->GetValue(), 0.6);
    EXPECT_FALSE(std::isnan(s->GetValue()));
    window->Detach();
  }
}

// With the reset option a Ctrl-click or a double click on the thumb or the track restores the
// reset position; a plain click on the thumb does not.
TEST_F(SliderTest, ResetClicks) {
  const RCPtr<LSlider> s = MakeSlider();
  s->SetResetOnDoubleClick(true, 0.5);
  s->SetValue(0.1);  // thumb at 30..50
  const PointT<int32_t> thumb = CentreOf(ControlRCPtr(s->GetThumb().Get()));
  Click(thumb);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.1);
  window->Press(1, thumb.x, thumb.y, 1);
  window->ReleaseButton(1, thumb.x, thumb.y, 1);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.5);
  s->SetValue(0.1);
  window->Move(200, 30);
  window->DoubleClick(1, 200, 30);
  window->ReleaseButton(1, 200, 30);
  EXPECT_DOUBLE_EQ(s->GetValue(), 0.5);
}

// The centered slider keeps both bound panels' edges at the thumb's centre.
TEST_F(SliderTest, CenteredSliderBoundsFollowTheThumb) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> c =
      Add(root, SliderSkin(kCenteredSliderClass, u"centred", 10, 10, 240, 40, {20, 10}, {120, 10}));
  for (const char16_t* name : {u"lowRangeBounds", u"highRangeBounds"}) {
    const RCPtr<LControlDescriptor> bounds = Add(c, Placed(kPanelClass, name, 80, 15, 10, 10, 1));
    Add(bounds, Placed(kPanelClass, u"fill", 0, 0, 10, 10, 1));
  }
  made = Build(root);
  window->ProcessLayouts();
  const RCPtr<LCenteredSlider> s = Get<LCenteredSlider>(made, u"centred");
  const auto offsets = [&] {
    std::vector<double> out;
    for (const char16_t* name : {u"lowRangeBounds", u"highRangeBounds"}) {
      LLayoutDescriptor::PositionRule p;
      LLayoutDescriptor::SizeRule z;
      s->GetChild(WideString(name))->GetLayoutPlacement(0, p, z);
      out.push_back(p.absolute);
    }
    return out;
  };
  EXPECT_EQ(offsets(), (std::vector<double>{30, 30}));  // thumb at 20, 20 wide
  s->SetValue(0.5);
  EXPECT_EQ(offsets(), (std::vector<double>{80, 80}));
  window->Move(85, 25);  // drag the thumb (at 70..90) to the end
  window->Press(1, 85, 25);
  window->Move(200, 25);
  EXPECT_EQ(offsets(), (std::vector<double>{130, 130}));
  window->ReleaseButton(1, 200, 25);
  EXPECT_DOUBLE_EQ(s->GetValue(), 1.0);
}

// A skin's starting value (a balance in the middle) comes in before the thumb is made: the
// bounds wait for the thumb instead of failing the slider's creation with the missing-thumb
// error.
TEST_F(SliderTest, ACenteredSliderStartsAtItsSkinsValue) {
  const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
  const RCPtr<LControlDescriptor> c =
      Add(root, SliderSkin(kCenteredSliderClass, u"centred", 10, 10, 240, 40, {20, 10}, {120, 10}));
  SkinBuilder::SetParam(c, u"INITIAL_VALUE", u"0.5");
  const RCPtr<LControlDescriptor> bounds = Add(c, Placed(kPanelClass, u"lowRangeBounds", 80, 15, 10, 10, 1));
  Add(bounds, Placed(kPanelClass, u"fill", 0, 0, 10, 10, 1));
  made = Build(root);
  window->ProcessLayouts();
  const RCPtr<LCenteredSlider> s = Get<LCenteredSlider>(made, u"centred");
  ASSERT_FALSE(s.IsNull());
  ASSERT_FALSE(s->GetThumb().IsNull());
  EXPECT_EQ(s->GetValue(), 0.5);
  EXPECT_EQ(ThumbX(s), 70.0);
  LLayoutDescriptor::PositionRule p;
  LLayoutDescriptor::SizeRule z;
  s->GetChild(WideString(u"lowRangeBounds"))->GetLayoutPlacement(0, p, z);
  EXPECT_EQ(p.absolute, 80.0);
}

}  // namespace
}  // namespace ZQ::test
