#include "platform/ks/CancelableQueue.h"

#include <gtest/gtest.h>

#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"

namespace ks {
namespace {

// IRPs as a driver holds them: one stack location, finished into a status block.
class CancelableQueueTest : public ::testing::Test {
 protected:
  kernel::Irp* Pending() {
    kernel::Irp* irp = kernel::AllocateIrp(1);
    irp->UserIosb = &statuses[count];
    irp->UserIosb->Status = STATUS_PENDING;
    ++count;
    kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
    next->MajorFunction = kernel::IRP_MJ_DEVICE_CONTROL;
    // Hand it to a "driver" that keeps it: take the location as CallDriver would.
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
    irps[count - 1] = irp;
    return irp;
  }
  void TearDown() override {
    for (int i = 0; i < count; ++i) kernel::FreeIrp(irps[i]);
    EXPECT_EQ(kernel::PoolLiveBlocks(), 0u);
  }

  kernel::ScopedVirtualTime time;
  kernel::ListEntry queue;
  kernel::SpinLock lock{"test.queue"};
  kernel::IoStatusBlock statuses[4];
  kernel::Irp* irps[4] = {};
  int count = 0;
};

TEST_F(CancelableQueueTest, RemovalTakesFromEitherEndAndSkipsCancelledIrps) {
  kernel::Irp* a = Pending();
  kernel::Irp* b = Pending();
  kernel::Irp* c = Pending();
  for (kernel::Irp* irp : {a, b, c}) AddIrpToCancelableQueue(&queue, &lock, irp, ListEntryLocation::Tail);
  EXPECT_TRUE(kernel::CancelIrp(b));  // the default routine completes it
  EXPECT_EQ(statuses[1].Status, STATUS_CANCELLED);
  EXPECT_EQ(RemoveIrpFromCancelableQueue(&queue, &lock, ListEntryLocation::Tail), c);
  EXPECT_EQ(RemoveIrpFromCancelableQueue(&queue, &lock, ListEntryLocation::Head), a);
  EXPECT_EQ(RemoveIrpFromCancelableQueue(&queue, &lock, ListEntryLocation::Head), nullptr);
  EXPECT_FALSE(kernel::CancelIrp(a));  // off the queue: no routine any more
  for (kernel::Irp* irp : {a, c}) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    CompletePendingRequest(irp);
  }
  EXPECT_EQ(statuses[0].Status, STATUS_SUCCESS);
}

// A driver's own cancel routine frees what it attached to the request (an MDL, say).
int g_cleanups = 0;
void CancelWithCleanup(kernel::DeviceObject* device, kernel::Irp* irp) {
  RemoveCancelledIrpFromQueue(irp);
  ++g_cleanups;
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  kernel::CompleteRequest(irp);
}

TEST_F(CancelableQueueTest, ADriversCancelRoutineCleansUpAndAnIrpCancelledBeforeQueueingGoesAtOnce) {
  g_cleanups = 0;
  kernel::Irp* queued = Pending();
  AddIrpToCancelableQueue(&queue, &lock, queued, ListEntryLocation::Tail, &CancelWithCleanup);
  EXPECT_TRUE(kernel::CancelIrp(queued));
  EXPECT_EQ(g_cleanups, 1);
  EXPECT_EQ(statuses[0].Status, STATUS_CANCELLED);
  kernel::Irp* early = Pending();
  early->Cancel = true;  // the caller cancelled while the driver was still deciding
  AddIrpToCancelableQueue(&queue, &lock, early, ListEntryLocation::Head, &CancelWithCleanup);
  EXPECT_EQ(g_cleanups, 2);
  EXPECT_EQ(statuses[1].Status, STATUS_CANCELLED);
  EXPECT_TRUE(kernel::IsListEmpty(&queue));
}

}  // namespace
}  // namespace ks
