// USBTransport.cpp: descriptors, configuration and interface selection, pipes, synchronous
// and class requests, and the MIDI and status pipes of USBTransport. The isochronous rings
// are in IsoRing.cpp.
#include "cadrel/engine/USBTransport.h"

#include <cstring>
#include <span>
#include <utility>

#include "cadrel/engine/USBAudioDescriptorParser.h"
#include "platform/kernel/Interlocked.h"
#include "platform/kernel/Time.h"
#include "platform/usb/AudioClass.h"
#include "platform/usb/ConfigurationRequest.h"

namespace cadrel {

namespace {

constexpr int64_t kSyncTimeout = kernel::RelativeMilliseconds(5000);
constexpr int64_t kPacingTimeout = kernel::RelativeMilliseconds(15);
constexpr int64_t kMidiFlushTimeout = kernel::RelativeMilliseconds(500);
constexpr int64_t kOutDrainTimeout = kernel::RelativeMilliseconds(1000);
constexpr int64_t kMidiInputSettle = kernel::RelativeMilliseconds(10);

constexpr uint32_t kDeviceDescriptorRetries = 10;
constexpr uint32_t kDescriptorRetries = 10;
constexpr uint32_t kDescriptorUrbBytes = 136;
constexpr uint32_t kControlUrbBytes = 136;
constexpr uint32_t kBulkUrbBytes = 128;
constexpr uint32_t kPipeUrbBytes = 40;
constexpr uint32_t kFrameNumberUrbBytes = 32;
constexpr uint32_t kStringProbeBytes = 4;
constexpr uint32_t kMidiReadsPerPipe = 2;
constexpr uint32_t kMaxInterfaceNumber = 256;

// Interface class of human interface devices (a status pipe may sit on one).
constexpr uint8_t kClassHid = 0x03;
// wValue of a clock selector's selector control (control selector 1 in the high byte).
constexpr uint16_t kClockSelectorControl = 0x0100;

// Statuses after which a read loop ends instead of reading again.
bool EndsReadLoop(NTSTATUS status) {
  return EndsRequests(status) || status == STATUS_INVALID_PARAMETER;
}

NTSTATUS SignalEvent(kernel::DeviceObject*, kernel::Irp*, void* context) {
  static_cast<kernel::Event*>(context)->Set();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

kernel::Irp* AllocateIrpFor(kernel::DeviceObject* lower) {
  return kernel::AllocateIrp(int8_t(lower->StackSize + 1));
}

// A URB block from the pool (tag 'Urb '), freed on scope exit.
class UrbBlock {
 public:
  explicit UrbBlock(uint32_t bytes)
      : m_urb(static_cast<usb::Urb*>(kernel::AllocatePool(bytes, kTransportUrbTag))) {}
  ~UrbBlock() { kernel::FreePool(m_urb, kTransportUrbTag); }
  UrbBlock(const UrbBlock&) = delete;
  UrbBlock& operator=(const UrbBlock&) = delete;
  usb::Urb* Get() const { return m_urb; }
  explicit operator bool() const { return m_urb != nullptr; }

 private:
  usb::Urb* m_urb;
};

// Holds one remove-lock acquisition for a scope.
class RemoveLockHold {
 public:
  explicit RemoveLockHold(IDeviceContextOps& owner) : m_owner(owner), m_held(owner.AcquireRemoveLock()) {}
  ~RemoveLockHold() {
    if (m_held) m_owner.ReleaseRemoveLock();
  }
  RemoveLockHold(const RemoveLockHold&) = delete;
  RemoveLockHold& operator=(const RemoveLockHold&) = delete;
  bool Held() const { return m_held; }

 private:
  IDeviceContextOps& m_owner;
  bool m_held;
};

// Bounds-checked view of a configuration descriptor set: wTotalLength bytes, cut to the
// bytes there are.
struct DescriptorSet {
  const uint8_t* base = nullptr;
  uint32_t total = 0;

  static DescriptorSet Of(std::span<const uint8_t> bytes) {
    if (bytes.size() < sizeof(usb::ConfigurationDescriptor)) return {};
    const uint32_t claimed = usb::ReadLe16(bytes.data() + 2);
    return {bytes.data(), claimed < bytes.size() ? claimed : uint32_t(bytes.size())};
  }
  // The descriptor at offset, or null when it is malformed or runs past the set.
  const uint8_t* At(uint32_t offset) const {
    if (uint64_t(offset) + 2 > total) return nullptr;
    const uint8_t* d = base + offset;
    if (d[0] < 2 || uint64_t(offset) + d[0] > total) return nullptr;
    return d;
  }
};

uint32_t PacketsPerMillisecond(bool highSpeed, uint8_t interval) {
  if (!highSpeed) return 1;
  switch (interval) {
    case 1: return 8;
    case 2: return 4;
    case 3: return 2;
    default: return 1;
  }
}

}  // namespace

// =============================================================================================
// Construction and opening
// =============================================================================================

USBTransport::USBTransport(IDeviceContextOps& owner) : m_owner(owner) {}

USBTransport::~USBTransport() {
  FreeDescriptors();
  ReleaseAllPipes();
  FreeBufferCache();
  ReleaseBusInterface();
  FreeMidiOutTransfers();
}

NTSTATUS USBTransport::Open(uint32_t configurationIndex, const StreamingSettings& settings,
                            uint16_t audioControlInterface, bool selectNow) {
  kernel::AssertIrqlPassive("USBTransport::Open");
  m_resumableRate = 0;
  m_audioControlInterface = audioControlInterface;
  // Without the bus interface the device counts as full speed and frame numbers come by URB;
  // but a query that could not even be sent must not make a high-speed device full speed.
  NTSTATUS status = QueryBusInterface();
  if (status == STATUS_INSUFFICIENT_RESOURCES) return status;
  if (!HoldsAllDescriptors()) {
    status = ReadDescriptors();
    if (!NT_SUCCESS(status)) return status;
  }

  // Only descriptors actually read can be selected (a device may list more than 4).
  m_configurationIndex = m_configurationCount == 0
                             ? 0
                             : (configurationIndex < m_configurationCount
                                    ? configurationIndex
                                    : m_configurationCount - 1);
  const NTSTATUS selected = SelectConfiguration();
  if (!NT_SUCCESS(selected)) return selected;

  m_selectOnStart = !selectNow;
  m_explicitFeedbackRequested = settings.explicitFeedback != 0;
  m_fifthWord = settings.fifthWord != 0;
  SetStreamingSettings(settings);

  status = SelectStreamingInterfaces(false);
  if (NT_SUCCESS(status) && selectNow) status = SelectStreamingInterfaces(true);
  (void)status;  // a failed selection shows at start; the configuration is what Open reports
  FindClockEntities();
  return selected;
}

void USBTransport::Release() {
  kernel::AssertIrqlPassive("USBTransport::Release");
  m_resumableRate = 0;
  // MIDI OUT and raw sends still in flight get a second, then their pipes are aborted;
  // whatever the bus still holds after that keeps its pipe alive until it completes.
  DrainSends([](const TransportPipe&) { return true; });
  FreeMidiOutTransfers();
  FreeDescriptors();
  ReleaseAllPipes();
  Deconfigure();
  FreeBufferCache();
  ReleaseBusInterface();
}

void USBTransport::FreeDescriptors() {
  FreeDescriptor(std::exchange(m_manufacturer, nullptr));
  FreeDescriptor(std::exchange(m_product, nullptr));
  for (uint8_t*& configuration : m_configurations) {
    FreeDescriptor(std::exchange(configuration, nullptr));
  }
  m_configurationCount = 0;
  FreeDescriptor(std::exchange(m_deviceDescriptor, nullptr));
}

void USBTransport::FreeDescriptor(uint8_t* buffer) {
  kernel::FreePool(buffer, kTransportDescriptorTag);
}

void USBTransport::ReleaseBusInterface() {
  if (!m_haveBusInterface) return;
  m_haveBusInterface = false;
  m_queryBusTime = nullptr;
  m_busContext = nullptr;
  if (m_busInterface.InterfaceDereference != nullptr) {
    m_busInterface.InterfaceDereference(m_busInterface.BusContext);
  }
  m_busInterface = {};
}

NTSTATUS USBTransport::QueryBusInterface() {
  kernel::AssertIrqlPassive("USBTransport::QueryBusInterface");
  ReleaseBusInterface();
  kernel::Irp* irp = AllocateIrpFor(Lower());
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = kernel::IRP_MJ_PNP;
  next->MinorFunction = kernel::IRP_MN_QUERY_INTERFACE;
  next->Parameters.QueryInterface.InterfaceType = &usb::USB_BUS_INTERFACE_USBDI_GUID;
  next->Parameters.QueryInterface.Size = sizeof(usb::BusInterfaceUsbdiV1);
  next->Parameters.QueryInterface.Version = usb::USB_BUSIF_USBDI_VERSION_1;
  next->Parameters.QueryInterface.Interface = &m_busInterface;
  next->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
  const NTSTATUS status = SendAndWait(irp, false, nullptr);

  if (NT_SUCCESS(status) && m_busInterface.IsDeviceHighSpeed != nullptr) {
    m_haveBusInterface = true;
    m_highSpeed = m_busInterface.IsDeviceHighSpeed(m_busInterface.BusContext);
    m_queryBusTime = m_busInterface.QueryBusTime;
    m_busContext = m_busInterface.BusContext;
  }
  m_maxPacketsPerUrb = m_highSpeed ? 16 : 2;
  m_bufferMultiplier = 2;
  return status;
}

// =============================================================================================
// Descriptors
// =============================================================================================

NTSTATUS USBTransport::GetDescriptor(uint32_t recipient, uint8_t descriptorType, uint8_t index,
                                     uint16_t languageId, uint32_t retries, uint32_t length,
                                     uint8_t** buffer, uint32_t* received) {
  kernel::AssertIrqlPassive("USBTransport::GetDescriptor");
  *buffer = nullptr;
  if (received != nullptr) *received = 0;
  uint16_t function;
  switch (recipient) {
    case kRecipientDevice: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE; break;
    case kRecipientInterface: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE; break;
    case kRecipientEndpoint: function = URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  if (length == 0 || length > 0xFFFF) return STATUS_INVALID_PARAMETER;
  auto* data = static_cast<uint8_t*>(kernel::AllocatePool(length, kTransportDescriptorTag));
  if (data == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  UrbBlock urb(kDescriptorUrbBytes);
  if (!urb) {
    FreeDescriptor(data);
    return STATUS_INSUFFICIENT_RESOURCES;
  }

  NTSTATUS status = STATUS_DEVICE_DATA_ERROR;
  for (uint32_t attempt = 0; attempt <= retries; ++attempt) {
    memset(urb.Get(), 0, kDescriptorUrbBytes);
    usb::BuildGetDescriptorRequest(*urb.Get(), kDescriptorUrbBytes, descriptorType, index,
                                   languageId, data, length);
    urb.Get()->UrbHeader.Function = function;
    status = SubmitUrb(urb.Get());
    if (!NT_SUCCESS(status)) continue;
    const uint32_t arrived = urb.Get()->UrbControlDescriptorRequest.TransferBufferLength;
    if (descriptorType == USB_STRING_DESCRIPTOR_TYPE ||
        (arrived == length && data[1] == descriptorType)) {
      *buffer = data;
      if (received != nullptr) *received = arrived < length ? arrived : length;
      return STATUS_SUCCESS;
    }
    status = STATUS_DEVICE_DATA_ERROR;
  }
  FreeDescriptor(data);
  return status;
}

uint8_t* USBTransport::GetConfigurationDescriptor(uint8_t index) {
  uint8_t* header = nullptr;
  if (!NT_SUCCESS(GetDescriptor(kRecipientDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0,
                                kDescriptorRetries, sizeof(usb::ConfigurationDescriptor),
                                &header))) {
    return nullptr;
  }
  const uint16_t total = usb::ReadLe16(header + 2);
  FreeDescriptor(header);
  if (total <= 8) return nullptr;
  uint8_t* set = nullptr;
  if (!NT_SUCCESS(GetDescriptor(kRecipientDevice, USB_CONFIGURATION_DESCRIPTOR_TYPE, index, 0,
                                kDescriptorRetries, total, &set))) {
    return nullptr;
  }
  // The set must not claim more bytes than were read.
  if (usb::ReadLe16(set + 2) > total || set[0] < sizeof(usb::ConfigurationDescriptor)) {
    FreeDescriptor(set);
    return nullptr;
  }
  return set;
}

uint8_t* USBTransport::GetStringDescriptor(uint8_t index) {
  uint8_t* probe = nullptr;
  uint32_t received = 0;
  if (!NT_SUCCESS(GetDescriptor(kRecipientDevice, USB_STRING_DESCRIPTOR_TYPE, index,
                                USB_LANGUAGE_ENGLISH_US, kDescriptorRetries, kStringProbeBytes,
                                &probe, &received))) {
    return nullptr;
  }
  const uint32_t length = received >= 2 ? probe[0] : 0;
  FreeDescriptor(probe);
  if (length < 2) return nullptr;
  uint8_t* text = nullptr;
  if (!NT_SUCCESS(GetDescriptor(kRecipientDevice, USB_STRING_DESCRIPTOR_TYPE, index,
                                USB_LANGUAGE_ENGLISH_US, kDescriptorRetries, length + 2, &text,
                                &received))) {
    return nullptr;
  }
  // Only what arrived counts, in whole UTF-16 units: bLength is cut to it and everything
  // after is zero, so no byte the device did not send becomes part of a name.
  uint32_t valid = text[0];
  if (valid > received) valid = received;
  if (valid > length) valid = length;
  valid &= ~1u;
  if (valid < 2 || text[1] != USB_STRING_DESCRIPTOR_TYPE) {
    FreeDescriptor(text);
    return nullptr;
  }
  text[0] = uint8_t(valid);
  memset(text + valid, 0, length + 2 - valid);
  return text;
}

uint32_t USBTransport::FetchString(void* context, uint8_t index, uint8_t* buffer,
                                   uint32_t capacity) {
  uint8_t* text = static_cast<USBTransport*>(context)->GetStringDescriptor(index);
  if (text == nullptr) return 0;
  const uint32_t length = text[0] < capacity ? text[0] : capacity;
  memcpy(buffer, text, length);
  FreeDescriptor(text);
  return length;
}

const usb::DeviceDescriptor* USBTransport::GetDeviceDescriptor() {
  if (m_deviceDescriptor == nullptr) {
    uint8_t* device = nullptr;
    if (!NT_SUCCESS(GetDescriptor(kRecipientDevice, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0,
                                  kDeviceDescriptorRetries, sizeof(usb::DeviceDescriptor),
                                  &device))) {
      return nullptr;
    }
    m_deviceDescriptor = device;
  }
  return reinterpret_cast<const usb::DeviceDescriptor*>(m_deviceDescriptor);
}

NTSTATUS USBTransport::ReadDescriptors() {
  kernel::AssertIrqlPassive("USBTransport::ReadDescriptors");
  const usb::DeviceDescriptor* device = GetDeviceDescriptor();
  if (device == nullptr) return STATUS_DEVICE_DATA_ERROR;
  const uint8_t manufacturer = device->iManufacturer;
  const uint8_t product = device->iProduct;
  const uint32_t configurations = device->bNumConfigurations;

  // An absent string is an empty one: a zeroed 4-byte buffer.
  auto readString = [this](uint8_t index) -> uint8_t* {
    uint8_t* text = index != 0 ? GetStringDescriptor(index) : nullptr;
    if (text == nullptr) {
      text = static_cast<uint8_t*>(kernel::AllocatePool(4, kTransportDescriptorTag));
    }
    return text;
  };
  FreeDescriptor(std::exchange(m_manufacturer, readString(manufacturer)));
  FreeDescriptor(std::exchange(m_product, readString(product)));
  if (m_manufacturer == nullptr || m_product == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  for (uint8_t*& configuration : m_configurations) {
    FreeDescriptor(std::exchange(configuration, nullptr));
  }
  m_configurationCount = 0;
  for (uint32_t i = 0; i < configurations && i < kMaxConfigurationDescriptors; ++i) {
    uint8_t* set = GetConfigurationDescriptor(uint8_t(i));
    if (set == nullptr) break;
    m_configurations[i] = set;
    m_configurationCount = i + 1;
  }
  return STATUS_SUCCESS;
}

bool USBTransport::HoldsAllDescriptors() const {
  if (m_deviceDescriptor == nullptr || m_manufacturer == nullptr || m_product == nullptr) {
    return false;
  }
  const uint32_t listed =
      reinterpret_cast<const usb::DeviceDescriptor*>(m_deviceDescriptor)->bNumConfigurations;
  return m_configurationCount >= listed || m_configurationCount == kMaxConfigurationDescriptors;
}

const usb::ConfigurationDescriptor* USBTransport::GetKeptConfigurationDescriptor(
    uint32_t index) const {
  if (index >= m_configurationCount) return nullptr;
  return reinterpret_cast<const usb::ConfigurationDescriptor*>(m_configurations[index]);
}

uint32_t USBTransport::PreferredConfigurationIndex(uint32_t requested) const {
  if (m_configurationCount == 0) return 0;
  const uint32_t clamped = requested < m_configurationCount ? requested : m_configurationCount - 1;
  if (m_deviceDescriptor == nullptr) return clamped;
  auto* parser = kernel::PoolNew<USBAudioDescriptorParser>(kTransportPipeTag);
  if (parser == nullptr) return clamped;
  uint32_t chosen = clamped;
  for (uint32_t i = clamped + 1; i-- > 0;) {
    const uint8_t* set = m_configurations[i];
    if (!NT_SUCCESS(parser->SetDescriptors({m_deviceDescriptor, sizeof(usb::DeviceDescriptor)},
                                           {set, usb::ReadLe16(set + 2)}, nullptr, nullptr,
                                           {}))) {
      continue;
    }
    bool usable = true;
    for (uint32_t f = 0, functions = parser->GetAudioControlCount(); f < functions; ++f) {
      if (parser->GetAudioControlVersion(f) > 2) usable = false;
    }
    if (usable) {
      chosen = i;
      break;
    }
  }
  kernel::PoolDelete(parser, kTransportPipeTag);
  return chosen;
}

// =============================================================================================
// Configuration and interfaces
// =============================================================================================

const uint8_t* USBTransport::FindInterfaceDescriptor(uint8_t interfaceNumber,
                                                     uint8_t alternateSetting) const {
  const auto* config = GetKeptConfigurationDescriptor(m_configurationIndex);
  if (config == nullptr) return nullptr;
  return reinterpret_cast<const uint8_t*>(usb::ParseConfigurationDescriptorEx(
      config, config, interfaceNumber, alternateSetting, usb::kAnyValue, usb::kAnyValue,
      usb::kAnyValue));
}

NTSTATUS USBTransport::SelectConfiguration() {
  kernel::AssertIrqlPassive("USBTransport::SelectConfiguration");
  const auto* config = GetKeptConfigurationDescriptor(m_configurationIndex);
  if (config == nullptr) return STATUS_UNSUCCESSFUL;

  // Alternate setting 0 of each interface, by number, until bNumInterfaces are found.
  const uint32_t wanted = config->bNumInterfaces;
  auto* list = static_cast<usb::InterfaceListEntry*>(kernel::AllocatePool(
      (wanted + 1) * sizeof(usb::InterfaceListEntry), kTransportPipeTag));
  if (list == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  uint32_t found = 0;
  for (uint32_t number = 0; found < wanted; ++number) {
    if (number >= kMaxInterfaceNumber) {
      kernel::FreePool(list, kTransportPipeTag);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    const usb::InterfaceDescriptor* descriptor = usb::ParseConfigurationDescriptorEx(
        config, config, int32_t(number), 0, usb::kAnyValue, usb::kAnyValue, usb::kAnyValue);
    if (descriptor != nullptr) list[found++] = {descriptor, nullptr};
  }
  list[found] = {nullptr, nullptr};

  usb::Urb* urb = usb::CreateConfigurationRequestEx(config, list);
  if (urb == nullptr) {
    kernel::FreePool(list, kTransportPipeTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  NTSTATUS status = SubmitUrb(urb);
  if (NT_SUCCESS(status)) {
    m_configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    ReleaseAllPipes();
    kernel::SpinLockGuard guard(m_pipeListLock);
    for (uint32_t i = 0; i < found; ++i) {
      const usb::InterfaceInformation* info = list[i].Interface;
      const auto* descriptor = reinterpret_cast<const uint8_t*>(list[i].InterfaceDescriptor);
      for (uint32_t k = 0; k < info->NumberOfPipes && m_pipeCount < kMaxTransportPipes; ++k) {
        EndpointInfo endpoint = {};
        (void)GetEndpointInfo(descriptor, k, endpoint);  // unknown classes: a pipe without roles
        TransportPipe* pipe = NewPipe(info->Pipes[k], info->InterfaceNumber, 0, endpoint);
        if (pipe == nullptr) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        m_pipes[m_pipeCount++] = pipe;
      }
    }
  }
  kernel::FreePool(urb, usb::kUsbdRequestTag);
  kernel::FreePool(list, kTransportPipeTag);
  return status;
}

void USBTransport::Deconfigure() {
  kernel::AssertIrqlPassive("USBTransport::Deconfigure");
  ReleaseAllPipes();
  m_configurationHandle = nullptr;
  m_interfacesSelected = false;
  UrbBlock urb(sizeof(usb::UrbSelectConfiguration));
  if (!urb) return;
  urb.Get()->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  urb.Get()->UrbHeader.Length = sizeof(usb::UrbSelectConfiguration);
  urb.Get()->UrbSelectConfiguration.ConfigurationDescriptor = nullptr;
  (void)SubmitUrb(urb.Get());  // a device that is gone is deconfigured anyway
}

NTSTATUS USBTransport::SelectInterface(uint8_t interfaceNumber, uint8_t alternateSetting) {
  kernel::AssertIrqlPassive("USBTransport::SelectInterface");
  const uint8_t* descriptor = FindInterfaceDescriptor(interfaceNumber, alternateSetting);
  if (descriptor == nullptr) return STATUS_INVALID_PARAMETER;
  const uint32_t endpoints = descriptor[4];
  const uint32_t urbBytes = usb::SelectInterfaceUrbSize(endpoints);
  UrbBlock urb(urbBytes);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  usb::BuildSelectInterfaceRequest(*urb.Get(), m_configurationHandle, interfaceNumber,
                                   alternateSetting, endpoints, 0xFFFFFFFF);
  NTSTATUS status = SubmitUrb(urb.Get());

  kernel::SpinLockGuard guard(m_pipeListLock);
  ReleaseInterfacePipes(interfaceNumber);
  if (!NT_SUCCESS(status) || alternateSetting == 0) return status;

  const usb::InterfaceInformation& info = urb.Get()->UrbSelectInterface.Interface;
  for (uint32_t k = 0; k < info.NumberOfPipes && k < endpoints && m_pipeCount < kMaxTransportPipes;
       ++k) {
    EndpointInfo endpoint = {};
    if (!NT_SUCCESS(GetEndpointInfo(descriptor, k, endpoint))) continue;
    if (!endpoint.audioData && !endpoint.feedback) continue;
    TransportPipe* pipe = NewPipe(info.Pipes[k], interfaceNumber, alternateSetting, endpoint);
    if (pipe == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

    // Every audio-data pipe gets a buffer per slot: capture pipes receive into them, render
    // pipes send silence from them whenever the engine has nothing; the feedback pipe gets
    // two small ones for its values.
    bool buffered = true;
    if (pipe->IsDataPipe()) {
      buffered = GiveBuffers(*pipe, kMaxRingRequests, pipe->packetBytes * m_bufferMultiplier);
    } else if (endpoint.feedback) {
      const uint32_t bytes = pipe->packetBytes < 8 ? 8 : pipe->packetBytes;
      buffered = GiveBuffers(*pipe, kFeedbackRingSize, bytes);
    }
    if (!buffered) {
      FreePipe(pipe);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    m_pipes[m_pipeCount++] = pipe;
  }
  return status;
}

TransportPipe* USBTransport::NewPipe(const usb::PipeInformation& info, uint32_t interfaceNumber,
                                     uint32_t alternateSetting, const EndpointInfo& endpoint) {
  auto* pipe = kernel::PoolNew<TransportPipe>(kTransportPipeTag);
  if (pipe == nullptr) return nullptr;
  pipe->info = info;
  pipe->interfaceNumber = interfaceNumber;
  pipe->alternateSetting = alternateSetting;
  pipe->endpoint = endpoint;
  pipe->packetsPerMs = PacketsPerMillisecond(m_highSpeed, info.Interval);
  pipe->packetBytes = uint32_t(info.MaximumPacketSize) * pipe->packetsPerMs;
  pipe->groupCount = (endpoint.channels + kMaxGroupChannels - 1) / kMaxGroupChannels;
  if (pipe->groupCount == 0) pipe->groupCount = 1;
  pipe->lastCompletedSlot = -1;
  pipe->references.store(1);  // the list's
  return pipe;
}

void USBTransport::FreePipe(TransportPipe* pipe) {
  FreeBuffers(pipe->buffers);
  kernel::PoolDelete(pipe, kTransportPipeTag);
}

void USBTransport::DropPipeReference(TransportPipe* pipe) {
  if (pipe->references.fetch_sub(1) == 1) FreePipe(pipe);
}

void USBTransport::ReleaseFromList(TransportPipe* pipe) {
  m_pipeListLock.AssertHeld();
  // Only the list's reference left: no request points at the buffers any more. (References
  // only ever drop once the pipe is off the list, so the answer cannot go stale.)
  if (pipe->references.load() == 1) CacheOrFreeBuffers(*pipe);
  DropPipeReference(pipe);
}

void USBTransport::ReleaseAllPipes() {
  kernel::SpinLockGuard guard(m_pipeListLock);
  for (uint32_t i = 0; i < m_pipeCount; ++i) ReleaseFromList(std::exchange(m_pipes[i], nullptr));
  m_pipeCount = 0;
}

void USBTransport::ReleaseInterfacePipes(uint32_t interfaceNumber) {
  m_pipeListLock.AssertHeld();
  uint32_t kept = 0;
  for (uint32_t i = 0; i < m_pipeCount; ++i) {
    TransportPipe* pipe = m_pipes[i];
    if (pipe->interfaceNumber == interfaceNumber) {
      ReleaseFromList(pipe);
    } else {
      m_pipes[kept++] = pipe;
    }
  }
  for (uint32_t i = kept; i < m_pipeCount; ++i) m_pipes[i] = nullptr;
  m_pipeCount = kept;
}

bool USBTransport::GiveBuffers(TransportPipe& pipe, uint32_t count, uint32_t bytes) {
  m_pipeListLock.AssertHeld();
  // A set cached for this endpoint at this setting is taken over; sets of the interface at
  // other settings are of no further use.
  for (CachedBuffers& cached : m_bufferCache) {
    if (!cached.used || cached.interfaceNumber != pipe.interfaceNumber) continue;
    if (cached.alternateSetting == pipe.alternateSetting &&
        cached.endpointAddress == pipe.info.EndpointAddress && cached.buffers.count == count &&
        cached.buffers.bytes == bytes) {
      continue;
    }
    FreeBuffers(cached.buffers);
    cached.used = false;
  }
  for (CachedBuffers& cached : m_bufferCache) {
    if (cached.used && cached.interfaceNumber == pipe.interfaceNumber &&
        cached.alternateSetting == pipe.alternateSetting &&
        cached.endpointAddress == pipe.info.EndpointAddress) {
      pipe.buffers = cached.buffers;
      cached = {};
      return true;
    }
  }
  pipe.buffers.count = count;
  pipe.buffers.bytes = bytes;
  for (uint32_t i = 0; i < count; ++i) {
    pipe.buffers.buffers[i] = static_cast<uint8_t*>(kernel::AllocatePool(bytes, kTransportDataTag));
    if (pipe.buffers.buffers[i] == nullptr) {
      FreeBuffers(pipe.buffers);
      return false;
    }
  }
  return true;
}

void USBTransport::CacheOrFreeBuffers(TransportPipe& pipe) {
  m_pipeListLock.AssertHeld();
  if (pipe.buffers.count == 0) return;
  for (CachedBuffers& cached : m_bufferCache) {
    if (cached.used) continue;
    cached.used = true;
    cached.interfaceNumber = pipe.interfaceNumber;
    cached.alternateSetting = pipe.alternateSetting;
    cached.endpointAddress = pipe.info.EndpointAddress;
    cached.buffers = pipe.buffers;
    pipe.buffers = {};
    return;
  }
  FreeBuffers(pipe.buffers);
}

void USBTransport::FreeBuffers(PipeBuffers& buffers) {
  for (uint32_t i = 0; i < buffers.count; ++i) {
    kernel::FreePool(std::exchange(buffers.buffers[i], nullptr), kTransportDataTag);
  }
  buffers = {};
}

void USBTransport::FreeBufferCache() {
  kernel::SpinLockGuard guard(m_pipeListLock);
  for (CachedBuffers& cached : m_bufferCache) {
    if (cached.used) FreeBuffers(cached.buffers);
    cached = {};
  }
}

void USBTransport::SetStreamingSettings(const StreamingSettings& settings) {
  m_resumableRate = 0;
  m_settings = settings;
  if (!m_highSpeed) m_endpointRateControl = ComputeEndpointRateControl();
}

bool USBTransport::ComputeEndpointRateControl() const {
  for (uint32_t number = 0; number < kStreamingInterfaceSlots; ++number) {
    const uint8_t setting = m_settings.alternateSetting[number];
    if (setting == 0) continue;
    const uint8_t* descriptor = FindInterfaceDescriptor(uint8_t(number), setting);
    if (descriptor == nullptr) return true;
    for (uint32_t k = 0; k < descriptor[4]; ++k) {
      EndpointInfo endpoint = {};
      if (!NT_SUCCESS(GetEndpointInfo(descriptor, k, endpoint))) continue;
      if (endpoint.audioData && endpoint.rateCount > 1 && (endpoint.csAttributes & 1) != 0) {
        return true;
      }
    }
  }
  return false;
}

NTSTATUS USBTransport::SelectStreamingInterfaces(bool active) {
  kernel::AssertIrqlPassive("USBTransport::SelectStreamingInterfaces");
  // Selecting stops at the first interface that fails; switching off goes on past one, so
  // that the others do not keep their bus time. Either reports the first failure.
  NTSTATUS status = STATUS_SUCCESS;
  for (uint32_t number = 0; number < kStreamingInterfaceSlots; ++number) {
    const uint8_t setting = m_settings.alternateSetting[number];
    if (setting == 0) continue;
    const NTSTATUS selected = SelectInterface(uint8_t(number), active ? setting : 0);
    if (NT_SUCCESS(status)) status = selected;
    if (active && !NT_SUCCESS(status)) break;
  }
  m_interfacesSelected = active && NT_SUCCESS(status);
  return status;
}

// The walk from an interface descriptor to the next one: the interface itself gives the
// roles its class implies, endpoint k its direction and data or feedback role, the
// class-specific interface descriptors the format and the MIDI jacks, and the class-specific
// endpoint descriptor right after endpoint k its attributes. Every field is read only when
// it lies inside its descriptor and the descriptor inside the set.
//
// Which IN endpoint of a streaming setting is a feedback endpoint: a class 2 setting
// (interface protocol 2.0) says so in the endpoint's usage bits; class 1 leaves those bits 0
// whatever the device's bcdUSB, and its render data endpoint names its synchronisation
// endpoint in bSynchAddress. So in a class 1 setting an IN endpoint is the feedback
// endpoint when an OUT endpoint of the setting names it, or, without such a name, when the
// setting also renders (has an OUT endpoint), as the descriptor parser takes it.
NTSTATUS USBTransport::ParseEndpointInfo(std::span<const uint8_t> configuration,
                                         uint32_t interfaceOffset, uint32_t k,
                                         EndpointInfo& info) {
  info = {};
  const DescriptorSet set = DescriptorSet::Of(configuration);
  uint32_t offset = interfaceOffset;
  const uint8_t* d = set.At(offset);
  if (d == nullptr || d[0] < sizeof(usb::InterfaceDescriptor) ||
      d[1] != USB_INTERFACE_DESCRIPTOR_TYPE) {
    return STATUS_UNSUCCESSFUL;
  }
  const uint8_t interfaceClass = d[5];
  const uint8_t kind = d[6];
  const bool class2 = d[7] == USB_AUDIO_PROTOCOL_IP_VERSION_02_00;
  if (interfaceClass == kClassHid) {
    info.status = true;
  } else if (interfaceClass != USB_DEVICE_CLASS_AUDIO && interfaceClass != USB_DEVICE_CLASS_VENDOR_SPECIFIC) {
    return STATUS_UNSUCCESSFUL;
  }
  const bool midiInterface = interfaceClass != kClassHid && kind == USB_AUDIO_SUBCLASS_MIDISTREAMING;
  const bool streamingInterface = interfaceClass != kClassHid && kind == USB_AUDIO_SUBCLASS_AUDIOSTREAMING;

  // The class 1 setting's OUT endpoints, and the synchronisation endpoint they name.
  bool renders = false;
  uint8_t synchAddress = 0;
  if (streamingInterface && !class2) {
    for (uint32_t at = offset + d[0]; const uint8_t* e = set.At(at); at += e[0]) {
      if (e[1] == USB_INTERFACE_DESCRIPTOR_TYPE) break;
      if (e[1] != USB_ENDPOINT_DESCRIPTOR_TYPE || e[0] < sizeof(usb::EndpointDescriptor)) continue;
      if ((e[2] & USB_ENDPOINT_DIRECTION_IN) != 0) continue;
      renders = true;
      if (e[0] >= 9 && e[8] != 0) synchAddress = e[8];
    }
  }

  uint8_t inJacks[kMaxEndpointJacks] = {}, outJacks[kMaxEndpointJacks] = {};
  uint32_t inJackCount = 0, outJackCount = 0;
  uint32_t endpointIndex = 0;
  bool found = false;
  bool afterEndpointK = false;  // the descriptor just before was endpoint k
  uint16_t maxPacket = 0;

  for (offset += d[0]; (d = set.At(offset)) != nullptr; offset += d[0]) {
    const uint8_t length = d[0];
    const uint8_t type = d[1];
    const bool justAfterK = afterEndpointK;
    afterEndpointK = false;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;

    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(usb::EndpointDescriptor)) {
      if (endpointIndex++ != k) continue;
      found = true;
      afterEndpointK = true;
      const uint8_t address = d[2];
      const uint8_t attributes = d[3];
      maxPacket = usb::ReadLe16(d + 4);
      if (address & USB_ENDPOINT_DIRECTION_IN) {
        info.capture = true;
        if (streamingInterface) {
          const bool feedback =
              class2 ? (attributes & USB_ENDPOINT_USAGE_MASK) == USB_ENDPOINT_USAGE_FEEDBACK
                     : (synchAddress != 0 ? synchAddress == address : renders);
          (feedback ? info.feedback : info.audioData) = true;
        }
      } else {
        info.render = true;
        if (streamingInterface) info.audioData = true;
      }
      continue;
    }

    if (type == USB_CS_ENDPOINT_DESCRIPTOR_TYPE) {
      if (justAfterK && length >= 4) info.csAttributes = d[3];
      continue;
    }

    if (type != USB_CS_INTERFACE_DESCRIPTOR_TYPE || length < 3) continue;
    const uint8_t subtype = d[2];
    if (streamingInterface) {
      if (subtype == USB_AUDIO_AS_GENERAL) {
        if (length >= 4) info.terminalLink = d[3];
        if (length == 16) info.channels = d[10];
      } else if (subtype == USB_AUDIO_AS_FORMAT_TYPE && length >= 4) {
        const uint8_t formatType = d[3];
        if (length == 6 && formatType == 1) {
          info.bytesPerSample = d[4];
          info.bitResolution = d[5];
        } else if (length >= 8 && (formatType == 1 || formatType == 3 || formatType == 15)) {
          info.channels = d[4];
          info.bytesPerSample = d[5];
          info.bitResolution = d[6];
          info.rateCount = d[7];
          const uint32_t listed = info.rateCount == 0 ? 2 : info.rateCount;
          for (uint32_t r = 0; r < listed && r < kMaxEndpointRates && 8 + 3 * r + 3 <= length;
               ++r) {
            info.rates[r] = usb::ReadLe24(d + 8 + 3 * r);
          }
        }
      }
    } else if (midiInterface) {
      if (subtype == USB_MIDI_IN_JACK && length >= 6) {
        if (inJackCount < kMaxEndpointJacks) inJacks[inJackCount++] = d[5];
      } else if (subtype == USB_MIDI_OUT_JACK && length >= 7) {
        // iJack follows the bNrInputPins source pairs.
        const uint32_t at = 6 + 2 * uint32_t(d[5]);
        if (at < length && outJackCount < kMaxEndpointJacks) outJacks[outJackCount++] = d[at];
      }
    } else if (interfaceClass != kClassHid) {
      return STATUS_UNSUCCESSFUL;
    }
  }
  if (!found) return STATUS_UNSUCCESSFUL;

  // A MIDI endpoint must hold at least one 4-byte event packet.
  if (midiInterface) info.midi = usb::EndpointBytesPerInterval(maxPacket) >= 4;
  if (info.capture) {
    info.jackCount = inJackCount;
    memcpy(info.jackStrings, inJacks, sizeof inJacks);
  } else {
    info.jackCount = outJackCount;
    memcpy(info.jackStrings, outJacks, sizeof outJacks);
  }
  return STATUS_SUCCESS;
}

NTSTATUS USBTransport::GetEndpointInfo(const uint8_t* interfaceDescriptor, uint32_t k,
                                       EndpointInfo& info) const {
  const std::span<const uint8_t> configuration = KeptConfiguration(m_configurationIndex);
  if (configuration.empty() || interfaceDescriptor < configuration.data() ||
      interfaceDescriptor >= configuration.data() + configuration.size()) {
    info = {};
    return STATUS_UNSUCCESSFUL;
  }
  return ParseEndpointInfo(configuration, uint32_t(interfaceDescriptor - configuration.data()), k,
                           info);
}

std::span<const uint8_t> USBTransport::KeptConfiguration(uint32_t index) const {
  if (index >= m_configurationCount) return {};
  return {m_configurations[index], usb::ReadLe16(m_configurations[index] + 2)};
}

// The UAC2 clock entities of the first Audio Control interface of protocol 2.0: the first
// clock source (id, and whether it is internal and fixed) and the first clock selector, read
// inside the class-specific block that the interface's header spans.
USBTransport::ClockEntities USBTransport::ParseClockEntities(
    std::span<const uint8_t> configuration) {
  ClockEntities entities = {};
  const DescriptorSet set = DescriptorSet::Of(configuration);
  uint32_t offset = sizeof(usb::ConfigurationDescriptor);
  const uint8_t* control = nullptr;
  for (const uint8_t* d; (d = set.At(offset)) != nullptr; offset += d[0]) {
    if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= sizeof(usb::InterfaceDescriptor) &&
        d[5] == USB_DEVICE_CLASS_AUDIO && d[6] == USB_AUDIO_SUBCLASS_AUDIOCONTROL && d[7] == USB_AUDIO_PROTOCOL_IP_VERSION_02_00) {
      control = d;
      break;
    }
  }
  if (control == nullptr) return entities;
  const uint32_t headerOffset = offset + control[0];
  const uint8_t* header = set.At(headerOffset);
  if (header == nullptr || header[1] != USB_CS_INTERFACE_DESCRIPTOR_TYPE || header[0] < 8 ||
      header[2] != USB_AUDIO_AC_HEADER) {
    return entities;
  }
  const uint32_t blockEnd = headerOffset + usb::ReadLe16(header + 6);
  if (blockEnd > set.total) return entities;
  bool haveSource = false, haveSelector = false;
  for (uint32_t at = headerOffset + header[0]; at < blockEnd;) {
    const uint8_t* d = set.At(at);
    if (d == nullptr || at + d[0] > blockEnd) break;
    if (d[1] == USB_CS_INTERFACE_DESCRIPTOR_TYPE && d[0] >= 3) {
      if (!haveSource && d[2] == USB_AUDIO_AC_CLOCK_SOURCE && d[0] >= 8) {
        haveSource = true;
        entities.sourceId = d[3];
        entities.internalFixed = (d[4] & 3) == 1;
      } else if (!haveSelector && d[2] == USB_AUDIO_AC_CLOCK_SELECTOR && d[0] >= 5) {
        haveSelector = true;
        entities.selectorId = d[3];
      }
    }
    at += d[0];
  }
  return entities;
}

void USBTransport::FindClockEntities() {
  const ClockEntities entities =
      m_highSpeed ? ParseClockEntities(KeptConfiguration(m_configurationIndex)) : ClockEntities{};
  m_clockSourceId = entities.sourceId;
  m_clockInternalFixed = entities.internalFixed;
  m_clockSelectorId = entities.selectorId;
}

// =============================================================================================
// Synchronous requests
// =============================================================================================

int64_t USBTransport::Now100ns() {
  int64_t frequency = 0;
  const int64_t counter = kernel::QueryPerformanceCounter(&frequency);
  return int64_t(kernel::CountsTo100ns(uint64_t(counter), uint64_t(frequency)));
}

NTSTATUS USBTransport::CallLowerDriver(kernel::Irp* irp, bool pace) {
  kernel::KMutexGuard guard(m_mutex);
  if (pace) PaceBehindMasterCompletion();
  return kernel::CallDriver(Lower(), irp);
}

// Requests sent while the rings stream go out right after a master completion, when the
// bus has the most room before the next one. The threshold is signed: with one packet per
// request it is negative, so a request always waits (at most 15 ms) for the next completion.
void USBTransport::PaceBehindMasterCompletion() {
  if (!m_highSpeed || !m_streaming.load() || kernel::CurrentIrql() != PASSIVE_LEVEL) return;
  const int64_t thresholdMs = PacingThresholdMs(m_geometry.packetsPerRequest);
  if (thresholdMs < 0 ||
      Now100ns() - m_lastMasterCompletion100ns.load() > thresholdMs * kernel::kHundredNsPerMillisecond) {
    // Announced before the clear, so every completion that comes after it sets the event; one
    // that raced the announcement and set nothing only makes this wait last to the next one.
    m_completionWaiters.fetch_add(1);
    m_completionEvent.Clear();
    int64_t timeout = kPacingTimeout;
    (void)m_completionEvent.Wait(&timeout);
    m_completionWaiters.fetch_sub(1);
  }
}

// Sends an IRP whose next stack location is set up, under one remove-lock acquisition, and
// waits for it (timeout null: as long as it takes; otherwise a request still pending then is
// cancelled, waited for, and reported as STATUS_IO_TIMEOUT). Frees the IRP.
NTSTATUS USBTransport::SendAndWait(kernel::Irp* irp, bool pace, const int64_t* timeout) {
  kernel::Event done(kernel::NotificationEvent, false);
  kernel::SetCompletionRoutine(irp, &SignalEvent, &done, true, true, true);
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  {
    RemoveLockHold hold(m_owner);
    if (hold.Held()) {
      status = CallLowerDriver(irp, pace);
      if (status == STATUS_PENDING && done.Wait(timeout) == STATUS_TIMEOUT) {
        kernel::CancelIrp(irp);
        (void)done.Wait();
        status = STATUS_IO_TIMEOUT;
      } else {
        status = irp->IoStatus.Status;
      }
    }
  }
  kernel::FreeIrp(irp);
  return status;
}

void USBTransport::SetInternalRequest(kernel::Irp* irp, uint32_t ioControlCode, void* argument1) {
  kernel::IoStackLocation* next = kernel::GetNextIrpStackLocation(irp);
  next->MajorFunction = kernel::IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  next->Parameters.Others.Argument1 = argument1;
}

NTSTATUS USBTransport::SubmitUrb(usb::Urb* urb) {
  kernel::AssertIrqlPassive("USBTransport::SubmitUrb");
  kernel::Irp* irp = AllocateIrpFor(Lower());
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  SetInternalRequest(irp, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
  const int64_t timeout = kSyncTimeout;
  return SendAndWait(irp, true, &timeout);
}

NTSTATUS USBTransport::SendIoctl(uint32_t ioControlCode, void* argument1) {
  kernel::AssertIrqlPassive("USBTransport::SendIoctl");
  kernel::Irp* irp = AllocateIrpFor(Lower());
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  SetInternalRequest(irp, ioControlCode, argument1);
  return SendAndWait(irp, false, nullptr);
}

NTSTATUS USBTransport::PipeRequest(uint16_t function, usb::PipeHandle pipe) {
  UrbBlock urb(kPipeUrbBytes);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  usb::BuildPipeRequest(*urb.Get(), function, pipe);
  return SubmitUrb(urb.Get());
}

NTSTATUS USBTransport::ResetPipe(usb::PipeHandle pipe) {
  return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL, pipe);
}

NTSTATUS USBTransport::AbortPipe(usb::PipeHandle pipe) {
  return PipeRequest(URB_FUNCTION_ABORT_PIPE, pipe);
}

NTSTATUS USBTransport::ResetPort() { return SendIoctl(IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr); }

NTSTATUS USBTransport::GetTopologyAddress(usb::TopologyAddress* address) {
  if (address == nullptr) return STATUS_INVALID_PARAMETER;
  return SendIoctl(IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, address);
}

NTSTATUS USBTransport::SendRequestAndReset(bool reset, uint16_t value, uint16_t index,
                                           bool vendor) {
  NTSTATUS status = VendorOrClassRequest(URB_FUNCTION_CLASS_INTERFACE, 0, vendor ? 0xF2 : 0,
                                         value, (index & 0x8000) ? 4 : index, nullptr, 0,
                                         nullptr);
  if (NT_SUCCESS(status) && reset) {
    for (int i = 0; i < 3; ++i) status = ResetPort();
  }
  return status;
}

NTSTATUS USBTransport::VendorOrClassRequest(uint16_t function, uint32_t transferFlags,
                                            uint8_t request, uint16_t value, uint16_t index,
                                            void* buffer, uint32_t length,
                                            uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  if (length > 0xFFFF || (buffer == nullptr && length != 0)) return STATUS_INVALID_PARAMETER;
  UrbBlock urb(kControlUrbBytes);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  usb::BuildVendorOrClassRequest(*urb.Get(), function, kControlUrbBytes, transferFlags, request,
                                 value, index, buffer, length);
  kernel::KMutexGuard guard(m_mutex);
  const NTSTATUS status = SubmitUrb(urb.Get());
  if (NT_SUCCESS(status) && transferred != nullptr) {
    *transferred = urb.Get()->UrbControlVendorClassRequest.TransferBufferLength;
  }
  return status;
}

NTSTATUS USBTransport::ClassRequestFromSetup(uint32_t transferFlags,
                                             const ClassRequestSetup* setup, void* buffer,
                                             uint32_t* transferred) {
  if (transferred != nullptr) *transferred = 0;
  if (setup == nullptr || buffer == nullptr) return STATUS_INVALID_PARAMETER;
  return VendorOrClassRequest(URB_FUNCTION_CLASS_INTERFACE, transferFlags, setup->bRequest,
                              setup->wValue, setup->wIndex, buffer, setup->length, transferred);
}

NTSTATUS USBTransport::ClassInterfaceRequest(bool out, uint8_t request, uint16_t value,
                                             uint16_t index, void* buffer, uint32_t length,
                                             uint32_t* transferred) {
  const uint32_t flags = out ? 0 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
  return VendorOrClassRequest(URB_FUNCTION_CLASS_INTERFACE, flags, request, value, index, buffer,
                              length, transferred);
}

NTSTATUS USBTransport::ClockRequest(uint16_t value, uint16_t index, void* buffer,
                                    uint32_t length, bool set, uint8_t requestCode) {
  return ClassInterfaceRequest(set, uint8_t(2 * requestCode + 1), value, index, buffer, length);
}

NTSTATUS USBTransport::GetRange(uint16_t value, uint16_t index, void* buffer, uint32_t* length) {
  if (length == nullptr) return STATUS_INVALID_PARAMETER;
  uint32_t transferred = 0;
  const NTSTATUS status = VendorOrClassRequest(
      URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 2, value,
      index, buffer, *length, &transferred);
  *length = NT_SUCCESS(status) ? transferred : 0;
  return status;
}

NTSTATUS USBTransport::EndpointSamplingFrequency(const TransportPipe* pipe, uint8_t* rate3,
                                                 bool set) {
  if (pipe == nullptr || rate3 == nullptr) return STATUS_INVALID_PARAMETER;
  return VendorOrClassRequest(URB_FUNCTION_CLASS_ENDPOINT,
                              set ? 0 : USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                              set ? 0x01 : 0x81, kSamplingFrequencyControl,
                              pipe->info.EndpointAddress, rate3, 3, nullptr);
}

NTSTATUS USBTransport::SetRateUac1(uint32_t rateHz, bool force) {
  kernel::AssertIrqlPassive("USBTransport::SetRateUac1");
  if (rateHz == m_nominalRate && !force) return STATUS_SUCCESS;
  m_resumableRate = 0;  // the device was asked for a rate: the next start warms up
  NTSTATUS status = STATUS_SUCCESS;
  if (m_endpointRateControl) {
    const bool wasSelected = m_interfacesSelected;
    if (!wasSelected) status = SelectStreamingInterfaces(true);
    if (NT_SUCCESS(status)) {
      // Every data pipe has its own sampling frequency, render pipes first: a direction may
      // stream on several interfaces.
      TransportPipe* pipes[kMaxTransportPipes];
      uint32_t count = 0;
      {
        kernel::SpinLockGuard guard(m_pipeListLock);
        for (const bool render : {true, false}) {
          for (uint32_t i = 0; i < m_pipeCount; ++i) {
            const EndpointInfo& endpoint = m_pipes[i]->endpoint;
            if (endpoint.audioData && (render ? endpoint.render : endpoint.capture)) {
              pipes[count++] = m_pipes[i];
            }
          }
        }
      }
      if (count == 0) status = STATUS_UNSUCCESSFUL;
      for (const TransportPipe* pipe : std::span(pipes, count)) {
        if (pipe->endpoint.rateCount == 1 || (pipe->endpoint.csAttributes & 1) == 0) continue;
        uint8_t rate[3] = {uint8_t(rateHz), uint8_t(rateHz >> 8), uint8_t(rateHz >> 16)};
        const NTSTATUS sent = EndpointSamplingFrequency(pipe, rate, true);
        if (NT_SUCCESS(status)) status = sent;
      }
    }
    if (!wasSelected) {
      const NTSTATUS off = SelectStreamingInterfaces(false);
      if (NT_SUCCESS(status)) status = off;
    }
  }
  if (NT_SUCCESS(status)) {
    m_nominalRate = rateHz;
    kernel::SpinLockGuard guard(m_slotLock);
    m_rate.Reset(rateHz);
  }
  return status;
}

NTSTATUS USBTransport::SetClockRate(uint32_t rateHz, bool force) {
  kernel::AssertIrqlPassive("USBTransport::SetClockRate");
  if (rateHz == m_nominalRate && !force) return STATUS_SUCCESS;
  m_resumableRate = 0;  // the device was asked for a rate: the next start warms up
  NTSTATUS status = STATUS_SUCCESS;
  if (m_clockSourceId != 0 && !m_clockInternalFixed) {
    uint8_t rate[4] = {uint8_t(rateHz), uint8_t(rateHz >> 8), uint8_t(rateHz >> 16),
                       uint8_t(rateHz >> 24)};
    status = ClockRequest(kSamplingFrequencyControl, GetClockSourceRequestIndex(), rate, 4, true, 0);
  }
  if (NT_SUCCESS(status)) {
    m_nominalRate = rateHz;
    kernel::SpinLockGuard guard(m_slotLock);
    m_rate.Reset(rateHz);
  }
  return status;
}

NTSTATUS USBTransport::SelectClockInput(uint8_t pin) {
  if (m_clockSelectorId == 0 || pin == 0) return STATUS_SUCCESS;
  m_resumableRate = 0;
  return ClockRequest(kClockSelectorControl,
                      uint16_t(m_clockSelectorId << 8 | (m_audioControlInterface & 0xFF)), &pin, 1,
                      true, 0);
}

NTSTATUS USBTransport::GetClockRange(void* buffer, uint32_t* length) {
  if (m_clockSourceId == 0) return STATUS_UNSUCCESSFUL;
  return GetRange(kSamplingFrequencyControl, GetClockSourceRequestIndex(), buffer, length);
}

uint32_t USBTransport::GetMeasuredRate() const {
  kernel::SpinLockGuard guard(m_slotLock);
  return m_rate.measuredRateHz;
}

NTSTATUS USBTransport::GetCurrentFrame(uint32_t* frame) {
  if (frame == nullptr) return STATUS_INVALID_PARAMETER;
  if (kernel::CurrentIrql() != PASSIVE_LEVEL) {
    if (!m_haveBusInterface || m_busInterface.QueryBusTime == nullptr) return STATUS_UNSUCCESSFUL;
    return m_busInterface.QueryBusTime(m_busInterface.BusContext, frame);
  }
  UrbBlock urb(kFrameNumberUrbBytes);
  if (!urb) return STATUS_INSUFFICIENT_RESOURCES;
  usb::BuildGetCurrentFrameNumberRequest(*urb.Get());
  const NTSTATUS status = SubmitUrb(urb.Get());
  if (NT_SUCCESS(status)) *frame = urb.Get()->UrbGetCurrentFrameNumber.FrameNumber;
  return status;
}

NTSTATUS USBTransport::QueryStreamKinds(bool* hasAudio, bool* hasMidi) {
  if (hasAudio == nullptr || hasMidi == nullptr) return STATUS_INVALID_PARAMETER;
  *hasAudio = *hasMidi = false;
  {
    kernel::SpinLockGuard guard(m_pipeListLock);
    for (uint32_t i = 0; i < m_pipeCount; ++i) {
      *hasAudio |= m_pipes[i]->endpoint.audioData;
      *hasMidi |= m_pipes[i]->endpoint.midi;
    }
  }
  if (*hasAudio || m_interfacesSelected) return STATUS_SUCCESS;
  // Streaming pipes exist only while their settings are selected: look at the settings.
  for (uint32_t number = 0; number < kStreamingInterfaceSlots && !*hasAudio; ++number) {
    const uint8_t setting = m_settings.alternateSetting[number];
    if (setting == 0) continue;
    const uint8_t* descriptor = FindInterfaceDescriptor(uint8_t(number), setting);
    if (descriptor == nullptr) continue;
    for (uint32_t k = 0; k < descriptor[4]; ++k) {
      EndpointInfo endpoint = {};
      if (NT_SUCCESS(GetEndpointInfo(descriptor, k, endpoint)) && endpoint.audioData) {
        *hasAudio = true;
        break;
      }
    }
  }
  return STATUS_SUCCESS;
}

// =============================================================================================
// Pipe list
// =============================================================================================

bool USBTransport::NextPipe(PipeCursor& cursor) {
  kernel::SpinLockGuard guard(m_pipeListLock);
  if (cursor.index >= m_pipeCount) {
    cursor.pipe = nullptr;
    return false;
  }
  cursor.pipe = m_pipes[cursor.index++];
  return true;
}

uint32_t USBTransport::GetPipeCount() {
  kernel::SpinLockGuard guard(m_pipeListLock);
  return m_pipeCount;
}

TransportPipe* USBTransport::FindLast(bool (*match)(const TransportPipe&)) {
  kernel::SpinLockGuard guard(m_pipeListLock);
  for (uint32_t i = m_pipeCount; i-- > 0;) {
    if (match(*m_pipes[i])) return m_pipes[i];
  }
  return nullptr;
}

TransportPipe* USBTransport::FindCapturePipe() {
  return FindLast([](const TransportPipe& p) { return p.endpoint.audioData && p.endpoint.capture; });
}

TransportPipe* USBTransport::FindRenderPipe() {
  return FindLast([](const TransportPipe& p) { return p.endpoint.audioData && p.endpoint.render; });
}

TransportPipe* USBTransport::FindMasterPipe() {
  TransportPipe* capture = FindCapturePipe();
  return capture != nullptr ? capture : FindRenderPipe();
}

TransportPipe* USBTransport::FindFeedbackPipe() {
  return FindLast([](const TransportPipe& p) { return p.endpoint.feedback; });
}

// =============================================================================================
// MIDI and status pipes
// =============================================================================================

BulkTransfer* USBTransport::NewTransfer(TransportPipe& pipe) {
  auto* transfer = kernel::PoolNew<BulkTransfer>(kTransportObjectTag);
  if (transfer == nullptr) return nullptr;
  transfer->references.store(1);  // its owner's
  AddPipeReference(pipe);
  transfer->transport = this;
  transfer->pipe = &pipe;
  transfer->capacity = pipe.info.MaximumPacketSize;
  transfer->data =
      static_cast<uint8_t*>(kernel::AllocatePool(transfer->capacity, kTransportDataTag));
  transfer->urb = static_cast<usb::Urb*>(kernel::AllocatePool(kBulkUrbBytes, kTransportUrbTag));
  transfer->irp = AllocateIrpFor(Lower());
  if (transfer->data == nullptr || transfer->urb == nullptr || transfer->irp == nullptr) {
    FreeTransfer(transfer);
    return nullptr;
  }
  transfer->resubmitDpc.Initialize(&ResubmitReadDpc, transfer);
  return transfer;
}

void USBTransport::FreeTransfer(BulkTransfer* transfer) {
  if (transfer == nullptr) return;
  TransportPipe* pipe = transfer->pipe;
  kernel::FreeIrp(transfer->irp);
  kernel::FreePool(transfer->urb, kTransportUrbTag);
  kernel::FreePool(transfer->data, kTransportDataTag);
  kernel::PoolDelete(transfer, kTransportObjectTag);
  DropPipeReference(pipe);
}

void USBTransport::DropTransferReference(BulkTransfer* transfer) {
  if (transfer != nullptr && transfer->references.fetch_sub(1) == 1) FreeTransfer(transfer);
}

// Sends a MIDI OUT or raw transfer down under one remove-lock acquisition, which its
// completion gives back. Nothing of the transfer is touched after the call: the completion
// may have handed it on.
NTSTATUS USBTransport::SendTransfer(BulkTransfer* transfer, kernel::IoCompletionRoutine routine) {
  SetInternalRequest(transfer->irp, IOCTL_INTERNAL_USB_SUBMIT_URB, transfer->urb);
  kernel::SetCompletionRoutine(transfer->irp, routine, transfer, true, true, true);
  if (!m_owner.AcquireRemoveLock()) return STATUS_DELETE_PENDING;
  (void)kernel::CallDriver(Lower(), transfer->irp);  // the completion reports the outcome
  return STATUS_SUCCESS;
}

NTSTATUS USBTransport::SendMidiRaw(const uint8_t* bytes, uint32_t length) {
  TransportPipe* pipe =
      FindLast([](const TransportPipe& p) { return p.endpoint.status && p.endpoint.render; });
  if (pipe == nullptr) return STATUS_UNSUCCESSFUL;
  if (bytes == nullptr || length > pipe->info.MaximumPacketSize) return STATUS_INVALID_PARAMETER;
  BulkTransfer* transfer = NewTransfer(*pipe);
  if (transfer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memcpy(transfer->data, bytes, length);
  transfer->fill = length;
  usb::BuildBulkOrInterruptTransferRequest(*transfer->urb, kBulkUrbBytes, pipe->info.PipeHandle,
                                           transfer->data, length, USBD_TRANSFER_DIRECTION_OUT);
  pipe->midiPending.fetch_add(1);
  pipe->event.Clear();
  const NTSTATUS status = SendTransfer(transfer, &MidiOutComplete);
  if (!NT_SUCCESS(status)) {
    if (pipe->midiPending.fetch_sub(1) == 1) pipe->event.Set();
    DropTransferReference(transfer);
  }
  return status;
}

TransportPipe* USBTransport::MidiOutPipe() {
  return FindLast([](const TransportPipe& p) { return p.endpoint.midi && p.endpoint.render; });
}

BulkTransfer* USBTransport::TakeMidiOutTransfer(TransportPipe& pipe) {
  m_midiOutLock.AssertHeld();
  while (m_midiOutKeptCount != 0) {
    BulkTransfer* transfer = std::exchange(m_midiOutKept[--m_midiOutKeptCount], nullptr);
    if (transfer->pipe == &pipe && transfer->capacity == pipe.info.MaximumPacketSize) {
      kernel::ReuseIrp(transfer->irp, STATUS_SUCCESS);
      transfer->fill = 0;
      transfer->waiterOwns.store(false);
      transfer->done.Clear();
      return transfer;
    }
    DropTransferReference(transfer);  // made for a pipe of an earlier selection
  }
  return nullptr;
}

void USBTransport::RecycleMidiOut(BulkTransfer* transfer) {
  {
    kernel::SpinLockGuard guard(m_midiOutLock);
    if (m_midiOutProvided && m_midiOutKeptCount < kMidiOutTransfersKept) {
      m_midiOutKept[m_midiOutKeptCount++] = transfer;
      return;
    }
  }
  DropTransferReference(transfer);
}

NTSTATUS USBTransport::ProvideMidiOutTransfers() {
  kernel::AssertIrqlPassive("USBTransport::ProvideMidiOutTransfers");
  TransportPipe* pipe = MidiOutPipe();
  uint32_t ready = 0;
  {
    kernel::SpinLockGuard guard(m_midiOutLock);
    m_midiOutProvided = true;
    if (pipe == nullptr || pipe->info.MaximumPacketSize < 4) return STATUS_SUCCESS;
    // Transfers of an earlier pipe go; those of this one stay (the lock is dropped for each
    // allocation, so the kept list is counted again after it).
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_midiOutKeptCount; ++i) {
      BulkTransfer* transfer = m_midiOutKept[i];
      if (transfer->pipe == pipe && transfer->capacity == pipe->info.MaximumPacketSize) {
        m_midiOutKept[kept++] = transfer;
      } else {
        DropTransferReference(transfer);
      }
    }
    for (uint32_t i = kept; i < m_midiOutKeptCount; ++i) m_midiOutKept[i] = nullptr;
    m_midiOutKeptCount = kept;
    ready = kept + (m_midiOut != nullptr ? 1 : 0);
  }
  for (; ready < kMidiOutTransfersKept; ++ready) {
    BulkTransfer* transfer = NewTransfer(*pipe);
    if (transfer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    RecycleMidiOut(transfer);
  }
  return STATUS_SUCCESS;
}

void USBTransport::ReleaseMidiOutTransfers() {
  kernel::AssertIrqlPassive("USBTransport::ReleaseMidiOutTransfers");
  FreeMidiOutTransfers();
}

void USBTransport::FreeMidiOutTransfers() {
  kernel::SpinLockGuard guard(m_midiOutLock);
  m_midiOutProvided = false;
  BulkTransfer* filling = m_midiOut;
  SetFillingLocked(nullptr);
  DropTransferReference(filling);
  while (m_midiOutKeptCount != 0) {
    DropTransferReference(std::exchange(m_midiOutKept[--m_midiOutKeptCount], nullptr));
  }
}

NTSTATUS USBTransport::QueueMidiEvent(const MidiEventPacket& event, uint32_t cable) {
  if (cable > 15) return STATUS_INVALID_PARAMETER;
  BulkTransfer* full = nullptr;
  {
    kernel::SpinLockGuard guard(m_midiOutLock);
    if (m_midiOut == nullptr) {
      TransportPipe* pipe = MidiOutPipe();
      if (pipe == nullptr || pipe->info.MaximumPacketSize < 4) return STATUS_UNSUCCESSFUL;
      SetFillingLocked(TakeMidiOutTransfer(*pipe));
      if (m_midiOut == nullptr) return STATUS_INSUFFICIENT_RESOURCES;  // none ready
    }
    BulkTransfer& transfer = *m_midiOut;
    uint8_t* at = transfer.data + transfer.fill;
    at[0] = uint8_t(cable << 4 | (event.code & 0x0F));
    at[1] = event.bytes[0];
    at[2] = event.bytes[1];
    at[3] = event.bytes[2];
    transfer.fill += 4;
    // A full transfer leaves the filling slot with the event that filled it, so no other
    // caller packs past its end before it is sent.
    if (transfer.capacity - transfer.fill < 4) {
      full = m_midiOut;
      SetFillingLocked(nullptr);
    } else {
      m_midiOutHasEvents.store(true);
    }
  }
  if (full == nullptr) return STATUS_SUCCESS;
  const NTSTATUS status = SendMidiOut(full);
  return NT_SUCCESS(status) ? NTSTATUS(1) : status;
}

void USBTransport::SetFillingLocked(BulkTransfer* transfer) {
  m_midiOut = transfer;
  m_midiOutFilling.store(transfer != nullptr);
  m_midiOutHasEvents.store(transfer != nullptr && transfer->fill != 0);
}

bool USBTransport::ReadyForMidiEvent() {
  // A transfer is being filled on almost every tick (an empty one is kept across flushes):
  // that answer needs no lock. Another caller may still send it before this caller's event
  // goes in, as it could between a locked answer and the event; the event then takes a kept
  // transfer.
  if (m_midiOutFilling.load()) return true;
  kernel::SpinLockGuard guard(m_midiOutLock);
  if (m_midiOut != nullptr) return true;
  TransportPipe* pipe = MidiOutPipe();
  if (pipe == nullptr || pipe->info.MaximumPacketSize < 4) return true;
  SetFillingLocked(TakeMidiOutTransfer(*pipe));
  return m_midiOut != nullptr;
}

NTSTATUS USBTransport::FlushMidi() {
  // Nothing packed (no transfer, or an empty one): nothing to send, and the lock is not
  // taken. An empty transfer stays the one being filled: the engine's timer flushes every
  // millisecond, and handing it back to take it again at the next tick would reset its IRP
  // and event each time for nothing.
  if (!m_midiOutHasEvents.load()) return STATUS_SUCCESS;
  BulkTransfer* transfer;
  {
    kernel::SpinLockGuard guard(m_midiOutLock);
    if (m_midiOut == nullptr || m_midiOut->fill == 0) return STATUS_SUCCESS;
    transfer = m_midiOut;
    SetFillingLocked(nullptr);
  }
  return SendMidiOut(transfer);
}

NTSTATUS USBTransport::SendMidiOut(BulkTransfer* transfer) {
  if (transfer->fill == 0) {
    RecycleMidiOut(transfer);
    return STATUS_SUCCESS;
  }
  TransportPipe& pipe = *transfer->pipe;
  usb::BuildBulkOrInterruptTransferRequest(*transfer->urb, kBulkUrbBytes, pipe.info.PipeHandle,
                                           transfer->data, transfer->fill,
                                           USBD_TRANSFER_DIRECTION_OUT);
  // At PASSIVE_LEVEL the sender waits, so it keeps the transfer and puts it back; at
  // DISPATCH_LEVEL the completion does.
  const bool wait = kernel::CurrentIrql() == PASSIVE_LEVEL;
  transfer->waiterOwns.store(wait);
  transfer->midiOut = true;
  m_midiOutInFlight.fetch_add(1);
  if (pipe.midiPending.fetch_add(1) == 0) m_midiOutActivity100ns.store(Now100ns());
  pipe.event.Clear();
  NTSTATUS status = SendTransfer(transfer, &MidiOutComplete);
  if (!NT_SUCCESS(status)) {
    if (pipe.midiPending.fetch_sub(1) == 1) pipe.event.Set();
    m_midiOutInFlight.fetch_sub(1);
    RecycleMidiOut(transfer);
    return status;
  }
  if (!wait) return STATUS_SUCCESS;
  int64_t timeout = kMidiFlushTimeout;
  if (transfer->done.Wait(&timeout) == STATUS_TIMEOUT) {
    kernel::CancelIrp(transfer->irp);
    (void)transfer->done.Wait();
    status = STATUS_IO_TIMEOUT;
  } else {
    status = transfer->irp->IoStatus.Status;
  }
  RecycleMidiOut(transfer);
  return status;
}

// The transfer (and through it its pipe) is alive until it is handed on: to the waiting
// sender by its signal, or back to the kept transfers. The pipe's count goes first, while
// this completion still holds the transfer; the remove lock last.
NTSTATUS USBTransport::MidiOutComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto* transfer = static_cast<BulkTransfer*>(context);
  USBTransport* self = transfer->transport;
  TransportPipe& pipe = *transfer->pipe;
  const bool waiterOwns = transfer->waiterOwns.load();
  const NTSTATUS status = irp->IoStatus.Status;
  self->m_midiOutActivity100ns.store(Now100ns());
  if (NT_SUCCESS(status)) {
    self->m_midiOutCompleted.fetch_add(1);
  } else if (status != STATUS_CANCELLED && pipe.endpoint.midi) {
    // The bytes are lost; the pipe is likely halted. Its owner resets it.
    self->m_midiOutFailures.fetch_add(1);
    if (self->m_midiFaultCallback != nullptr) {
      self->m_midiFaultCallback(self->m_midiFaultContext, pipe.info.EndpointAddress, status);
    }
  }
  if (pipe.midiPending.fetch_sub(1) == 1) pipe.event.Set();
  if (transfer->midiOut) self->m_midiOutInFlight.fetch_sub(1);
  if (waiterOwns) {
    transfer->done.Set();  // the waiting sender puts it back
  } else {
    self->RecycleMidiOut(transfer);
  }
  self->m_owner.ReleaseRemoveLock();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

bool USBTransport::IsMidiOutStuck(int64_t now100ns, int64_t limit100ns) {
  if (GetMidiOutPending() == 0) return false;
  return now100ns - m_midiOutActivity100ns.load() > limit100ns;
}


// --- Read loops ------------------------------------------------------------------------------
//
// A read is in flight from its first submission to the completion (or resubmission) that ends
// its loop; the pipe's outstanding count says how many are. Each submission holds one
// remove-lock acquisition, given back by its completion after everything else, or carried
// to the DPC that sends the read again when it failed inside its own submission.

void USBTransport::SubmitRead(BulkTransfer* transfer, bool first) {
  TransportPipe& pipe = *transfer->pipe;
  // The loop's run flag is read under the stop lock, as the stop clears it before it cancels:
  // an IRP reset here goes out before the stop's cancel, or not at all.
  bool send;
  {
    kernel::SpinLockGuard guard(m_stopLock);
    send = pipe.reading.load();
    if (send) {
      if (!first) kernel::ReuseIrp(transfer->irp, STATUS_SUCCESS);
      memset(transfer->urb, 0, kBulkUrbBytes);
      usb::BuildBulkOrInterruptTransferRequest(*transfer->urb, kBulkUrbBytes, pipe.info.PipeHandle,
                                               transfer->data, transfer->capacity,
                                               USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
      SetInternalRequest(transfer->irp, IOCTL_INTERNAL_USB_SUBMIT_URB, transfer->urb);
      kernel::SetCompletionRoutine(transfer->irp, &ReadComplete, transfer, true, true, true);
      transfer->references.fetch_add(1);  // this call's
    }
  }
  if (!send) {
    RetireRead(transfer);
    return;
  }
  if (!m_owner.AcquireRemoveLock()) {
    RetireRead(transfer);
    DropTransferReference(transfer);
    return;
  }
  transfer->nesting.fetch_add(1);
  (void)kernel::CallDriver(Lower(), transfer->irp);  // the completion reports the outcome
  transfer->nesting.fetch_sub(1);
  DropTransferReference(transfer);
}

// A read that will not be sent again: it leaves the count, then gives up its flight's
// reference (which may free it, when its loop was stopped and gave it up meanwhile).
void USBTransport::RetireRead(BulkTransfer* transfer) {
  TransportPipe& pipe = *transfer->pipe;
  if (pipe.outstanding.fetch_sub(1) == 1) {
    pipe.event.Set();
    // The last read of a stopped loop: a start that found it busy is owed its loop.
    if (pipe.readsOwed.exchange(false) && m_midiFaultCallback != nullptr) {
      m_midiFaultCallback(m_midiFaultContext, pipe.info.EndpointAddress, STATUS_DEVICE_BUSY);
    }
  }
  DropTransferReference(transfer);
}

NTSTATUS USBTransport::ReadComplete(kernel::DeviceObject*, kernel::Irp* irp, void* context) {
  auto* transfer = static_cast<BulkTransfer*>(context);
  USBTransport* self = transfer->transport;
  TransportPipe& pipe = *transfer->pipe;
  const NTSTATUS status = irp->IoStatus.Status;

  // Data is handed over only from a successful read.
  if (NT_SUCCESS(status)) {
    pipe.readErrors.store(0);
    const uint32_t length = transfer->urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    const uint32_t received = length < transfer->capacity ? length : transfer->capacity;
    if (pipe.endpoint.midi) {
      if (self->m_midiCallback != nullptr) {
        self->m_midiCallback(self->m_midiContext, 0, transfer->data, received);
      }
    } else if (self->m_statusCallback != nullptr) {
      self->m_statusCallback(self->m_statusContext, transfer->data, received);
    }
  }

  const bool tooManyErrors =
      !NT_SUCCESS(status) && pipe.readErrors.fetch_add(1) + 1 >= kMaxConsecutiveReadErrors;
  const bool inSubmit = transfer->nesting.load() != 0;
  if (EndsReadLoop(status) || tooManyErrors || !pipe.reading.load()) {
    // A MIDI read loop that ends on an error while it should run (a halted pipe, the device
    // answering nothing but errors) is told to the owner, which resets the pipe.
    if (!NT_SUCCESS(status) && status != STATUS_CANCELLED && pipe.endpoint.midi &&
        pipe.reading.load() && self->m_midiFaultCallback != nullptr) {
      self->m_midiFaultCallback(self->m_midiFaultContext, pipe.info.EndpointAddress, status);
    }
    self->RetireRead(transfer);
  } else if (inSubmit) {
    // Completed inside its own submission: sending again from here would recurse once per
    // failure. A DPC sends it from outside, with this submission's remove-lock acquisition.
    transfer->resubmitDpc.Insert();
    return STATUS_MORE_PROCESSING_REQUIRED;
  } else {
    self->SubmitRead(transfer, false);
  }
  self->m_owner.ReleaseRemoveLock();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void USBTransport::ResubmitReadDpc(kernel::Dpc*, void* context, void*, void*) {
  auto* transfer = static_cast<BulkTransfer*>(context);
  USBTransport* self = transfer->transport;
  self->SubmitRead(transfer, false);
  self->m_owner.ReleaseRemoveLock();  // the acquisition of the read that failed
}

NTSTATUS USBTransport::StartReads(bool (*match)(const TransportPipe&), uint32_t readCount) {
  if (readCount > kMaxRingRequests) readCount = kMaxRingRequests;
  PipeCursor cursor;
  NTSTATUS status = STATUS_SUCCESS;
  while (NextPipe(cursor)) {
    TransportPipe& pipe = *cursor.pipe;
    if (!match(pipe) || !pipe.endpoint.capture || !pipe.IsBulkOrInterrupt()) continue;
    if (pipe.outstanding.load() != 0) {
      // Reads of an earlier loop that the bus still holds would be counted as this loop's.
      // A MIDI loop is owed: the last of them tells the owner, which starts MIDI again. Its
      // count is read again after the mark, so that a last read ending meanwhile is seen.
      if (pipe.endpoint.midi) pipe.readsOwed.store(true);
      if (!pipe.endpoint.midi || pipe.outstanding.load() != 0 || !pipe.readsOwed.exchange(false)) {
        status = STATUS_DEVICE_BUSY;
        continue;
      }
    }
    // Whatever the pipe still holds goes, and a halt (a stall) is cleared.
    (void)AbortPipe(pipe.info.PipeHandle);
    (void)ResetPipe(pipe.info.PipeHandle);
    pipe.readErrors.store(0);
    pipe.event.Clear();
    pipe.outstanding.fetch_add(1);  // held while the reads are set up
    pipe.reading.store(true);
    for (uint32_t i = 0; i < readCount && pipe.readCount < kMaxRingRequests; ++i) {
      BulkTransfer* transfer = NewTransfer(pipe);
      if (transfer == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        break;
      }
      pipe.reads[pipe.readCount++] = transfer;
      pipe.outstanding.fetch_add(1);
      transfer->references.fetch_add(1);  // the flight's
      SubmitRead(transfer, true);
    }
    if (pipe.outstanding.fetch_sub(1) == 1) pipe.event.Set();
  }
  return status;
}

void USBTransport::StopReads(bool (*match)(const TransportPipe&)) {
  PipeCursor cursor;
  while (NextPipe(cursor)) {
    TransportPipe& pipe = *cursor.pipe;
    if (!match(pipe) || !pipe.endpoint.capture || !pipe.IsBulkOrInterrupt()) continue;
    pipe.readsOwed.store(false);  // a stopped loop is owed nothing
    {
      kernel::SpinLockGuard guard(m_stopLock);
      pipe.reading.store(false);
    }
    for (uint32_t i = 0; i < pipe.readCount; ++i) {
      // A resubmission still queued will not run: that read ends here, with the remove-lock
      // acquisition it carried.
      if (pipe.reads[i]->resubmitDpc.Remove()) {
        RetireRead(pipe.reads[i]);
        m_owner.ReleaseRemoveLock();
      }
      (void)kernel::CancelIrp(pipe.reads[i]->irp);
    }
    if (!WaitForDrain(pipe)) {
      (void)AbortPipe(pipe.info.PipeHandle);
      (void)WaitForDrain(pipe);
    }
    kernel::FlushQueuedDpcs();  // a resubmission DPC that was already running
    // Reads the bus still holds are freed by the completions that end them.
    for (uint32_t i = 0; i < pipe.readCount; ++i) {
      DropTransferReference(std::exchange(pipe.reads[i], nullptr));
    }
    pipe.readCount = 0;
  }
}

namespace {
bool IsMidiPipe(const TransportPipe& pipe) { return pipe.endpoint.midi; }
bool IsStatusPipe(const TransportPipe& pipe) { return pipe.endpoint.status; }
}  // namespace

NTSTATUS USBTransport::StartMidiInput(MidiInputCallback callback, void* context) {
  kernel::AssertIrqlPassive("USBTransport::StartMidiInput");
  m_midiCallback = callback;
  m_midiContext = context;
  if (m_midiInputRunning) return STATUS_SUCCESS;
  const NTSTATUS status = StartReads(&IsMidiPipe, kMidiReadsPerPipe);
  PipeCursor cursor;
  while (NextPipe(cursor)) {
    TransportPipe& pipe = *cursor.pipe;
    if (pipe.endpoint.midi && pipe.endpoint.render && pipe.IsBulkOrInterrupt() &&
        pipe.midiPending.load() == 0) {
      (void)ResetPipe(pipe.info.PipeHandle);  // a halt (a stall) is cleared
      pipe.event.Set();
    }
  }
  int64_t settle = kMidiInputSettle;
  (void)kernel::DelayExecutionThread(settle);
  m_midiInputRunning = true;
  return status;
}

void USBTransport::DrainSends(bool (*match)(const TransportPipe&)) {
  PipeCursor cursor;
  while (NextPipe(cursor)) {
    TransportPipe& pipe = *cursor.pipe;
    if (!match(pipe) || !pipe.endpoint.render || !pipe.IsBulkOrInterrupt()) continue;
    if (pipe.midiPending.load() == 0) continue;
    int64_t timeout = kOutDrainTimeout;
    if (pipe.event.Wait(&timeout) == STATUS_TIMEOUT && pipe.midiPending.load() != 0) {
      (void)AbortPipe(pipe.info.PipeHandle);
      timeout = kOutDrainTimeout;
      (void)pipe.event.Wait(&timeout);
    }
  }
}

void USBTransport::StopMidiInput() {
  kernel::AssertIrqlPassive("USBTransport::StopMidiInput");
  if (!m_midiInputRunning) return;
  // MIDI OUT transfers still in flight get a second, then the pipe is aborted.
  DrainSends(&IsMidiPipe);
  StopReads(&IsMidiPipe);
  m_midiInputRunning = false;
}

NTSTATUS USBTransport::StartStatusInput(StatusInputCallback callback, void* context,
                                        uint32_t readCount) {
  kernel::AssertIrqlPassive("USBTransport::StartStatusInput");
  m_statusCallback = callback;
  m_statusContext = context;
  if (m_statusInputRunning) return STATUS_SUCCESS;
  const NTSTATUS status = StartReads(&IsStatusPipe, readCount);
  m_statusInputRunning = true;
  return status;
}

void USBTransport::StopStatusInput() {
  kernel::AssertIrqlPassive("USBTransport::StopStatusInput");
  if (!m_statusInputRunning) return;
  StopReads(&IsStatusPipe);
  m_statusInputRunning = false;
}

}  // namespace cadrel
