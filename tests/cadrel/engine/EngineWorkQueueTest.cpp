#include "cadrel/engine/EngineWorkQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "tests/cadrel/engine/TransportHarness.h"

namespace cadrel {
namespace {

constexpr kernel::PoolTag kWorkItemTag = kernel::MakePoolTag("IoWk");

struct Call {
  uint32_t kind, argument1, argument2;
  bool operator==(const Call&) const = default;
};

class EngineWorkQueueTest : public ::testing::Test {
 protected:
  ~EngineWorkQueueTest() override {
    kernel::ClearPoolFaults();
    EXPECT_EQ(m_device.Acquisitions(), 0);
  }

  // Records each call; `requeue` calls of kind 0 queue kind 0 again from the routine.
  static void Routine(void* owner, uint32_t kind, uint32_t argument1, uint32_t argument2) {
    auto* self = static_cast<EngineWorkQueueTest*>(owner);
    self->m_calls.push_back({kind, argument1, argument2});
    if (kind == 0 && self->m_requeue != 0) {
      --self->m_requeue;
      EXPECT_TRUE(self->m_queue.Queue(0, argument1 + 1));
    }
  }

  bool AtDispatch(uint32_t kind, uint32_t argument1 = 0, uint32_t argument2 = 0) {
    kernel::ScopedDispatchLevel dispatch;
    return m_queue.Queue(kind, argument1, argument2);
  }

  kernel::ScopedVirtualTime m_time;
  testing::StandInContext m_device{nullptr};
  std::vector<Call> m_calls;
  int m_requeue = 0;
  EngineWorkQueue m_queue{m_device, &EngineWorkQueueTest::Routine, this};
};

// Nothing is queued before the work items are made; a refused reservation leaves none made
// and can be asked again. Once made, queueing takes nothing from the pool.
TEST_F(EngineWorkQueueTest, KindsAreQueuedOnlyWithTheirReservedWorkItems) {
  EXPECT_FALSE(AtDispatch(0));
  const size_t live = kernel::GetPoolTagStats(kWorkItemTag).liveBlocks;
  kernel::FailNthAllocation(kWorkItemTag, 3);
  EXPECT_FALSE(m_queue.Reserve(3));
  EXPECT_EQ(kernel::GetPoolTagStats(kWorkItemTag).liveBlocks, live);
  EXPECT_FALSE(AtDispatch(0));
  ASSERT_TRUE(m_queue.Reserve(3));
  EXPECT_EQ(kernel::GetPoolTagStats(kWorkItemTag).liveBlocks, live + 3);

  kernel::FailEveryAllocation(kWorkItemTag);
  kernel::FailEveryAllocation(kernel::MakePoolTag("PcNw"));
  const size_t failures = kernel::PoolFailures();
  EXPECT_TRUE(AtDispatch(2, 7, 8));
  EXPECT_TRUE(AtDispatch(0, 5));
  EXPECT_TRUE(AtDispatch(1));
  EXPECT_FALSE(AtDispatch(3));  // not reserved
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_calls, (std::vector<Call>{{2, 7, 8}, {0, 5, 0}, {1, 0, 0}}));
  EXPECT_EQ(kernel::PoolFailures(), failures);
  EXPECT_EQ(m_queue.InFlight(), 0);
}

// A kind queued again while its call waits adds no call: the waiting call runs once, with the
// arguments asked last. Once it runs, the kind is queued again, from its own routine too.
TEST_F(EngineWorkQueueTest, AKindWaitingRunsOnceWithTheLatestArguments) {
  ASSERT_TRUE(m_queue.Reserve(2));
  EXPECT_TRUE(AtDispatch(0, 44100, 1));
  EXPECT_TRUE(AtDispatch(1, 9));
  EXPECT_TRUE(AtDispatch(0, 48000, 2));
  EXPECT_EQ(m_queue.InFlight(), 2);
  EXPECT_EQ(m_device.Acquisitions(), 2);
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_calls, (std::vector<Call>{{0, 48000, 2}, {1, 9, 0}}));

  m_calls.clear();
  m_requeue = 2;
  EXPECT_TRUE(AtDispatch(0, 1));
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(m_calls, (std::vector<Call>{{0, 1, 0}, {0, 2, 0}, {0, 3, 0}}));
}

// Once the device's removal has begun no call is queued, and none is said to be.
TEST_F(EngineWorkQueueTest, NothingIsQueuedOnceRemovalHasBegun) {
  ASSERT_TRUE(m_queue.Reserve(1));
  m_device.Remove();
  EXPECT_FALSE(AtDispatch(0));
  kernel::Executive::RunUntilIdle();
  EXPECT_TRUE(m_calls.empty());
}

}  // namespace
}  // namespace cadrel
