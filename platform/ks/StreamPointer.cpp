// StreamPointer.cpp: the frame queue of a pin, stream requests, stream pointers and their
// cancellation; see StreamPointer.h and Pin.h.
//
// A frame is done when the leading edge has left it (or it was cancelled) and no stream
// pointer refers to it; a request completes when all its frames are done. Completion
// happens outside the queue lock: the caller's headers get DataUsed, flags and times back,
// the MDLs are unlocked, and the IRP completes with the request's status.
// Cancel: the IRP's cancel routine marks the request's frames cancelled (the leading edge
// steps over them) and calls the cancel callback of every clone on them. Between the
// cancel routine and the last frame's completion, the one that comes second completes the
// IRP (cancelSeen, completeDeferred), so a cancel never completes an IRP twice or races its
// free.
#include <cstddef>
#include <cstring>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Verifier.h"
#include "platform/ks/Device.h"
#include "platform/ks/Filter.h"
#include "platform/ks/FilterFactory.h"
#include "platform/ks/IoManager.h"
#include "platform/ks/LayerInternal.h"
#include "platform/ks/Pin.h"
#include "platform/ks/StreamQueue.h"

namespace ks {

namespace {

constexpr kernel::PoolTag kRequestTag = kernel::MakePoolTag("KsSr");
constexpr kernel::PoolTag kCloneTag = kernel::MakePoolTag("KsSp");
constexpr uint32_t kMaxFramesPerRequest = 1024;

Frame* NextFrame(Pin* pin, Frame* frame) REQUIRES(pin->queueLock) {
  kernel::ListEntry* e = frame != nullptr ? frame->queueLink.Flink : pin->frames.Flink;
  for (; e != &pin->frames; e = e->Flink) {
    Frame* candidate = KERNEL_CONTAINING_RECORD(e, Frame, queueLink);
    if (!candidate->cancelled) return candidate;
  }
  return nullptr;
}

void LandOn(StreamPointer* pointer, Frame* frame) {
  pointer->frame = frame;
  ++frame->references;
  pointer->StreamHeader = &frame->header;
  auto* data = static_cast<uint8_t*>(frame->header.Data);
  pointer->OffsetIn = {data, frame->header.DataUsed, frame->header.DataUsed};
  const uint32_t room = frame->header.FrameExtent - frame->header.DataUsed;
  pointer->OffsetOut = {data + frame->header.DataUsed, frame->header.FrameExtent, room};
  pointer->Offset = pointer->Pin->DataFlow == KsPinDataFlow::In ? &pointer->OffsetIn
                                                                : &pointer->OffsetOut;
}

// Completes whatever the pointer's frame needs once it lets go; done requests go on list.
void CheckDone(Pin* pin, Frame* frame, StreamRequest** doneList) REQUIRES(pin->queueLock) {
  if (frame->done || frame->references > 0 || (!frame->passed && !frame->cancelled)) return;
  frame->done = true;
  kernel::RemoveEntryList(&frame->queueLink);
  StreamRequest* request = frame->request;
  if (--request->outstanding != 0) return;
  if (kernel::SetCancelRoutine(request->irp, nullptr) != nullptr || request->cancelSeen) {
    request->nextDone = *doneList;
    *doneList = request;
  } else {
    request->completeDeferred = true;  // the cancel routine is on its way and completes it
  }
}

void Leave(Pin* pin, StreamPointer* pointer, StreamRequest** doneList) REQUIRES(pin->queueLock) {
  Frame* frame = pointer->frame;
  if (frame == nullptr) return;
  --frame->references;
  if (!pointer->clone) frame->passed = true;
  pointer->frame = nullptr;
  pointer->StreamHeader = nullptr;
  pointer->OffsetIn = {};
  pointer->OffsetOut = {};
  CheckDone(pin, frame, doneList);
}

// Moves a pointer to the frame after its own; false when there is none.
bool MoveToNext(Pin* pin, StreamPointer* pointer, StreamRequest** doneList) REQUIRES(pin->queueLock) {
  Frame* next = NextFrame(pin, pointer->frame);
  Leave(pin, pointer, doneList);
  if (next == nullptr) return false;
  LandOn(pointer, next);
  return true;
}

// A caller's stream header (either layout) into the driver's view; returns its size.
template <class UserHeader>
uint32_t ReadHeader(const uint8_t* user, KsStreamHeader* h, uint64_t* data) {
  UserHeader in;
  memcpy(&in, user, sizeof in);
  h->TypeSpecificFlags = in.TypeSpecificFlags;
  h->PresentationTime = in.PresentationTime;
  h->Duration = in.Duration;
  h->FrameExtent = in.FrameExtent;
  h->DataUsed = in.DataUsed;
  h->OptionsFlags = in.OptionsFlags;
  *data = in.Data;
  return in.Size;
}

// What the driver set in a header back into the caller's (its Data and Size stay).
template <class UserHeader>
void WriteBack(uint8_t* user, const KsStreamHeader& h) {
  UserHeader out;
  memcpy(&out, user, sizeof out);
  out.DataUsed = h.DataUsed;
  out.OptionsFlags = h.OptionsFlags;
  out.PresentationTime = h.PresentationTime;
  out.Duration = h.Duration;
  out.TypeSpecificFlags = h.TypeSpecificFlags;
  memcpy(user, &out, sizeof out);
}

// Gives the caller its headers back and completes the IRPs of done requests.
void FinishRequests(StreamRequest* list) {
  while (list != nullptr) {
    StreamRequest* request = list;
    list = list->nextDone;
    const bool bits32 = request->process != nullptr && request->process->Is32Bit();
    auto* headers = request->process == nullptr
                        ? nullptr
                        : static_cast<uint8_t*>(request->process->Translate(
                              request->headersAddress, request->headersLength,
                              kAccessRead | kAccessWrite));
    for (uint32_t i = 0; i < request->frameCount; ++i) {
      Frame& frame = request->frames[i];
      if (headers != nullptr) {
        uint8_t* user = headers + frame.userHeaderOffset;
        if (bits32) {
          WriteBack<KsStreamHeader32>(user, frame.header);
        } else {
          WriteBack<KsStreamHeader64>(user, frame.header);
        }
      }
      if (frame.mdl != nullptr) {
        UnlockPages(frame.mdl);
        FreeMdl(frame.mdl);
      }
    }
    kernel::Irp* irp = request->irp;
    const NTSTATUS status = headers == nullptr && NT_SUCCESS(request->status)
                                ? STATUS_ACCESS_VIOLATION
                                : request->status;
    const uint32_t length = request->headersLength;
    if (request->process != nullptr) request->process->Dereference();
    kernel::FreePool(request, kRequestTag);
    detail::CompleteIrp(irp, status, NT_ERROR(status) ? 0 : length);
  }
}

// Marks the frames of one request (or of every request) cancelled; returns whether some
// clone holds a cancelled frame and has a callback to run.
bool CancelFramesLocked(Pin* pin, StreamRequest* only, NTSTATUS status, StreamRequest** doneList)
    REQUIRES(pin->queueLock) {
  bool notify = false;
  for (kernel::ListEntry* e = pin->frames.Flink; e != &pin->frames;) {
    Frame* frame = KERNEL_CONTAINING_RECORD(e, Frame, queueLink);
    e = e->Flink;
    if (only != nullptr && frame->request != only) continue;
    if (frame->cancelled) continue;
    frame->cancelled = true;
    if (NT_SUCCESS(frame->request->status)) frame->request->status = status;
    if (frame->references > 0) notify = true;
  }
  // The leading edge steps over cancelled frames, unless the driver's Process holds it (it
  // reads the edge without this lock): then Process is asked to run once more, and the edge
  // steps over them when that run returns (SettleLeadingEdge). Process cannot start meanwhile
  // without this lock, which it takes to get the edge.
  StreamPointer* edge = &pin->leadingEdge;
  if (edge->frame != nullptr && edge->frame->cancelled) {
    for (;;) {
      int32_t state = pin->processState.load();
      if (state == 0) {
        Frame* next = NextFrame(pin, edge->frame);
        Leave(pin, edge, doneList);
        if (next != nullptr) LandOn(edge, next);
        break;
      }
      if (state == 2 || pin->processState.compare_exchange_strong(state, 2)) break;
    }
  }
  for (kernel::ListEntry* e = pin->frames.Flink; e != &pin->frames;) {
    Frame* frame = KERNEL_CONTAINING_RECORD(e, Frame, queueLink);
    e = e->Flink;
    CheckDone(pin, frame, doneList);
  }
  return notify;
}

// Calls the cancel callback of each clone on a cancelled frame, one at a time, unlocked.
void NotifyCancelledClones(Pin* pin) {
  for (;;) {
    StreamPointer* found = nullptr;
    {
      kernel::SpinLockGuard guard(pin->queueLock);
      for (kernel::ListEntry* e = pin->clones.Flink; e != &pin->clones; e = e->Flink) {
        StreamPointer* clone = KERNEL_CONTAINING_RECORD(e, StreamPointer, cloneLink);
        if (clone->frame != nullptr && clone->frame->cancelled && clone->cancel != nullptr) {
          found = clone;
          break;
        }
      }
      if (found == nullptr) return;
    }
    StreamPointerCancelCallback cancel = found->cancel;
    found->cancel = nullptr;  // once per clone
    cancel(found);
  }
}

void CancelStreamRequest(kernel::DeviceObject*, kernel::Irp* irp) {
  kernel::ReleaseCancelSpinLock(irp->CancelIrql);
  auto* request = static_cast<StreamRequest*>(irp->Tail.Overlay.DriverContext[0]);
  Pin* pin = request->pin;
  StreamRequest* done = nullptr;
  bool notify;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    notify = CancelFramesLocked(pin, request, STATUS_CANCELLED, &done);
    request->cancelSeen = true;
    if (request->outstanding == 0 && request->completeDeferred) {
      request->nextDone = done;
      done = request;
    } else if (request->outstanding == 0) {
      // CheckDone already put it on the list (the cancel routine had been taken).
    }
  }
  FinishRequests(done);
  if (notify) NotifyCancelledClones(pin);
}

}  // namespace

