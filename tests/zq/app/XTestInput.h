// XTestInput.h: what the framework's tests on a real X11 window (a private Xvfb) share: the
// loop run until a condition holds and a click injected through XTest. Include it after the
// framework's headers: Xlib's macros (None, Status) would clash with names in them.
#pragma once

#include <functional>

#include "platform/ui/Clock.h"
#include "tests/zq/app/WindowFixture.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace ZQ::test {

// Runs the fixture's loop on the machine's clock until `done` holds or five seconds have
// passed (a guard for a server that never answers, not a measurement); whether it holds.
inline bool RunUntil(WindowFixture& f, ui::Clock& clock, const std::function<bool()>& done) {
  const uint64_t deadline = clock.NowMs() + 5000;
  const auto tick = f.loop.StartTimer(5, [] {});
  f.loop.RunModal([&] { return !done() && clock.NowMs() < deadline; });
  f.loop.StopTimer(tick);
  return done();
}

// Moves the pointer to a screen position and clicks `button` there.
inline void XTestClick(Display* display, int x, int y, unsigned button = 1) {
  XTestFakeMotionEvent(display, -1, x, y, 0);
  XTestFakeButtonEvent(display, button, True, 0);
  XTestFakeButtonEvent(display, button, False, 0);
  XSync(display, False);
}

}  // namespace ZQ::test
