// IsoRing.cpp: the isochronous request rings of USBTransport: start, the master, companion
// and feedback completions with their bookkeeping, and stop; and the ring arithmetic of
// IsoRing.h.
//
// Completion routines run at DISPATCH_LEVEL (or inside the submission that sent them) and
// follow one order: filter terminal statuses, decide under the slot lock, move bytes
// outside it, re-check the streaming flag, resubmit, and give back the remove lock last.
// They never allocate, wait or log: every request, IRP and URB is made by Start and reused
// on every pass.
//
// Lifetimes: a request is in flight from its first submission to the completion that
// retires it; the pipe's outstanding count says how many are, and its event is set when that
// count drops to 0. The completion's last touch of the request and its pipe comes after that
// count only through the references that keep both alive (IsoRequest::references, and the
// reference every request holds on its pipe), so a stopper that sees the count at 0 may give
// the ring up at once. Stop cancels the requests of every ring, waits for the rings to drain
// (aborting a pipe that has not drained in 5 s) and gives up the requests; one that the bus
// still holds is freed by the completion that retires it. IRPs live as long as their
// requests, so Stop may cancel any of them at any time.
#include "cadrel/engine/IsoRing.h"

#include <cstring>
#include <utility>

#include "cadrel/engine/USBTransport.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/Time.h"

namespace cadrel {

// =============================================================================================
// Ring arithmetic
// =============================================================================================

RingGeometry SizeRing(int32_t latencyMs, uint32_t framesPerMs, uint32_t requestLengthFrames) {
  const uint32_t latency = latencyMs <= 0 ? kDefaultLatencyMs : uint32_t(latencyMs);
  const uint64_t perMs = framesPerMs == 0 ? 1 : framesPerMs;
  const uint64_t span = latency < 8 ? latency + 7 : kMaxRingRequests;
  // Halve the request until at least two requests fit the span.
  uint64_t frames = 2 * uint64_t(requestLengthFrames);
  uint64_t ring;
  do {
    frames /= 2;
    ring = span / (frames / perMs + 1);
  } while (ring < 2);
  RingGeometry geometry;
  geometry.latencyMs = latency;
  geometry.packetsPerRequest = uint32_t(frames / perMs + 1);
  geometry.ringSize = uint32_t(ring);
  geometry.framesPerRequest = uint32_t(frames / perMs != 0 ? frames : perMs);
  return geometry;
}

void ImplicitFeedbackHistory::Clear() {
  m_written = m_read = 0;
  m_windowSum = 0;
  m_windowCount = 0;
}

void ImplicitFeedbackHistory::Record(uint16_t frames) {
  m_entries[m_written % kEntries] = frames;
  ++m_written;
  m_windowSum += frames;
  if (m_windowCount < kWindowEntries) {
    ++m_windowCount;
  } else {
    // The entry 1023 places back leaves the window; the ring of 1024 still holds it.
    m_windowSum -= m_entries[(m_written - 1 - kWindowEntries) % kEntries];
  }
}

void RatePlan::Reset(uint32_t nominal) {
  nominalRateHz = measuredRateHz = nominal;
  remainder = nominal % 1000;
  fraction = 0;
  carry = 0;
}

void RatePlan::SetMeasured(uint32_t measured, uint32_t thousandths) {
  measuredRateHz = measured;
  remainder = thousandths % 1000;
}

uint32_t RatePlan::NextFrames() {
  uint32_t frames = measuredRateHz / 1000;
  fraction += remainder;
  if (fraction >= 1000) {
    fraction -= 1000;
    ++frames;
  }
  return frames;
}

uint32_t RatePlan::SilenceFrames() {
  uint32_t frames = nominalRateHz / 1000;
  fraction += remainder;
  if (fraction >= 1000) {
    fraction -= 1000;
    ++frames;
  }
  return frames;
}

void RatePlan::FollowDevice(uint32_t& deviceCarry, uint32_t frames) const {
  const int64_t share = nominalRateHz / 1000;
  const int64_t next =
      int64_t(deviceCarry) + nominalRateHz % 1000 - 1000 * (int64_t(frames) - share);
  deviceCarry = uint32_t(next < 0 ? 0 : next > 999 ? 999 : next);
}

void RatePlan::SkipDevice(uint32_t& deviceCarry, int32_t milliseconds) const {
  // The carry repeats every 1000 milliseconds: back by k is on by 1000 - k % 1000.
  const int64_t cycle = (int64_t(milliseconds) % 1000 + 1000) % 1000;
  const uint64_t moved = uint64_t(cycle) * (nominalRateHz % 1000);
  deviceCarry = uint32_t((deviceCarry + moved) % 1000);
}

uint32_t RatePlan::LostFrames(uint32_t& deviceCarry) const {
  uint32_t frames = nominalRateHz / 1000;
  deviceCarry += nominalRateHz % 1000;
  if (deviceCarry >= 1000) {
    deviceCarry -= 1000;
    ++frames;
  }
  return frames;
}

uint32_t PlanSlot(RatePlan& rate, ImplicitFeedbackHistory* history, uint32_t packetsPerRequest,
                  uint32_t framesPerRequest, SlotPlan& plan, uint32_t maxPackets) {
  plan.packetCount = 0;
  plan.frames = 0;
  if (maxPackets > kMaxSlotPackets) maxPackets = kMaxSlotPackets;
  if (maxPackets == 0) maxPackets = 1;
  while (plan.packetCount < maxPackets) {
    uint32_t frames;
    if (history != nullptr && history->HasUnread()) {
      frames = history->TakeNext();
      if (frames == 0) frames = rate.measuredRateHz / 1000;
    } else {
      frames = rate.NextFrames();
    }
    plan.packetFrames[plan.packetCount++] = uint16_t(frames);
    plan.frames += frames;
    if (packetsPerRequest <= 1) break;
    if (rate.carry + plan.frames >= framesPerRequest) {
      rate.carry = rate.carry + plan.frames - framesPerRequest;
      break;
    }
  }
  return plan.packetCount;
}

bool ParseFeedbackValue(const uint8_t* bytes, uint32_t length, uint32_t nominalRateHz,
                        FeedbackRate& rate) {
  uint64_t measured;
  if (length == 3) {
    // 10.14 frames per 1 ms frame.
    const uint32_t value = usb::ReadLe24(bytes);
    measured = uint64_t(value >> 14) * 1000 + (value & 0x3FFF) * 1000 / 16384;
  } else if (length == 4) {
    // 16.16 frames per 125 us microframe.
    const uint32_t value = usb::ReadLe32(bytes);
    measured = uint64_t(value >> 16) * 8000 + uint64_t(value & 0xFFFF) * 8000 / 65536;
  } else {
    return false;
  }
  // The whole value, not only its integer part, must lie within 96% and 105% of the
  // nominal rate: at high speed the integer part alone (5 or 6 frames per microframe at
  // 48 kHz) would let 40000 Hz through.
  const uint64_t nominal = nominalRateHz;
  if (measured * 100 < nominal * 96 || measured * 100 > nominal * 105) return false;
  rate.measuredRateHz = uint32_t(measured);
  rate.remainder = rate.measuredRateHz % 1000;
  return true;
}

void LatencyTracker::Reset() {
  latencyOffset = -1;
  windowAccumulator = -kStartDelayMs;
  windowMaximum = 1;
}

int64_t LatencyTracker::WarmUp(int32_t lateness, uint32_t ringFrames) {
  largest = smallest = lateness;
  if (latencyInUse < 1) latencyInUse = lateness;
  const int64_t reach = lateness < 1 ? 1 : lateness > 1 ? int64_t(lateness) + ringFrames : 1;
  latencyOffset = reach - 1;
  return latencyOffset;
}

void LatencyTracker::Observe(int32_t lateness) {
  if (lateness > largest) largest = lateness;
  if (lateness < smallest) smallest = lateness;
}

bool LatencyTracker::Track(int32_t lateness, uint32_t milliseconds, bool master) {
  bool raised = false;
  if (master) windowAccumulator += milliseconds;
  if (windowAccumulator >= 0) {
    if (lateness > latencyInUse) {
      latencyInUse = lateness;
      raised = true;
      windowMaximum = 1;
      windowAccumulator = 0;
    } else {
      if (lateness > windowMaximum) windowMaximum = lateness;
      if (windowAccumulator >= kFallWindowMs) {
        if (windowMaximum < latencyInUse && windowMaximum > 0) latencyInUse = windowMaximum;
        windowMaximum = 1;
        windowAccumulator = 0;
      }
    }
  }
  latencyOffset = lateness;
  return raised;
}

namespace {

// Moves `length` bytes from `from` down to `to` (to < from, the ranges may overlap). A
// packet of 16 to 64 bytes (a high-speed microframe of a few frames) moves in registers: all
// of it is loaded before any of it is stored, so the overlap does no harm, and the call and
// what it saves and restores are spared.
inline void MoveDown(uint8_t* to, const uint8_t* from, uint32_t length) {
  struct Block {
    uint8_t bytes[16];
  };
  Block a, b, c, d;
  if (length - 16 <= 16) {
    memcpy(&a, from, 16);
    memcpy(&b, from + length - 16, 16);
    memcpy(to, &a, 16);
    memcpy(to + length - 16, &b, 16);
  } else if (length - 33 <= 31) {
    memcpy(&a, from, 16);
    memcpy(&b, from + 16, 16);
    memcpy(&c, from + length - 32, 16);
    memcpy(&d, from + length - 16, 16);
    memcpy(to, &a, 16);
    memcpy(to + 16, &b, 16);
    memcpy(to + length - 32, &c, 16);
    memcpy(to + length - 16, &d, 16);
  } else {
    memmove(to, from, length);
  }
}

// The common case of a one-millisecond capture transfer: each packet, as long as it is good
// (no error, 1 to maxPacketBytes bytes of whole frames, at the offset the transport gave it,
// which lies inside the buffer), is checked and moved down behind the ones before it in one
// pass. Returns how many packets it took (ppm when all were good), *bytes their bytes. The
// packet it stopped at and those after it are untouched (each packet moves down within its
// own room or below), so the caller's walk goes on from there as if it had done the rest.
uint32_t CompactGoodPackets(const usb::UrbIsochTransfer& urb, uint32_t ppm, uint32_t bufferBytes,
                            uint32_t frameBytes, uint32_t maxPacketBytes, uint8_t* buffer,
                            uint32_t* bytes) {
  *bytes = 0;
  if (frameBytes == 0 || uint64_t(ppm) * maxPacketBytes > bufferBytes) return 0;
  const usb::IsoPacketDescriptor* const packets = urb.IsoPacket;
  uint32_t position = 0;
  uint32_t j = 0;
  for (uint32_t room = 0; j < ppm; ++j, room += maxPacketBytes) {
    const usb::IsoPacketDescriptor& packet = packets[j];
    const uint32_t length = packet.Length;
    if (USBD_ERROR(packet.Status) | (packet.Offset != room) | (length - 1 >= maxPacketBytes) |
        (length % frameBytes != 0)) [[unlikely]] {
      break;
    }
    if (room != position) MoveDown(buffer + position, buffer + room, length);
    position += length;
  }
  *bytes = position;
  return j;
}

// The walk of ScanCapture; with compactInto (the transfer buffer) and a transfer of one
// millisecond, each packet of a millisecond still good is moved down behind the ones before
// it as it is read (a millisecond never starts past its packets' room, so nothing unread is
// overwritten).
void ScanPackets(const usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                 uint32_t frameBytes, uint32_t maxPacketBytes, uint8_t* compactInto,
                 CaptureScan& scan) {
  scan.anyError = scan.badStartFrame = false;
  const uint32_t ppm = packetsPerMs == 0 ? 1 : packetsPerMs;
  scan.milliseconds = urb.NumberOfPackets / ppm;
  if (scan.milliseconds > kMaxUrbMilliseconds) scan.milliseconds = kMaxUrbMilliseconds;
  scan.compacted = compactInto != nullptr && scan.milliseconds == 1;
  // The packets the one-pass compaction took are the walk's first ones, done.
  uint32_t done = 0;
  uint32_t doneBytes = 0;
  if (scan.compacted) {
    done = CompactGoodPackets(urb, ppm, bufferBytes, frameBytes, maxPacketBytes, compactInto,
                              &doneBytes);
    if (done == ppm) [[likely]] {
      scan.bytes[0] = doneBytes;
      scan.bad[0] = false;
      return;
    }
  }
  // Without a frame size no length is whole: every millisecond is bad.
  const uint32_t divisor = frameBytes != 0 ? frameBytes : 1;
  const usb::IsoPacketDescriptor* packet = urb.IsoPacket + done;
  for (uint32_t i = 0; i < scan.milliseconds; ++i) {
    uint32_t bytes = i == 0 ? doneBytes : 0;
    bool bad = frameBytes == 0;
    for (uint32_t j = i == 0 ? done : 0; j < ppm; ++j, ++packet) {
      const USBD_STATUS status = packet->Status;
      if (USBD_ERROR(status)) [[unlikely]] {
        scan.anyError = true;
        scan.badStartFrame |= status == USBD_STATUS_BAD_START_FRAME;
        bad = true;
        continue;
      }
      // Clamped to the packet's room and the buffer; what is left must be whole frames.
      const uint32_t offset = packet->Offset;
      uint32_t length = packet->Length < maxPacketBytes ? packet->Length : maxPacketBytes;
      if (uint64_t(offset) + length > bufferBytes) [[unlikely]] {
        length = offset < bufferBytes ? bufferBytes - offset : 0;
      }
      if (length == 0 || length % divisor != 0) {
        bad = true;
      } else if (scan.compacted && !bad && offset != bytes) {
        memmove(compactInto + bytes, compactInto + offset, length);
      }
      bytes += length;
    }
    scan.bytes[i] = bytes;
    scan.bad[i] = bad;
  }
}

}  // namespace

void ScanCapture(const usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                 uint32_t frameBytes, uint32_t maxPacketBytes, CaptureScan& scan) {
  ScanPackets(urb, bufferBytes, packetsPerMs, frameBytes, maxPacketBytes, nullptr, scan);
}

void ScanCaptureInPlace(usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                        uint32_t frameBytes, uint32_t maxPacketBytes, CaptureScan& scan) {
  ScanPackets(urb, bufferBytes, packetsPerMs, frameBytes, maxPacketBytes,
              static_cast<uint8_t*>(urb.TransferBuffer), scan);
}

uint32_t CompactCapture(usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                        uint32_t frameBytes, uint32_t maxPacketBytes, const CaptureScan& scan,
                        const uint32_t* frames) {
  auto* buffer = static_cast<uint8_t*>(urb.TransferBuffer);
  const uint32_t ppm = packetsPerMs == 0 ? 1 : packetsPerMs;
  const uint32_t capacity = bufferBytes;
  uint32_t position = 0;
  for (uint32_t i = 0; i < scan.milliseconds; ++i) {
    // The millisecond's own room ends where the next one's packets begin; position never
    // passes its start (each millisecond adds at most its room), so the bytes still to move
    // lie ahead of it.
    uint32_t roomEnd = (i + 1) * ppm * maxPacketBytes;
    if (roomEnd > capacity) roomEnd = capacity;
    if (scan.bad[i]) {
      uint32_t bytes = frames[i] * frameBytes;
      if (position + bytes > roomEnd) bytes = roomEnd > position ? roomEnd - position : 0;
      if (frameBytes != 0) bytes -= bytes % frameBytes;
      memset(buffer + position, 0, bytes);
      position += bytes;
      continue;
    }
    for (uint32_t j = 0; j < ppm; ++j) {
      const usb::IsoPacketDescriptor& packet = urb.IsoPacket[i * ppm + j];
      uint32_t length = packet.Length < maxPacketBytes ? packet.Length : maxPacketBytes;
      if (packet.Offset >= capacity) continue;
      if (length > capacity - packet.Offset) length = capacity - packet.Offset;
      if (packet.Offset != position) memmove(buffer + position, buffer + packet.Offset, length);
      position += length;
    }
  }
  return position;
}

// =============================================================================================
// USBTransport: the rings
// =============================================================================================

namespace {

// Statuses after which a data request leaves its ring (Bookkeeping reports a device that
// left the bus by its URB status).
bool RetiresRequest(NTSTATUS status) {
  return !NT_SUCCESS(status) &&
         (EndsRequests(status) || status == NTSTATUS(USBD_STATUS_DEVICE_GONE));
}

// URB room for n packets, with one packet descriptor to spare beyond the platform's minimum.
constexpr uint32_t IsoUrbBytes(uint32_t packets) { return 152 + 12 * packets; }

constexpr int64_t kDrainTimeout = kernel::RelativeMilliseconds(5000);
constexpr uint32_t kMaxFeedbackNesting = 5;
constexpr uint32_t kFeedbackErrorLimit = 10;
constexpr uint32_t kFeedbackLostStops = 12;
constexpr uint32_t kFeedbackLostReset = 10000;
constexpr uint32_t kScheduleMarginFrames = 2;

}  // namespace

void USBTransport::SetLatency(uint32_t latencyMs) {
  kernel::SpinLockGuard guard(m_slotLock);
  m_latency.latencyInUse = int32_t(latencyMs > kMaxLatencyMs ? kMaxLatencyMs : latencyMs);
}

uint32_t USBTransport::GetLatency() const {
  kernel::SpinLockGuard guard(m_slotLock);
  return m_latency.latencyInUse > 0 ? uint32_t(m_latency.latencyInUse) : 0;
}

LatencyTracker USBTransport::GetLatencyTracker() const {
  kernel::SpinLockGuard guard(m_slotLock);
  return m_latency;
}

bool USBTransport::IsStopping() const { return m_ringsActive.load() && !m_streaming.load(); }

void USBTransport::ExpectGroups(const ChannelGroupList& capture, const ChannelGroupList& render) {
  const ChannelGroupList* lists[2] = {&render, &capture};
  for (uint32_t d = 0; d < 2; ++d) {
    GroupShapes& shapes = m_expectedGroups[d];
    shapes.count = lists[d]->count;
    for (uint64_t g = 0; g < lists[d]->count && g < kMaxChannelGroups; ++g) {
      shapes.groups[g] = {lists[d]->groups[g].channelCount,
                          BytesPerSample(lists[d]->groups[g].format)};
    }
  }
  m_groupsExpected = true;
}

bool USBTransport::RingGroupsMatch(const uint32_t groups[2]) const {
  for (uint32_t d = 0; d < 2; ++d) {
    if (groups[d] != m_expectedGroups[d].count) return false;
  }
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) {
    const TransportPipe& pipe = *m_ringPipes[p];
    const GroupShapes& shapes = m_expectedGroups[pipe.endpoint.capture ? 1 : 0];
    uint32_t left = pipe.endpoint.channels;
    for (uint32_t g = 0; g < pipe.groupCount; ++g) {
      const uint32_t index = pipe.groupIndex + g;
      const uint32_t channels = left < kMaxGroupChannels ? left : kMaxGroupChannels;
      left -= channels;
      if (index >= kMaxChannelGroups || shapes.groups[index].channels != channels ||
          shapes.groups[index].bytesPerSample != pipe.endpoint.bytesPerSample) {
        return false;
      }
    }
  }
  return true;
}

