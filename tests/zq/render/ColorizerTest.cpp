// Colorizers: text forms, sharing by value, naming of anonymous fills, the registry order and
// leaving the registry with the last outside reference.
#include "zq/render/Colorizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zq/base/UtfConversion.h"

namespace ZQ {
namespace {

using Point = LColorizer::Point;

const ColorF kRed(1, 0, 0, 1);
const ColorF kBlue(0, 0, 1, 1);

std::string Text(const WideString& text) {
  return text.ToOther().GetString();
}

RCPtr<LColorizer> Solid(const ColorF& colour) {
  return LColorizer::Create(colour, LColorizer::kSolid, ColorF(), {}, {});
}

RCPtr<LColorizer> NamedSolid(const char16_t* name, const ColorF& colour) {
  return LColorizer::CreateNamed(name, colour, LColorizer::kSolid, ColorF(), {}, {});
}

std::vector<std::string> RegistryNames() {
  std::vector<std::string> names;
  for (const RCPtr<LColorizer>& c : LColorizer::GetRegistry().Snapshot()) {
    names.push_back(Text(c->GetName()));
  }
  return names;
}

class ColorizerTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u); }
};

TEST_F(ColorizerTest, TextForms) {
  struct Case {
    ColorF colour;
    int32_t type;
    ColorF end;
    Point start, stop;
    const char* text;
  } cases[] = {
      {kRed, 0, {}, {}, {}, "0:0xffff0000"},
      // A solid fill ignores what it is given for the gradient.
      {kRed, 0, ColorF(1, 1, 1, 1), {0.5f, 0.5f}, {1, 1}, "0:0xffff0000"},
      {ColorF(0, 0, 0, 1),
       1,
       ColorF(1, 1, 1, 0),
       {0, 0},
       {1, 0.5f},
       "1:0xff000000:0x00ffffff:0.000000:0.000000:1.000000:0.500000"},
      {ColorF(0.5f, 0, 0, 0.5f),
       2,
       kBlue,
       {0.25f, 0},
       {0, 0.75f},
       "2:0x7f7f0000:0xff0000ff:0.250000:0.000000:0.000000:0.750000"},
  };
  for (const Case& c : cases) {
    RCPtr<LColorizer> colorizer = LColorizer::Create(c.colour, c.type, c.end, c.start, c.stop);
    EXPECT_EQ(Text(colorizer->ToString()), c.text);
    EXPECT_EQ(Text(colorizer->GetName()), std::string("*") + c.text);
  }
}

TEST_F(ColorizerTest, AnonymousFillsAreSharedAndTakenOverByAName) {
  RCPtr<LColorizer> first = Solid(kRed);
  RCPtr<LColorizer> second = Solid(kRed);
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(Text(first->GetName()), "*0:0xffff0000");

  RCPtr<LColorizer> red = NamedSolid(u"Red", kRed);
  EXPECT_EQ(red.Get(), first.Get());
  EXPECT_EQ(Text(first->GetName()), "Red");
  EXPECT_EQ(Solid(kRed).Get(), red.Get());

  EXPECT_TRUE(NamedSolid(u"Red", kBlue).IsNull());
  EXPECT_EQ(NamedSolid(u"Red", kRed).Get(), red.Get());
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 1u);
}

TEST_F(ColorizerTest, NamesThatAreRefused) {
  EXPECT_TRUE(NamedSolid(u"", kRed).IsNull());
  EXPECT_TRUE(NamedSolid(u"*x", kRed).IsNull());
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u);
}

TEST_F(ColorizerTest, NamedFillsOfOneValueAreSeparateAndSortedByName) {
  RCPtr<LColorizer> zed = NamedSolid(u"Zed", kRed);
  RCPtr<LColorizer> alpha = NamedSolid(u"Alpha", kRed);
  RCPtr<LColorizer> blue = NamedSolid(u"Blue", kBlue);
  EXPECT_NE(zed.Get(), alpha.Get());
  EXPECT_TRUE(zed->ValueEquals(*alpha));
  EXPECT_FALSE(zed->Equals(*alpha));
  // Blue packs to 0xff0000ff, red to 0xffff0000: both negative as signed numbers, blue first.
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"Blue", "Alpha", "Zed"}));
  // An anonymous request of a named value is served by the first of them.
  EXPECT_EQ(Solid(kRed).Get(), alpha.Get());
}

