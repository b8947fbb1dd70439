/*
 * Packs a key and its modifiers into one 32-bit code and converts that code to and from text. The
 * low 16 bits hold a character, the next 8 a virtual key, and a virtual key of 0 means that the
 * character counts. ToString writes the form that FromString reads, with VKEY_ names or a
 * character number in brackets, while GetDisplayText writes words for people. The names come from
 * tables built once, on first use.
 */
#include "zq/system/KeyCode.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "zq/base/TextRuntime.h"

namespace ZQ {

namespace {

// The left and right flags are not looked at here; SideBits handles them, and they are kept
// outside the code.
uint32_t ModifierBits(KeyModifiers m) {
  uint32_t bits = 0;
  if (m & KeyModifier::kCtrl) bits |= KeyCode::kCtrlBit;
  if (m & KeyModifier::kShift) bits |= KeyCode::kShiftBit;
  if (m & KeyModifier::kAlt) bits |= KeyCode::kAltBit;
  if (m & KeyModifier::kCmd) bits |= KeyCode::kCmdBit;
  if (m & KeyModifier::kExtra) bits |= KeyCode::kExtraBit;
  return bits;
}

// A side bit counts only together with its general flag.
uint32_t SideBits(KeyModifiers m) {
  uint32_t sides = 0;
  // kLeftShift without kShift therefore gives no side bit, and a modifier with both of its side
  // flags gives both.
  auto both = [m](KeyModifiers general, KeyModifiers side) {
    return (m & general) != 0 && (m & side) != 0;
  };
  if (both(KeyModifier::kShift, KeyModifier::kLeftShift)) sides |= KeyCode::kLeftShiftSide;
  if (both(KeyModifier::kShift, KeyModifier::kRightShift)) sides |= KeyCode::kRightShiftSide;
  if (both(KeyModifier::kCtrl, KeyModifier::kLeftCtrl)) sides |= KeyCode::kLeftCtrlSide;
  if (both(KeyModifier::kCtrl, KeyModifier::kRightCtrl)) sides |= KeyCode::kRightCtrlSide;
  if (both(KeyModifier::kAlt, KeyModifier::kLeftAlt)) sides |= KeyCode::kLeftAltSide;
  if (both(KeyModifier::kAlt, KeyModifier::kRightAlt)) sides |= KeyCode::kRightAltSide;
  if (both(KeyModifier::kCmd, KeyModifier::kLeftCmd)) sides |= KeyCode::kLeftCmdSide;
  if (both(KeyModifier::kCmd, KeyModifier::kRightCmd)) sides |= KeyCode::kRightCmdSide;
  return sides;
}

// Several names may share a value, so names leads from many names to one number, and the two other
// maps keep one name for each number.
struct Tables {
  std::map<std::u16string, int> names;
  std::map<int, std::u16string> displayNames;
  // Value 21 has VKEY_HANGEUL, VKEY_HANGUL and VKEY_KANA; the first in name order, VKEY_HANGEUL,
  // is the one ToString prints, although VKEY_KANA was added first.
  std::map<int, std::u16string> firstNames;  // per value, the first of its names in name order
};

void AddName(Tables& t, const char* name, int value) {
  std::u16string wide;
  // Widening one char at a time is right for ASCII only, so names added to the tables must stay
  // ASCII.
  for (const char* c = name; *c != '\0'; ++c) wide += char16_t(*c);
  t.names.emplace(std::move(wide), value);
}

// An insertion of a key already present keeps the first name.
void AddDisplayName(Tables& t, int key, const char* name) {
  std::u16string wide;
  for (const char* c = name; *c != '\0'; ++c) wide += char16_t(*c);
  t.displayNames.emplace(key, std::move(wide));
}

// firstNames is filled from names, so that step has to stay last: a name added after it would be
// read by FromString but not considered by ToString.
void Build(Tables& t) {
  // The virtual-key names, in the order they are added. Values are the platform's.
  static const std::pair<const char*, int> kNames[] = {
      {"VKEY_BACK", 8},        {"VKEY_TAB", 9},       {"VKEY_CLEAR", 12},      {"VKEY_RETURN", 13},
      {"VKEY_SHIFT", 16},      {"VKEY_CONTROL", 17},  {"VKEY_MENU", 18},       {"VKEY_PAUSE", 19},
      {"VKEY_CAPITAL", 20},    {"VKEY_KANA", 21},     {"VKEY_HANGEUL", 21},    {"VKEY_HANGUL", 21},
      {"VKEY_JUNJA", 23},      {"VKEY_FINAL", 24},    {"VKEY_HANJA", 25},      {"VKEY_KANJI", 25},
      {"VKEY_ESCAPE", 27},     {"VKEY_CONVERT", 28},  {"VKEY_NONCONVERT", 29}, {"VKEY_ACCEPT", 30},
      {"VKEY_MODECHANGE", 31}, {"VKEY_SPACE", 32},    {"VKEY_PAGEUP", 33},     {"VKEY_PAGEDN", 34},
      {"VKEY_END", 35},        {"VKEY_HOME", 36},     {"VKEY_LEFT", 37},       {"VKEY_UP", 38},
      {"VKEY_RIGHT", 39},      {"VKEY_DOWN", 40},     {"VKEY_SELECT", 41},     {"VKEY_PRINT", 42},
      {"VKEY_EXECUTE", 43},    {"VKEY_SNAPSHOT", 44}, {"VKEY_INSERT", 45},     {"VKEY_DELETE", 46},
      {"VKEY_HELP", 47},
  };
  for (const auto& [name, value] : kNames) AddName(t, name, value);
  // Shared by the numbered names below. The longest, VKEY_NUMPAD9, takes 13 of the 16 chars with
  // its terminator.
  char name[16];
  // Digit keys have the values of their ASCII characters: VKEY_0 is 48 and VKEY_9 is 57.
  for (int i = 0; i <= 9; ++i) {
    std::snprintf(name, sizeof name, "VKEY_%d", i);
    AddName(t, name, 48 + i);
  }
  // Letters also follow ASCII, from VKEY_A at 65 to VKEY_Z at 90.
  for (int i = 0; i < 26; ++i) {
    std::snprintf(name, sizeof name, "VKEY_%c", 'A' + i);
    AddName(t, name, 65 + i);
  }
  static const std::pair<const char*, int> kMoreNames[] = {
      {"VKEY_LWIN", 91},
      {"VKEY_RWIN", 92},
      {"VKEY_APPS", 93},
      {"VKEY_SLEEP", 95},
  };
  for (const auto& [n, value] : kMoreNames) AddName(t, n, value);
  for (int i = 0; i <= 9; ++i) {
    std::snprintf(name, sizeof name, "VKEY_NUMPAD%d", i);
    AddName(t, name, 96 + i);
  }
  static const std::pair<const char*, int> kKeypadNames[] = {
      {"VKEY_MULTIPLY", 106}, {"VKEY_ADD", 107},     {"VKEY_SEPARATOR", 108},
      {"VKEY_SUBTRACT", 109}, {"VKEY_DECIMAL", 110}, {"VKEY_DIVIDE", 111},
  };
  for (const auto& [n, value] : kKeypadNames) AddName(t, n, value);
  // Counts from 1, hence the base of 111: VKEY_F1 is 112, VKEY_F4 is 115 and VKEY_F24 is 135.
  for (int i = 1; i <= 24; ++i) {
    std::snprintf(name, sizeof name, "VKEY_F%d", i);
    AddName(t, name, 111 + i);
  }
  static const std::pair<const char*, int> kLastNames[] = {
      {"VKEY_NUMLOCK", 144},
      {"VKEY_SCROLL", 145},
      {"VKEY_OEM_NEC_EQUAL", 146},
      {"VKEY_OEM_FJ_JISHO", 146},
      {"VKEY_OEM_FJ_MASSHOU", 147},
      {"VKEY_OEM_FJ_TOUROKU", 148},
      {"VKEY_OEM_FJ_LOYA", 149},
      {"VKEY_OEM_FJ_ROYA", 150},
      {"VKEY_LSHIFT", 160},
      {"VKEY_RSHIFT", 161},
      {"VKEY_LCONTROL", 162},
      {"VKEY_RCONTROL", 163},
      {"VKEY_LMENU", 164},
      {"VKEY_RMENU", 165},
      {"VKEY_BROWSER_BACK", 166},
      {"VKEY_BROWSER_FORWARD", 167},
      {"VKEY_BROWSER_REFRESH", 168},
      {"VKEY_BROWSER_STOP", 169},
      {"VKEY_BROWSER_SEARCH", 170},
      {"VKEY_BROWSER_FAVORITES", 171},
      {"VKEY_BROWSER_HOME", 172},
      {"VKEY_VOLUME_MUTE", 173},
      {"VKEY_VOLUME_DOWN", 174},
      {"VKEY_VOLUME_UP", 175},
      {"VKEY_MEDIA_NEXT_TRACK", 176},
      {"VKEY_MEDIA_PREV_TRACK", 177},
      {"VKEY_MEDIA_STOP", 178},
      {"VKEY_MEDIA_PLAY_PAUSE", 179},
      {"VKEY_LAUNCH_MAIL", 180},
      {"VKEY_LAUNCH_MEDIA_SELECT", 181},
      {"VKEY_LAUNCH_APP1", 182},
      {"VKEY_LAUNCH_APP2", 183},
  };
  for (const auto& [n, value] : kLastNames) AddName(t, n, value);

  // The display names, in the order they are inserted.
  static const std::pair<int, const char*> kDisplay[] = {
      {12, "Clear"},       {13, "Return"},    {16, "Shift"},       {17, "Control"},
      {18, "Menu"},        {19, "Pause"},     {20, "Capital"},     {21, "Kana"},
      {21, "Hangeul"},     {21, "Hangul"},    {23, "Junja"},       {24, "Final"},
      {25, "Hanja"},       {25, "Kanji"},     {27, "Escape"},      {28, "Convert"},
      {29, "Non-convert"}, {30, "Accept"},    {31, "Mode Change"}, {32, "Space"},
      {33, "Page Up"},     {34, "Page Down"}, {35, "End"},         {36, "Home"},
      {37, "Left Arrow"},  {38, "Up Arrow"},  {39, "Right Arrow"}, {40, "Down Arrow"},
      {41, "Select"},      {42, "Print"},     {43, "Execute"},     {44, "Snapshot"},
      {45, "Insert"},      {46, "Del"},       {47, "Help"},
  };
  // Where a number is listed twice the earlier name stays, so the order of the list matters: 21
  // shows as "Kana" and 25 as "Hanja".
  for (const auto& [key, n] : kDisplay) AddDisplayName(t, key, n);
  for (int i = 0; i <= 9; ++i) {
    const char digit[2] = {char('0' + i), 0};
    AddDisplayName(t, 48 + i, digit);
  }
  for (int i = 0; i < 26; ++i) {
    const char letter[2] = {char('A' + i), 0};
    AddDisplayName(t, 65 + i, letter);
  }
  static const std::pair<int, const char*> kDisplayMore[] = {
      {91, "Left Win"},
      {92, "Right Win"},
      {93, "Apps"},
      {95, "Sleep"},
  };
  for (const auto& [key, n] : kDisplayMore) AddDisplayName(t, key, n);
  for (int i = 0; i <= 9; ++i) {
    std::snprintf(name, sizeof name, "Numpad %d", i);
    AddDisplayName(t, 96 + i, name);
  }
  static const std::pair<int, const char*> kDisplayKeypad[] = {
      {106, "*"}, {107, "+"}, {108, "Separator"}, {109, "-"}, {110, "."}, {111, "/"},
  };
  for (const auto& [key, n] : kDisplayKeypad) AddDisplayName(t, key, n);
  for (int i = 1; i <= 24; ++i) {
    std::snprintf(name, sizeof name, "F%d", i);
    AddDisplayName(t, 111 + i, name);
  }
  static const std::pair<int, const char*> kDisplayLast[] = {
      {144, "Numlock"},
      {145, "Scroll"},
      {146, "NEC Equal"},
      {146, "Jisho"},
      {147, "Masshou"},
      {148, "Touroku"},
      {149, "Loya"},
      {150, "Roya"},
      {160, "Left Shift"},
      {161, "Right Shift"},
      {162, "Left Control"},
      {163, "Right Control"},
      {164, "Left Menu"},
      {165, "Right Menu"},
      {166, "Browser Back"},
      {167, "Browser Forward"},
      {168, "Browser Refresh"},
      {169, "Browser Stop"},
      {170, "Browser Search"},
      {171, "Browser Favorites"},
      {172, "Browser Home"},
      {173, "Volume Mute"},
      {174, "Volume Down"},
      {175, "Volume Up"},
      {176, "Media Next Track"},
      {177, "Media Prev Track"},
      {178, "Media Stop"},
      {179, "Media Play Pause"},
      {180, "Launch Mail"},
      {181, "Launch Media Select"},
      {182, "Launch App 1"},
      {183, "Launch App 2"},
  };
  // 146 shows as "NEC Equal", listed first, while ToString prints it as VKEY_OEM_FJ_JISHO, the
  // first in name order. The two texts of a key need not come from the same name.
  for (const auto& [key, n] : kDisplayLast) AddDisplayName(t, key, n);

  // The name a value prints as: the first in code-unit order.
  for (const auto& [n, value] : t.names) t.firstNames.emplace(value, n);
}

const Tables& TheTables() {
  // A local static is initialized once, even when several threads arrive together. The tables are
  // not deleted, so references handed out by KeyNameTable and KeyDisplayNameTable stay good until
  // the process ends.
  static const Tables* tables = [] {
    auto* built = new Tables;
    Build(*built);
    return built;
  }();
  return *tables;
}

// The order of the words is fixed, so equal modifier bits give equal text. kExtraBit has no word
// and does not show.
void AppendModifierWords(uint32_t code, std::u16string& text) {
  if (code & KeyCode::kCtrlBit) text += u"Ctrl+";
  if (code & KeyCode::kAltBit) text += u"Alt+";
  if (code & KeyCode::kShiftBit) text += u"Shift+";
  if (code & KeyCode::kCmdBit) text += u"Cmd+";
}

}  // namespace

// The virtual key goes into bits 16 to 23: F4, which is 115 or 0x73, gives 0x00730000 before the
// key-down and modifier bits are added.
KeyCode::KeyCode(uint8_t virtualKey, bool keyDown, uint8_t repeat, KeyModifiers modifiers)
    : code(uint32_t(virtualKey) << 16 | (keyDown ? kKeyDownBit : 0) | ModifierBits(modifiers)),
      sides(SideBits(modifiers)),
      repeat(repeat) {}

// The virtual-key bits stay 0, which is how CodesEqual and the text functions recognize a
// character key.
KeyCode::KeyCode(char16_t character, KeyModifiers modifiers)
    : code(uint32_t(character) | ModifierBits(modifiers)), sides(SideBits(modifiers)) {}

// Besides the key this sets bit 29, so F4 without modifiers gives 0x20730000. CodesEqual compares
// virtual-key codes whole, so this bit counts there.
KeyCode::KeyCode(uint8_t virtualKey, KeyModifiers modifiers)
    : code((uint32_t(virtualKey) | 0x2000u) << 16 | ModifierBits(modifiers)),
      sides(SideBits(modifiers)) {}

// If either code has a virtual key or kNoKey, all bits must match, modifiers included. Otherwise
// the XOR leaves the bits that differ, and the mask drops Ctrl and Shift from them: "a" with Ctrl
// equals "a" alone, but "a" with Alt does not. "a" and "A" differ as well, because their character
// numbers do.
bool KeyCode::CodesEqual(uint32_t a, uint32_t b) {
  constexpr uint32_t kExact = 0x00FF0000u | kNoKey;
  if ((a & kExact) != 0 || (b & kExact) != 0) return a == b;
  return ((a ^ b) & ~(kCtrlBit | kShiftBit)) == 0;
}

const std::map<std::u16string, int>& KeyCode::KeyNameTable() {
  return TheTables().names;
}

const std::map<int, std::u16string>& KeyCode::KeyDisplayNameTable() {
  return TheTables().displayNames;
}

WideString KeyCode::GetDisplayText(uint32_t code) {
  std::u16string text;
  AppendModifierWords(code, text);
  // With kNoKey set, the text is just the modifier words, or empty when there are none.
  if ((code & kNoKey) == 0) {
    // The mask drops the bits above the virtual key, such as the bit 29 that one constructor sets.
    const int virtualKey = int((code >> 16) & 0xFF);
    const char16_t ch = char16_t(code & 0xFFFF);
    if (virtualKey != 0) {
      const auto& names = KeyDisplayNameTable();
      const auto found = names.find(virtualKey);
      // A virtual key without a display name adds nothing after the modifier words.
      if (found != names.end()) text += found->second;
    } else if (ch >= 1 && ch <= 26) {
      // Characters 1 to 26 are the control characters, shown by their letter: 3 becomes 67, which
      // is "C", so the text reads "Ctrl+C".
      text += u"Ctrl+";
      text += char16_t(ch + 64);
    } else if (ch >= 33 && ch <= 126) {
      // Printable ASCII without the space. A character outside these two ranges adds nothing.
      text += ch;
    }
  }
  return WideString(text.c_str());
}

// F4 with Alt gives "Alt+VKEY_F4" and the character "A" with Alt gives "Alt+[65]"; FromString
// reads both back to the same key and Alt.
WideString KeyCode::ToString(uint32_t code) {
  std::u16string text;
  AppendModifierWords(code, text);
  if ((code & kNoKey) == 0) {
    const int virtualKey = int((code >> 16) & 0xFF);
    if (virtualKey != 0) {
      const auto& firstNames = TheTables().firstNames;
      const auto found = firstNames.find(virtualKey);
      if (found != firstNames.end()) text += found->second;
    } else {
      // Written as a number so that characters which do not print, or which have a meaning in this
      // notation such as "[", can still be read back.
      const WideString number = WideString::Format(u"[%d]", int(code & 0xFFFF));
      text += number.GetView();
    }
  }
  return WideString(text.c_str());
}

KeyCode KeyCode::FromString(const WideString& text) {
  const std::u16string_view written = text.GetView();
  if (written.empty()) return NoKey();
  // The names in the table are upper case, so searching an upper-case copy lets "alt+vkey_f4"
  // match too.
  const WideString upper = text.ToUpper();
  const std::u16string_view u = upper.GetView();
  // The words are looked for anywhere in the text, so their order and the signs between them do
  // not matter.
  const auto has = [u](std::u16string_view word) { return u.find(word) != u.npos; };
  const bool alt = has(u"ALT");
  KeyModifiers modifiers = 0;
  if (has(u"CTRL")) modifiers |= KeyModifier::kCtrl;
  if (has(u"SHIFT")) modifiers |= KeyModifier::kShift;
  if (alt) modifiers |= KeyModifier::kAlt;
  if (has(u"COMMAND")) modifiers |= KeyModifier::kCmd;

  const size_t vkey = u.find(u"VKEY_");
  if (vkey != u.npos) {
    const auto& names = KeyNameTable();
    // All text from VKEY_ to the end must be the name, so the key has to come last: in
    // "VKEY_F4+Alt" no name matches, and the virtual key is 0.
    const auto found = names.find(std::u16string(u.substr(vkey)));
    const uint8_t virtualKey = found != names.end() ? uint8_t(found->second) : 0;
    // The uint8_t type of the first argument selects the virtual-key constructor; a char16_t would
    // select the one for characters.
    return KeyCode(virtualKey, modifiers);
  }
  // Of the modifiers a character key keeps only Alt. Ctrl and Shift would make no difference in
  // CodesEqual between two character keys.
  const KeyModifiers characterModifiers = alt ? KeyModifier::kAlt : 0;
  const size_t open = u.find(u'[');
  // Without a bracket the last character is the key, taken from the text as written and not from
  // the upper-case copy: "Alt+q" gives "q" with Alt.
  if (open == u.npos) return KeyCode(written.back(), characterModifiers);
  const size_t close = u.find(u']');
  if (close == u.npos) return KeyCode(kKeyDownBit, 0, 0);
  // A closing bracket that stands before the opening one is ignored, and the number then runs to
  // the end of the text.
  const size_t end = close > open ? close : u.size();
  // In "Alt+[65]" the brackets are at 4 and 7, so two characters are taken from position 5: "65".
  const std::u16string number(u.substr(open + 1, end - open - 1));
  // Only the low 16 bits are kept, so that the number cannot reach the virtual-key or modifier
  // bits: 65601 gives 65.
  return KeyCode(char16_t(TextToInt32(number.c_str()) & 0xFFFF), characterModifiers);
}

}  // namespace ZQ
