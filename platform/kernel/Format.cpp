// Format.cpp: the formatting engine of Format.h, one template for both output widths.
#include "platform/kernel/Format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace kernel {
namespace {

// Output sink for one character width. Tracks truncation; keeps room for the terminator.
template <class Char>
class Output {
 public:
  Output(Char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

  // Appends one code point, encoded for this width. Whole code points or nothing.
  void PutCodePoint(uint32_t cp) {
    Char units[4];
    size_t n = Encode(cp, units);
    if (m_truncated || m_used + n > m_capacity - 1) {
      m_truncated = true;
      return;
    }
    for (size_t i = 0; i < n; ++i) m_buffer[m_used++] = units[i];
  }
  // Appends units of this width as they stand. Whole groups or nothing.
  void PutUnits(const Char* units, size_t n) {
    if (m_truncated || m_used + n > m_capacity - 1) {
      m_truncated = true;
      return;
    }
    for (size_t i = 0; i < n; ++i) m_buffer[m_used++] = units[i];
  }
  // Lets `print`, which keeps snprintf's contract (at most size - 1 characters and a
  // terminator written, the full length returned), write ASCII text straight into the
  // output, so a field of any length needs no buffer of its own. Wide output is first
  // written as bytes into the start of its own free room, then widened in place from the
  // last character down: unit k lands on bytes 2k and 2k + 1, never on a byte below k that
  // is still to be read.
  template <class Print>
  void PutPrinted(Print print) {
    if (m_truncated) return;
    const size_t room = m_capacity - 1 - m_used;  // units before the terminator's place
    char* at = reinterpret_cast<char*>(m_buffer + m_used);
    const int n = print(at, room + 1);
    if (n < 0) return;
    const size_t written = size_t(n) < room ? size_t(n) : room;
    if constexpr (sizeof(Char) != 1) {
      for (size_t k = written; k-- > 0;) m_buffer[m_used + k] = Char(uint8_t(at[k]));
    }
    m_used += written;
    if (size_t(n) > room) m_truncated = true;
  }
  void PutAscii(char c) { PutCodePoint(uint8_t(c)); }
  void PutAscii(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) PutAscii(text[i]);
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) PutAscii(c);
  }
  NTSTATUS Finish() {
    m_buffer[m_used] = Char(0);
    return m_truncated ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
  }

 private:
  static size_t Encode(uint32_t cp, char* out) {
    if (cp < 0x80) { out[0] = char(cp); return 1; }
    if (cp < 0x800) {
      out[0] = char(0xC0 | (cp >> 6)); out[1] = char(0x80 | (cp & 0x3F)); return 2;
    }
    if (cp < 0x10000) {
      out[0] = char(0xE0 | (cp >> 12)); out[1] = char(0x80 | ((cp >> 6) & 0x3F));
      out[2] = char(0x80 | (cp & 0x3F)); return 3;
    }
    out[0] = char(0xF0 | (cp >> 18)); out[1] = char(0x80 | ((cp >> 12) & 0x3F));
    out[2] = char(0x80 | ((cp >> 6) & 0x3F)); out[3] = char(0x80 | (cp & 0x3F)); return 4;
  }
  static size_t Encode(uint32_t cp, char16_t* out) {
    if (cp < 0x10000) { out[0] = char16_t(cp); return 1; }
    cp -= 0x10000;
    out[0] = char16_t(0xD800 | (cp >> 10)); out[1] = char16_t(0xDC00 | (cp & 0x3FF)); return 2;
  }

  Char* m_buffer;
  size_t m_capacity;
  size_t m_used = 0;
  bool m_truncated = false;
};

constexpr uint32_t kReplacement = 0xFFFD;

// Decodes the code point at text[i] of a UTF-16 string of `length` units into `cp` and
// moves `i` past what it read; false for an ill-formed unit (a lone surrogate).
bool Decode(const char16_t* text, size_t length, size_t& i, uint32_t& cp) {
  uint32_t u = text[i++];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i++]) - 0xDC00);
      return true;
    }
    return false;
  }
  cp = u;
  return u < 0xDC00 || u > 0xDFFF;
}

