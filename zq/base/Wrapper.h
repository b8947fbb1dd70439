// Wrapper.h: counted forms of existing value classes, and a list item that shows another
// counted object.
//
// LWrapper<T,Base> is a T that is also a counted object: it derives from T, so it is used
// wherever a T is expected (a queued set of parameter values, a dropped-file list). Its text
// is the counted part's default. LWrapperStringable<T,ToStringFn,Base> adds a text taken
// from the value (the counted text items of lists and text boxes). LTaggableConstWrapper
// holds one reference to any counted object and shows that object's text.
//
// A wrapper is built like its T. Each class takes itself down in one order: its own members
// (T, the pair's value then key, the shown object), then the tag of a taggable one, then the
// counted part.
#pragma once

#include <utility>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"

namespace ZQ {

template <class T, class Base = LRefCountedObject>
class LWrapper : public T, public virtual Base {
 public:
  template <class... Args>
  explicit LWrapper(Args&&... args) : T(std::forward<Args>(args)...) {}
};

template <class T, WideString (*ToStringFn)(const T&), class Base = LTaggableObject>
class LWrapperStringable : public T, public virtual Base {
 public:
  template <class... Args>
  explicit LWrapperStringable(Args&&... args) : T(std::forward<Args>(args)...) {}

  WideString ToString() const override { return ToStringFn(static_cast<const T&>(*this)); }
};

class LTaggableConstWrapper : public LTaggableObject {
 public:
  // Shows `wrapped` (null is allowed), taking one reference to it; the tag starts null.
  explicit LTaggableConstWrapper(const ConstRCPtr<LRefCountedObject>& wrapped)
      : m_wrappedRCPtr(wrapped) {}

  // A new wrapper showing `wrapped`, counted once by the result.
  static RCPtr<LTaggableConstWrapper> Create(const ConstRCPtr<LRefCountedObject>& wrapped) {
    return RCPtr<LTaggableConstWrapper>(new LTaggableConstWrapper(wrapped));
  }

  const ConstRCPtr<LRefCountedObject>& GetWrapped() const { return m_wrappedRCPtr; }

  // The shown object's own text; the empty string when nothing is shown.
  WideString ToString() const override {
    if (m_wrappedRCPtr.IsNull()) return WideString();
    return m_wrappedRCPtr->ToString();
  }

 private:
  ConstRCPtr<LRefCountedObject> m_wrappedRCPtr;
};

}  // namespace ZQ
