// UtfConversion.cpp: the two converters, with fast paths for runs of ASCII and for two- and
// three-byte sequences. Every input the fast paths do not take whole goes through the
// general step, which decides the exact result and cursor positions.
#include "zq/base/UtfConversion.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZQ {
namespace {

constexpr std::array<uint8_t, 256> MakeTrailingTable() {
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kTrailing = MakeTrailingTable();

constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kHighSurrogateLast = 0xDBFF;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;

// ASCII characters in a row after which a run of mixed text goes back to the block path:
// short words between letters above 7F stay in the run.
constexpr int kAsciiRunToBlocks = 32;

inline bool IsTrail(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

bool IsLegal(const uint8_t* s, int length) {
  switch (length) {
    case 4:
      if (!IsTrail(s[3])) return false;
      [[fallthrough]];
    case 3:
      if (!IsTrail(s[2])) return false;
      [[fallthrough]];
    case 2: {
      const uint8_t second = s[1];
      if (!IsTrail(second)) return false;
      switch (s[0]) {
        case 0xE0:  // over-long
          if (second < 0xA0) return false;
          break;
        case 0xED:  // a surrogate
          if (second > 0x9F) return false;
          break;
        case 0xF0:  // over-long
          if (second < 0x90) return false;
          break;
        case 0xF4:  // above U+10FFFF
          if (second > 0x8F) return false;
          break;
        default:
          break;
      }
      [[fallthrough]];
    }
    case 1:
      if (s[0] >= 0x80 && s[0] < 0xC2) return false;  // trail byte or over-long lead
      break;
    default:
      return false;
  }
  return s[0] <= 0xF4;
}

// Widens the run of ASCII bytes that starts at s, as far as the target has room. Blocks of
// 16 are tested at once; the block that ends the run is finished one byte at a time, so
// nothing is written past the last unit converted.
inline void WidenAsciiRun(const uint8_t*& s, const uint8_t* end, char16_t*& t,
                          const char16_t* targetEnd) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  while (end - s >= 16 && targetEnd - t >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const unsigned high = unsigned(_mm_movemask_epi8(bytes));
    if (high != 0) {
      const unsigned n = unsigned(__builtin_ctz(high));
      for (unsigned i = 0; i < n; ++i) t[i] = char16_t(s[i]);
      s += n;
      t += n;
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8), _mm_unpackhi_epi8(bytes, zero));
    s += 16;
    t += 16;
  }
#endif
  while (s < end && t < targetEnd && *s < 0x80) *t++ = char16_t(*s++);
}

// Narrows the run of UTF-16 units below 80 that starts at s, as far as the target has
// room, in the same way.
inline void NarrowAsciiRun(const char16_t*& s, const char16_t* end, uint8_t*& t,
                           const uint8_t* targetEnd) {
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(int16_t(0xFF80));
  const __m128i zero = _mm_setzero_si128();
  while (end - s >= 16 && targetEnd - t >= 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
    // One bit per unit, set for the units below 80.
    const unsigned ascii =
        unsigned(_mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(_mm_and_si128(a, high), zero),
                                                   _mm_cmpeq_epi16(_mm_and_si128(b, high), zero))));
    if (ascii != 0xFFFF) {
      const unsigned n = unsigned(__builtin_ctz(~ascii));
      for (unsigned i = 0; i < n; ++i) t[i] = uint8_t(s[i]);
      s += n;
      t += n;
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_packus_epi16(a, b));
    s += 16;
    t += 16;
  }
#endif
  while (s < end && t < targetEnd && *s < 0x80) *t++ = uint8_t(*s++);
}

// Writes a code point above U+FFFF as a surrogate pair; returns the position after it.
inline char16_t* PutSurrogatePair(char16_t* t, uint32_t cp) {
  cp -= 0x10000;
  t[0] = char16_t(kHighSurrogateFirst + (cp >> 10));
  t[1] = char16_t(kLowSurrogateFirst + (cp & 0x3FF));
  return t + 2;
}

