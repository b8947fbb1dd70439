/*
 * Drives the simulated USB device object the way a client driver would, on a virtual clock that
 * moves under the tests' control. The fixture allocates an IRP, points its next stack location at
 * a URB and calls the driver; a completion routine records status, IRQL and time in a Seen and
 * keeps the IRP for the test to free. Tests that need isochronous or bulk pipes run Configure
 * first, because it stores the pipe handles they use. The cases cover completion inside the call,
 * completion from a later frame, cancellation, removal, and a self-resubmitting ring that must
 * cover consecutive frames.
 */
#include "platform/usb/SimulatedPdo.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/usb/ConfigurationRequest.h"
#include "tests/platform/usb/TestDevice.h"

namespace usb {
namespace {

using namespace usb::fakes;
using kernel::Irp;

// What a client driver's completion routine saw.
struct Seen {
  int calls = 0;
  // Starts as pending, so a completion that did not arrive cannot be mistaken for success.
  NTSTATUS status = STATUS_PENDING;
  KIRQL irql = 0xFF;
  bool insideCallDriver = false;
  uint64_t at = 0;  // the interrupt time of the (last) completion
  // A notification event stays signalled once set, so a wait begun after the completion still
  // returns at once. That is also why each request gets a fresh Seen.
  kernel::Event done{kernel::NotificationEvent};
};

// The test plays the client driver: it allocates IRPs for the PDO and sends URBs down.
class SimulatedPdoTest : public ::testing::Test {
 protected:
  void SetUp() override { pdo = std::make_unique<SimulatedPdo>(device, options); }
  void TearDown() override {
    pdo.reset();  // before the virtual time scope ends
  }

  // The context must outlive the IRP. The event is set last, so whoever it wakes finds the other
  // fields already filled in. Returning STATUS_MORE_PROCESSING_REQUIRED stops further completion
  // processing and leaves the IRP with the test, which reads it and frees it.
  static NTSTATUS Completed(kernel::DeviceObject*, Irp* irp, void* context) {
    auto* seen = static_cast<Seen*>(context);
    ++seen->calls;
    seen->status = irp->IoStatus.Status;
    seen->irql = kernel::CurrentIrql();
    seen->at = kernel::QueryInterruptTime();
    seen->done.Set();
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  // Sends one IRP and hands it back; the caller frees it once it has completed, and keeps both the
  // argument and the Seen alive until then. The value CallDriver returned goes out separately from
  // the completion status, since a queued request gives STATUS_PENDING first and its real result
  // later.
  Irp* Send(uint32_t code, void* argument, Seen& seen, NTSTATUS* returned = nullptr) {
    Irp* irp = kernel::AllocateIrp(pdo->DeviceObject()->StackSize);
    EXPECT_NE(irp, nullptr);
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = argument;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    kernel::SetCompletionRoutine(irp, &Completed, &seen, true, true, true);
    const NTSTATUS status = kernel::CallDriver(pdo->DeviceObject(), irp);
    if (returned != nullptr) *returned = status;
    // Sampled straight after the call, so it is true just when the completion routine ran before
    // CallDriver returned.
    seen.insideCallDriver = seen.calls > 0;
    return irp;
  }

  // Sends a URB and waits for it as a client's synchronous submit does (5 s at most).
  NTSTATUS SubmitAndWait(Urb* urb) {
    Seen seen;
    NTSTATUS returned;
    Irp* irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb, seen, &returned);
    // A request that completed inside the call has already filled in the Seen, so there is nothing
    // to wait for.
    if (returned == STATUS_PENDING) {
      const int64_t timeout = kernel::RelativeMilliseconds(5000);
      EXPECT_EQ(seen.done.Wait(&timeout), STATUS_SUCCESS);
    }
    kernel::FreeIrp(irp);
    return seen.status;
  }

