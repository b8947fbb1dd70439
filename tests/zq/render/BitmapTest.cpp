// Bitmaps: pixel buffers, loading PNGs from resources and files through the image cache,
// sub-bitmaps, writeable copies, generated fills and gradients, colorizing, and their errors.
#include "zq/render/Bitmap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/Png.h"
#include "platform/ui/Resources.h"
#include "tests/zq/system/SystemTestSupport.h"
#include "zq/render/Colorizer.h"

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

TEST_F(BitmapTest, FilesLargerThanTheCapFailToLoadUnread) {
  // A PNG followed by zeros to one byte past the cap is refused before any of it is read,
  // like an unreadable file, and nothing is cached (the read's limit itself is tested with
  // the file reading).
  WriteImage("padded.png", 3);
  ASSERT_TRUE(LBitmap::LoadFromFile(m_folder.Wide("padded.png")));
  std::filesystem::resize_file(m_folder.Native("padded.png"), LBitmap::kMaxImageFileSize + 1);
  EXPECT_FALSE(LBitmap::LoadFromFile(m_folder.Wide("padded.png")));

  // A huge file (sparse: it takes no disk) named by a skin: its whole size was allocated
  // before decoding and the load ended in std::bad_alloc.
  m_folder.WriteFile("huge.png", "");
  std::filesystem::resize_file(m_folder.Native("huge.png"), uintmax_t(1) << 41);
  RCPtr<LBitmap> huge;
  EXPECT_NO_THROW(huge = LBitmap::LoadFromFile(m_folder.Wide("huge.png")));
  EXPECT_FALSE(huge);
  EXPECT_EQ(LBitmap::GetImageCacheCount(), 0u);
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
  // Beyond 2^26 pixels (the PNG decoder's bound) nothing is generated either: a gradient part
  // of 20000 x 20000 is refused before its 1.6 GB are allocated and painted.
  for (const auto& size : {PointT<int32_t>{0x40000004, 1}, PointT<int32_t>{70000, 70000},
                           PointT<int32_t>{0x7fffffff, 0x7fffffff}, PointT<int32_t>{8193, 8192},
                           PointT<int32_t>{(1 << 26) + 1, 1}, PointT<int32_t>{20000, 20000}}) {
    SCOPED_TRACE(std::to_string(size.x) + " x " + std::to_string(size.y));
    EXPECT_THAT(MessageOf<std::runtime_error>(
                    [&] { LBitmap::CreateFilledBitmap(size.x, size.y, ColorF(1, 1, 1, 1)); }),
                StartsWith("Runtime Error : ZQ::LBitmap::CreateFilledBitmap : "));
    EXPECT_THAT(MessageOf<std::runtime_error>([&] {
                  LBitmap::CreateGradientFilledBitmap(size.x, size.y, ColorF(1, 0, 0, 1),
                                                      ColorF(0, 0, 1, 1), {0, 0}, {10, 10}, false);
                }),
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

// Colorizing.

RCPtr<LColorizer> Solid(const ColorF& colour) {
  return LColorizer::Create(colour, LColorizer::kSolid, ColorF(), {}, {});
}

RCPtr<LColorizer> Linear(const ColorF& from, const ColorF& to, LColorizer::Point start,
                         LColorizer::Point end) {
  return LColorizer::Create(from, LColorizer::kLinearGradient, to, start, end);
}

// A one-row bitmap of the given pixels.
RCPtr<LBitmap> Row(const std::vector<uint32_t>& pixels) {
  RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap(int32_t(pixels.size()), 1, ColorF());
  for (size_t x = 0; x < pixels.size(); ++x) {
    *bitmap->GetPixelData()->GetPixelAddress(int32_t(x), 0) = pixels[x];
  }
  return bitmap;
}

std::vector<uint32_t> PixelsOf(const RCPtr<LBitmap>& bitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t y = 0; y < bitmap->GetRect().height; ++y) {
    for (int32_t x = 0; x < bitmap->GetRect().width; ++x) pixels.push_back(PixelOf(bitmap, x, y));
  }
  return pixels;
}

TEST(ColorizeTest, SolidColorizersTintTheColourBytesAndKeepAlpha) {
  struct Case {
    const char* what;
    ColorF colour;
    float alpha;
    uint32_t pixel;
    uint32_t expected;
  };
  const Case cases[] = {
      // m = 0.5: red (0 x 0.5 + 0.5) x 255 + 0.5 = 128.0.
      {"red 128 over opaque black", ColorF(1, 0, 0, 0.5f), 1.0f, 0xFF000000u, 0xFF800000u},
      {"alpha kept, transparent too", ColorF(1, 0, 0, 0.5f), 1.0f, 0x00000000u, 0x00800000u},
      {"alpha kept, half", ColorF(1, 0, 0, 0.5f), 1.0f, 0x7F000000u, 0x7F800000u},
      // m is the alpha argument times the colour's alpha.
      {"m = 0.5 x 1 over white", ColorF(0, 0, 1, 1), 0.5f, 0xFFFFFFFFu, 0xFF8080FFu},
      // m = 0 leaves every byte; m = 1 gives the colour x 255 rounded half up, whatever the
      // image.
      {"alpha 0 changes nothing", ColorF(1, 0, 0, 1), 0.0f, 0x80123456u, 0x80123456u},
      {"colour alpha 0 changes nothing", ColorF(1, 1, 1, 0), 1.0f, 0xFFABCDEFu, 0xFFABCDEFu},
      {"m = 1 over a colour", ColorF(0.2f, 0.4f, 0.6f, 1), 1.0f, 0x40FF00FFu, 0x40336699u},
      {"m = 1 over black", ColorF(0.2f, 0.4f, 0.6f, 1), 1.0f, 0xFF000000u, 0xFF336699u},
      // Out-of-range values are held to a byte rather than wrapping.
      {"m = 2 below 0", ColorF(0, 0, 0, 1), 2.0f, 0xFFFFFFFFu, 0xFF000000u},
      {"channel 3 above 255", ColorF(3, 0, 0, 1), 1.0f, 0xFF000000u, 0xFFFF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RCPtr<LBitmap> image = Row({c.pixel, c.pixel});
    const RCPtr<LColorizer> colorizer = Solid(c.colour);
    const RCPtr<LBitmap> tinted = LBitmap::ApplyColorizer(colorizer, c.alpha, 0, 0, image, nullptr);
    EXPECT_THAT(PixelsOf(tinted), ::testing::Each(c.expected));
    // A copy: the image given is unchanged.
    EXPECT_NE(tinted.Get(), image.Get());
    EXPECT_THAT(PixelsOf(image), ::testing::Each(c.pixel));
    // The copy holds the colorizer and is named by it.
    EXPECT_EQ(tinted->GetColorizer().Get(), colorizer.Get());
    EXPECT_EQ(tinted->ToString(), colorizer->GetName());
  }
  // A mask alone is coloured the same way.
  const RCPtr<LBitmap> mask = Row({0xFF000000u});
  EXPECT_EQ(
      PixelsOf(LBitmap::ApplyColorizer(Solid(ColorF(1, 0, 0, 0.5f)), 1.0f, 0, 0, nullptr, mask)),
      std::vector<uint32_t>{0xFF800000u});
}

TEST(ColorizeTest, TheTintTablesGiveThePerPixelFormulaBitForBit) {
  // Every byte value in every channel, for a range of m and colours, against the formula
  // worked out for each pixel in single precision.
  std::vector<uint32_t> ramp;
  for (uint32_t v = 0; v < 256; ++v) ramp.push_back(ui::Argb(255 - v, v, 255 - v, v));
  const RCPtr<LBitmap> image = Row(ramp);
  auto formula = [](uint32_t v, float m, float channel) {
    const float value = (float(v) / 255.0f * (1.0f - m) + m * channel) * 255.0f + 0.5f;
    return value <= 0.0f ? 0u : value >= 255.0f ? 255u : uint32_t(value);
  };
  std::vector<float> ms = {0.0f, 1.0f, 0.123456f, 0.999f, 1e-6f, 1.0f / 3.0f};
  for (int i = 1; i < 64; ++i) ms.push_back(float(i) / 64.0f + 0.0037f);
  const ColorF colour(0.7f, 0.3137255f, 0.05f, 1.0f);
  for (const float m : ms) {
    SCOPED_TRACE(m);
    const RCPtr<LBitmap> tinted = LBitmap::ApplyColorizer(Solid(colour), m, 0, 0, image, nullptr);
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t in = ramp[v];
      const uint32_t expected = ui::Argb(ui::AlphaOf(in), formula(ui::RedOf(in), m, colour.red),
                                         formula(ui::GreenOf(in), m, colour.green),
                                         formula(ui::BlueOf(in), m, colour.blue));
      ASSERT_EQ(PixelOf(tinted, int32_t(v), 0), expected) << "byte " << v;
    }
  }
}

TEST(ColorizeTest, GradientsArePaintedOverTheImageAndItsTransparentPixels) {
  const RCPtr<LColorizer> gradient = Linear(ColorF(1, 0, 0, 1), ColorF(0, 0, 1, 1), {0, 0}, {1, 0});
  const RCPtr<LBitmap> fill = LBitmap::CreateColorizedBitmap(gradient, 1.0f, 4, 1);
  const RCPtr<LBitmap> image = Row({0x00000000u, 0x00FFFFFFu, 0xFF00FF00u, 0x80FFFFFFu});

  // An opaque gradient covers every pixel, transparent ones included.
  const RCPtr<LBitmap> opaque = LBitmap::ApplyColorizer(gradient, 1.0f, 0, 0, image, nullptr);
  EXPECT_EQ(PixelsOf(opaque), PixelsOf(fill));
  EXPECT_EQ(opaque->GetColorizer().Get(), gradient.Get());
  EXPECT_EQ(PixelOf(image, 2, 0), 0xFF00FF00u);  // the image given is unchanged

  // Wider than one canvas surface can be (32767 pixels): painted piece by piece, to the end.
  const RCPtr<LBitmap> wideImage = LBitmap::CreateFilledBitmap(40000, 2, ColorF());
  const RCPtr<LBitmap> wide = LBitmap::ApplyColorizer(gradient, 1.0f, 0, 0, wideImage, nullptr);
  const RCPtr<LBitmap> wideFill = LBitmap::CreateColorizedBitmap(gradient, 1.0f, 40000, 2);
  for (const int32_t x : {0, 1023, 1024, 32767, 39999}) {
    EXPECT_EQ(PixelOf(wide, x, 1), PixelOf(wideFill, x, 1)) << x;
  }

  // At half alpha the fill (itself the gradient laid over its start colour's fill) is blended
  // over them (source-over): a transparent pixel takes the fill's colour and alpha, an opaque
  // one mixes with it by the fill's alpha.
  const RCPtr<LBitmap> halfFill = LBitmap::CreateColorizedBitmap(gradient, 0.5f, 4, 1);
  const RCPtr<LBitmap> half = LBitmap::ApplyColorizer(gradient, 0.5f, 0, 0, image, nullptr);
  auto near = [](uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8) {
      if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2) return false;
    }
    return true;
  };
  EXPECT_PRED2(near, PixelOf(half, 0, 0), PixelOf(halfFill, 0, 0));
  const uint32_t f = PixelOf(halfFill, 2, 0);
  ASSERT_LT(ui::AlphaOf(f), 255u);
  auto mix = [&](uint32_t over, uint32_t under) {
    return uint32_t((over * ui::AlphaOf(f) + under * (255 - ui::AlphaOf(f)) + 127) / 255);
  };
  EXPECT_PRED2(
      near, PixelOf(half, 2, 0),
      ui::Argb(255, mix(ui::RedOf(f), 0), mix(ui::GreenOf(f), 255), mix(ui::BlueOf(f), 0)));
}

