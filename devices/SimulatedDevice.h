// SimulatedDevice.h: a USB device on the simulated bus, made from a descriptor set.
//
// From its descriptors alone it:
// - answers the standard requests (descriptors of every kind it has, strings in US English,
//   SET_CONFIGURATION and SET_INTERFACE for settings it has, status and features), and
//   stalls on anything it does not have;
// - runs its audio streaming endpoints: capture (IN) endpoints send the frames of the
//   device's sample clock (CaptureClock: the current rate, optional drift) each millisecond,
//   split over the millisecond's packets, taken from a signal source per endpoint (a ramp
//   unless told otherwise) or from the render stream looped back; render (OUT) endpoints
//   record what arrives (RenderRecorder); feedback endpoints report the clock as 10.14
//   samples per frame at full speed or 16.16 samples per microframe at high speed;
// - answers the USB Audio Class rate requests: class 1 endpoint SAMPLING_FREQ (GET_CUR and
//   SET_CUR, 3 bytes), class 2 clock source SAM_FREQ CUR (4 bytes) and RANGE, CLOCK_VALID,
//   and clock selector CUR, at wIndex = entity id x 256 + the Audio Control interface;
// - runs its MIDI Streaming bulk endpoints: IN sends queued USB-MIDI event packets when they
//   are due (a script of a person at the controls, raw bytes of any length, or errors),
//   OUT records the event packets received and can echo them back to IN.
// Sample formats come from the streaming descriptors (class 2: AS_GENERAL bNrChannels and
// FORMAT_TYPE subslot and resolution; class 1: FORMAT_TYPE channels, subframe, resolution,
// rates). A vendor-class interface named in the set's class overrides counts as the audio
// subclass given there.
//
// Time: the device counts milliseconds from its attach (the bus passes them); what a test
// queues "now" is due at the device's millisecond as of the last frame the bus ran.
// Threads: every call, from the bus or from a test, takes the device's mutex, so a test may
// feed and read it while the bus runs in real time; only the bus's frame tick and a bulk IN
// poll with nothing due go without it (the device's millisecond and when the MIDI queue's
// head is due are atomics). Callbacks from the bus never block beyond that mutex. Test
// equipment (standard library).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "devices/CaptureClock.h"
#include "devices/ControlScript.h"
#include "devices/DescriptorFixtures.h"
#include "devices/QuickMutex.h"
#include "devices/RenderRecorder.h"
#include "devices/SignalSource.h"
#include "platform/usb/ISimulatedDevice.h"

namespace devices {

// USB Audio Class request codes and control selectors used by the rate requests.
inline constexpr uint8_t kAudioRequestCur = 0x01;
inline constexpr uint8_t kAudioRequestRange = 0x02;
inline constexpr uint8_t kUac1SetCur = 0x01;
inline constexpr uint8_t kUac1GetCur = 0x81;
inline constexpr uint8_t kClockSamplingFrequencyControl = 0x01;
inline constexpr uint8_t kClockValidControl = 0x02;
inline constexpr uint8_t kClockSelectorControl = 0x01;
inline constexpr uint8_t kUac1SamplingFrequencyControl = 0x01;

struct SimulatedDeviceOptions {
  // Unset: high speed when the device descriptor says USB 2.0 and an interface speaks
  // Audio Class 2, else full speed.
  std::optional<bool> highSpeed;
  // The rates a class 2 clock source accepts and reports in RANGE (the first is the
  // initial rate). Class 1 devices use their format descriptors' rates.
  std::vector<uint32_t> clockRates = {44100, 48000};
};

class SimulatedDevice : public usb::ISimulatedDevice {
 public:
  using Options = SimulatedDeviceOptions;

  // An endpoint of a streaming interface's alternate setting, as the descriptors give it.
  struct AudioEndpoint {
    uint8_t address = 0;
    uint8_t interfaceNumber = 0;
    uint8_t alternateSetting = 0;
    // A feedback endpoint: usage bits 0x10, or (class 1, which leaves them 0) named in
    // bSynchAddress by a data endpoint of its setting.
    bool feedback = false;
    uint8_t synchAddress = 0;  // class 1 data endpoints: the synchronisation endpoint
    AudioFormat format;
    uint32_t maxPacketBytes = 0;  // per (micro)frame
    std::vector<uint32_t> rates;  // class 1 discrete rates
    bool samplingFrequencyControl = false;  // class 1 EP_GENERAL bmAttributes bit 0
  };

