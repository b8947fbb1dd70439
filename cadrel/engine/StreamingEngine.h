// StreamingEngine.h: the per-device conductor of USB streaming. It opens the USB
// configuration through the transport, sets the device's sample rate by the method of the
// product's transport mode, starts and stops isochronous audio with the mix engine's
// callbacks, puts captured packets together across pipes, keeps the callback delay per device,
// configuration and port in the registry, reads the device's rate list from its clock,
// answers clock status, latencies and device version, passes raw class requests through,
// and runs MIDI: the start and stop state machine, the 1 ms timer that paces MIDI output,
// and the handlers that turn MIDI from the device into events for the MIDI manager.
//
// Owns: the MixEngine, the MidiManager, the USBTransport, the audio state machine
// (AudioRequests), the MIDI output pacer, the capture reassembly and the callback-delay store.
// Borrows: the device context (IDeviceContextOps: remove lock, lower and functional device
// objects), the device model (IStreamingDeviceModel) and the MIDI timer (IEngineTimer), for
// the engine's whole life.
//
// IRQL. Open, Close, configuration selection, rate setting, audio and MIDI start and stop run
// at PASSIVE_LEVEL under the engine mutex; each may also be requested at DISPATCH_LEVEL, when
// it is marked pending and carried out by a work item that holds the device's remove lock.
// Isochronous and bulk completions, the MIDI timer and the mix engine's calls arrive at
// DISPATCH_LEVEL and never wait.
//
// Locks. Kernel mutexes: the engine mutex (outermost), then the status-input mutex; the
// transport's mutex is taken inside both. Spin locks, each innermost where it is taken:
// "engine.configuration" (the audio configuration copy; taken under the mix engine's
// "mix.main" when the mix engine asks for a rate), "engine.midiConfiguration" (the MIDI
// configuration waiting to replace the pacer's tables), "engine.reassembly".
//
// Units: the callback delay is in milliseconds (USB frames), 0 to kMaxCallbackDelayMs; time
// stamps are 100 ns units of the performance counter.
#pragma once

#include <atomic>
#include <cstdint>

#include "cadrel/engine/AudioRequests.h"
#include "cadrel/engine/CallbackDelayStore.h"
#include "cadrel/engine/CaptureReassembly.h"
#include "cadrel/engine/DeviceContextOps.h"
#include "cadrel/engine/EngineWorkQueue.h"
#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/MidiInterfaces.h"
#include "cadrel/engine/MidiManager.h"
#include "cadrel/engine/MidiOutputPacer.h"
#include "cadrel/engine/MixEngine.h"
#include "cadrel/engine/PoolArray.h"
#include "cadrel/engine/StreamingDeviceModel.h"
#include "cadrel/engine/USBTransport.h"
#include "platform/kernel/Event.h"
#include "platform/kernel/KMutex.h"
#include "platform/kernel/SpinLock.h"
#include "platform/kernel/Status.h"

