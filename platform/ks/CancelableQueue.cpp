// CancelableQueue.cpp: see CancelableQueue.h.
#include "platform/ks/CancelableQueue.h"

#include "platform/kernel/Irql.h"

namespace ks {

namespace {

// DriverContext slots the queue uses while an IRP is on it.
kernel::SpinLock*& LockSlot(kernel::Irp* irp) {
  return reinterpret_cast<kernel::SpinLock*&>(irp->Tail.Overlay.DriverContext[3]);
}

}  // namespace

// Entered with the cancel spin lock held and irp->CancelIrql holding the IRQL to restore. That
// lock is released before the queue's lock is taken, so the two are never held together here.
void RemoveCancelledIrpFromQueue(kernel::Irp* irp) {
  kernel::ReleaseCancelSpinLock(irp->CancelIrql);
  kernel::SpinLock* lock = LockSlot(irp);
  kernel::SpinLockGuard guard(*lock);
  kernel::RemoveEntryList(&irp->Tail.Overlay.ListEntry);
}

void CancelRoutine(kernel::DeviceObject*, kernel::Irp* irp) {
  RemoveCancelledIrpFromQueue(irp);
  // The IRP is already off the list at this point, which matters because completion gives it up
  // and a later walk must not find it.
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  kernel::CompleteRequest(irp);
}

void AddIrpToCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock, kernel::Irp* irp,
                             ListEntryLocation location, kernel::DriverCancelRoutine cancel) {
  if (cancel == nullptr) cancel = &CancelRoutine;
  // The lock is stored before the IRP is linked, since the cancel routine reads this slot and may
  // run as soon as it is set.
  LockSlot(irp) = lock;
  {
    kernel::SpinLockGuard guard(*lock);
    if (location == ListEntryLocation::Tail) {
      kernel::InsertTailList(queue, &irp->Tail.Overlay.ListEntry);
    } else {
      kernel::InsertHeadList(queue, &irp->Tail.Overlay.ListEntry);
    }
    (void)kernel::SetCancelRoutine(irp, cancel);
  }
  // The exchange decides who owns the cancellation: a non-null result means this call took the
  // routine back and must run it, null means another party already has it.
  if (irp->Cancel && kernel::SetCancelRoutine(irp, nullptr) != nullptr) {
    // Cancelled before it was queued: nobody else will run its routine.
    KIRQL irql;
    kernel::AcquireCancelSpinLock(&irql);
    irp->CancelIrql = irql;
    cancel(nullptr, irp);
  }
}

kernel::Irp* RemoveIrpFromCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock,
                                          ListEntryLocation location) {
  kernel::SpinLockGuard guard(*lock);
  kernel::ListEntry* e = location == ListEntryLocation::Head ? queue->Flink : queue->Blink;
  while (e != queue) {
    kernel::Irp* irp = KERNEL_CONTAINING_RECORD(e, kernel::Irp, Tail.Overlay.ListEntry);
    // Steps on before the IRP is tested. With A being cancelled and B behind it, a Head removal
    // skips A, leaves it linked for its cancel routine and returns B.
    e = location == ListEntryLocation::Head ? e->Flink : e->Blink;
    if (kernel::SetCancelRoutine(irp, nullptr) == nullptr) continue;  // being cancelled
    kernel::RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    return irp;
  }
  return nullptr;
}

bool RemoveSpecificIrpFromCancelableQueue(kernel::Irp* irp) {
  kernel::SpinLock* lock = LockSlot(irp);
  if (lock == nullptr) return false;
  kernel::SpinLockGuard guard(*lock);
  // Removal leaves the lock in its slot, so a non-null lock does not prove the IRP is queued; the
  // link has to be checked under the lock.
  if (!irp->Tail.Overlay.ListEntry.IsLinked()) return false;
  if (kernel::SetCancelRoutine(irp, nullptr) == nullptr) return false;
  kernel::RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  return true;
}

void CompletePendingRequest(kernel::Irp* irp) { kernel::CompleteRequest(irp); }

}  // namespace ks
