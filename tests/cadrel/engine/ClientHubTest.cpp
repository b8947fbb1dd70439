#include "cadrel/engine/ClientHub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <thread>
#include <vector>

#include "platform/kernel/Irql.h"
#include "platform/kernel/Verifier.h"
#include "tests/cadrel/engine/EngineStand.h"

namespace cadrel {
namespace {

using namespace cadrel::enginetest;

// The device's capture ramp: 24-bit samples that differ in every frame and channel.
int32_t Ramp24(uint64_t frame, int channel) {
  return int32_t(uint32_t((frame * 2 + channel) * 0x10101) << 8) >> 8;
}

class RecordingEngineListener : public IEngineListener {
 public:
  std::vector<int32_t> states;
  std::vector<std::pair<uint32_t, uint32_t>> rates;
  void OnEngineStateChanged(int32_t state) override { states.push_back(state); }
  void OnRateChanged(uint32_t id, uint32_t rate) override { rates.emplace_back(id, rate); }
};

// The owner of a 16-bit interleaved capture client: keeps what every completed buffer held
// (each buffer is filled with a stale pattern before it is handed over) and hands the next
// buffer over at once unless it holds.
class CaptureCollector : public RecordingClientOwner {
 public:
  CaptureCollector(ClientHub& hub, uint32_t frames, uint32_t channels = 2)
      : m_frames(frames), m_channels(channels), m_buffer(frames * channels * 2) {
    client = hub.AddCaptureClient(*this);
    onBufferComplete = [this](StreamClientState&) {
      for (uint32_t i = 0; i < m_frames * m_channels; ++i) stream.push_back(Get16(&m_buffer[2 * i]));
      if (!hold) Submit();
    };
  }
  // Hands the buffer over again (stale bytes first, unless it is still being filled).
  EngineResult Submit() {
    if (client->GetFilled() >= m_frames) {
      for (uint8_t& b : m_buffer) b = 0x5A;
    }
    return client->SubmitBuffer(m_buffer.data(), m_frames);
  }

  StreamClient* client = nullptr;
  bool hold = false;
  std::vector<int32_t> stream;  // samples of the completed buffers, in order

 private:
  uint32_t m_frames;
  uint32_t m_channels;
  std::vector<uint8_t> m_buffer;
};

class ClientHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_hub.SetListener(&m_listener);
    ASSERT_EQ(m_engine.Configure(m_configuration, -1), kResultOk);
  }
  void TearDown() override { EXPECT_EQ(kernel::HeldSpinLockCount(), 0); }

  // One millisecond of the device: `frames` frames of the ramp captured and as many consumed.
  int32_t Packet(uint32_t frames, uint32_t flags = 0) {
    std::vector<uint8_t> data(frames * 6);
    for (uint32_t f = 0; f < frames; ++f) {
      for (int c = 0; c < 2; ++c) Put24(&data[(f * 2 + c) * 3], Ramp24(m_frame + f, c));
    }
    m_frame += frames;
    const void* buffers[1] = {data.data()};
    return m_engine.ProcessCapturePacket(buffers, frames, flags, frames, 3 * 46);
  }
  // The ramp as a 16-bit client receives it, frames [first, first + count), or silence.
  static std::vector<int32_t> Ramp16(uint64_t first, uint64_t count) {
    std::vector<int32_t> samples;
    for (uint64_t f = first; f < first + count; ++f) {
      for (int c = 0; c < 2; ++c) samples.push_back(Ramp24(f, c) >> 8);
    }
    return samples;
  }
  static void Append(std::vector<int32_t>& to, const std::vector<int32_t>& samples) {
    to.insert(to.end(), samples.begin(), samples.end());
  }

  AudioConfigurationRef m_configuration = ProductConfiguration(1);
  RecordingMixOwner m_owner;
  MixEngine m_engine{m_owner};
  ClientHub m_hub{m_engine};
  RecordingEngineListener m_listener;
  uint64_t m_frame = 0;
};

TEST_F(ClientHubTest, TheFirstStartAndTheLastStopDriveTheEngine) {
  CaptureCollector a(m_hub, 64), b(m_hub, 64), tiny(m_hub, 8);
  for (CaptureCollector* c : {&a, &b, &tiny}) {
    ASSERT_EQ(c->client->Configure(*m_configuration, c == &tiny ? 8 : 64, 2, 2, 0), kResultOk);
  }
  EXPECT_EQ(m_hub.SetClientActive(*tiny.client, true), kResultFail) << "16 frames at least";
  EXPECT_EQ(m_hub.GetActiveClientCount(), 0u);

  EXPECT_EQ(m_hub.SetClientActive(*a.client, true), kResultOk);
  EXPECT_EQ(m_hub.SetClientActive(*a.client, true), 1) << "already running";
  EXPECT_EQ(m_hub.SetClientActive(*b.client, true), kResultOk);
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(m_hub.IsStreaming());
  EXPECT_EQ(m_hub.SetClientActive(*a.client, false), kResultOk);
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 2})) << "one of two stopped";
  m_hub.RemoveCaptureClient(b.client);  // stops it first
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_FALSE(m_hub.IsStreaming());
  EXPECT_EQ(Packet(44), kResultStopStreaming) << "nobody takes the packet";
}

