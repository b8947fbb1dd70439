// VariantFast: copy-on-write handles to shared contents, their conversions to and from the
// other variant classes, element operations, the length-first order, and contents shared
// by handles on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "VariantTestSupport.h"
#include "zq/base/Array.h"
#include "zq/base/FixedCountArray.h"
#include "zq/base/VariantFast.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;

VariantFast Int(int32_t value) {
  return VariantFast(value);
}

// Passes the listed handles as a pointer and a count. An empty list passes a count of 0 and still
// gives an array, not the Empty value; the rows written with ArrayOf({}) rely on that difference.
VariantFast ArrayOf(std::initializer_list<VariantFast> values) {
  std::vector<VariantFast> items(values);
  return VariantFast(items.data(), uint32_t(items.size()));
}

// The result is a std::string that owns its characters, because the narrow string they come from
// is a temporary that ends with the return statement.
std::string Narrow(const VariantFast& value) {
  return value.ToNarrowString().GetString();
}

TEST(VariantFastTest, DefaultValueIsEmpty) {
  const VariantFast empty;
  EXPECT_EQ(empty.GetType(), VariantType::Empty);
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_FALSE(empty.IsArray());
  // A value that is no array answers a count of 0, so a count alone cannot tell Empty from an
  // array without items; IsArray does.
  EXPECT_EQ(empty.GetArrayCount(), 0u);
  EXPECT_EQ(Narrow(empty), "<empty>");
  // Empty is written as the bare 12-byte header, with no value bytes after it.
  EXPECT_EQ(Serialized(empty), Record(1, 0));
}

TEST(VariantFastTest, CopiesShareContentsAndChangesNeverReachOtherHandles) {
  VariantFast first(5);
  VariantFast copy(first);
  uint32_t size = 0;
  EXPECT_EQ(copy.GetData(size), first.GetData(size));  // one leaf, no bytes copied
  // The setter answers the type now held. It has to give this handle contents of its own first, or
  // the 6 would also show up in first.
  EXPECT_EQ(copy.SetInt32(6), VariantType::Int32);
  EXPECT_EQ(first.GetInt32(), 5);
  EXPECT_EQ(copy.GetInt32(), 6);

  VariantFast text;
  text.SetString("abc");
  VariantFast textCopy = text;
  textCopy.SetString("xyz");
  EXPECT_STREQ(text.GetString(), "abc");

  // Element changes build new contents too.
  VariantFast array = ArrayOf({Int(1), Int(2)});
  // Taken before the changes below, this second handle pins the old contents: it must still read 1
  // in slot 0 and count two elements at the end.
  const VariantFast before = array;
  array.SetItem(0, Int(9));
  EXPECT_EQ(before.GetItem(0).GetInt32(), 1);
  EXPECT_EQ(array.GetItem(0).GetInt32(), 9);
  Array<VariantFast> extra;
  extra.Add(Int(3));
  // The answer is the index of the last element after appending: two elements plus one give a
  // count of 3, so 2.
  EXPECT_EQ(array.AppendItems(extra.GetIterator(), extra.GetEndIterator()), 2);
  EXPECT_EQ(before.GetArrayCount(), 2u);
  EXPECT_EQ(array.GetArrayCount(), 3u);
}

