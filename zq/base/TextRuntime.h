// TextRuntime.h: the C runtime's text helpers, for UTF-8 (char) and UTF-16 (char16_t).
//
// Lengths, case mapping and case-insensitive comparison, and text-to-number conversion with
// the platform runtime's results. None of them depends on the process locale:
//   - case mapping and case-insensitive comparison fold the ASCII letters only (bytes and
//     units above 7F are compared as they are);
//   - TextToInt32 and TextToInt64 skip leading white space, take an optional sign and the
//     decimal digits that follow, and saturate on overflow ("4294967297" gives 2147483647,
//     "-99999999999" gives -2147483648); text without digits gives 0;
//   - TextToDouble reads a decimal (or hexadecimal, "inf", "nan") number with '.' as the
//     decimal point, whatever the locale, and gives 0.0 for text that is not a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ZQ {

// Characters before the terminator; a null text has length 0.
template <class C>
size_t TextLength(const C* text) {
  if (text == nullptr) return 0;
  const C* end = text;
  while (*end != C(0)) ++end;
  return size_t(end - text);
}
size_t TextLength(const char* text);

// Characters before the terminator, at most `maximum` (the terminator need not exist
// within them).
template <class C>
size_t TextLength(const C* text, size_t maximum) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < maximum && text[n] != C(0)) ++n;
  return n;
}

template <class C>
constexpr C ToLowerAscii(C c) {
  return c >= C('A') && c <= C('Z') ? C(c - C('A') + C('a')) : c;
}
template <class C>
constexpr C ToUpperAscii(C c) {
  return c >= C('a') && c <= C('z') ? C(c - C('a') + C('A')) : c;
}

// Compares two terminated texts after folding ASCII letters to lower case; negative, 0 or
// positive as the first differing unit (taken as unsigned) is smaller, equal or larger.
template <class C>
int CompareNoCase(const C* a, const C* b) {
  using Unit = std::make_unsigned_t<C>;
  for (;; ++a, ++b) {
    const Unit x = Unit(ToLowerAscii(*a));
    const Unit y = Unit(ToLowerAscii(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int32_t TextToInt32(const char* text);
int32_t TextToInt32(const char16_t* text);
int64_t TextToInt64(const char* text);
int64_t TextToInt64(const char16_t* text);
double TextToDouble(const char* text);
double TextToDouble(const char16_t* text);

}  // namespace ZQ
