// SimulatedHostController.cpp: URB validation, pipe table, frame scheduling, faults.
//
// Frame processing, for each frame f in order (RunFrames):
//   1. cancelled requests waiting for a frame are completed; scripted removal and stalls of f;
//   2. the device's OnFrame(f);
//   3. isochronous packets of f move, OUT before IN so that a device looping render back to
//      capture can hand over within the frame; a URB whose last packet moved is done and
//      gets its due frame (f + 1 + latency + jitter + scripted lateness);
//   4. control requests due by f are carried out; bulk and interrupt pipes are polled;
//   5. every pipe completes its done URBs that are due, from the head of its queue only, so
//      completions keep submission order per pipe; the done list is delivered after the
//      bus lock is released.
#include "platform/usb/SimulatedHostController.h"

#include <bit>

#include <cstddef>
#include <cstring>
#include <new>

#include "platform/kernel/Irql.h"
#include "platform/usb/ConfigurationRequest.h"

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer's runtime: memory accesses of the calling thread between the two calls are
// not tracked.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace usb {

namespace {

// Where the device reads an OUT packet, in the frame it is sent, as the controller's DMA
// reads it. The driver keeps writing that buffer until the packet's frame (it renders
// zero-copy into its ring) and writes the ring's next lap there afterwards. No lock orders
// those writes against this read, only bus time, as between a processor's writes and a
// device's DMA. In a ThreadSanitizer build the packet is copied to `staging` with that one
// copy untracked, and the device reads the copy, so its reads and everything else of the
// frame stay checked; other builds hand the device the transfer buffer itself (the read
// happens at the same point of the frame either way, and the copy would cost every frame).
inline uint8_t* ReadOutPacket([[maybe_unused]] uint8_t* staging, uint8_t* from,
                              [[maybe_unused]] uint32_t bytes) {
#if defined(__SANITIZE_THREAD__)
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
  std::memcpy(staging, from, bytes);
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
  return staging;
#else
  return from;
#endif
}

constexpr uint32_t kMaxIsoPacketsFullSpeed = 255;
constexpr uint32_t kMaxIsoPacketsHighSpeed = 1024;
constexpr uint32_t kMaxEndpointsPerInterface = 30;

enum Phase : uint8_t {
  kQueued,  // waiting for its frames (isochronous), the device (bulk) or its due frame
  kHeld,    // scripted never to complete
  kDone,    // result final, waiting for its due frame and the URBs before it
};

// Signed distance from b to a in frames, across the 32-bit wrap.
constexpr int32_t FrameDiff(uint32_t a, uint32_t b) { return int32_t(a - b); }

bool IsIn(uint8_t endpointAddress) { return (endpointAddress & USB_ENDPOINT_DIRECTION_IN) != 0; }

// The endpoint descriptors of the alternate setting that starts at `interface`.
uint32_t EndpointsOf(const ConfigurationDescriptor* config, const InterfaceDescriptor* interface,
                     const EndpointDescriptor** out, uint32_t capacity) {
  const size_t total = config->wTotalLength;
  const void* at = reinterpret_cast<const uint8_t*>(interface) + interface->bLength;
  uint32_t count = 0;
  while (const CommonDescriptor* d = ParseDescriptors(config, total, at, kAnyValue)) {
    if (d->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    if (d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
        d->bLength >= sizeof(EndpointDescriptor) && count < capacity) {
      out[count++] = reinterpret_cast<const EndpointDescriptor*>(d);
    }
    at = reinterpret_cast<const uint8_t*>(d) + d->bLength;
  }
  return count;
}

}  // namespace

// The controller's bookkeeping inside a queued URB's hca area.
struct SimulatedHostController::TransferState {
  Urb* next;
  void* request;
  uint64_t urbId;
  uint32_t firstFrame;  // isochronous: the start frame; others: the frame of submission
  uint32_t frames;      // isochronous: milliseconds covered
  uint32_t dueFrame;    // kQueued control: when to carry it out; kDone: when to complete
  USBD_STATUS status;
  NTSTATUS irpStatus;
  SetupPacket setup;  // control requests
  uint16_t movedMs;   // isochronous: milliseconds whose packets have moved
  uint8_t pipeIndex;
  uint8_t phase;
};
inline SimulatedHostController::TransferState& SimulatedHostController::State(Urb* urb) {
  static_assert(sizeof(TransferState) <= sizeof(UrbHcdArea));
  // Every queued kind of URB has its hca area at the same offset.
  static_assert(offsetof(UrbIsochTransfer, hca) == 64);
  static_assert(offsetof(UrbBulkOrInterruptTransfer, hca) == 64);
  static_assert(offsetof(UrbControlDescriptorRequest, hca) == 64);
  static_assert(offsetof(UrbControlVendorOrClassRequest, hca) == 64);
  static_assert(offsetof(UrbControlTransfer, hca) == 64);
  // Control requests of every kind are read through UrbControlTransfer: their data-stage
  // fields sit at the same offsets.
  static_assert(offsetof(UrbControlDescriptorRequest, TransferBufferLength) ==
                    offsetof(UrbControlTransfer, TransferBufferLength) &&
                offsetof(UrbControlDescriptorRequest, TransferBuffer) ==
                    offsetof(UrbControlTransfer, TransferBuffer));
  static_assert(offsetof(UrbControlVendorOrClassRequest, TransferBufferLength) ==
                    offsetof(UrbControlTransfer, TransferBufferLength) &&
                offsetof(UrbControlVendorOrClassRequest, TransferBuffer) ==
                    offsetof(UrbControlTransfer, TransferBuffer));
  // The area is the bus driver's scratch space: it holds this record while the URB is
  // queued here and nothing else ever reads it as anything else.
  static_assert(std::is_trivially_copyable_v<TransferState>);
  return *std::launder(
      reinterpret_cast<TransferState*>(static_cast<void*>(&urb->UrbIsochronousTransfer.hca)));
}

SimulatedHostController::SimulatedHostController(ISimulatedDevice& device, ICompletionSink& sink,
                                                 const HostControllerOptions& options,
                                                 int64_t epoch100ns)
    : m_device(device),
      m_sink(sink),
      m_epoch100ns(epoch100ns),
      m_highSpeed(device.IsHighSpeed()),
      m_options(options),
      m_attachFrame(options.startFrame) {
  m_lastFrame = options.startFrame;
  m_jitterState = options.jitterSeed != 0 ? options.jitterSeed : 1;
  for (uint8_t& alternate : m_alternateSetting) alternate = 0xFF;
  for (uint32_t i = 0; i < kMaxPipes; ++i) m_pipes[i].index = uint8_t(i);
  Pipe& control = m_pipes[0];
  control.open = true;
  control.type = USB_ENDPOINT_TYPE_CONTROL;
  control.packetsPerMs = 1;
  control.maxPacketBytes = 64;
}

SimulatedHostController::~SimulatedHostController() {
  kernel::FreePool(m_configuration, kHostControllerTag);
}

int64_t SimulatedHostController::NextFrameTime(int64_t now) const {
  const int64_t elapsed = now > m_epoch100ns ? now - m_epoch100ns : 0;
  return m_epoch100ns + (elapsed / kHundredNsPerFrame + 1) * kHundredNsPerFrame;
}

PipeHandle SimulatedHostController::HandleOf(const Pipe& pipe) const {
  const uintptr_t index = uintptr_t(&pipe - m_pipes);
  return reinterpret_cast<PipeHandle>(uintptr_t(pipe.generation) << 8 | (index + 1));
}

inline SimulatedHostController::Pipe* SimulatedHostController::PipeFromHandle(PipeHandle handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t index = (value & 0xFF) - 1;
  if ((value & 0xFF) == 0 || index == 0 || index >= kMaxPipes) return nullptr;
  Pipe& pipe = m_pipes[index];
  if (!pipe.open || uintptr_t(pipe.generation) != value >> 8) return nullptr;
  return &pipe;
}

inline void SimulatedHostController::Enqueue(Pipe& pipe, Urb* urb, int64_t now) {
  const bool accepted = m_sink.OnRequestQueued(State(urb).request);
  TransferState& state = State(urb);
  state.next = nullptr;
  if (pipe.tail != nullptr) {
    TransferState& last = State(pipe.tail);
    // A window that starts before the previous one ends (explicit start frames only) ends
    // the shortcut of one URB per frame until the queue has emptied.
    if (FrameDiff(state.firstFrame, last.firstFrame + last.frames) < 0) pipe.ordered = false;
    last.next = urb;
  } else {
    pipe.head = urb;
    pipe.ordered = true;
  }
  if (pipe.scanFrom == nullptr) pipe.scanFrom = urb;
  pipe.tail = urb;
  m_busyPipes |= 1u << pipe.index;
  CountQueued(1);
  if (!accepted) {  // cancelled on its way in
    Finish(urb, USBD_STATUS_CANCELED, STATUS_CANCELLED, FrameAt(now));
    ++m_stats.cancelled;
    CompleteAtNextFrame(pipe, urb, now);
  }
}

inline void SimulatedHostController::CountQueued(int32_t delta) {
  m_queued.store(m_queued.load(std::memory_order_relaxed) + uint32_t(delta),
                 std::memory_order_relaxed);
}

inline void SimulatedHostController::Unlink(Pipe& pipe, Urb* urb) {
  Urb* previous = nullptr;
  for (Urb* at = pipe.head; at != nullptr; previous = at, at = State(at).next) {
    if (at != urb) continue;
    if (previous != nullptr) {
      State(previous).next = State(at).next;
    } else {
      pipe.head = State(at).next;
    }
    if (pipe.tail == at) pipe.tail = previous;
    if (pipe.scanFrom == at) pipe.scanFrom = State(at).next;
    if (pipe.head == nullptr) m_busyPipes &= ~(1u << pipe.index);
    State(at).next = nullptr;
    CountQueued(-1);
    return;
  }
}

// Unlink of the pipe's first URB, the one that completes in turn.
inline void SimulatedHostController::UnlinkHead(Pipe& pipe) {
  Urb* const urb = pipe.head;
  Urb* const next = State(urb).next;
  pipe.head = next;
  if (next == nullptr) {
    pipe.tail = nullptr;
    m_busyPipes &= ~(1u << pipe.index);
  }
  if (pipe.scanFrom == urb) pipe.scanFrom = next;
  State(urb).next = nullptr;
  CountQueued(-1);
}

inline void SimulatedHostController::Finish(Urb* urb, USBD_STATUS status, NTSTATUS irpStatus,
                                     uint32_t dueFrame) {
  TransferState& state = State(urb);
  // A transfer that failed moved no bytes; isochronous packets carry their own lengths.
  if (USBD_ERROR(status)) {
    const Pipe& pipe = m_pipes[state.pipeIndex];
    if (pipe.type == USB_ENDPOINT_TYPE_CONTROL) {
      urb->UrbControlTransfer.TransferBufferLength = 0;  // every control kind: same offset
    } else if (pipe.type != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    } else if (state.movedMs != state.frames) {
      MarkUnmoved(urb, pipe);  // ended before its last millisecond moved
    }
  }
  state.phase = kDone;
  state.status = status;
  state.irpStatus = irpStatus;
  state.dueFrame = dueFrame;
}

// Takes a URB out of its pipe into the done list, with its final status written.
inline void SimulatedHostController::CompleteNow(Pipe& pipe, Urb* urb, int64_t now, DoneList& done) {
  if (urb == pipe.head) {
    UnlinkHead(pipe);
  } else {
    Unlink(pipe, urb);
  }
  urb->UrbHeader.Status = State(urb).status;
  Report(BusEvent::Complete, urb, &pipe, now);
  if (done.tail != nullptr) {
    State(done.tail).next = urb;
  } else {
    done.head = urb;
  }
  done.tail = urb;
  ++m_stats.completed;
}

void SimulatedHostController::CompleteAtNextFrame(Pipe& pipe, Urb* urb, int64_t now) {
  CompleteNow(pipe, urb, now, m_cancelled);
  m_cancelWaiting.store(true, std::memory_order_relaxed);
}

inline void SimulatedHostController::Deliver(DoneList& done) {
  Urb* urb = done.head;
  done = {};
  while (urb != nullptr) {
    // Read everything first: once completed, the URB belongs to the client again.
    Urb* next = State(urb).next;
    void* request = State(urb).request;
    const NTSTATUS status = State(urb).irpStatus;
    m_sink.CompleteRequest(request, status);
    urb = next;
  }
}

void SimulatedHostController::FinishAllQueued(Pipe& pipe, USBD_STATUS status, NTSTATUS irpStatus,
                                              uint32_t frame, int64_t now, DoneList& done) {
  while (Urb* urb = pipe.head) {
    // A transfer already finished keeps its own result; only the others fail.
    const bool finished = State(urb).phase == kDone;
    if (!finished) Finish(urb, status, irpStatus, frame);
    CompleteNow(pipe, urb, now, done);
    if (!finished && status == USBD_STATUS_CANCELED) ++m_stats.cancelled;
  }
}

bool SimulatedHostController::FaultOpen(uint32_t i, uint32_t frame) const {
  const Fault& fault = m_faults[i];
  if (uint32_t(frame - fault.frame) >= (fault.frames == 0 ? 1 : fault.frames)) return false;
  return fault.times == 0 || m_faultUses[i] < uint64_t(fault.skip) + fault.times;
}

void SimulatedHostController::NoteFaultKinds(uint32_t frame) {
  m_faultKinds = 0;
  for (uint32_t i = 0; i < m_faultCount; ++i) {
    if (FaultOpen(i, frame)) m_faultKinds |= 1u << uint32_t(m_faults[i].kind);
  }
  m_faultKindsFrame = frame;
  m_faultKindsValid = true;
}

const Fault* SimulatedHostController::FindFault(FaultKind kind, uint32_t frame, uint8_t endpoint,
                                                uint32_t packet) {
  if (m_faultKindsValid && frame == m_faultKindsFrame &&
      (m_faultKinds & (1u << uint32_t(kind))) == 0) {
    return nullptr;
  }
  for (uint32_t i = 0; i < m_faultCount; ++i) {
    const Fault& fault = m_faults[i];
    if (fault.kind != kind) continue;
    if (fault.endpoint != kAnyEndpoint && fault.endpoint != endpoint) continue;
    if (fault.packet != kAllPackets && packet != kAllPackets && fault.packet != packet) continue;
    if (!FaultOpen(i, frame)) continue;
    if (m_faultUses[i]++ < fault.skip) continue;
    return &fault;
  }
  return nullptr;
}

inline uint32_t SimulatedHostController::NextJitter() {
  if (m_options.isochJitterMs == 0) return 0;
  // xorshift32: a fixed sequence for a given seed, so jittered runs repeat exactly.
  uint32_t x = m_jitterState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  m_jitterState = x;
  return x % (m_options.isochJitterMs + 1);
}

inline void SimulatedHostController::Report(BusEvent::Kind kind, Urb* urb, const Pipe* pipe,
                                            int64_t now) {
  if (m_monitor != nullptr) [[unlikely]] ReportEvent(kind, urb, pipe, now);
}

void SimulatedHostController::ReportEvent(BusEvent::Kind kind, Urb* urb, const Pipe* pipe,
                                          int64_t now) {
  TransferState& state = State(urb);
  BusEvent event{};
  event.kind = kind;
  event.urbId = state.urbId;
  event.time100ns = now;
  event.busNumber = m_options.busNumber;
  event.deviceAddress = m_options.deviceAddress;
  event.status = urb->UrbHeader.Status;
  const bool submit = kind == BusEvent::Submit;
  if (pipe == nullptr || pipe == &m_pipes[0]) {
    const SetupPacket& setup = state.setup;
    const bool in = (setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN) != 0;
    const auto& transfer = urb->UrbControlTransfer;  // same layout for every control kind
    event.endpointAddress = in ? USB_ENDPOINT_DIRECTION_IN : 0;
    event.endpointType = USB_ENDPOINT_TYPE_CONTROL;
    event.hasSetup = true;
    event.setup = setup;
    event.transferFlags = in ? USBD_TRANSFER_DIRECTION_IN : 0;
    event.transferLength = submit ? setup.wLength : transfer.TransferBufferLength;
    if (in != submit) {
      event.data = static_cast<const uint8_t*>(transfer.TransferBuffer);
      event.dataLength = submit ? setup.wLength : transfer.TransferBufferLength;
    }
    m_monitor->OnBusEvent(event);
    return;
  }
  event.endpointAddress = pipe->endpointAddress;
  event.endpointType = pipe->type;
  event.interval = pipe->interval;
  const bool in = IsIn(pipe->endpointAddress);
  if (pipe->type == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
    const UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
    event.transferFlags = iso.TransferFlags;
    event.startFrame = iso.StartFrame;
    event.isoPackets = iso.IsoPacket;
    event.isoPacketCount = iso.NumberOfPackets;
    event.isoErrorCount = submit ? 0 : iso.ErrorCount;
    // The payload is logged at completion both ways (OUT bytes are read as each packet
    // goes out, so at submission they are not known yet): everything up to the end of the
    // furthest packet.
    uint32_t extent = 0;
    for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
      const IsoPacketDescriptor& packet = iso.IsoPacket[k];
      if (packet.Length != 0 && packet.Offset + packet.Length > extent) {
        extent = packet.Offset + packet.Length;
      }
    }
    event.transferLength = submit ? iso.TransferBufferLength : extent;
    if (!submit) {
      event.data = static_cast<const uint8_t*>(iso.TransferBuffer);
      event.dataLength = extent;
    }
  } else {
    const UrbBulkOrInterruptTransfer& bulk = urb->UrbBulkOrInterruptTransfer;
    event.transferFlags = bulk.TransferFlags;
    event.transferLength = bulk.TransferBufferLength;
    if (in != submit) {
      event.data = static_cast<const uint8_t*>(bulk.TransferBuffer);
      event.dataLength = bulk.TransferBufferLength;
    }
  }
  m_monitor->OnBusEvent(event);
}