// Writes the 2-, 3- or 4-byte form of a code point; returns the position after it.
inline uint8_t* PutMultiByte(uint8_t* t, uint32_t ch, int bytes) {
  switch (bytes) {
    case 2:
      t[0] = uint8_t(0xC0 | (ch >> 6));
      break;
    case 3:
      t[0] = uint8_t(0xE0 | (ch >> 12));
      t[1] = uint8_t(0x80 | ((ch >> 6) & 0x3F));
      break;
    default:
      t[0] = uint8_t(0xF0 | (ch >> 18));
      t[1] = uint8_t(0x80 | ((ch >> 12) & 0x3F));
      t[2] = uint8_t(0x80 | ((ch >> 6) & 0x3F));
      break;
  }
  t[bytes - 1] = uint8_t(0x80 | (ch & 0x3F));
  return t + bytes;
}

}  // namespace

int TrailingBytesForUTF8(unsigned char lead) {
  return kTrailing[lead];
}

bool IsLegalUTF8(const char* bytes, int length) {
  return bytes != nullptr && IsLegal(reinterpret_cast<const uint8_t*>(bytes), length);
}

ConversionResult ConvertUTF8toUTF16(const char*& sourceStart, const char* sourceEnd,
                                    char16_t*& targetStart, char16_t* targetEnd, ConversionFlags) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(sourceStart);
  const uint8_t* const end = reinterpret_cast<const uint8_t*>(sourceEnd);
  char16_t* t = targetStart;
  ConversionResult result = ConversionResult::Ok;
  while (s < end) {
    const uint8_t lead = *s;
    if (lead < 0x80) {
      if (t >= targetEnd) {
        result = ConversionResult::TargetExhausted;
        break;
      }
      WidenAsciiRun(s, end, t, targetEnd);
      continue;
    }
    const ptrdiff_t available = end - s;
    // Two- and three-byte sequences that are plainly well formed.
    if (t < targetEnd) {
      if (lead >= 0xC2 && lead < 0xE0) {
        if (available >= 2 && IsTrail(s[1])) {
          // A run of one- and two-byte sequences (Latin, Greek, Cyrillic, Hebrew, Arabic);
          // a long stretch of ASCII goes back to the block path.
          int asciiInARow = 0;
          do {
            const uint8_t b = *s;
            if (b < 0x80) {
              if (++asciiInARow > kAsciiRunToBlocks) break;
              *t++ = b;
              ++s;
            } else if (b >= 0xC2 && b < 0xE0 && end - s >= 2 && IsTrail(s[1])) {
              asciiInARow = 0;
              *t++ = char16_t(((b & 0x1Fu) << 6) | (s[1] & 0x3Fu));
              s += 2;
            } else {
              break;
            }
          } while (s < end && t < targetEnd);
          continue;
        }
      } else if (lead >= 0xE1 && lead < 0xF0 && lead != 0xED) {
        if (available >= 3 && IsTrail(s[1]) && IsTrail(s[2])) {
          *t++ = char16_t(((lead & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu));
          s += 3;
          continue;
        }
      } else if (lead >= 0xF1 && lead <= 0xF3) {
        // Four bytes, any trail bytes: U+40000..U+FFFFF. (F0 and F4 narrow the second byte and
        // go through the general step.)
        if (available >= 4 && targetEnd - t >= 2 && IsTrail(s[1]) && IsTrail(s[2]) &&
            IsTrail(s[3])) {
          t = PutSurrogatePair(t, ((lead & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) |
                                      ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu));
          s += 4;
          continue;
        }
      } else if (lead == 0xF0) {
        // U+10000..U+3FFFF, where emoji and most supplementary characters live.
        if (available >= 4 && targetEnd - t >= 2 && s[1] >= 0x90 && s[1] <= 0xBF && IsTrail(s[2]) &&
            IsTrail(s[3])) {
          t = PutSurrogatePair(t, ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) | (s[3] & 0x3Fu));
          s += 4;
          continue;
        }
      }
    }
    // General step: a cut-off sequence, then an ill-formed one, then a full target.
    const int extra = kTrailing[lead];
    if (extra >= available) {
      result = ConversionResult::SourceExhausted;
      break;
    }
    if (!IsLegal(s, extra + 1)) {
      result = ConversionResult::SourceIllegal;
      break;
    }
    uint32_t ch = lead & (0x7Fu >> (extra + 1));
    for (int i = 1; i <= extra; ++i) ch = (ch << 6) | (s[i] & 0x3Fu);
    const ptrdiff_t units = ch <= 0xFFFF ? 1 : 2;
    if (targetEnd - t < units) {
      result = ConversionResult::TargetExhausted;
      break;
    }
    if (units == 1) {
      *t++ = char16_t(ch);
    } else {
      t = PutSurrogatePair(t, ch);
    }
    s += extra + 1;
  }
  sourceStart = reinterpret_cast<const char*>(s);
  targetStart = t;
  return result;
}

