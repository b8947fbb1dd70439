// Tests of the isochronous rings: their arithmetic, and whole streams on the simulated
// product controller and the fixture devices in virtual time.
#include "cadrel/engine/IsoRing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

#include "platform/kernel/Event.h"

#include "TransportHarness.h"

namespace cadrel {
namespace {

using testing::ProductSettings;
using testing::RecordingClient;
using testing::TransportBench;
namespace product = devices::fixtures::product;

// ----- Arithmetic ----------------------------------------------------------------------------

TEST(IsoRingArithmetic, RingSizeFollowsTheLatency) {
  struct Case {
    const char* what;
    int32_t latencyMs;
    uint32_t rateHz, requestLength;
    RingGeometry expected;
  };
  const Case cases[] = {
      {"default latency 5: 12 one-packet requests", 5, 48000, 1, {5, 1, 12, 48}},
      {"latency 9 gives the deepest ring", 9, 48000, 1, {9, 1, 15, 48}},
      {"latency 3 (the product's callback delay)", 3, 44100, 1, {3, 1, 10, 44}},
      {"no latency yet counts as the default", 0, 44100, 1, {5, 1, 12, 44}},
      {"a long request is halved until two fit", 5, 48000, 200, {5, 5, 2, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RingGeometry g = SizeRing(c.latencyMs, c.rateHz / 1000, c.requestLength);
    EXPECT_EQ(g.latencyMs, c.expected.latencyMs);
    EXPECT_EQ(g.packetsPerRequest, c.expected.packetsPerRequest);
    EXPECT_EQ(g.ringSize, c.expected.ringSize);
    EXPECT_EQ(g.framesPerRequest, c.expected.framesPerRequest);
  }
  EXPECT_EQ(FanOutCount(30, 12), 3u);  // companions join on the third pass
  EXPECT_EQ(FanOutCount(13, 12), 2u);
  EXPECT_EQ(FanOutCount(12, 12), 1u);
  EXPECT_EQ(FanOutCount(0, 12), 1u);
}

TEST(IsoRingArithmetic, PlansCarryTheThousandths) {
  RatePlan rate;
  rate.Reset(44100);
  SlotPlan plan;
  std::vector<uint32_t> frames;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(PlanSlot(rate, nullptr, 1, 44, plan), 1u);
    frames.push_back(plan.frames);
  }
  // 44 frames a millisecond and 45 in every tenth: exactly 44100 a second.
  EXPECT_EQ(std::vector<uint32_t>(frames.begin(), frames.begin() + 10),
            (std::vector<uint32_t>{44, 44, 44, 44, 44, 44, 44, 44, 44, 45}));
  EXPECT_EQ(std::accumulate(frames.begin(), frames.end(), 0u), 44100u);

  // The history, while it holds entries, is what gets planned; an entry of 0 means the
  // measured rate's share.
  ImplicitFeedbackHistory history;
  history.Record(46);
  history.Record(0);
  rate.Reset(48000);
  PlanSlot(rate, &history, 1, 48, plan);
  EXPECT_EQ(plan.frames, 46u);
  PlanSlot(rate, &history, 1, 48, plan);
  EXPECT_EQ(plan.frames, 48u);
  EXPECT_FALSE(history.HasUnread());

  // 44 frames over the 8 microframes of a high-speed millisecond.
  std::vector<uint32_t> shares;
  for (uint32_t left = 44, packets = 8; packets > 0; --packets) {
    shares.push_back(PacketShare(left, packets));
    left -= shares.back();
  }
  EXPECT_EQ(shares, (std::vector<uint32_t>{6, 5, 6, 5, 6, 5, 6, 5}));
}

TEST(IsoRingArithmetic, TheFirstRenderUseCarriesTheLargestMillisecondAndAFrame) {
  struct Case {
    uint32_t planned, rateHz, capacity, expected;
  };
  const Case cases[] = {
      {44, 44100, 56, 46},  // 45 frames at most in a millisecond, and one more
      {44, 44107, 56, 46},  // a device a little fast: still at most 45
      {48, 48000, 56, 49},  // no thousandths: 48 at most
      {44, 44100, 45, 45},  // no more than the render pipes carry
      {47, 44100, 56, 47},  // never fewer than planned
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderStartFrames(c.planned, c.rateHz, c.capacity), c.expected)
        << c.planned << " planned at " << c.rateHz << " Hz, room for " << c.capacity;
  }
}

TEST(IsoRingArithmetic, HistoryWindowKeepsTheLast1023Milliseconds) {
  ImplicitFeedbackHistory history;
  for (uint32_t i = 0; i < 1100; ++i) {
    history.Record(uint16_t(i % 7 == 0 ? 45 : 44));
    (void)history.TakeNext();
  }
  uint64_t sum = 0;
  for (uint32_t i = 1100 - 1023; i < 1100; ++i) sum += i % 7 == 0 ? 45 : 44;
  EXPECT_EQ(history.WindowCount(), 1023u);
  EXPECT_EQ(history.WindowSum(), sum);
  EXPECT_TRUE(history.HasRoom(16));
  for (uint32_t i = 0; i < 1023 - 16; ++i) history.Record(44);  // nobody reads
  EXPECT_FALSE(history.HasRoom(16));
}

TEST(IsoRingArithmetic, FeedbackValuesMustBePlausible) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t nominalHz;
    bool accepted;
    uint32_t measuredHz;
  };
  auto q1014 = [](uint32_t value) {
    return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16)};
  };
  auto q1616 = [](uint32_t value) {
    return std::vector<uint8_t>{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                                uint8_t(value >> 24)};
  };
  const Case cases[] = {
      {"10.14: 48 frames per frame", q1014(48 << 14), 48000, true, 48000},
      {"10.14: 44.1 frames per frame", q1014(722534), 44100, true, 44099},
      {"10.14: 44 at 48000 is below 96%", q1014(44 << 14), 48000, false, 0},
      {"10.14: 46.0 at 48000 is just below 96% (46.08)", q1014(46 << 14), 48000, false, 0},
      {"10.14: 46.1 at 48000 is inside", q1014(46 << 14 | 1639), 48000, true, 46100},
      {"10.14: 51 at 48000 is above 105%", q1014(51 << 14), 48000, false, 0},
      {"16.16: 6 frames per microframe", q1616(6 << 16), 48000, true, 48000},
      {"16.16: 5.5125 frames per microframe", q1616(361267), 44100, true, 44099},
      {"16.16: 7 at 48000 is above 105%", q1616(7 << 16), 48000, false, 0},
      {"16.16: 5 at 48000 is 83%, though its whole part is 48000's", q1616(5 << 16), 48000,
       false, 0},
      {"two bytes are no value", {0x00, 0x0C}, 48000, false, 0},
      {"five bytes are no value", {0, 0, 6, 0, 0}, 48000, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FeedbackRate rate{};
    EXPECT_EQ(ParseFeedbackValue(c.bytes.data(), uint32_t(c.bytes.size()), c.nominalHz, rate),
              c.accepted);
    if (c.accepted) {
      EXPECT_EQ(rate.measuredRateHz, c.measuredHz);
      EXPECT_EQ(rate.remainder, c.measuredHz % 1000);
    }
  }
}

TEST(IsoRingArithmetic, LatencyRisesAtOnceAndFallsAfterFiveMinutes) {
  LatencyTracker latency;
  latency.latencyInUse = 5;
  latency.Reset();
  // Warm-up: completions in the next frame need no offset; later ones push the schedule a
  // whole ring further out.
  EXPECT_EQ(latency.WarmUp(1, 12), 0);
  EXPECT_EQ(latency.WarmUp(3, 12), 14);

  latency.Reset();
  // Nothing is tracked in the first 5 seconds.
  for (int ms = 0; ms < 4999; ++ms) EXPECT_FALSE(latency.Track(9, 1, true));
  EXPECT_EQ(latency.latencyInUse, 5);
  EXPECT_TRUE(latency.Track(9, 1, true));  // 5 s reached: the rise is taken at once
  EXPECT_EQ(latency.latencyInUse, 9);
  // Lower lateness for almost 300 s changes nothing; at 300 s the window's maximum rules.
  for (int ms = 0; ms < 299999; ++ms) ASSERT_FALSE(latency.Track(ms == 1000 ? 4 : 2, 1, true));
  EXPECT_EQ(latency.latencyInUse, 9);
  EXPECT_FALSE(latency.Track(2, 1, true));
  EXPECT_EQ(latency.latencyInUse, 4);
  // Only master completions count time.
  EXPECT_FALSE(latency.Track(3, 1000, false));
  EXPECT_EQ(latency.windowAccumulator, 0);
}

// A capture URB of one high-speed millisecond: 8 packets of at most 42 bytes (7 frames of
// 2 x 3 bytes), filled with frame numbers so that compaction can be checked byte by byte.
struct CaptureUrb {
  static constexpr uint32_t kPackets = 8, kMaxPacket = 42, kFrameBytes = 6;
  alignas(8) uint8_t storage[usb::IsoUrbSize(kPackets)] = {};
  uint8_t buffer[kPackets * kMaxPacket * 2] = {};
  uint32_t nextFrame = 0;

  usb::UrbIsochTransfer& Urb() { return *reinterpret_cast<usb::UrbIsochTransfer*>(storage); }
  // lengths in bytes; frames are numbered from 1 in the first byte of each frame.
  explicit CaptureUrb(const std::vector<uint32_t>& lengths, USBD_STATUS failed = 0,
                      uint32_t failedPacket = kPackets) {
    usb::UrbIsochTransfer& urb = Urb();
    urb.TransferBuffer = buffer;
    urb.TransferBufferLength = 0;  // after completion: what arrived, not the room
    urb.NumberOfPackets = kPackets;
    for (uint32_t k = 0; k < kPackets; ++k) {
      urb.IsoPacket[k].Offset = k * kMaxPacket;
      urb.IsoPacket[k].Length = lengths[k];
      urb.IsoPacket[k].Status = k == failedPacket ? failed : USBD_STATUS_SUCCESS;
      for (uint32_t b = 0; b < lengths[k]; b += kFrameBytes) buffer[k * kMaxPacket + b] = uint8_t(++nextFrame);
    }
  }
};

