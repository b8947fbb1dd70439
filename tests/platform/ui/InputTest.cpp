/*
 * Tests the two pieces of state behind key and button events, without any window. The keyboard
 * test sends one run of keys through a single KeyboardState and checks the event after each step.
 * The click test gives ClickTracker pairs of presses with explicit times, so no clock is needed.
 */
#include "platform/ui/Input.h"

#include <gtest/gtest.h>

namespace ui {
namespace {

TEST(KeyboardStateTest, ModifiersCarryGenericAndSideBitsAndDownsWhileDownRepeat) {
  KeyboardState keys;
  struct Step {
    uint16_t key;
    bool down;
    uint16_t reported;
    bool repeat;
    uint32_t modifiers;
  };
  // The rows share one state and must stay in this order, since each expects the modifiers left by
  // those before it. Releasing right Shift keeps the general Shift bit because left Shift is still
  // held. Shift, Control and Alt are reported by their generic codes, while the left Super key
  // keeps its own.
  const Step steps[] = {
      {kVkRightShift, true, kVkShift, false, kModShift | kModRightShift},
      {kVkShift, true, kVkShift, false, kModShift | kModLeftShift | kModRightShift},  // left
      {kVkRightShift, false, kVkShift, false, kModShift | kModLeftShift},
      {kVkLeftControl, true, kVkControl, false,
       kModShift | kModLeftShift | kModControl | kModLeftControl},
      {'A', true, 'A', false, kModShift | kModLeftShift | kModControl | kModLeftControl},
      {'A', true, 'A', true, kModShift | kModLeftShift | kModControl | kModLeftControl},
      {'A', false, 'A', false, kModShift | kModLeftShift | kModControl | kModLeftControl},
      {kVkLeftShift, false, kVkShift, false, kModControl | kModLeftControl},
      {kVkRightAlt, true, kVkAlt, false, kModControl | kModLeftControl | kModAlt | kModRightAlt},
      {kVkLeftSuper, true, kVkLeftSuper, false,
       kModControl | kModLeftControl | kModAlt | kModRightAlt | kModSuper | kModLeftSuper},
  };
  int i = 0;
  for (const Step& step : steps) {
    const KeyEvent event = keys.Update(step.key, step.down, 10);
    EXPECT_EQ(event.virtualKey, step.reported) << "step " << i;
    EXPECT_EQ(event.repeat, step.repeat) << "step " << i;
    EXPECT_EQ(event.modifiers, step.modifiers) << "step " << i;
    ++i;
  }
  // Left Control went down in the fourth step and was never released, so Reset has held keys to
  // clear.
  EXPECT_TRUE(keys.IsDown(kVkLeftControl));
  keys.Reset();
  EXPECT_EQ(keys.Modifiers(), 0u);
  EXPECT_FALSE(keys.Update('A', true, 0).repeat);
}

TEST(ClickTrackerTest, DoubleClickNeedsSameButtonWithinIntervalAndArea) {
  constexpr uint32_t kInterval = 500;
  // A 4x4 area is centred on the first press: 2 pixels off in either direction still counts, 3
  // does not.
  constexpr Size kArea{4, 4};
  struct Case {
    const char* what;
    MouseButton second;
    Point at;
    uint64_t afterMs;
    ButtonAction expected;
  };
  const Case cases[] = {
      {"at the interval", MouseButton::Left, {100, 100}, 500, ButtonAction::DoubleClick},
      {"past the interval", MouseButton::Left, {100, 100}, 501, ButtonAction::Press},
      {"two pixels off", MouseButton::Left, {102, 98}, 10, ButtonAction::DoubleClick},
      {"three pixels off", MouseButton::Left, {103, 100}, 10, ButtonAction::Press},
      {"another button", MouseButton::Right, {100, 100}, 10, ButtonAction::Press},
  };
  for (const Case& c : cases) {
    // A new tracker for each row, so that no press of an earlier row can pair with this one.
    ClickTracker clicks;
    ASSERT_EQ(clicks.Press(MouseButton::Left, {100, 100}, 1000, kInterval, kArea),
              ButtonAction::Press);
    EXPECT_EQ(clicks.Press(c.second, c.at, 1000 + c.afterMs, kInterval, kArea), c.expected)
        << c.what;
  }
  // A third quick press starts a new pair, and that pair can be a double-click again.
  ClickTracker clicks;
  // The presses come at 0, 100, 200 and 300 ms, each well within the interval of the last. The
  // third is a plain press only because the double-click used up the pair.
  const ButtonAction expected[] = {ButtonAction::Press, ButtonAction::DoubleClick,
                                   ButtonAction::Press, ButtonAction::DoubleClick};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(clicks.Press(MouseButton::Left, {5, 5}, 100 * uint64_t(i), kInterval, kArea),
              expected[i])
        << "press " << i;
}

}  // namespace
}  // namespace ui
