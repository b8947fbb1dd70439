/*
 * Formats notification parameters as text and defines the sibling-key parameter's constructor and
 * destructor, kept here because the header only forward-declares the control type that the mSender
 * pointer refers to, while this side includes its full definition.
 */
#include "zq/control/ControlParams.h"

#include "zq/control/Control.h"

namespace ZQ {

WideString LPointParam::ToString() const {
  return WideString::Format(u"point(%d, %d)", mX, mY);
}

WideString LPointWithModifiersParam::ToString() const {
  return WideString::Format(u"point(%d, %d)  modifiers: 0x%08x", mX, mY, mModifiers);
}

WideString LValueParam::ToString() const {
  return WideString::Format(u"ValueParam = %lf", mNormalizedValue);
}

WideString LConditionsParam::ToString() const {
  return WideString::Format(u"(%g, %g)", mPressX, mPressY);
}

LSiblingKeyParam::LSiblingKeyParam(const KeyCode& key, const RCPtr<LControl>& sender)
    : mKeyCode(key), mSender(sender) {}

LSiblingKeyParam::~LSiblingKeyParam() = default;

}  // namespace ZQ
