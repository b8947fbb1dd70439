// Unicode.h: what the framework needs to know of characters to edit text in any language,
// independent of the process locale: the general category of a code point (from a table
// made from the Unicode Character Database, UnicodeCategories.cpp), whether a user may type
// it, white space, and the boundaries of user-perceived characters in UTF-16 text.
//
// A user-perceived character ("character" below) is what a caret steps over and Backspace
// removes in one press: a code point (a surrogate pair is one) with the marks that follow it.
// The rules are those of extended grapheme clusters, simplified where this code base has no
// data for them:
//   - CR LF is one character; other controls (Cc, Zl, Zp, most Cf, unpaired surrogates)
//     stand alone;
//   - combining marks (Mn, Mc, Me), ZERO WIDTH NON-JOINER, ZERO WIDTH JOINER, the emoji
//     modifiers U+1F3FB-U+1F3FF and the tag characters U+E0020-U+E007F join the character
//     before them;
//   - a symbol (So) after a ZERO WIDTH JOINER that follows a symbol joins it (emoji
//     sequences; the pictographic property is taken as So);
//   - regional indicators pair up (flags);
//   - Hangul jamo join into syllables.
// Prepended concatenation marks are not treated specially.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ZQ::Unicode {

// clang-format off
enum class Category : uint8_t {
  Lu, Ll, Lt, Lm, Lo,              // letters
  Mn, Mc, Me,                      // marks
  Nd, Nl, No,                      // numbers
  Pc, Pd, Ps, Pe, Pi, Pf, Po,      // punctuation
  Sm, Sc, Sk, So,                  // symbols
  Zs, Zl, Zp,                      // separators
  Cc, Cf, Cs, Co, Cn,              // others: control, format, surrogate, private use, unassigned
};
// clang-format on

constexpr char32_t kLastCodePoint = 0x10FFFF;

// The version of the Unicode Character Database the category table was made from.
const char* CategoryVersion();

// The general category; Cn (unassigned) above U+10FFFF.
Category GetCategory(char32_t c);

// Whether a user may type the character into a text: everything printable, combining marks,
// format characters (joiners, direction marks) and private-use characters; not controls (Cc),
// line and paragraph separators, surrogates or unassigned code points (noncharacters
// included).
bool IsTypable(char32_t c);

// White space: the space separators (Zs), tab, line feed, vertical tab, form feed, carriage
// return, U+0085 and the line and paragraph separators.
bool IsSpace(char32_t c);

// The code point at `index` of UTF-16 text and the units it takes (1 or 2); an unpaired half
// of a surrogate pair is its own code point of one unit.
char32_t CodePointAt(std::u16string_view text, size_t index, size_t* units = nullptr);

// Appends the UTF-16 form of a code point (a pair above U+FFFF); nothing above U+10FFFF.
void AppendUtf16(std::u16string& text, char32_t c);
size_t Utf16Length(char32_t c);

// Whether a character break lies between two code points, given what came before `before`.
// Feed the code points of a text in order; the first Next(c) of a text answers true (a text
// starts a character).
class CharacterBreaker {
 public:
  bool Next(char32_t c);

 private:
  uint8_t m_previous = 0;            // the break class of the code point before (0: none yet)
  uint32_t m_regionalRun = 0;        // regional indicators in a row up to the code point before
  bool m_symbolRun = false;          // a symbol, then only extenders, up to the code point before
  bool m_joinerAfterSymbol = false;  // the code point before is a joiner after such a run
};

// The unit offsets of the text where a character starts, and its length: rising, from 0 to
// the text's length (just 0 for an empty text).
std::vector<size_t> CharacterBoundaries(std::u16string_view text);
// Whether a character starts at `index` (0 and the length included); false past the end.
bool IsCharacterBoundary(std::u16string_view text, size_t index);
// The boundary at or before `index` (the start of the character it lies in); the length for
// an index past the end.
size_t CharacterStart(std::u16string_view text, size_t index);
// The boundary at or after `index`; the length for an index past the end.
size_t CharacterEnd(std::u16string_view text, size_t index);
// The boundary before `index` (0 at 0), after `index` (the length at the end).
size_t PreviousCharacter(std::u16string_view text, size_t index);
size_t NextCharacter(std::u16string_view text, size_t index);
// How many characters the text holds.
size_t CountCharacters(std::u16string_view text);

}  // namespace ZQ::Unicode
