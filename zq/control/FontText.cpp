#include "zq/control/FontText.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "zq/control/Geometry.h"
#include "zq/render/Renderer.h"
#include "zq/system/ColorF.h"

namespace ZQ {

namespace {

constexpr int32_t kStyleBits = LFont::kBold | LFont::kItalic | LFont::kUnderline;
// Box sizes are kept within the range where every whole number is a float.
constexpr float kBoxLimit = 8388608.0f;
// Characters of an escape that are read for its parameters.
constexpr size_t kEscapeReadLength = 17;
constexpr size_t kMaxEscapeParameters = 5;

MeasurementRendererSource& Source() {
  static MeasurementRendererSource source;
  return source;
}

WideString MakeString(std::u16string_view text) {
  WideString result;
  if (!text.empty()) result.Assign(text.data(), int32_t(text.size()));
  return result;
}

float LimitBox(float value) {
  if (std::isnan(value)) return 0.0f;
  return std::clamp(value, -kBoxLimit, kBoxLimit);
}

// A measured value a renderer may have spoilt (NaN, infinite) counts as 0.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

int32_t CeilToInt32(double value) {
  if (std::isnan(value)) return 0;
  const double up = std::ceil(value);
  if (up <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  if (up >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  return int32_t(up);
}

bool IsBreakCharacter(char16_t c) {
  switch (c) {
    case u' ':
    case u'-':
    case 0x2010:
    case 0x2012:
    case 0x2013:
    case 0x2014:
    case 0x2E3A:
    case 0x2E3B:
    case 0xFE63:
      return true;
    default:
      return (c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
             (c >= 0xFF5B && c <= 0xFF60);
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

bool IsTrimmedAtBreak(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

struct Piece {
  int32_t start;
  int32_t length;
};

// The pieces of a line broken to `width`, as start and length within the line: each piece
// after the first starts past the spaces, tabs and line ends that followed the previous one.
void BreakPieces(const LFontText& text, const WideString& line, int32_t width,
                 std::vector<Piece>& pieces) {
  pieces.clear();
  const int32_t length = line.GetLength();
  const std::u16string_view chars = line.GetView();
  int32_t start = 0;
  for (;;) {
    const WideString rest = start == 0 ? line : line.Mid(start);
    const int32_t restLength = length - start;
    int32_t n = std::clamp(text.FindBreak(rest, width), 0, restLength);
    if (n == 0 && restLength > 0) n = 1;  // every piece takes at least one character
    // A character written as a surrogate pair stays whole on one piece.
    if (n < restLength && IsHighSurrogate(chars[size_t(start + n - 1)]) &&
        IsLowSurrogate(chars[size_t(start + n)])) {
      n += n > 1 ? -1 : 1;
    }
    pieces.push_back({start, n});
    int32_t next = start + n;
    while (next < length && IsTrimmedAtBreak(chars[size_t(next)])) ++next;
    if (next >= length) return;
    start = next;
  }
}

}  // namespace

int32_t FontStyleChange::GetStyleBits() const {
  return (bold ? LFont::kBold : 0) | (italic ? LFont::kItalic : 0) |
         (underline ? LFont::kUnderline : 0);
}

uint32_t BasicStyleColor(int32_t c) {
  const uint32_t red = (c & 1) ? 0xFF : 0x00;
  const uint32_t green = (c & 2) ? 0xFF : 0x00;
  const uint32_t blue = (c & 4) ? 0xFF : 0x00;
  return 0xFF000000u + red * 65536u + green * 256u + blue;
}

uint32_t BrightStyleColor(int32_t c) {
  const uint32_t red = (c & 1) ? 0xFF : 0x80;
  const uint32_t green = (c & 2) ? 0xFF : 0x80;
  const uint32_t blue = (c & 4) ? 0xFF : 0x80;
  return 0xFF000000u + red * 65536u + green * 256u + blue;
}

bool ApplyStyleEscape(std::u16string_view sequence, const FontStyleChange& defaultStyle,
                      FontStyleChange& current) {
  sequence = sequence.substr(0, std::min(sequence.size(), kEscapeReadLength));
  // Every non-digit separates two parameters; an empty parameter is 0, and so is one of more
  // than three digits. Parameters after the fifth are not read.
  int32_t parameters[kMaxEscapeParameters] = {};
  int32_t digits[kMaxEscapeParameters] = {};
  size_t count = 1;
  for (const char16_t c : sequence) {
    if (c >= u'0' && c <= u'9') {
      const size_t i = count - 1;
      if (++digits[i] <= 3) parameters[i] = parameters[i] * 10 + int32_t(c - u'0');
    } else {
      if (count == kMaxEscapeParameters) break;
      ++count;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (digits[i] > 3) parameters[i] = 0;
  }

  const int32_t index = current.index;
  bool understood = true;
  if (parameters[0] == 38) {
    // A 24-bit colour: 38;2;red;green;blue, exactly.
    if (count != 5 || parameters[1] != 2) {
      current = defaultStyle;
      understood = false;
    } else {
      current.color = 0xFF000000u + uint32_t(parameters[2] & 0xFF) * 65536u +
                      uint32_t(parameters[3] & 0xFF) * 256u + uint32_t(parameters[4] & 0xFF);
    }
  } else {
    // Every parameter in turn, so that "1;3" is bold italic and "1;31" bold red.
    for (size_t i = 0; i < count; ++i) {
      const int32_t code = parameters[i];
      if (code == 0 || code == 39) {
        current = defaultStyle;
      } else if (code == 1) {
        current.bold = true;
      } else if (code == 3) {
        current.italic = true;
      } else if (code == 4) {
        current.underline = true;
      } else if (code >= 30 && code <= 37) {
        current.color = BasicStyleColor(code - 30);
      } else if (code >= 90 && code <= 97) {
        current.color = BrightStyleColor(code - 90);
      } else if (code == 38) {  // a colour that does not come first is malformed
        current = defaultStyle;
        understood = false;
      } else {
        understood = false;
      }
    }
  }
  current.index = index;
  return understood;
}

WideString ParseStyleEscapes(const WideString& source, std::vector<FontStyleChange>& changes,
                             uint32_t defaultColor, bool bold, bool italic, bool underline) {
  changes.clear();
  const FontStyleChange defaultStyle{0, defaultColor, bold, italic, underline};
  const std::u16string_view text = source.GetView();
  static constexpr char16_t kIntroducer[] = {kStyleEscape, u'['};
  const std::u16string_view introducer(kIntroducer, 2);

  const size_t first = text.find(introducer);
  if (first == std::u16string_view::npos) {
    changes.push_back(defaultStyle);
    return source;
  }
  if (text.find(u'm', first + 2) == std::u16string_view::npos) {
    changes.push_back(defaultStyle);
    return MakeString(text.substr(0, first));
  }

  std::u16string plain;
  plain.reserve(text.size());
  FontStyleChange current = defaultStyle;
  // The style in force from the current end of the plain text on; a change at the same index
  // as the last one replaces it, so consecutive escapes make one change.
  const auto record = [&] {
    current.index = int32_t(plain.size());
    if (!changes.empty() && changes.back().index == current.index) {
      changes.back() = current;
    } else {
      changes.push_back(current);
    }
  };
  record();
  size_t position = 0;
  for (;;) {
    const size_t escape = text.find(introducer, position);
    if (escape == std::u16string_view::npos) {
      plain.append(text.substr(position));
      break;
    }
    plain.append(text.substr(position, escape - position));
    const size_t end = text.find(u'm', escape + 2);
    if (end == std::u16string_view::npos) break;  // an unterminated escape cuts the text
    ApplyStyleEscape(text.substr(escape + 2, end - escape - 2), defaultStyle, current);
    record();
    position = end + 1;
  }
  return MakeString(plain);
}

const std::vector<char16_t>& GetBreakCharacters() {
  static const std::vector<char16_t> characters = [] {
    std::vector<char16_t> list = {u' ',   0x2012, 0x2013, 0x2014, 0x2E3A,
                                  0x2E3B, u'-',   0x2010, 0xFE63};
    for (char16_t c = 0xFF01; c <= 0xFF20; ++c) list.push_back(c);
    for (char16_t c = 0xFF3B; c <= 0xFF40; ++c) list.push_back(c);
    for (char16_t c = 0xFF5B; c <= 0xFF60; ++c) list.push_back(c);
    return list;
  }();
  return characters;
}

void SetMeasurementRendererSource(MeasurementRendererSource source) {
  Source() = std::move(source);
}

LMeasurementRenderer* GetMeasurementRenderer() {
  const MeasurementRendererSource& source = Source();
  return source ? source() : nullptr;
}

int32_t LFontText::ParsedLine::GetExtent() const { return runs.empty() ? 0 : runs.back().GetEnd(); }

LFontText::LFontText(const WideString& text, const RCPtr<LFont>& font, uint32_t color)
    : m_color(color) {
  GetBreakCharacters();
  SetFont(font);
  SetText(text);
}

LFontText::~LFontText() = default;

void LFontText::ResetWholeText(const RCPtr<LFont>& font) {
  m_wholeText = ParsedLine{};
  m_wholeText.runs.front().color = m_color;
  m_wholeText.runs.front().font = font;
}

bool LFontText::SetText(const WideString& text) {
  if (text.Equals(m_sourceText)) return false;
  m_wholeText = ParsedLine{};
  DropLines();
  m_sourceText = text;

  const int32_t baseStyle = m_font ? m_font->GetStyle() : 0;
  std::vector<FontStyleChange> changes;
  m_wholeText.text = ParseStyleEscapes(text, changes, m_color, (baseStyle & LFont::kBold) != 0,
                                       (baseStyle & LFont::kItalic) != 0,
                                       (baseStyle & LFont::kUnderline) != 0);
  const int32_t length = m_wholeText.text.GetLength();
  m_wholeText.runs.clear();
  m_wholeText.runs.reserve(changes.size());
  for (size_t k = 0; k < changes.size(); ++k) {
    const FontStyleChange& change = changes[k];
    FontAtIndex run;
    run.start = change.index;
    run.length = (k + 1 < changes.size() ? changes[k + 1].index : length) - change.index;
    run.color = change.color;
    const int32_t bits = change.GetStyleBits();
    if (m_font && bits != (baseStyle & kStyleBits)) {
      run.font = LFont::FindOrCreate(m_font->GetFamily(), m_font->GetSize(),
                                     (baseStyle & ~kStyleBits) | bits);
    } else {
      run.font = m_font;
    }
    m_wholeText.runs.push_back(std::move(run));
  }
  MeasureLine(m_wholeText);
  return true;
}

bool LFontText::SetFont(const RCPtr<LFont>& font) {
  const bool changed = font.Get() != m_font.Get();
  if (changed) {
    DropLines();
    if (m_sourceText.IsEmpty()) {
      ResetWholeText(m_font);
      m_font = font;
    } else {
      const WideString text = m_sourceText;
      m_sourceText = WideString();
      m_font = font;
      SetText(text);
    }
  }
  if (m_sourceText.IsEmpty() || m_wholeText.text.IsEmpty()) ResetWholeText(m_font);
  return changed;
}

PointT<int32_t> LFontText::GetBoxSize() const {
  return {RoundToInt32(m_boxWidth), RoundToInt32(m_boxHeight)};
}

void LFontText::SetBoxSize(int32_t width, int32_t height) {
  // Compared once limited: a box beyond the limits, set again, is the box the text holds.
  const float boxWidth = LimitBox(float(width));
  const float boxHeight = LimitBox(float(height));
  if (boxWidth == m_boxWidth && boxHeight == m_boxHeight) return;
  m_boxWidth = boxWidth;
  m_boxHeight = boxHeight;
  DropLines();
}

bool LFontText::SetWrap(bool wrap) {
  if (wrap == m_wrap) return false;
  m_wrap = wrap;
  DropLines();
  return true;
}

bool LFontText::SetHorizontalAlignment(float alignment) {
  if (alignment == m_horizontalAlignment) return false;
  m_horizontalAlignment = alignment;
  DropLines();
  return true;
}

bool LFontText::SetVerticalAlignment(float alignment) {
  if (alignment == m_verticalAlignment) return false;
  m_verticalAlignment = alignment;
  DropLines();
  return true;
}

void LFontText::ExtractRuns(const std::vector<FontAtIndex>& runs, int32_t start, int32_t length,
                            std::vector<FontAtIndex>& out) {
  out.clear();
  const int32_t end = start + length;
  bool first = true;
  // The runs that end before the piece are skipped at once: a text of many styled lines cuts
  // the runs for every line, and walking them from the first would cost lines times runs.
  const size_t skipped = size_t(
      std::partition_point(runs.begin(), runs.end(),
                           [start](const FontAtIndex& run) { return run.GetEnd() < start; }) -
      runs.begin());
  for (size_t i = skipped; i < runs.size(); ++i) {
    const FontAtIndex& run = runs[i];
    if (run.start > end) break;
    if (run.GetEnd() < start) continue;
    if (run.GetEnd() == start && length > 0) {
      // A run ending where the piece starts lends its style only to a gap before the next.
      if (i + 1 < runs.size() && runs[i + 1].start > start) {
        FontAtIndex copy = run;
        copy.start = 0;
        copy.length = std::min(runs[i + 1].start, end) - start;
        out.push_back(std::move(copy));
        first = false;
      }
      continue;
    }
    FontAtIndex copy = run;
    if (first) {
      copy.start = 0;
      copy.length = std::clamp(run.GetEnd() - start, 0, length);
      first = false;
    } else {
      copy.start = std::max(run.start - start, 0);
      copy.length = std::max(std::min(run.GetEnd(), end) - std::max(run.start, start), 0);
    }
    out.push_back(std::move(copy));
  }
}

float LFontText::MeasureRight(const WideString& text, int32_t count) const {
  LMeasurementRenderer* renderer = GetMeasurementRenderer();
  if (renderer == nullptr || !m_font || count <= 0) return 0.0f;
  // The prefix alone: a renderer lays out the whole text it is given, and the rest of a long
  // line would otherwise be laid out again for every character tried.
  RectT<float> rect;
  const WideString prefix = count < text.GetLength() ? text.Mid(0, count) : text;
  renderer->MeasureText(rect, prefix, *m_font, 0, uint32_t(count));
  return Finite(rect.x + rect.width);
}

int32_t LFontText::FindBreak(const WideString& text, int32_t width) const {
  const int32_t length = text.GetLength();
  if (length == 0) return 0;
  // Without a font or a measurer the text has no size: it fits any box, even one of no width.
  if (!m_font || GetMeasurementRenderer() == nullptr) return length;
  // The number of leading characters whose right edge stays below the width. Prefixes only
  // grow, so the count is searched: doubling prefixes until one reaches the width (or the
  // whole text fits), then halving between the last that fitted and it. That is the count
  // that trying one more character at a time finds, in O(log n) measurements of the prefix
  // instead of n, and a long line is never measured whole for each of its pieces.
  const float limit = float(width);
  const auto fits = [&](int32_t count) { return MeasureRight(text, count) < limit; };
  int32_t fitting = 0;
  if (fits(1)) {
    int32_t low = 1;  // fits
    int32_t high = 2;
    while (high < length && fits(high)) {
      low = high;
      high = high > length / 2 ? length : high * 2;
    }
    if (high >= length) {
      if (fits(length)) return length;
      high = length;  // reaches the width
    }
    while (high - low > 1) {
      const int32_t middle = low + (high - low) / 2;
      if (fits(middle)) {
        low = middle;
      } else {
        high = middle;
      }
    }
    fitting = low;
  }
  // Not even one character fits: the piece still takes one, so wrapping always advances.
  if (fitting == 0) return 1;

  const std::u16string_view chars = text.GetView();
  const int32_t last = fitting - 1;
  int32_t position = last;
  bool found = false;
  for (int32_t i = last; i >= 0; --i) {
    if (IsBreakCharacter(chars[size_t(i)])) {
      position = i;
      found = true;
      break;
    }
  }
  const char16_t c = chars[size_t(position)];
  int32_t result = position + 1;  // the break character ends the piece
  if (found && (c == 0xFF08 || c == 0xFF3B || c == 0xFF5B)) {
    result = position;  // an opening bracket starts the next piece
  } else if (!found && (c == 0xFF08 || c == u'[' || c == u'(' || c == u'{')) {
    result = position;
  }
  // A bracket at the very start would leave the piece empty: take what fits instead.
  if (result < 1) result = fitting;
  return result;
}

void LFontText::WrapLine(const WideString& text, int32_t width,
                         std::vector<WideString>& pieces) const {
  std::vector<Piece> parts;
  BreakPieces(*this, text, width, parts);
  pieces.clear();
  if (parts.size() == 1 && parts.front().length == text.GetLength()) {
    pieces.push_back(text);
    return;
  }
  for (const Piece& part : parts) pieces.push_back(text.Mid(part.start, part.length));
}

void LFontText::MeasureLine(ParsedLine& line) const {
  line.x = 0;
  line.y = 0;
  line.width = 0;
  line.height = 0;
  const int32_t length = line.text.GetLength();
  if (line.runs.empty()) {
    FontAtIndex run;
    run.length = length;
    run.color = m_color;
    run.font = m_font;
    line.runs.push_back(std::move(run));
  }
  for (FontAtIndex& run : line.runs) {
    run.x = run.y = run.width = run.height = 0;
  }

  const RCPtr<LFont> firstFont = line.runs.front().font;
  float height = firstFont ? float(std::max(firstFont->GetHeight(), 0)) : 0.0f;
  LMeasurementRenderer* renderer = GetMeasurementRenderer();
  if (renderer != nullptr && firstFont) {
    std::vector<uint32_t> starts;
    std::vector<RectT<float>> rects;
    starts.reserve(line.runs.size());
    for (const FontAtIndex& run : line.runs) {
      starts.push_back(uint32_t(std::clamp(run.start, 0, length)));
    }
    const ZQRESULT result = renderer->MeasureTextRuns(line.text, *firstFont, starts, rects);
    if (result >= 0 && rects.size() == line.runs.size()) {
      for (size_t i = 0; i < rects.size(); ++i) {
        FontAtIndex& run = line.runs[i];
        run.x = Finite(rects[i].x);
        run.y = Finite(rects[i].y);
        run.width = Finite(rects[i].width);
        run.height = Finite(rects[i].height);
      }
      FontAtIndex& front = line.runs.front();
      if (front.x != 0.0f) {
        front.width += front.x;
        front.x = 0.0f;
      }
    }
    // Runs in other fonts take their own font's widths: the line's runs measured in one call
    // for each such font, since a renderer lays out the whole text it is given for each call
    // (run by run, a long text of many styled words would cost runs times its length).
    std::vector<const LFont*> measured;
    for (size_t i = 0; i < line.runs.size(); ++i) {
      const LFont* other = line.runs[i].font.Get();
      if (other == firstFont.Get() || other == nullptr ||
          std::find(measured.begin(), measured.end(), other) != measured.end()) {
        continue;
      }
      measured.push_back(other);
      const ZQRESULT result = renderer->MeasureTextRuns(line.text, *other, starts, rects);
      const bool all = result >= 0 && rects.size() == line.runs.size();
      for (size_t k = i; k < line.runs.size(); ++k) {
        FontAtIndex& run = line.runs[k];
        if (run.font.Get() != other) continue;
        RectT<float> rect;
        if (all) {
          rect = rects[k];
        } else {
          const int32_t start = std::clamp(run.start, 0, length);
          const int32_t count = std::clamp(run.length, 0, length - start);
          renderer->MeasureText(rect, line.text, *other, uint32_t(start), uint32_t(count));
        }
        run.width = Finite(rect.width);
        run.height = Finite(rect.height);
      }
      height = std::max(height, float(std::max(other->GetHeight(), 0)));
    }
  }

  float x = 0;
  for (FontAtIndex& run : line.runs) {
    run.x = x;
    run.width = std::ceil(std::max(run.width, 0.0f));
    x += run.width;
  }
  line.width = x;
  line.height = std::ceil(height);
}

void LFontText::PositionLines() {
  float total = 0;
  for (const ParsedLine& line : m_lines) total += line.height;
  float y = (m_boxHeight - total) * m_verticalAlignment;
  float left = 0, top = 0, right = 0, bottom = 0;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    ParsedLine& line = m_lines[i];
    line.x = (m_boxWidth - line.width) * m_horizontalAlignment;
    line.y = y;
    y += line.height;
    if (i == 0) {
      left = line.x;
      top = line.y;
      right = line.x + line.width;
      bottom = line.y + line.height;
    } else {
      left = std::min(left, line.x);
      top = std::min(top, line.y);
      right = std::max(right, line.x + line.width);
      bottom = std::max(bottom, line.y + line.height);
    }
  }
  m_wholeText.x = left;
  m_wholeText.y = top;
  m_wholeText.width = right - left;
  m_wholeText.height = bottom - top;
}

void LFontText::LayOut() {
  if (!m_lines.empty()) return;
  const WideString& plain = m_wholeText.text;
  const std::u16string_view chars = plain.GetView();
  const int32_t length = int32_t(chars.size());

  // Lines at every line feed; a line feed at the very end starts no further line.
  int32_t start = 0;
  for (;;) {
    const size_t feed = chars.find(u'\n', size_t(start));
    const int32_t end = feed == std::u16string_view::npos ? length : int32_t(feed);
    ParsedLine line;
    line.text = plain.Mid(start, end - start);
    ExtractRuns(m_wholeText.runs, start, end - start, line.runs);
    m_lines.push_back(std::move(line));
    if (feed == std::u16string_view::npos || end + 1 >= length) break;
    start = end + 1;
  }

  if (m_wrap) {
    const int32_t width = int32_t(m_boxWidth);
    std::vector<ParsedLine> wrapped;
    wrapped.reserve(m_lines.size());
    std::vector<Piece> pieces;
    for (ParsedLine& line : m_lines) {
      BreakPieces(*this, line.text, width, pieces);
      if (pieces.size() <= 1) {
        wrapped.push_back(std::move(line));
        continue;
      }
      for (const Piece& piece : pieces) {
        ParsedLine part;
        part.text = line.text.Mid(piece.start, piece.length);
        ExtractRuns(line.runs, piece.start, piece.length, part.runs);
        wrapped.push_back(std::move(part));
      }
    }
    m_lines = std::move(wrapped);
  }

  for (ParsedLine& line : m_lines) MeasureLine(line);
  PositionLines();
}

int32_t LFontText::GetLineCount() {
  LayOut();
  return int32_t(m_lines.size());
}

const std::vector<LFontText::ParsedLine>& LFontText::GetLines() {
  LayOut();
  return m_lines;
}

int32_t LFontText::GetLineFromCharIndex(uint32_t index) {
  const int64_t total = m_wholeText.GetExtent();
  if (int64_t(index) > total) return -1;
  LayOut();
  const int32_t last = int32_t(m_lines.size()) - 1;
  if (int64_t(index) == total) return last;
  int64_t counted = 0;
  for (int32_t i = 0; i <= last; ++i) {
    counted += m_lines[size_t(i)].GetExtent();
    if (counted > int64_t(index)) return i;
  }
  // The characters dropped between lines (line feeds, spaces at breaks) are not counted, so
  // the last characters of the text lie past every line: they belong to the last one.
  return last;
}

int32_t LFontText::GetLineStartIndex(int32_t line) {
  LayOut();
  if (line < 0 || line >= int32_t(m_lines.size())) return -1;
  int32_t start = 0;
  for (int32_t i = 0; i < line; ++i) start += m_lines[size_t(i)].GetExtent();
  return start;
}

int32_t LFontText::GetMaxLineWidth() {
  LayOut();
  float widest = 0;
  for (const ParsedLine& line : m_lines) {
    if (!line.runs.empty()) widest = std::max(widest, line.width);
  }
  return CeilToInt32(widest);
}

int32_t LFontText::GetHeightForWidth(int32_t width) {
  if (m_wrap && float(width) != m_boxWidth) {
    const float alignment = m_verticalAlignment;
    const PointT<int32_t> box = GetBoxSize();
    m_verticalAlignment = 0;
    m_boxWidth = LimitBox(float(width));
    m_boxHeight = kBoxLimit;
    DropLines();
    LayOut();
    const float height = m_wholeText.height;
    m_verticalAlignment = alignment;
    SetBoxSize(box.x, box.y);
    DropLines();
    return CeilToInt32(height);
  }
  LayOut();
  return CeilToInt32(m_wholeText.height);
}

PointT<int32_t> LFontText::GetTextSize() {
  LayOut();
  return {RoundToInt32(m_wholeText.width), RoundToInt32(m_wholeText.height)};
}

LFontText::CaretPosition LFontText::GetCaretPositionInLine(int32_t line, int32_t index) {
  LayOut();
  if (line < 0 || line >= int32_t(m_lines.size())) return {};
  return GetCaretPosition(m_lines[size_t(line)], index);
}

LFontText::CaretPosition LFontText::GetCaretPosition(const ParsedLine& line, int32_t index) const {
  CaretPosition caret;
  caret.height = line.height;
  if (index <= 0 || line.runs.empty()) return caret;
  const int32_t length = line.text.GetLength();
  if (index >= length) {
    const FontAtIndex& last = line.runs.back();
    caret.x = last.x + last.width;
    return caret;
  }
  int32_t counted = 0;
  for (size_t k = 0; k < line.runs.size(); ++k) {
    const FontAtIndex& run = line.runs[k];
    counted += std::max(run.length, 0);
    if (index == counted) {
      caret.x = run.x + run.width;
      return caret;
    }
    if (counted > index) {
      caret.x = k == 0 ? 0.0f : line.runs[k - 1].x + line.runs[k - 1].width;
      LMeasurementRenderer* renderer = GetMeasurementRenderer();
      const int32_t start = std::clamp(run.start, 0, length);
      if (renderer != nullptr && run.font && index > start) {
        RectT<float> rect;
        renderer->MeasureText(rect, line.text, *run.font, uint32_t(start),
                              uint32_t(std::min(index, length) - start));
        caret.x += Finite(rect.width);
      }
      return caret;
    }
  }
  const FontAtIndex& last = line.runs.back();
  caret.x = last.x + last.width;
  return caret;
}

void LFontText::DrawLines(LRenderer& renderer, const PointT<double>& offset) {
  LayOut();
  for (const ParsedLine& line : m_lines) {
    const double originX = double(line.x) - offset.x;
    const int32_t y = RoundToInt32(double(line.y) - offset.y);
    const int32_t length = line.text.GetLength();
    for (const FontAtIndex& run : line.runs) {
      const int32_t start = std::clamp(run.start, 0, length);
      const int32_t count = std::clamp(run.length, 0, length - start);
      if (!run.font || count == 0) continue;
      const PointT<int32_t> position{RoundToInt32(double(run.x) + originX), y};
      renderer.DrawText(line.text.Mid(start, count), *run.font, position, ColorF(run.color));
    }
  }
}

}  // namespace ZQ
