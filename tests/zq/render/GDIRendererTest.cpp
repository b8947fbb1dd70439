// The 2D renderer on memory windows: pixels of small scenes, the bitmap and path caches
// counted through the caches, present of the dirty rectangles only, surfaces across resizes,
// off-screen contexts, font metrics and the agreement of text measuring and drawing.
#include "zq/render/GDIRenderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/HeadlessWindowSystem.h"
#include "zq/render/Font.h"

namespace ZQ {
namespace {

using ::testing::HasSubstr;

// Screenshots of the scenes go here, to be looked at.
void WriteScreenshot(const ui::Surface& surface, const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(ZQ_SCREENSHOT_DIR);
  // A failure to make the folder or write the picture is dropped: the screenshots are for people,
  // and no test result depends on them.
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::string error;
  surface.WritePng((folder / (name + ".png")).string(), error);
}

// A bitmap whose every pixel tells its position: red = 20 x, green = 20 y.
RCPtr<LBitmap> PatternBitmap(int32_t width, int32_t height, uint32_t alpha = 255) {
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(width, height, ColorF(0, 0, 0, 1));
  for (int32_t y = 0; y < height; ++y) {
    // The channels wrap at 256, so column 13 gives 260, stored as 4. Multiples of 20 repeat only
    // after 64 steps, so columns of the small bitmaps used here stay distinct.
    for (int32_t x = 0; x < width; ++x) {
      *bitmap->GetPixelData()->GetPixelAddress(x, y) =
          ui::Argb(alpha, uint32_t(20 * x) & 0xFF, uint32_t(20 * y) & 0xFF, 0x40);
    }
  }
  return bitmap;
}

// The opaque pixel PatternBitmap puts at (x, y). The two formulas have to change together, or the
// bitmap tests compare against the wrong picture.
uint32_t PatternPixel(int32_t x, int32_t y) {
  return ui::Argb(255, uint32_t(20 * x) & 0xFF, uint32_t(20 * y) & 0xFF, 0x40);
}

// Sets up a shown 64 x 48 memory window, a renderer on a hand-driven clock and a context that
// joins them. Tests draw through Paint, then read the context's surface with Front or the window
// with Screenshot; the two differ where nothing was presented.
class GDIRendererTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 64;
  static constexpr int32_t kHeight = 48;

  void SetUp() override {
    m_window =
        m_system.CreateWindow(ui::WindowOptions{"scene", {0, 0, kWidth, kHeight}}, m_handler);
    m_window->Show(true);
    m_renderer = RCPtr<LGDIRenderer>(new LGDIRenderer(&m_clock));
    RCPtr<LRenderContextInfo> context;
    // With a window and false the context presents to that window; the off-screen tests pass
    // nullptr and true instead.
    ASSERT_EQ(m_renderer->InitRenderContextInfo(RectT<int32_t>{0, 0, kWidth, kHeight},
                                                m_window.get(), false, context),
              S_OK);
    // The interface hands back the base type, while the tests need the surface, viewport and
    // update region of the derived one.
    m_context = RCPtr<LGDIRenderContextInfo>(dynamic_cast<LGDIRenderContextInfo*>(context.Get()));
  }
  void TearDown() override {
    // The context was given a bare pointer to the window, so it is released before the window is
    // destroyed.
    m_context = nullptr;
    m_renderer = nullptr;
    m_window.reset();
  }

  // One paint of the dirty rectangle (the whole viewport by default) with a saved state open,
  // as the control drawing has.
  void Paint(const std::function<void(LGDIRenderer&)>& draw, RectT<int32_t> dirty = {}) {
    PaintContext(m_context, draw, dirty);
  }
  void PaintContext(const RCPtr<LGDIRenderContextInfo>& context,
                    const std::function<void(LGDIRenderer&)>& draw, RectT<int32_t> dirty = {}) {
    // A width of 0 means no rectangle was given. The whole viewport is then dirty, which also
    // makes the surface start blank.
    if (dirty.width == 0) dirty = context->GetViewport();
    // Without clearing, rectangles left in the region would be presented again and upset the
    // counts of presented pixels.
    context->GetUpdateRegion().Clear();
    // Union takes edges, not sizes: the rectangle {5, 6, 10, 7} goes in as 5, 6, 15, 13.
    context->GetUpdateRegion().Union(dirty.x, dirty.y, dirty.x + dirty.width,
                                     dirty.y + dirty.height);
    // RenderStart and RenderFinish take the base pointer type, so a second reference to the same
    // context is made for the length of the paint.
    RCPtr<LRenderContextInfo> base(context.Get());
    m_renderer->RenderStart(base);
    m_renderer->PushState();
    draw(*m_renderer);
    m_renderer->PopState();
    m_renderer->RenderFinish(base);
  }
  // Reads the surface drawn on, not what the window shows. After a partial paint the window may
  // still hold older pixels.
  ui::PixelBuffer Front() const { return m_context->GetBitmap().ToPixels(); }
  int32_t FilledCacheEntries() const {
    // The cache has a fixed number of slots; one without an object is free, so the slots have to
    // be walked to count those in use.
    int32_t count = 0;
    const auto& cache = m_renderer->GetBitmapCache();
    for (int32_t i = 0; i < cache.GetCapacity(); ++i) count += cache.GetEntry(i).object ? 1 : 0;
    return count;
  }

