// EngineSession.h: the streaming engine at work on the simulated product controller, as the
// engine demonstration and the engine's end-to-end tests drive it: the controller on its
// simulated bus, the device model stand-in with the engine, a capture client and a render
// client on the client hub, MIDI ports on the MIDI hub, and checkers that follow every frame
// and every MIDI byte on both sides of the engine without keeping them.
//
// Signals. The device captures a counting ramp (channel c of device frame n is
// n + c x 0x100000, 24 bits). The render client plays a ramp of its own (channel c of client
// frame k is k + 1 + c x 0x100000, 24 bits, so that no rendered frame is silent). With
// loopback the controller sends render channels 1 and 2 back as its capture channels, so the
// capture client receives the render ramp after one round trip. Either way a checker sees
// every frame: frames that continue the ramp, silent frames, and discontinuities (a frame
// that does not follow the one before it), with the frames a discontinuity skipped.
//
// Time. The session works in virtual time (tests, long sessions) and in real time (the
// demonstration); the caller chooses with ScopedVirtualTime or ScopedRealTime, and Wait
// lets time pass in either. Callbacks arrive on executive threads; the checkers guard
// themselves.
//
// Test and demonstration equipment: standard library.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cadrel/driver/DeviceModelStandIn.h"
#include "cadrel/engine/MidiHub.h"
#include "cadrel/engine/MidiPort.h"
#include "devices/DescriptorFixtures.h"
#include "devices/ProductController.h"
#include "platform/kernel/Executive.h"
#include "platform/kernel/Time.h"
#include "platform/registry/MachineState.h"
#include "platform/usb/SimulatedPdo.h"

namespace demo {

namespace product = devices::fixtures::product;

inline constexpr char16_t kServiceKeyPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Cadrel";

// The keys an installed system has before the driver runs: the driver's service key, the
// system's media categories and the installer's driver-identifier key.
inline void PrepareRegistry() {
  const char16_t* keys[] = {
      u"System\\CurrentControlSet\\Services\\Cadrel",
      u"System\\CurrentControlSet\\Control\\MediaCategories",
      u"Software\\Wow6432Node\\Halvern\\Audio\\Drivers\\{c0a31541-e0d5-422e-8f10-3d81b522eab1}",
  };
  for (const char16_t* key : keys) {
    (void)registry::MachineStore().CreateKey(registry::Root::LocalMachine, key,
                                             registry::View::Bits64,
                                             registry::CreateMode::AllComponents, nullptr);
  }
}

// Lets `ms` milliseconds pass: the executive's virtual clock, or the wall clock.
inline void Wait(uint64_t ms) {
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::AdvanceMilliseconds(ms);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

inline constexpr uint32_t kRampMask = 0xFFFFFF;
inline constexpr uint32_t kChannelOffset = 0x100000;

inline uint32_t Read24(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16); }
inline void Write24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

// One round trip measured in loopback: how many frames the capture client receives between
// the render client writing a frame and that frame coming back to it. Armed once; the render
// client names the first frame of the next chunk it writes, the capture side waits for it.
class RoundTripProbe {
 public:
  void Arm() { m_state.store(kArmed); }
  bool WantsRender() const { return m_state.load() == kArmed; }
  void OnRender(uint32_t value, uint64_t captureFrames) {
    int expected = kArmed;
    if (!m_state.compare_exchange_strong(expected, kWritten)) return;
    m_value.store(value);
    m_writtenAt.store(captureFrames);
  }
  void OnCapture(uint32_t value, uint64_t captureFrames) {
    if (m_state.load() != kWritten || value != m_value.load()) return;
    m_result.store(int64_t(captureFrames - m_writtenAt.load()));
    m_state.store(kDone);
  }
  // Frames, or -1 before the frame came back.
  int64_t Result() const { return m_state.load() == kDone ? m_result.load() : -1; }

