// Fuzz target for the text box's editing: keys (typing, caret and Shift moves, word jumps,
// Home and End, Back and the Delete forms), paste and cut, and the programming interface
// (caret, selection, ranges, maximum length, text), run against a reference model that holds
// the text as code points.
//
// The input is one byte of settings (maximum length, single or multi-line), then operations
// of one to three bytes; characters come from a table of the ones that matter to character
// boundaries (pairs, combining marks, joiners, regional indicators, Hangul jamo, CR and LF)
// and of ones that may not be typed (controls, unpaired surrogate halves, unassigned). After
// every operation:
//   - the text never holds an unpaired half of a surrogate pair;
//   - it is the model's code points: a typed character is inserted whole at the caret (over
//     the selection) when it may be typed and fits the maximum length counted in characters;
//     Back and Delete remove exactly the character (a code point with its marks, a pair, a
//     flag) before or after the caret; paste inserts the pasted text less its unpaired halves
//     (and line breaks in a single-line box); a range given in units is taken in whole
//     characters;
//   - the caret and both ends of the selection lie between characters, and plain Left and
//     Right move by exactly one character;
//   - the text never has more characters than the maximum length, once it is set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "tests/support/zq/ControlHarness.h"
#include "zq/base/Unicode.h"
#include "zq/controls/TextBox.h"
#include "zq/system/Clipboard.h"
#include "zq/system/KeyCode.h"
#include "zq/system/KeyParam.h"

namespace {

using namespace ZQ;
namespace U = ZQ::Unicode;

// clang-format off
constexpr char32_t kCharacters[32] = {
    U'a', U'b', U' ',                                           // 0-2: letters, a space
    U'\u0301', U'\u0308', U'\u05E9', U'\u05C1',                 // 3-6: marks, a pointed letter
    U'\u200D', U'\u200C',                                       // 7-8: joiners
    U'\U0001F600', U'\U0001F44D', U'\U0001F3FD',                // 9-11: emoji, a skin tone
    U'\U0001F1E9', U'\U0001F1EA',                               // 12-13: regional indicators
    U'\u1100', U'\u1161', U'\u11A8', U'\uAC00',                 // 14-17: Hangul jamo, a syllable
    U'\r', U'\n', U'\u3000', U'\uFE0F',                         // 18-21: breaks, a space, selector
    U'\U000E0067', U'\U0001F3F4', U'\u0915', U'\u093F',         // 22-25: tag, flag, Devanagari
    0x0000, 0x007F, 0xD800, 0xDC00, 0x0378, 0x2028};            // 26-31: not typable
// clang-format on

constexpr uint32_t kVkBack = 0x08, kVkEnd = 0x23, kVkHome = 0x24, kVkLeft = 0x25, kVkRight = 0x27,
                   kVkDelete = 0x2E;

// The reference: code points, with character boundaries of its own over them.
struct Model {
  std::u32string text;

  std::u16string Units() const {
    std::u16string out;
    for (char32_t c : text) {
      if (c >= 0xD800 && c < 0xE000) {
        out.push_back(char16_t(c));  // an unpaired half stays what it is
      } else {
        U::AppendUtf16(out, c);
      }
    }
    return out;
  }
  // Code point index of a unit offset (rounded down inside a pair).
  size_t PointOf(size_t unit) const {
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const size_t width = text[i] >= 0x10000 ? 2 : 1;
      if (units + width > unit) return i;
      units += width;
    }
    return text.size();
  }
  size_t UnitOf(size_t point) const {
    size_t units = 0;
    for (size_t i = 0; i < point && i < text.size(); ++i) units += text[i] >= 0x10000 ? 2 : 1;
    return units;
  }
  std::vector<size_t> Boundaries() const {
    std::vector<size_t> b;
    U::CharacterBreaker breaker;
    for (size_t i = 0; i < text.size(); ++i) {
      if (breaker.Next(text[i])) b.push_back(i);
    }
    b.push_back(text.size());
    return b;
  }
  bool IsBoundary(size_t point) const {
    const std::vector<size_t> b = Boundaries();
    return std::binary_search(b.begin(), b.end(), point);
  }
  size_t Characters() const { return Boundaries().size() - 1; }
};

struct Harness {
  test::TestApp app;
  RCPtr<LClipboard> clipboard = LClipboard::Create();
  RCPtr<LTextBox> box{new LTextBox(ControlRCPtr(), WideString(u"box"))};
  Model model;
  int32_t maximum = 0;

  Harness() { SetTextBoxClipboard(clipboard); }
  ~Harness() { SetTextBoxClipboard({}); }

