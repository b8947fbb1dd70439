// DescriptorFixtures.cpp: the fixture devices' descriptors.
#include "devices/DescriptorFixtures.h"

#include <algorithm>

#include "devices/CrowdedFixtures.h"

namespace devices::fixtures {
namespace {

// Invented ids of the fixture devices other than the product.
constexpr uint16_t kFixtureVendorId = 0x1F3C;
constexpr uint8_t kAudioCategoryIoBox = 0x08;
constexpr uint8_t kAudioCategoryDesktopSpeaker = 0x01;
// The clock type sits in the low two bits of a class 2 clock source's bmAttributes: 1 is a fixed
// internal clock, 3 a programmable one.
constexpr uint8_t kClockInternalFixed = 0x01;
constexpr uint8_t kClockInternalProgrammable = 0x03;
// In bmControls each control takes two bits, 1 for read-only and 3 for host-programmable,
// frequency in bits 0-1 and validity in bits 2-3. So 0x07 is 3 + (1 << 2), a settable frequency
// with readable validity, and 0x05 is 1 + (1 << 2), both read-only. Pair the first with the
// programmable clock and the second with the fixed one.
constexpr uint8_t kClockFrequencyProgrammableValidityRead = 0x07;
constexpr uint8_t kClockFrequencyReadValidityRead = 0x05;
constexpr uint8_t kSamplingFrequencyControl = 0x01;  // UAC1 EP_GENERAL bmAttributes

// Protocol 0 marks a class 1 interface. Class 2 callers must pass kProtocolAudio20, because a host
// chooses the layout of the class-specific descriptors that follow by this value.
InterfaceFields AudioControl(uint8_t number, uint8_t protocol = 0) {
  return {number, 0, kClassAudio, kSubclassAudioControl, protocol};
}
InterfaceFields AudioStreaming(uint8_t number, uint8_t setting, uint8_t protocol = 0) {
  return {number, setting, kClassAudio, kSubclassAudioStreaming, protocol};
}
// The protocol is 0 even inside class 2 devices: MIDI Streaming does not take the protocol of the
// audio interfaces beside it.
InterfaceFields MidiStreaming(uint8_t number) {
  return {number, 0, kClassAudio, kSubclassMidiStreaming, 0};
}
// Callers pass the synchronisation and usage bits and the transfer type is added here. The default
// interval 1 means one packet per frame (1 ms) at full speed and one per microframe (125 us) at
// high speed.
EndpointFields Isochronous(uint8_t address, uint8_t attributes, uint16_t maxPacket,
                           uint8_t interval = 1) {
  // The OR yields an int, which braces would reject as a narrowing conversion without the cast.
  return {address, uint8_t(kEndpointIsochronous | attributes), maxPacket, interval};
}
// Class 1 data endpoints carry bRefresh and bSynchAddress.
EndpointFields Isochronous9(uint8_t address, uint8_t attributes, uint16_t maxPacket) {
  EndpointFields fields = Isochronous(address, attributes, maxPacket);
  fields.withSynchFields = true;
  return fields;
}
// Bulk transfers have no service period, so the interval is 0. The caller chooses the packet size
// by speed: 64 is the full-speed maximum, 512 the high-speed size.
EndpointFields BulkMidi(uint8_t address, uint16_t maxPacket) {
  return {address, kEndpointBulk, maxPacket, 0, true};
}

// String indexes 1 and 2 set here are the ones MakeSet fills, so the two functions must change
// together. A fixture with other strings overrides the indexes afterwards.
DeviceFields FullSpeedDevice(uint16_t productId) {
  DeviceFields fields;
  fields.bcdUSB = 0x0110;
  fields.maxPacketSize0 = 8;
  fields.idVendor = kFixtureVendorId;
  fields.idProduct = productId;
  fields.iManufacturer = 1;
  fields.iProduct = 2;
  return fields;
}

// Starts from the full-speed fields and replaces what high speed changes; vendor, product and
// string indexes carry over. Pass withAssociation exactly when the configuration contains an
// InterfaceAssociation descriptor.
DeviceFields HighSpeedDevice(uint16_t productId, bool withAssociation) {
  DeviceFields fields = FullSpeedDevice(productId);
  fields.bcdUSB = 0x0200;
  // High speed requires 64-byte packets on the control endpoint.
  fields.maxPacketSize0 = 64;
  // This class triple tells the host to group interfaces by their association descriptors. Without
  // it a host may treat the interfaces as unrelated functions.
  if (withAssociation) {
    fields.deviceClass = kClassMiscellaneous;
    fields.deviceSubClass = kSubclassCommon;
    fields.deviceProtocol = kProtocolInterfaceAssociation;
  }
  return fields;
}

// Wraps one finished configuration into a set and fills strings 1 and 2, matching the indexes from
// FullSpeedDevice. Further strings and class overrides are added by the caller on the returned
// set.
DescriptorSet MakeSet(std::string name, const DeviceFields& device, Bytes configuration,
                      std::u16string_view product) {
  DescriptorSet set;
  set.name = std::move(name);
  set.device = BuildDeviceDescriptor(device);
  set.configurations.push_back(std::move(configuration));
  set.strings.Set(1, u"Fixture Audio");
  set.strings.Set(2, product);
  return set;
}

// The class 1 speaker and microphone functions' Audio Control part, for interfaces 1 and 2.
ConfigurationBuilder& Uac1SpeakerMicrophoneControl(ConfigurationBuilder& b) {
  // Two chains: USB streaming terminal 1 feeds speaker 2, and microphone 3 feeds USB streaming
  // terminal 4. Streaming interfaces therefore link to terminal 1 for render and 4 for capture.
  // The channel mask 0x0003 is front left and front right.
  return b.Interface(AudioControl(0))
      .Uac1Header({1, 2})
      .Uac1InputTerminal(1, kTerminalUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(2, kTerminalSpeaker, 1)
      .Uac1InputTerminal(3, kTerminalMicrophone, 1)
      .Uac1OutputTerminal(4, kTerminalUsbStreaming, 3);
}

// A class 1 streaming interface with alternate setting 0 (no bandwidth) and one setting.
ConfigurationBuilder& Uac1Streaming(ConfigurationBuilder& b, uint8_t number, uint8_t setting,
                                    uint8_t terminal, uint8_t channels, uint8_t subframeBytes,
                                    std::vector<uint32_t> rates, uint8_t address,
                                    uint8_t sync) {
  // The endpoint must hold one millisecond at the highest listed rate, rounded up to whole
  // samples. For 44100 Hz, (44100 + 999) / 1000 gives 45, and stereo 16-bit makes 45 * 2 * 2 = 180
  // bytes; with 48000 Hz also listed it becomes 192. An empty rate list gives a packet size of 0.
  // This has to run before rates is moved into the format descriptor.
  uint32_t highest = 0;
  for (uint32_t rate : rates) highest = std::max(highest, rate);
  uint16_t maxPacket = uint16_t((highest + 999) / 1000 * channels * subframeBytes);
  // Setting 0 is written together with setting 1, so an interface with several settings must be
  // built by consecutive calls starting at 1. Starting at 2 would leave the interface without its
  // idle setting.
  if (setting == 1) b.Interface(AudioStreaming(number, 0));
  // The order matters: the general and format descriptors belong to the interface setting before
  // them, and the class-specific endpoint descriptor belongs to the endpoint before it.
  return b.Interface(AudioStreaming(number, setting))
      .Uac1StreamingGeneral(terminal)
      .Uac1FormatTypeI(channels, subframeBytes, uint8_t(8 * subframeBytes), std::move(rates))
      .Endpoint(Isochronous9(address, sync, maxPacket))
      .Uac1EndpointGeneral(kSamplingFrequencyControl);
}

// A class 2 I/O box's Audio Control interface 0 on one programmable clock: render from USB
// streaming terminal 1 to line out 2, capture from line in 3 to USB streaming terminal 4.
ConfigurationBuilder& Uac2IoBoxControl(ConfigurationBuilder& b, uint8_t clock, uint8_t channels) {
  // Returns the builder while the Audio Control interface is still the last one, so a caller can
  // chain more terminals onto it. TwoCaptureInterfaces and TwoRenderInterfaces add terminals 5 and
  // 6 this way, before any streaming interface is started.
  return b.Interface(AudioControl(0, kProtocolAudio20))
      .Uac2Header(kAudioCategoryIoBox)
      .Uac2ClockSource(clock, kClockInternalProgrammable, kClockFrequencyProgrammableValidityRead)
      .Uac2InputTerminal(1, kTerminalUsbStreaming, clock, channels)
      .Uac2OutputTerminal(2, kTerminalLineConnector, 1, clock)
      .Uac2InputTerminal(3, kTerminalLineConnector, clock, channels)
      .Uac2OutputTerminal(4, kTerminalUsbStreaming, 3, clock);
}

// A class 2 streaming interface with alternate setting 0 (no bandwidth) and setting 1: its
// terminal's channels in 3-byte subslots of 24 bits on one isochronous endpoint.
ConfigurationBuilder& Uac2Streaming24(ConfigurationBuilder& b, uint8_t number, uint8_t terminal,
                                      uint8_t channels, uint8_t address, uint8_t attributes,
                                      uint16_t maxPacket) {
  // The terminal must be one of USB streaming type in the Audio Control part, since it ties this
  // interface to its signal path. The attributes carry both sync type and usage; the packet size
  // is the caller's, as 7 frames * channels * 3 bytes in the fixtures here.
  return b.Interface(AudioStreaming(number, 0, kProtocolAudio20))
      .Interface(AudioStreaming(number, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(terminal, channels)
      .Uac2FormatTypeI(3, 24)
      .Endpoint(Isochronous(address, attributes, maxPacket))
      .Uac2EndpointGeneral();
}

// The MIDI adapter's MIDI Streaming interface: one embedded and one external jack each way
// (only the capture side's without render).
ConfigurationBuilder& MidiAdapterStreaming(ConfigurationBuilder& b, uint8_t number,
                                           const MidiAdapterOptions& options) {
  // The number must match what an Audio Control header lists, if one lists it at all.
  b.Interface(MidiStreaming(number)).MidiHeader(options.bcdMSC);
  // Embedded and external jacks are named from the device's side: an embedded IN jack receives
  // what the host sends. Jack numbers are fixed, so without render jacks 1 and 4 are absent while
  // 2 and 3 keep their ids.
  if (options.render) b.MidiInJack(kJackEmbedded, 1, options.renderJackString);
  // The pair {2, 1} is source jack 2, output pin 1: data entering at the external connector leaves
  // through embedded jack 3 towards the host.
  b.MidiInJack(kJackExternal, 2).MidiOutJack(kJackEmbedded, 3, {{2, 1}}, options.captureJackString);
  if (options.render) {
    // The render path is endpoint 0x01 to embedded jack 1 to external jack 4. The endpoint lists
    // the embedded jack, not the external one.
    b.MidiOutJack(kJackExternal, 4, {{1, 1}}).Endpoint(BulkMidi(0x01, 64)).MidiEndpointGeneral({1});
  }
  // The capture endpoint lists embedded OUT jack 3, the end of the path that starts at external
  // jack 2.
  return b.Endpoint(BulkMidi(0x81, 64)).MidiEndpointGeneral({3});
}

}  // namespace

DescriptorSet ProductController() {
  using namespace product;
  // The flag is true because the configuration below has an association descriptor.
  DeviceFields device = HighSpeedDevice(kProductId, true);
  device.idVendor = kVendorId;
  device.iManufacturer = kManufacturerString;
  device.iProduct = kProductString;
  device.iSerialNumber = kSerialNumberString;
  const uint8_t clock = kClockSelectorId;  // every terminal runs on the selected clock

  ConfigurationBuilder b({1, 0, 0x80, 250});
  // The vendor interface stands before the association, which starts at interface 1 and covers
  // four consecutive interfaces, 1 to 4. Render links to terminal 0x01 and capture to terminal
  // 0x04, and all four terminals name the selector, whose single input is the clock source. At
  // 44100 Hz a microframe holds about 5.5 frames, so the 7-frame packet sizes leave room for the
  // varying packet length of an asynchronous stream.
  b.Interface({kVendorInterface, 0, kClassVendor, 0, 0})
      .InterfaceAssociation(kAudioControlInterface, 4, kClassAudio, 0, kProtocolAudio20,
                            kProductString)
      .Interface(AudioControl(kAudioControlInterface, kProtocolAudio20))
      .Uac2Header(kAudioCategoryIoBox)
      .Uac2ClockSource(kClockSourceId, kClockInternalProgrammable,
                       kClockFrequencyProgrammableValidityRead)
      .Uac2ClockSelector(kClockSelectorId, {kClockSourceId})
      .Uac2InputTerminal(0x01, kTerminalUsbStreaming, clock, kRenderChannels)
      .Uac2OutputTerminal(0x02, kTerminalLineConnector, 0x01, clock)
      .Uac2InputTerminal(0x03, kTerminalLineConnector, clock, kCaptureChannels)
      .Uac2OutputTerminal(0x04, kTerminalUsbStreaming, 0x03, clock)
      // Render: the host paces nothing; the device's capture stream is the clock.
      .Interface(AudioStreaming(kRenderInterface, 0, kProtocolAudio20))
      .Interface(AudioStreaming(kRenderInterface, kStreamingAlternateSetting, kProtocolAudio20))
      .Uac2StreamingGeneral(0x01, kRenderChannels)
      .Uac2FormatTypeI(kSubslotBytes, kBitResolution)
      .Endpoint(Isochronous(kRenderEndpoint, kSyncAsynchronous, kRenderMaxPacketBytes))
      .Uac2EndpointGeneral()
      .Interface(AudioStreaming(kCaptureInterface, 0, kProtocolAudio20))
      .Interface(AudioStreaming(kCaptureInterface, kStreamingAlternateSetting, kProtocolAudio20))
      .Uac2StreamingGeneral(0x04, kCaptureChannels)
      .Uac2FormatTypeI(kSubslotBytes, kBitResolution)
      .Endpoint(Isochronous(kCaptureEndpoint, kSyncAsynchronous | kUsageImplicitFeedback,
                            kCaptureMaxPacketBytes))
      .Uac2EndpointGeneral()
      .Interface(MidiStreaming(kMidiInterface))
      .MidiHeader()
      .MidiInJack(kJackEmbedded, 1)
      .MidiInJack(kJackExternal, 2)
      .MidiOutJack(kJackEmbedded, 3, {{2, 1}})
      .MidiOutJack(kJackExternal, 4, {{1, 1}})
      .Endpoint(BulkMidi(kMidiOutEndpoint, kMidiMaxPacketBytes))
      .MidiEndpointGeneral({1})
      .Endpoint(BulkMidi(kMidiInEndpoint, kMidiMaxPacketBytes))
      .MidiEndpointGeneral({3});

  // Assembled by hand because MakeSet would write the shared fixture manufacturer name and has no
  // place for a serial number.
  DescriptorSet set;
  set.name = "product_controller";
  set.device = BuildDeviceDescriptor(device);
  set.configurations.push_back(b.Build());
  set.strings.Set(kManufacturerString, kManufacturerName);
  set.strings.Set(kProductString, kProductName);
  set.strings.Set(kSerialNumberString, kSerialNumber);
  return set;
}

// Both interfaces list 48000 Hz as their highest rate, so the packets are 48 * 2 * 2 = 192 bytes
// for the speaker and 48 * 1 * 2 = 96 for the microphone.
DescriptorSet Uac1SpeakerMicrophone() {
  ConfigurationBuilder b;
  Uac1SpeakerMicrophoneControl(b);
  Uac1Streaming(b, 1, 1, 1, 2, 2, {32000, 44100, 48000}, 0x01, kSyncAdaptive);
  Uac1Streaming(b, 2, 1, 4, 1, 2, {32000, 44100, 48000}, 0x82, kSyncAsynchronous);
  return MakeSet("uac1_speaker_microphone", FullSpeedDevice(0x0B01), b.Build(),
                 u"USB Speaker Microphone");
}

// The third argument of Uac2StreamingGeneral is the string index of the first channel's name;
// later channels take the following indexes. Render starts at 4 and so uses 4 and 5, capture
// starts at 10 and would use 10 and 11. The 28-byte packets are 7 frames * 2 channels * 2 bytes.
DescriptorSet Uac2WithoutAssociation() {
  const uint8_t clock = 0x10;
  ConfigurationBuilder b;
  b.Interface(AudioControl(0, kProtocolAudio20))
      .Uac2Header(kAudioCategoryDesktopSpeaker)
      .Uac2ClockSource(clock, kClockInternalFixed, kClockFrequencyReadValidityRead)
      .Uac2InputTerminal(1, kTerminalUsbStreaming, clock, 2)
      .Uac2OutputTerminal(2, kTerminalSpeaker, 1, clock)
      .Uac2InputTerminal(3, kTerminalMicrophone, clock, 2)
      .Uac2OutputTerminal(4, kTerminalUsbStreaming, 3, clock)
      .Interface(AudioStreaming(1, 0, kProtocolAudio20))
      .Interface(AudioStreaming(1, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(1, 2, 4)
      .Uac2FormatTypeI(2, 16)
      .Endpoint(Isochronous(0x01, kSyncAdaptive, 28))
      .Uac2EndpointGeneral()
      .Interface(AudioStreaming(2, 0, kProtocolAudio20))
      .Interface(AudioStreaming(2, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(4, 2, 10)
      .Uac2FormatTypeI(2, 16)
      .Endpoint(Isochronous(0x81, kSyncAsynchronous, 28))
      .Uac2EndpointGeneral()
      .Interface({3, 0, kClassVendor, 0, 0})
      .Endpoint({0x83, kEndpointInterrupt, 8, 4});
  // Comes after the vendor interface on purpose of the shape described in the header: without an
  // association, the non-audio interface ends the run of audio interfaces.
  MidiAdapterStreaming(b, 4, {});
  DescriptorSet set = MakeSet("uac2_without_association", HighSpeedDevice(0x0B02, false),
                              b.Build(), u"UAC2 Desk Interface");
  // String 11 is left unset, which is what leaves the second capture channel without a name.
  set.strings.Set(4, u"Left");
  set.strings.Set(5, u"Right");
  set.strings.Set(10, u"Mic");
  return set;
}

// The 56-byte data packet is 7 frames * 2 channels * 4 bytes. The feedback endpoint shares
// alternate setting 1 with the data endpoint, so both start and stop together. Its interval 4
// means 2^(4-1) = 8 microframes; at 48000 Hz a value of 6 samples per microframe would read
// 0x00060000.
DescriptorSet AsyncRenderWithFeedback() {
  const uint8_t clock = 0x05;
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 2, kClassAudio, 0, kProtocolAudio20)
      .Interface(AudioControl(0, kProtocolAudio20))
      .Uac2Header(kAudioCategoryDesktopSpeaker)
      .Uac2ClockSource(clock, kClockInternalProgrammable, kClockFrequencyProgrammableValidityRead)
      .Uac2InputTerminal(1, kTerminalUsbStreaming, clock, 2)
      .Uac2OutputTerminal(2, kTerminalSpeaker, 1, clock)
      .Interface(AudioStreaming(1, 0, kProtocolAudio20))
      .Interface(AudioStreaming(1, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(1, 2)
      .Uac2FormatTypeI(4, 24)
      .Endpoint(Isochronous(0x01, kSyncAsynchronous, 56))
      .Uac2EndpointGeneral()
      // 16.16 samples per microframe, once a millisecond.
      .Endpoint(Isochronous(0x81, kUsageFeedback, 4, 4));
  return MakeSet("async_render_feedback", HighSpeedDevice(0x0B03, true), b.Build(),
                 u"Async Speaker");
}

// Each interface uses one endpoint address in both settings, which is allowed because one setting
// is active at a time. The packet size differs: 48 * 2 * 3 = 288 bytes in setting 1 and 96 * 2 * 2
// = 384 in setting 2. The calls for an interface must stay in this order, as the first also writes
// setting 0.
DescriptorSet TwoAlternateSettings() {
  ConfigurationBuilder b;
  Uac1SpeakerMicrophoneControl(b);
  Uac1Streaming(b, 1, 1, 1, 2, 3, {44100, 48000}, 0x01, kSyncAdaptive);
  Uac1Streaming(b, 1, 2, 1, 2, 2, {44100, 48000, 96000}, 0x01, kSyncAdaptive);
  Uac1Streaming(b, 2, 1, 4, 2, 3, {44100, 48000}, 0x82, kSyncAsynchronous);
  Uac1Streaming(b, 2, 2, 4, 2, 2, {44100, 48000, 96000}, 0x82, kSyncAsynchronous);
  return MakeSet("two_alternate_settings", FullSpeedDevice(0x0B04), b.Build(),
                 u"Dual Mode Interface");
}

// Jack string indexes in the options are copied into the descriptors, but no text is added for
// them; a caller that sets one also adds the string to the returned set. Index 1 is removed and 2
// is the product name, so use higher ones.
DescriptorSet MidiAdapter(const MidiAdapterOptions& options) {
  ConfigurationBuilder b;
  b.Interface(AudioControl(0)).Uac1Header({1});
  MidiAdapterStreaming(b, 1, options);
  DeviceFields device = FullSpeedDevice(0x0B05);
  device.iManufacturer = 0;  // the adapter names only its product
  DescriptorSet set = MakeSet("midi_adapter", device, b.Build(), u"MIDI Adapter");
  // MakeSet has just filled string 1, so the removal must follow it; otherwise the table would
  // hold a manufacturer the device descriptor does not name.
  set.strings.Remove(kMidiAdapterManufacturerString);
  return set;
}

// Endpoint 0x02 lists embedded jacks 1 and 2, and the order in that list gives the cable numbers:
// cable 0 is "Out A", cable 1 is "Out B". Jack 1 feeds external jack 6 and jack 2 feeds 7. Capture
// runs from external jack 3 to embedded jack 5, named "In A".
DescriptorSet VendorClassMidi() {
  ConfigurationBuilder b;
  b.Interface(AudioControl(0))
      .Uac1Header({1})
      .Interface({1, 0, kClassVendor, 0, 0})
      .MidiHeader()
      .MidiInJack(kJackEmbedded, 1, 4)
      .MidiInJack(kJackEmbedded, 2, 5)
      .MidiInJack(kJackExternal, 3)
      .MidiOutJack(kJackEmbedded, 5, {{3, 1}}, 6)
      .MidiOutJack(kJackExternal, 6, {{1, 1}})
      .MidiOutJack(kJackExternal, 7, {{2, 1}})
      .Endpoint(BulkMidi(0x02, 64))
      .MidiEndpointGeneral({1, 2})
      .Endpoint(BulkMidi(0x81, 64))
      .MidiEndpointGeneral({5});
  DescriptorSet set = MakeSet("vendor_class_midi", FullSpeedDevice(0x0B06), b.Build(),
                              u"Vendor MIDI Box");
  set.strings.Set(4, u"Out A");
  set.strings.Set(5, u"Out B");
  set.strings.Set(6, u"In A");
  // Names interface 1, the one declared above with the vendor class. The number must follow if the
  // interface is renumbered.
  set.classOverrides.push_back({1, kSubclassMidiStreaming});
  return set;
}

// Each Audio Control interface heads its own function, and its header lists the streaming
// interface it owns: 0 lists 1, and 2 lists 3. Terminal ids count within a function, so both start
// again at 1.
DescriptorSet TwoAudioFunctions() {
  ConfigurationBuilder b;
  b.Interface(AudioControl(0))
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTerminalUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(2, kTerminalSpeaker, 1);
  Uac1Streaming(b, 1, 1, 1, 2, 2, {44100, 48000}, 0x01, kSyncAdaptive);
  b.Interface(AudioControl(2))
      .Uac1Header({3})
      .Uac1InputTerminal(1, kTerminalMicrophone, 1)
      .Uac1OutputTerminal(2, kTerminalUsbStreaming, 1);
  // Terminal 2 here is the second function's USB streaming terminal, not the first function's
  // speaker. The packets are 16 * 1 * 2 = 32 bytes in setting 1 and 32 * 1 * 2 = 64 in setting 2.
  Uac1Streaming(b, 3, 1, 2, 1, 2, {16000}, 0x82, kSyncAsynchronous);
  Uac1Streaming(b, 3, 2, 2, 1, 2, {8000, 32000}, 0x82, kSyncAsynchronous);
  return MakeSet("two_audio_functions", FullSpeedDevice(0x0B07), b.Build(),
                 u"Speaker And Microphone");
}

// With no render side, the microphone is terminal 1 and streaming interface 1 links to terminal 2.
// The packet is 7 frames * 2 channels * 3 bytes = 42.
DescriptorSet Uac2Microphone() {
  const uint8_t clock = 0x07;
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 2, kClassAudio, 0, kProtocolAudio20)
      .Interface(AudioControl(0, kProtocolAudio20))
      .Uac2Header(kAudioCategoryIoBox)
      .Uac2ClockSource(clock, kClockInternalProgrammable, kClockFrequencyProgrammableValidityRead)
      .Uac2InputTerminal(1, kTerminalMicrophone, clock, 2)
      .Uac2OutputTerminal(2, kTerminalUsbStreaming, 1, clock)
      .Interface(AudioStreaming(1, 0, kProtocolAudio20))
      .Interface(AudioStreaming(1, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(2, 2)
      .Uac2FormatTypeI(3, 24)
      .Endpoint(Isochronous(0x81, kSyncAsynchronous, 42))
      .Uac2EndpointGeneral();
  return MakeSet("uac2_microphone", HighSpeedDevice(0x0B0C, true), b.Build(), u"USB Microphone");
}

DescriptorSet WideInterface() {
  const uint8_t clock = 0x11;
  const auto channels = uint8_t(kWideChannels);
  // 7 * 34 * 3 = 714 bytes, which still fits the 1024-byte limit of one high-speed isochronous
  // packet. At this sample size 48 channels (1008 bytes) would be the most that fits.
  const uint16_t maxPacket = uint16_t(7 * kWideChannels * 3);  // 7 frames a microframe
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 3, kClassAudio, 0, kProtocolAudio20);
  Uac2IoBoxControl(b, clock, channels);
  Uac2Streaming24(b, 1, 1, channels, 0x01, kSyncAsynchronous, maxPacket);
  Uac2Streaming24(b, 2, 4, channels, 0x81, kSyncAsynchronous | kUsageImplicitFeedback, maxPacket);
  return MakeSet("wide_interface", HighSpeedDevice(0x0B0D, true), b.Build(),
                 u"34 Channel Interface");
}

// The parameter changes the second capture interface's channel count and packet size together: 2
// channels give 42 bytes, 4 give 84. Keep it between 1 and 48, since 49 channels would need 1029
// bytes, over the 1024-byte packet limit.
DescriptorSet TwoCaptureInterfaces(uint8_t secondCaptureChannels) {
  using namespace two_capture;
  const uint8_t clock = 0x12;
  const auto channels = uint8_t(kChannels);
  const uint16_t maxPacket = uint16_t(7 * kChannels * 3);  // 7 frames a microframe
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 4, kClassAudio, 0, kProtocolAudio20);
  // Terminals 5 and 6 form the second capture path and share the clock. They must be chained here,
  // before the first streaming interface ends the Audio Control part.
  Uac2IoBoxControl(b, clock, channels)
      .Uac2InputTerminal(5, kTerminalMicrophone, clock, channels)
      .Uac2OutputTerminal(6, kTerminalUsbStreaming, 5, clock);
  Uac2Streaming24(b, kRenderInterface, 1, channels, kRenderEndpoint, kSyncAsynchronous, maxPacket);
  Uac2Streaming24(b, kFirstCaptureInterface, 4, channels, kFirstCaptureEndpoint, kSyncAsynchronous,
                  maxPacket);
  // Terminal 6 belongs to the second capture path, while the first capture interface links to 4.
  // The implicit feedback usage is set on this last capture endpoint and left off the first.
  Uac2Streaming24(b, kSecondCaptureInterface, 6, secondCaptureChannels, kSecondCaptureEndpoint,
                  kSyncAsynchronous | kUsageImplicitFeedback,
                  uint16_t(7 * secondCaptureChannels * 3));
  return MakeSet("two_capture_interfaces", HighSpeedDevice(0x0B0F, true), b.Build(),
                 u"Two Input Interface");
}

// Interface numbers do not follow terminal numbers here: render interface 1 links to terminal 1,
// render interface 2 to terminal 5, and capture interface 3 to terminal 4. Terminal 5 feeds the
// digital output 6.
DescriptorSet TwoRenderInterfaces() {
  using namespace two_render;
  const uint8_t clock = 0x13;
  const auto channels = uint8_t(kChannels);
  const uint16_t maxPacket = uint16_t(7 * kChannels * 3);  // 7 frames a microframe
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 4, kClassAudio, 0, kProtocolAudio20);
  Uac2IoBoxControl(b, clock, channels)
      .Uac2InputTerminal(5, kTerminalUsbStreaming, clock, channels)
      .Uac2OutputTerminal(6, kTerminalSpdifInterface, 5, clock);
  Uac2Streaming24(b, kFirstRenderInterface, 1, channels, kFirstRenderEndpoint, kSyncAsynchronous,
                  maxPacket);
  Uac2Streaming24(b, kSecondRenderInterface, 5, channels, kSecondRenderEndpoint,
                  kSyncAsynchronous, maxPacket);
  Uac2Streaming24(b, kCaptureInterface, 4, channels, kCaptureEndpoint,
                  kSyncAsynchronous | kUsageImplicitFeedback, maxPacket);
  return MakeSet("two_render_interfaces", HighSpeedDevice(0x0B12, true), b.Build(),
                 u"Two Output Interface");
}

// Written out instead of calling Uac1Streaming, which creates a single endpoint and sets no
// synchAddress.
DescriptorSet Uac1SpeakerWithSync() {
  ConfigurationBuilder b;
  b.Interface(AudioControl(0))
      .Uac1Header({1})
      .Uac1InputTerminal(1, kTerminalUsbStreaming, 2, 0x0003)
      .Uac1OutputTerminal(2, kTerminalSpeaker, 1);
  // The speaker: an asynchronous data endpoint and its synchronisation endpoint, which reports
  // a 10.14 value every 2^1 ms (bRefresh 1) and has no sync type or usage of its own.
  EndpointFields data = Isochronous9(0x01, kSyncAsynchronous, 192);
  // Must equal the address of the sync endpoint below, as this is how a class 1 host pairs the
  // two.
  data.synchAddress = 0x81;
  // Three bytes hold one 10.14 value, in samples per 1 ms frame: 44100 Hz is 44.1 * 2^14, about
  // 722534 or 0x0B0666.
  EndpointFields sync = Isochronous9(0x81, 0, 3);
  sync.refresh = 1;
  // The class-specific endpoint descriptor must stay between the two endpoints so that it applies
  // to the data endpoint.
  b.Interface(AudioStreaming(1, 0))
      .Interface(AudioStreaming(1, 1))
      .Uac1StreamingGeneral(1)
      .Uac1FormatTypeI(2, 2, 16, {44100, 48000})
      .Endpoint(data)
      .Uac1EndpointGeneral(kSamplingFrequencyControl)
      .Endpoint(sync);
  DeviceFields device = FullSpeedDevice(0x0B0E);
  device.bcdUSB = 0x0200;  // a full-speed device that names the USB version of its port
  return MakeSet("uac1_speaker_sync", device, b.Build(), u"USB Speaker 2.0");
}

// ClaimLength follows the format descriptor because it alters the descriptor just added. A parser
// that advances by bLength would stay on this one forever unless it rejects 0. The endpoint
// descriptors after it remain in the set.
DescriptorSet MalformedZeroLength() {
  ConfigurationBuilder b;
  Uac1SpeakerMicrophoneControl(b);
  b.Interface(AudioStreaming(1, 0))
      .Interface(AudioStreaming(1, 1))
      .Uac1StreamingGeneral(1)
      .Uac1FormatTypeI(2, 2, 16, {44100})
      .ClaimLength(0)
      .Endpoint(Isochronous9(0x01, kSyncAdaptive, 192))
      .Uac1EndpointGeneral();
  return MakeSet("malformed_zero_length", FullSpeedDevice(0x0B08), b.Build(), u"Broken");
}

// Interface 1 is complete; interface 2 is written by hand and stops at its format descriptor, so
// that the false length is on the last one. With a single rate that descriptor is 8 + 3 = 11 bytes
// long but claims 200. Appending anything after ClaimLength would change the case being tested.
DescriptorSet MalformedOverrun() {
  ConfigurationBuilder b;
  Uac1SpeakerMicrophoneControl(b);
  Uac1Streaming(b, 1, 1, 1, 2, 2, {44100}, 0x01, kSyncAdaptive);
  b.Interface(AudioStreaming(2, 0))
      .Interface(AudioStreaming(2, 1))
      .Uac1StreamingGeneral(4)
      .Uac1FormatTypeI(1, 2, 16, {44100})
      .ClaimLength(200);
  return MakeSet("malformed_overrun", FullSpeedDevice(0x0B09), b.Build(), u"Broken");
}

// The two streaming interfaces fail differently. Interface 1 keeps bytes 0-9 of its general
// descriptor, losing the channel count at offset 10, but has a whole format. Interface 2 keeps the
// channel count and loses the name index at offset 15, and its format keeps the subslot size but
// not the resolution at offset 5.
DescriptorSet MalformedTruncatedAudio() {
  const uint8_t clock = 0x10;
  ConfigurationBuilder b;
  b.InterfaceAssociation(0, 3, kClassAudio, 0, kProtocolAudio20)
      .Interface(AudioControl(0, kProtocolAudio20))
      .Uac2Header(kAudioCategoryIoBox)
      .Uac2ClockSource(clock, kClockInternalFixed, kClockFrequencyReadValidityRead)
      .Interface(AudioStreaming(1, 0, kProtocolAudio20))
      .Interface(AudioStreaming(1, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(1, 2, 4)
      .Truncate(10)  // ends before bNrChannels
      .Uac2FormatTypeI(3, 24)
      .Endpoint(Isochronous(0x01, kSyncAsynchronous, 42))
      .Interface(AudioStreaming(2, 0, kProtocolAudio20))
      .Interface(AudioStreaming(2, 1, kProtocolAudio20))
      .Uac2StreamingGeneral(4, 2, 4)
      .Truncate(15)  // ends before iChannelNames
      .Uac2FormatTypeI(3, 24)
      .Truncate(5)  // ends before bBitResolution
      .Endpoint(Isochronous(0x81, kSyncAsynchronous, 42));
  return MakeSet("malformed_truncated_audio", HighSpeedDevice(0x0B0A, true), b.Build(),
                 u"Broken");
}

// Each Truncate cuts the descriptor right before it and leaves the count inside that descriptor as
// it was, so a reader must check counts against bLength. Jack 4 and the capture endpoint with its
// jack list stay whole between and after the damaged ones.
DescriptorSet MalformedTruncatedMidi() {
  ConfigurationBuilder b;
  b.Interface(AudioControl(0))
      .Uac1Header({1, 2, 3})
      .Truncate(9)  // bInCollection 3, room for one interface number
      .Interface(MidiStreaming(1))
      .MidiHeader()
      .MidiInJack(kJackEmbedded, 1)
      .MidiInJack(kJackExternal, 2)
      .MidiOutJack(kJackEmbedded, 3, {{2, 1}, {2, 1}}, 0)
      .Truncate(8)  // two input pins need 11 bytes
      .MidiOutJack(kJackExternal, 4, {{1, 1}})
      .Endpoint(BulkMidi(0x01, 64))
      .MidiEndpointGeneral({1, 2, 9, 9})
      .Truncate(5)  // four jacks claimed, one present
      .Endpoint(BulkMidi(0x81, 64))
      .MidiEndpointGeneral({3});
  return MakeSet("malformed_truncated_midi", FullSpeedDevice(0x0B0B), b.Build(), u"Broken");
}

// The list is kept by hand, so a new fixture must be added here to be included. Functions with
// parameters are called with their defaults: the adapter with both directions, and two channels on
// the second capture interface. The malformed sets stand together at the end.
std::vector<DescriptorSet> All() {
  std::vector<DescriptorSet> sets;
  sets.push_back(ProductController());
  sets.push_back(Uac1SpeakerMicrophone());
  sets.push_back(Uac2WithoutAssociation());
  sets.push_back(AsyncRenderWithFeedback());
  sets.push_back(TwoAlternateSettings());
  sets.push_back(MidiAdapter());
  sets.push_back(VendorClassMidi());
  sets.push_back(TwoAudioFunctions());
  sets.push_back(Uac2Microphone());
  sets.push_back(WideInterface());
  sets.push_back(TwoCaptureInterfaces());
  sets.push_back(TwoRenderInterfaces());
  sets.push_back(Uac1SpeakerWithSync());
  sets.push_back(CrowdedMidi());
  sets.push_back(EightGroupRender());
  sets.push_back(MalformedZeroLength());
  sets.push_back(MalformedOverrun());
  sets.push_back(MalformedTruncatedAudio());
  sets.push_back(MalformedTruncatedMidi());
  return sets;
}

}  // namespace devices::fixtures
