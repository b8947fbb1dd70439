// The control panel with its own skin on each renderer, the OpenGL renderer (type 0, Mesa's
// software rasteriser) beside the 2D renderer (type 1) in the same run:
//   repaint/full/<r>   the main window's whole client area invalidated and painted: every
//                      control's drawing through the renderer and the copy to the window (the
//                      panel program in this process on the headless window system, no device:
//                      "Hardware Not Connected");
//   start/<r>          the program as a process, from its start to its first painted frame
//                      (--screenshot writes the painted main window and ends it).
// Each runs in repetitions, the two renderers' mixed in a random order (the machine's load
// changes while they run). The summary gives min/median/max of each,
// the 2D renderer's median over the OpenGL renderer's (0.33x is three times the 2D renderer's
// time), how much of the OpenGL start is more than the 2D start (the renderer's own set-up and
// its first frame's uploads), and how far the two main windows' pictures are apart with the
// measure of the renderers' comparison test (pixels differing by more than 48 levels).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "panel/Program.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/notification/Notification.h"
#include "zq/notification/NotificationCenterManager.h"
#include "zq/notification/NotificationNames.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 8;
const char* const kNames[2] = {"gl", "2d"};  // renderer types 0 and 1

// A private settings, data and rendezvous folder for the run.
struct Folders {
  Folders() {
    char pattern[] = "/tmp/bench_panel_renderers_XXXXXX";
    root = mkdtemp(pattern);
    for (const char* name : {"MACHINE_STATE_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const fs::path sub = root / name;
      fs::create_directories(sub);
      fs::permissions(sub, fs::perms::owner_all, fs::perm_options::replace);
      setenv(name, sub.c_str(), 1);
    }
  }
  ~Folders() { fs::remove_all(root); }
  fs::path root;
};

Folders& TheFolders() {
  static Folders folders;
  return folders;
}

std::map<int, ui::PixelBuffer>& Pictures() {
  static std::map<int, ui::PixelBuffer> pictures;
  return pictures;
}

void Repaint(benchmark::State& state, int type) {
  TheFolders();
  ui::ManualClock clock{1000};
  ui::HeadlessWindowSystem system(clock, {});
  ui::EventLoop loop(clock, system);
  ui::ScriptedDialogs dialogs;
  ZQ::PanelProgram program(ZQ::PanelPlatform{system, loop, dialogs},
                           {"--renderer=" + std::to_string(type)}, 9);
  program.SetInstanceName("bench_panel_renderers");
  program.SetOnStarted([&](ZQ::LApplication& app) {
    ZQ::OSWindow* main = app.GetMainWindow();
    ui::Window* window = main->GetWindow();
    main->UpdateNow();
    for (auto _ : state) {
      window->Invalidate();
      main->UpdateNow();
    }
    Pictures()[type] = window->Screenshot();
    ZQ::GetAppNotificationCenter()->PostNotification(
        ZQ::LNotification::Create(ZQ::NID_APP_EXIT_REQ));
  });
  if (program.Main() != 0) state.SkipWithError("the panel did not run");
}

void Start(benchmark::State& state, int type) {
  const Folders& folders = TheFolders();
  const std::string shot = (folders.root / "shot.png").string();
  std::string path = PANEL_PROGRAM;
  std::vector<std::string> arguments = {path, "--window-system=headless",
                                        "--renderer=" + std::to_string(type), "--screenshot", shot};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    fs::remove(shot);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, PANEL_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        !fs::exists(shot)) {
      state.SkipWithError("the program did not paint its window");
      return;
    }
  }
}

class Summary : public bench::RunTimeReporter {
 public:
  static std::string Run(const std::string& name) {
    const bool once = name.rfind("start/", 0) == 0;  // one iteration a repetition
    return name + (once ? "/iterations:1" : "") + "/repeats:" + std::to_string(kRepetitions) +
           "/real_time";
  }
  // min/median/max of the repetitions in milliseconds, and the median in seconds.
  std::string Spread(const std::string& name, double* median) const {
    std::vector<double> each = EachRun(Run(name));
    if (each.empty()) return "n/a";
    std::sort(each.begin(), each.end());
    *median = each[each.size() / 2];
    char text[64];
    std::snprintf(text, sizeof text, "%.2f/%.2f/%.2f", each.front() * 1e3, *median * 1e3,
                  each.back() * 1e3);
    return text;
  }
  void Print() const {
    std::printf("\n%-14s %26s %26s %10s\n", "panel", "gl ms min/median/max", "2d ms min/median/max",
                "2d vs gl");
    for (const char* what : {"repaint/full", "start"}) {
      double gl = 0, twoD = 0;
      const std::string glSpread = Spread(std::string(what) + "/gl", &gl);
      const std::string twoDSpread = Spread(std::string(what) + "/2d", &twoD);
      std::printf("%-14s %26s %26s %10s\n", what, glSpread.c_str(), twoDSpread.c_str(),
                  Ratio(twoD, gl).c_str());
      if (std::string(what) == "start" && gl > 0 && twoD > 0) {
        std::printf("the OpenGL start is %.1f ms (%.0f %% of it) more than the 2D start\n",
                    (gl - twoD) * 1e3, 100 * (gl - twoD) / gl);
      }
    }
    const auto& pictures = Pictures();
    if (pictures.count(0) != 0 && pictures.count(1) != 0 &&
        pictures.at(0).Width() == pictures.at(1).Width() &&
        pictures.at(0).Height() == pictures.at(1).Height()) {
      const ui::PixelBuffer& a = pictures.at(0);
      const ui::PixelBuffer& b = pictures.at(1);
      int64_t over = 0;
      for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
          for (int shift : {0, 8, 16}) {
            if (std::abs(int((a.At(x, y) >> shift) & 0xFF) - int((b.At(x, y) >> shift) & 0xFF)) > 48) {
              ++over;
              break;
            }
          }
        }
      }
      std::printf("main window %dx%d: %.2f %% of the pixels differ by more than 48 levels "
                  "(the comparison test allows 15 %%)\n",
                  a.Width(), a.Height(), 100.0 * double(over) / double(a.Width() * a.Height()));
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* what : {"repaint/full", "start"}) {
    for (int type : {0, 1}) {
      const std::string name = std::string(what) + "/" + kNames[type];
      auto* registered =
          std::string(what) == "start"
              ? benchmark::RegisterBenchmark(name.c_str(), Start, type)->Iterations(1)
              : benchmark::RegisterBenchmark(name.c_str(), Repaint, type);
      registered->Repetitions(kRepetitions)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
  if (!bench::InitializeInterleaved(argc, argv)) return 1;
  Summary reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  benchmark::Shutdown();
  return 0;
}