TEST(ColorizeTest, ColorizedBitmapsFillByTheColorizersKind) {
  // Solid, scaled by alpha.
  const RCPtr<LColorizer> red = Solid(ColorF(1, 0, 0, 1));
  const RCPtr<LBitmap> solid = LBitmap::CreateColorizedBitmap(red, 0.5f, 3, 2);
  EXPECT_THAT(PixelsOf(solid), ::testing::Each(0x80FF0000u));
  EXPECT_EQ(solid->GetColorizer().Get(), red.Get());
  EXPECT_EQ(solid->ToString(), WideString(u"*0:0xffff0000"));

  // A gradient whose two colours are the same bits is a solid fill.
  const ColorF teal(0, 0.5f, 0.5f, 1);
  const RCPtr<LBitmap> flat =
      LBitmap::CreateColorizedBitmap(Linear(teal, teal, {0, 0}, {1, 0}), 1.0f, 10, 4);
  EXPECT_THAT(PixelsOf(flat), ::testing::Each(teal.ToARGB()));

  // Points are fractions of the size, truncated: 0.55 x 10 starts at 5, not 6.
  const ColorF blue(0, 0, 1, 1);
  const RCPtr<LColorizer> linear = Linear(ColorF(1, 0, 0, 1), blue, {0.55f, 0}, {1, 0});
  const RCPtr<LBitmap> gradient = LBitmap::CreateColorizedBitmap(linear, 1.0f, 10, 4);
  EXPECT_EQ(PixelsOf(gradient), PixelsOf(LBitmap::CreateGradientFilledBitmap(
                                    10, 4, ColorF(1, 0, 0, 1), blue, {5, 0}, {10, 0}, false)));
  EXPECT_EQ(gradient->GetColorizer().Get(), linear.Get());
  EXPECT_EQ(gradient->ToString(), linear->GetName());

  // A radial colorizer gives its start colour's fill, at the alpha given.
  const RCPtr<LColorizer> radial = LColorizer::Create(
      ColorF(0, 1, 0, 1), LColorizer::kRadialGradient, blue, {0.5f, 0.5f}, {1, 1});
  EXPECT_THAT(PixelsOf(LBitmap::CreateColorizedBitmap(radial, 0.5f, 4, 4)),
              ::testing::Each(0x8000FF00u));

  // A gradient's base fill comes from the start colour's anonymous solid colorizer.
  const ColorF start(0.2f, 0.4f, 0.6f, 0.8f);
  const RCPtr<LBitmap> plain =
      LBitmap::CreateGradientFilledBitmap(6, 2, start, blue, {0, 0}, {6, 0}, false);
  ASSERT_TRUE(plain->GetColorizer());
  EXPECT_EQ(plain->GetColorizer().Get(), Solid(start).Get());
  EXPECT_EQ(plain->GetColorizer()->GetName(), WideString(u"*0:0xcc336699"));
}

