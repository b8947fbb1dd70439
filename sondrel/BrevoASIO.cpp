// BrevoASIO.cpp: the driver object, its discovery of devices and start-up, shut-down and the
// simple IASIO calls. Buffers and streaming are in BrevoASIOStreaming.cpp, clocks, rates,
// notifications and the monitor in BrevoASIOClocks.cpp.
#include "sondrel/BrevoASIO.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "trellink/PackageRegistry.h"

namespace sondrel {

using namespace asio;
using cadrel::KSPROPSETID_DeviceControl;
using cadrel::KSPROPSETID_DirectStream;

namespace {

// The view the library's location is read in: this build's own.
constexpr registry::View kNativeView = sizeof(void*) == 8 ? registry::View::Bits64 : registry::View::Bits32;

// Process-wide texts built on first use. A reader that finds the text ready takes it; a
// failed build keeps nothing, so the next call reads the registry again.
struct ProcessText {
  std::atomic<bool> ready{false};
  char text[261] = {};
};
ProcessText g_driverName;
ProcessText g_libraryPath;

}  // namespace

void FormatDeviceId(const uint8_t* id, char* text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kDigits[id[i] >> 4];
    text[2 * i + 1] = kDigits[id[i] & 0xF];
  }
  text[32] = 0;
}

// ===== Creation ===================================================================================

com::CUnknown* BrevoASIO::CreateInstance(com::IUnknown* outer, com::HRESULT* result) {
  auto* object = new (std::nothrow) BrevoASIO(outer, ModuleEnvironment());
  if (object == nullptr && result != nullptr) *result = com::E_OUTOFMEMORY;
  return object;
}

com::HRESULT BrevoASIO::NonDelegatingQueryInterface(com::REFIID riid, void** ppv) {
  if (ppv == nullptr) return com::E_POINTER;
  if (riid == CLSID_BrevoASIO) {
    *ppv = static_cast<IASIO*>(this);
    NonDelegatingAddRef();
    return com::S_OK;
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BrevoASIO::BrevoASIO(com::IUnknown* outer, DriverEnvironment environment)
    : CUnknown(outer), m_environment(std::move(environment)) {
  // The host sets the pace from the object's creation to its release: between the host's
  // calls (init, the queries, setSampleRate, createBuffers, and the stops and starts) only
  // its own waits and the streaming thread's may move the kernel's clock, never the idle
  // time-outs of the library's service thread, which begins with this object. Those moved
  // the virtual clock by a second a pass for as long as the host's thread happened to take
  // between two calls, so where the first start fell depended on the machine's scheduler.
  // Begun before the library starts, so that none of its waits ever leads. (Nothing changes
  // on the real clock.)
  m_lifePacer = Io();
  if (m_lifePacer != nullptr) m_lifePacer->BeginPacing();
  for (uint32_t i = 0; i < kMaxChannels; ++i) {
    m_inputBufferChannels[i] = int32_t(i);
    m_outputBufferChannels[i] = int32_t(i);
  }
  const char* libraryPath = LoadClientLibrary();
  for (DeviceSlot& slot : m_slots) slot.binding = m_environment.makeBinding(libraryPath);

  m_started = Startup();
  if (!m_started) return;
  m_shuttingDown.store(false);
  win32::IDeviceIoTransport* io = Io();
  if (io == nullptr || !NT_SUCCESS(io->CreateEvent(false, false, &m_notificationEvent))) {
    m_notificationEvent = 0;
    m_started = false;
  } else {
    m_notificationState = std::make_shared<NotificationState>();
    m_notificationThread = std::thread([this, state = m_notificationState] { NotificationThread(*state); });
    for (uint32_t i = 0; i < m_deviceCount; ++i) {
      (void)m_slots[i].Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT,
                           cadrel::EventHandleRecord{m_notificationEvent});
    }
    cadrel::DriverVersionInfo version{};
    DeviceSlot* first = nullptr;
    for (DeviceSlot& slot : m_slots) {
      if (slot.open.load()) {
        first = &slot;
        break;
      }
    }
    if (first == nullptr || !first->Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_VERSION, &version) ||
        version.driverMajor == 0) {
      m_started = false;
    }
  }
  if (!m_started) Shutdown();
}

