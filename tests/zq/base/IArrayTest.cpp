// The array contract, run against every array class: value arrays of plain numbers, of
// variants and of strings, the fixed-count array, and the pointer arrays through both of
// their views. One table of operations gives each row's outcome, with the few kinds of
// array that answer otherwise named in the row; the pointer arrays' reference counts are
// checked after every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "CountedTestItem.h"
#include "zq/base/Array.h"
#include "zq/base/ConstRCPtrArray.h"
#include "zq/base/FixedCountArray.h"
#include "zq/base/RCPtrArray.h"
#include "zq/base/StringArray.h"
#include "zq/base/VariantFast.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;

// How an array answers where the contract leaves room: the vector-backed value arrays, the
// fixed-count array, and the pointer arrays' mutable (RCPtr) and const (ConstRCPtr) views.
enum class Kind { Value, Fixed, Pointer, ConstPointer };

// Each element type stands for the numbers 1, 2, 3...; 0 is the empty element.
struct IntElements {
  using Element = int;
  static Element Make(int v) { return v; }
  static int Value(const Element& e) { return e; }
  // Plain values carry no reference counts, so this stays empty; it exists because the shared test
  // body calls it for whichever element type it runs with.
  static void ExpectCounts(const std::vector<int>&, int) {}
};

struct VariantElements {
  using Element = VariantFast;
  // Zero maps to a default-constructed variant, the same state that InsertSpace and a growing
  // SetCount are expected to leave in new slots.
  static Element Make(int v) { return v == 0 ? VariantFast() : VariantFast(v); }
  static int Value(const Element& e) { return e.IsEmpty() ? 0 : e.GetInt32(); }
  static void ExpectCounts(const std::vector<int>&, int) {}
};

struct StringElements {
  using Element = WideString;
  static Element Make(int v) { return v == 0 ? WideString() : WideString(uint32_t(v), -1); }
  // Reads the decimal digits back into the number: "99" goes 0*10+9 = 9, then 9*10+9 = 99. An
  // empty string skips the loop and gives 0, which is the empty element.
  static int Value(const Element& e) {
    int v = 0;
    for (char16_t c : e.GetView()) v = v * 10 + (c - u'0');
    return v;
  }
  static void ExpectCounts(const std::vector<int>&, int) {}
};

// Items 1 to 9 live in a pool for the whole test, so that counts can be told exactly: the
// pool's reference, one per slot that holds the item, and one when `out` holds it.
template <class P>
struct PointerElements {
  using Element = P;
  // The static is separate for each P, so the RCPtr and ConstRCPtr suites have their own pools,
  // while two array classes with the same P share one. It outlives a test, which is why TearDown
  // has to clear it.
  static std::map<int, RCPtr<LItem>>& Pool() {
    static std::map<int, RCPtr<LItem>> pool;
    return pool;
  }
  // The same number gives the same object for as long as the pool keeps it. Find relies on this,
  // since a second Make(2) must equal the stored pointer, and so do the counts for repeated
  // elements. Zero gives a null pointer and adds nothing to the pool.
  static Element Make(int v) {
    if (v == 0) return Element();
    // The map inserts a null pointer for a new number, and the reference lets the next line fill
    // that entry in place.
    RCPtr<LItem>& item = Pool()[v];
    if (item.IsNull()) item = new LItem(v);
    return Element(item);
  }
  static int Value(const Element& e) { return e.IsNull() ? 0 : e->id; }
  // Walks the whole pool, not just the contents, so an item that was removed but not released is
  // caught too. After appending {1, 2, 3} to itself each item is expected at 1 + 2 = 3. After
  // removing item 2 into `out`, it is expected at 1 + 0 + 1 = 2. A null `out` reads as 0, which
  // matches no pooled item.
  static void ExpectCounts(const std::vector<int>& contents, int out) {
    for (const auto& [id, item] : Pool()) {
      const int held = int(std::count(contents.begin(), contents.end(), id)) + (out == id);
      EXPECT_EQ(item->GetRefCount(), 1 + held) << "item " << id;
    }
  }
};