// The bus interface answers at any IRQL, so a completion never sends a request of its own
// for the frame number, even one that runs at PASSIVE_LEVEL inside a submission.
bool USBTransport::ReadFrame(uint32_t* frame) {
  if (m_queryBusTime != nullptr) return NT_SUCCESS(m_queryBusTime(m_busContext, frame));
  return NT_SUCCESS(GetCurrentFrame(frame));
}

void USBTransport::StopStreaming(const IsoStreamError& error) {
  IsoStreamError told = error;
  {
    // Turning streaming off and reading whether a start is under way happen as one step
    // against the end of Start, which turns m_starting off and reads whether streaming still
    // runs: exactly one side sees the other. An error told as during the start fails that
    // start (whose failure owes the restart); one told after it leaves the start standing.
    // Apart, an error between the two reads was told as after the start and failed it too:
    // two restarts for one error.
    kernel::SpinLockGuard guard(m_startLock);
    if (!m_streaming.exchange(false)) return;  // someone else turned it off and told
    m_scheduleLost.store(error.kind == IsoStreamErrorKind::ScheduleLate ||
                         error.status == NTSTATUS(USBD_STATUS_BAD_START_FRAME));
    m_streamErrorStatus.store(error.status != STATUS_SUCCESS ? error.status
                                                             : STATUS_UNSUCCESSFUL);
    told.duringStart = m_starting.load();
  }
  if (m_client != nullptr) m_client->StreamError(told);
}

// --- Requests -------------------------------------------------------------------------------

