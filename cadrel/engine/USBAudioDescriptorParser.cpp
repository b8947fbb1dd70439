// USBAudioDescriptorParser.cpp: the descriptor walk, the audio and MIDI queries, strings
// and the dump.
//
// Offsets of the class-specific fields read here (bytes from the descriptor's start):
//   AC header            bcdADC 3-4; UAC1: bInCollection 7, baInterfaceNr 8..
//   AS_GENERAL (UAC2)    bNrChannels 10, iChannelNames 15
//   FORMAT_TYPE          bFormatType 3; UAC2 type I (6 bytes): subslot 4, resolution 5;
//                        UAC1 type I/III: channels 4, subframe 5, resolution 6,
//                        bSamFreqType 7, rates from 8; UAC1 type II: bSamFreqType 8,
//                        rates from 9 (3 bytes each, little-endian)
//   MS header            bcdMSC 3-4, wTotalLength 5-6
//   MIDI IN jack         bJackID 4, iJack 5
//   MIDI OUT jack        bJackID 4, bNrInputPins 5, (source id, pin) pairs, iJack last
//   MS_GENERAL endpoint  bNumEmbMIDIJack 3, baAssocJackID 4..
#include "cadrel/engine/USBAudioDescriptorParser.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Format.h"
#include "platform/kernel/Irql.h"
#include "platform/usb/AudioClass.h"

