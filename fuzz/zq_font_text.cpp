// Fuzz target for the style escapes and the layout of font text.
//
// The input is four bytes of settings (wrap, box width, box height, alignments and the base
// font's style), then the text: each byte below 0xE0 is that character, and the bytes from
// 0xE0 up stand for the characters that matter to escapes and breaks (ESC, line feeds,
// dashes, fullwidth punctuation, a lone surrogate). Properties:
//   - the escapes give a plain text no longer than the source, with style changes starting
//     at 0 at strictly rising indexes inside the plain text;
//   - the layout ends with at least one line; every line's runs start at 0, follow one
//     another and cover exactly the line's text; the lines are the plain text in order, with
//     only line feeds and the whitespace at wrapped breaks left out;
//   - every index up to the text's length answers a line, rising with the index, and a line
//     of characters answers its own start index; one index beyond answers -1;
//   - carets rise along each line and stay within it;
//   - the height at another width leaves the box as it was; drawing runs through.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "tests/support/zq/RecordingRenderer.h"
#include "zq/control/FontText.h"
#include "zq/render/Font.h"
#include "zq/render/Renderer.h"

namespace {

using ZQ::LFont;
using ZQ::LFontText;
using ZQ::RCPtr;
using ZQ::WideString;

// Widths that differ by character (1 to 13 px, 14 for fullwidth forms, 2 more in bold), so
// that breaks fall at many places.
class Measurer : public ZQ::LMeasurementRenderer {
 public:
  static float Width(char16_t c, const LFont& font) {
    const float bold = (font.GetStyle() & LFont::kBold) ? 2.0f : 0.0f;
    if (c >= 0xFF01 && c <= 0xFF60) return 14.0f + bold;
    return float(1 + c % 13) + bold;
  }
  ZQ::ZQRESULT GetFontMetrics(const LFont& font, int32_t* height, int32_t* ascent,
                          int32_t* descent) override {
    *height = 12 + (font.GetStyle() & 7);
    *ascent = -9;
    *descent = 3;
    return ZQ::S_OK;
  }
  ZQ::RectT<float>& MeasureText(ZQ::RectT<float>& out, const WideString& text, const LFont& font,
                                uint32_t first, uint32_t count) override {
    const std::u16string_view chars = text.GetView();
    const size_t begin = std::min<size_t>(first, chars.size());
    const size_t end = begin + std::min<size_t>(count, chars.size() - begin);
    float x = 0, width = 0;
    for (size_t i = 0; i < begin; ++i) x += Width(chars[i], font);
    for (size_t i = begin; i < end; ++i) width += Width(chars[i], font);
    out = ZQ::RectT<float>{x, 0.0f, width, 12.0f};
    return out;
  }
};

constexpr char16_t kSpecial[32] = {
    0x1B,   0x1B,   u'[',   u'm',   u';',   u'\n',  u'\r',  u'\t',  u' ',    u'-',   0x2012,
    0x2014, 0x2E3A, 0xFE63, 0xFF01, 0xFF08, 0xFF0C, 0xFF3B, 0xFF40, 0xFF5B,  0xFF60, u'(',
    u'[',   u'{',   0x3000, 0xD800, 0xDC00, u'3',   u'8',   u'9',   u'\x1b', u'm'};

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

void Check(LFontText& text) {
  const std::u16string_view plain = text.GetPlainText().GetView();
  const int32_t count = text.GetLineCount();
  FUZZ_CHECK(count >= 1);
  const std::vector<LFontText::ParsedLine>& lines = text.GetLines();
  FUZZ_CHECK(int32_t(lines.size()) == count);

  // The lines are the plain text in order; what lies between them is dropped whitespace.
  size_t cursor = 0;
  for (const LFontText::ParsedLine& line : lines) {
    const std::u16string_view chars = line.text.GetView();
    FUZZ_CHECK(!line.runs.empty());
    FUZZ_CHECK(line.runs.front().start == 0);
    int32_t end = 0;
    for (const LFontText::FontAtIndex& run : line.runs) {
      FUZZ_CHECK(run.start == end && run.length >= 0);
      end = run.GetEnd();
      FUZZ_CHECK(run.width >= 0);
    }
    FUZZ_CHECK(end == int32_t(chars.size()));
    const size_t found = plain.find(chars, cursor);
    FUZZ_CHECK(found != std::u16string_view::npos);
    for (size_t i = cursor; i < found; ++i) FUZZ_CHECK(IsTrimmed(plain[i]));
    cursor = found + chars.size();

    float previous = 0;
    for (int32_t i = 0; i <= int32_t(chars.size()) + 1; ++i) {
      const LFontText::CaretPosition caret = text.GetCaretPosition(line, i);
      FUZZ_CHECK(caret.x >= previous && caret.x <= line.width);
      previous = caret.x;
    }
  }
  for (size_t i = cursor; i < plain.size(); ++i) FUZZ_CHECK(IsTrimmed(plain[i]));

  const uint32_t total = uint32_t(text.GetWholeText().GetExtent());
  FUZZ_CHECK(total == plain.size());
  const uint32_t stride = std::max<uint32_t>(1, total / 256);
  int32_t previous = 0;
  for (uint32_t i = 0; i < total; i += stride) {
    const int32_t line = text.GetLineFromCharIndex(i);
    FUZZ_CHECK(line >= previous && line < count);
    previous = line;
  }
  FUZZ_CHECK(text.GetLineFromCharIndex(total) == count - 1);
  FUZZ_CHECK(text.GetLineFromCharIndex(total + 1) == -1);
  for (int32_t n = 0; n < count; n += std::max(1, count / 64)) {
    const int32_t start = text.GetLineStartIndex(n);
    FUZZ_CHECK(start >= 0 && uint32_t(start) <= total);
    if (lines[size_t(n)].GetExtent() > 0) FUZZ_CHECK(text.GetLineFromCharIndex(uint32_t(start)) == n);
  }
  FUZZ_CHECK(text.GetLineStartIndex(count) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Measurer* measurer = [] {
    auto* m = new Measurer();
    m->AddRef();
    ZQ::SetMeasurementRendererSource([m] { return static_cast<ZQ::LMeasurementRenderer*>(m); });
    ZQ::SetFontMetricsSource([m](const LFont& font, int32_t& h, int32_t& a, int32_t& d) {
      return m->GetFontMetrics(font, &h, &a, &d);
    });
    return m;
  }();
  (void)measurer;
  if (size < 4) return 0;

  const bool wrap = (data[0] & 1) != 0;
  const int32_t width = int32_t(data[1]) * 2 - 16;  // a few below 0 up to 494
  const int32_t height = int32_t(data[2]) - 64;
  const float horizontal = float(data[3] & 3) / 2.0f;
  const float vertical = float((data[3] >> 2) & 3) / 2.0f;
  const int32_t style = (data[0] >> 1) & 7;

  std::u16string source;
  source.reserve(size - 4);
  for (size_t i = 4; i < size && source.size() < 2048; ++i) {
    const uint8_t b = data[i];
    if (b == 0) continue;  // strings end at a zero
    source.push_back(b >= 0xE0 ? kSpecial[b - 0xE0] : char16_t(b));
  }
  WideString text;
  if (!source.empty()) text.Assign(source.c_str(), int32_t(source.size()));

  // The escapes alone.
  std::vector<ZQ::FontStyleChange> changes;
  const WideString plain = ZQ::ParseStyleEscapes(text, changes, 0xFF000000, false, true, false);
  FUZZ_CHECK(plain.GetLength() <= text.GetLength());
  FUZZ_CHECK(!changes.empty() && changes.front().index == 0);
  for (size_t i = 1; i < changes.size(); ++i) {
    FUZZ_CHECK(changes[i].index > changes[i - 1].index);
  }
  FUZZ_CHECK(changes.back().index <= plain.GetLength());

  // The layout.
  const RCPtr<LFont> font = LFont::FindOrCreate(u"Fuzz Sans", 10.0f, style);
  RCPtr<LFontText> laidOut(new LFontText(text, font, 0xFF202020));
  FUZZ_CHECK(laidOut->GetPlainText().Equals(plain));
  laidOut->SetWrap(wrap);
  laidOut->SetBoxSize(width, height);
  laidOut->SetHorizontalAlignment(horizontal);
  laidOut->SetVerticalAlignment(vertical);
  Check(*laidOut);

  const ZQ::PointT<int32_t> box = laidOut->GetBoxSize();
  const int32_t tall = laidOut->GetHeightForWidth(width / 3);
  FUZZ_CHECK(tall >= 0);
  FUZZ_CHECK(laidOut->GetBoxSize() == box);
  FUZZ_CHECK(laidOut->GetVerticalAlignment() == vertical);
  Check(*laidOut);

  RCPtr<ZQ::test::RecordingRenderer> renderer(new ZQ::test::RecordingRenderer());
  laidOut->DrawLines(*renderer, ZQ::PointT<double>{0.5, -1.5});
  return 0;
}
