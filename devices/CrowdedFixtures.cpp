// CrowdedFixtures.cpp: see CrowdedFixtures.h.
#include "devices/CrowdedFixtures.h"

#include <vector>

namespace devices::fixtures {
namespace {

// Builds two USB descriptor sets with unusually many ports or channels: a MIDI interface whose
// jacks need several endpoints, and an audio output whose frames need several transactions a
// microframe. Each function chains its interfaces and endpoints in a ConfigurationBuilder, fills
// the device fields that are its own, and hands both to Set, which adds the shared identity and
// strings.
constexpr uint16_t kVendorId = 0x1F3C;  // the fixtures' invented vendor

// Overwrites the vendor and string indexes in its own copy of the device fields. Indexes 1 and 2
// must match the strings stored below.
DescriptorSet Set(const char* name, DeviceFields device, Bytes configuration,
                  std::u16string_view product) {
  device.idVendor = kVendorId;
  device.iManufacturer = 1;
  device.iProduct = 2;
  DescriptorSet set;
  set.name = name;
  set.device = BuildDeviceDescriptor(device);
  set.configurations.push_back(std::move(configuration));
  set.strings.Set(1, u"Fixture Audio");
  set.strings.Set(2, product);
  return set;
}

}  // namespace

DescriptorSet CrowdedMidi() {
  ConfigurationBuilder b;
  b.Interface({0, 0, kClassAudio, kSubclassAudioControl, 0})
      .Uac1Header({1})
      .Interface({1, 0, kClassAudio, kSubclassMidiStreaming, 0})
      .MidiHeader();
  std::vector<uint8_t> render;
  // Jack ids start at 1, so render[k] holds k + 1. The output jack's id 100 must stay outside this
  // range.
  for (uint8_t k = 0; k < kCrowdedMidiRenderPorts; ++k) {
    b.MidiInJack(kJackEmbedded, uint8_t(1 + k));
    render.push_back(uint8_t(1 + k));
  }
  b.MidiOutJack(kJackEmbedded, 100, {});
  // Cables are four bits: 16 jacks an endpoint.
  for (uint8_t e = 0; e < kCrowdedMidiRenderPorts / 16; ++e) {
    // Endpoint 0x01 takes jacks 1 to 16 and 0x02 takes 17 to 32. The port count must be a multiple
    // of 16, or the last jacks would belong to no endpoint.
    b.Endpoint({uint8_t(0x01 + e), kEndpointBulk, 64, 0, true})
        .MidiEndpointGeneral({render.begin() + 16 * e, render.begin() + 16 * (e + 1)});
  }
  b.Endpoint({0x81, kEndpointBulk, 64, 0, true}).MidiEndpointGeneral({100});
  DeviceFields device;
  device.bcdUSB = 0x0110;
  device.maxPacketSize0 = 8;
  device.idProduct = 0x0B10;
  return Set("crowded_midi", device, b.Build(), u"32 Port MIDI Interface");
}

DescriptorSet EightGroupRender() {
  const uint8_t clock = 0x05;
  const auto channels = uint8_t(kEightGroupChannels);
  // 6 frames a microframe (44.1 kHz needs 5.5) of 2-byte samples, in three transactions of
  // 904 bytes.
  constexpr uint16_t kTransactionBytes = 6 * kEightGroupChannels * 2 / 3;
  // Bits 11 and 12 of wMaxPacketSize count the additional transactions, so 2 means three in all.
  // Combined with 904 bytes the field is 0x1388, for 2712 bytes a microframe.
  constexpr uint16_t kThreeTransactions = 2 << 11;
  ConfigurationBuilder b;
  // The association covers two interfaces from number 0, control and streaming, so they must stay
  // adjacent. Setting 0 of the streaming interface has no endpoint and so reserves no bandwidth.
  b.InterfaceAssociation(0, 2, kClassAudio, 0, kProtocolAudio20)
      .Interface({0, 0, kClassAudio, kSubclassAudioControl, kProtocolAudio20})
      .Uac2Header(0x08)  // an I/O box
      .Uac2ClockSource(clock, 0x03, 0x07)  // internal programmable, frequency settable
      .Uac2InputTerminal(1, kTerminalUsbStreaming, clock, channels)
      .Uac2OutputTerminal(2, kTerminalLineConnector, 1, clock)
      .Interface({1, 0, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Interface({1, 1, kClassAudio, kSubclassAudioStreaming, kProtocolAudio20})
      .Uac2StreamingGeneral(1, channels)
      .Uac2FormatTypeI(2, 16)
      .Endpoint({0x01, uint8_t(kEndpointIsochronous | kSyncAsynchronous),
                 uint16_t(kThreeTransactions | kTransactionBytes), 1})
      .Uac2EndpointGeneral()
      // 16.16 samples per microframe, once a millisecond.
      .Endpoint({0x81, uint8_t(kEndpointIsochronous | kUsageFeedback), 4, 4});
  DeviceFields device;
  // This class triple tells the host that the configuration groups its interfaces by association
  // descriptors.
  device.deviceClass = kClassMiscellaneous;
  device.deviceSubClass = kSubclassCommon;
  device.deviceProtocol = kProtocolInterfaceAssociation;
  device.idProduct = 0x0B11;
  return Set("eight_group_render", device, b.Build(), u"226 Channel Output");
}

}  // namespace devices::fixtures
