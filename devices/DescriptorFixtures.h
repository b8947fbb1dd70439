// DescriptorFixtures.h: the descriptor sets of the simulated devices, built with the
// descriptor builder: the product's controller and a collection of devices of other shapes
// (USB Audio Class 1 and 2, with and without interface association, explicit feedback,
// several alternate settings, MIDI-only, vendor-class MIDI, two audio functions, two capture
// interfaces) and of malformed sets that a robust driver must survive.
//
// Every call builds a fresh set; a test may change its strings or bytes freely. The facts
// a simulated device must agree with (ids, interface numbers, endpoint addresses, clock
// entities) are the constants below. Test equipment: standard library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/DescriptorBuilder.h"
#include "devices/StringTable.h"

namespace devices::fixtures {

// Makes a vendor-class (0xFF) interface visible to the driver as an audio-class interface
// of a subclass (same layout as the driver's class-override entries).
struct ClassOverrideEntry {
  uint32_t interfaceNumber = 0;
  uint8_t audioSubclass = 0;
};

struct DescriptorSet {
  std::string name;                       // short identifier, usable as a file name
  Bytes device;                           // the 18-byte device descriptor
  std::vector<Bytes> configurations;      // one descriptor set per configuration
  StringTable strings;
  std::vector<ClassOverrideEntry> classOverrides;  // the driver needs these to see all