// One array class: its elements, how to make one from a start list, and its view.
template <class Elements, class Container, Kind K>
struct Subject {
  using E = Elements;
  using Element = typename Elements::Element;
  static constexpr Kind kKind = K;
  Container container;
  // A container with AsConst() is reached through the view that fits the element type; any other
  // container must itself be an IArray<Element>. The branches are discarded at compile time, so a
  // container needs only the members its own branch uses.
  IArray<Element>& View() {
    if constexpr (requires(Container c) { c.AsConst(); }) {
      if constexpr (std::is_same_v<Element, ConstRCPtr<LItem>>) {
        return container.AsConst();
      } else {
        return container.AsMutable();
      }
    } else {
      return container;
    }
  }
  // A fixed-count array refuses Add, so its existing slots are assigned instead, and `values` must
  // not be longer than its count. Other arrays are filled through the view under test.
  void Fill(const std::vector<int>& values) {
    if constexpr (K == Kind::Fixed) {
      for (uint32_t i = 0; i < values.size(); ++i) container.GetAt(i) = E::Make(values[i]);
    } else {
      for (int v : values) View().Add(E::Make(v));
    }
  }
};

using ArrayClasses = ::testing::Types<
    Subject<IntElements, Array<int>, Kind::Value>,
    Subject<VariantElements, Array<VariantFast>, Kind::Value>,
    Subject<StringElements, WideStringArray, Kind::Value>,
    Subject<VariantElements, FixedCountArray<VariantFast, 3>, Kind::Fixed>,
    Subject<IntElements, FixedCountArray<int, 3>, Kind::Fixed>,
    Subject<PointerElements<RCPtr<LItem>>, RCPtrArray<LItem, 1, 0>, Kind::Pointer>,
    Subject<PointerElements<ConstRCPtr<LItem>>, RCPtrArray<LItem, 1, 0>, Kind::ConstPointer>,
    Subject<PointerElements<ConstRCPtr<LItem>>, ConstRCPtrArray<LItem, 1, 0>,
            Kind::ConstPointer>,
    Subject<PointerElements<RCPtr<LItem>>, RCPtrArray<LItem, 256, 256>, Kind::Pointer>>;

template <class S>
class IArrayTest : public CountedItemTest {
 protected:
  void TearDown() override {
    // Only the pointer elements have a Pool. Its references are dropped before the base TearDown
    // runs, so that the pool no longer keeps items alive at that point.
    if constexpr (requires { S::E::Pool(); }) S::E::Pool().clear();
    CountedItemTest::TearDown();
  }
};
struct ArrayClassNames {
  template <class S>
  static std::string GetName(int i) {
    // Indexed by the position of the type in ArrayClasses, with no bounds check: a type added,
    // removed or moved there needs the same change here.
    static const char* const kNames[] = {
        "IntArray",     "VariantArray",          "StringArray",
        "FixedVariants", "FixedInts",            "PointerArray",
        "PointerArrayConstView", "ConstPointerArray", "QueueSlotArray"};
    return kNames[i];
  }
};
TYPED_TEST_SUITE(IArrayTest, ArrayClasses, ArrayClassNames);

// Calls Next exactly GetCount() times and compares with no end position, so an empty array is
// never dereferenced.
template <class S>
std::vector<int> Contents(const IConstIterable<typename S::Element>& array) {
  std::vector<int> values;
  ArrayConstIterator<typename S::Element> walk = array.GetIterator();
  for (uint32_t i = 0; i < array.GetCount(); ++i) values.push_back(S::E::Value(walk.Next()));
  return values;
}

constexpr int kUntouched = 99;  // what `out` holds before a row (null for pointers)
// Recorded as the result of a step that threw std::out_of_range, so that a throw can be listed in
// the table like a returned value.
constexpr ZQRESULT kThrows = ZQRESULT(0x7EEEEEEE);

// `result` may be a count, an index or an error code, depending on the operation. Leaving out the
// third value, as in {3, abc}, means the step must not change `out`.
struct Outcome {
  ZQRESULT result;
  std::vector<int> contents;
  int out = kUntouched;
};