namespace cadrel {
namespace {

// Takes in a USB device descriptor and a configuration set, indexes the descriptor chain, and
// answers questions about audio functions, streaming interfaces, MIDI ports and strings from those
// indexes. SetDescriptors must come first; it builds the offset table, then the interface list,
// then the tables by interface number and by function, since each step reads the one before.
// Queries work in descriptor indexes, where index 0 is the configuration descriptor and so can
// also mean "none" for headers and jacks. Function queries go through ForEachMember, which settles
// what belongs to a function, and the class or direction filters sit on top of it. Strings are
// fetched from the device on demand through the stored callback, at PASSIVE_LEVEL.
constexpr uint32_t kDeviceDescriptorBytes = 18;
constexpr uint32_t kConfigurationDescriptorBytes = 9;
constexpr uint32_t kInterfaceDescriptorBytes = 9;
constexpr uint32_t kEndpointDescriptorBytes = 7;
constexpr uint32_t kInterfaceAssociationBytes = 8;

// The type sits in the low byte and the subtype in the high byte, the form FindDescriptor and
// FindInBlock take apart again: type 0x24 with subtype 0x02 gives 0x0224.
constexpr uint16_t kFormatTypeSearch =
    USB_CS_INTERFACE_DESCRIPTOR_TYPE | (USB_AUDIO_AS_FORMAT_TYPE << 8);

// Channels 0 to 31 get a generated name, "Channel 1" to "Channel 32". GetChannelName sizes its
// buffer for the longest of these, so a limit that allows three digits needs a longer buffer too.
constexpr uint32_t kDefaultChannelNames = 32;

// The mask drops the synchronisation and usage bits, so an asynchronous data endpoint (0x05) and a
// feedback endpoint (0x11) both count as isochronous.
constexpr bool IsIsochronous(uint8_t attributes) {
  return (attributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_ISOCHRONOUS;
}

// "02.00" from 0x0200: each nibble plus '0', a point after the second.
void FormatBcd(uint16_t bcd, char (&text)[6]) {
  text[0] = char('0' + ((bcd >> 12) & 0xF));
  text[1] = char('0' + ((bcd >> 8) & 0xF));
  text[2] = '.';
  text[3] = char('0' + ((bcd >> 4) & 0xF));
  text[4] = char('0' + (bcd & 0xF));
  // Five characters and this terminator fill the array exactly; the reference parameter makes the
  // compiler refuse a buffer of another size.
  text[5] = 0;
}

}  // namespace

// ----- Descriptor ----------------------------------------------------------------------------

uint16_t USBAudioDescriptorParser::Descriptor::U16(uint32_t offset) const {
  // A field that does not lie within the descriptor's length reads as 0, so callers can treat a
  // truncated descriptor like one whose field is zero instead of checking first.
  return Has(offset, 2) ? usb::ReadLe16(bytes + offset) : 0;
}

// Used for class 1 sample rates, which are three bytes with the lowest first: 44100 is 0xAC44 and
// is stored as 44 AC 00.
uint32_t USBAudioDescriptorParser::Descriptor::U24(uint32_t offset) const {
  return Has(offset, 3) ? usb::ReadLe24(bytes + offset) : 0;
}

// ----- Attaching -----------------------------------------------------------------------------

USBAudioDescriptorParser::USBAudioDescriptorParser() { Clear(); }

USBAudioDescriptorParser::~USBAudioDescriptorParser() = default;

// Returns the object to its unattached state. SetDescriptors calls it both before a build and to
// undo a failed one, so a new member that depends on the device must be reset here as well.
// Descriptor pointers and cached strings handed out earlier refer to storage that is reset here.
void USBAudioDescriptorParser::Clear() {
  m_device.Reset();
  m_configuration.Reset();
  m_offsets.Reset();
  m_interfaces.Reset();
  m_byNumber.Reset();
  m_numberStart.fill(0);
  m_functions.Reset();
  m_audioConfigurationCount = 0;
  // Function 0 is a valid answer, so "no MIDI configuration" has to be negative.
  m_midiConfigurationFunction = -1;
  m_interfaceLinesPrinted = false;
  m_classOverrides.Reset();
  m_stringFetch = nullptr;
  m_stringContext = nullptr;
  m_manufacturer = {};
  m_product = {};
  m_serialNumber = {};
  // GetHardwareId later overwrites only the eight hex digits. The prefix, the separator and the
  // terminator come from this text, so its layout and the positions used there must change
  // together.
  const char16_t initial[] = u"USB\\VID_0000&PID_0000";
  static_assert(sizeof initial <= sizeof m_hardwareId);
  std::memset(m_hardwareId, 0, sizeof m_hardwareId);
  std::memcpy(m_hardwareId, initial, sizeof initial);
}

// Only a failed allocation is reported as an error, and then nothing stays attached. Descriptors
// that are missing or too short still return STATUS_SUCCESS; the offset table stays empty,
// HasBothDescriptors is false and the queries give their empty answers. A caller that needs to
// know whether a device is attached must ask HasBothDescriptors.
NTSTATUS USBAudioDescriptorParser::SetDescriptors(std::span<const uint8_t> deviceDescriptor,
                                                  std::span<const uint8_t> configurationSet,
                                                  StringFetch stringFetch, void* stringContext,
                                                  std::span<const ClassOverride> classOverrides) {
  Clear();
  m_stringFetch = stringFetch;
  m_stringContext = stringContext;
  // The overrides have to be in place before BuildIndexes runs, because InterfaceClassAt consults
  // them when functions and their members are classified.
  bool ok = m_classOverrides.Assign(classOverrides);
  if (ok && deviceDescriptor.size() >= kDeviceDescriptorBytes) {
    ok = m_device.Assign(deviceDescriptor.first(kDeviceDescriptorBytes));
  }
  uint32_t total = 0;
  if (configurationSet.size() >= kConfigurationDescriptorBytes) {
    // The usable size is the smallest of wTotalLength, the bytes supplied and 0xFFFF. With a
    // wTotalLength of 200 but 120 bytes supplied, total is 120. The cap lets offsets be stored as
    // uint16_t.
    total = std::min<uint32_t>(usb::ReadLe16(configurationSet.data() + 2),
                               uint32_t(std::min<size_t>(configurationSet.size(), 0xFFFF)));
  }
  // Without a device descriptor nothing is attached: every query needs both.
  if (ok && !m_device.Empty() && total >= kConfigurationDescriptorBytes) {
    ok = m_configuration.Assign(configurationSet.first(total));
  }
  if (ok && !m_configuration.Empty()) {
    // The chain: index 0 is the configuration descriptor, index 1 starts at byte 9; it ends
    // at a descriptor shorter than 2 bytes or one that runs past the set.
    const uint8_t* bytes = m_configuration.Data();
    // Runs twice: first with null to count, then to fill an array of exactly that size. Both
    // passes must follow the same rules, or the second would write past the allocation. Three
    // descriptors of 9 bytes in a 27-byte set give the offsets 0, 9 and 18 and a count of 3.
    auto walk = [&](uint16_t* offsets) {
      uint32_t count = 1;
      if (offsets != nullptr) offsets[0] = 0;
      // Two bytes must remain so that the length and type bytes of an indexed descriptor can be
      // read; IsInterface reads both without a check of its own.
      for (uint32_t offset = kConfigurationDescriptorBytes; offset + 2 <= total;) {
        uint32_t length = bytes[offset];
        // A length of 0 would keep the loop at the same offset for good. Refusing a descriptor
        // that overruns the set means that those indexed after the first lie wholly inside it, so
        // a length taken from bLength can be relied on later.
        if (length < 2 || offset + length > total) break;
        if (offsets != nullptr) offsets[count] = uint16_t(offset);
        ++count;
        offset += length;
      }
      return count;
    };
    ok = m_offsets.Allocate(walk(nullptr));
    if (ok) {
      walk(m_offsets.Data());
      uint32_t interfaces = 0;
      // IsInterface reads m_offsets, so the offset table must be filled before this count. Index 0
      // is skipped, being the configuration descriptor.
      for (uint32_t i = 1; i < m_offsets.Count(); ++i) interfaces += IsInterface(i) ? 1 : 0;
      ok = m_interfaces.Allocate(interfaces);
      // The ok in the condition keeps the loop from writing into an array whose allocation has
      // just failed.
      for (uint32_t i = 1, n = 0; ok && i < m_offsets.Count(); ++i) {
        if (IsInterface(i)) m_interfaces[n++] = uint16_t(i);
      }
    }
    if (ok) ok = BuildIndexes();
  }
  // Undoing everything matters because HasBothDescriptors looks only at the offset table: without
  // this a half-built object would pass for an attached one.
  if (!ok) {
    Clear();
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  return STATUS_SUCCESS;
}

// Builds the lookup tables in the order they depend on each other: interfaces by number, then
// functions, then configurations. The last step already uses the member queries, which look
// interfaces up by number. Returns false only when an allocation fails; SetDescriptors then clears
// the object.
bool USBAudioDescriptorParser::BuildIndexes() {
  // Interfaces by number: a counting sort, which keeps the set order within a number.
  for (uint16_t index : m_interfaces.Span()) ++m_numberStart[At(uint32_t(index)).U8(2) + 1u];
  // Turns the counts into start positions. Interfaces numbered 0, 1, 1, 2 leave counts of 1, 2, 1
  // in entries 1 to 3; after the sums, entries 0 to 3 are 0, 1, 3, 4, so number 1 owns places 1
  // and 2. The counting relies on Clear having zeroed the table.
  for (uint32_t n = 0; n < 256; ++n) m_numberStart[n + 1] += m_numberStart[n];
  if (!m_byNumber.Allocate(m_interfaces.Count())) return false;
  std::array<uint16_t, 256> next;
  // A separate write cursor for each number. m_numberStart itself must stay unchanged, since
  // lookups use neighbouring entries as the bounds of a number's range.
  std::copy(m_numberStart.begin(), m_numberStart.end() - 1, next.begin());
  for (uint16_t index : m_interfaces.Span()) m_byNumber[next[At(uint32_t(index)).U8(2)]++] = index;

  // Audio functions: the Audio Control interfaces at alternate setting 0.
  auto isFunction = [this](uint32_t position) {
    // Here and in m_functions a "position" is a place in m_interfaces, not a descriptor index.
    // AudioControlIndex makes the second step to the descriptor, and ForEachMember uses the
    // position to go on to the interfaces that follow.
    uint32_t index = m_interfaces[position];
    return InterfaceClassAt(index) == kClassPairAudioControl && At(index).U8(3) == 0;
  };
  uint32_t functions = 0;
  for (uint32_t p = 0; p < m_interfaces.Count(); ++p) functions += isFunction(p) ? 1 : 0;
  if (!m_functions.Allocate(functions)) return false;
  for (uint32_t p = 0, f = 0; p < m_interfaces.Count(); ++p) {
    if (isFunction(p)) m_functions[f++] = uint16_t(p);
  }

  // Configurations: the first eight functions with Audio Streaming members, the first with
  // MIDI Streaming members.
  for (uint32_t f = 0; f < functions; ++f) {
    // Both searches are finished at this point, so later functions cannot change either result.
    if (m_audioConfigurationCount == kMaxAudioConfigurations && m_midiConfigurationFunction >= 0) {
      break;
    }
    if (m_audioConfigurationCount < kMaxAudioConfigurations &&
        MemberCountOfClass(f, kClassPairAudioStreaming) != 0) {
      // A configuration number is not a function number. If function 0 has only MIDI and function
      // 1 only audio, audio configuration 0 maps to function 1 and the MIDI configuration to
      // function 0.
      m_audioConfigurationFunctions[m_audioConfigurationCount++] = f;
    }
    if (m_midiConfigurationFunction < 0 && MemberCountOfClass(f, kClassPairMidiStreaming) != 0) {
      m_midiConfigurationFunction = int32_t(f);
    }
  }
  return true;
}

// The offset table is allocated only after the device descriptor and the configuration set have
// both been accepted, so this one test covers the pair. It already holds true while BuildIndexes
// runs, which the queries used there need.
bool USBAudioDescriptorParser::HasBothDescriptors() const { return !m_offsets.Empty(); }

// ----- Descriptor walking --------------------------------------------------------------------

USBAudioDescriptorParser::Descriptor USBAudioDescriptorParser::At(uint32_t index) const {
  // An index beyond the chain gives an empty Descriptor with a null pointer. Lookups can therefore
  // be nested, as in At(FindMidiJack(...)).bytes, and a failed inner search comes out as null.
  if (!HasBothDescriptors() || index >= m_offsets.Count()) return {};
  const uint8_t* bytes = m_configuration.Data() + m_offsets[index];
  // The chain walk places index 1 at byte 9 whatever the configuration descriptor's own length
  // byte says, so index 0 gets the same fixed length here.
  return {bytes, index == 0 ? kConfigurationDescriptorBytes : bytes[0]};
}

bool USBAudioDescriptorParser::IsInterface(uint32_t index) const {
  // Reads the offset table directly, without At. An interface descriptor shorter than 9 bytes does
  // not count as one: it is not listed and does not end the block of the interface before it. Code
  // that has passed this test may read the nine standard fields from the raw pointer.
  if (index == 0 || index >= m_offsets.Count()) return false;
  const uint8_t* bytes = m_configuration.Data() + m_offsets[index];
  return bytes[1] == USB_INTERFACE_DESCRIPTOR_TYPE && bytes[0] >= kInterfaceDescriptorBytes;
}

bool USBAudioDescriptorParser::IsEndpoint(uint32_t index) const {
  Descriptor d = At(index);
  // Seven bytes is the minimum, not the exact size: class 1 audio endpoints have 9 bytes, with two
  // extra fields at the end, and must pass too.
  return index != 0 && d.Type() == USB_ENDPOINT_DESCRIPTOR_TYPE &&
         d.length >= kEndpointDescriptorBytes;
}

uint32_t USBAudioDescriptorParser::GetDescriptorCount() const {
  return HasBothDescriptors() ? uint32_t(m_offsets.Count()) : 0;
}

// The pointer leads into the set held by this object, so it ends with the next Clear or
// SetDescriptors.
const uint8_t* USBAudioDescriptorParser::GetDescriptor(uint32_t index) const {
  return At(index).bytes;
}

// The reverse of GetDescriptor. The pointer must be the exact start of an indexed descriptor;
// null, a pointer from elsewhere or one into the middle of a descriptor gives kNoDescriptorIndex.
// Queries that accept a descriptor pointer use this to recover its checked length.
uint32_t USBAudioDescriptorParser::GetDescriptorIndex(const uint8_t* descriptor) const {
  if (!HasBothDescriptors() || descriptor == nullptr) return kNoDescriptorIndex;
  const uint8_t* base = m_configuration.Data();
  // Compare as addresses without forming out-of-range pointers.
  uintptr_t address = reinterpret_cast<uintptr_t>(descriptor);
  uintptr_t first = reinterpret_cast<uintptr_t>(base);
  if (address < first || address - first >= m_configuration.Count()) return kNoDescriptorIndex;
  uint16_t offset = uint16_t(address - first);
  const uint16_t* begin = m_offsets.Data();
  const uint16_t* end = begin + m_offsets.Count();
  // A binary search works because the chain walk stores offsets in strictly ascending order.
  const uint16_t* found = std::lower_bound(begin, end, offset);
  return found != end && *found == offset ? uint32_t(found - begin) : kNoDescriptorIndex;
}

// Searches from start to the end of the chain, across interface boundaries. Use FindInBlock when
// the result must belong to one interface.
const uint8_t* USBAudioDescriptorParser::FindDescriptor(uint32_t start, uint16_t typeSubtype) const {
  for (uint32_t i = start; i < GetDescriptorCount(); ++i) {
    Descriptor d = At(i);
    if (d.Has(2) && d.Type() == (typeSubtype & 0xFF) && d.Subtype() == typeSubtype >> 8) {
      return d.bytes;
    }
  }
  return nullptr;
}

// Stops at the first interface descriptor, including one at start itself. Callers must therefore
// pass the index after an interface descriptor, which is what the streaming queries call a
// position.
uint32_t USBAudioDescriptorParser::FindInBlock(uint32_t start, uint16_t typeSubtype) const {
  for (uint32_t i = start; i < GetDescriptorCount() && !IsInterface(i); ++i) {
    Descriptor d = At(i);
    if (d.Has(2) && d.Type() == (typeSubtype & 0xFF) && d.Subtype() == typeSubtype >> 8) return i;
  }
  return kNoDescriptorIndex;
}

// Walks backwards to the nearest interface descriptor, which may be i itself. Descriptors ahead of
// the first interface, such as an association, have no owner and give null.
const uint8_t* USBAudioDescriptorParser::GetInterfaceOfDescriptor(uint32_t i) const {
  if (i >= GetDescriptorCount()) return nullptr;
  for (uint32_t j = i; j >= 1; --j) {
    if (IsInterface(j)) return At(j).bytes;
  }
  return nullptr;
}

// Not const because the first call after attaching also prints one line for each interface
// descriptor; Clear arms that printing again. Alternate settings are counted separately.
uint32_t USBAudioDescriptorParser::GetInterfaceDescriptorCount() {
  if (!HasBothDescriptors()) return 0;
  if (!m_interfaceLinesPrinted) {
    m_interfaceLinesPrinted = true;
    for (uint32_t n = 0; n < m_interfaces.Count(); ++n) {
      Descriptor d = At(uint32_t(m_interfaces[n]));
      kernel::DbgPrint("Interface descriptor %u is for Interface number %u, Alt Setting %u\n", n,
                       d.U8(2), d.U8(3));
    }
  }
  return uint32_t(m_interfaces.Count());
}

const uint8_t* USBAudioDescriptorParser::GetInterfaceDescriptor(uint32_t n) const {
  if (!HasBothDescriptors() || n >= m_interfaces.Count()) return nullptr;
  return At(uint32_t(m_interfaces[n])).bytes;
}

// Returns a descriptor index, or -1. Only the entries of that interface number are scanned, and as
// they keep the set's order, the first of two descriptors with the same number and setting wins.
// Number 255 reads entry 256 of the start table, the reason for its extra element.
int32_t USBAudioDescriptorParser::FindInterfaceDescriptor(uint32_t interfaceNumber,
                                                          uint32_t alternateSetting) const {
  if (!HasBothDescriptors() || interfaceNumber > 0xFF) return -1;
  for (uint32_t i = m_numberStart[interfaceNumber]; i < m_numberStart[interfaceNumber + 1]; ++i) {
    if (At(uint32_t(m_byNumber[i])).U8(3) == alternateSetting) return m_byNumber[i];
  }
  return -1;
}

bool USBAudioDescriptorParser::HasInterface(uint32_t interfaceNumber) const {
  return GetAlternateSettingCount(interfaceNumber) != 0;
}

// Counts the descriptors with this interface number, so a setting that appears twice counts twice.
uint32_t USBAudioDescriptorParser::GetAlternateSettingCount(uint32_t interfaceNumber) const {
  if (!HasBothDescriptors() || interfaceNumber > 0xFF) return 0;
  return uint32_t(m_numberStart[interfaceNumber + 1] - m_numberStart[interfaceNumber]);
}

const uint8_t* USBAudioDescriptorParser::GetAlternateSettingDescriptor(
    uint32_t interfaceNumber, uint32_t alternateSetting) const {
  // The setting must be below the number of descriptors, so this lookup expects settings numbered
  // from 0 without gaps. FindInterfaceDescriptor has no such limit.
  if (alternateSetting >= GetAlternateSettingCount(interfaceNumber)) return nullptr;
  int32_t index = FindInterfaceDescriptor(interfaceNumber, alternateSetting);
  return index < 0 ? nullptr : At(uint32_t(index)).bytes;
}

// Packs the class into the low byte and the subclass into the high byte, so an Audio Streaming
// interface (class 1, subclass 2) gives 0x0201. Overrides apply only to interfaces that report the
// vendor-specific class, and to every alternate setting of the number they name.
uint32_t USBAudioDescriptorParser::InterfaceClassAt(uint32_t index) const {
  if (!IsInterface(index)) return kClassPairMissing;
  Descriptor d = At(index);
  uint8_t interfaceClass = d.U8(5);
  uint8_t subclass = d.U8(6);
  if (interfaceClass == USB_DEVICE_CLASS_VENDOR_SPECIFIC) {
    // The last matching entry counts.
    for (const ClassOverride& entry : m_classOverrides.Span()) {
      if (entry.interfaceNumber == d.U8(2)) {
        interfaceClass = USB_DEVICE_CLASS_AUDIO;
        subclass = entry.audioSubclass;
      }
    }
  }
  return interfaceClass + 256u * subclass;
}

uint32_t USBAudioDescriptorParser::GetInterfaceClass(const uint8_t* interfaceDescriptor) const {
  // A null or unknown pointer becomes an index that IsInterface refuses, so the answer is
  // kClassPairMissing and no pointer is read.
  return InterfaceClassAt(GetDescriptorIndex(interfaceDescriptor));
}

const char* USBAudioDescriptorParser::GetInterfaceClassName(uint32_t classPair) {
  switch (classPair) {
    case kClassPairAudioControl: return "INTERFACE_CLASS_AUDIO_CONTROL";
    case kClassPairAudioStreaming: return "INTERFACE_CLASS_AUDIO_STREAMING";
    case kClassPairMidiStreaming: return "INTERFACE_CLASS_MIDI_STREAMING";
    default: return "UNKNOWN INTERFACE CLASS!";
  }
}

// Visits (descriptor index, endpoint number) of the endpoint descriptors that follow an
// interface descriptor: at most its bNumEndpoints of them, none past the next interface
// descriptor. visit returns false to stop.
template <class Visit>
void USBAudioDescriptorParser::ForEachEndpoint(uint32_t interfaceIndex, Visit&& visit) const {
  uint32_t wanted = At(interfaceIndex).U8(4);
  uint32_t seen = 0;
  for (uint32_t j = interfaceIndex + 1; seen < wanted && j < GetDescriptorCount(); ++j) {
    if (IsInterface(j)) break;
    // Class-specific descriptors between the endpoints are passed over without using up
    // bNumEndpoints. The number handed to visit counts standard endpoints from 0.
    if (IsEndpoint(j) && !visit(j, seen++)) break;
  }
}

const uint8_t* USBAudioDescriptorParser::GetEndpointDescriptor(uint32_t interfaceNumber,
                                                               uint32_t alternateSetting,
                                                               uint32_t k) const {
  int32_t interfaceIndex = FindInterfaceDescriptor(interfaceNumber, alternateSetting);
  if (interfaceIndex < 0) return nullptr;
  const uint8_t* found = nullptr;
  ForEachEndpoint(uint32_t(interfaceIndex), [&](uint32_t index, uint32_t n) {
    if (n == k) found = At(index).bytes;
    // Goes on only until the k-th endpoint has been seen. If the interface has fewer, found stays
    // null.
    return n < k;
  });
  return found;
}

PoolNarrowString USBAudioDescriptorParser::FormatEndpoint(uint32_t interfaceNumber,
                                                          uint32_t alternateSetting,
                                                          uint32_t k) const {
  return FormatEndpointAt(
      GetDescriptorIndex(GetEndpointDescriptor(interfaceNumber, alternateSetting, k)));
}

// An empty result means either that the index is no endpoint or that the buffer could not be
// allocated; Dump prints the same notice for both. The address is printed in decimal, so IN
// endpoint 1 (0x81) shows as 129.
PoolNarrowString USBAudioDescriptorParser::FormatEndpointAt(uint32_t index) const {
  if (!IsEndpoint(index)) return {};
  Descriptor d = At(index);
  PoolNarrowString text = PoolNarrowString::Buffer(256);
  if (text) {
    (void)kernel::FormatNarrow(text.Data(), text.Capacity(),
                               "Endpoint - Address %u, Attributes %u, MaxPacketSize %u, "
                               "Interval %u\n",
                               d.U8(2), d.U8(3), d.U16(4), d.U8(6));
  }
  return text;
}

// ----- Audio functions and collections -------------------------------------------------------

uint32_t USBAudioDescriptorParser::AudioControlIndex(uint32_t f) const {
  return f < m_functions.Count() ? m_interfaces[m_functions[f]] : kNoDescriptorIndex;
}

uint32_t USBAudioDescriptorParser::GetAudioControlCount() const {
  return uint32_t(m_functions.Count());
}

// The header counts only if it directly follows the Audio Control interface descriptor and holds
// bcdADC. 0 means none, which cannot clash with a real header because index 0 is the configuration
// descriptor. Callers rely on the adjacency: header - 1 is the interface and header - 2 may be the
// association.
uint32_t USBAudioDescriptorParser::GetAudioControlHeaderIndex(uint32_t f) const {
  uint32_t index = AudioControlIndex(f);
  if (index == kNoDescriptorIndex) return 0;
  Descriptor header = At(index + 1);
  if (header.Type() != USB_CS_INTERFACE_DESCRIPTOR_TYPE ||
      header.Subtype() != USB_AUDIO_AC_HEADER || !header.Has(3, 2)) {
    return 0;
  }
  return index + 1;
}

// Release 0x0100 gives 1, 0x0200 gives 2, and 0x0300 or above gives 3. 0 is kept for a function
// without a usable header, so a version test also covers that case.
uint32_t USBAudioDescriptorParser::VersionOfHeader(uint32_t headerIndex) const {
  if (headerIndex == 0) return 0;
  uint16_t bcdADC = At(headerIndex).U16(3);
  if (bcdADC < 0x0200) return 1;
  return bcdADC < 0x0300 ? 2 : 3;
}

uint32_t USBAudioDescriptorParser::GetAudioControlVersion(uint32_t f) const {
  return VersionOfHeader(GetAudioControlHeaderIndex(f));
}

uint32_t USBAudioDescriptorParser::GetAudioClassVersion(uint32_t kind) const {
  // The first function with members of the kind is the one behind its first configuration.
  int32_t f = GetAudioControlIndexOfConfiguration(
      kind == kConfigurationKindMidi ? kConfigurationKindMidi : kConfigurationKindAudio, 0);
  return f < 0 ? 0 : GetAudioControlVersion(uint32_t(f));
}

const uint8_t* USBAudioDescriptorParser::GetInterfaceAssociation(uint32_t f) const {
  uint32_t header = GetAudioControlHeaderIndex(f);
  // The first test keeps the subtraction below from wrapping when there is no header. Class 1
  // functions are refused because their header lists its members itself.
  if (header < 2 || VersionOfHeader(header) < 2) return nullptr;
  Descriptor association = At(header - 2);
  if (association.Type() != USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE ||
      association.length < kInterfaceAssociationBytes) {
    return nullptr;
  }
  return association.bytes;
}

// Decides which interfaces belong to a function, from one of three sources: the association's
// range, the class 1 header's list, or the audio interfaces that follow. visit gets an interface
// number, which may have no descriptor, and returns false to stop. The return value counts the
// members visited, including the one that stopped the walk, and is 0 without a valid header.
template <class Visit>
uint32_t USBAudioDescriptorParser::ForEachMember(uint32_t f, Visit&& visit) const {
  uint32_t header = GetAudioControlHeaderIndex(f);
  if (header == 0) return 0;
  uint32_t visited = 0;
  // A header may list an interface more than once; it is a member once. (An association's
  // members are distinct by construction and may be numbered past 255.)
  std::array<uint64_t, 4> offered{};
  auto offer = [&](uint32_t interfaceNumber) {
    if (interfaceNumber <= 0xFF) {
      uint64_t bit = uint64_t(1) << (interfaceNumber % 64);
      // A repeated number returns true, so it is neither counted nor visited but the walk goes on.
      // Interface 70 uses bit 6 of word 1.
      if ((offered[interfaceNumber / 64] & bit) != 0) return true;
      offered[interfaceNumber / 64] |= bit;
    }
    ++visited;
    return visit(interfaceNumber);
  };
  if (const uint8_t* bytes = GetInterfaceAssociation(f)) {
    Descriptor association{bytes, bytes[0]};
    // The members are consecutive numbers from bFirstInterface: a first interface of 2 and a count
    // of 3 give 2, 3 and 4.
    for (uint32_t k = 0; k < association.U8(3); ++k) {
      if (!offer(association.U8(2) + k)) break;
    }
    return visited;
  }
  Descriptor h = At(header);
  if (VersionOfHeader(header) == 1) {
    // baInterfaceNr has bInCollection entries, as far as the header's bLength holds them.
    uint32_t size = h.length >= 8 ? std::min<uint32_t>(h.U8(7), h.length - 8) : 0;
    // A header of 10 bytes has room for two entries, at bytes 8 and 9, so a bInCollection of 5 is
    // cut to 2.
    for (uint32_t k = 0; k < size; ++k) {
      if (!offer(h.U8(8 + k))) break;
    }
    return visited;
  }
  // Class 2 and 3 without an association: the Audio Control interface, then every audio
  // interface that follows, up to the next non-audio interface or the next function.
  if (!offer(At(header - 1).U8(2))) return visited;
  for (uint32_t p = m_functions[f] + 1u; p < m_interfaces.Count(); ++p) {
    uint32_t j = m_interfaces[p];
    uint32_t classPair = InterfaceClassAt(j);
    if ((classPair & 0xFF) != USB_DEVICE_CLASS_AUDIO || classPair == kClassPairAudioControl) break;
    // Only alternate setting 0 offers its interface, but the other settings still take part in the
    // class check above and can end the function.
    if (At(j).U8(3) == 0 && !offer(At(j).U8(2))) break;
  }
  return visited;
}

uint32_t USBAudioDescriptorParser::GetCollectionSize(uint32_t f) const {
  return ForEachMember(f, [](uint32_t) { return true; });
}

// Returns 255 when the function has no k-th member. Members are counted after duplicates have been
// dropped.
uint32_t USBAudioDescriptorParser::GetCollectionInterfaceNumber(uint32_t f, uint32_t k) const {
  uint32_t result = 255;
  uint32_t n = 0;
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    if (n++ != k) return true;
    result = interfaceNumber;
    return false;
  });
  return result;
}

int32_t USBAudioDescriptorParser::MemberOfClass(uint32_t f, uint32_t classPair, uint32_t k) const {
  int32_t result = -1;
  uint32_t n = 0;
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    int32_t index = FindInterfaceDescriptor(interfaceNumber, 0);
    // The increment must stay last: only members that exist and have the wanted class may use up
    // k. The class is judged at alternate setting 0.
    if (index < 0 || InterfaceClassAt(uint32_t(index)) != classPair || n++ != k) return true;
    result = int32_t(interfaceNumber);
    return false;
  });
  return result;
}

