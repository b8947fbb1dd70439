// The array interface's positions, iterators and default algorithms, the vector-backed
// Array and the fixed-count array.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "zq/base/Array.h"
#include "zq/base/FixedCountArray.h"
#include "zq/base/VariantFast.h"

namespace ZQ {
namespace {

Array<int> Of(std::initializer_list<int> values) {
  Array<int> array;
  for (int v : values) array.Add(v);
  return array;
}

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
  EXPECT_TRUE(walk == view.GetReverseEndIterator());

  ArrayIterator<int> write = array.GetIterator();
  write.Next() = 7;
  EXPECT_EQ(Elements(array), (std::vector<int>{7, 2, 3, 2}));
  EXPECT_EQ(array.Find(2), 1);
  EXPECT_EQ(array.Find(9), -1);
}

TEST(ArrayTest, DefaultAlgorithmsAppendAssignSwapAddAndRemove) {
  struct Case {
    const char* what;
    std::vector<int> start;
    std::function<ZQRESULT(Array<int>&)> step;
    ZQRESULT result;
    std::vector<int> after;
  };
  const Array<int> fourFive = Of({4, 5});
  const Array<int> none;
  const Case cases[] = {
      {"append", {1, 2, 3}, [&](Array<int>& a) { return a.Append(fourFive); }, 5, {1, 2, 3, 4, 5}},
      {"append through the element array", {1, 2, 3},
       [&](Array<int>& a) { return a.AppendArray(fourFive); }, 5, {1, 2, 3, 4, 5}},
      {"append nothing", {1, 2}, [&](Array<int>& a) { return a.Append(none); }, 2, {1, 2}},
      {"append to itself doubles", {1, 2}, [](Array<int>& a) { return a.Append(a); }, 4,
       {1, 2, 1, 2}},
      {"assign", {1, 2, 3}, [&](Array<int>& a) { return a.Assign(fourFive); }, 2, {4, 5}},
      {"assign to itself changes nothing", {1, 2, 3}, [](Array<int>& a) { return a.Assign(a); },
       3, {1, 2, 3}},
      {"swap", {1, 2, 3}, [](Array<int>& a) { return a.Swap(0, 2); }, S_OK, {3, 2, 1}},
      {"swap with itself", {1, 2, 3}, [](Array<int>& a) { return a.Swap(1, 1); }, S_OK, {1, 2, 3}},
      {"swap past the count", {1, 2, 3}, [](Array<int>& a) { return a.Swap(0, 3); }, E_INVALIDARG,
       {1, 2, 3}},
      {"add answers the index", {1, 2, 3, 4}, [](Array<int>& a) { return a.Add(9); }, 4,
       {1, 2, 3, 4, 9}},
      {"remove all", {1, 2}, [](Array<int>& a) { return a.RemoveAll(); }, S_OK, {}},
      {"remove all of nothing", {}, [](Array<int>& a) { return a.RemoveAll(); }, S_OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Array<int> array;
    for (int v : c.start) array.Add(v);
    EXPECT_EQ(c.step(array), c.result);
    EXPECT_EQ(Elements(array), c.after);
  }

  Array<int> array = Of({1, 2, 3, 4});
  array.Add(8);
  int out = 0;
  EXPECT_EQ(array.RemoveLast(out), 4);
  EXPECT_EQ(out, 8);
}

TEST(ArrayTest, VectorArrayTestsIndexesAndAnswersInvalidArgument) {
  Array<int> array = Of({1, 2, 3});
  try {
    array.GetAt(3);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "invalid vector subscript");
  }
  EXPECT_EQ(array.GetAtUnchecked(2), 3);
  int out = 0;
  EXPECT_THROW(array.RemoveItem(3, out), std::out_of_range);
  EXPECT_EQ(array.GetCount(), 3u);

  struct Case {
    const char* what;
    std::function<ZQRESULT(Array<int>&)> step;
    ZQRESULT result;
    std::vector<int> after;
  };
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
    Array<int> a = Of({1, 2, 3});
    EXPECT_EQ(c.step(a), c.result);
    EXPECT_EQ(Elements(a), c.after);
  }

  Array<int> empty;
  EXPECT_EQ(empty.RemoveRange(0, 0), E_INVALIDARG);
  EXPECT_THROW(empty.RemoveLast(out), std::out_of_range);
  Array<int> emptied = Of({1, 2});
  emptied.SetCount(0);
  EXPECT_EQ(emptied.GetData(), nullptr);

  Array<VariantFast> variants;
  EXPECT_EQ(variants.SetCount(3), 3);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_TRUE(variants.GetAt(i).IsEmpty());
}

TEST(ArrayTest, FixedCountArrayKeepsItsCount) {
  FixedCountArray<VariantFast, 2> pair;
  const VariantFast five(5);
  const VariantFast six(6);
  EXPECT_EQ(pair.GetCount(), 2u);
  EXPECT_EQ(pair.SetCount(0), 2);
  EXPECT_EQ(pair.InsertSpace(0, 3), 2);
  EXPECT_EQ(pair.RemoveRange(0, 1), 2);
  EXPECT_EQ(pair.GetCount(), 2u);

  EXPECT_EQ(pair.InsertAt(1, five), 2);
  EXPECT_TRUE(pair.GetAt(1).IsEqual(five));
  EXPECT_EQ(pair.InsertAt(0, six), 2);
  EXPECT_EQ(pair.Swap(0, 1), S_OK);
  EXPECT_EQ(pair.GetAt(0).GetInt32(), 5);
  EXPECT_EQ(pair.GetAt(1).GetInt32(), 6);
  EXPECT_EQ(pair.Swap(0, 2), E_INVALIDARG);

  VariantFast out;
  EXPECT_EQ(pair.RemoveLast(out), 2);
  EXPECT_EQ(out.GetInt32(), 6);
  EXPECT_EQ(pair.GetCount(), 2u);
  EXPECT_EQ(pair.RemoveAll(), E_FAIL);

  // Past the last element there is nothing to write, and nothing to copy out.
  EXPECT_EQ(pair.InsertAt(2, five), E_INVALIDARG);
  EXPECT_EQ(pair.Add(five), E_INVALIDARG);
  EXPECT_EQ(pair.RemoveItem(2, out), E_INVALIDARG);
  EXPECT_EQ(pair.RemoveItem(0xFFFFFFFFu, out), E_INVALIDARG);
  EXPECT_EQ(out.GetInt32(), 6);

  Array<VariantFast> two(2);
  Array<VariantFast> none;
  EXPECT_EQ(pair.Append(two), E_FAIL);
  EXPECT_EQ(pair.Assign(two), E_FAIL);
  EXPECT_EQ(pair.Append(none), 2);
}

}  // namespace
}  // namespace ZQ
