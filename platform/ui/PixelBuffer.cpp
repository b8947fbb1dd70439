/*
 * Converts pixels between straight and premultiplied alpha with integer rounding, and allocates
 * the pixel buffer.
 */
#include "platform/ui/PixelBuffer.h"

#include <stdexcept>

namespace ui {

namespace {

// Adding 127 rounds to nearest: channel 200 at alpha 128 gives 25727 / 255 = 100.
constexpr uint32_t ScaleDown(uint32_t channel, uint32_t alpha) {
  return (channel * alpha + 127) / 255;
}

// Alpha must not be 0; Unpremultiply returns before that. A channel above its alpha is capped, or
// it would spill into the neighbouring channel: 200 at alpha 100 gives 510, so 255.
constexpr uint32_t ScaleUp(uint32_t channel, uint32_t alpha) {
  const uint32_t value = (channel * 255 + alpha / 2) / alpha;
  return value > 255 ? 255 : value;
}

}  // namespace

uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = AlphaOf(argb);
  if (a == 255) return argb;
  if (a == 0) return 0;
  return Argb(a, ScaleDown(RedOf(argb), a), ScaleDown(GreenOf(argb), a),
              ScaleDown(BlueOf(argb), a));
}

uint32_t Unpremultiply(uint32_t argb) {
  const uint32_t a = AlphaOf(argb);
  if (a == 255) return argb;
  if (a == 0) return 0;
  return Argb(a, ScaleUp(RedOf(argb), a), ScaleUp(GreenOf(argb), a), ScaleUp(BlueOf(argb), a));
}

void PremultiplyPixels(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i] = Premultiply(pixels[i]);
}

void UnpremultiplyPixels(uint32_t* pixels, size_t count) {
  for (size_t i = 0; i < count; ++i) pixels[i] = Unpremultiply(pixels[i]);
}

PixelBuffer::PixelBuffer(int width, int height, uint32_t fill) {
  // Checked before the casts to size_t, which would turn a negative size into a huge one.
  if (width < 0 || height < 0) throw std::invalid_argument("ui::PixelBuffer: negative size");
  m_width = width;
  m_height = height;
  m_pixels.assign(size_t(width) * size_t(height), fill);
}

}  // namespace ui
