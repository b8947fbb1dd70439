/*
 * Draws shapes, images and text through a Canvas onto small Surfaces and checks the pixels that
 * come out. The tests read a surface back with ToPixels as 32-bit values, alpha in the top byte
 * and colours not multiplied by it, then compare single pixels or scan regions with the two
 * helpers. Shapes aligned to whole pixels are compared exactly, blended channels within one step,
 * and text only by its measured box and amount of ink. The text test needs the DejaVu font at a
 * fixed path.
 */
#include "platform/ui/Canvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/ui/Png.h"

namespace ui {
namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Pixels of `pixels` inside `area` that equal `argb`, and all of them outside.
int CountInside(const PixelBuffer& pixels, const Rect& area, uint32_t argb) {
  int count = 0;
  // Walks the whole buffer, not the area, so an area reaching past the edges never causes a read
  // outside the pixels.
  for (int y = 0; y < pixels.Height(); ++y)
    for (int x = 0; x < pixels.Width(); ++x)
      if (area.Contains(Point{x, y}) && pixels.At(x, y) == argb) ++count;
  return count;
}

// Every pixel equals `inside` within `area` and `outside` elsewhere.
::testing::AssertionResult Regions(const PixelBuffer& pixels, const Rect& area, uint32_t inside,
                                   uint32_t outside) {
  for (int y = 0; y < pixels.Height(); ++y)
    for (int x = 0; x < pixels.Width(); ++x) {
      const uint32_t want = area.Contains(Point{x, y}) ? inside : outside;
      // The first mismatch in row order ends the scan, so a failure names one pixel and not how
      // many differ.
      if (pixels.At(x, y) != want)
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is " << std::hex
                                             << pixels.At(x, y) << " not " << want;
    }
  return ::testing::AssertionSuccess();
}

TEST(CanvasTest, RectanglesOnWholePixelsHaveExactEdgesAndBlendStraightColours) {
  Surface surface(20, 10);
  Canvas canvas(surface);
  canvas.Clear(kWhite);
  canvas.FillRect(Rect{3, 2, 5, 4}, kRed);
  // The rectangle is x, y, width, height: columns 3 to 7 and rows 2 to 5 must be red, and one more
  // or one fewer fails.
  EXPECT_TRUE(Regions(surface.ToPixels(), {3, 2, 5, 4}, kRed, kWhite));

  // Half-transparent blue over red: each channel is the straight colours' mix.
  canvas.FillRect(Rect{3, 2, 5, 4}, 0x800000FF);
  // Alpha 0x80 is 128 of 255, so red keeps 255 * 127 / 255 = 127 and blue gains 128. The tolerance
  // of one allows for rounding in the blend.
  const uint32_t mixed = surface.ToPixels().At(4, 3);
  EXPECT_EQ(AlphaOf(mixed), 255u);
  EXPECT_NEAR(int(RedOf(mixed)), 127, 1);
  EXPECT_NEAR(int(BlueOf(mixed)), 128, 1);

  // A one-pixel outline on pixel centres covers exactly the border pixels.
  canvas.Clear(kWhite);
  canvas.StrokeRect(RectF(10.5, 1.5, 5, 5), kBlack, 1);
  const PixelBuffer outline = surface.ToPixels();
  // The stroke reaches half a pixel to each side of its path, filling the 6 by 6 block except its
  // 4 by 4 middle: 36 - 16 = 20. Counting black over the whole surface as well shows that nothing
  // spilled outside.
  EXPECT_EQ(CountInside(outline, {10, 1, 6, 6}, kBlack), 20);
  EXPECT_EQ(CountInside(outline, {11, 2, 4, 4}, kWhite), 16);
  EXPECT_EQ(CountInside(outline, {0, 0, 20, 10}, kBlack), 20);
}

TEST(CanvasTest, ClipLimitsDrawingUntilReset) {
  Surface surface(16, 16);
  Canvas canvas(surface);
  canvas.Clear(kWhite);
  canvas.ClipRects({{2, 2, 4, 4}, {4, 4, 4, 4}});  // overlapping dirty rectangles
  canvas.FillRect(Rect{0, 0, 16, 16}, kBlue);
  const PixelBuffer clipped = surface.ToPixels();
  // The clip is the union of the rectangles. They share the 2 by 2 block at (4, 4), which counts
  // once.
  EXPECT_EQ(CountInside(clipped, {0, 0, 16, 16}, kBlue), 16 + 16 - 4);
  EXPECT_EQ(clipped.At(3, 3), kBlue);
  EXPECT_EQ(clipped.At(7, 7), kBlue);
  // This pixel lies in the bounding box of the two rectangles but in neither of them, so a clip
  // reduced to that box would fail here.
  EXPECT_EQ(clipped.At(7, 2), kWhite);

  canvas.ResetClip();
  canvas.ClipRect(RectF(8, 8, 8, 8));
  canvas.Clear(0);  // clearing honours the clip too
  canvas.ResetClip();
  canvas.FillRect(Rect{0, 0, 1, 1}, kRed);
  const PixelBuffer after = surface.ToPixels();
  EXPECT_EQ(after.At(0, 0), kRed);
  // Clear replaces pixels instead of blending. Filling with a fully transparent colour would have
  // left the white in place.
  EXPECT_EQ(after.At(15, 15), 0u);
  EXPECT_EQ(CountInside(after, {8, 8, 8, 8}, 0u), 64);
}

TEST(CanvasTest, PathsFillByTheirRuleAndFollowTheTransform) {
  Path frame;  // an outer and an inner square, both clockwise
  frame.MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close();
  frame.MoveTo(3, 3).LineTo(7, 3).LineTo(7, 7).LineTo(3, 7).Close();
  Surface surface(24, 12);
  Canvas canvas(surface);
  canvas.Clear(kWhite);
  canvas.Translate(1, 1);
  canvas.FillPath(frame, kBlack, FillRule::EvenOdd);
  // Translations add up, so the second frame starts at (13, 1), clear of the first one.
  canvas.Translate(12, 0);
  canvas.FillPath(frame, kBlack, FillRule::Winding);
  const PixelBuffer pixels = surface.ToPixels();
  // Even-odd leaves the 4 by 4 inner square empty because it is enclosed twice. Under the winding
  // rule the two clockwise outlines add up to 2, which is not zero, so the middle is filled.
  EXPECT_EQ(CountInside(pixels, {1, 1, 10, 10}, kBlack), 100 - 16);  // a hole in the middle
  EXPECT_EQ(pixels.At(6, 6), kWhite);
  EXPECT_EQ(CountInside(pixels, {13, 1, 10, 10}, kBlack), 100);
  EXPECT_EQ(pixels.At(0, 0), kWhite);
}

TEST(CanvasTest, ImagesScaleByNearestPixelAndKeepStraightAlpha) {
  PixelBuffer source(2, 2);
  source.Set(0, 0, kRed);
  source.Set(1, 0, 0x8000FF00);  // half-transparent green
  source.Set(0, 1, 0);
  source.Set(1, 1, 0x40102030);
  const Image image(source);

  Surface surface(6, 4);
  Canvas canvas(surface);
  // Nothing is cleared first: the exact comparisons below rely on a new surface being fully
  // transparent.
  canvas.DrawImage(image, {0, 0, 2, 2}, RectF(0, 0, 4, 4));
  canvas.DrawImage(image, {1, 0, 1, 1}, RectF(4, 0, 2, 2));  // one cell of the image
  const PixelBuffer pixels = surface.ToPixels();
  // Each source pixel becomes a 2 by 2 block, so halving the coordinates finds its origin: (3, 1)
  // comes from source (1, 0).
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(pixels.At(x, y), source.At(x / 2, y / 2)) << x << "," << y;
  EXPECT_EQ(pixels.At(5, 1), 0x8000FF00u);
  EXPECT_EQ(pixels.At(4, 2), 0u);

  // Over an opaque background the half-transparent green mixes half and half.
  canvas.Clear(kBlue);
  canvas.DrawImage(image, 0, 0);
  const uint32_t mixed = surface.ToPixels().At(1, 0);
  EXPECT_EQ(AlphaOf(mixed), 255u);
  EXPECT_NEAR(int(GreenOf(mixed)), 128, 1);
  EXPECT_NEAR(int(BlueOf(mixed)), 127, 1);
}

TEST(CanvasTest, TextIsDrawnWithFreeTypeFacesOpenedFromFiles) {
  std::string error;
  const auto font = Font::Open(kSans, 0, error);
  // Stops the test here on failure, since the font is dereferenced from now on.
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->FamilyName(), "DejaVu Sans");
  EXPECT_EQ(font->Metrics().unitsPerEm, 2048);
  EXPECT_GT(font->Metrics().ascent, 0);
  EXPECT_GT(font->Metrics().descent, 0);

