// The OpenGL renderer (type 0) on Mesa's software rasteriser (an EGL pbuffer) against the 2D
// renderer (type 1) in the same run, on the 2D renderer's benchmark scene at the panel's size
// (648x400): 40 bitmaps and 20 labels over a stretched background, a full repaint and a
// partial one (one control's rectangle), warm caches. Both draw for a window, as the panel's
// do: type 1 copies its surface's dirty rectangles to it, type 0 reads its frame back within
// them and copies them, so every iteration waits for the rasteriser to finish.
//
// Then the glyph atlas: 500 distinct glyphs laid out, rasterised, packed and uploaded into a
// new atlas, against FreeType alone loading and rendering the same 500 glyphs; and drawing
// the same 500 glyphs once they are known.
//
// The paints run in repetitions, mixed in a random order; the summary gives min/median/max of
// each and the 2D renderer's median over ours for the scene (below 1: the OpenGL renderer is
// slower; 0.33 is three times the 2D renderer's time) and FreeType's time over the atlas
// fill's.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/RenderScene.h"
#include "bench/RunTimes.h"
#include "platform/ui/GlContext.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/render/Font.h"
#include "zq/render/FontScan.h"
#include "zq/render/GDIRenderer.h"
#include "zq/render/GLRenderer.h"

namespace {

using namespace ZQ;

using bench::kSceneHeight;
using bench::kSceneWidth;
constexpr int32_t kWidth = kSceneWidth;
constexpr int32_t kHeight = kSceneHeight;
using Scene = bench::RenderScene;

// One renderer of either type on its surface.
struct Stage {
  ui::ManualClock clock;
  ui::HeadlessWindowSystem system{clock};
  ui::WindowHandler handler;
  std::unique_ptr<ui::Window> window;
  Scene scene;
  RCPtr<LRenderer> renderer;
  RCPtr<LRenderContextInfo> context;
  LGLRenderContextInfo* gl = nullptr;

  explicit Stage(bool openGL) {
    window = system.CreateWindow(ui::WindowOptions{"bench", {0, 0, kWidth, kHeight}}, handler);
    window->Show(true);
    try {
      renderer = openGL ? RCPtr<LRenderer>(LGLRenderer::Create(window.get(), &clock).Get())
                        : RCPtr<LRenderer>(new LGDIRenderer(&clock));
      renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, window.get(), false, context);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "no renderer: %s\n", error.what());
      renderer = nullptr;
      return;
    }
    gl = dynamic_cast<LGLRenderContextInfo*>(context.Get());
    LRenderer* r = renderer.Get();
    SetFontMetricsSource([r](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return r->GetFontMetrics(font, &h, &a, &d);
    });
  }
  ~Stage() {
    SetFontMetricsSource(nullptr);
    // The GL objects go while their context is current.
    if (gl && gl->GetGlContext()) gl->GetGlContext()->MakeCurrent();
    renderer = nullptr;
    if (gl && gl->GetGlContext()) gl->GetGlContext()->ReleaseCurrent();
    context = nullptr;
    window.reset();
  }
  void Paint(const RectT<int32_t>* dirty) { scene.Paint(*renderer, context, dirty); }
};

const RectT<int32_t> kOneControl = bench::kSceneOneControl;
constexpr int kRepetitions = 8;

void RegisterPaint(const std::string& name, bool partial) {
  for (const bool openGL : {true, false}) {
    const std::string full = "paint/" + name + (openGL ? "/gl" : "/2d");
    benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State& state) {
      Stage stage(openGL);
      if (!stage.renderer) {
        state.SkipWithError("no renderer");
        return;
      }
      stage.Paint(nullptr);
      for (auto _ : state) stage.Paint(partial ? &kOneControl : nullptr);
    })->Unit(benchmark::kMicrosecond)->Repetitions(kRepetitions)->UseRealTime();
  }
}

// 500 characters DejaVu Sans has: Latin, Latin-1, Latin Extended-A, Greek and Cyrillic.
WideString Glyphs500() {
  std::u16string text;
  for (char16_t c = 0x21; c < 0x7F; ++c) text += c;        // 94
  for (char16_t c = 0xA1; c < 0x100; ++c) text += c;       // 95
  for (char16_t c = 0x100; c < 0x180; ++c) text += c;      // 128
  for (char16_t c = 0x391; c < 0x3CA; ++c) {               // Greek, without the gap
    if (c != 0x3A2) text += c;
  }
  for (char16_t c = 0x410; text.size() < 500; ++c) text += c;  // Cyrillic
  return WideString(text.c_str());
}