IsoRequest* USBTransport::NewRequest(TransportPipe& pipe, uint32_t slot) {
  if (slot >= pipe.buffers.count) return nullptr;  // nothing to transfer into or from
  auto* request = kernel::PoolNew<IsoRequest>(kTransportObjectTag);
  if (request == nullptr) return nullptr;
  request->references.store(1);  // the ring's
  AddPipeReference(pipe);
  request->transport = this;
  request->pipe = &pipe;
  request->slot = slot;
  request->buffer = pipe.buffers.buffers[slot];
  request->completions = 0;
  request->nesting.store(0);
  request->asap = true;
  request->builtPackets = 0;
  request->builtBytes = 0;
  request->urbBytes = IsoUrbBytes(pipe.endpoint.feedback ? pipe.packetsPerMs : m_maxPacketsPerUrb);
  request->urb = static_cast<usb::Urb*>(kernel::AllocatePool(request->urbBytes, kTransportUrbTag));
  request->irp = kernel::AllocateIrp(int8_t(Lower()->StackSize + 1));
  if (request->urb == nullptr || request->irp == nullptr) {
    FreeRequest(request);
    return nullptr;
  }
  pipe.requests[slot] = request;
  return request;
}

void USBTransport::FreeRequest(IsoRequest* request) {
  if (request == nullptr) return;
  TransportPipe* pipe = request->pipe;
  kernel::FreeIrp(request->irp);
  kernel::FreePool(request->urb, kTransportUrbTag);
  kernel::PoolDelete(request, kTransportObjectTag);
  DropPipeReference(pipe);
}

void USBTransport::DropRequestReference(IsoRequest* request) {
  if (request->references.fetch_sub(1) == 1) FreeRequest(request);
}

void USBTransport::FreeRingRequests(TransportPipe& pipe) {
  for (IsoRequest*& request : pipe.requests) {
    if (request != nullptr) DropRequestReference(std::exchange(request, nullptr));
  }
}

USBTransport::SlotUse USBTransport::ReadUse(uint32_t slot) {
  kernel::SpinLockGuard guard(m_slotLock);
  return ReadUseLocked(slot);
}

USBTransport::SlotUse USBTransport::ReadUseLocked(uint32_t slot) const {
  const uint32_t previous = slot != 0 ? slot - 1 : m_geometry.ringSize - 1;
  SlotUse use;
  use.plan = m_slots[slot].plan;
  use.startFrame = m_slots[slot].nextStartFrame;
  use.previousStartFrame = m_slots[previous].nextStartFrame;
  use.previousFrames = m_slots[previous].plan.frames;
  return use;
}

void USBTransport::BuildDataUrb(IsoRequest& request, const SlotUse& use, bool silence) {
  TransportPipe& pipe = *request.pipe;
  const uint32_t ppm = pipe.packetsPerMs;
  const uint32_t maxPacket = pipe.info.MaximumPacketSize;
  // As many 1 ms packets as planned (a plan never holds more than the URB carries; the
  // bound stays for safety).
  const uint32_t limit = pipe.urbPackets;
  uint32_t packets = ppm * use.plan.packetCount;
  if (packets > limit) packets = limit - limit % ppm;
  const uint32_t milliseconds = packets / ppm;

  // Every field of the header is written (the bus driver's scratch area is its own); the
  // packet descriptors keep what an earlier use with the same layout wrote, and the room for
  // packets this use does not have is neither read by the bus nor touched here.
  usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  // A render use before went out and every packet of it succeeded (each status then reads 0).
  const bool allSucceeded = !pipe.endpoint.capture && request.builtPackets != 0 &&
                            iso.Hdr.Status == USBD_STATUS_SUCCESS && iso.ErrorCount == 0;
  memset(&iso, 0, offsetof(usb::UrbIsochTransfer, hca));
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.Hdr.Length = uint16_t(IsoUrbBytes(packets));
  iso.PipeHandle = pipe.info.PipeHandle;
  iso.StartFrame = 0;
  iso.NumberOfPackets = packets;
  iso.ErrorCount = 0;
  usb::IsoPacketDescriptor* const descriptors = iso.IsoPacket;
  uint8_t* buffer = request.buffer;

  if (pipe.endpoint.capture) {
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    iso.TransferBufferLength = packets * maxPacket;
    // Lengths and statuses are the bus's answer, which it sets when it queues the transfer;
    // a transfer it refuses before that fails as a whole, and nothing of it reaches the engine.
    if (request.builtPackets != packets) {
      for (uint32_t k = 0; k < packets; ++k) descriptors[k] = {k * maxPacket, 0, 0};
      request.builtPackets = packets;
    }
  } else {
    const uint32_t frameBytes = pipe.FrameBytes();
    uint32_t totalFrames = milliseconds != 0 ? use.plan.packetFrames[0] : 0;
    for (uint32_t i = 1; i < milliseconds; ++i) totalFrames += use.plan.packetFrames[i];
    if (silence) {
      memset(buffer, 0, pipe.buffers.bytes);
    } else if (pipe.groupCount > 1) {
      // Each group's channels are copied into their place in the frames (kept up to date by
      // later client writes until the use completes); a group without data stays silent.
      memset(buffer, 0, pipe.buffers.bytes);
      const uint32_t sampleBytes = pipe.endpoint.bytesPerSample;
      for (uint32_t g = 0; g < pipe.groupCount; ++g) {
        (void)m_client->RenderGroupInto(use.startFrame, totalFrames, pipe.groupIndex + g, buffer,
                                        frameBytes, g * kMaxGroupChannels * sampleBytes,
                                        use.previousStartFrame, use.previousFrames);
      }
    } else {
      uint8_t* address = buffer;
      m_client->RenderPacket(use.startFrame, totalFrames, pipe.groupIndex, &address, 0,
                             use.previousStartFrame, use.previousFrames);
      if (address == nullptr) {
        // The engine has nothing for this use: the slot's own buffer goes out as silence.
        memset(buffer, 0, pipe.buffers.bytes);
      } else {
        buffer = address;
      }
    }
    // Each millisecond's frames spread over its microframe packets; a use whose milliseconds
    // carry the frames of the one before goes out in the packets already laid out.
    bool same = request.builtPackets == packets;
    for (uint32_t i = 0; same && i < milliseconds; ++i) {
      same = request.builtFrames[i] == use.plan.packetFrames[i];
    }
    if (!same) {
      const uint32_t packetFrameLimit = frameBytes != 0 ? maxPacket / frameBytes : 0;
      uint32_t offset = 0;
      for (uint32_t i = 0; i < milliseconds; ++i) {
        uint32_t frames = use.plan.packetFrames[i];
        request.builtFrames[i] = uint16_t(frames);
        for (uint32_t j = 0; j < ppm; ++j) {
          uint32_t share = PacketShare(frames, ppm - j);
          if (share > packetFrameLimit) share = packetFrameLimit;
          frames -= share;
          usb::IsoPacketDescriptor& packet = descriptors[i * ppm + j];
          packet.Offset = offset;
          packet.Length = share * frameBytes;
          offset += packet.Length;
        }
      }
      request.builtPackets = packets;
      request.builtBytes = offset;
    }
    // Statuses start from 0 again only where the bus left another answer in them.
    if (!same || !allSucceeded) {
      for (uint32_t k = 0; k < packets; ++k) descriptors[k].Status = USBD_STATUS_SUCCESS;
    }
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_OUT;
    iso.TransferBufferLength = request.builtBytes;
  }
  iso.TransferBuffer = buffer;
  if (pipe.master && request.asap) {
    iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  } else {
    iso.StartFrame = request.startFrame;
  }
}

void USBTransport::BuildFeedbackUrb(IsoRequest& request) {
  TransportPipe& pipe = *request.pipe;
  const uint32_t packets = pipe.packetsPerMs;
  memset(request.urb, 0, request.urbBytes);
  usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
  iso.Hdr.Length = uint16_t(IsoUrbBytes(packets));
  iso.PipeHandle = pipe.info.PipeHandle;
  iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
  iso.TransferBuffer = request.buffer;
  uint32_t length = packets * pipe.info.MaximumPacketSize;
  if (length < 8) length = 8;
  if (length > pipe.buffers.bytes) length = pipe.buffers.bytes;
  iso.TransferBufferLength = length;
  iso.NumberOfPackets = packets;
  for (uint32_t k = 0; k < packets; ++k) iso.IsoPacket[k].Offset = k * pipe.info.MaximumPacketSize;
  if (request.asap) {
    iso.TransferFlags |= USBD_START_ISO_TRANSFER_ASAP;
  } else {
    iso.StartFrame = request.startFrame;
  }
}

// Sends a request down. A first submission takes a remove-lock acquisition and puts the
// request in flight (counted by its pipe, and holding a reference on the request until its
// completion retires it); a resubmission from its own completion keeps the flight and the
// acquisition of the use that completed (refused once removal has started, as a new
// acquisition would be) and makes the IRP new. Either way the IRP is set up only while
// streaming runs, checked under the stop lock, so a Stop that turned streaming off finds
// every IRP that goes out set up and cancels it. On failure nothing was sent: a first
// submission is not in flight and holds no acquisition, a resubmission is left for its
// caller to retire.
NTSTATUS USBTransport::SubmitRequest(IsoRequest& request, kernel::IoCompletionRoutine routine,
                                     bool fromOwnCompletion) {
  TransportPipe& pipe = *request.pipe;
  if (fromOwnCompletion ? m_owner.RemovalStarted() : !m_owner.AcquireRemoveLock()) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  bool send;
  {
    kernel::SpinLockGuard guard(m_stopLock);
    send = m_streaming.load();
    if (send) {
      if (fromOwnCompletion) {
        kernel::ReuseIrp(request.irp, STATUS_SUCCESS);
      } else {
        pipe.outstanding.fetch_add(1);
        request.references.fetch_add(1);  // the flight's
      }
      SetInternalRequest(request.irp, IOCTL_INTERNAL_USB_SUBMIT_URB, request.urb);
      kernel::SetCompletionRoutine(request.irp, routine, &request, true, true, true);
    }
  }
  if (!send) {
    if (!fromOwnCompletion) m_owner.ReleaseRemoveLock();
    return STATUS_CANCELLED;
  }
  SendRequest(request);
  return STATUS_SUCCESS;
}

// The IRP of a steady-state completion's next use, made new under the slot lock while
// streaming runs (SettleLocked). Stop turns streaming off and then passes through the slot
// lock before it cancels anything, so an IRP set up here is set up before Stop cancels it,
// or not at all: the stop lock is not needed for it.
void USBTransport::PrepareResubmission(IsoRequest& request) {
  kernel::ReuseIrp(request.irp, STATUS_SUCCESS);
  SetInternalRequest(request.irp, IOCTL_INTERNAL_USB_SUBMIT_URB, request.urb);
  kernel::SetCompletionRoutine(request.irp,
                               request.pipe->master ? &MasterComplete : &CompanionComplete,
                               &request, true, true, true);
}

// Sends a resubmission that PrepareResubmission set up, with the acquisition of the use that
// completed. Nothing is sent once removal has started or streaming stopped since (the
// caller retires the request then).
NTSTATUS USBTransport::SubmitPrepared(IsoRequest& request) {
  if (m_owner.RemovalStarted() || !m_streaming.load()) return STATUS_CANCELLED;
  SendRequest(request);
  return STATUS_SUCCESS;
}

