// StringT.h: the framework's strings: StringT<char16_t,char> (UTF-16, all user-visible
// text, names and paths) and StringT<char,char16_t> (UTF-8, variant values, serialized
// values and formats). The second argument names the other form, into which a string
// converts.
//
// A string is a handle on a reference-counted character buffer (LIBuffer) that holds the
// characters and a terminating zero. Copies share the buffer. The buffer is in one of two
// states:
//   unlocked: shareable, held by any number of strings on any threads, never written, sized
//             exactly length + 1 characters;
//   locked:   unshareable, held by this string alone (Lock), written in place; the length is
//             the characters before the first zero within the buffer.
// Every change either builds a new buffer or writes a locked one, so a shared buffer never
// changes. Each form has one empty buffer, shared by every empty string: emptying a string
// never allocates. A string object is used by one thread at a time.
//
// Lengths, positions and counts are in characters (UTF-16 units or bytes). The longest text
// a string accepts has kMaxCount characters.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "zq/base/LBuffer.h"
#include "zq/base/RefCountedObject.h"
#include "zq/base/Result.h"

namespace ZQ {

// Text forms of a block of bytes.
enum class ByteEncoding : int32_t {
  Hex = 0,     // two upper-case digits a byte, high half first
  Base64 = 1,  // standard alphabet, '=' fill, no line breaks
};

template <class C, class O>
class StringT {
  static constexpr bool kWide = std::is_same_v<C, char16_t>;
  static_assert((kWide && std::is_same_v<O, char>) ||
                    (std::is_same_v<C, char> && std::is_same_v<O, char16_t>),
                "StringT<char16_t,char> and StringT<char,char16_t> are the two forms");

 public:
  using CharType = C;
  using OtherType = StringT<O, C>;
  using View = std::basic_string_view<C>;
  // Wide strings keep up to 128 spare bytes when they shrink; narrow ones none.
  using BufferType = std::conditional_t<kWide, WideStringBuffer, NarrowStringBuffer>;

  static constexpr int32_t kMaxCount = 2147483646;

  // The empty string.
  StringT();
  // Shares an unlocked string's buffer; copies a locked string's text.
  StringT(const StringT& other);
  StringT(const C* text);
  // One character; the character 0 gives an empty string with a buffer of its own.
  explicit StringT(C c);
  // Converted from the other form (illegal input ends the text there).
  StringT(const O* text);
  StringT(const OtherType& other);
  // A UTF-8 string on a byte buffer: the text before the buffer's first zero. A buffer that
  // holds exactly that text and its terminator is shared; otherwise the string takes its
  // own copy of the text, so a buffer shared with others is never changed.
  explicit StringT(const ConstRCPtr<LIBuffer>& buffer) requires(!kWide)
      : m_buffer(TextOfBuffer(buffer)) {}
  // Decimal text of a number; a width that is not negative pads with zeros to that width.
  StringT(int32_t value, int32_t width) requires(kWide) : m_buffer(FormatSigned(value, width)) {}
  StringT(uint32_t value, int32_t width) : m_buffer(FormatUnsigned(value, width)) {}
  // "%f" of the value, or with `precision` decimals when it is not negative.
  StringT(double value, int32_t precision) requires(kWide)
      : m_buffer(FormatReal(value, precision)) {}
  // Hexadecimal or base64 text of `count` bytes; any other encoding, or no bytes, gives the
  // empty string.
  StringT(ByteEncoding encoding, const void* bytes, uint32_t count) requires(!kWide)
      : m_buffer(EncodeBytes(encoding, bytes, count)) {}
  ~StringT() = default;

  StringT& operator=(const StringT& other);
  StringT& operator=(const C* text) {
    Assign(text, kMaxCount);
    return *this;
  }

  // The form's empty string; every call returns the same object, which is never destroyed.
  static const StringT& GetEmptyString();

  const C* GetString() const { return Chars(); }
  int32_t GetLength() const;
  bool IsEmpty() const { return Chars()[0] == C(0); }
  View GetView() const { return View(Chars(), size_t(GetLength())); }

