// The OpenGL renderer on Mesa: a scene drawn by both renderers and compared pixel by pixel
// (EGL pbuffer, and a GLX window under Xvfb), the caches and the purge counted, the scissor
// rules, bitmap modes, the texture, display-list and tessellation objects, the glyph atlas's
// packing and eviction, and the FreeType metrics of DejaVu Sans.
#include "zq/render/GLRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/GlContext.h"
#include "platform/ui/HeadlessWindowSystem.h"
#include "platform/ui/Png.h"
#include "platform/ui/X11WindowSystem.h"
#include "tests/platform/ui/XvfbServer.h"
#include "zq/render/Font.h"
#include "zq/render/GDIRenderer.h"

// Xlib last: its macros (None, Bool, Status) would spoil the names of the headers above.
// clang-format off
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace ZQ {
namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 100;

void WriteScreenshot(const ui::PixelBuffer& pixels, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(ZQ_SCREENSHOT_DIR);
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string error;
  ui::WritePngFile(pixels, (folder / (name + ".png")).string(), error);
}

RCPtr<LBitmap> PatternBitmap(int32_t width, int32_t height) {
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(width, height, ColorF(0, 0, 0, 1));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      *bitmap->GetPixelData()->GetPixelAddress(x, y) =
          ui::Argb(255, uint32_t(30 * x) & 0xFF, uint32_t(30 * y) & 0xFF, 0x40);
    }
  }
  return bitmap;
}

// How two frames differ: the largest channel difference, and the share of pixels that differ
// by more than the tolerance in some channel.
struct Difference {
  int largest = 0;
  double share = 0;
  std::string first;
};
Difference Compare(const ui::PixelBuffer& a, const ui::PixelBuffer& b, int tolerance) {
  Difference result;
  int64_t over = 0;
  for (int y = 0; y < a.Height(); ++y) {
    for (int x = 0; x < a.Width(); ++x) {
      int worst = 0;
      for (int shift : {0, 8, 16}) {
        worst = std::max(worst, std::abs(int((a.At(x, y) >> shift) & 0xFF) -
                                         int((b.At(x, y) >> shift) & 0xFF)));
      }
      result.largest = std::max(result.largest, worst);
      if (worst > tolerance) {
        if (over++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): %08X against %08X", x, y, a.At(x, y),
                        b.At(x, y));
          result.first = text;
        }
      }
    }
  }
  result.share = double(over) / double(a.Width() * a.Height());
  return result;
}

// The one pixel at (x, y).
ui::PixelBuffer Crop(const ui::PixelBuffer& frame, int x, int y) {
  return ui::PixelBuffer(1, 1, frame.At(x, y));
}

// What both renderers draw: fills, the three bitmap modes (tiles and centre 1:1, a smooth
// gradient stretched), a translucent overlay, a clip, a coloured-rectangle list and a concave
// fill. No text and no lines: those are antialiased by one renderer and not the other.
struct SceneParts {
  RCPtr<LBitmap> gradient = LBitmap::CreateGradientFilledBitmap(
      16, 16, ColorF(0.15f, 0.17f, 0.2f, 1), ColorF(0.3f, 0.33f, 0.38f, 1), {0, 0}, {0, 16}, false);
  RCPtr<LBitmap> pattern = PatternBitmap(8, 8);
  RCPtr<LBitmap> glass = LBitmap::CreateFilledBitmap(4, 4, ColorF(1, 1, 1, 0.25f));
  ColorRectListT<float> rects;
  PolylineT<float> u;
  SceneParts() {
    rects.rects = {{0, 0, 6, 6}, {3, 3, 6.4f, 6.5f}};
    rects.colors = {0xFFFF0000, 0xFF0000FF};
    rects.scaleX = 2;
    u.points = {{4, 36}, {12, 36}, {12, 52}, {20, 52}, {20, 36}, {28, 36}, {28, 60}, {4, 60}};
  }
};

void DrawScene(LRenderer& r, SceneParts& parts) {
  r.FillRect({0, 0, kWidth, kHeight}, ColorF(0.05f, 0.05f, 0.08f, 1), true);
  r.DrawBitmap(parts.gradient, {0, 0, kWidth, 30}, kResizeStretch);
  r.DrawBitmap(parts.pattern, {8, 34, 36, 20}, kResizeTile);  // the last tiles cut
  r.DrawBitmap(parts.pattern, {50, 34, 20, 20}, kResizeCenter);
  r.DrawBitmap(parts.pattern, {76, 34, 8, 8}, kResizeTile);  // its own size: 1:1
  r.DrawBitmap(parts.glass, {4, 30, 90, 28}, kResizeStretch);
  r.FillRect({100, 6, 40, 30}, ColorF(1, 0.5f, 0, 0.5f), true);
  r.FillColorRectList(parts.rects, {100, 40}, true);
  r.FillPolygon(parts.u, ColorF(0.9f, 0.9f, 0.9f, 1), {0, 30}, {1, 1}, true);
  r.PushClip({120, 60, 30, 30}, {120, 60, 20, 20}, RCPtr<LStencil>(), true);
  r.FillRect({-50, -50, 200, 200}, ColorF(0, 0.6f, 0.2f, 1), true);  // clipped to 20 x 20 at the frame
  r.PopState();
}

// A panel with text and lines, for looking at both renderers side by side.
void DrawPanel(LRenderer& r, SceneParts& parts) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  const RCPtr<LFont> bold = LFont::FindOrCreate(kSystemFontFamily, 11.0f, LFont::kBold);
  r.DrawBitmap(parts.gradient, {0, 0, kWidth, kHeight}, kResizeStretch);
  r.DrawText(u"Deck A \u2013 Tempo", *bold, {8, 4}, ColorF(1, 1, 1, 1));
  r.DrawBitmap(parts.pattern, {8, 26, 40, 20}, kResizeTile);
  r.DrawRect({4, 22, 110, 28}, ColorF(0.9f, 0.6f, 0.1f, 1), 1.0f);
  r.DrawText(u"Gain +3.5 dB", *font, {8, 56}, ColorF(0.9f, 0.9f, 0.9f, 1));
  r.DrawText(u"Loop 4/4  jqy AV", *font, {8, 74}, ColorF(0.6f, 0.85f, 1, 1));
  PolylineT<float> wave;
  for (int i = 0; i <= 12; ++i)
    wave.points.push_back({float(118 + i * 3), float(40 + 14 * std::sin(i * 0.6))});
  r.DrawPolyline(wave, ColorF(0.4f, 1, 0.5f, 1), {0, 0}, {1, 1}, false);
}

// Paints with a saved state open, as the control drawing has.
template <class R>
void Paint(R& renderer, const RCPtr<LRenderContextInfo>& context,
           const std::function<void(R&)>& draw) {
  context->GetUpdateRegion().Clear();
  const RectT<int32_t>& v = context->GetViewport();
  context->GetUpdateRegion().Union(v.x, v.y, v.x + v.width, v.y + v.height);
  renderer.RenderStart(context);
  renderer.PushState();
  draw(renderer);
  renderer.PopState();
  renderer.RenderFinish(context);
}

