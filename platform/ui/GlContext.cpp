// GlContext.cpp: the read-back shared by both kinds of context.
#include "platform/ui/GlContext.h"

#include <GL/gl.h>

#include <cstring>

namespace ui {

bool GlContext::ReadPixels(int x, int y, int width, int height, PixelBuffer& out) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > Width() || y + height > Height()) {
    return false;
  }
  GLint readBuffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  GLint alignment = 4;
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  PixelBuffer pixels(width, height);
  // GL's rows run bottom to top; BGRA bytes are the pixel buffer's 0xAARRGGBB on this
  // little-endian machine.
  glReadPixels(x, Height() - y - height, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.Data());
  glReadBuffer(GLenum(readBuffer));
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  out = PixelBuffer(width, height);
  for (int row = 0; row < height; ++row) {
    const uint32_t* from = pixels.Row(height - 1 - row);
    uint32_t* to = out.Row(row);
    // The frame has no alpha channel: what a surface without one reads back as is opaque.
    for (int column = 0; column < width; ++column) to[column] = from[column] | 0xFF000000u;
  }
  return true;
}

bool GlContext::ReadPixelsInto(int x, int y, int width, int height, PixelBuffer& target) {
  if (width <= 0 || height <= 0 || x < 0 || y < 0 || x + width > Width() ||
      y + height > Height() || x + width > target.Width() || y + height > target.Height()) {
    return false;
  }
#ifndef GL_PACK_INVERT_MESA
  constexpr GLenum GL_PACK_INVERT_MESA = 0x8758;
#endif
  if (m_packInvert < 0) {
    const auto* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    m_packInvert = extensions != nullptr && std::strstr(extensions, "GL_MESA_pack_invert") ? 1 : 0;
    GLint alphaBits = 0;
    glGetIntegerv(GL_ALPHA_BITS, &alphaBits);
    m_hasAlpha = alphaBits > 0;
  }
  if (m_packInvert == 0) {
    PixelBuffer rows;
    if (!ReadPixels(x, y, width, height, rows)) return false;
    for (int row = 0; row < height; ++row) {
      std::memcpy(target.Row(y + row) + x, rows.Row(row), size_t(width) * 4);
    }
    return true;
  }
  GLint readBuffer = GL_BACK;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, target.Width());
  glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
  // Inverted, the rectangle's top row comes first: row y of the target.
  glReadPixels(x, Height() - y - height, width, height, GL_BGRA, GL_UNSIGNED_BYTE,
               target.Row(y) + x);
  glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadBuffer(GLenum(readBuffer));
  if (m_hasAlpha) {
    // A frame buffer with alpha holds what blending left there: the window shows it opaque.
    for (int row = 0; row < height; ++row) {
      uint32_t* pixels = target.Row(y + row) + x;
      for (int column = 0; column < width; ++column) pixels[column] |= 0xFF000000u;
    }
  }
  return true;
}

}  // namespace ui
