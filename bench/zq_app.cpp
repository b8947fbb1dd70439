// Benchmarks of the application shell on the headless window system (the 2D renderer drawing
// into the window's surfaces, virtual time):
// - event to repaint: a click (press and release) injected on a button of a small tree, which
//   changes its look on press and release (invalidating itself), delivered by the event loop
//   through the OS window and the root window to the button, with the repaint that follows;
//   the reference is the repaint alone (the button invalidated, the loop run);
// - an idle tick of an open window with nothing changing: the 33 ms timer waking the loop and
//   the application's idle pass over the window; the reference is the loop's tick alone (a
//   timer with an empty idle handler). The CPU share of an idle window is the idle tick's
//   time over 33 ms.
// After the run a summary gives the ratios (reference time / measured time).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/RunTimes.h"
#include "tests/zq/app/WindowFixture.h"

namespace {

using namespace ZQ;
using ZQ::test::RecordingControl;
using ZQ::test::WindowFixture;

// A button that changes its look on press and release: it invalidates its area.
class PressButton : public RecordingControl {
 public:
  using RecordingControl::RecordingControl;
  ZQRESULT MouseDown(const RCPtr<LMouseButtonParam>& p) override {
    Invalidate(RectD{0, 0, GetBounds().width, GetBounds().height}, true);
    return LControl::MouseDown(p);
  }
  ZQRESULT MouseUp(const RCPtr<LMouseButtonParam>& p) override {
    Invalidate(RectD{0, 0, GetBounds().width, GetBounds().height}, true);
    ++clicks;
    return LControl::MouseUp(p);
  }
  int clicks = 0;
};

struct Bench {
  Bench() : system(clock), f(system, clock, &CreateControlOf<PressButton>) {
    f.main = f.Open(ui::Rect{100, 100, 200, 150});
    system.InjectMotion({130, 130});
    f.loop.RunPending();
  }
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system;
  WindowFixture f;
};

void ClickToRepaint(benchmark::State& state) {
  Bench b;
  auto* button = dynamic_cast<PressButton*>(b.f.Find(*b.f.main, u"button").Get());
  const uint64_t before = b.system.PresentedPixels(*b.f.main->GetWindow());
  for (auto _ : state) {
    b.system.InjectButton(ui::MouseButton::Left, true);
    b.system.InjectButton(ui::MouseButton::Left, false);
    b.clock.Advance(600);  // never a double-click
    b.f.loop.RunPending();
  }
  if (button == nullptr || button->clicks != int(state.iterations())) {
    state.SkipWithError("clicks went missing");
  }
  if (b.system.PresentedPixels(*b.f.main->GetWindow()) == before) state.SkipWithError("no repaint");
  ZQ::test::InputLog().clear();
}

void RepaintOnly(benchmark::State& state) {
  Bench b;
  const ControlRCPtr button = b.f.Find(*b.f.main, u"button");
  const uint64_t before = b.system.PresentedPixels(*b.f.main->GetWindow());
  for (auto _ : state) {
    button->Invalidate(RectD{0, 0, 50, 40}, true);
    b.f.loop.RunPending();
  }
  if (b.system.PresentedPixels(*b.f.main->GetWindow()) == before) state.SkipWithError("no repaint");
}

void IdleTick(benchmark::State& state) {
  Bench b;
  int64_t firstPasses = 0;
  b.f.loop.SetIdleHandler([&](int count) {
    if (count == 0) ++firstPasses;
    return b.f.app.OnIdle(count == 0) && count < 2;
  });
  for (auto _ : state) {
    b.clock.Advance(OSWindow::kIdleTimerMs);
    b.f.loop.RunPending();
  }
  if (firstPasses < int64_t(state.iterations())) state.SkipWithError("idle passes went missing");
}

void BareLoopTick(benchmark::State& state) {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system(clock);
  ui::EventLoop loop(clock, system);
  loop.SetIdleHandler([](int) { return false; });
  const auto timer = loop.StartTimer(OSWindow::kIdleTimerMs, [] {});
  for (auto _ : state) {
    clock.Advance(OSWindow::kIdleTimerMs);
    loop.RunPending();
  }
  loop.StopTimer(timer);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("app/click_to_repaint", ClickToRepaint)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("app/repaint_only", RepaintOnly)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("app/idle_tick", IdleTick)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("app/bare_loop_tick", BareLoopTick)->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RunTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double click = reporter.Seconds("app/click_to_repaint");
  const double repaint = reporter.Seconds("app/repaint_only");
  const double idle = reporter.Seconds("app/idle_tick");
  const double bare = reporter.Seconds("app/bare_loop_tick");
  if (click > 0 && repaint > 0) {
    std::printf("\nclick to repaint %.1f us, repaint alone %.1f us: repaint/click %s\n", click * 1e6,
                repaint * 1e6, bench::RunTimeReporter::Ratio(repaint, click).c_str());
  }
  if (idle > 0 && bare > 0) {
    std::printf("idle tick %.2f us (%.4f%% of a 33 ms period), bare loop tick %.2f us: bare/idle %s\n",
                idle * 1e6, idle * 100.0 / 0.033, bare * 1e6,
                bench::RunTimeReporter::Ratio(bare, idle).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
