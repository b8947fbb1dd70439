// EglContext.cpp: desktop OpenGL contexts on EGL pbuffers, without a display server.
//
// The display is Mesa's surfaceless platform where the library offers it (no X server, no
// device files needed beyond what the software rasteriser uses), else the default display
// of the library. The display is initialised once a process and never terminated: EGL does
// not count initialisations, so terminating it for one context would pull it from under the
// others.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/ui/GlContext.h"

namespace ui {
namespace {

bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t length = std::strlen(name);
  for (const char* at = list; (at = std::strstr(at, name)) != nullptr; at += length) {
    const bool startsWord = at == list || at[-1] == ' ';
    const bool endsWord = at[length] == ' ' || at[length] == '\0';
    if (startsWord && endsWord) return true;
  }
  return false;
}

std::string EglError(const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04X)", what, unsigned(eglGetError()));
  return text;
}

EGLDisplay OpenDisplay() {
  const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
      eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (getPlatformDisplay != nullptr &&
      HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
    EGLDisplay display =
        getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display != EGL_NO_DISPLAY) return display;
  }
  return eglGetDisplay(EGL_DEFAULT_DISPLAY);
}

EGLSurface CreatePbuffer(EGLDisplay display, EGLConfig config, int width, int height) {
  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  return eglCreatePbufferSurface(display, config, surfaceAttributes);
}

EGLint ConfigAttribute(EGLDisplay display, EGLConfig config, EGLint name) {
  EGLint value = 0;
  eglGetConfigAttrib(display, config, name, &value);
  return value;
}

// The configuration of 8 bits a channel, alpha included, and no depth or stencil, else the
// first of those matched. The list comes sorted by colour depth, so its head may be 10 bits a
// channel: the software rasteriser blends and reads such a frame buffer several times more
// slowly than its 8-bit formats, and the panel's pictures have 8 bits. With an alpha channel
// the frame reads back as it is stored (without one, each pixel's alpha is filled in, about
// five times slower); the reader makes it opaque.
EGLConfig ChooseEightBitConfig(EGLDisplay display, const EGLConfig* configs, EGLint count) {
  for (EGLint i = 0; i < count; ++i) {
    if (ConfigAttribute(display, configs[i], EGL_RED_SIZE) == 8 &&
        ConfigAttribute(display, configs[i], EGL_GREEN_SIZE) == 8 &&
        ConfigAttribute(display, configs[i], EGL_BLUE_SIZE) == 8 &&
        ConfigAttribute(display, configs[i], EGL_ALPHA_SIZE) == 8 &&
        ConfigAttribute(display, configs[i], EGL_DEPTH_SIZE) == 0 &&
        ConfigAttribute(display, configs[i], EGL_STENCIL_SIZE) == 0) {
      return configs[i];
    }
  }
  return configs[0];
}

class EglContext final : public GlContext {
 public:
  EglContext(EGLDisplay display, EGLConfig config, EGLSurface surface, EGLContext context,
             int width, int height)
      : m_display(display),
        m_config(config),
        m_surface(surface),
        m_context(context),
        m_width(width),
        m_height(height) {}
  ~EglContext() override {
    if (eglGetCurrentContext() == m_context)
      eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(m_display, m_context);
    eglDestroySurface(m_display, m_surface);
  }

  bool MakeCurrent() override {
    return eglBindAPI(EGL_OPENGL_API) && eglMakeCurrent(m_display, m_surface, m_surface, m_context);
  }
  void ReleaseCurrent() override {
    eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  bool SwapBuffers() override {
    // A pbuffer is not swapped (eglSwapBuffers does nothing to it): the frame is finished.
    glFinish();
    return true;
  }
  bool PreservesBackBuffer() const override { return true; }
  int Width() const override { return m_width; }
  int Height() const override { return m_height; }
  bool Resize(int width, int height) override {
    if (width <= 0 || height <= 0) return false;
    if (width == m_width && height == m_height) return true;
    // A new pbuffer under the same context: its textures and lists stay. The frame starts
    // anew, as a window's does when it grows.
    const EGLSurface surface = CreatePbuffer(m_display, m_config, width, height);
    if (surface == EGL_NO_SURFACE) return false;
    const bool current = eglGetCurrentContext() == m_context;
    if (current && !eglMakeCurrent(m_display, surface, surface, m_context)) {
      eglDestroySurface(m_display, surface);
      return false;
    }
    eglDestroySurface(m_display, m_surface);
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
  }

 private:
  EGLDisplay m_display;
  EGLConfig m_config;
  EGLSurface m_surface;
  EGLContext m_context;
  int m_width;
  int m_height;
};

}  // namespace

std::unique_ptr<GlContext> CreateHeadlessGlContext(int width, int height, std::string* error) {
  std::string ignored;
  std::string& why = error != nullptr ? *error : ignored;
  if (width <= 0 || height <= 0) {
    why = "the pbuffer size must be positive";
    return nullptr;
  }
  EGLDisplay display = OpenDisplay();
  if (display == EGL_NO_DISPLAY) {
    why = "no EGL display";
    return nullptr;
  }
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(display, &major, &minor)) {
    why = EglError("eglInitialize");
    return nullptr;
  }
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  const auto fail = [&](std::string text) -> std::unique_ptr<GlContext> {
    why = std::move(text);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    return nullptr;
  };
  if (!eglBindAPI(EGL_OPENGL_API)) return fail(EglError("eglBindAPI(EGL_OPENGL_API)"));
  // RGB of 8 bits a channel, no depth or stencil: what the renderer asks of its window.
  const EGLint configAttributes[] = {EGL_SURFACE_TYPE,
                                     EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     0,
                                     EGL_STENCIL_SIZE,
                                     0,
                                     EGL_NONE};
  EGLConfig configs[64];
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, configs, 64, &count) || count < 1) {
    return fail("no EGL configuration for desktop OpenGL on a pbuffer");
  }
  const EGLConfig config = ChooseEightBitConfig(display, configs, count);
  surface = CreatePbuffer(display, config, width, height);
  if (surface == EGL_NO_SURFACE) return fail(EglError("eglCreatePbufferSurface"));
  // No version or profile asked: Mesa gives its compatibility context, where OpenGL 1.x
  // (immediate mode, display lists, the fixed pipeline) is whole.
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return fail(EglError("eglCreateContext"));
  return std::make_unique<EglContext>(display, config, surface, context, width, height);
}

}  // namespace ui