  // The first min(maximumCount, length of text) characters of text; a negative maximum
  // takes the whole text. A locked string is written in place and grows as needed.
  void Assign(const C* text, int32_t maximumCount);
  // The first bytes (at most maximumCount) of a text of the other form, converted. E_FAIL
  // when the text is not well formed; the string then holds what came before the fault.
  ZQRESULT Assign(const O* text, int32_t maximumCount);

  void Append(const StringT& other);
  StringT& operator+=(const StringT& other) {
    Append(other);
    return *this;
  }
  StringT operator+(const StringT& other) const;

  // Gives the caller a private buffer of n characters (0: length + 1) holding the text as
  // far as it fits, with a zero in the last character, and returns it; null when the string
  // is already locked. A shared buffer is copied first. The caller writes a terminated text
  // and calls Unlock.
  C* Lock(uint32_t n);
  // Makes the buffer shareable again, trimmed to the text before its first zero; 0, or 1
  // when the string was not locked.
  ZQRESULT Unlock();
  bool IsLocked() const { return !m_buffer->IsShareable(); }

  void Clear();

  bool Equals(const C* text) const;
  bool Equals(const StringT& other) const;
  bool operator==(const StringT& other) const { return Equals(other); }
  bool operator==(const C* text) const { return Equals(text); }
  // Code-unit order, taken as unsigned; a prefix orders first.
  bool operator<(const StringT& other) const;

  // The whole text in the other form.
  OtherType ToOther() const { return OtherType(*this); }

  // The buffer; two strings that hold the same buffer are copies of one another.
  const ConstRCPtr<LIBuffer>& GetBuffer() const { return m_buffer; }

  // Fills `buffer` with a new string buffer holding `text` (of the other form) converted.
  // `length` counts the source units; -1 converts up to and including the terminator. The
  // result ends at the first zero. Null or empty text gives the empty buffer and S_OK; text
  // that is not well formed gives E_FAIL and the part before the fault.
  static ZQRESULT AssignConverted(ConstRCPtr<LIBuffer>& buffer, const O* text, int32_t length);

  // printf-style formatting with the platform runtime's conversions: in a wide format %s
  // takes a UTF-16 text and %hs a UTF-8 one; in a narrow format %s takes UTF-8 and %ws
  // UTF-16; l is 32 bits, ll, I64 and L 64 bits. The whole output is returned, however long.
  static StringT Format(const C* format, ...);
  static StringT FormatV(const C* format, va_list args);

  // Position of the first occurrence of other's text, -1 when absent; an empty other is
  // found at 0.
  int32_t Find(const StringT& other) const;
  bool StartsWith(const StringT& other) const;
  // `count` characters from `start`. A negative start counts from the end; a start that is
  // still before the text shortens the count by as much. The count is taken as unsigned: a
  // count past the end (or a negative one) runs to the end.
  StringT Mid(int32_t start, int32_t count) const;
  StringT Mid(int32_t start) const;
  // Inserts before `position` (position = length appends); E_INVALIDARG past the end.
  ZQRESULT Insert(uint32_t position, const StringT& other);
  // Inserts the first maximumCount characters of text (all of them up to the terminator
  // when it comes first).
  ZQRESULT Insert(uint32_t position, const C* text, int32_t maximumCount);
  ZQRESULT Insert(uint32_t position, const O* text, int32_t maximumCount) requires(kWide) {
    StringT inserted;
    inserted.Assign(text, maximumCount);
    return Insert(position, inserted);
  }
  // Removes `count` characters from `position`; false, unchanged, when they pass the end.
  bool Remove(uint32_t position, uint32_t count);
  // Replaces every character of `set` by `replacement` (nothing when it is 0).
  StringT& ReplaceChars(const C* set, C replacement);
  // Makes this string its first token (leading delimiters skipped; the token ends at the
  // next delimiter) and returns the text after the delimiter that ended it.
  StringT Tokenize(const StringT& delimiters);
  // Fills `items` with the pieces between separators: adjacent separators and a leading
  // one give empty pieces, a trailing separator gives one when keepTrailingEmpty is set;
  // text without a separator gives one item, the whole text. Returns the item count.
  // `items` is an array of these strings with SetCount, InsertAt and GetCount.
  template <class Array>
  int32_t Split(Array& items, const StringT& separators, bool keepTrailingEmpty) const;
  // ASCII case mapping.
  StringT ToLower() const;
  StringT ToUpper() const;

