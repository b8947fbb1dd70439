// DescriptorBuilder.cpp: byte layouts of the descriptors and the computed lengths.
#include "devices/DescriptorBuilder.h"

#include <stdexcept>

#include "platform/usb/LittleEndian.h"

namespace devices {
namespace {

using usb::AppendLe16;
using usb::AppendLe24;
using usb::AppendLe32;

// The cast drops bits 15-8, so writing Low and then High puts a 16-bit field in USB's
// little-endian order: a bcdUSB of 0x0200 becomes the bytes 0x00, 0x02.
uint8_t Low(uint16_t value) { return uint8_t(value); }
uint8_t High(uint16_t value) { return uint8_t(value >> 8); }

// bLength is a single byte, so a longer descriptor must throw here; a plain cast would turn 256
// into 0, and a reader stepping by bLength would never advance.
uint8_t CheckedLength(size_t bytes) {
  if (bytes > 255) throw std::logic_error("descriptor longer than 255 bytes");
  return uint8_t(bytes);
}

}  // namespace

// Fixed layouts are written out whole: GCC 12 takes a run of small appends to a fresh vector
// for a write past its end (-Wstringop-overflow, -Wstringop-overread).
Bytes BuildDeviceDescriptor(const DeviceFields& f) {
  // bLength, bDescriptorType, bcdUSB, bDeviceClass, bDeviceSubClass, bDeviceProtocol,
  // bMaxPacketSize0, idVendor, idProduct, bcdDevice, iManufacturer, iProduct, iSerialNumber,
  // bNumConfigurations
  return {18, USB_DEVICE_DESCRIPTOR_TYPE, Low(f.bcdUSB), High(f.bcdUSB), f.deviceClass,
          f.deviceSubClass, f.deviceProtocol, f.maxPacketSize0, Low(f.idVendor),
          High(f.idVendor), Low(f.idProduct), High(f.idProduct), Low(f.bcdDevice),
          High(f.bcdDevice), f.iManufacturer, f.iProduct, f.iSerialNumber, f.numConfigurations};
}

// The fields are only stored here; Build writes them into the 9-byte configuration descriptor,
// which is never an entry in m_entries.
ConfigurationBuilder::ConfigurationBuilder(ConfigurationFields fields) : m_fields(fields) {}

// Every descriptor call ends here. Entries keep call order, and Build emits them in that order, so
// callers must add descriptors in the order the device reports them. The claimed values start out
// empty, meaning computed.
ConfigurationBuilder& ConfigurationBuilder::Add(Kind kind, Bytes bytes) {
  Entry entry;
  entry.kind = kind;
  entry.bytes = std::move(bytes);
  m_entries.push_back(std::move(entry));
  return *this;
}

// Puts the three-byte prefix before the fields: a bLength placeholder that Build overwrites, the
// class-specific interface type, and the subtype. The kind is kOther because these descriptors
// need no patching beyond bLength; the headers, which do, call Add directly with their own kind.
ConfigurationBuilder& ConfigurationBuilder::ClassSpecific(uint8_t subtype, Bytes fields) {
  Bytes bytes = {0, USB_CS_INTERFACE_DESCRIPTOR_TYPE, subtype};
  bytes.insert(bytes.end(), fields.begin(), fields.end());
  return Add(Kind::kOther, std::move(bytes));
}

// The reference points into m_entries, so it holds only until the next Add, which may reallocate
// the vector. It throws while nothing has been added, as back() on an empty vector is undefined.
ConfigurationBuilder::Entry& ConfigurationBuilder::Last() {
  if (m_entries.empty()) throw std::logic_error("no descriptor to change yet");
  return m_entries.back();
}

// Goes in before the first interface of its function. The caller gives interfaceCount and Build
// does not check it against the interfaces that follow.
ConfigurationBuilder& ConfigurationBuilder::InterfaceAssociation(uint8_t firstInterface,
                                                                 uint8_t interfaceCount,
                                                                 uint8_t functionClass,
                                                                 uint8_t functionSubclass,
                                                                 uint8_t functionProtocol,
                                                                 uint8_t iFunction) {
  return Add(Kind::kOther,
             {0, USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE, firstInterface, interfaceCount,
              functionClass, functionSubclass, functionProtocol, iFunction});
}

// The fifth byte, bNumEndpoints, is a 0 placeholder that Build replaces. Each alternate setting is
// its own call and so gets its own endpoint count.
ConfigurationBuilder& ConfigurationBuilder::Interface(const InterfaceFields& f) {
  return Add(Kind::kInterface, {0, USB_INTERFACE_DESCRIPTOR_TYPE, f.number, f.alternateSetting, 0,
                                f.interfaceClass, f.subclass, f.protocol, f.iInterface});
}

// Gives 7 bytes, or 9 with the synch fields, and refresh and synchAddress are ignored unless
// withSynchFields is set. The kind matters: Build counts kEndpoint entries for bNumEndpoints, so
// an endpoint added as kOther would be missed.
ConfigurationBuilder& ConfigurationBuilder::Endpoint(const EndpointFields& f) {
  Bytes d = {0, USB_ENDPOINT_DESCRIPTOR_TYPE, f.address, f.attributes};
  AppendLe16(d, f.maxPacketSize);
  d.push_back(f.interval);
  if (f.withSynchFields) d.insert(d.end(), {f.refresh, f.synchAddress});
  return Add(Kind::kEndpoint, std::move(d));
}

// The length is 8 bytes plus one per streaming interface, so two interfaces give 10. wTotalLength
// sits at offset 5, after the three-byte prefix and bcdADC; Build patches it by that offset, so
// the field order here must not change.
ConfigurationBuilder& ConfigurationBuilder::Uac1Header(std::vector<uint8_t> streamingInterfaces,
                                                       uint16_t bcdADC) {
  Bytes d = {0, USB_CS_INTERFACE_DESCRIPTOR_TYPE, USB_AUDIO_AC_HEADER};
  AppendLe16(d, bcdADC);
  AppendLe16(d, 0);  // wTotalLength, filled in by Build
  d.push_back(uint8_t(streamingInterfaces.size()));
  d.insert(d.end(), streamingInterfaces.begin(), streamingInterfaces.end());
  return Add(Kind::kAcHeader1, std::move(d));
}

// A 12-byte descriptor. channelConfig is 16 bits wide here, where the class 2 terminal has a
// 32-bit field, and iChannelNames comes before iTerminal.
ConfigurationBuilder& ConfigurationBuilder::Uac1InputTerminal(uint8_t terminalId,
                                                              uint16_t terminalType,
                                                              uint8_t channels,
                                                              uint16_t channelConfig,
                                                              uint8_t iChannelNames) {
  Bytes f = {terminalId};
  AppendLe16(f, terminalType);
  f.insert(f.end(), {0, channels});  // bAssocTerminal, bNrChannels
  AppendLe16(f, channelConfig);
  f.insert(f.end(), {iChannelNames, 0});  // iTerminal
  return ClassSpecific(USB_AUDIO_AC_INPUT_TERMINAL, std::move(f));
}

// A 9-byte descriptor. sourceId names the unit or terminal that feeds this one; it is written as
// given, with no check that such an id exists in the set.
ConfigurationBuilder& ConfigurationBuilder::Uac1OutputTerminal(uint8_t terminalId,
                                                               uint16_t terminalType,
                                                               uint8_t sourceId) {
  Bytes f = {terminalId};
  AppendLe16(f, terminalType);
  f.insert(f.end(), {0, sourceId, 0});  // bAssocTerminal, bSourceID, iTerminal
  return ClassSpecific(USB_AUDIO_AC_OUTPUT_TERMINAL, std::move(f));
}

// The category byte comes before wTotalLength, which moves that field to offset 6 instead of 5.
// This is why the header has its own kind, kAcHeader2, for Build to tell the two layouts apart.
ConfigurationBuilder& ConfigurationBuilder::Uac2Header(uint8_t category, uint16_t bcdADC) {
  Bytes d = {0, USB_CS_INTERFACE_DESCRIPTOR_TYPE, USB_AUDIO_AC_HEADER};
  AppendLe16(d, bcdADC);
  d.push_back(category);
  AppendLe16(d, 0);  // wTotalLength, filled in by Build
  d.push_back(0);  // bmControls
  return Add(Kind::kAcHeader2, std::move(d));
}

ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSource(uint8_t clockId, uint8_t attributes,
                                                            uint8_t controls,
                                                            uint8_t iClockSource) {
  // bAssocTerminal 0.
  return ClassSpecific(USB_AUDIO_AC_CLOCK_SOURCE, {clockId, attributes, controls, 0, iClockSource});
}

// The source count precedes the ids, and the two trailing fields shift with it: two sources make 3
// + 2 + 2 + 2 = 9 bytes. The order of sourceIds matters, since a selector's pin numbers count from
// 1 along this list.
ConfigurationBuilder& ConfigurationBuilder::Uac2ClockSelector(uint8_t clockId,
                                                              std::vector<uint8_t> sourceIds,
                                                              uint8_t controls) {
  Bytes f = {clockId, uint8_t(sourceIds.size())};
  f.insert(f.end(), sourceIds.begin(), sourceIds.end());
  f.insert(f.end(), {controls, 0});  // bmControls, iClockSelector
  return ClassSpecific(USB_AUDIO_AC_CLOCK_SELECTOR, std::move(f));
}

// A 17-byte descriptor, with the four zeros after channels forming the 32-bit bmChannelConfig.
// Zero there assigns no speaker positions to the channels.
ConfigurationBuilder& ConfigurationBuilder::Uac2InputTerminal(uint8_t terminalId,
                                                              uint16_t terminalType,
                                                              uint8_t clockId, uint8_t channels,
                                                              uint8_t iChannelNames) {
  // bTerminalID, wTerminalType, bAssocTerminal, bCSourceID, bNrChannels, bmChannelConfig,
  // iChannelNames, bmControls, iTerminal
  return ClassSpecific(USB_AUDIO_AC_INPUT_TERMINAL,
                       {terminalId, Low(terminalType), High(terminalType), 0, clockId, channels,
                        0, 0, 0, 0, iChannelNames, 0, 0, 0});
}

// Source and clock are adjacent single-byte ids, so swapping the two arguments still builds a
// 12-byte descriptor of the right shape that links to the wrong entities.
ConfigurationBuilder& ConfigurationBuilder::Uac2OutputTerminal(uint8_t terminalId,
                                                               uint16_t terminalType,
                                                               uint8_t sourceId, uint8_t clockId) {
  // bTerminalID, wTerminalType, bAssocTerminal, bSourceID, bCSourceID, bmControls, iTerminal
  return ClassSpecific(USB_AUDIO_AC_OUTPUT_TERMINAL,
                       {terminalId, Low(terminalType), High(terminalType), 0, sourceId, clockId,
                        0, 0, 0});
}

ConfigurationBuilder& ConfigurationBuilder::Uac1StreamingGeneral(uint8_t terminalLink,
                                                                 uint8_t delay,
                                                                 uint16_t formatTag) {
  Bytes f = {terminalLink, delay};
  AppendLe16(f, formatTag);
  return ClassSpecific(USB_AUDIO_AS_GENERAL, std::move(f));
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeI(uint8_t channels,
                                                            uint8_t subframeBytes, uint8_t bits,
                                                            std::vector<uint32_t> rates) {
  return Uac1FormatWithRates(kFormatTypeI, channels, subframeBytes, bits, rates);
}

// The 0 in the place of the rate count marks a continuous range, and exactly two rates follow,
// lowest first, for 14 bytes in all. A discrete list carries its count there instead.
ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeIContinuous(uint8_t channels,
                                                                      uint8_t subframeBytes,
                                                                      uint8_t bits,
                                                                      uint32_t lowest,
                                                                      uint32_t highest) {
  Bytes f = {kFormatTypeI, channels, subframeBytes, bits, 0};
  AppendLe24(f, lowest);
  AppendLe24(f, highest);
  return ClassSpecific(USB_AUDIO_AS_FORMAT_TYPE, std::move(f));
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeII(uint16_t maxBitRateKbps,
                                                             uint16_t samplesPerFrame,
                                                             std::vector<uint32_t> rates) {
  Bytes f = {kFormatTypeII};
  AppendLe16(f, maxBitRateKbps);
  AppendLe16(f, samplesPerFrame);
  f.push_back(uint8_t(rates.size()));
  for (uint32_t rate : rates) AppendLe24(f, rate);
  return ClassSpecific(USB_AUDIO_AS_FORMAT_TYPE, std::move(f));
}

ConfigurationBuilder& ConfigurationBuilder::Uac1FormatTypeIII(uint8_t channels,
                                                              uint8_t subframeBytes, uint8_t bits,
                                                              std::vector<uint32_t> rates) {
  return Uac1FormatWithRates(kFormatTypeIII, channels, subframeBytes, bits, rates);
}

// Each rate takes three bytes, low byte first: 48000 (0xBB80) is written 0x80, 0xBB, 0x00. The
// length is 8 + 3 per rate, so 82 rates (254 bytes) is the most that fits; with 83, Build throws
// from CheckedLength.
ConfigurationBuilder& ConfigurationBuilder::Uac1FormatWithRates(
    uint8_t formatType, uint8_t channels, uint8_t subframeBytes, uint8_t bits,
    const std::vector<uint32_t>& rates) {
  Bytes f = {formatType, channels, subframeBytes, bits, uint8_t(rates.size())};
  for (uint32_t rate : rates) AppendLe24(f, rate);
  return ClassSpecific(USB_AUDIO_AS_FORMAT_TYPE, std::move(f));
}

// A 16-byte descriptor. In class 2 the channel count and format type live here rather than in the
// format type descriptor, so Uac2FormatTypeI carries only subslot size and resolution.
ConfigurationBuilder& ConfigurationBuilder::Uac2StreamingGeneral(uint8_t terminalLink,
                                                                 uint8_t channels,
                                                                 uint8_t iChannelNames,
                                                                 uint8_t formatType,
                                                                 uint32_t formats,
                                                                 uint32_t channelConfig) {
  Bytes f = {terminalLink, 0, formatType};  // bmControls 0
  AppendLe32(f, formats);
  f.push_back(channels);
  AppendLe32(f, channelConfig);
  f.push_back(iChannelNames);
  return ClassSpecific(USB_AUDIO_AS_GENERAL, std::move(f));
}

ConfigurationBuilder& ConfigurationBuilder::Uac2FormatTypeI(uint8_t subslotBytes, uint8_t bits) {
  return ClassSpecific(USB_AUDIO_AS_FORMAT_TYPE, {kFormatTypeI, subslotBytes, bits});
}

ConfigurationBuilder& ConfigurationBuilder::Uac1EndpointGeneral(uint8_t attributes) {
  // bLockDelayUnits 0, wLockDelay 0.
  return Add(Kind::kOther,
             {0, USB_CS_ENDPOINT_DESCRIPTOR_TYPE, USB_AUDIO_EP_GENERAL, attributes, 0, 0, 0});
}

// One byte longer than the class 1 form, 8 instead of 7, because bmControls stands between the
// attributes and the lock delay fields.
ConfigurationBuilder& ConfigurationBuilder::Uac2EndpointGeneral(uint8_t attributes,
                                                                uint8_t controls) {
  return Add(Kind::kOther, {0, USB_CS_ENDPOINT_DESCRIPTOR_TYPE, USB_AUDIO_EP_GENERAL, attributes,
                            controls, 0, 0, 0});
}

// wTotalLength is at offset 5, as in the class 1 audio header. The separate kind is needed because
// Build sums a MIDI block by a different rule.
ConfigurationBuilder& ConfigurationBuilder::MidiHeader(uint16_t bcdMSC) {
  Bytes d = {0, USB_CS_INTERFACE_DESCRIPTOR_TYPE, USB_MIDI_MS_HEADER};
  AppendLe16(d, bcdMSC);
  AppendLe16(d, 0);  // wTotalLength, filled in by Build
  return Add(Kind::kMidiHeader, std::move(d));
}

ConfigurationBuilder& ConfigurationBuilder::MidiInJack(uint8_t jackType, uint8_t jackId,
                                                       uint8_t iJack) {
  return ClassSpecific(USB_MIDI_IN_JACK, {jackType, jackId, iJack});
}

// Each source adds an (id, pin) pair, so the length is 7 + 2 per source: one source gives 9 bytes.
// iJack comes after the pairs, so its offset depends on the number of sources.
ConfigurationBuilder& ConfigurationBuilder::MidiOutJack(
    uint8_t jackType, uint8_t jackId, std::vector<std::pair<uint8_t, uint8_t>> sources,
    uint8_t iJack) {
  Bytes f = {jackType, jackId, uint8_t(sources.size())};
  for (auto [id, pin] : sources) f.insert(f.end(), {id, pin});
  f.push_back(iJack);
  return ClassSpecific(USB_MIDI_OUT_JACK, std::move(f));
}

// Uses the class-specific endpoint type, not the interface type, so it cannot go through
// ClassSpecific. The jack ids are not checked against the jacks added earlier.
ConfigurationBuilder& ConfigurationBuilder::MidiEndpointGeneral(std::vector<uint8_t> jackIds) {
  Bytes d = {0, USB_CS_ENDPOINT_DESCRIPTOR_TYPE, USB_MIDI_MS_GENERAL, uint8_t(jackIds.size())};
  d.insert(d.end(), jackIds.begin(), jackIds.end());
  return Add(Kind::kOther, std::move(d));
}

// Applies to the descriptor added just before, so it must be called before the next Add. Block and
// configuration totals still count the real bytes, not the claimed length.
ConfigurationBuilder& ConfigurationBuilder::ClaimLength(uint8_t length) {
  Last().claimedLength = length;
  return *this;
}

// At least two bytes must stay, because Build writes bLength at index 0 and reads the descriptor
// type at index 1. The upper limit keeps resize from growing the descriptor with zeros.
ConfigurationBuilder& ConfigurationBuilder::Truncate(uint8_t bytes) {
  Entry& last = Last();
  if (bytes < 2 || bytes > last.bytes.size()) throw std::logic_error("bad truncation");
  last.bytes.resize(bytes);
  return *this;
}

// Searches backwards, so it still finds the interface after its endpoints and class-specific
// descriptors have been added. With several alternate settings, only the latest one is changed.
ConfigurationBuilder& ConfigurationBuilder::ClaimEndpointCount(uint8_t count) {
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->kind == Kind::kInterface) {
      it->claimedEndpoints = count;
      return *this;
    }
  }
  throw std::logic_error("no interface descriptor yet");
}

// Also searches backwards, but for a header, and passes over interfaces on the way. Once a MIDI
// header has been added, an earlier Audio Control header can no longer be reached.
ConfigurationBuilder& ConfigurationBuilder::ClaimBlockLength(uint16_t bytes) {
  for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
    if (it->kind == Kind::kAcHeader1 || it->kind == Kind::kAcHeader2 ||
        it->kind == Kind::kMidiHeader) {
      it->claimedBlock = bytes;
      return *this;
    }
  }
  throw std::logic_error("no class-specific header yet");
}

