/*
 * Runs the panel's process as a chain of stages: Main calls InitApplication, InitInstance and Run
 * in that order and goes on only while each returns true, then releases what is left. The control
 * factory is built and filled first and later handed over to the application object, while the
 * framework strings stay referenced here so that an error box can still use them. A failure
 * travels as an exception to the nearest stage that catches it, which shows the box and sets
 * m_failed, and Main turns that flag into the exit code. Callbacks from the rendezvous and the
 * event loop look at m_app before using it, since they can come before it exists or after it is
 * gone.
 */
#include "panel/Program.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include "panel/Text.h"
#include "panel/Version.h"
#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "zq/base/Exception.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"
#include "zq/system/DebugConsole.h"

namespace ZQ {

namespace {

// Stands in when the failure comes before the framework strings have been fetched.
constexpr char16_t kStartupError[] =
    u"The application encountered problems during startup and will now close.";

// The start-up results that end the start without a main window: the loop runs until the
// program quits.
bool IsWindowlessStartup(ZQRESULT result) {
  // The result is a signed type, as the tests against 0 show, so it is cast to match these
  // constants, which have the top bit set.
  switch (uint32_t(result)) {
    case 0x8000A000u:
    case 0x8000A001u:
    case 0x8000A002u:
    case 0x8000A003u:
    case 0x8000A010u:
    case 0x8000A020u:
      return true;
    default:
      return false;
  }
}

// The prefix must stand at the very start. Reading stops at the first character that is no digit,
// so "--skin=2x" gives 2; "--skin=", "--skin=x" and a number too large for int give no value, and
// the caller then ignores the argument.
std::optional<int32_t> IntOption(const std::string& argument, const std::string& prefix) {
  if (argument.rfind(prefix, 0) != 0) return std::nullopt;
  try {
    return std::stoi(argument.substr(prefix.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PanelProgram::PanelProgram(PanelPlatform platform, std::vector<std::string> arguments,
                           uint32_t languageId)
    : m_platform(platform), m_arguments(std::move(arguments)), m_languageId(languageId) {
  // Options are only read here, not taken out: m_arguments stays whole for the hand-over and for
  // CommandLine. When an option is repeated, the last usable one wins.
  for (size_t i = 0; i < m_arguments.size(); ++i) {
    const std::string& a = m_arguments[i];
    // The file name is consumed together with the option, so it is not read as an option itself.
    // Without a following argument the option is ignored.
    if (a == "--screenshot" && i + 1 < m_arguments.size()) {
      m_screenshot = m_arguments[++i];
    } else if (a.rfind("--skin-folder=", 0) == 0) {
      // 14 is the length of "--skin-folder=", so "--skin-folder=/tmp/s" leaves "/tmp/s".
      m_skinFolder = a.substr(14);
    } else if (auto skin = IntOption(a, "--skin=")) {
      m_skinIndex = skin;
    } else if (auto renderer = IntOption(a, "--renderer=")) {
      m_renderer = renderer;
    }
  }
}

PanelProgram::~PanelProgram() {
  ReleaseResources();
}

WideString PanelProgram::CommandLine() const {
  std::string line;
  for (const std::string& a : m_arguments) {
    if (!line.empty()) line += ' ';
    line += a;
  }
  return FromUtf8(line);
}

int PanelProgram::Main() {
  if (m_handOverOnly) {
    // Without a display: a running panel is raised; otherwise there is nothing to show.
    const bool first = InitApplication();
    ReleaseResources();
    // InitApplication returns false both for a failure and for a hand-over, so the flag has to be
    // read before the result.
    if (m_failed) return 1;
    if (!first) return 0;
    std::fprintf(stderr,
                 "Panel: no display (DISPLAY is not set); --screenshot FILE draws the main "
                 "window into a PNG file without one\n");
    return 2;
  }
  if (InitApplication() && InitInstance()) {
    try {
      Run();
    } catch (const std::exception& e) {
      // The application's start-up, the main window or its control failed: the same box as
      // a failed InitApplication, after the application is taken down.
      std::fprintf(stderr, "Panel: start-up failed: %s\n", e.what());
      EndApplication();
      // The framework strings are still held at this point and supply the text of the box;
      // ReleaseResources drops them afterwards.
      ShowStartupError();
      m_failed = true;
    }
  }
  ReleaseResources();
  return m_failed ? 1 : 0;
}

// Ends both a normal run and a failed one. An exception from Shutdown is only printed, so that the
// application is dropped in either case and the exit code does not change.
void PanelProgram::EndApplication() {
  if (!m_app.IsNull()) {
    try {
      m_app->Shutdown();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Panel: shut-down failed: %s\n", e.what());
    }
  }
  m_platform.loop.SetIdleHandler(nullptr);
  m_app = nullptr;
}

// The splash screen is optional: without a window system for it, an image or a readable PNG, the
// start goes on without one.
void PanelProgram::ShowSplashScreen() {
  if (m_splash != nullptr || !m_platform.splashSystem) return;
  const std::span<const uint8_t> data = ui::FindResource(u"GDIPLUS", u"SPLASH_PNG");
  if (data.empty()) return;
  const ui::PngImage image = ui::DecodePng(data.data(), data.size());
  if (!image.Ok()) return;
  m_splash = std::make_unique<SplashScreen>(m_platform.splashSystem);
  m_splash->SetImage(image.pixels);
  m_splash->Start();
  m_splash->SetProgress(0, 100, 8);
}

void PanelProgram::CloseSplashScreen() {
  if (m_splash == nullptr) return;
  m_splash->PostCommand(100);
  m_splash->Close();
  m_splash.reset();
}

// The splash screen is closed first, so that it does not stay up beside the box. The built-in
// English texts are set before the lookup because the string table may not exist yet.
void PanelProgram::ShowStartupError() {
  CloseSplashScreen();
  WideString text(kStartupError), caption(u"Error");
  if (!m_frameworkStrings.IsNull()) {
    m_frameworkStrings->GetString(u"STARTUP_ERROR", text);
    m_frameworkStrings->GetString(u"STARTUP_ERROR_CAPTION", caption);
  }
  ui::MessageBoxRequest request;
  request.text = ToUtf8(text);
  request.caption = ToUtf8(caption);
  request.icon = ui::MessageIcon::Error;
  m_platform.dialogs.ShowMessageBox(request);
}

// True means that this process goes on as the panel. False means a hand-over or a failure, told
// apart by m_failed.
bool PanelProgram::InitApplication() {
  try {
    ShowSplashScreen();
    const WideString product = Version().GetProductName();
    m_factory = std::make_unique<LControlFactory>(product);
    const ZQRESULT loaded = m_factory->LoadSkins(
        m_skinFolder.empty() ? WideString(u"::") : FromUtf8(m_skinFolder), int32_t(m_languageId));
    if (loaded < 0) ThrowFailedResult(Here("ZQ::PanelProgram::InitApplication"), loaded);
    // Loading can succeed and still yield no skin, which is treated as a failed start too.
    if (m_factory->GetAppSkinCount() == 0) {
      ThrowRuntimeError(Here("ZQ::PanelProgram::InitApplication"), "No application skin");
    }
    m_frameworkStrings = m_factory->GetFrameworkStrings();
    // A screenshot run draws its own window into a file: it neither hands over to a running
    // panel (which would leave it without its file) nor stands for the panel to later starts.
    if (m_screenshot) return true;
    ui::SingleInstance::StartResult start = ui::SingleInstance::Start(
        m_instanceName, m_arguments, [this](std::vector<std::string> arguments) {
          // The callback runs on the rendezvous thread, so it touches nothing of the program and
          // posts a copy of the arguments. The application is looked up only when the posted task
          // runs; a request that comes before the main window exists or after the application has
          // ended is dropped.
          m_platform.loop.Post([this, arguments] {
            if (m_app.IsNull() || m_app->GetMainWindow() == nullptr) return;
            m_app->GetMainWindow()->ShowWindow(true);
            m_app->GetMainWindow()->BringToTop();
            if (arguments.size() == 2 && arguments[0] == "--describe") {
              WriteDescription(arguments[1]);
              return;
            }
            std::string line;
            for (const std::string& a : arguments) line += (line.empty() ? "" : " ") + a;
            m_app->OnInstanceCommandLine(FromUtf8(line));
          });
        });
    // Any outcome other than a hand-over lets this process go on as the panel.
    m_firstInstance = start.outcome != ui::SingleInstance::Outcome::HandedOver;
    m_instance = std::move(start.instance);
    if (!m_firstInstance) CloseSplashScreen();
    return m_firstInstance;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Panel: start-up failed: %s\n", e.what());
    ShowStartupError();
    m_failed = true;
    return false;
  }
}

bool PanelProgram::InitInstance() {
  ApplyDebugSwitch(CommandLine());
  return true;
}

int PanelProgram::Run() {
  m_skins = std::make_unique<FactorySkinManager>(m_factory.get());
  // The skin manager keeps a plain pointer to the factory, so it is made before the move, after
  // which m_factory is empty. The factory object itself does not change its address, and the
  // pointer stays valid while the application owns it.
  m_app =
      RCPtr<LApplication>(new LApplication(std::move(m_factory), m_skins.get(), m_frameworkStrings,
                                           CommandLine(), m_platform, m_languageId));
  // Only the pass with count 0 sends the idle notification. OnIdle still runs for later counts,
  // but from count 2 on the handler returns false whatever OnIdle answers.
  m_platform.loop.SetIdleHandler([this](int count) {
    if (m_app.IsNull() || m_app->IsExiting()) return false;
    return m_app->OnIdle(count == 0) && count < 2;
  });
  m_app->ParseCommandLine(CommandLine());
  ZQRESULT started = m_app->RunApplicationStartup();
  if (m_startupResult) started = m_startupResult(started);
  // Tested before CheckResult, since these codes are negative as signed results and would count as
  // failures there.
  if (IsWindowlessStartup(started)) {
    CloseSplashScreen();
    m_app->RunMessageLoop();
    EndApplication();
    return 1;
  }
  CheckResult(started, "ZQ::PanelProgram::Run");
  m_app->ParseCommandLineAfterStartup(CommandLine());
  // The options name a skin the document has and a renderer the factory makes; another
  // value is said and left out (the stored choice stays), rather than failing the start.
  if (m_skinIndex && (*m_skinIndex < 0 || *m_skinIndex >= m_skins->GetAppSkinCount())) {
    std::fprintf(stderr, "Panel: there is no skin %d; the stored one is used\n", *m_skinIndex);
    m_skinIndex.reset();
  }
  if (m_renderer && (*m_renderer < kRendererOpenGL || *m_renderer > kRendererPlaceholder)) {
    std::fprintf(stderr, "Panel: there is no renderer %d; the stored one is used\n", *m_renderer);
    m_renderer.reset();
  }
  // The skin is switched before the main window is created, because the window's placement and its
  // main control can come from the skin.
  if (m_skinIndex) m_app->SetSkin(*m_skinIndex);
  CheckResult(m_app->CreateMainWindow(m_renderer.value_or(m_app->GetRendererType())),
              "ZQ::PanelProgram::Run");
  const RCPtr<LRootWindow> root = m_app->GetMainWindow()->GetRootWindow();
  CheckResult(root->CreateRootControl(m_app->GetMainControlName()), "ZQ::PanelProgram::Run");
  if (root->GetRootControl().IsNull()) {
    ThrowNullPointer(Here("ZQ::PanelProgram::Run"), "Invalid Control Name");
  }
  // The window is shown and painted in full before the splash screen closes, so the splash gives
  // way to a finished window.
  m_app->GetMainWindow()->ShowWindow(true);
  root->InvalidateAll();
  m_app->GetMainWindow()->UpdateNow();
  CloseSplashScreen();
  if (m_onStarted || m_screenshot) {
    // Posted, so it waits for the loop that CompleteStartup runs. The started callback comes first
    // and the window is painted again, so the picture shows what the callback changed. The exit
    // request follows a failed write as well; m_failed then makes the exit code 1.
    m_platform.loop.Post([this] {
      if (m_onStarted) m_onStarted(*m_app);
      if (m_screenshot) {
        ui::Window* window = m_app->GetMainWindow()->GetWindow();
        m_app->GetMainWindow()->UpdateNow();
        std::string error;
        if (!ui::WritePngFile(window->Screenshot(), *m_screenshot, error)) {
          std::fprintf(stderr, "Panel: %s: %s\n", m_screenshot->c_str(), error.c_str());
          m_failed = true;
        }
        GetAppNotificationCenter()->PostNotification(LNotification::Create(NID_APP_EXIT_REQ));
      }
    });
  }
  m_app->CompleteStartup();
  EndApplication();
  return 1;
}

namespace {

// One line per visible control of `control`'s tree (itself first): its name, its bounds on
// the screen, whether it is enabled, its label text (tabs and line ends as spaces).
void DescribeControls(LControl& control, const ui::Window& window, std::string& out) {
  // A hidden control leaves out its whole subtree, visible children included.
  if (!control.IsVisible(true)) return;
  const PointD at = control.GetRootPosition();
  const RectD& bounds = control.GetBounds();
  // Fractions are cut off before the mapping: with the client area's corner at 100,50 on the
  // screen, a control at 10.7,20.2 is reported at 110,70.
  const ui::Point screen = window.ClientToScreen({int32_t(at.x), int32_t(at.y)});
  std::string text = ToUtf8(control.GetLabelText());
  for (char& c : text) {
    // A tab separates the fields and a line end closes the record, so either one inside the text
    // would break the line for its reader.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  out += "control\t" + ToUtf8(control.GetName()) + "\t" + std::to_string(screen.x) + "\t" +
         std::to_string(screen.y) + "\t" + std::to_string(int32_t(bounds.width)) + "\t" +
         std::to_string(int32_t(bounds.height)) + "\t" +
         (control.IsEnabled(true) ? "enabled" : "disabled") + "\t" + text + "\n";
  for (const ControlRCPtr& child : control.GetChildren().GetChildren()) {
    if (!child.IsNull()) DescribeControls(*child, window, out);
  }
}

}  // namespace

// Needs an application with a main window; the posted task that calls it has checked both.
void PanelProgram::WriteDescription(const std::string& path) {
  OSWindow& main = *m_app->GetMainWindow();
  main.UpdateNow();
  const ui::Window& window = *main.GetWindow();
  const ui::Rect bounds = window.Bounds();
  std::string out = "window\t" + std::to_string(bounds.x) + "\t" + std::to_string(bounds.y) + "\t" +
                    std::to_string(bounds.width) + "\t" + std::to_string(bounds.height) + "\n";
  const RCPtr<LRootWindow> root = main.GetRootWindow();
  if (!root.IsNull() && !root->GetRootControl().IsNull()) {
    DescribeControls(*root->GetRootControl(), window, out);
  }
  // Written whole under another name first: the asker reads it once it exists. The file is
  // made new (never opened through a link or over a file already there, so an asker cannot
  // have it written into another file), and the rename replaces the name, not what it names.
  const std::string partial = path + ".partial";
  (void)unlink(partial.c_str());
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Nothing is reported on failure: the asker's file just does not appear.
  if (fd < 0) return;
  bool written = true;
  for (size_t done = 0; written && done < out.size();) {
    // A write may take only part of the data: of 5000 bytes it may take 4096, and the next round
    // offers the remaining 904. An interrupted call is repeated; any other error, or a count of 0,
    // gives up.
    const ssize_t n = write(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += size_t(n);
  }
  // The close stands first in the condition so that the descriptor is closed even after a failed
  // write. Only complete output gets the final name; otherwise the partial file is removed.
  if (close(fd) == 0 && written && std::rename(partial.c_str(), path.c_str()) == 0) return;
  (void)unlink(partial.c_str());
}

// Called by Main and again by the destructor, so each step must accept being repeated. The factory
// is still here only when Run did not take it over.
void PanelProgram::ReleaseResources() {
  CloseSplashScreen();
  m_instance.reset();
  m_frameworkStrings = nullptr;
  m_factory.reset();
}

}  // namespace ZQ
