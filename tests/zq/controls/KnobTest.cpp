#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tests/zq/controls/ValueControlsFixture.h"

namespace ZQ::test {
namespace {

namespace kg = knob_geometry;
using P = PointT<int32_t>;

// The pointer at `degrees` clockwise from straight up, 10 pixels from the centre.
PointD AtAngle(double degrees) {
  const double r = degrees * std::numbers::pi / 180.0;
  return {10 * std::sin(r), -10 * std::cos(r)};
}

TEST(KnobGeometryTest, AnglesFramesAndRanges) {
  const struct {
    double in, out;
  } angles[] = {{-135, 225}, {135, 135}, {360, 0},         {720.5, 0.5},
                {-720, 0},   {-0.0, 0},  {1e300, std::fmod(1e300, 360.0)},
                {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& a : angles) EXPECT_EQ(kg::NormalizeAngle(a.in), a.out) << a.in;

  const struct {
    int32_t frames;
    double value;
    int32_t frame;
  } frames[] = {{64, 0.0, 0},  {64, 0.5, 32},     {64, 1.0, 63},   {128, 1.0 / 127, 1},
                {3, 0.25, 1},  {100, 0.005, 0},   {100, 0.0051, 1}, {1, 0.7, 0},
                {0, 0.5, -1}};
  for (const auto& f : frames) {
    EXPECT_EQ(kg::FrameIndex(f.frames, f.value), f.frame) << f.frames << " " << f.value;
  }

  // Pixels for the whole range: a whole number of pixels a frame, at least one.
  const struct {
    int32_t frames, pixels;
  } ranges[] = {{64, 128}, {100, 100}, {128, 128}, {3, 129}, {256, 256}, {300, 300}, {0, 0}};
  for (const auto& r : ranges) EXPECT_EQ(kg::DefaultLinearRange(r.frames), r.pixels) << r.frames;
}

// The arc from -135 to 135 (225 to 135 after normalising, through the top), its dead zone
// below the knob split at 180: the first half after the end holds 1, the second 0.
TEST(KnobGeometryTest, RadialAngleTable) {
  const struct {
    double start, end, degrees, value;
  } rows[] = {
      {225, 135, 225.5, 0.5 / 270},  {225, 135, 270, 45.0 / 270}, {225, 135, 0, 0.5},
      {225, 135, 90, 225.0 / 270},   {225, 135, 135, 1.0},        {225, 135, 150, 1.0},
      {225, 135, 179, 1.0},          {225, 135, 181, 0.0},        {225, 135, 224, 0.0},
      {45, 315, 180, 0.5},           {45, 315, 340, 1.0},         {45, 315, 20, 0.0},
  };
  for (const auto& r : rows) {
    const PointD p = AtAngle(r.degrees);
    double v = -1;
    ASSERT_TRUE(kg::RadialValue(p.x, p.y, r.start, r.end, v)) << r.degrees;
    EXPECT_NEAR(v, r.value, 1e-9) << r.start << ".." << r.end << " at " << r.degrees;
  }
  double v = -1;
  EXPECT_FALSE(kg::RadialValue(0, 0, 225, 135, v));
  EXPECT_EQ(v, -1);
}

TEST(KnobGeometryTest, LinearGestureSteps) {
  const double v64 = 64.0 / 127;
  const struct {
    const char* what;
    double value;
    P p, last, previous;
    int32_t range;
    bool fine;
    double expected;
  } rows[] = {
      {"right", v64, {10, 0}, {0, 0}, {0, 0}, 128, false, 74.0 / 127},
      {"up", v64, {0, -10}, {0, 0}, {0, 0}, 128, false, 74.0 / 127},
      {"left and down", v64, {-4, 6}, {0, 0}, {0, 0}, 128, false, 54.0 / 127},
      {"fine: a quarter", v64, {4, 0}, {0, 0}, {0, 0}, 128, true, 262.0 / 511},  // 65/127
      {"clamped", 126.0 / 127, {10, 0}, {0, 0}, {0, 0}, 128, false, 1.0},
      {"right-down, steady", v64, {5, 3}, {0, 0}, {0, 0}, 128, false, 66.0 / 127},
      {"right-down, turning down: x dropped", v64, {5, 3}, {0, 0}, {-10, -20}, 128, false,
       61.0 / 127},
      {"right-down, turning right: y dropped", v64, {3, 5}, {0, 0}, {-20, -10}, 128, false,
       67.0 / 127},
      {"left-up, turning: y dropped", v64, {-3, -5}, {0, 0}, {20, 0}, 128, false, 61.0 / 127},
      {"left-up, turning: x dropped", v64, {-5, -3}, {0, 0}, {0, 20}, 128, false, 67.0 / 127},
      {"no travel", 0.3, {50, 0}, {0, 0}, {0, 0}, 1, false, 0.3},
      {"no range", 0.3, {50, 0}, {0, 0}, {0, 0}, 0, true, 0.3},
  };
  for (const auto& r : rows) {
    EXPECT_NEAR(kg::LinearValue(r.value, r.p, r.last, r.previous, r.range, r.fine, 0.25),
                r.expected, 1e-12)
        << r.what;
  }
}

// A knob of 64 x 64 at (100, 100): frames of solid colours, an empty entry, then a focus and
// a disabled look whose client parts are images.
class KnobTest : public ValueControlsTest {
 protected:
  RCPtr<LKnob> MakeKnob(int frames, std::initializer_list<std::pair<const char16_t*, const char16_t*>> params = {}) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> k = Add(root, Placed(kKnobClass, u"knob", 100, 100, 64, 64));
    for (int i = 0; i < frames; ++i) SkinBuilder::AddLook(k, FillLook(0xFF000000u + uint32_t(i)));
    SkinBuilder::AddLook(k, nullptr);
    focusImage = PatternBitmap(8, 8);
    disabledImage = PatternBitmap(4, 4);
    SkinBuilder::AddLook(k, LookEntry(Docked(BitmapPart(focusImage), 0, 0, 0, 0, 0)));
    SkinBuilder::AddLook(k, LookEntry(Docked(BitmapPart(disabledImage), 0, 0, 0, 0, 0)));
    for (const auto& [id, value] : params) SkinBuilder::SetParam(k, id, value);
    Add(root, ButtonAt(u"other", 300, 250));
    made = Build(root);
    window->ProcessLayouts();
    return Get<LKnob>(made, u"knob");
  }
  static RCPtr<LVisualPartDescriptor> BitmapPart(const RCPtr<LBitmap>& bitmap) {
    return LVisualPartDescriptor::CreateBitmapPart(bitmap, 0, 1.0f, LVisualPartDescriptor::ImageRef{});
  }
  // The image each frame shows in place of its own (null: its own).
  std::vector<const LBitmap*> FrameImages(const RCPtr<LKnob>& k) {
    std::vector<const LBitmap*> out;
    for (int32_t i = 0; i < k->GetFrameCount(); ++i) {
      const RCPtr<LVisualPart>& part = k->GetLook(i)->GetBitmapPart();
      out.push_back(part.IsNull() ? nullptr : part->GetBitmap().Get());
    }
    return out;
  }
  RCPtr<RecordingControl> made;
  RCPtr<LBitmap> focusImage, disabledImage;
};

TEST_F(KnobTest, SkinFramesAndParameters) {
  const RCPtr<LKnob> k = MakeKnob(64);
  EXPECT_EQ(k->GetFrameCount(), 64);
  EXPECT_EQ(k->GetFocusLookIndex(), 65);
  EXPECT_EQ(k->GetDisabledLookIndex(), 66);
  EXPECT_FALSE(k->IsRadial());
  EXPECT_EQ(k->GetLinearFullRange(), 128);
  EXPECT_EQ(k->GetFineAdjustMultiplier(), 0.25);
  EXPECT_EQ(k->GetCentre(), (P{32, 32}));
  EXPECT_EQ(k->NormalizedToValue(1.0), 127.0);
  k->SetValue(0.5);
  EXPECT_EQ(k->GetActiveLookIndex(), 32);
  EXPECT_EQ(k->GetLookOpacity(0), 0.0f);

  const RCPtr<LKnob> r = MakeKnob(16, {{u"RADIAL_GESTURE_START_ANGLE", u"-135"},
                                       {u"RADIAL_GESTURE_END_ANGLE", u" 135.0"},
                                       {u"FINE_ADJUST_MULTIPLIER", u"0.5"},
                                       {u"LINEAR_GESTURE_FULL_RANGE", u"40px"}});
  EXPECT_TRUE(r->IsRadial());
  EXPECT_EQ(r->GetStartAngle(), 225.0);
  EXPECT_EQ(r->GetEndAngle(), 135.0);
  EXPECT_EQ(r->GetFineAdjustMultiplier(), 0.5);
  EXPECT_EQ(r->GetLinearFullRange(), 40);
}

// A press on a radial knob jumps to the pressed angle, moves follow the angle, a value from
// outside waits for the release.
TEST_F(KnobTest, RadialDragAndPendingValue) {
  const RCPtr<LKnob> k = MakeKnob(64, {{u"RADIAL_GESTURE_START_ANGLE", u"-135"},
                                       {u"RADIAL_GESTURE_END_ANGLE", u"135"}});
  k->SetNotifyValueOnRelease(true);
  const RCPtr<ValueLogger> log = ValueLogger::Watch(k, {NID_VALUE_CHANGE, NID_VALUE_CHANGE_CAPTURE});
  window->Move(132, 105);  // straight above the centre (132, 132)
  window->Press(1, 132, 105);
  window->Move(132, 104);
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.5);
  EXPECT_EQ(k->GetActiveLookIndex(), 32);
  window->Move(160, 132);  // right of the centre: 90 degrees
  EXPECT_NEAR(k->GetValue(), 225.0 / 270, 1e-12);
  k->SetValue(0.1);
  EXPECT_NEAR(k->GetValue(), 225.0 / 270, 1e-12);
  window->Move(130, 180);  // just past straight below: the dead zone's second half
  EXPECT_EQ(k->GetValue(), 0.0);
  window->ReleaseButton(1, 130, 180);
  EXPECT_DOUBLE_EQ(k->GetValue(), 0.1);
  EXPECT_EQ(log->lines, (Lines{"NID_VALUE_CHANGE 0.5", "NID_VALUE_CHANGE_CAPTURE true",
                               "NID_VALUE_CHANGE 0.833333", "NID_VALUE_CHANGE 0",
                               "NID_VALUE_CHANGE 0.1", "NID_VALUE_CHANGE_CAPTURE false",
                               "NID_VALUE_CHANGE 0.1"}));
}

// Linear: 128 pixels cover the range; with Shift each pixel is a quarter step.
TEST_F(KnobTest, LinearDragWithFineMode) {
  const RCPtr<LKnob> k = MakeKnob(128);
  window->Move(132, 132);
  window->Press(1, 132, 132);
  window->Move(142, 132);
  EXPECT_NEAR(k->GetValue(), 10.0 / 127, 1e-12);
  EXPECT_EQ(k->GetActiveLookIndex(), 10);
  app.keys[0x10] = true;
  window->Move(146, 132);
  EXPECT_NEAR(k->GetValue(), 44.0 / 511, 1e-12);  // 11/127 on the finer grid
  app.keys[0x10] = false;
  window->Move(146, 122);  // 10 up
  EXPECT_NEAR(k->GetValue(), std::round((44.0 / 511 + 10.0 / 127) * 127) / 127, 1e-12);
  window->ReleaseButton(1, 146, 122);
}

// A fine multiplier that is not a positive number ("1e999" reads as infinity) is the default
// quarter: an infinite one made a Shift drag of equal right and down movement NaN, and the
// value stayed NaN from then on; a negative one turned the fine drag the wrong way.
TEST_F(KnobTest, AFineMultiplierThatIsNoPositiveNumberIsTheDefault) {
  for (const char16_t* text : {u"1e999", u"-2", u"-1e999"}) {
    const RCPtr<LKnob> k = MakeKnob(128, {{u"FINE_ADJUST_MULTIPLIER", text}});
    EXPECT_EQ(k->GetFineAdjustMultiplier(), 0.25) << Narrow(WideString(text));
    window->Move(132, 132);
    window->Press(1, 132, 132);
    window->Move(142, 132);
    app.keys[0x10] = true;
    window->Move(145, 135);  // right and down alike: no change
    window->Move(149, 135);  // 4 right: one unit, on the finer grid
    app.keys[0x10] = false;
    window->ReleaseButton(1, 149, 135);
    EXPECT_NEAR(k->GetValue(), 44.0 / 511, 1e-12) << Narrow(WideString(text));
    window->Detach();
  }
}

TEST_F(KnobTest, KeysWheelAndFocusImages) {
  const RCPtr<LKnob> k = MakeKnob(8);
  const RCPtr<ValueLogger> log =
      ValueLogger::Watch(k, {NID_VALUE_CHANGE_KEY_DOWN, NID_VALUE_CHANGE_KEY_UP});
  EXPECT_EQ(FrameImages(k), std::vector<const LBitmap*>(8, nullptr));
  k->SetFocus(1);
  ASSERT_TRUE(k->HasFocus());
  EXPECT_EQ(FrameImages(k), std::vector<const LBitmap*>(8, focusImage.Get()));
  Key(0x26, true);
  Key(0x26, true, 1);
  Key(0x26, false);
  Key(0x28, true);
  EXPECT_NEAR(k->NormalizedToValue(k->GetValue()), 1.0, 1e-9);
  Get<LButton>(made, u"other")->SetFocus(1);
  EXPECT_EQ(log->lines, (Lines{"NID_VALUE_CHANGE_KEY_DOWN key", "NID_VALUE_CHANGE_KEY_UP key",
                               "NID_VALUE_CHANGE_KEY_DOWN key", "NID_VALUE_CHANGE_KEY_UP -"}));
  EXPECT_EQ(FrameImages(k), std::vector<const LBitmap*>(8, nullptr));
  window->Wheel(120, 120, 1);
  window->Wheel(120, 120, 4);
  window->Wheel(120, 120, 3);
  EXPECT_NEAR(k->NormalizedToValue(k->GetValue()), 2.0, 1e-9);
  k->SetEnabled(false);
  EXPECT_EQ(FrameImages(k), std::vector<const LBitmap*>(8, disabledImage.Get()));
  k->SetEnabled(true);
  EXPECT_EQ(FrameImages(k), std::vector<const LBitmap*>(8, nullptr));
}

}  // namespace
}  // namespace ZQ::test
