// The number field: typed numbers restored, clamped and kept; steps by the buttons and the
// Up and Down keys; decimal places and ranges; and the same text read and shown under a
// comma-decimal locale.
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "tests/zq/controls/ButtonTestFixture.h"
#include "zq/controls/NumericUpDown.h"

namespace ZQ::test {
namespace {

class NumericUpDownTest : public ButtonTest {
 protected:
  NumericUpDownTest() {
    app.factory.Register(WideString(u"Framework.NumericUpDown"), &CreateControlOf<LNumericUpDown>);
    app.factory.Register(WideString(u"Framework.TextBox"), &CreateControlOf<LTextBox>);
    const RCPtr<LControlDescriptor> root = Box(u"root", 0, 0, 400, 300);
    const RCPtr<LControlDescriptor> field =
        Add(root, SkinBuilder::Control(u"Framework.NumericUpDown", u"field", At(10, 10, 200, 40)));
    Add(field, SkinBuilder::Control(u"Framework.TextBox", u"textBox", At(0, 0, 150, 40)));
    // Real buttons, 40 x 20: up at (160, 10) and down at (160, 30) in the window.
    Add(field, ButtonAt(u"buttonUp", 150, 0));
    Add(field, ButtonAt(u"buttonDown", 150, 20));
    const RCPtr<RecordingControl> made = Build(root);
    window->ProcessLayouts();
    std::vector<ControlRCPtr> found;
    made->FindDescendants(WideString(u"field"), found);
    updown = RCPtr<LNumericUpDown>::Downcast(found.front());
    box = updown->GetTextBox();
  }

  static Layout At(double x, double y, double w, double h) {
    return [=](LLayoutDescriptor& l) {
      l.positionX = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, x};
      l.positionY = LLayoutDescriptor::PositionRule{0, 1, WideString(), 0, y};
      l.sizeX = LLayoutDescriptor::SizeRule{2, WideString(), 0, w};
      l.sizeY = LLayoutDescriptor::SizeRule{2, WideString(), 0, h};
    };
  }
  // Offers a key the box left to the field; a button's simulated press ends (and steps) after
  // its press time.
  void ChildKey(uint8_t vk, uint32_t modifiers = 0) {
    updown->OnChildKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(vk, true, 0, modifiers), 1)));
    Tick(150);
  }

  void Configure(double lo, double hi, int32_t places, double value) {
    updown->SetDecimalPlaces(places);
    EXPECT_EQ(updown->SetValueRange(lo, hi, 0), 0);
    updown->SetValue(updown->ValueToNormalized(value));
  }
  // Replaces the box's text as typing or a paste would, then presses Enter.
  void Enter(const char16_t* text) {
    box->SetEditText(WideString(text), false);
    box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(uint8_t(0x0D), true, 0, 0), 1)));
  }
  std::string Shown() const { return Narrow(box->GetLabelText()); }

  RCPtr<LNumericUpDown> updown;
  RCPtr<LTextBox> box;
};

TEST_F(NumericUpDownTest, TypedNumbers) {
  struct Case {
    double lo, hi;
    int32_t places;
    double value;
    const char16_t* typed;
    const char* shown;
    double after;
  };
  const Case cases[] = {
      {0, 10, 0, 5, u"12", "10", 10},     // clamped to the maximum
      {0, 10, 0, 5, u"-3", "0", 0},       // pasted past the filter: clamped to the minimum
      {-5, 5, 0, 2, u"3-", "2", 2},       // a minus after the start: restored
      {-5, 5, 0, 2, u"-", "2", 2},        // a lone minus: restored
      {-5, 5, 1, 2, u".", "2.0", 2},      // a lone point: restored
      {-5, 5, 0, 2, u"-2", "-2", -2},     // accepted
      {0, 10, 1, 2, u"1..5", "2.0", 2},   // two points: restored
      {0, 10, 1, 2, u"2.5", "2.5", 2.5},  // accepted
      {0, 10, 1, 4, u"4.00", "4.00", 4},  // the same value, kept as typed
      {0, 10, 0, 0, u"00", "0", 0},       // zero: shown formatted
      {0, 10, 0, 5, u"", "5", 5},         // empty: restored
      {0, 10, 0, 5, u"word", "0", 0},     // no number: 0
      {0, 10, 0, 5, u"1e999", "10", 10},  // too large for a double: clamped
      {0, 10, 0, 5, u"-1e999", "0", 0},
  };
  for (const Case& c : cases) {
    Configure(c.lo, c.hi, c.places, c.value);
    Enter(c.typed);
    EXPECT_EQ(Shown(), c.shown) << Narrow(WideString(c.typed));
    EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), c.after) << Narrow(WideString(c.typed));
  }
}

