// The operating-system window's rules as tables: the wheel accumulator, the modifier bits of
// mouse and key events, key codes, the press count with the capture, the close policy and
// the sizing adjustment.
#include <gtest/gtest.h>

#include <vector>

#include "zq/app/OSWindowCore.h"

namespace ZQ {
namespace {

TEST(OSWindowCoreTest, WheelDeltasMakeOneEventPerMessageOnceAStepIsReached) {
  struct Case {
    std::vector<int32_t> deltas;
    int32_t axis;
    std::vector<int32_t> directions;  // -1: no event for that message
    int32_t remainder;
  };
  const Case cases[] = {
      {{240}, 0, {1}, 0},               // two steps, one event
      {{40, 40, 40}, 0, {-1, -1, 1}, 0}, // fine wheel: the third message
      {{-130}, 0, {0}, -10},
      {{119, -119}, 0, {-1, -1}, 0},
      {{-120}, 1, {2}, 0},              // horizontal left
      {{360}, 1, {3}, 0},               // horizontal right
      {{0x10078}, 0, {1}, 0},           // only the low 16 bits count: +120
  };
  for (const Case& c : cases) {
    WheelAccumulator wheel;
    for (size_t i = 0; i < c.deltas.size(); ++i) {
      const std::optional<int32_t> d = wheel.Add(c.deltas[i], c.axis);
      EXPECT_EQ(d.value_or(-1), c.directions[i]) << c.deltas[0] << " message " << i;
    }
    EXPECT_EQ(wheel.GetRemainder(c.axis), c.remainder) << c.deltas[0];
    EXPECT_EQ(wheel.GetRemainder(1 - c.axis), 0);
  }
}

TEST(OSWindowCoreTest, ModifierBitsOfMouseAndKeyEvents) {
  struct Case {
    uint32_t ui;
    uint32_t mouse;
    uint32_t key;
  };
  const Case cases[] = {
      {0, 0, 0},
      {ui::kModShift | ui::kModLeftShift, 8, 8 | 0x10},
      {ui::kModShift | ui::kModRightShift, 8, 8 | 0x20},
      {ui::kModControl | ui::kModLeftControl, 1, 1 | 2},
      {ui::kModControl | ui::kModRightControl, 1, 1 | 4},
      {ui::kModAlt | ui::kModLeftAlt, 0x40, 0x40 | 0x80},
      {ui::kModAlt | ui::kModRightAlt, 0x40, 0x40 | 0x100},
      {ui::kModSuper | ui::kModLeftSuper, 0, 0x600},
      {ui::kModSuper | ui::kModRightSuper, 0, 0xA00},
      {ui::kModShift | ui::kModControl | ui::kModAlt, 0x49, 0x49},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MouseModifierBits(c.ui), c.mouse) << std::hex << c.ui;
    EXPECT_EQ(KeyModifierBits(c.ui), c.key) << std::hex << c.ui;
  }
}

TEST(OSWindowCoreTest, KeyCodesOfKeysAndCharacters) {
  ui::KeyEvent down{ui::kVkReturn, true, false, 0, 0};
  EXPECT_EQ(KeyCodeOfKey(down)->code, KeyCode(uint8_t(0x0D), true, 0, 0).code);
  EXPECT_EQ(KeyCodeOfKey(down)->repeat, 0);
  down.repeat = true;
  EXPECT_EQ(KeyCodeOfKey(down)->repeat, 1);
  const ui::KeyEvent up{ui::kVkReturn, false, false, 0, 0};
  EXPECT_EQ(KeyCodeOfKey(up)->repeat, 1);  // every key-up carries 1
  // Without a virtual key only Ctrl+Alt goes on.
  EXPECT_FALSE(KeyCodeOfKey(ui::KeyEvent{0, true, false, ui::kModControl, 0}));
  EXPECT_TRUE(KeyCodeOfKey(ui::KeyEvent{0, true, false, ui::kModControl | ui::kModAlt, 0}));
  // A character with a logo key held is dropped; Shift rides along.
  EXPECT_FALSE(KeyCodeOfText(ui::TextEvent{U'a', ui::kModSuper | ui::kModLeftSuper}));
  EXPECT_EQ(KeyCodeOfText(ui::TextEvent{U'A', ui::kModShift})->code,
            KeyCode(char16_t(u'A'), KeyModifier::kShift).code);
  // A character beyond the basic plane: the code holds U+FFFD, the key parameter the whole
  // character (OSWindow::OnText).
  EXPECT_EQ(KeyCodeOfText(ui::TextEvent{U'\U0001F600', 0})->code, KeyCode(u'\uFFFD', 0).code);
}

TEST(OSWindowCoreTest, PressesTakeTheCaptureAndAReleaseOutsideGivesItUp) {
  PressTracker presses;
  EXPECT_TRUE(presses.Press());    // the first press takes it
  EXPECT_FALSE(presses.Press());   // a second button: already held
  EXPECT_FALSE(presses.Release(false, 1));  // outside, but a button is still down
  EXPECT_TRUE(presses.IsCaptured());
  EXPECT_EQ(presses.GetPressCount(), 2);
  EXPECT_TRUE(presses.Release(false, 0));   // outside, nothing down: give it up
  EXPECT_FALSE(presses.IsCaptured());
  EXPECT_EQ(presses.GetPressCount(), 0);

  EXPECT_TRUE(presses.Press());
  EXPECT_FALSE(presses.Release(true, 0));   // inside: kept until the pointer leaves
  EXPECT_EQ(presses.GetPressCount(), 1);    // counted until the capture changes
  presses.CaptureLost();
  EXPECT_EQ(presses.GetPressCount(), 0);
  EXPECT_TRUE(presses.Press());
}

TEST(OSWindowCoreTest, CloseOfTheMainWindowAgainstADialog) {
  EXPECT_EQ(ChooseCloseAction(true, true), CloseAction::PostExitRequest);
  EXPECT_EQ(ChooseCloseAction(true, false), CloseAction::RequestClose);
  EXPECT_EQ(ChooseCloseAction(false, true), CloseAction::Ignore);
}

TEST(OSWindowCoreTest, SizingMovesOnlyTheRightAndBottomEdges) {
  const auto atLeast = [](int32_t& w, int32_t& h) {
    const bool changed = w < 200 || h < 100;
    w = std::max(w, 200);
    h = std::max(h, 100);
    return changed;
  };
  int32_t l = 50, t = 40, r = 150, b = 90;  // client 92 x 22 with an 8 x 28 frame
  AdjustSizingRect(l, t, r, b, 8, 28, atLeast);
  EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{50, 40, 258, 168}));
  l = 50, t = 40, r = 500, b = 400;
  AdjustSizingRect(l, t, r, b, 8, 28, atLeast);
  EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{50, 40, 500, 400}));
}

}  // namespace
}  // namespace ZQ
