// Font text: the style escapes, runs, line splitting and wrapping, line and caret queries,
// the text's size and drawing the lines, over a measurer with fixed metrics.
#include "zq/control/FontText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/zq/RecordingRenderer.h"
#include "zq/render/GDIRenderer.h"
#include "zq/render/Renderer.h"

namespace ZQ {

// Readable failures: "(index, AARRGGBB, b i u)" and "(x, height)".
inline void PrintTo(const FontStyleChange& c, std::ostream* os) {
  char colour[16];
  std::snprintf(colour, sizeof colour, "%08X", c.color);
  *os << "(" << c.index << ", " << colour << (c.bold ? " b" : "") << (c.italic ? " i" : "")
      << (c.underline ? " u" : "") << ")";
}
inline void PrintTo(const LFontText::CaretPosition& c, std::ostream* os) {
  *os << "(" << c.x << ", " << c.height << ")";
}

}  // namespace ZQ

namespace ZQ::test {
namespace {

// Fixed metrics: a character is 7 px wide (9 in a bold font, 14 for fullwidth forms), a line
// is twice the font size high (2 more in bold).
class FixedMeasurer : public LMeasurementRenderer {
 public:
  static float Width(char16_t c, const LFont& font) {
    if (c >= 0xFF01 && c <= 0xFF60) return 14.0f;
    return (font.GetStyle() & LFont::kBold) ? 9.0f : 7.0f;
  }
  ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override {
    *height = int32_t(font.GetSize() * 2) + ((font.GetStyle() & LFont::kBold) ? 2 : 0);
    *ascent = -*height * 3 / 4;
    *descent = *height / 4;
    return S_OK;
  }
  RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                            uint32_t first, uint32_t count) override {
    const std::u16string_view chars = text.GetView();
    const size_t begin = std::min<size_t>(first, chars.size());
    const size_t end = std::min<size_t>(begin + count, chars.size());
    float x = 0, width = 0;
    for (size_t i = 0; i < begin; ++i) x += Width(chars[i], font);
    for (size_t i = begin; i < end; ++i) width += Width(chars[i], font);
    int32_t height = 0, ascent = 0, descent = 0;
    GetFontMetrics(font, &height, &ascent, &descent);
    out = RectT<float>{x, 0.0f, width, float(height)};
    return out;
  }
};

class FontTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    measurer = RCPtr<FixedMeasurer>(new FixedMeasurer());
    FixedMeasurer* m = measurer.Get();
    SetMeasurementRendererSource([m] { return static_cast<LMeasurementRenderer*>(m); });
    SetFontMetricsSource([m](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return m->GetFontMetrics(font, &h, &a, &d);
    });
    font = LFont::FindOrCreate(u"Font Text Sans", 10.0f, 0);
  }
  void TearDown() override {
    SetMeasurementRendererSource(nullptr);
    SetFontMetricsSource(nullptr);
  }
  RCPtr<LFontText> Make(const char16_t* text, bool wrap = false, int32_t width = 0,
                        int32_t height = 0) {
    RCPtr<LFontText> t(new LFontText(WideString(text), font, 0xFF000000));
    t->SetWrap(wrap);
    t->SetBoxSize(width, height);
    return t;
  }
  static std::vector<std::string> LineTexts(LFontText& text) {
    std::vector<std::string> lines;
    for (const LFontText::ParsedLine& line : text.GetLines()) {
      lines.push_back(NarrowString(line.text).GetString());
    }
    return lines;
  }

  RCPtr<FixedMeasurer> measurer;
  RCPtr<LFont> font;
};

constexpr uint32_t kInk = 0xFF000000;

FontStyleChange Change(int32_t index, uint32_t color, bool bold = false, bool italic = false,
                       bool underline = false) {
  return FontStyleChange{index, color, bold, italic, underline};
}

