// VariantEx: shared payload buffers, numbers read out of text, text forms and the text
// ordering.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "VariantTestSupport.h"
#include "zq/base/VariantEx.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;

// The VariantEx counterpart of a setter-in-an-expression helper, so that table rows can build
// values of any kind in place.
VariantEx Ex(const std::function<void(VariantEx&)>& set) {
  VariantEx value;
  set(value);
  return value;
}

VariantEx Text(const char* text) {
  return Ex([text](VariantEx& v) { v.SetString(text); });
}

// Copies the characters into a std::string while the temporary string returned by ToNarrowString
// is still alive.
std::string Narrow(const VariantEx& value) {
  return value.ToNarrowString().GetString();
}

// Numbers are taken from the longest leading part that fits the getter, and the rest is ignored.
// The integer getters stop at a point or exponent, so "-2.5e1x" is -2 for them and -25.0 for
// GetDouble. GetBool accepts only the word true, in any case; "1" is false.
TEST(VariantExTest, TextValuesReadAsTheRuntimeReadsNumbers) {
  struct Row {
    const char* text;
    bool b;
    int8_t i8;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    double d;
  };
  // For 4294967297, which is 2^32 + 1, GetInt32 stops at INT_MAX, and GetInt8 takes the low byte
  // of that, -1. GetUInt32 instead keeps the low 32 bits of the 64-bit number, which gives 1.
  const Row rows[] = {
      {"42abc", false, 42, 42, 42, 42, 42.0},
      {"True", true, 0, 0, 0, 0, 0.0},
      {"tRUE", true, 0, 0, 0, 0, 0.0},
      {"1", false, 1, 1, 1, 1, 1.0},
      {" 7", false, 7, 7, 7, 7, 7.0},
      {"4294967297", false, -1, INT_MAX, 1, 4294967297, 4294967297.0},
      {"-2.5e1x", false, -2, -2, 0xFFFFFFFE, -2, -25.0},
      {"", false, 0, 0, 0, 0, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const VariantEx v = Text(row.text);
    EXPECT_EQ(v.GetBool(), row.b);
    EXPECT_EQ(v.GetInt8(), row.i8);
    // No column of its own: the unsigned byte has the same bits as the signed one, so -1 stands
    // for 255.
    EXPECT_EQ(v.GetUInt8(), uint8_t(row.i8));
    EXPECT_EQ(v.GetInt32(), row.i32);
    EXPECT_EQ(v.GetUInt32(), row.u32);
    EXPECT_EQ(v.GetInt64(), row.i64);
    EXPECT_EQ(v.GetDouble(), row.d);
    EXPECT_EQ(v.GetFloat(), float(row.d));
  }
  // Other kinds keep the VariantBase answers.
  EXPECT_EQ(Ex([](VariantEx& v) { v.SetDouble(2.5); }).GetInt32(), 3);
  // -300 is 0xFED4 in 16 bits, and its low byte 0xD4 is 212.
  EXPECT_EQ(Ex([](VariantEx& v) { v.SetInt16(-300); }).GetUInt8(), 212);
}

TEST(VariantExTest, TextForms) {
  struct Row {
    const char* what;
    VariantEx value;
    const char* text;
  };
  // The hexadecimal part is padded to the width of the kind, except for Int8, which is
  // sign-extended to 32 bits first. The empty Array names the base class and casts the null
  // pointer to select one SetArray overload.
  const Row rows[] = {
      {"empty", VariantEx(), "<empty>"},
      {"bool", Ex([](VariantEx& v) { v.SetBool(true); }), "true"},
      {"Int8 shows its 32-bit form", Ex([](VariantEx& v) { v.SetInt8(-1); }), "-1 (0xFFFFFFFF)"},
      {"UInt8", Ex([](VariantEx& v) { v.SetUInt8(255); }), "255 (0xFF)"},
      {"Int16", Ex([](VariantEx& v) { v.SetInt16(10); }), "10 (0x000A)"},
      {"UInt16", Ex([](VariantEx& v) { v.SetUInt16(65535); }), "65535 (0xFFFF)"},
      {"Int32", Ex([](VariantEx& v) { v.SetInt32(7); }), "7 (0x00000007)"},
      {"UInt32", Ex([](VariantEx& v) { v.SetUInt32(4000000000u); }), "4000000000 (0xEE6B2800)"},
      {"Float", Ex([](VariantEx& v) { v.SetFloat(1.5f); }), "1.500000"},
      {"Double", Ex([](VariantEx& v) { v.SetDouble(44100.0); }), "44100.000000"},
      {"Int64", Ex([](VariantEx& v) { v.SetInt64(-1); }), "-1 (0xFFFFFFFFFFFFFFFF)"},
      {"UInt64 is bare hexadecimal", Ex([](VariantEx& v) { v.SetUInt64(255); }), "FF"},
      {"String", Text("ab"), "ab"},
      {"empty Array", Ex([](VariantEx& v) { v.VariantBase::SetArray(
                                                static_cast<const VariantBase*>(nullptr), 0); }),
       "<empty array>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Narrow(row.value), row.text);
    // The wide and the narrow form are produced by separate calls, so both are held against the
    // same expected text.
    EXPECT_EQ(std::u16string(row.value.ToString().GetView()),
              std::u16string(WideString(row.text).GetView()));
  }
  const VariantEx buffer = Ex([](VariantEx& v) { v.SetBuffer("x", 1); });
  uint32_t size = 0;
  char address[32];
  // A Buffer prints as the address of its payload in bare upper-case hexadecimal, so the expected
  // text has to be made at run time.
  std::snprintf(address, sizeof address, "%llX",
                static_cast<unsigned long long>(uintptr_t(buffer.GetData(size))));
  EXPECT_EQ(Narrow(buffer), address);
}

TEST(VariantExTest, FormatArrayIndentsEachLevel) {
  const VariantEx seven = Ex([](VariantEx& v) { v.SetInt32(7); });
  const VariantEx ab = Text("ab");
  const VariantEx* pair[] = {&seven, &ab};
  VariantEx flat;
  flat.SetArray(pair, 2);
  EXPECT_EQ(Narrow(flat), "array(2):\n  [0] 7 (0x00000007)\n  [1] ab");

  const VariantEx* outer[] = {&ab, &flat};
  VariantEx nested;
  nested.SetArray(outer, 2);
  // Each level of nesting adds two spaces: the items of the inner array are indented by four,
  // those of the outer one by two.
  EXPECT_EQ(Narrow(nested),
            "array(2):\n  [0] ab\n  [1] array(2):\n    [0] 7 (0x00000007)\n    [1] ab");
  // The level applies to the item lines only. The "array(2):" line gets no indent because, in a
  // nested text, it follows the index already written by the outer array.
  EXPECT_EQ(std::string(flat.FormatArray(1).GetString()),
            "array(2):\n    [0] 7 (0x00000007)\n    [1] ab");
  // A value that is not an array ignores the level.
  EXPECT_EQ(std::string(seven.FormatArray(3).GetString()), "7 (0x00000007)");
}

// Formatting and comparing both descend into nested arrays, so a limit bounds their depth. The
// records here go six levels past it.
TEST(VariantExTest, TextAndOrderStopAtTheNestingLimit) {
  Bytes record = Record(1, 15, {'d', 'e', 'e', 'p', 0});
  // Each pass wraps the record so far as the only element of a new array, leaving the text at the
  // innermost level.
  for (uint32_t level = 0; level < kMaxArrayNesting + 6; ++level) record = Record(1, 16, record);
  VariantEx deep;
  ASSERT_EQ(deep.Deserialize(record.data(), uint32_t(record.size())), S_OK);
  const std::string text = Narrow(deep);
  size_t arrays = 0;
  // Every array has one element, so each level that was printed adds exactly one "array(1):" and
  // the matches count the depth reached.
  for (size_t at = text.find("array(1):"); at != std::string::npos; at = text.find("array(1):", at + 1)) {
    ++arrays;
  }
  EXPECT_EQ(arrays, kMaxArrayNesting);
  // The text lies below the limit and must not be reached.
  EXPECT_EQ(text.find("deep"), std::string::npos);

  // Below the limit, arrays order by their record bytes.
  Bytes other = Record(1, 15, {'d', 'e', 'e', 'q', 0});
  for (uint32_t level = 0; level < kMaxArrayNesting + 6; ++level) other = Record(1, 16, other);
  VariantEx later;
  ASSERT_EQ(later.Deserialize(other.data(), uint32_t(other.size())), S_OK);
  // The two values differ only in the last letter, 'p' against 'q', far below the limit. A result
  // of -1 shows that the bytes there are still compared and not taken as equal.
  EXPECT_EQ(deep.Compare(later), -1);
  EXPECT_EQ(deep.Compare(deep), 0);
  // The mirrored order also holds when the call is made through the base type.
  EXPECT_EQ(static_cast<const VariantBase&>(later).Compare(deep), 1);
}

TEST(VariantExTest, CopiesShareThePayloadAndOtherSourcesAreCopied) {
  VariantEx first = Ex([](VariantEx& v) { v.SetBuffer("abc", 3); });
  const VariantEx shared(first);
  EXPECT_EQ(shared.GetBuffer(), first.GetBuffer());
  // Two holders, the two variants; asking for the buffer adds none.
  EXPECT_EQ(first.GetBuffer()->GetRefCount(), 2);
  // Releases one reference only, so the payload must stay readable through the other variant.
  first.Clear();
  uint32_t size = 0;
  const auto* kept = static_cast<const char*>(shared.GetData(size));
  EXPECT_EQ(std::string(kept, size), "abc");

  // The cast selects construction from a VariantBase, which makes a payload of its own instead of
  // sharing.
  const VariantEx copied(static_cast<const VariantBase&>(shared));
  EXPECT_NE(copied.GetBuffer(), shared.GetBuffer());
  EXPECT_TRUE(copied.IsEqual(shared));
  VariantEx item;
  const VariantEx* one[] = {&shared};
  VariantEx array;
  array.SetArray(one, 1);
  EXPECT_EQ(array.GetArrayItem(0, item), 0);
  EXPECT_TRUE(item.IsEqual(shared));
  // The array stores the element as record bytes, so taking it out builds a new buffer even though
  // the value is equal.
  EXPECT_NE(item.GetBuffer(), shared.GetBuffer());

  // From buffers and strings: private copies, the string's terminator included.
  const NarrowString hello("hello");
  VariantEx text;
  EXPECT_EQ(text.SetString(hello), VariantType::String);
  EXPECT_NE(text.GetBuffer(), hello.GetBuffer());
  // A header of 12 bytes, five letters and the terminator.
  EXPECT_EQ(text.GetSerializedSize(), 18u);
  // A locked string gives its text alone, not the spare room of its buffer.
  NarrowString locked;
  // The six bytes include the terminator, which marks where the text ends within the 64 reserved.
  std::memcpy(locked.Lock(64), "hello", 6);
  VariantEx fromLocked;
  fromLocked.SetString(locked);
  EXPECT_EQ(fromLocked.GetSerializedSize(), 18u);
  EXPECT_TRUE(fromLocked.IsEqual(text));
  VariantEx bytes;
  EXPECT_EQ(bytes.SetBuffer(hello.GetBuffer()), VariantType::Buffer);
  EXPECT_EQ(bytes.GetBuffer()->GetSize(), 6u);
  // A null buffer pointer gives an Empty value, not a Buffer of size 0, and the returned type says
  // so.
  EXPECT_EQ(bytes.SetBuffer(ConstRCPtr<LIBuffer>()), VariantType::Empty);
  EXPECT_TRUE(bytes.IsEmpty());

  // A buffer with null data is zero-filled.
  const VariantEx zeros = Ex([](VariantEx& v) { v.SetBuffer(nullptr, 4); });
  EXPECT_EQ(zeros.GetUInt32(), 0u);
}

TEST(VariantExTest, GetBufferRefusesOtherKinds) {
  try {
    Ex([](VariantEx& v) { v.SetInt32(1); }).GetBuffer();
    // Reached only if GetBuffer did not throw; without it the test would pass silently in that
    // case.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string message = e.what();
    // rfind from position 0 tests for a prefix. The line number that follows is left out, so edits
    // to the source file do not break the test.
    EXPECT_EQ(message.rfind("Runtime Error : ZQ::VariantEx::GetBuffer : zq/base/VariantEx.cpp : Line ", 0),
              0u)
        << message;
  }
  EXPECT_NO_THROW(Text("a").GetBuffer());
}

// Two Strings are ordered character by character, and a String against a number is ordered by its
// numeric value. So "10" comes before "9" but after 9.5.
TEST(VariantExTest, OrderingComparesTextAsTextAndKindsAsNumbers) {
  const VariantEx ten = Text("10");
  const VariantEx nine = Text("9");
  const VariantEx nineAndAHalf = Ex([](VariantEx& v) { v.SetDouble(9.5); });
  EXPECT_FALSE(ten.IsLess(nineAndAHalf));
  EXPECT_EQ(ten.Compare(nineAndAHalf), 1);
  EXPECT_TRUE(ten.IsLess(nine));
  EXPECT_FALSE(ten.IsLess(ten));
  EXPECT_EQ(Text("abc").Compare(Text("abc")), 0);
  // As signed characters 0x80 would be -128 and sort first.
  EXPECT_TRUE(Text("\x7F").IsLess(Text("\x80")));  // bytes as unsigned
  EXPECT_TRUE(VariantEx().IsLess(Text("")));
  const VariantEx big = Ex([](VariantEx& v) { v.SetUInt64(UINT64_MAX); });
  const VariantEx one = Ex([](VariantEx& v) { v.SetUInt64(1); });
  // Read as signed, UINT64_MAX would be -1 and come before 1.
  EXPECT_TRUE(one.IsLess(big));
  const VariantEx minus = Ex([](VariantEx& v) { v.SetInt64(-1); });
  const VariantEx zero = Ex([](VariantEx& v) { v.SetInt64(0); });
  EXPECT_TRUE(minus.IsLess(zero));

  const VariantEx* aItems[] = {&nine};
  const VariantEx* bItems[] = {&ten};
  VariantEx a;
  VariantEx b;
  a.SetArray(aItems, 1);
  b.SetArray(bItems, 1);
  EXPECT_EQ(a.Compare(b), 1);  // elements by the text rule: "9" after "10"
}

TEST(VariantExTest, SerializeToBufferSizesTheTarget) {
  const VariantEx value = Ex([](VariantEx& v) { v.SetInt32(5); });
  const Bytes record = Serialized(value);

  ConstRCPtr<LIBuffer> target;
  // The result is the record's length, 16, without the offset of 4. The null target is replaced by
  // a buffer of 4 + 16 = 20 bytes, with the gap in front zeroed.
  EXPECT_EQ(value.SerializeToBuffer(target, 4), 16);
  ASSERT_FALSE(target.IsNull());
  EXPECT_EQ(target->GetSize(), 20u);
  const auto* bytes = static_cast<const uint8_t*>(target->GetData());
  EXPECT_EQ(Bytes(bytes, bytes + 4), Bytes(4, 0));
  EXPECT_EQ(Bytes(bytes + 4, bytes + 20), record);

  ConstRCPtr<LIBuffer> large = VariantPayloadBuffer::Create(40, 0, true);
  EXPECT_EQ(value.SerializeToBuffer(large, 0), 16);
  // A target with room to spare is not shrunk, so its size does not tell where the record ends;
  // the returned length does.
  EXPECT_EQ(large->GetSize(), 40u);

  ConstRCPtr<LIBuffer> small = VariantPayloadBuffer::Create(2, 0, true);
  static_cast<uint8_t*>(small->GetData())[0] = 0xAA;
  // The buffer must grow from 2 to 2 + 16 = 18 bytes, and the byte in front of the offset has to
  // be carried over.
  EXPECT_EQ(value.SerializeToBuffer(small, 2), 16);
  EXPECT_EQ(small->GetSize(), 18u);
  EXPECT_EQ(static_cast<const uint8_t*>(small->GetData())[0], 0xAA);

  ConstRCPtr<LIBuffer> none;
  // In 32 bits this offset plus 16 wraps to 8, which would give a buffer much too small for the
  // write.
  EXPECT_EQ(value.SerializeToBuffer(none, 0xFFFFFFF8u), E_FAIL);

  // A record that Serialize would refuse gets no buffer made for it: neither one of 2 GiB
  // or more, nor one sized by a wrapped 32-bit sum.
  const uint8_t memory[1] = {};
  // The first size still fits in 32 unsigned bits with its header, but not in the signed result.
  // The second wraps even as unsigned.
  for (const uint32_t pointerSize : {0x80000000u, 0xFFFFFFF8u}) {
    const VariantEx pointer{PointerVariant(memory, pointerSize)};
    EXPECT_EQ(pointer.SerializeToBuffer(none, 0), E_FAIL) << pointerSize;
    EXPECT_TRUE(none.IsNull()) << pointerSize;
  }
}

// A target buffer that someone else holds is never written or grown in place: a variant or
// a string reading it would be left on freed memory.
TEST(VariantExTest, SerializeToBufferLeavesSharedBuffersAlone) {
  const VariantEx longer = Text("a text longer than abc");
  const Bytes record = Serialized(longer);
  // Returns a copy of the bytes, so the result stays valid whatever happens to the buffer later.
  auto bytesOf = [](const ConstRCPtr<LIBuffer>& buffer) {
    const auto* at = static_cast<const uint8_t*>(buffer->GetData());
    return Bytes(at, at + buffer->GetSize());
  };

  // A string sharing a variant's payload, and a target sharing it too.
  const VariantEx value = Text("abc");
  const NarrowString sharing(value.GetBuffer());
  // The rest of this part proves something only if the string really shares the payload, so the
  // test stops here otherwise.
  ASSERT_EQ(sharing.GetBuffer(), value.GetBuffer());
  ConstRCPtr<LIBuffer> target = value.GetBuffer();
  EXPECT_EQ(longer.SerializeToBuffer(target, 0), int32_t(record.size()));
  // The caller's pointer is moved to a new buffer, and the other holders keep the old one.
  EXPECT_NE(target, value.GetBuffer());
  EXPECT_EQ(bytesOf(target), record);
  EXPECT_STREQ(value.GetString(), "abc");
  EXPECT_STREQ(sharing.GetString(), "abc");

  // A variant serialized into its own payload reads the bytes it writes from.
  ConstRCPtr<LIBuffer> own = longer.GetBuffer();
  // The target is the payload being serialized. Growing or writing it in place would change the
  // source during the copy.
  EXPECT_EQ(longer.SerializeToBuffer(own, 2), int32_t(record.size()));
  const Bytes written = bytesOf(own);
  // Checked with ASSERT because the next line steps two bytes into the vector.
  ASSERT_EQ(written.size(), 2 + record.size());
  EXPECT_EQ(Bytes(written.begin() + 2, written.end()), record);
  EXPECT_STREQ(longer.GetString(), "a text longer than abc");

  // A larger shared target keeps its size and its bytes beyond the record, in its copy.
  ConstRCPtr<LIBuffer> large = VariantPayloadBuffer::Create(64, 0, true);
  // Written before the second holder exists. It marks the last byte, well beyond the 16-byte
  // record, to show later that the tail was carried into the copy.
  static_cast<uint8_t*>(large.Address()->GetData())[63] = 0x5A;
  const ConstRCPtr<LIBuffer> other = large;
  EXPECT_EQ(value.SerializeToBuffer(large, 0), 16);
  EXPECT_NE(large, other);
  EXPECT_EQ(large->GetSize(), 64u);
  EXPECT_EQ(bytesOf(large)[63], 0x5A);
  // The buffer left to the other holder has no trace of the record: 63 zeros and the marker.
  EXPECT_EQ(bytesOf(other), Concat({Bytes(63, 0), Bytes{0x5A}}));
}

TEST(VariantExTest, CountedValuesComeFromThePoolAndCompareAsValues) {
  const uint32_t before = LVariantEx::GetPool().GetBlockCount();
  {
    ConstRCPtr<LVariantEx> a(new LVariantEx(Text("x")));
    ConstRCPtr<LVariantEx> b(new LVariantEx(Text("x")));
    // Two separate objects are equal through the base interface, so the comparison is by content
    // and not by address.
    EXPECT_TRUE(static_cast<const LRefCountedObject*>(a.Get())->IsEqual(b.Get()));
    EXPECT_EQ(std::u16string(static_cast<const LRefCountedObject*>(a.Get())->ToString().GetView()),
              u"x");
  }
  // At most two blocks are added for two objects, and fewer if the pool already had free ones. The
  // objects are gone by now, so their blocks must be back among the free ones, as the next line
  // checks.
  EXPECT_LE(LVariantEx::GetPool().GetBlockCount(), before + 2);
  EXPECT_GE(LVariantEx::GetPool().GetFreeCount(), 2u);
}

}  // namespace
}  // namespace ZQ