template <class Element>
struct Row {
  const char* what;
  std::vector<int> start;
  std::function<ZQRESULT(IArray<Element>&, Element& out)> step;
  Outcome expected;
  // A kind without an entry here is held to `expected`.
  std::map<Kind, Outcome> otherwise;  // where a kind of array answers differently
};

template <class S>
std::vector<Row<typename S::Element>> Rows() {
  using T = typename S::Element;
  using A = IArray<T>;
  // The steps are called after this function has returned, so they capture this pointer and listOf
  // by value; a capture by reference would dangle.
  auto make = &S::E::Make;
  // The source is an Array<T> whichever class is under test, so pointer and fixed-count arrays are
  // given a source of another class.
  auto listOf = [make](std::vector<int> values) {
    Array<T> list;
    for (int v : values) list.Add(make(v));
    return list;
  };
  // Three elements, to match the count of the fixed arrays; rows with another start size are
  // skipped for them.
  const std::vector<int> abc = {1, 2, 3};
  const Outcome unchanged3{3, abc};
  const Outcome fixedFails{E_FAIL, abc};
  // Inserting 9 at index 1 shows how kinds differ: value arrays and the const pointer view answer
  // the new count 4, the mutable pointer view answers the index 1, and the fixed array answers 3
  // and overwrites the slot, giving {1, 9, 3} with nothing shifted. RemoveRange(2, 2) reaches past
  // the count: value arrays refuse it and stay whole, while pointer arrays drop element 3 and then
  // throw, leaving {1, 2}.
  std::vector<Row<T>> rows = {
      {"append", abc, [=](A& a, T&) { return a.Append(listOf({4, 5})); }, {5, {1, 2, 3, 4, 5}},
       {{Kind::Fixed, fixedFails}}},
      {"append through the element block", abc,
       [=](A& a, T&) { return a.AppendArray(listOf({4, 5})); }, {5, {1, 2, 3, 4, 5}},
       {{Kind::Fixed, fixedFails}}},
      {"append nothing", abc, [=](A& a, T&) { return a.Append(listOf({})); }, unchanged3, {}},
      {"append to itself doubles", abc, [](A& a, T&) { return a.Append(a); },
       {6, {1, 2, 3, 1, 2, 3}}, {{Kind::Fixed, fixedFails}}},
      {"assign", abc, [=](A& a, T&) { return a.Assign(listOf({4, 5})); }, {2, {4, 5}},
       {{Kind::Fixed, fixedFails}}},
      {"assign to itself changes nothing", abc, [](A& a, T&) { return a.Assign(a); },
       unchanged3, {}},
      {"swap", abc, [](A& a, T&) { return a.Swap(0, 2); }, {S_OK, {3, 2, 1}}, {}},
      {"swap with itself", abc, [](A& a, T&) { return a.Swap(1, 1); }, {S_OK, abc}, {}},
      {"swap past the count", abc, [](A& a, T&) { return a.Swap(0, 3); }, {E_INVALIDARG, abc},
       {}},
      {"add answers the index", abc, [=](A& a, T&) { return a.Add(make(9)); },
       {3, {1, 2, 3, 9}}, {{Kind::Fixed, {E_INVALIDARG, abc}}}},
      {"add to the end answers the index", abc,
       [=](A& a, T&) { return a.AddToEnd(make(9)); }, {3, {1, 2, 3, 9}},
       {{Kind::Fixed, {2, abc}}}},
      {"insert in the middle", abc, [=](A& a, T&) { return a.InsertAt(1, make(9)); },
       {4, {1, 9, 2, 3}},
       {{Kind::Pointer, {1, {1, 9, 2, 3}}}, {Kind::Fixed, {3, {1, 9, 3}}}}},
      {"insert at the count appends", abc, [=](A& a, T&) { return a.InsertAt(3, make(9)); },
       {4, {1, 2, 3, 9}},
       {{Kind::Pointer, {3, {1, 2, 3, 9}}}, {Kind::Fixed, {E_INVALIDARG, abc}}}},
      {"insert past the count", abc, [=](A& a, T&) { return a.InsertAt(4, make(9)); },
       {E_INVALIDARG, abc}, {}},
      {"insert space", abc, [](A& a, T&) { return a.InsertSpace(1, 2); }, {5, {1, 0, 0, 2, 3}},
       {{Kind::Fixed, unchanged3}}},
      {"insert no space", abc, [](A& a, T&) { return a.InsertSpace(1, 0); }, unchanged3, {}},
      {"insert space past the count", abc, [](A& a, T&) { return a.InsertSpace(4, 1); },
       {E_INVALIDARG, abc}, {{Kind::Fixed, unchanged3}}},
      {"remove a range", abc, [](A& a, T&) { return a.RemoveRange(0, 2); }, {1, {3}},
       {{Kind::Fixed, unchanged3}}},
      {"remove nothing at the count", abc, [](A& a, T&) { return a.RemoveRange(3, 0); },
       {E_INVALIDARG, abc},
       {{Kind::Pointer, unchanged3}, {Kind::ConstPointer, unchanged3}, {Kind::Fixed, unchanged3}}},
      {"remove a range past the count", abc, [](A& a, T&) { return a.RemoveRange(2, 2); },
       {E_INVALIDARG, abc},
       {{Kind::Pointer, {kThrows, {1, 2}}},
        {Kind::ConstPointer, {kThrows, {1, 2}}},
        {Kind::Fixed, unchanged3}}},
      {"remove an item", abc, [](A& a, T& out) { return a.RemoveItem(1, out); },
       {2, {1, 3}, 2}, {{Kind::Fixed, {3, abc, 2}}}},
      {"remove an item past the count", abc, [](A& a, T& out) { return a.RemoveItem(3, out); },
       {kThrows, abc}, {{Kind::Fixed, {E_INVALIDARG, abc}}}},
      {"remove the last", abc, [](A& a, T& out) { return a.RemoveLast(out); }, {2, {1, 2}, 3},
       {{Kind::Fixed, {3, abc, 3}}}},
      {"remove the last of nothing", {}, [](A& a, T& out) { return a.RemoveLast(out); },
       {kThrows, {}},
       {{Kind::Pointer, {E_FAIL, {}, 0}}, {Kind::ConstPointer, {E_FAIL, {}, 0}}}},
      {"remove all", abc, [](A& a, T&) { return a.RemoveAll(); }, {S_OK, {}},
       {{Kind::Fixed, fixedFails}}},
      {"remove all of nothing", {}, [](A& a, T&) { return a.RemoveAll(); }, {S_OK, {}}, {}},
      {"a smaller count", abc, [](A& a, T&) { return a.SetCount(1); }, {1, {1}},
       {{Kind::Fixed, unchanged3}}},
      {"a larger count adds empty elements", abc, [](A& a, T&) { return a.SetCount(5); },
       {5, {1, 2, 3, 0, 0}}, {{Kind::Fixed, unchanged3}}},
  };
  // Find needs equality, so an element type without operator== simply has no find rows instead of
  // failing to compile.
  if constexpr (requires(const T& x) { x == x; }) {
    rows.push_back({"find answers the first equal element", {1, 2, 2},
                    [=](A& a, T&) { return a.Find(make(2)); }, {1, {1, 2, 2}}, {}});
    // For pointers, make(7) puts item 7 in the pool although the array never holds it; its count
    // must be back at the pool's single reference after the call.
    rows.push_back({"find of a missing element", abc, [=](A& a, T&) { return a.Find(make(7)); },
                    {-1, abc}, {}});
  }
  return rows;
}

