// FontText.h: ZQ::LFontText, the label text of a look and of text controls: the text as set
// (which may carry inline style escapes), the plain text with its style runs, and the text
// laid out into lines inside a box, each run measured by the measurement renderer.
//
// Style escapes are a subset of the SGR sequences of terminals: ESC "[", up to five decimal
// parameters separated by any non-digit character, and a closing "m". Bold, italic,
// underline, eight basic and eight bright colours and 24-bit colours are understood; other
// codes are ignored, and an escape without its "m" cuts the text there. Texts come from
// skins, so every parse and layout is bounded by the text's length whatever it holds.
//
// The layout is lazy: changing the text, the font, the box, wrap or an alignment drops the
// lines, and the next query (line count, caret, size, drawing) lays the text out again.
// Lines are split at line feeds and, with wrap on, broken to the box width after a break
// character (space, dashes, fullwidth punctuation); every wrapped piece holds at least one
// character, so a box narrower than one character still ends, one character a line.
//
// Measuring goes through the measurement renderer that the application installs with
// SetMeasurementRendererSource (the renderer of its first root window). Without one, or
// without a font, runs measure as empty and lines have no width.
//
// User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "zq/base/RefCountedObject.h"
#include "zq/base/StringT.h"
#include "zq/render/Font.h"
#include "zq/render/RenderTypes.h"

namespace ZQ {

class LMeasurementRenderer;
class LRenderer;

// The escape character that starts a style escape, and three fixed escapes for code that
// composes styled text.
inline constexpr char16_t kStyleEscape = u'\x1b';
inline constexpr char16_t kStyleBoldEscape[] = u"\x1b[1m";
inline constexpr char16_t kStyleItalicEscape[] = u"\x1b[3m";
inline constexpr char16_t kStyleBoldItalicEscape[] = u"\x1b[1;3m";

// The style in force from one character of the plain text on.
struct FontStyleChange {
  int32_t index = 0;            // character index in the plain text
  uint32_t color = 0xFF000000;  // 0xAARRGGBB
  bool bold = false;
  bool italic = false;
  bool underline = false;

  // LFont style bits: bold 1, italic 2, underline 4.
  int32_t GetStyleBits() const;
  bool operator==(const FontStyleChange&) const = default;
};

// The plain text of `source` (escapes removed) with the style changes of its escapes in
// `changes` (cleared first; always one at index 0, in rising index order, consecutive escapes
// collapsed into one change). The default style applies before the first escape and after
// a reset.
WideString ParseStyleEscapes(const WideString& source, std::vector<FontStyleChange>& changes,
                             uint32_t defaultColor, bool bold, bool italic, bool underline);

// Applies one escape to `current`: `sequence` is what stands between ESC "[" and "m". Only
// its first 17 characters are read. A first parameter of 38 is a 24-bit colour (38;2;r;g;b);
// otherwise each parameter applies in turn. False when a code was not understood (it changes
// nothing) or a 24-bit colour was malformed (the current style returns to the default).
bool ApplyStyleEscape(std::u16string_view sequence, const FontStyleChange& defaultStyle,
                      FontStyleChange& current);

// The colours of the basic (c = 0..7, codes 30..37) and bright (codes 90..97) sets.
uint32_t BasicStyleColor(int32_t c);
uint32_t BrightStyleColor(int32_t c);

// The characters after which a line may break, in their fixed order.
const std::vector<char16_t>& GetBreakCharacters();

// Where text is measured: the application installs a function answering its measurement
// renderer (null while it has none). An empty function removes it.
using MeasurementRendererSource = std::function<LMeasurementRenderer*()>;
void SetMeasurementRendererSource(MeasurementRendererSource source);
// The installed source's renderer, or null.
LMeasurementRenderer* GetMeasurementRenderer();

class LFontText : public virtual LRefCountedObject {
 public:
  // A run of one style within a line (or within the plain text, for the whole-text runs).
  struct FontAtIndex {
    int32_t start = 0;  // first character
    int32_t length = 0;
    uint32_t color = 0xFF000000;  // 0xAARRGGBB
    RCPtr<LFont> font;            // null: none
    float x = 0, y = 0, width = 0, height = 0;  // inside the line, after measuring

    int32_t GetEnd() const { return start + length; }
  };

  // One line: its text, its runs (the first starts at 0), and its place in the box.
  struct ParsedLine {
    WideString text;
    std::vector<FontAtIndex> runs{FontAtIndex{}};
    float x = 0, y = 0, width = 0, height = 0;

    // The characters the runs cover: the end of the last run (0 without runs).
    int32_t GetExtent() const;
  };

  struct CaretPosition {
    float x = 0;
    float height = 0;
    bool operator==(const CaretPosition&) const = default;
  };