// Either way (scanned then compacted, or compacted as it is scanned) a good millisecond ends
// up back to back and a bad one as silence of the length asked for.
TEST(IsoRingArithmetic, CaptureMillisecondsAreCompactedOrSilenced) {
  const std::vector<uint32_t> even = {36, 30, 36, 30, 36, 30, 36, 30};  // 44 frames
  struct Case {
    const char* what;
    std::vector<uint32_t> lengths;
    USBD_STATUS failed;
    uint32_t failedPacket;
    bool bad;
    bool badStartFrame;
  };
  std::vector<uint32_t> empty = even;
  empty[3] = 0;
  std::vector<uint32_t> torn = even;
  torn[5] = 31;  // five frames and one byte: every later sample would shift
  const Case cases[] = {
      {"whole frames in every packet", even, 0, CaptureUrb::kPackets, false, false},
      {"an empty packet", empty, 0, CaptureUrb::kPackets, true, false},
      {"a packet that is not a whole number of frames", torn, 0, CaptureUrb::kPackets, true,
       false},
      {"a failed packet", even, USBD_STATUS_XACT_ERROR, 2, true, false},
      {"a packet the bus could not place", even, USBD_STATUS_BAD_START_FRAME, 0, true, true},
  };
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (inPlace ? ", compacted while scanned" : ""));
      CaptureUrb urb(c.lengths, c.failed, c.failedPacket);
      CaptureScan scan;
      if (inPlace) {
        ScanCaptureInPlace(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets,
                           CaptureUrb::kFrameBytes, CaptureUrb::kMaxPacket, scan);
        EXPECT_TRUE(scan.compacted);
      } else {
        ScanCapture(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets, CaptureUrb::kFrameBytes,
                    CaptureUrb::kMaxPacket, scan);
      }
      ASSERT_EQ(scan.milliseconds, 1u);
      EXPECT_EQ(scan.bad[0], c.bad);
      EXPECT_EQ(scan.badStartFrame, c.badStartFrame);
      const uint32_t frames[1] = {45};
      const uint32_t bytes =
          inPlace && !scan.bad[0]
              ? scan.bytes[0]
              : CompactCapture(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets,
                               CaptureUrb::kFrameBytes, CaptureUrb::kMaxPacket, scan, frames);
      if (c.bad) {
        // Silence of the length asked for, in place.
        EXPECT_EQ(bytes, 45u * CaptureUrb::kFrameBytes);
        EXPECT_TRUE(std::all_of(urb.buffer, urb.buffer + bytes, [](uint8_t b) { return b == 0; }));
      } else {
        // Back to back, in order.
        ASSERT_EQ(bytes, 44u * CaptureUrb::kFrameBytes);
        for (uint32_t f = 0; f < 44; ++f) EXPECT_EQ(urb.buffer[f * CaptureUrb::kFrameBytes], f + 1);
      }
    }
  }
  // A packet longer than its room is cut to the room, here whole frames: the millisecond
  // stays good, and the packets on both sides of it still end up back to back around it.
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "compacted while scanned" : "scanned, then compacted");
    std::vector<uint32_t> lengths = even;
    lengths[3] = 48;  // eight frames (18 to 25) claimed in a room of seven
    CaptureUrb urb(lengths);
    CaptureScan scan;
    if (inPlace) {
      ScanCaptureInPlace(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets,
                         CaptureUrb::kFrameBytes, CaptureUrb::kMaxPacket, scan);
    } else {
      ScanCapture(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets, CaptureUrb::kFrameBytes,
                  CaptureUrb::kMaxPacket, scan);
    }
    ASSERT_FALSE(scan.bad[0]);
    const uint32_t frames[1] = {46};
    const uint32_t bytes =
        inPlace ? scan.bytes[0]
                : CompactCapture(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets,
                                 CaptureUrb::kFrameBytes, CaptureUrb::kMaxPacket, scan, frames);
    ASSERT_EQ(bytes, 46u * CaptureUrb::kFrameBytes);
    // Frame 25 lay in the next packet's room, which that packet's frame 26 took.
    for (uint32_t f = 0; f < 46; ++f) {
      EXPECT_EQ(urb.buffer[f * CaptureUrb::kFrameBytes], f < 24 ? f + 1 : f + 2) << "frame " << f;
    }
  }
  // A millisecond compacted while scanned that the caller then finds implausible is silenced.
  CaptureUrb urb(even);
  CaptureScan scan;
  ScanCaptureInPlace(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets, CaptureUrb::kFrameBytes,
                     CaptureUrb::kMaxPacket, scan);
  scan.bad[0] = true;
  const uint32_t frames[1] = {45};
  const uint32_t bytes = CompactCapture(urb.Urb(), sizeof urb.buffer, CaptureUrb::kPackets,
                                        CaptureUrb::kFrameBytes, CaptureUrb::kMaxPacket, scan, frames);
  EXPECT_EQ(bytes, 45u * CaptureUrb::kFrameBytes);
  EXPECT_TRUE(std::all_of(urb.buffer, urb.buffer + bytes, [](uint8_t b) { return b == 0; }));
}

// ----- Streams ------------------------------------------------------------------------------

// Opens the product controller as the streaming engine does: configuration 0, the streaming
// interfaces selected at start, the clock source set to 44100 Hz.
void OpenProduct(TransportBench& bench) {
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, false),
            STATUS_SUCCESS);
  ASSERT_EQ(transport.SetClockRate(product::kSampleRate, true), STATUS_SUCCESS);
  transport.SetRequestLength(1);
}

// The product opened, with a client that outlives the rings (render uses point into its
// buffers) and, when asked, a monitor of the bus.
struct ProductStream {
  RecordingClient client;
  TransportBench bench{std::make_unique<devices::ProductController>()};
  testing::BusEvents bus;
  USBTransport& transport = bench.Transport();

  explicit ProductStream(bool monitor = false) {
    if (monitor) bench.SetMonitor(&bus);
    OpenProduct(bench);
  }
  ~ProductStream() { bench.SetMonitor(nullptr); }
  NTSTATUS Start() { return transport.Start(&client, 30); }
};

// The product opened behind a filter that can hold up the sender of its requests.
struct HeldProductStream {
  testing::HoldingFilter filter;  // outlives the bench
  RecordingClient client;
  TransportBench bench{std::make_unique<devices::ProductController>()};
  USBTransport& transport = bench.Transport();

  HeldProductStream() {
    bench.Context().SetLowerDevice(filter.Attach(bench.Pdo().DeviceObject()));
    OpenProduct(bench);
  }
};

int32_t Channel0(const std::vector<uint8_t>& bytes, uint32_t frame) {
  const uint8_t* sample = bytes.data() + size_t(frame) * 6;
  return int32_t(uint32_t(sample[0]) << 8 | uint32_t(sample[1]) << 16 | uint32_t(sample[2]) << 24);
}

// The captured ramp (channel 0 steps by one a frame) runs on without a lost frame; returns the
// frames captured.
uint64_t CheckCaptureRamp(const RecordingClient& client) {
  int32_t previous = 0;
  bool first = true;
  uint64_t captured = 0;
  for (const RecordingClient::Capture& c : client.captures) {
    captured += c.frames;
    for (uint32_t f = 0; f < c.frames; ++f) {
      const int32_t sample = Channel0(c.bytes, f);
      if (!first && sample != int32_t(uint32_t(previous) + 0x100)) {
        ADD_FAILURE() << "a frame was lost at capture frame " << c.startFrame;
        return captured;
      }
      previous = sample;
      first = false;
    }
  }
  return captured;
}

// Under implicit feedback every render millisecond carries as many frames as the capture
// millisecond one ring and one frame before it. Checks every render millisecond from
// `from` on; returns how many there were.
size_t CompareRenderWithCapture(TransportBench& bench, const RecordingClient& client,
                                uint8_t renderEndpoint, uint32_t renderFrameBytes, uint32_t from) {
  const auto render =
      testing::RenderFramesPerFrame(bench.Device().Recording(renderEndpoint), renderFrameBytes);
  const uint32_t lag = bench.Transport().GetRingGeometry().ringSize + 1;
  size_t compared = 0;
  size_t ci = 0;
  for (const auto& [frame, frames] : render) {
    if (FrameDiff(frame, from) < 0) continue;
    while (ci < client.captures.size() && FrameDiff(client.captures[ci].startFrame, frame - lag) < 0) {
      ++ci;
    }
    if (ci == client.captures.size() || client.captures[ci].startFrame != frame - lag) {
      ADD_FAILURE() << "no capture " << lag << " frames before render frame " << frame;
      break;
    }
    if (frames != client.captures[ci].frames) {
      ADD_FAILURE() << "render frame " << frame << " carries " << frames << " frames, capture "
                    << client.captures[ci].frames;
      break;
    }
    ++compared;
  }
  return compared;
}

// The engine names the channel groups its configuration moves; a start whose selected pipes
// carry other groups (each pipe's channels in groups of 32 at its sample size, pipes in
// order) is refused before a request goes out, and the next start with the right groups
// streams.
TEST(IsoRingStream, PipesThatDoNotCarryTheExpectedGroupsAreNotStarted) {
  using Groups = std::vector<ChannelGroup>;
  constexpr uint32_t k24 = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
  constexpr uint32_t k16 = SAMPLE_FORMAT_16BIT_LITTLE_ENDIAN;
  const auto group = [](uint32_t channels, uint32_t format) {
    ChannelGroup g;
    g.format = format;
    g.channelCount = channels;
    return g;
  };
  const Groups render = {group(product::kRenderChannels, k24)};
  const Groups capture = {group(2, k24)};
  struct Case {
    const char* name;
    Groups render;
    Groups capture;
  };
  const Case cases[] = {
      {"wider capture", render, {group(4, k24)}},
      {"capture at another sample size", render, {group(2, k16)}},
      {"a capture group the pipes do not have", render, {group(2, k24), group(2, k24)}},
      {"no render group", {}, capture},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProductStream stream;
    stream.transport.ExpectGroups({c.capture.size(), c.capture.data()},
                                  {c.render.size(), c.render.data()});
    EXPECT_EQ(stream.Start(), STATUS_DEVICE_CONFIGURATION_ERROR);
    stream.bench.Advance(20);
    EXPECT_TRUE(stream.bench.Device().Recording(product::kRenderEndpoint).Packets().empty());
    EXPECT_TRUE(stream.client.captures.empty());

    stream.transport.ExpectGroups({capture.size(), capture.data()}, {render.size(), render.data()});
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    stream.bench.Advance(200);
    stream.transport.Stop();
    EXPECT_GT(CheckCaptureRamp(stream.client), 0u);
  }
}

