/*
 * Pins how KeyCode packs a key press into one 32-bit number, reads it from hot-key text and prints
 * it again. The low 16 bits carry a character, a virtual key starts at bit 16, and separate bits
 * mark key-down and each modifier, while left and right sides and the repeat flag live in fields
 * of their own. Text goes through FromString into a code, and the code goes out through ToString
 * for hot keys or GetDisplayText for people. The tests check the name tables first, then this
 * round trip, the packing constructors and the loose equality for characters.
 */
#include "zq/system/KeyCode.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

constexpr uint32_t kDown = KeyCode::kKeyDownBit;
constexpr uint32_t kCtrl = KeyCode::kCtrlBit;
constexpr uint32_t kShift = KeyCode::kShiftBit;
constexpr uint32_t kAlt = KeyCode::kAltBit;
constexpr uint32_t kCmd = KeyCode::kCmdBit;

// Places a virtual key above the character bits: F4 is 0x73 and becomes 0x730000. The key-down bit
// is not part of the result, so rows that expect a parsed named key add kDown themselves.
uint32_t Vk(uint32_t virtualKey) {
  return virtualKey << 16;
}

TEST(KeyCodeTest, TheNameTablesHoldEveryNameAndKeepTheFirstDisplayName) {
  const auto& names = KeyCode::KeyNameTable();
  EXPECT_EQ(names.size(), 149u);
  std::set<int> values;
  for (const auto& [name, value] : names) {
    // rfind with start position 0 can match only at the front, so this is a starts-with test.
    EXPECT_EQ(name.rfind(u"VKEY_", 0), 0u);
    values.insert(value);
  }
  EXPECT_EQ(values.size(), 145u);  // 21, 25 and 146 carry several names
  EXPECT_EQ(names.at(u"VKEY_PAGEUP"), 33);
  EXPECT_EQ(names.at(u"VKEY_PAGEDN"), 34);
  EXPECT_EQ(names.at(u"VKEY_F24"), 135);
  EXPECT_EQ(names.at(u"VKEY_LAUNCH_APP2"), 183);

  const auto& display = KeyCode::KeyDisplayNameTable();
  EXPECT_EQ(display.size(), 143u);  // 147 insertions, four of them for keys already named
  // The hot-key name and the display name of one key may differ: 21 displays as "Kana", while
  // ToString gives VKEY_HANGEUL for the same value 0x15.
  EXPECT_EQ(display.at(21), u"Kana");
  EXPECT_EQ(display.at(25), u"Hanja");
  EXPECT_EQ(display.at(146), u"NEC Equal");
  // Virtual key 8 is VKEY_BACK and has no display name, which is why Ctrl with that key displays
  // as a bare "Ctrl+" in the rows below.
  EXPECT_EQ(display.count(8), 0u);
  EXPECT_EQ(display.count(9), 0u);
  EXPECT_EQ(display.at(107), u"+");
}

TEST(KeyCodeTest, ParsePrintAndDisplay) {
  struct Case {
    const char16_t* text;  // parsed; null when the row starts from `code`
    uint32_t code;
    const char16_t* hotKeyText;   // ToString of the code
    const char16_t* displayText;  // GetDisplayText of the code
  };
  // Bracketed text gives a character by its decimal number, so "[66" yields 66, and a key name
  // that is not in the table yields key 0 with the key-down bit. Character codes 1 and 7 display
  // as "Ctrl+A" and "Ctrl+G", so a Ctrl bit on top of code 1 shows Ctrl twice. Once kNoKey is set,
  // both texts are empty whatever the low bits hold.
  const Case cases[] = {
      {u"Alt+VKEY_F4", kAlt | kDown | Vk(0x73), u"Alt+VKEY_F4", u"Alt+F4"},
      {u"alt+vkey_f4", kAlt | kDown | Vk(0x73), u"Alt+VKEY_F4", u"Alt+F4"},
      {u"ALT VKEY_F4", kAlt | kDown | Vk(0x73), u"Alt+VKEY_F4", u"Alt+F4"},
      {u"VKEY_F4+ALT", kAlt | kDown, u"Alt+[0]", u"Alt+"},  // the name runs to the end
      {u"Ctrl+VKEY_NOSUCHKEY", kCtrl | kDown, u"Ctrl+[0]", u"Ctrl+"},
      {u"VKEY_SHIFT", kShift | kDown | Vk(0x10), u"Shift+VKEY_SHIFT", u"Shift+Shift"},
      {u"VKEY_RSHIFT", kShift | kDown | Vk(0xA1), u"Shift+VKEY_RSHIFT", u"Shift+Right Shift"},
      {u"Cmd+VKEY_A", kDown | Vk(0x41), u"VKEY_A", u"A"},
      {u"COMMAND+VKEY_A", kCmd | kDown | Vk(0x41), u"Cmd+VKEY_A", u"Cmd+A"},
      {u"Ctrl+Shift+VKEY_Z", kCtrl | kShift | kDown | Vk(0x5A), u"Ctrl+Shift+VKEY_Z",
       u"Ctrl+Shift+Z"},
      {u"Ctrl+a", 0x61, u"[97]", u"a"},  // the character carries Ctrl itself
      {u"Alt+x", kAlt | 0x78, u"Alt+[120]", u"Alt+x"},
      {u"Ctrl+[1]", 1, u"[1]", u"Ctrl+A"},
      {u"[65", kDown, u"[0]", u""},   // no closing bracket
      {u"]x[66", 66, u"[66]", u"B"},  // "]" before "[": the text after "[" to the end
      {u"Alt+[ 7x]", kAlt | 7, u"Alt+[7]", u"Alt+Ctrl+G"},
      {u"", KeyCode::kNoKey, u"", u""},
      {nullptr, kCtrl | 65, u"Ctrl+[65]", u"Ctrl+A"},
      {nullptr, Vk(0x15), u"VKEY_HANGEUL", u"Kana"},
      {nullptr, Vk(0x19), u"VKEY_HANJA", u"Hanja"},
      {nullptr, Vk(0x92), u"VKEY_OEM_FJ_JISHO", u"NEC Equal"},
      {nullptr, kCtrl | 1, u"Ctrl+[1]", u"Ctrl+Ctrl+A"},
      {nullptr, 32, u"[32]", u""},
      {nullptr, kCtrl | Vk(8), u"Ctrl+VKEY_BACK", u"Ctrl+"},
      {nullptr, KeyCode::kNoKey | 0x41, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? NarrowString(c.text).GetString() : "(code)");
    SCOPED_TRACE(::testing::Message() << std::hex << "code 0x" << c.code);
    if (c.text != nullptr) {
      const KeyCode parsed = KeyCode::FromString(c.text);
      // Compares the raw fields, because operator== would accept a character whose Ctrl or Shift
      // bit was parsed wrongly.
      EXPECT_EQ(parsed.code, c.code);
      EXPECT_EQ(parsed.sides, 0u);
      EXPECT_EQ(parsed.repeat, 0u);
    }
    EXPECT_EQ(KeyCode::ToString(c.code), WideString(c.hotKeyText));
    EXPECT_EQ(KeyCode::GetDisplayText(c.code), WideString(c.displayText));
  }
}

