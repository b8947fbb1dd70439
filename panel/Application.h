// Application.h: LApplication, the control panel's application object: the framework
// application (zq/app LFrameworkApp) answered from this system and from the program's version
// record, its settings files, folders, cursors, clock, message boxes, exit handling, and the
// windows it creates (the main window at start-up, root windows for dialogs and popups;
// AppWindows.cpp).
//
// Settings: two property-list files of the settings store (zq/system IniFileManager),
// "AppSettings.ini" (machine-wide: folder 2) and "UserSettings.ini" (per user: folder 3),
// opened on first use and saved when the application ends. Keys: "RendererType" (machine-wide,
// default 1: the 2D renderer), "CurrentSkinIndex" and the main window's placement
// ("MainWindow.X", ".Y", ".Width", ".Height"; per user).
//
// Folders (FolderID): 0 the program's folder, 1 "::" (the embedded resources), 2 and 3 the
// machine-wide and per-user settings folders (the platform's common and local application-data
// folders, then the company name and the driver identifier as file names, made when missing),
// 4 the user's data folder. Any other id is the "Out of Range" error "Unknown Path ID.".
//
// Threads: the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/Window.h"
#include "zq/app/FrameworkApp.h"
#include "zq/app/OSWindow.h"
#include "zq/app/SplashScreen.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/IniFileManager.h"
#include "panel/views/ViewEngine.h"

namespace ZQ {

class LRootModuleEngine;
class IEditorHost;

// What the application stands on: the window system, its event loop, the message boxes, and
// the window system of the splash screen's thread (none: no splash screen).
struct PanelPlatform {
  ui::WindowSystem& system;
  ui::EventLoop& loop;
  ui::DialogBackend& dialogs;
  SplashScreen::WindowSystemFactory splashSystem = nullptr;
  // The device-control engine the views talk to, made at start-up and initialised there
  // (null: the engine with the steady clock).
  std::function<RCPtr<LRootModuleEngine>()> makeEngine = nullptr;
};

// The skin side of the control factory as the framework application asks for it.
class FactorySkinManager final : public IAppSkinManager {
 public:
  explicit FactorySkinManager(LControlFactory* factory) : m_factory(factory) {}
  int32_t GetAppSkinCount() const override;
  int32_t GetCurrentSkinIndex() const override;
  void SetCurrentSkinIndex(int32_t index) override;
  void GetDefaultFont(WideString& family, float& size, int32_t& style) const override;
  RCPtr<LStringTable> GetSkinStrings() const override;
  ZQRESULT ApplyRootDescriptor(const ControlRCPtr& root) override;
  ControlRCPtr CreateRootControlByName(const WideString& name,
                                       const RCPtr<LControlRootWindow>& window) override;
  // Stops answering (the factory is released by the application's shut-down).
  void Detach() { m_factory = nullptr; }

 private:
  LControlFactory* m_factory;
};

// The driver's identifier, the name of the settings folders' second level.
// The hot key that opens the skin editor (the developer's command), unless the skin binds it.
inline constexpr char16_t kOpenEditorKey[] = u"Ctrl+Shift+VKEY_F12";

inline constexpr char16_t kDriverGuid[] = u"{c0a31541-e0d5-422e-8f10-3d81b522eab1}";
// The name of the main window's class: the single-instance rendezvous and the window's class.
inline constexpr char kControlPanelWindowClass[] =
    "{c0a31541-e0d5-422e-8f10-3d81b522eab1}_ControlPanel";

enum FolderID : int32_t {
  kFolderProgram = 0,
  kFolderResources = 1,
  kFolderMachineData = 2,
  kFolderUserData = 3,
  kFolderDocuments = 4,
};

// A window rectangle: x, y, width, height.
struct WindowRect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool operator==(const WindowRect&) const = default;
};

// The main window's place: the stored placement (bounds: the virtual screen) or, without one,
// the skin's (bounds: the work area); shrunk to the bounds where larger, constrained by
// `constrain` (the root window's size rules), then moved into the bounds keeping its size; a
// window wider (taller) than the bounds starts at their left (top) edge.
// The arithmetic runs on 64 bits: a stored placement is outside input, and its edges may lie
// anywhere in the 32-bit range. Results beyond it are saturated.
int32_t SaturateToInt32(int64_t value);