// A reference held across the call keeps the request (and its pipe) alive for the nesting
// count after it, whatever the completion did inside.
void USBTransport::SendRequest(IsoRequest& request) {
  request.references.fetch_add(1);  // this call's
  request.pipe->submissions.fetch_add(1, std::memory_order_relaxed);
  std::atomic<uint32_t>& nesting = request.nesting;
  nesting.fetch_add(1);
  (void)kernel::CallDriver(Lower(), request.irp);  // a failure completes the IRP: it is handled there
  nesting.fetch_sub(1);
  DropRequestReference(&request);
}

// --- Start -----------------------------------------------------------------------------------

void USBTransport::ResetStreams(bool resume) {
  {
    kernel::SpinLockGuard guard(m_slotLock);
    m_rate.Reset(m_nominalRate);
  }
  m_totalFrames.store(0);
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) {
    TransportPipe& pipe = *m_ringPipes[p];
    pipe.master = false;
    pipe.lastCompletedSlot = -1;
    if (!resume) {
      pipe.deviceCarry = 0;
      pipe.deviceCarryKnown = false;
    }
    pipe.submissions.store(0, std::memory_order_relaxed);
    for (uint32_t i = 0; i < kMaxRingRequests; ++i) pipe.requests[i] = nullptr;
    pipe.event.Clear();
    if (pipe.endpoint.render) {
      for (uint32_t i = 0; i < pipe.buffers.count; ++i) {
        memset(pipe.buffers.buffers[i], 0, pipe.buffers.bytes);
      }
    }
  }
}

NTSTATUS USBTransport::Start(IIsoStreamClient* client, uint32_t startupCount, StartKind kind) {
  kernel::AssertIrqlPassive("USBTransport::Start");
  if (client == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_ringsActive.load()) return STATUS_INVALID_DEVICE_STATE;
  if (m_nominalRate < 1000) return STATUS_INVALID_DEVICE_STATE;  // no rate set yet
  m_client = client;
  m_startupCount = startupCount;
  m_starting.store(true);
  // A resume runs on what the last run left the device doing: that run streamed, its stop
  // left the interfaces selected, and the rate and the settings are the ones it streamed on.
  const bool resume = kind == StartKind::Resume && m_resumableRate != 0 &&
                      m_resumableRate == m_nominalRate &&
                      (m_interfacesSelected || !m_selectOnStart);
  m_resumableRate = 0;  // this run's Stop decides again
  m_lastStartKind.store(resume ? StartKind::Resume : StartKind::Fresh, std::memory_order_relaxed);

  NTSTATUS status = STATUS_SUCCESS;
  if (m_selectOnStart && !resume) status = SelectStreamingInterfaces(true);
  if (!NT_SUCCESS(status)) {
    // The interfaces selected before the one refused give their bus time back.
    (void)SelectStreamingInterfaces(false);
    m_starting.store(false);
    return status;
  }
  {
    kernel::SpinLockGuard guard(m_slotLock);
    m_latency.Reset();
    m_firstStartFrameValid = false;
  }
  m_streamErrorStatus.store(STATUS_SUCCESS);
  m_scheduleLost.store(false);

  // The pipes of this run, fixed until Stop: completions never walk the pipe list.
  m_masterPipe = FindMasterPipe();
  m_feedbackPipe = m_explicitFeedbackRequested ? FindFeedbackPipe() : nullptr;
  m_hasCapturePipe = FindCapturePipe() != nullptr;
  m_ringPipeCount = 0;
  PipeCursor cursor;
  while (NextPipe(cursor)) {
    if (cursor.pipe->IsDataPipe()) m_ringPipes[m_ringPipeCount++] = cursor.pipe;
  }
  if (m_masterPipe != nullptr && !m_masterPipe->IsDataPipe()) m_masterPipe = nullptr;
  m_hasRenderPipe = false;
  m_renderFramesPerMsLimit = UINT32_MAX;
  uint32_t slotMilliseconds = kMaxSlotPackets;
  bool busy = m_feedbackPipe != nullptr && m_feedbackPipe->outstanding.load() != 0;
  // Each pipe's groups follow those of its direction's earlier pipes (render, capture).
  uint32_t groups[2] = {0, 0};
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) {
    TransportPipe& pipe = *m_ringPipes[p];
    busy |= pipe.outstanding.load() != 0;
    uint32_t& directionGroups = groups[pipe.endpoint.capture ? 1 : 0];
    pipe.groupIndex = directionGroups;
    directionGroups += pipe.groupCount;
    // As many packets as the URB and the slot's buffer reach (half the buffer for a pipe of
    // several groups, whose capture data is split into the other half).
    const uint32_t usableBytes =
        pipe.groupCount > 1 ? pipe.buffers.bytes / 2 : pipe.buffers.bytes;
    const uint32_t maxPacket = pipe.info.MaximumPacketSize;
    uint32_t urbPackets = m_maxPacketsPerUrb;
    if (maxPacket != 0 && usableBytes / maxPacket < urbPackets) urbPackets = usableBytes / maxPacket;
    pipe.urbPackets = uint16_t(urbPackets);
    const uint32_t milliseconds = pipe.packetsPerMs != 0 ? urbPackets / pipe.packetsPerMs : urbPackets;
    if (milliseconds < slotMilliseconds) slotMilliseconds = milliseconds;
    if (!pipe.endpoint.render) continue;
    m_hasRenderPipe = true;
    const uint32_t frameBytes = pipe.FrameBytes();
    const uint32_t perMs =
        frameBytes != 0 ? pipe.packetsPerMs * (pipe.info.MaximumPacketSize / frameBytes) : 0;
    if (perMs < m_renderFramesPerMsLimit) m_renderFramesPerMsLimit = perMs;
  }
  m_slotMillisecondLimit = slotMilliseconds != 0 ? slotMilliseconds : 1;
  // The descriptors may tell the configuration one layout and the pipes another (a malformed
  // set the two read differently, or more groups than the layout takes): streaming would move
  // a pipe's data with another frame size.
  const bool mismatched = m_groupsExpected && !RingGroupsMatch(groups);
  if (mismatched) {
    kernel::DbgPrint(
        "USB transport: the streaming pipes do not carry the configuration's "
        "channel groups; audio is not started\n");
    if (m_selectOnStart && !resume) (void)SelectStreamingInterfaces(false);
  }
  if (busy || mismatched) {
    // Busy: the bus still holds requests of an earlier run on these pipes, which would be
    // counted as this run's.
    m_ringPipeCount = 0;
    m_masterPipe = m_feedbackPipe = nullptr;
    m_starting.store(false);
    return mismatched ? STATUS_DEVICE_CONFIGURATION_ERROR : STATUS_DEVICE_BUSY;
  }

  ResetStreams(resume);
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) (void)ResetPipe(m_ringPipes[p]->info.PipeHandle);
  if (m_feedbackPipe != nullptr) (void)ResetPipe(m_feedbackPipe->info.PipeHandle);
  m_feedbackValid.store(false);
  m_ringsActive.store(true);

  if (m_feedbackPipe != nullptr) status = StartFeedbackRing();
  if (NT_SUCCESS(status) && m_masterPipe == nullptr) status = STATUS_UNSUCCESSFUL;
  if (NT_SUCCESS(status)) status = BuildMasterRing(*m_masterPipe, startupCount, resume);
  if (NT_SUCCESS(status)) status = BuildCompanionRings(*m_masterPipe);
  if (NT_SUCCESS(status) && resume) {
    status = ScheduleResume(*m_masterPipe, kScheduleMarginFrames << m_resumesBehind);
  }
  if (NT_SUCCESS(status)) {
    m_statusFlags.store(0);
    {
      kernel::SpinLockGuard guard(m_slotLock);
      m_startSending.store(true, std::memory_order_relaxed);
      m_heldHead = m_heldTail = 0;
    }
    m_streaming.store(true);
    // A resume sends each slot's companions right behind its master request, so the
    // earliest frames are queued first.
    for (uint32_t slot = 0; slot < m_geometry.ringSize && m_streaming.load(); ++slot) {
      const NTSTATUS sent = SubmitRequest(*m_masterPipe->requests[slot], &MasterComplete, false);
      if (!NT_SUCCESS(sent)) StopStreaming({IsoStreamErrorKind::RequestFailed, sent,
                                            m_masterPipe->info.EndpointAddress, 0, 0});
      for (uint32_t p = 0; resume && p < m_ringPipeCount && m_streaming.load(); ++p) {
        TransportPipe& pipe = *m_ringPipes[p];
        if (&pipe == m_masterPipe || pipe.requests[slot] == nullptr) continue;
        const NTSTATUS companion = SubmitRequest(*pipe.requests[slot], &CompanionComplete, false);
        if (!NT_SUCCESS(companion)) StopStreaming({IsoStreamErrorKind::RequestFailed, companion,
                                                   pipe.info.EndpointAddress, 0, 0});
      }
    }
    SendHeldBehindStart();
  }
  bool streamsOn;
  {
    kernel::SpinLockGuard guard(m_startLock);  // one step against StopStreaming's
    m_starting.store(false);
    streamsOn = m_streaming.load() && m_streamErrorStatus.load() == STATUS_SUCCESS;
  }
  // Any stream error told as during this start fails it, even one that the feedback ring met
  // before the data rings turned streaming on again: its restart is owed by this failure.
  if (NT_SUCCESS(status) && !streamsOn) {
    const NTSTATUS error = m_streamErrorStatus.load();
    status = error != STATUS_SUCCESS ? error : STATUS_UNSUCCESSFUL;
  }
  // A resume that fell behind its own first uses (its sender held up past the frame of one of
  // them) left the device as the run before it had: the next start resumes again, from the
  // bus's frame then and with twice the margin, up to kResumeRetries times. Any other failed
  // start, or one more, leaves nothing to resume, whether or not its stop deselected the
  // interfaces: the next start warms up.
  const bool again =
      !NT_SUCCESS(status) && resume && m_scheduleLost.load() && m_resumesBehind < kResumeRetries;
  m_resumesBehind = again ? m_resumesBehind + 1 : 0;
  // A fresh start whose sender was held up past the frame of one of its first uses (a
  // loaded host) fails; with the same margin the restarts owed for it fail the same way
  // until they are given up, and the stream never starts. Each such start doubles the next
  // fresh start's margin; a run of fresh starts that streamed halves it again (a host that
  // was loaded once does not start every stream later for good).
  if (!resume && !NT_SUCCESS(status) && m_scheduleLost.load()) {
    if (m_freshStartDoublings < kFreshStartDoublings) ++m_freshStartDoublings;
    m_freshStartsStreamed = 0;
  } else if (!resume && NT_SUCCESS(status) && m_freshStartDoublings != 0 &&
             ++m_freshStartsStreamed >= kFreshStartsToNarrow) {
    --m_freshStartDoublings;
    m_freshStartsStreamed = 0;
  }
  if (!NT_SUCCESS(status)) {
    Stop(again);
    m_resumableRate = again ? m_nominalRate : 0;
  }
  return status;
}