TEST(KeyCodeTest, ConstructorsPackModifiersAndSides) {
  namespace M = KeyModifier;
  // The uint8_t cast picks the virtual-key constructor; a char16_t first argument, as in
  // `character` below, picks the one for characters.
  const KeyCode down(uint8_t(0x73), true, 1, M::kAlt | M::kLeftAlt | M::kRightShift | M::kExtra);
  EXPECT_EQ(down.code, Vk(0x73) | kDown | kAlt | KeyCode::kExtraBit);
  EXPECT_EQ(down.sides, KeyCode::kLeftAltSide);  // right Shift without Shift does not count
  EXPECT_EQ(down.repeat, 1u);
  const KeyCode up(uint8_t(0x73), false, 1,
                   M::kShift | M::kRightShift | M::kCmd | M::kLeftCmd | M::kRightCmd);
  EXPECT_EQ(up.code, Vk(0x73) | kShift | kCmd);
  EXPECT_EQ(up.sides, KeyCode::kRightShiftSide | KeyCode::kLeftCmdSide | KeyCode::kRightCmdSide);
  const KeyCode character(u'\u00e9', M::kCtrl | M::kLeftCtrl | M::kRightCtrl);
  EXPECT_EQ(character.code, 0xE9u | kCtrl);
  EXPECT_EQ(character.sides, KeyCode::kLeftCtrlSide | KeyCode::kRightCtrlSide);
  // Without a key-down argument this constructor sets that bit itself: equality of virtual keys is
  // exact, and the parsed text carries kDown.
  const KeyCode binding(uint8_t(0x73), M::kAlt);
  EXPECT_EQ(binding, KeyCode::FromString(u"Alt+VKEY_F4"));
}

TEST(KeyCodeTest, EqualityIgnoresCtrlAndShiftOfCharactersOnly) {
  struct Case {
    const char* what;
    uint32_t a;
    uint32_t b;
    bool equal;
  };
  const Case cases[] = {
      {"A and Ctrl+Shift+A", 0x41, 0x41 | kCtrl | kShift, true},
      {"A and Alt+A", 0x41, 0x41 | kAlt, false},
      {"A and Cmd+A", 0x41, 0x41 | kCmd, false},
      {"A and A key-down", 0x41, 0x41 | kDown, false},
      {"virtual key A and Ctrl+virtual key A", kDown | Vk(0x41), kDown | Vk(0x41) | kCtrl, false},
      {"no key and itself", KeyCode::kNoKey, KeyCode::kNoKey, true},
      {"no key and no key with Ctrl", KeyCode::kNoKey, KeyCode::kNoKey | kCtrl, false},
      {"no key and the character 0", KeyCode::kNoKey, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KeyCode::CodesEqual(c.a, c.b), c.equal);
    // The swapped call checks that the comparison is symmetric, since the looser rule must not
    // depend on which side carries the modifiers.
    EXPECT_EQ(KeyCode::CodesEqual(c.b, c.a), c.equal);
  }
  // Sides and repeat never take part.
  EXPECT_EQ(KeyCode(0x41, 0x01, 1), KeyCode(0x41, 0x02, 0));
}

}  // namespace
}  // namespace ZQ
