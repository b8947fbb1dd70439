// GlxContext.cpp: GLX contexts on X11 windows.
//
// The window's visual decides its frame buffer configuration: ChooseGlxVisual picks the
// configuration (double-buffered RGBA, no depth or stencil, swap copy preferred) and the
// window is made with its visual; CreateGlxContext finds the configuration of the window's
// visual again. The platform's pixel-format probing (describing numbered formats on a
// throw-away window and trying them in turn) has no counterpart: GLX chooses by attributes.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdio>

#include "platform/ui/GlContext.h"

#ifndef GLX_SWAP_METHOD_OML
#define GLX_SWAP_METHOD_OML 0x8060
#define GLX_SWAP_COPY_OML 0x8062
#endif

namespace ui {
namespace {

const int kFrameAttributes[] = {GLX_X_RENDERABLE,
                                True,
                                GLX_DRAWABLE_TYPE,
                                GLX_WINDOW_BIT,
                                GLX_RENDER_TYPE,
                                GLX_RGBA_BIT,
                                GLX_DOUBLEBUFFER,
                                True,
                                GLX_RED_SIZE,
                                8,
                                GLX_GREEN_SIZE,
                                8,
                                GLX_BLUE_SIZE,
                                8,
                                None};

bool SwapsByCopy(Display* display, GLXFBConfig config) {
  int method = 0;
  return glXGetFBConfigAttrib(display, config, GLX_SWAP_METHOD_OML, &method) == Success &&
         method == GLX_SWAP_COPY_OML;
}

int Attribute(Display* display, GLXFBConfig config, int name) {
  int value = 0;
  glXGetFBConfigAttrib(display, config, name, &value);
  return value;
}

// The best of the configurations for a window: swap copy first, then the fewest depth and
// stencil bits (the renderer uses neither), then the server's order.
GLXFBConfig ChooseConfig(Display* display, int screen, unsigned long visualId) {
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(display, screen, kFrameAttributes, &count);
  if (configs == nullptr) return nullptr;
  GLXFBConfig best = nullptr;
  long bestScore = -1;
  for (int i = 0; i < count; ++i) {
    const int visual = Attribute(display, configs[i], GLX_VISUAL_ID);
    if (visual == 0 || (visualId != 0 && static_cast<unsigned long>(visual) != visualId)) continue;
    const long unused = Attribute(display, configs[i], GLX_DEPTH_SIZE) +
                        Attribute(display, configs[i], GLX_STENCIL_SIZE);
    const long score = (SwapsByCopy(display, configs[i]) ? 1L << 20 : 0) + (1L << 10) - unused;
    if (score > bestScore) {
      best = configs[i];
      bestScore = score;
    }
  }
  XFree(configs);
  return best;
}

class GlxContext final : public GlContext {
 public:
  GlxContext(Display* display, Window window, GLXContext context, bool swapCopy)
      : m_display(display), m_window(window), m_context(context), m_swapCopy(swapCopy) {}
  ~GlxContext() override {
    if (glXGetCurrentContext() == m_context) glXMakeCurrent(m_display, None, nullptr);
    glXDestroyContext(m_display, m_context);
  }

  bool MakeCurrent() override { return glXMakeCurrent(m_display, m_window, m_context); }
  void ReleaseCurrent() override { glXMakeCurrent(m_display, None, nullptr); }
  bool SwapBuffers() override {
    glXSwapBuffers(m_display, m_window);
    return true;
  }
  bool PreservesBackBuffer() const override { return m_swapCopy; }
  int Width() const override { return Size().width; }
  int Height() const override { return Size().height; }
  bool Resize(int, int) override { return true; }

 private:
  XWindowAttributes Size() const {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, m_window, &attributes))
      attributes.width = attributes.height = 0;
    return attributes;
  }

  Display* m_display;
  Window m_window;
  GLXContext m_context;
  bool m_swapCopy;
};

}  // namespace

bool ChooseGlxVisual(Display* display, int screen, GlxVisual* visual, std::string* error) {
  int errorBase = 0;
  int eventBase = 0;
  if (display == nullptr || !glXQueryExtension(display, &errorBase, &eventBase)) {
    if (error != nullptr) *error = "the X server has no GLX extension";
    return false;
  }
  GLXFBConfig config = ChooseConfig(display, screen, 0);
  XVisualInfo* info = config != nullptr ? glXGetVisualFromFBConfig(display, config) : nullptr;
  if (info == nullptr) {
    if (error != nullptr) *error = "no double-buffered RGBA GLX configuration with a visual";
    return false;
  }
  visual->visualId = info->visualid;
  visual->depth = info->depth;
  XFree(info);
  return true;
}

std::unique_ptr<GlContext> CreateGlxContext(Display* display, unsigned long window,
                                            std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  XWindowAttributes attributes{};
  if (display == nullptr || !XGetWindowAttributes(display, window, &attributes)) {
    why = "no such X11 window";
    return nullptr;
  }
  const int screen = XScreenNumberOfScreen(attributes.screen);
  GLXFBConfig config = ChooseConfig(display, screen, XVisualIDFromVisual(attributes.visual));
  if (config == nullptr) {
    why = "the window's visual has no double-buffered RGBA GLX configuration";
    return nullptr;
  }
  // No version or profile asked: Mesa gives its compatibility context, where OpenGL 1.x is
  // whole. Direct rendering where the server allows it, else through the server.
  GLXContext context = glXCreateNewContext(display, config, GLX_RGBA_TYPE, nullptr, True);
  if (context == nullptr) {
    why = "glXCreateNewContext failed";
    return nullptr;
  }
  return std::make_unique<GlxContext>(display, Window(window), context,
                                      SwapsByCopy(display, config));
}

}  // namespace ui