  struct MidiOutPacket {
    uint64_t ms;
    MidiEventPacket packet;
  };

  explicit SimulatedDevice(fixtures::DescriptorSet set, Options options = {});
  ~SimulatedDevice();

  const fixtures::DescriptorSet& Descriptors() const { return m_set; }

  // --- What the host has done -------------------------------------------------------------
  uint8_t ConfigurationValue() const;
  // 0xFF: the interface is not part of the selected configuration.
  uint8_t AlternateSetting(uint8_t interfaceNumber) const;
  std::vector<usb::SetupPacket> ControlRequests() const;
  // The rate of the device's clock (class 2), or of an endpoint's (class 1 devices keep one
  // per endpoint, set by its SAMPLING_FREQ requests); 0 asks for the device clock.
  uint32_t SampleRate(uint8_t endpointAddress = 0) const;

  // --- Audio ------------------------------------------------------------------------------
  // The capture endpoint's signal (default: a RampSource).
  void SetSource(uint8_t endpointAddress, std::shared_ptr<SignalSource> source);
  // Capture endpoint `capture` sends what render endpoint `render` received, capture
  // channel c taking render channel channelMap[c] (c itself without a map).
  void SetLoopback(uint8_t capture, uint8_t render, std::vector<uint32_t> channelMap = {});
  void SetDriftPpb(int64_t driftPpb);
  void SetClockValid(bool valid);
  // A feedback endpoint sends these bytes instead of the clock's value (garbage, a wrong
  // length); nullopt restores the real value.
  void SetFeedbackOverride(uint8_t endpointAddress, std::optional<std::vector<uint8_t>> bytes);
  // A copy of what a render endpoint has received so far.
  RenderRecorder Recording(uint8_t endpointAddress) const;
  // Where capture endpoint `endpointAddress` stands in its stream at the start of the
  // device's millisecond `ms`: the frames its clock has produced before it
  // (LoopbackSource::kUnknownArrival while the endpoint does not stream). A loopback fed from
  // outside the device stamps the render frames it receives with it.
  uint64_t CaptureFrameAt(uint8_t endpointAddress, uint64_t ms);
  // Whether render endpoints record what they receive (on by default; Recording is empty
  // while off; the loopback works either way). Programs that stream for minutes on the real
  // clock turn it off: the recording grows on the bus's frame DPC without bound, and each
  // time its storage doubles everything recorded so far is copied there (10 ms of processor
  // time three seconds into a stream, twice that three seconds later, and so on), so the bus
  // falls behind its own frames.
  void SetRenderRecording(bool record);
  // The endpoints of every streaming interface of the selected configuration, all settings.
  std::vector<AudioEndpoint> AudioEndpoints() const;

  // --- MIDI -------------------------------------------------------------------------------
  // Event packets that a person's gestures produce, due at their times from now.
  void PlayScript(const ControlScript& script);
  // Raw bytes sent as one bulk IN transfer of exactly these bytes (odd lengths included).
  void QueueMidiInBytes(std::vector<uint8_t> bytes);
  // The next bulk IN transfer fails with this status.
  void QueueMidiInError(USBD_STATUS status);
  // Every packet received on MIDI OUT is also queued on MIDI IN.
  void SetMidiEcho(bool echo);
  std::vector<MidiOutPacket> MidiOut() const;
  // Bulk OUT transfers whose length was not a whole number of event packets.
  uint64_t MidiOutPartialTransfers() const;
  size_t MidiInQueued() const;

  // A test's own answer to control requests: return a reply to take the request, nullopt
  // to leave it to the device.
  using RequestHandler =
      std::function<std::optional<usb::DeviceReply>(const usb::SetupPacket&, uint8_t* data)>;
  void SetRequestHandler(RequestHandler handler);

