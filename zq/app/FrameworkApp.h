// FrameworkApp.h: LFrameworkApp, the one application object of a program built on the
// framework, and g_FrameworkApp, the process-wide pointer to it.
//
// It owns what every window and control reaches through it: the control factory, the skin
// manager's current skin, the list of root windows (index 0 is the main window), the default
// font, the global hot keys, the clipboard service and the exit flag. It drives the program:
// the framework start-up (Registration.cpp), CompleteStartup with the main loop, idle passes,
// skin changes, the exit request and the shut-down. For its lifetime it is where label texts
// are measured and fonts take their metrics: the renderer of its first root window
// (SetMeasurementRendererSource, SetFontMetricsSource).
//
// The class is abstract: a concrete application supplies what comes from the operating system
// (clock, key state, cursor, screen, system font, message box, main loop, settings store).
//
// Threads: the user-interface thread. Other threads reach it only through notifications posted
// to a centre's queue, delivered by OnIdle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"
#include "zq/base/StringT.h"
#include "zq/control/ControlFactory.h"
#include "zq/control/ControlHost.h"
#include "zq/notification/NotificationCenter.h"
#include "zq/notification/NotificationClient.h"
#include "zq/system/ApplicationShell.h"
#include "zq/system/Clipboard.h"
#include "zq/system/GlobalHotKeyManager.h"
#include "zq/system/IIniFileManager.h"
#include "zq/system/StringTable.h"

namespace ZQ {

class LRootWindow;
class LStatusBar;

// The skin side of the control factory, as the application object and the root windows use
// it: the application's skins, the current one, its default font and string table, and the
// creation of root controls from it.
class IAppSkinManager {
 public:
  virtual int32_t GetAppSkinCount() const = 0;
  virtual int32_t GetCurrentSkinIndex() const = 0;
  virtual void SetCurrentSkinIndex(int32_t index) = 0;
  // Lays the current skin's default font over the arguments: a family that is not empty, a
  // size (9 below 1), a style unless -1.
  virtual void GetDefaultFont(WideString& family, float& size, int32_t& style) const = 0;
  // The current skin's string table (may be null).
  virtual RCPtr<LStringTable> GetSkinStrings() const = 0;
  // Applies the current skin's descriptor of the root control's name to it.
  virtual ZQRESULT ApplyRootDescriptor(const ControlRCPtr& root) = 0;
  // A root control of that name from the current skin, joined to the window; null when the
  // skin has none.
  virtual ControlRCPtr CreateRootControlByName(const WideString& name,
                                               const RCPtr<LControlRootWindow>& window) = 0;

 protected:
  ~IAppSkinManager() = default;
};

// A root control that must agree before the program ends: the application editor dialog,
// which closes itself (asking to save its edits first) and answers whether it did.
class IExitConsent {
 public:
  // True when the control closed (and its window carried the close out); false when the user
  // kept it open.
  virtual bool CloseForExit() = 0;

 protected:
  ~IExitConsent() = default;
};

// The message-box flag of a stop icon with an OK button.
inline constexpr uint32_t kMessageBoxStop = 0x10;

class LFrameworkApp : public LNotificationClient, public LControlApplication {
 public:
  // `skins` (not owned) outlives the application object.
  LFrameworkApp(std::unique_ptr<LControlFactory> factory, IAppSkinManager* skins,
                const RCPtr<LStringTable>& frameworkStrings, const WideString& commandLine);
  ~LFrameworkApp() override;
  LFrameworkApp(const LFrameworkApp&) = delete;
  LFrameworkApp& operator=(const LFrameworkApp&) = delete;

  // ---- What the concrete application supplies.
  double GetElapsedSeconds() const override = 0;
  int64_t GetMilliseconds() const override = 0;
  bool QueryKeyState(uint32_t key) const override = 0;
  RectL GetVirtualScreenRect() const override = 0;
  // The pointer in screen coordinates as the system reports it.
  virtual PointT<int32_t> GetSystemCursorPosition() const = 0;
  // The system's user-interface font; a failure makes SetSkin throw.
  virtual ZQRESULT GetSystemFont(WideString& family, float& size, int32_t& style) const = 0;
  virtual int32_t ShowMessageBox(const WideString& text, const WideString& caption,
                                 uint32_t flags) = 0;
  // Runs the main loop until the program ends.
  virtual void RunMessageLoop() = 0;
  virtual void OnStartupCompleted() {}
  // The per-user settings store and its file handle; null or 0 without one.
  virtual IIniFileManager* GetSettingsStore() const { return nullptr; }
  virtual int32_t GetSettingsFile() const { return 0; }
  // A changed monitor rectangle of a window; ignored.
  virtual ZQRESULT OnMonitorRectChanged(const RectL& window, const RectL& oldMonitor,
                                        const RectL& newMonitor);
  // A second instance's command line; ignored.
  virtual void OnInstanceCommandLine(const WideString& /*commandLine*/) {}
  // The command line again once the start-up has run, before the main window exists; 0.
  virtual ZQRESULT ParseCommandLineAfterStartup(const WideString& /*commandLine*/) { return 0; }
  // Whether a root control keeps its skin on skin changes (the skin editor's dialogs).
  virtual bool IsEditorDialog(const ControlRCPtr& /*root*/) const { return false; }