TYPED_TEST(IArrayTest, OperationsAnswerAsTheContractSays) {
  using S = TypeParam;
  for (const auto& row : Rows<S>()) {
    // A fixed-count array always holds exactly its three elements.
    if (S::kKind == Kind::Fixed && row.start.size() != 3) continue;
    SCOPED_TRACE(row.what);
    const auto other = row.otherwise.find(S::kKind);
    const Outcome& expected = other != row.otherwise.end() ? other->second : row.expected;
    {
      // The inner scope destroys the array and `out` before the last count check, which expects
      // the pool to hold the only references.
      S subject;
      subject.Fill(row.start);
      typename S::Element out =
          S::kKind == Kind::Pointer || S::kKind == Kind::ConstPointer ? S::E::Make(0)
                                                                      : S::E::Make(kUntouched);
      // The starting value as a number: 99 for value elements, 0 for the null pointer. Comparing
      // against it lets one check cover both.
      const int untouched = S::E::Value(out);
      ZQRESULT result;
      // Only std::out_of_range is turned into a result. The contents and counts are still checked
      // after a throw, so a partly finished operation has to match its row as well.
      try {
        result = row.step(subject.View(), out);
      } catch (const std::out_of_range&) {
        result = kThrows;
      }
      EXPECT_EQ(result, expected.result);
      EXPECT_EQ(Contents<S>(subject.View()), expected.contents);
      EXPECT_EQ(S::E::Value(out), expected.out == kUntouched ? untouched : expected.out);
      // Counts are derived from the expected contents, so a reference left behind by a removed
      // element shows up here even when the visible contents are right.
      S::E::ExpectCounts(expected.contents, S::E::Value(out));
    }
    S::E::ExpectCounts({}, 0);  // the array released each element once
  }
}