  // --- The bus side (usb::ISimulatedDevice) ------------------------------------------------
  bool IsHighSpeed() const override { return m_highSpeed; }
  usb::DeviceReply ControlTransfer(const usb::SetupPacket& setup, uint8_t* data) override;
  void OnFrame(uint32_t frame, uint64_t ms) override;
  usb::DeviceReply IsochronousIn(uint8_t endpointAddress, const usb::PacketTime& when,
                                 uint8_t* buffer, uint32_t capacity) override;
  void IsochronousOut(uint8_t endpointAddress, const usb::PacketTime& when, const uint8_t* data,
                      uint32_t length) override;
  // A millisecond's packets under one acquisition of the device's mutex.
  void IsochronousInPackets(uint8_t endpointAddress, const usb::PacketTime& when,
                            usb::IsoPacketIo* packets, uint32_t count) override;
  void IsochronousOutPackets(uint8_t endpointAddress, const usb::PacketTime& when,
                             const usb::IsoPacketIo* packets, uint32_t count) override;
  void IsochronousOutLost(uint8_t endpointAddress, const usb::PacketTime& when,
                          uint32_t length) override;
  usb::DeviceReply BulkIn(uint8_t endpointAddress, uint32_t frame, uint8_t* buffer,
                          uint32_t capacity) override;
  usb::DeviceReply BulkOut(uint8_t endpointAddress, uint32_t frame, const uint8_t* data,
                           uint32_t length) override;
  void OnBusReset() override;

 private:
  struct Configuration;
  struct ClockEntities {
    uint8_t controlInterface = 0;
    std::vector<uint8_t> sources;
    std::map<uint8_t, uint8_t> selectorPins;  // selector id -> number of input pins
  };
  struct MidiInChunk {
    uint64_t dueMs;
    std::vector<uint8_t> bytes;
    USBD_STATUS status;  // error chunks fail the transfer
    bool coalesce;       // whole event packets that may share a transfer
  };
  struct CaptureState {
    std::shared_ptr<SignalSource> source;
    RampSource* ownRamp = nullptr;  // the source, when it is the ramp the device made itself
    std::optional<uint8_t> loopbackFrom;
    std::shared_ptr<LoopbackSource> loopback;
    // The millisecond last split over its packets (each of its packets asks for it): the
    // clock and clock generation it was worked out from, and its first frame in the stream.
    static constexpr uint32_t kMaxPacketsPerMs = 8;
    uint64_t splitMs = UINT64_MAX;
    const CaptureClock* splitClock = nullptr;
    uint32_t splitGeneration = 0;
    uint64_t splitFirst = 0;
    // A split of a millisecond's frames over its packets: packet k carries shares[k] frames
    // (bytes[k] bytes) from offsets[k] (byteOffsets[k]) on; offsets[packets] is the
    // millisecond's frames.
    struct Split {
      uint32_t frames = UINT32_MAX;
      uint32_t packets = 0;
      uint32_t frameBytes = 0;
      uint32_t shares[kMaxPacketsPerMs] = {};
      uint32_t offsets[kMaxPacketsPerMs + 1] = {};
      uint32_t bytes[kMaxPacketsPerMs] = {};
      uint32_t byteOffsets[kMaxPacketsPerMs + 1] = {};
    };
    // The last two splits worked out, the split millisecond's at `current`: most milliseconds
    // have one of two frame counts (44 or 45 at 44100 Hz), so a split is rarely worked out.
    Split splits[2];
    uint32_t current = 0;
    const Split& Current() const { return splits[current]; }
    // The frame where packet `packet` of the split millisecond starts (past the last: where the
    // millisecond ends), and how many frames it carries.
    uint64_t PacketFirst(uint32_t packet) const {
      const Split& split = Current();
      return splitFirst + split.offsets[packet < split.packets ? packet : split.packets];
    }
    uint32_t PacketFrames(uint32_t packet) const {
      const Split& split = Current();
      return packet < split.packets ? split.shares[packet] : 0;
    }
  };

