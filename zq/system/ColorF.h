// ColorF.h: ZQ::ColorF, the framework's floating-point RGBA colour, with its packed
// 0xAARRGGBB form and its hexadecimal text forms.
//
// Channels are 32-bit floats, nominally 0.0 to 1.0. A byte b becomes the channel b times the
// float 1/255; the packed form rounds each channel back to a byte. The printed form
// truncates instead ("0x%02x%02x%02x%02x" of alpha, red, green, blue), so a colour built from
// bytes prints those bytes back, and a channel of 0.5 prints 7f while it packs to 0x80.
// Channels outside 0 to 1 pack and print as 0 or 255. A plain value; no shared state.
#pragma once

#include <cstdint>

#include "zq/base/StringT.h"

namespace ZQ {

struct ColorF {
  // The float 1/255 (bit pattern 0x3B808081) that turns a byte into a channel.
  static constexpr float kByteScale = 1.0f / 255.0f;

  ColorF() = default;
  constexpr ColorF(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
  // From the packed form 0xAARRGGBB.
  explicit ColorF(uint32_t argb);

  // Sets channels from hexadecimal text after an optional "0x": 2 digits set alpha, 6 digits
  // red, green and blue, 8 digits all four (alpha first); text of any other length, or null,
  // changes nothing. The digits are read as far as they are hexadecimal (nothing read is 0).
  ColorF& Parse(const char* text);
  // Each channel times 255, rounded half away from zero and clamped to a byte.
  uint32_t ToARGB() const;
  // "0x" and two lower-case hexadecimal digits per channel in the order alpha, red, green,
  // blue: each channel times 255, truncated toward zero and clamped to a byte.
  WideString ToString() const;

  bool operator==(const ColorF&) const = default;

  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
};

}  // namespace ZQ
