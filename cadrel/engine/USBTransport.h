// USBTransport.h: the driver's only way to the USB stack. It reads and keeps the device's
// descriptors, selects the USB configuration and the streaming alternate settings, keeps one
// record per pipe with the role the descriptors give it, sends URBs synchronously with a
// time-out, resets pipes and the port, reads the topology address, sends the audio class
// requests (UAC1 endpoint sampling frequency, UAC2 clock source and selector, ranges, raw
// class requests), moves MIDI and device-status data over bulk and interrupt pipes, and
// runs the isochronous request rings while audio streams (IsoRing.h; IsoRing.cpp holds that
// half of the class).
//
// Owner: the streaming engine, which opens, starts and stops it. It borrows the device
// context (IDeviceContextOps) for the lower device object and the remove lock: every request
// sent down holds one acquisition of the remove lock until it has completed.
//
// IRQL: configuration, descriptor and class requests, Open, Release, Start and Stop run at
// PASSIVE_LEVEL. Isochronous and bulk completions run at DISPATCH_LEVEL (or inside the call
// that submitted them). MIDI output (QueueMidiEvent, FlushMidi, GetMidiOutPending) runs at
// PASSIVE_LEVEL or DISPATCH_LEVEL (the engine's 1 ms DPC); FlushMidi waits only at
// PASSIVE_LEVEL. Its transfers are made beforehand at PASSIVE_LEVEL (ProvideMidiOutTransfers,
// at each MIDI start) and given back when MIDI stops (ReleaseMidiOutTransfers): sending
// never allocates.
//
// Pool tags: 'Urb ' (URBs), 'Data' (transfer buffers), 'Pipe' (pipe records, strings),
// 'MUSB' (descriptor buffers), 'TrOb' (request and transfer records).
//
// Locks: the transport mutex (a kernel mutex, recursive) serialises synchronous requests.
// Spin locks: transport.pipes (the pipe list), transport.slots (the master schedule and the
// rate and latency figures), transport.stop (submissions against the stop of the rings and
// read loops), transport.midiOut (the MIDI OUT transfer being filled). Each is innermost
// where it is taken but for transport.midiOut -> transport.pipes. No callback of the engine is
// made with a transport lock held.
//
// Lifetimes: every request in flight holds a remove-lock acquisition and a reference on its
// pipe (TransportPipe); its completion's last touch of the request comes before the count
// that lets a stopper free it, and the remove lock is given back last. Stopping cancels
// every request of every ring and read loop; requests that the bus keeps past the time-outs
// are left to their completions, which free them.
//
// Limitations: the UAC1 endpoint sampling-frequency control is used on full-speed devices
// only, and UAC2 clock entities are looked for on high-speed devices only; on other devices
// SetRateUac1 and SetClockRate send nothing and only record the rate.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "cadrel/engine/DeviceContextOps.h"
#include "cadrel/engine/IsoRing.h"
#include "cadrel/engine/MidiTypes.h"
#include "cadrel/engine/SampleFormat.h"
#include "cadrel/engine/StreamingSettings.h"
#include "platform/kernel/Dpc.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/Irp.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"
#include "platform/usb/BusInterface.h"
#include "platform/usb/Urb.h"
#include "platform/usb/UsbDescriptors.h"

namespace cadrel {

class USBTransport;

inline constexpr kernel::PoolTag kTransportUrbTag = kernel::MakePoolTag("Urb ");
inline constexpr kernel::PoolTag kTransportDataTag = kernel::MakePoolTag("Data");
inline constexpr kernel::PoolTag kTransportPipeTag = kernel::MakePoolTag("Pipe");
inline constexpr kernel::PoolTag kTransportDescriptorTag = kernel::MakePoolTag("MUSB");
inline constexpr kernel::PoolTag kTransportObjectTag = kernel::MakePoolTag("TrOb");

inline constexpr uint32_t kMaxConfigurationDescriptors = 4;
inline constexpr uint32_t kMaxTransportPipes = 30;
inline constexpr uint32_t kMaxEndpointRates = 10;
inline constexpr uint32_t kMaxEndpointJacks = 32;
// Consecutive failed reads after which a MIDI or status read loop stops resubmitting.
inline constexpr uint32_t kMaxConsecutiveReadErrors = 16;
// MIDI OUT transfers made ready before MIDI output starts and kept for the next ones while
// it runs: the engine's pacer has at most 8 in flight and fills one more.
inline constexpr uint32_t kMidiOutTransfersKept = 9;

// wValue of the sampling-frequency control in class requests to an endpoint or a clock
// source (control selector 1 in the high byte).
inline constexpr uint16_t kSamplingFrequencyControl = 0x0100;

// Descriptor recipients of GetDescriptor.
inline constexpr uint32_t kRecipientDevice = 0;
inline constexpr uint32_t kRecipientInterface = 1;
inline constexpr uint32_t kRecipientEndpoint = 2;

// What the descriptors say about one endpoint (GetEndpointInfo).
// The fields every isochronous completion reads come first.
struct EndpointInfo {
  uint32_t channels;
  uint32_t bytesPerSample;
  bool capture;  // IN endpoint
  bool render;   // OUT endpoint
  bool midi;
  bool audioData;
  bool status;
  bool feedback;
  uint8_t csAttributes;  // bmAttributes of the class-specific endpoint descriptor
  uint32_t terminalLink;
  uint32_t bitResolution;
  uint32_t rateCount;  // bSamFreqType of a UAC1 format: discrete rates, 0 for a range
  uint32_t rates[kMaxEndpointRates];  // the first 10 discrete rates, or lower and upper bound
  uint32_t jackCount;
  uint8_t jackStrings[kMaxEndpointJacks];  // iJack of the MIDI IN (capture) or OUT jacks
};

// Transfer buffers of one pipe, one per ring slot; kept in the buffer cache while the pipe's
// alternate setting is off.
struct PipeBuffers {
  uint32_t count;
  uint32_t bytes;  // of each buffer
  uint8_t* buffers[kMaxRingRequests];
};

struct BulkTransfer;

// One pipe of the selected configuration and alternate settings (pool, tag 'Pipe').
//
// Lifetime: the record is counted. The pipe list holds one reference while the pipe is
// selected, and every request record made for the pipe holds one (isochronous requests,
// reads, MIDI OUT and raw transfers) until it is freed. The last reference frees the record
// with its buffers, so a completion may touch its pipe for as long as its request lives,
// whatever became of the selection meanwhile. A pipe that leaves the list while requests are
// left keeps its buffers (the bus may still move data there) instead of caching them.
//
// What an isochronous completion reads lies close together: the pipe information, the sizes,
// the ring's counts and flags and the buffer sizes in the first two lines, the head of the
// endpoint's description further on.
struct TransportPipe {
  usb::PipeInformation info;
  uint32_t packetsPerMs;  // 1 at full speed; 8, 4, 2 for bInterval 1, 2, 3 at high speed
  uint32_t packetBytes;   // MaximumPacketSize x packetsPerMs: one millisecond
  // Channel groups the pipe carries in each frame: more than one when it has more channels
  // than a group holds (32). Such a pipe's data is split into its groups on capture and put
  // together from them on render, each group beside the others in the frame; the slot buffer's
  // second half holds the split capture data.
  uint32_t groupCount;
  uint32_t groupIndex;  // the engine's index of its first group, fixed from Start to Stop
  // Isochronous rings: the slot that completed last, submissions so far (counted by the
  // start's work item and by completions at DISPATCH_LEVEL alike, so atomic).
  int32_t lastCompletedSlot;
  std::atomic<uint32_t> submissions;
  // A capture pipe's device carry, as its milliseconds tell it (RatePlan::FollowDevice): the
  // frames of a millisecond it lost. With it, the bus frame it has reached: from the first
  // millisecond of the first steady use that completed as sent, then the one after the last
  // millisecond that brought data, so that milliseconds that brought none move it on too
  // (RatePlan::SkipDevice). Completions change them under the slot lock; ResetStreams starts
  // them afresh at each fresh start, before any request of that start goes out, and a resume
  // keeps them: the device streamed on through the gap.
  uint32_t deviceCarry;
  uint32_t deviceCarryFrame;
  bool deviceCarryKnown;
  bool master;
  bool feedbackScheduled;
  // Packets one URB of the ring carries: the transport's bound, or fewer when the slot buffer
  // (half of it for a pipe of several groups) holds fewer. Fixed from Start to Stop.
  uint16_t urbPackets;
  uint32_t feedbackNextFrame;
  PipeBuffers buffers;

