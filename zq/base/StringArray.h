// StringArray.h: StringArrayT<C,O>, the framework's array of strings, and FindString, the
// search that the framework runs over arrays of strings (notification names, registry
// sub-keys, menu items, skin name lists, class names).
//
// FindString walks from a start index and answers the first matching element:
//   - exact mode: an element that shares the text's buffer matches at once (a lookup of a
//     string copied from the array costs one address comparison); an empty text matches
//     exactly the empty elements; otherwise the characters must be equal up to and
//     including the terminator;
//   - case-insensitive mode: an element whose characters are the text's (same address)
//     matches; otherwise the comparison folds the ASCII letters only, whatever the locale.
#pragma once

#include <cstdint>

#include "zq/base/Array.h"
#include "zq/base/StringT.h"
#include "zq/base/TextRuntime.h"

namespace ZQ {

namespace detail {

template <class C>
bool SameText(const C* a, const C* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == C(0)) return true;
  }
}

}  // namespace detail

// Index of the first element at or after `start` that matches `text`, or -1 (also for a
// negative start, or one at or past the count).
template <class C, class O>
int32_t FindString(const IArray<StringT<C, O>>& strings, const StringT<C, O>& text, bool exact,
                   int32_t start) {
  const uint32_t count = strings.GetCount();
  if (count == 0 || uint32_t(start) >= count) return -1;
  const StringT<C, O>* elements = strings.GetData();
  const C* const chars = text.GetString();
  for (uint32_t i = uint32_t(start); i < count; ++i) {
    const StringT<C, O>& element = elements[i];
    bool match;
    if (exact) {
      if (element.GetBuffer() == text.GetBuffer()) {
        match = true;
      } else if (chars[0] == C(0)) {
        match = element.IsEmpty();
      } else {
        match = !element.IsEmpty() && detail::SameText(element.GetString(), chars);
      }
    } else {
      match = element.GetString() == chars || CompareNoCase(element.GetString(), chars) == 0;
    }
    if (match) return int32_t(i);
  }
  return -1;
}

template <class C, class O>
class StringArrayT : public Array<StringT<C, O>> {
 public:
  using String = StringT<C, O>;

  StringArrayT() = default;
  // Copies of other's strings (sharing their buffers), appended in order.
  explicit StringArrayT(const IConstIterable<String>& other) : Array<String>(other) {}

  int32_t FindString(const String& text, bool exact, int32_t start) const {
    return ZQ::FindString(*this, text, exact, start);
  }
};

using WideStringArray = StringArrayT<char16_t, char>;

}  // namespace ZQ
