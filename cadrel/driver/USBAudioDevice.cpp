// USBAudioDevice.cpp: the device model's life, queries, clock and rates; see USBAudioDevice.h.
// The configuration overrides and the product defaults are in USBAudioDeviceDefaults.cpp.
#include "cadrel/driver/USBAudioDevice.h"

#include <cstring>

#include "cadrel/driver/MediaCategoryNames.h"
#include "cadrel/driver/ProductData.h"
#include "platform/kernel/Irql.h"
#include "platform/kernel/Time.h"

namespace cadrel {

namespace {

constexpr uint32_t kHighestConfiguration = 0x7FFFFFFF;
constexpr uint32_t kDeviceModelTimerMs = 750;
constexpr uint32_t kDeviceDescriptorBytes = 18;
// The clock marker while ApplySampleRate changes the clock.
constexpr uint64_t kClockChanging = ~uint64_t(0);
constexpr NTSTATUS kFailed = NTSTATUS(0x80004005u);          // E_FAIL
constexpr NTSTATUS kNotImplemented = NTSTATUS(0x80004001u);  // E_NOTIMPL
// A configuration the mix engine could not take keeps this far from its own id, so that the
// same configuration offered again is not answered "unchanged".
constexpr uint32_t kFailedConfigurationOffset = 0x7FFFFFFF;

// An engine result as a status: the pool's refusals (and a ring that could not be built)
// are STATUS_INSUFFICIENT_RESOURCES, other failures STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(EngineResult result) {
  if (result >= 0) return STATUS_SUCCESS;
  if (result == kResultOutOfMemory || result == kResultRingFailed) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_UNSUCCESSFUL;
}

}  // namespace

// ----- Creation and teardown ---------------------------------------------------------------------

USBAudioDevice::USBAudioDevice(IDeviceModelOwner& owner, const char16_t* registryPath)
    : m_owner(owner),
      m_timer(&owner, kDeviceModelTimerMs, &USBAudioDevice::TimerCallback, this),
      m_publisher(&owner, registryPath, &m_builder) {
  kernel::SpinLockGuard guard(m_lock);
  CopyName(product::kName);
}

USBAudioDevice::~USBAudioDevice() {
  // The product closed its engine already; what is left is the model's own.
  m_timer.Stop();
  m_publisher.Stop();
  m_started.store(false);
}