 private:
  enum { kIdle, kArmed, kWritten, kDone };
  std::atomic<int> m_state{kIdle};
  std::atomic<uint32_t> m_value{0};
  std::atomic<uint64_t> m_writtenAt{0};
  std::atomic<int64_t> m_result{0};
};

// Follows a stream of frames that should carry a counting ramp (24 bits, channel c offset by
// c x 0x100000 from channel 0).
class RampCheck {
 public:
  struct Figures {
    uint64_t frames = 0;
    uint64_t rampFrames = 0;
    uint64_t silentFrames = 0;
    uint64_t leadingSilence = 0;   // silent frames before the first ramp frame
    uint64_t discontinuities = 0;  // ramp frames that did not follow the ramp frame before
    uint64_t skippedFrames = 0;    // ramp values those discontinuities jumped over
    uint64_t inconsistentFrames = 0;  // channels out of step with channel 0
    uint32_t firstValue = 0;
    uint32_t lastValue = 0;
  };

  // One frame of `channels` 24-bit samples (3 bytes each).
  void Frame(const uint8_t* frame, uint32_t channels) {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_figures.frames;
    bool silent = true;
    for (uint32_t c = 0; c < channels; ++c) silent = silent && Read24(frame + 3 * c) == 0;
    if (silent) {
      ++m_figures.silentFrames;
      if (m_figures.rampFrames == 0) ++m_figures.leadingSilence;
      return;
    }
    const uint32_t value = Read24(frame);
    for (uint32_t c = 1; c < channels; ++c) {
      if (Read24(frame + 3 * c) != ((value + c * kChannelOffset) & kRampMask)) {
        ++m_figures.inconsistentFrames;
        break;
      }
    }
    if (m_probe != nullptr) m_probe->OnCapture(value, m_figures.frames - 1);
    if (m_figures.rampFrames == 0) {
      m_figures.firstValue = value;
    } else if (value != ((m_figures.lastValue + 1) & kRampMask)) {
      ++m_figures.discontinuities;
      m_figures.skippedFrames += (value - m_figures.lastValue - 1) & kRampMask;
    }
    m_figures.lastValue = value;
    ++m_figures.rampFrames;
  }
  Figures Get() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_figures;
  }
  uint64_t Frames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_figures.frames;
  }
  void SetProbe(RoundTripProbe* probe) { m_probe = probe; }

 private:
  mutable std::mutex m_lock;
  Figures m_figures;
  RoundTripProbe* m_probe = nullptr;
};

// The product controller as the bus sees it, with the render stream checked as it goes out:
// every packet of the render endpoint is checked frame by frame and, in loopback, queued for
// the capture endpoint. The controller itself never sees the render packets, so it records
// none: an hour of recorded frames would fill memory, and in real time the recording's growth
// would stall the bus's frames.
class CheckedController final : public usb::ISimulatedDevice {
 public:
  // The product controller; with `clockRates`, the product's descriptors (or `descriptors`)
  // on a device whose clock accepts those rates. Only the product's render stream is checked.
  explicit CheckedController(std::vector<uint32_t> clockRates = {},
                             std::optional<devices::fixtures::DescriptorSet> descriptors = {}) {
    m_checkRender = !descriptors.has_value();
    if (clockRates.empty() && !descriptors) {
      m_owned = std::make_unique<devices::ProductController>();
    } else {
      devices::SimulatedDeviceOptions options;
      if (!descriptors) options.highSpeed = true;  // as the product; others by their descriptors
      if (!clockRates.empty()) options.clockRates = std::move(clockRates);
      m_owned = std::make_unique<devices::SimulatedDevice>(
          descriptors ? std::move(*descriptors) : devices::fixtures::ProductController(), options);
    }
  }
  devices::SimulatedDevice& Device() { return *m_owned; }
  RampCheck& Render() { return m_render; }
  // The capture endpoint sends what the render endpoint receives, capture channel c taking
  // render channel channelMap[c].
  void LoopBack(std::vector<uint32_t> channelMap) {
    m_loopback = std::make_shared<devices::LoopbackSource>(std::move(channelMap));
    m_owned->SetSource(product::kCaptureEndpoint, m_loopback);
  }