// A client that restarts in place (the direct client after a restart of the stream) is
// stopped and started again at once, under a hold: meanwhile the stream stays wanted. Before,
// in that moment the hub counted no client, so the engine was asked to stop, a packet that
// came stopped the stream, and another program's rate change was taken while the client ran.
// Let go with no client running, the hold asks for the stop after all.
TEST_F(ClientHubTest, AHeldStreamStaysWantedWhileItsOnlyClientRestarts) {
  CaptureCollector a(m_hub, 64);
  ASSERT_EQ(a.client->Configure(*m_configuration, 64, 2, 2, 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*a.client, true), kResultOk);
  m_hub.HoldStreaming(true);
  ASSERT_EQ(m_hub.SetClientActive(*a.client, false), kResultOk);
  EXPECT_TRUE(m_hub.IsStreaming());
  EXPECT_TRUE(m_engine.IsRunWanted());
  EXPECT_GT(Packet(44), 0) << "the stream goes on";
  ASSERT_EQ(m_hub.SetClientActive(*a.client, true), kResultOk);
  m_hub.HoldStreaming(false);
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 1})) << "no stop asked for";

  m_hub.HoldStreaming(true);
  ASSERT_EQ(m_hub.SetClientActive(*a.client, false), kResultOk);
  m_hub.HoldStreaming(false);  // its start failed
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 1, 0}));
  EXPECT_FALSE(m_hub.IsStreaming());
}

TEST_F(ClientHubTest, APacketFillsTheBufferAndTheRestWaitsInTheRing) {
  CaptureCollector owner(m_hub, 50);
  owner.hold = true;
  ASSERT_EQ(owner.client->Configure(*m_configuration, 50, 2, 2, 0), kResultOk);
  ASSERT_EQ(owner.Submit(), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*owner.client, true), kResultOk);

  EXPECT_EQ(Packet(44), 6) << "6 frames until the buffer is full";
  EXPECT_EQ(Packet(45), 50 - 39) << "the buffer is complete and 39 frames wait";
  EXPECT_EQ(owner.bufferCompletes, 1);
  EXPECT_EQ(owner.client->GetLostFrames(), 0u);

  ASSERT_EQ(owner.Submit(), kResultOk);  // the 39 waiting frames go in first
  EXPECT_EQ(owner.client->GetFilled(), 39u);
  EXPECT_EQ(owner.Submit(), kResultFail) << "the buffer is still being filled";
  owner.hold = false;
  Packet(44);
  Packet(45);
  EXPECT_EQ(owner.bufferCompletes, 3);
  EXPECT_EQ(owner.stream, Ramp16(0, 150));
  EXPECT_TRUE(owner.statuses.empty());
}

// Capture group 1 is a loopback group that the render ring cannot feed (no render group of its
// index): its channels reach the client as silence, not as what the buffer held before.
TEST_F(ClientHubTest, ChannelsOfAGroupWithoutDataReachTheClientAsSilence) {
  const AudioConfigurationRef configuration =
      MakeConfiguration(2, {44100}, {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4)},
                        {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2),
                         Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2)},
                        -1, 2);
  MixEngine engine(m_owner);
  ClientHub hub(engine);
  ASSERT_EQ(engine.Configure(configuration, -1), kResultOk);
  CaptureCollector owner(hub, 32, 4);  // every buffer starts out stale (0x5A5A)
  ASSERT_EQ(owner.client->Configure(*configuration, 32, 2, 4, 0), kResultOk);
  ASSERT_EQ(owner.Submit(), kResultOk);
  ASSERT_EQ(hub.SetClientActive(*owner.client, true), kResultOk);
  // Two packets: the second buffer takes 12 frames that waited in the ring, then 20 more.
  for (uint32_t first : {0u, 44u}) {
    std::vector<uint8_t> data(44 * 6);
    for (uint32_t f = 0; f < 44; ++f) {
      for (int c = 0; c < 2; ++c) Put24(&data[(f * 2 + c) * 3], Ramp24(first + f, c));
    }
    const void* buffers[2] = {data.data(), nullptr};
    (void)engine.ProcessCapturePacket(buffers, 44, 0, 44, 3 * 46);
  }
  ASSERT_EQ(owner.stream.size(), 64u * 4);
  for (uint32_t f = 0; f < 64; ++f) {
    EXPECT_EQ(owner.stream[f * 4], Ramp24(f, 0) >> 8) << "frame " << f;
    EXPECT_EQ(owner.stream[f * 4 + 1], Ramp24(f, 1) >> 8) << "frame " << f;
    EXPECT_EQ(owner.stream[f * 4 + 2], 0) << "frame " << f;
    EXPECT_EQ(owner.stream[f * 4 + 3], 0) << "frame " << f;
  }
  hub.RemoveCaptureClient(owner.client);
}

