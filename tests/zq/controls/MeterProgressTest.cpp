#include <gtest/gtest.h>

#include <cmath>

#include "tests/zq/controls/ValueControlsFixture.h"
#include "zq/system/BuiltInStrings.h"

namespace ZQ::test {
namespace {

constexpr uint32_t kLanguageGerman = 7;

class MeterProgressTest : public ValueControlsTest {
 protected:
  // A meter of w x h at (10, 10) with its overlay, the peak markers 90 pixels apart on its
  // axis and (when asked) a clip button.
  RCPtr<LLevelMeter> MakeMeter(double w, double h, bool clip = true, bool overlay = true) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> m = Add(root, Placed(kLevelMeterClass, u"meter", 10, 10, w, h, 1));
    if (overlay) Add(m, Placed(kPanelClass, u"activeOverlay", 0, 0, w, h, 1, 0xFF202020));
    const bool vertical = h > w;
    Add(m, Placed(kPanelClass, u"peakLo", 0, 0, vertical ? w : 2, vertical ? 2 : h, 1, 0xFFFF0000));
    Add(m, Placed(kPanelClass, u"peakHi", vertical ? 0 : 90, vertical ? 90 : 0, 2, 2, 1));
    if (clip) Add(m, ColouredButton(u"clipButton", 0, 0, 10, 10, 0xFF400000, 0xFFFF0000));
    made = Build(root);
    window->ProcessLayouts();
    return Get<LLevelMeter>(made, u"meter");
  }
  static double SizeOn(const RCPtr<LControl>& c, int32_t axis) {
    LLayoutDescriptor::PositionRule p;
    LLayoutDescriptor::SizeRule s;
    c->GetLayoutPlacement(axis, p, s);
    return s.absolute;
  }
  static double OffsetOn(const RCPtr<LControl>& c, int32_t axis) {
    LLayoutDescriptor::PositionRule p;
    LLayoutDescriptor::SizeRule s;
    c->GetLayoutPlacement(axis, p, s);
    return p.absolute;
  }
  RCPtr<LProgressBar> MakeBar(bool labels = true) {
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> b = Add(root, Placed(kProgressBarClass, u"bar", 10, 10, 300, 20, 1));
    Add(b, Placed(kPanelClass, u"activeOverlay", 0, 0, 300, 20, 1, 0xFF3080E0));
    if (labels) {
      Add(b, Placed(kLabelClass, u"percentCompleteLabel", 0, 0, 60, 20));
      Add(b, Placed(kLabelClass, u"timeRemainingLabel", 60, 0, 240, 20));
    }
    made = Build(root);
    window->ProcessLayouts();
    return Get<LProgressBar>(made, u"bar");
  }
  ControlRCPtr Child(const RCPtr<LControl>& c, const char16_t* name) {
    return c->GetChild(WideString(name));
  }
  RCPtr<RecordingControl> made;
};

TEST_F(MeterProgressTest, MeterBarAndPeakPlacement) {
  const struct {
    double w, h, level, peak;
    bool barShown;
    double bar;  // overlay size on the axis
    bool peakShown;
    double peakOffset;
  } rows[] = {
      {100, 10, 0.5, 0.5, true, 50, true, 45},
      {100, 10, 0.004, 0.0, false, 0, false, 0},  // n = 0: hidden; peak 0: hidden
      {100, 10, 0.005, 0.01, true, 1, true, 1},   // 0.5 and 0.9 round away from zero
      {10, 200, 0.25, 1.0, true, 150, true, 90},  // vertical: the part above the level
      {10, 200, 1.0, 0.5, false, 0, true, 45},
      // Levels and peaks beyond the travel stop at its ends; NaN counts as nothing.
      {100, 10, 1.5, 2.0, true, 100, true, 90},
      {10, 200, -0.5, -1.0, true, 200, false, 0},
      {100, 10, std::nan(""), std::nan(""), false, 0, false, 0},
      {10, 200, std::nan(""), std::nan(""), true, 200, false, 0},
  };
  for (const auto& r : rows) {
    const RCPtr<LLevelMeter> m = MakeMeter(r.w, r.h);
    const int32_t axis = r.h > r.w ? 1 : 0;
    EXPECT_EQ(m->IsVertical(), axis == 1);
    EXPECT_EQ(m->SetLevel(r.level, r.peak), 0);
    const ControlRCPtr overlay = Child(m, u"activeOverlay"), peak = Child(m, u"peakLo");
    EXPECT_EQ(overlay->IsVisible(false), r.barShown) << r.level;
    if (r.barShown) {
      EXPECT_EQ(SizeOn(overlay, axis), r.bar) << r.level;
    }
    EXPECT_EQ(peak->IsVisible(false), r.peakShown) << r.peak;
    if (r.peakShown) {
      EXPECT_EQ(OffsetOn(peak, axis), r.peakOffset) << r.peak;
    }
    EXPECT_FALSE(Child(m, u"peakHi")->IsVisible(false));
    EXPECT_TRUE(m->IsNotFocusable());
    EXPECT_TRUE(overlay->IsNotFocusable());
    EXPECT_TRUE(overlay->UsesParentToolTip());
    window->Detach();
  }
  // A value from outside shows that level with the peak hidden.
  const RCPtr<LLevelMeter> m = MakeMeter(100, 10);
  m->SetLevel(0.9, 0.9);
  m->SetValue(0.3);
  EXPECT_EQ(SizeOn(Child(m, u"activeOverlay"), 0), 30);
  EXPECT_FALSE(Child(m, u"peakLo")->IsVisible(false));
}

TEST_F(MeterProgressTest, ClipLightUnlatchedAndLatched) {
  const RCPtr<LLevelMeter> m = MakeMeter(100, 10);
  const RCPtr<ValueLogger> log = ValueLogger::Watch(m, {NID_CLIPLIGHT_UNLATCHED});
  const struct {
    int32_t count;
    bool lit;
  } unlatched[] = {{1, true}, {1, false}, {2, true}, {3, true}, {3, false}};
  for (const auto& u : unlatched) {
    m->SetLevelAndClip(0.5, 0.0, u.count);
    EXPECT_EQ(m->IsClipLit(), u.lit) << u.count;
  }
  EXPECT_EQ(m->SetClipLatched(true), 0);
  m->SetLevelAndClip(0.5, 0.0, 4);
  m->SetLevelAndClip(0.5, 0.0, 4);
  m->SetLevelAndClip(0.6, 0.0, 4);
  EXPECT_TRUE(m->IsClipLit());
  const PointT<int32_t> light = CentreOf(Child(m, u"clipButton"));
  Click(light);
  EXPECT_FALSE(m->IsClipLit());
  Click(light);  // already off: no second report
  EXPECT_EQ(log->lines, (Lines{"NID_CLIPLIGHT_UNLATCHED -"}));
  m->SetLevelAndClip(0.5, 0.0, 5);
  EXPECT_EQ(m->SetClipLatched(false), 0);  // clears the light
  EXPECT_FALSE(m->IsClipLit());
  m->SetLevelAndClip(0.5, 0.0, 6);
  Click(light);  // no longer latched: the click does not unlatch
  m->SetLevelAndClip(0.5, 0.0, 6);
  EXPECT_FALSE(m->IsClipLit());
  EXPECT_EQ(log->lines.size(), 1u);
  EXPECT_EQ(m->GetClipCount(), 6);
}

// Without a clip button the clip arguments only update the count; without the overlay the
// meter shows no bar.
TEST_F(MeterProgressTest, MeterWithoutClipButtonOrOverlay) {
  const RCPtr<LLevelMeter> m = MakeMeter(100, 10, false, false);
  EXPECT_EQ(m->SetClipLatched(true), E_FAIL);
  EXPECT_EQ(m->SetLevelAndClip(0.7, 0.5, 3), 0);
  EXPECT_EQ(m->GetClipCount(), 3);
  EXPECT_FALSE(m->IsClipLit());
  EXPECT_DOUBLE_EQ(m->GetValue(), 0.7);
}

TEST_F(MeterProgressTest, ProgressOverlayAndPercent) {
  const RCPtr<LProgressBar> b = MakeBar();
  EXPECT_EQ(b->NormalizedToValue(1.0), 100.0);
  EXPECT_TRUE(b->IsNotFocusable());
  EXPECT_FALSE(Child(b, u"timeRemainingLabel")->IsVisible(false));
  const struct {
    double value;
    bool shown;
    double width;
    const char* percent;
  } rows[] = {{0.5, true, 150, "50"},    {0.001, false, 0, "0"},  {0.125, true, 38, "12"},
              {0.135, true, 41, "14"},   {1.0, true, 300, "100"}, {0.0, false, 0, "0"}};
  for (const auto& r : rows) {
    b->SetValue(r.value);
    const ControlRCPtr overlay = Child(b, u"activeOverlay");
    EXPECT_EQ(overlay->IsVisible(false), r.shown) << r.value;
    if (r.shown) {
      EXPECT_EQ(SizeOn(overlay, 0), r.width) << r.value;
    }
    EXPECT_EQ(Narrow(Child(b, u"percentCompleteLabel")->GetLabelText()), r.percent) << r.value;
  }
}

// The remaining-time texts from the framework strings, in English and in German.
TEST_F(MeterProgressTest, RemainingTimeTextsInTwoLanguages) {
  const RCPtr<LStringTable> strings = GetBuiltInStringTable();
  const uint32_t language = strings->GetLanguage(), fallback = strings->GetFallbackLanguage();
  const struct {
    int32_t seconds;
    const char16_t* english;
    const char16_t* german;
  } rows[] = {
      {0, u"0 Seconds Remaining", u"0 Sekunden verbleibend"},
      {1, u"1 Second Remaining", u"1 Sekunde verbleibend"},
      {-5, u"0 Seconds Remaining", u"0 Sekunden verbleibend"},
      {59, u"59 Seconds Remaining", u"59 Sekunden verbleibend"},
      {61, u"1 Minute 1 Second Remaining", u"1 Minute 1 Sekunde verbleibend"},
      {120, u"2 Minutes 0 Seconds Remaining", u"2 Minuten 0 Sekunden verbleibend"},
      {3600, u"1 Hour 0 Minutes 0 Seconds Remaining", u"1 Stunde 0 Minuten 0 Sekunden verbleibend"},
      {3725, u"1 Hour 2 Minutes 5 Seconds Remaining", u"1 Stunde 2 Minuten 5 Sekunden verbleibend"},
      {7322, u"2 Hours 2 Minutes 2 Seconds Remaining", u"2 Stunden 2 Minuten 2 Sekunden verbleibend"},
  };
  for (const uint32_t lang : {kLanguageEnglish, kLanguageGerman}) {
    strings->SetLanguages(lang, kLanguageEnglish);
    const RCPtr<LProgressBar> b = MakeBar();  // reads the texts at its initialisation
    strings->SetLanguages(language, fallback);
    for (const auto& r : rows) {
      EXPECT_EQ(b->SetRemainingTime(r.seconds), 0);
      EXPECT_TRUE(Child(b, u"timeRemainingLabel")->IsVisible(false));
      EXPECT_EQ(Child(b, u"timeRemainingLabel")->GetLabelText(),
                WideString(lang == kLanguageEnglish ? r.english : r.german))
          << lang << " " << r.seconds;
    }
    window->Detach();
  }
  // Without the label there is nowhere to show it.
  EXPECT_EQ(MakeBar(false)->SetRemainingTime(30), E_FAIL);
}

// The estimate on the application clock: the rate since the start, the reference point moved
// at most once a second, nothing for a value that does not rise, the end at 100 %.
TEST_F(MeterProgressTest, RemainingTimeEstimateTimeline) {
  const RCPtr<LProgressBar> b = MakeBar();
  const auto text = [&] { return Narrow(Child(b, u"timeRemainingLabel")->GetLabelText()); };
  app.milliseconds = 10000;
  b->SetValue(0.2);
  b->SetEstimateRemainingTime(true);
  const struct {
    int64_t ms;
    double value;
    const char* shown;
  } steps[] = {
      {20000, 0.4, "30 Seconds Remaining"},   // 0.02 per second, 0.6 left
      {20500, 0.45, "23 Seconds Remaining"},  // 0.25 in 10.5 s, 0.55 left
      {20500, 0.45, "23 Seconds Remaining"},  // no rise: no update
      {21000, 0.44, "26 Seconds Remaining"},  // above the reference point (0.4 at 20 s)
      {21500, 0.39, "26 Seconds Remaining"},  // below it: no update
      {30000, 1.0, "0 Seconds Remaining"},    // done: the estimate ends
      {31000, 0.5, "0 Seconds Remaining"},
      {32000, 0.6, "0 Seconds Remaining"},
  };
  for (const auto& s : steps) {
    app.milliseconds = s.ms;
    b->SetValue(s.value);
    EXPECT_EQ(text(), s.shown) << s.ms;
  }
  EXPECT_FALSE(b->IsEstimating());
}

// A rise so slow that the seconds left pass the label's count shows the largest count
// instead of a wrapped one.
TEST_F(MeterProgressTest, AVerySlowRiseSaturatesTheEstimate) {
  const RCPtr<LProgressBar> b = MakeBar();
  app.milliseconds = 0;
  b->SetEstimateRemainingTime(true);
  app.milliseconds = 1000000;
  b->SetValue(1e-9);
  EXPECT_EQ(Narrow(Child(b, u"timeRemainingLabel")->GetLabelText()),
            "596523 Hours 14 Minutes 7 Seconds Remaining");
}

}  // namespace
}  // namespace ZQ::test
