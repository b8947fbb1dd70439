/*
 * Drives WdmPinClient and the KsUser calls against the kstest driver, which is plugged onto a
 * simulated USB device, with an in-process transport in the place of the user process. The fixture
 * builds the kernel side before a test's body, tears it down afterwards and checks that no pool
 * block is left. Tests steer the driver through flags in the shared Log() and read back what it
 * recorded there. The streaming tests open a filter, create a pin, allocate frames and set a state
 * before they queue anything, and they check the transport's exit report for pages still locked.
 */
#include "platform/win32/WdmPinClient.h"

#include <gtest/gtest.h>

#include <memory>

#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/ks/Guids.h"
#include "platform/ks/PnpManager.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"
#include "platform/win32/InProcessTransport.h"
#include "platform/win32/KsUser.h"
#include "tests/platform/ks/driver/TestDriver.h"

namespace win32 {
namespace {

using kstest::Log;

// The test driver on the product's controller, reached from a user process of either
// bitness through the in-process transport, as a program would.
class WdmPinClientTest : public ::testing::TestWithParam<ks::Bitness> {
 protected:
  void SetUp() override {
    // The log outlives a single test, so flags and records of the one before are cleared first,
    // ahead of the driver's loading.
    Log().Clear();
    ASSERT_EQ(pnp->LoadDriver(&kstest::TestDriverEntry, u"KsTest", &driver), STATUS_SUCCESS);
    ASSERT_EQ(pnp->PlugDevice(driver, pdo->DeviceObject(),
                              {devices::fixtures::product::kVendorId, devices::fixtures::product::kProductId, 1},
                              &node),
              STATUS_SUCCESS);
    transport = std::make_unique<InProcessTransport>(GetParam());
  }
  void TearDown() override {
    // The order is the reverse of SetUp: the user side goes first, then the device, the driver,
    // the manager and the PDO the device was plugged on. GoogleTest runs TearDown even after a
    // fatal failure in SetUp, so node may still be null here.
    transport.reset();
    if (node != nullptr) pnp->UnplugDevice(node);
    pnp->UnloadDriver(driver);
    pnp.reset();
    pdo.reset();
    // Deferred work gets its turn before the pool is counted; otherwise blocks it was about to
    // free would show as leaks.
    kernel::Executive::RunUntilIdle();
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  // Opens the render filter and creates its sink pin with the intersected format.
  void Connect(WdmPinClient& client) {
    ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_RENDER), STATUS_SUCCESS);
    // 99 is no answer the test expects, so the check for 0 also proves that the call wrote the id.
    uint32_t pinId = 99;
    ASSERT_EQ(client.FindStreamingPin(ks::KsPinDataFlow::In, &pinId), STATUS_SUCCESS);
    EXPECT_EQ(pinId, 0u);
    std::vector<uint8_t> format;
    ASSERT_EQ(client.Intersect(pinId, kstest::SinkRange(), &format), STATUS_SUCCESS);
    EXPECT_EQ(format, kstest::SinkFormat());
    ASSERT_EQ(client.CreatePin(pinId, format), STATUS_SUCCESS);
  }