TEST(StyleEscapeTest, EscapeTable) {
  struct Case {
    const char16_t* source;
    const char* plain;
    std::vector<FontStyleChange> changes;
  };
  const std::vector<Case> cases = {
      {u"plain", "plain", {Change(0, kInk)}},
      {u"ab\x1b[31mcd", "abcd", {Change(0, kInk), Change(2, 0xFFFF0000)}},
      {u"\x1b[1m\x1b[3mx", "x", {Change(0, kInk, true, true)}},
      {u"\x1b[1;3mx", "x", {Change(0, kInk, true, true)}},  // every parameter counts
      {u"\x1b[1;31mx", "x", {Change(0, 0xFFFF0000, true)}},
      {u"\x1b[31;0;4mx", "x", {Change(0, kInk, false, false, true)}},
      {u"a\x1b[4mb\x1b[0mc", "abc", {Change(0, kInk), Change(1, kInk, false, false, true),
                                     Change(2, kInk)}},
      {u"\x1b[38;2;16;32;48mx", "x", {Change(0, 0xFF102030)}},
      {u"\x1b[38;2;300;256;511mx", "x", {Change(0, 0xFF2C00FF)}},  // each taken as a byte
      {u"\x1b[31m\x1b[38;5;200mx", "x", {Change(0, kInk)}},         // resets
      {u"\x1b[1ma\x1b[38;2;1;2mb", "ab", {Change(0, kInk, true), Change(1, kInk)}},
      {u"\x1b[92mx", "x", {Change(0, 0xFF80FF80)}},
      {u"\x1b[32mx", "x", {Change(0, 0xFF00FF00)}},
      {u"\x1b[1m\x1b[31mx\x1b[39my", "xy", {Change(0, 0xFFFF0000, true), Change(1, kInk)}},
      // An unknown code changes nothing, an empty one resets; each escape records a change.
      {u"a\x1b[5mb\x1b[mc", "abc", {Change(0, kInk), Change(1, kInk), Change(2, kInk)}},
      {u"\x1b[31ma\x1b[mb", "ab", {Change(0, 0xFFFF0000), Change(1, kInk)}},
      {u"\x1b[0031mx", "x", {Change(0, kInk)}},  // four digits count as 0
      {u"\x1b[1;;31mx", "x", {Change(0, 0xFFFF0000)}},  // an empty parameter is 0
      // Only 17 characters of an escape are read: the colour's last parameter is cut.
      {u"\x1b[38;2;100;100;100mx", "x", {Change(0, 0xFF646464)}},
      {u"\x1b[38;2;0100;100;100mx", "x", {Change(0, 0xFF006464)}},
      {u"\x1b[38;2;0255;0255;255mx", "x", {Change(0, 0xFF000019)}},
      {u"abc\x1b[31", "abc", {Change(0, kInk)}},
      {u"\x1b[1", "", {Change(0, kInk)}},
      {u"a\x1b[31mb\x1b[1c", "ab", {Change(0, kInk), Change(1, 0xFFFF0000)}},
      {u"a\x1b" u"b\x1b", "a\x1b" "b\x1b", {Change(0, kInk)}},
      {u"x\x1b[31m", "x", {Change(0, kInk), Change(1, 0xFFFF0000)}},
  };
  for (const Case& c : cases) {
    std::vector<FontStyleChange> changes;
    const WideString plain = ParseStyleEscapes(WideString(c.source), changes, kInk, false, false,
                                               false);
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(std::string(NarrowString(plain).GetString()), c.plain);
    EXPECT_EQ(changes, c.changes);
  }

  // The default style is the caller's: a reset returns to a bold blue default.
  std::vector<FontStyleChange> changes;
  ParseStyleEscapes(WideString(u"\x1b[31ma\x1b[0mb"), changes, 0xFF0000FF, true, false, false);
  EXPECT_EQ(changes, (std::vector<FontStyleChange>{Change(0, 0xFFFF0000, true),
                                                   Change(1, 0xFF0000FF, true)}));
}

TEST(StyleEscapeTest, ColourSets) {
  const uint32_t basic[8] = {0xFF000000, 0xFFFF0000, 0xFF00FF00, 0xFFFFFF00,
                             0xFF0000FF, 0xFFFF00FF, 0xFF00FFFF, 0xFFFFFFFF};
  const uint32_t bright[8] = {0xFF808080, 0xFFFF8080, 0xFF80FF80, 0xFFFFFF80,
                              0xFF8080FF, 0xFFFF80FF, 0xFF80FFFF, 0xFFFFFFFF};
  const FontStyleChange defaultStyle = Change(0, 0xFF123456);
  for (int32_t c = 0; c < 8; ++c) {
    FontStyleChange style = defaultStyle;
    EXPECT_TRUE(ApplyStyleEscape(std::u16string(u"3") + char16_t(u'0' + c), defaultStyle, style));
    EXPECT_EQ(style.color, basic[c]) << c;
    EXPECT_TRUE(ApplyStyleEscape(std::u16string(u"9") + char16_t(u'0' + c), defaultStyle, style));
    EXPECT_EQ(style.color, bright[c]) << c;
  }
  FontStyleChange style = defaultStyle;
  EXPECT_FALSE(ApplyStyleEscape(u"38;5;200", defaultStyle, style));
  EXPECT_FALSE(ApplyStyleEscape(u"2", defaultStyle, style));
  EXPECT_FALSE(ApplyStyleEscape(u"98", defaultStyle, style));
  EXPECT_EQ(style, defaultStyle);
}