// The 2D renderer's frame of a scene.
ui::PixelBuffer TwoDFrame(const std::function<void(LRenderer&)>& draw, int32_t width = kWidth,
                          int32_t height = kHeight) {
  ui::ManualClock clock{1000};
  ui::HeadlessWindowSystem system{clock};
  ui::WindowHandler handler;
  auto window = system.CreateWindow(ui::WindowOptions{"scene", {0, 0, width, height}}, handler);
  window->Show(true);
  RCPtr<LGDIRenderer> renderer(new LGDIRenderer(&clock));
  RCPtr<LRenderContextInfo> context;
  renderer->InitRenderContextInfo({0, 0, width, height}, window.get(), false, context);
  Paint<LRenderer>(*renderer, context, draw);
  return dynamic_cast<LGDIRenderContextInfo*>(context.Get())->GetBitmap().ToPixels();
}

class GLRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    m_gl = ui::CreateHeadlessGlContext(kWidth, kHeight, &error);
    ASSERT_NE(m_gl, nullptr) << error;
    m_renderer = LGLRenderer::Create(m_gl.get(), &m_clock);
    m_glyphs = dynamic_cast<LGLGlyphRenderer*>(m_renderer->GetFontRenderer()->GetGlyphProcessor());
    RCPtr<LRenderContextInfo> context;
    ASSERT_EQ(m_renderer->InitGlContextInfo({0, 0, kWidth, kHeight}, m_gl.get(), false, context),
              S_OK);
    m_context = context;
    LGLRenderer* renderer = m_renderer.Get();
    SetFontMetricsSource([renderer](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return renderer->GetFontMetrics(font, &h, &a, &d);
    });
  }
  void TearDown() override {
    SetFontMetricsSource(nullptr);
    m_context = nullptr;
    m_renderer = nullptr;
    m_gl.reset();
  }
  void Paint(const std::function<void(LRenderer&)>& draw) {
    ZQ::Paint<LRenderer>(*m_renderer, m_context, draw);
  }
  ui::PixelBuffer Frame() {
    ui::PixelBuffer frame;
    m_gl->MakeCurrent();
    m_gl->ReadPixels(frame);
    m_gl->ReleaseCurrent();
    return frame;
  }
  static int32_t Filled(const LGLRenderer::PointListCache& cache) {
    int32_t count = 0;
    for (int32_t i = 0; i < cache.GetCapacity(); ++i) count += cache.GetEntry(i).object ? 1 : 0;
    return count;
  }

  ui::ManualClock m_clock{1000};
  std::unique_ptr<ui::GlContext> m_gl;
  RCPtr<LGLRenderer> m_renderer;
  LGLGlyphRenderer* m_glyphs = nullptr;
  RCPtr<LRenderContextInfo> m_context;
};

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlack = 0xFF000000;

TEST_F(GLRendererTest, SceneMatchesTheTwoDRendererOnAnEglPbuffer) {
  SceneParts parts;
  Paint([&](LRenderer& r) { DrawScene(r, parts); });
  const ui::PixelBuffer gl = Frame();
  SceneParts twoDParts;
  const ui::PixelBuffer twoD = TwoDFrame([&](LRenderer& r) { DrawScene(r, twoDParts); });
  WriteScreenshot(gl, "gl_scene");
  WriteScreenshot(twoD, "gdi_scene_for_gl");
  // The stretched gradient is filtered linearly here and by the nearest pixel there: a few
  // levels apart. Everything else lands on the same pixels with the same colours.
  const Difference d = Compare(gl, twoD, 8);
  EXPECT_EQ(d.share, 0.0) << d.first;
  EXPECT_LE(d.largest, 8);
  EXPECT_EQ(gl.At(120 + 19, 60 + 19), 0xFF009933u) << "inside the clip";
  EXPECT_EQ(gl.At(120 + 20, 60 + 5), twoD.At(140, 65)) << "outside the clip";
  EXPECT_EQ(Compare(Crop(gl, 44, 40), Crop(twoD, 44, 40), 8).share, 0.0)
      << "the last tile is cut at the destination";

  // Drawn again: every list replays, the textures stay.
  const auto& stats = m_renderer->GetStatistics();
  EXPECT_EQ(stats.listsRecorded, 2u);
  EXPECT_EQ(stats.texturesCreated, 3u);
  Paint([&](LRenderer& r) { DrawScene(r, parts); });
  EXPECT_EQ(stats.listsRecorded, 2u);
  EXPECT_EQ(stats.listsReplayed, 2u);
  EXPECT_EQ(stats.texturesCreated, 3u);
  EXPECT_TRUE(Frame() == gl);
}

TEST_F(GLRendererTest, PanelWithTextAndLinesLooksLikeTheTwoDRenderer) {
  SceneParts parts;
  Paint([&](LRenderer& r) { DrawPanel(r, parts); });
  const ui::PixelBuffer gl = Frame();
  SceneParts twoDParts;
  const ui::PixelBuffer twoD = TwoDFrame([&](LRenderer& r) { DrawPanel(r, twoDParts); });
  WriteScreenshot(gl, "gl_panel");
  WriteScreenshot(twoD, "gdi_panel_for_gl");
  // Glyphs are hinted and placed differently (FreeType's hinted outlines at whole pixels here,
  // unhinted there) and lines are antialiased here only: about a tenth of this panel is
  // text, so the bound is loose; the scene test above holds everything else exactly.
  const Difference d = Compare(gl, twoD, 48);
  EXPECT_LT(d.share, 0.15) << d.first;
  EXPECT_GT(m_glyphs->GetStatistics().quadsDrawn, 30u);
}

TEST_F(GLRendererTest, PointListsReplayUntilChangedAndThePolygonSharesItsFlag) {
  PolylineT<float> shape;
  shape.points = {{10, 10}, {30, 10}, {30, 30}, {10, 30}};
  const auto& stats = m_renderer->GetStatistics();
  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 1), true);  // a new pbuffer is undefined
    r.FillPolygon(shape, ColorF(1, 0, 0, 1), {0, 0}, {1, 1}, true);
    r.FillPolygon(shape, ColorF(1, 0, 0, 1), {40, 0}, {1, 1}, true);
  });
  EXPECT_EQ(stats.listsRecorded, 1u);
  EXPECT_EQ(stats.listsReplayed, 1u);
  EXPECT_FALSE(shape.changed);
  ui::PixelBuffer frame = Frame();
  EXPECT_EQ(frame.At(15, 15), kRed);
  EXPECT_EQ(frame.At(55, 15), kRed) << "replayed at the new offset";
  EXPECT_EQ(frame.At(35, 15), kBlack);

  // The outline consumes the changed flag: the fill's list is dropped with it.
  shape.changed = true;
  Paint([&](LRenderer& r) { r.DrawPolygon(shape, ColorF(1, 1, 1, 1), {0, 0}, {1, 1}, true); });
  EXPECT_EQ(Filled(m_renderer->GetFillCache()), 0);
  EXPECT_EQ(Filled(m_renderer->GetOutlineCache()), 1);
  EXPECT_EQ(stats.listsRecorded, 2u);
  Paint([&](LRenderer& r) { r.FillPolygon(shape, ColorF(1, 0, 0, 1), {0, 0}, {1, 1}, true); });
  EXPECT_EQ(stats.listsRecorded, 3u) << "the fill records anew";
  // Without the cache both entries go and the list is drawn directly.
  Paint([&](LRenderer& r) { r.FillPolygon(shape, ColorF(1, 0, 0, 1), {0, 0}, {1, 1}, false); });
  EXPECT_EQ(Filled(m_renderer->GetFillCache()), 0);
  EXPECT_EQ(Filled(m_renderer->GetOutlineCache()), 0);
  EXPECT_EQ(stats.directDraws, 1u);
}

