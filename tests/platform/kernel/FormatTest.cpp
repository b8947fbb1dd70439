/*
 * Checks the printf-style formatters, FormatNarrow into char buffers and FormatWide into char16_t
 * buffers, by comparing both the text and the returned status. Several wide results pass through
 * Narrow, which itself relies on FormatNarrow's %ws, so a break in that conversion also fails wide
 * tests. Capacities count units of the output's width and include the terminator, and the
 * truncation cases pick them so that the cut falls at a known unit.
 */
#include "platform/kernel/Format.h"

#include <gtest/gtest.h>

#include <string>

namespace kernel {
namespace {

// Ignores the status, so text longer than 511 bytes would be compared in its cut form.
std::string Narrow(const char16_t* wide) {
  char out[512];
  FormatNarrow(out, sizeof out, "%ws", wide);
  return out;
}

TEST(FormatTest, NarrowConversions) {
  struct Case {
    const char* what;
    std::string expected;
    std::string actual;
  };
  // Runs while the table is being built, before the loop's SCOPED_TRACE, so a failed status here
  // is reported without the case's name.
  auto f = [](const char* format, auto... args) {
    char out[256];
    EXPECT_EQ(FormatNarrow(out, sizeof out, format, args...), STATUS_SUCCESS);
    return std::string(out);
  };
  // Width counts the sign, so -42 in %05d gives five characters, -0042. In %-3.2s the precision
  // first cuts abc to ab, then the width pads it to three.
  const Case cases[] = {
      {"two hex digits", "0A ff", f("%02X %x", 10u, 255u)},
      {"signed and unsigned", "-7 4294967289", f("%d %u", -7, uint32_t(-7))},
      {"long is 32 bits", "4294967295", f("%lu", uint32_t(0xFFFFFFFF))},
      {"I64 and ll", "18446744073709551615 -1", f("%I64u %lld", ~0ull, -1ll)},
      {"wide string in narrow format", "Port ZAVRO", f("Port %ws", u"ZAVRO")},
      {"%S is wide in narrow format", "x\xE2\x82\xAC", f("%S", u"x\u20AC")},
      {"width, precision, left", "[  abc|ab |]", f("[%5s|%-3.2s|]", "abc", "abc")},
      {"null string", "(null)", f("%s", static_cast<const char*>(nullptr))},
      {"zero padded negative", "-0042", f("%05d", -42)},
      {"alternate hex", "0x1f", f("%#x", 31u)},
      {"star width", "   7", f("%*d", 4, 7)},
      {"percent", "100%", f("100%%")},
      {"double", "2.50", f("%.2f", 2.5)},
      {"pointer, every digit", "00000000DEADBEEF", f("%p", reinterpret_cast<void*>(0xDEADBEEF))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.actual, c.expected);
  }
}

// The meaning of %S follows the format's width: it takes char text here but char16_t text in a
// narrow format.
TEST(FormatTest, WideFormatTakesWideStringsForPercentS) {
  char16_t out[64];
  ASSERT_EQ(FormatWide(out, 64, u"MIDIIN%d (%s)", 2, u"ZAVRO GO +"), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(out), "MIDIIN2 (ZAVRO GO +)");
  ASSERT_EQ(FormatWide(out, 64, u"%hs/%S/%ws", "a", "b", u"c"), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(out), "a/b/c");
  ASSERT_EQ(FormatWide(out, 64, u"Channel %d", 12), STATUS_SUCCESS);
  EXPECT_EQ(Narrow(out), "Channel 12");
}

TEST(FormatTest, TruncatesWithTerminatorAndNeverOverflows) {
  char16_t out[8 + 4];
  for (auto& c : out) c = u'#';
  // The whole text, MIDIOUT1 (ZAVRO), needs 16 units plus the terminator; a capacity of 8 keeps
  // seven.
  EXPECT_EQ(FormatWide(out, 8, u"MIDIOUT%d (%s)", 1, u"ZAVRO"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(Narrow(out), "MIDIOUT");
  for (int i = 8; i < 12; ++i) EXPECT_EQ(out[i], u'#');  // nothing written past capacity

  // A surrogate pair that does not fit is dropped whole.
  char16_t small[3];
  // After the a and the terminator one unit is left, and the pair needs two.
  EXPECT_EQ(FormatWide(small, 3, u"a%s", u"\U0001F600"), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(small[0], u'a');
  EXPECT_EQ(small[1], 0);
  // A UTF-8 sequence that does not fit is dropped whole.
  char narrow[3];
  // The euro sign takes three bytes in UTF-8, with one left for it.
  EXPECT_EQ(FormatNarrow(narrow, 3, "a%ws", u"\u20AC"), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(narrow, "a");
  // With no capacity there is no room even for a terminator, so this is a parameter error and not
  // a truncation.
  EXPECT_EQ(FormatNarrow(narrow, 0, "x"), STATUS_INVALID_PARAMETER);
}

TEST(FormatTest, IllFormedTextConvertedToTheOtherWidthBecomesReplacementCharacter) {
  const char16_t lone[] = {u'a', char16_t(0xDC00), u'b', 0};
  char out[32];
  FormatNarrow(out, sizeof out, "%ws", lone);
  // The literal is split because b is a hex digit and would otherwise join the \xBD escape.
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b");
  char16_t wide[8];
  // C0 80 is an overlong encoding of zero, which UTF-8 forbids. Just the first unit is checked, so
  // the number of replacements is left open.
  FormatWide(wide, 8, u"%hs", "\xC0\x80");
  EXPECT_EQ(wide[0], char16_t(0xFFFD));
}

// Text of the output's own width, in the format or in an argument, is copied unit for unit.
TEST(FormatTest, TextOfTheOutputsWidthIsCopiedUnitForUnit) {
  char narrow[32];
  EXPECT_EQ(FormatNarrow(narrow, sizeof narrow, "a\xFF%s|%c|%-3s|", "\xC0\x80", 0xE9, "\xFE"),
            STATUS_SUCCESS);
  EXPECT_STREQ(narrow, "a\xFF\xC0\x80|\xE9|\xFE  |");

  const char16_t lone[] = {char16_t(0xD800), u'x', 0};
  const char16_t format[] = {u'<', char16_t(0xDC00), u'%', u's', u'%', u'c', u'>', 0};
  char16_t wide[16];
  EXPECT_EQ(FormatWide(wide, 16, format, lone, 0xDBFF), STATUS_SUCCESS);
  const char16_t expected[] = {u'<', char16_t(0xDC00), char16_t(0xD800), u'x',
                               char16_t(0xDBFF), u'>', 0};
  // Compared directly, since Narrow would turn the lone surrogates into replacement characters.
  EXPECT_EQ(std::u16string(wide), std::u16string(expected));
}

// A real-number field is as long as its width and precision make it, truncated only by the
// output's capacity.
TEST(FormatTest, RealNumberFieldsHaveNoLengthLimitOfTheirOwn) {
  const std::string expected = "1." + std::string(600, '0');
  char narrow[700];
  EXPECT_EQ(FormatNarrow(narrow, sizeof narrow, "%.600f", 1.0), STATUS_SUCCESS);
  EXPECT_EQ(std::string(narrow), expected);
  char16_t wide[700];
  EXPECT_EQ(FormatWide(wide, 700, u"[%.600f]", 1.0), STATUS_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"[" + std::u16string(expected.begin(), expected.end()) + u"]");
  // The field is 997 spaces and then 2.5, so the 699 units that fit are all padding.
  EXPECT_EQ(FormatWide(wide, 700, u"%1000.1f", 2.5), STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(std::u16string(wide), std::u16string(699, u' '));

  char small[8];
  // Rounding comes before the cut: 3.14159 becomes 3.1416, and seven characters of ab3.1416 fit.
  EXPECT_EQ(FormatNarrow(small, sizeof small, "ab%.4f", 3.14159), STATUS_BUFFER_OVERFLOW);
  EXPECT_STREQ(small, "ab3.141");
}

}  // namespace
}  // namespace kernel
