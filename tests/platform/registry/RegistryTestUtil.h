// RegistryTestUtil.h: value data and file text builders shared by the registry tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace registry::test {

using Bytes = std::vector<uint8_t>;

// UTF-16LE units of text, without a terminator.
inline Bytes Utf16(std::u16string_view text) {
  Bytes bytes;
  for (char16_t unit : text) {
    bytes.push_back(uint8_t(unit));
    bytes.push_back(uint8_t(unit >> 8));
  }
  return bytes;
}

// A REG_SZ as the platform stores it: the text and its NUL.
inline Bytes Sz(std::u16string_view text) {
  Bytes bytes = Utf16(text);
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

inline Bytes Dword(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// The bytes of a UTF-16 file: little-endian (or big-endian) units, after the byte-order mark
// unless told not to write one.
inline std::string Utf16File(std::u16string_view text, bool bigEndian = false, bool mark = true) {
  std::string bytes = !mark ? "" : bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char low = char(unit & 0xFF), high = char(unit >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A literal's bytes, embedded NULs included.
template <size_t N>
std::string WithNuls(const char (&text)[N]) {
  return std::string(text, N - 1);
}

}  // namespace registry::test