  bool IsHighSpeed() const override { return m_owned->IsHighSpeed(); }
  usb::DeviceReply ControlTransfer(const usb::SetupPacket& setup, uint8_t* data) override {
    return m_owned->ControlTransfer(setup, data);
  }
  void OnFrame(uint32_t frame, uint64_t ms) override { m_owned->OnFrame(frame, ms); }
  usb::DeviceReply IsochronousIn(uint8_t endpoint, const usb::PacketTime& when, uint8_t* buffer,
                                 uint32_t capacity) override {
    return m_owned->IsochronousIn(endpoint, when, buffer, capacity);
  }
  void IsochronousOut(uint8_t endpoint, const usb::PacketTime& when, const uint8_t* data,
                      uint32_t length) override {
    if (m_checkRender && endpoint == product::kRenderEndpoint) {
      const uint32_t frameBytes = product::kRenderChannels * product::kSubslotBytes;
      for (uint32_t at = 0; at + frameBytes <= length; at += frameBytes) {
        m_render.Frame(data + at, product::kRenderChannels);
      }
    }
    // The bus calls the device under its own lock, so the capture endpoint's reads of the
    // loopback queue never overlap these writes.
    if (m_loopback && endpoint == product::kRenderEndpoint) {
      m_loopback->Push({data, length}, kRenderFormat);
    }
  }
  usb::DeviceReply BulkIn(uint8_t endpoint, uint32_t frame, uint8_t* buffer,
                          uint32_t capacity) override {
    return m_owned->BulkIn(endpoint, frame, buffer, capacity);
  }
  usb::DeviceReply BulkOut(uint8_t endpoint, uint32_t frame, const uint8_t* data,
                           uint32_t length) override {
    return m_owned->BulkOut(endpoint, frame, data, length);
  }
  void OnBusReset() override { m_owned->OnBusReset(); }

 private:
  static constexpr devices::AudioFormat kRenderFormat{
      product::kRenderChannels, product::kSubslotBytes, product::kBitResolution};

  std::unique_ptr<devices::SimulatedDevice> m_owned;
  RampCheck m_render;
  bool m_checkRender = true;
  std::shared_ptr<devices::LoopbackSource> m_loopback;
};

// The capture client: 10 ms buffers of 24-bit stereo, each checked and handed back.
class CaptureClient final : public cadrel::IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 441;
  static constexpr uint32_t kChannels = 2;

  void BufferComplete(cadrel::StreamClientState& client) override {
    const std::vector<uint8_t>& full = m_buffers[m_current];
    for (uint32_t f = 0; f < kFrames; ++f) m_check.Frame(full.data() + 3 * kChannels * f, kChannels);
    m_current ^= 1;
    (void)static_cast<cadrel::StreamClient&>(client).SubmitBuffer(m_buffers[m_current].data(),
                                                                   kFrames);
  }
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t bits) override {
    if ((bits & cadrel::kCaptureFlagRestart) != 0) m_restarts.fetch_add(1);
    if ((bits & cadrel::kClientStatusOverrun) != 0) m_overruns.fetch_add(1);
  }

  bool Open(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration) {
    m_client = hub.AddCaptureClient(*this);
    if (m_client == nullptr ||
        m_client->Configure(configuration, kFrames, 3, kChannels, 0) != cadrel::kResultOk) {
      return false;
    }
    m_current = 0;
    return m_client->SubmitBuffer(m_buffers[0].data(), kFrames) == cadrel::kResultOk &&
           hub.SetClientActive(*m_client, true) >= 0;
  }
  void Close(cadrel::ClientHub& hub) {
    if (m_client != nullptr) hub.RemoveCaptureClient(m_client);
    m_client = nullptr;
  }
  uint64_t LostFrames() { return m_client != nullptr ? m_client->GetLostFrames() : 0; }
  // Frames of the capture stream so far: those checked and those in the buffer being filled.
  uint64_t Position() {
    const uint32_t filled = m_client != nullptr ? m_client->GetFilled() : 0;
    return m_check.Frames() + (filled == cadrel::kNoBufferFilled ? 0 : filled);
  }
  RampCheck& Check() { return m_check; }
  uint64_t Restarts() const { return m_restarts.load(); }
  uint64_t Overruns() const { return m_overruns.load(); }

 private:
  cadrel::StreamClient* m_client = nullptr;
  std::vector<uint8_t> m_buffers[2] = {std::vector<uint8_t>(kFrames * 3 * kChannels),
                                       std::vector<uint8_t>(kFrames * 3 * kChannels)};
  uint32_t m_current = 0;
  RampCheck m_check;
  std::atomic<uint64_t> m_restarts{0};
  std::atomic<uint64_t> m_overruns{0};
};

