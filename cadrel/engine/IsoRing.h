// IsoRing.h: the arithmetic and the records of the isochronous request rings that
// USBTransport keeps submitted while audio streams (the rings themselves, their completion
// routines and their start and stop are USBTransport's, in IsoRing.cpp).
//
// Model. Every selected audio-data pipe has a ring of requests, one per slot; each request
// carries one or more 1 ms packets (on a high-speed pipe each millisecond is split over its
// microframe packets). One pipe is the master (the capture pipe when there is one): its
// requests go out at explicit frame numbers and its completions drive the bookkeeping. The
// others (companions) join after a warm-up of a few passes and follow the master's slots.
// An explicit feedback pipe, when the settings ask for it, has a ring of two of its own.
//
// Units. Frame numbers are the bus's 1 ms frames, 32 bits, modulo 2^32: compare them only
// through FrameDiff. Latencies are in those frames (milliseconds). Audio sizes are in audio
// frames (one sample of every channel) unless a name says bytes. Rates are in Hz; the
// thousandths of a frame per millisecond that a rate leaves over are carried, never rounded
// away (44100 Hz plans 44 frames a millisecond and 45 in every tenth).
//
// Everything here is plain arithmetic on caller-owned records: no allocation, no waiting,
// any IRQL. Callers serialise access (USBTransport holds its slot lock).
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/kernel/Status.h"
#include "platform/usb/Urb.h"

namespace kernel {
struct Irp;
}

namespace cadrel {

struct TransportPipe;
class USBTransport;

// Signed distance from `earlier` to `later` in frames, correct across the 2^32 wrap.
constexpr int32_t FrameDiff(uint32_t later, uint32_t earlier) { return int32_t(later - earlier); }

inline constexpr uint32_t kMaxRingRequests = 15;
inline constexpr uint32_t kMaxLatencyMs = 12;
inline constexpr uint32_t kDefaultLatencyMs = 5;
inline constexpr uint32_t kFeedbackRingSize = 2;
inline constexpr uint32_t kFeedbackIntervalFrames = 7;
// Millisecond packets one slot may plan (a request never needs more than 7; the bound keeps
// planning finite whatever the history holds).
inline constexpr uint32_t kMaxSlotPackets = 16;
// Milliseconds one URB can hold (16 packets of one millisecond each at most).
inline constexpr uint32_t kMaxUrbMilliseconds = 16;

// Status flags handed to the capture callback (and cleared with it).
inline constexpr uint32_t kIsoRenderFault = 4;   // a render request failed or carried no frames
inline constexpr uint32_t kIsoCaptureFault = 8;  // a capture request failed or had a bad packet

// Statuses after which the transport sends a request (isochronous or bulk) no more: it was
// cancelled, or the bus refuses it or has lost the device.
constexpr bool EndsRequests(NTSTATUS status) {
  // Each is an error status: success is told apart with one test.
  return !NT_SUCCESS(status) &&
         (status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL ||
          status == STATUS_ACCESS_VIOLATION || status == STATUS_NO_SUCH_DEVICE ||
          status == STATUS_DEVICE_NOT_CONNECTED);
}

// ----- Ring sizing -------------------------------------------------------------------------

struct RingGeometry {
  uint32_t latencyMs;          // the latency the ring was sized for (5 when none was set)
  uint32_t packetsPerRequest;  // 1 ms packets per request
  uint32_t ringSize;           // requests per data ring, 2 to 15
  uint32_t framesPerRequest;
};

// Sizes a ring from the latency in use (0 or less: the default 5), the nominal frames per
// millisecond (at least 1) and the request length in frames. With the request length of 1
// that the engine sets, a request carries one packet and the ring holds latency + 7
// requests, at most 15: 12 at latency 5, 15 at latency 8 and above.
RingGeometry SizeRing(int32_t latencyMs, uint32_t framesPerMs, uint32_t requestLengthFrames);

// Master passes during which the companions wait: enough passes of the ring to cover the
// start-up count (30 over a ring of 12 gives 3: companions start on the third completion of
// each master slot), at least 1.
constexpr uint32_t FanOutCount(uint32_t startupCount, uint32_t ringSize) {
  return ringSize != 0 && ringSize < startupCount ? (startupCount - 1) / ringSize + 1 : 1;
}

// Frames of the next microframe packet when `frames` remain for `packets` packets of the
// millisecond: the even share to the nearest frame, halves up; the last packet takes the
// rest. 44 frames over 8 packets go out as 6, 5, 6, 5, 6, 5, 6, 5.
constexpr uint32_t PacketShare(uint32_t frames, uint32_t packets) {
  return packets <= 1 ? frames : (2 * frames + packets) / (2 * packets);
}

// ----- Rate planning -----------------------------------------------------------------------

// Frames captured per millisecond, as the master capture pipe measured them: what the render
// rings send next under implicit feedback, and a moving window (the last 1023 milliseconds)
// from which the device's real rate is estimated.
class ImplicitFeedbackHistory {
 public:
  static constexpr uint32_t kEntries = 1024;
  static constexpr uint32_t kWindowEntries = 1023;

