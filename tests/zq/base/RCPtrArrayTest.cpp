// Pointer arrays: reference counts across insert, remove and move-out through both views,
// and the "Out of Range" failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CountedTestItem.h"
#include "zq/base/RCPtrArray.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;
using Items = RCPtrArray<LItem, 1, 0>;
using RCPtrArrayTest = CountedItemTest;

// The ids held, 0 for a null slot.
std::vector<int> Ids(const Items& items) {
  std::vector<int> ids;
  for (uint32_t i = 0; i < items.GetCount(); ++i) {
    const RCPtr<LItem>& slot = items.GetAt(i);
    ids.push_back(slot.IsNull() ? 0 : slot->id);
  }
  return ids;
}

TEST_F(RCPtrArrayTest, CountsStayExactAcrossInsertRemoveAndMoveOut) {
  RCPtr<LItem> a(new LItem(1));
  RCPtr<LItem> b(new LItem(2));
  {
    Items items(3, 0);
    EXPECT_EQ(Ids(items), (std::vector<int>{0, 0, 0}));
    items.SetCount(0);

    EXPECT_EQ(items.Add(a), 0);
    EXPECT_EQ(items.AsConst().Add(b), 1);
    EXPECT_EQ(a->GetRefCount(), 2);
    EXPECT_EQ(items.AsMutable().Find(b), 1);  // by identity

    // Through the mutable view InsertAt answers the index, through the const view the count.
    EXPECT_EQ(items.InsertAt(1, a), 1);
    EXPECT_EQ(items.AsConst().InsertAt(0, ConstRCPtr<LItem>(b)), 4);
    EXPECT_EQ(Ids(items), (std::vector<int>{2, 1, 1, 2}));
    EXPECT_EQ(a->GetRefCount(), 3);
    EXPECT_EQ(b->GetRefCount(), 3);

    // Moving out passes the slot's reference on: no count changes.
    RCPtr<LItem> out;
    EXPECT_EQ(items.RemoveItem(1, out), 3);
    EXPECT_EQ(out, a);
    EXPECT_EQ(a->GetRefCount(), 3);  // the slot's reference is now out's
    out = nullptr;
    EXPECT_EQ(a->GetRefCount(), 2);

    ConstRCPtr<LItem> last;
    EXPECT_EQ(items.RemoveLast(last), 2);
    EXPECT_EQ(last, b);
    EXPECT_EQ(b->GetRefCount(), 3);

    // Swap exchanges pointers without touching counts.
    EXPECT_EQ(items.AsConst().Swap(0, 1), S_OK);
    EXPECT_EQ(Ids(items), (std::vector<int>{1, 2}));
    EXPECT_EQ(items.AsConst().Swap(0, 2), E_INVALIDARG);
    EXPECT_EQ(a->GetRefCount(), 2);

    // Growing appends nulls; removing releases.
    EXPECT_EQ(items.SetCount(4), 4);
    EXPECT_EQ(Ids(items), (std::vector<int>{1, 2, 0, 0}));
    EXPECT_EQ(items.RemoveRange(0, 1), 3);
    EXPECT_EQ(a->GetRefCount(), 1);
  }
  // Destroying the array (and the pointers moved out of it) drops what it held.
  EXPECT_EQ(a->GetRefCount(), 1);
  EXPECT_EQ(b->GetRefCount(), 1);
}

TEST_F(RCPtrArrayTest, InsertingPastThe32BitCountThrowsAndReleasesNothing) {
  Items items;
  items.Add(RCPtr<LItem>(new LItem(1)));
  items.Add(RCPtr<LItem>(new LItem(2)));
  // 2 + 0xFFFFFFFF wraps to 1 in 32 bits, which would release the second element.
  for (const uint32_t index : {0u, 1u, 2u}) {
    EXPECT_THROW(items.InsertSpace(index, 0xFFFFFFFFu), Exception<std::bad_alloc>) << index;
  }
  EXPECT_EQ(Ids(items), (std::vector<int>{1, 2}));
  EXPECT_EQ(items.InsertSpace(2, 1), 3);
  EXPECT_EQ(items.InsertSpace(0, 1), 4);
  EXPECT_EQ(Ids(items), (std::vector<int>{0, 1, 2, 0}));
}

TEST_F(RCPtrArrayTest, AppendAndAssignTakeAReferencePerElement) {
  Items source;
  source.Add(RCPtr<LItem>(new LItem(1)));
  source.Add(RCPtr<LItem>(new LItem(2)));
  Items target;
  EXPECT_EQ(target.AsMutable().Append(source.AsMutable()), 2);
  EXPECT_EQ(target.AsConst().Assign(source.AsConst()), 2);
  EXPECT_EQ(source.GetAt(0)->GetRefCount(), 2);
  EXPECT_EQ(target.AsConst().Assign(target.AsConst()), 2);
  EXPECT_EQ(source.GetAt(1)->GetRefCount(), 2);
}