  // An empty text without font, with `color`, then SetFont(font) and SetText(text).
  LFontText(const WideString& text, const RCPtr<LFont>& font, uint32_t color);
  ~LFontText() override;

  // False when `text` equals the current source text (nothing done); otherwise parses the
  // escapes, rebuilds the runs, measures the whole text as one line and answers true.
  bool SetText(const WideString& text);
  // True when the font changed (the runs are rebuilt with it).
  bool SetFont(const RCPtr<LFont>& font);
  // Each value limited to -8388608 .. 8388608; the lines are dropped when the box changes.
  void SetBoxSize(int32_t width, int32_t height);
  // Each true when the value changed (the lines are then dropped).
  bool SetWrap(bool wrap);
  bool SetHorizontalAlignment(float alignment);  // 0 left, 0.5 centre, 1 right
  bool SetVerticalAlignment(float alignment);    // 0 top, 0.5 centre, 1 bottom

  const WideString& GetSourceText() const { return m_sourceText; }
  const WideString& GetPlainText() const { return m_wholeText.text; }
  // The plain text, the runs of the whole plain text, and the rectangle of the laid-out lines.
  const ParsedLine& GetWholeText() const { return m_wholeText; }
  const RCPtr<LFont>& GetFont() const { return m_font; }
  uint32_t GetColor() const { return m_color; }
  bool GetWrap() const { return m_wrap; }
  float GetHorizontalAlignment() const { return m_horizontalAlignment; }
  float GetVerticalAlignment() const { return m_verticalAlignment; }
  float GetBoxWidth() const { return m_boxWidth; }
  float GetBoxHeight() const { return m_boxHeight; }
  // The box rounded half away from zero.
  PointT<int32_t> GetBoxSize() const;
  // Whether lines are laid out (no change since the last layout).
  bool IsLaidOut() const { return !m_lines.empty(); }

  // Lays out when needed; the lines in order (at least one), valid until the next change.
  int32_t GetLineCount();
  const std::vector<ParsedLine>& GetLines();
  // The line holding plain-text character `index`; the last line for the text's length and
  // for characters dropped at the end of lines; -1 beyond the text.
  int32_t GetLineFromCharIndex(uint32_t index);
  // The plain-text index of the line's first character, counting only the characters the
  // lines hold (not the line feeds nor the spaces dropped at wrapped breaks); -1 for a line
  // at or beyond the count.
  int32_t GetLineStartIndex(int32_t line);
  // The widest line, rounded up.
  int32_t GetMaxLineWidth();
  // The text's height at `width` (wrapping at it when wrap is on), rounded up; the box is
  // left as it was.
  int32_t GetHeightForWidth(int32_t width);
  // The laid-out text's width and height, rounded half away from zero.
  PointT<int32_t> GetTextSize();
  // The caret before character `index` of line `line`: x inside the line and the line's
  // height; (0, 0) for a line that does not exist.
  CaretPosition GetCaretPositionInLine(int32_t line, int32_t index);
  CaretPosition GetCaretPosition(const ParsedLine& line, int32_t index) const;

  // Draws every run of every line with the renderer's DrawText at (line x + run x - offset x,
  // line y - offset y) rounded half away from zero, in the run's colour; runs without font
  // or characters are skipped. The caller sets the origin and clip (the text box's top-left).
  void DrawLines(LRenderer& renderer, const PointT<double>& offset);

  // The layout steps, public for the look and for tests.
  // Runs of `runs` cut to the characters [start, start + length), moved to start at 0. The
  // runs follow one another, each starting where the one before ends (as the runs of a text
  // and of its lines do).
  static void ExtractRuns(const std::vector<FontAtIndex>& runs, int32_t start, int32_t length,
                          std::vector<FontAtIndex>& out);
  // The pieces of `text` broken to `width` (at least one character each).
  void WrapLine(const WideString& text, int32_t width, std::vector<WideString>& pieces) const;
  // How many leading characters of `text` go on a line of `width` (at least one, when the
  // text is not empty).
  int32_t FindBreak(const WideString& text, int32_t width) const;
  // Measures the line's runs, packs them from x 0 and sets the line's size.
  void MeasureLine(ParsedLine& line) const;

 private:
  void ResetWholeText(const RCPtr<LFont>& font);
  void DropLines() { m_lines.clear(); }
  void LayOut();
  void PositionLines();
  float MeasureRight(const WideString& text, int32_t count) const;

  WideString m_sourceText;
  ParsedLine m_wholeText;
  RCPtr<LFont> m_font;
  uint32_t m_color = 0xFF000000;
  float m_horizontalAlignment = 0;
  float m_verticalAlignment = 0;
  bool m_wrap = false;
  float m_boxWidth = 0;
  float m_boxHeight = 0;
  std::vector<ParsedLine> m_lines;  // empty: not laid out
};

}  // namespace ZQ