NTSTATUS USBTransport::StartFeedbackRing() {
  TransportPipe& pipe = *m_feedbackPipe;
  if (m_feedbackErrors > kFeedbackLostReset) m_feedbackLost = 0;
  m_feedbackErrors = 0;
  pipe.outstanding.fetch_add(1);  // held while the ring is set up
  pipe.master = false;
  pipe.event.Clear();
  pipe.lastCompletedSlot = -1;
  pipe.feedbackScheduled = false;
  pipe.feedbackNextFrame = 0;
  NTSTATUS status = STATUS_SUCCESS;
  for (uint32_t slot = 0; slot < kFeedbackRingSize; ++slot) {
    pipe.requests[slot] = nullptr;
    IsoRequest* request = NewRequest(pipe, slot);
    if (request == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
      break;
    }
    request->asap = true;
    BuildFeedbackUrb(*request);
  }
  if (NT_SUCCESS(status)) {
    m_streaming.store(true);
    for (uint32_t slot = 0; slot < kFeedbackRingSize && m_streaming.load(); ++slot) {
      (void)SubmitRequest(*pipe.requests[slot], &FeedbackComplete, false);
    }
  }
  if (pipe.outstanding.fetch_sub(1) == 1) pipe.event.Set();
  return status;
}

NTSTATUS USBTransport::BuildMasterRing(TransportPipe& master, uint32_t startupCount,
                                       bool resume) {
  {
    kernel::SpinLockGuard guard(m_slotLock);
    m_history.Clear();
    // A request is never longer than what every ring's URBs carry (one frame short of the
    // milliseconds they hold), so the ring is sized for the requests it really sends.
    const uint32_t perMs = m_nominalRate / 1000;
    const uint32_t longest = m_slotMillisecondLimit * perMs - 1;
    m_geometry = SizeRing(m_latency.latencyInUse, perMs,
                          m_requestLength < longest ? m_requestLength : longest);
    m_latency.latencyInUse = int32_t(m_geometry.latencyMs);
    m_scheduledFrames = 0;
    // Under implicit feedback the render stream copies the capture milliseconds a ring
    // later; its first use is planned with a margin (RenderStartFrames).
    m_renderStartDue = m_hasRenderPipe && master.endpoint.capture && m_feedbackPipe == nullptr;
  }
  master.master = true;
  // A resume has no warm-up passes: its requests are steady from their first use.
  m_fanOut = resume ? 0 : FanOutCount(startupCount, m_geometry.ringSize);
  for (uint32_t slot = 0; slot < m_geometry.ringSize; ++slot) {
    IsoRequest* request = NewRequest(master, slot);
    if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    request->asap = false;
    request->fanOut = m_fanOut;
  }
  if (resume) return STATUS_SUCCESS;  // laid out once the companions are made too
  uint32_t frame = 0;
  const NTSTATUS status = GetCurrentFrame(&frame);
  if (!NT_SUCCESS(status)) return status;
  // The first request starts 8 frames out, enough for the whole ring to be queued first
  // while its sender runs; more while starts have missed their first frames (see Start).
  LayOutRings(master, frame + (kFreshStartMarginFrames << m_freshStartDoublings), false);
  return STATUS_SUCCESS;
}

NTSTATUS USBTransport::ScheduleResume(TransportPipe& master, uint32_t margin) {
  // The frame is read after every request is made, so only the layout and the submissions
  // lie between it and the first request's frame.
  uint32_t frame = 0;
  const NTSTATUS status = GetCurrentFrame(&frame);
  if (!NT_SUCCESS(status)) return status;
  LayOutRings(master, frame + margin, true);
  return STATUS_SUCCESS;
}

void USBTransport::LayOutRings(TransportPipe& master, uint32_t start, bool resume) {
  {
    kernel::SpinLockGuard guard(m_slotLock);
    m_firstStartFrame = start;
    m_firstStartFrameValid = true;
  }
  uint32_t previousStartFrame = 0;
  uint32_t previousFrames = 0;
  for (uint32_t slot = 0; slot < m_geometry.ringSize; ++slot) {
    SlotUse use;
    {
      kernel::SpinLockGuard guard(m_slotLock);
      IsoSlot& record = m_slots[slot];
      record = {};
      record.nextStartFrame = start;
      const uint32_t packets = PlanSlot(m_rate, m_streaming.load() ? &m_history : nullptr,
                                        m_geometry.packetsPerRequest,
                                        m_geometry.framesPerRequest, record.plan,
                                        m_slotMillisecondLimit);
      if (resume && m_renderStartDue) {
        // The first use is the render stream's first, as the warm-up's last pass plans it.
        m_renderStartDue = false;
        const uint32_t first = record.plan.packetFrames[0];
        const uint32_t frames =
            RenderStartFrames(first, m_rate.measuredRateHz, m_renderFramesPerMsLimit);
        record.plan.packetFrames[0] = uint16_t(frames);
        record.plan.frames += frames - first;
      }
      record.framesInFlight = record.plan.frames;
      m_scheduledFrames += packets;
      use.plan = record.plan;
      use.startFrame = start;
      // The warm-up's master uses carry no render data and follow nothing; a resume's render
      // uses follow each other from the first.
      use.previousStartFrame = previousStartFrame;
      use.previousFrames = previousFrames;
      start += packets;
    }
    IsoRequest& request = *master.requests[slot];
    request.startFrame = use.startFrame;
    BuildDataUrb(request, use, !resume);
    for (uint32_t p = 0; resume && p < m_ringPipeCount; ++p) {
      TransportPipe& pipe = *m_ringPipes[p];
      IsoRequest* companion = pipe.requests[slot];
      if (&pipe == &master || companion == nullptr) continue;
      companion->startFrame = use.startFrame;
      BuildDataUrb(*companion, use, false);
    }
    if (resume) {
      previousStartFrame = use.startFrame;
      previousFrames = use.plan.frames;
    }
  }
}

// The companions' requests are made now, at PASSIVE_LEVEL, and sent when the warm-up ends.
NTSTATUS USBTransport::BuildCompanionRings(TransportPipe& master) {
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) {
    TransportPipe& pipe = *m_ringPipes[p];
    if (&pipe == &master) continue;
    for (uint32_t slot = 0; slot < m_geometry.ringSize; ++slot) {
      IsoRequest* request = NewRequest(pipe, slot);
      if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
      request->asap = false;
    }
  }
  return STATUS_SUCCESS;
}

// --- Completions -----------------------------------------------------------------------------

// Counts the completion for its slot; true when it is not the slot that was due next.
bool USBTransport::NoteCompletion(IsoRequest& request) {
  kernel::SpinLockGuard guard(m_slotLock);
  return NoteCompletionLocked(request);
}

bool USBTransport::NoteCompletionLocked(IsoRequest& request) {
  TransportPipe& pipe = *request.pipe;
  const uint32_t ringSize = pipe.endpoint.feedback ? kFeedbackRingSize : m_geometry.ringSize;
  uint32_t expected = uint32_t(pipe.lastCompletedSlot + 1);
  if (expected >= ringSize) expected = 0;
  const bool outOfOrder = request.slot != expected && m_streaming.load();
  pipe.lastCompletedSlot = int32_t(request.slot);
  ++request.completions;
  return outOfOrder;
}

bool USBTransport::SlotAccounted(const IsoRequest& request) const {
  return m_slots[request.slot].accountedCount >= request.completions;
}

// Another ring has completed the slot's next use already: this ring's own next use has
// passed, and the use the slot plans now lies a lap or more ahead. Sent there, the ring would
// skip a lap of its stream without a word; a capture ring's skipped frames would never reach
// the engine, which would hand the client its input that much early for the rest of the
// stream. So the schedule is lost, as when a use comes back too late to be sent again in time.
bool USBTransport::LappedLocked(const IsoRequest& request) const {
  return m_slots[request.slot].accountedCount > request.completions;
}

// The use that completed is in step and is handed over as usual; the frame told as the one
// the schedule could not meet is about where the ring's next use began, a ring's length of
// this use's milliseconds after it (exact where every use has as many).
void USBTransport::StopLapped(const IsoRequest& request) {
  const usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  uint32_t current = 0;
  (void)ReadFrame(&current);
  StopStreaming(
      {IsoStreamErrorKind::ScheduleLate, STATUS_SUCCESS, request.pipe->info.EndpointAddress,
       iso.StartFrame + m_geometry.ringSize * (iso.NumberOfPackets / request.pipe->packetsPerMs),
       current});
}

// The first of the rings to complete a slot's use plans the slot's next use: its packets,
// where it starts, how many frames are in flight; the others find it done.
NTSTATUS USBTransport::AccountSlot(IsoRequest& request) {
  kernel::SpinLockGuard guard(m_slotLock);
  return AccountSlotLocked(request);
}

NTSTATUS USBTransport::AccountSlotLocked(IsoRequest& request) {
  TransportPipe& pipe = *request.pipe;
  const usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  IsoSlot& slot = m_slots[request.slot];
  const uint32_t count = request.completions;
  if (count < slot.accountedCount) return STATUS_INFO_LENGTH_MISMATCH;
  if (count == slot.accountedCount) return STATUS_SUCCESS;
  slot.accountedCount = count;
  const uint32_t packets =
      PlanSlot(m_rate, m_streaming.load() ? &m_history : nullptr, m_geometry.packetsPerRequest,
               m_geometry.framesPerRequest, slot.plan, m_slotMillisecondLimit);
  if (m_renderStartDue && pipe.master && request.fanOut == 1) {
    // The use planned now is the first the render rings send (FanOut sends it next).
    m_renderStartDue = false;
    const uint32_t first = slot.plan.packetFrames[0];
    const uint32_t frames = RenderStartFrames(first, m_rate.measuredRateHz, m_renderFramesPerMsLimit);
    slot.plan.packetFrames[0] = uint16_t(frames);
    slot.plan.frames += frames - first;
  }
  const uint32_t before = m_scheduledFrames;
  m_scheduledFrames += packets - iso.NumberOfPackets / pipe.packetsPerMs;
  slot.framesCompleted = slot.framesInFlight;
  slot.framesInFlight = slot.plan.frames;
  if (!m_firstStartFrameValid) {
    m_firstStartFrame = iso.StartFrame;
    m_firstStartFrameValid = true;
  }
  request.startFrame = iso.StartFrame;
  slot.nextStartFrame = before + iso.StartFrame;
  return STATUS_SUCCESS;
}