TEST_F(RCPtrArrayTest, RemovingPastTheCountThrowsOutOfRangeNamingTheView) {
  struct Case {
    const char* what;
    std::function<void(Items&)> step;
    std::string function;
    std::vector<int> after;
  };
  const Case cases[] = {
      {"const view RemoveItem",
       [](Items& items) {
         ConstRCPtr<LItem> out;
         items.AsConst().RemoveItem(3, out);
       },
       "ZQ::ConstRCPtrArray<ZQ::testing::LItem,1,0>::RemoveItem",
       {1, 2, 3}},
      {"mutable view RemoveItem",
       [](Items& items) {
         RCPtr<LItem> out;
         items.RemoveItem(3, out);
       },
       "ZQ::RCPtrArray<ZQ::testing::LItem,1,0>::RemoveItem",
       {1, 2, 3}},
      {"a range past the end removes what exists first",
       [](Items& items) { items.RemoveRange(1, 5); },
       "ZQ::RCPtrArray<ZQ::testing::LItem,1,0>::RemoveItem",
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Items items;
    for (int id = 1; id <= 3; ++id) items.Add(RCPtr<LItem>(new LItem(id)));
    try {
      c.step(items);
      ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.rfind("Out of Range : " + c.function + " : zq/base/", 0), 0u) << message;
      EXPECT_NE(message.find(" : Line "), std::string::npos) << message;
    }
    EXPECT_EQ(Ids(items), c.after);
  }

  Items empty;
  RCPtr<LItem> out(new LItem(9));
  EXPECT_EQ(empty.RemoveLast(out), E_FAIL);
  EXPECT_TRUE(out.IsNull());
}

// Grows an array of Granule/Slack to `count` elements one at a time by `grow` (which gets
// the array and the new element's id) and answers how often the block was reallocated; the
// block stays whole granules and holds the count throughout.
template <uint32_t Granule, uint32_t Slack, class Grow>
uint32_t Reallocations(RCPtrArray<LItem, Granule, Slack>& array, int count, const Grow& grow) {
  constexpr uint32_t kGranuleBytes = Granule * sizeof(LItem*);
  uint32_t reallocations = 0;
  for (int id = 1; id <= count; ++id) {
    const uint32_t before = array.GetSlotBuffer().GetCapacity();
    grow(array, id);
    const uint32_t after = array.GetSlotBuffer().GetCapacity();
    reallocations += after != before;
    EXPECT_EQ(after % kGranuleBytes, 0u) << id;
    EXPECT_GE(after, array.GetCount() * sizeof(LItem*)) << id;
  }
  return reallocations;
}

// Appending beyond the capacity grows the block by half at least, so n appends (Add, InsertAt
// at the front, SetCount one up) reallocate O(log n) times, not once per granule; the order
// and counts are those of one append at a time, and a falling count still gives back all
// but max(Granule - 1, Slack) spare slots.
TEST_F(RCPtrArrayTest, AppendsGrowTheBlockGeometrically) {
  constexpr int kCount = 4000;  // log base 1.5 of 4000 is about 20.5
  constexpr uint32_t kMaxReallocations = 24;
  {
    Items added;  // granule 1, no slack: the skin model's sub-control lists
    EXPECT_LE(
        Reallocations(added, kCount, [](Items& a, int id) { a.Add(RCPtr<LItem>(new LItem(id))); }),
        kMaxReallocations);
    Items front;
    EXPECT_LE(Reallocations(front, kCount,
                            [](Items& a, int id) { a.InsertAt(0, RCPtr<LItem>(new LItem(id))); }),
              kMaxReallocations);
    Items counted;
    EXPECT_LE(Reallocations(counted, kCount, [](Items& a, int id) { a.SetCount(uint32_t(id)); }),
              kMaxReallocations);
    RCPtrArray<LItem, 3, 5> stepped;
    EXPECT_LE(Reallocations(
                  stepped, kCount,
                  [](RCPtrArray<LItem, 3, 5>& a, int id) { a.Add(RCPtr<LItem>(new LItem(id))); }),
              kMaxReallocations);

    std::vector<int> ascending(kCount), descending(kCount);
    for (int i = 0; i < kCount; ++i) {
      ascending[size_t(i)] = i + 1;
      descending[size_t(i)] = kCount - i;
    }
    EXPECT_EQ(Ids(added), ascending);
    EXPECT_EQ(Ids(front), descending);
    EXPECT_EQ(counted.GetCount(), uint32_t(kCount));
    EXPECT_EQ(g_liveItems, 3 * kCount);  // the SetCount array holds null slots

    // Removing gives the spare slots back by the Slack rule: none kept at granule 1, slack 0;
    // at most max(3 - 1, 5) at granule 3, slack 5.
    RCPtr<LItem> out;
    added.RemoveItem(0, out);
    EXPECT_EQ(added.GetSlotBuffer().GetCapacity(), (kCount - 1) * sizeof(LItem*));
    stepped.RemoveRange(0, 2000);
    const uint32_t spare =
        stepped.GetSlotBuffer().GetCapacity() - stepped.GetCount() * uint32_t(sizeof(LItem*));
    EXPECT_LE(spare, 5 * sizeof(LItem*));
    EXPECT_EQ(stepped.GetSlotBuffer().GetCapacity() % (3 * sizeof(LItem*)), 0u);
  }
}

TEST_F(RCPtrArrayTest, CountedArraysAndTheQueueBlockRule) {
  RCPtr<LRCPtrArray<LItem, 1, 0>> list = LRCPtrArray<LItem, 1, 0>::Create(2, 4);
  EXPECT_EQ(list->GetCount(), 2u);
  EXPECT_TRUE(list->ToString().IsEmpty());
  list->GetAt(0) = RCPtr<LItem>(new LItem(1));
  ConstRCPtr<LConstRCPtrArray<LItem, 1, 0>> values(new LConstRCPtrArray<LItem, 1, 0>(1));
  EXPECT_TRUE(values->GetTag().IsNull());

  // A 256-slot step keeps its block when emptied.
  RCPtrArray<LItem, 256, 256> queueSlots(256, 256);
  const uint32_t block = queueSlots.GetSlotBuffer().GetCapacity();
  EXPECT_EQ(block, 256 * sizeof(LItem*));
  queueSlots.SetCount(0);
  EXPECT_EQ(queueSlots.GetSlotBuffer().GetCapacity(), block);
}

}  // namespace
}  // namespace ZQ
