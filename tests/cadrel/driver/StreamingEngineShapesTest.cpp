// The product device on devices of other shapes than the product's controller, through the
// session harness: each starts, streams a few virtual seconds with render and capture clients
// (and MIDI where it has any), and every frame is checked bit for bit where it can be seen:
// looped back from render to capture where the device has both, at the device's render
// endpoint where it only renders, from the device's own ramp where it only captures. Nothing
// may be left in the pool afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/CrowdedFixtures.h"
#include "devices/SignalSource.h"
#include "tests/cadrel/driver/PoolCheckedTest.h"
#include "tools/session/EngineSession.h"

namespace cadrel {
namespace {

using demo::EngineSession;
namespace fx = devices::fixtures;

// Follows frames that should carry a ramp: channel c of ramp frame n is
// devices::RampSource::Sample(n, c, resolution, offset), left-justified in 32 bits. Leading
// silence (the render lead, the loopback's delay) is skipped; after the first ramp frame each
// ramp frame must follow the one before it, on every channel. Silent frames between ramp
// frames are counted apart: a device's loopback that ran dry for a frame inserts one, while a
// frame lost or changed on the way breaks the ramp.
class RampFollow {
 public:
  RampFollow(uint32_t resolution, uint32_t offset) : m_resolution(resolution), m_offset(offset) {}

  void Frame(const int32_t* samples, uint32_t channels) {
    std::lock_guard<std::mutex> guard(m_lock);
    const uint32_t mask = m_resolution == 32 ? ~0u : (1u << m_resolution) - 1;
    bool silent = true;
    for (uint32_t c = 0; c < channels; ++c) silent = silent && samples[c] == 0;
    // A ramp frame may be all zero too (one channel at the wrap): then it is the next one.
    bool zeroDue = m_rampFrames != 0;
    for (uint32_t c = 0; c < channels && zeroDue; ++c) {
      zeroDue = ((m_last + 1 + c * m_offset) & mask) == 0;
    }
    if (silent && !zeroDue) {
      ++(m_rampFrames == 0 ? m_leadingSilence : m_insertedSilence);
      return;
    }
    const uint32_t value = uint32_t(samples[0]) >> (32 - m_resolution);
    if (m_rampFrames != 0 && value != ((m_last + 1) & mask)) ++m_wrong;
    for (uint32_t c = 1; c < channels; ++c) {
      const uint32_t expected = (value + c * m_offset) & mask;
      if ((uint32_t(samples[c]) >> (32 - m_resolution)) != expected) {
        ++m_wrong;
        break;
      }
    }
    m_last = value;
    ++m_rampFrames;
  }
  uint64_t RampFrames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_rampFrames;
  }
  // Frames that broke the ramp (a gap, a repeat, a channel out of step).
  uint64_t Wrong() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_wrong;
  }
  uint64_t InsertedSilence() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_insertedSilence;
  }

 private:
  mutable std::mutex m_lock;
  uint32_t m_resolution;
  uint32_t m_offset;
  uint64_t m_leadingSilence = 0;
  uint64_t m_insertedSilence = 0;
  uint64_t m_rampFrames = 0;
  uint64_t m_wrong = 0;
  uint32_t m_last = 0;
};

// Samples of 32 bits: the engine converts them to the device's resolution and back, which
// loses nothing of a ramp at that resolution.
constexpr uint32_t kClientBytes = 4;