TEST_F(GLRendererTest, PurgeAtTheOutermostFinishAfterFiveMinutes) {
  PolylineT<float> a;
  a.points = {{0, 0}, {10, 10}};
  PolylineT<float> b = a;
  const auto& stats = m_renderer->GetStatistics();
  Paint([&](LRenderer& r) {
    r.DrawPolyline(a, ColorF(1, 1, 1, 1), {0, 0}, {1, 1}, true);
    r.DrawPolyline(b, ColorF(1, 1, 1, 1), {0, 0}, {1, 1}, true);
  });
  m_clock.Advance(LGLRenderer::kPurgeIntervalMs);
  Paint([](LRenderer&) {});
  EXPECT_EQ(stats.purges, 0u) << "exactly five minutes is not more";
  m_clock.Advance(1);
  Paint([&](LRenderer& r) { r.DrawPolyline(a, ColorF(1, 1, 1, 1), {0, 0}, {1, 1}, true); });
  EXPECT_EQ(stats.purges, 1u);
  EXPECT_EQ(Filled(m_renderer->GetPolylineCache()), 2) << "both used since the last purge";
  Paint([](LRenderer&) {});
  EXPECT_EQ(stats.purges, 1u) << "the next finish within five minutes does not purge";
  m_clock.Advance(LGLRenderer::kPurgeIntervalMs + 1);
  Paint([&](LRenderer& r) { r.DrawPolyline(a, ColorF(1, 1, 1, 1), {0, 0}, {1, 1}, true); });
  EXPECT_EQ(stats.purges, 2u);
  EXPECT_EQ(Filled(m_renderer->GetPolylineCache()), 1) << "b was not drawn since";
}

TEST_F(GLRendererTest, EveryPaintAndTheOuterContextDrawWithTheirOwnGlContext) {
  // A second window's context opened inside the first's paint.
  std::string error;
  std::unique_ptr<ui::GlContext> second = ui::CreateHeadlessGlContext(16, 16, &error);
  ASSERT_NE(second, nullptr) << error;
  RCPtr<LRenderContextInfo> inner;
  m_renderer->InitGlContextInfo({0, 0, 16, 16}, second.get(), false, inner);
  Paint([&](LRenderer& r) { r.FillRect({0, 0, kWidth, kHeight}, ColorF(1, 0, 0, 1), true); });
  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, 10, 10}, ColorF(0, 0, 1, 1), true);
    ZQ::Paint<LRenderer>(r, inner, [](LRenderer& i) {
      i.FillRect({0, 0, 16, 16}, ColorF(0, 1, 0, 1), true);
    });
    r.FillRect({10, 0, 10, 10}, ColorF(0, 0, 1, 1), true);  // back in the outer context
  });
  const ui::PixelBuffer frame = Frame();
  EXPECT_EQ(frame.At(5, 5), 0xFF0000FFu) << "the second paint drew";
  EXPECT_EQ(frame.At(15, 5), 0xFF0000FFu) << "after the inner context closed";
  EXPECT_EQ(frame.At(30, 30), kRed);
  ui::PixelBuffer small;
  second->MakeCurrent();
  second->ReadPixels(small);
  second->ReleaseCurrent();
  EXPECT_EQ(small.At(8, 8), 0xFF00FF00u);
  EXPECT_EQ(m_renderer->GetStatistics().presents, 3u);
  inner = nullptr;
}

TEST_F(GLRendererTest, ScissorRulesAndFillWithoutBlend) {
  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(1, 1, 1, 1), true);
    r.SetClipRect({-40, 10, 20, 20});  // entirely left of the window
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(1, 0, 0, 1), true);
    EXPECT_EQ(m_renderer->GetDeviceScissor(), (RectT<int32_t>{kWidth, 0, 1, 1}));
    r.SetClipRect({-5, -5, 20.4, 20.6});  // cut at the corner, rounded
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(1, 0, 0, 1), true);
    // x -5 is added to the width; rows count from the bottom: 100 - (-5 + 21) = 84, 21 high
    // (the part above the viewport is no harm).
    EXPECT_EQ(m_renderer->GetDeviceScissor(), (RectT<int32_t>{0, 84, 15, 21}));
    r.SetClipRect({0, 0, kWidth, kHeight});
    r.Translate({50, 50});
    r.FillRect({0, 0, 10, 10}, ColorF(0, 0, 0, 1), false);  // cleared at the origin
    r.Translate({-50, -50});
  });
  const ui::PixelBuffer frame = Frame();
  EXPECT_EQ(frame.At(14, 15), kRed);
  EXPECT_EQ(frame.At(15, 15), 0xFFFFFFFFu);
  EXPECT_EQ(frame.At(14, 16), 0xFFFFFFFFu);
  EXPECT_EQ(frame.At(55, 55), kBlack) << "transparent black on an opaque frame reads black";
  EXPECT_EQ(frame.At(60, 55), 0xFFFFFFFFu);
}

TEST_F(GLRendererTest, BitmapModesTilesAtTheSourceStepAndThrowsForOtherTypes) {
  const RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(4, 4, ColorF(1, 0, 0, 1));
  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 1), true);  // a new pbuffer is undefined
    r.DrawBitmap(bitmap, {10, 10, 10, 4}, kResizeTile);
    r.DrawBitmap(bitmap, {10, 20, 4, 4}, 7);  // its own size: the type is not looked at
    EXPECT_THROW(r.DrawBitmap(bitmap, {0, 0, 5, 5}, kResizeFit), std::logic_error);
    EXPECT_THROW(r.DrawBitmap(RCPtr<LBitmap>(), {0, 0, 5, 5}, kResizeStretch), std::exception);
  });
  const ui::PixelBuffer frame = Frame();
  for (int x = 10; x < 20; ++x) EXPECT_EQ(frame.At(x, 12), kRed) << x;
  EXPECT_EQ(frame.At(20, 12), kBlack) << "the third tile is cut at the destination";
  EXPECT_EQ(frame.At(13, 22), kRed);
  EXPECT_EQ(m_renderer->GetStatistics().texturesCreated, 1u);
}