TEST_F(FontTextTest, RunsTakeTheStyledFonts) {
  RCPtr<LFontText> text = Make(u"a\x1b[1mb\x1b[0mc");
  const LFontText::ParsedLine& whole = text->GetWholeText();
  ASSERT_EQ(whole.runs.size(), 3u);
  EXPECT_EQ(whole.runs[0].font.Get(), font.Get());
  const RCPtr<LFont> bold = LFont::FindOrCreate(u"Font Text Sans", 10.0f, LFont::kBold);
  EXPECT_EQ(whole.runs[1].font.Get(), bold.Get());
  EXPECT_EQ(whole.runs[2].font.Get(), font.Get());
  // Measured as one line: 7 + 9 + 7, the bold run's height (22) over the base font's (20).
  EXPECT_EQ(whole.width, 23.0f);
  EXPECT_EQ(whole.height, 22.0f);
  EXPECT_EQ(whole.runs[2].x, 16.0f);

  // The same text again changes nothing and keeps the layout; another text lays out again.
  EXPECT_EQ(text->GetLineCount(), 1);
  EXPECT_FALSE(text->SetText(WideString(u"a\x1b[1mb\x1b[0mc")));
  EXPECT_TRUE(text->IsLaidOut());
  EXPECT_TRUE(text->SetText(WideString(u"abc")));
  EXPECT_FALSE(text->IsLaidOut());

  // A new font rebuilds the runs; dropping it leaves runs without font that measure nothing.
  const RCPtr<LFont> large = LFont::FindOrCreate(u"Font Text Sans", 20.0f, 0);
  EXPECT_TRUE(text->SetFont(large));
  EXPECT_FALSE(text->SetFont(large));
  EXPECT_EQ(text->GetWholeText().runs.front().font.Get(), large.Get());
  EXPECT_EQ(text->GetTextSize(), (PointT<int32_t>{21, 40}));
  EXPECT_TRUE(text->SetFont(RCPtr<LFont>()));
  EXPECT_TRUE(text->GetWholeText().runs.front().font.IsNull());
  EXPECT_EQ(text->GetTextSize(), (PointT<int32_t>{0, 0}));

  // An empty text holds one run of the text colour and the font.
  RCPtr<LFontText> empty(new LFontText(WideString(), font, 0xFF336699));
  ASSERT_EQ(empty->GetWholeText().runs.size(), 1u);
  EXPECT_EQ(empty->GetWholeText().runs[0].color, 0xFF336699u);
  EXPECT_EQ(empty->GetWholeText().runs[0].font.Get(), font.Get());
  EXPECT_EQ(empty->GetLineCount(), 1);
}

TEST_F(FontTextTest, LinesAndCharacterIndexes) {
  struct Case {
    const char16_t* text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {u"", {""}},
      {u"one\ntwo", {"one", "two"}},
      {u"a\n", {"a"}},
      {u"\n", {""}},
      {u"a\n\nb", {"a", "", "b"}},
      {u"a\r\nb", {"a\r", "b"}},
  };
  for (const Case& c : cases) {
    RCPtr<LFontText> text = Make(c.text);
    EXPECT_EQ(LineTexts(*text), c.lines) << NarrowString(WideString(c.text)).GetString();
  }

  RCPtr<LFontText> two = Make(u"one\ntwo");
  EXPECT_EQ(two->GetLineStartIndex(1), 3);
  EXPECT_EQ(two->GetLineStartIndex(2), -1);
  EXPECT_EQ(two->GetLineStartIndex(-1), -1);

  // Lines of 3, 5 and 2 characters; the line feeds are not counted in the line extents.
  RCPtr<LFontText> three = Make(u"abc\nabcde\nab");
  EXPECT_EQ(three->GetLineStartIndex(2), 8);
  const int32_t expected[] = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2};
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(three->GetLineFromCharIndex(i), expected[i]) << i;
  EXPECT_EQ(three->GetLineFromCharIndex(13), -1);

  // Runs cut at the line feed: the second line starts with the style in force there.
  RCPtr<LFontText> styled = Make(u"ab\x1b[31mc\nde");
  const std::vector<LFontText::ParsedLine>& lines = styled->GetLines();
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[1].runs.size(), 1u);
  EXPECT_EQ(lines[1].runs[0].start, 0);
  EXPECT_EQ(lines[1].runs[0].length, 2);
  EXPECT_EQ(lines[1].runs[0].color, 0xFFFF0000u);
  EXPECT_EQ(lines[1].y, 20.0f);
}

