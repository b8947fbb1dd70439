// Text-to-number conversion and case-insensitive comparison, independent of the locale.
#include "zq/base/TextRuntime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

namespace ZQ {
namespace {

// Runs the same inputs through the narrow and wide overloads and expects equal numbers, with
// parsing that skips leading blanks, stops at the first character that does not fit and yields
// zero when no number was read. The locale test changes process-wide state and puts it back at its
// end.
TEST(TextRuntimeTest, IntegersSaturateInsteadOfWrapping) {
  struct Case {
    const char* text;
    int32_t value32;
    int64_t value64;
  };
  // 4294967297 is 2^32 + 1 and would wrap to 1 in 32 bits; it must clamp to INT32_MAX, while 64
  // bits hold it exactly.
  const Case cases[] = {
      {"42", 42, 42},
      {"  \t-17xyz", -17, -17},
      {"+8", 8, 8},
      {"4294967297", INT32_MAX, 4294967297LL},
      {"-99999999999", INT32_MIN, -99999999999LL},
      {"2147483648", INT32_MAX, 2147483648LL},
      {"-2147483648", INT32_MIN, -2147483648LL},
      {"99999999999999999999", INT32_MAX, INT64_MAX},
      {"-9223372036854775808", INT32_MIN, INT64_MIN},
      {"abc", 0, 0},
      {"", 0, 0},
      {"- 5", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TextToInt32(c.text), c.value32);
    EXPECT_EQ(TextToInt64(c.text), c.value64);
    // Widening char by char is correct only because the cases are all ASCII.
    std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(TextToInt32(wide.c_str()), c.value32);
    EXPECT_EQ(TextToInt64(wide.c_str()), c.value64);
  }
  EXPECT_EQ(TextToInt32(static_cast<const char*>(nullptr)), 0);
}

TEST(TextRuntimeTest, DoublesUseAPointWhateverTheLocale) {
  // A locale with a decimal comma, where the machine has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Later setlocale calls may overwrite the returned string, so the name is copied first.
  const std::string saved = previous ? previous : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"}) {
    if (std::setlocale(LC_NUMERIC, name) == nullptr) continue;
    SCOPED_TRACE(name);
    EXPECT_EQ(TextToDouble("2.5"), 2.5);
    EXPECT_EQ(TextToDouble(u" -1.25e2x"), -125.0);
    EXPECT_EQ(TextToDouble("2,5"), 2.0);
    EXPECT_EQ(TextToDouble("zz"), 0.0);
    EXPECT_TRUE(std::isinf(TextToDouble(u"inf")));
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TextRuntimeTest, CompareNoCaseFoldsAsciiLetters) {
  EXPECT_EQ(CompareNoCase("Hello", "hELLO"), 0);
  // Unfolded, "a" (61) would sort after "A" (41) and turn the sign round.
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_GT(CompareNoCase(u"b", u"A"), 0);
  EXPECT_LT(CompareNoCase(u"ab", u"abc"), 0);
  EXPECT_NE(CompareNoCase(u"\u00e9", u"\u00c9"), 0);  // beyond ASCII nothing is folded
}

}  // namespace
}  // namespace ZQ