// The window layer hands every renderer type its ui::Window. Taken for a GL context, the
// window's own methods ran in place of MakeCurrent, no context was ever current, and the
// first image (a 640 x 320 background) crashed in the texture load. Drawn on a headless
// window and on an X11 window under Xvfb; what the window shows is compared.
void DrawOnAWindow(ui::WindowSystem& system, const std::string& name) {
  constexpr int32_t kW = 640;
  constexpr int32_t kH = 320;
  ui::WindowHandler handler;
  auto window = system.CreateWindow(ui::WindowOptions{"gl", {0, 0, kW, kH}}, handler);
  window->Show(true);
  const RCPtr<LRenderer> renderer =
      LRenderer::Create(kRendererOpenGL, {0, 0, kW, kH}, window.get());
  RCPtr<LRenderContextInfo> context;
  ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, kW, kH}, window.get(), false, context), S_OK);
  SceneParts parts;
  const RCPtr<LBitmap> background = PatternBitmap(kW, kH);
  const auto scene = [&](LRenderer& r) {
    r.DrawBitmap(background, {0, 0, kW, kH}, kResizeStretch);  // its own size: 1:1
    r.DrawBitmap(parts.gradient, {420, 220, 200, 80}, kResizeStretch);
    r.FillRect({40, 40, 100, 60}, ColorF(1, 0.5f, 0, 0.5f), true);
  };
  Paint<LRenderer>(*renderer, context, scene);
  const ui::PixelBuffer shown = window->Screenshot();
  ASSERT_EQ(shown.Width(), kW);
  const auto& stats = dynamic_cast<LGLRenderer&>(*renderer).GetStatistics();
  EXPECT_EQ(stats.texturesFailed, 0u);
  EXPECT_EQ(stats.presents, 1u);
  for (const auto& [x, y] : {std::pair{0, 0}, {5, 300}, {333, 17}, {639, 319}}) {
    EXPECT_EQ(shown.At(x, y), *background->GetPixelData()->GetPixelAddress(x, y))
        << name << " " << x << "," << y;
  }
  const ui::PixelBuffer twoD = TwoDFrame(scene, kW, kH);
  WriteScreenshot(shown, "gl_window_image_" + name);
  WriteScreenshot(twoD, "gdi_window_image_for_gl");
  const Difference d = Compare(shown, twoD, 8);
  EXPECT_EQ(d.share, 0.0) << name << " " << d.first;
  context = nullptr;
}

TEST(GLRendererWindowTest, DrawsIntoItsOwnPbufferAndPresentsToTheWindow) {
  {
    ui::ManualClock clock{1000};
    ui::HeadlessWindowSystem headless{clock};
    DrawOnAWindow(headless, "headless");
  }
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ui::testing::XvfbServer server(800, 600);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  ui::SteadyClock clock;
  std::string error;
  const std::unique_ptr<ui::X11WindowSystem> x11 =
      ui::X11WindowSystem::Open(clock, {server.Display()}, error);
  ASSERT_NE(x11, nullptr) << error;
  DrawOnAWindow(*x11, "x11");
}

TEST(GLRendererWindowTest, AWindowOfAnySizeIsDrawnWholeAndOnlyTheUpdateRegionIsCopied) {
  ui::ManualClock clock{1000};
  ui::HeadlessWindowSystem system{clock};
  ui::WindowHandler handler;
  auto window = system.CreateWindow(ui::WindowOptions{"gl", {0, 0, 160, 100}}, handler);
  window->Show(true);
  const RCPtr<LRenderer> renderer =
      LRenderer::Create(kRendererOpenGL, {0, 0, 160, 100}, window.get());
  RCPtr<LRenderContextInfo> context;
  ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, 160, 100}, window.get(), false, context),
            S_OK);
  const auto fill = [](int32_t w, int32_t h) {
    return [w, h](LRenderer& r) {
      r.FillRect({0, 0, w, h}, ColorF(0, 0, 1, 1), true);
      r.FillRect({w - 10, h - 10, 10, 10}, ColorF(1, 0, 0, 1), true);
    };
  };
  Paint<LRenderer>(*renderer, context, fill(160, 100));
  // The window grows past the frame it was made with, as the window layer tells the context.
  window->SetBounds({0, 0, 700, 450});
  context->SetViewport({0, 0, 700, 450});
  Paint<LRenderer>(*renderer, context, fill(700, 450));
  const ui::PixelBuffer shown = window->Screenshot();
  ASSERT_EQ(shown.Width(), 700);
  EXPECT_EQ(shown.At(699, 449), kRed) << "the far corner is drawn";
  EXPECT_EQ(shown.At(300, 300), 0xFF0000FFu);
  // A partial paint reads back and copies its update region, not the frame.
  const uint64_t before = system.PresentedPixels(*window);
  context->GetUpdateRegion().Clear();
  context->GetUpdateRegion().Union(10, 20, 40, 30);
  renderer->RenderStart(context);
  renderer->FillRect({10, 20, 30, 10}, ColorF(1, 0, 0, 1), true);
  renderer->RenderFinish(context);
  EXPECT_EQ(system.PresentedPixels(*window) - before, 300u);
  EXPECT_EQ(window->Screenshot().At(25, 25), kRed);
  context = nullptr;
}

TEST_F(GLRendererTest, TextMeasuresAndDrawsWithinItsBox) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 12.0f, 0);
  int32_t height = 0, ascent = 0, descent = 0;
  ASSERT_EQ(m_renderer->GetFontMetrics(*font, &height, &ascent, &descent), S_OK);
  // DejaVu Sans 12 pt at 96 per inch: 16 pixels per em.
  EXPECT_EQ(ascent, -15);
  EXPECT_EQ(descent, 4);
  EXPECT_EQ(height, 19);
  EXPECT_GE(height, 96 * 12 / 72);
  EXPECT_GE(height, descent - ascent);

  RectT<float> box;
  m_renderer->MeasureText(box, u"", *font, 0, 0);
  EXPECT_EQ(box, (RectT<float>{0, float(ascent), 1, float(descent - ascent)}));
  m_renderer->MeasureText(box, u"xHx", *font, 1, 1);
  RectT<float> h;
  m_renderer->MeasureText(h, u"H", *font, 0, 1);
  EXPECT_EQ(box, h) << "the range is measured as its own text";
  EXPECT_GT(h.width, 8);
  RectT<float> missing;
  m_renderer->MeasureText(missing, u"H\uFFFF", *font, 0, 2);
  EXPECT_EQ(missing, h) << "a character without a glyph adds nothing";

  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 1), true);
    r.DrawText(u"H", *font, {20, 10}, ColorF(1, 1, 1, 1));
  });
  const ui::PixelBuffer frame = Frame();
  int left = kWidth, right = -1, top = kHeight, bottom = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if ((frame.At(x, y) & 0xFF) > 128) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  // The line box's top-left is (20, 10); the baseline lies at 10 - ascent.
  EXPECT_GE(left, 20);
  EXPECT_LE(right, 20 + int(h.width));
  EXPECT_GE(top, 10);
  EXPECT_EQ(bottom, 10 - ascent - 1) << "a capital sits on the baseline";
}

// ---- resources ----