  std::atomic<int32_t> references;  // the list's and one per request record
  uint32_t interfaceNumber;
  uint32_t alternateSetting;
  EndpointInfo endpoint;

  IsoRequest* requests[kMaxRingRequests];
  std::atomic<int32_t> outstanding;  // requests (or reads) in flight
  kernel::Event event;               // set when outstanding drops to 0

  // Bulk and interrupt pipes.
  std::atomic<int32_t> midiPending;  // MIDI OUT transfers in flight
  BulkTransfer* reads[kMaxRingRequests];
  uint32_t readCount;
  std::atomic<bool> reading;           // read loop runs: completions resubmit
  // A MIDI read loop was asked for while reads of a stopped loop were still out: when the
  // last of them ends, the owner hears of it through the MIDI fault callback and starts
  // the loop again.
  std::atomic<bool> readsOwed;
  std::atomic<uint32_t> readErrors;    // consecutive failed reads

  uint32_t FrameBytes() const { return endpoint.bytesPerSample * endpoint.channels; }
  bool IsDataPipe() const { return endpoint.audioData && endpoint.channels != 0; }
  bool IsBulkOrInterrupt() const {
    return info.PipeType == usb::UsbdPipeTypeBulk || info.PipeType == usb::UsbdPipeTypeInterrupt;
  }
};

// A bulk or interrupt transfer (MIDI OUT, MIDI and status reads, raw sends): tag 'TrOb',
// with its data buffer ('Data'), a 128-byte URB ('Urb ') and its IRP.
struct BulkTransfer {
  USBTransport* transport;
  TransportPipe* pipe;
  kernel::Irp* irp;
  usb::Urb* urb;
  uint8_t* data;
  uint32_t capacity;
  uint32_t fill;
  kernel::Event done;               // a waiting sender's completion signal
  std::atomic<bool> waiterOwns;     // the sender waits and frees; the completion only signals
  bool midiOut = false;             // sent by SendMidiOut: counted in the MIDI OUT count
  std::atomic<uint32_t> nesting;    // reads: inside their own submission
  kernel::Dpc resubmitDpc;          // reads: resubmits outside the completion that failed
  // The record lives while any of these holds it: its owner (a read loop until its stop, or
  // whoever holds a MIDI OUT or raw transfer), a read's flight (from its first submission to
  // the completion that ends the loop) and each read submission call in progress. The last
  // one frees it and gives back the reference it holds on its pipe.
  std::atomic<int32_t> references;
};

// Cursor of NextPipe.
struct PipeCursor {
  TransportPipe* pipe = nullptr;
  uint32_t index = 0;
};

// Setup of a raw class request (ClassRequestFromSetup).
struct ClassRequestSetup {
  uint8_t bRequest;
  uint16_t wValue;
  uint16_t wIndex;
  uint32_t length;
};

class USBTransport {
 public:
  // MIDI IN data (context, 0, bytes, length) and device status data (context, bytes,
  // length), at DISPATCH_LEVEL from read completions.
  using MidiInputCallback = void (*)(void* context, uint32_t reserved, const uint8_t* data,
                                     uint32_t length);
  using StatusInputCallback = void (*)(void* context, const uint8_t* data, uint32_t length);
  // A MIDI pipe failed while in use (context, endpoint address, status): a read loop ended on
  // an error, or a MIDI OUT transfer failed. At DISPATCH_LEVEL from the completion; the
  // owner resets the pipes at PASSIVE_LEVEL by stopping and starting MIDI input.
  using MidiFaultCallback = void (*)(void* context, uint8_t endpointAddress, NTSTATUS status);

  explicit USBTransport(IDeviceContextOps& owner);
  // Frees what Release leaves (nothing may be in flight: Stop and the input stops first).
  ~USBTransport();
  USBTransport(const USBTransport&) = delete;
  USBTransport& operator=(const USBTransport&) = delete;

  // ----- Opening and configuration (PASSIVE_LEVEL) ------------------------------------------

  // Queries the bus interface, reads the descriptors unless all are held (a device
  // descriptor fetched on its own, or fewer configuration descriptors than the device lists,
  // is not enough), selects configuration `configurationIndex` (clamped to the descriptors
  // read), stores the streaming settings, switches the streaming interfaces off (and on when
  // selectNow), and finds the UAC2 clock entities. Returns the status of the configuration
  // selection.
  [[nodiscard]] NTSTATUS Open(uint32_t configurationIndex, const StreamingSettings& settings,
                              uint16_t audioControlInterface, bool selectNow);
  // Frees the strings, descriptors and pipe records, then deconfigures the device.
  void Release();