// What one completed data request means: errors and their stream error, the warm-up
// latency, the latency tracking, and the frames handed to the engine. Returns the status
// the completion acts on.
//
// A steady-state completion takes the slot lock once: a capture request counts itself,
// tracks the latency, decides its milliseconds and settles its slot under one acquisition;
// a render request (beside a capture master) counts itself, reads the slot's frames and
// settles. Warm-up and a render master keep the separate steps.
NTSTATUS USBTransport::Bookkeeping(IsoRequest& request, HistoryEntries& history,
                                   Settlement& settle) {
  history.count = 0;
  settle.settled = false;
  TransportPipe& pipe = *request.pipe;
  const bool steadyCapture = pipe.endpoint.capture && request.fanOut == 0;
  const bool steadyRender = pipe.endpoint.render && request.fanOut == 0 && m_hasCapturePipe;
  const bool countedLater = steadyCapture || steadyRender;
  const bool outOfOrder = countedLater ? false : NoteCompletion(request);
  usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  const NTSTATUS irpStatus = request.irp->IoStatus.Status;
  const USBD_STATUS urbStatus = iso.Hdr.Status;
  // The stream error, if one is told: its kind and status (the rest is the pipe's).
  IsoStreamErrorKind errorKind = IsoStreamErrorKind::RequestFailed;
  NTSTATUS errorStatus = STATUS_SUCCESS;

  bool notify = false;
  NTSTATUS result = STATUS_SUCCESS;
  if (irpStatus != STATUS_SUCCESS || urbStatus != USBD_STATUS_SUCCESS) [[unlikely]] {
    const uint32_t fault = pipe.endpoint.capture ? kIsoCaptureFault : kIsoRenderFault;
    errorStatus = urbStatus;
    if (!NT_SUCCESS(irpStatus) && m_streaming.load()) {
      notify = true;
      m_statusFlags.fetch_or(fault);
    }
    if (irpStatus == STATUS_NO_SUCH_DEVICE || irpStatus == STATUS_DEVICE_NOT_CONNECTED ||
        urbStatus == USBD_STATUS_DEVICE_GONE) {
      result = USBD_STATUS_DEVICE_GONE;
      m_statusFlags.fetch_or(fault);
      notify = true;
      errorKind = IsoStreamErrorKind::DeviceGone;
      errorStatus = USBD_STATUS_DEVICE_GONE;
    } else if (USBD_ERROR(urbStatus)) {
      if (urbStatus == USBD_STATUS_CANCELED) {
        if (countedLater) (void)NoteCompletion(request);
        return irpStatus;
      }
      m_statusFlags.fetch_or(fault);
      notify = true;
      result = urbStatus;
    } else {
      result = irpStatus;
    }
    if (errorStatus == STATUS_SUCCESS) errorStatus = irpStatus;
  }
  // A use that completed inside its own submission, or that the bus could not place, means
  // the schedule is lost. The nesting count alone does not tell: a use the bus queued may
  // complete on another thread while its sender is still held up in the call; the bus
  // marked that one pending.
  if (request.fanOut == 0 && ((request.nesting.load() != 0 && !request.irp->PendingReturned) ||
                              urbStatus == USBD_STATUS_BAD_START_FRAME)) {
    result = STATUS_UNSUCCESSFUL;
    if (m_streaming.load()) notify = true;
  }
  if (notify) StopStreaming({errorKind, errorStatus, pipe.info.EndpointAddress, 0, 0});

  const uint32_t frameBytes = pipe.FrameBytes();
  const uint32_t milliseconds = iso.NumberOfPackets / pipe.packetsPerMs;

  if (m_streaming.load() && request.fanOut != 0) {
    // Warm-up: how late the first completion came decides how far ahead the master runs.
    uint32_t current = 0;
    const bool haveFrame = ReadFrame(&current);
    kernel::SpinLockGuard guard(m_slotLock);
    if (m_latency.latencyOffset == -1) {
      if (!m_firstStartFrameValid) {
        m_firstStartFrame = iso.StartFrame;
        m_firstStartFrameValid = true;
      }
      const int32_t lateness =
          haveFrame ? FrameDiff(current, iso.StartFrame) - int32_t(milliseconds) + 1 : 1;
      m_latency.WarmUp(lateness, m_geometry.packetsPerRequest * m_geometry.ringSize);
    }
    const int64_t offset = m_latency.latencyOffset;
    iso.StartFrame += uint32_t(offset);
    if (!request.asap) request.startFrame += uint32_t(offset);
  }

  if (steadyCapture) {
    BookkeepCapture(request, result, history, true, settle);
    return result;
  }

  uint32_t current = 0;
  if (m_streaming.load() && request.fanOut == 0 && !outOfOrder && !countedLater &&
      (pipe.endpoint.capture || !m_hasCapturePipe) && ReadFrame(&current)) {
    // Steady state of a render master: follow a rise of the lateness at once, a fall after
    // 300 s.
    const int32_t lateness = FrameDiff(current, iso.StartFrame) - int32_t(milliseconds) + 1;
    bool raised = false;
    uint32_t next;
    int32_t latency;
    {
      kernel::SpinLockGuard guard(m_slotLock);
      m_latency.Observe(lateness);
      next = SlotAccounted(request) ? m_slots[request.slot].nextStartFrame
                                    : m_scheduledFrames + request.startFrame;
      if (FrameDiff(next, current + kScheduleMarginFrames) >= 0) {
        raised = m_latency.Track(lateness, milliseconds, pipe.master);
      }
      latency = m_latency.latencyInUse;
    }
    if (FrameDiff(next, current + kScheduleMarginFrames) < 0) {
      StopStreaming({IsoStreamErrorKind::ScheduleLate, STATUS_SUCCESS, pipe.info.EndpointAddress,
                     next, current});
      return result;
    }
    if (raised) m_client->DelayRequest(uint32_t(latency), next);
  }

  if (pipe.endpoint.render) {
    uint32_t frames = frameBytes != 0 ? iso.TransferBufferLength / frameBytes : 0;
    const bool counted = m_streaming.load() && request.fanOut == 0;
    if (counted && frames == 0) m_statusFlags.fetch_or(kIsoRenderFault);
    bool lapped = false;
    if (counted || steadyRender) {
      uint32_t latency = 0;
      {
        kernel::SpinLockGuard guard(m_slotLock);
        if (steadyRender) (void)NoteCompletionLocked(request);
        // Counted by now on every path (beside a capture master, just above).
        lapped = counted && LappedLocked(request);
        if (counted) {
          const IsoSlot& slot = m_slots[request.slot];
          frames = SlotAccounted(request) ? slot.framesCompleted : slot.framesInFlight;
          latency = uint32_t(m_latency.latencyInUse);
        }
        // A companion settles always; lapped, it is retired unsent once the stream is off.
        if (steadyRender) SettleLocked(request, result, history, settle);
      }
      if (counted && pipe.master) {
        m_totalFrames.fetch_add(frames);
        m_client->CapturePacket(iso.StartFrame, frames, pipe.groupIndex, nullptr,
                                m_statusFlags.exchange(0), frames, latency);
      }
    }
    if (!(pipe.master && request.fanOut != 0)) {
      for (uint32_t g = 0; g < pipe.groupCount; ++g) {
        m_client->RenderCopyDone(iso.StartFrame, frames, pipe.groupIndex + g,
                                 static_cast<uint8_t*>(iso.TransferBuffer));
      }
    }
    if (lapped) StopLapped(request);
    return result;
  }

  BookkeepCapture(request, result, history, false, settle);
  return result;
}