  std::u16string_view Text() const { return box->GetLabelText().GetView(); }
  size_t Caret() const { return model.PointOf(size_t(box->GetCaret())); }
  size_t SelectionStart() const { return model.PointOf(size_t(box->GetSelectionStart())); }
  size_t SelectionEnd() const {
    return model.PointOf(size_t(box->GetSelectionStart() + box->GetSelectionLength()));
  }
  bool HasSelection() const { return box->GetSelectionLength() > 0; }

  ZQRESULT Key(uint32_t vk, uint32_t modifiers) {
    return box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(uint8_t(vk), true, 0, modifiers), 1)));
  }
  ZQRESULT Type(char32_t c) {
    const char16_t unit = c < 0x10000 ? char16_t(c) : u'\uFFFD';
    return box->OnKey(RCPtr<LKeyParam>(new LKeyParam(KeyCode(unit, 0), 1, c)));
  }
  // The model's text with the selection removed; `at` becomes where it was (or the caret).
  std::u32string WithoutSelection(size_t& at) const {
    std::u32string t = model.text;
    if (HasSelection()) {
      at = SelectionStart();
      t.erase(at, SelectionEnd() - at);
    } else {
      at = Caret();
    }
    return t;
  }
  bool Fits(const std::u32string& text) const {
    if (maximum == 0) return true;
    Model m{text};
    return m.Characters() <= size_t(maximum);
  }

  void Check() {
    const std::u16string_view text = Text();
    // No unpaired half of a surrogate pair.
    for (size_t i = 0; i < text.size(); ++i) {
      const char16_t c = text[i];
      if (c >= 0xD800 && c < 0xDC00) {
        FUZZ_CHECK(i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000);
        ++i;
      } else {
        FUZZ_CHECK(!(c >= 0xDC00 && c < 0xE000));
      }
    }
    FUZZ_CHECK(std::u16string(text) == model.Units());
    const auto between = [&](int32_t unit) {
      FUZZ_CHECK(unit >= 0 && size_t(unit) <= text.size());
      const size_t point = model.PointOf(size_t(unit));
      FUZZ_CHECK(model.UnitOf(point) == size_t(unit));  // not inside a pair
      FUZZ_CHECK(model.IsBoundary(point));
    };
    between(box->GetCaret());
    between(box->GetSelectionStart());
    between(box->GetSelectionStart() + box->GetSelectionLength());
    if (maximum > 0) FUZZ_CHECK(model.Characters() <= size_t(maximum));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Harness h;
  const uint8_t settings = data[0];
  h.box->SetMultiLine((settings & 0x80) != 0);
  size_t at = 1;
  const auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  const auto character = [&] { return kCharacters[next() % 32]; };
  const bool multiLine = h.box->IsMultiLine();

  while (at < size) {
    const uint8_t op = next();
    const std::vector<size_t> b = h.model.Boundaries();
    switch (op % 20) {
      case 0:
      case 1:
      case 2: {  // typing
        const char32_t c = character();
        size_t where = 0;
        std::u32string expected = h.WithoutSelection(where);
        const bool typable = c != 9 && U::IsTypable(c);
        FUZZ_CHECK(h.Type(c) == (typable ? 0 : 1));
        if (typable) {
          std::u32string grown = expected;
          grown.insert(where, 1, c);
          h.model.text = h.Fits(grown) ? grown : expected;
        }
        break;
      }
      case 3:
      case 4: {  // plain Left and Right: one character
        const bool left = op % 20 == 3;
        const size_t caret = h.Caret();
        const auto found = std::lower_bound(b.begin(), b.end(), caret);
        size_t target = caret;
        if (left && caret > 0) target = *(found - 1);
        if (!left && caret < h.model.text.size()) target = *(found + 1);
        h.Key(left ? kVkLeft : kVkRight, 0);
        FUZZ_CHECK(h.Caret() == target && !h.HasSelection());
        break;
      }
      case 5:
      case 6: {  // Back (also Shift+Delete) and Delete
        const bool back = op % 20 == 5;
        size_t where = 0;
        std::u32string expected = h.WithoutSelection(where);
        if (!h.HasSelection()) {
          const auto found = std::lower_bound(b.begin(), b.end(), where);
          if (back && where > 0) {
            const size_t from = *(found - 1);
            expected.erase(from, where - from);
          } else if (!back && where < h.model.text.size()) {
            expected.erase(where, *(found + 1) - where);
          }
        }
        if (back && (next() & 1) != 0) {
          h.Key(kVkDelete, KeyModifier::kShift);  // Back's other key
        } else {
          h.Key(back ? kVkBack : kVkDelete, 0);
        }
        h.model.text = expected;
        break;
      }
      case 7: {  // Ctrl+Delete
        size_t where = 0;
        std::u32string expected = h.WithoutSelection(where);
        if (!h.HasSelection()) expected.erase(where);
        h.Key(kVkDelete, KeyModifier::kCtrl);
        h.model.text = expected;
        break;
      }
      case 8:  // Shift+Left, Shift+Right
        h.Key(next() & 1 ? kVkLeft : kVkRight, KeyModifier::kShift);
        break;
      case 9: {  // word jumps, with or without Shift
        const uint8_t how = next();
        h.Key(how & 1 ? kVkLeft : kVkRight,
              KeyModifier::kCtrl | (how & 2 ? KeyModifier::kShift : 0));
        break;
      }
      case 10: {  // Home and End, with or without Shift
        const uint8_t how = next();
        h.Key(how & 1 ? kVkHome : kVkEnd, how & 2 ? KeyModifier::kShift : 0);
        break;
      }
      case 11: {  // paste: up to 7 characters, unpaired halves and line breaks among them
        const uint8_t count = next() % 8;
        std::u16string pasted;
        for (uint8_t i = 0; i < count; ++i) {
          const char32_t c = character();
          if (c == 0) break;  // the clipboard's text ends there
          if (c >= 0xD800 && c < 0xE000) {
            pasted.push_back(char16_t(c));
          } else {
            U::AppendUtf16(pasted, c);
          }
        }
        // What the paste keeps: the code points (two adjacent halves make a pair), less the
        // unpaired halves and, in a single-line box, the line breaks.
        std::u32string kept;
        for (size_t i = 0; i < pasted.size(); ++i) {
          const char16_t c = pasted[i];
          if (c >= 0xD800 && c < 0xDC00 && i + 1 < pasted.size() && pasted[i + 1] >= 0xDC00 &&
              pasted[i + 1] < 0xE000) {
            kept.push_back(0x10000 + ((char32_t(c) - 0xD800) << 10) + (pasted[++i] - 0xDC00));
          } else if (!(c >= 0xD800 && c < 0xE000) && (multiLine || (c != u'\r' && c != u'\n'))) {
            kept.push_back(c);
          }
        }
        h.clipboard->SetContents(MakeStringObject(WideString(pasted.c_str())));
        size_t where = 0;
        std::u32string expected = h.WithoutSelection(where);
        expected.insert(where, kept);
        const bool fits = h.Fits(expected);
        h.box->PerformEdit(EditCommand::Paste);
        if (fits) h.model.text = expected;
        break;
      }
      case 12: {  // cut and delete
        size_t where = 0;
        const std::u32string expected = h.WithoutSelection(where);
        h.box->PerformEdit(next() & 1 ? EditCommand::Cut : EditCommand::Delete);
        h.model.text = expected;
        break;
      }
      case 13:  // a caret index from outside, inside characters too
        h.box->SetCaretPosition(int32_t(next() % 24), (next() & 1) != 0);
        break;
      case 14: {  // a selection from outside
        const int32_t first = int32_t(next() % 24) - 1;
        h.box->SetSelection(first, int32_t(next() % 24) - 1);
        break;
      }
      case 15: {  // a range from outside: whole characters go
        const size_t index = next() % 24;
        const size_t count = next() % 6;
        const std::u16string units = h.model.Units();
        std::u32string expected = h.model.text;
        if (count > 0 && index + count <= units.size()) {
          const size_t from = h.model.PointOf(index);
          const size_t to = h.model.PointOf(index + count - 1) + 1;
          const size_t start = *(std::upper_bound(b.begin(), b.end(), from) - 1);
          const size_t end = *std::lower_bound(b.begin(), b.end(), to);
          expected.erase(start, end - start);
        }
        h.box->DeleteRange(int32_t(index), int32_t(count));
        h.model.text = expected;
        break;
      }
      case 16: {  // the maximum length: a longer text keeps its first characters
        h.maximum = next() % 6;
        if (h.maximum > 0 && b.size() - 1 > size_t(h.maximum))
          h.model.text.resize(b[size_t(h.maximum)]);
        h.box->SetMaxLength(h.maximum);
        break;
      }
      case 17: {  // a new text from outside (no maximum applies)
        const uint8_t count = next() % 10;
        std::u32string text;
        for (uint8_t i = 0; i < count; ++i) {
          const char32_t c = character();
          if (c != 0 && !(c >= 0xD800 && c < 0xE000)) text.push_back(c);
        }
        h.model.text = text;
        h.box->SetText(WideString(h.model.Units().c_str()));
        if (h.maximum > 0 && h.model.Characters() > size_t(h.maximum)) {
          h.box->SetMaxLength(h.maximum);  // brings it back within the limit
          const std::vector<size_t> nb = h.model.Boundaries();
          h.model.text.resize(nb[size_t(h.maximum)]);
        }
        break;
      }
      case 18:  // select all
        h.Key('A', KeyModifier::kCtrl);
        break;
      case 19:  // extend the selection to an index from outside
        h.box->ExtendSelection(int32_t(next() % 24));
        break;
    }
    h.Check();
  }
  return 0;
}