// A capture client on `channels` capture channels from `first`, interleaved.
class Capture final : public IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 256;
  Capture(uint32_t first, uint32_t channels, RampFollow& check)
      : m_first(first), m_channels(channels), m_check(check) {
    for (auto& buffer : m_buffers) buffer.resize(size_t(kFrames) * channels);
  }
  bool Open(ClientHub& hub, const AudioStreamerConfiguration& configuration) {
    m_client = hub.AddCaptureClient(*this);
    return m_client != nullptr &&
           m_client->Configure(configuration, kFrames, kClientBytes, m_channels, m_first) ==
               kResultOk &&
           m_client->SubmitBuffer(m_buffers[0].data(), kFrames) == kResultOk &&
           hub.SetClientActive(*m_client, true) >= 0;
  }
  void Close(ClientHub& hub) {
    if (m_client != nullptr) hub.RemoveCaptureClient(m_client);
    m_client = nullptr;
  }
  void BufferComplete(StreamClientState& client) override {
    const std::vector<int32_t>& full = m_buffers[m_current];
    for (uint32_t f = 0; f < kFrames; ++f) m_check.Frame(&full[size_t(f) * m_channels], m_channels);
    m_current ^= 1;
    (void)static_cast<StreamClient&>(client).SubmitBuffer(m_buffers[m_current].data(), kFrames);
  }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}

 private:
  uint32_t m_first, m_channels;
  RampFollow& m_check;
  StreamClient* m_client = nullptr;
  std::vector<int32_t> m_buffers[2];
  uint32_t m_current = 0;
};

// The direct client: planar capture of every capture channel, checked on the first two.
class DirectCapture final : public IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 128;
  DirectCapture(uint32_t channels, RampFollow& check) : m_channels(channels), m_check(check) {
    for (auto& half : m_halves) {
      half.samples.assign(channels, std::vector<int32_t>(kFrames));
      for (uint32_t c = 0; c < channels; ++c) half.table.push_back(half.samples[c].data());
    }
  }
  bool Open(ClientHub& hub, const AudioStreamerConfiguration& configuration) {
    m_client = hub.AddDirectClient(*this);
    return m_client != nullptr &&
           m_client->Configure(configuration, kFrames, kClientBytes) == kResultOk &&
           m_client->SubmitBuffer(m_halves[0].table.data(), kFrames) == kResultOk &&
           hub.SetClientActive(*m_client, true) >= 0;
  }
  void Close(ClientHub& hub) {
    if (m_client != nullptr) hub.RemoveDirectClient(m_client);
    m_client = nullptr;
  }
  void BufferComplete(StreamClientState& client) override {
    const Half& full = m_halves[m_current];
    const uint32_t checked = m_channels < 2 ? m_channels : 2;
    for (uint32_t f = 0; f < kFrames; ++f) {
      int32_t frame[2];
      for (uint32_t c = 0; c < checked; ++c) frame[c] = full.samples[c][f];
      m_check.Frame(frame, checked);
    }
    m_current ^= 1;
    (void)static_cast<StreamClient&>(client).SubmitBuffer(m_halves[m_current].table.data(),
                                                          kFrames);
  }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}

 private:
  struct Half {
    std::vector<std::vector<int32_t>> samples;
    std::vector<void*> table;
  };
  uint32_t m_channels;
  RampFollow& m_check;
  DirectStreamClient* m_client = nullptr;
  Half m_halves[2];
  uint32_t m_current = 0;
};

// A render client on `channels` render channels from `first`: the ramp, pulled a chunk at a
// time (frame k of the stream is ramp frame k + 1, so no rendered frame is silent).
class Render final : public IStreamClientOwner {
 public:
  static constexpr uint32_t kFrames = 64;
  Render(uint32_t first, uint32_t channels, uint32_t resolution, uint32_t offset)
      : m_first(first), m_channels(channels), m_resolution(resolution), m_offset(offset) {
    for (auto& chunk : m_chunks) chunk.resize(size_t(kFrames) * channels);
  }
  bool Open(ClientHub& hub, const AudioStreamerConfiguration& configuration) {
    m_hub = &hub;
    m_client = hub.AddRenderClient(*this);
    return m_client != nullptr &&
           m_client->SetupRender(configuration, kFrames, kClientBytes, m_channels, m_first) ==
               kResultOk &&
           Pull();
  }
  void Close(ClientHub& hub) {
    if (m_client != nullptr) hub.RemoveRenderClient(m_client);
    m_client = nullptr;
  }
  void BufferComplete(StreamClientState&) override { Pull(); }
  void ConfigurationChanged(StreamClientState&, uint32_t) override {}
  void AddStatus(StreamClientState&, uint32_t) override {}
  uint64_t Pulled() const { return m_next; }