template <class Constrain>
WindowRect PlaceMainWindow(WindowRect window, const WindowRect& bounds, Constrain&& constrain) {
  const int64_t right = int64_t(bounds.x) + bounds.width;
  const int64_t bottom = int64_t(bounds.y) + bounds.height;
  if (window.width > bounds.width) window.width = SaturateToInt32(right - window.x);
  if (window.height > bounds.height) window.height = SaturateToInt32(bottom - window.y);
  constrain(window.width, window.height);
  if (window.x < bounds.x) window.x = bounds.x;
  if (window.y < bounds.y) window.y = bounds.y;
  if (int64_t(window.x) + window.width > right) {
    window.x = window.width > bounds.width ? bounds.x : SaturateToInt32(right - window.width);
  }
  if (int64_t(window.y) + window.height > bottom) {
    window.y = window.height > bounds.height ? bounds.y : SaturateToInt32(bottom - window.height);
  }
  return window;
}

// A root window kept on the virtual screen: left and top edges moved in first, then the right
// and bottom edges, always keeping the size (a window larger than the screen ends with its
// right or bottom edge on the screen's).
WindowRect KeepOnScreen(WindowRect window, const WindowRect& screen);

class LApplication;

// The process's application shell while the application lives: named cursors from the
// application, the cursors of its root windows' OS windows, its main status bar, its idle
// pass.
class PanelShell final : public IApplicationShell {
 public:
  explicit PanelShell(LApplication& app) : m_app(app) {}
  CursorHandle GetCursor(const WideString& name) override;
  RCPtr<ICursorWindow> GetActiveRootWindow() override;
  uint32_t GetRootWindowCount() override;
  RCPtr<ICursorWindow> GetRootWindow(uint32_t index) override;
  ZQRESULT SetStatusText(const WideString& text, bool immediate) override;
  ZQRESULT RestoreStatusText(bool immediate) override;
  bool OnIdle(bool sendIdle) override;
  RCPtr<IEditTarget> GetFocusEditTarget() override { return {}; }

 private:
  LApplication& m_app;
};

class LApplication final : public LFrameworkApp, public IViewEngineSource {
 public:
  LApplication(std::unique_ptr<LControlFactory> factory, FactorySkinManager* skins,
               const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine,
               PanelPlatform platform, uint32_t languageId);
  ~LApplication() override;

  // ---- Names and the version record.
  WideString GetCompanyName() const;
  WideString GetVersionString() const;  // the product name
  WideString GetApplicationName() const { return GetVersionString(); }
  WideString GetProductVersion() const;
  WideString GetSettingsVersion() const { return WideString(u"1_0_0"); }
  WideString GetMainControlName() const { return WideString(u"mainControl"); }
  uint32_t GetLanguageID() const { return m_languageId; }

  // ---- Command line: "-renderer_gdi" or "/renderer_gdi" (any case) stores renderer type 1.
  ZQRESULT ParseCommandLine(const WideString& commandLine);

  // ---- Settings.
  // The handle of settings file 0 (machine-wide) or 1 (per user), opened on first use; 0 for
  // another index or a file that could not be opened (the next call tries again).
  int32_t GetSettingsHandle(int32_t index) const;
  IIniFileManager* GetSettingsStore() const override { return m_settings.Get(); }
  int32_t GetSettingsFile() const override { return GetSettingsHandle(1); }
  // The "RendererType" setting, read once (default 1).
  int32_t GetRendererType() const;
  bool SetRendererType(int32_t type);

  // ---- Folders (see above); throws "Out of Range" for an unknown id.
  WideString GetFolder(int32_t id) const;

  // ---- Cursors by the framework's UI_CURSOR_ names; 0 for the names without a cursor here.
  CursorHandle GetCursor(const WideString& name);
  // The application clock in seconds: advanced by the milliseconds since the last call.
  double GetTime();

