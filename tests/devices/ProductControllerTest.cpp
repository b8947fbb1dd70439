#include "devices/ProductController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/DescriptorFixtures.h"
#include "devices/UrbLog.h"
#include "platform/kernel/Executive.h"
#include "tests/devices/BusClient.h"
#include "tests/devices/Tshark.h"

namespace devices {
namespace {

using harness::BusClient;
namespace product = fixtures::product;

constexpr uint32_t kCaptureFrameBytes = product::kCaptureChannels * product::kSubslotBytes;
constexpr uint32_t kRenderFrameBytes = product::kRenderChannels * product::kSubslotBytes;

class ProductControllerTest : public ::testing::Test {
 protected:
  // Configures the controller and switches both streaming interfaces on.
  void Open(BusClient& client) {
    ASSERT_EQ(client.Configure(), STATUS_SUCCESS);
    ASSERT_EQ(client.SelectInterface(product::kRenderInterface, product::kStreamingAlternateSetting),
              STATUS_SUCCESS);
    ASSERT_EQ(
        client.SelectInterface(product::kCaptureInterface, product::kStreamingAlternateSetting),
        STATUS_SUCCESS);
  }

  kernel::ScopedVirtualTime time;
  ProductController controller;
};

TEST_F(ProductControllerTest, ClockEntitiesAnswerTheirClassRequests) {
  BusClient client(controller);
  Open(client);
  struct Case {
    const char* what;
    bool in;
    uint8_t request;
    uint16_t value, index;
    std::vector<uint8_t> data;  // sent (OUT) or buffer size (IN)
    NTSTATUS status;
    std::vector<uint8_t> reply;
  };
  const uint16_t source = product::kClockSourceRequestIndex;  // 0x2901
  const uint16_t selector = uint16_t(product::kClockSelectorId << 8 | product::kAudioControlInterface);
  const Case cases[] = {
      {"rate", true, 1, 0x0100, source, std::vector<uint8_t>(4), STATUS_SUCCESS,
       {0x44, 0xAC, 0x00, 0x00}},
      {"set the rate it has", false, 1, 0x0100, source, {0x44, 0xAC, 0, 0}, STATUS_SUCCESS, {}},
      {"set a rate it lacks", false, 1, 0x0100, source, {0x80, 0xBB, 0, 0}, STATUS_UNSUCCESSFUL,
       {}},
      {"range, count only", true, 2, 0x0100, source, std::vector<uint8_t>(2), STATUS_SUCCESS,
       {1, 0}},
      {"range", true, 2, 0x0100, source, std::vector<uint8_t>(64), STATUS_SUCCESS,
       {1, 0, 0x44, 0xAC, 0, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0}},
      {"clock valid", true, 1, 0x0200, source, std::vector<uint8_t>(1), STATUS_SUCCESS, {1}},
      {"selector", true, 1, 0x0100, selector, std::vector<uint8_t>(1), STATUS_SUCCESS, {1}},
      {"select pin 1", false, 1, 0x0100, selector, {1}, STATUS_SUCCESS, {}},
      {"select pin 0", false, 1, 0x0100, selector, {0}, STATUS_UNSUCCESSFUL, {}},
      {"entity on another interface", true, 1, 0x0100, 0x2902, std::vector<uint8_t>(4),
       STATUS_UNSUCCESSFUL, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = c.data;
    EXPECT_EQ(client.Request(URB_FUNCTION_CLASS_INTERFACE, c.in, c.request, c.value, c.index, data),
              c.status);
    if (c.in && c.status == STATUS_SUCCESS) {
      EXPECT_EQ(data, c.reply);
    }
  }
  EXPECT_EQ(controller.SampleRate(), product::kSampleRate);
}

// Frames in each completed capture millisecond, from the packet lengths.
struct CaptureLog {
  std::vector<uint32_t> framesPerMs;
  std::vector<int32_t> channel0;  // every captured sample of channel 0, in order
  bool badPacket = false;

  void Add(const usb::UrbIsochTransfer& iso) {
    AudioFormat format{product::kCaptureChannels, product::kSubslotBytes, product::kBitResolution};
    uint32_t frames = 0;
    const auto* buffer = static_cast<const uint8_t*>(iso.TransferBuffer);
    for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
      const usb::IsoPacketDescriptor& p = iso.IsoPacket[k];
      badPacket |= p.Status != USBD_STATUS_SUCCESS || p.Length % kCaptureFrameBytes != 0;
      for (uint32_t at = 0; at + kCaptureFrameBytes <= p.Length; at += kCaptureFrameBytes) {
        channel0.push_back(UnpackSample(buffer + p.Offset + at, format));
      }
      frames += p.Length / kCaptureFrameBytes;
    }
    framesPerMs.push_back(frames);
  }
};

TEST_F(ProductControllerTest, CaptureFollowsTheDeviceClockExactlyOverALongRun) {
  struct Case {
    const char* what;
    int64_t driftPpb;
    uint32_t seconds;
    uint64_t lowest, highest;  // frames in the run
  };
  const Case cases[] = {
      {"no drift: 441 per 10 ms", 0, 20, 882000, 882000},
      {"+100 ppm: 44104.41 per second", 100'000, 20, 882088, 882089},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductController device;
    device.SetDriftPpb(c.driftPpb);
    usb::HostControllerOptions options;
    options.startFrame = 0xFFFFF000u;  // the run crosses the 32-bit frame wrap
    BusClient client(device, options);
    Open(client);
    CaptureLog log;
    BusClient::IsoRing ring(client, product::kCaptureEndpoint, 12, client.Frame() + 8);
    ring.OnCapture([&](const usb::UrbIsochTransfer& iso) { log.Add(iso); });
    ring.Start();
    kernel::Executive::AdvanceMilliseconds(uint64_t(c.seconds) * 1000 + 20);
    ring.Stop();
    ASSERT_GE(log.framesPerMs.size(), c.seconds * 1000u);
    log.framesPerMs.resize(c.seconds * 1000);
    EXPECT_FALSE(log.badPacket);
    uint64_t total = 0;
    for (size_t ms = 0; ms < log.framesPerMs.size(); ++ms) {
      total += log.framesPerMs[ms];
      if (c.driftPpb == 0 && ms % 10 == 9) {
        uint32_t block = 0;
        for (size_t i = ms - 9; i <= ms; ++i) block += log.framesPerMs[i];
        ASSERT_EQ(block, 441u) << "10 ms ending at " << ms;
      }
    }
    EXPECT_GE(total, c.lowest);
    EXPECT_LE(total, c.highest);
    // The ramp arrives without a gap or a repeat: every frame is the last one plus one step.
    for (size_t i = 1; i < log.channel0.size(); ++i) {
      ASSERT_EQ(uint32_t(log.channel0[i] - log.channel0[i - 1]), 0x100u) << "frame " << i;
    }
  }
}

// Fills a render request with the device's own frame counts (as implicit feedback would)
// split over the millisecond's packets; the payload is left to the caller.
void PlanRender(usb::UrbIsochTransfer& iso, uint64_t ms) {
  const CaptureClock clock(product::kSampleRate);
  std::vector<uint32_t> split(iso.NumberOfPackets);
  CaptureClock::SplitOverPackets(clock.FramesInMillisecond(ms), split);
  uint32_t offset = 0;
  for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) {
    iso.IsoPacket[k].Offset = offset;
    iso.IsoPacket[k].Length = split[k] * kRenderFrameBytes;
    offset += iso.IsoPacket[k].Length;
  }
}

TEST_F(ProductControllerTest, RenderBytesWrittenAfterSubmissionAreTheBytesTheDeviceRecords) {
  BusClient client(controller);
  Open(client);
  constexpr int kSlots = 4;
  BusClient::IsoRing ring(client, product::kRenderEndpoint, kSlots, client.Frame() + 3);
  uint64_t ms = 0;
  ring.OnRender([&](usb::UrbIsochTransfer& iso, uint8_t* buffer) {
    PlanRender(iso, ms++);
    std::memset(buffer, 0xEE, iso.TransferBufferLength);  // stale at submission
  });
  ring.Start();
  // The client writes the real samples only now, after submission, before the frames.
  const AudioFormat format{product::kRenderChannels, product::kSubslotBytes, 24};
  RampSource ramp;
  uint64_t frame = 0;
  for (int slot = 0; slot < kSlots; ++slot) {
    const uint32_t frames = CaptureClock(product::kSampleRate).FramesInMillisecond(slot);
    ramp.Fill(frame, frames, format, std::span<uint8_t>(ring.Buffer(slot), frames * kRenderFrameBytes));
    frame += frames;
  }
  ring.Stop();  // no resubmission: exactly the four requests go out
  const RenderRecorder recording = controller.RenderRecording();
  ASSERT_EQ(recording.Frames(), frame);
  for (uint64_t f = 0; f < frame; ++f) {
    for (uint32_t c = 0; c < product::kRenderChannels; ++c) {
      ASSERT_EQ(recording.Sample(f, c), RampSource::Sample(f, c, 24)) << f << "/" << c;
    }
  }
  EXPECT_EQ(recording.PartialFramePackets(), 0u);
  EXPECT_EQ(recording.OversizedPackets(), 0u);
}

// The loopback does not depend on the recording: programs that stream for minutes turn the
// recording off (it grows on the bus's frame DPC), and what comes back is the same.
TEST_F(ProductControllerTest, RenderLoopedBackToCaptureIsBitExactWithoutTheRecording) {
  controller.SetRenderRecording(false);
  controller.LoopRenderToCapture({2, 3});
  BusClient client(controller);
  Open(client);
  const AudioFormat format{product::kRenderChannels, product::kSubslotBytes, 24};
  RampSource ramp(0x123457);
  uint64_t renderMs = 0, renderFrame = 0;
  const uint32_t first = client.Frame() + 8;
  BusClient::IsoRing render(client, product::kRenderEndpoint, 12, first);
  render.OnRender([&](usb::UrbIsochTransfer& iso, uint8_t* buffer) {
    PlanRender(iso, renderMs++);
    uint32_t frames = 0;
    for (uint32_t k = 0; k < iso.NumberOfPackets; ++k) frames += iso.IsoPacket[k].Length;
    frames /= kRenderFrameBytes;
    ramp.Fill(renderFrame, frames, format, std::span<uint8_t>(buffer, frames * kRenderFrameBytes));
    renderFrame += frames;
  });
  CaptureLog log;
  BusClient::IsoRing capture(client, product::kCaptureEndpoint, 12, first);
  capture.OnCapture([&](const usb::UrbIsochTransfer& iso) { log.Add(iso); });
  render.Start();
  capture.Start();
  kernel::Executive::AdvanceMilliseconds(2000);
  render.Stop();
  capture.Stop();
  // Render channel 2 comes back on capture channel 0, sample for sample, in the same frame
  // it went out (render packets of a frame move before its capture packets).
  ASSERT_GE(log.channel0.size(), 88000u);
  for (size_t f = 0; f < 88000; ++f) {
    ASSERT_EQ(log.channel0[f], RampSource::Sample(f, 2, 24, 0x123457)) << "frame " << f;
  }
  EXPECT_EQ(controller.RenderRecording().Frames(), 0u);
  EXPECT_TRUE(controller.RenderRecording().Packets().empty());
}

TEST_F(ProductControllerTest, MidiInCarriesGesturesAndMidiOutIsRecordedAndEchoed) {
  BusClient client(controller);
  Open(client);
  ProductController::Gestures gestures;
  gestures.Crossfader(5, 60, 64, 4)
      .Press(ProductController::Deck::B, ProductController::Button::Play, 6, 10)
      .Jog(ProductController::Deck::A, 20, -3, 1);
  controller.Play(gestures);
  std::vector<uint8_t> received;
  while (received.size() < gestures.Script().Packets().size() * 4) {
    std::vector<uint8_t> data(product::kMidiMaxPacketBytes);
    ASSERT_EQ(client.Bulk(product::kMidiInEndpoint, data), STATUS_SUCCESS);
    ASSERT_EQ(data.size() % 4, 0u);
    received.insert(received.end(), data.begin(), data.end());
  }
  std::vector<uint8_t> expected;
  for (const TimedMidiPacket& p : gestures.Script().Packets()) {
    expected.insert(expected.end(), p.packet.begin(), p.packet.end());
  }
  EXPECT_EQ(received, expected);
  EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + 4),
            (std::vector<uint8_t>{0x0B, 0xB6, 0x1F, 61}));  // crossfader, mixer channel