TEST_F(FontTextTest, WrappingAtBreakCharacters) {
  struct Case {
    const char16_t* text;
    int32_t width;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      // "hello " is 42 px and fits below 45; "hello w" does not: the space stays on the piece.
      {u"hello world", 45, {"hello ", "world"}},
      {u"hello world", 78, {"hello world"}},
      {u"hello world", 77, {"hello ", "world"}},  // a text must end below the width
      {u"hello   \t world", 45, {"hello ", "world"}},
      {u"well-known fact", 80, {"well-known ", "fact"}},
      {u"well-known fact", 70, {"well-", "known ", "fact"}},
      {u"abcdefghij", 30, {"abcd", "efgh", "ij"}},  // no break character: what fits
      {u"abc(def", 30, {"abc", "(def"}},            // an opening bracket moves down
      {u"ab\uff08cd", 40, {"ab", "\xef\xbc\x88" "cd"}},  // a fullwidth one too
      {u"a\uff0cbc", 30, {"a\xef\xbc\x8c", "bc"}},        // a fullwidth comma ends the piece
      {u"one two\nthree four", 60, {"one two", "three ", "four"}},
  };
  for (const Case& c : cases) {
    RCPtr<LFontText> text = Make(c.text, true, c.width, 100);
    EXPECT_EQ(LineTexts(*text), c.lines)
        << NarrowString(WideString(c.text)).GetString() << " at " << c.width;
  }

  // A style that starts on the first piece carries over to the second.
  RCPtr<LFontText> styled = Make(u"hel\x1b[31mlo world", true, 45, 100);
  const std::vector<LFontText::ParsedLine>& lines = styled->GetLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].runs.front().color, 0xFFFF0000u);
  EXPECT_EQ(lines[1].runs.front().start, 0);
  EXPECT_EQ(lines[1].GetExtent(), 5);
  EXPECT_EQ(lines[0].GetExtent(), 6);

  // WrapLine gives the same pieces on its own.
  std::vector<WideString> pieces;
  styled->WrapLine(WideString(u"hello world"), 45, pieces);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(pieces[0].Equals(u"hello "));
  EXPECT_TRUE(pieces[1].Equals(u"world"));

  // Without wrap the box width does not matter.
  EXPECT_EQ(LineTexts(*Make(u"hello world", false, 10, 100)),
            (std::vector<std::string>{"hello world"}));
}

// A box narrower than one character: every piece still takes a character, so wrapping ends
// (one character a line), including pieces that start with an opening bracket.
TEST_F(FontTextTest, NarrowBoxesStillEnd) {
  struct Case {
    const char16_t* text;
    int32_t width;
    int32_t lines;
  };
  const std::vector<Case> cases = {
      {u"hello world", 1, 10},      // the space is dropped at its break
      {u"hello world", 0, 10},
      {u"hello world", -50, 10},
      {u"(((", 10, 3},              // a bracket that fits alone
      {u"\uff08\uff08\uff08", 20, 3},
      {u"\uff08\uff08\uff08", 1, 3},
      {u"a(b(c", 15, 3},
      {u"\U0001F600\U0001F600", 1, 2},  // a surrogate pair is never split
      {u"a\U0001F600", 10, 2},
  };
  for (const Case& c : cases) {
    RCPtr<LFontText> text = Make(c.text, true, c.width, 10);
    EXPECT_EQ(text->GetLineCount(), c.lines) << NarrowString(WideString(c.text)).GetString()
                                             << " at " << c.width;
  }
  RCPtr<LFontText> text = Make(u"hello world", true, 1, 10);
  EXPECT_EQ(text->GetHeightForWidth(1), 200);
  EXPECT_EQ(text->GetFont()->GetHeight(), 20);
  EXPECT_EQ(text->FindBreak(WideString(u"hello"), 1), 1);
  EXPECT_EQ(text->FindBreak(WideString(u"(x"), 10), 1);
  EXPECT_EQ(text->FindBreak(WideString(), 10), 0);
}

