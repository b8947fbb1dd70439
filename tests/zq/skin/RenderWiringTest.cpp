// The skin model's two steps into the rendering objects: a font descriptor resolved to the
// font list's font, and a visual part made from a bitmap (loaded from a file, or in memory).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SkinTestSupport.h"
#include "platform/ui/Png.h"
#include "zq/render/Bitmap.h"
#include "zq/render/Font.h"
#include "zq/skin/FontDescriptor.h"

namespace ZQ::test {
namespace {

using RenderWiringTest = SkinTest;

// Resolves one descriptor twice, and the order matters. The first pass leaves the family unset and
// gets the system font family; the second overwrites family and size to ask for an absolute font.
TEST_F(RenderWiringTest, ResolveFontAsksTheFontList) {
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  font->size = 1.5f;
  font->sizeIsRelative = true;
  font->style = 1;
  const float scale = 2.0f;
  RCPtr<LFont> resolved = font->ResolveFont(&scale);
  ASSERT_FALSE(resolved.IsNull());
  EXPECT_EQ(Text(resolved->GetFamily()), Text(kSystemFontFamily));
  EXPECT_EQ(resolved->GetSize(), 27.0f);  // 1.5 x 9 x 2
  EXPECT_EQ(resolved->GetStyle(), 1);
  EXPECT_EQ(font->ResolveFont(&scale).Get(), resolved.Get());  // the listed font again
  font->family = u"DejaVu Serif";
  font->sizeIsRelative = false;
  font->size = 12.0f;
  // An absolute size needs no scale, so null is passed here and 12 comes back unmultiplied.
  RCPtr<LFont> absolute = font->ResolveFont(nullptr);
  EXPECT_EQ(Text(absolute->GetFamily()), "DejaVu Serif");
  EXPECT_EQ(absolute->GetSize(), 12.0f);
}

TEST_F(RenderWiringTest, BitmapParts) {
  EXPECT_TRUE(LVisualPartDescriptor::CreateBitmapPart(nullptr, 0, 1.0f, {}).IsNull());
  // mkdtemp overwrites the six X in place, so this has to be a writable array and not a pointer to
  // a literal.
  char pattern[] = "/tmp/bitmappartXXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern);
  const std::string path = (folder / "knob.png").string();
  std::string error;
  ASSERT_TRUE(ui::WritePngFile(ui::PixelBuffer(6, 4, 0xFF336699u), path, error)) << error;
  {
    RCPtr<LBitmap> loaded = LBitmap::LoadFromFile(Wide(path));
    ASSERT_FALSE(loaded.IsNull());
    // The rectangle is x, y, width, height: columns 2 to 4 of 6 and rows 1 to 2 of 4. The part
    // made from it reports x 2 and width 3.
    RCPtr<LBitmap> sub = loaded->GetSubBitmap({2, 1, 3, 2});
    RCPtr<LVisualPartDescriptor> part = LVisualPartDescriptor::CreateBitmapPart(sub, 1, 0.5f, {});
    ASSERT_FALSE(part.IsNull());
    EXPECT_EQ(Text(part->GetImage().fileName), path);
    EXPECT_EQ(part->GetImage().x, 2);
    EXPECT_EQ(part->GetSize().width, 3);
    // HasBitmap tells in-memory parts from file parts. It is false here although GetBitmap returns
    // the very bitmap the part was made from.
    EXPECT_FALSE(part->HasBitmap());
    EXPECT_EQ(part->GetBitmap().Get(), static_cast<LRefCountedObject*>(sub.Get()));

    // A filled bitmap has no file to refer to, so the bitmap itself serves as the part's image.
    RCPtr<LBitmap> filled = LBitmap::CreateFilledBitmap(5, 7, ColorF(1, 0, 0, 1));
    RCPtr<LVisualPartDescriptor> memory =
        LVisualPartDescriptor::CreateBitmapPart(filled, 0, 1.0f, {});
    ASSERT_FALSE(memory.IsNull());
    EXPECT_TRUE(memory->HasBitmap());
    EXPECT_EQ(memory->GetSize().height, 7);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace ZQ::test