uint32_t USBAudioDescriptorParser::MemberCountOfClass(uint32_t f, uint32_t classPair) const {
  uint32_t n = 0;
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    int32_t index = FindInterfaceDescriptor(interfaceNumber, 0);
    n += index >= 0 && InterfaceClassAt(uint32_t(index)) == classPair;
    return true;
  });
  return n;
}

uint32_t USBAudioDescriptorParser::GetAudioStreamingCount(uint32_t f) const {
  return MemberCountOfClass(f, kClassPairAudioStreaming);
}

// Returns the index just after the interface descriptor, where its class-specific descriptors
// start and where FindInBlock can begin. -1 also covers an interface descriptor that ends the
// chain, since nothing follows it.
int32_t USBAudioDescriptorParser::GetAudioStreamingIndex(uint32_t f, uint32_t k,
                                                         uint32_t alternateSetting) const {
  int32_t interfaceNumber = MemberOfClass(f, kClassPairAudioStreaming, k);
  if (interfaceNumber < 0) return -1;
  int32_t index = FindInterfaceDescriptor(uint32_t(interfaceNumber), alternateSetting);
  if (index < 0 || uint32_t(index) + 1 >= GetDescriptorCount()) return -1;
  return index + 1;
}

// Visits the streaming position of each Audio Streaming member at the given setting. The class
// comes from setting 0, the position from the requested setting. A member without that setting is
// skipped and does not end the walk, so counts can differ between settings.
template <class Visit>
void USBAudioDescriptorParser::ForEachStreamingPosition(uint32_t f, uint32_t alternateSetting,
                                                        Visit&& visit) const {
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    int32_t first = FindInterfaceDescriptor(interfaceNumber, 0);
    if (first < 0 || InterfaceClassAt(uint32_t(first)) != kClassPairAudioStreaming) return true;
    int32_t index = FindInterfaceDescriptor(interfaceNumber, alternateSetting);
    if (index < 0 || uint32_t(index) + 1 >= GetDescriptorCount()) return true;
    return visit(index + 1);
  });
}

