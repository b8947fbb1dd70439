// String operations: formatting, number and byte-block constructors, searching, substrings,
// editing, tokenizing, splitting and case mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zq/base/StringT.h"

namespace ZQ {
namespace {

// Turns results into standard strings, by view and therefore with their full length, so that they
// compare by content. Most tests run a table: each row makes a fresh string, applies one operation
// and compares the text, often along with a result code. Insert, Remove, ReplaceChars and Tokenize
// change the string they are called on, so their tests look at that string afterwards, while Mid
// returns a new one.
std::u16string Text(const WideString& s) {
  return std::u16string(s.GetView());
}
std::string Text(const NarrowString& s) {
  return std::string(s.GetView());
}

// The three operations Split needs of an array of strings.
class TestStringArray {
 public:
  // Shrinking drops items from the end and growing adds empty ones. The result code carries the
  // new count.
  ZQRESULT SetCount(uint32_t n) {
    items.resize(n);
    return ZQRESULT(n);
  }
  // The index may be at most the current count; an index equal to the count appends.
  ZQRESULT InsertAt(uint32_t index, const WideString& item) {
    items.insert(items.begin() + index, item);
    return ZQRESULT(items.size());
  }
  uint32_t GetCount() const { return uint32_t(items.size()); }
  std::vector<std::u16string> Texts() const {
    std::vector<std::u16string> texts;
    for (const WideString& item : items) texts.push_back(Text(item));
    return texts;
  }
  std::vector<WideString> items;
};

TEST(StringFormatTest, FollowsThePlatformRuntimesConversions) {
  EXPECT_EQ(Text(WideString::Format(u"ParamID = %d, Descriptor = %s", 4, u"rate")),
            u"ParamID = 4, Descriptor = rate");
  // In a wide format hs takes narrow UTF-8 text, so the three bytes E2 82 AC become the single
  // unit U+20AC. The lu conversion gets a 32-bit argument here and so must read 32 bits, the size
  // of long on Windows.
  EXPECT_EQ(Text(WideString::Format(u"%hs|%I64X|%I32u|%lu", "utf8 \xE2\x82\xAC", 0xABCDEF012345ull,
                                    7u, 4000000000u)),
            u"utf8 \u20AC|ABCDEF012345|7|4000000000");
  // The reverse direction: ws takes wide text in a narrow format, and U+00E9 comes out as the two
  // bytes C3 A9. Lf is given a plain double.
  EXPECT_EQ(Text(NarrowString::Format("%s=%ws %Lf", "k", u"\u00e9", 2.5)), "k=\xC3\xA9 2.500000");
  EXPECT_TRUE(WideString::Format(u"").IsEmpty());
  // An empty result uses the common empty string's buffer instead of one of its own.
  EXPECT_EQ(WideString::Format(u"").GetBuffer(), WideString::GetEmptyString().GetBuffer());
}

TEST(StringFormatTest, ReturnsLongOutputWhole) {
  const std::u16string longText(40000, u'x');
  const WideString formatted = WideString::Format(u"<%s>", longText.c_str());
  EXPECT_EQ(formatted.GetLength(), 40002);
  EXPECT_EQ(Text(formatted), u"<" + longText + u">");
  EXPECT_EQ(NarrowString::Format("%0*d", 20000, 5).GetLength(), 20000);
  // The digit 1, the point and 600 decimals make 602 characters, so a precision this large must
  // not be cut short by a fixed buffer.
  EXPECT_EQ(Text(NarrowString::Format("%.600f", 1.0)), "1." + std::string(600, '0'));
  EXPECT_EQ(WideString::Format(u"%.600f", 1.0).GetLength(), 602);
}

TEST(StringFormatTest, NumberConstructors) {
  struct Case {
    WideString made;
    const char16_t* text;
  };
  // The second argument is a minimum width for integers and counts the sign: -5 at width 3 is
  // "-05", not "-005". For doubles it is the number of decimals. With -1 the defaults apply, so
  // 2.5 prints six decimals. Rounding -0.125 to no decimals keeps the sign.
  const Case cases[] = {
      {WideString(int32_t(-5), 3), u"-05"},
      {WideString(int32_t(-5), -1), u"-5"},
      {WideString(int32_t(INT32_MIN), -1), u"-2147483648"},
      {WideString(uint32_t(4294967295u), -1), u"4294967295"},
      {WideString(uint32_t(42), 5), u"00042"},
      {WideString(2.5, 2), u"2.50"},
      {WideString(2.5, -1), u"2.500000"},
      {WideString(-0.125, 0), u"-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.made), c.text);
  EXPECT_EQ(Text(NarrowString(uint32_t(7), 3)), "007");
}

TEST(StringFormatTest, ByteBlocksAsHexAndBase64) {
  const uint8_t bytes[] = {0x1F, 0xA0};
  EXPECT_EQ(Text(NarrowString(ByteEncoding::Hex, bytes, 2)), "1FA0");
  EXPECT_TRUE(NarrowString(ByteEncoding::Hex, bytes, 0).IsEmpty());
  // A value that names neither encoding gives an empty string, not an error.
  EXPECT_TRUE(NarrowString(ByteEncoding(2), bytes, 2).IsEmpty());
  // The test vectors of RFC 4648, section 10.
  struct Case {
    const char* input;
    const char* base64;
    const char* hex;
  };
  // One byte, 0x66, fills two base64 symbols and is padded with two equals signs; two bytes need
  // one, and three bytes need none.
  const Case cases[] = {{"f", "Zg==", "66"},
                        {"fo", "Zm8=", "666F"},
                        {"foo", "Zm9v", "666F6F"},
                        {"foob", "Zm9vYg==", "666F6F62"},
                        {"fooba", "Zm9vYmE=", "666F6F6261"},
                        {"foobar", "Zm9vYmFy", "666F6F626172"}};
  for (const Case& c : cases) {
    const auto size = uint32_t(std::strlen(c.input));
    EXPECT_EQ(Text(NarrowString(ByteEncoding::Base64, c.input, size)), c.base64);
    EXPECT_EQ(Text(NarrowString(ByteEncoding::Hex, c.input, size)), c.hex);
  }
  // Bytes above 0x7F must be taken as unsigned. FF FE FD splits into the six-bit groups 63, 63, 59
  // and 61, which are the symbols "//79".
  const uint8_t high[] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ(Text(NarrowString(ByteEncoding::Base64, high, 3)), "//79");
}

TEST(StringSearchTest, FindAndStartsWith) {
  const WideString text(u"abcabc");
  EXPECT_EQ(text.Find(WideString(u"ca")), 2);
  EXPECT_EQ(text.Find(WideString(u"x")), -1);
  // An empty text is found at index 0, and every string starts with it.
  EXPECT_EQ(text.Find(WideString()), 0);
  EXPECT_TRUE(text.StartsWith(WideString(u"abc")));
  EXPECT_TRUE(text.StartsWith(WideString()));
  EXPECT_FALSE(text.StartsWith(WideString(u"abcabcd")));
  EXPECT_FALSE(text.StartsWith(WideString(u"b")));
}

TEST(StringEditTest, MidCountsFromEitherEndAndClampsToTheText) {
  const WideString text(u"abcdef");
  struct Case {
    int32_t start, count;
    const char16_t* result;
  };
  // A negative start counts from the end, and the range is clamped only after its end is known.
  // With six characters, (-8, 4) covers offsets -2 up to 2, of which "ab" lies in the text; (-8,
  // 2) ends at offset 0 and gives nothing. A count of -1 runs to the end. The INT32_MAX row would
  // overflow if start and count were added in 32 bits.
  const Case cases[] = {{-2, 5, u"ef"}, {-8, 4, u"ab"},   {6, 1, u""},
                        {1, 3, u"bcd"}, {2, -1, u"cdef"}, {0, 0, u""},
                        {-8, 2, u""},   {-7, 1, u""},     {5, INT32_MAX, u"f"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Text(text.Mid(c.start, c.count)), c.result) << c.start << ", " << c.count;
  }
  EXPECT_EQ(Text(text.Mid(4)), u"ef");
  EXPECT_EQ(Text(text.Mid(-2)), u"ef");
  // INT32_MIN has no positive counterpart in 32 bits, so the distance from the end cannot be found
  // by negating it.
  EXPECT_EQ(Text(text.Mid(INT32_MIN)), u"abcdef");
}

TEST(StringEditTest, InsertAndRemove) {
  struct InsertCase {
    uint32_t position;
    ZQRESULT result;
    const char16_t* text;
  };
  // Position 3 is the length and appends; position 4 is refused and the text stays as it was.
  const InsertCase inserts[] = {
      {0, S_OK, u"XYabc"}, {1, S_OK, u"aXYbc"}, {3, S_OK, u"abcXY"}, {4, E_INVALIDARG, u"abc"}};
  for (const InsertCase& c : inserts) {
    WideString text(u"abc");
    EXPECT_EQ(text.Insert(c.position, WideString(u"XY")), c.result);
    EXPECT_EQ(Text(text), c.text);
  }
  WideString limited(u"abc");
  limited.Insert(1, u"XYZ", 2);
  EXPECT_EQ(Text(limited), u"aXYbc");
  // The limit counts source bytes, not characters: three bytes are the whole euro sign, so one
  // unit is inserted and the exclamation mark is left out.
  limited.Insert(0, "\xE2\x82\xAC!", 3);
  EXPECT_EQ(Text(limited), u"\u20ACaXYbc");

  struct RemoveCase {
    uint32_t position, count;
    bool result;
    const char16_t* text;
  };
  // A range that passes the end is refused whole, not shortened: 4 + 3 exceeds 6. Position 6 fails
  // even with a count of 0. In the last row 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so a check on
  // that sum would wrongly accept it.
  const RemoveCase removes[] = {{4, 2, true, u"abcd"},
                                {4, 3, false, u"abcdef"},
                                {0, 6, true, u""},
                                {6, 0, false, u"abcdef"},
                                {1, 0xFFFFFFFF, false, u"abcdef"}};
  for (const RemoveCase& c : removes) {
    WideString text(u"abcdef");
    EXPECT_EQ(text.Remove(c.position, c.count), c.result);
    EXPECT_EQ(Text(text), c.text);
  }
}

TEST(StringEditTest, EditsOfALockedStringStayInItsBuffer) {
  WideString text(u"a-b");
  text.Lock(0);
  text.Insert(1, WideString(u"xyz"));
  text.ReplaceChars(u"-", u'+');
  // Still being locked shows that neither edit replaced the buffer. The text went from "a-b"
  // through "axyz-b" to "axyz+b".
  EXPECT_TRUE(text.IsLocked());
  EXPECT_EQ(Text(text), u"axyz+b");
}

TEST(StringEditTest, ReplaceCharsCopiesBeforeWriting) {
  WideString text(u"a-b_c");
  // Shares the text before the edit, so writing in place would show up here as well.
  const WideString shared(text);
  text.ReplaceChars(u"-_", u'.');
  EXPECT_EQ(Text(text), u"a.b.c");
  EXPECT_EQ(Text(shared), u"a-b_c");
  // A null character as the replacement changes nothing; writing it would put a terminator inside
  // the text.
  text.ReplaceChars(u".", u'\0');
  EXPECT_EQ(Text(text), u"a.b.c");
}

TEST(StringEditTest, TokenizeTakesTheFirstTokenAndReturnsTheRest) {
  struct Case {
    const char16_t* text;
    const char16_t* token;
    const char16_t* rest;
  };
  // Leading separators are skipped and just one is consumed after the token. So ",,a,b" gives "a"
  // and "b", but "a,,b" leaves ",b", whose separator the next call would skip.
  const Case cases[] = {{u",,a,b", u"a", u"b"}, {u"a", u"a", u""}, {u",,,", u"", u""},
                        {u"a,,b", u"a", u",b"}, {u"", u"", u""},   {u"ab;c", u"ab", u"c"}};
  for (const Case& c : cases) {
    WideString text(c.text);
    // The string itself is cut down to the token, and the remainder is the return value.
    const WideString rest = text.Tokenize(WideString(u",;"));
    EXPECT_EQ(Text(text), c.token) << "text " << testing::PrintToString(std::u16string(c.text));
    EXPECT_EQ(Text(rest), c.rest);
  }
}

TEST(StringEditTest, SplitGivesEmptyItemsBetweenAdjacentSeparators) {
  struct Case {
    const char16_t* text;
    bool keepTrailingEmpty;
    std::vector<std::u16string> items;
  };
  // The flag affects only the empty item after a final separator; empty items at the front or in
  // the middle are kept either way. An empty text still gives one empty item, not none.
  const Case cases[] = {
      {u"a,,b,", false, {u"a", u"", u"b"}},
      {u"a,,b,", true, {u"a", u"", u"b", u""}},
      {u"abc", false, {u"abc"}},
      {u"", false, {u""}},
      {u",a", false, {u"", u"a"}},
      {u",", true, {u"", u""}},
  };
  for (const Case& c : cases) {
    TestStringArray array;
    // An item from earlier use, which Split must remove and not append to.
    array.items.emplace_back(u"stale");
    EXPECT_EQ(WideString(c.text).Split(array, WideString(u","), c.keepTrailingEmpty),
              int32_t(c.items.size()));
    EXPECT_EQ(array.Texts(), c.items) << testing::PrintToString(std::u16string(c.text));
  }
}

TEST(StringEditTest, CaseMappingFoldsAsciiOnly) {
  EXPECT_EQ(Text(WideString(u"MiXed \u00C9 1").ToLower()), u"mixed \u00C9 1");
  EXPECT_EQ(Text(WideString(u"MiXed \u00E9 1").ToUpper()), u"MIXED \u00E9 1");
  // The two UTF-8 bytes of U+00E9 must pass through untouched, since changing either one alone
  // would alter or break the character.
  EXPECT_EQ(Text(NarrowString("ab\xC3\xA9").ToUpper()), "AB\xC3\xA9");
}

}  // namespace
}  // namespace ZQ
