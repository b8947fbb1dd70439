/*
 * Connects one native window to the framework's root window: native events come in through the
 * On... handlers and are passed to the LRootWindow, which calls back through the window services
 * further down. Initialize must follow construction, since until it has made the renderer, context
 * and root window the handlers have nothing to deliver to. Any delivered call may end the window
 * through Destroy, so code that continues afterwards works on held references or checks m_window
 * again. The press tracker, last mouse position and button bits are shared by the mouse handlers
 * and the cursor and button queries. RunModalLoop and EndModal cooperate through the modal flags.
 */
#include "zq/app/OSWindow.h"

#include "zq/app/FrameworkApp.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace ZQ {

namespace {

PointT<int32_t> ToPoint(ui::Point p) {
  return {p.x, p.y};
}

}  // namespace

// The owner's id is kept beside its pointer so that an owner among the application's windows can
// later be looked up instead of dereferenced. FindApplicationWindow reads m_ownerId here, so that
// member must be initialised before m_ownerIsApplications.
OSWindow::OSWindow(ui::WindowSystem& system, ui::EventLoop& loop, const ui::WindowOptions& options)
    : m_system(system),
      m_loop(loop),
      m_owner(options.owner),
      m_ownerId(options.owner != nullptr ? options.owner->Id() : 0),
      m_ownerIsApplications(options.owner != nullptr &&
                            FindApplicationWindow(m_ownerId) == options.owner) {
  // The window gets this object as its event handler straight away. An event arriving before
  // Initialize finds m_root null and is not delivered.
  m_window = system.CreateWindow(options, *this);
  // Starting point for OnConfigure, which compares new bounds with these to tell a resize from a
  // move.
  m_lastBounds = m_window->Bounds();
}

OSWindow::~OSWindow() {
  Destroy();
}

ZQRESULT OSWindow::Initialize(int32_t rendererType) {
  // GetClientRect leaves its argument untouched when it fails or the size is negative, so the
  // renderer then starts with a 1 by 1 area.
  RectL client{0, 0, 1, 1};
  GetClientRect(client);
  m_renderer = LRenderer::Create(rendererType, client, m_window.get());
  // The callback is empty: the timer serves only to wake the event loop at a regular interval.
  m_timer = m_loop.StartTimer(kIdleTimerMs, [] {});
  m_renderer->InitRenderContextInfo(client, m_window.get(), false, m_context);
  m_root = RCPtr<LRootWindow>(new LRootWindow(m_renderer, this));
  m_root->SetDistributor(NotificationDistributorRCPtr(m_root.Get()));
  // Registration gives the window its index. The first OSWindow initialised while the list is
  // empty becomes the main window, which IsMainWindow and OnClose rely on.
  if (g_FrameworkApp != nullptr) g_FrameworkApp->AddRootWindow(m_root);
  const ui::Rect bounds = m_window->Bounds();
  const ui::Rect screen = m_system.VirtualScreen();
  m_root->SetMonitorRect(RectL{bounds.x, bounds.y, bounds.width, bounds.height},
                         RectL{screen.x, screen.y, screen.width, screen.height});
  return 0;
}

// May be called repeatedly: each part is tested or simply reset to null. EndModal, RunModalLoop
// and the destructor can therefore all end up here for the same window.
void OSWindow::Destroy() {
  if (m_timer != 0) {
    m_loop.StopTimer(m_timer);
    m_timer = 0;
  }
  if (!m_root.IsNull()) {
    // The local reference keeps the root window alive through RemoveRootWindow, which drops the
    // list's reference, and through Detach.
    const RCPtr<LRootWindow> root = m_root;
    if (g_FrameworkApp != nullptr) g_FrameworkApp->RemoveRootWindow(root.Get());
    root->Detach();
    m_root = nullptr;
  }
  // The context and renderer were created for the native window, so they are released before it.
  m_context = nullptr;
  m_renderer = nullptr;
  m_window.reset();
}

bool OSWindow::IsMainWindow() const {
  if (m_root.IsNull() || g_FrameworkApp == nullptr) return false;
  const auto& windows = g_FrameworkApp->GetRootWindowList();
  return !windows.empty() && windows.front().Get() == m_root.Get();
}

// Entry point for most events into the root window; without one the event is dropped. After it
// returns m_window may be null, so a caller that goes on must test it, as OnButton does before
// releasing the capture.
void OSWindow::Deliver(const std::function<void(LRootWindow&)>& call) {
  if (m_root.IsNull()) return;
  const RCPtr<LRootWindow> root = m_root;  // the call may end the window
  call(*root);
}

