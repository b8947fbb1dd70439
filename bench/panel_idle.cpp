// The control panel's processor time while the device streams and nobody touches the panel.
// The ASIO host streams through the package in real time (the driver on the simulated
// controller, PANEL_IDLE_SECONDS of audio, default 3, 256 frames at 44100 Hz) in two runs of
// the same program, each with the main thread turning an event loop on the headless window
// system, its clock kept at the real one, every 5 ms:
//   stream_alone       the reference: the loop with no panel
//   stream_with_panel  the same loop with the panel program open in it, connected to the
//                      device (its window's 33 ms idle timer, the engine's notifications, the
//                      device check and the repaints run as they come)
// Figures: the processor time of the main thread and of the whole process, per second of
// streaming, and how far the panel's clock moved. The summary gives the reference's times
// over the panel's (below 1.00x: the panel costs that many times the bare loop) and the
// panel thread's share of one processor.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "bench/RunTimes.h"
#include "panel/Program.h"
#include "panel/Text.h"
#include "panel/views/DeviceViews.h"
#include "platform/kernel/Executive.h"
#include "platform/registry/MachineState.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "tools/asiohost/AsioHost.h"
#include "tools/asiohost/HostStack.h"
#include "tools/session/DriverHost.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

namespace {

constexpr double kRate = 44100;
constexpr int32_t kFrames = 256;

double StreamSeconds() {
  const char* text = std::getenv("PANEL_IDLE_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 3.0;
  return seconds > 0 ? seconds : 3.0;
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Turns `loop` every 5 ms until `done`, its clock following the real one from now on (the
// panel's window wakes its loop every 33 ms).
void PollLoop(ui::ManualClock& clock, ui::EventLoop& loop, const std::atomic<bool>& done) {
  const uint64_t base = clock.NowMs();
  const auto start = std::chrono::steady_clock::now();
  while (!done.load()) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    clock.AdvanceTo(base + uint64_t(elapsed.count()));
    loop.RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Figures {
  double wall = 0;       // seconds the stream ran
  double process = 0;    // processor seconds of the process meanwhile
  double panel = 0;      // of the panel's thread (the main thread)
  uint64_t switches = 0;
  double uiClock = 0;    // seconds the panel's window-system clock moved
  std::string failure;
  bool ran = false;
};
Figures g_alone, g_withPanel;

// The package's machine for one run: settings folders of its own, the registry, real time,
// the host's stack.
struct Machine {
  Machine() {
    char pattern[] = "/tmp/bench_panel_idle_XXXXXX";
    folder = mkdtemp(pattern);
    for (const char* name : {"MACHINE_STATE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const std::filesystem::path sub = folder / name;
      std::filesystem::create_directories(sub);
      std::filesystem::permissions(sub, std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace);
      setenv(name, sub.c_str(), 1);
    }
    std::string error;
    store = registry::ScopedTemporaryStore::Create(&error);
    ready = store && demo::PrepareRegistry() == registry::Status::Ok;
    if (ready) {
      time = std::make_unique<kernel::ScopedRealTime>();
      stack = std::make_unique<asiohost::HostStack>(ASIOHOST_PACKAGE_FOLDER);
      ready = stack->Ready();
    }
  }
  ~Machine() {
    stack.reset();
    time.reset();
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::unique_ptr<registry::ScopedTemporaryStore> store;
  std::unique_ptr<kernel::ScopedRealTime> time;
  std::unique_ptr<asiohost::HostStack> stack;
  bool ready = false;
};

// Streams on a thread of its own; `ended` runs on that thread after the stream.
std::thread Stream(asiohost::LoopbackReport& report, std::function<void()> ended) {
  return std::thread([&report, ended = std::move(ended)] {
    asiohost::LoopbackOptions options;
    options.rate = kRate;
    options.frames = kFrames;
    options.switchesPerCycle = uint64_t(StreamSeconds() * kRate / kFrames);
    options.realTime = true;
    std::string error;
    const std::vector<asiohost::LoopbackReport> runs =
        asiohost::RunDriver(asiohost::ListDrivers().at(0), options, 0, &error);
    report = runs.empty() ? asiohost::LoopbackReport{} : runs.front();
    if (runs.empty()) report.failure = error.empty() ? "no run" : error;
    ended();
  });
}

void Keep(Figures& figures, const asiohost::LoopbackReport& report, double wall, double process,
          double panel) {
  figures.wall = wall;
  figures.process = process;
  figures.panel = panel;
  figures.switches = report.switches;
  figures.failure = report.failure;
  figures.ran = true;
}

void Counters(benchmark::State& state, const Figures& f) {
  const double seconds = f.wall > 0 ? f.wall : 1.0;
  state.counters["process_cpu_ms_per_s"] = f.process * 1e3 / seconds;
  state.counters["main_thread_cpu_ms_per_s"] = f.panel * 1e3 / seconds;
  state.counters["switches"] = double(f.switches);
  state.counters["ui_clock_s"] = f.uiClock;
  if (!f.failure.empty()) state.counters["stream_failed"] = 1;
}

void StreamAlone(benchmark::State& state) {
  for (auto _ : state) {
    Machine machine;
    if (!machine.ready) {
      state.SkipWithError("the machine did not come up");
      return;
    }
    ui::ManualClock clock{1000};
    ui::HeadlessWindowSystem system(clock, {});
    ui::EventLoop loop(clock, system);
    asiohost::LoopbackReport report;
    std::atomic<bool> done{false};
    const double wall0 = WallSeconds();
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const uint64_t ui0 = clock.NowMs();
    std::thread host = Stream(report, [&done] { done.store(true); });
    PollLoop(clock, loop, done);
    Keep(g_alone, report, WallSeconds() - wall0, CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0,
         CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
    g_alone.uiClock = double(clock.NowMs() - ui0) / 1e3;
    host.join();
  }
  Counters(state, g_alone);
}

ZQ::ControlRCPtr Find(ZQ::LControl& root, const char16_t* name) {
  std::vector<ZQ::ControlRCPtr> found;
  root.FindDescendants(ZQ::WideString(name), found);
  return found.size() == 1 ? found.front() : ZQ::ControlRCPtr();
}

void StreamWithPanel(benchmark::State& state) {
  for (auto _ : state) {
    Machine machine;
    if (!machine.ready) {
      state.SkipWithError("the machine did not come up");
      return;
    }
    ui::ManualClock clock{1000};
    ui::HeadlessWindowSystem system(clock, {});
    ui::EventLoop loop(clock, system);
    ui::ScriptedDialogs dialogs;
    ZQ::PanelProgram program(ZQ::PanelPlatform{system, loop, dialogs}, {}, 9);
    asiohost::LoopbackReport report;
    bool connected = false;
    program.SetOnStarted([&](ZQ::LApplication& app) {
      // Connected first (the device's values in the panel), then the stream starts and the
      // program's loop turns on the real clock until the stream's end; then the program ends.
      const ZQ::ControlRCPtr attached = Find(*app.GetMainControl(), u"labelAttachedState");
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!connected && std::chrono::steady_clock::now() < end) {
        ZQ::LNotificationCenterManager::GetInstance()->ProcessNotifications(false);
        app.OnIdle(true);
        connected = !attached.IsNull() && ZQ::ToUtf8(attached->GetLabelText()) == "Hardware Connected";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      std::atomic<bool> done{false};
      const double wall0 = WallSeconds();
      const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
      const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
      const uint64_t ui0 = clock.NowMs();
      std::thread host = Stream(report, [&done] { done.store(true); });
      PollLoop(clock, loop, done);
      Keep(g_withPanel, report, WallSeconds() - wall0, CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0,
           CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0);
      g_withPanel.uiClock = double(clock.NowMs() - ui0) / 1e3;
      host.join();
      ZQ::GetAppNotificationCenter()->PostNotification(ZQ::LNotification::Create(ZQ::NID_APP_EXIT_REQ));
    });
    program.Main();
    if (!connected) {
      state.SkipWithError("the panel did not connect");
      return;
    }
  }
  Counters(state, g_withPanel);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("stream_alone", StreamAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("stream_with_panel", StreamWithPanel)
      ->Iterations(1)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (g_alone.ran && g_withPanel.ran) {
    const auto perSecond = [](double cpu, const Figures& f) { return f.wall > 0 ? cpu / f.wall : 0.0; };
    const double aloneThread = perSecond(g_alone.panel, g_alone), panelThread = perSecond(g_withPanel.panel, g_withPanel);
    const double aloneProcess = perSecond(g_alone.process, g_alone),
                 panelProcess = perSecond(g_withPanel.process, g_withPanel);
    std::printf("\nStreaming %.1f s of audio: %llu and %llu buffer switches (%s; %s)\n", StreamSeconds(),
                (unsigned long long)g_alone.switches, (unsigned long long)g_withPanel.switches,
                g_alone.failure.empty() ? "passed" : g_alone.failure.c_str(),
                g_withPanel.failure.empty() ? "passed" : g_withPanel.failure.c_str());
    std::printf("main thread  %8.2f ms/s bare loop, %8.2f ms/s with the panel (%.2f %% of one processor)"
                "   bare loop/panel %s\n",
                aloneThread * 1e3, panelThread * 1e3, panelThread * 100,
                bench::RunTimeReporter::Ratio(aloneThread, panelThread).c_str());
    std::printf("process      %8.2f ms/s without,  %8.2f ms/s with the panel"
                "   without/with %s\n",
                aloneProcess * 1e3, panelProcess * 1e3,
                bench::RunTimeReporter::Ratio(aloneProcess, panelProcess).c_str());
    std::printf("(below 1.00x: the run with the panel takes that many times the processor time)\n");
  }
  benchmark::Shutdown();
  return 0;
}
