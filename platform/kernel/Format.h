// Format.h: printf-style formatting into fixed buffers, narrow (UTF-8) and wide (UTF-16),
// with the platform's meaning of every conversion.
//
// Conversions: d i u x X o c s p %, and e E f g G for doubles. Flags - + space # 0,
// width and precision (also *). Length prefixes follow the platform's 64-bit data model:
// h and hh are 16 and 8 bits, l is 32 bits (long is 32 bits there), ll, I64 and L are 64
// bits, I32 is 32 bits, z and I are pointer sized.
// Strings: in a narrow format %s and %hs take char, %ws, %ls and %S take UTF-16; in a wide
// format %s, %ws and %ls take UTF-16 (the platform's wide printf) and %hs and %S take char.
// %c, %hc, %wc and %C mirror this for characters. A null string prints "(null)".
// Literal text and string or character arguments of the output's own width are copied unit
// for unit, as the platform's printf copies them (a lone surrogate or a stray byte stays as
// it is). UTF-16 text is written into narrow output as UTF-8 and UTF-8 into wide output as
// UTF-16; there an ill-formed sequence becomes U+FFFD. Real-number fields have no length
// limit of their own.
//
// The output is always terminated and never overflows: when it does not fit, it is
// truncated (never in the middle of a UTF-16 surrogate pair or a UTF-8 sequence) and the
// result is STATUS_BUFFER_OVERFLOW, as the platform's safe string functions answer.
// A capacity of 0 gives STATUS_INVALID_PARAMETER.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/kernel/Status.h"

namespace kernel {

NTSTATUS FormatNarrow(char* buffer, size_t capacity, const char* format, ...);
NTSTATUS FormatNarrowV(char* buffer, size_t capacity, const char* format, va_list args);
NTSTATUS FormatWide(char16_t* buffer, size_t capacity, const char16_t* format, ...);
NTSTATUS FormatWideV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args);

// Length of a terminated UTF-16 string in code units.
size_t WideLength(const char16_t* text);

}  // namespace kernel
