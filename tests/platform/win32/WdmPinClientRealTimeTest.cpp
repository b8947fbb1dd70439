/*
 * Streams 200 frames through a WdmPinClient with real threads at work, to test completion racing
 * with queueing. The driver, device, filter and pin are set up under virtual time; only the
 * streaming runs in a scope of real time. There a periodic timer queues a DPC that releases the
 * driver's clones, while the test thread waits for frames and queues them again. Teardown then
 * checks for locked pages and live pool blocks.
 */
#include <gtest/gtest.h>

#include <memory>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/WdmPinClient.h"
#include "tests/platform/ks/driver/TestDriver.h"

namespace win32 {
namespace {

using kstest::Log;

// On real threads: the driver holds every frame as a clone and a 1 ms DPC on another thread
// lets them go, as a device's completions would, while the user thread keeps eight frames
// queued. Every frame must come back whole and nothing may stay behind.
TEST(WdmPinClientRealTimeTest, FramesReleasedFromADpcCompleteWhileTheClientQueuesMore) {
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  Log().Clear();
  devices::ProductController controller;
  auto pdo = std::make_unique<usb::SimulatedPdo>(controller);
  auto pnp = std::make_unique<ks::PnpManager>();
  kernel::DriverObject* driver = nullptr;
  ASSERT_EQ(pnp->LoadDriver(&kstest::TestDriverEntry, u"KsTest", &driver), STATUS_SUCCESS);
  ks::DeviceNode* node = nullptr;
  ASSERT_EQ(pnp->PlugDevice(driver, pdo->DeviceObject(),
                            {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1},
                            &node),
            STATUS_SUCCESS);
  {
    InProcessTransport transport;
    WdmPinClient client(transport);
    ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_RENDER), STATUS_SUCCESS);
    ASSERT_EQ(client.CreatePin(0, kstest::SinkFormat()), STATUS_SUCCESS);
    ASSERT_EQ(client.AllocateFrames(8, 192), STATUS_SUCCESS);
    ASSERT_EQ(client.SetState(ks::KsState::Run), STATUS_SUCCESS);

    // The 64 is well above the eight frames that can be queued at once. The DPC and its timer are
    // declared outside the real-time scope, so both outlive it.
    kernel::Dpc release([](kernel::Dpc*, void*, void*, void*) { kstest::ReleaseClones(64); }, nullptr);
    kernel::Timer timer;
    {
      kernel::ScopedRealTime realTime;
      (void)timer.SetEx(kernel::RelativeMilliseconds(1), 1, &release);
      constexpr uint32_t kFrames = 200;
      for (uint32_t n = 0; n < kFrames; ++n) {
        // Frame slots are reused in turn: n = 11 takes slot 3, last queued at n = 3, and so must
        // wait for it first. The first eight have nothing to wait for.
        const uint32_t frame = n % 8;
        if (n >= 8) {
          uint32_t used = 0;
          ASSERT_EQ(client.WaitFrame(frame, 5000, &used), STATUS_SUCCESS) << "frame " << n;
          ASSERT_EQ(used, 192u);
        }
        ASSERT_EQ(client.QueueFrame(frame, 192), STATUS_SUCCESS);
      }
      // The last eight frames are still out. They are drained before the timer is cancelled,
      // because its DPC is what releases them.
      for (uint32_t frame = 0; frame < 8; ++frame) EXPECT_EQ(client.WaitFrame(frame, 5000), STATUS_SUCCESS);
      (void)timer.Cancel();
      // Cancelling does not recall a DPC that is already queued, so the flush lets it finish
      // before the DPC object goes out of scope.
      kernel::FlushQueuedDpcs();
    }
    EXPECT_EQ(Log().consumedBytes.size(), 200u);
    client.Close();
    EXPECT_EQ(transport.Exit().lockedPages, 0u);
  }
  pnp->UnplugDevice(node);
  pnp->UnloadDriver(driver);
  pnp.reset();
  pdo.reset();
  // Pending kernel work runs before the count, so that blocks it has yet to free are not taken for
  // leaks.
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
}

}  // namespace
}  // namespace win32
