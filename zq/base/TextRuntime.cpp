// TextRuntime.cpp: locale-independent text-to-number conversion.
#include "zq/base/TextRuntime.h"

#include <locale.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ZQ {
namespace {

template <class C>
bool IsSpace(C c) {
  return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

// Decimal digits after white space and a sign, saturating at the limits of Int.
template <class Int, class C>
Int ParseInteger(const C* text) {
  if (text == nullptr) return 0;
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == C('-') || *text == C('+')) negative = *text++ == C('-');
  using Unsigned = std::make_unsigned_t<Int>;
  const Unsigned limit = negative ? Unsigned(std::numeric_limits<Int>::max()) + 1
                                  : Unsigned(std::numeric_limits<Int>::max());
  Unsigned value = 0;
  bool saturated = false;
  for (; *text >= C('0') && *text <= C('9'); ++text) {
    const Unsigned digit = Unsigned(*text - C('0'));
    if (saturated || value > (limit - digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 + digit;
  }
  if (saturated) value = limit;
  return negative ? Int(Unsigned(0) - value) : Int(value);
}

// The "C" locale, created once and kept for the life of the process.
locale_t ClassicLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
  return locale;
}

}  // namespace

size_t TextLength(const char* text) {
  return text ? std::strlen(text) : 0;
}

int32_t TextToInt32(const char* text) {
  return ParseInteger<int32_t>(text);
}
int32_t TextToInt32(const char16_t* text) {
  return ParseInteger<int32_t>(text);
}
int64_t TextToInt64(const char* text) {
  return ParseInteger<int64_t>(text);
}
int64_t TextToInt64(const char16_t* text) {
  return ParseInteger<int64_t>(text);
}

double TextToDouble(const char* text) {
  if (text == nullptr) return 0.0;
  return strtod_l(text, nullptr, ClassicLocale());
}

double TextToDouble(const char16_t* text) {
  if (text == nullptr) return 0.0;
  // A number is ASCII: take the leading ASCII units and read them as bytes.
  std::string ascii;
  for (; *text != 0 && *text < 0x80; ++text) ascii.push_back(char(*text));
  return TextToDouble(ascii.c_str());
}

}  // namespace ZQ