uint32_t USBAudioDescriptorParser::GetStreamingDirection(int32_t position) const {
  const uint8_t* owner = position < 0 ? nullptr : GetInterfaceOfDescriptor(uint32_t(position));
  if (owner == nullptr) return kDirectionCapture;
  // Direction is read from alternate setting 1 whatever setting the position belongs to, because
  // setting 0 of a streaming interface normally has no endpoints. An interface's settings thus
  // share one direction.
  int32_t setting1 = FindInterfaceDescriptor(owner[2], 1);
  if (setting1 < 0) return kDirectionCapture;
  // The first isochronous endpoint decides; without one, the last endpoint.
  uint32_t direction = kDirectionCapture;
  ForEachEndpoint(uint32_t(setting1), [&](uint32_t index, uint32_t) {
    Descriptor endpoint = At(index);
    // Bit 7 of the address is the direction, 1 for IN: 0x81 gives 1 and 0x01 gives 0, so the
    // kDirection constants must keep these values. Stopping at the first isochronous endpoint
    // keeps an interface with an OUT data endpoint followed by an IN feedback endpoint a render
    // interface.
    direction = endpoint.U8(2) >> 7;
    return !IsIsochronous(endpoint.U8(3));
  });
  return direction;
}

uint32_t USBAudioDescriptorParser::GetAudioStreamingCountForDirection(
    uint32_t f, uint32_t direction, uint32_t alternateSetting) const {
  uint32_t n = 0;
  ForEachStreamingPosition(f, alternateSetting, [&](int32_t position) {
    n += GetStreamingDirection(position) == direction;
    return true;
  });
  return n;
}

