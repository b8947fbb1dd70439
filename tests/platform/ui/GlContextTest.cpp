#include "platform/ui/GlContext.h"

// GoogleTest before Xlib, whose macros (None, Bool, Status) would spoil its names.
#include <gtest/gtest.h>
// clang-format off
#include <GL/gl.h>
#include <GL/glu.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <memory>
#include <string>

#include "tests/platform/ui/XvfbServer.h"

namespace {

using ui::Argb;
using ui::PixelBuffer;

constexpr int kSize = 64;
constexpr uint32_t kBlack = Argb(255, 0, 0, 0);
constexpr uint32_t kRed = Argb(255, 255, 0, 0);
constexpr uint32_t kGreen = Argb(255, 0, 255, 0);
constexpr uint32_t kBlue = Argb(255, 0, 0, 255);
constexpr uint32_t kWhite = Argb(255, 255, 255, 255);
constexpr uint32_t kYellow = Argb(255, 255, 255, 0);
constexpr uint32_t kCyan = Argb(255, 0, 255, 255);

void Fill(PixelBuffer& image, int left, int top, int right, int bottom, uint32_t color) {
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) image.Set(x, y, color);
  }
}

// A U lying open at the top: concave, so it needs the tessellator to be filled as one polygon.
constexpr GLdouble kU[][3] = {{4, 36, 0},  {12, 36, 0}, {12, 52, 0}, {20, 52, 0},
                              {20, 36, 0}, {28, 36, 0}, {28, 60, 0}, {4, 60, 0}};

// What the scene must give, built pixel by pixel.
PixelBuffer ExpectedScene() {
  PixelBuffer image(kSize, kSize, kBlack);
  Fill(image, 0, 0, 16, 16, kRed);  // the texture's four texels, 16 pixels each
  Fill(image, 16, 0, 32, 16, kGreen);
  Fill(image, 0, 16, 16, 32, kBlue);
  Fill(image, 16, 16, 32, 32, kWhite);
  Fill(image, 32, 0, 64, 32, kYellow);  // the display list, drawn twice over the same place
  Fill(image, 36, 40, 60, 52, kCyan);   // the full-frame quad, scissored
  Fill(image, 4, 36, 28, 60, kWhite);   // the U...
  Fill(image, 12, 36, 20, 52, kBlack);  // ...and its notch
  return image;
}

void TessBegin(GLenum type) {
  glBegin(type);
}
void TessVertex(void* vertex) {
  glVertex3dv(static_cast<const GLdouble*>(vertex));
}
void TessEnd() {
  glEnd();
}

// Draws the scene into the current context's kSize x kSize frame: a textured quad (nearest
// texels), a display list, a scissored quad and a concave polygon tessellated by GLU, with
// y down as the renderer sets its view. Returns GL's error flag.
GLenum DrawScene() {
  glViewport(0, 0, kSize, kSize);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, kSize, kSize, 0, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_DEPTH_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);

  const uint8_t texels[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glEnable(GL_TEXTURE_2D);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2i(0, 0);
  glTexCoord2f(1, 0);
  glVertex2i(32, 0);
  glTexCoord2f(1, 1);
  glVertex2i(32, 32);
  glTexCoord2f(0, 1);
  glVertex2i(0, 32);
  glEnd();
  glDisable(GL_TEXTURE_2D);
  glDeleteTextures(1, &texture);

  const GLuint list = glGenLists(1);
  glNewList(list, GL_COMPILE);
  glColor3ub(255, 255, 0);
  glRecti(32, 0, 64, 32);
  glEndList();
  glCallList(list);
  glCallList(list);
  glDeleteLists(list, 1);

  // The scissor box is in window coordinates, y up: rows 40-51 from the top.
  glEnable(GL_SCISSOR_TEST);
  glScissor(36, kSize - 52, 24, 12);
  glColor3ub(0, 255, 255);
  glRecti(0, 0, kSize, kSize);
  glDisable(GL_SCISSOR_TEST);

  glColor3ub(255, 255, 255);
  GLUtesselator* tess = gluNewTess();
  gluTessCallback(tess, GLU_TESS_BEGIN, reinterpret_cast<_GLUfuncptr>(TessBegin));
  gluTessCallback(tess, GLU_TESS_VERTEX, reinterpret_cast<_GLUfuncptr>(TessVertex));
  gluTessCallback(tess, GLU_TESS_END, reinterpret_cast<_GLUfuncptr>(TessEnd));
  gluTessBeginPolygon(tess, nullptr);
  gluTessBeginContour(tess);
  for (const auto& vertex : kU)
    gluTessVertex(tess, const_cast<GLdouble*>(vertex), const_cast<GLdouble*>(vertex));
  gluTessEndContour(tess);
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  return glGetError();
}

