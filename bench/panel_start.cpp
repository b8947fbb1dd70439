// Start-up of the control panel program: the process from its start to its first painted frame
// (the program is run with --screenshot, which writes the painted main window and ends it), and
// its peak resident memory, with the product's skin against the same program with an empty
// skin (one plain panel as "mainControl", no images, read from a folder), on the headless
// window system with the 2D renderer (type 1). Each iteration is one process. After the run a
// summary gives the ratios (empty skin / product skin for the time, and the memory beside it).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/RunTimes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kEmptySkin[] = R"({"name": "ZAVRO GO + Control Panel", "locales": [9],
  "colorizers": [{"name": "Back", "type": "solid", "color": "#202020FF"}],
  "parts": [{"name": "Back", "width": 1, "height": 1, "resize": "stretch", "colorizer": "Back"}],
  "looks": [{"name": "Plain", "clientPart": {"name": "Back", "offsetLeft": 0, "offsetTop": 0,
             "offsetRight": 0, "offsetBottom": 0}}],
  "controls": [{"class": "Framework.Panel", "skin": "Empty", "lookList": ["Plain"]}],
  "skins": [{"name": "Empty", "subControls": [{"name": "mainControl", "class": "Framework.Panel",
    "skin": "Empty", "layout": {"clip": true, "zOrder": 0, "tabStop": -1, "visible": true,
    "lOrder": 0,
    "xPlacement": {"position": {"anchor": 0.0, "docked": false, "reference": "parent",
                   "relOffset": 0.0, "absOffset": 0},
                   "size": {"reference": "self", "relOffset": 0.0, "absOffset": 640},
                   "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 640},
                   "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 640}},
    "yPlacement": {"position": {"anchor": 0.0, "docked": false, "reference": "parent",
                   "relOffset": 0.0, "absOffset": 0},
                   "size": {"reference": "self", "relOffset": 0.0, "absOffset": 320},
                   "minSize": {"reference": "self", "relOffset": 0.0, "absOffset": 320},
                   "maxSize": {"reference": "self", "relOffset": 0.0, "absOffset": 320}}}}]}]})";

// A private settings, data and rendezvous folder for the runs, and the empty skin's folder.
struct Folders {
  Folders() {
    char pattern[] = "/tmp/panel_bench_XXXXXX";
    root = mkdtemp(pattern);
    for (const char* sub : {"state", "config", "data", "run", "skin"}) {
      fs::create_directories(root / sub);
    }
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("MACHINE_STATE_DIR", (root / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    std::ofstream(root / "skin" / "Application.dsc") << kEmptySkin;
  }
  ~Folders() { fs::remove_all(root); }
  fs::path root;
};

Folders& TheFolders() {
  static Folders folders;
  return folders;
}

// One run of the program; its exit status, and its peak resident memory in KiB.
int RunOnce(const std::vector<std::string>& arguments, long& maxRssKib) {
  std::vector<char*> argv;
  std::string program = PANEL_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copy = arguments;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, PANEL_PROGRAM, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return -1;
  maxRssKib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Start(benchmark::State& state, bool emptySkin) {
  Folders& folders = TheFolders();
  const std::string shot = (folders.root / "shot.png").string();
  std::vector<std::string> arguments = {"--window-system=headless", "--renderer=1", "--screenshot",
                                        shot};
  if (emptySkin) arguments.push_back("--skin-folder=" + (folders.root / "skin").string());
  long rss = 0, rssSum = 0;
  for (auto _ : state) {
    fs::remove(shot);
    if (RunOnce(arguments, rss) != 0 || !fs::exists(shot)) {
      state.SkipWithError("the program did not paint its window");
      return;
    }
    rssSum += rss;
  }
  state.counters["max_rss_KiB"] = double(rssSum) / double(state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("panel/start_to_first_frame", Start, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::RegisterBenchmark("panel/start_to_first_frame_empty_skin", Start, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(20);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double full = reporter.Seconds("panel/start_to_first_frame/iterations:20");
  const double empty = reporter.Seconds("panel/start_to_first_frame_empty_skin/iterations:20");
  if (full > 0 && empty > 0) {
    std::printf(
        "\nstart to first frame: product skin %.1f ms, empty skin %.1f ms: empty/product %s\n",
        full * 1e3, empty * 1e3, bench::RunTimeReporter::Ratio(empty, full).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
