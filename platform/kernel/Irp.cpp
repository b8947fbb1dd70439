// Irp.cpp: IRPs, stack locations, completion and cancel; see Irp.h.
//
// Stack locations are numbered 1 (lowest driver) to StackCount (highest); CurrentLocation is
// StackCount + 1 while no driver holds the IRP. CallDriver moves one location down,
// completion climbs back up one location per driver.
#include "platform/kernel/Irp.h"

#include <cstring>
#include <new>

#include "platform/kernel/Event.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Verifier.h"

namespace kernel {

namespace {

constexpr PoolTag kIrpTag = MakePoolTag("Irp ");

bool HeldByDriver(const Irp* irp) { return irp->CurrentLocation <= irp->StackCount; }

void ZeroStackLocation(IoStackLocation* location) {
  memset(static_cast<void*>(location), 0, sizeof(IoStackLocation));
}

// Requests go down short stacks, and one location of a known size is cleared with five
// vector stores, where a call to clear the whole array costs more than the clearing.
void ZeroStackLocations(IoStackLocation* first, int8_t count) {
  if (count == 2) {  // a driver over the bus: the common case, without a loop
    ZeroStackLocation(first);
    ZeroStackLocation(first + 1);
    return;
  }
  for (int8_t i = 0; i < count; ++i) ZeroStackLocation(first + i);
}

// Resets everything but the allocation: no driver holds the IRP afterwards.
[[gnu::always_inline]] inline void ResetIrp(Irp* irp, int8_t stackSize) {
  ZeroStackLocations(irp->StackLocations(), stackSize);
  irp->IoStatus = IoStatusBlock{};
  irp->Cancel.store(false, std::memory_order_relaxed);
  irp->CancelIrql = PASSIVE_LEVEL;
  irp->PendingReturned = false;
  irp->RequestorMode = 0;
  irp->StackCount = stackSize;
  irp->CurrentLocation = int8_t(stackSize + 1);
  irp->Flags = 0;
  irp->AssociatedIrp.SystemBuffer = nullptr;
  irp->UserBuffer = nullptr;
  irp->MdlAddress = nullptr;
  irp->UserIosb = nullptr;
  irp->UserEvent = nullptr;
  irp->CancelRoutine.store(nullptr, std::memory_order_release);  // nobody can cancel it now
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
  for (void*& slot : irp->Tail.Overlay.DriverContext) slot = nullptr;
  irp->Tail.Overlay.Thread = nullptr;
  irp->Tail.Overlay.CurrentStackLocation = irp->StackLocations() + stackSize;
}

}  // namespace

Irp* AllocateIrp(int8_t stackSize) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "IRP allocation");
  if (stackSize < 1) {
    ReportViolation(Violation::IrpMisuse, "IRP allocated with %d stack locations", stackSize);
    return nullptr;
  }
  void* memory = AllocatePool(SizeOfIrp(stackSize), kIrpTag);
  if (memory == nullptr) return nullptr;
  Irp* irp = new (memory) Irp;
  ResetIrp(irp, stackSize);
  return irp;
}

Irp* InitializeIrp(void* memory, int8_t stackSize) {
  if (stackSize < 1) {
    ReportViolation(Violation::IrpMisuse, "IRP made with %d stack locations", stackSize);
    return nullptr;
  }
  Irp* irp = new (memory) Irp;
  ResetIrp(irp, stackSize);
  return irp;
}

void FreeIrp(Irp* irp) {
  if (irp == nullptr) return;
  if (HeldByDriver(irp)) {
    ReportViolation(Violation::IrpMisuse, "IRP %p freed while a driver holds it (location %d)",
                    static_cast<void*>(irp), irp->CurrentLocation);
  }
  PoolDelete(irp, kIrpTag);
}

namespace {

// ReuseIrp after its check, apart so that the common path calls nothing and keeps no
// registers of its caller's.
[[gnu::always_inline]] inline void ResetForReuse(Irp* irp, NTSTATUS status) {
  ResetIrp(irp, irp->StackCount);
  irp->IoStatus.Status = status;
}

[[gnu::cold, gnu::noinline]] void ReuseHeldIrp(Irp* irp, NTSTATUS status) {
  ReportViolation(Violation::IrpMisuse, "IRP %p reused while a driver holds it (location %d)",
                  static_cast<void*>(irp), irp->CurrentLocation);
  ResetForReuse(irp, status);
}

// CallDriver when the caller's IRQL or the IRP's locations are wrong: reports, then does
// what CallDriver does.
[[gnu::cold, gnu::noinline]] NTSTATUS CallDriverChecked(DeviceObject* device, Irp* irp);

}  // namespace

void ReuseIrp(Irp* irp, NTSTATUS status) {
  if (HeldByDriver(irp)) [[unlikely]] return ReuseHeldIrp(irp, status);
  ResetForReuse(irp, status);
}

