// Program.h: PanelProgram, the control panel's process from start to end:
//
//   InitApplication  the control factory named by the version record's product name, the
//                    skins from the embedded resources ("::") in the user's language, the
//                    framework strings, then the single-instance rendezvous (a later start
//                    hands its arguments to the running panel, which raises its window, and
//                    ends with 0);
//   InitInstance     the debug switch ("-DEBUG_CONSOLE", "-DEBUG_CONSOLE:port:host");
//   Run              the application object, its command line ("renderer_gdi"), the
//                    framework start-up (one of six results 0x8000A000-0x8000A003,
//                    0x8000A010, 0x8000A020 ends it without a main window: the loop runs
//                    until the program quits), the command line again after the start-up,
//                    the main window with the renderer setting, the main control
//                    "mainControl", the main loop (CompleteStartup), Shutdown.
//
// Any failure of InitApplication (skins that do not load, a version record that cannot be
// read) or of Run's start-up (no main control) shows the start-up error box and ends the
// process with 1. The program's own options:
// A later start with the two arguments "--describe FILE" only asks the running panel what it
// shows: it writes FILE with its main window's bounds on the screen ("window X Y W H") and a
// line for each visible control ("control NAME X Y W H enabled|disabled TEXT", tab-separated,
// screen coordinates, the label text as shown), so that a program driving the panel from
// outside finds where to click and reads what it shows.
// "--screenshot FILE" writes the main window as a PNG once it is painted and ends the program;
// "--skin=N" switches to application skin N after start-up (and keeps it, as a skin change
// does); "--renderer=N" uses renderer type N for this run only; "--skin-folder=DIR" reads the
// skins from a folder instead of the embedded ones (a skin being worked on, the benchmark's
// empty skin).
//
// Threads: the user-interface thread; the rendezvous hears later starts on a thread of its
// own and posts to the event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/Application.h"
#include "platform/ui/SingleInstance.h"

namespace ZQ {

class PanelProgram {
 public:
  PanelProgram(PanelPlatform platform, std::vector<std::string> arguments, uint32_t languageId);
  ~PanelProgram();

  // The whole life of the process: 0 when it ran and ended, or handed its arguments to the
  // running panel; 1 after a start-up error (the error box was shown) or a screenshot that
  // could not be written.
  int Main();

  bool InitApplication();
  bool InitInstance();
  int Run();
  void ReleaseResources();

  // Without a display: the start only hands its arguments to a running panel (0), else
  // says that there is no display and ends with 2.
  void SetHandOverOnly(bool handOverOnly) { m_handOverOnly = handOverOnly; }
  // The rendezvous name (the window class; tests use their own).
  void SetInstanceName(std::string name) { m_instanceName = std::move(name); }
  bool IsFirstInstance() const { return m_firstInstance; }
  LApplication* GetApplication() const { return m_app.Get(); }
  // Stands in for the application's start-up result (tests of the start-ups that end
  // without a main window).
  void SetStartupResultFilter(std::function<ZQRESULT(ZQRESULT)> filter) {
    m_startupResult = std::move(filter);
  }
  // Called once the main window is painted (before the main loop runs).
  void SetOnStarted(std::function<void(LApplication&)> started) {
    m_onStarted = std::move(started);
  }

 private:
  void ShowStartupError();
  // The answer to "--describe FILE" (see above).
  void WriteDescription(const std::string& path);
  // Shuts the application down (when there is one) and drops it.
  void EndApplication();
  // The splash screen: shown from the embedded image SPLASH_PNG when the platform gives the
  // splash thread a window system, closed once the main window is up (or on an error).
  void ShowSplashScreen();
  void CloseSplashScreen();
  WideString CommandLine() const;

  PanelPlatform m_platform;
  std::vector<std::string> m_arguments;
  uint32_t m_languageId;
  std::string m_instanceName = kControlPanelWindowClass;
  std::unique_ptr<LControlFactory> m_factory;
  std::unique_ptr<FactorySkinManager> m_skins;
  RCPtr<LStringTable> m_frameworkStrings;
  std::unique_ptr<ui::SingleInstance> m_instance;
  bool m_firstInstance = true;
  RCPtr<LApplication> m_app;
  std::optional<std::string> m_screenshot;
  std::optional<int32_t> m_skinIndex;
  std::optional<int32_t> m_renderer;
  std::string m_skinFolder;
  std::function<void(LApplication&)> m_onStarted;
  std::function<ZQRESULT(ZQRESULT)> m_startupResult;
  std::unique_ptr<SplashScreen> m_splash;
  bool m_failed = false;
  bool m_handOverOnly = false;
};

}  // namespace ZQ
