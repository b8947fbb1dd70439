/*
 * Sets up, runs and takes down the application object. The constructor installs it as the
 * process-wide application and control host, and the destructor removes the same links. The window
 * list is the state the rest depends on: OSWindow adds and removes entries, index 0 is the main
 * window, and the status bar, active window, idle pass, skin change and exit code all read it.
 * CompleteStartup paints the main window and hands control to the concrete class's message loop,
 * while OnIdle delivers queued notifications. Shutdown can release the services before
 * destruction, and the destructor copes with members that are already null.
 */
#include "zq/app/FrameworkApp.h"

#include <algorithm>
#include <exception>

#include "zq/app/RootWindow.h"
#include "zq/base/Exception.h"
#include "zq/control/FontText.h"
#include "zq/controls/StatusBar.h"
#include "zq/controls/TextBox.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/render/Font.h"
#include "zq/system/AutoBusyCursor.h"

namespace ZQ {

LFrameworkApp* g_FrameworkApp = nullptr;
RCPtr<LStatusBar> g_MainStatusBar;

namespace {

// Virtual keys of the mouse buttons.
constexpr uint32_t kVkLButton = 0x01;
constexpr uint32_t kVkRButton = 0x02;
constexpr uint32_t kVkMButton = 0x04;

constexpr char16_t kCurrentSkinIndex[] = u"CurrentSkinIndex";

// The first status bar of the tree, depth first; null without one.
RCPtr<LStatusBar> FirstStatusBar(const ControlRCPtr& control) {
  if (control.IsNull()) return {};
  // A status bar that is not created yet is passed over, but its children are still searched like
  // those of any other control.
  if (auto* bar = dynamic_cast<LStatusBar*>(control.Get()); bar != nullptr && bar->IsCreated()) {
    return RCPtr<LStatusBar>(bar);
  }
  for (const ControlRCPtr& child : control->GetChildren().GetChildren()) {
    if (RCPtr<LStatusBar> found = FirstStatusBar(child); !found.IsNull()) return found;
  }
  return {};
}

// Whether the control is in the tree under root (closed controls have left their parents).
bool InTree(const LControl* control, const LControl* root) {
  while (control != nullptr && control != root) control = control->GetParent().Get();
  // The climb stops either at root or past the top of the tree, so a control that is still
  // non-null means root was reached. Root itself counts as inside, and a null root gives false.
  return control != nullptr && root != nullptr;
}

// Falls back to the built-in text when there is no table or the table lacks the id, so the error
// box in CompleteStartup has wording even without string resources.
WideString FrameworkString(const RCPtr<LStringTable>& table, const char16_t* id,
                           const char16_t* fallback) {
  WideString text;
  if (!table.IsNull() && table->GetString(id, text)) return text;
  return WideString(fallback);
}

}  // namespace

LFrameworkApp::LFrameworkApp(std::unique_ptr<LControlFactory> factory, IAppSkinManager* skins,
                             const RCPtr<LStringTable>& frameworkStrings,
                             const WideString& commandLine)
    : m_factory(std::move(factory)),
      m_skins(skins),
      m_commandLine(commandLine),
      m_frameworkStrings(frameworkStrings) {
  g_FrameworkApp = this;
  SetControlApplication(this);
  const RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
  m_hotKeys = RCPtr<LGlobalHotKeyManager>(new LGlobalHotKeyManager(
      RCPtr<LNotificationReceiver>(center->GetPostingReceiver().Get())));
  m_clipboard = LClipboard::Create();
  // Text boxes share this one clipboard object. Shutdown and the destructor compare against it
  // before clearing the link, so a clipboard installed later by someone else stays in place.
  SetTextBoxClipboard(m_clipboard);
  if (m_skins != nullptr) m_skinStrings = m_skins->GetSkinStrings();
  // Label texts are measured, and fonts take their line height, ascent and descent, with the
  // first root window's renderer (none until one opens: a font asks again next time).
  SetMeasurementRendererSource([this]() -> LMeasurementRenderer* {
    if (m_rootWindows.empty()) return nullptr;
    return m_rootWindows.front()->GetRenderer().Get();
  });
  SetFontMetricsSource([this](const LFont& font, int32_t& height, int32_t& ascent,
                              int32_t& descent) -> ZQRESULT {
    if (m_rootWindows.empty() || m_rootWindows.front()->GetRenderer().IsNull()) return E_FAIL;
    return m_rootWindows.front()->GetRenderer()->GetFontMetrics(font, &height, &ascent, &descent);
  });
}

LFrameworkApp::~LFrameworkApp() {
  // The registrations are gone already: the client part drops them when the last outside
  // reference goes (ReleaseInternalReferences), before the object is destroyed.
  SetMeasurementRendererSource({});
  // Both sources are lambdas that capture this and read m_rootWindows. They have to be removed
  // before the list is emptied and the object goes, or a later text measurement would call into a
  // dead object.
  SetFontMetricsSource({});
  g_MainStatusBar = nullptr;
  // Others may still hold references to these windows, so clearing the list need not destroy them;
  // each is detached first.
  for (const RCPtr<LRootWindow>& window : m_rootWindows) window->Detach();
  m_rootWindows.clear();
  // After Shutdown m_clipboard is already null. The comparison then matches only if the text boxes
  // have no clipboard either, and clearing it again changes nothing.
  if (GetTextBoxClipboard().Get() == m_clipboard.Get()) SetTextBoxClipboard({});
  m_clipboard = nullptr;
  // The hot key manager was built with a receiver taken from the application's notification
  // centre, so it is dropped before the centre manager's instance is released.
  m_hotKeys = nullptr;
  LNotificationCenterManager::ReleaseInstance();
  LNotification::EnablePooling(false);
  if (GetControlApplication() == this) SetControlApplication(nullptr);
  if (g_FrameworkApp == this) g_FrameworkApp = nullptr;
}

ZQRESULT LFrameworkApp::OnMonitorRectChanged(const RectL&, const RectL&, const RectL&) {
  return 0;
}

// The window answers in client coordinates, hence the conversion. While an OSWindow holds the
// mouse capture, its answer is the position of the last mouse event and not a fresh reading.
PointT<int32_t> LFrameworkApp::GetCursorPosition() const {
  const RCPtr<LRootWindow> active = GetActiveFrameworkWindow();
  if (!active.IsNull() && active->GetOSWindow() != nullptr) {
    return active->GetOSWindow()->ClientToScreen(active->GetCursorPosition());
  }
  return GetSystemCursorPosition();
}

void LFrameworkApp::SetCursorPosition(PointT<int32_t> screen) {
  const RCPtr<LRootWindow> active = GetActiveFrameworkWindow();
  if (!active.IsNull() && active->GetOSWindow() != nullptr) {
    active->GetOSWindow()->SetCursorPosition(screen);
  }
}

RCPtr<LNotificationCenter> LFrameworkApp::GetNotificationCenter() const {
  return GetAppNotificationCenter();
}

RCPtr<LControlRootWindow> LFrameworkApp::GetActiveRootWindow() const {
  return RCPtr<LControlRootWindow>(GetActiveFrameworkWindow().Get());
}

std::vector<RCPtr<LControlRootWindow>> LFrameworkApp::GetRootWindows() const {
  std::vector<RCPtr<LControlRootWindow>> windows;
  windows.reserve(m_rootWindows.size());
  for (const RCPtr<LRootWindow>& w : m_rootWindows) windows.emplace_back(w.Get());
  return windows;
}

// The position in the list decides a window's role: the first one added gets index 0 and is
// thereby the main window. Adding it a second time only returns its existing index.
int32_t LFrameworkApp::AddRootWindow(const RCPtr<LRootWindow>& window) {
  for (size_t i = 0; i < m_rootWindows.size(); ++i) {
    if (m_rootWindows[i].Get() == window.Get()) return int32_t(i);
  }
  m_rootWindows.push_back(window);
  return int32_t(m_rootWindows.size() - 1);
}

// Later windows move down by one. With A, B, C in the list, removing A returns 0 and leaves B at
// index 0, so B is the main window from then on. The erase drops the list's reference, so a caller
// that still needs the window must hold its own, as OSWindow::Destroy does.
int32_t LFrameworkApp::RemoveRootWindow(const LRootWindow* window) {
  for (size_t i = 0; i < m_rootWindows.size(); ++i) {
    if (m_rootWindows[i].Get() == window) {
      m_rootWindows.erase(m_rootWindows.begin() + ptrdiff_t(i));
      // The main window's status bar does not outlive it.
      if (i == 0) g_MainStatusBar = nullptr;
      return int32_t(i);
    }
  }
  return -1;
}

RCPtr<LStatusBar> LFrameworkApp::GetStatusBar() {
  if (m_rootWindows.empty() || m_rootWindows[0].IsNull()) {
    g_MainStatusBar = nullptr;
    return {};
  }
  const ControlRCPtr root = m_rootWindows[0]->GetRootControl();
  // The cached bar is checked on each call by climbing its parents, which is cheaper than
  // searching the whole tree. When the search finds nothing, the null result is stored and the
  // next call searches again.
  if (g_MainStatusBar.IsNull() || !InTree(g_MainStatusBar.Get(), root.Get())) {
    g_MainStatusBar = FirstStatusBar(root);
  }
  return g_MainStatusBar;
}

ZQRESULT LFrameworkApp::SetStatusText(const WideString& text, bool immediate) {
  const RCPtr<LStatusBar> bar = GetStatusBar();
  if (bar.IsNull()) return E_FAIL;
  return immediate ? bar->SetTextNow(text) : bar->PostText(text);
}

ZQRESULT LFrameworkApp::RestoreStatusText(bool immediate) {
  const RCPtr<LStatusBar> bar = GetStatusBar();
  if (bar.IsNull()) return E_FAIL;
  return SetStatusText(bar->GetDefaultText(), immediate);
}

RCPtr<LRootWindow> LFrameworkApp::GetActiveFrameworkWindow() const {
  // Testing before decrementing lets the unsigned index run from size - 1 down to 0 without
  // wrapping, and an empty list skips the loop.
  for (size_t i = m_rootWindows.size(); i-- > 0;) {
    IWindowOSServices* os = m_rootWindows[i]->GetOSWindow();
    if (os != nullptr && os->IsActive()) return m_rootWindows[i];
  }
  return {};
}

uint32_t LFrameworkApp::GetMouseButtons() const {
  const RCPtr<LRootWindow> active = GetActiveFrameworkWindow();
  if (!active.IsNull()) return active->GetMouseButtons();
  uint32_t bits = 0;
  // Key codes and result bits differ in order: middle is key 4 but bit 2, right is key 2 but bit
  // 4. Left and right held together give 1 | 4 = 5.
  if (QueryKeyState(kVkLButton)) bits |= 1;
  if (QueryKeyState(kVkMButton)) bits |= 2;
  if (QueryKeyState(kVkRButton)) bits |= 4;
  return bits;
}

NHRESULT LFrameworkApp::OnNotification(const NotificationDistributorRCPtr& /*distributor*/,
                                       const ConstNotificationRCPtr& notification) {
  if (notification.IsNull()) return NH_FORWARD_TO_BASE;
  // Compared as text: a name interned apart from the framework's list still matches.
  const WideString name = notification->GetNotificationName();
  if (name == WideString(NID_APP_EXIT_REQ)) {
    m_exit = true;
    // Closing a window can take it out of m_rootWindows, so the loop runs over a copy that also
    // keeps each window alive. With three windows it closes index 2, then 1, and leaves the main
    // window at 0.
    const std::vector<RCPtr<LRootWindow>> windows = m_rootWindows;
    for (size_t i = windows.size(); i-- > 1;) windows[i]->RequestClose();
    return 0;
  }
  return NH_FORWARD_TO_BASE;
}

bool LFrameworkApp::CanExitWithEditor() {
  // CloseForExit may remove its window from the list; the copy keeps the indexes and the windows
  // valid meanwhile.
  const std::vector<RCPtr<LRootWindow>> windows = m_rootWindows;
  for (size_t i = windows.size(); i-- > 1;) {
    if (windows[i].IsNull()) continue;
    const ControlRCPtr root = windows[i]->GetRootControl();
    if (auto* editor = dynamic_cast<IExitConsent*>(root.Get())) return editor->CloseForExit();
  }
  return true;
}

bool LFrameworkApp::CompleteStartup() {
  if (!m_rootWindows.empty() && !m_rootWindows[0].IsNull()) {
    // The main window is invalidated and painted at once, before the start-up hook and the first
    // idle pass, so it does not wait for the message loop to show its content.
    m_rootWindows[0]->InvalidateAll();
    if (IWindowOSServices* os = m_rootWindows[0]->GetOSWindow()) os->UpdateNow();
  }
  OnStartupCompleted();
  OnIdle(true);
  try {
    RunMessageLoop();
  } catch (...) {
    ShowMessageBox(
        FrameworkString(m_frameworkStrings, u"STARTUP_ERROR",
                        u"The application encountered problems during startup and will now "
                        u"close."),
        FrameworkString(m_frameworkStrings, u"STARTUP_ERROR_CAPTION", u"Error"),
        kMessageBoxStop);
    // The request is only queued here. The message loop has ended, so the idle pass below is what
    // delivers it.
    GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
  }
  return OnIdle(true);
}

bool LFrameworkApp::OnIdle(bool sendIdle) {
  bool more = LNotificationCenterManager::GetInstance()->ProcessNotifications(sendIdle);
  // The copy is taken after the queues have run, so windows opened or closed by a notification are
  // already accounted for. A window that closes during its own idle call does not disturb the
  // loop.
  const std::vector<RCPtr<LRootWindow>> windows = m_rootWindows;
  for (size_t i = windows.size(); i-- > 0;) {
    if (windows[i]->OnIdle(sendIdle)) more = true;
  }
  return more;
}

// From here on GetControlFactory and GetHotKeyManager return null. The root windows stay in the
// list until they are removed or the destructor runs. A second call does no harm.
ZQRESULT LFrameworkApp::Shutdown() {
  m_factory.reset();
  m_hotKeys = nullptr;
  if (GetTextBoxClipboard().Get() == m_clipboard.Get()) SetTextBoxClipboard({});
  m_clipboard = nullptr;
  return S_OK;
}

ZQRESULT LFrameworkApp::SetSkin(int32_t index) {
  WideString family;
  float size = 0.0f;
  int32_t style = 0;
  // The system font is the base that the skin's font is laid over. It is read first, so a failure
  // throws before the skin, the font or the settings have changed.
  if (Failed(GetSystemFont(family, size, style))) {
    throw FailedResultException("ZQ::LFrameworkApp::SetSkin: the system font could not be read");
  }
  if (m_skins != nullptr) {
    // The index has to be set before GetDefaultFont, which answers for the current skin.
    m_skins->SetCurrentSkinIndex(index);
    m_skins->GetDefaultFont(family, size, style);
  }
  m_defaultFont = LDefaultFont{family, size, style};
  const size_t count = m_rootWindows.size();
  // Both limits matter because applying a skin can open or close windows. Ones added during the
  // loop lie beyond count and are not visited, and a list that shrinks from 3 to 2 ends the loop
  // at 2.
  for (size_t i = 0; i < count && i < m_rootWindows.size(); ++i) {
    const RCPtr<LRootWindow> window = m_rootWindows[i];
    const ControlRCPtr root = window->GetRootControl();
    if (!root.IsNull() && IsEditorDialog(root)) continue;
    CAutoBusyCursor busy(u"Loading Skin...");
    IWindowOSServices* os = window->GetOSWindow();
    // Read before the descriptor is applied, so the hover reset before it and the focus restore
    // after it go to the same window.
    const bool active = os != nullptr && os->IsActive();
    if (active) window->ResetHover();
    if (!root.IsNull() && m_skins != nullptr) m_skins->ApplyRootDescriptor(root);
    window->InvalidateAll();
    if (active) window->RestoreFocus();
  }
  IIniFileManager* store = GetSettingsStore();
  if (store != nullptr && GetSettingsFile() != 0) {
    // The index is stored as given; ChooseStartupSkin brings it into range when it is read back.
    store->SetInt(GetSettingsFile(), WideString(kCurrentSkinIndex), index);
  }
  return S_OK;
}

int32_t LFrameworkApp::GetSavedSkinIndex() const {
  const int32_t current = m_skins != nullptr ? m_skins->GetCurrentSkinIndex() : 0;
  IIniFileManager* store = GetSettingsStore();
  if (store == nullptr || GetSettingsFile() == 0) return current;
  // A negative current index becomes 0 as the default, both for the read and for the preset value.
  // Without a store or file, the current index is returned unchanged, even when negative.
  int32_t value = std::max(0, current);
  store->GetInt(GetSettingsFile(), WideString(kCurrentSkinIndex), std::max(0, current), &value);
  return value;
}

int32_t LFrameworkApp::ChooseStartupSkin() const {
  const int32_t count = m_skins != nullptr ? m_skins->GetAppSkinCount() : 0;
  // This must come before the clamp: std::clamp needs a lower bound no greater than the upper one,
  // and zero skins would give 0 and -1. With three skins, a saved 7 becomes 2 and a saved -4
  // becomes 0.
  if (count <= 0) return -1;
  // The stored index is the user's file: a negative or too large one falls back into range.
  return std::clamp(GetSavedSkinIndex(), 0, count - 1);
}

}  // namespace ZQ