  void Clear();
  // True while fewer than 1023 - urbMilliseconds entries wait to be read, so one more URB's
  // milliseconds fit.
  bool HasRoom(uint32_t urbMilliseconds) const {
    return m_written - m_read < kWindowEntries - urbMilliseconds;
  }
  void Record(uint16_t frames);
  bool HasUnread() const { return m_read < m_written; }
  uint16_t TakeNext() { return m_entries[m_read++ % kEntries]; }

  uint32_t WindowCount() const { return m_windowCount; }
  uint64_t WindowSum() const { return m_windowSum; }
  uint64_t Written() const { return m_written; }

 private:
  // The counts before the entries: every use reads them, and they share a line.
  uint64_t m_written = 0;
  uint64_t m_read = 0;
  uint64_t m_windowSum = 0;
  uint32_t m_windowCount = 0;
  uint16_t m_entries[kEntries] = {};
};

// The device's rate as the rings plan with it.
struct RatePlan {
  uint32_t nominalRateHz = 1;
  uint32_t measuredRateHz = 1;
  uint32_t remainder = 0;  // measured rate mod 1000: thousandths of a frame per millisecond
  uint32_t fraction = 0;   // thousandths accumulated so far, 0 to 999
  uint32_t carry = 0;      // frames planned beyond the request length