TEST_F(ClientHubTest, LostFramesReachTheClientAsSilenceInTheirPlace) {
  CaptureCollector owner(m_hub, 50);
  owner.hold = true;
  ASSERT_EQ(owner.client->Configure(*m_configuration, 50, 2, 2, 0), kResultOk);
  ASSERT_EQ(owner.Submit(), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*owner.client, true), kResultOk);

  // 50 frames fill the buffer, the ring of 388 frames holds 387, the rest is lost.
  for (int i = 0; i < 12; ++i) Packet(i % 2 ? 45 : 44);
  const uint64_t captured = m_frame;  // 534
  const uint64_t lost = captured - 50 - 387;
  EXPECT_EQ(owner.client->GetLostFrames(), lost);
  EXPECT_EQ(owner.StatusCount(kClientStatusOverrun), 3) << "once for every packet with losses";

  // Every waiting buffer completes at once, then new frames follow the lost ones.
  owner.hold = false;
  ASSERT_EQ(owner.Submit(), kResultOk);
  for (int i = 0; i < 4; ++i) Packet(44);
  std::vector<int32_t> expected = Ramp16(0, 50 + 387);
  Append(expected, std::vector<int32_t>(lost * 2, 0));
  Append(expected, Ramp16(captured, m_frame - captured));
  expected.resize(owner.stream.size());
  EXPECT_EQ(owner.stream, expected);
  EXPECT_EQ(owner.client->GetLostFrames(), 0u);
}

TEST_F(ClientHubTest, SilenceOwedForLostFramesStaysAheadOfFramesThatArriveLater) {
  // Buffers of 20 frames, handed over one at a time with a packet after each: the silence
  // for the lost frames spans several buffers while new frames keep arriving, and every new
  // frame must come after all of it.
  CaptureCollector owner(m_hub, 20);
  owner.hold = true;
  ASSERT_EQ(owner.client->Configure(*m_configuration, 20, 2, 2, 0), kResultOk);
  ASSERT_EQ(owner.Submit(), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*owner.client, true), kResultOk);
  while (m_frame < 20 + 387 + 80) Packet(1);
  EXPECT_EQ(owner.client->GetLostFrames(), 80u);
  for (int i = 0; i < 80; ++i) {
    if (owner.client->GetFilled() >= 20) {
      ASSERT_EQ(owner.Submit(), kResultOk);
    }
    Packet(5);
  }

  // The stream is the ramp with one stretch of silence, from frame 407 on.
  const std::vector<int32_t>& stream = owner.stream;
  size_t silent = 0;
  while ((407 + silent) * 2 + 1 < stream.size() && stream[(407 + silent) * 2] == 0 &&
         stream[(407 + silent) * 2 + 1] == 0) {
    ++silent;
  }
  EXPECT_GE(silent, 80u);
  std::vector<int32_t> expected = Ramp16(0, stream.size() / 2);
  std::fill(expected.begin() + 407 * 2, expected.begin() + (407 + silent) * 2, 0);
  EXPECT_EQ(stream, expected);
  EXPECT_GT(stream.size(), (407 + silent + 100) * 2) << "frames after the silence arrived";
}

TEST_F(ClientHubTest, APacketOfAnotherConfigurationChangesNoClient) {
  CaptureCollector owner(m_hub, 64);
  ASSERT_EQ(owner.client->Configure(*m_configuration, 64, 2, 2, 0), kResultOk);
  ASSERT_EQ(owner.Submit(), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*owner.client, true), kResultOk);
  std::vector<uint8_t> data(44 * 6, 1);
  const void* buffers[1] = {data.data()};
  EXPECT_EQ(m_hub.OnCapture(2, buffers, 44, 100, 0), kResultStopStreaming);
  EXPECT_EQ(owner.client->GetFilled(), 0u);
  EXPECT_TRUE(owner.statuses.empty());
  EXPECT_TRUE(owner.configurationChanges.empty());
}