  [[nodiscard]] NTSTATUS QueryBusInterface();
  // Device descriptor, manufacturer and product strings, and up to 4 configuration
  // descriptors (stopping at the first that cannot be read). Open reads them when any is
  // missing; the engine may read them first to choose the configuration
  // (PreferredConfigurationIndex).
  [[nodiscard]] NTSTATUS ReadDescriptors();
  // Reads a descriptor of `length` bytes into a new buffer (tag 'MUSB'), trying 1 + retries
  // times; an attempt counts when the whole length came back with the descriptor type asked
  // for (any length for strings). STATUS_DEVICE_DATA_ERROR when every attempt fell short.
  // received (may be null) gets the bytes the successful attempt brought.
  [[nodiscard]] NTSTATUS GetDescriptor(uint32_t recipient, uint8_t descriptorType, uint8_t index,
                                       uint16_t languageId, uint32_t retries, uint32_t length,
                                       uint8_t** buffer, uint32_t* received = nullptr);
  // A new buffer (free with FreeDescriptor) holding configuration descriptor `index` with
  // everything after it, or null.
  uint8_t* GetConfigurationDescriptor(uint8_t index);
  // A new buffer (free with FreeDescriptor) holding string descriptor `index` followed by a
  // zero unit; its bLength is what arrived, rounded down to whole units. Null when the
  // device has no such string or sends no valid one.
  uint8_t* GetStringDescriptor(uint8_t index);
  static void FreeDescriptor(uint8_t* buffer);
  // The descriptor parser's string fetch (USBAudioDescriptorParser::StringFetch), context
  // the transport: GetStringDescriptor copied into the caller's buffer; its bLength, or 0.
  static uint32_t FetchString(void* context, uint8_t index, uint8_t* buffer, uint32_t capacity);
  // The device descriptor as read (read now when it is not held); null when unreadable.
  const usb::DeviceDescriptor* GetDeviceDescriptor();

  // Descriptors kept since ReadDescriptors (valid until Release).
  uint32_t GetConfigurationDescriptorCount() const { return m_configurationCount; }
  const usb::ConfigurationDescriptor* GetKeptConfigurationDescriptor(uint32_t index) const;
  const uint8_t* GetManufacturerString() const { return m_manufacturer; }
  const uint8_t* GetProductString() const { return m_product; }
  // The configuration to select when `requested` is wanted: clamped to the descriptors read,
  // then the highest at or below it whose audio functions are all of class version 1 or 2
  // (version-3 descriptors have other layouts); `requested` clamped when none qualifies.
  uint32_t PreferredConfigurationIndex(uint32_t requested) const;

  // Selects the current configuration and rebuilds the pipe list from alternate setting 0.
  [[nodiscard]] NTSTATUS SelectConfiguration();
  // Selects no configuration and forgets the handle and the pipes.
  void Deconfigure();
  // Selects an alternate setting; the interface's pipes are replaced by the audio-data and
  // feedback pipes of the new setting (none for setting 0), their buffers taken over from
  // the buffer cache when it holds a set for them.
  [[nodiscard]] NTSTATUS SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting);
  void SetStreamingSettings(const StreamingSettings& settings);
  // Selects every streaming interface at its setting (active: up to the first the device
  // refuses) or at setting 0 (every one, past a refusal).
  [[nodiscard]] NTSTATUS SelectStreamingInterfaces(bool active);

  // ----- Requests (PASSIVE_LEVEL) -----------------------------------------------------------

  // Sends a URB and waits for it; after 5 s it is cancelled and STATUS_IO_TIMEOUT returned.
  [[nodiscard]] NTSTATUS SubmitUrb(usb::Urb* urb);
  [[nodiscard]] NTSTATUS ResetPipe(usb::PipeHandle pipe);
  [[nodiscard]] NTSTATUS AbortPipe(usb::PipeHandle pipe);
  // Cycles the device's port (I/O control 0x22001F) and waits for it.
  [[nodiscard]] NTSTATUS ResetPort();
  // A class interface request without data (bRequest 0xF2 when vendor, else 0; wIndex 4
  // when bit 15 of `index` is set); on success and with `reset`, three port resets.
  [[nodiscard]] NTSTATUS SendRequestAndReset(bool reset, uint16_t value, uint16_t index,
                                             bool vendor);
  [[nodiscard]] NTSTATUS GetTopologyAddress(usb::TopologyAddress* address);

  // transferred (may be null) receives the bytes moved.
  [[nodiscard]] NTSTATUS ClassRequestFromSetup(uint32_t transferFlags,
                                               const ClassRequestSetup* setup, void* buffer,
                                               uint32_t* transferred = nullptr);
  // transferred (may be null) receives the bytes moved.
  [[nodiscard]] NTSTATUS ClassInterfaceRequest(bool out, uint8_t request, uint16_t value,
                                               uint16_t index, void* buffer, uint32_t length,
                                               uint32_t* transferred = nullptr);
  // A UAC2 control request: bRequest 2c + 1 (c = 0: CUR), OUT when set.
  [[nodiscard]] NTSTATUS ClockRequest(uint16_t value, uint16_t index, void* buffer,
                                      uint32_t length, bool set, uint8_t requestCode);
  // A UAC2 RANGE request; *length is the buffer size in and the bytes received out.
  [[nodiscard]] NTSTATUS GetRange(uint16_t value, uint16_t index, void* buffer, uint32_t* length);
  // UAC1 sampling frequency of an endpoint (3 bytes), SET_CUR or GET_CUR.
  [[nodiscard]] NTSTATUS EndpointSamplingFrequency(const TransportPipe* pipe, uint8_t* rate3,
                                                   bool set);
  [[nodiscard]] NTSTATUS SetRateUac1(uint32_t rateHz, bool force);
  [[nodiscard]] NTSTATUS SetClockRate(uint32_t rateHz, bool force);
  // Routes clock selector input `pin` (1-based). Nothing is sent without a selector, or for
  // pin 0, which names no input.
  [[nodiscard]] NTSTATUS SelectClockInput(uint8_t pin);
  [[nodiscard]] NTSTATUS GetClockRange(void* buffer, uint32_t* length);
  // Through the bus interface above PASSIVE_LEVEL, else by URB.
  [[nodiscard]] NTSTATUS GetCurrentFrame(uint32_t* frame);
  [[nodiscard]] NTSTATUS QueryStreamKinds(bool* hasAudio, bool* hasMidi);