// Takes client coordinates and excludes the right and bottom edges: in a window 800 wide, x = 799
// is inside and x = 800 is not.
bool OSWindow::Inside(PointT<int32_t> point) const {
  if (m_window == nullptr) return false;
  const ui::Rect bounds = m_window->Bounds();
  return point.x >= 0 && point.y >= 0 && point.x < bounds.width && point.y < bounds.height;
}

// ---------------------------------------------------------------- events

void OSWindow::OnPaint(ui::Window&, ui::Canvas&, const std::vector<ui::Rect>& dirty) {
  if (m_root.IsNull() || m_context.IsNull()) return;
  // Held for the paint: a control's drawing may end this window (Destroy drops the members).
  const RCPtr<LRootWindow> root = m_root;
  const RCPtr<LRenderer> renderer = m_renderer;
  const RCPtr<LRenderContextInfo> context = m_context;
  // Two regions are kept apart: taken is what the framework invalidated, while clip adds what the
  // system asked for and serves as the context's update region.
  Region taken;
  root->TakeDirtyRegion(taken);
  Region& clip = context->GetUpdateRegion();
  clip.Clear();
  clip.AppendRects(taken);
  // The system's rectangles carry a size but Union takes edges, so 10, 20 with size 30 by 40 is
  // added as 10, 20, 40, 60.
  for (const ui::Rect& r : dirty) clip.Union(r.x, r.y, r.x + r.width, r.y + r.height);
  renderer->RenderStart(context);
  // The whole window when the system asked for all of it; otherwise what the framework
  // invalidated (the renderer's kept image covers the rest).
  const RectT<int32_t>& viewport = context->GetViewport();
  int32_t l = 0, t = 0, r = 0, b = 0;
  // True only when the region is a single rectangle equal to the viewport, such as 0, 0 to 800,
  // 600 in an 800 by 600 window. OnConfigure keeps the viewport at the window's size, without
  // which this test would fail after a resize.
  const bool whole = clip.GetRectCount() == 1 && clip.GetBounds(&l, &t, &r, &b) &&
                     l == viewport.x && t == viewport.y && r - l == viewport.width &&
                     b - t == viewport.height;
  try {
    root->Paint(whole ? clip : taken);
  } catch (...) {
    // The bracket is closed whatever the drawing did: a context left open would make every
    // later RenderStart fail as reentered. The drawing's exception goes on.
    if (m_window != nullptr) {
      // An exception from RenderFinish is swallowed here so that it cannot replace the drawing's
      // own, which the outer throw passes on.
      try {
        renderer->RenderFinish(context);
      } catch (...) {
      }
    }
    throw;
  }
  // A window ended by its own paint has nothing left to present to; the renderer and its
  // context go with the references held here.
  if (m_window == nullptr) return;
  renderer->RenderFinish(context);
}

void OSWindow::OnKey(ui::Window&, const ui::KeyEvent& key) {
  // Keys without a framework code are dropped. Key events carry no character; that comes
  // separately through OnText.
  const std::optional<KeyCode> code = KeyCodeOfKey(key);
  if (!code) return;
  Deliver([&](LRootWindow& root) {
    root.DispatchKey(RCPtr<LKeyParam>(new LKeyParam(*code, 1)));
  });
}

void OSWindow::OnText(ui::Window&, const ui::TextEvent& text) {
  const std::optional<KeyCode> code = KeyCodeOfText(text);
  if (!code) return;
  Deliver([&](LRootWindow& root) {
    root.DispatchKey(RCPtr<LKeyParam>(new LKeyParam(*code, 1, text.character)));
  });
}

void OSWindow::OnButton(ui::Window&, const ui::ButtonEvent& button) {
  const PointT<int32_t> point = ToPoint(button.position);
  const uint32_t bit = ButtonBitOf(button.button);
  const uint32_t modifiers = MouseModifierBits(button.modifiers);
  // The position and the button bits are updated before delivery, so a handler that asks
  // GetCursorPosition or GetMouseButtons during a capture sees the state this event produced.
  m_lastMouse = point;
  if (button.action == ui::ButtonAction::Release) {
    m_pressedButtons &= ~bit;
    if (m_root.IsNull()) return;
    // The tracker is told of the release first, but the capture is given up only after the root
    // window has handled the event. That handler may destroy the window, hence the second test of
    // m_window.
    const bool release = m_presses.Release(Inside(point), button.buttons);
    Deliver([&](LRootWindow& root) { root.OnMouseButton(1, int32_t(bit), modifiers, point, 0); });
    if (release && m_window != nullptr) m_window->ReleaseCapture();
    return;
  }
  // A press when no control has the focus gives the window the keyboard focus first.
  if (m_window != nullptr && !m_window->HasFocus()) m_window->SetFocus();
  m_pressedButtons |= bit;
  if (m_root.IsNull()) return;
  if (m_presses.Press() && m_window != nullptr) m_window->SetCapture();
  // The root window's action codes are 0 for a press, 1 for a release and 2 for a double click. A
  // double click takes the same capture and button path as a press.
  const int32_t action = button.action == ui::ButtonAction::DoubleClick ? 2 : 0;
  Deliver([&](LRootWindow& root) { root.OnMouseButton(action, int32_t(bit), modifiers, point, 0); });
}

