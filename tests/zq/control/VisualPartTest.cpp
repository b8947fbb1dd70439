// Visual parts: what a part draws for a size, the colour under a point in every resize mode
// (with the block search of shrunk parts), and parts a skin leaves empty: an image that did
// not load, a gradient or a tile of no size. Those draw nothing and are transparent, where
// drawing or hit testing would otherwise throw or divide by zero.
#include "zq/control/VisualPart.h"

#include <gtest/gtest.h>

#include "tests/support/zq/RecordingRenderer.h"
#include "tests/zq/control/LookBuilder.h"

namespace ZQ::test {
namespace {

RCPtr<LVisualPart> BitmapPart(const RCPtr<LBitmap>& bitmap, int32_t resize) {
  return RCPtr<LVisualPart>(new LVisualPart(WideString(), bitmap, resize, nullptr, 0, 0, 1.0f, nullptr));
}

RCPtr<LVisualPart> ColourFill(uint32_t argb, int32_t w, int32_t h, int32_t resize, float alpha = 1.0f) {
  return RCPtr<LVisualPart>(
      new LVisualPart(WideString(), nullptr, resize, Solid(argb), w, h, alpha, nullptr));
}

std::vector<std::string> DrawOps(const LVisualPart& part, float w, float h) {
  RecordingRenderer r;
  part.Draw(r, PointT<float>{w, h});
  return r.Take();
}

TEST(VisualPartTest, ColourFillsDrawTheirRectangleAndAnswerTheirColour) {
  // Centre mode fills its natural size in the middle (integer halves), any other the whole.
  EXPECT_EQ(DrawOps(*ColourFill(0xFF00FF00, 10, 10, LVisualPart::kCenter), 31, 20),
            std::vector<std::string>{"FillRect(10,5,10,10,FF00FF00,blend)"});
  EXPECT_EQ(DrawOps(*ColourFill(0xFF00FF00, 10, 10, LVisualPart::kStretch), 30.5f, 20),
            std::vector<std::string>{"FillRect(0,0,31,20,FF00FF00,blend)"});
  // The alpha modifier scales the colour's alpha; at 0 nothing is drawn.
  EXPECT_EQ(DrawOps(*ColourFill(0xFF0000FF, 4, 4, 0, 0.5f), 4, 4),
            std::vector<std::string>{"FillRect(0,0,4,4,800000FF,blend)"});
  EXPECT_TRUE(DrawOps(*ColourFill(0xFF0000FF, 4, 4, 0, 0.0f), 4, 4).empty());
  const RCPtr<LVisualPart> fill = ColourFill(0xFF123456, 8, 8, 0, 0.5f);
  EXPECT_EQ(fill->GetColorAtPoint(PointT<int32_t>{3, 3}), 0x80123456u);
  EXPECT_EQ(fill->GetColorAtPoint(PointT<int32_t>{8, 3}), kTransparentColor);
}

TEST(VisualPartTest, SamplesTheSourcePixelOfEachResizeMode) {
  struct Case {
    const char* what;
    RCPtr<LVisualPart> part;
    PointT<float> size, point;
    uint32_t expected;
  };
  const RCPtr<LBitmap> square = PatternBitmap(64, 64);
  const RCPtr<LBitmap> tile = PatternBitmap(10, 10);
  const RCPtr<LBitmap> wide = PatternBitmap(100, 50);
  const Case cases[] = {
      {"same size answers directly", BitmapPart(square, 0), {64, 64}, {17, 40}, Pattern(17, 40)},
      {"stretched up", BitmapPart(square, 0), {128, 128}, {35, 81}, Pattern(17, 40)},
      {"tile wraps", BitmapPart(tile, 1), {100, 100}, {25, 37}, Pattern(5, 7)},
      {"x at the width is outside", BitmapPart(tile, 1), {100, 100}, {100, 5}, kTransparentColor},
      {"centre", BitmapPart(tile, 2), {30, 20}, {12, 6}, Pattern(2, 1)},
      {"centre outside the part", BitmapPart(tile, 2), {30, 20}, {5, 6}, kTransparentColor},
      // An odd margin puts the part at the integer half, as the renderers and the colour fill
      // draw it: its first column is hittable.
      {"centre at an odd margin, first column", BitmapPart(tile, 2), {31, 20}, {10, 6}, Pattern(0, 1)},
      {"centre at an odd margin, last column", BitmapPart(tile, 2), {31, 20}, {19, 6}, Pattern(9, 1)},
      {"centre at an odd margin, past the part", BitmapPart(tile, 2), {31, 20}, {20, 6},
       kTransparentColor},
      {"centre colour fill at an odd margin", ColourFill(0xFF00FF00, 10, 10, 2), {31, 20}, {10, 5},
       0xFF00FF00u},
      {"fit letterboxes", BitmapPart(wide, 3), {100, 100}, {10, 30}, Pattern(10, 5)},
      // Enlarged 2x into 200 x 200: the image spans rows 50 to 149; the row above it is
      // letterbox, however near.
      {"fit, the letterbox row above the image", BitmapPart(wide, 3), {200, 200}, {40, 49},
       kTransparentColor},
      {"fit, the first row of the image", BitmapPart(wide, 3), {200, 200}, {40, 50}, Pattern(20, 0)},
      {"fit, the last row of the image", BitmapPart(wide, 3), {200, 200}, {41, 149}, Pattern(20, 49)},
      {"fit, the letterbox row below the image", BitmapPart(wide, 3), {200, 200}, {40, 150},
       kTransparentColor},
      {"fit of the same aspect stretches", BitmapPart(wide, 3), {200, 100}, {40, 20},
       Pattern(20, 10)},
      {"an unknown mode hits nothing", BitmapPart(tile, 7), {20, 20}, {3, 3}, kTransparentColor},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.part->GetColorAtPoint(c.point, c.size), c.expected) << c.what;
  }
}

TEST(VisualPartTest, AShrunkPartAnswersTheFirstOpaquePixelUnderThePoint) {
  // 100 x 100 drawn at 10 x 10: each screen pixel covers a 10 x 10 block. Only (7, 3) and
  // (15, 0) are opaque.
  const RCPtr<LBitmap> sparse = PatternBitmap(
      100, 100, [](int32_t x, int32_t y) { return (x == 7 && y == 3) || (x == 15 && y == 0); });
  const RCPtr<LVisualPart> part = BitmapPart(sparse, LVisualPart::kStretch);
  EXPECT_EQ(part->GetColorAtPoint(PointT<float>{0, 0}, PointT<float>{10, 10}), Pattern(7, 3));
  EXPECT_EQ(part->GetColorAtPoint(PointT<float>{1, 0}, PointT<float>{10, 10}), Pattern(15, 0));
  // All transparent: the last sample of the block.
  EXPECT_EQ(part->GetColorAtPoint(PointT<float>{5, 5}, PointT<float>{10, 10}),
            Pattern(59, 59, false));
  // Fit shrinks the same way: 100 x 100 into 10 x 20 is k = 10 with 50 source rows above the
  // image; the point (0, 5) searches the block at (0, 0).
  const RCPtr<LVisualPart> fit = BitmapPart(sparse, LVisualPart::kFit);
  EXPECT_EQ(fit->GetColorAtPoint(PointT<float>{0, 5}, PointT<float>{10, 20}), Pattern(7, 3));
  EXPECT_EQ(fit->GetColorAtPoint(PointT<float>{0, 1}, PointT<float>{10, 20}), kTransparentColor);
}

TEST(VisualPartTest, EmptyPartsDrawNothingAndAreTransparent) {
  // An image that cannot be loaded leaves a part with neither bitmap nor colour.
  LVisualPartDescriptor::ImageRef missing;
  missing.fileName = WideString(u"/nonexistent/skin/button.png");
  const RCPtr<LVisualPartDescriptor> d = LVisualPartDescriptor::CreateImagePart(
      missing, 0, nullptr, 1.0f, LVisualPartDescriptor::ImageRef{});
  ASSERT_FALSE(d.IsNull());
  const RCPtr<LVisualPart> unloaded = GetVisualPart(d);
  // A gradient of no size cannot be pre-rendered.
  const RCPtr<LVisualPart> gradient(new LVisualPart(
      WideString(), nullptr, 0,
      LColorizer::Create(ColorF(0xFFFF0000), LColorizer::kLinearGradient, ColorF(0xFF0000FF),
                         {0, 0}, {1, 0}),
      0, 0, 1.0f, nullptr));
  // A colour tile of no size: tiling by it would divide by zero.
  const RCPtr<LVisualPart> tile = ColourFill(0xFFFF0000, 0, 0, LVisualPart::kTile);
  // A bitmap of no size (a generated bitmap cut to nothing).
  for (const RCPtr<LVisualPart>& part : {unloaded, gradient}) {
    EXPECT_TRUE(part->IsEmpty());
    EXPECT_TRUE(DrawOps(*part, 40, 20).empty());
    EXPECT_EQ(part->GetColorAtPoint(PointT<int32_t>{0, 0}), kTransparentColor);
    EXPECT_EQ(part->GetColorAtPoint(PointT<float>{3, 3}, PointT<float>{40, 20}), kTransparentColor);
  }
  // A tile of no size: a bitmap tile (a sub-bitmap of an image smaller than its rectangle
  // would be cut to nothing) is transparent; a colour fill answers its colour where it draws.
  const RCPtr<LVisualPart> noBitmapTile(
      new LVisualPart(WideString(), nullptr, LVisualPart::kTile, nullptr, 0, 0, 1.0f, nullptr));
  EXPECT_EQ(noBitmapTile->GetColorAtPoint(PointT<float>{25, 37}, PointT<float>{100, 100}),
            kTransparentColor);
  EXPECT_EQ(tile->GetColorAtPoint(PointT<float>{25, 37}, PointT<float>{100, 100}), 0xFFFF0000u);
  const PointT<float> size{100, 100};
  for (int32_t mode = 0; mode <= 3; ++mode) {
    const RCPtr<LVisualPart> zero = ColourFill(0xFFFF0000, 0, 0, mode);
    EXPECT_EQ(zero->GetColorAtPoint(PointT<float>{25, 37}, size),
              mode == LVisualPart::kCenter ? kTransparentColor : 0xFFFF0000u)
        << mode;
    EXPECT_EQ(DrawOps(*zero, 100, 100).size(), mode == LVisualPart::kCenter ? 0u : 1u) << mode;
  }
  // A centred colour fill of a negative or extreme natural size, or drawn into an extreme
  // size, has nothing to centre (or centres without overflowing).
  EXPECT_TRUE(DrawOps(*ColourFill(0xFFFF0000, -4, -4, LVisualPart::kCenter), 10, 10).empty());
  EXPECT_TRUE(DrawOps(*ColourFill(0xFFFF0000, INT32_MIN, 4, LVisualPart::kCenter), 10, 10).empty());
  EXPECT_EQ(DrawOps(*ColourFill(0xFFFF0000, INT32_MAX, 4, LVisualPart::kCenter), 10, 10),
            std::vector<std::string>{"FillRect(-1073741818,3,2147483647,4,FFFF0000,blend)"});
  EXPECT_EQ(DrawOps(*ColourFill(0xFFFF0000, 4, 4, LVisualPart::kCenter), -3e9f, 10),
            std::vector<std::string>{"FillRect(-1073741826,3,4,4,FFFF0000,blend)"});
}

TEST(VisualPartTest, ADescriptorBuildsItsPartOnceAndLetsItGoWithItsLastUser) {
  const RCPtr<LVisualPartDescriptor> d = ColourPart(0xFF010203, 5, 6);
  RCPtr<LVisualPart> first = GetVisualPart(d);
  EXPECT_EQ(GetVisualPart(d).Get(), first.Get());
  EXPECT_EQ(first->GetDescriptor().Get(), d.Get());
  EXPECT_EQ(first->GetWidth(), 5);
  first = nullptr;
  // The descriptor's cached reference was the part's last: it is gone.
  EXPECT_TRUE(d->GetVisualPart().IsNull());
}

}  // namespace
}  // namespace ZQ::test