// The first pixel that differs, for the failure message.
std::string FirstDifference(const PixelBuffer& actual, const PixelBuffer& expected) {
  if (actual.Width() != expected.Width() || actual.Height() != expected.Height())
    return "sizes differ";
  for (int y = 0; y < actual.Height(); ++y) {
    for (int x = 0; x < actual.Width(); ++x) {
      if (actual.At(x, y) != expected.At(x, y)) {
        char text[96];
        std::snprintf(text, sizeof text, "(%d, %d) is %08X, expected %08X", x, y, actual.At(x, y),
                      expected.At(x, y));
        return text;
      }
    }
  }
  return "none";
}

TEST(GlContextTest, SceneOnAnEglPbufferReadsBackAsExpected) {
  std::string error;
  std::unique_ptr<ui::GlContext> context = ui::CreateHeadlessGlContext(kSize, kSize, &error);
  ASSERT_NE(context, nullptr) << error;
  ASSERT_TRUE(context->MakeCurrent());
  EXPECT_EQ(context->Width(), kSize);
  EXPECT_TRUE(context->PreservesBackBuffer());
  ASSERT_EQ(DrawScene(), GLenum(GL_NO_ERROR));
  ASSERT_TRUE(context->SwapBuffers());
  PixelBuffer frame;
  ASSERT_TRUE(context->ReadPixels(frame));
  EXPECT_TRUE(frame == ExpectedScene()) << FirstDifference(frame, ExpectedScene());

  // A part of the frame, and what lies outside it refused.
  PixelBuffer part;
  ASSERT_TRUE(context->ReadPixels(8, 36, 16, 8, part));
  EXPECT_EQ(part.At(0, 0), kWhite);
  EXPECT_EQ(part.At(4, 0), kBlack);  // x 12: the notch
  EXPECT_FALSE(context->ReadPixels(60, 0, 8, 8, part));
  context->ReleaseCurrent();
}

TEST(GlContextTest, TwoEglContextsKeepTheirOwnFrames) {
  std::string error;
  auto first = ui::CreateHeadlessGlContext(kSize, kSize, &error);
  auto second = ui::CreateHeadlessGlContext(16, 8, &error);
  ASSERT_TRUE(first && second) << error;
  ASSERT_TRUE(first->MakeCurrent());
  DrawScene();
  ASSERT_TRUE(second->MakeCurrent());
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  second.reset();  // gone while the first lives on
  ASSERT_TRUE(first->MakeCurrent());
  PixelBuffer frame;
  ASSERT_TRUE(first->ReadPixels(frame));
  EXPECT_TRUE(frame == ExpectedScene()) << FirstDifference(frame, ExpectedScene());
  EXPECT_EQ(ui::CreateHeadlessGlContext(0, 8, &error), nullptr);
}

