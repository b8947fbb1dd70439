// Pin.h: pins (KSPIN), the streaming endpoints a client creates on a filter with a connect
// record and a data format.
// Implements:
// - Create: the connect record is checked (pin id, instance count, standard interface and
//   medium, no pin-to-pin connection), the format must match one of the pin's data ranges
//   (major format, subformat and specifier, wildcards included) and have a FormatSize of at
//   least 64 bytes; SetDataFormat runs with no old format, then the Create dispatch. A
//   32-bit caller's connect record is widened first.
// - The device state, set through KSPROPERTY_CONNECTION_STATE and walked one step at a
//   time (STOP, ACQUIRE, PAUSE, RUN and back); a step the driver fails ends the walk there.
//   Entering STOP cancels the frames nobody holds; Close walks the pin back to STOP first.
// - The frame queue (read and write stream requests) with the stream pointers of
//   StreamPointer.h; requests in STOP fail with STATUS_INVALID_DEVICE_STATE.
// - Processing: KsPinAttemptProcessing, and new frames (unless
//   KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING) and entering PAUSE or RUN start the Process
//   dispatch, which runs at DISPATCH_LEVEL for KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING pins
//   (from a DPC when asked asynchronously) and at PASSIVE_LEVEL for the others (from a work
//   item when asked from DISPATCH_LEVEL or asynchronously); with
//   KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY only in RUN, else in PAUSE and RUN. Process never
//   runs twice at once: a request while it runs makes it run once more.
// - The reference clock: the system's interrupt-time clock (100 ns units).
// Enforces: PASSIVE_LEVEL for state changes; the pool (tag 'KsPn').
// Locks: ks.pin.queue (a spin lock) guards frames, stream pointers and clones; callbacks of
// the driver (Process, cancel callbacks) are never called with it held.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Dpc.h"
#include "platform/kernel/ListEntry.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/WorkItem.h"
#include "platform/ks/Descriptors.h"
#include "platform/ks/ObjectBag.h"
#include "platform/ks/ObjectHeader.h"
#include "platform/ks/StreamPointer.h"

namespace ks {

// IKsReferenceClock, reduced to what pins use.
class ReferenceClock {
 public:
  // 100 ns units of the system's interrupt time. Any IRQL up to DISPATCH_LEVEL.
  int64_t GetTime() const;
  void Release() { m_references.fetch_sub(1); }
  int32_t References() const { return m_references.load(); }

 private:
  friend NTSTATUS PinGetReferenceClockInterface(Pin* pin, ReferenceClock** clock);
  std::atomic<int32_t> m_references{0};
};

struct Pin {
  Pin() : header(ObjectKind::Pin) {}

  ObjectHeader header;  // first: the file object's FsContext points here
  const PinDescriptorEx* Descriptor = nullptr;
  ObjectBag* Bag = nullptr;
  void* Context = nullptr;
  uint32_t Id = 0;
  KsPinCommunication Communication = KsPinCommunication::None;
  KsPinDataFlow DataFlow = KsPinDataFlow::In;
  KsDataFormat* ConnectionFormat = nullptr;  // pool copy, FormatSize bytes
  // Changes under the control mutex, step by step; read without it by processing (at
  // DISPATCH_LEVEL, from the pin's DPC) and by stream requests.
  std::atomic<KsState> DeviceState{KsState::Stop};
  KsReset ResetState = KsReset::End;

  // The layer's own state.
  Filter* filter = nullptr;
  kernel::ListEntry filterLink;
  ObjectBag bag;
  kernel::SpinLock queueLock{"ks.pin.queue"};
  kernel::ListEntry frames GUARDED_BY(queueLock);  // Frame::queueLink, arrival order
  StreamPointer leadingEdge;                       // fields guarded by queueLock
  kernel::ListEntry clones GUARDED_BY(queueLock);  // StreamPointer::cloneLink
  std::atomic<int32_t> processState{0};  // 0 idle, 1 running, 2 running and asked again
  kernel::Dpc processDpc;
  kernel::WorkItem* processWorkItem = nullptr;
  std::atomic<bool> processQueued{false};
  std::atomic<int32_t> processCallbacks{0};  // DPC and work-item calls queued or running
  ReferenceClock clock;
};

Filter* PinGetParentFilter(Pin* pin);
// KsPinGetDevice: the device of the pin's filter.
Device* PinGetDevice(Pin* pin);
// KsAcquireControl / KsReleaseControl on a pin: its filter's control mutex.
void AcquireControl(Pin* pin);
void ReleaseControl(Pin* pin);
// KsPinAttemptProcessing. Up to DISPATCH_LEVEL.
void PinAttemptProcessing(Pin* pin, bool asynchronous);
// KsPinGetReferenceClockInterface: a counted reference; give it back with Release.
[[nodiscard]] NTSTATUS PinGetReferenceClockInterface(Pin* pin, ReferenceClock** clock);

}  // namespace ks