  // ----- Pipes ------------------------------------------------------------------------------

  // Fills the endpoint information of endpoint k of the interface descriptor at
  // `interfaceDescriptor` inside the current configuration descriptor.
  [[nodiscard]] NTSTATUS GetEndpointInfo(const uint8_t* interfaceDescriptor, uint32_t k,
                                         EndpointInfo& info) const;

  // The descriptor walks behind GetEndpointInfo and the clock discovery, on any bytes: a
  // configuration descriptor set (wTotalLength cut to the bytes given). Every field is read
  // only inside its descriptor and the set; malformed descriptors end the walk.
  // ParseEndpointInfo: endpoint k of the interface descriptor at interfaceOffset, whose
  // walk runs to the next interface descriptor. An IN endpoint of a streaming setting is its
  // feedback endpoint by the usage bits in class 2, and in class 1 when the setting's render
  // endpoint names it in bSynchAddress (or, named by none, when the setting renders).
  // STATUS_UNSUCCESSFUL when there is no such endpoint or the interface's class has no
  // audio meaning.
  [[nodiscard]] static NTSTATUS ParseEndpointInfo(std::span<const uint8_t> configuration,
                                                  uint32_t interfaceOffset, uint32_t k,
                                                  EndpointInfo& info);
  struct ClockEntities {
    uint16_t sourceId;  // 0: none
    bool internalFixed;
    uint16_t selectorId;  // 0: none
  };
  static ClockEntities ParseClockEntities(std::span<const uint8_t> configuration);
  // Steps the cursor to the next pipe (from a zeroed cursor: the first); false at the end.
  bool NextPipe(PipeCursor& cursor);
  TransportPipe* FindCapturePipe();
  TransportPipe* FindRenderPipe();
  TransportPipe* FindMasterPipe();
  TransportPipe* FindFeedbackPipe();
  uint32_t GetPipeCount();

  // ----- MIDI and status pipes --------------------------------------------------------------

  // Sends raw bytes (at most one packet) on the last status-role OUT pipe, asynchronously.
  [[nodiscard]] NTSTATUS SendMidiRaw(const uint8_t* bytes, uint32_t length);
  // Makes kMidiOutTransfersKept MIDI OUT transfers ready for the current MIDI OUT pipe (those
  // made for an earlier pipe are freed), so that output allocates nothing. STATUS_SUCCESS
  // without such a pipe; STATUS_INSUFFICIENT_RESOURCES when the pool refuses (what was made
  // stays until ReleaseMidiOutTransfers). PASSIVE_LEVEL.
  [[nodiscard]] NTSTATUS ProvideMidiOutTransfers();
  // Frees the MIDI OUT transfers that are not in flight; those still in flight are freed by
  // their completions instead of being kept. PASSIVE_LEVEL, with nothing sending (the
  // engine's MIDI timer stopped).
  void ReleaseMidiOutTransfers();
  // Packs an event for cable (0 to 15) into the MIDI OUT transfer being filled: 0, or 1
  // when the event filled it and it was sent, or an error (STATUS_INSUFFICIENT_RESOURCES
  // when no transfer is ready). Finished transfers are used again; none is allocated here.
  [[nodiscard]] NTSTATUS QueueMidiEvent(const MidiEventPacket& event, uint32_t cable);
  // Sends the transfer being filled, unless it is empty (it then stays the one being
  // filled); at PASSIVE_LEVEL waits up to 500 ms for it.
  [[nodiscard]] NTSTATUS FlushMidi();
  // Makes sure a transfer is being filled, so that the next QueueMidiEvent cannot fail for
  // want of one. False only when none is ready (all in flight, or none provided); without a
  // MIDI OUT pipe true, and the event's QueueMidiEvent fails as before.
  bool ReadyForMidiEvent();
  // MIDI OUT transfers in flight (those sent through QueueMidiEvent and FlushMidi), whatever
  // pipe they went to. Read without a lock: the 1 ms tick asks every time.
  uint32_t GetMidiOutPending() const { return m_midiOutInFlight.load(); }
  uint32_t GetMidiPacketLayout() const { return 0; }  // standard USB-MIDI event packets

  // Resets every MIDI pipe (a halted one starts working again) and starts the read loops.
  // STATUS_DEVICE_BUSY when a pipe still has reads out from a stop that gave up on them: its
  // loop is owed, and the MIDI fault callback (STATUS_DEVICE_BUSY) tells when the last of
  // them has ended, so that MIDI can be started again.
  [[nodiscard]] NTSTATUS StartMidiInput(MidiInputCallback callback, void* context);
  void StopMidiInput();
  void SetMidiFaultCallback(MidiFaultCallback callback, void* context) {
    m_midiFaultContext = context;
    m_midiFaultCallback = callback;
  }
  // MIDI OUT transfers that completed with success, and those that failed (cancelled ones
  // not counted).
  uint64_t GetMidiOutCompleted() const { return m_midiOutCompleted.load(); }
  uint64_t GetMidiOutFailures() const { return m_midiOutFailures.load(); }
  // MIDI OUT transfers are in flight and none has been sent or has completed for `limit`
  // (100 ns units) up to `now100ns` (the performance counter in 100 ns units): the bus sits
  // on them. Any IRQL.
  bool IsMidiOutStuck(int64_t now100ns, int64_t limit100ns);
  [[nodiscard]] NTSTATUS StartStatusInput(StatusInputCallback callback, void* context,
                                          uint32_t readCount);
  void StopStatusInput();

  // ----- Isochronous streaming (IsoRing.cpp) ------------------------------------------------

