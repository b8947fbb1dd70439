// IRPs through a small lower driver that completes inside CallDriver, pends, or cancels
// inside CancelIrp, as the simulated USB host controller will.
#include "platform/kernel/Irp.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Time.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Verifier.h"

namespace kernel {
namespace {

// Works out to 0x220003: the device type 0x22 sits above bit 16 and METHOD_NEITHER is the 3 in the
// low two bits.
constexpr uint32_t kSubmit = CtlCode(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS);

// The lower device: completes with `answer` inside the call, or (pend) queues the IRP with a
// cancel routine until CompletePending runs.
struct LowerDevice {
  DriverObject driver;
  DeviceObject device;
  bool pend = false;
  // Used just when pend is false; a pended IRP gets its status from CompletePending or Cancel.
  NTSTATUS answer = STATUS_SUCCESS;
  // Holds pointers without owning them: the test that allocated an IRP frees it.
  std::vector<Irp*> pending;
  uint32_t seenCode = 0;
  void* seenArgument = nullptr;

  // The extension points back at this object, and the static callbacks find it there, so it must
  // not be copied or moved once built. One dispatch entry is filled; the last test relies on the
  // others staying unset.
  LowerDevice() {
    device.DriverObject = &driver;
    device.DeviceExtension = this;
    driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Dispatch;
  }

  static NTSTATUS Dispatch(DeviceObject* device, Irp* irp) {
    auto* self = static_cast<LowerDevice*>(device->DeviceExtension);
    IoStackLocation* location = GetCurrentIrpStackLocation(irp);
    self->seenCode = location->Parameters.DeviceIoControl.IoControlCode;
    // Read from the same location as the control code, which shows that setting one of the two
    // parameter views leaves the other intact.
    self->seenArgument = location->Parameters.Others.Argument1;
    if (!self->pend) {
      irp->IoStatus.Status = self->answer;
      irp->IoStatus.Information = 7;
      CompleteRequest(irp);
      // Returns the stored answer and does not read the IRP again, because after CompleteRequest
      // it belongs to its submitter.
      return self->answer;
    }
    // Marking the IRP goes together with returning STATUS_PENDING, and the completion routine sees
    // the mark as PendingReturned. The IRP is queued before its cancel routine is set, so Cancel
    // finds it in the list.
    MarkIrpPending(irp);
    self->pending.push_back(irp);
    SetCancelRoutine(irp, &Cancel);
    return STATUS_PENDING;
  }

  // Entered with the cancel spin lock held. The lock is released first, at the level saved in the
  // IRP, so that the completion routine runs at the canceller's level and not under the lock. The
  // IRP leaves the list before it is completed, since its submitter may then free or reuse it.
  static void Cancel(DeviceObject* device, Irp* irp) {
    ReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<LowerDevice*>(device->DeviceExtension);
    std::erase(self->pending, irp);
    irp->IoStatus.Status = STATUS_CANCELLED;
    CompleteRequest(irp);
  }

  void CompletePending(NTSTATUS status) {
    std::vector<Irp*> done;
    // Emptying the member first keeps the loop valid even if a completion routine sends a new IRP
    // that is queued here.
    done.swap(pending);
    for (Irp* irp : done) {
      // Taking the cancel routine away is what claims the IRP: a null result means CancelIrp took
      // it first, and completing it here as well would be a second completion.
      if (SetCancelRoutine(irp, nullptr) == nullptr) continue;  // a cancel owns it
      irp->IoStatus.Status = status;
      CompleteRequest(irp);
    }
  }
};

// What the submitting driver's completion routine saw.
struct Completion {
  int calls = 0;
  NTSTATUS status = STATUS_PENDING;
  bool cancel = false;
  bool pendingReturned = false;
  // Starts as a non-null marker, so that a null device passed to the routine can be told from a
  // routine that never ran. The 0xFF level below does the same for irql.
  DeviceObject* device = reinterpret_cast<DeviceObject*>(1);
  KIRQL irql = 0xFF;
  // This default stops the completion at the submitter, which keeps the IRP and may then inspect,
  // reuse or free it.
  NTSTATUS answer = STATUS_MORE_PROCESSING_REQUIRED;

