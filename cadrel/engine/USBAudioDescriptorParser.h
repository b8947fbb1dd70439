// USBAudioDescriptorParser.h: answers every question the driver asks about the attached
// device's USB descriptors: which Audio Control, Audio Streaming and MIDI Streaming
// interfaces exist and which audio function each belongs to, the class version of each
// function, the channels, sample format, discrete rates and feedback endpoint of each
// streaming interface, the MIDI jacks behind each bulk endpoint, and the device's strings.
//
// The parser keeps its own copy of the device descriptor and of one configuration
// descriptor set (the configuration descriptor and everything after it) and addresses
// descriptors by their index in the set: index 0 is the configuration descriptor, index 1
// starts at byte 9, each further one bLength bytes after the previous. The chain ends at
// the first descriptor whose bLength is below 2 or that would run past wTotalLength, so a
// malformed set from a device is cut short there, never read beyond.
//
// Descriptors come from the device, so nothing in them is trusted: every field is read only
// when it lies inside its descriptor's bLength; a field that does not is absent, and the
// query answers what it answers for a missing descriptor ("nothing": 0, -1, null, 255 or
// an empty string, as each operation says). Standard descriptors shorter than their fixed
// size (interface 9 bytes, endpoint 7, interface association 8) do not count as such.
//
// Terms:
// - Class pair of an interface: bInterfaceClass + 256 x bInterfaceSubClass; 0x0101 Audio
//   Control, 0x0201 Audio Streaming, 0x0301 MIDI Streaming. A vendor-class (0xFF)
//   interface listed in the class-override table has class pair 1 + 256 x the table's
//   subclass. A missing interface has class pair 0xFFFF.
// - Audio function f: the f-th interface descriptor of class pair 0x0101 at alternate
//   setting 0; its header is the class-specific descriptor right after it; its collection
//   is the set of interfaces that belong to it (from an interface association, the UAC1
//   header's list, or, for UAC2 without association, the audio interfaces that follow).
// - Direction: 0 render (OUT, host to device), 1 capture (IN, device to host).
// - Streaming position of an Audio Streaming interface at setting s: the index of the
//   descriptor right after its alternate-setting-s interface descriptor; -1 when absent.
// - Audio configuration n (at most 8): the n-th audio function that has Audio Streaming
//   members, at alternate setting n + 1. MIDI configuration (at most one): the first audio
//   function that has MIDI Streaming members.
//
// What the queries walk is indexed when the descriptors are attached (interfaces by number,
// the audio functions and the functions behind the configurations), and a function counts
// each interface of its collection once, so that no query walks the set more than a few
// times, however a device shapes it.
//
// Strings are fetched from the device through a callback (see StringFetch) and handed out
// as PoolString (tag 'UDTC'), owned by the caller; the manufacturer, product and serial
// number strings are fetched once per attached descriptor set and kept by the parser.
//
// PASSIVE_LEVEL (string fetches do USB requests). Not thread-safe: the owner serialises
// calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cadrel/engine/PoolArray.h"
#include "cadrel/engine/SampleFormat.h"
#include "platform/kernel/Status.h"
#include "platform/usb/AudioClass.h"