TEST_F(GLRendererTest, TextureSizesUnpackParametersAndDisplayListCodes) {
  m_gl->MakeCurrent();
  EXPECT_EQ(LGLTexture::TextureSide(100), 128);
  EXPECT_EQ(LGLTexture::TextureSide(20000), 16384);
  EXPECT_EQ(LGLTexture::TextureSide(0), 0);
  std::vector<uint32_t> pixels(100 * 30, 0xFF00FF00u);
  SGLPixelImage image;
  image.SetPixels(pixels.data(), 400, 4, 100, 30, GL_BGRA, GL_UNSIGNED_BYTE);
  RCPtr<LGLTexture> texture(new LGLTexture());
  texture->Load(image, GL_RGBA8, 0, 1.0f);
  EXPECT_EQ(texture->GetTextureWidth(), 128);
  EXPECT_EQ(texture->GetTextureHeight(), 32);
  EXPECT_EQ(texture->GetImageWidth(), 100);
  EXPECT_EQ(texture->GetImageHeight(), 30);
  EXPECT_TRUE(texture->IsTexture());

  struct {
    int32_t stride, bytesPerPixel, rowLength, alignment;
  } const cases[] = {{10, 4, 2, 4}, {512, 1, 512, 1}, {400, 4, 100, 1}};
  for (const auto& c : cases) {
    image.SetPixels(nullptr, c.stride, c.bytesPerPixel, 1, 1, GL_ALPHA, GL_UNSIGNED_BYTE);
    EXPECT_EQ(image.UnpackRowLength(), c.rowLength) << c.stride;
    EXPECT_EQ(image.UnpackAlignment(), c.alignment) << c.stride;
  }

  EXPECT_FALSE(LGLDisplayList::Create(0));
  RCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
  EXPECT_EQ(list->CallLists(0, 1), E_FAIL) << "never allocated";
  EXPECT_EQ(list->EndList(), E_FAIL);
  ASSERT_EQ(list->BeginList(0), S_OK);
  EXPECT_EQ(list->EndList(), S_OK);
  EXPECT_EQ(list->CallLists(0, 2), E_INVALIDARG);
  EXPECT_EQ(list->CallLists(0, 1), S_OK);

  CGLPolygon polygon;
  const size_t before = CGLPolygon::VertexArraySize();
  PolylineT<float> none;
  polygon.Tessellate(none);
  EXPECT_EQ(CGLPolygon::VertexArraySize(), before);
  PolylineT<float> ten;
  for (int i = 0; i < 10; ++i) ten.points.push_back({float(i), float(i * i % 7)});
  polygon.Tessellate(ten);
  EXPECT_EQ(CGLPolygon::VertexArraySize(), std::max<size_t>(before, 30));
  PolylineT<float> four;
  four.points = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  polygon.Tessellate(four);
  EXPECT_EQ(CGLPolygon::VertexArraySize(), std::max<size_t>(before, 30)) << "never shrinks";

  int32_t width = 0, height = 0;
  m_context->GetMaxViewportSize(&width, &height);
  EXPECT_GE(width, kWidth) << "read once a context was current";
  texture = nullptr;
  list = nullptr;
  m_gl->ReleaseCurrent();
}

TEST_F(GLRendererTest, TextureLoadsOfEveryShapeEndCleanly) {
  GLint maxSide = 0;
  m_gl->MakeCurrent();
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
  const int32_t wide = std::min<int32_t>(LGLTexture::kMaxSide, maxSide);
  struct {
    int32_t width, height;
    bool current;
    ZQRESULT result;
    int32_t textureWidth, textureHeight;
  } const cases[] = {
      {0, 0, true, E_INVALIDARG, 0, 0},
      {0, 10, true, E_INVALIDARG, 0, 0},
      {1, 1, true, S_OK, 1, 1},
      {3, 5, true, S_OK, 4, 8},
      {640, 320, true, S_OK, 1024, 512},
      {20000, 3, true, S_OK, wide, 4},  // wider than a texture: scaled down to fit
      // No context current: GL answers nothing (a proxy of 0 x 0, no error) and GLU divided
      // by the alignment it read as 0.
      {640, 320, false, E_FAIL, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> pixels(size_t(std::max(c.width, 1)) * size_t(std::max(c.height, 1)),
                                 0xFF336699u);
    SGLPixelImage image;
    image.SetPixels(pixels.data(), 4 * c.width, 4, c.width, c.height, GL_BGRA, GL_UNSIGNED_BYTE);
    if (!c.current) m_gl->ReleaseCurrent();
    RCPtr<LGLTexture> texture(new LGLTexture());
    EXPECT_EQ(texture->Load(image, GL_RGBA8, 0, 1.0f), c.result) << c.width << "x" << c.height;
    EXPECT_EQ(texture->GetTextureWidth(), c.textureWidth) << c.width << "x" << c.height;
    EXPECT_EQ(texture->GetTextureHeight(), c.textureHeight) << c.width << "x" << c.height;
    EXPECT_EQ(texture->IsTexture(), c.result == S_OK) << c.width << "x" << c.height;
    texture = nullptr;
    m_gl->MakeCurrent();
  }
  m_gl->ReleaseCurrent();

  // A scaled texture is still addressed in the bitmap's pixels: red left, blue right of 12000.
  const RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(20000, 2, ColorF(0, 0, 1, 1));
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 12000; ++x) *bitmap->GetPixelData()->GetPixelAddress(x, y) = kRed;
  }
  Paint([&](LRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 1), true);
    r.DrawBitmap(bitmap, {0, 10, 100, 4}, kResizeStretch);
  });
  const ui::PixelBuffer frame = Frame();
  EXPECT_EQ(frame.At(55, 12), kRed);
  EXPECT_EQ(frame.At(65, 12), 0xFF0000FFu);
}

// ---- the glyph atlas ----

RCPtr<LPixelBuffer<unsigned char>> Coverage(int32_t width, int32_t height) {
  RCPtr<LPixelBuffer<unsigned char>> bitmap(new LPixelBuffer<unsigned char>(width, height, 0));
  for (int32_t y = 0; y < height; ++y) std::memset(bitmap->GetPixelAddress(0, y), 255, size_t(width));
  return bitmap;
}