  // How Start brings the rings up.
  enum class StartKind {
    // The warm-up: the master ring alone for the start-up count of requests (whole passes of
    // the ring, moved out of reach of the lateness its first completion shows), then the
    // companions join. A stream's first start, and every start after anything that may have
    // changed what the device streams.
    Fresh,
    // Straight back into the stream: every ring is submitted at once from the bus's current
    // frame plus the scheduling margin, the companions beside the master from the first use,
    // so the stream comes back a few frames after the start instead of after the warm-up.
    // The render stream starts in the same frame as the capture with its first use's margin,
    // as after the warm-up, so the round trip (and the latency the engine reports) is that
    // of a fresh start. Taken only when the last run streamed on the rate and settings still
    // in force and the interfaces stayed selected; otherwise the start is Fresh.
    Resume,
  };
  // The channel groups the engine moves each direction's data with (PASSIVE_LEVEL, before
  // Start; their shapes are copied). From then on Start refuses to stream, with
  // STATUS_DEVICE_CONFIGURATION_ERROR, when the selected data pipes do not carry them: a
  // direction's pipes, in list order, take its groups one after another, each pipe as many
  // as its channels fill at 32 a group, each group with the pipe's channels and sample size,
  // and no group is left over. Any other layout would have a pipe's data read or written with
  // another frame size, past what its buffers hold. Without it Start does not check.
  void ExpectGroups(const ChannelGroupList& capture, const ChannelGroupList& render);
  // Starts the rings (PASSIVE_LEVEL). The client's callbacks run from completions until
  // Stop has returned.
  [[nodiscard]] NTSTATUS Start(IIsoStreamClient* client, uint32_t startupCount,
                               StartKind kind = StartKind::Fresh);
  // How the last successful or attempted Start brought the rings up.
  StartKind GetLastStartKind() const { return m_lastStartKind.load(std::memory_order_relaxed); }
  // The last Start was a resume that fell behind its own first uses, and the next one asked
  // to resume does (with twice the margin). PASSIVE_LEVEL, between Start and the next.
  bool ResumesAgain() const { return m_resumesBehind != 0 && m_resumableRate != 0; }
  // Stops the rings and waits (up to 5 s per ring) for them to drain. PASSIVE_LEVEL. With
  // keepInterfaces, streaming interfaces selected for the run stay selected, so that a
  // restart can resume (a later start that does not resume selects them again itself).
  void Stop(bool keepInterfaces = false);
  // Streaming was turned off from the completion side and the rings still drain.
  bool IsStopping() const;
  bool IsStreaming() const { return m_streaming.load(); }

  // Latency in use (ms): sizes the ring at the next start; kept across starts.
  void SetLatency(uint32_t latencyMs);
  uint32_t GetLatency() const;
  uint32_t GetMaxLatency() const { return kMaxLatencyMs; }
  uint32_t GetDefaultLatency() const { return kDefaultLatencyMs; }
  void SetRequestLength(uint32_t frames) { m_requestLength = frames; }
  uint64_t GetTotalFrames() const { return m_totalFrames.load(); }
  // The bus's current frame through the bus interface, without waiting (up to
  // DISPATCH_LEVEL); false without the interface or while the rings do not stream.
  bool GetBusFrame(uint32_t* frame) {
    return m_streaming.load(std::memory_order_acquire) && m_queryBusTime != nullptr &&
           NT_SUCCESS(m_queryBusTime(m_busContext, frame));
  }
  RingGeometry GetRingGeometry() const { return m_geometry; }
  uint32_t GetFanOutCount() const { return m_fanOut; }

  // ----- State ------------------------------------------------------------------------------

  bool IsHighSpeed() const { return m_highSpeed; }
  uint32_t GetNominalRate() const { return m_nominalRate; }
  uint32_t GetMeasuredRate() const;
  uint16_t GetAudioControlInterface() const { return m_audioControlInterface; }
  uint16_t GetClockSourceId() const { return m_clockSourceId; }
  uint16_t GetClockSelectorId() const { return m_clockSelectorId; }
  bool IsClockSourceInternalFixed() const { return m_clockInternalFixed; }
  // wIndex of class requests to the clock source: id x 256 + Audio Control interface.
  uint16_t GetClockSourceRequestIndex() const {
    return uint16_t(m_clockSourceId << 8 | (m_audioControlInterface & 0xFF));
  }
  bool IsFeedbackValid() const { return m_feedbackValid.load(); }
  uint32_t GetFeedbackLostCount() const { return m_feedbackLost; }
  bool HasEndpointRateControl() const { return m_endpointRateControl; }
  bool AreStreamingInterfacesSelected() const { return m_interfacesSelected; }
  uint32_t GetCurrentConfigurationIndex() const { return m_configurationIndex; }
  const StreamingSettings& GetStreamingSettings() const { return m_settings; }
  uint32_t GetMaxPacketsPerUrb() const { return m_maxPacketsPerUrb; }
  LatencyTracker GetLatencyTracker() const;

 private:
  // --- USBTransport.cpp
  // The performance counter in 100 ns units: when master completions came (request pacing).
  static int64_t Now100ns();
  kernel::DeviceObject* Lower() { return m_owner.GetLowerDevice(); }
  [[nodiscard]] NTSTATUS CallLowerDriver(kernel::Irp* irp, bool pace);
  void PaceBehindMasterCompletion();
  // How long after a master completion a paced request may still go out at once; negative
  // (with fewer than 4 packets a request) when it always waits for the next completion, and
  // the completions need not note their time.
  static constexpr int64_t PacingThresholdMs(int64_t packetsPerRequest) {
    return packetsPerRequest - (packetsPerRequest > 1 ? 1 : 0) - 3;
  }
  // A master completion came (or a slot was settled): wakes a paced sender, if any waits.
  void SignalCompletion() {
    if (m_completionWaiters.load() != 0) m_completionEvent.Set();
  }
  [[nodiscard]] NTSTATUS SendIoctl(uint32_t ioControlCode, void* argument1);
  [[nodiscard]] NTSTATUS SendAndWait(kernel::Irp* irp, bool pace, const int64_t* timeout);
  static void SetInternalRequest(kernel::Irp* irp, uint32_t ioControlCode, void* argument1);
  [[nodiscard]] NTSTATUS VendorOrClassRequest(uint16_t function, uint32_t transferFlags,
                                              uint8_t request, uint16_t value, uint16_t index,
                                              void* buffer, uint32_t length,
                                              uint32_t* transferred);
  [[nodiscard]] NTSTATUS PipeRequest(uint16_t function, usb::PipeHandle pipe);
  void FreeDescriptors();
  // True when the device descriptor, both strings and every configuration descriptor the
  // device lists (up to 4) are held.
  bool HoldsAllDescriptors() const;
  void ReleaseBusInterface();
  void FindClockEntities();
  std::span<const uint8_t> KeptConfiguration(uint32_t index) const;
  bool ComputeEndpointRateControl() const;
  const uint8_t* FindInterfaceDescriptor(uint8_t interfaceNumber, uint8_t alternateSetting) const;
  TransportPipe* NewPipe(const usb::PipeInformation& info, uint32_t interfaceNumber,
                         uint32_t alternateSetting, const EndpointInfo& endpoint);
  static void FreePipe(TransportPipe* pipe);
  // The pipe leaves the list: its buffers go to the cache unless requests are still in
  // flight, and the list's reference is dropped.
  void ReleaseFromList(TransportPipe* pipe) EXCLUSIVE_LOCKS_REQUIRED(m_pipeListLock);
  static void AddPipeReference(TransportPipe& pipe) { pipe.references.fetch_add(1); }
  // Drops a reference; the last one frees the pipe.
  static void DropPipeReference(TransportPipe* pipe);
  void ReleaseAllPipes();
  void ReleaseInterfacePipes(uint32_t interfaceNumber) EXCLUSIVE_LOCKS_REQUIRED(m_pipeListLock);
  [[nodiscard]] bool GiveBuffers(TransportPipe& pipe, uint32_t count, uint32_t bytes);
  void CacheOrFreeBuffers(TransportPipe& pipe) EXCLUSIVE_LOCKS_REQUIRED(m_pipeListLock);
  static void FreeBuffers(PipeBuffers& buffers);
  void FreeBufferCache();
  TransportPipe* FindLast(bool (*match)(const TransportPipe&));