namespace cadrel {

// Directions of streaming interfaces and MIDI ports.
inline constexpr uint32_t kDirectionRender = 0;
inline constexpr uint32_t kDirectionCapture = 1;
// Kinds of configuration.
inline constexpr uint32_t kConfigurationKindMidi = 0;
inline constexpr uint32_t kConfigurationKindAudio = 1;
inline constexpr uint32_t kMaxAudioConfigurations = 8;

// Class pairs: bInterfaceClass + 256 x bInterfaceSubClass.
inline constexpr uint32_t kClassPairAudioControl =
    USB_DEVICE_CLASS_AUDIO + 256u * USB_AUDIO_SUBCLASS_AUDIOCONTROL;
inline constexpr uint32_t kClassPairAudioStreaming =
    USB_DEVICE_CLASS_AUDIO + 256u * USB_AUDIO_SUBCLASS_AUDIOSTREAMING;
inline constexpr uint32_t kClassPairMidiStreaming =
    USB_DEVICE_CLASS_AUDIO + 256u * USB_AUDIO_SUBCLASS_MIDISTREAMING;
inline constexpr uint32_t kClassPairMissing = 0xFFFF;

inline constexpr uint32_t kNoDescriptorIndex = 0xFFFFFFFF;

// Makes a vendor-class (0xFF) interface visible as an audio-class interface of a subclass
// (1 Audio Control, 2 Audio Streaming, 3 MIDI Streaming).
struct ClassOverride {
  uint32_t interfaceNumber = 0;
  uint8_t audioSubclass = 0;
};
static_assert(sizeof(ClassOverride) == 8);

// The interfaces and alternate settings to select for an audio configuration; -1 for an
// interface that does not exist.
struct StreamingInterfaceSettings {
  int32_t renderInterfaceNumber = -1;
  uint8_t renderAlternateSetting = 0;
  int32_t captureInterfaceNumber = -1;
  uint8_t captureAlternateSetting = 0;
  // Every streaming interface of the direction at its setting, the one above among them, one
  // bit per interface number below 32: a device may capture on two interfaces.
  uint32_t renderInterfaceMask = 0;
  uint32_t captureInterfaceMask = 0;
};

class USBAudioDescriptorParser {
 public:
  // Fetches string descriptor `index` (language US English) from the device into buffer,
  // which holds `capacity` zeroed bytes (256: enough for any string descriptor), and
  // returns the number of bytes the device transferred; 0 when the request failed.
  // The buffer must receive the descriptor as the device sent it (bLength, type 3,
  // UTF-16LE text); the parser checks it. Called at PASSIVE_LEVEL.
  using StringFetch = uint32_t (*)(void* context, uint8_t index, uint8_t* buffer,
                                   uint32_t capacity);
  static constexpr uint32_t kStringBufferBytes = 256;

  USBAudioDescriptorParser();
  virtual ~USBAudioDescriptorParser();
  USBAudioDescriptorParser(const USBAudioDescriptorParser&) = delete;
  USBAudioDescriptorParser& operator=(const USBAudioDescriptorParser&) = delete;

  // ----- Attaching -------------------------------------------------------------------------
  // Copies the device descriptor (18 bytes or more; shorter counts as absent), the
  // configuration descriptor set (min(wTotalLength, bytes given); fewer than 9 counts as
  // absent) and the class-override table, keeps the string callback, and forgets every
  // count and string cached from an earlier set. STATUS_INSUFFICIENT_RESOURCES when the
  // pool refuses (the parser is then empty).
  [[nodiscard]] NTSTATUS SetDescriptors(std::span<const uint8_t> deviceDescriptor,
                                        std::span<const uint8_t> configurationSet,
                                        StringFetch stringFetch, void* stringContext,
                                        std::span<const ClassOverride> classOverrides);
  // True when both the device descriptor and a configuration set are attached.
  bool HasBothDescriptors() const;

  // ----- Descriptor walking ----------------------------------------------------------------
  uint32_t GetDescriptorCount() const;
  // The descriptor at index; its bLength bytes lie inside the set. Null when out of range.
  const uint8_t* GetDescriptor(uint32_t index) const;
  // Index of a descriptor returned by this parser; kNoDescriptorIndex for any other pointer.
  uint32_t GetDescriptorIndex(const uint8_t* descriptor) const;
  // First descriptor at or after start whose bytes 1-2 equal typeSubtype
  // (bDescriptorType + 256 x bDescriptorSubtype); null when none.
  const uint8_t* FindDescriptor(uint32_t start, uint16_t typeSubtype) const;
  // Nearest interface descriptor among indexes i, i - 1, ..., 1; null when none.
  const uint8_t* GetInterfaceOfDescriptor(uint32_t i) const;
  // Number of interface descriptors. The first call after SetDescriptors prints one line
  // per interface descriptor to the debugger.
  uint32_t GetInterfaceDescriptorCount();
  const uint8_t* GetInterfaceDescriptor(uint32_t n) const;
  // Index of the interface descriptor (number, setting), or -1.
  int32_t FindInterfaceDescriptor(uint32_t interfaceNumber, uint32_t alternateSetting) const;
  bool HasInterface(uint32_t interfaceNumber) const;
  uint32_t GetAlternateSettingCount(uint32_t interfaceNumber) const;
  // Null when the number is absent or the setting is not below the alternate-setting count.
  const uint8_t* GetAlternateSettingDescriptor(uint32_t interfaceNumber,
                                               uint32_t alternateSetting) const;
  // Class pair of an interface descriptor of this parser; kClassPairMissing otherwise.
  uint32_t GetInterfaceClass(const uint8_t* interfaceDescriptor) const;
  static const char* GetInterfaceClassName(uint32_t classPair);
  // The k-th endpoint descriptor of the interface (number, setting); null when k is not
  // below bNumEndpoints or the interface's descriptors end first.
  const uint8_t* GetEndpointDescriptor(uint32_t interfaceNumber, uint32_t alternateSetting,
                                       uint32_t k) const;
  // "Endpoint - Address %u, Attributes %u, MaxPacketSize %u, Interval %u\n" in a new
  // 256-byte text; null without that endpoint.
  PoolNarrowString FormatEndpoint(uint32_t interfaceNumber, uint32_t alternateSetting,
                                  uint32_t k) const;

