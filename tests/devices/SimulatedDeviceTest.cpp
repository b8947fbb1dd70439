#include "devices/SimulatedDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "platform/kernel/Executive.h"
#include "tests/devices/BusClient.h"

namespace devices {
namespace {

using harness::BusClient;

bool IsMalformed(const fixtures::DescriptorSet& set) {
  return set.name.rfind("malformed", 0) == 0;
}

// Every fixture, well-formed or not, is a device the bus can enumerate; the well-formed
// ones configure, and each of their capture settings streams the device clock's frames.
TEST(SimulatedDeviceTest, EveryFixtureEnumeratesAndItsCaptureSettingsStream) {
  for (const fixtures::DescriptorSet& set : fixtures::All()) {
    SCOPED_TRACE(set.name);
    kernel::ScopedVirtualTime time;
    SimulatedDevice device(set);
    BusClient client(device);
    EXPECT_EQ(client.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18), set.device);
    const NTSTATUS configured = client.Configure();
    if (IsMalformed(set)) continue;  // whatever the verdict, nothing broke
    ASSERT_EQ(configured, STATUS_SUCCESS);
    EXPECT_EQ(device.ConfigurationValue(), 1);

    for (const SimulatedDevice::AudioEndpoint& ep : device.AudioEndpoints()) {
      if ((ep.address & USB_ENDPOINT_DIRECTION_IN) == 0 || ep.feedback) continue;
      SCOPED_TRACE(::testing::Message() << "endpoint " << int(ep.address) << " setting "
                                        << int(ep.alternateSetting));
      ASSERT_EQ(client.SelectInterface(ep.interfaceNumber, ep.alternateSetting), STATUS_SUCCESS);
      const uint32_t frameBytes = ep.format.FrameBytes();
      ASSERT_GT(frameBytes, 0u);
      const uint32_t perMs = device.SampleRate(ep.address) / 1000;
      std::vector<uint32_t> frames;
      BusClient::IsoRing ring(client, ep.address, 3, client.Frame() + 2);
      ring.OnCapture([&](const usb::UrbIsochTransfer& iso) {
        uint32_t bytes = 0;
        for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
          EXPECT_EQ(iso.IsoPacket[k].Length % frameBytes, 0u);
          bytes += iso.IsoPacket[k].Length;
        }
        frames.push_back(bytes / frameBytes);
      });
      ring.Start();
      kernel::Executive::AdvanceMilliseconds(50);
      ring.Stop();
      ASSERT_GE(frames.size(), 40u);
      for (uint32_t n : frames) EXPECT_TRUE(n == perMs || n == perMs + 1) << n;
      ASSERT_EQ(client.SelectInterface(ep.interfaceNumber, 0), STATUS_SUCCESS);
    }
  }
}

TEST(SimulatedDeviceTest, ClassOneEndpointsTakeTheirListedRates) {
  kernel::ScopedVirtualTime time;
  SimulatedDevice device(fixtures::TwoAlternateSettings());
  BusClient client(device);
  ASSERT_EQ(client.Configure(), STATUS_SUCCESS);
  ASSERT_EQ(client.SelectInterface(2, 2), STATUS_SUCCESS);  // 16-bit, up to 96000 Hz
  struct Case {
    const char* what;
    bool in;
    uint8_t request;
    std::vector<uint8_t> data;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"set 96000", false, kUac1SetCur, {0x00, 0x77, 0x01}, STATUS_SUCCESS},
      {"read it back", true, kUac1GetCur, {0x00, 0x77, 0x01}, STATUS_SUCCESS},
      {"a rate it does not list", false, kUac1SetCur, {0x40, 0x1F, 0x00}, STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = c.in ? std::vector<uint8_t>(3) : c.data;
    EXPECT_EQ(client.Request(URB_FUNCTION_CLASS_ENDPOINT, c.in, c.request, 0x0100, 0x82, data),
              c.status);
    if (c.in) {
      EXPECT_EQ(data, c.data);
    }
  }
  EXPECT_EQ(device.SampleRate(0x82), 96000u);
  // The endpoint of a setting that is not selected does not answer.
  std::vector<uint8_t> data(3);
  EXPECT_EQ(client.Request(URB_FUNCTION_CLASS_ENDPOINT, true, kUac1GetCur, 0x0100, 0x01, data),
            STATUS_UNSUCCESSFUL);
}