TEST(IsoRingStream, RenderFollowsCaptureOnTheProductFor60Seconds) {
  ProductStream stream;
  auto& [client, bench, bus, transport] = stream;
  bench.Device().SetDriftPpb(150'000);  // 150 ppm fast: the clock is the device's, not ours
  EXPECT_EQ(bench.Device().SampleRate(), product::kSampleRate);
  EXPECT_EQ(transport.GetClockSourceRequestIndex(), product::kClockSourceRequestIndex);

  const uint32_t firstFrame = bench.Frame();
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  EXPECT_EQ(transport.GetRingGeometry().ringSize, 12u);
  EXPECT_EQ(transport.GetFanOutCount(), 3u);
  bench.Advance(60'000);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_TRUE(transport.IsStreaming());
  EXPECT_EQ(FrameDiff(bench.Frame(), firstFrame), 60'000) << "the frame counter wrapped";

  // Capture: one call per millisecond, a continuous ramp.
  ASSERT_GT(client.captures.size(), 59'900u);
  for (const RecordingClient::Capture& c : client.captures) EXPECT_EQ(c.flags, 0u);
  EXPECT_EQ(transport.GetTotalFrames(), CheckCaptureRamp(client));
  // The measured rate is the device's: 44106.6 Hz.
  EXPECT_NEAR(transport.GetMeasuredRate(), 44107, 2);

  // Render: every millisecond carries what capture brought one ring and one frame earlier.
  EXPECT_GT(CompareRenderWithCapture(bench, client, product::kRenderEndpoint,
                                     product::kRenderChannels * product::kSubslotBytes,
                                     firstFrame + 2000),
            57'000u);

  // And the render ramp arrived whole and in order.
  const devices::RenderRecorder recording = bench.Device().Recording(product::kRenderEndpoint);
  EXPECT_EQ(recording.OversizedPackets(), 0u);
  EXPECT_EQ(recording.PartialFramePackets(), 0u);
  const std::vector<int32_t> ramp = recording.Channel(0);
  uint64_t rampStart = 0;
  while (rampStart < ramp.size() && ramp[rampStart] == 0) ++rampStart;  // warm-up silence
  for (uint64_t i = rampStart + 1; i < ramp.size(); ++i) {
    ASSERT_EQ(uint32_t(ramp[i]) >> 8, ((uint32_t(ramp[i - 1]) >> 8) + 1) & 0xFFFFFF) << "frame " << i;
  }

  transport.Stop();
  EXPECT_FALSE(transport.IsStopping());
  EXPECT_EQ(bench.Context().Acquisitions(), 0) << "every request gave its remove lock back";
}


// The device plays render frames as they arrive while it captures: from the first render
// millisecond on, the frames sent must never fall behind the frames captured, or its playback
// queue runs dry and its loopback's delay grows by a frame. Wherever the start falls in the
// 44/45-frame pattern, the queue keeps between 0 and 3 frames.
TEST(IsoRingStream, TheDevicesPlaybackQueueNeverRunsDryAfterAStart) {
  for (uint32_t phaseMs = 0; phaseMs < 10; ++phaseMs) {
    SCOPED_TRACE("start " + std::to_string(phaseMs) + " ms into the pattern");
    ProductStream stream;
    auto& [client, bench, bus, transport] = stream;
    bench.Advance(phaseMs);
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    bench.Advance(2000);
    transport.Stop();
    const auto render = testing::RenderFramesPerFrame(
        bench.Device().Recording(product::kRenderEndpoint),
        product::kRenderChannels * product::kSubslotBytes);
    ASSERT_GT(render.size(), 1900u);
    EXPECT_EQ(render.front().second, 46u) << "the first render millisecond's margin";
    int64_t queued = 0, lowest = INT64_MAX, highest = INT64_MIN;
    size_t ci = 0;
    for (const auto& [frame, frames] : render) {
      while (ci < client.captures.size() && FrameDiff(client.captures[ci].startFrame, frame) < 0) ++ci;
      if (ci == client.captures.size() || client.captures[ci].startFrame != frame) break;
      queued += int64_t(frames) - int64_t(client.captures[ci].frames);
      lowest = std::min(lowest, queued);
      highest = std::max(highest, queued);
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, 3);
  }
}

TEST(IsoRingStream, CompanionsJoinOnTheThirdPassOfEachMasterSlot) {
  ProductStream stream(true);
  auto& [client, bench, bus, transport] = stream;
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  TransportPipe* capture = transport.FindCapturePipe();
  TransportPipe* render = transport.FindRenderPipe();
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(render, nullptr);
  // Latency 5: a ring of 12 requests, all queued on the master, none on the render pipe.
  EXPECT_EQ(capture->outstanding.load(), 12);
  EXPECT_EQ(render->outstanding.load(), 0);

  bench.Advance(500);
  EXPECT_EQ(capture->outstanding.load(), 12);
  EXPECT_EQ(render->outstanding.load(), 12);
  // A start-up count of 30 over a ring of 12 is three passes: the render ring's first
  // request goes out inside the 25th capture completion (slot 0's third).
  EXPECT_EQ(bus.CountBefore(usb::BusEvent::Submit, product::kRenderEndpoint,
                            usb::BusEvent::Complete, product::kCaptureEndpoint),
            2 * 12 + 1u);
  // Its first use shares its frame with the first capture the engine is given.
  const auto renderFrames = testing::RenderFramesPerFrame(
      bench.Device().Recording(product::kRenderEndpoint),
      product::kRenderChannels * product::kSubslotBytes);
  ASSERT_FALSE(renderFrames.empty());
  ASSERT_FALSE(client.captures.empty());
  EXPECT_EQ(renderFrames.front().first, client.captures.front().startFrame);
}

// A resume (the restart after a stream error) sends every ring at once from the bus's frame
// plus the scheduling margin: capture comes back two frames after the start, the render
// stream shares that first frame with the start's margin and then follows capture as after a
// warm-up, and the device's playback queue never runs dry. Only a run that streamed on what is
// still in force is resumed; anything that may have changed the device's stream (a first
// start, interfaces deselected at the stop, the rate set again) warms up instead. A resume
// that fell behind its own first uses (its sender held up inside the first submission past
// the frames of the uses after it) left the device as it was: the next start resumes again,
// at the bus's frame then with twice the margin, up to three times; after a fourth the start
// warms up.
TEST(IsoRingStream, AResumeStreamsAtOnceAfterARunThatStreamedOnWhatIsStillInForce) {
  struct Case {
    const char* what;
    bool streamedBefore;
    bool keepInterfaces;
    bool setRate;
    uint32_t resumesHeldUp;
    bool resumes;
  };
  const Case cases[] = {
      {"after a run that streamed, its interfaces kept", true, true, false, 0, true},
      {"a first start", false, true, false, 0, false},
      {"after a stop that deselected the interfaces", true, false, false, 0, false},
      {"after the rate was set again", true, true, true, 0, false},
      {"after a resume whose sender was held up", true, true, false, 1, true},
      {"after three resumes whose sender was held up", true, true, false, 3, true},
      {"after four resumes whose sender was held up", true, true, false, 4, false},
  };
  constexpr uint32_t kRenderFrameBytes = product::kRenderChannels * product::kSubslotBytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProductStream stream;
    auto& [client, bench, bus, transport] = stream;
    if (c.streamedBefore) {
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(200);
      transport.Stop(c.keepInterfaces);
      bench.Advance(30);
    }
    if (c.setRate) {
      ASSERT_EQ(transport.SetClockRate(product::kSampleRate, true), STATUS_SUCCESS);
    }
    for (uint32_t held = 0; held < c.resumesHeldUp; ++held) {
      SCOPED_TRACE("resume held up " + std::to_string(held + 1));
      usb::Fault hold{usb::FaultKind::HoldSubmitter, bench.Frame()};
      hold.endpoint = product::kCaptureEndpoint;
      hold.value = 20;
      hold.times = 1;
      ASSERT_TRUE(bench.Controller().AddFault(hold));
      const size_t captured = client.captures.size();
      const uint32_t at = bench.Frame();
      EXPECT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume),
                NTSTATUS(USBD_STATUS_BAD_START_FRAME));
      EXPECT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
      // The first use completed while its sender was still held inside the call: the bus had
      // queued it, so the stream was lost by the late use after it, and says so.
      ASSERT_FALSE(client.errors.empty());
      EXPECT_EQ(client.errors.front().status, NTSTATUS(USBD_STATUS_BAD_START_FRAME));
      ASSERT_GT(client.captures.size(), captured);
      EXPECT_EQ(FrameDiff(client.captures[captured].startFrame, at), int32_t(2u << held));
      bench.Advance(30);
      client.errors.clear();
    }
    const size_t before = client.captures.size();
    const uint32_t start = bench.Frame();
    ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
    EXPECT_EQ(transport.GetLastStartKind() == USBTransport::StartKind::Resume, c.resumes);
    bench.Advance(1000);
    transport.Stop();
    EXPECT_TRUE(client.errors.empty());
    ASSERT_GT(client.captures.size(), before + 900);
    const uint32_t first = client.captures[before].startFrame;
    if (!c.resumes) {
      EXPECT_GT(FrameDiff(first, start), 36) << "after the warm-up's passes";
      continue;
    }
    EXPECT_EQ(FrameDiff(first, start), int32_t(2u << c.resumesHeldUp)) << "the margin";
    EXPECT_EQ(transport.GetFanOutCount(), 0u);
    const auto render = testing::RenderFramesPerFrame(
        bench.Device().Recording(product::kRenderEndpoint), kRenderFrameBytes);
    auto at = std::find_if(render.begin(), render.end(),
                           [&](const auto& r) { return FrameDiff(r.first, start) > 0; });
    ASSERT_NE(at, render.end());
    EXPECT_EQ(at->first, first) << "render starts in capture's first frame";
    EXPECT_EQ(at->second, 46u) << "the first render millisecond's margin";
    int64_t queued = 0, lowest = INT64_MAX, highest = INT64_MIN;
    size_t ci = before;
    for (; at != render.end(); ++at) {
      while (ci < client.captures.size() && FrameDiff(client.captures[ci].startFrame, at->first) < 0) ++ci;
      if (ci == client.captures.size() || client.captures[ci].startFrame != at->first) break;
      queued += int64_t(at->second) - int64_t(client.captures[ci].frames);
      lowest = std::min(lowest, queued);
      highest = std::max(highest, queued);
    }
    EXPECT_GE(lowest, 0);
    EXPECT_LE(highest, 3);
    const uint32_t lag = transport.GetRingGeometry().ringSize + 1;
    EXPECT_GT(CompareRenderWithCapture(bench, client, product::kRenderEndpoint, kRenderFrameBytes,
                                       first + lag),
              900u);
  }
}

// Start sends the master's ring at PASSIVE_LEVEL, one request after another, while the first
// of them may already complete and go out again on a DPC. Held up before its 11th request
// (frame F+10) until slot 0's first use has completed, Start must not let slot 0's next use
// (F+12 or later) reach the bus ahead of those of F+10 and F+11: the bus completes a pipe's
// requests in the order they were sent, so the engine would be handed the milliseconds out
// of order, the same way on every pass of the ring.
TEST(IsoRingStream, AStartHeldUpBetweenItsRequestsKeepsTheCaptureInFrameOrder) {
  for (const uint64_t stallMs : {10u, 12u, 16u}) {
    SCOPED_TRACE("Start held up " + std::to_string(stallMs) + " ms");
    HeldProductStream held;
    auto& [filter, client, bench, transport] = held;
    filter.StallBefore(11, stallMs);
    ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
    EXPECT_EQ(transport.GetRingGeometry().ringSize, 12u);
    bench.Advance(500);
    EXPECT_TRUE(client.errors.empty());
    ASSERT_GT(client.captures.size(), 400u);
    for (size_t i = 1; i < client.captures.size(); ++i) {
      ASSERT_EQ(client.captures[i].startFrame, client.captures[i - 1].startFrame + 1)
          << "capture " << i << " of " << client.captures.size();
    }
    CheckCaptureRamp(client);
    transport.Stop();
  }
}

// A resume sends each slot's companion (render) request beside its master (capture) request.
// Held up between two slots while the first uses already complete, Start must not let a
// companion's next use reach the bus ahead of that companion's remaining first uses any more
// than a master's: the bus completes a pipe's requests in the order they were sent, so those
// first uses would complete late behind it. Every pipe's requests go out in frame order.
TEST(IsoRingStream, AResumeHeldUpBetweenItsSlotsSendsEveryRingInFrameOrder) {
  for (const auto& [slot, stallMs] : {std::pair{4u, 4u}, std::pair{6u, 7u}}) {
    SCOPED_TRACE("held up " + std::to_string(stallMs) + " ms before slot " + std::to_string(slot));
    testing::HoldingFilter filter;  // outlives the bench
    RecordingClient client;
    testing::BusEvents bus;
    TransportBench bench(std::make_unique<devices::ProductController>());
    bench.Context().SetLowerDevice(filter.Attach(bench.Pdo().DeviceObject()));
    OpenProduct(bench);
    USBTransport& transport = bench.Transport();
    ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
    bench.Advance(200);
    transport.Stop(true);
    bench.Advance(30);
    bench.SetMonitor(&bus);
    filter.StallBefore(slot + 1, stallMs);  // a resume sends one capture request a slot
    ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
    ASSERT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
    bench.Advance(300);
    bench.SetMonitor(nullptr);
    EXPECT_TRUE(client.errors.empty());
    for (const uint8_t endpoint : {product::kCaptureEndpoint, product::kRenderEndpoint}) {
      SCOPED_TRACE("endpoint " + std::to_string(endpoint));
      std::vector<uint32_t> frames;
      for (const testing::BusEvents::Event& e : bus.events) {
        if (e.kind == usb::BusEvent::Submit && e.endpoint == endpoint) frames.push_back(e.startFrame);
      }
      ASSERT_GT(frames.size(), 250u);
      for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i], frames[i - 1] + 1) << "submission " << i;
      }
    }
    transport.Stop();
  }
}