  // ----- Audio functions and streaming interfaces ------------------------------------------
  uint32_t GetAudioControlCount() const;
  // Index of the header of function f; 0 when f or its header is absent.
  uint32_t GetAudioControlHeaderIndex(uint32_t f) const;
  // 1 (bcdADC below 0x0200), 2 (0x02xx), 3 (0x0300 or more); 0 without a header.
  uint32_t GetAudioControlVersion(uint32_t f) const;
  // Class version of the first function with MIDI Streaming (kind 0) or Audio Streaming
  // (kind 1) members; 0 when none.
  uint32_t GetAudioClassVersion(uint32_t kind) const;
  // The interface association descriptor right before function f's interface descriptor
  // (class version 2 or more only); null when none.
  const uint8_t* GetInterfaceAssociation(uint32_t f) const;
  // Interfaces in f's collection; an interface listed more than once counts once.
  uint32_t GetCollectionSize(uint32_t f) const;
  // Interface number of the k-th member; 255 when k is out of range.
  uint32_t GetCollectionInterfaceNumber(uint32_t f, uint32_t k) const;
  uint32_t GetAudioStreamingCount(uint32_t f) const;
  int32_t GetAudioStreamingIndex(uint32_t f, uint32_t k, uint32_t alternateSetting) const;
  // Direction of the streaming interface at a position: the bit 7 of the address of the
  // first isochronous endpoint of its alternate setting 1 (else of its last endpoint);
  // capture when it has none.
  uint32_t GetStreamingDirection(int32_t position) const;
  uint32_t GetAudioStreamingCountForDirection(uint32_t f, uint32_t direction,
                                              uint32_t alternateSetting) const;
  int32_t FindAudioStreaming(uint32_t f, uint32_t direction, uint32_t alternateSetting) const;
  // The streaming interfaces of the direction at a setting (positions as FindAudioStreaming
  // gives them) in order of interface number, the order the transport numbers their pipes in:
  // the first of them, as many as `positions` holds. Returns how many there are.
  uint32_t GetAudioStreamingInOrder(uint32_t f, uint32_t direction, uint32_t alternateSetting,
                                    std::span<int32_t> positions) const;
  uint32_t GetMidiStreamingCount(uint32_t f) const;
  // Index of the k-th MIDI Streaming member's alternate-setting-0 interface descriptor, or -1.
  int32_t GetMidiStreamingIndex(uint32_t f, uint32_t k) const;

  // ----- Configurations --------------------------------------------------------------------
  uint32_t GetConfigurationCount(uint32_t kind) const;
  // Function behind configuration n; -1 when n is not below the count.
  int32_t GetAudioControlIndexOfConfiguration(uint32_t kind, uint32_t n) const;
  static uint32_t GetAlternateSettingOfConfiguration(uint32_t n) { return n + 1; }
  // bInterfaceNumber of audio configuration n's Audio Control interface; 0 when absent.
  uint32_t GetAudioControlInterfaceNumber(uint32_t n) const;
  int32_t GetRenderStreamingIndex(uint32_t n) const;
  int32_t GetCaptureStreamingIndex(uint32_t n) const;
  // The channels of the direction's members, each counted with its own.
  uint32_t GetChannelCount(uint32_t f, uint32_t direction, uint32_t alternateSetting) const;
  uint32_t GetStreamingChannelCount(int32_t position, uint32_t classVersion) const;
  // A new string naming channel i: the channel-name string of the interface that carries it
  // (class 2 and 3), else "Channel i+1" for the first 32 channels, else empty. Null only when
  // the pool refuses.
  PoolString GetChannelName(uint32_t f, uint32_t direction, uint32_t alternateSetting,
                            uint32_t channel);
  // The FORMAT_TYPE descriptor of the streaming interface at position (searched up to the
  // next interface descriptor); null when none.
  const uint8_t* GetFormatTypeDescriptor(int32_t position) const;
  // Sample format code of a FORMAT_TYPE descriptor of this parser; 0 when unsupported.
  uint32_t GetSampleFormat(const uint8_t* formatTypeDescriptor) const;
  uint32_t GetBitsPerSample(uint32_t n) const;
  uint32_t GetDiscreteRateCount(uint32_t f, uint32_t alternateSetting) const;
  uint32_t GetDiscreteRate(uint32_t f, uint32_t alternateSetting, uint32_t k) const;
  bool SupportsRate(uint32_t n, uint32_t rate) const;
  uint32_t GetFeedbackEndpointIndex(uint32_t f, uint32_t alternateSetting) const;
  bool HasFeedbackEndpoint(uint32_t n) const;
  // The interfaces to select for configuration n, or for the first configuration that
  // supports rate when rate is not 0.
  StreamingInterfaceSettings GetStreamingInterfaceSettings(uint32_t n, uint32_t rate) const;

