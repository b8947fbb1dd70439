// KeyParam.h: LKeyParam, the parameter of a key notification: a copy of the key code, a flag
// that says who made it (1 for the window's key handlers and the hot-key managers, 0 for a
// focus change by the Tab key), and the controls the key has passed through on its way up the
// control tree (empty when it is made). Its text is the key's HotKeyText.
//
// A typed character travels whole in `character`: the code's 16 bits hold a character of the
// basic plane, and for one beyond it (an emoji, a rare CJK ideograph) U+FFFD, the replacement
// character, which no key binding names.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/system/KeyCode.h"

namespace ZQ {

class LKeyParam : public virtual LRefCountedObject {
 public:
  LKeyParam(const KeyCode& key, uint8_t flag) : LKeyParam(key, flag, CharacterOf(key.code)) {}
  // A typed character that may lie beyond the basic plane; `key` is its code (U+FFFD there).
  LKeyParam(const KeyCode& key, uint8_t flag, char32_t typed)
      : code(key.code), sides(key.sides), repeat(key.repeat), flag(flag), character(typed) {}

  KeyCode GetKeyCode() const { return KeyCode(code, sides, repeat); }
  WideString ToString() const override { return KeyCode::ToString(code); }

  uint32_t code;
  uint32_t sides;
  uint8_t repeat;
  uint8_t flag;
  char32_t character;  // the typed character; 0 for a virtual key and for no key
  std::vector<RCPtr<LRefCountedObject>> passedThrough;  // the controls, in order

 private:
  static char32_t CharacterOf(uint32_t code) {
    if ((code & KeyCode::kNoKey) != 0 || ((code >> 16) & 0xFF) != 0) return 0;
    return char32_t(code & 0xFFFF);
  }
};

}  // namespace ZQ