// Gives the first match in member order, which need not be the lowest interface number;
// GetAudioStreamingInOrder sorts by number. -1 means there is none.
int32_t USBAudioDescriptorParser::FindAudioStreaming(uint32_t f, uint32_t direction,
                                                     uint32_t alternateSetting) const {
  int32_t result = -1;
  ForEachStreamingPosition(f, alternateSetting, [&](int32_t position) {
    if (GetStreamingDirection(position) != direction) return true;
    result = position;
    return false;
  });
  return result;
}

uint32_t USBAudioDescriptorParser::StreamingInterfaceNumber(int32_t position) const {
  const uint8_t* owner = position < 0 ? nullptr : GetInterfaceOfDescriptor(uint32_t(position));
  return owner != nullptr ? owner[2] : kNoInterfaceNumber;
}

// An insertion sort by interface number into the caller's span. The return value is the number of
// matches, which may exceed the span's size, so callers must compare the two before they read the
// entries.
uint32_t USBAudioDescriptorParser::GetAudioStreamingInOrder(uint32_t f, uint32_t direction,
                                                            uint32_t alternateSetting,
                                                            std::span<int32_t> positions) const {
  // Each member goes into its place among those before it (members are distinct interfaces);
  // what is pushed past the span's end is left out.
  uint32_t count = 0;
  ForEachStreamingPosition(f, alternateSetting, [&](int32_t position) {
    if (GetStreamingDirection(position) != direction) return true;
    const uint32_t number = StreamingInterfaceNumber(position);
    // With room for two, members 5, 3 and 4 go as follows: 5 is stored, 3 moves it to the second
    // place, and 4 then pushes it off the end. The span holds 3 and 4, and the count is 3.
    size_t at = std::min<size_t>(count++, positions.size());
    for (; at > 0 && StreamingInterfaceNumber(positions[at - 1]) > number; --at) {
      if (at < positions.size()) positions[at] = positions[at - 1];
    }
    if (at < positions.size()) positions[at] = position;
    return true;
  });
  return count;
}

uint32_t USBAudioDescriptorParser::GetMidiStreamingCount(uint32_t f) const {
  return MemberCountOfClass(f, kClassPairMidiStreaming);
}

// Unlike GetAudioStreamingIndex, this returns the interface descriptor itself, at setting 0. That
// index is the m which the MIDI queries take.
int32_t USBAudioDescriptorParser::GetMidiStreamingIndex(uint32_t f, uint32_t k) const {
  int32_t interfaceNumber = MemberOfClass(f, kClassPairMidiStreaming, k);
  return interfaceNumber < 0 ? -1 : FindInterfaceDescriptor(uint32_t(interfaceNumber), 0);
}

// ----- Configurations ------------------------------------------------------------------------

int32_t USBAudioDescriptorParser::GetAudioControlIndexOfConfiguration(uint32_t kind,
                                                                      uint32_t n) const {
  if (kind == kConfigurationKindAudio) {
    return n < m_audioConfigurationCount ? int32_t(m_audioConfigurationFunctions[n]) : -1;
  }
  return kind == kConfigurationKindMidi && n == 0 ? m_midiConfigurationFunction : -1;
}

uint32_t USBAudioDescriptorParser::GetConfigurationCount(uint32_t kind) const {
  if (kind == kConfigurationKindAudio) return m_audioConfigurationCount;
  return kind == kConfigurationKindMidi && m_midiConfigurationFunction >= 0 ? 1 : 0;
}

// A configuration that does not exist also gives 0, which is a valid interface number; compare n
// with GetConfigurationCount to tell them apart.
uint32_t USBAudioDescriptorParser::GetAudioControlInterfaceNumber(uint32_t n) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  return f < 0 ? 0 : At(AudioControlIndex(uint32_t(f))).U8(2);
}

int32_t USBAudioDescriptorParser::GetRenderStreamingIndex(uint32_t n) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  return f < 0 ? -1 : FindAudioStreaming(uint32_t(f), kDirectionRender, 1);
}

int32_t USBAudioDescriptorParser::GetCaptureStreamingIndex(uint32_t n) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  return f < 0 ? -1 : FindAudioStreaming(uint32_t(f), kDirectionCapture, 1);
}

uint32_t USBAudioDescriptorParser::GetChannelCount(uint32_t f, uint32_t direction,
                                                   uint32_t alternateSetting) const {
  // Each member with its own channels: a device may capture on a stereo and a four-channel
  // interface.
  const uint32_t version = GetAudioControlVersion(f);
  uint32_t channels = 0;
  ForEachStreamingPosition(f, alternateSetting, [&](int32_t position) {
    if (GetStreamingDirection(position) == direction) {
      channels += GetStreamingChannelCount(position, version);
    }
    return true;
  });
  return channels;
}

// Class 1 keeps the channel count in the format descriptor, where type II has none and gives 0.
// Later classes keep it in the AS_GENERAL descriptor, which must be exactly at position. Version
// 0, a function without a header, also gives 0.
uint32_t USBAudioDescriptorParser::GetStreamingChannelCount(int32_t position,
                                                            uint32_t classVersion) const {
  if (classVersion == 1) {
    Descriptor format = At(GetDescriptorIndex(GetFormatTypeDescriptor(position)));
    uint8_t formatType = format.U8(3);
    return formatType == USB_AUDIO_FORMAT_TYPE_I || formatType == USB_AUDIO_FORMAT_TYPE_III
               ? format.U8(4)
               : 0;
  }
  if (classVersion < 2) return 0;
  Descriptor general = At(position);
  if (general.Type() != USB_CS_INTERFACE_DESCRIPTOR_TYPE ||
      general.Subtype() != USB_AUDIO_AS_GENERAL) {
    return 0;
  }
  return general.U8(10);
}

// Tries the device's own string first, then a generated "Channel n", and gives an empty string for
// channels past the generated range. Class 1 functions go straight to the generated names. May
// fetch from the device, so the IRQL rule of GetString applies.
PoolString USBAudioDescriptorParser::GetChannelName(uint32_t f, uint32_t direction,
                                                    uint32_t alternateSetting, uint32_t channel) {
  const uint32_t version = GetAudioControlVersion(f);
  if (version >= 2) {
    // The channel's own interface names it: a direction streamed on several interfaces numbers
    // its channels through them in order of interface number, as its channel groups run.
    int32_t position = FindAudioStreaming(f, direction, alternateSetting);
    uint32_t within = channel;
    std::array<int32_t, kMaxChannelGroups> members;
    const uint32_t count = GetAudioStreamingInOrder(f, direction, alternateSetting, members);
    // With a single interface, or more than the array holds, the first matching interface and the
    // unchanged channel number set above stay in use.
    if (count >= 2 && count <= members.size()) {
      uint32_t start = 0;  // the member's first channel
      for (uint32_t k = 0; k < count && start <= channel; ++k) {
        const uint32_t n = GetStreamingChannelCount(members[k], version);
        // The loop condition keeps start at or below channel, so this cannot wrap. With members of
        // 2 and 4 channels, channel 3 fails on the first (3 is not below 2), start becomes 2, and
        // the second matches with within = 1; if its iChannelNames is 10, string 11 is the name.
        if (channel - start < n) {
          position = members[k];
          within = channel - start;
          break;
        }
        start += n;
      }
    }
    Descriptor general = At(position);
    if (general.Type() == USB_CS_INTERFACE_DESCRIPTOR_TYPE &&
        general.Subtype() == USB_AUDIO_AS_GENERAL) {
      // iChannelNames; names run on from it up to string 255 (past it a one-byte index
      // would wrap round to the device's other strings).
      uint32_t first = general.U8(15);
      if (first != 0 && within <= 0xFFu - first) {
        // A string the device does not deliver is no error here; the generated name below takes
        // its place.
        if (PoolString name = GetString(uint8_t(first + within))) return name;
      }
    }
  }
  if (channel >= kDefaultChannelNames) return PoolString::Copy(u"");
  PoolString name = PoolString::Buffer(sizeof u"Channel 32" / sizeof(char16_t));
  if (name) {
    (void)kernel::FormatWide(name.Data(), name.Capacity(), u"Channel %u", channel + 1);
  }
  return name;
}

const uint8_t* USBAudioDescriptorParser::GetFormatTypeDescriptor(int32_t position) const {
  // Must come before the cast, which would turn -1 into a huge index.
  if (position < 0) return nullptr;
  return At(FindInBlock(uint32_t(position), kFormatTypeSearch)).bytes;
}

