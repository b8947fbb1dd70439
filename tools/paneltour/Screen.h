// Screen.h: the X display as the panel tour uses it, as a person at it would: a left click
// at a point (injected with the XTest extension, so the server delivers it as real input to
// whatever window is there) and a picture of a part of the screen (what the server shows
// there, read from the root window).
#pragma once

#include <memory>
#include <string>

#include "platform/ui/PixelBuffer.h"
#include "tools/paneltour/TourParts.h"

namespace paneltour {

class Screen {
 public:
  // The display `name` names; null with *error set when it cannot be opened or has no XTest.
  static std::unique_ptr<Screen> Open(const std::string& name, std::string* error);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Moves the pointer to (x, y) on the screen, presses and releases the left button.
  void Click(int32_t x, int32_t y);
  // The screen's pixels in `area` (clipped to the screen).
  ui::PixelBuffer Capture(const Rect& area);

 private:
  struct State;
  explicit Screen(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace paneltour
