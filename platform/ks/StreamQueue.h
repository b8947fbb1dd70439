// StreamQueue.h: the frames and stream requests behind a pin's stream pointers (the layer's
// own records; see StreamPointer.h for what they mean to a driver).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Irp.h"
#include "platform/kernel/ListEntry.h"
#include "platform/ks/Mdl.h"
#include "platform/ks/Records.h"
#include "platform/ks/UserProcess.h"

namespace ks {

struct StreamRequest;

struct Frame {
  kernel::ListEntry queueLink;  // in Pin::frames while not done
  StreamRequest* request;
  KsStreamHeader header;        // the driver's view
  Mdl* mdl;                     // null for a frame without data
  uint32_t userHeaderOffset;    // where its header sits in the caller's headers
  int32_t references;           // stream pointers on it
  bool passed;                  // the leading edge has left it
  bool cancelled;
  bool done;
};

struct StreamRequest {
  kernel::Irp* irp;
  Pin* pin;
  UserProcess* process;         // referenced
  uint64_t headersAddress;      // the caller's headers (user address)
  uint32_t headersLength;
  uint32_t frameCount;
  uint32_t outstanding;         // frames not done
  NTSTATUS status;              // the first error a pointer set, or a cancel
  bool cancelSeen;              // the cancel routine has run its part
  bool completeDeferred;        // left for the running cancel routine to complete
  StreamRequest* nextDone;      // completion list, outside the lock
  Frame frames[1];              // frameCount entries
};

namespace detail {
// For tests only, none by default: called on the thread that queues a stream request, right
// after the queue lock is released, so that a test can hold that thread there while another
// completes or cancels the request.
using StreamRequestQueuedHook = void (*)(Pin* pin);
extern std::atomic<StreamRequestQueuedHook> g_streamRequestQueuedHook;

// After the driver's Process returns: a leading edge left on a frame cancelled meanwhile steps
// over it, and requests that are done by that complete. Cancellation leaves the edge alone
// while Process runs, since the driver reads the edge's offsets and data without the queue
// lock (as the platform's drivers do with a locked leading edge).
void SettleLeadingEdge(Pin* pin);
}  // namespace detail

}  // namespace ks