uint32_t USBAudioDescriptorParser::GetSampleFormat(const uint8_t* formatTypeDescriptor) const {
  // Going back through the index gives the descriptor's length, which tells the two layouts apart
  // and bounds the reads. A null or unknown pointer therefore ends as SAMPLE_FORMAT_INVALID.
  Descriptor format = At(GetDescriptorIndex(formatTypeDescriptor));
  if (format.U8(3) != USB_AUDIO_FORMAT_TYPE_I) return SAMPLE_FORMAT_INVALID;
  // A 6-byte type I descriptor is the class 2 layout (subslot size, resolution); longer ones
  // are the class 1 layout (channels, subframe size, resolution, rates).
  uint32_t sizeOffset = format.length == 6 ? 4 : 5;
  if (!format.Has(sizeOffset + 1)) return SAMPLE_FORMAT_INVALID;
  uint32_t bytes = format.U8(sizeOffset);
  uint32_t bits = format.U8(sizeOffset + 1);
  if (bytes == 2 && bits == 16) return SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
  if (bytes == 3 && bits == 24) return SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
  // USB audio PCM is little-endian and MSB-justified in its slot: 24 bits in a 4-byte slot
  // is a 32-bit little-endian sample whose low byte is padding.
  if (bytes == 4 && (bits == 32 || bits == 24)) return SAMPLE_FORMAT_32BIT_LITTLE_ENDIAN;
  return SAMPLE_FORMAT_INVALID;
}

uint32_t USBAudioDescriptorParser::GetBitsPerSample(uint32_t n) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  if (f < 0) return 0;
  const uint8_t* format =
      GetFormatTypeDescriptor(FindAudioStreaming(uint32_t(f), kDirectionRender, 1));
  if (format == nullptr) {
    format = GetFormatTypeDescriptor(FindAudioStreaming(uint32_t(f), kDirectionCapture, 1));
  }
  if (format == nullptr) return 0;
  // Depends on the numeric values of the sample format constants: low two bits of 1, 2 and 3 give
  // 16, 24 and 32 bits. New formats in GetSampleFormat must fit this pattern or be handled here
  // separately.
  return 8 + 8 * (GetSampleFormat(format) & 3);
}

int32_t USBAudioDescriptorParser::RenderElseCapture(uint32_t f, uint32_t alternateSetting) const {
  int32_t position = FindAudioStreaming(f, kDirectionRender, alternateSetting);
  return position >= 0 ? position : FindAudioStreaming(f, kDirectionCapture, alternateSetting);
}

USBAudioDescriptorParser::Descriptor USBAudioDescriptorParser::DiscreteRates(
    uint32_t f, uint32_t alternateSetting, uint32_t* first, uint32_t* count) const {
  *first = 0;
  *count = 0;
  // Both outputs are already 0 here, so callers that loop up to count do nothing on an early
  // return.
  if (GetAudioControlVersion(f) != 1) return {};  // class 2 and 3 rates come from the device
  Descriptor format =
      At(GetDescriptorIndex(GetFormatTypeDescriptor(RenderElseCapture(f, alternateSetting))));
  uint32_t countOffset;
  switch (format.U8(3)) {
    case USB_AUDIO_FORMAT_TYPE_I:
    case USB_AUDIO_FORMAT_TYPE_III:
      countOffset = 7;
      break;
    case USB_AUDIO_FORMAT_TYPE_II:
      countOffset = 8;
      break;
    default: return {};
  }
  // bSamFreqType 0 is a continuous range, not a list. A list is cut to what bLength holds.
  uint32_t listed = format.U8(countOffset);
  uint32_t room = format.length > countOffset + 1 ? (format.length - countOffset - 1) / 3 : 0;
  *first = countOffset + 1;
  *count = std::min(listed, room);
  return format;
}

uint32_t USBAudioDescriptorParser::GetDiscreteRateCount(uint32_t f,
                                                        uint32_t alternateSetting) const {
  uint32_t first;
  uint32_t count;
  DiscreteRates(f, alternateSetting, &first, &count);
  return count;
}

uint32_t USBAudioDescriptorParser::GetDiscreteRate(uint32_t f, uint32_t alternateSetting,
                                                   uint32_t k) const {
  uint32_t first;
  uint32_t count;
  Descriptor format = DiscreteRates(f, alternateSetting, &first, &count);
  return k < count ? format.U24(first + 3 * k) : 0;
}

bool USBAudioDescriptorParser::SupportsRate(uint32_t n, uint32_t rate) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  if (f < 0) return false;
  uint32_t first;
  uint32_t count;
  // Audio configuration n is looked up at alternate setting n + 1, the same pairing
  // HasFeedbackEndpoint and GetStreamingInterfaceSettings use. Continuous ranges and class 2 or 3
  // functions list nothing, so they give false for any rate.
  Descriptor format = DiscreteRates(uint32_t(f), n + 1, &first, &count);
  for (uint32_t k = 0; k < count; ++k) {
    if (format.U24(first + 3 * k) == rate) return true;
  }
  return false;
}

uint32_t USBAudioDescriptorParser::GetFeedbackEndpointIndex(uint32_t f,
                                                            uint32_t alternateSetting) const {
  const uint8_t* owner = nullptr;
  int32_t position = FindAudioStreaming(f, kDirectionRender, alternateSetting);
  if (position >= 0) owner = GetInterfaceOfDescriptor(uint32_t(position));
  if (owner == nullptr) return kNoDescriptorIndex;
  int32_t interfaceIndex = FindInterfaceDescriptor(owner[2], alternateSetting);
  if (interfaceIndex < 0) return kNoDescriptorIndex;
  // Class 1 has no usage bits: any isochronous IN endpoint of a render interface is its
  // feedback endpoint.
  bool usageMatters = GetAudioControlVersion(f) >= 2;
  uint32_t result = kNoDescriptorIndex;
  ForEachEndpoint(uint32_t(interfaceIndex), [&](uint32_t index, uint32_t) {
    Descriptor endpoint = At(index);
    uint8_t attributes = endpoint.U8(3);
    // From class 2 on, attributes 0x11 (isochronous, feedback usage) match, while an implicit
    // feedback data endpoint such as 0x25 does not, since its usage bits differ.
    if (IsIsochronous(attributes) && (endpoint.U8(2) & USB_ENDPOINT_DIRECTION_IN) != 0 &&
        (!usageMatters ||
         (attributes & USB_ENDPOINT_USAGE_MASK) == USB_ENDPOINT_USAGE_FEEDBACK)) {
      result = index;
      return false;
    }
    return true;
  });
  return result;
}

bool USBAudioDescriptorParser::HasFeedbackEndpoint(uint32_t n) const {
  int32_t f = GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n);
  return f >= 0 && GetFeedbackEndpointIndex(uint32_t(f), n + 1) != kNoDescriptorIndex;
}

// With rate 0, configuration n is used as given. Any other rate replaces n by the first
// configuration that lists the rate, so n then serves only for the range check. When nothing fits,
// the default-constructed settings come back unchanged.
StreamingInterfaceSettings USBAudioDescriptorParser::GetStreamingInterfaceSettings(
    uint32_t n, uint32_t rate) const {
  StreamingInterfaceSettings settings;
  uint32_t configurations = GetConfigurationCount(kConfigurationKindAudio);
  if (n >= configurations) return settings;
  if (rate != 0) {
    n = 0;
    while (n < configurations && !SupportsRate(n, rate)) ++n;
    if (n == configurations) return settings;
  }
  uint32_t f = uint32_t(GetAudioControlIndexOfConfiguration(kConfigurationKindAudio, n));
  uint32_t setting = n + 1;
  // Fills in one direction and leaves its defaults alone when no interface streams that way. The
  // number is that of the first matching member, while the mask collects every matching member
  // below 32: interfaces 1 and 3 give 0xA.
  auto take = [&](uint32_t direction, int32_t* interfaceNumber, uint8_t* alternateSetting,
                  uint32_t* interfaceMask) {
    int32_t position = FindAudioStreaming(f, direction, setting);
    const uint8_t* owner = position < 0 ? nullptr : GetInterfaceOfDescriptor(uint32_t(position));
    if (owner == nullptr) return;
    *interfaceNumber = owner[2];
    *alternateSetting = uint8_t(setting);
    ForEachStreamingPosition(f, setting, [&](int32_t member) {
      const uint32_t number = StreamingInterfaceNumber(member);
      // The limit of 32 comes first because shifting a 32-bit value by 32 or more is undefined.
      if (number < 32 && GetStreamingDirection(member) == direction) *interfaceMask |= 1u << number;
      return true;
    });
  };
  take(kDirectionRender, &settings.renderInterfaceNumber, &settings.renderAlternateSetting,
       &settings.renderInterfaceMask);
  take(kDirectionCapture, &settings.captureInterfaceNumber, &settings.captureAlternateSetting,
       &settings.captureInterfaceMask);
  return settings;
}

// ----- MIDI ----------------------------------------------------------------------------------

uint32_t USBAudioDescriptorParser::MidiHeaderIndex(uint32_t m) const {
  // The header must directly follow the interface descriptor, have exactly 7 bytes and carry
  // release 1.0. Otherwise the result is 0 and the interface shows no endpoints, jacks or ports.
  if (InterfaceClassAt(m) != kClassPairMidiStreaming) return 0;
  Descriptor header = At(m + 1);
  if (header.length != 7 || header.Type() != USB_CS_INTERFACE_DESCRIPTOR_TYPE ||
      header.Subtype() != USB_MIDI_MS_HEADER || header.U16(3) != USB_MIDI_STREAMING_RELEASE_1_0) {
    return 0;
  }
  return m + 1;
}