// The render client: chunks of 24-bit frames of four channels carrying the render ramp, one
// pulled at a time; a restarted stream goes on with the chunk the client waits with.
class RenderClient final : public cadrel::IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 64;
  static constexpr uint32_t kChannels = 4;

  void BufferComplete(cadrel::StreamClientState&) override { Pull(); }
  void ConfigurationChanged(cadrel::StreamClientState&, uint32_t) override {}
  void AddStatus(cadrel::StreamClientState&, uint32_t bits) override {
    if ((bits & cadrel::kClientStatusUnderrun) != 0) m_underruns.fetch_add(1);
  }
  bool Open(cadrel::ClientHub& hub, const cadrel::AudioStreamerConfiguration& configuration) {
    m_hub = &hub;
    m_client = hub.AddRenderClient(*this);
    return m_client != nullptr &&
           m_client->SetupRender(configuration, kFrames, 3, kChannels, 0) == cadrel::kResultOk &&
           Pull();
  }
  void Close(cadrel::ClientHub& hub) {
    if (m_client != nullptr) hub.RemoveRenderClient(m_client);
    m_client = nullptr;
  }
  // The frames handed to the engine so far.
  uint64_t FramesRendered() const { return m_next.load(); }
  uint64_t Underruns() const { return m_underruns.load(); }
  // A round trip to measure, counted in frames of the capture stream.
  void SetProbe(RoundTripProbe* probe, CaptureClient* capture) {
    m_probe = probe;
    m_capture = capture;
  }

 private:
  bool Pull() {
    (void)m_client->TakeRestart();  // the hub places the client afresh in a restarted stream
    std::vector<uint8_t>& chunk = m_chunks[m_current ^= 1];
    const uint64_t first = m_next.load();
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        Write24(&chunk[(f * kChannels + c) * 3],
                uint32_t(first + f + 1 + uint64_t(c) * kChannelOffset) & kRampMask);
      }
    }
    if (m_client->SetBuffer(chunk.data(), kFrames) != cadrel::kResultOk) return false;
    if (m_probe != nullptr && m_probe->WantsRender()) {
      m_probe->OnRender(uint32_t(first + 1) & kRampMask, m_capture->Position());
    }
    m_next.fetch_add(kFrames);
    const cadrel::EngineResult result = m_hub->PullRenderClient(*m_client);
    return result == cadrel::kResultOk || result == cadrel::kResultPending || result == -2;
  }

  cadrel::ClientHub* m_hub = nullptr;
  cadrel::RenderStreamClient* m_client = nullptr;
  std::vector<uint8_t> m_chunks[2] = {std::vector<uint8_t>(kFrames * kChannels * 3),
                                      std::vector<uint8_t>(kFrames * kChannels * 3)};
  uint32_t m_current = 0;
  std::atomic<uint64_t> m_next{0};
  std::atomic<uint64_t> m_underruns{0};
  RoundTripProbe* m_probe = nullptr;
  CaptureClient* m_capture = nullptr;
};

// A MIDI capture port's client: keeps the bytes of every message it is offered.
class MidiListener final : public cadrel::IMidiCaptureOwner {
 public:
  int32_t OfferEvent(cadrel::MidiPort*, uint64_t, const uint8_t* bytes, uint32_t length,
                     bool isShort) override {
    std::lock_guard<std::mutex> guard(m_lock);
    if (isShort) {
      ++m_shortMessages;
    } else {
      m_sysExBytes += length;
    }
    m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    return 0;
  }
  void DataAvailable(cadrel::MidiPort*) override {}
  void ConfigurationChanged(cadrel::MidiPort*, uint32_t) override {}

  std::vector<uint8_t> Bytes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytes;
  }
  uint64_t ShortMessages() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_shortMessages;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bytes.clear();
    m_shortMessages = 0;
    m_sysExBytes = 0;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<uint8_t> m_bytes;
  uint64_t m_shortMessages = 0;
  uint64_t m_sysExBytes = 0;
};

// A MIDI render port's client: keeps every written buffer alive until the port gives it back.
class MidiWriter final : public cadrel::IMidiRenderOwner {
 public:
  void BufferConsumed(cadrel::MidiRenderPort*, const uint8_t*) override {}
  void ConfigurationChanged(cadrel::MidiRenderPort*, uint32_t) override {}

  // Queues `bytes` to go out at once; false when the port refused them.
  bool Write(cadrel::MidiRenderPort* port, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_written.push_back(std::move(bytes));
    return port->Write(0, m_written.back().data(), uint32_t(m_written.back().size())) >= 0;
  }

