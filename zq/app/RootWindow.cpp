/*
 * Ties one tree of controls to one operating-system window: the controls' requests go out through
 * m_os, and window events come in as calls that resize, invalidate and paint the root control.
 * Invalidated rectangles gather in m_dirty until TakeDirtyRegion hands them over for painting.
 * Layout requests gather in m_pendingLayouts, and a request to end a modal loop is only recorded;
 * OnIdle works through both, with the notification queue between them. The client rectangle and
 * the DPI are cached in mutable members, so const getters can refresh them. Detach clears m_os,
 * and code that needs the OS window tests it first.
 */
#include "zq/app/RootWindow.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "zq/app/FrameworkApp.h"
#include "zq/control/Layout.h"

namespace ZQ {

namespace {

// Doubles on the way from integers clamp to +-2^52.
double Limit(double value) {
  constexpr double kLimit = 4503599627370496.0;
  return std::clamp(value, -kLimit, kLimit);
}

// Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3. NaN becomes 0, and the clamp
// comes before the cast because converting a double outside the int32_t range is undefined.
int32_t RoundToInt(double value) {
  if (std::isnan(value)) return 0;
  const double r = value < 0 ? std::ceil(value - 0.5) : std::floor(value + 0.5);
  return int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

}  // namespace

LRootWindow::LRootWindow(const RCPtr<LRenderer>& renderer, IWindowOSServices* os)
    : m_renderer(renderer), m_os(os) {
  SetHotKeyTarget(RCPtr<LNotificationReceiver>(GetPostingReceiver().Get()));
}

LRootWindow::~LRootWindow() = default;

void LRootWindow::Detach() {
  // Cleared before the root control closes, so whatever Close calls back into this window already
  // finds no OS window.
  m_os = nullptr;
  m_modalChild = nullptr;
  SetRootControl({});
  // SetRootControl emptied the list before closing the old control; anything scheduled during that
  // Close is dropped here, since each entry holds a reference to its control.
  m_pendingLayouts.clear();
  DetachAllClients();
  Shutdown();
}

// An empty name, no application or no skin manager leaves the control null. SetRootControl then
// closes the present root control and installs none, still returning 0, so the result alone does
// not tell whether a control was made.
ZQRESULT LRootWindow::CreateRootControl(const WideString& name) {
  ControlRCPtr control;
  if (!name.IsEmpty() && g_FrameworkApp != nullptr && g_FrameworkApp->GetSkinManager()) {
    control = g_FrameworkApp->GetSkinManager()->CreateRootControlByName(
        name, RCPtr<LControlRootWindow>(this));
  }
  return SetRootControl(control);
}

ZQRESULT LRootWindow::SetRootControl(const ControlRCPtr& control) {
  ClearInputState();
  // This is a bare address kept only for comparing. Resetting it makes a new control that happens
  // to be allocated at the same address count as a new hover.
  m_toolTipHover = nullptr;
  if (!m_rootControl.IsNull()) {
    m_pendingLayouts.clear();
    // The local reference keeps the old control alive through its own Close, while the member is
    // already null, so code reached from Close sees a window without a root control.
    const ControlRCPtr old = m_rootControl;
    m_rootControl = nullptr;
    old->Close();
    InstallHotKeys();  // no root control: no bindings
  }
  if (control.IsNull()) return 0;
  m_rootControl = control;
  InstallHotKeys();
  if (control->GetRootWindow().IsNull()) {
    control->SetRootWindow(RCPtr<LControlRootWindow>(this));
  } else if (control->GetRootWindow().Get() == this) {
    // Made for this window before it was installed: the idle requests of its controls found no
    // root control then and register now.
    control->OnRootWindowAttached();
  }
  // The root control fills the client area from its origin.
  LLayoutDescriptor::PositionRule position;
  // A zero offset and a size of 1.0 times the reference with nothing added make the control cover
  // the whole client area.
  position.anchor = 0.0f;
  position.referenceKind = 1;
  position.relative = 0.0f;
  position.absolute = 0.0;
  LLayoutDescriptor::SizeRule size;
  size.referenceKind = 1;
  size.relative = 1.0f;
  size.absolute = 0.0;
  if (!control->GetLayout().IsNull()) {
    control->SetLayoutPlacement(position, size, false, position, size, false);
  }
  // A focus that some control already holds is left alone. The root control takes it directly only
  // if the OS window has the focus; otherwise the OS window is asked to take the focus first.
  if (m_os != nullptr && GetFocusControl().IsNull()) {
    if (m_os->HasFocus()) {
      control->SetFocus(1);
    } else {
      m_os->SetFocus();
    }
  }
  const RectL rect = GetWindowRect();
  InvalidateRect(RectL{0, 0, rect.width, rect.height});
  return 0;
}

// The position is in screen coordinates, the size is that of the client area. If the OS query
// fails, or after Detach, the last known size is returned, which is 1024 by 768 until a query has
// succeeded.
RectL LRootWindow::GetWindowRect() const {
  if (m_os != nullptr) {
    RectL client{0, 0, m_clientWidth, m_clientHeight};
    if (m_os->GetClientRect(client) == 0) {
      m_clientWidth = client.width;
      m_clientHeight = client.height;
    }
    m_clientOrigin = m_os->ClientToScreen({0, 0});
  }
  return RectL{m_clientOrigin.x, m_clientOrigin.y, m_clientWidth, m_clientHeight};
}

void LRootWindow::SetWindowRect(const RectL& rect) {
  if (m_os == nullptr) return;
  // Compared with freshly read values, so a request for the rectangle the window already has
  // causes neither an OS call nor a repaint.
  const RectL current = GetWindowRect();
  if (current.x == rect.x && current.y == rect.y && current.width == rect.width &&
      current.height == rect.height) {
    return;
  }
  m_os->SetClientRect(rect);
  if (!m_rootControl.IsNull()) {
    const RectD& bounds = m_rootControl->GetBounds();
    const bool clip = !m_rootControl->GetLayout().IsNull() &&
                      m_rootControl->GetLayout()->clipToParent;
    m_rootControl->Invalidate(RectD{0.0, 0.0, bounds.width, bounds.height}, clip);
  }
}

PointT<int32_t> LRootWindow::GetClientOrigin() const {
  const RectL rect = GetWindowRect();
  return {rect.x, rect.y};
}

void LRootWindow::SetTitle(const WideString& title) {
  if (m_os != nullptr) m_os->SetTitle(title);
}

void LRootWindow::SetMonitorRect(const RectL& window, const RectL& monitor) {
  // Copied before the member is overwritten, because the application is told both the old and the
  // new rectangle.
  const RectL old = m_monitorRect;
  m_monitorRect = monitor;
  if (g_FrameworkApp != nullptr) g_FrameworkApp->OnMonitorRectChanged(window, old, monitor);
}

// Runs the root control's layout as if the client area had the proposed size, rounds the result
// outward to whole pixels, applies the size limits and rounds again. Without a root control or a
// layout the proposal stays untouched.
bool LRootWindow::ConstrainClientSize(int32_t& width, int32_t& height) {
  if (m_rootControl.IsNull() || m_rootControl->GetLayout().IsNull()) return false;
  LControlApplication* app = GetControlApplication();
  const RectL screen = app != nullptr ? app->GetVirtualScreenRect() : RectL{};
  const PointT<int32_t> origin = m_os != nullptr ? m_os->ClientToScreen({0, 0})
                                                 : PointT<int32_t>{0, 0};
  const PointT<int32_t> cursor = app != nullptr ? app->GetCursorPosition() : PointT<int32_t>{};
  // The layout is computed in client coordinates. With the client origin at (100, 50) on the
  // screen, the area starts at (-100, -50) and a cursor at (300, 250) becomes the fallback
  // position (200, 200).
  const RectD area{Limit(-double(origin.x)), Limit(-double(origin.y)), Limit(screen.width),
                   Limit(screen.height)};
  const PointD client{Limit(width), Limit(height)};
  const PointD fallback{Limit(double(cursor.x) - origin.x), Limit(double(cursor.y) - origin.y)};
  PointD position, size;
  ComputeLayoutPlacement(m_rootControl->GetLayout().Get(), nullptr, area, client, fallback,
                         GetScaleFactor(), position, size);
  RectD rect{position.x, position.y, size.x, size.y};
  RoundOut(rect);
  position = PointD{rect.x, rect.y};
  size = PointD{rect.width, rect.height};
  m_rootControl->ApplyMaximumSize(position, size);
  // The minimum is applied after the maximum, so it has the last word when the two conflict.
  m_rootControl->ApplyMinimumSize(position, size);
  rect = RectD{position.x, position.y, size.x, size.y};
  RoundOut(rect);
  // The limits can bring fractions back, hence the second rounding; a result below one pixel is
  // raised to 1.
  const int32_t w = std::max(1, RoundToInt(rect.width));
  const int32_t h = std::max(1, RoundToInt(rect.height));
  const bool changed = w != width || h != height;
  width = w;
  height = h;
  return changed;
}

float LRootWindow::GetScaleFactor() const {
  float scale = g_FrameworkApp != nullptr ? g_FrameworkApp->GetUIScale() : 1.0f;
  // A scale that is not above 0 (or not a number) would collapse every size.
  if (!(scale > 0.0f)) scale = 1.0f;
  if (m_os == nullptr) return scale;
  // The DPI is asked for once and then kept until OnDPIChanged replaces it. A failed query leaves
  // a value that is not positive, so the next call asks again.
  if (m_dpiX <= 0 || m_dpiY <= 0) {
    int32_t x = 0, y = 0;
    m_os->GetDpi(x, y);
    m_dpiX = x;
    m_dpiY = y;
  }
  // A failed DPI query counts as the standard 96.
  const int32_t dx = m_dpiX > 0 ? m_dpiX : 96;
  const int32_t dy = m_dpiY > 0 ? m_dpiY : 96;
  // Dividing the sum by 192 takes the mean of both axes and divides by 96 in one step: 120 and 120
  // DPI at a UI scale of 1.5 give 240 * 1.5 / 192 = 1.875.
  return float(double(dx + dy) * double(scale) / 192.0);
}

void LRootWindow::OnDPIChanged(int32_t dpiX, int32_t dpiY) {
  if (dpiX == m_dpiX && dpiY == m_dpiY) return;
  // Must be read before the new DPI is stored, because GetScaleFactor works from the cached pair
  // and the controls need both scales.
  const float oldScale = GetScaleFactor();
  m_dpiX = dpiX;
  m_dpiY = dpiY;
  if (!m_rootControl.IsNull()) m_rootControl->OnDPIChanged(oldScale, GetScaleFactor());
}

void LRootWindow::InvalidateRect(const RectL& rect) {
  const RectL window = GetWindowRect();
  // Edges are computed in 64 bits so that x + width cannot overflow. In a 100 by 100 client area,
  // {-10, 5, 50, 20} is cut to left 0, top 5, right 40, bottom 25 and passed on as {0, 5, 40, 20}.
  const int64_t left = std::max<int64_t>(rect.x, 0);
  const int64_t top = std::max<int64_t>(rect.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(rect.x) + rect.width, window.width);
  const int64_t bottom = std::min<int64_t>(int64_t(rect.y) + rect.height, window.height);
  if (right <= left || bottom <= top) return;
  {
    std::lock_guard<std::mutex> lock(m_dirtyLock);
    m_dirty.Union(int32_t(left), int32_t(top), int32_t(right), int32_t(bottom));
  }
  // The OS window is called after the lock is released, so a call back from it that touches the
  // dirty region does not deadlock.
  if (m_os != nullptr) {
    m_os->InvalidateRect(
        RectL{int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top)});
  }
}

void LRootWindow::InvalidateAll() {
  const RectL window = GetWindowRect();
  InvalidateRect(RectL{0, 0, window.width, window.height});
}

void LRootWindow::TakeDirtyRegion(Region& out) {
  // Done before the lock is taken: InvalidateAll ends in InvalidateRect, which locks the same
  // non-recursive mutex.
  if (m_windowRectStale) {
    m_windowRectStale = false;
    InvalidateAll();
  }
  std::lock_guard<std::mutex> lock(m_dirtyLock);
  out.Clear();
  out.AppendRects(m_dirty);
  m_dirty.Clear();
}

bool LRootWindow::IsDirty() const {
  std::lock_guard<std::mutex> lock(m_dirtyLock);
  return !m_dirty.IsEmpty();
}

void LRootWindow::OnResized(int32_t width, int32_t height) {
  if (!m_rootControl.IsNull()) m_rootControl->ParentResized(width, height);
}

void LRootWindow::Paint(const Region& region) {
  if (m_rootControl.IsNull() || region.IsEmpty() || m_renderer.IsNull()) return;
  const RectD& bounds = m_rootControl->GetBounds();
  RectD clip{0.0, 0.0, bounds.width, bounds.height};
  int32_t l = 0, t = 0, r = 0, b = 0;
  // Narrows the clip to the overlap of the region's bounds and the control's bounds. Where they do
  // not meet, the width or height becomes 0 instead of negative.
  if (region.GetBounds(&l, &t, &r, &b)) {
    const double left = std::max(double(l), 0.0);
    const double top = std::max(double(t), 0.0);
    const double right = std::min(double(r), bounds.width);
    const double bottom = std::min(double(b), bounds.height);
    clip = RectD{left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
  }
  const PointD origin = m_rootControl->GetRootPosition();
  m_renderer->PushClip(RectD{origin.x, origin.y, bounds.width, bounds.height}, clip, {}, false);
  // The renderer keeps the last frame: each dirty rectangle is cleared (not blended) first, so
  // translucent parts are drawn over nothing instead of over themselves again.
  for (const Region::Node* n = region.First(); n != nullptr; n = n->next) {
    // Dirty rectangles are shifted by the root control's position to match the origin just pushed:
    // with an origin of 10, a rectangle starting at 30 is filled from 20.
    m_renderer->FillRect(RectT<int32_t>{int32_t(n->left - origin.x), int32_t(n->top - origin.y),
                                        n->right - n->left, n->bottom - n->top},
                         ColorF(0u), false);
  }
  DrawControl(m_rootControl, region, false);
  m_renderer->PopState();
}

// Draw fills m_deferred with the controls to be drawn later. These are sorted and each is drawn by
// a recursive call, which may defer further controls, so a popup opened from a popup lands above
// it.
void LRootWindow::DrawControl(const ControlRCPtr& control, const Region& region, bool nested) {
  if (control.IsNull() || m_renderer.IsNull()) return;
  m_deferred.clear();
  const bool unclipped = control.Get() != m_rootControl.Get() &&
                         !control->GetLayout().IsNull() && !control->GetLayout()->clipToParent;
  control->Draw(*m_renderer, region, m_deferred, unclipped);
  // Controls drawn above everything (open drop-downs, popups), by their Z order; equal orders
  // keep the order they were found in. The list is copied: the nested draws reuse it.
  LControl::DeferredList deferred = std::move(m_deferred);
  // A moved-from list has no content to rely on, so it is emptied explicitly before the nested
  // draws fill it again.
  m_deferred.clear();
  std::stable_sort(deferred.begin(), deferred.end(),
                   [](const ControlRCPtr& a, const ControlRCPtr& b) {
                     // A control without a layout sorts as order 0.
                     const int32_t za = a->GetLayout().IsNull() ? 0 : a->GetLayout()->zOrder;
                     const int32_t zb = b->GetLayout().IsNull() ? 0 : b->GetLayout()->zOrder;
                     return za < zb;
                   });
  for (const ControlRCPtr& d : deferred) {
    // The origin is the parent's content origin: the control's root position less its own
    // place in the parent; the clip is the control's bounds there.
    const PointD root = d->GetRootPosition();
    const RectD& b = d->GetBounds();
    // A control at root position (120, 80) whose bounds start at (20, 30) gets the origin (100,
    // 50). Rounding keeps that origin on whole pixels.
    const double ox = std::round(root.x - b.x);
    const double oy = std::round(root.y - b.y);
    m_renderer->PushClip(RectD{ox, oy, b.width, b.height}, b, {}, false);
    DrawControl(d, region, nested);
    m_renderer->PopState();
  }
  m_deferred.clear();
}

void LRootWindow::ScheduleLayout(const RCPtr<LControl>& control) {
  ScheduleLayoutCounted(control);
}

int32_t LRootWindow::ScheduleLayoutCounted(const RCPtr<LControl>& control) {
  if (control.IsNull()) return E_INVALIDARG;
  // Only a repeat of the newest entry is merged: requests A, A leave one entry, while A, B, A
  // leave three and lay out A twice.
  if (!m_pendingLayouts.empty() && m_pendingLayouts.back().Get() == control.Get()) {
    return int32_t(m_pendingLayouts.size());
  }
  m_pendingLayouts.push_back(control);
  return int32_t(m_pendingLayouts.size());
}

int32_t LRootWindow::ProcessPendingLayouts(int32_t limit) {
  int32_t done = 0;
  while (done < limit && !m_pendingLayouts.empty()) {
    // The entry is copied and removed before it runs, because UpdateLayout may schedule more
    // layouts or empty the list. New entries run in this same loop as long as the limit allows.
    const ControlRCPtr control = m_pendingLayouts.front();
    m_pendingLayouts.erase(m_pendingLayouts.begin());
    control->UpdateLayout();
    ++done;
  }
  return done;
}

ZQRESULT LRootWindow::RequestEndModal(int32_t result) {
  if (m_os == nullptr) return E_FAIL;
  // Only recorded here; OnIdle ends the loop later. A second request before then replaces the
  // result of the first.
  m_endRequested = true;
  m_endResult = result;
  return 0;
}

void LRootWindow::RequestClose() {
  if (m_os == nullptr) return;
  if (auto* dialog = dynamic_cast<LDialog*>(m_rootControl.Get())) {
    // Holds the dialog while Close runs, even if one of its handlers replaces the root control and
    // drops the window's reference.
    const ControlRCPtr keep(dialog);
    dialog->Close(2);
    return;
  }
  RequestEndModal(0);
}

RCPtr<LControlRootWindow> LRootWindow::FindOwnerRootWindow() const {
  return RCPtr<LControlRootWindow>(GetParentRootWindow().Get());
}

int32_t LRootWindow::RunModalLoop() {
  if (m_os == nullptr) return E_FAIL;
  // Keeps this window alive until the modal loop returns, whatever is released inside it.
  const RCPtr<LRootWindow> keep(this);
  return m_os->RunModalLoop();
}

ZQRESULT LRootWindow::UpdateNow() {
  return m_os != nullptr ? m_os->UpdateNow() : E_FAIL;
}

namespace {

// The control whose tool tip shows for `control`: itself when it has a text, else, when it
// uses its parent's, the parent's answer; null when the text found is empty.
ControlRCPtr ToolTipOwner(const ControlRCPtr& control) {
  ControlRCPtr c = control;
  while (!c.IsNull()) {
    if (!c->GetToolTipText().IsEmpty()) return c;
    if (!c->UsesParentToolTip()) return {};
    c = c->GetParent();
  }
  return {};
}

}  // namespace

bool LRootWindow::OnIdle(bool sendIdle) {
  // A new hover control (not while the mouse is captured) shows its tool tip; moving away hid
  // the old one already.
  const ControlRCPtr hover = GetControlUnderMouse();
  if (hover.Get() != m_toolTipHover) {
    // Recorded even while the mouse is captured, so releasing the capture over the same control
    // does not bring up its tool tip afterwards.
    m_toolTipHover = hover.Get();
    if (!hover.IsNull() && GetCaptureControl().IsNull()) {
      const ControlRCPtr owner = ToolTipOwner(hover);
      if (!owner.IsNull()) ShowToolTipFor(owner);
    }
  }
  // The layouts pending now, and a bounded number that they schedule in turn.
  const int64_t limit = int64_t(m_pendingLayouts.size()) + kExtraLayoutsPerPass;
  const int32_t layouts = ProcessPendingLayouts(int32_t(std::min<int64_t>(limit, INT32_MAX)));
  const bool more = ProcessNotifications(sendIdle);
  if (m_endRequested && m_os != nullptr) {
    // Cleared before the call, so a request made during EndModal survives for the next step.
    // Ending comes last, after this step's layouts and notifications have had their turn.
    m_endRequested = false;
    m_os->EndModal(m_endResult);
  }
  return layouts > 0 || more;
}

RCPtr<LRootWindow> LRootWindow::GetParentRootWindow() const {
  if (m_os == nullptr || g_FrameworkApp == nullptr) return {};
  const uintptr_t parent = m_os->GetParentHandle();
  if (parent == 0) return {};
  const std::vector<RCPtr<LRootWindow>>& windows = g_FrameworkApp->GetRootWindowList();
  // The test happens before the decrement, so index 0 is still visited and an empty list ends at
  // once without wrapping.
  for (size_t i = windows.size(); i-- > 0;) {
    IWindowOSServices* os = windows[i]->GetOSWindow();
    if (os != nullptr && os->GetHandle() == parent) return windows[i];
  }
  return {};
}

void LRootWindow::SetTextInputActive(bool active, const ControlRCPtr& control, uint32_t extra) {
  if (m_os == nullptr) return;
  // Switching off always goes through, whichever control asks.
  if (!active || (!control.IsNull() && control->HasFocus())) m_os->SetTextInputActive(active, extra);
}

void LRootWindow::FocusOtherWindow(const RCPtr<LControlRootWindow>& window) {
  auto* other = dynamic_cast<LRootWindow*>(window.Get());
  if (other != nullptr && other->GetOSWindow() != nullptr) other->GetOSWindow()->SetFocus();
}

uint32_t LRootWindow::GetMouseButtons() const {
  if (m_os == nullptr) return 0;
  if (m_os->IsActive()) return m_os->GetMouseButtons();
  return g_FrameworkApp != nullptr ? g_FrameworkApp->GetMouseButtons() : 0;
}

PointT<int32_t> LRootWindow::GetCursorPosition() const {
  if (m_os == nullptr) return {0, 0};
  if (m_os->IsActive()) return m_os->GetCursorPosition();
  if (g_FrameworkApp == nullptr) return {0, 0};
  // The application reports a screen position, which is converted to this window's client
  // coordinates.
  return m_os->ScreenToClient(g_FrameworkApp->GetCursorPosition());
}

uint32_t LRootWindow::GetModifierKeys() const {
  LControlApplication* app = GetControlApplication();
  if (app == nullptr) return 0;
  uint32_t bits = 0;
  // Each key held sets its own bit, so all three together give 1 + 8 + 0x40 = 0x49.
  if (app->QueryKeyState(0x11)) bits |= 1;
  if (app->QueryKeyState(0x10)) bits |= 8;
  if (app->QueryKeyState(0x12)) bits |= 0x40;
  return bits;
}

CursorHandle LRootWindow::SetCursor(CursorHandle cursor) {
  if (m_os == nullptr) return 0;
  LInputRootWindow::SetCursor(cursor);
  // The OS window gets the cursor read back from the base class, not the argument, so both hold
  // the same one.
  return m_os->SetCursor(GetCursor());
}

}  // namespace ZQ
