// DeviceModelStandIn.cpp: see DeviceModelStandIn.h.
#include "cadrel/driver/DeviceModelStandIn.h"

#include <cstring>

#include "cadrel/driver/MediaCategoryNames.h"
#include "cadrel/engine/MidiConfigurationView.h"
#include "cadrel/engine/SampleRateRange.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Pool.h"

namespace cadrel {

namespace {

// Brings a USB audio and MIDI device up around a streaming engine and takes it down again. The
// constructor creates the parts; Start reads the USB descriptors through the engine, turns them
// into the records of m_configs, hands those to the MIDI manager and the mix engine, then opens
// the engine and sets the rate. GetStreamingSettings answers from the same records. The order in
// Start matters, since each stage reads what the one before it selected or built. Stop closes the
// engine and the publisher, and the destructor runs it even when Start failed.
constexpr kernel::PoolTag kModelTag = kernel::MakePoolTag("PcNw");
constexpr char16_t kProductName[] = u"ZAVRO GO +";
// Lies beyond any index a USB device can have, as its configuration count is a single byte.
// BuildConfigurations therefore asks the engine which index is in force instead of reusing this
// value.
constexpr uint32_t kHighestConfiguration = 0x7FFFFFFF;
constexpr uint32_t kDeviceDescriptorBytes = 18;

}  // namespace

DeviceModelStandIn::DeviceModelStandIn(kernel::DeviceObject* lower, const char16_t* registryPath,
                                       const ProductDefaults& defaults)
    : m_defaults(defaults), m_lower(lower) {
  m_fdo.DriverObject = &m_driver;
  // Comes before the parts that receive this object, because the timers and the publisher take
  // this lock while armed.
  m_removeLock.Initialize(kernel::MakePoolTag("EDQZ"), 0, 1000);
  m_configs = kernel::PoolNew<USBDescriptorsToDriverConfigs>(kModelTag);
  m_publisher = kernel::PoolNew<MidiPortNamePublisher>(kModelTag, this, registryPath, m_configs);
  m_engine = kernel::PoolNew<StreamingEngine>(kModelTag, *this, *this);
  // The timer and both hubs hang on the engine, so without it they are not created. A constructor
  // cannot return a status; Start checks the engine, the records and the hubs instead.
  if (m_engine != nullptr) {
    m_midiTimer = kernel::PoolNew<EngineTimer>(kModelTag, this, m_engine);
    m_engine->AttachMidiTimer(m_midiTimer);
    m_hub = kernel::PoolNew<ClientHub>(kModelTag, m_engine->GetMixEngine());
    m_midiHub = kernel::PoolNew<MidiHub>(kModelTag, m_engine->GetMidiManager());
  }
}

DeviceModelStandIn::~DeviceModelStandIn() {
  Stop(kCloseStop);  // also after a failed start: the engine may be open, the publisher armed
  // As the device's removal does: wait for every timer and work item still holding the lock.
  if (NT_SUCCESS(m_removeLock.Acquire())) m_removeLock.ReleaseAndWait();
  // The hubs go before the engine whose mix engine and MIDI manager they hang on.
  kernel::PoolDelete(m_midiHub, kModelTag);
  kernel::PoolDelete(m_hub, kModelTag);
  // The engine outlives the timer by one step, so its pointer to the timer is cleared first.
  if (m_engine != nullptr) m_engine->AttachMidiTimer(nullptr);
  kernel::PoolDelete(m_midiTimer, kModelTag);
  kernel::PoolDelete(m_engine, kModelTag);
  // The publisher was given m_configs, so the records go last.
  kernel::PoolDelete(m_publisher, kModelTag);
  kernel::PoolDelete(m_configs, kModelTag);
}

// Callback that BuildConfigurations passes to Initialize, with this object as the context. Returns
// the number of bytes copied, 0 when there is no such string.
uint32_t DeviceModelStandIn::FetchString(void* context, uint8_t index, uint8_t* buffer,
                                         uint32_t capacity) {
  auto* self = static_cast<DeviceModelStandIn*>(context);
  uint8_t* descriptor = self->m_engine->GetStringDescriptor(index);
  if (descriptor == nullptr) return 0;
  // The first byte of a USB descriptor is its own length. A 26-byte string is copied whole into 64
  // bytes but cut to 16 when the capacity is 16.
  const uint32_t length = descriptor[0] < capacity ? descriptor[0] : capacity;
  std::memcpy(buffer, descriptor, length);
  USBTransport::FreeDescriptor(descriptor);
  return length;
}

// The answer points into this object and is rebuilt on each call with a current configuration, so
// a later call overwrites what an earlier one returned.
const StreamingSettings* DeviceModelStandIn::GetStreamingSettings(uint32_t rateHz) {
  AudioConfigurationRef configuration = m_configs->GetCurrentAudioConfiguration();
  if (!configuration) return &m_transportSettings;
  const uint32_t n = m_configs->CurrentAudioConfigurationIndex();
  m_streamingSettings = {};
  const StreamingInterfaceSettings interfaces = m_configs->GetStreamingInterfaceSettings(n, rateHz);
  // The array is indexed by interface number: interface 2 with setting 3 stores 3 in slot 2.
  // Setting 0 needs no store because the array was just cleared, and a number outside the slots is
  // dropped.
  const auto place = [&](int32_t interfaceNumber, uint8_t setting) {
    if (setting != 0 && interfaceNumber >= 0 && interfaceNumber < int32_t(kStreamingInterfaceSlots)) {
      m_streamingSettings.alternateSetting[interfaceNumber] = setting;
    }
  };
  place(interfaces.captureInterfaceNumber, interfaces.captureAlternateSetting);
  place(interfaces.renderInterfaceNumber, interfaces.renderAlternateSetting);
  m_streamingSettings.bitsPerSample = m_configs->GetBitsPerSample(n);
  // Explicit feedback clocks the render stream only when nothing is captured.
  uint64_t activeCapture = 0;
  const ChannelGroupList capture = configuration->CaptureFormats();
  uint64_t end = 0;
  for (uint64_t g = 0; g < capture.count; ++g) {
    end += capture.groups[g].channelCount;
    // Only groups lying wholly within the hardware channels count. With groups of 2, 2 and 4
    // channels and 4 hardware channels, end runs 2, 4, 8 and the third group is left out; if the
    // first two are fully masked, activeCapture stays 0.
    if (end > configuration->NumHardwareCaptureChannels()) break;
    activeCapture += capture.groups[g].channelCount - capture.groups[g].maskedChannelCount;
  }
  m_streamingSettings.explicitFeedback = m_configs->HasFeedbackEndpoint(n) && activeCapture == 0;
  return &m_streamingSettings;
}

NTSTATUS DeviceModelStandIn::BuildConfigurations() {
  const usb::DeviceDescriptor* device = m_engine->GetDeviceDescriptor();
  uint8_t* configuration =
      m_engine->GetConfigurationDescriptor(uint8_t(m_engine->GetConfigurationIndex()));
  if (device == nullptr || configuration == nullptr) {
    USBTransport::FreeDescriptor(configuration);
    return STATUS_UNSUCCESSFUL;
  }
  // The total length is little-endian in bytes 2 and 3 and covers the interface and endpoint
  // descriptors that follow: 0x2C, 0x01 gives 300.
  const uint32_t total = uint32_t(configuration[2]) | uint32_t(configuration[3]) << 8;
  NTSTATUS status = m_configs->Initialize(
      {reinterpret_cast<const uint8_t*>(device), kDeviceDescriptorBytes}, {configuration, total},
      &DeviceModelStandIn::FetchString, this, kMidiPortNamesComposed, true, {});
  // Freed before the status is looked at, so a failed Initialize does not leak it.
  USBTransport::FreeDescriptor(configuration);
  if (!NT_SUCCESS(status)) return status;
  return m_configs->SelectAudioConfiguration(0);
}

NTSTATUS DeviceModelStandIn::OpenAudioStreaming(uint16_t audioControlInterface) {
  NTSTATUS status = m_engine->SelectConfiguration(audioControlInterface, 0);
  if (!NT_SUCCESS(status) || !m_configs->HasAudio()) return status;
  // From audio class 2 on, rates are asked of the device's clock and not listed in the
  // descriptors. An empty answer still yields one rate: the product default, or 44100 when that is
  // 0.
  if (m_configs->GetAudioClassVersion(kConfigurationKindAudio) > 1) {
    PoolArray<uint32_t> rates = m_engine->GetSampleRateList();
    const uint32_t fallback = m_defaults.rateHz != 0 ? m_defaults.rateHz : 44100;
    (void)m_configs->SetRates(rates.Empty() ? 1 : uint32_t(rates.Count()),
                              rates.Empty() ? &fallback : rates.Data());
  }
  if (m_defaults.rateHz == 0) return STATUS_SUCCESS;
  // The product's rate defaults replace whatever the clock reported.
  (void)m_configs->SetRates(1, &m_defaults.rateHz);
  (void)m_configs->SetPacketFrames(1, &m_defaults.packetFrames);
  (void)m_configs->SetMinimumBufferFrames(1, &m_defaults.minimumBufferFrames);
  (void)m_configs->SetSecondBufferFrames(1, &m_defaults.minimumBufferFrames);
  return STATUS_SUCCESS;
}

// Does nothing when already started. Each later stage runs only while status is still a success,
// and a failure returns without undoing the earlier stages; Stop does that.
NTSTATUS DeviceModelStandIn::Start() {
  kernel::AssertIrqlPassive("DeviceModelStandIn::Start");
  if (m_started.load()) return STATUS_SUCCESS;
  if (m_engine == nullptr || m_configs == nullptr || m_hub == nullptr || m_midiHub == nullptr) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  (void)RegisterMediaCategoryNames();

  NTSTATUS status = m_engine->SelectConfigurationIndex(kHighestConfiguration);
  if (NT_SUCCESS(status)) status = BuildConfigurations();
  if (NT_SUCCESS(status) && m_configs->HasMidi()) {
    const char16_t* name = kProductName;
    (void)m_configs->SetRenderPorts(1, &name);
    (void)m_configs->SetCapturePorts(1, &name, 0, nullptr);
    if (m_midiMaxBytesPerSec != 0) (void)m_configs->SetMaxBytesPerSec(1, &m_midiMaxBytesPerSec);
    PoolRef<const MidiStreamerConfiguration> midi = m_configs->GetCurrentMidiConfiguration();
    // Takes the larger of the record's render ports and the product default: 4 ports with a
    // default of 2 give 4 cables, 1 port gives 2.
    const uint32_t cables = midi && midi->NumRenderPorts() > m_defaults.midiCables
                                ? midi->NumRenderPorts()
                                : m_defaults.midiCables;
    MidiManager& manager = m_engine->GetMidiManager();
    if (manager.CableCount() != cables) (void)manager.SetCableCount(cables);
    if (midi) {
      status = manager.SetMidiConfiguration(MidiConfigurationView::FromRecord(midi)) >= 0
                   ? STATUS_SUCCESS
                   : STATUS_UNSUCCESSFUL;
      m_publisher->SetDeviceIds(m_engine->GetVendorId(), m_engine->GetProductId());
    }
  }
  const uint16_t audioControl = uint16_t(
      m_configs->HasAudio()
          ? m_configs->GetAudioControlInterfaceNumber(m_configs->CurrentAudioConfigurationIndex())
          : 0);
  if (NT_SUCCESS(status)) status = OpenAudioStreaming(audioControl);
  if (NT_SUCCESS(status) && m_configs->HasAudio()) {
    const EngineResult configured =
        m_engine->GetMixEngine().Configure(m_configs->GetCurrentAudioConfiguration(), -1);
    // A ring failure alone does not fail the start; other negative results do.
    if (configured < 0 && configured != kResultRingFailed) status = STATUS_UNSUCCESSFUL;
  }
  if (NT_SUCCESS(status)) {
    m_engine->GetMixEngine().SetPreRollMs(0);
    status = m_engine->Open(m_defaults.transportMode, 0, audioControl);
  }
  if (NT_SUCCESS(status) && m_configs->HasAudio()) {
    uint32_t configurationId = 0;
    uint32_t rateIndex = 0;
    (void)m_engine->GetMixEngine().GetCurrentRate(&configurationId, &rateIndex);
    status = m_engine->SetSampleRate(configurationId, rateIndex);
  }
  // Set only once every stage has succeeded, so a failed Start can be tried again.
  if (NT_SUCCESS(status)) m_started.store(true);
  return status;
}

// Works after a partial start too, hence the null checks; it does not look at m_started.
void DeviceModelStandIn::Stop(uint32_t reason) {
  kernel::AssertIrqlPassive("DeviceModelStandIn::Stop");
  if (m_engine != nullptr) m_engine->Close(reason);
  if (m_publisher != nullptr) m_publisher->Stop();
  m_started.store(false);
}

}  // namespace cadrel