 private:
  std::mutex m_lock;
  std::deque<std::vector<uint8_t>> m_written;  // a deque keeps every buffer where it is
};

struct SessionOptions {
  usb::HostControllerOptions bus;
  int64_t driftPpb = 0;
  bool loopback = false;         // render channels 1-2 come back as the capture channels
  std::vector<uint32_t> clockRates;  // rates the device clock accepts (default: the product's)
  // Another device than the product controller (its render stream is then not checked).
  std::optional<devices::fixtures::DescriptorSet> descriptors;
  // Puts a device object of the caller's between the driver and the bus (a filter); given the
  // bus's device object, returns the one the driver sends to.
  std::function<kernel::DeviceObject*(kernel::DeviceObject*)> interpose;
  cadrel::ProductDefaults defaults;
  uint32_t midiMaxBytesPerSec = 0;  // a rate limit for the render port (0: the product's none)
};

// The device on its bus and the driver stand-in above it. Construct inside the time scope.
class EngineSession {
 public:
  explicit EngineSession(const SessionOptions& options = {}) : m_options(options) {
    m_controller = std::make_unique<CheckedController>(options.clockRates, options.descriptors);
    if (options.driftPpb != 0) m_controller->Device().SetDriftPpb(options.driftPpb);
    if (options.loopback) m_controller->LoopBack({0, 1});
    m_pdo = std::make_unique<usb::SimulatedPdo>(*m_controller, options.bus);
    kernel::DeviceObject* lower = m_pdo->DeviceObject();
    if (options.interpose) lower = options.interpose(lower);
    m_model = std::make_unique<cadrel::DeviceModelStandIn>(lower, kServiceKeyPath,
                                                           options.defaults);
  }
  ~EngineSession() { Close(); }
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  NTSTATUS Start() {
    if (m_options.midiMaxBytesPerSec != 0) {
      m_model->SetMidiMaxBytesPerSec(m_options.midiMaxBytesPerSec);
    }
    return m_model->Start();
  }
  bool OpenAudio() {
    cadrel::AudioConfigurationRef configuration = m_model->CurrentAudioConfiguration();
    return configuration && m_capture.Open(m_model->Hub(), *configuration) &&
           m_render.Open(m_model->Hub(), *configuration);
  }
  void CloseAudio() {
    m_capture.Close(m_model->Hub());
    m_render.Close(m_model->Hub());
  }
  bool OpenMidi() {
    cadrel::MidiHub& hub = m_model->Midi();
    m_midiIn = hub.OpenCapturePort(&m_listener, 0);
    m_midiOut = hub.OpenRenderPort(&m_writer, 0);
    return m_midiIn != nullptr && m_midiOut != nullptr &&
           hub.SetCapturePortActive(m_midiIn, true) >= 0;
  }
  void CloseMidi() {
    cadrel::MidiHub& hub = m_model->Midi();
    if (m_midiIn != nullptr) hub.CloseCapturePort(m_midiIn);
    if (m_midiOut != nullptr) hub.CloseRenderPort(m_midiOut);
    m_midiIn = nullptr;
    m_midiOut = nullptr;
  }
  bool WriteMidi(std::vector<uint8_t> bytes) {
    return m_midiOut != nullptr && m_writer.Write(m_midiOut, std::move(bytes));
  }
  // Closes every client, stops the model and takes the device off the bus; afterwards no
  // block of the driver's pool tags may be left.
  void Close() {
    if (!m_model) return;
    CloseMidi();
    CloseAudio();
    m_model->Stop();
    m_model.reset();
    if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
      kernel::Executive::RunUntilIdle();
    }
    m_pdo.reset();
  }

  CheckedController& Controller() { return *m_controller; }
  devices::SimulatedDevice& Device() { return m_controller->Device(); }
  // A person at the controls: the gestures' messages come in on MIDI IN.
  void Play(const devices::ProductController::Gestures& gestures) {
    Device().PlayScript(gestures.Script());
  }
  usb::SimulatedPdo& Pdo() { return *m_pdo; }
  cadrel::DeviceModelStandIn& Model() { return *m_model; }
  cadrel::StreamingEngine& Engine() { return m_model->Engine(); }
  CaptureClient& Capture() { return m_capture; }
  RenderClient& Render() { return m_render; }
  MidiListener& MidiIn() { return m_listener; }
  // In loopback: measures the next round trip (RoundTripProbe::Result).
  RoundTripProbe& ArmRoundTrip() {
    m_capture.Check().SetProbe(&m_probe);
    m_render.SetProbe(&m_probe, &m_capture);
    m_probe.Arm();
    return m_probe;
  }
  uint32_t Frame() {
    return m_pdo->Controller().CurrentFrame(int64_t(kernel::QueryInterruptTime()));
  }

 private:
  SessionOptions m_options;
  std::unique_ptr<CheckedController> m_controller;
  std::unique_ptr<usb::SimulatedPdo> m_pdo;
  std::unique_ptr<cadrel::DeviceModelStandIn> m_model;
  CaptureClient m_capture;
  RenderClient m_render;
  RoundTripProbe m_probe;
  MidiListener m_listener;
  MidiWriter m_writer;
  cadrel::MidiPort* m_midiIn = nullptr;
  cadrel::MidiRenderPort* m_midiOut = nullptr;
};

