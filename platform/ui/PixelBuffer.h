// 32-bit pixel buffers as the framework keeps its bitmaps, and the one place where straight
// alpha becomes premultiplied alpha and back.
//
// A pixel is a native-endian uint32_t 0xAARRGGBB (bytes B, G, R, A in memory on this
// little-endian machine) with straight alpha: the colour channels are not scaled by alpha.
// cairo's ARGB32 surfaces hold the same layout premultiplied; PremultiplyPixels and
// UnpremultiplyPixels are the only conversions between the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ui {

constexpr uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return (a << 24) | (r << 16) | (g << 8) | b;
}
constexpr uint32_t AlphaOf(uint32_t argb) {
  return argb >> 24;
}
constexpr uint32_t RedOf(uint32_t argb) {
  return (argb >> 16) & 0xFF;
}
constexpr uint32_t GreenOf(uint32_t argb) {
  return (argb >> 8) & 0xFF;
}
constexpr uint32_t BlueOf(uint32_t argb) {
  return argb & 0xFF;
}

// Straight 0xAARRGGBB to premultiplied (channel * alpha / 255, rounded to nearest).
uint32_t Premultiply(uint32_t argb);
// Premultiplied back to straight (channel * 255 / alpha, rounded, at most 255); alpha 0 gives
// transparent black.
uint32_t Unpremultiply(uint32_t argb);

// Converts `count` pixels in place.
void PremultiplyPixels(uint32_t* pixels, size_t count);
void UnpremultiplyPixels(uint32_t* pixels, size_t count);

// A width x height image of straight-alpha pixels, rows top to bottom without padding
// (stride = 4 * width bytes).
class PixelBuffer {
 public:
  PixelBuffer() = default;
  PixelBuffer(int width, int height, uint32_t fill = 0);

  int Width() const { return m_width; }
  int Height() const { return m_height; }
  int StrideBytes() const { return m_width * 4; }
  bool Empty() const { return m_width == 0 || m_height == 0; }

  uint32_t* Data() { return m_pixels.data(); }
  const uint32_t* Data() const { return m_pixels.data(); }
  uint32_t* Row(int y) { return m_pixels.data() + size_t(y) * size_t(m_width); }
  const uint32_t* Row(int y) const { return m_pixels.data() + size_t(y) * size_t(m_width); }
  uint32_t At(int x, int y) const { return Row(y)[x]; }
  void Set(int x, int y, uint32_t argb) { Row(y)[x] = argb; }

  bool operator==(const PixelBuffer&) const = default;

 private:
  int m_width = 0;
  int m_height = 0;
  std::vector<uint32_t> m_pixels;
};

}  // namespace ui