namespace cadrel {

// Transport modes: how a product's rate is set and its clock read (see SetSampleRate and
// GetClockStatus). The product of this build uses kTransportModeClockSource.
enum TransportMode : uint32_t {
  kTransportModeUac1 = 0,
  kTransportModeUac1Alternate = 1,
  kTransportModeUac1Status = 2,   // clock status by a vendor request
  kTransportModeClockSource = 3,  // USB Audio Class 2 clock source
  kTransportModeUac1Plain = 4,
  kTransportModeReportedRate = 5,  // the device reports its rate on the status pipe
  kTransportModeRawMidi = 6,       // MIDI input arrives raw on the status pipe
  kTransportModeSettingsFirst = 7, // streaming settings for the rate, then a UAC1 rate
};

// MIDI states.
enum MidiState : uint32_t {
  kMidiStopping = 0,
  kMidiStopped = 1,
  kMidiStarting = 2,
  kMidiRunning = 3,
};

// Close reasons (as the device model passes them).
inline constexpr uint32_t kCloseFailedStart = 0;
inline constexpr uint32_t kCloseStop = 5;
inline constexpr uint32_t kCloseSurpriseRemoval = 6;
inline constexpr uint32_t kClosePowerDown = 8;

// The MIDI look-ahead of output (2 ms).
inline constexpr int64_t kMidiLookAhead100ns = 20'000;
// MIDI input is stamped this long (2 ms) before it was handed over: the time its bytes spent
// between the device and the completion of the read that brought them.
inline constexpr uint64_t kMidiInputOffset100ns = 20'000;
// The MIDI output timer's period (1 ms).
inline constexpr int64_t kMidiTimerPeriod100ns = 10'000;
// MIDI OUT transfers in flight with nothing sent or completed for this long (500 ms, the
// time-out of a waited flush) count as stuck, and MIDI is started again.
inline constexpr int64_t kMidiOutStuck100ns = 5'000'000;
// Resets of the MIDI pipes in a row that brought no MIDI through; beyond them MIDI stays as
// it is until its next start.
inline constexpr uint32_t kMaxMidiRecoveriesInARow = 3;
// A MIDI start the pool refused where nobody could be told (a work item's) is tried again
// this often, this far apart; beyond them MIDI waits for its next request, its queued
// messages kept.
inline constexpr uint32_t kMidiStartRetries = 10;
inline constexpr uint32_t kMidiStartRetryMs = 20;

// A passthrough request's fields, as they stand at offset 24 of the control filter's
// passthrough property (after its KSPROPERTY header).
struct PassthroughRequestFields {
  uint32_t tag;  // must be kPassthroughTag
  uint8_t bRequest;
  uint8_t reserved1;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t reserved2;
  uint32_t length;  // bytes to transfer
};
static_assert(sizeof(PassthroughRequestFields) == 16);
inline constexpr uint32_t kPassthroughTag = 0x1000;

// A device version read from bcdDevice.
struct DeviceVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t sub;
  uint32_t reserved;
};

// bcdDevice d as four version numbers. Packed: major = 10 x (d >> 12) + ((d >> 8) AND 15),
// minor = (d >> 4) AND 15; not packed: major = d >> 12, minor = 10 x ((d >> 8) AND 15) +
// ((d >> 4) AND 15); sub = d AND 15 either way.
constexpr DeviceVersion DecodeDeviceVersion(uint16_t bcdDevice, bool packed) {
  const uint32_t d = bcdDevice;
  if (packed) return {10 * (d >> 12) + ((d >> 8) & 15), (d >> 4) & 15, d & 15, 0};
  return {d >> 12, 10 * ((d >> 8) & 15) + ((d >> 4) & 15), d & 15, 0};
}

// Engine counters (for tests, the demonstration and diagnostics).
struct StreamingEngineStatistics {
  uint64_t capturePackets = 0;        // packets handed to the mix engine
  uint64_t streamErrors = 0;          // transport stream errors (each restarts audio)
  uint64_t delayRequests = 0;         // larger callback delays the transport asked for
  uint64_t delayRestarts = 0;         // of which needed a restart
  uint64_t unclaimedPackets = 0;      // packets nobody took (audio is stopped)
  uint64_t midiInPackets = 0;
  uint64_t midiInFragmentBytes = 0;   // trailing bytes of MIDI IN transfers, dropped
  uint64_t midiInFailures = 0;        // deliveries the MIDI manager refused (MIDI stopped)
  uint64_t midiInOtherCables = 0;     // MIDI IN packets for a cable the device has no port of
  uint64_t midiPipeFaults = 0;        // MIDI reads ended on errors, MIDI OUT failed or stuck
  uint64_t midiRecoveries = 0;        // MIDI input stopped and started to reset the pipes
};