// A device with two configurations whose MIDI IN endpoints differ sends its MIDI input on
// the endpoint of the configuration the host selected.
TEST(SimulatedDeviceTest, MidiInputGoesOutOnTheSelectedConfigurationsEndpoint) {
  kernel::ScopedVirtualTime time;
  fixtures::DescriptorSet set = fixtures::MidiAdapter();
  Bytes second = set.Configuration(0);
  second[5] = 2;  // bConfigurationValue
  uint8_t midiIn = 0;
  for (size_t at = 0; at + 7 <= second.size() && second[at] >= 2; at += second[at]) {
    if (second[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && (second[at + 2] & 0x80) != 0) {
      second[at + 2] = uint8_t(second[at + 2] + 1);
      midiIn = second[at + 2];
    }
  }
  ASSERT_NE(midiIn, 0);
  set.configurations.push_back(second);
  set.device[17] = 2;  // bNumConfigurations
  SimulatedDevice device(set);
  BusClient client(device);
  ASSERT_EQ(client.Configure(1), STATUS_SUCCESS);
  ASSERT_EQ(device.ConfigurationValue(), 2);

  device.QueueMidiInBytes({0x09, 0x90, 0x3C, 0x7F});
  std::vector<uint8_t> data(64);
  ASSERT_EQ(client.Bulk(midiIn, data), STATUS_SUCCESS);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x09, 0x90, 0x3C, 0x7F}));
}

// One value from the feedback endpoint 0x81 of the explicit-feedback fixture.
std::vector<uint8_t> ReadFeedback(BusClient& client) {
  std::vector<uint8_t> value;
  BusClient::IsoRing ring(client, 0x81, 1, client.Frame() + 2);
  ring.OnCapture([&](const usb::UrbIsochTransfer& iso) {
    const auto* buffer = static_cast<const uint8_t*>(iso.TransferBuffer);
    value.assign(buffer, buffer + iso.IsoPacket[0].Length);
  });
  ring.Start();
  ring.Stop();
  return value;
}