  // Selects the configuration with the audio interface at its idle setting plus the bulk
  // interface, then switches interface 0 to alternate setting 1, whose two pipes are isochronous
  // out and in. The null entry ends the list.
  void Configure() {
    InterfaceListEntry list[] = {{&device.configuration.audioAlt0, nullptr},
                                 {&device.configuration.bulk, nullptr},
                                 {nullptr, nullptr}};
    Urb* urb = CreateConfigurationRequestEx(&device.configuration.config, list);
    ASSERT_EQ(SubmitAndWait(urb), STATUS_SUCCESS);
    // The configuration handle and the bulk pipe handle are copied out before the pool is freed,
    // because the interface information that the list points to lies inside the URB.
    const ConfigurationHandle configuration = urb->UrbSelectConfiguration.ConfigurationHandle;
    bulkIn = list[1].Interface->Pipes[1].PipeHandle;
    kernel::FreePool(urb, kUsbdRequestTag);
    UrbBuffer select;
    BuildSelectInterfaceRequest(*select.get(), configuration, 0, 1, 2, 0xFFFFFFFF);
    ASSERT_EQ(SubmitAndWait(select.get()), STATUS_SUCCESS);
    isoOut = select->UrbSelectInterface.Interface.Pipes[0].PipeHandle;
    isoIn = select->UrbSelectInterface.Interface.Pipes[1].PipeHandle;
  }

  uint32_t CurrentFrame() { return pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime())); }

  // Declared first, so the virtual clock exists before the other members and is destroyed after
  // them.
  kernel::ScopedVirtualTime time;
  TestDevice device;
  HostControllerOptions options;
  std::unique_ptr<SimulatedPdo> pdo;
  PipeHandle isoOut = nullptr, isoIn = nullptr, bulkIn = nullptr;
};

TEST_F(SimulatedPdoTest, BusInterfaceQueryFillsVersionOneAndItsClockAgreesWithTheUrb) {
  auto query = [&](const Guid& guid, uint16_t size, BusInterfaceUsbdiV1* table) {
    Irp* irp = kernel::AllocateIrp(1);
    // A PnP request starts as STATUS_NOT_SUPPORTED, and a driver that does not recognise it leaves
    // that status alone. Both refusals below are checked through this value.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_PNP;
    next->MinorFunction = kernel::IRP_MN_QUERY_INTERFACE;
    next->Parameters.QueryInterface.InterfaceType = &guid;
    next->Parameters.QueryInterface.Size = size;
    next->Parameters.QueryInterface.Version = 1;
    next->Parameters.QueryInterface.Interface = table;
    Seen seen;
    kernel::SetCompletionRoutine(irp, &Completed, &seen, true, true, true);
    const NTSTATUS status = kernel::CallDriver(pdo->DeviceObject(), irp);
    // Nothing waits before this free, so the query has to complete within CallDriver.
    kernel::FreeIrp(irp);
    return status;
  };
  BusInterfaceUsbdiV1 table{};
  const Guid other = {0x12345678, 0, 0, {}};
  EXPECT_EQ(query(other, sizeof table, &table), STATUS_NOT_SUPPORTED);
  // The GUID is right here but 64 bytes cannot hold the 72-byte table, so the query is refused.
  EXPECT_EQ(query(USB_BUS_INTERFACE_USBDI_GUID, 64, &table), STATUS_NOT_SUPPORTED);
  ASSERT_EQ(query(USB_BUS_INTERFACE_USBDI_GUID, sizeof table, &table), STATUS_SUCCESS);
  EXPECT_EQ(table.Size, 72);
  EXPECT_EQ(table.Version, 1);
  EXPECT_TRUE(table.IsDeviceHighSpeed(table.BusContext));
  // Exactly one reference: the successful query takes it and the two refused ones take none. The
  // dereference at the end brings the count back to zero.
  EXPECT_EQ(pdo->BusInterfaceReferences(), 1);

  kernel::Executive::AdvanceMilliseconds(17);
  uint32_t fromInterface = 0;
  {
    kernel::ScopedDispatchLevel dispatch;  // the interface works at raised IRQL
    ASSERT_EQ(table.QueryBusTime(table.BusContext, &fromInterface), STATUS_SUCCESS);
  }
  UrbBuffer urb;
  BuildGetCurrentFrameNumberRequest(*urb.get());
  // The URB must be answered in the same frame as the interface call for the two numbers to match.
  // With 17 ms advanced since the start, both read startFrame + 17.
  ASSERT_EQ(SubmitAndWait(urb.get()), STATUS_SUCCESS);
  EXPECT_EQ(urb->UrbGetCurrentFrameNumber.FrameNumber, fromInterface);
  EXPECT_EQ(fromInterface, options.startFrame + 17);
  table.InterfaceDereference(table.BusContext);
  EXPECT_EQ(pdo->BusInterfaceReferences(), 0);
}

