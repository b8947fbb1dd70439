// The 2D renderer at the panel's size (648x400) on a memory window: a full repaint and a
// partial repaint (one control's rectangle) of a scene of 40 bitmaps and 20 labels over a
// stretched background, with a cold cache (a new renderer: every bitmap prepared, every face
// opened) and a warm one, each beside a reference that only blits the finished frame (or the
// control's rectangle of it) with cairo in the same run. Then text: measuring and drawing a
// label through the renderer beside cairo's own text calls on the same face and size.
//
// The summary gives frames per second and the blit's time over ours (below 1: slower than
// the blit; the blit is the floor a cached frame could reach).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RenderScene.h"
#include "bench/RunTimes.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/render/Font.h"
#include "zq/render/FontScan.h"
#include "zq/render/GDIRenderer.h"

namespace {

using namespace ZQ;

using bench::kSceneHeight;
using bench::kSceneWidth;
constexpr int32_t kWidth = kSceneWidth;
constexpr int32_t kHeight = kSceneHeight;
using Scene = bench::RenderScene;

struct Stage {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  ui::WindowHandler handler;
  std::unique_ptr<ui::Window> window;
  Scene scene;
  RCPtr<LGDIRenderer> renderer;
  RCPtr<LRenderContextInfo> context;

  Stage() {
    window = system.CreateWindow(ui::WindowOptions{"bench", {0, 0, kWidth, kHeight}}, handler);
    window->Show(true);
    NewRenderer();
  }
  ~Stage() {
    context = nullptr;
    renderer = nullptr;
    window.reset();
  }
  void NewRenderer() {
    renderer = RCPtr<LGDIRenderer>(new LGDIRenderer(&clock));
    if (!context)
      renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, window.get(), false, context);
  }
  // One paint: the whole viewport, or one control's rectangle with only that control drawn.
  void Paint(const RectT<int32_t>* dirty) {
    scene.Paint(*renderer, context, dirty);
  }
  ui::Surface& Frame() { return dynamic_cast<LGDIRenderContextInfo*>(context.Get())->GetBitmap(); }
};

const RectT<int32_t> kOneControl = bench::kSceneOneControl;

void Register(const std::string& name, bool partial, bool cold) {
  benchmark::RegisterBenchmark(("paint/" + name + "/ours").c_str(), [=](benchmark::State& state) {
    Stage stage;
    stage.Paint(nullptr);
    for (auto _ : state) {
      if (cold) stage.NewRenderer();
      stage.Paint(partial ? &kOneControl : nullptr);
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(("paint/" + name + "/blit").c_str(), [=](benchmark::State& state) {
    Stage stage;
    stage.Paint(nullptr);
    ui::Surface target(kWidth, kHeight);
    const ui::Rect rect =
        partial ? ui::Rect{kOneControl.x, kOneControl.y, kOneControl.width, kOneControl.height}
                : ui::Rect{0, 0, kWidth, kHeight};
    for (auto _ : state) {
      ui::Canvas canvas(target);
      canvas.DrawSurface(stage.Frame(), rect, rect.x, rect.y);
      benchmark::DoNotOptimize(target.Native());
    }
  })->Unit(benchmark::kMicrosecond);
}

const char16_t kLabel[] = u"Master tempo +3.5 dB";

void RegisterText() {
  benchmark::RegisterBenchmark("text/measure/ours", [](benchmark::State& state) {
    Stage stage;
    RectT<float> box;
    for (auto _ : state) {
      stage.renderer->MeasureText(box, kLabel, *stage.scene.font, 0, 20);
      benchmark::DoNotOptimize(box);
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("text/draw/ours", [](benchmark::State& state) {
    Stage stage;
    stage.renderer->RenderStart(stage.context);
    for (auto _ : state) {
      stage.renderer->DrawText(kLabel, *stage.scene.font, {10, 10}, ColorF(1, 1, 1, 1));
    }
    stage.renderer->RenderFinish(stage.context);
  })->Unit(benchmark::kMicrosecond);
  const auto face = [](Stage& stage) {
    return stage.renderer->GetFontEntry(*stage.scene.font, kFontUnitPoint, 1.0f);
  };
  benchmark::RegisterBenchmark("text/measure/cairo", [face](benchmark::State& state) {
    Stage stage;
    const LGDIFontEntry entry = face(stage);
    ui::Surface surface(1, 1);
    ui::Canvas canvas(surface);
    for (auto _ : state) {
      ui::TextExtents extents =
          canvas.MeasureText(*entry.face, entry.pixelsPerEm, "Master tempo +3.5 dB");
      benchmark::DoNotOptimize(extents);
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("text/draw/cairo", [face](benchmark::State& state) {
    Stage stage;
    const LGDIFontEntry entry = face(stage);
    ui::Surface surface(kWidth, kHeight);
    ui::Canvas canvas(surface);
    for (auto _ : state) {
      canvas.DrawText(*entry.face, entry.pixelsPerEm, "Master tempo +3.5 dB", 10, 20, 0xFFFFFFFF);
    }
  })->Unit(benchmark::kMicrosecond);
}

const char* const kCases[][2] = {{"full_cold", "full repaint, cold"},
                                 {"full_warm", "full repaint, warm"},
                                 {"partial_cold", "one control, cold"},
                                 {"partial_warm", "one control, warm"}};

class SummaryReporter : public bench::RunTimeReporter {
 public:
  void PrintSummary() const {
    std::printf("\n%-20s %12s %14s\n", "paint (648x400)", "frames/s", "blit vs ours");
    for (const auto& c : kCases) {
      const std::string base = std::string("paint/") + c[0];
      const double ours = Seconds(base + "/ours");
      if (ours <= 0) continue;
      std::printf("%-20s %12.1f %14s\n", c[1], 1 / ours,
                  Ratio(Seconds(base + "/blit"), ours).c_str());
    }
    std::printf("\n%-20s %12s %14s\n", "text (20 chars)", "labels/s", "cairo vs ours");
    for (const char* what : {"measure", "draw"}) {
      const std::string base = std::string("text/") + what;
      const double ours = Seconds(base + "/ours");
      if (ours <= 0) continue;
      std::printf("%-20s %12.0f %14s\n", what, 1 / ours,
                  Ratio(Seconds(base + "/cairo"), ours).c_str());
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Register("full_cold", false, true);
  Register("full_warm", false, false);
  Register("partial_cold", true, true);
  Register("partial_warm", true, false);
  RegisterText();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