TEST_F(ClientHubTest, ADirectClientIsPlacedByItsFirstPacketAndFilledFromTheNext) {
  RecordingClientOwner owner;
  DirectStreamClient* client = m_hub.AddDirectClient(owner);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Configure(*m_configuration, 4096, 4), kResultFail) << "above the largest buffer";
  ASSERT_EQ(client->Configure(*m_configuration, 32, 4), kResultOk);
  std::array<std::vector<uint8_t>, 2> planes{std::vector<uint8_t>(32 * 4), std::vector<uint8_t>(32 * 4)};
  std::array<void*, 32> table{planes[0].data(), planes[1].data()};
  ASSERT_EQ(client->SubmitBuffer(table.data(), 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*client, true), kResultOk);

  Packet(44);
  EXPECT_EQ(client->GetPosition(), 44 + 3 * 46 + 46);
  EXPECT_EQ(client->GetFilled(), 0u);
  Packet(45);
  EXPECT_EQ(owner.bufferCompletes, 1);
  for (uint32_t f = 0; f < 32; ++f) {
    for (int c = 0; c < 2; ++c) {
      ASSERT_EQ(Get32(&planes[c][f * 4]), Ramp24(44 + f, c) * 256) << f << "/" << c;
    }
  }
  EXPECT_EQ(m_hub.AdvancePosition(*client, 100), kResultOk);
  EXPECT_EQ(client->GetPosition(), 228 + 100);
  m_hub.RemoveDirectClient(client);
}

// A direct stream's stop silences its output the device has not been sent yet: none of it
// plays after the stop, nor comes back into the next direct stream, which takes its first
// frames only from the packet after one that brings the device's read position a packet
// past what it had been sent (its loopback holds a frame or two back). Beside a running
// render client nothing is silenced (its own output is mixed into those frames) and the
// next stream is placed at once.
class ClientHubStoppedDirectTest : public ClientHubTest, public testing::WithParamInterface<bool> {};

TEST_P(ClientHubStoppedDirectTest, OutputNotSentIsSilencedAndTheNextStreamIsPlacedPastIt) {
  const bool besideRender = GetParam();
  RecordingClientOwner owner;
  DirectStreamClient* direct = m_hub.AddDirectClient(owner);
  ASSERT_EQ(direct->Configure(*m_configuration, 32, 4), kResultOk);
  direct->SetRenderSource(&m_hub.GetRenderSource());
  std::array<std::vector<uint8_t>, 2> planes{std::vector<uint8_t>(32 * 4), std::vector<uint8_t>(32 * 4)};
  std::array<void*, 32> inputs{planes[0].data(), planes[1].data()};
  std::vector<int32_t> samples(32, 0x123400);
  std::array<const void*, 4> outputs{samples.data(), samples.data(), samples.data(), samples.data()};
  ASSERT_EQ(direct->SubmitBuffer(inputs.data(), 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*direct, true), kResultOk);
  RecordingClientOwner renderOwner;
  RenderStreamClient* render = m_hub.AddRenderClient(renderOwner);
  std::vector<uint8_t> chunk(64 * 4, 0);  // silence of its own: the ring keeps the direct output
  if (besideRender) {
    ASSERT_EQ(render->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
    ASSERT_EQ(render->SetBuffer(chunk.data(), 64), kResultOk);
    EXPECT_EQ(m_hub.PullRenderClient(*render), kResultPending);
  }
  Packet(44);  // places both at 228
  ASSERT_EQ(direct->PullRender(outputs.data()), kResultOk);  // 228 to 259
  EXPECT_EQ(m_engine.GetReadPosition(), 44u);

  ASSERT_EQ(m_hub.SetClientActive(*direct, false), kResultOk);
  m_hub.SilenceStoppedDirectOutput();
  EXPECT_EQ(m_hub.NewStreamReadPosition(), besideRender ? 0u : 44u + 45u);
  direct->PlaceFrom(m_hub.NewStreamReadPosition());
  ASSERT_EQ(direct->SubmitBuffer(inputs.data(), 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*direct, true), kResultOk);
  Packet(44);  // the device is at 88: what it had been sent may still come back in it
  EXPECT_EQ(direct->GetPosition(), besideRender ? 88 + 3 * 46 + 46 : -1);
  Packet(45);
  EXPECT_EQ(direct->GetPosition(), besideRender ? 88 + 3 * 46 + 46 : 133 + 3 * 46 + 46);

  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(260);
  ASSERT_EQ(ring.size(), 260u * 4);
  for (uint32_t f = 228; f < 260; ++f) {
    ASSERT_EQ(ring[f * 4], besideRender ? 0x1234 : 0) << "frame " << f;
  }
  m_hub.RemoveRenderClient(render);
  m_hub.RemoveDirectClient(direct);
}

INSTANTIATE_TEST_SUITE_P(Writers, ClientHubStoppedDirectTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("BesideARenderClient") : std::string("Alone");
                         });

