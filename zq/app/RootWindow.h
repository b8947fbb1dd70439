// RootWindow.h: LRootWindow, the framework side of one operating-system window.
//
// It owns the window's top control (the root control) and what belongs to the window as a
// whole: the renderer, the dirty region accumulated since the last paint, the DPI and the
// monitor rectangle, the pending-layout list, the end-modal request and a notification queue
// (its target is the window itself, so notifications posted to it, such as those of the
// window's hot keys, reach the window's clients on idle). Mouse, key and focus routing to the
// controls is the input root's (zq/control/InputRoot.h); this class answers its questions
// about the OS window (activity, modality, buttons, cursor, focus across windows). The operating-system window (OSWindow.h) creates it,
// calls its entry points and is reached back through IWindowOSServices; once the OS window is
// detached every operation that needs it does nothing.
//
// Lifetime: the root control holds the window and the window holds the root control. Detach
// (the OS window's destruction) closes the root control, which breaks the cycle.
//
// Threads: the user-interface thread. The dirty region has its own lock (a paint may take it
// while another thread's invalidation adds to it).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "zq/app/WindowOSServices.h"
#include "zq/control/Control.h"
#include "zq/control/ControlHost.h"
#include "zq/control/InputRoot.h"
#include "zq/controls/Dialog.h"
#include "zq/notification/NotificationQueue.h"
#include "zq/render/Renderer.h"
#include "zq/system/GlobalHotKeyManager.h"
#include "zq/system/KeyParam.h"
#include "zq/system/Region.h"

namespace ZQ {

class LRootWindow : public LInputRootWindow, public LNotificationQueue, public IModalRootWindow {
 public:
  // The most layouts one idle step runs beyond those pending when it starts: layouts that keep
  // scheduling each other go on in the next step instead of holding the thread.
  static constexpr int32_t kExtraLayoutsPerPass = 1024;

  LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* os);
  ~LRootWindow() override;

  // The OS window is going away: forget it and install no root control.
  void Detach();
  IWindowOSServices* GetOSWindow() const { return m_os; }
  const RCPtr<LRenderer>& GetRenderer() const { return m_renderer; }

  // ---- Root control.
  // A root control of that name from the current skin (none for the empty name), installed.
  ZQRESULT CreateRootControl(const WideString& name);
  // Closes the old root control and installs `control` (may be null) filling the client area.
  ZQRESULT SetRootControl(const ControlRCPtr& control);
  RCPtr<LControl> GetRootControl() const override { return m_rootControl; }

  // ---- Geometry, scale, invalidation.
  // The client area on the screen, refreshed from the OS window when there is one.
  RectL GetWindowRect() const override;
  void SetWindowRect(const RectL& rect) override;
  PointT<int32_t> GetClientOrigin() const override;
  void SetTitle(const WideString& title) override;
  void SetMonitorRect(const RectL& window, const RectL& monitor);
  const RectL& GetMonitorRect() const { return m_monitorRect; }
  // Fits a proposed client size to the root control's layout and limits; true when changed.
  bool ConstrainClientSize(int32_t& width, int32_t& height);
  // The application's UI scale times the mean DPI over 96.
  float GetScaleFactor() const override;
  void OnDPIChanged(int32_t dpiX, int32_t dpiY);
  // Adds the part of the rectangle inside the client area to the dirty region.
  void InvalidateRect(const RectL& rect) override;
  void InvalidateAll();
  // Moves the dirty region into `out` (emptied first).
  void TakeDirtyRegion(Region& out);
  bool IsDirty() const;
  void MarkWindowRectStale() { m_windowRectStale = true; }
  void OnResized(int32_t width, int32_t height);
  // Draws the root control over the region's bounds, inside the OS window's paint bracket.
  // Nothing without a root control or with an empty region.
  void Paint(const Region& region);
  // Draws the control and then the controls it deferred (those drawn above everything).
  void DrawControl(const ControlRCPtr& control, const Region& region, bool nested);

  // ---- Layout, modal end, close.
  void ScheduleLayout(const RCPtr<LControl>& control) override;
  // The list's length after the request; E_INVALIDARG for a null control.
  int32_t ScheduleLayoutCounted(const RCPtr<LControl>& control);
  // Runs pending layouts in request order, at most `limit`; returns how many ran.
  int32_t ProcessPendingLayouts(int32_t limit);
  size_t GetPendingLayoutCount() const { return m_pendingLayouts.size(); }
  ZQRESULT RequestEndModal(int32_t result) override;
  // The window's close command: Close with 2 on a dialog root control (its handlers may veto),
  // else an end request with result 0.
  virtual void RequestClose();
  // ---- Modal dialogs (IModalRootWindow).
  RCPtr<LControlRootWindow> FindOwnerRootWindow() const override;
  void SetModalChild(const RCPtr<LControlRootWindow>& child) override { m_modalChild = child; }
  RCPtr<LControlRootWindow> GetModalChild() const override { return m_modalChild; }
  // The OS window's modal loop; E_FAIL without an OS window.
  int32_t RunModalLoop() override;
  ZQRESULT UpdateNow() override;
  // One idle step: the hover control's tool tip once the hover has settled, pending layouts,
  // the window's notification queue (with NID_IDLE when asked), then a pending end-modal
  // request. True when more work was done.
  bool OnIdle(bool sendIdle);

  // The application's root window (searched from the last) whose OS window is this one's
  // parent; null without one or without an OS window.
  RCPtr<LRootWindow> GetParentRootWindow() const;
  // Text input follows the focus: switched on only for the control that has the focus.
  void SetTextInputActive(bool active, const ControlRCPtr& control, uint32_t extra);

  // ---- What the input root asks of the OS window.
  // 0 without an OS window; else the OS window's while it is active, else the application's.
  uint32_t GetMouseButtons() const override;
  PointT<int32_t> GetCursorPosition() const override;
  uint32_t GetModifierKeys() const override;
  CursorHandle SetCursor(CursorHandle cursor) override;

 protected:
  bool IsInputActive() const override { return m_os != nullptr && m_os->IsActive(); }
  bool IsModalWindow() const override { return m_os != nullptr && m_os->IsModal(); }
  void FocusOtherWindow(const RCPtr<LControlRootWindow>& window) override;

 private:
  RCPtr<LRenderer> m_renderer;
  IWindowOSServices* m_os;
  mutable PointT<int32_t> m_clientOrigin{0, 0};
  mutable int32_t m_clientWidth = 1024;
  mutable int32_t m_clientHeight = 768;
  ControlRCPtr m_rootControl;
  LControl::DeferredList m_deferred;  // shared by every DrawControl, emptied around each
  mutable std::mutex m_dirtyLock;
  Region m_dirty;  // guarded by m_dirtyLock
  bool m_windowRectStale = false;
  bool m_endRequested = false;
  int32_t m_endResult = 0;
  RectL m_monitorRect{0, 0, 0, 0};
  mutable int32_t m_dpiX = 0;
  mutable int32_t m_dpiY = 0;
  std::vector<ControlRCPtr> m_pendingLayouts;
  RCPtr<LControlRootWindow> m_modalChild;
  // The hover control the tool tip was last decided for (compared, never used).
  const LControl* m_toolTipHover = nullptr;
};

}  // namespace ZQ