// Characters dropped between lines are not counted in the line extents, so the last
// characters of a text lie past every line: they answer the last line, not a run past it.
TEST_F(FontTextTest, IndexesPastTheCountedLinesAnswerTheLastLine) {
  RCPtr<LFontText> feeds = Make(u"ab\ncd");  // T = 5, the lines count 2 + 2
  EXPECT_EQ(feeds->GetLineFromCharIndex(3), 1);
  EXPECT_EQ(feeds->GetLineFromCharIndex(4), 1);
  EXPECT_EQ(feeds->GetLineFromCharIndex(5), 1);
  EXPECT_EQ(feeds->GetLineFromCharIndex(6), -1);

  RCPtr<LFontText> wrapped = Make(u"hello    world", true, 45, 100);  // "hello " + "world"
  ASSERT_EQ(wrapped->GetLineCount(), 2);
  for (uint32_t i = 11; i <= 14; ++i) EXPECT_EQ(wrapped->GetLineFromCharIndex(i), 1) << i;
}

TEST_F(FontTextTest, CaretPositions) {
  // "ab" at 7 px, then "cd" bold at 9 px; the bold font makes the line 22 high.
  RCPtr<LFontText> text = Make(u"ab\x1b[1mcd");
  const struct {
    int32_t index;
    float x;
  } cases[] = {{-1, 0}, {0, 0}, {1, 7}, {2, 14}, {3, 23}, {4, 32}, {9, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(text->GetCaretPositionInLine(0, c.index), (LFontText::CaretPosition{c.x, 22.0f}))
        << c.index;
  }
  EXPECT_EQ(text->GetCaretPositionInLine(1, 1), LFontText::CaretPosition{});
  EXPECT_EQ(text->GetCaretPositionInLine(-1, 1), LFontText::CaretPosition{});

  // On the second line of a wrapped text, measured from that line's start.
  RCPtr<LFontText> wrapped = Make(u"hello world", true, 45, 100);
  EXPECT_EQ(wrapped->GetCaretPositionInLine(1, 2), (LFontText::CaretPosition{14.0f, 20.0f}));
  EXPECT_EQ(wrapped->GetCaretPositionInLine(0, 6), (LFontText::CaretPosition{42.0f, 20.0f}));
}

TEST_F(FontTextTest, PlacementAndSizes) {
  // One 20-px line centred in a 100-px box starts at 40; right alignment moves it to the edge.
  RCPtr<LFontText> text = Make(u"abcd", false, 100, 100);
  text->SetVerticalAlignment(0.5f);
  EXPECT_FALSE(text->SetVerticalAlignment(0.5f));
  text->SetHorizontalAlignment(1.0f);
  ASSERT_EQ(text->GetLineCount(), 1);
  EXPECT_EQ(text->GetLines()[0].y, 40.0f);
  EXPECT_EQ(text->GetLines()[0].x, 72.0f);
  EXPECT_EQ(text->GetWholeText().x, 72.0f);

  // Text taller than its centred box overflows both edges.
  text->SetText(WideString(u"a\nb\nc\nd\ne\nf"));
  text->SetBoxSize(100, 60);
  ASSERT_EQ(text->GetLineCount(), 6);
  EXPECT_EQ(text->GetLines()[0].y, -30.0f);

  // Sizes of a text of two lines, widths 14 and 28.
  RCPtr<LFontText> two = Make(u"ab\nabcd", false, 10, 10);
  EXPECT_EQ(two->GetMaxLineWidth(), 28);
  EXPECT_EQ(two->GetTextSize(), (PointT<int32_t>{28, 40}));

  // The height at another width wraps there but leaves the box and its layout alone.
  RCPtr<LFontText> wrapped = Make(u"hello world", true, 200, 30);
  wrapped->SetVerticalAlignment(1.0f);
  EXPECT_EQ(wrapped->GetHeightForWidth(45), 40);
  EXPECT_EQ(wrapped->GetBoxSize(), (PointT<int32_t>{200, 30}));
  EXPECT_EQ(wrapped->GetVerticalAlignment(), 1.0f);
  ASSERT_EQ(wrapped->GetLineCount(), 1);
  EXPECT_EQ(wrapped->GetLines()[0].y, 10.0f);
  EXPECT_EQ(wrapped->GetHeightForWidth(200), 20);

  // Box sizes are limited; an unchanged box keeps the layout.
  wrapped->SetBoxSize(200, 30);
  EXPECT_TRUE(wrapped->IsLaidOut());
  wrapped->SetBoxSize(100000000, -100000000);
  EXPECT_FALSE(wrapped->IsLaidOut());
  EXPECT_EQ(wrapped->GetBoxWidth(), 8388608.0f);
  EXPECT_EQ(wrapped->GetBoxHeight(), -8388608.0f);
  // The same box beyond the limits again is no change: the layout stays.
  ASSERT_EQ(wrapped->GetLineCount(), 1);
  wrapped->SetBoxSize(100000000, -100000000);
  EXPECT_TRUE(wrapped->IsLaidOut());
  wrapped->SetBoxSize(8388608, -9000000);
  EXPECT_TRUE(wrapped->IsLaidOut());
}

TEST_F(FontTextTest, DrawsEveryRunAtItsPlace) {
  RCPtr<LFontText> text = Make(u"ab\x1b[31mcd\n\x1b[1mx", false, 100, 100);
  text->SetHorizontalAlignment(0.5f);
  RCPtr<RecordingRenderer> recording(new RecordingRenderer());
  RecordingRenderer& renderer = *recording;
  text->DrawLines(renderer, PointT<double>{0, 0});
  // Line 1 is 28 wide (x 36), line 2 is 9 wide (x 45.5, drawn at 46 and, moved by 2.5, 44).
  EXPECT_EQ(renderer.Take(), (std::vector<std::string>{"DrawText(ab,36,0,FF000000)",
                                                       "DrawText(cd,50,0,FFFF0000)",
                                                       "DrawText(x,46,20,FFFF0000)"}));
  text->DrawLines(renderer, PointT<double>{2.5, -3});
  EXPECT_EQ(renderer.Take(), (std::vector<std::string>{"DrawText(ab,34,3,FF000000)",
                                                       "DrawText(cd,48,3,FFFF0000)",
                                                       "DrawText(x,43,23,FFFF0000)"}));

  // A text without font has nothing to draw with.
  RCPtr<LFontText> bare(new LFontText(WideString(u"ab"), RCPtr<LFont>(), kInk));
  bare->DrawLines(renderer, PointT<double>{0, 0});
  EXPECT_TRUE(renderer.Take().empty());
}

// A renderer lays out the whole text it is given for every call (the 2D renderer does, its
// runs from one layout), so measuring has to hand it each line once a font, not once a run:
// a text of many bold words costs a few times its length, whatever the number of runs.
TEST_F(FontTextTest, StyledRunsAreMeasuredOnceAFont) {
  class CountingMeasurer : public FixedMeasurer {
   public:
    RectT<float>& MeasureText(RectT<float>& out, const WideString& text, const LFont& font,
                              uint32_t first, uint32_t count) override {
      laidOut += text.GetLength();
      return FixedMeasurer::MeasureText(out, text, font, first, count);
    }
    ZQRESULT MeasureTextRuns(const WideString& text, const LFont& font,
                             const std::vector<uint32_t>& runStarts,
                             std::vector<RectT<float>>& out) override {
      const int64_t before = laidOut;
      const ZQRESULT result = LMeasurementRenderer::MeasureTextRuns(text, font, runStarts, out);
      laidOut = before + text.GetLength();
      return result;
    }
    int64_t laidOut = 0;
  };
  RCPtr<CountingMeasurer> counting(new CountingMeasurer());
  CountingMeasurer* m = counting.Get();
  SetMeasurementRendererSource([m] { return static_cast<LMeasurementRenderer*>(m); });

  std::u16string source = u"plain ";
  for (int i = 0; i < 100; ++i) source += u"\x1b[0;1mbold \x1b[0;3mslant ";
  RCPtr<LFontText> text(new LFontText(WideString(source.c_str()), font, kInk));
  const int64_t length = text->GetPlainText().GetLength();
  EXPECT_LE(m->laidOut, 3 * length);
  // Each run has its own font's width: 5 bold characters at 9 px, 6 others at 7.
  const LFontText::ParsedLine& whole = text->GetWholeText();
  ASSERT_EQ(whole.runs.size(), 201u);
  EXPECT_EQ(whole.runs[1].x, 42.0f);
  EXPECT_EQ(whole.runs[1].width, 45.0f);
  EXPECT_EQ(whole.runs[2].width, 42.0f);
  EXPECT_EQ(whole.width, 42.0f + 100 * (45 + 42));
}

TEST_F(FontTextTest, WithoutMeasurerNothingHasASize) {
  // A text of no size wraps nowhere, also in a box of no width (a look's text before its
  // first size and font), instead of one character a line: without font...
  for (const int32_t width : {0, -10}) {
    RCPtr<LFontText> bare(new LFontText(WideString(u"hello world"), RCPtr<LFont>(), kInk));
    bare->SetWrap(true);
    EXPECT_EQ(bare->GetHeightForWidth(width), 0);
    EXPECT_EQ(bare->GetLineCount(), 1) << width;
  }

  // ... and without measurer.
  SetMeasurementRendererSource(nullptr);
  RCPtr<LFontText> text = Make(u"hello world", true, 45, 100);
  EXPECT_EQ(text->GetLineCount(), 1);
  EXPECT_EQ(text->GetMaxLineWidth(), 0);
  EXPECT_EQ(text->GetCaretPositionInLine(0, 3).x, 0.0f);
  for (const int32_t width : {0, -10}) {
    EXPECT_EQ(Make(u"hello world", true, width, 100)->GetLineCount(), 1) << width;
  }
}


// The 2D renderer's own metrics (the system font): wrapped lines stay inside the box, hold the
// words in order, and their carets end at their widths.
TEST(FontTextRendererTest, WrapsWithTheRenderersMetrics) {
  RCPtr<LGDIRenderer> renderer(new LGDIRenderer());
  LGDIRenderer* r = renderer.Get();
  SetMeasurementRendererSource([r] { return static_cast<LMeasurementRenderer*>(r); });
  SetFontMetricsSource([r](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
    return r->GetFontMetrics(font, &h, &a, &d);
  });
  {
    const RCPtr<LFont> font = LFont::FindOrCreate(kSystemFontFamily, kSystemFontSize, 0);
    RCPtr<LFontText> text(new LFontText(
        WideString(u"The quick brown fox jumps over the \x1b[1mlazy\x1b[0m dog, then naps."), font,
        kInk));
    text->SetWrap(true);
    text->SetBoxSize(90, 200);
    const std::vector<LFontText::ParsedLine>& lines = text->GetLines();
    ASSERT_GE(lines.size(), 3u);
    std::u16string joined;
    float height = 0;
    for (const LFontText::ParsedLine& line : lines) {
      EXPECT_LE(line.width, 90.0f) << NarrowString(line.text).GetString();
      EXPECT_GT(line.width, 0.0f);
      EXPECT_EQ(text->GetCaretPosition(line, line.text.GetLength()).x, line.width);
      joined += line.text.GetView();
      height += line.height;
    }
    EXPECT_EQ(NarrowString(WideString(joined.c_str())).GetString(),
              std::string("The quick brown fox jumps over the lazy dog, then naps."));
    EXPECT_EQ(text->GetHeightForWidth(90), int32_t(height));
    EXPECT_EQ(height, float(lines.size()) * float(font->GetHeight()));

    // A bold run measures wider than the same letters in the regular font.
    RCPtr<LFontText> mixed(new LFontText(WideString(u"mm\x1b[1mmm"), font, kInk));
    const LFontText::ParsedLine& whole = mixed->GetWholeText();
    ASSERT_EQ(whole.runs.size(), 2u);
    EXPECT_GT(whole.runs[1].width, whole.runs[0].width);
    EXPECT_EQ(whole.runs[1].x, whole.runs[0].width);
  }
  SetMeasurementRendererSource(nullptr);
  SetFontMetricsSource(nullptr);
}

}  // namespace
}  // namespace ZQ::test
