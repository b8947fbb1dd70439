// The OpenGL renderer (type 0) on Mesa's software rasteriser (an EGL pbuffer) against the 2D
// renderer (type 1) in the same run, on the 2D renderer's benchmark scene at the panel's size
// (648x400): 40 bitmaps and 20 labels over a stretched background, a full repaint and a
// partial one (one control's rectangle), warm caches. The OpenGL frame is finished (glFinish)
// in every iteration, so its time is the drawing's and not only the queueing's.
//
// Then the glyph atlas: 500 distinct glyphs laid out, rasterised, packed and uploaded into a
// new atlas, against FreeType alone loading and rendering the same 500 glyphs; and drawing
// the same 500 glyphs once they are known.
//
// The summary gives the 2D renderer's time over ours for the scene (below 1: the OpenGL
// renderer is slower) and FreeType's time over the atlas fill's.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <ft2build.h>
#include FT_FREETYPE_H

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
  std::unique_ptr<ui::GlContext> gl;
  Scene scene;
  RCPtr<LRenderer> renderer;
  RCPtr<LRenderContextInfo> context;

  explicit Stage(bool openGL) {
    if (openGL) {
      std::string error;
      gl = ui::CreateHeadlessGlContext(kWidth, kHeight, &error);
      if (!gl) {
        std::fprintf(stderr, "no EGL context: %s\n", error.c_str());
        return;
      }
      const RCPtr<LGLRenderer> glRenderer = LGLRenderer::Create(gl.get(), &clock);
      glRenderer->InitGlContextInfo({0, 0, kWidth, kHeight}, gl.get(), false, context);
      renderer = RCPtr<LRenderer>(glRenderer.Get());
      LRenderer* r = renderer.Get();
      SetFontMetricsSource([r](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
        return r->GetFontMetrics(font, &h, &a, &d);
      });
    } else {
      window = system.CreateWindow(ui::WindowOptions{"bench", {0, 0, kWidth, kHeight}}, handler);
      window->Show(true);
      renderer = RCPtr<LRenderer>(new LGDIRenderer(&clock));
      renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, window.get(), false, context);
    }
  }
  ~Stage() {
    SetFontMetricsSource(nullptr);
    if (gl) gl->MakeCurrent();  // the GL objects go while their context is current
    context = nullptr;
    renderer = nullptr;
    if (gl) gl->ReleaseCurrent();
    gl.reset();
    window.reset();
  }
  void Paint(const RectT<int32_t>* dirty) {
    scene.Paint(*renderer, context, dirty);
    if (gl) {
      gl->MakeCurrent();
      glFinish();
      gl->ReleaseCurrent();
    }
  }
};

const RectT<int32_t> kOneControl = bench::kSceneOneControl;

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
    })->Unit(benchmark::kMicrosecond);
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
  void PrintSummary() const {
    std::printf("\nOpenGL: %s\n", m_glRenderer.c_str());
    std::printf("\n%-24s %12s %12s %14s\n", "paint (648x400)", "gl frames/s", "2d frames/s",
                "2d vs gl");
    for (const char* name : {"full", "partial"}) {
      const std::string base = std::string("paint/") + name;
      const double gl = Seconds(base + "/gl");
      const double twoD = Seconds(base + "/2d");
      if (gl <= 0 || twoD <= 0) continue;
      std::printf("%-24s %12.1f %12.1f %14s\n", name, 1 / gl, 1 / twoD, Ratio(twoD, gl).c_str());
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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();
  return 0;
}