  // Moves only when a test advances it, which makes the cache's purge periods exact. It is
  // declared before the window system that refers to it, so it is also destroyed after it.
  ui::ManualClock m_clock{1000};
  ui::HeadlessWindowSystem m_system{m_clock};
  ui::WindowHandler m_handler;
  std::unique_ptr<ui::Window> m_window;
  RCPtr<LGDIRenderer> m_renderer;
  RCPtr<LGDIRenderContextInfo> m_context;
};

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr ColorF kRedF{1, 0, 0, 1};
constexpr ColorF kWhiteF{1, 1, 1, 1};

// The shapes overlap only the white ground, so a pixel's expected colour follows from its position
// alone.
TEST_F(GDIRendererTest, FillsBlendCoverWholePixelsAndClip) {
  Paint([](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    // The right and bottom edges are not included: columns 2 to 5 and rows 3 to 7 turn red.
    r.FillRect({2, 3, 4, 5}, kRedF, true);
    r.FillRect({10, 2, 6, 6}, ColorF(0, 0, 1, 0.5f), true);  // half blue over white
    // A clip at (20, 20) of 8 x 6; the fill is asked far beyond it.
    r.PushClip({20, 20, 8, 6}, {0, 0, 8, 6}, nullptr, false);
    r.FillRect({-100, -100, 1000, 1000}, ColorF(0, 0.5f, 0, 1), true);
    // PushClip saved a state of its own, so a single PopState takes the clip off before the
    // outline is drawn.
    r.PopState();
    // A one-pixel outline around (40, 4, 10, 10): columns 40 and 50, rows 4 and 14.
    r.DrawRect({40, 4, 10, 10}, ColorF(0, 0, 0, 1), 1.0f);
  });
  const ui::PixelBuffer pixels = Front();
  WriteScreenshot(m_context->GetBitmap(), "gdi_fills");
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint32_t expected = kWhite;
      if (x >= 2 && x < 6 && y >= 3 && y < 8) expected = kRed;
      // Alpha 0.5 becomes 128, so white keeps 127 parts of 255 in red and green: 0x7F. Blue is
      // full on both sides and stays 0xFF.
      if (x >= 10 && x < 16 && y >= 2 && y < 8) expected = 0xFF7F7FFF;  // alpha 128 of 255
      // Green 0.5 is 127.5 of 255 and rounds up to 128, or 0x80.
      if (x >= 20 && x < 28 && y >= 20 && y < 26) expected = 0xFF008000;
      // An outline of width 10 touches 11 columns, 40 and 50 included, unlike a fill of the same
      // rectangle.
      const bool column = (x == 40 || x == 50) && y >= 4 && y <= 14;
      const bool row = (y == 4 || y == 14) && x >= 40 && x <= 50;
      if (column || row) expected = 0xFF000000;
      // Stops at the first wrong pixel instead of reporting up to 3072 of them.
      ASSERT_EQ(pixels.At(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(GDIRendererTest, FillWithoutBlendReplacesDevicePixelsIgnoringOffsetAndClip) {
  Paint([](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    r.PushClip({30, 30, 4, 4}, {0, 0, 4, 4}, nullptr, false);
    r.PushOffset({10, 10});
    // With blending off the colour is stored as it is, so transparent black erases. The rectangle
    // counts from the surface's corner, although an offset of (10, 10) and a clip at (30, 30) are
    // in force.
    r.FillRect({0, 0, 4, 4}, ColorF(0, 0, 0, 0), false);
    r.PopState();
    // One PopState for the offset and one for the clip, so that the state saved by Paint is the
    // next to come off.
    r.PopState();
  });
  const ui::PixelBuffer pixels = Front();
  EXPECT_EQ(pixels.At(0, 0), 0u);
  EXPECT_EQ(pixels.At(3, 3), 0u);
  EXPECT_EQ(pixels.At(4, 4), kWhite);
  // The corner the offset alone would have led to, and below it a pixel within the clip: both keep
  // the white ground.
  EXPECT_EQ(pixels.At(10, 10), kWhite);
  EXPECT_EQ(pixels.At(31, 31), kWhite);
}

TEST_F(GDIRendererTest, BitmapModesDrawTheirGeometry) {
  const RCPtr<LBitmap> square = PatternBitmap(10, 10);
  const RCPtr<LBitmap> wide = PatternBitmap(20, 10);
  struct Case {
    const char* name;
    RCPtr<LBitmap> bitmap;
    RectT<int32_t> destination;
    int32_t type;
    // Given a pixel of the destination, names the colour it must have; 0 means the mode leaves
    // that pixel untouched.
    std::function<uint32_t(int32_t x, int32_t y)> expected;  // relative to the destination
  };
  // Stretching takes the source pixel under the centre of the target pixel. From 10 to 24 pixels
  // that is (x + 0.5) * 10 / 24, written in whole numbers as (20 x + 10) / 48: x = 1 gives 30 / 48
  // = 0 and x = 2 gives 50 / 48 = 1.
  const Case cases[] = {
      {"tile_25",
       square,
       {0, 0, 25, 25},
       kResizeTile,
       [](int32_t x, int32_t y) { return PatternPixel(x % 10, y % 10); }},
      // The same bitmap at the same size in each mode in turn: each draws its own geometry,
      // not the copy prepared for the mode before.
      {"tile_24",
       square,
       {0, 0, 24, 24},
       kResizeTile,
       [](int32_t x, int32_t y) { return PatternPixel(x % 10, y % 10); }},
      {"center_24",
       square,
       {0, 0, 24, 24},
       kResizeCenter,
       [](int32_t x, int32_t y) {
         // Centring leaves (24 - 10) / 2 = 7 pixels free on either side. The wide bitmap further
         // down gives (10 - 20) / 2 = -5 instead, so its first 5 columns are cut off and x + 5 is
         // read.
         return x >= 7 && x < 17 && y >= 7 && y < 17 ? PatternPixel(x - 7, y - 7) : 0u;
       }},
      {"stretch_24",
       square,
       {0, 0, 24, 24},
       kResizeStretch,
       [](int32_t x, int32_t y) { return PatternPixel((20 * x + 10) / 48, (20 * y + 10) / 48); }},
      {"tile_30",
       square,
       {0, 0, 30, 10},
       kResizeTile,
       [](int32_t x, int32_t y) { return PatternPixel(x % 10, y); }},
      {"stretch",
       square,
       {0, 0, 20, 30},
       kResizeStretch,
       [](int32_t x, int32_t y) { return PatternPixel(x / 2, y / 3); }},
      {"center",
       wide,
       {0, 0, 10, 10},
       kResizeCenter,
       [](int32_t x, int32_t y) { return PatternPixel(x + 5, y); }},
      {"center_small",
       square,
       {0, 0, 14, 12},
       kResizeCenter,
       [](int32_t x, int32_t y) {
         // The margins are (14 - 10) / 2 = 2 across and (12 - 10) / 2 = 1 down.
         return x >= 2 && x < 12 && y >= 1 && y < 11 ? PatternPixel(x - 2, y - 1) : 0u;
       }},
      {"same_size_bad_type",
       square,
       {0, 0, 10, 10},
       7,
       [](int32_t x, int32_t y) { return PatternPixel(x, y); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Paint([&](LGDIRenderer& r) {
      // Erases the whole surface, so that an untouched pixel reads 0 in the checks below. It comes
      // before the offset, though a fill without blending would ignore that anyway.
      r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 0), false);
      // Shows that bitmaps, unlike fills without blending, follow the offset: pixel (0, 0) of the
      // destination lands on (3, 4).
      r.PushOffset({3, 4});
      // The last case passes 7, which is no mode. At the bitmap's own size it is drawn 1:1 without
      // complaint, while DrawBitmapErrors shows an unknown type throwing at another size.
      r.DrawBitmap(c.bitmap, c.destination, c.type);
      r.PopState();
    });
    WriteScreenshot(m_context->GetBitmap(), std::string("gdi_bitmap_") + c.name);
    const ui::PixelBuffer pixels = Front();
    for (int32_t y = 0; y < c.destination.height; ++y) {
      for (int32_t x = 0; x < c.destination.width; ++x) {
        ASSERT_EQ(pixels.At(x + 3, y + 4), c.expected(x, y)) << x << "," << y;
      }
    }
    // The columns just left and right of the destination must stay empty, so no mode may spill
    // over its rectangle.
    EXPECT_EQ(pixels.At(2, 4), 0u);
    EXPECT_EQ(pixels.At(3 + c.destination.width, 4), 0u);
  }
  // Fit keeps the proportions: 20 x 10 into 10 x 10 is drawn 10 x 5, centred at y 2.5 (the
  // same bitmap was drawn centred at this size above).
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 0, 0), false);
    r.DrawBitmap(wide, {0, 0, 10, 10}, kResizeFit);
  });
  WriteScreenshot(m_context->GetBitmap(), "gdi_bitmap_fit");
  const ui::PixelBuffer fit = Front();
  int32_t rows = 0;
  // Counts inked rows in one column. With the picture starting at half a pixel, the test fixes
  // that there are 5 rows and that rows 0, 1 and 9 are empty, but not which way the half is
  // rounded.
  for (int32_t y = 0; y < 10; ++y) rows += fit.At(5, y) != 0 ? 1 : 0;
  EXPECT_EQ(rows, 5);
  EXPECT_EQ(fit.At(5, 0), 0u);
  EXPECT_EQ(fit.At(5, 1), 0u);
  EXPECT_NE(fit.At(5, 4), 0u);
  EXPECT_EQ(fit.At(5, 9), 0u);
}