  // ---- LFrameworkApp.
  double GetElapsedSeconds() const override;
  int64_t GetMilliseconds() const override;
  bool QueryKeyState(uint32_t key) const override;
  RectL GetVirtualScreenRect() const override;
  RectL GetWorkArea() const;
  PointT<int32_t> GetSystemCursorPosition() const override;
  ZQRESULT GetSystemFont(WideString& family, float& size, int32_t& style) const override;
  int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                         uint32_t flags) override;
  void RunMessageLoop() override;
  ZQRESULT RunApplicationStartup() override;
  // The framework's idle pass, then the window objects of closed dialogs and popups are freed.
  bool OnIdle(bool sendIdle) override;
  ZQRESULT Shutdown() override;
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  // Whether the main control lets the program end.
  bool CanExit() const;
  // The skin editor's windows keep the editor's skin when the program switches skins.
  bool IsEditorDialog(const ControlRCPtr& root) const override;
  // The engine the device views talk to (null before start-up and after shut-down).
  IViewEngine* GetViewEngine() override { return m_viewEngine.get(); }
  LRootModuleEngine* GetEngine() const { return m_engine.Get(); }
  // The main window's root control (null without a main window).
  LControl* GetMainControl() const;

  // ---- Windows (AppWindows.cpp).
  // Creates the main window for the "mainControl" descriptor with that renderer, placed by
  // the stored placement or the skin, clamped into the screen. 0, or E_FAIL.
  ZQRESULT CreateMainWindow(int32_t rendererType);
  OSWindow* GetMainWindow() const { return m_mainWindow.get(); }
  // A root window for the descriptor (null when there is no window to own it, or its root
  // control cannot be made); throws for a null descriptor.
  RCPtr<LRootWindow> CreateRootWindow(const RCPtr<LControlDescriptor>& descriptor, bool unowned,
                                      bool systemMenu, bool minimizeBox, bool maximizeBox);
  RCPtr<LRootWindow> CreateRootWindow(const WideString& name, bool unowned, bool systemMenu,
                                      bool minimizeBox, bool maximizeBox);
  // The control in a new owned window run modally: the loop's result, or E_FAIL.
  int32_t RunModal(const ControlRCPtr& control, bool systemMenu);
  // The control in a new unowned window (not shown): its root window index, or E_FAIL.
  int32_t ShowPopup(const ControlRCPtr& control, bool systemMenu, bool minimizeBox,
                    bool maximizeBox);
  // Writes the main window's rectangle to the per-user settings.
  void SaveMainWindowPlacement();
  // The stored placement, when all four values are there.
  std::optional<WindowRect> LoadMainWindowPlacement() const;

  const PanelPlatform& GetPlatform() const { return m_platform; }
  // The window objects of the root windows made for descriptors and controls, closed ones
  // among them until the next idle pass.
  size_t GetWindowObjectCount() const { return m_windows.size(); }

 private:
  int32_t CreateWindowForControl(const ControlRCPtr& control, bool unowned, bool systemMenu,
                                 bool minimizeBox, bool maximizeBox);
  OSWindow* OwnerWindow() const;
  // Frees the window objects whose windows have ended, when the outer loop runs no nested one.
  void ReleaseClosedWindows();

  PanelPlatform m_platform;
  FactorySkinManager* m_skinManager;
  uint32_t m_languageId;
  RCPtr<LIniFileManager> m_settings;
  mutable int32_t m_appSettings = 0;
  mutable int32_t m_userSettings = 0;
  mutable int32_t m_rendererType = -1;
  uint64_t m_lastMs = 0;
  double m_time = 0.0;
  std::unique_ptr<OSWindow> m_mainWindow;
  std::vector<std::unique_ptr<OSWindow>> m_windows;
  std::map<int, std::unique_ptr<ui::Cursor>> m_cursors;
  PanelShell m_shell{*this};
  RCPtr<LRootModuleEngine> m_engine;
  std::unique_ptr<IViewEngine> m_viewEngine;
  // The skin editor's host over this application and its dialogs, installed while the
  // application runs.
  std::unique_ptr<IEditorHost> m_editorHost;
};

}  // namespace ZQ
