// OSWindowCore.h: the rules of the operating-system window that do not depend on a window
// system, kept apart so that they are tested as tables: the wheel accumulator, the modifier
// bits of mouse and key events, the key codes built from key events, the press count with the
// system capture, the close policy and the sizing adjustment.
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/ui/Input.h"
#include "zq/control/Geometry.h"
#include "zq/system/KeyCode.h"

namespace ZQ {

// Wheel deltas accumulate per axis (0 vertical, 1 horizontal); whole steps of 120 make one
// event however many steps a message held: direction 0 down, 1 up (vertical), 2 left, 3 right.
class WheelAccumulator {
 public:
  std::optional<int32_t> Add(int32_t delta, int32_t axis);
  int32_t GetRemainder(int32_t axis) const { return m_remainder[axis & 1]; }

 private:
  int32_t m_remainder[2] = {0, 0};
};

// 1 Ctrl, 8 Shift, 0x40 Alt from the window system's modifier bits.
uint32_t MouseModifierBits(uint32_t modifiers);
// The finer set of key events: Shift 8 (+0x10 left, +0x20 right), Ctrl 1 (+2 left, +4
// right), left logo key 0x600, right 0xA00, Alt 0x40 (+0x80 left, +0x100 right).
uint32_t KeyModifierBits(uint32_t modifiers);
// The key code of a key event; nothing for a key without a virtual key unless Ctrl and Alt
// are held.
std::optional<KeyCode> KeyCodeOfKey(const ui::KeyEvent& key);
// The key code of a typed character; nothing while a logo key is held.
std::optional<KeyCode> KeyCodeOfText(const ui::TextEvent& text);
// Button bits 1 left, 2 middle, 4 right.
uint32_t ButtonBitOf(ui::MouseButton button);

// Presses since the window took the system capture, and whether it holds it.
class PressTracker {
 public:
  // A press or double-click: true when the window must take the capture now.
  bool Press();
  // A release: true when the window must give the capture up (the pointer is outside the
  // window and no button is down any more); the release is delivered either way.
  bool Release(bool pointerInside, uint32_t buttonsStillDown);
  // The capture went elsewhere.
  void CaptureLost();
  void SetCaptured(bool captured) { m_captured = captured; }
  bool IsCaptured() const { return m_captured; }
  int32_t GetPressCount() const { return m_pressCount; }

 private:
  int32_t m_pressCount = 0;
  bool m_captured = false;
};

// What the close command does to a window.
enum class CloseAction { Ignore, PostExitRequest, RequestClose };
CloseAction ChooseCloseAction(bool hasRoot, bool isMainWindow);

// The window rectangle {left, top, right, bottom} with the client size constrained: left and
// top stay, right and bottom move. `constrain` gets the proposed client size and returns
// whether it changed it.
template <class Constrain>
void AdjustSizingRect(int32_t& left, int32_t& top, int32_t& right, int32_t& bottom,
                      int32_t nonClientWidth, int32_t nonClientHeight, Constrain&& constrain) {
  int32_t width = right - left - nonClientWidth;
  int32_t height = bottom - top - nonClientHeight;
  if (constrain(width, height)) {
    right = left + width + nonClientWidth;
    bottom = top + height + nonClientHeight;
  }
}

}  // namespace ZQ