namespace detail {

std::atomic<StreamRequestQueuedHook> g_streamRequestQueuedHook{nullptr};

void SettleLeadingEdge(Pin* pin) {
  StreamRequest* done = nullptr;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    StreamPointer* edge = &pin->leadingEdge;
    while (edge->frame != nullptr && edge->frame->cancelled) {
      Frame* next = NextFrame(pin, edge->frame);
      Leave(pin, edge, &done);
      if (next != nullptr) LandOn(edge, next);
    }
  }
  FinishRequests(done);
}

void FlushPinQueue(Pin* pin, NTSTATUS status) {
  StreamRequest* done = nullptr;
  bool notify;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    notify = CancelFramesLocked(pin, nullptr, status, &done);
  }
  FinishRequests(done);
  if (notify) NotifyCancelledClones(pin);
}

NTSTATUS QueueStreamRequest(Pin* pin, kernel::Irp* irp, bool write) {
  kernel::IoStackLocation* location = kernel::GetCurrentIrpStackLocation(irp);
  Device* device = pin->filter->factory->device;
  if (!device->Started || device->surpriseRemoved || device->removed) {
    return CompleteIrp(irp, STATUS_DEVICE_NOT_CONNECTED);
  }
  if (pin->DeviceState == KsState::Stop) return CompleteIrp(irp, STATUS_INVALID_DEVICE_STATE);
  if (write != (pin->DataFlow == KsPinDataFlow::In)) {
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
  UserProcess* process = IrpProcess(irp);
  const uint32_t length = location->Parameters.DeviceIoControl.OutputBufferLength;
  const uint64_t address = reinterpret_cast<uintptr_t>(irp->UserBuffer);
  if (process == nullptr) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  const bool bits32 = process->Is32Bit();
  const uint32_t minimum = bits32 ? sizeof(KsStreamHeader32) : sizeof(KsStreamHeader64);
  if (length < minimum || length > kMaxFramesPerRequest * 4096u) {
    return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
  }
  auto* headers = static_cast<const uint8_t*>(
      process->Translate(address, length, kAccessRead | kAccessWrite));
  if (headers == nullptr) return CompleteIrp(irp, STATUS_ACCESS_VIOLATION);

  // Count the headers first: each gives its own size, and together they fill the buffer.
  uint32_t count = 0;
  for (uint32_t offset = 0; offset < length; ++count) {
    uint32_t size;
    if (length - offset < minimum) return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    memcpy(&size, headers + offset, sizeof size);
    if (size < minimum || size > length - offset || size % 8 != 0 ||
        count == kMaxFramesPerRequest) {
      return CompleteIrp(irp, STATUS_INVALID_BUFFER_SIZE);
    }
    offset += size;
  }
  const size_t bytes = offsetof(StreamRequest, frames) + sizeof(Frame) * count;
  auto* request = static_cast<StreamRequest*>(kernel::AllocatePool(bytes, kRequestTag));
  if (request == nullptr) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  request->irp = irp;
  request->pin = pin;
  request->process = process;
  process->Reference();
  request->headersAddress = address;
  request->headersLength = length;
  request->frameCount = count;
  request->outstanding = count;
  request->status = STATUS_SUCCESS;

  NTSTATUS status = STATUS_SUCCESS;
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    Frame& frame = request->frames[i];
    new (&frame.queueLink) kernel::ListEntry;
    frame.request = request;
    frame.userHeaderOffset = offset;
    uint64_t data;
    KsStreamHeader& h = frame.header;
    h.Size = sizeof(KsStreamHeader);
    offset += bits32 ? ReadHeader<KsStreamHeader32>(headers + offset, &h, &data)
                     : ReadHeader<KsStreamHeader64>(headers + offset, &h, &data);
    if (!write) h.DataUsed = 0;
    if (h.DataUsed > h.FrameExtent) {
      status = STATUS_INVALID_PARAMETER;
    } else if (h.FrameExtent > 0) {
      frame.mdl = AllocateMdl(data, h.FrameExtent);
      status = frame.mdl == nullptr
                   ? STATUS_INSUFFICIENT_RESOURCES
                   : ProbeAndLockPages(frame.mdl, ProcessorMode::UserMode,
                                       write ? LockOperation::IoReadAccess
                                             : LockOperation::IoWriteAccess);
      if (NT_SUCCESS(status)) h.Data = GetSystemAddressForMdlSafe(frame.mdl);
    }
    if (!NT_SUCCESS(status)) {
      for (uint32_t j = 0; j <= i; ++j) {
        Mdl* mdl = request->frames[j].mdl;
        if (mdl == nullptr) continue;
        if ((mdl->MdlFlags & MDL_PAGES_LOCKED) != 0) UnlockPages(mdl);
        FreeMdl(mdl);
      }
      process->Dereference();
      kernel::FreePool(request, kRequestTag);
      return CompleteIrp(irp, status);
    }
  }

  kernel::MarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = request;
  bool arrivedAtEmptyEdge;
  bool cancelHere;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    for (uint32_t i = 0; i < count; ++i) {
      kernel::InsertTailList(&pin->frames, &request->frames[i].queueLink);
    }
    arrivedAtEmptyEdge = pin->leadingEdge.frame == nullptr;
    if (arrivedAtEmptyEdge) LandOn(&pin->leadingEdge, &request->frames[0]);
    // Set with the frames queued, under the lock: a cancel that calls it finds them, and a
    // frame that completes later finds the routine to take back.
    (void)kernel::SetCancelRoutine(irp, &CancelStreamRequest);
    // A cancel that came before the routine was set is decided here, under the lock: once
    // it is released the pin's processing (a capture pin's timer, say) may complete the
    // request and free the IRP. Taking the routine back leaves the completion to this
    // thread's cancel below (a frame that finishes meanwhile defers to it), so the IRP
    // stays until then; nullptr back means a cancel under way runs the routine itself.
    cancelHere = irp->Cancel && kernel::SetCancelRoutine(irp, nullptr) != nullptr;
  }
  if (auto hook = g_streamRequestQueuedHook.load(std::memory_order_acquire)) hook(pin);
  if (cancelHere) {
    KIRQL irql;
    kernel::AcquireCancelSpinLock(&irql);
    irp->CancelIrql = irql;
    CancelStreamRequest(nullptr, irp);
    return STATUS_PENDING;
  }
  const uint32_t flags = pin->Descriptor->Flags;
  if ((flags & KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) == 0 &&
      (arrivedAtEmptyEdge || (flags & KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL) != 0)) {
    PinAttemptProcessing(pin, false);
  }
  return STATUS_PENDING;
}

}  // namespace detail