void SimulatedHostController::ReportSetup(const SetupPacket& setup, uint32_t length,
                                          USBD_STATUS status, const uint8_t* data,
                                          int64_t now) {
  if (m_monitor == nullptr) return;
  BusEvent event{};
  event.urbId = m_nextUrbId++;
  event.time100ns = now;
  event.busNumber = m_options.busNumber;
  event.deviceAddress = m_options.deviceAddress;
  event.endpointType = USB_ENDPOINT_TYPE_CONTROL;
  event.endpointAddress = setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN;
  event.hasSetup = true;
  event.setup = setup;
  event.kind = BusEvent::Submit;
  event.transferLength = setup.wLength;
  m_monitor->OnBusEvent(event);
  event.kind = BusEvent::Complete;
  event.status = status;
  event.transferLength = length;
  event.data = data;
  event.dataLength = data != nullptr ? length : 0;
  m_monitor->OnBusEvent(event);
}

DeviceReply SimulatedHostController::DeviceControl(const SetupPacket& setup, uint8_t* data,
                                                   uint32_t frame) {
  DeviceReply reply = MatchFault(FaultKind::Stall, frame, 0) != nullptr
                          ? DeviceReply::Stall()
                          : m_device.ControlTransfer(setup, data);
  if (reply.nak) reply = DeviceReply::Error(USBD_STATUS_TIMEOUT);  // control pipes do not pend
  if (reply.length > setup.wLength) reply.length = setup.wLength;
  return reply;
}

