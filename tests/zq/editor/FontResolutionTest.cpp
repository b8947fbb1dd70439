// Override fonts laid over base fonts, and the fonts inherited along a control's ancestors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "zq/editor/FontResolution.h"

namespace ZQ::test {
namespace {

// Checks how ApplyFontOverride lays one font over another, and how ResolveAncestorFonts builds a
// control's inherited font from the default font, the application skin's font and the ancestors'
// fonts in turn. An empty family, a size of 0 and a style or overflow of -1 mean "not set", so the
// layer below shows through. Fonts are compared by their ToString text, which runs family, style,
// size, relative flag, second name, x overflow, y overflow.
RCPtr<LFontDescriptor> Font(const char16_t* family, int32_t style, float size, bool relative,
                            int32_t xOverflow = -1, int32_t yOverflow = -1) {
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  font->family = WideString(family);
  font->style = style;
  font->size = size;
  font->sizeIsRelative = relative;
  font->xOverflow = xOverflow;
  font->yOverflow = yOverflow;
  return font;
}

std::string Text(const LFontDescriptor& font) {
  return font.ToString().ToOther().GetString();
}

TEST(FontResolutionTest, AnOverrideReplacesOnlyTheFieldsItSets) {
  RCPtr<LFontDescriptor> base = Font(u"Nunito", 1, 12.0f, false, 0, 0);
  // No override in the table sets a second name, so "second" has to survive in each expected text.
  base->secondName = WideString(u"second");
  // A relative 0.5 gives 12 * 0.5 = 6, while an absolute 0.5 is taken as the size. The factor 3e38
  // is itself a finite float, but 12 times it is not, so the product has to be checked as well as
  // the input.
  const struct {
    RCPtr<LFontDescriptor> over;
    const char* expected;
  } cases[] = {
      {Font(u"", -1, 0.5f, true), "Nunito:1:6:0:second:0:0"},           // relative: a factor
      {Font(u"", -1, 0.5f, false), "Nunito:1:0.5:0:second:0:0"},        // absolute: the size itself
      {Font(u"", -1, 0.0f, false, 2, -1), "Nunito:1:12:0:second:2:0"},  // only an overflow
      {Font(u"", -1, 0.0f, true), "Nunito:1:12:0:second:0:0"},          // nothing set
      {Font(u"DejaVu Sans", 0, 9.0f, false, -1, 3), "DejaVu Sans:0:9:0:second:0:3"},
      // Sizes from a skin file that make no font leave the base's size.
      {Font(u"", -1, -0.5f, true), "Nunito:1:12:0:second:0:0"},
      {Font(u"", -1, -9.0f, false), "Nunito:1:12:0:second:0:0"},
      {Font(u"", -1, INFINITY, false), "Nunito:1:12:0:second:0:0"},
      {Font(u"", -1, NAN, true), "Nunito:1:12:0:second:0:0"},
      {Font(u"", -1, 3e38f, true), "Nunito:1:12:0:second:0:0"},  // the product overflows
  };
  for (const auto& c : cases) {
    const RCPtr<LFontDescriptor> result = ApplyFontOverride(*c.over, *base);
    EXPECT_EQ(Text(*result), c.expected) << Text(*c.over);
    // The result is a new object even when the override sets nothing, so changing it cannot alter
    // the base.
    EXPECT_NE(result.Get(), base.Get());
  }
  EXPECT_EQ(Text(*base), "Nunito:1:12:0:second:0:0");  // the base is left alone
}

class AncestorFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const WideString full(u"Normal");
    root =
        LControlDescriptor::CreateForAppSkin(WideString(u"RootPanel"), WideString(u"main"), &full);
    // Size 0 leaves the size unset; the root contributes nothing but style 2.
    root->SetFontDescriptor(Font(u"", 2, 0.0f, false));
    root->SetSkinDescriptor(LSkinDescriptor::Create(WideString(u"S"), WideString(u"RootPanel"),
                                                    root->GetControlIdentifier()));
    child = LControlDescriptor::Create(WideString(u"Group"), WideString(u"group"),
                                       WideString(u"RootPanel"), WideString(u"S"));
    // The group contributes nothing but a factor of 2 on the size it inherits.
    child->SetFontDescriptor(Font(u"", -1, 2.0f, true));
    ASSERT_GE(root->AddSubControl(child), 0);
    app = LApplicationDescriptor::Create(
        WideString(u"App"),
        {LAppSkin::Create(AppSkinName(full, {}), Font(u"Nunito", -1, 10.0f, false), {}, {root})});
  }
  WideStringArray Names(std::initializer_list<const char16_t*> names) {
    WideStringArray out;
    // Inserting at the current count appends, which keeps the names in order from the application
    // skin inwards.
    for (const char16_t* n : names) out.InsertAt(out.GetCount(), WideString(n));
    return out;
  }
  // The skin's font sets family and size, so DejaVu Sans and 9 must not appear in the results,
  // while style 0 shows through.
  LDefaultFont defaults{WideString(u"DejaVu Sans"), 9.0f, 0};
  RCPtr<LControlDescriptor> root, child;
  RCPtr<LApplicationDescriptor> app;
};

TEST_F(AncestorFontsTest, TheChainRunsFromTheDefaultOverTheSkinAndEachAncestor) {
  RCPtr<LFontDescriptor> inherited, base;
  // A root control: only the default font with the application skin's font over it.
  ASSERT_TRUE(ResolveAncestorFonts(*app, defaults, Names({u"Normal"}), inherited, base));
  // The overflows stay -1 because no layer in this fixture sets them.
  EXPECT_EQ(Text(*base), "Nunito:0:10:0::-1:-1");
  EXPECT_EQ(Text(*inherited), Text(*base));
  // A grandchild: the root's style, then the group's doubling.
  ASSERT_TRUE(
      ResolveAncestorFonts(*app, defaults, Names({u"Normal", u"main", u"group"}), inherited, base));
  // The base stops at the application skin's font, so it is the same at each depth.
  EXPECT_EQ(Text(*base), "Nunito:0:10:0::-1:-1");
  // The root turns style 0 into 2, then the group turns size 10 into 10 * 2 = 20.
  EXPECT_EQ(Text(*inherited), "Nunito:2:20:0::-1:-1");
}

TEST_F(AncestorFontsTest, AnUnknownApplicationSkinLeavesBothOutputsAlone) {
  const RCPtr<LFontDescriptor> before = Font(u"Kept", 0, 8.0f, false);
  // Both outputs start at the same object, so the pointer checks below catch a replacement even by
  // a font with equal values.
  RCPtr<LFontDescriptor> inherited = before, base = before;
  EXPECT_FALSE(ResolveAncestorFonts(*app, defaults, Names({u"Other", u"main"}), inherited, base));
  // An empty list names no application skin and fails in the same way as an unknown one.
  EXPECT_FALSE(ResolveAncestorFonts(*app, defaults, Names({}), inherited, base));
  EXPECT_EQ(inherited.Get(), before.Get());
  EXPECT_EQ(base.Get(), before.Get());
}

}  // namespace
}  // namespace ZQ::test