void CopyCurrentIrpStackLocationToNext(Irp* irp) {
  IoStackLocation* current = GetCurrentIrpStackLocation(irp);
  IoStackLocation* next = GetNextIrpStackLocation(irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

void SkipCurrentIrpStackLocation(Irp* irp) {
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
}

namespace {

// The call itself, once the checks have passed.
[[gnu::always_inline]] inline NTSTATUS PassDown(DeviceObject* device, Irp* irp) {
  --irp->CurrentLocation;
  IoStackLocation* location = --irp->Tail.Overlay.CurrentStackLocation;
  location->DeviceObject = device;
  uint8_t major = location->MajorFunction;
  DriverDispatchRoutine routine =
      major <= IRP_MJ_MAXIMUM_FUNCTION ? device->DriverObject->MajorFunction[major] : nullptr;
  if (routine == nullptr) routine = &InvalidDeviceRequest;
  return routine(device, irp);
}

NTSTATUS CallDriverChecked(DeviceObject* device, Irp* irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "CallDriver");
  if (irp->CurrentLocation <= 1) {
    ReportViolation(Violation::IrpMisuse, "IRP %p sent to device %p with no stack location left",
                    static_cast<void*>(irp), static_cast<void*>(device));
    return STATUS_INVALID_PARAMETER;
  }
  return PassDown(device, irp);
}

}  // namespace

NTSTATUS CallDriver(DeviceObject* device, Irp* irp) {
  if (CurrentIrql() > DISPATCH_LEVEL || irp->CurrentLocation <= 1) [[unlikely]] {
    return CallDriverChecked(device, irp);
  }
  return PassDown(device, irp);
}

void CompleteRequest(Irp* irp, int8_t /*priorityBoost*/) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "CompleteRequest");
  if (!HeldByDriver(irp)) {
    ReportViolation(Violation::IrpMisuse, "IRP %p completed while no driver holds it (completed "
                    "twice?)", static_cast<void*>(irp));
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    ReportViolation(Violation::IrpMisuse, "IRP %p completed with STATUS_PENDING",
                    static_cast<void*>(irp));
  }
  if (irp->CancelRoutine.load() != nullptr) {
    ReportViolation(Violation::IrpMisuse, "IRP %p completed with its cancel routine still set",
                    static_cast<void*>(irp));
  }
  while (HeldByDriver(irp)) {
    IoStackLocation* finished = irp->Tail.Overlay.CurrentStackLocation;
    irp->PendingReturned = (finished->Control & SL_PENDING_RETURNED) != 0;
    uint8_t control = finished->Control;
    IoCompletionRoutine routine = finished->CompletionRoutine;
    void* context = finished->Context;
    finished->Control = 0;
    finished->CompletionRoutine = nullptr;
    finished->Context = nullptr;
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;

    bool success = NT_SUCCESS(irp->IoStatus.Status);
    bool invoke = routine != nullptr && ((success && (control & SL_INVOKE_ON_SUCCESS)) ||
                                         (!success && (control & SL_INVOKE_ON_ERROR)) ||
                                         (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine belongs to the driver one location up, whose device it receives (none
      // for the IRP's allocator, which has no location of its own).
      DeviceObject* device =
          HeldByDriver(irp) ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && HeldByDriver(irp)) {
      // Without a completion routine to do it, the pending mark travels up by itself.
      MarkIrpPending(irp);
    }
  }
  // Past the top: the I/O manager finishes the request.
  if (irp->UserIosb == nullptr && irp->UserEvent == nullptr) {
    ReportViolation(Violation::IrpMisuse, "IRP %p completed past its top location with nobody to "
                    "tell: its allocator's completion routine must answer "
                    "STATUS_MORE_PROCESSING_REQUIRED", static_cast<void*>(irp));
    return;
  }
  if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
  if (irp->UserEvent != nullptr) irp->UserEvent->Set();
}

bool CancelIrp(Irp* irp) {
  AssertIrqlAtMost(DISPATCH_LEVEL, "CancelIrp");
  KIRQL oldIrql;
  AcquireCancelSpinLock(&oldIrql);
  irp->Cancel = true;
  DriverCancelRoutine routine = irp->CancelRoutine.exchange(nullptr);
  if (routine == nullptr) {
    ReleaseCancelSpinLock(oldIrql);
    return false;
  }
  irp->CancelIrql = oldIrql;
  DeviceObject* device =
      HeldByDriver(irp) ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject : nullptr;
  routine(device, irp);  // releases the cancel spin lock
  return true;
}

namespace detail {
constinit SpinLock g_cancelLock{"io.cancel"};  // trivially destructible
}  // namespace detail

}  // namespace kernel