TEST(VariantFastTest, ArraysAndTheirElements) {
  VariantFast array = ArrayOf({Int(1), Int(2), Int(3), Int(4)});
  const VariantFast two[] = {Int(7), Int(8)};
  array.SetArray(two, 2);
  EXPECT_EQ(array.GetArrayCount(), 2u);
  EXPECT_EQ(array.GetItem(1).GetInt32(), 8);
  // A count of 0 leaves an array without items rather than resetting the value to Empty, even
  // though the source pointer is a real one.
  array.SetArray(two, 0);
  EXPECT_TRUE(array.IsArray());
  EXPECT_EQ(array.GetArrayCount(), 0u);
  EXPECT_EQ(Narrow(array), "<empty array>");

  const VariantFast three = ArrayOf({Int(1), Int(2), Int(3)});
  // Starts out holding 9, so that the failed read below is seen to clear the output instead of
  // leaving the old value in it.
  VariantFast out(9);
  EXPECT_EQ(three.GetArrayItem(3, out), E_INVALIDARG);
  EXPECT_TRUE(out.IsEmpty());
  EXPECT_EQ(three.GetArrayItem(0, out), 0);
  EXPECT_EQ(out.GetInt32(), 1);
  EXPECT_EQ(Int(4).GetArrayItem(0, out), E_INVALIDARG);  // a leaf has no elements

  // SetItem turns any value into an array and grows it with empty slots.
  VariantFast grown(5);
  // The leaf's own value is dropped, not moved into slot 0: setting index 2 on the value 5 gives
  // empty, empty, 3.
  EXPECT_EQ(grown.SetItem(2, Int(3)), 0);
  EXPECT_EQ(grown.GetArrayCount(), 3u);
  EXPECT_TRUE(grown.GetItem(0).IsEmpty());
  EXPECT_EQ(grown.GetArrayItem(0, out), E_INVALIDARG);  // an empty slot is no item
  EXPECT_EQ(Narrow(grown), "array(3):\n  [0] <empty>\n  [1] <empty>\n  [2] 3 (0x00000003)");

  // AppendItems: empty becomes an array, a leaf refuses, an empty range answers 1.
  Array<VariantFast> source;
  source.Add(Int(1));
  source.Add(Int(2));
  VariantFast appended;
  // Two elements appended to an empty value end at index 1; the same two again end at index 3,
  // with a count of 4.
  EXPECT_EQ(appended.AppendItems(source.GetIterator(), source.GetEndIterator()), 1);
  EXPECT_EQ(appended.AppendItems(source.GetIterator(), source.GetEndIterator()), 3);
  EXPECT_EQ(appended.GetArrayCount(), 4u);
  // This 1 is the answer for an empty range and no index. Nothing was added, since the next append
  // of two elements ends at 5, which is 4 + 2 - 1. A caller cannot tell this answer from a last
  // index of 1.
  EXPECT_EQ(appended.AppendItems(source.GetEndIterator(), source.GetEndIterator()), 1);
  VariantFast leaf(1);
  EXPECT_EQ(leaf.AppendItems(source.GetIterator(), source.GetEndIterator()), E_INVALIDARG);
  const Array<VariantFast>& view = source;
  // Walking the source {1, 2} backwards appends 2 and then 1, so the array now holds 1, 2, 1, 2,
  // 2, 1. The range checks below count on these six elements.
  EXPECT_EQ(appended.AppendItems(view.GetReverseIterator(), view.GetReverseEndIterator()), 5);
  EXPECT_EQ(appended.GetItem(4).GetInt32(), 2);
  EXPECT_EQ(appended.GetItem(5).GetInt32(), 1);

  // GetArrayItems: ranges cut at the end; a first index past the end empties the output.
  Array<VariantFast> items;
  EXPECT_EQ(appended.GetArrayItems(items, 1, 2), 0);
  EXPECT_EQ(items.GetCount(), 2u);
  EXPECT_EQ(items.GetAt(0).GetInt32(), 2);
  // A count of -1 means up to the end: 6 - 3 gives three elements. The output is replaced and not
  // extended, or it would hold five after the two read before.
  EXPECT_EQ(appended.GetArrayItems(items, 3, -1), 0);
  EXPECT_EQ(items.GetCount(), 3u);
  // Asking for 100 from index 2 is cut to the four elements that remain, and still answers 0.
  EXPECT_EQ(appended.GetArrayItems(items, 2, 100), 0);
  EXPECT_EQ(items.GetCount(), 4u);
  // Index 6 is one past the last of six elements. This answers 1 rather than an error code, and
  // the four elements of the previous read are gone from the output.
  EXPECT_EQ(appended.GetArrayItems(items, 6, 1), 1);
  EXPECT_EQ(items.GetCount(), 0u);
  // A fixed pair takes the first two, whatever the value holds.
  FixedCountArray<VariantFast, 2> pair;
  EXPECT_EQ(appended.GetArrayItems(pair, 0, -1), 0);
  EXPECT_EQ(pair.GetAt(0).GetInt32(), 1);
  EXPECT_EQ(pair.GetAt(1).GetInt32(), 2);
  // Holding this index would take 2^32 elements, one more than a 32-bit count can express. The
  // call is refused and the array keeps its three slots.
  EXPECT_EQ(grown.SetItem(0xFFFFFFFFu, Int(1)), E_INVALIDARG);
  EXPECT_EQ(grown.GetArrayCount(), 3u);
}