  Surface surface(80, 30);
  Canvas canvas(surface);
  canvas.Clear(kWhite);
  const TextExtents hg = canvas.MeasureText(*font, 20, "Hg");
  const TextExtents spaced = canvas.MeasureText(*font, 20, "Hg  ");
  EXPECT_GT(spaced.advance, hg.advance);  // trailing spaces count
  EXPECT_LT(canvas.MeasureText(*font, 20, "ii").advance,
            canvas.MeasureText(*font, 20, "WW").advance);
  // Doubling the size must double the advance almost exactly, which would fail if advances were
  // rounded to whole pixels.
  EXPECT_NEAR(canvas.MeasureText(*font, 40, "Hg").advance, 2 * hg.advance, 1e-6);

  canvas.DrawText(*font, 20, "Hg", 10, 20, kBlack);
  const PixelBuffer pixels = surface.ToPixels();
  // Ink lies inside the measured box (one pixel of antialiasing around it) and fills part of it.
  const Rect ink{int(10 + hg.inkLeft) - 1, int(20 + hg.inkTop) - 1, int(hg.inkWidth) + 3,
                 int(hg.inkHeight) + 3};
  int dark = 0;
  for (int y = 0; y < pixels.Height(); ++y)
    for (int x = 0; x < pixels.Width(); ++x) {
      if (pixels.At(x, y) == kWhite) continue;
      ASSERT_TRUE(ink.Contains(Point{x, y})) << "ink at " << x << "," << y;
      if (RedOf(pixels.At(x, y)) < 64) ++dark;
    }
  // Without a minimum of nearly black pixels, a DrawText that drew nothing would pass the box
  // check.
  EXPECT_GT(dark, 40);

