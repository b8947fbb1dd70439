// One panel holding each value control in two states, drawn by the 2D (cairo) renderer into a
// headless window; the scene is written as a PNG file to be looked at.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/zq/controls/PixelTestFixture.h"
#include "tests/zq/controls/ValueControlsFixture.h"

namespace ZQ::test {
namespace {

constexpr int32_t kWidth = 460, kHeight = 250;
constexpr uint32_t kPanel = 0xFFF2F2F2, kTrack = 0xFFC8C8D0, kThumb = 0xFF3060C0,
                   kBar = 0xFF30A040, kBarBack = 0xFF202020, kLit = 0xFFFF2020,
                   kDim = 0xFF501010, kKnobFace = 0xFF505860, kPointer = 0xFFFFD040,
                   kTabOff = 0xFFB0B0B0, kTabOn = 0xFF4080FF;

class ValueControlsPixelTest : public PixelTestFixture {
 protected:
  ValueControlsPixelTest() : PixelTestFixture("values", kWidth, kHeight) {}
  void SetUp() override {
    PixelTestFixture::SetUp();
    app.factory.Register(WideString(kButtonClass), &CreateControlOf<LButton>);
    RegisterValueControls(app.factory);
  }
  static RCPtr<LControlDescriptor> Part(const char16_t* cls, const char16_t* name, double x,
                                        double y, double w, double h, int looks, uint32_t colour) {
    return PlacedControl(cls, name, x, y, w, h, looks, colour);
  }
  static RCPtr<LControlDescriptor> Button(const char16_t* name, double x, double y, double w,
                                          double h, uint32_t off, uint32_t on) {
    RCPtr<LControlDescriptor> d = Part(kButtonClass, name, x, y, w, h, 0, 0);
    for (int i = 0; i < 14; ++i) SkinBuilder::AddLook(d, FillLook(i < 7 ? off : on));
    return d;
  }
  static void Add(const RCPtr<LControlDescriptor>& parent, const RCPtr<LControlDescriptor>& child) {
    SkinBuilder::AddChild(parent, child);
  }
  static RCPtr<LControlDescriptor> Slider(const char16_t* name, double x, double y) {
    RCPtr<LControlDescriptor> s = Part(kSliderClass, name, x, y, 160, 24, 3, kTrack);
    Add(s, Button(u"thumbStart", 0, 2, 12, 20, kThumb, kThumb));
    Add(s, Button(u"thumbEnd", 148, 2, 12, 20, kThumb, kThumb));
    return s;
  }
  // 32 frames of a 48 x 48 knob: a dark face with a yellow pointer on a circle from -135 to
  // 135 degrees.
  static RCPtr<LControlDescriptor> Knob(const char16_t* name, double x, double y) {
    RCPtr<LControlDescriptor> k = Part(kKnobClass, name, x, y, 48, 48, 0, 0);
    for (int i = 0; i < 32; ++i) {
      const double a = (-135.0 + 270.0 * i / 31) * std::numbers::pi / 180;
      const int32_t px = int32_t(std::lround(24 + 16 * std::sin(a))) - 3;
      const int32_t py = int32_t(std::lround(24 - 16 * std::cos(a))) - 3;
      SkinBuilder::AddLook(
          k, FillLook(kKnobFace, {Docked(ColourPart(kPointer), LDockedPart::kLeft | LDockedPart::kTop,
                                         px, py, 0, 0, 6, 6)}));
    }
    SkinBuilder::SetParam(k, u"RADIAL_GESTURE_START_ANGLE", u"-135");
    SkinBuilder::SetParam(k, u"RADIAL_GESTURE_END_ANGLE", u"135");
    return k;
  }
  static RCPtr<LControlDescriptor> Meter(const char16_t* name, double x, double y, double w,
                                         double h) {
    // The bar: the meter's look is the lit scale, the overlay darkens what is above the level
    // (vertical) or shows the level (horizontal).
    const bool vertical = h > w;
    RCPtr<LControlDescriptor> m = Part(kLevelMeterClass, name, x, y, w, h, 1, vertical ? kBar : kBarBack);
    Add(m, Part(kPanelClass, u"activeOverlay", 0, 0, w, h, 1, vertical ? kBarBack : kBar));
    // The peak marker's low end: the left edge, or the bottom edge (anchored there, so its
    // offset counts up from it) of a vertical meter; the high end the other edge.
    RCPtr<LControlDescriptor> lo = Part(kPanelClass, u"peakLo", 0, 0, vertical ? w : 3, vertical ? 3 : h, 1, 0xFFFFFFFF);
    if (vertical) lo->GetLayoutDescriptor()->positionY = LLayoutDescriptor::PositionRule{1.0f, 1, WideString(), 1.0f, 0.0};
    Add(m, lo);
    Add(m, Part(kPanelClass, u"peakHi", vertical ? 0 : w - 3, 0, 3, 3, 1, 0));
    return m;
  }
  static RCPtr<LControlDescriptor> Progress(const char16_t* name, double x, double y) {
    RCPtr<LControlDescriptor> b = Part(kProgressBarClass, name, x, y, 160, 14, 1, kBarBack);
    Add(b, Part(kPanelClass, u"activeOverlay", 0, 0, 160, 14, 1, 0xFF3080E0));
    return b;
  }
  static RCPtr<LControlDescriptor> Tabs(const char16_t* name, double x, double y) {
    RCPtr<LControlDescriptor> t = Part(kTabControlClass, name, x, y, 130, 80, 1, 0xFFFFFFFF);
    RCPtr<LControlDescriptor> buttons = Part(kPanelClass, u"buttonHolder", 0, 0, 130, 22, 1, kPanel);
    RCPtr<LControlDescriptor> pages = Part(kPanelClass, u"pageHolder", 0, 22, 130, 58, 1, 0xFFFFFFFF);
    const char16_t* names[] = {u"one", u"two"};
    const uint32_t colours[] = {0xFFE0C040, 0xFF40C0A0};
    for (int i = 0; i < 2; ++i) {
      RCPtr<LControlDescriptor> b = Button(names[i], 4 + 60 * i, 2, 56, 20, kTabOff, kTabOn);
      SkinBuilder::SetParam(b, u"AUTO_VALUE_SET", u"true");
      SkinBuilder::SetParam(b, u"IS_RADIO", u"true");
      Add(buttons, b);
      Add(pages, Part(kPanelClass, names[i], 4, 4, 122, 50, 1, colours[i]));
    }
    Add(t, buttons);
    Add(t, pages);
    return t;
  }
  static RCPtr<LControlDescriptor> Radios(const char16_t* name, double x, double y) {
    RCPtr<LControlDescriptor> r = Part(kRadioPanelClass, name, x, y, 100, 24, 1, kPanel);
    for (int i = 0; i < 3; ++i) Add(r, Button(i == 0 ? u"r0" : i == 1 ? u"r1" : u"r2", 4 + 32 * i, 4, 16, 16, kTabOff, kTabOn));
    return r;
  }
  template <class T>
  RCPtr<T> Find(const ControlRCPtr& root, const char16_t* name) {
    std::vector<ControlRCPtr> found;
    root->FindDescendants(WideString(name), found);
    return found.empty() ? RCPtr<T>() : RCPtr<T>::Downcast(found.front());
  }
};

// Left column: sliders at 0.25 and 0.8 (square law), progress bars at 0.3 and 0.75, level
// meters at 0.6 (peak 0.8) and 0.2 (peak 0.5); middle: knobs at 0.1 and 0.75, radio panels
// with the first and the third button; right: tab controls on their first and second tab, a
// vertical meter at 0.7.
TEST_F(ValueControlsPixelTest, APanelOfValueControls) {
  const RCPtr<LControlDescriptor> root = Part(kPanelClass, u"root", 0, 0, kWidth, kHeight, 1, kPanel);
  Add(root, Slider(u"slider1", 10, 10));
  Add(root, Slider(u"slider2", 10, 44));
  Add(root, Progress(u"progress1", 10, 84));
  Add(root, Progress(u"progress2", 10, 108));
  Add(root, Meter(u"meter1", 10, 140, 160, 10));
  Add(root, Meter(u"meter2", 10, 160, 160, 10));
  Add(root, Knob(u"knob1", 190, 10));
  Add(root, Knob(u"knob2", 250, 10));
  Add(root, Radios(u"radios1", 190, 84));
  Add(root, Radios(u"radios2", 190, 116));
  Add(root, Tabs(u"tabs1", 320, 10));
  Add(root, Tabs(u"tabs2", 320, 100));
  Add(root, Meter(u"meter3", 300, 180, 12, 60));
  rootWindow->windowRect = RectL{0, 0, kWidth, kHeight};
  const ControlRCPtr control = app.factory.CreateControl(root, {}, rootWindow);
  rootWindow->Attach(control);
  rootWindow->ProcessLayouts();

  Find<LSlider>(control, u"slider1")->SetValue(0.25);
  const RCPtr<LSlider> slider2 = Find<LSlider>(control, u"slider2");
  slider2->SetSquareLaw(true);
  slider2->SetValue(0.8 * 0.8);  // the thumb at 0.8 of the track
  Find<LProgressBar>(control, u"progress1")->SetValue(0.3);
  Find<LProgressBar>(control, u"progress2")->SetValue(0.75);
  Find<LLevelMeter>(control, u"meter1")->SetLevel(0.6, 0.8);
  Find<LLevelMeter>(control, u"meter2")->SetLevel(0.2, 0.5);
  Find<LLevelMeter>(control, u"meter3")->SetLevel(0.7, 0.9);
  Find<LKnob>(control, u"knob1")->SetValue(0.1);
  Find<LKnob>(control, u"knob2")->SetValue(0.75);
  const RCPtr<LRadioButtonPanel> radios2 = Find<LRadioButtonPanel>(control, u"radios2");
  radios2->GetButtons()[2]->SetValue(1.0);
  Find<LTabControl>(control, u"tabs2")->SelectTab(WideString(u"two"));
  rootWindow->ProcessLayouts();
  Paint(control);
  Screenshot("value_controls");

  // Slider thumbs: 0.25 of 148 pixels is 37, 0.8 is 118 (each 12 wide, from x 10).
  EXPECT_EQ(At(10 + 37 + 6, 10 + 12), kThumb);
  EXPECT_EQ(At(10 + 118 + 6, 44 + 12), kThumb);
  EXPECT_EQ(At(10 + 20, 44 + 12), kTrack);
  // Progress 0.3 of 160: 48 pixels of bar.
  EXPECT_EQ(At(10 + 47, 90), 0xFF3080E0);
  EXPECT_EQ(At(10 + 49, 90), kBarBack);
  // Horizontal meter at 0.6: 96 pixels lit; the vertical one dark above 0.7 (18 of 60).
  EXPECT_EQ(At(10 + 90, 145), kBar);
  EXPECT_EQ(At(10 + 110, 145), kBarBack);
  EXPECT_EQ(At(306, 180 + 10), kBarBack);
  EXPECT_EQ(At(306, 180 + 40), kBar);
  // Its peak at 0.9 of the 57 pixels between the markers: 51 above the bottom one.
  EXPECT_EQ(At(306, 180 + 57 - 51 + 1), 0xFFFFFFFFu);
  // The second tab control shows its second page.
  EXPECT_EQ(At(320 + 60, 100 + 40), 0xFF40C0A0);
  EXPECT_EQ(At(320 + 60, 10 + 40), 0xFFE0C040);
}

}  // namespace
}  // namespace ZQ::test