// The operations the device model reaches through the engine, in slot order.
class IStreamingEngine {
 public:
  virtual bool IsAudioRunning() = 0;                                                  // 0
  virtual bool IsMidiRunning() = 0;                                                   // 1
  virtual void SetAudioConfiguration(const AudioConfigurationRef& configuration) = 0;  // 2
  virtual void SetMidiConfiguration(const MidiConfigurationView& view) = 0;           // 3
  virtual NTSTATUS SetSampleRate(uint32_t configurationId, uint32_t rateIndex) = 0;   // 4
  virtual void SetEngineRun(uint32_t value) = 0;                                      // 5
  virtual int32_t RequestMidiStart(uint32_t value) = 0;                               // 6
  virtual uint64_t GetTotalFrames() = 0;                                              // 7
  virtual uint32_t GetPacketFrameBound(uint32_t rate) = 0;                            // 8
  virtual uint32_t GetCallbackDelay() = 0;                                            // 9
  virtual uint32_t GetMaxCallbackDelay() = 0;                                         // 10
  virtual uint16_t GetVendorId() = 0;                                                 // 11
  virtual uint16_t GetProductId() = 0;                                                // 12
  virtual NTSTATUS PassthroughIn(const PassthroughRequestFields* request, void* buffer,
                                 uint32_t bufferBytes, uint32_t* received) = 0;       // 13
  virtual NTSTATUS PassthroughOut(const PassthroughRequestFields* request, void* buffer,
                                  uint32_t bufferBytes) = 0;                          // 14
  virtual DeviceVersion GetDeviceVersion(bool packed) = 0;                            // 15
  virtual NTSTATUS SendRequestAndReset(bool reset, uint16_t value, uint16_t index,
                                       bool vendor) = 0;                              // 16
  virtual void SetSpyRoute(uint32_t renderPort, uint32_t capturePort, bool on) = 0;   // 17

 protected:
  ~IStreamingEngine() = default;
};