// A stop spins on the busy word at DISPATCH_LEVEL (under the hub's active lock), so a pull
// holds it at DISPATCH_LEVEL only, whatever level the owner pulls from: a holder that could
// be preempted would keep the stopping processor spinning.
TEST_F(ClientHubTest, ADirectPullHoldsTheBusyWordAtDispatchLevel) {
  class LevelRecorder : public IRenderSource {
   public:
    KIRQL level = PASSIVE_LEVEL;
    EngineResult Render(int64_t& position, const void*, uint32_t frames, uint32_t, uint32_t,
                        uint32_t) override {
      level = kernel::CurrentIrql();
      position += frames;
      return kResultOk;
    }
  } source;
  RecordingClientOwner owner;
  DirectStreamClient* client = m_hub.AddDirectClient(owner);
  ASSERT_EQ(client->Configure(*m_configuration, 32, 4), kResultOk);
  client->SetRenderSource(&source);
  ASSERT_EQ(m_hub.SetClientActive(*client, true), kResultOk);
  const std::array<const void*, 32> outputs{};
  ASSERT_EQ(kernel::CurrentIrql(), PASSIVE_LEVEL);
  EXPECT_EQ(client->PullRender(outputs.data()), kResultOk);
  EXPECT_EQ(source.level, DISPATCH_LEVEL);
  EXPECT_EQ(kernel::CurrentIrql(), PASSIVE_LEVEL);
  m_hub.RemoveDirectClient(client);
}

TEST_F(ClientHubTest, ClientLayoutsAreCheckedAgainstTheConfiguration) {
  RecordingClientOwner owner;
  StreamClient* capture = m_hub.AddCaptureClient(owner);
  RenderStreamClient* render = m_hub.AddRenderClient(owner);
  struct Case {
    const char* what;
    bool renderSide;
    uint32_t frames, bytesPerSample, channels, firstChannel;
    EngineResult result;
    uint32_t captureFormat = SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN;
  } const cases[] = {
      {"capture: one byte per sample", false, 64, 1, 2, 0, kResultInvalidArg},
      {"capture: five bytes per sample", false, 64, 5, 2, 0, kResultInvalidArg},
      {"capture: past the last channel", false, 64, 2, 2, 1, kResultInvalidArg},
      {"capture: more channels than a group holds", false, 64, 2, 33, 0, kResultInvalidArg},
      {"capture: one channel from channel 1", false, 64, 4, 1, 1, kResultOk},
      {"capture: groups of a format without converters", false, 64, 2, 2, 0, kResultInvalidArg,
       SAMPLE_FORMAT_FLOAT},
      {"render: past the last channel", true, 64, 2, 2, 3, kResultInvalidArg},
      {"render: planar from channel 1", true, 64, 2, 0, 1, kResultInvalidArg},
      {"render: three bytes, channels 2 and 3", true, 64, 3, 2, 2, kResultOk},
      {"render: larger than the largest buffer", true, 4096, 2, 2, 0, kResultFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AudioConfigurationRef other =
        MakeConfiguration(5, {44100}, {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4)},
                          {Group(c.captureFormat, 2)});
    const EngineResult result =
        c.renderSide
            ? render->SetupRender(*other, c.frames, c.bytesPerSample, c.channels, c.firstChannel)
            : capture->Configure(*other, c.frames, c.bytesPerSample, c.channels, c.firstChannel);
    EXPECT_EQ(result, c.result);
  }
  // A buffer that is too large still leaves the render client on the new configuration.
  EXPECT_EQ(render->GetConfigurationId(), 5u);
  m_hub.RemoveCaptureClient(capture);
  m_hub.RemoveRenderClient(render);
}