TEST_F(SimulatedPdoTest, SynchronousRequestsWaitOnTheExecutiveAndComeBackAtDispatchLevel) {
  uint8_t value[4] = {};
  UrbBuffer urb;
  BuildVendorOrClassRequest(*urb.get(), URB_FUNCTION_CLASS_INTERFACE,
                            sizeof(UrbControlVendorOrClassRequest),
                            USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 1, 0x0100, 0x2901,
                            value, 4);
  Seen seen;
  NTSTATUS returned;
  Irp* irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get(), seen, &returned);
  EXPECT_EQ(returned, STATUS_PENDING);
  const int64_t timeout = kernel::RelativeMilliseconds(5000);
  // No call advances the time in this test, so the frame that completes the request has to run
  // during this wait.
  EXPECT_EQ(seen.done.Wait(&timeout), STATUS_SUCCESS);
  EXPECT_EQ(seen.status, STATUS_SUCCESS);
  EXPECT_EQ(seen.irql, DISPATCH_LEVEL);  // from the frame DPC
  EXPECT_EQ(value[0], 0x44);
  kernel::FreeIrp(irp);

  // The port IOCTLs complete in the call.
  TopologyAddress address{};
  Seen topology;
  irp = Send(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, &address, topology, &returned);
  EXPECT_EQ(returned, STATUS_SUCCESS);
  EXPECT_EQ(address.RootHubPortNumber, options.topology.RootHubPortNumber);
  kernel::FreeIrp(irp);
  Seen reset;
  irp = Send(IOCTL_INTERNAL_USB_RESET_PORT, nullptr, reset, &returned);
  EXPECT_EQ(returned, STATUS_SUCCESS);
  EXPECT_EQ(device.resets, 1);
  kernel::FreeIrp(irp);
}

// A ring of four 1 ms capture requests, each resubmitted from its own completion routine at
// DISPATCH_LEVEL four frames on, runs for a virtual second with no gap.
struct Ring {
  static constexpr int kSlots = 4;
  SimulatedPdo* pdo = nullptr;
  PipeHandle pipe = nullptr;
  UrbBuffer urbs[kSlots];
  Irp* irps[kSlots] = {};
  // Eight packets make up one frame, so each slot owns 1 ms of capture data.
  uint8_t buffers[kSlots][8 * kIsoPacketBytes] = {};
  std::vector<uint32_t> completedFrames;
  bool stop = false;
  // IRPs currently held by the bus; the ring may be torn down once this is back to zero.
  int outstanding = 0;
  bool notAtDispatch = false;

  void Submit(int slot, uint32_t startFrame) {
    Irp* irp = irps[slot];
    // A completed IRP must be reinitialised before it is sent again, and before its stack location
    // and completion routine are set up, since the reset clears them.
    kernel::ReuseIrp(irp, STATUS_NOT_SUPPORTED);
    BuildIsoUrb(urbs[slot], pipe, true, 8, startFrame, buffers[slot], kIsoPacketBytes);
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = urbs[slot].get();
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    kernel::SetCompletionRoutine(irp, &Completed, this, true, true, true);
    // Counted before the call, because the completion routine can run inside CallDriver and
    // decrement it.
    ++outstanding;
    (void)kernel::CallDriver(pdo->DeviceObject(), irp);  // the completion reports errors
  }