void OSWindow::OnMotion(ui::Window&, const ui::MotionEvent& motion) {
  const PointT<int32_t> point = ToPoint(motion.position);
  if (m_window != nullptr) {
    // Example: the pointer enters a focused window and the capture is taken. It then leaves with
    // no button down, the capture is given up, and that last move still reaches the root window
    // with a point outside the client area. With a button held, the capture stays, so a drag
    // continues beyond the edge.
    if (m_presses.IsCaptured()) {
      // Give the capture up once the pointer is out with no button down.
      if (motion.buttons == 0 && !Inside(point)) {
        // The tracker is cleared before the native release, so an OnCaptureLost raised by that
        // call finds it already up to date.
        m_presses.CaptureLost();
        m_window->ReleaseCapture();
      }
    } else if (m_window->HasFocus() && Inside(point)) {
      // Holding the capture over the client area brings the first move outside it, so the
      // root window can clear its hover control.
      m_presses.SetCaptured(true);
      m_window->SetCapture();
    }
  }
  m_lastMouse = point;
  const uint32_t modifiers = MouseModifierBits(motion.modifiers);
  Deliver([&](LRootWindow& root) { root.OnMouseMove(point, modifiers, 0); });
}

void OSWindow::OnWheel(ui::Window&, const ui::WheelEvent& wheel) {
  const int32_t axis = wheel.axis == ui::WheelAxis::Horizontal ? 1 : 0;
  const std::optional<int32_t> direction = m_wheel.Add(wheel.delta, axis);
  // When m_wheel gives no direction for this event, nothing is delivered and the last mouse
  // position stays as it was.
  if (!direction) return;
  const PointT<int32_t> point = ToPoint(wheel.position);
  m_lastMouse = point;
  const uint32_t modifiers = MouseModifierBits(wheel.modifiers);
  Deliver([&](LRootWindow& root) { root.OnMouseWheel(point, modifiers, *direction); });
}

void OSWindow::OnFocus(ui::Window&, bool focused) {
  if (focused) {
    Deliver([](LRootWindow& root) { root.OnFocusIn(); });
    return;
  }
  // Losing the focus ends the capture before the root window hears of it, so a handler of
  // OnFocusOut that asks for the pointer gets a fresh reading.
  if (m_presses.IsCaptured()) {
    m_presses.CaptureLost();
    if (m_window != nullptr) m_window->ReleaseCapture();
  }
  Deliver([](LRootWindow& root) { root.OnFocusOut(); });
}

void OSWindow::OnLeave(ui::Window&) {
  Deliver([](LRootWindow& root) { root.OnMouseLeave(); });
}

void OSWindow::OnCaptureLost(ui::Window&) {
  // m_pressedButtons needs no reset here, because GetMouseButtons reads the system again once
  // there is no capture.
  m_presses.CaptureLost();
  Deliver([](LRootWindow& root) { root.OnCaptureLost(); });
}

void OSWindow::OnConfigure(ui::Window&, const ui::Rect& bounds) {
  const ui::Rect old = m_lastBounds;
  // Stored even without a root window, so the next comparison starts from the real bounds.
  m_lastBounds = bounds;
  if (m_root.IsNull()) return;
  // Size and position are tested separately. A change from 0, 0, 800, 600 to 10, 0, 800, 600 runs
  // only the second block, while a drag of the left edge runs both.
  if (bounds.width != old.width || bounds.height != old.height) {
    int32_t width = bounds.width;
    int32_t height = bounds.height;
    m_root->OnResized(width, height);
    m_root->MarkWindowRectStale();
    if (!m_context.IsNull()) m_context->SetViewport(RectT<int32_t>{0, 0, width, height});
  }
  if (bounds.x != old.x || bounds.y != old.y) {
    m_root->MarkWindowRectStale();
    const ui::Rect screen = m_system.VirtualScreen();
    m_root->SetMonitorRect(RectL{bounds.x, bounds.y, bounds.width, bounds.height},
                           RectL{screen.x, screen.y, screen.width, screen.height});
  }
}

