// ReuseAllocator: LIFO reuse with the freed fill, routing by size, destruction with objects
// in use, and pooled classes released into from a static destructor.
#include "zq/base/ReuseAllocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "zq/base/RefCountedObject.h"

namespace ZQ {
namespace {

struct Record {
  uint64_t a, b;
};

TEST(ReuseAllocatorTest, FreedBlocksReadTheFillAndComeBackLastInFirstOut) {
  ReuseAllocator<Record, 4> pool(false);
  void* a = pool.Allocate(sizeof(Record));
  void* b = pool.Allocate(sizeof(Record));
  std::memset(a, 0, sizeof(Record));
  pool.Free(a, sizeof(Record));
  const auto* bytes = static_cast<const unsigned char*>(a);
  for (size_t i = 0; i < sizeof(Record); ++i) ASSERT_EQ(bytes[i], 0x7D) << "byte " << i;
  pool.Free(b, sizeof(Record));
  EXPECT_EQ(pool.GetFreeCount(), 2u);
  EXPECT_EQ(pool.Allocate(sizeof(Record)), b);
  EXPECT_EQ(pool.Allocate(sizeof(Record)), a);
  EXPECT_EQ(pool.GetBlockCount(), 2u);
  pool.Free(a, sizeof(Record));
  pool.Free(b, sizeof(Record));
}

// The system allocator, counting the calls the pool's lists make.
class CountingAllocator final : public IAllocator {
 public:
  void* Allocate(size_t bytes) override {
    ++calls;
    return GetSystemAllocator()->Allocate(bytes);
  }
  void* AllocateZeroed(size_t count, size_t bytes) override {
    ++calls;
    return GetSystemAllocator()->AllocateZeroed(count, bytes);
  }
  void* Reallocate(void* block, size_t bytes) override {
    ++calls;
    return GetSystemAllocator()->Reallocate(block, bytes);
  }
  void Free(void* block) override {
    ++calls;
    GetSystemAllocator()->Free(block);
  }
  int calls = 0;
};
CountingAllocator g_listAllocator;
IAllocator* ListAllocator() {
  return &g_listAllocator;
}

TEST(ReuseAllocatorTest, TheFreeListKeepsItsStorageWhenItEmpties) {
  // Steps of 2048 entries, as the variant pools grow: one step of the free list is more
  // than its buffer keeps spare at count 0.
  ReuseAllocator<Record, 2048, &ListAllocator> pool(false);
  void* first = pool.Allocate(sizeof(Record));
  pool.Free(first, sizeof(Record));
  const int calls = g_listAllocator.calls;
  for (int i = 0; i < 100; ++i) {
    void* object = pool.Allocate(sizeof(Record));
    ASSERT_EQ(object, first);
    pool.Free(object, sizeof(Record));
  }
  EXPECT_EQ(g_listAllocator.calls, calls) << "an object made and destroyed in turn";
  EXPECT_EQ(pool.GetFreeCount(), 1u);
  EXPECT_EQ(pool.GetBlockCount(), 1u);
}

TEST(ReuseAllocatorTest, OtherSizesGoToTheHeapAndBack) {
  ReuseAllocator<Record, 4> pool(true);
  void* larger = pool.Allocate(sizeof(Record) + 8);
  EXPECT_EQ(pool.GetBlockCount(), 0u);
  pool.Free(larger, sizeof(Record) + 8);  // ASan reports a mismatch if this is not free()
  EXPECT_EQ(pool.GetFreeCount(), 0u);
}

TEST(ReuseAllocatorTest, DestroyingThePoolReleasesBlocksStillInUse) {
  auto* pool = new ReuseAllocator<Record, 1>(false);
  for (int i = 0; i < 5; ++i) pool->Allocate(sizeof(Record));
  EXPECT_EQ(pool->GetBlockCount(), 5u);
  delete pool;  // LeakSanitizer checks that nothing stays behind
}

TEST(ReuseAllocatorTest, ALockedPoolServesManyThreads) {
  ReuseAllocator<Record, 16> pool(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&pool, t] {
      std::vector<Record*> mine;
      for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) {
          auto* record = static_cast<Record*>(pool.Allocate(sizeof(Record)));
          record->a = uint64_t(t);
          mine.push_back(record);
        }
        for (Record* record : mine) {
          ASSERT_EQ(record->a, uint64_t(t));  // nobody else was handed the same block
          pool.Free(record, sizeof(Record));
        }
        mine.clear();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pool.GetFreeCount(), pool.GetBlockCount());
  EXPECT_LE(pool.GetBlockCount(), 32u);
}

// A pooled counted class, as the variant values and notification parameters are.
class LPooled : public LRefCountedObject, public PooledAllocation<LPooled, 4, true> {
 public:
  int value = 0;
};
class LPooledLarger : public LPooled {
 public:
  char extra[64] = {};
};

TEST(ReuseAllocatorTest, PooledClassesReuseTheirBlocksAndLargerSubclassesUseTheHeap) {
  auto* first = new LPooled;
  delete first;
  auto* second = new LPooled;
  EXPECT_EQ(second, first);
  delete second;
  const uint32_t blocks = LPooled::GetPool().GetBlockCount();
  RCPtr<LPooled> larger(new LPooledLarger);
  EXPECT_EQ(LPooled::GetPool().GetBlockCount(), blocks);
}

// Objects with static storage duration may die after everything else: a pooled object
// released from a static destructor must find its pool alive.
struct StaticHolder {
  RCPtr<LPooled> object;
  ~StaticHolder() { object = nullptr; }
} g_staticHolder{RCPtr<LPooled>(new LPooled)};

TEST(ReuseAllocatorTest, PoolsOutliveStaticObjectsThatReleaseIntoThem) {
  ASSERT_FALSE(g_staticHolder.object.IsNull());
  // The release happens at exit, after this test; a destroyed pool would crash there.
  static StaticHolder late{RCPtr<LPooled>(new LPooled)};
  EXPECT_FALSE(late.object.IsNull());
}

}  // namespace
}  // namespace ZQ