// A capture request's milliseconds: scanned, decided (a lost, torn or implausible one becomes
// silence of the expected length) and compacted, then handed to the engine. A steady-state
// request also counts itself, tracks the latency and settles its slot under the same
// acquisition of the slot lock; a schedule found late stops the stream before anything of the
// request is decided, and a lapped ring (LappedLocked) not found late as well stops it once
// its use is handed over.
void USBTransport::BookkeepCapture(IsoRequest& request, NTSTATUS& result,
                                   HistoryEntries& history, bool steady, Settlement& settle) {
  TransportPipe& pipe = *request.pipe;
  usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;
  const uint32_t frameBytes = pipe.FrameBytes();
  const uint32_t maxPacket = pipe.info.MaximumPacketSize;
  const uint32_t milliseconds = iso.NumberOfPackets / pipe.packetsPerMs;

  uint32_t current = 0;
  const bool haveFrame = steady && m_streaming.load() && ReadFrame(&current);
  CaptureScan scan;
  ScanCaptureInPlace(iso, pipe.buffers.bytes, pipe.packetsPerMs, frameBytes, maxPacket, scan);

  // The master capture pipe's milliseconds are what the render rings will send.
  const bool recording = scan.milliseconds != 0 && pipe.master && !m_feedbackValid.load() &&
                         request.fanOut < 2;
  const uint32_t maxFramesPerMs = frameBytes != 0 ? pipe.packetBytes / frameBytes : 0;
  uint32_t frames[kMaxUrbMilliseconds];
  bool anyBad = false;
  bool late = false;
  bool lapped = false;
  bool raised = false;
  uint32_t next = 0;
  // What the engine is told beside the captured frames (the render frames of the slot, the
  // latency in use) is read under the same acquisition as the rate.
  uint32_t slotRenderFrames = 0;
  uint32_t latency;
  {
    kernel::SpinLockGuard guard(m_slotLock);
    if (steady) {
      const bool outOfOrder = NoteCompletionLocked(request);
      lapped = m_streaming.load() && LappedLocked(request);
      if (haveFrame && !outOfOrder && m_streaming.load()) {
        // Follow a rise of the lateness at once, a fall after 300 s.
        const int32_t lateness = FrameDiff(current, iso.StartFrame) - int32_t(milliseconds) + 1;
        m_latency.Observe(lateness);
        next = SlotAccounted(request) ? m_slots[request.slot].nextStartFrame
                                      : m_scheduledFrames + request.startFrame;
        late = FrameDiff(next, current + kScheduleMarginFrames) < 0;
        if (!late) raised = m_latency.Track(lateness, milliseconds, pipe.master);
      }
    }
    latency = uint32_t(m_latency.latencyInUse);
    if (!late) {
      if (m_hasRenderPipe) {
        const IsoSlot& slot = m_slots[request.slot];
        slotRenderFrames = SlotAccounted(request) ? slot.framesCompleted : slot.framesInFlight;
      }
      const uint32_t perMs = m_rate.measuredRateHz / 1000;
      // The carry follows the uses that completed as sent: a use that failed, or that the
      // bus carried out inside its submission, may hold milliseconds of bus frames still to
      // come. Steady uses follow it by bus frame, from the first steady use's first
      // millisecond on; a warm-up use's StartFrame was moved by the warm-up offset already,
      // so warm-up milliseconds, which follow one another, move it one by one.
      const bool sent = result == STATUS_SUCCESS;
      const bool feedback = m_feedbackValid.load();
      if (!steady) {
        pipe.deviceCarryKnown = false;
      } else if (sent && !pipe.deviceCarryKnown) {
        pipe.deviceCarryFrame = iso.StartFrame;
        pipe.deviceCarryKnown = true;
      }
      for (uint32_t i = 0; i < scan.milliseconds; ++i) {
        // Bus frames from the one the carry has reached to this millisecond's (negative for
        // an older millisecond, out of order).
        const uint32_t frame = iso.StartFrame + i;
        const int32_t skipped =
            steady && pipe.deviceCarryKnown ? FrameDiff(frame, pipe.deviceCarryFrame) : 0;
        uint32_t count = frameBytes != 0 ? scan.bytes[i] / frameBytes : 0;
        if (scan.bad[i] || count + 2 < perMs || count > perMs + 2) {
          // Lost, empty, torn or implausible: silence of the expected length instead. Where
          // the capture tells the rate, the frames the device sent in it. A steady one reads
          // them from a copy of the carry moved to its bus frame: the carry itself moves on
          // only with the next millisecond that brings data, over every bus frame since.
          scan.bad[i] = true;
          anyBad = true;
          if (feedback) {
            count = m_rate.SilenceFrames();
          } else if (!steady) {
            count = m_rate.LostFrames(pipe.deviceCarry);
          } else {
            uint32_t carry = pipe.deviceCarry;
            m_rate.SkipDevice(carry, skipped);
            count = m_rate.LostFrames(carry);
          }
          if (count > maxFramesPerMs) count = maxFramesPerMs;
        } else {
          // The render planning's own carry starts from the share again (its fallback when
          // the capture history has nothing unread); the device's is followed apart. An
          // older millisecond was moved over already.
          if (!feedback) m_rate.fraction = 0;
          if (sent && skipped >= 0) {
            if (skipped > 0) m_rate.SkipDevice(pipe.deviceCarry, skipped);
            if (steady) pipe.deviceCarryFrame = frame + 1;
            if (!feedback) m_rate.FollowDevice(pipe.deviceCarry, count);
          }
        }
        frames[i] = count;
        history.frames[i] = uint16_t(count);  // counted only when recording
      }
      if (recording) {
        history.count = scan.milliseconds;
        history.estimate = !anyBad;
      }
    }
    if (steady && !((late || lapped) && settle.when != SettleWhen::Always)) {
      SettleLocked(request, result, history, settle);
    }
  }
  if (late) {
    StopStreaming({IsoStreamErrorKind::ScheduleLate, STATUS_SUCCESS, pipe.info.EndpointAddress,
                   next, current});
    return;
  }
  if (raised) m_client->DelayRequest(latency, next);
  if (scan.badStartFrame) result = USBD_STATUS_BAD_START_FRAME;
  if (scan.anyError) m_statusFlags.fetch_or(kIsoCaptureFault);

  const uint32_t bytes =
      scan.compacted && !scan.bad[0]
          ? scan.bytes[0]
          : CompactCapture(iso, pipe.buffers.bytes, pipe.packetsPerMs, frameBytes, maxPacket, scan,
                           frames);
  if (anyBad) {
    if (!m_streaming.load()) return;
    if (request.fanOut == 0) m_statusFlags.fetch_or(kIsoCaptureFault);
  }

  if (!m_streaming.load() || request.fanOut != 0) return;
  const uint32_t captured = frameBytes != 0 ? bytes / frameBytes : 0;
  const uint32_t renderFrames = m_hasRenderPipe ? slotRenderFrames : captured;
  if (pipe.master) m_totalFrames.fetch_add(captured);
  auto* data = static_cast<uint8_t*>(iso.TransferBuffer);
  if (pipe.groupCount > 1) {
    SplitGroups(pipe, data, captured);
    for (uint32_t g = 0; g < pipe.groupCount; ++g) {
      m_client->CapturePacket(iso.StartFrame, captured, pipe.groupIndex + g,
                              data + pipe.buffers.bytes / 2 + GroupOffset(pipe, g, captured),
                              g == 0 ? m_statusFlags.exchange(0) : 0, renderFrames, latency);
    }
  } else {
    m_client->CapturePacket(iso.StartFrame, captured, pipe.groupIndex, data,
                            m_statusFlags.exchange(0), renderFrames, latency);
  }
  if (lapped) StopLapped(request);
}

// Where group g's frames start in the second half of a slot buffer of a pipe of several
// groups: after those of the groups before it.
uint32_t USBTransport::GroupOffset(const TransportPipe& pipe, uint32_t group, uint32_t frames) {
  return group * kMaxGroupChannels * pipe.endpoint.bytesPerSample * frames;
}

// The frames at the start of the buffer, each with every channel of the pipe, are split
// into one run of frames per group in the second half of the buffer (the transfer takes at
// most the first half, so the data fits).
void USBTransport::SplitGroups(const TransportPipe& pipe, uint8_t* buffer, uint32_t frames) {
  const uint32_t sampleBytes = pipe.endpoint.bytesPerSample;
  const uint32_t frameBytes = pipe.FrameBytes();
  uint8_t* half = buffer + pipe.buffers.bytes / 2;
  if (uint64_t(frames) * frameBytes > pipe.buffers.bytes / 2) return;  // cannot happen
  for (uint32_t g = 0; g < pipe.groupCount; ++g) {
    const uint32_t first = g * kMaxGroupChannels;
    const uint32_t channels = pipe.endpoint.channels - first < kMaxGroupChannels
                                  ? pipe.endpoint.channels - first
                                  : kMaxGroupChannels;
    const uint32_t groupBytes = channels * sampleBytes;
    uint8_t* to = half + GroupOffset(pipe, g, frames);
    for (uint32_t f = 0; f < frames; ++f) {
      memcpy(to + f * groupBytes, buffer + f * frameBytes + first * sampleBytes, groupBytes);
    }
  }
}

// The master's milliseconds go into the history after the master has planned its own slot,
// so that a slot's plan reads the same entry whether the capture master or a render
// companion completed that slot first.
void USBTransport::RecordHistory(const HistoryEntries& history) {
  if (history.count == 0) return;
  kernel::SpinLockGuard guard(m_slotLock);
  RecordHistoryLocked(history);
}

void USBTransport::RecordHistoryLocked(const HistoryEntries& history) {
  if (history.count == 0) return;
  if (!m_history.HasRoom(m_maxPacketsPerUrb)) return;
  for (uint32_t i = 0; i < history.count; ++i) m_history.Record(history.frames[i]);
  if (history.estimate && m_history.WindowCount() > 15) {
    const uint32_t measured =
        uint32_t(m_history.WindowSum() * 1000 / m_history.WindowCount());
    m_rate.SetMeasured(measured, measured % 1000);
  }
}

void USBTransport::SettleLocked(IsoRequest& request, NTSTATUS result,
                                const HistoryEntries& history, Settlement& settle) {
  if (settle.when == SettleWhen::Never) return;
  if (settle.when == SettleWhen::Streaming && (RetiresRequest(result) || !m_streaming.load())) {
    return;
  }
  // A companion mostly finds its slot accounted by the master, and only the master records.
  if (m_slots[request.slot].accountedCount != request.completions) (void)AccountSlotLocked(request);
  if (history.count != 0) RecordHistoryLocked(history);
  settle.use = ReadUseLocked(request.slot);
  settle.settled = true;
  settle.prepared = !RetiresRequest(result) && m_streaming.load();
  if (settle.prepared) PrepareResubmission(request);
}

USBTransport::SlotUse USBTransport::SettleSlot(IsoRequest& request,
                                               const HistoryEntries* history) {
  kernel::SpinLockGuard guard(m_slotLock);
  (void)AccountSlotLocked(request);
  if (history != nullptr) RecordHistoryLocked(*history);
  return ReadUseLocked(request.slot);
}

// At the end of each companion's warm-up wait (the last warm-up pass of a master slot) the
// companions' requests for that slot go out, into the same frames as the master's next use.
void USBTransport::FanOut(IsoRequest& masterRequest) {
  const SlotUse use = ReadUse(masterRequest.slot);
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) {
    TransportPipe& pipe = *m_ringPipes[p];
    if (&pipe == masterRequest.pipe) continue;
    IsoRequest* request = pipe.requests[masterRequest.slot];
    if (request == nullptr) {
      SignalCompletion();
      continue;  // that slot of the companion stays idle
    }
    {
      kernel::SpinLockGuard guard(m_slotLock);
      request->completions = masterRequest.completions;
    }
    request->asap = false;
    request->startFrame = use.startFrame;
    BuildDataUrb(*request, use, false);
    (void)SubmitRequest(*request, &CompanionComplete, false);
  }
}

// The count that lets Stop give the ring up comes first; the pipe's event is set through
// the pipe reference that the request (kept alive by its flight's reference) holds; the
// flight's reference goes next, which may free the request and its pipe; the remove-lock
// acquisition of the last submission goes last (the transport lives until every acquisition
// has been given back).
void USBTransport::RetireRequest(IsoRequest& request) {
  TransportPipe& pipe = *request.pipe;
  if (pipe.outstanding.fetch_sub(1) == 1) pipe.event.Set();
  DropRequestReference(&request);
  m_owner.ReleaseRemoveLock();
}

// Start sends the master's ring at PASSIVE_LEVEL, one request after another (a resume each
// slot's companions beside it), and may be held up between two of them while the first ones
// already complete on a DPC. A use sent from such a completion would reach the bus ahead of
// its ring's later first uses, which start earlier: the bus completes a pipe's requests in
// the order they were sent, so the engine would be handed those milliseconds out of order,
// and on every pass after (each slot's next use follows its own); a companion's first uses
// would complete late behind it. So until Start has sent every ring, the completions leave
// their next uses to Start, which sends them after the rings, in the order they completed.
bool USBTransport::HoldBehindStart(IsoRequest& request, bool prepared) {
  // Clear for the rest of the run once Start has sent everything: the usual path takes no
  // lock. Set, it is read again under the lock, which orders it with the held uses.
  if (!m_startSending.load(std::memory_order_acquire)) return false;
  kernel::SpinLockGuard guard(m_slotLock);
  if (!m_startSending.load(std::memory_order_relaxed)) return false;
  m_heldRequests[m_heldTail % kMaxHeld] = &request;
  m_heldPrepared[m_heldTail % kMaxHeld] = prepared;
  ++m_heldTail;
  return true;
}