TEST_F(ClientHubTest, RenderClientsArePulledWhenTheirFramesAreDue) {
  RecordingClientOwner owner;
  RenderStreamClient* client = m_hub.AddRenderClient(owner);
  ASSERT_EQ(client->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
  std::array<std::vector<uint8_t>, 3> chunks;
  for (size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].resize(64 * 4);
    for (uint32_t f = 0; f < 64; ++f) {
      Put16(&chunks[i][f * 4], int32_t(i * 64 + f));
      Put16(&chunks[i][f * 4 + 2], -int32_t(i * 64 + f));
    }
  }
  size_t next = 0;
  owner.onBufferComplete = [&](StreamClientState&) {
    if (++next == chunks.size()) return;
    ASSERT_EQ(client->SetBuffer(chunks[next].data(), 64), kResultOk);
    EXPECT_EQ(m_hub.PullRenderClient(*client), kResultPending) << "frames are still pending";
  };
  ASSERT_EQ(client->SetBuffer(chunks[0].data(), 64), kResultOk);
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultPending) << "not placed yet";
  EXPECT_EQ(m_owner.engineRuns, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(client->SetBuffer(chunks[1].data(), 64), kResultFail) << "waiting";
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultFail) << "waiting";

  EXPECT_EQ(Packet(44), 1) << "placed at 228 and rendered";
  EXPECT_EQ(client->GetPosition(), 228 + 64);
  EXPECT_EQ(Packet(45), 64 - 45) << "frames until the client is due";
  EXPECT_EQ(Packet(44), 44100) << "pulled again: nobody is due within a second";
  EXPECT_EQ(owner.bufferCompletes, 2);
  Packet(45);  // due again: the third chunk
  EXPECT_EQ(owner.bufferCompletes, 3);

  const std::vector<int32_t> ring = RingTap(m_engine, 4).Read(228 + 3 * 64 + 1);
  ASSERT_EQ(ring.size(), (228 + 3 * 64 + 1) * 4u);
  for (int32_t f = 0; f < 3 * 64; ++f) {
    ASSERT_EQ(ring[(228 + f) * 4], f << 8) << "frame " << f;
    ASSERT_EQ(ring[(228 + f) * 4 + 1], -f << 8) << "frame " << f;
  }
  EXPECT_EQ(ring[(228 + 3 * 64) * 4], 0);
  EXPECT_TRUE(owner.statuses.empty());

  EXPECT_EQ(m_hub.DeactivateRenderClient(*client), kResultOk);
  EXPECT_EQ(m_hub.DeactivateRenderClient(*client), 1);
  EXPECT_EQ(m_owner.engineRuns.back(), 0u);
}

// The owner stops the client on another processor while a pull asks the engine to run: the
// pull must not leave a stopped client waiting, or it could never be pulled again. (A capture
// client keeps the engine running, so the stop asks nothing of the engine.)
TEST_F(ClientHubTest, ARenderClientStoppedDuringAPullIsNotLeftWaiting) {
  CaptureCollector capture(m_hub, 64);
  ASSERT_EQ(capture.client->Configure(*m_configuration, 64, 2, 2, 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*capture.client, true), kResultOk);
  RecordingClientOwner owner;
  RenderStreamClient* client = m_hub.AddRenderClient(owner);
  ASSERT_EQ(client->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
  std::vector<uint8_t> data(64 * 4, 0x11);
  ASSERT_EQ(client->SetBuffer(data.data(), 64), kResultOk);
  // Everything the other thread does, including looking at the client, happens on that
  // thread: this one holds the run switch here, which the driver's own owner never keeps while
  // it takes a client's lock.
  m_owner.onEngineRun = [&](uint32_t value) {
    if (value != 2) return;
    std::thread([&] {
      if (client->IsRunning()) {
        EXPECT_EQ(m_hub.DeactivateRenderClient(*client), kResultOk);
      }
    }).join();
  };
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultFail) << "stopped before it could wait";
  EXPECT_FALSE(client->IsWaiting());
  EXPECT_EQ(m_hub.GetActiveClientCount(), 1u);

  m_owner.onEngineRun = nullptr;
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultPending) << "started again";
  EXPECT_TRUE(client->IsWaiting());
  Packet(44);
  EXPECT_EQ(owner.bufferCompletes, 1);
}

TEST_F(ClientHubTest, ARenderBufferLargerThanTheFreeSpaceIsCutAndReportedAsAnUnderrun) {
  RecordingClientOwner owner;
  RenderStreamClient* client = m_hub.AddRenderClient(owner);
  ASSERT_EQ(client->SetupRender(*m_configuration, 2048, 2, 2, 0), kResultOk);
  std::vector<uint8_t> data(2048 * 4, 0x11);
  ASSERT_EQ(client->SetBuffer(data.data(), 2048), kResultOk);
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultPending);
  Packet(44);  // placed at 228; 1812 - 228 - 1 + 44 frames are free, fewer than 2048
  EXPECT_EQ(owner.StatusCount(kClientStatusUnderrun), 1);
  EXPECT_EQ(owner.bufferCompletes, 1);
  EXPECT_EQ(client->GetPendingFrames(), 2048);
}

