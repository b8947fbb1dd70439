// The control panel's buffer-size choice through the whole stack: the panel program on the
// headless window system over its engine, the real Trellink.so and the driver on the
// simulated controller. Beside the reference doing the same write in the same run:
//   engine_write     the engine's write of a buffer size (what the panel's click ends in)
//   click_to_driver  a click on the buffer-size panel's increment or decrement button, until
//                    the driver runs at the new size (the write is done when the click is)
//   click_to_repaint the same click, until the device's report of the size has come back to
//                    the panel and the window is repainted
// Each iteration toggles between two sizes, so every write changes the driver's size. After
// the run the summary gives each click's time over the reference's (above 1.00x: the panel
// path costs that many times the bare write), in real time and in virtual time: the counter
// virtual_us is the kernel's clock's advance per iteration while the measuring thread sets the
// pace (so an idle wait's time-out makes no time pass; only a wait the path needs would), and
// ui_ms the panel's window-system clock's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "bench/RunTimes.h"
#include "devices/DescriptorFixtures.h"
#include "cadrel/interface/ControlFilterRecords.h"
#include "devices/ProductController.h"
#include "platform/ks/Guids.h"
#include "platform/win32/KsUser.h"
#include "panel/Program.h"
#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/ProcessServices.h"
#include "tools/installer/PackageInstaller.h"
#include "tools/session/DriverHost.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace {

