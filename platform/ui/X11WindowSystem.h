// The X11 window system (Xlib): real windows on the display named by DISPLAY or given.
//
// Windows draw into cairo surfaces whose pixels live in shared memory with the X server
// (MIT-SHM, or a plain buffer sent with XPutImage when the server is remote); a paint presents
// only its dirty rectangles. An expose is answered from the surface without a paint.
//
// Input is routed as the headless backend routes it: pointer events to the window holding the
// capture (an active pointer grab), else to the window under the pointer; keys and text to the
// focused window; disabled windows get nothing; a press on a window without the focus gives it
// the focus. X11's implicit grab during a press is not the capture: without SetCapture,
// pointer events outside the client area are dropped, as they would be on the platform.
//
// The screen must offer 32-bit pixels with 8-bit red, green and blue (depth 24, or depth 32
// with alpha for per-pixel alpha windows); Open refuses any other display.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Clipboard.h"
#include "platform/ui/Window.h"

typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

namespace ui {

class X11Window;
class X11Clipboard;

struct X11Options {
  std::string display;  // empty: $DISPLAY
  bool useSharedMemory = true;
};

class X11WindowSystem final : public WindowSystem {
 public:
  // Null with `error` set when the display cannot be opened or is of an unusable kind. The
  // clock should be the machine's (SteadyClock): the loop waits on it in real time.
  static std::unique_ptr<X11WindowSystem> Open(Clock& clock, const X11Options& options,
                                               std::string& error);
  // Every window it created must have been destroyed.
  ~X11WindowSystem() override;

  // WindowSystem
  std::unique_ptr<Window> CreateWindow(const WindowOptions& options,
                                       WindowHandler& handler) override;
  Clock& GetClock() override { return m_clock; }
  Rect VirtualScreen() const override;
  Rect WorkArea() const override;
  uint32_t DoubleClickIntervalMs() const override { return m_doubleClickMs; }
  Size DoubleClickArea() const override { return m_doubleClickArea; }
  Point PointerPosition() const override { return m_pointer; }
  uint32_t Modifiers() const override { return m_keyboard.Modifiers(); }
  uint32_t Buttons() const override { return m_buttons; }
  bool IsKeyDown(uint16_t virtualKey) const override { return m_keyboard.IsDown(virtualKey); }
  void WarpPointer(Point screen) override;
  std::unique_ptr<Cursor> CreateCursor(StandardCursor shape) override;
  std::unique_ptr<Cursor> CreateCursor(const PixelBuffer& image, Point hotSpot) override;

  // EventSource
  Dispatched DispatchPending() override;
  bool PaintPending() override;
  bool HasPending() const override;
  void Wait(std::optional<uint64_t> deadlineMs) override;
  void Wake() override;

  // The CLIPBOARD selection, owned through a hidden window of this connection.
  Clipboard& SystemClipboard();

  // Whether a compositing manager runs: per-pixel alpha windows then get a 32-bit visual,
  // else a shape mask cut from their alpha.
  bool HasCompositor() const { return m_compositor; }
  bool UsesSharedMemory() const { return m_shm; }
  Display* NativeDisplay() const { return m_display; }

 private:
  friend class X11Window;
  friend class X11Clipboard;
  X11WindowSystem(Clock& clock, Display* display);

  bool Setup(const X11Options& options, std::string& error);
  void ReadDesktopSettings();
  X11Window* FindByHandle(unsigned long handle) const;
  X11Window* Find(uint64_t id) const;
  bool CanReceive(const X11Window* window) const;
  X11Window* PointerTarget(X11Window* reported, Point screen) const;
  bool Handle(XEvent& event);
  bool HandleKey(XEvent& event);
  bool HandleButton(XEvent& event);
  bool HandleMotion(XEvent& event);
  // Modifier keys from a keymap bit vector (32 bytes, a bit per key code).
  void SyncModifiers(const char* keys);

  // Called by the windows.
  void Register(X11Window* window);
  void Unregister(X11Window* window);
  // Moves the focus and tells the handlers; `askServer` false when the server moved it.
  void SetFocus(X11Window* window, bool askServer = true);
  void SetCapture(X11Window* window);
  void ReleaseCapture(X11Window* window);
  void Hidden(X11Window* window);
  void Paint(X11Window* window);

  Clock& m_clock;
  Display* m_display;
  int m_screen = 0;
  unsigned long m_root = 0;
  void* m_visual = nullptr;      // Visual* of opaque windows
  void* m_argbVisual = nullptr;  // Visual* of per-pixel alpha windows (with a compositor)
  unsigned long m_argbColormap = 0;
  bool m_compositor = false;
  bool m_shm = false;
  bool m_shape = false;
  void* m_inputMethod = nullptr;  // XIM, null when none could be opened
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  unsigned long m_helper = 0;    // hidden window: clipboard owner, time stamps
  unsigned long m_lastTime = 0;  // server time of the last event that carried one
  std::map<std::string, unsigned long> m_atoms;
  unsigned long Intern(const char* name);

  uint32_t m_doubleClickMs = 500;
  Size m_doubleClickArea{4, 4};

  uint64_t m_nextId = 1;
  std::vector<X11Window*> m_windows;  // in creation order
  uint64_t m_focus = 0;
  unsigned long m_focusSerial = 0;  // request serial of our last XSetInputFocus
  uint64_t m_capture = 0;
  uint64_t m_hover = 0;
  Point m_pointer{-1, -1};
  uint32_t m_buttons = 0;
  KeyboardState m_keyboard;
  ClickTracker m_clicks;
  std::unique_ptr<X11Clipboard> m_clipboard;
};

// The virtual-key code of an X keysym (the key's unshifted symbol), 0 for keys the framework
// has no code for.
uint16_t VirtualKeyFromKeysym(unsigned long keysym);

}  // namespace ui