BrevoASIO::~BrevoASIO() {
  // No callback of the library may reach this object once it goes: every registration ends
  // first (the library returns only when none runs or is pending).
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    if (m_slots[i].binding != nullptr) (void)m_slots[i].binding->DisconnectDevice(m_slots[i].deviceId);
  }
  if (m_started) {
    if (m_monitorSwitch2) SetMonitorEnable2(false);
    if (m_monitorSwitch) (void)SetMonitorEnable(false);
    ReleaseBuffers();  // stops first
    Shutdown();
  }
  EndStreamingThread();
  {
    std::lock_guard<std::recursive_mutex> guard(m_channelLock);
    PaceClock(false);  // buffers a host never disposed of
  }
  if (m_notificationThread.joinable()) {
    m_shuttingDown.store(true);
    if (m_notificationThread.get_id() == std::this_thread::get_id()) {
      // The host released the driver from inside the reset request the notification thread
      // made: the thread cannot wait for itself. It ends on its own when the callback
      // returns, without touching this object again.
      m_notificationState->objectGone.store(true);
      m_notificationThread.detach();
    } else {
      if (m_notificationEvent != 0 && Io() != nullptr) (void)Io()->SetEvent(m_notificationEvent);
      m_notificationThread.join();
    }
  }
  if (m_notificationEvent != 0 && Io() != nullptr) (void)Io()->Close(m_notificationEvent);
  for (DeviceSlot& slot : m_slots) slot.Release();
  if (m_lifePacer != nullptr) m_lifePacer->EndPacing();
}

// ===== Discovery ==================================================================================

const char* BrevoASIO::LoadClientLibrary() {
  if (g_libraryPath.ready.load(std::memory_order_acquire)) return g_libraryPath.text;
  char path[261] = {};
  if (!BuildDriverPath(*m_environment.services, kNativeView, package::kDeviceInterfaceLibValue, path)) return nullptr;
  std::memcpy(g_libraryPath.text, path, sizeof path);
  g_libraryPath.ready.store(true, std::memory_order_release);
  return g_libraryPath.text;
}

void BrevoASIO::EnumerateDevices() {
  m_deviceCount = 0;
  QORI::TrellinkInterface* library = m_slots[0].binding.get();
  if (library == nullptr) return;
  QORI::VariantBase result;
  if (library->FindDevices(nullptr, 0, result) < 0 || !result.IsArray()) return;
  // The array's items are the device ids. The variant walks its records within the payload
  // it holds, so a record whose length runs past it ends the list rather than the reading.
  const uint32_t count = result.GetArrayCount();
  for (uint32_t i = 0; i < count && m_deviceCount < kDeviceSlots; ++i) {
    QORI::VariantBase device;
    if (result.GetArrayItem(i, device) < 0) break;
    QoriDeviceInfo info{};
    DeviceSlot& slot = m_slots[m_deviceCount];
    if (library->GetDeviceInfo(device, info, false) >= 0 && ReadLastPath(info, slot.path)) {
      slot.deviceId.Assign(device);
      ++m_deviceCount;
    }
  }
}

bool BrevoASIO::ReadLastPath(const QoriDeviceInfo& info, char* path) {
  char deviceKey[33];
  char instanceKey[33];
  FormatDeviceId(info.bytes + kDeviceInfoDeviceIdOffset, deviceKey);
  FormatDeviceId(info.bytes + kDeviceInfoInstanceIdOffset, instanceKey);
  std::u16string key(package::kDriverKeyPath);
  key += u'\\';
  key.append(deviceKey, deviceKey + 32);
  key += u'\\';
  key += package::kInstancesKeyName;
  key += u'\\';
  key.append(instanceKey, instanceKey + 32);
  char value[kDevicePathBytes] = {};
  if (!QueryRegistryString(*m_environment.services, key, registry::View::Bits32, package::kLastPathValue, value,
                           sizeof value)) {
    return false;
  }
  std::memcpy(path, value, kDevicePathBytes);
  path[kDevicePathBytes - 1] = 0;
  return true;
}

BrevoASIO::OpenResult BrevoASIO::OpenSlot(uint32_t index) {
  DeviceSlot& slot = m_slots[index];
  slot.description = {};
  if (!slot.Open(Io())) return OpenResult::NotOpened;
  if (!slot.Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_DESCRIPTION, &slot.description) ||
      (slot.description.inputChannels == 0 && slot.description.outputChannels == 0)) {
    slot.description = {};
    slot.Release();
    return OpenResult::NoChannels;
  }
  // One device's buffer tables carry 32 channels per direction.
  slot.description.inputChannels = std::min(slot.description.inputChannels, kMaxDeviceChannels);
  slot.description.outputChannels = std::min(slot.description.outputChannels, kMaxDeviceChannels);
  return OpenResult::Opened;
}