// The same for a UTF-8 string of `length` bytes (strictly well formed).
bool Decode(const char* text, size_t length, size_t& i, uint32_t& cp) {
  uint8_t b0 = uint8_t(text[i++]);
  cp = b0;
  if (b0 < 0x80) return true;
  int extra;
  uint32_t minimum;
  if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; cp = b0 & 0x1F; minimum = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { extra = 2; cp = b0 & 0x0F; minimum = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { extra = 3; cp = b0 & 0x07; minimum = 0x10000; }
  else return false;
  for (int k = 0; k < extra; ++k) {
    if (i >= length || (uint8_t(text[i]) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (uint8_t(text[i++]) & 0x3F);
  }
  return cp >= minimum && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// The next code point, U+FFFD for an ill-formed sequence: text converted to the other width.
template <class Char>
uint32_t NextCodePoint(const Char* text, size_t length, size_t& i) {
  uint32_t cp;
  return Decode(text, length, i, cp) ? cp : kReplacement;
}

// The units of the character at text[i]: a well-formed sequence (a surrogate pair, a UTF-8
// sequence) as a whole, so that truncation never splits it; an ill-formed unit on its own.
template <class Char>
size_t CharacterUnits(const Char* text, size_t length, size_t i) {
  size_t next = i;
  uint32_t cp;
  return Decode(text, length, next, cp) ? next - i : 1;
}

template <class Char>
size_t Length(const Char* text, size_t maximum) {
  size_t n = 0;
  while (n < maximum && text[n] != Char(0)) ++n;
  return n;
}

struct FieldFormat {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  enum class Size { Default, Char, Short, Long32, Long64, Pointer } size = Size::Default;
  enum class Text { Default, Narrow, Wide } text = Text::Default;
};

template <class Char, class SrcChar>
void PutString(Output<Char>& out, const FieldFormat& field, const SrcChar* text) {
  if (text == nullptr) {
    static const char kNull[] = "(null)";
    size_t n = sizeof kNull - 1;
    if (field.precision >= 0 && size_t(field.precision) < n) n = size_t(field.precision);
    int pad = field.width > int(n) ? field.width - int(n) : 0;
    if (!field.left) out.Repeat(' ', pad);
    out.PutAscii(kNull, n);
    if (field.left) out.Repeat(' ', pad);
    return;
  }
  // Precision counts source units, as the platform's printf does.
  size_t maximum = field.precision >= 0 ? size_t(field.precision) : SIZE_MAX;
  size_t length = Length(text, maximum);
  // Width counts characters written (an ill-formed unit counts as one).
  size_t points = 0;
  for (size_t i = 0; i < length; i += CharacterUnits(text, length, i)) ++points;
  int pad = field.width > int(points) ? field.width - int(points) : 0;
  if (!field.left) out.Repeat(' ', pad);
  if constexpr (std::is_same_v<Char, SrcChar>) {
    // Text of the output's own width is copied unit for unit, ill-formed units included.
    for (size_t i = 0; i < length;) {
      const size_t n = CharacterUnits(text, length, i);
      out.PutUnits(text + i, n);
      i += n;
    }
  } else {
    for (size_t i = 0; i < length;) out.PutCodePoint(NextCodePoint(text, length, i));
  }
  if (field.left) out.Repeat(' ', pad);
}

template <class Char>
void PutInteger(Output<Char>& out, const FieldFormat& field, uint64_t magnitude, bool negative,
                char conversion) {
  char digits[32];
  int n = 0;
  unsigned base = 10;
  const char* alphabet = "0123456789abcdef";
  if (conversion == 'x') base = 16;
  if (conversion == 'X' || conversion == 'p') { base = 16; alphabet = "0123456789ABCDEF"; }
  if (conversion == 'o') base = 8;
  uint64_t v = magnitude;
  while (v != 0) { digits[n++] = alphabet[v % base]; v /= base; }
  int precision = field.precision;
  if (conversion == 'p') precision = 16;
  int zeros = precision > n ? precision - n : 0;
  if (precision < 0 && n == 0) zeros = 1;  // plain 0
  if (precision == 0 && magnitude == 0) zeros = 0;

  char prefix[3] = {};
  int prefixLength = 0;
  bool isSigned = conversion == 'd' || conversion == 'i';
  if (isSigned) {
    if (negative) prefix[prefixLength++] = '-';
    else if (field.plus) prefix[prefixLength++] = '+';
    else if (field.space) prefix[prefixLength++] = ' ';
  }
  if (field.alt && magnitude != 0) {
    if (base == 16 && conversion != 'p') {
      prefix[prefixLength++] = '0';
      prefix[prefixLength++] = conversion == 'X' ? 'X' : 'x';
    } else if (base == 8 && zeros == 0) {
      zeros = 1;
    }
  }
  int body = prefixLength + zeros + n;
  int pad = field.width > body ? field.width - body : 0;
  if (field.zero && !field.left && field.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!field.left) out.Repeat(' ', pad);
  out.PutAscii(prefix, size_t(prefixLength));
  out.Repeat('0', zeros);
  while (n > 0) out.PutAscii(digits[--n]);
  if (field.left) out.Repeat(' ', pad);
}

template <class Char>
void PutDouble(Output<Char>& out, const FieldFormat& field, double value, char conversion) {
  char format[32];
  int f = 0;
  format[f++] = '%';
  if (field.left) format[f++] = '-';
  if (field.plus) format[f++] = '+';
  if (field.space) format[f++] = ' ';
  if (field.alt) format[f++] = '#';
  if (field.zero) format[f++] = '0';
  format[f++] = '*';
  format[f++] = '.';
  format[f++] = '*';
  format[f++] = conversion;
  format[f] = '\0';
  // Formatting of numbers is fixed to the "C" conventions: snprintf with a '.' decimal
  // point is what the C locale gives, and this layer never changes the locale. The field
  // goes straight into the output, however long the width and precision make it.
  const int precision = field.precision < 0 ? 6 : field.precision;
  out.PutPrinted([&](char* at, size_t size) {
    return snprintf(at, size, format, field.width, precision, value);
  });
}

template <class Char>
bool IsWideFormat() { return sizeof(Char) == 2; }

template <class Char>
NTSTATUS FormatImpl(Char* buffer, size_t capacity, const Char* format, va_list args) {
  if (buffer == nullptr || capacity == 0) return STATUS_INVALID_PARAMETER;
  Output<Char> out(buffer, capacity);
  if (format == nullptr) return out.Finish();
  const bool wideFormat = IsWideFormat<Char>();
  size_t formatLength = Length(format, SIZE_MAX);
  size_t i = 0;
  while (i < formatLength) {
    if (format[i] != Char('%')) {
      const size_t n = CharacterUnits(format, formatLength, i);
      out.PutUnits(format + i, n);
      i += n;
      continue;
    }
    ++i;
    if (i >= formatLength) break;
    if (format[i] == Char('%')) { out.PutAscii('%'); ++i; continue; }
    FieldFormat field;
    for (;; ++i) {
      Char c = format[i];
      if (c == Char('-')) field.left = true;
      else if (c == Char('+')) field.plus = true;
      else if (c == Char(' ')) field.space = true;
      else if (c == Char('#')) field.alt = true;
      else if (c == Char('0')) field.zero = true;
      else break;
    }
    if (format[i] == Char('*')) {
      field.width = va_arg(args, int);
      if (field.width < 0) { field.left = true; field.width = -field.width; }
      ++i;
    } else {
      while (format[i] >= Char('0') && format[i] <= Char('9')) {
        if (field.width < 100000) field.width = field.width * 10 + int(format[i] - Char('0'));
        ++i;
      }
    }
    if (format[i] == Char('.')) {
      ++i;
      field.precision = 0;
      if (format[i] == Char('*')) {
        field.precision = va_arg(args, int);
        if (field.precision < 0) field.precision = -1;
        ++i;
      } else {
        while (format[i] >= Char('0') && format[i] <= Char('9')) {
          if (field.precision < 100000)
            field.precision = field.precision * 10 + int(format[i] - Char('0'));
          ++i;
        }
      }
    }
    // Length prefixes.
    if (format[i] == Char('h')) {
      ++i;
      if (format[i] == Char('h')) { field.size = FieldFormat::Size::Char; ++i; }
      else field.size = FieldFormat::Size::Short;
      field.text = FieldFormat::Text::Narrow;
    } else if (format[i] == Char('l')) {
      ++i;
      if (format[i] == Char('l')) { field.size = FieldFormat::Size::Long64; ++i; }
      else field.size = FieldFormat::Size::Long32;
      field.text = FieldFormat::Text::Wide;
    } else if (format[i] == Char('w')) {
      ++i;
      field.text = FieldFormat::Text::Wide;
    } else if (format[i] == Char('L')) {
      ++i;
      field.size = FieldFormat::Size::Long64;
    } else if (format[i] == Char('z')) {
      ++i;
      field.size = FieldFormat::Size::Pointer;
    } else if (format[i] == Char('I')) {
      ++i;
      if (format[i] == Char('6') && format[i + 1] == Char('4')) {
        field.size = FieldFormat::Size::Long64; i += 2;
      } else if (format[i] == Char('3') && format[i + 1] == Char('2')) {
        field.size = FieldFormat::Size::Long32; i += 2;
      } else {
        field.size = FieldFormat::Size::Pointer;
      }
    }
    if (i >= formatLength) break;
    Char raw = format[i++];
    char conversion = uint32_t(raw) < 0x80 ? char(raw) : '?';
    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t v;
        switch (field.size) {
          case FieldFormat::Size::Long64: v = va_arg(args, long long); break;
          case FieldFormat::Size::Pointer: v = int64_t(va_arg(args, intptr_t)); break;
          case FieldFormat::Size::Short: v = int16_t(va_arg(args, int)); break;
          case FieldFormat::Size::Char: v = int8_t(va_arg(args, int)); break;
          default: v = va_arg(args, int); break;
        }
        uint64_t magnitude = v < 0 ? uint64_t(0) - uint64_t(v) : uint64_t(v);
        PutInteger(out, field, magnitude, v < 0, conversion);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        uint64_t v;
        switch (field.size) {
          case FieldFormat::Size::Long64: v = va_arg(args, unsigned long long); break;
          case FieldFormat::Size::Pointer: v = uint64_t(va_arg(args, uintptr_t)); break;
          case FieldFormat::Size::Short: v = uint16_t(va_arg(args, unsigned)); break;
          case FieldFormat::Size::Char: v = uint8_t(va_arg(args, unsigned)); break;
          default: v = va_arg(args, unsigned); break;
        }
        PutInteger(out, field, v, false, conversion);
        break;
      }
      case 'p':  // all 16 digits of a 64-bit address, upper case
        PutInteger(out, field, uint64_t(uintptr_t(va_arg(args, void*))), false, 'p');
        break;
      case 'c':
      case 'C': {
        bool wideChar = field.text == FieldFormat::Text::Wide ||
                        (field.text == FieldFormat::Text::Default && (wideFormat != (conversion == 'C')));
        uint32_t cp = uint32_t(va_arg(args, int));
        cp = wideChar ? uint16_t(cp) : uint8_t(cp);
        int pad = field.width > 1 ? field.width - 1 : 0;
        if (!field.left) out.Repeat(' ', pad);
        if (wideChar == wideFormat) {
          const Char unit = Char(cp);  // a character of the output's width, as it stands
          out.PutUnits(&unit, 1);
        } else {
          if (!wideChar && cp >= 0x80) cp = kReplacement;
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = kReplacement;
          out.PutCodePoint(cp);
        }
        if (field.left) out.Repeat(' ', pad);
        break;
      }
      case 's':
      case 'S': {
        bool wideText = field.text == FieldFormat::Text::Wide ||
                        (field.text == FieldFormat::Text::Default && (wideFormat != (conversion == 'S')));
        if (wideText) PutString(out, field, va_arg(args, const char16_t*));
        else PutString(out, field, va_arg(args, const char*));
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        PutDouble(out, field, va_arg(args, double), conversion);
        break;
      default:
        // Unknown conversion: written as it stands, as the platform's printf does.
        out.PutAscii('%');
        out.PutAscii(conversion);
        break;
    }
  }
  return out.Finish();
}

}  // namespace

NTSTATUS FormatNarrowV(char* buffer, size_t capacity, const char* format, va_list args) {
  return FormatImpl(buffer, capacity, format, args);
}

NTSTATUS FormatNarrow(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  NTSTATUS status = FormatImpl(buffer, capacity, format, args);
  va_end(args);
  return status;
}

NTSTATUS FormatWideV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
  return FormatImpl(buffer, capacity, format, args);
}

NTSTATUS FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  NTSTATUS status = FormatImpl(buffer, capacity, format, args);
  va_end(args);
  return status;
}

size_t WideLength(const char16_t* text) { return text ? Length(text, SIZE_MAX) : 0; }

}  // namespace kernel
