// OSWindow.h: OSWindow, the window-system window behind one root window, over platform/ui
// (the X11 and the headless backends alike).
//
// It creates the renderer for its client area and the root window, turns the window system's
// events into calls on the root window (buttons with the press count and the system capture,
// moves, the wheel accumulator, keys and characters as key codes, focus, capture loss, size
// and move, close), brackets paints with the renderer's RenderStart and RenderFinish, runs a
// modal loop when the window is shown as a dialog, and offers IWindowOSServices to the root
// window. The rules that need no window system are in OSWindowCore.h.
//
// Life: the creator owns the object. The window ends (Destroy) on EndModal outside a modal
// loop, at the end of RunModalLoop or when the owner destroys it: the root window leaves the
// application's list and is detached, and the window-system window goes away; the object
// itself is freed by its owner only.
//
// Threads: the user-interface thread (the event loop's).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ui/EventLoop.h"
#include "platform/ui/Window.h"
#include "zq/app/OSWindowCore.h"
#include "zq/app/RootWindow.h"
#include "zq/app/WindowOSServices.h"
#include "zq/render/Renderer.h"

namespace ZQ {

class OSWindow : public ui::WindowHandler, public IWindowOSServices {
 public:
  // The idle timer's interval: the loop wakes about 30 times a second for an idle pass.
  static constexpr uint32_t kIdleTimerMs = 33;

  OSWindow(ui::WindowSystem& system, ui::EventLoop& loop, const ui::WindowOptions& options);
  ~OSWindow() override;
  OSWindow(const OSWindow&) = delete;
  OSWindow& operator=(const OSWindow&) = delete;

  // Creates the renderer of `rendererType` (kRendererOpenGL, kRenderer2D, kRendererPlaceholder),
  // starts the idle timer and creates the root window.
  ZQRESULT Initialize(int32_t rendererType);
  // Ends the window: the root window leaves the application and is detached.
  void Destroy();
  bool IsDestroyed() const { return m_window == nullptr; }

  const RCPtr<LRootWindow>& GetRootWindow() const { return m_root; }
  ui::Window* GetWindow() const { return m_window.get(); }
  const WheelAccumulator& GetWheel() const { return m_wheel; }
  const PressTracker& GetPresses() const { return m_presses; }
  int32_t GetModalResult() const { return m_modalResult; }

  // ---- ui::WindowHandler
  void OnPaint(ui::Window&, ui::Canvas&, const std::vector<ui::Rect>& dirty) override;
  void OnKey(ui::Window&, const ui::KeyEvent& key) override;
  void OnText(ui::Window&, const ui::TextEvent& text) override;
  void OnButton(ui::Window&, const ui::ButtonEvent& button) override;
  void OnMotion(ui::Window&, const ui::MotionEvent& motion) override;
  void OnLeave(ui::Window&) override;
  void OnWheel(ui::Window&, const ui::WheelEvent& wheel) override;
  void OnFocus(ui::Window&, bool focused) override;
  void OnCaptureLost(ui::Window&) override;
  void OnConfigure(ui::Window&, const ui::Rect& bounds) override;
  void OnClose(ui::Window&) override;

  // ---- IWindowOSServices
  ZQRESULT SetTitle(const WideString& title) override;
  ZQRESULT Invalidate() override;
  ZQRESULT InvalidateRect(const RectL& rect) override;
  ZQRESULT GetClientRect(RectL& out) override;
  PointT<int32_t> ScreenToClient(PointT<int32_t> screen) override;
  PointT<int32_t> ClientToScreen(PointT<int32_t> client) override;
  ZQRESULT SetClientRect(const RectL& rect) override;
  int32_t ShowWindow(bool show) override;
  ZQRESULT UpdateNow() override;
  ZQRESULT BringToTop() override;
  ZQRESULT SetTopMost(bool topMost) override;
  ZQRESULT EndModal(int32_t result) override;
  // -1 when the program quits during the loop (the owner is enabled again first).
  int32_t RunModalLoop() override;
  bool IsModal() const override { return m_modal; }
  bool IsActive() const override;
  bool HasFocus() const override;
  ZQRESULT SetFocus() override;
  CursorHandle SetCursor(CursorHandle cursor) override;
  PointT<int32_t> GetCursorPosition() override;
  // Warps the window system's pointer; while a press is captured the position the window
  // reports follows at once.
  void SetCursorPosition(PointT<int32_t> screen) override;
  uint32_t GetMouseButtons() override;
  uintptr_t GetHandle() const override;
  uintptr_t GetParentHandle() const override;
  void SetTextInputActive(bool, uint32_t) override {}
  void GetDpi(int32_t& x, int32_t& y) override;

  // The main window is the application's first root window.
  bool IsMainWindow() const;

 private:
  void Deliver(const std::function<void(LRootWindow&)>& call);
  // The application's window with this id, or null (none of its windows, or destroyed).
  static ui::Window* FindApplicationWindow(uint64_t id);
  // The owner window, null when it was one of the application's windows and has gone.
  ui::Window* Owner() const;
  bool Inside(PointT<int32_t> point) const;

  ui::WindowSystem& m_system;
  ui::EventLoop& m_loop;
  // The owner window as given, and its id: an owner that is one of the application's windows
  // may be destroyed while this one lives, so it is found again by id before each use.
  ui::Window* m_owner;
  uint64_t m_ownerId;
  bool m_ownerIsApplications;
  std::unique_ptr<ui::Window> m_window;
  RCPtr<LRenderer> m_renderer;
  RCPtr<LRenderContextInfo> m_context;
  RCPtr<LRootWindow> m_root;
  ui::EventLoop::TimerId m_timer = 0;
  PointT<int32_t> m_lastMouse{0, 0};
  uint32_t m_pressedButtons = 0;
  PressTracker m_presses;
  WheelAccumulator m_wheel;
  bool m_modal = false;
  bool m_endModal = false;
  int32_t m_modalResult = 0;
  CursorHandle m_cursor = 0;
  ui::Rect m_lastBounds{0, 0, 0, 0};
};

}  // namespace ZQ
