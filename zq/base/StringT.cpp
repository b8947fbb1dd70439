// StringT.cpp: storage, conversion, formatting and editing of the two string forms.
#include "zq/base/StringT.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "platform/kernel/Format.h"
#include "platform/kernel/Status.h"
#include "zq/base/TextRuntime.h"
#include "zq/base/UtfConversion.h"

namespace ZQ {
namespace {

// The form's spelling of a format literal.
template <class C>
constexpr const C* Pick(const char* narrow, const char16_t* wide) {
  // The untaken branch must be dropped at compile time, as its pointer type would not convert to
  // the return type.
  if constexpr (std::is_same_v<C, char>) {
    return narrow;
  } else {
    return wide;
  }
}

// Characters of text before its terminator, at most maximumCount (none: no limit).
template <class C>
size_t BoundedLength(const C* text, int32_t maximumCount) {
  return TextLength(text, maximumCount < 0 ? SIZE_MAX : size_t(maximumCount));
}

// The addresses are compared as integers, since ordering pointers into unrelated objects has no
// defined result. The range is half open: an address exactly `bytes` past the base is outside.
bool Contains(const char* base, size_t bytes, const void* at) {
  const auto address = reinterpret_cast<uintptr_t>(at);
  const auto first = reinterpret_cast<uintptr_t>(base);
  return address >= first && address < first + bytes;
}

// The two overloads let AssignConverted pick the direction from its pointer types. Both move
// source and target forward, so the caller learns from target how much was written.
ConversionResult ConvertText(const char*& source, const char* sourceEnd, char16_t*& target,
                             char16_t* targetEnd) {
  return ConvertUTF8toUTF16(source, sourceEnd, target, targetEnd, ConversionFlags::Lenient);
}
ConversionResult ConvertText(const char16_t*& source, const char16_t* sourceEnd, char*& target,
                             char* targetEnd) {
  return ConvertUTF16toUTF8(source, sourceEnd, target, targetEnd, ConversionFlags::Lenient);
}

NTSTATUS FormatInto(char* buffer, size_t capacity, const char* format, va_list args) {
  return kernel::FormatNarrowV(buffer, capacity, format, args);
}
NTSTATUS FormatInto(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
  return kernel::FormatWideV(buffer, capacity, format, args);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the text form of `count` bytes (count > 0) to `out`; returns the characters
// written.
template <class C>
size_t WriteByteText(ByteEncoding encoding, const uint8_t* bytes, size_t count, C* out) {
  C* const start = out;
  if (encoding == ByteEncoding::Hex) {
    for (size_t i = 0; i < count; ++i) {
      *out++ = kHexDigits[bytes[i] >> 4];
      *out++ = kHexDigits[bytes[i] & 0x0F];
    }
    return size_t(out - start);
  }
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // Three bytes form 24 bits, read as four 6-bit indexes. The first index needs no mask because
    // nothing lies above bit 23.
    const uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    *out++ = kBase64Alphabet[group >> 18];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *out++ = kBase64Alphabet[(group >> 6) & 0x3F];
    *out++ = kBase64Alphabet[group & 0x3F];
  }
  // One or two bytes left over still make four characters, padded with '='. For 0x4D 0x61 the
  // group is 0x4D6100, its indexes are 19, 22 and 4, and the output is "TWE=". 0x4D alone gives
  // "TQ==".
  if (const size_t left = count - i; left != 0) {
    const uint32_t group = uint32_t(bytes[i]) << 16 | (left == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    *out++ = kBase64Alphabet[group >> 18];
    *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
    *out++ = left == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
    *out++ = C('=');
  }
  return size_t(out - start);
}

// The test for empty is needed because an empty view may hold a null pointer, which memcpy must
// not get even for zero bytes.
template <class C>
void CopyChars(C* to, std::basic_string_view<C> from) {
  if (!from.empty()) std::memcpy(to, from.data(), from.size() * sizeof(C));
}

template <class C>
bool InSet(C c, std::basic_string_view<C> set) {
  return set.find(c) != std::basic_string_view<C>::npos;
}

// Ends a va_list on every way out of the scope.
struct ArgumentsEnd {
  va_list& args;
  ~ArgumentsEnd() { va_end(args); }
};

}  // namespace

// ---- Storage ---------------------------------------------------------------------------

template <class C, class O>
const StringT<C, O>& StringT<C, O>::GetEmptyString() {
  // Built in static storage and never destroyed, so that strings with static storage
  // duration may be created and emptied at any point of the program's exit.
  alignas(StringT) static unsigned char storage[sizeof(StringT)];
  // This must use the single-character constructor, which creates its own buffer. The default
  // constructor calls GetEmptyString and would re-enter this initialisation.
  static const StringT* const empty = new (storage) StringT(C(0));
  return *empty;
}

// Copies n characters into a new buffer of exactly n + 1, because GetLength derives the length of
// an unlocked string from the buffer size: "abc" as char16_t takes 8 bytes, 4 characters, so
// length 3. For n == 0 it hands out the shared empty buffer, so a caller that means to write into
// the result must rule out that case first.
template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::MakeBuffer(const C* text, size_t n) {
  if (n == 0) return GetEmptyString().m_buffer;
  if (n > size_t(kMaxCount)) ThrowBadAlloc();
  ConstRCPtr<LIBuffer> buffer = BufferType::Create(uint32_t((n + 1) * sizeof(C)), 0, false);
  C* chars = static_cast<C*>(buffer->GetData());
  std::memcpy(chars, text, n * sizeof(C));
  chars[n] = C(0);
  return buffer;
}

// Builds the result in a fresh buffer before the caller replaces anything, so the pieces may be
// views into the very string that receives the result, as in Append, Insert and Remove.
template <class C, class O>
StringT<C, O> StringT<C, O>::Join(View a, View b, View c) {
  const size_t n = a.size() + b.size() + c.size();
  if (n == 0) return StringT();
  if (n > size_t(kMaxCount)) ThrowBadAlloc();
  ConstRCPtr<LIBuffer> buffer = BufferType::Create(uint32_t((n + 1) * sizeof(C)), 0, false);
  C* chars = static_cast<C*>(buffer->GetData());
  CopyChars(chars, a);
  CopyChars(chars + a.size(), b);
  CopyChars(chars + a.size() + b.size(), c);
  chars[n] = C(0);
  return Adopt(std::move(buffer));
}

// Makes room for `chars` characters, terminator included, and does not shrink the buffer. Growing
// may move the characters, so pointers taken from Chars() earlier must be taken again afterwards.
template <class C, class O>
void StringT<C, O>::EnsureLockedRoom(size_t chars) {
  if (chars > size_t(kMaxCount) + 1) ThrowBadAlloc();
  if (SizeInChars() < chars) Buffer()->SetSize(uint32_t(chars * sizeof(C)));
}

template <class C, class O>
StringT<C, O>::StringT() : m_buffer(GetEmptyString().m_buffer) {}

// A locked buffer is still being written through the pointer that Lock returned, so its current
// text is copied; an unlocked one is shared.
template <class C, class O>
StringT<C, O>::StringT(const StringT& other)
    : m_buffer(other.IsLocked() ? MakeBuffer(other.Chars(), size_t(other.GetLength()))
                                : other.m_buffer) {}

// A text longer than kMaxCount is cut at that length here, so MakeBuffer's limit check does not
// throw for it.
template <class C, class O>
StringT<C, O>::StringT(const C* text)
    : m_buffer(MakeBuffer(text, BoundedLength(text, kMaxCount))) {}

template <class C, class O>
StringT<C, O>::StringT(C c) {
  // A zero character gives an empty string of one character, the terminator; both writes below
  // then hit index 0.
  const uint32_t chars = c == C(0) ? 1 : 2;
  m_buffer = BufferType::Create(chars * sizeof(C), 0, false);
  Chars()[0] = c;
  Chars()[chars - 1] = C(0);
}

// The conversion result is dropped: input that fails to convert leaves the part converted so far.
// A caller that needs to know uses Assign, which returns the code.
template <class C, class O>
StringT<C, O>::StringT(const O* text) {
  AssignConverted(m_buffer, text, -1);
}

template <class C, class O>
StringT<C, O>::StringT(const OtherType& other) {
  AssignConverted(m_buffer, other.GetString(), other.GetLength());
}

template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::TextOfBuffer(const ConstRCPtr<LIBuffer>& source) {
  // Attaching shares a shareable buffer and copies a private one.
  ConstRCPtr<LIBuffer> buffer(source);
  if (!buffer) return GetEmptyString().m_buffer;
  const size_t size = buffer->GetSize();
  const size_t length = TextLength(static_cast<const C*>(buffer->GetData()), size / sizeof(C));
  // Only a buffer whose size is the text plus its terminator can be held as it is, because
  // GetLength goes by the size. An 8-byte char16_t buffer with its first zero at index 2 would
  // report 3 instead of 2, so 6 bytes of it are copied.
  if (size == (length + 1) * sizeof(C)) return buffer;
  if (length == 0) return GetEmptyString().m_buffer;
  if (length > size_t(kMaxCount)) ThrowBadAlloc();
  // The text does not fill the buffer exactly: take a copy of it with its terminator
  // instead of trimming a buffer that others may hold.
  return buffer->CopyRange(uint32_t((length + 1) * sizeof(C)), 0);
}

template <class C, class O>
StringT<C, O>& StringT<C, O>::operator=(const StringT& other) {
  if (this == &other) return *this;
  // Sharing is possible only while neither side is locked. A locked target must keep its own
  // buffer, and a locked source may still change, so the characters are copied.
  if (!IsLocked() && !other.IsLocked()) {
    m_buffer = other.m_buffer;
  } else {
    Assign(other.Chars(), other.GetLength());
  }
  return *this;
}

// Unlocked, the length is the buffer size less the terminator, without a scan. Locked, the size is
// only the room available, so the text is measured up to its first zero or the end of the buffer.
template <class C, class O>
int32_t StringT<C, O>::GetLength() const {
  const uint32_t size = SizeInChars();
  if (!IsLocked()) return size == 0 ? 0 : int32_t(size - 1);
  return int32_t(TextLength(Chars(), size));
}

template <class C, class O>
void StringT<C, O>::Assign(const C* text, int32_t maximumCount) {
  if (text == nullptr || text[0] == C(0) || maximumCount == 0) {
    Clear();
    return;
  }
  const size_t n = BoundedLength(text, maximumCount);
  if (!IsLocked()) {
    m_buffer = MakeBuffer(text, n);  // copies before the old buffer is released
    return;
  }
  // A locked buffer is written in place; it grows when the text needs more room. The text
  // may lie inside it.
  const bool inside = Contains(reinterpret_cast<const char*>(Chars()), m_buffer->GetSize(), text);
  // The offset has to be taken before the buffer grows, while the text pointer is still valid; a
  // text that starts at the fourth character is found again at Chars() + 3.
  const size_t offset = inside ? size_t(text - Chars()) : 0;
  EnsureLockedRoom(n + 1);
  if (inside) text = Chars() + offset;
  // The source may overlap the destination when the text lies inside this buffer, hence memmove.
  std::memmove(Chars(), text, n * sizeof(C));
  Chars()[n] = C(0);
}

// maximumCount counts units of the source form, not characters of the result. On E_FAIL the string
// still takes the part that was converted.
template <class C, class O>
ZQRESULT StringT<C, O>::Assign(const O* text, int32_t maximumCount) {
  const size_t n = BoundedLength(text, maximumCount);
  if (n == 0) {
    Clear();
    return S_OK;
  }
  if (n > size_t(kMaxCount)) ThrowBadAlloc();
  ConstRCPtr<LIBuffer> converted;
  const ZQRESULT result = AssignConverted(converted, text, int32_t(n));
  // The locked buffer has to stay in place, so the converted text goes through a temporary and is
  // copied in. Despite its name, text16 holds this string's own form, which is 8-bit for the
  // narrow string.
  if (IsLocked()) {
    const StringT text16 = Adopt(std::move(converted));
    Assign(text16.Chars(), text16.GetLength());
  } else {
    m_buffer = std::move(converted);
  }
  return result;
}

template <class C, class O>
void StringT<C, O>::Append(const StringT& other) {
  if (other.IsEmpty()) return;
  if (!IsLocked()) {
    m_buffer = Join(GetView(), other.GetView()).m_buffer;
    return;
  }
  // Both lengths are read before anything is written: the copy overwrites the old terminator,
  // after which a locked string can no longer be measured. Appending "ab" to itself needs room for
  // 5, copies to index 2 and ends at index 4.
  const size_t length = size_t(GetLength());
  const size_t otherLength = size_t(other.GetLength());
  const bool same = other.Buffer() == Buffer();  // appending the string to itself
  EnsureLockedRoom(length + otherLength + 1);
  const C* source = same ? Chars() : other.Chars();
  std::memmove(Chars() + length, source, otherLength * sizeof(C));
  Chars()[length + otherLength] = C(0);
}

template <class C, class O>
StringT<C, O> StringT<C, O>::operator+(const StringT& other) const {
  // With one side empty the other is returned as a copy, which shares its buffer unless it is
  // locked.
  if (other.IsEmpty()) return *this;
  if (IsEmpty()) return other;
  return Join(GetView(), other.GetView());
}

// Opens the buffer for direct writing, with n characters of room including the terminator; 0 keeps
// the present length. A smaller n cuts the text to n - 1 characters. A second Lock before Unlock
// returns null. While locked, copies of the string get buffers of their own.
template <class C, class O>
C* StringT<C, O>::Lock(uint32_t n) {
  if (IsLocked()) return nullptr;
  if (n == 0) n = uint32_t(GetLength()) + 1;
  if (n > uint32_t(kMaxCount) + 1) ThrowBadAlloc();
  // Other strings may hold this buffer, so it is copied before writing. This also protects the
  // shared empty buffer: the string inside GetEmptyString holds one reference, so a second holder
  // makes at least two.
  if (m_buffer->GetRefCount() > 1) {
    ConstRCPtr<LIBuffer> copy = m_buffer->CopyRange(uint32_t(n * sizeof(C)), 0);
    if (!copy) {
      ThrowRuntimeError(
          Here(kWide ? "ZQ::StringT<char16_t,char>::Lock" : "ZQ::StringT<char,char16_t>::Lock"));
    }
    m_buffer = std::move(copy);
  }
  m_buffer->SetUnshareable(true);
  Buffer()->SetSize(uint32_t(n * sizeof(C)));
  Chars()[n - 1] = C(0);
  return Chars();
}

// Ends direct writing and makes the buffer fit the text again, since GetLength relies on the size
// once the lock is gone: Lock(100) followed by writing "abc" leaves 4 characters. Without a lock
// it returns 1, which does not count as a failure.
template <class C, class O>
ZQRESULT StringT<C, O>::Unlock() {
  if (!IsLocked()) return 1;
  size_t length = TextLength(Chars(), SizeInChars());
  if (length == 0) {
    HoldEmpty();
    return S_OK;
  }
  // A writer that filled the whole buffer left no terminator: the string gets one.
  if (length > size_t(kMaxCount)) length = size_t(kMaxCount);
  m_buffer->SetUnshareable(false);
  Buffer()->SetSize(uint32_t((length + 1) * sizeof(C)));
  Chars()[length] = C(0);
  return S_OK;
}

template <class C, class O>
void StringT<C, O>::Clear() {
  // A locked string keeps its buffer, so the pointer that Lock returned stays valid.
  if (IsLocked()) {
    Chars()[0] = C(0);
  } else {
    HoldEmpty();
  }
}

template <class C, class O>
bool StringT<C, O>::Equals(const C* text) const {
  // A null text counts as empty and equals an empty string.
  if (text == nullptr || text[0] == C(0)) return IsEmpty();
  const View mine = GetView();
  // A shorter text stops the loop at its terminator, which differs from the character opposite, so
  // nothing beyond it is read.
  for (size_t i = 0; i < mine.size(); ++i) {
    if (text[i] != mine[i]) return false;
  }
  return text[mine.size()] == C(0);
}

template <class C, class O>
bool StringT<C, O>::Equals(const StringT& other) const {
  return Buffer() == other.Buffer() || GetView() == other.GetView();
}

// Strings that share a buffer are equal, so neither is less. Otherwise the order goes by character
// values without regard to locale, and a prefix comes before the longer text.
template <class C, class O>
bool StringT<C, O>::operator<(const StringT& other) const {
  return Buffer() != other.Buffer() && GetView().compare(other.GetView()) < 0;
}

// ---- Conversion ------------------------------------------------------------------------

template <class C, class O>
ZQRESULT StringT<C, O>::AssignConverted(ConstRCPtr<LIBuffer>& buffer, const O* text,
                                        int32_t length) {
  if (text == nullptr || text[0] == O(0) || length == 0) {
    buffer = GetEmptyString().m_buffer;
    return S_OK;
  }
  // With a negative length the terminator is counted and converted as well; it is taken off again
  // when the result is measured.
  const size_t units = length < 0 ? TextLength(text) + 1 : size_t(length);
  // Room for the longest result and a terminator: a UTF-8 byte gives at most one UTF-16
  // unit, a UTF-16 unit at most three UTF-8 bytes.
  const size_t room = (kWide ? units : 3 * units) + 1;
  // This check also keeps the byte size within the 32-bit cast below. It uses the worst-case room,
  // so a narrow result can be refused although its final text would have fitted: 4 UTF-16 units
  // ask for 13 bytes.
  if (room > size_t(kMaxCount) + 1) ThrowBadAlloc();
  ConstRCPtr<LIBuffer> converted = BufferType::Create(uint32_t(room * sizeof(C)), 0, false);
  C* const start = static_cast<C*>(converted->GetData());
  const O* source = text;
  C* target = start;
  const ConversionResult result = ConvertText(source, text + units, target, start + room);
  *target = C(0);
  // The text ends at its first zero: a converted terminator or one inside the source.
  const size_t n = TextLength(start, size_t(target - start));
  if (n == 0) {
    buffer = GetEmptyString().m_buffer;
  } else {
    // The spare room is cut off so that the buffer size gives the length again. The target is
    // replaced only now, after the source has been read.
    converted.Address()->SetSize(uint32_t((n + 1) * sizeof(C)));
    buffer = std::move(converted);
  }
  // Even on failure the buffer has been set to whatever was converted before the stop.
  return result == ConversionResult::Ok ? S_OK : E_FAIL;
}

// ---- Formatting and numbers ------------------------------------------------------------

template <class C, class O>
StringT<C, O> StringT<C, O>::FormatV(const C* format, va_list args) {
  // Most texts fit the local buffer; longer ones are formatted again into a heap buffer
  // twice as large until they fit whole.
  C local[512];
  C* out = local;
  size_t capacity = std::size(local);
  std::unique_ptr<C[]> heap;
  for (;;) {
    // Each pass consumes its argument list, so it works on a copy and leaves args fresh for a
    // retry.
    va_list pass;
    va_copy(pass, args);
    const NTSTATUS status = FormatInto(out, capacity, format, pass);
    va_end(pass);
    // Only an overflow leads to another pass, with capacity going from 512 to 1024 and so on; any
    // other status ends the loop.
    if (status != STATUS_BUFFER_OVERFLOW) break;
    if (capacity > size_t(kMaxCount)) ThrowBadAlloc();
    capacity *= 2;
    heap.reset(new (std::nothrow) C[capacity]);
    if (!heap) ThrowBadAlloc();
    out = heap.get();
  }
  // The text is copied at its exact length, so neither the local array nor the oversized heap
  // buffer outlives the call.
  return Adopt(MakeBuffer(out, TextLength(out)));
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Format(const C* format, ...) {
  va_list args;
  va_start(args, format);
  // The guard runs va_end also when FormatV throws.
  ArgumentsEnd end{args};
  return FormatV(format, args);
}

template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::FormatSigned(int32_t value, int32_t width) {
  // The value is widened because %lld reads a 64-bit argument. A width of 0 or more pads with
  // zeros, the sign included in the width: -42 with width 5 gives "-0042". A negative width means
  // no padding.
  const auto wide = static_cast<long long>(value);
  return (width < 0 ? Format(Pick<C>("%lld", u"%lld"), wide)
                    : Format(Pick<C>("%0*lld", u"%0*lld"), width, wide))
      .m_buffer;
}

template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::FormatUnsigned(uint32_t value, int32_t width) {
  const auto wide = static_cast<unsigned long long>(value);
  return (width < 0 ? Format(Pick<C>("%llu", u"%llu"), wide)
                    : Format(Pick<C>("%0*llu", u"%0*llu"), width, wide))
      .m_buffer;
}

// A negative precision leaves the choice to %f, which prints six decimals.
template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::FormatReal(double value, int32_t precision) {
  return (precision < 0 ? Format(Pick<C>("%f", u"%f"), value)
                        : Format(Pick<C>("%.*f", u"%.*f"), precision, value))
      .m_buffer;
}

template <class C, class O>
ConstRCPtr<LIBuffer> StringT<C, O>::EncodeBytes(ByteEncoding encoding, const void* bytes,
                                                uint32_t count) {
  if (bytes == nullptr || count == 0) return GetEmptyString().m_buffer;
  size_t length;
  switch (encoding) {
    case ByteEncoding::Hex:
      length = 2 * size_t(count);
      break;
    case ByteEncoding::Base64:
      // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
      // This must agree with what WriteByteText writes, as the buffer is allocated from it.
      length = (size_t(count) + 2) / 3 * 4;
      break;
    default:
      return GetEmptyString().m_buffer;
  }
  if (length > size_t(kMaxCount)) ThrowBadAlloc();
  ConstRCPtr<LIBuffer> buffer = BufferType::Create(uint32_t((length + 1) * sizeof(C)), 0, false);
  C* chars = static_cast<C*>(buffer->GetData());
  WriteByteText(encoding, static_cast<const uint8_t*>(bytes), count, chars);
  chars[length] = C(0);
  return buffer;
}

// ---- Searching and editing -------------------------------------------------------------

template <class C, class O>
int32_t StringT<C, O>::Find(const StringT& other) const {
  const size_t at = GetView().find(other.GetView());
  return at == View::npos ? -1 : int32_t(at);
}

template <class C, class O>
bool StringT<C, O>::StartsWith(const StringT& other) const {
  return GetView().starts_with(other.GetView());
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Mid(int32_t start, int32_t count) const {
  const int32_t length = GetLength();
  // 32-bit arithmetic as the callers expect: a start before the text takes its overshoot
  // off the count, and the count is then read as unsigned.
  uint32_t n = uint32_t(count);
  // A negative start counts from the end. With length 5, start -7 and count 4, start becomes -2,
  // the count drops to 2 and the first two characters are returned.
  if (start < 0) {
    start += length;
    if (start < 0) {
      n += uint32_t(start);
      start = 0;
    }
  }
  if (start >= length || n == 0) return StringT();
  // The sum is taken in 64 bits so that a huge count cannot wrap. A count of -1 reads as the
  // largest unsigned value and is cut to the rest of the text.
  if (uint64_t(start) + n > uint64_t(length)) n = uint32_t(length - start);
  return Adopt(MakeBuffer(Chars() + start, n));
}

template <class C, class O>
StringT<C, O> StringT<C, O>::Mid(int32_t start) const {
  // The count may exceed what is left, and the other overload trims it: with length 5, Mid(-2)
  // passes 7, start becomes 3 and 2 characters remain.
  return Mid(start, int32_t(uint32_t(GetLength()) - uint32_t(start)));
}

// A position equal to the length appends; one beyond it returns E_INVALIDARG and changes nothing.
template <class C, class O>
ZQRESULT StringT<C, O>::Insert(uint32_t position, const StringT& other) {
  const View text = GetView();
  if (position > text.size()) return E_INVALIDARG;
  if (position == text.size()) {
    Append(other);
  } else if (!other.IsEmpty()) {
    *this = Join(text.substr(0, position), other.GetView(), text.substr(position));
  }
  return S_OK;
}

template <class C, class O>
ZQRESULT StringT<C, O>::Insert(uint32_t position, const C* text, int32_t maximumCount) {
  // The text is copied first, so it may point into this string. A null text inserts nothing, and a
  // negative maximumCount sets no limit.
  StringT inserted;
  inserted.Assign(text, maximumCount);
  return Insert(position, inserted);
}

// The range must lie wholly inside the text or nothing is removed. A position equal to the length
// is refused even for a count of 0, while a count of 0 further left succeeds without a change.
template <class C, class O>
bool StringT<C, O>::Remove(uint32_t position, uint32_t count) {
  const View text = GetView();
  if (position >= text.size() || uint64_t(position) + count > text.size()) return false;
  if (count != 0) *this = Join(text.substr(0, position), text.substr(position + count));
  return true;
}

template <class C, class O>
StringT<C, O>& StringT<C, O>::ReplaceChars(const C* set, C replacement) {
  // A zero replacement is refused because it would end the text early.
  if (replacement == C(0) || set == nullptr) return *this;
  const View members(set);
  const View text = GetView();
  size_t first = 0;
  while (first < text.size() && !InSet(text[first], members)) ++first;
  // Returning here, before the copy is made, lets a string without a match keep sharing its
  // buffer.
  if (first == text.size()) return *this;
  // From here on only the size of the view `text` is used, as its characters may belong to the
  // buffer just released.
  if (!IsLocked()) m_buffer = MakeBuffer(text.data(), text.size());  // a private copy
  C* chars = Chars();
  for (size_t i = first; i < text.size(); ++i) {
    if (InSet(chars[i], members)) chars[i] = replacement;
  }
  return *this;
}

// Cuts the string down to its first token and returns what follows. Leading delimiters are skipped
// and one delimiter after the token is dropped: ",ab;cd" with ",;" has begin 1 and end 3, keeps
// "ab" and returns "cd". Without a token the string is cleared and the result is empty.
template <class C, class O>
StringT<C, O> StringT<C, O>::Tokenize(const StringT& delimiters) {
  const View text = GetView();
  const View set = delimiters.GetView();
  const size_t begin = text.find_first_not_of(set);
  if (begin == View::npos) {
    Clear();
    return StringT();
  }
  const size_t end = text.find_first_of(set, begin);
  // The rest must be copied before Assign below, which overwrites or releases the characters that
  // `text` views.
  StringT rest = end == View::npos
                     ? StringT()
                     : Adopt(MakeBuffer(text.data() + end + 1, text.size() - end - 1));
  const size_t tokenEnd = end == View::npos ? text.size() : end;
  if (begin != 0 || tokenEnd != text.size()) {
    Assign(text.data() + begin, int32_t(tokenEnd - begin));
  }
  return rest;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::MapChars(C (*map)(C)) const {
  const View text = GetView();
  // The early return matters: for no characters MakeBuffer would give the shared empty buffer. For
  // a longer text the buffer is new, so the loop may write into it directly.
  if (text.empty()) return StringT();
  StringT result = Adopt(MakeBuffer(text.data(), text.size()));
  C* chars = result.Chars();
  for (size_t i = 0; i < text.size(); ++i) chars[i] = map(chars[i]);
  return result;
}

template <class C, class O>
StringT<C, O> StringT<C, O>::ToLower() const {
  return MapChars(&ToLowerAscii<C>);
}

template <class C, class O>
StringT<C, O> StringT<C, O>::ToUpper() const {
  return MapChars(&ToUpperAscii<C>);
}

// The member definitions live in this source file, so these two instantiations provide them for
// the rest of the program. A further character pair would need its own line here and matching
// ConvertText and FormatInto overloads.
template class StringT<char16_t, char>;
template class StringT<char, char16_t>;

}  // namespace ZQ