// A resume that fell behind its own first uses (held up past the frame of one of them, after
// the uses before it had captured) left the device as the run before it had: the start that
// follows resumes again, with twice the margin (not the two-frame margin again and again until
// the restarts are given up). A resume that fails for another reason (a use the bus carried
// out inside its submission) leaves nothing to resume: the next start warms up. Both ways of
// selecting the interfaces: at the start (a failed start's stop deselects them unless it
// resumes again) and once at the opening.
TEST(IsoRingStream, OnlyAResumeThatFellBehindItsOwnFirstUsesResumesAgain) {
  struct Case {
    const char* what;
    bool heldUp;  // else: the first use completes inside its submission
    NTSTATUS failure;
    bool resumesAgain;
  };
  const Case cases[] = {
      {"held up before its 6th use", true, NTSTATUS(USBD_STATUS_BAD_START_FRAME), true},
      {"a use carried out inside its submission", false, STATUS_UNSUCCESSFUL, false},
  };
  for (const Case& c : cases) {
    for (const bool selectNow : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (selectNow ? ", interfaces selected at the opening"
                                                    : ", selected at each start"));
      testing::HoldingFilter filter;  // outlives the bench
      RecordingClient client;
      TransportBench bench(std::make_unique<devices::ProductController>());
      bench.Context().SetLowerDevice(filter.Attach(bench.Pdo().DeviceObject()));
      USBTransport& transport = bench.Transport();
      ASSERT_EQ(transport.Open(0, ProductSettings(), product::kAudioControlInterface, selectNow),
                STATUS_SUCCESS);
      ASSERT_EQ(transport.SetClockRate(product::kSampleRate, true), STATUS_SUCCESS);
      transport.SetRequestLength(1);
      ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
      bench.Advance(200);
      transport.Stop(true);
      bench.Advance(30);
      const size_t before = client.captures.size();
      if (c.heldUp) {
        filter.StallBefore(6, 20);  // the 6th use's frame has passed when it is sent
      } else {
        usb::Fault inside{usb::FaultKind::CompleteInSubmit, bench.Frame()};
        inside.endpoint = product::kCaptureEndpoint;
        inside.times = 1;
        ASSERT_TRUE(bench.Controller().AddFault(inside));
      }
      EXPECT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), c.failure);
      ASSERT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
      if (c.heldUp) {
        ASSERT_GT(client.captures.size(), before) << "the first uses captured";
      }
      bench.Advance(30);
      client.errors.clear();
      const size_t resumed = client.captures.size();
      const uint32_t start = bench.Frame();
      ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
      EXPECT_EQ(transport.GetLastStartKind(),
                c.resumesAgain ? USBTransport::StartKind::Resume : USBTransport::StartKind::Fresh);
      bench.Advance(300);
      EXPECT_TRUE(client.errors.empty());
      ASSERT_GT(client.captures.size(), resumed);
      if (c.resumesAgain) {
        EXPECT_EQ(FrameDiff(client.captures[resumed].startFrame, start), 4) << "the margin";
      }
      transport.Stop();
    }
  }
}

// A fresh start whose sender is held up past the frame of its first use (a loaded host, the
// same hold at every try) fails; the starts that follow it double the margin until one
// streams, where the same margin again and again failed every restart owed until they were
// given up and the stream never started. A start that streams halves the margin again.
TEST(IsoRingStream, FreshStartsHeldUpPastTheirFirstFrameWidenTheirMarginUntilOneStreams) {
  struct Case {
    uint64_t stallMs;
    int failuresFirst;  // starts that fail before one streams: margins 8, 16, 32, ... frames
  };
  for (const Case c : {Case{10, 1}, Case{20, 2}, Case{60, 3}}) {
    SCOPED_TRACE("every start held up " + std::to_string(c.stallMs) + " ms");
    HeldProductStream held;
    auto& [filter, client, bench, transport] = held;
    for (int attempt = 0; attempt <= c.failuresFirst; ++attempt) {
      SCOPED_TRACE("start " + std::to_string(attempt + 1));
      filter.StallBefore(1, c.stallMs);
      const NTSTATUS started = transport.Start(&client, 30);
      if (attempt < c.failuresFirst) {
        EXPECT_EQ(started, NTSTATUS(USBD_STATUS_BAD_START_FRAME));
        bench.Advance(20);
        continue;
      }
      ASSERT_EQ(started, STATUS_SUCCESS);
      client.errors.clear();
      const size_t before = client.captures.size();
      bench.Advance(300);
      EXPECT_TRUE(client.errors.empty());
      EXPECT_GT(client.captures.size(), before + 200);
      transport.Stop();
    }
    // The margin stays while starts stream: held up as long again, the next start streams at
    // once. Eight starts in a row that streamed halve it, and the hold fails a start again.
    for (int streamed = 0; streamed <= 8; ++streamed) {
      SCOPED_TRACE("start after the margin widened " + std::to_string(streamed + 1));
      bench.Advance(20);
      filter.StallBefore(1, streamed == 0 || streamed == 8 ? c.stallMs : 0);
      const NTSTATUS started = transport.Start(&client, 30);
      EXPECT_EQ(started, streamed == 8 ? NTSTATUS(USBD_STATUS_BAD_START_FRAME) : STATUS_SUCCESS);
      if (NT_SUCCESS(started)) transport.Stop();
    }
  }
}

TEST(IsoRingStream, ALateCompletionDeepensTheNextRing) {
  ProductStream stream;
  auto& [client, bench, bus, transport] = stream;
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  bench.Advance(6000);  // latency tracking starts 5 s in
  EXPECT_TRUE(client.delayRequests.empty());
  // Capture transfers normally complete 2 frames after their start (the bus's latency).
  // One completes 7 ms later: it and the ones queued behind it arrive 9 frames late.
  EXPECT_EQ(transport.GetLatencyTracker().largest, 2);
  usb::Fault late{usb::FaultKind::LateCompletion, bench.Frame() + 20};
  late.endpoint = product::kCaptureEndpoint;
  late.value = 7;
  ASSERT_TRUE(bench.Controller().AddFault(late));
  bench.Advance(100);
  EXPECT_TRUE(client.errors.empty()) << "a ring of 12 keeps its schedule";
  EXPECT_EQ(client.delayRequests, std::vector<uint32_t>{9});
  EXPECT_EQ(transport.GetLatency(), 9u);

  transport.Stop();
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  EXPECT_EQ(transport.GetRingGeometry().ringSize, 15u);
  EXPECT_EQ(transport.FindCapturePipe()->outstanding.load(), 15);
  bench.Advance(200);
  EXPECT_TRUE(transport.IsStreaming());
}