// ----- A long session --------------------------------------------------------------------------

struct SoakPlan {
  uint64_t durationMs = 60 * 60 * 1000;
  uint64_t faultEveryMs = 3 * 60 * 1000;  // 0: no faults
  int64_t driftPpb = 50'000;              // the device clock runs 50 ppm fast
  uint64_t stepMs = 1000;                 // how often the figures are sampled
  // Called after every step with the milliseconds done (for a progress line).
  std::function<void(uint64_t)> progress;
};

struct SoakReport {
  uint64_t durationMs = 0;
  uint32_t faultsInjected = 0;
  uint32_t faultsThatRestart = 0;     // stream errors the faults were made to cause
  uint64_t streamErrors = 0;
  uint64_t captureRestarts = 0;
  RampCheck::Figures capture;
  RampCheck::Figures render;
  uint64_t framesRendered = 0;
  // The render client's lead (frames rendered but not yet played) varies within a stretch of
  // uninterrupted streaming by at most this much; a restart starts a new stretch.
  int64_t renderLeadSpread = 0;
  int64_t renderLeadMin = INT64_MAX;  // over the whole session
  int64_t renderLeadMax = INT64_MIN;
  uint32_t callbackDelayMin = UINT32_MAX;
  uint32_t callbackDelayMax = 0;
  uint32_t latencyChanges = 0;    // steps at which the engine's latency figures changed
  uint32_t lateFaults = 0;        // faults that make completions late (the delay may grow)
  uint32_t latencyFirst = 0, latencySecond = 0;  // the engine's figures at the end
  uint64_t midiSent = 0;        // LED messages written
  uint64_t midiDelivered = 0;   // of them, seen by the device
  uint64_t midiReceived = 0;    // controller messages read
  uint64_t midiFromDevice = 0;  // controller messages the device sent
  size_t poolBlocksLeft = 0;    // driver pool blocks still live after the session closed
  std::string poolReport;
};

