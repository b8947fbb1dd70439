/*
 * Checks how colour text is parsed into float channels and how channels turn back into packed
 * integers and text. Each case starts from fixed values, so a channel that Parse leaves alone is
 * visible in the result.
 */
#include "zq/system/ColorF.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/zq/system/SystemTestSupport.h"

namespace ZQ {
namespace {

// Expected channels are written as byte times this scale, the same step the parser needs, so exact
// comparison with EXPECT_EQ holds.
constexpr float k = ColorF::kByteScale;

TEST(ColorFTest, ParseSetsTheChannelsItsLengthNames) {
  const ColorF start(0.25f, 0.5f, 0.75f, 0.125f);
  struct Case {
    const char* what;
    const char* text;
    ColorF expected;
  };
  const Case cases[] = {
      {"two digits set alpha only", "0xFF", {0.25f, 0.5f, 0.75f, 1.0f}},
      {"eight digits set all four", "80FF0000", {1.0f, 0.0f, 0.0f, 0x80 * k}},
      {"six digits keep alpha", "0X00ff80", {0.0f, 1.0f, 0x80 * k, 0.125f}},
      {"three digits change nothing", "abc", start},
      {"ten digits change nothing", "0x1234567890", start},
      {"null changes nothing", nullptr, start},
      {"digits are read up to the first other character", "12zz34", {0.0f, 0.0f, 0x12 * k, 0.125f}},
      {"no digits read as zero", "zzzzzz", {0.0f, 0.0f, 0.0f, 0.125f}},
  };
  // The length picks the channels before the digits are read: "12zz34" counts as six, so red,
  // green and blue are set, but reading stops at z and leaves 0x000012, which is blue 0x12.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColorF color = start;
    color.Parse(c.text);
    EXPECT_EQ(color, c.expected);
  }
}

TEST(ColorFTest, PackingRoundsAndPrintingTruncatesBothClamped) {
  struct Case {
    const char* what;
    ColorF color;
    uint32_t argb;
    const char16_t* text;
  };
  const Case cases[] = {
      {"bytes come back as they were", ColorF(0x80FF0000u), 0x80FF0000u, u"0x80ff0000"},
      {"0.5 packs to 0x80 but prints 7f", {0.5f, 0.5f, 0.5f, 0.5f}, 0x80808080u, u"0x7f7f7f7f"},
      {"out of range clamps", {1.2f, -0.3f, 0.0f, 1.0f}, 0xFFFF0000u, u"0xffff0000"},
      {"not a number is 0", {NAN, 0.0f, 0.0f, 1.0f}, 0xFF000000u, u"0xff000000"},
      {"just below a half rounds down", {0.0f, 0.0f, 0.49f * k, 1.0f}, 0xFF000000u, u"0xff000000"},
  };
  // 0.5 is 127.5 of 255: ToARGB rounds it to 0x80, while ToString cuts it to 7f.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.color.ToARGB(), c.argb);
    EXPECT_EQ(c.color.ToString(), WideString(c.text));
  }
  // Every byte survives a trip through a channel.
  for (uint32_t b = 0; b < 256; ++b) {
    // The multiplication copies b into all four bytes, so 0x12 becomes 0x12121212 and one
    // comparison covers each channel.
    EXPECT_EQ(ColorF(b * 0x01010101u).ToARGB(), b * 0x01010101u);
  }
}

}  // namespace
}  // namespace ZQ