  // MIDI and status.
  BulkTransfer* NewTransfer(TransportPipe& pipe);
  static void FreeTransfer(BulkTransfer* transfer);
  static void DropTransferReference(BulkTransfer* transfer);
  TransportPipe* MidiOutPipe();
  // A kept transfer made for `pipe`, reset for filling, or null (kept ones made for an
  // earlier pipe are freed on the way).
  BulkTransfer* TakeMidiOutTransfer(TransportPipe& pipe) EXCLUSIVE_LOCKS_REQUIRED(m_midiOutLock);
  // Makes `transfer` (or none) the one being filled, its mirrors with it.
  void SetFillingLocked(BulkTransfer* transfer) EXCLUSIVE_LOCKS_REQUIRED(m_midiOutLock);
  // Keeps a finished MIDI OUT transfer for the next one while transfers are provided, else
  // (or when enough are kept) frees it.
  void RecycleMidiOut(BulkTransfer* transfer);
  void FreeMidiOutTransfers();
  // Sends a MIDI OUT transfer taken from the filling slot (see FlushMidi).
  [[nodiscard]] NTSTATUS SendMidiOut(BulkTransfer* transfer);
  [[nodiscard]] NTSTATUS SendTransfer(BulkTransfer* transfer, kernel::IoCompletionRoutine routine);
  static NTSTATUS MidiOutComplete(kernel::DeviceObject* device, kernel::Irp* irp, void* context);
  static NTSTATUS ReadComplete(kernel::DeviceObject* device, kernel::Irp* irp, void* context);
  static void ResubmitReadDpc(kernel::Dpc* dpc, void* context, void* argument1, void* argument2);
  void SubmitRead(BulkTransfer* transfer, bool first);
  void RetireRead(BulkTransfer* transfer);
  [[nodiscard]] NTSTATUS StartReads(bool (*match)(const TransportPipe&), uint32_t readCount);
  void StopReads(bool (*match)(const TransportPipe&));
  // Waits (1 s, then 1 s after an abort) for the bulk OUT transfers in flight on the
  // matching pipes.
  void DrainSends(bool (*match)(const TransportPipe&));

  // --- IsoRing.cpp
  // A slot's next use as the rings build it: the plan, where it starts, and the use before
  // it (the previous slot's), copied out of the slot records under the slot lock.
  struct SlotUse {
    SlotPlan plan;
    uint32_t startFrame;
    uint32_t previousStartFrame;
    uint32_t previousFrames;
  };
  // Milliseconds of one master capture completion for the implicit-feedback history.
  struct HistoryEntries {
    uint32_t count = 0;
    bool estimate = false;  // all plausible: the rate may be estimated again
    uint16_t frames[kMaxUrbMilliseconds];
  };
  // A steady-state completion's slot work (the slot accounted, the master's history recorded,
  // the slot's next use read), done by the bookkeeping under the acquisition that did the
  // rest where its path allows: never (warm-up), while streaming goes on and the request is
  // not retired (the master), or always (a companion).
  enum class SettleWhen : uint8_t { Never, Streaming, Always };
  struct Settlement {
    SettleWhen when = SettleWhen::Never;
    bool settled = false;
    bool prepared = false;  // the IRP of the next use is set up (PrepareResubmission)
    SlotUse use;
  };

