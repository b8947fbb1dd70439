// PNG images read and written through libpng, to and from straight-alpha pixel buffers.
//
// Every kind of PNG decodes to 8-bit BGRA: palette and grey images are expanded, a tRNS
// chunk becomes alpha, 16-bit samples are scaled to 8 bits (rounded), interlaced images are
// de-interlaced, and an image without alpha is opaque. Gamma and colour-profile chunks are not
// applied: the pixels are the stored samples, as the framework's skins expect.
//
// A file that is not a PNG, is damaged or is cut short gives an error text; the decoder
// never reads past its input and allocates no more than the limits allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/PixelBuffer.h"

namespace ui {

// Images larger than these are refused before any pixel memory is allocated.
struct PngLimits {
  uint32_t maxWidth = 16384;
  uint32_t maxHeight = 16384;
  uint64_t maxPixels = uint64_t(1) << 26;  // 256 MiB of pixels
};

struct PngImage {
  PixelBuffer pixels;
  std::string error;  // empty when the image was read
  bool Ok() const { return error.empty(); }
};

PngImage DecodePng(const uint8_t* data, size_t size, const PngLimits& limits = {});
PngImage ReadPngFile(const std::string& path, const PngLimits& limits = {});

// Writes an 8-bit RGBA PNG (not interlaced). Returns false with `error` set when the image is
// empty or libpng fails.
bool EncodePng(const PixelBuffer& image, std::vector<uint8_t>& out, std::string& error);
bool WritePngFile(const PixelBuffer& image, const std::string& path, std::string& error);

}  // namespace ui
