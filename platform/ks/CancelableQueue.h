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

// KsAddIrpToCancelableQueue with the default cancel routine. A request already cancelled
// is completed with STATUS_CANCELLED at once.
void AddIrpToCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock, kernel::Irp* irp,
                             ListEntryLocation location);
// KsRemoveIrpFromCancelableQueue (acquire and remove): the first IRP from that end that is
// not being cancelled, or nullptr.
kernel::Irp* RemoveIrpFromCancelableQueue(kernel::ListEntry* queue, kernel::SpinLock* lock,
                                          ListEntryLocation location);
// Takes a given IRP off its queue (false when it is being cancelled or not queued).
bool RemoveSpecificIrpFromCancelableQueue(kernel::Irp* irp);
// KsCompletePendingRequest: completes an IRP its dispatch marked pending.
void CompletePendingRequest(kernel::Irp* irp);

}  // namespace ks
