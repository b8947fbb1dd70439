// StringT storage: sharing, locking, assignment, appending, comparison and the empty
// strings, for both forms.
#include "zq/base/StringT.h"

#include <gtest/gtest.h>

#include <string>

namespace ZQ {
namespace {

// Checks both the text a string reads back and the buffer behind it, because sharing, private
// copies and in-place growth show only in the buffer pointer, its reference count and its size in
// bytes. Text copies a wide string's view into a std::u16string, so that comparisons go by
// content. Several tests take a string through Lock, a direct write to its characters and then
// Unlock. That order matters, since Unlock measures what was written, fits the buffer to it and
// makes it shareable again.
std::u16string Text(const WideString& s) {
  return std::u16string(s.GetView());
}

TEST(StringTest, CopiesShareAnUnlockedBufferAndCopyALockedOnesText) {
  WideString original(u"shared");
  WideString copy(original);
  EXPECT_EQ(copy.GetBuffer(), original.GetBuffer());
  EXPECT_EQ(original.GetBuffer()->GetRefCount(), 2);

  WideString locked(u"abc");
  locked.Lock(0);
  WideString fromLocked(locked);
  WideString assigned;
  assigned = locked;
  // Lock's pointer can still write to the locked buffer, so sharing it would let later writes
  // change the copies. Construction and assignment must both duplicate the text.
  EXPECT_NE(fromLocked.GetBuffer(), locked.GetBuffer());
  EXPECT_NE(assigned.GetBuffer(), locked.GetBuffer());
  EXPECT_EQ(Text(fromLocked), u"abc");
  EXPECT_FALSE(fromLocked.IsLocked());
  EXPECT_EQ(fromLocked.GetBuffer()->GetSize(), 8u);  // exact: three characters and a zero
}

TEST(StringTest, LockGivesAPrivateBufferAndUnlockTrimsIt) {
  WideString text(u"abc");
  WideString other(text);
  char16_t* chars = text.Lock(0);
  ASSERT_NE(chars, nullptr);
  // The explicit length of 4 brings the terminator into the comparison.
  EXPECT_EQ(std::u16string(chars, 4), std::u16string(u"abc\0", 4));
  EXPECT_EQ(text.Lock(0), nullptr);  // already locked
  EXPECT_TRUE(text.IsLocked());
  EXPECT_EQ(Text(other), u"abc");  // the shared buffer was copied, not written
  // A zero over the third character shortens the text at once: GetLength gives 2 while the lock is
  // still held.
  chars[2] = 0;
  EXPECT_EQ(text.GetLength(), 2);
  EXPECT_EQ(text.Unlock(), 0);
  EXPECT_EQ(Text(text), u"ab");
  // Two characters and a zero at two bytes each: (2 + 1) * 2 = 6, down from 8.
  EXPECT_EQ(text.GetBuffer()->GetSize(), 6u);
  EXPECT_TRUE(text.GetBuffer()->IsShareable());
  EXPECT_EQ(text.Unlock(), 1);  // not locked
}

TEST(StringTest, LockOfALargerSizeKeepsTheTextAndEndsWithAZero) {
  NarrowString text("abc");
  char* chars = text.Lock(8);
  EXPECT_EQ(std::string(chars, 8).substr(0, 3), "abc");
  EXPECT_EQ(chars[7], '\0');
  // The eight bytes are seven letters and the literal's own zero, which exactly fill the room
  // asked for.
  std::memcpy(chars, "abcdefg", 8);
  text.Unlock();
  EXPECT_STREQ(text.GetString(), "abcdefg");
}

TEST(StringTest, UnlockOfAnEmptiedTextHoldsTheSharedEmptyBuffer) {
  WideString text(u"abc");
  text.Lock(0)[0] = 0;
  text.Unlock();
  EXPECT_EQ(text.GetBuffer(), WideString::GetEmptyString().GetBuffer());
  EXPECT_EQ(WideString().GetBuffer(), WideString::GetEmptyString().GetBuffer());
  // A string made from a zero character has no text but keeps its own buffer, so emptiness has to
  // be tested with IsEmpty and not by comparing buffers.
  WideString zero(char16_t(0));
  EXPECT_TRUE(zero.IsEmpty());
  EXPECT_NE(zero.GetBuffer(), WideString::GetEmptyString().GetBuffer());
}

TEST(StringTest, UnlockAfterTheWriterFilledTheWholeBufferAddsATerminator) {
  NarrowString text;
  char* chars = text.Lock(3);
  std::memcpy(chars, "xyz", 3);  // no zero left
  // With no zero to find, the length stops at the three characters the buffer holds.
  EXPECT_EQ(text.GetLength(), 3);
  text.Unlock();
  EXPECT_STREQ(text.GetString(), "xyz");
  EXPECT_EQ(text.GetLength(), 3);
}

TEST(StringTest, AssignTakesAtMostTheMaximumCount) {
  struct Case {
    const char16_t* text;
    int32_t maximum;
    const char16_t* result;
  };
  // A maximum above the length takes the whole text, -1 sets no limit, and a null text gives an
  // empty string.
  const Case cases[] = {{u"abcde", 3, u"abc"},    {u"abcde", 0, u""}, {u"abcde", 9, u"abcde"},
                        {u"abcde", -1, u"abcde"}, {u"", 3, u""},      {nullptr, 3, u""}};
  for (const Case& c : cases) {
    WideString text(u"old");
    text.Assign(c.text, c.maximum);
    EXPECT_EQ(Text(text), c.result) << "maximum " << c.maximum;
    EXPECT_FALSE(text.IsLocked());
  }
  WideString empty(u"old");
  empty.Assign(u"", 5);
  EXPECT_EQ(empty.GetBuffer(), WideString::GetEmptyString().GetBuffer());
}

TEST(StringTest, AssignIntoALockedStringGrowsItsBufferInPlace) {
  WideString text(u"ab");
  text.Lock(0);  // room for two characters and a zero
  const WideString longer(u"a much longer text than the room");
  text.Assign(longer.GetString(), WideString::kMaxCount);
  EXPECT_TRUE(text.IsLocked());
  EXPECT_EQ(Text(text), Text(longer));
  // Offset 2 skips "a " and four units give "much". Source and destination overlap, so the text
  // must survive being moved within its own buffer.
  text.Assign(text.GetString() + 2, 4);  // from inside its own buffer
  EXPECT_EQ(Text(text), u"much");
  text.Unlock();
  EXPECT_EQ(Text(text), u"much");
}

TEST(StringTest, AppendBuildsANewExactBufferOrGrowsALockedOne) {
  WideString text(u"ab");
  // A second holder of the buffer: an append written in place would show up here.
  const WideString before(text);
  text.Append(WideString(u"cd"));
  EXPECT_EQ(Text(text), u"abcd");
  EXPECT_EQ(Text(before), u"ab");
  EXPECT_EQ(text.GetBuffer()->GetSize(), 10u);
  text += WideString();
  EXPECT_EQ(Text(text + WideString(u"!")), u"abcd!");

  text.Lock(0);
  text.Append(WideString(u"ef"));
  // The source is the buffer being grown, so its six characters must stay readable until they are
  // copied behind themselves.
  text.Append(text);  // itself
  EXPECT_TRUE(text.IsLocked());
  EXPECT_EQ(Text(text), u"abcdefabcdef");
  text.Clear();
  EXPECT_TRUE(text.IsLocked());
  EXPECT_TRUE(text.IsEmpty());
}

TEST(StringTest, EqualsAndOrderingUseUnsignedCodeUnits) {
  const WideString a(u"a");
  EXPECT_TRUE(WideString(u"Z") < a);  // code-unit order: capitals first
  EXPECT_TRUE(WideString(u"ab") < WideString(u"abc"));
  EXPECT_FALSE(WideString(u"abc") < WideString(u"ab"));
  EXPECT_TRUE(WideString(u"z") < WideString(u"\u00e9"));  // unsigned: above 7F sorts last
  // With signed chars the byte C3 would be negative and sort before "z".
  EXPECT_TRUE(NarrowString("z") < NarrowString("\xc3\xa9"));
  EXPECT_TRUE(StringTLessOrEqual(a, a));
  EXPECT_FALSE(StringLess(a, a));
  EXPECT_TRUE(StringTLessOrEqual(WideString(u"a"), WideString(u"a")));

  EXPECT_TRUE(a.Equals(u"a"));
  EXPECT_FALSE(a.Equals(u"ab"));
  EXPECT_FALSE(WideString(u"ab").Equals(u"a"));
  EXPECT_TRUE(WideString().Equals(static_cast<const char16_t*>(nullptr)));
  EXPECT_FALSE(a.Equals(u""));
  EXPECT_TRUE(a == WideString(u"a"));
}

TEST(StringTest, ConvertsBetweenTheTwoForms) {
  const WideString wide("gr\xc3\xbc\xc3\x9f \xe2\x82\xac");  // "grüß €" in UTF-8
  EXPECT_EQ(Text(wide), u"gr\u00fc\u00df \u20ac");
  const NarrowString narrow = wide.ToOther();
  EXPECT_STREQ(narrow.GetString(), "gr\xc3\xbc\xc3\x9f \xe2\x82\xac");
  // Bytes, not characters: three of one byte, two of two and the euro sign's three make 10.
  EXPECT_EQ(narrow.GetLength(), 10);
  EXPECT_EQ(Text(WideString(narrow)), Text(wide));
  NarrowString assigned;
  // The maximum counts source units: one unit becomes three bytes, and the "x" is left out.
  EXPECT_EQ(assigned.Assign(u"\u20acx", 1), S_OK);
  EXPECT_STREQ(assigned.GetString(), "\xe2\x82\xac");
}

TEST(StringTest, NarrowStringOnABufferSharesOnlyAnExactText) {
  ConstRCPtr<LIBuffer> exact = NarrowStringBuffer::Create(4, 0, false);
  std::memcpy(exact->GetData(), "abc", 4);
  const NarrowString shared(exact);
  EXPECT_EQ(shared.GetBuffer(), exact);

  ConstRCPtr<LIBuffer> payload = WideStringBuffer::Create(7, 0, false);
  std::memcpy(payload->GetData(), "ab\0defg", 7);
  // The text ends at the first zero, short of the buffer's seven bytes, so it is copied into three
  // bytes of its own.
  const NarrowString cut(payload);
  EXPECT_STREQ(cut.GetString(), "ab");
  EXPECT_EQ(cut.GetBuffer()->GetSize(), 3u);
  EXPECT_EQ(payload->GetSize(), 7u);  // the holder's buffer is left as it was

  ConstRCPtr<LIBuffer> unterminated = NarrowStringBuffer::Create(3, 0, false);
  std::memcpy(unterminated->GetData(), "xyz", 3);
  EXPECT_STREQ(NarrowString(unterminated).GetString(), "xyz");
  EXPECT_TRUE(NarrowString(ConstRCPtr<LIBuffer>()).IsEmpty());
}

}  // namespace
}  // namespace ZQ