  // Starts over at the nominal rate.
  void Reset(uint32_t nominal);
  // Takes a measured rate (from the capture window or the feedback endpoint).
  void SetMeasured(uint32_t measured, uint32_t thousandths);
  // Frames of the next millisecond from the measured rate: measured / 1000, one more
  // whenever the carried thousandths reach a frame.
  uint32_t NextFrames();
  // Frames of a millisecond of silence standing for a lost one: the nominal rate's share,
  // carrying the same thousandths.
  uint32_t SilenceFrames();
  // Follows a capture pipe's device carry (its thousandths of a frame, 0 to 999) through a
  // millisecond the device sent `frames` in: the nominal rate's thousandths are added and a
  // frame's thousand taken off for a frame over the nominal share. Kept within 0 to 999, so
  // that the device's first millisecond with an extra frame puts the carry in step with the
  // device's. A millisecond without it where the carry said one was due holds the carry at
  // 999: until the device's next extra frame, a lost millisecond is given one.
  void FollowDevice(uint32_t& deviceCarry, uint32_t frames) const;
  // Moves the carry on through milliseconds the device sent that brought the pipe no data
  // (the gap before a resume, a use given up as late, lost milliseconds): the nominal
  // thousandths of each; back through them where `milliseconds` is negative.
  void SkipDevice(uint32_t& deviceCarry, int32_t milliseconds) const;
  // Frames of a lost capture millisecond, from the pipe's followed carry: the frames a device
  // at the nominal rate sent in it (45 where a 44.1 kHz device's tenth millisecond was lost,
  // not 44), so that the silence standing for it keeps the capture stream, and the round
  // trip, in step. It may be a frame off before the device's first extra frame after a fresh
  // start, and where a device off the nominal rate sends its extra frame a millisecond early or
  // late. (The nominal thousandths, not the measured ones: a rate measured over a second's
  // milliseconds is a thousandth off as often as not, and a nominal device's carry reaches a
  // frame exactly at its tenth millisecond.)
  uint32_t LostFrames(uint32_t& deviceCarry) const;
};

struct SlotPlan {
  uint16_t packetFrames[kMaxSlotPackets];  // frames of each 1 ms packet
  uint32_t packetCount;
  uint32_t frames;
};

// Plans the 1 ms packets of one request: from the implicit-feedback history while it holds
// unread entries (history null: never), otherwise from the measured rate. One packet when a
// request is one packet long; else packets until the request length is reached, the excess
// carried to the next request, but never more than maxPackets (what the request's URBs can
// carry; at most kMaxSlotPackets). Returns the packet count.
uint32_t PlanSlot(RatePlan& rate, ImplicitFeedbackHistory* history, uint32_t packetsPerRequest,
                  uint32_t framesPerRequest, SlotPlan& plan, uint32_t maxPackets = kMaxSlotPackets);

// Frames the first render use of a run carries under implicit feedback: the most frames a
// millisecond of the measured rate can bring (its whole frames, one more when thousandths are
// left over) and one frame of margin, at most `capacity` (what the render pipes can carry in
// a millisecond), never fewer than `planned`. Later uses copy the capture milliseconds, so
// the device's playback queue keeps the margin, give or take the one frame by which any two
// windows of capture milliseconds differ, and never runs dry after a start.
constexpr uint32_t RenderStartFrames(uint32_t planned, uint32_t measuredRateHz, uint32_t capacity) {
  const uint32_t wanted = (measuredRateHz + 999) / 1000 + 1;
  const uint32_t frames = wanted < capacity ? wanted : capacity;
  return frames > planned ? frames : planned;
}

// ----- Explicit feedback -------------------------------------------------------------------

struct FeedbackRate {
  uint32_t measuredRateHz;
  uint32_t remainder;  // thousandths of a frame per millisecond
};

// Reads a feedback endpoint's value: 3 bytes at full speed (10.14 frames per frame), 4 bytes
// at high speed (16.16 frames per microframe). The rate it stands for must lie within 96%
// and 105% of the nominal rate; anything else (another length, an implausible value) is
// refused.
bool ParseFeedbackValue(const uint8_t* bytes, uint32_t length, uint32_t nominalRateHz,
                        FeedbackRate& rate);

// ----- Latency -----------------------------------------------------------------------------

// How late master completions arrive, and the latency (ring depth) the next start uses.
// Tracking starts 5 s after the start; a rise is taken at once (and the engine asked for
// the larger delay), a fall only after 300 s without a rise.
struct LatencyTracker {
  static constexpr int64_t kStartDelayMs = 5000;
  static constexpr int64_t kFallWindowMs = 300000;

  int32_t latencyInUse = 0;     // ms; sizes the next ring; kept across starts
  int64_t latencyOffset = -1;   // frames added to master start frames in warm-up; -1 unset
  int32_t largest = 0;
  int32_t smallest = 0;
  int64_t windowAccumulator = -kStartDelayMs;  // ms of master completions counted
  int32_t windowMaximum = 1;