TEST(GlContextTest, AResizedPbufferKeepsItsContextsObjects) {
  std::string error;
  std::unique_ptr<ui::GlContext> context = ui::CreateHeadlessGlContext(kSize, kSize, &error);
  ASSERT_NE(context, nullptr) << error;
  EXPECT_EQ(context->Width(), kSize);
  EXPECT_EQ(context->Height(), kSize);
  ASSERT_TRUE(context->MakeCurrent());
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  ASSERT_EQ(DrawScene(), GLenum(GL_NO_ERROR));
  // A larger drawable under the same context: its texture stays, and the scene drawn again
  // reads back into a larger image at the place asked, top row first.
  ASSERT_TRUE(context->Resize(kSize + 36, kSize + 20));
  EXPECT_EQ(context->Width(), kSize + 36);
  EXPECT_EQ(context->Height(), kSize + 20);
  EXPECT_TRUE(glIsTexture(texture));
  // The scene's viewport is the drawable's bottom 64 rows (GL counts rows from the bottom):
  // rows 20 to 83 from the top.
  ASSERT_EQ(DrawScene(), GLenum(GL_NO_ERROR));
  PixelBuffer image(kSize + 36, kSize + 20, kCyan);
  ASSERT_TRUE(context->ReadPixelsInto(0, 20, kSize, kSize, image));
  PixelBuffer frame(kSize, kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) frame.Set(x, y, image.At(x, y + 20));
  EXPECT_TRUE(frame == ExpectedScene()) << FirstDifference(frame, ExpectedScene());
  EXPECT_EQ(image.At(kSize + 1, 30), kCyan) << "outside the rectangle read: untouched";
  EXPECT_EQ(image.At(0, 19), kCyan);
  EXPECT_FALSE(context->ReadPixelsInto(kSize, 0, 40, 8, image)) << "past the drawable";
  glDeleteTextures(1, &texture);
  context->ReleaseCurrent();
}

TEST(GlContextTest, SceneInAGlxWindowUnderXvfbReadsBackAsExpected) {
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ui::testing::XvfbServer server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  Display* display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const int screen = DefaultScreen(display);
  ui::GlxVisual visual;
  std::string error;
  ASSERT_TRUE(ui::ChooseGlxVisual(display, screen, &visual, &error)) << error;

  // A plain Xlib window of that visual, as the window backend makes one.
  XVisualInfo wanted{};
  wanted.visualid = visual.visualId;
  int count = 0;
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
  ASSERT_TRUE(info != nullptr && count > 0);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, root, info->visual, AllocNone);
  attributes.event_mask = StructureNotifyMask;
  attributes.border_pixel = 0;
  const Window window =
      XCreateWindow(display, root, 10, 10, kSize, kSize, 0, info->depth, InputOutput, info->visual,
                    CWColormap | CWEventMask | CWBorderPixel, &attributes);
  XFree(info);
  XMapWindow(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }

  std::unique_ptr<ui::GlContext> context = ui::CreateGlxContext(display, window, &error);
  ASSERT_NE(context, nullptr) << error;
  ASSERT_TRUE(context->MakeCurrent());
  EXPECT_EQ(context->Width(), kSize);
  EXPECT_EQ(context->Height(), kSize);
  ASSERT_EQ(DrawScene(), GLenum(GL_NO_ERROR));
  PixelBuffer back;
  ASSERT_TRUE(context->ReadPixels(back));
  EXPECT_TRUE(back == ExpectedScene()) << FirstDifference(back, ExpectedScene());
  ASSERT_TRUE(context->SwapBuffers());
  glFinish();
  // The swap put the frame on the window: the server's copy of it (a screenshot) holds it.
  XImage* image = XGetImage(display, window, 0, 0, kSize, kSize, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  PixelBuffer shown(kSize, kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x)
      shown.Set(x, y, 0xFF000000u | uint32_t(XGetPixel(image, x, y) & 0xFFFFFF));
  }
  XDestroyImage(image);
  EXPECT_TRUE(shown == ExpectedScene()) << FirstDifference(shown, ExpectedScene());
  // Where the configuration swaps by copying (Mesa offers it), the frame is still there to be
  // drawn on: the renderer repaints only what changed.
  if (context->PreservesBackBuffer()) {
    PixelBuffer kept;
    ASSERT_TRUE(context->ReadPixels(kept));
    EXPECT_TRUE(kept == ExpectedScene()) << FirstDifference(kept, ExpectedScene());
  }

  context->ReleaseCurrent();
  context.reset();
  XDestroyWindow(display, window);
  XFreeColormap(display, attributes.colormap);
  // The display stays open until the process ends: closing the last one unloads Mesa's
  // driver, and the leak checker then takes what the driver keeps for the process for
  // leaks it cannot name.
}

}  // namespace