// Pending frames stop at the ends of their range: a buffer of 2^31 frames leaves the client
// far from due, not overdue, and hours of packets without a pull leave it overdue.
TEST_F(ClientHubTest, PendingFramesStopAtTheEndsOfTheirRange) {
  RecordingClientOwner owner;
  RenderStreamClient* client = m_hub.AddRenderClient(owner);
  ASSERT_EQ(client->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
  std::vector<uint8_t> data(2048 * 4);
  ASSERT_EQ(client->SetBuffer(data.data(), 0x80000000u), kResultOk);
  EXPECT_EQ(m_hub.PullRenderClient(*client), kResultPending);
  Packet(44);  // placed, and what fits of the buffer rendered
  EXPECT_EQ(owner.bufferCompletes, 1);
  EXPECT_EQ(client->GetPendingFrames(), INT32_MAX);

  // Packets of almost 2^31 frames each, as hours of packets would bring them.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m_hub.OnCapture(1, nullptr, 0x7FFFFFFFu, 0, 0), 44100);
  }
  EXPECT_EQ(client->GetPendingFrames(), INT32_MIN);
  ASSERT_EQ(client->SetBuffer(data.data(), 64), kResultOk);
  // Overdue: pulled at once, not left pending (its frames, due long ago, are dropped as late).
  EXPECT_NE(m_hub.PullRenderClient(*client), kResultPending);
  EXPECT_EQ(client->GetPendingFrames(), INT32_MIN + 64);
}

TEST_F(ClientHubTest, ARenderClientIsPlacedAfreshInTheStreamThatFollowsARestart) {
  // Chunk i holds frames i x 64 + 1 ... on channel 0 and their negatives on channel 1.
  std::array<std::vector<uint8_t>, 2> chunks;
  for (size_t i = 0; i < chunks.size(); ++i) {
    chunks[i].resize(64 * 4);
    for (uint32_t f = 0; f < 64; ++f) {
      Put16(&chunks[i][f * 4], int32_t(i * 64 + f + 1));
      Put16(&chunks[i][f * 4 + 2], -int32_t(i * 64 + f + 1));
    }
  }
  struct Case {
    const char* what;
    bool pullWhileStopped;  // else the second chunk waits from before the stop
  };
  const Case cases[] = {
      {"a chunk that waits across the restart", false},
      {"a chunk pulled between the stop and the start", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MixEngine engine(m_owner);
    ClientHub hub(engine);
    ASSERT_EQ(engine.Configure(m_configuration, -1), kResultOk);
    RecordingClientOwner owner;
    RenderStreamClient* client = hub.AddRenderClient(owner);
    ASSERT_EQ(client->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
    auto packet = [&](uint32_t frames) {
      const std::vector<uint8_t> data(frames * 6);
      const void* buffers[1] = {data.data()};
      (void)engine.ProcessCapturePacket(buffers, frames, 0, frames, 3 * 46);
    };
    auto pull = [&](size_t chunk) {
      EXPECT_EQ(client->SetBuffer(chunks[chunk].data(), 64), kResultOk);
      return hub.PullRenderClient(*client);
    };

    ASSERT_EQ(pull(0), kResultPending);
    if (!c.pullWhileStopped) owner.onBufferComplete = [&](StreamClientState&) { pull(1); };
    packet(44);  // placed at 228 and the first chunk rendered
    owner.onBufferComplete = nullptr;
    ASSERT_EQ(client->GetPosition(), 228 + 64);
    packet(45);                          // a waiting second chunk is not due yet
    if (c.pullWhileStopped) packet(44);  // the first chunk is played out: due again at 292
    EXPECT_EQ(client->IsWaiting(), !c.pullWhileStopped);

    engine.Stop(kEngineStopped);
    if (c.pullWhileStopped) {
      EXPECT_EQ(pull(1), kResultPending) << "no place in a stopped ring";
    }
    engine.ResetPositions(true, 46);
    packet(44);  // the first packet of the new stream, flagged as a restart
    EXPECT_TRUE(client->TakeRestart());
    packet(45);  // places the client at 273 and renders the chunk it waited with
    // Positions of the new stream start past those of the old one, at a whole ring: the
    // client stands at ring slot 273 + 64.
    EXPECT_GT(client->GetPosition(), 228 + 64);
    EXPECT_EQ(engine.WrapPosition(client->GetPosition(), 0), 273 + 64);
    EXPECT_EQ(owner.bufferCompletes, 2);

    // The new stream from its first frame: silence up to the placement, then the second
    // chunk once, then silence; nothing lies where the client stood in the old stream.
    const std::vector<int32_t> ring = RingTap(engine, 4).Read(273 + 2 * 64);
    ASSERT_EQ(ring.size(), (273 + 2 * 64) * 4u);
    for (uint32_t f = 0; f < 273 + 2 * 64; ++f) {
      const int32_t expected = f >= 273 && f < 273 + 64 ? int32_t(64 + (f - 273) + 1) << 8 : 0;
      ASSERT_EQ(ring[f * 4], expected) << "frame " << f;
      ASSERT_EQ(ring[f * 4 + 1], -expected) << "frame " << f;
    }
    EXPECT_TRUE(owner.statuses.empty());
    hub.RemoveRenderClient(client);
  }
}

TEST_F(ClientHubTest, ConfigurationChangesAndEngineStatesReachTheOwners) {
  CaptureCollector capture(m_hub, 64);
  ASSERT_EQ(capture.client->Configure(*m_configuration, 64, 2, 2, 0), kResultOk);
  ASSERT_EQ(capture.Submit(), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*capture.client, true), kResultOk);
  RecordingClientOwner renderOwner;
  RenderStreamClient* render = m_hub.AddRenderClient(renderOwner);
  ASSERT_EQ(render->SetupRender(*m_configuration, 64, 2, 2, 0), kResultOk);
  std::vector<uint8_t> data(64 * 4);
  ASSERT_EQ(render->SetBuffer(data.data(), 64), kResultOk);
  ASSERT_EQ(m_hub.PullRenderClient(*render), kResultPending);
  Packet(44, kCaptureFlagRestart);
  EXPECT_EQ(capture.statuses, (std::vector<uint32_t>{kCaptureFlagRestart}));
  EXPECT_TRUE(render->TakeRestart());
  EXPECT_FALSE(render->TakeRestart());

  m_engine.Stop(kEngineStoppedForced);
  EXPECT_EQ(m_listener.states, (std::vector<int32_t>{kEngineStoppedForced}));
  EXPECT_EQ(renderOwner.engineStates, (std::vector<int32_t>{kEngineStoppedForced}));

  // While clients stream the rate is only reported; then a new configuration.
  uint32_t id = 1;
  EXPECT_EQ(m_hub.SelectSampleRate(id, 0), 44100u);
  EXPECT_TRUE(m_owner.sampleRates.empty());
  ASSERT_EQ(m_engine.Configure(ProductConfiguration(2), -1), kResultOk);
  EXPECT_EQ(capture.configurationChanges, (std::vector<uint32_t>{2}));
  EXPECT_EQ(renderOwner.configurationChanges, (std::vector<uint32_t>{2}));
  EXPECT_EQ(capture.client->GetPosition(), -1);
  EXPECT_EQ(render->GetPendingFrames(), 0);
  const AudioConfigurationRef copy = m_hub.GetAudioConfiguration();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->ConfigurationID(), 2u);
  EXPECT_EQ(m_hub.GetMinimumBufferFrames(), 16u);
}