TEST_F(ColorizerTest, ColoursWithAlphaBelowHalfSortAfterOpaqueOnes) {
  RCPtr<LColorizer> faint = NamedSolid(u"Faint", ColorF(1, 0, 0, 0.25f));
  RCPtr<LColorizer> opaque = NamedSolid(u"Opaque", kRed);
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"Opaque", "Faint"}));
}

// The name is the last sort key: a taken-over fill sits where its new name puts it, and later
// named fills of its value sort around it.
TEST_F(ColorizerTest, TakingOverAnAnonymousFillKeepsTheRegistrySorted) {
  RCPtr<LColorizer> anonymous = Solid(kRed);
  RCPtr<LColorizer> blue = NamedSolid(u"Sky", kBlue);
  RCPtr<LColorizer> named = NamedSolid(u"~late", kRed);  // '~' sorts after every letter
  ASSERT_EQ(named.Get(), anonymous.Get());
  RCPtr<LColorizer> other = NamedSolid(u"Middle", kRed);
  EXPECT_EQ(RegistryNames(), (std::vector<std::string>{"Sky", "Middle", "~late"}));
  EXPECT_EQ(NamedSolid(u"~late", kRed).Get(), named.Get());
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 3u);
}

// Colours that pack alike but differ in their channels are distinct values with a definite
// order, in both directions.
TEST_F(ColorizerTest, ColoursThatPackAlikeAreOrderedByChannels) {
  const ColorF a(1.0f, 0, 0, 1);
  const ColorF b(0.999f, 0, 0, 1);
  ASSERT_EQ(a.ToARGB(), b.ToARGB());
  RCPtr<LColorizer> ca = Solid(a);
  RCPtr<LColorizer> cb = Solid(b);
  EXPECT_NE(ca.Get(), cb.Get());
  EXPECT_NE(ca->Less(*cb), cb->Less(*ca));
  EXPECT_EQ(Solid(a).Get(), ca.Get());
  EXPECT_EQ(Solid(b).Get(), cb.Get());
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RCPtr<LColorizer> cn = Solid(ColorF(nan, 0, 0, 1));
  EXPECT_EQ(Solid(ColorF(nan, 0, 0, 1)).Get(), cn.Get());
}

TEST_F(ColorizerTest, GradientsDifferByEveryGradientValue) {
  const ColorF black(0, 0, 0, 1);
  RCPtr<LColorizer> base = LColorizer::Create(black, 1, kRed, {0, 0}, {1, 1});
  std::vector<RCPtr<LColorizer>> others = {
      LColorizer::Create(black, 2, kRed, {0, 0}, {1, 1}),
      LColorizer::Create(black, 1, kBlue, {0, 0}, {1, 1}),
      LColorizer::Create(black, 1, kRed, {0.5f, 0}, {1, 1}),
      LColorizer::Create(black, 1, kRed, {0, 0.5f}, {1, 1}),
      LColorizer::Create(black, 1, kRed, {0, 0}, {0.5f, 1}),
      LColorizer::Create(black, 1, kRed, {0, 0}, {1, 0.5f}),
  };
  for (const RCPtr<LColorizer>& other : others) EXPECT_NE(other.Get(), base.Get());
  EXPECT_EQ(LColorizer::Create(black, 1, kRed, {0, 0}, {1, 1}).Get(), base.Get());
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 7u);
}

TEST_F(ColorizerTest, TheLastOutsideReleaseLeavesTheRegistry) {
  RCPtr<LColorizer> red = Solid(kRed);
  const LColorizer* first = red.Get();
  EXPECT_EQ(red->GetRefCount(), 2);
  EXPECT_EQ(red->GetInternalCount(), 1);
  red = nullptr;
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 0u);
  RCPtr<LColorizer> again = Solid(kRed);
  EXPECT_EQ(LColorizer::GetRegistry().GetCount(), 1u);
  EXPECT_EQ(again->GetRefCount(), 2);
  static_cast<void>(first);  // possibly the same address: only the registry tells them apart
}

}  // namespace
}  // namespace ZQ