TEST_F(GDIRendererTest, TilesSwitchToATextureFillAtThreeRepetitions) {
  const RCPtr<LBitmap> square = PatternBitmap(10, 10);
  // 25 / 10 is two and a half repetitions each way, so 3 x 3 = 9 single tiles are drawn, the outer
  // ones cut off.
  Paint([&](LGDIRenderer& r) { r.DrawBitmap(square, {0, 0, 25, 25}, kResizeTile); });
  EXPECT_EQ(m_renderer->GetStatistics().tilesDrawn, 9u);
  EXPECT_EQ(m_renderer->GetStatistics().textureFills, 0u);
  // Three repetitions across are enough, even with one down. The count of single tiles stays at 9,
  // so the fill replaced the tiles and did not come on top of them.
  Paint([&](LGDIRenderer& r) { r.DrawBitmap(square, {0, 0, 30, 10}, kResizeTile); });
  EXPECT_EQ(m_renderer->GetStatistics().tilesDrawn, 9u);
  EXPECT_EQ(m_renderer->GetStatistics().textureFills, 1u);
}

TEST_F(GDIRendererTest, TranslucentBitmapsBlendWithStraightAlpha) {
  const RCPtr<LBitmap> half = LBitmap::CreateFilledBitmap(8, 8, ColorF(1, 0, 0, 0.5f));
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 1, 1), true);
    // Alpha 0.5 is 128: red becomes 128 (0x80) and the blue below keeps 127 (0x7F).
    r.DrawBitmap(half, {0, 0, 8, 8}, kResizeStretch);
    r.FillRect({20, 0, 8, 8}, ColorF(0, 0, 0, 0), false);
    // Covers columns 20 to 35, of which only 20 to 27 were erased. One draw thus blends over
    // nothing on the left and over blue on the right.
    r.DrawBitmap(half, {20, 0, 16, 8}, kResizeStretch);
  });
  WriteScreenshot(m_context->GetBitmap(), "gdi_alpha");
  const ui::PixelBuffer pixels = Front();
  // Half red over blue, and half red over nothing (straight alpha reads back as drawn).
  EXPECT_EQ(pixels.At(4, 4), 0xFF80007F);
  // Red reads back as 0xFF beside an alpha of 0x80. A surface that kept colours multiplied by
  // alpha would show 0x80 in both.
  EXPECT_EQ(pixels.At(24, 4), 0x80FF0000);
  EXPECT_EQ(pixels.At(30, 4), 0xFF80007F) << "beyond the cleared part: over blue";
}

TEST_F(GDIRendererTest, DrawBitmapErrors) {
  const RCPtr<LBitmap> square = PatternBitmap(10, 10);
  RCPtr<LRenderContextInfo> base(m_context.Get());
  try {
    // Drawing is possible only between RenderStart and RenderFinish; here neither has been called,
    // so there is no context to draw on.
    m_renderer->DrawBitmap(square, {0, 0, 20, 20}, kResizeStretch);
    ADD_FAILURE() << "no context: expected a throw";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), HasSubstr("ZQ::LGDIRenderer::DrawBitmap"));
  }
  m_renderer->RenderStart(base);
  try {
    // The size has to differ from the bitmap's own 10 x 10, or the type would not be looked at and
    // nothing would be thrown.
    m_renderer->DrawBitmap(square, {0, 0, 20, 20}, 4);
    ADD_FAILURE() << "resize type 4: expected a throw";
  } catch (const std::invalid_argument& error) {
    EXPECT_THAT(error.what(), HasSubstr("Invalid Argument"));
    EXPECT_THAT(error.what(), HasSubstr("Invalid ResizeType passed to DrawBitmap."));
  }
  // The paint was opened before the throw and is closed here, as the exception does not do it.
  m_renderer->RenderFinish(base);
  // Neither failed call may leave a half-made copy behind that a later draw would find.
  EXPECT_EQ(FilledCacheEntries(), 0);
}