StreamPointer* PinGetLeadingEdgeStreamPointer(Pin* pin, uint32_t state) {
  kernel::SpinLockGuard guard(pin->queueLock);
  StreamPointer* edge = &pin->leadingEdge;
  if (edge->frame == nullptr) {
    // Frames may have arrived while the edge had run off the end.
    Frame* first = NextFrame(pin, nullptr);
    while (first != nullptr && first->passed) first = NextFrame(pin, first);
    if (first == nullptr) return nullptr;
    LandOn(edge, first);
  }
  edge->locked = state == KSSTREAM_POINTER_STATE_LOCKED;
  return edge;
}

StreamPointer* PinGetFirstCloneStreamPointer(Pin* pin) {
  kernel::SpinLockGuard guard(pin->queueLock);
  if (kernel::IsListEmpty(&pin->clones)) return nullptr;
  return KERNEL_CONTAINING_RECORD(pin->clones.Flink, StreamPointer, cloneLink);
}

StreamPointer* StreamPointerGetNextClone(StreamPointer* clone) {
  Pin* pin = clone->Pin;
  kernel::SpinLockGuard guard(pin->queueLock);
  kernel::ListEntry* next = clone->cloneLink.Flink;
  if (next == &pin->clones) return nullptr;
  return KERNEL_CONTAINING_RECORD(next, StreamPointer, cloneLink);
}