NTSTATUS USBAudioDevice::AttachHubs(DeviceListener* listener, IEngineListener* hubListener,
                                    DeviceModelObjects& objects) {
  SetListener(listener);
  StreamingEngine& engine = GetEngine();
  objects.model = this;
  objects.hub = kernel::PoolNew<ClientHub>(kDeviceModelTag, engine.GetMixEngine());
  if (objects.hub != nullptr) {
    objects.midiHub = kernel::PoolNew<MidiHub>(kDeviceModelTag, engine.GetMidiManager());
  }
  if (objects.midiHub == nullptr) {
    Destroy(objects);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  objects.hub->SetListener(hubListener);
  return STATUS_SUCCESS;
}

void USBAudioDevice::Destroy(DeviceModelObjects& objects) {
  kernel::AssertIrqlPassive("USBAudioDevice::Destroy");
  // The hubs hang on the engine's mix engine and MIDI manager: they go first.
  kernel::PoolDelete(objects.hub, kDeviceModelTag);
  kernel::PoolDelete(objects.midiHub, kDeviceModelTag);
  kernel::PoolDelete(objects.model, kDeviceModelTag);
  objects = {};
}

void USBAudioDevice::SetListener(DeviceListener* listener) { m_listener.store(listener); }

NTSTATUS USBAudioDevice::StartDevice(const void* /*translatedResources*/) { return STATUS_SUCCESS; }

// ----- Start-up order ----------------------------------------------------------------------------

NTSTATUS USBAudioDevice::StartDeviceModel() {
  kernel::AssertIrqlPassive("USBAudioDevice::StartDeviceModel");
  if (m_started.load()) return STATUS_SUCCESS;
  RegisterMediaCategoryNames();

  AudioConfigurationRef current;
  NTSTATUS status;
  {
    // The configurations are rebuilt from the descriptors here, while a control client may
    // ask for the product's name or ids: the queries wait until the rebuild is whole.
    kernel::KMutexGuard guard(m_modelMutex);
    status = BuildDeviceModel(current);
  }
  if (!NT_SUCCESS(status)) return status;
  if (current) {
    status = StatusOf(SetAudioConfiguration(current, -1));  // -1: keep the remembered rate
    if (!NT_SUCCESS(status)) return status;
  }

  GetEngine().GetMixEngine().SetPreRollMs(0);
  status = StartTransport();
  if (NT_SUCCESS(status)) status = ApplySampleRate();
  if (NT_SUCCESS(status)) status = StartEngine();
  if (!NT_SUCCESS(status)) return status;

  if (DeviceListener* listener = m_listener.load()) listener->OnPassthroughChanged();
  m_started.store(true);
  GetEngine().DeviceModelStarted();  // audio that ran before a power-down starts again
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::BuildDeviceModel(AudioConfigurationRef& current) {
  NTSTATUS status = SelectUsbConfiguration();
  if (!NT_SUCCESS(status)) return status;
  (void)ClearDefaultsFlag0();
  status = BuildConfigurations();
  if (!NT_SUCCESS(status)) return status;
  (void)ApplyProductDefaults0(m_defaultsFlag0);

  if (m_builder.HasMidi()) {
    status = StartMidi();
    if (!NT_SUCCESS(status)) return status;
  }

  const bool audio = m_builder.HasAudio();
  if (audio) {
    (void)ClearAudioDefaultsFlag();
    if (ApplyProductChannelDefaults(m_audioDefaultsFlag) == STATUS_INSUFFICIENT_RESOURCES) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A configuration the builder could not build is a refusal of the pool.
    current = m_builder.GetCurrentAudioConfiguration();
    if (!current) return STATUS_INSUFFICIENT_RESOURCES;
    // Pin groups where the descriptors give none; a direction without channels has none.
    if (current->RenderChannels().GroupingCount() == 0 &&
        BuildDefaultPinGroups(true) == STATUS_INSUFFICIENT_RESOURCES) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (current->CaptureChannels().GroupingCount() == 0 &&
        BuildDefaultPinGroups(false) == STATUS_INSUFFICIENT_RESOURCES) {
      return STATUS_INSUFFICIENT_RESOURCES;
    }
  }

  status = OpenAudioStreaming();
  if (!NT_SUCCESS(status)) return status;
  if (audio) {
    current = m_builder.GetCurrentAudioConfiguration();
    if (!current) return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::StartMidi() {
  (void)ClearMidiDefaultsFlag();
  if (ApplyProductNameDefaults(m_midiDefaultsFlag) == STATUS_INSUFFICIENT_RESOURCES) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  PoolRef<const MidiStreamerConfiguration> midi = m_builder.GetCurrentMidiConfiguration();
  if (!midi) return STATUS_INSUFFICIENT_RESOURCES;  // the builder could not build it

  // One outgoing queue per render port: the product's one cable, or more for a device with
  // more render ports (a port beyond the cables could never send).
  uint32_t cables = 0;
  uint32_t value = 0;
  (void)GetMidiOutputLimits(cables, value);
  const uint32_t renderPorts =
      midi->NumRenderPorts() < kMaxMidiPorts ? midi->NumRenderPorts() : kMaxMidiPorts;
  if (renderPorts > cables) cables = renderPorts;
  MidiManager& manager = GetEngine().GetMidiManager();
  if (manager.CableCount() != cables && manager.SetCableCount(cables) < 0) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return StatusOf(SetMidiConfiguration(midi));
}

void USBAudioDevice::StopDeviceModel(uint32_t reason) {
  kernel::AssertIrqlPassive("USBAudioDevice::StopDeviceModel");
  GetEngine().Close(reason);
  m_timer.Stop();
  m_publisher.Stop();
  m_started.store(false);
}

NTSTATUS USBAudioDevice::SelectUsbConfiguration() {
  return GetEngine().SelectConfigurationIndex(kHighestConfiguration);
}

uint32_t USBAudioDevice::FetchString(void* context, uint8_t index, uint8_t* buffer,
                                     uint32_t capacity) {
  auto* self = static_cast<USBAudioDevice*>(context);
  uint8_t* descriptor = self->GetEngine().GetStringDescriptor(index);
  if (descriptor == nullptr) return 0;
  const uint32_t length = descriptor[0] < capacity ? descriptor[0] : capacity;
  std::memcpy(buffer, descriptor, length);
  USBTransport::FreeDescriptor(descriptor);
  return length;
}

NTSTATUS USBAudioDevice::BuildConfigurations() {
  StreamingEngine& engine = GetEngine();
  const usb::DeviceDescriptor* device = engine.GetDeviceDescriptor();
  uint8_t* configuration = engine.GetConfigurationDescriptor(uint8_t(engine.GetConfigurationIndex()));
  if (device == nullptr || configuration == nullptr) {
    USBTransport::FreeDescriptor(configuration);
    return STATUS_UNSUCCESSFUL;
  }
  const uint32_t total = uint32_t(configuration[2]) | uint32_t(configuration[3]) << 8;
  const NTSTATUS status = m_builder.Initialize(
      {reinterpret_cast<const uint8_t*>(device), kDeviceDescriptorBytes}, {configuration, total},
      &USBAudioDevice::FetchString, this, kMidiPortNamesComposed, true, {});
  USBTransport::FreeDescriptor(configuration);
  if (!NT_SUCCESS(status)) return status;
  // The product string is read from the device here, at PASSIVE_LEVEL, and copied: the name
  // queries answer from the copy at any level, never read the device from a handler, and
  // never meet the builder's string while a later start replaces it.
  const char16_t* product = m_builder.GetProduct();
  {
    kernel::SpinLockGuard guard(m_lock);
    CopyName(product != nullptr ? product : product::kName);
    // Likewise the firmware version: the transport's device descriptor goes with a stop.
    m_firmware = DecodeDeviceVersion(device->bcdDevice, true);
  }
  // A device without audio (MIDI only) has no audio configuration to select.
  if (!m_builder.HasAudio()) return STATUS_SUCCESS;
  return m_builder.SelectAudioConfiguration(0);
}

uint32_t USBAudioDevice::AudioControlInterface() {
  kernel::KMutexGuard guard(m_modelMutex);
  return m_builder.HasAudio()
             ? m_builder.GetAudioControlInterfaceNumber(m_builder.CurrentAudioConfigurationIndex())
             : 0;
}

NTSTATUS USBAudioDevice::OpenAudioStreaming() {
  // The transport is opened for MIDI alone, too. No rate is known yet (0).
  const bool audio = m_builder.HasAudio();
  NTSTATUS status = GetEngine().SelectConfiguration(uint16_t(AudioControlInterface()), 0);
  if (!audio || !NT_SUCCESS(status)) return status;
  if (m_builder.GetAudioClassVersion(kConfigurationKindAudio) > 1) {
    PoolArray<uint32_t> rates = GetEngine().GetSampleRateList();
    const uint32_t fallback = 44100;
    status = m_builder.SetRates(rates.Empty() ? 1 : uint32_t(rates.Count()),
                                rates.Empty() ? &fallback : rates.Data());
    if (status == STATUS_INSUFFICIENT_RESOURCES) return status;
  }
  if (ApplyProductRateDefaults(m_audioDefaultsFlag) == STATUS_INSUFFICIENT_RESOURCES) {
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return RefreshSampleRateList();
}

NTSTATUS USBAudioDevice::RefreshSampleRateList() {
  const uint32_t count = m_builder.GetRateCount();
  PoolArray<uint32_t> rates;
  if (count != 0) {
    if (!rates.Allocate(count, kDeviceModelListTag)) return STATUS_INSUFFICIENT_RESOURCES;
    for (uint32_t i = 0; i < count; ++i) rates[i] = m_builder.GetRate(i);
  }
  PoolArray<uint32_t> old;  // freed after the lock
  kernel::SpinLockGuard guard(m_lock);
  old = std::move(m_rates);
  m_rates = std::move(rates);
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::StartTransport() {
  return GetEngine().Open(GetTransportMode(), 0, uint16_t(AudioControlInterface()));
}

NTSTATUS USBAudioDevice::ApplySampleRate() {
  AudioConfigurationRef configuration = GetAudioConfiguration();
  if (!configuration || (configuration->RenderChannels().NameCount() == 0 &&
                         configuration->CaptureChannels().NameCount() == 0)) {
    return STATUS_SUCCESS;
  }
  StreamingEngine& engine = GetEngine();
  uint32_t configurationId = 0;
  uint32_t rateIndex = 0;
  (void)engine.GetMixEngine().GetCurrentRate(&configurationId, &rateIndex);
  // The clock source is selected with the marker set, which index 0 never matches: this
  // product has its one internal clock and nothing to select.
  m_clockMarker.store(kClockChanging);
  (void)SelectClockSource(0);
  m_clockMarker.store(0);
  if (NT_SUCCESS(engine.SetSampleRate(configurationId, rateIndex))) {
    m_clockMarker.store(kClockChanging);
    (void)SelectClockSource(0);
    m_clockMarker.store(0);
  }
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::StartEngine() { return STATUS_SUCCESS; }

NTSTATUS USBAudioDevice::ClearDefaultsFlag0() {
  if (m_defaultsFlag0 != 1) return STATUS_UNSUCCESSFUL;
  m_defaultsFlag0 = 0;
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::ClearAudioDefaultsFlag() {
  if (m_audioDefaultsFlag != 1) return STATUS_UNSUCCESSFUL;
  m_audioDefaultsFlag = 0;
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::ClearMidiDefaultsFlag() {
  if (m_midiDefaultsFlag != 1) return STATUS_UNSUCCESSFUL;
  m_midiDefaultsFlag = 0;
  return STATUS_SUCCESS;
}

// ----- Configurations ----------------------------------------------------------------------------

int32_t USBAudioDevice::SetAudioConfiguration(const AudioConfigurationRef& configuration,
                                              int64_t rateIndex) {
  if (!configuration) return kResultInvalidArg;
  EngineResult result;
  {
    kernel::SpinLockGuard guard(m_lock);
    if (configuration->RateCount() > m_rates.Count()) return kResultInvalidArg;
    const int32_t id = int32_t(configuration->ConfigurationID());
    if (id == m_currentAudioId) return 1;
    m_previousAudioId = m_currentAudioId;
    m_currentAudioId = id;
    result = GetEngine().GetMixEngine().Configure(configuration, rateIndex);
    // A configuration the mix engine did not take whole (an empty ring, matrix or peak list
    // where it could not allocate one, or refused while audio runs) is not current: the id
    // moves away so that offering it again, at the next start, configures it again.
    if (result < 0) {
      m_currentAudioId = int32_t(configuration->ConfigurationID() + kFailedConfigurationOffset);
    }
  }
  if (result >= 0) {
    if (DeviceListener* listener = m_listener.load()) listener->OnRefreshRequested();
  }
  return result;
}

int32_t USBAudioDevice::SetMidiConfiguration(
    const PoolRef<const MidiStreamerConfiguration>& configuration) {
  // Read before the lock: without descriptors the engine asks the device.
  const uint16_t vendorId = GetVendorId();
  const uint16_t productId = GetProductId();
  kernel::SpinLockGuard guard(m_lock);
  m_currentMidiId = configuration ? int32_t(configuration->ConfigurationID()) : -1;
  const int32_t result = GetEngine().GetMidiManager().SetMidiConfiguration(
      MidiConfigurationView::FromRecord(configuration));
  m_publisher.SetDeviceIds(vendorId, productId);
  return result;
}

NTSTATUS USBAudioDevice::SelectConfiguration(const uint32_t* ids, uint32_t count) {
  if (ids == nullptr || count != 1) return STATUS_INVALID_PARAMETER;
  kernel::KMutexGuard guard(m_modelMutex);
  return m_builder.SelectAudioConfiguration(ids[0]);
}

AudioConfigurationRef USBAudioDevice::GetAudioConfiguration() {
  return GetEngine().GetMixEngine().GetAudioConfiguration();
}

int32_t USBAudioDevice::GetMidiConfiguration(MidiConfigurationView& view) {
  return GetEngine().GetMidiManager().GetMidiConfiguration(view);
}

// ----- Device ------------------------------------------------------------------------------------

NTSTATUS USBAudioDevice::GetFunctionPresence(bool& audio, bool& midi) {
  kernel::KMutexGuard guard(m_modelMutex);
  if (m_builder.HasDescriptors()) {
    audio = m_builder.HasAudio();
    midi = m_builder.HasMidi();
    return STATUS_SUCCESS;
  }
  return GetEngine().QueryStreamKinds(audio, midi);
}

NTSTATUS USBAudioDevice::GetPinInstanceLimits(uint32_t& renderPins, uint32_t& capturePins) {
  renderPins = product::kRenderPinInstances;
  capturePins = product::kCapturePinInstances;
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::GetMidiOutputLimits(uint32_t& cables, uint32_t& value) {
  cables = product::kMidiCables;
  value = product::kMidiOutputValue;
  return STATUS_SUCCESS;
}

uint64_t USBAudioDevice::GetInterruptTime() { return kernel::QueryInterruptTime(); }

uint16_t USBAudioDevice::GetVendorId() {
  kernel::KMutexGuard guard(m_modelMutex);
  return m_builder.HasDescriptors() ? m_builder.GetVendorId() : GetEngine().GetVendorId();
}

uint16_t USBAudioDevice::GetProductId() {
  kernel::KMutexGuard guard(m_modelMutex);
  return m_builder.HasDescriptors() ? m_builder.GetProductId() : GetEngine().GetProductId();
}

void USBAudioDevice::CopyName(const char16_t* name) {
  uint32_t i = 0;
  for (; i < kProductNameCharacters && name[i] != 0; ++i) m_productName[i] = name[i];
  m_productName[i] = 0;
}

void USBAudioDevice::GetProductNameW(char16_t* name, uint32_t capacity) {
  if (name == nullptr || capacity == 0) return;
  kernel::SpinLockGuard guard(m_lock);
  uint32_t i = 0;
  for (; i + 1 < capacity && m_productName[i] != 0; ++i) name[i] = m_productName[i];
  name[i] = 0;
}

void USBAudioDevice::GetProductNameA(char* name, uint32_t capacity) {
  if (name == nullptr || capacity == 0) return;
  char16_t wide[kProductNameCharacters + 1];
  GetProductNameW(wide, kProductNameCharacters + 1);
  uint32_t i = 0;
  for (; i + 1 < capacity && wide[i] != 0; ++i) {
    name[i] = wide[i] < 0x80 ? char(wide[i]) : '?';
  }
  name[i] = 0;
}

uint32_t USBAudioDevice::GetDefaultBufferFrames() { return product::kEngineBlockFrames; }

uint32_t USBAudioDevice::GetDescriptionTail() { return 0; }

NTSTATUS USBAudioDevice::GetLatencies(uint32_t rateHz, uint32_t bufferFrames,
                                      uint32_t& inputFrames, uint32_t& outputFrames) {
  const uint32_t unlisted = uint32_t(2 * uint64_t(rateHz) / 1000);
  if (!GetAudioConfiguration()) {
    inputFrames = outputFrames = bufferFrames + unlisted;
    return kFailed;
  }
  // The engine's figures are input then output; the output side is the one that grows with
  // the callback delay, which is how far ahead of the device render clients write.
  // The product's latency table is not added: its frames lie on no path the driver
  // streams (the round trip through the controller's loopback has none of them).
  uint32_t transportInput = 0;
  uint32_t transportOutput = 0;
  GetEngine().GetLatencies(rateHz, transportInput, transportOutput);
  inputFrames = transportInput + bufferFrames;
  outputFrames = transportOutput + bufferFrames;
  return STATUS_SUCCESS;
}

uint32_t USBAudioDevice::GetCallbackDelay() { return GetEngine().GetCallbackDelay(); }

void USBAudioDevice::SetCallbackDelay(uint32_t ms) { GetEngine().SetCallbackDelay(ms); }

// ----- Clock -------------------------------------------------------------------------------------

NTSTATUS USBAudioDevice::GetClockSelection(ClockSelection& selection) {
  selection = {0, 1, 0};
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::GetClockSourceId(uint32_t index, uint8_t (&identifier)[16]) {
  bool audio;
  {
    kernel::KMutexGuard guard(m_modelMutex);
    audio = m_builder.HasAudio();
  }
  if (!audio) return STATUS_NOT_IMPLEMENTED;
  if (index != 0) return STATUS_UNSUCCESSFUL;
  std::memset(identifier, 0, sizeof identifier);
  return STATUS_SUCCESS;
}

uint64_t USBAudioDevice::GetClockSources(ClockSourceList& sources) {
  std::memset(&sources, 0, sizeof sources);
  const uint64_t marker = m_clockMarker.load();
  sources.count = 1;
  ClockSourceEntry& entry = sources.entries[0];
  entry.isCurrent = marker == 0 ? 1 : 0;
  static_assert(sizeof product::kClockSourceName <= sizeof entry.name);
  std::memcpy(entry.name, product::kClockSourceName, sizeof product::kClockSourceName);
  return marker;
}

NTSTATUS USBAudioDevice::SelectClockSource(uint32_t index) {
  return uint64_t(index) == m_clockMarker.load() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

uint32_t USBAudioDevice::GetClockStatus() { return m_clockStatus.load(); }

USBAudioDevice::NearestRate USBAudioDevice::FindNearest(uint32_t rateHz) {
  AudioConfigurationRef configuration = GetAudioConfiguration();
  NearestRate nearest{rateHz, 0,
                      configuration ? configuration->ConfigurationID() : kNoConfigurationId};
  if (!configuration || configuration->RateCount() == 0) return nearest;
  // The smallest distance wins, the lower rate on a tie. For the ascending lists the
  // builder makes this is the first rate at or below it, the last at or above it, and
  // between two rates the nearer one.
  const std::span<const uint32_t> rates = configuration->Rates();
  uint64_t best = UINT64_MAX;
  for (uint32_t i = 0; i < rates.size(); ++i) {
    const uint64_t distance =
        rates[i] > rateHz ? uint64_t(rates[i] - rateHz) : uint64_t(rateHz - rates[i]);
    if (distance < best || (distance == best && rates[i] < nearest.rateHz)) {
      best = distance;
      nearest.rateHz = rates[i];
      nearest.index = i;
    }
  }
  return nearest;
}

uint32_t USBAudioDevice::FindNearestSampleRate(uint32_t rateHz, uint32_t& configurationId) {
  const NearestRate nearest = FindNearest(rateHz);
  configurationId = nearest.configurationId;
  return nearest.index;
}

uint32_t USBAudioDevice::UpdateClockStatus() {
  if (!IsClockChangePending()) {
    m_clockStatus.store(kClockLocked);
    return kClockLocked;
  }
  if (m_clockUpdateBusy.exchange(1) != 0) return m_clockStatus.load();
  kernel::AssertIrqlPassive("USBAudioDevice::UpdateClockStatus");
  StreamingEngine& engine = GetEngine();
  MixEngine& mix = engine.GetMixEngine();
  uint32_t configurationId = 0;
  const uint32_t engineRate = mix.GetCurrentRate(&configurationId);

  bool valid = false;
  uint32_t deviceRate = 0;
  if (!NT_SUCCESS(engine.GetClockStatus(valid, deviceRate))) {
    // No clock reading in this transport mode: the rate last set on the device, or the
    // engine's while audio is stopped.
    uint32_t lastSet = 0;
    valid = true;
    deviceRate = engine.GetDeviceRate(lastSet) ? engineRate : lastSet;
  }
  const NearestRate nearest = FindNearest(deviceRate);
  const uint32_t status =
      !valid ? kClockNoRate : nearest.rateHz == engineRate ? kClockLocked : kClockMismatch;

  const bool running = engine.IsAudioRunning();
  if (m_audioRunning && !running) m_lastDeviceRateHz = 0;
  m_audioRunning = running;

  DeviceListener* listener = m_listener.load();
  const bool unchanged =
      status == m_clockStatus.load() && (!valid || nearest.rateHz == m_lastDeviceRateHz);
  if (unchanged) {
    if (deviceRate != m_lastMeasuredValue && listener != nullptr) listener->OnDeviceValueChanged();
  } else {
    m_clockStatus.store(status);
    if (listener != nullptr) {
      listener->OnClockStatusChanged(GetClockSelection(), status, nearest.rateHz);
    }
    // The engine follows a device clock that runs at another listed rate, while it can.
    if (valid && nearest.rateHz != m_lastDeviceRateHz && nearest.rateHz != engineRate &&
        !running) {
      uint32_t id = nearest.configurationId;
      (void)mix.SelectRate(id, nearest.index);
    }
  }
  m_lastMeasuredValue = deviceRate;
  m_lastDeviceRateHz = nearest.rateHz;
  m_clockUpdateBusy.store(0);
  return status;
}

void USBAudioDevice::TimerCallback(void* context) { static_cast<USBAudioDevice*>(context)->OnTimer(); }

void USBAudioDevice::OnTimer() {
  if (IsClockChangePending()) (void)UpdateClockStatus();
}

void USBAudioDevice::RegisterMediaCategoryNames() { (void)cadrel::RegisterMediaCategoryNames(); }

void USBAudioDevice::OnDeviceRateReported(uint32_t /*rateHz*/) {}

// ----- Rates and buffers -------------------------------------------------------------------------

uint32_t USBAudioDevice::GetSampleRate() { return GetEngine().GetHardwareRate(); }

uint32_t USBAudioDevice::GetCurrentRate(uint32_t* configurationId) {
  return GetEngine().GetMixEngine().GetCurrentRate(configurationId);
}

bool USBAudioDevice::IsSampleRateSupported(uint32_t rateHz) {
  MixEngine& mix = GetEngine().GetMixEngine();
  if (mix.IsListenerStreaming() || IsClockChangePending()) return rateHz == mix.GetCurrentRate();
  AudioConfigurationRef configuration = GetAudioConfiguration();
  if (!configuration) return false;
  for (uint32_t rate : configuration->Rates()) {
    if (rate == rateHz) return true;
  }
  return false;
}

uint32_t USBAudioDevice::GetMinimumBufferFrames(uint32_t rateIndex) {
  kernel::KMutexGuard guard(m_modelMutex);
  return m_builder.GetSecondBufferFrames(rateIndex);
}

uint32_t USBAudioDevice::GetMaxChannelsPerPin() { return product::kMaxChannelsPerPin; }

NTSTATUS USBAudioDevice::GetFirmwareVersion(uint32_t& major, uint32_t& minor, uint32_t& sub,
                                            uint32_t& reserved) {
  std::optional<DeviceVersion> kept;
  {
    kernel::SpinLockGuard guard(m_lock);
    kept = m_firmware;
  }
  const DeviceVersion version = kept ? *kept : GetEngine().GetDeviceVersion(true);
  major = version.major;
  minor = version.minor;
  sub = version.sub;
  reserved = version.reserved;
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::PassthroughGet(const PassthroughRequestFields* request, void* buffer,
                                        uint32_t bufferBytes, uint32_t* received) {
  return GetEngine().PassthroughIn(request, buffer, bufferBytes, received);
}

NTSTATUS USBAudioDevice::PassthroughSet(const PassthroughRequestFields* request, void* buffer,
                                        uint32_t bufferBytes) {
  return GetEngine().PassthroughOut(request, buffer, bufferBytes);
}

// ----- Model options -----------------------------------------------------------------------------

NTSTATUS USBAudioDevice::SetModelOption16(uint32_t /*value*/) { return STATUS_UNSUCCESSFUL; }
NTSTATUS USBAudioDevice::SetModelOption37(uint32_t /*value*/) { return STATUS_UNSUCCESSFUL; }
bool USBAudioDevice::GetModelFlag17() { return false; }
bool USBAudioDevice::GetEngineFlag18() { return GetEngine().IsHighSpeed(); }
NTSTATUS USBAudioDevice::SetModelOption11(bool /*enable*/, uint16_t /*value*/) { return kFailed; }

NTSTATUS USBAudioDevice::GetModelValue20(uint32_t& value) {
  value = 0;
  return kNotImplemented;
}

NTSTATUS USBAudioDevice::GetModelBlock19(uint8_t (&block)[kModelBlockBytes]) {
  std::memset(block, 0, sizeof block);
  return STATUS_SUCCESS;
}

// ----- Mix engine --------------------------------------------------------------------------------

namespace {

// Visits rows firstRow .. firstRow + rowCount - 1 of a mix-matrix block. A row outside the
// block, or a column range beyond it, fails without touching the block; every later row is
// outside too, so the walk ends there.
template <class RowCopy>
NTSTATUS VisitMatrixRows(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                         uint32_t columnCount, RowCopy&& copy) {
  const uint64_t columnEnd = uint64_t(firstColumn) + columnCount;
  bool failed = false;
  for (uint64_t i = 0; i < rowCount; ++i) {
    const uint64_t row = uint64_t(firstRow) + i;
    if (row >= kMixMatrixBlockDimension || columnEnd > kMixMatrixBlockDimension) {
      failed = true;
      break;
    }
    if (copy(uint32_t(row), size_t(row * kMixMatrixBlockDimension + firstColumn)) != kResultOk) {
      failed = true;
    }
  }
  return failed ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

}  // namespace

NTSTATUS USBAudioDevice::GetMixMatrix(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                                      uint32_t columnCount, uint64_t* block) {
  if (block == nullptr) return STATUS_INVALID_PARAMETER;
  MixEngine& mix = GetEngine().GetMixEngine();
  return VisitMatrixRows(firstRow, rowCount, firstColumn, columnCount,
                         [&](uint32_t row, size_t offset) {
                           return mix.GetMatrixRow(row, firstColumn, columnCount, block + offset);
                         });
}

NTSTATUS USBAudioDevice::SetMixMatrix(uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                                      uint32_t columnCount, const uint64_t* block) {
  if (block == nullptr) return STATUS_INVALID_PARAMETER;
  MixEngine& mix = GetEngine().GetMixEngine();
  return VisitMatrixRows(firstRow, rowCount, firstColumn, columnCount,
                         [&](uint32_t row, size_t offset) {
                           return mix.SetMatrixRow(row, firstColumn, columnCount, block + offset);
                         });
}

NTSTATUS USBAudioDevice::ReadCapturePeaks(uint32_t* values, uint32_t& count) {
  if (values == nullptr) return STATUS_INVALID_PARAMETER;
  if (count > kMaxPeakValues) count = kMaxPeakValues;
  (void)GetEngine().GetMixEngine().ReadCapturePeaks(values, count);
  return STATUS_SUCCESS;
}

NTSTATUS USBAudioDevice::ReadRenderPeaks(uint32_t* values, uint32_t& count) {
  if (values == nullptr) return STATUS_INVALID_PARAMETER;
  if (count > kMaxPeakValues) count = kMaxPeakValues;
  (void)GetEngine().GetMixEngine().ReadRenderPeaks(values, count);
  return STATUS_SUCCESS;
}

bool USBAudioDevice::GetEngineRun() { return GetEngine().GetMixEngine().GetRunSwitch(); }

NTSTATUS USBAudioDevice::SetEngineRun(bool on) {
  return GetEngine().GetMixEngine().SetRunSwitch(on) == kResultOk ? STATUS_SUCCESS
                                                                  : STATUS_UNSUCCESSFUL;
}

// ----- Rate list, MIDI ports, streaming settings -------------------------------------------------

uint32_t USBAudioDevice::GetSampleRateList(uint32_t* rates, uint32_t capacity) {
  kernel::SpinLockGuard guard(m_lock);
  const uint32_t count = uint32_t(m_rates.Count());
  for (uint32_t i = 0; i < count && i < capacity && rates != nullptr; ++i) rates[i] = m_rates[i];
  return count;
}

void USBAudioDevice::AddMidiPortUser(uint32_t index) { SetMidiPortUsed(index, true); }

void USBAudioDevice::RemoveMidiPortUser(uint32_t index) { SetMidiPortUsed(index, false); }

void USBAudioDevice::SetMidiPortUsed(uint32_t index, bool used) {
  kernel::AssertIrqlPassive("USBAudioDevice::SetMidiPortUsed");
  if (index >= kMidiPortUserSlots) return;
  // The count and the route change together: a last user going and a first user coming at
  // once must not leave the route off with a user counted (or on without one).
  kernel::KMutexGuard guard(m_modelMutex);
  MidiConfigurationView view;
  if (GetMidiConfiguration(view) < 0) return;
  uint32_t& users = m_midiPortUsers[index];
  if (used) {
    if (users++ != 0) return;
  } else {
    // A user that never came cannot go: the count stays at 0.
    if (users == 0 || --users != 0) return;
  }
  // Spy ports follow the capture ports, one per render port: spy port k shows what render
  // port k sends.
  if (!view.hasSpyPorts || view.numCapturePorts < view.numRenderPorts) return;
  const uint32_t firstSpy = view.numCapturePorts - view.numRenderPorts;
  if (index < firstSpy) return;
  GetEngine().SetSpyRoute(index - firstSpy, index, used);
}

void USBAudioDevice::NoOp52() {}

uint32_t USBAudioDevice::Reserved55() { return 0; }

StreamingInterfaceSettings USBAudioDevice::GetStreamingInterfaceSettings(uint32_t rateHz) {
  return m_builder.GetStreamingInterfaceSettings(m_builder.CurrentAudioConfigurationIndex(), rateHz);
}

const StreamingSettings* USBAudioDevice::GetStreamingSettings(uint32_t rateHz) {
  AudioConfigurationRef configuration = m_builder.GetCurrentAudioConfiguration();
  if (!configuration) return &m_transportSettings;
  const uint32_t n = m_builder.CurrentAudioConfigurationIndex();
  m_streamingSettings = {};
  const StreamingInterfaceSettings interfaces = GetStreamingInterfaceSettings(rateHz);
  // Every streaming interface of a direction streams (a device may capture on two), each at
  // its direction's setting.
  const auto place = [&](uint32_t interfaceMask, uint8_t setting) {
    for (uint32_t number = 0; number < kStreamingInterfaceSlots; ++number) {
      if (setting != 0 && (interfaceMask >> number & 1) != 0) {
        m_streamingSettings.alternateSetting[number] = setting;
      }
    }
  };
  place(interfaces.captureInterfaceMask, interfaces.captureAlternateSetting);
  place(interfaces.renderInterfaceMask, interfaces.renderAlternateSetting);
  m_streamingSettings.bitsPerSample = m_builder.GetBitsPerSample(n);
  // Explicit feedback clocks the render stream only when nothing is captured: the active
  // channels of the leading capture groups that lie within the hardware capture channels.
  uint64_t activeCapture = 0;
  uint64_t end = 0;
  const ChannelGroupList capture = configuration->CaptureFormats();
  for (uint64_t g = 0; g < capture.count; ++g) {
    end += capture.groups[g].channelCount;
    if (end > configuration->NumHardwareCaptureChannels()) break;
    if (capture.groups[g].maskedChannelCount < capture.groups[g].channelCount) {
      activeCapture += capture.groups[g].channelCount - capture.groups[g].maskedChannelCount;
    }
  }
  m_streamingSettings.explicitFeedback =
      m_builder.HasFeedbackEndpoint(n) && activeCapture == 0 ? 1 : 0;
  return &m_streamingSettings;
}

}  // namespace cadrel
