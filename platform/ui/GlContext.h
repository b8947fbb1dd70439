// OpenGL 1.x compatibility contexts on Mesa, for the panel's OpenGL renderer.
//
// Two kinds, one interface: an EGL context on an off-screen pbuffer (headless, tests, machines
// without a display; Mesa's software rasteriser when no GPU is there) and a GLX context on an
// X11 window the caller made with a visual from ChooseGlxVisual. Neither knows the window
// classes: the GLX one takes the native display and window.
//
// The renderer's frame is double-buffered RGBA with no depth or stencil, as the renderer
// asks for. Whether the back buffer survives a swap ("swap copy") is reported by
// PreservesBackBuffer: the renderer repaints only its dirty rectangles when it does and the
// whole viewport when it does not. A pbuffer has no front buffer to swap to, so its frame
// always survives.
//
// A context is used on one thread at a time; MakeCurrent binds it to the calling thread.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/PixelBuffer.h"

struct _XDisplay;  // Xlib's Display

namespace ui {

class GlContext {
 public:
  virtual ~GlContext() = default;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Binds the context and its drawable to the calling thread; false when the driver refuses.
  virtual bool MakeCurrent() = 0;
  // Unbinds whatever context the calling thread has of this kind (wglMakeCurrent(NULL, NULL)).
  virtual void ReleaseCurrent() = 0;
  // Shows the back buffer (a window) or finishes the frame (a pbuffer).
  virtual bool SwapBuffers() = 0;
  // Whether the back buffer keeps its pixels through SwapBuffers.
  virtual bool PreservesBackBuffer() const = 0;
  // The drawable's size in pixels now.
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Gives a drawable the context owns (a pbuffer) the new size, keeping the context with its
  // textures and lists (the frame's pixels start anew); false, with nothing changed, when the
  // driver refuses it. A window's drawable follows its window: true, nothing to do.
  virtual bool Resize(int width, int height) = 0;

  // Reads the rectangle (x, y, width, height) of the back buffer (the frame being drawn), in
  // the drawable's coordinates with y down (row 0 is the top row), into `out` as opaque
  // straight pixels. The context must be current. What a window shows after a swap is read
  // from the window (a screenshot), not through GL: Mesa's software path keeps no front
  // buffer of its own to read. Errors the caller's drawing left in GL's error flag stay there
  // for the caller.
  bool ReadPixels(int x, int y, int width, int height, PixelBuffer& out);
  // The whole drawable.
  bool ReadPixels(PixelBuffer& out) { return ReadPixels(0, 0, Width(), Height(), out); }
  // Reads the rectangle as ReadPixels does, straight into `target` at the same place (it must
  // hold the rectangle), rows already top to bottom where the driver can return them so.
  bool ReadPixelsInto(int x, int y, int width, int height, PixelBuffer& target);

 protected:
  GlContext() = default;

 private:
  int m_packInvert = -1;  // whether GL returns rows top to bottom; -1 not yet asked
  bool m_hasAlpha = false;
};

// An EGL context drawing into a width x height pbuffer. Null with `error` set when EGL, the
// desktop OpenGL API or a fitting configuration is missing.
std::unique_ptr<GlContext> CreateHeadlessGlContext(int width, int height, std::string* error);

// The X11 visual a window must be created with for CreateGlxContext: double-buffered RGBA of
// at least 8 bits a channel, no depth or stencil, with swap copy where the server offers it.
struct GlxVisual {
  unsigned long visualId = 0;  // VisualID
  int depth = 0;
};
bool ChooseGlxVisual(_XDisplay* display, int screen, GlxVisual* visual, std::string* error);

// A GLX context on `window` (an X11 Window), which must have been created with a visual from
// ChooseGlxVisual. The display must stay open while the context lives.
std::unique_ptr<GlContext> CreateGlxContext(_XDisplay* display, unsigned long window,
                                            std::string* error);

}  // namespace ui