TEST_F(NumericUpDownTest, StepsFollowTheShownNumber) {
  Configure(0, 10, 0, 3);
  updown->SetIncrement(0.4);
  ChildKey(0x26);
  EXPECT_EQ(Shown(), "3");  // 3.4 is shown as 3 and read back
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 3);
  updown->SetIncrement(0.6);
  ChildKey(0x26);
  EXPECT_EQ(Shown(), "4");
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 4);
  // Shift + Up does not step; Down steps down; the minimum holds.
  updown->SetIncrement(3);
  ChildKey(0x26, KeyModifier::kShift);
  EXPECT_EQ(Shown(), "4");
  ChildKey(0x28);
  ChildKey(0x28);
  EXPECT_EQ(Shown(), "0");
  // The Up key typed into the box reaches the field through the key path.
  ASSERT_GE(box->SetFocus(0), 0);
  updown->SetIncrement(1);
  window->Key(0x26);
  Tick(150);
  EXPECT_EQ(Shown(), "1");
}

TEST_F(NumericUpDownTest, HeldButtonsStepAtOnceThenRepeat) {
  // The field's buttons are real buttons with auto-repeat on.
  ASSERT_FALSE(updown->GetUpButton().IsNull());
  ASSERT_FALSE(updown->GetDownButton().IsNull());
  EXPECT_TRUE(updown->GetUpButton()->IsNotFocusable());
  Configure(0, 10, 0, 2);
  window->Move(165, 15);
  window->Press(1, 165, 15);
  EXPECT_EQ(Shown(), "3");  // a step at once
  for (int i = 0; i < 5; ++i) Tick(50);  // 0.25 s: the first repeat waits 0.3 s
  EXPECT_EQ(Shown(), "3");
  for (int i = 0; i < 4; ++i) Tick(50);  // 0.45 s: repeats at 0.3 and 0.4 s
  EXPECT_EQ(Shown(), "5");
  window->ReleaseButton(1, 165, 15);
  for (int i = 0; i < 4; ++i) Tick(50);
  EXPECT_EQ(Shown(), "5");  // released: no more steps
  // Held at 9 of 0 ... 10: one step to 10, further repeats keep it there.
  Configure(0, 10, 0, 9);
  window->Press(1, 165, 15);
  for (int i = 0; i < 12; ++i) Tick(50);
  EXPECT_EQ(Shown(), "10");
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 10);
  window->ReleaseButton(1, 165, 15);
  // The down button steps down.
  window->Move(165, 35);
  window->Press(1, 165, 35);
  window->ReleaseButton(1, 165, 35);
  EXPECT_EQ(Shown(), "9");
}

TEST_F(NumericUpDownTest, DecimalPlacesAndRanges) {
  Configure(0, 10, 0, 3);
  updown->SetDecimalPlaces(-1);
  EXPECT_EQ(Shown(), "3");
  updown->SetDecimalPlaces(2);
  EXPECT_EQ(Shown(), "3.00");
  EXPECT_EQ(updown->SetValueRange(5, 1, 0), E_FAIL);
  EXPECT_EQ(updown->SetValueRange(0, 10, 1), E_INVALIDARG);
  EXPECT_EQ(updown->SetValueRange(1, 100, 1), 0);
  Configure(0, 10, 0, 5);
  EXPECT_EQ(updown->SetValueRange(0, 100, 0), 0);
  EXPECT_EQ(Shown(), "50");  // the position stays
  // The filter follows the places and the sign of the minimum.
  Configure(-5, 5, 1, 0);
  box->SetEditText(WideString(), false);
  for (char16_t c : std::u16string(u"-1.5x")) {
    box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(c, 0), 1)));
  }
  EXPECT_EQ(Shown(), "-1.5");
}

