// ControlFilterRecords.h: the wire format of the driver's control filter: the GUIDs of its
// four property sets and three event sets, the item ids, and every record a client sends or
// receives through them. The ASIO driver (64- and 32-bit builds) and the device-control
// library speak the same records, so this header depends on nothing but the platform's
// GUID and KSPROPERTY records.
//
// All records are little-endian. Offsets count from the start of the data buffer unless a
// record is a property (it then starts with the 24-byte KSPROPERTY). Where a 32-bit caller
// sends another layout (handles and user addresses of 4 bytes), the ...32 record is that
// layout; the driver widens handles by sign extension and addresses by zero extension.
// docs/control-filter.md lists each item with its sizes and what it answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Guid.h"
#include "platform/ks/Guids.h"
#include "platform/ks/Records.h"

namespace cadrel {

// ===== Sets ===================================================================================

// Device information and settings; also the event set of KSEVENT_DEVICECONTROL_CHANGED.
inline constexpr kernel::Guid KSPROPSETID_DeviceControl =
    ks::MakeGuid(0x55A8C0F3, 0x67A0, 0x4AF8, 0x9C, 0x0D, 0xEC, 0x86, 0xAE, 0x3F, 0x67, 0x89);
// Direct double-buffer streaming.
inline constexpr kernel::Guid KSPROPSETID_DirectStream =
    ks::MakeGuid(0xEC564D60, 0x879D, 0x44B9, 0x8A, 0xFF, 0x9B, 0x96, 0x56, 0xA8, 0x0B, 0x36);
// Raw class requests to the device; also the event set of KSEVENT_DEVICEPASSTHROUGH_CHANGED.
inline constexpr kernel::Guid KSPROPSETID_DevicePassthrough =
    ks::MakeGuid(0x3961234E, 0xB801, 0x4B28, 0x8F, 0xAA, 0x5B, 0xB5, 0xDC, 0x0E, 0xF6, 0x10);
// Direct access to the MIDI ports; also the event set of KSEVENT_DIRECTMIDI_CHANGED.
inline constexpr kernel::Guid KSPROPSETID_DirectMidi =
    ks::MakeGuid(0xA0634132, 0x2F7F, 0x4FDA, 0x93, 0xBA, 0xEA, 0x6D, 0x7D, 0x1B, 0xDD, 0x0D);

// The one event of each event set.
inline constexpr uint32_t KSEVENT_DEVICECONTROL_CHANGED = 0;
inline constexpr uint32_t KSEVENT_DEVICEPASSTHROUGH_CHANGED = 0;
inline constexpr uint32_t KSEVENT_DIRECTMIDI_CHANGED = 0;

// ===== Item ids ===============================================================================

enum DeviceControlProperty : uint32_t {
  KSPROPERTY_DEVICECONTROL_DESCRIPTION = 0,
  KSPROPERTY_DEVICECONTROL_VERSION = 1,
  KSPROPERTY_DEVICECONTROL_CLIENT_OPTION = 2,
  KSPROPERTY_DEVICECONTROL_SAMPLE_RATE = 4,
  KSPROPERTY_DEVICECONTROL_BUFFER_SIZE = 5,
  KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT = 7,
  KSPROPERTY_DEVICECONTROL_RELEASE_NOTIFICATION_EVENT = 8,
  KSPROPERTY_DEVICECONTROL_STREAMING = 9,
  KSPROPERTY_DEVICECONTROL_CLOCK_STATUS = 10,
  KSPROPERTY_DEVICECONTROL_MODEL_OPTION_11 = 11,
  KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION = 12,
  KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID = 13,
  KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO = 14,
  KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY = 15,
  KSPROPERTY_DEVICECONTROL_MODEL_OPTION_16 = 16,
  KSPROPERTY_DEVICECONTROL_MODEL_FLAG_17 = 17,
  KSPROPERTY_DEVICECONTROL_MODEL_FLAG_18 = 18,
  KSPROPERTY_DEVICECONTROL_MODEL_BLOCK_19 = 19,
  KSPROPERTY_DEVICECONTROL_MODEL_VALUE_20 = 20,
  KSPROPERTY_DEVICECONTROL_MIX_MATRIX = 21,
  KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS = 22,
  KSPROPERTY_DEVICECONTROL_RENDER_PEAKS = 23,
  KSPROPERTY_DEVICECONTROL_ENGINE_RUN = 24,
};

enum DirectStreamProperty : uint32_t {
  KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES = 0,
  KSPROPERTY_DIRECTSTREAM_RUNNING = 1,
  KSPROPERTY_DIRECTSTREAM_UNSUPPORTED_2 = 2,
  KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS = 3,
  KSPROPERTY_DIRECTSTREAM_OUTPUT_BUFFERS = 4,
  KSPROPERTY_DIRECTSTREAM_EVENTS = 5,
  KSPROPERTY_DIRECTSTREAM_RELEASE_EVENTS = 6,
  KSPROPERTY_DIRECTSTREAM_RELEASE_INPUT_BUFFERS = 7,
  KSPROPERTY_DIRECTSTREAM_RELEASE_OUTPUT_BUFFERS = 8,
  KSPROPERTY_DIRECTSTREAM_BUFFER_DONE = 9,
  KSPROPERTY_DIRECTSTREAM_START = 10,
  KSPROPERTY_DIRECTSTREAM_STOP = 11,
  KSPROPERTY_DIRECTSTREAM_STATUS = 12,
  KSPROPERTY_DIRECTSTREAM_WAIT_NOTIFICATION = 13,
  KSPROPERTY_DIRECTSTREAM_COMPLETE_NOTIFICATION = 14,
  KSPROPERTY_DIRECTSTREAM_POSITION = 15,
  KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO = 16,
  KSPROPERTY_DIRECTSTREAM_OUTPUT_CHANNEL_INFO = 17,
  KSPROPERTY_DIRECTSTREAM_TEST_SAMPLE_RATE = 18,
  KSPROPERTY_DIRECTSTREAM_LATENCIES = 19,
  KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES = 20,
};

enum DevicePassthroughProperty : uint32_t {
  KSPROPERTY_DEVICEPASSTHROUGH_REQUEST = 0,
};

enum DirectMidiProperty : uint32_t {
  KSPROPERTY_DIRECTMIDI_RENDER_PORT_COUNT = 0,
  KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_COUNT = 1,
  KSPROPERTY_DIRECTMIDI_EVENT = 2,
  KSPROPERTY_DIRECTMIDI_RELEASE_EVENT = 3,
  KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORT = 4,
  KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORT = 5,
  KSPROPERTY_DIRECTMIDI_CLOSE_RENDER_PORT = 6,
  KSPROPERTY_DIRECTMIDI_CLOSE_CAPTURE_PORT = 7,
  KSPROPERTY_DIRECTMIDI_CLOSE_ALL_PORTS = 8,
  KSPROPERTY_DIRECTMIDI_OPEN_RENDER_PORTS = 9,
  KSPROPERTY_DIRECTMIDI_OPEN_CAPTURE_PORTS = 10,
  KSPROPERTY_DIRECTMIDI_CAPTURE_DATA_READY = 11,
  KSPROPERTY_DIRECTMIDI_READ = 12,
  KSPROPERTY_DIRECTMIDI_WRITE = 13,
  KSPROPERTY_DIRECTMIDI_RENDER_PORT_NAME = 14,
  KSPROPERTY_DIRECTMIDI_CAPTURE_PORT_NAME = 15,
};

// ===== Property records =======================================================================

// Items addressed by an index (clock source id, rate entry, channel info, MIDI port names):
// the KSPROPERTY, then the index.
struct IndexedProperty {
  ks::KsProperty property;
  uint32_t index;
  uint32_t reserved;
};
static_assert(sizeof(IndexedProperty) == 32);
static_assert(offsetof(IndexedProperty, index) == 24);

// The property of a raw class request to an interface of the device. The 16 bytes from
// offset 24 are the request itself (PassthroughRequestFields of the engine).
struct PassthroughRequest {
  ks::KsProperty property;
  uint32_t tag;  // must be kPassthroughRequestTag
  uint8_t bRequest;
  uint8_t reserved1;
  uint16_t wValue;
  uint16_t wIndex;
  uint16_t reserved2;
  uint32_t transferBytes;  // at most the data buffer's length
  uint8_t reserved3[56];
};
static_assert(sizeof(PassthroughRequest) == 96);
static_assert(offsetof(PassthroughRequest, tag) == 24);
static_assert(offsetof(PassthroughRequest, bRequest) == 28);
static_assert(offsetof(PassthroughRequest, wValue) == 30);
static_assert(offsetof(PassthroughRequest, wIndex) == 32);
static_assert(offsetof(PassthroughRequest, transferBytes) == 36);
inline constexpr uint32_t kPassthroughRequestTag = 4096;
// Smallest data buffer of a passthrough request.
inline constexpr uint32_t kPassthroughMinimumData = 128;

// The property of a direct MIDI read. A 32-bit caller writes a 4-byte address at offset 32;
// the driver reads only those 4 bytes and zero-extends them.
struct DirectMidiReadRequest {
  ks::KsProperty property;
  uint32_t port;  // direct capture port number
  uint32_t reserved1;
  uint64_t bufferAddress;  // user address
  uint32_t bufferBytes;    // at most 4096 are used
  uint32_t reserved2;
};
static_assert(sizeof(DirectMidiReadRequest) == 48);
static_assert(offsetof(DirectMidiReadRequest, bufferAddress) == 32);
static_assert(offsetof(DirectMidiReadRequest, bufferBytes) == 40);

// ===== Data records ===========================================================================

// KSPROPERTY_DEVICECONTROL_DESCRIPTION.
inline constexpr uint32_t kDescriptionChannelKeys = 36;
inline constexpr uint32_t kDescriptionNameBytes = 32;
struct DeviceDescription {
  uint32_t inputChannels;   // capture channels of the current audio configuration
  uint32_t outputChannels;  // render channels
  uint32_t productId;       // idProduct
  uint32_t one;             // always 1
  uint32_t defaultBufferFrames;
  char productName[kDescriptionNameBytes];              // 8-bit, terminated, cut to fit
  uint32_t inputChannelKeys[kDescriptionChannelKeys];   // each channel's group key (its tag)
  uint32_t outputChannelKeys[kDescriptionChannelKeys];  // 0 past the channel count
  uint32_t tail;  // the device model's value (0 in this product)
};
static_assert(sizeof(DeviceDescription) == 344);
static_assert(offsetof(DeviceDescription, productName) == 20);
static_assert(offsetof(DeviceDescription, inputChannelKeys) == 52);
static_assert(offsetof(DeviceDescription, outputChannelKeys) == 196);
static_assert(offsetof(DeviceDescription, tail) == 340);

// KSPROPERTY_DEVICECONTROL_VERSION: the driver's version, then the device's firmware version
// from bcdDevice (0x1234: major 12, minor 3, sub-minor 4). A client reads a driverMajor of 0
// as "no device".
struct DriverVersionInfo {
  uint32_t driverMajor;  // 7
  uint32_t driverMinor;  // 0
  uint32_t reserved1;    // 0
  uint32_t driverBuild;  // 3503
  uint32_t reserved2;    // 0
  uint32_t firmwareMajor;
  uint32_t firmwareMinor;
  uint32_t firmwareSubMinor;
  uint32_t reserved3;  // 0
};
static_assert(sizeof(DriverVersionInfo) == 36);
inline constexpr uint32_t kDriverVersionMajor = 7;
inline constexpr uint32_t kDriverBuild = 3503;

// KSPROPERTY_DEVICECONTROL_NOTIFICATION_EVENT and KSPROPERTY_DIRECTMIDI_EVENT: an event
// handle of the calling process. A 32-bit caller puts a 4-byte handle first.
struct EventHandleRecord {
  uint64_t handle;
};
static_assert(sizeof(EventHandleRecord) == 8);

// KSPROPERTY_DEVICECONTROL_CLOCK_STATUS.
enum ClockStatus : uint32_t {
  kClockNoRate = 0,    // the device reports no usable rate
  kClockLocked = 1,    // the device runs at the engine's rate
  kClockMismatch = 2,  // the device runs at another rate
};

// KSPROPERTY_DEVICECONTROL_CLOCK_SELECTION.
struct ClockSelection {
  uint32_t selectorKey;  // a selection is applied only with the device's current key
  uint32_t sourceCount;
  uint32_t selectedIndex;
};
static_assert(sizeof(ClockSelection) == 12);

// KSPROPERTY_DEVICECONTROL_CLOCK_SOURCE_ID: the 16-byte identifier of a clock source.
inline constexpr uint32_t kClockSourceIdBytes = 16;

// KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_INFO.
inline constexpr uint32_t kNoStreamingIndex = 0xFFFFFFFF;
struct SampleRateInfo {
  uint32_t configurationId;  // of the audio configuration the rate list belongs to
  uint32_t rateCount;
  uint32_t selectedIndex;   // the rate asked for last when usable, else the current one
  uint32_t streamingIndex;  // the current rate while clients stream, else kNoStreamingIndex
                            // (or the one usable rate of several)
};
static_assert(sizeof(SampleRateInfo) == 16);

// KSPROPERTY_DEVICECONTROL_SAMPLE_RATE_ENTRY (property: IndexedProperty). A client retries
// when configurationId differs from the one SampleRateInfo gave.
struct SampleRateEntry {
  uint32_t configurationId;
  uint32_t index;
  uint32_t rateHz;
};
static_assert(sizeof(SampleRateEntry) == 12);

// KSPROPERTY_DEVICECONTROL_MIX_MATRIX: rows firstRow .. firstRow + rowCount - 1, columns
// firstColumn .. firstColumn + columnCount - 1 of the routing matrix, gains in 32.32 fixed
// point (0x100000000 = 1.0) at gains[row][column].
inline constexpr uint32_t kMixMatrixDimension = 64;
struct MixMatrixBlock {
  uint32_t firstRow;
  uint32_t rowCount;
  uint32_t firstColumn;
  uint32_t columnCount;
  uint64_t gains[kMixMatrixDimension][kMixMatrixDimension];
};
static_assert(sizeof(MixMatrixBlock) == 32784);
static_assert(offsetof(MixMatrixBlock, gains) == 16);

// KSPROPERTY_DEVICECONTROL_CAPTURE_PEAKS / _RENDER_PEAKS: per-channel peaks, 0 past the
// channels the engine has.
inline constexpr uint32_t kPeakValues = 64;
struct PeakValues {
  uint32_t values[kPeakValues];
};
static_assert(sizeof(PeakValues) == 256);

// KSPROPERTY_DEVICECONTROL_MODEL_BLOCK_19.
inline constexpr uint32_t kModelBlock19Bytes = 1024;

// KSPROPERTY_DIRECTSTREAM_CLOCK_SOURCES: the layout of an ASIO clock source list. A SET
// selects the source whose index stands in the first entry.
struct ClockSourceEntry {
  int32_t index;
  int32_t associatedChannel;
  int32_t associatedGroup;
  int32_t isCurrent;  // boolean
  char name[32];      // terminated
};
static_assert(sizeof(ClockSourceEntry) == 48);
inline constexpr uint32_t kMaxClockSources = 12;
struct ClockSourceList {
  uint32_t count;
  ClockSourceEntry entries[kMaxClockSources];
};
static_assert(sizeof(ClockSourceList) == 580);
static_assert(offsetof(ClockSourceList, entries) == 4);

// KSPROPERTY_DIRECTSTREAM_INPUT_BUFFERS / _OUTPUT_BUFFERS from a 64-bit caller: the user
// addresses of the two halves of each channel (entry 2 x channel + half; 0 = none), then the
// bytes of one half (frames x 4).
inline constexpr uint32_t kDirectChannels = 32;
struct DirectBufferTable {
  uint64_t halves[2 * kDirectChannels];
  uint32_t halfBytes;
  uint32_t reserved;
};
static_assert(sizeof(DirectBufferTable) == 520);
static_assert(offsetof(DirectBufferTable, halfBytes) == 512);
// The same from a 32-bit caller.
struct DirectBufferTable32 {
  uint32_t halves[2 * kDirectChannels];
  uint32_t halfBytes;
};
static_assert(sizeof(DirectBufferTable32) == 260);
static_assert(offsetof(DirectBufferTable32, halfBytes) == 256);

// KSPROPERTY_DIRECTSTREAM_EVENTS: the events of half 0 and half 1 (0 = none). A 32-bit caller
// sends HalfBufferEventPair32 in the first 8 bytes of a buffer that is still 16 bytes long.
struct HalfBufferEventPair {
  uint64_t events[2];
};
static_assert(sizeof(HalfBufferEventPair) == 16);
struct HalfBufferEventPair32 {
  uint32_t events[2];
};
static_assert(sizeof(HalfBufferEventPair32) == 8);

// KSPROPERTY_DIRECTSTREAM_POSITION.
struct DirectStreamPosition {
  uint64_t samplePosition;  // frames since the last start; 0 while not running
  uint64_t timeNs;          // the performance counter in nanoseconds
};
static_assert(sizeof(DirectStreamPosition) == 16);

// KSPROPERTY_DIRECTSTREAM_STATUS bits (read and cleared by one GET).
inline constexpr uint32_t kDirectStatusUnderrun = 0x1;
inline constexpr uint32_t kDirectStatusOverrun = 0x2;
inline constexpr uint32_t kDirectStatusBufferSizeChanged = 0x10;
inline constexpr uint32_t kDirectStatusReset = 0x20;
inline constexpr uint32_t kDirectStatusClockMismatch = 0x40;
inline constexpr uint32_t kDirectStatusNoClock = 0x80;
inline constexpr uint32_t kDirectStatusRestart = 0x100;  // never stored: asks for a restart
inline constexpr uint32_t kDirectStatusLatenciesChanged = 0x200;  // GET LATENCIES again

// KSPROPERTY_DIRECTSTREAM_INPUT_CHANNEL_INFO / _OUTPUT_CHANNEL_INFO and the MIDI port names
// (property: IndexedProperty): a UTF-16 name of at most 32 characters in a zero-filled field,
// then the channel's group (changes of the group key up to it) or the port's negative
// GroupID.
inline constexpr uint32_t kChannelInfoNameUnits = 64;
inline constexpr uint32_t kChannelInfoMaxCharacters = 32;
struct ChannelInfoRecord {
  char16_t name[kChannelInfoNameUnits];
  int32_t group;
};
static_assert(sizeof(ChannelInfoRecord) == 132);
static_assert(offsetof(ChannelInfoRecord, group) == 128);

// KSPROPERTY_DIRECTSTREAM_LATENCIES, in frames.
struct LatencyInfo {
  uint32_t inputFrames;
  uint32_t outputFrames;
};
static_assert(sizeof(LatencyInfo) == 8);

// KSPROPERTY_DIRECTSTREAM_BUFFER_SIZES, in frames, in the order of the ASIO buffer-size
// query; a granularity of 0 or less means powers of two from the minimum.
struct BufferSizeInfo {
  uint32_t minimumFrames;
  uint32_t maximumFrames;
  uint32_t preferredFrames;
  int32_t granularityFrames;
};
static_assert(sizeof(BufferSizeInfo) == 16);

// KSPROPERTY_DIRECTMIDI_READ's answer.
struct DirectMidiReadReply {
  uint64_t timeStamp;  // 100 ns units of the performance counter
  uint32_t bytes;
  uint32_t complete;  // low byte 1: a complete short message; 0: part of a SysEx
};
static_assert(sizeof(DirectMidiReadReply) == 16);

// KSPROPERTY_DIRECTMIDI_WRITE. A 32-bit caller writes a 4-byte address at offset 8, which the
// driver zero-extends.
struct DirectMidiWriteRequest {
  uint32_t port;  // direct render port number
  uint32_t reserved1;
  uint64_t bufferAddress;
  uint32_t bytes;
  uint32_t reserved2;
};
static_assert(sizeof(DirectMidiWriteRequest) == 24);
static_assert(offsetof(DirectMidiWriteRequest, bytes) == 16);

}  // namespace cadrel