  static NTSTATUS Completed(kernel::DeviceObject*, Irp* irp, void* context) {
    auto* ring = static_cast<Ring*>(context);
    --ring->outstanding;
    ring->notAtDispatch |= kernel::CurrentIrql() != DISPATCH_LEVEL;
    // The scan needs no bound, as this routine is registered just for IRPs taken from the array.
    int slot = 0;
    while (ring->irps[slot] != irp) ++slot;
    const auto& iso = ring->urbs[slot]->UrbIsochronousTransfer;
    // Recorded before the resubmission, so the list keeps completion order even if the next
    // request were to complete inside its own call.
    if (NT_SUCCESS(irp->IoStatus.Status)) ring->completedFrames.push_back(iso.StartFrame);
    // A failed slot is not resubmitted, so an error shows up as missing frames instead of an
    // endless retry.
    if (!ring->stop && NT_SUCCESS(irp->IoStatus.Status)) {
      // With four slots starting at frames f to f + 3, slot 0 goes on to f + 4 and slot 1 to f +
      // 5, so together they cover each frame once. The frame is passed by value, so rebuilding the
      // URB cannot disturb it.
      ring->Submit(slot, iso.StartFrame + kSlots);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
};

TEST_F(SimulatedPdoTest, AResubmittingRingRunsFromTheFrameTimerWithoutGaps) {
  Configure();
  Ring ring;
  ring.pdo = pdo.get();
  ring.pipe = isoIn;
  for (Irp*& irp : ring.irps) irp = kernel::AllocateIrp(1);
  // Two frames of lead, so that the first slot's start frame is not already gone when it is
  // submitted.
  const uint32_t first = CurrentFrame() + 2;
  for (int slot = 0; slot < Ring::kSlots; ++slot) ring.Submit(slot, first + slot);
  // One frame per millisecond gives about 1000 completions; the floor of 990 below leaves room for
  // the start-up lead.
  kernel::Executive::AdvanceMilliseconds(1000);
  ring.stop = true;
  // After the stop, the queued requests reach at most a few frames ahead, so 10 ms lets them
  // finish before the IRPs and the ring go away.
  kernel::Executive::AdvanceMilliseconds(10);
  EXPECT_EQ(ring.outstanding, 0);
  EXPECT_FALSE(ring.notAtDispatch);
  // Frames first ... first + n - 1, each exactly once and in order.
  ASSERT_GE(ring.completedFrames.size(), 990u);
  for (size_t i = 0; i < ring.completedFrames.size(); ++i) {
    ASSERT_EQ(ring.completedFrames[i], first + i) << i;
  }
  for (Irp* irp : ring.irps) kernel::FreeIrp(irp);
}

// The bus's frames start on the clock's whole milliseconds wherever within a frame the device
// attached (in real time those are the steady clock's, so a client in any process can tell
// which frame boundary a completion waited for): the frame counter steps there, and an
// isochronous transfer completes there.
TEST_F(SimulatedPdoTest, FramesStartOnTheClocksWholeMillisecondsWhereverTheDeviceAttached) {
  // The fixture's device attached at the clock's starting point, so it is replaced by one that
  // attaches partway through a millisecond.
  pdo.reset();
  kernel::Executive::Advance(12'345);  // 1.2345 ms
  pdo = std::make_unique<SimulatedPdo>(device, options);
  EXPECT_EQ(CurrentFrame(), options.startFrame);
  // Clock units are 100 ns, so this stops at 19,999 units, one short of the 2 ms boundary. A
  // counter measured from the attach time would not step until 2.2345 ms.
  kernel::Executive::Advance(20'000 - 12'345 - 1);
  EXPECT_EQ(CurrentFrame(), options.startFrame) << "at 1.9999 ms";
  kernel::Executive::Advance(1);
  EXPECT_EQ(CurrentFrame(), options.startFrame + 1) << "at 2 ms";

  Configure();
  UrbBuffer urb;
  uint8_t buffer[8 * kIsoPacketBytes];
  const uint64_t submitted = kernel::QueryInterruptTime();
  BuildIsoUrb(urb, isoIn, true, 8, CurrentFrame() + 2, buffer, kIsoPacketBytes);  // one frame
  Seen seen;
  Irp* irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get(), seen);
  const int64_t timeout = kernel::RelativeMilliseconds(5000);
  ASSERT_EQ(seen.done.Wait(&timeout), STATUS_SUCCESS);
  EXPECT_EQ(seen.status, STATUS_SUCCESS);
  // The request covers a frame two ahead, so its completion must come more than one whole
  // millisecond (10,000 units) after submission.
  EXPECT_GT(seen.at, submitted + 10'000);
  EXPECT_EQ(seen.at % 10'000, 0u) << seen.at;
  kernel::FreeIrp(irp);
}

TEST_F(SimulatedPdoTest, CancelAndCompletionInsideTheCallsThatCauseThem) {
  Configure();
  // Cancel: the queued IRP completes inside CancelIrp.
  UrbBuffer urb;
  uint8_t buffer[8 * kIsoPacketBytes];
  // Ten frames ahead keeps the request queued, as no time passes before the cancel.
  BuildIsoUrb(urb, isoIn, true, 8, CurrentFrame() + 10, buffer, kIsoPacketBytes);
  Seen cancelled;
  Irp* irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get(), cancelled);
  EXPECT_EQ(cancelled.calls, 0);
  EXPECT_TRUE(kernel::CancelIrp(irp));
  EXPECT_EQ(cancelled.calls, 1);
  EXPECT_EQ(cancelled.status, STATUS_CANCELLED);
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_CANCELED);
  kernel::FreeIrp(irp);

  // A cancel that lands before the request is queued (only the flag is set then) completes
  // the request cancelled at the next frame instead of losing it.
  BuildIsoUrb(urb, isoIn, true, 8, CurrentFrame() + 10, buffer, kIsoPacketBytes);
  Seen early;
  // The IRP is built by hand because Send allocates and submits in one step, leaving no chance to
  // set the flag in between.
  irp = kernel::AllocateIrp(pdo->DeviceObject()->StackSize);
  irp->Cancel = true;
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.Others.Argument1 = urb.get();
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  kernel::SetCompletionRoutine(irp, &Completed, &early, true, true, true);
  EXPECT_EQ(kernel::CallDriver(pdo->DeviceObject(), irp), STATUS_PENDING);
  // One frame is enough, although the transfer itself was due ten frames on, so the completion
  // comes from the cancel and not from the schedule.
  kernel::Executive::AdvanceMilliseconds(1);
  EXPECT_EQ(early.status, STATUS_CANCELLED);
  kernel::FreeIrp(irp);

  // A scripted inline completion runs the completion routine inside CallDriver.
  ASSERT_TRUE(pdo->Controller().AddFault({FaultKind::CompleteInSubmit, CurrentFrame(), 1}));
  // Three frames ahead would normally leave the request pending, so a completion inside the call
  // can be put down to the scripted fault.
  BuildIsoUrb(urb, isoIn, true, 8, CurrentFrame() + 3, buffer, kIsoPacketBytes);
  Seen inline_;
  NTSTATUS returned;
  irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get(), inline_, &returned);
  EXPECT_TRUE(inline_.insideCallDriver);
  EXPECT_EQ(returned, STATUS_SUCCESS);
  EXPECT_EQ(inline_.status, STATUS_SUCCESS);
  kernel::FreeIrp(irp);

  // A start frame already gone fails inside CallDriver with an error status.
  BuildIsoUrb(urb, isoIn, true, 8, CurrentFrame() - 1, buffer, kIsoPacketBytes);
  Seen late;
  irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, urb.get(), late, &returned);
  EXPECT_TRUE(late.insideCallDriver);
  EXPECT_EQ(returned, STATUS_UNSUCCESSFUL);
  // The IRP carries just a general failure; the precise reason is in the URB header.
  EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
  kernel::FreeIrp(irp);
}

