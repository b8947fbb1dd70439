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

class EglContext final : public GlContext {
 public:
  EglContext(EGLDisplay display, EGLSurface surface, EGLContext context, int width, int height)
      : m_display(display),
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

 private:
  EGLDisplay m_display;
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
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1) {
    return fail("no EGL configuration for desktop OpenGL on a pbuffer");
  }
  const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
  surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
  if (surface == EGL_NO_SURFACE) return fail(EglError("eglCreatePbufferSurface"));
  // No version or profile asked: Mesa gives its compatibility context, where OpenGL 1.x
  // (immediate mode, display lists, the fixed pipeline) is whole.
  context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context == EGL_NO_CONTEXT) return fail(EglError("eglCreateContext"));
  return std::make_unique<EglContext>(display, surface, context, width, height);
}

}  // namespace ui