  // ----- MIDI (m: index of a MIDI Streaming interface's alternate-setting-0 descriptor) ----
  uint32_t GetMidiEndpointCount(uint32_t m, uint32_t direction) const;
  // The k-th class-specific MIDI endpoint descriptor on a bulk endpoint of the direction.
  const uint8_t* GetMidiEndpoint(uint32_t m, uint32_t direction, uint32_t k) const;
  const uint8_t* FindMidiInJack(uint32_t m, uint32_t jackId) const;
  const uint8_t* FindMidiOutJack(uint32_t m, uint32_t jackId) const;
  // The k-th jack reached from render endpoints (MIDI IN jacks) / capture endpoints (MIDI
  // OUT jacks); each such jack is one port.
  const uint8_t* GetRenderJack(uint32_t m, uint32_t k) const;
  const uint8_t* GetCaptureJack(uint32_t m, uint32_t k) const;
  uint32_t GetMidiPortCountOfInterface(uint32_t m, uint32_t direction) const;
  uint32_t GetMidiPortCount(uint32_t f, uint32_t direction) const;
  // A new string: the name of port k's jack, or empty. Null only when the pool refuses.
  PoolString GetMidiPortName(uint32_t f, uint32_t direction, uint32_t port);

  // ----- Strings and identity --------------------------------------------------------------
  // String index from the device; null when the device gives none (or index is 0, the
  // language list).
  PoolString GetString(uint8_t index);
  // As GetString, or a new empty string.
  PoolString GetStringOrEmpty(uint8_t index);
  // The device's strings, fetched once and kept; empty when absent. Never null.
  const char16_t* GetManufacturer();
  const char16_t* GetProduct();
  const char16_t* GetSerialNumber();
  // "USB\VID_xxxx&PID_xxxx" with the device's ids in upper-case hexadecimal.
  const char16_t* GetHardwareId();
  uint16_t GetVendorId() const;
  uint16_t GetProductId() const;

  // Prints the parse to the debugger.
  void Dump();

 protected:
  // A descriptor of the set: its first byte and bLength (0 for none). Reads outside
  // bLength give 0; callers test Has() where absence matters.
  struct Descriptor {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;

    explicit operator bool() const { return bytes != nullptr; }
    bool Has(uint32_t offset, uint32_t size = 1) const { return offset + size <= length; }
    uint8_t U8(uint32_t offset) const { return Has(offset) ? bytes[offset] : 0; }
    uint16_t U16(uint32_t offset) const;
    uint32_t U24(uint32_t offset) const;
    uint8_t Type() const { return U8(1); }
    uint8_t Subtype() const { return U8(2); }
  };

  Descriptor At(uint32_t index) const;
  Descriptor At(int32_t position) const { return position < 0 ? Descriptor() : At(uint32_t(position)); }

 private:
  struct StringSlot {
    PoolString text;
    bool fetched = false;
  };