// --- Submission ---------------------------------------------------------------------------

// A request refused at submission: it completes inside the call with this status.
NTSTATUS SimulatedHostController::FailRequest(Urb* urb, USBD_STATUS status) {
  urb->UrbHeader.Status = status;
  if (status == USBD_STATUS_INVALID_PARAMETER || status == USBD_STATUS_INVALID_PIPE_HANDLE ||
      status == USBD_STATUS_INVALID_URB_FUNCTION) {
    ++m_stats.invalidRequests;
  }
  return status == USBD_STATUS_DEVICE_GONE ? m_options.removalStatus
                                           : NtStatusFromUsbdStatus(status);
}

NTSTATUS SimulatedHostController::CompleteInCall(Urb* urb, USBD_STATUS status) {
  if (USBD_ERROR(status)) return FailRequest(urb, status);
  urb->UrbHeader.Status = status;
  return STATUS_SUCCESS;
}

NTSTATUS SimulatedHostController::FailIsochronous(Urb* urb, const Pipe& pipe,
                                                  USBD_STATUS status) {
  if (status == USBD_STATUS_BAD_START_FRAME) {
    ++m_stats.badStartFrames;
    UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
    for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
      iso.IsoPacket[k].Status = USBD_STATUS_ISO_NOT_ACCESSED_BY_HW;
      if (IsIn(pipe.endpointAddress)) iso.IsoPacket[k].Length = 0;
    }
    iso.ErrorCount = iso.NumberOfPackets;
  }
  return FailRequest(urb, status);
}

NTSTATUS SimulatedHostController::Submit(Urb* urb, void* request, int64_t now) {
  const uint32_t frame = FrameAt(now);
  NTSTATUS status;
  if (urb != nullptr && urb->UrbHeader.Length >= offsetof(UrbIsochTransfer, IsoPacket) &&
      urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) [[likely]] {
    // Nothing an isochronous submission does completes other requests: no done list.
    {
      kernel::SpinLockGuard guard(m_lock);
      status = SubmitIsochronousLocked(urb, request, frame, now);
    }
  } else {
    if (urb != nullptr && urb->UrbHeader.Length >= sizeof(UrbHeader) &&
        (urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION ||
         urb->UrbHeader.Function == URB_FUNCTION_SELECT_INTERFACE)) {
      kernel::AssertIrqlPassive("select configuration or interface");
    }
    DoneList done;
    {
      kernel::SpinLockGuard guard(m_lock);
      status = SubmitLocked(urb, request, frame, now, done);
    }
    Deliver(done);
  }
  if (status != STATUS_PENDING) m_sink.CompleteRequest(request, status);
  return status;
}

uint32_t SimulatedHostController::SubmitterHoldMs(const Urb* urb, int64_t now) {
  if (urb == nullptr || urb->UrbHeader.Length < offsetof(UrbIsochTransfer, IsoPacket) ||
      urb->UrbHeader.Function != URB_FUNCTION_ISOCH_TRANSFER) {
    return 0;
  }
  kernel::SpinLockGuard guard(m_lock);
  const Pipe* pipe = PipeFromHandle(urb->UrbIsochronousTransfer.PipeHandle);
  if (pipe == nullptr) return 0;
  const Fault* fault = MatchFault(FaultKind::HoldSubmitter, FrameAt(now), pipe->endpointAddress);
  return fault != nullptr && fault->value > 0 ? uint32_t(fault->value) : 0;
}

inline bool SimulatedHostController::NoteSubmission(uint32_t& frame) {
  ++m_stats.submitted;
  if (FrameDiff(frame, m_lastFrame) < 0) {
    // The submitter read the time before the frames the bus has run since: those are gone
    // for it too. A transfer queued for one of them would never move, and every later
    // transfer of its pipe would wait behind it.
    frame = m_lastFrame;
  } else if (m_queued.load(std::memory_order_relaxed) == 0) {
    m_lastFrame = frame;
  }
  return m_removed;
}