// Belongs to the whole set and not to an entry, so it may be called at any point before Build, and
// a later call replaces the earlier value.
ConfigurationBuilder& ConfigurationBuilder::ClaimTotalLength(uint16_t bytes) {
  m_claimedTotal = bytes;
  return *this;
}

// Works on copies and leaves the entries untouched, so it can be called again, or more descriptors
// can be added and the set rebuilt.
Bytes ConfigurationBuilder::Build() const {
  // Lengths and per-descriptor counts first, then offsets for the block totals.
  std::vector<Bytes> parts;
  // Holds each bInterfaceNumber once, since bNumInterfaces counts interfaces and not alternate
  // settings: interface 0, then interface 1 with settings 0 and 1, are three entries but give 2.
  std::vector<uint8_t> interfaceNumbers;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const Entry& e = m_entries[i];
    Bytes bytes = e.bytes;
    // The argument of value_or is evaluated even when a length is claimed, so a descriptor over
    // 255 bytes throws either way.
    bytes[0] = e.claimedLength.value_or(CheckedLength(bytes.size()));
    if (e.kind == Kind::kInterface) {
      uint8_t endpoints = 0;
      // Stops at the next interface entry, which may be another alternate setting of the same
      // interface, and skips class-specific descriptors in between. A setting with a data and a
      // feedback endpoint gets 2, while an idle setting directly before it gets 0.
      for (size_t j = i + 1; j < m_entries.size() && m_entries[j].kind != Kind::kInterface; ++j) {
        endpoints += m_entries[j].kind == Kind::kEndpoint;
      }
      // A truncated interface may end before bNumEndpoints at index 4, and then there is nothing
      // to patch. The number at index 2 is guarded likewise and counts as 0 when cut off.
      if (bytes.size() > 4) bytes[4] = e.claimedEndpoints.value_or(endpoints);
      uint8_t number = bytes.size() > 2 ? bytes[2] : 0;
      bool seen = false;
      for (uint8_t n : interfaceNumbers) seen = seen || n == number;
      if (!seen) interfaceNumbers.push_back(number);
    }
    bool header = e.kind == Kind::kAcHeader1 || e.kind == Kind::kAcHeader2 ||
                  e.kind == Kind::kMidiHeader;
    if (header) {
      // Audio Control: the class-specific descriptors after the header. MIDI Streaming:
      // everything up to the next interface (jacks, elements and the endpoints).
      size_t total = e.bytes.size();
      // The sum starts with the header's own size and adds the stored sizes of what follows. A
      // 9-byte class 2 header with a clock source (8), an input terminal (17) and an output
      // terminal (12) gives 46.
      for (size_t j = i + 1; j < m_entries.size(); ++j) {
        const Entry& next = m_entries[j];
        if (next.kind == Kind::kInterface) break;
        // An Audio Control block ends at the first descriptor of another type, such as an
        // interrupt endpoint, while a MIDI block carries on through its endpoints.
        if (e.kind != Kind::kMidiHeader &&
            (next.bytes.size() < 2 || next.bytes[1] != USB_CS_INTERFACE_DESCRIPTOR_TYPE)) {
          break;
        }
        total += next.bytes.size();
      }
      size_t offset = e.kind == Kind::kAcHeader2 ? 6 : 5;
      // A header truncated before the end of wTotalLength is left unpatched, which keeps the
      // two-byte write inside the buffer: 7 bytes are needed for offset 5, and 8 for offset 6.
      if (bytes.size() >= offset + 2) {
        usb::WriteLe16(bytes.data() + offset, e.claimedBlock.value_or(uint16_t(total)));
      }
    }
    parts.push_back(std::move(bytes));
  }
  // The configuration descriptor is built last because bNumInterfaces is known only after the
  // loop. The two zeros at offset 2 are wTotalLength, patched once the parts have been appended.
  Bytes set = {9,
               USB_CONFIGURATION_DESCRIPTOR_TYPE,
               0,
               0,
               uint8_t(interfaceNumbers.size()),
               m_fields.configurationValue,
               m_fields.iConfiguration,
               m_fields.attributes,
               m_fields.maxPower2mA};
  for (const Bytes& part : parts) set.insert(set.end(), part.begin(), part.end());
  // Checked before the 16-bit casts can matter. A block total is always smaller than the whole
  // set, so a block too long for its own field is caught here as well. A claimed total does not
  // lift this limit.
  if (set.size() > 0xFFFF) throw std::logic_error("configuration set longer than 65535 bytes");
  usb::WriteLe16(set.data() + 2, m_claimedTotal.value_or(uint16_t(set.size())));
  return set;
}

}  // namespace devices