// Visits the class-specific MS_GENERAL descriptors, not the standard endpoints, because the former
// hold the jack list. The standard endpoint is used only to filter by bulk type and direction. The
// count includes the descriptor whose visit stopped the walk.
template <class Visit>
uint32_t USBAudioDescriptorParser::ForEachMidiEndpoint(uint32_t m, uint32_t direction,
                                                       Visit&& visit) const {
  uint32_t header = MidiHeaderIndex(m);
  if (header == 0) return 0;
  uint32_t visited = 0;
  for (uint32_t j = header + 1; j < GetDescriptorCount() && !IsInterface(j); ++j) {
    Descriptor general = At(j);
    if (general.Type() != USB_CS_ENDPOINT_DESCRIPTOR_TYPE ||
        general.Subtype() != USB_MIDI_MS_GENERAL) {
      continue;
    }
    // A class-specific endpoint belongs to the standard endpoint right before it; devices
    // that put another descriptor in between get the one before that.
    uint32_t length = At(j - 1).length;
    // The earliest j here is 3, as an interface and its header come before it, so j - 2 cannot
    // reach the configuration descriptor or wrap.
    uint32_t standard = IsEndpoint(j - 1) && length >= 7 && length <= 9 ? j - 1 : j - 2;
    if (!IsEndpoint(standard)) continue;
    Descriptor endpoint = At(standard);
    if ((endpoint.U8(3) & USB_ENDPOINT_TYPE_MASK) != USB_ENDPOINT_TYPE_BULK ||
        uint32_t(endpoint.U8(2) >> 7) != direction) {
      continue;
    }
    ++visited;
    if (!visit(j)) break;
  }
  return visited;
}

// Visits the complete jacks of one subtype with their id and descriptor index. The limit is a byte
// offset in the set: a header at offset 100 with a wTotalLength of 65 admits descriptors that
// start below 165. Jacks too short for their own pin count are passed over.
template <class Visit>
void USBAudioDescriptorParser::ForEachMidiJack(uint32_t header, uint32_t subtype,
                                               Visit&& visit) const {
  // The class-specific block: wTotalLength bytes from the header, within this interface.
  uint32_t limit = uint32_t(m_offsets[header]) + At(header).U16(5);
  for (uint32_t j = header + 1; j < GetDescriptorCount() && m_offsets[j] < limit; ++j) {
    if (IsInterface(j)) break;
    Descriptor jack = At(j);
    if (jack.Type() != USB_CS_INTERFACE_DESCRIPTOR_TYPE || jack.Subtype() != subtype ||
        !jack.Has(4)) {
      continue;
    }
    // A MIDI OUT jack is 7 + 2p bytes for p input pins, iJack last.
    bool complete = subtype == USB_MIDI_IN_JACK
                        ? jack.length >= 6
                        : jack.Has(5) && jack.length >= 7u + 2u * jack.U8(5);
    // For a MIDI OUT jack with one input pin the minimum is 9 bytes. The check lets
    // GetMidiPortName read iJack without testing the length again.
    if (complete && !visit(jack.U8(4), j)) return;
  }
}

uint32_t USBAudioDescriptorParser::FindMidiJack(uint32_t m, uint32_t subtype,
                                                uint32_t jackId) const {
  uint32_t header = MidiHeaderIndex(m);
  uint32_t found = kNoDescriptorIndex;
  if (header == 0) return found;
  ForEachMidiJack(header, subtype, [&](uint32_t id, uint32_t index) {
    if (id == jackId) found = index;
    return id != jackId;
  });
  return found;
}

// Finds the jack of port k. Ports are numbered in the order in which the endpoints of that
// direction name their jacks. On a miss, *count is the interface's full number of ports; on a hit
// the walk stops early and *count is only k + 1.
uint32_t USBAudioDescriptorParser::MidiJack(uint32_t m, uint32_t direction, uint32_t k,
                                            uint32_t* count) const {
  // Jacks are named from the device's side: what the host plays enters the device through a MIDI
  // IN jack, and what it records leaves through a MIDI OUT jack.
  uint32_t subtype = direction == kDirectionRender ? USB_MIDI_IN_JACK : USB_MIDI_OUT_JACK;
  uint32_t header = MidiHeaderIndex(m);
  if (header == 0) {
    if (count != nullptr) *count = 0;
    return kNoDescriptorIndex;
  }
  // Jack ids are one byte: one walk of the block finds the jack of every id the endpoints
  // may name (the first complete jack of an id; 0, the configuration's index, for none).
  std::array<uint16_t, 256> jacks{};
  ForEachMidiJack(header, subtype, [&](uint32_t id, uint32_t index) {
    if (jacks[id] == 0) jacks[id] = uint16_t(index);
    return true;
  });
  uint32_t seen = 0;
  uint32_t found = kNoDescriptorIndex;
  ForEachMidiEndpoint(m, direction, [&](uint32_t index) {
    Descriptor general = At(index);
    // The jack ids start at byte 4, so a 6-byte descriptor holds two even if its count says four.
    uint32_t ids = general.length > 4 ? std::min<uint32_t>(general.U8(3), general.length - 4) : 0;
    for (uint32_t i = 0; i < ids; ++i) {
      uint32_t jack = jacks[general.U8(4 + i)];
      if (jack == 0) continue;  // an id without a jack is no port
      if (seen++ == k) {
        found = jack;
        return false;
      }
    }
    return true;
  });
  if (count != nullptr) *count = seen;
  return found;
}

uint32_t USBAudioDescriptorParser::GetMidiEndpointCount(uint32_t m, uint32_t direction) const {
  return ForEachMidiEndpoint(m, direction, [](uint32_t) { return true; });
}

const uint8_t* USBAudioDescriptorParser::GetMidiEndpoint(uint32_t m, uint32_t direction,
                                                         uint32_t k) const {
  const uint8_t* found = nullptr;
  uint32_t n = 0;
  ForEachMidiEndpoint(m, direction, [&](uint32_t index) {
    if (n++ != k) return true;
    found = At(index).bytes;
    return false;
  });
  return found;
}

// Looks a jack up by the id in its descriptor. GetRenderJack and GetCaptureJack take a port number
// instead, which follows the endpoints' order and may differ from the id.
const uint8_t* USBAudioDescriptorParser::FindMidiInJack(uint32_t m, uint32_t jackId) const {
  return At(FindMidiJack(m, USB_MIDI_IN_JACK, jackId)).bytes;
}

const uint8_t* USBAudioDescriptorParser::FindMidiOutJack(uint32_t m, uint32_t jackId) const {
  return At(FindMidiJack(m, USB_MIDI_OUT_JACK, jackId)).bytes;
}

const uint8_t* USBAudioDescriptorParser::GetRenderJack(uint32_t m, uint32_t k) const {
  return At(MidiJack(m, kDirectionRender, k, nullptr)).bytes;
}

const uint8_t* USBAudioDescriptorParser::GetCaptureJack(uint32_t m, uint32_t k) const {
  return At(MidiJack(m, kDirectionCapture, k, nullptr)).bytes;
}

uint32_t USBAudioDescriptorParser::GetMidiPortCountOfInterface(uint32_t m,
                                                               uint32_t direction) const {
  uint32_t count = 0;
  // UINT32_MAX matches no port, so the walk runs to its end and the count is complete. Any
  // direction other than capture is taken as render.
  MidiJack(m, direction == kDirectionCapture ? kDirectionCapture : kDirectionRender, UINT32_MAX,
           &count);
  return count;
}

uint32_t USBAudioDescriptorParser::GetMidiPortCount(uint32_t f, uint32_t direction) const {
  uint32_t total = 0;
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    int32_t m = FindInterfaceDescriptor(interfaceNumber, 0);
    if (m >= 0 && InterfaceClassAt(uint32_t(m)) == kClassPairMidiStreaming) {
      total += GetMidiPortCountOfInterface(uint32_t(m), direction);
    }
    return true;
  });
  return total;
}

PoolString USBAudioDescriptorParser::GetMidiPortName(uint32_t f, uint32_t direction,
                                                     uint32_t port) {
  direction = direction == kDirectionCapture ? kDirectionCapture : kDirectionRender;
  uint32_t jack = kNoDescriptorIndex;
  ForEachMember(f, [&](uint32_t interfaceNumber) {
    int32_t m = FindInterfaceDescriptor(interfaceNumber, 0);
    if (m < 0 || InterfaceClassAt(uint32_t(m)) != kClassPairMidiStreaming) return true;
    uint32_t count = 0;
    jack = MidiJack(uint32_t(m), direction, port, &count);
    // With interfaces of 2 and 3 ports, port 3 is not on the first, becomes 1, and is found as the
    // second port of the next. On the interface that has the jack the result of the subtraction is
    // not used, as the walk ends there.
    port -= count;  // ports are numbered across the function's MIDI Streaming interfaces
    return jack == kNoDescriptorIndex;
  });
  Descriptor d = At(jack);
  if (d) {
    // iJack is at a fixed place in a MIDI IN jack, but follows the pin list in a MIDI OUT jack:
    // with one input pin, 9 bytes in length, it is byte 8.
    uint8_t iJack = direction == kDirectionRender ? d.U8(5) : d.U8(d.length - 1);
    if (iJack != 0) {
      if (PoolString name = GetString(iJack)) return name;
    }
  }
  return PoolString::Copy(u"");
}

