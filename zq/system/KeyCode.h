// KeyCode.h: ZQ::KeyCode, one key stroke: a character or a virtual key, the modifier keys
// held with it, whether it is a key-down, and which side of each modifier was used; with its
// two text forms, the display text shown beside menu items and the HotKeyText that string
// tables bind keys with ("Alt+VKEY_F4", "Ctrl+[65]"), and the parser of HotKeyText.
//
// Packing of `code` (the only field that equality looks at):
//   bits 0-15   the UTF-16 unit of a character key (0 for a virtual key)
//   bits 16-23  the virtual key (1-255) of a virtual-key code; 0 marks a character key
//   bit 24 Ctrl, 25 Shift, 26 Alt, 27 Cmd (the logo key), 28 modifier flag 0x1000
//   bit 29      key-down: key-down events and every code built from a virtual key alone
//   bit 31      no key: kNoKey stands for "nothing bound", matches only itself, has no text
// `sides` says which side of each held modifier is down (bits 0-7, see below); `repeat` is 1
// for a repeated key-down and for every key-up.
//
// Equality: when either code has a virtual key or bit 31, the codes must be identical;
// character codes may differ in Ctrl and Shift only (a control character or a capital
// carries them already).
//
// The key-name tables (virtual-key names "VKEY_..." and display names) are built once, on
// first use, and only read afterwards. Everything here runs on the user-interface thread;
// building the tables is safe on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "zq/base/StringT.h"

namespace ZQ {

// Modifier flags, as the operating-system window reads the keyboard state.
using KeyModifiers = uint32_t;
namespace KeyModifier {
inline constexpr KeyModifiers kCtrl = 0x001;
inline constexpr KeyModifiers kLeftCtrl = 0x002;
inline constexpr KeyModifiers kRightCtrl = 0x004;
inline constexpr KeyModifiers kShift = 0x008;
inline constexpr KeyModifiers kLeftShift = 0x010;
inline constexpr KeyModifiers kRightShift = 0x020;
inline constexpr KeyModifiers kAlt = 0x040;
inline constexpr KeyModifiers kLeftAlt = 0x080;
inline constexpr KeyModifiers kRightAlt = 0x100;
inline constexpr KeyModifiers kCmd = 0x200;
inline constexpr KeyModifiers kLeftCmd = 0x400;
inline constexpr KeyModifiers kRightCmd = 0x800;
inline constexpr KeyModifiers kExtra = 0x1000;  // no key source sets it; no text shows it
}  // namespace KeyModifier

struct KeyCode {
  // Bits of `code`.
  static constexpr uint32_t kCtrlBit = 1u << 24;
  static constexpr uint32_t kShiftBit = 1u << 25;
  static constexpr uint32_t kAltBit = 1u << 26;
  static constexpr uint32_t kCmdBit = 1u << 27;
  static constexpr uint32_t kExtraBit = 1u << 28;
  static constexpr uint32_t kKeyDownBit = 1u << 29;
  static constexpr uint32_t kNoKey = 1u << 31;
  // Bits of `sides`.
  static constexpr uint32_t kLeftShiftSide = 0x01;
  static constexpr uint32_t kRightShiftSide = 0x02;
  static constexpr uint32_t kLeftCtrlSide = 0x04;
  static constexpr uint32_t kRightCtrlSide = 0x08;
  static constexpr uint32_t kLeftAltSide = 0x10;
  static constexpr uint32_t kRightAltSide = 0x20;
  static constexpr uint32_t kLeftCmdSide = 0x40;
  static constexpr uint32_t kRightCmdSide = 0x80;

  constexpr KeyCode() = default;
  constexpr KeyCode(uint32_t code, uint32_t sides, uint8_t repeat)
      : code(code), sides(sides), repeat(repeat) {}
  // A key event of the window system: the virtual key, key-down or key-up, the repeat flag.
  KeyCode(uint8_t virtualKey, bool keyDown, uint8_t repeat, KeyModifiers modifiers);
  // A character; repeat 0.
  KeyCode(char16_t character, KeyModifiers modifiers);
  // A virtual key without an event (a binding): the key-down bit is set; repeat 0.
  KeyCode(uint8_t virtualKey, KeyModifiers modifiers);

  // The code that stands for no key.
  static constexpr KeyCode NoKey() { return KeyCode(kNoKey, 0, 0); }

  bool operator==(const KeyCode& other) const { return CodesEqual(code, other.code); }
  static bool CodesEqual(uint32_t a, uint32_t b);

  uint32_t VirtualKey() const { return (code >> 16) & 0xFF; }
  char16_t Character() const { return char16_t(code & 0xFFFF); }

  // The text shown beside menu items: "Ctrl+", "Alt+", "Shift+", "Cmd+" as the bits say,
  // then the key's display name ("F4", "Page Up"), or for a character key: "Ctrl+" and the
  // letter for the control characters 1 to 26, the character itself for 33 to 126, nothing
  // for any other.
  static WideString GetDisplayText(uint32_t code);
  // The HotKeyText of a code: the same modifier words, then the first VKEY_ name (in
  // code-unit order) of the virtual key, or "[n]" with the decimal character.
  static WideString ToString(uint32_t code);
  // Parses HotKeyText: the modifier words CTRL, ALT, SHIFT and COMMAND are found anywhere
  // (any letter case); then "VKEY_" and a name to the end of the text (an unknown name gives
  // virtual key 0), or a decimal character in "[...]", or the text's last character, which
  // carries Ctrl and Shift itself (only Alt is added to it). The empty text gives NoKey().
  static KeyCode FromString(const WideString& text);

  // The key-name tables, built on first use: 149 names (three values have several) and the
  // display names of 143 keys.
  static const std::map<std::u16string, int>& KeyNameTable();
  static const std::map<int, std::u16string>& KeyDisplayNameTable();

  uint32_t code = 0;
  uint32_t sides = 0;
  uint8_t repeat = 0;
};

}  // namespace ZQ