bool BrevoASIO::Startup() {
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  for (DeviceSlot& slot : m_slots) slot.open.store(false);
  EnumerateDevices();
  if (m_deviceCount == 0) return false;
  bool opened = false;
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    DeviceSlot& slot = m_slots[i];
    slot.open.store(true);
    const OpenResult result = OpenSlot(i);
    if (result == OpenResult::NoChannels) {
      // Not connected: it has nothing to stream.
      slot.open.store(false);
      continue;
    }
    if (result == OpenResult::NotOpened) {
      // Connected all the same, so that its return is heard.
      slot.open.store(false);
    } else {
      opened = true;
      m_master.store(m_slots[0].open.load() ? 0 : i);
    }
    (void)slot.binding->ConnectDevice(slot.deviceId, &BrevoASIO::OnDeviceParams, this);
  }
  if (!opened) return false;

  double rate = 0;
  if (getSampleRate(&rate) == ASE_OK) m_sampleRate = rate;
  for (DeviceSlot& slot : m_slots) {
    if (!slot.open.load()) continue;
    if (!slot.Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, uint32_t(m_sampleRate))) {
      slot.open.store(false);
      return false;
    }
  }
  m_preferredBufferSize = 0;
  for (DeviceSlot& slot : m_slots) {
    uint32_t size = 0;
    if (slot.open.load() && slot.Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_BUFFER_SIZE, &size)) {
      m_preferredBufferSize = std::max(m_preferredBufferSize, size);
    }
  }
  for (DeviceSlot& slot : m_slots) {
    // Releasing the events makes this handle the owner of its buffer size.
    if (slot.open.load()) (void)slot.Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS, 1u);
  }
  BuildChannelMaps();
  ASIOClockSource sources[5];
  int32_t count = 5;
  (void)getClockSources(sources, &count);
  SetMonitorEnable2(false);
  m_monitorSwitch = true;
  (void)SetMonitorEnable(false);
  return true;
}

void BrevoASIO::BuildChannelMaps() {
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  m_inputs.total = 0;
  m_outputs.total = 0;
  for (uint32_t s = 0; s < kDeviceSlots; ++s) {
    const DeviceSlot& slot = m_slots[s];
    if (!slot.open.load()) continue;
    for (uint32_t c = 0; c < slot.description.inputChannels && m_inputs.total < kMaxChannels; ++c) {
      m_inputs.slot[m_inputs.total] = uint8_t(s);
      m_inputs.local[m_inputs.total++] = int32_t(c);
    }
    for (uint32_t c = 0; c < slot.description.outputChannels && m_outputs.total < kMaxChannels; ++c) {
      m_outputs.slot[m_outputs.total] = uint8_t(s);
      m_outputs.local[m_outputs.total++] = int32_t(c);
    }
  }
}

void BrevoASIO::ChooseMaster() {
  if (m_slots[0].open.load()) m_master.store(0);
}

bool BrevoASIO::ChannelOf(bool input, int32_t channel, uint32_t* slot, int32_t* local) const {
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  const ChannelMap& map = input ? m_inputs : m_outputs;
  if (channel < 0 || uint32_t(channel) >= map.total) return false;
  *slot = map.slot[channel];
  *local = map.local[channel];
  return true;
}

// ===== The library's callback =====================================================================

int32_t BrevoASIO::OnDeviceParams(void* context, const ZQ::IVariant* deviceId, const ZQ::IVariant* values) {
  if (context == nullptr || deviceId == nullptr || values == nullptr) return 0;
  auto* self = static_cast<BrevoASIO*>(context);
  QORI::VariantBase set;
  set.Assign(*values);
  QORI::VariantBase device;
  device.Assign(*deviceId);
  const uint32_t count = set.GetArrayCount();
  for (uint32_t i = 0; i < count; ++i) {
    QORI::VariantBase entry;
    QORI::VariantBase id;
    QORI::VariantBase value;
    if (set.GetArrayItem(i, entry) < 0 || entry.GetArrayItem(0, value) < 0 || entry.GetArrayItem(1, id) < 0) continue;
    if (id.GetInt32() == kParamDeviceAttached && value.GetBool()) {
      // The host may release the driver from inside the reset request: nothing of the
      // object is touched after it.
      self->DeviceArrived(device);
      return 0;
    }
  }
  return 0;
}

