/*
 * Exercises the tagged pool allocator through its public calls: zeroing and alignment, per-tag
 * counts, the leak report, injected failures, object construction and misuse reports. Counts and
 * fault rules outlive a single call, so the tests compare counters with a value read beforehand,
 * free what they allocate under the tag it was allocated with, and clear standing fault rules
 * before allocating normally again.
 */
#include "platform/kernel/Pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

constexpr PoolTag kTag = MakePoolTag("TsPl");
// The leak report test searches for this tag's text, so the literal there must change with it.
constexpr PoolTag kOther = MakePoolTag("TsOt");

TEST(PoolTest, BlocksAreZeroedAlignedAndCounted) {
  PoolTagStats before = GetPoolTagStats(kTag);
  auto* a = static_cast<uint8_t*>(AllocatePool(100, kTag));
  // A request for zero bytes still yields a distinct block: it adds one to liveBlocks and nothing
  // to liveBytes, hence 2 blocks but 100 bytes below.
  auto* b = static_cast<uint8_t*>(AllocatePool(0, kTag));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(a[i], 0);
  PoolTagStats during = GetPoolTagStats(kTag);
  EXPECT_EQ(during.liveBlocks, before.liveBlocks + 2);
  EXPECT_EQ(during.liveBytes, before.liveBytes + 100);
  FreePool(a, kTag);
  FreePool(b, kTag);
  EXPECT_EQ(GetPoolTagStats(kTag).liveBlocks, before.liveBlocks);
}

TEST(PoolTest, LeakReportNamesTagAndCount) {
  // Two blocks of 40 and 24 bytes make the 64 bytes expected in the report's line.
  void* leaked[2] = {AllocatePool(40, kOther), AllocatePool(24, kOther)};
  char report[512];
  size_t tags = FormatPoolLeakReport(report, sizeof report);
  // A lower bound, since other tags may have live blocks in the same process.
  EXPECT_GE(tags, 1u);
  EXPECT_NE(std::string(report).find("'TsOt': 2 blocks, 64 bytes"), std::string::npos) << report;
  for (void* p : leaked) FreePool(p, kOther);
  FormatPoolLeakReport(report, sizeof report);
  EXPECT_EQ(std::string(report).find("TsOt"), std::string::npos);
}

TEST(PoolTest, FaultInjectionFailsExactlyTheNthAllocation) {
  // The count starts at this call, so the third allocation, blocks[2], fails and the rule is then
  // spent.
  FailNthAllocation(kTag, 3);
  void* blocks[5];
  for (auto*& p : blocks) p = AllocatePool(8, kTag);
  EXPECT_NE(blocks[0], nullptr);
  EXPECT_NE(blocks[1], nullptr);
  EXPECT_EQ(blocks[2], nullptr);
  EXPECT_NE(blocks[3], nullptr);
  EXPECT_NE(blocks[4], nullptr);
  // Other tags are not affected; "every" fails until cleared.
  FailEveryAllocation(kTag);
  void* other = AllocatePool(8, kOther);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(AllocatePool(8, kTag), nullptr);
  EXPECT_EQ(AllocatePool(8, kTag), nullptr);
  ClearPoolFaults();
  void* again = AllocatePool(8, kTag);
  EXPECT_NE(again, nullptr);
  // blocks[2] is null here, so the loop hands FreePool a null pointer too.
  for (void* p : blocks) FreePool(p, kTag);
  FreePool(again, kTag);
  FreePool(other, kOther);
}

TEST(PoolTest, TheNthAllocationOfAnyTagFailsOnceAndIsCounted) {
  const size_t failuresBefore = PoolFailures();
  FailNthAllocationOfAnyTag(2);
  void* first = AllocatePool(8, kTag);
  void* second = AllocatePool(8, kOther);  // the second allocation, whatever its tag
  void* third = AllocatePool(8, kOther);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(PoolFailures(), failuresBefore + 1);
  // Armed for the very next allocation, so fourth would be null if the clear missed this rule.
  FailNthAllocationOfAnyTag(1);
  ClearPoolFaults();  // clears the rule of any tag too
  void* fourth = AllocatePool(8, kTag);
  EXPECT_NE(fourth, nullptr);
  FreePool(first, kTag);
  FreePool(third, kOther);
  FreePool(fourth, kTag);
}

TEST(PoolTest, ObjectsAreConstructedInPlaceAndOwned) {
  struct Counter {
    explicit Counter(int* destroyed) : destroyed(destroyed) {}
    ~Counter() { ++*destroyed; }
    int* destroyed;
    int value;  // zeroed by the pool, not by the constructor
  };
  int destroyed = 0;
  {
    // The owner takes the tag as well, because freeing a block needs the tag it was allocated
    // with.
    PoolPtr<Counter> owner(PoolNew<Counter>(kTag, &destroyed), kTag);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->value, 0);
  }
  EXPECT_EQ(destroyed, 1);
  FailNthAllocation(kTag, 1);
  // A failed allocation comes back as null, with no Counter constructed.
  EXPECT_EQ(PoolNew<Counter>(kTag, &destroyed), nullptr);
}

TEST(PoolTest, MisuseIsReported) {
  ScopedViolationCapture capture;
  void* block = AllocatePool(8, kTag);
  FreePool(block, kOther);  // wrong tag: reported, block stays allocated
  EXPECT_EQ(capture.Count(Violation::PoolCorruption), 1u);
  FreePool(block, kTag);
  // Declared outside the scope so that the block is freed after the raised level has ended.
  void* paged;
  {
    ScopedDispatchLevel dispatch;
    paged = AllocatePool(PoolType::Paged, 8, kTag);  // paged pool at DISPATCH_LEVEL
  }
  EXPECT_EQ(capture.Count(Violation::IrqlTooHigh), 1u);
  FreePool(paged, kTag);
}

}  // namespace
}  // namespace kernel
