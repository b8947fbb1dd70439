// The version record: the translation choice, the texts, and the construction errors.
#include <gtest/gtest.h>

#include <string>

#include "panel/Text.h"
#include "panel/Version.h"

namespace ZQ {
namespace {

// The span points into the string's own storage without copying it, so the string must outlive
// every use of the span.
std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A strings key is the language and code page as four hex digits each: 1031 is 0x0407 and 1200 is
// 0x04b0, giving "040704b0". English stands second, so choosing it as the fallback differs from
// just taking the first entry.
const std::string kRecord = R"({"translations": [
    {"language": 1031, "codePage": 1200}, {"language": 1033, "codePage": 1252}],
  "strings": {"040704b0": {"ProductName": "Tafel", "CompanyName": ""},
              "040904e4": {"ProductName": "Panel", "ProductVersion": "1.2.3"}}})";

// The primary language is the low ten bits of an id: 0xC07 & 0x3FF is 7, the same as for 0x407, so
// both match the German entry.
TEST(VersionTest, ChoosesTheTranslationByPrimaryLanguage) {
  struct Case {
    uint32_t user, system;
    const char* key;
    const char* product;
  } cases[] = {
      {0x407, 0x409, "040704b0", "Tafel"},  // the user's language first
      {0xC07, 0x409, "040704b0", "Tafel"},  // by primary language: Austrian German
      {0x40C, 0x407, "040704b0", "Tafel"},  // French user, German system
      {0x40C, 0x40C, "040904e4", "Panel"},  // neither: English
      {7, 9, "040704b0", "Tafel"},          // primary ids as the environment gives them
  };
  for (const Case& c : cases) {
    const Version version(Bytes(kRecord), c.user, c.system);
    EXPECT_EQ(version.GetTranslationKey(), c.key) << c.user;
    EXPECT_EQ(ToUtf8(version.GetProductName()), c.product) << c.user;
  }
  // Without English the first entry; a neutral entry with code page 1200 reads "000004b0".
  const std::string neutral = R"({"translations": [{"language": 0, "codePage": 1200}],
      "strings": {"000004b0": {"ProductVersion": "9.9"}}})";
  const Version first(Bytes(neutral), 0x40C, 0x410);
  EXPECT_EQ(first.GetTranslationKey(), "000004b0");
  EXPECT_EQ(ToUtf8(first.GetProductVersion()), "9.9");
}

TEST(VersionTest, MissingTextsAreEmpty) {
  const Version version(Bytes(kRecord), 0x407, 0x407);
  EXPECT_TRUE(version.GetProductVersion().IsEmpty());  // only the English table has it
  EXPECT_TRUE(version.GetCompanyName().IsEmpty());     // empty value
  EXPECT_TRUE(version.GetStringFileInfo("Nothing").IsEmpty());
  // The translation matches but there is no strings object at all; construction still succeeds and
  // the lookup gives an empty text.
  const std::string noStrings = R"({"translations": [{"language": 9, "codePage": 1200}]})";
  EXPECT_TRUE(Version(Bytes(noStrings), 9, 9).GetProductName().IsEmpty());
}

TEST(VersionTest, ConstructionErrors) {
  struct Case {
    std::string record;
    // 902 is for empty input, 901 for bad JSON or a wrong shape, type or range (70000 does not fit
    // in 16 bits), 900 for no translations.
    int error;
  } cases[] = {
      {"", 902},
      {"{not json", 901},
      {"[1, 2]", 901},
      {R"({"translations": [{"language": "x", "codePage": 1200}]})", 901},
      {R"({"translations": [{"language": 70000, "codePage": 1200}]})", 901},
      {R"({"strings": {}})", 900},
      {R"({"translations": []})", 900},
  };
  for (const Case& c : cases) {
    try {
      Version version(Bytes(c.record), 9, 9);
      // Reached only when the constructor did not throw; the failure is recorded and the remaining
      // cases still run.
      ADD_FAILURE() << "no error for " << c.record;
    } catch (const std::runtime_error& e) {
      const std::string text = e.what();
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(text.rfind("Runtime Error : ", 0), 0u) << text;
      EXPECT_NE(text.find("will now close.  (Error code = " + std::to_string(c.error) + ")"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("ZQ::Version::Version"), std::string::npos) << text;
    }
  }
}

TEST(VersionTest, TheProgramsRecord) {
  const Version version;
  EXPECT_EQ(ToUtf8(version.GetCompanyName()), "Halvern");
  EXPECT_EQ(ToUtf8(version.GetProductName()), "ZAVRO GO + Control Panel");
  // Only presence is checked, so a new version number needs no change here.
  EXPECT_FALSE(version.GetProductVersion().IsEmpty());
}

}  // namespace
}  // namespace ZQ
