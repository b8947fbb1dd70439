/*
 * Turns window-system input into the values the window layer acts on: wheel directions, modifier
 * bits, key codes, capture decisions and the close action. The free functions keep no state, while
 * the wheel accumulator and the press tracker carry theirs between calls and so need events in
 * arrival order. Key events go through the finer modifier translation, typed text through the
 * coarser one.
 */
#include "zq/app/OSWindowCore.h"

namespace ZQ {

std::optional<int32_t> WheelAccumulator::Add(int32_t delta, int32_t axis) {
  int32_t& remainder = m_remainder[axis & 1];
  remainder += int32_t(int16_t(delta));
  if (remainder > -ui::kWheelNotch && remainder < ui::kWheelNotch) return std::nullopt;
  // The sign is read before the modulo, which may leave 0. On axis 0, two deltas of 80 give
  // nothing, then 160: the result is 1 and 40 stays for the next call.
  const bool positive = remainder > 0;
  remainder %= ui::kWheelNotch;  // towards zero by whole steps
  return (axis & 1) * 2 + (positive ? 1 : 0);
}

uint32_t MouseModifierBits(uint32_t modifiers) {
  uint32_t bits = 0;
  if (modifiers & ui::kModControl) bits |= KeyModifier::kCtrl;
  if (modifiers & ui::kModShift) bits |= KeyModifier::kShift;
  if (modifiers & ui::kModAlt) bits |= KeyModifier::kAlt;
  return bits;
}

uint32_t KeyModifierBits(uint32_t modifiers) {
  uint32_t bits = 0;
  // Side bits count only together with their general bit; for the logo keys below, the side bits
  // alone decide.
  if (modifiers & ui::kModShift) {
    bits |= KeyModifier::kShift;
    if (modifiers & ui::kModLeftShift) bits |= KeyModifier::kLeftShift;
    if (modifiers & ui::kModRightShift) bits |= KeyModifier::kRightShift;
  }
  if (modifiers & ui::kModControl) {
    bits |= KeyModifier::kCtrl;
    if (modifiers & ui::kModLeftControl) bits |= KeyModifier::kLeftCtrl;
    if (modifiers & ui::kModRightControl) bits |= KeyModifier::kRightCtrl;
  }
  if (modifiers & ui::kModLeftSuper) bits |= KeyModifier::kCmd | KeyModifier::kLeftCmd;
  if (modifiers & ui::kModRightSuper) bits |= KeyModifier::kCmd | KeyModifier::kRightCmd;
  if (modifiers & ui::kModAlt) {
    bits |= KeyModifier::kAlt;
    if (modifiers & ui::kModLeftAlt) bits |= KeyModifier::kLeftAlt;
    if (modifiers & ui::kModRightAlt) bits |= KeyModifier::kRightAlt;
  }
  return bits;
}

std::optional<KeyCode> KeyCodeOfKey(const ui::KeyEvent& key) {
  const uint32_t bits = KeyModifierBits(key.modifiers);
  if (key.virtualKey == 0) {
    if ((bits & KeyModifier::kCtrl) == 0 || (bits & KeyModifier::kAlt) == 0) return std::nullopt;
    return KeyCode(char16_t(0), bits);
  }
  // A first press gives 0, a repeat 1, and a release 1 whatever its repeat flag.
  const uint8_t extra = key.down ? (key.repeat ? 1 : 0) : 1;
  return KeyCode(uint8_t(key.virtualKey), key.down, extra, bits);
}

std::optional<KeyCode> KeyCodeOfText(const ui::TextEvent& text) {
  if (text.modifiers & (ui::kModSuper | ui::kModLeftSuper | ui::kModRightSuper)) {
    return std::nullopt;
  }
  // The code's 16 bits hold a character of the basic plane; one beyond it is carried whole
  // by the key parameter (OSWindow::OnText), the code holding U+FFFD in its place.
  const char16_t unit = text.character < 0x10000 ? char16_t(text.character) : u'\uFFFD';
  return KeyCode(unit, MouseModifierBits(text.modifiers));
}

uint32_t ButtonBitOf(ui::MouseButton button) {
  return ui::ButtonBit(button);
}

bool PressTracker::Press() {
  const bool take = m_pressCount == 0 && !m_captured;
  ++m_pressCount;
  if (take) m_captured = true;
  return take;
}

bool PressTracker::Release(bool pointerInside, uint32_t buttonsStillDown) {
  // Releases do not lower the count one by one. A release inside the window leaves count and
  // capture as they are, so the next press does not ask for the capture again.
  if (!pointerInside && buttonsStillDown == 0 && m_pressCount != 0) {
    m_pressCount = 0;
    m_captured = false;
    return true;
  }
  return false;
}

void PressTracker::CaptureLost() {
  m_pressCount = 0;
  m_captured = false;
}

CloseAction ChooseCloseAction(bool hasRoot, bool isMainWindow) {
  if (!hasRoot) return CloseAction::Ignore;
  return isMainWindow ? CloseAction::PostExitRequest : CloseAction::RequestClose;
}

}  // namespace ZQ