  void ResetStreams(bool resume);
  [[nodiscard]] NTSTATUS StartFeedbackRing();
  [[nodiscard]] NTSTATUS BuildMasterRing(TransportPipe& master, uint32_t startupCount,
                                         bool resume);
  [[nodiscard]] NTSTATUS BuildCompanionRings(TransportPipe& master);
  // Plans every slot from `start` on and builds the master's requests for their first use; a
  // resume builds the companions' beside them.
  void LayOutRings(TransportPipe& master, uint32_t start, bool resume);
  // A resume's schedule: from the bus's frame as it is once every request is made, plus
  // `margin` frames.
  [[nodiscard]] NTSTATUS ScheduleResume(TransportPipe& master, uint32_t margin);
  IsoRequest* NewRequest(TransportPipe& pipe, uint32_t slot);
  static void FreeRequest(IsoRequest* request);
  static void DropRequestReference(IsoRequest* request);
  // Gives up the ring's requests: those still in flight are freed by the completion that
  // retires them, the others now.
  static void FreeRingRequests(TransportPipe& pipe);
  // Waits for the ring to drain (aborting the pipe when 5 s were not enough) and gives up its
  // requests.
  void DrainRing(TransportPipe& pipe);
  SlotUse ReadUse(uint32_t slot);
  SlotUse ReadUseLocked(uint32_t slot) const EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  void BuildDataUrb(IsoRequest& request, const SlotUse& use, bool silence);
  static void BuildFeedbackUrb(IsoRequest& request);
  [[nodiscard]] NTSTATUS SubmitRequest(IsoRequest& request, kernel::IoCompletionRoutine routine,
                                       bool fromOwnCompletion);
  void PrepareResubmission(IsoRequest& request) EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  [[nodiscard]] NTSTATUS SubmitPrepared(IsoRequest& request);
  void SendRequest(IsoRequest& request);
  static NTSTATUS MasterComplete(kernel::DeviceObject* device, kernel::Irp* irp, void* context);
  static NTSTATUS CompanionComplete(kernel::DeviceObject* device, kernel::Irp* irp,
                                    void* context);
  static NTSTATUS FeedbackComplete(kernel::DeviceObject* device, kernel::Irp* irp,
                                   void* context);
  bool NoteCompletion(IsoRequest& request);
  bool NoteCompletionLocked(IsoRequest& request) EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  // Counts the completion (NoteCompletion) itself, under its own first acquisition of the
  // slot lock where it takes one anyway.
  NTSTATUS Bookkeeping(IsoRequest& request, HistoryEntries& history, Settlement& settle);
  void BookkeepCapture(IsoRequest& request, NTSTATUS& result, HistoryEntries& history,
                       bool steady, Settlement& settle);
  void SettleLocked(IsoRequest& request, NTSTATUS result, const HistoryEntries& history,
                    Settlement& settle) EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  static uint32_t GroupOffset(const TransportPipe& pipe, uint32_t group, uint32_t frames);
  static void SplitGroups(const TransportPipe& pipe, uint8_t* buffer, uint32_t frames);
  void RecordHistory(const HistoryEntries& history);
  void RecordHistoryLocked(const HistoryEntries& history) EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  NTSTATUS AccountSlot(IsoRequest& request);
  NTSTATUS AccountSlotLocked(IsoRequest& request) EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  // A steady-state completion's slot work under one acquisition of the slot lock: the slot
  // accounted, the master's milliseconds recorded (history, when given), and the slot's
  // next use read.
  SlotUse SettleSlot(IsoRequest& request, const HistoryEntries* history);
  bool SlotAccounted(const IsoRequest& request) const EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  // Whether another ring completed the slot's next use before this ring completed its own.
  bool LappedLocked(const IsoRequest& request) const EXCLUSIVE_LOCKS_REQUIRED(m_slotLock);
  // Turns streaming off for a lapped ring, once its use has been handed over.
  void StopLapped(const IsoRequest& request);
  void FanOut(IsoRequest& masterRequest);
  // While Start still sends the rings, a completion leaves its next use to Start (true:
  // held), which sends the held uses after the rings, in completion order.
  bool HoldBehindStart(IsoRequest& request, bool prepared);
  void SendHeldBehindStart();
  // A request leaves its ring: the last touch of the request, then of its pipe, then the
  // remove-lock acquisition of its last submission is given back.
  void RetireRequest(IsoRequest& request);
  void StopStreaming(const IsoStreamError& error);
  // Whether the ring pipes, `groups` of each direction between them (render, capture), carry
  // the groups ExpectGroups was given.
  bool RingGroupsMatch(const uint32_t groups[2]) const;
  bool ReadFrame(uint32_t* frame);
  static bool WaitForDrain(TransportPipe& pipe);

  IDeviceContextOps& m_owner;

  // ----- What the isochronous completions read, kept together: a completion that finds the
  // cache cold fetches these few lines, not a line for each member spread over the object.
  IIsoStreamClient* m_client = nullptr;
  std::atomic<bool> m_streaming{false};
  bool m_hasCapturePipe = false;
  bool m_hasRenderPipe = false;
  std::atomic<bool> m_feedbackValid{false};  // explicit feedback gives the rate
  std::atomic<uint32_t> m_statusFlags{0};
  uint32_t m_maxPacketsPerUrb = 2;
  RingGeometry m_geometry = {kDefaultLatencyMs, 1, kDefaultLatencyMs + 7, 1};
  // The bus interface's frame query, copied out of m_busInterface when it is taken (null
  // without one): completions read the frame through it.
  NTSTATUS (*m_queryBusTime)(void* busContext, uint32_t* frame) = nullptr;
  void* m_busContext = nullptr;
  std::atomic<int64_t> m_lastMasterCompletion100ns{0};  // request pacing
  // Senders waiting on m_completionEvent: completions set it only while one waits.
  std::atomic<uint32_t> m_completionWaiters{0};
  std::atomic<uint64_t> m_totalFrames{0};
  // Orders every (re)submission's check of the run flags and its reset of the IRP against
  // the stop that clears those flags and then cancels the IRPs: a request either goes out
  // before the stop (and its IRP is cancelled) or not at all.
  kernel::SpinLock m_stopLock{"transport.stop"};
  mutable kernel::SpinLock m_slotLock{"transport.slots"};
  RatePlan m_rate GUARDED_BY(m_slotLock);
  LatencyTracker m_latency GUARDED_BY(m_slotLock);
  uint32_t m_scheduledFrames GUARDED_BY(m_slotLock) = 0;
  // The first render use of the run is still to be planned, with its margin (implicit
  // feedback only).
  bool m_renderStartDue GUARDED_BY(m_slotLock) = false;
  bool m_firstStartFrameValid GUARDED_BY(m_slotLock) = false;
  // Uses that completed while Start was sending the rings, waiting for Start to send them
  // (HoldBehindStart): a ring of its own, from head to tail; each request is held once at
  // most, so no more than every ring's requests wait (the master's, and a resume's
  // companions, which Start sends beside them). The flag changes under the slot lock, set
  // by Start before its first submission and cleared once when the held uses are sent, so
  // a completion that reads it clear without the lock is right to send its own use.
  std::atomic<bool> m_startSending{false};
  uint32_t m_heldHead GUARDED_BY(m_slotLock) = 0;
  uint32_t m_heldTail GUARDED_BY(m_slotLock) = 0;
  static constexpr uint32_t kMaxHeld = kMaxRingRequests * kMaxTransportPipes;
  IsoRequest* m_heldRequests[kMaxHeld] GUARDED_BY(m_slotLock) = {};
  bool m_heldPrepared[kMaxHeld] GUARDED_BY(m_slotLock) = {};
  uint32_t m_firstStartFrame GUARDED_BY(m_slotLock) = 0;
  IsoSlot m_slots[kMaxRingRequests] GUARDED_BY(m_slotLock) = {};
  ImplicitFeedbackHistory m_history GUARDED_BY(m_slotLock);
  kernel::KMutex m_mutex;  // serialises synchronous requests

  // Request pacing: set by every master completion.
  kernel::Event m_completionEvent{kernel::NotificationEvent, false};

  bool m_highSpeed = false;
  bool m_midiInputRunning = false;
  bool m_statusInputRunning = false;
  uint32_t m_bufferMultiplier = 2;