TEST_F(BitmapTest, ColorizingErrorsComeInTheirOrder) {
  const RCPtr<LBitmap> image = LBitmap::LoadFromFile(u"::image.png");
  ASSERT_TRUE(image);
  const RCPtr<LColorizer> red = Solid(ColorF(1, 0, 0, 1));
  const RCPtr<LBitmap> offImage = image->GetSubBitmap(RectT<int32_t>{100, 0, 5, 5});
  const RCPtr<LBitmap> none;
  const RCPtr<LColorizer> noColorizer;
  const std::string runtime = "Runtime Error : ";
  const std::string domain = "Domain Error : ";
  struct Case {
    const char* what;
    std::function<void()> action;
    std::string message;
  };
  const Case cases[] = {
      {"colorized, no colorizer", [&] { LBitmap::CreateColorizedBitmap(noColorizer, 1, 4, 4); },
       runtime + "ZQ::LBitmap::CreateColorizedBitmap : "},
      {"colorized, width 0", [&] { LBitmap::CreateColorizedBitmap(red, 1, 0, 4); },
       runtime + "ZQ::LBitmap::CreateColorizedBitmap : "},
      {"colorized, height -1", [&] { LBitmap::CreateColorizedBitmap(red, 1, 4, -1); },
       runtime + "ZQ::LBitmap::CreateColorizedBitmap : "},
      // Without image and mask the colorized bitmap's checks answer.
      {"applied to nothing, no colorizer",
       [&] { LBitmap::ApplyColorizer(noColorizer, 1, 4, 4, none, none); },
       runtime + "ZQ::LBitmap::CreateColorizedBitmap : "},
      {"applied to nothing, size 0", [&] { LBitmap::ApplyColorizer(red, 1, 0, 0, none, none); },
       runtime + "ZQ::LBitmap::CreateColorizedBitmap : "},
      {"applied to an image, no colorizer",
       [&] { LBitmap::ApplyColorizer(noColorizer, 1, 0, 0, image, none); },
       runtime + "ZQ::LBitmap::ApplyColorizer : "},
      {"applied to a mask, no colorizer",
       [&] { LBitmap::ApplyColorizer(noColorizer, 1, 0, 0, none, image); },
       runtime + "ZQ::LBitmap::ApplyColorizer : "},
      // Both given: the domain error comes before the colorizer check, after the image's copy.
      {"image and mask", [&] { LBitmap::ApplyColorizer(red, 1, 0, 0, image, image); },
       domain + "ZQ::LBitmap::ApplyColorizer : "},
      {"image and mask, no colorizer",
       [&] { LBitmap::ApplyColorizer(noColorizer, 1, 0, 0, image, image); },
       domain + "ZQ::LBitmap::ApplyColorizer : "},
      {"unreadable image and a mask",
       [&] { LBitmap::ApplyColorizer(red, 1, 0, 0, offImage, image); },
       runtime + "ZQ::LBitmap::GetWriteable : "},
      {"unreadable mask", [&] { LBitmap::ApplyColorizer(noColorizer, 1, 0, 0, none, offImage); },
       runtime + "ZQ::LBitmap::GetWriteable : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message = "(nothing thrown)";
    try {
      c.action();
    } catch (const std::exception& error) {
      message = error.what();
    }
    EXPECT_THAT(message, StartsWith(c.message));
  }
}

}  // namespace
}  // namespace ZQ
