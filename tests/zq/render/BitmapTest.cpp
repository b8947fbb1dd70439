// Bitmaps: pixel buffers, loading PNGs from resources and files through the image cache,
// sub-bitmaps, writeable copies, generated fills and gradients, and their errors.
#include "zq/render/Bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

using ::testing::StartsWith;

template <class E, class F>
std::string MessageOf(F&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  }
  return "(nothing thrown)";
}

// A 40 x 30 image whose pixel (x, y) is opaque with red x, green y and blue `tag`.
std::vector<uint8_t> MakePng(uint32_t tag, int width = 40, int height = 30) {
  ui::PixelBuffer pixels(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.Set(x, y, ui::Argb(255, uint32_t(x), uint32_t(y), tag));
  }
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ui::EncodePng(pixels, bytes, error)) << error;
  return bytes;
}

uint32_t PixelOf(const RCPtr<LBitmap>& bitmap, int32_t x, int32_t y) {
  return bitmap->GetPixel(PointT<int32_t>{x, y}).ToARGB();
}

class BitmapTest : public ::testing::Test {
 protected:
  BitmapTest()
      : m_image(MakePng(7)),
        m_garbage{'n', 'o', 't', ' ', 'p', 'n', 'g'},
        m_entries{ui::ResourceEntry{u"GDIPLUS", u"IMAGE_PNG", m_image},
                  ui::ResourceEntry{u"GDIPLUS", u"GARBAGE_PNG", m_garbage},
                  ui::ResourceEntry{u"GDIPLUS", u"EMPTY_PNG", {}},
                  ui::ResourceEntry{u"ZQJSON", u"OTHER_PNG", m_image}},
        m_table(m_entries) {}
  ~BitmapTest() override { EXPECT_EQ(LBitmap::GetImageCacheCount(), 0u) << "a bitmap was kept"; }

  void WriteImage(const std::string& name, uint32_t tag) {
    const std::vector<uint8_t> bytes = MakePng(tag);
    m_folder.WriteFile(name, std::string(bytes.begin(), bytes.end()));
  }

  std::vector<uint8_t> m_image;
  std::vector<uint8_t> m_garbage;
  std::array<ui::ResourceEntry, 4> m_entries;
  ui::ScopedResourceTable m_table;
  ScratchFolder m_folder;
};

TEST(PixelBufferTest, StrideMemoryAndAddresses) {
  LPixelBuffer<uint32_t> buffer(3, 2, 0);
  EXPECT_EQ(buffer.GetStride(), 16);
  ASSERT_EQ(buffer.GetMemorySize(), 32u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.GetMemory(), buffer.GetMemory() + 32),
            std::vector<uint8_t>(32, 0));
  // Bounded by the memory only, not by the width.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer.GetPixelAddress(4, 0)), buffer.GetMemory() + 16);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(buffer.GetPixelAddress(3, 1)), buffer.GetMemory() + 28);
  EXPECT_EQ(buffer.GetPixelAddress(4, 1), nullptr);
  EXPECT_EQ(buffer.GetPixelAddress(0, 2), nullptr);
  EXPECT_EQ(buffer.GetPixelAddress(-1, 0), nullptr);
  EXPECT_EQ(buffer.GetPixelAddress(0, -1), nullptr);

  const uint32_t initial[] = {1, 2, 3, 4, 5, 6};
  LPixelBuffer<uint32_t> copied(2, 3, 8, initial);  // the stride is kept as given
  EXPECT_EQ(copied.GetStride(), 8);
  EXPECT_EQ(*copied.GetPixelAddress(1, 2), 6u);

  LPixelBuffer<unsigned char> coverage(17, 1, 0);
  EXPECT_EQ(coverage.GetStride(), 32);
}