TEST_F(GDIRendererTest, BitmapCacheKeepsOneEntryPerSizeAndPurgesAfterTwoPeriods) {
  const RCPtr<LBitmap> a = PatternBitmap(10, 10);
  // The same pixels as the first bitmap but another object: the cache goes by the object, so the
  // two do not share copies.
  const RCPtr<LBitmap> b = PatternBitmap(10, 10);
  // A reference to the live counters, so the checks below read the current numbers without asking
  // again.
  const auto& stats = m_renderer->GetStatistics();
  Paint([&](LGDIRenderer& r) {
    r.DrawBitmap(a, {0, 0, 20, 20}, kResizeStretch);
    r.DrawBitmap(a, {0, 0, 30, 30}, kResizeStretch);
    r.DrawBitmap(b, {0, 0, 20, 20}, kResizeStretch);
  });
  // One entry for a at 20 x 20, one for a at 30 x 30 and one for b at 20 x 20.
  EXPECT_EQ(FilledCacheEntries(), 3);
  EXPECT_EQ(stats.bitmapsPrepared, 3u);
  // Only the size counts, not the position: moved to (5, 5), the copy made for 20 x 20 still
  // serves.
  Paint([&](LGDIRenderer& r) { r.DrawBitmap(a, {5, 5, 20, 20}, kResizeStretch); });
  EXPECT_EQ(stats.bitmapsPrepared, 3u) << "drawn again at a size it has: nothing prepared";

  // Exactly five minutes is not more than five minutes.
  m_clock.Advance(LGDIRenderer::kPurgeIntervalMs);
  // An empty paint is enough to look at the clock, since the purge is checked as part of a paint
  // and not by a timer.
  Paint([](LGDIRenderer&) {});
  EXPECT_EQ(stats.purges, 0u);
  // The first purge marks; everything was used since the (absent) previous one.
  m_clock.Advance(1);
  Paint([&](LGDIRenderer& r) { r.DrawBitmap(a, {0, 0, 20, 20}, kResizeStretch); });
  EXPECT_EQ(stats.purges, 1u);
  EXPECT_EQ(FilledCacheEntries(), 3);
  // Only a at 20 x 20 is drawn in the next period: the other two go at the second purge.
  m_clock.Advance(LGDIRenderer::kPurgeIntervalMs + 1);
  Paint([&](LGDIRenderer& r) { r.DrawBitmap(a, {0, 0, 20, 20}, kResizeStretch); });
  EXPECT_EQ(stats.purges, 2u);
  EXPECT_EQ(FilledCacheEntries(), 1);
  Paint([&](LGDIRenderer& r) {
    r.DrawBitmap(a, {0, 0, 20, 20}, kResizeStretch);
    r.DrawBitmap(b, {0, 0, 20, 20}, kResizeStretch);
  });
  EXPECT_EQ(stats.bitmapsPrepared, 4u) << "b is prepared again, a survived";
  // Another mode at a size is a copy of its own; at the bitmap's own size every mode draws it
  // 1:1, so they share one.
  Paint([&](LGDIRenderer& r) {
    r.DrawBitmap(a, {0, 0, 20, 20}, kResizeTile);
    r.DrawBitmap(a, {0, 0, 10, 10}, kResizeCenter);
    r.DrawBitmap(a, {0, 0, 10, 10}, kResizeTile);
  });
  // Two more than before: a tiled copy at 20 x 20 beside the stretched one, and a single 10 x 10
  // copy that centre and tile share.
  EXPECT_EQ(stats.bitmapsPrepared, 6u);
}

TEST_F(GDIRendererTest, PathsAreCachedUntilChangedAndScaledAsCopies) {
  PolylineT<float> segments;
  // Points are taken in pairs, one line for each pair: (2, 2) to (12, 2) and (2, 6) to (12, 6).
  // The fifth has no partner.
  segments.points = {{2, 2}, {12, 2}, {2, 6}, {12, 6}, {2, 10}};  // the fifth point is ignored
  PolylineT<float> square;
  square.points = {{0, 20}, {4, 20}, {4, 24}, {0, 24}};
  const auto& stats = m_renderer->GetStatistics();
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    r.DrawLineSegments(segments, ColorF(0, 0, 0, 1), {0, 0}, {1, 1}, true);
    // The last argument asks for the path to be kept. The scale differs from 1 by so little that
    // the path is used as it stands.
    r.FillPolygon(square, kRedF, {0, 0}, {1.000001f, 1}, true);
    // Drawn at twice the width from the same cached path: the scaled shape is a copy, so the path
    // kept for the polygon is not altered. Columns 10 to 17 are filled, as 10 + 4 * 2 = 18 is the
    // edge.
    r.FillPolygon(square, kRedF, {10, 0}, {2, 1.00001f}, true);
  });
  WriteScreenshot(m_context->GetBitmap(), "gdi_paths");
  ui::PixelBuffer pixels = Front();
  EXPECT_EQ(pixels.At(7, 2), 0xFF000000u);
  EXPECT_EQ(pixels.At(7, 6), 0xFF000000u);
  EXPECT_EQ(pixels.At(2, 8), kWhite) << "no line to the fifth point";
  EXPECT_EQ(pixels.At(3, 21), kRed);
  EXPECT_EQ(pixels.At(4, 21), kWhite) << "a scale of 1.000001 is no scale";
  EXPECT_EQ(pixels.At(17, 21), kRed) << "scaled by 2 from the offset";
  EXPECT_EQ(pixels.At(18, 21), kWhite);
  EXPECT_EQ(stats.pathsBuilt, 2u) << "the same polygon, one path";
  // The flag has to be down after a draw, otherwise the next one would build the path again.
  EXPECT_FALSE(segments.changed);

  Paint([&](LGDIRenderer& r) { r.FillPolygon(square, kRedF, {0, 0}, {1, 1}, true); });
  EXPECT_EQ(stats.pathsBuilt, 2u);
  // The cache does not compare points, so whoever alters them has to raise this flag. Here the
  // flag alone, with the points unchanged, forces a new path.
  square.changed = true;
  // With false as the last argument the path is built, drawn and let go.
  Paint([&](LGDIRenderer& r) { r.FillPolygon(square, kRedF, {0, 0}, {1, 1}, false); });
  EXPECT_EQ(stats.pathsBuilt, 3u);
  const auto& paths = m_renderer->GetPathCache();
  for (int32_t i = 0; i < paths.GetCapacity(); ++i) {
    // The polygon's address is the key. A slot may still carry that address, but it must no longer
    // hold a path.
    if (paths.GetEntry(i).handle == &square) {
      EXPECT_FALSE(paths.GetEntry(i).object);
    }
  }
  Paint([&](LGDIRenderer& r) { r.FillPolygon(square, kRedF, {0, 0}, {1, 1}, true); });
  EXPECT_EQ(stats.pathsBuilt, 4u) << "no caching asked: the path was let go";
}