 private:
  struct AdoptTag {};
  StringT(AdoptTag, ConstRCPtr<LIBuffer> buffer) : m_buffer(std::move(buffer)) {}

  // Buffers for the constructors above.
  static ConstRCPtr<LIBuffer> TextOfBuffer(const ConstRCPtr<LIBuffer>& buffer);
  static ConstRCPtr<LIBuffer> FormatSigned(int32_t value, int32_t width);
  static ConstRCPtr<LIBuffer> FormatUnsigned(uint32_t value, int32_t width);
  static ConstRCPtr<LIBuffer> FormatReal(double value, int32_t precision);
  static ConstRCPtr<LIBuffer> EncodeBytes(ByteEncoding encoding, const void* bytes, uint32_t count);
  // A new unlocked buffer holding `n` characters of text and a terminator; the empty
  // buffer for n = 0.
  static ConstRCPtr<LIBuffer> MakeBuffer(const C* text, size_t n);
  static StringT Adopt(ConstRCPtr<LIBuffer> buffer) {
    return StringT(AdoptTag{}, std::move(buffer));
  }
  // A copy with every character mapped.
  StringT MapChars(C (*map)(C)) const;
  // The concatenation of up to three runs, in a new buffer.
  static StringT Join(View a, View b, View c = View());

  LIBuffer* Buffer() const { return m_buffer.Address(); }
  C* Chars() const { return static_cast<C*>(m_buffer->GetData()); }
  uint32_t SizeInChars() const { return m_buffer->GetSize() / sizeof(C); }
  void HoldEmpty() { m_buffer = GetEmptyString().m_buffer; }
  // Grows a locked buffer to at least `chars` characters.
  void EnsureLockedRoom(size_t chars);

  ConstRCPtr<LIBuffer> m_buffer;  // never null
};

using WideString = StringT<char16_t, char>;
using NarrowString = StringT<char, char16_t>;

// Ordering as operator<: false for two strings on one buffer.
template <class C, class O>
bool StringLess(const StringT<C, O>& a, const StringT<C, O>& b) {
  return a < b;
}
// a <= b in the same order; true for two strings on one buffer.
template <class C, class O>
bool StringTLessOrEqual(const StringT<C, O>& a, const StringT<C, O>& b) {
  if (a.GetBuffer() == b.GetBuffer()) return true;
  return a.GetView().compare(b.GetView()) <= 0;
}

template <class C, class O>
template <class Array>
int32_t StringT<C, O>::Split(Array& items, const StringT& separators,
                             bool keepTrailingEmpty) const {
  const View text = GetView();
  const View set = separators.GetView();
  items.SetCount(0);
  if (text.find_first_of(set) == View::npos) {
    items.InsertAt(0, *this);
    return int32_t(items.GetCount());
  }
  View rest = text;
  while (!rest.empty()) {
    const size_t n = std::min(rest.find_first_of(set), rest.size());
    items.InsertAt(items.GetCount(), n == 0 ? StringT() : Adopt(MakeBuffer(rest.data(), n)));
    if (n < rest.size()) {
      rest.remove_prefix(n + 1);
      if (rest.empty() && keepTrailingEmpty) items.InsertAt(items.GetCount(), StringT());
    } else {
      rest = View();
    }
  }
  return int32_t(items.GetCount());
}

extern template class StringT<char16_t, char>;
extern template class StringT<char, char16_t>;

}  // namespace ZQ
