// KeyParam.h: LKeyParam, the parameter of a key notification: a copy of the key code, a flag
// that says who made it (1 for the window's key handlers and the hot-key managers, 0 for a
// focus change by the Tab key), and the controls the key has passed through on its way up the
// control tree (empty when it is made). Its text is the key's HotKeyText.
#pragma once

#include <cstdint>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/system/KeyCode.h"

namespace ZQ {

class LKeyParam : public virtual LRefCountedObject {
 public:
  LKeyParam(const KeyCode& key, uint8_t flag)
      : code(key.code), sides(key.sides), repeat(key.repeat), flag(flag) {}

  KeyCode GetKeyCode() const { return KeyCode(code, sides, repeat); }
  WideString ToString() const override { return KeyCode::ToString(code); }

  uint32_t code;
  uint32_t sides;
  uint8_t repeat;
  uint8_t flag;
  std::vector<RCPtr<LRefCountedObject>> passedThrough;  // the controls, in order
};

}  // namespace ZQ