TEST_F(GDIRendererTest, ColorRectListsPaintLastToFirstAtTheOffset) {
  ColorRectListT<float> list;
  list.rects = {{0, 0, 4, 4}, {2, 2, 4.4f, 4.5f}};
  list.colors = {0xFFFF0000, 0xFF0000FF};
  // Scales positions as well as widths: the second rectangle starts at 10 + 2 * 2 = 14 and is 4.4
  // * 2 = 8.8 wide.
  list.scaleX = 2;
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    r.FillColorRectList(list, {10, 1}, true);
  });
  const ui::PixelBuffer pixels = Front();
  EXPECT_EQ(pixels.At(10, 1), kRed);
  // Both rectangles cover this pixel: the first spans columns 10 to 17 and rows 1 to 4, the second
  // columns 14 to 22 and rows 3 to 7.
  EXPECT_EQ(pixels.At(16, 4), kRed) << "the first rectangle is painted last, on top";
  EXPECT_EQ(pixels.At(18, 4), 0xFF0000FFu);
  // The last pixel of the second rectangle, (22, 7). Sizes are rounded to whole pixels, the half
  // upwards; the next column, 23, is white again.
  EXPECT_EQ(pixels.At(10 + 4 + 9 - 1, 3 + 5 - 1), 0xFF0000FFu) << "width 8.8 -> 9, height 4.5 -> 5";
  EXPECT_EQ(pixels.At(10 + 4 + 9, 4), kWhite);
  EXPECT_EQ(pixels.At(12, 3 + 5), kWhite);
}

TEST_F(GDIRendererTest, OnlyTheDirtyRectanglesReachTheWindow) {
  auto* headless = &m_system;
  // No rectangle is given, so the whole window is dirty and 64 * 48 = 3072 pixels are copied.
  Paint([](LGDIRenderer& r) { r.FillRect({0, 0, kWidth, kHeight}, kRedF, true); });
  EXPECT_EQ(headless->PresentedPixels(*m_window), uint64_t(kWidth * kHeight));
  // A partial paint draws everywhere; one button's rectangle is copied.
  Paint(
      [](LGDIRenderer& r) {
        r.FillRect({0, 0, kWidth, kHeight}, ColorF(0, 0, 1, 1), true);
      },
      {5, 6, 10, 7});
  // The count runs on across paints: 10 * 7 = 70 pixels are added to those of the full paint.
  EXPECT_EQ(headless->PresentedPixels(*m_window), uint64_t(kWidth * kHeight + 70));
  // The window is read here and not Front(), whose surface is blue all over after this paint.
  const ui::PixelBuffer shown = m_window->Screenshot();
  int32_t blue = 0;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) blue += shown.At(x, y) == 0xFF0000FF ? 1 : 0;
  }
  // Exactly the dirty rectangle turned blue; the rest of the window still shows the red of the
  // paint before.
  EXPECT_EQ(blue, 70);
  EXPECT_EQ(shown.At(5, 6), 0xFF0000FFu);
  EXPECT_EQ(shown.At(4, 6), kRed);
  // A dirty rectangle reaching past the window is cut to it (4 x 8 pixels are inside).
  const uint64_t before = headless->PresentedPixels(*m_window);
  // From (60, 40) only 64 - 60 = 4 columns and 48 - 40 = 8 rows lie within the window, hence 32
  // pixels more.
  Paint([](LGDIRenderer&) {}, {60, 40, 20, 20});
  EXPECT_EQ(headless->PresentedPixels(*m_window), before + 32);
}

TEST_F(GDIRendererTest, SurfacesStayForPartialPaintsAndStartBlankOnResizeOrFullPaint) {
  Paint([](LGDIRenderer& r) { r.FillRect({0, 0, kWidth, kHeight}, kRedF, true); });
  // Nothing is drawn, so whatever Front() shows afterwards was there before.
  Paint([](LGDIRenderer&) {}, {0, 0, 8, 8});
  EXPECT_EQ(Front().At(30, 30), kRed) << "a partial paint keeps the previous image";
  // Painting the whole viewport promises to draw all of it, so the old image is not kept. A draw
  // function that leaves gaps gets transparent ones.
  Paint([](LGDIRenderer&) {});
  EXPECT_EQ(Front().At(30, 30), 0u) << "a full-viewport paint starts blank";

  Paint([](LGDIRenderer& r) { r.FillRect({0, 0, kWidth, kHeight}, kRedF, true); });
  m_window->SetBounds({0, 0, 80, 60});
  // The context keeps a viewport of its own, so the test sets it along with the window's bounds.
  m_context->SetViewport({0, 0, 80, 60});
  // Only a small part is dirty, so the blank surface must come from the new size and not from a
  // full paint.
  Paint([](LGDIRenderer&) {}, {0, 0, 8, 8});
  EXPECT_EQ(m_context->GetBitmap().Width(), 80);
  EXPECT_EQ(Front().At(30, 30), 0u) << "a resize blanks";

  RCPtr<LRenderContextInfo> empty;
  // A viewport without area still gets a surface of 1 x 1, so drawing code does not meet a surface
  // of no size.
  m_renderer->InitRenderContextInfo({0, 0, 0, 0}, nullptr, true, empty);
  // A bare pointer, valid as long as empty holds the context.
  auto* tiny = dynamic_cast<LGDIRenderContextInfo*>(empty.Get());
  int32_t width = 0;
  int32_t height = 0;
  tiny->GetFrontSurface().GetSize(&width, &height);
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 1);
}

TEST_F(GDIRendererTest, OffScreenContextsAreDrawnAndShiftedNotPresented) {
  RCPtr<LRenderContextInfo> base;
  // No window and true: the context has just its surface, to be copied onto others.
  m_renderer->InitRenderContextInfo({0, 0, 20, 20}, nullptr, true, base);
  RCPtr<LGDIRenderContextInfo> offScreen(dynamic_cast<LGDIRenderContextInfo*>(base.Get()));
  const uint64_t presented = m_system.PresentedPixels(*m_window);
  PaintContext(offScreen, [](LGDIRenderer& r) { r.FillRect({0, 0, 20, 20}, kRedF, true); });
  EXPECT_EQ(m_system.PresentedPixels(*m_window), presented);

  // Moves the image up by 10 rows in place. Rows 10 to 19 land on 0 to 9, and nothing is left to
  // fill the rows below.
  EXPECT_EQ(m_renderer->CopyRenderContext(base, {0, -10}), S_OK);
  const ui::PixelBuffer shifted = offScreen->GetBitmap().ToPixels();
  EXPECT_EQ(shifted.At(5, 9), kRed);
  EXPECT_EQ(shifted.At(5, 10), 0u) << "the bottom 10 rows are left transparent";

  RCPtr<LRenderContextInfo> window(m_context.Get());
  Paint([&](LGDIRenderer& r) {
    // Takes 4 x 10 pixels from row 5 on. After the shift the source is red down to row 9, so
    // target rows 30 to 34 turn red and row 35 gets the transparent source row 10.
    EXPECT_EQ(r.DrawRenderContext(base, {30, 30}, {0, 5, 4, 10}), S_OK);
    // A context that belongs to a window is refused as a source, and so is shifting one on the
    // next line.
    EXPECT_EQ(r.DrawRenderContext(window, {0, 0}, {0, 0, 4, 4}), E_INVALIDARG);
    EXPECT_EQ(r.CopyRenderContext(window, {0, 0}), E_INVALIDARG);
  });
  const ui::PixelBuffer pixels = Front();
  EXPECT_EQ(pixels.At(33, 34), kRed);
  // One column past the 4 copied. The surface reads 0 there because Paint was given no rectangle
  // and started it blank.
  EXPECT_EQ(pixels.At(34, 34), 0u);
  EXPECT_EQ(pixels.At(33, 35), 0u);
}

