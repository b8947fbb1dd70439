// Pair.h: plain and reference-counted pairs, and the text functions that give a counted pair
// or wrapper its ToString.
//
// Pair<A,B> is a plain value pair (also an array element). LPair<A,B,ToStringFn,Base> is a
// pair that is a counted, taggable object: the hashed lists file their items in such pairs,
// and a notification carries a parameter descriptor with its value in one. Its text comes
// from its key alone, through ToStringFn.
//
// Counted objects here are created on the heap, handed at once to a ConstRCPtr or RCPtr, and
// never made unshareable: they have no CreateCopy. Their contents are written by the creator
// before the object is shared and only read afterwards, so they need no lock; the count
// itself may change on any thread.
#pragma once

#include <type_traits>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/base/TaggableObject.h"

namespace ZQ {

template <class A, class B>
struct Pair {
  Pair() = default;
  Pair(const A& first, const B& second) : first(first), second(second) {}

  // Destroyed in reverse: second, then first.
  A first{};
  B second{};
};

template <class A, class B>
bool operator==(const Pair<A, B>& a, const Pair<A, B>& b) {
  return a.first == b.first && a.second == b.second;
}

// Base is LTaggableObject in every use; it is a parameter so that the pair's counted part
// can be named where it is cast.
template <class A, class B, WideString (*ToStringFn)(const A&), class Base = LTaggableObject>
class LPair : public Pair<A, B>, public virtual Base {
 public:
  LPair(const A& first, const B& second) : Pair<A, B>(first, second) {}

  // The key's text; the value plays no part.
  WideString ToString() const override { return ToStringFn(this->first); }
};

namespace detail {

template <class T>
struct IsCountedPointer : std::false_type {};
template <class U, class P>
struct IsCountedPointer<ConstRCPtr<U, P>> : std::true_type {};
template <class U, class P>
struct IsCountedPointer<RCPtr<U, P>> : std::true_type {};

}  // namespace detail

// The text of a value for the pair and wrapper templates:
//   - a wide string: the string itself (a copy sharing its buffer);
//   - a counted pointer: the object's own ToString, the empty string for null;
//   - anything else with a ToString (a VariantEx): that text.
template <class T>
WideString ToString(const T& value) {
  if constexpr (std::is_same_v<T, WideString>) {
    return value;
  } else if constexpr (detail::IsCountedPointer<T>::value) {
    if (value.IsNull()) return WideString();
    return static_cast<const LRefCountedObject*>(value.Get())->ToString();
  } else {
    return value.ToString();
  }
}

// A copy of the string; the text of the counted string items of lists and text boxes.
inline WideString StringToString(const WideString& text) {
  return text;
}

}  // namespace ZQ