inline NTSTATUS SimulatedHostController::SubmitIsochronousLocked(Urb* urb, void* request,
                                                                 uint32_t frame, int64_t now) {
  if (NoteSubmission(frame)) [[unlikely]] return FailRequest(urb, USBD_STATUS_DEVICE_GONE);
  Pipe* pipe = PipeFromHandle(urb->UrbIsochronousTransfer.PipeHandle);
  if (pipe == nullptr || pipe->type != USB_ENDPOINT_TYPE_ISOCHRONOUS) [[unlikely]] {
    return FailRequest(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  }
  return QueueIsochronous(urb, request, *pipe, frame, now);
}

NTSTATUS SimulatedHostController::SubmitLocked(Urb* urb, void* request, uint32_t frame,
                                               int64_t now, DoneList& done) {
  if (urb == nullptr || urb->UrbHeader.Length < sizeof(UrbHeader)) {
    ++m_stats.invalidRequests;
    return STATUS_INVALID_PARAMETER;
  }
  const uint16_t function = urb->UrbHeader.Function;
  if (NoteSubmission(frame) && function != URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
    return FailRequest(urb, USBD_STATUS_DEVICE_GONE);
  }

  switch (function) {
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
      if (urb->UrbHeader.Length < sizeof(UrbGetCurrentFrameNumber)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      urb->UrbGetCurrentFrameNumber.FrameNumber = frame;
      return CompleteInCall(urb, USBD_STATUS_SUCCESS);
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return CompleteInCall(urb, SelectConfiguration(urb, frame, now));
    case URB_FUNCTION_SELECT_INTERFACE:
      return CompleteInCall(urb, SelectInterface(urb, frame, now));
    case URB_FUNCTION_ABORT_PIPE:
      return CompleteInCall(urb, AbortPipe(urb, frame, now, done));
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
    case URB_FUNCTION_SYNC_RESET_PIPE:
    case URB_FUNCTION_SYNC_CLEAR_STALL:
      return CompleteInCall(urb, ResetPipe(urb, frame, now));

    case URB_FUNCTION_ISOCH_TRANSFER:
      // Shorter than its fixed part (whole ones take SubmitIsochronousLocked).
      return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);

    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      if (urb->UrbHeader.Length < sizeof(UrbBulkOrInterruptTransfer)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      UrbBulkOrInterruptTransfer& bulk = urb->UrbBulkOrInterruptTransfer;
      Pipe* pipe = PipeFromHandle(bulk.PipeHandle);
      if (pipe == nullptr || (pipe->type != USB_ENDPOINT_TYPE_BULK &&
                              pipe->type != USB_ENDPOINT_TYPE_INTERRUPT)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PIPE_HANDLE);
      }
      if (bulk.TransferBuffer == nullptr && bulk.TransferBufferLength != 0) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      TransferState& state = State(urb);
      state = {};
      state.request = request;
      state.urbId = m_nextUrbId++;
      state.firstFrame = frame;
      state.pipeIndex = pipe->index;
      state.phase = MatchFault(FaultKind::NeverComplete, frame, pipe->endpointAddress) != nullptr
                        ? kHeld
                        : kQueued;
      urb->UrbHeader.Status = USBD_STATUS_PENDING;
      Report(BusEvent::Submit, urb, pipe, now);
      Enqueue(*pipe, urb, now);
      return STATUS_PENDING;
    }

    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT: {
      if (urb->UrbHeader.Length < sizeof(UrbControlDescriptorRequest)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      const UrbControlDescriptorRequest& r = urb->UrbControlDescriptorRequest;
      const uint8_t recipient = function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE
                                    ? USB_RECIPIENT_DEVICE
                                : function == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE
                                    ? USB_RECIPIENT_INTERFACE
                                    : USB_RECIPIENT_ENDPOINT;
      const SetupPacket setup{uint8_t(USB_REQUEST_TYPE_DIRECTION_IN | recipient),
                              USB_REQUEST_GET_DESCRIPTOR,
                              uint16_t(r.DescriptorType << 8 | r.Index), r.LanguageId,
                              uint16_t(r.TransferBufferLength > 0xFFFF ? 0xFFFF
                                                                       : r.TransferBufferLength)};
      return QueueControl(urb, request, setup, frame, now);
    }

    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_VENDOR_OTHER: {
      if (urb->UrbHeader.Length < sizeof(UrbControlVendorOrClassRequest)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      const UrbControlVendorOrClassRequest& r = urb->UrbControlVendorClassRequest;
      const bool vendor = function >= URB_FUNCTION_VENDOR_DEVICE &&
                          function <= URB_FUNCTION_VENDOR_ENDPOINT;
      const bool other = function == URB_FUNCTION_CLASS_OTHER ||
                         function == URB_FUNCTION_VENDOR_OTHER;
      const uint8_t recipient =
          other ? USB_RECIPIENT_OTHER
                : uint8_t((function - (vendor ? URB_FUNCTION_VENDOR_DEVICE
                                              : URB_FUNCTION_CLASS_DEVICE)));
      const uint8_t direction =
          (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) ? USB_REQUEST_TYPE_DIRECTION_IN : 0;
      const SetupPacket setup{
          uint8_t(direction | (vendor || function == URB_FUNCTION_VENDOR_OTHER
                                   ? USB_REQUEST_TYPE_VENDOR
                                   : USB_REQUEST_TYPE_CLASS) |
                  recipient | r.RequestTypeReservedBits),
          r.Request, r.Value, r.Index,
          uint16_t(r.TransferBufferLength > 0xFFFF ? 0xFFFF : r.TransferBufferLength)};
      return QueueControl(urb, request, setup, frame, now);
    }

    case URB_FUNCTION_CONTROL_TRANSFER: {
      if (urb->UrbHeader.Length < sizeof(UrbControlTransfer)) {
        return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      }
      const UrbControlTransfer& r = urb->UrbControlTransfer;
      if (r.PipeHandle != nullptr && (r.TransferFlags & USBD_DEFAULT_PIPE_TRANSFER) == 0) {
        return FailRequest(urb, USBD_STATUS_INVALID_PIPE_HANDLE);  // the device has no other control pipe
      }
      SetupPacket setup;
      std::memcpy(&setup, r.SetupPacket, sizeof setup);
      if (setup.wLength > r.TransferBufferLength) return FailRequest(urb, USBD_STATUS_INVALID_PARAMETER);
      return QueueControl(urb, request, setup, frame, now);
    }

    default:
      return FailRequest(urb, USBD_STATUS_INVALID_URB_FUNCTION);
  }
}

NTSTATUS SimulatedHostController::QueueControl(Urb* urb, void* request,
                                               const SetupPacket& setup, uint32_t frame,
                                               int64_t now) {
  const auto& transfer = urb->UrbControlTransfer;  // the data-stage fields share one layout
  if (transfer.TransferBuffer == nullptr && setup.wLength != 0) {
    urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
    ++m_stats.invalidRequests;
    return STATUS_INVALID_PARAMETER;
  }
  TransferState& state = State(urb);
  state = {};
  state.request = request;
  state.urbId = m_nextUrbId++;
  state.firstFrame = frame;
  state.setup = setup;
  state.pipeIndex = 0;
  state.dueFrame = frame + m_options.controlLatencyMs;
  state.phase = MatchFault(FaultKind::NeverComplete, frame, 0) != nullptr ? kHeld : kQueued;
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  Report(BusEvent::Submit, urb, nullptr, now);
  if (state.phase == kQueued && m_options.controlLatencyMs == 0) {
    ProcessControl(urb, frame);
    // Complete inline: the caller reports the status, the sink is called by Submit.
    urb->UrbHeader.Status = state.status;
    Report(BusEvent::Complete, urb, nullptr, now);
    ++m_stats.completed;
    return state.irpStatus;
  }
  Enqueue(m_pipes[0], urb, now);
  return STATUS_PENDING;
}

// Carries out a control request now; the result goes into the URB and its state.
void SimulatedHostController::ProcessControl(Urb* urb, uint32_t frame) {
  TransferState& state = State(urb);
  auto& transfer = urb->UrbControlTransfer;
  auto* data = static_cast<uint8_t*>(transfer.TransferBuffer);
  const SetupPacket& setup = state.setup;
  DeviceReply reply = DeviceControl(setup, data, frame);
  if (!reply.nak && USBD_SUCCESS(reply.status) &&
      setup.bRequest == USB_REQUEST_GET_DESCRIPTOR &&
      (setup.bmRequestType & USB_REQUEST_TYPE_MASK) == USB_REQUEST_TYPE_STANDARD) {
    if (const Fault* f = MatchFault(FaultKind::ShortDescriptor, frame, 0)) {
      reply.length = f->value >= 0 && uint32_t(f->value) < reply.length
                         ? reply.length - uint32_t(f->value)
                         : 0;
    }
    if (reply.length >= 2 && MatchFault(FaultKind::WrongDescriptorType, frame, 0) != nullptr) {
      data[1] = uint8_t(data[1] + 1);
    }
  }
  const bool in = (setup.bmRequestType & USB_REQUEST_TYPE_DIRECTION_IN) != 0;
  if (USBD_SUCCESS(reply.status)) transfer.TransferBufferLength = in ? reply.length : setup.wLength;
  Finish(urb, reply.status, NtStatusFromUsbdStatus(reply.status), frame);
}

inline NTSTATUS SimulatedHostController::QueueIsochronous(Urb* urb, void* request, Pipe& pipe,
                                                          uint32_t frame, int64_t now) {
  UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
  const uint32_t packets = iso.NumberOfPackets;
  const uint32_t maxPackets = m_highSpeed ? kMaxIsoPacketsHighSpeed : kMaxIsoPacketsFullSpeed;
  if (packets == 0 || packets > maxPackets || (packets & (pipe.packetsPerMs - 1)) != 0 ||
      urb->UrbHeader.Length < IsoUrbSize(packets) || iso.TransferBuffer == nullptr) [[unlikely]] {
    return FailIsochronous(urb, pipe, USBD_STATUS_INVALID_PARAMETER);
  }
  // Packet areas must lie inside the buffer; an OUT packet may not exceed the endpoint.
  // One pass without early exits or branches: every descriptor is read once.
  const uint32_t bufferBytes = iso.TransferBufferLength;
  const IsoPacketDescriptor* const descriptors = iso.IsoPacket;
  bool valid;
  if (pipe.in) {
    // Offsets that never go down, the last inside the buffer: every one is inside. The
    // 64-bit difference of two offsets has its high half set exactly when one goes down.
    uint64_t down = 0;
    uint32_t previous = 0;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < packets; ++k) {
      const uint32_t offset = descriptors[k].Offset;
      down |= uint64_t(offset) - previous;
      previous = offset;
    }
    valid = (down >> 32) == 0 && previous <= bufferBytes;
  } else {
    // Offset and end inside the buffer: the end, summed without overflow, is enough.
    uint64_t lastEnd = 0;
    uint32_t longest = 0;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < packets; ++k) {
      const IsoPacketDescriptor& p = descriptors[k];
      const uint64_t end = uint64_t(p.Offset) + p.Length;
      lastEnd = end > lastEnd ? end : lastEnd;
      longest = p.Length > longest ? p.Length : longest;
    }
    valid = lastEnd <= bufferBytes && longest <= pipe.maxPacketBytes;
  }
  if (!valid) [[unlikely]] return FailIsochronous(urb, pipe, USBD_STATUS_INVALID_PARAMETER);

  const uint32_t ms = packets >> pipe.packetsPerMsShift;
  uint32_t start;
  if (iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) {
    start = pipe.asapValid && FrameDiff(pipe.asapNextFrame, frame) > 0 ? pipe.asapNextFrame
                                                                         : frame + 1;
  } else {
    start = iso.StartFrame;
    const int32_t ahead = FrameDiff(start, frame);
    if (ahead <= 0 || uint32_t(ahead) > USBD_ISO_START_FRAME_RANGE) [[unlikely]] {
      return FailIsochronous(urb, pipe, USBD_STATUS_BAD_START_FRAME);
    }
  }
  iso.StartFrame = start;
  iso.ErrorCount = 0;
  pipe.asapValid = true;
  pipe.asapNextFrame = start + ms;

  TransferState& state = State(urb);
  state = {};
  state.request = request;
  state.urbId = m_nextUrbId++;
  state.firstFrame = start;
  state.frames = ms;
  state.pipeIndex = pipe.index;
  urb->UrbHeader.Status = USBD_STATUS_PENDING;
  if (m_options.isochCompleteInSubmit || m_faultCount != 0 || m_monitor != nullptr) [[unlikely]] {
    return QueueIsochronousWatched(urb, pipe, frame, now);
  }
  state.phase = kQueued;
  Enqueue(pipe, urb, now);
  return STATUS_PENDING;
}