TEST(GLGlyphAtlasTest, RowsPackAndTheCoverageDoublesItsHeight) {
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Atlas Test", 10.0f, 0);
  LGLGlyphRenderer::LCachedFont atlas{ConstRCPtr<LFont>(font.Get())};
  ASSERT_TRUE(atlas.GetCoverage());
  EXPECT_EQ(atlas.GetCoverage()->GetWidth(), 512);
  EXPECT_EQ(atlas.GetCoverage()->GetHeight(), 16) << "10 points: 16 rows at creation";
  EXPECT_TRUE(atlas.IsDirty());
  atlas.Reserve(10, 16);
  EXPECT_EQ(atlas.GetCoverage()->GetHeight(), 16) << "a 16-row block fits";
  atlas.Reserve(10, 17);
  EXPECT_EQ(atlas.GetCoverage()->GetHeight(), 32) << "17 rows double it";

  // Row x 505, row y 0, row height 20: a glyph of 8 x 12 (10 x 14 with its border) starts a
  // new row at 20, placed at (1, 21); the new row is 14 high.
  const RCPtr<LGLGlyphRenderer> glyphs = LGLGlyphRenderer::Create();
  glyphs->BeginFont(ConstRCPtr<LFont>(font.Get()), LGlyphProcessor::kAccumulateBounds);
  LGLGlyphRenderer::LCachedFont* current = glyphs->FindAtlas(*font);
  ASSERT_NE(current, nullptr);
  current->SetRow(505, 0, 20);
  LGlyphProcessor::SGlyph glyph;
  glyph.character = 'a';
  EXPECT_EQ(glyphs->LookupGlyph(glyph), 7u);
  glyph.bitmap = Coverage(8, 12);
  glyph.boxRight = 8;
  glyph.boxTop = -12;
  glyph.advanceX = 9 * 64;
  glyphs->ProcessGlyph(glyph);
  const auto& placed = current->Glyphs().at('a');
  EXPECT_EQ(placed.atlasX, 1);
  EXPECT_EQ(placed.atlasY, 21);
  EXPECT_EQ(current->RowHeight(), 14);
  EXPECT_EQ(*current->GetCoverage()->GetPixelAddress(1, 21), 255);
  EXPECT_EQ(*current->GetCoverage()->GetPixelAddress(0, 21), 0) << "the empty border";

  // A tall glyph then a short one: the row keeps the tall height.
  glyph.character = 'b';
  glyphs->LookupGlyph(glyph);
  glyph.bitmap = Coverage(4, 30);
  glyphs->ProcessGlyph(glyph);
  glyph.character = 'c';
  glyphs->LookupGlyph(glyph);
  glyph.bitmap = Coverage(4, 5);
  glyphs->ProcessGlyph(glyph);
  EXPECT_EQ(current->RowHeight(), 32);

  // Known glyphs answer 0 with their metrics and leave the bitmap alone.
  LGlyphProcessor::SGlyph again;
  again.character = 'a';
  EXPECT_EQ(glyphs->LookupGlyph(again), 0u);
  EXPECT_EQ(again.boxTop, -12);
  EXPECT_EQ(again.advanceX, 9 * 64);
  EXPECT_FALSE(again.bitmap);
  float left, top, right, bottom;
  glyphs->GetBounds(&left, &top, &right, &bottom);
  EXPECT_EQ(left, 0) << "the bounds always hold the origin";
  EXPECT_EQ(top, -12);
  EXPECT_EQ(right, 9);
  glyphs->EndFont();
}

TEST(GLGlyphAtlasTest, GlyphsThatDoNotFitGetATextureOfTheirOwn) {
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Atlas Test", 10.0f, 0);
  const RCPtr<LGLGlyphRenderer> glyphs = LGLGlyphRenderer::Create();
  glyphs->SetMaxAtlasHeight(64);  // a driver whose textures are at most 64 rows
  glyphs->BeginFont(ConstRCPtr<LFont>(font.Get()), LGlyphProcessor::kAccumulateBounds);
  LGLGlyphRenderer::LCachedFont* atlas = glyphs->FindAtlas(*font);
  const auto add = [&](uint32_t character, int32_t width, int32_t height) {
    LGlyphProcessor::SGlyph glyph;
    glyph.character = character;
    glyphs->LookupGlyph(glyph);
    glyph.bitmap = Coverage(width, height);
    glyph.boxLeft = -150;  // beyond a signed byte
    glyph.boxRight = width - 150;
    glyph.boxBottom = height;
    glyph.advanceX = width * 64;
    glyphs->ProcessGlyph(glyph);
    return atlas->Glyphs().at(character);
  };
  // Wider than the atlas: its own texture; nothing written or grown.
  EXPECT_FALSE(add('W', 600, 40).placed);
  EXPECT_EQ(atlas->GetCoverage()->GetHeight(), 16);
  // The widest glyph that fits, 510 pixels, fills a row of its own.
  const auto m = add('M', 510, 3);
  EXPECT_TRUE(m.placed);
  EXPECT_EQ(m.atlasX, 1);
  EXPECT_EQ(*atlas->GetCoverage()->GetPixelAddress(510, m.atlasY), 255);
  // Rows fill the 64 rows the driver takes; the glyph that would pass them is not squeezed in
  // (nor the atlas squeezed into a smaller texture): it gets its own texture.
  EXPECT_TRUE(add('a', 300, 20).placed);
  EXPECT_TRUE(add('b', 300, 20).placed);
  EXPECT_FALSE(add('c', 300, 20).placed);
  EXPECT_EQ(atlas->GetCoverage()->GetHeight(), 64);
  EXPECT_EQ(atlas->GetOwnGlyphCount(), 2u);
  EXPECT_EQ(glyphs->GetStatistics().glyphsOwnTexture, 2u);
  // Their metrics count like any other glyph's.
  LGlyphProcessor::SGlyph known;
  known.character = 'W';
  EXPECT_EQ(glyphs->LookupGlyph(known), 0u);
  EXPECT_EQ(known.boxLeft, -150);
  EXPECT_EQ(known.advanceX, 600 * 64);
  glyphs->EndFont();
}

TEST(GLGlyphAtlasTest, TheCoverageIsThePowerOfTwoItsRowsNeed) {
  // Ten rows of one 300 x 100 glyph (102 with the border) end at row 1020: 1024 rows, where
  // counting the row above twice at each new row made it 2048 (and 32768 for a large font,
  // more than a texture holds).
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Atlas Test", 10.0f, 0);
  const RCPtr<LGLGlyphRenderer> glyphs = LGLGlyphRenderer::Create();
  glyphs->BeginFont(ConstRCPtr<LFont>(font.Get()), 0);
  for (uint32_t c = 'a'; c < 'a' + 10; ++c) {
    LGlyphProcessor::SGlyph glyph;
    glyph.character = c;
    glyphs->LookupGlyph(glyph);
    glyph.bitmap = Coverage(300, 100);
    glyphs->ProcessGlyph(glyph);
  }
  const LGLGlyphRenderer::LCachedFont* atlas = glyphs->FindAtlas(*font);
  EXPECT_EQ(atlas->RowY(), 918);
  EXPECT_EQ(atlas->GetCoverage()->GetHeight(), 1024);
  glyphs->EndFont();
}

TEST_F(GLRendererTest, SeventeenthFontEvictsTheLeastRecentlyUsedAtlas) {
  std::vector<RCPtr<LFont>> fonts;
  for (int i = 0; i < 17; ++i) fonts.push_back(LFont::FindOrCreate(kSystemFontFamily, 8.0f + float(i), 0));
  const auto& stats = m_glyphs->GetStatistics();
  Paint([&](LRenderer& r) {
    for (int i = 0; i < 16; ++i) r.DrawText(u"ab", *fonts[size_t(i)], {0, 0}, ColorF(1, 1, 1, 1));
  });
  EXPECT_EQ(stats.atlasesCreated, 16u);
  EXPECT_EQ(stats.glyphsAdded, 32u);
  Paint([&](LRenderer& r) {
    for (int i = 1; i < 16; ++i) r.DrawText(u"ab", *fonts[size_t(i)], {0, 0}, ColorF(1, 1, 1, 1));
    r.DrawText(u"ab", *fonts[16], {0, 0}, ColorF(1, 1, 1, 1));
  });
  EXPECT_EQ(stats.atlasesCreated, 17u);
  EXPECT_EQ(m_glyphs->FindAtlas(*fonts[0]), nullptr) << "the first font was used least recently";
  Paint([&](LRenderer& r) { r.DrawText(u"ab", *fonts[0], {0, 0}, ColorF(1, 1, 1, 1)); });
  EXPECT_EQ(stats.atlasesCreated, 18u);
  EXPECT_EQ(stats.glyphsAdded, 36u) << "its glyphs are rasterised anew";
}

