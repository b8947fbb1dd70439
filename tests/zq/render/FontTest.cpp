#include "zq/render/Font.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

namespace ZQ {
namespace {

TEST(FontTest, FontsAreUniquePerFamilySizeAndStyle) {
  const uint32_t listed = LFont::GetFontList().GetCount();
  const RCPtr<LFont> nunito = LFont::FindOrCreate(u"Nunito", 9.0f, 0);
  EXPECT_EQ(nunito->GetHeight(), -1);
  EXPECT_EQ(LFont::FindOrCreate(u"Nunito", 9.0f, 0).Get(), nunito.Get());
  // The family ignores case; the size is compared exactly; the style must be equal.
  EXPECT_EQ(LFont::FindOrCreate(u"nUNITO", 9.0f, 0).Get(), nunito.Get());
  const RCPtr<LFont> larger = LFont::FindOrCreate(u"Nunito", 9.5f, 0);
  const RCPtr<LFont> bold = LFont::FindOrCreate(u"Nunito", 9.0f, LFont::kBold);
  EXPECT_NE(larger.Get(), nunito.Get());
  EXPECT_NE(bold.Get(), nunito.Get());
  EXPECT_EQ(LFont::GetFontList().GetCount(), listed + 3);
  EXPECT_EQ(larger->GetID(), nunito->GetID() + 1);
  EXPECT_EQ(bold->GetID(), nunito->GetID() + 2);
  EXPECT_EQ(LFont::FindFont(u"NUNITO", 9.5f, 0), int32_t(listed + 1));
  EXPECT_EQ(LFont::FindFont(u"Nunito", 9.25f, 0), -1);
  EXPECT_EQ(std::string(NarrowString(larger->GetFamily()).GetString()), "Nunito");
  EXPECT_EQ(larger->GetSize(), 9.5f);
  EXPECT_EQ(bold->GetStyle(), LFont::kBold);
}

TEST(FontTest, SizesAreHeldWithinTheFontRange) {
  // Sizes a renderer cannot turn into pixels are held at the nearest end; a NaN is the system
  // font's size. The font made is the one the held size names.
  const std::pair<float, float> cases[] = {
      {12.5f, 12.5f},
      {-5.0f, LFont::kMinSize},
      {0.0f, LFont::kMinSize},
      {-std::numeric_limits<float>::infinity(), LFont::kMinSize},
      {1e9f, LFont::kMaxSize},
      {3.4e38f, LFont::kMaxSize},
      {std::numeric_limits<float>::infinity(), LFont::kMaxSize},
      {std::numeric_limits<float>::quiet_NaN(), kSystemFontSize}};
  for (const auto& [size, held] : cases) {
    SCOPED_TRACE(size);
    const RCPtr<LFont> font = LFont::FindOrCreate(u"Bounded", size, 0);
    EXPECT_EQ(font->GetSize(), held);
    EXPECT_EQ(font.Get(), LFont::FindOrCreate(u"Bounded", held, 0).Get());
    EXPECT_GE(LFont::FindFont(u"Bounded", size, 0), 0);
  }
}

TEST(FontTest, TheLastOutsideReleaseTakesTheFontOutOfTheList) {
  const uint32_t listed = LFont::GetFontList().GetCount();
  RCPtr<LFont> font = LFont::FindOrCreate(u"Transient", 12.0f, 0);
  RCPtr<LFont> second = font;
  EXPECT_EQ(LFont::GetFontList().GetCount(), listed + 1);
  font = nullptr;
  EXPECT_EQ(LFont::FindFont(u"Transient", 12.0f, 0), int32_t(listed));
  const int32_t id = second->GetID();
  second = nullptr;
  EXPECT_EQ(LFont::FindFont(u"Transient", 12.0f, 0), -1);
  EXPECT_EQ(LFont::GetFontList().GetCount(), listed);
  // A new font of the same description is a new object with a new id.
  EXPECT_GT(LFont::FindOrCreate(u"Transient", 12.0f, 0)->GetID(), id);

  // The hook answers E_FAIL for a font that is no longer listed.
  const RCPtr<LFont> held = LFont::FindOrCreate(u"Hooked", 12.0f, 0);
  EXPECT_EQ(held->ReleaseInternalReferences(), S_OK);
  EXPECT_EQ(LFont::FindFont(u"Hooked", 12.0f, 0), -1);
  EXPECT_EQ(held->ReleaseInternalReferences(), E_FAIL);
}

TEST(FontTest, MetricsAreFetchedOnceARendererAnswers) {
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Metrics", 11.0f, 0);
  EXPECT_EQ(font->GetHeight(), -1);  // no source installed
  int asked = 0;
  bool answer = false;
  SetFontMetricsSource(
      [&](const LFont& asking, int32_t& height, int32_t& ascent, int32_t& descent) {
        EXPECT_EQ(&asking, font.Get());
        ++asked;
        if (!answer) return E_FAIL;  // no root window yet
        height = 15;
        ascent = -12;
        descent = 3;
        return S_OK;
      });
  EXPECT_EQ(font->GetHeight(), -1);
  EXPECT_EQ(font->GetAscent(), 0);
  EXPECT_EQ(asked, 2);
  answer = true;
  EXPECT_EQ(font->GetDescent(), 3);
  EXPECT_EQ(font->GetAscent(), -12);
  EXPECT_EQ(font->GetHeight(), 15);
  EXPECT_EQ(asked, 3);
  SetFontMetricsSource(nullptr);
}

TEST(FontTest, SystemFontIsDejaVuSans) {
  WideString family;
  float size = 0;
  int32_t style = -1;
  EXPECT_EQ(GetSystemFont(family, size, style), S_OK);
  EXPECT_EQ(std::string(NarrowString(family).GetString()), "DejaVu Sans");
  EXPECT_EQ(size, 9.0f);
  EXPECT_EQ(style, 0);
}

}  // namespace
}  // namespace ZQ
