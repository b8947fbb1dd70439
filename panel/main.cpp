// The control panel program: the window system (X11 on a display, else headless, or as
// --window-system= says), the event loop, the message boxes, and the program's life
// (Program.h). Headless, the program runs only to write its window with --screenshot (its
// clock is virtual there: a window left open would only spin), or to raise the panel that
// runs already (exit status 0); exit status 2 otherwise.
// The device: the driver in the kernel host daemon whose socket KERNELHOST_SOCKET names, as
// on a user's machine (while no daemon serves there the panel reads "Driver Service Not
// Running" and connects once one does); without it the panel reaches no driver and reads
// "Hardware Not Connected".
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/Program.h"
#include "platform/win32/ProcessServices.h"
#include "platform/win32/SocketTransport.h"
#include "platform/ui/Clock.h"
#include "platform/ui/Language.h"
#include "platform/ui/WindowSystemChoice.h"

namespace {

constexpr char kDialogFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Message boxes on a machine without a display: written to the standard error, answered with
// the box's default.
class TextDialogs final : public ui::DialogBackend {
 public:
  ui::DialogAnswer ShowMessageBox(const ui::MessageBoxRequest& request) override {
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
    return m_scripted.ShowMessageBox(request);
  }
  std::optional<std::string> ShowFileDialog(const ui::FileDialogRequest& request) override {
    return m_scripted.ShowFileDialog(request);
  }

 private:
  ui::ScriptedDialogs m_scripted;
};

}  // namespace

int main(int argc, char** argv) {
  // The characters the keyboard types (input method, dead keys, compose) follow the user's
  // locale; numbers keep the "C" conventions.
  ui::UseEnvironmentCharacterLocale();
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<ui::Backend> forced;
  for (const std::string& a : arguments) {
    if (a.rfind("--window-system=", 0) == 0) {
      forced = ui::ParseBackend(a.substr(16));
      if (!forced) {
        std::fprintf(stderr, "Panel: unknown window system %s\n", a.c_str() + 16);
        return 2;
      }
    }
  }
  const ui::Backend backend = ui::ChooseBackend(forced, std::getenv("DISPLAY"));
  // Headless, nobody would see the window: the program only draws it into a file there, or
  // raises the panel that runs on the user's display.
  bool screenshot = false;
  for (const std::string& a : arguments) screenshot = screenshot || a == "--screenshot";
  ui::SteadyClock steady;
  ui::ManualClock manual{0};
  std::string error;
  std::unique_ptr<ui::WindowSystem> system = ui::OpenWindowSystem(backend, steady, manual, error);
  if (system == nullptr) {
    std::fprintf(stderr, "Panel: %s\n", error.c_str());
    return 1;
  }
  ui::EventLoop loop(system->GetClock(), *system);
  std::unique_ptr<ui::DialogBackend> dialogs;
  if (backend == ui::Backend::X11) {
    dialogs = std::make_unique<ui::WindowDialogs>(*system, loop, kDialogFont);
  } else {
    dialogs = std::make_unique<TextDialogs>();
  }
  ZQ::PanelPlatform platform{*system, loop, *dialogs};
  if (backend == ui::Backend::X11) {
    // The splash thread's own connection to the display.
    platform.splashSystem = [] {
      static ui::SteadyClock splashSteady;
      static ui::ManualClock splashManual{0};
      std::string ignored;
      return ui::OpenWindowSystem(ui::Backend::X11, splashSteady, splashManual, ignored);
    };
  }
  // The daemon's service may be away now or later: the transport connects whenever it serves.
  std::unique_ptr<win32::SocketTransport> daemon;
  if (const char* socket = std::getenv(win32::SocketTransport::kSocketVariable); socket != nullptr && *socket != 0) {
    daemon = win32::SocketTransport::Follow(socket);
    win32::SetProcessDeviceIo(daemon.get());
  }
  ZQ::PanelProgram program(platform, arguments, ui::UserLanguageId());
  program.SetHandOverOnly(backend == ui::Backend::Headless && !screenshot);
  const int status = program.Main();
  win32::SetProcessDeviceIo(nullptr);
  return status;
}