TEST_F(ClientHubTest, RenderingFromACaptureCallbackAndARateChangeKeepOneLockOrder) {
  // The fan-out renders from inside a client's callback (hub.active, hub.client, then
  // mix.main); a rate change asks whether clients stream from under mix.main and the run
  // switch. Seeing both orders in one run would be a potential deadlock.
  kernel::ScopedViolationCapture violations;
  ASSERT_EQ(m_engine.Configure(MakeConfiguration(2, {44100, 48000},
                                                 {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 4)},
                                                 {Group(SAMPLE_FORMAT_24BIT_LITTLE_ENDIAN, 2)}),
                               -1),
            kResultOk);
  RecordingClientOwner owner;
  DirectStreamClient* client = m_hub.AddDirectClient(owner);
  client->SetRenderSource(&m_hub.GetRenderSource());
  ASSERT_EQ(client->Configure(*m_hub.GetAudioConfiguration(), 32, 4), kResultOk);
  std::vector<uint8_t> in(2 * 32 * 4), out(4 * 32 * 4);
  std::array<void*, 32> input{&in[0], &in[32 * 4]};
  std::array<const void*, 32> output{&out[0], &out[128], &out[256], &out[384]};
  owner.onBufferComplete = [&](StreamClientState&) {
    EXPECT_EQ(client->PullRender(output.data()), kResultOk);
    EXPECT_EQ(client->SubmitBuffer(input.data(), 0), kResultOk);
  };
  ASSERT_EQ(client->SubmitBuffer(input.data(), 0), kResultOk);
  ASSERT_EQ(m_hub.SetClientActive(*client, true), kResultOk);
  Packet(44);
  Packet(45);
  ASSERT_EQ(owner.bufferCompletes, 1);
  ASSERT_EQ(m_hub.SetClientActive(*client, false), kResultOk);

  ASSERT_EQ(m_engine.SetRunSwitch(true), kResultOk);
  uint32_t id = 2;
  EXPECT_EQ(m_hub.SelectSampleRate(id, 1), 48000u);
  EXPECT_EQ(violations.Count(), 0u) << violations.LastText();
}

}  // namespace
}  // namespace cadrel
