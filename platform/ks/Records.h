// Records.h: the Kernel Streaming records that cross the user/kernel boundary and the
// constants that go with them, in the platform's layouts (little-endian, the platform's
// packing), for 64-bit callers and, where a record holds a pointer or a handle, for 32-bit
// callers too (the ...32 records). Every layout is pinned by static_asserts on size and
// offsets. Values (flags, I/O control codes, states) are the platform's published ones.
// Names are our own; the platform's name is in the comment of each record.
// Leaves out: method requests, clock and allocator records, topology node records beyond
// KSNODEPROPERTY, the DirectSound buffer description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/DeviceObject.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/Status.h"

namespace ks {

using kernel::Guid;

// KSIDENTIFIER, and so KSPROPERTY, KSEVENT and KSMETHOD: a set, an item id and flags.
struct alignas(8) KsIdentifier {
  Guid Set;
  uint32_t Id;
  uint32_t Flags;
};
static_assert(sizeof(KsIdentifier) == 24);
using KsProperty = KsIdentifier;
using KsEvent = KsIdentifier;

// KSP_PIN: a property addressed to one pin type of a filter.
struct KsPinProperty {
  KsProperty Property;
  uint32_t PinId;
  uint32_t Reserved;
};
static_assert(sizeof(KsPinProperty) == 32);

// KSNODEPROPERTY: a property addressed to one topology node.
struct KsNodeProperty {
  KsProperty Property;
  uint32_t NodeId;
  uint32_t Reserved;
};
static_assert(sizeof(KsNodeProperty) == 32);

// KSMULTIPLE_ITEM: the header of a list answer (Size counts the header).
struct KsMultipleItem {
  uint32_t Size;
  uint32_t Count;
};
static_assert(sizeof(KsMultipleItem) == 8);

// KSPIN_CINSTANCES.
struct KsPinCInstances {
  uint32_t PossibleCount;
  uint32_t CurrentCount;
};
static_assert(sizeof(KsPinCInstances) == 8);

// KSTOPOLOGY_CONNECTION. KSFILTER_NODE (0xFFFFFFFF) as a node means the filter's own pins.
struct KsTopologyConnection {
  uint32_t FromNode;
  uint32_t FromNodePin;
  uint32_t ToNode;
  uint32_t ToNodePin;
};
static_assert(sizeof(KsTopologyConnection) == 16);
inline constexpr uint32_t KSFILTER_NODE = 0xFFFFFFFF;

// KSCOMPONENTID.
struct KsComponentId {
  Guid Manufacturer;
  Guid Product;
  Guid Component;
  Guid Name;
  uint32_t Version;
  uint32_t Revision;
};
static_assert(sizeof(KsComponentId) == 72);

// KSDATAFORMAT and KSDATARANGE (one layout): FormatSize counts the whole format, including
// whatever specifier-dependent record follows. 8-byte aligned, as the platform's union
// with a 64-bit member makes it.
struct alignas(8) KsDataFormat {
  uint32_t FormatSize;
  uint32_t Flags;
  uint32_t SampleSize;
  uint32_t Reserved;
  Guid MajorFormat;
  Guid SubFormat;
  Guid Specifier;
};
static_assert(sizeof(KsDataFormat) == 64);
using KsDataRange = KsDataFormat;
inline constexpr uint32_t KSDATAFORMAT_ATTRIBUTES = 0x2;  // attributes list follows

// KSDATARANGE_AUDIO.
struct KsDataRangeAudio {
  KsDataRange DataRange;
  uint32_t MaximumChannels;
  uint32_t MinimumBitsPerSample;
  uint32_t MaximumBitsPerSample;
  uint32_t MinimumSampleFrequency;
  uint32_t MaximumSampleFrequency;
};
static_assert(sizeof(KsDataRangeAudio) == 88);
static_assert(offsetof(KsDataRangeAudio, MaximumSampleFrequency) == 80);

#pragma pack(push, 1)
// WAVEFORMATEX (packed to 18 bytes).
struct WaveFormatEx {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};
// WAVEFORMATEXTENSIBLE: Samples is the valid bits per sample for PCM.
struct WaveFormatExtensible {
  WaveFormatEx Format;
  uint16_t Samples;
  uint32_t dwChannelMask;
  Guid SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
static_assert(sizeof(WaveFormatExtensible) == 40);
inline constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
inline constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// KSTIME: Time in units of Numerator/Denominator seconds x 10^-7.
struct KsTime {
  int64_t Time;
  uint32_t Numerator;
  uint32_t Denominator;
};
static_assert(sizeof(KsTime) == 16);

// KSSTREAM_HEADER as the driver sees it: Data is the frame's system address.
struct KsStreamHeader {
  uint32_t Size;
  uint32_t TypeSpecificFlags;
  KsTime PresentationTime;
  int64_t Duration;
  uint32_t FrameExtent;
  uint32_t DataUsed;
  void* Data;
  uint32_t OptionsFlags;
  uint32_t Reserved;
};
// The kernel's own view: only a 64-bit kernel host has it (a 32-bit client builds these
// records too, but never this one).
static_assert(sizeof(void*) != 8 || sizeof(KsStreamHeader) == 56);
static_assert(sizeof(void*) != 8 || offsetof(KsStreamHeader, Data) == 40);

// KSSTREAM_HEADER as a 64-bit caller writes it (Data a user address).
struct KsStreamHeader64 {
  uint32_t Size;
  uint32_t TypeSpecificFlags;
  KsTime PresentationTime;
  int64_t Duration;
  uint32_t FrameExtent;
  uint32_t DataUsed;
  uint64_t Data;
  uint32_t OptionsFlags;
  uint32_t Reserved;
};
static_assert(sizeof(KsStreamHeader64) == 56);
static_assert(offsetof(KsStreamHeader64, Data) == 40);

// KSSTREAM_HEADER as a 32-bit caller writes it: 4-byte alignment, a 32-bit Data, no
// trailing Reserved.
#pragma pack(push, 4)
struct KsStreamHeader32 {
  uint32_t Size;
  uint32_t TypeSpecificFlags;
  KsTime PresentationTime;
  int64_t Duration;
  uint32_t FrameExtent;
  uint32_t DataUsed;
  uint32_t Data;
  uint32_t OptionsFlags;
};
#pragma pack(pop)
static_assert(sizeof(KsStreamHeader32) == 48);
static_assert(offsetof(KsStreamHeader32, Data) == 40);
static_assert(offsetof(KsStreamHeader32, DataUsed) == offsetof(KsStreamHeader64, DataUsed));

inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
inline constexpr uint32_t KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

// The access rights a file is opened with, and the share modes.
inline constexpr uint32_t GENERIC_READ = 0x80000000;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;

// KSPIN_CONNECT as a 64-bit caller writes it; the KSDATAFORMAT follows it directly.
struct KsPinConnect {
  KsIdentifier Medium;
  KsIdentifier Interface;
  uint32_t PinId;
  alignas(8) uint64_t PinToHandle;  // 0: connect to no other pin (8-aligned in 32-bit builds too)
  uint32_t PriorityClass;
  uint32_t PrioritySubClass;
};
static_assert(sizeof(KsPinConnect) == 72);
static_assert(offsetof(KsPinConnect, PinToHandle) == 56);

// KSPIN_CONNECT as a 32-bit caller writes it.
struct KsPinConnect32 {
  KsIdentifier Medium;
  KsIdentifier Interface;
  uint32_t PinId;
  uint32_t PinToHandle;
  uint32_t PriorityClass;
  uint32_t PrioritySubClass;
};
static_assert(sizeof(KsPinConnect32) == 64);
static_assert(offsetof(KsPinConnect32, PinToHandle) == 52);
inline constexpr uint32_t KSPRIORITY_NORMAL = 0x40000000;

// KSEVENTDATA for event-handle notification, 64-bit (32 bytes) and 32-bit (16 bytes).
struct KsEventData {
  uint32_t NotificationType;
  alignas(8) uint64_t EventHandle;  // 8-aligned in 32-bit builds too
  uint64_t Reserved[2];
};
static_assert(sizeof(KsEventData) == 32);
static_assert(offsetof(KsEventData, EventHandle) == 8);
struct KsEventData32 {
  uint32_t NotificationType;
  uint32_t EventHandle;
  uint32_t Reserved[2];
};
static_assert(sizeof(KsEventData32) == 16);
inline constexpr uint32_t KSEVENTF_EVENT_HANDLE = 0x00000001;
inline constexpr uint32_t KSEVENTF_SEMAPHORE_HANDLE = 0x00000002;

// KSAUDIO_POSITION: byte offsets in the stream.
struct KsAudioPosition {
  uint64_t PlayOffset;
  uint64_t WriteOffset;
};
static_assert(sizeof(KsAudioPosition) == 16);

// KSSTATE.
enum class KsState : uint32_t { Stop = 0, Acquire = 1, Pause = 2, Run = 3 };

// KSPIN_DATAFLOW and KSPIN_COMMUNICATION.
enum class KsPinDataFlow : uint32_t { In = 1, Out = 2 };
enum class KsPinCommunication : uint32_t { None = 0, Sink = 1, Source = 2, Both = 3, Bridge = 4 };

// KSRESET (the IOCTL_KS_RESET_STATE argument).
enum class KsReset : uint32_t { Begin = 0, End = 1 };

// KS_FRAMING_ITEM and KSALLOCATOR_FRAMING_EX with one item.
struct KsFramingRange {
  uint32_t MinFrameSize;
  uint32_t MaxFrameSize;
  uint32_t Stepping;
};
struct KsFramingItem {
  Guid MemoryType;
  Guid BusType;
  uint32_t MemoryFlags;
  uint32_t BusFlags;
  uint32_t Flags;
  uint32_t Frames;
  uint32_t FileAlignment;
  uint32_t MemoryTypeWeight;
  KsFramingRange PhysicalRange;
  KsFramingRange FramingRange;
  uint32_t InPlaceWeight;
  uint32_t NotInPlaceWeight;
};
static_assert(sizeof(KsFramingItem) == 88);
struct KsAllocatorFramingEx {
  uint32_t CountItems;
  uint32_t PinFlags;
  uint32_t RatioNumerator;
  uint32_t RatioDenominator;
  uint32_t RatioConstantMargin;
  uint32_t PinWeight;
  KsFramingItem FramingItem[1];
};
static_assert(sizeof(KsAllocatorFramingEx) == 112);
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY = 0x00000004;
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE = 0x00000008;
inline constexpr uint32_t KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;

// Property, event and create flags.
inline constexpr uint32_t KSPROPERTY_TYPE_GET = 0x00000001;
inline constexpr uint32_t KSPROPERTY_TYPE_SET = 0x00000002;
inline constexpr uint32_t KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
inline constexpr uint32_t KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;
inline constexpr uint32_t KSEVENT_TYPE_ENABLE = 0x00000001;
inline constexpr uint32_t KSEVENT_TYPE_ONESHOT = 0x00000002;
inline constexpr uint32_t KSEVENT_TYPE_TOPOLOGY = 0x10000000;
inline constexpr uint32_t KSCREATE_ITEM_SECURITYCHANGED = 0x00000001;
inline constexpr uint32_t KSCREATE_ITEM_WILDCARD = 0x00000002;
inline constexpr uint32_t KSCREATE_ITEM_NOPARAMETERS = 0x00000004;
inline constexpr uint32_t KSCREATE_ITEM_FREEONSTOP = 0x00000008;
inline constexpr uint32_t KSDEVICE_DESCRIPTOR_VERSION = 0x100;
inline constexpr uint32_t KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

// Pin descriptor flags.
inline constexpr uint32_t KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
inline constexpr uint32_t KSPIN_FLAG_ASYNCHRONOUS_PROCESSING = 0x00000008;
inline constexpr uint32_t KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000010;
inline constexpr uint32_t KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL = 0x00000020;
inline constexpr uint32_t KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;

// Stream pointer states for the leading edge.
inline constexpr uint32_t KSSTREAM_POINTER_STATE_UNLOCKED = 0;
inline constexpr uint32_t KSSTREAM_POINTER_STATE_LOCKED = 1;

// The I/O control codes of Kernel Streaming objects (all METHOD_NEITHER).
inline constexpr uint32_t IOCTL_KS_PROPERTY =
    kernel::CtlCode(kernel::FILE_DEVICE_KS, 0x000, kernel::METHOD_NEITHER, kernel::FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_KS_ENABLE_EVENT =
    kernel::CtlCode(kernel::FILE_DEVICE_KS, 0x001, kernel::METHOD_NEITHER, kernel::FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_KS_DISABLE_EVENT =
    kernel::CtlCode(kernel::FILE_DEVICE_KS, 0x002, kernel::METHOD_NEITHER, kernel::FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_KS_METHOD =
    kernel::CtlCode(kernel::FILE_DEVICE_KS, 0x003, kernel::METHOD_NEITHER, kernel::FILE_ANY_ACCESS);
inline constexpr uint32_t IOCTL_KS_WRITE_STREAM = kernel::CtlCode(
    kernel::FILE_DEVICE_KS, 0x004, kernel::METHOD_NEITHER, kernel::FILE_WRITE_ACCESS);
inline constexpr uint32_t IOCTL_KS_READ_STREAM = kernel::CtlCode(
    kernel::FILE_DEVICE_KS, 0x005, kernel::METHOD_NEITHER, kernel::FILE_READ_ACCESS);
inline constexpr uint32_t IOCTL_KS_RESET_STATE =
    kernel::CtlCode(kernel::FILE_DEVICE_KS, 0x006, kernel::METHOD_NEITHER, kernel::FILE_ANY_ACCESS);
static_assert(IOCTL_KS_PROPERTY == 0x002F0003);
static_assert(IOCTL_KS_ENABLE_EVENT == 0x002F0007);
static_assert(IOCTL_KS_DISABLE_EVENT == 0x002F000B);
static_assert(IOCTL_KS_WRITE_STREAM == 0x002F8013);
static_assert(IOCTL_KS_READ_STREAM == 0x002F4017);
static_assert(IOCTL_KS_RESET_STATE == 0x002F001B);

// Item ids of the standard sets the layer answers itself.
enum KsPropertyPin : uint32_t {
  KSPROPERTY_PIN_CINSTANCES = 0,
  KSPROPERTY_PIN_CTYPES = 1,
  KSPROPERTY_PIN_DATAFLOW = 2,
  KSPROPERTY_PIN_DATARANGES = 3,
  KSPROPERTY_PIN_DATAINTERSECTION = 4,
  KSPROPERTY_PIN_INTERFACES = 5,
  KSPROPERTY_PIN_MEDIUMS = 6,
  KSPROPERTY_PIN_COMMUNICATION = 7,
  KSPROPERTY_PIN_GLOBALCINSTANCES = 8,
  KSPROPERTY_PIN_NECESSARYINSTANCES = 9,
  KSPROPERTY_PIN_PHYSICALCONNECTION = 10,
  KSPROPERTY_PIN_CATEGORY = 11,
  KSPROPERTY_PIN_NAME = 12,
  KSPROPERTY_PIN_CONSTRAINEDDATARANGES = 13,
  KSPROPERTY_PIN_PROPOSEDATAFORMAT = 14,
};
enum KsPropertyConnection : uint32_t {
  KSPROPERTY_CONNECTION_STATE = 0,
  KSPROPERTY_CONNECTION_PRIORITY = 1,
  KSPROPERTY_CONNECTION_DATAFORMAT = 2,
  KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3,
  KSPROPERTY_CONNECTION_PROPOSEDATAFORMAT = 4,
  KSPROPERTY_CONNECTION_ACQUIREORDERING = 5,
  KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6,
};
enum KsPropertyTopology : uint32_t {
  KSPROPERTY_TOPOLOGY_CATEGORIES = 0,
  KSPROPERTY_TOPOLOGY_NODES = 1,
  KSPROPERTY_TOPOLOGY_CONNECTIONS = 2,
  KSPROPERTY_TOPOLOGY_NAME = 3,
};
inline constexpr uint32_t KSPROPERTY_GENERAL_COMPONENTID = 0;
inline constexpr uint32_t KSEVENT_PINCAPS_FORMATCHANGE = 0;

// The name a pin is created under, relative to its filter (KSSTRING_Pin).
inline constexpr char16_t kPinCreateName[] = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";

// DEVICE_CAPABILITIES, as IRP_MN_QUERY_CAPABILITIES carries it.
struct DeviceCapabilities {
  uint16_t Size;
  uint16_t Version;
  uint32_t DeviceD1 : 1;
  uint32_t DeviceD2 : 1;
  uint32_t LockSupported : 1;
  uint32_t EjectSupported : 1;
  uint32_t Removable : 1;
  uint32_t DockDevice : 1;
  uint32_t UniqueID : 1;
  uint32_t SilentInstall : 1;
  uint32_t RawDeviceOK : 1;
  uint32_t SurpriseRemovalOK : 1;
  uint32_t WakeFromD0 : 1;
  uint32_t WakeFromD1 : 1;
  uint32_t WakeFromD2 : 1;
  uint32_t WakeFromD3 : 1;
  uint32_t HardwareDisabled : 1;
  uint32_t NonDynamic : 1;
  uint32_t WarmEjectSupported : 1;
  uint32_t NoDisplayInUI : 1;
  uint32_t Reserved1 : 1;
  uint32_t WakeFromInterrupt : 1;
  uint32_t SecureDevice : 1;
  uint32_t ChildOfVgaEnabledBridge : 1;
  uint32_t DecodeIoOnBoot : 1;
  uint32_t Reserved : 9;
  uint32_t Address;
  uint32_t UINumber;
  uint32_t DeviceState[7];
  uint32_t SystemWake;
  uint32_t DeviceWake;
  uint32_t D1Latency;
  uint32_t D2Latency;
  uint32_t D3Latency;
};
static_assert(sizeof(DeviceCapabilities) == 64);

// DEVICE_POWER_STATE.
enum class DevicePowerState : uint32_t { Unspecified = 0, D0 = 1, D1 = 2, D2 = 3, D3 = 4 };

}  // namespace ks
