// CancelableQueue.h: lists of pending IRPs that a client may cancel, as drivers keep
// requests they complete later.
// Implements: add at the head or tail with the default cancel routine (which takes the IRP
// off the list and completes it with STATUS_CANCELLED), remove from the head or tail
// (acquire-and-remove: an IRP being cancelled is skipped and left to its cancel routine),
// remove one given IRP, and complete a pending request.
// Runs up to DISPATCH_LEVEL. The list's spin lock is the caller's; the default cancel
// routine finds it through the IRP (DriverContext slots 2 and 3 hold list and lock while
// the IRP is queued, which is the layer's use of them, as on the platform).
#pragma once

#include "platform/kernel/Irp.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"

namespace ks {

enum class ListEntryLocation { Head, Tail };

// KsAddIrpToCancelableQueue. cancel null: the default cancel routine (CancelRoutine). A
// driver's own routine runs with the cancel spin lock held and calls
// RemoveCancelledIrpFromQueue first, then cleans up and completes the IRP. A request
// already cancelled is cancelled at once (its routine runs inside this call).
void AddIrpToCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock, kernel::Irp* irp,
                             ListEntryLocation location, kernel::DriverCancelRoutine cancel = nullptr);
// KsCancelRoutine: takes the cancelled IRP off its queue, releases the cancel spin lock and
// completes the IRP with STATUS_CANCELLED.
void CancelRoutine(kernel::DeviceObject* device, kernel::Irp* irp);
// For a driver's own cancel routine: takes the cancelled IRP off its queue and releases the
// cancel spin lock; the caller completes the IRP.
void RemoveCancelledIrpFromQueue(kernel::Irp* irp);
// KsRemoveIrpFromCancelableQueue (acquire and remove): the first IRP from that end that is
// not being cancelled, or nullptr.
kernel::Irp* RemoveIrpFromCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock,
                                          ListEntryLocation location);
// Takes a given IRP off its queue (false when it is being cancelled or not queued).
bool RemoveSpecificIrpFromCancelableQueue(kernel::Irp* irp);
// KsCompletePendingRequest: completes an IRP its dispatch marked pending.
void CompletePendingRequest(kernel::Irp* irp);

}  // namespace ks
