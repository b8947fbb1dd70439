// The application's windows: the main window, root windows for descriptors and for existing
// controls (dialogs and popups), the main window's placement.
#include <algorithm>
#include <climits>
#include <cmath>

#include "panel/Application.h"
#include "panel/Text.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "zq/base/Exception.h"

namespace ZQ {

namespace {

// LoadMainWindowPlacement and SaveMainWindowPlacement match these keys to values by position, so
// the order x, y, width, height must stay the same here and in both functions. A renamed key makes
// an already stored placement count as missing.
constexpr const char16_t* kPlacementKeys[4] = {u"MainWindow.X", u"MainWindow.Y",
                                               u"MainWindow.Width", u"MainWindow.Height"};

// Cuts the fraction toward zero and saturates, since converting an out-of-range double to int32_t
// is undefined in C++. 99.9 gives 99 and 3e9 gives INT32_MAX. The tests are written negated so
// that NaN, which fails every comparison, leaves at the first one with INT32_MIN.
int32_t Truncate(double value) {
  if (!(value > -2147483648.0)) return INT32_MIN;
  if (!(value < 2147483647.0)) return INT32_MAX;
  return int32_t(value);
}

// The program's icon, from the embedded image ICON_PNG.
void SetProgramIcon(OSWindow& window) {
  const std::span<const uint8_t> data = ui::FindResource(u"GDIPLUS", u"ICON_PNG");
  // A missing image or window is not an error: the window just goes without this icon, and its
  // creation carries on.
  if (data.empty() || window.GetWindow() == nullptr) return;
  const ui::PngImage icon = ui::DecodePng(data.data(), data.size());
  if (icon.Ok()) window.GetWindow()->SetIcon(icon.pixels);
}

// Limits a client size by the descriptor's own minimum and maximum sizes (those that refer to
// the control itself; a maximum of 0 is no limit).
void ConstrainBy(const LLayoutDescriptor& layout, int32_t& width, int32_t& height) {
  // The minimum is applied before the maximum, so the maximum wins when the two conflict: with
  // minimum 300, maximum 200 and value 250, the value rises to 300 and then drops to 200. Relative
  // limits are skipped because their number is not a plain size.
  auto apply = [](const LLayoutDescriptor::SizeLimitRule& min,
                  const LLayoutDescriptor::SizeLimitRule& max, int32_t& value) {
    if (!min.relative && min.absolute > 0) value = std::max(value, Truncate(min.absolute));
    if (!max.relative && max.absolute > 0) value = std::min(value, Truncate(max.absolute));
  };
  apply(layout.minimumX, layout.maximumX, width);
  apply(layout.minimumY, layout.maximumY, height);
}

WindowRect ToWindowRect(const RectL& r) {
  return {r.x, r.y, r.width, r.height};
}

}  // namespace

// Brings a 64-bit coordinate back into int32_t range by clamping, where a plain cast would wrap to
// an unrelated position.
int32_t SaturateToInt32(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Moves the window without changing its size. On a screen from 0 to 1920, a window at x 1800 with
// width 400 would end at 2200, so x becomes 1920 - 400 = 1520. The right and bottom tests come
// last and therefore decide for a window larger than the screen.
WindowRect KeepOnScreen(WindowRect window, const WindowRect& screen) {
  // The edges are summed in 64 bits because position plus size can exceed int32_t when the
  // coordinates come from a settings file or a skin.
  const int64_t right = int64_t(screen.x) + screen.width;
  const int64_t bottom = int64_t(screen.y) + screen.height;
  if (window.x < screen.x) window.x = screen.x;
  if (window.y < screen.y) window.y = screen.y;
  if (int64_t(window.x) + window.width > right) window.x = SaturateToInt32(right - window.width);
  if (int64_t(window.y) + window.height > bottom) {
    window.y = SaturateToInt32(bottom - window.height);
  }
  return window;
}

// Prefers the active root window and falls back to the first one in the list. The result is null
// when there is no root window or when its OS services are not an OSWindow. The pointer is
// borrowed, so callers use it at once and do not store it.
OSWindow* LApplication::OwnerWindow() const {
  const RCPtr<LRootWindow> active = GetActiveFrameworkWindow();
  const RCPtr<LRootWindow> owner =
      !active.IsNull()
          ? active
          : (GetRootWindowList().empty() ? RCPtr<LRootWindow>() : GetRootWindowList()[0]);
  if (owner.IsNull()) return nullptr;
  return dynamic_cast<OSWindow*>(owner->GetOSWindow());
}

// The placement is all or nothing: one missing key, an unopened settings file or a size that is
// not positive gives nullopt, and CreateMainWindow then keeps the descriptor's rectangle.
std::optional<WindowRect> LApplication::LoadMainWindowPlacement() const {
  const int32_t file = GetSettingsHandle(1);
  if (file == 0) return std::nullopt;
  int32_t values[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // Existence is tested separately because 0 is a valid x or y, so GetInt's default of 0 could
    // not tell a missing key from a stored one.
    if (!m_settings->KeyExists(file, WideString(kPlacementKeys[i]))) return std::nullopt;
    m_settings->GetInt(file, WideString(kPlacementKeys[i]), 0, &values[i]);
  }
  // Just the sizes are tested. Negative positions pass, as they are normal on a monitor left of or
  // above the primary one.
  if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
  return WindowRect{values[0], values[1], values[2], values[3]};
}

void LApplication::SaveMainWindowPlacement() {
  // The bounds are read from the live window, so this has to run before m_mainWindow is reset;
  // Shutdown keeps that order.
  if (m_mainWindow == nullptr || m_mainWindow->GetWindow() == nullptr) return;
  const int32_t file = GetSettingsHandle(1);
  if (file == 0) return;
  const ui::Rect r = m_mainWindow->GetWindow()->Bounds();
  const int32_t values[4] = {r.x, r.y, r.width, r.height};
  for (int i = 0; i < 4; ++i) m_settings->SetInt(file, WideString(kPlacementKeys[i]), values[i]);
}

ZQRESULT LApplication::CreateMainWindow(int32_t rendererType) {
  LControlFactory* factory = GetControlFactory();
  const RCPtr<LControlDescriptor> descriptor =
      factory != nullptr ? factory->GetControlDescriptor(GetMainControlName())
                         : RCPtr<LControlDescriptor>();
  // An unknown control name or a descriptor without layout throws, while a window the platform
  // cannot make is reported as E_FAIL further down.
  if (descriptor.IsNull() || descriptor->GetLayoutDescriptor().IsNull()) {
    ThrowNullPointer(Here("ZQ::LApplication::CreateMainWindow"), "Invalid Control Name");
  }
  const LLayoutDescriptor& layout = *descriptor->GetLayoutDescriptor();
  WindowRect rect{Truncate(layout.positionX.absolute), Truncate(layout.positionY.absolute),
                  Truncate(layout.sizeX.absolute), Truncate(layout.sizeY.absolute)};
  WindowRect bounds = ToWindowRect(GetWorkArea());
  // A stored placement replaces the descriptor's rectangle and is checked against the whole
  // virtual screen, so a window left on a second monitor can return there. Without one, the work
  // area is the bound.
  if (const std::optional<WindowRect> stored = LoadMainWindowPlacement()) {
    rect = *stored;
    bounds = ToWindowRect(GetVirtualScreenRect());
  }
  rect = PlaceMainWindow(rect, bounds, [&](int32_t& w, int32_t& h) { ConstrainBy(layout, w, h); });

  ui::WindowOptions options;
  options.title = ToUtf8(GetCompanyName());
  // A size of zero or less is raised to 1 so that the platform is asked for a real window.
  options.bounds = ui::Rect{rect.x, rect.y, std::max(1, rect.width), std::max(1, rect.height)};
  m_mainWindow = std::make_unique<OSWindow>(m_platform.system, m_platform.loop, options);
  if (m_mainWindow->GetWindow() == nullptr) {
    // Other methods take a non-null m_mainWindow as a sign that there is a main window, so a
    // failed one is dropped at once.
    m_mainWindow.reset();
    return E_FAIL;
  }
  SetProgramIcon(*m_mainWindow);
  return m_mainWindow->Initialize(rendererType);
}

// A missing factory becomes a null descriptor, so this case ends in the same exception as an
// unknown name, thrown by the overload below.
RCPtr<LRootWindow> LApplication::CreateRootWindow(const WideString& name, bool unowned,
                                                  bool systemMenu, bool minimizeBox,
                                                  bool maximizeBox) {
  LControlFactory* factory = GetControlFactory();
  return CreateRootWindow(
      factory != nullptr ? factory->GetControlDescriptor(name) : RCPtr<LControlDescriptor>(),
      unowned, systemMenu, minimizeBox, maximizeBox);
}

// Builds the window, gives it a control made from the descriptor and stores it in m_windows. A
// null descriptor throws; later failures return an empty pointer, and the local unique_ptr then
// destroys the unfinished window.
RCPtr<LRootWindow> LApplication::CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor,
                                                  bool unowned, bool /*systemMenu*/,
                                                  bool /*minimizeBox*/, bool /*maximizeBox*/) {
  if (descriptor.IsNull()) {
    ThrowNullPointer(Here("ZQ::LApplication::CreateRootWindow"), "Control descriptor is null");
  }
  OSWindow* owner = OwnerWindow();
  // A root window must already exist even for an unowned window; `unowned` just keeps it from
  // being passed on as owner and makes the new window non-modal.
  if (owner == nullptr) return {};
  ui::WindowOptions options;
  WideString title;
  if (!descriptor->GetStringTable().IsNull())
    descriptor->GetStringTable()->GetString(u"LABEL", title);
  options.title = ToUtf8(title);
  RectL rect{0, 0, 1, 1};
  ComputeRootWindowRect(descriptor->GetLayoutDescriptor().Get(), rect);
  const WindowRect placed = KeepOnScreen(ToWindowRect(rect), ToWindowRect(GetVirtualScreenRect()));
  options.bounds =
      ui::Rect{placed.x, placed.y, std::max(1, placed.width), std::max(1, placed.height)};
  options.owner = unowned ? nullptr : owner->GetWindow();
  options.modal = !unowned;
  // Initialize is expected to add exactly one root window to the list. Its return value is not
  // looked at; the count taken here is what tells success from failure afterwards.
  const size_t before = GetRootWindowList().size();
  auto window = std::make_unique<OSWindow>(m_platform.system, m_platform.loop, options);
  if (window->GetWindow() == nullptr) return {};
  SetProgramIcon(*window);
  window->Initialize(GetRendererType());
  if (GetRootWindowList().size() != before + 1) return {};
  const RCPtr<LRootWindow> root = window->GetRootWindow();
  const ControlRCPtr control =
      GetControlFactory()->CreateRootControl(descriptor, RCPtr<LControlRootWindow>(root.Get()));
  if (control.IsNull()) {
    root->RequestEndModal(0);
    return {};
  }
  // A control whose size limits refer to other controls (its children, say) is laid out first,
  // and the window takes the size the layout gave it.
  const RCPtr<LLayoutDescriptor>& rules = descriptor->GetLayoutDescriptor();
  if (!rules.IsNull() && (rules->minimumX.relative || rules->minimumY.relative ||
                          rules->maximumX.relative || rules->maximumY.relative)) {
    // The pending layouts have to run before the control's bounds are read, or the window would
    // take a size from before the layout.
    root->ProcessPendingLayouts(0x7FFFFFFF);
    const PointT<int32_t> origin = root->GetClientOrigin();
    const RectD& laidOut = control->GetBounds();
    // Rounds to the nearest pixel, where Truncate alone would cut 199.6 to 199, and keeps each
    // side at least 1. The position stays at the current client origin.
    root->SetWindowRect(RectL{origin.x, origin.y, std::max(1, Truncate(std::round(laidOut.width))),
                              std::max(1, Truncate(std::round(laidOut.height)))});
  }
  root->SetRootControl(control);
  const RectL now = root->GetWindowRect();
  // The layout may have enlarged the window since the first placement, so it is fitted to the
  // screen again, and moved only if that changes something.
  const WindowRect kept = KeepOnScreen(ToWindowRect(now), ToWindowRect(GetVirtualScreenRect()));
  if (kept != ToWindowRect(now)) root->SetWindowRect(RectL{kept.x, kept.y, kept.width, kept.height});
  // From here m_windows owns the OS window. Without this it would be destroyed on return, under
  // the root window just handed to the caller.
  m_windows.push_back(std::move(window));
  return root;
}

void LApplication::ReleaseClosedWindows() {
  // Only between the outer loop's turns: inside a nested run (a dialog's or a message box's
  // loop) an ended window may still be in its own event handler further down the stack (a
  // popup whose click closed it and opened the dialog), or in its modal loop.
  if (m_platform.loop.RunDepth() > 1) return;
  // Both conditions are needed: a destroyed window whose modal loop has not returned yet must
  // survive until a later idle pass.
  std::erase_if(m_windows, [](const std::unique_ptr<OSWindow>& window) {
    return window->IsDestroyed() && !window->IsModal();
  });
}

bool LApplication::OnIdle(bool sendIdle) {
  // The framework's idle work goes first, so a window it closes can be released in the same pass.
  // Releasing windows does not affect the answer about more work.
  const bool more = LFrameworkApp::OnIdle(sendIdle);
  ReleaseClosedWindows();
  return more;
}

// Returns the new window's index in the root window list, or the negative E_FAIL. With two root
// windows open, the new one gets index 2. An unowned call throws for a null control or one without
// a descriptor, while an owned call with a null control returns E_FAIL.
int32_t LApplication::CreateWindowForControl(const ControlRCPtr& control, bool unowned,
                                             bool /*systemMenu*/, bool /*minimizeBox*/,
                                             bool /*maximizeBox*/) {
  const size_t before = GetRootWindowList().size();
  if (unowned && (control.IsNull() || control->GetControlDescriptor().IsNull())) {
    ThrowNullPointer(Here("ZQ::LApplication::CreateWindowForControl"),
                     "Control descriptor is null");
  }
  if (control.IsNull()) return E_FAIL;
  OSWindow* owner = OwnerWindow();
  if (owner == nullptr) return E_FAIL;
  const RectD& b = control->GetBounds();
  // The control's bounds are taken as client coordinates of the owner and converted to screen
  // coordinates, so an owner is needed even for an unowned popup.
  const PointT<int32_t> origin =
      owner->ClientToScreen({int32_t(std::lround(b.x)), int32_t(std::lround(b.y))});
  const WindowRect placed =
      KeepOnScreen({origin.x, origin.y, std::max(1, int32_t(std::lround(b.width))),
                    std::max(1, int32_t(std::lround(b.height)))},
                   ToWindowRect(GetVirtualScreenRect()));
  ui::WindowOptions options;
  options.title = ToUtf8(control->GetLabelText());
  options.bounds = ui::Rect{placed.x, placed.y, placed.width, placed.height};
  options.owner = unowned ? nullptr : owner->GetWindow();
  options.modal = !unowned;
  auto window = std::make_unique<OSWindow>(m_platform.system, m_platform.loop, options);
  if (window->GetWindow() == nullptr) return E_FAIL;
  SetProgramIcon(*window);
  window->Initialize(GetRendererType());
  // As in CreateRootWindow, the list's growth by one is the test of success, and it also backs the
  // index returned below.
  if (GetRootWindowList().size() != before + 1) return E_FAIL;
  window->GetRootWindow()->SetRootControl(control);
  m_windows.push_back(std::move(window));
  return int32_t(before);
}

// Blocks until the modal loop ends and returns its result, or the negative error if no window was
// made. CreateWindowForControl stores the window as its last step, so m_windows.back() is the one
// just created; nothing that could add a window may come between the two.
int32_t LApplication::RunModal(const ControlRCPtr& control, bool systemMenu) {
  // The owner is disabled by the window's modal loop while it runs (OSWindow).
  const int32_t index = CreateWindowForControl(control, false, systemMenu, false, false);
  if (index < 0) return index;
  // The window object stays until the next idle pass of the outer loop: the caller may be a
  // handler of a window that has ended too.
  return m_windows.back()->RunModalLoop();
}

int32_t LApplication::ShowPopup(const ControlRCPtr& control, bool systemMenu, bool minimizeBox,
                                bool maximizeBox) {
  return CreateWindowForControl(control, true, systemMenu, minimizeBox, maximizeBox);
}

}  // namespace ZQ