  void Clear();
  // Builds the indexes of an attached chain; false when the pool refuses.
  bool BuildIndexes();
  bool IsInterface(uint32_t index) const;
  bool IsEndpoint(uint32_t index) const;
  uint32_t InterfaceClassAt(uint32_t index) const;
  // Index of the interface descriptor of audio function f; kNoDescriptorIndex when absent.
  uint32_t AudioControlIndex(uint32_t f) const;
  uint32_t VersionOfHeader(uint32_t headerIndex) const;
  // Interface number of the k-th Audio Streaming / MIDI Streaming member; -1 when absent.
  int32_t MemberOfClass(uint32_t f, uint32_t classPair, uint32_t k) const;
  uint32_t MemberCountOfClass(uint32_t f, uint32_t classPair) const;
  // bInterfaceNumber of the interface a streaming position lies in; kNoInterfaceNumber when
  // none.
  static constexpr uint32_t kNoInterfaceNumber = 256;
  uint32_t StreamingInterfaceNumber(int32_t position) const;
  // The render member at setting s, else the capture member.
  int32_t RenderElseCapture(uint32_t f, uint32_t alternateSetting) const;
  // Index of the first descriptor matching typeSubtype from index start up to (not
  // including) the next interface descriptor; kNoDescriptorIndex when none.
  uint32_t FindInBlock(uint32_t start, uint16_t typeSubtype) const;
  // The discrete-rate table of function f at setting s: first byte offset and count.
  Descriptor DiscreteRates(uint32_t f, uint32_t alternateSetting, uint32_t* first,
                           uint32_t* count) const;
  template <class Visit>
  void ForEachEndpoint(uint32_t interfaceIndex, Visit&& visit) const;
  // Visits the interface numbers of function f's collection in order, each once; visit
  // returns false to stop. Returns the number visited.
  template <class Visit>
  uint32_t ForEachMember(uint32_t f, Visit&& visit) const;
  // Visits the streaming positions of function f's Audio Streaming members at a setting
  // (members without that setting are skipped).
  template <class Visit>
  void ForEachStreamingPosition(uint32_t f, uint32_t alternateSetting, Visit&& visit) const;
  // Index of MIDI Streaming interface m's class-specific header, or 0 when m is not a valid
  // MIDI Streaming interface.
  uint32_t MidiHeaderIndex(uint32_t m) const;
  // Visits the class-specific MIDI endpoints of direction d in order; stops when visit
  // returns false. Returns the number visited.
  template <class Visit>
  uint32_t ForEachMidiEndpoint(uint32_t m, uint32_t direction, Visit&& visit) const;
  // The k-th jack of direction d; with k = UINT32_MAX, counts them into *count.
  uint32_t MidiJack(uint32_t m, uint32_t direction, uint32_t k, uint32_t* count) const;
  uint32_t FindMidiJack(uint32_t m, uint32_t subtype, uint32_t jackId) const;
  // Visits (bJackID, index) of the jacks of a subtype in the class-specific block of the MIDI
  // Streaming header at headerIndex that hold all their fields; visit returns false to stop.
  template <class Visit>
  void ForEachMidiJack(uint32_t headerIndex, uint32_t subtype, Visit&& visit) const;
  const char16_t* CachedString(StringSlot& slot, uint32_t indexOffset);
  // FormatEndpoint of the endpoint descriptor at index; null when index is no endpoint.
  PoolNarrowString FormatEndpointAt(uint32_t index) const;

  PoolArray<uint8_t> m_device;          // 18+ bytes, or empty
  PoolArray<uint8_t> m_configuration;   // the set, cut to wTotalLength, or empty
  PoolArray<uint16_t> m_offsets;        // byte offset of each descriptor; index = position
  PoolArray<uint16_t> m_interfaces;     // descriptor index of each interface descriptor
  // The interface descriptors grouped by bInterfaceNumber, in set order within a group:
  // group n is m_byNumber[m_numberStart[n]] up to m_byNumber[m_numberStart[n + 1]].
  PoolArray<uint16_t> m_byNumber;
  std::array<uint16_t, 257> m_numberStart{};
  PoolArray<uint16_t> m_functions;  // position in m_interfaces of each audio function
  // The functions behind the audio configurations and the MIDI configuration (-1: none).
  std::array<uint32_t, kMaxAudioConfigurations> m_audioConfigurationFunctions{};
  uint32_t m_audioConfigurationCount = 0;
  int32_t m_midiConfigurationFunction = -1;
  bool m_interfaceLinesPrinted = false;
  PoolArray<ClassOverride> m_classOverrides;
  StringFetch m_stringFetch = nullptr;
  void* m_stringContext = nullptr;
  StringSlot m_manufacturer;
  StringSlot m_product;
  StringSlot m_serialNumber;
  char16_t m_hardwareId[24];
};

}  // namespace cadrel