TEST(GDIFontMetricsTest, MetricsRoundAwayFromZeroUnlessTheFractionIsTiny) {
  struct Case {
    float value;
    float bias;
    int32_t expected;
  };
  for (const Case& c : {Case{12.2f, 0.499f, 13}, Case{12.0f, 0.499f, 12}, Case{-9.4f, -0.499f, -10},
                        Case{12.0005f, 0.499f, 12}, Case{-9.0f, -0.499f, -9}}) {
    // The bias has the sign of the value and stops just short of one half. So 12.2 becomes 12.699
    // and rounds to 13, while 12.0005 becomes 12.4995 and stays 12: fractions under about a
    // thousandth are dropped.
    EXPECT_EQ(RoundFontMetric(c.value + c.bias), c.expected) << c.value;
  }
  // em 2048, ascent 1901, descent 483, spacing 2384 (DejaVu Sans) at 9: 13.97, -11.14, 2.83.
  const FontCellMetrics m = ComputeFontCellMetrics(2048, 1901, 483, 2384, 9.0f);
  // At 96 dots an inch 9 points are 12 pixels, and 2384 / 2048 * 12 = 13.97 rounds up to 14. The
  // ascent is counted upwards as negative: -11.14 with its bias is -11.639 and becomes -12.
  EXPECT_EQ(m.lineHeight, 14);
  EXPECT_EQ(m.ascent, -12);
  EXPECT_EQ(m.descent, 3);
}

TEST_F(GDIRendererTest, SystemFontMetricsAndFontCacheEntries) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  int32_t height = 0;
  int32_t ascent = 0;
  int32_t descent = 0;
  ASSERT_EQ(m_renderer->GetFontMetrics(*font, &height, &ascent, &descent), S_OK);
  EXPECT_EQ(height, 14);
  EXPECT_EQ(ascent, -12);
  EXPECT_EQ(descent, 3);

  // Taken after the metrics call, so an entry that call may have made is not counted below.
  const size_t before = m_renderer->GetFontEntryCount();
  const LGDIFontEntry& one = m_renderer->GetFontEntry(*font, kFontUnitPoint, 1.0f);
  // Compares addresses: the second request must return the very same entry, not an equal one.
  EXPECT_EQ(&m_renderer->GetFontEntry(*font, kFontUnitPoint, 1.0f), &one);
  // The scale is part of what an entry is looked up by, so the same font at another scale adds a
  // second entry.
  m_renderer->GetFontEntry(*font, kFontUnitPoint, 0.6667f);
  EXPECT_EQ(m_renderer->GetFontEntryCount(), before + 2);
  // Fonts are interned ignoring case, so the two spellings meet at one size through scales.
  const RCPtr<LFont> lower = LFont::FindOrCreate(u"dejavu sans", 6.5f, 0);
  // FindOrCreate returns a font already listed with whatever spelling it was first given. This
  // makes sure the spelling asked for is the one in hand.
  ASSERT_EQ(lower->GetFamily().GetView(), u"dejavu sans");
  const RCPtr<LFont> upper = LFont::FindOrCreate(u"DejaVu Sans", 13.0f, 0);
  ASSERT_EQ(upper->GetFamily().GetView(), u"DejaVu Sans");
  m_renderer->GetFontEntry(*upper, kFontUnitPoint, 0.5f);
  const LGDIFontEntry& lowerEntry = m_renderer->GetFontEntry(*lower, kFontUnitPoint, 1.0f);
  EXPECT_EQ(m_renderer->GetFontEntryCount(), before + 4) << "letter case makes a second entry";
  EXPECT_TRUE(lowerEntry.face) << "the family is found whatever the case";

  // An unknown family is drawn with the system font.
  const RCPtr<LFont> unknown = LFont::FindOrCreate(u"No Such Family", 9.0f, 0);
  ASSERT_EQ(m_renderer->GetFontMetrics(*unknown, &height, &ascent, &descent), S_OK);
  // The same 14 as the system font at 9 points, so the fall-back keeps the size asked for.
  EXPECT_EQ(height, 14);
}

TEST_F(GDIRendererTest, MeasureTextRangesAndTheCaretCase) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  RectT<float> all;
  // The last two arguments are the first character and the number of characters.
  m_renderer->MeasureText(all, u"abc", *font, 0, 3);
  EXPECT_EQ(all.x, 0.0f);
  EXPECT_EQ(all.y, 0.0f);
  EXPECT_GT(all.width, 15.0f);
  EXPECT_LT(all.width, 25.0f);
  EXPECT_NEAR(all.height, 13.97f, 0.01f);
  // A count of 0 asks for the caret: a rectangle of no width but full height. Position 5 lies past
  // the text and is held at its end, the same place as 3.
  for (uint32_t first : {3u, 5u}) {
    RectT<float> caret;
    m_renderer->MeasureText(caret, u"abc", *font, first, 0);
    EXPECT_EQ(caret, (RectT<float>{all.width, 0, 0, all.height})) << first;
  }
  RectT<float> middle;
  m_renderer->MeasureText(middle, u"abc", *font, 1, 1);
  RectT<float> a;
  m_renderer->MeasureText(a, u"abc", *font, 0, 1);
  // A range is measured inside the whole text, so the second letter begins where the first ends
  // and not at 0.
  EXPECT_FLOAT_EQ(middle.x, a.width);
  RectT<float> spaces;
  m_renderer->MeasureText(spaces, u"a  ", *font, 0, 3);
  EXPECT_GT(spaces.width, a.width + 4) << "trailing spaces count";
  RectT<float> none;
  // Without text even the height is 0; a caller that needs a line height has to get it elsewhere.
  EXPECT_EQ(m_renderer->MeasureText(none, u"", *font, 0, 3), (RectT<float>{}));

  // An unpaired surrogate is laid out as a replacement character; text after it still draws.
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', 0};
  RectT<float> broken;
  m_renderer->MeasureText(broken, lone, *font, 0, 3);
  // Room for three characters: a, the replacement and b. Had the lone half been dropped, just two
  // would be left.
  EXPECT_GT(broken.width, a.width * 2);
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    r.DrawText(lone, *font, {2, 2}, ColorF(0, 0, 0, 1));
    r.DrawText(u"abc", *font, {2, 20}, ColorF(0, 0, 0, 1));
  });
  const ui::PixelBuffer pixels = Front();
  int32_t inked = 0;
  // These rows hold the second text only: it is drawn at 20, while the line at 2 is about 14
  // pixels high and ends above row 18.
  for (int32_t y = 18; y < 34; ++y) {
    for (int32_t x = 0; x < 30; ++x) inked += pixels.At(x, y) != kWhite ? 1 : 0;
  }
  EXPECT_GT(inked, 20);
}