  // Members are built in this order and destroyed in reverse: the temporary store and virtual time
  // surround everything below them, and the controller comes before the PDO that is constructed on
  // it.
  registry::ScopedTemporaryStore store;
  kernel::ScopedVirtualTime time;
  devices::ProductController controller;
  std::unique_ptr<usb::SimulatedPdo> pdo = std::make_unique<usb::SimulatedPdo>(controller);
  std::unique_ptr<ks::PnpManager> pnp = std::make_unique<ks::PnpManager>();
  kernel::DriverObject* driver = nullptr;
  ks::DeviceNode* node = nullptr;
  std::unique_ptr<InProcessTransport> transport;
};

TEST_P(WdmPinClientTest, RendersFramesThroughTheSinkPinAndReadsThePosition) {
  // With this flag off the sink does not keep clones, so frames complete without the test having
  // to release them.
  Log().sinkHoldsClones = false;
  WdmPinClient client(*transport);
  Connect(client);
  ASSERT_EQ(client.AllocateFrames(3, 480), STATUS_SUCCESS);
  ASSERT_EQ(client.SetState(ks::KsState::Run), STATUS_SUCCESS);
  for (uint32_t frame = 0; frame < 3; ++frame) {
    // The whole 480-byte frame is filled, but only 400, 401 or 402 bytes of it are queued. The
    // differing lengths make a frame that is swapped, or counted at its full size, show up in the
    // checks below.
    for (uint32_t b = 0; b < 480; ++b) client.FrameData(frame)[b] = uint8_t(frame * 3 + b);
    ASSERT_EQ(client.QueueFrame(frame, 400 + frame), STATUS_SUCCESS);
  }
  for (uint32_t frame = 0; frame < 3; ++frame) {
    uint32_t used = 0;
    EXPECT_EQ(client.WaitFrame(frame, 1000, &used), STATUS_SUCCESS);
    EXPECT_EQ(used, 400 + frame);
  }
  EXPECT_EQ(Log().consumedBytes, (std::vector<uint32_t>{400, 401, 402}));
  ks::KsAudioPosition position{};
  ASSERT_EQ(client.GetPosition(&position), STATUS_SUCCESS);
  // The play position counts the bytes consumed: 400 + 401 + 402 = 1203.
  EXPECT_EQ(position.PlayOffset, 1203u);
  ASSERT_EQ(client.SetState(ks::KsState::Stop), STATUS_SUCCESS);
  client.Close();
  EXPECT_EQ(transport->Exit().lockedPages, 0u);
}

TEST_P(WdmPinClientTest, ClosingWithFramesHeldByTheDriverCancelsThemAndLeavesNothingLocked) {
  WdmPinClient client(*transport);
  Connect(client);
  ASSERT_EQ(client.AllocateFrames(2, 256), STATUS_SUCCESS);
  ASSERT_EQ(client.SetState(ks::KsState::Run), STATUS_SUCCESS);
  ASSERT_EQ(client.QueueFrame(0, 256), STATUS_SUCCESS);
  ASSERT_EQ(client.QueueFrame(1, 256), STATUS_SUCCESS);
  // The timeout passes in virtual time, and it proves that both frames are still held when Close
  // is called.
  EXPECT_EQ(client.WaitFrame(0, 10), STATUS_TIMEOUT);  // the sink holds clones of both
  client.Close();
  // One cancel for each of the two queued frames: Close takes them back from the driver rather
  // than leave them pending.
  EXPECT_EQ(Log().cloneCancels, 2);
  EXPECT_TRUE(Log().Saw("PinClose 0"));
  const ks::ProcessExitReport report = transport->Exit();
  EXPECT_EQ(report.lockedPages, 0u);
}

// A frame the driver gives back only after the client's Close gave up waiting for it: its
// completion still writes the frame's Overlapped and sets its event, which must not have
// been freed under it.
TEST_P(WdmPinClientTest, AFrameHeldPastTheCloseCompletesIntoMemoryThatStillLives) {
  // With this flag the driver counts the cancel but keeps its clone, which is why one cancel and
  // one remaining clone are both expected after the client is gone.
  Log().releaseCancelledLater = true;
  {
    WdmPinClient client(*transport);
    Connect(client);
    ASSERT_EQ(client.AllocateFrames(1, 256), STATUS_SUCCESS);
    ASSERT_EQ(client.SetState(ks::KsState::Run), STATUS_SUCCESS);
    ASSERT_EQ(client.QueueFrame(0, 256), STATUS_SUCCESS);
  }  // the client closes, waits its bound in virtual time and goes; the driver holds on
  EXPECT_EQ(Log().cloneCancels, 1);
  ASSERT_EQ(Log().clones.size(), 1u);
  kstest::ReleaseClones(1);  // the request completes now
  // The completion has to run to its end before Exit reports, or the frame's pages could still
  // count as locked.
  kernel::Executive::RunUntilIdle();
  EXPECT_EQ(transport->Exit().lockedPages, 0u);
}

// A program that frees a frame's memory while the frame is queued: the driver still holds
// its pages locked, and on the platform writes into them safely until it lets go; so the
// memory stays until then.
TEST_P(WdmPinClientTest, MemoryFreedWhileTheDriverHoldsItLockedStaysUntilReleased) {
  WdmPinClient client(*transport);
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
  // This test needs the pin that data flows out of, where the driver writes into the client's
  // memory. Connect sets up the sink pin, so the steps are spelled out here.
  uint32_t pinId = 99;
  ASSERT_EQ(client.FindStreamingPin(ks::KsPinDataFlow::Out, &pinId), STATUS_SUCCESS);
  std::vector<uint8_t> format;
  ASSERT_EQ(client.Intersect(pinId, kstest::SinkRange(), &format), STATUS_SUCCESS);
  ASSERT_EQ(client.CreatePin(pinId, format), STATUS_SUCCESS);
  ASSERT_EQ(client.AllocateFrames(1, 256), STATUS_SUCCESS);
  ASSERT_EQ(client.SetState(ks::KsState::Pause), STATUS_SUCCESS);
  // Set before the frame is queued, so that the source leaves it pending and its memory is still
  // locked when it is freed below.
  Log().sourceIdle = true;
  // The length is 0 because the frame carries no data towards the driver; the source fills it, and
  // WaitFrame later reports 256 bytes used.
  ASSERT_EQ(client.QueueFrame(0, 0), STATUS_SUCCESS);
  transport->FreeShared(client.FrameData(0));  // too early: the frame is the driver's
  Log().sourceIdle = false;
  // Clearing the flag only changes what the source will do at its next turn, so processing is
  // prompted by hand.
  ks::PinAttemptProcessing(Log().lastPin, false);  // the source fills the frame now
  uint32_t used = 0;
  EXPECT_EQ(client.WaitFrame(0, 100, &used), STATUS_SUCCESS);
  EXPECT_EQ(used, 256u);
  client.Close();
  EXPECT_EQ(transport->Exit().lockedPages, 0u);
}

TEST_P(WdmPinClientTest, AnEnabledEventWakesAWaitingThread) {
  WdmPinClient client(*transport);
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
  Handle event = 0;
  ASSERT_EQ(transport->CreateEvent(false, false, &event), STATUS_SUCCESS);
  // The same registration is passed to KsEnableEvent and KsDisableEvent, so it must live, unmoved,
  // for as long as the event is enabled.
  KsEventRegistration registration;
  ASSERT_EQ(KsEnableEvent(*transport, client.FilterHandle(), kstest::kTestSet, kstest::kTestEvent, event,
                          &registration),
            STATUS_SUCCESS);
  // Enabling alone must not signal the event; only the GenerateEvents call that follows may.
  EXPECT_EQ(transport->Wait(event, 50), STATUS_TIMEOUT);
  ks::GenerateEvents(Log().lastFilter, &kstest::kTestSet, kstest::kTestEvent);
  EXPECT_EQ(transport->Wait(event, 50), STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(event, 50), STATUS_TIMEOUT);  // an auto-reset event
  ASSERT_EQ(KsDisableEvent(*transport, client.FilterHandle(), &registration), STATUS_SUCCESS);
  ks::GenerateEvents(Log().lastFilter, &kstest::kTestSet, kstest::kTestEvent);
  // The event was left unsignalled by the wait before, so a timeout here means that the disabled
  // registration no longer reaches it.
  EXPECT_EQ(transport->Wait(event, 50), STATUS_TIMEOUT);
  EXPECT_EQ(transport->Close(event), STATUS_SUCCESS);
}

TEST_P(WdmPinClientTest, PropertiesOverlappedWithAnEventAndCancelled) {
  WdmPinClient client(*transport);
  ASSERT_EQ(client.OpenFilter(ks::KSCATEGORY_AUDIO), STATUS_SUCCESS);
  uint32_t bits = 0;
  ASSERT_EQ(KsGetProperty(*transport, client.FilterHandle(), kstest::kTestSet, kstest::kBitness, &bits),
            STATUS_SUCCESS);
  // The driver answers with the bitness it sees in its caller, which must be the one the transport
  // was created with.
  EXPECT_EQ(bits, GetParam() == ks::Bitness::Bits32 ? 32u : 64u);
  Overlapped overlapped;
  // A manual-reset event: it stays signalled after a successful wait, so it has to be reset before
  // the structure is used for a second request.
  ASSERT_EQ(transport->CreateEvent(true, false, &overlapped.hEvent), STATUS_SUCCESS);
  const ks::KsProperty wait{kstest::kTestSet, kstest::kWait, ks::KSPROPERTY_TYPE_GET};
  uint32_t answer = 0;
  // The request stays pending after the call returns, so answer and overlapped must both outlive
  // it: the completion fills them in.
  EXPECT_EQ(KsProperty(*transport, client.FilterHandle(), &wait, sizeof wait, &answer, 4, nullptr, &overlapped),
            STATUS_PENDING);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 100), STATUS_TIMEOUT);
  // Setting this property completes the waiting request with the value set: 7 arrives in answer,
  // and InternalHigh holds its size of 4 bytes.
  ASSERT_EQ(KsSetProperty(*transport, client.FilterHandle(), kstest::kTestSet, kstest::kComplete, uint32_t(7)),
            STATUS_SUCCESS);
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 100), STATUS_SUCCESS);
  EXPECT_EQ(overlapped.Internal, STATUS_SUCCESS);
  EXPECT_EQ(overlapped.InternalHigh, 4u);
  EXPECT_EQ(answer, 7u);
  // Another one, cancelled.
  ASSERT_EQ(transport->ResetEvent(overlapped.hEvent), STATUS_SUCCESS);
  EXPECT_EQ(KsProperty(*transport, client.FilterHandle(), &wait, sizeof wait, &answer, 4, nullptr, &overlapped),
            STATUS_PENDING);
  ASSERT_EQ(transport->Cancel(client.FilterHandle()), STATUS_SUCCESS);
  // A zero timeout leaves no time for a later completion: the cancelled request must have
  // signalled its event by the time Cancel returns.
  EXPECT_EQ(transport->Wait(overlapped.hEvent, 0), STATUS_SUCCESS);
  EXPECT_EQ(overlapped.Internal, STATUS_CANCELLED);
  EXPECT_EQ(transport->Close(overlapped.hEvent), STATUS_SUCCESS);
}

