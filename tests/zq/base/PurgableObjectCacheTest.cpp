// The purgeable object cache: which entry each acquisition gets (a kept one, a never-used
// one, a freed one, the least recently used one), what Release and Purge clear, and the
// references the cache holds, as one table of scripts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "CountedTestItem.h"
#include "zq/base/PurgableObjectCache.h"

namespace ZQ {
namespace {

using namespace ZQ::testing;
using PurgableObjectCacheTest = CountedItemTest;

// Keys are letters; a key's handle is its code, filed by bits 4 to 11 as the caches' are.
int32_t HandleOfKey(const char& key) {
  return int32_t(key) << 4;
}
using Cache = PurgableObjectCache<LItem, char, int32_t, &HandleOfKey, 8, &GetBits<8, 4, int32_t>>;

enum class Op {
  Acquire,  // acquire `key`; build its object when the slot comes back empty
  Reset,    // acquire `key` with reset
  Release,  // release `key`, expecting `result`
  Purge,
  Store,  // store a new object into the slot last answered for `key`, late
};
constexpr bool kEmpty = false;
constexpr bool kFilled = true;

struct Step {
  Op op;
  char key = 0;
  int32_t entry = -1;     // Acquire, Reset: the entry answered
  bool filled = kEmpty;   // Acquire, Reset: whether it still held the key's object
  uint32_t hits = 0;      // Acquire, Reset: the entry's hits afterwards
  int32_t result = 0;     // Release
};
Step Acquire(char key, int32_t entry, bool filled, uint32_t hits) {
  return {Op::Acquire, key, entry, filled, hits};
}
Step Reset(char key, int32_t entry, uint32_t hits) {
  return {Op::Reset, key, entry, kEmpty, hits};
}
Step Release(char key, int32_t result) {
  return {Op::Release, key, -1, kEmpty, 0, result};
}
Step Purge() {
  return {Op::Purge};
}
Step Store(char key) {
  return {Op::Store, key};
}

struct CacheCase {
  const char* what;
  int32_t capacity;
  std::vector<Step> steps;
  std::vector<char> keptAtEnd;  // keys whose objects the cache holds at the end
};

const CacheCase kCacheCases[] = {
    {"the same key twice: one entry, 2 hits", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('A', 0, kFilled, 2)}, {'A'}},
    {"a reset answers the emptied slot with 1 hit", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('A', 0, kFilled, 2), Reset('A', 0, 1)}, {'A'}},
    {"A, B, A, then C evicts B, the oldest use", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Acquire('A', 0, kFilled, 2),
      Acquire('C', 1, kEmpty, 1), Acquire('A', 0, kFilled, 3)},
     {'A', 'C'}},
    {"A, B, then C with A released takes A's entry and keeps B", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Release('A', 0),
      Acquire('C', 0, kEmpty, 1), Acquire('B', 1, kFilled, 2)},
     {'B', 'C'}},
    {"a freed entry is taken before the least recently used one", 3,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Acquire('C', 2, kEmpty, 1),
      Release('C', 0), Acquire('D', 2, kEmpty, 1), Acquire('E', 0, kEmpty, 1)},
     {'B', 'D', 'E'}},
    {"released, then acquired again: the same entry, empty, 1 hit", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('A', 0, kFilled, 2), Release('A', 0),
      Acquire('A', 0, kEmpty, 1), Release('Z', 1)},
     {'A'}},
    {"two purges in a row keep only the last acquired", 3,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Acquire('C', 2, kEmpty, 1),
      Purge(), Purge(), Acquire('A', 0, kEmpty, 1), Acquire('C', 2, kFilled, 2)},
     {'A', 'C'}},
    {"only objects acquired since the previous purge survive a purge", 2,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Purge(),
      Acquire('B', 1, kFilled, 2), Purge(), Acquire('B', 1, kFilled, 3),
      Acquire('A', 0, kEmpty, 1)},
     {'A', 'B'}},
    // Objects stored after a purge cleared their entries have no use to tell them apart:
    // the lower entry number goes first.
    {"equal ages and hits: the lower entry is evicted", 3,
     {Acquire('A', 0, kEmpty, 1), Acquire('B', 1, kEmpty, 1), Acquire('C', 2, kEmpty, 1),
      Purge(), Purge(), Store('A'), Store('B'), Acquire('D', 0, kEmpty, 1)},
     {'B', 'C', 'D'}},
};

