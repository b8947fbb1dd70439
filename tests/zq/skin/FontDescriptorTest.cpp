// Font descriptors: resolution of sizes against the base size and the scale factor, the
// text form, and the order.
#include "zq/skin/FontDescriptor.h"

#include <gtest/gtest.h>

#include <string>

namespace ZQ {
namespace {

TEST(FontDescriptorTest, Resolution) {
  const float two = 2.0f;
  struct Case {
    float size;
    bool relative;
    const float* scale;
    float expected;
  } cases[] = {
      {0.0f, false, &two, 18.0f},   {1.5f, true, &two, 27.0f},    {12.0f, false, &two, 24.0f},
      {0.5f, true, &two, 18.0f},    {0.5f, false, &two, 18.0f},   {12.0f, false, nullptr, 12.0f},
      {1.5f, true, nullptr, 13.5f}, {0.0f, false, nullptr, 9.0f},
  };
  for (const Case& c : cases) {
    RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
    font->size = c.size;
    font->sizeIsRelative = c.relative;
    EXPECT_EQ(font->Resolve(u"DejaVu Sans", 0, c.scale).size, c.expected) << c.size;
  }
  RCPtr<LFontDescriptor> font = LFontDescriptor::Create();
  LFontDescriptor::Resolved resolved = font->Resolve(u"System", 2, nullptr);
  EXPECT_TRUE(resolved.family == u"System");
  EXPECT_EQ(resolved.style, 2);
  font->family = u"Mono";
  font->style = 1;
  resolved = font->Resolve(u"System", 2, nullptr);
  EXPECT_TRUE(resolved.family == u"Mono");
  EXPECT_EQ(resolved.style, 1);
}

TEST(FontDescriptorTest, TextAndOrder) {
  RCPtr<LFontDescriptor> a = LFontDescriptor::Create();
  EXPECT_EQ(std::string(a->ToString().ToOther().GetString()), ":-1:0:0::-1:-1");
  RCPtr<LFontDescriptor> b = a->Clone();
  EXPECT_TRUE(*a == *b);
  // The relative flag counts only when a size is set.
  b->sizeIsRelative = true;
  EXPECT_TRUE(*a == *b);
  b->size = 1.5f;
  a->size = 1.5f;
  EXPECT_FALSE(*a == *b);
  EXPECT_TRUE(*a < *b);
  b->family = u"A";
  EXPECT_TRUE(*a < *b);  // the empty family first
  EXPECT_FALSE(*b < *a);
}

}  // namespace
}  // namespace ZQ