void BrevoASIO::DeviceArrived(const QORI::VariantBase& device) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_channelLock);
    uint32_t index = kDeviceSlots;
    for (uint32_t i = 0; i < m_deviceCount; ++i) {
      if (!m_slots[i].open.load() && m_slots[i].deviceId.IsEqual(device)) {
        index = i;
        break;
      }
    }
    if (index == kDeviceSlots) return;
    if (OpenSlot(index) == OpenResult::Opened) {
      DeviceSlot& slot = m_slots[index];
      // The device joins as at start-up: the rate in use, the owner of its buffer size, the
      // notification of its removal; and the channel space is numbered again, so that every
      // channel it reports has its place.
      (void)slot.Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_SAMPLE_RATE, uint32_t(m_sampleRate));
      (void)slot.Set(KSPROPSETID_DirectStream, cadrel::KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS, 1u);
      if (m_notificationEvent != 0 && !m_shuttingDown.load()) {
        (void)slot.Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT,
                       cadrel::EventHandleRecord{m_notificationEvent});
      }
      slot.open.store(true);
      if (!m_slots[m_master.load()].open.load()) {
        m_master.store(index);
      } else if (!HasBuffers()) {
        ChooseMaster();
      }
      BuildChannelMaps();
    }
  }
  if (m_callbacks != nullptr && m_callbacks->asioMessage != nullptr) {
    (void)m_callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
  }
}

// ===== Shut-down ==================================================================================

void BrevoASIO::Shutdown() {
  m_shuttingDown.store(true);
  CloseDevices();
  // Wakes the notification thread, which ends; it is joined at destruction (it may be on its
  // way into CloseDevices while this thread shuts down).
  if (m_notificationEvent != 0 && Io() != nullptr) (void)Io()->SetEvent(m_notificationEvent);
}

void BrevoASIO::CloseDevices() {
  std::lock_guard<std::mutex> guard(m_shutdownLock);
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    (void)m_slots[i].Set(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT, 1u);
  }
  std::lock_guard<std::recursive_mutex> channels(m_channelLock);
  for (DeviceSlot& slot : m_slots) {
    slot.open.store(false);
    slot.Release();
  }
  m_inputs.total = 0;
  m_outputs.total = 0;
  m_initialized.store(false);
}

bool BrevoASIO::AnySlotOpen() const {
  for (const DeviceSlot& slot : m_slots) {
    if (slot.open.load()) return true;
  }
  return false;
}

// ===== Simple calls ===============================================================================

ASIOBool BrevoASIO::init(void*) {
  std::snprintf(m_errorText, sizeof m_errorText, "%s", kNoHardwareText);
  // A driver whose devices all went away has nothing to stream with.
  if (!m_started || !MasterOpen()) return ASIOFalse;
  // Another driver object of this process streams to the devices.
  if (const BrevoASIO* owner = BufferOwner(); owner != nullptr && owner != this) {
    std::snprintf(m_errorText, sizeof m_errorText, "%s", kInUseText);
    return ASIOFalse;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_channelLock);
    if (!HasBuffers()) ChooseMaster();
  }
  m_bufferSize = int32_t(m_preferredBufferSize);
  m_running.store(false);
  m_timeInfoMode.store(false);
  m_errorText[0] = 0;
  m_initialized.store(true);
  return ASIOTrue;
}

void BrevoASIO::getDriverName(char* name) {
  if (name == nullptr) return;
  if (!g_driverName.ready.load(std::memory_order_acquire)) {
    char value[win32::kMaxPath] = {};
    if (QueryRegistryString(*m_environment.services, package::kDriverKeyPath, registry::View::Bits32,
                            package::kDriverNameValue, value, sizeof value)) {
      // The name with " ASIO", cut to fit 31 characters.
      const std::string name = std::string(value) + " ASIO";
      const size_t length = std::min<size_t>(name.size(), 31);
      std::memcpy(g_driverName.text, name.data(), length);
      g_driverName.text[length] = 0;
      g_driverName.ready.store(true, std::memory_order_release);
    }
  }
  if (g_driverName.ready.load(std::memory_order_acquire)) {
    std::memcpy(name, g_driverName.text, 32);
  } else {
    name[0] = 0;
  }
}

int32_t BrevoASIO::getDriverVersion() {
  cadrel::DriverVersionInfo version{};
  if (!Master()->Get(KSPROPSETID_DeviceControl, cadrel::KSPROPERTY_DEVICECONTROL_VERSION, &version)) return 0;
  return int32_t(version.driverBuild);
}

void BrevoASIO::getErrorMessage(char* text) {
  if (text != nullptr) std::snprintf(text, sizeof m_errorText, "%s", m_errorText);
}

ASIOError BrevoASIO::getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) {
  std::lock_guard<std::recursive_mutex> guard(m_channelLock);
  if (numInputChannels != nullptr) *numInputChannels = int32_t(m_inputs.total);
  if (numOutputChannels != nullptr) *numOutputChannels = int32_t(m_outputs.total);
  return ASE_OK;
}

}  // namespace sondrel