void OSWindow::OnClose(ui::Window&) {
  // Nothing is destroyed directly here. The exit request is posted, so it is handled in a later
  // idle pass and not inside this native event; the other path asks the root window to close.
  switch (ChooseCloseAction(!m_root.IsNull(), IsMainWindow())) {
    case CloseAction::PostExitRequest:
      GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
      break;
    case CloseAction::RequestClose:
      Deliver([](LRootWindow& root) { root.RequestClose(); });
      break;
    case CloseAction::Ignore:
      break;
  }
}

// ---------------------------------------------------------------- services

ZQRESULT OSWindow::SetTitle(const WideString& title) {
  if (m_window == nullptr) return E_FAIL;
  m_window->SetTitle(title.ToOther().GetString());
  return 0;
}

ZQRESULT OSWindow::Invalidate() {
  // Without a window there is nothing to repaint, and that counts as success, unlike in SetTitle
  // or UpdateNow.
  if (m_window != nullptr) m_window->Invalidate();
  return 0;
}

ZQRESULT OSWindow::InvalidateRect(const RectL& rect) {
  if (m_window != nullptr) m_window->InvalidateRect(ui::Rect{rect.x, rect.y, rect.width, rect.height});
  return 0;
}

ZQRESULT OSWindow::GetClientRect(RectL& out) {
  if (m_window == nullptr) return E_FAIL;
  const ui::Rect bounds = m_window->Bounds();
  // Reports success but leaves out unchanged, so callers should preset it as Initialize does.
  if (bounds.width < 0 || bounds.height < 0) return 0;
  out = RectL{0, 0, bounds.width, bounds.height};
  return 0;
}

PointT<int32_t> OSWindow::ScreenToClient(PointT<int32_t> screen) {
  if (m_window == nullptr) return screen;
  return ToPoint(m_window->ScreenToClient(ui::Point{screen.x, screen.y}));
}

PointT<int32_t> OSWindow::ClientToScreen(PointT<int32_t> client) {
  if (m_window == nullptr) return client;
  return ToPoint(m_window->ClientToScreen(ui::Point{client.x, client.y}));
}

ZQRESULT OSWindow::SetClientRect(const RectL& rect) {
  if (m_window == nullptr) return E_FAIL;
  m_window->SetBounds(ui::Rect{rect.x, rect.y, rect.width, rect.height});
  return 0;
}

int32_t OSWindow::ShowWindow(bool show) {
  if (m_window == nullptr) return 0;
  return m_window->Show(show) ? 1 : 0;
}

ZQRESULT OSWindow::UpdateNow() {
  if (m_window == nullptr) return E_FAIL;
  // Invalidating first makes the immediate paint cover the whole window, not just the parts
  // already marked.
  m_window->Invalidate();
  m_window->UpdateNow();
  return 0;
}

ZQRESULT OSWindow::BringToTop() {
  if (m_window == nullptr) return E_FAIL;
  m_window->Raise();
  return 0;
}

ZQRESULT OSWindow::SetTopMost(bool /*topMost*/) {
  if (m_window == nullptr) return E_FAIL;
  m_window->Raise();
  return 0;
}

// During a modal loop this only records the result and raises the flag; RunModalLoop then enables
// the owner, moves the focus and destroys the window in that order. Outside one, the window is
// destroyed at once.
ZQRESULT OSWindow::EndModal(int32_t result) {
  if (m_modal) {
    m_modalResult = result;
    m_endModal = true;
    m_modal = false;
    return 0;
  }
  m_modalResult = result;
  Destroy();
  return 0;
}