// Sends what HoldBehindStart kept, uses that complete meanwhile (inside these submissions)
// included, and lets the completions send their own once none is left. Each goes out as its
// completion would have sent it; one that cannot (streaming stopped, removal started) leaves
// its ring.
void USBTransport::SendHeldBehindStart() {
  for (;;) {
    IsoRequest* request;
    bool prepared;
    {
      kernel::SpinLockGuard guard(m_slotLock);
      if (m_heldHead == m_heldTail) {
        m_startSending.store(false, std::memory_order_release);
        return;
      }
      request = m_heldRequests[m_heldHead % kMaxHeld];
      prepared = m_heldPrepared[m_heldHead % kMaxHeld];
      ++m_heldHead;
    }
    const NTSTATUS sent =
        prepared ? SubmitPrepared(*request)
                 : SubmitRequest(*request, request->pipe->master ? &MasterComplete : &CompanionComplete,
                                 true);
    if (!NT_SUCCESS(sent)) RetireRequest(*request);
  }
}

NTSTATUS USBTransport::MasterComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto& request = *static_cast<IsoRequest*>(context);
  if (request.irp != irp) return STATUS_MORE_PROCESSING_REQUIRED;
  USBTransport& self = *request.transport;
  TransportPipe& pipe = *request.pipe;
  if (PacingThresholdMs(self.m_geometry.packetsPerRequest) >= 0) {
    self.m_lastMasterCompletion100ns.store(Now100ns());
  }

  HistoryEntries history;
  Settlement settle;
  settle.when = request.fanOut == 0 ? SettleWhen::Streaming : SettleWhen::Never;
  const NTSTATUS status = self.Bookkeeping(request, history, settle);
  if (RetiresRequest(status) || !self.m_streaming.load()) {
    self.SignalCompletion();
    self.RetireRequest(request);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }

  // The slot's next use: read by the bookkeeping where its path allowed, else here.
  const SlotUse& use = settle.use;
  if (settle.settled) {
    // Read already.
  } else if (request.fanOut == 0) {
    settle.use = self.SettleSlot(request, &history);
  } else {
    // Warm-up: the companions' requests go out between the accounting and the read.
    (void)self.AccountSlot(request);
    self.RecordHistory(history);
    if (request.fanOut == 1) self.FanOut(request);
    --request.fanOut;
    settle.use = self.ReadUse(request.slot);
  }
  request.asap = false;
  request.startFrame = use.startFrame;
  self.BuildDataUrb(request, use, pipe.endpoint.render && request.fanOut != 0);
  self.SignalCompletion();
  // The acquisition of the use that completed goes on with the next one.
  if (self.HoldBehindStart(request, settle.prepared)) return STATUS_MORE_PROCESSING_REQUIRED;
  const NTSTATUS sent = settle.prepared ? self.SubmitPrepared(request)
                                        : self.SubmitRequest(request, &MasterComplete, true);
  if (!NT_SUCCESS(sent)) self.RetireRequest(request);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS USBTransport::CompanionComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto& request = *static_cast<IsoRequest*>(context);
  if (request.irp != irp) return STATUS_MORE_PROCESSING_REQUIRED;
  USBTransport& self = *request.transport;
  HistoryEntries history;
  Settlement settle;
  settle.when = SettleWhen::Always;
  const NTSTATUS status = self.Bookkeeping(request, history, settle);
  if (!settle.settled) settle.use = self.SettleSlot(request, nullptr);
  const SlotUse& use = settle.use;
  if (RetiresRequest(status) || !self.m_streaming.load()) {
    self.RetireRequest(request);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  request.startFrame = use.startFrame;
  self.BuildDataUrb(request, use, false);
  if (self.HoldBehindStart(request, settle.prepared)) return STATUS_MORE_PROCESSING_REQUIRED;
  const NTSTATUS sent = settle.prepared ? self.SubmitPrepared(request)
                                        : self.SubmitRequest(request, &CompanionComplete, true);
  if (!NT_SUCCESS(sent)) self.RetireRequest(request);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS USBTransport::FeedbackComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto& request = *static_cast<IsoRequest*>(context);
  if (request.irp != irp) return STATUS_MORE_PROCESSING_REQUIRED;
  USBTransport& self = *request.transport;
  TransportPipe& pipe = *request.pipe;
  (void)self.NoteCompletion(request);
  const usb::UrbIsochTransfer& iso = request.urb->UrbIsochronousTransfer;

  NTSTATUS status = irp->IoStatus.Status;
  if (NT_SUCCESS(status) && USBD_ERROR(iso.Hdr.Status)) status = iso.Hdr.Status;
  if (NT_SUCCESS(status) && iso.NumberOfPackets != 0 && USBD_ERROR(iso.IsoPacket[0].Status)) {
    status = iso.IsoPacket[0].Status;
  }

  bool stopRing = EndsRequests(status);
  if (!stopRing && request.nesting.load() >= kMaxFeedbackNesting) {
    stopRing = true;
    self.StopStreaming({IsoStreamErrorKind::FeedbackStalled, STATUS_CANCELLED,
                        pipe.info.EndpointAddress, 0, 0});
  }
  if (!stopRing) {
    uint32_t length = iso.NumberOfPackets != 0 ? iso.IsoPacket[0].Length : 0;
    if (length > pipe.buffers.bytes) length = 0;
    FeedbackRate rate;
    if (NT_SUCCESS(status) && (length == 3 || length == 4) &&
        ParseFeedbackValue(request.buffer, length, self.m_nominalRate, rate)) {
      {
        kernel::SpinLockGuard guard(self.m_slotLock);
        self.m_rate.SetMeasured(rate.measuredRateHz, rate.remainder);
      }
      self.m_feedbackErrors = 0;
      self.m_feedbackValid.store(true);
      pipe.feedbackNextFrame =
          (pipe.feedbackScheduled ? pipe.feedbackNextFrame : iso.StartFrame) +
          kFeedbackIntervalFrames;
      pipe.feedbackScheduled = true;
    } else if (self.m_streaming.load()) {
      // Implausible, empty or failed: the value in use stays. Without any good value the
      // feedback is lost once errors pile up or the stream has run for 10 frames.
      ++self.m_feedbackErrors;
      if (pipe.feedbackScheduled) {
        pipe.feedbackNextFrame += kFeedbackIntervalFrames;
      } else if (!self.m_fifthWord) {
        uint32_t current = 0;
        bool late = false;
        if (self.ReadFrame(&current)) {
          kernel::SpinLockGuard guard(self.m_slotLock);
          late = self.m_firstStartFrameValid &&
                 FrameDiff(current, self.m_firstStartFrame) > int32_t(kFeedbackErrorLimit);
        }
        if ((!NT_SUCCESS(status) && self.m_feedbackErrors > kFeedbackErrorLimit) || late) {
          self.m_feedbackValid.store(false);
          if (self.m_feedbackLost++ < kFeedbackLostStops) {
            self.StopStreaming({IsoStreamErrorKind::FeedbackLost, status,
                                pipe.info.EndpointAddress, 0, 0});
          }
        }
      }
    }
  }
  if (stopRing || !self.m_streaming.load()) {
    self.RetireRequest(request);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  request.asap = !pipe.feedbackScheduled;
  request.startFrame = pipe.feedbackNextFrame;
  self.BuildFeedbackUrb(request);
  if (!NT_SUCCESS(self.SubmitRequest(request, &FeedbackComplete, true))) {
    self.RetireRequest(request);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// --- Stop ------------------------------------------------------------------------------------

// True once nothing of the pipe is in flight; false after 5 s. The event may have been set
// by a completion of an earlier wait, so the count decides.
bool USBTransport::WaitForDrain(TransportPipe& pipe) {
  const uint64_t deadline = kernel::QueryInterruptTime() + uint64_t(-kDrainTimeout);
  while (pipe.outstanding.load() != 0) {
    const uint64_t now = kernel::QueryInterruptTime();
    if (now >= deadline) return false;
    int64_t timeout = -int64_t(deadline - now);
    if (pipe.event.Wait(&timeout) == STATUS_TIMEOUT) return pipe.outstanding.load() == 0;
    pipe.event.Clear();  // the count is read again after the clear, so no set is lost
  }
  return true;
}

void USBTransport::DrainRing(TransportPipe& pipe) {
  if (!WaitForDrain(pipe)) {
    // The bus keeps requests past their cancel: the pipe is aborted, and whatever it still
    // holds then is left to the completions that will come for it.
    (void)AbortPipe(pipe.info.PipeHandle);
    (void)WaitForDrain(pipe);
  }
  FreeRingRequests(pipe);
}

void USBTransport::Stop(bool keepInterfaces) {
  kernel::AssertIrqlPassive("USBTransport::Stop");
  {
    kernel::SpinLockGuard guard(m_stopLock);
    m_streaming.store(false);
  }
  {
    // A completion that set up its next IRP under the slot lock while streaming ran has
    // left it now: the cancels below come after that set-up.
    kernel::SpinLockGuard guard(m_slotLock);
  }
  // Every request of every ring is cancelled (a render request the bus never completes would
  // otherwise keep its remove-lock acquisition, and the device's removal would wait for it
  // forever). From here no request goes out any more, and each IRP lives until its ring is
  // given up below; completions retire their requests, some inside these cancel calls.
  TransportPipe* rings[kMaxTransportPipes + 1];
  uint32_t ringCount = 0;
  for (uint32_t p = 0; p < m_ringPipeCount; ++p) rings[ringCount++] = m_ringPipes[p];
  if (m_feedbackPipe != nullptr) rings[ringCount++] = m_feedbackPipe;
  for (uint32_t p = 0; p < ringCount; ++p) {
    for (IsoRequest* request : rings[p]->requests) {
      if (request != nullptr) (void)kernel::CancelIrp(request->irp);
    }
  }
  for (uint32_t p = 0; p < ringCount; ++p) DrainRing(*rings[p]);
  // A run that streamed leaves the device streaming for a resume, unless its interfaces are
  // deselected now.
  const bool deselect = m_selectOnStart && m_ringsActive.load() && !keepInterfaces;
  m_resumableRate = m_ringsActive.load() && m_totalFrames.load() != 0 && !deselect
                        ? m_nominalRate
                        : 0;
  if (deselect) (void)SelectStreamingInterfaces(false);
  m_masterPipe = m_feedbackPipe = nullptr;
  m_ringPipeCount = 0;
  m_ringsActive.store(false);
}

}  // namespace cadrel
