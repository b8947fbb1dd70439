// Pointer arrays: reference counts across insert, remove and move-out through both views,
// the "Out of Range" failures, and the ring queue that grows instead of dropping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zq/base/FastMutex.h"
#include "zq/base/Mutex.h"
#include "zq/base/RCPtrArray.h"
#include "zq/base/RCPtrQueue.h"

namespace ZQ {
namespace {

int g_alive = 0;

class LItem : public virtual LRefCountedObject {
 public:
  explicit LItem(int id) : id(id) { ++g_alive; }
  ~LItem() override { --g_alive; }
  int id;
};

using Items = RCPtrArray<LItem, 1, 0>;

class RCPtrArrayTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(g_alive, 0) << "objects leaked or released twice"; }
};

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
       "ZQ::ConstRCPtrArray<ZQ::(anonymous namespace)::LItem,1,0>::RemoveItem", {1, 2, 3}},
      {"mutable view RemoveItem",
       [](Items& items) {
         RCPtr<LItem> out;
         items.RemoveItem(3, out);
       },
       "ZQ::RCPtrArray<ZQ::(anonymous namespace)::LItem,1,0>::RemoveItem", {1, 2, 3}},
      {"a range past the end removes what exists first",
       [](Items& items) { items.RemoveRange(1, 5); },
       "ZQ::RCPtrArray<ZQ::(anonymous namespace)::LItem,1,0>::RemoveItem", {1}},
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

template <class Lock>
void ExpectQueueGrowsInOrder(Lock* lock) {
  RCPtrQueue<LItem, 4, Lock> queue(lock);
  std::vector<RCPtr<LItem>> items;
  // Fill, then wrap so that the write index sits before the read index, then overflow.
  for (int id = 1; id <= 3; ++id) {
    items.emplace_back(new LItem(id));
    EXPECT_EQ(queue.Enqueue(items.back()), id);
  }
  EXPECT_EQ(queue.GetRing().GetCount(), 4u);
  for (int id = 4; id <= 9; ++id) {
    items.emplace_back(new LItem(id));
    EXPECT_EQ(queue.Enqueue(items.back()), id);
  }
  EXPECT_EQ(queue.GetCount(), 9u);
  EXPECT_EQ(queue.GetRing().GetCount(), 10u);
  const auto& ring = queue.GetRing();
  for (uint32_t i = 0; i < 9; ++i) {
    const uint32_t slot = (queue.GetReadIndex() + i) % ring.GetCount();
    EXPECT_EQ(ring.GetAt(slot), items[i]) << "item " << i;
    EXPECT_EQ(items[i]->GetRefCount(), 2);
  }
}

TEST_F(RCPtrArrayTest, QueueGrowsByOneSlotAndKeepsEveryItemInOrder) {
  ExpectQueueGrowsInOrder<FastMutex>(nullptr);
  FastMutex fast;
  ExpectQueueGrowsInOrder(&fast);
  Mutex mutex;
  ExpectQueueGrowsInOrder(&mutex);

  // A ring emptied from outside starts again with two slots.
  RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
  queue.GetRing().SetCount(0);
  EXPECT_EQ(queue.GetCount(), 0u);
  RCPtr<LItem> first(new LItem(1));
  EXPECT_EQ(queue.Enqueue(first), 1);
  EXPECT_EQ(queue.GetRing().GetCount(), 2u);
  RCPtr<LItem> second(new LItem(2));
  EXPECT_EQ(queue.Enqueue(second), 2);
  EXPECT_EQ(queue.GetRing().GetCount(), 3u);

  // A ring of one slot holds nothing: it starts over with two, and never overwrites.
  RCPtrQueue<LItem, 1, Mutex> single(nullptr);
  EXPECT_EQ(single.GetRing().GetCount(), 1u);
  EXPECT_EQ(single.GetCount(), 0u);
  RCPtr<LItem> third(new LItem(3));
  EXPECT_EQ(single.Enqueue(first), 1);
  EXPECT_EQ(single.Enqueue(second), 2);
  EXPECT_EQ(single.Enqueue(third), 3);
  const auto& ring = single.GetRing();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ring.GetAt((single.GetReadIndex() + i) % ring.GetCount())->id, int(i) + 1) << i;
  }
}