// ----- Strings and identity ------------------------------------------------------------------

PoolString USBAudioDescriptorParser::GetString(uint8_t index) {
  // String 0 is the device's table of languages, not text, and descriptors use index 0 for "no
  // string". The empty object returned here differs from a valid empty string, which lets callers
  // choose a fallback.
  if (!HasBothDescriptors() || index == 0 || m_stringFetch == nullptr) return {};
  kernel::AssertIrqlPassive("USBAudioDescriptorParser::GetString");
  uint8_t buffer[kStringBufferBytes] = {};
  uint32_t transferred =
      std::min(m_stringFetch(m_stringContext, index, buffer, sizeof buffer), kStringBufferBytes);
  // Only what the device sent and its bLength both cover is text; an odd byte is dropped.
  uint32_t length = buffer[0];
  if (transferred < 2 || length < 2 || buffer[1] != USB_STRING_DESCRIPTOR_TYPE) return {};
  // Leaves out the two header bytes: with a bLength of 12 but only 10 bytes transferred, 4
  // characters are kept.
  uint32_t units = (std::min(length, transferred) - 2) / 2;
  PoolString text = PoolString::Buffer(units + 1);
  if (!text) return {};
  for (uint32_t u = 0; u < units; ++u) {
    text.Data()[u] = char16_t(usb::ReadLe16(buffer + 2 + 2 * u));
  }
  return text;
}

PoolString USBAudioDescriptorParser::GetStringOrEmpty(uint8_t index) {
  PoolString text = GetString(index);
  return text ? std::move(text) : PoolString::Copy(u"");
}

// The flag is set before the fetch, so a string that failed is not requested again until Clear
// resets the slot. The text belongs to the slot, and the pointer returned lasts only as long as
// the slot keeps it.
const char16_t* USBAudioDescriptorParser::CachedString(StringSlot& slot, uint32_t indexOffset) {
  if (!HasBothDescriptors()) return u"";
  if (!slot.fetched) {
    slot.fetched = true;
    slot.text = GetStringOrEmpty(m_device[indexOffset]);
  }
  return slot.text.GetOrEmpty();
}

// 14, 15 and 16 are the offsets of iManufacturer, iProduct and iSerialNumber in the device
// descriptor. CachedString reads the string index from there.
const char16_t* USBAudioDescriptorParser::GetManufacturer() { return CachedString(m_manufacturer, 14); }
const char16_t* USBAudioDescriptorParser::GetProduct() { return CachedString(m_product, 15); }
const char16_t* USBAudioDescriptorParser::GetSerialNumber() { return CachedString(m_serialNumber, 16); }

uint16_t USBAudioDescriptorParser::GetVendorId() const {
  return HasBothDescriptors() ? usb::ReadLe16(m_device.Data() + 8) : 0;
}

uint16_t USBAudioDescriptorParser::GetProductId() const {
  return HasBothDescriptors() ? usb::ReadLe16(m_device.Data() + 10) : 0;
}

const char16_t* USBAudioDescriptorParser::GetHardwareId() {
  // Without descriptors the text keeps the zero ids that Clear wrote.
  if (HasBothDescriptors()) {
    // "USB\VID_xxxx&PID_xxxx": the vendor id at units 8-11, the product id at 17-20.
    auto put = [this](uint32_t first, uint16_t value) {
      for (uint32_t i = 0; i < 4; ++i) {
        // Takes the highest digit first: for 0x1A2B the shifts 12, 8, 4 and 0 give 1, A, 2 and B,
        // with letters in upper case.
        uint32_t nibble = (value >> (12 - 4 * i)) & 0xF;
        m_hardwareId[first + i] = char16_t(nibble < 10 ? u'0' + nibble : u'A' + nibble - 10);
      }
    };
    put(8, GetVendorId());
    put(17, GetProductId());
  }
  return m_hardwareId;
}

// ----- Dump ----------------------------------------------------------------------------------

void USBAudioDescriptorParser::Dump() {
  // The string getters may have to fetch from the device, so the first dump after attaching must
  // run at PASSIVE_LEVEL.
  if (!HasBothDescriptors()) return;
  Descriptor device{m_device.Data(), kDeviceDescriptorBytes};
  kernel::DbgPrint(
      "-----------------------------USBAudioDescriptorParser-------------------------------\n");
  kernel::DbgPrint("%ws\n%ws\n", GetManufacturer(), GetProduct());
  char version[6];
  FormatBcd(device.U16(2), version);
  kernel::DbgPrint("Device USB Version %s\n", version);
  kernel::DbgPrint("%ws\n", GetHardwareId());
  kernel::DbgPrint("DeviceClass = 0x%02X  DeviceSubClass = 0x%02X  DeviceProtocol = 0x%02X\n\n",
                   device.U8(4), device.U8(5), device.U8(6));
  kernel::DbgPrint("Descriptor Count = %u\n", GetDescriptorCount());
  uint32_t interfaceDescriptors = GetInterfaceDescriptorCount();
  uint32_t numInterfaces = At(0u).U8(4);
  kernel::DbgPrint("Interface Descriptor Count = %u. Interface Count = %u.\n\n",
                   interfaceDescriptors, numInterfaces);

  // Each interface number once, in order of first appearance, bNumInterfaces of them. A
  // setting is one byte, so a count above 256 only repeats settings already shown.
  std::array<uint64_t, 4> shownNumbers{};
  uint32_t shown = 0;
  // bNumInterfaces and the interface list can disagree; the loop ends at whichever runs out first.
  for (uint32_t n = 0; n < m_interfaces.Count() && shown < numInterfaces; ++n) {
    uint32_t number = At(uint32_t(m_interfaces[n])).U8(2);
    uint64_t bit = uint64_t(1) << (number % 64);
    if ((shownNumbers[number / 64] & bit) != 0) continue;
    shownNumbers[number / 64] |= bit;
    ++shown;
    uint32_t settings = std::min(GetAlternateSettingCount(number), 256u);
    for (uint32_t setting = 0; setting < settings; ++setting) {
      const uint8_t* descriptor = GetAlternateSettingDescriptor(number, setting);
      uint32_t endpoints = descriptor != nullptr ? descriptor[4] : 0;
      kernel::DbgPrint("Interface %u Alternate Setting %u\n", number, setting);
      kernel::DbgPrint("     %s\n", GetInterfaceClassName(GetInterfaceClass(descriptor)));
      kernel::DbgPrint("     This Alternate Setting has %u endpoints:\n\n", endpoints);
      // The endpoint descriptors, found once; bNumEndpoints may claim more than there are.
      std::array<uint16_t, 255> found{};
      if (descriptor != nullptr) {
        ForEachEndpoint(GetDescriptorIndex(descriptor), [&](uint32_t index, uint32_t k) {
          // Places that are not filled stay 0. FormatEndpointAt refuses index 0, so endpoints
          // claimed but not present are printed as invalid. bNumEndpoints is one byte, so 255
          // places are enough.
          found[k] = uint16_t(index);
          return true;
        });
      }
      for (uint32_t k = 0; k < endpoints; ++k) {
        kernel::DbgPrint("     EndPoint %u:\n", k);
        PoolNarrowString text = FormatEndpointAt(found[k]);
        if (text) {
          kernel::DbgPrint("%s\n", text.Get());
        } else {
          kernel::DbgPrint("<Invalid Endpoint Descriptor!>\n\n");
        }
      }
    }
  }

  uint32_t functions = GetAudioControlCount();
  kernel::DbgPrint("There are %u Audio Control Interfaces\n", functions);
  for (uint32_t f = 0; f < functions; ++f) {
    uint32_t header = GetAudioControlHeaderIndex(f);
    char bcd[6];
    // bcd is written only when there is a header, so the print below must make the same test
    // before it uses the text.
    if (header != 0) FormatBcd(At(header).U16(3), bcd);
    kernel::DbgPrint("Audio Control Interface %u uses USB Audio Spec %s\n", f,
                     header != 0 ? bcd : "<unknown>");
    kernel::DbgPrint(" and has %u Audio Streaming Interfaces ", GetAudioStreamingCount(f));
    kernel::DbgPrint("and %u Midi Streaming Interfaces\n", GetMidiStreamingCount(f));
  }
  kernel::DbgPrint("---------------------------------------------------------------------\n");
}

}  // namespace cadrel