// What turns streaming off from the completion side: the engine hears of it once, and the
// rings drain by themselves.
TEST(IsoRingStream, FaultsStopTheStreamOnceAndTheRingsDrain) {
  struct Case {
    const char* what;
    usb::FaultKind kind;
    uint8_t endpoint;
    int32_t value;
    IsoStreamErrorKind expected;
  };
  const Case cases[] = {
      {"the capture endpoint stalls", usb::FaultKind::Stall, product::kCaptureEndpoint, 0,
       IsoStreamErrorKind::RequestFailed},
      {"a render use completes inside its own submission", usb::FaultKind::CompleteInSubmit,
       product::kRenderEndpoint, 0, IsoStreamErrorKind::RequestFailed},
      {"a capture completion comes too late for the schedule", usb::FaultKind::LateCompletion,
       product::kCaptureEndpoint, 20, IsoStreamErrorKind::ScheduleLate},
      {"the device leaves the bus", usb::FaultKind::Removal, usb::kAnyEndpoint, 0,
       IsoStreamErrorKind::DeviceGone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ProductStream stream;
      auto& [client, bench, bus, transport] = stream;
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(500);
      usb::Fault fault{c.kind, bench.Frame() + 10};
      fault.endpoint = c.endpoint;
      fault.value = c.value;
      ASSERT_TRUE(bench.Controller().AddFault(fault));
      bench.Advance(100);
      ASSERT_EQ(client.errors.size(), 1u);
      EXPECT_EQ(client.errors[0].kind, c.expected);
      EXPECT_FALSE(transport.IsStreaming());
      EXPECT_TRUE(transport.IsStopping());
      const uint64_t before = kernel::QueryInterruptTime();
      transport.Stop();
      EXPECT_LT(kernel::QueryInterruptTime() - before, uint64_t(kernel::kHundredNsPerSecond))
          << "the rings had drained";
    }
  }
}

// Holds the completions of `endpoint`'s ring back so long, twice over (26 ms, then 24 ms seven
// frames later), that the other rings complete a slot's next use before it completes its own:
// the held ring's next use has passed. The second hold is what keeps the late check from
// catching the held ring first. Success: 150 ms on, the schedule was lost once, named by the
// held ring, and streaming is off.
::testing::AssertionResult LapRingLosesTheSchedule(TransportBench& bench,
                                                   const RecordingClient& client,
                                                   uint8_t endpoint) {
  const uint32_t now = bench.Frame();
  for (const auto& [at, ms] : {std::pair{1u, 26}, std::pair{8u, 24}}) {
    usb::Fault late{usb::FaultKind::LateCompletion, now + at};
    late.endpoint = endpoint;
    late.value = ms;
    late.times = 1;
    if (!bench.Controller().AddFault(late)) return ::testing::AssertionFailure() << "no fault";
  }
  bench.Advance(150);
  if (client.errors.size() != 1) {
    return ::testing::AssertionFailure() << client.errors.size() << " stream errors";
  }
  const IsoStreamError& error = client.errors[0];
  if (error.kind != IsoStreamErrorKind::ScheduleLate || error.endpointAddress != endpoint) {
    return ::testing::AssertionFailure() << "stream error of kind " << int(error.kind)
                                         << " on endpoint " << int(error.endpointAddress);
  }
  if (bench.Transport().IsStreaming()) return ::testing::AssertionFailure() << "still streams";
  return ::testing::AssertionSuccess();
}

// One ring held back so long, twice over, that the other completes a slot's next use before
// it completes its own: the held ring's next use has passed. It must not be sent on to the
// use the slot plans now, a lap ahead, which would skip a lap of its stream without a word
// (capture milliseconds the engine never hears of): the schedule is lost, once, and every
// millisecond the engine was handed follows the one before it. Each of the four rows skipped
// a lap before, with no error or another one; the second hold is what keeps the late check
// from catching the held ring first.
TEST(IsoRingStream, ARingLappedByTheOtherLosesTheSchedule) {
  for (const uint8_t endpoint : {product::kCaptureEndpoint, product::kRenderEndpoint}) {
    for (const uint32_t latency : {3u, 8u}) {
      SCOPED_TRACE(std::string(endpoint == product::kCaptureEndpoint ? "capture" : "render") +
                   " held, latency " + std::to_string(latency));
      ProductStream stream;
      auto& [client, bench, bus, transport] = stream;
      transport.SetLatency(latency);
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(500);
      ASSERT_TRUE(LapRingLosesTheSchedule(bench, client, endpoint));
      for (size_t i = 1; i < client.captures.size(); ++i) {
        ASSERT_EQ(client.captures[i].startFrame, client.captures[i - 1].startFrame + 1)
            << "capture " << i << " of " << client.captures.size();
      }
      transport.Stop();
    }
  }
}

TEST(IsoRingStream, RemovalMidStreamEndsEverythingWithoutLeaks) {
  {
    ProductStream stream;
    auto& [client, bench, bus, transport] = stream;
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    bench.Advance(2000);
    bench.Pdo().RemoveDevice();
    ASSERT_EQ(client.errors.size(), 1u);
    EXPECT_EQ(client.errors[0].kind, IsoStreamErrorKind::DeviceGone);
    EXPECT_EQ(client.errors[0].status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(bench.Context().Acquisitions(), 0) << "no request is left in flight";
    transport.Stop();
    EXPECT_FALSE(NT_SUCCESS(stream.Start())) << "nothing starts on a removed device";
  }
}

// A request length of 200 frames plans several milliseconds per request, more than a slot's
// buffer (two milliseconds of packets) can carry: each request plans only what its URB
// carries, so the schedule has no gap, no captured frame is lost and the engine is told of
// exactly the render frames that went out.
TEST(IsoRingStream, ARequestPlansNoMoreMillisecondsThanItsUrbCarries) {
  ProductStream stream;
  auto& [client, bench, bus, transport] = stream;
  transport.SetRequestLength(200);
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  const RingGeometry geometry = transport.GetRingGeometry();
  EXPECT_EQ(geometry.packetsPerRequest, 2u) << "two milliseconds fill a slot's buffer";
  bench.Advance(3000);
  transport.Stop();
  EXPECT_TRUE(client.errors.empty());
  ASSERT_GT(client.captures.size(), 100u);

  uint64_t told = 0;
  for (size_t i = 0; i < client.captures.size(); ++i) {
    const RecordingClient::Capture& c = client.captures[i];
    if (i + 1 < client.captures.size()) {
      const uint32_t milliseconds = (c.frames + 40) / 45;  // 44 or 45 frames each
      ASSERT_EQ(client.captures[i + 1].startFrame, c.startFrame + milliseconds)
          << "the schedule has a gap after capture " << i;
    }
    told += c.renderFrames;
  }
  CheckCaptureRamp(client);
  // The engine is told of every render use that completed, as many frames as it gave.
  uint64_t served = 0;
  for (uint32_t frames : client.renderRequests) served += frames;
  EXPECT_LE(told, served);
  EXPECT_GE(told + geometry.ringSize * geometry.packetsPerRequest * 46, served)
      << "only the uses in flight at the stop are not told yet";
}

// The device context's removal while the rings stream (the device still on the bus): each
// request's completion hands its acquisition on to the next use only until removal has
// started, so every ring winds down and the removal's wait returns.
TEST(IsoRingStream, ContextRemovalMidStreamLetsEveryRingWindDown) {
  ProductStream stream(true);
  auto& [client, bench, bus, transport] = stream;
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  bench.Advance(2000);
  EXPECT_EQ(bench.Context().Acquisitions(), 24) << "one per request in flight";
  const size_t captureSubmissions = bus.Count(usb::BusEvent::Submit, product::kCaptureEndpoint);
  const size_t renderSubmissions = bus.Count(usb::BusEvent::Submit, product::kRenderEndpoint);
  bench.Context().Remove();  // returns once every acquisition is back
  EXPECT_EQ(bench.Context().Acquisitions(), 0);
  EXPECT_EQ(transport.FindCapturePipe()->outstanding.load(), 0);
  EXPECT_EQ(transport.FindRenderPipe()->outstanding.load(), 0);
  EXPECT_EQ(bus.Count(usb::BusEvent::Submit, product::kCaptureEndpoint), captureSubmissions)
      << "no capture use went out after removal started";
  EXPECT_EQ(bus.Count(usb::BusEvent::Submit, product::kRenderEndpoint), renderSubmissions);
  transport.Stop();
}

// The render-only fixture: interface 1 at alternate setting 1, clocked by its feedback
// endpoint.
StreamingSettings AsyncRenderSettings() {
  StreamingSettings settings = {};
  settings.bitsPerSample = 24;
  settings.alternateSetting[1] = 1;
  settings.explicitFeedback = 1;
  return settings;
}

uint64_t LastSecondOfRender(TransportBench& bench, uint8_t endpoint, uint32_t frameBytes) {
  const auto frames = testing::RenderFramesPerFrame(bench.Device().Recording(endpoint), frameBytes);
  uint64_t sum = 0;
  for (size_t i = frames.size() > 1000 ? frames.size() - 1000 : 0; i < frames.size(); ++i) {
    sum += frames[i].second;
  }
  return sum;
}

TEST(IsoRingStream, ExplicitFeedbackClocksTheRenderStreamAndImplausibleValuesAreIgnored) {
  RecordingClient client;
  client.renderNothing = true;  // the engine has nothing: silence goes out
  auto device = std::make_unique<devices::SimulatedDevice>(devices::fixtures::AsyncRenderWithFeedback());
  device->SetDriftPpb(1'000'000);  // 1000 ppm fast: 48048 Hz
  TransportBench bench(std::move(device));
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, AsyncRenderSettings(), 0, false), STATUS_SUCCESS);
  ASSERT_EQ(transport.SetClockRate(48000, true), STATUS_SUCCESS);
  EXPECT_EQ(bench.Device().SampleRate(), 48000u);
  ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
  ASSERT_NE(transport.FindFeedbackPipe(), nullptr);
  EXPECT_TRUE(transport.FindRenderPipe()->master) << "without capture the render pipe leads";

  bench.Advance(3000);
  EXPECT_TRUE(transport.IsFeedbackValid());
  EXPECT_NEAR(transport.GetMeasuredRate(), 48048, 1);
  const uint32_t frameBytes = 2 * 4;
  EXPECT_NEAR(double(LastSecondOfRender(bench, 0x01, frameBytes)), 48048, 2);
  const std::vector<int32_t> sent = bench.Device().Recording(0x01).Channel(0);
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](int32_t v) { return v == 0; }));
  // The render master moves the engine's position with the frames it sent.
  ASSERT_FALSE(client.captures.empty());
  EXPECT_TRUE(client.captures.back().bytes.empty());
  EXPECT_EQ(client.captures.back().frames, client.captures.back().renderFrames);

  // 5 frames per microframe (40000 Hz) is no plausible value for 48000 Hz: the last good
  // one stays in use and the stream runs on.
  bench.Device().SetFeedbackOverride(0x81, std::vector<uint8_t>{0, 0, 5, 0});
  bench.Advance(1000);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_TRUE(transport.IsStreaming());
  EXPECT_NEAR(transport.GetMeasuredRate(), 48048, 1);
  EXPECT_NEAR(double(LastSecondOfRender(bench, 0x01, frameBytes)), 48048, 2);
}