// The driver with the controller plugged and the package installed, for the whole run.
struct Stack {
  Stack() {
    // The panel's settings and rendezvous in a folder of the run's own.
    char pattern[] = "/tmp/bench_panel_views_XXXXXX";
    folder = mkdtemp(pattern);
    for (const char* name : {"MACHINE_STATE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const std::filesystem::path sub = folder / name;
      std::filesystem::create_directories(sub);
      std::filesystem::permissions(sub, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      setenv(name, sub.c_str(), 1);
    }
    demo::PrepareRegistry();
    installer::PackageSettings settings;
    const std::string folder = std::filesystem::path(TRELLINK_LIBRARY_PATH).parent_path().string();
    settings.softwarePath.assign(folder.begin(), folder.end());
    installer::PackageInstaller::Standard().Install(registry::MachineStore(), settings);
    host = std::make_unique<demo::DriverHost>();
    process = std::make_unique<win32::InProcessTransport>(ks::Bitness::Bits64);
    win32::SetProcessDeviceIo(process.get());
    pdo = std::make_unique<usb::SimulatedPdo>(controller);
    host->Plug(pdo->DeviceObject(),
               {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1});
  }
  ~Stack() {
    win32::SetProcessDeviceIo(nullptr);
    process.reset();
    host.reset();
    kernel::Executive::RunUntilIdle();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  std::unique_ptr<usb::SimulatedPdo> pdo;
  std::unique_ptr<demo::DriverHost> host;
  std::unique_ptr<win32::InProcessTransport> process;
};

// The driver's buffer size, asked by another client of the control filter.
uint32_t DriverBufferSize(win32::InProcessTransport& process) {
  win32::Handle handle = 0;
  for (const std::u16string& path : process.EnumerateInterfaces(ks::KSCATEGORY_TOPOLOGY)) {
    if (!path.ends_with(u"\\{C0A31541-E0D5-422E-8F10-3D81B522EAB1}")) continue;
    if (process.Open(path, ks::GENERIC_READ | ks::GENERIC_WRITE,
                     ks::FILE_SHARE_READ | ks::FILE_SHARE_WRITE, &handle) != STATUS_SUCCESS) {
      return 0;
    }
    break;
  }
  if (handle == 0) return 0;
  uint32_t frames = 0;
  win32::KsGetProperty(process, handle, cadrel::KSPROPSETID_DeviceControl,
                       cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &frames);
  process.Close(handle);
  return frames;
}

Stack& TheStack() {
  static Stack stack;
  return stack;
}

bool PumpUntil(ZQ::LApplication& app, const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    ZQ::LNotificationCenterManager::GetInstance()->ProcessNotifications(false);
    app.OnIdle(true);
    if (done()) return true;
    std::this_thread::yield();
  }
  return false;
}

ZQ::ControlRCPtr Find(ZQ::LControl& root, const char16_t* name) {
  std::vector<ZQ::ControlRCPtr> found;
  root.FindDescendants(ZQ::WideString(name), found);
  return found.size() == 1 ? found.front() : ZQ::ControlRCPtr();
}

// Runs `measure` in the panel program, connected, with its buffer-size model.
// Virtual microseconds per iteration of each measurement, for the summary.
std::map<std::string, double> g_virtualUs;

// The driver's virtual clock and the panel's window-system clock over a measurement, per
// iteration, as counters of the benchmark.
struct Clocks {
  explicit Clocks(const ui::ManualClock& ui) : ui(ui), kernelAt(kernel::QueryInterruptTime()), uiAt(ui.NowMs()) {}
  void Report(benchmark::State& state, const std::string& name) const {
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    g_virtualUs[name] = double(kernel::QueryInterruptTime() - kernelAt) / 10.0 / n;
    state.counters["virtual_us"] = g_virtualUs[name];
    state.counters["ui_ms"] = double(ui.NowMs() - uiAt) / n;
  }
  const ui::ManualClock& ui;
  uint64_t kernelAt;
  uint64_t uiAt;
};

void InPanel(benchmark::State& state, const std::string& name,
             const std::function<void(ZQ::LApplication&, ui::HeadlessWindowSystem&, ZQ::LControl&,
                                      ZQ::BufferSizeModel&)>& measure) {
  TheStack();
  ui::ManualClock clock{1000};
  ui::HeadlessWindowSystem system(clock, {});
  ui::EventLoop loop(clock, system);
  ui::ScriptedDialogs dialogs;
  ZQ::PanelProgram program(ZQ::PanelPlatform{system, loop, dialogs}, {}, 9);
  program.SetOnStarted([&](ZQ::LApplication& app) {
    auto* main = dynamic_cast<ZQ::LMainControl*>(app.GetMainControl());
    ZQ::LControl& view = *main->GetDeviceView();
    ZQ::BufferSizeModel& model =
        *dynamic_cast<ZQ::LBufferSizePanel&>(*Find(view, u"panelBufferSize")).GetModel();
    const ZQ::ControlRCPtr attached = Find(view, u"labelAttachedState");
    const bool connected = PumpUntil(app, [&] {
      return ZQ::ToUtf8(attached->GetLabelText()) == "Hardware Connected" &&
             model.PositionCount() > 2 && !model.IsPowersOfTwo();
    });
    // The device's values after the connection (its range replaces the engine's default).
    PumpUntil(app, [] { return false; }, std::chrono::milliseconds(200));
    if (!connected) {
      state.SkipWithError("the device did not connect");
    } else {
      // The measuring thread sets the pace, as a streaming thread does: the library's idle
      // waits then leave the clock alone, and it moves only for what waits on it causally.
      kernel::Executive::BeginPacing();
      const Clocks clocks(clock);
      measure(app, system, view, model);
      clocks.Report(state, name);
      kernel::Executive::EndPacing();
    }
    ZQ::GetAppNotificationCenter()->PostNotification(ZQ::LNotification::Create(ZQ::NID_APP_EXIT_REQ));
  });
  program.Main();
}

void Click(ui::HeadlessWindowSystem& system, ZQ::LApplication& app, const ZQ::LControl& control) {
  const ZQ::PointD at = control.GetRootPosition();
  const ZQ::RectD& bounds = control.GetBounds();
  const ui::Point screen = app.GetMainWindow()->GetWindow()->ClientToScreen(
      {int32_t(at.x + bounds.width / 2), int32_t(at.y + bounds.height / 2)});
  system.InjectMotion(screen);
  system.InjectButton(ui::MouseButton::Left, true);
  system.InjectButton(ui::MouseButton::Left, false);
  while (system.DispatchPending().events > 0) {
  }
}

void EngineWrite(benchmark::State& state) {
  InPanel(state, "engine_write", [&](ZQ::LApplication& app, ui::HeadlessWindowSystem&, ZQ::LControl&,
                     ZQ::BufferSizeModel& model) {
    const uint32_t sizes[2] = {model.SizeAtPosition(1), model.SizeAtPosition(2)};
    uint32_t n = 0;
    for (auto _ : state) {
      const ZQ::VariantFast size{int32_t(sizes[++n % 2])};
      if (app.GetViewEngine()->SetParamValue({2, ZQ::VariantFast()}, size) < 0) {
        state.SkipWithError("the engine's write failed");
        break;
      }
    }
    if (DriverBufferSize(*TheStack().process) != sizes[n % 2]) {
      state.SkipWithError("the driver does not run at the size written last");
    }
  });
}

void Clicks(benchmark::State& state, bool repaint) {
  InPanel(state, repaint ? "click_to_repaint" : "click_to_driver",
          [&](ZQ::LApplication& app, ui::HeadlessWindowSystem& system, ZQ::LControl& view,
                     ZQ::BufferSizeModel& model) {
    const ZQ::ControlRCPtr up = Find(view, u"buttonInc");
    const ZQ::ControlRCPtr down = Find(view, u"buttonDec");
    app.GetMainWindow()->UpdateNow();
    uint32_t n = 0;
    for (auto _ : state) {
      const bool increment = ++n % 2 == 1;
      const uint32_t expected = model.SizeAtPosition(model.CurrentPosition() + (increment ? 1 : -1));
      Click(system, app, increment ? *up : *down);
      if (model.SizeAtPosition(model.CurrentPosition()) != expected) {
        state.SkipWithError("the click did not choose the size");
        break;
      }
      if (repaint) {
        PumpUntil(app, [&] { return model.SizeAtPosition(model.CurrentPosition()) == expected; });
        app.GetMainWindow()->UpdateNow();
      }
    }
    if (DriverBufferSize(*TheStack().process) != model.SizeAtPosition(model.CurrentPosition())) {
      state.SkipWithError("the driver does not run at the size chosen last");
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("engine_write", EngineWrite)->Iterations(300)->UseRealTime();
  benchmark::RegisterBenchmark("click_to_driver", [](benchmark::State& s) { Clicks(s, false); })
      ->Iterations(300)
      ->UseRealTime();
  benchmark::RegisterBenchmark("click_to_repaint", [](benchmark::State& s) { Clicks(s, true); })
      ->Iterations(300)
      ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double reference = reporter.Seconds("engine_write/iterations:300/real_time");
  const double referenceVirtual = g_virtualUs["engine_write"];
  for (const char* name : {"click_to_driver", "click_to_repaint"}) {
    const double ours = reporter.Seconds(std::string(name) + "/iterations:300/real_time");
    std::printf("%-18s real %10.1f us   engine_write/%s %s;   virtual %8.1f us (engine_write %.1f us)\n",
                name, ours * 1e6, name, bench::RunTimeReporter::Ratio(reference, ours).c_str(),
                g_virtualUs[name], referenceVirtual);
  }
  std::printf("engine_write/click: the bare engine write's time over the click's (below 1.00x: "
              "the click costs that many times more).\n");
  benchmark::Shutdown();
  return 0;
}