  // At every start; the latency in use stays.
  void Reset();
  // First lateness seen in warm-up (frames from a request's last packet to its completion,
  // 1 when it completes in the next frame); returns the offset that moves the schedule out
  // of reach of that lateness: 0 when completions come within a frame, else the lateness
  // less one plus a whole ring.
  int64_t WarmUp(int32_t lateness, uint32_t ringFrames);
  void Observe(int32_t lateness);
  // A steady-state lateness (after Observe and the schedule check); true when the latency in
  // use was raised to it.
  bool Track(int32_t lateness, uint32_t milliseconds, bool master);
};

// ----- Capture milliseconds ----------------------------------------------------------------

struct CaptureScan {
  uint32_t milliseconds;
  bool anyError;       // some packet failed
  bool badStartFrame;  // some packet failed with USBD_STATUS_BAD_START_FRAME
  bool compacted;      // ScanCaptureInPlace moved the bytes of its one millisecond together
  uint32_t bytes[kMaxUrbMilliseconds];  // received bytes of each millisecond
  bool bad[kMaxUrbMilliseconds];        // a packet failed, was empty or split a frame
};

// Walks the packets of a completed capture URB whose transfer buffer holds bufferBytes. A
// millisecond is bad when one of its packets failed, came back empty, or holds a length
// that is not a whole number of frames (its samples would land on the wrong channels).
// Lengths are clamped to the packet's room and the buffer.
void ScanCapture(const usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                 uint32_t frameBytes, uint32_t maxPacketBytes, CaptureScan& scan);

// ScanCapture that, for a transfer of one millisecond, also moves the packets' bytes down as
// it reads them (scan.compacted): a good millisecond then lies back to back from the start
// of the buffer, with scan.bytes[0] bytes, as CompactCapture would leave it, and only a
// millisecond found bad (here or by the caller) still needs CompactCapture, which writes its
// silence. A transfer of several milliseconds is only scanned.
void ScanCaptureInPlace(usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                        uint32_t frameBytes, uint32_t maxPacketBytes, CaptureScan& scan);

// Moves the good milliseconds' bytes down so they lie back to back from the start of the
// buffer and writes frames[i] frames of silence for each millisecond that scan.bad marks
// (as the caller finally decided: implausible counts included), in place. A millisecond
// never grows past its own packets' room, so no byte is overwritten before it is moved.
// Returns the bytes the buffer now holds.
uint32_t CompactCapture(usb::UrbIsochTransfer& urb, uint32_t bufferBytes, uint32_t packetsPerMs,
                        uint32_t frameBytes, uint32_t maxPacketBytes, const CaptureScan& scan,
                        const uint32_t* frames);

// ----- Records -----------------------------------------------------------------------------

// One request of a ring: its IRP and URB (both made at start and reused on every pass),
// the slot it serves and the frame it starts at.
//
// What a completion reads of its slot on its pipe (the buffer, the completion count, the
// nesting of its submissions) is kept here, beside the rest it reads, rather than in arrays
// of the pipe: a completion touches one record instead of one line of each array.
struct IsoRequest {
  USBTransport* transport;
  kernel::Irp* irp;
  usb::Urb* urb;
  TransportPipe* pipe;
  uint8_t* buffer;      // the slot's transfer buffer on its pipe, fixed for the ring's life
  uint32_t slot;
  uint32_t startFrame;  // the frame of the use in flight (the one that completes next)
  uint32_t fanOut;      // master warm-up passes left
  uint32_t completions;  // uses of this slot completed on this pipe (under the slot lock)
  std::atomic<uint32_t> nesting;  // submissions of this request inside the bus driver
  bool asap;            // no start frame yet: the bus picks the next frame
  uint32_t urbBytes;
  // What the URB's packet descriptors were last written for (0 packets: nothing yet): the
  // packet count and, on a render pipe, each millisecond's frames and the bytes they make.
  // The bus writes only the packets' statuses (and an IN packet's length), so a use with the
  // same layout keeps the offsets and lengths already there.
  uint32_t builtPackets;
  uint32_t builtBytes;
  uint16_t builtFrames[kMaxUrbMilliseconds];
  // The record lives while any of these holds it: its ring (from Start until Stop gives the
  // ring up), its flight (from the first submission to the completion that retires it) and
  // each submission call in progress. The last one frees it, with its IRP and URB, and gives
  // back the reference it holds on its pipe.
  std::atomic<int32_t> references;
};

// One slot of the master's schedule, shared by every data ring.
struct IsoSlot {
  uint32_t nextStartFrame;
  SlotPlan plan;            // the packets of the next use
  uint32_t framesInFlight;  // frames of the use now submitted
  uint32_t framesCompleted; // frames of the use that completed last
  uint32_t accountedCount;  // completion count last accounted
};

// ----- Callbacks ---------------------------------------------------------------------------

enum class IsoStreamErrorKind : uint32_t {
  RequestFailed,    // a request failed (status: its URB status)
  DeviceGone,       // the device left the bus
  ScheduleLate,     // a completion came too late to keep the schedule
  FeedbackLost,     // the feedback endpoint stopped giving plausible values
  FeedbackStalled,  // feedback requests kept completing inside their own submission
};

struct IsoStreamError {
  IsoStreamErrorKind kind;
  int32_t status;           // URB or IRP status where one applies, else 0
  uint8_t endpointAddress;  // the pipe it happened on
  uint32_t nextStartFrame;  // ScheduleLate: the frame that could not be met
  uint32_t currentFrame;    // ScheduleLate: the bus's frame at the completion
  // It ended a Start still in progress, which fails with it: the restart is Start's
  // caller's to owe.
  bool duringStart = false;
};

// What the streaming engine gives the transport for the rings. Every call comes from a
// completion at DISPATCH_LEVEL (or from Start's own submissions) with no transport lock
// held; none may wait.
class IIsoStreamClient {
 public:
  // Render samples for the use of a request starting at startFrame: frames for the ring's
  // group. *buffer holds the transport's silence buffer for the slot; the client either
  // replaces it with its own (zero-copy) or fills it. previous*: the use before this one.
  virtual void RenderPacket(uint32_t startFrame, uint32_t frames, uint32_t group,
                            uint8_t** buffer, uint32_t copyFlag, uint32_t previousStartFrame,
                            uint32_t previousFrames) = 0;
  // Render samples of channel group `group` for a pipe that carries several groups in each
  // frame (more than 32 channels): copied into `buffer`, which holds the use's whole frames of
  // frameBytes bytes, at byteOffset into each, and kept up to date by later client writes
  // until RenderCopyDone for this group and buffer. False when there is nothing for the use
  // (the group's channels keep what the buffer holds: silence).
  virtual bool RenderGroupInto(uint32_t startFrame, uint32_t frames, uint32_t group,
                               uint8_t* buffer, uint32_t frameBytes, uint32_t byteOffset,
                               uint32_t previousStartFrame, uint32_t previousFrames) = 0;
  // A render use has gone out; the buffer given for it is free again.
  virtual void RenderCopyDone(uint32_t startFrame, uint32_t frames, uint32_t group,
                              uint8_t* buffer) = 0;
  // Captured frames of one use (buffer null when the master is a render pipe: only the
  // position moves), the status flags since the last call, the frames the device consumed
  // in the same milliseconds, and the latency in use.
  virtual void CapturePacket(uint32_t startFrame, uint32_t frames, uint32_t group,
                             uint8_t* buffer, uint32_t statusFlags, uint32_t renderFrames,
                             uint32_t latencyMs) = 0;
  // Streaming has stopped from the completion side; the engine restarts or stops.
  virtual void StreamError(const IsoStreamError& error) = 0;
  // The completions need a deeper ring: latencyMs from the next start on.
  virtual void DelayRequest(uint32_t latencyMs, uint32_t nextStartFrame) = 0;

 protected:
  ~IIsoStreamClient() = default;
};

}  // namespace cadrel