// The rest of a submission when faults are scripted, a monitor watches or transfers complete
// inside the submit call.
NTSTATUS SimulatedHostController::QueueIsochronousWatched(Urb* urb, Pipe& pipe, uint32_t frame,
                                                          int64_t now) {
  TransferState& state = State(urb);
  const bool inline_ = m_options.isochCompleteInSubmit ||
                       MatchFault(FaultKind::CompleteInSubmit, frame, pipe.endpointAddress);
  state.phase = !inline_ && MatchFault(FaultKind::NeverComplete, frame, pipe.endpointAddress)
                    ? kHeld
                    : kQueued;
  // Each millisecond's packets get their results as they move; packets that never move get
  // theirs when the transfer ends early (Finish). A monitor reads the descriptors now.
  if (m_monitor != nullptr) MarkUnmoved(urb, pipe);
  Report(BusEvent::Submit, urb, &pipe, now);
  if (!inline_) {
    Enqueue(pipe, urb, now);
    return STATUS_PENDING;
  }
  // Carry the whole transfer out now, as if its frames had passed.
  for (uint32_t f = 0; f < state.frames; ++f) {
    MoveIsochronousPackets(pipe, urb, state.firstFrame + f);
  }
  urb->UrbHeader.Status = state.status;
  Report(BusEvent::Complete, urb, &pipe, now);
  ++m_stats.completed;
  return state.irpStatus;
}

// The packets of a queued transfer that have not moved: pending, and an IN packet carries
// nothing (whatever length the client left there must not survive into a transfer that ends
// before the packet moves, nor be logged as received bytes).
void SimulatedHostController::MarkUnmoved(Urb* urb, const Pipe& pipe) {
  UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
  const uint32_t first = uint32_t(State(urb).movedMs) << pipe.packetsPerMsShift;
  for (uint32_t k = first; k < iso.NumberOfPackets; ++k) {
    iso.IsoPacket[k].Status = USBD_STATUS_PENDING;
    if (pipe.in) iso.IsoPacket[k].Length = 0;
  }
}

// The room of IN packet `k`: up to the next packet's offset (the buffer's end for the URB's
// last packet), at most the endpoint's size.
static uint32_t InPacketRoom(const UrbIsochTransfer& iso, uint32_t k, uint32_t maxBytes) {
  const uint32_t next = k + 1 < iso.NumberOfPackets ? iso.IsoPacket[k + 1].Offset
                                                    : iso.TransferBufferLength;
  const uint32_t room = next - iso.IsoPacket[k].Offset;
  return room < maxBytes ? room : maxBytes;
}

// Moves the packets of `frame` of an isochronous URB; after its last frame the URB is done.
inline void SimulatedHostController::MoveIsochronousPackets(Pipe& pipe, Urb* urb, uint32_t frame) {
  TransferState& state = State(urb);
  UrbIsochTransfer& iso = urb->UrbIsochronousTransfer;
  const uint32_t ppm = pipe.packetsPerMs;
  const uint32_t msIndex = frame - state.firstFrame;
  const uint32_t base = msIndex << pipe.packetsPerMsShift;
  state.movedMs = uint16_t(msIndex + 1);
  // With no packet fault in this frame the millisecond's packets go to the device in one
  // call; otherwise one by one, each with its faults.
  constexpr uint32_t kPacketFaults = 1u << uint32_t(FaultKind::PacketError) |
                                     1u << uint32_t(FaultKind::ZeroLengthPacket) |
                                     1u << uint32_t(FaultKind::PacketLength);
  const bool faultFree = m_faultKindsValid && m_faultKindsFrame == frame &&
                         (m_faultKinds & kPacketFaults) == 0;
  // Bytes the millisecond's IN packets carried, summed as they are written.
  uint32_t received = 0;
  if (faultFree && ppm <= kMaxPacketsPerFrame) [[likely]] {
    auto* buffer = static_cast<uint8_t*>(iso.TransferBuffer);
    IsoPacketDescriptor* const packets = iso.IsoPacket + base;
    IsoPacketIo* const io = m_packetIo;
    const PacketTime first{frame, uint64_t(uint32_t(frame - m_attachFrame)), 0, ppm};
    if (pipe.in) {
      // The device answers every packet: the replies are its to write.
      const uint32_t maxBytes = pipe.maxPacketBytes;
      uint32_t offset = packets[0].Offset;
      for (uint32_t j = 0; j + 1 < ppm; ++j) {
        const uint32_t next = packets[j + 1].Offset;
        const uint32_t room = next - offset;
        io[j].data = buffer + offset;
        io[j].bytes = room < maxBytes ? room : maxBytes;
        offset = next;
      }
      io[ppm - 1].data = buffer + offset;
      io[ppm - 1].bytes = InPacketRoom(iso, base + ppm - 1, maxBytes);
      m_device.IsochronousInPackets(pipe.endpointAddress, first, io, ppm);
      // Every packet as if it succeeded, then the ones that did not (rare) put right.
      bool failed = false;
      for (uint32_t j = 0; j < ppm; ++j) {
        const DeviceReply& reply = io[j].reply;
        const uint32_t length = reply.length < io[j].bytes ? reply.length : io[j].bytes;
        packets[j].Length = length;
        packets[j].Status = USBD_STATUS_SUCCESS;
        received += length;
        failed |= reply.nak | USBD_ERROR(reply.status);
      }
      if (failed) [[unlikely]] received = NoteFailedInPackets(iso, packets, ppm);
    } else {
      // Lengths were checked against the pipe's packet size at submission.
      uint8_t* staged = m_outPackets;
      for (uint32_t j = 0; j < ppm; ++j) {
        const uint32_t length = packets[j].Length;
        io[j].data = ReadOutPacket(staged, buffer + packets[j].Offset, length);
        io[j].bytes = length;
        staged += length;
      }
      m_device.IsochronousOutPackets(pipe.endpointAddress, first, io, ppm);
      for (uint32_t j = 0; j < ppm; ++j) packets[j].Status = USBD_STATUS_SUCCESS;
    }
  } else {
    received = MovePacketsOneByOne(pipe, iso, frame, base);
  }
  if (msIndex + 1 < state.frames) return;

  // Last frame: the transfer is done.
  if (pipe.in) {
    // A one-millisecond transfer's bytes are this millisecond's.
    uint32_t total = received;
    if (state.frames != 1) {
      total = 0;
      for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) total += iso.IsoPacket[k].Length;
    }
    iso.TransferBufferLength = total;
  }
  const bool allFailed = iso.ErrorCount == iso.NumberOfPackets;
  const USBD_STATUS status = allFailed ? USBD_STATUS_ISOCH_REQUEST_FAILED : USBD_STATUS_SUCCESS;
  uint32_t due = frame + 1 + m_options.isochLatencyMs + NextJitter();
  if (const Fault* f = MatchFault(FaultKind::LateCompletion, frame, pipe.endpointAddress)) {
    due += f->value > 0 ? uint32_t(f->value) : 0;
  }
  Finish(urb, status, NtStatusFromUsbdStatus(status), due);
}

// IN packets the device did not answer with data: no bytes, their error, counted.
uint32_t SimulatedHostController::NoteFailedInPackets(UrbIsochTransfer& iso,
                                                      IsoPacketDescriptor* packets,
                                                      uint32_t count) {
  uint32_t received = 0;
  for (uint32_t j = 0; j < count; ++j) {
    const DeviceReply& reply = m_packetIo[j].reply;
    if (reply.nak || USBD_ERROR(reply.status)) {
      packets[j].Status = reply.nak ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW : reply.status;
      packets[j].Length = 0;
      ++iso.ErrorCount;
    }
    received += packets[j].Length;
  }
  return received;
}