// One long session in the current time mode: both audio clients stream, the controller's
// clock drifts, LED messages go out and fader moves come in all along, and every faultEveryMs
// a fault is scripted on the bus (a late completion or a request completed inside its own
// submission, each of which must restart streaming, or lost and empty capture packets, which
// must only cost their frames).
inline SoakReport RunSoak(const SoakPlan& plan) {
  SoakReport report;
  const size_t blocksBefore = kernel::PoolLiveBlocks();
  {
    SessionOptions options;
    options.driftPpb = plan.driftPpb;
    EngineSession session(options);
    if (!NT_SUCCESS(session.Start()) || !session.OpenAudio() || !session.OpenMidi()) {
      report.poolReport = "the session did not start";
      return report;
    }
    const usb::FaultKind kinds[] = {usb::FaultKind::LateCompletion,
                                    usb::FaultKind::ZeroLengthPacket,
                                    usb::FaultKind::CompleteInSubmit,
                                    usb::FaultKind::PacketError};
    uint64_t nextFault = plan.faultEveryMs;
    uint64_t nextGesture = 0;
    uint8_t led = 0;
    uint32_t firstLatency = 0, secondLatency = 0;
    uint64_t segmentErrors = 0;
    uint64_t segmentStart = 0;
    int64_t segmentMin = INT64_MAX, segmentMax = INT64_MIN;
    for (uint64_t done = 0; done < plan.durationMs; done += plan.stepMs) {
      if (plan.faultEveryMs != 0 && done >= nextFault) {
        const usb::FaultKind kind = kinds[report.faultsInjected % 4];
        usb::Fault fault{kind, session.Frame() + 100};
        fault.endpoint = product::kCaptureEndpoint;
        fault.times = 1;
        if (kind == usb::FaultKind::LateCompletion) fault.value = 30;
        if (session.Pdo().Controller().AddFault(fault)) {
          ++report.faultsInjected;
          if (kind == usb::FaultKind::LateCompletion || kind == usb::FaultKind::CompleteInSubmit) {
            ++report.faultsThatRestart;
          }
          if (kind == usb::FaultKind::LateCompletion) ++report.lateFaults;
        }
        nextFault += plan.faultEveryMs;
      }
      if (done >= nextGesture) {
        devices::ProductController::Gestures gestures;
        gestures.Crossfader(0, 0, 127, 200).Jog(devices::ProductController::Deck::B, 300, -6, 60);
        session.Play(gestures);
        nextGesture += 5000;
      }
      // The decks' LEDs follow the music: a note on and off a step.
      if (session.WriteMidi({0x90, uint8_t(0x30 + led % 16), 0x7F}) &&
          session.WriteMidi({0x80, uint8_t(0x30 + led % 16), 0x00})) {
        report.midiSent += 2;
      }
      ++led;
      Wait(plan.stepMs);

      const uint32_t delay = session.Engine().GetCallbackDelay();
      report.callbackDelayMin = std::min(report.callbackDelayMin, delay);
      report.callbackDelayMax = std::max(report.callbackDelayMax, delay);
      uint32_t first = 0, second = 0;
      session.Engine().GetLatencies(44100, first, second);
      if (done != 0 && (first != firstLatency || second != secondLatency)) {
        ++report.latencyChanges;
      }
      firstLatency = first;
      secondLatency = second;
      const RampCheck::Figures render = session.Controller().Render().Get();
      const int64_t lead = int64_t(session.Render().FramesRendered()) -
                           int64_t(render.rampFrames + render.skippedFrames);
      const uint64_t errors = session.Engine().GetStatistics().streamErrors;
      if (errors != segmentErrors) {  // a restart: a new stretch, measured from its 2nd step
        segmentErrors = errors;
        segmentStart = done + plan.stepMs;
        segmentMin = INT64_MAX;
        segmentMax = INT64_MIN;
      } else if (done >= segmentStart + plan.stepMs) {
        segmentMin = std::min(segmentMin, lead);
        segmentMax = std::max(segmentMax, lead);
        report.renderLeadSpread = std::max(report.renderLeadSpread, segmentMax - segmentMin);
        report.renderLeadMin = std::min(report.renderLeadMin, lead);
        report.renderLeadMax = std::max(report.renderLeadMax, lead);
      }
      if (plan.progress) plan.progress(done + plan.stepMs);
    }
    report.durationMs = plan.durationMs;
    report.streamErrors = session.Engine().GetStatistics().streamErrors;
    report.captureRestarts = session.Capture().Restarts();
    report.capture = session.Capture().Check().Get();
    report.render = session.Controller().Render().Get();
    report.framesRendered = session.Render().FramesRendered();
    session.Engine().GetLatencies(44100, report.latencyFirst, report.latencySecond);
    report.midiReceived = session.MidiIn().ShortMessages();
    for (const auto& packet : session.Device().MidiOut()) {
      report.midiDelivered += (packet.packet[0] & 0x0F) == 0x9 || (packet.packet[0] & 0x0F) == 0x8;
    }
    report.midiFromDevice = session.Device().MidiInQueued();  // still queued on the device
    session.Close();
  }
  if (kernel::Executive::Mode() == kernel::ExecutiveMode::Virtual) {
    kernel::Executive::RunUntilIdle();
  }
  report.poolBlocksLeft = kernel::PoolLiveBlocks() - blocksBefore;
  char text[1024];
  kernel::FormatPoolLeakReport(text, sizeof text);
  report.poolReport = text;
  return report;
}

}  // namespace demo