ConversionResult ConvertUTF16toUTF8(const char16_t*& sourceStart, const char16_t* sourceEnd,
                                    char*& targetStart, char* targetEnd, ConversionFlags flags) {
  const char16_t* s = sourceStart;
  const char16_t* const end = sourceEnd;
  uint8_t* t = reinterpret_cast<uint8_t*>(targetStart);
  const uint8_t* const tEnd = reinterpret_cast<const uint8_t*>(targetEnd);
  const bool strict = flags == ConversionFlags::Strict;
  ConversionResult result = ConversionResult::Ok;
  while (s < end) {
    uint32_t ch = *s;
    if (ch < 0x80) {
      if (t >= tEnd) {
        result = ConversionResult::TargetExhausted;
        break;
      }
      NarrowAsciiRun(s, end, t, tEnd);
      continue;
    }
    if (ch < 0x800) {
      if (tEnd - t < 2) {
        result = ConversionResult::TargetExhausted;
        break;
      }
      // A run of one- and two-byte code points; a long stretch of ASCII goes back to the
      // block path.
      int asciiInARow = 0;
      do {
        if (ch < 0x80) {
          if (++asciiInARow > kAsciiRunToBlocks) break;
          *t++ = uint8_t(ch);
        } else {
          asciiInARow = 0;
          t[0] = uint8_t(0xC0 | (ch >> 6));
          t[1] = uint8_t(0x80 | (ch & 0x3F));
          t += 2;
        }
        ++s;
      } while (s < end && (ch = *s) < 0x800 && tEnd - t >= 2);
      continue;
    }
    if (ch < kHighSurrogateFirst || ch > kLowSurrogateLast) {
      if (tEnd - t < 3) {
        result = ConversionResult::TargetExhausted;
        break;
      }
      t = PutMultiByte(t, ch, 3);
      ++s;
      continue;
    }
    // A surrogate: a pair, or a lone one that only lenient mode writes.
    const char16_t* const start = s++;
    if (ch >= kHighSurrogateFirst && ch <= kHighSurrogateLast) {
      if (s >= end) {
        s = start;
        result = ConversionResult::SourceExhausted;
        break;
      }
      const uint32_t low = *s;
      if (low >= kLowSurrogateFirst && low <= kLowSurrogateLast) {
        ch = ((ch - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst) + 0x10000;
        ++s;
      } else if (strict) {
        s = start;
        result = ConversionResult::SourceIllegal;
        break;
      }
    } else if (strict && ch >= kLowSurrogateFirst && ch <= kLowSurrogateLast) {
      s = start;
      result = ConversionResult::SourceIllegal;
      break;
    }
    const int bytes = ch < 0x10000 ? 3 : 4;
    if (tEnd - t < bytes) {
      s = start;
      result = ConversionResult::TargetExhausted;
      break;
    }
    t = PutMultiByte(t, ch, bytes);
  }
  sourceStart = s;
  targetStart = reinterpret_cast<char*>(t);
  return result;
}

}  // namespace ZQ