TYPED_TEST(IArrayTest, PositionsIteratorsAndAdvance) {
  using S = TypeParam;
  using T = typename S::Element;
  S subject;
  subject.Fill({1, 2, 3});
  IArray<T>& array = subject.View();
  const T* data = array.GetData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(array.GetFirstPosition(), data);
  EXPECT_EQ(array.GetLastPosition(), data + 2);
  EXPECT_EQ(array.GetEndPosition(), data + 3);
  // Compared as integers because this position lies one element before the block, where pointer
  // arithmetic from `data` is not defined.
  const uintptr_t reverseEnd = uintptr_t(array.GetReverseEndPosition());
  EXPECT_EQ(reverseEnd, uintptr_t(data) - sizeof(T));
  EXPECT_EQ(&array.GetAt(1), data + 1);
  EXPECT_EQ(array.GetMaxCount(), 0x7FFFFFFFu);

  T* first = array.GetFirstPosition();
  // Advance stops at the ends: 5 steps from index 0 halt at the end position, data + 3, and 3
  // steps back halt one element before the first.
  EXPECT_EQ(array.Advance(first, 5), data + 3);
  EXPECT_EQ(uintptr_t(array.Advance(first, -3)), reverseEnd);
  EXPECT_EQ(array.Advance(array.GetLastPosition(), -1), data + 1);

  // A reverse walk, and a forward walk that writes.
  const IArray<T>& view = array;
  ArrayConstIterator<T> back = view.GetReverseIterator();
  std::vector<int> reversed;
  for (uint32_t i = 0; i < 3; ++i) reversed.push_back(S::E::Value(back.Next()));
  EXPECT_EQ(reversed, (std::vector<int>{3, 2, 1}));
  // Next hands out the current element and then steps, so three calls leave the iterator on the
  // reverse end.
  EXPECT_TRUE(back == view.GetReverseEndIterator());
  ArrayIterator<T> forward = array.GetIterator();
  // Passes over element 1, so the following Next refers to index 1 and the assignment replaces 2
  // with 7.
  forward.Next();
  forward.Next() = S::E::Make(7);
  EXPECT_EQ(Contents<S>(array), (std::vector<int>{1, 7, 3}));

  // A fixed-count array cannot be emptied. For the others, every position of an empty array is
  // null, even though this one held elements a moment ago, and Advance keeps null as null.
  if constexpr (S::kKind != Kind::Fixed) {
    array.SetCount(0);
    EXPECT_EQ(array.GetFirstPosition(), nullptr);
    EXPECT_EQ(array.GetEndPosition(), nullptr);
    EXPECT_EQ(array.GetLastPosition(), nullptr);
    EXPECT_EQ(array.GetReverseEndPosition(), nullptr);
    EXPECT_EQ(array.GetIterator().position, nullptr);
    EXPECT_EQ(array.Advance(nullptr, 4), nullptr);
  }
}

}  // namespace
}  // namespace ZQ