void RegisterAtlas() {
  benchmark::RegisterBenchmark("atlas/fill500/ours", [](benchmark::State& state) {
    Stage stage(true);
    if (!stage.renderer) {
      state.SkipWithError("no renderer");
      return;
    }
    const WideString text = Glyphs500();
    int serial = 0;
    // Only the atlas's work is timed: one pixel of the frame goes to the window.
    stage.context->GetUpdateRegion().Clear();
    stage.context->GetUpdateRegion().Union(0, 0, 1, 1);
    for (auto _ : state) {
      // A font not seen before: a new atlas, every glyph rasterised, packed and uploaded.
      const RCPtr<LFont> font =
          LFont::FindOrCreate(kSystemFontFamily, 12.0f + float(++serial % 4096) / 8192.0f, 0);
      stage.renderer->RenderStart(stage.context);
      stage.renderer->DrawText(text, *font, {0, 0}, ColorF(1, 1, 1, 1));
      stage.renderer->RenderFinish(stage.context);
    }
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("atlas/fill500/freetype", [](benchmark::State& state) {
    Stage stage(true);
    LFontFileInfo::GetFontFileList();
    const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 12.0f, 0);
    const int32_t id = LFontFileInfo::GetFileID(*font);
    const WideString path = LFontFileInfo::GetFilePath(id);
    std::string narrow;
    for (int32_t i = 0; i < path.GetLength(); ++i) narrow += char(path.GetString()[i]);
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 ||
        FT_New_Face(library, narrow.c_str(), LFontFileInfo::GetFaceIndex(id), &face) != 0) {
      state.SkipWithError("no face");
      return;
    }
    FT_Set_Char_Size(face, 0, 12 * 64, 96, 96);
    const WideString text = Glyphs500();
    for (auto _ : state) {
      for (int32_t i = 0; i < text.GetLength(); ++i) {
        FT_Load_Glyph(face, FT_Get_Char_Index(face, text.GetString()[i]), FT_LOAD_DEFAULT);
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
        benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
      }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("atlas/draw500_known/ours", [](benchmark::State& state) {
    Stage stage(true);
    if (!stage.renderer) {
      state.SkipWithError("no renderer");
      return;
    }
    const WideString text = Glyphs500();
    const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 12.0f, 0);
    stage.renderer->RenderStart(stage.context);
    stage.renderer->DrawText(text, *font, {0, 0}, ColorF(1, 1, 1, 1));
    for (auto _ : state) stage.renderer->DrawText(text, *font, {0, 0}, ColorF(1, 1, 1, 1));
    stage.renderer->RenderFinish(stage.context);
  })->Unit(benchmark::kMicrosecond);
}

class SummaryReporter : public bench::RunTimeReporter {
 public:
  SummaryReporter() {
    std::string error;
    if (auto gl = ui::CreateHeadlessGlContext(4, 4, &error); gl && gl->MakeCurrent()) {
      const GLubyte* name = glGetString(GL_RENDERER);
      m_glRenderer = name ? reinterpret_cast<const char*>(name) : "?";
      gl->ReleaseCurrent();
    }
  }
  // "min/median/max" of the repetitions, in microseconds.
  std::string Spread(const std::string& name) const {
    std::vector<double> each = EachRun(name);
    if (each.empty()) return "n/a";
    std::sort(each.begin(), each.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.0f/%.0f/%.0f", each.front() * 1e6,
                  each[each.size() / 2] * 1e6, each.back() * 1e6);
    return text;
  }
  void PrintSummary() const {
    std::printf("\nOpenGL: %s\n", m_glRenderer.c_str());
    std::printf("\n%-16s %24s %24s %10s\n", "paint (648x400)", "gl us min/median/max",
                "2d us min/median/max", "2d vs gl");
    // The names the library gives repeated, real-time runs.
    const auto run = [](const std::string& name) {
      return name + "/repeats:" + std::to_string(kRepetitions) + "/real_time";
    };
    for (const char* name : {"full", "partial"}) {
      const std::string base = std::string("paint/") + name;
      const double gl = Seconds(run(base + "/gl"));
      const double twoD = Seconds(run(base + "/2d"));
      if (gl <= 0 || twoD <= 0) continue;
      std::printf("%-16s %24s %24s %10s\n", name, Spread(run(base + "/gl")).c_str(),
                  Spread(run(base + "/2d")).c_str(), Ratio(twoD, gl).c_str());
    }
    const double fill = Seconds("atlas/fill500/ours");
    const double freetype = Seconds("atlas/fill500/freetype");
    const double known = Seconds("atlas/draw500_known/ours");
    std::printf("\n500 glyphs: atlas fill %.0f us (FreeType alone %.0f us, %s); drawn known %.0f us\n",
                fill * 1e6, freetype * 1e6, Ratio(freetype, fill).c_str(), known * 1e6);
  }

 private:
  std::string m_glRenderer = "none";
};

}  // namespace

int main(int argc, char** argv) {
  RegisterPaint("full", false);
  RegisterPaint("partial", true);
  RegisterAtlas();
  if (!bench::InitializeInterleaved(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