TEST(SimulatedDeviceTest, FeedbackEndpointReportsTheClockInSixteenDotSixteen) {
  kernel::ScopedVirtualTime time;
  SimulatedDevice device(fixtures::AsyncRenderWithFeedback());
  BusClient client(device);
  ASSERT_EQ(client.Configure(), STATUS_SUCCESS);
  ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
  struct Case {
    const char* what;
    int64_t driftPpb;
    std::optional<std::vector<uint8_t>> override;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      // 44100 / 8000 = 5.5125 samples per microframe: 5.5125 x 65536 = 361267.2.
      {"nominal", 0, std::nullopt, {0x33, 0x83, 0x05, 0x00}},
      // x 1.001: 361628.4.
      {"+1000 ppm", 1'000'000, std::nullopt, {0x9C, 0x84, 0x05, 0x00}},
      {"garbage of the wrong length", 0, std::vector<uint8_t>{0xFF, 0xFF, 0x7F},
       {0xFF, 0xFF, 0x7F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.SetDriftPpb(c.driftPpb);
    device.SetFeedbackOverride(0x81, c.override);
    EXPECT_EQ(ReadFeedback(client), c.expected);
  }
}

TEST(SimulatedDeviceTest, FeedbackEndpointAtFullSpeedReportsTenDotFourteen) {
  kernel::ScopedVirtualTime time;
  SimulatedDeviceOptions options;
  options.highSpeed = false;
  SimulatedDevice device(fixtures::AsyncRenderWithFeedback(), options);
  BusClient client(device);
  ASSERT_EQ(client.Configure(), STATUS_SUCCESS);
  ASSERT_EQ(client.SelectInterface(1, 1), STATUS_SUCCESS);
  // 44.1 samples per frame x 16384 = 722534.4, in three bytes.
  EXPECT_EQ(ReadFeedback(client), (std::vector<uint8_t>{0x66, 0x06, 0x0B}));
}

// A millisecond's packets handed over at once give what the same packets give one by one:
// two identical devices, one asked packet by packet and one a millisecond at a time, on every
// IN endpoint of their settings (capture data on an uneven clock, across the ramp's runs of
// 256 frames, into packets too small for their share for a while), through a stop and a start
// of the setting, and on one that is not streaming, send the same bytes with the same answers.
TEST(SimulatedDeviceTest, MillisecondOfPacketsAtOnceMatchesThePacketsOneByOne) {
  auto setUp = [](SimulatedDevice& device, const SimulatedDevice::AudioEndpoint& ep) {
    uint8_t none[1] = {};
    ASSERT_EQ(device.ControlTransfer({0x00, 9, 1, 0, 0}, none).status, USBD_STATUS_SUCCESS);
    ASSERT_EQ(device.ControlTransfer({0x01, 11, ep.alternateSetting, ep.interfaceNumber, 0}, none)
                  .status,
              USBD_STATUS_SUCCESS);
    device.SetDriftPpb(250'000);  // an uneven split of each millisecond over its packets
  };
  for (const fixtures::DescriptorSet& set :
       {fixtures::ProductController(), fixtures::AsyncRenderWithFeedback()}) {
    for (const SimulatedDevice::AudioEndpoint& ep : SimulatedDevice(set).AudioEndpoints()) {
      if ((ep.address & USB_ENDPOINT_DIRECTION_IN) == 0) continue;
      SCOPED_TRACE(::testing::Message() << set.name << " endpoint " << int(ep.address));
      SimulatedDevice oneByOne(set), atOnce(set);
      setUp(oneByOne, ep);
      setUp(atOnce, ep);
      const uint32_t packets = oneByOne.IsHighSpeed() ? 8 : 1;
      uint64_t bytesSent = 0;
      for (uint8_t address : {ep.address, uint8_t(ep.address + 1)}) {  // the next: not streaming
        for (uint64_t ms = 0; ms < 40; ++ms) {
          const uint32_t frameBytes = std::max(ep.format.FrameBytes(), 1u);
          const uint32_t capacity = ms >= 10 && ms < 14
                                        ? std::min(ep.maxPacketBytes, uint32_t(ms - 10) * frameBytes + 1)
                                        : ep.maxPacketBytes;
          if (ms == 20 || ms == 30) {
            const uint16_t alternate = ms == 20 ? 0 : ep.alternateSetting;
            uint8_t none[1] = {};
            for (SimulatedDevice* device : {&oneByOne, &atOnce}) {
              ASSERT_EQ(device->ControlTransfer({0x01, 11, alternate, ep.interfaceNumber, 0}, none)
                            .status,
                        USBD_STATUS_SUCCESS);
            }
          }
          std::vector<uint8_t> expected(size_t(packets) * capacity, 0xEE);
          std::vector<uint8_t> got(expected.size(), 0xEE);
          std::vector<usb::IsoPacketIo> io(packets);
          std::vector<usb::DeviceReply> replies(packets);
          for (uint32_t k = 0; k < packets; ++k) {
            replies[k] = oneByOne.IsochronousIn(address, {uint32_t(ms), ms, k, packets},
                                                expected.data() + k * capacity, capacity);
            io[k] = {got.data() + k * capacity, capacity, usb::DeviceReply::Nak()};
          }
          atOnce.IsochronousInPackets(address, {uint32_t(ms), ms, 0, packets}, io.data(), packets);
          ASSERT_EQ(got, expected) << "ms " << ms;
          for (uint32_t k = 0; k < packets; ++k) {
            EXPECT_EQ(io[k].reply.nak, replies[k].nak);
            EXPECT_EQ(io[k].reply.status, replies[k].status);
            EXPECT_EQ(io[k].reply.length, replies[k].length) << "ms " << ms << " packet " << k;
            bytesSent += replies[k].length;
          }
        }
      }
      EXPECT_GT(bytesSent, 0u);  // the streaming endpoint did send
    }
  }
}

}  // namespace
}  // namespace devices