  EXPECT_FALSE(Font::Open("/nonexistent/font.ttf", 0, error));
  EXPECT_NE(error.find("/nonexistent/font.ttf"), std::string::npos);
}

TEST(CanvasTest, ScreenshotWritesTheSurfaceAsPng) {
  Surface surface(40, 24);
  {
    Canvas canvas(surface);
    canvas.Clear(0);
    canvas.FillRect(Rect{0, 0, 20, 24}, 0x80FF8000);
    // Centred on y 12.5 with width 1, the line covers exactly row 12, so its pixels are pure blue.
    canvas.DrawLine(0, 12.5, 40, 12.5, kBlue, 1);
  }
  const std::string path = ::testing::TempDir() + "ui_canvas_screenshot.png";
  std::string error;
  ASSERT_TRUE(surface.WritePng(path, error)) << error;
  const PngImage back = ReadPngFile(path);
  // Removed before the assertions, so a failed comparison leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(back.Ok()) << back.error;
  EXPECT_EQ(back.pixels, surface.ToPixels());
  EXPECT_EQ(back.pixels.At(5, 5), 0x80FF8000u);
  EXPECT_EQ(back.pixels.At(30, 12), kBlue);
  EXPECT_EQ(back.pixels.At(30, 5), 0u);
}

}  // namespace
}  // namespace ui
