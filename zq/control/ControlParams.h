// ControlParams.h: the parameters that controls attach to their notifications: points,
// mouse buttons, values, condition changes and sibling keys. Counted and shared; a
// notification holds its parameter. The frequent ones come from per-class reuse pools
// (zq/base/ReuseAllocator.h), which route by size, so memory the pool did not hand out is
// never taken for one of its blocks.
#pragma once

#include <cstdint>

#include "zq/base/RefCountedObject.h"
#include "zq/base/ReuseAllocator.h"
#include "zq/base/StringT.h"
#include "zq/system/KeyCode.h"

namespace ZQ {

class LControl;

// A point in the coordinates of the control that sends it.
class LPointParam : public virtual LRefCountedObject {
 public:
  LPointParam(int32_t x = 0, int32_t y = 0) : mX(x), mY(y) {}
  // "point(x, y)".
  WideString ToString() const override;
  int32_t mX;
  int32_t mY;
};

class LPointWithModifiersParam : public LPointParam,
                                 public PooledAllocation<LPointWithModifiersParam, 32, true> {
 public:
  using PooledAllocation<LPointWithModifiersParam, 32, true>::operator new;
  using PooledAllocation<LPointWithModifiersParam, 32, true>::operator delete;
  LPointWithModifiersParam(int32_t x = 0, int32_t y = 0, uint32_t modifiers = 0,
                           int32_t pointer = 0)
      : LPointParam(x, y), mModifiers(modifiers), mPointerIndex(pointer) {}
  // "point(x, y)" followed by "  modifiers: 0x%08x".
  WideString ToString() const override;
  uint32_t mModifiers;  // 1 Ctrl, 8 Shift, 0x40 Alt
  int32_t mPointerIndex;
};

class LMouseButtonParam : public LPointWithModifiersParam,
                          public PooledAllocation<LMouseButtonParam, 32, true> {
 public:
  using PooledAllocation<LMouseButtonParam, 32, true>::operator new;
  using PooledAllocation<LMouseButtonParam, 32, true>::operator delete;
  LMouseButtonParam(int32_t x = 0, int32_t y = 0, uint32_t modifiers = 0, int32_t pointer = 0,
                    int32_t button = 1, bool doubleClick = false, uint32_t buttonState = 0)
      : LPointWithModifiersParam(x, y, modifiers, pointer),
        mButton(button),
        mDoubleClick(doubleClick),
        mButtonState(buttonState) {}
  int32_t mButton;  // 1 left, 2 middle, 4 right
  bool mDoubleClick;
  uint32_t mButtonState;
};

class LValueParam : public virtual LRefCountedObject,
                    public PooledAllocation<LValueParam, 4, true> {
 public:
  LValueParam(double normalized = 0.0, double value = 0.0)
      : mNormalizedValue(normalized), mValue(value) {}
  // "ValueParam = %lf" of the normalised value.
  WideString ToString() const override;
  double mNormalizedValue;
  double mValue;
};

class LConditionsParam : public virtual LRefCountedObject,
                         public PooledAllocation<LConditionsParam, 4, true> {
 public:
  // "(%g, %g)" of the press point.
  WideString ToString() const override;
  uint32_t mOldConditions = 0;
  uint32_t mNewConditions = 0;
  double mPressX = 0.0;
  double mPressY = 0.0;
};

class LSiblingKeyParam : public virtual LRefCountedObject {
 public:
  LSiblingKeyParam(const KeyCode& key, const RCPtr<LControl>& sender);
  ~LSiblingKeyParam() override;
  KeyCode mKeyCode;
  RCPtr<LControl> mSender;
  int32_t mResult = -1;  // 0 taken; 1 offered to a panel's children without success
};

}  // namespace ZQ