 private:
  bool Pull() {
    (void)m_client->TakeRestart();
    std::vector<int32_t>& chunk = m_chunks[m_current ^= 1];
    for (uint32_t f = 0; f < kFrames; ++f) {
      for (uint32_t c = 0; c < m_channels; ++c) {
        chunk[size_t(f) * m_channels + c] =
            devices::RampSource::Sample(m_next + f + 1, c, m_resolution, m_offset);
      }
    }
    if (m_client->SetBuffer(chunk.data(), kFrames) != kResultOk) return false;
    m_next += kFrames;
    const EngineResult result = m_hub->PullRenderClient(*m_client);
    return result == kResultOk || result == kResultPending || result == -2;
  }

  uint32_t m_first, m_channels, m_resolution, m_offset;
  ClientHub* m_hub = nullptr;
  RenderStreamClient* m_client = nullptr;
  std::vector<int32_t> m_chunks[2];
  uint32_t m_current = 0;
  uint64_t m_next = 0;
};

// The channels one pair of clients uses, and the ramp they carry (channel offsets differ
// between pairs, so a pair that received another pair's channels shows it).
struct Lane {
  uint32_t first;
  uint32_t channels;
  uint32_t offset;
};

struct Shape {
  fx::DescriptorSet set;
  uint32_t resolution;  // bits of the device's samples that survive the trip
  // Render and capture lanes; with both, the device loops render back to capture.
  std::vector<Lane> render;
  std::vector<Lane> capture;
  uint8_t renderEndpoint = 0;
  uint8_t captureEndpoint = 0;
  devices::AudioFormat renderFormat;  // the render endpoint's subslots
  std::vector<uint32_t> loopback;     // capture channel c takes render channel loopback[c]
  bool direct = false;                // a direct client captures as well
  bool midi = false;
  // Class 1 devices have their rate set on their endpoints (the product's own mode sets a
  // class 2 clock).
  std::optional<uint32_t> transportMode = {};
  // Further capture endpoints, each sending a ramp of its own channel offset.
  std::vector<std::pair<uint8_t, uint32_t>> captureRamps = {};
};

class StreamingEngineShapesTest : public PoolCheckedTest {};

