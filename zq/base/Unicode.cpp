// Unicode.cpp: categories from the generated run table, typing and space classes, UTF-16
// code points and the boundaries of user-perceived characters.
#include "zq/base/Unicode.h"

#include <algorithm>

namespace ZQ::Unicode {

namespace detail {
extern const char kCategoryVersion[];
extern const uint32_t kCategoryRunCount;
// Each entry packs a run's first code point in the upper 24 bits and its Category value in the low
// byte; a run lasts until the next entry begins. The lookup needs the entries in rising order and
// the first run to start at 0, and reordering Category would change what the stored bytes mean.
extern const uint32_t kCategoryRuns[];
}  // namespace detail

const char* CategoryVersion() {
  return detail::kCategoryVersion;
}

Category GetCategory(char32_t c) {
  if (c > kLastCodePoint) return Category::Cn;
  // The last run whose first code point is at or below c.
  const uint32_t* first = detail::kCategoryRuns;
  const uint32_t* last = first + detail::kCategoryRunCount;
  // The filled low byte makes the key sort at or after a run starting exactly at c, whatever its
  // category. For c = 0x41 the key is 0x41FF: a run from 0x41 is not above it, one from 0x42
  // (0x4200 or more) is, so one step back from the upper bound lands on the right run.
  const uint32_t key = (uint32_t(c) << 8) | 0xFF;
  const uint32_t* run = std::upper_bound(first, last, key) - 1;
  return Category(*run & 0xFF);
}

bool IsTypable(char32_t c) {
  switch (GetCategory(c)) {
    case Category::Cc:
    case Category::Cs:
    case Category::Cn:
    case Category::Zl:
    case Category::Zp:
      return false;
    default:
      return true;
  }
}

bool IsSpace(char32_t c) {
  // These controls have category Cc, which the category test below does not accept.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  const Category category = GetCategory(c);
  return category == Category::Zs || category == Category::Zl || category == Category::Zp;
}

// The index must be less than the text's length; it is not checked.
char32_t CodePointAt(std::u16string_view text, size_t index, size_t* units) {
  const char16_t unit = text[index];
  if (unit >= 0xD800 && unit < 0xDC00 && index + 1 < text.size()) {
    const char16_t low = text[index + 1];
    if (low >= 0xDC00 && low < 0xE000) {
      if (units != nullptr) *units = 2;
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
    }
  }
  if (units != nullptr) *units = 1;
  return unit;
}

void AppendUtf16(std::u16string& text, char32_t c) {
  if (c > kLastCodePoint) return;
  if (c < 0x10000) {
    text.push_back(char16_t(c));
    return;
  }
  // The 20 bits left are split in halves: 0x1F600 becomes 0xF600, giving D800 + 0x3D and DC00 +
  // 0x200.
  c -= 0x10000;
  text.push_back(char16_t(0xD800 + (c >> 10)));
  text.push_back(char16_t(0xDC00 + (c & 0x3FF)));
}

size_t Utf16Length(char32_t c) {
  return c > kLastCodePoint ? 0 : c < 0x10000 ? 1 : 2;
}

namespace {

enum Break : uint8_t {
  // Must stay 0, the value a new CharacterBreaker starts with.
  kNone,  // before the first code point
  kOther,
  kCR,
  kLF,
  kControl,
  kExtend,
  kJoiner,
  kRegional,
  kSymbol,
  kL,
  kV,
  kT,
  kLV,
  kLVT,
};

Break ClassOf(char32_t c) {
  // The explicit code points come before the category switch, which would class CR, LF and the
  // joiners as controls and regional indicators as symbols.
  if (c == 0x0D) return kCR;
  if (c == 0x0A) return kLF;
  if (c == 0x200D) return kJoiner;
  if (c == 0x200C || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F))
    return kExtend;
  if (c >= 0x1F1E6 && c <= 0x1F1FF) return kRegional;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return kL;
  if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return kV;
  if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return kT;
  // Precomposed syllables come in groups of 28, the first without a trailing consonant: AC00 is
  // kLV, AC01 to AC1B are kLVT, AC1C is kLV again.
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? kLV : kLVT;
  switch (GetCategory(c)) {
    case Category::Mn:
    case Category::Mc:
    case Category::Me:
      return kExtend;
    case Category::Cc:
    case Category::Cf:
    case Category::Cs:
    case Category::Zl:
    case Category::Zp:
      return kControl;
    case Category::So:
      return kSymbol;
    default:
      return kOther;
  }
}

bool IsControlClass(uint8_t b) {
  return b == kCR || b == kLF || b == kControl;
}

}  // namespace