TEST(IsoRingStream, FeedbackThatNeverMakesSenseStopsTheStream) {
  RecordingClient client;
  client.renderRamp = false;
  auto device = std::make_unique<devices::SimulatedDevice>(devices::fixtures::AsyncRenderWithFeedback());
  device->SetFeedbackOverride(0x81, std::vector<uint8_t>{0, 0, 9, 0});  // 72000 Hz
  TransportBench bench(std::move(device));
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, AsyncRenderSettings(), 0, false), STATUS_SUCCESS);
  ASSERT_EQ(transport.SetClockRate(48000, true), STATUS_SUCCESS);
  ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
  bench.Advance(100);
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].kind, IsoStreamErrorKind::FeedbackLost);
  EXPECT_FALSE(transport.IsFeedbackValid());
  EXPECT_EQ(transport.GetFeedbackLostCount(), 1u);
}

// What capture milliseconds may suffer on the bus, and the silence the engine gets for them:
// as many frames as the device sent in each (as the same stream without the loss shows),
// wherever the loss falls in the 44.1 kHz pattern (nine milliseconds of 44 frames and one of
// 45) and however many milliseconds it spans, so that the capture stream stays in step with
// the device.
TEST(IsoRingStream, BadCaptureMillisecondsBecomeSilenceOfTheFramesTheDeviceSent) {
  struct Case {
    const char* what;
    usb::FaultKind kind;
    uint32_t packet;
    int32_t value;
    uint32_t milliseconds;
  };
  const Case cases[] = {
      {"an empty packet", usb::FaultKind::ZeroLengthPacket, 3, 0, 1},
      {"a failed packet", usb::FaultKind::PacketError, 3, 0, 1},
      {"two failed packets", usb::FaultKind::PacketError, 3, 0, 2},
      {"eleven failed packets", usb::FaultKind::PacketError, 3, 0, 11},
      {"a packet that splits a frame", usb::FaultKind::PacketLength, 3, 25, 1},
      {"40 frames where 44 were due", usb::FaultKind::PacketLength, usb::kAllPackets, 30, 1},
  };
  constexpr uint32_t kBeforeMs = 500;
  // The frames of each millisecond the device sends, by its bus frame.
  std::map<uint32_t, uint32_t> sent;
  {
    ProductStream stream;
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    stream.bench.Advance(kBeforeMs + 100);
    for (const RecordingClient::Capture& capture : stream.client.captures) {
      sent[capture.startFrame] = capture.frames;
    }
  }
  for (const Case& c : cases) {
    for (uint32_t phase = 0; phase < 10; ++phase) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(phase) + " ms on");
      ProductStream stream;
      auto& [client, bench, bus, transport] = stream;
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(kBeforeMs);
      const uint32_t bad = bench.Frame() + 20 + phase;
      usb::Fault fault{c.kind, bad, c.milliseconds, product::kCaptureEndpoint, c.packet, c.value};
      ASSERT_TRUE(bench.Controller().AddFault(fault));
      bench.Advance(60);
      EXPECT_TRUE(client.errors.empty());
      size_t at = 0;
      while (at < client.captures.size() && client.captures[at].startFrame != bad) ++at;
      ASSERT_GE(at, 1u);
      const size_t end = at + c.milliseconds;  // the first millisecond after the loss
      ASSERT_LT(end, client.captures.size());
      for (size_t k = at; k < end; ++k) {
        const RecordingClient::Capture& silent = client.captures[k];
        ASSERT_EQ(silent.startFrame, bad + (k - at)) << "one millisecond a capture";
        EXPECT_TRUE(std::all_of(silent.bytes.begin(), silent.bytes.end(),
                                [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(silent.flags, kIsoCaptureFault);
      }
      EXPECT_EQ(client.captures[at - 1].flags, 0u);
      EXPECT_EQ(client.captures[end].flags, 0u);
      EXPECT_NE(Channel0(client.captures[end].bytes, 0), 0) << "the stream goes on";
      for (size_t k = at; k < client.captures.size(); ++k) {
        const RecordingClient::Capture& capture = client.captures[k];
        ASSERT_EQ(sent.count(capture.startFrame), 1u) << "at " << capture.startFrame;
        EXPECT_EQ(capture.frames, sent.at(capture.startFrame)) << "at " << capture.startFrame;
      }
    }
  }
}

// A device that sends empty capture packets while it starts up, from the stream's first
// milliseconds through the warm-up and on into steady streaming: the silence of the whole
// stretch is as long as what the device sent in it, within the frame a fresh start cannot
// know (where the device stands in its 44/45-frame pattern), wherever the stretch begins.
TEST(IsoRingStream, CaptureLostFromTheStartIsAsLongAsWhatTheDeviceSent) {
  std::map<uint32_t, uint32_t> sent;
  {
    ProductStream stream;
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    stream.bench.Advance(200);
    for (const RecordingClient::Capture& capture : stream.client.captures) {
      sent[capture.startFrame] = capture.frames;
    }
  }
  // The warm-up hands the client nothing for its first 80 ms or so.
  for (const uint32_t lost : {100u, 120u}) {
    for (uint32_t phase = 0; phase < 10; ++phase) {
      SCOPED_TRACE(std::to_string(lost) + " ms lost from " + std::to_string(phase) + " ms on");
      ProductStream stream;
      auto& [client, bench, bus, transport] = stream;
      usb::Fault fault{usb::FaultKind::ZeroLengthPacket, bench.Frame() + phase, lost,
                       product::kCaptureEndpoint};
      ASSERT_TRUE(bench.Controller().AddFault(fault));
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(200);
      EXPECT_TRUE(client.errors.empty());
      int64_t silent = 0, device = 0;
      uint32_t silentMs = 0;
      for (const RecordingClient::Capture& capture : client.captures) {
        ASSERT_EQ(sent.count(capture.startFrame), 1u) << "at " << capture.startFrame;
        if (capture.flags != kIsoCaptureFault) {
          EXPECT_EQ(capture.frames, sent.at(capture.startFrame)) << "at " << capture.startFrame;
          continue;
        }
        ++silentMs;
        silent += capture.frames;
        device += sent.at(capture.startFrame);
      }
      EXPECT_GE(silentMs, 10u) << "the loss reached the client";
      EXPECT_LE(std::llabs(silent - device), 1) << silentMs << " silent milliseconds";
    }
  }
}

// A resume keeps the device streaming through its gap, so the carry of thousandths the
// capture pipe follows moves on by the milliseconds it did not see: a millisecond lost right
// after the resume is as long as the one the device sent, the device's first extra frame after
// the resume included (with the carry started afresh, that millisecond had 44). Gaps 5 ms
// apart put that frame in two places of the pattern, at least one of them where a fresh carry
// had not reached it yet, wherever the stop falls.
TEST(IsoRingStream, AMillisecondLostJustAfterAResumeIsAsLongAsTheDevicesMillisecond) {
  constexpr uint32_t kBeforeMs = 500;
  std::map<uint32_t, uint32_t> sent;  // the device's frames of each millisecond, by bus frame
  {
    ProductStream stream;
    ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
    stream.bench.Advance(kBeforeMs + 100);
    for (const RecordingClient::Capture& capture : stream.client.captures) {
      sent[capture.startFrame] = capture.frames;
    }
  }
  for (const uint32_t gapMs : {3u, 8u}) {
    for (uint32_t phase = 0; phase < 10; ++phase) {
      SCOPED_TRACE("resumed after " + std::to_string(gapMs) + " ms, the loss " +
                   std::to_string(phase + 2) + " ms after its first millisecond");
      ProductStream stream;
      auto& [client, bench, bus, transport] = stream;
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(kBeforeMs);
      transport.Stop(true);
      bench.Advance(gapMs);
      const size_t resumed = client.captures.size();
      usb::Fault lost{usb::FaultKind::PacketError, bench.Frame() + 4 + phase};
      lost.endpoint = product::kCaptureEndpoint;
      lost.packet = 3;  // one packet of the millisecond's: the request itself goes through
      ASSERT_TRUE(bench.Controller().AddFault(lost));
      ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
      ASSERT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
      bench.Advance(40);
      EXPECT_TRUE(client.errors.empty());
      size_t silent = 0;
      for (size_t k = resumed; k < client.captures.size(); ++k) {
        const RecordingClient::Capture& capture = client.captures[k];
        silent += capture.flags == kIsoCaptureFault;
        ASSERT_EQ(sent.count(capture.startFrame), 1u) << "at " << capture.startFrame;
        EXPECT_EQ(capture.frames, sent.at(capture.startFrame)) << "at " << capture.startFrame;
      }
      EXPECT_EQ(silent, 1u);
    }
  }
}

// ----- Two capture pipes ---------------------------------------------------------------------

namespace two_capture = devices::fixtures::two_capture;

// The fixture with two capture interfaces, opened as the product is (its three streaming
// interfaces selected at start, the clock at 44100 Hz), with a client that outlives the rings.
// The engine's channel groups tell the pipes apart: the first capture interface's pipe is
// group 0, the second's (the master, which the render rings follow) group 1.
struct TwoCaptureStream {
  RecordingClient client;
  TransportBench bench{
      std::make_unique<devices::SimulatedDevice>(devices::fixtures::TwoCaptureInterfaces())};
  USBTransport& transport = bench.Transport();

  TwoCaptureStream() {
    client.renderFrameBytes = two_capture::kChannels * product::kSubslotBytes;
    StreamingSettings settings = {};
    settings.bitsPerSample = 24;
    for (const uint8_t number : {two_capture::kRenderInterface, two_capture::kFirstCaptureInterface,
                                 two_capture::kSecondCaptureInterface}) {
      settings.alternateSetting[number] = 1;
    }
    EXPECT_EQ(transport.Open(0, settings, 0, false), STATUS_SUCCESS);
    EXPECT_EQ(transport.SetClockRate(product::kSampleRate, true), STATUS_SUCCESS);
    transport.SetRequestLength(1);
  }
  NTSTATUS Start() { return transport.Start(&client, 30); }
};

// Both capture pipes stay in step with the device and with each other from capture `from`
// on: each hands the engine one millisecond a capture, frame after frame, the same frames as
// the other with as many frames in each, and its ramp (channel 0 counts the device's frames,
// on one clock for both pipes) goes on from one millisecond to the next by the frames handed
// over, silence included, so a silence a frame short or long shows. One pipe may have handed
// over up to `ahead` milliseconds more than the other. Returns the frames of each pipe's
// silent milliseconds (flagged, all zero).
std::array<std::vector<uint32_t>, 2> CheckPipesInStep(const RecordingClient& client, size_t from,
                                                      size_t ahead = 1) {
  std::array<std::vector<const RecordingClient::Capture*>, 2> pipes;
  for (size_t i = from; i < client.captures.size(); ++i) {
    const RecordingClient::Capture& c = client.captures[i];
    if (c.group >= 2) {
      ADD_FAILURE() << "capture of group " << c.group;
      return {};
    }
    pipes[c.group].push_back(&c);
  }
  std::array<std::vector<uint32_t>, 2> silent;
  const size_t common = std::min(pipes[0].size(), pipes[1].size());
  EXPECT_LE(std::max(pipes[0].size(), pipes[1].size()) - common, ahead) << "a pipe fell behind";
  EXPECT_GT(common, 0u);
  for (size_t p = 0; p < 2; ++p) {
    SCOPED_TRACE("group " + std::to_string(p));
    uint32_t next = 0;  // the ramp value the next millisecond starts at
    bool known = false;
    for (size_t i = 0; i < pipes[p].size(); ++i) {
      const RecordingClient::Capture& c = *pipes[p][i];
      if (i != 0) {
        EXPECT_EQ(c.startFrame, pipes[p][i - 1]->startFrame + 1) << "capture " << i;
      }
      if (i < common) {
        const RecordingClient::Capture& other = *pipes[1 - p][i];
        if (c.startFrame != other.startFrame || c.frames != other.frames) {
          ADD_FAILURE() << "at capture " << i << " frame " << c.startFrame << " (" << c.frames
                        << " frames) the other pipe has frame " << other.startFrame << " ("
                        << other.frames << " frames)";
          return silent;
        }
      }
      if (c.flags & kIsoCaptureFault) {
        EXPECT_TRUE(std::all_of(c.bytes.begin(), c.bytes.end(), [](uint8_t b) { return b == 0; }));
        silent[p].push_back(c.startFrame);
      } else {
        const uint32_t value = uint32_t(Channel0(c.bytes, 0)) >> 8;
        if (known && value != next) {
          ADD_FAILURE() << "the ramp starts at " << value << " in frame " << c.startFrame
                        << " where " << next << " was due";
          return silent;
        }
        next = value;
        known = true;
      }
      next = (next + c.frames) & 0xFFFFFF;
    }
  }
  return silent;
}

// A capture millisecond lost on one capture pipe of two: that pipe hands the engine silence as
// long as the millisecond the device sent (each pipe follows the device's thousandths from its
// own milliseconds), the other pipe's milliseconds go on untouched, and the two stay in step
// frame for frame, whichever pipe the loss falls on (the master or the other), wherever it falls
// in the 44.1 kHz pattern and however many milliseconds it spans.
TEST(IsoRingStream, AMillisecondLostOnOneOfTwoCapturePipesIsThatPipesSilenceAlone) {
  struct Case {
    const char* what;
    uint8_t endpoint;
    uint32_t group;
    uint32_t milliseconds;
  };
  const Case cases[] = {
      {"one millisecond on the first pipe", two_capture::kFirstCaptureEndpoint, 0, 1},
      {"one millisecond on the second pipe, the master", two_capture::kSecondCaptureEndpoint, 1, 1},
      {"eleven milliseconds on the first pipe", two_capture::kFirstCaptureEndpoint, 0, 11},
      {"eleven milliseconds on the second pipe", two_capture::kSecondCaptureEndpoint, 1, 11},
  };
  for (const Case& c : cases) {
    for (uint32_t phase = 0; phase < 10; ++phase) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(phase) + " ms on");
      TwoCaptureStream stream;
      auto& [client, bench, transport] = stream;
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      EXPECT_EQ(transport.FindCapturePipe()->info.EndpointAddress,
                two_capture::kSecondCaptureEndpoint);
      EXPECT_TRUE(transport.FindCapturePipe()->master);
      bench.Advance(500);
      const uint32_t bad = bench.Frame() + 20 + phase;
      usb::Fault fault{usb::FaultKind::PacketError, bad, c.milliseconds, c.endpoint, 3, 0};
      ASSERT_TRUE(bench.Controller().AddFault(fault));
      bench.Advance(60);
      EXPECT_TRUE(client.errors.empty());
      const std::array<std::vector<uint32_t>, 2> silent = CheckPipesInStep(client, 0);
      std::vector<uint32_t> lost(c.milliseconds);
      std::iota(lost.begin(), lost.end(), bad);
      EXPECT_EQ(silent[c.group], lost);
      EXPECT_TRUE(silent[1 - c.group].empty());
    }
  }
}