TEST(VariantFastTest, ConvertsToAndFromTheOtherClasses) {
  // [1, [2, 3]] packs into one record holding two records, the second an array of two.
  const VariantFast nested = ArrayOf({Int(1), ArrayOf({Int(2), Int(3)})});
  VariantBase base;
  nested.CopyTo(base);
  EXPECT_EQ(base.GetType(), VariantType::Array);
  EXPECT_EQ(base.GetArrayCount(), 2u);
  VariantBase inner;
  // The packed array hands out its second element as a value of its own, which shows that the
  // inner array was written as a complete record and not flattened into the outer one.
  base.GetArrayItem(1, inner);
  EXPECT_EQ(inner.GetArrayCount(), 2u);
  EXPECT_EQ(Serialized(nested), Serialized(base));
  EXPECT_EQ(nested.GetSerializedSize(), base.GetSerializedSize());

  VariantFast back;
  // CopyFrom answers the type it took over. The equality check then covers the nested elements
  // too, which the type alone would not show.
  EXPECT_EQ(back.CopyFrom(base), VariantType::Array);
  EXPECT_TRUE(back.IsEqual(nested));
  VariantFast assigned;
  assigned.Assign(base);
  EXPECT_TRUE(assigned.IsEqual(nested));

  // Every kind: through a VariantBase and back, and through its record.
  const uint8_t bytes[3] = {1, 2, 3};
  // The slots are filled by index, so a further kind needs a larger size here as well as its own
  // assignment. A slot left unset would just repeat the Empty case.
  std::vector<VariantFast> kinds(12);
  kinds[0].SetBool(true);
  kinds[1].SetInt8(-1);
  kinds[2].SetUInt16(9);
  kinds[3].SetInt64(-5);
  kinds[4].SetUInt64(6);
  kinds[5].SetFloat(0.5f);
  kinds[6].SetDouble(-2.0);
  kinds[7].SetBuffer(bytes, 3);
  kinds[8].SetString("text");
  // Holds an Empty element and a nested array, so one kind covers both an element without value
  // bytes and recursion.
  kinds[9] = ArrayOf({VariantFast(), ArrayOf({Int(2)})});
  kinds[10].SetUInt32(7);
  kinds[11].SetInt16(-7);
  for (const VariantFast& kind : kinds) {
    SCOPED_TRACE(Narrow(kind));
    VariantBase converted;
    kind.CopyTo(converted);
    VariantFast again;
    again.CopyFrom(converted);
    EXPECT_TRUE(again.IsEqual(kind));
    // The record written directly must match the one written through the VariantBase, and reading
    // it must restore both the value and its type.
    const Bytes record = Serialized(kind);
    EXPECT_EQ(record, Serialized(converted));
    VariantFast read;
    EXPECT_EQ(read.Deserialize(record.data(), uint32_t(record.size())), S_OK);
    EXPECT_TRUE(read.IsEqual(kind));
    EXPECT_EQ(read.GetType(), kind.GetType());
  }

  // A Pointer converts into nothing at the top, but keeps its bytes inside an array.
  const PointerVariant pointer(bytes, 3);
  VariantFast fromPointer;
  EXPECT_EQ(fromPointer.CopyFrom(pointer), VariantType::Pointer);
  VariantBase converted;
  // Given a value first, so that the emptiness checked below proves that CopyTo overwrote the
  // target and did not merely leave it alone.
  converted.SetInt32(5);
  fromPointer.CopyTo(converted);
  EXPECT_TRUE(converted.IsEmpty());
  EXPECT_EQ(Serialized(fromPointer), Record(1, 0));
  const VariantFast holder = ArrayOf({fromPointer});
  // The element is a record of 12 + 3 = 15 bytes that keeps type 12, inside an array record of 12
  // + 15 = 27 bytes. At the top level the same value shrank to a bare Empty header.
  EXPECT_EQ(Serialized(holder), Record(1, 16, Record(1, 12, {1, 2, 3})));

  // A VariantEx source shares its payload; a VariantBase source is copied.
  VariantEx ex;
  ex.SetBuffer("abc", 3);
  VariantFast sharing;
  sharing.Assign(ex);
  uint32_t size = 0;
  // Equal addresses show that Assign from a VariantEx took a share in the payload. CopyFrom on the
  // same source, below, gives another address with equal contents.
  EXPECT_EQ(sharing.GetData(size), ex.GetData(size));
  VariantFast copying;
  copying.CopyFrom(ex);
  EXPECT_NE(copying.GetData(size), ex.GetData(size));
  EXPECT_TRUE(copying.IsEqual(sharing));

  // A record that fails to read leaves what the reading gave.
  VariantFast failed(3);
  const Bytes pointerRecord = Record(1, 12, {4});
  // The failure code and the value are separate results: the call answers E_FAIL, yet the handle
  // now holds a Buffer instead of its former 3. Callers that need the old value on failure must
  // keep a copy.
  EXPECT_EQ(failed.Deserialize(pointerRecord.data(), uint32_t(pointerRecord.size())), E_FAIL);
  EXPECT_EQ(failed.GetType(), VariantType::Buffer);
  // Type 6 is Int32, which needs four value bytes, and this record carries one. Nothing usable is
  // read, so the handle ends up Empty.
  const Bytes bad = Record(1, 6, {1});
  EXPECT_EQ(failed.Deserialize(bad.data(), uint32_t(bad.size())), E_FAIL);
  EXPECT_TRUE(failed.IsEmpty());
}

// Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function that
// has a result. After a failed read the test therefore goes on with whatever the value holds.
VariantFast Read(const Bytes& record) {
  VariantFast value;
  EXPECT_EQ(value.Deserialize(record.data(), uint32_t(record.size())), S_OK);
  return value;
}

// Both roads to a record give the same bytes, the ones the device-control library reads:
// Serialize, and CopyTo a VariantBase followed by its Serialize.
TEST(VariantFastTest, SerializeWritesTheRecordOfItsCopyTo) {
  // Holds the expected bytes spelled out, so both ways of writing are compared with a fixed record
  // and not just with each other.
  struct Row {
    const char* what;
    VariantFast value;
    Bytes record;
  };
  const Row rows[] = {
      {"[1, []]: an element array without items is an empty element",
       ArrayOf({Int(1), ArrayOf({})}),
       Bytes{40, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0,      // the array, 12 + 16 + 12 bytes
             16, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 1, 0, 0, 0,  // Int32 1
             12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},     // Empty
      {"a Bool read with the byte 05 is written as 01", Read(Record(1, 1, {5})),
       Bytes{13, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
      {"a Bool element keeps its byte, as the packed array does",
       Read(Record(1, 16, Record(1, 1, {5}))), Record(1, 16, Record(1, 1, {5}))},
      {"an array without items at the top stays an array", ArrayOf({}), Record(1, 16)},
      {"empty arrays at every level below the top",
       ArrayOf({ArrayOf({}), ArrayOf({ArrayOf({})}), VariantFast()}),
       Record(1, 16, Concat({Record(1, 0), Record(1, 16, Record(1, 0)), Record(1, 0)}))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VariantBase converted;
    row.value.CopyTo(converted);
    EXPECT_EQ(Serialized(converted), row.record);
    EXPECT_EQ(Serialized(row.value), row.record);
    // The announced size has to be exact, since callers allocate their buffer from it, as
    // Serialized does.
    EXPECT_EQ(row.value.GetSerializedSize(), row.record.size());
  }
}

TEST(VariantFastTest, ArraysReadFromRecordsNestAtMostTheLimit) {
  Bytes record = Record(1, 16);
  // The start is one array and the loop wraps it kMaxArrayNesting + 5 times, so the record is
  // kMaxArrayNesting + 6 arrays deep, six more than are kept on reading.
  for (uint32_t level = 1; level < VariantFast::kMaxArrayNesting + 6; ++level) {
    record = Record(1, 16, record);
  }
  VariantFast read;
  EXPECT_EQ(read.Deserialize(record.data(), uint32_t(record.size())), S_OK);
  VariantFast level = read;
  // The value read is level 1, so kMaxArrayNesting - 1 steps down reach the deepest level that is
  // kept. It still has its one slot, and that slot is Empty.
  for (uint32_t depth = 1; depth < VariantFast::kMaxArrayNesting; ++depth) {
    level = level.GetItem(0);
  }
  EXPECT_TRUE(level.IsArray());
  EXPECT_EQ(level.GetArrayCount(), 1u);
  EXPECT_TRUE(level.GetItem(0).IsEmpty());  // the level below the limit reads empty
}

TEST(VariantFastTest, EqualityAndTheLengthFirstOrder) {
  // Equality and order have separate expectations because they may differ: Int32 5 and Double 5.0
  // compare as 0 but are not equal. Code must not take a Compare result of 0 for equality.
  struct Row {
    const char* what;
    VariantFast a;
    VariantFast b;
    bool equal;
    int32_t compare;
  };
  VariantFast text;
  text.SetString("10");
  VariantFast real;
  real.SetDouble(9.5);
  VariantFast five;
  five.SetDouble(5.0);
  const VariantFast shared = ArrayOf({Int(1)});
  const Row rows[] = {
      {"two empty values", VariantFast(), VariantFast(), true, 0},
      {"empty first", VariantFast(), Int(0), false, -1},
      {"fewer elements first", ArrayOf({Int(9)}), ArrayOf({Int(1), Int(1)}), false, -1},
      {"then element by element", ArrayOf({Int(1), Int(2)}), ArrayOf({Int(1), Int(3)}), false,
       -1},
      {"an array after a leaf", ArrayOf({}), Int(100), false, 1},
      {"leaves by the text rule", text, real, false, 1},
      {"Int32 5 and Double 5.0", Int(5), five, false, 0},
      {"equal arrays built apart", ArrayOf({Int(1), ArrayOf({})}), ArrayOf({Int(1), ArrayOf({})}),
       true, 0},
      {"one contents", shared, shared, true, 0},
      {"an empty slot against an empty array", ArrayOf({VariantFast()}), ArrayOf({ArrayOf({})}),
       false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.a.IsEqual(row.b), row.equal);
    EXPECT_EQ(row.a.Compare(row.b), row.compare);
    // IsLess has to agree with the sign of Compare in every row, or sorted containers would order
    // values differently from direct comparisons.
    EXPECT_EQ(row.a.IsLess(row.b), row.compare < 0);
  }

  VariantFast small;
  // A small negative fraction does not count as negative: -0.25 answers false, while -0.5 answers
  // true.
  small.SetDouble(-0.25);
  EXPECT_FALSE(small.IsNegative());
  small.SetDouble(-0.5);
  EXPECT_TRUE(small.IsNegative());
  VariantFast huge;
  // All 64 bits are set, which would read as -1 if the value were taken as signed.
  huge.SetUInt64(UINT64_MAX);
  EXPECT_FALSE(huge.IsNegative());
  EXPECT_FALSE(ArrayOf({Int(-1)}).IsNegative());
}

TEST(VariantFastTest, TextForms) {
  VariantFast text;
  text.SetString("ab");
  const VariantFast nested = ArrayOf({Int(7), ArrayOf({text}), ArrayOf({})});
  EXPECT_EQ(Narrow(nested),
            "array(3):\n  [0] 7 (0x00000007)\n  [1] array(1):\n    [0] ab\n  [2] <empty array>");
  // Both sides are copied into std::u16string within the expression, while the temporaries that
  // the views point into still exist.
  EXPECT_EQ(std::u16string(nested.ToString().GetView()),
            std::u16string(WideString(nested.ToNarrowString()).GetView()));
  // A leaf ignores the indentation argument and gives its plain text.
  EXPECT_EQ(std::u16string(Int(7).FormatArray(2).GetView()), u"7 (0x00000007)");

  ConstRCPtr<LIBuffer> target;
  // On success the answer is the number of bytes written, not 0, and the call supplies the buffer
  // through target.
  EXPECT_EQ(nested.SerializeToBuffer(target, 0), int32_t(nested.GetSerializedSize()));
  const auto* bytes = static_cast<const uint8_t*>(target->GetData());
  EXPECT_EQ(Bytes(bytes, bytes + target->GetSize()), Serialized(nested));
}

// Handles on several threads share one set of contents: each copies, reads, changes its own
// copy and releases, while the shared contents stay untouched. Meant for ThreadSanitizer.
TEST(VariantFastTest, ContentsSharedAcrossThreadsStayIntact) {
  VariantFast text;
  text.SetString("shared");
  const VariantFast shared = ArrayOf({Int(1), text, ArrayOf({Int(2)})});
  const Bytes record = Serialized(shared);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // The workers just count mismatches, and the main thread checks the total once after joining
  // them.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures t by value because the loop goes on changing it while the threads run. The other
    // captures are references, valid because all threads are joined before the test returns.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        VariantFast mine(shared);
        VariantFast item = mine.GetItem(1);
        if (std::string(item.GetString()) != "shared") ++mismatches;
        // With four threads and 200 rounds the numbers run from 0 to 799 without repeats, so a
        // write that leaked from another thread would be read back as a wrong value.
        mine.SetItem(0, Int(t * kRounds + round));
        if (mine.GetItem(0).GetInt32() != t * kRounds + round) ++mismatches;
        // Serializes through a further temporary handle, so shared contents are read while other
        // threads copy and release theirs.
        if (Serialized(VariantFast(shared)) != record) ++mismatches;
        VariantFast copy = mine;
        copy.SetDouble(round);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Serialized(shared), record);
}

}  // namespace
}  // namespace ZQ