// Numbers beyond what the field can hold are refused or clamped, never undefined: integer
// parameters far beyond 32 bits, bounds that are no finite number; a value longer than any
// fixed buffer is shown whole.
TEST_F(NumericUpDownTest, OutOfRangeAndLongNumbers) {
  Configure(0, 10, 2, 5);
  const auto apply = [&](const char16_t* id, const char16_t* value) {
    const RCPtr<LCreateParamTable> table = LCreateParamTable::Create({});
    table->SetParam(WideString(id), WideString(value), 0);
    updown->ApplyNumericParams(*table);
  };
  struct Case {
    const char16_t* id;
    const char16_t* value;
    int32_t places;
    double lo, hi;
  };
  const Case cases[] = {
      {u"DECIMAL_PLACES", u"1e10", 1, 0, 10},          // an integer: 1, the 'e' ends it
      {u"DECIMAL_PLACES", u"99999999999", 1, 0, 10},   // saturates: beyond the largest count
      {u"DECIMAL_PLACES", u"-99999999999", 1, 0, 10},  // negative: ignored
      {u"RANGE_TYPE", u"-1e10", 1, 0, 10},             // -1: no scale
      {u"RANGE_TYPE", u"-99999999999", 1, 0, 10},
      {u"RANGE_MAX", u"1e999", 1, 0, 10},  // infinite: refused
      {u"RANGE_MIN", u"-1e999", 1, 0, 10},
      {u"RANGE_MAX", u"20", 1, 0, 20},
  };
  for (const Case& c : cases) {
    apply(c.id, c.value);
    const std::string what = Narrow(WideString(c.id)) + " " + Narrow(WideString(c.value));
    EXPECT_EQ(updown->GetDecimalPlaces(), c.places) << what;
    EXPECT_EQ(updown->NormalizedToValue(0), c.lo) << what;
    EXPECT_EQ(updown->NormalizedToValue(1), c.hi) << what;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(updown->SetValueRange(nan, 10, 0), E_INVALIDARG);
  EXPECT_EQ(updown->SetValueRange(-1.7e308, 1.7e308, 0), E_INVALIDARG);  // wider than a double
  // The largest double with 100 decimals: 410 characters, read back as the same number.
  Configure(0, 1.7e308, 100, 1.7e308);
  EXPECT_EQ(Shown().size(), 410u);
  EXPECT_EQ(Shown().substr(0, 6), "169999");  // the double nearest to 1.7e308, exactly
  EXPECT_EQ(LNumericUpDown::ParseLeadingNumber(box->GetLabelText()), 1.7e308);
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 1.7e308);
}

// Under a locale whose decimal separator is a comma, the field shows the same text and reads
// it back the same: the value survives its own text.
TEST_F(NumericUpDownTest, CommaLocaleShowsAndReadsTheSame) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
    GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup generates it)";
  }
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 2.5);
  EXPECT_STREQ(probe, "2,5");  // the locale is in force
  Configure(0, 10, 1, 2.5);
  EXPECT_EQ(Shown(), "2.5");
  Enter(u"7.5");
  EXPECT_EQ(Shown(), "7.5");
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 7.5);
  updown->SetText(WideString(u"3.5"));
  EXPECT_EQ(Shown(), "3.5");
  EXPECT_DOUBLE_EQ(updown->GetCurrentValue(), 3.5);
  updown->SetDecimalPlaces(2);
  EXPECT_EQ(Shown(), "3.50");
  std::setlocale(LC_ALL, previous.c_str());
}

TEST(NumericParseTest, LeadingNumbers) {
  struct Case {
    const char16_t* text;
    double value;
  };
  const Case cases[] = {{u"12", 12},  {u"  -2.5x", -2.5}, {u"+3", 3},     {u".5", 0.5},
                        {u"2.", 2},   {u"1e2", 100},      {u"1e", 1},     {u"", 0},
                        {u"x1", 0},   {u"-", 0},          {u"1,5", 1},    {u"3-", 3}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(LNumericUpDown::ParseLeadingNumber(WideString(c.text)), c.value)
        << Narrow(WideString(c.text));
  }
  EXPECT_EQ(Narrow(LNumericUpDown::FormatFixed(2.345, 0)), "2");
  EXPECT_EQ(Narrow(LNumericUpDown::FormatFixed(2.5, 2)), "2.50");
}

TEST(NumericParseTest, TooSmallReadsAsZeroTooLargeAsInfinity) {
  struct Case {
    const char16_t* text;
    double value;
  };
  const Case cases[] = {{u"1e-400", 0.0},
                        {u"-1e-400", 0.0},
                        {u"0.0000000001e-320x", 0.0},
                        {u"1e-99999999999999999999", 0.0},
                        {u"4.9e-324", std::numeric_limits<double>::denorm_min()},
                        {u"2.2250738585072014e-308", std::numeric_limits<double>::min()},
                        {u"1e400", HUGE_VAL},
                        {u"-1e400", -HUGE_VAL},
                        {u"10000000000e-10", 1.0},
                        {u"1.7976931348623157e308", std::numeric_limits<double>::max()},
                        {u"-2.5", -2.5}};
  for (const Case& c : cases) {
    EXPECT_EQ(LNumericUpDown::ParseLeadingNumber(WideString(c.text)), c.value)
        << Narrow(WideString(c.text));
  }
}

}  // namespace
}  // namespace ZQ::test
