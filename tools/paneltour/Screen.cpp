/*
 * Opens an X display, injects left clicks through XTest and copies parts of the root window into a
 * pixel buffer. Open is the way to a Screen: it tests the connection and the extension before the
 * object exists, so Click and Capture use the display without testing it again. Both work in root
 * window coordinates and call XSync so that the server has handled earlier requests before they go
 * on.
 */
#include "tools/paneltour/Screen.h"

#include <algorithm>
#include <chrono>
#include <thread>

// Xlib last: its macros (None, Status) would clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace paneltour {

// Defined here so that the header needs no Xlib types or macros. The size is read once, on
// opening, and Capture clips to it.
struct Screen::State {
  Display* display = nullptr;
  ::Window root = 0;
  int width = 0, height = 0;
};

std::unique_ptr<Screen> Screen::Open(const std::string& name, std::string* error) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(name.c_str());
  if (state->display == nullptr) {
    *error = "cannot open the display " + name;
    return nullptr;
  }
  int event = 0, errorBase = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(state->display, &event, &errorBase, &major, &minor)) {
    *error = "the display " + name + " has no XTest extension";
    // No Screen owns the connection yet, so this path has to close it.
    XCloseDisplay(state->display);
    return nullptr;
  }
  const int screen = DefaultScreen(state->display);
  state->root = RootWindow(state->display, screen);
  state->width = DisplayWidth(state->display, screen);
  state->height = DisplayHeight(state->display, screen);
  return std::unique_ptr<Screen>(new Screen(std::move(state)));
}

Screen::Screen(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Screen::~Screen() {
  XCloseDisplay(m_state->display);
}

void Screen::Click(int32_t x, int32_t y) {
  Display* display = m_state->display;
  // Screen number -1 means the screen the pointer is already on.
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XSync(display, False);
  // The pointer's arrival is seen (the control under it hovered) before the press, as a
  // hand's would be.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

ui::PixelBuffer Screen::Capture(const Rect& area) {
  // Clips both edges: on a screen 1920 wide, x = -10 with width 50 gives x = 0 and width 40.
  const int x = std::clamp(area.x, 0, m_state->width), y = std::clamp(area.y, 0, m_state->height);
  const int width = std::min(area.x + area.width, m_state->width) - x;
  const int height = std::min(area.y + area.height, m_state->height) - y;
  if (width <= 0 || height <= 0) return {};
  XSync(m_state->display, False);
  XImage* image = XGetImage(m_state->display, m_state->root, x, y, unsigned(width), unsigned(height),
                            AllPlanes, ZPixmap);
  if (image == nullptr) return {};
  ui::PixelBuffer pixels(width, height);
  // Scales one colour field to 0..255, whatever its width: mask 0xF800 gives shift 11 and top 31,
  // so a field of 16 becomes 16 * 255 / 31 = 131.
  const auto channel = [](unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0u;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const unsigned long top = mask >> shift;
    return uint32_t(((pixel >> shift) & top) * 255 / top);
  };
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      pixels.Set(column, row,
                 ui::Argb(255, channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                          channel(pixel, image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return pixels;
}

}  // namespace paneltour