// The first matching rule decides, so the order matters: controls are tested before extenders, and
// a mark after a line feed therefore starts its own character.
bool CharacterBreaker::Next(char32_t c) {
  const Break next = ClassOf(c);
  const uint8_t before = m_previous;
  bool breaks = true;
  if (before == kNone) {
    breaks = true;
  } else if (before == kCR && next == kLF) {
    breaks = false;
  } else if (IsControlClass(before) || IsControlClass(next)) {
    breaks = true;
  } else if (before == kL && (next == kL || next == kV || next == kLV || next == kLVT)) {
    breaks = false;
  } else if ((before == kLV || before == kV) && (next == kV || next == kT)) {
    breaks = false;
  } else if ((before == kLVT || before == kT) && next == kT) {
    breaks = false;
  } else if (next == kExtend || next == kJoiner) {
    breaks = false;
  } else if (before == kJoiner && m_joinerAfterSymbol && next == kSymbol) {
    // An odd run means the last indicator is still unpaired: of four in a row, the second joins,
    // the third breaks and the fourth joins.
    breaks = false;
  } else if (before == kRegional && next == kRegional && m_regionalRun % 2 == 1) {
    breaks = false;
  }
  // Read m_symbolRun before it is updated below, since a joiner clears it. A second joiner in a
  // row thus no longer links to a following symbol.
  m_joinerAfterSymbol = next == kJoiner && m_symbolRun;
  if (next == kSymbol) {
    m_symbolRun = true;
  } else if (next != kExtend) {
    m_symbolRun = false;
  }
  m_regionalRun = next == kRegional ? m_regionalRun + 1 : 0;
  m_previous = next;
  return breaks;
}

std::vector<size_t> CharacterBoundaries(std::u16string_view text) {
  std::vector<size_t> boundaries;
  CharacterBreaker breaker;
  for (size_t i = 0; i < text.size();) {
    size_t units = 1;
    if (breaker.Next(CodePointAt(text, i, &units))) boundaries.push_back(i);
    i += units;
  }
  // The first code point always breaks, so the list starts at 0 and ends at the length; the
  // searches below rely on both ends and on the rising order.
  boundaries.push_back(text.size());
  return boundaries;
}

bool IsCharacterBoundary(std::u16string_view text, size_t index) {
  if (index > text.size()) return false;
  // Breaks depend on what came before, so the text is scanned from its start on each call.
  const std::vector<size_t> b = CharacterBoundaries(text);
  return std::binary_search(b.begin(), b.end(), index);
}

size_t CharacterStart(std::u16string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  const std::vector<size_t> b = CharacterBoundaries(text);
  return *(std::upper_bound(b.begin(), b.end(), index) - 1);
}

size_t CharacterEnd(std::u16string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  const std::vector<size_t> b = CharacterBoundaries(text);
  return *std::lower_bound(b.begin(), b.end(), index);
}

size_t PreviousCharacter(std::u16string_view text, size_t index) {
  if (index == 0) return 0;
  const std::vector<size_t> b = CharacterBoundaries(text);
  index = std::min(index, text.size());
  return *(std::lower_bound(b.begin(), b.end(), index) - 1);
}

size_t NextCharacter(std::u16string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  const std::vector<size_t> b = CharacterBoundaries(text);
  // Strictly after the index, unlike CharacterEnd: for "a", CR, LF, "b" the boundaries are 0, 1,
  // 3, 4, and index 1 gives 3 here but 1 there.
  return *std::upper_bound(b.begin(), b.end(), index);
}

size_t CountCharacters(std::u16string_view text) {
  // The closing length entry starts no character; an empty text has only that entry and counts 0.
  return CharacterBoundaries(text).size() - 1;
}

}  // namespace ZQ::Unicode
