#include "zq/system/ColorF.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace ZQ {

namespace {

static_assert(std::bit_cast<uint32_t>(ColorF::kByteScale) == 0x3B808081u);

float Channel(uint32_t byte) {
  return float(byte & 0xFF) * ColorF::kByteScale;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number that a hexadecimal scan of at most 8 characters reads from `text`, in 32 bits:
// leading white space is skipped, then within the 8 characters an optional sign, an
// optional "0x" and the hexadecimal digits up to the first other character. A minus sign
// negates modulo 2^32. Text without digits reads as 0.
uint32_t ScanHex8(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const char* const end = text + std::strlen(text);
  const char* const limit = end - text > 8 ? text + 8 : end;
  bool negative = false;
  if (text < limit && (*text == '+' || *text == '-')) negative = *text++ == '-';
  if (limit - text >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
      HexDigit(text[2]) >= 0) {
    text += 2;
  }
  uint32_t value = 0;
  for (; text < limit && HexDigit(*text) >= 0; ++text)
    value = value * 16 + uint32_t(HexDigit(*text));
  return negative ? 0u - value : value;
}

// A channel as a byte: `scaled` (the channel times 255) clamped to 0 to 255; NaN is 0.
uint32_t ClampByte(double scaled) {
  if (!(scaled > 0.0)) return 0;
  return scaled >= 255.0 ? 255u : uint32_t(scaled);
}

uint32_t RoundedByte(float channel) {
  double scaled = double(channel) * 255.0;
  scaled = scaled < 0.0 ? scaled - 0.5 : scaled + 0.5;
  return ClampByte(std::trunc(scaled));
}

uint32_t TruncatedByte(float channel) {
  return ClampByte(std::trunc(double(channel) * 255.0));
}

}  // namespace

ColorF::ColorF(uint32_t argb)
    : red(Channel(argb >> 16)),
      green(Channel(argb >> 8)),
      blue(Channel(argb)),
      alpha(Channel(argb >> 24)) {}

ColorF& ColorF::Parse(const char* text) {
  if (text == nullptr) return *this;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const size_t length = std::strlen(text);
  if (length != 2 && length != 6 && length != 8) return *this;
  const uint32_t value = ScanHex8(text);
  if (length == 2) {
    alpha = Channel(value);
    return *this;
  }
  if (length == 8) alpha = Channel(value >> 24);
  red = Channel(value >> 16);
  green = Channel(value >> 8);
  blue = Channel(value);
  return *this;
}

uint32_t ColorF::ToARGB() const {
  return RoundedByte(alpha) << 24 | RoundedByte(red) << 16 | RoundedByte(green) << 8 |
         RoundedByte(blue);
}

WideString ColorF::ToString() const {
  return WideString::Format(u"0x%02x%02x%02x%02x", TruncatedByte(alpha), TruncatedByte(red),
                            TruncatedByte(green), TruncatedByte(blue));
}

}  // namespace ZQ
