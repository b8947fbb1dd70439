#include "platform/ui/Resources.h"

#include <gtest/gtest.h>

#include <array>

namespace {

constexpr uint8_t kOld[] = {1, 2, 3};
constexpr uint8_t kNew[] = {9};

TEST(ResourcesTest, NewestTableStandsInFrontAndLeavesWithItsScope) {
  const std::array<ui::ResourceEntry, 2> program = {
      ui::ResourceEntry{u"ZQJSON", u"APPLICATION_DSC", kOld},
      ui::ResourceEntry{u"GDIPLUS", u"EMPTY_PNG", {}},
  };
  ui::ScopedResourceTable programTable(program);
  EXPECT_EQ(ui::FindResource(u"ZQJSON", u"APPLICATION_DSC").size(), 3u);
  EXPECT_TRUE(ui::FindResource(u"ZQXML", u"APPLICATION_DSC").empty());  // type counts
  EXPECT_TRUE(ui::FindResource(u"ZQJSON", u"application_dsc").empty());  // exact names
  EXPECT_TRUE(ui::HasResource(u"GDIPLUS", u"EMPTY_PNG"));
  EXPECT_TRUE(ui::FindResource(u"GDIPLUS", u"EMPTY_PNG").empty());
  {
    const std::array<ui::ResourceEntry, 1> test = {
        ui::ResourceEntry{u"ZQJSON", u"APPLICATION_DSC", kNew}};
    ui::ScopedResourceTable testTable(test);
    EXPECT_EQ(ui::FindResource(u"ZQJSON", u"APPLICATION_DSC")[0], 9);
  }
  EXPECT_EQ(ui::FindResource(u"ZQJSON", u"APPLICATION_DSC")[0], 1);
}

}  // namespace