// The runs measured from one layout of the text are exactly what one MeasureText a run gives
// (the base form), errors and the rectangles before an error included.
TEST_F(GDIRendererTest, MeasureTextRunsGivesWhatEachRunMeasuresAlone) {
  const RCPtr<LFont> regular = LFont::FindOrCreate(kSystemFontFamily, 12.0f, 0);
  const RCPtr<LFont> bold = LFont::FindOrCreate(kSystemFontFamily, 12.0f, LFont::kBold);
  const RCPtr<LFont> missing = LFont::FindOrCreate(u"No Such Family", 9.0f, 0);
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00), u'c', 0};
  struct Case {
    WideString text;
    // A run goes from its start to the next one, the last to the end of the text: {0, 2, 3} over
    // "abcdef" gives "ab", "c" and "def".
    std::vector<uint32_t> starts;
  };
  // In the accented text the starts 2, 9 and 10 fall before a combining mark and 6 between the
  // halves of a surrogate pair, so runs also begin inside a character.
  const std::vector<Case> cases = {
      {WideString(u"abc"), {0}},
      {WideString(u"abcdef"), {0, 2, 3}},
      {WideString(u"abcdef"), {0, 0, 6}},   // empty runs at the start and the end
      {WideString(u"abcdef"), {2, 2, 4}},   // a first run that does not start at 0
      {WideString(u"abcdef"), {6}},         // only an empty run at the end
      {WideString(u""), {0}},
      {WideString(u""), {0, 0}},
      {WideString(u"Ae\u0301x \U0001D538yo\u0308\u0323W"), {0, 1, 2, 3, 5, 6, 7, 9, 10, 11}},
      {WideString(u"Ae\u0301x \U0001D538yo\u0308\u0323W"), {0, 3, 7, 12}},
      {WideString(lone), {0, 1, 2, 3, 4}},
      {WideString(u"The quick brown fox, then naps."), {0, 4, 10, 16, 20, 31}},
      {WideString(u"abcdef"), {0, 4, 2}},   // a run that ends before it starts
      {WideString(u"abcdef"), {0, 7}},      // a run past the text
      {WideString(u"abcdef"), {}},
  };
  for (const RCPtr<LFont>& font : {regular, bold, missing}) {
    for (const Case& c : cases) {
      std::vector<RectT<float>> runs, alone;
      const ZQRESULT result = m_renderer->MeasureTextRuns(c.text, *font, c.starts, runs);
      // The qualified name bypasses the renderer's own version and calls the base class, which
      // serves as the reference.
      const ZQRESULT expected =
          m_renderer->LMeasurementRenderer::MeasureTextRuns(c.text, *font, c.starts, alone);
      SCOPED_TRACE(NarrowString(c.text).GetString());
      EXPECT_EQ(result, expected);
      EXPECT_EQ(runs, alone);
    }
  }
}