NTSTATUS StreamPointerClone(StreamPointer* pointer, StreamPointerCancelCallback cancel,
                            uint32_t contextSize, StreamPointer** clone) {
  *clone = nullptr;
  const size_t context = (size_t(contextSize) + 15) & ~size_t(15);
  void* memory = kernel::AllocatePool(sizeof(StreamPointer) + context, kCloneTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* copy = new (memory) StreamPointer;
  Pin* pin = pointer->Pin;
  kernel::SpinLockGuard guard(pin->queueLock);
  if (pointer->frame == nullptr) {
    kernel::PoolDelete(copy, kCloneTag);
    return STATUS_DEVICE_NOT_READY;
  }
  copy->Pin = pin;
  copy->clone = true;
  copy->cancel = cancel;
  copy->Context = contextSize != 0 ? static_cast<uint8_t*>(memory) + sizeof(StreamPointer) : nullptr;
  LandOn(copy, pointer->frame);
  copy->OffsetIn = pointer->OffsetIn;
  copy->OffsetOut = pointer->OffsetOut;
  copy->locked = true;
  kernel::InsertTailList(&pin->clones, &copy->cloneLink);
  *clone = copy;
  return STATUS_SUCCESS;
}

NTSTATUS StreamPointerAdvanceOffsets(StreamPointer* pointer, uint32_t inUsed, uint32_t outUsed,
                                     bool eject) {
  Pin* pin = pointer->Pin;
  StreamRequest* done = nullptr;
  NTSTATUS status = STATUS_SUCCESS;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    if (pointer->frame == nullptr) return STATUS_DEVICE_NOT_READY;
    if (inUsed > pointer->OffsetIn.Remaining) inUsed = pointer->OffsetIn.Remaining;
    if (outUsed > pointer->OffsetOut.Remaining) outUsed = pointer->OffsetOut.Remaining;
    pointer->OffsetIn.Data += inUsed;
    pointer->OffsetIn.Remaining -= inUsed;
    pointer->OffsetOut.Data += outUsed;
    pointer->OffsetOut.Remaining -= outUsed;
    if (pin->DataFlow == KsPinDataFlow::Out) pointer->frame->header.DataUsed += outUsed;
    if (eject || pointer->Offset->Remaining == 0) {
      if (!MoveToNext(pin, pointer, &done)) status = STATUS_DEVICE_NOT_READY;
    }
  }
  FinishRequests(done);
  return status;
}

