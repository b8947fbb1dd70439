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

#include "bench/RunTimes.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/render/Font.h"
#include "zq/render/FontScan.h"
#include "zq/render/GDIRenderer.h"

namespace {

using namespace ZQ;

constexpr int32_t kWidth = 648;
constexpr int32_t kHeight = 400;

struct Control {
  RectT<int32_t> rect;
  RCPtr<LBitmap> bitmap;
  int32_t resize;
  WideString label;
};

RCPtr<LBitmap> Pattern(int32_t width, int32_t height, uint32_t seed) {
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(width, height, ColorF(0, 0, 0, 1));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      *bitmap->GetPixelData()->GetPixelAddress(x, y) =
          ui::Argb(uint32_t(160 + ((x + y) & 63)), uint32_t(x * 9 + seed) & 0xFF,
                   uint32_t(y * 7 + seed * 3) & 0xFF, seed & 0xFF);
    }
  }
  return bitmap;
}

// The scene: a background, 20 tiled buttons with labels, 10 knobs drawn 1:1 and 10 meters
// stretched.
struct Scene {
  RCPtr<LBitmap> background = LBitmap::CreateGradientFilledBitmap(
      64, 64, ColorF(0.1f, 0.1f, 0.12f, 1), ColorF(0.3f, 0.3f, 0.35f, 1), {0, 0}, {0, 64}, false);
  RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  std::vector<Control> controls;

  Scene() {
    const RCPtr<LBitmap> tile = Pattern(8, 8, 1);
    for (int32_t i = 0; i < 20; ++i) {
      const int32_t x = 8 + (i % 5) * 104;
      const int32_t y = 8 + (i / 5) * 40;
      controls.push_back(
          {{x, y, 96, 24},
           tile,
           kResizeTile,
           WideString((u"Button " + std::u16string(1, char16_t(u'A' + i))).c_str())});
    }
    for (int32_t i = 0; i < 10; ++i) {
      controls.push_back(
          {{8 + i * 52, 180, 32, 32}, Pattern(32, 32, uint32_t(10 + i)), kResizeStretch, {}});
      controls.push_back(
          {{8 + i * 52, 230, 40, 120}, Pattern(16, 48, uint32_t(30 + i)), kResizeStretch, {}});
    }
  }

  void Draw(LGDIRenderer& renderer, const RectT<int32_t>* only) const {
    renderer.DrawBitmap(background, {0, 0, kWidth, kHeight}, kResizeStretch);
    for (const Control& c : controls) {
      if (only && !(c.rect == *only)) continue;
      renderer.DrawBitmap(c.bitmap, c.rect, c.resize);
      if (c.label.GetLength() > 0) {
        renderer.DrawText(c.label, *font, {c.rect.x + 6, c.rect.y + 5}, ColorF(1, 1, 1, 1));
      }
    }
  }
};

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
    const RectT<int32_t> area = dirty ? *dirty : RectT<int32_t>{0, 0, kWidth, kHeight};
    context->GetUpdateRegion().Clear();
    context->GetUpdateRegion().Union(area.x, area.y, area.x + area.width, area.y + area.height);
    renderer->RenderStart(context);
    renderer->PushClip(
        RectT<double>{double(area.x), double(area.y), double(area.width), double(area.height)},
        RectT<double>{0, 0, double(area.width), double(area.height)}, nullptr, false);
    renderer->PushOffset({double(-area.x), double(-area.y)});
    scene.Draw(*renderer, dirty);
    renderer->PopState();
    renderer->PopState();
    renderer->RenderFinish(context);
  }
  ui::Surface& Frame() { return dynamic_cast<LGDIRenderContextInfo*>(context.Get())->GetBitmap(); }
};

const RectT<int32_t> kOneControl{8 + 2 * 104, 8 + 1 * 40, 96, 24};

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