// Ink columns of a surface: the first and last column holding any pixel with alpha.
std::pair<int32_t, int32_t> InkColumns(const ui::PixelBuffer& pixels) {
  // Starting values beyond both ends: a surface without ink gives back its width and -1, which
  // passes the "not beyond the caret" checks.
  int32_t left = pixels.Width();
  int32_t right = -1;
  for (int32_t y = 0; y < pixels.Height(); ++y) {
    for (int32_t x = 0; x < pixels.Width(); ++x) {
      if (ui::AlphaOf(pixels.At(x, y)) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  return {left, right};
}

TEST_F(GDIRendererTest, MeasureAndDrawAgreeOnEveryCaretPosition) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, 12.0f, 0);
  // e + combining acute, a character beyond the basic plane (a surrogate pair), o + two marks.
  const WideString text(u"Ae\u0301x \U0001D538yo\u0308\u0323W");
  // Counts UTF-16 units, 12 here: the character beyond the basic plane takes units 5 and 6, and
  // the o at 8 is followed by its marks at 9 and 10.
  const int32_t n = text.GetLength();
  std::vector<float> carets;
  // Runs up to n itself, as there is one caret more than there are units.
  for (int32_t i = 0; i <= n; ++i) {
    RectT<float> caret;
    m_renderer->MeasureText(caret, text, *font, uint32_t(i), 0);
    EXPECT_EQ(caret.width, 0.0f);
    carets.push_back(caret.x);
  }
  // Inside a character the caret stands after it: after the mark, after the pair.
  EXPECT_EQ(carets[2], carets[3]);
  // Unit 6 is the second half of the pair, so a caret there stands where the one at 7 does.
  EXPECT_EQ(carets[6], carets[7]);
  EXPECT_EQ(carets[9], carets[11]);
  EXPECT_EQ(carets[10], carets[11]);
  // Equal neighbours are allowed, since carets inside a character fall together; going back is
  // not.
  for (int32_t i = 1; i <= n; ++i) EXPECT_GE(carets[i], carets[i - 1]) << i;

  RCPtr<LRenderContextInfo> base;
  m_renderer->InitRenderContextInfo({0, 0, 200, 30}, nullptr, true, base);
  RCPtr<LGDIRenderContextInfo> line(dynamic_cast<LGDIRenderContextInfo*>(base.Get()));
  const auto draw = [&](const WideString& shown) {
    PaintContext(line, [&](LGDIRenderer& r) {
      // Erased to transparent because InkColumns goes by alpha: an opaque ground would count as
      // ink everywhere.
      r.FillRect({0, 0, 200, 30}, ColorF(0, 0, 0, 0), false);
      r.DrawText(shown, *font, {2, 10}, ColorF(0, 0, 0, 1));
    });
    // Copied out at once, as the next call draws over the same surface.
    return line->GetBitmap().ToPixels();
  };
  const ui::PixelBuffer full = draw(text);
  WriteScreenshot(line->GetBitmap(), "gdi_text_carets");
  // Text is drawn from column 2, hence the 2 added to the measured width.
  EXPECT_LE(InkColumns(full).second, 2 + int32_t(std::ceil(carets[n])));
  // Cuts only between whole characters. Positions 2, 6, 9 and 10 are left out, because a prefix
  // ending there would lose a mark or half a pair and look different.
  for (int32_t i : {1, 3, 4, 5, 7, 8, 11, 12}) {
    SCOPED_TRACE(i);
    const ui::PixelBuffer prefix = draw(text.Mid(0, i));
    // Nothing of the prefix lies beyond its caret ...
    EXPECT_LE(InkColumns(prefix).second, 2 + int32_t(std::ceil(carets[i])));
    // ... and left of it the prefix is drawn exactly as in the whole text.
    const int32_t limit = 2 + int32_t(std::floor(carets[i])) - 1;
    // The comparison stops a column short of the caret, where the edge of the next character may
    // reach into the whole text's picture.
    for (int32_t y = 0; y < full.Height(); ++y) {
      for (int32_t x = 0; x < limit; ++x)
        ASSERT_EQ(prefix.At(x, y), full.At(x, y)) << x << "," << y;
    }
  }
}

TEST_F(GDIRendererTest, TextSitsInItsLineBox) {
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  RectT<float> box;
  m_renderer->MeasureText(box, u"Hg", *font, 0, 2);
  Paint([&](LGDIRenderer& r) {
    r.FillRect({0, 0, kWidth, kHeight}, kWhiteF, true);
    r.PushOffset({4, 6});
    // The offset (4, 6) and the position (1, 2) add up to (5, 8), and the line box begins one row
    // higher, at 7.
    r.DrawText(u"Hg", *font, {1, 2}, ColorF(0, 0, 0, 1));
    r.PopState();
  });
  const ui::PixelBuffer pixels = Front();
  // The line box's top is one pixel above the position: rows 7 .. 7 + 14.
  int32_t top = kHeight;
  int32_t bottom = -1;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      if (pixels.At(x, y) == kWhite) continue;
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  // Ink above row 7 would mean a line drawn into its neighbour above.
  EXPECT_GE(top, 7);
  // The box height of 13.97 is rounded up to 14, so the descender of the g may reach row 21 at
  // most.
  EXPECT_LE(bottom, 7 + int32_t(std::ceil(box.height)));
  EXPECT_LE(top, 7 + 4) << "a capital reaches near the top of the cell";
}

// A small panel as a user sees it: background, tiled and stretched bitmaps, translucent
// overlay, labels and an outline; written for looking at.
TEST_F(GDIRendererTest, PanelSceneScreenshot) {
  RCPtr<LRenderContextInfo> base;
  ui::WindowHandler handler;
  auto window = m_system.CreateWindow(ui::WindowOptions{"panel", {0, 0, 240, 120}}, handler);
  window->Show(true);
  m_renderer->InitRenderContextInfo({0, 0, 240, 120}, window.get(), false, base);
  RCPtr<LGDIRenderContextInfo> panel(dynamic_cast<LGDIRenderContextInfo*>(base.Get()));
  // A 16 x 16 gradient running downwards, stretched below over the whole 240 x 120 panel.
  const RCPtr<LBitmap> background = LBitmap::CreateGradientFilledBitmap(
      16, 16, ColorF(0.15f, 0.17f, 0.2f, 1), ColorF(0.3f, 0.33f, 0.38f, 1), {0, 0}, {0, 16}, false);
  const RCPtr<LBitmap> tile = PatternBitmap(8, 8);
  const RCPtr<LBitmap> glass = LBitmap::CreateFilledBitmap(4, 4, ColorF(1, 1, 1, 0.25f));
  const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
  const RCPtr<LFont> bold = LFont::FindOrCreate(kSystemFontFamily, 11.0f, LFont::kBold);
  PaintContext(panel, [&](LGDIRenderer& r) {
    r.DrawBitmap(background, {0, 0, 240, 120}, kResizeStretch);
    r.DrawText(u"Deck A \u2013 Tempo", *bold, {8, 6}, ColorF(1, 1, 1, 1));
    // 40 / 8 is five repetitions and the next draw exactly three, so both take the texture fill;
    // the third draw stretches the same bitmap for comparison.
    r.DrawBitmap(tile, {8, 28, 40, 20}, kResizeTile);
    r.DrawBitmap(tile, {56, 28, 24, 20}, kResizeTile);
    r.DrawBitmap(tile, {88, 28, 20, 20}, kResizeStretch);
    r.DrawBitmap(glass, {4, 24, 110, 28}, kResizeStretch);
    r.DrawRect({4, 24, 110, 28}, ColorF(0.9f, 0.6f, 0.1f, 1), 1.0f);
    r.DrawText(u"Gain \u00e9\u0301 \U0001D538 +3.5 dB", *font, {8, 60},
               ColorF(0.9f, 0.9f, 0.9f, 1));
    r.DrawText(u"Loop 4/4  jqy", *font, {8, 78}, ColorF(0.6f, 0.85f, 1, 1));
    PolylineT<float> wave;
    // 41 points, 2.5 pixels apart, run from x = 130 to 230 and swing 18 pixels about y = 70.
    for (int i = 0; i <= 40; ++i)
      wave.points.push_back({float(130 + i * 2.5f), float(70 + 18 * std::sin(i * 0.4))});
    // No caching is asked for: the polyline lives only inside this function, and the path cache
    // knows it by its address.
    r.DrawPolyline(wave, ColorF(0.4f, 1, 0.5f, 1), {0, 0}, {1, 1}, false);
    r.FillRect({130, 96, 100, 14}, ColorF(0, 0, 0, 0.5f), true);
    r.DrawText(u"Master", *font, {134, 96}, ColorF(1, 1, 1, 1));
  });
  WriteScreenshot(panel->GetBitmap(), "gdi_panel");
  const ui::PixelBuffer shown = window->Screenshot();
  // The whole viewport was dirty, so the window must show exactly what the surface holds,
  // translucent parts included.
  EXPECT_EQ(shown, panel->GetBitmap().ToPixels());
}

}  // namespace
}  // namespace ZQ
