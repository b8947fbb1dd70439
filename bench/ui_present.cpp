// Presenting a 648x400 window (the panel's size) on X11 with N dirty rectangles (N = 1, 8,
// 64; 40x24 pixels each, spread over the frame as meters and knobs that changed), through
// the X11 backend (paint, then the shared-memory put of each dirty rectangle), beside plain
// XPutImage of the same rectangles from client memory and plain XPutImage of the whole frame,
// in the same run. Every iteration ends with a round trip, so the server's copy is counted.
// The benchmark starts its own Xvfb; without Xvfb it says so and times nothing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RunTimes.h"
#include "platform/ui/EventLoop.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"

namespace {

constexpr int kWidth = 648;
constexpr int kHeight = 400;
constexpr int kCounts[] = {1, 8, 64};

std::vector<ui::Rect> DirtyRects(int count) {
  const int columns = int(std::ceil(std::sqrt(double(count))));
  const int rows = (count + columns - 1) / columns;
  std::vector<ui::Rect> rects;
  for (int i = 0; i < count; ++i) {
    const int cellX = (i % columns) * kWidth / columns, cellY = (i / columns) * kHeight / rows;
    rects.push_back({cellX + 2, cellY + 2, 40, 24});
  }
  return rects;
}

// Paints nothing: the figure is the present, not the drawing.
class Blank : public ui::WindowHandler {};

struct Setup {
  std::unique_ptr<ui::testing::XvfbServer> server;
  ui::SteadyClock clock;
  std::unique_ptr<ui::X11WindowSystem> system;
  Blank handler;
  std::unique_ptr<ui::Window> window;
  // The reference: a plain window of its own and a frame in client memory.
  Display* display = nullptr;
  ::Window plain = 0;
  GC gc = nullptr;
  std::vector<uint32_t> frame;
  XImage* image = nullptr;

  bool Start() {
    if (!ui::testing::XvfbServer::Installed()) {
      std::fprintf(stderr, "Xvfb is not installed; nothing timed\n");
      return false;
    }
    server = std::make_unique<ui::testing::XvfbServer>();
    std::string error;
    if (server->Display().empty() ||
        !(system = ui::X11WindowSystem::Open(clock, {server->Display()}, error))) {
      std::fprintf(stderr, "no X display: %s %s\n", server->Error().c_str(), error.c_str());
      return false;
    }
    window = system->CreateWindow({"present", {0, 0, kWidth, kHeight}}, handler);
    window->Show(true);
    window->UpdateNow();
    display = XOpenDisplay(server->Display().c_str());
    const int screen = DefaultScreen(display);
    plain =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, plain);
    gc = XCreateGC(display, plain, 0, nullptr);
    frame.assign(size_t(kWidth) * kHeight, 0xFF336699u);
    image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                         reinterpret_cast<char*>(frame.data()), kWidth, kHeight, 32, kWidth * 4);
    XSync(display, False);
    XSync(system->NativeDisplay(), False);
    return true;
  }

  ~Setup() {
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (display) {
      XFreeGC(display, gc);
      XDestroyWindow(display, plain);
      XCloseDisplay(display);
    }
    window.reset();
    system.reset();
  }
};

Setup* g_setup = nullptr;

std::string Name(int count, const char* who) {
  char name[64];
  std::snprintf(name, sizeof name, "present/%d/%s", count, who);
  return name;
}

void RegisterAll() {
  for (int count : kCounts) {
    const std::vector<ui::Rect> rects = DirtyRects(count);
    benchmark::RegisterBenchmark(Name(count, "ours").c_str(), [rects](benchmark::State& state) {
      for (auto _ : state) {
        for (const ui::Rect& rect : rects) g_setup->window->InvalidateRect(rect);
        g_setup->window->UpdateNow();
        XSync(g_setup->system->NativeDisplay(), False);
      }
    })->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name(count, "xputimage").c_str(), [rects](
                                                                       benchmark::State& state) {
      for (auto _ : state) {
        for (const ui::Rect& r : rects)
          XPutImage(g_setup->display, g_setup->plain, g_setup->gc, g_setup->image, r.x, r.y, r.x,
                    r.y, unsigned(r.width), unsigned(r.height));
        XSync(g_setup->display, False);
      }
    })->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("present/whole_frame/xputimage", [](benchmark::State& state) {
    for (auto _ : state) {
      XPutImage(g_setup->display, g_setup->plain, g_setup->gc, g_setup->image, 0, 0, 0, 0, kWidth,
                kHeight);
      XSync(g_setup->display, False);
    }
  })->Unit(benchmark::kMicrosecond);
}

class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary() const {
    std::printf("\n%-10s %14s %22s %26s\n", "dirty", "presents/s", "vs XPutImage same rects",
                "vs XPutImage whole frame");
    const double whole = Seconds("present/whole_frame/xputimage");
    for (int count : kCounts) {
      const double ours = Seconds(Name(count, "ours"));
      if (ours <= 0) continue;
      std::printf("%-10d %14.0f %22s %26s\n", count, 1 / ours,
                  Ratio(Seconds(Name(count, "xputimage")), ours).c_str(),
                  Ratio(whole, ours).c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  if (!setup.Start()) return 0;
  g_setup = &setup;
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  g_setup = nullptr;
  return 0;
}
