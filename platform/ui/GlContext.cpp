// GlContext.cpp: the read-back shared by both kinds of context.
#include "platform/ui/GlContext.h"

#include <GL/gl.h>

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

}  // namespace ui
