// Characters independent of the locale: general categories from the generated table, what a
// user may type, white space, and the boundaries of user-perceived characters in UTF-16.
#include "zq/base/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ZQ::Unicode {
namespace {

// Table-driven checks of single code points and of positions in UTF-16 text. The boundary test
// writes down one list of offsets for each text and derives from it the expected answers of all
// the position functions at every offset, so those functions are held to agree with each other as
// well as with the list. Offsets count UTF-16 units, not code points, and include both ends of the
// text.
TEST(UnicodeTest, CategoriesAndTyping) {
  struct Case {
    char32_t c;
    Category category;
    bool typable;
    bool space;
  };
  // In these rows controls, surrogates, unassigned code points and the line and paragraph
  // separators are not typable, while private-use and format characters are. Space is a separate
  // question: a tab is space but not typable, U+00A0 is both. 0x110000 lies past the last code
  // point and must read as unassigned.
  const Case cases[] = {
      {0x0000, Category::Cc, false, false},   {0x0009, Category::Cc, false, true},
      {0x0041, Category::Lu, true, false},    {0x00DF, Category::Ll, true, false},
      {0x00E9, Category::Ll, true, false},    {0x00A0, Category::Zs, true, true},
      {0x007F, Category::Cc, false, false},   {0x0085, Category::Cc, false, true},
      {0x0301, Category::Mn, true, false},    {0x0378, Category::Cn, false, false},
      {0x05D0, Category::Lo, true, false},    {0x05B8, Category::Mn, true, false},
      {0x0600, Category::Cf, true, false},    {0x0915, Category::Lo, true, false},
      {0x093F, Category::Mc, true, false},    {0x200D, Category::Cf, true, false},
      {0x2028, Category::Zl, false, true},    {0x2029, Category::Zp, false, true},
      {0x3000, Category::Zs, true, true},     {0x8A9E, Category::Lo, true, false},
      {0xAC00, Category::Lo, true, false},    {0xD800, Category::Cs, false, false},
      {0xDFFF, Category::Cs, false, false},   {0xE000, Category::Co, true, false},
      {0xFDD0, Category::Cn, false, false},   {0xFFFD, Category::So, true, false},
      {0xFFFF, Category::Cn, false, false},   {0x1F1E9, Category::So, true, false},
      {0x1F3FB, Category::Sk, true, false},   {0x1F600, Category::So, true, false},
      {0x20000, Category::Lo, true, false},   {0xE0041, Category::Cf, true, false},
      {0x10FFFD, Category::Co, true, false},  {0x10FFFF, Category::Cn, false, false},
      {0x110000, Category::Cn, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(int(GetCategory(c.c)), int(c.category)) << std::hex << uint32_t(c.c);
    EXPECT_EQ(IsTypable(c.c), c.typable) << std::hex << uint32_t(c.c);
    EXPECT_EQ(IsSpace(c.c), c.space) << std::hex << uint32_t(c.c);
  }
  EXPECT_STRNE(CategoryVersion(), "");
}

TEST(UnicodeTest, CharacterBoundaries) {
  struct Case {
    const char* what;
    std::u16string text;
    std::vector<size_t> boundaries;
  };
  const Case cases[] = {
      {"empty", u"", {0}},
      {"plain letters", u"ab", {0, 1, 2}},
      {"a surrogate pair is one character", u"a\U0001F600b", {0, 1, 3, 4}},
      {"combining marks stay with their base", u"e\u0301\u0323x", {0, 3, 4}},
      {"a mark at the start stands alone", u"\u0301a", {0, 1, 2}},
      {"a mark after a control stands alone", u"\n\u0301", {0, 1, 2}},
      {"CR LF is one character", u"a\r\nb", {0, 1, 3, 4}},
      {"LF CR is two", u"\n\r", {0, 1, 2}},
      {"Hebrew points join their letter", u"\u05E9\u05C1\u05B8\u05DC", {0, 3, 4}},
      {"Devanagari spacing marks join", u"\u0915\u093F\u0916", {0, 2, 3}},
      {"emoji modifier and variation selector", u"\U0001F44D\U0001F3FD\u263A\uFE0F", {0, 4, 6}},
      {"emoji joined by ZERO WIDTH JOINER",
       u"\U0001F468\u200D\U0001F469\u200D\U0001F467x",
       {0, 8, 9}},
      {"a joiner after a letter joins it, the next letter does not", u"a\u200Db", {0, 2, 3}},
      {"flags pair regional indicators",
       u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE",
       {0, 4, 8, 10}},
      {"Hangul jamo make syllables", u"\u1100\u1161\u11A8\uAC00\u11A8\uAC01\u11A8", {0, 3, 5, 7}},
      {"unpaired surrogates stand alone, marks do not join them",
       u"\xD800\u0301\xDC00"
       u"a",
       {0, 1, 2, 3, 4}},
      {"tag characters join a flag base", u"\U0001F3F4\U000E0067\U000E0062\U000E007F", {0, 8}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterBoundaries(c.text), c.boundaries) << c.what;
    // The list holds both ends, so n boundaries enclose n - 1 characters; empty text has one
    // boundary and no characters.
    EXPECT_EQ(CountCharacters(c.text), c.boundaries.size() - 1) << c.what;
    // Every unit offset: the neighbouring boundaries agree with the list.
    for (size_t i = 0; i <= c.text.size(); ++i) {
      // The starting values are the answers at the ends: nothing lies before 0 or after the size,
      // so the functions stay there.
      size_t before = 0, after = c.text.size(), prev = 0, next = c.text.size();
      bool on = false;
      for (size_t b : c.boundaries) {
        // The list ascends, so the last match is the nearest one. At a boundary CharacterStart
        // stays put while PreviousCharacter moves: for boundaries 0, 1, 3, 4 and offset 3, before
        // is 3 and prev is 1.
        if (b <= i) before = b;
        if (b < i) prev = b;
        on = on || b == i;
      }
      // Walks down so that the last match is the smallest; testing before decrementing lets k
      // reach index 0 without wrapping.
      for (size_t k = c.boundaries.size(); k-- > 0;) {
        if (c.boundaries[k] >= i) after = c.boundaries[k];
        if (c.boundaries[k] > i) next = c.boundaries[k];
      }
      EXPECT_EQ(IsCharacterBoundary(c.text, i), on) << c.what << " at " << i;
      EXPECT_EQ(CharacterStart(c.text, i), before) << c.what << " at " << i;
      EXPECT_EQ(CharacterEnd(c.text, i), after) << c.what << " at " << i;
      EXPECT_EQ(PreviousCharacter(c.text, i), prev) << c.what << " at " << i;
      EXPECT_EQ(NextCharacter(c.text, i), next) << c.what << " at " << i;
    }
  }
}

TEST(UnicodeTest, Utf16CodePoints) {
  // Unit offsets: 0 is "a", 1 and 2 the pair, 3 a lone low half, 4 a lone high half.
  const std::u16string text = u"a\U0001F600\xDC00\xD800";
  size_t units = 0;
  EXPECT_EQ(CodePointAt(text, 1, &units), U'\U0001F600');
  EXPECT_EQ(units, 2u);
  // CodePointAt does not step back to the start of a pair; it reads from the offset it is given.
  EXPECT_EQ(CodePointAt(text, 2), char32_t(0xDE00)) << "the low half alone";
  EXPECT_EQ(CodePointAt(text, 3, &units), char32_t(0xDC00));
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(CodePointAt(text, 4, &units), char32_t(0xD800)) << "a high half at the end";
  std::u16string out;
  // 0x110000 is out of range and must add nothing, so the expected text ends with the emoji.
  for (char32_t c : {U'x', U'\u05D0', U'\U0001F600', char32_t(0x110000)}) AppendUtf16(out, c);
  EXPECT_EQ(out, u"x\u05D0\U0001F600");
  EXPECT_EQ(Utf16Length(U'\U0010FFFF'), 2u);
}

}  // namespace
}  // namespace ZQ::Unicode
