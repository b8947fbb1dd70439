// StreamingEngine.cpp: opening, rates, audio start and stop, capture and render callbacks,
// callback delay and device queries of the streaming engine. The MIDI side is in
// StreamingEngineMidi.cpp.
#include "cadrel/engine/StreamingEngine.h"

#include "cadrel/engine/SampleRateRange.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"
#include "platform/usb/LittleEndian.h"

namespace cadrel {

namespace {

constexpr NTSTATUS kNotImplemented = NTSTATUS(0x80004001);  // E_NOTIMPL
constexpr NTSTATUS kEngineFailure = NTSTATUS(0x80004005);   // E_FAIL

// Transport mode 2's clock-status request and its reply.
constexpr uint8_t kStatusRequest = 0x85;
constexpr uint16_t kStatusValue = 0x0100;
constexpr uint16_t kStatusIndex = 0x0504;
constexpr uint32_t kStatusReplyBytes = 54;
constexpr uint32_t kStatusWordOffset = 52;
constexpr uint32_t kStatusRates[4] = {44100, 48000, 88200, 96000};

// The clock-validity control of a USB Audio Class 2 clock source (its sampling-frequency
// control is the transport's kSamplingFrequencyControl).
constexpr uint16_t kClockValidControl = 0x0200;
constexpr uint8_t kRequestCur = 0;

// Transport mode 5: the report announcing the host, sent at open.
constexpr uint8_t kReportRequest = 9;
constexpr uint16_t kReportValue = 0x0200;
constexpr uint16_t kReportIndex = 5;
constexpr uint32_t kReportBytes = 32;
// Transport mode 6: the message that opens the raw MIDI channel.
constexpr uint8_t kRawMidiOpenMessage[] = {0x36, 0x00, 0x00, 0x00, 0x00, 0x01};

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

StreamingEngine::StreamingEngine(IDeviceContextOps& device, IStreamingDeviceModel& model)
    : m_device(device),
      m_model(model),
      m_mix(*this),
      m_midi(this),
      m_transport(device),
      m_audio(*this, device, m_engineMutex),
      m_work(device, &StreamingEngine::RunWork, this) {
  m_transport.SetMidiFaultCallback(&StreamingEngine::MidiPipeFault, this);
}

StreamingEngine::~StreamingEngine() {
  if (m_open.load()) Close(kCloseStop);
}

uint64_t StreamingEngine::Now100ns() {
  int64_t frequency = 0;
  const int64_t counter = kernel::QueryPerformanceCounter(&frequency);
  return kernel::CountsTo100ns(uint64_t(counter), uint64_t(frequency));
}

StreamingEngineStatistics StreamingEngine::GetStatistics() const {
  StreamingEngineStatistics s;
  s.capturePackets = m_statistics.capturePackets.load();
  s.streamErrors = m_statistics.streamErrors.load();
  s.delayRequests = m_statistics.delayRequests.load();
  s.delayRestarts = m_statistics.delayRestarts.load();
  s.unclaimedPackets = m_statistics.unclaimedPackets.load();
  s.midiInPackets = m_statistics.midiInPackets.load();
  s.midiInFragmentBytes = m_statistics.midiInFragmentBytes.load();
  s.midiInOtherCables = m_statistics.midiInOtherCables.load();
  s.midiInFailures = m_statistics.midiInFailures.load();
  s.midiPipeFaults = m_statistics.midiPipeFaults.load();
  s.midiRecoveries = m_statistics.midiRecoveries.load();
  return s;
}

// ----- Opening -----------------------------------------------------------------------------------

NTSTATUS StreamingEngine::SelectConfigurationIndex(uint32_t index) {
  // The device descriptor is kept from here on; opening reads the rest.
  const usb::DeviceDescriptor* device = m_transport.GetDeviceDescriptor();
  if (device == nullptr) return STATUS_UNSUCCESSFUL;
  const uint32_t count = device->bNumConfigurations;
  m_configurationIndex = count == 0 ? 0 : Min(index, count - 1);
  return STATUS_SUCCESS;
}

NTSTATUS StreamingEngine::SelectConfiguration(uint16_t audioControlInterface,
                                              uint32_t settingsRate) {
  kernel::AssertIrqlPassive("StreamingEngine::SelectConfiguration");
  kernel::KMutexGuard guard(m_engineMutex);
  const StreamingSettings* settings = m_model.GetStreamingSettings(settingsRate);
  if (settings == nullptr) return STATUS_UNSUCCESSFUL;
  const NTSTATUS status =
      m_transport.Open(m_configurationIndex, *settings, audioControlInterface, false);
  if (!NT_SUCCESS(status)) return status;

  const usb::ConfigurationDescriptor* configuration =
      m_transport.GetKeptConfigurationDescriptor(m_transport.GetCurrentConfigurationIndex());
  m_configurationValue = configuration != nullptr ? configuration->bConfigurationValue : 0;
  m_selected = true;

  // The delay is kept per device, configuration and physical port.
  if (!m_delayStore.IsPrepared()) {
    ReadDeviceIds();
    usb::TopologyAddress topology = {};
    const bool haveTopology = NT_SUCCESS(m_transport.GetTopologyAddress(&topology));
    (void)m_delayStore.Prepare(m_model.GetRegistryPath(), m_vendorId, m_productId,
                               haveTopology ? &topology : nullptr);  // unprepared: default 3
  }
  SetCallbackDelay(m_delayStore.Read(m_configurationValue));
  return status;
}

NTSTATUS StreamingEngine::Open(uint32_t mode, uint32_t minimumStartIntervalMs,
                               uint16_t audioControlInterface) {
  kernel::AssertIrqlPassive("StreamingEngine::Open");
  kernel::KMutexGuard guard(m_engineMutex);
  if (m_open.load()) return STATUS_SUCCESS;
  if (!m_audio.Prepare() || !m_work.Reserve(kWorkKinds)) return STATUS_INSUFFICIENT_RESOURCES;
  m_reselectRate = true;
  m_mode = mode;
  m_audio.SetMinimumStartIntervalMs(minimumStartIntervalMs);
  if (!m_selected) {
    const NTSTATUS status = SelectConfiguration(audioControlInterface, 0);
    if (!NT_SUCCESS(status)) return status;
  }
  m_open.store(true);

  if (m_mode == kTransportModeReportedRate) {
    (void)m_transport.StartStatusInput(&StreamingEngine::StatusInput, this, 1);
    m_transport.SetStreamingSettings(*m_model.GetTransportSettings());
    uint8_t report[kReportBytes] = {};
    report[8] = 0xFF;
    report[9] = 0xF1;
    report[10] = 0x21;
    (void)m_transport.ClassInterfaceRequest(true, kReportRequest, kReportValue, kReportIndex,
                                            report, kReportBytes);
  } else if (m_mode == kTransportModeRawMidi) {
    (void)m_transport.SendMidiRaw(kRawMidiOpenMessage, sizeof kRawMidiOpenMessage);
  }

  if (m_audio.IsRunning() || IsAudioWanted()) {
    if (m_model.IsStarted()) {
      ResumeAudio();
    } else {
      // The model is starting (a power-up): the restart needs its rate set and its deferred
      // work running, so it waits for DeviceModelStarted.
      m_resumeAudio.store(true);
    }
  }
  const uint32_t midi = m_midiState.load();
  if (midi == kMidiStarting || midi == kMidiRunning) {
    m_midiStartRequested.store(true);
    StartMidiOrRetry(0);
  }
  return STATUS_SUCCESS;
}

void StreamingEngine::DeviceModelStarted() {
  kernel::AssertIrqlPassive("StreamingEngine::DeviceModelStarted");
  kernel::KMutexGuard guard(m_engineMutex);
  if (!m_resumeAudio.exchange(false) || !m_open.load()) return;
  ResumeAudio();
}

void StreamingEngine::ResumeAudio() {
  // Audio that ran is restarted. Audio that did not run while clients still stream (a restart
  // whose start failed was owed when the engine closed: the close's stop forgot it) is
  // started, and its first packet tells the clients of the break as a restart's does.
  if (m_audio.IsRunning()) {
    m_restartDiscontinuity.store(true);
    (void)m_audio.Request(kAudioRestart);
  } else if (IsAudioWanted()) {
    m_restartDiscontinuity.store(true);
    (void)m_audio.Request(kAudioStart);
  }
}

void StreamingEngine::Close(uint32_t reason) {
  kernel::AssertIrqlPassive("StreamingEngine::Close");
  {
    kernel::KMutexGuard guard(m_engineMutex);
    if (!m_open.load()) return;
    (void)m_audio.Request(kAudioStop, true);
    m_resumeAudio.store(false);  // the running mark stays for the next Open
    RequestMidi(false, true);
    StopStatusInput();
    m_open.store(false);
    m_transport.Release();
    m_selected = false;
  }
  if (reason == kCloseSurpriseRemoval) m_midi.DropSysEx();
}

void StreamingEngine::StopStatusInput() {
  kernel::KMutexGuard guard(m_statusMutex);
  m_transport.StopStatusInput();
}

// ----- Configuration and rates -------------------------------------------------------------------

AudioConfigurationRef StreamingEngine::CurrentConfiguration() {
  kernel::SpinLockGuard guard(m_configurationLock);
  return m_audioConfiguration;
}

void StreamingEngine::SetAudioConfiguration(const AudioConfigurationRef& configuration) {
  AudioConfigurationRef current = CurrentConfiguration();
  const uint32_t id = configuration ? configuration->ConfigurationID() : kNoConfigurationId;
  if (current && current->ConfigurationID() == id) {
    kernel::SpinLockGuard guard(m_configurationLock);
    m_audioConfiguration = configuration;  // the same configuration, perhaps a newer snapshot
    return;
  }
  if (m_audio.IsRunning()) (void)m_audio.Request(kAudioStop);
  {
    kernel::SpinLockGuard guard(m_configurationLock);
    m_audioConfiguration = configuration;
  }
  // Hardware capture groups: the leading groups within the hardware capture channels.
  uint32_t hardwareGroups = 0;
  uint32_t loopbackGroups = 0;
  if (configuration) {
    const ChannelGroupList capture = configuration->CaptureFormats();
    const uint64_t hardwareChannels = configuration->NumHardwareCaptureChannels();
    uint64_t end = 0;
    for (uint64_t g = 0; g < capture.count && hardwareChannels != 0; ++g) {
      end += capture.groups[g].channelCount;
      if (end > hardwareChannels) break;
      ++hardwareGroups;
    }
    const uint64_t all = capture.count < kMaxChannelGroups ? capture.count : kMaxChannelGroups;
    loopbackGroups = uint32_t(all) - hardwareGroups;
  }
  (void)m_reassembly.Configure(hardwareGroups, loopbackGroups);  // within 32 groups
}

uint32_t StreamingEngine::PacketFramesAt(const AudioConfigurationRef& configuration,
                                         uint32_t rateIndex, uint32_t rateHz) const {
  if (configuration && rateIndex < configuration->PacketFrames().size()) {
    return configuration->PacketFrames()[rateIndex];
  }
  return rateHz / 1000 + 2;
}

NTSTATUS StreamingEngine::SetSampleRate(uint32_t configurationId, uint32_t rateIndex) {
  AudioConfigurationRef configuration = CurrentConfiguration();
  if (!configuration || configuration->ConfigurationID() != configurationId) {
    return STATUS_UNSUCCESSFUL;
  }
  if (kernel::CurrentIrql() >= DISPATCH_LEVEL) {
    return m_work.Queue(kWorkSetSampleRate, configurationId, rateIndex) ? STATUS_SUCCESS
                                                                        : STATUS_UNSUCCESSFUL;
  }
  kernel::KMutexGuard guard(m_engineMutex);
  if (!m_open.load()) return STATUS_UNSUCCESSFUL;
  if (m_model.IsClockChangePending()) return STATUS_DEVICE_BUSY;
  const uint32_t rate = configuration->Rate(rateIndex);
  if (rate == 0) return STATUS_INVALID_PARAMETER;
  m_rateChangedSinceStart.store(true);
  if (rate == m_deviceRateHz.load() && !m_reselectRate) return STATUS_SUCCESS;
  // A stream that runs for nobody (its last client stopped, and the packet that would find
  // no client and stop it has not come yet) is stopped before the device is asked: left
  // running, it restarted at the old rate (the mix engine records a switched rate only once
  // this returns), and a client started after a successful set received capture of the old
  // rate until the engine restarted itself again. Whoever wants audio next starts it at the
  // new rate.
  if (m_audio.IsRunning() && !IsAudioWanted()) (void)m_audio.StopForRateChange();
  // The rings plan and judge the captured milliseconds by the rate they started with: a
  // stream that runs on while the device's clock changes takes every captured millisecond at
  // the new rate for implausible and plays silence for as long as it runs. A running stream
  // is therefore started again once the device has the rate (stopped first, the device
  // model, finding audio stopped and the device's clock at the old rate, would follow it).
  const bool restart = m_audio.IsRunning() && m_transport.IsStreaming();
  const NTSTATUS status = SetRateByMode(rate);
  if (NT_SUCCESS(status)) {
    m_deviceRateHz.store(rate);
    m_audio.NoteRateChange();
    m_reselectRate = false;
    if (restart) (void)m_audio.Request(kAudioRestart);
  }
  return status;
}

NTSTATUS StreamingEngine::SetRateByMode(uint32_t rateHz) {
  switch (m_mode) {
    case kTransportModeReportedRate: {
      const uint32_t reported = m_reportedRateHz.load();
      if (reported != 0 && reported != rateHz) return STATUS_UNSUCCESSFUL;
      [[fallthrough]];
    }
    case kTransportModeClockSource:
    case kTransportModeRawMidi: {
      const NTSTATUS status = m_transport.SetClockRate(rateHz, true);
      if (!NT_SUCCESS(status)) return status;
      return m_transport.SelectClockInput(m_clockSelectorValue);
    }
    case kTransportModeSettingsFirst:
      m_transport.SetStreamingSettings(*m_model.GetStreamingSettings(rateHz));
      return m_transport.SetRateUac1(rateHz, true);
    default:
      return m_transport.SetRateUac1(rateHz, true);
  }
}

NTSTATUS StreamingEngine::GetClockStatus(bool& locked, uint32_t& rateHz) {
  locked = false;
  rateHz = 0;
  switch (m_mode) {
    case kTransportModeUac1Status: {
      uint8_t reply[kStatusReplyBytes] = {};
      reply[kStatusWordOffset] = reply[kStatusWordOffset + 1] = 0xFF;
      const ClassRequestSetup setup{kStatusRequest, kStatusValue, kStatusIndex,
                                    kStatusReplyBytes};
      const NTSTATUS status = m_transport.ClassRequestFromSetup(
          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &setup, reply);
      const uint32_t word = reply[kStatusWordOffset] | uint32_t(reply[kStatusWordOffset + 1]) << 8;
      locked = (word & 0x1000) == 0;
      rateHz = kStatusRates[(word >> 8) & 3];
      return status;
    }
    case kTransportModeClockSource:
    case kTransportModeRawMidi: {
      const uint16_t index =
          uint16_t(m_transport.GetClockSourceRequestIndex() + 256 * m_model.GetClockSelection());
      uint8_t valid = 0;
      NTSTATUS status =
          m_transport.ClockRequest(kClockValidControl, index, &valid, 1, false, kRequestCur);
      if (!NT_SUCCESS(status)) return status;
      locked = valid != 0;
      if (!locked) return STATUS_SUCCESS;
      uint8_t rate[4] = {};
      status = m_transport.ClockRequest(kSamplingFrequencyControl, index, rate, 4, false,
                                        kRequestCur);
      if (NT_SUCCESS(status)) {
        rateHz = usb::ReadLe32(rate);
      }
      return status;
    }
    case kTransportModeReportedRate:
      rateHz = m_reportedRateHz.load();
      locked = rateHz != 0;
      return STATUS_SUCCESS;
    default:
      return kNotImplemented;
  }
}

uint32_t StreamingEngine::GetHardwareRate() {
  if (IsAudioRunning() && m_model.IsClockChangePending()) {
    switch (m_mode) {
      case kTransportModeUac1:
      case kTransportModeUac1Alternate:
      case kTransportModeUac1Plain:
      case kTransportModeSettingsFirst:
        return m_deviceRateHz.load();
      case kTransportModeUac1Status:
      case kTransportModeClockSource:
      case kTransportModeRawMidi: {
        bool locked = false;
        uint32_t rate = 0;
        (void)GetClockStatus(locked, rate);  // a failed read answers 0
        return rate;
      }
      default:
        break;
    }
  }
  return m_mix.GetCurrentRate();
}

bool StreamingEngine::GetDeviceRate(uint32_t& rateHz) {
  rateHz = m_deviceRateHz.load();
  return !IsAudioRunning();
}

PoolArray<uint32_t> StreamingEngine::GetSampleRateList() {
  uint8_t reply[kRangeReplyBytes] = {};
  uint32_t length = kRangeReplyBytes;
  if (!NT_SUCCESS(m_transport.GetClockRange(reply, &length))) return {};
  return ExpandRangeReply(reply, length);
}

void StreamingEngine::GetLatencies(uint32_t rateHz, uint32_t& first, uint32_t& second) {
  uint32_t packet = rateHz / 1000 + 2;
  if (AudioConfigurationRef configuration = CurrentConfiguration()) {
    const std::span<const uint32_t> rates = configuration->Rates();
    for (uint32_t i = 0; i < rates.size(); ++i) {
      if (rates[i] == rateHz) {
        packet = PacketFramesAt(configuration, i, rateHz);
        break;
      }
    }
  }
  const uint32_t delay = m_callbackDelayMs.load();
  const uint32_t roundTrip = m_mix.GetLeadOffsetFrames() + delay * packet + packet;
  first = Min(packet + packet / 2, roundTrip);
  second = roundTrip - first;
}

NTSTATUS StreamingEngine::QueryStreamKinds(bool& hasAudio, bool& hasMidi) {
  hasAudio = hasMidi = false;
  if (!m_open.load()) return STATUS_UNSUCCESSFUL;
  return m_transport.QueryStreamKinds(&hasAudio, &hasMidi);
}

void StreamingEngine::SetCallbackDelay(uint32_t ms) {
  if (IsAudioRunning()) return;
  m_callbackDelayMs.store(Min(ms, kMaxCallbackDelayMs));
  m_transport.SetLatency(ms > 0 ? Min(m_transport.GetMaxLatency(), ms)
                                : m_transport.GetDefaultLatency());
}

void StreamingEngine::ReadDeviceIds() {
  if (m_haveDeviceIds) return;
  const usb::DeviceDescriptor* device = m_transport.GetDeviceDescriptor();
  if (device == nullptr) return;
  m_vendorId = device->idVendor;
  m_productId = device->idProduct;
  m_haveDeviceIds = true;
}

uint16_t StreamingEngine::GetVendorId() {
  ReadDeviceIds();
  return m_vendorId;
}

uint16_t StreamingEngine::GetProductId() {
  ReadDeviceIds();
  return m_productId;
}

DeviceVersion StreamingEngine::GetDeviceVersion(bool packed) {
  const usb::DeviceDescriptor* device = m_transport.GetDeviceDescriptor();
  return DecodeDeviceVersion(device != nullptr ? device->bcdDevice : 0, packed);
}

NTSTATUS StreamingEngine::Passthrough(bool in, const PassthroughRequestFields* request,
                                      void* buffer, uint32_t bufferBytes, uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  if (request == nullptr || buffer == nullptr) return STATUS_INVALID_PARAMETER;
  if (request->tag != kPassthroughTag) return STATUS_UNSUCCESSFUL;
  if (request->length > bufferBytes) return STATUS_BUFFER_TOO_SMALL;
  const ClassRequestSetup setup{request->bRequest, request->wValue, request->wIndex,
                                request->length};
  const uint32_t flags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
  return m_transport.ClassRequestFromSetup(flags, &setup, buffer, transferred);
}

NTSTATUS StreamingEngine::PassthroughIn(const PassthroughRequestFields* request, void* buffer,
                                        uint32_t bufferBytes, uint32_t* received) {
  return Passthrough(true, request, buffer, bufferBytes, received);
}

NTSTATUS StreamingEngine::PassthroughOut(const PassthroughRequestFields* request, void* buffer,
                                         uint32_t bufferBytes) {
  return Passthrough(false, request, buffer, bufferBytes, nullptr);
}

// ----- Audio start and stop ----------------------------------------------------------------------

bool StreamingEngine::CanRunDeferredWork() { return m_open.load() && m_model.IsStarted(); }

NTSTATUS StreamingEngine::StartAudio(bool restart) {
  uint32_t configurationId = 0;
  uint32_t rateIndex = 0;
  const uint32_t rate = m_mix.GetCurrentRate(&configurationId, &rateIndex);
  const uint32_t packetFrames = PacketFramesAt(CurrentConfiguration(), rateIndex, rate);
  m_nextAttention.store(1);
  return StartStreaming(rate, packetFrames, rateIndex, restart);
}

// The streaming interfaces were given their settings when the transport was opened (and, in
// the mode that needs settings per rate, with the rate): nothing is selected here.
NTSTATUS StreamingEngine::StartStreaming(uint32_t rateHz, uint32_t packetFrames,
                                         uint32_t rateIndex, bool restart) {
  // Taken by this start whatever it does: a restart that has to set the rate first, or a
  // start that is no restart, warms up.
  const bool resume = m_resumeOnRestart.exchange(false) && restart;
  if (!m_open.load()) return kEngineFailure;
  if (m_transport.IsStopping()) return STATUS_SUCCESS;
  m_mix.ResetPositions(restart, packetFrames);

  if (rateHz != m_deviceRateHz.load() || m_reselectRate) {
    uint32_t configurationId = 0;
    (void)m_mix.GetCurrentRate(&configurationId);
    const NTSTATUS status = SetSampleRate(configurationId, rateIndex);
    if (!NT_SUCCESS(status)) return status;
    // The start follows in its own work item, once the device has taken the rate.
    return m_audio.QueueDeferredStart() ? kStartAfterRateChange : STATUS_UNSUCCESSFUL;
  }

  m_rateChangedSinceStart.store(false);
  const uint32_t delay = Min(m_transport.GetLatency(), kMaxCallbackDelayMs);
  m_callbackDelayMs.store(delay);
  if (!m_mix.CanHoldDelay(rateIndex, delay)) (void)m_mix.ReconfigureRing();
  m_delayFrames.store(packetFrames * delay);
  m_reassembly.Clear();
  // The transport refuses to stream pipes that do not carry the groups the mix engine moves.
  if (const AudioConfigurationRef configuration = m_mix.GetAudioConfiguration()) {
    m_transport.ExpectGroups(configuration->CaptureFormats(), configuration->RenderFormats());
  }
  m_transport.SetRequestLength(1);
  const NTSTATUS status =
      m_transport.Start(this, m_model.GetIsochronousStartupCount(),
                        resume ? USBTransport::StartKind::Resume : USBTransport::StartKind::Fresh);
  if (restart) {
    // Restarts are rare: how each came back (or did not) is worth a line in a trace.
    kernel::DbgPrint(
        "Streaming engine: restart %s (status 0x%08X)\n",
        m_transport.GetLastStartKind() == USBTransport::StartKind::Resume ? "resumed" : "warmed up",
        unsigned(status));
  }
  if (NT_SUCCESS(status)) return status;
  m_mix.Stop(kEngineStopped);
  if (resume && m_transport.ResumesAgain()) {
    // The resume fell behind its own first requests (their sender was held up): the next
    // try resumes again, so it need not wait.
    m_resumeOnRestart.store(true);
    return kStartFellBehind;
  }
  return status;
}

void StreamingEngine::StopAudio(bool forced, bool restarting) {
  if (forced) m_resumeOnRestart.store(false);  // the device is closing or going away
  if (m_open.load()) {
    // A restart that resumes keeps the device streaming: its interfaces stay selected.
    m_transport.Stop(restarting && !forced && m_resumeOnRestart.load());
    if (m_mode == kTransportModeReportedRate) {
      m_transport.SetStreamingSettings(*m_model.GetTransportSettings());
    }
    m_mix.Stop(forced ? kEngineStoppedForced : kEngineStopped);
  }
  if (!forced) {
    // What the transport learned about the bus's latency is kept for the next start, which
    // applies it and only then reports it (its first packet flagged as a latency change):
    // until that start, the figures reported are those of the stream that ran.
    const uint32_t delay = Min(m_transport.GetLatency(), kMaxCallbackDelayMs);
    (void)m_delayStore.Write(delay, m_configurationValue);  // the default serves without it
  }
}

void StreamingEngine::RestartAbandoned() {
  kernel::DbgPrint("Streaming engine: audio could not be started again; it waits for its clients\n");
  m_mix.Stop(kEngineFailed);  // the clients hear that no stream will come by itself
}

void StreamingEngine::SetEngineRun(uint32_t value) {
  if (kernel::CurrentIrql() >= DISPATCH_LEVEL) {
    (void)m_work.Queue(kWorkEngineRun, value);  // lost only when the device is going away
    return;
  }
  RunEngine(value);
}

void StreamingEngine::RunEngine(uint32_t value) {
  kernel::KMutexGuard guard(m_engineMutex);
  // Requests from DISPATCH_LEVEL are work items, which several worker threads run in any
  // order: the stop a client's restart queued (its last stop, then its start) may come after
  // the start, which found audio still running. A stop while a client streams no longer
  // stands; carried out, it left that client waiting for a stream nothing would start again.
  if (value == 0 && IsAudioWanted()) value = 1;
  if (value == 0) {
    m_nextAttention.store(1);
    if (m_audio.Request(kAudioStop) == kAudioRefused) {
      // Too soon after the start. With no client streaming nothing may ask again (the run
      // switch turned off, the last client gone before a packet came), so the stop is
      // repeated once the minimum run is over, unless audio is wanted again by then.
      (void)m_work.Queue(kWorkEngineStopLater);  // lost only when the device is going away
    }
  } else if (IsAudioRunning()) {
    m_nextAttention.store(1);
  } else {
    (void)m_audio.Request(kAudioStart);
  }
}

void StreamingEngine::StopAfterMinimumRun() {
  const uint32_t left = m_audio.MinimumRunLeftMs();
  if (left != 0) (void)kernel::DelayExecutionThread(kernel::RelativeMilliseconds(left));
  if (!CanRunDeferredWork() || IsAudioWanted()) return;
  RunEngine(0);
}

// ----- Isochronous callbacks ---------------------------------------------------------------------

void StreamingEngine::RenderPacket(uint32_t startFrame, uint32_t frames, uint32_t group,
                                   uint8_t** buffer, uint32_t copyFlag,
                                   uint32_t previousStartFrame, uint32_t previousFrames) {
  void* packet = m_mix.GetRenderPacket(startFrame, frames, group, *buffer, copyFlag != 0,
                                       previousStartFrame, previousFrames);
  // Without render data the transport's silence buffer goes out.
  if (packet != nullptr) *buffer = static_cast<uint8_t*>(packet);
}

bool StreamingEngine::RenderGroupInto(uint32_t startFrame, uint32_t frames, uint32_t group,
                                      uint8_t* buffer, uint32_t frameBytes, uint32_t byteOffset,
                                      uint32_t previousStartFrame, uint32_t previousFrames) {
  return m_mix.GetRenderPacketInto(startFrame, frames, group, buffer, frameBytes, byteOffset,
                                   previousStartFrame, previousFrames);
}

void StreamingEngine::RenderCopyDone(uint32_t, uint32_t, uint32_t group, uint8_t* buffer) {
  m_mix.ReleaseRenderCopy(group, buffer);
}

void StreamingEngine::CapturePacket(uint32_t startFrame, uint32_t frames, uint32_t group,
                                    uint8_t* buffer, uint32_t statusFlags, uint32_t renderFrames,
                                    uint32_t) {
  m_nextAttention.fetch_sub(frames);
  uint32_t flags = statusFlags;
  if (m_restartDiscontinuity.exchange(false)) flags |= kCaptureFlagRestart;
  CaptureGroupTable table;
  if (!m_reassembly.Add(startFrame, group, buffer, flags, table)) return;

  const int32_t result =
      m_mix.ProcessCapturePacket(table.data(), frames, flags, renderFrames, m_delayFrames.load());
  m_nextAttention.store(result);
  m_statistics.capturePackets.fetch_add(1, std::memory_order_relaxed);
  if (result < 0) {
    m_statistics.unclaimedPackets.fetch_add(1, std::memory_order_relaxed);
    (void)m_audio.Request(kAudioStop);
    return;
  }
  m_transport.SetRequestLength(1);
}

void StreamingEngine::StreamError(const IsoStreamError& error) {
  m_statistics.streamErrors.fetch_add(1, std::memory_order_relaxed);
  kernel::DbgPrint("Streaming engine: stream error %u (status 0x%08X), restarting audio\n",
                   unsigned(error.kind), unsigned(error.status));
  // The schedule was lost (a request failed or came back too late to keep it): the device
  // streams on, and the restart resumes the rings at the bus's frame. A device gone or a
  // feedback endpoint that stopped making sense starts afresh.
  if (error.kind == IsoStreamErrorKind::RequestFailed ||
      error.kind == IsoStreamErrorKind::ScheduleLate) {
    m_resumeOnRestart.store(true);
  }
  // An error that ends a start in progress fails that start, and the start's failure owes
  // the restart: asked for here too, it would come again after a start that took it over.
  if (error.duringStart) return;
  (void)m_audio.Request(kAudioRestart);
}

void StreamingEngine::DelayRequest(uint32_t latencyMs, uint32_t) {
  m_statistics.delayRequests.fetch_add(1, std::memory_order_relaxed);
  const uint32_t wanted = Min(latencyMs, kMaxCallbackDelayMs);
  const uint32_t current = m_callbackDelayMs.load();
  uint32_t rateIndex = 0;
  (void)m_mix.GetCurrentRate(nullptr, &rateIndex);
  if (wanted <= current + 4 && m_mix.CanHoldDelay(rateIndex, wanted)) return;
  m_statistics.delayRestarts.fetch_add(1, std::memory_order_relaxed);
  m_resumeOnRestart.store(true);
  (void)m_audio.Request(kAudioRestart);
}

// ----- Deferred work -----------------------------------------------------------------------------

void StreamingEngine::RunWork(void* owner, uint32_t kind, uint32_t argument1,
                              uint32_t argument2) {
  auto* self = static_cast<StreamingEngine*>(owner);
  if (kind == kWorkMidi) {
    self->RunMidiWork();  // checks the engine and the model itself (state must settle)
    return;
  }
  if (kind == kWorkMidiRecovery) {
    self->RecoverMidi();
    return;
  }
  if (kind == kWorkMidiStartRetry) {
    self->RetryMidiStart(argument1);
    return;
  }
  if (!self->CanRunDeferredWork()) return;
  switch (kind) {
    case kWorkSetSampleRate:
      (void)self->SetSampleRate(argument1, argument2);
      return;
    case kWorkEngineRun:
      self->RunEngine(argument1);
      return;
    case kWorkEngineStopLater:
      self->StopAfterMinimumRun();
      return;
    case kWorkReportedRate:
      self->StopStatusInput();
      self->m_model.OnDeviceRateReported(argument1);
      return;
    default:
      return;
  }
}

}  // namespace cadrel