TEST_F(BitmapTest, LoadsResourcesOnceWhateverTheirLetterCase) {
  RCPtr<LBitmap> image = LBitmap::LoadFromFile(u"::image.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->GetRect(), (RectT<int32_t>{0, 0, 40, 30}));
  EXPECT_EQ(image->GetName(), WideString(u"::image.png"));
  EXPECT_EQ(image->GetCacheKey(), WideString(u"::IMAGE.PNG"));
  EXPECT_EQ(image->ToString(), WideString(u"::image.png"));
  EXPECT_EQ(PixelOf(image, 12, 5), 0xFF0C0507u);
  EXPECT_EQ(image->GetInternalCount(), 1);  // the cache's reference

  EXPECT_EQ(LBitmap::LoadFromFile(u"::IMAGE.PNG").Get(), image.Get());
  EXPECT_EQ(LBitmap::LoadFromFile(u"::Image.Png").Get(), image.Get());
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 1u);
}

TEST_F(BitmapTest, FailedLoadsGiveNullAndAreNotCached) {
  for (const char16_t* path : {u"::garbage.png", u"::empty.png", u"::missing.png",
                               u"::other.png" /* another type */, u""}) {
    EXPECT_FALSE(LBitmap::LoadFromFile(path));
  }
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 0u);

  // A file that appears later is loaded by the next call.
  const WideString path = m_folder.Wide("late.png");
  EXPECT_FALSE(LBitmap::LoadFromFile(path));
  WriteImage("late.png", 9);
  RCPtr<LBitmap> late = LBitmap::LoadFromFile(path);
  ASSERT_TRUE(late);
  EXPECT_EQ(PixelOf(late, 1, 2), 0xFF010209u);
}

TEST_F(BitmapTest, FilesShareByCanonicalPathAndKeepLetterCase) {
  WriteImage("face.png", 1);
  WriteImage("FACE.png", 2);  // another file on this file system
  std::filesystem::create_directory(m_folder.Native("sub"));
  RCPtr<LBitmap> face = LBitmap::LoadFromFile(m_folder.Wide("face.png"));
  ASSERT_TRUE(face);
  EXPECT_EQ(LBitmap::LoadFromFile(m_folder.Wide("sub/../face.png")).Get(), face.Get());
  EXPECT_EQ(LBitmap::LoadFromFile(m_folder.Wide("./face.png")).Get(), face.Get());
  RCPtr<LBitmap> upper = LBitmap::LoadFromFile(m_folder.Wide("FACE.png"));
  ASSERT_TRUE(upper);
  EXPECT_NE(upper.Get(), face.Get());
  EXPECT_EQ(PixelOf(face, 0, 0), 0xFF000001u);
  EXPECT_EQ(PixelOf(upper, 0, 0), 0xFF000002u);
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 2u);
}

TEST_F(BitmapTest, TheLastOutsideReferenceTakesTheImageOutOfTheCache) {
  RCPtr<LBitmap> image = LBitmap::LoadFromFile(u"::image.png");
  RCPtr<LBitmap> sub = image->GetSubBitmap(RectT<int32_t>{1, 1, 5, 5});
  image = nullptr;  // the sub-bitmap still holds its root
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 1u);
  EXPECT_EQ(LBitmap::LoadFromFile(u"::IMAGE.png").Get(), sub->GetSource().Get());
  sub = nullptr;
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 0u);

  // Decoded again, into a new bitmap that the cache holds again.
  RCPtr<LBitmap> again = LBitmap::LoadFromFile(u"::image.png");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetName(), WideString(u"::image.png"));
  EXPECT_EQ(again->GetInternalCount(), 1);
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 1u);
}

