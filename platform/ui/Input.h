// Input events as every window backend reports them, and the backend-neutral pieces that
// turn raw device input into them: modifier and repeat tracking, double-click synthesis.
//
// Keys carry the virtual-key codes the framework compares and stores ("VKEY_*" names in
// skins). A backend reports the generic modifier code for either side (kVkShift for both
// shift keys) and the side in the modifier bits, as the framework expects.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ui/Geometry.h"

namespace ui {

// Virtual-key codes used by the framework (a subset; letters and digits are their ASCII
// upper-case codes 'A'..'Z', '0'..'9').
enum : uint16_t {
  kVkLeftButton = 0x01,
  kVkRightButton = 0x02,
  kVkMiddleButton = 0x04,
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkReturn = 0x0D,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkAlt = 0x12,
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkEscape = 0x1B,
  kVkSpace = 0x20,
  kVkPrior = 0x21,
  kVkNext = 0x22,
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkLeftSuper = 0x5B,
  kVkRightSuper = 0x5C,
  kVkApps = 0x5D,
  kVkNumpad0 = 0x60,
  kVkMultiply = 0x6A,
  kVkAdd = 0x6B,
  kVkSubtract = 0x6D,
  kVkDecimal = 0x6E,
  kVkDivide = 0x6F,
  kVkF1 = 0x70,
  kVkF24 = 0x87,
  kVkLeftShift = 0xA0,
  kVkRightShift = 0xA1,
  kVkLeftControl = 0xA2,
  kVkRightControl = 0xA3,
  kVkLeftAlt = 0xA4,
  kVkRightAlt = 0xA5,
};

// Modifier bits: the generic bit and the side bit of every key that is down.
enum : uint32_t {
  kModShift = 1u << 0,
  kModControl = 1u << 1,
  kModAlt = 1u << 2,
  kModSuper = 1u << 3,
  kModLeftShift = 1u << 4,
  kModRightShift = 1u << 5,
  kModLeftControl = 1u << 6,
  kModRightControl = 1u << 7,
  kModLeftAlt = 1u << 8,
  kModRightAlt = 1u << 9,
  kModLeftSuper = 1u << 10,
  kModRightSuper = 1u << 11,
};

enum class MouseButton { Left, Middle, Right };
// Bits of the buttons held down.
enum : uint32_t { kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 4 };
constexpr uint32_t ButtonBit(MouseButton b) {
  return b == MouseButton::Left     ? kButtonLeft
         : b == MouseButton::Middle ? kButtonMiddle
                                    : kButtonRight;
}

enum class ButtonAction { Press, DoubleClick, Release };
enum class WheelAxis { Vertical, Horizontal };

// One notch of a wheel; positive is away from the user (up) or to the right.
constexpr int kWheelNotch = 120;

struct KeyEvent {
  uint16_t virtualKey = 0;  // generic code for modifiers: kVkShift, kVkControl, kVkAlt
  bool down = false;
  bool repeat = false;     // a down for a key that was down already
  uint32_t modifiers = 0;  // after this key's change
  uint64_t timeMs = 0;
};

// Text typed, one Unicode code point per event: a character beyond the basic plane comes
// whole, a commit of several characters (an input method's phrase) as one event each.
struct TextEvent {
  char32_t character = 0;
  uint32_t modifiers = 0;
};

struct ButtonEvent {
  MouseButton button = MouseButton::Left;
  ButtonAction action = ButtonAction::Press;
  Point position;  // client coordinates (outside the client area while captured)
  uint32_t modifiers = 0;
  uint32_t buttons = 0;  // held after this event
  uint64_t timeMs = 0;
};

struct MotionEvent {
  Point position;  // client coordinates
  uint32_t modifiers = 0;
  uint32_t buttons = 0;
  uint64_t timeMs = 0;
};

struct WheelEvent {
  int delta = 0;  // kWheelNotch per notch
  WheelAxis axis = WheelAxis::Vertical;
  Point position;  // client coordinates
  uint32_t modifiers = 0;
};

// Which keys are down, from the downs and ups a backend sees.
class KeyboardState {
 public:
  // Records the key; returns the event to report (generic modifier code, repeat flag,
  // modifiers after the change).
  KeyEvent Update(uint16_t virtualKey, bool down, uint64_t timeMs);
  uint32_t Modifiers() const { return m_modifiers; }
  bool IsDown(uint16_t virtualKey) const { return m_down[virtualKey & 0xFF]; }
  // Everything up (the keyboard went to another program).
  void Reset();

 private:
  std::array<bool, 256> m_down{};
  uint32_t m_modifiers = 0;
};

// Turns presses into presses and double-clicks: a press is a double-click when the previous
// press was of the same button, at most `intervalMs` before, within half the double-click
// area of it in each direction, and was not itself the second press of a double-click.
class ClickTracker {
 public:
  ButtonAction Press(MouseButton button, Point screen, uint64_t timeMs, uint32_t intervalMs,
                     Size area);
  void Reset() { m_armed = false; }

 private:
  bool m_armed = false;
  MouseButton m_button = MouseButton::Left;
  Point m_position;
  uint64_t m_timeMs = 0;
};

}  // namespace ui
