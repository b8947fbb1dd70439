// The pointer ring queue: its growth cases against a model queue with exact reference
// counts, the program's 256-slot shape, the empty-queue error, and producers on threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CountedTestItem.h"
#include "zq/base/FastMutex.h"
#include "zq/base/Mutex.h"
#include "zq/base/RCPtrQueue.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;
using RCPtrQueueTest = CountedItemTest;

struct GrowthCase {
  const char* what;
  uint32_t startSlots;  // the ring is cut to this many slots first (4: as built)
  const char* script;   // E enqueues a new item, N a null item, D dequeues the oldest
  uint32_t slotsAfter;
  uint32_t readAfter;
  uint32_t writeAfter;
};

// A ring of 4 slots holds 3 items; the last step of each growing script finds it full.
const GrowthCase kGrowthCases[] = {
    {"not full: no growth", 4, "EEDEE", 4, 1, 0},
    {"full, read index 0 and write index at the last slot: the write index moves up", 4,
     "EEEE", 5, 1, 0},
    {"full, write index just behind the read index", 4, "EEEDDEEE", 5, 3, 2},
    {"growing twice in a row", 4, "EEEEE", 6, 2, 1},
    {"a ring without slots starts with two", 0, "EE", 3, 1, 0},
    {"a ring of one slot starts over with two", 1, "EEE", 4, 2, 1},
    {"a null item is queued and counted", 4, "ENED", 4, 1, 3},
};

// Runs one script on a queue of 4 slots, checking every answer and every reference count
// against a model; then empties the queue but for one item and destroys it.
template <class Lock>
void RunGrowthCase(const GrowthCase& c, Lock* lock) {
  std::vector<RCPtr<LItem>> items;  // this test's references; item i has id i + 1
  std::deque<int> model;            // ids queued, oldest first; 0 for a null item
  auto expectCounts = [&] {
    for (const RCPtr<LItem>& item : items) {
      const int queued = int(std::count(model.begin(), model.end(), item->id));
      EXPECT_EQ(item->GetRefCount(), 1 + queued) << "item " << item->id;
    }
  };
  auto idOf = [](const RCPtr<LItem>& item) { return item.IsNull() ? 0 : item->id; };
  {
    RCPtrQueue<LItem, 4, Lock> queue(lock);
    if (c.startSlots != 4) queue.GetRing().SetCount(c.startSlots);
    for (const char* step = c.script; *step != 0; ++step) {
      if (*step == 'D') {
        EXPECT_EQ(idOf(queue.Dequeue()), model.front());
        model.pop_front();
      } else {
        RCPtr<LItem> item;
        if (*step == 'E') {
          items.emplace_back(new LItem(int(items.size()) + 1));
          item = items.back();
        }
        model.push_back(idOf(item));
        EXPECT_EQ(queue.Enqueue(item), int32_t(model.size()));
      }
      expectCounts();
    }
    EXPECT_EQ(queue.GetRing().GetCount(), c.slotsAfter);
    EXPECT_EQ(queue.GetReadIndex(), c.readAfter);
    EXPECT_EQ(queue.GetWriteIndex(), c.writeAfter);
    EXPECT_EQ(queue.GetCount(), model.size());

    while (model.size() > 1) {
      EXPECT_EQ(idOf(queue.Dequeue()), model.front());
      model.pop_front();
      expectCounts();
    }
    // Every slot but the remaining item's is null again.
    uint32_t held = 0;
    for (uint32_t slot = 0; slot < queue.GetRing().GetCount(); ++slot) {
      held += queue.GetRing().GetAt(slot).IsNull() ? 0 : 1;
    }
    EXPECT_EQ(held, model.empty() || model.front() == 0 ? 0u : 1u);
  }
  model.clear();
  expectCounts();  // the queue released what it still held, once
}

TEST_F(RCPtrQueueTest, GrowthCasesKeepEveryItemInOrderWithExactCounts) {
  FastMutex fast;
  Mutex mutex;
  for (const GrowthCase& c : kGrowthCases) {
    SCOPED_TRACE(c.what);
    RunGrowthCase<FastMutex>(c, nullptr);
    RunGrowthCase(c, &fast);
    RunGrowthCase(c, &mutex);
  }
  EXPECT_EQ(fast.GetState(), 0u);
}

// The program's queues: 256 slots hold 255 items; the 256th grows the ring to 257 slots,
// whose block then has room for 512.
TEST_F(RCPtrQueueTest, AQueueOf256SlotsGrowsAtThe256thItem) {
  auto queue = std::make_unique<RCPtrQueue<LItem, 256, FastMutex>>(nullptr);
  EXPECT_EQ(queue->GetRing().GetCount(), 256u);
  EXPECT_EQ(queue->GetCount(), 0u);
  std::vector<RCPtr<LItem>> items;
  for (int id = 1; id <= 256; ++id) {
    items.emplace_back(new LItem(id));
    EXPECT_EQ(queue->Enqueue(items.back()), id);
    EXPECT_EQ(queue->GetRing().GetCount(), id < 256 ? 256u : 257u) << id;
  }
  EXPECT_EQ(queue->GetRing().GetSlotBuffer().GetCapacity(), 512 * sizeof(LItem*));
  for (int id = 1; id <= 256; ++id) EXPECT_EQ(queue->Dequeue()->id, id);
  for (const RCPtr<LItem>& item : items) EXPECT_EQ(item->GetRefCount(), 1);
}

TEST_F(RCPtrQueueTest, DequeueOfAnEmptyQueueThrowsAndChangesNothing) {
  RCPtrQueue<LItem, 4, Mutex> queue(nullptr);
  const RCPtr<LItem> item(new LItem(1));
  queue.Enqueue(item);
  queue.Dequeue();
  const uint32_t read = queue.GetReadIndex();
  try {
    queue.Dequeue();
    ADD_FAILURE() << "an empty queue must throw";
  } catch (const Exception<std::runtime_error>& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith(
                                  "Runtime Error : ZQ::RCPtrQueue<ZQ::testing::LItem,4,ZQ::Mutex>"
                                  "::Dequeue : zq/base/RCPtrQueue.h : Line "));
  }
  EXPECT_EQ(queue.GetCount(), 0u);
  EXPECT_EQ(queue.GetReadIndex(), read);
  EXPECT_EQ(queue.Enqueue(item), 1);
}

TEST_F(RCPtrQueueTest, EnqueueThatThrowsCountsNoItem) {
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

TEST_F(RCPtrQueueTest, CountIsReadUnderTheLockWhileProducersGrowTheRing) {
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