class StreamingEngine final : public IStreamingEngine,
                              public IMixEngineOwner,
                              public IMidiEngine,
                              private IIsoStreamClient,
                              private IAudioRunTarget,
                              private IMidiOutput {
 public:
  StreamingEngine(IDeviceContextOps& device, IStreamingDeviceModel& model);
  // Closes the engine if it is open and waits for its work items. PASSIVE_LEVEL.
  ~StreamingEngine();
  StreamingEngine(const StreamingEngine&) = delete;
  StreamingEngine& operator=(const StreamingEngine&) = delete;

  // The device's MIDI pacing timer; its callback must be MidiTimerCallback with this engine.
  void AttachMidiTimer(IEngineTimer* timer) { m_midiTimer = timer; }
  static void MidiTimerCallback(void* engine);

  // ----- Opening (PASSIVE_LEVEL) --------------------------------------------------------------

  // Chooses the USB configuration to select: min(index, bNumConfigurations - 1).
  // STATUS_UNSUCCESSFUL when the device descriptor cannot be read.
  NTSTATUS SelectConfigurationIndex(uint32_t index);
  uint32_t GetConfigurationIndex() const { return m_configurationIndex; }
  // Opens the transport on the chosen configuration with the model's streaming settings for
  // `settingsRate` (0: none), and takes the callback delay stored for this device,
  // configuration and port.
  NTSTATUS SelectConfiguration(uint16_t audioControlInterface, uint32_t settingsRate);
  // Opens the engine in a transport mode (selecting the configuration when that has not been
  // done), and restarts audio and MIDI that ran when it was last closed (audio also when
  // clients want it though it did not run then). Audio restarts at
  // once when the device model is started (a reopening), else once the model says it has
  // started (DeviceModelStarted): a start that follows a power-up sets the rate and takes
  // deferred work only then. The first opening makes the work items of the audio requests
  // and of the engine's other deferred calls, one per kind (STATUS_INSUFFICIENT_RESOURCES
  // when the pool refuses them): nothing deferred from DISPATCH_LEVEL allocates after it.
  NTSTATUS Open(uint32_t mode, uint32_t minimumStartIntervalMs, uint16_t audioControlInterface);
  // The device model finished its start (PASSIVE_LEVEL): audio that ran before the engine was
  // last closed, or that clients want, starts again.
  void DeviceModelStarted();
  // Stops audio (forced) and MIDI (remembering they ran), releases the transport.
  void Close(uint32_t reason);
  bool IsOpen() override { return m_open.load(); }
  uint32_t GetTransportMode() const { return m_mode; }

  MixEngine& GetMixEngine() { return m_mix; }
  MidiManager& GetMidiManager() { return m_midi; }
  USBTransport& GetTransport() { return m_transport; }

  // ----- Device queries (PASSIVE_LEVEL) ---------------------------------------------------------

  // The rates the device's clock reports (tag 'Trpt'); empty without a clock or a reply.
  PoolArray<uint32_t> GetSampleRateList();
  // Whether the device clock is locked and at which rate, by the transport mode's method.
  NTSTATUS GetClockStatus(bool& locked, uint32_t& rateHz);
  uint32_t GetHardwareRate();
  // Latencies in frames at `rate`, input (first) and output (second). Together they are the
  // round trip clients see: the render lead, delay x P + P plus the frames the device had
  // consumed fewer than were captured when the clients were placed at the last start, P being
  // the configuration's packet frames at that rate (rate / 1000 + 2 when it has no such
  // rate). The input side is the packet in flight and half a packet (P + P / 2, at most the
  // whole), the output side the rest. A start that changes them flags its first packet with
  // kCaptureFlagLatencyChanged.
  void GetLatencies(uint32_t rateHz, uint32_t& first, uint32_t& second);
  // The rate last set on the device; true when audio is not running.
  bool GetDeviceRate(uint32_t& rateHz);
  NTSTATUS QueryStreamKinds(bool& hasAudio, bool& hasMidi);
  bool IsHighSpeed() const { return m_transport.IsHighSpeed(); }
  uint8_t GetConfigurationValue() const { return m_configurationValue; }
  // New buffers (free with USBTransport::FreeDescriptor), or null.
  uint8_t* GetConfigurationDescriptor(uint8_t index) {
    return m_transport.GetConfigurationDescriptor(index);
  }
  uint8_t* GetStringDescriptor(uint8_t index) { return m_transport.GetStringDescriptor(index); }
  const usb::DeviceDescriptor* GetDeviceDescriptor() { return m_transport.GetDeviceDescriptor(); }

  // Callback delay in milliseconds; ignored while audio runs. Clamped to kMaxCallbackDelayMs;
  // the transport's latency becomes min(12, ms), or its default 5 for 0.
  void SetCallbackDelay(uint32_t ms);
  MidiState GetMidiState() const { return MidiState(m_midiState.load()); }
  const MidiOutputPacer& GetMidiPacer() const { return m_pacer; }
  const AudioRequests& GetAudioRequests() const { return m_audio; }
  const CallbackDelayStore& GetCallbackDelayStore() const { return m_delayStore; }
  StreamingEngineStatistics GetStatistics() const;

  // ----- IStreamingEngine ---------------------------------------------------------------------
  bool IsAudioRunning() override { return m_audio.IsRunning() && m_open.load(); }
  bool IsMidiRunning() override;
  // The mix engine's new configuration: copied, and the capture groups counted for
  // reassembly. Nothing when its id is the current one.
  void SetAudioConfiguration(const AudioConfigurationRef& configuration) override;
  // The pacing records and spy routes follow it; they are replaced only while the MIDI timer
  // is stopped, so MIDI output that runs is stopped first and the tables change at its stop.
  void SetMidiConfiguration(const MidiConfigurationView& view) override;
  // Sets rate `rateIndex` of the current configuration on the device. At DISPATCH_LEVEL the
  // work is queued and success returned. STATUS_UNSUCCESSFUL for another configuration id;
  // STATUS_DEVICE_BUSY while the model changes the clock.
  NTSTATUS SetSampleRate(uint32_t configurationId, uint32_t rateIndex) override;
  void SetEngineRun(uint32_t value) override;
  int32_t RequestMidiStart(uint32_t value) override;
  uint64_t GetTotalFrames() override { return m_transport.GetTotalFrames(); }
  uint32_t GetPacketFrameBound(uint32_t rate) override { return rate / 1000 * 2 + 8; }
  uint32_t GetCallbackDelay() override { return m_callbackDelayMs.load(); }
  uint32_t GetMaxCallbackDelay() override { return kMaxCallbackDelayMs; }
  bool GetBusFrame(uint32_t* frame) override { return m_transport.GetBusFrame(frame); }
  uint16_t GetVendorId() override;
  uint16_t GetProductId() override;
  // A raw class request from the control filter: into (In) or from (Out) `buffer`, which
  // holds `bufferBytes`. STATUS_INVALID_PARAMETER without request or buffer,
  // STATUS_UNSUCCESSFUL for another tag, STATUS_BUFFER_TOO_SMALL when the request's length
  // exceeds the buffer; else the request's status. `received` (may be null) gets the bytes
  // the device sent (0 unless the request succeeded).
  NTSTATUS PassthroughIn(const PassthroughRequestFields* request, void* buffer,
                         uint32_t bufferBytes, uint32_t* received) override;
  NTSTATUS PassthroughOut(const PassthroughRequestFields* request, void* buffer,
                          uint32_t bufferBytes) override;
  DeviceVersion GetDeviceVersion(bool packed) override;
  NTSTATUS SendRequestAndReset(bool reset, uint16_t value, uint16_t index, bool vendor) override {
    return m_transport.SendRequestAndReset(reset, value, index, vendor);
  }
  void SetSpyRoute(uint32_t renderPort, uint32_t capturePort, bool on) override {
    m_pacer.SetSpyRoute(renderPort, capturePort, on);
  }

  // ----- IMidiEngine --------------------------------------------------------------------------
  int32_t CheckMidiConfiguration(const MidiConfigurationView& view) override;
  void MidiConfigurationChanged(const MidiConfigurationView& view) override {
    SetMidiConfiguration(view);
  }

  // Requests an audio stop, start or restart (AudioRequests); any IRQL.
  int32_t RequestAudio(AudioRequestKind kind, bool force = false) {
    return m_audio.Request(kind, force);
  }
  // Starts or stops MIDI; `keepState` (a close) leaves the state as it was so that the next
  // open restarts MIDI. Any IRQL. STATUS_INSUFFICIENT_RESOURCES when a start made now (at
  // PASSIVE_LEVEL) could not get its memory: MIDI then stays stopped.
  NTSTATUS RequestMidi(bool start, bool keepState = false);

 private:
  enum WorkKind : uint32_t {
    kWorkSetSampleRate,   // argument1 configuration id, argument2 rate index
    kWorkEngineRun,       // argument1 value
    kWorkEngineStopLater,  // the run was turned off too soon: stop once the minimum run is over
    kWorkMidi,            // carry out the MIDI state
    kWorkReportedRate,    // argument1 the rate the device reported
    kWorkMidiRecovery,    // stop and start MIDI input, which resets the MIDI pipes
    kWorkMidiStartRetry,  // argument1 retries done: a start the pool refused, tried again
    kWorkKinds,
  };
  static_assert(kWorkKinds <= EngineWorkQueue::kMaxKinds);

  // ----- IAudioRunTarget (PASSIVE_LEVEL, engine mutex held) -----
  bool CanRunDeferredWork() override;
  NTSTATUS StartAudio(bool restart) override;
  void StopAudio(bool forced, bool restarting) override;
  bool IsAudioWanted() override { return m_mix.IsRunWanted(); }
  void RestartAbandoned() override;
  NTSTATUS StartStreaming(uint32_t rateHz, uint32_t packetFrames, uint32_t rateIndex,
                          bool restart);

  // ----- IIsoStreamClient (DISPATCH_LEVEL) -----
  void RenderPacket(uint32_t startFrame, uint32_t frames, uint32_t group, uint8_t** buffer,
                    uint32_t copyFlag, uint32_t previousStartFrame,
                    uint32_t previousFrames) override;
  bool RenderGroupInto(uint32_t startFrame, uint32_t frames, uint32_t group, uint8_t* buffer,
                       uint32_t frameBytes, uint32_t byteOffset, uint32_t previousStartFrame,
                       uint32_t previousFrames) override;
  void RenderCopyDone(uint32_t startFrame, uint32_t frames, uint32_t group,
                      uint8_t* buffer) override;
  void CapturePacket(uint32_t startFrame, uint32_t frames, uint32_t group, uint8_t* buffer,
                     uint32_t statusFlags, uint32_t renderFrames, uint32_t latencyMs) override;
  void StreamError(const IsoStreamError& error) override;
  void DelayRequest(uint32_t latencyMs, uint32_t nextStartFrame) override;

  // ----- IMidiOutput (DISPATCH_LEVEL, from the pacer) -----
  NTSTATUS QueueMidiEvent(const MidiEventPacket& event, uint32_t cable) override {
    return m_transport.QueueMidiEvent(event, cable);
  }
  NTSTATUS FlushMidi() override { return m_transport.FlushMidi(); }
  bool ReadyForMidiEvent() override { return m_transport.ReadyForMidiEvent(); }
  uint32_t GetMidiOutPending() override { return m_transport.GetMidiOutPending(); }

  // Rates and clock.
  NTSTATUS SetRateByMode(uint32_t rateHz);
  AudioConfigurationRef CurrentConfiguration();
  uint32_t PacketFramesAt(const AudioConfigurationRef& configuration, uint32_t rateIndex,
                          uint32_t rateHz) const;
  void ReadDeviceIds();
  NTSTATUS Passthrough(bool in, const PassthroughRequestFields* request, void* buffer,
                       uint32_t bufferBytes, uint32_t* transferred);

  // MIDI.
  NTSTATUS StartMidi();
  // StartMidi, then the state: running, or (the start undone) stopped when the pool refused
  // it (STATUS_INSUFFICIENT_RESOURCES, returned). Engine mutex held.
  NTSTATUS StartMidiSettled();
  // StartMidiSettled where no caller hears a refusal (a work item, a resume): a refused start
  // is tried again (kWorkMidiStartRetry) up to kMidiStartRetries times. Engine mutex held.
  void StartMidiOrRetry(uint32_t retriesDone);
  // The queued try: waits kMidiStartRetryMs, then starts unless MIDI was started or asked for
  // meanwhile.
  void RetryMidiStart(uint32_t retriesDone);
  void StopMidi();
  void RunMidiWork();
  void OnMidiTimer();
  // Replaces the pacer's tables with the waiting configuration, while the timer is stopped.
  void ApplyPendingMidiConfigurationLocked() REQUIRES(m_midiConfigurationLock);
  static void MidiInput(void* context, uint32_t reserved, const uint8_t* data, uint32_t length);
  // The time stamp of MIDI input handed over now.
  static uint64_t InputTimeStamp();
  static void StatusInput(void* context, const uint8_t* data, uint32_t length);
  static void MidiPipeFault(void* context, uint8_t endpointAddress, NTSTATUS status);
  // A MIDI pipe failed or sits on its transfers: MIDI is started again from a work item.
  // DISPATCH_LEVEL.
  void OnMidiPipeFault();
  void RecoverMidi();
  void OnMidiInput(const uint8_t* data, uint32_t length);
  void OnRawMidiMessage(const uint8_t* data, uint32_t length);
  void OnRateMessage(const uint8_t* data, uint32_t length);
  bool DeliverMidiInput(uint64_t timeStamp, uint32_t cable, const MidiEventPacket& packet);
  void StopStatusInput();

  // Deferred work.
  static void RunWork(void* owner, uint32_t kind, uint32_t argument1, uint32_t argument2);
  void RunEngine(uint32_t value);
  // At an opening (or once the model has started): audio that ran, or that clients want,
  // starts again. Under the engine mutex.
  void ResumeAudio();
  void StopAfterMinimumRun();
  static uint64_t Now100ns();

  IDeviceContextOps& m_device;
  IStreamingDeviceModel& m_model;
  IEngineTimer* m_midiTimer = nullptr;

  uint32_t m_configurationIndex = 0;
  std::atomic<bool> m_open{false};
  bool m_selected = false;
  bool m_reselectRate = true;  // the next rate change is sent even when the rate is unchanged

  MixEngine m_mix;
  kernel::SpinLock m_configurationLock{"engine.configuration"};
  AudioConfigurationRef m_audioConfiguration GUARDED_BY(m_configurationLock);
  std::atomic<bool> m_restartDiscontinuity{false};
  // The restart asked for next picks the stream up where it broke (a stream error, or the
  // transport asking for a deeper ring): the transport resumes instead of warming up again.
  std::atomic<bool> m_resumeOnRestart{false};
  // Audio ran when the engine was closed, and Open came while the model was not started.
  std::atomic<bool> m_resumeAudio{false};
  std::atomic<int64_t> m_nextAttention{0};
  std::atomic<uint32_t> m_delayFrames{0};  // callback delay in frames, fixed at each start

  // MIDI.
  MidiManager m_midi;
  std::atomic<uint32_t> m_midiConfigurationId{kNoMidiConfiguration};
  // Capture ports of the MIDI configuration that carry the device's MIDI IN cables: the spy
  // ports that follow them are fed only by the output tick.
  std::atomic<uint32_t> m_midiInCables{0};
  std::atomic<uint32_t> m_midiState{kMidiStopped};
  std::atomic<bool> m_midiStartRequested{false};
  // The timer's ticks running now, and the event the last of them sets while StopMidi waits
  // (m_midiDpcWaited): an idle tick touches no event.
  std::atomic<uint32_t> m_midiDpcBusy{0};
  std::atomic<bool> m_midiDpcWaited{false};
  kernel::Event m_midiDpcIdle{kernel::NotificationEvent, false};
  MidiOutputPacer m_pacer;
  kernel::SpinLock m_midiConfigurationLock{"engine.midiConfiguration"};
  MidiConfigurationView m_pendingMidiView GUARDED_BY(m_midiConfigurationLock);
  bool m_midiViewPending GUARDED_BY(m_midiConfigurationLock) = false;
  // The timer's callback may run the pacer (set before the timer starts, cleared before it
  // is cancelled); the pacer's tables change only while it is clear.
  std::atomic<bool> m_midiTimerActive{false};
  bool m_midiResolutionRaised = false;  // the 1 ms timer resolution was asked for
  std::atomic<bool> m_midiRecoveryQueued{false};
  // A refused start waits for its retry; any start or stop meanwhile settles it.
  std::atomic<bool> m_midiStartOwed{false};
  uint32_t m_midiRecoveriesInARow = 0;   // engine mutex
  uint64_t m_midiProgressAtRecovery = 0;  // MIDI moved (in and out) at the last recovery

  CallbackDelayStore m_delayStore;
  CaptureReassembly m_reassembly;
  kernel::KMutex m_engineMutex;
  kernel::KMutex m_statusMutex;
  uint32_t m_mode = kTransportModeClockSource;
  USBTransport m_transport;

  uint8_t m_clockSelectorValue = 0;            // input pin routed after each rate change
  std::atomic<uint32_t> m_reportedRateHz{0};   // mode 5: the device's own report
  uint8_t m_configurationValue = 0;            // bConfigurationValue of the selected one
  std::atomic<bool> m_rateChangedSinceStart{false};
  std::atomic<uint32_t> m_deviceRateHz{0};     // the rate last set on the device
  std::atomic<uint32_t> m_callbackDelayMs{kDefaultCallbackDelayMs};
  bool m_haveDeviceIds = false;
  uint16_t m_vendorId = 0;
  uint16_t m_productId = 0;

  // Counters, written at DISPATCH_LEVEL without a lock.
  struct AtomicStatistics {
    std::atomic<uint64_t> capturePackets{0}, streamErrors{0}, delayRequests{0},
        delayRestarts{0}, unclaimedPackets{0}, midiInPackets{0}, midiInFragmentBytes{0},
        midiInFailures{0}, midiInOtherCables{0}, midiPipeFaults{0}, midiRecoveries{0};
  } m_statistics;

  // Last, so they are destroyed first: their destructors wait for work items in flight,
  // which reach every member above.
  AudioRequests m_audio;
  EngineWorkQueue m_work;
};

}  // namespace cadrel