uint32_t SimulatedHostController::MovePacketsOneByOne(const Pipe& pipe, UrbIsochTransfer& iso,
                                                      uint32_t frame, uint32_t base) {
  auto* buffer = static_cast<uint8_t*>(iso.TransferBuffer);
  const uint32_t ppm = pipe.packetsPerMs;
  const uint8_t ep = pipe.endpointAddress;
  uint32_t received = 0;
  for (uint32_t j = 0; j < ppm; ++j) {
    const uint32_t k = base + j;
    IsoPacketDescriptor& packet = iso.IsoPacket[k];
    const PacketTime when{frame, uint64_t(uint32_t(frame - m_attachFrame)), j, ppm};
    if (const Fault* f = MatchFault(FaultKind::PacketError, frame, ep, j)) {
      // The device keeps time through a packet the bus loses: an IN packet is produced and
      // thrown away, an OUT packet's time passes on the device without its data.
      if (pipe.in) {
        (void)m_device.IsochronousIn(ep, when, buffer + packet.Offset,
                                     InPacketRoom(iso, k, pipe.maxPacketBytes));
        packet.Length = 0;
      } else {
        m_device.IsochronousOutLost(ep, when, packet.Length);
      }
      packet.Status = f->status;
      ++iso.ErrorCount;
      continue;
    }
    if (!pipe.in) {
      uint8_t* data = ReadOutPacket(m_outPackets, buffer + packet.Offset, packet.Length);
      m_device.IsochronousOut(ep, when, data, packet.Length);
      packet.Status = USBD_STATUS_SUCCESS;
      continue;
    }
    const uint32_t capacity = InPacketRoom(iso, k, pipe.maxPacketBytes);
    const DeviceReply reply = m_device.IsochronousIn(ep, when, buffer + packet.Offset, capacity);
    if (reply.nak || USBD_ERROR(reply.status)) {
      packet.Status = reply.nak ? USBD_STATUS_ISO_NOT_ACCESSED_BY_HW : reply.status;
      packet.Length = 0;
      ++iso.ErrorCount;
      continue;
    }
    uint32_t length = reply.length < capacity ? reply.length : capacity;
    if (MatchFault(FaultKind::ZeroLengthPacket, frame, ep, j) != nullptr) length = 0;
    if (const Fault* f = MatchFault(FaultKind::PacketLength, frame, ep, j)) {
      const uint32_t wanted = f->value < 0 ? 0 : uint32_t(f->value);
      const uint32_t forced = wanted < capacity ? wanted : capacity;
      if (forced > length) std::memset(buffer + packet.Offset + length, 0, forced - length);
      length = forced;
    }
    packet.Length = length;
    packet.Status = USBD_STATUS_SUCCESS;
    received += length;
  }
  return received;
}

// --- Configuration -------------------------------------------------------------------------

// Fills an interface record (class triple, handle) and opens a pipe for each endpoint of the
// alternate setting at `descriptor`. The caller has checked that enough pipes are free.
void SimulatedHostController::OpenPipes(const ConfigurationDescriptor* config,
                                        const InterfaceDescriptor* descriptor,
                                        InterfaceInformation& info) {
  info.Class = descriptor->bInterfaceClass;
  info.SubClass = descriptor->bInterfaceSubClass;
  info.Protocol = descriptor->bInterfaceProtocol;
  info.InterfaceHandle = reinterpret_cast<InterfaceHandle>(
      uintptr_t(m_configurationGeneration) << 8 | (info.InterfaceNumber + 1u));
  const EndpointDescriptor* endpoints[kMaxEndpointsPerInterface];
  const uint32_t found = EndpointsOf(config, descriptor, endpoints, kMaxEndpointsPerInterface);
  for (uint32_t e = 0; e < found; ++e) {
    Pipe* pipe = nullptr;
    for (uint32_t i = 1; i < kMaxPipes && pipe == nullptr; ++i) {
      if (!m_pipes[i].open) pipe = &m_pipes[i];
    }
    const EndpointDescriptor& ep = *endpoints[e];
    const uint16_t generation = uint16_t(pipe->generation + 1);
    *pipe = {};
    pipe->open = true;
    pipe->generation = generation;
    pipe->endpointAddress = ep.bEndpointAddress;
    pipe->type = ep.bmAttributes & USB_ENDPOINT_TYPE_MASK;
    pipe->interfaceNumber = info.InterfaceNumber;
    pipe->interval = ep.bInterval;
    pipe->index = uint8_t(pipe - m_pipes);
    pipe->in = IsIn(ep.bEndpointAddress);
    pipe->maxPacketBytes = EndpointBytesPerInterval(ep.wMaxPacketSize);
    pipe->packetsPerMs = 1;
    if (m_highSpeed && (pipe->type == USB_ENDPOINT_TYPE_ISOCHRONOUS ||
                        pipe->type == USB_ENDPOINT_TYPE_INTERRUPT)) {
      // bInterval n: one transaction every 2^(n-1) microframes.
      const uint8_t interval = ep.bInterval == 0 ? 1 : ep.bInterval;
      pipe->packetsPerMs = interval <= 4 ? 8u >> (interval - 1) : 1;
    }
    pipe->packetsPerMsShift = uint8_t(std::countr_zero(pipe->packetsPerMs));
    PipeInformation& out = info.Pipes[e];
    out.MaximumPacketSize = uint16_t(pipe->maxPacketBytes);
    out.EndpointAddress = ep.bEndpointAddress;
    out.Interval = ep.bInterval;
    out.PipeType = static_cast<PipeType>(pipe->type);
    out.PipeHandle = HandleOf(*pipe);
  }
  NotePipeKinds();
}

void SimulatedHostController::NotePipeKinds() {
  m_isochronousOutPipes = m_isochronousInPipes = m_polledPipes = 0;
  for (uint32_t i = 1; i < kMaxPipes; ++i) {
    const Pipe& pipe = m_pipes[i];
    if (!pipe.open) continue;
    const uint32_t bit = 1u << i;
    if (pipe.type == USB_ENDPOINT_TYPE_ISOCHRONOUS) {
      (IsIn(pipe.endpointAddress) ? m_isochronousInPipes : m_isochronousOutPipes) |= bit;
    } else if (pipe.type == USB_ENDPOINT_TYPE_BULK || pipe.type == USB_ENDPOINT_TYPE_INTERRUPT) {
      m_polledPipes |= bit;
    }
  }
}