int32_t OSWindow::RunModalLoop() {
  if (m_window == nullptr) return -1;
  m_modal = true;
  m_endModal = false;
  // An owner among the application's windows may have gone, and may go during the loop: it is
  // found by its id, before and after.
  ui::Window* owner = Owner();
  // With two modal windows over the same owner, the inner one finds it already disabled and leaves
  // enabling it to the outer one.
  if (owner != nullptr && owner->IsEnabled()) {
    owner->SetEnabled(false);
  } else {
    owner = nullptr;  // not ours to enable again
  }
  m_window->SetEnabled(true);
  if (!m_window->IsVisible()) m_window->Show(true);
  // The loop runs until EndModal raises its flag or the window is destroyed by other means.
  const ui::EventLoop::ModalEnd end = m_loop.RunModal(
      [this] { return !m_endModal && m_window != nullptr; },
      [](int count) {
        if (g_FrameworkApp == nullptr) return false;
        // Only the first pass, count 0, sends the idle notification. From count 2 on the answer is
        // false even if OnIdle wants more, so idle work cannot keep the modal loop busy without
        // end.
        return g_FrameworkApp->OnIdle(count == 0) && count < 2;
      });
  // Whatever ended the loop, the owner takes input again (when it is still there) and the flag
  // is down.
  m_modal = false;
  // The owner may have closed during the loop, so the old pointer is replaced by a new lookup
  // before it is used.
  if (owner != nullptr) owner = Owner();
  if (owner != nullptr) owner->SetEnabled(true);
  if (end == ui::EventLoop::ModalEnd::Quit) return -1;
  // The focus goes back to the owner only if this window still has it, so a window the user has
  // since switched to keeps it. The owner is enabled beforehand so that it can accept the focus,
  // and the test comes before Destroy, which would make it false.
  const bool active = m_window != nullptr && m_window->HasFocus();
  if (active && owner != nullptr) owner->SetFocus();
  const int32_t result = m_modalResult;
  Destroy();
  return result;
}

bool OSWindow::IsActive() const {
  return m_window != nullptr && m_window->HasFocus();
}

bool OSWindow::HasFocus() const {
  return m_window != nullptr && m_window->HasFocus();
}

ZQRESULT OSWindow::SetFocus() {
  if (m_window == nullptr) return E_FAIL;
  m_window->SetFocus();
  return 0;
}

CursorHandle OSWindow::SetCursor(CursorHandle cursor) {
  // The unchanged cursor is also the previous one, so the return value means the same on both
  // paths and the native call is saved.
  if (cursor == m_cursor) return cursor;
  const CursorHandle previous = m_cursor;
  m_cursor = cursor;
  if (m_window != nullptr) m_window->SetCursor(reinterpret_cast<const ui::Cursor*>(cursor));
  return previous;
}

PointT<int32_t> OSWindow::GetCursorPosition() {
  // During a capture the last event's position is used, which matches the event being handled;
  // otherwise the system is asked and the answer remembered.
  if (m_presses.IsCaptured() || m_window == nullptr) return m_lastMouse;
  m_lastMouse = ToPoint(m_window->ScreenToClient(m_system.PointerPosition()));
  return m_lastMouse;
}

void OSWindow::SetCursorPosition(PointT<int32_t> screen) {
  if (m_window == nullptr) return;
  const ui::Point point{screen.x, screen.y};
  m_system.WarpPointer(point);
  // Recorded at once, so that GetCursorPosition gives the new place during a capture without
  // waiting for a motion event.
  m_lastMouse = ToPoint(m_window->ScreenToClient(point));
}

uint32_t OSWindow::GetMouseButtons() {
  if (m_presses.IsCaptured()) return m_pressedButtons;
  m_pressedButtons = m_system.Buttons();
  return m_pressedButtons;
}

// Searches by id because a stored pointer could refer to a window that has gone. Windows already
// destroyed and root windows served by another class are skipped; id 0 stands for no window.
ui::Window* OSWindow::FindApplicationWindow(uint64_t id) {
  if (g_FrameworkApp == nullptr || id == 0) return nullptr;
  for (const RCPtr<LRootWindow>& root : g_FrameworkApp->GetRootWindowList()) {
    auto* os = dynamic_cast<OSWindow*>(root->GetOSWindow());
    if (os != nullptr && os->m_window != nullptr && os->m_window->Id() == id) {
      return os->m_window.get();
    }
  }
  return nullptr;
}

// An owner outside the application's list cannot be looked up, so its stored pointer is returned
// and that owner has to outlive its use here.
ui::Window* OSWindow::Owner() const {
  return m_ownerIsApplications ? FindApplicationWindow(m_ownerId) : m_owner;
}

uintptr_t OSWindow::GetHandle() const {
  return m_window != nullptr ? uintptr_t(m_window->Id()) : 0;
}

uintptr_t OSWindow::GetParentHandle() const {
  // Kept from construction, so it stays the same after the owner has closed; 0 means there was no
  // owner.
  return uintptr_t(m_ownerId);
}

void OSWindow::GetDpi(int32_t& x, int32_t& y) {
  // A fixed 96 on both axes, which is 100 percent scaling on Windows, independent of the monitor.
  x = 96;
  y = 96;
}

}  // namespace ZQ