// A resume keeps each capture pipe's carry and moves it on through the gap: a millisecond lost
// on either pipe just after the resume is as long as the device's, and the pipes stay in step.
// Gaps 5 ms apart put the device's first extra frame after the resume in two places of the
// pattern, at least one of them where a fresh carry had not reached it yet.
TEST(IsoRingStream, AMillisecondLostOnOneOfTwoCapturePipesJustAfterAResumeIsAsLongAsTheDevices) {
  for (const uint32_t group : {0u, 1u}) {
    for (const uint32_t gapMs : {3u, 8u}) {
      for (uint32_t phase = 0; phase < 10; ++phase) {
        SCOPED_TRACE("group " + std::to_string(group) + " resumed after " + std::to_string(gapMs) +
                     " ms, the loss " + std::to_string(phase + 2) +
                     " ms after its first millisecond");
        TwoCaptureStream stream;
        auto& [client, bench, transport] = stream;
        ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
        bench.Advance(500);
        transport.Stop(true);
        bench.Advance(gapMs);
        const size_t resumed = client.captures.size();
        const uint32_t bad = bench.Frame() + 4 + phase;
        usb::Fault lost{usb::FaultKind::PacketError, bad};
        lost.endpoint =
            group == 0 ? two_capture::kFirstCaptureEndpoint : two_capture::kSecondCaptureEndpoint;
        lost.packet = 3;
        ASSERT_TRUE(bench.Controller().AddFault(lost));
        ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
        ASSERT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
        bench.Advance(40);
        EXPECT_TRUE(client.errors.empty());
        const std::array<std::vector<uint32_t>, 2> silent = CheckPipesInStep(client, resumed);
        EXPECT_EQ(silent[group], std::vector<uint32_t>{bad});
        EXPECT_TRUE(silent[1 - group].empty());
      }
    }
  }
}

// One capture ring of two held back twice over, so long that the other rings complete a
// slot's next use before it completes its own (as ARingLappedByTheOtherLosesTheSchedule holds
// the product's): the schedule is lost once, named by the held ring's endpoint, each pipe had
// handed the engine its milliseconds in step until then, and the resume that follows streams
// both pipes in step again.
TEST(IsoRingStream, ACaptureRingLappedByTheOthersLosesTheScheduleAndTheResumeIsInStep) {
  for (const uint8_t endpoint :
       {two_capture::kFirstCaptureEndpoint, two_capture::kSecondCaptureEndpoint}) {
    for (const uint32_t latency : {3u, 8u}) {
      SCOPED_TRACE("endpoint " + std::to_string(endpoint) + " held, latency " +
                   std::to_string(latency));
      TwoCaptureStream stream;
      auto& [client, bench, transport] = stream;
      transport.SetLatency(latency);
      ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
      bench.Advance(500);
      ASSERT_TRUE(LapRingLosesTheSchedule(bench, client, endpoint));
      {
        // The held ring's last uses came back after the stop: the engine never heard of them.
        SCOPED_TRACE("before the stop");
        const std::array<std::vector<uint32_t>, 2> silent = CheckPipesInStep(client, 0, 64);
        EXPECT_TRUE(silent[0].empty() && silent[1].empty());
      }
      transport.Stop(true);
      const size_t resumed = client.captures.size();
      client.errors.clear();
      ASSERT_EQ(transport.Start(&client, 30, USBTransport::StartKind::Resume), STATUS_SUCCESS);
      EXPECT_EQ(transport.GetLastStartKind(), USBTransport::StartKind::Resume);
      bench.Advance(500);
      EXPECT_TRUE(client.errors.empty());
      SCOPED_TRACE("after the resume");
      const std::array<std::vector<uint32_t>, 2> silent = CheckPipesInStep(client, resumed);
      EXPECT_TRUE(silent[0].empty() && silent[1].empty());
      EXPECT_GT(client.captures.size() - resumed, 900u) << "both pipes, a millisecond each";
    }
  }
}

TEST(IsoRingStream, SynchronousRequestsWaitForTheNextMasterCompletion) {
  ProductStream stream(true);
  auto& [client, bench, bus, transport] = stream;
  auto rangeRequest = [&]() {
    uint8_t range[64] = {};
    uint32_t length = sizeof range;
    EXPECT_EQ(transport.GetClockRange(range, &length), STATUS_SUCCESS);
    for (size_t i = bus.events.size(); i-- > 0;) {
      const testing::BusEvents::Event& e = bus.events[i];
      if (e.kind == usb::BusEvent::Submit && e.hasSetup && e.setup.bRequest == 2) return i;
    }
    ADD_FAILURE() << "no RANGE request on the bus";
    return size_t(0);
  };
  // Idle: the request goes out at once.
  kernel::Executive::Advance(4000);
  int64_t asked = int64_t(kernel::QueryInterruptTime());
  EXPECT_EQ(bus.events[rangeRequest()].time100ns, asked);

  // Streaming with one packet per request: it waits for the next master completion and
  // goes out right behind it.
  ASSERT_EQ(stream.Start(), STATUS_SUCCESS);
  bench.Advance(1000);
  kernel::Executive::Advance(4000);  // 0.4 ms into a frame
  asked = int64_t(kernel::QueryInterruptTime());
  const size_t request = rangeRequest();
  const int64_t sent = bus.events[request].time100ns;
  EXPECT_GT(sent, asked);
  EXPECT_LE(sent - asked, kernel::kHundredNsPerMillisecond);
  size_t completion = request;
  while (completion > 0 && !(bus.events[completion].kind == usb::BusEvent::Complete &&
                             bus.events[completion].endpoint == product::kCaptureEndpoint)) {
    --completion;
  }
  EXPECT_EQ(bus.events[completion].time100ns, sent);
}