  controller.SetMidiEcho(true);
  std::vector<uint8_t> out = {0x09, 0x91, 0x0B, 0x7F, 0x08, 0x81, 0x0B, 0x00};
  ASSERT_EQ(client.Bulk(product::kMidiOutEndpoint, out), STATUS_SUCCESS);
  ASSERT_EQ(controller.MidiOut().size(), 2u);
  EXPECT_EQ(controller.MidiOut()[1].packet, (MidiEventPacket{0x08, 0x81, 0x0B, 0x00}));
  std::vector<uint8_t> echo(64);
  ASSERT_EQ(client.Bulk(product::kMidiInEndpoint, echo), STATUS_SUCCESS);
  EXPECT_EQ(echo, out);

  // Raw bytes of any length, and an error, reach the reader as they are.
  controller.QueueMidiInBytes({0x0B, 0xB0, 0x07});
  controller.QueueMidiInError(USBD_STATUS_CRC);
  std::vector<uint8_t> odd(64);
  ASSERT_EQ(client.Bulk(product::kMidiInEndpoint, odd), STATUS_SUCCESS);
  EXPECT_EQ(odd.size(), 3u);
  std::vector<uint8_t> failed(64);
  EXPECT_EQ(client.Bulk(product::kMidiInEndpoint, failed), STATUS_UNSUCCESSFUL);
}


