/*
 * Runs the program around its windows: settings files, cursors, clock, message boxes, startup and
 * shutdown. RunApplicationStartup has to succeed before the message loop is of use, as it
 * registers the notifications, the editor host, the view classes and the device engine. An exit
 * request arrives in OnNotification, which asks the editor and the main control and then quits the
 * loop, after which Shutdown takes things down in dependency order. Settings handles, the renderer
 * type and cursors are fetched on first use and cached in members. The shell and skin manager
 * classes here mostly forward calls, to the application and the control factory.
 */
#include "panel/Application.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <string>

#include "panel/Text.h"
#include "panel/views/DeviceViewClasses.h"
#include "panel/views/EngineViews.h"
#include "panel/Version.h"
#include "platform/ui/Folders.h"
#include "zq/base/Exception.h"
#include "zq/editor/AppEditDlg.h"
#include "zq/editor/Editor.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/KeyCode.h"
#include "zq/system/Path.h"

namespace ZQ {

namespace {

constexpr char16_t kRendererTypeKey[] = u"RendererType";
constexpr char16_t kAppSettingsFile[] = u"AppSettings.ini";
constexpr char16_t kUserSettingsFile[] = u"UserSettings.ini";

// The folder of the running program file.
std::string ProgramFolder() {
  char path[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the returned length. An
  // error or an empty result gives an empty folder.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  const std::string file(path, size_t(length));
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// `base`, then the company and the driver identifier as file names, each level made when
// missing; empty when the base folder cannot be had.
WideString SettingsFolder(const std::string& base, const WideString& company) {
  if (base.empty()) return {};
  WideString folder = FromUtf8(base) + WideString(u"/") + MakeValidFileName(company);
  // The company folder is made before the identifier folder inside it, following the order in
  // which the path is built.
  CreateDirectoryPath(folder);
  folder = folder + WideString(u"/") + MakeValidFileName(WideString(kDriverGuid));
  CreateDirectoryPath(folder);
  return folder;
}

// The low four bits choose the buttons and the next four the icon, as in the Win32 message box
// flags: 0x34 gives YesNo here and Warning in IconOf. Higher bits are masked off, and unlisted
// values fall back to a plain OK button.
ui::MessageButtons ButtonsOf(uint32_t flags) {
  switch (flags & 0xF) {
    case 1:
      return ui::MessageButtons::OkCancel;
    case 2:
      return ui::MessageButtons::AbortRetryIgnore;
    case 3:
      return ui::MessageButtons::YesNoCancel;
    case 4:
      return ui::MessageButtons::YesNo;
    case 5:
      return ui::MessageButtons::RetryCancel;
    default:
      return ui::MessageButtons::Ok;
  }
}

ui::MessageIcon IconOf(uint32_t flags) {
  switch (flags & 0xF0) {
    case 0x10:
      return ui::MessageIcon::Error;
    case 0x20:
      return ui::MessageIcon::Question;
    case 0x30:
      return ui::MessageIcon::Warning;
    case 0x40:
      return ui::MessageIcon::Information;
    default:
      return ui::MessageIcon::None;
  }
}

// The platform's answer codes: 1 OK, 2 Cancel, 3 Abort, 4 Retry, 5 Ignore, 6 Yes, 7 No.
int32_t AnswerCode(ui::DialogAnswer answer) {
  switch (answer) {
    case ui::DialogAnswer::Ok:
      return 1;
    case ui::DialogAnswer::Cancel:
      return 2;
    case ui::DialogAnswer::Abort:
      return 3;
    case ui::DialogAnswer::Retry:
      return 4;
    case ui::DialogAnswer::Ignore:
      return 5;
    case ui::DialogAnswer::Yes:
      return 6;
    case ui::DialogAnswer::No:
      return 7;
  }
  // Reached for a value outside the enumerators above; 0 is none of the answer codes, so callers
  // can tell it from a real answer.
  return 0;
}

// An empty shape marks a name that is known but has no cursor. GetCursor answers 0 for it, while a
// name absent from the table gets the arrow.
struct CursorName {
  const char16_t* name;
  std::optional<ui::StandardCursor> shape;
};
// The framework's cursor names and the desktop shapes they map to; names without a shape
// here (splitters, rotation, magnifiers, the drop cursors) get no cursor.
constexpr CursorName kCursorNames[] = {
    {u"UI_CURSOR_ARROW", ui::StandardCursor::Arrow},
    {u"UI_CURSOR_IBEAM", ui::StandardCursor::IBeam},
    {u"UI_CURSOR_WAIT", ui::StandardCursor::Wait},
    {u"UI_CURSOR_CROSS", ui::StandardCursor::Cross},
    {u"UI_CURSOR_UP_ARROW", ui::StandardCursor::Arrow},
    {u"UI_CURSOR_SIZE_ALL", ui::StandardCursor::SizeAll},
    {u"UI_CURSOR_SIZE_NWSE", ui::StandardCursor::SizeNWSE},
    {u"UI_CURSOR_SIZE_NESW", ui::StandardCursor::SizeNESW},
    {u"UI_CURSOR_SIZE_WE", ui::StandardCursor::SizeWE},
    {u"UI_CURSOR_SIZE_NS", ui::StandardCursor::SizeNS},
    {u"UI_CURSOR_NO_DROP", ui::StandardCursor::No},
    {u"UI_CURSOR_HAND", ui::StandardCursor::Hand},
    {u"UI_CURSOR_APP_STARTING", ui::StandardCursor::Wait},
    {u"UI_CURSOR_HELP", ui::StandardCursor::Arrow},
    {u"UI_CURSOR_DROP_MOVE", std::nullopt},
    {u"UI_CURSOR_DROP_COPY", std::nullopt},
    {u"UI_CURSOR_SPLIT_V", std::nullopt},
    {u"UI_CURSOR_SPLIT_H", std::nullopt},
    {u"UI_CURSOR_ROTATE", std::nullopt},
    {u"UI_CURSOR_MAG", std::nullopt},
    {u"UI_CURSOR_MAG_PLUS", std::nullopt},
    {u"UI_CURSOR_MAG_MINUS", std::nullopt},
};

}  // namespace

// ---- FactorySkinManager ----------------------------------------------------------------

int32_t FactorySkinManager::GetAppSkinCount() const {
  // Without a factory this class answers neutrally: no skins here, -1 as the current index, empty
  // pointers, or E_FAIL where a status is returned.
  return m_factory != nullptr ? int32_t(m_factory->GetAppSkinCount()) : 0;
}
int32_t FactorySkinManager::GetCurrentSkinIndex() const {
  return m_factory != nullptr ? m_factory->GetCurrentSkinIndex() : -1;
}
void FactorySkinManager::SetCurrentSkinIndex(int32_t index) {
  if (m_factory != nullptr) m_factory->SetCurrentSkinIndex(index);
}
void FactorySkinManager::GetDefaultFont(WideString& family, float& size, int32_t& style) const {
  // Without a factory the three outputs keep the caller's values, so the caller should set them
  // beforehand.
  if (m_factory != nullptr) m_factory->GetDefaultFont(family, size, style);
}
RCPtr<LStringTable> FactorySkinManager::GetSkinStrings() const {
  return m_factory != nullptr ? m_factory->GetCurrentStringTable() : RCPtr<LStringTable>();
}
ZQRESULT FactorySkinManager::ApplyRootDescriptor(const ControlRCPtr& root) {
  return m_factory != nullptr ? m_factory->ApplyRootDescriptor(root) : E_FAIL;
}
ControlRCPtr FactorySkinManager::CreateRootControlByName(const WideString& name,
                                                         const RCPtr<LControlRootWindow>& window) {
  return m_factory != nullptr ? m_factory->CreateRootControlByName(name, window) : ControlRCPtr();
}

// ---- PanelShell ------------------------------------------------------------------------

namespace {

// A root window's OS window as far as its cursor goes.
class OSCursorWindow final : public ICursorWindow {
 public:
  // The pointer is borrowed: a wrapper must not be used once the OS window behind it is gone.
  explicit OSCursorWindow(IWindowOSServices* os) : m_os(os) {}
  CursorHandle SetCursor(CursorHandle cursor) override { return m_os->SetCursor(cursor); }

 private:
  IWindowOSServices* m_os;
};

// Makes a new wrapper on every call, so two results for the same window are different objects and
// comparing their pointers says nothing about the window. A root window that has no OS window
// gives an empty result.
RCPtr<ICursorWindow> CursorWindowOf(const RCPtr<LRootWindow>& window) {
  if (window.IsNull() || window->GetOSWindow() == nullptr) return {};
  return RCPtr<ICursorWindow>(new OSCursorWindow(window->GetOSWindow()));
}

}  // namespace

CursorHandle PanelShell::GetCursor(const WideString& name) {
  return m_app.GetCursor(name);
}
RCPtr<ICursorWindow> PanelShell::GetActiveRootWindow() {
  return CursorWindowOf(m_app.GetActiveFrameworkWindow());
}
uint32_t PanelShell::GetRootWindowCount() {
  return uint32_t(m_app.GetRootWindowList().size());
}
RCPtr<ICursorWindow> PanelShell::GetRootWindow(uint32_t index) {
  const auto& windows = m_app.GetRootWindowList();
  // The index is checked against the list as it is now, because windows can open or close after
  // the caller read the count.
  return index < windows.size() ? CursorWindowOf(windows[index]) : RCPtr<ICursorWindow>();
}
ZQRESULT PanelShell::SetStatusText(const WideString& text, bool immediate) {
  return m_app.SetStatusText(text, immediate);
}
ZQRESULT PanelShell::RestoreStatusText(bool immediate) {
  return m_app.RestoreStatusText(immediate);
}
bool PanelShell::OnIdle(bool sendIdle) {
  // Goes through LApplication::OnIdle, not straight to the framework, so that closed windows are
  // released on this path too.
  return m_app.OnIdle(sendIdle);
}

// ---- LApplication ----------------------------------------------------------------------

LApplication::LApplication(std::unique_ptr<LControlFactory> factory, FactorySkinManager* skins,
                           const RCPtr<LStringTable>& frameworkStrings,
                           const WideString& commandLine, PanelPlatform platform,
                           uint32_t languageId)
    : LFrameworkApp(std::move(factory), skins, frameworkStrings, commandLine),
      m_platform(platform),
      m_skinManager(skins),
      m_languageId(languageId),
      m_settings(LIniFileManager::Create()) {
  m_settings->Initialize(nullptr);
  // Sets the starting point for GetTime; otherwise its first call would add the clock's whole
  // reading up to then.
  m_lastMs = m_platform.system.GetClock().NowMs();
  // The shell is a member, so the global pointer set here must be withdrawn before this object
  // dies, as the destructor does.
  SetApplicationShell(&m_shell);
}

// Repeats the essential parts of Shutdown for an application destroyed without it. The global
// shell and editor host are cleared only if they still point to this object's own, so that a
// successor's registration is left alone.
LApplication::~LApplication() {
  if (GetApplicationShell() == &m_shell) SetApplicationShell(nullptr);
  if (m_editorHost != nullptr && GetEditorHost() == m_editorHost.get()) SetEditorHost(nullptr);
  m_windows.clear();
  m_mainWindow.reset();
  m_settings->CloseAll();
}

WideString LApplication::GetCompanyName() const {
  return Version().GetCompanyName();
}
WideString LApplication::GetVersionString() const {
  // The text comes from the product name; the version number is in GetProductVersion.
  // GetSettingsHandle passes this text on when it opens a settings file.
  return Version().GetProductName();
}
WideString LApplication::GetProductVersion() const {
  return Version().GetProductVersion();
}

// A switch starts after '-' or '/' and ends at the next '-', '/' or space, or at the end of the
// text. In "/Renderer_GDI -x" the first one covers positions 1 to 12 in lower case and matches,
// and the search goes on from position 13. Unknown switches are ignored.
ZQRESULT LApplication::ParseCommandLine(const WideString& commandLine) {
  std::string text = ToUtf8(commandLine);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  size_t at = 0;
  while ((at = text.find_first_of("-/", at)) != std::string::npos) {
    const size_t start = at + 1;
    size_t end = text.find_first_of("-/ ", start);
    if (end == std::string::npos) end = text.size();
    // SetRendererType writes to the application settings file, so the switch still holds on later
    // starts without it.
    if (text.compare(start, end - start, "renderer_gdi") == 0) SetRendererType(kRenderer2D);
    // `end` is at least one past the switch character, so the loop advances even on "--" or a lone
    // "-" at the end.
    at = end;
  }
  return 0;
}

// Index 0 is the application file in the machine data folder and 1 the user file in the user data
// folder; other indexes give 0, which also means not open. The file is opened on first use.
int32_t LApplication::GetSettingsHandle(int32_t index) const {
  if (index != 0 && index != 1) return 0;
  // A reference to the member, so storing the opened handle below fills the cache for the next
  // call. A failed open leaves 0 there and is tried again next time.
  int32_t& handle = index == 0 ? m_appSettings : m_userSettings;
  if (handle != 0) return handle;
  const WideString folder = GetFolder(index == 0 ? kFolderMachineData : kFolderUserData);
  const WideString path =
      folder + WideString(u"/") + WideString(index == 0 ? kAppSettingsFile : kUserSettingsFile);
  int32_t opened = 0;
  if (m_settings->OpenFile(path, GetSettingsVersion(), GetVersionString(), &opened) >= 0) {
    handle = opened;
  }
  return handle;
}

int32_t LApplication::GetRendererType() const {
  // A negative value means not read yet. After the first call the cached type is returned,
  // whatever is written to the file later.
  if (m_rendererType < 0) {
    // Starts as the default so that a GetInt call that leaves the value alone, for instance
    // without an open file, still gives a usable type.
    int32_t value = kRenderer2D;
    m_settings->GetInt(GetSettingsHandle(0), WideString(kRendererTypeKey), kRenderer2D, &value);
    // The file is outside input: a type the renderer factory does not make would stop every
    // start at the main window, so it reads as the default.
    if (value < kRendererOpenGL || value > kRendererPlaceholder) value = kRenderer2D;
    m_rendererType = value;
  }
  return m_rendererType;
}

// Changes the stored setting but not m_rendererType. Once GetRendererType has cached a type, the
// new one takes effect at the next start.
bool LApplication::SetRendererType(int32_t type) {
  return m_settings->SetInt(GetSettingsHandle(0), WideString(kRendererTypeKey), type) >= 0;
}

// Asking for one of the two settings folders also creates its missing levels through
// SettingsFolder, so the call can write to disk. An unknown id throws.
WideString LApplication::GetFolder(int32_t id) const {
  switch (id) {
    case kFolderProgram:
      return FromUtf8(ProgramFolder());
    case kFolderResources:
      return WideString(u"::");
    case kFolderMachineData:
      return SettingsFolder(ui::CommonAppDataFolder(true), GetCompanyName());
    case kFolderUserData:
      return SettingsFolder(ui::LocalAppDataFolder(true), GetCompanyName());
    case kFolderDocuments:
      return FromUtf8(ui::UserDataFolder(true));
    default:
      ThrowOutOfRange(Here("ZQ::LApplication::GetFolder"), "Unknown Path ID.");
  }
}

CursorHandle LApplication::GetCursor(const WideString& name) {
  for (const CursorName& entry : kCursorNames) {
    if (name != WideString(entry.name)) continue;
    // Returning 0 here keeps a known name without a shape from falling through to the arrow at the
    // end.
    if (!entry.shape) return 0;
    // The cache is keyed by shape, not name, so UI_CURSOR_WAIT and UI_CURSOR_APP_STARTING share
    // one cursor object.
    const int key = int(*entry.shape);
    auto found = m_cursors.find(key);
    if (found == m_cursors.end()) {
      found = m_cursors.emplace(key, m_platform.system.CreateCursor(*entry.shape)).first;
    }
    // The handle is the address of an object that m_cursors owns, so it stays valid only while
    // that entry exists; callers must not free it.
    return reinterpret_cast<CursorHandle>(found->second.get());
  }
  // An unknown name is looked up again as the arrow. This ends after one step because the table
  // has UI_CURSOR_ARROW; without that entry it would recurse forever.
  return GetCursor(WideString(u"UI_CURSOR_ARROW"));
}

double LApplication::GetTime() {
  const uint64_t now = m_platform.system.GetClock().NowMs();
  // The unsigned difference is read as signed, so a clock that steps back from 1005 to 1000 adds
  // -0.005 seconds and not a huge number.
  m_time += double(int64_t(now - m_lastMs)) / 1000.0;
  m_lastMs = now;
  return m_time;
}

double LApplication::GetElapsedSeconds() const {
  // Reads the clock directly, counting from the clock's own zero, and leaves the running total
  // kept by GetTime untouched.
  return double(m_platform.system.GetClock().NowMs()) / 1000.0;
}
int64_t LApplication::GetMilliseconds() const {
  return int64_t(m_platform.system.GetClock().NowMs());
}
bool LApplication::QueryKeyState(uint32_t key) const {
  // The range test comes before the cast, which would otherwise cut 0x10041 down to 0x41 and
  // report a different key.
  return key <= 0xFFFF && m_platform.system.IsKeyDown(uint16_t(key));
}
RectL LApplication::GetVirtualScreenRect() const {
  const ui::Rect r = m_platform.system.VirtualScreen();
  return RectL{r.x, r.y, r.width, r.height};
}
RectL LApplication::GetWorkArea() const {
  const ui::Rect r = m_platform.system.WorkArea();
  return RectL{r.x, r.y, r.width, r.height};
}
PointT<int32_t> LApplication::GetSystemCursorPosition() const {
  const ui::Point p = m_platform.system.PointerPosition();
  return {p.x, p.y};
}
ZQRESULT LApplication::GetSystemFont(WideString& family, float& size, int32_t& style) const {
  // The desktop's user-interface face; the skins set their own.
  family = WideString(u"DejaVu Sans");
  size = 9.0f;
  style = 0;
  return S_OK;
}

int32_t LApplication::ShowMessageBox(const WideString& text, const WideString& caption,
                                     uint32_t flags) {
  ui::MessageBoxRequest request;
  request.text = ToUtf8(text);
  request.caption = ToUtf8(caption);
  request.buttons = ButtonsOf(flags);
  request.icon = IconOf(flags);
  // Before the main window exists, or after it is gone, the box is shown without an owner.
  if (OSWindow* owner = m_mainWindow != nullptr ? OwnerWindow() : nullptr) {
    request.owner = owner->GetWindow();
  }
  return AnswerCode(m_platform.dialogs.ShowMessageBox(request));
}

void LApplication::RunMessageLoop() {
  // Blocks until the loop is told to quit, which an accepted exit request does in OnNotification.
  m_platform.loop.Run();
}

ZQRESULT LApplication::RunApplicationStartup() {
  // The framework's startup goes first because the steps below use its notification center and hot
  // key manager.
  if (Failed(LFrameworkApp::RunApplicationStartup())) return E_FAIL;
  const RCPtr<LNotificationCenter> center = GetAppNotificationCenter();
  RegisterForNotification(NotificationDistributorRCPtr(center.Get()), NID_APP_EXIT_REQ, 0);
  RegisterForNotification(NotificationDistributorRCPtr(center.Get()), NID_OPEN_APP_EDITOR_REQ, 0);
  // Alt+F4 asks to end the program and Ctrl+Shift+F12 opens the skin editor, unless the
  // skin's hot keys bind those keys to something else.
  if (LGlobalHotKeyManager* hotKeys = GetHotKeyManager()) {
    KeyBindingTable& bindings = hotKeys->GetBindings();
    const auto bindUnlessTaken = [&](const char16_t* key, NotificationID id) {
      const KeyCode code = KeyCode::FromString(WideString(key));
      // An empty notification name means that the key is free. Adding a binding without this test
      // would compete with the skin's own choice.
      if (WideString(bindings.FindNotification(code)).IsEmpty()) bindings.AddBinding(code, id);
    };
    bindUnlessTaken(u"Alt+VKEY_F4", NID_APP_EXIT_REQ);
    bindUnlessTaken(kOpenEditorKey, NID_OPEN_APP_EDITOR_REQ);
  }
  // The skin editor makes its windows and message boxes through this application and asks
  // the platform's dialogs for files.
  m_editorHost = std::make_unique<ApplicationEditorHost<LApplication>>(*this, m_platform.dialogs);
  // The global pointer refers to an object owned by m_editorHost, so Shutdown and the destructor
  // both withdraw it before the host goes.
  SetEditorHost(m_editorHost.get());
  // The product's own control classes, then the device-control engine they talk to.
  if (LControlFactory* factory = GetControlFactory(); factory == nullptr ||
                                                       Failed(RegisterDeviceViewClasses(*factory))) {
    return E_FAIL;
  }
  m_engine = m_platform.makeEngine ? m_platform.makeEngine() : RCPtr<LRootModuleEngine>();
  // Covers both a platform without an engine maker and a maker that returned nothing.
  if (m_engine.IsNull()) m_engine = RCPtr<LRootModuleEngine>(new LRootModuleEngine());
  try {
    m_engine->Initialize(0);
  } catch (const std::exception&) {
    // The engine is dropped so that none is kept half initialized, and the exception becomes a
    // status for the caller.
    m_engine = RCPtr<LRootModuleEngine>();
    return E_FAIL;
  }
  // Made last because it works on *m_engine; Shutdown therefore resets it before letting the
  // engine go.
  m_viewEngine = std::make_unique<RootModuleEngineViews>(*m_engine);
  return S_OK;
}

bool LApplication::IsEditorDialog(const ControlRCPtr& root) const {
  return IsSkinEditorWindow(root);
}

bool LApplication::CanExit() const {
  return CanMainControlExit(GetMainControl());
}

// Returns null until the main window, its root window and a root control all exist. The pointer is
// borrowed from the root window and must not be kept past the window's life.
LControl* LApplication::GetMainControl() const {
  if (m_mainWindow == nullptr) return nullptr;
  const RCPtr<LRootWindow> window = m_mainWindow->GetRootWindow();
  if (window.IsNull()) return nullptr;
  return window->GetRootControl().Get();
}

// The order matters: the placement is saved while the main window still has bounds, the other
// windows go before the main one, and the settings are closed last because saving writes to them.
ZQRESULT LApplication::Shutdown() {
  if (m_editorHost != nullptr && GetEditorHost() == m_editorHost.get()) SetEditorHost(nullptr);
  SaveMainWindowPlacement();
  m_windows.clear();
  m_mainWindow.reset();
  const ZQRESULT result = LFrameworkApp::Shutdown();
  // The views are gone with their windows: the engine goes next.
  m_viewEngine.reset();
  m_engine = RCPtr<LRootModuleEngine>();
  if (m_skinManager != nullptr) m_skinManager->Detach();
  m_settings->CloseAll();
  // Zero makes a later GetSettingsHandle open the file again instead of returning a closed handle.
  m_appSettings = m_userSettings = 0;
  return result;
}

NHRESULT LApplication::OnNotification(const NotificationDistributorRCPtr& distributor,
                                      const ConstNotificationRCPtr& notification) {
  // The editor request is handled completely here and not passed on. Notifications other than this
  // and the exit request go to the framework unchanged.
  if (!notification.IsNull() &&
      notification->GetNotificationName() == WideString(NID_OPEN_APP_EDITOR_REQ)) {
    OpenSkinEditor();
    return 0;
  }
  if (notification.IsNull() ||
      notification->GetNotificationName() != WideString(NID_APP_EXIT_REQ)) {
    return LFrameworkApp::OnNotification(distributor, notification);
  }
  // The editor is asked first, and if it refuses, the main control is not asked. Either refusal
  // ends the request, and the program keeps running.
  if (!CanExitWithEditor() || !CanExit()) return 0;
  // The framework sees the exit request only after both have agreed, and before the loop is told
  // to stop.
  LFrameworkApp::OnNotification(distributor, notification);
  m_platform.loop.Quit(0);
  return 0;
}

}  // namespace ZQ