TEST_F(BitmapTest, SubBitmapsShowARectangleOfTheirRoot) {
  RCPtr<LBitmap> root = LBitmap::LoadFromFile(u"::image.png");
  RCPtr<LBitmap> whole = root->GetSubBitmap(RectT<int32_t>{5, 6, 0, 10});
  EXPECT_EQ(whole->GetRect(), (RectT<int32_t>{0, 0, 40, 30}));
  EXPECT_EQ(whole->GetSource().Get(), root.Get());

  RCPtr<LBitmap> right = root->GetSubBitmap(RectT<int32_t>{20, 0, 20, 30});
  RCPtr<LBitmap> inner = right->GetSubBitmap(RectT<int32_t>{5, 6, 10, 10});
  EXPECT_EQ(inner->GetRect(), (RectT<int32_t>{25, 6, 10, 10}));
  EXPECT_EQ(inner->GetSource().Get(), root.Get());  // one level deep
  EXPECT_EQ(right->GetSubBitmap(RectT<int32_t>{1, 1, -3, 4})->GetRect(), right->GetRect());

  EXPECT_EQ(inner->GetNativeBitmap(), root->GetNativeBitmap());
  EXPECT_EQ(inner->GetSourceName(), WideString(u"::image.png"));
  EXPECT_EQ(inner->GetSourceRect(), (RectT<int32_t>{0, 0, 40, 30}));
  EXPECT_EQ(inner->ToString(), WideString(u"::image.png"));
  EXPECT_TRUE(inner->GetName().IsEmpty());
  EXPECT_EQ(PixelOf(inner, 0, 0), 0xFF190607u);    // root pixel (25, 6)
  EXPECT_EQ(PixelOf(inner, 14, 23), 0xFF271D07u);  // read in the image, beyond the rectangle
  EXPECT_EQ(PixelOf(inner, 15, 0), 0u);            // off the image: transparent black
}

TEST_F(BitmapTest, FarRectanglesStayOffTheImage) {
  // A skin's part rectangle can be anything: offsets that leave the 32-bit range must not
  // wrap round into the image (nor overflow on the way).
  RCPtr<LBitmap> root = LBitmap::LoadFromFile(u"::image.png");
  RCPtr<LBitmap> right = root->GetSubBitmap(RectT<int32_t>{20, 0, 20, 30});
  RCPtr<LBitmap> left = root->GetSubBitmap(RectT<int32_t>{-20, 0, 20, 30});
  for (RCPtr<LBitmap> far : {right->GetSubBitmap(RectT<int32_t>{INT32_MAX, 0, 5, 5}),
                             left->GetSubBitmap(RectT<int32_t>{INT32_MIN, 0, 5, 5})}) {
    SCOPED_TRACE(far->GetRect().x);
    EXPECT_EQ(far->GetSource().Get(), root.Get());
    EXPECT_THAT(MessageOf<std::runtime_error>([&] { far->GetWriteable(); }),
                StartsWith("Runtime Error : ZQ::LBitmap::GetWriteable : "));
    LBitmapData data(far, kLockRead, nullptr);
    EXPECT_FALSE(data.IsLocked());
  }
  // Read at a point that brings the position back to 0 only by wrapping round.
  RCPtr<LBitmap> farLeft = root->GetSubBitmap(RectT<int32_t>{INT32_MIN, 0, 5, 5});
  EXPECT_EQ(PixelOf(farLeft, INT32_MIN, 3), 0u);
  EXPECT_EQ(PixelOf(farLeft, 0, 3), 0u);
}

TEST_F(BitmapTest, WriteableCopiesOwnTheirPixels) {
  RCPtr<LBitmap> root = LBitmap::LoadFromFile(u"::image.png");
  RCPtr<LBitmap> sub = root->GetSubBitmap(RectT<int32_t>{25, 6, 10, 10});
  RCPtr<LBitmap> copy = sub->GetWriteable();
  EXPECT_EQ(copy->GetRect(), (RectT<int32_t>{0, 0, 10, 10}));
  EXPECT_TRUE(copy->GetSource().IsNull());
  EXPECT_TRUE(copy->GetName().IsEmpty());
  ASSERT_TRUE(copy->GetPixelData());
  EXPECT_EQ(copy->GetPixelData()->GetStride(), 48);  // 40 bytes rounded up to 16
  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) ASSERT_EQ(PixelOf(copy, x, y), PixelOf(sub, x, y));
  }
  // The image reads the copy's own memory; the root is untouched.
  *copy->GetPixelData()->GetPixelAddress(0, 0) = 0x12345678;
  EXPECT_EQ(PixelOf(copy, 0, 0), 0x12345678u);
  EXPECT_EQ(PixelOf(sub, 0, 0), 0xFF190607u);
  EXPECT_NE(copy->GetWriteable().Get(), copy->GetWriteable().Get());
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 1u);  // copies are not cached

  RCPtr<LBitmap> offImage = root->GetSubBitmap(RectT<int32_t>{35, 25, 10, 10});
  EXPECT_THAT(MessageOf<std::runtime_error>([&] { offImage->GetWriteable(); }),
              StartsWith("Runtime Error : ZQ::LBitmap::GetWriteable : "));
}