TEST_F(ProductControllerTest, AnIndependentDecoderReadsTheDescriptorsAndMidiOfASession) {
  if (!test::TsharkInstalled()) {
    GTEST_SKIP() << "tshark is not installed (scripts/setup installs it)";
  }
  UrbLog log;
  BusClient client(controller);
  client.Controller().SetMonitor(&log);
  // A short session: enumerate, stream a few milliseconds, move a fader, send a note.
  client.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, 18);
  client.GetDescriptor(USB_STRING_DESCRIPTOR_TYPE, product::kProductString,
                       USB_LANGUAGE_ENGLISH_US, 255);
  Open(client);
  BusClient::IsoRing capture(client, product::kCaptureEndpoint, 4, client.Frame() + 2);
  capture.Start();
  ProductController::Gestures gestures;
  gestures.Volume(ProductController::Deck::A, 0, 100, 102, 2);
  controller.Play(gestures);
  for (size_t received = 0; received < 8;) {
    std::vector<uint8_t> in(64);
    ASSERT_EQ(client.Bulk(product::kMidiInEndpoint, in), STATUS_SUCCESS);
    received += in.size();
  }
  std::vector<uint8_t> out = {0x09, 0x90, 0x3C, 0x64};
  ASSERT_EQ(client.Bulk(product::kMidiOutEndpoint, out), STATUS_SUCCESS);
  capture.Stop();
  client.Controller().SetMonitor(nullptr);

  // A name of this process's own: test runs of other checkouts share the temporary folder.
  const std::string file =
      ::testing::TempDir() + "product_session." + std::to_string(getpid()) + ".pcap";
  ASSERT_TRUE(log.WritePcap(file));
  const std::string fields =
      test::Tshark(file, "-T fields -E separator=@ -e usb.idVendor -e usb.idProduct -e "
                         "usb.bString");
  EXPECT_NE(fields.find("0x1f3c@0x0a27"), std::string::npos) << fields;
  EXPECT_NE(fields.find("ZAVRO GO +"), std::string::npos) << fields;
  // The class-specific descriptors as the decoder reads them: the clock source 0x29, the
  // streaming formats (4 render and 2 capture channels, 24 bits in 3 bytes), the capture
  // endpoint's packet size.
  const std::string verbose = test::Tshark(file, "-V");
  for (const char* expected :
       {"Clock Source Entity: 41", "Clock Selector Entity: 40", "Number of channels: 4",
        "Number of channels: 2", "Subslot Size: 3", "Bit Resolution: 24",
        "wMaxPacketSize: 42", "bFunctionProtocol: 0x20"}) {
    EXPECT_NE(verbose.find(expected), std::string::npos) << expected;
  }
  // The MIDI event packets, decoded as what was sent: two volume steps of deck A on
  // channel 1 (B0 1C 65, B0 1C 66) from the device, a note on to it.
  EXPECT_NE(verbose.find("MIDI Event: b01c65"), std::string::npos) << verbose.substr(0, 4000);
  EXPECT_NE(verbose.find("MIDI Event: b01c66"), std::string::npos);
  EXPECT_NE(verbose.find("MIDI Event: 903c64"), std::string::npos);
  std::remove(file.c_str());
}

}  // namespace
}  // namespace devices