TEST_F(GLRendererTest, MeasuringLeavesTheAtlasDirtyAndDrawingUploadsIt) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 13.0f, 0);
  RectT<float> box;
  m_renderer->MeasureText(box, u"Upload", *font, 0, 6);
  LGLGlyphRenderer::LCachedFont* atlas = m_glyphs->FindAtlas(*font);
  ASSERT_NE(atlas, nullptr);
  EXPECT_TRUE(atlas->IsDirty());
  EXPECT_EQ(atlas->GetUploads(), 0u);
  Paint([&](LRenderer& r) { r.DrawText(u"U", *font, {0, 0}, ColorF(1, 1, 1, 1)); });
  EXPECT_FALSE(atlas->IsDirty());
  EXPECT_EQ(atlas->GetUploads(), 1u) << "uploaded once, at BeginFont; U was known";
  EXPECT_EQ(atlas->GetUploadedTexels(), uint64_t(512 * atlas->GetCoverage()->GetHeight()));
  // A text with new glyphs sends only their rectangle, once, at its end.
  Paint([&](LRenderer& r) { r.DrawText(u"Ux", *font, {0, 0}, ColorF(1, 1, 1, 1)); });
  EXPECT_EQ(atlas->GetUploads(), 2u);
  const auto& x = atlas->Glyphs().at('x');
  const uint64_t cell = uint64_t(x.boxRight - x.boxLeft + 2) * uint64_t(x.boxBottom - x.boxTop + 2);
  const uint64_t sent = atlas->GetUploadedTexels() - uint64_t(512 * atlas->GetCoverage()->GetHeight());
  EXPECT_GT(sent, 0u);
  EXPECT_LE(sent, 2 * cell) << "the new glyph's cell, not the coverage";
}

// At 200 points a glyph cell is about 270 pixels: the atlas holds two a row, and about a
// hundred and twenty glyphs fill the 16384 rows a texture may have. Every later glyph is drawn
// from a texture of its own; before, they were skipped (and the atlas squeezed into a texture
// of half its height, every glyph of the font drawn from a halved image).
TEST(GLRendererLargeTextTest, TextOfTwoHundredPointsIsDrawnWholeAsTheTwoDRendererDrawsIt) {
  constexpr int32_t kW = 1200;
  constexpr int32_t kH = 330;
  std::string error;
  std::unique_ptr<ui::GlContext> gl = ui::CreateHeadlessGlContext(kW, kH, &error);
  ASSERT_NE(gl, nullptr) << error;
  ui::ManualClock clock{1000};
  RCPtr<LGLRenderer> renderer = LGLRenderer::Create(gl.get(), &clock);
  RCPtr<LRenderContextInfo> context;
  ASSERT_EQ(renderer->InitGlContextInfo({0, 0, kW, kH}, gl.get(), false, context), S_OK);
  SetFontMetricsSource([&](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
    return renderer->GetFontMetrics(font, &h, &a, &d);
  });
  auto* glyphs = dynamic_cast<LGLGlyphRenderer*>(renderer->GetFontRenderer()->GetGlyphProcessor());
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 200.0f, 0);
  // Lay out (measure) 286 letters first, so the atlas is full when the text is drawn.
  std::u16string letters;
  for (char16_t c = 0x21; c < 0x7F; ++c) letters += c;
  for (char16_t c = 0xC0; letters.size() < 286; ++c) letters += c;
  RectT<float> box;
  renderer->MeasureText(box, WideString(letters.c_str()), *font, 0, uint32_t(letters.size()));
  LGLGlyphRenderer::LCachedFont* atlas = glyphs->FindAtlas(*font);
  ASSERT_NE(atlas, nullptr);
  EXPECT_LE(atlas->GetCoverage()->GetHeight(), glyphs->GetMaxAtlasHeight());
  EXPECT_GT(atlas->GetOwnGlyphCount(), 0u) << "the atlas is full";
  // Two glyphs from the atlas, three from textures of their own (the last letters laid out).
  const std::u16string text = {u'W', u'g', letters[letters.size() - 3], letters[letters.size() - 2],
                               letters[letters.size() - 1]};
  ASSERT_TRUE(atlas->Glyphs().at(u'W').placed);
  ASSERT_FALSE(atlas->Glyphs().at(text[4]).placed);
  const auto draw = [&](LRenderer& r) {
    r.FillRect({0, 0, kW, kH}, ColorF(0, 0, 0, 1), true);
    r.DrawText(WideString(text.c_str()), *font, {4, 0}, ColorF(1, 1, 1, 1));
  };
  const uint64_t quads = glyphs->GetStatistics().quadsDrawn;
  Paint<LRenderer>(*renderer, context, draw);
  EXPECT_EQ(glyphs->GetStatistics().quadsDrawn - quads, text.size()) << "every glyph drawn";
  ui::PixelBuffer frame;
  gl->MakeCurrent();
  gl->ReadPixels(frame);
  gl->ReleaseCurrent();
  SetFontMetricsSource(nullptr);
  const ui::PixelBuffer twoD = TwoDFrame(draw, kW, kH);
  WriteScreenshot(frame, "gl_text_200pt");
  WriteScreenshot(twoD, "gdi_text_200pt_for_gl");
  // The same ink in both: a missing or halved glyph would take a fifth of it away. Glyph edges
  // differ (hinted outlines here, unhinted there), so a few pixels differ much.
  const auto ink = [](const ui::PixelBuffer& p) {
    double sum = 0;
    for (int y = 0; y < p.Height(); ++y)
      for (int x = 0; x < p.Width(); ++x) sum += ui::GreenOf(p.At(x, y));
    return sum;
  };
  const double ratio = ink(frame) / ink(twoD);
  EXPECT_GT(ratio, 0.97);
  EXPECT_LT(ratio, 1.03);
  const Difference d = Compare(frame, twoD, 48);
  std::printf("200 pt text: ink %.4f of the 2D renderer's; %.2f %% of the pixels differ by more "
              "than 48 levels (largest %d)\n",
              ratio, 100 * d.share, d.largest);
  EXPECT_LT(d.share, 0.03) << d.first;
  gl->MakeCurrent();
  context = nullptr;
  renderer = nullptr;
  gl->ReleaseCurrent();
}

// ---- FreeType ----

