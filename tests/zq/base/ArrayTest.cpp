// The array interface's positions, iterators and default algorithms, the vector-backed
// Array and the fixed-count array.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zq/base/Array.h"
#include "zq/base/FixedCountArray.h"
#include "platform/kernel/Guid.h"
#include "zq/base/Pair.h"
#include "zq/base/ParamRecords.h"
#include "zq/base/StringArray.h"
#include "zq/base/VariantFast.h"

namespace ZQ {
namespace {

// Checks positions, iterators, inserts and removals on the growing array and on the fixed-count
// one, and pins where each throws and where it returns a result code. Of builds the starting
// elements; Elements reads an array back through the interface's iterator, so both kinds compare
// as plain vectors. The tables run a step and then look at the elements again, because a refused
// call must leave them as they were. The explicit instantiations at the end compile the class's
// members for each listed element type, whether a test calls them or not.
Array<int> Of(std::initializer_list<int> values) {
  Array<int> array;
  for (int v : values) array.Add(v);
  return array;
}

// Counts with GetCount instead of comparing against an end iterator, so for an empty array Next is
// not called on its null position.
std::vector<int> Elements(const IConstIterable<int>& array) {
  std::vector<int> out;
  ArrayConstIterator<int> walk = array.GetIterator();
  for (uint32_t i = 0; i < array.GetCount(); ++i) out.push_back(walk.Next());
  return out;
}

TEST(ArrayTest, PositionsAndAdvanceStayBetweenTheReverseEndAndTheEnd) {
  Array<int> array = Of({1, 2, 3});
  const int* data = array.GetData();
  EXPECT_EQ(array.GetFirstPosition(), data);
  EXPECT_EQ(array.GetLastPosition(), data + 2);
  EXPECT_EQ(array.GetEndPosition(), data + 3);
  // The reverse end lies one int before the data. It is compared as an integer because forming
  // data - 1 as a pointer outside the block is undefined in C++.
  const uintptr_t reverseEnd = uintptr_t(array.GetReverseEndPosition());
  EXPECT_EQ(reverseEnd, uintptr_t(data) - sizeof(int));

  struct Case {
    const char* what;
    int* from;
    int32_t n;
    uintptr_t expected;
  };
  int* first = array.GetFirstPosition();
  int* last = array.GetLastPosition();
  // With three elements, first + 5 would be index 5 and clamps to 3, the end; first - 3 would be
  // index -3 and clamps to -1, the reverse end. A step of 1 from the reverse end lands on the
  // first element.
  const Case cases[] = {
      {"past the end clamps to the end", first, 5, uintptr_t(data + 3)},
      {"before the first clamps to the reverse end", first, -3, reverseEnd},
      {"one back from the last", last, -1, uintptr_t(data + 1)},
      {"exactly to the end", last, 1, uintptr_t(data + 3)},
      {"from the reverse end forward", array.GetReverseEndPosition(), 1, uintptr_t(data)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(uintptr_t(array.Advance(c.from, c.n)), c.expected);
  }

  // Without elements the positions are all null, the reverse end included, which is not null less
  // one element. Advance by 4 from null stays null too.
  Array<int> empty;
  EXPECT_EQ(empty.GetFirstPosition(), nullptr);
  EXPECT_EQ(empty.GetEndPosition(), nullptr);
  EXPECT_EQ(empty.GetLastPosition(), nullptr);
  EXPECT_EQ(empty.GetReverseEndPosition(), nullptr);
  EXPECT_EQ(empty.GetIterator().position, nullptr);
  EXPECT_EQ(empty.GetReverseIterator().position, nullptr);
  EXPECT_EQ(empty.Advance(nullptr, 4), nullptr);
  EXPECT_EQ(empty.Find(1), -1);
}

TEST(ArrayTest, IteratorsWalkBothWaysAndFindUsesEquality) {
  Array<int> array = Of({1, 2, 3, 2});
  const Array<int>& view = array;
  std::vector<int> reversed;
  ArrayConstIterator<int> walk = view.GetReverseIterator();
  for (uint32_t i = 0; i < array.GetCount(); ++i) reversed.push_back(walk.Next());
  EXPECT_EQ(reversed, (std::vector<int>{2, 3, 2, 1}));
  // Next returns the current element and then moves, so after four calls the reverse walk stands
  // on the reverse end.
  EXPECT_TRUE(walk == view.GetReverseEndIterator());

  ArrayIterator<int> write = array.GetIterator();
  // The writing iterator's Next gives a reference into the array, so the assignment changes
  // element 0 itself.
  write.Next() = 7;
  EXPECT_EQ(Elements(array), (std::vector<int>{7, 2, 3, 2}));
  // The value 2 is at indexes 1 and 3; Find answers the first match, and -1 where there is none.
  EXPECT_EQ(array.Find(2), 1);
  EXPECT_EQ(array.Find(9), -1);
}

TEST(ArrayTest, VectorArrayTestsIndexesAndAnswersInvalidArgument) {
  Array<int> array = Of({1, 2, 3});
  // Caught by hand because EXPECT_THROW would check the type but not the text.
  try {
    array.GetAt(3);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
  EXPECT_EQ(array.GetAtUnchecked(2), 3);
  int out = 0;
  // A bad index throws here, whereas FixedCountArray answers the same call with E_INVALIDARG.
  EXPECT_THROW(array.RemoveItem(3, out), std::out_of_range);
  EXPECT_EQ(array.GetCount(), 3u);

  struct Case {
    const char* what;
    std::function<ZQRESULT(Array<int>&)> step;
    ZQRESULT result;
    std::vector<int> after;
  };
  // Success returns the new count: 3 elements and 2 inserted give 5, the new ones zero. An insert
  // may start at the count, but a removal may not, even of nothing. In the wrapping case 1 +
  // 0xFFFFFFFF is 0 in 32 bits, so a plain test of the sum against the count would let it through.
  const Case cases[] = {
      {"insert space at the end", [](Array<int>& a) { return a.InsertSpace(3, 2); }, 5,
       {1, 2, 3, 0, 0}},
      {"insert space in the middle", [](Array<int>& a) { return a.InsertSpace(1, 1); }, 4,
       {1, 0, 2, 3}},
      {"insert space past the end", [](Array<int>& a) { return a.InsertSpace(4, 1); },
       E_INVALIDARG, {1, 2, 3}},
      {"insert past the end", [](Array<int>& a) { return a.InsertAt(4, 9); }, E_INVALIDARG,
       {1, 2, 3}},
      {"remove everything", [](Array<int>& a) { return a.RemoveRange(0, 3); }, 0, {}},
      {"remove nothing at the count", [](Array<int>& a) { return a.RemoveRange(3, 0); },
       E_INVALIDARG, {1, 2, 3}},
      {"remove past the count", [](Array<int>& a) { return a.RemoveRange(2, 2); }, E_INVALIDARG,
       {1, 2, 3}},
      {"remove a range that wraps", [](Array<int>& a) { return a.RemoveRange(1, 0xFFFFFFFFu); },
       E_INVALIDARG, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new array for each case, so no case depends on the one before.
    Array<int> a = Of({1, 2, 3});
    EXPECT_EQ(c.step(a), c.result);
    EXPECT_EQ(Elements(a), c.after);
  }

  Array<int> empty;
  EXPECT_EQ(empty.RemoveRange(0, 0), E_INVALIDARG);
  EXPECT_THROW(empty.RemoveLast(out), std::out_of_range);
  Array<int> emptied = Of({1, 2});
  // An array emptied by SetCount answers null data, just like one that never held an element.
  emptied.SetCount(0);
  EXPECT_EQ(emptied.GetData(), nullptr);

  Array<VariantFast> variants;
  EXPECT_EQ(variants.SetCount(3), 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(variants.GetAt(i).IsEmpty());
}

TEST(ArrayTest, BuiltFromAnotherCollectionAndRefusingCountsNoArrayHolds) {
  FixedCountArray<int, 3> three;
  three.GetAt(0) = 4;
  three.GetAt(2) = 6;
  // Element 1 was not written and must arrive as 0. The cast picks construction from the interface
  // instead of from another Array.
  const Array<int> copied{static_cast<const IConstIterable<int>&>(three)};
  EXPECT_EQ(Elements(copied), (std::vector<int>{4, 0, 6}));
  EXPECT_EQ(Array<int>(static_cast<const IConstIterable<int>&>(Array<int>())).GetCount(), 0u);

  // Counts above 2^31 - 1 are refused before anything changes.
  Array<int> array = Of({1, 2});
  struct Case {
    const char* what;
    std::function<void()> step;
  };
  // InsertSpace meets the limit through its sum: 2 + 0x7FFFFFFE is 0x80000000, one above the
  // largest count. The first two steps work on the shared array, which must still hold 1 and 2
  // after each case.
  const Case cases[] = {
      {"SetCount", [&] { array.SetCount(0x80000000u); }},
      {"InsertSpace", [&] { array.InsertSpace(1, 0x7FFFFFFEu); }},
      {"construction", [] { Array<char16_t> huge(0xFFFFFFFFu); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.step();
      ADD_FAILURE() << "no exception";
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "vector too long");
    }
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 2}));
  }
}

TEST(ArrayTest, FixedCountArrayKeepsItsCount) {
  FixedCountArray<VariantFast, 2> pair;
  const VariantFast five(5);
  const VariantFast six(6);
  EXPECT_EQ(pair.GetCount(), 2u);
  // Calls that would change the count do nothing here, yet they answer the unchanged count, 2, and
  // not a failure.
  EXPECT_EQ(pair.SetCount(0), 2);
  EXPECT_EQ(pair.InsertSpace(0, 3), 2);
  EXPECT_EQ(pair.RemoveRange(0, 1), 2);
  EXPECT_EQ(pair.GetCount(), 2u);

  // InsertAt overwrites its slot and shifts nothing: the pair goes from empty, 5 to 6, 5, and Swap
  // then makes it 5, 6.
  EXPECT_EQ(pair.InsertAt(1, five), 2);
  EXPECT_TRUE(pair.GetAt(1).IsEqual(five));
  EXPECT_EQ(pair.InsertAt(0, six), 2);
  EXPECT_EQ(pair.Swap(0, 1), S_OK);
  EXPECT_EQ(pair.GetAt(0).GetInt32(), 5);
  EXPECT_EQ(pair.GetAt(1).GetInt32(), 6);
  EXPECT_EQ(pair.Swap(0, 2), E_INVALIDARG);

  VariantFast out;
  // The last element is copied out but the count stays 2, so a loop that removes until the array
  // is empty would not end.
  EXPECT_EQ(pair.RemoveLast(out), 2);
  EXPECT_EQ(out.GetInt32(), 6);
  EXPECT_EQ(pair.GetCount(), 2u);
  EXPECT_EQ(pair.RemoveAll(), E_FAIL);

  // Past the last element there is nothing to write, and nothing to copy out.
  EXPECT_EQ(pair.InsertAt(2, five), E_INVALIDARG);
  EXPECT_EQ(pair.Add(five), E_INVALIDARG);
  EXPECT_EQ(pair.RemoveItem(2, out), E_INVALIDARG);
  // The refused index leaves out at the 6 that RemoveLast put there.
  EXPECT_EQ(pair.RemoveItem(0xFFFFFFFFu, out), E_INVALIDARG);
  EXPECT_EQ(out.GetInt32(), 6);

  Array<VariantFast> two(2);
  Array<VariantFast> none;
  EXPECT_EQ(pair.Append(two), E_FAIL);
  // Assign fails even though both sides hold two elements. Append succeeds just for an empty
  // source, which asks for no room.
  EXPECT_EQ(pair.Assign(two), E_FAIL);
  EXPECT_EQ(pair.Append(none), 2);
}

}  // namespace
}  // namespace ZQ

// Every element type that the framework keeps in value arrays and that exists so far: plain
// numbers and UTF-16 units, identifiers, variants and pointers to them, parameter records,
// strings and string pairs, raw pointers and callbacks.
template class ZQ::Array<int>;
template class ZQ::Array<uint32_t>;
template class ZQ::Array<double>;
template class ZQ::Array<char16_t>;
template class ZQ::Array<kernel::Guid>;
template class ZQ::Array<ZQ::VariantBase>;
template class ZQ::Array<ZQ::VariantEx>;
template class ZQ::Array<ZQ::VariantFast>;
template class ZQ::Array<const ZQ::VariantBase*>;
template class ZQ::Array<const ZQ::VariantEx*>;
template class ZQ::Array<ZQ::ParamValueT<ZQ::VariantFast>>;
template class ZQ::Array<ZQ::ParamValuesEx>;
template class ZQ::Array<ZQ::ParamDescriptorT<ZQ::VariantFast>>;
template class ZQ::Array<ZQ::WideString>;
template class ZQ::Array<ZQ::Pair<ZQ::WideString, ZQ::WideString>>;
// Two std::function objects have no equality operator, so this line builds only while Array's
// members cope with such an element type.
template class ZQ::Array<std::function<void()>>;
template class ZQ::StringArrayT<char16_t, char>;