USBD_STATUS SimulatedHostController::SelectConfiguration(Urb* urb, uint32_t frame,
                                                         int64_t now) {
  const size_t headerBytes = offsetof(UrbSelectConfiguration, Interface);
  if (urb->UrbHeader.Length < headerBytes) return USBD_STATUS_INVALID_PARAMETER;
  const ConfigurationDescriptor* source = urb->UrbSelectConfiguration.ConfigurationDescriptor;

  // Every pipe of the current configuration must be idle: the client aborts them first.
  // Checked before anything changes, so a refused request leaves device and pipes as they were.
  for (uint32_t i = 1; i < kMaxPipes; ++i) {
    if (m_pipes[i].head != nullptr) return USBD_STATUS_ERROR_BUSY;
  }

  if (source == nullptr) {  // unconfigure
    const SetupPacket setup{0, USB_REQUEST_SET_CONFIGURATION, 0, 0, 0};
    const DeviceReply reply = DeviceControl(setup, nullptr, frame);
    ReportSetup(setup, 0, reply.status, nullptr, now);
    kernel::FreePool(m_configuration, kHostControllerTag);
    m_configuration = nullptr;
    m_configurationValue = 0;
    for (uint8_t& alternate : m_alternateSetting) alternate = 0xFF;
    for (uint32_t i = 1; i < kMaxPipes; ++i) m_pipes[i].open = false;
    NotePipeKinds();
    urb->UrbSelectConfiguration.ConfigurationHandle = nullptr;
    return USBD_STATUS_SUCCESS;
  }
  const uint16_t total = source->wTotalLength;
  if (source->bLength < sizeof(ConfigurationDescriptor) ||
      source->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      total < sizeof(ConfigurationDescriptor)) {
    return USBD_STATUS_INVALID_PARAMETER;  // the platform's "invalid configuration descriptor"
  }

  // Validate every interface record against the descriptors before changing anything.
  struct Selected {
    InterfaceInformation* info;
    const InterfaceDescriptor* descriptor;
  };
  Selected selected[kMaxInterfaces];
  uint32_t count = 0;
  uint32_t pipesNeeded = 0;
  for (InterfaceInformation* info = &urb->UrbSelectConfiguration.Interface;
       info != nullptr && count < kMaxInterfaces;
       info = NextInterfaceInformation(*urb, info)) {
    // The record, pipes included, must lie inside the URB: the pipes are written back.
    // (Later records are checked by the walk; the first one here.)
    const size_t offset = size_t(reinterpret_cast<uint8_t*>(info) - reinterpret_cast<uint8_t*>(urb));
    if (offset + offsetof(InterfaceInformation, Pipes) > urb->UrbHeader.Length ||
        offset + info->Length > urb->UrbHeader.Length ||
        info->Length < InterfaceInformationSize(info->NumberOfPipes)) {
      return USBD_STATUS_INVALID_PARAMETER;
    }
    const InterfaceDescriptor* descriptor = ParseConfigurationDescriptorEx(
        source, source, info->InterfaceNumber, info->AlternateSetting, kAnyValue, kAnyValue,
        kAnyValue);
    if (descriptor == nullptr || descriptor->bInterfaceNumber >= kMaxInterfaces) {
      return USBD_STATUS_INTERFACE_NOT_FOUND;
    }
    const EndpointDescriptor* endpoints[kMaxEndpointsPerInterface];
    const uint32_t found = EndpointsOf(source, descriptor, endpoints, kMaxEndpointsPerInterface);
    if (info->NumberOfPipes != found) return USBD_STATUS_INVALID_PARAMETER;
    pipesNeeded += found;
    selected[count++] = {info, descriptor};
  }
  if (count == 0 || pipesNeeded >= kMaxPipes) return USBD_STATUS_INVALID_PARAMETER;

  const SetupPacket setup{0, USB_REQUEST_SET_CONFIGURATION, source->bConfigurationValue, 0, 0};
  const DeviceReply reply = DeviceControl(setup, nullptr, frame);
  ReportSetup(setup, 0, reply.status, nullptr, now);
  if (USBD_ERROR(reply.status)) return USBD_STATUS_SET_CONFIG_FAILED;

  auto* copy = static_cast<uint8_t*>(kernel::AllocatePool(total, kHostControllerTag));
  if (copy == nullptr) return USBD_STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(copy, source, total);
  kernel::FreePool(m_configuration, kHostControllerTag);
  m_configuration = copy;
  m_configurationValue = source->bConfigurationValue;
  ++m_configurationGeneration;
  for (uint8_t& alternate : m_alternateSetting) alternate = 0xFF;
  for (uint32_t i = 1; i < kMaxPipes; ++i) m_pipes[i].open = false;
  NotePipeKinds();

  const auto* config = reinterpret_cast<const ConfigurationDescriptor*>(copy);
  for (uint32_t s = 0; s < count; ++s) {
    InterfaceInformation& info = *selected[s].info;
    // Re-find the descriptor in our copy: the client's buffer is not ours to keep.
    const InterfaceDescriptor* descriptor = ParseConfigurationDescriptorEx(
        config, config, info.InterfaceNumber, info.AlternateSetting, kAnyValue, kAnyValue,
        kAnyValue);
    m_alternateSetting[info.InterfaceNumber] = info.AlternateSetting;
    if (info.AlternateSetting != 0) {
      const SetupPacket set{USB_RECIPIENT_INTERFACE, USB_REQUEST_SET_INTERFACE,
                            info.AlternateSetting, info.InterfaceNumber, 0};
      const DeviceReply r = DeviceControl(set, nullptr, frame);
      ReportSetup(set, 0, r.status, nullptr, now);
    }
    OpenPipes(config, descriptor, info);
  }
  urb->UrbSelectConfiguration.ConfigurationHandle = reinterpret_cast<ConfigurationHandle>(
      uintptr_t(m_configurationGeneration) << 8 | 0xC0);
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimulatedHostController::SelectInterface(Urb* urb, uint32_t frame, int64_t now) {
  if (urb->UrbHeader.Length < SelectInterfaceUrbSize(0)) return USBD_STATUS_INVALID_PARAMETER;
  UrbSelectInterface& select = urb->UrbSelectInterface;
  if (m_configuration == nullptr ||
      select.ConfigurationHandle !=
          reinterpret_cast<ConfigurationHandle>(uintptr_t(m_configurationGeneration) << 8 |
                                                0xC0)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  InterfaceInformation& info = select.Interface;
  if (urb->UrbHeader.Length < SelectInterfaceUrbSize(info.NumberOfPipes) ||
      info.Length < InterfaceInformationSize(info.NumberOfPipes)) {
    return USBD_STATUS_INVALID_PARAMETER;
  }
  const auto* config = reinterpret_cast<const ConfigurationDescriptor*>(m_configuration);
  const InterfaceDescriptor* descriptor = ParseConfigurationDescriptorEx(
      config, config, info.InterfaceNumber, info.AlternateSetting, kAnyValue, kAnyValue,
      kAnyValue);
  if (descriptor == nullptr || info.InterfaceNumber >= kMaxInterfaces ||
      m_alternateSetting[info.InterfaceNumber] == 0xFF) {
    return USBD_STATUS_INTERFACE_NOT_FOUND;
  }
  const EndpointDescriptor* endpoints[kMaxEndpointsPerInterface];
  const uint32_t found = EndpointsOf(config, descriptor, endpoints, kMaxEndpointsPerInterface);
  if (info.NumberOfPipes != found) return USBD_STATUS_INVALID_PARAMETER;
  uint32_t free = 0;
  for (uint32_t i = 1; i < kMaxPipes; ++i) {
    const Pipe& pipe = m_pipes[i];
    if (!pipe.open || pipe.interfaceNumber == info.InterfaceNumber) {
      if (pipe.open && pipe.head != nullptr) return USBD_STATUS_ERROR_BUSY;
      ++free;
    }
  }
  if (found > free) return USBD_STATUS_INSUFFICIENT_RESOURCES;

  const SetupPacket setup{USB_RECIPIENT_INTERFACE, USB_REQUEST_SET_INTERFACE,
                          info.AlternateSetting, info.InterfaceNumber, 0};
  const DeviceReply reply = DeviceControl(setup, nullptr, frame);
  ReportSetup(setup, 0, reply.status, nullptr, now);
  if (USBD_ERROR(reply.status)) return reply.status;

  for (uint32_t i = 1; i < kMaxPipes; ++i) {
    if (m_pipes[i].open && m_pipes[i].interfaceNumber == info.InterfaceNumber) {
      m_pipes[i].open = false;
    }
  }
  NotePipeKinds();
  m_alternateSetting[info.InterfaceNumber] = info.AlternateSetting;
  OpenPipes(config, descriptor, info);
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimulatedHostController::AbortPipe(Urb* urb, uint32_t frame, int64_t now,
                                               DoneList& done) {
  if (urb->UrbHeader.Length < sizeof(UrbPipeRequest)) return USBD_STATUS_INVALID_PARAMETER;
  Pipe* pipe = PipeFromHandle(urb->UrbPipeRequest.PipeHandle);
  if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
  FinishAllQueued(*pipe, USBD_STATUS_CANCELED, STATUS_CANCELLED, frame, now, done);
  pipe->asapValid = false;
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS SimulatedHostController::ResetPipe(Urb* urb, uint32_t frame, int64_t now) {
  if (urb->UrbHeader.Length < sizeof(UrbPipeRequest)) return USBD_STATUS_INVALID_PARAMETER;
  Pipe* pipe = PipeFromHandle(urb->UrbPipeRequest.PipeHandle);
  if (pipe == nullptr) return USBD_STATUS_INVALID_PIPE_HANDLE;
  if (pipe->head != nullptr) return USBD_STATUS_ERROR_BUSY;
  const uint16_t function = urb->UrbHeader.Function;
  if (function != URB_FUNCTION_SYNC_CLEAR_STALL) pipe->asapValid = false;
  if (function != URB_FUNCTION_SYNC_RESET_PIPE) {
    pipe->halted = false;
    if (pipe->type != USB_ENDPOINT_TYPE_ISOCHRONOUS) {
      const SetupPacket setup{USB_RECIPIENT_ENDPOINT, USB_REQUEST_CLEAR_FEATURE,
                              USB_FEATURE_ENDPOINT_STALL, pipe->endpointAddress, 0};
      const DeviceReply reply = DeviceControl(setup, nullptr, frame);
      ReportSetup(setup, 0, reply.status, nullptr, now);
    }
  }
  return USBD_STATUS_SUCCESS;
}

// --- Frames --------------------------------------------------------------------------------

bool SimulatedHostController::HasPendingWork() const {
  kernel::SpinLockGuard guard(m_lock);
  return WorkPending();
}

bool SimulatedHostController::RunFrames(int64_t now) {
  const uint32_t current = FrameAt(now);  // the epoch and the attach frame are constants
  for (;;) {
    DoneList done;
    uint32_t frame;
    {
      kernel::SpinLockGuard guard(m_lock);
      if (FrameDiff(current, m_lastFrame) <= 0) return WorkPending();
      frame = m_lastFrame + 1;
      m_lastFrame = frame;
      if (WorkPending()) ProcessFrame(frame, now, done);
    }
    // Each frame's completions go out before the next frame is processed.
    Deliver(done);
    // Once the current frame is done no other is due (a submission on an idle bus moves the
    // last frame to the current one at most), so the lock is not taken again to find that.
    if (frame == current) return WorkPending();
  }
}

void SimulatedHostController::TakeCancelled(DoneList& done) {
  if (m_cancelled.head == nullptr) return;
  if (done.tail != nullptr) {
    State(done.tail).next = m_cancelled.head;
  } else {
    done.head = m_cancelled.head;
  }
  done.tail = m_cancelled.tail;
  m_cancelled = {};
  m_cancelWaiting.store(false, std::memory_order_relaxed);
}

void SimulatedHostController::ProcessFrame(uint32_t frame, int64_t now, DoneList& done) {
  TakeCancelled(done);  // requests cancelled since the last frame
  NoteFaultKinds(frame);
  if (!m_removed && MatchFault(FaultKind::Removal, frame, kAnyEndpoint) != nullptr) {
    RemoveLocked(now, done);
    return;
  }
  if (m_removed) return;
  for (uint32_t i = 0; i < m_faultCount; ++i) {
    const Fault& fault = m_faults[i];
    if (fault.kind != FaultKind::Stall || fault.frame != frame || fault.endpoint == 0) continue;
    for (uint32_t p = 1; p < kMaxPipes; ++p) {
      Pipe& pipe = m_pipes[p];
      if (pipe.open && (fault.endpoint == kAnyEndpoint || fault.endpoint == pipe.endpointAddress)) {
        pipe.halted = true;
      }
    }
  }

  m_device.OnFrame(frame, uint64_t(uint32_t(frame - m_attachFrame)));

  // Isochronous packets of this frame: OUT pipes first, then IN.
  // Only pipes with queued URBs have anything to do in a frame.
  for (const uint32_t kind : {m_isochronousOutPipes, m_isochronousInPipes}) {
    for (uint32_t busy = m_busyPipes & kind; busy != 0; busy &= busy - 1) {
      Pipe& pipe = m_pipes[std::countr_zero(busy)];
      if (pipe.halted) {
        FinishAllQueued(pipe, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, frame, now, done);
        continue;
      }
      // Done and held URBs ahead of the first with packets left are skipped once for all.
      Urb* urb = pipe.scanFrom;
      while (urb != nullptr && State(urb).phase != kQueued) urb = State(urb).next;
      pipe.scanFrom = urb;
      for (; urb != nullptr; urb = State(urb).next) {
        const TransferState& state = State(urb);
        if (state.phase != kQueued) continue;
        if (uint32_t(frame - state.firstFrame) < state.frames) {
          MoveIsochronousPackets(pipe, urb, frame);
          if (pipe.ordered) break;  // the next window starts after this one
        } else if (pipe.ordered && FrameDiff(state.firstFrame, frame) > 0) {
          break;  // this and every later URB start after this frame
        }
      }
    }
  }

  // Control requests due now, then bulk and interrupt pipes.
  Pipe& control = m_pipes[0];
  for (Urb* urb = control.head; urb != nullptr; urb = State(urb).next) {
    TransferState& state = State(urb);
    if (state.phase == kQueued && FrameDiff(frame, state.dueFrame) >= 0) {
      ProcessControl(urb, frame);
    }
  }
  for (uint32_t busy = m_busyPipes & m_polledPipes; busy != 0; busy &= busy - 1) {
    ProcessBulk(m_pipes[std::countr_zero(busy)], frame);
  }

  for (uint32_t busy = m_busyPipes; busy != 0; busy &= busy - 1) {
    CollectDue(m_pipes[std::countr_zero(busy)], frame, now, done);
  }
}

inline void SimulatedHostController::ProcessBulk(Pipe& pipe, uint32_t frame) {
  if (pipe.halted) {
    for (Urb* urb = pipe.head; urb != nullptr; urb = State(urb).next) {
      if (State(urb).phase == kDone) continue;  // finished before the halt
      Finish(urb, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, frame);
    }
    return;
  }
  const bool in = IsIn(pipe.endpointAddress);
  for (Urb* urb = pipe.head; urb != nullptr; urb = State(urb).next) {
    TransferState& state = State(urb);
    if (state.phase != kQueued) continue;  // held transfers keep their place, move nothing
    UrbBulkOrInterruptTransfer& bulk = urb->UrbBulkOrInterruptTransfer;
    auto* buffer = static_cast<uint8_t*>(bulk.TransferBuffer);
    const DeviceReply reply =
        in ? m_device.BulkIn(pipe.endpointAddress, frame, buffer, bulk.TransferBufferLength)
           : m_device.BulkOut(pipe.endpointAddress, frame, buffer, bulk.TransferBufferLength);
    if (reply.nak) return;  // later transfers wait behind this one
    if (USBD_ERROR(reply.status)) {
      if (reply.status == USBD_STATUS_STALL_PID) pipe.halted = true;
      Finish(urb, reply.status, NtStatusFromUsbdStatus(reply.status), frame);
      continue;
    }
    if (in) {
      bulk.TransferBufferLength =
          reply.length < bulk.TransferBufferLength ? reply.length : bulk.TransferBufferLength;
    }
    const uint32_t due = in ? frame : frame + m_options.bulkOutDelayMs;
    Finish(urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS, due);
  }
}

inline void SimulatedHostController::CollectDue(Pipe& pipe, uint32_t frame, int64_t now,
                                         DoneList& done) {
  while (Urb* urb = pipe.head) {
    TransferState& state = State(urb);
    if (state.phase != kDone || FrameDiff(frame, state.dueFrame) < 0) return;
    CompleteNow(pipe, urb, now, done);
  }
}

// --- Cancel, removal, reset ----------------------------------------------------------------

bool SimulatedHostController::Cancel(void* request, int64_t now, void (*detached)(void*),
                                     void* context) {
  DoneList done;
  bool found = false;
  {
    kernel::SpinLockGuard guard(m_lock);
    for (uint32_t p = 0; p < kMaxPipes && !found; ++p) {
      Pipe& pipe = m_pipes[p];
      for (Urb* urb = pipe.head; urb != nullptr; urb = State(urb).next) {
        if (State(urb).request != request) continue;
        found = true;
        // A transfer the bus has finished (its data moved) keeps its result: cancelling it
        // now would tell the client that bytes the device took or sent never moved. It
        // completes at its turn, as any finished transfer does.
        if (State(urb).phase == kDone) break;
        Finish(urb, USBD_STATUS_CANCELED, STATUS_CANCELLED, FrameAt(now));
        ++m_stats.cancelled;
        if (m_options.cancelCompletesInCall) {
          CompleteNow(pipe, urb, now, done);
        } else {
          CompleteAtNextFrame(pipe, urb, now);
        }
        break;
      }
    }
  }
  if (detached != nullptr) detached(context);
  Deliver(done);
  return found;
}

void SimulatedHostController::RemoveLocked(int64_t now, DoneList& done) {
  m_removed = true;
  // Cancelled requests still waiting for a frame complete now too: the owner of a removed
  // device stops running frames once nothing is queued.
  TakeCancelled(done);
  const uint32_t frame = FrameAt(now);
  for (Pipe& pipe : m_pipes) {
    FinishAllQueued(pipe, USBD_STATUS_DEVICE_GONE, m_options.removalStatus, frame, now, done);
  }
}

void SimulatedHostController::RemoveDevice(int64_t now) {
  DoneList done;
  {
    kernel::SpinLockGuard guard(m_lock);
    if (!m_removed) RemoveLocked(now, done);
  }
  Deliver(done);
}

bool SimulatedHostController::IsDeviceRemoved() const {
  kernel::SpinLockGuard guard(m_lock);
  return m_removed;
}

NTSTATUS SimulatedHostController::ResetPort(bool cycle, int64_t now) {
  DoneList done;
  NTSTATUS status = STATUS_SUCCESS;
  {
    kernel::SpinLockGuard guard(m_lock);
    if (m_removed) {
      status = m_options.removalStatus;
    } else {
      cycle ? ++m_stats.portCycles : ++m_stats.portResets;
      const uint32_t frame = FrameAt(now);
      for (uint32_t p = 0; p < kMaxPipes; ++p) {
        FinishAllQueued(m_pipes[p], USBD_STATUS_CANCELED, STATUS_CANCELLED, frame, now, done);
        m_pipes[p].halted = false;
        m_pipes[p].asapValid = false;
      }
      m_device.OnBusReset();
      // The stack restores what the client had selected.
      if (m_configuration != nullptr) {
        const SetupPacket set{0, USB_REQUEST_SET_CONFIGURATION, m_configurationValue, 0, 0};
        ReportSetup(set, 0, DeviceControl(set, nullptr, frame).status, nullptr, now);
        for (uint32_t i = 0; i < kMaxInterfaces; ++i) {
          if (m_alternateSetting[i] == 0xFF || m_alternateSetting[i] == 0) continue;
          const SetupPacket alt{USB_RECIPIENT_INTERFACE, USB_REQUEST_SET_INTERFACE,
                                m_alternateSetting[i], uint16_t(i), 0};
          ReportSetup(alt, 0, DeviceControl(alt, nullptr, frame).status, nullptr, now);
        }
      }
    }
  }
  Deliver(done);
  return status;
}

NTSTATUS SimulatedHostController::GetTopologyAddress(TopologyAddress* address) const {
  if (address == nullptr) return STATUS_INVALID_PARAMETER;
  kernel::SpinLockGuard guard(m_lock);
  if (m_removed) return m_options.removalStatus;
  *address = m_options.topology;
  return STATUS_SUCCESS;
}

// --- Settings ------------------------------------------------------------------------------

bool SimulatedHostController::AddFault(const Fault& fault) {
  kernel::SpinLockGuard guard(m_lock);
  if (m_faultCount == kMaxFaults) return false;
  m_faultUses[m_faultCount] = 0;
  m_faults[m_faultCount++] = fault;
  m_faultKindsValid = false;
  return true;
}

void SimulatedHostController::ClearFaults() {
  kernel::SpinLockGuard guard(m_lock);
  m_faultCount = 0;
  m_faultKindsValid = false;
}

void SimulatedHostController::SetOptions(const HostControllerOptions& options) {
  kernel::SpinLockGuard guard(m_lock);
  const uint32_t startFrame = m_options.startFrame;
  m_options = options;
  m_options.startFrame = startFrame;
  m_jitterState = options.jitterSeed != 0 ? options.jitterSeed : 1;
}

void SimulatedHostController::SetMonitor(IBusMonitor* monitor) {
  kernel::SpinLockGuard guard(m_lock);
  m_monitor = monitor;
}

HostControllerStats SimulatedHostController::Stats() const {
  kernel::SpinLockGuard guard(m_lock);
  return m_stats;
}

}  // namespace usb