TEST_F(GLRendererTest, MonochromeBelowEightPointsAndTheSharedLibrary) {
  // Coverage of every glyph placed in a font's atlas: only 0 and 255 below 8 points.
  auto levels = [&](float size) {
    const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, size, 0);
    RectT<float> box;
    m_renderer->MeasureText(box, u"Osg", *font, 0, 3);
    const auto& coverage = *m_glyphs->FindAtlas(*font)->GetCoverage();
    int grey = 0;
    for (int y = 0; y < coverage.GetHeight(); ++y) {
      for (int x = 0; x < coverage.GetWidth(); ++x) {
        const unsigned char c = *coverage.GetPixelAddress(x, y);
        grey += c != 0 && c != 255;
      }
    }
    return grey;
  };
  EXPECT_EQ(levels(7.5f), 0);
  EXPECT_GT(levels(8.0f), 0);

  // Two font renderers share one FreeType library: the first one's end leaves it open.
  const int32_t users = LFreetypeFontRenderer::SharedUsers();
  {
    RCPtr<LFreetypeFontRenderer> other(new LFreetypeFontRenderer(RCPtr<LGlyphProcessor>()));
    EXPECT_EQ(LFreetypeFontRenderer::SharedUsers(), users + 1);
  }
  EXPECT_EQ(LFreetypeFontRenderer::SharedUsers(), users);
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 10.5f, 0);
  int32_t height = 0;
  EXPECT_EQ(m_renderer->GetFontMetrics(*font, &height, nullptr, nullptr), S_OK);
  EXPECT_GT(height, 0);
}

TEST_F(GLRendererTest, KerningAndTheFirstGlyphShift) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 24.0f, 0);
  RectT<float> av, a, v;
  m_renderer->MeasureText(av, u"AV", *font, 0, 2);
  m_renderer->MeasureText(a, u"A", *font, 0, 1);
  m_renderer->MeasureText(v, u"V", *font, 0, 1);
  // Each box is one pixel wider than the advances: unkerned, the pair's would be the sum less
  // one pixel. DejaVu Sans has a kerning table, and A and V close up (23 + 23 - 1 - 2 = 43).
  EXPECT_EQ(a.width, 23);
  EXPECT_EQ(v.width, 23);
  EXPECT_EQ(av.width, 43);
  // A first glyph whose ink starts left of the pen ("j" reaches back under the previous
  // letter) is moved right in a face with kerning: the bounds start at the pen.
  RectT<float> j;
  m_renderer->MeasureText(j, u"j", *font, 0, 1);
  EXPECT_EQ(j.x, 0);
}

// ---- GLX under Xvfb ----

TEST(GLRendererGlxTest, SceneInAGlxWindowMatchesTheTwoDRenderer) {
  if (!ui::testing::XvfbServer::Installed()) GTEST_SKIP() << "Xvfb is not installed";
  ui::testing::XvfbServer server(640, 480);
  ASSERT_FALSE(server.Display().empty()) << server.Error();
  Display* display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const int screen = DefaultScreen(display);
  ui::GlxVisual visual;
  std::string error;
  ASSERT_TRUE(ui::ChooseGlxVisual(display, screen, &visual, &error)) << error;
  XVisualInfo wanted{};
  wanted.visualid = visual.visualId;
  int count = 0;
  XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
  ASSERT_TRUE(info != nullptr && count > 0);
  const Window root = RootWindow(display, screen);
  XSetWindowAttributes attributes{};
  attributes.colormap = XCreateColormap(display, root, info->visual, AllocNone);
  attributes.event_mask = StructureNotifyMask;
  const Window window =
      XCreateWindow(display, root, 0, 0, kWidth, kHeight, 0, info->depth, InputOutput,
                    info->visual, CWColormap | CWEventMask, &attributes);
  XFree(info);
  XMapWindow(display, window);
  for (XEvent event;;) {
    XNextEvent(display, &event);
    if (event.type == MapNotify && event.xmap.window == window) break;
  }
  std::unique_ptr<ui::GlContext> gl = ui::CreateGlxContext(display, window, &error);
  ASSERT_NE(gl, nullptr) << error;
  // What the server shows in the window.
  const auto shownOnTheWindow = [&] {
    gl->MakeCurrent();
    glFinish();
    XImage* image = XGetImage(display, window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    ui::PixelBuffer shown(kWidth, kHeight);
    for (int y = 0; image != nullptr && y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        shown.Set(x, y, 0xFF000000u | uint32_t(XGetPixel(image, x, y) & 0xFFFFFF));
    }
    if (image != nullptr) XDestroyImage(image);
    gl->ReleaseCurrent();
    return shown;
  };
  // The same context, as one whose back buffer does not survive a swap: the frame is copied to
  // the front buffer instead.
  class BackBufferLost final : public ui::GlContext {
   public:
    explicit BackBufferLost(ui::GlContext& inner) : m_inner(inner) {}
    bool MakeCurrent() override { return m_inner.MakeCurrent(); }
    void ReleaseCurrent() override { m_inner.ReleaseCurrent(); }
    bool SwapBuffers() override { return m_inner.SwapBuffers(); }
    bool PreservesBackBuffer() const override { return false; }
    int Width() const override { return m_inner.Width(); }
    int Height() const override { return m_inner.Height(); }
    bool Resize(int width, int height) override { return m_inner.Resize(width, height); }

   private:
    ui::GlContext& m_inner;
  } lost(*gl);
  SceneParts twoDParts;
  const ui::PixelBuffer twoD = TwoDFrame([&](LRenderer& r) { DrawScene(r, twoDParts); });
  {
    ui::ManualClock clock{1000};
    RCPtr<LGLRenderer> renderer = LGLRenderer::Create(gl.get(), &clock);
    RCPtr<LRenderContextInfo> swapped;
    RCPtr<LRenderContextInfo> copied;
    renderer->InitGlContextInfo({0, 0, kWidth, kHeight}, gl.get(), false, swapped);
    renderer->InitGlContextInfo({0, 0, kWidth, kHeight}, &lost, false, copied);
    SceneParts parts;
    Paint<LRenderer>(*renderer, swapped, [&](LRenderer& r) { DrawScene(r, parts); });
    EXPECT_EQ(renderer->GetStatistics().presents, 1u);
    EXPECT_EQ(renderer->GetStatistics().copiesToFront, 0u);
    const ui::PixelBuffer shown = shownOnTheWindow();
    WriteScreenshot(shown, "gl_scene_glx");
    const Difference d = Compare(shown, twoD, 8);
    EXPECT_EQ(d.share, 0.0) << d.first;
    // A black frame swapped in, then the scene copied to the front.
    Paint<LRenderer>(*renderer, swapped, [&](LRenderer& r) {
      r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 1), true);
    });
    EXPECT_EQ(shownOnTheWindow().At(kWidth / 2, kHeight / 2), kBlack);
    Paint<LRenderer>(*renderer, copied, [&](LRenderer& r) { DrawScene(r, parts); });
    EXPECT_EQ(renderer->GetStatistics().copiesToFront, 1u);
    const ui::PixelBuffer copy = shownOnTheWindow();
    WriteScreenshot(copy, "gl_scene_glx_copied_to_front");
    const Difference c = Compare(copy, twoD, 8);
    EXPECT_EQ(c.share, 0.0) << c.first;
    // The renderer's objects go while the context can still be made current.
    gl->MakeCurrent();
    renderer = nullptr;
    swapped = nullptr;
    copied = nullptr;
    gl->ReleaseCurrent();
  }
  gl.reset();
  XDestroyWindow(display, window);
  XFreeColormap(display, attributes.colormap);
  // The display stays open until the process ends (closing the last one unloads Mesa).
}

}  // namespace
}  // namespace ZQ