// The class 1 speaker and microphone fixture streaming 16-bit on both interfaces.
StreamingSettings SpeakerMicrophoneSettings() {
  StreamingSettings settings = {};
  settings.bitsPerSample = 16;
  settings.alternateSetting[1] = 1;  // speaker
  settings.alternateSetting[2] = 1;  // microphone
  return settings;
}

TEST(IsoRingStream, FullSpeedClass1DeviceStreamsAtTheRateItsEndpointsWereSet) {
  RecordingClient client;
  client.renderRamp = false;
  client.keepCaptureBytes = false;
  TransportBench bench(std::make_unique<devices::SimulatedDevice>(
      devices::fixtures::Uac1SpeakerMicrophone()));
  USBTransport& transport = bench.Transport();
  ASSERT_EQ(transport.Open(0, SpeakerMicrophoneSettings(), 0, false), STATUS_SUCCESS);
  EXPECT_FALSE(transport.IsHighSpeed());
  EXPECT_TRUE(transport.HasEndpointRateControl());
  // The endpoints' sampling frequency is set with the interfaces selected for the purpose,
  // and they are switched off again.
  ASSERT_EQ(transport.SetRateUac1(48000, true), STATUS_SUCCESS);
  EXPECT_EQ(bench.Device().SampleRate(0x01), 48000u);
  EXPECT_EQ(bench.Device().SampleRate(0x82), 48000u);
  EXPECT_EQ(bench.Device().AlternateSetting(1), 0);
  EXPECT_EQ(bench.Device().AlternateSetting(2), 0);

  const uint32_t firstFrame = bench.Frame();
  ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
  EXPECT_EQ(transport.FindCapturePipe()->packetsPerMs, 1u);
  bench.Advance(3000);
  EXPECT_TRUE(client.errors.empty());
  ASSERT_FALSE(client.captures.empty());
  EXPECT_EQ(client.captures.back().frames, 48u);
  EXPECT_GT(CompareRenderWithCapture(bench, client, 0x01, 2 * 2, firstFrame + 1000), 1900u);
}

// A class 1 device that captures on two interfaces, each endpoint with its own sampling
// frequency control: every data endpoint is set, not only the last of each direction.
TEST(IsoRingStream, Class1RateIsSetOnEveryDataEndpoint) {
  devices::ConfigurationBuilder b;
  b.Interface({0, 0, devices::kClassAudio, devices::kSubclassAudioControl, 0})
      .Uac1Header({1, 2, 3});
  for (const auto& [number, address] :
       {std::pair<uint8_t, uint8_t>{1, 0x01}, {2, 0x82}, {3, 0x83}}) {
    const uint8_t sync =
        (address & 0x80) != 0 ? devices::kSyncAsynchronous : devices::kSyncAdaptive;
    b.Interface({number, 0, devices::kClassAudio, devices::kSubclassAudioStreaming, 0})
        .Interface({number, 1, devices::kClassAudio, devices::kSubclassAudioStreaming, 0})
        .Uac1StreamingGeneral(1)
        .Uac1FormatTypeI(2, 2, 16, {44100, 48000})
        .Endpoint({address, uint8_t(devices::kEndpointIsochronous | sync), 192, 1, true})
        .Uac1EndpointGeneral(0x01);  // sampling frequency control
  }
  devices::fixtures::DescriptorSet set;
  set.name = "class 1, two microphones";
  set.device = devices::BuildDeviceDescriptor({});  // class 1: a full-speed device
  set.configurations.push_back(b.Build());
  TransportBench bench(std::make_unique<devices::SimulatedDevice>(set));
  USBTransport& transport = bench.Transport();
  StreamingSettings settings = {};
  settings.bitsPerSample = 16;
  settings.alternateSetting[1] = settings.alternateSetting[2] = settings.alternateSetting[3] = 1;
  ASSERT_EQ(transport.Open(0, settings, 0, false), STATUS_SUCCESS);
  ASSERT_TRUE(transport.HasEndpointRateControl());
  ASSERT_EQ(transport.SetRateUac1(48000, true), STATUS_SUCCESS);
  for (const uint8_t endpoint : {0x01, 0x82, 0x83}) {
    EXPECT_EQ(bench.Device().SampleRate(endpoint), 48000u) << int(endpoint);
  }
}

// The device refuses one SET_INTERFACE (the default pipe stalls it): a stop still switches
// every other streaming interface off, and a start refused at the microphone switches the
// speaker it had selected off again, so that no interface keeps its bus time for nothing.
TEST(IsoRingStream, EveryInterfaceIsSwitchedOffWhenTheDeviceRefusesOne) {
  for (const bool atStart : {false, true}) {
    SCOPED_TRACE(atStart ? "refused at a start" : "refused at a stop");
    RecordingClient client;
    client.renderRamp = false;
    client.keepCaptureBytes = false;
    TransportBench bench(
        std::make_unique<devices::SimulatedDevice>(devices::fixtures::Uac1SpeakerMicrophone()));
    USBTransport& transport = bench.Transport();
    ASSERT_EQ(transport.Open(0, SpeakerMicrophoneSettings(), 0, false), STATUS_SUCCESS);
    ASSERT_EQ(transport.SetRateUac1(48000, true), STATUS_SUCCESS);
    usb::Fault refuse = {usb::FaultKind::Stall, bench.Frame(), 1000, 0};
    refuse.times = 1;
    if (atStart) {
      refuse.skip = 1;  // the speaker's request goes through, the microphone's stalls
      ASSERT_TRUE(bench.Controller().AddFault(refuse));
      EXPECT_FALSE(NT_SUCCESS(transport.Start(&client, 30)));
      EXPECT_EQ(bench.Device().AlternateSetting(1), 0);
      EXPECT_EQ(bench.Device().AlternateSetting(2), 0);
    } else {
      ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
      bench.Advance(100);
      ASSERT_EQ(bench.Device().AlternateSetting(1), 1);
      ASSERT_EQ(bench.Device().AlternateSetting(2), 1);
      ASSERT_TRUE(bench.Controller().AddFault(refuse));
      transport.Stop();
      EXPECT_EQ(bench.Device().AlternateSetting(1), 1);  // refused
      EXPECT_EQ(bench.Device().AlternateSetting(2), 0);
    }
    EXPECT_FALSE(transport.AreStreamingInterfacesSelected());

    // Once the device takes them again, a start selects both and a stop switches both off.
    bench.Controller().ClearFaults();
    ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
    bench.Advance(100);
    EXPECT_EQ(bench.Device().AlternateSetting(1), 1);
    EXPECT_EQ(bench.Device().AlternateSetting(2), 1);
    EXPECT_TRUE(client.errors.empty());
    transport.Stop();
    EXPECT_EQ(bench.Device().AlternateSetting(1), 0);
    EXPECT_EQ(bench.Device().AlternateSetting(2), 0);
  }
}

// ----- Lifetimes -----------------------------------------------------------------------------

// Holds one thread at the moment it is about to set one event, until another thread has done
// its work. Waits are bounded, so a hold that never comes fails the test instead of hanging.
class EventHold {
 public:
  EventHold(const kernel::Event* target, std::thread::id thread) : m_target(target), m_thread(thread) {}

  static void Intercept(kernel::Event* event, void* context) {
    auto& self = *static_cast<EventHold*>(context);
    if (event != self.m_target || std::this_thread::get_id() != self.m_thread) return;
    std::unique_lock<std::mutex> lock(self.m_lock);
    if (self.m_held) return;
    self.m_held = true;
    self.m_changed.notify_all();
    self.m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return self.m_released; });
  }
  // On the other thread: true once the hold has begun (false after 20 s without it).
  bool WaitForHold() {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_changed.notify_all();
  }
  bool Held() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_held;
  }

 private:
  const kernel::Event* m_target;
  std::thread::id m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

// The device leaves the bus and the last request of the ring completes on this thread. It is
// held where it signals the ring's event, with the ring's count already at 0, while another
// thread stops the rings and releases the transport, as a restart or a removal does. Nothing
// the stopper frees may be touched by the completion after that (AddressSanitizer reports any
// touch), and nothing may be left behind.
TEST(IsoRingLifetime, AStopThatOvertakesTheLastCompletionFreesNothingTheCompletionStillUses) {
  RecordingClient client;
  TransportBench bench(std::make_unique<devices::ProductController>());
  USBTransport& transport = bench.Transport();
  StreamingSettings settings = ProductSettings();
  settings.alternateSetting[product::kRenderInterface] = 0;  // one ring: the capture master
  ASSERT_EQ(transport.Open(0, settings, product::kAudioControlInterface, false), STATUS_SUCCESS);
  ASSERT_EQ(transport.SetClockRate(product::kSampleRate, true), STATUS_SUCCESS);
  transport.SetRequestLength(1);
  ASSERT_EQ(transport.Start(&client, 30), STATUS_SUCCESS);
  bench.Advance(500);
  ASSERT_NE(transport.FindCapturePipe(), nullptr);

  EventHold hold(&transport.FindCapturePipe()->event, std::this_thread::get_id());
  std::thread stopper([&] {
    if (!hold.WaitForHold()) return;
    transport.Stop();
    transport.Release();
    hold.Release();
  });
  {
    kernel::ScopedEventSetInterceptor interceptor(&EventHold::Intercept, &hold);
    bench.Pdo().RemoveDevice();  // every request completes inside this call
  }
  stopper.join();
  EXPECT_TRUE(hold.Held()) << "the ring's last completion signalled its event";
  ASSERT_EQ(client.errors.size(), 1u);
  EXPECT_EQ(client.errors[0].kind, IsoStreamErrorKind::DeviceGone);
}

}  // namespace
}  // namespace cadrel