TEST_F(SimulatedPdoTest, RemovalFailsQueuedIrpsAtDispatchLevelAndLaterOnesAtOnce) {
  Configure();
  uint8_t in[64];
  UrbBuffer read;
  BuildBulkOrInterruptTransferRequest(*read.get(), sizeof(UrbBulkOrInterruptTransfer), bulkIn,
                                      in, sizeof in, USBD_TRANSFER_DIRECTION_IN);
  Seen pending;
  Irp* irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, read.get(), pending);
  kernel::Executive::AdvanceMilliseconds(20);
  EXPECT_EQ(pending.calls, 0);  // nothing to read
  pdo->RemoveDevice();
  // Checked with no wait or clock advance after RemoveDevice, so the queued read must complete
  // before that call returns. The routine sees DISPATCH_LEVEL although the test did not raise the
  // IRQL itself.
  EXPECT_EQ(pending.status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(pending.irql, DISPATCH_LEVEL);
  EXPECT_EQ(read->UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  kernel::FreeIrp(irp);

  Seen later;
  NTSTATUS returned;
  // The same URB can go out again because its first IRP has completed. This time it is not queued:
  // the error arrives both as the return value and through the completion routine.
  irp = Send(IOCTL_INTERNAL_USB_SUBMIT_URB, read.get(), later, &returned);
  EXPECT_EQ(returned, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(later.insideCallDriver);
  kernel::FreeIrp(irp);
}

}  // namespace
}  // namespace usb