  // ---- LControlApplication.
  // The active window's cursor position on the screen, else the system's.
  PointT<int32_t> GetCursorPosition() const override;
  // Moves the pointer through the active window; nothing without one.
  void SetCursorPosition(PointT<int32_t> screen) override;
  float GetUIScale() const override { return m_uiScale; }
  LDefaultFont GetDefaultFont() const override { return m_defaultFont; }
  RCPtr<LNotificationCenter> GetNotificationCenter() const override;
  RCPtr<LControlRootWindow> GetActiveRootWindow() const override;
  std::vector<RCPtr<LControlRootWindow>> GetRootWindows() const override;
  LControlFactory* GetControlFactory() const override { return m_factory.get(); }

  void SetUIScale(float scale) { m_uiScale = scale; }

  // ---- Root windows.
  // The window's index; a window already in the list keeps its place.
  int32_t AddRootWindow(const RCPtr<LRootWindow>& window);
  // The index it had, or -1 when it is not in the list.
  int32_t RemoveRootWindow(const LRootWindow* window);
  const std::vector<RCPtr<LRootWindow>>& GetRootWindowList() const { return m_rootWindows; }
  // The active window with the highest index, or null.
  RCPtr<LRootWindow> GetActiveFrameworkWindow() const;
  // Bits 1 left, 2 middle, 4 right: the active window's, else from the key states of the
  // virtual keys 1, 4 and 2.
  uint32_t GetMouseButtons() const;

  // ---- The main status bar: the first status bar of the main window's (root window 0's)
  // control tree. It is registered in g_MainStatusBar when it is first asked for, and looked
  // up again once the one registered has left that tree (a skin change may make a new one).
  RCPtr<LStatusBar> GetStatusBar();
  // Shows the text in the main status bar, at once and repainted (immediate) or posted (shown
  // at the next idle pass); that call's result, or E_FAIL without a main window or a status
  // bar in it.
  ZQRESULT SetStatusText(const WideString& text, bool immediate);
  // Shows the status bar's default text again, in the same two ways and on the same terms.
  ZQRESULT RestoreStatusText(bool immediate);

  // ---- Life of the program.
  // The framework start-up: recycling of notifications, the registrations, the global hot
  // keys, the clipboard and the first skin. S_OK, or E_FAIL when a step threw.
  virtual ZQRESULT RunApplicationStartup();
  // Repaints the main window, runs the main loop (an exception leaving it is reported and
  // turned into an exit request) and returns the last idle pass's answer.
  bool CompleteStartup();
  // One idle pass: the centres' queues, then every root window from the last to the first.
  // True when more idle work is wanted.
  virtual bool OnIdle(bool sendIdle);
  // Releases the control factory, the hot keys and the clipboard.
  virtual ZQRESULT Shutdown();

  // "NID_APP_EXIT_REQ" sets the exit flag and closes every root window but the first.
  NHRESULT OnNotification(const NotificationDistributorRCPtr& distributor,
                          const ConstNotificationRCPtr& notification) override;
  bool IsExiting() const { return m_exit; }
  // Whether an open editor lets the program end: the root windows from the last down to the
  // second (the main window is not asked) are searched for a root control that gives its
  // consent (IExitConsent), and the first one found is asked to close. True without one.
  bool CanExitWithEditor();

  // ---- Skins.
  // Selects the skin, rebuilds the default font, re-applies every window's root descriptor
  // (editor dialogs keep theirs) and stores the index in the settings.
  ZQRESULT SetSkin(int32_t index);
  // The stored skin index, or the current one without a settings store.
  int32_t GetSavedSkinIndex() const;
  // The start-up's choice: the saved index clamped to the skins there are; -1 without skins.
  int32_t ChooseStartupSkin() const;

  IAppSkinManager* GetSkinManager() const { return m_skins; }
  const RCPtr<LStringTable>& GetFrameworkStrings() const { return m_frameworkStrings; }
  const RCPtr<LStringTable>& GetSkinStrings() const { return m_skinStrings; }
  LGlobalHotKeyManager* GetHotKeyManager() const override { return m_hotKeys.Get(); }
  const RCPtr<LClipboard>& GetClipboard() const { return m_clipboard; }
  const WideString& GetCommandLine() const { return m_commandLine; }

 private:
  std::unique_ptr<LControlFactory> m_factory;
  IAppSkinManager* m_skins;
  WideString m_commandLine;
  std::vector<RCPtr<LRootWindow>> m_rootWindows;
  RCPtr<LStringTable> m_frameworkStrings;
  RCPtr<LStringTable> m_skinStrings;
  LDefaultFont m_defaultFont;
  float m_uiScale = 1.0f;
  RCPtr<LGlobalHotKeyManager> m_hotKeys;
  RCPtr<LClipboard> m_clipboard;
  bool m_exit = false;
};

// The application object, or null outside its lifetime.
extern LFrameworkApp* g_FrameworkApp;
// The application's main status bar as LFrameworkApp::GetStatusBar last found it; empty at
// the start and once the application or its main window has gone.
extern RCPtr<LStatusBar> g_MainStatusBar;

}  // namespace ZQ
