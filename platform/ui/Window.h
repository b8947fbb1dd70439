// The window interface every backend implements (headless and X11), the handler through which a
// window reports to its owner, and the window system that creates windows and feeds the event loop.
//
// Coordinates: a window's bounds are its client area in screen coordinates; events carry
// client coordinates. Calls are made on the loop's thread; only EventLoop::Post, Quit and the
// headless backend's injection may come from other threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Canvas.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/PixelBuffer.h"

namespace ui {

class Window;

// What a window tells its owner. Every call is made from the event loop (or from a window
// call that reports synchronously, noted at the call); a handler may destroy the window.
class WindowHandler {
 public:
  virtual ~WindowHandler() = default;
  // Draw the dirty rectangles (the canvas is clipped to them).
  virtual void OnPaint(Window&, Canvas&, const std::vector<Rect>& dirty) {}
  virtual void OnKey(Window&, const KeyEvent&) {}
  virtual void OnText(Window&, const TextEvent&) {}
  virtual void OnButton(Window&, const ButtonEvent&) {}
  virtual void OnMotion(Window&, const MotionEvent&) {}
  // The pointer left the client area (not sent to the window holding the capture).
  virtual void OnLeave(Window&) {}
  virtual void OnWheel(Window&, const WheelEvent&) {}
  // Keyboard focus came or went (synchronously from SetFocus).
  virtual void OnFocus(Window&, bool focused) {}
  // The capture went to another window, was released or the window was hidden
  // (synchronously from the call that did it).
  virtual void OnCaptureLost(Window&) {}
  // The window system placed the client area at `bounds` (screen coordinates).
  virtual void OnConfigure(Window&, const Rect& bounds) {}
  // The user asked to close the window (the frame's close button).
  virtual void OnClose(Window&) {}
};

struct WindowOptions {
  std::string title;        // UTF-8
  Rect bounds{0, 0, 1, 1};  // client area, screen coordinates
  Window* owner = nullptr;  // stays above its owner; used for dialogs
  bool popup = false;       // no frame and no window-manager decoration (menus, splash)
  bool modal = false;       // a dialog the window manager keeps above its owner as modal
  // Per-pixel alpha: the transparent parts show what lies below (a compositor blends), or,
  // without a compositor, are cut out of the window's shape.
  bool transparent = false;
};

// The pointer shapes every desktop has.
enum class StandardCursor {
  Arrow,
  IBeam,
  Wait,
  Cross,
  Hand,
  SizeWE,
  SizeNS,
  SizeNWSE,
  SizeNESW,
  SizeAll,
  No
};

// A pointer shape made by a window system; destroy it after the windows that show it.
class Cursor {
 public:
  virtual ~Cursor() = default;
};

// Destroying the object destroys the window.
class Window {
 public:
  virtual ~Window() = default;

  virtual uint64_t Id() const = 0;
  virtual Window* Owner() const = 0;

  virtual void SetTitle(std::string_view utf8) = 0;
  virtual std::string Title() const = 0;
  // The picture the desktop shows for the window (task bar, switcher); straight alpha.
  virtual void SetIcon(const PixelBuffer& icon) = 0;
  // The pointer shape over the client area; null is the arrow.
  virtual void SetCursor(const Cursor* cursor) = 0;

  virtual Rect Bounds() const = 0;
  // Moves and sizes the client area; OnConfigure follows from the loop.
  virtual void SetBounds(const Rect& bounds) = 0;
  Point ScreenToClient(Point p) const { return {p.x - Bounds().x, p.y - Bounds().y}; }
  Point ClientToScreen(Point p) const { return {p.x + Bounds().x, p.y + Bounds().y}; }

  // Returns whether the window was visible before.
  virtual bool Show(bool visible) = 0;
  virtual bool IsVisible() const = 0;
  virtual void Raise() = 0;
  // A disabled window gets no input (the owner of a running modal dialog).
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;

  // Adds to the area the next paint redraws (clipped to the client area).
  virtual void Invalidate() = 0;
  virtual void InvalidateRect(const Rect& client) = 0;
  virtual std::vector<Rect> InvalidRects() const = 0;
  // Paints the invalid area now instead of on the loop's next turn.
  virtual void UpdateNow() = 0;

  virtual void SetFocus() = 0;
  virtual bool HasFocus() const = 0;

  // While a window holds the capture every pointer event goes to it, inside it or not.
  virtual void SetCapture() = 0;
  virtual void ReleaseCapture() = 0;
  virtual bool HasCapture() const = 0;

  // The window's client area as shown, straight alpha.
  virtual PixelBuffer Screenshot() const = 0;

  // Copies the rectangles of `source` (client coordinates, cut to the client area and the
  // source) to the same place on the window, replacing what was there: the present of a
  // renderer that draws into its own surface. A backend that cannot show pixels ignores it.
  virtual void Present(const Surface& source, const std::vector<Rect>& rects) {
    (void)source;
    (void)rects;
  }
};

// What a window system hands the event loop: its input, its paints and its way of waiting.
class EventSource {
 public:
  struct Dispatched {
    int events = 0;
    bool resetsIdle = false;  // real input (not a repeated pointer position, not a paint)
  };
  virtual ~EventSource() = default;
  // Delivers the input waiting now, without blocking.
  virtual Dispatched DispatchPending() = 0;
  // Paints every visible window with an invalid area; returns whether any was painted.
  virtual bool PaintPending() = 0;
  virtual bool HasPending() const = 0;
  // Blocks until input arrives, Wake is called or the clock reaches `deadlineMs`.
  virtual void Wait(std::optional<uint64_t> deadlineMs) = 0;
  // Ends a Wait; any thread.
  virtual void Wake() = 0;
};

class WindowSystem : public EventSource {
 public:
  virtual std::unique_ptr<Window> CreateWindow(const WindowOptions& options,
                                               WindowHandler& handler) = 0;
  virtual Clock& GetClock() = 0;
  // The union of the monitors, and the part not taken by panels and docks.
  virtual Rect VirtualScreen() const = 0;
  virtual Rect WorkArea() const = 0;
  // The longest time between the presses of a double-click, and the area the second press
  // must fall in, centred on the first.
  virtual uint32_t DoubleClickIntervalMs() const = 0;
  virtual Size DoubleClickArea() const = 0;
  // Pointer, keys and buttons as the backend last saw them.
  virtual Point PointerPosition() const = 0;
  virtual uint32_t Modifiers() const = 0;
  virtual uint32_t Buttons() const = 0;
  virtual bool IsKeyDown(uint16_t virtualKey) const = 0;
  // Moves the pointer to a screen position; the motion is reported like any other.
  virtual void WarpPointer(Point screen) = 0;
  virtual std::unique_ptr<Cursor> CreateCursor(StandardCursor shape) = 0;
  // A cursor from a picture (straight alpha) with its hot spot; null when the window system
  // cannot make one.
  virtual std::unique_ptr<Cursor> CreateCursor(const PixelBuffer& image, Point hotSpot) = 0;
};

}  // namespace ui
