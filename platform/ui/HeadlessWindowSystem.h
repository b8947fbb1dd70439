// The headless window system: windows are memory surfaces on an imaginary screen, input is
// injected by the caller, and the clock is the caller's ManualClock.
//
// Injected input is queued with the clock's time and delivered by the event loop, routed as
// a display server would: pointer events to the window holding the capture, else to the
// topmost visible window under the pointer; keys and text to the focused window. A press on
// a window that does not have the focus gives it the focus first (click to focus). Disabled
// windows get nothing. When the loop waits with a timer pending, the clock jumps to it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Window.h"

namespace ui {

struct HeadlessOptions {
  Rect virtualScreen{0, 0, 1920, 1080};
  Rect workArea{0, 0, 1920, 1040};
  uint32_t doubleClickIntervalMs = 500;
  Size doubleClickArea{4, 4};
};

class HeadlessWindow;

class HeadlessWindowSystem final : public WindowSystem {
 public:
  explicit HeadlessWindowSystem(ManualClock& clock, HeadlessOptions options = {});
  // Every window it created must have been destroyed.
  ~HeadlessWindowSystem() override;

  // WindowSystem
  std::unique_ptr<Window> CreateWindow(const WindowOptions& options,
                                       WindowHandler& handler) override;
  Clock& GetClock() override { return m_clock; }
  Rect VirtualScreen() const override { return m_options.virtualScreen; }
  Rect WorkArea() const override { return m_options.workArea; }
  uint32_t DoubleClickIntervalMs() const override { return m_options.doubleClickIntervalMs; }
  Size DoubleClickArea() const override { return m_options.doubleClickArea; }
  Point PointerPosition() const override { return m_pointer; }
  uint32_t Modifiers() const override { return m_keyboard.Modifiers(); }
  uint32_t Buttons() const override { return m_buttons; }
  bool IsKeyDown(uint16_t virtualKey) const override { return m_keyboard.IsDown(virtualKey); }
  void WarpPointer(Point screen) override { InjectMotion(screen); }
  std::unique_ptr<Cursor> CreateCursor(StandardCursor shape) override;
  std::unique_ptr<Cursor> CreateCursor(const PixelBuffer& image, Point hotSpot) override;

  // EventSource
  Dispatched DispatchPending() override;
  bool PaintPending() override;
  bool HasPending() const override;
  void Wait(std::optional<uint64_t> deadlineMs) override;
  void Wake() override;

  // Injection (any thread). Positions are screen coordinates.
  void InjectMotion(Point screen);
  void InjectButton(MouseButton button, bool pressed);
  // `notches` events of kWheelNotch each (negative: towards the user, or left).
  void InjectWheel(int notches, WheelAxis axis = WheelAxis::Vertical);
  // One event of any delta, as a smooth-scrolling device sends.
  void InjectWheelDelta(int delta, WheelAxis axis = WheelAxis::Vertical);
  // A key going down or up; give the sided code for modifiers (kVkRightShift) or the generic
  // one for the left key.
  void InjectKey(uint16_t virtualKey, bool down);
  // Text, one event per code point (an unpaired half of a surrogate pair is one too).
  void InjectText(std::u16string_view text);
  // Another program took the keyboard: the focused window loses the focus, keys come up.
  void InjectDeactivate();
  // The user pressed the close button of the window's frame.
  void InjectClose(const Window& window);

  // Windows from bottom to top of the stacking order.
  std::vector<Window*> Windows() const;
  // The pixels the window's Present copied so far (what a renderer sent to the screen).
  uint64_t PresentedPixels(const Window& window) const;

 private:
  friend class HeadlessWindow;
  struct Pending {
    uint64_t timeMs;
    std::function<bool(uint64_t timeMs)> deliver;  // returns whether it resets idle
  };

  void Enqueue(std::function<bool(uint64_t timeMs)> deliver);
  HeadlessWindow* Find(uint64_t id) const;
  HeadlessWindow* WindowAt(Point screen) const;
  HeadlessWindow* PointerTarget() const;
  bool CanReceive(const HeadlessWindow* window) const;
  bool DeliverMotion(Point screen, uint64_t timeMs);
  bool DeliverButton(MouseButton button, bool pressed, uint64_t timeMs);
  bool DeliverWheel(int delta, WheelAxis axis);
  bool DeliverKey(uint16_t virtualKey, bool down, uint64_t timeMs);
  bool DeliverText(char32_t character);
  void UpdateHover(HeadlessWindow* under);

  // Called by the windows.
  void Register(HeadlessWindow* window);
  void Unregister(HeadlessWindow* window);
  void SetFocus(HeadlessWindow* window);
  void SetCapture(HeadlessWindow* window);
  void ReleaseCapture(HeadlessWindow* window);
  void Raise(HeadlessWindow* window);
  void Hidden(HeadlessWindow* window);
  void Paint(HeadlessWindow* window);

  ManualClock& m_clock;
  HeadlessOptions m_options;

  mutable std::mutex m_queueLock;
  std::condition_variable m_wakeup;
  std::deque<Pending> m_queue;  // guarded by m_queueLock
  bool m_woken = false;         // guarded by m_queueLock

  // Loop thread only from here on.
  uint64_t m_nextId = 1;
  std::vector<HeadlessWindow*> m_stack;  // bottom to top
  uint64_t m_focus = 0;
  uint64_t m_capture = 0;
  uint64_t m_hover = 0;
  Point m_pointer{-1, -1};
  uint32_t m_buttons = 0;
  KeyboardState m_keyboard;
  ClickTracker m_clicks;
};

}  // namespace ui