TEST_F(BitmapTest, BitmapDataLocksTheRootsPixels) {
  RCPtr<LBitmap> root = LBitmap::LoadFromFile(u"::image.png");
  RCPtr<LBitmap> sub = root->GetSubBitmap(RectT<int32_t>{5, 5, 2, 2});
  RCPtr<LBitmapData> data = sub->GetBitmapData();  // delegates to the root
  ASSERT_TRUE(data->IsLocked());
  EXPECT_EQ(data->GetWidth(), 40);
  EXPECT_EQ(data->GetHeight(), 30);
  EXPECT_EQ(data->GetStride(), 160);
  EXPECT_EQ(data->GetLockRecord().pixelFormat, kPixelFormat32bppARGB);
  EXPECT_EQ(*data->GetPixelAddress(3, 4), 0xFF030407u);
  EXPECT_EQ(data->GetPixelAddress(40, 0), nullptr);
  EXPECT_EQ(data->GetPixelAddress(0, -1), nullptr);

  // A lock that fails leaves an empty record and no addresses.
  LBitmapData failed(root->GetSubBitmap(RectT<int32_t>{-1, 0, 4, 4}), kLockRead, nullptr);
  EXPECT_FALSE(failed.IsLocked());
  EXPECT_EQ(failed.GetWidth(), 0);
  EXPECT_EQ(failed.GetPixelAddress(0, 0), nullptr);

  RCPtr<LPixelBuffer<uint32_t>> buffer(new LPixelBuffer<uint32_t>(1, 1, 0));
  EXPECT_THAT(MessageOf<std::domain_error>([&] { LBitmapData(root, kLockRead, buffer); }),
              StartsWith("Domain Error : ZQ::LBitmapData::LBitmapData : "));
}

TEST(GeneratedBitmapTest, FilledBitmapsDrawFromTheirOwnMemory) {
  RCPtr<LBitmap> filled = LBitmap::CreateFilledBitmap(3, 2, ColorF(1.0f, 0.0f, 0.0f, 0.5f));
  EXPECT_EQ(filled->GetRect(), (RectT<int32_t>{0, 0, 3, 2}));
  LBitmapData& pixels = *filled->GetPixelData();
  EXPECT_EQ(pixels.GetStride(), 16);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(*pixels.GetPixelAddress(x, y), 0x80FF0000u);
    EXPECT_EQ(*pixels.GetPixelAddress(3, y), 0u);  // the row's padding stays zero
  }
  // The image is laid over the same memory, not a copy.
  *pixels.GetPixelAddress(2, 1) = 0xFF00FF00u;
  EXPECT_EQ(PixelOf(filled, 2, 1), 0xFF00FF00u);
  EXPECT_EQ(filled->GetBitmapData()->GetPixelAddress(2, 1), pixels.GetPixelAddress(2, 1));
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 0u);

  for (const auto& size : {PointT<int32_t>{0, 1}, PointT<int32_t>{1, -1}}) {
    EXPECT_THAT(MessageOf<std::runtime_error>(
                    [&] { LBitmap::CreateFilledBitmap(size.x, size.y, ColorF(1, 1, 1, 1)); }),
                StartsWith("Runtime Error : ZQ::LBitmap::CreateFilledBitmap : "));
    // A gradient's start fill is the colorized bitmap of its start colour, whose size check
    // comes first (whether the gradient is linear or radial).
    for (const bool radial : {false, true}) {
      EXPECT_THAT(MessageOf<std::runtime_error>([&] {
                    LBitmap::CreateGradientFilledBitmap(size.x, size.y, ColorF(), ColorF(),
                                                        PointT<int32_t>{}, PointT<int32_t>{1, 0},
                                                        radial);
                  }),
                  StartsWith("Runtime Error : ZQ::LBitmap::CreateColorizedBitmap : "));
    }
  }
}