TEST_F(PurgableObjectCacheTest, EntriesFollowTheLeastRecentlyUsedRules) {
  for (const CacheCase& c : kCacheCases) {
    SCOPED_TRACE(c.what);
    std::vector<RCPtr<LItem>> built;          // every object built, held by this test too
    std::map<char, RCPtr<LItem>*> lastSlot;  // the slot last answered for each key
    auto expectCounts = [&](const Cache& cache) {
      for (const RCPtr<LItem>& object : built) {
        int held = 0;
        for (int32_t i = 0; i < cache.GetCapacity(); ++i) held += cache.GetEntry(i).object == object;
        EXPECT_EQ(object->GetRefCount(), 1 + held) << "object of " << char(object->id);
      }
    };
    {
      Cache cache(c.capacity);
      uint32_t acquisitions = 0;
      for (const Step& step : c.steps) {
        SCOPED_TRACE(std::string(1, step.key));
        switch (step.op) {
          case Op::Acquire:
          case Op::Reset: {
            RCPtr<LItem>& slot = cache.Acquire(step.key, step.op == Op::Reset);
            ++acquisitions;
            const Cache::Entry& entry = cache.GetEntry(step.entry);
            EXPECT_EQ(&slot, &entry.object) << "another entry answered";
            EXPECT_EQ(!slot.IsNull(), step.filled);
            if (!slot.IsNull()) {
              EXPECT_EQ(slot->id, step.key);
            }
            EXPECT_EQ(entry.hits, step.hits);
            EXPECT_EQ(entry.lastUse, cache.GetTick());
            if (slot.IsNull()) {
              built.emplace_back(new LItem(step.key));
              slot = built.back();
            }
            lastSlot[step.key] = &slot;
            break;
          }
          case Op::Release:
            EXPECT_EQ(cache.Release(step.key), step.result);
            break;
          case Op::Purge:
            cache.Purge();
            break;
          case Op::Store:
            built.emplace_back(new LItem(step.key));
            *lastSlot[step.key] = built.back();
            break;
        }
        EXPECT_EQ(cache.GetTick(), acquisitions);
        EXPECT_LE(cache.GetIndex().GetCount(), c.capacity);
        expectCounts(cache);
      }
      std::vector<char> kept;
      for (int32_t i = 0; i < c.capacity; ++i) {
        if (!cache.GetEntry(i).IsFree()) kept.push_back(char(cache.GetEntry(i).object->id));
      }
      std::sort(kept.begin(), kept.end());
      EXPECT_EQ(kept, c.keptAtEnd);
    }
    for (const RCPtr<LItem>& object : built) EXPECT_EQ(object->GetRefCount(), 1);
  }
}

TEST_F(PurgableObjectCacheTest, AnEntryChangingHandsIsFiledUnderItsNewKeyOnly) {
  Cache cache(1);
  cache.Acquire('A', false) = new LItem('A');
  cache.Acquire('B', false);  // evicts A
  EXPECT_EQ(cache.GetIndex().GetCount(), 1);
  EXPECT_EQ(cache.Release('A'), 1);
  EXPECT_EQ(cache.GetEntry(0).handle, HandleOfKey('B'));
  EXPECT_EQ(*cache.GetIndex().Find(HandleOfKey('B'), nullptr), &cache.GetEntry(0));
  EXPECT_THROW(Cache(0), std::invalid_argument);
}

}  // namespace
}  // namespace ZQ