TEST_P(WdmPinClientTest, AProcessExitingWithOpenHandlesClosesThem) {
  // Held by pointer so that the client can be destroyed after the process has exited, at a point
  // the test chooses.
  auto client = std::make_unique<WdmPinClient>(*transport);
  Connect(*client);
  ASSERT_EQ(client->AllocateFrames(1, 64), STATUS_SUCCESS);
  ASSERT_EQ(client->SetState(ks::KsState::Run), STATUS_SUCCESS);
  // Changed before the frame is queued, so this frame completes and the exit has open handles to
  // deal with but no frame in flight.
  Log().sinkHoldsClones = false;
  ASSERT_EQ(client->QueueFrame(0, 64), STATUS_SUCCESS);
  EXPECT_EQ(client->WaitFrame(0, 100), STATUS_SUCCESS);
  const ks::ProcessExitReport report = transport->Exit();  // the process dies with handles open
  EXPECT_EQ(report.lockedPages, 0u);
  // Neither the pin nor the filter was closed by the client, so these entries come from the exit
  // itself.
  EXPECT_TRUE(Log().Saw("PinClose 0"));
  EXPECT_TRUE(Log().Saw("FilterClose"));
  client.reset();  // its handles went with the process: closing them now changes nothing
}

// Runs each test above once as a 64-bit and once as a 32-bit process. The lambda supplies the name
// suffix, which GoogleTest requires to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Bitness, WdmPinClientTest, ::testing::Values(ks::Bitness::Bits64, ks::Bitness::Bits32),
                         [](const auto& info) { return info.param == ks::Bitness::Bits64 ? "Bits64" : "Bits32"; });

}  // namespace
}  // namespace win32
