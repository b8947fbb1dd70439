// Holder.h: LHolder<T>, a counted box around one separately allocated value.
//
// Notifications carry numbers and states as holders: the creator makes the holder (its value
// zero, or a copy of a given value), writes the value through GetValue if needed, and posts
// it; receivers only read. The count may drop to zero on another thread than the one that
// created the holder.
#pragma once

#include <memory>

#include "zq/base/RefCountedObject.h"

namespace ZQ {

template <class T>
class LHolder : public virtual LRefCountedObject {
 public:
  // The value starts at zero (value-initialised).
  LHolder() : m_value(new T()) {}
  explicit LHolder(const T& value) : m_value(new T(value)) {}

  T& GetValue() { return *m_value; }
  const T& GetValue() const { return *m_value; }

 private:
  std::unique_ptr<T> m_value;  // owned; freed before the counted part goes
};

}  // namespace ZQ