NTSTATUS StreamPointerAdvance(StreamPointer* pointer) {
  return StreamPointerAdvanceOffsets(pointer, 0, 0, true);
}

void StreamPointerUnlock(StreamPointer* pointer, bool eject) {
  Pin* pin = pointer->Pin;
  StreamRequest* done = nullptr;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    pointer->locked = false;
    if (eject && pointer->frame != nullptr) (void)MoveToNext(pin, pointer, &done);
  }
  FinishRequests(done);
}

NTSTATUS StreamPointerLock(StreamPointer* pointer) {
  kernel::SpinLockGuard guard(pointer->Pin->queueLock);
  if (pointer->frame == nullptr) return STATUS_DEVICE_NOT_READY;
  if (pointer->frame->cancelled) return STATUS_CANCELLED;
  pointer->locked = true;
  return STATUS_SUCCESS;
}

void StreamPointerDelete(StreamPointer* pointer) {
  if (!pointer->clone) {
    kernel::ReportViolation(kernel::Violation::Other, "the leading edge of pin %p deleted",
                            static_cast<void*>(pointer->Pin));
    return;
  }
  Pin* pin = pointer->Pin;
  StreamRequest* done = nullptr;
  {
    kernel::SpinLockGuard guard(pin->queueLock);
    Leave(pin, pointer, &done);
    kernel::RemoveEntryList(&pointer->cloneLink);
  }
  kernel::PoolDelete(pointer, kCloneTag);
  FinishRequests(done);
}

void StreamPointerSetStatusCode(StreamPointer* pointer, NTSTATUS status) {
  kernel::SpinLockGuard guard(pointer->Pin->queueLock);
  if (pointer->frame != nullptr && NT_SUCCESS(pointer->frame->request->status)) {
    pointer->frame->request->status = status;
  }
}

}  // namespace ks
