// PoolCheckedTest.h: the fixture of the driver's tests on simulated devices: a private
// registry with the keys an installed system has, virtual time, and at the end a check that
// every pool block the test allocated was freed (with the pool's report of what is left).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/registry/MachineState.h"
#include "tools/session/EngineSession.h"

namespace cadrel {

class PoolCheckedTest : public ::testing::Test {
 protected:
  PoolCheckedTest() {
    demo::PrepareRegistry();
    m_blocksBefore = kernel::PoolLiveBlocks();
  }
  ~PoolCheckedTest() override {
    kernel::ClearPoolFaults();
    kernel::Executive::RunUntilIdle();
    char report[1024];
    kernel::FormatPoolLeakReport(report, sizeof report);
    EXPECT_EQ(kernel::PoolLiveBlocks(), m_blocksBefore) << report;
  }

  registry::ScopedTemporaryStore m_store;
  kernel::ScopedVirtualTime m_time;
  size_t m_blocksBefore = 0;
};

}  // namespace cadrel