  static NTSTATUS Routine(DeviceObject* device, Irp* irp, void* context) {
    auto* self = static_cast<Completion*>(context);
    ++self->calls;
    self->status = irp->IoStatus.Status;
    self->cancel = irp->Cancel;
    self->pendingReturned = irp->PendingReturned;
    self->device = device;
    self->irql = CurrentIrql();
    return self->answer;
  }
};

class IrpTest : public ::testing::Test {
 protected:
  // Declared first, so it is constructed before the other members and destroyed after them.
  ScopedVirtualTime m_time;
  LowerDevice m_lower;
  Completion m_completion;

  // Prepares an IRP whose next location is the one the lower device will see as its current one;
  // the completion routine is stored there too. The flags choose the outcomes that call the
  // routine. The caller must free the IRP.
  Irp* Build(bool onSuccess = true, bool onError = true, bool onCancel = true) {
    Irp* irp = AllocateIrp(m_lower.device.StackSize);
    EXPECT_NE(irp, nullptr);
    IoStackLocation* next = GetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.Others.Argument1 = &m_completion;  // stands for a URB
    next->Parameters.DeviceIoControl.IoControlCode = kSubmit;
    SetCompletionRoutine(irp, &Completion::Routine, &m_completion, onSuccess, onError, onCancel);
    return irp;
  }
};

TEST_F(IrpTest, CompletionInsideCallDriverLeavesTheIrpWithItsAllocator) {
  EXPECT_EQ(kSubmit, 0x220003u);
  Irp* irp = Build();
  EXPECT_EQ(CallDriver(&m_lower.device, irp), STATUS_SUCCESS);
  EXPECT_EQ(m_lower.seenCode, kSubmit);
  EXPECT_EQ(m_lower.seenArgument, &m_completion);  // both set on one location
  EXPECT_EQ(m_completion.calls, 1);
  EXPECT_EQ(m_completion.status, STATUS_SUCCESS);
  EXPECT_EQ(m_completion.device, nullptr);  // the allocator has no location of its own
  EXPECT_FALSE(m_completion.pendingReturned);
  EXPECT_EQ(irp->IoStatus.Information, 7u);
  // One past the last location means that no driver holds the IRP, the same position a new one
  // starts from.
  EXPECT_EQ(irp->CurrentLocation, irp->StackCount + 1);

  // Rebuilt and sent again, as a ring of requests does.
  ReuseIrp(irp, STATUS_NOT_SUPPORTED);
  EXPECT_EQ(irp->IoStatus.Status, STATUS_NOT_SUPPORTED);
  // Reuse clears the locations, so the major function and the completion routine have to be set
  // again before each send.
  EXPECT_EQ(GetNextIrpStackLocation(irp)->CompletionRoutine, nullptr);
  IoStackLocation* next = GetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  SetCompletionRoutine(irp, &Completion::Routine, &m_completion, true, true, true);
  m_lower.answer = STATUS_DEVICE_DATA_ERROR;
  EXPECT_EQ(CallDriver(&m_lower.device, irp), STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(m_completion.calls, 2);
  EXPECT_EQ(m_completion.status, STATUS_DEVICE_DATA_ERROR);
  FreeIrp(irp);
}

TEST_F(IrpTest, CompletionRoutineRunsOnlyForTheOutcomesItAsksFor) {
  struct Case {
    const char* what;
    bool onSuccess, onError, onCancel;
    bool cancelled;
    NTSTATUS status;
    bool called;
  };
  // After the name come the three outcomes asked for, whether the IRP is cancelled, the final
  // status, and whether the routine should run. The cancelled rows leave onError off, so the
  // cancel flag alone has to account for the call.
  const Case cases[] = {
      {"success, asked for success", true, false, false, false, STATUS_SUCCESS, true},
      {"success, asked for error only", false, true, false, false, STATUS_SUCCESS, false},
      {"error, asked for error", false, true, false, false, STATUS_UNSUCCESSFUL, true},
      {"error, asked for success only", true, false, false, false, STATUS_UNSUCCESSFUL, false},
      {"cancelled, asked for cancel only", false, false, true, true, STATUS_CANCELLED, true},
      {"cancelled, asked for success only", true, false, false, true, STATUS_CANCELLED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_completion = Completion{};
    // Pending lets the test finish the IRP after CallDriver returns, either through CancelIrp or
    // through CompletePending.
    m_lower.pend = true;
    Irp* irp = Build(c.onSuccess, c.onError, c.onCancel);
    IoStatusBlock iosb;
    irp->UserIosb = &iosb;  // the I/O manager's part when no routine stops the completion
    EXPECT_EQ(CallDriver(&m_lower.device, irp), STATUS_PENDING);
    if (c.cancelled) {
      EXPECT_TRUE(CancelIrp(irp));
    } else {
      m_lower.CompletePending(c.status);
    }
    EXPECT_EQ(m_completion.calls, c.called ? 1 : 0);
    if (c.called) {
      EXPECT_EQ(m_completion.status, c.status);
      EXPECT_EQ(m_completion.cancel, c.cancelled);
      EXPECT_TRUE(m_completion.pendingReturned);
    } else {
      // With no routine to stop it, the completion runs to its end and copies the status here. The
      // IRP itself stays allocated, so it is freed below in both cases.
      EXPECT_EQ(iosb.Status, c.status);
    }
    FreeIrp(irp);
  }
}

TEST_F(IrpTest, CancelCompletesInsideTheCallAndIsRefusedOnceTheIrpIsNotCancelable) {
  m_lower.pend = true;
  Irp* irp = Build();
  EXPECT_EQ(CallDriver(&m_lower.device, irp), STATUS_PENDING);
  EXPECT_EQ(m_completion.calls, 0);
  EXPECT_TRUE(CancelIrp(irp));  // the cancel routine completes it right here
  EXPECT_EQ(m_completion.calls, 1);
  EXPECT_EQ(m_completion.status, STATUS_CANCELLED);
  EXPECT_TRUE(m_completion.cancel);
  // The cancel routine released the cancel lock before completing: back at the caller's level.
  EXPECT_EQ(m_completion.irql, PASSIVE_LEVEL);
  EXPECT_TRUE(m_lower.pending.empty());
  EXPECT_EQ(CurrentIrql(), PASSIVE_LEVEL);
  // The IRP is still valid memory here because the completion routine kept it for the submitter.
  EXPECT_FALSE(CancelIrp(irp));  // no cancel routine any more

  ReuseIrp(irp, STATUS_SUCCESS);
  EXPECT_FALSE(irp->Cancel);
  FreeIrp(irp);
}

TEST_F(IrpTest, CompletionFromADpcLaterAndPendingThroughAFilter) {
  // A filter between the submitter and the lower device passes the IRP on untouched; the lower
  // device completes it from a timer's DPC 1 ms later.
  struct Filter {
    DriverObject driver;
    DeviceObject device;
    DeviceObject* lower = nullptr;
    static NTSTATUS Dispatch(DeviceObject* device, Irp* irp) {
      auto* self = static_cast<Filter*>(device->DeviceExtension);
      // Hands the filter's own location on to the lower device, so the submitter's major function
      // and completion routine are what that device works with.
      SkipCurrentIrpStackLocation(irp);
      return CallDriver(self->lower, irp);
    }
  } filter;
  filter.device.DriverObject = &filter.driver;
  filter.device.DeviceExtension = &filter;
  filter.driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &Filter::Dispatch;
  EXPECT_EQ(AttachDeviceToDeviceStack(&filter.device, &m_lower.device), &m_lower.device);
  filter.lower = &m_lower.device;
  // One location for the lower device plus one for the filter. An IRP sent to the top of the stack
  // must be allocated with this size.
  EXPECT_EQ(filter.device.StackSize, 2);

  // The DPC's context is this object, so it must stay in place and alive until the timer has
  // fired.
  struct Later {
    explicit Later(LowerDevice* l) : lower(l) {}
    LowerDevice* lower;
    Timer timer;
    Dpc dpc{[](Dpc*, void* context, void*, void*) {
              static_cast<Later*>(context)->lower->CompletePending(STATUS_SUCCESS);
            },
            this};
  } later(&m_lower);
  m_lower.pend = true;
  Irp* irp = AllocateIrp(filter.device.StackSize);
  ASSERT_NE(irp, nullptr);
  GetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  SetCompletionRoutine(irp, &Completion::Routine, &m_completion, true, true, true);
  EXPECT_EQ(CallDriver(&filter.device, irp), STATUS_PENDING);
  // Set after CallDriver has returned, so the IRP is already queued. Virtual time stands still
  // until the advance below, which runs the DPC before it returns.
  later.timer.Set(RelativeMilliseconds(1), &later.dpc);
  Executive::AdvanceMilliseconds(1);
  EXPECT_EQ(m_completion.calls, 1);
  EXPECT_EQ(m_completion.irql, DISPATCH_LEVEL);
  EXPECT_TRUE(m_completion.pendingReturned);  // carried up through the filter's location
  FreeIrp(irp);
  // Takes the lower device, not the filter. The filter is a local that dies before the fixture's
  // m_lower, so the link must be undone here.
  DetachDevice(&m_lower.device);
}

TEST_F(IrpTest, MisuseIsReported) {
  ScopedViolationCapture capture;
  Irp* irp = Build();
  // Build sets neither UserIosb nor UserEvent, unlike the tests that let a completion run to its
  // end.
  m_completion.answer = STATUS_SUCCESS;  // lets the completion climb past the allocator
  CallDriver(&m_lower.device, irp);
  EXPECT_EQ(capture.Count(Violation::IrpMisuse), 1u) << capture.LastText();

  // Clearing between the steps ties each count of one to a single misuse.
  capture.Clear();
  CompleteRequest(irp);  // nobody holds it: a second completion
  EXPECT_EQ(capture.Count(Violation::IrpMisuse), 1u);

  capture.Clear();
  m_completion.answer = STATUS_MORE_PROCESSING_REQUIRED;
  m_lower.pend = true;
  ReuseIrp(irp, STATUS_SUCCESS);
  GetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  CallDriver(&m_lower.device, irp);
  // The lower device's list still holds this pointer, so CompletePending must not be called after
  // this.
  FreeIrp(irp);  // still held by the lower device
  EXPECT_EQ(capture.Count(Violation::IrpMisuse), 1u);
}

TEST_F(IrpTest, UnsetDispatchEntriesRefuseTheRequestAndAllocationCanFail) {
  Irp* irp = AllocateIrp(1);
  ASSERT_NE(irp, nullptr);
  Event done;
  IoStatusBlock iosb;
  irp->UserEvent = &done;
  irp->UserIosb = &iosb;
  GetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
  // The lower device fills no entry for this major function, yet the IRP is still completed: with
  // no completion routine set, the status reaches iosb and the event is signalled.
  EXPECT_EQ(CallDriver(&m_lower.device, irp), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(done.ReadState(), 1);
  EXPECT_EQ(iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
  FreeIrp(irp);

  // Makes the next allocation with this tag fail. The fault is cleared afterwards so that it
  // cannot reach later tests.
  FailNthAllocation(MakePoolTag("Irp "), 1);
  EXPECT_EQ(AllocateIrp(2), nullptr);
  ClearPoolFaults();
}

}  // namespace
}  // namespace kernel