TEST_F(RCPtrArrayTest, QueueDequeuesOldestFirstAcrossGrowthAndKeepsNoReference) {
  RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
  try {
    queue.Dequeue();
    ADD_FAILURE() << "an empty queue must throw";
  } catch (const Exception<std::runtime_error>& error) {
    EXPECT_THAT(error.what(),
                ::testing::StartsWith(
                    "Runtime Error : ZQ::RCPtrQueue<ZQ::(anonymous namespace)::LItem,4,ZQ::Mutex>"
                    "::Dequeue : zq/base/RCPtrQueue.h : Line "));
  }
  EXPECT_EQ(queue.GetCount(), 0u);

  // Take two out first, so that the later growth happens with the write index behind the
  // read index.
  std::vector<RCPtr<LItem>> items;
  for (int id = 0; id < 9; ++id) items.emplace_back(new LItem(id));
  queue.Enqueue(items[0]);
  queue.Enqueue(items[1]);
  EXPECT_EQ(queue.Dequeue(), items[0]);
  EXPECT_EQ(queue.Dequeue(), items[1]);
  for (int id = 2; id < 9; ++id) queue.Enqueue(items[id]);
  EXPECT_EQ(queue.GetRing().GetCount(), 8u);
  for (int id = 2; id < 9; ++id) {
    const RCPtr<LItem> item = queue.Dequeue();
    EXPECT_EQ(item, items[id]);
    EXPECT_EQ(item->GetRefCount(), 2) << "the slot gave its reference to the result";
  }
  EXPECT_EQ(queue.GetCount(), 0u);
  for (uint32_t slot = 0; slot < queue.GetRing().GetCount(); ++slot) {
    EXPECT_TRUE(queue.GetRing().GetAt(slot).IsNull()) << slot;
  }
}

TEST_F(RCPtrArrayTest, QueueEnqueueThatThrowsCountsNoItem) {
  RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
  const RCPtr<LItem> queued(new LItem(1));
  EXPECT_EQ(queue.Enqueue(queued), 1);
  // An unshareable item that the caller still holds is copied on store, and LItem has no
  // copy: the store throws.
  const RCPtr<LItem> unshareable(new LItem(2));
  unshareable->SetUnshareable(true);
  EXPECT_THROW(queue.Enqueue(unshareable), Exception<std::logic_error>);
  EXPECT_EQ(queue.GetCount(), 1u);
  // The next item takes the slot, and every counted slot holds an item.
  EXPECT_EQ(queue.Enqueue(queued), 2);
  EXPECT_EQ(unshareable->GetRefCount(), 1);
  const auto& ring = queue.GetRing();
  for (uint32_t i = 0; i < queue.GetCount(); ++i) {
    EXPECT_EQ(ring.GetAt((queue.GetReadIndex() + i) % ring.GetCount()), queued) << i;
  }
}

TEST_F(RCPtrArrayTest, QueueCountIsReadUnderTheLockWhileProducersGrowTheRing) {
  // The ring starts small, so the producers keep growing it while the consumer reads the
  // count; a count read outside the lock races with that growth.
  FastMutex lock;
  RCPtrQueue<LItem, 2, FastMutex> queue(&lock);
  const RCPtr<LItem> item(new LItem(1));
  constexpr uint32_t kPerProducer = 2000;
  std::vector<std::thread> producers;
  for (int p = 0; p < 2; ++p) {
    producers.emplace_back([&] {
      for (uint32_t i = 0; i < kPerProducer; ++i) queue.Enqueue(item);
    });
  }
  uint32_t seen = 0;
  while (seen < 2 * kPerProducer) {
    const uint32_t count = queue.GetCount();
    ASSERT_GE(count, seen);  // nothing is ever taken out
    seen = count;
  }
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(item->GetRefCount(), int32_t(2 * kPerProducer + 1));
}

}  // namespace
}  // namespace ZQ