TEST_F(StreamingEngineShapesTest, EveryShapeStreamsItsDataBitExact) {
  std::vector<uint32_t> identity34;
  for (uint32_t c = 0; c < fx::kWideChannels; ++c) identity34.push_back(c);
  const Shape shapes[] = {
      {fx::ProductController(), 24, {{0, 2, 0x1000}}, {{0, 2, 0x1000}}, 0x01, 0x81, {4, 3, 24},
       {0, 1}, false, true},
      // Render only, clocked by its feedback endpoint.
      {fx::AsyncRenderWithFeedback(), 24, {{0, 2, 0x1000}}, {}, 0x01, 0, {2, 4, 24}, {}},
      // Capture only, with a direct client beside the ordinary one.
      {fx::Uac2Microphone(), 24, {}, {{0, 2, 0x100000}}, 0, 0x81, {}, {}, true},
      // 34 channels each way on one pipe per direction: lanes on the first and last pairs.
      {fx::WideInterface(), 24, {{0, 2, 0x1000}, {32, 2, 0x3000}},
       {{0, 2, 0x1000}, {32, 2, 0x3000}}, 0x01, 0x81, {fx::kWideChannels, 3, 24}, identity34},
      // Class 1 on a USB 2.0 port, its render endpoint clocked by its sync endpoint.
      {fx::Uac1SpeakerWithSync(), 16, {{0, 2, 0x100}}, {}, 0x01, 0, {2, 2, 16}, {}, false,
       false, kTransportModeUac1},
      // Class 1 at full speed: the mono microphone hears the speaker's left channel.
      {fx::Uac1SpeakerMicrophone(), 16, {{0, 2, 0x100}}, {{0, 1, 0x100}}, 0x01, 0x82,
       {2, 2, 16}, {0}, false, false, kTransportModeUac1},
      {fx::Uac2WithoutAssociation(), 16, {{0, 2, 0x100}}, {{0, 2, 0x100}}, 0x01, 0x81,
       {2, 2, 16}, {0, 1}},
      // The first function renders; the second (a microphone at 16000 Hz) is another
      // configuration.
      {fx::TwoAudioFunctions(), 16, {{0, 2, 0x100}}, {}, 0x01, 0, {2, 2, 16}, {}, false, false,
       kTransportModeUac1},
      {fx::MidiAdapter(), 0, {}, {}, 0, 0, {}, {}, false, true},
      // Eight channel groups on one render pipe: every group's packets are copied into the
      // pipe's frames, in every request of the ring.
      {fx::EightGroupRender(), 16, {{0, 2, 0x100}, {224, 2, 0x300}}, {}, 0x01, 0,
       {fx::kEightGroupChannels, 2, 16}, {}},
      // Two stereo capture pipes, one group each: the render stream comes back on the second
      // (the master), the first sends its own ramp.
      {fx::TwoCaptureInterfaces(), 24, {{0, 2, 0x1000}}, {{0, 2, 0x3000}, {2, 2, 0x1000}}, 0x01,
       fx::two_capture::kSecondCaptureEndpoint, {2, 3, 24}, {0, 1}, false, false, {},
       {{fx::two_capture::kFirstCaptureEndpoint, 0x3000}}},
      // Capture interfaces of different widths, two channels and four: each pipe's frames at
      // their own size, the second's four channels right after the first's two.
      {fx::TwoCaptureInterfaces(4), 24, {}, {{0, 2, 0x3000}, {2, 4, 0x1000}}, 0,
       fx::two_capture::kSecondCaptureEndpoint, {}, {}, false, false, {},
       {{fx::two_capture::kFirstCaptureEndpoint, 0x3000},
        {fx::two_capture::kSecondCaptureEndpoint, 0x1000}}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.set.name);
    demo::SessionOptions options;
    options.descriptors = shape.set;
    options.product.mediaCategoryNames = false;
    options.product.transportMode = shape.transportMode;
    EngineSession session(options);
    const bool loopback = !shape.render.empty() && !shape.capture.empty();
    if (loopback) {
      session.Controller().LoopBack(shape.loopback, shape.renderEndpoint, shape.captureEndpoint,
                                    shape.renderFormat);
    } else if (!shape.capture.empty()) {
      session.Device().SetSource(shape.captureEndpoint,
                                 std::make_shared<devices::RampSource>(shape.capture[0].offset));
    }
    for (const auto& [endpoint, offset] : shape.captureRamps) {
      session.Device().SetSource(endpoint, std::make_shared<devices::RampSource>(offset));
    }
    // Where nothing comes back, the render stream is checked at the device.
    std::vector<std::unique_ptr<RampFollow>> atDevice;
    if (!shape.render.empty() && !loopback) {
      for (const Lane& lane : shape.render) {
        atDevice.push_back(std::make_unique<RampFollow>(shape.resolution, lane.offset));
      }
      session.Controller().WatchRender(
          shape.renderEndpoint, [&shape, &atDevice](const uint8_t* data, uint32_t length) {
            const devices::AudioFormat& format = shape.renderFormat;
            for (uint32_t at = 0; at + format.FrameBytes() <= length; at += format.FrameBytes()) {
              for (size_t l = 0; l < shape.render.size(); ++l) {
                int32_t frame[8];
                for (uint32_t c = 0; c < shape.render[l].channels; ++c) {
                  frame[c] = devices::UnpackSample(
                      data + at + (shape.render[l].first + c) * format.subslotBytes, format);
                }
                atDevice[l]->Frame(frame, shape.render[l].channels);
              }
            }
          });
    }
    ASSERT_EQ(session.Start(), STATUS_SUCCESS);

    std::vector<std::unique_ptr<RampFollow>> checks;
    std::vector<std::unique_ptr<Capture>> captures;
    std::vector<std::unique_ptr<Render>> renders;
    AudioConfigurationRef configuration = session.Configuration();
    for (const Lane& lane : shape.capture) {
      checks.push_back(std::make_unique<RampFollow>(shape.resolution, lane.offset));
      captures.push_back(std::make_unique<Capture>(lane.first, lane.channels, *checks.back()));
      ASSERT_TRUE(configuration);
      ASSERT_TRUE(captures.back()->Open(session.Hub(), *configuration));
    }
    std::unique_ptr<RampFollow> directCheck;
    std::unique_ptr<DirectCapture> direct;
    if (shape.direct) {
      directCheck = std::make_unique<RampFollow>(shape.resolution, shape.capture[0].offset);
      direct = std::make_unique<DirectCapture>(uint32_t(configuration->NumHardwareCaptureChannels()),
                                               *directCheck);
      ASSERT_TRUE(direct->Open(session.Hub(), *configuration));
    }
    for (const Lane& lane : shape.render) {
      renders.push_back(std::make_unique<Render>(lane.first, lane.channels, shape.resolution,
                                                 lane.offset));
      ASSERT_TRUE(configuration);
      ASSERT_TRUE(renders.back()->Open(session.Hub(), *configuration));
    }
    if (shape.midi) {
      ASSERT_TRUE(session.OpenMidi());
      session.Device().QueueMidiInBytes({0x09, 0x90, 0x3C, 0x40});
      EXPECT_TRUE(session.WriteMidi({0xB0, 0x07, 0x64}));
    }
    demo::Wait(3000);

    // Most of three seconds (the start and the render lead take a little), every frame right.
    const uint64_t most = 2 * 44100;
    for (size_t l = 0; l < checks.size(); ++l) {
      SCOPED_TRACE("capture lane " + std::to_string(l));
      EXPECT_GT(checks[l]->RampFrames(), most);
      EXPECT_EQ(checks[l]->Wrong(), 0u);
      // A simulated loopback may run dry for a frame while the render stream gets going.
      EXPECT_LE(checks[l]->InsertedSilence(), loopback ? 2u : 0u);
    }
    for (size_t l = 0; l < atDevice.size(); ++l) {
      SCOPED_TRACE("render lane " + std::to_string(l) + " at the device");
      EXPECT_GT(atDevice[l]->RampFrames(), most);
      EXPECT_EQ(atDevice[l]->Wrong(), 0u);
      EXPECT_EQ(atDevice[l]->InsertedSilence(), 0u);
    }
    for (const auto& render : renders) EXPECT_GT(render->Pulled(), most);
    if (direct) {
      SCOPED_TRACE("direct client");
      EXPECT_GT(directCheck->RampFrames(), most);
      EXPECT_EQ(directCheck->Wrong(), 0u);
    }
    if (shape.midi) {
      EXPECT_EQ(session.MidiIn().Bytes(), (std::vector<uint8_t>{0x90, 0x3C, 0x40}));
      ASSERT_EQ(session.Device().MidiOut().size(), 1u);
      EXPECT_EQ(session.Device().MidiOut()[0].packet[1], 0xB0);
    }

    for (auto& capture : captures) capture->Close(session.Hub());
    for (auto& render : renders) render->Close(session.Hub());
    if (direct) direct->Close(session.Hub());
    configuration = AudioConfigurationRef();
    session.Close();
    char report[1024];
    kernel::FormatPoolLeakReport(report, sizeof report);
    EXPECT_EQ(kernel::PoolLiveBlocks(), m_blocksBefore) << report;
  }
}

}  // namespace
}  // namespace cadrel
