/*
 * Turns raw key and button input into reportable events. KeyboardState keeps a table of held keys
 * under sided codes, and each Update rebuilds the modifier bits from it before reporting the
 * generic code. ClickTracker remembers the last press that could still start a double-click.
 */
#include "platform/ui/Input.h"

#include <cstdlib>

namespace ui {

namespace {

struct ModifierKey {
  uint16_t virtualKey;
  uint16_t generic;
  uint32_t bits;  // generic and side bit
};

constexpr ModifierKey kModifierKeys[] = {
    {kVkLeftShift, kVkShift, kModShift | kModLeftShift},
    {kVkRightShift, kVkShift, kModShift | kModRightShift},
    {kVkLeftControl, kVkControl, kModControl | kModLeftControl},
    {kVkRightControl, kVkControl, kModControl | kModRightControl},
    {kVkLeftAlt, kVkAlt, kModAlt | kModLeftAlt},
    {kVkRightAlt, kVkAlt, kModAlt | kModRightAlt},
    {kVkLeftSuper, kVkLeftSuper, kModSuper | kModLeftSuper},
    {kVkRightSuper, kVkRightSuper, kModSuper | kModRightSuper},
};

// A generic code names the left key: backends that cannot tell the side report that.
uint16_t Sided(uint16_t virtualKey) {
  switch (virtualKey) {
    case kVkShift:
      return kVkLeftShift;
    case kVkControl:
      return kVkLeftControl;
    case kVkAlt:
      return kVkLeftAlt;
    default:
      return virtualKey;
  }
}

}  // namespace

KeyEvent KeyboardState::Update(uint16_t virtualKey, bool down, uint64_t timeMs) {
  const uint16_t key = Sided(virtualKey) & 0xFF;
  KeyEvent event;
  event.virtualKey = key;
  event.down = down;
  // Reads the old state, so it must come before the table is written.
  event.repeat = down && m_down[key];
  event.timeMs = timeMs;
  m_down[key] = down;
  // Rebuilt from the whole table: with both shifts down, releasing the left one still leaves
  // kModShift | kModRightShift.
  m_modifiers = 0;
  for (const ModifierKey& modifier : kModifierKeys) {
    if (m_down[modifier.virtualKey]) m_modifiers |= modifier.bits;
    if (modifier.virtualKey == key) event.virtualKey = modifier.generic;
  }
  event.modifiers = m_modifiers;
  return event;
}

void KeyboardState::Reset() {
  m_down.fill(false);
  m_modifiers = 0;
}

ButtonAction ClickTracker::Press(MouseButton button, Point screen, uint64_t timeMs,
                                 uint32_t intervalMs, Size area) {
  // Distances are doubled to compare with the full area: a width of 4 accepts 2 pixels either way.
  const bool isDouble = m_armed && button == m_button && timeMs - m_timeMs <= intervalMs &&
                        2 * std::abs(screen.x - m_position.x) <= area.width &&
                        2 * std::abs(screen.y - m_position.y) <= area.height;
  if (isDouble) {
    // Disarmed, so a third quick press counts as a plain press and arms again.
    m_armed = false;
    return ButtonAction::DoubleClick;
  }
  m_armed = true;
  m_button = button;
  m_position = screen;
  m_timeMs = timeMs;
  return ButtonAction::Press;
}

}  // namespace ui