TEST(GeneratedBitmapTest, SizesWhosePixelsDoNotFitAreRefused) {
  // A row of 2^30 + 4 pixels is 2^32 + 16 bytes: its stride must not wrap round to 16 and
  // leave a buffer shorter than the row; 70000 x 70000 pixels are past any buffer's size.
  LPixelBuffer<uint32_t> wide(0x40000004, 1, 0);
  EXPECT_EQ(wide.GetMemorySize(), 0u);
  EXPECT_EQ(wide.GetPixelAddress(0, 0), nullptr);
  for (const auto& size : {PointT<int32_t>{0x40000004, 1}, PointT<int32_t>{70000, 70000},
                           PointT<int32_t>{0x7fffffff, 0x7fffffff}}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    EXPECT_THAT(MessageOf<std::runtime_error>(
                    [&] { LBitmap::CreateFilledBitmap(size.x, size.y, ColorF(1, 1, 1, 1)); }),
                StartsWith("Runtime Error : ZQ::LBitmap::CreateFilledBitmap : "));
  }
}

TEST(GeneratedBitmapTest, LinearGradientsRunBetweenTheirPointsAndRepeat) {
  const ColorF red(1, 0, 0, 1);
  const ColorF blue(0, 0, 1, 1);
  auto gradient = [&](PointT<int32_t> p1, PointT<int32_t> p2) {
    return LBitmap::CreateGradientFilledBitmap(10, 4, red, blue, p1, p2, false);
  };
  // From (0, 0) to (10, 0): pixel centres at t = 0.05 ... 0.95, rows alike.
  RCPtr<LBitmap> across = gradient({0, 0}, {10, 0});
  EXPECT_EQ(PixelOf(across, 0, 0), 0xFFF2000Du);
  EXPECT_EQ(PixelOf(across, 9, 3), 0xFF0D00F2u);
  for (int32_t x = 1; x < 10; ++x) {
    EXPECT_LT(ui::RedOf(PixelOf(across, x, 0)), ui::RedOf(PixelOf(across, x - 1, 0)));
    EXPECT_EQ(PixelOf(across, x, 0), PixelOf(across, x, 3));
  }
  // Beyond the end point the gradient starts over.
  RCPtr<LBitmap> tiled = gradient({0, 0}, {5, 0});
  for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(PixelOf(tiled, x, 1), PixelOf(tiled, x + 5, 1));
  RCPtr<LBitmap> down = gradient({0, 0}, {0, 4});
  EXPECT_EQ(PixelOf(down, 0, 0), PixelOf(down, 9, 0));
  EXPECT_NE(PixelOf(down, 0, 0), PixelOf(down, 0, 3));

  // Drawn over the start colour's fill: a transparent end fades to that fill, not to black.
  RCPtr<LBitmap> fade =
      LBitmap::CreateGradientFilledBitmap(10, 1, red, ColorF(0, 0, 1, 0), {0, 0}, {10, 0}, false);
  EXPECT_EQ(ui::AlphaOf(PixelOf(fade, 9, 0)), 255u);
  EXPECT_EQ(ui::RedOf(PixelOf(fade, 9, 0)), 255u);
}

TEST(GeneratedBitmapTest, RadialGradientsAndEqualPointsGiveTheStartColoursFill) {
  const ColorF start(0.2f, 0.4f, 0.6f, 0.8f);
  for (const bool radial : {true, false}) {
    const PointT<int32_t> p2 = radial ? PointT<int32_t>{6, 2} : PointT<int32_t>{3, 3};
    RCPtr<LBitmap> bitmap;
    ASSERT_NO_THROW(bitmap = LBitmap::CreateGradientFilledBitmap(
                        6, 2, start, ColorF(1, 1, 1, 1), PointT<int32_t>{3, 3}, p2, radial));
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(PixelOf(bitmap, x, y), start.ToARGB());
    }
  }
}

}  // namespace
}  // namespace ZQ