  const Bytes& Configuration(size_t index = 0) const { return configurations.at(index); }
};

// The product's DJ controller: USB Audio Class 2 at high speed, one interface association
// over interfaces 1-4: Audio Control 1 (clock source 0x29, clock selector 0x28), render
// streaming 2 (4 channels), capture streaming 3 (2 channels), both 24-bit samples in 3-byte
// subslots at alternate setting 1, and MIDI Streaming 4 with one port each way. Interface 0
// is a vendor-specific interface without endpoints. Implicit feedback: the render
// endpoint is asynchronous, the capture endpoint carries the implicit feedback.
namespace product {
inline constexpr uint16_t kVendorId = 0x1F3C;   // invented for the simulation
inline constexpr uint16_t kProductId = 0x0A27;  // invented for the simulation
inline constexpr uint8_t kVendorInterface = 0;
inline constexpr uint8_t kAudioControlInterface = 1;
inline constexpr uint8_t kRenderInterface = 2;
inline constexpr uint8_t kCaptureInterface = 3;
inline constexpr uint8_t kMidiInterface = 4;
inline constexpr uint8_t kStreamingAlternateSetting = 1;
inline constexpr uint8_t kClockSourceId = 0x29;
inline constexpr uint8_t kClockSelectorId = 0x28;
// wIndex of class requests to the clock source: entity id x 256 + interface.
inline constexpr uint16_t kClockSourceRequestIndex = kClockSourceId << 8 | kAudioControlInterface;
inline constexpr uint8_t kRenderEndpoint = 0x01;
inline constexpr uint8_t kCaptureEndpoint = 0x81;
inline constexpr uint8_t kMidiOutEndpoint = 0x02;
inline constexpr uint8_t kMidiInEndpoint = 0x82;
inline constexpr uint16_t kRenderMaxPacketBytes = 84;   // 7 frames x 4 channels x 3 bytes
inline constexpr uint16_t kCaptureMaxPacketBytes = 42;  // 7 frames x 2 channels x 3 bytes
inline constexpr uint16_t kMidiMaxPacketBytes = 512;
inline constexpr uint32_t kRenderChannels = 4;
inline constexpr uint32_t kCaptureChannels = 2;
inline constexpr uint32_t kSubslotBytes = 3;
inline constexpr uint32_t kBitResolution = 24;
inline constexpr uint32_t kSampleRate = 44100;
inline constexpr uint8_t kManufacturerString = 1;
inline constexpr uint8_t kProductString = 2;
inline constexpr uint8_t kSerialNumberString = 3;
inline constexpr char16_t kManufacturerName[] = u"Corvel DJ";
inline constexpr char16_t kProductName[] = u"ZAVRO GO +";
inline constexpr char16_t kSerialNumber[] = u"ZG0000000001";
}  // namespace product
DescriptorSet ProductController();

// USB Audio Class 1 at full speed, shaped like the class specification's examples: a stereo
// 16-bit speaker (interface 1) and a mono 16-bit microphone (interface 2), each listing
// the discrete rates 32000, 44100 and 48000 Hz.
DescriptorSet Uac1SpeakerMicrophone();

// USB Audio Class 2 at high speed without an interface association: Audio Control 0,
// render 1 (2 channels named by strings 4 and 5) and capture 2 (2 channels; only the first
// has a name string, 10), then a vendor-specific interface 3, then a MIDI Streaming
// interface 4 that, after the non-audio interface, belongs to no function.
DescriptorSet Uac2WithoutAssociation();

// USB Audio Class 2 render-only device with an asynchronous render endpoint and an
// explicit feedback endpoint; 24-bit samples in 4-byte subslots.
DescriptorSet AsyncRenderWithFeedback();

// USB Audio Class 1 whose streaming interfaces have alternate setting 1 (24-bit, 44100 and
// 48000 Hz) and alternate setting 2 (16-bit, 44100, 48000 and 96000 Hz).
DescriptorSet TwoAlternateSettings();

// A MIDI-only device shaped like the USB MIDI specification's simple adapter: an Audio
// Control interface listing one MIDI Streaming interface with one embedded and one external
// jack each way.
struct MidiAdapterOptions {
  uint8_t renderJackString = 0;   // iJack of the embedded MIDI IN jack (render port)
  uint8_t captureJackString = 0;  // iJack of the embedded MIDI OUT jack (capture port)
  uint16_t bcdMSC = 0x0100;
  bool render = true;  // false: no MIDI OUT side (a device that only sends, no render port)
};
inline constexpr uint8_t kMidiAdapterManufacturerString = 1;
inline constexpr uint8_t kMidiAdapterProductString = 2;
DescriptorSet MidiAdapter(const MidiAdapterOptions& options = {});

// A MIDI device whose MIDI interface 1 has the vendor class (0xFF); classOverrides makes it
// MIDI Streaming. Two render ports (jack names "Out A", "Out B"), one capture port ("In A").
DescriptorSet VendorClassMidi();

// Two USB Audio Class 1 functions: function 0 renders (interface 1, 44100 and 48000 Hz),
// function 1 captures (interface 3, alternate setting 1 at 16000 Hz, alternate setting 2 at
// 8000 and 32000 Hz).
DescriptorSet TwoAudioFunctions();

// USB Audio Class 2 capture-only device at high speed: a stereo microphone (interface 1,
// 24-bit samples in 3-byte subslots, asynchronous).
DescriptorSet Uac2Microphone();

// USB Audio Class 2 at high speed with 34 channels each way, each direction on one pipe:
// render interface 1 and capture interface 2 (24-bit samples in 3-byte subslots), the
// capture endpoint carrying the implicit feedback, as the product's.
inline constexpr uint32_t kWideChannels = 34;
DescriptorSet WideInterface();

// USB Audio Class 2 at high speed with one render and two capture streaming interfaces, each
// stereo with 24-bit samples in 3-byte subslots on a pipe of its own, all on one clock:
// render interface 1 (asynchronous), capture interfaces 2 and 3. The capture endpoint of
// interface 3 carries the implicit feedback: the driver follows the last capture pipe of a
// device.
namespace two_capture {
inline constexpr uint8_t kRenderInterface = 1;
inline constexpr uint8_t kFirstCaptureInterface = 2;
inline constexpr uint8_t kSecondCaptureInterface = 3;
inline constexpr uint8_t kRenderEndpoint = 0x01;
inline constexpr uint8_t kFirstCaptureEndpoint = 0x81;
inline constexpr uint8_t kSecondCaptureEndpoint = 0x82;
inline constexpr uint32_t kChannels = 2;  // each interface
}  // namespace two_capture
// `secondCaptureChannels`: the channels of capture interface 3 (a device whose capture
// interfaces differ; the one in All() has two on each).
DescriptorSet TwoCaptureInterfaces(uint8_t secondCaptureChannels = two_capture::kChannels);

// USB Audio Class 2 at high speed whose render direction runs on two streaming interfaces,
// each stereo with 24-bit samples in 3-byte subslots on a pipe of its own (render channel
// groups {2} and {2}): render interfaces 1 (to the line out) and 2 (to a digital out), then
// capture interface 3 (2 channels), whose endpoint carries the implicit feedback. A device
// model that reserves the first render group publishes only its digital pair.
namespace two_render {
inline constexpr uint8_t kFirstRenderInterface = 1;
inline constexpr uint8_t kSecondRenderInterface = 2;
inline constexpr uint8_t kCaptureInterface = 3;
inline constexpr uint8_t kFirstRenderEndpoint = 0x01;
inline constexpr uint8_t kSecondRenderEndpoint = 0x02;
inline constexpr uint8_t kCaptureEndpoint = 0x81;
inline constexpr uint32_t kChannels = 2;  // each interface
}  // namespace two_render
DescriptorSet TwoRenderInterfaces();

// USB Audio Class 1 on a USB 2.0 port (bcdUSB 2.00, full speed): a stereo 16-bit speaker
// (interface 1, 44100 and 48000 Hz) with an asynchronous data endpoint 0x01 whose
// bSynchAddress names its synchronisation endpoint 0x81 (10.14 feedback, usage bits 0 as
// class 1 has them).
DescriptorSet Uac1SpeakerWithSync();

// Malformed sets.
// A FORMAT_TYPE descriptor with bLength 0 in the middle of the set.
DescriptorSet MalformedZeroLength();
// The last descriptor's bLength runs past wTotalLength.
DescriptorSet MalformedOverrun();
// Class 2 streaming descriptors cut short: AS_GENERAL without bNrChannels, FORMAT_TYPE
// without its bit resolution.
DescriptorSet MalformedTruncatedAudio();
// A class 1 header whose bInCollection exceeds its bLength, a MIDI OUT jack shorter than
// its input pins need, a MIDI endpoint listing more jacks than its bLength holds.
DescriptorSet MalformedTruncatedMidi();

// Every fixture above and those of CrowdedFixtures.h, product first.
std::vector<DescriptorSet> All();

}  // namespace devices::fixtures
