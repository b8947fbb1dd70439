#include "platform/ui/Resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  EXPECT_TRUE(ui::FindResource(u"ZQXML", u"APPLICATION_DSC").empty());   // type counts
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

std::vector<uint8_t> ReadDataFile(const char* name) {
  std::ifstream in(std::string(UI_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// This test program has two files packed into it by embed_resources (see CMakeLists.txt),
// registered before main ran.
TEST(ResourcesTest, PackedFilesAreFoundWithTheirExactBytes) {
  const std::vector<uint8_t> json = ReadDataFile("embedded.json");
  const std::vector<uint8_t> blob = ReadDataFile("embedded.bin");
  ASSERT_FALSE(json.empty());
  // Every byte value, NULs and what a C++ literal must escape, beyond 64 KiB.
  ASSERT_GT(blob.size(), 65536u);
  ASSERT_NE(std::find(blob.begin(), blob.end(), 0), blob.end());

  const std::span<const uint8_t> packedJson = ui::FindResource(u"ZQJSON", u"APPLICATION_DSC");
  EXPECT_EQ(std::vector<uint8_t>(packedJson.begin(), packedJson.end()), json);
  // The name was UTF-8 in the build and is UTF-16 here.
  const std::span<const uint8_t> packedBlob = ui::FindResource(u"GDIPLUS", u"BLOB_\u00C4_BIN");
  EXPECT_EQ(std::vector<uint8_t>(packedBlob.begin(), packedBlob.end()), blob);
  EXPECT_FALSE(ui::HasResource(u"GDIPLUS", u"APPLICATION_DSC"));
}

}  // namespace