  // Descriptors.
  uint8_t* m_manufacturer = nullptr;  // string descriptor, or 4 zero bytes
  uint8_t* m_product = nullptr;
  uint8_t* m_configurations[kMaxConfigurationDescriptors] = {};
  uint32_t m_configurationCount = 0;
  uint32_t m_configurationIndex = 0;
  usb::ConfigurationHandle m_configurationHandle = nullptr;
  uint8_t* m_deviceDescriptor = nullptr;  // 18 bytes

  usb::BusInterfaceUsbdiV1 m_busInterface = {};
  bool m_haveBusInterface = false;

  // Pipes.
  mutable kernel::SpinLock m_pipeListLock{"transport.pipes"};
  TransportPipe* m_pipes[kMaxTransportPipes] GUARDED_BY(m_pipeListLock) = {};
  uint32_t m_pipeCount GUARDED_BY(m_pipeListLock) = 0;
  struct CachedBuffers {
    bool used;
    uint32_t interfaceNumber;
    uint32_t alternateSetting;
    uint8_t endpointAddress;
    PipeBuffers buffers;
  };
  CachedBuffers m_bufferCache[kMaxTransportPipes] GUARDED_BY(m_pipeListLock) = {};

  bool m_explicitFeedbackRequested = false;
  bool m_fifthWord = false;
  bool m_selectOnStart = false;
  // ExpectGroups: the groups' shapes, render then capture.
  struct GroupShape {
    uint64_t channels;
    uint32_t bytesPerSample;
  };
  struct GroupShapes {
    uint64_t count;
    GroupShape groups[kMaxChannelGroups];
  };
  bool m_groupsExpected = false;
  GroupShapes m_expectedGroups[2] = {};
  StreamingSettings m_settings = {};
  uint16_t m_audioControlInterface = 0;
  uint16_t m_clockSourceId = 0;
  bool m_clockInternalFixed = false;
  uint16_t m_clockSelectorId = 0;
  bool m_endpointRateControl = false;
  bool m_interfacesSelected = false;
  uint32_t m_nominalRate = 1;

  // MIDI OUT.
  kernel::SpinLock m_midiOutLock{"transport.midiOut"};
  BulkTransfer* m_midiOut GUARDED_BY(m_midiOutLock) = nullptr;
  // Mirrors of the filling slot, written under the lock and read without it by the 1 ms
  // tick's questions: a transfer is being filled, and it holds events. A reader that sees an
  // old value takes the lock (Ready) or acts as if it had asked just before the change
  // (Flush), as it would have with the lock.
  std::atomic<bool> m_midiOutFilling{false};
  std::atomic<bool> m_midiOutHasEvents{false};
  // MIDI OUT transfers (SendMidiOut's) in flight on any pipe.
  std::atomic<uint32_t> m_midiOutInFlight{0};
  BulkTransfer* m_midiOutKept[kMidiOutTransfersKept] GUARDED_BY(m_midiOutLock) = {};
  uint32_t m_midiOutKeptCount GUARDED_BY(m_midiOutLock) = 0;
  bool m_midiOutProvided GUARDED_BY(m_midiOutLock) = false;  // between Provide and Release
  MidiInputCallback m_midiCallback = nullptr;
  MidiFaultCallback m_midiFaultCallback = nullptr;
  void* m_midiFaultContext = nullptr;
  std::atomic<uint64_t> m_midiOutCompleted{0};
  std::atomic<uint64_t> m_midiOutFailures{0};
  std::atomic<int64_t> m_midiOutActivity100ns{0};  // last send into an idle pipe, or completion
  void* m_midiContext = nullptr;
  StatusInputCallback m_statusCallback = nullptr;
  void* m_statusContext = nullptr;

  // ----- Isochronous rings (IsoRing.cpp) -----
  uint32_t m_startupCount = 0;
  uint32_t m_requestLength = 1;
  uint32_t m_fanOut = 1;
  // The nominal rate of the last run that streamed (0: none, or something changed since that
  // a resume may not run on: the rate or settings were set, the transport opened or released).
  uint32_t m_resumableRate = 0;
  // Resumes in a row that fell behind their own first uses (kResumeRetries at most): each
  // one doubles the next resume's scheduling margin.
  uint32_t m_resumesBehind = 0;
  static constexpr uint32_t kResumeRetries = 3;
  // How many times the fresh start's margin is doubled: one more after a fresh start that
  // missed the frame of one of its first uses (its sender held up past it), kFreshStartDoublings
  // at most (8 frames up to 128); one fewer after kFreshStartsToNarrow fresh starts in a row
  // that streamed (counted in m_freshStartsStreamed).
  uint32_t m_freshStartDoublings = 0;
  uint32_t m_freshStartsStreamed = 0;
  static constexpr uint32_t kFreshStartMarginFrames = 8;
  static constexpr uint32_t kFreshStartDoublings = 4;
  static constexpr uint32_t kFreshStartsToNarrow = 8;
  std::atomic<StartKind> m_lastStartKind{StartKind::Fresh};  // read from any thread
  // The pipes of the run, fixed from Start to Stop, so completions never walk the list.
  TransportPipe* m_masterPipe = nullptr;
  TransportPipe* m_feedbackPipe = nullptr;
  TransportPipe* m_ringPipes[kMaxTransportPipes] = {};
  uint32_t m_ringPipeCount = 0;
  // Frames a millisecond of the render pipes can carry (the smallest of them).
  uint32_t m_renderFramesPerMsLimit = 0;
  // Milliseconds one request of every data ring can carry (at least 1): no slot plans more.
  uint32_t m_slotMillisecondLimit = 1;
  // Orders StopStreaming's turning streaming off and reading m_starting against the end of
  // Start, which turns m_starting off and reads whether streaming still runs.
  kernel::SpinLock m_startLock{"transport.start"};
  std::atomic<bool> m_starting{false};
  std::atomic<bool> m_ringsActive{false};  // from Start until Stop has drained
  // Written by the completion that stops streaming, read by Start on its own thread; lost
  // schedule: that error was a use the bus could no longer place, or a schedule found late.
  std::atomic<NTSTATUS> m_streamErrorStatus{STATUS_SUCCESS};
  std::atomic<bool> m_scheduleLost{false};

  // Explicit feedback.
  uint32_t m_feedbackErrors = 0;  // consecutive
  uint32_t m_feedbackLost = 0;    // feedback-lost events since the count was last cleared
};

}  // namespace cadrel