  void Parse();
  uint64_t NowMs() const { return m_currentMs.load(std::memory_order_relaxed); }
  void SetNowMs(uint64_t ms) { m_currentMs.store(ms, std::memory_order_relaxed); }
  // A bulk IN poll when the MIDI queue's head is due: under the lock (apart from the poll's
  // lock-free NAK, which then needs no registers saved).
  [[gnu::noinline]] usb::DeviceReply BulkInDue(uint8_t endpointAddress, uint8_t* buffer,
                                               uint32_t capacity);
  usb::DeviceReply BulkInLocked(uint8_t endpointAddress, uint8_t* buffer, uint32_t capacity);
  // After every change of m_midiIn (under the mutex).
  void NoteMidiInHead() {
    m_midiInDueMs.store(m_midiIn.empty() ? UINT64_MAX : m_midiIn.front().dueMs,
                        std::memory_order_release);
  }
  const Configuration* Selected() const;
  const AudioEndpoint* ActiveEndpoint(uint8_t address) const;
  std::optional<usb::DeviceReply> StandardRequest(const usb::SetupPacket& setup, uint8_t* data);
  std::optional<usb::DeviceReply> ClassRequest(const usb::SetupPacket& setup, uint8_t* data);
  void SelectSetting(uint8_t interfaceNumber, uint8_t alternateSetting);
  // The clock an endpoint's frames follow: the device clock when the configuration has
  // class 2 clock entities, else the endpoint's own (created at its setting's first rate).
  CaptureClock& ClockFor(const AudioEndpoint& ep);
  std::vector<uint8_t> FeedbackValue(const AudioEndpoint& feedback);
  usb::DeviceReply IsochronousInLocked(uint8_t endpointAddress, const usb::PacketTime& when,
                                       uint8_t* buffer, uint32_t capacity);
  void IsochronousOutLocked(uint8_t endpointAddress, const usb::PacketTime& when,
                            const uint8_t* data, uint32_t length);
  uint64_t CaptureFrameAtLocked(uint8_t endpointAddress, uint64_t ms);
  // A capture endpoint's millisecond `when.ms` split over its packets in frames of
  // `frameBytes` bytes (worked out once for all of them, kept in `state`).
  static void SplitMillisecond(CaptureState& state, const CaptureClock& clock,
                               const usb::PacketTime& when, uint32_t frameBytes);
  static void SplitAnyMillisecond(CaptureState& state, const CaptureClock& clock,
                                  const usb::PacketTime& when, uint32_t frameBytes);
  [[gnu::noinline]] static void WriteRunPackets(const uint8_t* run, const uint8_t* pattern,
                                                const CaptureState::Split& split, uint32_t begin,
                                                uint32_t end, uint32_t frameBytes,
                                                usb::IsoPacketIo* packets);
  // The signal a capture endpoint sends: its loopback, its source, or (with neither) a ramp
  // of its own, made now.
  static SignalSource& CaptureSource(CaptureState& state);
  // One packet of a capture endpoint's stream: its share of the millisecond's frames.
  usb::DeviceReply CapturePacket(const AudioEndpoint& ep, CaptureState& state,
                                 const CaptureClock& clock, const usb::PacketTime& when,
                                 uint8_t* buffer, uint32_t capacity);

  fixtures::DescriptorSet m_set;
  Options m_options;
  bool m_highSpeed = false;
  std::vector<Configuration> m_configurations;

  mutable QuickMutex m_mutex;
  RequestHandler m_handler;
  uint8_t m_configurationValue = 0;
  std::map<uint8_t, uint8_t> m_alternateSettings;  // selected configuration's interfaces
  std::vector<usb::SetupPacket> m_requests;
  // The device's millisecond: written by the bus's calls, read by any (the bus's frame
  // needs no lock for it).
  std::atomic<uint64_t> m_currentMs{0};
  CaptureClock m_clock;
  std::map<uint8_t, CaptureClock> m_endpointClocks;
  int64_t m_driftPpb = 0;
  bool m_recordRender = true;
  bool m_clockValid = true;
  std::map<uint8_t, uint8_t> m_selectorValues;
  std::map<uint8_t, CaptureState> m_capture;
  // Changes of configuration, setting or capture source, and the capture endpoint the bus
  // asked for last as they left it (null: not a streaming capture endpoint then): a
  // millisecond's packets skip the lookups. Map entries stay where they are, so the pointers
  // hold until the next change.
  uint32_t m_settingsChanges = 0;
  struct CaptureRoute {
    uint8_t address = 0;
    uint32_t settings = UINT32_MAX;
    const AudioEndpoint* ep = nullptr;
    const CaptureClock* clock = nullptr;
    CaptureState* state = nullptr;
    // The endpoint's own ramp when it sends that, prepared for the endpoint's format and
    // written 16 bytes at a time (null otherwise).
    RampSource* ramp = nullptr;
  };
  CaptureRoute m_route;
  std::map<uint8_t, RenderRecorder> m_render;
  std::map<uint8_t, std::vector<uint8_t>> m_feedbackOverrides;
  std::deque<MidiInChunk> m_midiIn;
  // When the head of m_midiIn is due (UINT64_MAX: nothing queued), kept with the queue, so
  // that a bulk IN poll with nothing due answers without the lock.
  std::atomic<uint64_t> m_midiInDueMs{UINT64_MAX};
  std::vector<MidiOutPacket> m_midiOut;
  uint64_t m_midiOutPartial = 0;
  bool m_midiEcho = false;
};

// The speed a descriptor set implies (see Options::highSpeed).
bool ImpliesHighSpeed(const fixtures::DescriptorSet& set);

}  // namespace devices
