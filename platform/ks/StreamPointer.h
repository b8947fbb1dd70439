// StreamPointer.h: stream pointers (KSSTREAM_POINTER) on the frames queued on a pin.
// A client queues frames with KS read and write stream requests; each frame is one stream
// header with its data buffer, locked through an MDL and mapped at a system address. The
// pin's leading edge walks the queue; clones of it hold frames after the edge moved on.
// A frame is completed (its data and header returned, its request completed once all its
// frames are) when the leading edge has left it and no clone refers to it.
// Offsets: OffsetIn describes the frame's data (Count and Remaining from DataUsed),
// OffsetOut its room (from FrameExtent); Offset points at the one of the pin's direction
// (In for a sink pin, which data flows into, Out for a source pin). Advancing OffsetOut
// adds to the frame's DataUsed, as the platform does for output frames.
// Implements: leading edge (locked or not), clone with a context and a cancel callback,
// advance (offsets, or whole frames), lock and unlock, delete, the per-pointer status
// (the status its frame's request completes with), iteration over clones.
// Runs up to DISPATCH_LEVEL; takes the pin's queue lock inside, so never call these with
// a lock that the pin's completions take.
// Leaves out: timeouts on stream pointers, the trailing edge, splitting, mappings.
#pragma once

#include <cstdint>

#include "platform/kernel/ListEntry.h"
#include "platform/kernel/Status.h"
#include "platform/ks/Records.h"

namespace ks {

struct Pin;
struct Frame;

struct StreamPointerOffset {
  uint8_t* Data;
  uint32_t Count;
  uint32_t Remaining;
};

struct StreamPointer;
// Called (at DISPATCH_LEVEL or below, no lock held) when the frame a clone holds is
// cancelled; the driver deletes the clone.
using StreamPointerCancelCallback = void (*)(StreamPointer* clone);

struct StreamPointer {
  void* Context = nullptr;  // the clone's context bytes (null for the leading edge)
  ks::Pin* Pin = nullptr;
  KsStreamHeader* StreamHeader = nullptr;
  StreamPointerOffset* Offset = nullptr;
  StreamPointerOffset OffsetIn = {};
  StreamPointerOffset OffsetOut = {};

  // The layer's own state.
  Frame* frame = nullptr;
  bool locked = false;
  bool clone = false;
  kernel::ListEntry cloneLink;
  StreamPointerCancelCallback cancel = nullptr;
};

// KsPinGetLeadingEdgeStreamPointer: the leading edge when it points at a frame (locked
// when state is KSSTREAM_POINTER_STATE_LOCKED), else nullptr.
StreamPointer* PinGetLeadingEdgeStreamPointer(Pin* pin, uint32_t state);
StreamPointer* PinGetFirstCloneStreamPointer(Pin* pin);
StreamPointer* StreamPointerGetNextClone(StreamPointer* clone);
// KsStreamPointerClone: a locked clone on the same frame and offsets, with contextSize
// zeroed bytes of context. STATUS_INSUFFICIENT_RESOURCES when the pool refuses;
// STATUS_DEVICE_NOT_READY for a pointer on no frame.
[[nodiscard]] NTSTATUS StreamPointerClone(StreamPointer* pointer, StreamPointerCancelCallback cancel,
                                          uint32_t contextSize, StreamPointer** clone);
// KsStreamPointerAdvanceOffsets: moves the offsets; when the pin's offset has no bytes left
// (or eject), the pointer moves to the next frame. STATUS_DEVICE_NOT_READY when there is no
// next frame: the pointer then points at none (the leading edge waits for the next one).
// Counts beyond what is left are clamped.
[[nodiscard]] NTSTATUS StreamPointerAdvanceOffsets(StreamPointer* pointer, uint32_t inUsed,
                                                   uint32_t outUsed, bool eject);
// KsStreamPointerAdvance: to the next frame.
[[nodiscard]] NTSTATUS StreamPointerAdvance(StreamPointer* pointer);
// KsStreamPointerUnlock: eject moves it to the next frame too.
void StreamPointerUnlock(StreamPointer* pointer, bool eject);
[[nodiscard]] NTSTATUS StreamPointerLock(StreamPointer* pointer);
// KsStreamPointerDelete: a clone goes; its frame may complete. The leading edge cannot be
// deleted (Violation::Other).
void StreamPointerDelete(StreamPointer* pointer);
// KsStreamPointerSetStatusCode: the request of the pointer's frame completes with status
// (the first error set wins).
void StreamPointerSetStatusCode(StreamPointer* pointer, NTSTATUS status);

}  // namespace ks
